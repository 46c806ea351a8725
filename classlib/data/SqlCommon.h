// Private: small helpers shared by the files of the SQL engine. Not installed.
#pragma once

#include <QSqlError>
#include <QString>
#include <chrono>

#include "classlib/core/SysUtils.h"
#include "classlib/data/DB.h"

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

// ----- long database work (TLongDataWorkHook, DB.h), for both engines
// The hook a statement about to run calls: the one installed, or null when
// there is none or it runs now (a statement the hook itself runs is short).
TLongDataWorkHook LongWorkHook();
// Calls the hook, marked as running; a hook that throws says stop, as a
// Cancel would. False: stop.
bool CallLongWorkHook(const TLongDataWorkHook& hook);
// When the hook is due: kLongDataWorkTickMs after it was installed or last
// called, so that a run of short statements calls it as one long one does.
std::chrono::steady_clock::time_point LongWorkHookDue();
// A stop that a statement could not act on (it had to run to its end): the
// next statement that can be cancelled raises EAbort before it starts.
// Installing a hook forgets it.
void DeferStop();
bool TakeDeferredStop();

}  // namespace sql
}  // namespace classlib
