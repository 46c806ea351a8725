// SQLite's C API behind Database and Statement.
#include "classlib/data/Sqlite.h"

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "classlib/data/SqlCommon.h"
#include "classlib/data/SqlEngine.h"

namespace classlib {

namespace {
// True on the thread that runs a step beside the caller (Statement::Step).
thread_local bool t_besideCaller = false;
}  // namespace

namespace sqlite {

namespace {
// Virtual machine steps between two looks at the clock.
constexpr int kProgressSteps = 10000;

// SQLite reuses the buffer behind sqlite3_errmsg, so the text is copied at once. `db` is null when
// SQLite could not even allocate a connection.
String Message(sqlite3* db) { return db ? Trim(String(sqlite3_errmsg(db))) : String("out of memory"); }
}  // namespace

// ----------------------------------------------------------------- Database

Database::Database(const String& path, bool readOnly) {
    // SQLITE_OPEN_CREATE is left out, so a missing file is an error instead of a new empty
    // database. NOMUTEX turns off SQLite's own locking of the connection: two threads must not use
    // it at the same time.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const String why = Message(db_);
        // A failed open usually still hands back a handle, and no destructor runs when a
        // constructor throws. So it is closed here, after its message has been read.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw EDatabaseError("cannot connect: " + why + " (" + path + ")");
    }
    sqlite3_extended_result_codes(db_, 1);
    // Until the first step sets the deadline, a prepare waits as long.
    sqlite3_busy_timeout(db_, sql::kDefaultDatabaseTimeoutMs);
    timeoutMs_ = sql::kDefaultDatabaseTimeoutMs;
    sqlite3_progress_handler(db_, kProgressSteps, &Database::Progress, this);
}

Database::~Database() { sqlite3_close_v2(db_); }

void Database::ExecScript(const String& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const String why = error ? Trim(String(error)) : Message(db_);
        // SQLite allocated this text, so sqlite3_free releases it, once `why` holds a copy.
        sqlite3_free(error);
        throw EDatabaseError(why);
    }
}

int64_t Database::Changes() const { return sqlite3_changes64(db_); }

// Autocommit is off from BEGIN to COMMIT or ROLLBACK. As this asks SQLite itself, a transaction
// that SQLite rolled back on its own after an error also counts as ended.
bool Database::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

String Database::JournalMode() {
    Statement s(*this, "PRAGMA journal_mode");
    // ColumnBytes returns a view into the row, so the text is copied while `s` still lives.
    return s.Step() ? LowerCase(String(s.ColumnBytes(0, false))) : String();
}

String Database::ErrorMessage() const { return Message(db_); }

void Database::Arm(int timeoutMs) {
    if (timeoutMs != timeoutMs_) sqlite3_busy_timeout(db_, timeoutMs);
    timeoutMs_ = timeoutMs;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // nextHook_ runs on from step to step: a scan of many short steps calls
    // the hook as one long step does.
    armed_ = true;
    expired_ = false;
    cancelled_ = false;
}

// `expired_` stays as it is, because Step disarms before Fail reads it.
void Database::Disarm() { armed_ = false; }

// While `batchTimeoutMs_` is above 0, Step uses it and does not read the setting again.
void Database::BeginBatch(int timeoutMs) { batchTimeoutMs_ = timeoutMs > 0 ? timeoutMs : sql::DatabaseTimeoutMs(); }

void Database::EndBatch() { batchTimeoutMs_ = 0; }

int Database::Progress(void* self) {
    auto* d = static_cast<Database*>(self);
    if (!d->armed_) return 0;
    auto now = std::chrono::steady_clock::now();
    if (now >= d->deadline_) {
        d->expired_ = true;
        return 1;  // interrupts the statement
    }
    if (t_besideCaller || now < d->nextHook_) return 0;
    const TLongDataWorkHook hook = sql::LongWorkHook();
    if (!hook) return 0;
    const bool go = sql::CallLongWorkHook(hook);
    const auto after = std::chrono::steady_clock::now();
    d->deadline_ += after - now;  // the hook's time is the program's, not the database's
    d->nextHook_ = after + std::chrono::milliseconds(kLongDataWorkTickMs);
    if (go) return 0;
    d->cancelled_ = true;
    return 1;
}

// ---------------------------------------------------------------- Statement

Statement::Statement(Database& db, const String& sql) : db_(db) {
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db.db_, sql.c_str(), static_cast<int>(sql.size() + 1), &stmt_, &tail);
    if (rc != SQLITE_OK) Fail(rc);
    if (!stmt_) throw EDatabaseError("the SQL text holds no statement");
    // What follows the first statement must be nothing but blanks,
    // comments and semicolons: a second statement would not run.
    if (tail && *tail) {
        sqlite3_stmt* next = nullptr;
        const char* rest = tail;
        while (rest && *rest) {
            // Blanks, comments and semicolons prepare without error to a null `next`, while `rest`
            // moves past them. So "SELECT 1; -- end" passes, and "SELECT 1; SELECT 2" raises.
            // Trailing text that does not parse raises the same message.
            const int more = sqlite3_prepare_v2(db.db_, rest, -1, &next, &rest);
            if (more != SQLITE_OK || next) {
                sqlite3_finalize(next);
                throw EDatabaseError("only one statement can be run at a time");
            }
        }
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::Fail(int rc) const {
    String why = Message(db_.db_);
    if (db_.cancelled_) throw EAbort("The database work was cancelled");
    if (db_.expired_ || (rc & 0xFF) == SQLITE_INTERRUPT)
        throw EDatabaseError("the database did not answer within " + IntToStr(db_.timeoutMs_) + " ms (" + why + ")");
    if ((rc & 0xFF) == SQLITE_BUSY)
        why += " (another program held the database for longer than " + IntToStr(db_.timeoutMs_) + " ms)";
    throw EDatabaseError(why);
}

// SQLite refuses to bind to a statement that has been stepped and not reset, so call Reset before
// binding again. A value beyond the last parameter fails too; a parameter that gets no value here
// keeps its earlier one, or NULL.
void Statement::Bind(const QVariantList& values) {
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values[i];
        int rc = SQLITE_OK;
        const int at = i + 1;
        if (v.isNull()) {
            rc = sqlite3_bind_null(stmt_, at);
        } else {
            switch (v.typeId()) {
            case QMetaType::Bool: rc = sqlite3_bind_int64(stmt_, at, v.toBool() ? 1 : 0); break;
            case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Short: case QMetaType::Long:
            case QMetaType::UInt: case QMetaType::UShort:
                rc = sqlite3_bind_int64(stmt_, at, v.toLongLong());
                break;
            case QMetaType::Double: case QMetaType::Float: rc = sqlite3_bind_double(stmt_, at, v.toDouble()); break;
            case QMetaType::QByteArray: {
                const QByteArray bytes = v.toByteArray();
                // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `bytes` is gone
                // at the end of this block.
                rc = sqlite3_bind_blob64(stmt_, at, bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()),
                                         SQLITE_TRANSIENT);
                break;
            }
            // A type without a case above is bound as its toString() text in UTF-8.
            default: {
                const QByteArray text = v.toString().toUtf8();
                rc = sqlite3_bind_text64(stmt_, at, text.constData(), static_cast<sqlite3_uint64>(text.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            }
        }
        if (rc != SQLITE_OK) Fail(rc);
    }
}

bool Statement::Step() {
    // Each step has the whole deadline; a batch reads the setting once.
    db_.Arm(db_.batchTimeoutMs_ > 0 ? db_.batchTimeoutMs_ : sql::DatabaseTimeoutMs());
    const TLongDataWorkHook hook = first_ ? sql::LongWorkHook() : nullptr;
    const int rc = hook ? StepBeside(hook) : sqlite3_step(stmt_);
    first_ = false;
    db_.Disarm();
    // Stopped, also where the step ended before the interrupt reached it:
    // the caller resets the statement, which clears the interrupt.
    if (db_.cancelled_) Fail(SQLITE_INTERRUPT);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(rc);
}

bool Statement::StepWithin(int timeoutMs) {
    // The interrupt is sent only while the step runs: `done` is set under the
    // same lock as soon as it returns, so no later statement is hit.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // This thread covers what Progress cannot: sqlite3_interrupt may be called from another thread
    // while the step is busy inside a single operation.
    std::thread watch([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done; })) sqlite3_interrupt(db_.db_);
    });
    const auto finish = [&] {
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_one();
        watch.join();
    };
    try {
        db_.BeginBatch(timeoutMs);
        const bool row = Step();
        db_.EndBatch();
        finish();
        return row;
    } catch (...) {
        db_.EndBatch();
        // The thread must be joined on this path as well, since destroying a joinable std::thread
        // ends the program.
        finish();
        throw;
    }
}

// The first step of a run may sort the whole result in one operation of the
// engine, which never reaches the progress handler: it runs on a thread of
// its own while this one calls the hook every kLongDataWorkTickMs. A hook
// that says stop interrupts it.
int Statement::StepBeside(const TLongDataWorkHook& hook) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int rc = SQLITE_OK;
    std::thread worker([&] {
        t_besideCaller = true;
        const int r = sqlite3_step(stmt_);
        std::lock_guard<std::mutex> lock(m);
        rc = r;
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    bool go = true;
    while (go && !cv.wait_for(lock, std::chrono::milliseconds(kLongDataWorkTickMs), [&] { return done; })) {
        lock.unlock();
        go = sql::CallLongWorkHook(hook);
        if (!go) {
            db_.cancelled_ = true;
            sqlite3_interrupt(db_.db_);
        }
        lock.lock();
    }
    cv.wait(lock, [&] { return done; });
    lock.unlock();
    worker.join();
    return rc;
}

void Statement::Reset() {
    sqlite3_reset(stmt_);
    first_ = true;
}

// The count is known from preparing alone, so this can be asked before the first Step.
bool Statement::ReturnsRows() const { return sqlite3_column_count(stmt_) > 0; }

bool Statement::ReadOnly() const { return sqlite3_stmt_readonly(stmt_) != 0; }

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

namespace {
String Text(const char* p) { return p ? String(p) : String(); }
}  // namespace

String Statement::ColumnName(int column) const { return Text(sqlite3_column_name(stmt_, column)); }
String Statement::ColumnTable(int column) const { return Text(sqlite3_column_table_name(stmt_, column)); }
String Statement::ColumnDatabase(int column) const { return Text(sqlite3_column_database_name(stmt_, column)); }
// In "SELECT a AS b FROM t" the name is "b", the origin "a" and the table "t"; an expression such
// as a + 1 has neither origin nor table.
String Statement::ColumnOrigin(int column) const { return Text(sqlite3_column_origin_name(stmt_, column)); }
String Statement::ColumnDeclaredType(int column) const { return Text(sqlite3_column_decltype(stmt_, column)); }
// Ask for the type before reading the value: a read that converts it leaves the reported type
// undefined.
int Statement::ColumnType(int column) const { return sqlite3_column_type(stmt_, column); }
int64_t Statement::ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::ColumnDouble(int column) const { return sqlite3_column_double(stmt_, column); }

std::string_view Statement::ColumnBytes(int column, bool blob) const {
    const void* p = blob ? sqlite3_column_blob(stmt_, column) : static_cast<const void*>(sqlite3_column_text(stmt_, column));
    // The length is asked for after the pointer, because fetching the text may convert the value
    // and change its size. The view ends with the next Step, Reset or conversion of the column.
    // NULL and an empty blob both give an empty view; ColumnType tells them apart.
    const int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}

}  // namespace sqlite
}  // namespace classlib
