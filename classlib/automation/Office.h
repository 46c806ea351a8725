// Office: the settings of the Calc server module, with their defaults and the
// environment variables that override them.
//
// The module reads them at each connect; a program (or a test) may set them
// in-process first. Defaults, then environment variables read once on first
// use:
//
//   SHEETCAST_SOFFICE              office program      "soffice" on PATH, else
//                                                      /usr/lib/libreoffice/program/soffice
//   SHEETCAST_OFFICE_PIPE          UNO pipe name       "sheetcast-office"
//   SHEETCAST_OFFICE_PROFILE       profile directory   "" (the user's own profile)
//   SHEETCAST_OFFICE_START_TIMEOUT start-and-connect deadline, ms   30000
//   SHEETCAST_OFFICE_CALL_TIMEOUT  deadline of one remote call, ms  30000
//   SHEETCAST_OFFICE_WRITE_BEHIND  "0" turns write-behind off         on
//   SHEETCAST_OFFICE_HEADLESS      "1" forces --headless, "0" never   by display
//   SHEETCAST_OFFICE_NUMBERS       "typed" or "text" (see below)      typed
//
// An unknown SHEETCAST_OFFICE_NUMBERS value raises EConvertError naming the
// variable and the value, at every read of the settings until it is fixed.
//
// The pipe is the socket /tmp/OSL_PIPE_<uid>_<name>, reachable by this user
// only. No engine underneath: plain values.
#pragma once

#include "classlib/core/SysUtils.h"

namespace classlib {

enum class THeadless { Auto, Always, Never };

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
};

// The current settings (defaults overridden by the environment on first use).
TOfficeSettings OfficeSettings();
void SetOfficeSettings(const TOfficeSettings& settings);

// The office program that OfficeSettings().OfficePath names, resolved on PATH
// when it holds no slash; empty when no such executable file exists.
String ResolveOfficeProgram(const String& path);

}  // namespace classlib
