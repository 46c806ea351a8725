// TransportSpike: candidate transports of a block of cells, timed.
#include "spreadsheet/calc/TransportSpike.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XLoadable.hpp>
#include <com/sun/star/io/SequenceInputStream.hpp>
#include <com/sun/star/io/XSeekableInputStream.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/sheet/XAreaLinks.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangeMovement.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets2.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include "spreadsheet/calc/BenchDocuments.h"
#include "spreadsheet/calc/CsvImport.h"

namespace calc {

using namespace classlib;
using css::uno::Any;
using css::uno::Sequence;
using css::uno::UNO_QUERY_THROW;
using Clock = std::chrono::steady_clock;

namespace {

// The target size of a block in cells, not in rows: RunTransportSpike turns it into whole rows, so
// a block may hold slightly fewer cells.
constexpr int kBlockCells = 32768;

// Seconds as a double, from a clock that does not jump when the system time is set, so a figure
// cannot come out negative.
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Rows r0 to r1 as CSV, both included and counted from 1 like the columns. The last row ends in a
// line feed too, and r1 below r0 gives an empty string.
std::string Csv(int columns, int r0, int r1, const CellText& text) {
    std::string csv;
    for (int r = r0; r <= r1; ++r) {
        for (int c = 1; c <= columns; ++c) {
            if (c > 1) csv.push_back(',');
            const std::u16string t = text(c, r);
            AppendCsvField(csv, t.data(), t.size(), true);
        }
        csv.push_back('\n');
    }
    return csv;
}

// Rows r0 to r1, from 1 and both included, go in with a single office call. The cells are typed
// here first, so a caller that times SetBlock also times the making of the data.
void SetBlock(const Reference<css::sheet::XSpreadsheet>& sheet, int columns, int r0, int r1, const CellText& text) {
    Sequence<Sequence<Any>> data(r1 - r0 + 1);
    for (int r = r0; r <= r1; ++r) {
        Sequence<Any> row(columns);
        for (int c = 1; c <= columns; ++c) {
            const std::u16string t = text(c, r);
            double number = 0;
            // A text that CanonicalNumber accepts goes as a double, so the cell holds a value; any
            // other goes as a string. The type inside the Any decides what setDataArray puts into
            // the cell.
            if (CanonicalNumber(t, number))
                row.getArray()[c - 1] <<= number;
            else
                row.getArray()[c - 1] <<= OU(t);
        }
        data.getArray()[r - r0] = row;
    }
    // The range must have exactly the shape of `data`. Positions count from 0, so rows 3277 to
    // 6552 of ten columns become rows 3276 to 6551 and columns 0 to 9.
    Reference<css::sheet::XCellRangeData>(sheet->getCellRangeByPosition(0, r0 - 1, columns - 1, r1 - 1),
                                          UNO_QUERY_THROW)
        ->setDataArray(data);
}

// Fits the first `columns` columns and returns the seconds it took. A range of one row is enough,
// because getColumns gives whole columns; the calls that fetch them are in the time as well.
double FitSeconds(const Reference<css::sheet::XSpreadsheet>& sheet, int columns) {
    const auto t = Clock::now();
    Reference<css::beans::XPropertySet>(Reference<css::table::XColumnRowRange>(sheet->getCellRangeByPosition(
                                                                                    0, 0, columns - 1, 0),
                                                                                UNO_QUERY_THROW)
                                            ->getColumns(),
                                        UNO_QUERY_THROW)
        ->setPropertyValue("OptimalWidth", Any(true));
    return Since(t);
}

// The width of each of the first `columns` columns, in hundredths of a millimetre. It makes
// several office calls per column, so it is called outside the timed stretches.
std::vector<sal_Int32> Widths(const Reference<css::sheet::XSpreadsheet>& sheet, int columns) {
    Reference<css::container::XIndexAccess> cols(
        Reference<css::table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getColumns(), UNO_QUERY_THROW);
    std::vector<sal_Int32> w;
    for (int c = 0; c < columns; ++c) {
        // The extraction leaves this 0 when the property does not hold a fitting number.
        sal_Int32 v = 0;
        Reference<css::beans::XPropertySet>(cols->getByIndex(c), UNO_QUERY_THROW)->getPropertyValue("Width") >>= v;
        w.push_back(v);
    }
    return w;
}

// The seconds of one transport, one entry per run. Print needs at least one entry, since it reads
// the middle, first and last of them.
struct Figures {
    std::vector<double> v;
    void Add(double s) { v.push_back(s); }
    void Print(const std::string& cells, const char* name) {
        // Sorting puts the minimum first and the maximum last, and the order of the runs is lost.
        // With an even count the median is the upper of the two middle values: of four entries it
        // is the third.
        std::sort(v.begin(), v.end());
        std::printf("spike_%s_%s_seconds_median: %.3f (min %.3f, max %.3f)\n", cells.c_str(), name, v[v.size() / 2],
                    v.front(), v.back());
        (void)std::fflush(stdout);
    }
};

}  // namespace

// Sends the same cells by each transport in turn, in documents made anew for each run, so no
// transport finds cells left by another. `runs`, `columns` and `rows` must be at least 1. Printing
// comes after the last run, so an exception in any transport leaves no figures printed.
void RunTransportSpike(const std::string& pipe, const std::string& cells, int columns, int rows, const CellText& text,
                       int runs) {
    HRESULT hr = Guarded(nullptr, "transport spike", nullptr, [&] {
        TOfficeSettings settings = OfficeSettings();
        settings.PipeName = pipe;
        // One link serves all the runs, so the cost of attaching is in none of the figures.
        std::shared_ptr<OfficeLink> link = OfficeLink::Attach(settings);
        // Whole rows per block, at least one however wide the row is. Ten columns give 32768 / 10
        // = 3276 rows, which is 32760 cells.
        const int blockRows = std::max(1, kBlockCells / columns);
        Figures blocks, one, fitAfterBlocks, csvLoad, csvLoadImport, csvFitAfterImport, csvBlocksCopy,
            csvBlocksCopyFit, areaLinks, csvOneReplace, bareTexts;
        // Collects a width ratio for every column of every run, not only the bad ones; the
        // smallest and largest are picked at the end.
        std::vector<double> worst;
        for (int run = 0; run < runs; ++run) {
            {  // today: setDataArray in 32k-cell blocks, then the fit
                auto doc = NewHiddenDocument(*link);
                auto sheet = FirstSheet(doc);
                auto t = Clock::now();
                // The last block may be shorter. With 100000 rows of ten columns there are 31
                // blocks, the last starting at row 98281 with 1720 rows.
                for (int r0 = 1; r0 <= rows; r0 += blockRows)
                    SetBlock(sheet, columns, r0, std::min(rows, r0 + blockRows - 1), text);
                blocks.Add(Since(t));
                // Timed apart from the writing, on the document that the blocks have just filled.
                fitAfterBlocks.Add(FitSeconds(sheet, columns));
                Close(doc);
            }
            {  // one setDataArray
                auto doc = NewHiddenDocument(*link);
                auto t = Clock::now();
                // The whole table is held as one nested sequence before the call, so memory grows
                // with the number of rows.
                SetBlock(FirstSheet(doc), columns, 1, rows, text);
                one.Add(Since(t));
                Close(doc);
            }
            {  // CSV load alone; then importSheet; then the fit and the import's widths against it
                // The clock starts before the CSV text is made, so both figures taken from it
                // include building the text.
                auto t = Clock::now();
                auto imported = LoadCsv(*link, Csv(columns, 1, rows, text));
                csvLoad.Add(Since(t));
                auto book = NewModel(*link);
                const rtl::OUString name = imported->getSheets()->getElementNames()[0];
                // Position 0 puts the imported sheet ahead of the book's own, so that FirstSheet
                // below finds the imported cells.
                Reference<css::sheet::XSpreadsheets2>(book->getSheets(), UNO_QUERY_THROW)->importSheet(imported, name, 0);
                // Still measured from the start of the load: this figure less csvLoad is the cost
                // of making the book and importing the sheet.
                csvLoadImport.Add(Since(t));
                auto sheet = FirstSheet(book);
                // Read before the fit, which overwrites the widths that came with the import.
                const std::vector<sal_Int32> before = Widths(sheet, columns);
                csvFitAfterImport.Add(FitSeconds(sheet, columns));
                const std::vector<sal_Int32> after = Widths(sheet, columns);
                // Imported width over fitted width: 1800 against 2000 gives 0.9, a column narrower
                // than its fit, and a ratio above 1 means a wider one.
                for (int c = 0; c < columns; ++c)
                    worst.push_back(static_cast<double>(before[static_cast<size_t>(c)]) / after[static_cast<size_t>(c)]);
                Close(imported);
                Close(book);
            }
            {  // for comparison only: texts quoted only where the format needs it, nothing
               // taken as text, so dates, codes and formula-like texts would be converted
                std::string csv;
                // This text is built before the clock starts, so unlike the other CSV cases its
                // figure leaves out the making of the CSV.
                for (int r = 1; r <= rows; ++r) {
                    for (int c = 1; c <= columns; ++c) {
                        if (c > 1) csv.push_back(',');
                        const std::string t = FromUtf16(text(c, r));
                        // Only a comma, a quote or a line break calls for quotes. An empty text
                        // needs none and adds nothing between its commas.
                        if (t.find_first_of(",\"\r\n") == std::string::npos) {
                            csv += t;
                            continue;
                        }
                        csv.push_back('"');
                        for (char ch : t) {
                            // A quote inside a quoted field is doubled: a"b,c becomes "a""b,c".
                            if (ch == '"') csv.push_back('"');
                            csv.push_back(ch);
                        }
                        csv.push_back('"');
                    }
                    csv.push_back('\n');
                }
                Sequence<css::beans::PropertyValue> props(4);
                css::beans::PropertyValue* p = props.getArray();
                p[0].Name = "FilterName";
                p[0].Value <<= rtl::OUString("Text - txt - csv (StarCalc)");
                p[1].Name = "FilterOptions";
                // 44 and 34 are the character codes of the comma and the double quote, and must
                // match what the loop above writes.
                p[1].Value <<= rtl::OUString("44,34,76,1,,1033,false,false");
                p[2].Name = "InputStream";
                // The length has to fit a sal_Int32, so the CSV must stay below 2 GiB.
                Sequence<sal_Int8> bytes(reinterpret_cast<const sal_Int8*>(csv.data()), static_cast<sal_Int32>(csv.size()));
                p[2].Value <<= Reference<css::io::XInputStream>(
                    css::io::SequenceInputStream::createStreamFromSequence(link->Context(), bytes), UNO_QUERY_THROW);
                p[3].Name = "Hidden";
                p[3].Value <<= true;
                auto t = Clock::now();
                Reference<css::frame::XComponentLoader> loader(link->Desktop(), UNO_QUERY_THROW);
                // The URL tells the loader to read from the InputStream property. A load that
                // yields nothing, or something other than a spreadsheet, throws here.
                Reference<css::sheet::XSpreadsheetDocument> doc(
                    loader->loadComponentFromURL("private:stream", "_blank", 0, props), UNO_QUERY_THROW);
                bareTexts.Add(Since(t));
                Close(doc);
            }
            {  // the whole import replaces the target's empty first sheet
                // Made before the clock starts, so this figure has no cost for the target book,
                // while csvLoadImport does.
                auto book = NewModel(*link);
                auto t = Clock::now();
                auto imported = LoadCsv(*link, Csv(columns, 1, rows, text));
                const rtl::OUString name = imported->getSheets()->getElementNames()[0];
                Reference<css::sheet::XSpreadsheets2> sheets(book->getSheets(), UNO_QUERY_THROW);
                // Taken before the import: afterwards the first name would be that of the imported
                // sheet, and the removal would delete the new cells.
                const rtl::OUString old = sheets->getElementNames()[0];
                sheets->importSheet(imported, name, 0);
                // Only after the import, because a spreadsheet document must keep at least one
                // sheet.
                sheets->removeByName(old);
                csvOneReplace.Add(Since(t));
                Close(imported);
                Close(book);
            }
            {  // CSV import per 32k-cell block: load, importSheet, copyRange into place, drop the sheet
                auto book = NewModel(*link);
                auto target = FirstSheet(book);
                Reference<css::sheet::XSpreadsheets2> sheets(book->getSheets(), UNO_QUERY_THROW);
                Reference<css::sheet::XCellRangeMovement> mover(target, UNO_QUERY_THROW);
                auto t = Clock::now();
                for (int r0 = 1; r0 <= rows; r0 += blockRows) {
                    const int r1 = std::min(rows, r0 + blockRows - 1);
                    auto imported = LoadCsv(*link, Csv(columns, r0, r1, text));
                    const rtl::OUString name = imported->getSheets()->getElementNames()[0];
                    // Position 1 keeps the target at index 0, which the destination address below
                    // relies on.
                    const sal_Int32 index = sheets->importSheet(imported, name, 1);
                    Close(imported);
                    css::table::CellRangeAddress from;
                    from.Sheet = static_cast<sal_Int16>(index);
                    from.StartColumn = 0;
                    from.StartRow = 0;
                    from.EndColumn = columns - 1;
                    // The block starts at row 0 of its own sheet, so the end is its row count less
                    // one: rows 3277 to 6552 give 3275, and they land from row 3276 of the target.
                    from.EndRow = r1 - r0;
                    css::table::CellAddress to;
                    to.Sheet = 0;
                    to.Column = 0;
                    to.Row = r0 - 1;
                    mover->copyRange(to, from);
                    Reference<css::container::XIndexAccess> all(sheets, UNO_QUERY_THROW);
                    // The name is read back by index, so the removal hits the sheet just imported
                    // whatever the book calls it. Dropping it in each round leaves one helper
                    // sheet at a time.
                    Reference<css::container::XNamed> named(all->getByIndex(index), UNO_QUERY_THROW);
                    sheets->removeByName(named->getName());
                }
                csvBlocksCopy.Add(Since(t));
                csvBlocksCopyFit.Add(FitSeconds(target, columns));
                Close(book);
            }
            {  // an area link per 32k-cell block from a file, the link dropped afterwards
                auto book = NewModel(*link);
                Reference<css::beans::XPropertySet> props(book, UNO_QUERY_THROW);
                Reference<css::sheet::XAreaLinks> links(props->getPropertyValue("AreaLinks"), UNO_QUERY_THROW);
                // The process id keeps two processes running at once from writing the same file.
                // Every block reuses it.
                const std::string file = "/tmp/sheetcast-spike-" + std::to_string(getpid()) + ".csv";
                auto t = Clock::now();
                for (int r0 = 1; r0 <= rows; r0 += blockRows) {
                    const int r1 = std::min(rows, r0 + blockRows - 1);
                    // The stream is a temporary, destroyed at the end of this statement, so the
                    // file is flushed and closed before the office opens it.
                    std::ofstream(file, std::ios::binary | std::ios::trunc) << Csv(columns, r0, r1, text);
                    css::table::CellAddress to;
                    to.Sheet = 0;
                    to.Column = 0;
                    to.Row = r0 - 1;
                    // The source range spans columns A to J, so this transport carries at most ten
                    // columns; its row limit is above the largest block.
                    links->insertAtPosition(to, rtl::OUString::fromUtf8(("file://" + file).c_str()), "A1:J99999",
                                            "Text - txt - csv (StarCalc)",
                                            rtl::OUString::createFromAscii(kCsvFilterOptions));
                    // The count is not used, but the round trip is part of the figure.
                    Reference<css::container::XIndexAccess>(links, UNO_QUERY_THROW)->getCount();
                    // Each round removes its own link before the next adds one, so index 0 is the
                    // link just made.
                    links->removeByIndex(0);
                }
                areaLinks.Add(Since(t));
                (void)std::remove(file.c_str());
                Close(book);
            }
        }
        // The names are fixed keys: the 100k in them does not follow `rows`, so compare figures
        // only between calls with the same size.
        blocks.Print(cells, "setdataarray_32k_blocks_100k");
        one.Print(cells, "setdataarray_one_block_100k");
        fitAfterBlocks.Print(cells, "optimal_width_after_setdataarray_100k");
        csvLoad.Print(cells, "csv_load_100k");
        csvLoadImport.Print(cells, "csv_load_and_import_sheet_100k");
        csvFitAfterImport.Print(cells, "optimal_width_after_csv_import_100k");
        csvOneReplace.Print(cells, "csv_load_import_sheet_replacing_first_100k");
        csvBlocksCopy.Print(cells, "csv_32k_blocks_import_sheet_copy_range_100k");
        csvBlocksCopyFit.Print(cells, "optimal_width_after_csv_blocks_100k");
        areaLinks.Print(cells, "area_link_32k_blocks_100k");
        bareTexts.Print(cells, "csv_load_texts_not_kept_100k");
        // Sorted over all columns and runs together, so the first is the narrowest import against
        // its fit and the last the widest.
        std::sort(worst.begin(), worst.end());
        std::printf("spike_%s_csv_import_width_vs_optimal_min: %.3f\n", cells.c_str(), worst.front());
        std::printf("spike_%s_csv_import_width_vs_optimal_max: %.3f\n", cells.c_str(), worst.back());
    });
    // Checked outside the lambda, when the link and the documents' references held in it are
    // already released.
    OleCheck(hr);
}

}  // namespace calc
