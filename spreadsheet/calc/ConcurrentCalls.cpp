// ConcurrentCalls: the threads and the failures.
#include "spreadsheet/calc/ConcurrentCalls.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace calc {

void ConcurrentCalls(size_t n, const std::function<void(size_t)>& call) {
    constexpr size_t kThreads = 8;
    std::vector<std::exception_ptr> failures(n);
    std::atomic<size_t> next{0};
    const auto run = [&] {
        for (size_t i; (i = next++) < n;) {
            try {
                call(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < std::min(n, kThreads); ++t) helpers.emplace_back(run);
    } catch (const std::system_error&) {
        // No more threads to be had: the calls left go on fewer.
    }
    run();
    for (std::thread& h : helpers) h.join();
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);
}

}  // namespace calc
