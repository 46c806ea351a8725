// Which base column and row a post writes, for every shape of SELECT, on
// both engines. After each edit the base table is read back through the
// engine's own command-line client in another process.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <string>
#include <vector>

#include "DataTestSupport.h"

using namespace classlib;
using namespace datatest;

namespace {

// Runs each case as one round trip: tables are built through the connection, a query over them is
// edited and posted through the dataset, and the stored rows are then read by another process.
// That reader shares neither the dataset's buffer nor the connection's session, so it sees only
// what was really committed. The rows are chosen so that a write to the wrong column or row
// changes the text read back.
class PostMapping : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the tables would be made on a connection that may not be ready.
        if (HasFatalFailure()) return;
        MakeTables();
    }
    // The tables of the cases, made anew for each.
    void MakeTables() {
        // The view goes first because it reads pm_w, and PostgreSQL refuses to drop a table that a
        // view still depends on.
        for (const char* drop : {"DROP VIEW IF EXISTS pm_v", "DROP TABLE IF EXISTS pm_w", "DROP TABLE IF EXISTS pm_n",
                                 "DROP TABLE IF EXISTS pm_r", "DROP TABLE IF EXISTS pm_o"})
            connection->Execute(drop);
        connection->Execute("CREATE TABLE pm_w (id INTEGER PRIMARY KEY, n INTEGER, a TEXT, b TEXT)");
        // The values of n are the ids crossed over. With n shown as id, record a1 displays 2, so a
        // search by the displayed value would change row 2 instead of row 1.
        connection->Execute("INSERT INTO pm_w VALUES (1, 2, 'a1', 'b1'), (2, 1, 'a2', 'b2')");
        connection->Execute("CREATE TABLE pm_n (a TEXT, b TEXT)");  // no key
        // One unique row and two identical ones: x can be found by its values alone, while y
        // matches twice.
        connection->Execute("INSERT INTO pm_n VALUES ('x', 'one'), ('y', 'two'), ('y', 'two')");
        // Holds a single row, since a scalar subquery on it may give only one value in PostgreSQL.
        connection->Execute("CREATE TABLE pm_o (id INTEGER PRIMARY KEY, t TEXT)");
        connection->Execute("INSERT INTO pm_o VALUES (1, 'other')");
        connection->Execute("CREATE VIEW pm_v AS SELECT id, a FROM pm_w");
        // SQLite: a table without a key whose column takes the name rowid.
        if (!pg) {
            connection->Execute("CREATE TABLE pm_r (rowid TEXT, a TEXT)");
            // All three rows hold '7' in the column named rowid, so that column cannot tell them
            // apart; only the engine's own row id can.
            connection->Execute("INSERT INTO pm_r VALUES ('7', 'r1'), ('7', 'r2'), ('7', 'r3')");
        }
    }
    void TearDown() override {
        // Ends the query's read before its tables are dropped.
        query->Close();
        for (const char* drop : {"DROP VIEW IF EXISTS pm_v", "DROP TABLE IF EXISTS pm_w", "DROP TABLE IF EXISTS pm_n",
                                 "DROP TABLE IF EXISTS pm_r", "DROP TABLE IF EXISTS pm_o"})
            connection->Execute(drop);
    }
    std::string Table(const std::string& sql) { return ReadBack(pg, dir.File("dbdemos.sqlite"), sql); }
};

struct Shape {
    const char* what;
    const char* sql;
    int record;         // 1-based record to edit
    const char* field;  // field to edit
    // On a match only these words need to occur somewhere in the message, which lets both engines
    // share one entry.
    const char* error;  // words of the error, or null: the post works
    const char* check;  // read back afterwards
    const char* rows;   // what it must give
    bool sqliteOnly;
};

const Shape kShapes[] = {
    {"swapped aliases write the base columns", "SELECT id, b AS a, a AS b FROM pm_w ORDER BY id", 1, "a", nullptr,
     "SELECT id, a, b FROM pm_w ORDER BY id", "1|a1|EDITED\n2|a2|b2\n", false},
    {"a constant is read-only", "SELECT id, 'shown' AS a FROM pm_w ORDER BY id", 1, "a", "cannot be modified",
     "SELECT id, a, b FROM pm_w ORDER BY id", "1|a1|b1\n2|a2|b2\n", false},
    {"an expression is read-only", "SELECT id, upper(a) AS a FROM pm_w ORDER BY id", 1, "a", "cannot be modified",
     "SELECT id, a, b FROM pm_w ORDER BY id", "1|a1|b1\n2|a2|b2\n", false},
    {"a column of another table is read-only", "SELECT id, (SELECT t FROM pm_o) AS a FROM pm_w ORDER BY id", 1, "a",
     "cannot be modified", "SELECT t FROM pm_o", "other\n", false},
    {"an alias of the key finds the row by the base columns", "SELECT n AS id, a FROM pm_w ORDER BY a", 1, "a", nullptr,
     "SELECT id, a FROM pm_w ORDER BY id", "1|EDITED\n2|a2\n", false},
    {"the key under another name finds its row", "SELECT id AS k, a FROM pm_w ORDER BY a DESC", 1, "a", nullptr,
     "SELECT id, a FROM pm_w ORDER BY id", "1|a1\n2|EDITED\n", false},
    {"a join is read-only", "SELECT pm_w.a FROM pm_w JOIN pm_o ON pm_o.id = pm_w.id", 1, "a", "read-only",
     "SELECT id, a FROM pm_w ORDER BY id", "1|a1\n2|a2\n", false},
    {"a view is read-only", "SELECT id, a FROM pm_v ORDER BY id", 1, "a", "read-only",
     "SELECT id, a FROM pm_w ORDER BY id", "1|a1\n2|a2\n", false},
    {"a table without a key: the one record holding the values", "SELECT a, b FROM pm_n ORDER BY a", 1, "b", nullptr,
     "SELECT a, b FROM pm_n ORDER BY a, b", "x|EDITED\ny|two\ny|two\n", false},
    {"a table without a key: two records alike change nothing", "SELECT a, b FROM pm_n ORDER BY a", 2, "b",
     "another record holds the same values", "SELECT a, b FROM pm_n ORDER BY a, b", "x|one\ny|two\ny|two\n", false},
    {"a column named rowid does not stand for the row id", "SELECT rowid, a FROM pm_r ORDER BY a", 2, "a", nullptr,
     "SELECT a FROM pm_r ORDER BY a", "EDITED\nr1\nr3\n", true},
};

TEST_P(PostMapping, EachShapeWritesExactlyItsBaseColumnAndRowOrNothing) {
    for (const Shape& s : kShapes) {
        // pm_r exists only on SQLite.
        if (s.sqliteOnly && pg) continue;
        SCOPED_TRACE(s.what);
        // Made again for each shape, so an earlier edit cannot show up in a later check.
        MakeTables();
        query->SQL().SetText(s.sql);
        query->Open();
        query->SetRecNo(s.record);
        // The refusal may come from any of the three steps, for instance from Edit on a read-only
        // dataset or later for a single read-only field, so all of them are inside the try.
        try {
            query->Edit();
            query->FieldByName(s.field)->SetAsString("EDITED");
            query->Post();
            EXPECT_EQ(s.error, nullptr) << "the post worked";
        } catch (const EDatabaseError& e) {
            ASSERT_NE(s.error, nullptr) << e.Message();
            EXPECT_NE(String(e.Message()).find(s.error), String::npos) << e.Message();
            // If Edit itself was refused, the dataset is still browsing and there is no edit to
            // cancel.
            if (query->State() != TDataSetState::dsBrowse) query->Cancel();
        }
        query->Close();
        // Checked after refusals too: an error alone would not prove that the table was left
        // untouched.
        EXPECT_EQ(Table(s.check), s.rows);
    }
}

// A subquery's column of a table of the same name in another schema (SQLite:
// main's table under a temporary one, which the FROM reads) is no column of
// the table edits go to.
TEST_P(PostMapping, AColumnOfTheSameNamedTableOfAnotherSchemaIsReadOnly) {
    // An unqualified pm_w means the temporary table on SQLite, which looks in temp before main.
    // The subquery therefore has to name the other table with its schema.
    const String other = pg ? "pm_s.pm_w" : "main.pm_w";
    if (pg) {
        // Clears a schema left by an interrupted run; TearDown does not drop it.
        connection->Execute("DROP SCHEMA IF EXISTS pm_s CASCADE");
        connection->Execute("CREATE SCHEMA pm_s");
        connection->Execute("CREATE TABLE pm_s.pm_w (id INTEGER PRIMARY KEY, a TEXT)");
        connection->Execute("INSERT INTO pm_s.pm_w VALUES (1, 'other')");
    } else {
        connection->Execute("CREATE TEMP TABLE pm_w (id INTEGER PRIMARY KEY, a TEXT)");
        connection->Execute("INSERT INTO temp.pm_w VALUES (1, 'temp')");
    }
    // The first record shows 'other' on PostgreSQL and 'a1' on SQLite, both taken from the table
    // that is not being edited. Comparing table names without schemas would take this column for
    // pm_w's own.
    query->SQL().SetText("SELECT id, (SELECT o.a FROM " + other + " o WHERE o.id = pm_w.id) AS a FROM pm_w ORDER BY id");
    query->Open();
    query->Edit();
    query->FieldByName("a")->SetAsString("EDITED");
    try {
        query->Post();
        ADD_FAILURE() << "the post went through";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(String(e.Message()).find("cannot be modified"), String::npos) << e.Message();
        query->Cancel();
    }
    query->Close();
    if (pg) {
        EXPECT_EQ(Table("SELECT id, a FROM pm_s.pm_w"), "1|other\n");
        connection->Execute("DROP SCHEMA pm_s CASCADE");
    } else {
        // Without this, TearDown's unqualified DROP TABLE would remove the temporary table and
        // leave main's pm_w behind.
        connection->Execute("DROP TABLE temp.pm_w");
    }
    // The reading process cannot see the connection's temporary table, so on SQLite this pm_w is
    // main's, the one the subquery read.
    EXPECT_EQ(Table("SELECT id, a FROM pm_w ORDER BY id"), "1|a1\n2|a2\n");
}

// SQLite only: WITHOUT ROWID tables.
class SqlitePostMapping : public PostMapping {};

// Such a table has no hidden row id to fall back on, so the primary key is the only way to find a
// row.
TEST_P(SqlitePostMapping, AWithoutRowIdTableWritesByItsKeyAndIsReadOnlyWithoutIt) {
    connection->Execute("DROP TABLE IF EXISTS pm_k");
    connection->Execute("CREATE TABLE pm_k (k TEXT PRIMARY KEY, a TEXT) WITHOUT ROWID");
    connection->Execute("INSERT INTO pm_k VALUES ('k1', 'a1'), ('k2', 'a2')");
    // The aliases are swapped, so field k is base column a. The first record in descending order
    // is a2 with key k2, and editing k must give k2|EDITED with the key unchanged.
    query->SQL().SetText("SELECT a AS k, k AS a FROM pm_k ORDER BY k DESC");
    query->Open();
    query->Edit();
    query->FieldByName("k")->SetAsString("EDITED");
    query->Post();
    query->Close();
    EXPECT_EQ(Table("SELECT k, a FROM pm_k ORDER BY k"), "k1|a1\nk2|EDITED\n");
    // The key is not selected here, so nothing in the record identifies its row.
    query->SQL().SetText("SELECT a FROM pm_k");
    query->Open();
    EXPECT_FALSE(query->CanModify());
    query->Close();
    connection->Execute("DROP TABLE pm_k");
}

INSTANTIATE_TEST_SUITE_P(Engines, PostMapping, ::testing::Values(Engine::SQLite, Engine::PostgreSQL), EngineName);
// Cases are registered per fixture class, so this runs only the WITHOUT ROWID case and does not
// repeat those of PostMapping.
INSTANTIATE_TEST_SUITE_P(Engines, SqlitePostMapping, ::testing::Values(Engine::SQLite), EngineName);

}  // namespace
