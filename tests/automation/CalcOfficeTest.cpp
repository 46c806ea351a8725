// The Calc server module against the suite's shared headless office (the
// `office` fixture): cells, texts, workbooks, refusals, fitting, showing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "classlib/automation/CellAddress.h"
#include "classlib/automation/Excel.h"
#include "classlib/automation/Office.h"
#include "classlib/core/TypedCells.h"
#include "fixtures/PeakRss.h"
#include "support/OfficeSkip.h"
#include "tests/automation/HostileTexts.h"
#include "tests/automation/OfficeTestSupport.h"

using namespace classlib;
using namespace officetest;

namespace {

class CalcOffice : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = testsupport::SharedOfficeSkipReason(); !why.empty()) GTEST_SKIP() << why;
        TOfficeSettings s = OfficeSettings();
        s.Headless = THeadless::Always;
        s.WriteBehind = true;
        s.TypedNumbers = true;
        SetOfficeSettings(s);
    }
    void TearDown() override {
        // Close what this test opened; the shared office keeps running.
        for (auto& [app, book] : opened_) {
            try {
                book->Close(Variant(false), 0);
            } catch (const Exception&) {
            }
        }
        opened_.clear();
    }

    // A connection to the running office (never a new one).
    std::unique_ptr<TExcelApplication> Attach() {
        auto app = std::make_unique<TExcelApplication>(nullptr);
        app->SetConnectKind(ckRunningInstance);
        app->Connect();
        return app;
    }
    _WorkbookPtr Add(TExcelApplication& app) {
        _WorkbookPtr book = app.Workbooks()->Add(EmptyParam(), 0);
        opened_.push_back({&app, book});
        return book;
    }
    void SetWriteBehind(bool on) {
        TOfficeSettings s = OfficeSettings();
        s.WriteBehind = on;
        SetOfficeSettings(s);
    }

    std::vector<std::pair<TExcelApplication*, _WorkbookPtr>> opened_;
};

}  // namespace

TEST_F(CalcOffice, BlockReadsBackThroughASecondConnection) {
    auto writer = Attach();
    _WorkbookPtr book = Add(*writer);
    for (int r = 1; r <= 3; ++r)
        for (char c = 'A'; c <= 'C'; ++c) WriteCell(*writer, String(1, c) + IntToStr(r), String(1, c) + "-" + IntToStr(r));
    String name = book->Name();
    writer->Disconnect();  // sends what is pending

    auto reader = Attach();
    reader->Workbooks()->Item(Variant(name))->Activate(0);
    for (int r = 1; r <= 3; ++r)
        for (char c = 'A'; c <= 'C'; ++c) {
            String addr = String(1, c) + IntToStr(r);
            EXPECT_EQ(ReadCell(*reader, addr), Variant(String(1, c) + "-" + IntToStr(r))) << addr;
        }
    EXPECT_TRUE(ReadCell(*reader, "D1").IsEmpty());
    EXPECT_TRUE(ReadCell(*reader, "A4").IsEmpty());
}

TEST_F(CalcOffice, AttachUsesTheRunningOfficeAndLeavesItsWorkbooksOpen) {
    auto first = Attach();
    int before = first->Workbooks()->Count();
    _WorkbookPtr book = Add(*first);
    WriteCell(*first, "A1", "kept");
    String name = book->Name();
    book = nullptr;
    first.reset();  // freed: disconnects without Quit

    auto second = Attach();
    EXPECT_EQ(second->Workbooks()->Count(), before + 1);
    second->Workbooks()->Item(Variant(name))->Activate(0);
    EXPECT_EQ(ReadCell(*second, "A1"), Variant("kept"));
}

TEST_F(CalcOffice, TwoAddsGiveTwoDocuments) {
    auto app = Attach();
    int before = app->Workbooks()->Count();
    _WorkbookPtr a = Add(*app);
    WriteCell(*app, "A1", "first");
    _WorkbookPtr b = Add(*app);
    WriteCell(*app, "A1", "second");  // the later workbook is the active one
    EXPECT_EQ(app->Workbooks()->Count(), before + 2);
    EXPECT_NE(a->Name(), b->Name());
    EXPECT_EQ(ReadCell(*app, "A1"), Variant("second"));
    a->Activate(0);
    EXPECT_EQ(ReadCell(*app, "A1"), Variant("first"));
}

TEST_F(CalcOffice, TextsReadBackExactlyAsWritten) {
    struct Case {
        const char* what;
        String text;
        WideString expected;
    };
    String longText;
    for (int i = 0; i < 5000; ++i) longText += static_cast<char>('a' + i % 26);
    const Case cases[] = {
        {"leading zeros", "007", u"007"},
        {"formula text", "=1+1", u"=1+1"},
        {"trailing zero", "12.50", u"12.50"},
        {"date-like", "31/01/2024", u"31/01/2024"},
        {"blanks", "  x  ", u"  x  "},
        {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", u"\u4E2D\u6587\u5B57"},
        {"5000 characters", longText, ToUtf16(longText)},
        {"invalid UTF-8", "a\xC3(b\xFF", u"a\uFFFD(b\uFFFD"},
    };
    for (bool writeBehind : {true, false}) {
        SetWriteBehind(writeBehind);
        auto app = Attach();
        Add(*app);
        int row = 1;
        for (const auto& c : cases) WriteCell(*app, "B" + IntToStr(row++), c.text);
        row = 1;
        for (const auto& c : cases) {
            SCOPED_TRACE(String(c.what) + (writeBehind ? " (write-behind)" : " (direct)"));
            Variant v = ReadCell(*app, "B" + IntToStr(row++));
            ASSERT_EQ(v.VarType(), TVarType::varOleStr);
            EXPECT_TRUE(v.OleStr() == c.expected) << v.Describe();
        }
    }
}

namespace {

struct TypedCase {
    String text;
    bool number;
    double value;
};

// "0." and `zeros` zeros, then `digits`.
String Small(int zeros, const char* digits) { return "0." + String(static_cast<size_t>(zeros), '0') + digits; }

// Each cell of the reader's output: "A1 VALUE 0x1.5p+5" or "A1 TEXT 00340032".
struct Seen {
    String type;
    double value = 0;
    WideString text;
};

std::map<String, Seen> ParseReader(const std::string& out) {
    std::map<String, Seen> cells;
    std::istringstream in(out);
    std::string address, type, data;
    while (in >> address >> type) {
        Seen& seen = cells[address];
        seen.type = type;
        if (type == "EMPTY") continue;
        in >> data;
        if (type == "VALUE") {
            seen.value = std::strtod(data.c_str(), nullptr);
        } else {
            for (size_t i = 0; i + 4 <= data.size(); i += 4)
                seen.text += static_cast<char16_t>(std::stoul(data.substr(i, 4), nullptr, 16));
        }
    }
    return cells;
}

}  // namespace

TEST_F(CalcOffice, CanonicalNumbersArriveAsNumberCellsAndEveryOtherTextExactly) {
    const char* reader = std::getenv("SHEETCAST_UNO_READER");
    if (!reader) GTEST_SKIP() << "needs the UNO reader";
    const std::vector<TypedCase> cases = {
        // the examples, both signs
        {"42", true, 42}, {"-42", true, -42}, {"-7", true, -7}, {"7", true, 7}, {"3.5", true, 3.5},
        {"-3.5", true, -3.5}, {"0.25", true, 0.25}, {"-0.25", true, -0.25}, {"0", true, 0}, {"2024", true, 2024},
        // 15 significant digits and the bounds of the rule
        {"123456789012345", true, 123456789012345.0}, {"-123456789012345", true, -123456789012345.0},
        {"999999999999999", true, 999999999999999.0}, {"-999999999999999", true, -999999999999999.0},
        {"0.123456789012345", true, 0.123456789012345}, {"-0.123456789012345", true, -0.123456789012345},
        {"12345678.9012345", true, 12345678.9012345}, {Small(8, "3"), true, 3e-9}, {Small(9, "3"), true, 3e-10},
        {"-" + Small(18, "3"), true, -3e-19},
        // more decimals than a number format shows exactly: text
        {Small(19, "3"), true, 3e-20}, {Small(20, "3"), false, 0}, {Small(307, "3"), false, 0}, {"-" + Small(307, "3"), false, 0},
        {Small(323, "5"), false, 0},
        // texts: the examples and their neighbours
        {"007", false, 0}, {"-007", false, 0}, {"00", false, 0}, {"-0", false, 0}, {"0.0", false, 0},
        {"-0.0", false, 0}, {"1e5", false, 0}, {"-1e5", false, 0}, {"1E5", false, 0}, {"0.10", false, 0},
        {"-0.10", false, 0}, {"12.50", false, 0}, {"+5", false, 0}, {"+0", false, 0}, {".5", false, 0},
        {"-.5", false, 0}, {"5.", false, 0}, {"-5.", false, 0}, {"1/2", false, 0}, {"2024-1-5", false, 0},
        {"50%", false, 0}, {"TRUE", false, 0}, {"FALSE", false, 0}, {" 42", false, 0}, {"42 ", false, 0},
        {"	42", false, 0}, {"1,000", false, 0}, {"1 000", false, 0}, {"-", false, 0},
        // 16 significant digits and beyond the double
        {"9007199254740993", false, 0}, {"9007199254740992", false, 0}, {"1234567890123456", false, 0},
        {"-1234567890123456", false, 0}, {"1000000000000000", false, 0}, {"0.1234567890123456", false, 0},
        {"3050000010100000", false, 0}, {Small(323, "4"), false, 0}, {Small(330, "1"), false, 0},
        {"179769313486231570000000000000000", false, 0}, {"1.7976931348623157e308", false, 0},
        {"ï¼ï¼", false, 0},  // full-width 42
    };
    const int n = static_cast<int>(cases.size());
    enum Mode { kBlocks, kSingleCells, kRectangles, kTextSetting };
    for (Mode mode : {kBlocks, kSingleCells, kRectangles, kTextSetting}) {
        const char* modeName[] = {"write-behind blocks", "single writes", "two-cell rectangles", "NUMBERS=text"};
        SCOPED_TRACE(modeName[mode]);
        TOfficeSettings s = OfficeSettings();
        s.WriteBehind = mode != kSingleCells;
        s.TypedNumbers = mode != kTextSetting;
        SetOfficeSettings(s);
        auto app = Attach();
        const String name = Add(*app)->Name();
        for (int i = 0; i < n; ++i) {
            const String row = IntToStr(i + 1);
            if (mode == kRectangles) {
                IDispatchPtr pair = GetObjectProperty(app->Cells(), xlRange, {Variant("A" + row), Variant("B" + row)});
                PutProperty(pair, xlValue, {Variant(cases[static_cast<size_t>(i)].text)});
            } else {
                WriteCell(*app, "A" + row, cases[static_cast<size_t>(i)].text);
            }
        }
        // The first connection's Value get: a double for a number cell.
        for (int i = 0; i < n; ++i) {
            const TypedCase& c = cases[static_cast<size_t>(i)];
            SCOPED_TRACE(c.text);
            const Variant v = ReadCell(*app, "A" + IntToStr(i + 1));
            if (c.number && mode != kTextSetting) {
                ASSERT_EQ(v.VarType(), TVarType::varDouble) << v.Describe();
                EXPECT_EQ(v.Double(), c.value);
            } else {
                ASSERT_EQ(v.VarType(), TVarType::varOleStr) << v.Describe();
                EXPECT_TRUE(v.OleStr() == ToUtf16(c.text)) << v.Describe();
            }
        }
        // A second connection in a process of its own, straight over UNO.
        int status = 0;
        const std::string out = RunProgram(
            reader, {std::getenv("SHEETCAST_OFFICE_PIPE"), name, "cells", "A1:B" + IntToStr(n)}, status);
        ASSERT_EQ(status, 0) << out;
        const std::map<String, Seen> seen = ParseReader(out);
        for (int i = 0; i < n; ++i) {
            const TypedCase& c = cases[static_cast<size_t>(i)];
            SCOPED_TRACE(c.text);
            const String row = IntToStr(i + 1);
            for (const String column : {"A", "B"}) {
                if (column == "B" && mode != kRectangles) {
                    EXPECT_EQ(seen.at("B" + row).type, "EMPTY");
                    continue;
                }
                const Seen& cell = seen.at(column + row);
                if (c.number && mode != kTextSetting) {
                    EXPECT_EQ(cell.type, "VALUE");
                    EXPECT_EQ(cell.value, c.value);
                } else {
                    EXPECT_EQ(cell.type, "TEXT");
                    EXPECT_TRUE(cell.text == ToUtf16(c.text)) << FromUtf16(cell.text);
                }
            }
        }
    }
}

TEST_F(CalcOffice, AddressBeyondTheSheetIsRefusedAtThatCellAfterTheEarlierCells) {
    for (const char* addr : {"XFE1", "A1048577", "1A"}) {
        SCOPED_TRACE(addr);
        auto app = Attach();
        String name = Add(*app)->Name();
        WriteCell(*app, "A1", "one");
        WriteCell(*app, "B1", "two");
        WriteCell(*app, "C1", "three");
        try {
            WriteCell(*app, addr, "never");
            ADD_FAILURE() << "written";
        } catch (const EOleException& e) {
            EXPECT_NE(e.Message().find(addr), String::npos) << e.Message();
        }
        // A second connection sees the earlier cells before the first one
        // makes any further call: they were sent before the refusal.
        {
            auto other = Attach();
            other->Workbooks()->Item(Variant(name))->Activate(0);
            EXPECT_EQ(ReadCell(*other, "A1"), Variant("one"));
            EXPECT_EQ(ReadCell(*other, "C1"), Variant("three"));
        }
        WriteCell(*app, "A2", "after");  // the connection stays usable
        EXPECT_EQ(ReadCell(*app, "A2"), Variant("after"));
    }
    auto app = Attach();
    Add(*app);
    WriteCell(*app, "XFD1048576", "last cell");  // the far corner is inside
    EXPECT_EQ(ReadCell(*app, "XFD1048576"), Variant("last cell"));
}

TEST_F(CalcOffice, AutoFitWidensTheColumnOfALongText) {
    auto app = Attach();
    Add(*app);
    int before = ColumnWidth(*app, "A1");
    WriteCell(*app, "A1", "A text much wider than the default width of a column");
    WriteCell(*app, "B1", "x");
    Fit(*app);
    int after = ColumnWidth(*app, "A1");
    EXPECT_GT(after, 2 * before);
    EXPECT_LT(ColumnWidth(*app, "B1"), after);
}

TEST_F(CalcOffice, WriteBehindIsInvisibleToTheClient) {
    auto app = Attach();
    Add(*app);
    // Runs that break, overwrites and reads in between.
    const char* order[] = {"A1", "B1", "C1", "A2", "B2", "C3", "A1", "D5", "E5", "A6", "B6"};
    int n = 0;
    for (const char* addr : order) WriteCell(*app, addr, String(addr) + "#" + IntToStr(++n));
    EXPECT_EQ(ReadCell(*app, "A1"), Variant("A1#7"));
    EXPECT_EQ(ReadCell(*app, "B2"), Variant("B2#5"));
    EXPECT_EQ(ReadCell(*app, "C3"), Variant("C3#6"));
    EXPECT_EQ(ReadCell(*app, "E5"), Variant("E5#9"));
    WriteCell(*app, "B6", "again");
    EXPECT_EQ(ReadCell(*app, "B6"), Variant("again"));
    EXPECT_EQ(ReadCell(*app, "A6"), Variant("A6#10"));
}

TEST_F(CalcOffice, VisibleOnAHeadlessOfficeRaisesNothing) {
    auto app = Attach();
    Add(*app);
    WriteCell(*app, "A1", "shown");
    EXPECT_NO_THROW(app->SetVisible(0, true));
    EXPECT_NO_THROW(app->Visible(0));
    EXPECT_EQ(ReadCell(*app, "A1"), Variant("shown"));
}

// The office keeps a CR LF and a lone CR inside a text as LF, whether the
// cells travel in a block or one by one.
TEST_F(CalcOffice, LineBreaksArriveAsLineFeeds) {
    const struct {
        const char* text;
        const char* stored;
    } cases[] = {{"a\r\nb", "a\nb"}, {"a\rb", "a\nb"}, {"a\nb", "a\nb"}, {"\r\n\r", "\n\n"}, {"x\r", "x\n"}};
    for (bool writeBehind : {true, false}) {
        SetWriteBehind(writeBehind);
        auto app = Attach();
        Add(*app);
        int row = 1;
        for (const auto& c : cases) WriteCell(*app, "A" + IntToStr(row++), c.text);
        row = 1;
        for (const auto& c : cases) {
            SCOPED_TRACE(String(writeBehind ? "write-behind " : "direct ") + IntToStr(row));
            EXPECT_EQ(ReadCell(*app, "A" + IntToStr(row++)), Variant(c.stored));
        }
    }
}

// Two application objects of one process on the same office: a read through
// either sends what both have queued first.
TEST_F(CalcOffice, EveryApplicationObjectSeesTheCellsQueuedByAnother) {
    auto writer = Attach();
    const String name = Add(*writer)->Name();
    for (const char* a : {"A1", "B1", "C1", "A2"}) WriteCell(*writer, a, String("w-") + a);
    auto other = Attach();
    other->Workbooks()->Item(Variant(name))->Activate(0);
    EXPECT_EQ(ReadCell(*other, "A1"), Variant("w-A1"));
    EXPECT_EQ(ReadCell(*other, "A2"), Variant("w-A2"));
    WriteCell(*other, "D1", "o-D1");  // and the other way round
    EXPECT_EQ(ReadCell(*writer, "D1"), Variant("o-D1"));
}

// Another client closes the workbook while cells are being written into it:
// the error says so in the user's words, with no path from inside the office.
TEST_F(CalcOffice, AWorkbookClosedDuringTheExportIsReportedInTheUsersWords) {
    const char* reader = std::getenv("SHEETCAST_OFFICE_READER");
    ASSERT_NE(reader, nullptr) << "SHEETCAST_OFFICE_READER names the office reader";
    for (bool writeBehind : {true, false}) {
        SCOPED_TRACE(writeBehind ? "write-behind" : "direct");
        SetWriteBehind(writeBehind);
        auto app = Attach();
        _WorkbookPtr book = app->Workbooks()->Add(EmptyParam(), 0);  // closed below: not for TearDown
        const String name = book->Name();
        WriteCell(*app, "A1", "before");
        WriteCell(*app, "B1", "before");
        ASSERT_EQ(std::system(("'" + String(reader) + "' close '" + name + "'").c_str()), 0);
        try {
            WriteCell(*app, "C1", "after");
            ReadCell(*app, "A1");
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      "The workbook was closed in the spreadsheet application while the export was writing into it");
        }
    }
}

// The office refuses a block on a protected sheet but takes the same cells
// one by one: the refused block is written again cell by cell, so write-behind
// ends like writing every cell on its own, with every cell in and typed as a
// block would have typed it (column B numbers, column C a number-like text,
// column D dates, each with its format).
TEST_F(CalcOffice, ABlockThatTheOfficeRefusesIsWrittenAgainCellByCell) {
    const char* reader = std::getenv("SHEETCAST_OFFICE_READER");
    ASSERT_NE(reader, nullptr) << "SHEETCAST_OFFICE_READER names the office reader";
    const auto text = [](char c, int r) {
        if (c == 'B') return IntToStr(r * 10) + ".5";
        if (c == 'D') return "2024-01-0" + IntToStr(r);
        return (c == 'C' ? "00" : "A") + IntToStr(r);
    };
    for (bool writeBehind : {true, false}) {
        SCOPED_TRACE(writeBehind ? "write-behind" : "direct");
        SetWriteBehind(writeBehind);
        auto app = Attach();
        const String name = Add(*app)->Name();
        ASSERT_EQ(std::system(("'" + String(reader) + "' protect '" + name + "'").c_str()), 0);
        for (int r = 1; r <= 3; ++r)
            for (char c = 'A'; c <= 'D'; ++c) WriteCell(*app, String(1, c) + IntToStr(r), text(c, r));
        for (int r = 1; r <= 3; ++r)
            for (char c = 'A'; c <= 'D'; ++c)
                EXPECT_EQ(ReadCell(*app, String(1, c) + IntToStr(r)),
                          c == 'B'   ? Variant(r * 10 + 0.5)
                          : c == 'D' ? Variant(45291.0 + r)
                                     : Variant(text(c, r)));
    }
}

// The sheet is protected in the middle of a long run of one-line cells,
// whose blocks go while the one before is still in the office: the blocks
// after it are refused, one beside the other, and each is written again cell
// by cell, so every cell arrives, numbers and dates as values.
TEST_F(CalcOffice, BlocksRefusedBesideTheBlockBeforeAreWrittenAgainCellByCell) {
    const char* reader = std::getenv("SHEETCAST_OFFICE_READER");
    ASSERT_NE(reader, nullptr) << "SHEETCAST_OFFICE_READER names the office reader";
    SetWriteBehind(true);
    const auto text = [](char c, int r) {
        if (c == 'B') return IntToStr(r * 10) + ".5";
        if (c == 'D') return "2024-01-" + String(r % 28 < 9 ? "0" : "") + IntToStr(r % 28 + 1);
        return (c == 'C' ? "00" : "A") + IntToStr(r);
    };
    const auto want = [&](char c, int r) {
        return c == 'B'   ? Variant(r * 10 + 0.5)
               : c == 'D' ? Variant(45291.0 + r % 28 + 1)
                          : Variant(text(c, r));
    };
    auto app = Attach();
    const String name = Add(*app)->Name();
    // 4 x 5,000 cells: blocks of 1,024, 8,192, 8,192 and the rest; the
    // protection comes after the first two went.
    const int rows = 5000;
    for (int r = 1; r <= rows; ++r) {
        for (char c = 'A'; c <= 'D'; ++c) WriteCell(*app, String(1, c) + IntToStr(r), text(c, r));
        if (r == 2400) {
            ASSERT_EQ(std::system(("'" + String(reader) + "' protect '" + name + "'").c_str()), 0);
        }
    }
    for (const int r : {1, 256, 2304, 2400, 2401, 3000, 4352, 4353, 4999, 5000})
        for (char c = 'A'; c <= 'D'; ++c) {
            SCOPED_TRACE(String(1, c) + IntToStr(r));
            EXPECT_EQ(ReadCell(*app, String(1, c) + IntToStr(r)), want(c, r));
        }
}

// A refused block written again cell by cell gives each cell a deadline of
// its own: 8,000 cells take the office seconds, far past a call deadline of
// one second, and all arrive.
TEST_F(CalcOffice, TheCellByCellRewriteOfARefusedBlockHasADeadlinePerCell) {
    const char* reader = std::getenv("SHEETCAST_OFFICE_READER");
    ASSERT_NE(reader, nullptr) << "SHEETCAST_OFFICE_READER names the office reader";
    TOfficeSettings s = OfficeSettings();
    s.WriteBehind = true;
    s.CallTimeoutMs = 1000;
    SetOfficeSettings(s);
    auto app = Attach();
    const String name = Add(*app)->Name();
    ASSERT_EQ(std::system(("'" + String(reader) + "' protect '" + name + "'").c_str()), 0);
    const int rows = 4000;
    for (int r = 1; r <= rows; ++r) {
        WriteCell(*app, "A" + IntToStr(int32_t{r}), "a" + IntToStr(int32_t{r}));
        WriteCell(*app, "B" + IntToStr(int32_t{r}), "b" + IntToStr(int32_t{r}));
    }
    EXPECT_EQ(ReadCell(*app, "A1"), Variant("a1"));
    EXPECT_EQ(ReadCell(*app, "B" + IntToStr(int32_t{rows})), Variant("b" + IntToStr(int32_t{rows})));
    EXPECT_EQ(ReadCell(*app, "A" + IntToStr(int32_t{rows / 2})), Variant("a" + IntToStr(int32_t{rows / 2})));
}

namespace {
double PeakRssMb() {
    const long kb = fixtures::PeakRssKb();
    return kb < 0 ? 0 : static_cast<double>(kb) / 1024.0;
}
}  // namespace

// 32,768 cells of 5 KB each (160 MB of text) with a call deadline of one
// second: the blocks are bounded in bytes, so no call comes near the deadline
// and the client's peak memory grows by far less than the texts.
TEST_F(CalcOffice, BigTextsTravelInBlocksThatKeepCallsShortAndMemorySmall) {
    TOfficeSettings s = OfficeSettings();
    s.CallTimeoutMs = 1000;
    SetOfficeSettings(s);
    const int columns = 8, rows = 4096;
    auto text = [](int c, int r) {
        String t = "R" + IntToStr(int32_t{r}) + "C" + IntToStr(int32_t{c}) + ":";
        t.resize(5000, static_cast<char>('a' + (r * 8 + c) % 26));
        return t;
    };
    auto app = Attach();
    Add(*app);
    WriteCell(*app, "A1", text(1, 1));  // warm: the first block's machinery
    ReadCell(*app, "A1");
    const double before = PeakRssMb();
    const auto start = std::chrono::steady_clock::now();
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) WriteCell(*app, String(1, static_cast<char>('A' + c - 1)) + IntToStr(r), text(c, r));
    for (const auto& [c, r] : std::vector<std::pair<int, int>>{{1, 1}, {8, 1}, {3, 2000}, {8, 4096}})
        EXPECT_EQ(ReadCell(*app, String(1, static_cast<char>('A' + c - 1)) + IntToStr(r)), Variant(text(c, r)));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double growth = PeakRssMb() - before;
    std::printf("32,768 cells of 5 KB: %.2f s, client peak RSS growth %.1f MB\n", seconds, growth);
    if (!fixtures::kSanitized) {
        EXPECT_LE(growth, 64.0);  // judged in the normal tree
    }
}

// ------------------------------------------------------------------ AutoFit
//
// AutoFit over a workbook that the connection added and filled works the
// widths out from the cells; they must hold every text (at least the
// office's own optimal width) and be at most 1 % or a pixel (27/100 mm)
// wider, whichever is more, read through a second connection, which then
// fits each column itself and compares.

namespace {

std::string UnoReader(const std::vector<std::string>& args) {
    const char* reader = std::getenv("SHEETCAST_UNO_READER");
    if (!reader) return std::string();
    std::vector<std::string> all{std::getenv("SHEETCAST_OFFICE_PIPE")};
    all.insert(all.end(), args.begin(), args.end());
    int status = 0;
    std::string out = RunProgram(reader, all, status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// Each column's width and the office's optimal width, 1..n.
std::vector<std::pair<int, int>> WidthsOf(const String& book, int n) {
    std::istringstream in(UnoReader({book, "widths", std::to_string(n)}));
    std::vector<std::pair<int, int>> widths;
    for (int width = 0, optimal = 0; in >> width >> optimal;) widths.emplace_back(width, optimal);
    EXPECT_EQ(widths.size(), static_cast<size_t>(n));
    return widths;
}

bool WithinFit(int width, int optimal) { return width >= optimal && width <= std::max(optimal * 1.01, optimal + 27.0); }

// The columns 1..n whose width cuts a text off or is wider than WithinFit
// allows, as "column: width/optimal".
std::string WrongWidths(const String& book, int n) {
    std::string wrong;
    int c = 0;
    for (const auto& [width, optimal] : WidthsOf(book, n))
        if (++c, !WithinFit(width, optimal))
            wrong += std::to_string(c) + ": " + std::to_string(width) + "/" + std::to_string(optimal) + " ";
    return wrong;
}


// What the office holds for a cell text: CR LF and a lone CR as LF.
WideString Stored(const String& text) {
    const WideString units = ToUtf16(text);
    WideString stored;
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') continue;
        stored += units[i] == u'\r' ? u'\n' : units[i];
    }
    return stored;
}

std::vector<String> Numbers(int n, int from) {
    std::vector<String> v;
    for (int i = 0; i < n; ++i) v.push_back(IntToStr(from + i * 7919 % 100000));
    return v;
}

}  // namespace

TEST_F(CalcOffice, AutoFitEndsAtTheOfficesOwnWidthsForEveryKindOfText) {
    if (!std::getenv("SHEETCAST_UNO_READER")) GTEST_SKIP() << "needs the UNO reader";
    std::vector<std::vector<String>> columns;
    // The widest last, after many narrower ones; and first.
    columns.push_back(Numbers(120, 1));
    columns.back().push_back("the widest text comes last");
    columns.push_back({"the widest text comes first"});
    for (const String& n : Numbers(120, 5)) columns.back().push_back("w" + n);
    // Multi-line: the widest line second; CR LF and a lone CR.
    columns.push_back({"short\nthe much longer second line", "a\r\nb", "x\ry", "one line, not the widest"});
    // CJK ideographs, Hangul, and Latin with them.
    columns.push_back({"\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97",
                       "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xED\x85\x8D\xEC\x8A\xA4\xED\x8A\xB8",
                       "\xE5\x8F\xB0\xE5\x8C\x97 Taipei 101", "abc"});
    // CJK texts with blanks and digits, narrower than a Latin one.
    columns.push_back({"\xE5\x8C\x97\xE4\xBA\xAC 2024", "  \xE5\x8F\xB0\xE5\x8C\x97" "587",
                       "a Latin text much wider than the others", "\xEC\x84\x9C\xEC\x9A\xB8, 1"});
    // Kerning pairs, narrow and wide letters.
    columns.push_back({"AVAVAVAVAVAV", "WAWAWAWAWA", "To Te Ty Yo", "iiiiiiiiiiiiiiiiiiiiiiiiiiiiii", "WWWWWWWWWW"});
    // Latin-1, a no-break space, a soft hyphen.
    columns.push_back({"\xC3\x86\xC3\x98\xC3\x85 \xC3\xA9\xC3\xA8\xC3\xAA \xC3\x9F\xC3\xBC\xC3\xB6",
                       "no\xC2\xA0" "break\xC2\xA0space", "soft\xC2\xADhyphen\xC2\xADhere"});
    // Texts whose width does not add up or is not known: Arabic, Devanagari,
    // a combining accent, emoji, a tab, Greek, Cyrillic.
    columns.push_back({"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85",
                       "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87",
                       "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
                       "a\tb", "\xCE\x91\xCE\xBB\xCF\x86\xCE\xB1", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"});
    // Numbers the office may show otherwise than their text.
    columns.push_back({"123456789012345", "99999999999.5", "0.000001", "-0.5", "1234567890123.5", "42"});
    // Formula-like texts, a leading apostrophe, blanks at either end.
    columns.push_back({"=SUM(A1:A3)", "'0042", "   padded   ", "@home", "+5", "-"});
    // Nothing at all.
    columns.push_back({"", "", ""});
    // Numbers with many digits that the office shows as written.
    columns.push_back({"12345678.9012345", "0.123456789012345", "-0.25", "99999999999", "-1234567.5"});
    // Small numbers.
    columns.push_back({"0.000001", "0.0000123", "-0.00005", "0.5"});
    // A long text: the advances' rounding adds up over its characters.
    String pangrams;
    for (int i = 0; i < 4; ++i) pangrams += "The quick brown fox jumps over the lazy dog, 0123456789. ";
    columns.push_back({pangrams, "short"});
    // Wider than the office's widest column: the office measures it.
    columns.push_back({pangrams + pangrams + pangrams, "short"});
    // Texts an import would take for a date or a number, separators, quotes.
    columns.push_back({"2024-01-15", "1,5", "a;b", "say \"hi\"", "x,\"y\"", "1e5", "15/01/2024", "TRUE"});
    for (bool writeBehind : {true, false}) {
        SCOPED_TRACE(writeBehind ? "write-behind" : "direct");
        SetWriteBehind(writeBehind);
        auto app = Attach();
        const String name = Add(*app)->Name();
        WriteAndFit(*app, columns);
        // Every cell by type and text, through a second connection.
        size_t rows = 0;
        for (const auto& c : columns) rows = std::max(rows, c.size());
        const std::map<String, Seen> cells =
            ParseReader(UnoReader({name, "cells", "A1:" + String(1, static_cast<char>('A' + columns.size() - 1)) +
                                                      IntToStr(static_cast<int>(rows))}));
        for (size_t c = 0; c < columns.size(); ++c)
            for (size_t r = 0; r < rows; ++r) {
                const String at = String(1, static_cast<char>('A' + c)) + IntToStr(static_cast<int>(r + 1));
                const String text = r < columns[c].size() ? columns[c][r] : String();
                const Seen& cell = cells.at(at);
                const TTypedCell typed = TypeCell(ToUtf16(text), true, true);
                if (text.empty())
                    EXPECT_EQ(cell.type, "EMPTY") << at;
                else if (typed.Type == TCellType::Number)
                    EXPECT_TRUE(cell.type == "VALUE" && cell.value == typed.Value) << at << " " << text;
                else if (typed.Type == TCellType::DateTime)
                    EXPECT_EQ(cell.type, "VALUE") << at << " " << text;
                else
                    EXPECT_TRUE(cell.type == "TEXT" && cell.text == Stored(text)) << at << " " << text;
            }
        EXPECT_EQ(WrongWidths(name, static_cast<int>(columns.size())), "");
    }
}

// In the default font, whose advances an earlier workbook had measured, and
// in a font of the workbook's own, whose advances are measured in it.
TEST_F(CalcOffice, AutoFitLeavesNoSheetAndNoUndoStepOfItsOwn) {
    if (!std::getenv("SHEETCAST_UNO_READER")) GTEST_SKIP() << "needs the UNO reader";
    for (const char* font : {"", "11"}) {
        SCOPED_TRACE(font);
        std::map<bool, std::string> seen;
        for (bool widest : {true, false}) {
            TOfficeSettings s = OfficeSettings();
            s.FitWidestOnly = widest;
            SetOfficeSettings(s);
            auto app = Attach();
            const String name = Add(*app)->Name();
            if (*font) UnoReader({name, "font", font});
            WriteAndFit(*app, {Numbers(50, 3), {"a wide text", "x"}});
            Fit(*app);  // twice: the same widths
            seen[widest] = UnoReader({name, "sheets"});
            const auto widths = WidthsOf(name, 3);
            ASSERT_EQ(widths.size(), 3u);
            EXPECT_TRUE(WithinFit(widths[1].first, widths[1].second)) << widths[1].first << "/" << widths[1].second;
        }
        EXPECT_EQ(seen[true].rfind("Sheet1\n", 0), 0u) << seen[true];
        EXPECT_EQ(seen[true].find("Sheet2"), std::string::npos) << seen[true];
        EXPECT_EQ(seen[true].find("measure"), std::string::npos) << seen[true];
        // The same undo steps as when the office measures every cell.
        EXPECT_EQ(seen[true], seen[false]);
    }
    TOfficeSettings s = OfficeSettings();
    s.FitWidestOnly = true;
    SetOfficeSettings(s);
}

// Cells that did not come through this connection's cell writes in order
// are not known to it: the office then measures every cell.
TEST_F(CalcOffice, AutoFitMeasuresEveryCellWhenCellsCameAnotherWay) {
    if (!std::getenv("SHEETCAST_UNO_READER")) GTEST_SKIP() << "needs the UNO reader";
    const String wide = "a text wider than any that this connection wrote";
    const std::vector<std::pair<const char*, std::function<void(TExcelApplication&, const String&)>>> ways = {
        {"another connection, below", [&](TExcelApplication&, const String& book) {
             auto other = Attach();
             other->Workbooks()->Item(Variant(book))->Activate(0);
             WriteCell(*other, "A40", wide);
             other->Disconnect();
         }},
        {"another connection, over a cell", [&](TExcelApplication&, const String& book) {
             auto other = Attach();
             other->Workbooks()->Item(Variant(book))->Activate(0);
             WriteCell(*other, "A2", wide);
             other->Disconnect();
         }},
        {"a rectangle", [&](TExcelApplication& app, const String&) {
             IDispatchPtr pair = GetObjectProperty(app.Cells(), xlRange, {Variant("A31"), Variant("B31")});
             PutProperty(pair, xlValue, {Variant(wide)});
         }},
        {"the workbook activated again", [&](TExcelApplication& app, const String& book) {
             app.Workbooks()->Item(Variant(book))->Activate(0);
             WriteCell(app, "B2", wide);
         }},
        {"an earlier cell written again", [&](TExcelApplication& app, const String&) { WriteCell(app, "B1", "x"); }},
    };
    for (const auto& [what, way] : ways) {
        SCOPED_TRACE(what);
        auto app = Attach();
        const String name = Add(*app)->Name();
        std::vector<String> a = Numbers(30, 1), b = Numbers(30, 2);
        b[0] = "the first text of column B, wide";
        for (int r = 0; r < 30; ++r) {
            WriteCell(*app, "A" + IntToStr(r + 1), a[static_cast<size_t>(r)]);
            WriteCell(*app, "B" + IntToStr(r + 1), b[static_cast<size_t>(r)]);
        }
        ReadCell(*app, "A1");  // sends the cells
        way(*app, name);
        Fit(*app);
        EXPECT_EQ(WrongWidths(name, 3), "");
    }
}

// Texts whose office width is not the sum of their advances (kerning,
// ligatures, numbers the office shows otherwise, long texts, scripts that
// join), one kind a column, under the default style, under another default
// font size, and with the cells formatted directly: every column ends at the
// office's own width, at most 1 % or a pixel wider.
TEST_F(CalcOffice, AutoFitWidthsHoldForHostileTextsUnderEveryStyle) {
    if (!std::getenv("SHEETCAST_UNO_READER")) GTEST_SKIP() << "needs the UNO reader";
    const std::vector<std::vector<String>> columns = HostileWidthColumns();
    for (const char* style : {"default", "font", "format"}) {
        SCOPED_TRACE(style);
        auto app = Attach();
        const String name = Add(*app)->Name();
        if (String(style) == "font") UnoReader({name, "font", "13"});
        if (String(style) == "format") UnoReader({name, "format", "12", "0.00"});
        WriteAndFit(*app, columns);
        EXPECT_EQ(WrongWidths(name, static_cast<int>(columns.size())), "");
    }
}

// A block of one-line texts goes in without the office measuring its rows,
// and one with taller texts has it measure those alone; every row still ends
// at the office's own height (a line break, Thai or an emoji make a taller
// row), under the default template and under one that formats the cells
// directly, and the workbook adjusts heights afterwards.
TEST_F(CalcOffice, RowsEndAtTheOfficesOwnHeightsAndTheWorkbookStillAdjustsThem) {
    if (!std::getenv("SHEETCAST_UNO_READER")) GTEST_SKIP() << "needs the UNO reader";
    const String cjk = "\xE4\xB8\xAD\xE6\x96\x87", thai = "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1 Thai",
                 emoji = "\xF0\x9F\x98\x80 emoji";
    // Over several blocks: a taller text in every seventh row, beside
    // one-line ones.
    std::vector<String> every7th, beside;
    for (int r = 0; r < 400; ++r) {
        every7th.push_back(r % 7 == 3 ? "row " + IntToStr(r) + "\nsecond line" : "row " + IntToStr(r));
        beside.push_back(r % 2 ? cjk : "plain");
    }
    const std::vector<std::vector<std::vector<String>>> sheets = {
        {Numbers(40, 1), {"one line", cjk + " CJK", "\xED\x95\x9C Hangul"}},
        {Numbers(40, 1), {"one line", "two\nlines", "x"}},
        {Numbers(40, 1), {thai, emoji, "x"}},
        // Taller and one-line texts in the same rows, the tallest anywhere.
        {Numbers(40, 1), {"two\nlines", cjk + " CJK", "x", "a\n\nb", thai},
         {cjk, "three\nli\nnes", thai, "y", "2024-01-15"},
         {emoji, "\xED\x95\x9C", "four\nl\ni\nnes", "z", cjk + "\n" + cjk}},
        {Numbers(400, 1), every7th, beside},
    };
    for (const bool formatted : {false, true}) {
        for (const auto& columns : sheets) {
            SCOPED_TRACE(columns[1][1] + (formatted ? " formatted" : ""));
            auto app = Attach();
            const String name = Add(*app)->Name();
            if (formatted) UnoReader({name, "format", "14", "General"});
            WriteAndFit(*app, columns);
            const int rows = static_cast<int>(columns[0].size());
            std::istringstream in(UnoReader({name, "heights", IntToStr(rows)}));
            std::string wrong;
            int r = 0;
            for (int height = 0, optimal = 0; in >> height >> optimal;)
                if (++r, height != optimal) wrong += std::to_string(r) + ": " + std::to_string(height) + "/" + std::to_string(optimal) + " ";
            EXPECT_EQ(r, rows);
            EXPECT_EQ(wrong, "");
            std::string adjusts;
            in.clear();
            in >> adjusts >> adjusts;
            EXPECT_EQ(adjusts, "1");
        }
    }
}

// Blocks of one-line cells go in with the workbook's row-height adjustment
// off, and it stays off from one such block to the next; a block with
// taller texts goes in whole with it off after those texts. Whatever call
// comes after them (a read, the fit, another workbook) finds it on again, so
// the user's own typing adjusts rows.
TEST_F(CalcOffice, TheRowHeightAdjustmentIsOnAgainAfterTheBlocksWhateverCallComesNext) {
    if (!std::getenv("SHEETCAST_UNO_READER")) GTEST_SKIP() << "needs the UNO reader";
    const std::vector<std::pair<const char*, std::function<void(TExcelApplication&)>>> ways = {
        {"a read", [](TExcelApplication& app) { (void)ReadCell(app, "A1"); }},
        {"the fit", [](TExcelApplication& app) { Fit(app); }},
        {"another workbook", [this](TExcelApplication& app) { Add(app); }},
    };
    for (const bool taller : {false, true})
        for (const auto& [way, next] : ways) {
            SCOPED_TRACE(String(way) + (taller ? ", taller texts" : ""));
            auto app = Attach();
            const String name = Add(*app)->Name();
            // 3 x 4,000 cells: the first two blocks are sent, the rest waits.
            for (int r = 1; r <= 4000; ++r)
                for (int c = 1; c <= 3; ++c)
                    WriteCell(*app, CellAddress(c, r),
                              "r" + IntToStr(r) + (taller && r % 50 == 0 ? "\n" : "") + "c" + IntToStr(c));
            next(*app);
            std::istringstream in(UnoReader({name, "heights", "0"}));
            std::string adjusts;
            in >> adjusts >> adjusts;
            EXPECT_EQ(adjusts, "1");
        }
}

// A template whose cells are formatted directly (a larger font, amounts with
// a number format of their own): the texts as written do not tell the
// widths, so the office measures the cells.
TEST_F(CalcOffice, AutoFitOfCellsThatATemplateFormattedEndsAtTheOfficesOwnWidths) {
    if (!std::getenv("SHEETCAST_UNO_READER")) GTEST_SKIP() << "needs the UNO reader";
    auto app = Attach();
    const String name = Add(*app)->Name();
    UnoReader({name, "format", "14", "#,##0.00"});
    std::vector<String> amounts;
    for (int i = 0; i < 100; ++i) amounts.push_back(IntToStr(1000000 + i * 7919) + ".5");
    WriteAndFit(*app, {amounts, {"WWW", "a wider text in column B"}, Numbers(50, 3)});
    EXPECT_EQ(WrongWidths(name, 3), "");
}

// The advances are kept per office process: every link to one office names
// the same one.
// An added workbook keeps its views locked while the cells go in; showing
// it unlocks them, last, whether or not the office has a display.
TEST_F(CalcOffice, ShowingAnAddedWorkbookUnlocksItsViews) {
    if (!std::getenv("SHEETCAST_UNO_READER")) GTEST_SKIP() << "needs the UNO reader";
    auto app = Attach();
    const String name = Add(*app)->Name();
    WriteCell(*app, "A1", "shown");
    WriteCell(*app, "A2", "x");
    EXPECT_EQ(ReadCell(*app, "A1"), Variant("shown"));
    EXPECT_EQ(UnoReader({name, "state"}), "locked 1 used 2\n");
    EXPECT_NO_THROW(app->SetVisible(0, true));
    EXPECT_EQ(UnoReader({name, "state"}), "locked 0 used 2\n");
}

TEST_F(CalcOffice, EveryLinkToOneOfficeNamesTheSameOffice) {
    if (!std::getenv("SHEETCAST_UNO_READER")) GTEST_SKIP() << "needs the UNO reader";
    const std::string a = UnoReader({"-", "identity"}), b = UnoReader({"-", "identity"});
    EXPECT_NE(a, "\n");
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

// A default font changed after the office measured the advances: the
// measure of the widest cells does not match the sums, and the office then
// measures every cell.
TEST_F(CalcOffice, AutoFitAfterTheFontChangedEndsAtTheOfficesOwnWidths) {
    if (!std::getenv("SHEETCAST_UNO_READER")) GTEST_SKIP() << "needs the UNO reader";
    for (const char* height : {"20", "6"}) {
        SCOPED_TRACE(height);
        auto app = Attach();
        const String name = Add(*app)->Name();
        std::vector<String> a = Numbers(200, 1), b;
        for (int r = 0; r < 200; ++r) b.push_back(r % 7 ? "iiii" + IntToStr(r) : "WWW" + IntToStr(r));
        for (int r = 0; r < 100; ++r) {
            WriteCell(*app, "A" + IntToStr(r + 1), a[static_cast<size_t>(r)]);
            WriteCell(*app, "B" + IntToStr(r + 1), b[static_cast<size_t>(r)]);
        }
        ReadCell(*app, "A1");
        UnoReader({name, "font", height});
        for (int r = 100; r < 200; ++r) {
            WriteCell(*app, "A" + IntToStr(r + 1), a[static_cast<size_t>(r)]);
            WriteCell(*app, "B" + IntToStr(r + 1), b[static_cast<size_t>(r)]);
        }
        Fit(*app);
        EXPECT_EQ(WrongWidths(name, 3), "");
    }
    // A later workbook, in the default font again, is fitted right too.
    auto app = Attach();
    const String name = Add(*app)->Name();
    WriteAndFit(*app, {Numbers(100, 9), {"WWW", "iiiiiiiiiiii"}});
    EXPECT_EQ(WrongWidths(name, 3), "");
}

// The readers name a workbook by its uid as well as by its title: each uid
// reads its own workbook, whatever the titles, and a uid that no workbook has
// is an error.
TEST_F(CalcOffice, TheReadersFindEachWorkbookByItsUid) {
    const char* officeReader = std::getenv("SHEETCAST_OFFICE_READER");
    ASSERT_NE(officeReader, nullptr) << "SHEETCAST_OFFICE_READER names the office reader";
    ASSERT_NE(std::getenv("SHEETCAST_UNO_READER"), nullptr) << "SHEETCAST_UNO_READER names the UNO reader";
    auto app = Attach();
    const String first = Add(*app)->Name();
    WriteCell(*app, "A1", "first");
    (void)ReadCell(*app, "A1");  // sends the queue
    const String second = Add(*app)->Name();
    WriteCell(*app, "A1", "second");
    (void)ReadCell(*app, "A1");
    std::map<String, String> uidOf;  // title -> uid
    std::set<String> uids;
    std::istringstream books(UnoReader({"-", "books"}));
    for (std::string line; std::getline(books, line);) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        ASSERT_GT(tab, 0u) << "no uid: " << line;
        EXPECT_TRUE(uids.insert(line.substr(0, tab)).second) << "uid given twice: " << line;
        uidOf[line.substr(tab + 1)] = line.substr(0, tab);
    }
    const std::tuple<String, String, String> cases[] = {{first, "first", "00660069007200730074"},
                                                        {second, "second", "007300650063006f006e0064"}};
    for (const auto& [title, text, hex] : cases) {
        SCOPED_TRACE(title);
        ASSERT_EQ(uidOf.count(title), 1u);
        const String uid = "uid:" + uidOf[title];
        EXPECT_EQ(UnoReader({uid, "cells", "A1:A1"}), "A1 TEXT " + hex + "\n");
        int status = 0;
        EXPECT_EQ(RunProgram(officeReader, {"cell", uid, "A1"}, status), text + "\n");
        EXPECT_EQ(status, 0);
    }
    int status = 0;
    (void)RunProgram(std::getenv("SHEETCAST_UNO_READER"), {std::getenv("SHEETCAST_OFFICE_PIPE"), "uid:none", "state"},
                     status);
    EXPECT_EQ(status, 1);
    (void)RunProgram(officeReader, {"cell", "uid:none", "A1"}, status);
    EXPECT_EQ(status, 1);
}
