// Column letters are never empty, capital letters only, at most seven, and
// parse back to the column number.
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "Sheetcast/Sheetcast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t raw = 0;
    std::memcpy(&raw, data, size < sizeof raw ? size : sizeof raw);
    const int32_t col = static_cast<int32_t>(raw % 2147483647u) + 1;
    static TSheetcast sheetcast(nullptr);
    const classlib::String letters = sheetcast.GetColA2Z(col);
    FUZZ_CHECK(!letters.empty() && letters.size() <= 7);
    int64_t back = 0;
    for (char c : letters) {
        FUZZ_CHECK(c >= 'A' && c <= 'Z');
        back = back * 26 + (c - 'A' + 1);
    }
    FUZZ_CHECK(back == col);
    return 0;
}
