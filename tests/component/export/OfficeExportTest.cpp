// The export end to end on the suite's headless office (the `office`
// fixture): a right-click on a hooked grid, a pick from the export menu, and
// a workbook in the office whose every cell equals the grid's.
#include <gtest/gtest.h>

#include <QMenu>
#include <QProcess>
#include <QProgressDialog>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "Sheetcast/Sheetcast.h"
#include "classlib/automation/Office.h"
#include "classlib/core/TypedCells.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Menus.h"
#include "classlib/gui/Progress.h"
#include "fixtures/TempDir.h"
#include "gui/GuiTestSupport.h"
#include "support/OfficeSkip.h"
#include "tests/automation/OfficeTestSupport.h"

using namespace classlib;
namespace fs = std::filesystem;

namespace {

// The office reader (tests/fixtures/OfficeReader.cpp): a second connection to
// the office in a process of its own. Its output lines, or a failure.
QStringList Reader(const QStringList& args) {
    QProcess p;
    p.start(QString::fromLocal8Bit(qgetenv("SHEETCAST_OFFICE_READER")), args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "office-reader " << args.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The office's spreadsheet documents as the reader sees them: name -> shown,
// menu bar shown, visible toolbars.
struct TWindow {
    bool shown = false, menuBar = false;
    int toolbars = 0;
};
std::map<String, TWindow> Windows() {
    std::map<String, TWindow> windows;
    for (const QString& line : Reader({"windows"})) {
        const QStringList f = line.split('\t');
        if (f.size() == 4) windows[f[0].toStdString()] = {f[1] == "1", f[2] == "1", f[3].toInt()};
    }
    return windows;
}

using guitest::ShownProgress;

class OfficeExport : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = testsupport::SharedOfficeSkipReason(); !why.empty()) GTEST_SKIP() << why;
        const char* data = std::getenv("SHEETCAST_DATA_DIR");
        ASSERT_NE(data, nullptr) << "SHEETCAST_DATA_DIR names the demo data";
        TOfficeSettings s = OfficeSettings();
        s.Headless = THeadless::Always;
        SetOfficeSettings(s);

        fs::copy_file(fs::path(data) / "dbdemos.sqlite", dir.path / "dbdemos.sqlite");
        form = new TForm(nullptr);
        form->SetName("Form1");
        form->SetBounds(0, 0, 800, 600);
        auto* connection = new TADOConnection(form);
        connection->SetConnectionString("Provider=SQLite;Data Source=" + (dir.path / "dbdemos.sqlite").string());
        query = new TADOQuery(form);
        query->SetConnection(connection);
        query->SQL().SetText("SELECT * FROM COUNTRY");
        auto* source = new TDataSource(form);
        source->SetDataSet(query);
        dbGrid = new TDBGrid(form);
        dbGrid->SetName("DBGrid1");
        dbGrid->SetParent(form);
        dbGrid->SetBounds(0, 0, 780, 280);
        dbGrid->SetDataSource(source);
        stringGrid = new TStringGrid(form);
        stringGrid->SetName("StringGrid1");
        stringGrid->SetParent(form);
        stringGrid->SetBounds(0, 300, 780, 280);
        FillStringGrid();
        sheetcast = new TSheetcast(form);
        sheetcast->SetName("Sheetcast1");
        sheetcast->SetupGrids(form, true);
        form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(detail::WidgetOf(form)));
        query->Open();

        reader = std::make_unique<TExcelApplication>(nullptr);
        reader->SetConnectKind(ckRunningInstance);
        reader->Connect();
        before = WorkbookNames();
    }
    void TearDown() override {
        TProgress::SetDelayMs(1000);
        // The office is shared: close what this test made.
        if (reader) {
            for (const String& name : WorkbookNames())
                if (!before.count(name)) {
                    try {
                        reader->Workbooks()->Item(Variant(name))->Close(Variant(false), 0);
                    } catch (const Exception&) {
                    }
                }
            reader.reset();
        }
        delete form;
    }

    void FillStringGrid() {
        const char* texts[] = {"007",          "=1+1",   "12.50",     "2024-01-31",  "  padded  ", "tab\tinside\t",
                               "\xE4\xB8\xAD\xE6\x96\x87", "end\x7F", "   ",       "",
                               "A text long enough to need a much wider column than the default one"};
        stringGrid->SetColCount(6);
        stringGrid->SetRowCount(9);
        stringGrid->SetFixedRows(1);
        int n = 0;
        for (int r = 0; r < stringGrid->RowCount(); ++r)
            for (int c = 0; c < stringGrid->ColCount(); ++c) {
                const String t = texts[n++ % std::size(texts)];
                stringGrid->SetCells(c, r, c == 5 ? String() : t);  // column F stays empty
            }
        stringGrid->SetCells(2, 3, "A text long enough to need a much wider column than the default one");
    }

    std::set<String> WorkbookNames() {
        std::set<String> names;
        WorkbooksPtr books = reader->Workbooks();
        for (int i = 1; i <= books->Count(); ++i) names.insert(books->Item(Variant(i))->Name());
        return names;
    }

    // A right-click on the grid, then the item `itemName` of the export menu,
    // picked with the keyboard as a user would.
    void ExportByMenu(TCustomGrid* grid, const String& itemName) {
        QWidget* client = detail::ClientOf(grid);
        bool picked = false;
        guitest::Later(0, [&] {
            auto* menu = qobject_cast<QMenu*>(guitest::WaitForPopup());
            auto* popup = As<TPopupMenu>(form->FindComponent("pmGRID"));
            if (!menu || !popup) return;
            auto* item = As<TMenuItem>(popup->FindComponent(itemName));
            if (!item) {
                menu->close();
                return;
            }
            menu->setActiveAction(detail::QActionOf(item));
            picked = true;
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QTest::mousePress(client, Qt::RightButton, {}, QPoint(60, 40));
        QTest::mouseRelease(client, Qt::RightButton, {}, QPoint(60, 40));
        guitest::Pump();  // the pick runs from the event loop, once the menu has closed
        ASSERT_TRUE(picked) << itemName << " was not on the menu";
    }

    // The workbook the last export added: activated for the reader.
    String NewWorkbook(const std::set<String>& known) {
        String found;
        for (const String& name : WorkbookNames())
            if (!known.count(name)) found = name;
        if (!found.empty()) reader->Workbooks()->Item(Variant(found))->Activate(0);
        return found;
    }

    String Read(int column, int row) {
        return officetest::ReadCell(*reader, sheetcast->GetColA2Z(column) + IntToStr(row)).AsString();
    }
    // What Read gives for a cell written with `text`: the serial of a date
    // or time, else the text (a number reads as its own digits).
    static String AsRead(const String& text) {
        const TTypedCell typed = TypeCell(ToUtf16(text), true, true);
        return typed.Type == TCellType::DateTime ? Variant(typed.Value).AsString() : text;
    }

    fixtures::TempDir dir{"office-export"};
    TForm* form = nullptr;
    TADOQuery* query = nullptr;
    TDBGrid* dbGrid = nullptr;
    TStringGrid* stringGrid = nullptr;
    TSheetcast* sheetcast = nullptr;
    std::unique_ptr<TExcelApplication> reader;
    std::set<String> before;
};

}  // namespace

TEST_F(OfficeExport, CountryGridAndStringGridArriveCellForCellWithAndWithoutTrim) {
    TDialogRecorder dialogs;  // an error would show here instead of blocking
    // A workbook of the user's, open before the exports.
    _WorkbookPtr own = reader->Workbooks()->Add(EmptyParam(), 0);
    officetest::WriteCell(*reader, "A1", "mine");
    const String ownName = own->Name();
    std::set<String> known = WorkbookNames();
    int exports = 0;
    for (const char* itemName : {"miEXCEL", "miEXCEL_Trim"}) {
        const bool trim = String(itemName) == "miEXCEL_Trim";
        SCOPED_TRACE(itemName);

        // The data-aware grid over COUNTRY.
        query->SetRecNo(7);
        ExportByMenu(dbGrid, itemName);
        ASSERT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
        const String dbBook = NewWorkbook(known);
        ASSERT_FALSE(dbBook.empty());
        known.insert(dbBook);
        ++exports;
        EXPECT_EQ(query->RecNo(), 7);
        EXPECT_TRUE(dbGrid->Enabled());
        TDBGridColumns* columns = dbGrid->Columns();
        ASSERT_EQ(columns->Count(), 5);
        for (int i = 0; i < columns->Count(); ++i) EXPECT_EQ(Read(i + 1, 1), columns->Items(i)->Title()->Caption());
        int row = 1;
        for (query->First(); !query->Eof(); query->Next()) {
            ++row;
            for (int i = 0; i < columns->Count(); ++i) {
                const String value = dbGrid->Fields(i)->AsString();
                EXPECT_EQ(Read(i + 1, row), AsRead(trim ? Trim(value) : value)) << "column " << i + 1 << " row " << row;
            }
        }
        EXPECT_EQ(row, 1 + query->RecordCount());
        EXPECT_EQ(Read(1, row + 1), "");
        EXPECT_EQ(Read(6, 1), "");
        // Name holds "United States": wider than a column left alone.
        EXPECT_GT(officetest::ColumnWidth(*reader, "A1"), officetest::ColumnWidth(*reader, "H1"));

        // The string grid, fixed row included.
        ExportByMenu(stringGrid, itemName);
        ASSERT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
        const String stringBook = NewWorkbook(known);
        ASSERT_FALSE(stringBook.empty());
        known.insert(stringBook);
        ++exports;
        for (int r = 0; r < stringGrid->RowCount(); ++r)
            for (int c = 0; c < stringGrid->ColCount(); ++c) {
                const String text = stringGrid->Cells(c, r);
                EXPECT_EQ(Read(c + 1, r + 1), AsRead(trim ? Trim(text) : text))
                    << "column " << c + 1 << " row " << r + 1;
            }
        EXPECT_EQ(Read(1, stringGrid->RowCount() + 1), "");
        const int defaultWidth = officetest::ColumnWidth(*reader, "F1");  // empty in every row
        EXPECT_GT(officetest::ColumnWidth(*reader, "C1"), 2 * defaultWidth);
    }

    // The office runs on with every workbook open, the user's own included.
    EXPECT_NE(officetest::OfficeProcess(std::getenv("SHEETCAST_OFFICE_PIPE")), 0);
    EXPECT_EQ(exports, 4);
    const std::set<String> after = WorkbookNames();
    for (const String& name : known) EXPECT_TRUE(after.count(name)) << name;
    own->Activate(0);
    EXPECT_EQ(Read(1, 1), "mine");
    // No application object is left on the form.
    for (int i = 0; i < form->ComponentCount(); ++i) EXPECT_FALSE(InheritsFrom<TExcelApplication>(form->Components(i)));
}

// Every way out of an export, read back from another process while the error
// dialog shows (after Cancel: when the pick returns): the title row and every
// cell written before the failure are in the workbook, nothing after it, and
// the workbook is an ordinary shown window with its menu bar and toolbars.
TEST_F(OfficeExport, EveryWayOutLeavesTheCellsWrittenSoFarInAShownWorkbook) {
    TProgress::SetDelayMs(0);
    // A calculated sixth column that cannot give its value at record 25, far
    // below the rows the grid paints.
    query->Close();
    query->AddCalculatedField("Check");
    struct TCheck : TObject {
        String failAt;
        void Calc(TDataSet* DataSet) {
            if (!failAt.empty() && DataSet->FieldByName("Name")->AsString() == failAt)
                throw EDatabaseError("The Check value of " + failAt + " cannot be read");
            DataSet->FieldByName("Check")->SetAsString("ok");
        }
        void AfterScroll(TDataSet* DataSet) {
            if (DataSet->RecNo() == cancelAt && ShownProgress()) {
                ShownProgress()->cancel();
                TProgress::LookAtNextStep();
            }
        }
        int cancelAt = 0;
    } check;
    query->OnCalcFields = TMethod<void(TDataSet*)>(&check, &TCheck::Calc);
    query->AfterScroll = TMethod<void(TDataSet*)>(&check, &TCheck::AfterScroll);
    query->Open();
    // The records as the grid gives them.
    std::vector<std::vector<String>> records;
    for (query->First(); !query->Eof(); query->Next()) {
        records.emplace_back();
        for (int i = 0; i < dbGrid->Columns()->Count(); ++i) records.back().push_back(dbGrid->Fields(i)->AsString());
    }
    ASSERT_EQ(records.size(), 27u);
    ASSERT_EQ(records[0].size(), 6u);
    query->Close();  // no value of the calculated field is kept
    query->Open();

    // The new workbook's cells from A1, rows of six.
    auto sheetRows = [&](const String& book, int rows) {
        std::vector<QStringList> out;
        for (const QString& line : Reader({"cells", QString::fromStdString(book), "6", QString::number(rows)}))
            out.push_back(line.split('\t'));
        return out;
    };
    // Rows 2 .. lastRow hold records 1 .. lastRow - 1, row 1 the titles.
    auto expectRecords = [&](const std::vector<QStringList>& sheet, int lastRow) {
        ASSERT_GE(static_cast<int>(sheet.size()), lastRow);
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(sheet[0][c].toStdString(), dbGrid->Columns()->Items(c)->Title()->Caption());
        for (int r = 2; r <= lastRow; ++r)
            for (int c = 0; c < 6; ++c)
                EXPECT_EQ(sheet[r - 1][c].toStdString(), records[r - 2][c]) << "row " << r << " column " << c + 1;
    };
    // The workbook that the reader sees and `known` lacks (asked from the
    // other process alone: a call of this process's own application object
    // would send what the export holds back).
    auto newBook = [&](const std::set<String>& known) {
        String book;
        for (const QString& n : Reader({"names"}))
            if (!known.count(n.toStdString())) book = n.toStdString();
        EXPECT_FALSE(book.empty());
        return book;
    };
    auto expectShownWindow = [&](const String& book) {
        const auto windows = Windows();
        ASSERT_TRUE(windows.count(book)) << book;
        EXPECT_TRUE(windows.at(book).shown);
        EXPECT_TRUE(windows.at(book).menuBar);
        EXPECT_GT(windows.at(book).toolbars, 0);
    };

    // A field fails at record 25: the titles, records 1-24 (rows 2-25) and
    // the first five cells of record 25 are in while the dialog shows.
    {
        SCOPED_TRACE("field failure");
        check.failAt = records[24][0];
        int dialogs = 0;
        const std::set<String> known = WorkbookNames();
        TDialogHandler previous = SetDialogHandler([&](const TDialogRequest& d) -> TModalResult {
            ++dialogs;
            EXPECT_NE(d.Text.find("cannot be read"), String::npos) << d.Text;
            const String book = newBook(known);
            const auto sheet = sheetRows(book, 27);
            expectRecords(sheet, 25);
            if (sheet.size() != 27u) {
                ADD_FAILURE() << sheet.size() << " rows";
                return mrOk;
            }
            for (int c = 0; c < 5; ++c) EXPECT_EQ(sheet[25][c].toStdString(), records[24][c]);  // row 26
            EXPECT_EQ(sheet[25][5], "");
            EXPECT_EQ(sheet[26].join(""), "");
            expectShownWindow(book);
            return mrOk;
        });
        ExportByMenu(dbGrid, "miEXCEL");
        SetDialogHandler(previous);
        EXPECT_EQ(dialogs, 1);
        check.failAt.clear();
        EXPECT_TRUE(dbGrid->Enabled());
    }
    // Cancel at record 10: no dialog; when the pick returns, every record
    // up to where the export stopped is in, and nothing after it.
    {
        SCOPED_TRACE("cancel");
        TDialogRecorder none;
        const std::set<String> known = WorkbookNames();
        check.cancelAt = 10;
        ExportByMenu(dbGrid, "miEXCEL");
        check.cancelAt = 0;
        EXPECT_TRUE(none.Dialogs.empty()) << none.Dialogs[0].Text;
        const String book = newBook(known);
        ASSERT_FALSE(book.empty());
        const auto sheet = sheetRows(book, 28);
        int lastRow = 1;
        while (lastRow < 28 && !sheet[lastRow].join("").isEmpty()) ++lastRow;
        EXPECT_GE(lastRow, 10);  // records 1 .. 9 at least, then the cancel
        EXPECT_LT(lastRow, 28);  // it did stop
        expectRecords(sheet, lastRow);
        expectShownWindow(book);
    }
    // An address outside the sheet: a string grid one column wider than the
    // sheet; every cell of row 1 up to XFD1 is in while the dialog shows.
    {
        SCOPED_TRACE("address outside the sheet");
        stringGrid->SetFixedRows(0);
        stringGrid->SetRowCount(1);
        stringGrid->SetColCount(16385);
        for (int c = 0; c < 16385; ++c) stringGrid->SetCells(c, 0, "c" + IntToStr(int32_t{c + 1}));
        const std::set<String> known = WorkbookNames();
        int dialogs = 0;
        TDialogHandler previous = SetDialogHandler([&](const TDialogRequest& d) -> TModalResult {
            ++dialogs;
            EXPECT_NE(d.Text.find("XFE1"), String::npos) << d.Text;
            const String book = newBook(known);
            EXPECT_EQ(Reader({"cell", QString::fromStdString(book), "A1", "B1", "AA1", "XFC1", "XFD1"}),
                      QStringList({"c1", "c2", "c27", "c16383", "c16384"}));
            expectShownWindow(book);
            return mrOk;
        });
        ExportByMenu(stringGrid, "miEXCEL");
        SetDialogHandler(previous);
        EXPECT_EQ(dialogs, 1);
    }
}

// Fifty exports that fail or are cancelled leave no hidden document.
TEST_F(OfficeExport, FiftyFailedOrCancelledExportsLeaveNoHiddenDocument) {
    TProgress::SetDelayMs(0);
    query->Close();
    query->AddCalculatedField("Check");
    struct TFail : TObject {
        bool cancel = false;
        void Calc(TDataSet* DataSet) {
            if (!cancel && DataSet->FieldByName("Name")->AsString() == "Venezuela")  // record 27, never painted
                throw EDatabaseError("The Check value cannot be read");
            DataSet->FieldByName("Check")->SetAsString("ok");
        }
        void AfterScroll(TDataSet* DataSet) {
            if (cancel && DataSet->RecNo() == 20 && ShownProgress()) {
                ShownProgress()->cancel();
                TProgress::LookAtNextStep();
            }
        }
    } fail;
    query->OnCalcFields = TMethod<void(TDataSet*)>(&fail, &TFail::Calc);
    query->AfterScroll = TMethod<void(TDataSet*)>(&fail, &TFail::AfterScroll);
    query->Open();
    TDialogRecorder dialogs;
    for (int i = 0; i < 50; ++i) {
        fail.cancel = i % 2 == 1;
        query->Close();  // computes the calculated field anew
        query->Open();
        ExportByMenu(dbGrid, "miEXCEL");
    }
    EXPECT_EQ(dialogs.Dialogs.size(), 25u);  // the failures; a Cancel shows nothing
    const auto windows = Windows();
    int added = 0;
    for (const auto& [name, w] : windows) {
        if (before.count(name)) continue;
        ++added;
        EXPECT_TRUE(w.shown) << name << " is hidden";
        EXPECT_TRUE(w.menuBar) << name;
    }
    EXPECT_EQ(added, 50);
}
