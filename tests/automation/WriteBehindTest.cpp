// The write-behind queue's rules without an office: which cells join a run,
// when the queue is full (cells, bytes, at the end of a row or at twice the
// bound), how it splits into blocks, which texts keep a row one line high,
// and the runs that give the values of the blocks sent their formats; and
// the concurrent calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "spreadsheet/calc/ConcurrentCalls.h"
#include "spreadsheet/calc/WriteBehind.h"

using calc::BlockQueue;

namespace {

// A queue fed as the session feeds it: `count` cells of `units` each, row by
// row in rows of `width` from (c0, r0), until it is full (with `stop`).
// Before every cell but the first, the local-call test (StaysWithin) must
// agree with what adding the cell then does.
struct Filled {
    BlockQueue queue;
    size_t fullAt = 0;  // the count at which the queue was first full
    std::vector<std::pair<int, int>> cells;
};
Filled Fill(int width, size_t count, size_t units, bool stop = true, int c0 = 2, int r0 = 3,
            size_t bound = calc::kBlockCells, size_t bytes = calc::kBlockBytes) {
    Filled f;
    f.queue.SetBounds(bound, bytes);
    for (size_t k = 0; k < count; ++k) {
        const int c = c0 + static_cast<int>(k % static_cast<size_t>(width));
        const int r = r0 + static_cast<int>(k / static_cast<size_t>(width));
        const bool first = f.queue.Empty();
        const bool stays = first || f.queue.StaysWithin(c, r, units);
        if (!first) {
            EXPECT_TRUE(f.queue.Extends(c, r)) << k;
        }
        f.queue.Add(c, r, units);
        f.cells.emplace_back(c, r);
        if (!first) {
            EXPECT_EQ(stays, !f.queue.Full()) << k;
        }
        if (f.queue.Full() && f.fullAt == 0) {
            f.fullAt = k + 1;
            if (stop) break;
        }
    }
    return f;
}

}  // namespace

TEST(BlockQueue, CellsJoinARunRowByRowLeftToRight) {
    BlockQueue q;
    EXPECT_FALSE(q.Extends(3, 5));  // nothing to extend
    q.Add(3, 5, 1);
    const struct {
        int c, r;
        bool extends;
        int width;  // after the cell, when it joined
    } steps[] = {
        {4, 5, true, 0},   {5, 5, true, 0},    // the first row grows
        {4, 6, false, 0},  {3, 4, false, 0},   // not the next row's first cell
        {3, 6, true, 3},                       // the next row: the first is complete
        {5, 6, false, 3},  {4, 6, true, 3},    // no gaps
        {3, 7, false, 3},                      // its row is not complete yet
        {5, 6, true, 3},   {6, 6, false, 3},   // no wider than the first row
        {3, 8, false, 3},  {3, 7, true, 3},    // no skipped row
        {3, 6, false, 3},  {4, 7, true, 3},    // no earlier row
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.c) + "," + std::to_string(s.r));
        EXPECT_EQ(q.Extends(s.c, s.r), s.extends);
        if (!s.extends) continue;
        q.Add(s.c, s.r, 1);
        EXPECT_EQ(q.Width(), s.width);
    }
    EXPECT_EQ(q.Count(), 8u);
    EXPECT_EQ(q.Column0(), 3);
    EXPECT_EQ(q.Row0(), 5);
    EXPECT_EQ(q.Bytes(), 8 * calc::CellBytes(1));
    q.Clear();
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.Bytes(), 0u);
    EXPECT_FALSE(q.Extends(5, 7));
    q.Add(9, 1, 1);  // a new run anywhere
    EXPECT_EQ(q.Column0(), 9);
    EXPECT_EQ(q.Row0(), 1);
    EXPECT_EQ(q.Width(), 0);
}

TEST(BlockQueue, FullAtABoundAtTheEndOfARowAndAtTwiceItAnyway) {
    ASSERT_EQ(calc::CellBytes(1000), 2032u);  // 2 bytes a UTF-16 unit, 32 a cell
    const struct {
        int width;
        size_t units, fullAt;
        size_t bound = calc::kBlockCells;
        size_t bytes = calc::kBlockBytes;
    } cases[] = {
        // By cells: 8,192 at the end of a row, 16,384 within one.
        {1, 1, 8192},
        {8, 1, 8192},
        {3, 1, 8193},
        {10000, 1, 16384},  // the second row is open at 16,384
        {20000, 1, 16384},  // the first row still open
        // By bytes: 512 KiB at the end of a row, 1 MiB within one.
        {1, 1000, 259},
        {7, 1000, 259},
        {10, 1000, 260},
        {1000, 1000, 517},
        // The first block of a sheet: 1,024 cells, the bytes as before.
        {1, 1, 1024, calc::kFirstBlockCells},
        {3, 1, 1026, calc::kFirstBlockCells},
        {2000, 1, 2048, calc::kFirstBlockCells},
        {10, 1000, 260, calc::kFirstBlockCells},
        // Bounds at scale 4: 32,768 cells, 2 MiB.
        {8, 1, 32768, 4 * calc::kBlockCells, 4 * calc::kBlockBytes},
        {40000, 1, 65536, 4 * calc::kBlockCells, 4 * calc::kBlockBytes},
        {7, 1000, 1036, 4 * calc::kBlockCells, 4 * calc::kBlockBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + ", " + std::to_string(c.units) + " units, bound " +
                     std::to_string(c.bound));
        const Filled f = Fill(c.width, 80000, c.units, true, 2, 3, c.bound, c.bytes);
        EXPECT_EQ(f.fullAt, c.fullAt);
        EXPECT_EQ(f.queue.Bytes(), f.fullAt * calc::CellBytes(c.units));
    }
}

TEST(BlockQueue, ASingleHugeCell) {
    // Past twice the bytes on its own: full at once.
    BlockQueue alone;
    EXPECT_TRUE(alone.StaysWithin(1, 1, 200000));
    EXPECT_FALSE(alone.StaysWithin(1, 1, 600000));  // so a write of it is no local call
    alone.Add(1, 1, 600000);
    EXPECT_TRUE(alone.Full());
    EXPECT_EQ(alone.Split().width, 1u);
    EXPECT_EQ(alone.Split().rows, 1u);
    EXPECT_EQ(alone.Split().rest, 0u);

    // Past the bound, short of twice it: the queue waits for the end of its row.
    BlockQueue q;
    q.Add(1, 1, 300000);
    EXPECT_FALSE(q.Full());
    EXPECT_TRUE(q.StaysWithin(2, 1, 1));
    q.Add(2, 1, 1);
    EXPECT_FALSE(q.Full());  // the first row is still open
    EXPECT_TRUE(q.StaysWithin(1, 2, 1));
    q.Add(1, 2, 1);
    EXPECT_FALSE(q.Full());  // rows of 2: not at a row's end
    EXPECT_FALSE(q.StaysWithin(2, 2, 1));
    q.Add(2, 2, 1);
    EXPECT_TRUE(q.Full());
    EXPECT_FALSE(q.StaysWithin(1, 3, 300000));  // past twice the bytes: at once, wherever in the row

    // An empty queue judges a lone cell at the smallest bounds, whatever
    // bounds its last run had: the next run may start at smaller ones.
    BlockQueue scaled;
    scaled.SetBounds(8 * calc::kBlockCells, 8 * calc::kBlockBytes);
    EXPECT_FALSE(scaled.StaysWithin(1, 1, 600000));
    scaled.Add(1, 1, 600000);
    EXPECT_FALSE(scaled.Full());
}

// The bounds of blocks whose rows the office measures grow while it takes
// them quickly and shrink once a call takes long, within 1..kMaxBlockScale
// times the base; blocks of one-line cells stay at the base.
TEST(BlockQueue, TheScaleOfTheBoundsFollowsTheOfficesTimePerBlock) {
    constexpr size_t kMax = calc::kMaxBlockScale;
    const struct {
        size_t scale;
        double ms;
        bool heights;
        size_t next;
    } cases[] = {
        {1, 30, true, 2},    {2, 40, true, 4},     {kMax, 10, true, kMax},   // quick: up to the largest
        {2, 60, true, 2},    {2, 100, true, 2},    {2, 150, true, 2},        // within the time: stays
        {2, 151, true, 1},   {1, 400, true, 1},    {kMax, 200, true, kMax / 2},  // slow: down, never below 1
        {2, 49.9, true, 4},  {0, 10, true, 2},     {16, 10, true, kMax},     // out of range: back within
        {1, 6.5, false, 1},  {kMax, 10, false, 1}, {kMax, 400, false, 1},    // one-line blocks: the base
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + " at " + std::to_string(c.ms) + " ms" + (c.heights ? ", heights" : ""));
        EXPECT_EQ(calc::NextBlockScale(c.scale, c.ms, c.heights), c.next);
    }
}

TEST(BlockQueue, ARaggedQueueGoesOutAsCompleteRowsAndTheRest) {
    const struct {
        int width;
        size_t count, blockWidth, rows, rest;
    } cases[] = {
        {3, 8, 3, 2, 2},  // two rows and two cells of a third
        {3, 6, 3, 2, 0},  // complete rows only
        {3, 4, 3, 1, 1},
        {5, 4, 4, 1, 0},  // the first row still open: one row of them all
        {1, 5, 1, 5, 0},  // one column
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + ", " + std::to_string(c.count) + " cells");
        const Filled f = Fill(c.width, c.count, 4, false, 7, 11);
        const BlockQueue::Blocks b = f.queue.Split();
        EXPECT_EQ(b.width, c.blockWidth);
        EXPECT_EQ(b.rows, c.rows);
        EXPECT_EQ(b.rest, c.rest);
        EXPECT_EQ(b.rows * b.width + b.rest, c.count);
        for (size_t i = 0; i < f.cells.size(); ++i) {
            EXPECT_EQ(f.queue.ColumnOf(i), f.cells[i].first) << i;
            EXPECT_EQ(f.queue.RowOf(i), f.cells[i].second) << i;
        }
    }
}

TEST(WriteBehind, TallerThanOneLine) {
    const struct {
        const char16_t* text;
        bool taller;
        const char* what;
    } cases[] = {
        {u"", false, "empty"},
        {u"Argentina 42 ,.;'\"", false, "ASCII"},
        {u"a\tb", false, "tab"},
        {u"a\nb", true, "LF"},
        {u"a\rb", true, "CR"},
        {u"a\r\nb", true, "CR LF"},
        {u"line\n", true, "trailing LF"},
        {u"a\u2028b", true, "line separator"},
        {u"a\u2029b", true, "paragraph separator"},
        {u"S\u00e3o Paulo, M\u00fcnchen, \u0141\u00f3d\u017a", false, "Latin with accents"},
        {u"\u024f", false, "last of Latin Extended-B"},
        {u"\u0250", true, "IPA"},
        {u"\u0301", true, "combining acute"},
        {u"\u0391\u03b8\u03ae\u03bd\u03b1", true, "Greek"},
        {u"\u041c\u043e\u0441\u043a\u0432\u0430", true, "Cyrillic"},
        {u"\u0627\u0644\u0642\u0627\u0647\u0631\u0629", true, "Arabic"},
        {u"\u0e01\u0e23\u0e38\u0e07\u0e40\u0e17\u0e1e", true, "Thai"},
        {u"\u0928\u0908 \u0926\u093f\u0932\u094d\u0932\u0940", true, "Devanagari"},
        {u"\u4e2d\u83ef\u6c11\u570b", false, "CJK ideographs"},
        {u"\u3400\u4dbf", false, "CJK extension A"},
        {u"\u4dc0", true, "Yijing hexagram between the CJK blocks"},
        {u"\u3001\u3042\u30ab\u30fc", false, "CJK punctuation, kana"},
        {u"\u3100", true, "Bopomofo"},
        {u"\ud55c\uad6d\uc5b4", false, "Hangul syllables"},
        {u"\u1100\u1161", true, "Hangul jamo"},
        {u"\ud7a4", true, "past the Hangul syllables"},
        {u"\uff21\uff71\uffe5", false, "fullwidth and halfwidth forms"},
        {u"\ufffd", true, "replacement character"},
        {u"\U0001F600", true, "emoji outside the BMP"},
        {u"\U00020000", true, "CJK extension B outside the BMP"},
        {u"\u4e2d\u6587 and text\n", true, "CJK with a break"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(calc::TallerThanOneLine(c.text), c.taller);
    }
    // Long texts: the length alone changes nothing.
    EXPECT_FALSE(calc::TallerThanOneLine(std::u16string(100000, u'x')));
    EXPECT_FALSE(calc::TallerThanOneLine(std::u16string(50000, u'\u6587')));
    std::u16string late(100000, u'x');
    late.back() = u'\n';
    EXPECT_TRUE(calc::TallerThanOneLine(late));
    // An embedded NUL is a control below the scripts: still one line.
    EXPECT_FALSE(calc::TallerThanOneLine(std::u16string_view(u"a\0b", 3)));
}

namespace {
// The ranges of `pending`, each as format, columns and rows.
std::vector<std::vector<int>> RangesOf(const calc::PendingFormats& pending) {
    std::vector<std::vector<int>> out;
    for (const auto& r : pending.Ranges()) out.push_back({r.format, r.firstColumn, r.lastColumn, r.firstRow, r.lastRow});
    return out;
}
}  // namespace

TEST(WriteBehind, FormatRunsGoDownAColumnOverCellsWhoseFormatShowsNothing) {
    // A block at column 4, row 100, two wide: dates (D), fixed decimals (F),
    // general numbers (G, no format of their own) and texts or empty cells (A).
    const uint8_t D = 40, F = 2, G = 0, A = calc::kAnyFormat;
    const std::vector<uint8_t> kinds = {
        D, D,  // row 100
        D, A,  // 101
        A, A,  // 102
        D, G,  // 103
        F, A,  // 104
        D, D,  // 105
        F, A,  // 106
    };
    calc::PendingFormats pending;
    EXPECT_TRUE(pending.Empty());
    pending.Add(kinds, 4, 2, 7, 100);
    const std::vector<std::vector<int>> expected = {
        {F, 4, 4, 104, 104}, {F, 4, 4, 106, 106},  // formats in ascending order; not over the date of row 105
        {D, 5, 5, 100, 100},                       // not over the general number of row 103
        {D, 4, 4, 100, 103},                       // over the text of row 102, not over the other format of row 104
        {D, 4, 5, 105, 105},                       // the same rows of adjacent columns: one rectangle
    };
    EXPECT_EQ(RangesOf(pending), expected);
    pending.Clear();
    EXPECT_TRUE(pending.Empty());
    pending.Add(std::vector<uint8_t>(4, A), 4, 2, 2, 100);  // texts alone
    EXPECT_TRUE(pending.Empty());
}

TEST(WriteBehind, FormatRunsGoOnIntoTheNextBlockOfTheirColumn) {
    // Blocks three wide at column 0: rows 0-2, then rows 3-4 right below,
    // then row 6 after a row that came another way. D, T: two date formats.
    const uint8_t D = 32, T = 52, G = 0, A = calc::kAnyFormat;
    calc::PendingFormats pending;
    pending.Add({D, D, D,  //
                 D, D, D,  //
                 D, A, D},
                0, 3, 3, 0);
    pending.Add({A, G, T,  // row 3
                 D, D, T},
                0, 3, 2, 3);
    const std::vector<std::vector<int>> two = {
        {D, 1, 1, 0, 1},  // not over the text and the general number after it
        {D, 2, 2, 0, 2},  // not into another format
        {D, 0, 0, 0, 4},  // over the text at the boundary
        {D, 1, 1, 4, 4},
        {T, 2, 2, 3, 4},
    };
    EXPECT_EQ(RangesOf(pending), two);
    EXPECT_EQ(pending.Runs(), 5u);
    // After the last cell sent (column 2, row 4), row by row.
    EXPECT_TRUE(pending.After(3, 4));
    EXPECT_TRUE(pending.After(0, 5));
    EXPECT_FALSE(pending.After(2, 4));
    EXPECT_FALSE(pending.After(0, 4));
    EXPECT_FALSE(pending.After(5, 0));
    pending.Add({D, D, D}, 0, 3, 1, 6);  // not right below: runs of its own
    EXPECT_EQ(pending.Runs(), 8u);
    std::vector<std::vector<int>> three = two;
    three.insert(three.begin() + 4, {D, 0, 2, 6, 6});
    EXPECT_EQ(RangesOf(pending), three);
}

// Every index runs once, several at a time; the failure of the lowest index
// is raised, and only once every other call has ended.
TEST(ConcurrentCalls, RunEachIndexOnceSeveralAtATimeAndRaiseTheLowestFailureAtTheEnd) {
    for (const size_t n : {0, 1, 3, 8, 40}) {
        SCOPED_TRACE(n);
        std::vector<int> runs(n, 0);
        std::atomic<int> inside{0}, most{0};
        calc::ConcurrentCalls(n, [&](size_t i) {
            const int now = ++inside;
            for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --inside;
            ++runs[i];
        });
        EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), static_cast<std::ptrdiff_t>(n));
        if (n >= 3) {
            EXPECT_GE(most.load(), 2);
        }
    }
    std::vector<int> ended(20, 0);
    try {
        calc::ConcurrentCalls(ended.size(), [&](size_t i) {
            if (i == 13) throw std::runtime_error("13");
            if (i == 4) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                throw std::runtime_error("4");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++ended[i];
        });
        ADD_FAILURE() << "nothing was raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "4");
    }
    EXPECT_EQ(std::count(ended.begin(), ended.end(), 1), 18);
}
