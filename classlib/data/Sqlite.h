// Private: SQLite through its own C API (libsqlite3), for the data layer's
// SQLite connections. Not installed.
//
// - `Database` owns one sqlite3 connection; `Statement` owns one prepared
//   statement of it. Both free their handle in the destructor.
// - Every failure raises EDatabaseError carrying SQLite's own message.
// - Every step has a deadline (`sql::DatabaseTimeoutMs()`): a lock held by
//   another program is waited for up to it (the busy timeout), and a step
//   still running when it passes is interrupted with an error that says so.
#pragma once

#include <QVariant>
#include <chrono>
#include <string_view>

#include "classlib/data/DB.h"

struct sqlite3;
struct sqlite3_stmt;

namespace classlib {
namespace sqlite {

class Database {
public:
    // Opens an existing database file; raises when it cannot.
    Database(const String& path, bool readOnly);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* Handle() const { return db_; }
    // Runs statements that return no records (set-up only).
    void ExecScript(const String& sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int64_t Changes() const;
    // True while a transaction that the connection's user began is open.
    bool InTransaction() const;
    // "wal", "delete", ...: the journal mode of the main database.
    String JournalMode();
    String ErrorMessage() const;

    // Steps between the two read the deadline setting once, at the first;
    // or have `timeoutMs` each instead, where it is above 0.
    void BeginBatch(int timeoutMs = 0);
    void EndBatch();

private:
    // The deadline of the step under way; see Statement::Step.
    void Arm(int timeoutMs);
    void Disarm();
    static int Progress(void* self);
    sqlite3* db_ = nullptr;
    std::chrono::steady_clock::time_point deadline_{};
    std::chrono::steady_clock::time_point nextHook_{};  // the long-work hook's next call
    int timeoutMs_ = -1;
    int batchTimeoutMs_ = 0;
    bool armed_ = false;
    bool expired_ = false;
    bool cancelled_ = false;  // the long-work hook stopped the step

    friend class Statement;
};

class Statement {
public:
    // Prepares the one statement of `sql`; text after it other than blanks,
    // comments and ';' raises (one statement at a time).
    Statement(Database& db, const String& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds `values` to the parameters 1..n.
    void Bind(const QVariantList& values);
    // One step: true on a row, false at the end. Raises SQLite's message;
    // past the deadline, that the database did not answer in time.
    bool Step();
    // Step() that another thread interrupts once `timeoutMs` have passed,
    // also inside work that never reaches the progress handler (a count of
    // a whole table is one operation of the engine).
    bool StepWithin(int timeoutMs);
    // Back to before the first row; ends the read and its lock.
    void Reset();
    bool ReturnsRows() const;
    // Writes nothing when run: a SELECT, not an INSERT ... RETURNING.
    bool ReadOnly() const;

    int ColumnCount() const;
    // Exactly as SQLite names them; empty where it names none.
    String ColumnName(int column) const;
    String ColumnTable(int column) const;
    String ColumnDatabase(int column) const;  // "main", "temp", ...
    String ColumnOrigin(int column) const;
    String ColumnDeclaredType(int column) const;
    int ColumnType(int column) const;  // SQLITE_INTEGER, ...
    int64_t ColumnInt64(int column) const;
    double ColumnDouble(int column) const;
    std::string_view ColumnBytes(int column, bool blob) const;

private:
    [[noreturn]] void Fail(int rc) const;
    int StepBeside(const TLongDataWorkHook& hook);
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
    bool first_ = true;  // the next step starts a run
};

}  // namespace sqlite
}  // namespace classlib
