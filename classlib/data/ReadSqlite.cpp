// SQLite: reading a result into the record buffer.
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <dlfcn.h>

#include <sqlite3.h>

#include "classlib/data/SqlCommon.h"
#include "classlib/data/SqlSources.h"

namespace classlib {
namespace sql {

using detail::Cell;
using detail::CellKind;

// ------------------------------------------------------------ column names

namespace {
// A function of the SQLite that Qt's SQLite driver runs on: looked up from
// the driver's own library, so it finds the SQLite linked into the driver or
// loaded with it, and nothing when the driver keeps its SQLite to itself. The
// column name or the table name of a result column of a statement.
using ColumnTextFunction = const char* (*)(void*, int);
void* SqliteSymbol(const QSqlDriver* driver, const char* name) {
    Dl_info info{};
    // The driver's virtual table lies in the driver's library.
    if (!driver || dladdr(*reinterpret_cast<void* const*>(driver), &info) == 0 || !info.dli_fname) return nullptr;
    void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    return library ? dlsym(library, name) : nullptr;
}
template <typename Function>
Function SqliteFunction(const QSqlDriver* driver, const char* name) {
    return reinterpret_cast<Function>(SqliteSymbol(driver, name));
}

// The statement behind a query of the SQLite driver, or null.
void* SqliteStatement(const QSqlQuery& query) {
    const QVariant handle = query.result()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0) return nullptr;
    return *static_cast<void* const*>(handle.constData());
}
}  // namespace

// Qt's SQLite driver drops every '"' from result column names and keeps only
// what follows the last dot, and it names the tables of columns alike, so on
// SQLite both are read from SQLite itself, through the statement handle that
// the driver documents. sqlite3_column_table_name gives null for a column
// that is no column of a table.
String ResultColumnName(const QSqlQuery& query, int column, bool sqlite) {
    if (sqlite) {
        static const auto function = SqliteFunction<ColumnTextFunction>(query.driver(), "sqlite3_column_name");
        void* statement = function ? SqliteStatement(query) : nullptr;
        if (const char* name = statement ? function(statement, column) : nullptr) return name;
    }
    return ToStr(query.record().fieldName(column));
}

String ResultColumnTable(const QSqlQuery& query, int column, bool sqlite) {
    if (sqlite) {
        static const auto function = SqliteFunction<ColumnTextFunction>(query.driver(), "sqlite3_column_table_name");
        if (void* statement = function ? SqliteStatement(query) : nullptr) {
            const char* table = function(statement, column);
            return table ? String(table) : String();
        }
    }
    return ToStr(query.record().field(column).tableName());
}

String ResultColumnOrigin(const QSqlQuery& query, int column, bool sqlite) {
    if (sqlite) {
        static const auto function = SqliteFunction<ColumnTextFunction>(query.driver(), "sqlite3_column_origin_name");
        if (void* statement = function ? SqliteStatement(query) : nullptr) {
            const char* origin = function(statement, column);
            return origin ? String(origin) : String();
        }
    }
    return query.record().field(column).tableName().isEmpty() ? String() : ToStr(query.record().fieldName(column));
}


namespace {


// The functions of the SQLite that Qt's SQLite driver runs on, from the
// driver's own library like the column names above; `complete` is false when
// any is missing (a driver that keeps its SQLite to itself), and the records
// are then read through Qt.
struct SqliteApi {
    decltype(&sqlite3_step) step = nullptr;
    decltype(&sqlite3_column_type) columnType = nullptr;
    decltype(&sqlite3_column_int64) columnInt64 = nullptr;
    decltype(&sqlite3_column_double) columnDouble = nullptr;
    decltype(&sqlite3_column_blob) columnBlob = nullptr;
    decltype(&sqlite3_column_text) columnText = nullptr;
    decltype(&sqlite3_column_bytes) columnBytes = nullptr;
    decltype(&sqlite3_column_decltype) columnDecltype = nullptr;
    decltype(&sqlite3_db_handle) dbHandle = nullptr;
    decltype(&sqlite3_errmsg) errmsg = nullptr;
    bool complete = false;
};

const SqliteApi& SqliteFunctions(const QSqlDriver* driver) {
    static const SqliteApi api = [driver] {
        SqliteApi f;
        f.step = SqliteFunction<decltype(f.step)>(driver, "sqlite3_step");
        f.columnType = SqliteFunction<decltype(f.columnType)>(driver, "sqlite3_column_type");
        f.columnInt64 = SqliteFunction<decltype(f.columnInt64)>(driver, "sqlite3_column_int64");
        f.columnDouble = SqliteFunction<decltype(f.columnDouble)>(driver, "sqlite3_column_double");
        f.columnBlob = SqliteFunction<decltype(f.columnBlob)>(driver, "sqlite3_column_blob");
        f.columnText = SqliteFunction<decltype(f.columnText)>(driver, "sqlite3_column_text");
        f.columnBytes = SqliteFunction<decltype(f.columnBytes)>(driver, "sqlite3_column_bytes");
        f.columnDecltype = SqliteFunction<decltype(f.columnDecltype)>(driver, "sqlite3_column_decltype");
        f.dbHandle = SqliteFunction<decltype(f.dbHandle)>(driver, "sqlite3_db_handle");
        f.errmsg = SqliteFunction<decltype(f.errmsg)>(driver, "sqlite3_errmsg");
        f.complete = f.step && f.columnType && f.columnInt64 && f.columnDouble && f.columnBlob && f.columnText &&
                     f.columnBytes && f.columnDecltype && f.dbHandle && f.errmsg;
        return f;
    }();
    return api;
}

// Counted on the same connection while the statement is open, the count sees
// what the statement reads: both are in the connection's one read
// transaction, and no other connection commits while it lasts.
int64_t SqliteCount(Connection& connection, const QString& sql) {
    const QString text = CountTextOf(sql);
    if (text.isEmpty()) return -1;
    try {
        QSqlQuery q = connection.Exec([&](QSqlQuery& run) {
            run.setForwardOnly(true);
            return run.exec(text);
        });
        if (!q.next()) return -1;
        bool ok = false;
        const qlonglong n = q.value(0).toLongLong(&ok);
        return ok ? n : -1;
    } catch (const EDatabaseError&) {
        return -1;
    }
}

// SQLite: the prepared statement under Qt's forward-only query, stepped here
// (QSqlResult::handle gives it), which reads the values straight into cells.
// Qt's exec already stepped to the first row and the first next() hands out
// that row without stepping, so the statement starts on the first row. It is
// never reset: a statement reset by its end would start from the first row
// again.
class SqliteRows final : public PendingRows {
public:
    SqliteRows(Connection& connection, QSqlQuery query, TDataSet::Buffer& buffer, QString sql)
        : PendingRows(connection, buffer), q_(std::move(query)), sql_(std::move(sql)),
          api_(SqliteFunctions(q_.driver())) {
        const QVariant h = q_.result()->handle();
        if (api_.complete && h.isValid() && qstrcmp(h.typeName(), "sqlite3_stmt*") == 0)
            stmt_ = *static_cast<sqlite3_stmt* const*>(h.constData());
        onRow_ = stmt_ && q_.next();
    }
    ~SqliteRows() override {
        q_.finish();
        q_ = QSqlQuery();
    }
    bool Valid() const { return stmt_ != nullptr; }
    int64_t Count() override { return SqliteCount(*connection_, sql_); }
    // The declared type of a column, empty for an expression.
    String DeclaredType(int column) const {
        const char* t = stmt_ ? api_.columnDecltype(stmt_, column) : nullptr;
        return t ? String(t) : String();
    }
    bool Fetch(TDataSet::Buffer& b, int count) override {
        const int w = b.Width();
        for (int n = 0; n < count; ++n) {
            if (!onRow_) {
                if (done_) return false;
                const int rc = api_.step(stmt_);
                if (rc == SQLITE_DONE) {
                    done_ = true;
                    return false;
                }
                if (rc != SQLITE_ROW) {
                    done_ = true;
                    throw EDatabaseError(Trim(String(api_.errmsg(api_.dbHandle(stmt_)))));
                }
            }
            onRow_ = false;
            for (int i = 0; i < w; ++i) {
                switch (api_.columnType(stmt_, i)) {
                case SQLITE_INTEGER: b.cells.push_back(Cell::OfInt(api_.columnInt64(stmt_, i))); break;
                case SQLITE_FLOAT: b.cells.push_back(Cell::OfFloat(api_.columnDouble(stmt_, i))); break;
                case SQLITE_NULL: b.cells.emplace_back(); break;
                case SQLITE_BLOB: {
                    const void* p = api_.columnBlob(stmt_, i);
                    const int len = api_.columnBytes(stmt_, i);
                    b.cells.push_back(b.AddBytes(static_cast<const char*>(p), static_cast<size_t>(len), CellKind::Blob));
                    break;
                }
                default: {
                    const unsigned char* p = api_.columnText(stmt_, i);
                    const int len = api_.columnBytes(stmt_, i);
                    b.cells.push_back(b.AddBytes(reinterpret_cast<const char*>(p), static_cast<size_t>(len)));
                    break;
                }
                }
            }
        }
        return true;
    }

private:
    QSqlQuery q_;
    QString sql_;
    const SqliteApi& api_;
    sqlite3_stmt* stmt_ = nullptr;
    bool onRow_ = false;  // the statement stands on a row not read yet
    bool done_ = false;
};

// SQLite keeps few declared types apart (BIGINT comes as text): the column
// affinity of the declared type, then the values of the first records for a
// column declared without one.
TFieldType SqliteType(const String& declared, const TDataSet::Buffer& b, int column) {
    const String t = UpperCase(declared);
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

void LoadSqlite(Connection& connection, const QString& sql, bool prepare, TDataSet::Buffer& b, int firstRecords) {
    QSqlQuery q = connection.Exec([&](QSqlQuery& run) {
        run.setForwardOnly(true);
        run.setNumericalPrecisionPolicy(QSql::HighPrecision);
        return prepare ? (run.prepare(sql) && run.exec()) : run.exec(sql);
    });
    if (!q.isSelect()) throw EDatabaseError("the SQL text returns no records");
    FillColumns(q, b, true);
    const int w = b.Width();
    if (w == 0) return;
    if (!SqliteFunctions(q.driver()).complete) throw EDatabaseError("the SQLite driver's functions cannot be found");
    auto rows = std::make_unique<SqliteRows>(connection, std::move(q), b, sql);
    if (!rows->Valid()) throw EDatabaseError("the SQLite driver gives no statement handle");
    SqliteRows* sqlite = rows.get();
    b.source = std::move(rows);
    const bool more = b.source->Fetch(b, firstRecords);
    b.RecordsAppended();
    for (int i = 0; i < w; ++i) {
        auto& col = b.columns[static_cast<size_t>(i)];
        if (col.type == TFieldType::ftString) col.type = SqliteType(sqlite->DeclaredType(i), b, i);
    }
    if (!more) b.SourceEnded();
}

}  // namespace sql
}  // namespace classlib
