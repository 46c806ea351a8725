// A program that starts an office and ends in a way of its choosing; the
// office process tests run it as a process of their own.
//
//   office_start_program <start> <end> [<attach-pipe>]
//
// With <attach-pipe>, it first attaches to the office on that pipe (one it
// did not start) and reads its workbook count. Then it starts an office on
// the pipe of SHEETCAST_OFFICE_PIPE, as <start> says:
//   cancel    the start is cancelled 200 ms in, as by the progress dialog
//   deadline  the start runs into its deadline (SHEETCAST_OFFICE_START_TIMEOUT)
//   keep      the start completes and the program keeps the application
// It prints one line (cancelled, failed, connected), waits for a line on its
// standard input, and ends as <end> says: return (from main), exit,
// abort, throw (an exception nobody catches), or wait (until killed).
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "classlib/automation/Excel.h"
#include "classlib/automation/Office.h"
#include "classlib/core/Waits.h"

using namespace classlib;

namespace {

// The progress dialog's Cancel, 200 ms into a wait.
TWaitResult CancelSoon(TWait& wait) {
    if (wait.Block(200)) return TWaitResult::Done;
    wait.Cancel();
    return TWaitResult::Cancelled;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: office_start_program cancel|deadline|keep return|exit|abort|throw|wait [attach-pipe]\n";
        return 2;
    }
    const std::string start = argv[1], end = argv[2];
    const TOfficeSettings settings = OfficeSettings();
    TExcelApplication other(nullptr);
    if (argc > 3) {
        TOfficeSettings s = settings;
        s.PipeName = argv[3];
        SetOfficeSettings(s);
        other.SetConnectKind(ckRunningInstance);
        other.Connect();
        (void)other.Workbooks()->Count();
        SetOfficeSettings(settings);
    }
    TExcelApplication app(nullptr);
    app.SetConnectKind(ckNewInstance);
    if (start == "cancel") SetWaitHandler(CancelSoon);
    std::string outcome;
    try {
        app.Connect();
        outcome = "connected";
    } catch (const EAbort&) {
        outcome = "cancelled";
    } catch (const Exception& e) {
        outcome = "failed";
    }
    SetWaitHandler(nullptr);
    std::cout << outcome << std::endl;
    std::string line;
    std::getline(std::cin, line);
    if (end == "exit") std::exit(0);
    if (end == "abort") std::abort();
    if (end == "throw") throw std::runtime_error("nobody catches this");
    if (end == "wait")
        for (;;) pause();
    return 0;
}
