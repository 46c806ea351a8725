// BulkWrite: the yardsticks and the second connection of the export
// benchmarks, straight over UNO, each on a link of its own:
//   - one setDataArray of a block of cells into a new hidden document;
//   - the office's own text CSV import of the same cells from a byte stream
//     into a new document, its sheet copied into a new workbook;
//   - the check of an exported workbook, cell by cell and column by column;
//   - the ways a new document can come to the screen while written.
// A static library for benchmarks only; no UNO type appears here.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace calc {

using CellText = std::function<std::u16string(int column, int row)>;  // both from 1

// Seconds taken by the one setDataArray of columns x rows cells, typed as
// the Calc module types them (a double for a number or a date-time text,
// TypeCell in classlib/core/TypedCells.h, else the text; no number formats);
// the document is closed afterwards. Throws classlib::EOleSysError on failure.
double BulkWriteSeconds(const std::string& pipe, int columns, int rows, const CellText& text);

// Seconds from the attach until the cells are in a new workbook: the CSV
// text of the cells built (every text quoted, a canonical number bare),
// loaded with the text filter from a private:stream into a new document,
// and that sheet copied into a new workbook with importSheet. Both
// documents have no window (see LoadCsv in CsvImport.h). With `fault`, the
// workbook's cells are checked afterwards as CheckExported checks them,
// except that a date or time text is expected as text (the import's
// options keep every quoted field text);
// both documents are closed at the end.
double CsvImportSeconds(const std::string& pipe, int columns, int rows, const CellText& text,
                        std::string* fault = nullptr);

// Ids of the spreadsheet documents open in the office (their RuntimeUID,
// else their title), for CheckExported.
std::vector<std::string> WorkbookIds(const std::string& pipe);

// Checks the first sheet of the one workbook whose id is not in `before`: every cell of columns x rows holds what a Value put of `text`
// stores (empty, the value of a number or a date-time text, else exactly the text,
// CR LF and a lone CR read as LF), every column is at least as wide as its
// optimal width and at most `widthSlack` (0.01: 1 %) or a pixel (27/100
// mm) wider, whichever is more; a negative
// slack leaves the widths unchecked. Closes the workbook when `close`,
// else hides it: closing shown workbooks of a headless office (7.4) ended
// runs with a crash in a repaint of a closed view. Gives "" when all
// holds, else the first fault.
std::string CheckExported(const std::string& pipe, const std::vector<std::string>& before, int columns, int rows,
                          const CellText& text, double widthSlack, bool close);

// How a new document comes to the screen while it is written.
enum class TDocumentShow {
    HiddenThenShown,  // loaded Hidden, shown (frame activated) at the end
    VisibleLocked,    // loaded visible, controllers locked while writing
    Visible,          // loaded visible, nothing locked
};

// Seconds from loading a new document until it is shown holding columns x
// rows texts, written with one setDataArray per `blockRows` rows; the
// document is closed afterwards. Throws classlib::EOleSysError on failure.
double WriteAndShowSeconds(const std::string& pipe, TDocumentShow how, int columns, int rows, int blockRows,
                           const std::function<std::u16string(int column, int row)>& text);

}  // namespace calc
