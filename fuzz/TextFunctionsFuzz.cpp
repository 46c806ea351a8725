// Byte-wise text functions: Trim removes only bytes 0..32 and only at the
// ends; upper-casing changes ASCII a..z only; Pos agrees with a plain search.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "classlib/core/SysUtils.h"

using namespace classlib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const String s(reinterpret_cast<const char*>(data), size);

    const String t = Trim(s);
    const size_t at = s.find(t);
    FUZZ_CHECK(at != String::npos);
    if (!t.empty()) {
        FUZZ_CHECK(static_cast<unsigned char>(t.front()) > 32 && static_cast<unsigned char>(t.back()) > 32);
    }
    // Everything cut off is a blank or a control byte.
    const size_t start = t.empty() ? s.size() : at;
    for (size_t i = 0; i < start; ++i) FUZZ_CHECK(static_cast<unsigned char>(s[i]) <= 32);
    for (size_t i = start + t.size(); i < s.size(); ++i) FUZZ_CHECK(static_cast<unsigned char>(s[i]) <= 32);
    FUZZ_CHECK(Trim(t) == t);
    FUZZ_CHECK(TrimLeft(TrimRight(s)) == t);

    const String u = UpperCase(s);
    FUZZ_CHECK(u.size() == s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        FUZZ_CHECK(u[i] == ((c >= 'a' && c <= 'z') ? char(c - 32) : c));
    }
    FUZZ_CHECK(SameText(s, u));

    const size_t half = size / 2;
    const String needle = s.substr(half, size - half > 4 ? 4 : size - half);
    const int p = Pos(needle, s);
    if (needle.empty()) FUZZ_CHECK(p == 0);
    else FUZZ_CHECK(p == static_cast<int>(s.find(needle)) + 1);
    return 0;
}
