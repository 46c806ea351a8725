// Sheetcast.cpp: the component's behaviour, step by step, in the class
// library's names. Sections:
//   - column letters and cell addresses
//   - sort by column title
//
// A cell address is the column letters of GetColA2Z followed by IntToStr of
// the row number, both counted from 1: column 28, row 12 is AB12.
#include "Sheetcast/Sheetcast.h"

#include <algorithm>
#include <iterator>

using namespace classlib;

// ------------------------------------------------ column letters and addresses

String TSheetcast::GetColA2Z(int32_t Col) {
    if (Col < 1) throw EArgumentError("Column number " + IntToStr(Col) + " is below 1");
    // The last letter comes from the remainder (0 stands for Z); the letters in
    // front are those of (Col - 1) div 26, until no column is left over.
    String letters;
    while (Col > 0) {
        const int32_t remainder = Col % 26;
        letters.insert(letters.begin(), remainder == 0 ? 'Z' : static_cast<char>(64 + remainder));
        Col = Col > 26 ? (Col - 1) / 26 : 0;
    }
    return letters;
}

// ------------------------------------------------------ sort by column title

bool ReplaceSortLine(TStringList& SQL, const String& FieldName, const String& SortKey) {
    bool descending = false;
    // The last line that holds ORDER BY is the sort clause; the lines above it
    // are not looked at.
    for (int i = SQL.Count() - 1; i >= 0; --i) {
        const String oldLine = UpperCase(SQL[i]);
        if (Pos("ORDER BY", oldLine) == 0) continue;
        SQL.Delete(i);
        // The same column again reverses the order; any other sorts ascending.
        if (Pos(UpperCase(FieldName), oldLine) > 0) descending = Pos("DESC", oldLine) == 0;
        break;
    }
    SQL.Add("\rORDER BY " + SortKey + (descending ? " DESC" : ""));
    return descending;
}

namespace {
// Reserved words of SQLite and PostgreSQL, upper case, sorted.
const char* const kReservedWords[] = {
    "ABORT", "ACTION", "ADD", "AFTER", "ALL", "ALTER", "ALWAYS", "ANALYSE", "ANALYZE", "AND", "ANY", "ARRAY",
    "AS", "ASC", "ASYMMETRIC", "ATTACH", "AUTHORIZATION", "AUTOINCREMENT", "BEFORE", "BEGIN", "BETWEEN",
    "BINARY", "BOTH", "BY", "CASCADE", "CASE", "CAST", "CHECK", "COLLATE", "COLLATION", "COLUMN", "COMMIT",
    "CONCURRENTLY", "CONFLICT", "CONSTRAINT", "CREATE", "CROSS", "CURRENT", "CURRENT_CATALOG", "CURRENT_DATE",
    "CURRENT_ROLE", "CURRENT_SCHEMA", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "DATABASE",
    "DEFAULT", "DEFERRABLE", "DEFERRED", "DELETE", "DESC", "DETACH", "DISTINCT", "DO", "DROP", "EACH", "ELSE",
    "END", "ESCAPE", "EXCEPT", "EXCLUDE", "EXCLUSIVE", "EXISTS", "EXPLAIN", "FAIL", "FALSE", "FETCH", "FILTER",
    "FIRST", "FOLLOWING", "FOR", "FOREIGN", "FREEZE", "FROM", "FULL", "GENERATED", "GLOB", "GRANT", "GROUP",
    "GROUPS", "HAVING", "IF", "IGNORE", "ILIKE", "IMMEDIATE", "IN", "INDEX", "INDEXED", "INITIALLY", "INNER",
    "INSERT", "INSTEAD", "INTERSECT", "INTO", "IS", "ISNULL", "JOIN", "KEY", "LAST", "LATERAL", "LEADING",
    "LEFT", "LIKE", "LIMIT", "LOCALTIME", "LOCALTIMESTAMP", "MATCH", "MATERIALIZED", "NATURAL", "NO", "NOT",
    "NOTHING", "NOTNULL", "NULL", "NULLS", "OF", "OFFSET", "ON", "ONLY", "OR", "ORDER", "OTHERS", "OUTER",
    "OVER", "OVERLAPS", "PARTITION", "PLACING", "PLAN", "PRAGMA", "PRECEDING", "PRIMARY", "QUERY", "RAISE",
    "RANGE", "RECURSIVE", "REFERENCES", "REGEXP", "REINDEX", "RELEASE", "RENAME", "REPLACE", "RESTRICT",
    "RETURNING", "RIGHT", "ROLLBACK", "ROW", "ROWS", "SAVEPOINT", "SELECT", "SESSION_USER", "SET", "SIMILAR",
    "SOME", "SYMMETRIC", "TABLE", "TABLESAMPLE", "TEMP", "TEMPORARY", "THEN", "TIES", "TO", "TRAILING",
    "TRANSACTION", "TRIGGER", "TRUE", "UNBOUNDED", "UNION", "UNIQUE", "UPDATE", "USER", "USING", "VACUUM",
    "VALUES", "VARIADIC", "VERBOSE", "VIEW", "VIRTUAL", "WHEN", "WHERE", "WINDOW", "WITH", "WITHOUT",
};
}  // namespace

bool IsPlainSqlIdentifier(const String& Name) {
    if (!TComponent::IsValidIdent(Name)) return false;
    const String upper = UpperCase(Name);
    return !std::binary_search(std::begin(kReservedWords), std::end(kReservedWords), upper,
                               [](const auto& a, const auto& b) { return String(a) < String(b); });
}
