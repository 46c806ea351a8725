// Long database work on the calling thread: a statement calls the program's
// hook every kLongDataWorkTickMs while it runs, datasets read
// nothing from the engine meanwhile, and a hook that says stop interrupts the
// statement with EAbort, leaving what was read as it was.
#include <gtest/gtest.h>

#include <chrono>

#include "DataTestSupport.h"

using namespace classlib;
using namespace datatest;
using Clock = std::chrono::steady_clock;

namespace {

// 300 records at once, then a second or more of stepping before each of the
// last two; and the same without the first 300.
const char* const kSlow =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000000)\n"
    "SELECT i FROM n WHERE i <= 300 OR i % 10000000 = 0";
const char* const kSlowFirst =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000000)\n"
    "SELECT i FROM n WHERE i % 10000000 = 0";

class LongWork : public ::testing::Test {
protected:
    TempDir dir;
    TComponent owner{nullptr};
    TADOConnection* connection = new TADOConnection(&owner);
    TADOQuery* slow = new TADOQuery(&owner);
    TADOQuery* other = new TADOQuery(&owner);

    void SetUp() override {
        connection->SetConnectionString(ConnectionKeys(Engine::SQLite, dir));
        slow->SetConnection(connection);
        other->SetConnection(connection);
        other->SQL().SetText("SELECT * FROM COUNTRY ORDER BY Name");
    }
    void TearDown() override { SetLongDataWorkHook(nullptr); }
};

}  // namespace

TEST_F(LongWork, TheHookRunsWhileTheStatementRunsAndTheDatasetsReadNothingMeanwhile) {
    other->Open();
    slow->SQL().SetText(kSlow);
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
    EXPECT_GE(calls, 1);
    EXPECT_TRUE(heldWhileRunning);
    EXPECT_FALSE(readWhileRunning);
    EXPECT_EQ(slow->FieldByName("i")->AsInteger(), 20000000);
    other->Last();  // the engine is the datasets' again
    EXPECT_EQ(other->RecordCount(), other->RecNo());
}

TEST_F(LongWork, AHookThatSaysStopInterruptsTheStatementWithEAbort) {
    SetLongDataWorkHook([] { return false; });
    slow->SQL().SetText(kSlowFirst);
    EXPECT_THROW(slow->Open(), EAbort);
    EXPECT_FALSE(slow->Active());
    // The connection is fine, and so is the next opening.
    SetLongDataWorkHook(nullptr);
    other->Open();
    EXPECT_EQ(other->FieldByName("Name")->AsString(), "Argentina");
}

TEST_F(LongWork, ACancelledReadKeepsTheRecordsReadAndTheCurrentOne) {
    slow->SQL().SetText(kSlow);
    slow->Open();
    SetLongDataWorkHook([] { return false; });
    EXPECT_THROW(slow->SetRecNo(302), EAbort);
    EXPECT_TRUE(slow->Active());
    EXPECT_EQ(slow->RecNo(), 1);
    EXPECT_TRUE(slow->RecordHeld(299));  // read before the work was stopped
    slow->SetRecNo(300);                 // held: no engine work
    SetLongDataWorkHook(nullptr);
    slow->SetRecNo(302);  // the read goes on from where it stood
    EXPECT_EQ(slow->FieldByName("i")->AsInteger(), 20000000);
}
