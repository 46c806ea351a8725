// Writing edits back: the table, columns and key that a result's edits go
// to, and the UPDATE, INSERT and DELETE statements with bound values.
//
// Each result column is written to the base column that the engine's result
// metadata names for it, so an alias never redirects a write: in
// `SELECT id, b AS a, a AS b FROM t` the field "a" writes column b. A
// constant, an expression, an aggregate or a column of another table has no
// base column of the target and cannot be edited. The row is found by the
// table's primary key when every key column is in the result; otherwise by
// the row id of the one record whose base columns hold the values as read,
// and the write changes nothing when no record, or more than one, does.
#include <algorithm>

#include "classlib/data/SqlCommon.h"
#include "classlib/data/SqlSources.h"

namespace classlib {
namespace sql {

using detail::Cell;

namespace {

struct TableColumn {
    String name;
    int keyPlace = 0;  // place in the primary key, from 1; 0 outside it
};

// The columns of `table` in order, read from the catalog with the table's
// name bound as a value. On PostgreSQL the bound text is the quoted name, so
// to_regclass reads it as one identifier.
std::vector<TableColumn> TableColumns(Connection& connection, const QString& table) {
    const bool sqlite = connection.IsSqlite();
    const QString text =
        sqlite ? QStringLiteral("SELECT name, pk FROM pragma_table_info(?)")
               : QStringLiteral("SELECT a.attname, COALESCE((SELECT k.n FROM unnest(i.indkey) WITH ORDINALITY AS k(att, n) "
                                "WHERE k.att = a.attnum), 0) "
                                "FROM pg_attribute a LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary "
                                "WHERE a.attrelid = to_regclass(?) AND a.attnum > 0 AND NOT a.attisdropped "
                                "ORDER BY a.attnum");
    const QString name = sqlite ? table : ToQ(QuoteIdentifier(ToStr(table)));
    std::vector<TableColumn> columns;
    for (const QVariantList& row : connection.Select(text, {name}))
        columns.push_back({ToStr(row[0].toString()), row[1].toInt()});
    return columns;
}

// The name by which SQLite reaches a rowid table's row id: the first of its
// three names that no column of the table takes; empty when all are taken
// or the table has none (WITHOUT ROWID, which always has a primary key).
String SqliteRowId(Connection& connection, const QString& table, const std::vector<TableColumn>& columns) {
    const std::vector<QVariantList> rows =
        connection.Select(QStringLiteral("SELECT wr FROM pragma_table_list WHERE name = ? AND schema IN ('main', 'temp')"),
                          {table});
    if (!rows.empty() && rows[0][0].toInt() != 0) return String();
    for (const char* alias : {"rowid", "_rowid_", "oid"}) {
        const bool taken = std::any_of(columns.begin(), columns.end(),
                                       [&](const TableColumn& c) { return SameText(c.name, alias); });
        if (!taken) return alias;
    }
    return String();
}

// The table that `table` names in the session, as "schema"."table" like
// Buffer::Column::qualifiedTable: the first of temp, main and the attached
// databases that has it on SQLite, the search path's on PostgreSQL.
String QualifiedTable(Connection& connection, const QString& table) {
    const std::vector<QVariantList> rows =
        connection.IsSqlite()
            ? connection.Select(QStringLiteral("SELECT schema, name FROM pragma_table_list WHERE name = ? "
                                               "ORDER BY CASE schema WHEN 'temp' THEN 0 WHEN 'main' THEN 1 ELSE 2 END "
                                               "LIMIT 1"),
                                {table})
            : connection.Select(QStringLiteral("SELECT n.nspname, c.relname FROM pg_class c JOIN pg_namespace n "
                                               "ON n.oid = c.relnamespace WHERE c.oid = to_regclass(?)"),
                                {ToQ(QuoteIdentifier(ToStr(table)))});
    if (rows.empty()) return String();
    return QuoteIdentifier(ToStr(rows[0][0].toString())) + "." + QuoteIdentifier(ToStr(rows[0][1].toString()));
}

// Why result column `col` cannot be edited in `qualified`; empty when it can.
String ColumnReason(const TDataSet::Buffer::Column& col, const String& qualified) {
    if (col.origin.empty()) return "it is not a column of a table (a constant, an expression or an aggregate)";
    if (col.qualifiedTable != qualified) return "it is a column of table " + col.qualifiedTable + ", not of " + qualified;
    return String();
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
    std::vector<TableColumn> columns;
    String qualified;
    try {
        columns = TableColumns(connection, table);
        qualified = QualifiedTable(connection, table);
    } catch (const EDatabaseError& e) {
        t.resolved = false;  // asked again next time
        t.readOnlyReason = "the columns of table " + ToStr(table) + " cannot be read: " + e.Message();
        return t;
    }
    std::vector<std::pair<int, int>> key;  // place in the key, result column
    bool anyEditable = false;
    for (int c = 0; c < b.Width(); ++c) {
        const auto& col = b.columns[static_cast<size_t>(c)];
        String reason = ColumnReason(col, qualified);
        const auto it = std::find_if(columns.begin(), columns.end(), [&](const TableColumn& tc) { return tc.name == col.origin; });
        if (reason.empty() && it == columns.end()) reason = "table " + ToStr(table) + " has no column " + col.origin;
        const bool editable = reason.empty();
        t.columns.push_back(editable ? col.origin : String());
        t.columnReasons.push_back(reason);
        anyEditable = anyEditable || editable;
        // A key column counts once, however often the result shows it.
        if (editable && it->keyPlace > 0 &&
            std::none_of(key.begin(), key.end(), [&](const auto& k) { return k.first == it->keyPlace; }))
            key.emplace_back(it->keyPlace, c);
    }
    if (!anyEditable) {
        t.readOnlyReason = "none of its columns is a column of table " + ToStr(table);
        return t;
    }
    const auto keySize = std::count_if(columns.begin(), columns.end(), [](const TableColumn& tc) { return tc.keyPlace > 0; });
    if (keySize > 0 && static_cast<std::ptrdiff_t>(key.size()) == keySize) {
        std::sort(key.begin(), key.end());
        for (const auto& k : key) t.keyColumns.push_back(k.second);
        return t;
    }
    t.rowId = connection.IsSqlite() ? SqliteRowId(connection, table, columns) : String("ctid");
    if (t.rowId.empty())
        t.readOnlyReason = keySize > 0 ? "the columns of the primary key of table " + ToStr(table) + " are not all in it"
                                       : "table " + ToStr(table) + " has no primary key and no row id to find a record by";
    return t;
}

namespace {

QString Quoted(const String& name) { return ToQ(QuoteIdentifier(name)); }

// WHERE clause that finds the record whose values were `row`, and binds them.
QString WhereClause(Connection& connection, const WriteTarget& target, const TDataSet::Buffer& b, const Cell* row,
                    QVariantList& values) {
    QString where;
    if (!target.keyColumns.empty()) {
        for (int c : target.keyColumns) {
            if (!where.isEmpty()) where += QStringLiteral(" AND ");
            where += Quoted(target.columns[static_cast<size_t>(c)]) + QStringLiteral(" = ?");
            values.push_back(ToVariant(b, row[c], b.columns[static_cast<size_t>(c)].type));
        }
        return where;
    }
    // No primary key: the row id of the one record whose base columns hold
    // every value as read. Two records alike: no record is changed.
    const QString same = connection.IsSqlite() ? QStringLiteral(" IS ?") : QStringLiteral(" IS NOT DISTINCT FROM ?");
    QString match;
    QVariantList matchValues;
    for (int c = 0; c < b.Width(); ++c) {
        const String& column = target.columns[static_cast<size_t>(c)];
        if (column.empty()) continue;
        if (!match.isEmpty()) match += QStringLiteral(" AND ");
        match += Quoted(column) + same;
        matchValues.push_back(ToVariant(b, row[c], b.columns[static_cast<size_t>(c)].type));
    }
    const QString table = Quoted(ToStr(target.table)), rowId = ToQ(target.rowId);
    const QString matching = QStringLiteral("SELECT ") + rowId + QStringLiteral(" FROM ") + table +
                             QStringLiteral(" WHERE ") + match + QStringLiteral(" LIMIT 2");
    values += matchValues;
    values += matchValues;
    return rowId + QStringLiteral(" IN (") + matching + QStringLiteral(") AND (SELECT COUNT(*) FROM (") + matching +
           QStringLiteral(") AS one) = 1");
}

void Run(Connection& connection, const QString& text, const QVariantList& values, bool expectRow) {
    connection.FinishPendingReads(true);
    if (connection.Run(text, values) == 0 && expectRow)
        throw EDatabaseError("Record not found: it was changed or deleted by another user, or another record holds "
                             "the same values");
}

// Raises before anything is sent when a changed column cannot be written.
void CheckChangedColumns(const WriteTarget& target, const TDataSet::Buffer& b) {
    for (int c = 0; c < b.Width(); ++c)
        if (b.changed[static_cast<size_t>(c)] && target.columns[static_cast<size_t>(c)].empty())
            throw EDatabaseError("Field '" + b.columns[static_cast<size_t>(c)].name + "' cannot be modified: " +
                                 target.columnReasons[static_cast<size_t>(c)]);
}

}  // namespace

void PostRow(Connection& connection, const WriteTarget& target, const TDataSet::Buffer& b, bool inserting) {
    CheckChangedColumns(target, b);
    const QString table = Quoted(ToStr(target.table));
    QVariantList values;
    QString list, marks;
    for (int c = 0; c < b.Width(); ++c) {
        if (!b.changed[static_cast<size_t>(c)]) continue;
        if (!list.isEmpty()) list += QStringLiteral(", "), marks += QStringLiteral(", ");
        list += Quoted(target.columns[static_cast<size_t>(c)]) + (inserting ? QString() : QStringLiteral(" = ?"));
        marks += QStringLiteral("?");
        values.push_back(ToVariant(b, b.edit[static_cast<size_t>(c)], b.columns[static_cast<size_t>(c)].type));
    }
    if (inserting) {
        const QString text = list.isEmpty() ? QStringLiteral("INSERT INTO ") + table + QStringLiteral(" DEFAULT VALUES")
                                            : QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + list +
                                                  QStringLiteral(") VALUES (") + marks + QStringLiteral(")");
        Run(connection, text, values, false);
        return;
    }
    if (list.isEmpty()) return;
    const QString where = WhereClause(connection, target, b, b.original.data(), values);
    Run(connection, QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + list + QStringLiteral(" WHERE ") + where,
        values, true);
}

int Execute(Connection& connection, const String& sql) {
    connection.FinishPendingReads(false);
    return static_cast<int>(connection.Run(ToQ(sql), {}));
}

void DeleteRow(Connection& connection, const WriteTarget& target, const TDataSet::Buffer& b, int row) {
    QVariantList values;
    const QString where = WhereClause(connection, target, b, b.RowAt(row), values);
    Run(connection, QStringLiteral("DELETE FROM ") + Quoted(ToStr(target.table)) + QStringLiteral(" WHERE ") + where,
        values, true);
}

}  // namespace sql
}  // namespace classlib
