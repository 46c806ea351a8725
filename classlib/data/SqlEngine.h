// Private: the engines underneath the table, the connection and the query
// (SQLite through its own C API, PostgreSQL through Qt SQL), and the reading
// of connection strings, data link files and the alias file. Not installed.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "classlib/data/DataBuffer.h"

namespace classlib {
namespace sql {

using KeyValues = std::vector<std::pair<String, String>>;

enum class Provider { SQLite, PostgreSQL };

struct Settings {
    Provider provider = Provider::SQLite;
    String dataSource;  // SQLite file
    String host, port, database, user;
    bool readOnly = false;
};

// "Key=Value;..." into pairs; a value may be double-quoted. Raises
// EDatabaseError on text that is not of that form.
KeyValues ParseConnectionString(const String& text);
// A data link file: Key=Value lines. Raises EDatabaseError when the file is
// missing or a line is malformed.
KeyValues ReadDataLinkFile(const String& path);
// The keys of one [alias] section of an alias file.
KeyValues ReadAlias(const String& aliasFile, const String& alias);
// The two readers over text in memory (no files); `origin` names the text in
// messages, as the path does for the files.
KeyValues ParseDataLink(const String& text, const String& origin);
KeyValues ParseAlias(const String& text, const String& origin, const String& alias);
// Where a "File Name" value points: absolute paths as given; relative ones and
// Windows paths by their last part in DataDirectory().
String ResolveDataLinkPath(const String& value);
// Builds the settings from pairs; relative Data Source paths start at baseDir.
// The provider comes from the pairs, else from `provider`, else SQLite.
Settings MakeSettings(const KeyValues& pairs, const String& provider, const String& baseDir, const String& origin);
String DirectoryOf(const String& path);

// The deadline of every database statement: SHEETCAST_DB_TIMEOUT in
// milliseconds, a whole number from 1 to 600000, default 30000. Read at
// every statement (unset or empty: the default); any other value raises EDatabaseError naming the variable
// and the value.
constexpr int kDefaultDatabaseTimeoutMs = 30000;
constexpr int kMaxDatabaseTimeoutMs = 600000;
int DatabaseTimeoutMs();

// The one quoting rule for every name that goes into SQL (tables, columns,
// keys, sort keys): wrap it in '"' and double every '"' inside. Both engines
// read the result as exactly one identifier, whatever the name holds; it is
// never split at dots. The driver's escapeIdentifier is not used: it passes a
// name through unchanged when it already looks quoted.
String QuoteIdentifier(const String& name);

}  // namespace sql

namespace sqlite {
class Database;
}

namespace sql {

// One open database connection: SQLite through its own C API, PostgreSQL
// through Qt SQL with a connection name of its own.
class Connection {
public:
    Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Raises EDatabaseError with the driver's message.
    void Open(const Settings& settings);
    void Close();
    bool IsOpen() const { return !name_.isEmpty() || sqlite_; }
    // SQLite: the open database; raises EDatabaseError when closed.
    sqlite::Database& Sqlite() const;
    // Any engine: runs one statement with bound values, through the
    // reconnect rule; gives the rows it changed.
    int64_t Run(const QString& text, const QVariantList& values);
    // Any engine: runs a query of our own with bound values (the catalog,
    // which reads nothing a statement of the session changes, so the reads
    // still pending go on beside it); every row's values.
    std::vector<QVariantList> Select(const QString& text, const QVariantList& values);

    // ----- PostgreSQL only: the Qt SQL connection and its statements.
    QSqlDatabase Db() const { return QSqlDatabase::database(name_, false); }
    // Db() for running a statement, checked first: a round trip tells whether the server still serves the connection, and one
    // found dead (the server restarted, closed it, or the pipe broke) is
    // opened again with the same settings. Raises EDatabaseError saying the
    // connection was lost when it cannot be opened again, or that the server
    // did not answer the check within the deadline (the connection is then
    // dead, and the next statement opens it again). The reads still pending
    // on the session go to their end first (FinishPendingReads).
    QSqlDatabase Live();
    // Live() without finishing the pending reads: for a read's own statements.
    QSqlDatabase LiveInSession();
    // The reconnect rule for one statement; every statement goes through it.
    // `run` prepares, binds and executes on a query of Live(), so the
    // statement runs on a connection found alive just before (or opened
    // again), and returns false on failure. A failure that left the
    // connection dead has an unknown outcome: the statement is never run
    // again, and the error says so. Any other failure raises the driver's
    // message. Every call the statement makes has the deadline
    // DatabaseTimeoutMs(); a statement the server did not answer in time has
    // an unknown outcome too. The reads still pending on the session go to
    // their end first, and the transaction a read began ends with them, so
    // the statement runs in the session as the user left it.
    QSqlQuery Exec(const std::function<bool(QSqlQuery&)>& run);
    // Exec without finishing the pending reads: for a read's own statements.
    QSqlQuery ExecInSession(const std::function<bool(QSqlQuery&)>& run);
    bool IsSqlite() const { return settings_.provider == Provider::SQLite; }
    String Quote(const String& identifier) const { return QuoteIdentifier(identifier); }
    // The table as the database names it: exact match first, then ignoring
    // ASCII case; empty when there is none.
    QString FindTable(const String& name);
    const Settings& GetSettings() const { return settings_; }
    // True when the server still answers on the open connection (always on
    // SQLite); otherwise `why` holds the driver's message.
    bool Alive(String& why) const;

    // PostgreSQL: the cursors that reads keep open on the session, and
    // whether a read began the transaction they live in (then the last one
    // to close commits it). Every session opened again starts a new
    // generation, which no cursor of an older one belongs to.
    struct PgReads {
        uint64_t generation = 0;
        int cursors = 0;
        bool ownTransaction = false;
        uint64_t lastCursor = 0;
    };
    PgReads& Reads() { return pgReads_; }

    // Record sources of datasets still reading a statement of this
    // connection; Close ends them all.
    void AddPendingRead(TDataSet::Buffer::Source* source);
    void RemovePendingRead(TDataSet::Buffer::Source* source);
    // Before a write: the sources still reading from any connection to the
    // same database read to their end (`sqliteOnly`: only for SQLite; a
    // statement of any kind also finishes those of PostgreSQL).
    void FinishPendingReads(bool sqliteOnly);

private:
    void AbandonPendingReads();
    void OpenSqlite(const Settings& settings);
    std::unique_ptr<sqlite::Database> sqlite_;
    // Alive(), telling apart a server that did not answer in time (`silent`).
    bool Probe(String& why, bool& silent) const;
    QString name_;
    Settings settings_;
    std::vector<TDataSet::Buffer::Source*> pending_;
    PgReads pgReads_;
    QString database_;  // which database: the SQLite file, or server and database
};

// Runs `sql` forward only, fills the buffer's columns, reads its first
// `firstRecords` records and leaves the rest to the buffer's source. SQLite
// steps the statement on `connection`; PostgreSQL reads in the connection's
// own session through a cursor, page by page (a statement that is no query,
// as SHOW or INSERT ... RETURNING, runs there directly and is read at once).
// Raises EDatabaseError with the driver's message.
void Load(Connection& connection, const QString& sql, bool prepare, TDataSet::Buffer& buffer, int firstRecords);

// Where edits of a buffer go: the base table, and for each result column
// the column of that table it reads (mapped through the engine's result
// metadata, never by the result column's name), or why it cannot be edited.
struct WriteTarget {
    bool resolved = false;
    QString table;
    std::vector<String> columns;       // per result column: its base column; empty: read-only
    std::vector<String> columnReasons; // per result column: why it is read-only
    std::vector<int> keyColumns;       // result columns of the primary key, in key order
    // No primary key in the result: the row is the one record whose base
    // columns hold the values as read, found by this row id.
    String rowId;
    String readOnlyReason;  // non-empty: no edits at all
};

WriteTarget FindWriteTarget(Connection& connection, const TDataSet::Buffer& buffer, const QString& table);

// Writes the edit buffer of `row` through: UPDATE of the changed columns or
// INSERT. Raises EDatabaseError with the driver's message.
void PostRow(Connection& connection, const WriteTarget& target, const TDataSet::Buffer& buffer, bool inserting);
// Runs a statement without records; gives the rows it changed.
int Execute(Connection& connection, const String& sql);
void DeleteRow(Connection& connection, const WriteTarget& target, const TDataSet::Buffer& buffer, int row);

}  // namespace sql
}  // namespace classlib
