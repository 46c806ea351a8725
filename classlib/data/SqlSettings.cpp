// Connection settings: connection strings, data link files and the alias
// file, read into Settings.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "classlib/data/SqlCommon.h"
#include "classlib/data/SqlEngine.h"

namespace classlib {
namespace sql {

namespace {

// Canonical key names; empty for keys that are not ours.
String CanonicalKey(const String& key) {
    String k = LowerCase(Trim(key));
    if (k == "provider") return "Provider";
    if (k == "data source") return "Data Source";
    if (k == "host" || k == "server") return "Host";
    if (k == "port") return "Port";
    if (k == "database" || k == "initial catalog") return "Database";
    if (k == "user id" || k == "user" || k == "uid") return "User ID";
    if (k == "file name") return "File Name";
    if (k == "password" || k == "pwd")
        throw EDatabaseError("Passwords are not read from connection settings; PostgreSQL takes them from ~/.pgpass");
    return String();
}

[[noreturn]] void MalformedLine(const String& what, const String& origin, int number, const String& problem) {
    throw EDatabaseError("Malformed " + what + " " + origin + ": line " + IntToStr(number) + ": " + problem);
}

int LineAt(const String& text, size_t offset) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// The text of a settings file as UTF-8: UTF-16 with a byte-order mark (as
// Windows writes data link files, little-endian) or UTF-8 with or without
// one. A NUL or a byte sequence that does not decode names its line.
String DecodeSettingsText(const String& bytes, const String& what, const String& origin) {
    const bool le = bytes.rfind("\xFF\xFE", 0) == 0, be = bytes.rfind("\xFE\xFF", 0) == 0;
    String text;
    if (le || be) {
        WideString wide;
        wide.reserve(bytes.size() / 2);
        int line = 1;
        for (size_t i = 2; i < bytes.size(); i += 2) {
            if (i + 1 == bytes.size()) MalformedLine(what, origin, line, "not valid UTF-16 (an odd number of bytes)");
            const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
            const auto unit = static_cast<char16_t>(le ? a | (b << 8) : (a << 8) | b);
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            const bool afterHigh = !wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF;
            if ((low && !afterHigh) || (afterHigh && !low))
                MalformedLine(what, origin, line, "not valid UTF-16 (an unpaired surrogate)");
            if (unit == 0) MalformedLine(what, origin, line, "a NUL character");
            if (unit == u'\n') ++line;
            wide.push_back(unit);
        }
        if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF)
            MalformedLine(what, origin, line, "not valid UTF-16 (an unpaired surrogate)");
        text = FromUtf16(wide);
    } else {
        text = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes;
        const size_t valid = Utf8ValidPrefix(text);
        const size_t nul = text.find('\0');
        if (nul != String::npos && nul <= valid) MalformedLine(what, origin, LineAt(text, nul), "a NUL character");
        if (valid != text.size()) MalformedLine(what, origin, LineAt(text, valid), "not valid UTF-8");
    }
    return text;
}

// Key=Value lines of a text; `section` selects one [section] (null: none).
// `origin` names the text in messages. A section that appears twice is an
// error at its second head.
KeyValues ParseKeyLines(const String& bytes, const String& what, const String& origin, const String* section,
                        bool& found) {
    const String text = DecodeSettingsText(bytes, what, origin);
    KeyValues out;
    bool inSection = section == nullptr;
    found = section == nullptr;
    std::map<String, int> heads;  // upper-case section names, at their lines
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == String::npos) end = text.size();
        const String line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        String t = Trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (section && t.front() == '[') {
            if (t.back() != ']') MalformedLine(what, origin, number, "expected [name]");
            const String name = Trim(t.substr(1, t.size() - 2));
            const auto [it, added] = heads.emplace(UpperCase(name), number);
            if (!added)
                MalformedLine(what, origin, number,
                              "section [" + name + "] appears again (first at line " + IntToStr(it->second) + ")");
            inSection = SameText(name, *section);
            found = found || inSection;
            continue;
        }
        size_t eq = t.find('=');
        if (eq == String::npos || Trim(t.substr(0, eq)).empty()) MalformedLine(what, origin, number, "expected Key=Value");
        if (!inSection) continue;
        out.emplace_back(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
    }
    return out;
}

// Data link and alias files: regular files of at most 16 MB.
constexpr size_t kSettingsFileLimit = size_t{16} * 1024 * 1024;

String ReadWholeFile(const String& path, const String& what) {
    String text, problem;
    if (!ReadRegularFile(path, kSettingsFileLimit, text, problem)) {
        if (problem == "not found") throw EDatabaseError(what + " not found: " + path);
        throw EDatabaseError(what + " " + path + " " + problem);
    }
    return text;
}

}  // namespace

String DirectoryOf(const String& path) {
    size_t slash = path.rfind('/');
    if (slash == String::npos) return ".";
    return slash == 0 ? String("/") : path.substr(0, slash);
}

KeyValues ParseConnectionString(const String& text) {
    KeyValues out;
    size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ';' || static_cast<unsigned char>(text[i]) <= ' ')) ++i;
        if (i >= n) break;
        size_t eq = text.find('=', i);
        size_t semi = text.find(';', i);
        if (eq == String::npos || (semi != String::npos && semi < eq))
            throw EDatabaseError("Malformed connection string: expected Key=Value at '" + text.substr(i) + "'");
        String key = Trim(text.substr(i, eq - i));
        if (key.empty()) throw EDatabaseError("Malformed connection string: a value without a key");
        i = eq + 1;
        // Blanks before the value are those Trim drops, so a quote after a
        // control byte still opens a quoted value.
        while (i < n && static_cast<unsigned char>(text[i]) <= ' ') ++i;
        String value;
        if (i < n && text[i] == '"') {
            size_t close = text.find('"', i + 1);
            if (close == String::npos) throw EDatabaseError("Malformed connection string: unclosed quote after '" + key + "='");
            value = text.substr(i + 1, close - i - 1);
            i = close + 1;
            while (i < n && text[i] != ';') {
                if (static_cast<unsigned char>(text[i]) > ' ')
                    throw EDatabaseError("Malformed connection string: text after the quoted value of '" + key + "'");
                ++i;
            }
        } else {
            size_t end = text.find(';', i);
            if (end == String::npos) end = n;
            value = Trim(text.substr(i, end - i));
            i = end;
        }
        out.emplace_back(key, value);
    }
    return out;
}

KeyValues ParseDataLink(const String& text, const String& origin) {
    bool found = false;
    KeyValues pairs = ParseKeyLines(text, "data link file", origin, nullptr, found);
    for (const auto& kv : pairs)
        if (CanonicalKey(kv.first) == "File Name")
            throw EDatabaseError("Malformed data link file " + origin + ": it cannot name another data link file");
    return pairs;
}

KeyValues ReadDataLinkFile(const String& path) { return ParseDataLink(ReadWholeFile(path, "data link file"), path); }

KeyValues ParseAlias(const String& text, const String& origin, const String& alias) {
    bool found = false;
    KeyValues pairs = ParseKeyLines(text, "alias file", origin, &alias, found);
    if (!found) throw EDatabaseError("Unknown database alias '" + alias + "' (alias file " + origin + ")");
    return pairs;
}

KeyValues ReadAlias(const String& aliasFile, const String& alias) {
    return ParseAlias(ReadWholeFile(aliasFile, "alias file"), aliasFile, alias);
}

String ResolveDataLinkPath(const String& value) {
    if (value.empty()) throw EDatabaseError("Malformed connection string: File Name is empty");
    bool windows = value.find('\\') != String::npos ||
                   (value.size() >= 2 && value[1] == ':' && std::isalpha(static_cast<unsigned char>(value[0])));
    if (!windows && value[0] == '/') return value;
    size_t cut = value.find_last_of("\\/");
    String last = cut == String::npos ? value : value.substr(cut + 1);
    return DataDirectory() + "/" + (windows ? last : value);
}

int DatabaseTimeoutMs() {
    const char* v = std::getenv("SHEETCAST_DB_TIMEOUT");  // NOLINT(concurrency-mt-unsafe): nothing here sets the environment
    if (!v) return kDefaultDatabaseTimeoutMs;
    const String text = v;
    if (text.empty())
        throw EDatabaseError("Invalid database setting SHEETCAST_DB_TIMEOUT='': it is set but empty; unset it for the "
                             "default");
    int64_t ms = 0;
    bool digits = !text.empty() && text.size() <= 7;
    for (char c : text) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) ms = ms * 10 + (c - '0');
    }
    if (!digits || ms < 1 || ms > kMaxDatabaseTimeoutMs)
        throw EDatabaseError("Invalid database setting SHEETCAST_DB_TIMEOUT='" + text +
                             "': a whole number of milliseconds from 1 to " + IntToStr(kMaxDatabaseTimeoutMs) +
                             " is expected");
    return static_cast<int>(ms);
}

Settings MakeSettings(const KeyValues& pairs, const String& provider, const String& baseDir, const String& origin) {
    Settings s;
    String providerName = provider;
    for (const auto& [key, value] : pairs) {
        String k = CanonicalKey(key);
        if (k.empty()) throw EDatabaseError("Unknown key '" + key + "' in " + origin);
        if (k == "Provider") providerName = value;
        else if (k == "Data Source") s.dataSource = value;
        else if (k == "Host") s.host = value;
        else if (k == "Port") s.port = value;
        else if (k == "Database") s.database = value;
        else if (k == "User ID") s.user = value;
    }
    if (providerName.empty() || SameText(providerName, "SQLite")) s.provider = Provider::SQLite;
    else if (SameText(providerName, "PostgreSQL")) s.provider = Provider::PostgreSQL;
    else throw EDatabaseError("Unknown provider '" + providerName + "' (known: SQLite, PostgreSQL)");
    if (s.provider == Provider::SQLite) {
        if (s.dataSource.empty()) throw EDatabaseError("No Data Source (database file) in " + origin);
        if (s.dataSource[0] != '/') s.dataSource = baseDir + "/" + s.dataSource;
    } else if (!s.port.empty()) {
        int64_t port = 0;
        try {
            port = StrToInt(s.port);
        } catch (const Exception&) {
        }
        if (port <= 0 || port > 65535) throw EDatabaseError("Invalid Port '" + s.port + "' in " + origin);
    }
    return s;
}
}  // namespace sql
}  // namespace classlib
