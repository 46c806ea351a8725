// Private: the in-memory records of one opening of a dataset, shared by the
// dataset and its engines. Not installed.
//
// A record is a row of 16-byte cells; text and blob bytes live in one arena
// per opening, so 100,000 records cost a few allocations, not one per value.
// The records are those read so far: the engine's row source reads more on
// demand, in result order, and is dropped once the result has no more rows.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/data/DB.h"

namespace classlib {
namespace detail {

enum class CellKind : uint8_t { Null, Int, Float, Bool, Text, Blob };

struct Cell {
    uint64_t bits = 0;  // int64, double, bool, or arena offset for Text/Blob
    uint32_t len = 0;   // bytes of Text/Blob
    CellKind kind = CellKind::Null;

    static Cell OfInt(int64_t v) {
        Cell c;
        std::memcpy(&c.bits, &v, sizeof v);
        c.kind = CellKind::Int;
        return c;
    }
    static Cell OfFloat(double v) {
        Cell c;
        std::memcpy(&c.bits, &v, sizeof v);
        c.kind = CellKind::Float;
        return c;
    }
    static Cell OfBool(bool v) {
        Cell c;
        c.bits = v ? 1 : 0;
        c.kind = CellKind::Bool;
        return c;
    }
    int64_t Int() const {
        int64_t v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    double Float() const {
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    bool IsNull() const { return kind == CellKind::Null; }
};

// Records an opening reads before it returns: a first screen of a grid.
constexpr int kFirstRecords = 100;

// Shortest decimal that reads back as `v`; plain notation up to 20 characters.
String FloatText(double v);

}  // namespace detail

// The key of a bookmarked record: the columns it was taken from (position and
// driver name in that opening) and their values, with bytes of their own.
struct TBookmark::Key {
    struct Column {
        int index = -1;
        String name;
    };
    std::vector<Column> columns;
    std::vector<detail::Cell> cells;  // one per column; text offsets into `bytes`
    std::string bytes;
};

struct TDataSet::Buffer {
    // The rest of a result, read forward, and read again from any position
    // of it on demand.
    class Source {
    public:
        Source() = default;
        Source(const Source&) = delete;
        Source& operator=(const Source&) = delete;
        virtual ~Source() = default;
        // Appends up to `count` records to the buffer's cells (and their
        // bytes to the arena); false once the result has no more. Raises
        // EDatabaseError when the engine fails; the records appended before
        // stay.
        virtual bool Fetch(Buffer& buffer, int count) = 0;
        // Every record of the result, when the engine counts them cheaply;
        // -1 when it does not.
        virtual int64_t Count() { return -1; }
        // Every record of the result, counted within the database deadline
        // however long that takes; -1 when the engine cannot count them.
        virtual int64_t ExactCount() { return -1; }
        // True when the source reads again from any position (Seek); the
        // buffer keeps every record of a source that cannot.
        virtual bool CanSeek() const { return false; }
        // The next Fetch appends from record `position` (0-based) of the
        // result as it then stands, also after the end or a failure. Raises
        // EDatabaseError when the engine fails.
        virtual void Seek(int64_t position) { (void)position; }
        // The dataset no longer holds its reads (Buffer::holdReads).
        virtual void HoldEnded() {}
    };

    struct Column {
        String name;
        TFieldType type = TFieldType::ftString;
        String table;   // the base table the engine names for it; empty for none
        String origin;  // the column of that table; empty for none
        // The table as "schema"."table" (SQLite: "main", "temp", or an
        // attached database), each part quoted by QuoteIdentifier, for telling
        // tables of the same name apart; empty for none.
        String qualifiedTable;
    };

    // Records held at most before the oldest go, and bytes of cells and text.
    // A window of what is held: reads ahead drop the records far behind, and
    // a record far from the window is read again from the engine by its
    // position, so memory stays bounded whatever the size of the result.
    static constexpr int kWindowRecords = 1 << 16;
    static constexpr size_t kWindowBytes = size_t{24} << 20;
    // Records kept at least, however large they are.
    static constexpr int kWindowLeast = 2048;
    // Ids of inserted records, apart from the positions that source records
    // take as their ids.
    static constexpr int64_t kInsertedIds = int64_t{1} << 48;

    std::vector<Column> columns;
    // The window: records base .. base + Rows() - 1 of the opening.
    int64_t base = 0;
    std::vector<detail::Cell> cells;  // row-major, Width() per row
    std::string arena;
    std::vector<int64_t> ids;  // stable record ids for bookmarks; -1: not posted
    int64_t nextId = kInsertedIds;

    // The dataset's current record (its index, its state), which a move of
    // the window keeps readable: pinned outside the window when it leaves it.
    const int* current = nullptr;
    const TDataSetState* state = nullptr;
    int64_t pinnedAt = -1;
    int64_t pinnedId = -1;
    std::vector<detail::Cell> pinned, pinnedCalc;
    char pinnedCalcValid = 0;

    std::unique_ptr<Source> source;  // null once every record is held, or after a failure it cannot read past
    bool sourceDone = false;         // the source gave its last record
    int64_t last = -1;               // records of the opening once known; -1 until then
    // True while the dataset's controls are disabled: a pass over the
    // records, which may hold the engine's read for its own duration.
    bool holdReads = false;
    String fetchError;               // non-empty: reading failed at record `last`
    int64_t fromSource = 0;          // position in the result of the source's next record
    int64_t reached = 0;             // one past the furthest record read
    int64_t counted = -2;            // the source's Count; -2: not asked yet

    // The record being edited or inserted.
    std::vector<detail::Cell> edit, original;
    std::vector<char> changed;

    // Calculated values: CalcWidth per record, computed on demand.
    int calcWidth = 0;
    std::vector<detail::Cell> calc;
    std::vector<char> calcValid;
    std::vector<detail::Cell> editCalc;

    int Width() const { return static_cast<int>(columns.size()); }
    // Records in the window.
    int Rows() const { return static_cast<int>(ids.size()); }
    // One past the last record of the window.
    int64_t End() const { return base + static_cast<int64_t>(ids.size()); }
    bool InWindow(int64_t r) const { return r >= base && r < End(); }
    // The record is held: in the window, or the pinned current record.
    bool Holds(int64_t r) const { return InWindow(r) || (r >= 0 && r == pinnedAt); }
    // Local rows of the window.
    detail::Cell* Row(int r) { return cells.data() + static_cast<size_t>(r) * columns.size(); }
    const detail::Cell* Row(int r) const { return cells.data() + static_cast<size_t>(r) * columns.size(); }
    // A held record by its index in the opening.
    detail::Cell* RowAt(int64_t r) { return InWindow(r) ? Row(static_cast<int>(r - base)) : pinned.data(); }
    const detail::Cell* RowAt(int64_t r) const {
        return InWindow(r) ? Row(static_cast<int>(r - base)) : pinned.data();
    }
    int64_t& IdAt(int64_t r) { return InWindow(r) ? ids[static_cast<size_t>(r - base)] : pinnedId; }
    int64_t IdAt(int64_t r) const { return InWindow(r) ? ids[static_cast<size_t>(r - base)] : pinnedId; }
    detail::Cell* CalcAt(int64_t r) {
        return InWindow(r) ? calc.data() + static_cast<size_t>(r - base) * static_cast<size_t>(calcWidth)
                           : pinnedCalc.data();
    }
    char& CalcValidAt(int64_t r) { return InWindow(r) ? calcValid[static_cast<size_t>(r - base)] : pinnedCalcValid; }

    detail::Cell AddBytes(const char* data, size_t size, detail::CellKind kind = detail::CellKind::Text) {
        detail::Cell c;
        c.bits = arena.size();
        c.len = static_cast<uint32_t>(size);
        c.kind = kind;
        arena.append(data, size);
        return c;
    }
    std::string_view Bytes(const detail::Cell& c) const { return std::string_view(arena.data() + c.bits, c.len); }

    // Every record of the opening is held in the window.
    bool Complete() const { return fetchError.empty() && last >= 0 && base == 0 && End() == last; }
    bool Inserting() const { return state && *state == TDataSetState::dsInsert; }

    // Gives the records the source appended to `cells` since the last call
    // their ids (their positions in the result) and their calculated slots.
    void RecordsAppended();
    // The source gave its last record: its position is the number of
    // records. With every record held the source goes, and so does the
    // growth slack of the cells and the arena (a third of the memory).
    void SourceEnded();
    // One read of up to `count` records, then the oldest records go when the
    // window is full. False once the result has no more. Raises as
    // Source::Fetch does.
    bool ReadBatch(int count);
    // Reads on to the end of the result (a pass before a write).
    void ReadToEnd();
    // A read raised `cause`: the records read stay, and the reads stop there.
    void ReadFailed(const String& cause);
    // Empties the window and has the source read again from record
    // `position` (Source::CanSeek). Raises as Source::Seek does, with the
    // window as it was.
    void SeekTo(int64_t position);
    // The window is too large: the records before `keepFrom` go.
    void DropBefore(int64_t keepFrom);

    void SetCalcWidth(int width) {
        calcWidth = width;
        calc.assign(static_cast<size_t>(Rows()) * static_cast<size_t>(width), detail::Cell());
        calcValid.assign(static_cast<size_t>(Rows()), 0);
        editCalc.assign(static_cast<size_t>(width), detail::Cell());
        pinnedCalc.assign(static_cast<size_t>(width), detail::Cell());
        pinnedCalcValid = 0;
    }

    // Local rows of the window.
    void InsertRow(int pos) {
        size_t w = columns.size(), cw = static_cast<size_t>(calcWidth), p = static_cast<size_t>(pos);
        cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(p * w), w, detail::Cell());
        calc.insert(calc.begin() + static_cast<std::ptrdiff_t>(p * cw), cw, detail::Cell());
        calcValid.insert(calcValid.begin() + pos, 0);
        ids.insert(ids.begin() + pos, -1);
        if (last >= 0) ++last;
    }
    void EraseRow(int pos) {
        size_t w = columns.size(), cw = static_cast<size_t>(calcWidth), p = static_cast<size_t>(pos);
        auto cb = cells.begin() + static_cast<std::ptrdiff_t>(p * w);
        cells.erase(cb, cb + static_cast<std::ptrdiff_t>(w));
        auto kb = calc.begin() + static_cast<std::ptrdiff_t>(p * cw);
        calc.erase(kb, kb + static_cast<std::ptrdiff_t>(cw));
        calcValid.erase(calcValid.begin() + pos);
        ids.erase(ids.begin() + pos);
        if (last >= 0) --last;
    }
    void Unpin() {
        pinnedAt = pinnedId = -1;
        pinned.clear();
        pinnedCalcValid = 0;
    }

    void Clear();

private:
    // Every text the held cells name goes into a new arena, so the bytes of
    // the records that went go too.
    void Compact();
    // Pins the current record when it is in the window and leaves it.
    void PinCurrent(int64_t newBase, int64_t newEnd);
};

}  // namespace classlib
