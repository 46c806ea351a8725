// Waits: how a thread waits for work that runs on another thread.
//
// A layer that hands work to a thread of its own (the automation layer's
// office thread) describes it as a `TWait` and calls `WaitFor`. Who waits is
// decided by the installed handler: the gui layer installs one that keeps the
// GUI thread's events flowing in a local event loop (repaints, timers, the
// progress dialog and its Cancel) until the work is done. Without a handler,
// or off the thread the handler serves, the thread simply blocks. No engine
// underneath: plain C++.
#pragma once

#include <atomic>

namespace classlib {

class TWait {
public:
    virtual ~TWait() = default;
    // True once the work has finished; safe from any thread.
    virtual bool Done() const = 0;
    // What the work is, for the user: "Fitting columns".
    virtual const char* Phase() const = 0;
    // The user cancelled: end the work as soon as possible (drop the
    // connection it waits on). Called on the waiting thread, once.
    virtual void Cancel() = 0;
    // Blocks the calling thread up to `ms` or until the work is done; true
    // once it is done.
    virtual bool Block(int ms) = 0;
    // `wake(context)` is called, from the working thread, once the work is
    // done (at once when it already is). One callback per wait.
    virtual void OnDone(void (*wake)(void*), void* context) = 0;
    // How far the work has come, when it says so (ReportPosition): `done`
    // of `total` `what` ("columns"). False while it has said nothing. Safe
    // from any thread.
    virtual bool Position(int& done, int& total, const char*& what) const {
        (void)done, (void)total, (void)what;
        return false;
    }
};

// Where the position of one piece of work goes: filled by the thread that
// does the work, read by the one that waits for it.
struct TPositionSink {
    std::atomic<int> done{-1};  // -1: nothing said
    std::atomic<int> total{0};
    std::atomic<const char*> what{""};
    bool Get(int& d, int& t, const char*& w) const {
        d = done.load(std::memory_order_acquire);
        if (d < 0) return false;
        t = total.load(std::memory_order_relaxed);
        w = what.load(std::memory_order_relaxed);
        return true;
    }
};

// Held by the thread that runs a piece of work while it runs it: what that
// work reports goes to `sink`.
class TPositionScope {
public:
    explicit TPositionScope(TPositionSink* sink);
    ~TPositionScope();
    TPositionScope(const TPositionScope&) = delete;
    TPositionScope& operator=(const TPositionScope&) = delete;

private:
    TPositionSink* previous_;
};

// For the code that does the work, on its thread: `done` of `total` `what`
// (a string that outlives the work) are finished. Costs two stores; does
// nothing where no TPositionScope is held.
void ReportPosition(int done, int total, const char* what);

enum class TWaitResult { Done, Cancelled };

// Returns Done when the work finished, Cancelled when the user cancelled it
// (the work may still be running then: the caller lets go of it).
using TWaitHandler = TWaitResult (*)(TWait& wait);

// Installs the handler (null: block). Gives the one it replaced.
TWaitHandler SetWaitHandler(TWaitHandler handler);
// Waits for `wait` through the installed handler.
TWaitResult WaitFor(TWait& wait);

}  // namespace classlib
