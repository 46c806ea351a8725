// The PostgreSQL session under a Connection: libpq handles, the watchdog of
// every blocking call, long work beside the caller, our own statements, and
// the base columns of results.
#include "classlib/data/PgSession.h"

#include <libpq-fe.h>
#include <sys/socket.h>

#include <QSqlDriver>
#include <QSqlRecord>
#include <QSqlResult>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "classlib/data/SqlCommon.h"
#include "classlib/data/SqlEngine.h"
#include "classlib/data/SqlSources.h"

namespace classlib {
namespace sql {
namespace pg {

// ------------------------------------------------------------------ handles

namespace {

// Qt names the handle types by libpq's typedef or by the struct behind it.
template <typename T>
T* HandleOf(const QVariant& handle, const char* type, const char* structType, const char* what) {
    if (!handle.isValid() || (qstrcmp(handle.typeName(), type) != 0 && qstrcmp(handle.typeName(), structType) != 0))
        throw EDatabaseError(String("the PostgreSQL driver gave no ") + type + " for " + what + " (it gave " +
                             (handle.isValid() ? handle.typeName() : "none") + ")");
    return *static_cast<T* const*>(handle.constData());
}

}  // namespace

PGconn* ConnectionOf(const QSqlDatabase& db) {
    const QSqlDriver* driver = db.driver();
    return HandleOf<PGconn>(driver ? driver->handle() : QVariant(), "PGconn*", "pg_conn*", "the connection");
}

PGresult* ResultOf(const QSqlQuery& query) {
    const QSqlResult* result = query.result();
    return HandleOf<PGresult>(result ? result->handle() : QVariant(), "PGresult*", "pg_result*", "the result");
}

Transaction TransactionOf(const QSqlDatabase& db) {
    switch (PQtransactionStatus(ConnectionOf(db))) {
    case PQTRANS_IDLE: return Transaction::Idle;
    case PQTRANS_INTRANS: return Transaction::Open;
    case PQTRANS_INERROR: return Transaction::Failed;
    default: return Transaction::Unknown;
    }
}

QString ConnectOptions(int timeoutMs) {
    return QStringLiteral("connect_timeout=%1").arg((timeoutMs + 999) / 1000);
}

String NoAnswer(int timeoutMs, const String& doing) {
    return "the server did not answer within " + IntToStr(timeoutMs) + " ms while " + doing;
}

// ----------------------------------------------------------------- watchdog

namespace {

using Clock = std::chrono::steady_clock;

// One thread for every armed call: at a call's deadline it shuts that
// call's socket down. Arming and disarming take the same lock as the
// shutdown, so a socket is only shut down while its call is still armed,
// that is before the call returned and long before the connection closes.
// It lives as long as the process (connections closed by static destructors
// still disarm through it), its thread waiting while nothing is armed.
class Watchdog {
public:
    static Watchdog& Instance() {
        static Watchdog* const watchdog = new Watchdog;
        return *watchdog;
    }
    uint64_t Arm(int socket, Clock::time_point deadline) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            std::thread([this] { Watch(); }).detach();
            started_ = true;
        }
        const uint64_t id = ++lastId_;
        armed_[id] = Call{socket, deadline, {}, false, false};
        wake_.notify_one();
        return id;
    }
    // True when the deadline passed and the socket was shut down.
    bool Disarm(uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = armed_.find(id);
        if (it == armed_.end()) return false;
        const bool fired = it->second.fired;
        armed_.erase(it);
        return fired;
    }
    // A held call does not pass its deadline; released, its deadline moves
    // on by the time it was held.
    void Hold(uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = armed_.find(id);
        if (it == armed_.end() || it->second.held) return;
        it->second.held = true;
        it->second.heldAt = Clock::now();
    }
    void Release(uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = armed_.find(id);
        if (it == armed_.end() || !it->second.held) return;
        it->second.held = false;
        it->second.deadline += Clock::now() - it->second.heldAt;
        wake_.notify_one();
    }

private:
    struct Call {
        int socket;
        Clock::time_point deadline;
        Clock::time_point heldAt;
        bool held;
        bool fired;
    };
    Watchdog() = default;
    [[noreturn]] void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Clock::time_point next = Clock::time_point::max();
            const Clock::time_point now = Clock::now();
            for (auto& [id, call] : armed_) {
                if (call.fired || call.held) continue;
                if (call.deadline <= now) {
                    ::shutdown(call.socket, SHUT_RDWR);
                    call.fired = true;
                } else if (call.deadline < next) {
                    next = call.deadline;
                }
            }
            if (next == Clock::time_point::max()) wake_.wait(lock);
            else wake_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<uint64_t, Call> armed_;
    uint64_t lastId_ = 0;
    bool started_ = false;
};

}  // namespace

Deadline::Deadline(const QSqlDatabase& db) : ms_(DatabaseTimeoutMs()) {
    const int socket = PQsocket(ConnectionOf(db));
    if (socket >= 0) id_ = Watchdog::Instance().Arm(socket, Clock::now() + std::chrono::milliseconds(ms_));
}

void Deadline::Hold() {
    if (id_ != 0) Watchdog::Instance().Hold(id_);
}

void Deadline::Release() {
    if (id_ != 0) Watchdog::Instance().Release(id_);
}

bool Deadline::Passed() {
    if (id_ != 0) {
        passed_ = Watchdog::Instance().Disarm(id_);
        id_ = 0;
    }
    return passed_;
}

// ---------------------------------------------------------------- long work

namespace {

// After the statement ended, how long the cancel request still may take
// before it is left to finish on its own (a server that takes no new
// connections).
constexpr auto kCancelLetGo = std::chrono::seconds(1);

// The connection whose call runs beside this thread.
thread_local PGconn* t_beside = nullptr;
const char* const kBusy = "the connection is busy with a statement that is still running";

// The cancel request, on a thread of its own: PQcancel connects to the
// server and waits for it to take the request. Shared with that thread,
// which may outlive the call.
struct CancelRequest {
    std::mutex mutex;
    std::condition_variable done;
    bool sent = false;
};

struct CancelDeleter {
    void operator()(PGcancel* c) const { PQfreeCancel(c); }
};
using CancelHandle = std::unique_ptr<PGcancel, CancelDeleter>;

std::shared_ptr<CancelRequest> SendCancel(CancelHandle handle) {
    auto request = std::make_shared<CancelRequest>();
    std::thread([request, cancel = handle.release()] {
        if (cancel) {
            char why[256];
            PQcancel(cancel, why, sizeof why);
            PQfreeCancel(cancel);
        }
        std::lock_guard<std::mutex> lock(request->mutex);
        request->sent = true;
        request->done.notify_all();
    }).detach();
    return request;
}

}  // namespace

bool Blocking(const QSqlDatabase& db, Deadline& deadline, Stop stop, const std::function<bool()>& call,
              bool& stopped) {
    stopped = false;
    PGconn* conn = ConnectionOf(db);
    if (conn == t_beside) throw EDatabaseError(kBusy);
    const TLongDataWorkHook hook = LongWorkHook();
    // A stop that came while our bookkeeping ran: this statement does not start.
    if (stop != Stop::Later && hook && TakeDeferredStop()) throw EAbort("The database work was cancelled");
    if (!hook) return call();

    // Taken before the call starts: nothing here touches the connection
    // while it runs.
    CancelHandle handle(PQgetCancel(conn));
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false, ok = false;
    t_beside = conn;
    std::thread worker([&] {
        const bool result = call();
        std::lock_guard<std::mutex> lock(mutex);
        ok = result;
        done = true;
        ended.notify_one();
    });
    std::shared_ptr<CancelRequest> cancel;
    // The hook, at its due time; a stop while the statement runs sends the
    // cancel request, else a Cancel statement raises once it returns and
    // the others leave the stop to the next one that can be cancelled.
    const auto callHook = [&](bool running) {
        deadline.Hold();
        const bool go = CallLongWorkHook(hook);
        deadline.Release();
        if (go || stopped) return;
        stopped = true;
        if (running && stop != Stop::Later) cancel = SendCancel(std::move(handle));
        else if (stop != Stop::Cancel) DeferStop();
    };
    std::unique_lock<std::mutex> lock(mutex);
    while (!ended.wait_until(lock, LongWorkHookDue(), [&] { return done; })) {
        lock.unlock();
        callHook(true);
        lock.lock();
    }
    lock.unlock();
    worker.join();
    t_beside = nullptr;
    // Ended before the cancel request reached it: the next one stops.
    if (stopped && ok && stop == Stop::CancelIfRunning) DeferStop();
    // The request must not reach the server once the next statement runs.
    if (cancel) {
        const auto until = Clock::now() + kCancelLetGo;
        std::unique_lock<std::mutex> wait(cancel->mutex);
        while (!cancel->done.wait_until(wait, std::min(until, LongWorkHookDue()), [&] { return cancel->sent; }) &&
               Clock::now() < until) {
            wait.unlock();
            callHook(false);
            wait.lock();
        }
    }
    // A run of short statements calls the hook as one long one does.
    if (Clock::now() >= LongWorkHookDue()) callHook(false);
    return ok;
}

bool Busy(const QSqlDatabase& db) {
    if (!t_beside) return false;
    try {
        return ConnectionOf(db) == t_beside;
    } catch (const EDatabaseError&) {
        return false;  // no open connection
    }
}

bool IsCancelled(const QSqlError& error) { return error.nativeErrorCode() == QLatin1String("57014"); }

// ------------------------------------------------------------ our statements

QSqlQuery Run(const QSqlDatabase& db, const QString& text, const String& doing, Stop stop) {
    QSqlQuery q(db);
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    Deadline deadline(db);
    bool stopped = false;
    const bool ok = Blocking(db, deadline, stop, [&] { return q.exec(text); }, stopped);
    if (deadline.Passed()) throw EDatabaseError(NoAnswer(deadline.Ms(), doing));
    if (stopped && (stop == Stop::Cancel || (stop == Stop::CancelIfRunning && !ok && IsCancelled(q.lastError()))))
        throw EAbort("The database work was cancelled");
    if (!ok) throw EDatabaseError(OneLine(ErrorText(q.lastError())));
    return q;
}

// ------------------------------------------------------------- base columns

namespace {

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The table (as the catalog names it) and the column of each (table OID,
// attribute number). Only tables count as base tables: a view's column
// reads whatever its query reads.
struct BaseColumn {
    String table, qualifiedTable, column;
};

std::map<std::pair<Oid, int>, BaseColumn> BaseColumns(const QSqlDatabase& db, const String& oids, const String& atts) {
    static const char* const text =
        "SELECT f.rel, f.att, c.relname, n.nspname, a.attname "
        "FROM unnest($1::oid[], $2::int2[]) AS f(rel, att) "
        "JOIN pg_class c ON c.oid = f.rel AND c.relkind IN ('r', 'p', 'f') "
        "JOIN pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_attribute a ON a.attrelid = f.rel AND a.attnum = f.att";
    const char* values[] = {oids.c_str(), atts.c_str()};
    PGconn* conn = ConnectionOf(db);
    Result r;
    {
        Deadline deadline(db);
        bool stopped = false;
        Blocking(db, deadline, Stop::Later,
                 [&] {
                     r.reset(PQexecParams(conn, text, 2, nullptr, values, nullptr, nullptr, 0));
                     return true;
                 },
                 stopped);
        if (deadline.Passed()) throw EDatabaseError(NoAnswer(deadline.Ms(), "reading the base columns of the result"));
    }
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        throw EDatabaseError("the base columns of the result cannot be read: " +
                             OneLine(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn)));
    std::map<std::pair<Oid, int>, BaseColumn> found;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        const auto key = std::make_pair(static_cast<Oid>(std::stoul(PQgetvalue(r.get(), i, 0))),
                                        std::stoi(PQgetvalue(r.get(), i, 1)));
        const String table = PQgetvalue(r.get(), i, 2);
        found[key] = BaseColumn{table, QuoteIdentifier(PQgetvalue(r.get(), i, 3)) + "." + QuoteIdentifier(table),
                                PQgetvalue(r.get(), i, 4)};
    }
    return found;
}

}  // namespace

void FillColumns(const QSqlDatabase& db, const QSqlQuery& query, TDataSet::Buffer& b) {
    const QSqlRecord rec = query.record();
    PGresult* result = ResultOf(query);
    const int w = rec.count();
    b.columns.assign(static_cast<size_t>(w), TDataSet::Buffer::Column());
    String oids, atts;
    for (int i = 0; i < w; ++i) {
        auto& col = b.columns[static_cast<size_t>(i)];
        col.name = ToStr(rec.fieldName(i));
        col.type = TypeOf(rec.field(i));
        if (PQftable(result, i) == InvalidOid) continue;
        oids += (oids.empty() ? "" : ",") + std::to_string(PQftable(result, i));
        atts += (atts.empty() ? "" : ",") + std::to_string(PQftablecol(result, i));
    }
    if (oids.empty()) return;
    const auto found = BaseColumns(db, "{" + oids + "}", "{" + atts + "}");
    for (int i = 0; i < w; ++i) {
        auto it = found.find(std::make_pair(PQftable(result, i), PQftablecol(result, i)));
        if (it == found.end()) continue;
        auto& col = b.columns[static_cast<size_t>(i)];
        col.table = it->second.table;
        col.qualifiedTable = it->second.qualifiedTable;
        col.origin = it->second.column;
    }
}

}  // namespace pg
}  // namespace sql
}  // namespace classlib
