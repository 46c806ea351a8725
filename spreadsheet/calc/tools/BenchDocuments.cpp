// BenchDocuments: new documents of the benchmark clients.
#include "spreadsheet/calc/tools/BenchDocuments.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XLoadable.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/util/XCloseable.hpp>

namespace calc {

using css::uno::Sequence;
using css::uno::UNO_QUERY_THROW;

// Makes empty Calc documents, hands out their first sheet and closes them, so that callers hold
// only a document reference between the steps. One kind of document goes through the desktop's
// component loader, the other is created straight from the service manager and gets no frame. The
// interface queries throw when an interface is missing, so callers need not test the references
// they get.
rtl::OUString OU(const std::u16string& t) {
    return rtl::OUString(reinterpret_cast<const sal_Unicode*>(t.data()), static_cast<sal_Int32>(t.size()));
}

Reference<css::sheet::XSpreadsheetDocument> NewHiddenDocument(OfficeLink& link) {
    Sequence<css::beans::PropertyValue> props(1);
    props.getArray()[0].Name = "Hidden";
    props.getArray()[0].Value <<= true;
    Reference<css::frame::XComponentLoader> loader(link.Desktop(), UNO_QUERY_THROW);
    return Reference<css::sheet::XSpreadsheetDocument>(
        loader->loadComponentFromURL("private:factory/scalc", "_blank", 0, props), UNO_QUERY_THROW);
}

Reference<css::sheet::XSpreadsheetDocument> NewModel(OfficeLink& link) {
    const Reference<css::uno::XComponentContext> context = link.Context();
    Reference<css::frame::XLoadable> doc(
        context->getServiceManager()->createInstanceWithContext("com.sun.star.sheet.SpreadsheetDocument", context),
        UNO_QUERY_THROW);
    // A model created from the service manager is not usable yet: initNew sets it up as an empty
    // document and has to come before its sheets are asked for.
    doc->initNew();
    return Reference<css::sheet::XSpreadsheetDocument>(doc, UNO_QUERY_THROW);
}

Reference<css::sheet::XSpreadsheet> FirstSheet(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
    Reference<css::container::XIndexAccess> sheets(doc->getSheets(), UNO_QUERY_THROW);
    return Reference<css::sheet::XSpreadsheet>(sheets->getByIndex(0), UNO_QUERY_THROW);
}

void Close(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
    // The true hands ownership on: whoever vetoes the close then has to close the document later.
    Reference<css::util::XCloseable>(doc, UNO_QUERY_THROW)->close(true);
}

}  // namespace calc
