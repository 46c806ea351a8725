// CellAddress: the A1 addresses of spreadsheet cells, shared by the client,
// the Calc server module and the in-memory server. Columns and rows count
// from 1; column letters are A..Z, AA..ZZ, AAA... (bijective base 26).
#pragma once

#include <string_view>

#include "classlib/core/SysUtils.h"

namespace classlib {

// The letters of `column`; empty for a column below 1.
String ColumnLetters(int column);
// Column 2, row 7 -> "B7".
String CellAddress(int column, int row);
// "B7" (letters of either case, then digits) -> column 2, row 7; false for
// anything else. Large values saturate at INT_MAX, so a check against the
// sheet's size refuses them.
bool ParseCellAddress(std::string_view address, int& column, int& row);
bool ParseCellAddress(std::u16string_view address, int& column, int& row);

}  // namespace classlib
