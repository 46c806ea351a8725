/*
 * Paints a dataset as a grid and keeps the grid's current cell and the dataset's current record in
 * step. Dataset events arrive through GridDataLink and end in the Link methods, which rebuild the
 * columns, lay out the grid or just redraw. LayoutChanged derives everything the base grid knows
 * (counts, fixed cells, widths) from columns_ and the dataset, so a change to the column list must
 * be followed by it. The flags layingOut_, fetching_ and following_ stop the calls these steps
 * trigger in each other from running in circles, and fetchFailed_ stops reading until LinkActive
 * clears it.
 */
#include "classlib/gui/DBGrids.h"

#include <algorithm>

#include "classlib/gui/DataWork.h"
#include "classlib/gui/Forms.h"
#include "classlib/gui/GuiPrivate.h"

namespace classlib {

namespace {
// In pixels; DrawCell's marks reach 2 pixels to each side of the centre, so they fit with room to
// spare.
constexpr int kIndicatorWidth = 11;
}

// ---------------------------------------------------------------- the data link

namespace detail {

// Holds a plain pointer to the grid that owns it, so it must not outlive that grid; ~TDBGrid drops
// it first.
class GridDataLink : public TDataLink {
public:
    explicit GridDataLink(TDBGrid* grid) : grid_(grid) {}

protected:
    void ActiveChanged() override { grid_->LinkActive(); }
    void DataSetChanged() override { grid_->LinkDataChanged(); }
    // The distance moved is ignored, because the grid reads the dataset's ActiveRecord itself.
    void DataSetScrolled(int) override { grid_->LinkScrolled(); }
    void RecordChanged(TField*) override { grid_->LinkRecordChanged(); }
    // Entering or leaving edit state changes the mark in the indicator column, so the current row
    // has to be redrawn.
    void EditingChanged() override { grid_->LinkRecordChanged(); }
    // Nothing to hand over here: SetEditText writes a cell's text to the field and posts it in one
    // go.
    void UpdateData() override {}

private:
    TDBGrid* grid_;
};

}  // namespace detail

// ---------------------------------------------------------------- columns

String TColumnTitle::Caption() const {
    // The flag decides, not the text, so a caption set to an empty string stays empty instead of
    // falling back to the field's label.
    if (captionSet_) return caption_;
    if (TField* f = column_->Field()) return f->DisplayLabel();
    return column_->FieldName();
}

void TColumnTitle::SetCaption(const String& caption) {
    caption_ = caption;
    captionSet_ = true;
    if (column_->Grid()) column_->Grid()->Invalidate();
}

void TColumnTitle::RestoreDefaults() {
    caption_.clear();
    captionSet_ = false;
    if (column_->Grid()) column_->Grid()->Invalidate();
}

TColumn::TColumn(TDBGrid* grid) : grid_(grid), title_(this) {}
TColumn::~TColumn() = default;

void TColumn::SetFieldName(const String& name) {
    fieldName_ = name;
    // Drops the field found under the old name, so that the next Field() looks up the new one.
    field_ = nullptr;
    if (grid_) grid_->LayoutChanged();
}

TField* TColumn::Field() const {
    // A cached field is returned without asking whether the dataset is still open, which is why
    // LinkActive and LinkDataChanged clear the cache of every column.
    if (TField* f = field_.get()) return f;
    if (!grid_) return nullptr;
    TDataSet* ds = grid_->DataSet();
    if (!ds || !ds->Active() || fieldName_.empty()) return nullptr;
    TField* f = ds->FindField(fieldName_);
    // A failed lookup stores null, so it is simply tried again on the next call; a column may be
    // named before its field exists.
    field_ = f;
    return f;
}

void TColumn::SetVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    if (grid_) grid_->LayoutChanged();
}

void TColumn::SetWidth(int width) {
    // Negative widths become 0. The flag set below keeps LayoutChanged from replacing the width
    // with a measured one.
    width_ = std::max(0, width);
    widthSet_ = true;
    if (grid_) grid_->LayoutChanged();
}

int TColumn::Index() const {
    if (!grid_) return -1;
    // Counts hidden columns too, so this is an index for Columns() and Fields(), not a grid column
    // as ColumnAt takes it.
    const auto& items = grid_->Columns()->items_;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == this) return static_cast<int>(i);
    return -1;
}

TDBGridColumns::~TDBGridColumns() = default;

TColumn* TDBGridColumns::Items(int index) const {
    if (index < 0 || index >= Count()) throw EArgumentError("Column index out of range (" + IntToStr(index) + ")");
    return items_[static_cast<size_t>(index)].get();
}

TColumn* TDBGridColumns::Add() {
    // The first column added by code adopts the default ones instead of dropping them: with three
    // default columns showing, Add leaves four, all customized, and later openings no longer
    // rebuild them.
    if (state_ == csDefault) {
        for (auto& c : items_) c->default_ = false;
        state_ = csCustomized;
    }
    items_.push_back(std::make_unique<TColumn>(grid_));
    TColumn* c = items_.back().get();
    // A provisional width: the new column has no field name yet. Once its field is found,
    // LayoutChanged measures a better one unless a width was set.
    c->width_ = grid_->DefaultColWidth();
    grid_->LayoutChanged();
    return c;
}

void TDBGridColumns::Delete(int index) {
    // Called for its range check alone: a bad index throws before the erase touches the list.
    Items(index);
    items_.erase(items_.begin() + index);
    grid_->LayoutChanged();
}

void TDBGridColumns::Clear() {
    // The state is kept. In csDefault the next LinkActive builds columns again; in csCustomized
    // the list stays empty until Add.
    items_.clear();
    grid_->LayoutChanged();
}

void TDBGridColumns::SetState(TDBGridColumnsState state) {
    if (state == state_) return;
    state_ = state;
    // Columns are dropped in both directions, so switching to csCustomized this way starts with
    // none, unlike Add, which keeps them.
    items_.clear();
    if (state == csDefault) grid_->BuildDefaultColumns();
    grid_->LayoutChanged();
}

// ---------------------------------------------------------------- TDBGrid

TDBGrid::TDBGrid(TComponent* AOwner)
    : TCustomGrid(AOwner), link_(std::make_unique<detail::GridDataLink>(this)), columns_(this) {
    SetOptions(TGridOptions{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goColSizing, goEditing,
                            goDrawFocusSelected});
    titleFont_.OnChange = TNotifyEvent(this, &TDBGrid::TitleFontChanged);
    // Qualified, since a virtual call here could not reach a derived class anyway. It ends in
    // LayoutChanged, which needs link_ and columns_ already built.
    TDBGrid::FontChanged();  // rows and titles fit the fonts from the start
}

void TDBGrid::FontChanged() {
    TCustomGrid::FontChanged();
    // Rows fit the grid's font, as titles fit the title font.
    const int text = std::max(QFontMetrics(detail::ToQFont(*Font())).height(),
                              QFontMetrics(detail::ToQFont(titleFont_)).height());
    // One height serves title and record rows, so the taller font decides: heights of 16 and 19
    // give rows of 23 pixels.
    SetDefaultRowHeight(text + 4);
    LayoutChanged();
}

TDBGrid::~TDBGrid() {
    // Done by hand because link_ is declared before columns_ and shown_ and would otherwise be
    // destroyed after them, while it can still call in.
    link_.reset();  // no more calls from the dataset while we go
}

TDataSource* TDBGrid::DataSource() const { return link_->DataSource(); }
void TDBGrid::SetDataSource(TDataSource* source) {
    link_->SetDataSource(source);
    // Rebuilds columns and rows for the new source directly; without an open dataset that leaves
    // no default columns and one empty row.
    LinkActive();
}
TDataSet* TDBGrid::DataSet() const { return link_->DataSet(); }

TField* TDBGrid::Fields(int index) const {
    // Indexes all columns, hidden ones included, whereas ColumnAt counts only those shown.
    if (index < 0 || index >= columns_.Count()) return nullptr;
    return columns_.items_[static_cast<size_t>(index)]->Field();
}

TColumn* TDBGrid::ColumnAt(int col) const {
    // With the indicator on, grid column 0 gives -1 and so null, and grid column 2 gives
    // shown_[1].
    const int i = col - IndicatorCols();
    if (i < 0 || i >= static_cast<int>(shown_.size())) return nullptr;
    return shown_[static_cast<size_t>(i)];
}

TColumn* TDBGrid::SelectedColumn() const { return ColumnAt(Col()); }
TField* TDBGrid::SelectedField() const {
    TColumn* c = SelectedColumn();
    return c ? c->Field() : nullptr;
}

void TDBGrid::SetDBOptions(TDBGridOptions options) {
    dbOptions_ = options;
    // Starts from the options in force, so those without a counterpart here, such as
    // goDrawFocusSelected, survive.
    TGridOptions g = Options();
    auto set = [&](TGridOption o, bool on) { on ? g.Include(o) : g.Exclude(o); };
    set(goEditing, options.Contains(dgEditing));
    set(goVertLine, options.Contains(dgColLines));
    set(goFixedVertLine, options.Contains(dgColLines));
    set(goHorzLine, options.Contains(dgRowLines));
    set(goFixedHorzLine, options.Contains(dgRowLines));
    set(goColSizing, options.Contains(dgColumnResize));
    set(goRowSelect, options.Contains(dgRowSelect));
    set(goTabs, options.Contains(dgTabs));
    SetOptions(g);
    LayoutChanged();
}

int TDBGrid::DefaultWidth(const TColumn* column) const {
    TField* f = column->Field();
    const QFontMetrics fm(detail::ToQFont(*Font()));
    const QFontMetrics tm(detail::ToQFont(titleFont_));
    // Limits very wide fields: a DisplayWidth of 100 counts as 40 characters, so with digits 7
    // pixels wide the data asks for 280, and the column gets 284 unless its title is wider.
    const int chars = f ? std::clamp(f->DisplayWidth(), 1, 40) : 10;
    const int data = chars * fm.horizontalAdvance(QLatin1Char('0'));
    const int title = tm.horizontalAdvance(detail::Q(column->Title()->Caption()));
    return std::max(data, title) + 4;
}

void TDBGrid::BuildDefaultColumns() {
    // Leaves shown_ pointing at destroyed columns, so each caller goes on to LayoutChanged, which
    // refills it.
    columns_.items_.clear();
    TDataSet* ds = DataSet();
    if (!ds || !ds->Active()) return;
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField* f = ds->Fields(i);
        if (!f->Visible()) continue;
        auto c = std::make_unique<TColumn>(this);
        c->fieldName_ = f->FieldName();
        c->field_ = f;
        c->default_ = true;
        // Measured last, because DefaultWidth reads the field and, through the caption, its label.
        c->width_ = DefaultWidth(c.get());
        columns_.items_.push_back(std::move(c));
    }
}

void TDBGrid::LayoutChanged() {
    // The setters below can call back into the grid; a nested layout would work on half-set
    // counts.
    if (layingOut_) return;
    layingOut_ = true;
    ++updateCount_;
    shown_.clear();
    for (auto& c : columns_.items_)
        if (c->visible_) shown_.push_back(c.get());
    TDataSet* ds = DataSet();
    const int records = ds && ds->Active() ? ds->ViewCount() : 0;
    const int ind = IndicatorCols(), titles = TitleRows();
    // The base grid needs one non-fixed row and column: an empty grid shows one empty row.
    SetFixedCols(0);
    // Fixed rows and columns go to 0 first, so that the counts can shrink without ever falling to
    // the old fixed number.
    SetFixedRows(0);
    // With the indicator and 3 shown columns this is 4. With none shown it is 1 + 1 = 2, so an
    // empty column remains beside the fixed indicator.
    SetColCount(std::max(1, ind + static_cast<int>(shown_.size())) + (shown_.empty() ? ind : 0));
    SetRowCount(titles + std::max(1, records));
    SetFixedCols(ind);
    SetFixedRows(titles);
    if (ind) SetColWidths(0, kIndicatorWidth);
    for (size_t i = 0; i < shown_.size(); ++i) {
        TColumn* c = shown_[i];
        // Only a customized column with a field and no width of its own is measured again; default
        // columns were measured when built.
        if (!c->widthSet_ && !c->default_ && c->Field()) c->width_ = DefaultWidth(c);
        SetColWidths(ind + static_cast<int>(i), c->width_);
    }
    // Cleared before ViewMoved, which does nothing while it is set. ViewMoved may read records and
    // add rows, so FollowRecord comes after it and can find the current record's row.
    layingOut_ = false;
    ViewMoved();
    FollowRecord();
    InvalidateGrid();
}

int TDBGrid::RowsInView() const {
    const int step = std::max(1, DefaultRowHeight() + GridLineWidth());
    // The extra row covers one cut off at the bottom: 200 pixels at 20 per row give 11.
    return std::max(1, ClientHeight() / step + 1);
}

void TDBGrid::SyncRowCount() {
    TDataSet* ds = DataSet();
    const int records = ds && ds->Active() ? ds->ViewCount() : 0;
    if (TitleRows() + std::max(1, records) != RowCount()) SetRowCount(TitleRows() + std::max(1, records));
}

bool TDBGrid::Readable(int record) const {
    TDataSet* ds = DataSet();
    // The dataset is used unchecked, so callers must have made sure that it exists and is open.
    if (ds->RecordHeld(record)) return true;
    // A draw that happens during a read must not start another, and after a failure each redraw
    // would otherwise fail again.
    if (fetchFailed_ || fetching_ || record >= ds->ViewCount()) return false;
    // A row laid out from the engine's count, drawn before it was read, or
    // one the dataset's window has let go.
    fetching_ = true;
    try {
        ds->FetchRecords(record, 1);
    } catch (const EDatabaseError& e) {
        fetchFailed_ = true;
        // Queued rather than thrown, since this runs in the middle of drawing a cell.
        QueueCall([message = e.Message()] { throw EDatabaseError(message); });
    }
    fetching_ = false;
    return ds->RecordHeld(record);
}

void TDBGrid::ViewMoved() {
    if (layingOut_ || fetching_ || fetchFailed_) return;
    TDataSet* ds = DataSet();
    if (!ds || !ds->Active()) return;
    // The records in view and a screen below them, so the scroll bar and
    // the keys always have a next screen to go to.
    const int first = std::max(0, TopRow() - TitleRows());
    // With 11 rows in view this asks for 23 records.
    const int count = 2 * RowsInView() + 1;
    // Once everything is fetched the range ends at the last record: from 0 with 10 records it is
    // 9, and with none it is -1, which ends the method below. Only the two ends are tested; a gap
    // between them is left for Readable to fill when drawn.
    const int lastHeld = ds->AllFetched() ? std::min(first + count, ds->ViewCount()) - 1 : first + count - 1;
    if (lastHeld < first || (ds->RecordHeld(first) && ds->RecordHeld(lastHeld))) return;
    fetching_ = true;
    try {
        ds->FetchRecords(first, count);
    } catch (const EDatabaseError& e) {
        // Reported once, outside whatever moved the view; the records read
        // stay in view.
        fetching_ = false;
        fetchFailed_ = true;
        QueueCall([message = e.Message()] { throw EDatabaseError(message); });
    }
    fetching_ = false;
    SyncRowCount();
}

void TDBGrid::FollowRecord() {
    TDataSet* ds = DataSet();
    if (!ds || !ds->Active() || ds->ActiveRecord() < 0) return;
    const int row = RowOfRecord(ds->ActiveRecord());
    // A record beyond the rows laid out is not followed, so callers bring the row count up to date
    // first.
    if (row == Row() || row >= RowCount()) return;
    // Tells CurrentCellMoved that this move came from the dataset, so it does not send the dataset
    // there again.
    following_ = true;
    try {
        MoveCurrent(Col(), row, false);
    } catch (...) {
        following_ = false;
        throw;
    }
    following_ = false;
}

void TDBGrid::LinkActive() {
    // A new opening may read again after an earlier failure.
    fetchFailed_ = false;
    for (auto& c : columns_.items_) c->field_ = nullptr;
    if (columns_.state_ == csDefault) BuildDefaultColumns();
    LayoutChanged();
}

void TDBGrid::LinkDataChanged() {
    for (auto& c : columns_.items_) c->field_ = nullptr;
    // Fields may have changed with a reopening: default columns follow them.
    if (columns_.state_ == csDefault) {
        TDataSet* ds = DataSet();
        // Fewer columns than fields is normal, as hidden fields get none. While every column still
        // finds its field the columns are kept, and with them any widths the user dragged.
        bool same = ds && ds->Active() && static_cast<int>(columns_.items_.size()) <= ds->FieldCount();
        for (size_t i = 0; same && i < columns_.items_.size(); ++i) same = columns_.items_[i]->Field() != nullptr;
        if (!same) BuildDefaultColumns();
    }
    LayoutChanged();
}

void TDBGrid::LinkScrolled() {
    ++updateCount_;
    // Must precede FollowRecord, which gives up on a row that is not laid out yet.
    SyncRowCount();  // a move may have read more records
    FollowRecord();
    InvalidateGrid();
}

void TDBGrid::LinkRecordChanged() {
    ++updateCount_;
    TDataSet* ds = DataSet();
    const int records = ds && ds->Active() ? ds->ViewCount() : 0;
    if (TitleRows() + std::max(1, records) != RowCount()) {
        LayoutChanged();  // a record was inserted or deleted
        return;
    }
    // With the row count unchanged, redrawing the current record's row is enough.
    if (ds && ds->ActiveRecord() >= 0) InvalidateRow(RowOfRecord(ds->ActiveRecord()));
}

void TDBGrid::CurrentCellMoved() {
    if (following_) return;
    TDataSet* ds = DataSet();
    if (!ds || !ds->Active() || ds->ViewCount() == 0) return;
    const int record = Row() - TitleRows();
    // SetRecNo counts from 1: with a title row, grid row 5 is record 4 and becomes SetRecNo(5).
    if (record != ds->ActiveRecord() && record >= 0 && record < ds->ViewCount()) ds->SetRecNo(record + 1);
}

void TDBGrid::MoveToLastRow(bool) {
    TDataSet* ds = DataSet();
    if (!ds || !ds->Active()) return;
    TDataWorkProgress work("Last record", "Going to the last record");
    ds->Last();  // the grid follows the record (LinkScrolled)
}

void TDBGrid::ColWidthsChanged() {
    // During a layout the columns not reached yet still have old grid widths, which would be
    // copied over the right ones and marked as set by the user.
    if (layingOut_) return;
    for (size_t i = 0; i < shown_.size(); ++i) {
        const int w = ColWidths(IndicatorCols() + static_cast<int>(i));
        if (w != shown_[i]->width_) {
            shown_[i]->width_ = w;
            shown_[i]->widthSet_ = true;
        }
    }
}

String TDBGrid::CellText(int col, int row) const {
    const int titles = TitleRows();
    TColumn* c = ColumnAt(col);
    if (!c) return String();
    if (row < titles) return c->Title()->Caption();
    TDataSet* ds = DataSet();
    if (!ds || !ds->Active()) return String();
    const int record = row - titles;
    TField* f = c->Field();
    // May read from the dataset although the method is const, which is why the fetch flags are
    // mutable.
    if (!f || !Readable(record)) return String();
    return ds->FieldTextAt(record, f->Index(), true);
}

String TDBGrid::GetEditText(int col, int row) {
    TColumn* c = ColumnAt(col);
    TDataSet* ds = DataSet();
    if (!c || !ds || !ds->Active() || !c->Field()) return String();
    const int record = row - TitleRows();
    if (record < 0 || !Readable(record)) return String();
    // Passes false where CellText passes true; SetEditText compares against this same form of the
    // text.
    return ds->FieldTextAt(record, c->Field()->Index(), false);
}

bool TDBGrid::CanEditCell(int col, int row) const {
    if (readOnly_ || !dbOptions_.Contains(dgEditing) || row < TitleRows()) return false;
    TColumn* c = ColumnAt(col);
    TDataSet* ds = DataSet();
    if (!c || !ds || !ds->Active()) return false;
    TField* f = c->Field();
    return f && !f->ReadOnly() && f->FieldKind() == TFieldKind::fkData && ds->CanModify();
}

void TDBGrid::SetEditText(int col, int row, const String& text) {
    TColumn* c = ColumnAt(col);
    TDataSet* ds = DataSet();
    if (!c || !ds || !ds->Active() || !c->Field()) return;
    const int record = row - TitleRows();
    // Edit works on the current record, so the dataset has to be on the edited row first.
    if (record != ds->ActiveRecord() && record >= 0 && record < ds->ViewCount()) ds->SetRecNo(record + 1);
    TField* f = c->Field();
    // Leaving a cell with its text unchanged must not edit and post the record; if an edit is
    // already under way, it goes on and is posted.
    if (ds->FieldTextAt(record, f->Index(), false) == text && ds->State() == TDataSetState::dsBrowse) return;
    ds->Edit();
    f->SetAsString(text);
    ds->Post();
}

void TDBGrid::DrawCell(int col, int row, const TRect& rect, TGridDrawState state) {
    QPainter* p = Canvas()->Impl()->painter;
    if (!p) return;
    if (IndicatorCols() && col == 0) {
        TDataSet* ds = DataSet();
        // Without a current record, an ActiveRecord of -1 gives the row just above the records,
        // which the first test rules out, so no mark is drawn.
        if (row >= TitleRows() && ds && ds->Active() && row == RowOfRecord(ds->ActiveRecord())) {
            const int cx = rect.Left + rect.Width() / 2, cy = rect.Top + rect.Height() / 2;
            p->save();
            p->setRenderHint(QPainter::Antialiasing, false);
            p->setBrush(p->pen().color());
            if (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert) {
                p->drawLine(cx, cy - 4, cx, cy + 4);  // an I-beam: the record is being edited
                p->drawLine(cx - 2, cy - 4, cx + 2, cy - 4);
                p->drawLine(cx - 2, cy + 4, cx + 2, cy + 4);
            } else {
                const QPoint tri[3] = {QPoint(cx - 2, cy - 4), QPoint(cx + 2, cy), QPoint(cx - 2, cy + 4)};
                p->drawPolygon(tri, 3);
            }
            p->restore();
        }
        return;
    }
    if (row < TitleRows()) {
        // Titles in the title font, placed like every cell's text.
        const QFont f = detail::ToQFont(titleFont_);
        const QFontMetrics fm(f);
        p->save();
        p->setFont(f);
        // Qt places text by its baseline, hence the ascent on top of the 2-pixel margin.
        p->drawText(rect.Left + 2, rect.Top + 2 + fm.ascent(), detail::Q(CellText(col, row)));
        p->restore();
        return;
    }
    (void)state;
    const TColumn* column = ColumnAt(col);
    const TField* field = column ? column->Field() : nullptr;
    DrawCellText(rect, CellText(col, row), field ? field->Alignment() : taLeftJustify);
}

void TDBGrid::FixedCellClick(int col, int row) {
    // Fixed cells beside the records are the indicator's and are ignored; in the corner above them
    // ColumnAt gives null, so no title click is raised either.
    if (row >= TitleRows() || row < 0) return;
    if (TColumn* c = ColumnAt(col)) TitleClick(c);
}

void TDBGrid::TitleClick(TColumn* column) {
    if (OnTitleClick) OnTitleClick(column);
}

}  // namespace classlib
