// CsvImport: the field encoding and the stream import.
#include "spreadsheet/calc/tools/CsvImport.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/frame/XLoadable.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/io/SequenceInputStream.hpp>
#include <com/sun/star/io/XSeekableInputStream.hpp>
#include <rtl/ustring.hxx>

#include "classlib/core/SysUtils.h"

namespace calc {

using css::uno::Any;
using css::uno::Sequence;
using css::uno::UNO_QUERY_THROW;

// separator 44 (,), text delimiter 34 ("), character set 76 (UTF-8), from
// line 1, no column types (standard), language 1033 (en-US: '.' is the
// decimal point), quoted fields as text, no special numbers, three export
// tokens, export sheets, formulas not evaluated.
const char* const kCsvFilterOptions = "44,34,76,1,,1033,true,false,false,false,false,0,false";

bool AppendCsvField(std::string& csv, const char16_t* text, size_t length, bool typed) {
    if (length == 0) return true;
    double number = 0;
    if (typed && classlib::CanonicalNumber(text, length, number)) {
        for (size_t i = 0; i < length; ++i) csv.push_back(static_cast<char>(text[i]));  // ASCII by the rule
        return true;
    }
    const size_t start = csv.size();
    csv.push_back('"');
    for (size_t i = 0; i < length; ++i) {
        uint32_t u = text[i];
        if (u == 0) {
            csv.resize(start);
            return false;
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (u > 0xDBFF || i + 1 == length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                csv.resize(start);
                return false;
            }
            u = 0x10000 + ((u - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (u < 0x80) {
            if (u == '"') csv.push_back('"');
            csv.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            csv.push_back(static_cast<char>(0xC0 | (u >> 6)));
            csv.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
            csv.push_back(static_cast<char>(0xE0 | (u >> 12)));
            csv.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            csv.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            csv.push_back(static_cast<char>(0xF0 | (u >> 18)));
            csv.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
            csv.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            csv.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    csv.push_back('"');
    return true;
}

Reference<css::sheet::XSpreadsheetDocument> LoadCsv(OfficeLink& link, const std::string& csv) {
    // The stream is made in the office, so the bytes cross once, in one call.
    Sequence<sal_Int8> bytes(reinterpret_cast<const sal_Int8*>(csv.data()), static_cast<sal_Int32>(csv.size()));
    Reference<css::io::XSeekableInputStream> stream =
        css::io::SequenceInputStream::createStreamFromSequence(link.Context(), bytes);
    Sequence<css::beans::PropertyValue> props(4);
    css::beans::PropertyValue* p = props.getArray();
    p[0].Name = "FilterName";
    p[0].Value <<= rtl::OUString("Text - txt - csv (StarCalc)");
    p[1].Name = "FilterOptions";
    p[1].Value <<= rtl::OUString::createFromAscii(kCsvFilterOptions);
    p[2].Name = "InputStream";
    p[2].Value <<= Reference<css::io::XInputStream>(stream, UNO_QUERY_THROW);
    p[3].Name = "URL";
    p[3].Value <<= rtl::OUString("private:stream");
    // A document without a frame or view: a headless office (7.4) that
    // closes a loaded CSV document with a view can crash afterwards in a
    // repaint of that view's selection.
    const Reference<css::uno::XComponentContext> context = link.Context();
    Reference<css::frame::XLoadable> doc(context->getServiceManager()->createInstanceWithContext(
                                             "com.sun.star.sheet.SpreadsheetDocument", context),
                                         UNO_QUERY_THROW);
    doc->load(props);
    return Reference<css::sheet::XSpreadsheetDocument>(doc, UNO_QUERY_THROW);
}

}  // namespace calc
