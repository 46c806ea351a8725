// TransportSpike: measures candidate ways of getting a block of cells into
// a sheet of an office, each on the same cells and in the same office, and
// prints "name: value" lines. For the benchmarks only.
#pragma once

#include <string>

#include "spreadsheet/calc/tools/BulkWrite.h"

namespace calc {

// Lines are named spike_<cells>_<way>_...; `cells` names the texts.
void RunTransportSpike(const std::string& pipe, const std::string& cells, int columns, int rows, const CellText& text,
                       int runs);

// The candidate transports of columns x rows cells side by side, `runs`
// rounds, each read back cell by cell afterwards, against the CSV stream
// import into a new workbook: one line each, named
// transport_<cells>_<count>_<way>, with the median and range of the
// seconds, the ratio to the import, the wrong cells, the growth of this
// process's peak resident memory and the longest single call. `only`
// (comma-separated ways) picks some; empty takes all.
void RunTransportCandidates(const std::string& pipe, const std::string& cells, int columns, int rows,
                            const CellText& text, int runs, const std::string& only);

}  // namespace calc

namespace calc {
// The advances of the default cell font, measured as ColumnFit measures
// them, and the office's optimal width of texts against their sums, from
// `text`; also one character repeated and long prefixes of one text.
void RunWidthSpike(const std::string& pipe, const CellText& text);
}  // namespace calc
