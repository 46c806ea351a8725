// The lexer's readings of SQL text: the code, the code of lines, the count
// text and the single table, each as a table of texts in and out.
#include <gtest/gtest.h>

#include <vector>

#include "classlib/data/SqlText.h"

using namespace classlib;

namespace {

// The expected code: '.' stands for a hidden byte, '#' for a comment's.
String Code(const char* pattern) {
    String code = pattern;
    // Replaces byte for byte, so a pattern has to be as long as the SQL it describes: "a ####"
    // becomes 'a', a blank and four '\x02'. That byte must equal the one the first test passes to
    // SqlCode for comments.
    for (char& c : code) c = c == '.' ? kSqlHidden : c == '#' ? '\x02' : c;
    return code;
}

}  // namespace

// Hidden bytes are replaced in place and not removed, so an offset in the code is also an offset
// in the SQL. In x = 'it''s' y the literal takes 7 bytes, its quotes included, and gives 7 hidden
// bytes. A line comment leaves its line feed in the code.
TEST(SqlText, CodeHidesLiteralsNamesCommentsAndParentheses) {
    const struct {
        const char* what;
        const char* sql;
        const char* code;
    } cases[] = {
        {"plain code is kept", "SELECT a FROM t\r\nORDER BY a", "SELECT a FROM t\r\nORDER BY a"},
        {"a literal, '' inside", "x = 'it''s' y", "x = ....... y"},
        {"an escape literal: \\' does not close it", "x = E'\\' FROM o' y", "x = E........... y"},
        {"a backslash in a plain literal is a byte like any other", "x = '\\' y", "x = ... y"},
        {"E ending a longer word takes no escapes", "CASE WHEN a THEN'\\' ELSE'x' END",
         "CASE WHEN a THEN... ELSE... END"},
        {"a dollar quote", "x = $$ a ' b $$ y", "x = ........... y"},
        {"a tagged dollar quote holding another tag", "x = $q$ $$ ' $q$ y", "x = ............ y"},
        {"$1 is a parameter", "x = $1 AND y = '$1'", "x = $1 AND y = ...."},
        {"quoted names", "\"a\"\"b\" `c` [d e]", "...... ... ....."},
        {"a line comment ends at the line feed", "a -- b 'c\nd", "a #######\nd"},
        {"a line comment does not end at a carriage return", "a -- b\rd\ne", "a ######\ne"},
        {"nested block comments", "a /* b /* c */ d */ e", "a ################# e"},
        {"parentheses", "f(a, (b)) g", "f........ g"},
        {"a stray ')' is kept", "a) b", "a) b"},
        {"an open literal runs to the end", "a 'b\nc", "a ...."},
        {"an open comment runs to the end", "a /* b", "a ####"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The second argument is the byte written for comments. It tells them apart from literals,
        // which would have the right length and still be wrong.
        EXPECT_EQ(SqlCode(c.sql, '\x02'), Code(c.code));
        String plain = Code(c.code);
        for (char& ch : plain) ch = ch == '\x02' ? kSqlHidden : ch;
        EXPECT_EQ(SqlCode(c.sql), plain);
    }
}

// An open block comment, literal or parenthesis carries over to the next line, but a line comment
// stops with its own. For a = 'b followed by c' d, the first line hides 2 bytes and the second
// hides c' before the blank is code again.
TEST(SqlText, CodeOfLinesCarriesOverLinesAndKeepsTheirLengths) {
    const struct {
        const char* what;
        std::vector<const char*> lines, code;
    } cases[] = {
        {"a comment over lines", {"a /* b", "c */ d", "e"}, {"a ....", ".... d", "e"}},
        {"a literal over lines", {"a = 'b", "c' d"}, {"a = ..", ".. d"}},
        {"a line comment ends with its line", {"a -- b", "c"}, {"a ....", "c"}},
        {"parentheses over lines", {"a IN (", "b)", "c"}, {"a IN .", "..", "c"}},
        {"carriage returns at line starts", {"SELECT 1", "\rORDER BY a"}, {"SELECT 1", "\rORDER BY a"}},
        {"a line feed inside a line", {"a 'b\nc' d", "e"}, {"a ..... d", "e"}},
        {"empty lines", {"", "a", ""}, {"", "a", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TStringList sql;
        // Added one by one so that the text with a line feed inside its literal stays a single
        // entry; the line feed is one of the 5 bytes hidden there.
        for (const char* l : c.lines) sql.Add(l);
        std::vector<String> expected;
        for (const char* l : c.code) expected.push_back(Code(l));
        EXPECT_EQ(SqlCodeOfLines(sql), expected);
    }
    // No lines give no entries, unlike an empty line, which gives an empty string as in the last
    // case above.
    EXPECT_TRUE(SqlCodeOfLines(TStringList()).empty());
}

// The cut runs from ORDER to the next top-level LIMIT, OFFSET, FETCH or FOR, or to the end.
// Sorting does not change the number of rows but a limit does, so limits have to survive. The
// blank before ORDER stays: t ORDER BY a LIMIT 2 gives t LIMIT 2. An open literal or a second
// statement gives no count text instead of a wrong one.
TEST(SqlText, CountTextLeavesOutTheTopLevelOrderBy) {
    const struct {
        const char* what;
        const char* sql;
        const char* body;  // nullptr: no count text
    } cases[] = {
        {"no ORDER BY", "SELECT * FROM t", "SELECT * FROM t"},
        {"ORDER BY to the end", "SELECT * FROM t\rORDER BY a DESC", "SELECT * FROM t\r"},
        {"LIMIT and OFFSET stay", "SELECT * FROM t ORDER BY a LIMIT 2 OFFSET 1", "SELECT * FROM t LIMIT 2 OFFSET 1"},
        {"OFFSET alone stays", "SELECT * FROM t ORDER BY a OFFSET 1", "SELECT * FROM t OFFSET 1"},
        {"FETCH stays", "SELECT * FROM t ORDER BY a FETCH FIRST 2 ROWS ONLY", "SELECT * FROM t FETCH FIRST 2 ROWS ONLY"},
        {"FOR UPDATE stays", "SELECT * FROM t ORDER BY a FOR UPDATE", "SELECT * FROM t FOR UPDATE"},
        {"a final ';' goes", "SELECT * FROM t ORDER BY a LIMIT 2;  ", "SELECT * FROM t LIMIT 2"},
        {"a comment after the ';' is no statement", "SELECT 1; -- done", "SELECT 1"},
        {"a subquery's ORDER BY stays", "SELECT * FROM (SELECT a FROM t ORDER BY a LIMIT 3) s",
         "SELECT * FROM (SELECT a FROM t ORDER BY a LIMIT 3) s"},
        {"a window's ORDER BY stays", "SELECT rank() OVER (ORDER BY a) FROM t ORDER BY a",
         "SELECT rank() OVER (ORDER BY a) FROM t "},
        {"ORDER in a literal, a name, a comment", "SELECT 'ORDER', \"ORDER\" FROM t -- ORDER\n",
         "SELECT 'ORDER', \"ORDER\" FROM t -- ORDER\n"},
        {"ORDER in an escape literal", "SELECT E'\\' ORDER BY x' FROM t", "SELECT E'\\' ORDER BY x' FROM t"},
        {"ORDER in a dollar quote", "SELECT $$ ORDER BY x $$ FROM t", "SELECT $$ ORDER BY x $$ FROM t"},
        {"ORDER in a nested comment", "SELECT 1 /* a /* b */ ORDER BY x */", "SELECT 1 /* a /* b */ ORDER BY x */"},
        {"a line comment ends the text", "SELECT 1 -- x", "SELECT 1 -- x"},
        {"a word holding ORDER is no ORDER", "SELECT reorder FROM t", "SELECT reorder FROM t"},
        {"second statement", "SELECT 1; SELECT 2", nullptr},
        {"a ';' inside parentheses", "SELECT (1;)", nullptr},
        {"two top-level ORDER BY", "SELECT 1 ORDER BY 1 ORDER BY 1", nullptr},
        {"an open literal", "SELECT 'a", nullptr},
        {"an open escape literal", "SELECT E'a\\'", nullptr},
        {"an open quoted name", "SELECT [a", nullptr},
        {"an open comment", "SELECT 1 /* a /* b */", nullptr},
        {"an open parenthesis", "SELECT (1", nullptr},
        {"a stray ')'", "SELECT 1) ORDER BY (1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const String count = SqlCountText(c.sql);
        // A case without a body ends its pass here, because a null c.body could not be appended
        // below.
        if (!c.body) {
            EXPECT_EQ(count, "");
            continue;
        }
        // The line feed before the closing parenthesis matters when the body ends in a line
        // comment: after SELECT 1 -- x the parenthesis would otherwise become part of the comment
        // and leave the subquery open.
        EXPECT_EQ(count, String("SELECT COUNT(*) FROM (") + c.body + "\n)");
    }
}

// The name comes back as written, Country keeping its capital, with delimiters removed and doubled
// quotes made single: "my ""t""" gives my "t". A JOIN inside a WHERE subquery is enough to give no
// table, whereas the FROM of a subquery in the select list is passed over.
TEST(SqlText, SingleTableOfASelect) {
    const struct {
        const char* what;
        const char* sql;
        const char* table;  // "": none
        bool quoted;
    } cases[] = {
        {"a plain name", "SELECT * FROM country", "country", false},
        {"lower case, over lines", "select a,\r\nb from Country\r\norder by a", "Country", false},
        {"an alias", "SELECT c.* FROM country c WHERE c.a = 1", "country", false},
        {"an alias with AS", "SELECT * FROM country AS c ORDER BY 1", "country", false},
        {"LIMIT, OFFSET and ';' after it", "SELECT * FROM t LIMIT 1 OFFSET 2;", "t", false},
        {"a quoted name", "SELECT * FROM \"my \"\"t\"\"\" WHERE 1", "my \"t\"", true},
        {"a bracketed name", "SELECT * FROM [my t]", "my t", true},
        {"the FROM of a subquery in the list is not it", "SELECT (SELECT max(a) FROM u) FROM t", "t", false},
        {"FROM in a literal, a name or a comment", "SELECT 'FROM x', \"FROM\" /* FROM y */ FROM t", "t", false},
        {"FROM in an escape literal", "SELECT 1 FROM t WHERE x = E'\\' FROM other --'", "t", false},
        {"FROM in an escape literal before the FROM", "SELECT E'\\' FROM other --', a FROM t", "t", false},
        {"FROM in a dollar quote", "SELECT $q$ FROM other $q$ FROM t", "t", false},
        {"FROM in a nested comment", "SELECT 1 /* /* */ FROM other */ FROM t", "t", false},
        {"JOIN in a comment does not count", "SELECT * FROM t -- JOIN u", "t", false},
        {"a join", "SELECT * FROM t JOIN u ON 1", "", false},
        {"a join in a subquery", "SELECT * FROM t WHERE a IN (SELECT a FROM u JOIN v ON 1)", "", false},
        {"two tables", "SELECT * FROM t, u", "", false},
        {"a schema", "SELECT * FROM main.t", "", false},
        {"grouping", "SELECT a FROM t GROUP BY a", "", false},
        {"a set operation", "SELECT a FROM t UNION SELECT a FROM u", "", false},
        {"DISTINCT", "SELECT DISTINCT a FROM t", "", false},
        {"WITH", "WITH c AS (SELECT 1) SELECT * FROM c", "", false},
        {"a subquery after FROM", "SELECT * FROM (SELECT 1) s", "", false},
        {"no FROM", "SELECT 1", "", false},
        {"not a SELECT", "UPDATE t SET a = 1", "", false},
        {"something else after the name", "SELECT * FROM t NATURAL x", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of the expected value, so the check below fails if SqlSingleTable
        // leaves its second argument unset, also where it finds no table.
        bool quoted = !c.quoted;
        EXPECT_EQ(SqlSingleTable(c.sql, quoted), c.table);
        EXPECT_EQ(quoted, c.quoted);
    }
}
