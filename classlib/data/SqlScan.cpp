// The SQL text scanners of the engine: the count text of a query, and the
// single table of a SELECT.
#include <QString>
#include <cstring>

#include "classlib/data/SqlSources.h"

namespace classlib {
namespace sql {

// The count text of a statement; see CountText in the header.
QString CountTextOf(const QString& sql) {
    const qsizetype n = sql.size();
    int depth = 0;
    qsizetype orderAt = -1, orderEnd = -1;
    auto wordAt = [&](qsizetype i, const char* w) {
        const qsizetype len = static_cast<qsizetype>(std::strlen(w));
        if (i + len > n || sql.mid(i, len).compare(QLatin1String(w), Qt::CaseInsensitive) != 0) return false;
        auto ident = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); };
        return (i == 0 || !ident(sql[i - 1])) && (i + len == n || !ident(sql[i + len]));
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = sql[i];
        if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n')) ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype e = sql.indexOf(QLatin1String("*/"), i + 2);
            i = e < 0 ? n : e + 2;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            qsizetype e = sql.indexOf(close, i + 1);
            while (e >= 0 && close != QLatin1Char(']') && e + 1 < n && sql[e + 1] == close) e = sql.indexOf(close, e + 2);
            if (e < 0) return QString();
            i = e + 1;
        } else if (c == QLatin1Char('(')) {
            ++depth, ++i;
        } else if (c == QLatin1Char(')')) {
            --depth, ++i;
        } else if (depth == 0 && wordAt(i, "ORDER")) {
            if (orderAt >= 0) return QString();  // a statement has one at most
            orderAt = i;
            i += 5;
        } else if (depth == 0 && orderAt >= 0 && orderEnd < 0 && (wordAt(i, "LIMIT") || wordAt(i, "OFFSET"))) {
            orderEnd = i;
            i += 5;
        } else if (c == QLatin1Char(';')) {
            if (depth != 0) return QString();
            for (qsizetype k = i + 1; k < n; ++k)
                if (!sql[k].isSpace()) return QString();  // a second statement
            if (orderAt >= 0 && orderEnd < 0) orderEnd = i;
            return QStringLiteral("SELECT COUNT(*) FROM (") +
                   (orderAt >= 0 ? sql.left(orderAt) + sql.mid(orderEnd, i - orderEnd) : sql.left(i)) +
                   QStringLiteral("\n)");
        } else {
            ++i;
        }
    }
    if (depth != 0) return QString();
    const QString body = orderAt >= 0 ? sql.left(orderAt) + (orderEnd >= 0 ? sql.mid(orderEnd) : QString()) : sql;
    return QStringLiteral("SELECT COUNT(*) FROM (") + body + QStringLiteral("\n)");
}

// The functions of the SQLite that Qt's SQLite driver runs on, from the
// driver's own library like the column names above; `complete` is false when
// any is missing (a driver that keeps its SQLite to itself), and the records

namespace {

struct Token {
    String text;
    bool quoted = false;  // a "quoted" identifier
    bool word = false;
};

std::vector<Token> Tokenize(const String& sql) {
    std::vector<Token> out;
    size_t i = 0, n = sql.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(sql[i]);
        if (c <= ' ') { ++i; continue; }
        if (c == '-' && i + 1 < n && sql[i + 1] == '-') { while (i < n && sql[i] != '\n') ++i; continue; }
        if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            size_t e = sql.find("*/", i + 2);
            i = e == String::npos ? n : e + 2;
            continue;
        }
        if (c == '\'') {
            size_t j = i + 1;
            while (j < n && !(sql[j] == '\'' && (j + 1 >= n || sql[j + 1] != '\''))) j += sql[j] == '\'' ? 2 : 1;
            out.push_back({"'", false, false});
            i = j + 1;
            continue;
        }
        if (c == '"' || c == '`' || c == '[') {
            char close = c == '[' ? ']' : static_cast<char>(c);
            String name;
            size_t j = i + 1;
            while (j < n) {
                if (sql[j] == close) {
                    if (close != ']' && j + 1 < n && sql[j + 1] == close) { name += close; j += 2; continue; }
                    break;
                }
                name += sql[j++];
            }
            out.push_back({name, true, true});
            i = j + 1;
            continue;
        }
        if (std::isalnum(c) || c == '_' || c >= 0x80) {
            size_t j = i;
            while (j < n && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' || sql[j] == '$' ||
                             static_cast<unsigned char>(sql[j]) >= 0x80))
                ++j;
            out.push_back({sql.substr(i, j - i), false, true});
            i = j;
            continue;
        }
        out.push_back({String(1, static_cast<char>(c)), false, false});
        ++i;
    }
    return out;
}

bool Is(const Token& t, const char* keyword) { return t.word && !t.quoted && SameText(t.text, keyword); }


}  // namespace

String TableOfSelect(const String& sql, bool& quoted) {
    std::vector<Token> t = Tokenize(sql);
    quoted = false;
    if (t.empty() || !Is(t[0], "SELECT")) return String();
    for (const Token& k : t)
        for (const char* bad : {"JOIN", "UNION", "INTERSECT", "EXCEPT", "GROUP", "HAVING", "DISTINCT", "WITH"})
            if (Is(k, bad)) return String();
    int depth = 0;
    size_t from = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].text == "(" && !t[i].word) ++depth;
        else if (t[i].text == ")" && !t[i].word) --depth;
        else if (depth == 0 && Is(t[i], "FROM")) { from = i; break; }
    }
    if (from == 0 || from + 1 >= t.size() || !t[from + 1].word) return String();
    size_t i = from + 1;
    String name = t[i].text;
    quoted = t[i].quoted;
    ++i;
    if (i + 1 < t.size() && t[i].text == "." && t[i + 1].word) return String();  // schema-qualified: not ours
    if (i < t.size() && Is(t[i], "AS")) ++i;
    if (i < t.size() && t[i].word && !Is(t[i], "WHERE") && !Is(t[i], "ORDER") && !Is(t[i], "LIMIT") &&
        !Is(t[i], "OFFSET"))
        ++i;  // alias
    if (i < t.size() && !(Is(t[i], "WHERE") || Is(t[i], "ORDER") || Is(t[i], "LIMIT") || Is(t[i], "OFFSET") ||
                          t[i].text == ";"))
        return String();
    return name;
}
}  // namespace sql
}  // namespace classlib
