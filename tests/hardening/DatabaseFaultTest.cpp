// Database faults end to end: a PostgreSQL server that goes away between two
// opens and during a post, an SQLite file made read-only during a post, a
// data link file deleted. Each ends with a clear error, and once the cause is
// gone the next open or post succeeds. What the user typed is never dropped
// silently: it is posted, or it stays in the record buffer with the error
// shown.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <QAbstractScrollArea>
#include <QScrollBar>

#include "HardeningSupport.h"
#include "PostgresRelay.h"
#include "spreadsheet/memory/MemorySpreadsheet.h"

using namespace hardening;
using memsheet::TMemorySpreadsheet;

namespace {

bool Contains(const String& text, const String& part) { return text.find(part) != String::npos; }

// Types `text` into the current cell of the grid and presses Enter, as a user.
void TypeIntoCell(TCustomGrid* grid, int col, int row, const String& text, bool enter = true) {
    grid->SetCol(col);
    grid->SetRow(row);
    QWidget* client = detail::ClientOf(grid);
    client->setFocus();
    // The first key opens the cell editor, which takes the rest.
    QTest::keyClicks(client, detail::Q(text.substr(0, 1)));
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, client) << "no cell editor";
    QTest::keyClicks(editor, detail::Q(text.substr(1)));
    if (enter) QTest::keyClick(editor, Qt::Key_Return);
    guitest::Pump();
}

// The value of COUNTRY.<column> where Name = name, read on a connection of its own.
String StoredValue(const String& connectionString, const String& column, const String& name) {
    TADOConnection c(nullptr);
    c.SetConnectionString(connectionString);
    TADOQuery q(nullptr);
    q.SetConnection(&c);
    q.SQL().SetText("SELECT " + column + " FROM COUNTRY WHERE Name = '" + name + "'");
    q.Open();
    return q.Fields(0)->AsString();
}

class DatabaseFault : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(DemoData().empty()) << "SHEETCAST_DATA_DIR names the demo data"; }
    TDialogRecorder dialogs;
};

}  // namespace

// ------------------------------------------------------------- PostgreSQL

TEST_F(DatabaseFault, PostgresStoppedBetweenTwoOpensFailsClearlyAndTheNextOpenAfterARestartWorks) {
    PrivatePostgres server;
    if (!server.Started()) GTEST_SKIP() << "no PostgreSQL server binaries";
    ExportForm f(server.ConnectionString());
    f.Query->Open();
    ASSERT_EQ(f.Query->RecordCount(), 27);
    f.Query->Close();

    ASSERT_TRUE(server.Stop());
    // The first open learns that the server has gone, the next one finds
    // nobody to connect to; each says so and leaves the query closed.
    const char* expected[] = {"terminating connection", "cannot connect"};
    for (const char* part : expected) {
        SCOPED_TRACE(part);
        try {
            f.Query->Open();
            ADD_FAILURE() << "opened on a stopped server";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(Contains(e.what(), part)) << e.what();
            EXPECT_TRUE(Contains(e.what(), "ADOQuery1")) << e.what();
        }
        EXPECT_FALSE(f.Query->Active());
    }

    ASSERT_TRUE(server.Start());
    f.Query->Open();
    EXPECT_EQ(f.Query->RecordCount(), 27);
    EXPECT_EQ(f.Query->FieldByName("name")->AsString(), "Argentina");
}

TEST_F(DatabaseFault, PostgresStoppedDuringAPostKeepsTheTypedValueAndPostsItAfterARestart) {
    PrivatePostgres server;
    if (!server.Started()) GTEST_SKIP() << "no PostgreSQL server binaries";
    ExportForm f(server.ConnectionString(), "SELECT * FROM COUNTRY\nORDER BY name");
    f.Query->Open();
    struct TStopper : TComponent {
        using TComponent::TComponent;
        PrivatePostgres* server = nullptr;
        bool once = true;
        void BeforePost(TDataSet*) {
            if (once) {
                once = false;
                ASSERT_TRUE(server->Stop());
            }
        }
    } stopper(nullptr);
    stopper.server = &server;
    f.Query->BeforePost = TMethod<void(TDataSet*)>(&stopper, &TStopper::BeforePost);

    // Column 2 of the grid shows "capital" (column 0 is the indicator).
    TypeIntoCell(f.DBGrid, 2, 1, "Rosario");
    ASSERT_EQ(dialogs.Dialogs.size(), 1u);
    EXPECT_EQ(dialogs.Dialogs[0].Type, mtError);
    EXPECT_TRUE(Contains(dialogs.Dialogs[0].Text, "Cannot post to country")) << dialogs.Dialogs[0].Text;
    EXPECT_EQ(f.Query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(f.Query->FieldByName("capital")->AsString(), "Rosario");
    EXPECT_EQ(f.DBGrid->CellText(2, 1), "Rosario");  // the grid still shows it

    ASSERT_TRUE(server.Start());
    f.Query->Post();
    EXPECT_EQ(f.Query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(StoredValue(server.ConnectionString(), "capital", "Argentina"), "Rosario");
}

// A connection that the server dropped between two statements is opened
// again before the next one, with either KeepConnection setting: a title
// click sorts and returns to its record, and an edit posts.
TEST_F(DatabaseFault, PostgresConnectionDroppedBetweenStatementsIsOpenedAgainForATitleClickAndAPost) {
    PrivatePostgres server;
    if (!server.Started()) GTEST_SKIP() << "no PostgreSQL server binaries";
    const String cs = server.ConnectionString();
    auto terminate = [&] {
        TADOConnection other(nullptr);
        other.SetConnectionString(cs);
        other.Execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                      "WHERE datname = current_database() AND pid <> pg_backend_pid()");
        return true;
    };
    const struct {
        const char* what;
        std::function<bool()> drop;
    } ways[] = {
        {"a restart", [&] { return server.Stop() && server.Start(); }},
        {"a restart after an immediate stop", [&] { return server.StopImmediately() && server.Start(); }},
        {"the server ending the connection", terminate},
    };
    ExportForm f(cs);
    int n = 0;
    for (const bool keep : {true, false}) {
        for (const auto& way : ways) {
            SCOPED_TRACE(String(way.what) + (keep ? ", KeepConnection" : ", no KeepConnection"));
            f.Connection->SetKeepConnection(keep);
            f.Query->SQL().SetText("SELECT * FROM COUNTRY\nORDER BY name");
            f.Query->Open();
            f.Query->SetRecNo(5);
            const String current = f.Query->FieldByName("name")->AsString();

            ASSERT_TRUE(way.drop());
            ClickTitle(f.DBGrid, 1);  // "name": the same column, so descending
            EXPECT_EQ(Texts(dialogs), std::vector<String>{});
            dialogs.Dialogs.clear();
            ASSERT_TRUE(f.Query->Active());
            EXPECT_EQ(f.Query->SQL()[f.Query->SQL().Count() - 1], "\rORDER BY name DESC");
            EXPECT_EQ(f.DBGrid->CellText(1, 1), "Venezuela");
            EXPECT_EQ(f.Query->FieldByName("name")->AsString(), current);

            ASSERT_TRUE(way.drop());
            const String capital = "Capital " + std::to_string(++n);
            f.Query->Edit();
            f.Query->FieldByName("capital")->SetAsString(capital);
            f.Query->Post();
            EXPECT_EQ(f.Query->State(), TDataSetState::dsBrowse);
            EXPECT_EQ(StoredValue(cs, "capital", current), capital);
            f.Query->Close();
        }
    }
}

namespace {
pid_t BackendPid(TADOConnection& c);
pid_t ParentOf(pid_t pid);
bool WaitForAnyBackend(pid_t postmaster, const std::vector<std::string>& commands);
}  // namespace

// A post that the server's stop cuts off while it runs has an unknown
// outcome: it raises saying so with the value typed, ends the edit, and is
// not run again by a later move once the server is back.
TEST_F(DatabaseFault, PostgresStoppedWhileAPostRunsRaisesThatItsOutcomeIsUnknownAndKeepsTheValue) {
    PrivatePostgres server;
    if (!server.Started()) GTEST_SKIP() << "no PostgreSQL server binaries";
    const String cs = server.ConnectionString();
    auto setSlowPosts = [&](bool slow) {
        TADOConnection admin(nullptr);
        admin.SetConnectionString(cs);
        if (slow)
            admin.Execute("CREATE FUNCTION slow_post() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$ BEGIN PERFORM pg_sleep(5); RETURN NEW; END $$; "
                          "CREATE TRIGGER slow_post BEFORE UPDATE ON country FOR EACH ROW EXECUTE FUNCTION slow_post()");
        else
            admin.Execute("DROP TRIGGER slow_post ON country; DROP FUNCTION slow_post()");
    };
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "KeepConnection" : "no KeepConnection");
        dialogs.Dialogs.clear();
        setSlowPosts(true);
        ExportForm f(cs, "SELECT * FROM COUNTRY\nORDER BY name");
        f.Connection->SetKeepConnection(keep);
        f.Query->Open();
        const String before = f.Query->FieldByName("capital")->AsString();
        const String typed = keep ? "Rosario" : "Cordoba";
        pid_t postmaster = 0;
        {
            TADOConnection admin(nullptr);
            admin.SetConnectionString(cs);
            postmaster = ParentOf(BackendPid(admin));
        }
        // The post sleeps in the trigger; the server stops meanwhile.
        std::thread stopper([&] {
            EXPECT_TRUE(WaitForAnyBackend(postmaster, {"UPDATE", "EXECUTE"})) << "the post did not start";
            EXPECT_TRUE(server.Stop());
        });
        TypeIntoCell(f.DBGrid, 2, 1, typed);
        stopper.join();
        ASSERT_EQ(dialogs.Dialogs.size(), 1u);
        EXPECT_EQ(dialogs.Dialogs[0].Type, mtError);
        const String text = dialogs.Dialogs[0].Text;
        EXPECT_TRUE(Contains(text, "Cannot post to country")) << text;
        EXPECT_TRUE(Contains(text, "whether it took effect is unknown")) << text;
        EXPECT_TRUE(Contains(text, "not run again")) << text;
        EXPECT_TRUE(Contains(text, "The values typed: capital='" + typed + "'")) << text;
        // The edit is over: the record shows what was read.
        EXPECT_EQ(f.Query->State(), TDataSetState::dsBrowse);
        EXPECT_EQ(f.Query->FieldByName("capital")->AsString(), before);
        EXPECT_EQ(f.DBGrid->CellText(2, 1), before);

        ASSERT_TRUE(server.Start());
        setSlowPosts(false);
        f.Query->Next();  // would post a pending edit
        f.Query->First();
        EXPECT_EQ(StoredValue(cs, "capital", "Argentina"), before);  // cut off, and not run again
        // The user types it again from the message.
        f.Query->Edit();
        f.Query->FieldByName("capital")->SetAsString(typed);
        f.Query->Post();
        EXPECT_EQ(StoredValue(cs, "capital", "Argentina"), typed);
    }
}

// ------------------------------------------------- writes of unknown outcome

namespace {

// The server's log lines that ran a statement naming `value`: a simple query,
// or the execution of a prepared one (its parameters follow on a DETAIL line).
int Executions(const std::string& logFile, const String& value) {
    std::ifstream in(logFile);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    int n = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const bool simple = Contains(l, "LOG:  statement: ") && !Contains(l, "statement: PREPARE");
        const bool prepared = Contains(l, "LOG:  execute ");
        const bool named = Contains(l, value) || (prepared && i + 1 < lines.size() && Contains(lines[i + 1], "DETAIL:") &&
                                                  Contains(lines[i + 1], value));
        if ((simple || prepared) && named) ++n;
    }
    return n;
}

// One value read on a connection of its own, straight to the server.
String ReadBack(const String& connectionString, const String& sql) {
    TADOConnection c(nullptr);
    c.SetConnectionString(connectionString);
    TADOQuery q(nullptr);
    q.SetConnection(&c);
    q.SQL().SetText(sql);
    q.Open();
    return q.Fields(0)->AsString();
}

// Every statement from now on in the server's log.
void LogEveryStatement(const String& connectionString) {
    TADOConnection admin(nullptr);
    admin.SetConnectionString(connectionString);
    admin.Execute("ALTER SYSTEM SET log_statement = 'all'");
    admin.Execute("SELECT pg_reload_conf()");
    while (ReadBack(connectionString, "SHOW log_statement") != "all") std::this_thread::yield();
}

}  // namespace

// ------------------------------------------- a server that stops answering

namespace {

// Stops server processes (SIGSTOP) and continues every one of them at the
// end of the scope, whatever happened.
class StoppedProcesses {
public:
    StoppedProcesses() = default;
    StoppedProcesses(const StoppedProcesses&) = delete;
    StoppedProcesses& operator=(const StoppedProcesses&) = delete;
    ~StoppedProcesses() { ContinueAll(); }
    void Stop(pid_t pid) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kill(pid, SIGSTOP) == 0) stopped_.push_back(pid);
        else ADD_FAILURE() << "cannot stop process " << pid;
    }
    void ContinueAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (pid_t pid : stopped_) kill(pid, SIGCONT);
        stopped_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<pid_t> stopped_;
};

// An environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~ScopedEnv() { unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

pid_t BackendPid(TADOConnection& c) {
    TADOQuery q(nullptr);
    q.SetConnection(&c);
    q.SQL().SetText("SELECT pg_backend_pid()");
    q.Open();
    return static_cast<pid_t>(q.Fields(0)->AsInteger());
}

std::string ProcFile(pid_t pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parent of a backend: the postmaster.
pid_t ParentOf(pid_t pid) {
    const std::string stat = ProcFile(pid, "stat");
    const size_t close = stat.rfind(')');
    int state = 0, parent = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", reinterpret_cast<char*>(&state),
                                                  &parent) != 2)
        return 0;
    return static_cast<pid_t>(parent);
}

// Waits until the process title of backend `pid` (PostgreSQL sets it to
// the command it runs) names one of `commands`; false after 20 s.
bool WaitForCommand(pid_t pid, const std::vector<std::string>& commands) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
        const std::string title = ProcFile(pid, "cmdline");
        for (const auto& c : commands)
            if (title.find(c) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits until a backend of `postmaster` runs one of `commands`, by its
// process title; false after 20 s.
bool WaitForAnyBackend(pid_t postmaster, const std::vector<std::string>& commands) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
        if (DIR* proc = opendir("/proc")) {
            bool found = false;
            while (dirent* e = readdir(proc)) {
                const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
                if (pid <= 0 || ParentOf(pid) != postmaster) continue;
                const std::string title = ProcFile(pid, "cmdline");
                for (const auto& c : commands) found = found || title.find(c) != std::string::npos;
            }
            closedir(proc);
            if (found) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// What `action` raised, and how long it took; `unknown` tells an
// EUnknownOutcome.
struct Raised {
    String message;
    bool unknown = false;
    std::chrono::steady_clock::duration took{};
};

Raised RaisedBy(const std::function<void()>& action) {
    Raised r;
    const auto start = std::chrono::steady_clock::now();
    try {
        action();
        r.message = "(nothing raised)";
    } catch (const EUnknownOutcome& e) {
        r.message = e.what();
        r.unknown = true;
    } catch (const EDatabaseError& e) {
        r.message = e.what();
    }
    r.took = std::chrono::steady_clock::now() - start;
    return r;
}

}  // namespace

// A relay cuts the link to the server right after the server's reply to the
// write: the write took effect and the client never heard so. The post
// raises EUnknownOutcome with the values typed, leaves the edit, and nothing
// afterwards (moves, a title click, a refresh, closing) runs it again: the
// server ran it once. A reply that arrived whole before the cut is a post
// like any other.
TEST_F(DatabaseFault, APostWhoseReplyIsCutOffIsNeverRunAgain) {
    PrivatePostgres server;
    if (!server.Started()) GTEST_SKIP() << "no PostgreSQL server binaries";
    const String direct = server.ConnectionString();
    LogEveryStatement(direct);
    PostgresRelay relay(server.Port());
    ASSERT_NE(relay.Port(), 0);
    const struct {
        const char* what;
        bool inserting;
        bool wholeReply;  // the cut comes after the reply's ReadyForQuery
        const char* typed;
    } cases[] = {
        {"an insert", true, false, "Relay Insert"},
        {"an update", false, false, "Relay Update"},
        {"an insert whose reply arrived", true, true, "Relay Whole"},
    };
    ExportForm f(server.ConnectionStringVia(std::to_string(relay.Port())), "SELECT * FROM COUNTRY\nORDER BY name");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool unknown = !c.wholeReply;
        f.Query->SQL().SetText("SELECT * FROM COUNTRY\nORDER BY name");
        f.Query->Open();
        const String before = f.Query->FieldByName("capital")->AsString();
        const int records = f.Query->RecordCount();
        if (c.inserting) {
            f.Query->Append();
            f.Query->FieldByName("name")->SetAsString(c.typed);
        } else {
            f.Query->Edit();
        }
        f.Query->FieldByName("capital")->SetAsString(c.typed);
        const int cuts = relay.Cuts();
        relay.Arm(c.inserting ? "INSERT 0 1" : "UPDATE 1", c.wholeReply);
        String message;
        try {
            f.Query->Post();
        } catch (const EUnknownOutcome& e) {
            message = e.Message();
        }
        EXPECT_EQ(relay.Cuts(), cuts + 1);
        EXPECT_EQ(f.Query->State(), TDataSetState::dsBrowse);
        if (unknown) {
            EXPECT_TRUE(Contains(message, "ADOQuery1: Cannot post to country")) << message;
            EXPECT_TRUE(Contains(message, "whether it took effect is unknown; it was not run again")) << message;
            const String typed = "capital='" + String(c.typed) + "'";
            const String values = "The values typed: " + (c.inserting ? "name='" + String(c.typed) + "', " + typed : typed);
            EXPECT_TRUE(Contains(message, values)) << message;
            // The record shows what was read: the insert is gone, the edit undone.
            EXPECT_EQ(f.Query->RecordCount(), records);
            EXPECT_NE(f.Query->FieldByName("name")->AsString(), c.typed);
            if (!c.inserting) {
                EXPECT_EQ(f.Query->FieldByName("capital")->AsString(), before);
            }
            for (int row = 1; row <= records; ++row) EXPECT_NE(f.DBGrid->CellText(2, row), c.typed);
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(f.Query->FieldByName("capital")->AsString(), c.typed);
        }

        // Ten later actions that would post a pending edit.
        const std::function<void()> actions[] = {
            [&] { f.Query->Next(); },
            [&] { f.Query->First(); },
            [&] { f.Query->Last(); },
            [&] { ClickTitle(f.DBGrid, 1); },
            [&] { f.Query->CheckBrowseMode(); },
            [&] { f.Query->Close(), f.Query->Open(); },
            [&] { f.Query->SetRecNo(3); },
            [&] { f.Query->MoveBy(-1); },
            [&] { f.Query->Prior(); },
            [&] { f.Query->Close(); },
        };
        for (const auto& action : actions) RunWithExceptionHandler(action);
        EXPECT_EQ(Texts(dialogs), std::vector<String>{});
        dialogs.Dialogs.clear();

        // The server ran the write once, read on a connection of its own.
        EXPECT_EQ(Executions(server.LogFile(), c.typed), 1);
        if (c.inserting)
            EXPECT_EQ(ReadBack(direct, "SELECT COUNT(*) FROM country WHERE capital = '" + String(c.typed) + "'"), "1");
        else
            EXPECT_EQ(ReadBack(direct, "SELECT capital FROM country WHERE name = 'Argentina'"), c.typed);
    }
}

// A stopped server process never answers, nor handles a cancel: the deadline
// cuts the connection instead of waiting for ever, during an open, a post
// and a connect. Once the process goes on, the next statement opens the
// connection again.
TEST_F(DatabaseFault, PostgresThatStopsAnsweringRaisesWithinTheDeadlineAndTheNextOpenWorks) {
    PrivatePostgres server;
    if (!server.Started()) GTEST_SKIP() << "no PostgreSQL server binaries";
    StoppedProcesses stopped;  // continued before the server stops
    ScopedEnv deadline("SHEETCAST_DB_TIMEOUT", "1500");
    const String cs = server.ConnectionString();
    const auto generous = std::chrono::seconds(10);
    TADOConnection admin(nullptr);
    admin.SetConnectionString(cs);
    admin.Execute("CREATE FUNCTION slow_post() RETURNS trigger LANGUAGE plpgsql AS "
                  "$$ BEGIN PERFORM pg_sleep(60); RETURN NEW; END $$; "
                  "CREATE TRIGGER slow_post BEFORE UPDATE ON country FOR EACH ROW EXECUTE FUNCTION slow_post()");
    TADOConnection c(nullptr);
    c.SetConnectionString(cs);
    c.SetKeepConnection(true);
    TADOQuery q(nullptr);
    q.SetConnection(&c);
    q.SQL().SetText("SELECT * FROM COUNTRY ORDER BY name");

    // An open (as a title click does) while the backend is stopped.
    stopped.Stop(BackendPid(c));
    Raised open = RaisedBy([&] { q.Open(); });
    EXPECT_LT(open.took, generous);
    EXPECT_TRUE(Contains(open.message, "the server did not answer within 1500 ms")) << open.message;
    EXPECT_FALSE(open.unknown) << "the statement was not sent";
    EXPECT_FALSE(q.Active());
    stopped.ContinueAll();
    q.Open();
    EXPECT_EQ(q.RecordCount(), 27);

    // A post whose backend stops while it runs the UPDATE.
    const pid_t backend = BackendPid(c);
    std::thread stopper([&] {
        // Qt's driver runs a bound statement as EXECUTE of a prepared one.
        if (WaitForCommand(backend, {"UPDATE", "EXECUTE"})) stopped.Stop(backend);
        else ADD_FAILURE() << "the post's UPDATE never ran";
    });
    q.Edit();
    q.FieldByName("capital")->SetAsString("Rosario");
    Raised post = RaisedBy([&] { q.Post(); });
    stopper.join();
    EXPECT_LT(post.took, generous);
    EXPECT_TRUE(post.unknown) << post.message;
    EXPECT_TRUE(Contains(post.message, "the server did not answer within 1500 ms")) << post.message;
    EXPECT_TRUE(Contains(post.message, "whether it took effect is unknown")) << post.message;
    // Never run again: the edit ends, the value typed is in the message.
    EXPECT_TRUE(Contains(post.message, "Rosario")) << post.message;
    EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
    stopped.ContinueAll();
    admin.Execute("SELECT pg_terminate_backend(" + IntToStr(backend) + ")");  // still in its trigger
    admin.Execute("DROP TRIGGER slow_post ON country; DROP FUNCTION slow_post()");
    q.Edit();
    q.FieldByName("capital")->SetAsString("Rosario");
    q.Post();
    EXPECT_EQ(StoredValue(cs, "capital", "Argentina"), "Rosario");

    // A connect while the postmaster is stopped: connect_timeout, in whole
    // seconds rounded up.
    const pid_t postmaster = ParentOf(BackendPid(c));
    ASSERT_GT(postmaster, 1);
    stopped.Stop(postmaster);
    TADOConnection fresh(nullptr);
    fresh.SetConnectionString(cs);
    Raised connect = RaisedBy([&] { fresh.Open(); });
    EXPECT_LT(connect.took, generous);
    EXPECT_TRUE(Contains(connect.message, "the server did not answer within 1500 ms while connecting"))
        << connect.message;
    stopped.ContinueAll();
    fresh.Open();
    EXPECT_TRUE(fresh.Connected());
}

// ---------------------------------------------------------------- SQLite

namespace {

// Makes a folder and its files read-only, and writable again. Root passes
// over file modes, so a test run as root first takes an unprivileged
// file-system identity for its own thread (setfsuid, which also drops the
// override capabilities of that thread) and hands that identity the folder:
// the kernel then refuses the writes exactly as it does for a normal user.
class ReadOnlySwitch {
public:
    explicit ReadOnlySwitch(const TempDir& dir) : dir_(dir) {
        if (geteuid() != 0) return;
        const uid_t nobody = 65534;
        for (const auto& e : fs::recursive_directory_iterator(dir_.path))
            if (chown(e.path().c_str(), nobody, nobody) != 0) ADD_FAILURE() << "chown " << e.path();
        if (chown(dir_.path.c_str(), nobody, nobody) != 0) ADD_FAILURE() << "chown " << dir_.path;
        setfsgid(nobody);
        setfsuid(nobody);
        switched_ = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == nobody;
        EXPECT_TRUE(switched_) << "setfsuid";
    }
    ~ReadOnlySwitch() {
        SetWritable(true);
        if (switched_) {
            setfsuid(0);
            setfsgid(0);
        }
    }
    ReadOnlySwitch(const ReadOnlySwitch&) = delete;
    ReadOnlySwitch& operator=(const ReadOnlySwitch&) = delete;

    void SetWritable(bool writable) {
        const auto w = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        const auto opt = writable ? fs::perm_options::add : fs::perm_options::remove;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_.path)) fs::permissions(e.path(), w, opt, ec);
        fs::permissions(dir_.path, w, opt, ec);
        EXPECT_FALSE(ec) << ec.message();
    }

private:
    const TempDir& dir_;
    bool switched_ = false;
};

}  // namespace

TEST_F(DatabaseFault, PostgresStoppedWhileRecordsAreStillToBeReadRaisesAndKeepsTheRecordsRead) {
    PrivatePostgres server;
    if (!server.Started()) GTEST_SKIP() << "no PostgreSQL server binaries";
    ExportForm f(server.ConnectionString(), "SELECT * FROM wide\nORDER BY id");
    // More than the socket buffers hold, so the server is still sending.
    f.Connection->Execute("CREATE TABLE wide (id INTEGER PRIMARY KEY, pad TEXT)");
    f.Connection->Execute("INSERT INTO wide SELECT i, repeat('x', 200) FROM generate_series(1, 300000) i");
    f.Query->Open();
    guitest::Pump();
    const int read = f.Query->FetchedCount();
    ASSERT_LT(read, 1000);
    f.Query->SetRecNo(50);

    ASSERT_TRUE(server.Stop());
    String message;
    try {
        f.Query->Last();
        ADD_FAILURE() << "read to the end on a stopped server";
    } catch (const EDatabaseError& e) {
        message = e.what();
    }
    EXPECT_TRUE(Contains(message, "ADOQuery1: reading the records failed after record")) << message;
    // Still open, on its record, with every record read.
    ASSERT_TRUE(f.Query->Active());
    EXPECT_EQ(f.Query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(f.Query->FieldByName("id")->AsInteger(), 50);
    const int held = f.Query->FetchedCount();
    EXPECT_GE(held, read);
    EXPECT_LT(held, 300000);
    f.Query->SetRecNo(held);
    EXPECT_EQ(f.Query->FieldByName("id")->AsInteger(), held);
    // Every read past them raises the same again: the statement never starts
    // over from the first record.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            f.Query->Next();
            ADD_FAILURE() << "read on from a stopped server";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(String(e.what()), message);
        }
        EXPECT_EQ(f.Query->FieldByName("id")->AsInteger(), held);
        EXPECT_THROW(f.Query->RecordCount(), EDatabaseError);
    }
    EXPECT_EQ(f.Query->FetchedCount(), held);
    f.Query->First();
    EXPECT_EQ(f.Query->FieldByName("id")->AsInteger(), 1);
    // The grid shows the records read; scrolling past them says so once.
    auto* area = qobject_cast<QAbstractScrollArea*>(detail::WidgetOf(f.DBGrid));
    ASSERT_NE(area, nullptr);
    for (int drag = 0; drag < 3; ++drag) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        guitest::Pump();
    }
    EXPECT_EQ(f.DBGrid->RowCount(), held + 1);
    EXPECT_EQ(Texts(dialogs), std::vector<String>{message});

    // Once the server is back, the next opening reads from the first record.
    f.Query->Close();
    ASSERT_TRUE(server.Start());
    f.Query->Open();
    EXPECT_EQ(f.Query->FieldByName("id")->AsInteger(), 1);
    EXPECT_EQ(f.Query->RecordCount(), 300000);
}

// A restart while the reading connection still has records to read: the
// title click finds both connections dead, opens them again and sorts, back
// on the same record, with either KeepConnection setting.
TEST_F(DatabaseFault, PostgresRestartedWhileRecordsAreStillToBeReadSortsOnATitleClick) {
    PrivatePostgres server;
    if (!server.Started()) GTEST_SKIP() << "no PostgreSQL server binaries";
    ExportForm f(server.ConnectionString(), "SELECT * FROM wide\nORDER BY id");
    f.Connection->Execute("CREATE TABLE wide (id INTEGER PRIMARY KEY, pad TEXT)");
    f.Connection->Execute("INSERT INTO wide SELECT i, repeat('x', 200) FROM generate_series(1, 300000) i");
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "KeepConnection" : "no KeepConnection");
        f.Connection->SetKeepConnection(keep);
        f.Query->SQL().SetText("SELECT * FROM wide\nORDER BY id");
        f.Query->Open();
        guitest::Pump();
        ASSERT_LT(f.Query->FetchedCount(), 1000);
        f.Query->SetRecNo(50);

        ASSERT_TRUE(server.Stop());
        ASSERT_TRUE(server.Start());
        ClickTitle(f.DBGrid, 1);  // "id": the same column, so descending
        EXPECT_EQ(Texts(dialogs), std::vector<String>{});
        dialogs.Dialogs.clear();
        ASSERT_TRUE(f.Query->Active());
        EXPECT_EQ(f.Query->SQL()[f.Query->SQL().Count() - 1], "\rORDER BY id DESC");
        EXPECT_EQ(f.DBGrid->CellText(1, 1), "300000");
        EXPECT_EQ(f.Query->FieldByName("id")->AsInteger(), 50);
        EXPECT_EQ(f.Query->RecNo(), 300000 - 50 + 1);
        f.Query->Close();
    }
}

TEST_F(DatabaseFault, SqliteFileMadeReadOnlyDuringAPostKeepsTheTypedValueUntilItCanBePosted) {
    TempDir dir;
    const String db = CopyDemoDatabase(dir);
    ReadOnlySwitch readOnly(dir);
    const String cs = "Provider=SQLite;Data Source=" + db;
    ExportForm f(cs);
    f.Query->Open();
    struct TLock : TComponent {
        using TComponent::TComponent;
        ReadOnlySwitch* sw = nullptr;
        void BeforePost(TDataSet*) { sw->SetWritable(false); }
    } lock(nullptr);
    lock.sw = &readOnly;
    f.Query->BeforePost = TMethod<void(TDataSet*)>(&lock, &TLock::BeforePost);

    TypeIntoCell(f.DBGrid, 2, 1, "Rosario");
    ASSERT_EQ(dialogs.Dialogs.size(), 1u);
    EXPECT_EQ(dialogs.Dialogs[0].Type, mtError);
    EXPECT_TRUE(Contains(dialogs.Dialogs[0].Text, "readonly") || Contains(dialogs.Dialogs[0].Text, "read-only"))
        << dialogs.Dialogs[0].Text;
    EXPECT_EQ(f.Query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(f.DBGrid->CellText(2, 1), "Rosario");

    // Moving to another record tries again and fails the same way; the value stays.
    RunWithExceptionHandler([&] { f.Query->Next(); });
    ASSERT_EQ(dialogs.Dialogs.size(), 2u);
    EXPECT_EQ(f.Query->RecNo(), 1);
    EXPECT_EQ(f.Query->FieldByName("Capital")->AsString(), "Rosario");

    f.Query->BeforePost = {};
    readOnly.SetWritable(true);
    f.Query->Next();
    EXPECT_EQ(f.Query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(StoredValue(cs, "Capital", "Argentina"), "Rosario");
}

// --------------------------------------------------------- data link file

TEST_F(DatabaseFault, DeletedDataLinkFileNamesTheFileAndTheNextOpenWorksOnceItIsBack) {
    TempDir dir;
    const String db = CopyDemoDatabase(dir);
    const String udl = dir.Write("DBDEMOS.udl", "Provider=SQLite\nData Source=db.sqlite\n");
    ExportForm f("FILE NAME=" + udl);
    f.Query->Open();
    f.Query->Close();
    f.Connection->Close();

    fs::remove(udl);
    try {
        f.Query->Open();
        ADD_FAILURE() << "opened without its data link file";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(Contains(e.what(), udl)) << e.what();
    }
    EXPECT_FALSE(f.Query->Active());
    EXPECT_FALSE(f.Connection->Connected());

    dir.Write("DBDEMOS.udl", "Provider=SQLite\nData Source=db.sqlite\n");
    f.Query->Open();
    EXPECT_EQ(f.Query->RecordCount(), 27);
}

// ------------------------------------------------- typed values and exports

TEST_F(DatabaseFault, AValueLeftInTheCellEditorReachesTheExportAndTheDatabase) {
    TempDir dir;
    const String cs = "Provider=SQLite;Data Source=" + CopyDemoDatabase(dir);
    auto server = TMemorySpreadsheet::Create();
    auto registration = server->Register();
    ExportForm f(cs);
    f.Query->Open();
    f.Query->SetRecNo(3);  // Brazil, grid row 3

    // Typed, not confirmed: the editor still holds the text when the user
    // right-clicks the grid for the export.
    TypeIntoCell(f.DBGrid, 2, 3, "Rio", false);
    ASSERT_TRUE(f.DBGrid->EditorMode());
    PickExport(f.DBGrid);

    EXPECT_EQ(Texts(dialogs), std::vector<String>{});
    ASSERT_EQ(server->WorkbookCount(), 1);
    EXPECT_EQ(server->Cell(0, "A2"), "Argentina");  // every record, from the first
    EXPECT_EQ(server->Cell(0, "A28"), "Venezuela");
    EXPECT_EQ(server->Cell(0, "B4"), "Rio");
    EXPECT_EQ(f.Query->RecNo(), 3);
    EXPECT_EQ(StoredValue(cs, "Capital", "Brazil"), "Rio");
}

// A statement that fails at record 7,000: the export writes every record
// read before the failure, then shows the engine's message. (SQLite: its
// count sizes the progress; where the engine has no cheap count the export
// asks RecordCount first, which raises before the pass.)
TEST_F(DatabaseFault, AnExportOfAStatementThatFailsPartWayWritesEveryRecordReadThenRaises) {
    TempDir dir;
    auto server = TMemorySpreadsheet::Create();
    auto registration = server->Register();
    ExportForm f("Provider=SQLite;Data Source=" + CopyDemoDatabase(dir),
                 "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 10000)\n"
                 "SELECT n, CASE WHEN n = 7000 THEN json('bad') ELSE n END AS v FROM s");
    f.Query->Open();
    PickExport(f.DBGrid);
    // The export says so; the grid, which reads a screen ahead of its record,
    // may say the same once more when it gets its controls back.
    ASSERT_FALSE(dialogs.Dialogs.empty());
    const String text = dialogs.Dialogs[0].Text;
    EXPECT_TRUE(Contains(text, "ADOQuery1: reading the records failed after record 6999: malformed JSON")) << text;
    EXPECT_LE(dialogs.Dialogs.size(), 2u);
    for (const String& t : Texts(dialogs)) EXPECT_EQ(t, text);
    ASSERT_EQ(server->WorkbookCount(), 1);
    EXPECT_EQ(server->Cell(0, "A2"), "1");
    EXPECT_EQ(server->Cell(0, "A7000"), "6999");
    EXPECT_EQ(server->Cell(0, "B7000"), "6999");
    EXPECT_EQ(server->Cell(0, "A7001"), "");
    EXPECT_TRUE(f.DBGrid->Enabled());
    EXPECT_EQ(f.Query->RecNo(), 1);  // back on the record it started from
}

TEST_F(DatabaseFault, AnExportOrATitleClickAfterAFailedPostNeverDropsTheValue) {
    TempDir dir;
    const String db = CopyDemoDatabase(dir);
    ReadOnlySwitch readOnly(dir);
    const String cs = "Provider=SQLite;Data Source=" + db;
    auto server = TMemorySpreadsheet::Create();
    auto registration = server->Register();
    ExportForm f(cs);
    f.Query->Open();
    readOnly.SetWritable(false);
    TypeIntoCell(f.DBGrid, 2, 1, "Rosario");
    ASSERT_EQ(dialogs.Dialogs.size(), 1u);

    // The export posts first: it fails with the same error, the value stays.
    PickExport(f.DBGrid);
    ASSERT_EQ(dialogs.Dialogs.size(), 2u);
    EXPECT_EQ(dialogs.Dialogs[1].Text, dialogs.Dialogs[0].Text);
    EXPECT_EQ(f.Query->FieldByName("Capital")->AsString(), "Rosario");
    EXPECT_TRUE(f.DBGrid->Enabled());

    // A title click would change the SQL, which closes the query: it posts
    // first, and leaves the query as it was when that fails.
    const String sql = f.Query->SQL().Text();
    ClickTitle(f.DBGrid, 2);
    ASSERT_EQ(dialogs.Dialogs.size(), 3u);
    EXPECT_EQ(f.Query->SQL().Text(), sql);
    EXPECT_TRUE(f.Query->Active());
    EXPECT_EQ(f.Query->FieldByName("Capital")->AsString(), "Rosario");

    readOnly.SetWritable(true);
    ClickTitle(f.DBGrid, 2);
    EXPECT_EQ(dialogs.Dialogs.size(), 3u);
    EXPECT_EQ(StoredValue(cs, "Capital", "Argentina"), "Rosario");
    EXPECT_EQ(f.Query->SQL()[f.Query->SQL().Count() - 1], "\rORDER BY Capital");
    EXPECT_TRUE(f.Query->Active());
}
