// Title clicks on a real data-aware grid over real queries, one table of cases
// run on SQLite (a copy of the demo data) and on the fixture's PostgreSQL
// server: the new order in the grid, the bookmark, a failed reopen, queries
// that must be left alone, and field names that must not change the SQL.
#include <gtest/gtest.h>

#include <QProgressDialog>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Sheetcast/Sheetcast.h"
#include "classlib/data/ADODB.h"
#include "classlib/data/DBTables.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Progress.h"
#include "data/DataTestSupport.h"
#include "gui/GuiTestSupport.h"

using namespace classlib;
using namespace datatest;

namespace {

// A table of the test's own, unique per process because the PostgreSQL
// server is shared; two of its columns have names that are no plain
// identifiers, one of them would drop the table if it reached the SQL bare.
const std::string kTable = "sort_t" + std::to_string(getpid());
const std::string kBlank = "my name";
const std::string kDrop = "x; DROP TABLE " + kTable;

class TAdoQuery : public TADOQuery {  // the class name test ignores ASCII case
    CLASSLIB_CLASS(TAdoQuery, TADOQuery)
public:
    using TADOQuery::TADOQuery;
};
class TMyQuery : public TADOQuery {  // a name of its own does not qualify
    CLASSLIB_CLASS(TMyQuery, TADOQuery)
public:
    using TADOQuery::TADOQuery;
};

std::vector<String> Lines(const TStringList& list) {
    std::vector<String> lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
    return lines;
}

// A shown form with one data-aware grid over `dataSet`, hooked by the component.
class SortForm {
public:
    explicit SortForm(TDataSet* dataSet) {
        form = new TForm(nullptr);
        form->SetBounds(0, 0, 1300, 400);
        source = new TDataSource(form);
        source->SetDataSet(dataSet);
        grid = new TDBGrid(form);
        grid->SetName("DBGrid1");
        grid->SetParent(form);
        grid->SetBounds(5, 5, 1280, 380);
        grid->SetDataSource(source);
        sheetcast = new TSheetcast(form);
        sheetcast->SetupGrids(form, true);
        form->Show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(detail::WidgetOf(form)));
    }
    ~SortForm() { delete form; }
    SortForm(const SortForm&) = delete;
    SortForm& operator=(const SortForm&) = delete;

    // A real click on the title of the column that shows `fieldName`.
    void ClickTitle(const String& fieldName) {
        for (int i = 0; i < grid->Columns()->Count(); ++i) {
            if (grid->Columns()->Items(i)->FieldName() != fieldName) continue;
            const TRect r = grid->CellRect(i + 1, 0);  // after the indicator column
            ASSERT_GT(r.Width(), 0) << fieldName << " is out of view";
            QTest::mouseClick(detail::ClientOf(grid), Qt::LeftButton, {},
                              QPoint(r.Left + r.Width() / 2, r.Top + r.Height() / 2));
            return;
        }
        FAIL() << "no column shows " << fieldName;
    }
    // The first column of every record row, as the grid draws it.
    std::vector<String> Shown(int col = 1) const {
        std::vector<String> texts;
        for (int row = 1; row < grid->RowCount(); ++row) texts.push_back(grid->CellText(col, row));
        return texts;
    }

    TForm* form;
    TDataSource* source;
    TDBGrid* grid;
    TSheetcast* sheetcast;
};

class SortQueryTest : public ::testing::TestWithParam<Engine> {
protected:
    TempDir dir;
    TComponent owner{nullptr};
    TADOConnection* connection = new TADOConnection(&owner);
    TADOQuery* query = new TADOQuery(&owner);
    std::unique_ptr<ScratchTable> table;
    bool pg = GetParam() == Engine::PostgreSQL;
    TDialogRecorder dialogs;

    void SetUp() override {
        if (pg) {
            ASSERT_TRUE(fixtures::Postgres().ok) << "the postgres fixture gave no server (SHEETCAST_PG_INFO)";
        }
        connection->SetConnectionString(ConnectionKeys(GetParam(), dir));
        table = std::make_unique<ScratchTable>(
            *connection, kTable,
            "Name VARCHAR(12) PRIMARY KEY, Capital VARCHAR(12), Population INTEGER, " + query->QuoteIdentifier(kBlank) +
                " VARCHAR(4), " + query->QuoteIdentifier(kDrop) + " VARCHAR(4)");
        connection->Execute("INSERT INTO " + kTable +
                            " VALUES ('Chile', 'Santiago', 19, 'd', 'c'), ('Peru', 'Lima', 34, 'b', 'e'), "
                            "('Brazil', 'Brasilia', 203, 'e', 'b'), ('Mexico', 'Mexico City', 129, 'a', 'd'), "
                            "('Cuba', 'Havana', 11, 'c', 'a')");
        query->SetConnection(connection);
    }
    // The driver's name of a column: PostgreSQL folds unquoted names to lower case.
    String N(const String& name) const { return pg ? LowerCase(name) : name; }
    bool TableExists() {
        TADOQuery check(nullptr);
        check.SetConnection(connection);
        check.SQL().SetText("SELECT COUNT(*) FROM " + kTable);
        check.Open();
        return check.Fields(0)->AsInteger() == 5;
    }
};

}  // namespace

TEST_P(SortQueryTest, ClicksToggleAndSortTheGridAndReturnToTheBookmark) {
    query->SQL().SetText("SELECT * FROM " + kTable);
    query->Open();
    SortForm ui(query);
    const String blank = query->QuoteIdentifier(kBlank), drop = query->QuoteIdentifier(kDrop);
    const struct {
        String field;
        String sortLine;
        std::vector<String> names;  // the grid's Name column, top to bottom
    } clicks[] = {
        {N("Name"), "\rORDER BY " + N("Name"), {"Brazil", "Chile", "Cuba", "Mexico", "Peru"}},
        {N("Name"), "\rORDER BY " + N("Name") + " DESC", {"Peru", "Mexico", "Cuba", "Chile", "Brazil"}},
        {N("Name"), "\rORDER BY " + N("Name"), {"Brazil", "Chile", "Cuba", "Mexico", "Peru"}},
        {N("Population"), "\rORDER BY " + N("Population"), {"Cuba", "Chile", "Peru", "Mexico", "Brazil"}},
        {kBlank, "\rORDER BY " + blank, {"Mexico", "Peru", "Cuba", "Chile", "Brazil"}},
        {kBlank, "\rORDER BY " + blank + " DESC", {"Brazil", "Chile", "Cuba", "Peru", "Mexico"}},
        {kDrop, "\rORDER BY " + drop, {"Cuba", "Brazil", "Chile", "Mexico", "Peru"}},
        {kDrop, "\rORDER BY " + drop + " DESC", {"Peru", "Mexico", "Chile", "Brazil", "Cuba"}},
        {N("Capital"), "\rORDER BY " + N("Capital"), {"Brazil", "Cuba", "Peru", "Mexico", "Chile"}},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.sortLine);
        query->SetRecNo(3);
        const String current = query->FieldByName(N("Name"))->AsString();
        ui.ClickTitle(c.field);
        ASSERT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
        EXPECT_EQ(Lines(query->SQL()), (std::vector<String>{"SELECT * FROM " + kTable, c.sortLine}));
        ASSERT_TRUE(query->Active());
        EXPECT_EQ(ui.Shown(), c.names);
        // The record that was current is current again, at its new place;
        // opening alone would stand on the first record.
        EXPECT_EQ(query->FieldByName(N("Name"))->AsString(), current);
        const int place = static_cast<int>(std::find(c.names.begin(), c.names.end(), current) - c.names.begin()) + 1;
        EXPECT_EQ(query->RecNo(), place);
        EXPECT_EQ(ui.grid->Row(), place);
    }
    EXPECT_TRUE(TableExists());
}

TEST_P(SortQueryTest, AFailedReopenShowsTheDatabasesErrorAndLeavesTheQueryClosed) {
    const struct {
        const char* what;
        std::vector<String> in, out;
    } cases[] = {
        {"two blanks: two ORDER BY clauses",
         {"SELECT * FROM " + kTable, "ORDER  BY Name"},
         {"SELECT * FROM " + kTable, "ORDER  BY Name", "\rORDER BY " + N("Name")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.Dialogs.clear();
        query->Close();
        query->SQL().Clear();
        for (const String& line : c.in) query->SQL().Add(line);
        query->Open();
        SortForm ui(query);
        query->SetRecNo(2);
        ui.ClickTitle(N("Name"));
        EXPECT_FALSE(query->Active());
        EXPECT_EQ(Lines(query->SQL()), c.out);
        ASSERT_EQ(dialogs.Dialogs.size(), 1u);
        EXPECT_EQ(dialogs.Dialogs[0].Type, mtError);
        // The message is the database's own, as opening that SQL gives it.
        try {
            query->Open();
            ADD_FAILURE() << "the rewritten SQL opened";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(dialogs.Dialogs[0].Text, e.Message());
        }
    }
}

// A LIMIT after the sort line, on a line of its own or on the sort line, and
// code before ORDER BY on its line stay where they are: the query reopens
// sorted, the LIMIT kept.
TEST_P(SortQueryTest, CodeAroundTheSortClauseStaysAndTheQueryReopens) {
    const String name = N("Name"), select = "SELECT * FROM " + kTable;
    const struct {
        const char* what;
        std::vector<String> in, ascending, descending;  // the lines after each click
        std::vector<String> first, second;              // the grid's names after each
    } cases[] = {
        {"a LIMIT line", {select, "ORDER BY Population", "LIMIT 3"},
         {select, "\rORDER BY " + name, "LIMIT 3"}, {select, "\rORDER BY " + name + " DESC", "LIMIT 3"},
         {"Brazil", "Chile", "Cuba"}, {"Peru", "Mexico", "Cuba"}},
        {"ORDER BY and LIMIT on the statement's line", {select + " ORDER BY Population LIMIT 3"},
         {select + " ORDER BY " + name + " LIMIT 3"}, {select + " ORDER BY " + name + " DESC LIMIT 3"},
         {"Brazil", "Chile", "Cuba"}, {"Peru", "Mexico", "Cuba"}},
        {"ORDER BY on the statement's line", {select + " ORDER BY Population"}, {select + " ORDER BY " + name},
         {select + " ORDER BY " + name + " DESC"}, {"Brazil", "Chile", "Cuba", "Mexico", "Peru"},
         {"Peru", "Mexico", "Cuba", "Chile", "Brazil"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        query->Close();
        query->SQL().Clear();
        for (const String& line : c.in) query->SQL().Add(line);
        query->Open();
        SortForm ui(query);
        for (const bool desc : {false, true}) {
            SCOPED_TRACE(desc ? "second click" : "first click");
            ui.ClickTitle(name);
            ASSERT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
            ASSERT_TRUE(query->Active());
            EXPECT_EQ(Lines(query->SQL()), desc ? c.descending : c.ascending);
            EXPECT_EQ(ui.Shown(), desc ? c.second : c.first);
        }
    }
}

// A column with no base column sorts as the engine's own ORDER BY of its
// expression, ascending and then descending, read through a second
// connection. The grid's column of that expression is compared, so ties
// (two names of one length) do not matter.
TEST_P(SortQueryTest, AComputedColumnSortsAsTheEnginesOrderByItsExpression) {
    TADOConnection other(nullptr);
    other.SetConnectionString(connection->ConnectionString());
    const struct {
        const char* what;
        String select, expression;
        int column;  // its place in the result, from 1
    } cases[] = {
        {"a function", "SELECT Name, upper(Capital) FROM " + kTable, "upper(Capital)", 2},
        {"an alias, with ties", "SELECT Name, length(Name) AS n, Population FROM " + kTable, "length(Name)", 2},
        {"an expression first", "SELECT Population * -1, Name FROM " + kTable, "Population * -1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        query->Close();
        query->SQL().SetText(c.select);
        query->Open();
        const String field = query->Fields(c.column - 1)->FieldName();
        SortForm ui(query);
        for (const bool desc : {false, true}) {
            SCOPED_TRACE(desc ? "second click" : "first click");
            ui.ClickTitle(field);
            ASSERT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
            ASSERT_TRUE(query->Active());
            EXPECT_EQ(query->SQL()[1], "\rORDER BY " + std::to_string(c.column) + (desc ? " DESC" : ""));
            TADOQuery engine(nullptr);
            engine.SetConnection(&other);
            engine.SQL().SetText(c.select + " ORDER BY " + c.expression + (desc ? " DESC" : ""));
            engine.Open();
            std::vector<String> expected;
            for (; !engine.Eof(); engine.Next()) expected.push_back(engine.Fields(c.column - 1)->AsString());
            EXPECT_EQ(ui.Shown(c.column), expected);
        }
    }
}

TEST_P(SortQueryTest, AQueryWithoutRecordsSortsAndStandsWhereOpeningLeavesIt) {
    query->SQL().SetText("SELECT * FROM " + kTable + " WHERE Population < 0");
    query->Open();
    SortForm ui(query);
    ASSERT_EQ(query->RecordCount(), 0);
    ui.ClickTitle(N("Name"));
    EXPECT_TRUE(dialogs.Dialogs.empty());
    EXPECT_TRUE(query->Active());
    EXPECT_EQ(query->SQL()[1], "\rORDER BY " + N("Name"));
    EXPECT_EQ(query->RecNo(), 0);
    EXPECT_TRUE(query->Eof());
}

// Hostile and unusual column names, each in a table of its own beside an id
// and a decoy column, with a trap table that injected SQL would empty and a
// secret table that injected SQL would let decide the order. For each name:
// the first click sorts by exactly that column, the second reverses it, the
// query stays open, the trap keeps its rows, and an edit of that column
// posts into that column.
TEST_P(SortQueryTest, HostileColumnNamesSortByThatColumnAndPostIntoIt) {
    const String pid = std::to_string(getpid());
    const String hostile = "hostile" + pid, trap = "trap" + pid, secret = "secret" + pid;
    ScratchTable trapTable(*connection, trap, "id INTEGER");
    ScratchTable secretTable(*connection, secret, "v INTEGER");
    connection->Execute("INSERT INTO " + trap + " VALUES (1), (2), (3)");
    connection->Execute("INSERT INTO " + secret + " VALUES (-1)");
    auto quoted = [](const String& name) {
        String out = "\"";
        for (char ch : name) out += ch == '"' ? String("\"\"") : String(1, ch);
        return out + "\"";
    };
    const struct {
        String name;
        bool bareOnSqlite, bareOnPostgres;
        String pgDecoy = "decoy";  // a name that a folded bare key would hit on PostgreSQL
    } cases[] = {
        {"total", true, true},
        {"Total", true, false, "total"},
        {"CamelCase", true, false, "camelcase"},
        {"\"lead", false, false},
        {"trail\"", false, false},
        {"in\"side", false, false},
        {"\"id\"", false, false},
        {"[id]*(SELECT -1 FROM " + secret + ")", false, false},
        {"[decoy]", false, false},
        {"t.x", false, false},
        {hostile + ".decoy", false, false},
        {"x\"; DELETE FROM " + trap + "; --", false, false},
        {"x; DELETE FROM " + trap, false, false},
        {"a -- b", false, false},
        {"a /* b", false, false},
        {"id) DESC, (id", false, false},
        {"(SELECT v FROM " + secret + ")", false, false},
        {"(WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c LIMIT 100000) SELECT max(n) FROM c)", false,
         false},
        {"select", false, false},
        {"Order", false, false},
        {"desc", false, false},
        {"v DESC", false, false},
        {"time", false, false},
        {String(63, 'c'), true, true},
        {"long name " + String(60, 'x'), false, false},
        {"\xE5\x9C\x8B\xE5\xAE\xB6\xE5\x90\x8D\xE7\xA8\xB1", false, false},  // 國家名稱
        {[] { String s; for (int i = 0; i < 25; ++i) s += "\xE5\x90\x8D"; return s; }(), false, false},  // 75 bytes
        {"a\nb", false, false},
        {"x\nORDER BY id", false, false},
        {"a'b", false, false},
        {"?", false, false},
        {":v", false, false},
        {"$1", false, false},
        {"`decoy`", false, false},
        {" padded ", false, false},
    };
    // Ids in the order of the named column, ascending; the decoy, the id
    // and the secret (by -id) would each give another order.
    const std::vector<String> ascending = {"2", "4", "1", "5", "3"}, descending = {"3", "5", "1", "4", "2"};
    for (const auto& c : cases) {
        SCOPED_TRACE("name [" + c.name + "]");
        dialogs.Dialogs.clear();
        const String decoy = pg ? c.pgDecoy : "decoy";
        ScratchTable table(*connection, hostile,
                           "id INTEGER PRIMARY KEY, " + quoted(c.name) + " INTEGER, " + quoted(decoy) + " INTEGER");
        connection->Execute("INSERT INTO " + hostile +
                            " VALUES (1, 30, 2), (2, 10, 5), (3, 50, 4), (4, 20, 1), (5, 40, 3)");
        query->Close();
        query->SQL().SetText("SELECT * FROM " + hostile);
        query->Open();
        ASSERT_EQ(query->FieldCount(), 3);
        // PostgreSQL keeps 63 bytes of a name, cut at a character boundary.
        const String field = query->Fields(1)->FieldName();
        if (!pg || c.name.size() <= 63) EXPECT_EQ(field, c.name);
        else EXPECT_EQ(field, c.name.substr(0, field.size())) << field.size();
        const String key = (pg ? c.bareOnPostgres : c.bareOnSqlite) ? field : quoted(field);
        SortForm ui(query);
        for (const bool desc : {false, true}) {
            SCOPED_TRACE(desc ? "second click" : "first click");
            ui.ClickTitle(field);
            ASSERT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
            ASSERT_TRUE(query->Active());
            EXPECT_EQ(Lines(query->SQL()),
                      (std::vector<String>{"SELECT * FROM " + hostile, "\rORDER BY " + key + (desc ? " DESC" : "")}));
            EXPECT_EQ(ui.Shown(), desc ? descending : ascending);
        }
        // An edit of that column stores the value there, and nowhere else.
        query->First();
        while (!query->Eof() && query->FieldByName("id")->AsInteger() != 3) query->Next();
        query->Edit();
        query->FieldByName(field)->SetAsInteger(99);
        query->Post();
        TADOQuery check(nullptr);
        check.SetConnection(connection);
        check.SQL().SetText("SELECT " + quoted(field) + ", " + quoted(decoy) + " FROM " + hostile + " WHERE id = 3");
        check.Open();
        EXPECT_EQ(check.Fields(0)->AsInteger(), 99);
        EXPECT_EQ(check.Fields(1)->AsInteger(), 4);
        query->Close();
    }
    TADOQuery count(nullptr);
    count.SetConnection(connection);
    count.SQL().SetText("SELECT COUNT(*) FROM " + trap);
    count.Open();
    EXPECT_EQ(count.Fields(0)->AsInteger(), 3);
}

// The sort-line cases over a real query: a filter that only looks like a
// sort line stays, and the sort applies on top of it.
TEST_P(SortQueryTest, LiteralsCommentsAndSubqueriesKeepTheFilter) {
    const String name = N("Name");
    const struct {
        const char* what;
        std::vector<String> sql;
        std::vector<String> names;  // ascending by Name
    } cases[] = {
        {"a literal", {"SELECT * FROM " + kTable, "WHERE Capital <> 'order by'", "AND Population < 100"},
         {"Chile", "Cuba", "Peru"}},
        {"a comment", {"SELECT * FROM " + kTable + " -- ORDER BY Population", "WHERE Population < 100"},
         {"Chile", "Cuba", "Peru"}},
        {"a block comment", {"SELECT * FROM " + kTable, "/* ORDER BY Population */ WHERE Population < 100"},
         {"Chile", "Cuba", "Peru"}},
        {"a subquery", {"SELECT * FROM " + kTable, "WHERE Name IN (SELECT Name FROM " + kTable + " ORDER BY Population LIMIT 2)"},
         {"Chile", "Cuba"}},
        {"a quoted name", {"SELECT * FROM " + kTable, "WHERE " + query->QuoteIdentifier(kBlank) + " <> 'ORDER BY'",
                           "AND Population > 20"},
         {"Brazil", "Mexico", "Peru"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.Dialogs.clear();
        query->Close();
        query->SQL().Clear();
        for (const String& line : c.sql) query->SQL().Add(line);
        query->Open();
        SortForm ui(query);
        ui.ClickTitle(name);
        ASSERT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
        ASSERT_TRUE(query->Active());
        std::vector<String> expected = c.sql;
        expected.push_back("\rORDER BY " + name);
        EXPECT_EQ(Lines(query->SQL()), expected);
        EXPECT_EQ(ui.Shown(), c.names);
        ui.ClickTitle(name);
        std::vector<String> reversed(c.names.rbegin(), c.names.rend());
        EXPECT_EQ(ui.Shown(), reversed);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, SortQueryTest, ::testing::Values(Engine::SQLite, Engine::PostgreSQL), EngineName);

// A sort that takes long shows its progress over the form, and Cancel
// there leaves the query as it was before the click, on the same record:
// while the engine sorts, and while the click reads on to the record in its
// new place.
TEST(SortQuery, ALongSortShowsItsProgressAndCancelLeavesTheQueryAsItWas) {
    const struct {
        const char* what;
        std::vector<String> setUp;
        const char* sql;
        int pressPast;  // records read before Cancel is pressed
        int recordI;  // the value of i of the current record, the third
    } cases[] = {
        // Seconds of stepping before the records, in either order.
        {"while the engine sorts",
         {},
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000000)\n"
         "SELECT i, i % 7 AS r FROM n WHERE i % 2000000 = 0\n"
         "ORDER BY i",
         -1, 6000000},
        // The new order's first records come at once from the index; the
        // current record stands near the end of 2,000,000 in it.
        {"while the click reads on to the record",
         {"CREATE TABLE t (i INTEGER PRIMARY KEY, r INTEGER)",
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000) "
          "INSERT INTO t SELECT i, -i FROM n",
          "CREATE INDEX t_r ON t (r)"},
         "SELECT i, r FROM t\nORDER BY i", 200000, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TComponent owner(nullptr);
        auto* connection = new TADOConnection(&owner);
        connection->SetConnectionString(ConnectionKeys(Engine::SQLite, dir));
        for (const String& statement : c.setUp) connection->Execute(statement);
        auto* query = new TADOQuery(&owner);
        query->SetConnection(connection);
        query->SQL().SetText(c.sql);
        query->Open();
        query->SetRecNo(3);
        TDialogRecorder dialogs;
        SortForm f(query);
        const std::vector<String> before = Lines(query->SQL());
        const std::vector<String> shown = f.Shown();
        const int delay = TProgress::DelayMs();
        TProgress::SetDelayMs(0);
        bool pressed = false;
        int fetchedAtPress = 0;
        std::string label;
        // Runs while the click's statements let the GUI handle events.
        QTimer press;
        QObject::connect(&press, &QTimer::timeout, [&] {
            if (QProgressDialog* p = guitest::ShownProgress(); p && !pressed && query->FetchedCount() > c.pressPast) {
                pressed = true;
                fetchedAtPress = query->FetchedCount();
                label = p->labelText().toStdString();
                p->cancel();
            }
        });
        press.start(20);
        f.ClickTitle("r");
        press.stop();
        TProgress::SetDelayMs(delay);
        ASSERT_TRUE(pressed) << "no progress while the click ran";
        EXPECT_NE(label.find("Sorting the records"), std::string::npos) << label;
        EXPECT_LT(fetchedAtPress, 1999990);  // pressed before the read was done
        EXPECT_EQ(Lines(query->SQL()), before);
        EXPECT_TRUE(query->Active());
        EXPECT_EQ(query->RecNo(), 3);
        EXPECT_EQ(query->FieldByName("i")->AsInteger(), c.recordI);
        EXPECT_EQ(f.Shown(), shown);
        EXPECT_TRUE(dialogs.Dialogs.empty()) << dialogs.Dialogs[0].Text;
    }
}

// Grids whose click must change nothing, beside one that must sort.
TEST(SortQuery, OnlyADataFieldOfAnOpenAdoQuerySorts) {
    TempDir dir;
    TComponent owner(nullptr);
    auto* connection = new TADOConnection(&owner);
    connection->SetConnectionString(ConnectionKeys(Engine::SQLite, dir));
    auto* lookup = new TADOQuery(&owner);
    lookup->SetConnection(connection);
    lookup->SQL().SetText("SELECT Name, Continent FROM COUNTRY");
    auto* table = new TTable(&owner);
    table->SetDatabaseName("DBDEMOS");
    table->SetTableName("country.db");
    TDialogRecorder dialogs;

    enum Make { kQuery, kClosed, kTable, kCalculated, kLookup, kNoField, kNoSource, kMyQuery, kAdoQuery };
    const struct {
        const char* what;
        Make make;
        bool sorts;
    } cases[] = {
        {"an open query", kQuery, true},
        {"a class named TAdoQuery", kAdoQuery, true},
        {"a table", kTable, false},
        {"a closed query", kClosed, false},
        {"a calculated field", kCalculated, false},
        {"a lookup field", kLookup, false},
        {"a column without a field", kNoField, false},
        {"a grid without a data source", kNoSource, false},
        {"a class derived under a name of its own", kMyQuery, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TADOQuery* query = c.make == kMyQuery    ? new TMyQuery(&owner)
                           : c.make == kAdoQuery ? new TAdoQuery(&owner)
                                                 : new TADOQuery(&owner);
        query->SetConnection(connection);
        query->SQL().SetText("SELECT * FROM COUNTRY");
        String field = "Name";
        if (c.make == kCalculated) {
            field = "Upper";
            query->AddCalculatedField(field);
        }
        if (c.make == kLookup) {
            field = "Region";
            query->AddLookupField(field, "Name", lookup, "Name", "Continent");
            lookup->Open();
        }
        if (c.make == kNoField) field = "NoSuchField";
        TDataSet* dataSet = c.make == kTable ? static_cast<TDataSet*>(table) : query;
        if (c.make != kClosed) dataSet->Open();
        SortForm ui(dataSet);
        if (c.make == kNoSource) ui.grid->SetDataSource(nullptr);
        TColumn* column = ui.grid->Columns()->Add();  // a column of the grid's own: titled even while closed
        column->SetFieldName(field);
        const int recNo = dataSet->Active() ? 4 : 0;
        if (dataSet->Active()) dataSet->SetRecNo(recNo);
        const String current = dataSet->Active() ? dataSet->FieldByName("Name")->AsString() : String();

        ui.ClickTitle(field);
        EXPECT_TRUE(dialogs.Dialogs.empty());
        EXPECT_EQ(query->SQL().Count(), c.sorts ? 2 : 1);
        EXPECT_EQ(dataSet->Active(), c.make != kClosed);
        EXPECT_EQ(dataSet->RecNo(), recNo);  // the demo data is kept in name order
        if (dataSet->Active()) {
            EXPECT_EQ(dataSet->FieldByName("Name")->AsString(), current);
        }
        if (c.sorts) {
            EXPECT_EQ(query->SQL()[1], "\rORDER BY Name");
            EXPECT_EQ(ui.grid->CellText(1, 1), "Argentina");
        }
        table->Close();
        lookup->Close();
        delete query;
    }
}
