// The quoting rule on SQLite: for arbitrary name bytes, a table that has a
// column of that name (created through the rule) answers SELECT <quoted>
// with exactly that column's value, under that name, and sorts by it; or
// SQLite refuses the name as a whole when the table is created. A quoted name
// never selects another column, a literal, or anything it spells out.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "FuzzCheck.h"
#include "classlib/data/SqlEngine.h"
#include "classlib/data/Sqlite.h"

using namespace classlib;

namespace {

// One scratch database file for the whole run, through the data layer's own
// SQLite classes.
sqlite::Database& Scratch() {
    static std::unique_ptr<sqlite::Database> db = [] {
        char path[] = "/tmp/fuzz_identifier_quote_XXXXXX";
        const int fd = mkstemp(path);
        FUZZ_CHECK(fd >= 0);
        close(fd);
        auto d = std::make_unique<sqlite::Database>(path, false);
        unlink(path);
        return d;
    }();
    return *db;
}

// Runs `sql`; false when SQLite refuses it.
bool Exec(const String& sql) {
    try {
        sqlite::Statement s(Scratch(), sql);
        while (s.Step()) {
        }
        return true;
    } catch (const EDatabaseError&) {
        return false;
    }
}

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

    FUZZ_CHECK(Exec("DROP TABLE IF EXISTS t"));
    if (!Exec("CREATE TABLE t (\"other column\" TEXT, " + quoted + " TEXT, rest TEXT)")) return 0;  // refused
    FUZZ_CHECK(Exec("INSERT INTO t VALUES ('miss', 'hit 2', 'rest'), ('miss', 'hit 1', 'rest')"));

    // The result column carries the name as SQLite stores it, and its base
    // column is that very column.
    String column;
    {
        sqlite::Statement s(Scratch(), "SELECT " + quoted + " FROM t ORDER BY " + quoted);
        FUZZ_CHECK(s.ColumnCount() == 1);
        column = s.ColumnName(0);
        FUZZ_CHECK(s.ColumnOrigin(0) == column && s.ColumnTable(0) == "t");
        FUZZ_CHECK(s.Step() && String(s.ColumnBytes(0, false)) == "hit 1");
        FUZZ_CHECK(s.Step() && String(s.ColumnBytes(0, false)) == "hit 2");
        FUZZ_CHECK(!s.Step());
    }
    sqlite::Statement info(Scratch(), "SELECT name FROM pragma_table_info('t') WHERE cid = 1");
    FUZZ_CHECK(info.Step() && String(info.ColumnBytes(0, false)) == column);
    return 0;
}
