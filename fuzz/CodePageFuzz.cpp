// The conversion between the system code page (UTF-8) and UTF-16: any bytes
// convert without a crash, valid text round-trips exactly, and every invalid
// sequence becomes U+FFFD rather than vanishing.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "classlib/core/SysUtils.h"

using namespace classlib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const String s(reinterpret_cast<const char*>(data), size);
    const WideString w = ToUtf16(s);
    FUZZ_CHECK(w.size() <= s.size());
    bool replaced = false;
    for (char16_t c : w) replaced |= c == 0xFFFD;
    const String back = FromUtf16(w);
    // Text without replacements came in valid and goes back byte for byte.
    if (!replaced) FUZZ_CHECK(back == s);
    // The result is always valid: converting it again changes nothing.
    FUZZ_CHECK(ToUtf16(back) == w);
    // The validity check agrees with the decoder: its valid prefix decodes
    // without a replacement, and text that decoded without one is all valid.
    const size_t valid = Utf8ValidPrefix(s);
    FUZZ_CHECK(valid <= s.size() && Utf8ValidPrefix(back) == back.size());
    if (!replaced) FUZZ_CHECK(valid == s.size());
    const WideString head = ToUtf16(s.substr(0, valid));
    FUZZ_CHECK(FromUtf16(head) == s.substr(0, valid));

    // Any UTF-16 unit sequence converts; paired text round-trips.
    WideString units;
    for (size_t i = 0; i + 1 < size; i += 2) units.push_back(char16_t(data[i] | (data[i + 1] << 8)));
    const WideString again = ToUtf16(FromUtf16(units));
    bool lone = false;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) ++i;
            else lone = true;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            lone = true;
        }
    }
    if (!lone) FUZZ_CHECK(again == units);
    return 0;
}
