// SQLite: an open grid never makes another program wait, and every
// statement has a deadline. The other program is the sqlite3 client, in a
// process of its own, with no busy timeout: a lock held by the grid would
// fail its write at once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <cstdlib>
#include <string>

#include "DataTestSupport.h"

using namespace classlib;
using namespace datatest;

namespace {

constexpr int kRows = 20000;

class SqliteLock : public ::testing::TestWithParam<const char*> {
protected:
    TempDir dir;
    TComponent owner{nullptr};
    TADOConnection* connection = new TADOConnection(&owner);
    TADOQuery* query = new TADOQuery(&owner);

    void SetUp() override {
        connection->SetConnectionString(ConnectionKeys(Engine::SQLite, dir));
        connection->Execute(std::string("PRAGMA journal_mode = ") + GetParam());
        connection->Execute("CREATE TABLE big (id INTEGER PRIMARY KEY, t TEXT)");
        connection->Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            IntToStr(kRows) + ") INSERT INTO big SELECT i, 't' || i FROM n");
        query->SetConnection(connection);
    }
    void TearDown() override { unsetenv("SHEETCAST_DB_TIMEOUT"); }

    // Runs `sql` in the sqlite3 client; its exit code, and stderr in `error`.
    int OtherProgram(const std::string& sql, std::string& error) {
        QProcess p;
        p.start("sqlite3", {"-batch", "-bail", QString::fromStdString(dir.File("dbdemos.sqlite")),
                            QString::fromStdString(".timeout 0"), QString::fromStdString(sql)});
        if (!p.waitForFinished(60000)) return -1;
        error = p.readAllStandardError().toStdString();
        return p.exitCode();
    }
};

TEST_P(SqliteLock, AnotherProgramWritesAtOnceWhileAGridSitsPartlyRead) {
    query->SQL().SetText("SELECT id, t FROM big ORDER BY id");
    query->Open();
    query->MoveBy(500);  // partly read: more than a first screen, far from the end
    ASSERT_FALSE(query->AllFetched());
    QCoreApplication::processEvents();  // the program is idle again
    std::string error;
    EXPECT_EQ(OtherProgram("INSERT INTO big VALUES (" + IntToStr(kRows + 1) + ", 'other')", error), 0) << error;
    EXPECT_EQ(OtherProgram("UPDATE big SET t = 'changed' WHERE id = 1", error), 0) << error;
    // The grid reads on to the end, and the records it read stay as read.
    query->Last();
    EXPECT_GE(query->RecordCount(), kRows);
    query->First();
    EXPECT_EQ(query->FieldByName("t")->AsString(), "t1");
    query->SetRecNo(501);
    EXPECT_EQ(query->FieldByName("id")->AsInteger(), 501);
}

TEST_P(SqliteLock, APassOverTheRecordsHoldsItsReadOnlyForItsOwnDuration) {
    query->SQL().SetText("SELECT id, t FROM big ORDER BY id");
    query->Open();
    query->DisableControls();  // as an export does for its record pass
    for (int i = 0; i < 700; ++i) query->Next();
    QCoreApplication::processEvents();  // the pass shows its progress
    ASSERT_EQ(query->RecNo(), 701);
    query->EnableControls();
    QCoreApplication::processEvents();  // the pass is over and the program idle
    std::string error;
    EXPECT_EQ(OtherProgram("INSERT INTO big VALUES (" + IntToStr(kRows + 1) + ", 'other')", error), 0) << error;
    query->Next();
    EXPECT_EQ(query->FieldByName("id")->AsInteger(), 702);
}

TEST_P(SqliteLock, AStatementPastItsDeadlineAndALockHeldTooLongRaiseClearly) {
    setenv("SHEETCAST_DB_TIMEOUT", "300", 1);
    // A statement that runs for minutes.
    query->SQL().SetText(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000000000) SELECT count(*) FROM n");
    const auto start = std::chrono::steady_clock::now();
    try {
        query->Open();
        FAIL() << "the statement ran to its end";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(String(e.Message()).find("did not answer within 300 ms"), String::npos) << e.Message();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(query->Active());
    // A write while another program holds the database: it waits up to the
    // deadline, then says why.
    QProcess holder;
    holder.start("sqlite3", {"-batch", QString::fromStdString(dir.File("dbdemos.sqlite"))});
    ASSERT_TRUE(holder.waitForStarted());
    holder.write("BEGIN EXCLUSIVE;\nINSERT INTO big VALUES (-1, 'held');\nSELECT 'held';\n");
    ASSERT_TRUE(holder.waitForReadyRead(20000));
    try {
        connection->Execute("INSERT INTO big VALUES (-2, 'mine')");
        FAIL() << "the write went through a held lock";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(String(e.Message()).find("longer than 300 ms"), String::npos) << e.Message();
    }
    holder.write("ROLLBACK;\n.quit\n");
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(20000));
    unsetenv("SHEETCAST_DB_TIMEOUT");
    EXPECT_EQ(connection->Execute("INSERT INTO big VALUES (-2, 'mine')"), 1);
}

TEST(DatabaseTimeout, AnythingButAWholeNumberOfMillisecondsUpTo600000Raises) {
    TempDir dir;
    TComponent owner{nullptr};
    auto* connection = new TADOConnection(&owner);
    connection->SetConnectionString(ConnectionKeys(Engine::SQLite, dir));
    for (const char* bad : {"0", "abc", "600001", "-5", "1e3", " 100"}) {
        SCOPED_TRACE(bad);
        setenv("SHEETCAST_DB_TIMEOUT", bad, 1);
        try {
            connection->Execute("SELECT 1");
            ADD_FAILURE() << "accepted";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(String(e.Message()).find("SHEETCAST_DB_TIMEOUT='" + String(bad) + "'"), String::npos)
                << e.Message();
        }
    }
    setenv("SHEETCAST_DB_TIMEOUT", "600000", 1);
    EXPECT_NO_THROW(connection->Execute("SELECT 1"));
    unsetenv("SHEETCAST_DB_TIMEOUT");
}

INSTANTIATE_TEST_SUITE_P(JournalModes, SqliteLock, ::testing::Values("delete", "wal"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
