// A table of 1,000,000 records on SQLite and on the fixture's PostgreSQL
// server, through real grids: opening reads the first screen only, Last and
// RecordCount read on to the end, a bookmark far down in this and a later
// opening, a post in the middle, a title-click sort that returns to the same
// record, and an export of 200,000 records into the in-memory server, read
// back complete. On PostgreSQL, a long sort and a long Ctrl+End keep the
// form handling events and show their progress, and Cancel there leaves the
// query, its record and the connection as they were.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "Sheetcast/Sheetcast.h"
#include "classlib/data/ADODB.h"
#include "classlib/data/DBTables.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Progress.h"
#include "data/DataTestSupport.h"
#include "gui/GuiTestSupport.h"
#include "spreadsheet/memory/MemorySpreadsheet.h"

using namespace classlib;
using namespace datatest;

namespace {

constexpr int kRecords = 1000000;

// A note of its own for every record, in an order unlike the ids': the
// title-click sort by it moves every record.
int64_t NoteOf(int64_t id) { return (id * 7919) % 1000003; }

// The big table of each engine, made once per run of this program:
// big<pid>(id, name 'name <id>', grp id % 100, val id / 2, note NoteOf(id)
// as 8 digits).
struct BigTable {
    std::string keys;  // connection string
    std::string name;
};

const std::string kTable = "big" + std::to_string(getpid());

class BigTables : public ::testing::Environment {
public:
    static BigTables* Instance;
    const BigTable& Of(Engine engine) {
        BigTable& t = engine == Engine::SQLite ? sqlite_ : pg_;
        if (!t.keys.empty()) return t;
        t.name = kTable;
        if (engine == Engine::SQLite) {
            std::ofstream(dir_.File("big.sqlite")).close();
            t.keys = "Provider=SQLite;Data Source=" + dir_.File("big.sqlite");
        } else {
            t.keys = fixtures::Postgres().ConnectionString();
        }
        TADOConnection c(nullptr);
        c.SetConnectionString(t.keys);
        c.Execute("DROP TABLE IF EXISTS " + t.name);
        c.Execute("CREATE TABLE " + t.name +
                  " (id INTEGER PRIMARY KEY, name VARCHAR(24), grp INTEGER, val DOUBLE PRECISION, note VARCHAR(8))");
        if (engine == Engine::SQLite)
            c.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + IntToStr(kRecords) +
                      ") INSERT INTO " + t.name +
                      " SELECT i, 'name ' || i, i % 100, i * 0.5, printf('%08d', (i * 7919) % 1000003) FROM n");
        else
            c.Execute("INSERT INTO " + t.name + " SELECT i, 'name ' || i, i % 100, i * 0.5, " +
                      "lpad(((i::bigint * 7919) % 1000003)::text, 8, '0') FROM generate_series(1, " +
                      IntToStr(kRecords) + ") i");
        return t;
    }
    void TearDown() override {
        if (pg_.keys.empty()) return;
        TADOConnection c(nullptr);
        c.SetConnectionString(pg_.keys);
        c.Execute("DROP TABLE IF EXISTS " + pg_.name);
    }

private:
    TempDir dir_;
    BigTable sqlite_, pg_;
};
BigTables* BigTables::Instance = static_cast<BigTables*>(::testing::AddGlobalTestEnvironment(new BigTables));

void Pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A shown form with a grid over the query, hooked by the component.
class LargeTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        if (GetParam() == Engine::PostgreSQL) {
            ASSERT_TRUE(fixtures::Postgres().ok) << "the postgres fixture gave no server (SHEETCAST_PG_INFO)";
        }
        table = &BigTables::Instance->Of(GetParam());
        form = new TForm(nullptr);
        form->SetBounds(0, 0, 900, 500);
        connection = new TADOConnection(form);
        connection->SetConnectionString(table->keys);
        query = new TADOQuery(form);
        query->SetName("ADOQuery1");
        query->SetConnection(connection);
        query->SQL().SetText("SELECT * FROM " + table->name + "\nORDER BY id");
        source = new TDataSource(form);
        source->SetDataSet(query);
        grid = new TDBGrid(form);
        grid->SetName("DBGrid1");
        grid->SetParent(form);
        grid->SetBounds(5, 5, 880, 480);
        grid->SetDataSource(source);
        sheetcast = new TSheetcast(form);
        sheetcast->SetupGrids(form, true);
        form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(detail::WidgetOf(form)));
    }
    void TearDown() override { delete form; }

    int Id() const { return query->FieldByName("id")->AsInteger(); }
    // The value stored for record `id`, read on a connection of its own.
    String Stored(const String& column, int id) const {
        TADOConnection c(nullptr);
        c.SetConnectionString(table->keys);
        TADOQuery q(nullptr);
        q.SetConnection(&c);
        q.SQL().SetText("SELECT " + column + " FROM " + table->name + " WHERE id = " + IntToStr(id));
        q.Open();
        return q.Fields(0)->AsString();
    }
    void Paint() {
        detail::ClientOf(grid)->repaint();
        Pump();
    }
    // A real click on the title of `fieldName`'s column.
    void ClickTitle(const String& fieldName) {
        for (int i = 0; i < grid->Columns()->Count(); ++i) {
            if (grid->Columns()->Items(i)->FieldName() != fieldName) continue;
            const TRect r = grid->CellRect(i + 1, 0);
            ASSERT_GT(r.Width(), 0) << fieldName << " is out of view";
            QTest::mouseClick(detail::ClientOf(grid), Qt::LeftButton, {},
                              QPoint(r.Left + r.Width() / 2, r.Top + r.Height() / 2));
            return;
        }
        FAIL() << "no column shows " << fieldName;
    }

    const BigTable* table = nullptr;
    TForm* form = nullptr;
    TADOConnection* connection = nullptr;
    TADOQuery* query = nullptr;
    TDataSource* source = nullptr;
    TDBGrid* grid = nullptr;
    TSheetcast* sheetcast = nullptr;
    TDialogRecorder dialogs;
};

}  // namespace

TEST_P(LargeTest, OpeningReadsTheFirstScreenAndScrollingReadsOn) {
    query->Open();
    Paint();
    // A first screen and one below it, not the table.
    EXPECT_LT(query->FetchedCount(), 1000);
    EXPECT_GT(grid->VisibleRowCount(), 5);
    for (int row = 1; row <= grid->VisibleRowCount(); ++row)
        EXPECT_EQ(grid->CellText(2, row), "name " + IntToStr(row)) << row;
    EXPECT_EQ(Id(), 1);
    // SQLite counts the records cheaply, so the rows are laid out for all of
    // them; without a count the rows are those read. (A count that took more
    // than 30 ms, as on a loaded machine, is given up: rows as read.)
    const bool counted = grid->RowCount() == kRecords + 1;
    if (!counted) {
        EXPECT_EQ(grid->RowCount(), query->FetchedCount() + 1);
    }
    if (GetParam() == Engine::PostgreSQL) {
        EXPECT_FALSE(counted);
    }

    // Dragging the scroll bar reads on to what comes into view: to the
    // middle with a count, to its end (three times, growing each time)
    // without one.
    auto* area = qobject_cast<QAbstractScrollArea*>(detail::WidgetOf(grid));
    if (!area) area = detail::WidgetOf(grid)->findChild<QAbstractScrollArea*>();
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    int rows = grid->RowCount();
    for (int drag = 0; drag < 3; ++drag) {
        bar->setValue(counted ? bar->maximum() / 2 : bar->maximum());
        Paint();
        const int top = grid->TopRow();
        EXPECT_EQ(grid->CellText(2, top), "name " + IntToStr(top));
        if (!counted) {
            EXPECT_GT(grid->RowCount(), rows);
            rows = grid->RowCount();
        }
    }
    EXPECT_LT(query->FetchedCount(), kRecords);
    EXPECT_TRUE(dialogs.Dialogs.empty());
}

TEST_P(LargeTest, ATableOfAMillionRecordsOpensOnItsFirstScreen) {
    TempDir data;
    {
        std::ofstream aliases(data.File("aliases.conf"));
        aliases << "[BIG]\n";
        if (GetParam() == Engine::SQLite) {
            aliases << "Provider=SQLite\nData Source=" << table->keys.substr(table->keys.find("Source=") + 7) << "\n";
        } else {
            const auto& pg = fixtures::Postgres();
            aliases << "Provider=PostgreSQL\nHost=" << pg.host << "\nPort=" << pg.port << "\nDatabase=" << pg.database
                    << "\nUser ID=" << pg.user << "\n";
        }
    }
    SetDataDirectory(data.path.string());
    auto* t = new TTable(form);
    t->SetDatabaseName("BIG");
    t->SetTableName(table->name);
    source->SetDataSet(t);
    t->Open();
    Paint();
    EXPECT_LT(t->FetchedCount(), 1000);
    EXPECT_EQ(grid->CellText(2, 1), "name 1");
    // A table has no order of its own: on PostgreSQL a record that another
    // test posted has moved to the end of the heap, so the last record is
    // whichever the engine reads last.
    t->Last();
    EXPECT_TRUE(t->Eof());
    EXPECT_EQ(t->RecordCount(), kRecords);
    t->Close();
    SetDataDirectory("");
}

TEST_P(LargeTest, LastReadsToTheEndAndRecordCountIsExact) {
    query->Open();
    EXPECT_EQ(query->RecordCount(), kRecords);  // reads on to count
    query->Close();
    query->Open();
    EXPECT_LT(query->FetchedCount(), 1000);
    query->Last();
    EXPECT_TRUE(query->Eof());
    EXPECT_EQ(Id(), kRecords);
    EXPECT_EQ(query->RecNo(), kRecords);
    EXPECT_TRUE(query->AllFetched());
    Paint();
    EXPECT_EQ(grid->Row(), kRecords);
    EXPECT_EQ(grid->CellText(2, grid->Row()), "name " + IntToStr(kRecords));
    query->Prior();
    EXPECT_EQ(Id(), kRecords - 1);
    query->Next();
    query->Next();
    EXPECT_TRUE(query->Eof());
    EXPECT_EQ(Id(), kRecords);
    query->First();
    EXPECT_EQ(Id(), 1);
    EXPECT_EQ(query->RecordCount(), kRecords);
}

TEST_P(LargeTest, CtrlEndInTheGridGoesToTheLastRecordHoweverFewTheViewLaysOut) {
    // The view lays out the records read so far: PostgreSQL has no count,
    // and this statement's count is given up on SQLite.
    query->SQL().SetText("SELECT * FROM " + table->name + " WHERE id <= 5000 OR id > (SELECT count(*) FROM " +
                         table->name + " a, " + table->name + " b WHERE a.id < 3000 AND b.id < 3000)");
    query->Open();
    Paint();
    ASSERT_LT(grid->RowCount(), 5001);
    QTest::keyClick(detail::ClientOf(grid), Qt::Key_End, Qt::ControlModifier);
    Paint();
    EXPECT_EQ(Id(), 5000);
    EXPECT_TRUE(query->Eof());
    EXPECT_EQ(grid->RowCount(), 5001);
    EXPECT_EQ(grid->Row(), 5000);
    EXPECT_EQ(grid->CellText(2, grid->Row()), "name 5000");
    EXPECT_TRUE(dialogs.Dialogs.empty());
}

TEST_P(LargeTest, FarMovesHoldOnlyTheRecordsTheyShow) {
    // A few pages: a far move reads from a little before its record on.
    constexpr int kFewPages = 10000;
    query->Open();
    Paint();
    QTest::keyClick(detail::ClientOf(grid), Qt::Key_End, Qt::ControlModifier);
    Paint();
    EXPECT_EQ(Id(), kRecords);
    EXPECT_EQ(grid->CellText(2, grid->Row()), "name " + IntToStr(kRecords));
    EXPECT_LT(query->HeldCount(), kFewPages);
    const TBookmark mark = query->GetBookmark();

    // A drag of the scroll bar far up, as the user's (the bar lays out every
    // record now, also on PostgreSQL): the rows in view are read from near
    // them, not through every record before them.
    auto* view = qobject_cast<QAbstractScrollArea*>(detail::ClientOf(grid)->parentWidget());  // of its viewport
    ASSERT_NE(view, nullptr);
    view->verticalScrollBar()->setValue(600000);
    Paint();
    const int top = grid->TopRow();
    ASSERT_GE(top, 600000);
    EXPECT_EQ(grid->CellText(2, top), "name " + IntToStr(top));
    EXPECT_LT(query->HeldCount(), kFewPages);
    EXPECT_EQ(Id(), kRecords);  // the current record stays, and stays readable
    EXPECT_EQ(query->FieldByName("name")->AsString(), "name " + IntToStr(kRecords));

    query->First();
    EXPECT_EQ(query->FieldByName("name")->AsString(), "name 1");
    query->GotoBookmark(mark);
    EXPECT_EQ(Id(), kRecords);
    EXPECT_LT(query->HeldCount(), kFewPages);

    // A pass over every record holds no more than the window, in order.
    query->First();
    int n = 0, most = 0, wrong = 0;
    while (!query->Eof()) {
        if (Id() != ++n) ++wrong;
        most = std::max(most, query->HeldCount());
        query->Next();
    }
    EXPECT_EQ(n, kRecords);
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(most, 2 * 65536);
    EXPECT_TRUE(dialogs.Dialogs.empty());
}

TEST_P(LargeTest, ABookmarkFarDownFindsItsRecordInThisAndALaterOpening) {
    // A calculated field of every record read, also far down.
    TField* twice = query->AddCalculatedField("twice", TFieldType::ftLargeint);
    struct TCalc : TComponent {
        using TComponent::TComponent;
        void Calc(TDataSet* ds) { ds->FieldByName("twice")->SetAsLargeInt(2 * ds->FieldByName("id")->AsLargeInt()); }
    } calc(nullptr);
    query->OnCalcFields = TMethod<void(TDataSet*)>(&calc, &TCalc::Calc);
    query->Open();
    query->SetRecNo(900000);
    EXPECT_EQ(Id(), 900000);
    EXPECT_EQ(twice->AsLargeInt(), 1800000);
    const TBookmark mark = query->GetBookmark();
    query->First();
    query->GotoBookmark(mark);
    EXPECT_EQ(Id(), 900000);

    query->Close();
    query->Open();
    EXPECT_LT(query->FetchedCount(), 1000);
    EXPECT_TRUE(query->BookmarkValid(mark));  // reads on until it is found
    query->GotoBookmark(mark);
    EXPECT_EQ(Id(), 900000);
    EXPECT_EQ(query->RecNo(), 900000);
    EXPECT_EQ(twice->AsLargeInt(), 1800000);
    EXPECT_LT(query->FetchedCount(), kRecords);  // not a read to the end
    Paint();
    EXPECT_EQ(grid->Row(), 900000);
    EXPECT_EQ(grid->CellText(2, grid->Row()), "name 900000");
    query->Next();
    EXPECT_EQ(Id(), 900001);
    EXPECT_EQ(twice->AsLargeInt(), 1800002);
}

TEST_P(LargeTest, APostInTheMiddleIsStoredAndTheRestStillReads) {
    query->Open();
    query->SetRecNo(500000);
    query->Edit();
    query->FieldByName("name")->SetAsString("posted in the middle");
    query->Post();
    EXPECT_EQ(Stored("name", 500000), "posted in the middle");
    EXPECT_EQ(query->FieldByName("name")->AsString(), "posted in the middle");
    query->Next();
    EXPECT_EQ(Id(), 500001);
    EXPECT_EQ(query->FieldByName("name")->AsString(), "name 500001");
    query->Last();
    EXPECT_EQ(Id(), kRecords);
    EXPECT_EQ(query->RecordCount(), kRecords);  // no record twice, none lost
    query->SetRecNo(500000);
    EXPECT_EQ(query->FieldByName("name")->AsString(), "posted in the middle");
    // A cancelled edit changes nothing; the value goes back for the others.
    query->Edit();
    query->FieldByName("name")->SetAsString("cancelled");
    query->Cancel();
    EXPECT_EQ(query->FieldByName("name")->AsString(), "posted in the middle");
    query->Edit();
    query->FieldByName("name")->SetAsString("name 500000");
    query->Post();
    EXPECT_EQ(Stored("name", 500000), "name 500000");
}

TEST_P(LargeTest, ASortClickOnAMillionRecordsReturnsToTheSameRecord) {
    query->Open();
    query->SetRecNo(500000);
    const String note = query->FieldByName("note")->AsString();
    // Its place in note order: the records with a smaller note come first.
    int place = 1;
    int64_t smallest = NoteOf(1);
    for (int64_t id = 1; id <= kRecords; ++id) {
        if (NoteOf(id) < NoteOf(500000)) ++place;
        smallest = std::min(smallest, NoteOf(id));
    }
    String first = IntToStr(smallest);
    first.insert(0, 8 - first.size(), '0');
    ClickTitle("note");
    ASSERT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
    ASSERT_TRUE(query->Active());
    EXPECT_EQ(query->SQL()[1], "\rORDER BY note");
    EXPECT_EQ(Id(), 500000);
    EXPECT_EQ(query->FieldByName("note")->AsString(), note);
    EXPECT_EQ(query->RecNo(), place);
    Paint();
    EXPECT_EQ(grid->Row(), place);
    EXPECT_EQ(grid->CellText(1, grid->Row()), "500000");
    EXPECT_LT(grid->CellText(5, grid->Row() - 1), note);
    EXPECT_GT(grid->CellText(5, grid->Row() + 1), note);
    EXPECT_EQ(grid->CellText(5, 1), first);  // drawn from the top: read on from there

    ClickTitle("note");  // descending
    ASSERT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
    EXPECT_EQ(query->SQL()[1], "\rORDER BY note DESC");
    EXPECT_EQ(Id(), 500000);
    EXPECT_EQ(query->RecNo(), kRecords - place + 1);
}

TEST_P(LargeTest, AnExportOf200kRecordsIsReadBackComplete) {
    constexpr int kExported = 200000;
    auto server = memsheet::TMemorySpreadsheet::Create();
    auto registration = server->Register();
    // The call log is not what this test reads: it is dropped as it grows.
    server->OnCall = [raw = server.get()](const memsheet::TCall&) {
        if (raw->Calls().size() > 30000) raw->ClearCalls();
    };
    query->SQL().SetText("SELECT id, name FROM " + table->name + " WHERE id <= " + IntToStr(kExported) + "\nORDER BY id");
    query->Open();
    query->SetRecNo(123);
    const long long updates = grid->UpdateCount();
    {
        TExcelApplication app(nullptr);
        app.Connect();
        app.Workbooks()->Add(EmptyParam(), 0);
        sheetcast->DBGridToExcel(&app, grid, false);
    }
    server->OnCall = nullptr;
    EXPECT_EQ(server->Cell(0, "A1"), "id");
    EXPECT_EQ(server->Cell(0, "B1"), "name");
    int wrong = 0;
    for (int id = 1; id <= kExported; ++id) {
        const String row = IntToStr(id + 1);
        if (server->Cell(0, "A" + row) != IntToStr(id) || server->Cell(0, "B" + row) != "name " + IntToStr(id)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(server->Cell(0, "A" + IntToStr(kExported + 2)), "");
    EXPECT_EQ(server->Book(0).Cells.size(), static_cast<size_t>(2 * (kExported + 1)));
    // The pass read what it walked, and gave the grid and the record back.
    EXPECT_EQ(query->FetchedCount(), kExported);
    EXPECT_EQ(query->RecNo(), 123);
    EXPECT_TRUE(grid->Enabled());
    // Controls were disabled for the pass: the grid refreshed a few times,
    // not once a record, and lays out every record now.
    EXPECT_LT(grid->UpdateCount() - updates, 10);
    EXPECT_EQ(grid->RowCount(), kExported + 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, LargeTest, ::testing::Values(Engine::SQLite, Engine::PostgreSQL), EngineName);

// ------------------------------------------------- long work on PostgreSQL

namespace {

// The query over the big table with a column that costs the server some
// microseconds a record: sorting by it, or moving to the last record, takes
// a second or more; the order by id and the first screen come at once.
class LongPgWorkTest : public LargeTest {
protected:
    // The work takes seconds; the GUI must never stop handling events for
    // as long as this, on a loaded machine too. The benchmarks measure the
    // longest gap itself against its goal of 100 ms.
    static constexpr double kFrozenMs = 1000;

    void SetUp() override {
        LargeTest::SetUp();
        query->SQL().SetText("SELECT id, name, note, md5(md5(md5(note))) AS h FROM " + table->name + "\nORDER BY id");
        delay_ = TProgress::DelayMs();
        TProgress::SetDelayMs(0);
    }
    void TearDown() override {
        TProgress::SetDelayMs(delay_);
        LargeTest::TearDown();
    }

    // Runs `work` with a 10 ms timer of the program ticking; the longest gap
    // between two of its ticks (from the start, to the end), and the label
    // of the progress dialog once it showed. With `cancel`, the first tick
    // that sees the dialog presses its Cancel, and `sinceCancel` is the time
    // from that press to the end of the work.
    struct Run {
        double longestGapMs = 0;
        std::string label;
        double sinceCancelMs = -1;
    };
    Run Watch(const std::function<void()>& work, bool cancel) {
        Run run;
        QElapsedTimer last, pressed;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            run.longestGapMs = std::max(run.longestGapMs, last.nsecsElapsed() / 1e6);
            last.restart();
            QProgressDialog* p = guitest::ShownProgress();
            if (!p || !run.label.empty()) return;
            run.label = p->labelText().toStdString();
            if (!cancel) return;
            pressed.start();
            p->cancel();
        });
        tick.start(10);
        last.start();
        work();
        run.longestGapMs = std::max(run.longestGapMs, last.nsecsElapsed() / 1e6);
        if (pressed.isValid()) run.sinceCancelMs = pressed.nsecsElapsed() / 1e6;
        tick.stop();
        return run;
    }
    // The connection still serves a query beside the open one, and a write
    // (which reads the open query to its end first), which another process
    // reads back.
    void ExpectConnectionServesAQuery() {
        TADOQuery count(nullptr);
        count.SetConnection(connection);
        count.SQL().SetText("SELECT count(*) AS n FROM " + table->name + " WHERE id <= 1000");
        count.Open();
        EXPECT_EQ(count.FieldByName("n")->AsInteger(), 1000);
    }
    void ExpectConnectionServesAWrite() {
        connection->Execute("UPDATE " + table->name + " SET name = 'after the cancel' WHERE id = 3");
        EXPECT_EQ(ReadBack(true, "", "SELECT name FROM " + table->name + " WHERE id = 3"), "after the cancel\n");
        connection->Execute("UPDATE " + table->name + " SET name = 'name 3' WHERE id = 3");
    }

private:
    int delay_ = 0;
};

}  // namespace

TEST_P(LongPgWorkTest, ALongSortKeepsTheFormHandlingEventsAndCancelLeavesTheQueryAsItWas) {
    query->Open();
    query->SetRecNo(3);
    Paint();
    const std::vector<String> before = {query->SQL()[0], query->SQL()[1]};
    const String shown = grid->CellText(3, 1);

    const Run cancelled = Watch([&] { ClickTitle("h"); }, true);
    EXPECT_NE(cancelled.label.find("Sorting the records"), std::string::npos) << cancelled.label;
    EXPECT_GE(cancelled.sinceCancelMs, 0) << "no progress while the sort ran";
    EXPECT_LT(cancelled.sinceCancelMs, 1000) << "the sort went on after Cancel";
    EXPECT_LE(cancelled.longestGapMs, kFrozenMs);
    ASSERT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
    EXPECT_TRUE(query->Active());
    EXPECT_EQ(query->SQL().Count(), 2);
    EXPECT_EQ(query->SQL()[0], before[0]);
    EXPECT_EQ(query->SQL()[1], before[1]);
    EXPECT_EQ(query->RecNo(), 3);
    EXPECT_EQ(Id(), 3);
    Paint();
    EXPECT_EQ(grid->CellText(3, 1), shown);
    ExpectConnectionServesAQuery();

    // Without Cancel the sort ends, the form handling events all along.
    const Run sorted = Watch([&] { ClickTitle("h"); }, false);
    EXPECT_NE(sorted.label.find("Sorting the records"), std::string::npos) << sorted.label;
    EXPECT_LE(sorted.longestGapMs, kFrozenMs);
    ASSERT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
    EXPECT_EQ(query->SQL()[1], "\rORDER BY 4");
    EXPECT_EQ(Id(), 3);
    query->First();
    const String first = query->FieldByName("h")->AsString();
    query->Next();
    EXPECT_LT(first, query->FieldByName("h")->AsString());
    ExpectConnectionServesAWrite();
}

TEST_P(LongPgWorkTest, ALongCtrlEndKeepsTheFormHandlingEventsAndCancelStaysOnTheRecord) {
    query->Open();
    query->SetRecNo(3);
    Paint();
    const auto ctrlEnd = [&] {
        QTest::keyClick(detail::ClientOf(grid), Qt::Key_End, Qt::ControlModifier);
        Paint();
    };

    const Run cancelled = Watch(ctrlEnd, true);
    EXPECT_NE(cancelled.label.find("Going to the last record"), std::string::npos) << cancelled.label;
    EXPECT_GE(cancelled.sinceCancelMs, 0) << "no progress while the move ran";
    EXPECT_LT(cancelled.sinceCancelMs, 1000) << "the move went on after Cancel";
    EXPECT_LE(cancelled.longestGapMs, kFrozenMs);
    ASSERT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
    EXPECT_EQ(query->RecNo(), 3);
    EXPECT_FALSE(query->Eof());
    query->Next();  // the records read before are still there
    EXPECT_EQ(Id(), 4);
    ExpectConnectionServesAQuery();

    const Run moved = Watch(ctrlEnd, false);
    EXPECT_NE(moved.label.find("Going to the last record"), std::string::npos) << moved.label;
    EXPECT_LE(moved.longestGapMs, kFrozenMs);
    ASSERT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
    EXPECT_EQ(Id(), kRecords);
    EXPECT_EQ(grid->CellText(2, grid->Row()), "name " + IntToStr(kRecords));
    ExpectConnectionServesAWrite();
}

INSTANTIATE_TEST_SUITE_P(PostgreSQL, LongPgWorkTest, ::testing::Values(Engine::PostgreSQL), EngineName);
