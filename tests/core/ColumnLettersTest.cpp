// Column letters and A1 cell addresses.
#include <gtest/gtest.h>

#include "Sheetcast/Sheetcast.h"

using namespace classlib;

namespace {
// Reverse of the column letters: bijective base 26.
int64_t ParseLetters(const String& letters) {
    // Horner's scheme with digits 1 to 26 and no zero: "AB" gives 1 * 26 + 2 = 28. Empty text
    // gives 0, which is no column.
    int64_t n = 0;
    for (char c : letters) n = n * 26 + (c - 'A' + 1);
    return n;
}
}  // namespace

TEST(ColumnLetters, TableOfKnownColumns) {
    TSheetcast sc(nullptr);
    // The cases sit on both sides of the steps in length, 26 to 27 and 702 to 703, where 702 = 26
    // + 26 * 26. The last is the greatest int32_t, so an overflow on the way would show.
    const std::pair<int32_t, const char*> cases[] = {
        {1, "A"},    {2, "B"},     {26, "Z"},    {27, "AA"},   {28, "AB"},   {52, "AZ"},
        {53, "BA"},  {78, "BZ"},   {79, "CA"},   {256, "IV"},  {676, "YZ"},  {677, "ZA"},
        {702, "ZZ"}, {703, "AAA"}, {728, "AAZ"}, {729, "ABA"}, {16384, "XFD"},
        {2147483647, "FXSHRXW"},
    };
    for (const auto& [col, letters] : cases) {
        SCOPED_TRACE(col);
        EXPECT_EQ(sc.GetColA2Z(col), letters);
    }
}

TEST(ColumnLetters, CellAddressIsLettersThenRowDigits) {
    TSheetcast sc(nullptr);
    const std::tuple<int32_t, int32_t, const char*> cases[] = {
        {1, 1, "A1"}, {3, 2, "C2"}, {28, 12, "AB12"}, {52, 100, "AZ100"}, {703, 7, "AAA7"},
    };
    for (const auto& [col, row, address] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(sc.GetColA2Z(col) + IntToStr(row), address);
    }
}

TEST(ColumnLetters, RoundTripOfEverySheetColumn) {
    TSheetcast sc(nullptr);
    // Empty at first, so column 1 passes the length comparison below.
    String previous;
    for (int32_t col = 1; col <= 16384; ++col) {
        const String letters = sc.GetColA2Z(col);
        ASSERT_FALSE(letters.empty());
        // Checked before parsing, because ParseLetters takes whatever character it gets and could
        // still arrive at the right number.
        for (char c : letters) ASSERT_TRUE(c >= 'A' && c <= 'Z') << col;
        ASSERT_EQ(ParseLetters(letters), col);
        // Longer columns come later; same length sorts alphabetically.
        ASSERT_TRUE(letters.size() > previous.size() || (letters.size() == previous.size() && letters > previous));
        previous = letters;
    }
}

TEST(ColumnLetters, ColumnBelowOneIsAnError) {
    TSheetcast sc(nullptr);
    EXPECT_THROW(sc.GetColA2Z(0), EArgumentError);
    EXPECT_THROW(sc.GetColA2Z(-5), EArgumentError);
}

TEST(ColumnLetters, IsPublishedByName) {
    TSheetcast sc(nullptr);
    TMethodAny m = sc.MethodAddress("getcola2z");
    ASSERT_TRUE(m);
    // The name is found whatever its case, but the signature must match the published one exactly:
    // As raises EInvalidCast otherwise.
    auto typed = m.As<String(int32_t)>();
    EXPECT_EQ(typed(28), "AB");
}
