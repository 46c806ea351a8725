// The number-cell rule. An accepted text is its value's shortest fixed
// rendering, found here independently of the rule (the fewest decimals that
// snprintf needs for strtod to give the value back), within 15 significant
// digits and never -0; the in-memory server then stores exactly that value,
// unless it needs more than 20 decimals to show its digits (a value below
// 1e-9 that no number format shows exactly), which stays text. A refused
// text stays a text cell with exactly the characters written.
// Each input is tried as bytes (one character each) and as UTF-16 units.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "classlib/automation/Excel.h"
#include "classlib/automation/Office.h"
#include "classlib/core/TypedCells.h"
#include "spreadsheet/memory/MemorySpreadsheet.h"

using namespace classlib;

namespace {

// The shortest "%.Nf" text that reads back as `v`.
std::string ShortestFixed(double v) {
    static char buf[1200];
    for (int decimals = 0; decimals <= 1100; ++decimals) {
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
        if (std::strtod(buf, nullptr) == v) return buf;
    }
    return std::string();
}

int SignificantDigits(const std::string& s) {
    int n = 0;
    for (char c : s)
        if (c >= '1' && c <= '9') ++n;
        else if (c == '0' && n > 0) ++n;
    return n;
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
        s.TypedDates = false;  // date texts are fuzz_date_cell's
        SetOfficeSettings(s);
        auto* a = new TExcelApplication(nullptr);
        a->Connect();
        a->Workbooks()->Add(EmptyParam(), 0);
        return a;
    }();
    return *app;
}

void Check(const WideString& text) {
    double value = -1.5;
    const bool canonical = CanonicalNumber(text, value);
    const bool number = canonical && TypeCell(text, true, false).Type == TCellType::Number;
    if (canonical && !number) FUZZ_CHECK(text.size() - text.find(u'.') - 1 > 20 && std::fabs(value) < 1e-9);
    if (canonical) {
        std::string ascii;
        for (char16_t c : text) {
            FUZZ_CHECK(c < 128);
            ascii += static_cast<char>(c);
        }
        FUZZ_CHECK(std::strtod(ascii.c_str(), nullptr) == value);
        FUZZ_CHECK(ShortestFixed(value) == ascii);
        FUZZ_CHECK(SignificantDigits(ascii) <= 15);
        FUZZ_CHECK(!(value == 0 && std::signbit(value)));
    } else {
        FUZZ_CHECK(value == -1.5);
    }
    TExcelApplication& app = App();
    IDispatchPtr cell = GetObjectProperty(app.Cells(), xlRange, {Variant("A1"), Variant("A1")});
    PutProperty(cell, xlValue, {Variant(text)});
    const Variant back = GetProperty(cell, xlValue);
    Server()->ClearCalls();
    if (number) {
        FUZZ_CHECK(back.VarType() == TVarType::varDouble && back.Double() == value);
    } else if (text.empty()) {
        FUZZ_CHECK(back.IsEmpty());
    } else {
        FUZZ_CHECK(back.VarType() == TVarType::varOleStr && back.OleStr() == text);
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
