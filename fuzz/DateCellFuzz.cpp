// The date-cell rule. An accepted text is rendered back here from its serial
// and its format code, independently of the rule (the C library's calendar
// for the day, the format code read token by token): it must give exactly
// the same characters, with the serial within a tenth of a millisecond
// of the instant, so that the office shows the text as written. A refused
// text leaves the serial and format untouched and stays a text cell. The
// in-memory server stores the same serial and format. Each input is tried as
// bytes (one character each) and as UTF-16 units.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "FuzzCheck.h"
#include "classlib/automation/Excel.h"
#include "classlib/automation/Office.h"
#include "classlib/core/TypedCells.h"
#include "spreadsheet/memory/MemorySpreadsheet.h"

using namespace classlib;

namespace {

constexpr double kDayMs = 86400000.0;

std::string Two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// The text that `format` shows for `serial`, or "" when the serial is no
// whole millisecond that its decimals can show.
std::string Render(double serial, const std::string& code) {
    const double exact = serial * kDayMs;
    const long long ms = std::llround(exact);
    if (std::fabs(exact - static_cast<double>(ms)) > 0.1) return "";
    const long long days = ms / 86400000, msOfDay = ms % 86400000;
    const std::time_t seconds = static_cast<std::time_t>(days - 25569) * 86400;  // 1970-01-01 is 25569
    std::tm tm{};
    if (!gmtime_r(&seconds, &tm)) return "";
    std::string out;
    bool afterHours = false;
    for (size_t i = 0; i < code.size();) {
        if (code.compare(i, 4, "YYYY") == 0) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d", tm.tm_year + 1900);
            out += buf;
            i += 4;
        } else if (code.compare(i, 2, "MM") == 0) {
            out += afterHours ? Two(static_cast<int>(msOfDay / 60000 % 60)) : Two(tm.tm_mon + 1);
            i += 2;
        } else if (code.compare(i, 2, "DD") == 0) {
            out += Two(tm.tm_mday);
            i += 2;
        } else if (code.compare(i, 2, "HH") == 0) {
            out += Two(static_cast<int>(msOfDay / 3600000));
            afterHours = true;
            i += 2;
        } else if (code.compare(i, 2, "SS") == 0) {
            out += Two(static_cast<int>(msOfDay / 1000 % 60));
            i += 2;
        } else if (code[i] == '.') {
            size_t n = 0;
            while (i + 1 + n < code.size() && code[i + 1 + n] == '0') ++n;
            char buf[8];
            std::snprintf(buf, sizeof buf, "%03d", static_cast<int>(msOfDay % 1000));
            if (std::strspn(buf + n, "0") != 3 - n) return "";  // finer than the format shows
            out += '.';
            out.append(buf, n);
            i += 1 + n;
        } else if (code[i] == '"') {
            const size_t end = code.find('"', i + 1);
            out += code.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            out += code[i++];
        }
    }
    // A time alone is a fraction of a day; a date lies within 1900-03-01 and 9999-12-31.
    const bool dated = code[0] == 'Y';
    if (dated ? (days < 61 || days > 2958465) : days != 0) return "";
    return out;
}

std::shared_ptr<memsheet::TMemorySpreadsheet> Server() {
    static auto server = memsheet::TMemorySpreadsheet::Create();
    return server;
}

// One connection and one workbook of the in-memory server for the whole run.
TExcelApplication& App() {
    static auto registration = Server()->Register();
    static TExcelApplication* app = [] {
        TOfficeSettings s = OfficeSettings();
        s.TypedNumbers = true;
        s.TypedDates = true;
        SetOfficeSettings(s);
        auto* a = new TExcelApplication(nullptr);
        a->Connect();
        a->Workbooks()->Add(EmptyParam(), 0);
        return a;
    }();
    return *app;
}

void Check(const WideString& text) {
    double serial = -1.5;
    TCellFormat format = 7;
    const bool date = IsoDateTime(text.data(), text.size(), serial, format);
    if (date) {
        std::string ascii;
        for (char16_t c : text) {
            FUZZ_CHECK(c < 128);
            ascii += static_cast<char>(c);
        }
        FUZZ_CHECK(IsDateFormat(format));
        FUZZ_CHECK(Render(serial, DateFormatCode(format)) == ascii);
    } else {
        FUZZ_CHECK(serial == -1.5 && format == 7);
    }
    const TTypedCell typed = TypeCell(text, true, true);
    FUZZ_CHECK((typed.Type == TCellType::DateTime) == date);
    FUZZ_CHECK(TypeCell(text, true, false).Type != TCellType::DateTime);
    if (typed.Type == TCellType::Number && IsFixedFormat(typed.Format)) {
        // Exactly the text's decimals, and a value General would show otherwise.
        const size_t point = text.find(u'.');
        FUZZ_CHECK(point != WideString::npos && text.size() - point - 1 == typed.Format);
        FUZZ_CHECK(std::fabs(typed.Value) < 1e-9 && typed.Value != 0);
    }
    TExcelApplication& app = App();
    IDispatchPtr cell = GetObjectProperty(app.Cells(), xlRange, {Variant("A1"), Variant("A1")});
    PutProperty(cell, xlValue, {Variant(text)});
    const Variant back = GetProperty(cell, xlValue);
    Server()->ClearCalls();
    const int book = Server()->WorkbookCount() - 1;
    if (date) {
        FUZZ_CHECK(back.VarType() == TVarType::varDouble && back.Double() == serial);
        FUZZ_CHECK(Server()->Format(book, "A1") == format);
    } else if (typed.Type == TCellType::Text) {
        FUZZ_CHECK(text.empty() ? back.IsEmpty() : back.VarType() == TVarType::varOleStr && back.OleStr() == text);
        FUZZ_CHECK(Server()->Format(book, "A1") == kGeneralFormat);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WideString bytes;
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char16_t>(data[i]);
    Check(bytes);
    WideString units(size / 2, u'\0');
    if (!units.empty()) std::memcpy(&units[0], data, units.size() * sizeof(char16_t));
    Check(units);
    return 0;
}
