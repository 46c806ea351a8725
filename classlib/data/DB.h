// DB: datasets, fields, data sources and data links, over the engines of
// classlib/data/SqlEngine.h (SQLite's C API, Qt SQL for PostgreSQL).
//
// - A `TDataSet` reads the records of one opening as they are needed, in
//   result order, and holds a window of them in memory: `Open` reads a first
//   screen, a move, `FieldTextAt` or a bookmark past the records held reads
//   on to there, and the records far behind go once the window is full
//   (64Ki records or 24 MiB). A record far from the window (a far scroll,
//   `First` after a long read, a bookmark) is read again from the engine by
//   its position; `Last` and `RecordCount` count the records first where
//   the engine can, and read only the last ones. The current record stays
//   held whatever the window does. Engines that cannot read again from a
//   position keep every record they read.
//   A failure while reading is raised (EDatabaseError) by the first read that
//   needs a record past the last one read (a move, FieldTextAt, RecNo, a
//   bookmark, Last, RecordCount), never before: every record read stays
//   reachable, and the statement is never started again from the first record
//   to read past the failure. Edits post
//   through the engine of the derived class (`TTable`, `TADOQuery`) with bound
//   values.
// - Fields belong to their dataset. Default fields are made on `Open` from the
//   result's columns, in result order and named exactly as the driver names
//   them, and freed on `Close`; fields declared in code (calculated, lookup)
//   stay.
// - Controls follow a dataset through a `TDataSource` and a `TDataLink`. While
//   controls are disabled (`DisableControls` nests), links hear of opening,
//   closing and UpdateData (before a post) only, never of moves; the outermost
//   `EnableControls` of an open dataset sends exactly one `DataSetChanged`.
// - Failures raise `EDatabaseError` carrying the driver's message; a failed
//   `Post` keeps the edit state and every value the user typed, so it can be
//   posted again. A post (or delete) whose outcome is unknown raises
//   `EUnknownOutcome` and is never run again: the edit ends (an inserted
//   record goes, an edited one shows the values read before the edit) and the
//   values typed are in the error's text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "classlib/core/Classes.h"

namespace classlib {

// ----- long database work
// While a hook is installed (and not running), a statement of either engine
// (the first records of a sort no index gives, a read from far into a
// result, a count) calls it every kLongDataWorkTickMs while it runs, and a
// run of short statements (a read on through many pages) calls it as one
// long statement does, so a program can go on handling events; the time in
// the hook does not count against the statement's deadline. SQLite calls it
// from inside the statement or waits beside it; a PostgreSQL statement runs
// on a thread beside the calling one, which waits in ticks and calls the
// hook at each. The hook may handle events: while it runs, datasets read
// nothing from their engines and draw only the records they hold, and a
// statement it starts on a PostgreSQL connection that is busy raises
// EDatabaseError. It returns false to stop the work: the statement is
// interrupted (PostgreSQL: the server gets a cancel request) and the call
// that ran it raises EAbort, with every record read before still held and
// the session as it was (on PostgreSQL the transaction, the user's or the
// read's own, stays open and sound, every other cursor reads on, and the
// stopped read goes on from where it stood when asked again). A write that
// the server cancelled did not take effect; one that ended first stands,
// and the next statement raises EAbort instead.
constexpr int kLongDataWorkTickMs = 50;
using TLongDataWorkHook = std::function<bool()>;
// Installs `hook` (null: none) and gives the one it replaces.
TLongDataWorkHook SetLongDataWorkHook(TLongDataWorkHook hook);
// True while the hook runs.
bool LongDataWorkHookRunning();

class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A write whose outcome is unknown: the connection was lost, or the server
// did not answer within the deadline, after the statement was sent. It may
// have taken effect, so it is never sent again.
class EUnknownOutcome : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum class TFieldType {
    ftUnknown,
    ftString,
    ftInteger,
    ftLargeint,
    ftBoolean,
    ftFloat,
    ftFMTBcd,  // exact decimal, kept as the engine's text
    ftDate,
    ftTime,
    ftDateTime,
    ftBlob,
};

// dsCalcFields: only while OnCalcFields runs for one record.
enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields };

class TDataSet;
class TDataSource;
class TDataLink;
namespace detail {
struct Cell;
}

// A mark of one record of one dataset, or none. Within the opening it was
// taken in, it names the record by its position there. It also keeps the
// record's key (the primary key values where the dataset knows its base
// table's key, else every value as read), by which a later opening of the
// same dataset finds the same record however the records are ordered.
class TBookmark {
public:
    TBookmark() = default;
    bool IsNone() const { return dataSet_ == 0; }
    explicit operator bool() const { return !IsNone(); }
    // The same record of the same opening.
    bool operator==(const TBookmark& o) const {
        return dataSet_ == o.dataSet_ && opening_ == o.opening_ && record_ == o.record_;
    }
    bool operator!=(const TBookmark& o) const { return !(*this == o); }

    // The key values, defined in a private header.
    struct Key;

private:
    friend class TDataSet;
    TBookmark(uint64_t dataSet, uint64_t opening, int64_t record, std::shared_ptr<const Key> key)
        : dataSet_(dataSet), opening_(opening), record_(record), key_(std::move(key)) {}
    uint64_t dataSet_ = 0;  // serial number of the dataset instance; 0 = none
    uint64_t opening_ = 0;  // which opening of that dataset
    int64_t record_ = -1;
    std::shared_ptr<const Key> key_;
};

// ------------------------------------------------------------------- TField

class TField : public TComponent {
    CLASSLIB_CLASS(TField, TComponent)
public:
    // A field declared in code: give it a name, a kind, a data type and a
    // dataset (`SetDataSet`). The dataset's helpers AddCalculatedField and
    // AddLookupField do all of that.
    explicit TField(TComponent* AOwner);
    ~TField() override;

    const String& FieldName() const { return fieldName_; }
    void SetFieldName(const String& name);
    // The label set, or the field name when none is set.
    const String& DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(const String& label) { displayLabel_ = label; }
    TFieldKind FieldKind() const { return kind_; }
    void SetFieldKind(TFieldKind kind);
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType type);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    // Where a data field's values come from, as the engine's result metadata
    // names it: the base table and its column (both empty for a constant, an
    // expression, an aggregate, or a field not made from the result), and the
    // 1-based position of the field's column in the result (0 for none).
    String OriginTable() const;
    String OriginColumn() const;
    int ResultPosition() const { return kind_ == TFieldKind::fkData && slot_ >= 0 ? slot_ + 1 : 0; }
    // How a control aligns the field's text: the alignment set, else by the
    // data type: numbers (integer, large integer, float, exact decimal) to
    // the right, every other type to the left.
    TAlignment Alignment() const;
    void SetAlignment(TAlignment alignment);
    // Width in characters a control should give the field (a hint only).
    int DisplayWidth() const;
    void SetDisplayWidth(int width) { displayWidth_ = width; }

    TDataSet* DataSet() const;
    void SetDataSet(TDataSet* dataSet);
    // Position in the dataset's fields; -1 when it has none.
    int Index() const;

    // ----- value in the dataset's active record
    bool IsNull() const;
    // The value as text: decimal integers; for floating point the shortest
    // decimal that reads back to the same value, without exponent wherever a
    // plain decimal is at most 20 characters; empty for NULL.
    String AsString() const;
    // Empty text sets NULL except for string fields. Raises EConvertError when
    // the text is not a value of the field's type.
    void SetAsString(const String& text);
    int64_t AsLargeInt() const;
    int AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const;
    void SetAsLargeInt(int64_t value);
    void SetAsInteger(int value) { SetAsLargeInt(value); }
    void SetAsFloat(double value);
    void SetAsBoolean(bool value);
    void Clear();  // sets NULL

    // What a control shows: OnGetText when assigned, else the value formatted
    // with DisplayFormat (numbers: '0' digit, '#' optional digit, ',' groups of
    // thousands, '.' decimal point, anything else literal), else AsString.
    String DisplayText() const;
    const String& DisplayFormat() const { return displayFormat_; }
    void SetDisplayFormat(const String& format) { displayFormat_ = format; }
    TMethod<void(TField* Sender, String& Text, bool DisplayText)> OnGetText;

    // ----- lookup fields: this dataset's KeyFields value is looked up in
    // LookupDataSet's LookupKeyFields; the field shows LookupResultField there.
    const String& KeyFields() const { return keyFields_; }
    void SetKeyFields(const String& name) { keyFields_ = name; }
    TDataSet* LookupDataSet() const;
    void SetLookupDataSet(TDataSet* dataSet);
    const String& LookupKeyFields() const { return lookupKeyFields_; }
    void SetLookupKeyFields(const String& name) { lookupKeyFields_ = name; }
    const String& LookupResultField() const { return lookupResultField_; }
    void SetLookupResultField(const String& name) { lookupResultField_ = name; }

    // True for fields that a dataset made on Open and frees on Close.
    bool IsDefault() const { return isDefault_; }

private:
    friend class TDataSet;
    String FormatDisplay(const String& text) const;

    String fieldName_;
    String displayLabel_;
    String displayFormat_;
    String keyFields_, lookupKeyFields_, lookupResultField_;
    TComponentRef<TDataSet> dataSet_;
    TComponentRef<TDataSet> lookupDataSet_;
    TFieldKind kind_ = TFieldKind::fkData;
    TFieldType dataType_ = TFieldType::ftString;
    int displayWidth_ = 0;
    TAlignment alignment_ = taLeftJustify;
    bool alignmentSet_ = false;
    int slot_ = -1;  // column of the record buffer (data) or of the calculated values
    bool visible_ = true;
    bool readOnly_ = false;
    bool isDefault_ = false;
};

// The fields of a dataset, in dataset order.
class TFields {
public:
    int Count() const { return static_cast<int>(list_.size()); }
    // Raises EDatabaseError out of range.
    TField* Fields(int index) const;
    TField* operator[](int index) const { return Fields(index); }
    // ASCII letter case ignored; null when absent.
    TField* FindField(const String& name) const;
    // Raises EDatabaseError naming the field and the dataset when absent.
    TField* FieldByName(const String& name) const;
    int IndexOf(const TField* field) const;

private:
    friend class TDataSet;
    std::vector<TField*> list_;
    const TDataSet* dataSet_ = nullptr;
};

// ----------------------------------------------------------------- TDataSet

class TDataSet : public TComponent {
    CLASSLIB_CLASS(TDataSet, TComponent)
public:
    explicit TDataSet(TComponent* AOwner);
    ~TDataSet() override;

    // ----- opening and closing
    bool Active() const { return state_ != TDataSetState::dsInactive; }
    void SetActive(bool active);
    // Does nothing when open. On failure raises EDatabaseError and stays
    // closed; the next correct Open works.
    void Open();
    // Discards a pending edit or insert.
    void Close();

    // ----- moves; each first ends a pending edit (post when modified, else
    // cancel) and raises before moving when that post fails. Raise on a closed
    // dataset.
    void First();
    void Next();
    void Prior();
    void Last();
    void MoveBy(int distance);
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    // Records of the opening, an unposted inserted record included: exact,
    // so it reads on to the last record (from near it where the engine
    // counts the records first).
    int RecordCount() const;
    // One past the furthest record read so far, an unposted inserted record
    // included; reads nothing.
    int FetchedCount() const;
    // The record (0-based) is held in memory, readable without the engine
    // (what a grid draws from).
    bool RecordHeld(int record) const;
    // Records held in memory now: the window and the pinned current record.
    int HeldCount() const;
    // The records a view lays out: all of them when the engine counts them
    // cheaply (SQLite: a COUNT of the query without its ORDER BY, asked once
    // an opening and given up after 30 ms), else those read so far. Reads no record; a view reads a
    // record it draws through FieldTextAt.
    int ViewCount() const;
    // True once the number of records of the opening is known, the last one
    // having been read (and when closed).
    bool AllFetched() const;
    // Reads on until record `count` - 1 is held or the records end; true
    // when it is held. Raises EDatabaseError when reading fails before it.
    bool FetchRecords(int count);
    // The same for the records first .. first + count - 1: read again from
    // near them where they are far from those held.
    bool FetchRecords(int first, int count);
    // 1-based position of the current record, 0 when there is none.
    int RecNo() const;
    void SetRecNo(int recNo);
    // Reads at most one record.
    bool IsEmpty() const;

    // None on a closed or empty dataset and on an inserted record not yet
    // posted.
    TBookmark GetBookmark() const;
    // None does nothing. A mark of this opening goes to its position; a mark of
    // an earlier opening goes to the first record whose key values equal the
    // mark's (one pass over the records, reading on until it is found). A mark of another dataset, or one
    // whose record is not there, raises EDatabaseError.
    void GotoBookmark(const TBookmark& bookmark);
    bool BookmarkValid(const TBookmark& bookmark) const;

    // ----- linked controls
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }
    int DisableCount() const { return disableCount_; }

    // ----- editing
    TDataSetState State() const { return state_; }
    void Edit();    // on an empty dataset: Append
    void Insert();  // a new record before the current one
    void Append();  // a new record after the last one
    // Writes the edited or inserted record through to the database. On
    // EUnknownOutcome the edit is over (see the top of this header); on any
    // other failure it stays, with every value typed.
    void Post();
    void Cancel();
    void Delete();
    // Post when modified, cancel an unmodified edit; nothing in browse state.
    void CheckBrowseMode();
    bool Modified() const { return modified_; }
    // False when the engine cannot write (read-only query, no key).
    bool CanModify() const;

    // ----- fields
    int FieldCount() const { return fields_.Count(); }
    TField* Fields(int index) const { return fields_.Fields(index); }
    const TFields& FieldList() const { return fields_; }
    TField* FieldByName(const String& name) const { return fields_.FieldByName(name); }
    TField* FindField(const String& name) const { return fields_.FindField(name); }
    // Fields declared in code, owned by the dataset, kept over Close.
    TField* AddCalculatedField(const String& name, TFieldType type = TFieldType::ftString);
    TField* AddLookupField(const String& name, const String& keyField, TDataSet* lookupDataSet,
                           const String& lookupKeyField, const String& lookupResultField,
                           TFieldType type = TFieldType::ftString);

    // Fills the calculated fields of one record (state dsCalcFields).
    TMethod<void(TDataSet* DataSet)> OnCalcFields;
    TMethod<void(TDataSet* DataSet)> AfterOpen;
    TMethod<void(TDataSet* DataSet)> BeforeClose;
    TMethod<void(TDataSet* DataSet)> AfterScroll;
    TMethod<void(TDataSet* DataSet)> BeforePost;
    TMethod<void(TDataSet* DataSet)> AfterPost;

    // For virtual views: the text of a field in any record (0-based) without
    // moving the cursor, reading on to it; the edit buffer for the record
    // being edited.
    String FieldTextAt(int record, int fieldIndex, bool displayText) const;
    // 0-based index of the current record, -1 when there is none.
    int ActiveRecord() const { return current_; }

    // Quotes an identifier for this dataset's SQL dialect (the driver's
    // quoting when open); base: ANSI double quotes.
    virtual String QuoteIdentifier(const String& name) const;

    // Engine side: the records of one opening, defined in a private header.
    struct Buffer;

protected:
    // Fills Buffer() with the columns and rows of a new opening; raises
    // EDatabaseError on failure.
    virtual void InternalOpen();
    virtual void InternalClose();
    // Writes the edit buffer through (UPDATE or INSERT); raises on failure.
    virtual void InternalPost(bool inserting);
    virtual void InternalDelete();
    // Why the dataset cannot be modified; empty when it can.
    virtual String ReadOnlyReason() const;
    // Record buffer columns of the base table's primary key, which bookmarks
    // keep; empty (the base: always) when there is none, and bookmarks keep
    // every column.
    virtual std::vector<int> KeyColumns() const;

    Buffer& RecordBuffer() const { return *buffer_; }
    // Raises EDatabaseError with the dataset's name in front of `message`.
    [[noreturn]] void DatabaseError(const String& message) const;
    // The same for a failure of the engine: "<name>: <context>: <its
    // message>", and an EUnknownOutcome stays one.
    [[noreturn]] void DatabaseError(const String& context, const EDatabaseError& cause) const;

private:
    friend class TField;
    friend class TDataSource;
    friend class TDataLink;

    enum class Event { ActiveChanged, DataSetChanged, Scrolled, RecordChanged, EditingChanged, UpdateData };
    void DataEvent(Event event, int info = 0, TField* field = nullptr);
    void CheckActive() const;
    void CheckCanModify() const;
    void SetState(TDataSetState state);
    void MoveTo(int index);
    void BindFields();
    void FreeDefaultFields();
    // Ends an opening: its statement, the engine, the default fields, the records.
    void ReleaseOpening();
    void AddField(TField* field);
    void RemoveField(TField* field);
    void BeginEdit();
    // Puts a new empty record at `pos` in insert state.
    void InsertRecordAt(int pos);
    void EndEdit();
    // A post of unknown outcome ends the edit, so nothing posts it again,
    // and raises with the values typed in its text.
    [[noreturn]] void AbandonPost(const EUnknownOutcome& error);
    // "Name='X', Capital=NULL": the fields changed in the edit buffer.
    String TypedValues() const;
    void ComputeCalcFields(int record) const;
    // Makes `record` held: reads on to it, or again from near it where it is
    // far from the window; false when the records end first. Raises where
    // reading failed before it.
    bool Reach(int64_t record) const;
    // Reads on to the last record: from near it where the engine counts the
    // records first.
    void ReachEnd() const;
    // The window reads again from a little before `record`.
    void SeekNear(int64_t record) const;
    // After a read from a position that found no record: from the first again.
    void RestartIfShrunk() const;
    // The current record in the window itself (for an insert or a delete).
    void CurrentInWindow();
    // The row a bookmark names now, -1 when none.
    int FindBookmark(const TBookmark& bookmark) const;
    void FieldChanged(TField* field);
    // The cell of a data or calculated field: in `record`, or in the active
    // record for -1 (the edit buffer while editing); null when there is none.
    const detail::Cell* CellOf(const TField* field, int record) const;
    void SetFieldCell(TField* field, const detail::Cell& cell);
    String FieldText(const TField* field, int record, bool displayText) const;
    String LookupText(const TField* field, int record) const;
    detail::Cell StoreText(const String& text, bool blob);

    mutable int calcRecord_ = -1;  // record of OnCalcFields; -2: the edit buffer

    TFields fields_;
    std::unique_ptr<Buffer> buffer_;
    std::vector<TDataSource*> sources_;
    uint64_t serial_;
    uint64_t opening_ = 0;  // counts the openings
    TDataSetState state_ = TDataSetState::dsInactive;
    int current_ = -1;
    int insertedFrom_ = -1;  // current record before Insert/Append
    int disableCount_ = 0;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
};

// -------------------------------------------------------------- TDataSource

class TDataSource : public TComponent {
    CLASSLIB_CLASS(TDataSource, TComponent)
public:
    explicit TDataSource(TComponent* AOwner);
    ~TDataSource() override;

    TDataSet* DataSet() const { return dataSet_.get(); }
    void SetDataSet(TDataSet* dataSet);
    TDataSetState State() const;
    int LinkCount() const { return static_cast<int>(links_.size()); }

private:
    friend class TDataSet;
    friend class TDataLink;
    void NotifyLinks(int event, int info, TField* field);
    void UpdateLinksActive();

    TComponentRef<TDataSet> dataSet_;
    std::vector<TDataLink*> links_;
};

// Links a control to a data source; the control derives and overrides the
// callbacks. ActiveChanged comes whenever Active() changes (a new source or
// dataset, Open, Close, a freed source).
class TDataLink {
public:
    TDataLink();
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return source_.get(); }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    bool Active() const;
    bool Editing() const;

protected:
    virtual void ActiveChanged() {}
    // The records or their order changed: redraw everything.
    virtual void DataSetChanged() {}
    // The cursor moved by `distance` records.
    virtual void DataSetScrolled(int distance) { (void)distance; }
    // A value of the current record changed; null for the whole record.
    virtual void RecordChanged(TField* field) { (void)field; }
    virtual void EditingChanged() {}
    // Before a post: write a pending control edit into the fields.
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    void Dispatch(int event, int info, TField* field);
    void CheckActiveChange();

    TComponentRef<TDataSource> source_;
    bool active_ = false;
};

// ------------------------------------------------------------- data files

// The folder that holds the alias file, the data link files and the demo's
// SQLite data: SetDataDirectory if set, else $SHEETCAST_DATA_DIR if set, else
// the demo data beside the program: the first of <program dir>/../share/sheetcast
// (install tree) and <program dir>/../data (build tree) that holds aliases.conf.
String DataDirectory();
// Overrides the environment and the default; empty restores them.
void SetDataDirectory(const String& directory);

}  // namespace classlib
