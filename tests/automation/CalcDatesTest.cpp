// Dates, times and numbers as the office shows them: every shape of a date
// or time text and its near misses, written through the Calc module each
// way a cell travels, read back by a second connection (uno-reader) with
// the cell's type, its number format's type, its value and its shown text.
// CTest runs it in the shared office and in offices started with a German
// and a US English locale setting (SHEETCAST_TEST_OFFICE_LOCALE).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "classlib/automation/Excel.h"
#include "classlib/automation/Office.h"
#include "support/OfficeSkip.h"
#include "tests/automation/OfficeTestSupport.h"

using namespace classlib;
using namespace officetest;

namespace {

// The type bits of com.sun.star.util.NumberFormat (DEFINED left out).
enum FormatType { kDate = 2, kTime = 4, kDateTime = 6, kNumber = 16 };

enum Kind { kText, kNum, kDay, kClock, kMoment };

struct Case {
    String text;
    Kind kind;
    double value;  // of a date, a time or a number
};

constexpr double kSecond = 1.0 / 86400;
double At(double days, int h, int m, double s) { return days + ((h * 60 + m) * 60 + s) * kSecond; }

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        // every shape
        {"2024-01-15", kDay, 45306}, {"2024-02-29", kDay, 45351}, {"2000-02-29", kDay, 36585},
        {"1900-03-01", kDay, 61}, {"9999-12-31", kDay, 2958465},
        {"2024-01-15 13:45", kMoment, At(45306, 13, 45, 0)}, {"2024-01-15 13:45:00", kMoment, At(45306, 13, 45, 0)},
        {"2024-01-15T13:45", kMoment, At(45306, 13, 45, 0)}, {"2024-01-15T13:45:00", kMoment, At(45306, 13, 45, 0)},
        {"2024-01-15 00:00:00", kMoment, 45306}, {"2024-01-15 23:59:59", kMoment, At(45306, 23, 59, 59)},
        {"13:45:00", kClock, At(0, 13, 45, 0)}, {"00:00:00", kClock, 0}, {"23:59:59", kClock, At(0, 23, 59, 59)},
        // fractions of a second, to the millisecond
        {"13:45:00.5", kClock, At(0, 13, 45, 0.5)}, {"13:45:00.25", kClock, At(0, 13, 45, 0.25)},
        {"23:59:59.999", kClock, At(0, 23, 59, 59.999)}, {"00:00:00.001", kClock, At(0, 0, 0, 0.001)},
        {"2024-01-15 13:45:00.123", kMoment, At(45306, 13, 45, 0.123)},
        {"2024-01-15T23:59:59.999", kMoment, At(45306, 23, 59, 59.999)},
        {"9999-12-31 23:59:59.999", kMoment, At(2958465, 23, 59, 59.999)},
        {"1900-03-01 00:00:00.001", kMoment, At(61, 0, 0, 0.001)},
        // invalid dates and times
        {"2024-02-30", kText, 0}, {"2023-02-29", kText, 0}, {"2024-13-01", kText, 0}, {"2024-00-10", kText, 0},
        {"2024-01-00", kText, 0}, {"2024-04-31", kText, 0}, {"24:00:00", kText, 0}, {"12:60:00", kText, 0},
        {"12:00:60", kText, 0}, {"23:59:60", kText, 0}, {"2024-01-15 24:00", kText, 0},
        // days the office's date system cannot hold exactly
        {"1900-02-29", kText, 0}, {"1900-02-28", kText, 0}, {"1900-01-01", kText, 0}, {"1899-12-31", kText, 0},
        {"1899-12-30", kText, 0}, {"1899-12-29", kText, 0}, {"0001-01-01", kText, 0},
        // other orders, separators and widths
        {"01/02/2024", kText, 0}, {"15.01.2024", kText, 0}, {"2024-1-5", kText, 0}, {"2024/01/15", kText, 0},
        {"1-2", kText, 0}, {"24-01-15", kText, 0}, {"+2024-01-15", kText, 0},
        {"12024-01-15", kText, 0}, {"1:45:00", kText, 0}, {"2024-01-15  13:45", kText, 0},
        {"2024-01-15t13:45", kText, 0}, {"2024-01-15 13:45:0", kText, 0}, {"2024-01-15_13:45", kText, 0},
        // blanks, an apostrophe, zones, names, minutes alone, too fine a second
        {" 2024-01-15", kText, 0}, {"2024-01-15 ", kText, 0}, {"'2024-01-15", kText, 0}, {"2024-01-15Z", kText, 0},
        {"2024-01-15T13:45:00Z", kText, 0}, {"2024-01-15T13:45:00+02:00", kText, 0}, {"15 Jan 2024", kText, 0},
        {"Jan 15, 2024", kText, 0}, {"13:45", kText, 0}, {"13:45:00.1234", kText, 0}, {"13:45:00.", kText, 0},
        {"13:45:00,5", kText, 0},
        // numbers show their digits
        {"42", kNum, 42}, {"20240115", kNum, 20240115}, {"3.5", kNum, 3.5}, {"-0.25", kNum, -0.25}, {"0.000000001", kNum, 1e-9},
        {"0.000000000123", kNum, 1.23e-10}, {"-0.00000000005", kNum, -5e-11},
        {"0.0000000000000000001", kNum, 1e-19},
        {"0.00000000000000000123", kNum, 1.23e-18}, {"0.000000000000000000001", kText, 0},
    };
    return cases;
}

// One cell as uno-reader's "shown" gives it.
struct Shown {
    String type;
    double value = 0;
    int format = 0;
    WideString text;
};

std::map<String, Shown> ParseShown(const std::string& out) {
    std::map<String, Shown> cells;
    std::istringstream in(out);
    std::string address, type, value, hex;
    int format = 0;
    while (in >> address >> type >> value >> format >> hex) {
        Shown& s = cells[address];
        s.type = type;
        s.value = std::strtod(value.c_str(), nullptr);
        s.format = format & ~1;
        if (hex != "-")
            for (size_t i = 0; i + 4 <= hex.size(); i += 4)
                s.text += static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16));
    }
    return cells;
}

String Locale() {
    const char* v = std::getenv("SHEETCAST_TEST_OFFICE_LOCALE");
    return v ? v : "";
}

// A number's text as the office locale shows it.
String Localized(String text) {
    if (Locale() == "de-DE")
        for (char& c : text)
            if (c == '.') c = ',';
    return text;
}

class CalcDates : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = testsupport::SharedOfficeSkipReason(); !why.empty()) GTEST_SKIP() << why;
        reader_ = std::getenv("SHEETCAST_UNO_READER");
        if (!reader_) GTEST_SKIP() << "needs the UNO reader";
        Settings(true, true, true);
    }
    void TearDown() override {
        for (auto& book : opened_) {
            try {
                book->Close(Variant(false), 0);
            } catch (const Exception&) {
            }
        }
        opened_.clear();
    }
    static void Settings(bool writeBehind, bool numbers, bool dates) {
        TOfficeSettings s = OfficeSettings();
        s.Headless = THeadless::Always;
        s.WriteBehind = writeBehind;
        s.TypedNumbers = numbers;
        s.TypedDates = dates;
        SetOfficeSettings(s);
    }
    String Add(TExcelApplication& app) {
        _WorkbookPtr book = app.Workbooks()->Add(EmptyParam(), 0);
        opened_.push_back(book);
        return book->Name();
    }
    std::unique_ptr<TExcelApplication> Attach() {
        auto app = std::make_unique<TExcelApplication>(nullptr);
        app->SetConnectKind(ckRunningInstance);
        app->Connect();
        return app;
    }
    std::string Reader(const std::vector<std::string>& args) {
        std::vector<std::string> all = {std::getenv("SHEETCAST_OFFICE_PIPE")};
        all.insert(all.end(), args.begin(), args.end());
        int status = 0;
        const std::string out = RunProgram(reader_, all, status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }

    const char* reader_ = nullptr;
    std::vector<_WorkbookPtr> opened_;
};

}  // namespace

TEST_F(CalcDates, EveryShapeAndNearMissReadsAsWrittenThroughASecondConnection) {
    SCOPED_TRACE("office locale " + (Locale().empty() ? String("of the shared office") : Locale()));
    const std::vector<Case>& cases = Cases();
    const int n = static_cast<int>(cases.size());
    enum Mode { kBlocks, kSingleCells, kRectangles, kDatesText, kNumbersText };
    const char* modeName[] = {"write-behind blocks", "single writes", "two-cell rectangles", "DATES=text",
                              "NUMBERS=text"};
    for (Mode mode : {kBlocks, kSingleCells, kRectangles, kDatesText, kNumbersText}) {
        SCOPED_TRACE(modeName[mode]);
        Settings(mode != kSingleCells, mode != kNumbersText, mode != kDatesText);
        auto app = Attach();
        const String name = Add(*app);
        for (int i = 0; i < n; ++i) {
            const String row = IntToStr(i + 2);
            if (mode == kRectangles) {
                IDispatchPtr pair = GetObjectProperty(app->Cells(), xlRange, {Variant("B" + row), Variant("C" + row)});
                PutProperty(pair, xlValue, {Variant(cases[static_cast<size_t>(i)].text)});
            } else {
                WriteCell(*app, "B" + row, cases[static_cast<size_t>(i)].text);
            }
        }
        // The first connection's Value get: the serial of a date-time.
        const Variant first = ReadCell(*app, "B2");
        if (mode == kDatesText) {
            EXPECT_EQ(first.VarType(), TVarType::varOleStr) << first.Describe();
        } else {
            ASSERT_EQ(first.VarType(), TVarType::varDouble) << first.Describe();
            EXPECT_EQ(first.Double(), 45306);
        }
        const std::map<String, Shown> seen = ParseShown(Reader({name, "shown", "B2:C" + IntToStr(n + 1)}));
        for (int i = 0; i < n; ++i) {
            const Case& c = cases[static_cast<size_t>(i)];
            SCOPED_TRACE(c.text);
            Kind kind = c.kind;
            if ((mode == kDatesText && kind >= kDay) || (mode == kNumbersText && kind == kNum)) kind = kText;
            for (const String column : {"B", "C"}) {
                const Shown& cell = seen.at(column + IntToStr(i + 2));
                if (column == "C" && mode != kRectangles) {
                    EXPECT_EQ(cell.type, "EMPTY");
                    continue;
                }
                const String shown = FromUtf16(cell.text);
                if (kind == kText) {
                    EXPECT_EQ(cell.type, "TEXT");
                    EXPECT_EQ(shown, c.text);
                    EXPECT_EQ(cell.format & kDateTime, 0) << cell.format;
                    continue;
                }
                EXPECT_EQ(cell.type, "VALUE");
                if (kind == kNum) {
                    EXPECT_EQ(cell.value, c.value);
                    EXPECT_EQ(cell.format, kNumber);
                    EXPECT_EQ(shown, Localized(c.text));
                    continue;
                }
                EXPECT_NEAR(cell.value, c.value, 1e-9 * (c.value > 1 ? c.value : 1));
                EXPECT_EQ(cell.format, kind == kDay ? kDate : kind == kClock ? kTime : kDateTime);
                EXPECT_EQ(shown, c.text);
            }
        }
    }
}

TEST_F(CalcDates, ADateCellComputesAndSortsAsADateInTheOffice) {
    auto app = Attach();
    const String name = Add(*app);
    WriteCell(*app, "B1", "when");
    WriteCell(*app, "B2", "2024-01-15");
    WriteCell(*app, "B3", "2024-02-29 12:00");
    WriteCell(*app, "B4", "2024-12-31T23:00");
    ReadCell(*app, "B1");  // sends the cells
    // The next day, the next day at noon, the next year.
    EXPECT_EQ(std::strtod(Reader({name, "formula", "D2", "=B2+1"}).c_str(), nullptr), 45307);
    EXPECT_EQ(std::strtod(Reader({name, "formula", "D3", "=B3+1"}).c_str(), nullptr), 45352.5);
    EXPECT_EQ(std::strtod(Reader({name, "formula", "D4", "=YEAR(B4+1/24)"}).c_str(), nullptr), 2025);
    // A sort of a date column: by time, where the texts would sort otherwise
    // (" 08:00" before "T07:00").
    const std::vector<String> column = {"2024-03-01", "1999-07-04 08:00", "13:45:00", "1999-07-04T07:00",
                                        "2023-12-31 23:59:59", "2024-01-15"};
    const std::vector<String> sorted = {"13:45:00", "1999-07-04T07:00", "1999-07-04 08:00", "2023-12-31 23:59:59",
                                        "2024-01-15", "2024-03-01"};
    for (size_t i = 0; i < column.size(); ++i) WriteCell(*app, "F" + IntToStr(static_cast<int>(i + 1)), column[i]);
    ReadCell(*app, "F1");  // sends the cells
    Reader({name, "sort", "F1:F6"});
    const std::map<String, Shown> seen = ParseShown(Reader({name, "shown", "F1:F6"}));
    for (size_t i = 0; i < sorted.size(); ++i) {
        const Shown& cell = seen.at("F" + IntToStr(static_cast<int>(i + 1)));
        EXPECT_EQ(cell.type, "VALUE");
        EXPECT_EQ(FromUtf16(cell.text), sorted[i]);
    }
}

namespace {

// A cell of the many-blocks fixture: its text and what it shows.
struct Written {
    String text;
    Kind kind;
};

String Two(int n) { return (n < 10 ? "0" : "") + IntToStr(n); }

String Hex(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

// Row r (from 1) of column c (0..3): B one date shape with texts and gaps,
// C a shape that changes every 50 rows, D dates with plain numbers, E a
// shape of its own in each row.
Written FixtureCell(int c, int r) {
    const String day = "2024-" + Two(1 + r % 12) + "-" + Two(1 + r % 28);
    const String time = Two(r % 24) + ":" + Two(r % 60) + ":" + Two((r * 7) % 60);
    const auto shaped = [&](int shape) -> Written {
        switch (shape % 4) {
        case 0: return {day, kDay};
        case 1: return {day + "T" + time, kMoment};
        case 2: return {time, kClock};
        default: return {day + " " + time.substr(0, 5), kMoment};
        }
    };
    switch (c) {
    case 0:
        if (r % 23 == 0) return {"", kText};
        if (r % 37 == 0) return {"n/a", kText};
        return {day, kDay};
    case 1: return shaped(r / 50);
    case 2: return r % 10 == 0 ? Written{IntToStr(r), kNum} : Written{day, kDay};
    default: return shaped(r);
    }
}

}  // namespace

// Many blocks: a first column of long texts keeps each block short (a block
// is bounded in bytes), so 200 rows take several blocks, and the formats of
// a column's values go over the boundaries between them. Every cell reads
// back as a cell written on its own would: its type, its number format's
// type and its shown text; so does a time written afterwards over the first
// date, whose block went long before.
TEST_F(CalcDates, DateColumnsOverManyBlocksReadAsWrittenCellByCell) {
    const int rows = 200;
    const String wide(4000, 'w');
    // What each way gives: a value's type, value, format type and shown
    // text; a text's or an empty cell's format shows nothing (a text inside
    // a date column may take the date format), so it is left out.
    std::map<bool, std::vector<String>> seen;
    for (bool writeBehind : {true, false}) {
        SCOPED_TRACE(writeBehind ? "write-behind blocks" : "single writes");
        Settings(writeBehind, true, true);
        auto app = Attach();
        const String name = Add(*app);
        for (int r = 1; r <= rows; ++r) {
            WriteCell(*app, "A" + IntToStr(r), wide);
            for (int c = 0; c < 4; ++c)
                WriteCell(*app, String(1, static_cast<char>('B' + c)) + IntToStr(r), FixtureCell(c, r).text);
        }
        WriteCell(*app, "B1", "13:45:00");
        ReadCell(*app, "B1");  // sends the cells
        const std::map<String, Shown> cells = ParseShown(Reader({name, "shown", "B1:E" + IntToStr(rows)}));
        for (const auto& [address, cell] : cells)
            seen[writeBehind].push_back(address + " " + cell.type + " " + FromUtf16(cell.text) +
                                        (cell.type == "VALUE" ? " " + Hex(cell.value) + " " + IntToStr(cell.format)
                                                              : String()));
        for (int r = 1; r <= rows; ++r)
            for (int c = 0; c < 4; ++c) {
                const String address = String(1, static_cast<char>('B' + c)) + IntToStr(r);
                SCOPED_TRACE(address);
                const Written w = r == 1 && c == 0 ? Written{"13:45:00", kClock} : FixtureCell(c, r);
                const Shown& cell = cells.at(address);
                EXPECT_EQ(cell.type, w.text.empty() ? "EMPTY" : w.kind == kText ? "TEXT" : "VALUE");
                EXPECT_EQ(FromUtf16(cell.text), w.text);
                if (w.kind == kText) continue;
                EXPECT_EQ(cell.format, w.kind == kNum     ? kNumber
                                       : w.kind == kDay   ? kDate
                                       : w.kind == kClock ? kTime
                                                          : kDateTime);
            }
    }
    EXPECT_EQ(seen[true], seen[false]);
}

// Right after a full block (8 x 1,024 cells: a block holds 8,192) the
// formats of its times may still wait for the cells that follow. A read
// through another connection of the process sends them; a date written
// over the first time shows as a date, and the other times as times.
TEST_F(CalcDates, TheFormatsOfAFullBlockGoBeforeAnyOtherCall) {
    for (bool again : {false, true}) {
        SCOPED_TRACE(again ? "the first cell written again" : "another connection reads");
        auto app = Attach();
        const String name = Add(*app);
        for (int r = 1; r <= 1024; ++r)
            for (int c = 1; c <= 8; ++c) WriteCell(*app, CellAddress(c, r), Two(r % 24) + ":" + Two(c) + ":00");
        if (again) {
            WriteCell(*app, "A1", "2024-01-15");
            ReadCell(*app, "A1");  // sends the cells
        } else {
            ReadCell(*Attach(), "A1");
        }
        const std::map<String, Shown> cells = ParseShown(Reader({name, "shown", "A1:B2"}));
        const std::map<String, std::pair<String, int>> expected = {
            {"A1", {again ? "2024-01-15" : "01:01:00", again ? kDate : kTime}},
            {"B1", {"01:02:00", kTime}},
            {"A2", {"02:01:00", kTime}}};
        for (const auto& [address, want] : expected) {
            SCOPED_TRACE(address);
            EXPECT_EQ(cells.at(address).type, "VALUE");
            EXPECT_EQ(FromUtf16(cells.at(address).text), want.first);
            EXPECT_EQ(cells.at(address).format, want.second);
        }
    }
}

namespace {
size_t UndoSteps(const std::string& sheets) {
    size_t n = 0;
    for (size_t at = sheets.find("undo "); at != std::string::npos; at = sheets.find("undo ", at + 1)) ++n;
    return n;
}
}  // namespace

// Shapes that change from cell to cell make many format runs, which go in
// with the document's undo off only in a workbook that this connection
// added: there undo is on again afterwards (a later cell is a step of its
// own), and a workbook that another connection filled keeps its steps.
TEST_F(CalcDates, ManyFormatRunsLeaveUndoOnAndTheStepsOfAWorkbookNotAdded) {
    const auto mixed = [](TExcelApplication& app) {
        for (int r = 1; r <= 40; ++r)
            for (int c = 1; c <= 8; ++c)
                WriteCell(app, CellAddress(c, r), (r + c) % 2 ? "2024-01-" + Two(r % 28 + 1) : "13:" + Two(r) + ":00");
        ReadCell(app, "A1");  // sends the cells
    };
    auto app = Attach();
    const String added = Add(*app);
    mixed(*app);
    WriteCell(*app, "J1", "after");
    ReadCell(*app, "J1");
    EXPECT_GE(UndoSteps(Reader({added, "sheets"})), 1u);

    const String other = Add(*app);
    WriteCell(*app, "J1", "before");
    ReadCell(*app, "J1");
    const size_t before = UndoSteps(Reader({other, "sheets"}));
    ASSERT_GE(before, 1u);
    auto second = Attach();
    second->Workbooks()->Item(Variant(other))->Activate(0);
    mixed(*second);
    EXPECT_GT(UndoSteps(Reader({other, "sheets"})), before);
    const std::map<String, Shown> cells = ParseShown(Reader({other, "shown", "A1:B1"}));
    EXPECT_EQ(FromUtf16(cells.at("A1").text), "13:01:00");
    EXPECT_EQ(FromUtf16(cells.at("B1").text), "2024-01-02");
}

// A long run goes in as several blocks, each sent while the client queues the
// next (of 3 columns: rows 1-342, 343-3073, then the rest at the fit). At the
// seams and in the last block every cell shows exactly as written, a date or
// a time with its format, a number as a number and a text as text; and every
// row is as high as the office makes it, where only the middle block holds a
// line break. Without the line break, a longer run has its one-line blocks
// go while the one before is still in the office (seams at 342, 3073, 5804
// and 8535): the same holds.
TEST_F(CalcDates, EveryBlockOfALongRunShowsItsCellsAtTheirPlace) {
    SCOPED_TRACE("office locale " + (Locale().empty() ? String("of the shared office") : Locale()));
    for (const bool lineBreak : {true, false}) {
        SCOPED_TRACE(lineBreak ? "a line break in the middle block" : "one-line blocks");
        const int rows = lineBreak ? 3400 : 9000;
        const auto text = [&](int c, int r) -> String {
            if (lineBreak && c == 2 && r == 1500) return "two\nlines";
            switch ((r * 3 + c) % 7) {
            case 0: return "2024-" + String(r % 12 < 9 ? "0" : "") + IntToStr(r % 12 + 1) + "-1" + IntToStr(r % 10);
            case 1: return IntToStr(r * 10 + c);
            case 2: return "t" + IntToStr(r);
            case 3: return "1" + IntToStr(r % 10) + ":3" + IntToStr(c) + ":00";
            case 4: return String();
            case 5: return IntToStr(r) + ".5";
            default: return "00" + IntToStr(r);
            }
        };
        auto app = Attach();
        const String name = Add(*app);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= 3; ++c) WriteCell(*app, CellAddress(c, r), text(c, r));
        Fit(*app);
        const std::vector<std::pair<int, int>> windows =
            lineBreak ? std::vector<std::pair<int, int>>{{338, 347}, {1498, 1502}, {3069, 3078}, {3395, 3400}}
                      : std::vector<std::pair<int, int>>{{338, 347}, {3069, 3078}, {5800, 5809}, {8531, 8540}, {8995, 9000}};
        for (const auto& [first, last] : windows) {
            const std::map<String, Shown> seen =
                ParseShown(Reader({name, "shown", "A" + IntToStr(first) + ":C" + IntToStr(last)}));
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= 3; ++c) {
                    const String address = CellAddress(c, r), written = text(c, r);
                    SCOPED_TRACE(address + " " + written);
                    const Shown& cell = seen.at(address);
                    const int kind = lineBreak && r == 1500 && c == 2 ? 2 : (r * 3 + c) % 7;
                    if (kind == 4) {
                        EXPECT_EQ(cell.type, "EMPTY");
                        continue;
                    }
                    const bool number = kind == 1 || kind == 5, date = kind == 0, time = kind == 3;
                    EXPECT_EQ(cell.type, number || date || time ? "VALUE" : "TEXT");
                    if (date || time)
                        EXPECT_EQ(cell.format, date ? kDate : kTime);
                    else if (number)
                        EXPECT_EQ(cell.format, kNumber);
                    else
                        EXPECT_EQ(cell.format & kDateTime, 0) << cell.format;
                    EXPECT_EQ(FromUtf16(cell.text), number ? Localized(written) : written);
                }
        }
        std::istringstream in(Reader({name, "heights", IntToStr(rows)}));
        std::string wrong;
        int r = 0, tall = 0, one = 0;
        for (int height = 0, optimal = 0; in >> height >> optimal;) {
            ++r;
            if (height != optimal)
                wrong += std::to_string(r) + ": " + std::to_string(height) + "/" + std::to_string(optimal) + " ";
            if (r == 1500) tall = height;
            if (r == 1) one = height;
        }
        EXPECT_EQ(r, rows);
        EXPECT_EQ(wrong, "");
        in.clear();
        std::string adjusts;
        in >> adjusts >> adjusts;
        EXPECT_EQ(adjusts, "1");
        if (lineBreak) {
            EXPECT_GT(tall, one) << "the row with a line break is taller than a one-line row";
        }
    }
}
