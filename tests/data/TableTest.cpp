// TTable by alias, the alias file, and the demo's design-time settings on
// both engines.
#include <gtest/gtest.h>

#include "DataTestSupport.h"
#include "classlib/data/DBTables.h"

using namespace classlib;
using namespace datatest;

namespace {

// Points the data layer at a folder for the length of a test.
struct DataDirectory {
    // The destructor sets an empty name and not the folder in force before, so two of these should
    // not be nested. Tests declare it after their TempDir, so it is destroyed first and the
    // setting does not outlast that object.
    explicit DataDirectory(const std::string& dir) { SetDataDirectory(dir); }
    ~DataDirectory() { SetDataDirectory(""); }
};

// A data folder for the engine: the demo files, or the same names pointing at
// the fixture's PostgreSQL server.
std::string MakeDataFolder(Engine engine, const TempDir& dir) {
    if (engine == Engine::SQLite) {
        // Copies, because a test may overwrite a file in its folder, as the last one does with
        // aliases.conf.
        for (const char* f : {"dbdemos.sqlite", "aliases.conf", "DBDEMOS.udl"})
            fs::copy_file(DemoData() + "/" + f, dir.File(f));
    } else {
        std::string link = fixtures::Postgres().DataLinkText();
        // The same Key=Value text serves both files; the alias file only needs a section header
        // above it.
        dir.Write("aliases.conf", "[DBDEMOS]\n" + link);
        dir.Write("DBDEMOS.udl", link);
    }
    return dir.path.string();
}

class DemoSettingsTest : public ::testing::TestWithParam<Engine> {};

TEST_P(DemoSettingsTest, DesignTimeSettingsOpenTheDemoData) {
    // Only the PostgreSQL run needs the server. The check comes before MakeDataFolder, which takes
    // the link text without testing ok.
    if (GetParam() == Engine::PostgreSQL) {
        ASSERT_TRUE(fixtures::Postgres().ok);
    }
    TempDir dir;
    DataDirectory use(MakeDataFolder(GetParam(), dir));
    TComponent form(nullptr);

    auto* table = new TTable(&form);
    table->SetName("Table1");
    table->SetDatabaseName("DBDEMOS");
    table->SetTableName("country.db");
    EXPECT_STREQ(table->ClassName(), "TTable");
    table->Open();
    EXPECT_EQ(table->RecordCount(), 27);
    EXPECT_EQ(table->FieldCount(), 5);

    auto* connection = new TADOConnection(&form);
    // MakeDataFolder creates none of these Windows folders; the connection has to find the
    // DBDEMOS.udl directly in the data folder.
    connection->SetConnectionString("FILE NAME=C:\\Program Files\\Common Files\\System\\Ole DB\\Data Links\\DBDEMOS.udl");
    connection->SetProvider("Microsoft.Jet.OLEDB.4.0");  // the file names the provider
    connection->SetLoginPrompt(false);
    // With this off, closing the only open dataset also closes the connection, which the last
    // check of this test relies on.
    connection->SetKeepConnection(false);
    connection->SetMode(TConnectMode::cmShareDenyNone);
    auto* query = new TADOQuery(&form);
    query->SetConnection(connection);
    query->SetCursorType(TCursorType::ctStatic);
    query->SetPrepared(true);
    EXPECT_STREQ(query->ClassName(), "TADOQuery");
    query->SQL().SetText("SELECT * FROM COUNTRY");
    query->Open();
    EXPECT_EQ(query->RecordCount(), 27);
    query->Close();
    EXPECT_FALSE(connection->Connected());
}

TEST_P(DemoSettingsTest, TableEditsPostToTheTable) {
    if (GetParam() == Engine::PostgreSQL) {
        ASSERT_TRUE(fixtures::Postgres().ok);
    }
    TempDir dir;
    DataDirectory use(MakeDataFolder(GetParam(), dir));
    TADOConnection connection(nullptr);
    connection.SetConnectionString("FILE NAME=DBDEMOS.udl");
    ScratchTable scratch(connection, "scratch_table", "code INTEGER PRIMARY KEY, label VARCHAR(10)");
    connection.Execute("INSERT INTO scratch_table VALUES (1, 'a'), (2, 'z')");

    TTable table(nullptr);
    // Alias and table are given in another letter case than in the test above and in the scratch
    // table's name, and must still be found on both engines.
    table.SetDatabaseName("dbdemos");
    table.SetTableName("SCRATCH_TABLE");
    table.Open();
    table.Edit();
    table.FieldByName("label")->SetAsString("b");
    table.Post();
    // Reopening makes the check read the stored row and not the edited buffer.
    table.Close();
    table.Open();
    for (table.First(); table.FieldByName("code")->AsInteger() != 1;) table.Next();
    EXPECT_EQ(table.FieldByName("label")->AsString(), "b");
    EXPECT_THROW(table.SetTableName("other"), EDatabaseError);  // open

    // A bookmark finds its record by the primary key in a later opening,
    // though the record moved up and another of its values changed.
    for (table.First(); table.FieldByName("code")->AsInteger() != 2;) table.Next();
    // Taken on code 2, the second of two records. After the delete it is the only one, so RecNo
    // has to be 1. A bookmark holding position 2 would miss it, and one comparing all values would
    // fail on label, changed from 'z' to 'y'.
    const TBookmark mark = table.GetBookmark();
    table.Close();
    connection.Execute("DELETE FROM scratch_table WHERE code = 1");
    connection.Execute("UPDATE scratch_table SET label = 'y' WHERE code = 2");
    table.Open();
    table.GotoBookmark(mark);
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_EQ(table.FieldByName("label")->AsString(), "y");
}

INSTANTIATE_TEST_SUITE_P(Drivers, DemoSettingsTest, ::testing::Values(Engine::SQLite, Engine::PostgreSQL), EngineName);

// One TTable goes through all the failures, each followed by a good opening, so state left behind
// by a failed Open would show in the next one.
TEST(TableTest, BadAliasesAndTablesRaiseAndTheNextOpenWorks) {
    TempDir dir, empty;
    DataDirectory use(MakeDataFolder(Engine::SQLite, dir));
    // Section GONE gives a relative file name and no provider; the error expected below is still
    // about a missing file, with its path resolved against the data folder.
    dir.Write("aliases.conf",
              "[DBDEMOS]\nProvider=SQLite\nData Source=dbdemos.sqlite\n"
              "[GONE]\nData Source=gone.sqlite\n");
    struct Case {
        std::string alias, table, words;
    } cases[] = {
        {"NOALIAS", "country.db", "Unknown database alias 'NOALIAS'"},
        {"DBDEMOS", "nosuch.db", "Table 'nosuch.db' not found in database 'DBDEMOS'"},
        {"GONE", "country.db", "database file not found: " + dir.File("gone.sqlite")},
        {"", "country.db", "No database name"},
    };
    TTable table(nullptr);
    table.SetName("Table1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alias + "/" + c.table);
        table.SetDatabaseName(c.alias);
        table.SetTableName(c.table);
        try {
            table.Open();
            FAIL() << "opened";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.Message()).find(c.words), std::string::npos) << e.Message();
            // Searching with rfind from position 0 can match only at the start, so the message has
            // to begin with the component's name.
            EXPECT_EQ(std::string(e.Message()).rfind("Table1: ", 0), 0u) << e.Message();
        }
        EXPECT_FALSE(table.Active());
        EXPECT_EQ(table.FieldCount(), 0);
        table.SetDatabaseName("DBDEMOS");
        table.SetTableName("country.db");
        table.Open();
        EXPECT_EQ(table.RecordCount(), 27);
        table.Close();
    }

    // The table keeps the good alias and table name from the loop, so only the file differs. The
    // error shows that the alias file is read again for this opening.
    dir.Write("aliases.conf", "[DBDEMOS]\nProvider=SQLite\nno equals sign\n");
    try {
        table.Open();
        FAIL() << "opened with a malformed alias file";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.Message()).find("aliases.conf: line 3: expected Key=Value"), std::string::npos)
            << e.Message();
    }

    // Switches folders while the DataDirectory object is alive; its destructor still resets the
    // setting at the end. AliasFileName is called after the switch, so it belongs to the empty
    // folder.
    SetDataDirectory(empty.path.string());
    table.SetTableName("country.db");
    try {
        table.Open();
        FAIL() << "opened without an alias file";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.Message()).find("alias file not found: " + AliasFileName()), std::string::npos)
            << e.Message();
    }
}

}  // namespace
