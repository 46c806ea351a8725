// The sort-line rewrite: it removes at most one line, the last that holds
// ORDER BY, keeps every other line in order and appends exactly one sort line.
// Input: the field name, then the SQL lines, separated by LF.
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "Sheetcast/Sheetcast.h"

using namespace classlib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const String text(reinterpret_cast<const char*>(data), size);
    std::vector<String> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    const String field = parts.front();
    std::vector<String> in(parts.begin() + 1, parts.end());

    TStringList sql;
    for (const String& l : in) sql.Add(l);
    const bool descending = ReplaceSortLine(sql, field, field);

    const int n = static_cast<int>(in.size());
    FUZZ_CHECK(sql.Count() == n + 1 || sql.Count() == n);
    FUZZ_CHECK(sql[sql.Count() - 1] == "\rORDER BY " + field + (descending ? " DESC" : ""));
    int last = -1;
    for (int i = 0; i < n; ++i)
        if (Pos("ORDER BY", UpperCase(in[static_cast<size_t>(i)])) > 0) last = i;
    // Exactly the last ORDER BY line went; the rest stand as they stood.
    FUZZ_CHECK((last >= 0) == (sql.Count() == n));
    int j = 0;
    for (int i = 0; i < n; ++i) {
        if (i == last) continue;
        FUZZ_CHECK(sql[j++] == in[static_cast<size_t>(i)]);
    }
    if (last < 0) FUZZ_CHECK(!descending);
    return 0;
}
