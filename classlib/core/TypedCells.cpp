// TypedCells: the typing rule of cell texts.
#include "classlib/core/TypedCells.h"

namespace classlib {

namespace {

// The order is a contract: `FormatOf` multiplies by these values, and the rows of the table in
// `DateFormatCode` follow them. `kShapes` is their count, so a new shape also needs a row there
// and a larger `kDateFormatCount`.
enum Shape { kDate, kDateMinutes, kDateSeconds, kDateTMinutes, kDateTSeconds, kTime, kShapes };

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // January and February count to the year before, which puts a leap day at the end of the
    // shifted year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day 0 from 0000-03-01 to 1970-01-01: that date gives 4 * 146097 + 135080 -
    // 719468 = 0.
    return era * 146097 + doe - 719468;
}

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// `n` digits at text[at]; false when any is not a digit.
bool Digits(const char16_t* text, size_t at, size_t n, int& value) {
    // No bounds check here: the caller has made sure that `n` characters follow `at`. On failure
    // `value` may hold the digits read so far.
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        value = value * 10 + (text[i] - u'0');
    }
    return true;
}

// "HH:MM" or "HH:MM:SS[.f]" from text[at] to the end: milliseconds of the
// day, the decimals of the second (-1: no seconds).
bool Time(const char16_t* text, size_t at, size_t length, int64_t& ms, int& decimals) {
    const size_t n = length - at;
    int h = 0, mi = 0, s = 0, f = 0;
    // The length test comes first, as it keeps the reads after it inside the text.
    if (n < 5 || !Digits(text, at, 2, h) || text[at + 2] != u':' || !Digits(text, at + 3, 2, mi)) return false;
    decimals = -1;
    if (n > 5) {
        if (n < 8 || text[at + 5] != u':' || !Digits(text, at + 6, 2, s)) return false;
        decimals = 0;
        if (n > 8) {
            // What follows the eight characters and the point: "12:34:56.5" has n = 10 and gives
            // 1, a bare "12:34:56." gives 0 and is refused.
            decimals = static_cast<int>(n - 9);
            if (text[at + 8] != u'.' || decimals < 1 || decimals > kMaxSecondDecimals ||
                !Digits(text, at + 9, static_cast<size_t>(decimals), f))
                return false;
            // Scales the fraction to milliseconds: ".5" is read as 5 and becomes 500.
            for (int i = decimals; i < 3; ++i) f *= 10;
        }
    }
    if (h > 23 || mi > 59 || s > 59) return false;
    ms = ((h * 60 + mi) * 60 + s) * int64_t{1000} + f;
    return true;
}

TCellFormat FormatOf(Shape shape, int decimals) {
    // Each shape owns four consecutive formats, one per count of decimals: `kTime` with 3 decimals
    // is 32 + 5 * 4 + 3 = 55. The -1 of a time without seconds counts as 0.
    return static_cast<TCellFormat>(kFirstDateFormat + shape * (kMaxSecondDecimals + 1) + (decimals > 0 ? decimals : 0));
}

constexpr int64_t kDayMs = 86400000;

}  // namespace

// Works on locals and writes `serial` and `format` only once every check has passed, so a refused
// text leaves both as they were.
bool IsoDateTime(const char16_t* text, size_t length, double& serial, TCellFormat& format) {
    // From "HH:MM:SS" to a date with three decimals of a second; the lower bound also covers the
    // read of text[2].
    if (length < 8 || length > 23) return false;
    int64_t ms = 0;
    int decimals = 0;
    if (text[2] == u':') {  // HH:MM:SS[.f]
        if (!Time(text, 0, length, ms, decimals) || decimals < 0) return false;
        serial = static_cast<double>(ms) / static_cast<double>(kDayMs);
        format = FormatOf(kTime, decimals);
        return true;
    }
    int y = 0, m = 0, d = 0;
    if (length < 10 || !Digits(text, 0, 4, y) || text[4] != u'-' || !Digits(text, 5, 2, m) || text[7] != u'-' ||
        !Digits(text, 8, 2, d))
        return false;
    // The month is checked before `DaysInMonth` uses it as an index.
    if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
    if (y < 1900 || (y == 1900 && m < 3)) return false;
    Shape shape = kDate;
    if (length > 10) {
        const bool t = text[10] == u'T';
        if ((!t && text[10] != u' ') || !Time(text, 11, length, ms, decimals)) return false;
        shape = decimals < 0 ? (t ? kDateTMinutes : kDateMinutes) : (t ? kDateTSeconds : kDateSeconds);
    }
    // Day 0 is 1899-12-30, so 1900-03-01 gives 61.
    const int64_t days = DaysFromCivil(y, m, d) - DaysFromCivil(1899, 12, 30);
    // One rounding: days * kDayMs + ms is exact in a double.
    serial = static_cast<double>(days * kDayMs + ms) / static_cast<double>(kDayMs);
    format = FormatOf(shape, decimals);
    return true;
}

TTypedCell TypeCell(const char16_t* text, size_t length, bool numbers, bool dates) {
    TTypedCell cell;
    if (numbers && CanonicalNumber(text, length, cell.Value)) {
        // General shows a value below 1e-9 in scientific form: "0." (or
        // "-0.") and nine zeros or more come before its first digit.
        const size_t point = text[0] == u'-' ? 2 : 1;
        // Zeros right after the point: "0.0000000001" has 9 of them and 10 decimals, so it gets
        // format 10.
        size_t zeros = 0;
        while (point + 1 + zeros < length && text[point + 1 + zeros] == u'0') ++zeros;
        if (length > point && text[point - 1] == u'0' && text[point] == u'.' && zeros >= 9) {
            const size_t decimals = length - point - 1;
            // A fresh cell, because `cell.Value` already holds the number.
            if (decimals > static_cast<size_t>(kMaxFixedDecimals)) return TTypedCell{};
            cell.Format = static_cast<TCellFormat>(decimals);
        }
        cell.Type = TCellType::Number;
        return cell;
    }
    if (dates && IsoDateTime(text, length, cell.Value, cell.Format)) cell.Type = TCellType::DateTime;
    return cell;
}

const char* DateFormatCode(TCellFormat format) {
    static const char* const codes[kShapes][kMaxSecondDecimals + 1] = {
        {"YYYY-MM-DD", "YYYY-MM-DD", "YYYY-MM-DD", "YYYY-MM-DD"},
        {"YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM"},
        {"YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD HH:MM:SS.0", "YYYY-MM-DD HH:MM:SS.00", "YYYY-MM-DD HH:MM:SS.000"},
        {"YYYY-MM-DD\"T\"HH:MM", "YYYY-MM-DD\"T\"HH:MM", "YYYY-MM-DD\"T\"HH:MM", "YYYY-MM-DD\"T\"HH:MM"},
        {"YYYY-MM-DD\"T\"HH:MM:SS", "YYYY-MM-DD\"T\"HH:MM:SS.0", "YYYY-MM-DD\"T\"HH:MM:SS.00",
         "YYYY-MM-DD\"T\"HH:MM:SS.000"},
        {"HH:MM:SS", "HH:MM:SS.0", "HH:MM:SS.00", "HH:MM:SS.000"},
    };
    if (!IsDateFormat(format)) return "";
    const int i = format - kFirstDateFormat;
    // Undoes `FormatOf`: 55 gives i = 23, row 5 and column 3, "HH:MM:SS.000".
    return codes[i / (kMaxSecondDecimals + 1)][i % (kMaxSecondDecimals + 1)];
}

}  // namespace classlib
