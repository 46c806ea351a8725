// BulkWrite: one setDataArray over UNO, timed.
#include "spreadsheet/calc/BulkWrite.h"

#include <algorithm>
#include <chrono>

#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include "spreadsheet/calc/OfficeLink.h"

namespace calc {

using namespace classlib;
using css::uno::Any;
using css::uno::Sequence;
using css::uno::UNO_QUERY_THROW;

// The clock covers only the range lookup and setDataArray: every text is fetched and converted
// before it starts, and loading and closing the document stay outside it. Both counts must be at
// least 1, because a count of 0 would give the range an end index of -1.
double BulkWriteSeconds(const std::string& pipe, int columns, int rows,
                        const std::function<std::u16string(int, int)>& text) {
    TOfficeSettings settings = OfficeSettings();
    // Only the pipe name is replaced; the other settings stay as configured.
    settings.PipeName = pipe;
    // Held outside the lambda so that the link outlives the UNO references made inside it, also
    // when an exception unwinds them.
    std::shared_ptr<OfficeLink> link;
    double seconds = 0;
    HRESULT hr = Guarded(nullptr, "bulk write", nullptr, [&] {
        link = OfficeLink::Attach(settings);
        Sequence<css::beans::PropertyValue> props(1);
        props.getArray()[0].Name = "Hidden";
        props.getArray()[0].Value <<= true;
        Reference<css::frame::XComponentLoader> loader(link->Desktop(), UNO_QUERY_THROW);
        Reference<css::sheet::XSpreadsheetDocument> doc(
            loader->loadComponentFromURL("private:factory/scalc", "_blank", 0, props), UNO_QUERY_THROW);
        Reference<css::container::XIndexAccess> sheets(doc->getSheets(), UNO_QUERY_THROW);
        Reference<css::sheet::XSpreadsheet> sheet(sheets->getByIndex(0), UNO_QUERY_THROW);
        // setDataArray takes the data only if its shape matches the range exactly: `rows` inner
        // sequences of `columns` values each.
        Sequence<Sequence<Any>> data(rows);
        for (int r = 0; r < rows; ++r) {
            Sequence<Any> row(columns);
            for (int c = 0; c < columns; ++c) {
                // The callback counts from 1, the sequences from 0: r = 0, c = 2 asks for text(3,
                // 1), which lands in C1.
                std::u16string t = text(c + 1, r + 1);
                double number = 0;
                // The type held in the Any decides the cell's type: a double becomes a value, a
                // string stays text and is not parsed.
                if (CanonicalNumber(t, number))
                    row.getArray()[c] <<= number;
                else
                    row.getArray()[c] <<= rtl::OUString(reinterpret_cast<const sal_Unicode*>(t.data()),
                                                        static_cast<sal_Int32>(t.size()));
            }
            data.getArray()[r] = row;
        }
        auto start = std::chrono::steady_clock::now();
        // End positions are inclusive and 0-based: 3 columns x 10 rows is (0, 0, 2, 9).
        Reference<css::sheet::XCellRangeData> range(sheet->getCellRangeByPosition(0, 0, columns - 1, rows - 1),
                                                    UNO_QUERY_THROW);
        range->setDataArray(data);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Reference<css::util::XCloseable>(doc, UNO_QUERY_THROW)->close(true);
    });
    // A failure inside the lambda leaves here as an exception, so the initial 0 is not returned as
    // a measurement.
    OleCheck(hr);
    return seconds;
}

// Unlike BulkWriteSeconds, the clock starts before the document is loaded, so loading, the text
// callback and the building of each block all count. `blockRows` must be at least 1, since the row
// loop advances by it.
double WriteAndShowSeconds(const std::string& pipe, TDocumentShow how, int columns, int rows, int blockRows,
                           const std::function<std::u16string(int, int)>& text) {
    TOfficeSettings settings = OfficeSettings();
    settings.PipeName = pipe;
    std::shared_ptr<OfficeLink> link;
    double seconds = 0;
    HRESULT hr = Guarded(nullptr, "write and show", nullptr, [&] {
        link = OfficeLink::Attach(settings);
        // The two visible ways load with an empty property list.
        Sequence<css::beans::PropertyValue> props(how == TDocumentShow::HiddenThenShown ? 1 : 0);
        if (how == TDocumentShow::HiddenThenShown) {
            props.getArray()[0].Name = "Hidden";
            props.getArray()[0].Value <<= true;
        }
        const auto start = std::chrono::steady_clock::now();
        Reference<css::frame::XComponentLoader> loader(link->Desktop(), UNO_QUERY_THROW);
        Reference<css::frame::XModel> model(loader->loadComponentFromURL("private:factory/scalc", "_blank", 0, props),
                                            UNO_QUERY_THROW);
        // Locks are counted, so this one needs the matching unlockControllers after the last
        // block.
        if (how == TDocumentShow::VisibleLocked) model->lockControllers();
        Reference<css::container::XIndexAccess> sheets(
            Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
        Reference<css::sheet::XSpreadsheet> sheet(sheets->getByIndex(0), UNO_QUERY_THROW);
        for (int r0 = 0; r0 < rows; r0 += blockRows) {
            // The last block may be shorter: 10 rows in blocks of 4 give r0 = 0, 4, 8 and n = 4,
            // 4, 2.
            const int n = std::min(blockRows, rows - r0);
            Sequence<Sequence<Any>> data(n);
            for (int r = 0; r < n; ++r) {
                Sequence<Any> row(columns);
                for (int c = 0; c < columns; ++c) {
                    // r0 turns the row within the block into the sheet's row: r0 = 4, r = 1 asks
                    // for row 6. Every cell goes as a string here, numbers included.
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
        // Unlocked before the clock stops, so that the views' release belongs to the measured
        // time.
        if (how == TDocumentShow::VisibleLocked) model->unlockControllers();
        Reference<css::frame::XFrame> frame = model->getCurrentController()->getFrame();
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
