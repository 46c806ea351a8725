// BulkWrite: the yardstick of the export benchmarks. Writes a block of cells
// into a new hidden Calc document of the office on a pipe with one
// setDataArray call, straight over UNO, and tells how long that call took;
// and times the ways a new document can come to the screen while written.
// A static library for benchmarks only; no UNO type appears here.
#pragma once

#include <functional>
#include <string>

namespace calc {

// Seconds taken by the one setDataArray of columns x rows cells, typed as
// the Calc module types them (a double for a CanonicalNumber text, else the
// text); the document is closed afterwards. Throws classlib::EOleSysError on failure.
double BulkWriteSeconds(const std::string& pipe, int columns, int rows,
                        const std::function<std::u16string(int column, int row)>& text);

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
