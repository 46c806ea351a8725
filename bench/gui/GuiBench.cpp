// Benchmarks of the gui layer, printed as "name: value" lines:
//   dbgrid_open_100k_vs_qtableview  opening a 100,000-record query and painting
//       a TDBGrid over it the first time, divided by a QTableView over a
//       QSqlQueryModel made to fetch every row, for the same query (goal <= 1.5)
//   textwidth_ns  one Canvas()->TextWidth call of a text not measured before
//   textwidth_repeat_ns  one call of a text measured before
#include <QApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/DBGrids.h"
#include "classlib/gui/Forms.h"

using namespace classlib;

namespace {

constexpr int kRuns = 5;
const char* const kSql = "SELECT Id, Name, Capital, Area, Population FROM BIG";

void MakeDatabase(const QString& file) {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench-setup");
    db.setDatabaseName(file);
    db.open();
    QSqlQuery q(db);
    q.exec("CREATE TABLE BIG (Id INTEGER PRIMARY KEY, Name VARCHAR(32), Capital VARCHAR(32), Area INTEGER, "
           "Population INTEGER)");
    q.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
           "INSERT INTO BIG SELECT i, 'Country ' || i, 'Capital ' || (i * 7 % 1000), i * 13, i * 1000 + 17 FROM n");
    if (q.lastError().isValid()) std::fprintf(stderr, "setup: %s\n", q.lastError().text().toUtf8().constData());
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("bench-setup");
}

// Open + first paint of a TDBGrid, in milliseconds.
double DBGridRun(const QString& file) {
    QElapsedTimer t;
    TForm form(nullptr);
    form.SetBounds(0, 0, 800, 600);
    auto* connection = new TADOConnection(&form);
    connection->SetConnectionString("Provider=SQLite;Data Source=" + file.toStdString());
    auto* query = new TADOQuery(&form);
    query->SetConnection(connection);
    query->SQL().SetText(kSql);
    auto* source = new TDataSource(&form);
    source->SetDataSet(query);
    auto* grid = new TDBGrid(&form);
    grid->SetParent(&form);
    grid->SetBounds(0, 0, 780, 580);
    grid->SetDataSource(source);
    form.Show();
    QApplication::processEvents();
    t.start();
    query->Open();
    grid->Repaint();
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    if (query->RecordCount() != 100000 || grid->PaintCount() == 0) std::fprintf(stderr, "dbgrid run incomplete\n");
    return ms;
}

// Open + fetch everything + first paint of a QTableView over QSqlQueryModel.
double TableViewRun(const QString& file) {
    QElapsedTimer t;
    double ms = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench-view");
        db.setDatabaseName(file);
        QTableView view;
        view.resize(780, 580);
        view.show();
        QApplication::processEvents();
        t.start();
        db.open();
        QSqlQueryModel model;
        model.setQuery(QSqlQuery(kSql, db));
        while (model.canFetchMore()) model.fetchMore();
        view.setModel(&model);
        view.viewport()->repaint();
        ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (model.rowCount() != 100000) std::fprintf(stderr, "table view run incomplete\n");
        view.setModel(nullptr);
    }
    QSqlDatabase::removeDatabase("bench-view");
    return ms;
}

// Nanoseconds per TextWidth call: over distinct texts, then over a few repeated ones.
std::pair<double, double> TextWidthNs() {
    TForm form(nullptr);
    auto* grid = new TStringGrid(&form);
    grid->SetParent(&form);
    form.Show();
    grid->Repaint();
    TCanvas* canvas = grid->Canvas();
    constexpr int kDistinct = 200000;
    std::vector<String> texts;
    texts.reserve(kDistinct);
    for (int i = 0; i < kDistinct; ++i) texts.push_back("Country " + IntToStr(i) + " Ya");
    long long sum = 0;
    QElapsedTimer t;
    t.start();
    for (const String& s : texts) sum += canvas->TextWidth(s);
    const double cold = static_cast<double>(t.nsecsElapsed()) / kDistinct;
    const String repeated[] = {"YaYaYa", "YaYaYaYaYaYaYaYaYaYa", "Buenos Aires", "South America"};
    constexpr int kCalls = 2000000;
    t.restart();
    for (int i = 0; i < kCalls; ++i) sum += canvas->TextWidth(repeated[i & 3]);
    const double warm = static_cast<double>(t.nsecsElapsed()) / kCalls;
    if (sum <= 0) std::fprintf(stderr, "textwidth gave nothing\n");
    return {cold, warm};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath("big.sqlite");
    MakeDatabase(file);

    // Warm both paths once, then alternate.
    DBGridRun(file);
    TableViewRun(file);
    std::vector<double> grid, view;
    for (int i = 0; i < kRuns; ++i) {
        grid.push_back(DBGridRun(file));
        view.push_back(TableViewRun(file));
    }
    const double g = bench::Median(grid), v = bench::Median(view);
    std::printf("dbgrid_open_100k_ms: %.1f\n", g);
    std::printf("qtableview_open_100k_ms: %.1f\n", v);
    std::printf("dbgrid_open_100k_vs_qtableview: %.2f\n", g / v);
    const auto [cold, warm] = TextWidthNs();
    std::printf("textwidth_ns: %.0f\n", cold);
    std::printf("textwidth_repeat_ns: %.0f\n", warm);
    return 0;
}
