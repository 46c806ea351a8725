// SqlCodeOfLines: one pass over the lines with the lexer's state carried from
// line to line, since literals, comments and parentheses may span lines.
#include "Sheetcast/SqlCode.h"

using namespace classlib;

namespace {

// Neither a blank nor a word byte, so a keyword right beside hidden text still ends there when
// ReplaceSortLine looks for whole words.
constexpr char kHidden = '\x01';

bool IsWordByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           u >= 0x80;
}

// The tag of a dollar quote that opens at `i` ("$$" or "$tag$"), or false.
bool DollarTag(const String& s, size_t i, String& tag) {
    // A dollar sign inside a word opens nothing: in a$b$ the first one follows a word byte.
    if (s[i] != '$' || (i > 0 && IsWordByte(s[i - 1]))) return false;
    size_t j = i + 1;
    if (j < s.size() && s[j] >= '0' && s[j] <= '9') return false;  // $1 is a parameter
    while (j < s.size() && s[j] != '$' && IsWordByte(s[j])) ++j;
    if (j >= s.size() || s[j] != '$') return false;
    tag = s.substr(i, j - i + 1);
    return true;
}

enum class State { Code, Literal, EscapeLiteral, Quoted, Dollar, LineComment, BlockComment };

}  // namespace

// Each result line keeps the length of its source line, because bytes are overwritten and never
// removed; ReplaceSortLine relies on this when it cuts the original text at offsets found here.
// For example, ORDER BY f(a, 'x') keeps ORDER BY f, followed by eight hidden bytes. State, closing
// byte, tag and both counters live outside the loop so that a construct left open continues on the
// next line.
std::vector<String> SqlCodeOfLines(const TStringList& SQL) {
    std::vector<String> lines;
    State state = State::Code;
    char close = 0;   // the closing byte of a quoted identifier
    String tag;       // the tag of a dollar quote
    int comments = 0;  // nesting of block comments
    int depth = 0;     // parentheses
    for (int l = 0; l < SQL.Count(); ++l) {
        const String& in = SQL[l];
        String out = in;
        if (state == State::LineComment) state = State::Code;  // the line feed ended it
        for (size_t i = 0; i < in.size(); ++i) {
            const char c = in[i];
            const char next = i + 1 < in.size() ? in[i + 1] : '\0';
            switch (state) {
            case State::Code:
                if (c == '\'') {
                    // The E must stand alone as a prefix: E'a\'b' is one literal, while in
                    // NAME'...' the E belongs to a longer word and backslashes stay ordinary.
                    const bool escapes = i > 0 && (in[i - 1] == 'E' || in[i - 1] == 'e') && (i < 2 || !IsWordByte(in[i - 2]));
                    state = escapes ? State::EscapeLiteral : State::Literal;
                } else if (c == '"' || c == '`' || c == '[') {
                    state = State::Quoted;
                    close = c == '[' ? ']' : c;
                } else if (c == '-' && next == '-') {
                    state = State::LineComment;
                } else if (c == '/' && next == '*') {
                    state = State::BlockComment;
                    comments = 1;
                    out[i++] = kHidden;
                } else if (DollarTag(in, i, tag)) {
                    state = State::Dollar;
                    for (size_t k = 1; k < tag.size(); ++k) out[i++] = kHidden;
                } else if (c == '(') {
                    ++depth;
                } else if (c == ')' && depth > 0) {
                    // The closing parenthesis itself is still hidden; an unmatched one at depth 0
                    // is kept as code and cannot drive the depth negative.
                    --depth;
                } else if (depth == 0) {
                    // Continues the byte loop, skipping the overwrite after the switch.
                    continue;  // code of the statement itself: kept
                }
                break;
            case State::Literal:
                if (c == '\'') {
                    // A doubled quote is consumed as a pair, so 'it''s' remains one literal.
                    if (next == '\'') out[i++] = kHidden;
                    else state = State::Code;
                }
                break;
            case State::EscapeLiteral:
                if (c == '\\' && i + 1 < in.size()) out[i++] = kHidden;
                else if (c == '\'') {
                    if (next == '\'') out[i++] = kHidden;
                    else state = State::Code;
                }
                break;
            case State::Quoted:
                if (c == close) {
                    // Doubling escapes the closing byte for double quotes and backticks only; a
                    // bracketed name ends at its first ].
                    if (close != ']' && next == close) out[i++] = kHidden;
                    else state = State::Code;
                }
                break;
            case State::Dollar:
                if (c == '$' && in.compare(i, tag.size(), tag) == 0) {
                    for (size_t k = 1; k < tag.size(); ++k) out[i++] = kHidden;
                    state = State::Code;
                }
                break;
            case State::LineComment:
                break;
            case State::BlockComment:
                if (c == '/' && next == '*') {
                    ++comments;
                    out[i++] = kHidden;
                } else if (c == '*' && next == '/') {
                    out[i++] = kHidden;
                    if (--comments == 0) state = State::Code;
                }
                break;
            }
            // Hides the current byte, which is the last one of any pair or tag stepped over above.
            out[i] = kHidden;
        }
        lines.push_back(out);
    }
    return lines;
}
