// Private: the one reading of SQL text shared by the data layer and the
// title-click sort. A lexer that knows what SQLite and PostgreSQL read as
// string literals, quoted names and comments, and the questions asked of a
// statement through it. Plain bytes in, plain bytes out: no engine is asked.
// Not installed.
//
// What the lexer reads as one piece:
//   '...'            a string literal, '' inside for a quote
//   E'...'           the same with backslash escapes (\' is a quote), where
//                    E (or e) is a word of its own
//   $tag$...$tag$    a dollar-quoted literal ($$...$$ too); $1 is no tag
//   "..." `...`      a quoted name, the quote doubled inside; [...] too
//   -- ...           a comment to the next line feed
//   /* ... */        a comment; comments nest
#pragma once

#include <cstdint>
#include <vector>

#include "classlib/core/Classes.h"

namespace classlib {

// The byte that stands for hidden text in the code of SQL text.
constexpr char kSqlHidden = '\x01';

// The code of `sql`: what the engine reads as keywords, names, operators and
// numbers of the statement itself. It has the length of `sql`; every byte of
// a string literal, a quoted name, or a pair of parentheses and what stands
// between them becomes kSqlHidden, every byte of a comment becomes `comment`
// (kSqlHidden unless told), and the rest is kept as it stands. A ')' without
// its '(' is kept.
String SqlCode(const String& sql, char comment = kSqlHidden);

// SqlCode of the lines joined by line feeds, so a literal, a comment or
// parentheses carry over from line to line; one entry per line, each of the
// length of its line, so positions in an entry are positions in its line.
std::vector<String> SqlCodeOfLines(const TStringList& SQL, char comment = kSqlHidden);

// The SELECT text that counts the records of `sql`:
//   "SELECT COUNT(*) FROM (" + body + "\n)"
// where the body is `sql` without its top-level ORDER BY clause (an order
// changes no count, and sorting would cost as much as the query) and without
// a final ';' and what follows it. The clause runs from the word ORDER to a
// top-level LIMIT, OFFSET, FETCH or FOR, which stay, or to the end. Empty
// when the text is not of that form: an open literal, quoted name, comment
// or parenthesis, a ')' without its '(', a second statement after a ';'
// (blanks and comments after it are none), a ';' inside parentheses, or a
// second top-level ORDER.
String SqlCountText(const String& sql);

// SQLite: the SELECT text that reads the records of `sql` from record
// `position` (0-based) on, in its order:
//   "SELECT * FROM (" + statement + "\n) LIMIT -1 OFFSET " + position
// where the statement is `sql` without a final ';' and what follows it.
// Empty where SqlCountText is, and for a negative position.
String SqlFromRecordText(const String& sql, int64_t position);

// The single table of a SELECT text: the name after its first top-level
// FROM, in the shape
//   SELECT ... FROM name [[AS] alias] [WHERE | ORDER | LIMIT | OFFSET | ; ...]
// Empty when the text does not start with SELECT, when any word of it
// (subqueries included, literals, quoted names and comments not) is JOIN,
// UNION, INTERSECT, EXCEPT, GROUP, HAVING, DISTINCT or WITH, when the name is
// schema-qualified (name.name) or more than one table follows FROM. A quoted
// name comes back unquoted, its doubled quotes single, with `quoted` true.
String SqlSingleTable(const String& sql, bool& quoted);

}  // namespace classlib
