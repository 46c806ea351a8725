// The transport spike: candidate ways of getting 100,000 cells into a sheet
// (calc::RunTransportSpike), against a headless office of its own, for three
// kinds of cells: bench::ExecuteText, bench::MixedText and bench::ExecuteText
// on one line. `transport_spike widths` instead measures the advances of the
// default cell font and sets their sums against the office's own optimal
// widths (calc::RunWidthSpike; SPIKE_REPEAT=N probes N of each character,
// SPIKE_LONG=1 joins texts into long lines).
#include <cstdio>
#include <cstring>

#include "BenchSupport.h"
#include "classlib/automation/Office.h"
#include "spreadsheet/calc/TransportSpike.h"

using namespace classlib;

int main(int argc, char** argv) {
    const bool widths = argc > 1 && std::strcmp(argv[1], "widths") == 0;
    try {
        const TOfficeSettings s = bench::StartBenchOffice("sheetcast-spike-");
        if (widths) {
            calc::RunWidthSpike(s.PipeName, [](int c, int r) { return ToUtf16(bench::ExecuteText(c, r)); });
            TExcelApplication quitter(nullptr);
            quitter.SetConnectKind(ckRunningInstance);
            quitter.Quit();
            return 0;
        }
        calc::RunTransportSpike(s.PipeName, "execute_text", 10, 10000,
                                [](int c, int r) { return ToUtf16(bench::ExecuteText(c, r)); }, 5);
        // The cells of the older export benchmarks: no formula-like or multi-line texts.
        calc::RunTransportSpike(s.PipeName, "mixed_text", 10, 10000,
                                [](int c, int r) { return ToUtf16(bench::MixedText(c, r)); }, 5);
        // bench::ExecuteText with every multi-line text on one line.
        calc::RunTransportSpike(s.PipeName, "execute_text_one_line", 10, 10000, [](int c, int r) {
            String t = bench::ExecuteText(c, r);
            for (char& ch : t)
                if (ch == '\n' || ch == '\r') ch = ' ';
            return ToUtf16(t);
        }, 5);
        TExcelApplication quitter(nullptr);
        quitter.SetConnectKind(ckRunningInstance);
        quitter.Quit();
        return 0;
    } catch (const Exception& e) {
        std::fprintf(stderr, "transport spike: %s\n", e.Message().c_str());
        return 1;
    }
}
