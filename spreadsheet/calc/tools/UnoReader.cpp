// uno-reader: a second connection to an office, straight over UNO and in a
// process of its own, for the tests. It looks at cells as the office holds
// them, without the Calc module's Value get in between.
//   uno-reader PIPE BOOK cells A1:C9      one line per cell, row by row:
//                                         "<address> EMPTY", "<address> VALUE
//                                         <%a of the value>" or "<address>
//                                         TEXT|FORMULA <UTF-16 code units, 4 hex
//                                         digits each>"
//   uno-reader PIPE BOOK shown A1:C9      one line per cell, row by row:
//                                         "<address> <EMPTY|VALUE|TEXT|FORMULA>
//                                         <%a of the value> <type of its number
//                                         format, com.sun.star.util.NumberFormat
//                                         bits> <its shown text, UTF-16 code
//                                         units in hex, or - when empty>"
//   uno-reader PIPE BOOK sort A1:A9       sorts the range ascending by its first
//                                         column, as the office's Data > Sort
//   uno-reader PIPE BOOK formula CELL F   puts formula F into CELL, prints its
//                                         value (%a), empties CELL again
//   uno-reader PIPE BOOK widths N         one line per column 1..N: "<width>
//                                         <the office's optimal width>"
//                                         (1/100 mm); leaves the optimal ones
//   uno-reader PIPE BOOK heights N        one line per row 1..N: "<height> <the
//                                         office's optimal height>", then
//                                         "adjusts 0|1" for the document
//   uno-reader PIPE BOOK sheets           the sheets' names, one a line, then
//                                         "undo <title>" for each undo step
//   uno-reader PIPE BOOK font HEIGHT      sets the default cell font's height
//   uno-reader PIPE BOOK format HEIGHT CODE  formats the first sheet's cells
//                                         directly, as a template may: font
//                                         height HEIGHT, and number format
//                                         CODE in column A
//   uno-reader PIPE BOOK digest N ROWS    columns 1..N of rows 1..ROWS read in
//                                         blocks: "<FNV-1a 64 of every cell, row
//                                         by row, as S<UTF-16 units> for a text or
//                                         N<%a> for a number, each then 0xFFFF>
//                                         <cells>", in hex and decimal
//   uno-reader PIPE BOOK state            "locked <0|1> used <last row>": whether
//                                         the document's controllers are locked,
//                                         and the used area's last row (from 1)
//   uno-reader PIPE - identity            the office's id (OfficeLink)
//   uno-reader PIPE - books               one line per open workbook, in the
//                                         office's order: "<uid>\t<title>"
// BOOK is a workbook's title, or "uid:" and its RuntimeUID (unique while the
// office runs). The office may give two open workbooks the same title (the
// number of a closed one is handed out again): a title two workbooks share
// is refused, never read. Exit status 0, or 1 with the reason on stderr.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/XUndoManager.hpp>
#include <com/sun/star/document/XUndoManagerSupplier.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/frame/XTitle.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/table/TableSortField.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/util/XSortable.hpp>

#include "classlib/automation/CellAddress.h"
#include "spreadsheet/calc/OfficeLink.h"

using namespace calc;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

namespace {

OUString Wide(const std::string& s) { return OUString::createFromAscii(s.c_str()); }

std::string Hex(const OUString& s) {
    std::string out;
    char buf[8];
    for (sal_Int32 i = 0; i < s.getLength(); ++i) {
        (void)std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(s[i]));
        out += buf;
    }
    return out;
}

std::string UidOf(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
    OUString uid;
    Reference<css::beans::XPropertySet> props(doc, UNO_QUERY);
    if (props.is() && props->getPropertySetInfo()->hasPropertyByName("RuntimeUID"))
        props->getPropertyValue("RuntimeUID") >>= uid;
    return uid.toUtf8().getStr();
}

std::string TitleOf(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
    Reference<css::frame::XTitle> t(doc, UNO_QUERY);
    return t.is() ? std::string(t->getTitle().toUtf8().getStr()) : std::string();
}

std::vector<Reference<css::sheet::XSpreadsheetDocument>> Workbooks(OfficeLink& link) {
    std::vector<Reference<css::sheet::XSpreadsheetDocument>> docs;
    Reference<css::container::XEnumeration> e = link.Desktop()->getComponents()->createEnumeration();
    while (e->hasMoreElements()) {
        Reference<css::sheet::XSpreadsheetDocument> doc(e->nextElement(), UNO_QUERY);
        if (doc.is()) docs.push_back(doc);
    }
    return docs;
}

Reference<css::sheet::XSpreadsheetDocument> DocumentOf(OfficeLink& link, const std::string& name) {
    static const std::string kUid = "uid:";
    const bool byUid = name.compare(0, kUid.size(), kUid) == 0;
    const std::string wanted = byUid ? name.substr(kUid.size()) : name;
    std::vector<Reference<css::sheet::XSpreadsheetDocument>> found;
    std::string uids;
    for (const auto& doc : Workbooks(link))
        if ((byUid ? UidOf(doc) : TitleOf(doc)) == wanted) {
            found.push_back(doc);
            uids += (uids.empty() ? "" : ", ") + UidOf(doc);
        }
    if (found.empty()) throw std::runtime_error("no workbook " + name);
    if (found.size() > 1)
        throw std::runtime_error(std::to_string(found.size()) + " open workbooks are titled " + name + " (uids " +
                                 uids + "): name one as uid:<uid>");
    return found[0];
}

Reference<css::sheet::XSpreadsheet> FirstSheetOf(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
    Reference<css::container::XIndexAccess> sheets(doc->getSheets(), UNO_QUERY_THROW);
    return Reference<css::sheet::XSpreadsheet>(sheets->getByIndex(0), UNO_QUERY_THROW);
}

void Widths(const Reference<css::sheet::XSpreadsheet>& sheet, int n) {
    Reference<css::container::XIndexAccess> columns(
        Reference<css::table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getColumns(), UNO_QUERY_THROW);
    for (int c = 0; c < n; ++c) {
        Reference<css::beans::XPropertySet> column(columns->getByIndex(c), UNO_QUERY_THROW);
        sal_Int32 width = 0, optimal = 0;
        column->getPropertyValue("Width") >>= width;
        column->setPropertyValue("OptimalWidth", css::uno::Any(true));
        column->getPropertyValue("Width") >>= optimal;
        std::printf("%d %d\n", static_cast<int>(width), static_cast<int>(optimal));
    }
}

// Each row's height and the office's optimal height, then whether the
// document adjusts row heights as cells change.
void Heights(const Reference<css::sheet::XSpreadsheetDocument>& doc, const Reference<css::sheet::XSpreadsheet>& sheet,
             int n) {
    Reference<css::container::XIndexAccess> rows(
        Reference<css::table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getRows(), UNO_QUERY_THROW);
    for (int r = 0; r < n; ++r) {
        Reference<css::beans::XPropertySet> row(rows->getByIndex(r), UNO_QUERY_THROW);
        sal_Int32 height = 0, optimal = 0;
        row->getPropertyValue("Height") >>= height;
        row->setPropertyValue("OptimalHeight", css::uno::Any(true));
        row->getPropertyValue("Height") >>= optimal;
        std::printf("%d %d\n", static_cast<int>(height), static_cast<int>(optimal));
    }
    bool adjusts = false;
    Reference<css::beans::XPropertySet>(doc, UNO_QUERY_THROW)->getPropertyValue("IsAdjustHeightEnabled") >>= adjusts;
    std::printf("adjusts %d\n", adjusts ? 1 : 0);
}

void Sheets(const Reference<css::sheet::XSpreadsheetDocument>& doc) {
    for (const OUString& name : doc->getSheets()->getElementNames()) std::printf("%s\n", name.toUtf8().getStr());
    Reference<css::document::XUndoManager> undo =
        Reference<css::document::XUndoManagerSupplier>(doc, UNO_QUERY_THROW)->getUndoManager();
    for (const OUString& title : undo->getAllUndoActionTitles()) std::printf("undo %s\n", title.toUtf8().getStr());
}

void Font(const Reference<css::sheet::XSpreadsheetDocument>& doc, float height) {
    Reference<css::container::XNameAccess> families(
        Reference<css::style::XStyleFamiliesSupplier>(doc, UNO_QUERY_THROW)->getStyleFamilies(), UNO_QUERY_THROW);
    Reference<css::container::XNameAccess> styles(families->getByName("CellStyles"), UNO_QUERY_THROW);
    Reference<css::beans::XPropertySet>(styles->getByName("Default"), UNO_QUERY_THROW)
        ->setPropertyValue("CharHeight", css::uno::Any(height));
}

void Format(const Reference<css::sheet::XSpreadsheetDocument>& doc, const Reference<css::sheet::XSpreadsheet>& sheet,
            float height, const std::string& code) {
    Reference<css::beans::XPropertySet>(sheet, UNO_QUERY_THROW)->setPropertyValue("CharHeight", css::uno::Any(height));
    Reference<css::util::XNumberFormats> formats =
        Reference<css::util::XNumberFormatsSupplier>(doc, UNO_QUERY_THROW)->getNumberFormats();
    const css::lang::Locale locale;
    const OUString text = OUString::fromUtf8(code.c_str());
    sal_Int32 key = formats->queryKey(text, locale, false);
    if (key < 0) key = formats->addNew(text, locale);
    Reference<css::table::XColumnRowRange> columns(sheet, UNO_QUERY_THROW);
    Reference<css::beans::XPropertySet>(columns->getColumns()->getByIndex(0), UNO_QUERY_THROW)
        ->setPropertyValue("NumberFormat", css::uno::Any(key));
}

std::string Address(sal_Int32 c, sal_Int32 r) { return classlib::CellAddress(c + 1, r + 1); }

void Cells(const Reference<css::sheet::XSpreadsheet>& sheet, const std::string& range) {
    Reference<css::sheet::XCellRangeAddressable> area(sheet->getCellRangeByName(Wide(range)), UNO_QUERY_THROW);
    const css::table::CellRangeAddress a = area->getRangeAddress();
    for (sal_Int32 r = a.StartRow; r <= a.EndRow; ++r)
        for (sal_Int32 c = a.StartColumn; c <= a.EndColumn; ++c) {
            Reference<css::table::XCell> cell = sheet->getCellByPosition(c, r);
            const std::string at = Address(c, r);
            switch (cell->getType()) {
            case css::table::CellContentType_EMPTY: std::printf("%s EMPTY\n", at.c_str()); break;
            case css::table::CellContentType_VALUE: std::printf("%s VALUE %a\n", at.c_str(), cell->getValue()); break;
            case css::table::CellContentType_TEXT:
                std::printf("%s TEXT %s\n", at.c_str(),
                            Hex(Reference<css::text::XText>(cell, UNO_QUERY_THROW)->getString()).c_str());
                break;
            default: std::printf("%s FORMULA %s\n", at.c_str(), Hex(cell->getFormula()).c_str()); break;
            }
        }
}

void Shown(const Reference<css::sheet::XSpreadsheetDocument>& doc, const Reference<css::sheet::XSpreadsheet>& sheet,
           const std::string& range) {
    const Reference<css::util::XNumberFormats> formats =
        Reference<css::util::XNumberFormatsSupplier>(doc, UNO_QUERY_THROW)->getNumberFormats();
    Reference<css::sheet::XCellRangeAddressable> area(sheet->getCellRangeByName(Wide(range)), UNO_QUERY_THROW);
    const css::table::CellRangeAddress a = area->getRangeAddress();
    static const char* const types[] = {"EMPTY", "VALUE", "TEXT", "FORMULA"};
    for (sal_Int32 r = a.StartRow; r <= a.EndRow; ++r)
        for (sal_Int32 c = a.StartColumn; c <= a.EndColumn; ++c) {
            Reference<css::table::XCell> cell = sheet->getCellByPosition(c, r);
            sal_Int32 key = 0;
            Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)->getPropertyValue("NumberFormat") >>= key;
            sal_Int16 type = 0;
            formats->getByKey(key)->getPropertyValue("Type") >>= type;
            const std::string shown = Hex(Reference<css::text::XText>(cell, UNO_QUERY_THROW)->getString());
            std::printf("%s %s %a %d %s\n", Address(c, r).c_str(), types[static_cast<int>(cell->getType()) & 3],
                        cell->getValue(), static_cast<int>(type), shown.empty() ? "-" : shown.c_str());
        }
}

void Sort(const Reference<css::sheet::XSpreadsheet>& sheet, const std::string& range) {
    Reference<css::util::XSortable> sortable(sheet->getCellRangeByName(Wide(range)), UNO_QUERY_THROW);
    css::uno::Sequence<css::table::TableSortField> fields(1);
    fields.getArray()[0].Field = 0;
    fields.getArray()[0].IsAscending = true;
    css::uno::Sequence<css::beans::PropertyValue> descriptor(2);
    descriptor.getArray()[0].Name = "SortFields";
    descriptor.getArray()[0].Value <<= fields;
    descriptor.getArray()[1].Name = "ContainsHeader";
    descriptor.getArray()[1].Value <<= false;
    sortable->sort(descriptor);
}

void Digest(const Reference<css::sheet::XSpreadsheet>& sheet, int columns, int rows) {
    uint64_t hash = 14695981039346656037ull;
    const auto add = [&hash](uint16_t unit) {
        hash = (hash ^ (unit & 0xFF)) * 1099511628211ull;
        hash = (hash ^ (unit >> 8)) * 1099511628211ull;
    };
    long long cells = 0;
    constexpr int kBlockRows = 50000;
    for (int r0 = 0; r0 < rows; r0 += kBlockRows) {
        const int r1 = std::min(rows, r0 + kBlockRows) - 1;
        const css::uno::Sequence<css::uno::Sequence<css::uno::Any>> data =
            Reference<css::sheet::XCellRangeData>(sheet->getCellRangeByPosition(0, r0, columns - 1, r1), UNO_QUERY_THROW)
                ->getDataArray();
        for (const auto& row : data)
            for (const css::uno::Any& v : row) {
                OUString text;
                double number = 0;
                if (v >>= text) {
                    add('S');
                    for (sal_Int32 i = 0; i < text.getLength(); ++i) add(text[i]);
                } else if (v >>= number) {
                    char buf[64];
                    (void)std::snprintf(buf, sizeof buf, "%a", number);
                    add('N');
                    for (const char* c = buf; *c; ++c) add(static_cast<uint16_t>(*c));
                }
                add(0xFFFF);
                ++cells;
            }
    }
    std::printf("%016llx %lld\n", static_cast<unsigned long long>(hash), cells);
}

void Formula(const Reference<css::sheet::XSpreadsheet>& sheet, const std::string& at, const std::string& formula) {
    Reference<css::table::XCell> cell = sheet->getCellRangeByName(Wide(at))->getCellByPosition(0, 0);
    cell->setFormula(OUString::fromUtf8(formula.c_str()));
    const double value = cell->getValue();
    cell->setFormula(OUString());
    std::printf("%a\n", value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string what = argv[3];
    try {
        classlib::TOfficeSettings settings;
        settings.PipeName = argv[1];
        std::shared_ptr<OfficeLink> link = OfficeLink::Attach(settings);
        if (what == "identity") {
            std::printf("%s\n", link->OfficeId().c_str());
            return 0;
        }
        if (what == "books" && argc == 4) {
            for (const auto& doc : Workbooks(*link)) std::printf("%s\t%s\n", UidOf(doc).c_str(), TitleOf(doc).c_str());
            (void)std::fflush(stdout);
            return 0;
        }
        Reference<css::sheet::XSpreadsheetDocument> doc = DocumentOf(*link, argv[2]);
        Reference<css::sheet::XSpreadsheet> sheet = FirstSheetOf(doc);
        if (what == "cells" && argc == 5)
            Cells(sheet, argv[4]);
        else if (what == "shown" && argc == 5)
            Shown(doc, sheet, argv[4]);
        else if (what == "sort" && argc == 5)
            Sort(sheet, argv[4]);
        else if (what == "state" && argc == 4) {
            Reference<css::sheet::XSheetCellCursor> cursor(sheet->createCursor(), UNO_QUERY_THROW);
            Reference<css::sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
            const int last = Reference<css::sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress().EndRow + 1;
            std::printf("locked %d used %d\n", Reference<css::frame::XModel>(doc, UNO_QUERY_THROW)->hasControllersLocked() ? 1 : 0,
                        last);
        } else if (what == "digest" && argc == 6)
            Digest(sheet, static_cast<int>(std::strtol(argv[4], nullptr, 10)),
                   static_cast<int>(std::strtol(argv[5], nullptr, 10)));
        else if (what == "formula" && argc == 6)
            Formula(sheet, argv[4], argv[5]);
        else if (what == "heights" && argc == 5)
            Heights(doc, sheet, static_cast<int>(std::strtol(argv[4], nullptr, 10)));
        else if (what == "widths" && argc == 5)
            Widths(sheet, static_cast<int>(std::strtol(argv[4], nullptr, 10)));
        else if (what == "sheets" && argc == 4)
            Sheets(doc);
        else if (what == "font" && argc == 5)
            Font(doc, std::strtof(argv[4], nullptr));
        else if (what == "format" && argc == 6)
            Format(doc, sheet, std::strtof(argv[4], nullptr), argv[5]);
        else
            return 2;
        sheet.clear();
        doc.clear();
    } catch (const LinkError& e) {
        (void)std::fprintf(stderr, "uno-reader: %s\n", e.text.c_str());
        return 1;
    } catch (const css::uno::Exception& e) {
        (void)std::fprintf(stderr, "uno-reader: %s\n", e.Message.toUtf8().getStr());
        return 1;
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "uno-reader: %s\n", e.what());
        return 1;
    }
    (void)std::fflush(stdout);
    return 0;
}
