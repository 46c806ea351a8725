// ColumnFit: the cells that can be the widest of their column.
#include "spreadsheet/calc/ColumnFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "classlib/core/SysUtils.h"

namespace calc {

namespace {

// A block's characters may differ from the one that stands for them.
constexpr double kBlockSlack = 0.1;
// The office rounds a width to whole pixels and to its own units; the sums
// came within 1.2/100 mm of its measure.
constexpr double kRounding = 2;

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
    double number = 0;
    const bool isNumber = typed_ && classlib::CanonicalNumber(text, length, number);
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
    double width = 0, low = 0, high = 0, line = 0, lineLow = 0, lineHigh = 0;
    bool exact = true;
    for (size_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == '\n' || text[i] == '\r') {
            width = std::max(width, line);
            low = std::max(low, lineLow);
            high = std::max(high, lineHigh);
            line = lineLow = lineHigh = 0;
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
        line += w;
        lineLow += block ? w * (1 - kBlockSlack) : w;
        lineHigh += block ? w * (1 + kBlockSlack) : w;
    }
    b.known = true;
    b.exact = exact;
    b.width = a.margin + width;
    b.low = a.margin + low;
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
    } else if (b.exact) {
        s.width = std::max(s.width, b.width);
        s.low = std::max(s.low, b.low);
    } else {
        s.block = std::max(s.block, b.high);
    }
}

int32_t ColumnFit::Width(int column) const {
    if (column < 1 || column > Columns()) return 0;
    const State& s = columns_[static_cast<size_t>(column - 1)];
    // A text of unknown width, or one with a block's characters that may be
    // the widest: the office measures.
    if (s.unknown || s.width == 0 || s.block >= s.low - kRounding) return 0;
    return static_cast<int32_t>(std::ceil(s.width + kRounding));
}

}  // namespace calc
