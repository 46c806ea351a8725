// PostgreSQL: reading a result into the record buffer.
#include <QSqlQuery>

#include "classlib/data/SqlCommon.h"
#include "classlib/data/SqlSources.h"

namespace classlib {
namespace sql {

namespace {

// Any driver: the rows of a forward-only query, one next() at a time. On
// PostgreSQL the query runs on a reading connection (`reader`): Qt's driver
// reads a forward-only result in single-row mode, and any other statement on
// the same connection would discard the rest of it. The reader goes back to
// the connection for the next opening once the result is read to its end;
// given up before that, it is closed instead, since Qt would read the rest of
// the result from the server to discard it.
class QueryRows final : public PendingRows {
public:
    QueryRows(Connection& connection, TDataSet::Buffer& buffer, std::unique_ptr<Connection> reader, QSqlQuery query)
        : PendingRows(connection, buffer), own_(std::move(reader)), q_(std::move(query)) {}
    ~QueryRows() override {
        if (own_ && !ended_) {
            own_->Db().close();  // before the query goes, so nothing more is read
            q_ = QSqlQuery();
            own_.reset();
            return;
        }
        q_.finish();
        q_ = QSqlQuery();
        if (own_) connection_->ReturnReader(std::move(own_));
    }
    bool Fetch(TDataSet::Buffer& b, int count) override {
        const int w = b.Width();
        for (int n = 0; n < count; ++n) {
            if (!q_.next()) {
                if (q_.lastError().isValid()) {
                    const String error = OneLine(ErrorText(q_.lastError()));
                    q_ = QSqlQuery();
                    own_.reset();  // a reader that failed is not kept
                    throw EDatabaseError(error);
                }
                ended_ = true;
                return false;
            }
            for (int i = 0; i < w; ++i) b.cells.push_back(ToCell(b, q_.value(i)));
        }
        return true;
    }

private:
    std::unique_ptr<Connection> own_;
    QSqlQuery q_;
    bool ended_ = false;
};


}  // namespace

void LoadPostgres(Connection& connection, const QString& sql, bool prepare, TDataSet::Buffer& b, int firstRecords) {
    const auto run = [&](QSqlQuery& q) {
        q.setForwardOnly(true);
        q.setNumericalPrecisionPolicy(QSql::HighPrecision);
        return prepare ? (q.prepare(sql) && q.exec()) : q.exec(sql);
    };
    // Both connections follow the reconnect rule: one found dead before the
    // statement is opened again.
    std::unique_ptr<Connection> own;
    QSqlQuery q;
    bool eager = false;
    std::unique_ptr<Connection> reader = connection.TakeReader();
    try {
        q = reader->Exec(run);
    } catch (const EDatabaseError&) {
        String why;
        if (!reader->Alive(why)) throw;  // lost while it ran: not run again
        // What only the connection's own session has (a temporary table,
        // a setting) is not on the reader: the statement runs there, and
        // every record is read at once, so no other statement discards
        // the rest.
        eager = true;
    }
    if (!eager) own = std::move(reader);
    else q = connection.Exec(run);
    if (!q.isSelect()) throw EDatabaseError("the SQL text returns no records");
    FillColumns(q, b);
    if (b.Width() == 0) return;
    b.source = std::make_unique<QueryRows>(connection, b, std::move(own), std::move(q));
    bool more = b.source->Fetch(b, firstRecords);
    b.RecordsAppended();
    while (more && eager) {
        more = b.source->Fetch(b, 4096);
        b.RecordsAppended();
    }
    if (!more) b.SourceEnded();
}

}  // namespace sql
}  // namespace classlib
