// Office faults end to end, through the component on a real form: the office
// killed and stopped in the middle of a 100,000-cell export, and an office
// that cannot be found. Each export ends with one clear error dialog (or the
// "not installed" dialog alone), the form keeps working, and the next export
// succeeds once the cause is gone. Every test runs an office of its own (own
// pipe and profile), never the shared one.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "HardeningSupport.h"
#include "automation/OfficeTestSupport.h"
#include "classlib/automation/Office.h"
#include "classlib/core/SysUtils.h"
#include "classlib/gui/Progress.h"
#include "support/OfficeSkip.h"

using namespace hardening;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRecords = 20000;  // x 5 columns: 100,000 cells and a title row

bool Contains(const String& text, const String& part) { return text.find(part) != String::npos; }
double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A database with one table of kRecords x 5 text values, made once per run.
const std::string& BigDatabase() {
    static TempDir dir;
    static const std::string file = MakeBigDatabase(dir, kRecords);
    return file;
}

// Runs `action` on the office process when the export's record pass reaches
// record `at`.
struct TFaultAtRecord : TComponent {
    using TComponent::TComponent;
    int at = 0;
    std::function<void()> action;
    int after = 0;  // records the pass reached after the action
    void AfterScroll(TDataSet* DataSet) {
        if (!action && at && DataSet->ControlsDisabled()) ++after;
        if (DataSet->RecNo() == at && action) {
            action();
            action = nullptr;
            after = 0;
        }
    }
};

class OfficeFault : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv("SHEETCAST_TEST_PRIVATE_OFFICE");
        if (!dir) GTEST_SKIP() << "needs SHEETCAST_TEST_PRIVATE_OFFICE";
        if (const std::string why = testsupport::OfficeProgramSkipReason(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_FALSE(DemoData().empty()) << "SHEETCAST_DATA_DIR names the demo data";
        pipe_ = "sheetcast-fault-" + std::to_string(getpid());
        static const TOfficeSettings initial = OfficeSettings();
        settings_ = PrivateOfficeSettings(initial, pipe_, dir);
        SetOfficeSettings(settings_);
        TProgress::SetDelayMs(0);  // the progress dialog shows and takes events
    }
    void TearDown() override {
        TProgress::SetDelayMs(1000);
        officetest::KillOffice(pipe_);
    }

    // A form whose data-aware grid shows the big table.
    std::unique_ptr<ExportForm> BigForm() {
        auto f = std::make_unique<ExportForm>("Provider=SQLite;Data Source=" + BigDatabase(),
                                              "SELECT A, B, C, D, Id FROM BIG\nORDER BY Id");
        f->Query->Open();
        f->Query->AfterScroll = TMethod<void(TDataSet*)>(&fault_, &TFaultAtRecord::AfterScroll);
        f->StringGrid->SetColCount(3);
        f->StringGrid->SetRowCount(2);
        const char* texts[] = {"Name", "Capital", "Area", "Peru", "Lima", "1285216"};
        for (int i = 0; i < 6; ++i) f->StringGrid->SetCells(i % 3, i / 3, texts[i]);
        return f;
    }

    // After a completed export of the string grid of BigForm: the office on
    // the pipe holds `books` workbooks, one of them shown with that grid (the
    // office lists its workbooks in no fixed order).
    void ExpectStringGridInOffice(int books) {
        TExcelApplication app(nullptr);
        app.SetConnectKind(ckRunningInstance);
        app.Connect();
        ASSERT_EQ(app.Workbooks()->Count(), books);
        int found = 0;
        for (int i = 1; i <= books; ++i) {
            app.Workbooks()->Item(Variant(int32_t{i}))->Activate(0);
            if (officetest::ReadCell(app, "A1") != Variant("Name")) continue;
            ++found;
            EXPECT_EQ(officetest::ReadCell(app, "C2"), Variant(1285216.0));
            EXPECT_TRUE(app.Visible(0));
        }
        EXPECT_EQ(found, 1);
    }

    // The state of a form after an export that failed in the record pass.
    static void ExpectFormStillWorking(ExportForm& f) {
        EXPECT_TRUE(f.DBGrid->Enabled());
        EXPECT_FALSE(f.Query->ControlsDisabled());
        EXPECT_EQ(f.Query->State(), TDataSetState::dsBrowse);
        EXPECT_EQ(f.Query->RecNo(), 1);  // the right-clicked record again
        EXPECT_EQ(f.ApplicationObjects(), 1);  // the failed run's object stays with the form
    }

    std::string pipe_;
    TOfficeSettings settings_;
    TFaultAtRecord fault_{nullptr};
    TDialogRecorder dialogs;
};

}  // namespace

TEST_F(OfficeFault, OfficeKilledDuringALargeExportShowsTheLostConnectionAndTheNextExportStartsAFreshOne) {
    auto f = BigForm();
    // Killed early (every cell so far still held back), with a pause after
    // the kill that lets the bridge notice; and later, going straight on.
    const struct {
        int at;
        int pauseMs;
    } cases[] = {{100, 200}, {4000, 0}};
    for (const auto& [at, pauseMs] : cases) {
        SCOPED_TRACE(at);
        dialogs.Dialogs.clear();
        fault_.at = at;
        Clock::time_point killed, shown;
        fault_.action = [&] {
            pid_t office = officetest::OfficeProcess(pipe_);
            ASSERT_NE(office, 0);
            kill(office, SIGKILL);
            killed = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        };
        // The moment the error dialog shows.
        TDialogHandler recorder = SetDialogHandler(nullptr);
        SetDialogHandler([&](const TDialogRequest& d) {
            if (shown == Clock::time_point()) shown = Clock::now();
            return recorder(d);
        });
        // The office starts with the export (nothing runs on the pipe yet).
        PickExport(f->DBGrid);
        SetDialogHandler(recorder);
        EXPECT_FALSE(fault_.action) << "the export ended before the fault";
        ASSERT_EQ(dialogs.Dialogs.size(), 1u) << testing::PrintToString(Texts(dialogs));
        EXPECT_EQ(dialogs.Dialogs[0].Type, mtError);
        EXPECT_TRUE(Contains(dialogs.Dialogs[0].Text, "connection to the office was lost")) << dialogs.Dialogs[0].Text;
        // Noticed near the record where it happened: the bridge reports the
        // lost office within milliseconds and the next call checks it (goal
        // ~100 ms of export work; bound loosely for a loaded machine).
        const double ms = std::chrono::duration<double, std::milli>(shown - killed).count();
        std::printf("office killed at record %d: error dialog after %.0f ms and %d more records\n", at, ms,
                    fault_.after);
        EXPECT_LT(ms, 500.0 + pauseMs);
        // Once the bridge knows, the very next call fails: at the record of
        // the kill, not at the end of a block (6,553 records of this grid).
        if (pauseMs) {
            EXPECT_EQ(fault_.after, 0);
        }
        ExpectFormStillWorking(*f);
        // The failed run's object goes, so that the next round counts its own.
        for (int i = f->Form->ComponentCount() - 1; i >= 0; --i)
            if (InheritsFrom<TExcelApplication>(f->Form->Components(i))) delete f->Form->Components(i);
    }
    PickExport(f->StringGrid);
    EXPECT_EQ(dialogs.Dialogs.size(), 1u) << testing::PrintToString(Texts(dialogs));  // none more
    EXPECT_EQ(f->ApplicationObjects(), 0);  // the completed run freed its own
    ExpectStringGridInOffice(1);
}

// The office stopped with SIGSTOP in the record pass: the export ends at the
// deadline. Then the user either ends the office that hangs (the next export
// starts a new one) or lets it go on (the next export reaches the same office,
// which still holds the failed run's workbook), while the failed run's
// application object stays on the form.
TEST_F(OfficeFault, OfficeStoppedDuringAnExportEndsWithinTheDeadlineAndTheNextExportWorksOnceItIsKilledOrResumed) {
    const struct {
        const char* name;
        bool resume;
        int books;  // in the office after the next export
    } cases[] = {{"killed", false, 1}, {"resumed", true, 2}};
    settings_.CallTimeoutMs = 2000;
    SetOfficeSettings(settings_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        officetest::KillOffice(pipe_);
        dialogs.Dialogs.clear();
        auto f = BigForm();
        pid_t office = 0;
        fault_.at = 2000;
        fault_.action = [&] {
            office = officetest::OfficeProcess(pipe_);
            ASSERT_NE(office, 0);
            kill(office, SIGSTOP);
        };
        const auto start = Clock::now();
        PickExport(f->DBGrid);
        EXPECT_LT(SecondsSince(start), 60.0);
        ASSERT_NE(office, 0) << "the export ended before the fault: " << testing::PrintToString(Texts(dialogs));
        ASSERT_EQ(dialogs.Dialogs.size(), 1u) << testing::PrintToString(Texts(dialogs));
        EXPECT_EQ(dialogs.Dialogs[0].Type, mtError);
        EXPECT_TRUE(Contains(dialogs.Dialogs[0].Text, "did not answer within 2000 ms")) << dialogs.Dialogs[0].Text;
        ExpectFormStillWorking(*f);

        if (c.resume)
            kill(office, SIGCONT);
        else
            officetest::KillOffice(pipe_);
        PickExport(f->StringGrid);
        EXPECT_EQ(dialogs.Dialogs.size(), 1u) << testing::PrintToString(Texts(dialogs));
        EXPECT_EQ(f->ApplicationObjects(), 1);  // still the failed run's, the completed run freed its own
        ExpectStringGridInOffice(c.books);
        if (c.resume) {
            EXPECT_EQ(officetest::OfficeProcess(pipe_), office);
        }
    }
}

TEST_F(OfficeFault, OfficeMissingShowsOnlyTheNotInstalledDialogAndTheExportWorksOnceItIsThere) {
    // An empty PATH folder and a program name without a fixed fallback
    // location: no office to be found anywhere.
    TempDir empty;
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", empty.path.c_str(), 1);
    TOfficeSettings missing = settings_;
    missing.OfficePath = "soffice-not-installed";
    SetOfficeSettings(missing);
    auto f = BigForm();
    for (bool trim : {false, true}) {
        SCOPED_TRACE(trim ? "miEXCEL_Trim" : "miEXCEL");
        dialogs.Dialogs.clear();
        const auto start = Clock::now();
        PickExport(f->StringGrid, trim);
        EXPECT_LT(SecondsSince(start), 5.0);
        ASSERT_EQ(dialogs.Dialogs.size(), 1u) << testing::PrintToString(Texts(dialogs));
        EXPECT_EQ(dialogs.Dialogs[0].Caption, "Error");
        EXPECT_EQ(dialogs.Dialogs[0].Text, "Excel may not be installed !!");
        EXPECT_EQ(dialogs.Dialogs[0].Type, mtError);
        EXPECT_TRUE(dialogs.Dialogs[0].Buttons == TMsgDlgButtons{mbOK});
    }
    EXPECT_EQ(officetest::OfficeProcess(pipe_), 0);

    setenv("PATH", path.c_str(), 1);
    SetOfficeSettings(settings_);
    dialogs.Dialogs.clear();
    PickExport(f->StringGrid);
    EXPECT_EQ(Texts(dialogs), std::vector<String>{});
    ExpectStringGridInOffice(1);
}
