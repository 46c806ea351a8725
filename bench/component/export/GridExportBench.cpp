// Grid export benchmarks against a real headless office, started by this
// program with its own pipe and profile and quit at the end. Prints
// "name: value":
//   dbgrid_export_100k_vs_bulk      DBGridToExcel of a 20,000-record x
//                                   5-column query (100,005 cells, titles
//                                   included) divided by one setDataArray of
//                                   the same typed cells (goal <= 2.5)
//   stringgrid_export_100k_vs_bulk  StringGridToExcel of a 10,000 x 10
//                                   string grid, the same way (goal <= 2.0)
// Both hold mixed texts: numbers, words, Chinese, dates (the query's Due
// column, two of the string grid's columns), about 15 % empty cells.
// Each time runs until the last cell is in the office; the best of three.
#include <QApplication>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "Sheetcast/Sheetcast.h"
#include "BenchSupport.h"
#include "classlib/automation/Office.h"
#include "classlib/data/ADODB.h"
#include "spreadsheet/calc/tools/BulkWrite.h"

using namespace classlib;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 20000;
constexpr int kStringRows = 10000;
constexpr int kStringCols = 10;
constexpr int kRuns = 3;

// The texts of a sheet, by row then column (both from 0).
using Sheet = std::vector<std::vector<String>>;

// Seconds from the first cell write of `exporter` until the office holds
// the last cell, `last` at `address`.
double TimeExport(const std::function<void(TExcelApplication*)>& exporter, const String& address,
                  const String& last) {
    TExcelApplication app(nullptr);
    app.SetConnectKind(ckRunningInstance);
    _WorkbookPtr book = app.Workbooks()->Add(EmptyParam(), 0);
    const auto start = Clock::now();
    exporter(&app);
    IDispatchPtr cell = GetObjectProperty(app.Cells(), xlRange, {Variant(address), Variant(address)});
    if (GetProperty(cell, xlValue) != bench::ValueOf(last))
        throw Exception("the last cell " + address + " is not written");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cell = nullptr;
    book->Close(Variant(false), 0);
    return seconds;
}

double TimeBulk(const String& pipe, const Sheet& sheet) {
    const int rows = static_cast<int>(sheet.size());
    const int columns = static_cast<int>(sheet[0].size());
    return calc::BulkWriteSeconds(pipe, columns, rows, [&](int c, int r) {
        return ToUtf16(sheet[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)]);
    });
}

String LastAddress(TSheetcast& sheetcast, const Sheet& sheet) {
    return sheetcast.GetColA2Z(static_cast<int>(sheet[0].size())) + IntToStr(static_cast<int>(sheet.size()));
}

void Report(const char* name, double exportSeconds, double bulkSeconds) {
    std::printf("%s_export_seconds: %.3f\n", name, exportSeconds);
    std::printf("%s_bulk_seconds: %.3f\n", name, bulkSeconds);
    std::printf("%s_export_100k_vs_bulk: %.2f\n", name, exportSeconds / bulkSeconds);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    char tmpl[] = "/tmp/sheetcast-grid-bench-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    int status = 0;
    try {
        const TOfficeSettings s = bench::StartBenchOffice("sheetcast-grid-bench-");

        TForm form(nullptr);
        form.SetBounds(0, 0, 800, 600);
        TSheetcast sheetcast(&form);

        // A query of 20,000 records over an SQLite file of its own.
        std::ofstream(dir / "bench.sqlite").close();
        auto* connection = new TADOConnection(&form);
        connection->SetConnectionString("Provider=SQLite;Data Source=" + (dir / "bench.sqlite").string());
        connection->Execute("CREATE TABLE BENCH (Id INTEGER PRIMARY KEY, Name TEXT, City TEXT, Amount REAL, Due TEXT)");
        // Name, City and Due are empty (NULL) in about a quarter of the
        // records each: some 15 % of the cells.
        auto orNull = [](int id, int column, const String& literal) {
            return (id * 7 + column) % 4 == 0 ? String("NULL") : literal;
        };
        const char* cities[] = {"Buenos Aires", "Canberra", "Ottawa", "Nairobi", "Wellington", "Rabat"};
        connection->Execute("BEGIN");
        for (int first = 1; first <= kRecords; first += 500) {
            String insert = "INSERT INTO BENCH VALUES ";
            for (int id = first; id < first + 500 && id <= kRecords; ++id) {
                if (id != first) insert += ", ";
                const String name = id % 3 ? "Customer " + IntToStr(id) : "\xE5\xAE\xA2\xE6\x88\xB6" + IntToStr(id);
                insert += "(" + IntToStr(id) + ", " + orNull(id, 2, "'" + name + "'") + ", " +
                          orNull(id, 3, String("'") + cities[id % 6] + "'") + ", " + IntToStr(id) + ".25, " +
                          orNull(id, 5, "'" + bench::DateText(static_cast<uint32_t>(id) * 7919u, 3) + "'") + ")";
            }
            connection->Execute(insert);
        }
        connection->Execute("COMMIT");
        auto* query = new TADOQuery(&form);
        query->SetConnection(connection);
        query->SQL().SetText("SELECT Id, Name, City, Amount, Due FROM BENCH ORDER BY Id");
        auto* source = new TDataSource(&form);
        source->SetDataSet(query);
        auto* dbGrid = new TDBGrid(&form);
        dbGrid->SetName("DBGrid1");
        dbGrid->SetParent(&form);
        dbGrid->SetBounds(0, 0, 800, 300);
        dbGrid->SetDataSource(source);

        auto* stringGrid = new TStringGrid(&form);
        stringGrid->SetName("StringGrid1");
        stringGrid->SetParent(&form);
        stringGrid->SetBounds(0, 300, 800, 300);
        stringGrid->SetColCount(kStringCols);
        stringGrid->SetRowCount(kStringRows);
        form.Show();
        query->Open();

        // The same texts as the exports write, for the bulk reference.
        Sheet dbSheet(1);
        for (int i = 0; i < dbGrid->Columns()->Count(); ++i)
            dbSheet[0].push_back(dbGrid->Columns()->Items(i)->Title()->Caption());
        for (query->First(); !query->Eof(); query->Next()) {
            dbSheet.emplace_back();
            for (int i = 0; i < dbGrid->Columns()->Count(); ++i) dbSheet.back().push_back(dbGrid->Fields(i)->AsString());
        }
        query->First();
        Sheet stringSheet(kStringRows, std::vector<String>(kStringCols));
        for (int r = 0; r < kStringRows; ++r)
            for (int c = 0; c < kStringCols; ++c) {
                stringSheet[static_cast<size_t>(r)][static_cast<size_t>(c)] = bench::MixedText(c + 1, r + 1);
                stringGrid->SetCells(c, r, stringSheet[static_cast<size_t>(r)][static_cast<size_t>(c)]);
            }

        // Warm-up: the office's first documents and calls are slower.
        TimeBulk(s.PipeName, Sheet(2, std::vector<String>(2, "w")));
        {
            TStringGrid warm(&form);
            warm.SetColCount(10);
            warm.SetRowCount(100);
            warm.SetCells(9, 99, "last");
            TimeExport([&](TExcelApplication* app) { sheetcast.StringGridToExcel(app, &warm, false); }, "J100",
                       "last");
        }

        double dbExport = 1e9, dbBulk = 1e9, stringExport = 1e9, stringBulk = 1e9;
        const String dbLast = LastAddress(sheetcast, dbSheet), stringLast = LastAddress(sheetcast, stringSheet);
        for (int run = 0; run < kRuns; ++run) {
            dbBulk = std::min(dbBulk, TimeBulk(s.PipeName, dbSheet));
            dbExport = std::min(
                dbExport, TimeExport([&](TExcelApplication* app) { sheetcast.DBGridToExcel(app, dbGrid, false); },
                                     dbLast, dbSheet.back().back()));
            stringBulk = std::min(stringBulk, TimeBulk(s.PipeName, stringSheet));
            stringExport = std::min(
                stringExport,
                TimeExport([&](TExcelApplication* app) { sheetcast.StringGridToExcel(app, stringGrid, false); },
                           stringLast, stringSheet.back().back()));
        }
        Report("dbgrid", dbExport, dbBulk);
        Report("stringgrid", stringExport, stringBulk);

        TExcelApplication quitter(nullptr);
        quitter.SetConnectKind(ckRunningInstance);
        quitter.Quit();
    } catch (const Exception& e) {
        std::fprintf(stderr, "grid export bench: %s\n", e.Message().c_str());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
