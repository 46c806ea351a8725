// The string grid on a real widget: defaults, cells, column widths, text
// measuring and drawing, typing and dragging a column border.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <limits>

#include "GuiTestSupport.h"
#include "classlib/gui/Forms.h"
#include "classlib/gui/Grids.h"
#include "classlib/gui/GuiPrivate.h"

using namespace classlib;

namespace {

// Each test starts with a grid of its default size and contents on a form that is not yet shown,
// so a test can set options or measure text before the first paint and then call ShowAndPaint
// itself.
class StringGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = new TForm(nullptr);
        form->SetBounds(0, 0, 640, 400);
        // The form is passed as owner as well as parent, so deleting the form in TearDown frees
        // the grid too; tests must not delete it.
        grid = new TStringGrid(form);
        grid->SetParent(form);
        grid->SetBounds(10, 10, 600, 300);
    }
    void TearDown() override { delete form; }
    // The assertion inside returns from this helper alone, so a test that calls it carries on
    // after the failure is recorded.
    void ShowAndPaint() {
        form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(detail::WidgetOf(form)));
        // repaint() paints before it returns, where update() would only queue a paint. Tests can
        // therefore read paint-dependent state, such as the canvas font, right after this call.
        detail::ClientOf(grid)->repaint();
    }
    TForm* form = nullptr;
    TStringGrid* grid = nullptr;
};

// Types text the way a keyboard does, one key event per character.
void Type(QWidget* w, const QString& text) {
    for (const QChar ch : text) {
        // Qt's key codes for Latin-1 letters equal their uppercase code points, so "l" gives 0x4C
        // (Key_L) and "é" gives 0xC9. Other characters, such as "1", go out as Key_unknown and
        // rely on the event's text to say what was typed.
        QKeyEvent press(QEvent::KeyPress, ch.isLetter() ? Qt::Key(ch.toUpper().unicode()) : Qt::Key_unknown, Qt::NoModifier,
                        QString(ch));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &release);
    }
}

// Has no CLASSLIB_CLASS line, so ClassName() still reports the base's name; TNamedGrid is the
// counterpart that declares its own.
class TDerivedGrid : public TStringGrid {
public:
    using TStringGrid::TStringGrid;
};

class TNamedGrid : public TStringGrid {
    CLASSLIB_CLASS(TNamedGrid, TStringGrid)
public:
    using TStringGrid::TStringGrid;
};

}  // namespace

TEST_F(StringGridTest, DefaultsAndCells) {
    EXPECT_STREQ(grid->ClassName(), "TStringGrid");
    EXPECT_STREQ(TDerivedGrid(nullptr).ClassName(), "TStringGrid");
    EXPECT_STREQ(TNamedGrid(nullptr).ClassName(), "TNamedGrid");
    EXPECT_EQ(grid->ColCount(), 5);
    EXPECT_EQ(grid->RowCount(), 5);
    EXPECT_EQ(grid->FixedCols(), 1);
    EXPECT_EQ(grid->FixedRows(), 1);
    EXPECT_EQ(grid->GridLineWidth(), 1);
    EXPECT_EQ(grid->Cells(3, 2), "");
    // Fixed cells hold text like any other.
    grid->SetCells(0, 0, "corner");
    // These bytes are two three-byte UTF-8 characters, so the check covers text that is not ASCII
    // coming back unchanged.
    grid->SetCells(4, 4, "\xe4\xb8\xad\xe6\x96\x87");
    EXPECT_EQ(grid->Cells(0, 0), "corner");
    EXPECT_EQ(grid->Cells(4, 4), "\xe4\xb8\xad\xe6\x96\x87");
    grid->SetCells(4, 4, "");
    EXPECT_EQ(grid->Cells(4, 4), "");

    grid->SetDefaultColWidth(10);
    grid->SetDefaultRowHeight(16);
    // The loop starts at 0 because the default width applies to the fixed column as well as the
    // scrolling ones.
    for (int c = 0; c < grid->ColCount(); ++c) EXPECT_EQ(grid->ColWidths(c), 10);
    EXPECT_EQ(grid->RowHeights(4), 16);
    // With five columns, five fixed ones would leave none to scroll, and the grid refuses that.
    EXPECT_THROW(grid->SetFixedCols(5), EInvalidGridOperation);
}

TEST_F(StringGridTest, SettingACellRedrawsIt) {
    ShowAndPaint();
    // Drains paints still queued from showing the form; otherwise a late one could raise the count
    // and pass the test without SetCells having done anything.
    guitest::Pump();
    const long long before = grid->PaintCount();
    grid->SetCells(2, 2, "new");
    guitest::Pump();
    EXPECT_GT(grid->PaintCount(), before);
}

TEST_F(StringGridTest, ColWidthsRangeAndNoOpSet) {
    const struct {
        int index;
        // The grid has five columns, so 4 is the last valid index and 5 the first one refused.
        bool ok;
    } cases[] = {{0, true}, {4, true}, {5, false}, {6, false}, {100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // Snapshot of the widths, compared after a refused call to show that the exception left
        // every column as it was.
        std::vector<int> before;
        for (int i = 0; i < grid->ColCount(); ++i) before.push_back(grid->ColWidths(i));
        if (c.ok) {
            grid->SetColWidths(c.index, 33);
            EXPECT_EQ(grid->ColWidths(c.index), 33);
        } else {
            // A try block rather than EXPECT_THROW, because the message is checked too.
            // ADD_FAILURE does not end the test, so the widths are still compared if nothing is
            // thrown.
            try {
                grid->SetColWidths(c.index, 33);
                ADD_FAILURE() << "no exception";
            } catch (const EInvalidGridOperation& e) {
                EXPECT_EQ(e.Message(), "Grid index out of range");
            }
            for (int i = 0; i < grid->ColCount(); ++i) EXPECT_EQ(grid->ColWidths(i), before[static_cast<size_t>(i)]);
        }
    }
    // Setting the width a column already has does not even redraw.
    ShowAndPaint();
    guitest::Pump();
    const long long painted = grid->PaintCount();
    grid->SetColWidths(1, grid->ColWidths(1));
    guitest::Pump();
    EXPECT_EQ(grid->PaintCount(), painted);
}

TEST_F(StringGridTest, TextWidthUsesTheDefaultFontThenTheGridFont) {
    TCanvas* canvas = grid->Canvas();
    EXPECT_EQ(canvas->TextWidth(""), 0);
    const int before = canvas->TextWidth("YaYaYa");
    EXPECT_GT(before, 0);
    EXPECT_EQ(canvas->TextWidth("YaYaYa"), before);  // stable
    // Before the first paint the canvas measures with the application's font, whatever the grid's
    // own font is; painting is what switches it over.
    EXPECT_EQ(before, QFontMetrics(QApplication::font()).horizontalAdvance("YaYaYa"));
    EXPECT_GT(canvas->TextWidth("YaYaYaYa"), before);

    grid->Font()->SetHeight(-24);
    EXPECT_EQ(canvas->TextWidth("YaYaYa"), before);  // not drawn yet
    ShowAndPaint();
    const int after = canvas->TextWidth("YaYaYa");
    EXPECT_GT(after, before);
    EXPECT_EQ(after, QFontMetrics(detail::ToQFont(*grid->Font())).horizontalAdvance("YaYaYa"));
    const long long calls = canvas->TextWidthCalls();
    canvas->TextWidth("x");
    EXPECT_EQ(canvas->TextWidthCalls(), calls + 1);
}

// Text starts 2 px right of and 2 px below the cell's top-left corner.
TEST_F(StringGridTest, TextIsDrawnTwoPixelsInsideTheCell) {
    grid->SetDefaultColWidth(80);
    grid->SetCells(2, 1, "I");
    // An empty cell in the same row serves as the control: the ink scan must find nothing there,
    // which shows that it does not mistake grid lines or background for text.
    grid->SetCells(3, 1, "");
    ShowAndPaint();
    const QImage image = detail::ClientOf(grid)->grab().toImage();
    // Returns the offset from the cell's left edge (horizontal) or top edge of the first line of
    // pixels holding ink, or -1 if there is none. The outer loop walks away from that edge and the
    // inner one runs along it, so the first hit is the nearest.
    auto firstInk = [&](const TRect& r, bool horizontal) {
        // Right and Bottom lie just outside the cell, so this is its last inner pixel. It stands
        // for the background, which holds only while the text is too short to reach that corner;
        // hence the 80-pixel column and the single letter.
        const QRgb back = image.pixel(r.Right - 1, r.Bottom - 1);
        for (int a = 0; a < (horizontal ? r.Width() : r.Height()); ++a)
            for (int b = 0; b < (horizontal ? r.Height() : r.Width()); ++b) {
                const int x = r.Left + (horizontal ? a : b), y = r.Top + (horizontal ? b : a);
                if (qGray(image.pixel(x, y)) < qGray(back) - 60) return a;
            }
        return -1;
    };
    const TRect cell = grid->CellRect(2, 1);
    ASSERT_GT(cell.Width(), 0);
    const QFontMetrics fm(detail::ToQFont(*grid->Font()));
    const int inkLeft = firstInk(cell, true);
    const int inkTop = firstInk(cell, false);
    // Glyph ink begins at the pen position plus the glyph's own bearing.
    EXPECT_EQ(inkLeft, 2 + fm.leftBearing('I'));
    // The bounding rectangle's top is measured from the baseline and is negative for a capital.
    // With an ascent of 12 and a top of -9, ink would start at 2 + 12 - 9 = 5.
    EXPECT_EQ(inkTop, 2 + fm.ascent() + fm.boundingRect('I').top());
    EXPECT_EQ(firstInk(grid->CellRect(3, 1), true), -1);
}

TEST_F(StringGridTest, TypingLandsInCellsWithGoEditingOnly) {
    ShowAndPaint();
    QWidget* view = detail::WidgetOf(grid);
    view->setFocus();
    grid->SetCol(2);
    grid->SetRow(3);
    QTest::keyClicks(view, "a");
    EXPECT_EQ(grid->Cells(2, 3), "");  // no editing without goEditing
    EXPECT_FALSE(grid->EditorMode());

    grid->SetOptions(grid->Options() + TGridOptions{goEditing});
    // The first key goes to the grid's view, which opens the editor with that letter already in
    // it. Focus then moves to the editor, so the remaining keys must be sent to the focus widget:
    // "h" plus "éllo".
    QTest::keyClicks(view, "h");
    ASSERT_TRUE(grid->EditorMode());
    Type(QApplication::focusWidget(), QString::fromUtf8("\xc3\xa9llo"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_EQ(grid->Cells(2, 3), "h\xc3\xa9llo");

    // Escape drops what was typed.
    QTest::keyClicks(view, "x");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(grid->Cells(2, 3), "h\xc3\xa9llo");
    // Fixed cells cannot be edited.
    EXPECT_FALSE(grid->CanEditCell(0, 3));
}

// The editor sits over the cell it edits: when it opens (by typing, F2 and
// a double click), after the grid scrolls under it, and it commits its text
// on Enter and when the current cell moves (arrow key, click on another cell).
TEST_F(StringGridTest, EditorOpensOverTheEditedCellFollowsScrollingAndCommitsOnEnterAndOnAMove) {
    grid->SetRowCount(60);
    grid->SetColCount(8);
    grid->SetOptions(grid->Options() + TGridOptions{goEditing});
    ShowAndPaint();
    QWidget* view = detail::WidgetOf(grid);
    QWidget* client = detail::ClientOf(grid);
    // The editor is found as the focus widget. Its geometry is relative to its parent, the client
    // widget, which is also the origin of CellRect, so the two can be compared directly.
    auto editorRect = [] {
        QWidget* e = QApplication::focusWidget();
        return e ? e->geometry() : QRect();
    };
    auto cellRect = [&](int c, int r) {
        const TRect t = grid->CellRect(c, r);
        return QRect(t.Left, t.Top, t.Width(), t.Height());
    };
    const struct {
        const char* how;
        std::function<void()> open;
    } opens[] = {
        {"typing", [&] { QTest::keyClicks(view, "q"); }},
        {"F2", [&] { QTest::keyClick(view, Qt::Key_F2); }},
        {"double click", [&] { QTest::mouseDClick(client, Qt::LeftButton, Qt::NoModifier, cellRect(3, 4).center()); }},
    };
    for (const auto& o : opens) {
        SCOPED_TRACE(o.how);
        // The current cell and the focus are set afresh for each way of opening, so no case
        // depends on where the one before left them.
        view->setFocus();
        grid->SetCol(3);
        grid->SetRow(4);
        o.open();
        ASSERT_TRUE(grid->EditorMode());
        EXPECT_EQ(QApplication::focusWidget()->parentWidget(), client);
        EXPECT_EQ(editorRect(), cellRect(3, 4));
        EXPECT_NE(editorRect().topLeft(), QPoint(0, 0));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    }

    // Scrolling moves the editor with its cell.
    view->setFocus();
    grid->SetCol(2);
    grid->SetRow(5);
    QTest::keyClicks(view, "s");
    ASSERT_TRUE(grid->EditorMode());
    QWidget* editor = QApplication::focusWidget();
    const QRect before = editorRect();
    static_cast<QAbstractScrollArea*>(view)->verticalScrollBar()->setValue(2);
    // The scroll bar counts scrolled rows only, so with one fixed row a value of 2 puts row 2 + 1
    // = 3 at the top. Row 5 is still in view, and its editor with it.
    EXPECT_EQ(grid->TopRow(), 3);
    EXPECT_EQ(editor->geometry(), cellRect(2, 5));
    // Each scrolled row takes its height plus one grid line; with a height of 16 and a line of 1,
    // two rows would move the editor up by 34 pixels.
    EXPECT_EQ(editor->geometry().top(), before.top() - 2 * (grid->DefaultRowHeight() + grid->GridLineWidth()));
    static_cast<QAbstractScrollArea*>(view)->verticalScrollBar()->setValue(0);
    EXPECT_EQ(editor->geometry(), before);

    // Enter commits.
    Type(editor, "1");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(grid->EditorMode());
    // The "s" was typed before scrolling and the "1" after it, so this also shows that scrolling
    // there and back kept the pending text.
    EXPECT_EQ(grid->Cells(2, 5), "s1");
    // A move commits: the down arrow, then a click on another cell.
    QTest::keyClicks(view, "d");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_FALSE(grid->EditorMode());
    // The cell held "s1", so typing to open the editor replaces the old text rather than adding to
    // it.
    EXPECT_EQ(grid->Cells(2, 5), "d");
    EXPECT_EQ(grid->Row(), 6);
    QTest::keyClicks(view, "m");
    ASSERT_TRUE(grid->EditorMode());
    EXPECT_EQ(editorRect(), cellRect(2, 6));
    QTest::mouseClick(client, Qt::LeftButton, Qt::NoModifier, cellRect(4, 2).center());
    EXPECT_FALSE(grid->EditorMode());
    // The text must land in the cell that was being edited, (2, 6), and not in the clicked one, so
    // the commit has to use the old position.
    EXPECT_EQ(grid->Cells(2, 6), "m");
    EXPECT_EQ(grid->Col(), 4);
    EXPECT_EQ(grid->Row(), 2);
}

TEST_F(StringGridTest, DraggingABorderInTheFixedRowLandsInColWidths) {
    grid->SetDefaultColWidth(40);
    QWidget* client = detail::ClientOf(grid);
    ShowAndPaint();
    const TRect title = grid->CellRect(1, 0);
    // Right is one past the cell's last pixel, which puts the point on the border itself; 5 pixels
    // down keeps it inside the fixed row.
    const QPoint border(title.Right, title.Top + 5);

    // Without goColSizing nothing changes.
    QTest::mousePress(client, Qt::LeftButton, {}, border);
    QTest::mouseMove(client, border + QPoint(25, 0));
    QTest::mouseRelease(client, Qt::LeftButton, {}, border + QPoint(25, 0));
    EXPECT_EQ(grid->ColWidths(1), 40);

    grid->SetOptions(grid->Options() + TGridOptions{goColSizing});
    QTest::mousePress(client, Qt::LeftButton, {}, border);
    // Built by hand so that the event states that the left button is held during the move:
    // NoButton is the button that changed, LeftButton the one that is down.
    QMouseEvent move(QEvent::MouseMove, QPointF(border + QPoint(25, 0)), client->mapToGlobal(QPointF(border + QPoint(25, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(client, &move);
    QTest::mouseRelease(client, Qt::LeftButton, {}, border + QPoint(25, 0));
    // The column grows by the distance dragged, 40 + 25 = 65, and its neighbour keeps its width.
    EXPECT_EQ(grid->ColWidths(1), 65);
    EXPECT_EQ(grid->ColWidths(2), 40);
}

TEST_F(StringGridTest, LargeGridScrollsAndMapsCells) {
    grid->SetColCount(30);
    grid->SetRowCount(100000);
    grid->SetDefaultRowHeight(20);
    ShowAndPaint();
    grid->SetRow(50000);
    EXPECT_LE(grid->TopRow(), 50000);
    // Together with the line above, this says that making a row current scrolls it into view:
    // TopRow <= 50000 < TopRow + VisibleRowCount.
    EXPECT_GT(grid->TopRow() + grid->VisibleRowCount(), 50000);
    const TRect r = grid->CellRect(1, 50000);
    ASSERT_GT(r.Height(), 0);
    int c = -1, row = -1;
    ASSERT_TRUE(grid->MouseToCell(r.Left + 3, r.Top + 3, c, row));
    EXPECT_EQ(c, 1);
    EXPECT_EQ(row, 50000);
    // Fixed rows stay in view.
    ASSERT_TRUE(grid->MouseToCell(r.Left + 3, 3, c, row));
    // The point 3 pixels from the top lies in the fixed row however far the grid is scrolled, so
    // it maps to row 0 and not to a scrolled row.
    EXPECT_EQ(row, 0);
}

// Sizes at the int limits: a control's bounds and a grid's cells are clamped
// to the widget system's limits, places far out of view saturate, and a
// column count that would take gigabytes is refused. (The sanitizer build
// reports any overflow on the way.)
TEST_F(StringGridTest, ExtremeSizesClampInsteadOfOverflowing) {
    const int big = std::numeric_limits<int>::max();
    // Covers both directions: the left edge clamps to the upper limit, the top to the same limit
    // negated, and a negative height becomes 0.
    grid->SetBounds(big, std::numeric_limits<int>::min(), big, -5);
    EXPECT_EQ(grid->Left(), QWIDGETSIZE_MAX);
    EXPECT_EQ(grid->Top(), -QWIDGETSIZE_MAX);
    EXPECT_EQ(grid->Height(), 0);
    grid->SetClientWidth(big);
    EXPECT_EQ(grid->Width(), QWIDGETSIZE_MAX);
    // Back to ordinary bounds, so that the form can be shown and painted with the extreme cell
    // sizes set next.
    grid->SetBounds(10, 10, 600, 300);

    // At the largest row height, 16777215 pixels, this many rows span about 3.4e15 pixels, far
    // beyond what an int can hold.
    grid->SetRowCount(200000000);
    grid->SetColCount(MaxGridColCount);
    grid->SetFixedCols(3);
    grid->SetDefaultColWidth(big);
    grid->SetDefaultRowHeight(big);
    grid->SetGridLineWidth(big);
    EXPECT_EQ(grid->DefaultColWidth(), QWIDGETSIZE_MAX);
    grid->SetColWidths(5, big);
    EXPECT_EQ(grid->ColWidths(5), QWIDGETSIZE_MAX);
    ShowAndPaint();
    grid->SetCells(MaxGridColCount - 1, 199999999, "far");
    EXPECT_EQ(grid->Cells(MaxGridColCount - 1, 199999999), "far");
    // A cell this far out of view gives an empty rectangle instead of a wrapped position that
    // might seem to be on screen.
    EXPECT_EQ(grid->CellRect(MaxGridColCount - 1, 199999999).Width(), 0);
    EXPECT_GE(grid->VisibleColCount(), 0);

    EXPECT_THROW(grid->SetColCount(MaxGridColCount + 1), EInvalidGridOperation);
    // The refused call must leave the earlier column count in place.
    EXPECT_EQ(grid->ColCount(), MaxGridColCount);
}
