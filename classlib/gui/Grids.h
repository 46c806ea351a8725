// Grids: the grid control family and the string grid.
//
// - `TCustomGrid` is a painted grid of cells: ColCount x RowCount, of which
//   the first FixedCols columns and FixedRows rows are fixed (drawn as fixed
//   and kept in view while the rest scrolls, yet real cells with text).
//   Columns are DefaultColWidth wide and rows DefaultRowHeight high until
//   set one by one; grid lines, GridLineWidth pixels wide, lie right of and
//   below every cell. Each cell's text is drawn 2 pixels right of the cell's
//   left edge and 2 pixels below its top edge, clipped to the cell.
// - Only the cells in view are drawn; nothing is kept per cell, so a grid of
//   100,000 rows costs no more to draw than one of 10.
// - Options: goFixedVertLine/goFixedHorzLine/goVertLine/goHorzLine choose the
//   lines drawn, goRangeSelect lets a drag or Shift select a range, goColSizing
//   lets the user drag a column border in the fixed rows, goEditing lets the
//   user type into non-fixed cells.
// - `Canvas()` measures text in the grid's Font once the grid has drawn, in the
//   canvas's default font before.
// - A grid never pops up its PopupMenu by itself; OnMouseUp does what it wants.
// - Each column keeps its width, so ColCount is at most MaxGridColCount
//   (1,048,576); more raises EInvalidGridOperation("Grid too large for
//   operation") and leaves the grid as it was.
// - `TStringGrid` keeps a text for each cell (empty until set); setting a cell
//   redraws it.
// Engine: a QAbstractScrollArea of Qt 6 Widgets that paints the cells itself.
#pragma once

#include <exception>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "classlib/gui/Controls.h"

namespace classlib {

constexpr int MaxGridColCount = 1 << 20;

class EInvalidGridOperation : public Exception {
public:
    using Exception::Exception;
};

enum TGridOption {
    goFixedVertLine,
    goFixedHorzLine,
    goVertLine,
    goHorzLine,
    goRangeSelect,
    goDrawFocusSelected,
    goRowSizing,
    goColSizing,
    goRowMoving,
    goColMoving,
    goEditing,
    goTabs,
    goRowSelect,
    goAlwaysShowEditor,
    goThumbTracking
};
using TGridOptions = TSet<TGridOption>;

enum TGridDrawStateValue { gdSelected, gdFocused, gdFixed };
using TGridDrawState = TSet<TGridDrawStateValue>;

struct TGridRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

using TSelectCellEvent = TMethod<void(TObject* Sender, int ACol, int ARow, bool& CanSelect)>;

namespace detail {
struct GridImpl;
class GridView;
}  // namespace detail

class TCustomGrid : public TWinControl {
    CLASSLIB_CLASS(TCustomGrid, TWinControl)
public:
    ~TCustomGrid() override;

    int ColCount() const { return colCount_; }
    void SetColCount(int value);
    int RowCount() const { return rowCount_; }
    void SetRowCount(int value);
    int FixedCols() const { return fixedCols_; }
    void SetFixedCols(int value);
    int FixedRows() const { return fixedRows_; }
    void SetFixedRows(int value);

    int DefaultColWidth() const { return defaultColWidth_; }
    void SetDefaultColWidth(int value);  // resets every column to it
    int DefaultRowHeight() const { return defaultRowHeight_; }
    void SetDefaultRowHeight(int value);  // resets every row to it
    int GridLineWidth() const { return gridLineWidth_; }
    void SetGridLineWidth(int value);

    int ColWidths(int index) const;
    // Raises EInvalidGridOperation("Grid index out of range") for an index
    // outside the columns; setting the width a column has changes nothing.
    void SetColWidths(int index, int width);
    int RowHeights(int index) const;
    void SetRowHeights(int index, int height);

    TGridOptions Options() const { return options_; }
    void SetOptions(TGridOptions options);

    TColor FixedColor() const { return fixedColor_; }
    void SetFixedColor(TColor color);

    // The current cell.
    int Col() const { return col_; }
    int Row() const { return row_; }
    void SetCol(int value);
    void SetRow(int value);
    TGridRect Selection() const { return selection_; }

    // First scrollable column and row in view.
    int LeftCol() const { return leftCol_; }
    int TopRow() const { return topRow_; }
    void SetLeftCol(int value);
    void SetTopRow(int value);
    int VisibleRowCount() const;
    int VisibleColCount() const;

    // The cell's rectangle in client coordinates, lines excluded; empty when
    // the cell is out of view.
    TRect CellRect(int col, int row) const;
    // The cell under a client point; false when there is none.
    bool MouseToCell(int x, int y, int& col, int& row) const;

    TCanvas* Canvas() { return &canvas_; }

    bool EditorMode() const;
    void SetEditorMode(bool value);

    // Number of times the grid has painted: lets a test see redraws.
    long long PaintCount() const { return paintCount_; }

    TSelectCellEvent OnSelectCell;

    // Drawing and editing hooks; the derived class supplies the cells.
    virtual String CellText(int col, int row) const;
    virtual String GetEditText(int col, int row);
    virtual void SetEditText(int col, int row, const String& text);
    virtual bool CanEditCell(int col, int row) const;

protected:
    explicit TCustomGrid(TComponent* AOwner);

    // Draws one cell; `rect` is in client coordinates.
    virtual void DrawCell(int col, int row, const TRect& rect, TGridDrawState state);
    // A click on a cell of the fixed rows (a title).
    virtual void FixedCellClick(int col, int row);
    virtual bool SelectCell(int col, int row);
    // Called after the current cell moved.
    virtual void CurrentCellMoved() {}
    // Ctrl+End: the current cell to the last row, in its column.
    virtual void MoveToLastRow(bool extend);
    // A cell's drawing raised: the cell stays empty, and the failure goes to
    // the application after the paint, once while it stays the same.
    void ReportPaintFailure(const std::exception_ptr& failure);
    // Called after a column width changed (SetColWidths, the default width).
    virtual void ColWidthsChanged() {}
    // The rows or columns in view may have changed: a scroll, a resize, a
    // move of the current cell, a new top row.
    virtual void ViewMoved() {}
    // Brings the widget's scroll range and view up to date.
    void SizeChanged();
    void InvalidateCell(int col, int row);
    void InvalidateRow(int row);
    void InvalidateGrid();
    // Moves the current cell, keeping it in view.
    void MoveCurrent(int col, int row, bool extendSelection);
    bool AutoPopupAllowed() const override { return false; }
    void FontChanged() override;

    // Draws the text as every cell does: 2 px right and 2 px below the
    // rectangle's top-left corner, clipped to the rectangle.
    void DrawCellText(const TRect& rect, const String& text, TAlignment alignment = taLeftJustify);

private:
    friend struct detail::GridImpl;
    friend class detail::GridView;
    detail::GridImpl* G() const;
    int ColLeft(int col) const;   // client x of a column in view, -1 when not
    int RowTop(int row) const;
    int RowHeightOf(int row) const;
    void ClampScroll();

    TCanvas canvas_;
    int colCount_ = 5;
    int rowCount_ = 5;
    int fixedCols_ = 1;
    int fixedRows_ = 1;
    int defaultColWidth_ = 64;
    int defaultRowHeight_ = 24;
    int gridLineWidth_ = 1;
    std::vector<int> colWidths_;
    std::vector<int> rowHeights_;  // empty while every row has the default height
    TGridOptions options_{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect};
    TColor fixedColor_ = clBtnFace;
    int col_ = 1;
    int row_ = 1;
    TGridRect selection_{1, 1, 1, 1};
    int leftCol_ = 1;
    int topRow_ = 1;
    long long paintCount_ = 0;
    String paintFailure_;  // the last failure of a paint reported
};

class TStringGrid : public TCustomGrid {
    CLASSLIB_CLASS(TStringGrid, TCustomGrid)
public:
    explicit TStringGrid(TComponent* AOwner);
    ~TStringGrid() override;

    // The text of a cell; the empty text for one never set.
    String Cells(int col, int row) const;
    // Sets the text and redraws the cell.
    void SetCells(int col, int row, const String& text);

    String CellText(int col, int row) const override { return Cells(col, row); }
    String GetEditText(int col, int row) override { return Cells(col, row); }
    void SetEditText(int col, int row, const String& text) override { SetCells(col, row, text); }

private:
    // By Key: an export or a paint looks up every cell it shows, in one
    // step rather than down a tree.
    static uint64_t Key(int col, int row) {
        return uint64_t{static_cast<uint32_t>(col)} << 32 | static_cast<uint32_t>(row);
    }
    std::unordered_map<uint64_t, String> cells_;
};

}  // namespace classlib
