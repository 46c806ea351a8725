// A form that stays alive while it exports, under a real X server (Xvfb, xcb)
// against a private office: a timer of this program records the longest gap
// between two handled events while the export runs. A 200,000-record export
// with AutoFit, Cancel while the office is stopped (SIGSTOP), a close request
// for the form, and clicks that must not start anything during an export.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "HardeningSupport.h"
#include "automation/OfficeTestSupport.h"
#include "classlib/automation/Office.h"
#include "classlib/gui/Progress.h"
#include "support/OfficeSkip.h"

using namespace hardening;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

QProgressDialog* ShownProgress() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible()) return p;
    return nullptr;
}

// A 10 ms timer of the program: the longest gap between two of its ticks is
// the longest time the GUI thread handled no event. It also notes the
// phases the progress dialog named, and runs `onTick` on every tick.
class TGapMeter {
public:
    TGapMeter() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    void Start() {
        maxMs_ = 0;
        last_ = Clock::now();
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    double MaxGapMs() const { return maxMs_; }
    const std::vector<std::string>& Phases() const { return phases_; }
    bool Saw(const std::string& phase) const { return std::find(phases_.begin(), phases_.end(), phase) != phases_.end(); }
    std::function<void()> onTick;

private:
    void Tick() {
        const auto now = Clock::now();
        maxMs_ = std::max(maxMs_, std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
        if (QProgressDialog* p = ShownProgress()) {
            const std::string phase = p->labelText().section('\n', 0, 0).toStdString();
            if (!Saw(phase)) phases_.push_back(phase);
        }
        if (onTick) onTick();
    }

    QTimer timer_;
    Clock::time_point last_;
    double maxMs_ = 0;
    std::vector<std::string> phases_;
};

// Runs `action` when the export's record pass reaches record `at`; counts
// the form's close events.
struct THooks : TComponent {
    using TComponent::TComponent;
    int at = 0;
    std::function<void()> action;
    int closes = 0;
    void AfterScroll(TDataSet* DataSet) {
        if (DataSet->RecNo() == at && action) {
            auto a = std::move(action);
            action = nullptr;
            a();
        }
    }
    void FormClose(TObject*, TCloseAction&) { ++closes; }
};

class ResponsiveExport : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new TempDir; }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        const char* office = std::getenv("SHEETCAST_TEST_PRIVATE_OFFICE");
        if (!office) GTEST_SKIP() << "needs SHEETCAST_TEST_PRIVATE_OFFICE";
        if (const std::string why = testsupport::OfficeProgramSkipReason(); !why.empty()) GTEST_SKIP() << why;
        pipe_ = "sheetcast-responsive-" + std::to_string(getpid());
        // Its call deadline is far beyond what any case below may take.
        SetOfficeSettings(PrivateOfficeSettings(OfficeSettings(), pipe_, office));
        TProgress::SetDelayMs(1000);
    }
    void TearDown() override { officetest::KillOffice(pipe_); }

    std::unique_ptr<ExportForm> Form(int records) {
        static std::map<int, std::string> made;
        if (!made.count(records)) made[records] = MakeBigDatabase(*dir_, records);
        auto f = std::make_unique<ExportForm>("Provider=SQLite;Data Source=" + made[records],
                                              "SELECT A, B, C, D, Id FROM BIG\nORDER BY Id");
        f->Query->Open();
        f->Query->AfterScroll = TMethod<void(TDataSet*)>(&hooks_, &THooks::AfterScroll);
        f->Form->OnClose = TCloseEvent(&hooks_, &THooks::FormClose);
        f->StringGrid->SetColCount(2);
        f->StringGrid->SetRowCount(2);
        const char* texts[] = {"Name", "Capital", "Peru", "Lima"};
        for (int i = 0; i < 4; ++i) f->StringGrid->SetCells(i % 2, i / 2, texts[i]);
        return f;
    }

    // A workbook of the office holds the string grid of Form.
    void ExpectStringGridInOffice() {
        TExcelApplication app(nullptr);
        app.SetConnectKind(ckRunningInstance);
        app.Connect();
        int found = 0;
        for (int i = 1; i <= app.Workbooks()->Count(); ++i) {
            app.Workbooks()->Item(Variant(int32_t{i}))->Activate(0);
            if (officetest::ReadCell(app, "A1") == Variant("Name") && officetest::ReadCell(app, "B2") == Variant("Lima"))
                ++found;
        }
        EXPECT_EQ(found, 1);
    }

    static TempDir* dir_;
    std::string pipe_;
    THooks hooks_{nullptr};
    TGapMeter meter_;
    TDialogRecorder dialogs_;
};

TempDir* ResponsiveExport::dir_ = nullptr;

}  // namespace

// 200,000 records x 5 columns with AutoFit: the GUI thread keeps handling
// events, the dialog names the record pass and the fit, and a right click
// and a title click made during the export start nothing.
TEST_F(ResponsiveExport, ExportOf200000RecordsWithAutoFitKeepsTheFormHandlingEvents) {
    auto f = Form(200000);
    const String sql = f->Query->SQL().Text();
    bool clicked = false, popupSeen = false;
    const auto start = Clock::now();
    meter_.onTick = [&] {
        if (QApplication::activePopupWidget() && clicked) popupSeen = true;
        if (clicked || MsSince(start) < 2000) return;
        clicked = true;
        // Both land where they would start an export or a sort.
        const TRect cell = f->DBGrid->CellRect(1, 2);
        QTest::mouseClick(detail::ClientOf(f->DBGrid), Qt::RightButton, Qt::NoModifier, QPoint(cell.Left + 3, cell.Top + 3));
        const TRect title = f->DBGrid->CellRect(1, 0);
        QTest::mouseClick(detail::ClientOf(f->DBGrid), Qt::LeftButton, Qt::NoModifier,
                          QPoint(title.Left + 3, title.Top + 3));
    };
    meter_.Start();
    PickExport(f->DBGrid);
    meter_.Stop();
    const double seconds = MsSince(start) / 1000;
    std::printf("responsive_export_200k_seconds: %.2f\nresponsive_export_200k_max_gap_ms: %.1f\n", seconds,
                meter_.MaxGapMs());
    EXPECT_EQ(Texts(dialogs_), std::vector<String>{});
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(popupSeen);                       // no second export menu
    EXPECT_EQ(f->Query->SQL().Text(), sql);        // no sort
    EXPECT_EQ(f->ApplicationObjects(), 0);
    // Loose: the benchmark gives the figure; a frozen GUI thread stalls for
    // seconds here.
    EXPECT_LT(meter_.MaxGapMs(), 500.0);
    EXPECT_TRUE(meter_.Saw("Writing records")) << testing::PrintToString(meter_.Phases());
    EXPECT_TRUE(meter_.Saw("Fitting columns")) << testing::PrintToString(meter_.Phases());
    EXPECT_EQ(ShownProgress(), nullptr);

    TExcelApplication app(nullptr);
    app.SetConnectKind(ckRunningInstance);
    app.Connect();
    ASSERT_EQ(app.Workbooks()->Count(), 1);
    app.Workbooks()->Item(Variant(int32_t{1}))->Activate(0);
    EXPECT_EQ(officetest::ReadCell(app, "A200001"), Variant("a200000"));
    EXPECT_EQ(officetest::ReadCell(app, "D200001"), Variant("d200000"));
}

// The office stopped in the record pass, Cancel pressed a second later: the
// export ends at once (well before the 30 s call deadline), silently, with
// the grid given back; once the office runs again the next export works.
TEST_F(ResponsiveExport, CancelWhileTheOfficeIsStoppedEndsTheExportAtOnceAndTheNextExportWorks) {
    auto f = Form(20000);
    pid_t office = 0;
    Clock::time_point pressed{};
    std::function<void()> press = [&] {
        QProgressDialog* p = ShownProgress();
        auto* cancel = p ? p->findChild<QPushButton*>() : nullptr;
        if (!cancel) {
            guitest::Later(20, press);
            return;
        }
        pressed = Clock::now();
        QTest::mouseClick(cancel, Qt::LeftButton);
    };
    hooks_.at = 2000;
    hooks_.action = [&] {
        office = officetest::OfficeProcess(pipe_);
        ASSERT_NE(office, 0);
        kill(office, SIGSTOP);
        guitest::Later(1000, press);
    };
    meter_.Start();
    PickExport(f->DBGrid);
    const auto ended = Clock::now();
    meter_.Stop();
    ASSERT_NE(office, 0) << "the export ended before the office stopped";
    kill(office, SIGCONT);
    ASSERT_NE(pressed, Clock::time_point{}) << "Cancel was never pressed";
    const double cancelMs = std::chrono::duration<double, std::milli>(ended - pressed).count();
    std::printf("responsive_cancel_ms_frozen_office: %.1f\nresponsive_frozen_max_gap_ms: %.1f\n", cancelMs,
                meter_.MaxGapMs());
    // Goal 500 ms; twice that so a loaded machine cannot fail it.
    EXPECT_LT(cancelMs, 1000.0);
    EXPECT_LT(meter_.MaxGapMs(), 500.0);
    EXPECT_EQ(Texts(dialogs_), std::vector<String>{});  // a cancel is silent
    EXPECT_TRUE(f->DBGrid->Enabled());
    EXPECT_FALSE(f->Query->ControlsDisabled());
    EXPECT_EQ(f->Query->RecNo(), 1);
    EXPECT_EQ(ShownProgress(), nullptr);

    PickExport(f->StringGrid);
    EXPECT_EQ(Texts(dialogs_), std::vector<String>{});
    ExpectStringGridInOffice();
    EXPECT_EQ(officetest::OfficeProcess(pipe_), office);
}

// A close request (through the window system) during an export cancels it;
// the form then closes, from that one request.
TEST_F(ResponsiveExport, CloseRequestDuringAnExportCancelsItThenClosesTheForm) {
    auto f = Form(200000);
    QWidget* window = detail::WidgetOf(f->Form);
    Clock::time_point requested{};
    const auto start = Clock::now();
    meter_.onTick = [&] {
        if (requested != Clock::time_point{} || MsSince(start) < 1500) return;
        requested = Clock::now();
        window->windowHandle()->close();
    };
    meter_.Start();
    PickExport(f->DBGrid);
    const auto ended = Clock::now();
    meter_.Stop();
    ASSERT_NE(requested, Clock::time_point{});
    const double ms = std::chrono::duration<double, std::milli>(ended - requested).count();
    std::printf("responsive_close_to_end_ms: %.1f\n", ms);
    EXPECT_LT(ms, 1000.0);
    EXPECT_EQ(hooks_.closes, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(Texts(dialogs_), std::vector<String>{});
    EXPECT_TRUE(f->DBGrid->Enabled());
    EXPECT_EQ(f->Query->RecNo(), 1);
    EXPECT_EQ(ShownProgress(), nullptr);
}
