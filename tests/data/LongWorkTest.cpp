// Long database work on the calling thread, on SQLite and on PostgreSQL: a
// statement calls the program's hook every kLongDataWorkTickMs while it
// runs, datasets read nothing from the engine meanwhile, and a hook that
// says stop interrupts the statement with EAbort, leaving what was read as
// it was. On PostgreSQL a Cancel also leaves the session sound: the
// transaction (the user's or the read's own), the other cursors in it, and
// the statement's deadline.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "DataTestSupport.h"

using namespace classlib;
using namespace datatest;
using Clock = std::chrono::steady_clock;

namespace {

struct SlowQueries {
    // Records at once, then a second or more before each of the last two.
    const char* slow;
    // A second or more before the first record.
    const char* slowFirst;
    int last;  // the value of the last record of `slow`
    // The records a read of `slow` towards its last one holds before a
    // Cancel (SQLite steps record by record, PostgreSQL reads by pages), and
    // the value of the record after them.
    int heldBefore;
    int afterHeld;
};

SlowQueries SlowOf(Engine engine) {
    if (engine == Engine::SQLite)
        return {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000000)\n"
                "SELECT i FROM n WHERE i <= 300 OR i % 10000000 = 0",
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000000)\n"
                "SELECT i FROM n WHERE i % 10000000 = 0",
                20000000, 300, 10000000};
    return {"SELECT i FROM generate_series(1, 302) i WHERE i <= 300 OR (SELECT true FROM pg_sleep(0.4 + i * 0))",
            "SELECT i FROM generate_series(1, 2) i WHERE (SELECT true FROM pg_sleep(0.6 + i * 0))", 302, 100, 101};
}

class LongWork : public EngineTest {
protected:
    TADOQuery* slow = query;
    TADOQuery* other = new TADOQuery(&owner);
    SlowQueries sql = SlowOf(GetParam());

    void SetUp() override {
        EngineTest::SetUp();
        other->SetConnection(connection);
        other->SQL().SetText("SELECT * FROM COUNTRY ORDER BY Name");
    }
    void TearDown() override {
        SetLongDataWorkHook(nullptr);
        unsetenv("SHEETCAST_DB_TIMEOUT");
    }
};

}  // namespace

TEST_P(LongWork, TheHookRunsWhileTheStatementRunsAndTheDatasetsReadNothingMeanwhile) {
    other->Open();
    slow->SQL().SetText(sql.slow);
    slow->Open();
    int calls = 0;
    bool readWhileRunning = true, heldWhileRunning = false;
    SetLongDataWorkHook([&] {
        ++calls;
        heldWhileRunning = other->FieldTextAt(0, 0, false) == "Argentina";
        readWhileRunning = other->FetchRecords(10000, 1) || other->RecordHeld(10000);
        return true;
    });
    slow->SetRecNo(302);
    // A second or more in ticks of 50 ms.
    EXPECT_GE(calls, 5);
    EXPECT_TRUE(heldWhileRunning);
    EXPECT_FALSE(readWhileRunning);
    EXPECT_EQ(slow->FieldByName("i")->AsInteger(), sql.last);
    other->Last();  // the engine is the datasets' again
    EXPECT_EQ(other->RecordCount(), other->RecNo());
}

TEST_P(LongWork, AHookThatSaysStopInterruptsTheStatementWithEAbort) {
    SetLongDataWorkHook([] { return false; });
    slow->SQL().SetText(sql.slowFirst);
    const auto start = Clock::now();
    EXPECT_THROW(slow->Open(), EAbort);
    // Stopped soon, long before the statement's end (over a second).
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_FALSE(slow->Active());
    // The connection is fine, and so is the next opening.
    SetLongDataWorkHook(nullptr);
    other->Open();
    EXPECT_EQ(other->FieldByName("Name")->AsString(), "Argentina");
}

TEST_P(LongWork, ACancelledReadKeepsTheRecordsReadAndTheCurrentOne) {
    slow->SQL().SetText(sql.slow);
    slow->Open();
    SetLongDataWorkHook([] { return false; });
    EXPECT_THROW(slow->SetRecNo(302), EAbort);
    EXPECT_TRUE(slow->Active());
    EXPECT_EQ(slow->RecNo(), 1);
    EXPECT_TRUE(slow->RecordHeld(sql.heldBefore - 1));  // read before the work was stopped
    slow->SetRecNo(sql.heldBefore);                     // held: no engine work
    SetLongDataWorkHook(nullptr);
    slow->SetRecNo(302);  // the read goes on from where it stood
    EXPECT_EQ(slow->FieldByName("i")->AsInteger(), sql.last);
    slow->SetRecNo(sql.heldBefore + 1);  // the first record after the Cancel, once
    EXPECT_EQ(slow->FieldByName("i")->AsInteger(), sql.afterHeld);
    EXPECT_EQ(slow->RecordCount(), 302);
}

INSTANTIATE_TEST_SUITE_P(Engines, LongWork, ::testing::Values(Engine::SQLite, Engine::PostgreSQL), EngineName);

// ------------------------------------------------------ PostgreSQL's session

namespace {

class LongPgWork : public LongWork {
protected:
    const std::string scratch = "longwork_" + std::to_string(getpid());
    std::unique_ptr<ScratchTable> table;

    void SetUp() override {
        LongWork::SetUp();
        table = std::make_unique<ScratchTable>(*connection, scratch, "v INTEGER");
    }
    std::string Stored() const { return ReadBack(true, "", "SELECT v FROM " + scratch + " ORDER BY v"); }
};

}  // namespace

TEST_P(LongPgWork, ACancelLeavesTheTransactionAndTheOtherCursorsAsTheyWere) {
    const struct {
        const char* what;
        bool userTransaction;
        bool count;  // the Cancel stops the count of Last, else a page of a far move
    } cases[] = {
        {"a page, in the read's own transaction", false, false},
        {"a page, in the user's transaction", true, false},
        {"the count, in the read's own transaction", false, true},
        {"the count, in the user's transaction", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        connection->Execute("DELETE FROM " + scratch);
        if (c.userTransaction) connection->Execute("BEGIN");
        // A cursor with most of its records still to come, beside the slow one.
        other->Close();
        other->SQL().SetText("SELECT i FROM generate_series(1, 1000) i");
        other->Open();
        slow->Close();
        slow->SQL().SetText(sql.slow);
        slow->Open();
        SetLongDataWorkHook([] { return false; });
        if (c.count) EXPECT_THROW(slow->Last(), EAbort);
        else EXPECT_THROW(slow->SetRecNo(302), EAbort);
        SetLongDataWorkHook(nullptr);

        other->Last();
        EXPECT_EQ(other->FieldByName("i")->AsInteger(), 1000);
        slow->SetRecNo(302);
        EXPECT_EQ(slow->FieldByName("i")->AsInteger(), 302);
        // A write in the same transaction, which a cancelled statement would
        // have failed.
        connection->Execute("INSERT INTO " + scratch + " VALUES (7)");
        if (c.userTransaction) {
            EXPECT_EQ(Stored(), "");
            connection->Execute("COMMIT");
        }
        EXPECT_EQ(Stored(), "7\n");
    }
}

TEST_P(LongPgWork, ACancelledWriteDidNotTakeEffect) {
    SetLongDataWorkHook([] { return false; });
    EXPECT_THROW(connection->Execute("INSERT INTO " + scratch + " SELECT 1 FROM pg_sleep(3)"), EAbort);
    SetLongDataWorkHook(nullptr);
    EXPECT_EQ(Stored(), "");
    connection->Execute("INSERT INTO " + scratch + " VALUES (2)");
    EXPECT_EQ(Stored(), "2\n");
}

TEST_P(LongPgWork, TimeInTheHookDoesNotCountAgainstTheDeadlineWhichStillHolds) {
    setenv("SHEETCAST_DB_TIMEOUT", "1000", 1);
    // The statement ends while the hook runs past its deadline.
    bool first = true;
    SetLongDataWorkHook([&] {
        if (std::exchange(first, false)) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return true;
    });
    slow->SQL().SetText("SELECT 5 AS n FROM pg_sleep(0.3)");
    slow->Open();
    EXPECT_FALSE(first);
    EXPECT_EQ(slow->FieldByName("n")->AsInteger(), 5);
    slow->Close();

    // A statement the server takes longer over than its deadline.
    SetLongDataWorkHook([] { return true; });
    slow->SQL().SetText("SELECT 6 AS n FROM pg_sleep(5)");
    const auto start = Clock::now();
    const String why = Failure([&] { slow->Open(); });
    EXPECT_NE(why.find("did not answer within 1000 ms"), String::npos) << why;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
    // The next statement opens the connection again.
    other->Open();
    EXPECT_EQ(other->FieldByName("Name")->AsString(), "Argentina");
}

TEST_P(LongPgWork, AFailingStatementRaisesTheServersMessageAndTheHookCannotUseTheBusyConnection) {
    String inHook;
    SetLongDataWorkHook([&] {
        try {
            connection->Execute("INSERT INTO " + scratch + " VALUES (1)");
        } catch (const EDatabaseError& e) {
            inHook = e.Message();
        }
        return true;
    });
    slow->SQL().SetText("SELECT i, 1 / (302 - i) AS q FROM generate_series(1, 400) i "
                        "WHERE i <= 300 OR (SELECT true FROM pg_sleep(0.3 + i * 0))");
    slow->Open();
    const String why = Failure([&] { slow->SetRecNo(350); });
    EXPECT_NE(why.find("division by zero"), String::npos) << why;
    EXPECT_NE(inHook.find("busy"), String::npos) << inHook;
    EXPECT_TRUE(slow->RecordHeld(99));
    SetLongDataWorkHook(nullptr);
    other->Open();
    EXPECT_EQ(other->FieldByName("Name")->AsString(), "Argentina");
    EXPECT_EQ(Stored(), "");
}

INSTANTIATE_TEST_SUITE_P(PostgreSQL, LongPgWork, ::testing::Values(Engine::PostgreSQL), EngineName);
