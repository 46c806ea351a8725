// Office: the Calc server module's settings.
#include "classlib/automation/Office.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace classlib {

namespace {

// Holds one process-wide copy of the office settings, filled from the environment or by the
// program. The first OfficeSettings call reads and checks the variables through the Env helpers;
// later calls return copies of the kept result. SetOfficeSettings replaces it after its own
// checks, and ResetOfficeSettings makes the next call read the environment again. g_mutex guards
// the copy and its loaded flag, and refused values end in BadSetting, which raises.
// ResolveOfficeProgram uses none of this state and looks at the file system on each call.
[[noreturn]] void BadSetting(const String& name, const String& value, const String& expected);

// The library never changes the environment, and getenv races only with
// setenv; the settings are read under g_mutex. Null when unset; a setting
// that is set but empty is refused, as a typo would be.
const char* EnvValue(const char* name) {
    const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): see above
    if (v && !*v) BadSetting(name, "", "it is set but empty; unset it for the default");
    return v;
}

// The fallback stands in only for an unset variable, as EnvValue refuses an empty one. The
// fallback itself may be empty, as for the profile directory.
String EnvText(const char* name, const String& fallback) {
    const char* v = EnvValue(name);
    return v ? String(v) : fallback;
}

int EnvDeadline(const char* name, int fallback) {
    const char* v = EnvValue(name);
    return v ? ParseOfficeDeadline(name, v) : fallback;
}

bool EnvSwitch(const char* name, bool fallback) {
    const char* v = EnvValue(name);
    return v ? ParseOfficeSwitch(name, v) : fallback;
}

[[noreturn]] void BadSetting(const String& name, const String& value, const String& expected) {
    throw EOfficeSettingsError("Invalid office setting " + name + "='" + value + "': " + expected);
}

// "typed" (the default) or "text"; anything else is refused.
bool EnvTypedNumbers() {
    const String v = EnvText("SHEETCAST_OFFICE_NUMBERS", "typed");
    if (v != "typed" && v != "text") BadSetting("SHEETCAST_OFFICE_NUMBERS", v, "use typed or text");
    return v == "typed";
}

// "typed" (the default) or "text"; anything else is refused.
bool EnvTypedDates() {
    const String v = EnvText("SHEETCAST_OFFICE_DATES", "typed");
    if (v != "typed" && v != "text") BadSetting("SHEETCAST_OFFICE_DATES", v, "use typed or text");
    return v == "typed";
}

// "widest" (the default) or "all"; anything else is refused.
bool EnvFitWidestOnly() {
    const String v = EnvText("SHEETCAST_OFFICE_AUTOFIT", "widest");
    if (v != "widest" && v != "all") BadSetting("SHEETCAST_OFFICE_AUTOFIT", v, "use widest or all");
    return v == "widest";
}

TOfficeSettings FromEnvironment() {
    TOfficeSettings s;
    s.OfficePath = EnvText("SHEETCAST_SOFFICE", "soffice");
    s.PipeName = EnvText("SHEETCAST_OFFICE_PIPE", "sheetcast-office");
    CheckOfficePipeName("SHEETCAST_OFFICE_PIPE", s.PipeName);
    s.ProfileDir = EnvText("SHEETCAST_OFFICE_PROFILE", "");
    CheckOfficeProfileDir("SHEETCAST_OFFICE_PROFILE", s.ProfileDir);
    // The field's own initial value is passed as the fallback, so the default deadline is written
    // only in TOfficeSettings.
    s.StartTimeoutMs = EnvDeadline("SHEETCAST_OFFICE_START_TIMEOUT", s.StartTimeoutMs);
    s.CallTimeoutMs = EnvDeadline("SHEETCAST_OFFICE_CALL_TIMEOUT", s.CallTimeoutMs);
    s.WriteBehind = EnvSwitch("SHEETCAST_OFFICE_WRITE_BEHIND", true);
    // Tested for presence first, because a switch has two answers and this setting three: unset
    // must leave Headless at Auto.
    if (EnvValue("SHEETCAST_OFFICE_HEADLESS"))
        s.Headless = EnvSwitch("SHEETCAST_OFFICE_HEADLESS", false) ? THeadless::Always : THeadless::Never;
    s.TypedNumbers = EnvTypedNumbers();
    s.TypedDates = EnvTypedDates();
    s.FitWidestOnly = EnvFitWidestOnly();
    return s;
}

std::mutex g_mutex;
// True once g_settings may be handed out, whether it came from the environment or from
// SetOfficeSettings.
bool g_loaded = false;
TOfficeSettings g_settings;

bool IsExecutableFile(const String& path) {
    struct stat st {};
    // The regular-file test is needed because directories usually carry the execute bit too and
    // would pass access alone.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

int ParseOfficeDeadline(const String& name, const String& value) {
    const String expected = "a whole number of milliseconds from 1 to " + IntToStr(kMaxOfficeDeadlineMs) + " is expected";
    // Digits only: no sign, blank, unit or exponent; at most 7 of them, so
    // the value below cannot overflow.
    if (value.empty() || value.size() > 7) BadSetting(name, value, expected);
    int ms = 0;
    for (char c : value) {
        if (c < '0' || c > '9') BadSetting(name, value, expected);
        // "250" gives 2, 25, 250. Leading zeros count toward the length: "0000250" is 250, while
        // "00000250" has eight characters and is refused above.
        ms = ms * 10 + (c - '0');
    }
    if (ms < 1 || ms > kMaxOfficeDeadlineMs) BadSetting(name, value, expected);
    return ms;
}

bool ParseOfficeSwitch(const String& name, const String& value) {
    if (value == "1") return true;
    if (value == "0") return false;
    // BadSetting does not return, so no value is needed after it.
    BadSetting(name, value, "0 or 1 is expected");
}

void CheckOfficeDeadline(const String& name, int ms) {
    if (ms < 1 || ms > kMaxOfficeDeadlineMs)
        BadSetting(name, IntToStr(ms), "a whole number of milliseconds from 1 to " + IntToStr(kMaxOfficeDeadlineMs) +
                                           " is expected");
}

void CheckOfficeProfileDir(const String& name, const String& dir) {
    // A relative path would name another profile in every working directory.
    if (!dir.empty() && dir[0] != '/') BadSetting(name, dir, "an absolute path is expected");
}

void CheckOfficePipeName(const String& name, const String& pipe) {
    // The length is judged here because the loop never runs for an empty name; once false, ok
    // stays false.
    bool ok = !pipe.empty() && pipe.size() <= 64;
    for (char c : pipe) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        ok = ok && (alnum || c == '.' || c == '_' || c == '-');
    }
    if (!ok) BadSetting(name, pipe, "1 to 64 letters, digits, '.', '_' or '-' are expected");
}

TOfficeSettings OfficeSettings() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_loaded) {
        // A bad variable raises here, before either global is changed. The lock is released and
        // the next call reads the environment afresh.
        g_settings = FromEnvironment();
        g_loaded = true;
    }
    return g_settings;
}

void SetOfficeSettings(const TOfficeSettings& settings) {
    // The checks come before the lock and the assignment, so a refused value leaves the current
    // settings whole.
    CheckOfficeDeadline("StartTimeoutMs", settings.StartTimeoutMs);
    CheckOfficeDeadline("CallTimeoutMs", settings.CallTimeoutMs);
    CheckOfficePipeName("PipeName", settings.PipeName);
    CheckOfficeProfileDir("ProfileDir", settings.ProfileDir);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_settings = settings;
    g_loaded = true;
}

void ResetOfficeSettings() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // These plain defaults have an empty program and pipe name, but no caller gets them: with
    // g_loaded false, OfficeSettings replaces them first.
    g_settings = TOfficeSettings();
    g_loaded = false;
}

String ResolveOfficeProgram(const String& path) {
    if (path.empty()) return String();
    // A path with a slash is taken as it stands, with no search and no fallback.
    if (path.find('/') != String::npos) return IsExecutableFile(path) ? path : String();
    const char* env = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): nothing here sets the environment
    String dirs = env ? env : "/usr/bin:/bin";
    size_t start = 0;
    // The comparison includes the end so that a trailing empty entry counts. For "/bin:" the first
    // pass takes "/bin" and sets start to 5, the string's size; the second takes the empty entry,
    // searched as the current directory; start is then 6 and the loop ends.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == String::npos) end = dirs.size();
        String dir = dirs.substr(start, end - start);
        String candidate = (dir.empty() ? String(".") : dir) + "/" + path;
        if (IsExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    // Tried only for the default name and after PATH, so a program found there wins and another
    // name that is not found gives an empty result.
    if (path == "soffice" && IsExecutableFile("/usr/lib/libreoffice/program/soffice"))
        return "/usr/lib/libreoffice/program/soffice";
    return String();
}

}  // namespace classlib
