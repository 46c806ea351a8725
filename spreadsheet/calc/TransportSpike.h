// TransportSpike: measures candidate ways of getting a block of cells into
// a sheet of an office, each on the same cells and in the same office, and
// prints "name: value" lines. For the benchmarks only.
#pragma once

#include <string>

#include "spreadsheet/calc/BulkWrite.h"

namespace calc {

// Lines are named spike_<cells>_<way>_...; `cells` names the texts.
void RunTransportSpike(const std::string& pipe, const std::string& cells, int columns, int rows, const CellText& text,
                       int runs);

}  // namespace calc

namespace calc {
void RunWidthSpike(const std::string& pipe, const CellText& text);
}
