// A1 addresses: column letters both ways, and what is no address.
#include <gtest/gtest.h>

#include <climits>

#include "classlib/automation/CellAddress.h"

using namespace classlib;

// Turns column numbers into letters and addresses and parses them back, as a byte string and as
// UTF-16, then tries lower case, overlong input and malformed text.
TEST(CellAddress, LettersAndAddressesGoBothWays) {
    const struct {
        int column;
        // The pairs sit where a letter is added or carried: 702 is 26 * 26 + 26, so ZZ, and 703
        // starts over at AAA.
        const char* letters;
    } cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letters);
        EXPECT_EQ(ColumnLetters(c.column), c.letters);
        const String address = CellAddress(c.column, 7);
        int column = 0, row = 0;
        ASSERT_TRUE(ParseCellAddress(address, column, row));
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(row, 7);
        ASSERT_TRUE(ParseCellAddress(std::u16string(address.begin(), address.end()), column, row));
        EXPECT_EQ(column, c.column);
    }
    EXPECT_EQ(ColumnLetters(0), "");
    int column = 0, row = 0;
    ASSERT_TRUE(ParseCellAddress("xfd12", column, row));
    EXPECT_EQ(column, 16384);
    EXPECT_EQ(row, 12);
    ASSERT_TRUE(ParseCellAddress("AAAAAAAAAAAAAAAAAAAA99999999999999999", column, row));
    EXPECT_EQ(column, INT_MAX);  // saturates: outside every sheet
    EXPECT_EQ(row, INT_MAX);
    // The last entry begins with the two UTF-8 bytes of a letter outside A to Z, which must not
    // count as a column letter.
    for (const char* bad : {"", "A", "7", "A7B", "A 7", "$A$7", "A-7", "\xC3\x84" "7"})
        EXPECT_FALSE(ParseCellAddress(bad, column, row)) << bad;
}
