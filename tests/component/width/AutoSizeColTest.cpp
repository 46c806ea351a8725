// AutoSizeCol on a real string grid, with widths measured by the grid's own
// canvas in a fixed font: the bounds, the early stop at MaxWidth (counted in
// measurements), the grid line width, and a column beyond the grid.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QTest>

#include <limits>
#include <string>
#include <vector>

#include "Sheetcast/Sheetcast.h"
#include "classlib/gui/GuiPrivate.h"

using namespace classlib;

namespace {

// Column 1 holds texts of growing and shrinking width, the widest in row 3
// of 6; column 2 is empty; row 0 is the fixed title row and column 0 fixed.
class AutoSizeColTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = new TForm(nullptr);
        form->SetBounds(0, 0, 600, 300);
        grid = new TStringGrid(form);
        grid->SetParent(form);
        grid->SetBounds(5, 5, 580, 280);
        grid->Font()->SetName("DejaVu Sans");
        grid->Font()->SetHeight(-13);
        grid->SetColCount(3);
        grid->SetRowCount(6);
        const char* texts[] = {"Capital", "Lima", "Quito", "Buenos Aires Province", "Caracas", "Asuncion"};
        for (int row = 0; row < 6; ++row) {
            grid->SetCells(1, row, texts[row]);
            grid->SetCells(0, row, "Row " + IntToStr(row));
        }
        form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(detail::WidgetOf(form)));
        grid->Repaint();  // from now on the canvas measures in the grid's font
        // The canvas's widths are those of the fixed font.
        const QFontMetrics metrics(detail::ToQFont(*grid->Font()));
        for (int row = 0; row < 6; ++row) {
            widths.push_back(grid->Canvas()->TextWidth(grid->Cells(1, row)));
            EXPECT_EQ(widths.back(), metrics.horizontalAdvance(QString::fromUtf8(grid->Cells(1, row).c_str())));
        }
        widest = widths[3];
        ASSERT_GT(widest, widths[0] + 20);
        ASSERT_GT(widths[0], widths[1]);
    }
    void TearDown() override { delete form; }

    // Column widths of the whole grid.
    std::vector<int> ColWidths() const {
        std::vector<int> all;
        for (int c = 0; c < grid->ColCount(); ++c) all.push_back(grid->ColWidths(c));
        return all;
    }

    TForm* form = nullptr;
    TStringGrid* grid = nullptr;
    std::vector<int> widths;  // column 1, by row
    int widest = 0;
};

}  // namespace

TEST_F(AutoSizeColTest, WidthIsTheBoundedWidestTextPlusLinesAndMargins) {
    const int below = widths[0] + 10;  // between row 0 and the widest row 3
    struct Case {
        const char* what;
        int col, minWidth, maxWidth, lineWidth;
        int width;     // expected column width
        int measured;  // rows measured
    } cases[] = {
        {"empty column", 2, 0, 0, 1, 5, 6},
        {"empty column, MinWidth 30", 2, 30, 0, 1, 35, 6},
        {"widest text", 1, 0, 0, 1, widest + 5, 6},
        {"MaxWidth above the widest", 1, 0, widest + 40, 1, widest + 5, 6},
        {"MaxWidth equal to the widest", 1, 0, widest, 1, widest + 5, 6},
        {"MaxWidth below the widest: stop at row 3", 1, 0, below, 1, below + 5, 4},
        {"MaxWidth below row 0: stop at once", 1, 0, 10, 1, 15, 1},
        {"MinWidth above MaxWidth wins", 1, widest + 50, 10, 1, widest + 55, 1},
        {"MinWidth below the widest does nothing", 1, 30, 0, 1, widest + 5, 6},
        {"negative MinWidth", 2, -30, 0, 1, 5, 6},
        {"negative MaxWidth", 1, 0, -10, 1, widest + 5, 6},
        {"both negative", 1, -5, -5, 1, widest + 5, 6},
        {"grid lines 0 wide", 1, 0, 0, 0, widest + 4, 6},
        {"grid lines 3 wide", 1, 0, 0, 3, widest + 7, 6},
        {"fixed column", 0, 0, 0, 1, grid->Canvas()->TextWidth("Row 5") + 5, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        grid->SetGridLineWidth(c.lineWidth);
        grid->SetColWidths(c.col, 64);
        std::vector<int> expected = ColWidths();
        expected[static_cast<size_t>(c.col)] = c.width;
        const long long before = grid->Canvas()->TextWidthCalls();
        AutoSizeCol(grid, c.col, c.minWidth, c.maxWidth);
        EXPECT_EQ(grid->Canvas()->TextWidthCalls() - before, c.measured);
        EXPECT_EQ(ColWidths(), expected);
    }
}

TEST_F(AutoSizeColTest, BoundsNearIntMaxSaturateToTheWidestColumn) {
    grid->SetColWidths(2, std::numeric_limits<int>::max());
    const int widestColumn = grid->ColWidths(2);
    for (int lineWidth : {0, 1, 3}) {
        for (int minWidth : {std::numeric_limits<int>::max(), std::numeric_limits<int>::max() - 4}) {
            SCOPED_TRACE(std::to_string(lineWidth) + " / " + std::to_string(minWidth));
            grid->SetGridLineWidth(lineWidth);
            grid->SetColWidths(2, 64);
            AutoSizeCol(grid, 2, minWidth, 0);
            EXPECT_EQ(grid->ColWidths(2), widestColumn);
            grid->SetColWidths(1, 64);
            AutoSizeCol(grid, 1, 0, std::numeric_limits<int>::max());
            EXPECT_EQ(grid->ColWidths(1), lineWidth + widest + 4);
        }
    }
}

TEST_F(AutoSizeColTest, AColumnBeyondTheGridRaisesAfterMeasuringAndChangesNoWidth) {
    const std::vector<int> before = ColWidths();
    const long long calls = grid->Canvas()->TextWidthCalls();
    try {
        AutoSizeCol(grid, grid->ColCount(), 0, 0);
        FAIL() << "no error for ACol = ColCount";
    } catch (const EInvalidGridOperation& e) {
        EXPECT_EQ(e.Message(), "Grid index out of range");
    }
    EXPECT_EQ(grid->Canvas()->TextWidthCalls() - calls, grid->RowCount());
    EXPECT_EQ(ColWidths(), before);
}
