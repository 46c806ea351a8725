// Queries and connections, one table of cases run over both engines: SQLite
// (a copy of the demo data) and the fixture's PostgreSQL server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "DataTestSupport.h"

using namespace classlib;
using namespace datatest;

namespace {

class QueryTest : public EngineTest {
protected:
    // Driver names: PostgreSQL folds unquoted names to lower case.
    std::string N(const std::string& name) const { return pg ? LowerCase(name) : name; }
};

TEST_P(QueryTest, OpensCountryWithTheDriversNames) {
    query->SQL().Add("SELECT * FROM COUNTRY");
    // The carriage return in front stays part of the SQL text and has to pass as white space.
    query->SQL().Add("\rORDER BY Name DESC");
    query->Open();
    ASSERT_EQ(query->FieldCount(), 5);
    const char* names[] = {"Name", "Capital", "Continent", "Area", "Population"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(query->Fields(i)->FieldName(), N(names[i]));
    EXPECT_EQ(query->RecordCount(), 27);
    // Names descend, so Venezuela comes first and Argentina, with Buenos Aires, last.
    EXPECT_EQ(query->FieldByName("Name")->AsString(), "Venezuela");
    query->Last();
    EXPECT_EQ(query->FieldByName("Capital")->AsString(), "Buenos Aires");
    EXPECT_EQ(query->FieldByName("Area")->AsString(), "2780400");
    EXPECT_EQ(query->FieldByName("Area")->DataType(), TFieldType::ftInteger);
    // The base table is reported as the engine knows it, so PostgreSQL gives "country" for the
    // unquoted COUNTRY.
    EXPECT_EQ(query->BaseTable(), N("COUNTRY"));
    // One rule for every name: wrapped in '"', every '"' doubled, nothing
    // passed through because it already looks quoted, nothing split at dots.
    const std::pair<const char*, const char*> quoted[] = {
        {"a\"b", "\"a\"\"b\""}, {"\"x\"", "\"\"\"x\"\"\""}, {"t.x", "\"t.x\""},
        {"[a]", "\"[a]\""},      {"", "\"\""},                   {"x\"; DELETE FROM t; --", "\"x\"\"; DELETE FROM t; --\""},
    };
    // For example a"b becomes "a""b", and "x", quotes included, becomes """x""". Since no input is
    // taken as already quoted, calling this twice on one name quotes it twice.
    for (const auto& [name, expected] : quoted) EXPECT_EQ(query->QuoteIdentifier(name), expected) << name;
}

TEST_P(QueryTest, AnySqlChangeClosesTheQuery) {
    query->SQL().SetText("SELECT * FROM COUNTRY");
    query->Open();
    // Assigning the text closes the query even when nothing in it differs; callers cannot count on
    // an equal text keeping it open.
    query->SQL().SetText("SELECT * FROM COUNTRY");  // the same text
    EXPECT_FALSE(query->Active());
    query->Open();
    // Add appends a line to the statement already there, so the next opening runs both lines and
    // gets 12 of the 27 records.
    query->SQL().Add("WHERE Area > 1000000");
    EXPECT_FALSE(query->Active());
    query->Open();
    EXPECT_EQ(query->RecordCount(), 12);
    query->Open();  // open: nothing happens
    EXPECT_EQ(query->RecordCount(), 12);
}

TEST_P(QueryTest, KeepConnectionFalseClosesWithTheLastDataSet) {
    // The connection now stays open only as long as some data set on it is open, which is why two
    // queries are needed to tell "a close" from "the last close".
    connection->SetKeepConnection(false);
    TADOQuery* second = new TADOQuery(&owner);
    second->SetConnection(connection);
    for (TADOQuery* q : {query, second}) q->SQL().SetText("SELECT Name FROM COUNTRY");
    query->Open();
    second->Open();
    EXPECT_TRUE(connection->Connected());
    // The second query is still open, so the connection must survive this close.
    query->Close();
    EXPECT_TRUE(connection->Connected());
    second->Close();
    EXPECT_FALSE(connection->Connected());
    query->Open();  // opens the connection again
    EXPECT_TRUE(connection->Connected());
    EXPECT_EQ(query->RecordCount(), 27);

    // With the setting back on, closing the last data set leaves the connection open until it is
    // closed explicitly.
    connection->SetKeepConnection(true);
    query->Close();
    EXPECT_TRUE(connection->Connected());
    connection->Close();
    EXPECT_FALSE(connection->Connected());
}

TEST_P(QueryTest, EditsPostThroughTheBaseTable) {
    // With a primary key, and without one (SQLite rowid, PostgreSQL ctid).
    for (const char* columns : {"id INTEGER PRIMARY KEY, label VARCHAR(60), amount DOUBLE PRECISION",
                                "id INTEGER, label VARCHAR(60), amount DOUBLE PRECISION"}) {
        SCOPED_TRACE(columns);
        // Made anew in each round and dropped at the end of it. The check query below is declared
        // later and so destroyed earlier, before the table goes.
        ScratchTable table(*connection, "scratch_edit", columns);
        connection->Execute("INSERT INTO scratch_edit VALUES (1, 'a', 0.5), (2, 'it''s', NULL), (3, 'c', 3)");
        query->SQL().SetText("SELECT * FROM scratch_edit ORDER BY id");
        query->Open();
        ASSERT_TRUE(query->CanModify());
        query->SetRecNo(2);
        query->Edit();
        // Pasted into a statement, this text would end the literal and start a second command. It
        // has to arrive as plain data.
        query->FieldByName("label")->SetAsString("x'); DROP TABLE scratch_edit; --");
        // The value is beyond the range of a 32-bit integer, and its .25 is exact in binary, so
        // the text read back can be compared digit for digit.
        query->FieldByName("amount")->SetAsString("5100000000.25");
        query->Post();
        query->Append();
        // amount is left unset in the appended record and stays NULL, which reads back as an empty
        // string: "4|d|".
        query->FieldByName("id")->SetAsInteger(4);
        query->FieldByName("label")->SetAsString("d");
        query->Post();
        query->First();
        query->Delete();

        // A second query reads the table itself, so the result does not rest on the records that
        // the editing query holds.
        TADOQuery check(nullptr);
        check.SetConnection(connection);
        check.SQL().SetText("SELECT id, label, amount FROM scratch_edit ORDER BY id");
        check.Open();
        std::string rows;
        for (check.First(); !check.Eof(); check.Next())
            rows += check.Fields(0)->AsString() + "|" + check.Fields(1)->AsString() + "|" + check.Fields(2)->AsString() + ";";
        // Record 1 was deleted, 2 changed, 3 left alone and 4 appended. A wrong row condition
        // would show up in one of the neighbours.
        EXPECT_EQ(rows, "2|x'); DROP TABLE scratch_edit; --|5100000000.25;3|c|3;4|d|;");
        // query outlives the loop body, so it is closed here, before the table is dropped.
        query->Close();
    }
}

// Table, key and value columns whose names hold dots, quotes and SQL: the
// posting statements name exactly them, with a key and by row id.
TEST_P(QueryTest, EditsPostToATableWhoseNamesHoldDotsQuotesAndSql) {
    // The process id keeps runs apart that use the same PostgreSQL server at the same time.
    const std::string pid = std::to_string(getpid());
    // A real table for the DROP inside the name below to hit. If that name were ever run as SQL,
    // this table would be gone and the count at the end would fail.
    ScratchTable trap(*connection, "scratch_trap" + pid, "id INTEGER");
    connection->Execute("INSERT INTO scratch_trap" + pid + " VALUES (1)");
    // PostgreSQL cuts identifiers at 63 bytes. With a seven-digit process id this one has 47,
    // which leaves some room for a longer text.
    const std::string name = "Q.t\"" + pid + "; DROP TABLE scratch_trap" + pid + "; --";
    // ScratchTable and the statements here paste names in as they are, so they get the quoted
    // forms; name keeps the bare one for comparison.
    const std::string table = query->QuoteIdentifier(name), key = query->QuoteIdentifier("k.ey\"1"),
                      value = query->QuoteIdentifier("[v]al\" --");
    // The two rounds cover both ways to find a row: by the key column, whose own name needs
    // quoting, and by the engine's row id.
    for (const bool primary : {true, false}) {
        SCOPED_TRACE(primary ? "with a primary key" : "by row id");
        ScratchTable scratch(*connection, table,
                             key + " INTEGER" + (primary ? " PRIMARY KEY" : "") + ", " + value + " VARCHAR(20)");
        connection->Execute("INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
        query->SQL().SetText("SELECT * FROM " + table + " ORDER BY " + key);
        query->Open();
        // Field names, like BaseTable, come back bare, without quotes and with their inner '"'
        // single. Having been quoted on creation, they also keep their case on PostgreSQL, so N()
        // is not needed.
        EXPECT_EQ(query->Fields(0)->FieldName(), "k.ey\"1");
        EXPECT_EQ(query->Fields(1)->FieldName(), "[v]al\" --");
        ASSERT_TRUE(query->CanModify());
        EXPECT_EQ(query->BaseTable(), name);
        query->SetRecNo(2);
        query->Edit();
        query->Fields(1)->SetAsString("B");
        query->Post();
        query->Append();
        query->Fields(0)->SetAsInteger(4);
        query->Fields(1)->SetAsString("d");
        query->Post();
        query->First();
        query->Delete();
        query->Close();

        TADOQuery check(nullptr);
        check.SetConnection(connection);
        check.SQL().SetText("SELECT * FROM " + table + " ORDER BY " + key);
        check.Open();
        std::string rows;
        for (check.First(); !check.Eof(); check.Next())
            rows += check.Fields(0)->AsString() + "|" + check.Fields(1)->AsString() + ";";
        // The same edits as in the test above: 1 deleted, 2 changed, 3 untouched, 4 appended.
        EXPECT_EQ(rows, "2|B;3|c;4|d;");
    }
    TADOQuery count(nullptr);
    count.SetConnection(connection);
    count.SQL().SetText("SELECT COUNT(*) FROM scratch_trap" + pid);
    count.Open();
    // Opening would already raise if the table had been dropped; the count also shows that its one
    // row is still there.
    EXPECT_EQ(count.Fields(0)->AsInteger(), 1);
}

TEST_P(QueryTest, QueriesWithoutOneBaseTableAreReadOnly) {
    // A query with some columns of its table is not read-only: those columns
    // can be edited, the others raise (tests/data/PostMappingTest.cpp).
    for (const char* sql : {"SELECT a.Name FROM COUNTRY a JOIN COUNTRY b ON a.Name = b.Capital",
                            "SELECT Continent, COUNT(*) AS n FROM COUNTRY GROUP BY Continent"}) {
        SCOPED_TRACE(sql);
        // The join names a single table, but twice, so a record stands for two of its rows; a
        // grouped record stands for several. Neither leads back to one row to write.
        query->SQL().SetText(sql);
        query->Open();
        EXPECT_FALSE(query->CanModify());
        try {
            query->Edit();
            FAIL() << "edit allowed";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.Message()).find("read-only"), std::string::npos) << e.Message();
        }
        // A refused Edit must not leave the query in an editing state, and the next round's
        // SetText and Open start from here.
        EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    }
}

TEST_P(QueryTest, SqlErrorsRaiseTheDriversMessageAndLeaveTheQueryClosed) {
    struct Case {
        // The statement is kept as separate lines so that it can be compared with SQL().Lines()
        // after the failure.
        std::vector<std::string> lines;
        const char* sqliteWords;
        const char* pgWords;
    } cases[] = {
        {{"SELECT * FROM NOSUCH"}, "no such table: NOSUCH", "\"nosuch\" does not exist"},
        {{"SELECT * FROM COUNTRY", "\rORDER BY Name", "\rORDER BY Name"}, "syntax error", "syntax error"},
        {{"SELEKT 1"}, "syntax error", "syntax error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines[0]);
        query->SQL().Clear();
        for (const auto& line : c.lines) query->SQL().Add(line);
        try {
            query->Open();
            FAIL() << "opened";
        } catch (const EDatabaseError& e) {
            // PostgreSQL's words hold the folded name, "nosuch", where SQLite repeats the name as
            // written.
            EXPECT_NE(std::string(e.Message()).find(pg ? c.pgWords : c.sqliteWords), std::string::npos) << e.Message();
        }
        EXPECT_FALSE(query->Active());
        // A failed opening leaves the text alone, including the leading carriage returns, so that
        // it can be corrected and opened again.
        EXPECT_EQ(query->SQL().Lines(), c.lines);
        query->SQL().SetText("SELECT * FROM COUNTRY");
        // The connection has to remain usable after the error. PostgreSQL refuses further
        // statements in a failed transaction until it is rolled back, so one left behind would
        // make this opening fail.
        query->Open();
        EXPECT_EQ(query->RecordCount(), 27);
    }
}

// A bookmark taken in one opening finds its record in a later one, whatever
// the new order: by the primary key where the query knows its base table's
// key, else by every value read; and raises where that record is not there.
TEST_P(QueryTest, BookmarksFindTheSameRecordInALaterOpening) {
    const std::string k = "bm_key" + std::to_string(getpid()), n = "bm_nokey" + std::to_string(getpid());
    // 0.30000000000000004 is the double next above 0.3. A bookmark that kept fewer digits could
    // not tell them apart, and the case that sets area to 0.3 would wrongly find its record.
    ScratchTable keyed(*connection, k, "id INTEGER PRIMARY KEY, name VARCHAR(8), city VARCHAR(8), area DOUBLE PRECISION");
    ScratchTable plain(*connection, n, "id INTEGER, name VARCHAR(8), city VARCHAR(8), area DOUBLE PRECISION");
    // Record 3 comes first by name and last (SQLite) or first (PostgreSQL) by city.
    for (const std::string& t : {k, n})
        connection->Execute("INSERT INTO " + t + " VALUES (1, 'e', 'p', 1.5), (2, 'd', 'q', 2), " +
                            "(3, 'a', " + (t == k ? "'z'" : "NULL") + ", 0.30000000000000004), (4, 'c', 'r', -7), " +
                            "(5, 'b', 's', 1e300)");
    // Record 3 has the name 'a', so by name it stands at 1. By city its 'z' puts it at 5 of p, q,
    // r, s, z, and at 1 once changed to 'a'. In the table without a key its city is NULL, which
    // PostgreSQL sorts last (5) and SQLite first (1).
    const struct {
        const char* what;
        std::string before, change, after;
        bool found;
        int recNo;  // where record 3 stands after
    } cases[] = {
        {"key, new order", "SELECT * FROM " + k + " ORDER BY id", "", "SELECT * FROM " + k + " ORDER BY name", true, 1},
        {"key, another value changed", "SELECT * FROM " + k + " ORDER BY id",
         "UPDATE " + k + " SET city = 'a' WHERE id = 3", "SELECT * FROM " + k + " ORDER BY city", true, 1},
        {"key, fewer columns", "SELECT * FROM " + k + " ORDER BY id", "", "SELECT id, city FROM " + k + " ORDER BY city",
         true, 5},
        {"key, record deleted", "SELECT * FROM " + k + " ORDER BY id", "DELETE FROM " + k + " WHERE id = 3",
         "SELECT * FROM " + k, false, 0},
        {"key, its column left out", "SELECT * FROM " + k + " ORDER BY id", "", "SELECT name, city FROM " + k, false, 0},
        {"no key: every value, NULL included", "SELECT * FROM " + n + " ORDER BY id", "",
         "SELECT * FROM " + n + " ORDER BY city", true, pg ? 5 : 1},
        {"no key: a value changed", "SELECT * FROM " + n + " ORDER BY id", "UPDATE " + n + " SET area = 0.3 WHERE id = 3",
         "SELECT * FROM " + n + " ORDER BY name", false, 0},
        {"read-only query: every value", "SELECT id, name || '!' AS label FROM " + k + " ORDER BY id", "",
         "SELECT id, name || '!' AS label FROM " + k + " ORDER BY label", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        query->SQL().SetText(c.before);
        query->Open();
        query->SetRecNo(3);
        // The bookmark is taken while the first statement is open and has to hold whatever
        // identifies the record, because that opening is gone by the time it is used.
        const TBookmark mark = query->GetBookmark();
        ASSERT_TRUE(mark);
        query->SQL().SetText(c.after);  // closes
        // Executed between the two openings, so the second one already sees the changed data.
        if (!c.change.empty()) connection->Execute(c.change);
        query->Open();
        // Neither 1 nor 5, the places where record 3 can be found. A GotoBookmark that did nothing
        // would therefore be noticed, and a failed one can be shown to stay put.
        query->SetRecNo(2);
        EXPECT_EQ(query->BookmarkValid(mark), c.found);
        if (c.found) {
            query->GotoBookmark(mark);
            EXPECT_EQ(query->RecNo(), c.recNo);
            // Each case that finds its record also selects id, so the record itself is checked and
            // not just its position.
            EXPECT_EQ(query->FieldByName("id")->AsString(), "3");
        } else {
            try {
                query->GotoBookmark(mark);
                ADD_FAILURE() << "went to " << query->RecNo();
            } catch (const EDatabaseError& e) {
                EXPECT_NE(std::string(e.Message()).find("Record not found"), std::string::npos) << e.Message();
            }
            // A bookmark that is not found raises and leaves the current record where it was.
            EXPECT_EQ(query->RecNo(), 2);
        }
        query->Close();
        // Put the tables back for the next case.
        connection->Execute("DELETE FROM " + k + " WHERE id = 3");
        // Together with the DELETE above, this restores record 3 whether the case deleted it,
        // changed it or left it alone. The row may move within the table, so cases that check a
        // position need an ORDER BY.
        connection->Execute("INSERT INTO " + k + " VALUES (3, 'a', 'z', 0.30000000000000004)");
        // area is the only column of the table without a key that a case changes, so a new case
        // that changes another must also restore it here.
        connection->Execute("UPDATE " + n + " SET area = 0.30000000000000004 WHERE id = 3");
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, QueryTest, ::testing::Values(Engine::SQLite, Engine::PostgreSQL), EngineName);

// ------------------------------------------------------ connection settings

TEST(ConnectionTest, BadSettingsRaiseMessagesThatNameTheFault) {
    TempDir dir;
    std::string malformed = dir.Write("bad.udl", "Provider=SQLite\nthis line has no equals sign\n");
    // "Datasource" without the blank is not the key "Data Source". It must be reported, not passed
    // over.
    std::string unknownKey = dir.Write("key.udl", "Provider=SQLite\nDatasource=x.sqlite\n");
    // provider is set apart from the connection string, as the first case needs: its string is
    // empty and the provider alone is at fault.
    struct Case {
        std::string connectionString, provider, words;
    } cases[] = {
        {"", "Microsoft.Jet.OLEDB.4.0", "Unknown provider 'Microsoft.Jet.OLEDB.4.0'"},
        {"Provider=Oracle;Data Source=x", "", "Unknown provider 'Oracle'"},
        {"FILE NAME=" + dir.File("missing.udl"), "", "data link file not found: " + dir.File("missing.udl")},
        {"FILE NAME=" + malformed, "", "line 2: expected Key=Value"},
        {"FILE NAME=" + unknownKey, "", "Unknown key 'Datasource'"},
        {"Provider=SQLite;Data Source=" + dir.File("none.sqlite"), "", "database file not found"},
        {"Provider=SQLite;Data Source", "", "Malformed connection string"},
        {"Provider=PostgreSQL;Host=127.0.0.1;Port=1;Database=x;User ID=x", "", "cannot connect"},
        {"Provider=PostgreSQL;Password=secret", "", "Passwords are not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connectionString + " / " + c.provider);
        TADOConnection connection(nullptr);
        connection.SetName("ADOConnection1");
        connection.SetConnectionString(c.connectionString);
        // Most cases pass an empty provider here, which must not displace the one in the
        // connection string: 'Oracle' still has to appear in its message.
        connection.SetProvider(c.provider);
        TADOQuery query(nullptr);
        query.SetConnection(&connection);
        // Valid on both engines, so an error can only come from the connection settings.
        query.SQL().SetText("SELECT 1");
        try {
            // The setters above stand outside the try and must accept anything. The settings are
            // judged only when the query opens its connection.
            query.Open();
            FAIL() << "opened";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.Message()).find(c.words), std::string::npos) << e.Message();
        }
        EXPECT_FALSE(query.Active());
        // A failed opening leaves neither side half open: the query is inactive and the connection
        // is not connected.
        EXPECT_FALSE(connection.Connected());
    }
}

TEST(ConnectionTest, FreeingTheConnectionClosesItsQueries) {
    TempDir dir;
    // Created without an owner, so the test can delete it itself while the query lives on.
    auto* connection = new TADOConnection(nullptr);
    connection->SetConnectionString(ConnectionKeys(Engine::SQLite, dir));
    TADOQuery query(nullptr);
    query.SetConnection(connection);
    query.SQL().SetText("SELECT * FROM COUNTRY");
    query.Open();
    // The query is still open at this point. Deleting the connection has to close it and clear its
    // pointer, or the query would go on to use freed memory.
    delete connection;
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.Connection(), nullptr);
    // Without a connection, opening raises the library's own error, which callers can catch like
    // any other database error.
    EXPECT_THROW(query.Open(), EDatabaseError);
}

}  // namespace
