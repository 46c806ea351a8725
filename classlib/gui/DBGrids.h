// DBGrids: the data-aware grid and its columns.
//
// - A `TDBGrid` shows the records of its DataSource's dataset: a title row, a
//   record-indicator column, then one row per record. The view is virtual: it
//   draws the rows in view straight from `TDataSet::FieldTextAt`, holding no
//   widget or copy per record, so 100,000 records scroll as fast as 10. It
//   never asks the dataset for its RecordCount: its rows are the dataset's
//   ViewCount (every record where the engine counts them cheaply, else the
//   records read so far), a row is read when it is drawn, and whenever the
//   view moves the dataset reads the rows in view and a screen below them
//   (again from near them, where the dataset's window has let them go), so
//   without a count the scroll bar grows as records arrive. A failure while reading is shown
//   once, as an error; the records read stay in view.
// - A cell's text is aligned as its field's Alignment says (numbers to the
//   right unless set otherwise). The vertical scroll bar spans the rows laid
//   out and shows as soon as they outgrow the view, also for a dataset
//   opened while the grid is on screen.
// - It follows the dataset's current record, and moving the current cell moves
//   the dataset. Typing into a cell (dgEditing) goes through the dataset's
//   Edit, the field's SetAsString and Post.
// - Columns: when the grid defines none of its own it shows one default column
//   per visible field while the dataset is open. Code may add columns of its
//   own, also one whose FieldName names no field (it shows empty cells).
//   `Fields(i)` is the field of column i, or null when it has none.
// - A column's title caption is the caption set; when none is set, the
//   field's DisplayLabel (its FieldName when the label is empty); for a
//   column without a field, the column's FieldName.
// - A real click on a column title raises OnTitleClick(Column).
// - While the dataset's controls are disabled the dataset tells the grid
//   nothing, so the grid is not redrawn for each move; `UpdateCount()` counts
//   the times the grid refreshed itself for its dataset.
// Engine: the painted grid of Grids.h (Qt 6 Widgets) over the data layer.
#pragma once

#include <memory>
#include <vector>

#include "classlib/data/DB.h"
#include "classlib/gui/Grids.h"

namespace classlib {

class TDBGrid;
class TColumn;

class TColumnTitle : public TObject {
    CLASSLIB_CLASS(TColumnTitle, TObject)
public:
    explicit TColumnTitle(TColumn* column) : column_(column) {}

    // The caption set, else the default of the caption rule above.
    String Caption() const;
    void SetCaption(const String& caption);
    // True once a caption was set; RestoreDefaults clears it.
    bool CaptionAssigned() const { return captionSet_; }
    void RestoreDefaults();

    TColumn* Column() const { return column_; }

private:
    TColumn* column_;
    String caption_;
    bool captionSet_ = false;
};

class TColumn : public TObject {
    CLASSLIB_CLASS(TColumn, TObject)
public:
    explicit TColumn(TDBGrid* grid);
    ~TColumn() override;

    const String& FieldName() const { return fieldName_; }
    void SetFieldName(const String& name);
    // The dataset's field of that name while the dataset is open; null when
    // there is none.
    TField* Field() const;
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    // Width in pixels.
    int Width() const { return width_; }
    void SetWidth(int width);
    TColumnTitle* Title() { return &title_; }
    const TColumnTitle* Title() const { return &title_; }
    TDBGrid* Grid() const { return grid_; }
    // Position in the grid's Columns.
    int Index() const;
    // True for a column the grid made for a field by itself.
    bool IsDefault() const { return default_; }

private:
    friend class TDBGrid;
    friend class TDBGridColumns;
    TDBGrid* grid_;
    String fieldName_;
    mutable TComponentRef<TField> field_;
    TColumnTitle title_;
    int width_ = 64;
    bool visible_ = true;
    bool default_ = false;
    bool widthSet_ = false;
};

enum TDBGridColumnsState { csDefault, csCustomized };

class TDBGridColumns : public TObject {
    CLASSLIB_CLASS(TDBGridColumns, TObject)
public:
    explicit TDBGridColumns(TDBGrid* grid) : grid_(grid) {}
    ~TDBGridColumns() override;

    int Count() const { return static_cast<int>(items_.size()); }
    // Raises EArgumentError out of range.
    TColumn* Items(int index) const;
    TColumn* operator[](int index) const { return Items(index); }
    // Appends a column of the grid's own; default columns become the grid's own too.
    TColumn* Add();
    void Delete(int index);
    void Clear();
    // csDefault: the grid shows one column per visible field; setting it drops
    // the grid's own columns.
    TDBGridColumnsState State() const { return state_; }
    void SetState(TDBGridColumnsState state);
    TDBGrid* Grid() const { return grid_; }

private:
    friend class TDBGrid;
    friend class TColumn;
    TDBGrid* grid_;
    std::vector<std::unique_ptr<TColumn>> items_;
    TDBGridColumnsState state_ = csDefault;
};

enum TDBGridOption {
    dgEditing,
    dgAlwaysShowEditor,
    dgTitles,
    dgIndicator,
    dgColumnResize,
    dgColLines,
    dgRowLines,
    dgTabs,
    dgRowSelect,
    dgAlwaysShowSelection,
    dgConfirmDelete,
    dgCancelOnExit,
    dgMultiSelect
};
using TDBGridOptions = TSet<TDBGridOption>;

using TDBGridClickEvent = TMethod<void(TColumn* Column)>;

namespace detail {
class GridDataLink;
}

class TDBGrid : public TCustomGrid {
    CLASSLIB_CLASS(TDBGrid, TCustomGrid)
public:
    explicit TDBGrid(TComponent* AOwner);
    ~TDBGrid() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;

    TDBGridColumns* Columns() { return &columns_; }
    const TDBGridColumns* Columns() const { return &columns_; }
    // The field of column i; null for a column without one and beyond the columns.
    TField* Fields(int index) const;
    int FieldCount() const { return columns_.Count(); }
    // The column that shows the current cell; null when there is none.
    TColumn* SelectedColumn() const;
    TField* SelectedField() const;

    TFont* TitleFont() { return &titleFont_; }
    TDBGridOptions DBOptions() const { return dbOptions_; }
    void SetDBOptions(TDBGridOptions options);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }

    TDBGridClickEvent OnTitleClick;
    TDBGridClickEvent OnColumnMoved;  // not raised: columns cannot be dragged

    // Times the grid refreshed itself for its dataset (a test's window into
    // "not redrawn for each move").
    long long UpdateCount() const { return updateCount_; }

    String CellText(int col, int row) const override;
    String GetEditText(int col, int row) override;
    void SetEditText(int col, int row, const String& text) override;
    bool CanEditCell(int col, int row) const override;

    // The column shown in grid column `col`; null for the indicator.
    TColumn* ColumnAt(int col) const;
    // The grid row of a record (0-based); the title row is above it.
    int RowOfRecord(int record) const { return record + TitleRows(); }

protected:
    void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) override;
    void FixedCellClick(int col, int row) override;
    void CurrentCellMoved() override;
    // The dataset's real last record, however few records the view lays
    // out so far.
    void MoveToLastRow(bool extend) override;
    void ColWidthsChanged() override;
    void ViewMoved() override;
    void FontChanged() override;
    // Raises OnTitleClick.
    virtual void TitleClick(TColumn* column);

private:
    friend class detail::GridDataLink;
    friend class TDBGridColumns;
    friend class TColumn;
    int TitleRows() const { return dbOptions_.Contains(dgTitles) ? 1 : 0; }
    int IndicatorCols() const { return dbOptions_.Contains(dgIndicator) ? 1 : 0; }
    void LinkActive();
    void LinkDataChanged();
    void LinkScrolled();
    void LinkRecordChanged();
    void BuildDefaultColumns();
    void LayoutChanged();
    void FollowRecord();
    int RowsInView() const;
    // Whether a record can be drawn, reading on to it when needed.
    bool Readable(int record) const;
    // Rows for the records read so far.
    void SyncRowCount();
    int DefaultWidth(const TColumn* column) const;
    void TitleFontChanged(TObject*) { FontChanged(); }

    std::unique_ptr<detail::GridDataLink> link_;
    TDBGridColumns columns_;
    std::vector<TColumn*> shown_;  // visible columns in grid order
    TFont titleFont_;
    TDBGridOptions dbOptions_{dgEditing, dgTitles,     dgIndicator,          dgColumnResize,
                              dgColLines, dgRowLines, dgConfirmDelete, dgCancelOnExit};
    long long updateCount_ = 0;
    bool readOnly_ = false;
    bool following_ = false;
    bool layingOut_ = false;
    mutable bool fetching_ = false;
    mutable bool fetchFailed_ = false;  // reading failed in this opening: reported, not tried again
};

}  // namespace classlib
