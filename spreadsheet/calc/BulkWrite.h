// BulkWrite: the yardstick of the export benchmarks. Writes a block of cells
// into a new hidden Calc document of the office on a pipe with one
// setDataArray call, straight over UNO, and tells how long that call took.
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

}  // namespace calc
