// TADOConnection and TADOQuery over Qt SQL.
#include "classlib/data/ADODB.h"

#include <algorithm>

#include <QStringList>

#include "classlib/data/SqlEngine.h"
#include "classlib/data/SqlText.h"

namespace classlib {

// ------------------------------------------------------------ TADOConnection

struct TADOConnection::Engine {
    sql::Connection connection;
    // Set while Close runs, so that the datasets it closes, which report back through
    // DataSetClosed, do not close the connection before the loop over them has ended.
    bool closing = false;
};

TADOConnection::TADOConnection(TComponent* AOwner) : TComponent(AOwner), engine_(std::make_unique<Engine>()) {}

// Close runs first, while the engine still exists. Queries that outlive the connection then lose
// their pointer to it, so their destructors do not call Detach on a destroyed object.
TADOConnection::~TADOConnection() {
    Close();
    for (TADOQuery* q : dataSets_) q->connection_ = nullptr;
    dataSets_.clear();
}

void TADOConnection::SetConnectionString(const String& text) {
    if (Connected()) Close();
    connectionString_ = text;
}

void TADOConnection::SetProvider(const String& provider) {
    if (Connected()) Close();
    provider_ = provider;
}

// An idle open connection stays open here; the flag is looked at when a dataset closes.
void TADOConnection::SetKeepConnection(bool keep) { keepConnection_ = keep; }

void TADOConnection::SetMode(TConnectMode mode) {
    if (Connected()) Close();
    mode_ = mode;
}

bool TADOConnection::Connected() const { return engine_->connection.IsOpen(); }

void TADOConnection::SetConnected(bool connected) {
    if (connected) Open();
    else Close();
}

void TADOConnection::Open() {
    if (Connected()) return;
    String who = Name().empty() ? String(ClassName()) : Name();
    try {
        sql::KeyValues pairs = sql::ParseConnectionString(connectionString_);
        sql::KeyValues merged;
        String baseDir = ".", origin = "the connection string";
        for (const auto& kv : pairs) {
            // The assignment to merged means that a second File Name replaces the keys of the
            // first instead of adding to them.
            if (!SameText(Trim(kv.first), "File Name")) continue;
            String file = sql::ResolveDataLinkPath(kv.second);
            merged = sql::ReadDataLinkFile(file);
            baseDir = sql::DirectoryOf(file);
            origin = "data link file " + file;
        }
        // Keys of the string itself come after the file's, so they win.
        for (const auto& kv : pairs)
            if (!SameText(Trim(kv.first), "File Name")) merged.push_back(kv);
        sql::Settings settings = sql::MakeSettings(merged, provider_, baseDir, origin);
        settings.readOnly = mode_ == TConnectMode::cmRead;
        engine_->connection.Open(settings);
    } catch (const EDatabaseError& e) {
        // The connection's name goes in front, or its class name when it has none, since a form
        // may hold several connections.
        throw EDatabaseError(who + ": " + e.Message());
    }
}

int TADOConnection::Execute(const String& sql) {
    Open();
    const String who = Name().empty() ? String(ClassName()) : Name();
    try {
        return sql::Execute(engine_->connection, sql);
    } catch (const EUnknownOutcome& e) {
        // Rethrown under its own type, so that a caller can still tell a statement that may have
        // taken effect from one that failed.
        throw EUnknownOutcome(who + ": " + e.Message());
    } catch (const EDatabaseError& e) {
        throw EDatabaseError(who + ": " + e.Message());
    }
}

void TADOConnection::Close() {
    if (engine_->closing) return;
    engine_->closing = true;
    // Goes by index because closing a dataset runs its BeforeClose handler, which may attach or
    // detach queries and so move the list.
    for (size_t i = 0; i < dataSets_.size(); ++i) dataSets_[i]->Close();
    engine_->connection.Close();
    engine_->closing = false;
}

void TADOConnection::Attach(TADOQuery* query) {
    if (std::find(dataSets_.begin(), dataSets_.end(), query) == dataSets_.end()) dataSets_.push_back(query);
}

void TADOConnection::Detach(TADOQuery* query) {
    dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), query), dataSets_.end());
}

void TADOConnection::DataSetOpened(TADOQuery*) {}

void TADOConnection::DataSetClosed(TADOQuery*) {
    // With KeepConnection off, the last dataset to close takes the connection with it: of two open
    // queries, closing the first changes nothing, closing the second disconnects. TDataSet::Close
    // has already left the active state by then, so the closing query does not count itself.
    if (keepConnection_ || engine_->closing || Destroying()) return;
    for (TADOQuery* q : dataSets_)
        if (q->Active()) return;
    engine_->connection.Close();
}

// ----------------------------------------------------------------- TADOQuery

struct TADOQuery::Engine {
    // Found on demand by ReadOnlyReason and reset at each open and close, because it belongs to
    // one result of one SQL text.
    sql::WriteTarget target;
};

TADOQuery::TADOQuery(TComponent* AOwner) : TDataSet(AOwner), engine_(std::make_unique<Engine>()) {
    sql_.OnChange = TNotifyEvent(this, &TADOQuery::SQLChanged);
}

// The change event is unhooked first, so that nothing calls back into a half-destroyed query.
// Close must run here: in the base destructor the overridden InternalClose can no longer be
// reached.
TADOQuery::~TADOQuery() {
    sql_.OnChange = nullptr;
    Close();
    if (TADOConnection* c = connection_.get()) c->Detach(this);
}

void TADOQuery::SQLChanged(TObject*) { Close(); }

void TADOQuery::SetConnection(TADOConnection* connection) {
    // Setting the same connection again leaves an open query open.
    if (connection == connection_.get()) return;
    Close();
    if (TADOConnection* old = connection_.get()) old->Detach(this);
    connection_ = connection;
    if (connection) connection->Attach(this);
}

String TADOQuery::QuoteIdentifier(const String& name) const { return sql::QuoteIdentifier(name); }

bool TADOQuery::FoldsUnquotedNames() const {
    TADOConnection* c = connection_.get();
    return c && c->Connected() && !c->Database().connection.IsSqlite();
}

void TADOQuery::InternalOpen() {
    TADOConnection* c = connection_.get();
    if (!c) DatabaseError("No connection");
    if (Trim(sql_.Text()).empty()) DatabaseError("No SQL statement");
    engine_->target = sql::WriteTarget();
    if (!c->Connected()) {
        try {
            c->Open();
        } catch (const EDatabaseError& e) {
            // Both names end up in the message, the query's first: "Query1: Connection1: ...".
            DatabaseError(e.Message());
        }
    }
    try {
        sql::Load(c->Database().connection, QString::fromUtf8(sql_.Text()), prepared_, RecordBuffer(),
                  detail::kFirstRecords);
    } catch (const EDatabaseError& e) {
        DatabaseError(e.Message());  // InternalClose follows and lets the connection go
    }
    c->DataSetOpened(this);
}

// Also runs after a failed InternalOpen, so it must cope with a query that never got its records
// or its connection.
void TADOQuery::InternalClose() {
    engine_->target = sql::WriteTarget();
    if (TADOConnection* c = connection_.get()) c->DataSetClosed(this);
}

String TADOQuery::ReadOnlyReason() const {
    TADOConnection* c = connection_.get();
    if (!c || !c->Connected()) return "the query is closed";
    if (!engine_->target.resolved) {
        sql::Connection& conn = c->Database().connection;
        const Buffer& b = RecordBuffer();
        // The single table after FROM; a quoted name must match exactly.
        QString table;
        bool quoted = false;
        const String name = SqlSingleTable(sql_.Text(), quoted);
        try {
            if (!name.empty()) table = conn.FindTable(name);
        } catch (const EDatabaseError& e) {
            return "its table cannot be looked up: " + e.Message();  // asked again next time
        }
        // FindTable falls back to a match that ignores case. For a quoted "orders" it may give
        // Orders, which is another name in SQL, so that result is dropped and no table is taken.
        if (quoted && table != QString::fromUtf8(name)) table.clear();
        engine_->target = sql::FindWriteTarget(conn, b, table);
    }
    return engine_->target.readOnlyReason;
}

std::vector<int> TADOQuery::KeyColumns() const {
    // The call to ReadOnlyReason also resolves the target, so it has to come before keyColumns is
    // read.
    if (!Active() || !ReadOnlyReason().empty()) return {};
    return engine_->target.keyColumns;
}

String TADOQuery::BaseTable() const {
    if (!Active() || !ReadOnlyReason().empty()) return String();
    return engine_->target.table.toUtf8().toStdString();
}

void TADOQuery::InternalPost(bool inserting) {
    try {
        // The target is resolved by now, because Edit, Insert and Append go through
        // CheckCanModify, which asks ReadOnlyReason. The edited values reach the record in the
        // buffer only after this returns, so a failure leaves the edit as it was.
        sql::PostRow(connection_->Database().connection, engine_->target, RecordBuffer(), inserting);
    } catch (const EUnknownOutcome& e) {
        throw EUnknownOutcome((Name().empty() ? String(ClassName()) : Name()) + ": Cannot post to " + BaseTable() +
                              ": " + e.Message());
    } catch (const EDatabaseError& e) {
        DatabaseError("Cannot post to " + BaseTable(), e);
    }
}

void TADOQuery::InternalDelete() {
    try {
        // TDataSet::Delete removes the record from the buffer after this returns; when it raises,
        // the record stays in view.
        sql::DeleteRow(connection_->Database().connection, engine_->target, RecordBuffer(), ActiveRecord());
    } catch (const EUnknownOutcome& e) {
        throw EUnknownOutcome((Name().empty() ? String(ClassName()) : Name()) + ": Cannot delete from " +
                              BaseTable() + ": " + e.Message());
    } catch (const EDatabaseError& e) {
        DatabaseError("Cannot delete from " + BaseTable(), e);
    }
}

}  // namespace classlib
