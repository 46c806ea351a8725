// Reading records as they are needed, on both engines: what an opening reads,
// the cheap count a view lays out, writes beside a statement still reading
// (through the same and through another connection), an append, and a
// statement that only the connection's own session can run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include "DataTestSupport.h"
#include "classlib/data/ADODB.h"

using namespace classlib;
using namespace datatest;

namespace {

constexpr int kRows = 3000;  // many first screens
const std::string kTable = "lazy_t" + std::to_string(getpid());

class LazyReadTest : public ::testing::TestWithParam<Engine> {
protected:
    TempDir dir;
    TComponent owner{nullptr};
    TADOConnection* connection = new TADOConnection(&owner);
    std::unique_ptr<ScratchTable> table;
    bool pg = GetParam() == Engine::PostgreSQL;

    void SetUp() override {
        if (pg) {
            ASSERT_TRUE(fixtures::Postgres().ok) << "the postgres fixture gave no server (SHEETCAST_PG_INFO)";
        }
        connection->SetConnectionString(ConnectionKeys(GetParam(), dir));
        table = std::make_unique<ScratchTable>(*connection, kTable, "id INTEGER PRIMARY KEY, name VARCHAR(16)");
        connection->Execute(pg ? "INSERT INTO " + kTable + " SELECT i, 'n' || i FROM generate_series(1, " +
                                     IntToStr(kRows) + ") i"
                               : "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                     IntToStr(kRows) + ") INSERT INTO " + kTable + " SELECT i, 'n' || i FROM n");
    }
    TADOQuery* Query(const String& sql) {
        auto* q = new TADOQuery(&owner);
        q->SetConnection(connection);
        q->SQL().SetText(sql);
        return q;
    }
};

}  // namespace

TEST_P(LazyReadTest, AnOpeningReadsAFirstScreenAndAViewLaysOutTheCheapCount) {
    // Texts that hold ORDER BY where it is no clause of the statement, and
    // clauses that a count must keep.
    const struct {
        String sql;
        int records;
    } cases[] = {
        {"SELECT * FROM " + kTable + " ORDER BY name DESC", kRows},
        {"SELECT * FROM " + kTable + "\nWHERE name <> 'ORDER BY id' -- ORDER BY\nORDER BY id", kRows},
        {"SELECT * FROM " + kTable + " WHERE id IN (SELECT id FROM " + kTable + " ORDER BY id LIMIT 2000)", 2000},
        {"SELECT * FROM " + kTable + " ORDER BY id LIMIT 1500 OFFSET 1000", 1500},
        {"SELECT * FROM " + kTable + " WHERE id > 1000 ORDER BY id;  ", 2000},
        {"SELECT id AS \"ORDER\", name FROM " + kTable + " ORDER BY 1", kRows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        TADOQuery* q = Query(c.sql);
        q->Open();
        EXPECT_LT(q->FetchedCount(), 1000);
        EXPECT_FALSE(q->AllFetched());
        EXPECT_FALSE(q->IsEmpty());
        // SQLite counts cheaply, without the order; PostgreSQL lays out what
        // was read. Neither reads a record for it.
        const int fetched = q->FetchedCount();
        EXPECT_EQ(q->ViewCount(), pg ? fetched : c.records);
        EXPECT_EQ(q->FetchedCount(), fetched);
        EXPECT_EQ(q->RecordCount(), c.records);
        EXPECT_TRUE(q->AllFetched());
        EXPECT_EQ(q->ViewCount(), c.records);
        delete q;
    }
    // A count that grows past what a first screen may wait for is given up
    // on SQLite too: the view grows as records arrive.
    TADOQuery* slow = Query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000000) "
                            "SELECT i FROM n");
    slow->Open();
    EXPECT_EQ(slow->ViewCount(), slow->FetchedCount());
    EXPECT_FALSE(slow->AllFetched());
    delete slow;
    // An empty result is known at once.
    TADOQuery* empty = Query("SELECT * FROM " + kTable + " WHERE id < 0");
    empty->Open();
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_TRUE(empty->Eof());
    EXPECT_TRUE(empty->AllFetched());
    EXPECT_EQ(empty->ViewCount(), 0);
}

TEST_P(LazyReadTest, WritesBesideAStatementStillReadingLoseAndRepeatNoRecord) {
    TADOQuery* edited = Query("SELECT * FROM " + kTable + " ORDER BY id");
    TADOQuery* other = Query("SELECT * FROM " + kTable + " ORDER BY id");
    edited->Open();
    other->Open();
    ASSERT_FALSE(other->AllFetched());
    // A post through the connection, and an append that goes after the last
    // record of all.
    edited->SetRecNo(10);
    edited->Edit();
    edited->FieldByName("name")->SetAsString("edited");
    edited->Post();
    edited->Append();
    EXPECT_TRUE(edited->AllFetched());
    edited->FieldByName("id")->SetAsInteger(kRows + 1);
    edited->FieldByName("name")->SetAsString("appended");
    edited->Post();
    EXPECT_EQ(edited->RecNo(), kRows + 1);
    // The other query reads on as it started: every record once, the new one
    // not among them (SQLite read it to its end before the writes, PostgreSQL
    // reads the state its statement began with).
    if (!pg) {
        EXPECT_TRUE(other->AllFetched());
    }
    EXPECT_EQ(other->RecordCount(), kRows);
    other->Last();
    EXPECT_EQ(other->FieldByName("id")->AsInteger(), kRows);
    EXPECT_EQ(edited->RecordCount(), kRows + 1);

    // A write through another connection to the same database while a
    // statement still reads: no lock held against it, no record lost.
    TADOQuery* reading = Query("SELECT * FROM " + kTable + " ORDER BY id");
    reading->Open();
    ASSERT_FALSE(reading->AllFetched());
    TADOConnection second(nullptr);
    second.SetConnectionString(pg ? fixtures::Postgres().ConnectionString()
                                  : "Provider=SQLite;Data Source=" + dir.File("dbdemos.sqlite"));
    EXPECT_EQ(second.Execute("UPDATE " + kTable + " SET name = 'elsewhere' WHERE id = 2000"), 1);
    EXPECT_EQ(reading->RecordCount(), kRows + 1);
    reading->SetRecNo(2000);
    // SQLite read its rest before the other connection wrote; PostgreSQL reads
    // the state its statement began with.
    EXPECT_EQ(reading->FieldByName("name")->AsString(), "n2000");
    reading->Close();
    reading->Open();
    reading->SetRecNo(2000);
    EXPECT_EQ(reading->FieldByName("name")->AsString(), "elsewhere");
    reading->SetRecNo(10);
    EXPECT_EQ(reading->FieldByName("name")->AsString(), "edited");
}

TEST_P(LazyReadTest, AStatementOnlyTheSessionCanRunIsReadAtOnce) {
    connection->Execute(pg ? "CREATE TEMPORARY TABLE lazy_temp AS SELECT * FROM " + kTable
                           : "CREATE TEMP TABLE lazy_temp AS SELECT * FROM " + kTable);
    TADOQuery* q = Query("SELECT * FROM lazy_temp ORDER BY id");
    q->Open();
    EXPECT_EQ(q->FieldByName("name")->AsString(), "n1");
    EXPECT_EQ(q->RecordCount(), kRows);
    q->Last();
    EXPECT_EQ(q->FieldByName("id")->AsInteger(), kRows);
    // A statement that fails everywhere says what the server says.
    TADOQuery* bad = Query("SELECT * FROM lazy_nowhere");
    try {
        bad->Open();
        ADD_FAILURE() << "opened a table that is not there";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(String(e.what()).find("lazy_nowhere"), String::npos) << e.what();
    }
    EXPECT_FALSE(bad->Active());
}

// PostgreSQL only: its reads go through a cursor of the session.
class PostgresLazyReadTest : public LazyReadTest {};

TEST_P(PostgresLazyReadTest, ReadsInTheConnectionsOwnSessionAndEndsTheTransactionItBegan) {
    // The state of the server session, seen through a bare Qt connection of
    // the test's own.
    const auto& server = fixtures::Postgres();
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "lazy-sessions");
    db.setHostName(QString::fromStdString(server.host));
    db.setPort(std::stoi(server.port));
    db.setUserName(QString::fromStdString(server.user));
    db.setDatabaseName(QString::fromStdString(server.database));
    ASSERT_TRUE(db.open());
    auto state = [&](int pid) {
        QSqlQuery q(db);
        q.exec("SELECT state FROM pg_stat_activity WHERE pid = " + QString::number(pid));
        return q.next() ? q.value(0).toString().toStdString() : std::string("gone");
    };
    TADOQuery* session = Query("SELECT pg_backend_pid()");
    session->Open();
    const int pid = session->Fields(0)->AsInteger();
    session->Close();
    EXPECT_EQ(state(pid), "idle");
    // Every record names the server session that reads it: the connection's.
    TADOQuery* q = Query("SELECT pg_backend_pid() AS pid, * FROM " + kTable + " ORDER BY id");
    for (const bool toTheEnd : {false, true}) {
        SCOPED_TRACE(toTheEnd ? "read to its end" : "given up early");
        q->Open();
        ASSERT_FALSE(q->AllFetched());
        EXPECT_EQ(q->FieldByName("pid")->AsInteger(), pid);
        EXPECT_EQ(state(pid), "idle in transaction");  // the cursor's
        if (toTheEnd) {
            q->Last();
            EXPECT_EQ(q->FieldByName("id")->AsInteger(), kRows);
            EXPECT_EQ(state(pid), "idle");
        }
        q->Close();
        EXPECT_EQ(state(pid), "idle");
    }
    delete q;
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("lazy-sessions");
}

INSTANTIATE_TEST_SUITE_P(Engines, LazyReadTest, ::testing::Values(Engine::SQLite, Engine::PostgreSQL), EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, PostgresLazyReadTest, ::testing::Values(Engine::PostgreSQL), EngineName);
