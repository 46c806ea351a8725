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
    // The rest of a result, read forward only.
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

    std::vector<Column> columns;
    std::vector<detail::Cell> cells;  // row-major, Width() per row
    std::string arena;
    std::vector<int64_t> ids;  // stable record ids for bookmarks; -1: not posted
    int64_t nextId = 0;

    std::unique_ptr<Source> source;  // null once every record is read
    // True while the dataset's controls are disabled: a pass over the
    // records, which may hold the engine's read for its own duration.
    bool holdReads = false;
    String fetchError;               // non-empty: reading failed; no more records are read
    int64_t fromSource = 0;          // records the source gave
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
    int Rows() const { return static_cast<int>(ids.size()); }
    detail::Cell* Row(int r) { return cells.data() + static_cast<size_t>(r) * columns.size(); }
    const detail::Cell* Row(int r) const { return cells.data() + static_cast<size_t>(r) * columns.size(); }

    detail::Cell AddBytes(const char* data, size_t size, detail::CellKind kind = detail::CellKind::Text) {
        detail::Cell c;
        c.bits = arena.size();
        c.len = static_cast<uint32_t>(size);
        c.kind = kind;
        arena.append(data, size);
        return c;
    }
    std::string_view Bytes(const detail::Cell& c) const { return std::string_view(arena.data() + c.bits, c.len); }

    // Every record is read: the source ended without a failure.
    bool Complete() const { return !source && fetchError.empty(); }

    // Gives the records the source appended to `cells` since the last call
    // their ids and their calculated slots.
    void RecordsAppended() {
        size_t w = columns.size();
        size_t rows = w == 0 ? 0 : cells.size() / w;
        size_t old = ids.size();
        if (rows <= old) return;
        ids.resize(rows);
        for (size_t i = old; i < rows; ++i) ids[i] = nextId++;
        fromSource += static_cast<int64_t>(rows - old);
        calc.resize(rows * static_cast<size_t>(calcWidth));
        calcValid.resize(rows, 0);
    }
    // The result has no more records: the source goes, and so does the
    // growth slack of the cells and the arena (a third of the memory).
    void SourceEnded() {
        source.reset();
        cells.shrink_to_fit();
        arena.shrink_to_fit();
    }

    void SetCalcWidth(int width) {
        calcWidth = width;
        calc.assign(static_cast<size_t>(Rows()) * static_cast<size_t>(width), detail::Cell());
        calcValid.assign(static_cast<size_t>(Rows()), 0);
        editCalc.assign(static_cast<size_t>(width), detail::Cell());
    }

    void InsertRow(int pos) {
        size_t w = columns.size(), cw = static_cast<size_t>(calcWidth), p = static_cast<size_t>(pos);
        cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(p * w), w, detail::Cell());
        calc.insert(calc.begin() + static_cast<std::ptrdiff_t>(p * cw), cw, detail::Cell());
        calcValid.insert(calcValid.begin() + pos, 0);
        ids.insert(ids.begin() + pos, -1);
    }
    void EraseRow(int pos) {
        size_t w = columns.size(), cw = static_cast<size_t>(calcWidth), p = static_cast<size_t>(pos);
        auto cb = cells.begin() + static_cast<std::ptrdiff_t>(p * w);
        cells.erase(cb, cb + static_cast<std::ptrdiff_t>(w));
        auto kb = calc.begin() + static_cast<std::ptrdiff_t>(p * cw);
        calc.erase(kb, kb + static_cast<std::ptrdiff_t>(cw));
        calcValid.erase(calcValid.begin() + pos);
        ids.erase(ids.begin() + pos);
    }

    void Clear() {
        source.reset();
        fetchError.clear();
        fromSource = 0;
        counted = -2;
        columns.clear();
        cells.clear();
        cells.shrink_to_fit();
        arena.clear();
        arena.shrink_to_fit();
        ids.clear();
        ids.shrink_to_fit();
        nextId = 0;
        edit.clear();
        original.clear();
        changed.clear();
        calcWidth = 0;
        calc.clear();
        calcValid.clear();
        editCalc.clear();
    }
};

}  // namespace classlib
