/*
 * Keeps one wait handler for the whole process and one position sink per thread; without a
 * handler, `WaitFor` blocks in rounds of 1000 ms until the work is done.
 */
#include "classlib/core/Waits.h"

#include <atomic>
#include <utility>

namespace classlib {

namespace {
std::atomic<TWaitHandler> handler{nullptr};
thread_local TPositionSink* t_sink = nullptr;
}  // namespace

TPositionScope::TPositionScope(TPositionSink* sink) : previous_(std::exchange(t_sink, sink)) {}
TPositionScope::~TPositionScope() { t_sink = previous_; }

void ReportPosition(int done, int total, const char* what) {
    if (!t_sink) return;
    t_sink->total.store(total, std::memory_order_relaxed);
    t_sink->what.store(what, std::memory_order_relaxed);
    // Stored last, with release: a reader that sees this `done` also sees its `total` and `what`.
    t_sink->done.store(done, std::memory_order_release);
}

TWaitHandler SetWaitHandler(TWaitHandler h) { return handler.exchange(h); }

TWaitResult WaitFor(TWait& wait) {
    if (TWaitHandler h = handler.load()) return h(wait);
    while (!wait.Block(1000)) {
    }
    return TWaitResult::Done;
}

}  // namespace classlib
