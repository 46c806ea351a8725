// TypedCells: what a spreadsheet cell makes of a text written into it, and
// the number format that makes the cell show that very text.
//
// A canonical decimal number (CanonicalNumber in SysUtils.h) becomes a
// number; a valid date or time of one of a few unambiguous ISO shapes
// becomes a date-time serial (days since 1899-12-30, the time of day as the
// fraction); every other text stays text. Plain values, no engine
// underneath: the Calc module and the in-memory server both type cells here.
//
// Date-time shapes: YYYY-MM-DD; YYYY-MM-DD HH:MM, YYYY-MM-DD HH:MM:SS and the
// same with 'T' in place of the blank; HH:MM:SS; after the seconds a '.' and
// 1 to 3 digits. Dates run from 1900-03-01 to 9999-12-31: earlier serials
// name other days in offices that count the 1900-02-29 of the 1900 date
// system. Hours run to 23, minutes and seconds to 59. Anything else (other
// orders or separators, one-digit fields, blanks, a zone, HH:MM alone, four
// or more digits of a second) is text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "classlib/core/SysUtils.h"

namespace classlib {

enum class TCellType : uint8_t { Text, Number, DateTime };

// The number format a typed cell needs. 0 is the office's General format;
// 1..kMaxFixedDecimals that many digits after the office locale's decimal
// separator (a number that General would show in scientific form); from
// kFirstDateFormat on a date-time format (DateFormatCode).
using TCellFormat = uint8_t;
constexpr TCellFormat kGeneralFormat = 0;
constexpr int kMaxFixedDecimals = 20;
constexpr TCellFormat kFirstDateFormat = 32;
constexpr int kMaxSecondDecimals = 3;
constexpr int kDateFormatCount = 6 * (kMaxSecondDecimals + 1);

struct TTypedCell {
    TCellType Type = TCellType::Text;
    double Value = 0;
    TCellFormat Format = kGeneralFormat;
};

// True when `text` has one of the date-time shapes and names a valid date
// or time in range: `serial` is its value, `format` its format (from
// kFirstDateFormat on). Otherwise false, both unchanged.
bool IsoDateTime(const char16_t* text, size_t length, double& serial, TCellFormat& format);

// The cell that `text` makes: numbers only when `numbers`, dates only when
// `dates`. A canonical number that General would show in scientific form
// gets a fixed format of its decimals, and stays text when that needs more
// than kMaxFixedDecimals (no office format shows more digits exactly).
TTypedCell TypeCell(const char16_t* text, size_t length, bool numbers, bool dates);
inline TTypedCell TypeCell(const WideString& text, bool numbers, bool dates) {
    return TypeCell(text.data(), text.size(), numbers, dates);
}

inline bool IsDateFormat(TCellFormat f) { return f >= kFirstDateFormat && f < kFirstDateFormat + kDateFormatCount; }
inline bool IsFixedFormat(TCellFormat f) { return f >= 1 && f <= kMaxFixedDecimals; }
// The code of a date-time format in the office's en-US syntax, e.g.
// "YYYY-MM-DD\"T\"HH:MM:SS.000"; its characters are the same in every locale.
const char* DateFormatCode(TCellFormat format);

}  // namespace classlib
