// Starting, losing and waiting for an office: each test runs its own private
// office (own pipe and profile under the build tree), never the shared one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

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
