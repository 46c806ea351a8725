// TTable: one table of an aliased database, read as its records are needed.
#include "classlib/data/DBTables.h"

#include "classlib/data/SqlEngine.h"

namespace classlib {

// State of one opening, kept out of the header: the connection, the table name as FindTable
// returned it, and the write target, which stays unresolved until ReadOnlyReason first needs it.
struct TTable::Engine {
    sql::Connection connection;
    sql::WriteTarget target;
    QString table;
};

String AliasFileName() { return DataDirectory() + "/aliases.conf"; }

TTable::TTable(TComponent* AOwner) : TDataSet(AOwner), engine_(std::make_unique<Engine>()) {}

// Close must run here: once this destructor ends, engine_ is gone and virtual calls no longer
// reach TTable::InternalClose.
TTable::~TTable() { Close(); }

void TTable::SetDatabaseName(const String& name) {
    if (Active()) DatabaseError("Cannot change the database of an open table");
    databaseName_ = name;
}

void TTable::SetTableName(const String& name) {
    if (Active()) DatabaseError("Cannot change the table name of an open table");
    tableName_ = name;
}

String TTable::QuoteIdentifier(const String& name) const { return sql::QuoteIdentifier(name); }

void TTable::InternalOpen() {
    if (databaseName_.empty()) DatabaseError("No database name (alias) given");
    if (tableName_.empty()) DatabaseError("No table name given");
    try {
        String file = AliasFileName();
        sql::KeyValues pairs = sql::ReadAlias(file, databaseName_);
        engine_->connection.Open(sql::MakeSettings(pairs, String(), sql::DirectoryOf(file),
                                                   "alias '" + databaseName_ + "' of " + file));
        // A Paradox or dBASE file name names its table.
        String name = tableName_;
        // Only the last extension counts, in any letter case: "country.DB" gives "country",
        // "a.b.dbf" gives "a.b", and "sales.old" stays whole.
        size_t dot = name.rfind('.');
        if (dot != String::npos && (SameText(name.substr(dot), ".db") || SameText(name.substr(dot), ".dbf")))
            name = name.substr(0, dot);
        engine_->table = engine_->connection.FindTable(name);
        if (engine_->table.isEmpty())
            throw EDatabaseError("Table '" + tableName_ + "' not found in database '" + databaseName_ + "'");
        String table = engine_->table.toUtf8().toStdString();
        // Quoting makes PostgreSQL match letter case exactly, so the query uses the name FindTable
        // returned, not the one the caller typed.
        sql::Load(engine_->connection, QString::fromUtf8("SELECT * FROM " + engine_->connection.Quote(table)), false,
                  RecordBuffer(), detail::kFirstRecords);
    } catch (const EDatabaseError& e) {
        // Load or FindTable can fail after the connection opened, so it is closed before the error
        // leaves with the dataset's name in front.
        engine_->connection.Close();
        DatabaseError(e.Message());
    }
    engine_->target = sql::WriteTarget();
}

void TTable::InternalClose() {
    engine_->target = sql::WriteTarget();
    engine_->connection.Close();
}

String TTable::ReadOnlyReason() const {
    if (!engine_->connection.IsOpen()) return "the table is closed";
    // Looked up on first need, then reused; a const method can store it because engine_ is a
    // pointer.
    if (!engine_->target.resolved)
        engine_->target = sql::FindWriteTarget(engine_->connection, RecordBuffer(), engine_->table);
    return engine_->target.readOnlyReason;
}

std::vector<int> TTable::KeyColumns() const {
    // ReadOnlyReason also fills the target, so it must run before keyColumns is read.
    if (!Active() || !ReadOnlyReason().empty()) return {};
    return engine_->target.keyColumns;
}

void TTable::InternalPost(bool inserting) {
    try {
        sql::PostRow(engine_->connection, engine_->target, RecordBuffer(), inserting);
    } catch (const EDatabaseError& e) {
        // Passing the caught error itself keeps an EUnknownOutcome one; passing only its message
        // would raise a plain EDatabaseError, and the edit would stay open to be posted again.
        DatabaseError("Cannot post to table " + tableName_, e);
    }
}

void TTable::InternalDelete() {
    try {
        sql::DeleteRow(engine_->connection, engine_->target, RecordBuffer(), ActiveRecord());
    } catch (const EDatabaseError& e) {
        // As in InternalPost, an unknown outcome keeps its type.
        DatabaseError("Cannot delete from table " + tableName_, e);
    }
}

}  // namespace classlib
