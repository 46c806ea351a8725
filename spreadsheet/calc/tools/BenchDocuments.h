// BenchDocuments: new documents of the benchmark clients, over UNO.
#pragma once

#include <string>

#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <rtl/ustring.hxx>

#include "spreadsheet/calc/OfficeLink.h"

namespace calc {

rtl::OUString OU(const std::u16string& t);

// A new spreadsheet document loaded Hidden.
Reference<css::sheet::XSpreadsheetDocument> NewHiddenDocument(OfficeLink& link);

// A new document without a frame or view, as LoadCsv makes them: a headless
// office (7.4) crashed in repaints of closed views of such documents.
Reference<css::sheet::XSpreadsheetDocument> NewModel(OfficeLink& link);

Reference<css::sheet::XSpreadsheet> FirstSheet(const Reference<css::sheet::XSpreadsheetDocument>& doc);

void Close(const Reference<css::sheet::XSpreadsheetDocument>& doc);

}  // namespace calc
