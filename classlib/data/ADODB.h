// ADODB: a connection configured by a connection string, and an SQL query on
// it. SQLite (the default provider, through its own C API) or PostgreSQL
// (through Qt SQL) underneath.
//
// - Connection string: `Key=Value` pairs separated by ';' (keys ignore ASCII
//   case; a value may be put in double quotes to hold ';'). Keys:
//     Provider     SQLite | PostgreSQL
//     Data Source  SQLite: the database file (it must exist)
//     Host, Port, Database, User ID   PostgreSQL
//     File Name    a data link file holding the other keys
//   Keys of the string override those of its data link file; `Provider` is
//   used only when neither names a provider, else SQLite. An unknown provider
//   raises EDatabaseError naming it. Passwords are never read from strings or files: PostgreSQL
//   takes them from ~/.pgpass (or $PGPASSFILE) as libpq does.
// - Data link file: UTF-8 text, one `Key=Value` per line with the keys above
//   (File Name excepted); '#' or ';' starts a comment line; relative paths are
//   relative to the file. A `File Name` that is relative or in Windows form
//   ("C:\...\DBDEMOS.udl") names a file of DataDirectory() by its last part.
// - With KeepConnection false the connection closes when its last dataset
//   closes and opens again with the next Open. Either way a connection that
//   the server dropped (a restart, a closed connection, a broken pipe) is
//   found before the next statement and opened again; a post cut off while
//   it ran raises EDatabaseError saying its outcome is unknown and keeps the
//   typed values. A connection lost while records are still to be read
//   raises when the next record is needed, and the records read stay.
// - Names reach SQL as one identifier each: wrapped in '"', every '"'
//   doubled, never split at dots.
// - `TADOQuery` runs its SQL lines joined with "\n" and reads each record once
//   into memory as it is needed (every cursor type behaves as ctStatic over
//   the records read; see DB.h). Any change of SQL
//   closes it. Edits post to the base columns of its single table, mapped by
//   the engine's result metadata, and find the row by its primary key (or
//   its row id); a column without a base column of that table, and a query
//   without a table, are read-only (README, "What a user may edit").
#pragma once

#include "classlib/data/DB.h"

namespace classlib {

enum class TConnectMode {
    cmUnknown,
    cmRead,
    cmWrite,
    cmReadWrite,
    cmShareDenyRead,
    cmShareDenyWrite,
    cmShareExclusive,
    cmShareDenyNone,
};

enum class TCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };

class TADOQuery;

class TADOConnection : public TComponent {
    CLASSLIB_CLASS(TADOConnection, TComponent)
public:
    explicit TADOConnection(TComponent* AOwner);
    ~TADOConnection() override;

    const String& ConnectionString() const { return connectionString_; }
    // Closes an open connection (and its datasets) first.
    void SetConnectionString(const String& text);
    const String& Provider() const { return provider_; }
    void SetProvider(const String& provider);
    // There is no login dialog; kept for the form's settings.
    bool LoginPrompt() const { return loginPrompt_; }
    void SetLoginPrompt(bool prompt) { loginPrompt_ = prompt; }
    bool KeepConnection() const { return keepConnection_; }
    void SetKeepConnection(bool keep);
    // cmRead opens SQLite read-only; the sharing modes change nothing.
    TConnectMode Mode() const { return mode_; }
    void SetMode(TConnectMode mode);

    bool Connected() const;
    void SetConnected(bool connected);
    // Raises EDatabaseError naming what is wrong (data link file, provider,
    // database file, refused connection); stays closed then.
    void Open();
    // Closes its open datasets first.
    void Close();

    // Runs one statement that returns no records (opening the connection when
    // closed); gives the number of records it changed.
    int Execute(const String& sql);

    int DataSetCount() const { return static_cast<int>(dataSets_.size()); }
    TADOQuery* DataSets(int index) const { return dataSets_.at(static_cast<size_t>(index)); }

    struct Engine;
    Engine& Database() const { return *engine_; }

private:
    friend class TADOQuery;
    void DataSetOpened(TADOQuery* query);
    void DataSetClosed(TADOQuery* query);
    void Attach(TADOQuery* query);
    void Detach(TADOQuery* query);

    String connectionString_;
    String provider_;
    TConnectMode mode_ = TConnectMode::cmUnknown;
    bool loginPrompt_ = true;
    bool keepConnection_ = true;
    std::vector<TADOQuery*> dataSets_;
    std::unique_ptr<Engine> engine_;
};

class TADOQuery : public TDataSet {
    CLASSLIB_CLASS(TADOQuery, TDataSet)
public:
    explicit TADOQuery(TComponent* AOwner);
    ~TADOQuery() override;

    // Any change closes the query, even to an equal text.
    TStringList& SQL() { return sql_; }
    const TStringList& SQL() const { return sql_; }
    TADOConnection* Connection() const { return connection_.get(); }
    // Closes the query first.
    void SetConnection(TADOConnection* connection);
    TCursorType CursorType() const { return cursorType_; }
    void SetCursorType(TCursorType type) { cursorType_ = type; }
    // Prepared: the driver prepares the statement before running it.
    bool Prepared() const { return prepared_; }
    void SetPrepared(bool prepared) { prepared_ = prepared; }

    // The table edits post to, as the database names it; empty while closed
    // or when the query is read-only.
    String BaseTable() const;

    // The name as one quoted identifier: wrapped in '"', every '"' doubled.
    String QuoteIdentifier(const String& name) const override;
    // True where the engine reads an unquoted name in lower case
    // (PostgreSQL), false where it keeps it as written (SQLite) or while the
    // connection is closed.
    bool FoldsUnquotedNames() const;

    struct Engine;

protected:
    void InternalOpen() override;
    void InternalClose() override;
    void InternalPost(bool inserting) override;
    void InternalDelete() override;
    String ReadOnlyReason() const override;
    std::vector<int> KeyColumns() const override;

private:
    friend class TADOConnection;
    void SQLChanged(TObject* sender);

    TStringList sql_;
    TComponentRef<TADOConnection> connection_;
    TCursorType cursorType_ = TCursorType::ctKeyset;
    bool prepared_ = false;
    std::unique_ptr<Engine> engine_;
};

}  // namespace classlib
