// TExcelApplication over the in-memory server: settings, connecting,
// the exact calls of a cell write, refusals and released references.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <utility>

#include "classlib/automation/Excel.h"
#include "classlib/automation/Office.h"
#include "spreadsheet/memory/MemorySpreadsheet.h"

using namespace classlib;
using memsheet::TMemorySpreadsheet;

namespace {

// The cell write exactly as the export does it.
void WriteCell(TExcelApplication& app, const String& addr, const String& text) {
    // Fetched again for each write, so every cell costs one Cells call, one Range get and one
    // Value put. The call log and the refusal test below count on this.
    ExcelRange cells = app.Cells();
    // Both corners of the range are the same address, which selects a single cell.
    IDispatchPtr cell = GetObjectProperty(cells, xlRange, {Variant(addr), Variant(addr)});
    PutProperty(cell, xlValue, {Variant(text)});
}

void Fit(TExcelApplication& app) {
    // Goes from all cells to their whole columns, so the fit is one call for the sheet and not one
    // per column.
    IDispatchPtr columns = GetObjectProperty(app.Cells(), xlEntireColumn);
    CallMethod(columns, xlAutoFit);
}

// Gives each test a fresh in-memory server, registered for the application class, so that
// connecting reaches it and not the default server. The registration is declared after the server
// and so ends before the test's own hold on the server does.
class ExcelApplicationTest : public ::testing::Test {
protected:
    std::shared_ptr<TMemorySpreadsheet> server = TMemorySpreadsheet::Create();
    std::unique_ptr<TClassRegistration> registration = server->Register();
};

}  // namespace

TEST_F(ExcelApplicationTest, DefaultsAndClassName) {
    TExcelApplication app(nullptr);
    EXPECT_STREQ(app.ClassName(), "TExcelApplication");
    EXPECT_TRUE(InheritsFrom<TComponent>(&app));
    EXPECT_EQ(app.ConnectKind(), ckRunningOrNew);
    EXPECT_FALSE(app.AutoConnect());
    EXPECT_FALSE(app.AutoQuit());
    EXPECT_EQ(app.RemoteMachineName(), "");
    EXPECT_FALSE(app.Connected());
    EXPECT_EQ(server->Attaches() + server->Creations(), 0);  // creating contacts nothing
}

TEST_F(ExcelApplicationTest, ConnectKinds) {
    // One row per connect kind with the server running or not. Running-or-new attaches if it can
    // and creates otherwise, new-instance creates even beside a running server, and
    // running-instance raises when there is none.
    struct Case {
        TConnectKind kind;
        bool running;
        int attaches, creations;
        bool raises;
    } cases[] = {
        {ckRunningOrNew, true, 1, 0, false},  {ckRunningOrNew, false, 0, 1, false},
        {ckNewInstance, true, 0, 1, false},   {ckNewInstance, false, 0, 1, false},
        {ckRunningInstance, true, 1, 0, false}, {ckRunningInstance, false, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " running " << c.running);
        auto s = TMemorySpreadsheet::Create();
        // Covers the fixture's registration for this round, so the counters start at zero for each
        // row.
        auto reg = s->Register();
        s->SetRunning(c.running);
        TExcelApplication app(nullptr);
        app.SetConnectKind(c.kind);
        if (c.raises) {
            try {
                app.Connect();
                ADD_FAILURE() << "connected";
            } catch (const EOleSysError& e) {
                EXPECT_EQ(e.ErrorCode(), MK_E_UNAVAILABLE);
            }
        } else {
            app.Connect();
            app.Connect();  // connected already: nothing more
        }
        EXPECT_EQ(app.Connected(), !c.raises);
        EXPECT_EQ(s->Attaches(), c.attaches);
        EXPECT_EQ(s->Creations(), c.creations);
    }
}

TEST_F(ExcelApplicationTest, ConnectFailuresRaise) {
    struct Case {
        const char* what;
        // Prepares the failure before the connect. The lambdas capture nothing, which is what lets
        // them convert to plain function pointers.
        void (*arrange)(TMemorySpreadsheet&, TExcelApplication&);
        HRESULT code;
    } cases[] = {
        {"server fails", [](TMemorySpreadsheet& s, TExcelApplication&) { s.FailConnect(CO_E_SERVER_EXEC_FAILURE); },
         CO_E_SERVER_EXEC_FAILURE},
        {"no _Application", [](TMemorySpreadsheet& s, TExcelApplication&) { s.SetNoApplicationInterface(true); },
         E_NOINTERFACE},
        {"remote machine", [](TMemorySpreadsheet& s, TExcelApplication& a) { s.SetRunning(true); a.SetRemoteMachineName("host1"); },
         RPC_E_REMOTE_DISABLED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = TMemorySpreadsheet::Create();
        auto reg = s->Register();
        TExcelApplication app(nullptr);
        c.arrange(*s, app);
        try {
            app.Connect();
            ADD_FAILURE() << "connected";
        } catch (const EOleSysError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code);
            EXPECT_FALSE(e.Message().empty());
        }
        EXPECT_FALSE(app.Connected());
        EXPECT_EQ(s->WorkbookCount(), 0);
        // Holds for the row without _Application too: whatever the server handed out before the
        // interface was refused has been released again.
        EXPECT_EQ(s->LiveObjects(), 0);
    }
}

TEST_F(ExcelApplicationTest, RemoteMachineIsRefusedBeforeAnythingIsContacted) {
    // A running server is the easiest one to reach with the default connect kind, so zero attaches
    // and creations show that the machine name was looked at first.
    server->SetRunning(true);
    TExcelApplication app(nullptr);
    app.SetRemoteMachineName("192.0.2.1");
    try {
        app.Connect();
        FAIL();
    } catch (const EOleSysError& e) {
        EXPECT_NE(e.Message().find("192.0.2.1"), String::npos);
        EXPECT_NE(e.Message().find("not supported"), String::npos);
    }
    EXPECT_EQ(server->Attaches() + server->Creations(), 0);
}

TEST_F(ExcelApplicationTest, ExportCallsInExactOrder) {
    {
        TExcelApplication app(nullptr);
        app.Connect();
        app.Workbooks()->Add(EmptyParam(), 0);
        WriteCell(app, "A1", "Name");
        // The byte FF cannot occur in UTF-8. It becomes U+FFFD, seen in the log as EF BF BD, and
        // the text around it survives.
        WriteCell(app, "B1", "x\xFFy");
        Fit(app);
        app.SetVisible(0, true);
    }
    // The numbers are member ids: 197 and 6 are the xlRange get and xlValue put of WriteCell, 246
    // and 237 the xlEntireColumn and xlAutoFit of Fit. The error value in Add is how automation
    // passes an omitted argument.
    std::vector<String> expected = {
        "Application.Workbooks()",
        "Workbooks.Add(error(0x80020004), 0)",
        "Application.Cells()",
        "Range.get 197(\"A1\", \"A1\")",
        "Range.put 6(\"Name\")",
        "Application.Cells()",
        "Range.get 197(\"B1\", \"B1\")",
        "Range.put 6(\"x\xEF\xBF\xBDy\")",
        "Application.Cells()",
        "Range.get 246()",
        "Range.method 237()",
        "Application.SetVisible(0, true)",
    };
    EXPECT_EQ(server->CallLog(), expected);
    // The arguments are OLE strings; the visible flag is the automation true.
    EXPECT_EQ(server->Calls()[3].Args[0].VarType(), TVarType::varOleStr);
    // Indices count from 0 in the log above: 3 is the first Range get, 11 the SetVisible call.
    EXPECT_EQ(server->Calls()[11].Args[1].Boolean(), VARIANT_TRUE);
    ASSERT_EQ(server->WorkbookCount(), 1);
    EXPECT_EQ(server->Cell(0, "A1"), "Name");
    // The key is column first, then row, so {2, 1} is B1.
    EXPECT_EQ(server->Book(0).Cells.at({2, 1}), u"x\uFFFDy");
    EXPECT_GT(server->ColumnWidth(0, 1), TMemorySpreadsheet::kDefaultWidth - 4);
    EXPECT_TRUE(server->Visible());
    EXPECT_FALSE(server->QuitCalled());  // freed without Quit
    EXPECT_TRUE(server->Running());
    EXPECT_EQ(server->OutstandingRefs(), 0);
    EXPECT_EQ(server->LiveObjects(), 0);
}

TEST_F(ExcelApplicationTest, NumbersAndDatesBecomeValuesUnlessTheSettingsSayText) {
    // The settings belong to the whole process, so they are put back at the end; otherwise later
    // tests would run with those of the last round.
    const TOfficeSettings saved = OfficeSettings();
    enum Kind { kText, kNumber, kDate };
    // A number is typed only if it would be written back the same: 007, 0.10 and 1e5 stay text,
    // and 9007199254740993 is 2^53 + 1, which a double cannot hold. Dates count days, with the
    // time as a fraction: 13:45:00 is 49500 of 86400 seconds. A day that does not exist, a time
    // without seconds and a slashed date stay text.
    const struct {
        const char* text;
        Kind kind;
        double value;
        const char* format;  // the date-time format code, or "" for General
    } cases[] = {{"42", kNumber, 42, ""},
                 {"-7", kNumber, -7, ""},
                 {"0.25", kNumber, 0.25, ""},
                 {"007", kText, 0, ""},
                 {"0.10", kText, 0, ""},
                 {"1e5", kText, 0, ""},
                 {" 42", kText, 0, ""},
                 {"9007199254740993", kText, 0, ""},
                 {"Peru", kText, 0, ""},
                 {"2024-01-15", kDate, 45306, "YYYY-MM-DD"},
                 {"2024-01-15T13:45:00.5", kDate, 45306 + (49500.5 / 86400), "YYYY-MM-DD\"T\"HH:MM:SS.0"},
                 {"13:45:00", kDate, 49500.0 / 86400, "HH:MM:SS"},
                 {"2024-02-30", kText, 0, ""},
                 {"13:45", kText, 0, ""},
                 {"01/02/2024", kText, 0, ""}};
    // Written at once, and held back by the server's write-behind and typed
    // when they are sent; each setting on and off.
    for (const bool held : {false, true})
        for (const auto& [numbers, dates] : {std::pair{true, true}, {false, true}, {true, false}}) {
            SCOPED_TRACE(String(held ? "held back" : "written at once") + (numbers ? "" : ", NUMBERS=text") +
                         (dates ? "" : ", DATES=text"));
            server->SetWriteBehind(held);
            TOfficeSettings s = saved;
            s.TypedNumbers = numbers;
            s.TypedDates = dates;
            SetOfficeSettings(s);
            TExcelApplication app(nullptr);
            app.Connect();
            app.Workbooks()->Add(EmptyParam(), 0);
            // The cases go down column A, one a row; the reading loop restarts at 1 to meet them
            // in the same order.
            int row = 1;
            for (const auto& c : cases) WriteCell(app, "A" + IntToStr(row++), c.text);
            // Held back, every write so far is still queued; otherwise none is. This has to be
            // asked before anything is read.
            EXPECT_EQ(server->PendingWrites(), held ? std::size(cases) : 0u);
            // A rectangle put decides once for all its cells; a later text
            // replaces a number or a date.
            IDispatchPtr block = GetObjectProperty(app.Cells(), xlRange, {Variant("B1"), Variant("C2")});
            // One value fills the four cells B1 to C2; the write after it replaces only C2.
            PutProperty(block, xlValue, {Variant("3.5")});
            WriteCell(app, "C2", "x");
            IDispatchPtr dateBlock = GetObjectProperty(app.Cells(), xlRange, {Variant("D1"), Variant("E1")});
            PutProperty(dateBlock, xlValue, {Variant("1999-12-31 23:59")});
            WriteCell(app, "E1", "y");
            row = 1;
            // One server serves all rounds and each round adds a workbook, so this round's is the
            // last.
            const int book = server->WorkbookCount() - 1;
            for (const auto& c : cases) {
                SCOPED_TRACE(c.text);
                const String addr = "A" + IntToStr(row++);
                IDispatchPtr cell = GetObjectProperty(app.Cells(), xlRange, {Variant(addr), Variant(addr)});
                // In the held rounds the read must give what was written although it was queued
                // until now.
                const Variant v = GetProperty(cell, xlValue);
                // Typed only if the text has that form and the setting for its kind is on; in all
                // other cases the text itself comes back.
                const bool value = (c.kind == kNumber && numbers) || (c.kind == kDate && dates);
                if (value)
                    EXPECT_EQ(v, Variant(c.value));
                else
                    EXPECT_EQ(v, Variant(String(c.text)));
                EXPECT_EQ(server->Value(book, addr), v);
                EXPECT_EQ(server->Cell(book, addr), c.text);  // the text as written, either way
                EXPECT_STREQ(DateFormatCode(server->Format(book, addr)), value ? c.format : "");
            }
            // The three cells of the block that were not overwritten.
            for (const char* addr : {"B1", "C1", "B2"})
                EXPECT_EQ(server->Value(book, addr), numbers ? Variant(3.5) : Variant("3.5")) << addr;
            EXPECT_EQ(server->Value(book, "C2"), Variant("x"));
            // 1999-12-31 is day 36525, and 23:59 is minute 1439 of 1440.
            EXPECT_EQ(server->Value(book, "D1"), dates ? Variant(36525 + 1439.0 / 1440) : Variant("1999-12-31 23:59"));
            EXPECT_STREQ(DateFormatCode(server->Format(book, "D1")), dates ? "YYYY-MM-DD HH:MM" : "");
            EXPECT_EQ(server->Value(book, "E1"), Variant("y"));
            // Text written over a date must take the date format away as well, or the cell would
            // keep a format that no longer suits it.
            EXPECT_EQ(server->Format(book, "E1"), kGeneralFormat);
        }
    SetOfficeSettings(saved);
}

TEST_F(ExcelApplicationTest, MembersConnectOnFirstUse) {
    TExcelApplication app(nullptr);
    app.Workbooks()->Add(EmptyParam(), 0);
    EXPECT_TRUE(app.Connected());
    // The server is not running at this point, so the default running-or-new kind creates it.
    EXPECT_EQ(server->Creations(), 1);
}

TEST_F(ExcelApplicationTest, RefusalAtAChosenCellKeepsEarlierCellsAndReleasesReferences) {
    // Four ways to refuse the same cell. Rows of three put B2 fifth (A1, B1, C1, A2, B2), and as
    // each write makes one call of each kind, the fifth Cells, Range get or Value put belongs to
    // it.
    struct Case {
        const char* what;
        void (*refuse)(TMemorySpreadsheet&);
    } cases[] = {
        {"address", [](TMemorySpreadsheet& s) { s.RefuseAddress("B2"); }},
        {"Value put", [](TMemorySpreadsheet& s) { s.RefuseCall("Range.put 6", 5); }},
        {"Range get", [](TMemorySpreadsheet& s) { s.RefuseCall("Range.get 197", 5); }},
        {"Cells", [](TMemorySpreadsheet& s) { s.RefuseCall("Application.Cells", 5); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = TMemorySpreadsheet::Create();
        auto reg = s->Register();
        c.refuse(*s);
        // Held by pointer so that it can be freed midway, with the server still there to be asked
        // for its counts.
        auto app = std::make_unique<TExcelApplication>(nullptr);
        app->Workbooks()->Add(EmptyParam(), 0);
        int written = 0;
        try {
            for (int r = 1; r <= 3; ++r)
                for (char col = 'A'; col <= 'C'; ++col) {
                    String addr = String(1, col) + IntToStr(r);
                    WriteCell(*app, addr, addr);
                    // Reached only when the write went through, so the count leaves out the
                    // refused cell.
                    ++written;
                }
            ADD_FAILURE() << "no refusal";
        } catch (const EOleException& e) {
            EXPECT_FALSE(e.Description().empty());
        }
        EXPECT_EQ(written, 4);  // B2 is the fifth cell
        for (const char* addr : {"A1", "B1", "C1", "A2"}) EXPECT_EQ(s->Cell(0, addr), addr);
        // B2 was refused, and the exception left both loops before the other cells were tried.
        for (const char* addr : {"B2", "C2", "A3", "C3"}) EXPECT_EQ(s->Cell(0, addr), "");
        // Only the connection itself is still referenced.
        EXPECT_EQ(s->OutstandingRefs(), 1);
        app.reset();
        EXPECT_EQ(s->OutstandingRefs(), 0);
        EXPECT_EQ(s->LiveObjects(), 0);
    }
}

TEST_F(ExcelApplicationTest, AddressOutsideTheSheetNamesTheAddress) {
    TExcelApplication app(nullptr);
    app.Workbooks()->Add(EmptyParam(), 0);
    // The last cell of the sheet, column 16384 and row 1048576. The refused addresses are one
    // column beyond it, one row beyond it, and row 0.
    WriteCell(app, "XFD1048576", "corner");
    for (const char* addr : {"XFE1", "A1048577", "A0"}) {
        SCOPED_TRACE(addr);
        try {
            WriteCell(app, addr, "x");
            ADD_FAILURE();
        } catch (const EOleException& e) {
            EXPECT_NE(e.Message().find(addr), String::npos) << e.Message();
        }
    }
    EXPECT_EQ(server->Cell(0, "XFD1048576"), "corner");
}

TEST_F(ExcelApplicationTest, FreeingDisconnectsWithoutQuitUnlessAutoQuit) {
    for (bool autoQuit : {false, true}) {
        SCOPED_TRACE(autoQuit);
        auto s = TMemorySpreadsheet::Create();
        auto reg = s->Register();
        TComponent owner(nullptr);
        // Not deleted here: the owner holds it and frees it in DestroyComponents.
        auto* app = new TExcelApplication(&owner);
        app->SetAutoQuit(autoQuit);
        app->Workbooks()->Add(EmptyParam(), 0);
        // Only the connection is left; the temporary Workbooks and workbook references went at the
        // end of the statement above.
        EXPECT_EQ(s->LiveObjects(), 1);
        app->Disconnect();
        EXPECT_FALSE(app->Connected());
        EXPECT_EQ(s->LiveObjects(), 0);
        // Asked in both rounds: an explicit Disconnect does not quit, even with AutoQuit on.
        EXPECT_FALSE(s->QuitCalled());
        app->Connect();  // attaches again: the server still runs
        EXPECT_EQ(s->Attaches(), 1);
        owner.DestroyComponents();  // the owner frees it
        // Quit comes only from freeing a connected object with AutoQuit set, which is why the test
        // connected again first.
        EXPECT_EQ(s->QuitCalled(), autoQuit);
        EXPECT_EQ(s->WorkbookCount(), 1);
        EXPECT_EQ(s->LiveObjects(), 0);
    }
}

TEST_F(ExcelApplicationTest, WorkbooksAddCountItemAndVisible) {
    TExcelApplication app(nullptr);
    _WorkbookPtr a = app.Workbooks()->Add(EmptyParam(), 0);
    _WorkbookPtr b = app.Workbooks()->Add(EmptyParam(), 0);
    EXPECT_EQ(app.Workbooks()->Count(), 2);
    EXPECT_NE(a->Name(), b->Name());
    WriteCell(app, "A1", "second");
    // The workbook added last is the active one, so the write above went to the second; activating
    // the first by name turns later writes to it.
    app.Workbooks()->Item(Variant(a->Name()))->Activate(0);
    WriteCell(app, "A1", "first");
    EXPECT_EQ(server->Cell(0, "A1"), "first");
    EXPECT_EQ(server->Cell(1, "A1"), "second");
    EXPECT_FALSE(app.Visible(0));
    app.SetVisible(0, true);
    EXPECT_TRUE(app.Visible(0));
    // Adding from a template is refused with an error, not answered with an empty workbook.
    EXPECT_THROW(app.Workbooks()->Add(Variant("template.xlt"), 0), EOleSysError);
}
