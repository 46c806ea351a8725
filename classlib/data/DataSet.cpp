// The dataset: the record buffer, the cursor, the edit states and the
// notifications, engine-neutral. The SQL work is in SqlEngine.cpp, reached
// through the Internal* hooks.
#include "classlib/data/DB.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "classlib/data/DataBuffer.h"
#include "classlib/data/SqlCommon.h"

namespace classlib {

using detail::Cell;
using detail::CellKind;

namespace {

// Source of the serial that bookmarks carry, by which GotoBookmark refuses one from another
// dataset. The first dataset gets 1; being atomic, it gives datasets made on different threads
// different numbers.
std::atomic<uint64_t> g_serial{0};

// Records read from the engine at a time, at least.
constexpr int kFetchBatch = 256;
// Records a read from a position starts before the record it is for, so
// that a few moves back need no read of their own.
constexpr int64_t kSeekBehind = 4096;
// Records ahead of the window past which the engine reads again from a
// position rather than on through them.
constexpr int64_t kSeekGap = 8192;

// The buffer counts records in 64 bits and the public methods in int. Only the upper end is held,
// at 2,147,483,647; a -1 passes through unchanged.
int ClampInt(int64_t n) { return static_cast<int>(std::min<int64_t>(n, std::numeric_limits<int>::max())); }

}  // namespace

// ----------------------------------------------------------------- TDataSet

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner), buffer_(std::make_unique<Buffer>()), serial_(++g_serial) {
    // The buffer gets pointers to the cursor and the state, not copies, so PinCurrent and
    // Inserting see each change without being told.
    fields_.dataSet_ = this;
    buffer_->current = &current_;
    buffer_->state = &state_;
}

TDataSet::~TDataSet() {
    // Derived destructors close with their engine; this only drops the state.
    if (Active()) {
        // The state changes before the links are updated, so they find the dataset closed. Unlike
        // Close, this path does not run BeforeClose.
        state_ = TDataSetState::dsInactive;
        buffer_->Clear();
        current_ = -1;
        for (size_t i = 0; i < sources_.size(); ++i) sources_[i]->UpdateLinksActive();
    }
    for (TDataSource* s : sources_) s->dataSet_ = nullptr;
    sources_.clear();
    // Fields owned elsewhere forget us; our own go with DestroyComponents.
    for (TField* f : std::vector<TField*>(fields_.list_)) f->dataSet_ = nullptr;
    fields_.list_.clear();
}

void TDataSet::DatabaseError(const String& message) const {
    throw EDatabaseError((Name().empty() ? String(ClassName()) : Name()) + ": " + message);
}

void TDataSet::DatabaseError(const String& context, const EDatabaseError& cause) const {
    const String message = (Name().empty() ? String(ClassName()) : Name()) + ": " + context + ": " + cause.Message();
    // The type has to survive the added context, since Post handles an unknown outcome differently
    // from a plain failure. Other kinds of EDatabaseError come out as the base type.
    if (dynamic_cast<const EUnknownOutcome*>(&cause)) throw EUnknownOutcome(message);
    throw EDatabaseError(message);
}

// Defaults for a dataset without an engine: opening, posting and deleting raise, and closing does
// nothing. The reason below is not empty, so CanModify stays false until a derived class overrides
// it.
void TDataSet::InternalOpen() { DatabaseError("this dataset has no data of its own"); }
void TDataSet::InternalClose() {}
void TDataSet::InternalPost(bool) { DatabaseError("cannot post: the dataset is read-only"); }
void TDataSet::InternalDelete() { DatabaseError("cannot delete: the dataset is read-only"); }
String TDataSet::ReadOnlyReason() const { return "the dataset is read-only"; }

String TDataSet::QuoteIdentifier(const String& name) const {
    String out = "\"";
    // Doubles a quote inside the name, so that a"b becomes "a""b" and cannot end the identifier
    // early.
    for (char c : name) out += c == '"' ? String("\"\"") : String(1, c);
    return out + "\"";
}

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

// An empty reason is what marks the dataset as writable; CheckCanModify reads the same answer and
// puts the reason in its message.
bool TDataSet::CanModify() const { return Active() && ReadOnlyReason().empty(); }

void TDataSet::CheckCanModify() const {
    String reason = ReadOnlyReason();
    if (!reason.empty()) DatabaseError("Cannot modify a read-only dataset: " + reason);
}

void TDataSet::SetActive(bool active) {
    if (active) Open();
    else Close();
}

void TDataSet::Open() {
    if (Active()) return;
    // A new number for each attempt to open, even one that fails. Record ids in bookmarks count
    // only within their own opening; after it, FindBookmark goes by the key values.
    ++opening_;
    buffer_->Clear();
    try {
        // The order is fixed: BindFields needs the columns of the result in the buffer, and the
        // first read comes once the fields and calculated slots are set up. The state stays
        // inactive until all three succeed.
        InternalOpen();
        BindFields();
        Reach(0);
    } catch (...) {
        ReleaseOpening();
        throw;
    }
    state_ = TDataSetState::dsBrowse;
    // An empty result opens with current_ at -1 and both bof_ and eof_ set.
    current_ = buffer_->Holds(0) ? 0 : -1;
    bof_ = true;
    eof_ = current_ < 0;
    modified_ = false;
    DataEvent(Event::ActiveChanged);
    if (AfterOpen) AfterOpen(this);
}

// The statement goes before its connection; then the engine's side, the
// default fields and the records.
void TDataSet::ReleaseOpening() {
    buffer_->source.reset();
    // A failure while closing is swallowed, so the fields and records are still released, and Open
    // rethrows the error that made it fail rather than this one.
    try {
        InternalClose();
    } catch (...) {
    }
    FreeDefaultFields();
    buffer_->Clear();
}

void TDataSet::Close() {
    if (!Active()) return;
    if (BeforeClose) BeforeClose(this);
    // BeforeClose has run while the records could still be read; from here on the dataset counts
    // as closed. Close itself posts nothing: an edit still open is dropped with the buffer.
    state_ = TDataSetState::dsInactive;
    modified_ = false;
    ReleaseOpening();
    current_ = -1;
    bof_ = eof_ = true;
    DataEvent(Event::ActiveChanged);
}

// Builds the field list in column order: a persistent data field takes the column of exactly its
// name, and a column without one gets a default field. Calculated and lookup fields follow after
// the columns.
void TDataSet::BindFields() {
    Buffer& b = *buffer_;
    std::vector<TField*> persistent = fields_.list_;
    std::vector<TField*> list;
    for (int c = 0; c < b.Width(); ++c) {
        const auto& col = b.columns[static_cast<size_t>(c)];
        TField* field = nullptr;
        // A field that already has a slot is passed over, so two columns of the same name cannot
        // share one field. Of several unbound fields with the name, the last one is taken.
        for (TField* f : persistent)
            if (f->FieldKind() == TFieldKind::fkData && f->slot_ < 0 && f->FieldName() == col.name) field = f;
        if (!field) {
            field = new TField(this);
            field->fieldName_ = col.name;
            field->dataType_ = col.type;
            field->isDefault_ = true;
            field->dataSet_ = this;
        }
        field->slot_ = c;
        list.push_back(field);
    }
    int calc = 0;
    for (TField* f : persistent) {
        if (f->FieldKind() == TFieldKind::fkData) {
            if (f->slot_ < 0) {
                fields_.list_ = persistent;  // the made default fields go with FreeDefaultFields
                DatabaseError("Field '" + f->FieldName() + "' not found in the result");
            }
            continue;
        }
        // Calculated fields count their own slots from 0, apart from the column slots. A lookup
        // field stores nothing and stays at -1, as LookupText works out its text on each read. Two
        // calculated fields and one lookup give a calculated width of 2.
        f->slot_ = (f->FieldKind() == TFieldKind::fkLookup) ? -1 : calc++;
        list.push_back(f);
    }
    fields_.list_ = list;
    b.SetCalcWidth(calc);
}

void TDataSet::FreeDefaultFields() {
    std::vector<TField*> keep, drop;
    for (TField* f : fields_.list_) (f->isDefault_ ? drop : keep).push_back(f);
    // Fields of a failed Open that were never listed are owned components too.
    for (int i = ComponentCount() - 1; i >= 0; --i)
        if (auto* f = dynamic_cast<TField*>(Components(i)); f && f->isDefault_ &&
                                                             std::find(drop.begin(), drop.end(), f) == drop.end())
            drop.push_back(f);
    // Unbound again, so that the next BindFields can match the persistent fields to the columns of
    // a new result.
    for (TField* f : keep) f->slot_ = -1;
    // The list lets go of the default fields before they are deleted, so it never holds a pointer
    // to a freed field.
    fields_.list_ = keep;
    for (TField* f : drop) {
        f->dataSet_ = nullptr;
        delete f;
    }
}

void TDataSet::AddField(TField* field) {
    if (fields_.IndexOf(field) < 0) fields_.list_.push_back(field);
}

void TDataSet::RemoveField(TField* field) {
    auto& l = fields_.list_;
    l.erase(std::remove(l.begin(), l.end(), field), l.end());
}

// The dataset owns the new field. It is not marked as a default field, so FreeDefaultFields keeps
// it from one opening to the next; its slot comes from BindFields, at an Open.
TField* TDataSet::AddCalculatedField(const String& name, TFieldType type) {
    auto* f = new TField(this);
    f->SetFieldName(name);
    f->SetFieldKind(TFieldKind::fkCalculated);
    f->SetDataType(type);
    f->SetDataSet(this);
    return f;
}

TField* TDataSet::AddLookupField(const String& name, const String& keyField, TDataSet* lookupDataSet,
                                 const String& lookupKeyField, const String& lookupResultField, TFieldType type) {
    auto* f = new TField(this);
    f->SetFieldName(name);
    f->SetFieldKind(TFieldKind::fkLookup);
    f->SetDataType(type);
    f->SetKeyFields(keyField);
    f->SetLookupDataSet(lookupDataSet);
    f->SetLookupKeyFields(lookupKeyField);
    f->SetLookupResultField(lookupResultField);
    f->SetDataSet(this);
    return f;
}

// ----- cursor

int TDataSet::RecordCount() const {
    if (!Active()) return 0;
    // An exact count needs the end of the result, so on a large one this can take long. A read
    // that failed raises instead of passing off the records read so far as the total.
    ReachEnd();
    const Buffer& b = *buffer_;
    if (!b.fetchError.empty()) DatabaseError(b.fetchError);
    return ClampInt(b.last >= 0 ? b.last : b.End());
}

// After a seek back, End() can lie before records read earlier; reached remembers the furthest of
// them.
int TDataSet::FetchedCount() const { return Active() ? ClampInt(std::max(buffer_->reached, buffer_->End())) : 0; }

bool TDataSet::RecordHeld(int record) const { return Active() && buffer_->Holds(record); }

int TDataSet::HeldCount() const {
    if (!Active()) return 0;
    const Buffer& b = *buffer_;
    return b.Rows() + (b.pinnedAt >= 0 ? 1 : 0);
}

int TDataSet::ViewCount() const {
    if (!Active()) return 0;
    Buffer& b = *buffer_;
    if (b.last >= 0) return ClampInt(b.last);
    // The source is asked once per opening, and its answer is kept, even a -1. While the long-work
    // hook runs the question is put off to a later call.
    if (b.counted == -2 && !LongDataWorkHookRunning()) {
        try {
            b.counted = b.source ? b.source->Count() : -1;
        } catch (const EDatabaseError&) {
            b.counted = -1;  // a count is only a layout hint
        }
    }
    if (b.counted < 0) return ClampInt(b.End());
    // Adds the records the source has yet to give. With 300 read of 1000 the result is 300 + 700;
    // after one insert End() is 301 while fromSource stays 300, so the view counts 1001.
    return ClampInt(b.End() + std::max<int64_t>(0, b.counted - b.fromSource));
}

bool TDataSet::AllFetched() const { return !Active() || (buffer_->last >= 0 && buffer_->fetchError.empty()); }

bool TDataSet::FetchRecords(int count) {
    CheckActive();
    return count <= 0 || Reach(count - 1);
}

bool TDataSet::FetchRecords(int first, int count) {
    CheckActive();
    if (count <= 0) return true;
    // Two steps: the first may move the window back to the start of the range, the second reads on
    // from there. The sum is made in 64 bits, so a large first cannot overflow.
    return Reach(first) && Reach(int64_t{first} + count - 1);
}

bool TDataSet::IsEmpty() const { return !Active() || !Reach(0); }

void TDataSet::SeekNear(int64_t record) const {
    // For record 10,000 the read starts at 5,904; for any record below 4,096 it starts at 0.
    const int64_t from = std::max<int64_t>(0, record - kSeekBehind);
    try {
        buffer_->SeekTo(from);
    } catch (const EDatabaseError& e) {
        DatabaseError("reading the records again from record " + IntToStr(from + 1) + " failed", e);
    }
}

// A read from a position past what the result now holds (another program
// deleted records since they were counted) found none: the records are read
// again from the first, and their end found on the way.
void TDataSet::RestartIfShrunk() const {
    Buffer& b = *buffer_;
    // An empty window at base 0 is simply an empty result. Only one that found nothing further on
    // is read again, and since that puts base at 0, the restart cannot repeat itself.
    if (!b.sourceDone || b.Rows() != 0 || b.base == 0 || !b.fetchError.empty()) return;
    // The end noted by the empty read is wrong, and Reach would take it as final if it stayed.
    b.last = -1;
    SeekNear(0);
}

// Makes the 0-based record held, by reading on or by seeking, and returns false when there is none
// or the engine is busy. The cursor methods call it before they move. A later read may drop the
// record again unless it is the current one, so cell pointers must not be kept across calls.
bool TDataSet::Reach(int64_t record) const {
    Buffer& b = *buffer_;
    if (record < 0) return false;
    if (b.Holds(record)) return true;
    if (LongDataWorkHookRunning()) return false;  // the engine is busy with the work
    // Separates the two ways a result can stop: after a failed read the stored error is raised, at
    // a true end the answer is just false.
    auto end = [&] {
        if (!b.fetchError.empty()) DatabaseError(b.fetchError);
        return false;
    };
    if ((b.last >= 0 && record >= b.last) || !b.source) return end();
    const bool canSeek = b.source->CanSeek() && !b.Inserting();
    if (record < b.base && !canSeek) return false;
    // Forward, reading on costs some 25 times what skipping costs in a read
    // from a position, which starts from the first record.
    const int64_t gap = record - b.End();
    // Both tests must hold. From End() 50,000, record 100,000 is 50,000 ahead, more than 6,250, so
    // it seeks; from 950,000, record 1,000,000 is as far ahead but less than 62,500, so it reads
    // on.
    const bool far = gap > kSeekGap && gap > record / 16;
    // A source that gave its last record yields nothing more until SeekTo clears sourceDone, so a
    // record at or past End() then needs a seek too.
    if (canSeek && (record < b.base || (b.sourceDone && gap >= 0) || far)) SeekNear(record);
    while (!b.Holds(record)) {
        if (b.sourceDone || !b.source) return end();
        // Batches of kFetchBatch at least, so a Next at a time costs no call
        // into the engine per record.
        const int want = static_cast<int>(std::clamp<int64_t>(record + 1 - b.End(), kFetchBatch, 1 << 16));
        // A Cancel that came while an earlier read had what it asked for
        // stops the work here (a search that reads on record by record).
        if (sql::TakeDeferredStop()) throw EAbort("The database work was cancelled");
        try {
            b.ReadBatch(want);
        } catch (const EDatabaseError& e) {
            // The batch may hold the record asked for: the failure is raised
            // only by a read past the last record read.
            b.ReadFailed(e.Message());
            // The loop test settles it: if the record arrived before the failure, Reach returns
            // true; if not, sourceDone is now set and end() raises the stored message.
            continue;
        } catch (const EAbort&) {
            if (!b.Holds(record)) throw;
            // Stopped after what was asked for: this read has its record, and
            // the work stops at its next read.
            sql::DeferStop();
            return true;
        }
        RestartIfShrunk();
    }
    return true;
}

// Finds the end of the result and leaves the last records in the window. It does nothing while the
// long-work hook runs, so callers must allow for last still being -1.
void TDataSet::ReachEnd() const {
    Buffer& b = *buffer_;
    if (LongDataWorkHookRunning()) return;
    if (b.last < 0 && b.source && b.source->CanSeek() && !b.Inserting()) {
        int64_t n = -1;
        try {
            n = b.source->ExactCount();
        } catch (const EDatabaseError&) {
            n = -1;  // reading on finds the end
        }
        // Jumps near the end only when that spares much reading and the result would not fit the
        // window anyway. With 1,000,000 records and 100 read, reading resumes at 995,903 and
        // covers the last 4,097.
        if (n - b.End() > kSeekGap && n - b.base > Buffer::kWindowRecords) SeekNear(n - 1);
    }
    while (b.last < 0 && b.source) {
        try {
            b.ReadBatch(Buffer::kWindowRecords / 4);
        } catch (const EDatabaseError& e) {
            // The failure is noted, not raised; RecordCount, Last and Append look at fetchError
            // after the call.
            b.ReadFailed(e.Message());
            break;
        }
        RestartIfShrunk();
    }
    // The end may have been known already while the window stood elsewhere. Append inserts at
    // End(), which is the end of the result only once the last record is in the window.
    if (b.last > 0) Reach(b.last - 1);
}

int TDataSet::RecNo() const { return Active() && current_ >= 0 ? current_ + 1 : 0; }

// The caller must have reached index already.
void TDataSet::MoveTo(int index) {
    int old = current_;
    current_ = index;
    Buffer& b = *buffer_;
    // The pin serves the current record alone. When the index is unchanged it stays, as the record
    // may be held nowhere else.
    if (b.pinnedAt >= 0 && b.pinnedAt != index) b.Unpin();
    if (index != old) {
        DataEvent(Event::Scrolled, index - old);
        if (AfterScroll) AfterScroll(this);
    }
}

void TDataSet::First() {
    CheckActive();
    // Leaving the record first posts a changed edit or cancels an unchanged one. If the post
    // raises, the cursor stays where it is; the other moves do the same.
    CheckBrowseMode();
    const bool any = Reach(0);
    if (any) MoveTo(0);
    bof_ = true;
    eof_ = !any;
}

void TDataSet::Last() {
    CheckActive();
    CheckBrowseMode();
    ReachEnd();
    const Buffer& b = *buffer_;
    if (!b.fetchError.empty()) DatabaseError(b.fetchError);
    const int64_t n = b.last >= 0 ? b.last : b.End();
    if (n > 0 && Reach(n - 1)) MoveTo(ClampInt(n - 1));
    eof_ = true;
    bof_ = n == 0;
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

void TDataSet::MoveBy(int distance) {
    CheckActive();
    CheckBrowseMode();
    // Computed in 64 bits, so a distance near the int limits does not wrap around.
    const int64_t wanted = int64_t{current_} + distance;
    int64_t target = wanted;
    bool pastEnd = false, beforeStart = false;
    if (wanted < 0) {
        beforeStart = true;
        target = 0;
    } else if (!Reach(wanted)) {
        pastEnd = true;
        const Buffer& b = *buffer_;
        // Lands on the last record. At index 8 of 10 records, MoveBy(5) wants 13, stops at index 9
        // and sets eof_. Going back past the start ends at index 0 with bof_ set.
        target = (b.last >= 0 ? b.last : b.End()) - 1;
    }
    // With no records at all the target is -1 or 0 and cannot be reached, so both flags go up and
    // the cursor stays.
    if (!Reach(target)) {
        bof_ = eof_ = true;
        return;
    }
    // Set before MoveTo, so an AfterScroll handler already sees the new flags. A distance of 0
    // leaves them as they were.
    if (distance != 0) {
        eof_ = pastEnd;
        bof_ = beforeStart;
    }
    MoveTo(ClampInt(target));
}

void TDataSet::SetRecNo(int recNo) {
    CheckActive();
    CheckBrowseMode();
    // Counts from 1, unlike the index. A number out of range raises without moving the cursor.
    if (recNo < 1 || !Reach(recNo - 1)) {
        const Buffer& b = *buffer_;
        DatabaseError("Record number " + IntToStr(recNo) + " out of range 1.." +
                      IntToStr(b.last >= 0 ? b.last : b.End()));
    }
    bof_ = eof_ = false;
    MoveTo(recNo - 1);
}

// The current record in the window itself, not only pinned beside it, for
// an insert or a delete there.
void TDataSet::CurrentInWindow() {
    Buffer& b = *buffer_;
    if (current_ < 0 || b.InWindow(current_)) return;
    SeekNear(current_);
    // SeekNear has pinned the record. With the pin left in place, Reach would find the record held
    // and return without reading it into the window.
    b.Unpin();  // read again into the window
    if (!Reach(current_) || !b.InWindow(current_))
        DatabaseError("the current record is no longer in the result; open the dataset again");
}

std::vector<int> TDataSet::KeyColumns() const { return {}; }

TBookmark TDataSet::GetBookmark() const {
    // An inserted record that is not posted gets an empty bookmark. During an edit, the values
    // taken below are the stored ones, not those being typed.
    if (!Active() || current_ < 0 || state_ == TDataSetState::dsInsert) return TBookmark();
    const Buffer& b = *buffer_;
    std::vector<int> columns = KeyColumns();
    // Without key columns, all columns together serve as the key.
    if (columns.empty())
        for (int c = 0; c < b.Width(); ++c) columns.push_back(c);
    auto key = std::make_shared<TBookmark::Key>();
    const Cell* row = b.RowAt(current_);
    for (int c : columns) {
        key->columns.push_back({c, b.columns[static_cast<size_t>(c)].name});
        Cell cell = row[c];
        if (cell.kind == CellKind::Text || cell.kind == CellKind::Blob) {
            std::string_view bytes = b.Bytes(cell);
            // The offset is changed from the arena to the key's own bytes, so the bookmark
            // outlives moves of the window and the closing of the dataset.
            cell.bits = key->bytes.size();
            key->bytes.append(bytes.data(), bytes.size());
        }
        key->cells.push_back(cell);
    }
    return TBookmark(serial_, opening_, b.IdAt(current_), std::move(key));
}

namespace {

// The held record of an id, -1 when none is held.
int64_t FindId(const TDataSet::Buffer& b, int64_t id) {
    // A source record's id is its position, so this hits at once until an insert or a delete
    // shifts the rows; after that the window is searched.
    if (b.InWindow(id) && b.IdAt(id) == id) return id;
    auto it = std::find(b.ids.begin(), b.ids.end(), id);
    if (it != b.ids.end()) return b.base + (it - b.ids.begin());
    return b.pinnedAt >= 0 && b.pinnedId == id ? b.pinnedAt : -1;
}

// Exact equality of two values, each read from its own bytes.
bool SameCell(const Cell& a, std::string_view aBytes, const Cell& b, std::string_view bBytes) {
    // Values of different kinds are never equal, not even the integer 1 and the float 1.0.
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case CellKind::Null: return true;
    case CellKind::Text:
    case CellKind::Blob:
        return a.len == b.len && std::memcmp(aBytes.data() + a.bits, bBytes.data() + b.bits, a.len) == 0;
    // Compares raw bits: a NaN matches an identical NaN, while 0.0 and -0.0 differ.
    default: return a.bits == b.bits;
    }
}

}  // namespace

// Tries the cheapest way first: the id among the held records, then the record's old position,
// then a search by key values from the first record. A bookmark from an earlier opening goes
// straight to the search.
int TDataSet::FindBookmark(const TBookmark& bookmark) const {
    const Buffer& b = *buffer_;
    const TBookmark::Key* key = bookmark.key_.get();
    const bool sameOpening = bookmark.opening_ == opening_;
    if (sameOpening) {
        if (bookmark.record_ < 0) return -1;
        const int64_t held = FindId(b, bookmark.record_);
        if (held >= 0) return ClampInt(held);
    }
    if (!key || key->columns.empty()) return -1;
    // The key's columns in this opening: the same position under the same
    // name, else the first column of that name.
    std::vector<int> at;
    for (const auto& col : key->columns) {
        int found = -1;
        if (col.index < b.Width() && b.columns[static_cast<size_t>(col.index)].name == col.name) found = col.index;
        for (int c = 0; c < b.Width() && found < 0; ++c)
            if (b.columns[static_cast<size_t>(c)].name == col.name) found = c;
        // If a key column is absent from this result, nothing could match in full, so the bookmark
        // is not found.
        if (found < 0) return -1;
        at.push_back(found);
    }
    const std::string_view keyBytes(key->bytes);
    auto matches = [&](int64_t r) {
        if (b.IdAt(r) < 0) return false;  // inserted, not posted
        const std::string_view rowBytes(b.arena);  // reading more may move the arena
        const Cell* row = b.RowAt(r);
        for (size_t k = 0; k < at.size(); ++k)
            if (!SameCell(row[at[k]], rowBytes, key->cells[k], keyBytes)) return false;
        return true;
    };
    // A record of this opening no longer held: read again at its position,
    // which holds it unless records before it went since.
    if (sameOpening && bookmark.record_ < Buffer::kInsertedIds && Reach(bookmark.record_) &&
        matches(bookmark.record_))
        return ClampInt(bookmark.record_);
    // The records from the first, until the record is found.
    for (int64_t r = 0;; ++r) {
        // The search may read the whole result when the record is gone, moving the window as it
        // goes while the current record stays pinned. Where several records have equal values, the
        // first one is taken.
        if (!Reach(r)) return -1;
        if (matches(r)) return ClampInt(r);
    }
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) const {
    // Runs the same search as GotoBookmark, so it can take as long, and it raises if reading
    // fails.
    return Active() && !bookmark.IsNone() && bookmark.dataSet_ == serial_ && FindBookmark(bookmark) >= 0;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.IsNone()) return;
    CheckActive();
    if (bookmark.dataSet_ != serial_) DatabaseError("Bookmark belongs to another dataset");
    // Looked up before the pending edit is settled, so a bookmark that cannot be found raises with
    // the edit still open.
    int row = FindBookmark(bookmark);
    if (row < 0) DatabaseError("Record not found: the bookmarked record is no longer in the dataset");
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) {
        CheckBrowseMode();
        row = FindBookmark(bookmark);  // a cancelled insert shifts rows, a post changes values
    }
    if (row < 0) DatabaseError("Record not found: the bookmarked record is no longer in the dataset");
    bof_ = eof_ = false;
    MoveTo(row);
}

// ----- linked controls

// While controls are disabled (a pass over the records, as an export) the
// engine may hold its read; it lets go once they are enabled again.
void TDataSet::DisableControls() {
    // Calls nest: each DisableControls needs its own EnableControls, and only the last one takes
    // effect.
    ++disableCount_;
    buffer_->holdReads = true;
}

void TDataSet::EnableControls() {
    if (disableCount_ == 0) return;
    if (--disableCount_ > 0) return;
    buffer_->holdReads = false;
    // The source hears of it before the controls do, since the notification below may make them
    // read again.
    if (buffer_->source) buffer_->source->HoldEnded();
    // One full refresh stands in for the notifications held back in the meantime.
    if (Active()) DataEvent(Event::DataSetChanged);
}

void TDataSet::DataEvent(Event event, int info, TField* field) {
    if (event == Event::ActiveChanged) {
        for (size_t i = 0; i < sources_.size(); ++i) sources_[i]->UpdateLinksActive();
        return;
    }
    // Two events pass even while controls are disabled: ActiveChanged above, and UpdateData,
    // without which text still in a control would be missing from a post.
    if (disableCount_ > 0 && event != Event::UpdateData) return;
    for (size_t i = 0; i < sources_.size(); ++i) sources_[i]->NotifyLinks(static_cast<int>(event), info, field);
}

// ----- editing

void TDataSet::SetState(TDataSetState state) {
    if (state_ == state) return;
    // Changed before the event goes out, so that controls asking for the state get the new one.
    state_ = state;
    DataEvent(Event::EditingChanged);
}

void TDataSet::BeginEdit() {
    Buffer& b = *buffer_;
    const Cell* row = b.RowAt(current_);
    // Editing works on a copy, and the row in the window stays as read until Post writes it back.
    // That is why Cancel has no values to restore.
    b.edit.assign(row, row + b.Width());
    b.original = b.edit;
    b.changed.assign(static_cast<size_t>(b.Width()), 0);
    modified_ = false;
    // The record number -2 stands for the edit copy here and in CellOf, whose calculated values
    // have slots of their own.
    if (b.calcWidth > 0) ComputeCalcFields(-2);
}

void TDataSet::Edit() {
    CheckActive();
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
    // An empty dataset has no record to edit, so Edit starts a new one instead.
    if (current_ < 0) return Append();
    CheckCanModify();
    BeginEdit();
    SetState(TDataSetState::dsEdit);
}

void TDataSet::Insert() {
    CheckActive();
    CheckBrowseMode();
    CheckCanModify();
    // InsertRow works on rows of the window, so a current record that is only pinned has to be
    // read back into it first.
    CurrentInWindow();
    // The new record takes the current one's place and pushes it one down; in an empty dataset it
    // goes to 0.
    InsertRecordAt(current_ < 0 ? 0 : current_);
}

void TDataSet::Append() {
    CheckActive();
    CheckBrowseMode();
    CheckCanModify();
    ReachEnd();  // after the last record of all
    if (!buffer_->fetchError.empty()) DatabaseError(buffer_->fetchError);
    InsertRecordAt(ClampInt(buffer_->End()));
}

void TDataSet::InsertRecordAt(int pos) {
    // Kept for Cancel, which returns to this record.
    insertedFrom_ = current_;
    buffer_->InsertRow(static_cast<int>(pos - buffer_->base));
    current_ = pos;
    // Copies the blank row InsertRow just made, so each column starts as null and unchanged.
    BeginEdit();
    bof_ = eof_ = false;
    // Set directly rather than through SetState, so that controls hear of the shifted rows before
    // the change of state. From here on Inserting() is true, and the window neither trims nor
    // seeks.
    state_ = TDataSetState::dsInsert;
    DataEvent(Event::DataSetChanged);
    DataEvent(Event::EditingChanged);
}

void TDataSet::Post() {
    CheckActive();
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        DatabaseError("Dataset not in edit or insert mode");
    // Controls hand over text not yet stored, so BeforePost and the test of modified_ below see
    // the final values.
    DataEvent(Event::UpdateData);
    if (BeforePost) BeforePost(this);
    bool inserting = state_ == TDataSetState::dsInsert;
    // An edit without changes skips the database, but a new record is written even when no field
    // was set.
    if (inserting || modified_) {
        try {
            InternalPost(inserting);  // any other failure keeps everything
        } catch (const EUnknownOutcome& e) {
            AbandonPost(e);
        }
    }
    Buffer& b = *buffer_;
    // InternalPost may have read on and moved the window. RowAt finds the record in the window or
    // in its pin, and Compact has kept the edit cells' offsets valid.
    std::copy(b.edit.begin(), b.edit.end(), b.RowAt(current_));
    // Inserted records are numbered from 2^48 up, so their ids do not meet the positions that
    // source records use.
    if (inserting) b.IdAt(current_) = b.nextId++;
    // Calculated values are worked out anew from the posted ones when next read.
    b.CalcValidAt(current_) = 0;
    modified_ = false;
    SetState(TDataSetState::dsBrowse);
    DataEvent(Event::DataSetChanged);
    if (AfterPost) AfterPost(this);
}

void TDataSet::AbandonPost(const EUnknownOutcome& error) {
    // Collected before Cancel, because FieldText reads the edit copy only while the state is still
    // edit or insert.
    const String typed = TypedValues();
    Cancel();  // an inserted record goes; an edited one shows what was read
    throw EUnknownOutcome(error.Message() + ". The values typed: " + typed);
}

String TDataSet::TypedValues() const {
    const Buffer& b = *buffer_;
    String out;
    for (const TField* f : fields_.list_) {
        // Lists only the data columns that were set during this edit, giving text such as
        // NAME='Peru', AREA=NULL.
        if (f->FieldKind() != TFieldKind::fkData || f->slot_ < 0 || !b.changed[static_cast<size_t>(f->slot_)]) continue;
        const Cell& c = b.edit[static_cast<size_t>(f->slot_)];
        const String value = c.IsNull() ? String("NULL") : "'" + FieldText(f, -1, false) + "'";
        out += (out.empty() ? "" : ", ") + f->FieldName() + "=" + value;
    }
    return out.empty() ? String("none") : out;
}

void TDataSet::Cancel() {
    if (state_ == TDataSetState::dsInsert) {
        Buffer& b = *buffer_;
        b.EraseRow(static_cast<int>(current_ - b.base));
        state_ = TDataSetState::dsBrowse;  // reads may move the window again
        // Goes back to the record that was current before the insert, or else to the first one, or
        // to -1 when there are none.
        current_ = insertedFrom_ >= 0 && Reach(insertedFrom_) ? insertedFrom_ : (Reach(0) ? 0 : -1);
        eof_ = bof_ = current_ < 0;
        // Put back only so that SetState below sees a change and sends EditingChanged.
        state_ = TDataSetState::dsInsert;
    } else if (state_ != TDataSetState::dsEdit) {
        return;
    }
    // For an edit this is the whole undo, since the stored row was never touched.
    modified_ = false;
    SetState(TDataSetState::dsBrowse);
    DataEvent(Event::DataSetChanged);
}

void TDataSet::Delete() {
    CheckActive();
    // A record not yet posted does not exist in the database, so dropping it is enough.
    if (state_ == TDataSetState::dsInsert) return Cancel();
    if (current_ < 0) DatabaseError("Cannot perform this operation on an empty dataset");
    CheckCanModify();
    if (state_ == TDataSetState::dsEdit) Cancel();
    CurrentInWindow();
    // The row leaves the buffer only after the database has deleted it; if this raises, the record
    // stays.
    InternalDelete();
    Buffer& b = *buffer_;
    if (b.InWindow(current_)) {
        b.EraseRow(static_cast<int>(current_ - b.base));
    } else {
        // The write read the other records to their end first, and the
        // window went on past the record, pinned beside it.
        b.Unpin();
        // The record lay before the window, so those in it move up by one: a base of 5000 becomes
        // 4999.
        if (current_ < b.base) --b.base;
        if (b.last >= 0) --b.last;
    }
    // The next record now has the deleted one's index. After deleting index 9 of 10, Reach(9)
    // fails and the cursor goes to 8; with none left it is -1.
    if (!Reach(current_)) current_ = Reach(int64_t{current_} - 1) ? current_ - 1 : -1;
    if (current_ < 0) bof_ = eof_ = true;
    DataEvent(Event::DataSetChanged);
}

void TDataSet::CheckBrowseMode() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
    // Has to come before the test of modified_: a control may hold typed text that reaches the
    // field, and sets the flag, only now.
    DataEvent(Event::UpdateData);
    if (modified_) Post();
    else Cancel();
}

// ----- values

const Cell* TDataSet::CellOf(const TField* field, int record) const {
    if (!Active() || field->slot_ < 0) return nullptr;
    const Buffer& b = *buffer_;
    bool calc = field->FieldKind() != TFieldKind::fkData;
    bool editing = state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
    // A negative number means whichever record is in play: the one being calculated, the edit copy
    // or the current one.
    if (record < 0) {
        if (state_ == TDataSetState::dsCalcFields) record = calcRecord_;
        else if (editing) record = -2;
        else record = current_;
    } else if (editing && record == current_ && state_ != TDataSetState::dsCalcFields) {
        // Asking for the current record by number also gives the values being typed, not the
        // stored row.
        record = -2;
    }
    if (record == -2) {
        if (calc) return &b.editCalc[static_cast<size_t>(field->slot_)];
        return &b.edit[static_cast<size_t>(field->slot_)];
    }
    if (!b.Holds(record)) return nullptr;
    if (calc) {
        // Inside OnCalcFields the slots are read as they stand, so a handler that reads a
        // calculated field starts no second calculation.
        if (state_ != TDataSetState::dsCalcFields) ComputeCalcFields(record);
        return &const_cast<Buffer&>(b).CalcAt(record)[field->slot_];
    }
    return &b.RowAt(record)[field->slot_];
}

void TDataSet::ComputeCalcFields(int record) const {
    Buffer& b = *buffer_;
    if (b.calcWidth == 0) return;
    Cell* out;
    if (record == -2) {
        out = b.editCalc.data();
    } else {
        if (b.CalcValidAt(record)) return;
        out = b.CalcAt(record);
    }
    // Slots the handler does not set stay null, and so do all of them when there is no handler.
    std::fill(out, out + b.calcWidth, Cell());
    if (record >= 0) b.CalcValidAt(record) = 1;
    if (!OnCalcFields) return;
    auto* self = const_cast<TDataSet*>(this);
    TDataSetState saved = state_;
    int savedRecord = calcRecord_;
    // In this state CellOf reads the record being calculated and SetFieldCell accepts calculated
    // fields. The old state and record return on both ways out, so the calculation may run in the
    // middle of an edit.
    self->state_ = TDataSetState::dsCalcFields;
    calcRecord_ = record;
    try {
        OnCalcFields(self);
    } catch (...) {
        self->state_ = saved;
        calcRecord_ = savedRecord;
        throw;
    }
    self->state_ = saved;
    calcRecord_ = savedRecord;
}

Cell TDataSet::StoreText(const String& text, bool blob) {
    // Only appends: bytes of a value replaced later stay in the arena until Compact runs.
    return buffer_->AddBytes(text.data(), text.size(), blob ? CellKind::Blob : CellKind::Text);
}

void TDataSet::SetFieldCell(TField* field, const Cell& cell) {
    CheckActive();
    Buffer& b = *buffer_;
    // Calculated values go straight into their slot, without marking the record as modified or
    // notifying controls.
    if (field->FieldKind() == TFieldKind::fkCalculated || field->FieldKind() == TFieldKind::fkInternalCalc) {
        if (state_ != TDataSetState::dsCalcFields || field->slot_ < 0)
            DatabaseError("Field '" + field->FieldName() + "' can only be set in OnCalcFields");
        Cell* out = calcRecord_ == -2 ? b.editCalc.data() : b.CalcAt(calcRecord_);
        out[field->slot_] = cell;
        return;
    }
    // Lookup fields are refused here too, as only data fields have a column to write.
    if (field->FieldKind() != TFieldKind::fkData || field->slot_ < 0 || field->ReadOnly())
        DatabaseError("Field '" + field->FieldName() + "' cannot be modified");
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        DatabaseError("Dataset not in edit or insert mode");
    b.edit[static_cast<size_t>(field->slot_)] = cell;
    b.changed[static_cast<size_t>(field->slot_)] = 1;
    FieldChanged(field);
}

void TDataSet::FieldChanged(TField* field) {
    modified_ = true;
    // Recalculated before the event, so controls redraw with matching calculated values.
    if (buffer_->calcWidth > 0) ComputeCalcFields(-2);
    DataEvent(Event::RecordChanged, 0, field);
}

String TDataSet::LookupText(const TField* field, int record) const {
    TDataSet* lookup = field->LookupDataSet();
    if (!lookup || !lookup->Active()) return String();
    TField* key = FindField(field->KeyFields());
    TField* lookupKey = lookup->FindField(field->LookupKeyFields());
    TField* result = lookup->FindField(field->LookupResultField());
    // A lookup field that names itself as its key would call itself without end, so it gives empty
    // text.
    if (!key || !lookupKey || !result || key == field) return String();
    String keyText = FieldText(key, record, false);
    if (keyText.empty()) return String();
    int keyIndex = lookupKey->Index(), resultIndex = result->Index();
    // Reads the lookup dataset to its end and goes through it from the first record on each call;
    // the first match wins. Keys are compared as plain text, so an integer 5 matches the text "5".
    for (int r = 0, n = lookup->RecordCount(); r < n; ++r)
        if (lookup->FieldTextAt(r, keyIndex, false) == keyText) return lookup->FieldTextAt(r, resultIndex, false);
    return String();
}

// Turns a value into text, plain or as shown to the user. A null gives the same empty text as an
// empty string, so callers that must tell them apart look at the cell, as TypedValues does.
String TDataSet::FieldText(const TField* field, int record, bool displayText) const {
    String text;
    if (field->FieldKind() == TFieldKind::fkLookup) {
        text = LookupText(field, record);
    } else if (const Cell* c = CellOf(field, record)) {
        switch (c->kind) {
        case CellKind::Null: break;
        case CellKind::Int: text = IntToStr(c->Int()); break;
        case CellKind::Float: text = detail::FloatText(c->Float()); break;
        case CellKind::Bool: text = c->bits ? "True" : "False"; break;
        case CellKind::Text:
        case CellKind::Blob: text.assign(buffer_->Bytes(*c)); break;
        }
    }
    if (!displayText) return text;
    // A handler replaces FormatDisplay altogether; it starts from the plain text, which stays if
    // it changes nothing.
    if (field->OnGetText) {
        String shown = text;
        field->OnGetText(const_cast<TField*>(field), shown, true);
        return shown;
    }
    return field->FormatDisplay(text);
}

String TDataSet::FieldTextAt(int record, int fieldIndex, bool displayText) const {
    if (!Active()) return String();
    // Brings the record into the buffer first, because CellOf does not read and would give empty
    // text for a record not held.
    if (record < 0 || !Reach(record)) DatabaseError("Record " + IntToStr(record) + " out of range");
    return FieldText(fields_.Fields(fieldIndex), record, displayText);
}

}  // namespace classlib
