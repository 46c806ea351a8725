// Connection strings and data link files. The same bytes go to both readers.
// Each either gives pairs or raises EDatabaseError (a malformed line named by
// its number); pairs written back read back the same; line ends of either
// kind read alike; the settings made from pairs are either sound or refused
// with EDatabaseError.
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzCheck.h"
#include "classlib/data/SqlEngine.h"

using namespace classlib;
using classlib::sql::KeyValues;

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool IsTrimmed(const String& s) { return s.empty() || (!IsBlank(s.front()) && !IsBlank(s.back())); }

// Pairs as a connection string: plain where that reads back, else quoted.
String WriteConnectionString(const KeyValues& pairs) {
    String out;
    for (const auto& [key, value] : pairs) {
        const bool plain = value.find(';') == String::npos && IsTrimmed(value) && (value.empty() || value[0] != '"');
        out += key + "=" + (plain ? value : "\"" + value + "\"") + ";";
    }
    return out;
}

// Pairs as a data link file, after a comment line so no key stands first.
String WriteLines(const KeyValues& pairs) {
    String out = "# written back\n";
    for (const auto& [key, value] : pairs) out += key + "=" + value + "\n";
    return out;
}

void CheckConnectionString(const String& text) {
    KeyValues pairs;
    try {
        pairs = sql::ParseConnectionString(text);
    } catch (const EDatabaseError& e) {
        FUZZ_CHECK(e.Message().rfind("Malformed connection string", 0) == 0);
        return;
    }
    for (const auto& [key, value] : pairs) {
        FUZZ_CHECK(!key.empty() && IsTrimmed(key));
        FUZZ_CHECK(key.find('=') == String::npos && key.find(';') == String::npos);
        // Quoted values hold anything but the quote; plain ones are trimmed.
        FUZZ_CHECK(value.find('"') == String::npos || (IsTrimmed(value) && value.find(';') == String::npos));
    }
    FUZZ_CHECK(sql::ParseConnectionString(WriteConnectionString(pairs)) == pairs);

    // Settings: SQLite gets an absolute file, PostgreSQL a port in range.
    try {
        const sql::Settings s = sql::MakeSettings(pairs, String(), "/base", "the connection string");
        if (s.provider == sql::Provider::SQLite) {
            FUZZ_CHECK(!s.dataSource.empty() && s.dataSource[0] == '/');
        } else if (!s.port.empty()) {
            const int32_t port = StrToInt(s.port);
            FUZZ_CHECK(port > 0 && port <= 65535);
        }
    } catch (const EDatabaseError& e) {
        FUZZ_CHECK(!e.Message().empty());
    }
}

void CheckDataLink(const String& text) {
    KeyValues pairs;
    try {
        pairs = sql::ParseDataLink(text, "fuzz.udl");
    } catch (const EDatabaseError& e) {
        const String& m = e.Message();
        const String head = "Malformed data link file fuzz.udl: line ";
        if (m.rfind(head, 0) == 0) {
            const size_t colon = m.find(':', head.size());
            FUZZ_CHECK(colon != String::npos);
            const int32_t line = StrToInt(m.substr(head.size(), colon - head.size()));
            FUZZ_CHECK(line >= 1 && line <= LineCount(text));
        } else {
            FUZZ_CHECK(m.rfind("Malformed data link file fuzz.udl: ", 0) == 0 || m.rfind("Passwords are not read", 0) == 0);
        }
        return;
    }
    for (const auto& [key, value] : pairs) {
        FUZZ_CHECK(!key.empty() && IsTrimmed(key) && IsTrimmed(value));
        FUZZ_CHECK(key.find('=') == String::npos && key[0] != '#' && key[0] != ';');
        FUZZ_CHECK(value.find('\n') == String::npos);
    }
    FUZZ_CHECK(sql::ParseDataLink(WriteLines(pairs), "again.udl") == pairs);
    // CR LF line ends read as LF ones do (bytes of UTF-16 text are not lines).
    if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) return;
    String crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    FUZZ_CHECK(sql::ParseDataLink(crlf, "fuzz.udl") == pairs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const String text(reinterpret_cast<const char*>(data), size);
    try {
        CheckConnectionString(text);
        CheckDataLink(text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        FUZZ_CHECK(!"an exception other than EDatabaseError");
    }
    return 0;
}
