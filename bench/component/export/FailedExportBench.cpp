// What failed exports leave behind in the client. A data-aware grid over a
// 2,000 x 5 SQLite table is exported through the export command (inside the
// guard, as a menu pick runs it) while its office, started by the program
// with its own pipe and profile, is killed when the record pass reaches
// record 100: each export ends with the "connection to the office was lost"
// dialog, and the next one starts a new office. The failed runs' application
// objects stay on the form, as they do for a user. Prints "name: value":
//   failed_exports_50_rss_growth_mb  growth of this process's resident memory
//                                    (after malloc_trim) over 50 such failed
//                                    exports, after a first one (goal <= 2)
//   failed_export_seconds_median     one failed export, office start included
#include <QApplication>

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "AtRecord.h"
#include "BenchSupport.h"
#include "Sheetcast/Sheetcast.h"
#include "automation/OfficeTestSupport.h"
#include "classlib/automation/Office.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/Menus.h"

using namespace classlib;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 2000;
constexpr int kFailures = 50;

double RssMb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Settled resident memory: freed blocks handed back first.
double SettledRssMb() {
    malloc_trim(0);
    return RssMb();
}

using bench::TAtRecord;

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    char tmpl[] = "/tmp/sheetcast-failed-export-bench-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    int status = 0;
    String pipe;
    try {
        const TOfficeSettings s = bench::StartBenchOffice("sheetcast-failed-export-bench-");
        pipe = s.PipeName;

        TForm form(nullptr);
        form.SetBounds(0, 0, 800, 600);
        auto* query = bench::MakeCustomerQuery(form, (dir / "bench.sqlite").string(), kRecords, {"Ottawa"});
        query->SQL().SetText("SELECT * FROM BENCH ORDER BY Id");
        TAtRecord hook(nullptr);
        const bench::TExportForm exportForm = bench::MakeExportForm(form, query, hook);
        TSheetcast* const sheetcast = exportForm.sheetcast;
        TMenuItem* const item = exportForm.item;
        form.Show();
        query->Open();

        int lost = 0, other = 0;
        SetDialogHandler([&](const TDialogRequest& d) {
            if (d.Text.find("connection to the office was lost") != String::npos)
                ++lost;
            else
                ++other;
            return mrOk;
        });
        std::vector<double> seconds;
        auto failOnce = [&] {
            hook.at = 100;
            hook.action = [&] {
                if (pid_t office = officetest::OfficeProcess(pipe)) kill(office, SIGKILL);
            };
            const auto t0 = Clock::now();
            RunWithExceptionHandler([&] { sheetcast->Execute(item); });
            seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            QApplication::processEvents();
        };
        failOnce();  // warm-up: the first connect, the first failure
        const double before = SettledRssMb();
        for (int i = 0; i < kFailures; ++i) failOnce();
        const double after = SettledRssMb();
        if (lost != kFailures + 1 || other != 0)
            throw Exception(IntToStr(lost) + " lost-connection dialogs and " + IntToStr(other) + " others in " +
                            IntToStr(kFailures + 1) + " exports");
        seconds.erase(seconds.begin());
        std::printf("failed_exports_50_rss_growth_mb: %.1f\n", after - before);
        std::printf("failed_export_seconds_median: %.3f\n", bench::Median(seconds));
        SetDialogHandler(nullptr);
    } catch (const Exception& e) {
        std::fprintf(stderr, "failed export bench: %s\n", e.Message().c_str());
        status = 1;
    }
    if (!pipe.empty()) officetest::KillOffice(pipe);
    fs::remove_all(dir);
    return status;
}
