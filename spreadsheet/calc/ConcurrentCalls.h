// ConcurrentCalls: independent remote calls at once, so that their round
// trips overlap. Free of UNO.
#pragma once

#include <cstddef>
#include <functional>

namespace calc {

// Runs call(0) .. call(n - 1) on up to eight threads at once. Each is a short
// chain of remote calls that none of the others depends on; the office runs
// them one after another, but their round trips overlap, and a round trip
// costs more than the office's work for such a call. They run under the
// calling thread's Deadline, whose expiry ends every one of them. Once all
// have ended, the failure of the lowest index is raised.
void ConcurrentCalls(size_t n, const std::function<void(size_t)>& call);

}  // namespace calc
