// BulkWrite: the export benchmarks' yardsticks and their check, over UNO.
#include "spreadsheet/calc/tools/BulkWrite.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/beans/XPropertySetInfo.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XLoadable.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XTitle.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets2.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include "classlib/core/TypedCells.h"
#include "spreadsheet/calc/tools/BenchDocuments.h"
#include "spreadsheet/calc/tools/CsvImport.h"
#include "spreadsheet/calc/OfficeLink.h"

namespace calc {

using namespace classlib;
using css::uno::Any;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using Clock = std::chrono::steady_clock;

namespace {

// Times several ways of bringing a block of cells into a Calc document over UNO, and checks what
// an export left in the office. Each public function attaches by pipe name within
// ResultOfOfficeCall, and OleCheck raises a failure once the lambda is done. Cell texts come from
// a callback asked with column and row from 1, while the UNO positions count from 0. WorkbookIds
// has to run before an export and CheckExported after it, because the new workbook is recognised
// only by an id that was not there earlier.
std::shared_ptr<OfficeLink> Attach(const std::string& pipe) {
    TOfficeSettings settings = OfficeSettings();
    settings.PipeName = pipe;
    return OfficeLink::Attach(settings);
}

std::string Utf8(const rtl::OUString& s) { return OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr(); }

std::string Address(int c, int r) {
    std::string letters;
    // Column letters have no zero digit, hence the n - 1 in both places. For c = 28, 27 % 26 = 1
    // gives 'B' and n becomes 27 / 26 = 1, which gives 'A' in front: "AB".
    for (int n = c; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters + std::to_string(r);
}

// What the office holds after a cell write of `t`: line ends read as LF.
std::u16string Stored(std::u16string t) {
    std::u16string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == u'\r') {
            out.push_back(u'\n');
            // Skips the LF of a CR LF pair, so that "a\r\nb" gives one line end and not two. A
            // lone CR has been turned into its LF already.
            if (i + 1 < t.size() && t[i + 1] == u'\n') ++i;
        } else {
            out.push_back(t[i]);
        }
    }
    return out;
}

// The first fault of the cells of `sheet` against `text`, or "": dates as
// date-time values when `dates`, else as texts.
std::string CheckCells(const Reference<css::sheet::XSpreadsheet>& sheet, int columns, int rows, const CellText& text,
                       bool dates) {
    std::string fault;
    // The cells, in slices of rows so that the check's own memory stays small.
    constexpr int kSlice = 5000;
    // Rows count from 1 and r1 is inclusive: 12000 rows are read as 1 to 5000, 5001 to 10000 and
    // 10001 to 12000. All the loops stop at the first fault, which is what the caller gets.
    for (int r0 = 1; r0 <= rows && fault.empty(); r0 += kSlice) {
        const int r1 = std::min(rows, r0 + kSlice - 1);
        // The positions are left, top, right, bottom, from 0 and inclusive, so the slice of rows
        // 5001 to 10000 is read as 5000 to 9999. In data, row r is then found at r - r0.
        Reference<css::sheet::XCellRangeData> range(sheet->getCellRangeByPosition(0, r0 - 1, columns - 1, r1 - 1),
                                                    UNO_QUERY_THROW);
        const Sequence<Sequence<Any>> data = range->getDataArray();
        for (int r = r0; r <= r1 && fault.empty(); ++r)
            for (int c = 1; c <= columns && fault.empty(); ++c) {
                const Any& a = data[r - r0][c - 1];
                const std::u16string t = text(c, r);
                double held = 0;
                rtl::OUString s;
                // TypeCell decides what the cell must hold, the same function BulkWriteSeconds
                // types its cells with. Where a value is due, a cell holding text fails the
                // extraction into a double and counts as a fault even if it looks alike. The
                // numbers are compared exactly, without a tolerance.
                if (const TTypedCell typed = TypeCell(t, true, dates); typed.Type != TCellType::Text) {
                    if (!(a >>= held) || held != typed.Value) fault = Address(c, r) + ": not the value of " + FromUtf16(t);
                } else if (!(a >>= s) || s != OU(Stored(t))) {
                    fault = Address(c, r) + ": not the text '" + FromUtf16(t) + "'";
                }
            }
    }
    // Nothing beyond the last column or row.
    if (fault.empty()) {
        // Two strips next to the block are read. For 3 columns and 10 rows they are D1:D11, which
        // includes the corner, and A11:C11. The block must therefore leave at least one column and
        // one row of the sheet free, or these positions are out of bounds.
        Reference<css::sheet::XCellRangeData> right(sheet->getCellRangeByPosition(columns, 0, columns, rows),
                                                    UNO_QUERY_THROW);
        Reference<css::sheet::XCellRangeData> below(sheet->getCellRangeByPosition(0, rows, columns - 1, rows),
                                                    UNO_QUERY_THROW);
        const Sequence<Sequence<Any>> rightCells = right->getDataArray();
        const Sequence<Sequence<Any>> belowCells = below->getDataArray();
        // An empty cell comes back from getDataArray as an empty string. A number fails the
        // extraction into a string, so it is reported as well as any text.
        for (const auto& row : rightCells)
            for (const Any& a : row)
                if (rtl::OUString s; !(a >>= s) || !s.isEmpty()) fault = "a cell right of the last column";
        for (const Any& a : belowCells[0])
            if (rtl::OUString s; !(a >>= s) || !s.isEmpty()) fault = "a cell below the last row";
    }
    return fault;
}

}  // namespace

double BulkWriteSeconds(const std::string& pipe, int columns, int rows, const CellText& text) {
    double seconds = 0;
    HRESULT hr = ResultOfOfficeCall(nullptr, "bulk write", nullptr, [&] {
        std::shared_ptr<OfficeLink> link = Attach(pipe);
        Reference<css::sheet::XSpreadsheetDocument> doc = NewHiddenDocument(*link);
        Reference<css::sheet::XSpreadsheet> sheet = FirstSheet(doc);
        // setDataArray needs an array of exactly the size of its range: `rows` inner sequences of
        // `columns` values each. A double in an Any makes a value cell, a string a text cell.
        Sequence<Sequence<Any>> data(rows);
        for (int r = 0; r < rows; ++r) {
            Sequence<Any> row(columns);
            for (int c = 0; c < columns; ++c) {
                std::u16string t = text(c + 1, r + 1);
                if (const TTypedCell typed = TypeCell(t, true, true); typed.Type != TCellType::Text)
                    row.getArray()[c] <<= typed.Value;
                else
                    row.getArray()[c] <<= OU(t);
            }
            data.getArray()[r] = row;
        }
        // The clock starts when the whole array is ready, so attaching, making the document and
        // typing the texts do not count. Closing the document is left out as well.
        auto start = Clock::now();
        Reference<css::sheet::XCellRangeData> range(sheet->getCellRangeByPosition(0, 0, columns - 1, rows - 1),
                                                    UNO_QUERY_THROW);
        range->setDataArray(data);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        Close(doc);
    });
    OleCheck(hr);
    return seconds;
}

double CsvImportSeconds(const std::string& pipe, int columns, int rows, const CellText& text, std::string* fault) {
    double seconds = 0;
    HRESULT hr = ResultOfOfficeCall(nullptr, "CSV import", nullptr, [&] {
        // Here the clock starts before the attach and also covers asking for the texts and
        // encoding them, unlike in BulkWriteSeconds. Keep that in mind when the two figures are
        // set side by side.
        const auto start = Clock::now();
        std::shared_ptr<OfficeLink> link = Attach(pipe);
        std::string csv;
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= columns; ++c) {
                if (c > 1) csv.push_back(',');
                const std::u16string t = text(c, r);
                // An empty text appends nothing, so only its comma marks the column: a, an empty
                // text and b become "a",,"b". A text the encoder refuses ends the run here, before
                // anything is loaded.
                if (!AppendCsvField(csv, t.data(), t.size(), true)) throw Exception("a cell the import cannot carry");
            }
            csv.push_back('\n');
        }
        Reference<css::sheet::XSpreadsheetDocument> imported = LoadCsv(*link, csv);
        Reference<css::sheet::XSpreadsheetDocument> book = NewModel(*link);
        // importSheet finds its source sheet by name, so the name is read from the imported
        // document instead of being assumed. The 0 puts the copy in front of the sheets of the new
        // workbook, where FirstSheet then finds it.
        const rtl::OUString name = imported->getSheets()->getElementNames()[0];
        Reference<css::sheet::XSpreadsheets2>(book->getSheets(), UNO_QUERY_THROW)->importSheet(imported, name, 0);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The time has been taken already, so asking for the check does not change the figure.
        if (fault) *fault = CheckCells(FirstSheet(book), columns, rows, text, false);
        Close(imported);
        Close(book);
    });
    OleCheck(hr);
    return seconds;
}

namespace {
// A document's RuntimeUID (unique while the office runs, where a title of a
// closed document may come again), else its title.
std::string IdOf(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
    rtl::OUString uid;
    Reference<css::beans::XPropertySet> props(doc, UNO_QUERY);
    // Asks for the property first, since getPropertyValue throws for a name the document does not
    // know.
    if (props.is() && props->getPropertySetInfo()->hasPropertyByName("RuntimeUID"))
        props->getPropertyValue("RuntimeUID") >>= uid;
    // The prefixes keep the two kinds of id apart: a title that happens to read like a uid cannot
    // match one. A document with neither a uid nor a title interface gets an empty id.
    if (!uid.isEmpty()) return "uid:" + Utf8(uid);
    Reference<css::frame::XTitle> title(doc, UNO_QUERY);
    return title.is() ? "title:" + Utf8(title->getTitle()) : std::string();
}
}  // namespace

std::vector<std::string> WorkbookIds(const std::string& pipe) {
    std::vector<std::string> ids;
    HRESULT hr = ResultOfOfficeCall(nullptr, "workbook ids", nullptr, [&] {
        std::shared_ptr<OfficeLink> link = Attach(pipe);
        Reference<css::container::XEnumeration> e = link->Desktop()->getComponents()->createEnumeration();
        while (e->hasMoreElements()) {
            // The desktop lists components of every kind. The plain UNO_QUERY gives an empty
            // reference for one that is no spreadsheet, which is then passed over.
            Reference<css::sheet::XSpreadsheetDocument> doc(e->nextElement(), UNO_QUERY);
            if (doc.is()) ids.push_back(IdOf(doc));
        }
    });
    OleCheck(hr);
    return ids;
}

std::string CheckExported(const std::string& pipe, const std::vector<std::string>& before, int columns, int rows,
                          const CellText& text, double widthSlack, bool close) {
    std::string fault;
    HRESULT hr = ResultOfOfficeCall(nullptr, "checking the export", nullptr, [&] {
        std::shared_ptr<OfficeLink> link = Attach(pipe);
        Reference<css::sheet::XSpreadsheetDocument> doc;
        Reference<css::container::XEnumeration> e = link->Desktop()->getComponents()->createEnumeration();
        while (e->hasMoreElements()) {
            Reference<css::sheet::XSpreadsheetDocument> d(e->nextElement(), UNO_QUERY);
            if (!d.is()) continue;
            // IdOf also made the entries of `before`, so the strings can be compared as they are.
            // The list must come from the same running office.
            if (std::find(before.begin(), before.end(), IdOf(d)) != before.end()) continue;
            // With two new workbooks it would be unclear which one to check, so this throws, as
            // does finding none. Only faults in cells or widths come back as the returned text.
            if (doc.is()) throw Exception("more than one new workbook");
            doc = d;
        }
        if (!doc.is()) throw Exception("no new workbook");
        Reference<css::sheet::XSpreadsheet> sheet = FirstSheet(doc);
        fault = CheckCells(sheet, columns, rows, text, true);
        // The widths against the office's own optimal width.
        Reference<css::container::XIndexAccess> cols(
            Reference<css::table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getColumns(), UNO_QUERY_THROW);
        // Left out once the cells have shown a fault, so the first fault is kept, and left out
        // entirely for a negative slack.
        for (int c = 1; c <= columns && fault.empty() && widthSlack >= 0; ++c) {
            Reference<css::beans::XPropertySet> column(cols->getByIndex(c - 1), UNO_QUERY_THROW);
            sal_Int32 width = 0, optimal = 0;
            // The order matters: setting OptimalWidth resizes the column, so the exported width
            // must be read first, and the second reading of Width gives the optimum. The checked
            // columns stay at their optimal width afterwards.
            column->getPropertyValue("Width") >>= width;
            column->setPropertyValue("OptimalWidth", Any(true));
            column->getPropertyValue("Width") >>= optimal;
            // With a slack of 0.01, an optimum of 2000 allows up to 2027, since 2020 is less than
            // 2000 + 27. An optimum of 5000 allows up to 5050, since the percentage is now the
            // larger. One unit below the optimum is already a fault.
            if (width < optimal || width > std::max<long>(std::lround(optimal * (1 + widthSlack)), optimal + 27))
                fault = "column " + std::to_string(c) + " is " + std::to_string(width) + " wide, optimal " +
                        std::to_string(optimal);
        }
        // Reached with or without a fault in cells or widths, so a failed check also closes or
        // hides the workbook.
        if (close) {
            Close(doc);
        } else {
            // A document without a view has no controller, and then there is no frame or window to
            // hide. Each step is tested, so such a document is left as it is.
            Reference<css::frame::XController> controller =
                Reference<css::frame::XModel>(doc, UNO_QUERY_THROW)->getCurrentController();
            Reference<css::frame::XFrame> frame = controller.is() ? controller->getFrame() : nullptr;
            Reference<css::awt::XWindow> window = frame.is() ? frame->getContainerWindow() : nullptr;
            if (window.is()) window->setVisible(false);
        }
    });
    OleCheck(hr);
    return fault;
}

// Times one way of showing a document from its loading to a visible, filled window. All cells are
// written as strings without TypeCell, so number texts stay texts. Asking for the texts and
// packing them is part of the time, unlike in BulkWriteSeconds.
double WriteAndShowSeconds(const std::string& pipe, TDocumentShow how, int columns, int rows, int blockRows,
                           const std::function<std::u16string(int, int)>& text) {
    TOfficeSettings settings = OfficeSettings();
    settings.PipeName = pipe;
    std::shared_ptr<OfficeLink> link;
    double seconds = 0;
    HRESULT hr = ResultOfOfficeCall(nullptr, "write and show", nullptr, [&] {
        link = OfficeLink::Attach(settings);
        // For the visible ways the list stays empty, and the loader then opens the document with
        // its window shown.
        Sequence<css::beans::PropertyValue> props(how == TDocumentShow::HiddenThenShown ? 1 : 0);
        if (how == TDocumentShow::HiddenThenShown) {
            props.getArray()[0].Name = "Hidden";
            props.getArray()[0].Value <<= true;
        }
        const auto start = std::chrono::steady_clock::now();
        Reference<css::frame::XComponentLoader> loader(link->Desktop(), UNO_QUERY_THROW);
        Reference<css::frame::XModel> model(loader->loadComponentFromURL("private:factory/scalc", "_blank", 0, props),
                                            UNO_QUERY_THROW);
        // Holds back the updates of the views while the blocks are written. The lock has to be
        // matched by the unlockControllers after the loop, before the window is taken as shown.
        if (how == TDocumentShow::VisibleLocked) model->lockControllers();
        Reference<css::container::XIndexAccess> sheets(
            Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
        Reference<css::sheet::XSpreadsheet> sheet(sheets->getByIndex(0), UNO_QUERY_THROW);
        // blockRows must be positive, as it is the step of the loop. With 2500 rows and blocks of
        // 1000, the blocks start at 0, 1000 and 2000, and the last has n = 500.
        for (int r0 = 0; r0 < rows; r0 += blockRows) {
            const int n = std::min(blockRows, rows - r0);
            Sequence<Sequence<Any>> data(n);
            for (int r = 0; r < n; ++r) {
                Sequence<Any> row(columns);
                for (int c = 0; c < columns; ++c) {
                    // r counts within the block, so r0 is added to get the row of the document,
                    // and 1 because the callback counts from 1. Row 0 of the block at 2000 asks
                    // for row 2001.
                    std::u16string t = text(c + 1, r0 + r + 1);
                    row.getArray()[c] <<= rtl::OUString(reinterpret_cast<const sal_Unicode*>(t.data()),
                                                        static_cast<sal_Int32>(t.size()));
                }
                data.getArray()[r] = row;
            }
            Reference<css::sheet::XCellRangeData>(sheet->getCellRangeByPosition(0, r0, columns - 1, r0 + n - 1),
                                                  UNO_QUERY_THROW)
                ->setDataArray(data);
        }
        if (how == TDocumentShow::VisibleLocked) model->unlockControllers();
        Reference<css::frame::XFrame> frame = model->getCurrentController()->getFrame();
        // The document loaded hidden becomes visible here; for the other two ways the window is
        // already up.
        frame->getContainerWindow()->setVisible(true);
        if (how == TDocumentShow::HiddenThenShown) frame->activate();  // brings its menu bar and toolbars
        link->Desktop()->getCurrentComponent();  // a round trip: the office has done all of the above
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Reference<css::util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
    });
    OleCheck(hr);
    return seconds;
}

}  // namespace calc
