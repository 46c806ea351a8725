// The quoting rule on SQLite: for arbitrary name bytes, a table that has a
// column of that name (created through the rule) answers SELECT <quoted>
// with exactly that column's value, under that name, and sorts by it; or
// SQLite refuses the name as a whole when the table is created. A quoted name
// never selects another column, a literal, or anything it spells out.
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <cstdint>

#include "FuzzCheck.h"
#include "classlib/data/SqlEngine.h"

using namespace classlib;

namespace {

QSqlDatabase& Memory() {
    static int argc = 1;
    static char name[] = "fuzz_identifier_quote";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QSqlDatabase db = [] {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fuzz"));
        d.setDatabaseName(QStringLiteral(":memory:"));
        FUZZ_CHECK(d.open());
        return d;
    }();
    return db;
}

bool Exec(QSqlQuery& q, const String& sql) { return q.exec(QString::fromUtf8(sql.data(), static_cast<qsizetype>(sql.size()))); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const String name(reinterpret_cast<const char*>(data), size);
    const String quoted = sql::QuoteIdentifier(name);
    // The rule itself: wrapped, every quote doubled, nothing else touched.
    FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
    String inner;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        inner += quoted[i];
        if (quoted[i] == '"') FUZZ_CHECK(quoted[++i] == '"');
    }
    FUZZ_CHECK(inner == name);

    QSqlQuery q(Memory());
    FUZZ_CHECK(Exec(q, "DROP TABLE IF EXISTS t"));
    if (!Exec(q, "CREATE TABLE t (\"other column\" TEXT, " + quoted + " TEXT, rest TEXT)")) return 0;  // refused
    FUZZ_CHECK(Exec(q, "INSERT INTO t VALUES ('miss', 'hit 2', 'rest'), ('miss', 'hit 1', 'rest')"));

    FUZZ_CHECK(Exec(q, "SELECT " + quoted + " FROM t ORDER BY " + quoted));
    FUZZ_CHECK(q.record().count() == 1);
    // The result column carries the name as SQLite stores it, read from
    // SQLite itself (Qt's own name drops quotes and cuts at dots).
    const String column = sql::ResultColumnName(q, 0, true);
    FUZZ_CHECK(q.next() && q.value(0).toString() == QStringLiteral("hit 1"));
    FUZZ_CHECK(q.next() && q.value(0).toString() == QStringLiteral("hit 2"));
    FUZZ_CHECK(!q.next());
    FUZZ_CHECK(Exec(q, "SELECT name FROM pragma_table_info('t') WHERE cid = 1"));
    FUZZ_CHECK(q.next() &&
               q.value(0).toString() == QString::fromUtf8(column.data(), static_cast<qsizetype>(column.size())));
    FUZZ_CHECK(Exec(q, "SELECT COUNT(*) FROM t"));
    FUZZ_CHECK(q.next() && q.value(0).toInt() == 2);
    return 0;
}
