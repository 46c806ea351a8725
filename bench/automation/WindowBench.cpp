// How a new workbook comes to the screen, against a real visible office on a
// virtual display, started by this program with its own pipe and profile
// and quit at the end. The program runs itself again under xvfb-run, so the
// office's windows never reach the user's display. Each figure divides the median of 5 runs by the median of the
// hidden-then-shown way, which is the fastest way a document can be written
// and shown but leaves it without menu bar and toolbars unless its frame is
// activated. Prints "name: value":
//   window_visible_locked_vs_hidden    loaded visible with its controllers
//                                      locked while written: the Calc
//                                      module's way (goal <= 1.1)
//   window_visible_unlocked_vs_hidden  loaded visible, nothing locked
// 200,000 cells (10 columns), in blocks of 10,000 cells.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "BenchSupport.h"
#include "classlib/automation/Excel.h"
#include "classlib/automation/Office.h"
#include "spreadsheet/calc/tools/BulkWrite.h"

using namespace classlib;

namespace {

std::u16string Text(int c, int r) { return ToUtf16("R" + IntToStr(int32_t{r}) + "C" + IntToStr(int32_t{c}) + "-value"); }

// A fresh profile shows no tip of the day, whose dialog would wait for a click.
void QuietProfile(const std::string& dir) {
    const std::string user = dir + "/user";
    mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    mkdir(user.c_str(), 0700);
    const std::string xcu = user + "/registrymodifications.xcu";
    if (std::ifstream(xcu)) return;
    std::ofstream(xcu) << R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";
}

}  // namespace

int main(int argc, char** argv) {
    // Always a virtual X server of its own, never the user's display.
    if (argc == 1) {
        execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0], "--under-xvfb",
               static_cast<char*>(nullptr));
        std::fprintf(stderr, "window bench: xvfb-run is needed for a virtual display of its own\n");
        return 1;
    }
    try {
        TOfficeSettings s = OfficeSettings();
        s.PipeName = "sheetcast-window-bench-" + std::to_string(getpid());
        s.ProfileDir = SHEETCAST_BENCH_PROFILE;
        s.Headless = THeadless::Never;
        s.StartTimeoutMs = 120000;
        s.CallTimeoutMs = 600000;
        QuietProfile(s.ProfileDir);
        SetOfficeSettings(s);
        {
            TExcelApplication starter(nullptr);
            starter.SetConnectKind(ckNewInstance);
            starter.Connect();
        }
        using calc::TDocumentShow;
        const TDocumentShow ways[] = {TDocumentShow::HiddenThenShown, TDocumentShow::VisibleLocked,
                                      TDocumentShow::Visible};
        for (TDocumentShow w : ways) calc::WriteAndShowSeconds(s.PipeName, w, 10, 1000, 1000, Text);  // warm-up
        std::vector<double> times[3];
        for (int round = 0; round < 5; ++round)
            for (int i = 0; i < 3; ++i) times[i].push_back(calc::WriteAndShowSeconds(s.PipeName, ways[i], 10, 20000, 1000, Text));
        const double hidden = bench::Median(times[0]);
        std::printf("window_hidden_then_shown_seconds: %.3f\n", hidden);
        std::printf("window_visible_locked_seconds: %.3f\n", bench::Median(times[1]));
        std::printf("window_visible_unlocked_seconds: %.3f\n", bench::Median(times[2]));
        std::printf("window_visible_locked_vs_hidden: %.2f\n", bench::Median(times[1]) / hidden);
        std::printf("window_visible_unlocked_vs_hidden: %.2f\n", bench::Median(times[2]) / hidden);
        TExcelApplication quitter(nullptr);
        quitter.SetConnectKind(ckRunningInstance);
        quitter.Quit();
        return 0;
    } catch (const Exception& e) {
        std::fprintf(stderr, "window bench: %s\n", e.Message().c_str());
        return 1;
    }
}
