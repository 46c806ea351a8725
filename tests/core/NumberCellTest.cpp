// CanonicalNumber: which texts a spreadsheet may keep as numbers without
// losing a character.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "classlib/core/SysUtils.h"

using namespace classlib;

namespace {

struct Case {
    const char* text;
    bool number;
    double value;
};

// A fixed-notation text of `zeros` zeros after "0." and then `digits`.
String Small(int zeros, const char* digits) { return "0." + String(static_cast<size_t>(zeros), '0') + digits; }

}  // namespace

TEST(CanonicalNumber, DecidesTheTableOfCases) {
    const Case cases[] = {
        // numbers
        {"42", true, 42}, {"-7", true, -7}, {"3.5", true, 3.5}, {"0.25", true, 0.25}, {"0", true, 0},
        {"123456789012345", true, 123456789012345.0}, {"-123456789012345", true, -123456789012345.0},
        {"999999999999999", true, 999999999999999.0}, {"0.123456789012345", true, 0.123456789012345},
        {"100", true, 100}, {"-0.5", true, -0.5}, {"2024", true, 2024}, {"12.5", true, 12.5},
        // text: the examples and their neighbours
        {"007", false, 0}, {"00", false, 0}, {"-0", false, 0}, {"-00", false, 0}, {"0.0", false, 0},
        {"1e5", false, 0}, {"1E5", false, 0}, {"0.10", false, 0}, {"12.50", false, 0}, {"+5", false, 0},
        {".5", false, 0}, {"-.5", false, 0}, {"5.", false, 0}, {"-", false, 0}, {".", false, 0}, {"", false, 0},
        {"1/2", false, 0}, {"2024-01-05", false, 0}, {"50%", false, 0}, {"TRUE", false, 0},
        {"9007199254740993", false, 0}, {"9007199254740992", false, 0}, {"1234567890123456", false, 0},
        {"-1234567890123456", false, 0}, {"0.1234567890123456", false, 0}, {"3050000010100000", false, 0},
        {" 42", false, 0}, {"42 ", false, 0}, {"4 2", false, 0}, {"1,000", false, 0}, {"1.2.3", false, 0},
        {"--5", false, 0}, {"0x10", false, 0}, {"inf", false, 0}, {"nan", false, 0}, {"1.5e-3", false, 0},
        {"\xEF\xBC\x94\xEF\xBC\x92", false, 0},  // full-width digits
        {"\xD9\xA4\xD9\xA2", false, 0},          // Arabic-Indic digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double value = -1;
        EXPECT_EQ(CanonicalNumber(ToUtf16(c.text), value), c.number);
        if (c.number) {
            EXPECT_EQ(value, c.value);
            EXPECT_FALSE(std::signbit(value) && value == 0);
        } else {
            EXPECT_EQ(value, -1);  // untouched
        }
    }
}

TEST(CanonicalNumber, SmallValuesAtTheBoundsOfTheDouble) {
    double v = 0;
    // 15 significant digits after many zeros are kept...
    EXPECT_TRUE(CanonicalNumber(ToUtf16(Small(20, "123456789012345")), v));
    EXPECT_EQ(v, 1.23456789012345e-21);
    EXPECT_TRUE(CanonicalNumber(ToUtf16(Small(307, "3")), v));
    EXPECT_EQ(v, 3e-308);
    // ...the smallest double keeps its shortest form...
    EXPECT_TRUE(CanonicalNumber(ToUtf16(Small(323, "5")), v));
    EXPECT_EQ(v, DBL_TRUE_MIN);
    // ...but a subnormal whose digits the double cannot hold is text, and so
    // is a value below the smallest double.
    EXPECT_FALSE(CanonicalNumber(ToUtf16(Small(323, "4")), v));
    EXPECT_FALSE(CanonicalNumber(ToUtf16(Small(320, "1234")), v));
    EXPECT_FALSE(CanonicalNumber(ToUtf16(Small(330, "1")), v));
    EXPECT_FALSE(CanonicalNumber(ToUtf16(Small(5000, "1")), v));
    // DBL_MAX and DBL_MIN need 17 significant digits.
    EXPECT_FALSE(CanonicalNumber(ToUtf16("179769313486231570000000000000"), v));
    EXPECT_FALSE(CanonicalNumber(ToUtf16(Small(307, "22250738585072014")), v));
}

TEST(CanonicalNumber, WorksOnUtf16AsGiven) {
    double v = 0;
    const char16_t digits[] = {u'4', u'2', u'\0', u'1'};
    EXPECT_TRUE(CanonicalNumber(digits, 2, v));
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(CanonicalNumber(digits, 4, v));  // an embedded NUL is a character
    const char16_t wide[] = {u'4', static_cast<char16_t>(u'2' + 0x100)};
    EXPECT_FALSE(CanonicalNumber(wide, 2, v));  // no truncation to 8 bits
    EXPECT_FALSE(CanonicalNumber(nullptr, 0, v));
}
