// StringGridToExcel on a real string grid, into the in-memory server: every
// cell, fixed ones included, row by row at its address; trimming; the grid
// is only read.
#include "ExportTestSupport.h"

using namespace exporttest;

TEST_F(ExportTest, StringGridOfFiveByThreeFillsA1ToE3RowByRow) {
    stringGrid->SetColCount(5);
    stringGrid->SetRowCount(3);
    stringGrid->SetFixedCols(1);
    stringGrid->SetFixedRows(1);
    // Cells where c + r is 3 stay unset: D1 (3+0), C2 (2+1) and B3 (1+2). The next match would
    // need a sum of 7, but the largest is 4+2=6, so each row has one blank, in a different column.
    for (int c = 0; c < 5; ++c)
        for (int r = 0; r < 3; ++r)
            if ((c + r) % 4 != 3) stringGrid->SetCells(c, r, String(1, static_cast<char>('a' + c)) + IntToStr(r));
    ExportStringGrid(stringGrid, false);
    const std::vector<TWrite> expected = {
        {"A1", "a0"}, {"B1", "b0"}, {"C1", "c0"}, {"D1", ""},   {"E1", "e0"},  // the fixed row is sheet row 1
        {"A2", "a1"}, {"B2", "b1"}, {"C2", ""},   {"D2", "d1"}, {"E2", "e1"},
        {"A3", "a2"}, {"B3", ""},   {"C3", "c2"}, {"D3", "d2"}, {"E3", "e2"},
    };
    EXPECT_EQ(CellWrites(*server), expected);
    // An exact total, 45 for the fifteen cells: blanks cost as many calls as filled cells, and one
    // extra call fails the test.
    EXPECT_EQ(server->Calls().size(), 3 * expected.size());
    EXPECT_EQ(server->OutstandingRefs(), 0);
}

TEST_F(ExportTest, StringGridColumnsPastZGoToTwoLetterColumns) {
    // A to Z take indexes 0 to 25 and AA to AZ take 26 to 51, so index 52 is the first to need BA.
    stringGrid->SetColCount(53);
    stringGrid->SetRowCount(2);
    for (int c = 0; c < 53; ++c) stringGrid->SetCells(c, 1, "col" + IntToStr(c));
    ExportStringGrid(stringGrid, false);
    const std::vector<TWrite> writes = CellWrites(*server);
    // Stops here on a wrong count, since the indexes used below reach 105.
    ASSERT_EQ(writes.size(), 106u);
    const struct {
        int column;
        const char* address;
    } cases[] = {{0, "A2"}, {25, "Z2"}, {26, "AA2"}, {51, "AZ2"}, {52, "BA2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        // The 53 writes of the top row come first, so column 26 of the second row is write 79, at
        // AA2.
        EXPECT_EQ(writes[53 + c.column], (TWrite{c.address, "col" + IntToStr(c.column)}));
    }
    EXPECT_EQ(writes[52], (TWrite{"BA1", ""}));
}

TEST_F(ExportTest, StringGridTrimmingAndTheGridLeftAsItWas) {
    // Only the ends are trimmed, of spaces and control codes below them; code 127, the three-byte
    // wide space and inner spaces stay. The explicit length 3 keeps the text from ending at its
    // leading zero byte.
    const struct {
        String text, trimmed;
    } cases[] = {
        {"  lead", "lead"},
        {"tail\t", "tail"},
        {"   ", ""},
        {String("\0x\0", 3), "x"},  // code 0 is a control character too
        {"\xE3\x80\x80wide", "\xE3\x80\x80wide"},
        {"end\x7F", "end\x7F"},
        {"in  side", "in  side"},
    };
    const int n = static_cast<int>(std::size(cases));
    stringGrid->SetColCount(2);
    stringGrid->SetRowCount(n);
    stringGrid->SetFixedRows(1);
    for (int r = 0; r < n; ++r) {
        stringGrid->SetCells(0, r, cases[r].text);
        stringGrid->SetCells(1, r, IntToStr(r));
    }
    // Moves off the starting cell, so an export that walked the grid by its cursor would be
    // noticed. The selection is read after the move, as moving changes it.
    stringGrid->SetCol(1);
    stringGrid->SetRow(3);
    const TGridRect selection = stringGrid->Selection();
    const int top = stringGrid->TopRow();
    // Both passes use the same grid, so text written back by one export would show up in the
    // checks.
    for (bool trim : {false, true}) {
        SCOPED_TRACE(trim ? "trimmed" : "as is");
        ExportStringGrid(stringGrid, trim);
        const std::vector<TWrite> writes = CellWrites(*server);
        ASSERT_EQ(writes.size(), 2u * n);
        // Two columns make the writes alternate: row 3 gives write 6 for the text and 7 for its
        // row number.
        for (int r = 0; r < n; ++r) {
            // The top row too: a string grid has no titles of its own.
            EXPECT_EQ(writes[2 * r].Text, trim ? cases[r].trimmed : cases[r].text) << r;
            EXPECT_EQ(writes[2 * r + 1].Text, IntToStr(r));
        }
        EXPECT_EQ(stringGrid->Cells(0, 0), cases[0].text);
        EXPECT_EQ(stringGrid->Col(), 1);
        EXPECT_EQ(stringGrid->Row(), 3);
        EXPECT_EQ(stringGrid->Selection().Top, selection.Top);
        EXPECT_EQ(stringGrid->Selection().Bottom, selection.Bottom);
        EXPECT_EQ(stringGrid->TopRow(), top);
        EXPECT_TRUE(stringGrid->Enabled());
    }
}

TEST_F(ExportTest, TrimmingComesBeforeTheNumberDecisionAndTitlesFollowTheSameRule) {
    // The text is trimmed first and judged afterwards: padded 42 is a number only when trimmed,
    // while 007 stays text either way. Blanks trimmed to nothing give an empty Variant, not an
    // empty string.
    const struct {
        String text;
        Variant asIs, trimmed;
    } cases[] = {
        {"2024", Variant(2024.0), Variant(2024.0)},  // a title like any other cell
        {"  42  ", Variant("  42  "), Variant(42.0)},
        {"\t-0.5\r\n", Variant("\t-0.5\r\n"), Variant(-0.5)},
        {" 007 ", Variant(" 007 "), Variant("007")},
        {"1 000", Variant("1 000"), Variant("1 000")},
        {"   ", Variant("   "), Variant()},
    };
    const int n = static_cast<int>(std::size(cases));
    stringGrid->SetColCount(1);
    stringGrid->SetRowCount(n);
    stringGrid->SetFixedRows(1);
    for (int r = 0; r < n; ++r) stringGrid->SetCells(0, r, cases[r].text);
    for (bool trim : {false, true}) {
        SCOPED_TRACE(trim ? "trimmed" : "as is");
        ExportStringGrid(stringGrid, trim);
        // Each export adds a workbook, so the last index is the one just written.
        const int book = server->WorkbookCount() - 1;
        for (int r = 0; r < n; ++r)
            EXPECT_EQ(server->Value(book, "A" + IntToStr(r + 1)), trim ? cases[r].trimmed : cases[r].asIs)
                << cases[r].text;
    }
}
