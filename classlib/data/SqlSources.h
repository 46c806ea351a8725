// Private: the record sources of the SQL engine, one per engine, and the
// conversions between driver values and record cells. Not installed.
#pragma once

#include <QSqlField>
#include <QSqlQuery>
#include <QVariant>

#include "classlib/data/DataBuffer.h"
#include "classlib/data/SqlEngine.h"

namespace classlib {
namespace sql {

using Source = TDataSet::Buffer::Source;

// A source that its connection knows of while it reads.
class PendingRows : public Source {
public:
    PendingRows(Connection& connection, TDataSet::Buffer& buffer) : connection_(&connection), buffer_(&buffer) {
        connection_->AddPendingRead(this);
    }
    ~PendingRows() override { connection_->RemovePendingRead(this); }
    TDataSet::Buffer& Buffer() const { return *buffer_; }

protected:
    Connection* connection_;
    TDataSet::Buffer* buffer_;
};

// The field type of a driver's result column.
TFieldType TypeOf(const QSqlField& f);
// A driver value as a cell of the buffer (text into its arena).
detail::Cell ToCell(TDataSet::Buffer& b, const QVariant& v);
// A cell as a value to bind, typed by the column for NULL.
QVariant ToVariant(const TDataSet::Buffer& b, const detail::Cell& c, TFieldType type);

// Load, per engine.
void LoadSqlite(Connection& connection, const QString& sql, bool prepare, TDataSet::Buffer& b, int firstRecords);
void LoadPostgres(Connection& connection, const QString& sql, bool prepare, TDataSet::Buffer& b, int firstRecords);


}  // namespace sql
}  // namespace classlib
