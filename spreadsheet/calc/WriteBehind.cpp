// WriteBehind: where the queued cells go and when the queue is sent.
#include "spreadsheet/calc/WriteBehind.h"

#include <algorithm>

namespace calc {

// A width_ of 0 means the first row is still open, so it may go on to the right or end here, with
// the next row starting at col0_. With columns 2..4 of row 1 queued, (5, 1) and (2, 2) both fit;
// once (2, 2) is in, the width is 3 and only (3, 2) does.
bool BlockQueue::Extends(int c, int r) const {
    if (count_ == 0) return false;
    int rowLen = lastC_ - col0_ + 1;
    if (r == lastR_ && c == lastC_ + 1) return width_ == 0 || rowLen < width_;
    if (r == lastR_ + 1 && c == col0_) return width_ == 0 || rowLen == width_;
    return false;
}

void BlockQueue::Add(int c, int r, size_t units) {
    if (count_ == 0) {
        col0_ = c;
        row0_ = r;
        width_ = 0;
    } else if (width_ == 0 && r == lastR_ + 1) {
        // Has to come before lastC_ is overwritten below, as it still holds the end of the first
        // row.
        width_ = lastC_ - col0_ + 1;  // the first row is complete
    }
    bytes_ += CellBytes(units);
    ++count_;
    lastC_ = c;
    lastR_ = r;
}

bool BlockQueue::Full() const { return BlockFull(count_, bytes_, lastC_, width_); }

bool BlockQueue::StaysWithin(int c, int r, size_t units) const {
    // An empty queue takes any cell but one that overfills a block alone,
    // at the smallest bounds: the new run may get other bounds than the last.
    if (count_ == 0) return CellBytes(units) < 2 * kBlockBytes;
    // Works out the width that Add would set for this cell, so that the answer agrees with Full
    // after the Add.
    const int width = width_ == 0 && r == lastR_ + 1 ? lastC_ - col0_ + 1 : width_;
    return !BlockFull(count_ + 1, bytes_ + CellBytes(units), c, width);
}

void BlockQueue::Clear() {
    count_ = 0;
    bytes_ = 0;
    width_ = 0;
}

// Ten cells at width 4 give {4, 2, 2}. An open first row of ten gives {10, 1, 0}.
BlockQueue::Blocks BlockQueue::Split() const {
    const size_t width = width_ ? static_cast<size_t>(width_) : count_;
    if (width == 0) return {0, 0, 0};
    return {width, count_ / width, count_ % width};
}

int BlockQueue::ColumnOf(size_t i) const {
    const size_t width = Split().width;
    return col0_ + static_cast<int>(width ? i % width : i);
}

int BlockQueue::RowOf(size_t i) const {
    const size_t width = Split().width;
    return row0_ + static_cast<int>(width ? i / width : 0);
}

bool BlockQueue::BlockFull(size_t n, size_t bytes, int c, int width) const {
    const bool full = n >= boundCells_ || bytes >= boundBytes_;
    const bool overfull = n >= 2 * boundCells_ || bytes >= 2 * boundBytes_;
    // With the first row open, width is 0 and no column matches it, so only twice a bound sends
    // the queue.
    return (full && c - col0_ + 1 == width) || overfull;
}

size_t NextBlockScale(size_t scale, double ms, bool heights) {
    if (!heights) return 1;
    scale = std::min(std::max<size_t>(scale, 1), kMaxBlockScale);
    // Between half and 1.5 times kBlockCallMs the scale stays, so it does not flip at every block:
    // at scale 2, 40 ms gives 4, 160 ms gives 1 and 100 ms keeps 2.
    if (ms < kBlockCallMs / 2 && scale < kMaxBlockScale) return scale * 2;
    if (ms > kBlockCallMs * 1.5 && scale > 1) return scale / 2;
    return scale;
}

bool TallerThanOneLine(std::u16string_view text) {
    for (const char16_t ch : text) {
        if (ch == '\n' || ch == '\r') return true;
        if (ch < 0x0250) continue;
        const bool cjk = (ch >= 0x3000 && ch <= 0x30FF) || (ch >= 0x3400 && ch <= 0x4DBF) ||
                         (ch >= 0x4E00 && ch <= 0x9FFF) || (ch >= 0xAC00 && ch <= 0xD7A3) ||
                         (ch >= 0xFF00 && ch <= 0xFFEF);
        // Surrogates lie outside these ranges, so either half of a pair gives true.
        if (!cjk) return true;
    }
    return false;
}

void PendingFormats::Add(const std::vector<uint8_t>& kinds, int c0, size_t width, size_t rows, int r0) {
    if (width == 0 || rows == 0) return;
    if (open_.size() < static_cast<size_t>(c0) + width) open_.resize(static_cast<size_t>(c0) + width);
    for (size_t c = 0; c < width; ++c) {
        Open& open = open_[static_cast<size_t>(c0) + c];
        // A run carries on from an earlier block only if this one starts at the row right after
        // that block in this column.
        int run = open.next == r0 ? open.run : -1;
        for (size_t r = 0; r < rows; ++r) {
            const uint8_t kind = kinds[r * width + c];
            // The run stays open but is not lengthened: kinds 3, 255, 3 make one run of three
            // rows, while 3, 255, 0 make a run of the first row alone.
            if (kind == kAnyFormat) continue;
            const int row = r0 + static_cast<int>(r);
            if (run >= 0 && runs_[static_cast<size_t>(run)].format == kind) {
                runs_[static_cast<size_t>(run)].lastRow = row;
                continue;
            }
            run = -1;
            if (kind == 0) continue;  // a plain number
            runs_.push_back({kind, c0 + static_cast<int>(c), row, row});
            run = static_cast<int>(runs_.size()) - 1;
        }
        // The run is kept as an index, which stays valid when runs_ grows and reallocates.
        open = {run, r0 + static_cast<int>(rows)};
    }
    lastColumn_ = c0 + static_cast<int>(width) - 1;
    lastRow_ = r0 + static_cast<int>(rows) - 1;
}

std::vector<PendingFormats::Range> PendingFormats::Ranges() const {
    // Sorts a copy, because open_ refers to runs_ by position and later blocks may still extend
    // those runs.
    std::vector<Run> runs = runs_;
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        if (a.format != b.format) return a.format < b.format;
        if (a.firstRow != b.firstRow) return a.firstRow < b.firstRow;
        if (a.lastRow != b.lastRow) return a.lastRow < b.lastRow;
        // With the column compared last, runs of the same format and rows stand side by side:
        // columns 1, 2 and 4 become the ranges 1..2 and 4..4.
        return a.column < b.column;
    });
    std::vector<Range> ranges;
    for (const Run& run : runs) {
        Range* last = ranges.empty() ? nullptr : &ranges.back();
        if (last && last->format == run.format && last->firstRow == run.firstRow && last->lastRow == run.lastRow &&
            last->lastColumn + 1 == run.column)
            last->lastColumn = run.column;
        else
            ranges.push_back({run.format, run.column, run.column, run.firstRow, run.lastRow});
    }
    return ranges;
}

void PendingFormats::Clear() {
    runs_.clear();
    // Has to go along with runs_, or its indexes would point at runs that are gone.
    open_.clear();
    lastColumn_ = lastRow_ = -1;
}

}  // namespace calc
