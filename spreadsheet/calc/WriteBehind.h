// WriteBehind: the rules of the Calc module's write-behind queue, apart from
// UNO. Single cells queue while they extend one rectangular run (row by row,
// left to right); the queue goes out as one block of its complete rows and
// one of a last partial row, once it reaches a bound (cells, or bytes of
// UTF-16 text plus a little per cell) at the end of a row, and at twice the
// bound in any case. The session keeps the texts and sends them; this says
// where each one goes and when the queue is full. TallerThanOneLine decides
// whether a block of texts may go in with the office's row height
// adjustment off; PendingFormats, which ranges give the values of the
// blocks sent their number formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace calc {

// Bounds of one setDataArray block: cells, and bytes of UTF-16 text plus a
// little per cell. A block is sent once it reaches a bound at the end of a
// row, and at twice the bound in any case. These are the bounds at scale 1:
// at most ~1 MB queued, and a call short enough (~30 ms with the office's
// row heights, a few times that on a loaded machine) that a Cancel can
// still send the queue within its grace. The bounds of blocks whose rows the
// office measures grow with the scale (NextBlockScale) while it takes them
// quickly.
constexpr size_t kBlockCells = 8192;
// The first block of a sheet is smaller: the office starts on it while the
// client queues the next, rather than waiting for a whole block.
constexpr size_t kFirstBlockCells = 1024;
constexpr size_t kBlockBytes = size_t{512} << 10;
constexpr size_t kCellBytes = 32;
// The largest scale of the bounds, and the time of one block's call that it
// keeps to. Above 4 the GUI thread's longest gap during an export grew with
// the blocks (15 ms at 1, 29-36 at 4, 50 at 8), for a few per cent more.
constexpr size_t kMaxBlockScale = 4;
constexpr double kBlockCallMs = 100;

// The scale of the next blocks' bounds, after a block of the bounds at
// `scale` took the office `ms`, its rows measured (`heights`) or not. Each
// call with the row heights measured costs the office time that grows with
// the rows of the sheet (30 ms a block of 8,192 cells at first, 52 ms at
// 100,000 rows), so such blocks grow: twice as large while one takes under
// half of kBlockCallMs, half as large once one takes over 1.5 times it,
// within 1..kMaxBlockScale. Blocks of one-line cells gain nothing from their
// size and stay at 1, which keeps the last block, sent after the client's
// last cell, short.
size_t NextBlockScale(size_t scale, double ms, bool heights);

// A cell of `units` UTF-16 code units in the block's bytes.
constexpr size_t CellBytes(size_t units) { return units * sizeof(char16_t) + kCellBytes; }

// The shape of the queued run: Count() cells in rows of Width() (0 while the
// first row is still open) from (Column0(), Row0()), Bytes() by the block's
// measure. Columns and rows count from 1.
class BlockQueue {
public:
    bool Empty() const { return count_ == 0; }
    size_t Count() const { return count_; }
    size_t Bytes() const { return bytes_; }
    int Column0() const { return col0_; }
    int Row0() const { return row0_; }
    int Width() const { return width_; }

    // The cell at (c, r) continues the run: right of the last cell while its
    // row is shorter than the run, or first of the next row once the row is
    // complete. Never on an empty queue.
    bool Extends(int c, int r) const;
    // Queues the cell at (c, r) of `units`: the start of a run on an empty
    // queue, else a cell that Extends it. The first row is complete when the
    // next one starts.
    void Add(int c, int r, size_t units);
    // The queue is to be sent now.
    bool Full() const;
    // Adding the cell at (c, r) of `units`, which starts or Extends the run, leaves
    // the queue short of Full; on an empty queue, at the smallest bounds (a
    // run's bounds are set when it starts, and never below kBlockBytes).
    bool StaysWithin(int c, int r, size_t units) const;
    void Clear();
    // The bounds of the queue, kBlockCells and kBlockBytes unless set (kept
    // by Clear).
    void SetBounds(size_t cells, size_t bytes) {
        boundCells_ = cells;
        boundBytes_ = bytes;
    }
    size_t CellBound() const { return boundCells_; }

    // How the queue goes out: `rows` complete rows of `width`, then the
    // `rest` cells of a last partial row as a block of their own. A queue
    // whose first row is still open is one row of all its cells.
    struct Blocks {
        size_t width, rows, rest;
    };
    Blocks Split() const;
    // The column and the row of the queued cell `i` (from 0).
    int ColumnOf(size_t i) const;
    int RowOf(size_t i) const;

private:
    // A queue of `n` cells and `bytes`, the last in column `c`, rows of
    // `width`, is sent: at a bound at the end of a row, at twice it anyway.
    bool BlockFull(size_t n, size_t bytes, int c, int width) const;

    size_t count_ = 0, bytes_ = 0, boundCells_ = kBlockCells, boundBytes_ = kBlockBytes;
    int col0_ = 0, row0_ = 0, width_ = 0, lastC_ = 0, lastR_ = 0;
};

// A text whose row may need more than the default height: a line
// break, or a script other than Latin, CJK and Hangul (whose fonts may
// stand taller), or a character outside the BMP (an emoji).
bool TallerThanOneLine(std::u16string_view text);

// A block's cell by the number format it needs (TCellFormat of
// classlib/core/TypedCells.h), with kAnyFormat for a text or an empty cell,
// whose format shows nothing.
constexpr uint8_t kAnyFormat = 255;

// The number formats that the values of blocks already sent need and do
// not have yet. A run goes down a column over the cells of its format and
// the texts and empty cells between them, and on into the next block of the
// same column, so that a date column with a few texts or gaps is one run
// however many blocks it takes; a plain number (kGeneralFormat, 0) keeps the
// format its cell has, so no run goes over it. The runs are disjoint, so the
// order in which they are set does not matter. Columns and rows count from
// 0, as the office's addresses do.
class PendingFormats {
public:
    bool Empty() const { return runs_.empty(); }
    size_t Runs() const { return runs_.size(); }
    // A block of `rows` x `width` cells at column c0, row r0, sent row by
    // row after the blocks added before, whose formats `kinds` holds row by
    // row.
    void Add(const std::vector<uint8_t>& kinds, int c0, size_t width, size_t rows, int r0);
    // The cell at column c, row r lies after every cell of the blocks
    // added, row by row, so on none of them.
    bool After(int c, int r) const { return r > lastRow_ || (r == lastRow_ && c > lastColumn_); }

    // Per format in ascending order, the ranges that the runs make: runs of
    // adjacent columns with the same rows are one rectangle.
    struct Range {
        uint8_t format;
        int firstColumn, lastColumn, firstRow, lastRow;
    };
    std::vector<Range> Ranges() const;
    void Clear();

private:
    struct Run {
        uint8_t format;
        int column, firstRow, lastRow;
    };
    // By column: the run that the column's next cells extend (-1: none),
    // when they start at row `next`.
    struct Open {
        int run = -1;
        int next = -1;
    };
    std::vector<Run> runs_;
    std::vector<Open> open_;
    int lastColumn_ = -1, lastRow_ = -1;
};

}  // namespace calc
