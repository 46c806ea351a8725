// The demo end to end, as a new user tries it: under a real X server (Xvfb,
// xcb platform) with a real, visible office started for this test, the demo
// form is driven with real mouse events, exported cells are read back through
// a second connection to the office (a process of its own), and the real demo
// program is driven and closed from outside. Screenshots of the form, the
// menus, the Calc windows and the dialog stay in the build tree.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Unit1.h"
#include "classlib/automation/Office.h"
#include "classlib/core/Random.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/GuiPrivate.h"
#include "gui/GuiTestSupport.h"
#include "support/OfficeSkip.h"

// XClose.cpp: what a window manager sends when the user clicks the close button.
bool SendWindowClose(unsigned long window);
// XClose.cpp: no window above `window` overlaps it.
bool NothingCovers(unsigned long window);

using namespace classlib;

namespace {

QString Env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

// ------------------------------------------------------------ the office

// Why the tests that export cannot run, or "" (no office program).
std::string gNoOffice;

// A visible office on this display with its own profile and pipe (from the
// test's environment), in a session of its own so that it outlives nothing
// but this test program. Without an office program the tests that export skip.
class VisibleOffice : public ::testing::Environment {
public:
    void SetUp() override {
        const TOfficeSettings s = OfficeSettings();
        ASSERT_FALSE(s.PipeName.empty());
        ASSERT_FALSE(s.ProfileDir.empty());
        gNoOffice = testsupport::OfficeProgramSkipReason();
        if (!gNoOffice.empty()) return;
        const String program = ResolveOfficeProgram(s.OfficePath);
        // A fresh profile shows no tip of the day and no what's-new bar.
        QDir().mkpath(QString::fromStdString(s.ProfileDir) + "/user");
        QFile xcu(QString::fromStdString(s.ProfileDir) + "/user/registrymodifications.xcu");
        if (!xcu.exists() && xcu.open(QIODevice::WriteOnly))
            xcu.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" oor:op="fuse"><value>7.4</value></prop></item>
</oor:items>
)");
        xcu.close();
        socket_ = "/tmp/OSL_PIPE_" + std::to_string(getuid()) + "_" + s.PipeName;
        unlink(socket_.c_str());
        const std::string profile = "-env:UserInstallation=file://" + s.ProfileDir;
        const std::string accept = "--accept=pipe,name=" + s.PipeName + ";urp;";
        std::vector<std::string> args{program, profile, accept, "--norestore", "--nologo", "--nodefault"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        ASSERT_EQ(posix_spawn(&pid_, program.c_str(), nullptr, &attr, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attr);
        struct stat st {};
        for (int i = 0; i < 1200 && stat(socket_.c_str(), &st) != 0; ++i) usleep(100000);
        ASSERT_EQ(stat(socket_.c_str(), &st), 0) << "no office on the pipe after 120 s";
    }
    void TearDown() override {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        for (int i = 0; i < 100 && kill(-pid_, 0) == 0; ++i) usleep(100000);
        kill(-pid_, SIGKILL);
    }

private:
    pid_t pid_ = 0;
    std::string socket_;
};

[[maybe_unused]] const auto* const kOffice = ::testing::AddGlobalTestEnvironment(new VisibleOffice);

// Runs the second connection; its output, or a failure.
QStringList Reader(const QStringList& args) {
    QProcess p;
    p.start(Env("SHEETCAST_OFFICE_READER"), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "office-reader " << args.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The open workbooks, each as "uid:<uid>": the office may give a new
// workbook the title of one closed before, so a title may name two.
QStringList OpenWorkbooks() {
    QStringList books;
    for (const QString& line : Reader({"books"})) {
        const QString uid = line.section('\t', 0, 0);
        EXPECT_FALSE(uid.isEmpty()) << "the office gives workbook " << line.toStdString() << " no uid";
        books << "uid:" + uid;
    }
    return books;
}

// The title of the open workbook `book` ("uid:<uid>").
QString TitleOf(const QString& book) {
    for (const QString& line : Reader({"books"}))
        if ("uid:" + line.section('\t', 0, 0) == book) return line.section('\t', 1);
    ADD_FAILURE() << "no workbook " << book.toStdString();
    return {};
}

// The UNO reader (spreadsheet/calc/tools/UnoReader.cpp) on the demo's office: a
// second connection that sees the cells as the office holds them.
QStringList UnoReader(const QStringList& args) {
    QProcess p;
    p.start(Env("SHEETCAST_UNO_READER"), QStringList{Env("SHEETCAST_OFFICE_PIPE")} + args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "uno-reader " << args.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// An ordinary document window of the office: shown, with its menu bar and
// toolbars, as the frame's layout manager reports them.
void ExpectOrdinaryWindow(const QString& uid) {
    const QString book = TitleOf(uid);
    bool found = false;
    for (const QString& line : Reader({"windows"})) {
        const QStringList f = line.split('\t');
        if (f.size() != 4 || f[0] != book) continue;
        found = true;
        EXPECT_EQ(f[1], "1") << "not shown: " << book.toStdString();
        EXPECT_EQ(f[2], "1") << "no menu bar: " << book.toStdString();
        EXPECT_GT(f[3].toInt(), 0) << "no toolbar: " << book.toStdString();
    }
    EXPECT_TRUE(found) << book.toStdString();
}

// The one workbook of `after` that `before` did not have.
QString NewWorkbook(const QStringList& before, const QStringList& after) {
    QStringList added;
    for (const QString& n : after)
        if (!before.contains(n)) added << n;
    EXPECT_EQ(added.size(), 1) << after.join(", ").toStdString();
    return added.value(0);
}

// Rows of cells of a workbook, from A1.
std::vector<QStringList> Cells(const QString& book, int cols, int rows) {
    std::vector<QStringList> out;
    QProcess p;
    p.start(Env("SHEETCAST_OFFICE_READER"), {"cells", book, QString::number(cols), QString::number(rows)});
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n');
    for (int r = 0; r < rows && r < lines.size(); ++r) out.push_back(lines[r].split('\t'));
    return out;
}

// ------------------------------------------------------------ the screen

// A screenshot once the screen has settled: two grabs 100 ms apart are the
// same (or 3 s passed, as a blinking cursor never settles; the picture is
// for people, no test reads it).
void Shot(const QString& name) {
    const QString dir = Env("SHEETCAST_DEMO_ARTEFACTS");
    QDir().mkpath(dir);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QImage last = screen->grabWindow(0).toImage();
    for (int i = 0; i < 30; ++i) {
        QTest::qWait(100);
        QImage now = screen->grabWindow(0).toImage();
        const bool settled = now == last;
        last = std::move(now);
        if (settled) break;
    }
    EXPECT_TRUE(last.save(dir + "/" + name + ".png", "PNG")) << name.toStdString();
}

// Runs `step` every 20 ms from the event loop, nested loops included, until
// it returns true or the poller goes out of scope.
class Poller {
public:
    explicit Poller(std::function<bool()> step) : step_(std::move(step)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            timer_.stop();
            if (!step_()) timer_.start();
        });
        timer_.start(20);
    }
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

private:
    std::function<bool()> step_;
    QTimer timer_;
};

QPoint Centre(const TRect& r) { return QPoint(r.Left + r.Width() / 2, r.Top + r.Height() / 2); }

void Click(TControl* control, QPoint at = QPoint()) {
    QWidget* w = detail::ClientOf(control);
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
}

QString Plain(QString text) { return text.remove('&'); }

// Right-clicks `grid` at a cell; while its menu is open, `inMenu` sees the
// shown entries and gives the one to click, or -1 to close the menu.
void RightClickAndPick(TCustomGrid* grid, int col, int row, const QString& shotName,
                       const std::function<int(const QStringList& entries)>& inMenu) {
    bool shown = false;
    Poller poller([&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        shown = true;
        Shot(shotName);
        QStringList entries;
        QList<QAction*> actions;
        for (QAction* a : menu->actions())
            if (a->isVisible() && !a->isSeparator()) {
                entries << Plain(a->text());
                actions << a;
            }
        const int pick = inMenu(entries);
        if (pick < 0 || pick >= actions.size()) {
            menu->close();
            return true;
        }
        const QPoint at = menu->actionGeometry(actions[pick]).center();
        QTest::mouseMove(menu, at);
        QTest::mouseClick(menu, Qt::LeftButton, {}, at);
        return true;
    });
    QTest::mouseClick(detail::ClientOf(grid), Qt::RightButton, {}, Centre(grid->CellRect(col, row)));
    EXPECT_TRUE(shown) << "no menu for " << grid->Name();
    guitest::Pump();
}

int MissingGlyphs(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int missing = 0, glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 index : run.glyphIndexes()) {
            ++glyphs;
            missing += index == 0;
        }
    return glyphs == 0 ? -1 : missing;
}

// ------------------------------------------------------------ the form

const QRegularExpression kYa("^(Ya){1,10}$");

std::vector<String> StringCells(TStringGrid* g) {
    std::vector<String> cells;
    for (int c = 0; c < g->ColCount(); ++c)
        for (int r = 0; r < g->RowCount(); ++r) cells.push_back(g->Cells(c, r));
    return cells;
}

std::vector<int> ColWidths(TStringGrid* g) {
    std::vector<int> w;
    for (int c = 0; c < g->ColCount(); ++c) w.push_back(g->ColWidths(c));
    return w;
}

int FittedWidth(TStringGrid* g, int col) {
    int w = 0;
    for (int r = 0; r < g->RowCount(); ++r) w = std::max(w, g->Canvas()->TextWidth(g->Cells(col, r)));
    return g->GridLineWidth() + w + 4;
}

// "Resize": at most one column changes, and one column holds its fitted width
// while the others keep theirs.
void ExpectOneColumnFitted(TStringGrid* g, const std::vector<int>& before) {
    const std::vector<int> after = ColWidths(g);
    int fitted = -1;
    for (int c = 0; c < g->ColCount() && fitted < 0; ++c) {
        bool othersKept = true;
        for (int o = 0; o < g->ColCount(); ++o) othersKept = othersKept && (o == c || after[o] == before[o]);
        if (othersKept && after[c] == FittedWidth(g, c)) fitted = c;
    }
    EXPECT_GE(fitted, 0) << "no column fitted";
}

int ColumnOf(TDBGrid* g, const String& field) {
    for (int c = 0; c < g->ColCount(); ++c)
        if (TColumn* col = g->ColumnAt(c); col && SameText(col->FieldName(), field)) return c;
    ADD_FAILURE() << "no column " << field;
    return 1;
}

std::vector<String> Shown(TDBGrid* g, int col) {
    std::vector<String> v;
    for (int r = 1; r <= g->DataSet()->RecordCount(); ++r) v.push_back(g->CellText(col, r));
    return v;
}

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        scope.app.Initialize();
        scope.app.CreateForm(form);
        ASSERT_NE(form, nullptr);
        form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(detail::WidgetOf(form)));
        guitest::Pump(5);
    }
    void TearDown() override {
        if (form) form->Close();
    }
    guitest::ScopedApplication scope;
    TForm1* form = nullptr;
};

}  // namespace

// Steps in the order a user takes them; each block says which.
TEST_F(DemoTest, ANewUserTriesEveryButtonMenuAndTitle) {
    if (!gNoOffice.empty()) GTEST_SKIP() << gNoOffice;
    TStringGrid* sg = form->StringGrid1;

    // The form as designed: three empty grids, the string grid 5 x 5 with
    // 10 x 16 cells and one fixed row and column, Chinese captions drawn.
    EXPECT_EQ(form->Caption(), "Sheetcast Demo");
    EXPECT_EQ(detail::WidgetOf(form)->windowTitle(), "Sheetcast Demo");
    EXPECT_EQ(detail::WidgetOf(form)->frameGeometry(), QRect(192, 107, 700, 500));
    EXPECT_EQ(form->Font()->Name(), "MS Sans Serif");
    EXPECT_EQ(form->Font()->Height(), -11);
    const char* order[] = {"Label1", "Label2", "DBGrid1", "StringGrid1", "Button1", "Button2",
                           "Button3", "DBGrid2", "Button4", "Table1", "DataSource1", "Sheetcast1",
                           "PopupMenu1", "N1", "ADOConnection1", "ADOQuery1", "DataSource2"};
    ASSERT_EQ(form->ComponentCount(), 17);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(form->Components(i)->Name(), order[i]);
    EXPECT_EQ(form->Sheetcast1->ParentForm.get(), form);
    EXPECT_FALSE(form->Table1->Active());
    EXPECT_FALSE(form->ADOQuery1->Active());
    EXPECT_FALSE(form->ADOConnection1->Connected());
    EXPECT_EQ(form->DBGrid1->PopupMenu(), form->PopupMenu1);
    EXPECT_EQ(sg->ColCount(), 5);
    EXPECT_EQ(sg->RowCount(), 5);
    EXPECT_EQ(sg->FixedCols(), 1);
    EXPECT_EQ(sg->FixedRows(), 1);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sg->ColWidths(i), 10);
        EXPECT_EQ(sg->RowHeights(i), 16);
    }
    for (const String& cell : StringCells(sg)) EXPECT_EQ(cell, "");
    for (TLabel* label : {form->Label1, form->Label2}) {
        QWidget* w = detail::WidgetOf(label);
        EXPECT_EQ(MissingGlyphs(w->property("text").toString(), w->font()), 0) << label->Caption();
    }
    EXPECT_EQ(form->Label1->Caption(), "按 Title 可以排序");
    EXPECT_EQ(form->Label2->Caption(), "Design time 有設定 PopupMenu");
    Shot("1-form-at-start");

    // "Resize" on the empty grid: the column drawn shrinks to 1 + 0 + 4.
    Click(form->Button3);
    std::vector<int> widths = ColWidths(sg);
    EXPECT_EQ(std::count(widths.begin(), widths.end(), 5), 1);
    EXPECT_EQ(std::count(widths.begin(), widths.end(), 10), 4);

    // "Fill String": the 16 non-fixed cells get 1 to 10 copies of "Ya".
    Click(form->Button2);
    auto expectFilled = [&] {
        for (int c = 0; c < 5; ++c)
            for (int r = 0; r < 5; ++r) {
                const QString cell = QString::fromStdString(sg->Cells(c, r));
                if (c == 0 || r == 0)
                    EXPECT_EQ(cell, "") << c << "," << r;
                else
                    EXPECT_TRUE(kYa.match(cell).hasMatch()) << c << "," << r << ": " << cell.toStdString();
            }
    };
    expectFilled();
    EXPECT_EQ(ColWidths(sg), widths);  // widths do not change
    const std::vector<String> firstFill = StringCells(sg);
    // A second click overwrites every cell, typed text included.
    sg->SetCells(2, 3, "typed");
    Click(form->Button2);
    expectFilled();
    EXPECT_NE(StringCells(sg), firstFill);

    // "Resize" with text: the column drawn fits its widest text.
    for (int i = 0; i < 3; ++i) {
        widths = ColWidths(sg);
        Click(form->Button3);
        ExpectOneColumnFitted(sg, widths);
    }

    // "BDE Table" fills DBGrid1; a second click leaves the current record.
    Click(form->Button1);
    ASSERT_TRUE(form->Table1->Active());
    EXPECT_EQ(form->Table1->RecordCount(), 27);
    const int name1 = ColumnOf(form->DBGrid1, "Name");
    EXPECT_EQ(form->DBGrid1->CellText(name1, 1), "Argentina");
    Click(form->DBGrid1, Centre(form->DBGrid1->CellRect(name1, 4)));
    EXPECT_EQ(form->Table1->RecNo(), 4);
    Click(form->Button1);
    EXPECT_TRUE(form->Table1->Active());
    EXPECT_EQ(form->Table1->RecNo(), 4);
    const std::vector<String> tableShown = Shown(form->DBGrid1, name1);

    // A title click on DBGrid1, a table and not a query, changes nothing.
    Click(form->DBGrid1, Centre(form->DBGrid1->CellRect(name1, 0)));
    EXPECT_EQ(Shown(form->DBGrid1, name1), tableShown);
    EXPECT_EQ(form->Table1->RecNo(), 4);

    // "ADO Query" fills DBGrid2; the Name title sorts up, then down.
    Click(form->Button4);
    ASSERT_TRUE(form->ADOQuery1->Active());
    TDBGrid* g2 = form->DBGrid2;
    const int name2 = ColumnOf(g2, "Name");
    const std::vector<String> unsorted = Shown(g2, name2);
    ASSERT_EQ(unsorted.size(), 27u);
    std::vector<String> ascending = unsorted;
    std::sort(ascending.begin(), ascending.end());
    std::vector<String> descending(ascending.rbegin(), ascending.rend());
    Click(g2, Centre(g2->CellRect(name2, 0)));
    EXPECT_EQ(Shown(g2, ColumnOf(g2, "Name")), ascending);
    Click(g2, Centre(g2->CellRect(ColumnOf(g2, "Name"), 0)));
    EXPECT_EQ(Shown(g2, ColumnOf(g2, "Name")), descending);
    EXPECT_EQ(form->ADOQuery1->FieldByName("Name")->AsString(), unsorted[0]);  // still the same record
    Shot("2-sorted-descending");
    // "ADO Query" again: unsorted, first record current. The sorts kept the
    // first record current, wherever it went: scroll back to the top first.
    g2->SetTopRow(1);
    Click(g2, Centre(g2->CellRect(ColumnOf(g2, "Name"), 5)));
    EXPECT_EQ(form->ADOQuery1->RecNo(), 5);
    Click(form->Button4);
    EXPECT_EQ(Shown(g2, ColumnOf(g2, "Name")), unsorted);
    EXPECT_EQ(form->ADOQuery1->RecNo(), 1);
    EXPECT_EQ(form->ADOQuery1->SQL().Text(), "SELECT * FROM COUNTRY\n");

    // DBGrid1's own menu: its item first, then the two export items;
    // choosing its item does nothing.
    const QStringList booksAtStart = OpenWorkbooks();
    const QStringList dbMenu{"寫在程式裡", "轉EXCEL", "轉EXCEL-清除空白"};
    TDialogRecorder noDialogs;
    RightClickAndPick(form->DBGrid1, name1, 2, "3-menu-of-DBGrid1", [&](const QStringList& entries) {
        EXPECT_EQ(entries, dbMenu);
        return 0;
    });
    EXPECT_TRUE(noDialogs.Dialogs.empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(OpenWorkbooks(), booksAtStart);
    EXPECT_EQ(form->FindComponent("pmGRID"), nullptr);

    // "轉EXCEL": a visible Calc window with the country table, fitted.
    RightClickAndPick(form->DBGrid1, name1, 2, "4-menu-of-DBGrid1-again", [&](const QStringList& entries) {
        EXPECT_EQ(entries, dbMenu);
        return 1;
    });
    EXPECT_TRUE(noDialogs.Dialogs.empty()) << noDialogs.Dialogs[0].Text;
    const QStringList booksAfterTable = OpenWorkbooks();
    const QString tableBook = NewWorkbook(booksAtStart, booksAfterTable);
    EXPECT_EQ(form->Table1->RecNo(), 4);  // the export returns to the current record
    EXPECT_EQ(Reader({"visible", tableBook}), QStringList{"1"});
    ExpectOrdinaryWindow(tableBook);
    const std::vector<QStringList> sheet = Cells(tableBook, 6, 29);
    ASSERT_EQ(sheet.size(), 29u);
    TTable* t = form->Table1;
    for (int f = 0; f < t->FieldCount(); ++f) EXPECT_EQ(sheet[0][f].toStdString(), t->Fields(f)->FieldName());
    EXPECT_EQ(sheet[0][5], "");
    t->First();
    for (int r = 1; r <= 27; ++r, t->Next())
        for (int f = 0; f < t->FieldCount(); ++f)
            EXPECT_EQ(sheet[r][f].toStdString(), t->Fields(f)->AsString()) << "row " << r + 1;
    EXPECT_EQ(sheet[28], QStringList({"", "", "", "", "", ""}));
    // Typed cells: Area and Population are numbers, the other columns text,
    // and the office's own SUM over the exported Area column gives the
    // database's SUM(Area).
    {
        const QStringList cells = UnoReader({tableBook, "cells", "A1:E28"});
        ASSERT_EQ(cells.size(), 5 * 28);
        for (const QString& line : cells) {
            const QStringList parts = line.split(' ');
            ASSERT_GE(parts.size(), 2);
            const QChar column = parts[0][0];
            const bool number = parts[0].mid(1).toInt() >= 2 && (column == 'D' || column == 'E');  // row 1: titles
            EXPECT_EQ(parts[1], number ? "VALUE" : "TEXT") << line.toStdString();
        }
        const QStringList sum = UnoReader({tableBook, "formula", "H1", "=SUM(D2:D28)"});
        ASSERT_EQ(sum.size(), 1);
        TADOQuery total(nullptr);
        total.SetConnection(form->ADOConnection1);
        total.SQL().SetText("SELECT SUM(Area) AS Total FROM COUNTRY");
        total.Open();
        const double expected = total.FieldByName("Total")->AsFloat();
        EXPECT_GT(expected, 0);
        EXPECT_EQ(std::strtod(sum[0].toLatin1().constData(), nullptr), expected) << sum[0].toStdString();
    }
    // Fitted: each column as wide as its widest text; unfitted columns
    // would all share the default width.
    const QStringList widthsCm = Reader({"widths", tableBook, "5"});
    ASSERT_EQ(widthsCm.size(), 5);
    std::set<int> distinct;
    for (const QString& w : widthsCm) distinct.insert(w.toInt());
    EXPECT_GE(distinct.size(), 4u) << widthsCm.join(' ').toStdString();
    Shot("5-calc-with-the-country-table");
    // No window manager here: the workbook's window came up over the form,
    // and the form is on top again once the export has ended.
    EXPECT_TRUE(NothingCovers(detail::WidgetOf(form)->winId()));
    // No text cut off, and no column more than 3 % wider than the office's
    // own optimal width (which the reader then sets).
    {
        const QStringList widths = UnoReader({tableBook, "widths", "6"});
        ASSERT_EQ(widths.size(), 6);
        for (const QString& line : widths) {
            const QStringList parts = line.split(' ');
            ASSERT_EQ(parts.size(), 2);
            EXPECT_GE(parts[0].toInt(), parts[1].toInt()) << line.toStdString();
            EXPECT_LE(parts[0].toInt(), parts[1].toInt() * 1.03) << line.toStdString();
        }
    }

    // StringGrid1's menu is the shared one; the trimming item exports the
    // trimmed grid to a second workbook.
    sg->SetCells(1, 1, " \t Ya \r\n");
    const std::vector<String> grid = StringCells(sg);
    RightClickAndPick(sg, 2, 2, "6-menu-of-StringGrid1", [&](const QStringList& entries) {
        EXPECT_EQ(entries, QStringList({"轉EXCEL", "轉EXCEL-清除空白"}));
        return 1;
    });
    EXPECT_TRUE(noDialogs.Dialogs.empty());
    EXPECT_NE(form->FindComponent("pmGRID"), nullptr);
    const QStringList booksAfterGrid = OpenWorkbooks();
    const QString gridBook = NewWorkbook(booksAfterTable, booksAfterGrid);
    const std::vector<QStringList> cells = Cells(gridBook, 6, 6);
    ASSERT_EQ(cells.size(), 6u);
    for (int c = 0; c < 5; ++c)
        for (int r = 0; r < 5; ++r)
            EXPECT_EQ(cells[r][c].toStdString(), Trim(grid[c * 5 + r])) << c << "," << r;
    EXPECT_EQ(cells[0][0], "");
    EXPECT_EQ(cells[1][1], "Ya");
    ExpectOrdinaryWindow(gridBook);
    Shot("7-calc-with-the-string-grid");
    EXPECT_TRUE(NothingCovers(detail::WidgetOf(form)->winId()));

    // Closing the form: FormClose frees the shared menu, the loop is told to
    // end, and the office keeps both workbooks.
    QWidget* window = detail::WidgetOf(form);
    window->close();
    guitest::Pump();
    EXPECT_TRUE(scope.app.Terminated());
    EXPECT_EQ(form->FindComponent("pmGRID"), nullptr);
    const QStringList booksAtEnd = OpenWorkbooks();
    EXPECT_TRUE(booksAtEnd.contains(tableBook));
    EXPECT_TRUE(booksAtEnd.contains(gridBook));
}

// With the office unavailable an export shows one dialog and nothing else.
TEST_F(DemoTest, AnExportWithoutTheOfficeShowsOneDialog) {
    const TOfficeSettings saved = OfficeSettings();
    TOfficeSettings absent = saved;
    absent.OfficePath = "/nonexistent/soffice";
    absent.PipeName = "sheetcast-demo-absent-" + std::to_string(getpid());
    SetOfficeSettings(absent);

    struct Seen {
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
    };
    std::vector<Seen> dialogs;
    QWidget* handled = nullptr;
    Poller poller([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == handled || !box->isVisible()) return false;
        handled = box;
        dialogs.push_back({box->windowTitle(), box->text(), box->icon(), static_cast<int>(box->buttons().size())});
        Shot("8-dialog-without-the-office");
        if (auto* ok = qobject_cast<QPushButton*>(box->buttons().value(0))) QTest::mouseClick(ok, Qt::LeftButton);
        return false;  // keep watching: a second dialog would be a fault
    });
    RightClickAndPick(form->StringGrid1, 1, 1, "8-menu-before-the-dialog", [](const QStringList&) { return 0; });
    // A second dialog would have no event to wait for: the poller watches on
    // for a while.
    QTest::qWait(300);
    SetOfficeSettings(saved);

    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "Excel may not be installed !!");
    EXPECT_EQ(dialogs[0].caption, "Error");
    EXPECT_EQ(dialogs[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs[0].buttons, 1);
    struct stat st {};
    EXPECT_NE(stat(("/tmp/OSL_PIPE_" + std::to_string(getuid()) + "_" + absent.PipeName).c_str(), &st), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// ------------------------------------------------------------ the program

namespace {

QString RunTool(const QString& program, const QStringList& args, int ms = 30000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << ": timed out";
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Polls `done` from the event loop every 50 ms until it holds or `ms` passed.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(50);
    }
    return true;
}

QStringList VisibleWindowsOf(qint64 pid) {
    return RunTool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid), ""})
        .split('\n', Qt::SkipEmptyParts);
}

QImage ScreenArea(const QRect& r) {
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

// Where the program's form has its widgets, and which texts its first
// "Resize" and "Fill String" give: a form of this process, built from the same
// description on the same display, with the generator in the state a new
// program starts from (RandSeed 0).
struct TProgramForm {
    QPoint resize, fill, cell;   // centres, in the form window's coordinates
    QRect grid;                  // StringGrid1, likewise
    std::vector<String> firstFill;
};

TProgramForm ProgramForm() {
    TProgramForm f;
    guitest::ScopedApplication scope;
    scope.app.Initialize();
    TForm1* form = nullptr;
    scope.app.CreateForm(form);
    form->Show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(detail::WidgetOf(form)));
    QWidget* window = detail::WidgetOf(form);
    auto centre = [&](TControl* c) {
        QWidget* w = detail::WidgetOf(c);
        return w->mapTo(window, w->rect().center());
    };
    f.resize = centre(form->Button3);
    f.fill = centre(form->Button2);
    QWidget* grid = detail::WidgetOf(form->StringGrid1);
    f.grid = QRect(grid->mapTo(window, QPoint(0, 0)), grid->size());
    f.cell = detail::ClientOf(form->StringGrid1)->mapTo(window, Centre(form->StringGrid1->CellRect(2, 2)));
    const uint64_t seed = RandSeed();
    SetRandSeed(0);
    Click(form->Button3);
    Click(form->Button2);
    SetRandSeed(seed);
    f.firstFill = StringCells(form->StringGrid1);
    form->Close();
    guitest::Pump();
    return f;
}

}  // namespace

// The real program, driven through the X server: its first clicks give the
// texts that the same clicks give in a new form, and closing its window ends
// it with 0 while the office keeps every workbook.
TEST(DemoProgram, SameClicksSameTextsAndClosingEndsItWithZero) {
    if (!gNoOffice.empty()) GTEST_SKIP() << gNoOffice;
    const TProgramForm expected = ProgramForm();
    ASSERT_EQ(expected.firstFill.size(), 25u);

    QProcess demo;
    demo.setProcessChannelMode(QProcess::ForwardedChannels);
    demo.start(Env("SHEETCAST_DEMO_PROGRAM"), {});
    ASSERT_TRUE(demo.waitForStarted());
    QString id;
    ASSERT_TRUE(WaitFor([&] {
        id = RunTool("xdotool", {"search", "--onlyvisible", "--name", "^Sheetcast Demo$"}).section('\n', 0, 0);
        return !id.isEmpty();
    })) << "the demo's window did not show";
    QPoint origin;
    for (const QString& line : RunTool("xdotool", {"getwindowgeometry", "--shell", id}).split('\n')) {
        if (line.startsWith("X=")) origin.setX(line.mid(2).toInt());
        if (line.startsWith("Y=")) origin.setY(line.mid(2).toInt());
    }
    const QRect grid = expected.grid.translated(origin);
    // Clicks at a widget's centre; each waits until the grid shows its effect.
    auto click = [&](QPoint at, const char* button, const char* what) {
        const QImage before = ScreenArea(grid);
        RunTool("xdotool", {"mousemove", "--sync", QString::number(origin.x() + at.x()),
                            QString::number(origin.y() + at.y()), "click", button});
        return WaitFor([&] { return ScreenArea(grid) != before; }) ? testing::AssertionSuccess()
                                                                  : testing::AssertionFailure() << what;
    };

    // "Resize", "Fill String", then "轉EXCEL" from StringGrid1's menu.
    EXPECT_TRUE(click(expected.resize, "1", "Resize changed no column"));
    EXPECT_TRUE(click(expected.fill, "1", "Fill String wrote no cell"));
    const QStringList before = OpenWorkbooks();
    const qsizetype windows = VisibleWindowsOf(demo.processId()).size();
    RunTool("xdotool", {"mousemove", "--sync", QString::number(origin.x() + expected.cell.x()),
                        QString::number(origin.y() + expected.cell.y()), "click", "3"});
    ASSERT_TRUE(WaitFor([&] { return VisibleWindowsOf(demo.processId()).size() > windows; }))
        << "no menu";
    Shot("9-program-menu");
    RunTool("xdotool", {"key", "Down", "Return"});
    QStringList after;
    ASSERT_TRUE(WaitFor([&] {
        after = OpenWorkbooks();
        return after.size() > before.size();
    })) << "no new workbook";
    const QString book = NewWorkbook(before, after);
    // The workbook shows from the start; its cells arrive as the export
    // sends them, so they are read until they are all in.
    auto filled = [&](const std::vector<QStringList>& cells) {
        for (int c = 0; c < 5; ++c)
            for (int r = 0; r < 5; ++r)
                if (cells.size() != 5u || cells[r].size() <= c ||
                    cells[r][c].toStdString() != expected.firstFill[c * 5 + r])
                    return false;
        return true;
    };
    std::vector<QStringList> cells;
    WaitFor([&] {
        cells = Cells(book, 5, 5);
        return filled(cells);
    });
    ASSERT_EQ(cells.size(), 5u);
    for (int c = 0; c < 5; ++c)
        for (int r = 0; r < 5; ++r)
            EXPECT_EQ(cells[r][c].toStdString(), expected.firstFill[c * 5 + r]) << c << "," << r;

    ASSERT_TRUE(SendWindowClose(id.toULong()));
    ASSERT_TRUE(demo.waitForFinished(30000)) << "the program did not end";
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.exitCode(), 0);
    const QStringList atEnd = OpenWorkbooks();
    for (const QString& b : after) EXPECT_TRUE(atEnd.contains(b)) << b.toStdString();
}
