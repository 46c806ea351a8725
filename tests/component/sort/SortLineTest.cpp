// The sort-line rewrite on SQL lines in and out.
#include <gtest/gtest.h>

#include "Sheetcast/Sheetcast.h"

using namespace classlib;

TEST(SortLine, RewritesTheLastOrderByLine) {
    struct Case {
        const char* what;
        std::vector<const char*> in;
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
        {"ORDER BY on the statement's line", {"SELECT * FROM COUNTRY ORDER BY Name"}, "Name",
         {"\rORDER BY Name DESC"}},
        {"two blanks are not recognised", {"SELECT * FROM COUNTRY", "ORDER  BY Name"}, "Name",
         {"SELECT * FROM COUNTRY", "ORDER  BY Name", "\rORDER BY Name"}},
        {"empty text", {}, "Name", {"\rORDER BY Name"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TStringList sql;
        for (const char* l : c.in) sql.Add(l);
        ReplaceSortLine(sql, c.field, c.field);
        ASSERT_EQ(sql.Count(), static_cast<int>(c.out.size()));
        for (int i = 0; i < sql.Count(); ++i) EXPECT_EQ(sql[i], c.out[static_cast<size_t>(i)]) << "line " << i;
    }
}

TEST(SortLine, QuotedKeyStillTogglesOnTheFieldName) {
    TStringList sql;
    sql.Add("SELECT * FROM t");
    EXPECT_FALSE(ReplaceSortLine(sql, "my field", "\"my field\""));
    EXPECT_EQ(sql[1], "\rORDER BY \"my field\"");
    EXPECT_TRUE(ReplaceSortLine(sql, "my field", "\"my field\""));
    EXPECT_EQ(sql[1], "\rORDER BY \"my field\" DESC");
}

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
