// With no setting, the data layer finds the demo data beside the program: this
// binary is built into <build>/bin, like a program of the build tree, and
// runs with SHEETCAST_DATA_DIR empty.
#include <gtest/gtest.h>

#include "classlib/data/ADODB.h"
#include "classlib/data/DBTables.h"

using namespace classlib;

TEST(DefaultLocationTest, DemoSettingsOpenTheBuildTreesData) {
    EXPECT_EQ(AliasFileName().substr(AliasFileName().size() - 21), "/../data/aliases.conf");
    TTable table(nullptr);
    table.SetDatabaseName("DBDEMOS");
    table.SetTableName("country.db");
    table.Open();
    EXPECT_EQ(table.RecordCount(), 27);

    TADOConnection connection(nullptr);
    connection.SetConnectionString("FILE NAME=C:\\Program Files\\Common Files\\System\\Ole DB\\Data Links\\DBDEMOS.udl");
    TADOQuery query(nullptr);
    query.SetConnection(&connection);
    query.SQL().SetText("SELECT * FROM COUNTRY");
    query.Open();
    EXPECT_EQ(query.RecordCount(), 27);
}
