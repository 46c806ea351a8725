// A second connection to the running office, in a process of its own: the
// end-to-end test reads what the demo exported through it.
//   office-reader names              the open workbooks' names, one a line
//   office-reader cells W COLS ROWS  workbook W's cells from A1, one row a
//                                    line, tab-separated (numbers in their
//                                    shortest form)
//   office-reader widths W COLS      workbook W's column widths (1/100 mm)
//   office-reader visible W          1 when workbook W's window is shown
// W is a workbook's name as `names` gives it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "classlib/automation/Excel.h"

using namespace classlib;

namespace {

String Address(int col, int row) { return String(1, static_cast<char>('A' + col - 1)) + IntToStr(int32_t{row}); }

IDispatchPtr Cell(TExcelApplication& app, int col, int row) {
    const String a = Address(col, row);
    return GetObjectProperty(app.Cells(), xlRange, {Variant(a), Variant(a)});
}

String Text(const Variant& v) {
    if (v.VarType() == TVarType::varDouble) {
        const double d = v.Double();
        char buf[64];
        if (std::floor(d) == d && std::fabs(d) < 1e15)
            std::snprintf(buf, sizeof buf, "%.0f", d);
        else
            std::snprintf(buf, sizeof buf, "%.15g", d);
        return buf;
    }
    return v.IsEmpty() ? String() : v.AsString();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string what = argv[1];
    try {
        TExcelApplication app(nullptr);
        app.SetConnectKind(ckRunningInstance);
        app.Connect();
        WorkbooksPtr books = app.Workbooks();
        if (what == "names") {
            for (int32_t i = 1; i <= books->Count(); ++i) std::printf("%s\n", books->Item(Variant(i))->Name().c_str());
            return 0;
        }
        if (argc < 3) return 2;
        books->Item(Variant(String(argv[2])))->Activate(0);
        if (what == "visible") {
            std::printf("%d\n", app.Visible(0) ? 1 : 0);
        } else if (what == "cells" && argc == 5) {
            for (int r = 1; r <= std::atoi(argv[4]); ++r)
                for (int c = 1; c <= std::atoi(argv[3]); ++c)
                    std::printf("%s%s", Text(GetProperty(Cell(app, c, r), xlValue)).c_str(),
                                c == std::atoi(argv[3]) ? "\n" : "\t");
        } else if (what == "widths" && argc == 4) {
            for (int c = 1; c <= std::atoi(argv[3]); ++c)
                std::printf("%d\n", GetProperty(Cell(app, c, 1), xlColumnWidth).Integer());
        } else {
            return 2;
        }
        app.Disconnect();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "office-reader: %s\n", e.what());
        return 1;
    }
    return 0;
}
