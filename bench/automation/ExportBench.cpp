// Export benchmarks against a real headless office, started by this program
// with its own pipe and profile and quit at the end. Prints "name: value":
//   export_100k_vs_bulk        100,000 cells (10 columns) of mixed texts
//                              (bench::MixedText) through TExcelApplication,
//                              cell by cell, divided by one setDataArray of the
//                              same typed cells (goal <= 2.0)
//   export_100k_naive_vs_bulk  the same with write-behind off; the naive run
//                              writes 5,000 cells and is scaled to 100,000
//   export_100k_one_shape_dates_vs_numbers 100,000 date texts of one shape
//                              (bench::DateText, each a date-time cell
//                              with its format) divided by 100,000 number
//                              texts of as many characters, both through TExcelApplication in the
//                              same run (goal <= 1.0)
//   export_100k_dates_vs_numbers the same with a shape of its own in each
//                              column (8 formats)
//   export_100k_mixed_dates_vs_numbers the same with the shapes mixed cell by
//                              cell (each run of one format costs the office
//                              about 10 us)
//   export_1m_peak_rss_mb      growth of this process's peak RSS while it
//                              exports 1,000,000 cells (goal <= 64)
//   export_32k_5kb_peak_rss_mb the same for 32,768 cells of 5,000 characters
//                              each (160 MB of text), with a call deadline
//                              of one second (goal <= 64)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "classlib/automation/Excel.h"
#include "BenchSupport.h"
#include "classlib/automation/Office.h"
#include "spreadsheet/calc/tools/BulkWrite.h"

using namespace classlib;
using Clock = std::chrono::steady_clock;

namespace {

String Text(int c, int r) { return bench::MixedText(c, r); }

// A different date or time, or number, in every cell: numbers of 10
// characters ("100123.456"), and dates of one shape of as many
// ("2024-01-15"), of one shape per column (each shape in some column), or
// of shapes mixed cell by cell.
uint32_t Seed(int c, int r) { return static_cast<uint32_t>(r * 10 + c) * 7919u; }
String OneShapeDates(int c, int r) { return bench::DateText(Seed(c, r), 0); }
String Dates(int c, int r) { return bench::DateText(Seed(c, r), static_cast<uint32_t>(c)); }
String MixedDates(int c, int r) { return bench::DateText(Seed(c, r)); }
String Numbers(int c, int r) { return IntToStr(100000 + r * 10 + c) + "." + IntToStr(101 + (r + c) % 899); }

String Address(int c, int r) {
    String letters;
    for (int n = c; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters + IntToStr(r);
}

// 5,000 characters, different in every cell.
String BigText(int c, int r) {
    String t = Text(c, r);
    t.resize(5000, static_cast<char>('a' + (r * 8 + c) % 26));
    return t;
}

// Seconds to write columns x rows cells with the export's cell write, up to
// the moment the last cell is in the office.
double Export(int columns, int rows, bool writeBehind, String (*text)(int, int) = Text, int callTimeoutMs = 30000) {
    TOfficeSettings s = OfficeSettings();
    s.WriteBehind = writeBehind;
    s.CallTimeoutMs = callTimeoutMs;
    SetOfficeSettings(s);
    TExcelApplication app(nullptr);
    app.SetConnectKind(ckRunningInstance);
    _WorkbookPtr book = app.Workbooks()->Add(EmptyParam(), 0);
    auto start = Clock::now();
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) {
            String addr = Address(c, r);
            ExcelRange cells = app.Cells();
            IDispatchPtr cell = GetObjectProperty(cells, xlRange, {Variant(addr), Variant(addr)});
            PutProperty(cell, xlValue, {Variant(text(c, r))});
        }
    IDispatchPtr last = GetObjectProperty(app.Cells(), xlRange, {Variant(Address(columns, rows)), Variant(Address(columns, rows))});
    if (GetProperty(last, xlValue) != bench::ValueOf(text(columns, rows))) throw Exception("last cell not written");
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    last = nullptr;
    book->Close(Variant(false), 0);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // "export_bench dates": the dates-against-numbers figure alone.
    const bool datesOnly = argc > 1 && String(argv[1]) == "dates";
    try {
        const TOfficeSettings s = bench::StartBenchOffice("sheetcast-bench-");
        Export(10, 100, true);  // warm-up
        if (!datesOnly) {
            double before = bench::PeakRssMb();
            Export(10, 100000, true);
            std::printf("export_1m_peak_rss_mb: %.1f\n", bench::PeakRssMb() - before);

            before = bench::PeakRssMb();
            double big = Export(8, 4096, true, BigText, 1000);
            std::printf("export_32k_5kb_peak_rss_mb: %.1f\n", bench::PeakRssMb() - before);
            std::printf("export_32k_5kb_seconds: %.2f\n", big);

            auto text = [](int c, int r) { return ToUtf16(Text(c, r)); };
            double bulk = 1e9, client = 1e9;
            for (int i = 0; i < 3; ++i) {
                bulk = std::min(bulk, calc::BulkWriteSeconds(s.PipeName, 10, 10000, text));
                client = std::min(client, Export(10, 10000, true));
            }
            double naive = Export(10, 500, false) * 20.0;
            std::printf("bulk_100k_seconds: %.3f\n", bulk);
            std::printf("export_100k_seconds: %.3f\n", client);
            std::printf("export_100k_naive_seconds_scaled: %.3f\n", naive);
            std::printf("export_100k_vs_bulk: %.2f\n", client / bulk);
            std::printf("export_100k_naive_vs_bulk: %.1f\n", naive / bulk);
        }
        double dates = 1e9, numbers = 1e9, mixed = 1e9, one = 1e9;
        for (int i = 0; i < 3; ++i) {
            numbers = std::min(numbers, Export(10, 10000, true, Numbers));
            one = std::min(one, Export(10, 10000, true, OneShapeDates));
            dates = std::min(dates, Export(10, 10000, true, Dates));
            mixed = std::min(mixed, Export(10, 10000, true, MixedDates));
        }
        std::printf("export_100k_numbers_seconds: %.3f\n", numbers);
        std::printf("export_100k_one_shape_dates_seconds: %.3f\n", one);
        std::printf("export_100k_one_shape_dates_vs_numbers: %.2f\n", one / numbers);
        std::printf("export_100k_dates_seconds: %.3f\n", dates);
        std::printf("export_100k_dates_vs_numbers: %.2f\n", dates / numbers);
        std::printf("export_100k_mixed_dates_seconds: %.3f\n", mixed);
        std::printf("export_100k_mixed_dates_vs_numbers: %.2f\n", mixed / numbers);

        TExcelApplication quitter(nullptr);
        quitter.SetConnectKind(ckRunningInstance);
        quitter.Quit();
        return 0;
    } catch (const Exception& e) {
        std::fprintf(stderr, "export bench: %s\n", e.Message().c_str());
        return 1;
    }
}
