// CsvImport: cells as the office's text CSV filter reads them, and that
// import from a byte stream into a new document without a window.
//
// Every text field is quoted and the filter takes quoted fields as text, so
// a text keeps exactly its characters (formula-like texts, dates, leading
// zeros, a leading apostrophe, blanks at either end); only a canonical
// decimal number goes unquoted and becomes a number cell; an empty field
// leaves its cell empty. Special-number detection and formula evaluation
// are off, and the language is fixed (en-US), so nothing else is guessed.
#pragma once

#include <cstddef>
#include <string>

#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>

#include "spreadsheet/calc/OfficeLink.h"

namespace calc {

// Appends one cell's text (UTF-16) to `csv` as a UTF-8 field, a number when
// `typed` and the text is a canonical decimal number. False, with `csv` as
// it was, for a text that the import cannot carry unchanged: a lone
// surrogate or a NUL.
bool AppendCsvField(std::string& csv, const char16_t* text, size_t length, bool typed);

// The filter options of the import above (UTF-8, comma, double quotes).
extern const char* const kCsvFilterOptions;

// Loads `csv` (UTF-8 fields separated by ',', rows ended by '\n') with the
// text filter into a new document without a window; its first sheet holds
// the cells from A1.
Reference<css::sheet::XSpreadsheetDocument> LoadCsv(OfficeLink& link, const std::string& csv);

}  // namespace calc
