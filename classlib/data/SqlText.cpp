// SqlText.cpp: the lexer, one token at a time, and the readings of SQL text
// built on it: the code, the count text and the single table.
#include "classlib/data/SqlText.h"

#include <algorithm>
#include <initializer_list>

#include "classlib/core/SysUtils.h"

namespace classlib {

// -------------------------------------------------------------------- lexer

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool IsWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// A word starts with any word byte but '$', which may open a dollar quote.
bool IsWordStart(char c) { return c != '$' && IsWordByte(c); }

enum class Kind { Blank, Word, Symbol, Literal, Quoted, Comment };

struct Token {
    Kind kind = Kind::Blank;
    size_t begin = 0, end = 0;
    bool closed = true;  // false: a literal, quoted name or comment that the text ends inside
};

class Lexer {
public:
    explicit Lexer(const String& sql) : s_(sql) {}

    // The next token, or false at the end of the text.
    bool Next(Token& t) {
        if (at_ >= s_.size()) return false;
        t = Token();
        t.begin = at_;
        t.kind = Read(t.closed);
        t.end = at_;
        // E'...' takes backslash escapes where the E is a word of its own.
        escapes_ = t.kind == Kind::Word && t.end - t.begin == 1 && (s_[t.begin] == 'E' || s_[t.begin] == 'e');
        return true;
    }

private:
    char At(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

    Kind Read(bool& closed) {
        const char c = s_[at_], next = At(at_ + 1);
        String tag;
        if (IsBlank(c)) {
            while (at_ < s_.size() && IsBlank(s_[at_])) ++at_;
            return Kind::Blank;
        }
        if (c == '-' && next == '-') {
            at_ = std::min(s_.find('\n', at_), s_.size());
            return Kind::Comment;
        }
        if (c == '/' && next == '*') {
            closed = BlockComment();
            return Kind::Comment;
        }
        if (c == '\'' || DollarTag(tag)) {
            closed = c == '\'' ? Quote('\'', escapes_) : DollarQuote(tag);
            return Kind::Literal;
        }
        if (c == '"' || c == '`' || c == '[') {
            closed = Quote(c == '[' ? ']' : c, false);
            return Kind::Quoted;
        }
        ++at_;
        if (!IsWordStart(c)) return Kind::Symbol;
        while (at_ < s_.size() && IsWordByte(s_[at_])) ++at_;
        return Kind::Word;
    }

    // From the opening byte at at_ past the closing one; false when the text
    // ends first. The closing byte doubled stands for itself, except ']'.
    bool Quote(char close, bool backslashes) {
        for (size_t i = at_ + 1; i < s_.size(); ++i) {
            if (backslashes && s_[i] == '\\') {
                ++i;
            } else if (s_[i] == close) {
                if (close != ']' && At(i + 1) == close) {
                    ++i;
                    continue;
                }
                at_ = i + 1;
                return true;
            }
        }
        at_ = s_.size();
        return false;
    }

    // From the tag at at_ past the same tag again.
    bool DollarQuote(const String& tag) {
        const size_t close = s_.find(tag, at_ + tag.size());
        at_ = close == String::npos ? s_.size() : close + tag.size();
        return close != String::npos;
    }

    bool BlockComment() {
        int depth = 0;
        for (size_t i = at_; i + 1 < s_.size(); ++i) {
            if (s_[i] == '/' && s_[i + 1] == '*') {
                ++depth, ++i;
            } else if (s_[i] == '*' && s_[i + 1] == '/') {
                ++i;
                if (--depth == 0) {
                    at_ = i + 1;
                    return true;
                }
            }
        }
        at_ = s_.size();
        return false;
    }

    // The tag of a dollar quote that opens at at_ ("$$" or "$tag$").
    bool DollarTag(String& tag) const {
        if (s_[at_] != '$' || (at_ > 0 && IsWordByte(s_[at_ - 1]))) return false;
        size_t j = at_ + 1;
        if (At(j) >= '0' && At(j) <= '9') return false;  // $1 is a parameter
        while (j < s_.size() && s_[j] != '$' && IsWordByte(s_[j])) ++j;
        if (At(j) != '$') return false;
        tag = s_.substr(at_, j - at_ + 1);
        return true;
    }

    const String& s_;
    size_t at_ = 0;
    bool escapes_ = false;  // the token before was the word E
};

// The tokens of `sql` that the engine reads: no blanks, no comments. `open`
// tells a text that ends inside a literal, a quoted name or a comment.
std::vector<Token> Tokens(const String& sql, bool& open) {
    std::vector<Token> tokens;
    open = false;
    Lexer lexer(sql);
    for (Token t; lexer.Next(t);) {
        open = open || !t.closed;
        if (t.kind != Kind::Blank && t.kind != Kind::Comment) tokens.push_back(t);
    }
    return tokens;
}

bool IsSymbol(const String& sql, const Token& t, char c) { return t.kind == Kind::Symbol && sql[t.begin] == c; }

bool IsKeyword(const String& sql, const Token& t, const char* keyword) {
    return t.kind == Kind::Word && SameText(sql.substr(t.begin, t.end - t.begin), keyword);
}

bool IsAnyKeyword(const String& sql, const Token& t, std::initializer_list<const char*> keywords) {
    return std::any_of(keywords.begin(), keywords.end(), [&](const char* k) { return IsKeyword(sql, t, k); });
}

}  // namespace

// --------------------------------------------------------------------- code

String SqlCode(const String& sql, char comment) {
    String code = sql;
    int depth = 0;  // parentheses
    Lexer lexer(sql);
    for (Token t; lexer.Next(t);) {
        char mark = kSqlHidden;
        if (t.kind == Kind::Comment) mark = comment;
        else if (IsSymbol(sql, t, '(')) ++depth;
        else if (IsSymbol(sql, t, ')') && depth > 0) --depth;
        else if (t.kind != Kind::Literal && t.kind != Kind::Quoted && depth == 0) continue;  // kept
        std::fill(code.begin() + static_cast<std::ptrdiff_t>(t.begin), code.begin() + static_cast<std::ptrdiff_t>(t.end),
                  mark);
    }
    return code;
}

std::vector<String> SqlCodeOfLines(const TStringList& SQL, char comment) {
    String text;
    for (int i = 0; i < SQL.Count(); ++i) text += (i > 0 ? "\n" : "") + SQL[i];
    const String code = SqlCode(text, comment);
    std::vector<String> lines;
    size_t at = 0;
    for (int i = 0; i < SQL.Count(); ++i) {
        lines.push_back(code.substr(at, SQL[i].size()));
        at += SQL[i].size() + 1;
    }
    return lines;
}

// ---------------------------------------------------------------- count text

namespace {

// The one statement of `sql` without a final ';' and what follows it, and
// where its top-level ORDER BY clause begins and ends (npos for none); false
// when the text is not of the form SqlCountText reads.
bool StatementParts(const String& sql, size_t& end, size_t& orderAt, size_t& orderEnd) {
    bool open = false;
    const std::vector<Token> tokens = Tokens(sql, open);
    if (open) return false;
    int depth = 0;
    orderAt = orderEnd = String::npos;
    end = sql.size();
    for (size_t k = 0; k < tokens.size(); ++k) {
        const Token& t = tokens[k];
        if (IsSymbol(sql, t, '(')) {
            ++depth;
        } else if (IsSymbol(sql, t, ')')) {
            if (--depth < 0) return false;
        } else if (IsSymbol(sql, t, ';')) {
            if (depth > 0 || k + 1 < tokens.size()) return false;  // a second statement
            end = t.begin;
        } else if (depth == 0 && IsKeyword(sql, t, "ORDER")) {
            if (orderAt != String::npos) return false;  // a statement has one at most
            orderAt = t.begin;
        } else if (depth == 0 && orderAt != String::npos && orderEnd == String::npos &&
                   IsAnyKeyword(sql, t, {"LIMIT", "OFFSET", "FETCH", "FOR"})) {
            orderEnd = t.begin;
        }
    }
    return depth == 0;
}

}  // namespace

String SqlCountText(const String& sql) {
    size_t end, orderAt, orderEnd;
    if (!StatementParts(sql, end, orderAt, orderEnd)) return String();
    String body = sql.substr(0, std::min(orderAt, end));
    if (orderAt != String::npos && orderEnd != String::npos) body += sql.substr(orderEnd, end - orderEnd);
    return "SELECT COUNT(*) FROM (" + body + "\n)";
}

String SqlFromRecordText(const String& sql, int64_t position) {
    size_t end, orderAt, orderEnd;
    if (position < 0 || !StatementParts(sql, end, orderAt, orderEnd)) return String();
    return "SELECT * FROM (" + sql.substr(0, end) + "\n) LIMIT -1 OFFSET " + std::to_string(position);
}

// -------------------------------------------------------------- single table

namespace {

// A quoted name without its quotes, a doubled quote inside as one.
String Unquoted(const String& sql, const Token& t) {
    const char close = sql[t.begin] == '[' ? ']' : sql[t.begin];
    const size_t last = t.closed ? t.end - 1 : t.end;
    String name;
    for (size_t i = t.begin + 1; i < last; ++i) {
        name += sql[i];
        if (sql[i] == close && close != ']') ++i;
    }
    return name;
}

}  // namespace

String SqlSingleTable(const String& sql, bool& quoted) {
    quoted = false;
    bool open = false;
    const std::vector<Token> t = Tokens(sql, open);
    if (t.empty() || !IsKeyword(sql, t[0], "SELECT")) return String();
    for (const Token& k : t)
        if (IsAnyKeyword(sql, k, {"JOIN", "UNION", "INTERSECT", "EXCEPT", "GROUP", "HAVING", "DISTINCT", "WITH"}))
            return String();
    auto isName = [&](size_t i) { return i < t.size() && (t[i].kind == Kind::Word || t[i].kind == Kind::Quoted); };
    auto endsFrom = [&](size_t i) { return IsAnyKeyword(sql, t[i], {"WHERE", "ORDER", "LIMIT", "OFFSET"}); };
    int depth = 0;
    size_t from = 0;
    for (size_t i = 0; i < t.size() && from == 0; ++i) {
        if (IsSymbol(sql, t[i], '(')) ++depth;
        else if (IsSymbol(sql, t[i], ')')) --depth;
        else if (depth == 0 && IsKeyword(sql, t[i], "FROM")) from = i;
    }
    size_t i = from + 1;
    if (from == 0 || !isName(i)) return String();
    const Token& table = t[i++];
    if (i + 1 < t.size() && IsSymbol(sql, t[i], '.') && isName(i + 1)) return String();  // schema-qualified: not ours
    if (i < t.size() && IsKeyword(sql, t[i], "AS")) ++i;
    if (isName(i) && !endsFrom(i)) ++i;  // alias
    if (i < t.size() && !endsFrom(i) && !IsSymbol(sql, t[i], ';')) return String();
    quoted = table.kind == Kind::Quoted;
    return quoted ? Unquoted(sql, table) : sql.substr(table.begin, table.end - table.begin);
}

}  // namespace classlib
