// The whole export against a real headless office, started by this program
// with its own pipe and profile and quit at the end: Execute of the export
// item, from the connect to the shown workbook with its columns fitted,
// over a real TStringGrid and a real TDBGrid of mixed texts
// (bench::ExecuteText: numbers, words, Chinese, dates, formula-like and
// multi-line texts, ~15 % empty). After every run a second connection checks
// each cell and each column width of the new workbook. Beside each run, in
// the same office, the office's own CSV stream import of the same cells
// into a new workbook (calc::CsvImportSeconds), checked the same way. The
// exported workbooks stay open until the office quits (see
// calc::CheckExported). Prints "name: value":
//   execute_100k_vs_csv_import   string grid, 10,000 x 10, median / median; also
//                                printed as execute_100k_multiline_vs_csv_import (goal <= 1.0)
//   execute_1m_vs_csv_import     string grid, 100,000 x 10; also _multiline_ (goal <= 1.0)
//   execute_100k_plain_vs_csv_import, execute_1m_plain_vs_csv_import  the same
//                                cells with their line breaks made blanks, as
//                                ordinary database data has none (goal <= 1.5)
//   execute_100k_vs_bulk         string grid, / one setDataArray of the same typed cells
//   execute_1m_peak_rss_mb       growth of this process's peak RSS over the first 1M Execute (goal <= 64)
//   execute_100k_office_autofit_vs_csv_import  the string grid with SHEETCAST_OFFICE_AUTOFIT=all:
//                                the office measures every cell, as before
//   <grid>_execute_<size>_seconds_median|min|max, <grid>_csv_import_<size>_seconds_median|min|max,
//   <grid>_execute_<size>_vs_csv_import for both grids and sizes.
// `execute_bench 100k` runs the 100k figures alone, `execute_bench 1m` the
// string grid's 1M figures alone. `execute_bench
// 1m-records` runs these alone, once each, both checked:
//   export_1m_records_x10_seconds  a data-aware grid over 1,000,000 SQLite
//                                  records x 10 columns, default settings
//   csv_import_10m_cells_seconds   the CSV stream import of the same cells
#include <QApplication>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "Sheetcast/Sheetcast.h"
#include "classlib/automation/Office.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/Menus.h"
#include "spreadsheet/calc/tools/BulkWrite.h"

using namespace classlib;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 5;

// The texts the export writes, by row then column (both from 0).
using Sheet = std::vector<std::vector<String>>;

calc::CellText TextOf(const Sheet& sheet) {
    return [&sheet](int c, int r) { return ToUtf16(sheet[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)]); };
}

struct Stats {
    std::vector<double> runs;
    double Median() const { return bench::Median(runs); }
    double Min() const { return *std::min_element(runs.begin(), runs.end()); }
    double Max() const { return *std::max_element(runs.begin(), runs.end()); }
};

void Print(const String& name, const Stats& s) {
    std::printf("%s_seconds_median: %.3f\n", name.c_str(), s.Median());
    std::printf("%s_seconds_min: %.3f\n", name.c_str(), s.Min());
    std::printf("%s_seconds_max: %.3f\n", name.c_str(), s.Max());
}

// One grid of the form with the texts it exports.
struct Subject {
    String name;  // "stringgrid" or "dbgrid"
    String size;  // "100k" or "1m"
    TComponent* grid;
    Sheet sheet;
};

class Bench {
public:
    Bench(const TOfficeSettings& s, TForm& form, TSheetcast& sheetcast) : settings_(s), form_(form), sheetcast_(sheetcast) {
        item_ = new TMenuItem(&form_);
        item_->SetName("miEXCEL");
    }

    // Seconds of one Execute of `subject`, checked afterwards.
    double Execute(const Subject& subject) {
        item_->SetHint(subject.grid->Name());
        const std::vector<std::string> before = calc::WorkbookIds(settings_.PipeName);
        const auto start = Clock::now();
        sheetcast_.Execute(item_);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const std::string fault =
            calc::CheckExported(settings_.PipeName, before, static_cast<int>(subject.sheet[0].size()),
                                static_cast<int>(subject.sheet.size()), TextOf(subject.sheet), 0.01, false);
        if (!fault.empty()) throw Exception(subject.name + " " + subject.size + ": " + fault);
        return seconds;
    }
    // Seconds of the CSV import of the same cells, whose cells are checked
    // the same way (the import's own widths are not the optimal ones).
    double CsvImport(const Subject& subject) {
        std::string fault;
        const double seconds =
            calc::CsvImportSeconds(settings_.PipeName, static_cast<int>(subject.sheet[0].size()),
                                   static_cast<int>(subject.sheet.size()), TextOf(subject.sheet), &fault);
        if (!fault.empty()) throw Exception(subject.name + " " + subject.size + " CSV import: " + fault);
        return seconds;
    }
    double Bulk(const Subject& subject) {
        return calc::BulkWriteSeconds(settings_.PipeName, static_cast<int>(subject.sheet[0].size()),
                                      static_cast<int>(subject.sheet.size()), TextOf(subject.sheet));
    }

private:
    TOfficeSettings settings_;
    TForm& form_;
    TSheetcast& sheetcast_;
    TMenuItem* item_;
};

// The cells without their line breaks, as ordinary database data has none.
String OneLine(String text) {
    for (char& ch : text)
        if (ch == '\n' || ch == '\r') ch = ' ';
    return text;
}

TStringGrid* MakeStringGrid(TForm& form, const String& name, int rows, Sheet& sheet, bool plain = false) {
    auto* grid = new TStringGrid(&form);
    grid->SetName(name);
    grid->SetParent(&form);
    grid->SetBounds(0, 300, 800, 300);
    grid->SetColCount(10);
    grid->SetRowCount(rows);
    sheet.assign(static_cast<size_t>(rows), std::vector<String>(10));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 10; ++c) {
            const String text = bench::ExecuteText(c + 1, r + 1);
            sheet[static_cast<size_t>(r)][static_cast<size_t>(c)] = plain ? OneLine(text) : text;
            grid->SetCells(c, r, sheet[static_cast<size_t>(r)][static_cast<size_t>(c)]);
        }
    return grid;
}

String SqlText(const String& t) {
    if (t.empty()) return "NULL";
    String out = "'";
    for (char ch : t) {
        if (ch == '\'') out += '\'';
        out += ch;
    }
    return out + "'";
}

TDBGrid* MakeDBGrid(TForm& form, const fs::path& dir, const String& name, int records, Sheet& sheet, int columns = 5) {
    const fs::path file = dir / (name + ".sqlite");
    std::ofstream(file).close();
    auto* connection = new TADOConnection(&form);
    connection->SetConnectionString("Provider=SQLite;Data Source=" + file.string());
    const char* const names[] = {"Code", "Name", "City", "Amount", "Note", "F6", "F7", "F8", "F9", "F10"};
    String create, select;
    for (int c = 0; c < columns; ++c) {
        create += String(c ? ", " : "") + names[c] + " TEXT";
        select += String(c ? ", " : "") + names[c];
    }
    connection->Execute("CREATE TABLE BENCH (" + create + ")");
    connection->Execute("BEGIN");
    for (int first = 1; first <= records; first += 500) {
        String insert = "INSERT INTO BENCH VALUES ";
        for (int id = first; id < first + 500 && id <= records; ++id) {
            if (id != first) insert += ", ";
            insert += "(";
            for (int c = 1; c <= columns; ++c) insert += (c > 1 ? ", " : "") + SqlText(bench::ExecuteText(c + 20, id));
            insert += ")";
        }
        connection->Execute(insert);
    }
    connection->Execute("COMMIT");
    auto* query = new TADOQuery(&form);
    query->SetConnection(connection);
    query->SQL().SetText("SELECT " + select + " FROM BENCH ORDER BY rowid");
    auto* source = new TDataSource(&form);
    source->SetDataSet(query);
    auto* grid = new TDBGrid(&form);
    grid->SetName(name);
    grid->SetParent(&form);
    grid->SetBounds(0, 0, 800, 300);
    grid->SetDataSource(source);
    query->Open();
    sheet.assign(1, {});
    for (int i = 0; i < grid->Columns()->Count(); ++i) sheet[0].push_back(grid->Columns()->Items(i)->Title()->Caption());
    for (query->First(); !query->Eof(); query->Next()) {
        sheet.emplace_back();
        for (int i = 0; i < grid->Columns()->Count(); ++i) sheet.back().push_back(grid->Fields(i)->AsString());
    }
    query->First();
    return grid;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    const bool only100k = argc > 1 && std::strcmp(argv[1], "100k") == 0;
    const bool only1m = argc > 1 && std::strcmp(argv[1], "1m") == 0;
    const bool records1m = argc > 1 && std::strcmp(argv[1], "1m-records") == 0;
    char tmpl[] = "/tmp/sheetcast-execute-bench-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    int status = 0;
    try {
        const TOfficeSettings s = bench::StartBenchOffice("sheetcast-execute-bench-");
        TForm form(nullptr);
        form.SetBounds(0, 0, 800, 600);
        TSheetcast sheetcast(&form);

        if (records1m) {
            Subject big{"dbgrid", "1m-records", nullptr, {}};
            big.grid = MakeDBGrid(form, dir, "DBGrid1mRecords", 1000000, big.sheet, 10);
            form.Show();
            sheetcast.SetupGrids(&form, false);
            Bench bench(s, form, sheetcast);
            std::printf("export_1m_records_x10_seconds: %.1f\n", bench.Execute(big));
            std::fflush(stdout);
            std::printf("csv_import_10m_cells_seconds: %.1f\n", bench.CsvImport(big));
            std::fflush(stdout);
            TExcelApplication quitter(nullptr);
            quitter.SetConnectKind(ckRunningInstance);
            quitter.Quit();
            std::error_code ec;
            fs::remove_all(dir, ec);
            return 0;
        }
        std::vector<Subject> subjects;
        Sheet warmSheet;
        TStringGrid* warm = MakeStringGrid(form, "Warm", 100, warmSheet);
        const auto add = [&](const char* name, const char* size, const std::function<TComponent*(Sheet&)>& make) {
            subjects.push_back({name, size, nullptr, {}});
            subjects.back().grid = make(subjects.back().sheet);
        };
        if (!only1m) {
            add("stringgrid", "100k", [&](Sheet& sh) { return MakeStringGrid(form, "StringGrid100k", 10000, sh); });
            add("stringgrid_plain", "100k",
                [&](Sheet& sh) { return MakeStringGrid(form, "StringGridPlain100k", 10000, sh, true); });
            add("dbgrid", "100k", [&](Sheet& sh) { return MakeDBGrid(form, dir, "DBGrid100k", 20000, sh); });
        }
        if (!only100k) {
            add("stringgrid", "1m", [&](Sheet& sh) { return MakeStringGrid(form, "StringGrid1m", 100000, sh); });
            add("stringgrid_plain", "1m",
                [&](Sheet& sh) { return MakeStringGrid(form, "StringGridPlain1m", 100000, sh, true); });
            if (!only1m) add("dbgrid", "1m", [&](Sheet& sh) { return MakeDBGrid(form, dir, "DBGrid1m", 200000, sh); });
        }
        form.Show();
        sheetcast.SetupGrids(&form, false);
        Bench bench(s, form, sheetcast);

        // Warm-up: the office's first documents and calls are slower.
        bench.Execute({"warm", "", warm, warmSheet});
        bench.CsvImport({"warm", "", warm, warmSheet});

        if (!only100k) {
            const auto big = std::find_if(subjects.begin(), subjects.end(), [](const Subject& x) {
                return x.name == "stringgrid" && x.size == "1m";
            });
            const double before = bench::PeakRssMb();
            bench.Execute(*big);
            std::printf("execute_1m_peak_rss_mb: %.1f\n", bench::PeakRssMb() - before);
            std::fflush(stdout);
        }
        Stats bulk100k, officeFit100k;
        for (const Subject& subject : subjects) {
            Stats execute, csv;
            const bool first = subject.name == "stringgrid" && subject.size == "100k";
            for (int run = 0; run < kRuns; ++run) {
                execute.runs.push_back(bench.Execute(subject));
                csv.runs.push_back(bench.CsvImport(subject));
                if (!first) continue;
                bulk100k.runs.push_back(bench.Bulk(subject));
                TOfficeSettings all = s;
                all.FitWidestOnly = false;
                SetOfficeSettings(all);
                officeFit100k.runs.push_back(bench.Execute(subject));
                SetOfficeSettings(s);
            }
            const String name = subject.name + "_execute_" + subject.size;
            Print(name, execute);
            Print(subject.name + "_csv_import_" + subject.size, csv);
            const double ratio = execute.Median() / csv.Median();
            std::printf("%s_vs_csv_import: %.2f\n", name.c_str(), ratio);
            if (subject.name == "stringgrid_plain")
                std::printf("execute_%s_plain_vs_csv_import: %.2f\n", subject.size.c_str(), ratio);
            if (subject.name == "stringgrid") {
                std::printf("execute_%s_vs_csv_import: %.2f\n", subject.size.c_str(), ratio);
                std::printf("execute_%s_multiline_vs_csv_import: %.2f\n", subject.size.c_str(), ratio);
                if (subject.size == "100k") {
                    Print("bulk_100k", bulk100k);
                    std::printf("execute_100k_vs_bulk: %.2f\n", execute.Median() / bulk100k.Median());
                    Print("stringgrid_execute_100k_office_autofit", officeFit100k);
                    std::printf("execute_100k_office_autofit_vs_csv_import: %.2f\n",
                                officeFit100k.Median() / csv.Median());
                }
            }
            std::fflush(stdout);
        }

        TExcelApplication quitter(nullptr);
        quitter.SetConnectKind(ckRunningInstance);
        quitter.Quit();
    } catch (const Exception& e) {
        std::fprintf(stderr, "execute bench: %s\n", e.Message().c_str());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
