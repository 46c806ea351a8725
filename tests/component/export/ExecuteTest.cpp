// Execute, the export command, against the in-memory server: the exchange
// around the export in its order, the connection failure, the trim flag and
// the grid taken from the item, wrong senders, failures part-way, repeated
// runs, the progress of long exports, and a hung call on the office thread.
#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "classlib/automation/Apartment.h"

#include "ExportTestSupport.h"
#include "gui/GuiTestSupport.h"

using namespace exporttest;

namespace {

const std::vector<String> kFitAndShow = {
    "Application.Cells()", "Range.get 246()", "Range.method 237()", "Application.SetVisible(0, true)"};

// The calls after Workbooks.Add.
std::vector<String> CallsAfterAdd(const TMemorySpreadsheet& server) {
    std::vector<String> log = server.CallLog();
    auto add = std::find_if(log.begin(), log.end(), [](const String& c) { return c.rfind("Workbooks.Add", 0) == 0; });
    return add == log.end() ? std::vector<String>{} : std::vector<String>(add + 1, log.end());
}

using guitest::ShownProgress;

}  // namespace

// ------------------------------------------------------------ a whole run

TEST_F(ExportTest, CompletedRunTalksToTheApplicationInOrderAndLetsGoOfIt) {
    stringGrid->SetColCount(2);
    stringGrid->SetRowCount(1);
    stringGrid->SetCells(0, 0, "a");
    stringGrid->SetCells(1, 0, "b");
    Item("miEXCEL", "StringGrid1")->Click();
    const std::vector<String> expected = {
        "Application.Workbooks()",
        "Workbooks.Add(error(0x80020004), 0)",
        "Application.Cells()",
        "Range.get 197(\"A1\", \"A1\")",
        "Range.put 6(\"a\")",
        "Application.Cells()",
        "Range.get 197(\"B1\", \"B1\")",
        "Range.put 6(\"b\")",
        "Application.Cells()",
        "Range.get 246()",
        "Range.method 237()",
        "Application.SetVisible(0, true)",
    };
    EXPECT_EQ(server->CallLog(), expected);
    EXPECT_TRUE(server->Visible());
    EXPECT_FALSE(server->QuitCalled());
    EXPECT_TRUE(server->Running());
    EXPECT_EQ(server->OutstandingRefs(), 0);
    EXPECT_EQ(server->LiveObjects(), 0);
    EXPECT_EQ(AppsOnForm(), 0);
    EXPECT_NE(server->ColumnWidth(0, 1), TMemorySpreadsheet::kDefaultWidth);  // fitted
}

TEST_F(ExportTest, TwoRunsAddTwoWorkbooksEachWithItsOwnApplicationObject) {
    TDialogRecorder dialogs;
    query->Open();
    TMenuItem* item = Item("miEXCEL", "DBGrid1");
    Pick(item);
    EXPECT_EQ(AppsOnForm(), 0);
    Pick(item);
    EXPECT_EQ(AppsOnForm(), 0);
    EXPECT_TRUE(dialogs.Dialogs.empty());
    EXPECT_EQ(server->Creations(), 1);  // the first run starts the application,
    EXPECT_EQ(server->Attaches(), 1);   // the second attaches to it
    ASSERT_EQ(server->WorkbookCount(), 2);
    for (int book = 0; book < 2; ++book) {
        EXPECT_EQ(server->Cell(book, "A1"), "Name");
        EXPECT_EQ(server->Cell(book, "C6"), "3");
    }
    EXPECT_EQ(server->OutstandingRefs(), 0);
}

// ------------------------------------------------------- connection failure

TEST_F(ExportTest, ConnectionFailureShowsOneErrorDialogAndNothingElse) {
    const struct {
        const char* what;
        void (*arrange)(TMemorySpreadsheet&);
    } failures[] = {
        {"server fails to start", [](TMemorySpreadsheet& s) { s.FailConnect(CO_E_SERVER_EXEC_FAILURE); }},
        {"no application interface", [](TMemorySpreadsheet& s) { s.SetNoApplicationInterface(true); }},
    };
    stringGrid->SetCells(0, 0, "x");
    int appsLeft = 0;
    for (const auto& f : failures)
        for (const char* name : {"miEXCEL", "miEXCEL_Trim"}) {
            SCOPED_TRACE(String(f.what) + " / " + name);
            auto failing = TMemorySpreadsheet::Create();
            auto reg = failing->Register();
            f.arrange(*failing);
            TMenuItem* item = Item(name, "StringGrid1");
            TDialogRecorder dialogs;
            Pick(item);
            ASSERT_EQ(dialogs.Dialogs.size(), 1u);
            const TDialogRequest& d = dialogs.Dialogs[0];
            EXPECT_EQ(d.Caption, "Error");
            EXPECT_EQ(d.Text, "Excel may not be installed !!");
            EXPECT_EQ(d.Type, mtError);
            EXPECT_TRUE(d.Buttons == TMsgDlgButtons{mbOK});
            EXPECT_EQ(d.HelpContext, 0);
            EXPECT_EQ(failing->WorkbookCount(), 0);
            EXPECT_EQ(failing->LiveObjects(), 0);
            // The unconnected object stays with the host form.
            EXPECT_EQ(AppsOnForm(), ++appsLeft);
            delete item;
        }
}

// ------------------------------------------------------- what the item says

TEST_F(ExportTest, TrimFlagComesFromTheItemNameInCapitals) {
    const struct {
        const char* name;
        bool trims;
    } cases[] = {
        {"miEXCEL", false},   {"miEXCEL_Trim", true}, {"trim", true},       {"miTrImmed", true},
        {"STRIM1", true},     {"miEXCEL_Tri", false}, {"miT_RIM", false},   {"miEXCEL2", false},
    };
    stringGrid->SetColCount(1);
    stringGrid->SetRowCount(1);
    stringGrid->SetCells(0, 0, "  x\t");
    TDialogRecorder dialogs;
    int book = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMenuItem* item = Item(c.name, "StringGrid1");
        Pick(item);
        EXPECT_EQ(server->Cell(book++, "A1"), c.trims ? "x" : "  x\t");
        delete item;
    }
    EXPECT_TRUE(dialogs.Dialogs.empty());
}

TEST_F(ExportTest, HintPicksTheGridByExactClassNameElseTheWorkbookStaysEmpty) {
    const struct {
        const char* hint;
        bool exports;
    } cases[] = {
        {"", false},
        {"NoSuchGrid", false},
        {"Button1", false},
        {"Sheetcast1", false},
        {"Form1", false},  // the form is not among its own components
        {"DerivedDBGrid1", false},
        {"DerivedStringGrid1", false},
        {"dbgrid1", true},  // names ignore ASCII case
        {"STRINGGRID1", true},
    };
    query->Open();
    stringGrid->SetCells(0, 0, "cell");
    TDialogRecorder dialogs;
    int book = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(String("hint \"") + c.hint + "\"");
        server->ClearCalls();
        Pick(Item("miEXCEL_Trim", c.hint));
        const std::vector<String> after = CallsAfterAdd(*server);
        const memsheet::TBook& written = server->Book(book++);
        if (c.exports) {
            EXPECT_FALSE(written.Cells.empty());
        } else {
            EXPECT_TRUE(written.Cells.empty());
            EXPECT_EQ(after, kFitAndShow);
        }
        ASSERT_GE(after.size(), kFitAndShow.size());
        EXPECT_TRUE(std::equal(kFitAndShow.begin(), kFitAndShow.end(), after.end() - 4));
        EXPECT_TRUE(server->Visible());
        EXPECT_EQ(AppsOnForm(), 0);
        delete form->FindComponent("miEXCEL_Trim");
    }
    EXPECT_TRUE(dialogs.Dialogs.empty());
    EXPECT_EQ(server->WorkbookCount(), static_cast<int>(std::size(cases)));
}

// ------------------------------------------------------------ wrong callers

TEST_F(ExportTest, SenderThatIsNoMenuItemRaisesInvalidCastAfterTheWorkbookExists) {
    stringGrid->SetCells(0, 0, "x");
    TObject* senders[] = {button, stringGrid, form, nullptr};
    int books = 0;
    for (TObject* sender : senders) {
        SCOPED_TRACE(sender ? sender->ClassName() : "null");
        try {
            sheetcast->Execute(sender);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidCast& e) {
            EXPECT_EQ(e.Message(), "Invalid class typecast");
        }
        EXPECT_EQ(server->WorkbookCount(), ++books);
        EXPECT_TRUE(server->Book(books - 1).Cells.empty());
        EXPECT_EQ(server->CallLog().back(), "Application.SetVisible(0, true)");  // never left hidden
        EXPECT_FALSE(Called(*server, "Range.method 237"));
        EXPECT_EQ(AppsOnForm(), books);  // connected, and left with the form
    }
}

TEST_F(ExportTest, ExecuteWithoutAHostFormRaisesAClearErrorAndContactsNothing) {
    TMenuItem* item = Item("miEXCEL", "StringGrid1");
    TSheetcast unhooked(nullptr);
    TSheetcast orphaned(nullptr);
    auto* otherForm = new TForm(nullptr);
    orphaned.SetupGrids(otherForm, false);
    delete otherForm;  // ParentForm empties itself
    for (TSheetcast* s : {&unhooked, &orphaned}) {
        try {
            s->Execute(item);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidOperation& e) {
            EXPECT_NE(e.Message().find("host form"), String::npos) << e.Message();
        }
    }
    EXPECT_EQ(server->Attaches() + server->Creations(), 0);
}

// ------------------------------------------------------- failure part-way

TEST_F(ExportTest, RefusedCellEndsTheRunThereAndTheHandlerShowsWhy) {
    query->Open();
    query->SetRecNo(5);
    server->RefuseAddress("B4");
    TDialogRecorder dialogs;
    Pick(Item("miEXCEL", "DBGrid1"));

    ASSERT_EQ(dialogs.Dialogs.size(), 1u);
    EXPECT_EQ(dialogs.Dialogs[0].Type, mtError);
    EXPECT_NE(dialogs.Dialogs[0].Text.find("B4"), String::npos) << dialogs.Dialogs[0].Text;
    // Cells before B4 stay; nothing after it was asked for.
    EXPECT_EQ(CellWrites(*server).size(), 10u);
    EXPECT_EQ(server->Cell(0, "A4"), "Fig");
    EXPECT_EQ(server->Cell(0, "C3"), "2.25");
    // The way out shows the partial workbook, unfitted.
    const std::vector<String> log = server->CallLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Range.get 197(\"B4\", \"B4\")");
    EXPECT_EQ(log.back(), "Application.SetVisible(0, true)");
    EXPECT_FALSE(Called(*server, "Range.method 237"));
    EXPECT_TRUE(server->Visible());
    // The grid and its dataset are given back.
    EXPECT_TRUE(dbGrid->Enabled());
    EXPECT_EQ(query->DisableCount(), 0);
    EXPECT_EQ(query->RecNo(), 5);
    // The application object stays with the form, but its office session
    // goes on the way out: nothing of the server is held any more.
    ASSERT_EQ(AppsOnForm(), 1);
    EXPECT_EQ(server->OutstandingRefs(), 0);
    delete form;
    form = nullptr;
    EXPECT_EQ(server->OutstandingRefs(), 0);
    EXPECT_FALSE(server->QuitCalled());
    EXPECT_EQ(server->WorkbookCount(), 1);
}

// ------------------------------------------------------------ long exports

TEST_F(ExportTest, ProgressShowsWithoutChangingTheCalls) {
    query->Open();
    stringGrid->SetColCount(3);
    stringGrid->SetRowCount(6);
    for (int r = 0; r < 6; ++r) stringGrid->SetCells(1, r, "r" + IntToStr(r));
    const struct {
        const char* what;
        std::function<void()> run;
        const char* units;
        int beforeFirstStep;  // cell writes before the progress can show
    } exports[] = {
        {"data-aware grid", [&] { ExportDBGrid(dbGrid, false); }, "records", 6},
        {"string grid", [&] { ExportStringGrid(stringGrid, true); }, "rows", 3},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.what);
        std::vector<std::vector<String>> logs;
        for (int delay : {1000, 0}) {
            TProgress::SetDelayMs(delay);
            int shownAt = 0, cursorAt = 0, puts = 0;
            String label;
            server->OnCall = [&](const memsheet::TCall& call) {
                if (call.Member != "put 6") return;
                ++puts;
                if (QProgressDialog* p = ShownProgress()) {
                    ++shownAt;
                    label = p->labelText().toStdString();
                    EXPECT_FALSE(p->isModal());  // the busy state blocks input itself, close requests pass
                }
                if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor)
                    ++cursorAt;
            };
            e.run();
            server->OnCall = nullptr;
            logs.push_back(server->CallLog());
            if (delay > 0) {
                EXPECT_EQ(shownAt, 0);  // a short export shows nothing
                EXPECT_EQ(cursorAt, 0);
            } else {
                // Shown from the first step on: after the first record or row.
                EXPECT_EQ(shownAt, puts - e.beforeFirstStep);
                EXPECT_EQ(cursorAt, puts - e.beforeFirstStep);
                EXPECT_NE(label.find(e.units), String::npos) << label;
            }
            EXPECT_EQ(ShownProgress(), nullptr);
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        }
        EXPECT_EQ(logs[0], logs[1]);
    }
}

// The progress counts to the engine's count: on SQLite the pass starts
// without reading every record first (which would hold up the GUI thread on
// a large table), and the dialog names the full total.
TEST_F(ExportTest, TheProgressTotalIsTheEnginesCountWithoutReadingEveryRecordFirst) {
    constexpr int kRows = 3000;
    String rows;
    for (int id = kItems + 1; id <= kRows; ++id)
        rows += (id > kItems + 1 ? ",(" : "(") + IntToStr(int32_t{id}) + ", 'N', 1, 1)";
    connection->Execute("INSERT INTO ITEMS VALUES " + rows);
    query->Open();
    ASSERT_LT(query->FetchedCount(), kRows);
    TProgress::SetDelayMs(0);
    int puts = 0, fetchedAtPass = -1;
    String label;
    server->OnCall = [&](const memsheet::TCall& call) {
        if (call.Member != "put 6") return;
        if (++puts == 4) fetchedAtPass = query->FetchedCount();  // the first cell of the first record
        if (QProgressDialog* p = ShownProgress()) label = p->labelText().toStdString();
    };
    ExportDBGrid(dbGrid, false);
    EXPECT_GE(fetchedAtPass, 0);
    EXPECT_LT(fetchedAtPass, kRows);
    EXPECT_EQ(CellWrites(*server).size(), 3u * (kRows + 1));
    EXPECT_NE(label.find("of 3000 records"), String::npos) << label;
}

TEST_F(ExportTest, CancelEndsTheExportSilentlyWithTheCellsSoFarAndTheGridGivenBack) {
    TProgress::SetDelayMs(0);
    query->Open();
    query->SetRecNo(2);
    stringGrid->SetColCount(3);
    stringGrid->SetRowCount(5);
    const struct {
        const char* grid;
        const char* cancelAt;  // the last cell before the cancel takes effect
        size_t writesKept;
    } cases[] = {{"DBGrid1", "C4", 12}, {"StringGrid1", "C3", 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grid);
        auto cancelling = TMemorySpreadsheet::Create();
        auto reg = cancelling->Register();
        cancelling->OnCall = [&](const memsheet::TCall& call) {
            if (call.Member != "get 197" || call.Args[0].AsString() != c.cancelAt) return;
            QProgressDialog* p = ShownProgress();
            ASSERT_NE(p, nullptr);
            p->cancel();
            TProgress::LookAtNextStep();
        };
        TDialogRecorder dialogs;
        TMenuItem* item = Item("miEXCEL", c.grid);
        Pick(item);
        EXPECT_TRUE(dialogs.Dialogs.empty());
        EXPECT_EQ(CellWrites(*cancelling).size(), c.writesKept);
        EXPECT_FALSE(Called(*cancelling, "Range.method 237"));
        EXPECT_EQ(cancelling->CallLog().back(), "Application.SetVisible(0, true)");
        EXPECT_EQ(ShownProgress(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(dbGrid->Enabled());
        EXPECT_EQ(query->DisableCount(), 0);
        EXPECT_EQ(query->RecNo(), 2);
        delete item;
    }
}

// The server's calls on the office thread (as the Calc module's are), and
// AutoFit hanging the way a call on a stopped office does until the
// connection is dropped: the GUI thread keeps handling events, the dialog
// names the phase, and Cancel ends the export at once and silently. On the
// way out the workbook is shown; a dropped link refuses that at once (here
// the refusal stands in for it), which is passed over.
TEST_F(ExportTest, AHungOfficeCallKeepsEventsFlowingAndCancelDropsTheConnection) {
    TProgress::SetDelayMs(0);
    stringGrid->SetColCount(3);
    stringGrid->SetRowCount(4);
    auto threaded = TMemorySpreadsheet::Create();
    threaded->RefuseCall("Application.SetVisible");
    TClassRegistration reg(CLASS_ExcelApplication, ServeOnOfficeThread(threaded));
    std::mutex m;
    std::condition_variable cv;
    bool dropped = false;
    threaded->OnCall = [&](const memsheet::TCall& call) {  // on the office thread
        if (call.Member != "method 237") return;
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return dropped; });
    };
    threaded->OnDropLink = [&] {
        std::lock_guard<std::mutex> lock(m);
        dropped = true;
        cv.notify_all();
    };
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now(), pressed{};
    double maxGapMs = 0;
    int ticks = 0;
    String label;
    QTimer meter;
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        maxGapMs = std::max(maxGapMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        // Half a second into the hang: read the dialog, press Cancel.
        if (++ticks == 50 && pressed == Clock::time_point{}) {
            if (QProgressDialog* p = ShownProgress()) {
                label = p->labelText().toStdString();
                pressed = Clock::now();
                p->cancel();
            }
        }
    });
    meter.start(10);
    TDialogRecorder dialogs;
    TMenuItem* item = Item("miEXCEL", "StringGrid1");
    Pick(item);
    const auto ended = Clock::now();
    meter.stop();
    ASSERT_NE(pressed, Clock::time_point{}) << "no progress dialog to cancel";
    EXPECT_EQ(label, "Fitting columns");
    const double cancelMs = std::chrono::duration<double, std::milli>(ended - pressed).count();
    EXPECT_LT(cancelMs, 1000.0);
    EXPECT_LT(maxGapMs, 300.0);
    EXPECT_TRUE(dialogs.Dialogs.empty());
    EXPECT_EQ(threaded->LinkDrops(), 1);
    EXPECT_TRUE(Called(*threaded, "Application.SetVisible"));
    EXPECT_FALSE(threaded->Visible());
    EXPECT_EQ(CellWrites(*threaded).size(), 12u);
    EXPECT_EQ(ShownProgress(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The cancelled run's application object stays with the form; the
    // hooks hold this test's locals.
    threaded->OnCall = nullptr;
    threaded->OnDropLink = nullptr;
    delete item;
}

// Cancel while an office call runs, by the button, by Escape and by closing
// the dialog: the call ends in its grace and counts, no cell is written
// after it, the cells queued in the server are sent, the workbook is shown,
// the connection is kept, and another application object of the program,
// connected before, still works.
TEST_F(ExportTest, CancelDuringACallKeepsEveryCellWrittenAndTheConnections) {
    TProgress::SetDelayMs(0);
    stringGrid->SetColCount(3);
    stringGrid->SetRowCount(40);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 3; ++c) stringGrid->SetCells(c, r, IntToStr(int32_t{r * 3 + c}));
    const struct {
        const char* how;
        void (*press)(QProgressDialog*);
    } presses[] = {
        {"Cancel button", [](QProgressDialog* p) { QTest::mouseClick(p->findChild<QPushButton*>(), Qt::LeftButton); }},
        {"Escape", [](QProgressDialog* p) { QTest::keyClick(p, Qt::Key_Escape); }},
        {"closing the dialog", [](QProgressDialog* p) { p->windowHandle()->close(); }},
    };
    for (const auto& how : presses) {
        SCOPED_TRACE(how.how);
        auto server = TMemorySpreadsheet::Create();
        server->SetWriteBehind(true);
        TClassRegistration reg(CLASS_ExcelApplication, ServeOnOfficeThread(server));
        TExcelApplication other(nullptr);
        other.Connect();
        std::atomic<int> puts{0};
        std::atomic<bool> slow{false};
        server->OnCall = [&](const memsheet::TCall& call) {  // on the office thread
            if (call.Member != "put 6" || ++puts != 7) return;  // A3
            slow = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            slow = false;
        };
        using Clock = std::chrono::steady_clock;
        Clock::time_point pressed{};
        QTimer presser;
        QObject::connect(&presser, &QTimer::timeout, [&] {
            if (!slow || pressed != Clock::time_point{}) return;
            if (QProgressDialog* p = ShownProgress()) {
                pressed = Clock::now();
                how.press(p);
            }
        });
        presser.start(2);
        TDialogRecorder dialogs;
        TMenuItem* item = Item("miEXCEL", "StringGrid1");
        Pick(item);
        const auto ended = Clock::now();
        presser.stop();
        server->OnCall = nullptr;
        ASSERT_NE(pressed, Clock::time_point{}) << "no progress dialog to cancel during the call";
        const double cancelMs = std::chrono::duration<double, std::milli>(ended - pressed).count();
        EXPECT_LT(cancelMs, 1000.0);
        EXPECT_TRUE(dialogs.Dialogs.empty());
        EXPECT_EQ(server->LinkDrops(), 0);
        EXPECT_EQ(CellWrites(*server).size(), 7u);
        EXPECT_EQ(server->PendingWrites(), 0u);
        ASSERT_EQ(server->WorkbookCount(), 1);
        EXPECT_EQ(server->Book(0).Cells.size(), 7u);
        EXPECT_EQ(server->Cell(0, "A3"), stringGrid->Cells(0, 2));
        EXPECT_FALSE(Called(*server, "Range.method 237"));
        EXPECT_TRUE(server->Visible());
        EXPECT_EQ(ShownProgress(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(other.Workbooks()->Count(), 1);
        delete item;
    }
}

// Cancel pressed between two calls (right after a record, where the record
// pass looks at the event queue before its next call), and an office that
// then stops answering: the call that shows the workbook hangs until its
// connection is dropped. The export still ends on the press's schedule, not
// at a call deadline, and writes no cell after the press.
namespace {
struct TPressAt : TComponent {
    using TComponent::TComponent;
    int at = 0;
    std::function<void()> press;
    void AfterScroll(TDataSet* DataSet) {
        if (DataSet->RecNo() != at || !press) return;
        auto p = std::move(press);
        press = nullptr;
        p();
    }
};
}  // namespace

TEST_F(ExportTest, CancelBetweenTwoCallsEndsOnThePressesScheduleWhenTheOfficeThenHangs) {
    TProgress::SetDelayMs(0);
    auto server = TMemorySpreadsheet::Create();
    TClassRegistration reg(CLASS_ExcelApplication, ServeOnOfficeThread(server));
    std::mutex m;
    std::condition_variable cv;
    bool dropped = false;
    server->OnCall = [&](const memsheet::TCall& call) {  // on the office thread
        if (call.Member != "SetVisible") return;
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return dropped; });
    };
    server->OnDropLink = [&] {
        std::lock_guard<std::mutex> lock(m);
        dropped = true;
        cv.notify_all();
    };
    using Clock = std::chrono::steady_clock;
    Clock::time_point pressed{};
    size_t callsAtPress = 0;
    TPressAt hook(nullptr);
    hook.at = 3;
    hook.press = [&] {
        QProgressDialog* p = ShownProgress();
        ASSERT_NE(p, nullptr);
        // Past the record pass's next look at the event queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        pressed = Clock::now();
        callsAtPress = server->Calls().size();
        p->cancel();
    };
    query->Open();
    query->AfterScroll = TMethod<void(TDataSet*)>(&hook, &TPressAt::AfterScroll);
    TDialogRecorder dialogs;
    TMenuItem* item = Item("miEXCEL", "DBGrid1");
    Pick(item);
    const auto ended = Clock::now();
    query->AfterScroll = {};
    ASSERT_NE(pressed, Clock::time_point{});
    const double cancelMs = std::chrono::duration<double, std::milli>(ended - pressed).count();
    EXPECT_LT(cancelMs, 1000.0);
    EXPECT_TRUE(dialogs.Dialogs.empty());
    EXPECT_EQ(server->LinkDrops(), 1);
    const std::vector<String> log = server->CallLog();
    const std::vector<String> after(log.begin() + static_cast<std::ptrdiff_t>(callsAtPress), log.end());
    EXPECT_EQ(after, std::vector<String>{"Application.SetVisible(0, true)"});
    EXPECT_EQ(ShownProgress(), nullptr);
    server->OnCall = nullptr;
    server->OnDropLink = nullptr;
    delete item;
}

// A start that hangs (a server whose connect does not return): Cancel ends
// the export at once and silently, without the "not installed" dialog; the
// connect is let go and the next export connects afresh.
TEST_F(ExportTest, CancelWhileTheApplicationStartsEndsTheExportSilently) {
    TProgress::SetDelayMs(0);
    struct THangingServer : IClassServer {
        std::mutex m;
        std::condition_variable cv;
        bool go = false;
        HRESULT GetActiveObject(IUnknown**) override { return MK_E_UNAVAILABLE; }
        HRESULT CreateInstance(IUnknown**) override {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return go; });
            return CO_E_SERVER_EXEC_FAILURE;
        }
    };
    auto hanging = std::make_shared<THangingServer>();
    String label;
    {
        TClassRegistration reg(CLASS_ExcelApplication, ServeOnOfficeThread(hanging));
        using Clock = std::chrono::steady_clock;
        Clock::time_point pressed{};
        std::function<void()> press = [&] {
            QProgressDialog* p = ShownProgress();
            if (!p) {
                QTimer::singleShot(20, press);
                return;
            }
            label = p->labelText().toStdString();
            pressed = Clock::now();
            p->cancel();
        };
        QTimer::singleShot(300, press);
        TDialogRecorder dialogs;
        TMenuItem* item = Item("miEXCEL", "StringGrid1");
        Pick(item);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
        ASSERT_NE(pressed, Clock::time_point{});
        EXPECT_LT(ms, 1000.0);
        EXPECT_EQ(label, "Starting the spreadsheet application");
        EXPECT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
        delete item;
    }
    {
        std::lock_guard<std::mutex> lock(hanging->m);
        hanging->go = true;
        hanging->cv.notify_all();
    }
    // The next export: the fixture's server, on a fresh connection.
    stringGrid->SetColCount(1);
    stringGrid->SetRowCount(1);
    stringGrid->SetCells(0, 0, "next");
    TDialogRecorder dialogs;
    TMenuItem* item = Item("miEXCEL", "StringGrid1");
    Pick(item);
    EXPECT_TRUE(dialogs.Dialogs.empty());
    EXPECT_EQ(server->Cell(0, "A1"), "next");
    delete item;
}

// Every way out of an export, with the server holding cell writes back as
// the office module does and without: while the error dialog shows (or, after
// Cancel, when the pick returns) every cell written so far is in the
// workbook, nothing is pending, and the workbook is shown.
TEST_F(ExportTest, EveryWayOutSendsTheCellsWrittenSoFarAndShowsTheWorkbook) {
    TProgress::SetDelayMs(0);
    // A calculated field that cannot give its value at record 40, far below
    // the rows that the grid paints.
    String rows;
    for (int id = 6; id <= 50; ++id) rows += (id > 6 ? ",(" : "(") + IntToStr(int32_t{id}) + ", 'N" + IntToStr(int32_t{id}) + "', 1, 1)";
    connection->Execute("INSERT INTO ITEMS VALUES " + rows);
    struct TCheck : TObject {
        void Calc(TDataSet* DataSet) {
            if (DataSet->FieldByName("Name")->AsString() == "N40")
                throw EDatabaseError("Record 40 cannot give its Check value");
            DataSet->FieldByName("Check")->SetAsString("ok");
        }
    } check;
    query->AddCalculatedField("Check");
    query->OnCalcFields = TMethod<void(TDataSet*)>(&check, &TCheck::Calc);
    query->Open();
    stringGrid->SetColCount(3);
    stringGrid->SetRowCount(5);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c) stringGrid->SetCells(c, r, IntToStr(int32_t{r * 3 + c}));
    const struct {
        const char* name;
        const char* grid;
        const char* refuse;    // an address the server refuses, or null
        const char* cancelAt;  // the cell at whose Range call the user cancels, or null
        const char* dialog;    // a part of the error text; null: no dialog
    } cases[] = {
        {"field fails at record 40", "DBGrid1", nullptr, nullptr, "Record 40 cannot give"},
        {"address refused", "DBGrid1", "B4", nullptr, "B4"},
        {"cancel", "StringGrid1", nullptr, "C3", nullptr},
    };
    for (bool writeBehind : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(String(c.name) + (writeBehind ? ", write-behind" : ", direct"));
            auto office = TMemorySpreadsheet::Create();
            auto reg = office->Register();
            office->SetWriteBehind(writeBehind);
            query->Close();  // no value of the calculated field is kept
            query->Open();
            if (c.refuse) office->RefuseAddress(c.refuse);
            office->OnCall = [&](const memsheet::TCall& call) {
                if (c.cancelAt && call.Member == "get 197" && call.Args[0].AsString() == c.cancelAt) {
                    QProgressDialog* p = ShownProgress();
                    ASSERT_NE(p, nullptr);
                    p->cancel();
                    TProgress::LookAtNextStep();
                }
            };
            // Every cell the log shows as written is in the first workbook.
            auto expectEveryWriteIn = [&] {
                EXPECT_EQ(office->PendingWrites(), 0u);
                const std::vector<TWrite> writes = CellWrites(*office);
                EXPECT_GT(writes.size(), c.refuse || c.cancelAt ? 3u : 4u * 40);
                for (const TWrite& w : writes) EXPECT_EQ(office->Cell(0, w.Address), w.Text) << w.Address;
                EXPECT_TRUE(office->Visible());
            };
            int dialogs = 0;
            TDialogHandler previous = SetDialogHandler([&](const TDialogRequest& d) {
                ++dialogs;
                EXPECT_NE(d.Text.find(c.dialog ? c.dialog : "no dialog"), String::npos) << d.Text;
                expectEveryWriteIn();
                return mrOk;
            });
            TMenuItem* item = Item("miEXCEL", c.grid);
            Pick(item);
            SetDialogHandler(previous);
            EXPECT_EQ(dialogs, c.dialog ? 1 : 0);
            expectEveryWriteIn();
            EXPECT_FALSE(Called(*office, "Range.method 237"));  // unfitted
            EXPECT_TRUE(dbGrid->Enabled());
            office->OnCall = nullptr;
            delete item;
        }
    }
}
