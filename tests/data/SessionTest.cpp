// PostgreSQL: a query reads in the connection's own session (its settings,
// role, temporary tables and open transaction), a partly read query never
// holds back a later statement, and each result field names its base table
// and column as the catalog does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DataTestSupport.h"
#include "classlib/data/ADODB.h"
#include "classlib/data/DataBuffer.h"

using namespace classlib;
using namespace datatest;

namespace {

const std::string kSuffix = std::to_string(getpid());

// What another process sees: psql's unaligned output of one statement.
std::string Psql(const std::string& sql) {
    const auto& s = fixtures::Postgres();
    std::string quoted;
    for (char c : sql) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command = "psql -X -q -At -h " + s.host + " -p " + s.port + " -U " + s.user + " -d " + s.database +
                                " -c '" + quoted + "' 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char chunk[256];
        while (size_t n = fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A query whose record buffer the test reads.
class BufferQuery : public TADOQuery {
public:
    using TADOQuery::TADOQuery;
    const Buffer& Records() const { return RecordBuffer(); }
};

class SessionTest : public ::testing::Test {
protected:
    TComponent owner{nullptr};

    void SetUp() override {
        ASSERT_TRUE(fixtures::Postgres().ok) << "the postgres fixture gave no server (SHEETCAST_PG_INFO)";
    }
    TADOConnection* Connect() {
        auto* c = new TADOConnection(&owner);
        c->SetConnectionString(fixtures::Postgres().ConnectionString());
        c->SetKeepConnection(true);
        c->Open();
        return c;
    }
    BufferQuery* Query(TADOConnection* c, const String& sql) {
        auto* q = new BufferQuery(&owner);
        q->SetConnection(c);
        q->SQL().SetText(sql);
        return q;
    }
    // The first field of the first record of `sql` on `c`.
    String First(TADOConnection* c, const String& sql) {
        std::unique_ptr<BufferQuery> q(Query(c, sql));
        q->Open();
        return q->IsEmpty() ? String("(no records)") : q->Fields(0)->AsString();
    }
};

// Objects of the test's own: a schema with a table of the same name as one
// in public, a role that row-level security shows only its own rows.
class SessionObjects {
public:
    explicit SessionObjects(TADOConnection& c) : c_(c) {
        Drop();
        for (const String& s : {
                 "CREATE SCHEMA " + Schema(),
                 "CREATE TABLE " + Table() + " (v TEXT, owner_name TEXT)",
                 "CREATE TABLE " + Schema() + "." + Table() + " (v TEXT, owner_name TEXT)",
                 "INSERT INTO " + Table() + " VALUES ('public row', 'nobody'), ('mine', '" + Role() + "')",
                 "INSERT INTO " + Schema() + "." + Table() + " VALUES ('schema row', 'nobody')",
                 "CREATE ROLE " + Role(),
                 "GRANT SELECT ON " + Table() + " TO " + Role(),
                 "ALTER TABLE " + Table() + " ENABLE ROW LEVEL SECURITY",
                 "CREATE POLICY own ON " + Table() + " USING (owner_name = current_user)",
             })
            c_.Execute(s);
    }
    ~SessionObjects() {
        try {
            Drop();
        } catch (...) {
        }
    }
    SessionObjects(const SessionObjects&) = delete;
    SessionObjects& operator=(const SessionObjects&) = delete;
    static String Schema() { return "sess_s" + kSuffix; }
    static String Table() { return "sess_t" + kSuffix; }
    static String Role() { return "sess_r" + kSuffix; }

private:
    void Drop() {
        c_.Execute("DROP SCHEMA IF EXISTS " + Schema() + " CASCADE");
        c_.Execute("DROP TABLE IF EXISTS " + Table());
        c_.Execute("DROP ROLE IF EXISTS " + Role());
    }
    TADOConnection& c_;
};

}  // namespace

// ------------------------------------------------------------ session state

TEST_F(SessionTest, AQueryReadsWhatTheConnectionsOwnSessionSees) {
    TADOConnection* admin = Connect();
    SessionObjects objects(*admin);
    const String table = SessionObjects::Table();
    const struct {
        const char* what;
        std::vector<String> statements;
        String sql, expected;
    } cases[] = {
        {"search_path", {"SET search_path TO " + SessionObjects::Schema() + ", public"}, "SELECT v FROM " + table,
         "schema row"},
        {"SET ROLE: row-level security", {"SET ROLE " + SessionObjects::Role()},
         "SELECT string_agg(v, ',') FROM " + table, "mine"},
        {"SET ROLE: current_user", {"SET ROLE " + SessionObjects::Role()}, "SELECT current_user",
         SessionObjects::Role()},
        {"temporary table",
         {"CREATE TEMP TABLE sess_temp AS SELECT 'temp ' || i AS v FROM generate_series(1, 1000) i"},
         "SELECT v FROM sess_temp", "temp 1"},
        // Qt's driver gives a timestamptz field in UTC whatever the zone;
        // the server's text of it is in the session's zone.
        {"time zone", {"SET TIME ZONE 'Asia/Tokyo'"}, "SELECT TIMESTAMPTZ '2024-01-01 00:00:00+00'::text",
         "2024-01-01 09:00:00+09"},
        {"open transaction", {"BEGIN", "INSERT INTO " + table + " VALUES ('uncommitted', 'nobody')"},
         "SELECT v FROM " + table + " WHERE v = 'uncommitted'", "uncommitted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TADOConnection* connection = Connect();
        for (const String& s : c.statements) connection->Execute(s);
        std::unique_ptr<BufferQuery> q(Query(connection, c.sql));
        q->Open();
        EXPECT_EQ(q->Fields(0)->AsString(), c.expected);
        // Read on demand all the same (the temporary table has more than a
        // first screen).
        if (c.what == String("temporary table")) {
            EXPECT_FALSE(q->AllFetched());
        }
        q.reset();
        delete connection;
    }
    // The transaction ended with its connection, unseen by any other.
    EXPECT_EQ(Psql("SELECT count(*) FROM " + table + " WHERE v = 'uncommitted'"), "0");
}

// In the user's transaction, the cursor lives in a savepoint: a statement
// that takes none (SHOW, INSERT ... RETURNING, EXPLAIN) runs directly in the
// same session, and the transaction goes on as the user left it.
TEST_F(SessionTest, AStatementThatTakesNoCursorRunsInTheSameSessionAndTransaction) {
    TADOConnection* c = Connect();
    ScratchTable t(*c, "sess_tx" + kSuffix, "id INTEGER PRIMARY KEY, v TEXT");
    c->Execute("SET search_path TO pg_catalog, public");
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in the user's transaction" : "outside a transaction");
        const String id = inTransaction ? "2" : "1";
        if (inTransaction) c->Execute("BEGIN");
        c->Execute("INSERT INTO public." + t.name + " VALUES (" + id + "0, 'before')");
        EXPECT_EQ(First(c, "SHOW search_path"), "pg_catalog, public");
        EXPECT_EQ(First(c, "INSERT INTO public." + t.name + " VALUES (" + id + "1, 'returned') RETURNING v"),
                  "returned");
        EXPECT_NE(First(c, "EXPLAIN SELECT * FROM public." + t.name), "");
        EXPECT_EQ(First(c, "SELECT count(*) FROM public." + t.name), inTransaction ? "4" : "2");
        if (inTransaction) {
            EXPECT_EQ(Psql("SELECT count(*) FROM " + t.name), "2");
            c->Execute("COMMIT");
        }
    }
    EXPECT_EQ(Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + t.name), "10,11,20,21");
    // A query that fails as a cursor and directly alike says what the server says.
    try {
        First(c, "SELECT * FROM sess_nowhere");
        ADD_FAILURE() << "read a table that is not there";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(String(e.what()).find("sess_nowhere"), String::npos) << e.what();
    }
    EXPECT_EQ(First(c, "SELECT count(*) FROM public." + t.name), "4");
}

// A query read only to its first screen: a later statement first reads it to
// its end and ends the transaction the read began, so the statement commits
// on its own.
TEST_F(SessionTest, APartlyReadQueryLetsALaterInsertCommit) {
    TADOConnection* c = Connect();
    ScratchTable t(*c, "sess_big" + kSuffix, "id INTEGER PRIMARY KEY");
    c->Execute("INSERT INTO " + t.name + " SELECT i FROM generate_series(1, 50000) i");
    std::unique_ptr<BufferQuery> q(Query(c, "SELECT id FROM " + t.name + " ORDER BY id"));
    q->Open();
    ASSERT_LT(q->FetchedCount(), 1000);
    c->Execute("INSERT INTO " + t.name + " VALUES (50001)");
    EXPECT_EQ(Psql("SELECT max(id) FROM " + t.name), "50001");
    // The query holds every record of its own statement.
    EXPECT_TRUE(q->AllFetched());
    EXPECT_EQ(q->RecordCount(), 50000);
    q->Last();
    EXPECT_EQ(q->Fields(0)->AsInteger(), 50000);
    // Two queries partly read on one connection both read on.
    std::unique_ptr<BufferQuery> a(Query(c, "SELECT id FROM " + t.name + " ORDER BY id"));
    std::unique_ptr<BufferQuery> b(Query(c, "SELECT id FROM " + t.name + " ORDER BY id DESC"));
    a->Open();
    b->Open();
    a->SetRecNo(3000);
    b->SetRecNo(3000);
    EXPECT_EQ(a->Fields(0)->AsInteger(), 3000);
    EXPECT_EQ(b->Fields(0)->AsInteger(), 50001 - 2999);
    a->Close();
    b->Last();
    EXPECT_EQ(b->Fields(0)->AsInteger(), 1);
    // The session is left outside any transaction.
    const String pid = First(c, "SELECT pg_backend_pid()");
    EXPECT_EQ(Psql("SELECT state FROM pg_stat_activity WHERE pid = " + pid), "idle");
}

// ------------------------------------------------------------ base columns

TEST_F(SessionTest, EachResultFieldNamesItsBaseTableAndColumn) {
    TADOConnection* c = Connect();
    const String w1 = "w1_" + kSuffix, w2 = "w2_" + kSuffix, v1 = "v1_" + kSuffix;
    ScratchTable t1(*c, w1, "id INTEGER PRIMARY KEY, a TEXT, b TEXT");
    ScratchTable t2(*c, w2, "id INTEGER PRIMARY KEY, w1id INTEGER, \"Mixed Case\" TEXT");
    c->Execute("CREATE VIEW " + v1 + " AS SELECT id, a FROM " + w1);
    c->Execute("INSERT INTO " + w1 + " VALUES (1, 'a1', 'b1')");
    c->Execute("INSERT INTO " + w2 + " VALUES (7, 1, 'c1')");
    struct Base {
        String table, origin;
        bool operator==(const Base& o) const { return table == o.table && origin == o.origin; }
    };
    const Base none{"", ""};
    const struct {
        const char* what;
        String sql;
        std::vector<Base> expected;
    } cases[] = {
        {"renamed and swapped", "SELECT id, b AS a, a AS b FROM " + w1, {{w1, "id"}, {w1, "b"}, {w1, "a"}}},
        {"constant, expression, aggregate", "SELECT 1 AS k, id + 1 AS e, count(*) OVER () AS n FROM " + w1,
         {none, none, none}},
        {"grouped aggregate", "SELECT a, max(b) FROM " + w1 + " GROUP BY a", {{w1, "a"}, none}},
        {"join", "SELECT w1.a, w2.\"Mixed Case\", w2.id FROM " + w1 + " w1 JOIN " + w2 + " w2 ON w2.w1id = w1.id",
         {{w1, "a"}, {w2, "Mixed Case"}, {w2, "id"}}},
        {"view", "SELECT id, a FROM " + v1, {none, none}},
        {"read at once", "INSERT INTO " + w2 + " VALUES (8, 1, 'c2') RETURNING id, \"Mixed Case\", 5",
         {{w2, "id"}, {w2, "Mixed Case"}, none}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::unique_ptr<BufferQuery> q(Query(c, k.sql));
        q->Open();
        ASSERT_EQ(q->FieldCount(), static_cast<int>(k.expected.size()));
        for (int i = 0; i < q->FieldCount(); ++i) {
            SCOPED_TRACE(q->Fields(i)->FieldName());
            EXPECT_EQ(q->Fields(i)->OriginTable(), k.expected[static_cast<size_t>(i)].table);
            EXPECT_EQ(q->Fields(i)->OriginColumn(), k.expected[static_cast<size_t>(i)].origin);
            const auto& col = q->Records().columns[static_cast<size_t>(i)];
            EXPECT_EQ(col.qualifiedTable, col.table.empty() ? String() : "\"public\".\"" + col.table + "\"");
        }
    }
    // Tables of the same name in two schemas are told apart.
    c->Execute("CREATE SCHEMA IF NOT EXISTS sess_q" + kSuffix);
    c->Execute("CREATE TABLE sess_q" + kSuffix + "." + w1 + " (z TEXT)");
    std::unique_ptr<BufferQuery> q(Query(c, "SELECT z, a FROM sess_q" + kSuffix + "." + w1 + ", public." + w1));
    q->Open();
    EXPECT_EQ(q->Records().columns[0].qualifiedTable, "\"sess_q" + kSuffix + "\".\"" + w1 + "\"");
    EXPECT_EQ(q->Records().columns[1].qualifiedTable, "\"public\".\"" + w1 + "\"");
    EXPECT_EQ(q->Fields(0)->OriginTable(), w1);
    q->Close();
    c->Execute("DROP SCHEMA sess_q" + kSuffix + " CASCADE");
    c->Execute("DROP VIEW " + v1);
}

// ---------------------------------------------------------------- settings

TEST_F(SessionTest, ABadDeadlineRaisesNamingTheVariableOnTheNextStatement) {
    TADOConnection* c = Connect();
    struct Restore {
        ~Restore() { unsetenv("SHEETCAST_DB_TIMEOUT"); }
    } restore;
    for (const char* value : {"0", "abc", "600001", "-5", ""}) {
        SCOPED_TRACE(value);
        setenv("SHEETCAST_DB_TIMEOUT", value, 1);
        for (int statement = 0; statement < 2; ++statement) {
            try {
                if (statement == 0) c->Execute("SELECT 1");
                else First(c, "SELECT 1");
                ADD_FAILURE() << "ran with SHEETCAST_DB_TIMEOUT=" << value;
            } catch (const EDatabaseError& e) {
                EXPECT_NE(String(e.what()).find("SHEETCAST_DB_TIMEOUT"), String::npos) << e.what();
            }
        }
    }
    unsetenv("SHEETCAST_DB_TIMEOUT");
    EXPECT_EQ(First(c, "SELECT 1"), "1");
}
