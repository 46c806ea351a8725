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
};

enum class TWaitResult { Done, Cancelled };

// Returns Done when the work finished, Cancelled when the user cancelled it
// (the work may still be running then: the caller lets go of it).
using TWaitHandler = TWaitResult (*)(TWait& wait);

// Installs the handler (null: block). Gives the one it replaced.
TWaitHandler SetWaitHandler(TWaitHandler handler);
// Waits for `wait` through the installed handler.
TWaitResult WaitFor(TWait& wait);

}  // namespace classlib
