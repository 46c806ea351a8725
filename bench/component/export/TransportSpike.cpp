// The transport spike: candidate ways of getting 100,000 mixed cells into a
// sheet (calc::RunTransportSpike), against a headless office of its own.
#include <cstdio>

#include "BenchSupport.h"
#include "classlib/automation/Office.h"
#include "spreadsheet/calc/TransportSpike.h"

using namespace classlib;

int main() {
    try {
        const TOfficeSettings s = bench::StartBenchOffice("sheetcast-spike-");
        calc::RunTransportSpike(s.PipeName, 10, 10000, [](int c, int r) { return ToUtf16(bench::ExecuteText(c, r)); },
                                5);
        TExcelApplication quitter(nullptr);
        quitter.SetConnectKind(ckRunningInstance);
        quitter.Quit();
        return 0;
    } catch (const Exception& e) {
        std::fprintf(stderr, "transport spike: %s\n", e.Message().c_str());
        return 1;
    }
}
