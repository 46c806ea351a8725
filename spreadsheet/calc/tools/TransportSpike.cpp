// TransportSpike: candidate transports of a block of cells, timed.
#include "spreadsheet/calc/tools/TransportSpike.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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

#include "spreadsheet/calc/tools/BenchDocuments.h"
#include "spreadsheet/calc/tools/CsvImport.h"

namespace calc {

using namespace classlib;
using css::uno::Any;
using css::uno::Sequence;
using css::uno::UNO_QUERY_THROW;
using Clock = std::chrono::steady_clock;

namespace {

// Divided by the number of columns this gives the rows of a block, rounded down: 10 columns give
// 3276 rows, so a block there holds 32760 cells and not quite 32768.
constexpr int kBlockCells = 32768;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Rows r0 to r1 count from 1 and are both included; `text` takes the column first, then the row.
// The last line ends in LF like the others, and an empty cell still gets its comma, so the later
// cells of its row keep their columns.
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

// Columns and rows count from 1 here and in `text`, but from 0 in UNO: r0 = 3277 and r1 = 6552
// fill positions 3276 to 6551. setDataArray wants an array of exactly the range's shape, hence one
// inner sequence a row with a slot for each column, empty texts included.
void SetBlock(const Reference<css::sheet::XSpreadsheet>& sheet, int columns, int r0, int r1, const CellText& text) {
    Sequence<Sequence<Any>> data(r1 - r0 + 1);
    for (int r = r0; r <= r1; ++r) {
        Sequence<Any> row(columns);
        for (int c = 1; c <= columns; ++c) {
            const std::u16string t = text(c, r);
            double number = 0;
            // A canonical number travels as a double and so becomes a number cell; anything else
            // travels as a string. WrongCells further down expects this same split.
            if (CanonicalNumber(t, number))
                row.getArray()[c - 1] <<= number;
            else
                row.getArray()[c - 1] <<= OU(t);
        }
        data.getArray()[r - r0] = row;
    }
    Reference<css::sheet::XCellRangeData>(sheet->getCellRangeByPosition(0, r0 - 1, columns - 1, r1 - 1),
                                          UNO_QUERY_THROW)
        ->setDataArray(data);
}

// A range of one row is enough to reach the columns, since getColumns stands for whole columns.
// OptimalWidth is set on the collection, one call for all of them, and the time includes the calls
// that fetch the range and its columns.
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

// Nothing is fitted here: the widths are read as they stand, in 1/100 mm, with remote calls for
// each column. Called before and after FitSeconds it shows what the fit changed.
std::vector<sal_Int32> FitWidths(const Reference<css::sheet::XSpreadsheet>& sheet, int columns) {
    Reference<css::container::XIndexAccess> cols(
        Reference<css::table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getColumns(), UNO_QUERY_THROW);
    std::vector<sal_Int32> w;
    for (int c = 0; c < columns; ++c) {
        sal_Int32 v = 0;
        Reference<css::beans::XPropertySet>(cols->getByIndex(c), UNO_QUERY_THROW)->getPropertyValue("Width") >>= v;
        w.push_back(v);
    }
    return w;
}

// One figure of the report, with a value added in each run. Print sorts the values in place, so
// the order of the runs is lost, and it needs at least one value.
struct Figures {
    std::vector<double> v;
    void Add(double s) { v.push_back(s); }
    void Print(const std::string& cells, const char* name) {
        std::sort(v.begin(), v.end());
        // With an even count the upper of the two middle values is taken: 4 runs print index 2,
        // the third smallest.
        std::printf("spike_%s_%s_seconds_median: %.3f (min %.3f, max %.3f)\n", cells.c_str(), name, v[v.size() / 2],
                    v.front(), v.back());
        (void)std::fflush(stdout);
    }
};

}  // namespace

// Each run sends the same cells through every transport in turn, each into a document of its own,
// so that none profits from what another left behind. The figures are printed only after the last
// run, inside the lambda: an exception on the way prints none of them.
void RunTransportSpike(const std::string& pipe, const std::string& cells, int columns, int rows, const CellText& text,
                       int runs) {
    HRESULT hr = ResultOfOfficeCall(nullptr, "transport spike", nullptr, [&] {
        TOfficeSettings settings = OfficeSettings();
        settings.PipeName = pipe;
        std::shared_ptr<OfficeLink> link = OfficeLink::Attach(settings);
        // At least one row, or the loops that step by blockRows would never advance when there are
        // more columns than cells in a block.
        const int blockRows = std::max(1, kBlockCells / columns);
        Figures blocks, one, fitAfterBlocks, csvLoad, csvLoadImport, csvFitAfterImport, csvBlocksCopy,
            csvBlocksCopyFit, areaLinks, csvOneReplace, bareTexts;
        // Holds the ratio of every column in every run, not just the bad ones; sorting it at the
        // end gives the smallest and the largest.
        std::vector<double> worst;
        for (int run = 0; run < runs; ++run) {
            {  // today: setDataArray in 32k-cell blocks, then the fit
                auto doc = NewHiddenDocument(*link);
                auto sheet = FirstSheet(doc);
                // The clock also covers the building of the arrays, because SetBlock asks `text`
                // for each cell and fills the sequences itself before it calls the office.
                auto t = Clock::now();
                // 10 columns and 10000 rows give blocks from rows 1, 3277, 6553 and 9829; std::min
                // cuts the last one to 172 rows.
                for (int r0 = 1; r0 <= rows; r0 += blockRows)
                    SetBlock(sheet, columns, r0, std::min(rows, r0 + blockRows - 1), text);
                blocks.Add(Since(t));
                // The fit is timed on its own, after the writing time has been taken, so the two
                // figures can be added up or compared one by one.
                fitAfterBlocks.Add(FitSeconds(sheet, columns));
                Close(doc);
            }
            {  // one setDataArray
                auto doc = NewHiddenDocument(*link);
                auto t = Clock::now();
                SetBlock(FirstSheet(doc), columns, 1, rows, text);
                one.Add(Since(t));
                Close(doc);
            }
            {  // CSV load alone; then importSheet; then the fit and the import's widths against it
                // Started before Csv runs, so csvLoad holds the making of the text as well as the
                // load.
                auto t = Clock::now();
                auto imported = LoadCsv(*link, Csv(columns, 1, rows, text));
                csvLoad.Add(Since(t));
                auto book = NewModel(*link);
                const rtl::OUString name = imported->getSheets()->getElementNames()[0];
                Reference<css::sheet::XSpreadsheets2>(book->getSheets(), UNO_QUERY_THROW)->importSheet(imported, name, 0);
                // Counted from the same start as csvLoad: it includes the text, the load and the
                // new workbook. The difference of the two figures is the workbook plus
                // importSheet.
                csvLoadImport.Add(Since(t));
                // importSheet put the copy at position 0, ahead of the workbook's own sheet, so
                // the first sheet is now the imported one.
                auto sheet = FirstSheet(book);
                // Has to be read before the fit, which overwrites the widths that the import
                // chose.
                const std::vector<sal_Int32> before = FitWidths(sheet, columns);
                csvFitAfterImport.Add(FitSeconds(sheet, columns));
                const std::vector<sal_Int32> after = FitWidths(sheet, columns);
                // The import's width over the optimal one: 2200 before and 2000 after gives 1.1, a
                // column wider than needed; below 1 the import left it too narrow.
                for (int c = 0; c < columns; ++c)
                    worst.push_back(static_cast<double>(before[static_cast<size_t>(c)]) / after[static_cast<size_t>(c)]);
                Close(imported);
                Close(book);
            }
            {  // for comparison only: texts quoted only where the format needs it, nothing
               // taken as text, so dates, codes and formula-like texts would be converted
                std::string csv;
                for (int r = 1; r <= rows; ++r) {
                    for (int c = 1; c <= columns; ++c) {
                        if (c > 1) csv.push_back(',');
                        const std::string t = FromUtf16(text(c, r));
                        // A field with a comma, a quote or a line end goes in quotes with its own
                        // quotes doubled, so a"b becomes "a""b"; all others are written bare.
                        if (t.find_first_of(",\"\r\n") == std::string::npos) {
                            csv += t;
                            continue;
                        }
                        csv.push_back('"');
                        for (char ch : t) {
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
                p[1].Value <<= rtl::OUString("44,34,76,1,,1033,false,false");
                p[2].Name = "InputStream";
                // The sequence takes a copy of the bytes and counts them in a sal_Int32, so the
                // text has to stay below 2 GiB.
                Sequence<sal_Int8> bytes(reinterpret_cast<const sal_Int8*>(csv.data()), static_cast<sal_Int32>(csv.size()));
                p[2].Value <<= Reference<css::io::XInputStream>(
                    css::io::SequenceInputStream::createStreamFromSequence(link->Context(), bytes), UNO_QUERY_THROW);
                p[3].Name = "Hidden";
                p[3].Value <<= true;
                // The text and the stream are ready by now, so this figure holds the load alone,
                // while csvLoad also counts the making of its text. Keep that in mind when setting
                // the two side by side.
                auto t = Clock::now();
                Reference<css::frame::XComponentLoader> loader(link->Desktop(), UNO_QUERY_THROW);
                // The address private:stream makes the loader read from the InputStream property
                // instead of a file.
                Reference<css::sheet::XSpreadsheetDocument> doc(
                    loader->loadComponentFromURL("private:stream", "_blank", 0, props), UNO_QUERY_THROW);
                bareTexts.Add(Since(t));
                Close(doc);
            }
            {  // the whole import replaces the target's empty first sheet
                // The target workbook exists before the clock starts, as it would for a user who
                // fills an open one; in the block with csvLoadImport its creation is counted.
                auto book = NewModel(*link);
                auto t = Clock::now();
                auto imported = LoadCsv(*link, Csv(columns, 1, rows, text));
                const rtl::OUString name = imported->getSheets()->getElementNames()[0];
                Reference<css::sheet::XSpreadsheets2> sheets(book->getSheets(), UNO_QUERY_THROW);
                // Taken before the import, since afterwards index 0 is the imported sheet. The old
                // sheet can go only once the new one is there, because a spreadsheet document has
                // to keep at least one sheet.
                const rtl::OUString old = sheets->getElementNames()[0];
                sheets->importSheet(imported, name, 0);
                sheets->removeByName(old);
                csvOneReplace.Add(Since(t));
                Close(imported);
                Close(book);
            }
            {  // CSV import per 32k-cell block: load, importSheet, copyRange into place, drop the sheet
                auto book = NewModel(*link);
                // Stays at index 0 throughout, because the scratch sheets are inserted behind it
                // at position 1. The fixed to.Sheet = 0 below depends on that.
                auto target = FirstSheet(book);
                Reference<css::sheet::XSpreadsheets2> sheets(book->getSheets(), UNO_QUERY_THROW);
                Reference<css::sheet::XCellRangeMovement> mover(target, UNO_QUERY_THROW);
                auto t = Clock::now();
                for (int r0 = 1; r0 <= rows; r0 += blockRows) {
                    const int r1 = std::min(rows, r0 + blockRows - 1);
                    auto imported = LoadCsv(*link, Csv(columns, r0, r1, text));
                    const rtl::OUString name = imported->getSheets()->getElementNames()[0];
                    // The index returned is kept because it leads both to the cells to copy and,
                    // further down, to the sheet's final name.
                    const sal_Int32 index = sheets->importSheet(imported, name, 1);
                    Close(imported);
                    css::table::CellRangeAddress from;
                    from.Sheet = static_cast<sal_Int16>(index);
                    from.StartColumn = 0;
                    from.StartRow = 0;
                    from.EndColumn = columns - 1;
                    // The scratch sheet holds just this block from its first row, so the source
                    // ends at r1 - r0 while the destination starts at r0 - 1: rows 3277 to 6552
                    // come from 0 to 3275 and go to 3276 onwards.
                    from.EndRow = r1 - r0;
                    css::table::CellAddress to;
                    to.Sheet = 0;
                    to.Column = 0;
                    to.Row = r0 - 1;
                    mover->copyRange(to, from);
                    Reference<css::container::XIndexAccess> all(sheets, UNO_QUERY_THROW);
                    // The name is asked for again by index: a sheet can get another name on import
                    // when the workbook already has one called the same, and removing by `name`
                    // could then hit the wrong sheet.
                    Reference<css::container::XNamed> named(all->getByIndex(index), UNO_QUERY_THROW);
                    // Dropped in each round, so the workbook holds one scratch sheet at a time and
                    // the next import finds position 1 as before.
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
                // The process id keeps two spikes that run at once from writing over each other's
                // file. One file serves all the blocks, cut to nothing before each is written.
                const std::string file = "/tmp/sheetcast-spike-" + std::to_string(getpid()) + ".csv";
                auto t = Clock::now();
                for (int r0 = 1; r0 <= rows; r0 += blockRows) {
                    const int r1 = std::min(rows, r0 + blockRows - 1);
                    // The stream is a temporary: it is flushed and closed at the end of this
                    // statement, so the whole block is on disk before the office opens the file.
                    std::ofstream(file, std::ios::binary | std::ios::trunc) << Csv(columns, r0, r1, text);
                    css::table::CellAddress to;
                    to.Sheet = 0;
                    to.Column = 0;
                    to.Row = r0 - 1;
                    // The source range reaches from column A to J, so this transport is for blocks
                    // of at most ten columns. The office opens the file by its path and thus has
                    // to see the same file system.
                    links->insertAtPosition(to, rtl::OUString::fromUtf8(("file://" + file).c_str()), "A1:J99999",
                                            "Text - txt - csv (StarCalc)",
                                            rtl::OUString::createFromAscii(kCsvFilterOptions));
                    Reference<css::container::XIndexAccess>(links, UNO_QUERY_THROW)->getCount();
                    // The new document starts without links and each is removed in its own round,
                    // so the one just inserted is at index 0. The cells it brought stay.
                    links->removeByIndex(0);
                }
                areaLinks.Add(Since(t));
                (void)std::remove(file.c_str());
                Close(book);
            }
        }
        // The 32k and 100k in these keys are plain text, not worked out from kBlockCells or
        // columns x rows: whoever changes the block size has to change the keys too.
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
        std::sort(worst.begin(), worst.end());
        std::printf("spike_%s_csv_import_width_vs_optimal_min: %.3f\n", cells.c_str(), worst.front());
        std::printf("spike_%s_csv_import_width_vs_optimal_max: %.3f\n", cells.c_str(), worst.back());
    });
    // The lambda's outcome comes back as an HRESULT, so a failed office call surfaces only here,
    // after the lambda has been left.
    OleCheck(hr);
}

}  // namespace calc

// ---------------------------------------------------------------- width spike
namespace calc {
namespace {
// One entry for each ASCII character from 32 to 126, at the index ch - 32: '0' is entry 16, 556.
// Only proportions are used, a measured width over its entry, so the font size does not matter.
const int kArial[95] = {278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556,
                        556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667,
                        611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667,
                        667, 611, 278, 278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500,
                        222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};
// Fits the first n columns and returns their widths in 1/100 mm. The fit looks at the whole
// column, not just at row 1, so other cells left in these columns count as well; the callers clear
// them or use a new sheet.
std::vector<sal_Int32> ProbeWidths(const Reference<css::sheet::XSpreadsheet>& sheet, int n) {
    Reference<css::table::XColumnRowRange> crr(sheet->getCellRangeByPosition(0, 0, n - 1, 0), UNO_QUERY_THROW);
    Reference<css::beans::XPropertySet>(crr->getColumns(), UNO_QUERY_THROW)->setPropertyValue("OptimalWidth", Any(true));
    Reference<css::container::XIndexAccess> cols(crr->getColumns(), UNO_QUERY_THROW);
    std::vector<sal_Int32> w(n);
    for (int i = 0; i < n; ++i)
        Reference<css::beans::XPropertySet>(cols->getByIndex(i), UNO_QUERY_THROW)->getPropertyValue("Width") >>= w[i];
    return w;
}
}  // namespace

// Tests whether the office's optimal width can be predicted as a fixed margin plus the sum of the
// characters' advances. It measures the advances with probes, checks the sum on repeated
// characters, on prefixes of a long text and on 2000 texts from `text`, then times a fit on a
// scratch sheet. There is no ResultOfOfficeCall around it, so a UNO exception reaches the caller
// as it is.
void RunWidthSpike(const std::string& pipe, const CellText& text) {
    TOfficeSettings settings = OfficeSettings();
    settings.PipeName = pipe;
    auto link = OfficeLink::Attach(settings);
    Reference<css::sheet::XSpreadsheetDocument> doc = NewHiddenDocument(*link);
    Reference<css::sheet::XSpreadsheet> sheet = FirstSheet(doc);
    // Probes: each ASCII char x10, a few others, and '0' alone.
    std::vector<std::u16string> probes;
    // Has to be 2 or more, as the slope below divides by kRepeat - 1. Widths come as whole 1/100
    // mm, so ten equal characters bring the rounding error of one advance down to a tenth.
    const size_t kRepeat = getenv("SPIKE_REPEAT") ? std::strtoul(getenv("SPIKE_REPEAT"), nullptr, 10) : 10;
    // The order of the probes is relied on below: 0 to 94 are the ASCII characters, from 95 come
    // those of `extra`, and the single '0' is last. With 15 characters in `extra` that makes 111
    // probes.
    for (char16_t ch = 32; ch < 127; ++ch) probes.push_back(std::u16string(kRepeat, ch));
    const std::u16string extra = u"台北中文字轉清除空白éàüßæ";
    for (char16_t ch : extra) probes.push_back(std::u16string(kRepeat, ch));
    probes.push_back(u"0");
    auto t0 = Clock::now();
    // One row with a column for each probe, because an optimal width belongs to a column and two
    // probes in the same one would hide the narrower.
    Sequence<Sequence<Any>> row(1);
    Sequence<Any> cells(static_cast<sal_Int32>(probes.size()));
    // Sent as strings, the digits too, so that a run of zeros lands as a text with all its
    // characters and not as a number.
    for (size_t i = 0; i < probes.size(); ++i) cells.getArray()[i] <<= OU(probes[i]);
    row.getArray()[0] = cells;
    Reference<css::sheet::XCellRangeData>(sheet->getCellRangeByPosition(0, 0, static_cast<sal_Int32>(probes.size()) - 1, 0),
                                          UNO_QUERY_THROW)->setDataArray(row);
    std::vector<sal_Int32> w = ProbeWidths(sheet, static_cast<int>(probes.size()));
    std::printf("calibration %zu probes: %.1f ms\n", probes.size(), Since(t0) * 1000);
    // Two widths of '0' give the line width = margin + count x advance. With ten repeats, 2030 for
    // the long probe and 266 for the single one: a0 = (2030 - 266) / 9 = 196 and margin = 266 -
    // 196 = 70.
    const double a0 = (w[16] - w.back()) / (kRepeat - 1.0), margin = w.back() - a0;
    std::printf("margin %.1f, a('0') %.1f\n", margin, a0);
    double rmin = 1e9, rmax = 0;
    std::vector<double> adv(probes.size());
    // Stops before the last probe, the single '0', which served only for the margin; its slot in
    // `adv` stays 0 and is not read.
    for (size_t i = 0; i + 1 < probes.size(); ++i) {
        adv[i] = (w[i] - margin) / static_cast<double>(kRepeat);
        if (i < 95) {
            // If the office's font has the proportions of kArial, this is the same number for all
            // 95 characters, namely the font's scale.
            const double r = adv[i] / kArial[i];
            rmin = std::min(rmin, r);
            rmax = std::max(rmax, r);
            std::printf("%c:%.1f/%.3f ", static_cast<char>(32 + i), adv[i], r);
        } else {
            // kArial has 556 for '0', so a0 / 0.556 is the width of a character with the entry
            // 1000. With a0 = 196 that is about 352.5, and a measured advance of 353 prints as
            // 1.001.
            std::printf("U+%04X:%.1f/%.3f ", static_cast<unsigned>(probes[i][0]), adv[i], adv[i] / (a0 / 0.556));
        }
    }
    // A spread of 1 would mean that one factor turns the table into the measured advances; the
    // further above 1, the less the table can stand in for measuring.
    std::printf("\nascii ratio min %.4f max %.4f spread %.4f\n", rmin, rmax, rmax / rmin);
    // Yields -1 for a character without a probe. The choice of texts below relies on that to leave
    // out those whose width cannot be predicted.
    auto advance = [&](char16_t ch) -> double {
        if (ch >= 32 && ch < 127) return adv[ch - 32];
        for (size_t k = 0; k < extra.size(); ++k)
            if (extra[k] == ch) return adv[95 + k];
        return -1;
    };
    // Linearity: one character repeated, and a long text.
    {
        std::vector<std::u16string> lin;
        // Fills indexes 0 to 11 in pairs, '0' at the even ones and 'e' at the odd ones; the
        // prefixes follow from 12 and the whole text is last. The printing below uses these
        // positions, so another count here has to be carried over to the 12 there.
        for (int k : {1, 10, 50, 100, 200, 300}) {
            lin.push_back(std::u16string(static_cast<size_t>(k), u'0'));
            lin.push_back(std::u16string(static_cast<size_t>(k), u'e'));
        }
        std::u16string pangrams;
        for (int i = 0; i < 5; ++i) pangrams += u"The quick brown fox jumps over the lazy dog, 0123456789. ";
        // The whole text has 5 x 57 = 285 characters, so even the longest cut is a true prefix.
        const std::vector<size_t> cuts = {20, 40, 60, 80, 120, 160, 200, 240, 255, 256, 270};
        for (size_t k : cuts) lin.push_back(pangrams.substr(0, k));
        lin.push_back(pangrams);
        Sequence<Any> lr(static_cast<sal_Int32>(lin.size()));
        for (size_t i = 0; i < lin.size(); ++i) lr.getArray()[i] <<= OU(lin[i]);
        Sequence<Sequence<Any>> ld(1);
        ld.getArray()[0] = lr;
        Reference<css::sheet::XCellRangeData>(sheet->getCellRangeByPosition(0, 2, static_cast<sal_Int32>(lin.size()) - 1, 2),
                                              UNO_QUERY_THROW)->setDataArray(ld);
        // Row 1 holds the probes: clear it so that only these count.
        Reference<css::sheet::XCellRangeData>(sheet->getCellRangeByPosition(0, 0, static_cast<sal_Int32>(probes.size()) - 1, 0),
                                              UNO_QUERY_THROW)->setDataArray([&] {
            // setDataArray needs the full shape of the range even to clear it, hence an empty
            // string for each probe. This has to come before ProbeWidths, or the probes, often
            // wider than the short texts, would decide the widths.
            Sequence<Sequence<Any>> e(1);
            Sequence<Any> er(static_cast<sal_Int32>(probes.size()));
            for (auto& a : er) a <<= rtl::OUString();
            e.getArray()[0] = er;
            return e;
        }());
        std::vector<sal_Int32> lw = ProbeWidths(sheet, static_cast<int>(lin.size()));
        for (size_t j = 0; j < cuts.size(); ++j) {
            double p = margin;
            for (char16_t ch : lin[12 + j]) p += advance(ch);
            std::printf("prefix %zu: %d, predicted %.1f (%+.1f)\n", cuts[j], lw[12 + j], p, lw[12 + j] - p);
        }
        // Both texts of a pair have the same length, so lin[i].size() divides both. An equal width
        // per character at 1 and at 300 means that the width grows in a straight line.
        for (size_t i = 0; i + 1 < 12; i += 2)
            std::printf("k=%zu '0': %d (%.3f/char)  'e': %d (%.3f/char)\n", lin[i].size(), lw[i],
                        (lw[i] - margin) / static_cast<double>(lin[i].size()), lw[i + 1],
                        (lw[i + 1] - margin) / static_cast<double>(lin[i].size()));
        double pred = margin;
        for (char16_t ch : pangrams) pred += advance(ch);
        std::printf("pangrams x5 (%zu chars): %d, predicted %.1f\n", pangrams.size(), lw.back(), pred);
    }
    // Additivity over real texts, 2000 of them each in a column of its own.
    Reference<css::sheet::XSpreadsheets>(doc->getSheets(), UNO_QUERY_THROW)->insertNewByName("probe", 1);
    // A new sheet, so that the fit sees only the texts put there and nothing from the probes or
    // the long texts.
    Reference<css::sheet::XSpreadsheet> s2(doc->getSheets()->getByName("probe"), UNO_QUERY_THROW);
    const int n = 2000;
    const bool longTexts = getenv("SPIKE_LONG") != nullptr;
    std::vector<std::u16string> texts;
    // Runs until 2000 texts have been accepted, not for 2000 steps: rejected ones push i further,
    // so `text` has to answer for rows beyond 2000 and to give enough usable texts. Columns go
    // round from 1 to 10, starting with 2 at i = 1.
    for (int i = 1; texts.size() < static_cast<size_t>(n); ++i) {
        std::u16string t = text(1 + i % 10, i);
        // Long texts: up to 16 texts of one line each, joined by blanks.
        for (int j = 1; longTexts && j < 1 + (i * 7919) % 16; ++j) {
            std::u16string more = text(1 + (i + j) % 10, i * 31 + j);
            // Line ends in the added texts become blanks, so they lengthen the last line of the
            // first text instead of starting new ones.
            for (char16_t& ch : more)
                if (ch == '\n' || ch == '\r') ch = ' ';
            t += u" " + more;
        }
        bool ok = !t.empty();
        // Line ends have no advance but are let through, because the prediction below splits at
        // them. One other character without a probe rejects the whole text.
        for (char16_t ch : t) ok = ok && (ch == '\n' || ch == '\r' || advance(ch) >= 0);
        if (ok) texts.push_back(t);
    }
    Sequence<Any> r2(n);
    for (int i = 0; i < n; ++i) {
        double num = 0;
        // Typed as the transports type their cells, so a number is measured the way a number cell
        // is shown.
        if (CanonicalNumber(texts[i], num)) r2.getArray()[i] <<= num; else r2.getArray()[i] <<= OU(texts[i]);
    }
    Sequence<Sequence<Any>> d2(1);
    d2.getArray()[0] = r2;
    Reference<css::sheet::XCellRangeData>(s2->getCellRangeByPosition(0, 0, n - 1, 0), UNO_QUERY_THROW)->setDataArray(d2);
    std::vector<sal_Int32> w2 = ProbeWidths(s2, n);
    double emin = 1e9, emax = -1e9, dmin = 1e9, dmax = -1e9;
    for (int i = 0; i < n; ++i) {
        double best = 0, cur = 0;
        for (char16_t ch : texts[i]) {
            // The widest line decides the width of a cell with several lines, so the sum starts
            // again at each line end. CR LF only adds an empty line of width 0 between the two,
            // which cannot win.
            if (ch == '\n' || ch == '\r') { best = std::max(best, cur); cur = 0; continue; }
            cur += advance(ch);
        }
        // The last line has no line end behind it and is counted here; for a text of one line this
        // is the only place.
        best = std::max(best, cur);
        const double pred = best + margin;
        // e is the ratio of actual to predicted, d their difference in 1/100 mm. For long texts d
        // is divided by the length, as a small error in each advance adds up with the number of
        // characters.
        const double e = w2[i] / pred, d = (w2[i] - pred) / (longTexts ? static_cast<double>(texts[i].size()) : 1.0);
        // Prints a text when it sets a new extreme, so the first one is printed and later ones
        // grow rarer. For long texts it also prints those that came out more than 0.2 a character
        // wider than predicted. The extremes are updated only after this test.
        if (e < emin || e > emax || d < dmin || d > dmax || (longTexts && d > 0.2)) {
            std::string u8;
            // For reading on a terminal only: each UTF-16 unit outside ASCII becomes a question
            // mark.
            for (char16_t ch : texts[i]) u8 += ch < 128 ? static_cast<char>(ch) : '?';
            std::printf("text '%s' actual %d predicted %.1f\n", u8.c_str(), w2[i], pred);
        }
        emin = std::min(emin, e); emax = std::max(emax, e); dmin = std::min(dmin, d); dmax = std::max(dmax, d);
    }
    std::printf("additivity actual/predicted %.4f..%.4f, diff %.2f..%.2f (1/100 mm%s)\n", emin, emax, dmin, dmax,
                longTexts ? " a character" : "");
    // Timing of a scratch fit: insert, 10 x 300 cells, fit, read, remove.
    for (int round = 0; round < 3; ++round) {
    t0 = Clock::now();
    Reference<css::sheet::XSpreadsheets> sheets(doc->getSheets(), UNO_QUERY_THROW);
    sheets->insertNewByName("scratch", 2);
    Reference<css::sheet::XSpreadsheet> s3(sheets->getByName("scratch"), UNO_QUERY_THROW);
    // This and the times after it all count from the same t0, so they are running totals: the cost
    // of the fit is tFit - tData, not tFit.
    const double tInsert = Since(t0) * 1000;
    Sequence<Sequence<Any>> d3(300);
    for (int r = 0; r < 300; ++r) {
        Sequence<Any> rr(10);
        // 3000 cells are filled from 2000 texts, so the last 1000 repeat the first ones. All go in
        // as strings here, numbers too.
        for (int c = 0; c < 10; ++c) rr.getArray()[c] <<= OU(texts[(r * 10 + c) % n]);
        d3.getArray()[r] = rr;
    }
    Reference<css::sheet::XCellRangeData>(s3->getCellRangeByPosition(0, 0, 9, 299), UNO_QUERY_THROW)->setDataArray(d3);
    const double tData = Since(t0) * 1000;
    Reference<css::table::XColumnRowRange> crr(s3->getCellRangeByPosition(0, 0, 9, 0), UNO_QUERY_THROW);
    Reference<css::beans::XPropertySet>(crr->getColumns(), UNO_QUERY_THROW)->setPropertyValue("OptimalWidth", Any(true));
    const double tFit = Since(t0) * 1000;
    Reference<css::container::XIndexAccess> cols(crr->getColumns(), UNO_QUERY_THROW);
    sal_Int32 w = 0;
    for (int i = 0; i < 10; ++i)
        Reference<css::beans::XPropertySet>(cols->getByIndex(i), UNO_QUERY_THROW)->getPropertyValue("Width") >>= w;
    const double tRead = Since(t0) * 1000;
    // Has to go before the next round, which inserts a sheet of the same name again.
    sheets->removeByName("scratch");
    const double tRemove = Since(t0) * 1000;
    t0 = Clock::now();
    // A call with next to no work behind it: a hundred of them show what the trip to the office
    // costs, to set against the steps above.
    for (int i = 0; i < 100; ++i) link->Desktop()->getCurrentComponent();
    std::printf("scratch fit 10 x 300: insert %.1f data %.1f fit %.1f read %.1f remove %.1f ms; 100 round trips %.1f ms\n", tInsert, tData, tFit, tRead, tRemove, Since(t0) * 1000);
    }
    Close(doc);
}
}  // namespace calc

// ------------------------------------------------------- transport candidates
#include <malloc.h>

#include <com/sun/star/datatransfer/XTransferableSupplier.hpp>
#include <com/sun/star/document/XUndoManager.hpp>
#include <com/sun/star/document/XUndoManagerSupplier.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>

namespace calc {
namespace {

// Resident and peak resident memory of this process (VmRSS, VmHWM), MB.
double StatusMb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
    return 0;
}
// Starts a new peak: the heap's free memory given back, then VmHWM set to
// VmRSS ("5" in clear_refs), so that memory kept from an earlier transport
// does not hide this one's growth.
void ResetPeak() {
    malloc_trim(0);
    // If this write fails nobody is told: VmHWM then keeps the peak of an earlier transport, and
    // the growth measured after it comes out too large.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The sum of the heights of the first rows (1/100 mm): the row heights
// that a transport leaves, to set against each other.
long RowHeights(const Reference<css::sheet::XSpreadsheet>& sheet, int rows) {
    // Reads each row's height with remote calls of its own, so the time grows with `rows`; the
    // caller therefore limits them to 2000. At least one row is needed.
    Reference<css::container::XIndexAccess> all(
        Reference<css::table::XColumnRowRange>(sheet->getCellRangeByPosition(0, 0, 0, rows - 1), UNO_QUERY_THROW)
            ->getRows(),
        UNO_QUERY_THROW);
    long sum = 0;
    for (int r = 0; r < rows; ++r) {
        sal_Int32 h = 0;
        Reference<css::beans::XPropertySet>(all->getByIndex(r), UNO_QUERY_THROW)->getPropertyValue("Height") >>= h;
        sum += h;
    }
    return sum;
}

// The longest single remote call of a transport.
struct Calls {
    double longest = 0;
    // Runs f and passes on its result, also when it is void. The time is taken in a destructor, so
    // a call that ends in an exception counts too.
    template <typename F>
    auto operator()(F&& f) -> decltype(f()) {
        const auto t = Clock::now();
        struct Done {
            Calls& c;
            Clock::time_point t;
            ~Done() { c.longest = std::max(c.longest, Since(t)); }
        } done{*this, t};
        return f();
    }
};

// What a transport leaves: the sheet that holds the cells, the documents
// to close once they are read back.
struct Landed {
    // Must stay open until WrongCells and RowHeights have read it. A transport therefore closes
    // none of the documents listed below but leaves that to RunTransportCandidates.
    Reference<css::sheet::XSpreadsheet> sheet;
    std::vector<Reference<css::sheet::XSpreadsheetDocument>> close;
};

using Transport = std::function<Landed(OfficeLink&, int columns, int rows, const CellText&, Calls&)>;

// Turns CR LF and a lone CR into one LF each, so that a text can be compared with what the cell
// holds: "a\r\nb\rc" becomes "a\nb\nc".
std::u16string StoredText(const std::u16string& t) {
    std::u16string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == u'\r') {
            out.push_back(u'\n');
            if (i + 1 < t.size() && t[i + 1] == u'\n') ++i;
        } else {
            out.push_back(t[i]);
        }
    }
    return out;
}

// Cells of columns x rows that do not hold what the typed-cell rule stores
// (empty; the number of a canonical decimal number; else exactly the text,
// line ends read as LF), read back by getDataArray and getFormulaArray (a
// formula cell reads as its formula there, a text as itself); also cells
// right of or below the block. `first` gets the first wrong cell.
long WrongCells(const Reference<css::sheet::XSpreadsheet>& sheet, int columns, int rows, const CellText& text,
                std::string& first) {
    long wrong = 0;
    // Counts each wrong cell but describes only the first, so a transport that fails everywhere
    // still gives a short report.
    auto note = [&](int c, int r, const std::string& what) {
        if (wrong++ == 0) first = "R" + std::to_string(r) + "C" + std::to_string(c) + " " + what;
    };
    // The cells are read back 5000 rows at a time, so that no single reply has to carry the whole
    // block.
    constexpr int kSlice = 5000;
    for (int r0 = 1; r0 <= rows; r0 += kSlice) {
        const int r1 = std::min(rows, r0 + kSlice - 1);
        Reference<css::table::XCellRange> range = sheet->getCellRangeByPosition(0, r0 - 1, columns - 1, r1 - 1);
        const Sequence<Sequence<Any>> data = Reference<css::sheet::XCellRangeData>(range, UNO_QUERY_THROW)->getDataArray();
        const Sequence<Sequence<rtl::OUString>> formulas =
            Reference<css::sheet::XCellRangeFormula>(range, UNO_QUERY_THROW)->getFormulaArray();
        for (int r = r0; r <= r1; ++r)
            for (int c = 1; c <= columns; ++c) {
                const Any& a = data[r - r0][c - 1];
                // For a formula cell this holds the formula while `a` holds its result, so the two
                // differ. A text that merely starts with "=" reads the same in both, which is how
                // the last test below tells them apart.
                const rtl::OUString& f = formulas[r - r0][c - 1];
                const std::u16string t = text(c, r);
                double number = 0, held = 0;
                rtl::OUString s;
                if (t.empty()) {
                    // The data has to be an empty string and the formula empty as well: a number
                    // fails the extraction, and a formula with an empty result is caught by the
                    // second part.
                    if (!(a >>= s) || !s.isEmpty() || !f.isEmpty()) note(c, r, "not empty");
                } else if (CanonicalNumber(t, number)) {
                    // Compared exactly, without a tolerance, as a transport should not lose a
                    // digit. A formula that happens to yield the right number is still wrong.
                    if (!(a >>= held) || held != number || f.startsWith("=")) note(c, r, "not the number " + FromUtf16(t));
                } else if (!(a >>= s) || s != OU(StoredText(t)) || (f.startsWith("=") && f != s)) {
                    note(c, r, "not the text '" + FromUtf16(t) + "'");
                }
            }
    }
    // Only the next column and the next row are looked at, which shows a block that landed one too
    // wide or too long. The index `columns` is the first column past the block, and this strip
    // reaches down to the corner below it.
    const Sequence<Sequence<Any>> right =
        Reference<css::sheet::XCellRangeData>(sheet->getCellRangeByPosition(columns, 0, columns, rows), UNO_QUERY_THROW)
            ->getDataArray();
    const Sequence<Sequence<Any>> below =
        Reference<css::sheet::XCellRangeData>(sheet->getCellRangeByPosition(0, rows, columns - 1, rows), UNO_QUERY_THROW)
            ->getDataArray();
    for (const auto& row : right)
        for (const Any& a : row)
            if (rtl::OUString s; !(a >>= s) || !s.isEmpty()) note(columns + 1, 0, "a cell right of the block");
    for (const Any& a : below[0])
        if (rtl::OUString s; !(a >>= s) || !s.isEmpty()) note(0, rows + 1, "a cell below the block");
    return wrong;
}

// The same typing as in SetBlock, but apart from the call, so that `calls` can time setDataArray
// without the building of the array.
Sequence<Sequence<Any>> TypedBlock(int columns, int r0, int r1, const CellText& text) {
    Sequence<Sequence<Any>> data(r1 - r0 + 1);
    for (int r = r0; r <= r1; ++r) {
        Sequence<Any> row(columns);
        for (int c = 1; c <= columns; ++c) {
            const std::u16string t = text(c, r);
            double number = 0;
            if (CanonicalNumber(t, number))
                row.getArray()[c - 1] <<= number;
            else
                row.getArray()[c - 1] <<= OU(t);
        }
        data.getArray()[r - r0] = row;
    }
    return data;
}

// How the row heights come about while setDataArray writes.
enum class Heights {
    Office,    // the office adjusts the rows of every block written (as today)
    Off,       // IsAdjustHeightEnabled off while writing: rows stay one line high
    PerBlock,  // off, and OptimalHeight set on the rows of each block after it
    AtEnd,     // off, and OptimalHeight set on all rows once at the end
    Breaks,    // off, and OptimalHeight set after each block on each run of
               // rows that hold a line break, one call a run
    Apart,     // per block: its multi-line texts alone (every other cell
               // empty) with the adjustment on, then the whole block with it off
};

// Rows r0 to r1 count from 1. The property is set on the whole collection, one call however many
// rows there are, and the adjustment has to be switched on before.
void OptimalHeights(const Reference<css::sheet::XSpreadsheet>& sheet, int columns, int r0, int r1) {
    Reference<css::beans::XPropertySet>(
        Reference<css::table::XColumnRowRange>(sheet->getCellRangeByPosition(0, r0 - 1, columns - 1, r1 - 1),
                                               UNO_QUERY_THROW)
            ->getRows(),
        UNO_QUERY_THROW)
        ->setPropertyValue("OptimalHeight", Any(true));
}

// setDataArray per block of typed cells; `noUndo` locks the document's undo
// manager meanwhile.
Transport SetDataArrayBlocks(int blockCells, bool noUndo = false, Heights heights = Heights::Office) {
    // Every way except Office writes its blocks with the adjustment off; the flag also decides
    // whether Restore touches the setting.
    const bool noHeights = heights != Heights::Office;
    // The settings are captured by value, because the function returned runs long after this one
    // has ended. The rest comes with each call, so one transport can be run again and again.
    return [=](OfficeLink& link, int columns, int rows, const CellText& text, Calls& calls) {
        Landed out;
        auto doc = NewHiddenDocument(link);
        out.close.push_back(doc);
        out.sheet = FirstSheet(doc);
        Reference<css::document::XUndoManager> undo;
        if (noUndo) {
            undo = Reference<css::document::XUndoManagerSupplier>(doc, UNO_QUERY_THROW)->getUndoManager();
            undo->lock();
        }
        Reference<css::beans::XPropertySet> props(doc, UNO_QUERY_THROW);
        if (noHeights) props->setPropertyValue("IsAdjustHeightEnabled", Any(false));
        // Unlocks the undo manager and turns the adjustment on again once the cells are in, or
        // after a failure. It runs before the transport returns, so its cost is part of the time
        // measured. The destructor swallows exceptions, as one that got out of it would end the
        // process.
        struct Restore {
            Reference<css::document::XUndoManager> undo;
            Reference<css::beans::XPropertySet> props;
            Calls& calls;
            ~Restore() {
                try {  // on every way out; a failure here shows in the read-back
                    if (undo.is()) undo->unlock();
                    if (props.is()) calls([&] { props->setPropertyValue("IsAdjustHeightEnabled", Any(true)); });
                } catch (...) {
                }
            }
        } restore{undo, noHeights ? props : nullptr, calls};
        const int blockRows = std::max(1, blockCells / columns);
        for (int r0 = 1; r0 <= rows; r0 += blockRows) {
            const int r1 = std::min(rows, r0 + blockRows - 1);
            const Sequence<Sequence<Any>> data = TypedBlock(columns, r0, r1, text);
            Reference<css::sheet::XCellRangeData> range(
                out.sheet->getCellRangeByPosition(0, r0 - 1, columns - 1, r1 - 1), UNO_QUERY_THROW);
            if (heights == Heights::Apart) {
                Sequence<Sequence<Any>> tall(r1 - r0 + 1);
                for (int r = r0; r <= r1; ++r) {
                    Sequence<Any> row(columns);
                    for (int c = 1; c <= columns; ++c) {
                        const std::u16string t = text(c, r);
                        // Only texts with a line end are kept. They alone make a row taller than
                        // one line, so the office can set the heights from few cells.
                        row.getArray()[c - 1] <<=
                            t.find_first_of(u"\r\n") != std::u16string::npos ? OU(t) : rtl::OUString();
                    }
                    tall.getArray()[r - r0] = row;
                }
                calls([&] { props->setPropertyValue("IsAdjustHeightEnabled", Any(true)); });
                calls([&] { range->setDataArray(tall); });
                // Off again before the whole block is written, or that write would adjust the same
                // rows a second time. The heights just set stay.
                calls([&] { props->setPropertyValue("IsAdjustHeightEnabled", Any(false)); });
            }
            calls([&] { range->setDataArray(data); });
            if (heights == Heights::PerBlock) {
                // OptimalHeight does nothing while the adjustment is off.
                calls([&] { props->setPropertyValue("IsAdjustHeightEnabled", Any(true)); });
                calls([&] { OptimalHeights(out.sheet, columns, r0, r1); });
                calls([&] { props->setPropertyValue("IsAdjustHeightEnabled", Any(false)); });
            }
            if (heights == Heights::Breaks) {
                calls([&] { props->setPropertyValue("IsAdjustHeightEnabled", Any(true)); });
                // No step in the loop header: each branch moves r itself, by one past a row
                // without a break or past the end of a run. Breaks in rows 5, 6 and 9 give two
                // calls, for 5 to 6 and for 9. A run that crosses the end of a block is split
                // there.
                for (int r = r0; r <= r1;) {
                    auto breaks = [&](int row) {
                        for (int c = 1; c <= columns; ++c) {
                            const std::u16string t = text(c, row);
                            if (t.find_first_of(u"\r\n") != std::u16string::npos) return true;
                        }
                        return false;
                    };
                    if (!breaks(r)) {
                        ++r;
                        continue;
                    }
                    int end = r;
                    while (end < r1 && breaks(end + 1)) ++end;
                    calls([&] { OptimalHeights(out.sheet, columns, r, end); });
                    r = end + 1;
                }
                // Switched off for the next block's setDataArray, which would otherwise adjust all
                // of its rows.
                calls([&] { props->setPropertyValue("IsAdjustHeightEnabled", Any(false)); });
            }
        }
        if (heights == Heights::AtEnd) {
            calls([&] { props->setPropertyValue("IsAdjustHeightEnabled", Any(true)); });
            calls([&] { OptimalHeights(out.sheet, columns, 1, rows); });
        }
        return out;
    };
}

// setFormulaArray: every cell as the text typed into it; a number as its
// decimal text. `quoteTexts` puts an apostrophe before every text.
Transport SetFormulaArrayBlocks(int blockCells, bool quoteTexts) {
    return [blockCells, quoteTexts](OfficeLink& link, int columns, int rows, const CellText& text, Calls& calls) {
        Landed out;
        auto doc = NewHiddenDocument(link);
        out.close.push_back(doc);
        out.sheet = FirstSheet(doc);
        const int blockRows = std::max(1, blockCells / columns);
        for (int r0 = 1; r0 <= rows; r0 += blockRows) {
            const int r1 = std::min(rows, r0 + blockRows - 1);
            Sequence<Sequence<rtl::OUString>> data(r1 - r0 + 1);
            for (int r = r0; r <= r1; ++r) {
                Sequence<rtl::OUString> row(columns);
                for (int c = 1; c <= columns; ++c) {
                    const std::u16string t = text(c, r);
                    double number = 0;
                    // setFormulaArray reads a string as if it were typed, so =A1 would become a
                    // formula, while '=A1 stays a text. Numbers go without the apostrophe in order
                    // to become numbers, and empty texts in order to leave the cell empty.
                    // `number` itself is not used.
                    row.getArray()[c - 1] =
                        quoteTexts && !t.empty() && !CanonicalNumber(t, number) ? OU(u"'" + t) : OU(t);
                }
                data.getArray()[r - r0] = row;
            }
            Reference<css::sheet::XCellRangeFormula> range(
                out.sheet->getCellRangeByPosition(0, r0 - 1, columns - 1, r1 - 1), UNO_QUERY_THROW);
            calls([&] { range->setFormulaArray(data); });
        }
        return out;
    };
}

// The yardstick: the CSV stream import into a new document, its sheet
// copied into a new workbook.
Landed CsvImportSheet(OfficeLink& link, int columns, int rows, const CellText& text, Calls& calls) {
    Landed out;
    // Built outside `calls`: the work in this process counts in the seconds of the run but not in
    // the longest remote call.
    const std::string csv = Csv(columns, 1, rows, text);
    auto imported = calls([&] { return LoadCsv(link, csv); });
    auto book = NewModel(link);
    const rtl::OUString name = imported->getSheets()->getElementNames()[0];
    calls([&] { Reference<css::sheet::XSpreadsheets2>(book->getSheets(), UNO_QUERY_THROW)->importSheet(imported, name, 0); });
    // Both are handed over, as the imported document is still open after its sheet has been
    // copied.
    out.close = {imported, book};
    out.sheet = FirstSheet(book);
    return out;
}

// A new workbook made by the import itself: its first sheet holds the cells.
Landed CsvNewWorkbook(OfficeLink& link, int columns, int rows, const CellText& text, Calls& calls) {
    Landed out;
    const std::string csv = Csv(columns, 1, rows, text);
    // No second document and no importSheet: the difference from CsvImportSheet is the price of
    // bringing the cells into a workbook of one's own.
    auto doc = calls([&] { return LoadCsv(link, csv); });
    out.close = {doc};
    out.sheet = FirstSheet(doc);
    return out;
}

// The cells as a flat ODF spreadsheet (a float cell for a canonical number,
// a string cell of one paragraph a line for every other text, every blank
// that ODF would collapse written as <text:s/>).
std::string Fods(int columns, int rows, const CellText& text) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body><office:spreadsheet>"
        "<table:table table:name=\"Sheet1\">";
    for (int r = 1; r <= rows; ++r) {
        x += "<table:table-row>";
        for (int c = 1; c <= columns; ++c) {
            const std::u16string t = text(c, r);
            double number = 0;
            // An empty cell still gets its element, since a cell's column follows from its place
            // in the row: left out, it would shift the rest of the row to the left.
            if (t.empty()) {
                x += "<table:table-cell/>";
                continue;
            }
            if (CanonicalNumber(t, number)) {
                x += "<table:table-cell office:value-type=\"float\" office:value=\"" + FromUtf16(t) + "\"/>";
                continue;
            }
            x += "<table:table-cell office:value-type=\"string\"><text:p>";
            // Walked byte by byte as UTF-8. The characters handled below are all ASCII and cannot
            // occur inside a longer sequence, so other characters pass through unchanged.
            const std::string u = FromUtf16(t);
            for (size_t i = 0; i < u.size(); ++i) {
                const char ch = u[i];
                const bool lineStart = i == 0 || u[i - 1] == '\n' || u[i - 1] == '\r';
                switch (ch) {
                case '&': x += "&amp;"; break;
                case '<': x += "&lt;"; break;
                case '>': x += "&gt;"; break;
                case '"': x += "&quot;"; break;
                case '\t': x += "<text:tab/>"; break;
                case '\r':
                    // CR LF counts as one line end, as in StoredText; otherwise an empty paragraph
                    // would appear between the lines and the read-back would differ.
                    if (i + 1 < u.size() && u[i + 1] == '\n') ++i;
                    x += "</text:p><text:p>";
                    break;
                case '\n': x += "</text:p><text:p>"; break;
                case ' ':
                    // ODF drops blanks at the ends of a paragraph and joins neighbours into one.
                    // "a b" keeps its plain blank, while "a  b" becomes a<text:s/><text:s/>b.
                    // lineStart is true at i = 0 and is tested first, so u[i - 1] is not read
                    // before the start.
                    if (lineStart || i + 1 == u.size() || u[i + 1] == ' ' || u[i + 1] == '\n' || u[i + 1] == '\r' ||
                        u[i - 1] == ' ')
                        x += "<text:s/>";
                    else
                        x.push_back(' ');
                    break;
                default: x.push_back(ch);
                }
            }
            x += "</text:p></table:table-cell>";
        }
        x += "</table:table-row>";
    }
    x += "</table:table></office:spreadsheet></office:body></office:document>";
    return x;
}

Landed FodsNewWorkbook(OfficeLink& link, int columns, int rows, const CellText& text, Calls& calls) {
    Landed out;
    const std::string fods = Fods(columns, rows, text);
    Sequence<sal_Int8> bytes(reinterpret_cast<const sal_Int8*>(fods.data()), static_cast<sal_Int32>(fods.size()));
    const Reference<css::uno::XComponentContext> context = link.Context();
    Reference<css::io::XInputStream> stream(
        css::io::SequenceInputStream::createStreamFromSequence(context, bytes), UNO_QUERY_THROW);
    Sequence<css::beans::PropertyValue> props(3);
    css::beans::PropertyValue* p = props.getArray();
    p[0].Name = "FilterName";
    p[0].Value <<= rtl::OUString("OpenDocument Spreadsheet Flat XML");
    p[1].Name = "InputStream";
    p[1].Value <<= stream;
    p[2].Name = "URL";
    p[2].Value <<= rtl::OUString("private:stream");
    // The document is created through the service manager and loaded directly, not through the
    // desktop, so no frame or view comes into being for it.
    Reference<css::frame::XLoadable> doc(context->getServiceManager()->createInstanceWithContext(
                                             "com.sun.star.sheet.SpreadsheetDocument", context),
                                         UNO_QUERY_THROW);
    calls([&] { doc->load(props); });
    Reference<css::sheet::XSpreadsheetDocument> book(doc, UNO_QUERY_THROW);
    out.close = {book};
    out.sheet = FirstSheet(book);
    return out;
}

// A CSV import per block into a scratch document, its sheet copied into the
// target workbook with importSheet, then the cells copied (or moved) into
// place with XCellRangeMovement and the scratch sheet removed.
Transport CsvBlocksIntoSheet(int blockCells, bool move) {
    return [blockCells, move](OfficeLink& link, int columns, int rows, const CellText& text, Calls& calls) {
        Landed out;
        auto book = NewModel(link);
        out.close = {book};
        out.sheet = FirstSheet(book);
        Reference<css::sheet::XSpreadsheets2> sheets(book->getSheets(), UNO_QUERY_THROW);
        Reference<css::sheet::XCellRangeMovement> mover(out.sheet, UNO_QUERY_THROW);
        const int blockRows = std::max(1, blockCells / columns);
        for (int r0 = 1; r0 <= rows; r0 += blockRows) {
            const int r1 = std::min(rows, r0 + blockRows - 1);
            const std::string csv = Csv(columns, r0, r1, text);
            auto imported = calls([&] { return LoadCsv(link, csv); });
            const rtl::OUString name = imported->getSheets()->getElementNames()[0];
            // Position 1 keeps the target at index 0, which to.Sheet below takes for granted.
            const sal_Int32 index = calls([&] { return sheets->importSheet(imported, name, 1); });
            calls([&] { Close(imported); });
            css::table::CellRangeAddress from;
            from.Sheet = static_cast<sal_Int16>(index);
            from.StartColumn = 0;
            from.StartRow = 0;
            from.EndColumn = columns - 1;
            from.EndRow = r1 - r0;
            css::table::CellAddress to;
            to.Sheet = 0;
            to.Column = 0;
            to.Row = r0 - 1;
            // The destination comes first in both calls. Moving empties the scratch sheet, which
            // makes no difference to the result, as that sheet is removed right after.
            calls([&] { move ? mover->moveRange(to, from) : mover->copyRange(to, from); });
            Reference<css::container::XIndexAccess> all(sheets, UNO_QUERY_THROW);
            Reference<css::container::XNamed> named(all->getByIndex(index), UNO_QUERY_THROW);
            calls([&] { sheets->removeByName(named->getName()); });
        }
        return out;
    };
}

// An area link (XAreaLinks) per block from a CSV file, the link dropped.
Transport AreaLinkBlocks(int blockCells) {
    return [blockCells](OfficeLink& link, int columns, int rows, const CellText& text, Calls& calls) {
        Landed out;
        auto book = NewModel(link);
        out.close = {book};
        out.sheet = FirstSheet(book);
        Reference<css::beans::XPropertySet> props(book, UNO_QUERY_THROW);
        Reference<css::sheet::XAreaLinks> links(props->getPropertyValue("AreaLinks"), UNO_QUERY_THROW);
        const std::string file = "/tmp/sheetcast-spike-" + std::to_string(getpid()) + ".csv";
        const int blockRows = std::max(1, blockCells / columns);
        for (int r0 = 1; r0 <= rows; r0 += blockRows) {
            const int r1 = std::min(rows, r0 + blockRows - 1);
            // The temporary stream closes at the end of the statement, before the office is told
            // to read the file.
            std::ofstream(file, std::ios::binary | std::ios::trunc) << Csv(columns, r0, r1, text);
            css::table::CellAddress to;
            to.Sheet = 0;
            to.Column = 0;
            to.Row = r0 - 1;
            calls([&] {
                links->insertAtPosition(to, rtl::OUString::fromUtf8(("file://" + file).c_str()), "A1:J999999",
                                        "Text - txt - csv (StarCalc)", rtl::OUString::createFromAscii(kCsvFilterOptions));
            });
            calls([&] { links->removeByIndex(0); });
        }
        (void)std::remove(file.c_str());
        return out;
    };
}

// A CSV import per block into a scratch document with a view, its cells
// selected and taken as a transferable, inserted at the place's selection
// in the target's view.
Transport TransferableBlocks(int blockCells) {
    return [blockCells](OfficeLink& link, int columns, int rows, const CellText& text, Calls& calls) {
        Landed out;
        auto doc = NewHiddenDocument(link);
        out.close.push_back(doc);
        out.sheet = FirstSheet(doc);
        // Selections and transferables belong to a view, so this transport works through the
        // controllers of both documents. Hidden documents will do as long as they have one.
        Reference<css::frame::XController> target =
            Reference<css::frame::XModel>(doc, UNO_QUERY_THROW)->getCurrentController();
        const int blockRows = std::max(1, blockCells / columns);
        for (int r0 = 1; r0 <= rows; r0 += blockRows) {
            const int r1 = std::min(rows, r0 + blockRows - 1);
            const std::string csv = Csv(columns, r0, r1, text);
            Sequence<sal_Int8> bytes(reinterpret_cast<const sal_Int8*>(csv.data()), static_cast<sal_Int32>(csv.size()));
            Sequence<css::beans::PropertyValue> props(4);
            css::beans::PropertyValue* p = props.getArray();
            p[0].Name = "FilterName";
            p[0].Value <<= rtl::OUString("Text - txt - csv (StarCalc)");
            p[1].Name = "FilterOptions";
            p[1].Value <<= rtl::OUString::createFromAscii(kCsvFilterOptions);
            p[2].Name = "InputStream";
            p[2].Value <<= Reference<css::io::XInputStream>(
                css::io::SequenceInputStream::createStreamFromSequence(link.Context(), bytes), UNO_QUERY_THROW);
            p[3].Name = "Hidden";
            p[3].Value <<= true;
            Reference<css::frame::XComponentLoader> loader(link.Desktop(), UNO_QUERY_THROW);
            Reference<css::sheet::XSpreadsheetDocument> scratch(
                calls([&] { return loader->loadComponentFromURL("private:stream", "_blank", 0, props); }),
                UNO_QUERY_THROW);
            Reference<css::frame::XController> from =
                Reference<css::frame::XModel>(scratch, UNO_QUERY_THROW)->getCurrentController();
            // Exactly the cells of this block are selected, as the selection decides what the
            // transferable contains.
            Reference<css::view::XSelectionSupplier>(from, UNO_QUERY_THROW)
                ->select(Any(FirstSheet(scratch)->getCellRangeByPosition(0, 0, columns - 1, r1 - r0)));
            auto transferable = calls([&] {
                return Reference<css::datatransfer::XTransferableSupplier>(from, UNO_QUERY_THROW)->getTransferable();
            });
            // One cell is enough: it marks the top left corner from which the block is inserted,
            // column 1 of row r0.
            Reference<css::view::XSelectionSupplier>(target, UNO_QUERY_THROW)
                ->select(Any(out.sheet->getCellRangeByPosition(0, r0 - 1, 0, r0 - 1)));
            calls([&] {
                Reference<css::datatransfer::XTransferableSupplier>(target, UNO_QUERY_THROW)->insertTransferable(transferable);
            });
            // Closed only after the insertion, so the source of the transferable is still there
            // when its cells are taken over.
            calls([&] { Close(scratch); });
        }
        return out;
    };
}

// A transport under its name in the report, with the results gathered over the runs. The seconds
// are kept for each run; of memory, longest call and wrong cells the worst run counts.
struct Candidate {
    Candidate(std::string n, Transport t) : name(std::move(n)), run(std::move(t)) {}
    std::string name;
    Transport run;
    std::vector<double> seconds;
    // peakMb is the growth of this process during the transport, in MB; the office is a process of
    // its own and its memory does not show here.
    double peakMb = 0, longest = 0;
    long wrong = 0, heights = 0;
    std::string firstWrong, error;
};

// Whole millions get an m and the rest is cut to thousands: 1000000 gives 1m, 1500000 gives 1500k
// and 102400 gives 102k.
std::string Kilo(int cells) { return cells % 1000000 == 0 ? std::to_string(cells / 1000000) + "m" : std::to_string(cells / 1000) + "k"; }

}  // namespace

// Runs the chosen transports on the same cells, reads back what each one left in its sheet, and
// prints for each the time, its ratio to the CSV import, the wrong cells, the memory, the longest
// call and the row heights. `only` is a list of names separated by commas without blanks; empty
// means all.
void RunTransportCandidates(const std::string& pipe, const std::string& cells, int columns, int rows,
                            const CellText& text, int runs, const std::string& only) {
    HRESULT hr = ResultOfOfficeCall(nullptr, "transport candidates", nullptr, [&] {
        TOfficeSettings settings = OfficeSettings();
        settings.PipeName = pipe;
        std::shared_ptr<OfficeLink> link = OfficeLink::Attach(settings);
        const int total = columns * rows;
        std::vector<Candidate> all;
        // Has to stay first: the filter below keeps it whatever `only` says, and the yardstick is
        // taken from chosen.front().
        all.emplace_back("csv_import_sheet", CsvImportSheet);
        // Sizes that would hold all the cells in one block are left out, as setdataarray_one_call
        // covers them. 100000 cells leave 32768 and 65536, named 32k and 64k.
        for (int block : {32768, 65536, 131072, 262144})
            if (block < total) all.emplace_back("setdataarray_" + std::to_string(block / 1024) + "k_blocks", SetDataArrayBlocks(block));
        all.emplace_back("setdataarray_one_call", SetDataArrayBlocks(total));
        all.emplace_back("setdataarray_32k_blocks_undo_locked", SetDataArrayBlocks(32768, true));
        all.emplace_back("setdataarray_32k_blocks_heights_off", SetDataArrayBlocks(32768, false, Heights::Off));
        all.emplace_back("setdataarray_32k_blocks_heights_per_block", SetDataArrayBlocks(32768, false, Heights::PerBlock));
        all.emplace_back("setdataarray_32k_blocks_heights_at_end", SetDataArrayBlocks(32768, false, Heights::AtEnd));
        all.emplace_back("setdataarray_32k_blocks_heights_rows_with_breaks",
                         SetDataArrayBlocks(32768, false, Heights::Breaks));
        all.emplace_back("setdataarray_8k_blocks", SetDataArrayBlocks(8192));
        all.emplace_back("setdataarray_8k_blocks_tall_texts_apart", SetDataArrayBlocks(8192, false, Heights::Apart));
        all.emplace_back("setdataarray_32k_blocks_tall_texts_apart", SetDataArrayBlocks(32768, false, Heights::Apart));
        all.emplace_back("setdataarray_256k_blocks_heights_per_block",
                         SetDataArrayBlocks(262144, false, Heights::PerBlock));
        all.emplace_back("setformulaarray_32k", SetFormulaArrayBlocks(32768, false));
        all.emplace_back("setformulaarray_32k_apostrophe", SetFormulaArrayBlocks(32768, true));
        all.emplace_back("csv_new_workbook", CsvNewWorkbook);
        all.emplace_back("fods_new_workbook", FodsNewWorkbook);
        all.emplace_back("csv_blocks_32k_copy_range", CsvBlocksIntoSheet(32768, false));
        all.emplace_back("csv_blocks_64k_move_range", CsvBlocksIntoSheet(65536, true));
        all.emplace_back("csv_blocks_256k_copy_range", CsvBlocksIntoSheet(262144, false));
        all.emplace_back("csv_blocks_256k_move_range", CsvBlocksIntoSheet(262144, true));
        all.emplace_back("csv_blocks_256k_area_link", AreaLinkBlocks(262144));
        all.emplace_back("csv_blocks_256k_transferable", TransferableBlocks(262144));
        std::vector<Candidate> chosen;
        // Commas around both the list and the name make it a match of whole names: asking for
        // setdataarray_8k_blocks does not also bring setdataarray_8k_blocks_tall_texts_apart.
        for (auto& c : all)
            if (only.empty() || c.name == "csv_import_sheet" || ("," + only + ",").find("," + c.name + ",") != std::string::npos)
                chosen.push_back(c);
        // The runs are the outer loop, so the transports take turns. A machine that slows down for
        // a while then touches all of them instead of spoiling every run of one.
        for (int run = 0; run < runs; ++run)
            for (auto& c : chosen) {
                // A transport that failed once is not tried again; the times it had before stay in
                // the report.
                if (!c.error.empty()) continue;
                try {
                    Calls calls;
                    // Comes before the reading of VmRSS, so that the peak and the value it is
                    // compared with start from the same level.
                    ResetPeak();
                    const double rss = StatusMb("VmRSS:");
                    const auto t = Clock::now();
                    Landed landed = c.run(*link, columns, rows, text, calls);
                    c.seconds.push_back(Since(t));
                    // Read before WrongCells, whose large arrays would raise the peak and be
                    // charged to the transport.
                    c.peakMb = std::max(c.peakMb, StatusMb("VmHWM:") - rss);
                    c.longest = std::max(c.longest, calls.longest);
                    std::string first;
                    const long wrong = WrongCells(landed.sheet, columns, rows, text, first);
                    // Keeps the run with the most wrong cells, along with its first one, so that a
                    // fault which appears only now and then is not lost behind a good run.
                    if (wrong > c.wrong) {
                        c.wrong = wrong;
                        c.firstWrong = first;
                    }
                    // The last run's value stands. It is a sum over at most 2000 rows, so two
                    // transports can be compared only for the same number of rows.
                    c.heights = RowHeights(landed.sheet, std::min(rows, 2000));
                    for (auto& d : landed.close) Close(d);
                } catch (const css::uno::Exception& e) {
                    // A UNO failure ends this transport alone and the others go on; exceptions of
                    // other types leave the lambda. The text must not stay empty, since an empty
                    // `error` means success.
                    c.error = OUStringToOString(e.Message, RTL_TEXTENCODING_UTF8).getStr();
                    if (c.error.empty()) c.error = "UNO exception";
                }
                // Progress goes to stderr, so that stdout holds nothing but the results.
                std::fprintf(stderr, "transport %s %s run %d: %s\n", cells.c_str(), c.name.c_str(), run + 1,
                             c.error.empty() ? std::to_string(c.seconds.back()).c_str() : c.error.c_str());
            }
        // Takes its vector by value, so the sorting does not disturb c.seconds. An empty one gives
        // 0.
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        const double yardstick = median(chosen.front().seconds);
        const std::string n = Kilo(total);
        for (auto& c : chosen) {
            const std::string key = "transport_" + cells + "_" + n + "_" + c.name;
            // Only a transport without a single finished run is reported as failed. One that broke
            // later prints its figures, with the error at the end of the line.
            if (!c.error.empty() && c.seconds.empty()) {
                std::printf("%s: failed (%s)\n", key.c_str(), c.error.c_str());
                continue;
            }
            const auto [lo, hi] = std::minmax_element(c.seconds.begin(), c.seconds.end());
            std::printf("%s: %.3f s (%.3f-%.3f, n=%zu), vs_csv_import %.2f, wrong_cells %ld%s%s, peak_rss_mb %.1f, "
                        "longest_call_s %.3f, heights_2000_rows %ld%s%s\n",
                        key.c_str(), median(c.seconds), *lo, *hi, c.seconds.size(), median(c.seconds) / yardstick,
                        c.wrong, c.wrong ? " first " : "", c.firstWrong.c_str(), c.peakMb, c.longest, c.heights,
                        c.error.empty() ? "" : " error ", c.error.c_str());
        }
        (void)std::fflush(stdout);
    });
    OleCheck(hr);
}

}  // namespace calc
