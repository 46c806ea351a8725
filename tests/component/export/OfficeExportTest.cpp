// The export end to end on the suite's headless office (the `office`
// fixture): a right-click on a hooked grid, a pick from the export menu, and
// a workbook in the office whose every cell equals the grid's.
#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "Sheetcast/Sheetcast.h"
#include "classlib/automation/Office.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Menus.h"
#include "fixtures/TempDir.h"
#include "gui/GuiTestSupport.h"
#include "tests/automation/OfficeTestSupport.h"

using namespace classlib;
namespace fs = std::filesystem;

namespace {

class OfficeExport : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("SHEETCAST_OFFICE_PIPE")) GTEST_SKIP() << "needs the office fixture";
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
                EXPECT_EQ(Read(i + 1, row), trim ? Trim(value) : value) << "column " << i + 1 << " row " << row;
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
                EXPECT_EQ(Read(c + 1, r + 1), trim ? Trim(text) : text) << "column " << c + 1 << " row " << r + 1;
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
