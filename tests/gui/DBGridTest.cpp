// The data-aware grid on a real widget over a real SQLite file: columns and
// their titles, following the dataset, title clicks, editing, disabled
// controls and a large virtual view.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "GuiTestSupport.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/DBGrids.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/Forms.h"
#include "classlib/gui/GuiPrivate.h"
#include "fixtures/TempDir.h"

using namespace classlib;
namespace fs = std::filesystem;

namespace {

// Collects the title clicks and mouse releases that the grid raises, so that a test can also check
// that no event came. The fixture below wires a query through a data source to a grid on a shown
// form; the tests act on one end, the dataset or the widget, and check what arrives at the other.
struct TGridEvents : TComponent {
    CLASSLIB_CLASS(TGridEvents, TComponent)
public:
    using TComponent::TComponent;
    std::vector<TColumn*> titles;
    std::vector<std::pair<TMouseButton, TPoint>> ups;
    void TitleClick(TColumn* c) { titles.push_back(c); }
    void MouseUp(TObject*, TMouseButton b, TShiftState, int x, int y) { ups.push_back({b, {x, y}}); }
};

// Gives each test its own database copy, form and grid. The query is left closed, so a test can
// look at the grid without data, change the SQL or choose when to open it.
class DBGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* data = std::getenv("SHEETCAST_DATA_DIR");
        ASSERT_NE(data, nullptr) << "SHEETCAST_DATA_DIR names the demo data";
        // Some tests edit records or create tables, so they work on a copy and the demo data stays
        // as it is for the others.
        fs::copy_file(fs::path(data) / "dbdemos.sqlite", dir.path / "db.sqlite");
        form = new TForm(nullptr);
        form->SetBounds(0, 0, 700, 400);
        connection = new TADOConnection(form);
        connection->SetConnectionString("Provider=SQLite;Data Source=" + (dir.path / "db.sqlite").string());
        query = new TADOQuery(form);
        query->SetConnection(connection);
        query->SQL().SetText("SELECT * FROM COUNTRY ORDER BY Name");
        source = new TDataSource(form);
        source->SetDataSet(query);
        grid = new TDBGrid(form);
        grid->SetParent(form);
        grid->SetBounds(10, 10, 660, 300);
        grid->SetDataSource(source);
        grid->OnTitleClick = TDBGridClickEvent(&events, &TGridEvents::TitleClick);
        grid->OnMouseUp = TMouseEvent(&events, &TGridEvents::MouseUp);
        form->Show();
        // The tests send mouse events and grab pixels, which needs a window that is really on the
        // screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(detail::WidgetOf(form)));
    }
    void TearDown() override {
        // The form owns the connection, query, source and grid, so this one delete frees them all.
        // It runs before the fixture's members are destroyed, so the event recorder and the
        // temporary folder outlive the components that use them. If SetUp stopped before making
        // the form, the pointer is null and nothing happens.
        delete form;
    }
    // Grid coordinates count the fixed cells: row 0 is the title row and column 0 the indicator,
    // so the first field of the first record is (1, 1).
    QPoint CentreOf(int col, int row) const {
        const TRect r = grid->CellRect(col, row);
        return QPoint(r.Left + r.Width() / 2, r.Top + r.Height() / 2);
    }

    fixtures::TempDir dir{"dbgrid"};
    TGridEvents events{nullptr};
    TForm* form = nullptr;
    TADOConnection* connection = nullptr;
    TADOQuery* query = nullptr;
    TDataSource* source = nullptr;
    TDBGrid* grid = nullptr;
};

// Declared without CLASSLIB_CLASS, so ClassName still answers with the base class's name;
// TMyDBGrid has the macro and reports its own.
class TDerivedDBGrid : public TDBGrid {
public:
    using TDBGrid::TDBGrid;
};
class TMyDBGrid : public TDBGrid {
    CLASSLIB_CLASS(TMyDBGrid, TDBGrid)
public:
    using TDBGrid::TDBGrid;
};

}  // namespace

TEST_F(DBGridTest, DefaultColumnsFollowTheOpenDataset) {
    EXPECT_STREQ(grid->ClassName(), "TDBGrid");
    EXPECT_STREQ(TDerivedDBGrid(nullptr).ClassName(), "TDBGrid");
    EXPECT_STREQ(TMyDBGrid(nullptr).ClassName(), "TMyDBGrid");
    EXPECT_EQ(grid->Columns()->Count(), 0);
    // With the dataset closed there are no columns, and asking for a field gives null instead of
    // an error.
    EXPECT_EQ(grid->Fields(0), nullptr);

    query->Open();
    ASSERT_EQ(grid->Columns()->Count(), 5);
    EXPECT_STREQ(grid->Columns()->Items(0)->ClassName(), "TColumn");
    EXPECT_EQ(grid->Columns()->State(), csDefault);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(grid->Fields(i), query->Fields(i));
        EXPECT_EQ(grid->Columns()->Items(i)->Grid(), grid);
        EXPECT_EQ(grid->Columns()->Items(i)->Title()->Caption(), query->Fields(i)->FieldName());
    }
    // One past the last index, 4, is answered with null too.
    EXPECT_EQ(grid->Fields(5), nullptr);
    EXPECT_EQ(grid->FieldCount(), 5);
    // Title row, indicator column, one row per record.
    EXPECT_EQ(grid->RowCount(), 1 + query->RecordCount());
    EXPECT_EQ(grid->ColCount(), 1 + 5);
    // The column comes first and the row second: (2, 1) is the second field of the first record.
    EXPECT_EQ(grid->CellText(1, 0), "Name");
    EXPECT_EQ(grid->CellText(1, 1), "Argentina");
    EXPECT_EQ(grid->CellText(2, 1), "Buenos Aires");

    // Closing drops the default columns again.
    query->Close();
    EXPECT_EQ(grid->Columns()->Count(), 0);
}

TEST_F(DBGridTest, CodeColumnsAndTheTitleCaptionRule) {
    query->Open();
    TField* capital = query->FieldByName("Capital");
    capital->SetDisplayLabel("Capital city");
    // The five default columns stay at indexes 0 to 4, so the four added here take 5 to 8 and the
    // count becomes 9.
    TColumn* named = grid->Columns()->Add();  // default columns become the grid's own
    named->SetFieldName("Name");
    TColumn* nofield = grid->Columns()->Add();
    nofield->SetFieldName("NoSuchField");
    TColumn* captioned = grid->Columns()->Add();
    captioned->SetFieldName("Area");
    // The leading spaces are there to show that a caption is not trimmed.
    captioned->Title()->SetCaption("  Area km2");
    TColumn* hidden = grid->Columns()->Add();
    hidden->SetFieldName("Population");
    hidden->SetVisible(false);
    EXPECT_EQ(grid->Columns()->State(), csCustomized);
    ASSERT_EQ(grid->Columns()->Count(), 9);

    const struct {
        // An index into Columns(), which counts hidden columns but not the indicator.
        int column;
        const char* caption;
        const char* field;  // null: no field
    } cases[] = {
        {1, "Capital city", "Capital"},       // the field's DisplayLabel
        {5, "Name", "Name"},                  // DisplayLabel empty: the FieldName
        {6, "NoSuchField", nullptr},          // no field: the column's FieldName
        {7, "  Area km2", "Area"},            // the caption set, kept as it is
        {8, "Population", "Population"},      // a hidden column still counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        TColumn* col = grid->Columns()->Items(c.column);
        EXPECT_EQ(col->Title()->Caption(), c.caption);
        if (c.field) {
            ASSERT_NE(col->Field(), nullptr);
            EXPECT_EQ(col->Field()->FieldName(), c.field);
            EXPECT_EQ(grid->Fields(c.column), col->Field());
        } else {
            EXPECT_EQ(col->Field(), nullptr);
            EXPECT_EQ(grid->Fields(c.column), nullptr);
        }
    }
    // The hidden column is not drawn; the no-field column draws empty cells.
    EXPECT_EQ(grid->ColCount(), 1 + 8);
    // Grid column 7 is Columns() item 6, NoSuchField, because the indicator shifts everything by
    // one.
    EXPECT_EQ(grid->CellText(7, 1), "");
    EXPECT_EQ(grid->CellText(7, 0), "NoSuchField");
    // A reopening keeps the grid's own columns.
    query->Close();
    EXPECT_EQ(grid->Columns()->Count(), 9);
    // The columns outlive the closed dataset but their fields do not; after the reopening, each is
    // found again through the column's field name.
    EXPECT_EQ(grid->Fields(0), nullptr);
    query->Open();
    EXPECT_EQ(grid->Fields(0), query->FieldByName("Name"));
}

TEST_F(DBGridTest, RealTitleClickRaisesOnTitleClickWithThatColumn) {
    query->Open();
    QWidget* client = detail::ClientOf(grid);
    // Grid column 3 in the title row belongs to Columns() item 2, as the indicator takes column 0.
    QTest::mouseClick(client, Qt::LeftButton, {}, CentreOf(3, 0));
    ASSERT_EQ(events.titles.size(), 1u);
    EXPECT_EQ(events.titles[0], grid->Columns()->Items(2));
    EXPECT_EQ(events.titles[0]->FieldName(), "Continent");
    // Not for data cells nor the indicator's title; a press that leaves the title does not count.
    QTest::mouseClick(client, Qt::LeftButton, {}, CentreOf(3, 2));
    QTest::mouseClick(client, Qt::LeftButton, {}, CentreOf(0, 0));
    // Pressed on a title but released on the third record, so this is no click on the title.
    QTest::mousePress(client, Qt::LeftButton, {}, CentreOf(1, 0));
    QTest::mouseRelease(client, Qt::LeftButton, {}, CentreOf(1, 3));
    EXPECT_EQ(events.titles.size(), 1u);
    // A right release reaches OnMouseUp in client coordinates, and no title click.
    QTest::mouseClick(client, Qt::RightButton, {}, CentreOf(2, 0));
    ASSERT_FALSE(events.ups.empty());
    EXPECT_EQ(events.ups.back().first, mbRight);
    // Only the last release is compared, since the left-button clicks before it may have added
    // entries of their own.
    EXPECT_EQ(events.ups.back().second, (TPoint{CentreOf(2, 0).x(), CentreOf(2, 0).y()}));
    EXPECT_EQ(events.titles.size(), 1u);
}

TEST_F(DBGridTest, FollowsTheCurrentRecordBothWays) {
    query->Open();
    EXPECT_EQ(grid->Row(), 1);
    // From the first record, four further is the fifth; its row is also 5, because the title row
    // at 0 makes row numbers equal to the one-based record numbers.
    query->MoveBy(4);
    EXPECT_EQ(grid->Row(), 5);
    query->Last();
    EXPECT_EQ(grid->Row(), query->RecordCount());
    EXPECT_GE(grid->TopRow() + grid->VisibleRowCount(), grid->Row());
    // A click on a cell moves the dataset.
    query->First();
    // Row 3 is the third record, so RecNo becomes 3; the Down key below then takes it to 4.
    QTest::mouseClick(detail::ClientOf(grid), Qt::LeftButton, {}, CentreOf(2, 3));
    EXPECT_EQ(query->RecNo(), 3);
    EXPECT_EQ(query->FieldByName("Name")->AsString(), grid->CellText(1, 3));
    QTest::keyClick(detail::WidgetOf(grid), Qt::Key_Down);
    EXPECT_EQ(query->RecNo(), 4);
}

TEST_F(DBGridTest, NotRedrawnForEachMoveWhileControlsAreDisabled) {
    query->Open();
    // Handles the repaints still pending from Open, which would otherwise be counted after the two
    // baselines are taken.
    guitest::Pump();
    const long long updates = grid->UpdateCount();
    const long long paints = grid->PaintCount();
    query->DisableControls();
    // Pumping after each move gives the grid the chance to paint, so a repaint requested by a move
    // would show up in the counts.
    for (query->First(); !query->Eof(); query->Next()) guitest::Pump(1);
    EXPECT_EQ(grid->UpdateCount(), updates);
    EXPECT_EQ(grid->PaintCount(), paints);
    // The dataset has run to its end, but the grid still stands on the row it had when the
    // controls were disabled.
    EXPECT_EQ(grid->Row(), 1);
    query->First();
    query->EnableControls();
    EXPECT_GT(grid->UpdateCount(), updates);
    // With controls enabled every move reaches the grid.
    const long long before = grid->UpdateCount();
    query->Next();
    query->Next();
    // Exactly one update for each of the two moves, neither merged nor doubled.
    EXPECT_EQ(grid->UpdateCount(), before + 2);
}

TEST_F(DBGridTest, TypingEditsThroughEditAndPost) {
    query->Open();
    QWidget* view = detail::WidgetOf(grid);
    // The editor is found below through the application's focus widget, so the focus has to be in
    // the grid before F2 opens it.
    view->setFocus();
    grid->SetRow(2);
    grid->SetCol(2);  // Capital of the second record
    // Read after SetRow, which moves the dataset too: this name identifies the edited record in
    // the check against the database.
    const String name = query->FieldByName("Name")->AsString();
    QTest::keyClick(view, Qt::Key_F2);
    ASSERT_TRUE(grid->EditorMode());
    QWidget* editor = QApplication::focusWidget();
    // Selects the old value, so that the typed text replaces it and is not added to it.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "New Capital");
    QTest::keyClick(editor, Qt::Key_Return);
    // Return has both closed the editor and posted the record, or the dataset would still be in an
    // editing state.
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(query->FieldByName("Capital")->AsString(), "New Capital");
    EXPECT_EQ(grid->CellText(2, 2), "New Capital");

    // The database has it.
    TADOQuery check(nullptr);
    // A second query reads the table anew, so the value cannot come from the record that the first
    // query holds in memory.
    check.SetConnection(connection);
    check.SQL().SetText("SELECT Capital FROM COUNTRY WHERE Name = '" + name + "'");
    check.Open();
    EXPECT_EQ(check.Fields(0)->AsString(), "New Capital");

    // Read-only grids, titles and the no-field column cannot be edited.
    EXPECT_FALSE(grid->CanEditCell(2, 0));
    grid->SetReadOnly(true);
    EXPECT_FALSE(grid->CanEditCell(2, 2));
}

TEST_F(DBGridTest, AValueThatFailsWhilePaintingIsReportedOnceAfterThePaint) {
    struct TFailing : TComponent {
        using TComponent::TComponent;
        // The text arrives filled with the field's value. One name fails and the others pass
        // unchanged, so the test can see that a single bad cell does not stop the rest.
        void GetText(TField*, String& text, bool) {
            if (text == "Canada") throw EDatabaseError("cannot show Canada");
        }
    } failing(nullptr);
    TDialogRecorder dialogs;
    query->Open();
    query->FieldByName("Name")->OnGetText = TMethod<void(TField*, String&, bool)>(&failing, &TFailing::GetText);
    // Each of the three paints meets the failing value. A modal dialog opened there would run an
    // event loop inside the paint, so the report has to wait until events are processed.
    for (int paint = 0; paint < 3; ++paint) {
        detail::ClientOf(grid)->repaint();
        EXPECT_TRUE(dialogs.Dialogs.empty()) << "a report from inside the paint";
    }
    QCoreApplication::processEvents();
    // Three failed paints end in one report.
    ASSERT_EQ(dialogs.Dialogs.size(), 1u);
    EXPECT_NE(dialogs.Dialogs[0].Text.find("cannot show Canada"), String::npos) << dialogs.Dialogs[0].Text;
    // The other cells were drawn; the same failure is not reported again.
    EXPECT_EQ(grid->CellText(1, 1), "Argentina");
    detail::ClientOf(grid)->repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.Dialogs.size(), 1u);
}

// A query opened while the form is shown: the bar shows at once, its range
// and page step add up to the records, and it goes with the records.
TEST_F(DBGridTest, VerticalScrollBarShowsForTheRecordsOfAQueryOpenedWhileShown) {
    grid->SetBounds(10, 10, 660, 150);  // about 7 of the 27 records in view
    guitest::Pump();
    auto* area = qobject_cast<QAbstractScrollArea*>(detail::WidgetOf(grid));
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    EXPECT_FALSE(bar->isVisible());
    query->Open();
    guitest::Pump();
    EXPECT_TRUE(bar->isVisible());
    // With 27 records and 7 rows in view the maximum is 20 and the page step 7. Moving the bar to
    // 20 makes row 21 the top one, and 21 + 7 - 1 = 27 is the last record.
    EXPECT_EQ(bar->maximum() + bar->pageStep(), query->RecordCount());
    EXPECT_EQ(bar->pageStep(), grid->VisibleRowCount());
    bar->setValue(bar->maximum());
    EXPECT_EQ(grid->TopRow() + grid->VisibleRowCount() - 1, query->RecordCount());
    query->Close();
    guitest::Pump();
    EXPECT_FALSE(bar->isVisible());
}

// The ink of a cell's text: its distance from the cell's left and right
// borders, in pixels of the painted grid.
struct TInk {
    // Both stay -1 when the cell has no ink.
    int left = -1, right = -1;
};
// Skips one pixel along each border so that grid lines are not taken for text, and counts a pixel
// as ink when its grey value is below 128.
TInk InkOf(const QImage& image, const TRect& cell) {
    TInk ink;
    int first = INT_MAX, last = -1;
    for (int y = cell.Top + 1; y < cell.Bottom - 1; ++y)
        for (int x = cell.Left + 1; x < cell.Right - 1; ++x)
            if (qGray(image.pixel(x, y)) < 128) first = std::min(first, x), last = std::max(last, x);
    // For a cell from 100 to 200 with ink from x = 103 to 150, left is 3 and right is 200 - 1 -
    // 150 = 49.
    if (last >= 0) ink = {first - cell.Left, cell.Right - 1 - last};
    return ink;
}

TEST_F(DBGridTest, NumericFieldsAreRightAlignedByDefaultAndTheGridDrawsTheAlignment) {
    // Field types with the alignment each has before one is set: numbers go right, while text,
    // booleans, dates and blobs go left.
    const std::pair<TFieldType, TAlignment> defaults[] = {
        {TFieldType::ftString, taLeftJustify},   {TFieldType::ftInteger, taRightJustify},
        {TFieldType::ftLargeint, taRightJustify}, {TFieldType::ftFloat, taRightJustify},
        {TFieldType::ftFMTBcd, taRightJustify},   {TFieldType::ftBoolean, taLeftJustify},
        {TFieldType::ftDate, taLeftJustify},      {TFieldType::ftDateTime, taLeftJustify},
        {TFieldType::ftBlob, taLeftJustify},
    };
    for (const auto& [type, alignment] : defaults) {
        SCOPED_TRACE(static_cast<int>(type));
        TField field(nullptr);
        field.SetDataType(type);
        EXPECT_EQ(field.Alignment(), alignment);
        field.SetAlignment(taCenter);  // a set alignment wins over the type
        EXPECT_EQ(field.Alignment(), taCenter);
    }

    query->Open();
    ASSERT_EQ(query->FieldByName("Area")->Alignment(), taRightJustify);
    ASSERT_EQ(query->FieldByName("Name")->Alignment(), taLeftJustify);
    // Pumps first so that pending changes reach the widget, then renders it into an image.
    auto paint = [&] {
        guitest::Pump();
        return detail::ClientOf(grid)->grab().toImage();
    };
    const int row = 3;  // neither the current nor a selected row
    QImage image = paint();
    // Grid column 1 shows Name and column 4 shows Area, one more than their field indexes.
    const TInk name = InkOf(image, grid->CellRect(1, row));
    const TInk area = InkOf(image, grid->CellRect(4, row));
    // Without ink the distance is -1, which would pass the upper limits below, so an empty cell
    // has to be ruled out first.
    ASSERT_GE(name.left, 0);
    ASSERT_GE(area.left, 0);
    EXPECT_LE(name.left, 4);
    // The wide gap on the other side matters: text that filled its cell would be close to both
    // borders and prove no alignment.
    EXPECT_GT(name.right, 10);
    EXPECT_LE(area.right, 4);
    EXPECT_GT(area.left, 10);
    // Set on the field, the grid draws it so.
    query->FieldByName("Area")->SetAlignment(taLeftJustify);
    query->FieldByName("Name")->SetAlignment(taRightJustify);
    image = paint();
    EXPECT_LE(InkOf(image, grid->CellRect(1, row)).right, 4);
    EXPECT_LE(InkOf(image, grid->CellRect(4, row)).left, 4);
}

TEST_F(DBGridTest, LargeQueryIsAVirtualView) {
    connection->Execute("CREATE TABLE BIG (Id INTEGER PRIMARY KEY, Label VARCHAR(20))");
    // The recursive part counts from 1 up to 100000, so Ids have no gaps and each label carries
    // its own Id.
    connection->Execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO BIG SELECT i, 'row ' || i FROM n");
    query->SQL().SetText("SELECT * FROM BIG ORDER BY Id");
    query->Open();
    // 100000 records and the title row.
    EXPECT_EQ(grid->RowCount(), 100001);
    const int children = static_cast<int>(detail::ClientOf(grid)->children().size());
    EXPECT_LT(children, 5);  // no widget per record
    query->Last();
    detail::ClientOf(grid)->repaint();
    EXPECT_EQ(grid->Row(), 100000);
    EXPECT_EQ(grid->CellText(2, grid->Row()), "row 100000");
    // As Ids follow the row numbers, the label tells which record a row shows. Checking the top
    // row as well as the current one shows that the scrolled view reads the right records.
    EXPECT_EQ(grid->CellText(2, grid->TopRow()), "row " + IntToStr(grid->TopRow()));
}
