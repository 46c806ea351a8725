// PostgreSQL: reading a result into the record buffer, in the connection's
// own session, through a cursor read a page at a time.
#include <QSqlQuery>
#include <algorithm>
#include <chrono>
#include <climits>

#include "classlib/data/PgSession.h"
#include "classlib/data/SqlCommon.h"
#include "classlib/data/SqlSources.h"
#include "classlib/data/SqlText.h"

namespace classlib {
namespace sql {

namespace {

// A page after the first: what the buffer asks for, within these bounds.
constexpr int kMinPage = 256;
constexpr int kMaxPage = 16384;

const QString kSavepoint = QStringLiteral("sheetcast_declare");
const QString kLongSavepoint = QStringLiteral("sheetcast_long");

// Appends up to `count` of the rows of `q` still unread; gives how many.
int AppendRows(QSqlQuery& q, TDataSet::Buffer& b, int count) {
    const int w = b.Width();
    int n = 0;
    for (; n < count && q.next(); ++n)
        for (int i = 0; i < w; ++i) b.cells.push_back(ToCell(b, q.value(i)));
    return n;
}

// Declares `cursor` for `sql`: in a transaction of our own when the session
// has none, else inside a savepoint of the open one, so a DECLARE that fails
// leaves the user's transaction as it was. False when the statement takes no
// cursor of that kind (or fails as one); raises when the session is lost.
bool Declare(Connection& connection, const QSqlDatabase& db, const QString& cursor, const QString& sql,
             bool scroll) {
    Connection::PgReads& reads = connection.Reads();
    const bool begin = pg::TransactionOf(db) == pg::Transaction::Idle;
    if (begin) {
        pg::Run(db, QStringLiteral("BEGIN"), "beginning the read");
        reads.ownTransaction = true;
    } else {
        pg::Run(db, QStringLiteral("SAVEPOINT ") + kSavepoint, "beginning the read");
    }
    try {
        pg::Run(db,
                QStringLiteral("DECLARE ") + cursor + (scroll ? QStringLiteral(" SCROLL") : QStringLiteral(" NO SCROLL")) +
                    QStringLiteral(" CURSOR FOR ") + sql,
                "declaring the cursor of the query");
    } catch (const EDatabaseError&) {
        if (pg::TransactionOf(db) != pg::Transaction::Failed) throw;  // lost, or no answer
        if (begin) reads.ownTransaction = false;
        pg::Run(db, begin ? QStringLiteral("ROLLBACK") : QStringLiteral("ROLLBACK TO SAVEPOINT ") + kSavepoint,
                "ending the read");
        if (!begin) pg::Run(db, QStringLiteral("RELEASE SAVEPOINT ") + kSavepoint, "ending the read");
        return false;
    }
    if (!begin) pg::Run(db, QStringLiteral("RELEASE SAVEPOINT ") + kSavepoint, "declaring the cursor of the query");
    return true;
}

// A new cursor name of the session.
QString NewCursor(Connection& connection) {
    return ToQ(QuoteIdentifier("sheetcast_read_" + std::to_string(++connection.Reads().lastCursor)));
}

// The rows of a cursor of the connection's session, one FETCH per page, so
// other statements can run on the session between pages. At the end the
// cursor is closed, and the transaction it reads in ends with the last
// cursor when a read began it. A session opened again since (a new
// generation) has no such cursor any more.
//
// A read from a position moves a SCROLL cursor there (MOVE ABSOLUTE); a
// query that takes no SCROLL cursor (FOR UPDATE) gets a NO SCROLL one, which
// moves forward only and is declared again to go back. A read after the end
// declares the cursor again, in the session as it then stands.
//
// Long work (TLongDataWorkHook, DB.h): while the hook is installed, a FETCH
// or MOVE runs inside a savepoint and can be cancelled. A Cancel rolls back
// to the savepoint, so the transaction, the user's or ours, and every other
// cursor in it stay as they were; the cursor whose statement was cancelled
// takes no more statements, so the next read declares it again and moves
// it to the record after the last one given.
class CursorRows final : public PendingRows {
public:
    CursorRows(Connection& connection, TDataSet::Buffer& buffer, QString cursor, QString sql, bool scroll)
        : PendingRows(connection, buffer), cursor_(std::move(cursor)), sql_(std::move(sql)), scroll_(scroll),
          generation_(connection.Reads().generation) {
        ++connection.Reads().cursors;
    }
    ~CursorRows() override {
        try {
            End();
        } catch (const EDatabaseError&) {
            // The session failed; it has no cursor or transaction left to end.
        }
    }
    // The first page: its result also describes the columns.
    const QSqlQuery& FirstPage(int records) {
        Page(std::max(records, 1));
        return page_;
    }
    bool CanSeek() const override { return true; }
    void Seek(int64_t position) override {
        const int64_t next = broken_ ? resume_ : pos_ - left_;
        left_ = 0;
        last_ = false;
        run_ = 0;
        // After a failed read the transaction takes no command until it ends.
        const bool failed = SameSession() && pg::TransactionOf(connection_->Db()) == pg::Transaction::Failed;
        if (broken_ || ended_ || failed || !SameSession() || (!scroll_ && position < pos_)) Declare();
        if (scroll_) {
            Long(QStringLiteral("MOVE ABSOLUTE %1 IN ").arg(position) + cursor_, "moving to a record", next);
        } else if (position > pos_) {
            Long(QStringLiteral("MOVE FORWARD %1 IN ").arg(position - pos_) + cursor_, "moving to a record", next);
        }
        pos_ = position;
    }
    // A COUNT of the query in the cursor's session, inside a savepoint so a
    // count that fails leaves the transaction as it was; -1 then. PostgreSQL
    // computes no column the count does not use, where a MOVE to the end
    // would compute every one (and fail at a record that cannot be).
    int64_t ExactCount() override {
        if (ended_) return -1;
        Live();
        const String text = SqlCountText(ToStr(sql_));
        if (text.empty()) return -1;
        const QSqlDatabase db = connection_->Db();
        const QString savepoint = QStringLiteral("sheetcast_count");
        pg::Run(db, QStringLiteral("SAVEPOINT ") + savepoint, "counting the records");
        try {
            QSqlQuery q = pg::Run(db, ToQ(text) + QStringLiteral(" AS sheetcast_count"), "counting the records",
                                  pg::Stop::Cancel);
            const int64_t n = q.next() ? q.value(0).toLongLong() : -1;
            pg::Run(db, QStringLiteral("RELEASE SAVEPOINT ") + savepoint, "counting the records");
            return n;
        } catch (const EAbort&) {
            if (pg::TransactionOf(db) == pg::Transaction::Failed)
                pg::Run(db, QStringLiteral("ROLLBACK TO SAVEPOINT ") + savepoint, "counting the records");
            pg::Run(db, QStringLiteral("RELEASE SAVEPOINT ") + savepoint, "counting the records");
            throw;
        } catch (const EDatabaseError&) {
            if (pg::TransactionOf(db) != pg::Transaction::Failed) throw;  // lost, or no answer
            pg::Run(db, QStringLiteral("ROLLBACK TO SAVEPOINT ") + savepoint, "counting the records");
            pg::Run(db, QStringLiteral("RELEASE SAVEPOINT ") + savepoint, "counting the records");
            return -1;
        }
    }
    bool Fetch(TDataSet::Buffer& b, int count) override {
        if (ended_) return false;
        // Reading on through the records of a page held calls long work's
        // hook as a statement would; a stop raises before anything is read.
        if (const TLongDataWorkHook hook = LongWorkHook();
            hook && std::chrono::steady_clock::now() >= LongWorkHookDue() && !CallLongWorkHook(hook))
            throw EAbort("The database work was cancelled");
        if (broken_) Seek(resume_);
        int got = Take(b, count);
        while (got < count && !last_) {
            // Reading on in long work, each page twice the last: reading far
            // (to a bookmark) takes few statements, each costing a thread
            // beside this one; the pages are read there while the program
            // goes on handling events.
            run_ = std::clamp(std::max(count - got, LongWorkHook() ? run_ * 2 : 0), kMinPage, kMaxPage);
            Page(run_);
            got += Take(b, count - got);
        }
        if (last_ && left_ == 0) {
            End();
            return false;
        }
        return true;
    }

private:
    bool SameSession() const { return connection_->IsOpen() && connection_->Reads().generation == generation_; }
    void Live() const {
        if (!SameSession())
            throw EDatabaseError("the connection to the server was lost while records were still to be read");
    }
    void Page(int records) {
        Live();
        page_ = Long(QStringLiteral("FETCH FORWARD %1 FROM ").arg(records) + cursor_, "reading the next records",
                     pos_ - left_);
        left_ = std::max(page_.size(), 0);
        pos_ += left_;
        last_ = left_ < records;
    }
    // A statement of the cursor that may take long: FETCH or MOVE. While long
    // work's hook is installed it can be cancelled, inside a savepoint; after
    // a Cancel the next read goes on from record `next`.
    QSqlQuery Long(const QString& text, const String& doing, int64_t next) {
        const QSqlDatabase db = connection_->Db();
        if (!LongWorkHook()) return pg::Run(db, text, doing);
        pg::Run(db, QStringLiteral("SAVEPOINT ") + kLongSavepoint, doing);
        try {
            QSqlQuery q = pg::Run(db, text, doing, pg::Stop::Cancel);
            pg::Run(db, QStringLiteral("RELEASE SAVEPOINT ") + kLongSavepoint, doing);
            return q;
        } catch (const EAbort&) {
            broken_ = true;
            resume_ = next;
            left_ = 0;
            last_ = false;
            page_ = QSqlQuery();
            if (pg::TransactionOf(db) == pg::Transaction::Failed)
                pg::Run(db, QStringLiteral("ROLLBACK TO SAVEPOINT ") + kLongSavepoint, doing);
            pg::Run(db, QStringLiteral("RELEASE SAVEPOINT ") + kLongSavepoint, doing);
            throw;
        }
    }
    // A cursor again, after the end of the last one: in the session as it
    // now stands (opened again when found dead).
    void Declare() {
        End();
        const QSqlDatabase db = connection_->LiveInSession();
        QString cursor = NewCursor(*connection_);
        if (!sql::Declare(*connection_, db, cursor, sql_, scroll_))
            throw EDatabaseError("the query no longer takes a cursor, so its records cannot be read again");
        cursor_ = std::move(cursor);
        generation_ = connection_->Reads().generation;
        ++connection_->Reads().cursors;
        ended_ = false;
        broken_ = false;
        pos_ = 0;
    }
    int Take(TDataSet::Buffer& b, int count) {
        const int n = AppendRows(page_, b, std::min(count, left_));
        left_ -= n;
        return n;
    }
    // A transaction that failed (a page raised) takes no CLOSE; ours is
    // rolled back then, the user's is theirs to end.
    void End() {
        if (ended_ || !SameSession()) return;
        ended_ = true;
        Connection::PgReads& reads = connection_->Reads();
        --reads.cursors;
        const QSqlDatabase db = connection_->Db();
        const bool failed = pg::TransactionOf(db) == pg::Transaction::Failed;
        const bool commit = reads.cursors == 0 && reads.ownTransaction;
        if (commit) reads.ownTransaction = false;
        if (!failed) pg::Run(db, QStringLiteral("CLOSE ") + cursor_, "closing the cursor");
        if (commit) pg::Run(db, failed ? QStringLiteral("ROLLBACK") : QStringLiteral("COMMIT"), "ending the read");
    }

    QString cursor_;
    QString sql_;
    bool scroll_;
    uint64_t generation_;
    int64_t pos_ = 0;  // rows the cursor has given, those of page_ included
    QSqlQuery page_;
    int left_ = 0;
    int run_ = 0;  // records of the last page since the cursor last moved
    bool last_ = false;
    bool ended_ = false;
    // A statement of the cursor was cancelled: its place is unknown, and the
    // next read goes on from record resume_ in a cursor declared again.
    bool broken_ = false;
    int64_t resume_ = 0;
};

// A statement that takes no cursor, as SHOW, EXPLAIN or INSERT ... RETURNING:
// it runs directly in the same session, outside any transaction of a read
// (Exec ends the pending reads first), and is read at once.
void ReadAtOnce(Connection& connection, const QString& sql, bool prepare, TDataSet::Buffer& b) {
    QSqlQuery q = connection.Exec([&](QSqlQuery& run) {
        run.setNumericalPrecisionPolicy(QSql::HighPrecision);
        return prepare ? (run.prepare(sql) && run.exec()) : run.exec(sql);
    });
    if (!q.isSelect()) throw EDatabaseError("the SQL text returns no records");
    pg::FillColumns(connection.Db(), q, b);
    if (b.Width() == 0) return;
    AppendRows(q, b, INT_MAX);
    b.RecordsAppended();
    b.SourceEnded();
}

}  // namespace

// DECLARE takes no prepared statement, so `prepare` matters only for a
// statement read at once.
void LoadPostgres(Connection& connection, const QString& sql, bool prepare, TDataSet::Buffer& b, int firstRecords) {
    // The reconnect rule: a session found dead is opened again first.
    const QSqlDatabase db = connection.LiveInSession();
    const QString cursor = NewCursor(connection);
    bool scroll = true;
    if (!Declare(connection, db, cursor, sql, true)) {
        scroll = false;
        if (!Declare(connection, db, cursor, sql, false)) {
            ReadAtOnce(connection, sql, prepare, b);
            return;
        }
    }
    auto rows = std::make_unique<CursorRows>(connection, b, cursor, sql, scroll);
    pg::FillColumns(db, rows->FirstPage(firstRecords), b);
    if (b.Width() == 0) return;
    b.source = std::move(rows);
    const bool more = b.source->Fetch(b, firstRecords);
    b.RecordsAppended();
    if (!more) b.SourceEnded();
}

}  // namespace sql
}  // namespace classlib
