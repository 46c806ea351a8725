// A grid over 1,000,000 records, printed as "name: value" lines:
//   dbgrid_open_1m_first_paint_ms  SQLite: from Open of the query to the first
//       painted screen of the TDBGrid over it (goal <= 50)
//   dbgrid_open_1m_pg_first_paint_ms  the same over a PostgreSQL server of the
//       benchmark's own (tests/fixtures/postgres.sh) (goal <= 100)
//   dbgrid_open_1m_rss_mb  SQLite: growth of the resident memory from before
//       that Open to after that first paint (goal <= 16); _pg_ the same there
//   dbgrid_close_1m_pg_ms  closing that query right after its first screen
//   write_while_grid_open_ms  SQLite, rollback-journal mode: another program
//       (the sqlite3 client, busy timeout 5 s) inserts a record while the grid
//       stands idle on its first screen, partly read; from its start to its
//       exit (goal <= 50); write_without_grid_ms the same with the query
//       closed, side by side
//   dbgrid_open_10m_first_paint_ms  SQLite: the same over 10,000,000 records
//       (goal <= 50)
//   dbgrid_last_record_10m_ms  SQLite: Ctrl+End in that grid, from the key to
//       the last record painted (goal <= 500); dbgrid_last_record_10m_rss_mb
//       the growth of the resident memory it costs (goal <= 32)
//   ctrl_end_10m_gui_gap_max_ms, sort_click_10m_gui_gap_max_ms  the longest
//       gap between two ticks of a 10 ms timer of the program during that
//       Ctrl+End, and during a title click that sorts the 10,000,000 records
//       in an order no index gives (goal <= 100); sort_click_10m_seconds it;
//       ctrl_end_10m_pg_gui_gap_max_ms, sort_click_10m_pg_gui_gap_max_ms the
//       same on PostgreSQL, and sort_click_10m_pg_seconds
//   pg_export_1m_gui_stall_max_ms  PostgreSQL: the longest gap between two
//       ticks of a 10 ms timer of the program while DBGridToExcel copies the
//       1,000,000-record grid into the in-memory spreadsheet server, from
//       before its first record (goal <= 100); pg_export_1m_seconds that copy;
//       sqlite_export_1m_gui_stall_max_ms and _seconds the same on SQLite
//   sort_click_1m_ms  SQLite: a real click on a column title, from the click to
//       the re-sorted screen painted, standing on the first record as after
//       opening; the record goes back to its place in the new order
//   sort_click_1m_vs_engine  that click / the engine's own time to the first
//       row of the same sorted query, a bare forward-only QSqlQuery (goal <= 1.5)
//   sort_click_1m_far_ms, sort_click_1m_far_vs_engine  the same for a record
//       that the new order puts in the middle: the click reads on to it;
//       sort_click_1m_pg_ms, sort_click_1m_pg_far_ms the two clicks on
//       PostgreSQL
//   dbgrid_last_record_1m_ms  SQLite: Ctrl+End in the 1,000,000-record grid
//       in key order, from the key to the last record painted;
//       dbgrid_last_record_1m_sorted_ms the same in an order no index gives
//       (note), the hard case, and _sorted_vs_engine that / the engine's own
//       time to the last row of the same sorted query (a bare forward-only
//       QSqlQuery with OFFSET 999999); _pg_ the same on PostgreSQL
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Sheetcast/Sheetcast.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Progress.h"
#include "spreadsheet/memory/MemorySpreadsheet.h"

using namespace classlib;

namespace {

constexpr int kRuns = 5;
constexpr int kRecords = 1000000;

int64_t NoteOf(int64_t id) { return (id * 7919) % 1000003; }

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

double RssMb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

const char* const kCreate =
    "CREATE TABLE big (id INTEGER PRIMARY KEY, name VARCHAR(24), grp INTEGER, val DOUBLE PRECISION, note VARCHAR(8))";

void Fill(TADOConnection& c, bool sqlite, int records = 1000000) {
    c.Execute("DROP TABLE IF EXISTS big");
    c.Execute(kCreate);
    if (sqlite)
        c.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + IntToStr(records) + ") "
                  "INSERT INTO big SELECT i, 'name ' || i, i % 100, i * 0.5, printf('%08d', (i * 7919) % 1000003) "
                  "FROM n");
    else
        c.Execute("INSERT INTO big SELECT i, 'name ' || i, i % 100, i * 0.5, "
                  "lpad(((i::bigint * 7919) % 1000003)::text, 8, '0') FROM generate_series(1, " + IntToStr(records) +
                  ") i");
}

int RunScript(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(2, 1);  // the script's chatter is no figure
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Milliseconds from the start of the sqlite3 client, inserting one record
// into `file`, to its exit; a failed write counts as the client's timeout.
double OtherProgramWrites(const QString& file, int id) {
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start("sqlite3", {"-batch", "-bail", file, ".timeout 5000",
                        QString("INSERT INTO big (id, name) VALUES (%1, 'other')").arg(id)});
    p.waitForFinished(60000);
    const double ms = Ms(t);
    if (p.exitCode() != 0) std::fprintf(stderr, "the other program's write failed: %s\n", p.readAllStandardError().constData());
    return ms;
}

// A form with a grid over one query, hooked by the component.
struct GridForm {
    TForm form{nullptr};
    TADOConnection* connection = new TADOConnection(&form);
    TADOQuery* query = new TADOQuery(&form);
    TDataSource* source = new TDataSource(&form);
    TDBGrid* grid = new TDBGrid(&form);
    TSheetcast* sheetcast = new TSheetcast(&form);

    explicit GridForm(const String& keys) {
        form.SetBounds(0, 0, 900, 600);
        connection->SetConnectionString(keys);
        query->SetConnection(connection);
        source->SetDataSet(query);
        grid->SetName("DBGrid1");
        grid->SetParent(&form);
        grid->SetBounds(0, 0, 880, 580);
        grid->SetDataSource(source);
        sheetcast->SetupGrids(&form, true);
        form.Show();
        QApplication::processEvents();
    }
    void Sql(const String& orderBy) {
        query->Close();
        query->SQL().Clear();
        query->SQL().Add("SELECT * FROM big");
        query->SQL().Add(orderBy);
    }
    // Open to the first painted screen: milliseconds and resident growth.
    std::pair<double, double> OpenAndPaint() {
        query->Close();
        QApplication::processEvents();
        const double before = RssMb();
        QElapsedTimer t;
        t.start();
        query->Open();
        grid->Repaint();
        const double ms = Ms(t);
        const double grown = RssMb() - before;
        if (grid->PaintCount() == 0 || grid->CellText(2, 1) != "name 1") std::fprintf(stderr, "open run incomplete\n");
        return {ms, grown};
    }
    QPoint TitleOf(int col) const {
        const TRect r = grid->CellRect(col, 0);
        return QPoint(r.Left + r.Width() / 2, r.Top + r.Height() / 2);
    }
};

// The first paint, median over runs, and the memory of the first opening
// (after a small query has loaded the driver: later openings reuse the heap
// that earlier ones gave back).
std::pair<double, double> FirstPaint(GridForm& f) {
    f.query->SQL().SetText("SELECT * FROM big WHERE id <= 3");
    f.query->Open();
    f.grid->Repaint();
    f.Sql("ORDER BY id");
    const double mb = f.OpenAndPaint().second;
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) ms.push_back(f.OpenAndPaint().first);
    f.query->Close();
    return {bench::Median(ms), mb};
}

// The engine alone: a forward-only query to its first sorted row.
double EngineFirstRow(const QString& file, const char* sql) {
    double ms = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench-engine");
        db.setDatabaseName(file);
        db.open();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        QElapsedTimer t;
        t.start();
        q.exec(sql);
        const bool row = q.next();
        ms = Ms(t);
        if (!row) std::fprintf(stderr, "engine run incomplete: %s\n", q.lastError().text().toUtf8().constData());
    }
    QSqlDatabase::removeDatabase("bench-engine");
    return ms;
}

// A click on the note title from the id order, standing on record `id`:
// milliseconds to the re-sorted screen painted.
double SortClick(GridForm& f, int id, int place) {
    f.Sql("ORDER BY id");
    f.query->Open();
    if (id > 1) f.query->SetRecNo(id);
    f.grid->Repaint();
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(detail::ClientOf(f.grid), Qt::LeftButton, {}, f.TitleOf(5));  // note
    f.grid->Repaint();
    const double ms = Ms(t);
    if (!f.query->Active() || f.query->FieldByName("id")->AsInteger() != id || f.query->RecNo() != place ||
        f.query->SQL()[1] != "\rORDER BY note")
        std::fprintf(stderr, "click run incomplete\n");
    f.query->Close();
    return ms;
}

// The longest gap, in ms, between two ticks of a 10 ms timer while `work`
// runs on the GUI thread.
double LongestGap(const std::function<void()>& work) {
    QElapsedTimer last;
    double gap = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        gap = std::max(gap, Ms(last));
        last.restart();
    });
    tick.start(10);
    last.start();
    work();
    gap = std::max(gap, Ms(last));
    tick.stop();
    return gap;
}

// Over the 10,000,000 records of `f`, standing on the first: the GUI's
// longest gap during Ctrl+End, then during a title click that sorts them in
// an order no index gives, with the click's seconds; the click stands on the
// last record, or on the first again with `backToFirst`. `engine` is "" or
// "_pg" in the names.
void TenMillionGaps(GridForm& f, const char* engine, bool backToFirst) {
    std::printf("ctrl_end_10m%s_gui_gap_max_ms: %.1f\n", engine, LongestGap([&] {
                    QTest::keyClick(detail::ClientOf(f.grid), Qt::Key_End, Qt::ControlModifier);
                    f.grid->Repaint();
                }));
    if (f.query->FieldByName("id")->AsInteger() != 10000000)
        std::fprintf(stderr, "10M%s Ctrl+End run incomplete\n", engine);
    if (backToFirst) {
        f.query->First();
        f.grid->Repaint();
        QApplication::processEvents();
    }
    QElapsedTimer sort;
    sort.start();
    const double sortGap = LongestGap([&] {
        QTest::mouseClick(detail::ClientOf(f.grid), Qt::LeftButton, {}, f.TitleOf(5));  // note
        f.grid->Repaint();
    });
    std::printf("sort_click_10m%s_gui_gap_max_ms: %.1f\n", engine, sortGap);
    std::printf("sort_click_10m%s_seconds: %.1f\n", engine, Ms(sort) / 1000);
    if (f.query->SQL()[1] != "\rORDER BY note" || (backToFirst && f.query->FieldByName("id")->AsInteger() != 1))
        std::fprintf(stderr, "10M%s sort click run incomplete\n", engine);
}

// Ctrl+End in the grid over the query in `order`: milliseconds from the key
// to the last record painted.
double LastRecord(GridForm& f, const char* order) {
    f.Sql(order);
    f.query->Open();
    f.grid->Repaint();
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    QTest::keyClick(detail::ClientOf(f.grid), Qt::Key_End, Qt::ControlModifier);
    f.grid->Repaint();
    const double ms = Ms(t);
    if (!f.query->Eof() || f.query->RecNo() != kRecords) std::fprintf(stderr, "Ctrl+End run incomplete\n");
    f.query->Close();
    return ms;
}

// The SQLite and PostgreSQL lines of LastRecord; `engine` gives the engine's
// own time to the last sorted row, 0 for none.
void LastRecordLines(GridForm& f, const char* tag, const std::function<double()>& engine) {
    std::vector<double> plain, sorted, own;
    for (int run = 0; run < 3; ++run) {
        plain.push_back(LastRecord(f, "ORDER BY id"));
        sorted.push_back(LastRecord(f, "ORDER BY note"));
        if (engine) own.push_back(engine());
    }
    std::printf("dbgrid_last_record_1m%s_ms: %.1f\n", tag, bench::Median(plain));
    std::printf("dbgrid_last_record_1m%s_sorted_ms: %.1f\n", tag, bench::Median(sorted));
    if (engine) std::printf("dbgrid_last_record_1m%s_sorted_vs_engine: %.2f\n", tag, bench::Median(sorted) / bench::Median(own));
}

// The longest gap between two ticks of a 10 ms timer while DBGridToExcel
// copies the grid into the in-memory spreadsheet server, and the seconds of
// the copy.
std::pair<double, double> ExportStall(GridForm& f) {
    auto server = memsheet::TMemorySpreadsheet::Create();
    auto registration = server->Register();
    f.Sql("ORDER BY id");
    f.query->Open();
    f.grid->Repaint();
    TProgress::SetDelayMs(0);
    QElapsedTimer last, all;
    double gap = 0;
    QTimer tick;
    int at = 0;  // the record of the longest gap
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (Ms(last) > gap) gap = Ms(last), at = f.query->RecNo();
        // The test server logs every call; its log is no part of an export.
        server->ClearCalls();
        last.restart();
    });
    tick.start(10);
    TExcelApplication excel(nullptr);
    excel.Connect();
    excel.Workbooks()->Add(EmptyParam(), 0);
    last.start();
    all.start();
    f.sheetcast->DBGridToExcel(&excel, f.grid, false);
    if (Ms(last) > gap) gap = Ms(last), at = -1;
    const double secs = Ms(all) / 1000;
    std::fprintf(stderr, "(export stall: longest at record %d)\n", at);
    tick.stop();
    f.query->Close();
    return {gap, secs};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath("big.sqlite");
    std::ofstream(file.toStdString()).close();
    const String sqliteKeys = "Provider=SQLite;Data Source=" + file.toStdString();
    {
        TADOConnection c(nullptr);
        c.SetConnectionString(sqliteKeys);
        Fill(c, true);
    }

    // SQLite: first paint and memory.
    double paint = 0, rss = 0;
    {
        GridForm f(sqliteKeys);
        std::tie(paint, rss) = FirstPaint(f);
    }
    std::printf("dbgrid_open_1m_first_paint_ms: %.1f\n", paint);
    std::printf("dbgrid_open_1m_rss_mb: %.1f\n", rss);

    // SQLite, 10,000,000 records: the first paint, and Ctrl+End.
    {
        const QString file10 = dir.filePath("big10m.sqlite");
        std::ofstream(file10.toStdString()).close();
        const String keys10 = "Provider=SQLite;Data Source=" + file10.toStdString();
        {
            TADOConnection c(nullptr);
            c.SetConnectionString(keys10);
            Fill(c, true, 10000000);
        }
        GridForm f(keys10);
        std::printf("dbgrid_open_10m_first_paint_ms: %.1f\n", FirstPaint(f).first);
        f.Sql("ORDER BY id");
        f.query->Open();
        f.grid->Repaint();
        QApplication::processEvents();
        const double before = RssMb();
        QElapsedTimer t;
        t.start();
        QTest::keyClick(detail::ClientOf(f.grid), Qt::Key_End, Qt::ControlModifier);
        f.grid->Repaint();
        const double ms = Ms(t);
        if (f.query->FieldByName("id")->AsInteger() != 10000000) std::fprintf(stderr, "Ctrl+End run incomplete\n");
        std::printf("dbgrid_last_record_10m_ms: %.1f\n", ms);
        std::printf("dbgrid_last_record_10m_rss_mb: %.1f\n", RssMb() - before);
        f.query->First();
        f.grid->Repaint();
        QApplication::processEvents();
        TenMillionGaps(f, "", false);
    }

    // SQLite: the same export stall, beside the PostgreSQL one below.
    {
        GridForm f(sqliteKeys);
        const auto [stall, secs] = ExportStall(f);
        std::printf("sqlite_export_1m_gui_stall_max_ms: %.1f\n", stall);
        std::printf("sqlite_export_1m_seconds: %.1f\n", secs);
    }

    // SQLite: another program's write beside the open grid, and with none.
    {
        GridForm f(sqliteKeys);
        f.Sql("");
        std::vector<double> open, closed;
        for (int run = 0; run < 5; ++run) {
            f.query->Open();
            f.grid->Repaint();
            QApplication::processEvents();  // the grid sits idle
            open.push_back(OtherProgramWrites(file, 2000000 + run * 2));
            f.query->Close();
            closed.push_back(OtherProgramWrites(file, 2000001 + run * 2));
        }
        std::printf("write_while_grid_open_ms: %.1f\n", bench::Median(open));
        std::printf("write_without_grid_ms: %.1f\n", bench::Median(closed));
        f.connection->Execute("DELETE FROM big WHERE id > 1000000");  // the sort clicks count the places
    }

    // The places in note order of record 1 and of the one that the order
    // puts in the middle (every note differs).
    std::map<int, int> placeOf;
    int farId = 0;
    {
        std::vector<std::pair<int64_t, int>> notes;  // note, id
        notes.reserve(kRecords);
        for (int id = 1; id <= kRecords; ++id) notes.emplace_back(NoteOf(id), id);
        std::sort(notes.begin(), notes.end());
        farId = notes[kRecords / 2].second;
        for (int i = 0; i < kRecords; ++i)
            if (notes[static_cast<size_t>(i)].second == 1 || notes[static_cast<size_t>(i)].second == farId)
                placeOf[notes[static_cast<size_t>(i)].second] = i + 1;
    }

    // SQLite: the title click, from the first record and from one that the
    // new order puts in the middle.
    {
        GridForm f(sqliteKeys);
        SortClick(f, 1, placeOf[1]);  // warm
        EngineFirstRow(file, "SELECT * FROM big\nORDER BY note");
        for (const int id : {1, farId}) {
            std::vector<double> clicks, engine;
            for (int i = 0; i < kRuns; ++i) {
                clicks.push_back(SortClick(f, id, placeOf[id]));
                engine.push_back(EngineFirstRow(file, "SELECT * FROM big\nORDER BY note"));
            }
            const double c = bench::Median(clicks), e = bench::Median(engine);
            const char* tag = id == 1 ? "" : "_far";
            std::printf("sort_click_1m%s_ms: %.1f\n", tag, c);
            std::printf("sort_click_1m%s_vs_engine: %.2f\n", tag, c / e);
            std::fprintf(stderr, "(sort click%s: record at %d, engine's first sorted row %.1f ms)\n", tag, placeOf[id], e);
        }
    }

    // SQLite: Ctrl+End over the 1M records, in key order and in one that no
    // index gives.
    {
        GridForm f(sqliteKeys);
        LastRecordLines(f, "", [&] { return EngineFirstRow(file, "SELECT * FROM big\nORDER BY note LIMIT -1 OFFSET 999999"); });
    }

    // PostgreSQL: a server of the benchmark's own.
    const std::string pgDir = dir.filePath("pg").toStdString();
    if (RunScript({"/bin/bash", SHEETCAST_PG_SCRIPT, "start", pgDir}) != 0) {
        std::fprintf(stderr, "no PostgreSQL server: the _pg_ figures are not measured\n");
        return 0;
    }
    std::map<std::string, std::string> info;
    {
        std::ifstream in(pgDir + "/info.env");
        for (std::string line; std::getline(in, line);)
            if (auto eq = line.find('='); eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
    }
    const String pgKeys = "Provider=PostgreSQL;Host=127.0.0.1;Port=" + info["port"] +
                          ";Database=sheetcast;User ID=" + info["user"];
    double ms = 0, secs = 0;
    try {
        {
            TADOConnection c(nullptr);
            c.SetConnectionString(pgKeys);
            Fill(c, false);
            c.Execute("VACUUM ANALYZE big");
        }
        GridForm f(pgKeys);
        std::tie(paint, rss) = FirstPaint(f);
        std::printf("dbgrid_open_1m_pg_first_paint_ms: %.1f\n", paint);
        std::printf("dbgrid_open_1m_pg_rss_mb: %.1f\n", rss);
        // Closing while most records are still to come: the statement is
        // given up, not read to its end.
        std::vector<double> closes;
        for (int i = 0; i < kRuns; ++i) {
            f.OpenAndPaint();
            QElapsedTimer t;
            t.start();
            f.query->Close();
            closes.push_back(Ms(t));
        }
        std::printf("dbgrid_close_1m_pg_ms: %.1f\n", bench::Median(closes));
        std::tie(ms, secs) = ExportStall(f);
        std::printf("pg_export_1m_gui_stall_max_ms: %.1f\n", ms);
        std::printf("pg_export_1m_seconds: %.1f\n", secs);
        LastRecordLines(f, "_pg", nullptr);
        // The title click: the sorted cursor, then a read on to the record,
        // a page at a time.
        for (const int id : {1, farId}) {
            std::vector<double> clicks;
            for (int i = 0; i < 3; ++i) clicks.push_back(SortClick(f, id, placeOf[id]));
            std::printf("sort_click_1m_pg%s_ms: %.1f\n", id == 1 ? "" : "_far", bench::Median(clicks));
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "PostgreSQL figures failed: %s\n", e.what());
    }
    // PostgreSQL, 10,000,000 records: Ctrl+End, and a title click that sorts
    // them in an order no index gives, standing on the first record.
    try {
        {
            TADOConnection c(nullptr);
            c.SetConnectionString(pgKeys);
            Fill(c, false, 10000000);
            c.Execute("VACUUM ANALYZE big");
        }
        GridForm f(pgKeys);
        f.Sql("ORDER BY id");
        f.query->Open();
        f.grid->Repaint();
        QApplication::processEvents();
        TenMillionGaps(f, "_pg", true);
        f.query->Close();
        f.connection->Execute("DROP TABLE big");
    } catch (const Exception& e) {
        std::fprintf(stderr, "PostgreSQL figures failed: %s\n", e.what());
    }
    RunScript({"/bin/bash", SHEETCAST_PG_SCRIPT, "stop", pgDir});
    return 0;
}
