// The record buffer's window: what goes when it is full, and reading again
// from a position of the result.
#include "classlib/data/DataBuffer.h"

#include <algorithm>

namespace classlib {

using detail::Cell;
using detail::CellKind;

// Takes the row count from the cells themselves, so it serves a full batch and one cut short by an
// error alike, and a second call with nothing new returns at once. With 3 columns, 12 cells and 2
// ids, rows is 4 and two ids are added.
void TDataSet::Buffer::RecordsAppended() {
    const size_t w = columns.size();
    const size_t rows = w == 0 ? 0 : cells.size() / w;
    const size_t old = ids.size();
    if (rows <= old) return;
    ids.resize(rows);
    for (size_t i = old; i < rows; ++i) ids[i] = fromSource++;
    calc.resize(rows * static_cast<size_t>(calcWidth));
    calcValid.resize(rows, 0);
    reached = std::max(reached, End());
    if (pinnedAt >= 0 && InWindow(pinnedAt)) Unpin();  // read again: the window's copy holds
}

void TDataSet::Buffer::SourceEnded() {
    sourceDone = true;
    last = End();
    if (base > 0 || pinnedAt >= 0) return;  // the source reads the records before the window again
    source.reset();
    cells.shrink_to_fit();
    arena.shrink_to_fit();
}

bool TDataSet::Buffer::ReadBatch(int count) {
    bool more;
    try {
        more = source->Fetch(*this, count);
    } catch (...) {
        // Records appended before the failure get their ids first, so cells, ids and calculated
        // slots agree on the row count when the exception leaves.
        RecordsAppended();
        throw;
    }
    RecordsAppended();
    const size_t bytes = cells.size() * sizeof(Cell) + arena.size();
    // The limits are tested after the batch, so the window can exceed them by one batch. At 70,000
    // rows the newest 35,000 stay. An unposted insert exists only in the window, so nothing is
    // dropped while one is open.
    if ((Rows() > kWindowRecords || bytes > kWindowBytes) && Rows() > kWindowLeast && source->CanSeek() &&
        !Inserting())
        DropBefore(End() - std::max(kWindowLeast, Rows() / 2));
    // Comes after the trimming: SourceEnded lets the source go when base is 0, and the trimming
    // both needs the source and may raise base.
    if (!more) SourceEnded();
    return more;
}

void TDataSet::Buffer::ReadToEnd() {
    while (source && !sourceDone && fetchError.empty()) ReadBatch(4096);
}

void TDataSet::Buffer::ReadFailed(const String& cause) {
    RecordsAppended();
    // The first failure keeps its message; a later one can only lower the bound.
    if (fetchError.empty()) {
        fetchError = "reading the records failed after record " + IntToStr(End()) + ": " + cause +
                     " (the records read so far stay; close and open the dataset to read again)";
        last = End();
    } else {
        last = std::min(last, End());  // read again, it failed sooner
    }
    sourceDone = true;
    // A source that cannot read again goes with its statement: the next read
    // raises this again instead of starting from the first record.
    if (!source->CanSeek()) source.reset();
}

void TDataSet::Buffer::PinCurrent(int64_t newBase, int64_t newEnd) {
    if (!current) return;
    const int64_t cur = *current;
    if (pinnedAt >= 0 && pinnedAt != cur) Unpin();
    // The range is the window to come, and a current record inside it needs no pin. SeekTo passes
    // an empty range, so there any current record in the window is pinned.
    if (cur < 0 || !InWindow(cur) || (cur >= newBase && cur < newEnd)) return;
    const Cell* row = RowAt(cur);
    // The copied cells still point into the arena. Both callers run Compact afterwards, which
    // moves the pinned bytes along.
    pinned.assign(row, row + Width());
    pinnedId = IdAt(cur);
    pinnedAt = cur;
    pinnedCalc.assign(static_cast<size_t>(calcWidth), Cell());
    pinnedCalcValid = 0;
}

void TDataSet::Buffer::DropBefore(int64_t keepFrom) {
    if (keepFrom <= base) return;
    const int n = static_cast<int>(std::min<int64_t>(keepFrom - base, Rows()));
    PinCurrent(base + n, End());
    const size_t w = columns.size(), cw = static_cast<size_t>(calcWidth), k = static_cast<size_t>(n);
    cells.erase(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(k * w));
    calc.erase(calc.begin(), calc.begin() + static_cast<std::ptrdiff_t>(k * cw));
    calcValid.erase(calcValid.begin(), calcValid.begin() + n);
    ids.erase(ids.begin(), ids.begin() + n);
    base += n;
    Compact();
}

void TDataSet::Buffer::SeekTo(int64_t position) {
    source->Seek(position);  // raises before anything here changes
    PinCurrent(position, position);
    cells.clear();
    ids.clear();
    calc.clear();
    calcValid.clear();
    // Both move together, because RecordsAppended numbers ids from fromSource while End() counts
    // from base. A known last is left alone.
    base = fromSource = position;
    sourceDone = false;
    Compact();
}

void TDataSet::Buffer::Compact() {
    std::string fresh;
    fresh.reserve(arena.size() / 2);
    // Rewrites each offset to the bytes' new place. A list that holds text and is not passed
    // through here would point into the old arena.
    auto move = [&](std::vector<Cell>& list) {
        for (Cell& c : list) {
            if (c.kind != CellKind::Text && c.kind != CellKind::Blob) continue;
            const size_t at = fresh.size();
            fresh.append(arena, c.bits, c.len);
            c.bits = at;
        }
    };
    move(cells);
    move(pinned);
    move(edit);
    move(original);
    move(editCalc);
    // Calculated values of the records held are worked out again on demand.
    std::fill(calc.begin(), calc.end(), Cell());
    std::fill(calcValid.begin(), calcValid.end(), 0);
    std::fill(pinnedCalc.begin(), pinnedCalc.end(), Cell());
    pinnedCalcValid = 0;
    arena.swap(fresh);
}

// Leaves current, state and holdReads alone: they follow the dataset, not one opening.
void TDataSet::Buffer::Clear() {
    source.reset();
    sourceDone = false;
    last = -1;
    fetchError.clear();
    fromSource = 0;
    reached = 0;
    counted = -2;
    columns.clear();
    base = 0;
    cells.clear();
    cells.shrink_to_fit();
    arena.clear();
    arena.shrink_to_fit();
    ids.clear();
    ids.shrink_to_fit();
    nextId = kInsertedIds;
    Unpin();
    pinnedCalc.clear();
    edit.clear();
    original.clear();
    changed.clear();
    calcWidth = 0;
    calc.clear();
    calcValid.clear();
    editCalc.clear();
}

}  // namespace classlib
