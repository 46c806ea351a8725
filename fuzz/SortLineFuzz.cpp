// The sort-line rewrite: it removes at most one line, one that holds
// ORDER BY, keeps every other line in order and appends exactly one sort
// line. On text without quotes, comments or parentheses the removed line is
// exactly the last that holds ORDER BY. The code of the lines keeps each
// line's length and only ever hides bytes.
// Input: the field name, then the SQL lines, separated by LF.
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "Sheetcast/Sheetcast.h"
#include "Sheetcast/SqlCode.h"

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
    const std::vector<String> code = SqlCodeOfLines(sql);
    FUZZ_CHECK(code.size() == in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        FUZZ_CHECK(code[i].size() == in[i].size());
        for (size_t k = 0; k < in[i].size(); ++k) FUZZ_CHECK(code[i][k] == in[i][k] || code[i][k] == '\x01');
    }
    const bool descending = ReplaceSortLine(sql, field, field);

    const int n = static_cast<int>(in.size());
    FUZZ_CHECK(sql.Count() == n + 1 || sql.Count() == n);
    FUZZ_CHECK(sql[sql.Count() - 1] == "\rORDER BY " + field + (descending ? " DESC" : ""));
    // The removed line, if any: the first place where the lines differ.
    int removed = -1;
    if (sql.Count() == n) {
        removed = n - 1;
        for (int i = 0; i < n - 1; ++i)
            if (sql[i] != in[static_cast<size_t>(i)]) {
                removed = i;
                break;
            }
    }
    int j = 0;
    for (int i = 0; i < n; ++i) {
        if (i == removed) continue;
        FUZZ_CHECK(sql[j++] == in[static_cast<size_t>(i)]);
    }
    if (removed >= 0) FUZZ_CHECK(Pos("ORDER BY", UpperCase(in[static_cast<size_t>(removed)])) > 0);
    if (removed < 0) FUZZ_CHECK(!descending);
    // Without quotes, comments or parentheses the code is the text itself.
    if (text.find_first_of("'\"`[-/$()") == String::npos) {
        int last = -1;
        for (int i = 0; i < n; ++i)
            if (Pos("ORDER BY", UpperCase(in[static_cast<size_t>(i)])) > 0) last = i;
        FUZZ_CHECK(last == removed || (last >= 0 && removed >= 0 && in[static_cast<size_t>(last)] == in[static_cast<size_t>(removed)]));
    }
    return 0;
}
