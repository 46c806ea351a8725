// Office: the settings of the Calc server module, with their defaults and the
// environment variables that override them.
//
// The module reads them at each connect; a program (or a test) may set them
// in-process first. Defaults, then environment variables, read on first use
// and kept once they all pass their checks:
//
//   SHEETCAST_SOFFICE              office program      "soffice" on PATH, else
//                                                      /usr/lib/libreoffice/program/soffice
//   SHEETCAST_OFFICE_PIPE          UNO pipe name       "sheetcast-office"
//   SHEETCAST_OFFICE_PROFILE       profile directory, absolute   "" (the user's own)
//   SHEETCAST_OFFICE_START_TIMEOUT start-and-connect deadline, ms   30000
//   SHEETCAST_OFFICE_CALL_TIMEOUT  deadline of one remote call, ms  30000
//   SHEETCAST_OFFICE_WRITE_BEHIND  "0" turns write-behind off         on
//   SHEETCAST_OFFICE_HEADLESS      "1" forces --headless, "0" never   by display
//   SHEETCAST_OFFICE_NUMBERS       "typed" or "text" (TypedNumbers)   typed
//   SHEETCAST_OFFICE_DATES         "typed" or "text" (TypedDates)     typed
//   SHEETCAST_OFFICE_AUTOFIT       "widest" or "all" (FitWidestOnly)  widest
//
// Every value is checked when it is read: a deadline is a whole number of
// milliseconds from 1 to 600000, a switch is "0" or "1", a pipe name is 1 to
// 64 letters, digits, '.', '_' or '-', a profile directory an absolute path,
// NUMBERS, DATES and AUTOFIT one of their two words; a variable set but empty is
// refused too. Any other value raises EOfficeSettingsError naming the
// variable and the value, at connect time (TExcelApplication::Connect) and
// from every OfficeSettings call until it is fixed; SetOfficeSettings checks
// its deadlines, pipe name and profile directory the same way.
//
// The pipe is the socket /tmp/OSL_PIPE_<uid>_<name>, reachable by this user
// only. No engine underneath: plain values.
#pragma once

#include "classlib/core/SysUtils.h"

namespace classlib {

// A setting that is not one of its allowed values.
class EOfficeSettingsError : public Exception {
public:
    using Exception::Exception;
};

enum class THeadless { Auto, Always, Never };

constexpr int kMaxOfficeDeadlineMs = 600000;

struct TOfficeSettings {
    String OfficePath;
    String PipeName;
    String ProfileDir;
    int StartTimeoutMs = 30000;
    int CallTimeoutMs = 30000;
    bool WriteBehind = true;
    // Auto: --headless only where neither DISPLAY nor WAYLAND_DISPLAY is set.
    THeadless Headless = THeadless::Auto;
    // A Value put of a canonical decimal number text (CanonicalNumber in
    // classlib/core/SysUtils.h) stores a number cell; false: every cell is text.
    bool TypedNumbers = true;
    // A Value put of an ISO date or time text (IsoDateTime in
    // classlib/core/TypedCells.h) stores a date-time cell that shows the
    // same characters; false: such texts stay text.
    bool TypedDates = true;
    // AutoFit over the workbook the connection added and filled cell by cell:
    // true sets the widths that the module worked out from the cells as they
    // were sent, and has the office measure only a column whose texts may not
    // add up (SHEETCAST_OFFICE_AUTOFIT=widest, the default); false has the
    // office measure every cell (=all), as any other AutoFit does.
    bool FitWidestOnly = true;
};

// The current settings (defaults overridden by the environment on first use).
// Raises EOfficeSettingsError while the environment holds a bad value.
TOfficeSettings OfficeSettings();
// Raises EOfficeSettingsError for a deadline or pipe name out of range, and
// keeps the settings it had.
void SetOfficeSettings(const TOfficeSettings& settings);
// Forgets the settings made in-process: the next OfficeSettings() reads the
// environment again.
void ResetOfficeSettings();

// The checks of the values, shared by every setting. `name` is the variable
// (or field) that held `value`; each raises EOfficeSettingsError naming both.
int ParseOfficeDeadline(const String& name, const String& value);
bool ParseOfficeSwitch(const String& name, const String& value);
void CheckOfficeDeadline(const String& name, int ms);
void CheckOfficePipeName(const String& name, const String& pipe);
// A profile directory: empty (the office's own) or an absolute path.
void CheckOfficeProfileDir(const String& name, const String& dir);

// The office program that OfficeSettings().OfficePath names, resolved on PATH
// when it holds no slash; empty when no such executable file exists.
String ResolveOfficeProgram(const String& path);

}  // namespace classlib
