// Starting, losing and waiting for an office: each test runs its own private
// office (own pipe and profile under the build tree), never the shared one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "classlib/automation/Excel.h"
#include "classlib/automation/Office.h"
#include "classlib/core/Waits.h"
#include "support/OfficeSkip.h"
#include "tests/automation/OfficeTestSupport.h"

using namespace classlib;
using namespace officetest;
using Clock = std::chrono::steady_clock;

namespace {

class PrivateOffice : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv("SHEETCAST_TEST_PRIVATE_OFFICE");
        if (!dir) GTEST_SKIP() << "needs SHEETCAST_TEST_PRIVATE_OFFICE";
        if (const std::string why = testsupport::OfficeProgramSkipReason(); !why.empty()) GTEST_SKIP() << why;
        pipe_ = "sheetcast-private-" + std::to_string(getpid());
        static const TOfficeSettings initial = OfficeSettings();
        TOfficeSettings s = initial;
        s.PipeName = pipe_;
        s.ProfileDir = String(dir) + "/profile";
        s.Headless = THeadless::Always;
        s.StartTimeoutMs = 120000;
        s.CallTimeoutMs = 30000;
        s.WriteBehind = true;
        SetOfficeSettings(s);
    }
    void TearDown() override { KillOffice(pipe_); }

    // Gives calls a deadline of `callTimeoutMs` and connects `app` to a new
    // instance of the private office, with an empty workbook.
    static void ConnectWithDeadline(TExcelApplication& app, int callTimeoutMs) {
        TOfficeSettings s = OfficeSettings();
        s.CallTimeoutMs = callTimeoutMs;
        SetOfficeSettings(s);
        app.SetConnectKind(ckNewInstance);
        app.Connect();
        app.Workbooks()->Add(EmptyParam(), 0);
    }

    std::string pipe_;
};

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

TEST_F(PrivateOffice, MissingOrFailingOfficeProgramRaisesPromptly) {
    for (const char* program : {"/nonexistent/soffice", "no-such-soffice-program", "/bin/false"}) {
        SCOPED_TRACE(program);
        TOfficeSettings s = OfficeSettings();
        s.OfficePath = program;
        SetOfficeSettings(s);
        TExcelApplication app(nullptr);
        auto start = Clock::now();
        try {
            app.Connect();
            ADD_FAILURE() << "connected";
        } catch (const EOleSysError& e) {
            EXPECT_EQ(e.ErrorCode(), CO_E_SERVER_EXEC_FAILURE);
            EXPECT_NE(e.Message().find(program), String::npos) << e.Message();
        }
        EXPECT_LT(SecondsSince(start), 2.0);
        EXPECT_FALSE(app.Connected());
    }
}

TEST_F(PrivateOffice, OfficeKilledDuringAnExportGivesAClearErrorAndTheNextConnectStartsAFreshOne) {
    {
        TExcelApplication app(nullptr);
        app.SetConnectKind(ckNewInstance);
        app.Connect();
        app.Workbooks()->Add(EmptyParam(), 0);
        pid_t office = OfficeProcess(pipe_);
        ASSERT_NE(office, 0);
        bool failed = false;
        for (int row = 1; row <= 200000 && !failed; ++row) {
            if (row == 2000) kill(office, SIGKILL);
            try {
                for (char c = 'A'; c <= 'E'; ++c) WriteCell(app, String(1, c) + IntToStr(row), "value");
            } catch (const EOleSysError& e) {
                failed = true;
                EXPECT_EQ(e.ErrorCode(), RPC_E_DISCONNECTED) << e.Message();
                EXPECT_NE(e.Message().find("connection to the office was lost"), String::npos) << e.Message();
            }
        }
        EXPECT_TRUE(failed);
        // Every later call fails the same way, without touching the dead link.
        EXPECT_THROW(app.Workbooks()->Add(EmptyParam(), 0), EOleSysError);
    }  // freeing the object raises nothing
    KillOffice(pipe_);

    TExcelApplication again(nullptr);
    again.Connect();  // running or new: the dead office is gone, so a new one starts
    again.Workbooks()->Add(EmptyParam(), 0);
    WriteCell(again, "A1", "fresh");
    EXPECT_EQ(ReadCell(again, "A1"), Variant("fresh"));
    EXPECT_NE(OfficeProcess(pipe_), 0);
}

TEST_F(PrivateOffice, StoppedOfficeGivesAnErrorWithinTheDeadline) {
    TExcelApplication app(nullptr);
    ConnectWithDeadline(app, 2000);
    WriteCell(app, "A1", "before");
    pid_t office = OfficeProcess(pipe_);
    ASSERT_NE(office, 0);
    ASSERT_EQ(kill(office, SIGSTOP), 0);
    auto start = Clock::now();
    try {
        ReadCell(app, "A1");
        ADD_FAILURE() << "answered";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), RPC_E_TIMEOUT) << e.Message();
        EXPECT_NE(e.Message().find("did not answer within 2000 ms"), String::npos) << e.Message();
    }
    double waited = SecondsSince(start);
    EXPECT_GE(waited, 1.9);
    EXPECT_LT(waited, 10.0);
    EXPECT_THROW(WriteCell(app, "A2", "after"), EOleSysError);
    KillOffice(pipe_);
}

namespace {

std::atomic<int> waits{0};
TWaitResult CountingWait(TWait& wait) {
    ++waits;
    while (!wait.Block(1000)) {
    }
    return TWaitResult::Done;
}

}  // namespace

// Cell writes that only join the write-behind queue are answered by the Calc
// module on the calling thread: with the office stopped they still return at
// once, without a wait. The write that would send the queue goes to the
// office thread, waits, and fails at that very cell when the deadline passes.
TEST_F(PrivateOffice, WithTheOfficeStoppedQueuedCellWritesReturnAtOnceAndTheSendingOneWaits) {
    TExcelApplication app(nullptr);
    ConnectWithDeadline(app, 2000);
    for (const char* a : {"A1", "B1", "C1", "D1", "E1"}) WriteCell(app, a, a);
    // A read goes to the office and back through the office thread: what was
    // handed to that thread before (releases, the end of the connect) is
    // done, and the link has looked into any bridge that ended before (an
    // earlier test's office), so what follows is counted from a settled
    // state rather than from however far those got meanwhile.
    EXPECT_EQ(ReadCell(app, "A1"), Variant("A1"));
    pid_t office = OfficeProcess(pipe_);
    ASSERT_NE(office, 0);
    const TWaitHandler previous = SetWaitHandler(&CountingWait);
    waits = 0;
    ASSERT_EQ(kill(office, SIGSTOP), 0);
    auto start = Clock::now();
    for (int r = 2; r <= 200; ++r)
        for (const char* c : {"A", "B", "C", "D", "E"}) WriteCell(app, c + IntToStr(r), "v" + IntToStr(r));
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_EQ(waits.load(), 0);
    start = Clock::now();
    try {
        WriteCell(app, "H1", "breaks the run");
        ADD_FAILURE() << "the queue was sent to a stopped office";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), RPC_E_TIMEOUT) << e.Message();
    }
    EXPECT_GE(SecondsSince(start), 1.9);
    EXPECT_GE(waits.load(), 1);
    kill(office, SIGCONT);
    SetWaitHandler(previous);
    KillOffice(pipe_);
}

// ------------------------------------------------- a start that is let go

namespace {

// office_start_program as a process of its own, its standard input and
// output on pipes, with `env` added to this test's environment.
struct Program {
    pid_t pid = 0;
    int in = -1;   // its standard input
    int out = -1;  // its standard output

    Program(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<std::string> all = {OFFICE_START_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> vars(env);
        for (char** e = environ; *e; ++e) vars.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
    }
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (in >= 0) close(in);
        if (out >= 0) close(out);
    }
    std::string ReadLine() {
        std::string line;
        char c;
        while (read(out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void Go() {
        const char nl = '\n';
        (void)!write(in, &nl, 1);
    }
    void Signal(int sig) { kill(pid, sig); }
    // Waits up to `seconds` for its end; false when it is still running.
    bool Ended(double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = 0;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// Every process whose command line names `pipe`, gathered every 10 ms
// while it runs: the office processes that a start spawned, seen from here.
class ProcessWatch {
public:
    explicit ProcessWatch(std::string pipe)
        : thread_([this, needle = "name=" + pipe + ";"] {
              while (!stop_) {
                  for (pid_t p : ProcessesWith(needle)) {
                      std::lock_guard<std::mutex> lock(mutex_);
                      seen_.insert(p);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~ProcessWatch() {
        stop_ = true;
        thread_.join();
    }
    std::set<pid_t> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::set<pid_t> seen_;
    std::thread thread_;
};

void RemoveTree(const std::string& path) {
    int status = 0;
    RunProgram("/bin/rm", {"-rf", path}, status);
}

// The process runs (a zombie has ended) and is still the one that named
// `needle` (its number was not reused).
bool Runs(pid_t pid, const std::string& needle) {
    std::string text;
    try {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return false;  // it ended while its file was read (ESRCH)
    }
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z') return false;
    return CommandLine(std::to_string(pid)).find(needle) != std::string::npos;
}

// Waits up to `seconds` until none of `pids` runs; gives those that still do.
std::vector<pid_t> StillRunning(const std::set<pid_t>& pids, const std::string& needle, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        std::vector<pid_t> running;
        for (pid_t p : pids)
            if (Runs(p, needle)) running.push_back(p);
        if (running.empty() || Clock::now() >= until) return running;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

// An office that the program began to start, and whose start was let go
// (Cancel while it started, or the start's deadline), does not outlive the
// program, however the program ends; one it started and kept does, and so
// does an office that someone else started and the program attached to.
// Each row runs office_start_program with a fresh profile (a start of more
// than a second, so the Cancel 200 ms in finds it starting).
TEST_F(PrivateOffice, AnOfficeWhoseStartWasLetGoEndsWithTheProgramAndNoOtherOfficeIsTouched) {
    const std::string dir = std::getenv("SHEETCAST_TEST_PRIVATE_OFFICE");
    // Someone else's office on another pipe: started here, attached to by
    // every run of the program.
    const std::string otherPipe = pipe_ + "-other";
    {
        TOfficeSettings s = OfficeSettings();
        s.PipeName = otherPipe;
        s.ProfileDir = dir + "/profile-other";
        SetOfficeSettings(s);
        TExcelApplication app(nullptr);
        app.SetConnectKind(ckNewInstance);
        app.Connect();
    }
    const pid_t other = OfficeProcess(otherPipe);
    ASSERT_NE(other, 0);
    const std::string otherNeedle = "name=" + otherPipe + ";";

    struct Row {
        const char* start;  // how the start goes (office_start_program)
        const char* end;    // how the program ends
        int signal;         // sent by the test after the outcome line (0: none)
        const char* outcome;
        bool endsWhileRunning;  // ended before the program ends
        bool kept;              // outlives the program
    };
    const Row rows[] = {
        {"cancel", "return", 0, "cancelled", false, false},
        {"cancel", "exit", 0, "cancelled", false, false},
        {"cancel", "abort", 0, "cancelled", false, false},
        {"cancel", "throw", 0, "cancelled", false, false},
        {"cancel", "wait", SIGKILL, "cancelled", false, false},
        {"cancel", "wait", SIGTERM, "cancelled", false, false},
        {"cancel", "wait", 0, "cancelled", true, false},
        {"deadline", "wait", 0, "failed", true, false},
        {"keep", "return", 0, "connected", false, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.start) + " / " + row.end + " / signal " + std::to_string(row.signal));
        const std::string pipe = pipe_ + "-letgo-" + std::to_string(++n);
        const std::string needle = "name=" + pipe + ";";
        const std::string profile = dir + "/letgo-" + std::to_string(n);
        RemoveTree(profile);  // a fresh profile: a start of more than a second
        std::set<pid_t> seen;
        {
            ProcessWatch watch(pipe);
            Program program({row.start, row.end, otherPipe},
                            {"SHEETCAST_OFFICE_PIPE=" + pipe, "SHEETCAST_OFFICE_PROFILE=" + profile,
                             "SHEETCAST_OFFICE_HEADLESS=1",
                             // A program that ends while its office thread is in a
                             // start: no leak check of what that thread holds.
                             "LSAN_OPTIONS=detect_leaks=0",
                             std::string("SHEETCAST_OFFICE_START_TIMEOUT=") +
                                 (std::string(row.start) == "deadline" ? "300" : "120000")});
            ASSERT_GT(program.pid, 0);
            EXPECT_EQ(program.ReadLine(), row.outcome);
            seen = watch.Seen();
            EXPECT_FALSE(seen.empty()) << "no office process was seen starting";
            if (row.endsWhileRunning) {
                EXPECT_EQ(StillRunning(seen, needle, 60), std::vector<pid_t>{}) << "while the program runs";
                seen = watch.Seen();
            }
            if (row.signal)
                program.Signal(row.signal);
            else
                program.Go();
            if (!row.endsWhileRunning || row.signal) {
                EXPECT_TRUE(program.Ended(30)) << "the program did not end";
            }
            seen = watch.Seen();
        }
        if (row.kept) {
            EXPECT_NE(OfficeProcess(pipe), 0) << "the kept office ended with the program";
            KillOffice(pipe);
        } else {
            EXPECT_EQ(StillRunning(seen, needle, 15), std::vector<pid_t>{}) << "an office process outlived the program";
        }
        KillOffice(pipe);
        EXPECT_TRUE(Runs(other, otherNeedle)) << "the office someone else started was touched";
    }
    // Nothing the program forked for its offices is left.
    EXPECT_EQ(ProcessesWith(OFFICE_START_PROGRAM), std::vector<pid_t>{});
    KillOffice(otherPipe);
}
