// Private: small helpers shared by the files of the SQL engine. Not installed.
#pragma once

#include <QSqlError>
#include <QString>

#include "classlib/core/SysUtils.h"

namespace classlib {
namespace sql {

inline String ToStr(const QString& s) { return s.toUtf8().toStdString(); }
inline QString ToQ(const String& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The driver's message: the database's own text, else the driver's.
String ErrorText(const QSqlError& e);
// A driver message on one line: its line breaks and indents as blanks, and
// without the empty "()" that Qt's PostgreSQL driver adds when the server
// gave no error code (a lost connection).
String OneLine(const String& text);

}  // namespace sql
}  // namespace classlib
