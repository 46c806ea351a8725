// Connections: opening by settings, the reconnect rule that every statement
// goes through, and the reads still pending on a connection.
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <mutex>

#include <QSqlRecord>
#include <sqlite3.h>

#include "classlib/data/PgSession.h"
#include "classlib/data/SqlCommon.h"
#include "classlib/data/Sqlite.h"
#include "classlib/data/SqlEngine.h"
#include "classlib/data/SqlSources.h"

namespace classlib {
namespace sql {

String ErrorText(const QSqlError& e) {
    String db = Trim(ToStr(e.databaseText()));
    String driver = Trim(ToStr(e.driverText()));
    if (db.empty()) return driver.empty() ? String("unknown database error") : driver;
    return db;
}

// A driver message on one line: its line breaks and indents as blanks, and
// without the empty "()" that Qt's PostgreSQL driver adds when the server
// gave no error code (a lost connection).
String OneLine(const String& text) {
    String out;
    for (char c : text) {
        const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    out = Trim(out);
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "()") == 0) out = Trim(out.substr(0, out.size() - 2));
    return out;
}


namespace {

std::atomic<int> g_connections{0};

// The open connections, for the writes that must first finish the reads of
// every connection to the same database.
std::mutex g_liveMutex;
std::vector<Connection*> g_live;

// The driver's message of a failed open; a connect that ran into
// connect_timeout says that the server did not answer in time.
String ConnectError(const QSqlDatabase& db, int timeoutMs) {
    const String text = ErrorText(db.lastError());
    if (text.find("timeout expired") != String::npos)
        return pg::NoAnswer(timeoutMs, "connecting") + " (" + OneLine(text) + ")";
    return "cannot connect: " + text;
}

// A statement that long work's hook starts while a statement of the same
// PostgreSQL connection runs beside it: refused before it touches the
// connection or the reads pending on it.
void RefuseWhileBusy(const Connection& c) {
    if (c.IsOpen() && !c.IsSqlite() && pg::Busy(c.Db()))
        throw EDatabaseError("the connection is busy with a statement that is still running");
}

}  // namespace

// --------------------------------------------------------------- Connection

Connection::Connection() = default;
Connection::~Connection() { Close(); }

void Connection::Open(const Settings& settings) {
    Close();
    if (settings.provider == Provider::SQLite) {
        OpenSqlite(settings);
    } else {
        const int timeoutMs = DatabaseTimeoutMs();
        QString name = QStringLiteral("sheetcast-%1").arg(++g_connections);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            String error;
            if (!db.isValid()) {
                error = "the Qt SQL driver for PostgreSQL is not available";
            } else {
                if (!settings.host.empty()) db.setHostName(ToQ(settings.host));
                if (!settings.port.empty()) db.setPort(StrToInt(settings.port));
                if (!settings.database.empty()) db.setDatabaseName(ToQ(settings.database));
                if (!settings.user.empty()) db.setUserName(ToQ(settings.user));
                db.setConnectOptions(pg::ConnectOptions(timeoutMs));
            }
            if (error.empty() && !db.open()) error = ConnectError(db, timeoutMs);
            if (!error.empty()) {
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(name);
                throw EDatabaseError(error);
            }
        }
        name_ = name;
        database_ = QStringLiteral("pg:%1:%2:%3").arg(ToQ(settings.host), ToQ(settings.port), ToQ(settings.database));
    }
    settings_ = settings;
    pgReads_ = PgReads{pgReads_.generation + 1};
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.push_back(this);
}

void Connection::OpenSqlite(const Settings& settings) {
    const QFileInfo file(ToQ(settings.dataSource));
    if (!file.exists()) throw EDatabaseError("database file not found: " + settings.dataSource);
    if (!file.isFile()) throw EDatabaseError("database file " + settings.dataSource + " is not a regular file");
    sqlite_ = std::make_unique<sqlite::Database>(settings.dataSource, settings.readOnly);
    database_ = QStringLiteral("sqlite:") + file.canonicalFilePath();
}

sqlite::Database& Connection::Sqlite() const {
    if (!sqlite_) throw EDatabaseError("the connection is closed");
    return *sqlite_;
}

// ------------------------------------------------- statements of any engine

int64_t Connection::Run(const QString& text, const QVariantList& values) {
    if (IsSqlite()) {
        sqlite::Statement s(Sqlite(), ToStr(text));
        s.Bind(values);
        while (s.Step()) {
        }
        return Sqlite().Changes();
    }
    // Without values the text runs as it stands: statements such as SET or
    // BEGIN cannot be prepared on the server.
    QSqlQuery q = Exec([&](QSqlQuery& run) {
        if (values.isEmpty()) return run.exec(text);
        if (!run.prepare(text)) return false;
        for (int i = 0; i < values.size(); ++i) run.bindValue(i, values[i]);
        return run.exec();
    });
    return q.numRowsAffected();
}

std::vector<QVariantList> Connection::Select(const QString& text, const QVariantList& values) {
    std::vector<QVariantList> rows;
    if (IsSqlite()) {
        sqlite::Statement s(Sqlite(), ToStr(text));
        s.Bind(values);
        while (s.Step()) {
            QVariantList row;
            for (int c = 0; c < s.ColumnCount(); ++c) {
                switch (s.ColumnType(c)) {
                case SQLITE_INTEGER: row.push_back(QVariant(static_cast<qlonglong>(s.ColumnInt64(c)))); break;
                case SQLITE_FLOAT: row.push_back(QVariant(s.ColumnDouble(c))); break;
                case SQLITE_NULL: row.push_back(QVariant()); break;
                default: {
                    const std::string_view t = s.ColumnBytes(c, false);
                    row.push_back(QVariant(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()))));
                }
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }
    // A query of our own (the catalog) reads nothing the session changes:
    // the reads still pending on the session go on beside it.
    QSqlQuery q = ExecInSession([&](QSqlQuery& run) {
        run.setForwardOnly(true);
        if (!run.prepare(text)) return false;
        for (int i = 0; i < values.size(); ++i) run.bindValue(i, values[i]);
        return run.exec();
    });
    const int w = q.record().count();
    while (q.next()) {
        QVariantList row;
        for (int c = 0; c < w; ++c) row.push_back(q.value(c));
        rows.push_back(std::move(row));
    }
    if (q.lastError().isValid()) throw EDatabaseError(ErrorText(q.lastError()));
    return rows;
}

// ----------------------------------------------------- the reconnect rule

bool Connection::Probe(String& why, bool& silent) const {
    silent = false;
    if (IsSqlite()) {
        if (sqlite_) return true;
        why = "the connection is closed";
        return false;
    }
    QSqlDatabase db = Db();
    if (!db.isOpen()) {
        why = "the connection is closed";
        return false;
    }
    QSqlQuery probe(db);
    pg::Deadline deadline(db);
    bool stopped = false;
    if (pg::Blocking(db, deadline, pg::Stop::Later, [&] { return probe.exec(QStringLiteral("SELECT 1")); }, stopped))
        return true;
    silent = deadline.Passed();
    why = silent ? pg::NoAnswer(deadline.Ms(), "checking the connection before the statement, which did not run")
                 : ErrorText(probe.lastError());
    return false;
}

bool Connection::Alive(String& why) const {
    bool silent = false;
    return Probe(why, silent);
}

QSqlDatabase Connection::Live() {
    RefuseWhileBusy(*this);
    if (IsOpen()) FinishPendingReads(false);
    return LiveInSession();
}

QSqlDatabase Connection::LiveInSession() {
    RefuseWhileBusy(*this);
    QSqlDatabase db = Db();
    String why;
    bool silent = false;
    const bool wasOpen = db.isOpen();  // the driver may mark it closed when the probe fails
    if (name_.isEmpty() || Probe(why, silent)) return db;
    // A server that does not answer is not asked again at once: the
    // connection is cut, and the next statement opens it again.
    if (silent) throw EDatabaseError(why);
    db.close();
    const int timeoutMs = DatabaseTimeoutMs();
    db.setConnectOptions(pg::ConnectOptions(timeoutMs));
    pgReads_ = PgReads{pgReads_.generation + 1};
    if (!db.open()) {
        const String error = ConnectError(db, timeoutMs);
        throw EDatabaseError(wasOpen ? "the connection to the server was lost (" + why + ") and " + error : error);
    }
    return db;
}

QSqlQuery Connection::Exec(const std::function<bool(QSqlQuery&)>& run) {
    RefuseWhileBusy(*this);
    if (IsOpen()) FinishPendingReads(false);
    return ExecInSession(run);
}

QSqlQuery Connection::ExecInSession(const std::function<bool(QSqlQuery&)>& run) {
    if (!IsOpen()) throw EDatabaseError("the connection is closed");
    QSqlQuery q(LiveInSession());
    const QSqlDatabase db = Db();
    pg::Deadline deadline(db);
    bool stopped = false;
    const bool ok = pg::Blocking(db, deadline, pg::Stop::CancelIfRunning, [&] { return run(q); }, stopped);
    const bool late = deadline.Passed();
    const int timeoutMs = deadline.Ms();
    if (ok) return q;
    const QSqlError error = q.lastError();
    // Cancelled by long work's hook: the statement did not take effect.
    if (stopped && !late && pg::IsCancelled(error)) throw EAbort("The database work was cancelled");
    // The driver's message then only tells of the cut connection.
    if (late)
        throw EUnknownOutcome(pg::NoAnswer(timeoutMs, "running the statement") +
                              ", so whether it took effect is unknown; it was not run again");
    String why;
    if (Alive(why)) throw EDatabaseError(ErrorText(error));  // the statement itself failed
    throw EUnknownOutcome("the connection to the server was lost while the statement ran, so whether it took "
                         "effect is unknown; it was not run again (" + ErrorText(error) + ")");
}

void Connection::Close() {
    if (!IsOpen()) return;
    AbandonPendingReads();
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        g_live.erase(std::remove(g_live.begin(), g_live.end(), this), g_live.end());
    }
    sqlite_.reset();
    if (name_.isEmpty()) return;
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
    name_.clear();
}

String QuoteIdentifier(const String& name) {
    String out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

QString Connection::FindTable(const String& name) {
    QStringList tables;
    if (IsSqlite()) {
        for (const QVariantList& row :
             Select(QStringLiteral("SELECT name FROM sqlite_schema WHERE type IN ('table', 'view') UNION ALL "
                                   "SELECT name FROM sqlite_temp_schema WHERE type IN ('table', 'view')"),
                    {}))
            tables.push_back(row[0].toString());
    } else {
        QSqlDatabase db = LiveInSession();  // a catalog read, as in Select
        tables = db.tables(QSql::Tables) + db.tables(QSql::Views);
    }
    QString q = ToQ(name);
    for (const QString& t : tables)
        if (t == q) return t;
    for (const QString& t : tables)
        if (SameText(ToStr(t), name)) return t;
    return QString();
}

void Connection::AddPendingRead(TDataSet::Buffer::Source* source) { pending_.push_back(source); }

void Connection::RemovePendingRead(TDataSet::Buffer::Source* source) {
    pending_.erase(std::remove(pending_.begin(), pending_.end(), source), pending_.end());
}

void Connection::AbandonPendingReads() {
    const std::vector<TDataSet::Buffer::Source*> pending = pending_;
    for (TDataSet::Buffer::Source* s : pending) {
        TDataSet::Buffer& b = static_cast<PendingRows*>(s)->Buffer();
        b.fetchError = "the connection was closed while records were still to be read";
        if (b.last < 0) b.last = b.End();
        b.sourceDone = true;
        b.source.reset();
    }
}

void Connection::FinishPendingReads(bool sqliteOnly) {
    // SQLite: a write beside a statement still reading may show that
    // statement the written record again (an insert at the end of a table
    // scan), and a statement of another connection to the file holds the lock
    // that the write's commit waits for. PostgreSQL: a cursor of another
    // session holds the lock that a schema change waits for, and a cursor of
    // this one keeps open the transaction a read began, which would take in
    // the statement. Those reads go to their end first (the last cursor of
    // a read's transaction commits it).
    if (sqliteOnly && !IsSqlite()) return;
    std::vector<TDataSet::Buffer::Source*> pending;
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        for (Connection* c : g_live) {
            if (c != this && c->database_ != database_) continue;
            if (!c->pending_.empty()) RefuseWhileBusy(*c);
            pending.insert(pending.end(), c->pending_.begin(), c->pending_.end());
        }
    }
    for (TDataSet::Buffer::Source* s : pending) {
        TDataSet::Buffer& b = static_cast<PendingRows*>(s)->Buffer();
        try {
            b.ReadToEnd();
        } catch (const EDatabaseError& e) {
            b.ReadFailed(e.Message());
        }
    }
}
}  // namespace sql
}  // namespace classlib
