// Writing edits back: the table and key that a result's edits go to, and the
// UPDATE, INSERT and DELETE statements with bound values.
#include <QSqlQuery>
#include <algorithm>

#include "classlib/data/SqlCommon.h"
#include "classlib/data/SqlSources.h"

namespace classlib {
namespace sql {

using detail::Cell;

namespace {

// The columns of `table` in order, each with its place in the primary key
// (from 1; 0 outside it), read from the catalog with the table's name bound
// as a value: the driver's own metadata calls escape names their way (and
// split them at dots). On PostgreSQL the bound text is the quoted name, so
// to_regclass reads it as one identifier.
std::vector<std::pair<QString, int>> TableColumns(Connection& connection, const QString& table) {
    const bool sqlite = connection.IsSqlite();
    const QString text =
        sqlite ? QStringLiteral("SELECT name, pk FROM pragma_table_info(?)")
               : QStringLiteral("SELECT a.attname, COALESCE((SELECT k.n FROM unnest(i.indkey) WITH ORDINALITY AS k(att, n) "
                                "WHERE k.att = a.attnum), 0) "
                                "FROM pg_attribute a LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary "
                                "WHERE a.attrelid = to_regclass(?) AND a.attnum > 0 AND NOT a.attisdropped "
                                "ORDER BY a.attnum");
    const QString name = sqlite ? table : ToQ(QuoteIdentifier(ToStr(table)));
    QSqlQuery q = connection.Exec([&](QSqlQuery& run) {
        if (!run.prepare(text)) return false;
        run.bindValue(0, name);
        return run.exec();
    });
    std::vector<std::pair<QString, int>> columns;
    while (q.next()) columns.emplace_back(q.value(0).toString(), q.value(1).toInt());
    if (q.lastError().isValid()) throw EDatabaseError(ErrorText(q.lastError()));
    return columns;
}

}  // namespace

WriteTarget FindWriteTarget(Connection& connection, const TDataSet::Buffer& b, const QString& table) {
    WriteTarget t;
    t.resolved = true;
    if (table.isEmpty()) {
        t.readOnlyReason = "no single base table in its SQL text";
        return t;
    }
    t.table = table;
    std::vector<std::pair<QString, int>> columns;
    try {
        columns = TableColumns(connection, table);
    } catch (const EDatabaseError& e) {
        t.resolved = false;  // asked again next time
        t.readOnlyReason = "the columns of table " + ToStr(table) + " cannot be read: " + e.Message();
        return t;
    }
    std::vector<std::pair<int, int>> key;  // place in the key, buffer column
    for (int c = 0; c < b.Width(); ++c) {
        const auto& col = b.columns[static_cast<size_t>(c)];
        const QString name = ToQ(col.name);
        auto it = std::find_if(columns.begin(), columns.end(), [&](const auto& tc) { return tc.first == name; });
        if (it == columns.end() || (!col.table.empty() && ToQ(col.table) != table)) {
            t.readOnlyReason = "column '" + col.name + "' is not a column of table " + ToStr(table);
            return t;
        }
        if (it->second > 0) key.emplace_back(it->second, c);
    }
    // Every column of the key must be in the buffer, else edits go by row id.
    const auto keySize = std::count_if(columns.begin(), columns.end(), [](const auto& tc) { return tc.second > 0; });
    if (static_cast<std::ptrdiff_t>(key.size()) == keySize) {
        std::sort(key.begin(), key.end());
        for (const auto& k : key) t.keyColumns.push_back(k.second);
    }
    return t;
}

namespace {

// WHERE clause that finds the record whose values were `row`, and binds them.
QString WhereClause(Connection& connection, const WriteTarget& target, const TDataSet::Buffer& b, const Cell* row,
                    QVariantList& values) {
    QString where;
    if (!target.keyColumns.empty()) {
        for (int c : target.keyColumns) {
            if (!where.isEmpty()) where += QStringLiteral(" AND ");
            where += ToQ(connection.Quote(b.columns[static_cast<size_t>(c)].name)) + QStringLiteral(" = ?");
            values.push_back(ToVariant(b, row[c], b.columns[static_cast<size_t>(c)].type));
        }
        return where;
    }
    // No primary key: the row id of one record with every value as read.
    bool sqlite = connection.IsSqlite();
    QString same = sqlite ? QStringLiteral(" IS ?") : QStringLiteral(" IS NOT DISTINCT FROM ?");
    QString rowid = sqlite ? QStringLiteral("rowid") : QStringLiteral("ctid");
    QString match;
    for (int c = 0; c < b.Width(); ++c) {
        if (!match.isEmpty()) match += QStringLiteral(" AND ");
        match += ToQ(connection.Quote(b.columns[static_cast<size_t>(c)].name)) + same;
        values.push_back(ToVariant(b, row[c], b.columns[static_cast<size_t>(c)].type));
    }
    return rowid + QStringLiteral(" = (SELECT ") + rowid + QStringLiteral(" FROM ") +
           ToQ(connection.Quote(ToStr(target.table))) + QStringLiteral(" WHERE ") + match + QStringLiteral(" LIMIT 1)");
}

void Run(Connection& connection, const QString& text, const QVariantList& values, bool expectRow) {
    connection.FinishPendingReads(true);
    QSqlQuery q = connection.Exec([&](QSqlQuery& run) {
        if (!run.prepare(text)) return false;
        for (int i = 0; i < values.size(); ++i) run.bindValue(i, values[i]);
        return run.exec();
    });
    if (expectRow && q.numRowsAffected() == 0)
        throw EDatabaseError("Record not found: it was changed or deleted by another user");
}

}  // namespace

void PostRow(Connection& connection, const WriteTarget& target, const TDataSet::Buffer& b, bool inserting) {
    QString table = ToQ(connection.Quote(ToStr(target.table)));
    QVariantList values;
    if (inserting) {
        QString cols, marks;
        for (int c = 0; c < b.Width(); ++c) {
            if (!b.changed[static_cast<size_t>(c)]) continue;
            if (!cols.isEmpty()) cols += QStringLiteral(", "), marks += QStringLiteral(", ");
            cols += ToQ(connection.Quote(b.columns[static_cast<size_t>(c)].name));
            marks += QStringLiteral("?");
            values.push_back(ToVariant(b, b.edit[static_cast<size_t>(c)], b.columns[static_cast<size_t>(c)].type));
        }
        QString text = cols.isEmpty() ? QStringLiteral("INSERT INTO ") + table + QStringLiteral(" DEFAULT VALUES")
                                      : QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + cols +
                                            QStringLiteral(") VALUES (") + marks + QStringLiteral(")");
        Run(connection, text, values, false);
        return;
    }
    QString set;
    for (int c = 0; c < b.Width(); ++c) {
        if (!b.changed[static_cast<size_t>(c)]) continue;
        if (!set.isEmpty()) set += QStringLiteral(", ");
        set += ToQ(connection.Quote(b.columns[static_cast<size_t>(c)].name)) + QStringLiteral(" = ?");
        values.push_back(ToVariant(b, b.edit[static_cast<size_t>(c)], b.columns[static_cast<size_t>(c)].type));
    }
    if (set.isEmpty()) return;
    QString where = WhereClause(connection, target, b, b.original.data(), values);
    Run(connection, QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + set + QStringLiteral(" WHERE ") + where,
        values, true);
}

int Execute(Connection& connection, const String& sql) {
    connection.FinishPendingReads(false);
    QSqlQuery q = connection.Exec([&](QSqlQuery& run) { return run.exec(ToQ(sql)); });
    return q.numRowsAffected();
}

void DeleteRow(Connection& connection, const WriteTarget& target, const TDataSet::Buffer& b, int row) {
    QVariantList values;
    QString where = WhereClause(connection, target, b, b.Row(row), values);
    Run(connection,
        QStringLiteral("DELETE FROM ") + ToQ(connection.Quote(ToStr(target.table))) + QStringLiteral(" WHERE ") + where,
        values, true);
}

}  // namespace sql
}  // namespace classlib
