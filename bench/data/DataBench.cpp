// Data layer figures, measured side by side in one run on one SQLite file of
// 100,000 records x 5 columns:
//   open_100k_vs_qsql       TADOQuery::Open / a bare QSqlQuery loop reading
//                           the same rows into memory (goal <= 1.5); Open
//                           reads a first screen only
//   read_100k_vs_qsql       TADOQuery::Open and Last, which reads every record
//                           into memory / the same bare loop
//   walk_100k_ns_per_field  First..Eof reading AsString of every field
//   buffer_bytes_per_cell   heap held by the open query with every record
//                           read, per cell
#include <malloc.h>
#include <unistd.h>

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "classlib/data/ADODB.h"

using namespace classlib;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 100000;
constexpr int kCols = 5;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void MakeDatabase(const std::string& path) {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "make");
    db.setDatabaseName(QString::fromStdString(path));
    db.open();
    QSqlQuery q(db);
    q.exec("CREATE TABLE BIG (Name TEXT PRIMARY KEY, Capital TEXT, Continent TEXT, Area INTEGER, Density REAL)");
    // One transaction around all the inserts. Without it SQLite would commit each of the 100,000
    // rows by itself, which is far slower.
    db.transaction();
    q.prepare("INSERT INTO BIG VALUES (?, ?, ?, ?, ?)");
    const char* continents[] = {"Africa", "Asia", "Europe", "North America", "Oceania", "South America"};
    for (int i = 0; i < kRows; ++i) {
        q.bindValue(0, QString("Country %1").arg(i));
        q.bindValue(1, QString("Capital city %1").arg(i * 7));
        q.bindValue(2, QString(continents[i % 6]));
        // The sum is computed as int before it is widened. The last row gives 1000 + 99999 * 37 =
        // 3,700,963, well within range.
        q.bindValue(3, qlonglong(1000 + i * 37));
        q.bindValue(4, 0.5 + i / 3.0);
        q.exec();
    }
    db.commit();
    // The query and then the database handle are let go before the connection is removed, since Qt
    // warns about a connection that is still in use.
    q = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("make");
}

// Times the query and the copying of its rows into memory; opening the connection comes before the
// clock starts. The inner block ends the query and frees the rows before the database closes, and
// the time is taken before that cleanup.
double BareQtOpen(const std::string& path) {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bare");
    db.setDatabaseName(QString::fromStdString(path));
    db.open();
    double seconds;
    {
        auto t0 = Clock::now();
        QSqlQuery q(db);
        // Rows are read once, front to back, so Qt need not cache them for moving backwards; the
        // loop keeps its own copy in memory.
        q.setForwardOnly(true);
        q.exec("SELECT * FROM BIG");
        QList<QVariantList> rows;
        while (q.next()) {
            QVariantList row;
            row.reserve(kCols);
            for (int i = 0; i < kCols; ++i) row.append(q.value(i));
            rows.append(std::move(row));
        }
        seconds = Seconds(t0, Clock::now());
        if (rows.size() != kRows) std::fprintf(stderr, "bare loop read %lld rows\n", static_cast<long long>(rows.size()));
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("bare");
    return seconds;
}

// Closes the query before the clock starts, so letting go of the previous result is not timed. The
// query is left open on return, and main relies on that for its record count and its walk.
double QueryOpen(TADOQuery& query, bool readAll) {
    query.Close();
    auto t0 = Clock::now();
    query.Open();
    if (readAll) query.Last();
    return Seconds(t0, Clock::now());
}

}  // namespace

int main() {
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // picked.
    char dir[] = "/tmp/sheetcast-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string path = std::string(dir) + "/big.sqlite";
    MakeDatabase(path);

    TADOConnection connection(nullptr);
    connection.SetConnectionString("Provider=SQLite;Data Source=" + path);
    connection.Open();
    TADOQuery query(nullptr);
    query.SetConnection(&connection);
    query.SQL().SetText("SELECT * FROM BIG");

    // Alternate the two so both see the same cache and machine state; keep
    // the best of each.
    double bare = 1e9, ours = 1e9, read = 1e9;
    for (int run = 0; run < 5; ++run) {
        bare = std::min(bare, BareQtOpen(path));
        ours = std::min(ours, QueryOpen(query, false));
        // The full read comes last in each round, so after the loop the query is open with every
        // record read. The count check and the walk below need that state.
        read = std::min(read, QueryOpen(query, true));
    }
    if (query.RecordCount() != kRows) std::fprintf(stderr, "query read %d rows\n", query.RecordCount());

    double walk = 1e9;
    // The summed lengths give the walk a result that is used, printed at the end on stderr.
    size_t bytes = 0;
    for (int run = 0; run < 3; ++run) {
        auto t0 = Clock::now();
        for (query.First(); !query.Eof(); query.Next())
            for (int f = 0; f < kCols; ++f) bytes += query.Fields(f)->AsString().size();
        walk = std::min(walk, Seconds(t0, Clock::now()));
    }

    // The baseline is taken with the query closed, so the difference between the two heap readings
    // is what opening it and reading to the end adds.
    query.Close();
    malloc_trim(0);
    size_t before = mallinfo2().uordblks;
    query.Open();
    query.Last();
    size_t after = mallinfo2().uordblks;

    std::printf("open_100k_vs_qsql: %.2f\n", ours / bare);
    std::printf("read_100k_vs_qsql: %.2f\n", read / bare);
    // Seconds become nanoseconds and are spread over 100,000 * 5 = 500,000 fields: a walk of 0.05
    // s prints 100.0.
    std::printf("walk_100k_ns_per_field: %.1f\n", walk * 1e9 / (double(kRows) * kCols));
    std::printf("buffer_bytes_per_cell: %.1f\n", double(after - before) / (double(kRows) * kCols));
    std::fprintf(stderr, "(open: query %.1f ms, read to the end %.1f ms, bare QSqlQuery %.1f ms; walked %zu bytes)\n",
                 ours * 1e3, read * 1e3, bare * 1e3, bytes);

    // The query closes before its connection, and the file goes before its directory, because
    // rmdir removes only an empty one.
    query.Close();
    connection.Close();
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}
