// Private: the PostgreSQL session under a Connection. The libpq handles
// behind Qt's driver, the deadline of every blocking call (a watchdog that
// cuts the connection of a call the server does not answer in time), long
// work (a blocking call that keeps the program's hook called, and a Cancel
// that reaches the server), the statements a read runs on the session
// itself, and the base table and column of each result field. Not
// installed.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <cstdint>
#include <functional>

#include "classlib/data/DataBuffer.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace classlib {
namespace sql {
namespace pg {

// The libpq connection behind an open QPSQL connection, and the result
// behind a query of it. Raise EDatabaseError when the driver gives another
// kind of handle (no PostgreSQL driver underneath).
PGconn* ConnectionOf(const QSqlDatabase& db);
PGresult* ResultOf(const QSqlQuery& query);

enum class Transaction { Idle, Open, Failed, Unknown };
// What the session is in, as libpq last heard from the server.
Transaction TransactionOf(const QSqlDatabase& db);

// The driver's connect options for a deadline: connect_timeout in whole
// seconds, rounded up (libpq takes 2 at least).
QString ConnectOptions(int timeoutMs);
// "the server did not answer within N ms while <doing>".
String NoAnswer(int timeoutMs, const String& doing);

// Arms the watchdog for one blocking call on the connection of `db`, with
// the deadline SHEETCAST_DB_TIMEOUT (read here, so a bad value raises before
// the call). When the deadline passes first, the watchdog shuts the
// connection's socket down: the call returns with an error and the
// connection is dead. Disarmed by Passed() or at the end of the scope, under
// the watchdog's lock, so the socket is never touched after that.
class Deadline {
public:
    explicit Deadline(const QSqlDatabase& db);
    ~Deadline() { Passed(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    // Disarms; true when the watchdog cut the connection.
    bool Passed();
    int Ms() const { return ms_; }
    // The time between Hold and Release does not count: the deadline moves
    // on by it, and does not pass meanwhile.
    void Hold();
    void Release();

private:
    int ms_;
    uint64_t id_ = 0;
    bool passed_ = false;
};

// What a blocking call does when long work's hook says stop.
enum class Stop {
    // A cancel request goes to the server, and the call raises EAbort once
    // the statement has ended, however it ended: the caller puts right what
    // a statement that did run changed (a cursor's place).
    Cancel,
    // A cancel request goes to the server; the call raises EAbort only
    // where the server cancelled the statement, else its outcome stands.
    CancelIfRunning,
    // The statement runs to its end (our own bookkeeping: BEGIN, COMMIT, a
    // savepoint); the next statement that can be cancelled does not start
    // but raises EAbort.
    Later,
};

// Makes `call`, one blocking libpq call on the connection of `db` under
// `deadline`, and gives its result; `stopped` tells whether the hook said
// stop meanwhile. With long work's hook installed and not running
// (TLongDataWorkHook, DB.h) the call runs on a thread beside this one,
// which waits in ticks of kLongDataWorkTickMs and calls the hook at each
// tick, the time in the hook held off the deadline; when the hook says
// stop, `stop` decides (a Cancel or CancelIfRunning statement sends the
// server a cancel request, through libpq's PQcancel). Without a hook the
// call runs here. Nothing else may use the connection while the call runs:
// a statement that the hook starts on it raises EDatabaseError.
bool Blocking(const QSqlDatabase& db, Deadline& deadline, Stop stop, const std::function<bool()>& call,
              bool& stopped);
// True while a call of Blocking on the connection of `db` runs beside this
// thread (the hook runs): nothing may use the connection.
bool Busy(const QSqlDatabase& db);
// True when the error is the server's report of a cancelled statement.
bool IsCancelled(const QSqlError& error);

// Runs one statement of our own (a cursor's BEGIN, DECLARE, FETCH, CLOSE,
// COMMIT, a savepoint) on the session of `db` under the deadline, with no
// check of the connection first, through Blocking. Raises EDatabaseError
// with the server's message, or saying that the server did not answer
// while `doing`; EAbort as `stop` says.
QSqlQuery Run(const QSqlDatabase& db, const QString& text, const String& doing, Stop stop = Stop::Later);

// The name, type, base table and base column of every result column, from
// the result's metadata (table OID and attribute number) and one catalog
// query on the same session. Columns of no table (constants, expressions,
// aggregates, views) get no table and no column.
void FillColumns(const QSqlDatabase& db, const QSqlQuery& query, TDataSet::Buffer& b);

}  // namespace pg
}  // namespace sql
}  // namespace classlib
