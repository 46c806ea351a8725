// Benchmark of the code page conversion, printed as "name: value" lines:
//   codepage_8k_invalid_us  ToUtf16 of 8 KB of bytes that are no UTF-8 (Big5
//       text), in microseconds (goal <= 1000)
//   codepage_8k_valid_us    the same for 8 KB of valid UTF-8 Chinese text
#include <chrono>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "classlib/core/SysUtils.h"

using namespace classlib;

namespace {

double MicrosecondsPerConversion(const String& text) {
    std::vector<double> runs;
    size_t sink = 0;
    for (int run = 0; run < 7; ++run) {
        const int reps = 200;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) sink += ToUtf16(text).size();
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        runs.push_back(took.count() / reps);
    }
    if (sink == 0) std::fprintf(stderr, "nothing converted\n");
    return bench::Median(runs);
}

}  // namespace

int main() {
    String big5, utf8;
    while (big5.size() < 8192) big5 += "\xA4\xA4\xA4\xE5";    // 中文 in Big5: no UTF-8
    while (utf8.size() + 6 <= 8192) utf8 += "\xE4\xB8\xAD\xE6\x96\x87";  // 中文 in UTF-8
    std::printf("codepage_8k_invalid_us: %.1f\n", MicrosecondsPerConversion(big5));
    std::printf("codepage_8k_valid_us: %.1f\n", MicrosecondsPerConversion(utf8));
    return 0;
}
