/*
 * Routes a thread's wait to one process-wide handler, held in an atomic so that it can be swapped
 * while others wait.
 */
#include "classlib/core/Waits.h"

#include <atomic>

namespace classlib {

namespace {
std::atomic<TWaitHandler> handler{nullptr};
}  // namespace

TWaitHandler SetWaitHandler(TWaitHandler h) { return handler.exchange(h); }

TWaitResult WaitFor(TWait& wait) {
    if (TWaitHandler h = handler.load()) return h(wait);
    while (!wait.Block(1000)) {
    }
    return TWaitResult::Done;
}

}  // namespace classlib
