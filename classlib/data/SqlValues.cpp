// Driver values and record cells, both ways.
#include <QDate>
#include <QDateTime>
#include <QSqlRecord>
#include <QTime>

#include "classlib/data/SqlCommon.h"
#include "classlib/data/SqlSources.h"

namespace classlib {
namespace sql {

using detail::Cell;
using detail::CellKind;

namespace {

// Bets on plain ASCII: one byte per UTF-16 unit is reserved at the end of the arena and filled
// directly. The first unit from 0x80 up ends that pass, and the whole string is encoded again.
// "abc" takes 3 bytes in the first pass; "aé" stops at i = 1 and ends as 3 bytes from toUtf8.
void AppendUtf8(TDataSet::Buffer& b, const QString& s, Cell& c) {
    // The cell keeps an offset into the arena, not a pointer, so it stays valid when later appends
    // move the storage.
    c.bits = b.arena.size();
    c.kind = CellKind::Text;
    const QChar* p = s.constData();
    qsizetype n = s.size();
    qsizetype i = 0;
    size_t start = b.arena.size();
    b.arena.resize(start + static_cast<size_t>(n));
    // Taken after the resize, which may reallocate the arena.
    char* out = b.arena.data() + start;
    for (; i < n; ++i) {
        char16_t u = p[i].unicode();
        if (u >= 0x80) break;
        out[i] = static_cast<char>(u);
    }
    if (i < n) {
        // Drops the reserved bytes, including the ASCII prefix already copied; otherwise that
        // prefix would stand twice.
        b.arena.resize(start);
        QByteArray utf8 = s.toUtf8();
        b.arena.append(utf8.constData(), static_cast<size_t>(utf8.size()));
    }
    c.len = static_cast<uint32_t>(b.arena.size() - start);
}

// Milliseconds appear only when they are not zero: 09:05:00 or 09:05:00.250.
String TimeText(const QTime& t) {
    return ToStr(t.toString(t.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss")));
}


}  // namespace

TFieldType TypeOf(const QSqlField& f) {
    switch (f.metaType().id()) {
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Int: case QMetaType::UInt:
        return TFieldType::ftInteger;
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::LongLong: case QMetaType::ULongLong:
        return TFieldType::ftLargeint;
    case QMetaType::Float: case QMetaType::Double: return TFieldType::ftFloat;
    case QMetaType::Bool: return TFieldType::ftBoolean;
    case QMetaType::QDate: return TFieldType::ftDate;
    case QMetaType::QTime: return TFieldType::ftTime;
    case QMetaType::QDateTime: return TFieldType::ftDateTime;
    case QMetaType::QByteArray: return TFieldType::ftBlob;
    // Types without a case count as text, in step with the default of ToCell, which stores their
    // toString().
    default: return TFieldType::ftString;
    }
}

// The kind of the cell follows the value's own type, not the column's, so cells of one column can
// differ in kind.
Cell ToCell(TDataSet::Buffer& b, const QVariant& v) {
    Cell c;
    if (v.isNull()) return c;
    switch (v.typeId()) {
    case QMetaType::LongLong: case QMetaType::Int: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::UInt: case QMetaType::Long:
        return Cell::OfInt(v.toLongLong());
    case QMetaType::ULongLong: case QMetaType::ULong: {
        qulonglong u = v.toULongLong();
        // Up to 9223372036854775807 the value fits a signed cell. One more would turn negative in
        // the cast, so it is kept as its decimal digits in text.
        if (u <= static_cast<qulonglong>(INT64_MAX)) return Cell::OfInt(static_cast<int64_t>(u));
        String s = std::to_string(u);
        return b.AddBytes(s.data(), s.size());
    }
    case QMetaType::Double: case QMetaType::Float: return Cell::OfFloat(v.toDouble());
    case QMetaType::Bool: return Cell::OfBool(v.toBool());
    case QMetaType::QString: AppendUtf8(b, *static_cast<const QString*>(v.constData()), c); return c;
    case QMetaType::QByteArray: {
        const auto* a = static_cast<const QByteArray*>(v.constData());
        return b.AddBytes(a->constData(), static_cast<size_t>(a->size()), CellKind::Blob);
    }
    case QMetaType::QDate: {
        String s = ToStr(v.toDate().toString(Qt::ISODate));
        return b.AddBytes(s.data(), s.size());
    }
    case QMetaType::QTime: {
        String s = TimeText(v.toTime());
        return b.AddBytes(s.data(), s.size());
    }
    // Date and time are joined by a blank, as in 2024-03-05 14:07:00; no zone or offset is stored.
    case QMetaType::QDateTime: {
        QDateTime dt = v.toDateTime();
        String s = ToStr(dt.date().toString(Qt::ISODate)) + " " + TimeText(dt.time());
        return b.AddBytes(s.data(), s.size());
    }
    default: AppendUtf8(b, v.toString(), c); return c;
    }
}

// The cell's kind decides the result, and `type` matters only for NULL. Dates and times that
// ToCell stored as text therefore go out as strings, and so does the NULL of such a column.
QVariant ToVariant(const TDataSet::Buffer& b, const Cell& c, TFieldType type) {
    switch (c.kind) {
    case CellKind::Null: {
        switch (type) {
        case TFieldType::ftInteger: case TFieldType::ftLargeint: return QVariant(QMetaType(QMetaType::LongLong));
        case TFieldType::ftFloat: return QVariant(QMetaType(QMetaType::Double));
        case TFieldType::ftBoolean: return QVariant(QMetaType(QMetaType::Bool));
        case TFieldType::ftBlob: return QVariant(QMetaType(QMetaType::QByteArray));
        default: return QVariant(QMetaType(QMetaType::QString));
        }
    }
    case CellKind::Int: return QVariant(static_cast<qlonglong>(c.Int()));
    case CellKind::Float: return QVariant(c.Float());
    case CellKind::Bool: return QVariant(c.bits != 0);
    case CellKind::Text: {
        // The explicit length keeps zero bytes inside the text, and the QString owns its copy,
        // independent of the arena.
        auto s = b.Bytes(c);
        return QVariant(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())));
    }
    case CellKind::Blob: {
        auto s = b.Bytes(c);
        return QVariant(QByteArray(s.data(), static_cast<qsizetype>(s.size())));
    }
    }
    return QVariant();
}

void Load(Connection& connection, const QString& sql, bool prepare, TDataSet::Buffer& b, int firstRecords) {
    if (connection.IsSqlite()) LoadSqlite(connection, sql, prepare, b, firstRecords);
    else LoadPostgres(connection, sql, prepare, b, firstRecords);
}


}  // namespace sql
}  // namespace classlib
