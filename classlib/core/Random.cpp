#include "classlib/core/Random.h"

#include <chrono>

namespace classlib {

namespace {

// splitmix64: small, fast, full-period over 2^64 and fine for UI sample data.
struct Generator {
    uint64_t seed = 0;
    uint64_t state = 0;

    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

Generator& TheGenerator() {
    static Generator g;
    return g;
}

}  // namespace

int32_t Random(int32_t range) {
    if (range <= 0) return 0;
    const uint64_t bound = static_cast<uint64_t>(range);
    // Reject the tail that would make some results more likely than others.
    // 2^64 mod bound: draws below it are rejected, leaving a multiple of bound.
    const uint64_t threshold = (0 - bound) % bound;
    uint64_t r;
    do {
        r = TheGenerator().Next();
    } while (r < threshold);
    return static_cast<int32_t>(r % bound);
}

double RandomFloat() { return static_cast<double>(TheGenerator().Next() >> 11) * 0x1.0p-53; }

void Randomize() {
    SetRandSeed(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
}

void SetRandSeed(uint64_t seed) {
    TheGenerator().seed = seed;
    TheGenerator().state = seed;
}

uint64_t RandSeed() { return TheGenerator().seed; }

}  // namespace classlib
