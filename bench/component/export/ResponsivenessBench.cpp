// How alive the form stays during an export, against a real headless office
// started by this program (own pipe and profile, quit at the end). A 10 ms
// timer of the program notes when it fires; prints "name: value":
//   gui_stall_max_ms_export_200k   the longest gap between two handled
//                                  events during the export of a 200,000 x 5
//                                  query through the export command (menu
//                                  pick), AutoFit included (goal <= 100)
//   export_200k_seconds            that export, start to end
//   cancel_ms_frozen_office        the office stopped (SIGSTOP) in the
//                                  record pass, Cancel a second later: from
//                                  Cancel to the end of the export, the
//                                  median of three (goal <= 500)
//   cancel_any_moment_max_ms       the office alive, the machine loaded with
//                                  twice as many busy loops as cores: Cancel
//                                  at 30 random moments spread over a whole
//                                  20,000-record export (connect, workbook,
//                                  record pass, fit, show); the slowest, from
//                                  Cancel to the end of the export (goal <= 500)
#include <QApplication>
#include <QProgressDialog>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "AtRecord.h"
#include "BenchSupport.h"
#include "Sheetcast/Sheetcast.h"
#include "automation/OfficeTestSupport.h"
#include "classlib/automation/Office.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/Menus.h"
#include "classlib/gui/Progress.h"
#include "gui/GuiTestSupport.h"

using namespace classlib;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 200000;
constexpr int kCancelRuns = 3;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using bench::TAtRecord;
using guitest::ShownProgress;

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    char tmpl[] = "/tmp/sheetcast-responsive-bench-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    int status = 0;
    pid_t office = 0;
    try {
        const TOfficeSettings s = bench::StartBenchOffice("sheetcast-responsive-bench-");
        office = officetest::OfficeProcess(s.PipeName);
        if (!office) throw Exception("the bench office process was not found");

        TForm form(nullptr);
        form.SetBounds(0, 0, 800, 600);
        auto* query = bench::MakeCustomerQuery(form, (dir / "bench.sqlite").string(), kRecords,
                                               {"Buenos Aires", "Canberra", "Ottawa", "Nairobi", "Wellington", "Rabat"});
        TAtRecord hook(nullptr);
        const bench::TExportForm exportForm = bench::MakeExportForm(form, query, hook);
        TSheetcast* const sheetcast = exportForm.sheetcast;
        TMenuItem* const item = exportForm.item;
        form.Show();

        // The export command as a menu pick runs it: inside the guard.
        auto pick = [&] { RunWithExceptionHandler([&] { sheetcast->Execute(item); }); };
        Clock::time_point last;
        double maxGap = 0;
        QTimer meter;
        meter.setInterval(10);
        QObject::connect(&meter, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            maxGap = std::max(maxGap, Ms(now - last));
            last = now;
        });

        query->SQL().SetText("SELECT Id, Name, City, Amount, Code FROM BENCH ORDER BY Id");
        query->Open();
        last = Clock::now();
        meter.start();
        const auto start = Clock::now();
        pick();
        const double exportMs = Ms(Clock::now() - start);
        meter.stop();
        std::printf("gui_stall_max_ms_export_200k: %.1f\n", maxGap);
        std::printf("export_200k_seconds: %.2f\n", exportMs / 1000);
        std::fflush(stdout);

        // Cancel with a stopped office, on a 20,000-record query.
        query->Close();
        query->SQL().SetText("SELECT Id, Name, City, Amount, Code FROM BENCH WHERE Id <= 20000 ORDER BY Id");
        query->Open();
        std::vector<double> cancels;
        for (int run = 0; run < kCancelRuns; ++run) {
            Clock::time_point pressed{};
            std::function<void()> press = [&] {
                QProgressDialog* p = ShownProgress();
                if (!p) {
                    QTimer::singleShot(20, press);
                    return;
                }
                pressed = Clock::now();
                p->cancel();
            };
            hook.at = 2000;
            hook.action = [&] {
                kill(office, SIGSTOP);
                QTimer::singleShot(1000, press);
            };
            pick();
            const auto ended = Clock::now();
            kill(office, SIGCONT);
            if (pressed == Clock::time_point{}) throw Exception("the export ended before Cancel");
            cancels.push_back(Ms(ended - pressed));
            // The next run attaches afresh; the cancelled run's application
            // object stays with the form, as after any failed export.
        }
        std::printf("cancel_ms_frozen_office: %.1f\n", bench::Median(cancels));
        std::fflush(stdout);

        // Cancel at any moment, the office alive, on a loaded machine. The
        // dialog shows from the first phase, so a press can land in any.
        {
            const auto whole = Clock::now();
            pick();
            const double wholeMs = Ms(Clock::now() - whole);
            std::atomic<bool> busy{true};
            std::vector<std::thread> loops;
            for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i)
                loops.emplace_back([&busy] {
                    volatile unsigned long n = 0;
                    while (busy.load(std::memory_order_relaxed)) n = n + 1;
                });
            const int delay = TProgress::DelayMs();
            TProgress::SetDelayMs(0);
            std::mt19937 random(20270102);
            std::uniform_real_distribution<double> moment(0, wholeMs);
            double slowest = 0;
            for (int run = 0; run < 30; ++run) {
                Clock::time_point pressed{};
                std::function<void()> press = [&] {
                    if (QProgressDialog* p = ShownProgress()) {
                        pressed = Clock::now();
                        p->cancel();
                    } else {
                        QTimer::singleShot(1, press);
                    }
                };
                QTimer::singleShot(static_cast<int>(moment(random)), press);
                pick();
                const auto ended = Clock::now();
                if (pressed != Clock::time_point{}) slowest = std::max(slowest, Ms(ended - pressed));
                QApplication::processEvents();  // a press that came too late goes here
            }
            busy = false;
            for (auto& t : loops) t.join();
            TProgress::SetDelayMs(delay);
            std::printf("cancel_any_moment_max_ms: %.1f\n", slowest);
            std::fflush(stdout);
        }

        TExcelApplication quitter(nullptr);
        quitter.SetConnectKind(ckRunningInstance);
        quitter.Quit();
    } catch (const Exception& e) {
        std::fprintf(stderr, "responsiveness bench: %s\n", e.Message().c_str());
        if (office) kill(office, SIGCONT);
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
