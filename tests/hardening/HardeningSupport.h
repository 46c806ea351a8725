// Shared by the hardening tests: a real form with a hooked data-aware grid
// and string grid, a menu pick the way a user makes it, a private database
// folder and a private PostgreSQL server that a test may stop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Sheetcast/Sheetcast.h"
#include "classlib/automation/Office.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/DBGrids.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/Forms.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Grids.h"
#include "classlib/gui/Menus.h"
#include "fixtures/TempDir.h"
#include "gui/GuiTestSupport.h"

namespace hardening {

using namespace classlib;
namespace fs = std::filesystem;

using fixtures::TempDir;

inline std::string DemoData() {
    const char* dir = std::getenv("SHEETCAST_DATA_DIR");
    return dir ? dir : "";
}

// A copy of the demo database in `dir`.
inline std::string CopyDemoDatabase(const TempDir& dir, const std::string& name = "db.sqlite") {
    fs::copy_file(DemoData() + "/dbdemos.sqlite", dir.File(name), fs::copy_options::overwrite_existing);
    return dir.File(name);
}

// A database in `dir` with one table BIG of `records` x 5 text values
// (Id, then A..D as "a<Id>" .. "d<Id>").
inline std::string MakeBigDatabase(const TempDir& dir, int records) {
    const std::string path = dir.File("big" + std::to_string(records) + ".sqlite");
    std::ofstream(path).close();
    TADOConnection c(nullptr);
    c.SetConnectionString("Provider=SQLite;Data Source=" + path);
    c.Execute("CREATE TABLE BIG (Id INTEGER PRIMARY KEY, A TEXT, B TEXT, C TEXT, D TEXT)");
    c.Execute("BEGIN");
    for (int start = 1; start <= records; start += 500) {
        String sql = "INSERT INTO BIG VALUES ";
        for (int i = start; i < start + 500 && i <= records; ++i) {
            const String n = IntToStr(int32_t{i});
            sql += (i == start ? "(" : ",(") + n + ",'a" + n + "','b" + n + "','c" + n + "','d" + n + "')";
        }
        c.Execute(sql);
    }
    c.Execute("COMMIT");
    return path;
}

// `base` turned to an office of the test's own: its pipe, its profile under
// `dir`, headless, with generous start and call deadlines.
inline TOfficeSettings PrivateOfficeSettings(TOfficeSettings base, const std::string& pipe, const char* dir) {
    base.PipeName = pipe;
    base.ProfileDir = String(dir) + "/profile";
    base.Headless = THeadless::Always;
    base.StartTimeoutMs = 120000;
    base.CallTimeoutMs = 30000;
    return base;
}

// A form as a program builds it: a data-aware grid over an ADO query, a
// string grid, and a TSheetcast that hooks both (title clicks sort).
struct ExportForm {
    TForm* Form = nullptr;
    TADOConnection* Connection = nullptr;
    TADOQuery* Query = nullptr;
    TDataSource* Source = nullptr;
    TDBGrid* DBGrid = nullptr;
    TStringGrid* StringGrid = nullptr;
    TSheetcast* Sheetcast = nullptr;

    explicit ExportForm(const String& connectionString, const String& sql = "SELECT * FROM COUNTRY\nORDER BY Name") {
        Form = new TForm(nullptr);
        Form->SetBounds(0, 0, 800, 500);
        Connection = new TADOConnection(Form);
        Connection->SetName("ADOConnection1");
        Connection->SetConnectionString(connectionString);
        Query = new TADOQuery(Form);
        Query->SetName("ADOQuery1");
        Query->SetConnection(Connection);
        Query->SQL().SetText(sql);
        Source = new TDataSource(Form);
        Source->SetName("DataSource1");
        Source->SetDataSet(Query);
        DBGrid = new TDBGrid(Form);
        DBGrid->SetName("DBGrid1");
        DBGrid->SetParent(Form);
        DBGrid->SetBounds(5, 5, 780, 240);
        DBGrid->SetDataSource(Source);
        StringGrid = new TStringGrid(Form);
        StringGrid->SetName("StringGrid1");
        StringGrid->SetParent(Form);
        StringGrid->SetBounds(5, 250, 780, 240);
        Sheetcast = new TSheetcast(Form);
        Sheetcast->SetName("Sheetcast1");
        Sheetcast->SetupGrids(Form, true);
        Form->Show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(detail::WidgetOf(Form)));
    }
    ~ExportForm() { delete Form; }
    ExportForm(const ExportForm&) = delete;
    ExportForm& operator=(const ExportForm&) = delete;

    // The spreadsheet application objects the form owns right now.
    int ApplicationObjects() const {
        int n = 0;
        for (int i = 0; i < Form->ComponentCount(); ++i)
            if (InheritsFrom<TExcelApplication>(Form->Components(i))) ++n;
        return n;
    }
};

// A right click on a cell of the grid, through the window system, pops up
// the export menu; the user picks the first entry ("miEXCEL") or the second
// ("miEXCEL_Trim") with the keyboard. Returns when the export has ended.
inline void PickExport(TCustomGrid* grid, bool trim = false) {
    guitest::Later(0, [trim] {
        QWidget* popup = guitest::WaitForPopup();
        if (!popup) return;
        QTest::keyClick(popup, Qt::Key_Down);
        if (trim) QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    const TRect cell = grid->CellRect(grid->FixedCols(), grid->FixedRows());
    QTest::mouseClick(detail::ClientOf(grid), Qt::RightButton, Qt::NoModifier,
                      QPoint(cell.Left + 3, cell.Top + 3));
    guitest::Pump();
}

// A left click on the title of grid column `col`.
inline void ClickTitle(TDBGrid* grid, int col) {
    const TRect cell = grid->CellRect(col, 0);
    QTest::mouseClick(detail::ClientOf(grid), Qt::LeftButton, Qt::NoModifier, QPoint(cell.Left + 3, cell.Top + 3));
    guitest::Pump();
}

// The texts of the recorded dialogs.
inline std::vector<String> Texts(const TDialogRecorder& dialogs) {
    std::vector<String> texts;
    for (const auto& d : dialogs.Dialogs) texts.push_back(d.Text);
    return texts;
}

// Runs a program with arguments and waits for it; its exit status.
inline int Run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A PostgreSQL server of the test's own (tests/fixtures/postgres.sh), so the
// test may stop and start it without touching the shared fixture.
class PrivatePostgres {
public:
    PrivatePostgres() {
        const char* script = std::getenv("SHEETCAST_PG_SCRIPT");
        if (!script) return;
        script_ = script;
        started_ = Run({"/bin/bash", script_, "start", dir_.path.string()}) == 0;
        std::ifstream in(dir_.File("info.env"));
        for (std::string line; std::getline(in, line);) {
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            info_[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    ~PrivatePostgres() {
        if (started_) Run({"/bin/bash", script_, "stop", dir_.path.string()});
    }
    PrivatePostgres(const PrivatePostgres&) = delete;
    PrivatePostgres& operator=(const PrivatePostgres&) = delete;

    bool Started() const { return started_; }
    String ConnectionString() const { return ConnectionStringVia(Info("port")); }
    // The same server reached through another port of 127.0.0.1 (a relay).
    String ConnectionStringVia(const std::string& port) const {
        return "Provider=PostgreSQL;Host=127.0.0.1;Port=" + port + ";Database=sheetcast;User ID=" + Info("user");
    }
    int Port() const { return std::atoi(Info("port").c_str()); }
    // The server's log.
    std::string LogFile() const { return Info("cluster") + "/socket/server.log"; }
    // pg_ctl stop/start on the same cluster and port. A fast stop tells each
    // client its connection ends; an immediate one just drops them.
    bool Stop() { return Control("stop", {"-m", "fast"}); }
    bool StopImmediately() { return Control("stop", {"-m", "immediate"}); }
    bool Start() { return Control("start", {}); }

private:
    std::string Info(const std::string& key) const {
        auto it = info_.find(key);
        return it == info_.end() ? std::string() : it->second;
    }
    bool Control(const std::string& action, const std::vector<std::string>& extra) {
        std::string bindir;
        for (int v = 20; v >= 10 && bindir.empty(); --v) {
            std::string d = "/usr/lib/postgresql/" + std::to_string(v) + "/bin";
            if (fs::exists(d + "/pg_ctl")) bindir = d;
        }
        if (bindir.empty()) return false;
        const std::string cluster = Info("cluster");
        std::vector<std::string> argv;
        if (geteuid() == 0) argv = {"/usr/sbin/runuser", "-u", "postgres", "--"};
        argv.push_back(bindir + "/pg_ctl");
        for (const std::string& a : {std::string("-D"), cluster + "/data", std::string("-w"), std::string("-t"),
                                     std::string("30"), std::string("-l"), cluster + "/socket/server.log"})
            argv.push_back(a);
        for (const auto& e : extra) argv.push_back(e);
        if (action == "start") {
            argv.push_back("-o");
            argv.push_back("-c listen_addresses=127.0.0.1 -c port=" + Info("port") +
                           " -c unix_socket_directories=" + cluster + "/socket -c fsync=off");
        }
        argv.push_back(action);
        return Run(argv) == 0;
    }

    TempDir dir_;
    std::string script_;
    std::map<std::string, std::string> info_;
    bool started_ = false;
};

}  // namespace hardening
