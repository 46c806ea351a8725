// A form that stays alive while it exports, under a real X server (Xvfb, xcb)
// against a private office: a timer of this program records the longest gap
// between two handled events while the export runs. A 200,000-record export
// with AutoFit, Cancel while the office is stopped (SIGSTOP), a close request
// for the form, and clicks that must not start anything during an export.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "HardeningSupport.h"
#include "automation/OfficeTestSupport.h"
#include "classlib/automation/Office.h"
#include "classlib/gui/Progress.h"
#include "gui/GuiTestSupport.h"
#include "support/OfficeSkip.h"

using namespace hardening;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

using guitest::ShownProgress;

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
        // Well into the record pass, however fast the export runs.
        if (clicked || f->Query->RecNo() < 20000) return;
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

// ------------------------------------------------------------ Cancel table

namespace {

// A second process's look at a workbook (uno-reader): its lines, or a failure.
QString UnoReader(const std::string& pipe, const QStringList& args) {
    QProcess p;
    p.start(QString::fromLocal8Bit(std::getenv("SHEETCAST_UNO_READER")), QStringList{QString::fromStdString(pipe)} + args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "uno-reader " << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// uno-reader's digest of rows 1..rows of a BIG export: the titles, then
// "a<Id>".."d<Id>" as texts and Id as a number.
QString ExpectedDigest(int rows) {
    uint64_t hash = 14695981039346656037ull;
    const auto add = [&hash](uint16_t unit) {
        hash = (hash ^ (unit & 0xFF)) * 1099511628211ull;
        hash = (hash ^ (unit >> 8)) * 1099511628211ull;
    };
    const auto cell = [&](char kind, const std::string& text) {
        add(static_cast<uint16_t>(kind));
        for (char ch : text) add(static_cast<uint16_t>(static_cast<unsigned char>(ch)));
        add(0xFFFF);
    };
    for (const char* title : {"A", "B", "C", "D", "Id"}) cell('S', title);
    for (int id = 1; id < rows; ++id) {
        for (char c : {'a', 'b', 'c', 'd'}) cell('S', c + std::to_string(id));
        char number[64];
        (void)std::snprintf(number, sizeof number, "%a", static_cast<double>(id));
        cell('N', number);
    }
    char out[64];
    (void)std::snprintf(out, sizeof out, "%016llx %d", static_cast<unsigned long long>(hash), rows * 5);
    return QString::fromLatin1(out);
}

std::set<String> Names(TExcelApplication& app) {
    std::set<String> names;
    for (int i = 1; i <= app.Workbooks()->Count(); ++i) names.insert(app.Workbooks()->Item(Variant(int32_t{i}))->Name());
    return names;
}

// Counts the record pass's scrolls: one per record written (First, at the
// first record already, scrolls nowhere).
struct TScrolls : TComponent {
    using TComponent::TComponent;
    int count = 0;
    void AfterScroll(TDataSet*) { ++count; }
};

}  // namespace

// Cancel pressed at 30 random moments spread over a whole export (connect,
// workbook, titles, record pass, fit, show), on a machine loaded with twice
// as many busy loops as cores, then Escape and closing the dialog, with the
// office alive; and the office stopped in the record pass. Each ends within
// a second of the press (goal 0.5 s; the benchmark gives the figure). With
// the office alive the new workbook, read by a second process, holds
// exactly the rows written before the press (the titles, then every record
// the pass had finished; at most the one in progress beyond them), its
// views are unlocked, no scratch sheet is left, and another application
// object of the program, connected before, still works.
TEST_F(ResponsiveExport, CancelAtAnyMomentKeepsEveryRowWrittenBeforeThePress) {
    if (!std::getenv("SHEETCAST_UNO_READER")) GTEST_SKIP() << "needs SHEETCAST_UNO_READER";
    auto f = Form(20000);
    TScrolls scrolls(nullptr);
    TExcelApplication other(nullptr);
    other.SetConnectKind(ckRunningOrNew);
    other.Connect();
    TProgress::SetDelayMs(0);
    auto start = Clock::now();
    PickExport(f->DBGrid);
    const double wholeMs = MsSince(start);
    f->Query->AfterScroll = TMethod<void(TDataSet*)>(&scrolls, &TScrolls::AfterScroll);

    enum class How { Button, Escape, Close };
    struct Case {
        How how;
        bool stopped;
    };
    std::vector<Case> cases(30, Case{How::Button, false});
    cases.push_back({How::Escape, false});
    cases.push_back({How::Close, false});
    cases.push_back({How::Button, true});
    std::mt19937 random(20270102);
    std::uniform_real_distribution<double> moment(0, wholeMs);
    // Twice as many busy loops as cores, for as long as the cases run.
    struct TLoad {
        std::atomic<bool> on{true};
        std::vector<std::thread> loops;
        TLoad() {
            for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i)
                loops.emplace_back([this] {
                    volatile unsigned long n = 0;
                    while (on.load(std::memory_order_relaxed)) n = n + 1;
                });
        }
        ~TLoad() {
            on = false;
            for (auto& t : loops) t.join();
        }
    };
    auto load = std::make_unique<TLoad>();
    double slowest = 0;
    int dropped = 0;
    pid_t office = 0;
    // The press, for the whole test: its timers end with `timers`.
    QObject timers;
    const Case* current = nullptr;  // null: a press that comes after its export does nothing
    Clock::time_point pressed{};
    int done = -1;  // records written at the press
    std::function<void()> press = [&] {
        if (!current) return;
        QProgressDialog* p = ShownProgress();
        if (!p) {
            QTimer::singleShot(1, &timers, press);
            return;
        }
        done = scrolls.count;
        pressed = Clock::now();
        if (current->how == How::Button) QTest::mouseClick(p->findChild<QPushButton*>(), Qt::LeftButton);
        if (current->how == How::Escape) QTest::keyClick(p, Qt::Key_Escape);
        if (current->how == How::Close) p->windowHandle()->close();
        current = nullptr;
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        const std::set<String> before = Names(other);
        current = &c;
        pressed = {};
        done = -1;
        scrolls.count = 0;
        if (c.stopped) {
            hooks_.at = 2000;
            f->Query->AfterScroll = TMethod<void(TDataSet*)>(&hooks_, &THooks::AfterScroll);
            hooks_.action = [&] {
                office = officetest::OfficeProcess(pipe_);
                kill(office, SIGSTOP);
                QTimer::singleShot(200, &timers, press);
            };
        } else {
            QTimer::singleShot(c.how == How::Button ? static_cast<int>(moment(random)) : static_cast<int>(wholeMs / 2),
                               &timers, press);
        }
        PickExport(f->DBGrid);
        const auto ended = Clock::now();
        current = nullptr;
        if (office) kill(office, SIGCONT);
        if (pressed == Clock::time_point{}) continue;  // the export ended first
        const double ms = std::chrono::duration<double, std::milli>(ended - pressed).count();
        slowest = std::max(slowest, c.stopped ? 0.0 : ms);
        EXPECT_LT(ms, 1000.0);
        EXPECT_EQ(Texts(dialogs_), std::vector<String>{});
        EXPECT_EQ(ShownProgress(), nullptr);
        if (c.stopped) continue;
        // An office that did not answer within the grace (a loaded machine)
        // had its link dropped: it is the stopped office's case.
        if (ms >= 370) {
            ++dropped;
            continue;
        }
        String book;
        for (const String& name : Names(other))  // still connected
            if (!before.count(name)) book = name;
        if (book.empty()) {  // cancelled before the workbook was added
            EXPECT_EQ(done, 0);
            continue;
        }
        const QString name = QString::fromStdString(book);
        const QStringList state = UnoReader(pipe_, {name, "state"}).split(' ');
        if (state.size() != 4) {
            ADD_FAILURE() << "uno-reader state: " << state.join(' ').toStdString();
            continue;
        }
        EXPECT_EQ(state[1], "0") << "the views stay locked; Cancel took " << ms << " ms, " << done << " records done";
        EXPECT_EQ(UnoReader(pipe_, {name, "sheets"}).split('\n').filter("measure"), QStringList{});
        if (done >= 1) {  // the titles and `done` records, at most the next one in progress
            EXPECT_EQ(UnoReader(pipe_, {name, "digest", "5", QString::number(done + 1)}), ExpectedDigest(done + 1));
            EXPECT_LE(state[3].toInt(), done + 2);
        } else {
            EXPECT_LE(state[3].toInt(), 2);
        }
    }
    load.reset();
    std::printf("responsive_cancel_any_moment_max_ms: %.1f\nresponsive_cancel_dropped_cases: %d of %zu\n", slowest,
                dropped, cases.size() - 1);
    TProgress::SetDelayMs(1000);
}
