// Benchmark of the title-click sort, printed as "name: value" lines:
//   sort_click_100k_vs_reopen  a real click on a column title of a data-aware
//       grid over a 100,000-row SQLite query, from the click until the query is
//       reopened in the new order and back on its bookmark, divided by closing
//       and opening the same query with the same new SQL directly and going to
//       the same bookmark (goal <= 1.2): opening reads a first screen only, and
//       going back to a record reads on to it, in both
//   sort_click_100k_vs_bare_reopen  the click / closing and opening alone
#include <QApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "Sheetcast/Sheetcast.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/GuiPrivate.h"

using namespace classlib;

namespace {

constexpr int kRuns = 7;
constexpr int kRows = 100000;
const char* const kSelect = "SELECT Id, Name, Capital, Area, Population FROM BIG";

void MakeDatabase(const QString& file) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench-setup");
        db.setDatabaseName(file);
        db.open();
        QSqlQuery q(db);
        q.exec("CREATE TABLE BIG (Id INTEGER PRIMARY KEY, Name VARCHAR(32), Capital VARCHAR(32), Area INTEGER, "
               "Population INTEGER)");
        q.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
               "INSERT INTO BIG SELECT i, 'Country ' || ((i * 7919) % 100000), 'Capital ' || (i * 7 % 1000), "
               "i * 13, i * 1000 + 17 FROM n");
        if (q.lastError().isValid()) std::fprintf(stderr, "setup: %s\n", q.lastError().text().toUtf8().constData());
        db.close();
    }
    QSqlDatabase::removeDatabase("bench-setup");
}

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath("big.sqlite");
    MakeDatabase(file);

    TForm form(nullptr);
    form.SetBounds(0, 0, 800, 600);
    auto* connection = new TADOConnection(&form);
    connection->SetConnectionString("Provider=SQLite;Data Source=" + file.toStdString());
    auto* query = new TADOQuery(&form);
    query->SetConnection(connection);
    query->SQL().Add(kSelect);
    query->SQL().Add("\rORDER BY Name");
    auto* source = new TDataSource(&form);
    source->SetDataSet(query);
    auto* grid = new TDBGrid(&form);
    grid->SetName("DBGrid1");
    grid->SetParent(&form);
    grid->SetBounds(0, 0, 780, 580);
    grid->SetDataSource(source);
    auto* sheetcast = new TSheetcast(&form);
    sheetcast->SetupGrids(&form, true);
    form.Show();
    query->Open();
    QApplication::processEvents();

    const int recNo = kRows / 2;
    auto titleCentre = [&] {
        const TRect r = grid->CellRect(2, 0);  // the Name column, after Id
        return QPoint(r.Left + r.Width() / 2, r.Top + r.Height() / 2);
    };
    // One click: the query goes from one direction of Name to the other.
    auto click = [&] {
        query->SetRecNo(recNo);
        const String id = query->FieldByName("Id")->AsString();
        QApplication::processEvents();
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(detail::ClientOf(grid), Qt::LeftButton, {}, titleCentre());
        const double ms = Ms(t);
        // Back on the same record, which the reversed order puts elsewhere.
        if (!query->Active() || query->FieldByName("Id")->AsString() != id || query->RecNo() != kRows + 1 - recNo ||
            query->RecordCount() != kRows)
            std::fprintf(stderr, "click run incomplete\n");
        return ms;
    };
    // The same change done directly: close, the new SQL, open, and (unless
    // `bare`) the bookmark.
    auto reopen = [&](bool bare) {
        const String next = query->SQL()[1] == "\rORDER BY Name" ? "\rORDER BY Name DESC" : "\rORDER BY Name";
        query->SetRecNo(recNo);
        QApplication::processEvents();
        QElapsedTimer t;
        t.start();
        const TBookmark mark = query->GetBookmark();
        query->Close();
        query->SQL().Clear();
        query->SQL().Add(kSelect);
        query->SQL().Add(next);
        query->Open();
        if (!bare) query->GotoBookmark(mark);
        const double ms = Ms(t);
        if (!query->Active() || query->RecordCount() != kRows || (!bare && query->RecNo() != kRows + 1 - recNo))
            std::fprintf(stderr, "reopen run incomplete\n");
        return ms;
    };

    click();
    reopen(false);
    reopen(true);
    std::vector<double> clicks, reopens, bares;
    for (int i = 0; i < kRuns; ++i) {
        clicks.push_back(click());
        reopens.push_back(reopen(false));
        bares.push_back(reopen(true));
    }
    const double c = bench::Median(clicks), r = bench::Median(reopens), b = bench::Median(bares);
    std::printf("sort_click_100k_ms: %.1f\n", c);
    std::printf("sort_reopen_100k_ms: %.1f\n", r);
    std::printf("sort_bare_reopen_100k_ms: %.1f\n", b);
    std::printf("sort_click_100k_vs_reopen: %.2f\n", c / r);
    std::printf("sort_click_100k_vs_bare_reopen: %.2f\n", c / b);
    return 0;
}
