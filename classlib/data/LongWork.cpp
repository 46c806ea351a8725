// Long database work: the program's hook, which statements of either engine
// call while they run.
#include <mutex>
#include <utility>

#include "classlib/data/SqlCommon.h"

namespace classlib {

namespace {
// Holds one process-wide hook, its next due time and a pending stop under a single mutex, while a
// per-thread flag hides the hook from statements that the hook itself runs.
std::mutex g_hookMutex;
TLongDataWorkHook g_hook;
bool g_deferredStop = false;  // under g_hookMutex
std::chrono::steady_clock::time_point g_hookDue;  // under g_hookMutex

void SetDueFromNow() {
    g_hookDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongDataWorkTickMs);
}
thread_local bool t_hookRunning = false;
}  // namespace

TLongDataWorkHook SetLongDataWorkHook(TLongDataWorkHook hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    std::swap(g_hook, hook);
    // A stop left over from the previous hook must not cancel work under the new one.
    g_deferredStop = false;
    SetDueFromNow();
    return hook;
}

bool LongDataWorkHookRunning() { return t_hookRunning; }

namespace sql {

TLongDataWorkHook LongWorkHook() {
    if (t_hookRunning) return nullptr;
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // Returned as a copy, so the caller runs it without holding the mutex.
    return g_hook;
}

bool CallLongWorkHook(const TLongDataWorkHook& hook) {
    bool go = false;
    t_hookRunning = true;
    try {
        go = hook();
    } catch (...) {
        // A hook that throws counts as a stop.
        go = false;
    }
    t_hookRunning = false;
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // Counted from the hook's return, so a slow hook is not due again at once.
    SetDueFromNow();
    return go;
}

std::chrono::steady_clock::time_point LongWorkHookDue() {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_hookDue;
}

void DeferStop() {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_deferredStop = true;
}

bool TakeDeferredStop() {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // Taking the stop clears it, so one stop cancels one statement.
    return std::exchange(g_deferredStop, false);
}

}  // namespace sql
}  // namespace classlib
