// WriteBehind: where the queued cells go and when the queue is sent.
#include "spreadsheet/calc/WriteBehind.h"

#include <algorithm>

namespace calc {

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
        width_ = lastC_ - col0_ + 1;  // the first row is complete
    }
    bytes_ += CellBytes(units);
    ++count_;
    lastC_ = c;
    lastR_ = r;
}

bool BlockQueue::Full() const { return BlockFull(count_, bytes_, lastC_, width_); }

bool BlockQueue::StaysWithin(int c, int r, size_t units) const {
    // An empty queue takes any cell but one that overfills a block alone.
    if (count_ == 0) return CellBytes(units) < 2 * kBlockBytes;
    const int width = width_ == 0 && r == lastR_ + 1 ? lastC_ - col0_ + 1 : width_;
    return !BlockFull(count_ + 1, bytes_ + CellBytes(units), c, width);
}

void BlockQueue::Clear() {
    count_ = 0;
    bytes_ = 0;
    width_ = 0;
}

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
    const bool full = n >= kBlockCells || bytes >= kBlockBytes;
    const bool overfull = n >= 2 * kBlockCells || bytes >= 2 * kBlockBytes;
    return (full && c - col0_ + 1 == width) || overfull;
}

bool TallerThanOneLine(std::u16string_view text) {
    for (const char16_t ch : text) {
        if (ch == '\n' || ch == '\r') return true;
        if (ch < 0x0250) continue;
        const bool cjk = (ch >= 0x3000 && ch <= 0x30FF) || (ch >= 0x3400 && ch <= 0x4DBF) ||
                         (ch >= 0x4E00 && ch <= 0x9FFF) || (ch >= 0xAC00 && ch <= 0xD7A3) ||
                         (ch >= 0xFF00 && ch <= 0xFFEF);
        if (!cjk) return true;
    }
    return false;
}

std::vector<FormatRun> FormatRuns(std::vector<FormatCell>& cells, const std::vector<uint8_t>& kinds, int c0,
                                  size_t width, int r0) {
    std::sort(cells.begin(), cells.end());
    // Only cells whose format does not matter lie between rows a and b
    // (exclusive) of column c.
    const auto onlyAny = [&](int c, int a, int b) {
        for (int r = a + 1; r < b; ++r)
            if (kinds[static_cast<size_t>(r - r0) * width + static_cast<size_t>(c - c0)] != kAnyFormat) return false;
        return true;
    };
    std::vector<FormatRun> runs;
    size_t first = 0;  // the first run of the current format
    for (size_t i = 0; i < cells.size(); ++i) {
        const FormatCell& f = cells[i];
        if (i > 0 && cells[i - 1].format != f.format) first = runs.size();
        if (runs.size() > first && runs.back().column == f.column && onlyAny(f.column, runs.back().lastRow, f.row))
            runs.back().lastRow = f.row;
        else
            runs.push_back({f.format, f.column, f.row, f.row});
    }
    return runs;
}

}  // namespace calc
