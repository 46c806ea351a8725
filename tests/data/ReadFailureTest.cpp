// A statement that fails part way through its records, on both engines:
// every record read before the failure stays reachable, and the failure is
// raised by the first read that needs a record past them, with the engine's
// message.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "DataTestSupport.h"
#include "classlib/data/ADODB.h"

using namespace classlib;
using namespace datatest;

namespace {

constexpr int kFailsAt = 7000;  // the record whose value the engine cannot compute

class ReadFailureTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        query->SetName("Query1");
        // 10,000 records; the value of record 7,000 raises in the engine.
        query->SQL().SetText(
            pg ? "SELECT n, 1/(n-7000) AS v FROM generate_series(1, 10000) n"
               : "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 10000)\n"
                 "SELECT n, CASE WHEN n = 7000 THEN json('bad') ELSE n END AS v FROM s");
        query->Open();
    }
    const char* EngineMessage() const { return pg ? "division by zero" : "malformed JSON"; }
    // The value of record n as the engine computes it (PostgreSQL's integer
    // division truncates towards zero, as C++'s does).
    int64_t Expected(int n) const { return pg ? 1 / (n - kFailsAt) : n; }

    // The records that reach the client before the failure: on SQLite every
    // one before it; on PostgreSQL those of the pages fetched whole before
    // it, since a FETCH that fails delivers none of its rows.
    int Reachable() const { return pg ? query->FetchedCount() : kFailsAt - 1; }
    void ExpectTheFailure(const String& message) {
        EXPECT_NE(message.find("Query1: reading the records failed after record " + IntToStr(Reachable())), String::npos)
            << message;
        EXPECT_NE(message.find(EngineMessage()), String::npos) << message;
    }
};

}  // namespace

TEST_P(ReadFailureTest, NextReachesEveryRecordReadAndThePastOneRaisesTheEnginesMessage) {
    int n = 0;
    String message;
    try {
        for (query->First(); !query->Eof(); query->Next()) {
            ++n;
            ASSERT_EQ(query->Fields(0)->AsInteger(), n);
            ASSERT_EQ(query->Fields(1)->AsLargeInt(), Expected(n)) << "record " << n;
        }
        ADD_FAILURE() << "reached Eof";
    } catch (const EDatabaseError& e) {
        message = e.Message();
    }
    EXPECT_EQ(n, Reachable());
    EXPECT_GT(n, 0);
    EXPECT_LT(n, kFailsAt);
    ExpectTheFailure(message);
    // Still on the last record read, not at the end; every later read past it
    // raises the same, never starting the statement over.
    EXPECT_FALSE(query->Eof());
    EXPECT_EQ(query->RecNo(), n);
    EXPECT_EQ(Failure([&] { query->Next(); }), message);
    EXPECT_EQ(query->RecNo(), n);
    EXPECT_EQ(query->FetchedCount(), n);
}

TEST_P(ReadFailureTest, EveryReadFollowsTheRuleOnceTheFailureIsKnown) {
    const TBookmark early = (query->SetRecNo(50), query->GetBookmark());
    query->SetRecNo(kFailsAt - 1);  // reads exactly to there: no failure yet
    EXPECT_EQ(query->Fields(0)->AsInteger(), kFailsAt - 1);
    const String message = Failure([&] { query->Next(); });
    ExpectTheFailure(message);

    // What needs no record past the last one read works.
    EXPECT_FALSE(query->IsEmpty());
    EXPECT_EQ(query->FieldTextAt(kFailsAt - 2, 0, false), IntToStr(int32_t{kFailsAt - 1}));
    query->MoveBy(-(kFailsAt - 3));
    EXPECT_EQ(query->RecNo(), 2);
    query->GotoBookmark(early);
    EXPECT_EQ(query->Fields(0)->AsInteger(), 50);
    query->SetRecNo(kFailsAt - 1);
    EXPECT_EQ(query->Fields(0)->AsInteger(), kFailsAt - 1);
    EXPECT_EQ(query->ViewCount(), kFailsAt - 1);

    // What needs one raises the failure and stays where it was.
    const struct {
        const char* what;
        std::function<void()> read;
    } past[] = {
        {"Next", [&] { query->Next(); }},
        {"MoveBy", [&] { query->MoveBy(2); }},
        {"Last", [&] { query->Last(); }},
        {"RecordCount", [&] { (void)query->RecordCount(); }},
        {"SetRecNo", [&] { query->SetRecNo(kFailsAt); }},
        {"FieldTextAt", [&] { (void)query->FieldTextAt(kFailsAt - 1, 0, false); }},
        {"FetchRecords", [&] { query->FetchRecords(kFailsAt); }},
    };
    for (const auto& c : past) {
        SCOPED_TRACE(c.what);
        query->SetRecNo(kFailsAt - 1);
        EXPECT_EQ(Failure(c.read), message);
        EXPECT_EQ(query->RecNo(), kFailsAt - 1);
        EXPECT_FALSE(query->Eof());
    }
    EXPECT_EQ(query->FetchedCount(), kFailsAt - 1);

    // A new opening reads from the first record again.
    query->Close();
    query->Open();
    EXPECT_EQ(query->Fields(0)->AsInteger(), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReadFailureTest, ::testing::Values(Engine::SQLite, Engine::PostgreSQL), EngineName);
