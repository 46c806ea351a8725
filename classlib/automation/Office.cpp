// Office: the Calc server module's settings.
#include "classlib/automation/Office.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace classlib {

namespace {

// The library never changes the environment, and getenv races only with
// setenv; the settings are read once, under g_mutex.
int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): see above
    if (!v || !*v) return fallback;
    try {
        int n = StrToInt(v);
        return n > 0 ? n : fallback;
    } catch (const EConvertError&) {
        return fallback;
    }
}

String EnvText(const char* name, const String& fallback) {
    const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): see EnvInt
    return v && *v ? String(v) : fallback;
}

// "typed" (the default) or "text"; anything else is refused.
bool EnvTypedNumbers() {
    const String v = EnvText("SHEETCAST_OFFICE_NUMBERS", "typed");
    if (v != "typed" && v != "text")
        throw EConvertError("SHEETCAST_OFFICE_NUMBERS='" + v + "' is not a valid setting: use typed or text");
    return v == "typed";
}

TOfficeSettings FromEnvironment() {
    TOfficeSettings s;
    s.OfficePath = EnvText("SHEETCAST_SOFFICE", "soffice");
    s.PipeName = EnvText("SHEETCAST_OFFICE_PIPE", "sheetcast-office");
    s.ProfileDir = EnvText("SHEETCAST_OFFICE_PROFILE", "");
    s.StartTimeoutMs = EnvInt("SHEETCAST_OFFICE_START_TIMEOUT", s.StartTimeoutMs);
    s.CallTimeoutMs = EnvInt("SHEETCAST_OFFICE_CALL_TIMEOUT", s.CallTimeoutMs);
    s.WriteBehind = EnvText("SHEETCAST_OFFICE_WRITE_BEHIND", "1") != "0";
    String headless = EnvText("SHEETCAST_OFFICE_HEADLESS", "");
    s.Headless = headless == "1" ? THeadless::Always : headless == "0" ? THeadless::Never : THeadless::Auto;
    s.TypedNumbers = EnvTypedNumbers();
    return s;
}

std::mutex g_mutex;
bool g_loaded = false;
TOfficeSettings g_settings;

bool IsExecutableFile(const String& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

TOfficeSettings OfficeSettings() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_loaded) {
        g_settings = FromEnvironment();
        g_loaded = true;
    }
    return g_settings;
}

void SetOfficeSettings(const TOfficeSettings& settings) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_settings = settings;
    g_loaded = true;
}

String ResolveOfficeProgram(const String& path) {
    if (path.empty()) return String();
    if (path.find('/') != String::npos) return IsExecutableFile(path) ? path : String();
    const char* env = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): nothing here sets the environment
    String dirs = env ? env : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == String::npos) end = dirs.size();
        String dir = dirs.substr(start, end - start);
        String candidate = (dir.empty() ? String(".") : dir) + "/" + path;
        if (IsExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    if (path == "soffice" && IsExecutableFile("/usr/lib/libreoffice/program/soffice"))
        return "/usr/lib/libreoffice/program/soffice";
    return String();
}

}  // namespace classlib
