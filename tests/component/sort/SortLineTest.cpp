// The sort-line rewrite on SQL lines in and out.
#include <gtest/gtest.h>

#include "Sheetcast/Sheetcast.h"

using namespace classlib;

namespace {
// A click on the column Name of the SQL lines `in` gives the lines `out`.
void ExpectClickOnName(const std::vector<const char*>& in, const std::vector<const char*>& out) {
    // The list is both input and result: ReplaceSortLine edits the lines in place, so what is
    // compared below is this same object after the click.
    TStringList sql;
    for (const char* l : in) sql.Add(l);
    // Column name and sort key are the same plain word here. The returned direction is dropped,
    // because the expected lines already show it by a DESC or its absence.
    ReplaceSortLine(sql, "Name", "Name");
    // The count is asserted before the loop because out is indexed by the line numbers of sql: a
    // surplus line would read past its end. A failure leaves just this helper, so a caller looping
    // over a table still goes on to its next case.
    ASSERT_EQ(sql.Count(), static_cast<int>(out.size()));
    for (int i = 0; i < sql.Count(); ++i) EXPECT_EQ(sql[i], out[static_cast<size_t>(i)]) << "line " << i;
}
}  // namespace

// A sort line followed by nothing but blank or comment lines is taken out and the new one added at
// the end, so the empty line and "-- end" finish above it. The new line starts with a carriage
// return, but a sort line without one is recognised too. Clicking the column that is sorted
// ascending gives DESC; a descending one, another column or no sort line gives ascending.
TEST(SortLine, RewritesTheLastOrderByLine) {
    // Whether the clicked column is the sorted one is read from the text of the old clause.
    // CustName contains Name, so a click on Name counts as a repeat and gives DESC; Name does not
    // contain Description, so that click starts ascending. Of two ORDER BY lines the last decides:
    // it holds Capital, so Name starts ascending although the line above sorts by Name, and that
    // upper line stays.
    struct Case {
        const char* what;
        std::vector<const char*> in;
        // Passed as column name and as sort key alike, so the rows hold names that need no quotes.
        // Quoted keys have a test of their own below.
        const char* field;
        std::vector<const char*> out;
    } cases[] = {
        {"no sort line yet", {"SELECT * FROM COUNTRY"}, "Name", {"SELECT * FROM COUNTRY", "\rORDER BY Name"}},
        {"same column, to descending", {"SELECT * FROM COUNTRY", "\rORDER BY Name"}, "Name",
         {"SELECT * FROM COUNTRY", "\rORDER BY Name DESC"}},
        {"same column, to ascending", {"SELECT * FROM COUNTRY", "\rORDER BY Name DESC"}, "Name",
         {"SELECT * FROM COUNTRY", "\rORDER BY Name"}},
        {"another column", {"SELECT * FROM COUNTRY", "\rORDER BY Name DESC"}, "Capital",
         {"SELECT * FROM COUNTRY", "\rORDER BY Capital"}},
        {"name inside a longer name", {"SELECT * FROM CUSTOMER", "ORDER BY CustName"}, "Name",
         {"SELECT * FROM CUSTOMER", "\rORDER BY Name DESC"}},
        {"name containing DESC", {"SELECT * FROM PARTS", "ORDER BY Name"}, "Description",
         {"SELECT * FROM PARTS", "\rORDER BY Description"}},
        {"name containing DESC, again: DESC inside the key does not count", {"SELECT * FROM PARTS", "\rORDER BY Description"},
         "Description", {"SELECT * FROM PARTS", "\rORDER BY Description DESC"}},
        {"name containing DESC, back", {"SELECT * FROM PARTS", "\rORDER BY Description DESC"}, "Description",
         {"SELECT * FROM PARTS", "\rORDER BY Description"}},
        {"several ORDER BY lines", {"SELECT * FROM COUNTRY", "ORDER BY Name", "ORDER BY Capital"}, "Name",
         {"SELECT * FROM COUNTRY", "ORDER BY Name", "\rORDER BY Name"}},
        {"lower case", {"select * from country", "order by name desc"}, "Name",
         {"select * from country", "\rORDER BY Name"}},
        {"sort line not last", {"SELECT * FROM COUNTRY", "ORDER BY Name", ""}, "Name",
         {"SELECT * FROM COUNTRY", "", "\rORDER BY Name DESC"}},
        {"two blanks are not recognised", {"SELECT * FROM COUNTRY", "ORDER  BY Name"}, "Name",
         {"SELECT * FROM COUNTRY", "ORDER  BY Name", "\rORDER BY Name"}},
        {"empty text", {}, "Name", {"\rORDER BY Name"}},
        {"a comment line after the sort line is no code", {"SELECT * FROM COUNTRY", "ORDER BY Name", "-- end"},
         "Name", {"SELECT * FROM COUNTRY", "-- end", "\rORDER BY Name DESC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TStringList sql;
        // The row without input lines leaves the list empty, and the sort line then becomes its
        // one line.
        for (const char* l : c.in) sql.Add(l);
        ReplaceSortLine(sql, c.field, c.field);
        // This assert stands in the test body itself, so a wrong count ends the whole test and the
        // rows after it do not run, unlike in the tables that go through ExpectClickOnName.
        ASSERT_EQ(sql.Count(), static_cast<int>(c.out.size()));
        for (int i = 0; i < sql.Count(); ++i) EXPECT_EQ(sql[i], c.out[static_cast<size_t>(i)]) << "line " << i;
    }
}

// Sort lines that stay valid SQL: a sort line before later code keeps its
// place, and a clause that shares its line with other code is replaced
// there, up to its end, the rest of the line kept.
TEST(SortLine, CodeAroundTheClauseStays) {
    // A clause alone on its line is rewritten as a whole line with a leading carriage return. A
    // clause that shares its line is cut out and replaced in place, with no carriage return added.
    // The cut ends before the blanks that follow, so "Name DESC  LIMIT 10" keeps both blanks as
    // "Name  LIMIT 10", while "Name" in quotes directly followed by LIMIT gets a blank put in, or
    // DESC and LIMIT would run together as one word.
    const struct {
        const char* what;
        std::vector<const char*> in;
        // The old clause goes with all its keys: "Name, LIMITED" and "(SELECT 1 LIMIT 1), Name"
        // both become "Name DESC". They turn descending because Name stands somewhere among the
        // old keys, not because it is the first.
        std::vector<const char*> out;
    } cases[] = {
        {"a LIMIT line after", {"SELECT * FROM COUNTRY", "\rORDER BY Name", "LIMIT 10"},
         {"SELECT * FROM COUNTRY", "\rORDER BY Name DESC", "LIMIT 10"}},
        {"OFFSET after, past an empty line and a comment",
         {"SELECT * FROM COUNTRY", "ORDER BY Capital", "", "-- paging", "LIMIT 5 OFFSET 5"},
         {"SELECT * FROM COUNTRY", "\rORDER BY Name", "", "-- paging", "LIMIT 5 OFFSET 5"}},
        {"FETCH FIRST after", {"SELECT * FROM COUNTRY", "ORDER BY Name DESC", "FETCH FIRST 3 ROWS ONLY"},
         {"SELECT * FROM COUNTRY", "\rORDER BY Name", "FETCH FIRST 3 ROWS ONLY"}},
        {"FOR UPDATE after", {"SELECT * FROM COUNTRY", "ORDER BY Name", "FOR UPDATE"},
         {"SELECT * FROM COUNTRY", "\rORDER BY Name DESC", "FOR UPDATE"}},
        {"a ';' line after", {"SELECT * FROM COUNTRY", "ORDER BY Name", ";"},
         {"SELECT * FROM COUNTRY", "\rORDER BY Name DESC", ";"}},
        {"on the statement's line", {"SELECT * FROM COUNTRY ORDER BY Name"}, {"SELECT * FROM COUNTRY ORDER BY Name DESC"}},
        {"on the statement's line, another column", {"SELECT * FROM COUNTRY ORDER BY Capital DESC"},
         {"SELECT * FROM COUNTRY ORDER BY Name"}},
        {"LIMIT after on the line", {"SELECT * FROM COUNTRY ORDER BY Name LIMIT 10"},
         {"SELECT * FROM COUNTRY ORDER BY Name DESC LIMIT 10"}},
        {"LIMIT after on a line of its own", {"SELECT * FROM COUNTRY", "ORDER BY Name DESC  LIMIT 10"},
         {"SELECT * FROM COUNTRY", "ORDER BY Name  LIMIT 10"}},
        {"OFFSET, FETCH, FOR, ';' after on the line",
         {"SELECT * FROM t ORDER BY Name OFFSET 2 ROWS FETCH NEXT 2 ROWS ONLY FOR SHARE;"},
         {"SELECT * FROM t ORDER BY Name DESC OFFSET 2 ROWS FETCH NEXT 2 ROWS ONLY FOR SHARE;"}},
        {"a ';' after on the line", {"SELECT * FROM COUNTRY", "ORDER BY Name;"},
         {"SELECT * FROM COUNTRY", "ORDER BY Name DESC;"}},
        {"a comment after on the line", {"SELECT * FROM COUNTRY ORDER BY Name -- by Capital"},
         {"SELECT * FROM COUNTRY ORDER BY Name DESC -- by Capital"}},
        {"the toggle reads the old clause only", {"SELECT * FROM COUNTRY ORDER BY Capital LIMIT 1 -- Name DESC"},
         {"SELECT * FROM COUNTRY ORDER BY Name LIMIT 1 -- Name DESC"}},
        {"a block comment after may go on: it stays", {"SELECT * FROM t", "ORDER BY Name /* old:", "ORDER BY x */"},
         {"SELECT * FROM t", "ORDER BY Name DESC /* old:", "ORDER BY x */"}},
        {"a comment that ends before the clause stays", {"SELECT * FROM t /* a", "*/ ORDER BY Name"},
         {"SELECT * FROM t /* a", "*/ ORDER BY Name DESC"}},
        {"a key of a quoted name and a collation", {"SELECT * FROM t ORDER BY \"Name\" COLLATE \"C\" LIMIT 2"},
         {"SELECT * FROM t ORDER BY Name DESC LIMIT 2"}},
        {"a LIMIT inside parentheses ends nothing", {"SELECT * FROM t ORDER BY (SELECT 1 LIMIT 1), Name", "LIMIT 3"},
         {"SELECT * FROM t ORDER BY Name DESC", "LIMIT 3"}},
        {"a word holding LIMIT ends nothing", {"SELECT * FROM t ORDER BY Name, LIMITED"},
         {"SELECT * FROM t ORDER BY Name DESC"}},
        {"a word right after the old clause", {"SELECT * FROM t ORDER BY \"Name\"LIMIT 1"},
         {"SELECT * FROM t ORDER BY Name DESC LIMIT 1"}},
        {"a carriage return starts the line", {"SELECT * FROM t", "\rORDER BY Name LIMIT 1"},
         {"SELECT * FROM t", "\rORDER BY Name DESC LIMIT 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The clicked column is Name in every row, so a row expecting DESC had Name ascending in
        // its old clause.
        ExpectClickOnName(c.in, c.out);
    }
}

// A computed column sorts by its place in the result: the same place again
// reverses the order, a place is the same key only as a whole word of the
// clause's code, and the column's name does not count.
TEST(SortLine, PositionsToggleAsWholeWords) {
    // The column is n and its key the place 2, so the two arguments differ and the rows can tell
    // which one is looked for. Unlike a name, which also matches inside a longer one, the place 2
    // is not found in 12.
    const struct {
        const char* what;
        const char* line;
        // Expected both as the return value and as the DESC at the end of the new line.
        bool descending;
    } cases[] = {
        {"the same place", "\rORDER BY 2", true},
        {"the same place, descending", "\rORDER BY 2 DESC", false},
        {"another place", "\rORDER BY 12", false},
        {"a name starting with the digit", "\rORDER BY \"2x\"", false},
        {"a column named by the digit", "\rORDER BY \"2\"", false},
        {"the column's own name", "\rORDER BY n", false},
        {"a name holding n", "\rORDER BY Name", false},
        {"the place first of two", "\rORDER BY 2, 3", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TStringList sql;
        sql.Add("SELECT Name, length(Name) AS n FROM COUNTRY");
        sql.Add(c.line);
        // The return value is the direction of the new sort, true for descending, not whether the
        // text changed: the "ORDER BY 12" row is rewritten and still returns false.
        EXPECT_EQ(ReplaceSortLine(sql, "n", "2"), c.descending);
        ASSERT_EQ(sql.Count(), 2);
        // The clause is replaced whole, so "ORDER BY 2, 3" ends as "ORDER BY 2 DESC" without the
        // second key.
        EXPECT_EQ(sql[1], String("\rORDER BY 2") + (c.descending ? " DESC" : ""));
    }
}

// ORDER BY that stands only inside a literal, a quoted name, a comment or a
// subquery does not make a line the sort line: the filter stays.
TEST(SortLine, OrderByOutsideTheCodeIsNoSortLine) {
    const struct {
        const char* what;
        std::vector<const char*> in;
        std::vector<const char*> out;
    } cases[] = {
        {"string literal", {"SELECT * FROM t", "WHERE note = 'order by'"},
         {"SELECT * FROM t", "WHERE note = 'order by'", "\rORDER BY Name"}},
        {"literal with a doubled quote", {"SELECT * FROM t", "WHERE note = 'it''s ORDER BY x'"},
         {"SELECT * FROM t", "WHERE note = 'it''s ORDER BY x'", "\rORDER BY Name"}},
        {"escape literal", {"SELECT * FROM t", "WHERE note = E'\\' ORDER BY x'"},
         {"SELECT * FROM t", "WHERE note = E'\\' ORDER BY x'", "\rORDER BY Name"}},
        {"dollar quote", {"SELECT * FROM t", "WHERE note = $q$ ORDER BY x $q$"},
         {"SELECT * FROM t", "WHERE note = $q$ ORDER BY x $q$", "\rORDER BY Name"}},
        {"quoted identifier", {"SELECT \"ORDER BY\" FROM t"}, {"SELECT \"ORDER BY\" FROM t", "\rORDER BY Name"}},
        {"bracketed identifier", {"SELECT [order by] FROM t"}, {"SELECT [order by] FROM t", "\rORDER BY Name"}},
        {"line comment", {"SELECT * FROM t -- ORDER BY Name", "WHERE id > 1"},
         {"SELECT * FROM t -- ORDER BY Name", "WHERE id > 1", "\rORDER BY Name"}},
        {"block comment over lines", {"SELECT * FROM t /* old:", "ORDER BY Name */", "WHERE id > 1"},
         {"SELECT * FROM t /* old:", "ORDER BY Name */", "WHERE id > 1", "\rORDER BY Name"}},
        {"nested block comment", {"SELECT * FROM t /* a /* b */", "ORDER BY Name */"},
         {"SELECT * FROM t /* a /* b */", "ORDER BY Name */", "\rORDER BY Name"}},
        {"subquery", {"SELECT * FROM t", "WHERE id IN (SELECT id FROM t ORDER BY id LIMIT 2)"},
         {"SELECT * FROM t", "WHERE id IN (SELECT id FROM t ORDER BY id LIMIT 2)", "\rORDER BY Name"}},
        {"subquery over lines", {"SELECT * FROM t WHERE id IN (", "SELECT id FROM t", "ORDER BY id LIMIT 2)"},
         {"SELECT * FROM t WHERE id IN (", "SELECT id FROM t", "ORDER BY id LIMIT 2)", "\rORDER BY Name"}},
        {"a comment after the sort line does not hide it", {"SELECT * FROM t", "ORDER BY Name -- by name"},
         {"SELECT * FROM t", "\rORDER BY Name DESC"}},
        {"a closed literal leaves the line's code", {"SELECT * FROM t WHERE a = 'x'", "ORDER BY Name"},
         {"SELECT * FROM t WHERE a = 'x'", "\rORDER BY Name DESC"}},
        {"closed parentheses leave the line's code", {"SELECT * FROM t WHERE id IN (1, 2)", "ORDER BY Name"},
         {"SELECT * FROM t WHERE id IN (1, 2)", "\rORDER BY Name DESC"}},
        {"a window's ORDER BY is inside parentheses",
         {"SELECT *, rank() OVER (ORDER BY Name) FROM t", "ORDER BY Capital"},
         {"SELECT *, rank() OVER (ORDER BY Name) FROM t", "\rORDER BY Name"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A row whose ORDER BY is no code gets all its lines back unchanged plus one ascending
        // sort line at the end.
        ExpectClickOnName(c.in, c.out);
    }
}

// A quoted key toggles whatever it holds: DESC counts only as a word of the
// code, and the same column is known by its field name or its quoted key.
TEST(SortLine, QuotedKeysToggle) {
    // Each key is its field name in double quotes, with a quote inside it doubled: a"b becomes
    // "a""b". The names are chosen to look like code when the quotes are ignored, such as a DESC,
    // a comment start or a second ORDER BY after a line break.
    const struct {
        const char* field;
        const char* key;
    } cases[] = {
        {"my field", "\"my field\""},
        {"a\"b", "\"a\"\"b\""},
        {"Id) DESC, (Id", "\"Id) DESC, (Id\""},
        {"desc", "\"desc\""},
        {"x DESC", "\"x DESC\""},
        {"a\nORDER BY b", "\"a\nORDER BY b\""},
        {"-- c", "\"-- c\""},
        {"/* c", "\"/* c\""},
        {"\"", "\"\"\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        TStringList sql;
        sql.Add("SELECT * FROM t");
        // Click 0 finds no sort line and adds an ascending one; clicks 1, 2 and 3 then read the
        // line written by the click before, giving descending, ascending and descending. Four
        // clicks thus cover both directions of the toggle starting from the function's own output.
        for (int click = 0; click < 4; ++click) {
            const bool descending = click % 2 == 1;
            EXPECT_EQ(ReplaceSortLine(sql, c.field, c.key), descending) << "click " << click;
            // Two lines after every click means the old sort line was found and replaced. If the
            // text inside the quotes were read as code or as a comment, a click could miss it and
            // add a third line. The key with a line break still counts as part of one list entry.
            ASSERT_EQ(sql.Count(), 2);
            EXPECT_EQ(sql[1], String("\rORDER BY ") + c.key + (descending ? " DESC" : ""));
        }
    }
}

// The counterpart of the toggle: the old key is one quoted name that happens to end in DESC, and a
// click on a column it does not hold starts ascending.
TEST(SortLine, ADifferentColumnAfterAQuotedKeySortsAscending) {
    TStringList sql;
    sql.Add("SELECT * FROM t");
    sql.Add("\rORDER BY \"Name DESC\"");
    EXPECT_FALSE(ReplaceSortLine(sql, "Capital", "Capital"));
    EXPECT_EQ(sql[1], "\rORDER BY Capital");
    // A column whose name is a keyword of the old line is no longer taken
    // for the sorted column: only what follows ORDER BY names it.
    sql.SetStrings(1, "ORDER BY Name");
    // The name is a reserved word, so its key comes quoted while the field name stays bare, the
    // same pairing as in the table above.
    EXPECT_FALSE(ReplaceSortLine(sql, "order", "\"order\""));
    EXPECT_EQ(sql[1], "\rORDER BY \"order\"");
}

// A plain name has letters, digits and underscores, does not start with a digit and is no SQL
// keyword in either case of letters: "Order", "desc" and "WITHOUT" all fail. An empty name fails
// too. Several of the names refused here, such as "my field" and "desc", are those that appear
// with quoted keys in QuotedKeysToggle.
TEST(SortLine, PlainIdentifiers) {
    const std::pair<const char*, bool> cases[] = {
        {"Name", true},        {"_x1", true},          {"Population", true}, {"CustName", true},
        {"my field", false},   {"x; DROP TABLE country", false},             {"Order", false},
        {"desc", false},       {"select", false},      {"1st", false},       {"a\"b", false},
        {"", false},           {"WITHOUT", false},     {"ABORT", false},     {"Capital", true},
    };
    for (const auto& [name, plain] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(IsPlainSqlIdentifier(name), plain);
    }
}
