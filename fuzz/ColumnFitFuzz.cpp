// The widths AutoFit works out from the cells. Over any texts in any columns
// (in row order, or not): a column given a width is at least as wide as
// every text put into it can be and at most a rounding wider; a
// column with a text of unknown width, or an ideograph text that may be the
// widest, gets none (the office measures it); a cell out of order stops the
// fit; a column of exact texts alone, none wider than 50 cm, always gets one. A text's bounds hold
// its width, and equal it when it is exact.
// Input: two bytes that vary the advances, then UTF-16 units, cells split
// by U+FFFF, each cell into column (its index % 3) + 1.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "spreadsheet/calc/ColumnFit.h"

using calc::Advances;
using calc::ColumnFit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::vector<char32_t> chars = calc::CalibrationChars();
    // Widths as the office would give them for the probes: whole pixels of
    // 27.27/100 mm, one character of each 16 unmeasurable (0).
    std::vector<double> widths;
    for (size_t i = 0; i < chars.size(); ++i) {
        const int px = (chars[i] * 7 + data[0]) % 13 + ((chars[i] + data[1]) % 16 == 0 ? -100 : 2);
        widths.push_back(px > 0 ? 308 + calc::kProbeRepeat * px * 27.27 : 308);
    }
    widths[static_cast<size_t>(std::find(chars.begin(), chars.end(), U'0') - chars.begin())] = 308 + 10 * 218.1;
    widths.push_back(308 + 218.1);  // "0" alone
    const std::unique_ptr<Advances> advances = calc::AdvancesFrom(chars, widths);
    FUZZ_CHECK(advances != nullptr);
    FUZZ_CHECK(std::fabs(advances->margin - 308) < 0.01);
    auto shared = std::shared_ptr<const Advances>(advances.get(), [](const Advances*) {});
    ColumnFit fit(shared, data[0] & 1);
    std::vector<std::u16string> texts[3];
    std::u16string cell;
    int index = 0;
    bool ordered = true;
    auto put = [&](int column, int row) {
        const ColumnFit::Bounds b = fit.Measure(cell.data(), cell.size());
        if (b.known) {
            FUZZ_CHECK(b.low <= b.width && b.width <= b.high);
            // An exact text is off by its rounding per character only.
            if (b.exact) FUZZ_CHECK(b.high - b.width <= 0.5 * static_cast<double>(cell.size()) + 1e-6);
        }
        fit.Add(column, row, cell.data(), cell.size());
        texts[column - 1].push_back(cell);
        cell.clear();
    };
    for (size_t i = 2; i + 1 < size; i += 2) {
        const char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (u != 0xFFFF) {
            cell.push_back(u);
            continue;
        }
        // Every 7th cell goes one row up when data[1] says so: out of order.
        int row = index / 3 + 1;
        if ((data[1] & 2) && index % 7 == 6 && row > 1) {
            --row;  // written already in that column
            ordered = false;
        }
        put(index % 3 + 1, row);
        ++index;
    }
    put(index % 3 + 1, index / 3 + 1);
    FUZZ_CHECK(fit.Tracking() == ordered);
    if (!ordered) return 0;
    for (int c = 1; c <= 3; ++c) {
        const int32_t width = fit.Width(c);
        // Only exact texts, none wider than half a metre: the column gets its
        // width from them.
        bool exact = true, any = false;
        double high = 0;
        for (const std::u16string& t : texts[c - 1]) {
            if (t.empty()) continue;
            any = true;
            const ColumnFit::Bounds b = fit.Measure(t.data(), t.size());
            exact = exact && b.exact;
            high = std::max(high, b.high);
        }
        if (any && exact && high <= 50000) FUZZ_CHECK(width > 0);
        if (width == 0) continue;
        double widest = 0;
        for (const std::u16string& t : texts[c - 1]) {
            if (t.empty()) continue;
            const ColumnFit::Bounds b = fit.Measure(t.data(), t.size());
            FUZZ_CHECK(b.known);
            FUZZ_CHECK(b.high <= width);
            if (b.exact) widest = std::max(widest, b.high);
        }
        FUZZ_CHECK(width <= widest + 3);
    }
    return 0;
}
