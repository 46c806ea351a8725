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
    const String aliases = "[one]\nA=1\nB=2\n[two]\nC=3\n";
    EXPECT_EQ(sql::ParseAlias(aliases, "aliases.conf", "One"), (KeyValues{{"A", "1"}, {"B", "2"}}));
    // Windows writes data link files as UTF-16 LE with a byte-order mark.
    const std::u16string wide = u"\uFEFFProvider=SQLite\r\nData Source=\u4E2D\u6587.db\r\n";
    String le, be;
    for (char16_t c : wide) {
        le += static_cast<char>(c & 0xFF), le += static_cast<char>(c >> 8);
        be += static_cast<char>(c >> 8), be += static_cast<char>(c & 0xFF);
    }
    for (const String& utf16 : {le, be}) {
        EXPECT_EQ(sql::ParseDataLink(utf16, "x.udl"),
                  (KeyValues{{"Provider", "SQLite"}, {"Data Source", "\xE4\xB8\xAD\xE6\x96\x87.db"}}));
    }
    const struct {
        String text, alias, message;
    } bad[] = {
        {"A=1\nno equals\n", "", "Malformed data link file x: line 2: expected Key=Value"},
        {"[a]\nA=1\n[b\n", "a", "Malformed alias file x: line 3: expected [name]"},
        {"[a]\nA=1\n", "b", "Unknown database alias 'b' (alias file x)"},
        // A section given twice is an error at the second, whichever is asked for.
        {"[one]\nA=1\n\n[ONE ]\nB=2\n", "one", "Malformed alias file x: line 4: section [ONE] appears again (first at line 1)"},
        {"[one]\n[two]\n[One]\n", "two", "Malformed alias file x: line 3: section [One] appears again (first at line 1)"},
        // NUL characters and bytes that do not decode name their line.
        {String("A=1\nB=2\0\n", 8), "", "Malformed data link file x: line 2: a NUL character"},
        {"\xEF\xBB\xBF" "A=1\n\nB=\xC3(\n", "", "Malformed data link file x: line 3: not valid UTF-8"},
        {"A=\xFF\xFE\n", "", "Malformed data link file x: line 1: not valid UTF-8"},
        {String("\xFF\xFE" "A\0=\0" "1\0\n\0\0\0", 12), "", "Malformed data link file x: line 2: a NUL character"},
        {String("\xFF\xFE" "A\0=\0\n\0" "1", 9), "", "Malformed data link file x: line 2: not valid UTF-16 (an odd number of bytes)"},
        {String("\xFF\xFE" "A\0=\0\x00\xDC", 8), "", "Malformed data link file x: line 1: not valid UTF-16 (an unpaired surrogate)"},
        {String("\xFF\xFE" "A\0=\0\x00\xD8", 8), "", "Malformed data link file x: line 1: not valid UTF-16 (an unpaired surrogate)"},
        // UTF-16 without its byte-order mark is not read as UTF-8.
        {String("P\0=\0" "1\0", 6), "", "Malformed data link file x: line 1: a NUL character"},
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
