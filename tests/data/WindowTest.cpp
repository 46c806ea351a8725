// The record window on both engines: a result larger than the window is
// read again by position where a move goes far, the current record stays
// held and editable wherever the window is, and what the base table holds
// is read back through the engine's own client in another process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <string>

#include "DataTestSupport.h"

using namespace classlib;
using namespace datatest;

namespace {

constexpr int kRows = 100000;  // more than the window holds

class WindowTest : public EngineTest {
protected:
    std::unique_ptr<ScratchTable> big;

    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        big = std::make_unique<ScratchTable>(*connection, "wt_big", "id INTEGER PRIMARY KEY, t VARCHAR(20)");
        connection->Execute(pg ? "INSERT INTO wt_big SELECT i, 't' || i FROM generate_series(1, " + IntToStr(kRows) +
                                     ") i"
                               : "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                     IntToStr(kRows) + ") INSERT INTO wt_big SELECT i, 't' || i FROM n");
        query->SQL().SetText("SELECT id, t FROM wt_big ORDER BY id");
    }
    void TearDown() override {
        query->Close();
        big.reset();
    }
    int Id() const { return query->FieldByName("id")->AsInteger(); }
    String T() const { return query->FieldByName("t")->AsString(); }
    std::string Table(const std::string& sql) { return ReadBack(pg, dir.File("dbdemos.sqlite"), sql); }
};

TEST_P(WindowTest, TheCurrentRecordStaysHeldAndEditableWhileTheWindowIsFar) {
    query->Open();
    query->SetRecNo(10);
    // A grid drawing the last rows: the window goes there.
    EXPECT_EQ(query->FieldTextAt(kRows - 1, 1, false), "t" + IntToStr(kRows));
    EXPECT_FALSE(query->RecordHeld(0));
    EXPECT_EQ(Id(), 10);
    EXPECT_EQ(T(), "t10");

    query->Edit();
    query->FieldByName("t")->SetAsString("edited");
    EXPECT_EQ(query->FieldTextAt(kRows - 2, 1, false), "t" + IntToStr(kRows - 1));  // drawn while editing
    query->Post();
    EXPECT_EQ(T(), "edited");
    EXPECT_EQ(Table("SELECT id, t FROM wt_big WHERE id IN (9, 10, 11) ORDER BY id"), "9|t9\n10|edited\n11|t11\n");

    EXPECT_EQ(query->FieldTextAt(kRows - 1, 1, false), "t" + IntToStr(kRows));
    query->Delete();
    EXPECT_EQ(Id(), 11);
    EXPECT_EQ(Table("SELECT count(*) FROM wt_big WHERE id BETWEEN 9 AND 11"), "2\n");

    EXPECT_EQ(query->FieldTextAt(kRows - 2, 1, false), "t" + IntToStr(kRows));
    query->Insert();
    query->FieldByName("id")->SetAsInteger(kRows + 1);
    query->FieldByName("t")->SetAsString("inserted");
    query->Post();
    EXPECT_EQ(Id(), kRows + 1);
    EXPECT_EQ(Table("SELECT t FROM wt_big WHERE id = " + IntToStr(kRows + 1)), "inserted\n");
    query->Next();
    EXPECT_EQ(Id(), 11);
}

TEST_P(WindowTest, FarMovesAndBookmarksReadFromNearTheirRecord) {
    query->Open();
    query->Last();
    EXPECT_EQ(Id(), kRows);
    EXPECT_EQ(query->RecordCount(), kRows);
    EXPECT_LT(query->HeldCount(), kRows / 10);
    query->SetRecNo(60001);
    EXPECT_EQ(Id(), 60001);
    const TBookmark mark = query->GetBookmark();
    query->First();
    EXPECT_EQ(T(), "t1");
    EXPECT_FALSE(query->RecordHeld(60000));
    query->GotoBookmark(mark);
    EXPECT_EQ(Id(), 60001);
    EXPECT_EQ(query->RecNo(), 60001);
    EXPECT_LT(query->HeldCount(), kRows / 10);
    query->MoveBy(-50000);
    EXPECT_EQ(Id(), 10001);
    query->Prior();
    EXPECT_EQ(Id(), 10000);
}

TEST_P(WindowTest, AFailureFarIntoTheResultKeepsEveryRecordBeforeIt) {
    constexpr int kFailsAt = 80000;
    query->SetName("Query1");
    query->SQL().SetText(pg ? "SELECT n, 1/(n-" + IntToStr(kFailsAt) + ") AS v FROM generate_series(1, 90000) n"
                            : "SELECT id AS n, CASE WHEN id = " + IntToStr(kFailsAt) +
                                  " THEN json('bad') ELSE id END AS v FROM wt_big ORDER BY id");
    query->Open();
    // A pass reads every record on its way; a read from a position may skip
    // the failing one unread (SQLite computes no column of a record it skips).
    const String message = Failure([&] {
        while (!query->Eof()) query->Next();
    });
    EXPECT_NE(message.find("reading the records failed after record"), String::npos) << message;
    // On PostgreSQL a FETCH that fails delivers none of its rows: the
    // records before it are those of the pages fetched whole.
    const int reachable = pg ? query->FetchedCount() : kFailsAt - 1;
    ASSERT_GT(reachable, 65536);  // more than the window: the first ones are read again
    query->First();
    EXPECT_EQ(query->FieldByName("n")->AsInteger(), 1);
    query->SetRecNo(reachable);
    EXPECT_EQ(query->FieldByName("n")->AsInteger(), reachable);
    EXPECT_NE(Failure([&] { query->Next(); }).find("reading the records failed"), String::npos);
    EXPECT_NE(Failure([&] { query->Last(); }).find("reading the records failed"), String::npos);
    query->SetRecNo(2);
    EXPECT_EQ(query->FieldByName("n")->AsInteger(), 2);
}

TEST_P(WindowTest, AReadFromAPositionThatAnotherProgramDeletedFindsTheNewEnd) {
    query->Open();
    query->Last();
    ASSERT_EQ(query->RecordCount(), kRows);
    ASSERT_EQ(Table("DELETE FROM wt_big WHERE id > 50000"), "");
    const String message = Failure([&] { query->SetRecNo(90000); });
    EXPECT_NE(message.find("out of range 1..50000"), String::npos) << message;
    query->Last();
    EXPECT_EQ(Id(), 50000);
    query->First();
    EXPECT_EQ(Id(), 1);
}

TEST_P(WindowTest, AStatementThatWritesRunsOnce) {
    ScratchTable log(*connection, "wt_log", "v INTEGER");
    query->SQL().SetText("INSERT INTO wt_log (v) SELECT id FROM wt_big WHERE id <= 1000 RETURNING v");
    query->Open();
    QCoreApplication::processEvents();  // idle: a read lets go of its statement
    query->Last();
    EXPECT_EQ(query->RecordCount(), 1000);
    query->First();
    EXPECT_EQ(query->FieldByName("v")->AsInteger(), 1);
    query->Close();
    EXPECT_EQ(Table("SELECT count(*) FROM wt_log"), "1000\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, WindowTest, ::testing::Values(Engine::SQLite, Engine::PostgreSQL), EngineName);

}  // namespace
