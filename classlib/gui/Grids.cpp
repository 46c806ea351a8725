/*
 * Draws and drives a scrolling grid of cells with fixed title rows and columns, a current cell, a
 * range selection and an in-place text editor. The grid object holds counts, sizes, selection and
 * scroll position; the Qt view turns paint, mouse, key and scroll events into calls on it, inside
 * the exception guard. Changes of size or position end in ClampScroll, which puts the first
 * visible row and column back in range, sets the scroll bars, moves the editor and asks for a
 * repaint. Moves of the current cell go through MoveCurrent, where a handler can refuse them.
 * Painting calls DrawCell for each cell in view, and a committed edit comes back through
 * SetEditText.
 */
#include "classlib/gui/Grids.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollBar>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "classlib/gui/Forms.h"
#include "classlib/gui/GuiPrivate.h"

namespace classlib {

namespace {
constexpr int kSizingMargin = 3;  // pixels either side of a border that start a column drag
}

// ---------------------------------------------------------------- the widget

namespace detail {

class GridView;

struct GridImpl : ControlImpl {
    // Null until MakeGridImpl has set it, so ClampScroll and the editor methods test it before
    // use.
    GridView* view = nullptr;
};

class GridView : public QAbstractScrollArea {
public:
    // Runs while the grid behind the pointer is still being constructed (see MakeGridImpl), so it
    // may store the pointer but must not call the grid.
    explicit GridView(TCustomGrid* grid) : grid_(grid) {
        setFocusPolicy(Qt::StrongFocus);
        // Move events are needed with no button down as well, to show the split cursor over a
        // column border.
        viewport()->setMouseTracking(true);
        // paintEvent fills the background itself.
        viewport()->setAutoFillBackground(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }

    TCustomGrid* grid_;
    // Created at the first edit, then hidden and shown again for later ones; its existence does
    // not mean that a cell is being edited.
    QLineEdit* editor = nullptr;
    // The cell being edited, kept apart from the grid's current cell so that the text goes back to
    // the cell it came from. -1 means no edit is going on; EditorMode and HideEditor rely on that.
    int editCol = -1, editRow = -1;
    // Column sizing.
    bool sizing = false;
    int sizingCol = -1;
    // Widths during a drag are worked out from the place and width at the press, not from the last
    // move, so rounding or clamping on the way does not add up.
    int sizingStartX = 0;
    int sizingStartWidth = 0;
    // Title press, waiting for its release.
    int pressedCol = -1, pressedRow = -1;
    // True from a press on an ordinary cell until the button is released, when goRangeSelect is
    // set; moves in between extend the selection.
    bool selecting = false;

    void ShowEditor(const QString& text, bool selectAll);
    void HideEditor(bool commit);
    void PlaceEditor();
    // The column whose right border is under x, within the sizing margin; -1 when none.
    int BorderAt(int x, int y) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override {
        QAbstractScrollArea::resizeEvent(e);
        RunWithExceptionHandler([&] {
            grid_->SizeChanged();
            grid_->ViewMoved();
        });
    }
    // The pixel distances are ignored: the bars count whole rows and columns, with 0 standing for
    // the first one that is not fixed. With 1 fixed row and a bar value of 4, topRow_ becomes 5.
    // The whole viewport is repainted because the fixed cells must stay in place while the others
    // move.
    void scrollContentsBy(int, int) override {
        RunWithExceptionHandler([&] {
            // Both positions must be set before PlaceEditor, which finds the cell through them.
            grid_->topRow_ = grid_->fixedRows_ + verticalScrollBar()->value();
            grid_->leftCol_ = grid_->fixedCols_ + horizontalScrollBar()->value();
            PlaceEditor();
            viewport()->update();
            grid_->ViewMoved();
        });
    }
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool focusNextPrevChild(bool next) override {
        // Returning false lets Qt deliver Tab to keyPressEvent, which moves to the next column;
        // otherwise Tab would leave the grid.
        if (grid_->Options().Contains(goTabs)) return false;
        return QAbstractScrollArea::focusNextPrevChild(next);
    }
};

// Pixel sums over many rows or columns are made in 64 bits and saturate:
// a place beyond the int range is far out of view anyway.
static int Saturate(int64_t v) {
    // For example, 100,000,000 rows of 25 pixels give 2,500,000,000, which comes back as
    // 2,147,483,647 instead of wrapping to a negative place that would read as scrolled out.
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
// One column's width, one row's height or the line width: the widget limit.
static int CellSize(int v) { return std::clamp(v, 0, QWIDGETSIZE_MAX); }

// With a left edge of 0 and a width of 64, the border is at 64 and x from 61 to 67 hits it. Where
// the margins of two borders overlap, the column further left wins.
int GridView::BorderAt(int x, int y) const {
    const TCustomGrid& g = *grid_;
    // Borders are dragged in the fixed rows, or anywhere when there are none.
    if (g.fixedRows_ > 0) {
        int64_t fixedHeight = 0;
        for (int r = 0; r < g.fixedRows_; ++r) fixedHeight += g.RowHeightOf(r) + g.gridLineWidth_;
        // Below the fixed rows a press near a border must select a cell, not start a drag.
        if (y >= fixedHeight) return -1;
    }
    for (int c = 0; c < g.colCount_; ++c) {
        if (c >= g.fixedCols_ && c < g.leftCol_) continue;
        const int left = g.ColLeft(c);
        // ColLeft gives -1 for a column scrolled out of view.
        if (left < 0) continue;
        // Visible columns run from left to right, so no later border can be near x.
        if (left > x + kSizingMargin) break;
        const int right = left + g.colWidths_[static_cast<size_t>(c)];
        if (std::abs(x - right) <= kSizingMargin) return c;
    }
    return -1;
}

// Walks the fixed rows, then jumps to topRow_, and does the same for columns, stopping at the edge
// of the viewport, so the cost depends on what is visible and not on the size of the grid. Cells
// outside the area to be repainted are skipped but still move x and y on.
void GridView::paintEvent(QPaintEvent* e) {
    TCustomGrid& g = *grid_;
    ++g.paintCount_;
    QPainter p(viewport());
    CanvasImpl* canvas = g.canvas_.Impl();
    // The canvas draws and measures in the grid's font from now on.
    g.canvas_.Font()->Assign(*g.Font());
    // DrawCellText draws through this pointer. It must be cleared before the local painter ends,
    // and since the guard below lets nothing escape, the line that clears it is reached even after
    // an error.
    canvas->painter = &p;
    p.setFont(canvas->font);
    const QPalette pal = palette();
    const QRect clip = e->rect();
    QColor base = g.Color() == clDefault ? pal.color(QPalette::Base) : ToQColor(g.Color());
    p.fillRect(clip, base);
    const QColor fixedBack = ToQColor(g.fixedColor_);
    const QColor lineColor = pal.color(QPalette::Mid);
    const QColor fixedLineColor = pal.color(QPalette::Dark);
    const int line = g.gridLineWidth_;
    const int w = viewport()->width();
    const int h = viewport()->height();
    const TGridOptions opt = g.options_;
    const TGridRect sel = g.selection_;

    // Holds the first error only; later cells are still drawn.
    std::exception_ptr failure;
    RunWithExceptionHandler([&] {
        int y = 0;
        for (int r = 0; r < g.rowCount_ && y < h; ++r) {
            // Rows between the fixed ones and topRow_ are scrolled out. This jump, like the one
            // for columns, needs topRow_ to be at least fixedRows_, or it would go backwards and
            // repeat rows.
            if (r >= g.fixedRows_ && r < g.topRow_) r = g.topRow_;
            if (r >= g.rowCount_) break;
            const int rh = g.RowHeightOf(r);
            if (y + rh + line >= clip.top() && y <= clip.bottom()) {
                int x = 0;
                for (int c = 0; c < g.colCount_ && x < w; ++c) {
                    if (c >= g.fixedCols_ && c < g.leftCol_) c = g.leftCol_;
                    if (c >= g.colCount_) break;
                    const int cw = g.colWidths_[static_cast<size_t>(c)];
                    const bool fixed = c < g.fixedCols_ || r < g.fixedRows_;
                    if (x + cw + line >= clip.left() && x <= clip.right()) {
                        TGridDrawState state;
                        QColor back = base;
                        if (fixed) {
                            state.Include(gdFixed);
                            back = fixedBack;
                        } else {
                            // The current cell normally keeps the plain background inside a
                            // selection, marked by its dotted frame; goRowSelect or
                            // goDrawFocusSelected makes it highlighted like the rest.
                            const bool current = c == g.col_ && r == g.row_;
                            const bool inSel = c >= sel.Left && c <= sel.Right && r >= sel.Top && r <= sel.Bottom;
                            if (current) state.Include(gdFocused);
                            if (inSel || (opt.Contains(goRowSelect) && r == g.row_)) state.Include(gdSelected);
                            if (state.Contains(gdSelected) && (!current || opt.Contains(goRowSelect) ||
                                                               opt.Contains(goDrawFocusSelected)))
                                back = pal.color(QPalette::Highlight);
                        }
                        const QRect cell(x, y, cw, rh);
                        p.fillRect(cell, back);
                        if (line > 0) {
                            const bool vert = fixed ? opt.Contains(goFixedVertLine) : opt.Contains(goVertLine);
                            const bool horz = fixed ? opt.Contains(goFixedHorzLine) : opt.Contains(goHorzLine);
                            const QColor lc = fixed ? fixedLineColor : lineColor;
                            // Lines lie to the right of and below the cell, outside its rectangle.
                            // The vertical one is longer by the line width so that the corner is
                            // filled too.
                            if (vert) p.fillRect(QRect(x + cw, y, line, rh + line), lc);
                            if (horz) p.fillRect(QRect(x, y + rh, cw + line, line), lc);
                        }
                        QColor textColor = fixed ? pal.color(QPalette::ButtonText) : ToQColor(g.Font()->Color());
                        if (!fixed && back == pal.color(QPalette::Highlight) && state.Contains(gdSelected))
                            textColor = pal.color(QPalette::HighlightedText);
                        p.setPen(textColor);
                        // Keeps text that is wider than its column from running into the
                        // neighbouring cells.
                        p.setClipRect(cell.intersected(clip));
                        // A cell that cannot be drawn stays empty; its error is
                        // reported after the paint (ReportPaintFailure).
                        try {
                            g.DrawCell(c, r, TRect{x, y, x + cw, y + rh}, state);
                        } catch (...) {
                            if (!failure) failure = std::current_exception();
                        }
                        // The focus frame and the next cell's background must not be cut by this
                        // cell's clip.
                        p.setClipping(false);
                        if (state.Contains(gdFocused) && hasFocus()) {
                            p.setPen(QPen(pal.color(QPalette::Text), 1, Qt::DotLine));
                            p.drawRect(cell.adjusted(0, 0, -1, -1));
                        }
                    }
                    x += cw + line;
                }
            }
            y += rh + line;
        }
    });
    canvas->painter = nullptr;
    if (failure) g.ReportPaintFailure(failure);
}

// A left press has three outcomes, tried in this order: start a column drag, remember a fixed cell
// for its click, or move the current cell. The border comes first because it lies within the fixed
// cells, which would otherwise take the press.
void GridView::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (e->button() != Qt::LeftButton) return;
    RunWithExceptionHandler([&] {
        TCustomGrid& g = *grid_;
        if (g.options_.Contains(goColSizing)) {
            const int c = BorderAt(pos.x(), pos.y());
            if (c >= 0) {
                sizing = true;
                sizingCol = c;
                sizingStartX = pos.x();
                sizingStartWidth = g.ColWidths(c);
                return;
            }
        }
        int c, r;
        if (!g.MouseToCell(pos.x(), pos.y(), c, r)) return;
        if (r < g.fixedRows_ || c < g.fixedCols_) {
            // The click is reported on release, and only over the same cell, so a press can be
            // taken back by moving away.
            pressedCol = c;
            pressedRow = r;
            return;
        }
        const bool extend = g.options_.Contains(goRangeSelect) && (e->modifiers() & Qt::ShiftModifier);
        // MoveCurrent ends an edit only once the move has been accepted; here the text is stored
        // even if the new cell is then refused.
        if (editor && (editCol != c || editRow != r)) HideEditor(true);
        g.MoveCurrent(c, r, extend);
        selecting = g.options_.Contains(goRangeSelect);
    });
}

void GridView::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    RunWithExceptionHandler([&] {
        TCustomGrid& g = *grid_;
        if (sizing) {
            // A column 64 wide, pressed at x = 63 and dragged to x = 83, becomes 64 + 83 - 63 = 84
            // wide. Dragging past its left edge gives 0, not a negative width.
            g.SetColWidths(sizingCol, std::max(0, sizingStartWidth + pos.x() - sizingStartX));
            return;
        }
        if (g.options_.Contains(goColSizing) && BorderAt(pos.x(), pos.y()) >= 0)
            viewport()->setCursor(Qt::SplitHCursor);
        else
            viewport()->unsetCursor();
        if (selecting && (e->buttons() & Qt::LeftButton)) {
            int c, r;
            if (g.MouseToCell(pos.x(), pos.y(), c, r) && c >= g.fixedCols_ && r >= g.fixedRows_ &&
                (c != g.col_ || r != g.row_))
                g.MoveCurrent(c, r, true);
        }
    });
}

void GridView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const QPoint pos = e->position().toPoint();
    selecting = false;
    if (sizing) {
        sizing = false;
        RunWithExceptionHandler([&] { grid_->SetColWidths(sizingCol, std::max(0, sizingStartWidth + pos.x() - sizingStartX)); });
        return;
    }
    const int pc = pressedCol, pr = pressedRow;
    // Cleared before the click is handled, so a handler that brings up other windows or further
    // events finds no press pending.
    pressedCol = pressedRow = -1;
    if (pc < 0) return;
    RunWithExceptionHandler([&] {
        int c, r;
        if (grid_->MouseToCell(pos.x(), pos.y(), c, r) && c == pc && r == pr) grid_->FixedCellClick(c, r);
    });
}

void GridView::mouseDoubleClickEvent(QMouseEvent* e) {
    // Qt sends a double click in place of the second press, so the press is handled here first;
    // that makes the cell under the mouse current before its editor opens.
    mousePressEvent(e);
    RunWithExceptionHandler([&] {
        TCustomGrid& g = *grid_;
        if (g.options_.Contains(goEditing) && g.CanEditCell(g.col_, g.row_)) ShowEditor(Q(g.GetEditText(g.col_, g.row_)), true);
    });
}

// Movement keys pass their target without a range check, since MoveCurrent clamps it: Left in the
// first ordinary column asks for a column too far left and stays where it is. Other keys fall
// through to the editing part.
void GridView::keyPressEvent(QKeyEvent* e) {
    RunWithExceptionHandler([&] {
        TCustomGrid& g = *grid_;
        const bool extend = g.options_.Contains(goRangeSelect) && (e->modifiers() & Qt::ShiftModifier);
        int c = g.col_, r = g.row_;
        // When less than one full row fits, the visible count is 0 and Page Up and Page Down would
        // not move at all.
        const int page = std::max(1, g.VisibleRowCount());
        switch (e->key()) {
            case Qt::Key_Left: g.MoveCurrent(c - 1, r, extend); return;
            case Qt::Key_Right: g.MoveCurrent(c + 1, r, extend); return;
            case Qt::Key_Up: g.MoveCurrent(c, r - 1, extend); return;
            case Qt::Key_Down: g.MoveCurrent(c, r + 1, extend); return;
            case Qt::Key_PageUp: g.MoveCurrent(c, r - page, extend); return;
            case Qt::Key_PageDown: g.MoveCurrent(c, r + page, extend); return;
            case Qt::Key_Home:
                g.MoveCurrent(e->modifiers() & Qt::ControlModifier ? c : g.fixedCols_,
                              e->modifiers() & Qt::ControlModifier ? g.fixedRows_ : r, extend);
                return;
            case Qt::Key_End:
                if (e->modifiers() & Qt::ControlModifier) g.MoveToLastRow(extend);
                else g.MoveCurrent(g.colCount_ - 1, r, extend);
                return;
            // Arrives here only when focusNextPrevChild has declined it. In the last column the
            // clamp keeps the cell where it is; it does not wrap to the next row.
            case Qt::Key_Tab:
                if (g.options_.Contains(goTabs)) g.MoveCurrent(c + 1, r, false);
                return;
            default:
                break;
        }
        if (!g.options_.Contains(goEditing) || !g.CanEditCell(c, r)) return;
        // These keys open the cell with its present text and the cursor at the end, while typing a
        // character below replaces the text with that character.
        if (e->key() == Qt::Key_F2 || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            ShowEditor(Q(g.GetEditText(c, r)), false);
            return;
        }
        const QString text = e->text();
        // The print test drops keys whose text is a control character, such as Backspace or
        // Escape.
        if (!text.isEmpty() && text.at(0).isPrint()) ShowEditor(text, false);
    });
}

namespace {
// The in-place editor: Enter keeps the text, Escape drops it, arrows up and
// down leave the cell.
class CellEditor : public QLineEdit {
public:
    CellEditor(GridView* view, QWidget* parent) : QLineEdit(parent), view_(view) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        switch (e->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                RunWithExceptionHandler([&] { view_->HideEditor(true); });
                return;
            case Qt::Key_Escape:
                RunWithExceptionHandler([&] { view_->HideEditor(false); });
                return;
            case Qt::Key_Up:
            case Qt::Key_Down:
                RunWithExceptionHandler([&] {
                    TCustomGrid* g = view_->grid_;
                    // Column and target row are read before the commit, because storing the text
                    // may run code that moves the current cell.
                    const int c = g->Col(), r = g->Row() + (e->key() == Qt::Key_Up ? -1 : 1);
                    view_->HideEditor(true);
                    // The clamp needs RowCount() - 1 to be at least FixedRows(), which the setters
                    // for row counts ensure. On the last row, Down therefore commits and stays.
                    g->SetRow(std::clamp(r, g->FixedRows(), g->RowCount() - 1));
                    g->SetCol(c);
                });
                return;
            default:
                QLineEdit::keyPressEvent(e);
        }
    }
    void focusOutEvent(QFocusEvent* e) override {
        QLineEdit::focusOutEvent(e);
        // Leaving the editor by a click elsewhere keeps the text. A popup, such as the editor's
        // own context menu, takes the focus only for a while and must not end the edit.
        if (e->reason() != Qt::PopupFocusReason) RunWithExceptionHandler([&] { view_->HideEditor(true); });
    }

private:
    GridView* view_;
};
}  // namespace

// Opens the editor over the current cell. The editor is a child of the viewport, so its geometry
// uses the same coordinates as CellRect.
void GridView::ShowEditor(const QString& text, bool selectAll) {
    TCustomGrid& g = *grid_;
    if (!editor) editor = new CellEditor(this, viewport());
    // Must be set before PlaceEditor, which does nothing while editCol is negative.
    editCol = g.col_;
    editRow = g.row_;
    editor->setFont(g.canvas_.Impl()->font);
    editor->setFrame(false);
    editor->setText(text);
    if (selectAll)
        editor->selectAll();
    else
        editor->end(false);
    PlaceEditor();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
}

// Over the cell being edited, also before the editor first shows and after
// every scroll; a cell scrolled out of view leaves it empty (still editing).
void GridView::PlaceEditor() {
    if (!editor || editCol < 0) return;
    const TRect r = grid_->CellRect(editCol, editRow);
    editor->setGeometry(r.Left, r.Top, r.Width(), r.Height());
}

// Ends the edit and, with `commit`, hands the text to SetEditText. Calling it when no edit is
// going on does nothing.
void GridView::HideEditor(bool commit) {
    if (!editor || editCol < 0) return;
    const int c = editCol, r = editRow;
    // Reset before the editor is hidden: hiding it or moving the focus raises focusOutEvent, which
    // calls HideEditor(true) again. That inner call must find no edit, or Escape would store the
    // text it is meant to drop and Enter would store it twice.
    editCol = editRow = -1;
    const String text = S(editor->text());
    editor->hide();
    setFocus(Qt::OtherFocusReason);
    // Comes last, with the editor closed and the cell in local copies, so SetEditText may move the
    // cell or open the editor again.
    if (commit) grid_->SetEditText(c, r, text);
}

}  // namespace detail

// ---------------------------------------------------------------- TCustomGrid

static std::unique_ptr<detail::ControlImpl> MakeGridImpl(TCustomGrid* grid) {
    // Qt needs its application object before the first widget is made.
    detail::EnsureQtApp();
    auto impl = std::make_unique<detail::GridImpl>();
    auto* view = new detail::GridView(grid);
    view->resize(320, 120);
    impl->view = view;
    impl->widget = view;
    // Cells are painted on the viewport, which leaves out the scroll bars, so that is the client
    // area.
    impl->client = view->viewport();
    return impl;
}

TCustomGrid::TCustomGrid(TComponent* AOwner) : TWinControl(AOwner, MakeGridImpl(this)) {
    Impl()->Attach(this, Impl()->widget, Impl()->client);
    // One width for each column must exist before SizeChanged, since ClampScroll reads colWidths_
    // by index.
    colWidths_.assign(static_cast<size_t>(colCount_), defaultColWidth_);
    SizeChanged();
}

TCustomGrid::~TCustomGrid() = default;

// The cast holds because the constructor passes the object built by MakeGridImpl, which is a
// GridImpl.
detail::GridImpl* TCustomGrid::G() const { return static_cast<detail::GridImpl*>(Impl()); }

// Throws above the limit before anything is changed; values below 1 become 1. Columns that remain
// keep their widths, and new ones get the default.
void TCustomGrid::SetColCount(int value) {
    if (value > MaxGridColCount)
        throw EInvalidGridOperation("Grid too large for operation: " + IntToStr(value) + " columns (at most " +
                                    IntToStr(MaxGridColCount) + ")");
    value = std::max(1, value);
    if (value == colCount_) return;
    // At least one column must stay that is not fixed, and the clamp of col_ below needs its lower
    // bound not to pass the upper. Going from 5 columns with 2 fixed down to 2 leaves 1 fixed, and
    // col_ becomes 1.
    if (fixedCols_ >= value) fixedCols_ = value - 1;
    colCount_ = value;
    colWidths_.resize(static_cast<size_t>(value), defaultColWidth_);
    col_ = std::clamp(col_, fixedCols_, colCount_ - 1);
    // The old range may reach into columns that are gone, so it shrinks to the current cell.
    selection_ = {col_, row_, col_, row_};
    SizeChanged();
}

void TCustomGrid::SetRowCount(int value) {
    value = std::max(1, value);
    if (value == rowCount_) return;
    if (fixedRows_ >= value) fixedRows_ = value - 1;
    rowCount_ = value;
    // An empty rowHeights_ means that every row has the default height; once filled it must hold
    // one entry for each row.
    if (!rowHeights_.empty()) rowHeights_.resize(static_cast<size_t>(value), defaultRowHeight_);
    row_ = std::clamp(row_, fixedRows_, rowCount_ - 1);
    selection_ = {col_, row_, col_, row_};
    SizeChanged();
}

// Unlike SetColCount, which adjusts a value that is too small, this throws when no ordinary column
// would be left.
void TCustomGrid::SetFixedCols(int value) {
    if (value < 0) throw EInvalidGridOperation("Grid index out of range");
    if (value >= colCount_) throw EInvalidGridOperation("Fixed column count must be less than column count");
    fixedCols_ = value;
    // The current cell and the first scrolled column may not lie in the fixed part; making column
    // 0 fixed while it is current moves the current cell to column 1.
    col_ = std::max(col_, fixedCols_);
    leftCol_ = std::max(leftCol_, fixedCols_);
    selection_ = {col_, row_, col_, row_};
    SizeChanged();
}

void TCustomGrid::SetFixedRows(int value) {
    if (value < 0) throw EInvalidGridOperation("Grid index out of range");
    if (value >= rowCount_) throw EInvalidGridOperation("Fixed row count must be less than row count");
    fixedRows_ = value;
    row_ = std::max(row_, fixedRows_);
    // Keeps topRow_ at or past the fixed rows, which the skipping loops in painting and hit
    // testing depend on.
    topRow_ = std::max(topRow_, fixedRows_);
    selection_ = {col_, row_, col_, row_};
    SizeChanged();
}

void TCustomGrid::SetDefaultColWidth(int value) {
    defaultColWidth_ = detail::CellSize(value);
    // Overwrites widths that were set one by one, even when the default itself stays the same.
    colWidths_.assign(static_cast<size_t>(colCount_), defaultColWidth_);
    ColWidthsChanged();
    SizeChanged();
}

void TCustomGrid::SetDefaultRowHeight(int value) {
    defaultRowHeight_ = detail::CellSize(value);
    // Drops heights that were set one by one and returns to the quick way of computing row places
    // from a single height.
    rowHeights_.clear();
    SizeChanged();
}

void TCustomGrid::SetGridLineWidth(int value) {
    value = detail::CellSize(value);
    if (value == gridLineWidth_) return;
    gridLineWidth_ = value;
    SizeChanged();
}

int TCustomGrid::ColWidths(int index) const {
    if (index < 0 || index >= colCount_) throw EInvalidGridOperation("Grid index out of range");
    return colWidths_[static_cast<size_t>(index)];
}

void TCustomGrid::SetColWidths(int index, int width) {
    if (index < 0 || index >= colCount_) throw EInvalidGridOperation("Grid index out of range");
    // Clamped before the comparison, so a negative width for a column that is already 0 wide
    // counts as no change.
    width = detail::CellSize(width);
    int& w = colWidths_[static_cast<size_t>(index)];
    if (w == width) return;
    w = width;
    ColWidthsChanged();
    SizeChanged();
}

// Does no range check: callers pass a valid row. RowHeights is the checked way in.
int TCustomGrid::RowHeightOf(int row) const {
    return rowHeights_.empty() ? defaultRowHeight_ : rowHeights_[static_cast<size_t>(row)];
}

int TCustomGrid::RowHeights(int index) const {
    if (index < 0 || index >= rowCount_) throw EInvalidGridOperation("Grid index out of range");
    return RowHeightOf(index);
}

void TCustomGrid::SetRowHeights(int index, int height) {
    if (index < 0 || index >= rowCount_) throw EInvalidGridOperation("Grid index out of range");
    height = detail::CellSize(height);
    if (RowHeightOf(index) == height) return;
    // The first height that differs creates an entry for every row. From then on RowTop,
    // MouseToCell and the scroll limits add up rows one at a time instead of multiplying.
    if (rowHeights_.empty()) rowHeights_.assign(static_cast<size_t>(rowCount_), defaultRowHeight_);
    rowHeights_[static_cast<size_t>(index)] = height;
    SizeChanged();
}

void TCustomGrid::SetOptions(TGridOptions options) {
    if (options == options_) return;
    // Switching editing off keeps what was typed: SetEditorMode(false) commits, and it does so
    // while the old options still apply.
    if (!options.Contains(goEditing) && EditorMode()) SetEditorMode(false);
    options_ = options;
    InvalidateGrid();
}

void TCustomGrid::SetFixedColor(TColor color) {
    fixedColor_ = color;
    InvalidateGrid();
}

void TCustomGrid::SetCol(int value) { MoveCurrent(value, row_, false); }
void TCustomGrid::SetRow(int value) { MoveCurrent(col_, value, false); }

void TCustomGrid::SetLeftCol(int value) {
    // ClampScroll may lower this further, to the last position that still fills the view.
    leftCol_ = std::clamp(value, fixedCols_, colCount_ - 1);
    ClampScroll();
}

void TCustomGrid::SetTopRow(int value) {
    topRow_ = std::clamp(value, fixedRows_, rowCount_ - 1);
    ClampScroll();
    ViewMoved();
}

// Gives the left edge in view coordinates, or -1 for a column scrolled out to the left. With
// columns of 64, a line of 1, 1 fixed column and leftCol_ 3: column 0 is at 0, column 2 gives -1,
// and column 4 is at 65 + 65 = 130. Columns beyond the right edge still get a place.
int TCustomGrid::ColLeft(int col) const {
    int64_t x = 0;
    if (col < fixedCols_) {
        for (int c = 0; c < col; ++c) x += colWidths_[static_cast<size_t>(c)] + gridLineWidth_;
        return detail::Saturate(x);
    }
    if (col < leftCol_) return -1;
    for (int c = 0; c < fixedCols_; ++c) x += colWidths_[static_cast<size_t>(c)] + gridLineWidth_;
    for (int c = leftCol_; c < col; ++c) x += colWidths_[static_cast<size_t>(c)] + gridLineWidth_;
    return detail::Saturate(x);
}

// Same rule as ColLeft, with a shortcut for equal heights. With a step of 20, 1 fixed row and
// topRow_ 5, row 7 is the fourth row shown and lies at (1 + 7 - 5) * 20 = 60.
int TCustomGrid::RowTop(int row) const {
    int64_t y = 0;
    if (rowHeights_.empty()) {
        const int64_t step = int64_t{defaultRowHeight_} + gridLineWidth_;
        if (row < fixedRows_) return detail::Saturate(row * step);
        if (row < topRow_) return -1;
        return detail::Saturate((int64_t{fixedRows_} + row - topRow_) * step);
    }
    if (row < fixedRows_) {
        for (int r = 0; r < row; ++r) y += RowHeightOf(r) + gridLineWidth_;
        return detail::Saturate(y);
    }
    if (row < topRow_) return -1;
    for (int r = 0; r < fixedRows_; ++r) y += RowHeightOf(r) + gridLineWidth_;
    for (int r = topRow_; r < row; ++r) y += RowHeightOf(r) + gridLineWidth_;
    return detail::Saturate(y);
}

// Empty for an invalid cell and for one wholly out of view. A cell partly in view gets its full
// rectangle, which may reach past the client area; the grid lines are not included.
TRect TCustomGrid::CellRect(int col, int row) const {
    if (col < 0 || col >= colCount_ || row < 0 || row >= rowCount_) return {};
    const int x = ColLeft(col), y = RowTop(row);
    if (x < 0 || y < 0 || x >= ClientWidth() || y >= ClientHeight()) return {};
    return {x, y, x + colWidths_[static_cast<size_t>(col)], y + RowHeightOf(row)};
}

// Returns false with both results -1 when the point lies outside the cells. The line after a cell
// counts as part of it: with a width of 64 and a line of 1, x = 64 is column 0 and x = 65 is
// column 1.
bool TCustomGrid::MouseToCell(int x, int y, int& col, int& row) const {
    col = row = -1;
    if (x < 0 || y < 0) return false;
    int cx = 0;
    for (int c = 0; c < colCount_; ++c) {
        if (c >= fixedCols_ && c < leftCol_) c = leftCol_;
        if (c >= colCount_) break;
        cx += colWidths_[static_cast<size_t>(c)] + gridLineWidth_;
        if (x < cx) {
            col = c;
            break;
        }
    }
    int cy = 0;
    if (rowHeights_.empty()) {
        const int step = defaultRowHeight_ + gridLineWidth_;
        if (step > 0) {
            const int k = y / step;
            // With a step of 20, 1 fixed row and topRow_ 5, y = 45 gives k = 2, so the row is 5 +
            // (2 - 1) = 6.
            row = k < fixedRows_ ? k : topRow_ + (k - fixedRows_);
            if (row >= rowCount_) row = -1;
        }
    } else {
        for (int r = 0; r < rowCount_; ++r) {
            if (r >= fixedRows_ && r < topRow_) r = topRow_;
            if (r >= rowCount_) break;
            cy += RowHeightOf(r) + gridLineWidth_;
            if (y < cy) {
                row = r;
                break;
            }
        }
    }
    if (col < 0 || row < 0) {
        col = row = -1;
        return false;
    }
    return true;
}

// Counts the ordinary rows that fit completely below the fixed ones. A client height of 120 with a
// step of 25 and 1 fixed row leaves 95 pixels, so 3 rows; a fourth that is partly visible does not
// count. The result can be 0, so callers that use it as a distance raise it to 1.
int TCustomGrid::VisibleRowCount() const {
    int64_t fixedHeight = 0;
    for (int r = 0; r < fixedRows_; ++r) fixedHeight += RowHeightOf(r) + gridLineWidth_;
    const int avail = detail::Saturate(ClientHeight() - fixedHeight);
    if (rowHeights_.empty()) {
        const int step = defaultRowHeight_ + gridLineWidth_;
        // Rows with neither height nor line take no room, so the remaining ones all fit; this also
        // avoids dividing by zero.
        if (step <= 0) return rowCount_ - topRow_;
        return std::clamp(avail / step, 0, rowCount_ - topRow_);
    }
    int n = 0, used = 0;
    for (int r = topRow_; r < rowCount_; ++r) {
        used += RowHeightOf(r) + gridLineWidth_;
        if (used > avail) break;
        ++n;
    }
    return n;
}

int TCustomGrid::VisibleColCount() const {
    int64_t fixedWidth = 0;
    for (int c = 0; c < fixedCols_; ++c) fixedWidth += colWidths_[static_cast<size_t>(c)] + gridLineWidth_;
    const int avail = detail::Saturate(ClientWidth() - fixedWidth);
    int n = 0, used = 0;
    for (int c = leftCol_; c < colCount_; ++c) {
        used += colWidths_[static_cast<size_t>(c)] + gridLineWidth_;
        if (used > avail) break;
        ++n;
    }
    return n;
}

// Brings scroll position, bars, editor and picture into line with the present counts and sizes.
// Any change to one of these must end here.
void TCustomGrid::ClampScroll() {
    auto* view = G()->view;
    if (!view) return;
    // The last first-row that still fills the view.
    int lastTop = rowCount_ - 1;
    {
        int64_t fixedHeight = 0;
        for (int r = 0; r < fixedRows_; ++r) fixedHeight += RowHeightOf(r) + gridLineWidth_;
        const int avail = detail::Saturate(ClientHeight() - fixedHeight);
        int used = 0;
        int r = rowCount_ - 1;
        if (rowHeights_.empty()) {
            const int step = defaultRowHeight_ + gridLineWidth_;
            const int fit = step > 0 ? std::max(1, avail / step) : rowCount_;
            // With 10 rows, 1 fixed, and room for 3, the last first-row is 10 - 3 = 7: rows 7, 8
            // and 9 fill the view, and the bar runs from 0 to 6. A topRow_ of 9 is pulled back to
            // 7.
            r = std::max(fixedRows_, rowCount_ - fit);
        } else {
            for (; r >= fixedRows_; --r) {
                used += RowHeightOf(r) + gridLineWidth_;
                if (used > avail) break;
            }
            // The loop stops at the row that no longer fits, so the one after it is the answer. If
            // even the last row is too tall, the clamp keeps that row; if they all fit, the answer
            // is fixedRows_ and there is nothing to scroll.
            r = std::clamp(r + 1, fixedRows_, rowCount_ - 1);
        }
        lastTop = std::max(fixedRows_, r);
    }
    int lastLeft = colCount_ - 1;
    {
        int64_t fixedWidth = 0;
        for (int c = 0; c < fixedCols_; ++c) fixedWidth += colWidths_[static_cast<size_t>(c)] + gridLineWidth_;
        const int avail = detail::Saturate(ClientWidth() - fixedWidth);
        int used = 0;
        int c = colCount_ - 1;
        for (; c >= fixedCols_; --c) {
            used += colWidths_[static_cast<size_t>(c)] + gridLineWidth_;
            if (used > avail) break;
        }
        lastLeft = std::clamp(c + 1, fixedCols_, std::max(fixedCols_, colCount_ - 1));
    }
    topRow_ = std::clamp(topRow_, fixedRows_, lastTop);
    leftCol_ = std::clamp(leftCol_, fixedCols_, lastLeft);
    QScrollBar* vs = view->verticalScrollBar();
    QScrollBar* hs = view->horizontalScrollBar();
    // Compared before the ranges are set, as afterwards the old limits are gone.
    const bool ranges = vs->maximum() != lastTop - fixedRows_ || hs->maximum() != lastLeft - fixedCols_;
    {
        // Blocked, so the view is not scrolled again by its own bars; but
        // then the area misses the range change by which it shows or hides
        // a bar, and is told below.
        const QSignalBlocker b1(vs), b2(hs);
        vs->setRange(0, lastTop - fixedRows_);
        vs->setPageStep(std::max(1, VisibleRowCount()));
        vs->setValue(topRow_ - fixedRows_);
        hs->setRange(0, lastLeft - fixedCols_);
        hs->setPageStep(std::max(1, VisibleColCount()));
        hs->setValue(leftCol_ - fixedCols_);
    }
    // The layout can show or hide a bar, which changes the viewport size and leads back here
    // through resizeEvent. Sending it only when a range has changed avoids needless layouts.
    if (ranges) {
        QEvent layout(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(view, &layout);
    }
    view->PlaceEditor();
    InvalidateGrid();
}

void TCustomGrid::SizeChanged() { ClampScroll(); }

void TCustomGrid::InvalidateGrid() {
    if (QWidget* c = detail::ClientOf(this)) c->update();
}

void TCustomGrid::InvalidateCell(int col, int row) {
    const TRect r = CellRect(col, row);
    // Both must be zero to leave: a column of width 0 still has its line to repaint.
    if (r.Width() <= 0 && r.Height() <= 0) return;
    if (QWidget* c = detail::ClientOf(this))
        c->update(QRect(r.Left, r.Top, r.Width() + gridLineWidth_, r.Height() + gridLineWidth_));
}

// The row must be a valid index, since neither RowTop nor RowHeightOf checks it. A row scrolled
// out above is skipped; for one below the view Qt drops the part outside the widget.
void TCustomGrid::InvalidateRow(int row) {
    const int y = RowTop(row);
    if (y < 0) return;
    if (QWidget* c = detail::ClientOf(this)) c->update(QRect(0, y, c->width(), RowHeightOf(row) + gridLineWidth_));
}

// Asked before a move takes effect; a handler refuses by setting the flag to false, and without a
// handler each move is accepted.
bool TCustomGrid::SelectCell(int col, int row) {
    bool can = true;
    if (OnSelectCell) OnSelectCell(this, col, row, can);
    return can;
}

void TCustomGrid::MoveToLastRow(bool extend) { MoveCurrent(col_, rowCount_ - 1, extend); }

// The target is clamped to the ordinary cells, then SelectCell may refuse it, which leaves
// position, selection and editor as they were. After an accepted move the edit is committed, the
// selection updated and the view scrolled just far enough.
void TCustomGrid::MoveCurrent(int col, int row, bool extendSelection) {
    col = std::clamp(col, fixedCols_, colCount_ - 1);
    row = std::clamp(row, fixedRows_, rowCount_ - 1);
    // Staying on the same cell only drops the range; SelectCell and CurrentCellMoved are not
    // called.
    if (col == col_ && row == row_ && !extendSelection) {
        selection_ = {col, row, col, row};
        return;
    }
    if (!SelectCell(col, row)) return;
    if (EditorMode()) SetEditorMode(false);
    // The fixed end of a range is not stored: it is the corner opposite the current cell. With
    // columns 2 to 4 and rows 2 to 5 selected and the current cell at (4, 5), the anchor is (2,
    // 2); extending to (1, 3) then selects columns 1 to 2 and rows 2 to 3. It must be worked out
    // before col_ and row_ change.
    const int anchorCol = selection_.Left == col_ ? selection_.Right : selection_.Left;
    const int anchorRow = selection_.Top == row_ ? selection_.Bottom : selection_.Top;
    col_ = col;
    row_ = row;
    if (extendSelection)
        selection_ = {std::min(anchorCol, col), std::min(anchorRow, row), std::max(anchorCol, col), std::max(anchorRow, row)};
    else
        selection_ = {col, row, col, row};
    // Keep the current cell in view.
    if (row_ < topRow_) topRow_ = row_;
    else if (const int vis = std::max(1, VisibleRowCount()); row_ >= topRow_ + vis) topRow_ = row_ - vis + 1;
    if (col_ < leftCol_) leftCol_ = col_;
    else if (const int vis = std::max(1, VisibleColCount()); col_ >= leftCol_ + vis) leftCol_ = col_ - vis + 1;
    ClampScroll();
    ViewMoved();
    // Last, so that code reacting to the move sees the new cell, selection and scroll position.
    CurrentCellMoved();
}

bool TCustomGrid::EditorMode() const {
    auto* v = G()->view;
    // Tests the edited cell and not whether the editor can be seen, because an edit goes on while
    // its cell is scrolled out of view.
    return v && v->editor && v->editCol >= 0;
}

// Switching on does nothing unless goEditing is set and the cell allows it; switching off stores
// the text. Only Escape in the editor drops it.
void TCustomGrid::SetEditorMode(bool value) {
    auto* v = G()->view;
    if (!v) return;
    if (value) {
        if (!EditorMode() && options_.Contains(goEditing) && CanEditCell(col_, row_))
            v->ShowEditor(detail::Q(GetEditText(col_, row_)), true);
    } else {
        v->HideEditor(true);
    }
}

void TCustomGrid::FontChanged() {
    InvalidateGrid();
}

String TCustomGrid::CellText(int, int) const { return String(); }

// Never from inside a paint: a dialog there would paint again, and a program
// waiting on another process would hang in it. The same failure on every
// paint is reported once.
void TCustomGrid::ReportPaintFailure(const std::exception_ptr& failure) {
    String message;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown error";
    }
    // Only the last message is remembered, so a different failure in between makes the earlier one
    // be reported again.
    if (message == paintFailure_) return;
    paintFailure_ = message;
    // The lambda keeps its own reference to the exception, which outlives the paint; rethrown in
    // the guarded call, it reaches the application's exception handler.
    QueueCall([failure] { std::rethrow_exception(failure); });
}
String TCustomGrid::GetEditText(int col, int row) { return CellText(col, row); }
// The base grid stores no text, so a committed edit is dropped here unless a derived class keeps
// it.
void TCustomGrid::SetEditText(int, int, const String&) {}
bool TCustomGrid::CanEditCell(int col, int row) const { return col >= fixedCols_ && row >= fixedRows_; }
void TCustomGrid::FixedCellClick(int, int) {}

// The default drawing; background, lines and text colour are already set by paintEvent, so an
// override only has to draw the content.
void TCustomGrid::DrawCell(int col, int row, const TRect& rect, TGridDrawState) {
    DrawCellText(rect, CellText(col, row));
}

void TCustomGrid::DrawCellText(const TRect& rect, const String& text, TAlignment alignment) {
    QPainter* p = canvas_.Impl()->painter;
    // There is a painter only during paintEvent; at other times the call draws nothing.
    if (!p || text.empty()) return;
    const QFontMetrics& fm = canvas_.Impl()->Metrics();
    const QString q = detail::Q(text);
    int x = rect.Left + 2;  // 2 pixels from the border it is aligned to
    if (alignment != taLeftJustify) {
        // The room left over after 2 pixels on each side. In a cell 64 wide a text of 20 leaves
        // 40: right-aligned it starts at Left + 42, centred at Left + 22. For a text that is too
        // wide this is negative, so right alignment shows its end and the clip cuts its start.
        const int free = rect.Width() - 4 - fm.horizontalAdvance(q);
        x += alignment == taRightJustify ? free : free / 2;
    }
    // Qt places text by its baseline, so the ascent is added to put the top of the letters 2
    // pixels below the cell's top.
    p->drawText(x, rect.Top + 2 + fm.ascent(), q);
}

// ---------------------------------------------------------------- TStringGrid

TStringGrid::TStringGrid(TComponent* AOwner) : TCustomGrid(AOwner) {}
TStringGrid::~TStringGrid() = default;

// Only cells with text are stored; any other position, even outside the grid, reads as empty.
String TStringGrid::Cells(int col, int row) const {
    auto it = cells_.find(Key(col, row));
    return it == cells_.end() ? String() : it->second;
}

// Positions beyond the present counts are accepted and kept; CellRect is empty for them, so
// nothing is repainted. Empty text removes the entry, which keeps the map as small as the text in
// it.
void TStringGrid::SetCells(int col, int row, const String& text) {
    if (col < 0 || row < 0) throw EInvalidGridOperation("Grid index out of range");
    if (text.empty())
        cells_.erase(Key(col, row));
    else
        cells_[Key(col, row)] = text;
    InvalidateCell(col, row);
}

}  // namespace classlib
