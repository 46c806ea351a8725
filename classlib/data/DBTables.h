// DBTables: a table opened by database alias and table name, and the alias
// file that names the databases.
//
// - `TTable` opens every row and column of one table (`SELECT *`), reads each
//   row once into memory as it is needed (see DB.h) and posts edits back by
//   primary key (or by the row id where the table has none). SQLite through
//   its own C API, or PostgreSQL through Qt SQL, underneath.
// - `DatabaseName` is an alias of the alias file `aliases.conf` in
//   `DataDirectory()`. `TableName` is matched against the database's tables
//   ignoring ASCII letter case, after dropping a ".db" or ".dbf" extension, so
//   the design-time "DBDEMOS" / "country.db" opens table COUNTRY of the demo
//   data.
// - Alias file: `[ALIAS]` section heads, then `Key=Value` lines with the keys
//   of a data link file (see ADODB.h); '#' or ';' starts a comment line;
//   relative paths are relative to the alias file.
#pragma once

#include "classlib/data/DB.h"

namespace classlib {

class TTable : public TDataSet {
    CLASSLIB_CLASS(TTable, TDataSet)
public:
    explicit TTable(TComponent* AOwner);
    ~TTable() override;

    const String& DatabaseName() const { return databaseName_; }
    // Raises EDatabaseError on an open table.
    void SetDatabaseName(const String& name);
    const String& TableName() const { return tableName_; }
    void SetTableName(const String& name);

    String QuoteIdentifier(const String& name) const override;

    struct Engine;

protected:
    void InternalOpen() override;
    void InternalClose() override;
    void InternalPost(bool inserting) override;
    void InternalDelete() override;
    String ReadOnlyReason() const override;
    std::vector<int> KeyColumns() const override;

private:
    String databaseName_;
    String tableName_;
    std::unique_ptr<Engine> engine_;
};

// The alias file in use: DataDirectory() + "/aliases.conf".
String AliasFileName();

}  // namespace classlib
