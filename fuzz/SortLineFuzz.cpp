// The sort-line rewrite: it appends the sort line "\rORDER BY key[ DESC]",
// or changes one line that holds ORDER BY: moved to the end as the sort line,
// replaced in its place by the sort line, or, with more code on it, holding
// the clause "ORDER BY key[ DESC]" where its old clause stood, the text
// before and after kept (a blank between it and a word after it). Every other line keeps its text and order. On text
// without quotes, comments, parentheses or dollar signs the changed line is
// the last that holds ORDER BY as words, and a second click with a plain key
// reverses the order in the same shape. The code of the lines keeps each
// line's length and only ever hides bytes; marking comments apart changes
// only hidden bytes.
// Input: the field name, then the SQL lines, separated by LF.
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "Sheetcast/Sheetcast.h"
#include "classlib/data/SqlText.h"

using namespace classlib;

namespace {

bool IsWordByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// "ORDER BY" as words of a line's code, ASCII case ignored.
bool HoldsOrderBy(const String& line) {
    const String upper = UpperCase(line);
    for (size_t at = upper.find("ORDER BY"); at != String::npos; at = upper.find("ORDER BY", at + 1))
        if ((at == 0 || !IsWordByte(upper[at - 1])) && (at + 8 == upper.size() || !IsWordByte(upper[at + 8])))
            return true;
    return false;
}

// True where `out` is `in` with one part of it replaced by `clause`.
bool HoldsClauseInPlace(const String& out, const String& in, const String& clause) {
    for (size_t p = out.find(clause); p != String::npos; p = out.find(clause, p + 1)) {
        const size_t tail = out.size() - p - clause.size();
        if (p + tail <= in.size() && in.compare(0, p, out, 0, p) == 0 &&
            in.compare(in.size() - tail, tail, out, p + clause.size(), tail) == 0)
            return true;
    }
    return false;
}

// The line the rewrite changed (in.size() for an appended sort line), after
// checking that the lines are of one of the shapes above.
size_t ChangedLine(const std::vector<String>& in, const std::vector<String>& code, const TStringList& sql,
                   const String& clause) {
    const size_t n = in.size(), count = static_cast<size_t>(sql.Count());
    const String sortLine = "\r" + clause;
    FUZZ_CHECK(count == n || count == n + 1);
    size_t d = 0;
    while (d < n && d < count && sql[static_cast<int>(d)] == in[d]) ++d;
    if (count == n + 1) {
        FUZZ_CHECK(d == n && sql[static_cast<int>(n)] == sortLine);
        return n;
    }
    if (d == n) {  // a clause rewritten into itself (a key holding DESC)
        while (d > 0 && !(HoldsOrderBy(code[d - 1]) && HoldsClauseInPlace(sql[static_cast<int>(d - 1)], in[d - 1], clause)))
            --d;
        FUZZ_CHECK(d > 0);
        return d - 1;
    }
    FUZZ_CHECK(HoldsOrderBy(code[d]));
    bool moved = sql[static_cast<int>(n - 1)] == sortLine, inPlace = true;
    for (size_t j = d; j + 1 < n; ++j) moved = moved && sql[static_cast<int>(j)] == in[j + 1];
    for (size_t j = d + 1; j < n; ++j) inPlace = inPlace && sql[static_cast<int>(j)] == in[j];
    const String& line = sql[static_cast<int>(d)];
    inPlace = inPlace && (line == sortLine || HoldsClauseInPlace(line, in[d], clause) ||
                          HoldsClauseInPlace(line, in[d], clause + " "));
    FUZZ_CHECK(moved || inPlace);
    return d;
}

}  // namespace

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
    // The code hides bytes only; with comments marked apart, it differs only
    // where it hides.
    const std::vector<String> code = SqlCodeOfLines(sql), marked = SqlCodeOfLines(sql, '\x02');
    FUZZ_CHECK(code.size() == in.size() && marked.size() == in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        FUZZ_CHECK(code[i].size() == in[i].size() && marked[i].size() == in[i].size());
        for (size_t k = 0; k < in[i].size(); ++k) {
            FUZZ_CHECK(code[i][k] == in[i][k] || code[i][k] == kSqlHidden);
            FUZZ_CHECK(marked[i][k] == code[i][k] || (code[i][k] == kSqlHidden && marked[i][k] == '\x02'));
        }
    }
    const bool descending = ReplaceSortLine(sql, field, field);
    const String clause = "ORDER BY " + field + (descending ? " DESC" : "");
    const size_t changed = ChangedLine(in, code, sql, clause);
    if (changed == in.size()) FUZZ_CHECK(!descending);
    if (text.find_first_of("'\"`[-/$()") != String::npos) return 0;
    size_t last = in.size();
    for (size_t i = 0; i < in.size(); ++i)
        if (HoldsOrderBy(code[i])) last = i;
    FUZZ_CHECK(changed == last);
    if (!IsPlainSqlIdentifier(field)) return 0;
    std::vector<String> once;
    for (int i = 0; i < sql.Count(); ++i) once.push_back(sql[i]);
    const bool again = ReplaceSortLine(sql, field, field);
    FUZZ_CHECK(again == !descending);
    FUZZ_CHECK(sql.Count() == static_cast<int>(once.size()));
    return 0;
}
