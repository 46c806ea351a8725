// The office thread over the in-memory server: every call runs on one other
// thread with the same results, refusals and texts as a direct call; every
// reference is released; Cancel drops the connection of a hung call, lets go
// of one that ignores the drop, and the next connect works.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "classlib/automation/Apartment.h"
#include "classlib/automation/Excel.h"
#include "classlib/core/Waits.h"
#include "spreadsheet/memory/MemorySpreadsheet.h"

using namespace classlib;
using memsheet::TMemorySpreadsheet;
using Clock = std::chrono::steady_clock;

namespace {

// A short client session: cells, a read, a fit, one refused write and one
// refused address; gives the texts of the errors it met.
std::vector<String> Session(TExcelApplication& app) {
    std::vector<String> errors;
    app.Connect();
    app.Workbooks()->Add(EmptyParam(), 0);
    for (const char* a : {"A1", "B1", "A2", "B2"}) {
        try {
            IDispatchPtr cell = GetObjectProperty(app.Cells(), xlRange, {Variant(a), Variant(a)});
            PutProperty(cell, xlValue, {Variant(String("t") + a)});
        } catch (const EOleException& e) {
            errors.push_back(e.Source() + ": " + e.Message());
        }
    }
    try {
        (void)GetObjectProperty(app.Cells(), xlRange, {Variant("ZZZZ9"), Variant("ZZZZ9")});
    } catch (const EOleException& e) {
        errors.push_back(e.Source() + ": " + e.Message());
    }
    IDispatchPtr cell = GetObjectProperty(app.Cells(), xlRange, {Variant("A2"), Variant("A2")});
    errors.push_back("read " + GetProperty(cell, xlValue).AsString());
    CallMethod(GetObjectProperty(app.Cells(), xlEntireColumn), xlAutoFit);
    app.SetVisible(0, true);
    errors.push_back(app.Workbooks()->Item(Variant(int32_t{1}))->Name());
    return errors;
}

std::shared_ptr<TMemorySpreadsheet> Server() {
    auto s = TMemorySpreadsheet::Create();
    s->RefuseCall("Range.put 6", 3);
    s->RefuseAddress("ZZZZ9");
    return s;
}

// Runs Session on a connection to `server`, registered for this session only.
std::vector<String> SessionOn(TClassServerPtr server) {
    TClassRegistration reg(CLASS_ExcelApplication, std::move(server));
    TExcelApplication app(nullptr);
    return Session(app);
}

// Makes AutoFit hang on `server` until the connection is dropped, as a call
// on a stopped office does until its bridge is disposed; `seen` gets every
// call first. Lives while the server may still be called.
class FitHangsUntilDrop {
public:
    explicit FitHangsUntilDrop(TMemorySpreadsheet& server, std::function<void(const memsheet::TCall&)> seen = {}) {
        server.OnCall = [this, seen = std::move(seen)](const memsheet::TCall& c) {
            if (seen) seen(c);
            if (c.Member != "method 237") return;
            std::unique_lock<std::mutex> lock(m_);
            hung_ = true;
            cv_.wait(lock, [&] { return dropped_; });
        };
        server.OnDropLink = [this] {
            std::lock_guard<std::mutex> lock(m_);
            dropped_ = true;
            cv_.notify_all();
        };
    }
    FitHangsUntilDrop(const FitHangsUntilDrop&) = delete;
    FitHangsUntilDrop& operator=(const FitHangsUntilDrop&) = delete;

    bool Hung() {
        std::lock_guard<std::mutex> lock(m_);
        return hung_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool dropped_ = false, hung_ = false;
};

// Waits as a user who presses Cancel after `patienceMs` would: the call gets
// its Cancel, then a short grace.
int patienceMs = 100;
TWaitResult CancellingWait(TWait& wait) {
    if (wait.Block(patienceMs)) return TWaitResult::Done;
    wait.Cancel();
    wait.Block(200);
    return TWaitResult::Cancelled;
}

// An AutoFit on `columns` that hangs ends by the user's Cancel: EAbort, well
// within two seconds.
void ExpectCancelledInTime(const IDispatchPtr& columns) {
    const auto start = Clock::now();
    EXPECT_THROW(CallMethod(columns, xlAutoFit), EAbort);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

class HandlerScope {
public:
    explicit HandlerScope(TWaitHandler h) : previous_(SetWaitHandler(h)) {}
    ~HandlerScope() { SetWaitHandler(previous_); }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

private:
    TWaitHandler previous_;
};

}  // namespace

TEST(OfficeThread, CallsRunOnOneOtherThreadWithTheResultsAndErrorsOfDirectCalls) {
    auto direct = Server();
    const std::vector<String> directErrors = SessionOn(direct);
    auto served = Server();
    std::set<std::thread::id> threads;
    served->OnCall = [&](const memsheet::TCall&) { threads.insert(std::this_thread::get_id()); };
    std::vector<String> servedErrors;
    {
        TClassRegistration reg(CLASS_ExcelApplication, ServeOnOfficeThread(served));
        TExcelApplication app(nullptr);
        servedErrors = Session(app);
        EXPECT_GT(served->OutstandingRefs(), 0);
    }
    EXPECT_EQ(servedErrors, directErrors);
    ASSERT_EQ(directErrors.size(), 4u);
    EXPECT_EQ(served->CallLog(), direct->CallLog());
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    // The last proxy waits for its releases: nothing is left on the server.
    EXPECT_EQ(served->OutstandingRefs(), 0);
    EXPECT_EQ(served->LiveObjects(), 0);
    EXPECT_EQ(served->Book(0).Cells.size(), 3u);
}

TEST(OfficeThread, CancelDropsTheConnectionOfAHungCallAndRaisesEAbort) {
    HandlerScope handler(&CancellingWait);
    auto server = TMemorySpreadsheet::Create();
    FitHangsUntilDrop fit(*server);
    TClassRegistration reg(CLASS_ExcelApplication, ServeOnOfficeThread(server));
    {
        TExcelApplication app(nullptr);
        app.Workbooks()->Add(EmptyParam(), 0);
        IDispatchPtr columns = GetObjectProperty(app.Cells(), xlEntireColumn);
        ExpectCancelledInTime(columns);
        EXPECT_TRUE(fit.Hung());
        EXPECT_EQ(server->LinkDrops(), 1);
        // The call ended within the grace: the same connection still serves.
        app.SetVisible(0, true);
        EXPECT_TRUE(server->Visible());
    }
    // The objects of the cancelled call go as the office thread unwinds it,
    // which a loaded machine (or a sanitizer) may hold up for a moment.
    for (int i = 0; i < 500 && server->OutstandingRefs() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server->OutstandingRefs(), 0);
}

TEST(OfficeThread, ACallThatIgnoresTheDropIsLetGoTheConnectionFailsAtOnceAndTheNextConnectWorks) {
    HandlerScope handler(&CancellingWait);
    auto stuck = TMemorySpreadsheet::Create();
    std::mutex m;
    std::condition_variable cv;
    bool release = false, returned = false;
    stuck->OnCall = [&](const memsheet::TCall& c) {
        if (c.Member != "method 237") return;
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
        returned = true;
        cv.notify_all();
    };
    {
        auto reg = std::make_unique<TClassRegistration>(CLASS_ExcelApplication, ServeOnOfficeThread(stuck));
        TExcelApplication app(nullptr);
        app.Workbooks()->Add(EmptyParam(), 0);
        IDispatchPtr columns = GetObjectProperty(app.Cells(), xlEntireColumn);
        ExpectCancelledInTime(columns);
        EXPECT_EQ(stuck->LinkDrops(), 1);
        // Its later calls fail at once, without queueing behind the hung one.
        try {
            app.SetVisible(0, true);
            ADD_FAILURE() << "a call on a let-go connection succeeded";
        } catch (const EOleSysError& e) {
            EXPECT_EQ(e.ErrorCode(), RPC_E_DISCONNECTED);
            EXPECT_NE(e.Message().find("cancelled"), String::npos) << e.Message();
        }
        // A new connect gets a fresh office thread while the old one hangs.
        auto fresh = TMemorySpreadsheet::Create();
        TClassRegistration freshReg(CLASS_ExcelApplication, ServeOnOfficeThread(fresh));
        TExcelApplication next(nullptr);
        next.Workbooks()->Add(EmptyParam(), 0);
        next.SetVisible(0, true);
        EXPECT_TRUE(fresh->Visible());
        columns = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    }
    // Once the hung call returns, the retired thread releases everything.
    {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return returned; }));
    }
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until && stuck->LiveObjects() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(stuck->OutstandingRefs(), 0);
    EXPECT_EQ(stuck->LiveObjects(), 0);
}

namespace {

// Calls the server says it answers from memory: ranges, cell writes, the
// application's Cells and the release of a range.
bool LocalRule(const memsheet::TCall& c) {
    return c.Member == "Cells" || c.Member == "get 197" || c.Member == "put 6" || c.Member == "get 246" ||
           (c.Object == "Range" && c.Member == "Release");
}

bool IsLocalMember(const String& member) {
    return member == "Cells" || member == "get 197" || member == "put 6" || member == "get 246";
}

}  // namespace

TEST(OfficeThread, CallsTheServerSaysAreLocalRunOnTheCallingThreadWithTheSameLogResultsAndErrors) {
    auto direct = Server();
    const std::vector<String> directErrors = SessionOn(direct);
    auto served = Server();
    served->LocalCalls = &LocalRule;
    std::vector<std::pair<String, std::thread::id>> seen;
    served->OnCall = [&](const memsheet::TCall& c) { seen.emplace_back(c.Member, std::this_thread::get_id()); };
    const std::vector<String> servedErrors = SessionOn(ServeOnOfficeThread(served));
    // The refused write and the refused address are reported at their own
    // calls, and the server saw the same calls in the same order.
    EXPECT_EQ(servedErrors, directErrors);
    EXPECT_EQ(served->CallLog(), direct->CallLog());
    const auto here = std::this_thread::get_id();
    int localHere = 0;
    for (const auto& [member, thread] : seen) {
        if (!IsLocalMember(member)) {
            EXPECT_NE(thread, here) << member << " ran on the calling thread";
        } else if (member != "Cells") {
            // A Cells right after a call whose releases are still pending goes
            // the long way; a range's calls follow a direct Cells.
            EXPECT_EQ(thread, here) << member << " went to the office thread";
        }
        if (thread == here) ++localHere;
    }
    EXPECT_GE(localHere, 12);
    // Ranges released on the calling thread, the rest on the office thread:
    // nothing is left on the server.
    EXPECT_EQ(served->OutstandingRefs(), 0);
    EXPECT_EQ(served->LiveObjects(), 0);
    EXPECT_EQ(served->Book(0).Cells.size(), 3u);
}

namespace {

// The second connection of the test below, and what its wait does.
TExcelApplication* other = nullptr;
int waitDepth = 0;
std::atomic<bool> fitReleased{false};
std::atomic<bool> writingNested{false};

// While the office thread hangs in a call, the waiting thread writes a cell
// through another connection of the same office thread (as a timer of the
// GUI thread could), then lets the hung call go.
TWaitResult WriteWhileWaiting(TWait& wait) {
    if (waitDepth++ == 0 && other) {
        std::thread release([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            fitReleased = true;
        });
        writingNested = true;
        IDispatchPtr cell = GetObjectProperty(other->Cells(), xlRange, {Variant("C3"), Variant("C3")});
        PutProperty(cell, xlValue, {Variant("nested")});
        writingNested = false;
        release.join();
    }
    while (!wait.Block(1000)) {
    }
    --waitDepth;
    return TWaitResult::Done;
}

}  // namespace

TEST(OfficeThread, ALocalCallWaitsWhileTheOfficeThreadRunsACall) {
    HandlerScope handler(&WriteWhileWaiting);
    auto server = TMemorySpreadsheet::Create();
    server->LocalCalls = &LocalRule;
    std::mutex m;
    // Each call of the nested write: its thread, and whether the fit had
    // been let go by then.
    std::vector<std::pair<std::thread::id, bool>> nested;
    server->OnCall = [&](const memsheet::TCall& c) {
        if (c.Member == "method 237")
            while (!fitReleased) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (writingNested && c.Member != "method 237") {
            std::lock_guard<std::mutex> lock(m);
            nested.emplace_back(std::this_thread::get_id(), fitReleased.load());
        }
    };
    TClassRegistration reg(CLASS_ExcelApplication, ServeOnOfficeThread(server));
    TExcelApplication first(nullptr), second(nullptr);
    first.Workbooks()->Add(EmptyParam(), 0);
    second.Connect();
    // A direct write of the second connection works while nothing runs.
    PutProperty(GetObjectProperty(second.Cells(), xlRange, {Variant("A1"), Variant("A1")}), xlValue,
                {Variant("before")});
    IDispatchPtr columns = GetObjectProperty(first.Cells(), xlEntireColumn);
    other = &second;
    CallMethod(columns, xlAutoFit);
    other = nullptr;
    // The nested write's first call was handed to the office thread and ran
    // after the hung call, never beside it on the waiting thread; once the
    // office thread was idle again, its other calls could be direct.
    ASSERT_EQ(nested.size(), 3u);
    EXPECT_NE(nested[0].first, std::this_thread::get_id());
    for (const auto& [thread, afterFit] : nested) EXPECT_TRUE(afterFit);
    EXPECT_EQ(server->Cell(0, "C3"), "nested");
    EXPECT_EQ(server->Cell(0, "A1"), "before");
}

TEST(OfficeThread, AfterCancelDroppedTheConnectionItsLocalCallsGoToTheOfficeThread) {
    HandlerScope handler(&CancellingWait);
    auto server = TMemorySpreadsheet::Create();
    server->LocalCalls = &LocalRule;
    std::vector<std::thread::id> writes;
    FitHangsUntilDrop fit(*server, [&](const memsheet::TCall& c) {
        if (c.Member == "put 6") writes.push_back(std::this_thread::get_id());
    });
    TClassRegistration reg(CLASS_ExcelApplication, ServeOnOfficeThread(server));
    {
        TExcelApplication app(nullptr);
        app.Workbooks()->Add(EmptyParam(), 0);
        // A call runs here only once the office thread has nothing left to
        // do (the releases of the objects before it), which on a loaded
        // machine may take a moment.
        for (int i = 0; i < 400 && (writes.empty() || writes.back() != std::this_thread::get_id()); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            PutProperty(GetObjectProperty(app.Cells(), xlRange, {Variant("A1"), Variant("A1")}), xlValue,
                        {Variant("a")});
        }
        ASSERT_FALSE(writes.empty());
        ASSERT_EQ(writes.back(), std::this_thread::get_id()) << "the write never ran on the calling thread";
        const size_t before = writes.size();
        EXPECT_THROW(CallMethod(GetObjectProperty(app.Cells(), xlEntireColumn), xlAutoFit), EAbort);
        PutProperty(GetObjectProperty(app.Cells(), xlRange, {Variant("A2"), Variant("A2")}), xlValue, {Variant("b")});
        ASSERT_EQ(writes.size(), before + 1);
        EXPECT_NE(writes.back(), std::this_thread::get_id());
    }
    EXPECT_EQ(server->OutstandingRefs(), 0);
    EXPECT_EQ(server->LiveObjects(), 0);
}

// Every connect tells the server whether its object reached the caller: a
// connect that was not cancelled is taken; one cancelled is let go, whether
// it ended within the Cancel's grace or only after it was given up on; and
// the objects of a let-go connect are released without waiting for another
// call.
TEST(OfficeThread, EveryConnectTellsTheServerWhetherItsObjectWasTakenOrLetGo) {
    struct TSlowStart : IClassServer {
        std::shared_ptr<TMemorySpreadsheet> server = TMemorySpreadsheet::Create();
        int delayMs = 0;
        HRESULT GetActiveObject(IUnknown** out) override { return server->GetActiveObject(out); }
        HRESULT CreateInstance(IUnknown** out) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            return server->CreateInstance(out);
        }
    };
    const struct {
        int delayMs;
        bool cancelled;
    } cases[] = {
        {0, false},    // taken
        {150, true},   // cancelled at 100 ms, ended within the grace
        {600, true},   // cancelled, given up on, ended later
    };
    HandlerScope handler(&CancellingWait);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delayMs);
        auto slow = std::make_shared<TSlowStart>();
        slow->delayMs = c.delayMs;
        {
            TClassRegistration reg(CLASS_ExcelApplication, ServeOnOfficeThread(slow));
            TExcelApplication app(nullptr);
            app.SetConnectKind(ckNewInstance);
            if (c.cancelled) {
                EXPECT_THROW(app.Connect(), EAbort);
            } else {
                app.Connect();
                EXPECT_EQ(slow->server->ConnectsTaken(), 1);  // before any call of the caller's
            }
        }
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until && (slow->server->LiveObjects() != 0 ||
                                        slow->server->ConnectsTaken() + slow->server->ConnectsLetGo() == 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(slow->server->ConnectsTaken(), c.cancelled ? 0 : 1);
        EXPECT_EQ(slow->server->ConnectsLetGo(), c.cancelled ? 1 : 0);
        EXPECT_EQ(slow->server->LiveObjects(), 0);
    }
}
