// SQLite: reading a result into the record buffer, through SQLite's own C
// API (classlib/data/Sqlite.h).
//
// A read holds SQLite's shared lock only while the program is busy. In
// rollback-journal mode, where that lock makes every other program's write
// wait, the statement is reset once the event loop is idle again (at once
// where no event loop runs), and stepped again past the records read when
// more are needed. Reads within one turn of the event loop (a bookmark
// search, Last, a burst of moves) share one run of the statement, and each
// run reads at least twice what the one before it read, so reading a whole
// result runs a sorted statement a bounded number of times. In WAL mode
// readers never block writers: the statement stays on its row, and the
// records come from one snapshot. After a reset, another program's commit
// may have moved records: the read goes on by position in the data as it
// then stands. A pass over the records (controls disabled, as in an export)
// holds the read for its own duration.
//
// A run after a reset, and a read from a position (the record buffer's
// window, Last), start at their record through the statement wrapped in
// LIMIT -1 OFFSET n, which SQLite skips without building the records before
// it; where that text does not prepare (a PRAGMA), the statement itself is
// stepped past them. A statement that writes (INSERT ... RETURNING) is read
// whole at once and never run again.
#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <climits>
#include <sqlite3.h>

#include "classlib/data/SqlCommon.h"
#include "classlib/data/SqlSources.h"
#include "classlib/data/SqlText.h"
#include "classlib/data/Sqlite.h"

namespace classlib {
namespace sql {

using detail::Cell;
using detail::CellKind;

namespace {

// The least a run of the statement reads after a reset, and the most: a
// run reads no more than the record buffer's window holds.
constexpr int kFirstRun = 256;
constexpr int kLongestRun = TDataSet::Buffer::kWindowRecords;
// How long the count of a view may take.
constexpr int kCountBudgetMs = 30;

// A batch of steps, which reads the deadline setting once.
class Batch {
public:
    explicit Batch(sqlite::Database& db) : db_(db) { db_.BeginBatch(); }
    ~Batch() { db_.EndBatch(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    sqlite::Database& db_;
};

// The records of the statement, counted within `budgetMs`: for a view,
// kCountBudgetMs, so that a count that grows with the table (a scan of ten
// million records) is given up, and the view then grows as records arrive;
// the first screen never waits for it.
int64_t SqliteCount(Connection& connection, const QString& sql, int budgetMs) {
    const String text = SqlCountText(ToStr(sql));
    if (text.empty()) return -1;
    try {
        // On a connection of its own, read-only: the interrupt of a count
        // past its time would also end every statement of the connection
        // still reading. A count over what only the session has (a temporary
        // table) fails there, and the view grows as records arrive.
        sqlite::Database side(connection.GetSettings().dataSource, true);
        sqlite::Statement count(side, text);
        if (!count.StepWithin(budgetMs) || count.ColumnType(0) != SQLITE_INTEGER) return -1;
        return count.ColumnInt64(0);
    } catch (const EDatabaseError&) {
        return -1;
    }
}

class SqliteRows final : public PendingRows {
public:
    SqliteRows(Connection& connection, TDataSet::Buffer& buffer, std::unique_ptr<sqlite::Statement> statement,
               QString sql, bool keepStepping)
        : PendingRows(connection, buffer), stmt_(std::move(statement)), sql_(std::move(sql)),
          keepStepping_(keepStepping) {}
    ~SqliteRows() override { Pause(); }

    int64_t Count() override { return SqliteCount(*connection_, sql_, kCountBudgetMs); }
    int64_t ExactCount() override { return SqliteCount(*connection_, sql_, DatabaseTimeoutMs()); }
    bool CanSeek() const override { return true; }
    void Seek(int64_t position) override {
        Pause();
        given_ = position;
        run_ = 0;
    }
    // A pass is over: the read lets go once the program is idle again.
    void HoldEnded() override {
        if (stepping_ && !keepStepping_) PauseWhenIdle();
    }

    bool Fetch(TDataSet::Buffer& b, int count) override {
        Batch batch(connection_->Sqlite());
        try {
            const bool more = Read(b, count);
            if (!more) Pause();
            else if (!keepStepping_) PauseWhenIdle();
            return more;
        } catch (...) {
            Pause();  // also after a Cancel (EAbort): the read goes on from here later
            throw;
        }
    }

private:
    bool Read(TDataSet::Buffer& b, int count) {
        int want = count;
        if (!stepping_) {
            if (!Resume()) return false;
            run_ = std::clamp(run_ * 2, kFirstRun, kLongestRun);
            runEnd_ = given_ + run_;
        }
        // A run goes on to its planned length even when less is asked, so
        // that a reset statement is not run again for a few records.
        want = static_cast<int>(std::max<int64_t>(want, runEnd_ - given_));
        const int w = b.Width();
        for (int n = 0; n < want; ++n) {
            if (!at_->Step()) return false;
            ++given_;
            for (int i = 0; i < w; ++i) b.cells.push_back(CellOf(b, i));
        }
        return true;
    }

    // Puts a reset statement on the record after those already given; false
    // when the result no longer has that many.
    bool Resume() {
        at_ = stmt_.get();
        from_.reset();
        stepping_ = true;
        if (given_ == 0) return true;
        const String text = offsetWorks_ ? SqlFromRecordText(ToStr(sql_), given_) : String();
        if (!text.empty()) {
            try {
                from_ = std::make_unique<sqlite::Statement>(connection_->Sqlite(), text);
                if (from_->ColumnCount() == stmt_->ColumnCount()) {
                    at_ = from_.get();
                    return true;
                }
            } catch (const EDatabaseError&) {
                // Not a statement a SELECT can wrap: stepped past the records.
            }
            from_.reset();
            offsetWorks_ = false;
        }
        for (int64_t k = 0; k < given_; ++k)
            if (!stmt_->Step()) return false;
        return true;
    }

    void Pause() {
        if (from_) from_->Reset();
        stmt_->Reset();
        stepping_ = false;
    }

    // Resets the statement once the event loop is idle; the timer goes with
    // this source.
    void PauseWhenIdle() {
        if (!QCoreApplication::instance()) {
            Pause();
            return;
        }
        if (!idle_) idle_ = std::make_unique<QObject>();
        if (pauseQueued_) return;
        pauseQueued_ = true;
        QTimer::singleShot(0, idle_.get(), [this] {
            pauseQueued_ = false;
            // Inside long work's hook a statement of the connection may be
            // mid-step: the pause waits for the next turn.
            if (LongDataWorkHookRunning()) return PauseWhenIdle();
            if (!buffer_->holdReads) Pause();  // a pass goes on: HoldEnded
        });
    }

    Cell CellOf(TDataSet::Buffer& b, int i) const {
        switch (at_->ColumnType(i)) {
        case SQLITE_INTEGER: return Cell::OfInt(at_->ColumnInt64(i));
        case SQLITE_FLOAT: return Cell::OfFloat(at_->ColumnDouble(i));
        case SQLITE_NULL: return Cell();
        case SQLITE_BLOB: {
            const std::string_view v = at_->ColumnBytes(i, true);
            return b.AddBytes(v.data(), v.size(), CellKind::Blob);
        }
        default: {
            const std::string_view v = at_->ColumnBytes(i, false);
            return b.AddBytes(v.data(), v.size());
        }
        }
    }

    std::unique_ptr<sqlite::Statement> stmt_;
    std::unique_ptr<sqlite::Statement> from_;  // the statement from record given_ of a run
    sqlite::Statement* at_ = nullptr;          // the statement of the run: stmt_ or from_
    bool offsetWorks_ = true;
    QString sql_;
    const bool keepStepping_;
    bool stepping_ = false;
    bool pauseQueued_ = false;
    int64_t given_ = 0;   // records handed to the buffer
    int64_t runEnd_ = 0;  // where the current run of the statement is planned to end
    int run_ = 0;         // records the current run reads at least
    std::unique_ptr<QObject> idle_;
};

// SQLite keeps few declared types apart (BIGINT comes as text): the column
// affinity of the declared type, then the values of the first records for a
// column declared without one.
TFieldType SqliteType(const String& declared, const TDataSet::Buffer& b, int column) {
    const String t = UpperCase(Trim(declared));
    if (t == "INT" || t == "INTEGER") return TFieldType::ftInteger;
    if (t == "BOOL" || t == "BOOLEAN") return TFieldType::ftBoolean;
    if (t == "BLOB") return TFieldType::ftBlob;
    if (t.find("INT") != String::npos) return TFieldType::ftLargeint;
    if (t.find("CHAR") != String::npos || t.find("CLOB") != String::npos || t.find("TEXT") != String::npos)
        return TFieldType::ftString;
    if (t.find("REAL") != String::npos || t.find("FLOA") != String::npos || t.find("DOUB") != String::npos)
        return TFieldType::ftFloat;
    bool anyInt = false, anyFloat = false, other = false;
    const size_t w = static_cast<size_t>(b.Width());
    for (size_t k = static_cast<size_t>(column); k < b.cells.size() && !other; k += w) {
        CellKind kind = b.cells[k].kind;
        anyInt |= kind == CellKind::Int;
        anyFloat |= kind == CellKind::Float;
        other |= kind != CellKind::Int && kind != CellKind::Float && kind != CellKind::Null;
    }
    if (!other && anyFloat) return TFieldType::ftFloat;
    if (!other && anyInt) return TFieldType::ftLargeint;
    return TFieldType::ftString;
}

}  // namespace

void LoadSqlite(Connection& connection, const QString& sql, bool, TDataSet::Buffer& b, int firstRecords) {
    sqlite::Database& db = connection.Sqlite();
    auto statement = std::make_unique<sqlite::Statement>(db, ToStr(sql));
    const int w = statement->ColumnCount();
    if (w == 0) throw EDatabaseError("the SQL text returns no records");
    b.columns.resize(static_cast<size_t>(w));
    std::vector<String> declared(static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) {
        auto& col = b.columns[static_cast<size_t>(i)];
        col.name = statement->ColumnName(i);
        col.table = statement->ColumnTable(i);
        col.origin = statement->ColumnOrigin(i);
        if (!col.table.empty()) col.qualifiedTable = QuoteIdentifier(statement->ColumnDatabase(i)) + "." + QuoteIdentifier(col.table);
        declared[static_cast<size_t>(i)] = statement->ColumnDeclaredType(i);
    }
    const bool wal = db.JournalMode() == "wal";
    const bool writes = !statement->ReadOnly();
    b.source = std::make_unique<SqliteRows>(connection, b, std::move(statement), sql, wal);
    const bool more = b.source->Fetch(b, writes ? INT_MAX : firstRecords);
    b.RecordsAppended();
    for (int i = 0; i < w; ++i) b.columns[static_cast<size_t>(i)].type = SqliteType(declared[static_cast<size_t>(i)], b, i);
    if (!more) b.SourceEnded();
}

}  // namespace sql
}  // namespace classlib
