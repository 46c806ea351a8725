// Random: the process's one pseudo-random generator.
//
// It starts from the same fixed state in every run, so the same sequence of
// draws gives the same numbers every time; nothing reseeds it unless a caller
// asks with `Randomize` or `SetRandSeed`. Draws below a bound are uniform
// (rejection sampling, no modulo bias). Use it from the GUI thread only.
#pragma once

#include <cstdint>

namespace classlib {

// A whole number from 0 to range - 1; 0 when range <= 0.
int32_t Random(int32_t range);
// A number in [0, 1).
double RandomFloat();

// Seeds the generator from the clock.
void Randomize();
// Sets the generator's state; the initial state is RandSeed() == 0.
void SetRandSeed(uint64_t seed);
uint64_t RandSeed();

}  // namespace classlib
