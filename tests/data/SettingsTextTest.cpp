// Connection strings, data link files and alias files read from text in
// memory: the pairs they give and the line a malformed one names.
#include <gtest/gtest.h>

#include "classlib/data/SqlEngine.h"

using namespace classlib;
using classlib::sql::KeyValues;

TEST(SettingsText, ConnectionStringsGiveTheirPairs) {
    const struct {
        String text;
        KeyValues pairs;
    } cases[] = {
        {"Provider=SQLite; Data Source = a b.db ;", {{"Provider", "SQLite"}, {"Data Source", "a b.db"}}},
        {"Data Source=\"x;y\" ;User ID=u", {{"Data Source", "x;y"}, {"User ID", "u"}}},
        {"A=x\"y", {{"A", "x\"y"}}},
        // Any blank byte before a quote, control bytes included, is skipped,
        // so the quotes delimit the value and are not part of it.
        {String("A=\t\x01 \"q;r\""), {{"A", "q;r"}}},
        {";;  ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sql::ParseConnectionString(c.text), c.pairs);
    }
    for (const char* bad : {"A", "=x", "A=\"open", "A=\"x\"y"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(sql::ParseConnectionString(bad), EDatabaseError);
    }
}

TEST(SettingsText, FilesReadFromTextNameTheirMalformedLine) {
    const String link = "\xEF\xBB\xBF# data link\r\nProvider = SQLite\r\n; comment\r\nData Source=a=b.db\r\n";
    EXPECT_EQ(sql::ParseDataLink(link, "x.udl"), (KeyValues{{"Provider", "SQLite"}, {"Data Source", "a=b.db"}}));
    const String aliases = "[one]\nA=1\n[ONE ]\nB=2\n[two]\nC=3\n";
    EXPECT_EQ(sql::ParseAlias(aliases, "aliases.conf", "One"), (KeyValues{{"A", "1"}, {"B", "2"}}));
    const struct {
        String text, alias, message;
    } bad[] = {
        {"A=1\nno equals\n", "", "Malformed data link file x: line 2: expected Key=Value"},
        {"[a]\nA=1\n[b\n", "a", "Malformed alias file x: line 3: expected [name]"},
        {"[a]\nA=1\n", "b", "Unknown database alias 'b' (alias file x)"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        try {
            if (c.alias.empty())
                sql::ParseDataLink(c.text, "x");
            else
                sql::ParseAlias(c.text, "x", c.alias);
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}
