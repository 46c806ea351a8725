// Variants: types, automation booleans, text conversion, EmptyParam and the
// counting of dispatch references.
#include <gtest/gtest.h>

#include "classlib/automation/ComObj.h"
#include "classlib/automation/Excel.h"
#include "spreadsheet/memory/MemorySpreadsheet.h"

using namespace classlib;

TEST(Variant, TypesAndDescriptions) {
    struct Case {
        Variant v;
        TVarType type;
        // Text is described in quotes, which keeps the string "007" apart from a number.
        const char* described;
    } cases[] = {
        {Variant(), TVarType::varEmpty, "empty"},
        {Variant("A1"), TVarType::varOleStr, "\"A1\""},
        {Variant(String("007")), TVarType::varOleStr, "\"007\""},
        {Variant(true), TVarType::varBoolean, "true"},
        {Variant(false), TVarType::varBoolean, "false"},
        {Variant(int32_t(-5)), TVarType::varInteger, "-5"},
        {Variant(2.5), TVarType::varDouble, "2.5"},
        {Variant::Error(DISP_E_PARAMNOTFOUND), TVarType::varError, "error(0x80020004)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.described);
        EXPECT_EQ(c.v.VarType(), c.type);
        EXPECT_EQ(c.v.Describe(), c.described);
        Variant copy = c.v;
        EXPECT_EQ(copy, c.v);
        // The move empties only the copy, so c.v is still there to compare the result with.
        Variant moved = std::move(copy);
        EXPECT_EQ(moved, c.v);
    }
}

TEST(Variant, BooleanTrueIsMinusOne) {
    // Automation's true is a 16-bit value with all bits set, which reads as -1; code that compares
    // with 1 would miss it.
    EXPECT_EQ(Variant(true).Boolean(), -1);
    EXPECT_EQ(Variant(false).Boolean(), 0);
    EXPECT_NE(Variant(true), Variant(int32_t(-1)));  // a boolean is no integer
}

TEST(Variant, EightBitTextBecomesUtf16WithReplacementForInvalidBytes) {
    // Narrow text is taken as UTF-8: the bytes E4 B8 AD become the single unit U+4E2D.
    EXPECT_EQ(Variant("\xE4\xB8\xAD\xE6\x96\x87").OleStr(), u"\u4E2D\u6587");
    // FF cannot occur in UTF-8 and becomes one U+FFFD, while its neighbours stay. The literal is
    // split because b would otherwise be read as a further hex digit of the escape.
    EXPECT_EQ(Variant("a\xFF" "b").OleStr(), u"a\uFFFDb");
    // The length is passed explicitly, so the NUL in the middle counts as a character and does not
    // end the text.
    EXPECT_EQ(Variant(String("x\0y", 3)).OleStr().size(), 3u);
    EXPECT_EQ(Variant(u"\u4E2D").AsString(), "\xE4\xB8\xAD");
}

TEST(Variant, WrongTypeAccessRaises) {
    // The accessors do not convert: the number 1 is not turned into "1", nor text into a number.
    EXPECT_THROW(Variant(int32_t(1)).OleStr(), EConvertError);
    EXPECT_THROW(Variant("x").Integer(), EConvertError);
    EXPECT_THROW(Variant::Error(E_FAIL).AsString(), EConvertError);
}

TEST(Variant, EmptyParamIsTheOmittedArgumentMarker) {
    const Variant& p = EmptyParam();
    EXPECT_EQ(p.VarType(), TVarType::varError);
    EXPECT_EQ(p.ErrorCode(), DISP_E_PARAMNOTFOUND);
    EXPECT_TRUE(p.IsParamNotFound());
    // An omitted argument and an empty value are different things to the called method, so the
    // marker must not pass for empty.
    EXPECT_FALSE(p.IsEmpty());
    EXPECT_FALSE(Variant::Error(E_FAIL).IsParamNotFound());
    EXPECT_FALSE(Variant().IsParamNotFound());
}

TEST(Variant, DispatchReferencesAreCountedAndReleased) {
    auto server = memsheet::TMemorySpreadsheet::Create();
    auto registration = server->Register();
    {
        TExcelApplication app(nullptr);
        app.Workbooks()->Add(EmptyParam(), 0);
        int base = server->OutstandingRefs();  // the application itself
        {
            ExcelRange cells = app.Cells();
            EXPECT_EQ(server->OutstandingRefs(), base + 1);
            Variant a(cells);
            Variant b = a;
            // One reference each for cells, a and b.
            EXPECT_EQ(server->OutstandingRefs(), base + 3);
            // A move hands b's reference over to c, so the count stays at three above the base.
            Variant c = std::move(b);
            EXPECT_EQ(server->OutstandingRefs(), base + 3);
            a = Variant("text");  // overwriting releases
            // Only cells and c still hold the object.
            EXPECT_EQ(server->OutstandingRefs(), base + 2);
            EXPECT_EQ(c.Dispatch(), cells);
        }
        EXPECT_EQ(server->OutstandingRefs(), base);
    }
    // With the application object destroyed as well, its own reference is gone too.
    EXPECT_EQ(server->OutstandingRefs(), 0);
    EXPECT_EQ(server->LiveObjects(), 0);
}
