// The widths AutoFit gives the columns of an exported workbook, against a
// real headless office started by this program (own pipe and profile, quit
// at the end). The cells are the hostile table (tests/automation/
// HostileTexts.h), written as the export writes them, under the default
// style, under another default font size, and in a sheet whose cells are
// formatted directly; a second connection (uno-reader) reads each column's
// width and the office's own optimal width. Prints "name: value":
//   widths_over_optimal_max_pct  the most a column that ends more than one
//       pixel (27/100 mm) wider than the office's optimal width is wider, in
//       % of the optimal width (goal <= 1.0)
//   widths_cut_columns  columns narrower than the office's optimal width,
//       over every style (goal 0)
#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "classlib/automation/Excel.h"
#include "classlib/automation/Office.h"
#include "tests/automation/HostileTexts.h"
#include "tests/automation/OfficeTestSupport.h"

using namespace classlib;
using namespace officetest;

namespace {

std::string Reader(const std::string& pipe, const std::vector<std::string>& args) {
    std::vector<std::string> all{pipe};
    all.insert(all.end(), args.begin(), args.end());
    int status = 0;
    std::string out = RunProgram(SHEETCAST_UNO_READER_PATH, all, status);
    if (status != 0) throw Exception("uno-reader " + args.back() + " failed: " + out);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    try {
        const TOfficeSettings s = bench::StartBenchOffice("sheetcast-width-bench-");
        const std::vector<std::vector<String>> columns = HostileWidthColumns();
        double overPct = 0;
        int cut = 0;
        for (const char* style : {"default", "font", "format"}) {
            TExcelApplication app(nullptr);
            app.SetConnectKind(ckRunningInstance);
            app.Connect();
            const std::string name = app.Workbooks()->Add(EmptyParam(), 0)->Name();
            if (std::string(style) == "font") Reader(s.PipeName, {name, "font", "13"});
            if (std::string(style) == "format") Reader(s.PipeName, {name, "format", "12", "0.00"});
            WriteAndFit(app, columns);
            std::istringstream in(Reader(s.PipeName, {name, "widths", std::to_string(columns.size())}));
            for (int width = 0, optimal = 0; in >> width >> optimal;) {
                if (width < optimal) ++cut;
                if (optimal > 0 && width > optimal + 27)
                    overPct = std::max(overPct, 100.0 * (width - optimal) / optimal);
            }
        }
        std::printf("widths_over_optimal_max_pct: %.2f\n", overPct);
        std::printf("widths_cut_columns: %d\n", cut);
        TExcelApplication quitter(nullptr);
        quitter.SetConnectKind(ckRunningInstance);
        quitter.Quit();
    } catch (const Exception& e) {
        std::fprintf(stderr, "office width bench: %s\n", e.Message().c_str());
        return 1;
    }
    return 0;
}
