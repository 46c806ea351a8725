// ColumnFit: the widths of the columns, worked out from their cells.
#include "spreadsheet/calc/ColumnFit.h"

#include <algorithm>
#include <cmath>

#include "classlib/core/SysUtils.h"
#include "classlib/core/TypedCells.h"

namespace calc {

namespace {

// A block's characters may differ from the one that stands for them.
constexpr double kBlockSlack = 0.1;
// The office rounds a width to whole pixels and to its own units; the sums
// came within 1.2/100 mm of its measure.
constexpr double kRounding = 2;
// Per character, what a sum may be off by: an advance measured from a probe
// of kProbeRepeat characters, whose width the office gives in whole 1/100
// mm, is off by up to about 0.11/100 mm, and the office's layout of a long
// text came out up to 0.27/100 mm a character wider than the sum
// (`transport_spike widths`: half a pixel every 40-60 characters).
constexpr double kPerChar = 0.5;

// Wider than this, the office's own limit may apply (it gave 579.97 mm at
// most): the office measures.
constexpr double kMaxWidth = 50000;

constexpr char32_t kIdeograph = 0x4E2D;  // stands for the CJK ideographs
constexpr char32_t kHangul = 0xD55C;     // for the Hangul syllables

bool Ideograph(char32_t ch) {
    return (ch >= 0x3400 && ch <= 0x4DBF) || (ch >= 0x4E00 && ch <= 0x9FFF) || (ch >= 0xF900 && ch <= 0xFAFF) ||
           (ch >= 0x20000 && ch <= 0x2FFFF);
}
bool Hangul(char32_t ch) { return ch >= 0xAC00 && ch <= 0xD7A3; }

}  // namespace

double Advances::Of(char32_t ch, bool& block) const {
    block = false;
    if (ch < 256) return latin[ch] > 0 ? latin[ch] : -1;
    if (Ideograph(ch)) {
        block = true;
        return ideograph > 0 ? ideograph : -1;
    }
    if (Hangul(ch)) {
        block = true;
        return hangul > 0 ? hangul : -1;
    }
    return -1;
}

std::vector<char32_t> CalibrationChars() {
    std::vector<char32_t> chars;
    for (char32_t ch = 0x20; ch < 0x7F; ++ch) chars.push_back(ch);
    // Latin-1 without its controls and the soft hyphen, which shows only at
    // a line break.
    for (char32_t ch = 0xA0; ch <= 0xFF; ++ch)
        if (ch != 0xAD) chars.push_back(ch);
    chars.push_back(kIdeograph);
    chars.push_back(kHangul);
    return chars;
}

std::unique_ptr<Advances> AdvancesFrom(const std::vector<char32_t>& chars, const std::vector<double>& widths) {
    if (widths.size() != chars.size() + 1) return nullptr;
    auto a = std::make_unique<Advances>();
    // '0' as a probe of kProbeRepeat and alone: its advance and the margin.
    const auto zero = std::find(chars.begin(), chars.end(), U'0');
    if (zero == chars.end()) return nullptr;
    const double zeros = widths[static_cast<size_t>(zero - chars.begin())], one = widths.back();
    const double advance = (zeros - one) / (kProbeRepeat - 1);
    if (!(advance > 0) || !(one > advance)) return nullptr;
    a->margin = one - advance;
    for (size_t i = 0; i < chars.size(); ++i) {
        const double w = (widths[i] - a->margin) / kProbeRepeat;
        // Nothing shown (a space-like character too narrow to tell): unknown.
        if (!(w > 0)) continue;
        if (chars[i] < 256) a->latin[chars[i]] = w;
        if (chars[i] == kIdeograph) a->ideograph = w;
        if (chars[i] == kHangul) a->hangul = w;
    }
    return a;
}

ColumnFit::ColumnFit(std::shared_ptr<const Advances> advances, bool typedNumbers)
    : advances_(std::move(advances)), typed_(typedNumbers) {}

ColumnFit::Bounds ColumnFit::Measure(const char16_t* text, size_t length) const {
    Bounds b;
    // A number shows its digits (a date-time its very characters, as a text).
    const bool isNumber = typed_ && classlib::TypeCell(text, length, true, false).Type == classlib::TCellType::Number;
    const Advances& a = *advances_;
    if (isNumber) {
        // Shown as its text by the office's standard format while it has few
        // digits, and with the office's decimal point: '.' unless the two
        // differ in width.
        size_t digits = 0, whole = 0;  // significant ones, and before the point
        bool point = false;
        for (size_t i = 0; i < length; ++i) {
            if (text[i] == '.') point = true;
            if (text[i] >= '0' && text[i] <= '9' && (digits > 0 || text[i] != '0')) {
                ++digits;
                if (!point) ++whole;
            }
        }
        if (whole > 11 || digits > 15) return b;
        if (point && a.latin[static_cast<unsigned>('.')] != a.latin[static_cast<unsigned>(',')]) return b;
    }
    // Per line: the sum, and that less and plus what it may be off by. A
    // line with a block's characters may be off by a tenth: those may
    // differ from the one measured, and blanks, digits and signs next to
    // them may show in the font of their script.
    double width = 0, low = 0, high = 0, line = 0;
    size_t count = 0;
    bool exact = true, blockLine = false;
    for (size_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == '\n' || text[i] == '\r') {
            const double slack = blockLine ? line * kBlockSlack : 0;
            width = std::max(width, line);
            low = std::max(low, line - slack - kPerChar * static_cast<double>(count));
            high = std::max(high, line + slack + kPerChar * static_cast<double>(count));
            line = 0;
            count = 0;
            blockLine = false;
            if (i + 1 < length && text[i] == '\r' && text[i + 1] == '\n') ++i;
            continue;
        }
        char32_t ch = text[i];
        if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ch = 0x10000 + ((ch - 0xD800) << 10) + (text[++i] - 0xDC00);
        bool block = false;
        const double w = a.Of(ch, block);
        if (w < 0) return Bounds{};
        exact = exact && !block;
        blockLine = blockLine || block;
        line += w;
        ++count;
    }
    b.known = true;
    b.exact = exact;
    b.width = a.margin + width;
    b.low = a.margin + std::max(low, 0.0);  // never below the margin
    b.high = a.margin + high;
    return b;
}

void ColumnFit::Add(int column, int row, const char16_t* text, size_t length) {
    if (!tracking_ || column < 1 || row < 1) return Stop();
    if (static_cast<size_t>(column) > columns_.size()) columns_.resize(static_cast<size_t>(column));
    rows_ = std::max(rows_, row);
    State& s = columns_[static_cast<size_t>(column - 1)];
    if (row <= s.lastRow) return Stop();
    s.lastRow = row;
    if (length == 0 || s.unknown) return;
    const Bounds b = Measure(text, length);
    if (!b.known) {
        s.unknown = true;
        return;
    }
    if (b.exact) {
        s.high = std::max(s.high, b.high);
        s.low = std::max(s.low, b.low);
    } else {
        s.block = std::max(s.block, b.high);
    }
    Consider(s, b.width, text, length);
}

void ColumnFit::Consider(State& s, double width, const char16_t* text, size_t length) {
    const double floor = s.top * (1 - kCandidateMargin);
    if (width < floor) return;
    auto& list = s.candidates;
    // Full, and no wider than the narrowest kept: one more text that close.
    if (list.size() == kMaxCandidates && width <= list.back().width) {
        s.dropped = std::max(s.dropped, width);
        return;
    }
    const std::u16string_view view(text, length);
    for (const Candidate& c : list)
        if (c.width == width && c.text == view) return;  // the same text again
    if (width > s.top) {
        s.top = width;
        // Those no longer close to the widest go.
        const double now = s.top * (1 - kCandidateMargin);
        while (!list.empty() && list.back().width < now) list.pop_back();
    }
    auto at = std::upper_bound(list.begin(), list.end(), width,
                               [](double w, const Candidate& c) { return w > c.width; });
    list.insert(at, Candidate{width, std::u16string(view)});
    if (list.size() > kMaxCandidates) {
        s.dropped = std::max(s.dropped, list.back().width);
        list.pop_back();
    }
}

std::vector<std::u16string> ColumnFit::Candidates(int column, bool& crowded) const {
    crowded = false;
    std::vector<std::u16string> texts;
    if (column < 1 || column > Columns()) return texts;
    const State& s = columns_[static_cast<size_t>(column - 1)];
    crowded = s.dropped > 0 && s.dropped >= s.top * (1 - kCandidateMargin);
    for (const Candidate& c : s.candidates) texts.push_back(c.text);
    return texts;
}

int32_t ColumnFit::Width(int column) const {
    if (column < 1 || column > Columns()) return 0;
    const State& s = columns_[static_cast<size_t>(column - 1)];
    // A text of unknown width, or one with a block's characters that may be
    // the widest: the office measures.
    if (s.unknown || s.high == 0 || s.high > kMaxWidth || s.block >= s.low - kRounding) return 0;
    return static_cast<int32_t>(std::ceil(s.high + kRounding));
}

}  // namespace calc
