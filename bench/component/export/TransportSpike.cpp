// The transport spike, against a headless office of its own:
//   transport_spike [100k|1m|all] [RUNS]  the candidate transports
//       (calc::RunTransportCandidates) on two kinds of cells, one_line
//       (bench::ExecuteText with every line break made a blank: numbers,
//       number-like texts, dates, codes, words, Chinese, formula-like texts,
//       ~15 % empty) and multi_line (bench::ExecuteText itself: the same with
//       5 % multi-line texts), 10 columns, 5 runs unless RUNS says;
//       SPIKE_ONLY=way,way picks ways (the CSV import is always measured);
//   transport_spike where   where the time of Execute went (calc::RunTransportSpike);
//   transport_spike widths  the advances of the default cell font against the
//       office's optimal widths (calc::RunWidthSpike; SPIKE_REPEAT=N probes N of
//       each character, SPIKE_LONG=1 joins texts into long lines).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchSupport.h"
#include "classlib/automation/Office.h"
#include "spreadsheet/calc/tools/TransportSpike.h"

using namespace classlib;

namespace {

std::u16string OneLine(int c, int r) {
    String t = bench::ExecuteText(c, r);
    for (char& ch : t)
        if (ch == '\n' || ch == '\r') ch = ' ';
    return ToUtf16(t);
}
std::u16string MultiLine(int c, int r) { return ToUtf16(bench::ExecuteText(c, r)); }

void Quit() {
    TExcelApplication quitter(nullptr);
    quitter.SetConnectKind(ckRunningInstance);
    quitter.Quit();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "100k";
    try {
        const TOfficeSettings s = bench::StartBenchOffice("sheetcast-spike-");
        if (mode == "widths") {
            calc::RunWidthSpike(s.PipeName, [](int c, int r) { return ToUtf16(bench::ExecuteText(c, r)); });
        } else if (mode == "where") {
            calc::RunTransportSpike(s.PipeName, "execute_text", 10, 10000, MultiLine, 5);
            calc::RunTransportSpike(s.PipeName, "mixed_text", 10, 10000,
                                    [](int c, int r) { return ToUtf16(bench::MixedText(c, r)); }, 5);
            calc::RunTransportSpike(s.PipeName, "execute_text_one_line", 10, 10000, OneLine, 5);
        } else {
            const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
            const char* only = std::getenv("SPIKE_ONLY");
            for (int rows : {10000, 100000}) {
                if ((mode == "100k" && rows != 10000) || (mode == "1m" && rows != 100000)) continue;
                calc::RunTransportCandidates(s.PipeName, "one_line", 10, rows, OneLine, runs, only ? only : "");
                calc::RunTransportCandidates(s.PipeName, "multi_line", 10, rows, MultiLine, runs, only ? only : "");
            }
        }
        Quit();
        return 0;
    } catch (const Exception& e) {
        std::fprintf(stderr, "transport spike: %s\n", e.Message().c_str());
        return 1;
    }
}
