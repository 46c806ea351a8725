// Qt SQL underneath the datasets: connection settings from strings and files,
// reading a result into the record buffer, writing edits back with bound
// values and identifiers quoted by our own rule, and the reconnect rule that
// every statement goes through.
#include "classlib/data/SqlEngine.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <QStringList>
#include <QTime>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <sqlite3.h>

namespace classlib {
namespace sql {

using detail::Cell;
using detail::CellKind;

namespace {

// Text crosses between Qt's UTF-16 and the classes' UTF-8 strings only through this pair. ToQ
// passes the length along, so a NUL inside a value does not cut it short.
String ToStr(const QString& s) { return s.toUtf8().toStdString(); }
QString ToQ(const String& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The database's own words win over the driver's general ones, such as a failed constraint's
// message over the driver's note that it could not run the query. With neither present a fixed
// text stands in, so an exception raised from the result never has an empty message.
String ErrorText(const QSqlError& e) {
    String db = Trim(ToStr(e.databaseText()));
    String driver = Trim(ToStr(e.driverText()));
    if (db.empty()) return driver.empty() ? String("unknown database error") : driver;
    return db;
}

// A driver message on one line: its line breaks and indents as blanks, and
// without the empty "()" that Qt's PostgreSQL driver adds when the server
// gave no error code (a lost connection).
String OneLine(const String& text) {
    // A blank is dropped at the start or after another blank, so each run of them ends up as one.
    // For example, "lost:", a line break, two spaces and "server ()" first become "lost: server
    // ()"; the end is then cut off and trimmed, which leaves "lost: server".
    String out;
    for (char c : text) {
        const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    out = Trim(out);
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "()") == 0) out = Trim(out.substr(0, out.size() - 2));
    return out;
}

// Canonical key names; empty for keys that are not ours.
String CanonicalKey(const String& key) {
    // Case and outer blanks do not matter, so "UID", " user " and "User ID" all give "User ID".
    // Callers compare with the canonical spelling only, so a new synonym needs a change in this
    // function alone.
    String k = LowerCase(Trim(key));
    if (k == "provider") return "Provider";
    if (k == "data source") return "Data Source";
    if (k == "host" || k == "server") return "Host";
    if (k == "port") return "Port";
    if (k == "database" || k == "initial catalog") return "Database";
    if (k == "user id" || k == "user" || k == "uid") return "User ID";
    if (k == "file name") return "File Name";
    // A password key is recognised so that it can be refused with its own message. Left out of the
    // list, it would return empty and MakeSettings would report it as merely unknown, without
    // saying where the password belongs.
    if (k == "password" || k == "pwd")
        throw EDatabaseError("Passwords are not read from connection settings; PostgreSQL takes them from ~/.pgpass");
    return String();
}

// Declared as not returning because callers use it in the middle of a loop and go on below it as
// if the bad case were gone. DecodeSettingsText, for instance, pushes the character right after
// its checks.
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
    // The two marks differ only in byte order, and that order then decides how each pair of bytes
    // is joined. Without either mark the text is taken as UTF-8.
    const bool le = bytes.rfind("\xFF\xFE", 0) == 0, be = bytes.rfind("\xFE\xFF", 0) == 0;
    String text;
    if (le || be) {
        WideString wide;
        wide.reserve(bytes.size() / 2);
        int line = 1;
        for (size_t i = 2; i < bytes.size(); i += 2) {
            // The loop takes two bytes at a time, so a last byte without a partner must be caught
            // here, before bytes[i + 1] is read.
            if (i + 1 == bytes.size()) MalformedLine(what, origin, line, "not valid UTF-16 (an odd number of bytes)");
            const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
            // In little-endian text the bytes 41 00 give 0x41 | (0x00 << 8) = 0x0041, the letter
            // A; in big-endian text the same letter is stored as 00 41. Going through unsigned
            // char keeps bytes from 0x80 up from being sign-extended.
            const auto unit = static_cast<char16_t>(le ? a | (b << 8) : (a << 8) | b);
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            // A complete pair ends in its low half, so a high half at the back of the text is
            // still waiting for its partner. The next unit must then be a low one, and a low one
            // may come nowhere else; the condition below rejects both ways of breaking this.
            const bool afterHigh = !wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF;
            if ((low && !afterHigh) || (afterHigh && !low))
                MalformedLine(what, origin, line, "not valid UTF-16 (an unpaired surrogate)");
            if (unit == 0) MalformedLine(what, origin, line, "a NUL character");
            if (unit == u'\n') ++line;
            wide.push_back(unit);
        }
        // A high half as the very last unit has no following unit to expose it in the loop, so it
        // is looked for once more after the end.
        if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF)
            MalformedLine(what, origin, line, "not valid UTF-16 (an unpaired surrogate)");
        text = FromUtf16(wide);
    } else {
        text = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes;
        // Both problems are searched for before either is reported, so the message names the one
        // that comes first in the text. A NUL behind the first undecodable byte is left
        // unmentioned, and the bad byte is reported instead.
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
    // Without a section to look for, the whole text counts as inside it, and `found` is true even
    // for an empty file. With one, lines are collected only after its head has been met, and
    // `found` tells the caller whether it ever was.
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
            // Names are compared in upper case, so [Sales] and [SALES] are the same section.
            // emplace leaves the first entry in place when the name is already there, and the
            // message takes the first line number from it.
            const auto [it, added] = heads.emplace(UpperCase(name), number);
            if (!added)
                MalformedLine(what, origin, number,
                              "section [" + name + "] appears again (first at line " + IntToStr(it->second) + ")");
            inSection = SameText(name, *section);
            found = found || inSection;
            continue;
        }
        size_t eq = t.find('=');
        // This check stands before the test for the section, so a malformed line raises even when
        // it belongs to a section nobody asked for.
        if (eq == String::npos || Trim(t.substr(0, eq)).empty()) MalformedLine(what, origin, number, "expected Key=Value");
        if (!inSection) continue;
        // The split is at the first equals sign, so a value may hold more of them: "Data
        // Source=a=b.db" gives the value "a=b.db". An empty value is kept as it is, and repeated
        // keys stay in the list in file order.
        out.emplace_back(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
    }
    return out;
}

// Data link and alias files: regular files of at most 16 MB.
constexpr size_t kSettingsFileLimit = size_t{16} * 1024 * 1024;

String ReadWholeFile(const String& path, const String& what) {
    String text, problem;
    // ReadRegularFile describes a failure in `problem`. Apart from "not found", that text is
    // placed straight after the path, so it has to read as the rest of a sentence.
    if (!ReadRegularFile(path, kSettingsFileLimit, text, problem)) {
        if (problem == "not found") throw EDatabaseError(what + " not found: " + path);
        throw EDatabaseError(what + " " + path + " " + problem);
    }
    return text;
}

// Source of the number in each Qt connection name. It is atomic because Qt's list of connections
// is shared by the whole process, and two connections under one name would replace each other.
std::atomic<int> g_connections{0};

// The open connections, for the writes that must first finish the reads of
// every connection to the same database.
std::mutex g_liveMutex;
// The pointers are not owned. Connection::Open adds itself as its last step and Close takes itself
// out, so what stands here has a Qt connection and a database_ to compare. Hold g_liveMutex for
// every access.
std::vector<Connection*> g_live;

}  // namespace

// The slash at the end is not kept, except for the root: "/data/a.db" gives "/data", "/a.db" gives
// "/", and a bare "a.db" gives ".". The result can be joined with "/" and a relative name, as
// MakeSettings does.
String DirectoryOf(const String& path) {
    size_t slash = path.rfind('/');
    if (slash == String::npos) return ".";
    return slash == 0 ? String("/") : path.substr(0, slash);
}

// Splits the text into pairs without judging the keys, which MakeSettings does later. Empty
// entries are skipped, so "Port=1;;Host=h;" gives two pairs. A value in double quotes may hold
// semicolons and keeps its outer blanks: Data Source="a;b.db" gives a;b.db. There is no escape for
// a quote inside a quoted value.
KeyValues ParseConnectionString(const String& text) {
    KeyValues out;
    size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ';' || static_cast<unsigned char>(text[i]) <= ' ')) ++i;
        if (i >= n) break;
        size_t eq = text.find('=', i);
        size_t semi = text.find(';', i);
        // A semicolon before the next equals sign means that the entry has no value. Without this
        // test "abc;Port=1" would be read as one key named "abc;Port".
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
            // After the closing quote only blanks may come before the semicolon. The loop stops on
            // that semicolon, and the skipping at the top of the outer loop takes it.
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

// A File Name key is refused because such a key in a connection string points to a data link file;
// letting one link name another would allow chains and circles.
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
    // The text is parsed to its end before this is decided, so a malformed alias file is reported
    // as malformed rather than as lacking the alias. A section that exists but holds no keys is
    // found and gives an empty list.
    if (!found) throw EDatabaseError("Unknown database alias '" + alias + "' (alias file " + origin + ")");
    return pairs;
}

KeyValues ReadAlias(const String& aliasFile, const String& alias) {
    return ParseAlias(ReadWholeFile(aliasFile, "alias file"), aliasFile, alias);
}

// Turns the File Name of a connection string into a path on this machine. An absolute path stays.
// A relative one is put under the data directory with its folders. Of a Windows path only the last
// part is used: C:\Links\sales.udl becomes sales.udl in the data directory, since the drive and
// folders mean nothing here.
String ResolveDataLinkPath(const String& value) {
    if (value.empty()) throw EDatabaseError("Malformed connection string: File Name is empty");
    // A backslash anywhere marks a Windows path, and so does a letter followed by a colon, which
    // covers paths written with forward slashes such as C:/Links/sales.udl.
    bool windows = value.find('\\') != String::npos ||
                   (value.size() >= 2 && value[1] == ':' && std::isalpha(static_cast<unsigned char>(value[0])));
    if (!windows && value[0] == '/') return value;
    size_t cut = value.find_last_of("\\/");
    String last = cut == String::npos ? value : value.substr(cut + 1);
    return DataDirectory() + "/" + (windows ? last : value);
}

// Turns pairs from any of the parsers into settings. Of a key given twice, the later value wins.
// `provider` is the default that a Provider pair overrides, and when both are empty the provider
// is SQLite. `baseDir` is where a relative SQLite file name starts, and `origin` only serves the
// messages.
Settings MakeSettings(const KeyValues& pairs, const String& provider, const String& baseDir, const String& origin) {
    Settings s;
    String providerName = provider;
    for (const auto& [key, value] : pairs) {
        String k = CanonicalKey(key);
        // An unknown key stops the opening, so a misspelt one is noticed. File Name passes this
        // test because CanonicalKey knows it, but none of the cases below stores it.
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
        // The port stays 0 when StrToInt throws, so text that is no number and a number outside 1
        // to 65535 end in the same message. This branch is reached on PostgreSQL only; a Port
        // given for SQLite is not checked.
        int64_t port = 0;
        try {
            port = StrToInt(s.port);
        } catch (const Exception&) {
        }
        if (port <= 0 || port > 65535) throw EDatabaseError("Invalid Port '" + s.port + "' in " + origin);
    }
    return s;
}

// --------------------------------------------------------------- Connection

void Connection::Open(const Settings& settings) {
    // The old connection goes first, together with its pending reads. When the new one then fails,
    // the object is left closed: name_, settings_ and database_ are set only after the driver has
    // opened.
    Close();
    QString name = QStringLiteral("sheetcast-%1").arg(++g_connections);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(
            settings.provider == Provider::SQLite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
        String error;
        if (!db.isValid()) {
            error = "the Qt SQL driver for " +
                    String(settings.provider == Provider::SQLite ? "SQLite" : "PostgreSQL") + " is not available";
        } else if (settings.provider == Provider::SQLite) {
            // SQLite creates a missing file when it opens one for writing, so a mistyped path
            // would turn into a new, empty database. Any error set here also keeps db.open() below
            // from being called.
            const QFileInfo file(ToQ(settings.dataSource));
            if (!file.exists()) error = "database file not found: " + settings.dataSource;
            else if (!file.isFile()) error = "database file " + settings.dataSource + " is not a regular file";
            db.setDatabaseName(ToQ(settings.dataSource));
            db.setConnectOptions(settings.readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000")
                                                   : QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        } else {
            if (!settings.host.empty()) db.setHostName(ToQ(settings.host));
            if (!settings.port.empty()) db.setPort(StrToInt(settings.port));
            if (!settings.database.empty()) db.setDatabaseName(ToQ(settings.database));
            if (!settings.user.empty()) db.setUserName(ToQ(settings.user));
            // The limit is in seconds and goes to libpq, which would otherwise wait as long as the
            // system does for a host that never answers.
            db.setConnectOptions(QStringLiteral("connect_timeout=10"));
        }
        if (error.empty() && !db.open()) error = "cannot connect: " + ErrorText(db.lastError());
        if (!error.empty()) {
            // Qt wants no QSqlDatabase object left that refers to a connection when that
            // connection is removed, so the local one is emptied first. The inner block ends the
            // local object's life on the successful path.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            throw EDatabaseError(error);
        }
    }
    name_ = name;
    settings_ = settings;
    // The identity that FinishPendingReads compares. For SQLite it is the canonical path, so two
    // connections that reach one file through a symbolic link or through ".." count as the same
    // database.
    database_ = settings.provider == Provider::SQLite
                    ? QStringLiteral("sqlite:") + QFileInfo(ToQ(settings.dataSource)).canonicalFilePath()
                    : QStringLiteral("pg:%1:%2:%3").arg(ToQ(settings.host), ToQ(settings.port), ToQ(settings.database));
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.push_back(this);
}

// ------------------------------------------------------------ column names

namespace {
// A function of the SQLite that Qt's SQLite driver runs on: looked up from
// the driver's own library, so it finds the SQLite linked into the driver or
// loaded with it, and nothing when the driver keeps its SQLite to itself. The
// column name or the table name of a result column of a statement.
using ColumnTextFunction = const char* (*)(void*, int);
void* SqliteSymbol(const QSqlDriver* driver, const char* name) {
    Dl_info info{};
    // The driver's virtual table lies in the driver's library.
    if (!driver || dladdr(*reinterpret_cast<void* const*>(driver), &info) == 0 || !info.dli_fname) return nullptr;
    // RTLD_NOLOAD gives a handle only for a library that is already in the process, so this cannot
    // bring in a second copy. dlsym on that handle also searches the libraries it depends on,
    // which is how a SQLite linked as a shared library is found.
    void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    return library ? dlsym(library, name) : nullptr;
}
template <typename Function>
Function SqliteFunction(const QSqlDriver* driver, const char* name) {
    return reinterpret_cast<Function>(SqliteSymbol(driver, name));
}

// The statement behind a query of the SQLite driver, or null.
void* SqliteStatement(const QSqlQuery& query) {
    // Qt hands out the statement as a variant that holds the pointer. The type name is compared
    // first because the variant's bytes are then read as a pointer, which would be meaningless for
    // another driver's handle.
    const QVariant handle = query.result()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0) return nullptr;
    return *static_cast<void* const*>(handle.constData());
}
}  // namespace

// Qt's SQLite driver drops every '"' from result column names and keeps only
// what follows the last dot, and it names the tables of columns alike, so on
// SQLite both are read from SQLite itself, through the statement handle that
// the driver documents. sqlite3_column_table_name gives null for a column
// that is no column of a table.
String ResultColumnName(const QSqlQuery& query, int column, bool sqlite) {
    if (sqlite) {
        // The lookup runs once per process, with the driver of the first SQLite query that comes
        // here, and its result is kept even when it is null. In that case the name comes from Qt's
        // record below.
        static const auto function = SqliteFunction<ColumnTextFunction>(query.driver(), "sqlite3_column_name");
        void* statement = function ? SqliteStatement(query) : nullptr;
        if (const char* name = statement ? function(statement, column) : nullptr) return name;
    }
    return ToStr(query.record().fieldName(column));
}

String ResultColumnTable(const QSqlQuery& query, int column, bool sqlite) {
    if (sqlite) {
        static const auto function = SqliteFunction<ColumnTextFunction>(query.driver(), "sqlite3_column_table_name");
        if (void* statement = function ? SqliteStatement(query) : nullptr) {
            const char* table = function(statement, column);
            // Null is an answer here, not a failure: the column is an expression. It gives an
            // empty name and does not fall through to Qt, whose table name is the less exact one.
            return table ? String(table) : String();
        }
    }
    return ToStr(query.record().field(column).tableName());
}

String ResultColumnOrigin(const QSqlQuery& query, int column, bool sqlite) {
    if (sqlite) {
        static const auto function = SqliteFunction<ColumnTextFunction>(query.driver(), "sqlite3_column_origin_name");
        if (void* statement = function ? SqliteStatement(query) : nullptr) {
            const char* origin = function(statement, column);
            return origin ? String(origin) : String();
        }
    }
    // Without SQLite's functions the true origin is not known. A column that has a table is taken
    // to be named like its result column, and one without a table has no origin.
    return query.record().field(column).tableName().isEmpty() ? String() : ToStr(query.record().fieldName(column));
}

// ----------------------------------------------------- the reconnect rule

bool Connection::Alive(String& why) const {
    // Tells whether the connection can still run a statement, and puts the reason in `why` when it
    // cannot. A SQLite connection counts as alive while it is open, since no server stands behind
    // it; on PostgreSQL only a round trip shows whether the server is still there.
    QSqlDatabase db = Db();
    if (!db.isOpen()) {
        why = "the connection is closed";
        return false;
    }
    if (IsSqlite()) return true;
    QSqlQuery probe(db);
    if (probe.exec(QStringLiteral("SELECT 1"))) return true;
    why = ErrorText(probe.lastError());
    return false;
}

QSqlDatabase Connection::Live() {
    QSqlDatabase db = Db();
    String why;
    const bool wasOpen = db.isOpen();  // the driver may mark it closed when the probe fails
    // On PostgreSQL this costs one SELECT 1 before each statement. Reopening is possible at this
    // point because the statement has not been sent yet; Exec does not reopen after it has.
    if (name_.isEmpty() || Alive(why)) return db;
    db.close();
    if (!db.open()) {
        const String error = "cannot connect: " + ErrorText(db.lastError());
        throw EDatabaseError(wasOpen ? "the connection to the server was lost (" + why + ") and " + error : error);
    }
    return db;
}

// Runs a statement through `run`, which prepares, binds and executes it on the query it is given
// and returns false on failure, leaving the error in that query. `run` is called at most once: a
// repeated INSERT could store its record twice.
QSqlQuery Connection::Exec(const std::function<bool(QSqlQuery&)>& run) {
    if (!IsOpen()) throw EDatabaseError("the connection is closed");
    QSqlQuery q(Live());
    if (run(q)) return q;
    // The error is copied before Alive runs its own probe. That probe separates the two outcomes:
    // with the server still answering, the statement was refused and its message is raised;
    // otherwise nobody can say whether it was carried out.
    const QSqlError error = q.lastError();
    String why;
    if (Alive(why)) throw EDatabaseError(ErrorText(error));  // the statement itself failed
    throw EUnknownOutcome("the connection to the server was lost while the statement ran, so whether it took "
                         "effect is unknown; it was not run again (" + ErrorText(error) + ")");
}

void Connection::Close() {
    if (name_.isEmpty()) return;
    // Statements must be gone before their Qt connection is removed, so the open reads are ended
    // first. A source that had reached its end may hand its reader back while it is destroyed,
    // which is why idleReader_ is emptied after this and not before.
    AbandonPendingReads();
    idleReader_.reset();
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        g_live.erase(std::remove(g_live.begin(), g_live.end(), this), g_live.end());
    }
    {
        // The false keeps Qt from opening the connection just to return it. As in Open, the block
        // makes the local object go before removeDatabase is called.
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
    name_.clear();
}

// Wraps a name in double quotes and doubles each one inside it: the name a"b becomes "a""b".
// Keywords, blanks and upper case then reach the database unchanged, and a quote in the name
// cannot end the identifier early.
String QuoteIdentifier(const String& name) {
    String out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

// Returns the name as the catalog spells it, which the quoted statements need, or a null string
// when there is none. An exact match is looked for first through the whole list, so with both
// "Orders" and "orders" present each is found by its own spelling; only then is case ignored.
QString Connection::FindTable(const String& name) {
    QSqlDatabase db = Live();
    QStringList tables = db.tables(QSql::Tables) + db.tables(QSql::Views);
    QString q = ToQ(name);
    for (const QString& t : tables)
        if (t == q) return t;
    for (const QString& t : tables)
        if (SameText(ToStr(t), name)) return t;
    return QString();
}

// --------------------------------------------------------------------- Load

namespace {

// What is not listed, PostgreSQL's numeric among it where Qt reports it as text, becomes a string
// field. For SQLite, Load looks at the string fields a second time through SqliteType.
TFieldType TypeOf(const QSqlField& f) {
    switch (f.metaType().id()) {
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Int: case QMetaType::UInt:
        return TFieldType::ftInteger;
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::LongLong: case QMetaType::ULongLong:
        return TFieldType::ftLargeint;
    case QMetaType::Float: case QMetaType::Double: return TFieldType::ftFloat;
    case QMetaType::Bool: return TFieldType::ftBoolean;
    case QMetaType::QDate: return TFieldType::ftDate;
    case QMetaType::QTime: return TFieldType::ftTime;
    case QMetaType::QDateTime: return TFieldType::ftDateTime;
    case QMetaType::QByteArray: return TFieldType::ftBlob;
    default: return TFieldType::ftString;
    }
}

// Appends the text to the arena and makes the cell point to it by offset and length; an offset
// stays right when the arena grows and moves. Plain ASCII is copied directly. For "né" two bytes
// are reserved, the loop stops at é, the arena is cut back to `start`, and the whole text is
// converted, which gives a length of 3.
void AppendUtf8(TDataSet::Buffer& b, const QString& s, Cell& c) {
    c.bits = b.arena.size();
    c.kind = CellKind::Text;
    const QChar* p = s.constData();
    qsizetype n = s.size();
    qsizetype i = 0;
    size_t start = b.arena.size();
    b.arena.resize(start + static_cast<size_t>(n));
    char* out = b.arena.data() + start;
    for (; i < n; ++i) {
        char16_t u = p[i].unicode();
        if (u >= 0x80) break;
        out[i] = static_cast<char>(u);
    }
    if (i < n) {
        b.arena.resize(start);
        QByteArray utf8 = s.toUtf8();
        b.arena.append(utf8.constData(), static_cast<size_t>(utf8.size()));
    }
    c.len = static_cast<uint32_t>(b.arena.size() - start);
}

// Milliseconds are written only when there are any, so 08:30:00 stays in its short form and
// 08:30:00.250 loses nothing.
String TimeText(const QTime& t) {
    return ToStr(t.toString(t.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss")));
}

// Turns one value of Qt's into a cell; bytes go to the buffer's arena. Dates and times are stored
// as ISO text, a date and time with a blank between them, so they look alike whichever database
// they come from.
Cell ToCell(TDataSet::Buffer& b, const QVariant& v) {
    Cell c;
    if (v.isNull()) return c;
    switch (v.typeId()) {
    case QMetaType::LongLong: case QMetaType::Int: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::UInt: case QMetaType::Long:
        return Cell::OfInt(v.toLongLong());
    case QMetaType::ULongLong: case QMetaType::ULong: {
        qulonglong u = v.toULongLong();
        // Cells hold signed 64-bit integers. An unsigned value above 9223372036854775807 would
        // turn negative, so it is kept as its decimal digits in a text cell.
        if (u <= static_cast<qulonglong>(INT64_MAX)) return Cell::OfInt(static_cast<int64_t>(u));
        String s = std::to_string(u);
        return b.AddBytes(s.data(), s.size());
    }
    case QMetaType::Double: case QMetaType::Float: return Cell::OfFloat(v.toDouble());
    case QMetaType::Bool: return Cell::OfBool(v.toBool());
    case QMetaType::QString: AppendUtf8(b, *static_cast<const QString*>(v.constData()), c); return c;
    case QMetaType::QByteArray: {
        const auto* a = static_cast<const QByteArray*>(v.constData());
        return b.AddBytes(a->constData(), static_cast<size_t>(a->size()), CellKind::Blob);
    }
    case QMetaType::QDate: {
        String s = ToStr(v.toDate().toString(Qt::ISODate));
        return b.AddBytes(s.data(), s.size());
    }
    case QMetaType::QTime: {
        String s = TimeText(v.toTime());
        return b.AddBytes(s.data(), s.size());
    }
    case QMetaType::QDateTime: {
        QDateTime dt = v.toDateTime();
        String s = ToStr(dt.date().toString(Qt::ISODate)) + " " + TimeText(dt.time());
        return b.AddBytes(s.data(), s.size());
    }
    default: AppendUtf8(b, v.toString(), c); return c;
    }
}

// The way back from a cell to a value that can be bound to a statement. `type` matters for a null
// only: the variant is then null but still carries a type for the driver. Other cells go by their
// own kind, whatever the field's type is.
QVariant ToVariant(const TDataSet::Buffer& b, const Cell& c, TFieldType type) {
    switch (c.kind) {
    case CellKind::Null: {
        switch (type) {
        case TFieldType::ftInteger: case TFieldType::ftLargeint: return QVariant(QMetaType(QMetaType::LongLong));
        case TFieldType::ftFloat: return QVariant(QMetaType(QMetaType::Double));
        case TFieldType::ftBoolean: return QVariant(QMetaType(QMetaType::Bool));
        case TFieldType::ftBlob: return QVariant(QMetaType(QMetaType::QByteArray));
        default: return QVariant(QMetaType(QMetaType::QString));
        }
    }
    case CellKind::Int: return QVariant(static_cast<qlonglong>(c.Int()));
    case CellKind::Float: return QVariant(c.Float());
    case CellKind::Bool: return QVariant(c.bits != 0);
    case CellKind::Text: {
        auto s = b.Bytes(c);
        return QVariant(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())));
    }
    case CellKind::Blob: {
        auto s = b.Bytes(c);
        return QVariant(QByteArray(s.data(), static_cast<qsizetype>(s.size())));
    }
    }
    return QVariant();
}

}  // namespace

namespace {

using Source = TDataSet::Buffer::Source;

// A source that its connection knows of while it reads.
class PendingRows : public Source {
public:
    // Being registered is what lets Connection::Close end this read and FinishPendingReads
    // complete it. A derived destructor runs before this class's, so the statement is already
    // released when the source leaves the list.
    PendingRows(Connection& connection, TDataSet::Buffer& buffer) : connection_(&connection), buffer_(&buffer) {
        connection_->AddPendingRead(this);
    }
    ~PendingRows() override { connection_->RemovePendingRead(this); }
    TDataSet::Buffer& Buffer() const { return *buffer_; }

protected:
    Connection* connection_;
    TDataSet::Buffer* buffer_;
};

// Any driver: the rows of a forward-only query, one next() at a time. On
// PostgreSQL the query runs on a reading connection (`reader`): Qt's driver
// reads a forward-only result in single-row mode, and any other statement on
// the same connection would discard the rest of it. The reader goes back to
// the connection for the next opening once the result is read to its end;
// given up before that, it is closed instead, since Qt would read the rest of
// the result from the server to discard it.
class QueryRows final : public PendingRows {
public:
    QueryRows(Connection& connection, TDataSet::Buffer& buffer, std::unique_ptr<Connection> reader, QSqlQuery query)
        : PendingRows(connection, buffer), own_(std::move(reader)), q_(std::move(query)) {}
    ~QueryRows() override {
        if (own_ && !ended_) {
            own_->Db().close();  // before the query goes, so nothing more is read
            q_ = QSqlQuery();
            own_.reset();
            return;
        }
        // The query is finished and dropped before the reader is handed back, so the next opening
        // gets a connection with no result on it. This path also serves a source without a reader,
        // and one whose read failed, where own_ is already empty.
        q_.finish();
        q_ = QSqlQuery();
        if (own_) connection_->ReturnReader(std::move(own_));
    }
    bool Fetch(TDataSet::Buffer& b, int count) override {
        const int w = b.Width();
        // Returns true when `count` records were added, even if they were the last ones; the end
        // shows on the next call. With 100 records and count 100 the first call gives true, the
        // second false and nothing new. False can also come after some records were added, so
        // callers report the records either way.
        for (int n = 0; n < count; ++n) {
            if (!q_.next()) {
                if (q_.lastError().isValid()) {
                    // The message is taken before q_ is replaced, since the error belongs to the
                    // query. The query then goes before the connection it runs on.
                    const String error = OneLine(ErrorText(q_.lastError()));
                    q_ = QSqlQuery();
                    own_.reset();  // a reader that failed is not kept
                    throw EDatabaseError(error);
                }
                ended_ = true;
                return false;
            }
            for (int i = 0; i < w; ++i) b.cells.push_back(ToCell(b, q_.value(i)));
        }
        return true;
    }

private:
    std::unique_ptr<Connection> own_;
    QSqlQuery q_;
    bool ended_ = false;
};

// The count text of a statement; see CountText in the header.
QString CountTextOf(const QString& sql) {
    const qsizetype n = sql.size();
    int depth = 0;
    qsizetype orderAt = -1, orderEnd = -1;
    auto wordAt = [&](qsizetype i, const char* w) {
        const qsizetype len = static_cast<qsizetype>(std::strlen(w));
        if (i + len > n || sql.mid(i, len).compare(QLatin1String(w), Qt::CaseInsensitive) != 0) return false;
        auto ident = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); };
        // A match must stand alone, so neither "reorder" nor "order_id" counts as ORDER.
        return (i == 0 || !ident(sql[i - 1])) && (i + len == n || !ident(sql[i + len]));
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = sql[i];
        if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n')) ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype e = sql.indexOf(QLatin1String("*/"), i + 2);
            i = e < 0 ? n : e + 2;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            // A closing quote followed by another is one quote inside the text, and the search
            // goes on behind the pair. Brackets have no such doubling. Stepping over quoted text
            // keeps a word like 'ORDER' or a semicolon in a literal from being read as part of the
            // statement.
            qsizetype e = sql.indexOf(close, i + 1);
            while (e >= 0 && close != QLatin1Char(']') && e + 1 < n && sql[e + 1] == close) e = sql.indexOf(close, e + 2);
            if (e < 0) return QString();
            i = e + 1;
        } else if (c == QLatin1Char('(')) {
            ++depth, ++i;
        } else if (c == QLatin1Char(')')) {
            // Only words at depth 0 belong to the outer statement. An ORDER BY in a subquery or in
            // a window's OVER (...) stays, since there it can decide which records come out.
            --depth, ++i;
        } else if (depth == 0 && wordAt(i, "ORDER")) {
            if (orderAt >= 0) return QString();  // a statement has one at most
            orderAt = i;
            i += 5;
        } else if (depth == 0 && orderAt >= 0 && orderEnd < 0 && (wordAt(i, "LIMIT") || wordAt(i, "OFFSET"))) {
            orderEnd = i;
            i += 5;
        } else if (c == QLatin1Char(';')) {
            if (depth != 0) return QString();
            for (qsizetype k = i + 1; k < n; ++k)
                if (!sql[k].isSpace()) return QString();  // a second statement
            if (orderAt >= 0 && orderEnd < 0) orderEnd = i;
            return QStringLiteral("SELECT COUNT(*) FROM (") +
                   (orderAt >= 0 ? sql.left(orderAt) + sql.mid(orderEnd, i - orderEnd) : sql.left(i)) +
                   QStringLiteral("\n)");
        } else {
            ++i;
        }
    }
    if (depth != 0) return QString();
    // The closing bracket is put on a line of its own, because the statement may end in a "--"
    // comment that would otherwise swallow it.
    const QString body = orderAt >= 0 ? sql.left(orderAt) + (orderEnd >= 0 ? sql.mid(orderEnd) : QString()) : sql;
    return QStringLiteral("SELECT COUNT(*) FROM (") + body + QStringLiteral("\n)");
}

// The functions of the SQLite that Qt's SQLite driver runs on, from the
// driver's own library like the column names above; `complete` is false when
// any is missing (a driver that keeps its SQLite to itself), and the records
// are then read through Qt.
struct SqliteApi {
    // decltype takes only the types from the header. The functions called are those found at run
    // time, the ones the driver itself uses, since a statement handle means nothing to another
    // copy of SQLite.
    decltype(&sqlite3_step) step = nullptr;
    decltype(&sqlite3_column_type) columnType = nullptr;
    decltype(&sqlite3_column_int64) columnInt64 = nullptr;
    decltype(&sqlite3_column_double) columnDouble = nullptr;
    decltype(&sqlite3_column_blob) columnBlob = nullptr;
    decltype(&sqlite3_column_text) columnText = nullptr;
    decltype(&sqlite3_column_bytes) columnBytes = nullptr;
    decltype(&sqlite3_column_decltype) columnDecltype = nullptr;
    decltype(&sqlite3_db_handle) dbHandle = nullptr;
    decltype(&sqlite3_errmsg) errmsg = nullptr;
    bool complete = false;
};

const SqliteApi& SqliteFunctions(const QSqlDriver* driver) {
    static const SqliteApi api = [driver] {
        SqliteApi f;
        f.step = SqliteFunction<decltype(f.step)>(driver, "sqlite3_step");
        f.columnType = SqliteFunction<decltype(f.columnType)>(driver, "sqlite3_column_type");
        f.columnInt64 = SqliteFunction<decltype(f.columnInt64)>(driver, "sqlite3_column_int64");
        f.columnDouble = SqliteFunction<decltype(f.columnDouble)>(driver, "sqlite3_column_double");
        f.columnBlob = SqliteFunction<decltype(f.columnBlob)>(driver, "sqlite3_column_blob");
        f.columnText = SqliteFunction<decltype(f.columnText)>(driver, "sqlite3_column_text");
        f.columnBytes = SqliteFunction<decltype(f.columnBytes)>(driver, "sqlite3_column_bytes");
        f.columnDecltype = SqliteFunction<decltype(f.columnDecltype)>(driver, "sqlite3_column_decltype");
        f.dbHandle = SqliteFunction<decltype(f.dbHandle)>(driver, "sqlite3_db_handle");
        f.errmsg = SqliteFunction<decltype(f.errmsg)>(driver, "sqlite3_errmsg");
        // All or nothing: Load picks SqliteRows only when this is true, so that class calls the
        // pointers without testing them one by one.
        f.complete = f.step && f.columnType && f.columnInt64 && f.columnDouble && f.columnBlob && f.columnText &&
                     f.columnBytes && f.columnDecltype && f.dbHandle && f.errmsg;
        return f;
    }();
    return api;
}

// Counted on the same connection while the statement is open, the count sees
// what the statement reads: both are in the connection's one read
// transaction, and no other connection commits while it lasts.
int64_t SqliteCount(Connection& connection, const QString& sql) {
    // Gives -1 whenever the number is not known: the text could not be split, the count failed, or
    // its value is no integer. Errors are swallowed because the records themselves can be read
    // without a count.
    const QString text = CountTextOf(sql);
    if (text.isEmpty()) return -1;
    try {
        QSqlQuery q = connection.Exec([&](QSqlQuery& run) {
            run.setForwardOnly(true);
            return run.exec(text);
        });
        if (!q.next()) return -1;
        bool ok = false;
        const qlonglong n = q.value(0).toLongLong(&ok);
        return ok ? n : -1;
    } catch (const EDatabaseError&) {
        return -1;
    }
}

// SQLite: the prepared statement under Qt's forward-only query, stepped here
// (QSqlResult::handle gives it), which reads the values straight into cells.
// Qt's exec already stepped to the first row and the first next() hands out
// that row without stepping, so the statement starts on the first row. It is
// never reset: a statement reset by its end would start from the first row
// again.
class SqliteRows final : public PendingRows {
public:
    SqliteRows(Connection& connection, QSqlQuery query, TDataSet::Buffer& buffer, QString sql)
        : PendingRows(connection, buffer), q_(std::move(query)), sql_(std::move(sql)),
          api_(SqliteFunctions(q_.driver())) {
        const QVariant h = q_.result()->handle();
        // Where the handle cannot be had, stmt_ stays null and Valid() tells Load, which gives up
        // before the first Fetch.
        if (api_.complete && h.isValid() && qstrcmp(h.typeName(), "sqlite3_stmt*") == 0)
            stmt_ = *static_cast<sqlite3_stmt* const*>(h.constData());
        // next() is called this one time to keep Qt's position in step with SQLite's. From here on
        // the statement is stepped only in Fetch; calling next() again would skip a record.
        onRow_ = stmt_ && q_.next();
    }
    ~SqliteRows() override {
        // finish() resets the statement, which ends its hold on the database file, and replacing
        // the query gives up the statement while the connection is still there.
        q_.finish();
        q_ = QSqlQuery();
    }
    bool Valid() const { return stmt_ != nullptr; }
    int64_t Count() override { return SqliteCount(*connection_, sql_); }
    // The declared type of a column, empty for an expression.
    String DeclaredType(int column) const {
        const char* t = stmt_ ? api_.columnDecltype(stmt_, column) : nullptr;
        return t ? String(t) : String();
    }
    bool Fetch(TDataSet::Buffer& b, int count) override {
        const int w = b.Width();
        for (int n = 0; n < count; ++n) {
            // The row that Qt stepped to is read first, without a step. With 3 records and count
            // 2, the first call reads the waiting row and steps once; the second steps to record
            // 3, reads it, then meets SQLITE_DONE and returns false.
            if (!onRow_) {
                if (done_) return false;
                const int rc = api_.step(stmt_);
                if (rc == SQLITE_DONE) {
                    done_ = true;
                    return false;
                }
                if (rc != SQLITE_ROW) {
                    // A failure ends the read like the last record does. Another sqlite3_step
                    // would start the statement again and deliver records that the buffer already
                    // holds.
                    done_ = true;
                    throw EDatabaseError(Trim(String(api_.errmsg(api_.dbHandle(stmt_)))));
                }
            }
            onRow_ = false;
            for (int i = 0; i < w; ++i) {
                // The type is asked for each value, not for the column: SQLite stores a type with
                // every value, so one column can hold integers in some records and text in others.
                switch (api_.columnType(stmt_, i)) {
                case SQLITE_INTEGER: b.cells.push_back(Cell::OfInt(api_.columnInt64(stmt_, i))); break;
                case SQLITE_FLOAT: b.cells.push_back(Cell::OfFloat(api_.columnDouble(stmt_, i))); break;
                case SQLITE_NULL: b.cells.emplace_back(); break;
                case SQLITE_BLOB: {
                    // The value is fetched before its length, here and for text below. Fetching
                    // may convert it, and sqlite3_column_bytes then gives the length of the
                    // converted form.
                    const void* p = api_.columnBlob(stmt_, i);
                    const int len = api_.columnBytes(stmt_, i);
                    b.cells.push_back(b.AddBytes(static_cast<const char*>(p), static_cast<size_t>(len), CellKind::Blob));
                    break;
                }
                default: {
                    const unsigned char* p = api_.columnText(stmt_, i);
                    const int len = api_.columnBytes(stmt_, i);
                    b.cells.push_back(b.AddBytes(reinterpret_cast<const char*>(p), static_cast<size_t>(len)));
                    break;
                }
                }
            }
        }
        return true;
    }

private:
    // Must stay declared before api_, whose initializer asks q_ for its driver; members are
    // initialized in the order of their declaration.
    QSqlQuery q_;
    QString sql_;
    const SqliteApi& api_;
    sqlite3_stmt* stmt_ = nullptr;
    bool onRow_ = false;  // the statement stands on a row not read yet
    bool done_ = false;
};

// SQLite keeps few declared types apart (BIGINT comes as text): the column
// affinity of the declared type, then the values of the first records for a
// column declared without one.
TFieldType SqliteType(const String& declared, const TDataSet::Buffer& b, int column) {
    // The order of the tests follows SQLite's own affinity rules, where INT comes first.
    // VARCHAR(20) gives a string and DOUBLE PRECISION a float. A type with none of these words,
    // such as DECIMAL(10,2), is judged by its values like an undeclared column.
    const String t = UpperCase(declared);
    if (t.find("INT") != String::npos) return TFieldType::ftLargeint;
    if (t.find("CHAR") != String::npos || t.find("CLOB") != String::npos || t.find("TEXT") != String::npos)
        return TFieldType::ftString;
    if (t.find("REAL") != String::npos || t.find("FLOA") != String::npos || t.find("DOUB") != String::npos)
        return TFieldType::ftFloat;
    bool anyInt = false, anyFloat = false, other = false;
    const size_t w = static_cast<size_t>(b.Width());
    // Cells lie record after record, so the values of one column are a record's width apart:
    // column 1 of 3 is at 1, 4, 7. Nulls decide nothing. Integers mixed with floats give a float
    // field, and a single text, blob or boolean makes it a string field and ends the loop.
    for (size_t k = static_cast<size_t>(column); k < b.cells.size() && !other; k += w) {
        CellKind kind = b.cells[k].kind;
        anyInt |= kind == CellKind::Int;
        anyFloat |= kind == CellKind::Float;
        other |= kind != CellKind::Int && kind != CellKind::Float && kind != CellKind::Null;
    }
    if (!other && anyFloat) return TFieldType::ftFloat;
    if (!other && anyInt) return TFieldType::ftLargeint;
    return TFieldType::ftString;
}

}  // namespace

std::unique_ptr<Connection> Connection::TakeReader() {
    // Moving the reader out empties the slot, so two results read at the same time never share
    // one. An idle reader that lost its server in the meantime is reopened by Exec, through Live,
    // before its statement runs.
    if (idleReader_) return std::move(idleReader_);
    auto reader = std::make_unique<Connection>();
    reader->Open(settings_);
    return reader;
}

void Connection::ReturnReader(std::unique_ptr<Connection> reader) {
    // At most one reader is kept. Another that comes back, or one that comes back to a closed
    // connection, is not stored and is destroyed with the parameter.
    if (reader && !idleReader_ && IsOpen()) idleReader_ = std::move(reader);
}

QString CountText(const QString& sql) { return CountTextOf(sql); }

void Connection::AddPendingRead(TDataSet::Buffer::Source* source) { pending_.push_back(source); }

void Connection::RemovePendingRead(TDataSet::Buffer::Source* source) {
    pending_.erase(std::remove(pending_.begin(), pending_.end(), source), pending_.end());
}

void Connection::AbandonPendingReads() {
    // A copy is walked because resetting a buffer's source destroys it, and its destructor takes
    // it out of pending_, which would upset a loop over pending_ itself.
    const std::vector<TDataSet::Buffer::Source*> pending = pending_;
    for (TDataSet::Buffer::Source* s : pending) {
        TDataSet::Buffer& b = static_cast<PendingRows*>(s)->Buffer();
        b.fetchError = "the connection was closed while records were still to be read";
        b.source.reset();
    }
}

void Connection::FinishPendingReads(bool sqliteOnly) {
    // SQLite: a write beside a statement still reading may show that
    // statement the written record again (an insert at the end of a table
    // scan), and a statement of another connection to the file holds the lock
    // that the write's commit waits for. PostgreSQL: a reader's statement
    // holds the lock that a schema change waits for. Those reads go to their
    // end first.
    if (sqliteOnly && !IsSqlite()) return;
    // The sources are gathered under the lock and read after it is released. Ending a read can
    // close a reader, and Connection::Close takes the same mutex, which a thread must not lock
    // twice.
    std::vector<TDataSet::Buffer::Source*> pending;
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        for (Connection* c : g_live)
            if (c == this || c->database_ == database_) pending.insert(pending.end(), c->pending_.begin(), c->pending_.end());
    }
    for (TDataSet::Buffer::Source* s : pending) {
        TDataSet::Buffer& b = static_cast<PendingRows*>(s)->Buffer();
        try {
            while (b.source && b.source->Fetch(b, 4096)) b.RecordsAppended();
        } catch (const EDatabaseError& e) {
            // Records that arrived before the failure are still announced. The error is kept in
            // the buffer whose read failed and is not raised here, so a broken read elsewhere does
            // not stop the write that asked for this.
            b.RecordsAppended();
            b.fetchError = e.Message();
            b.source.reset();
            continue;
        }
        b.RecordsAppended();
        b.SourceEnded();
    }
}

// Runs the statement, describes its columns, and leaves a source in b.source for the records after
// the first `firstRecords`. SQLite reads on the connection itself, PostgreSQL on a separate
// reader. The column types come last for SQLite, since they may depend on the values just read.
void Load(Connection& connection, const QString& sql, bool prepare, TDataSet::Buffer& b, int firstRecords) {
    const auto run = [&](QSqlQuery& q) {
        // Forward-only must be set before the statement runs to have its effect. High precision
        // makes Qt give PostgreSQL's numeric values as text, so that 12345678901234567.89 is not
        // rounded to a double.
        q.setForwardOnly(true);
        q.setNumericalPrecisionPolicy(QSql::HighPrecision);
        return prepare ? (q.prepare(sql) && q.exec()) : q.exec(sql);
    };
    // Both connections follow the reconnect rule: one found dead before the
    // statement is opened again.
    std::unique_ptr<Connection> own;
    QSqlQuery q;
    bool eager = false;
    if (!connection.IsSqlite()) {
        std::unique_ptr<Connection> reader = connection.TakeReader();
        try {
            q = reader->Exec(run);
        } catch (const EDatabaseError&) {
            String why;
            if (!reader->Alive(why)) throw;  // lost while it ran: not run again
            // What only the connection's own session has (a temporary table,
            // a setting) is not on the reader: the statement runs there, and
            // every record is read at once, so no other statement discards
            // the rest.
            eager = true;
        }
        if (!eager) own = std::move(reader);
    }
    if (!own) q = connection.Exec(run);
    if (!q.isSelect()) throw EDatabaseError("the SQL text returns no records");
    // Everything that needs the query is read from it here, because it is moved into the source
    // below.
    QSqlRecord rec = q.record();
    int w = rec.count();
    b.columns.resize(static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) {
        QSqlField f = rec.field(i);
        auto& col = b.columns[static_cast<size_t>(i)];
        col.name = ResultColumnName(q, i, connection.IsSqlite());
        col.type = TypeOf(f);
        col.table = ResultColumnTable(q, i, connection.IsSqlite());
        col.origin = ResultColumnOrigin(q, i, connection.IsSqlite());
    }
    if (w == 0) return;
    // Points into the object that b.source owns. It is used for the declared types further down,
    // before the buffer is told that the source has ended.
    SqliteRows* sqlite = nullptr;
    if (connection.IsSqlite() && SqliteFunctions(q.driver()).complete) {
        auto rows = std::make_unique<SqliteRows>(connection, std::move(q), b, sql);
        if (!rows->Valid()) throw EDatabaseError("the SQLite driver gives no statement handle");
        sqlite = rows.get();
        b.source = std::move(rows);
    } else {
        b.source = std::make_unique<QueryRows>(connection, b, std::move(own), std::move(q));
    }
    bool more = b.source->Fetch(b, firstRecords);
    b.RecordsAppended();
    // The whole result is taken in blocks of 4096, because here the statement runs on the caller's
    // own connection, where the next statement would end it.
    while (more && eager) {
        more = b.source->Fetch(b, 4096);
        b.RecordsAppended();
    }
    if (connection.IsSqlite())
        for (int i = 0; i < w; ++i) {
            auto& col = b.columns[static_cast<size_t>(i)];
            // Only string fields are refined; a type that Qt already recognised stays. Without
            // SQLite's functions the declared type is passed as empty, so the values alone decide.
            if (col.type == TFieldType::ftString) col.type = SqliteType(sqlite ? sqlite->DeclaredType(i) : String(), b, i);
        }
    if (!more) b.SourceEnded();
}

// ------------------------------------------------------------ write target

namespace {

// A piece of SQL text. `quoted` keeps an identifier named "group" apart from the keyword GROUP,
// and `word` keeps an identifier whose text is "(" apart from the bracket.
struct Token {
    String text;
    bool quoted = false;  // a "quoted" identifier
    bool word = false;
};

std::vector<Token> Tokenize(const String& sql) {
    std::vector<Token> out;
    size_t i = 0, n = sql.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(sql[i]);
        if (c <= ' ') { ++i; continue; }
        if (c == '-' && i + 1 < n && sql[i + 1] == '-') { while (i < n && sql[i] != '\n') ++i; continue; }
        if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            size_t e = sql.find("*/", i + 2);
            i = e == String::npos ? n : e + 2;
            continue;
        }
        if (c == '\'') {
            // Two quotes in a row stand for one inside the literal, so they are stepped over
            // together: in 'it''s' the pair at 3 and 4 is passed and the literal ends at 6. The
            // token carries no content, so words in a literal are not taken for keywords.
            size_t j = i + 1;
            while (j < n && !(sql[j] == '\'' && (j + 1 >= n || sql[j + 1] != '\''))) j += sql[j] == '\'' ? 2 : 1;
            out.push_back({"'", false, false});
            i = j + 1;
            continue;
        }
        if (c == '"' || c == '`' || c == '[') {
            char close = c == '[' ? ']' : static_cast<char>(c);
            String name;
            size_t j = i + 1;
            while (j < n) {
                if (sql[j] == close) {
                    // A doubled closing character adds one to the name. The name is stored as the
                    // database knows it, without its quoting.
                    if (close != ']' && j + 1 < n && sql[j + 1] == close) { name += close; j += 2; continue; }
                    break;
                }
                name += sql[j++];
            }
            out.push_back({name, true, true});
            i = j + 1;
            continue;
        }
        if (std::isalnum(c) || c == '_' || c >= 0x80) {
            size_t j = i;
            while (j < n && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' || sql[j] == '$' ||
                             static_cast<unsigned char>(sql[j]) >= 0x80))
                ++j;
            out.push_back({sql.substr(i, j - i), false, true});
            i = j;
            continue;
        }
        out.push_back({String(1, static_cast<char>(c)), false, false});
        ++i;
    }
    return out;
}

bool Is(const Token& t, const char* keyword) { return t.word && !t.quoted && SameText(t.text, keyword); }

}  // namespace

// Names the one table a simple SELECT reads, so that edits can be written back to it, or returns
// an empty string when there is no such table. `quoted` tells the caller whether the name was
// written in quotes. Whether the columns really belong to that table is left to FindWriteTarget.
String TableOfSelect(const String& sql, bool& quoted) {
    std::vector<Token> t = Tokenize(sql);
    quoted = false;
    if (t.empty() || !Is(t[0], "SELECT")) return String();
    for (const Token& k : t)
        for (const char* bad : {"JOIN", "UNION", "INTERSECT", "EXCEPT", "GROUP", "HAVING", "DISTINCT", "WITH"})
            if (Is(k, bad)) return String();
    // The FROM wanted is the first one outside brackets; one in a subquery among the columns, as
    // in SELECT (SELECT MAX(x) FROM u) FROM t, lies at depth 1 and is passed over. Position 0 can
    // mean "none", because SELECT stands there.
    int depth = 0;
    size_t from = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].text == "(" && !t[i].word) ++depth;
        else if (t[i].text == ")" && !t[i].word) --depth;
        else if (depth == 0 && Is(t[i], "FROM")) { from = i; break; }
    }
    if (from == 0 || from + 1 >= t.size() || !t[from + 1].word) return String();
    size_t i = from + 1;
    String name = t[i].text;
    quoted = t[i].quoted;
    ++i;
    if (i + 1 < t.size() && t[i].text == "." && t[i + 1].word) return String();  // schema-qualified: not ours
    if (i < t.size() && Is(t[i], "AS")) ++i;
    if (i < t.size() && t[i].word && !Is(t[i], "WHERE") && !Is(t[i], "ORDER") && !Is(t[i], "LIMIT") &&
        !Is(t[i], "OFFSET"))
        ++i;  // alias
    // What follows the table and its alias must be a known clause or the end. "FROM a, b" stops at
    // the comma and "FROM f(1)" at the bracket, and both give an empty name.
    if (i < t.size() && !(Is(t[i], "WHERE") || Is(t[i], "ORDER") || Is(t[i], "LIMIT") || Is(t[i], "OFFSET") ||
                          t[i].text == ";"))
        return String();
    return name;
}

namespace {

// The columns of `table` in order, each with its place in the primary key
// (from 1; 0 outside it), read from the catalog with the table's name bound
// as a value: the driver's own metadata calls escape names their way (and
// split them at dots). On PostgreSQL the bound text is the quoted name, so
// to_regclass reads it as one identifier.
std::vector<std::pair<QString, int>> TableColumns(Connection& connection, const QString& table) {
    const bool sqlite = connection.IsSqlite();
    const QString text =
        sqlite ? QStringLiteral("SELECT name, pk FROM pragma_table_info(?)")
               : QStringLiteral("SELECT a.attname, COALESCE((SELECT k.n FROM unnest(i.indkey) WITH ORDINALITY AS k(att, n) "
                                "WHERE k.att = a.attnum), 0) "
                                "FROM pg_attribute a LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary "
                                "WHERE a.attrelid = to_regclass(?) AND a.attnum > 0 AND NOT a.attisdropped "
                                "ORDER BY a.attnum");
    const QString name = sqlite ? table : ToQ(QuoteIdentifier(ToStr(table)));
    QSqlQuery q = connection.Exec([&](QSqlQuery& run) {
        if (!run.prepare(text)) return false;
        run.bindValue(0, name);
        return run.exec();
    });
    std::vector<std::pair<QString, int>> columns;
    while (q.next()) columns.emplace_back(q.value(0).toString(), q.value(1).toInt());
    // next() gives false at the end and on a failure alike. Without this test a list cut short
    // would pass for the table's full set of columns.
    if (q.lastError().isValid()) throw EDatabaseError(ErrorText(q.lastError()));
    return columns;
}

}  // namespace

// Decides whether and how edits of a result can be written. `resolved` says that the answer is
// final, also when the answer is a reason to be read-only; it is taken back only when the catalog
// could not be read.
WriteTarget FindWriteTarget(Connection& connection, const TDataSet::Buffer& b, const QString& table) {
    WriteTarget t;
    t.resolved = true;
    if (table.isEmpty()) {
        t.readOnlyReason = "no single base table in its SQL text";
        return t;
    }
    t.table = table;
    std::vector<std::pair<QString, int>> columns;
    try {
        columns = TableColumns(connection, table);
    } catch (const EDatabaseError& e) {
        t.resolved = false;  // asked again next time
        t.readOnlyReason = "the columns of table " + ToStr(table) + " cannot be read: " + e.Message();
        return t;
    }
    std::vector<std::pair<int, int>> key;  // place in the key, buffer column
    for (int c = 0; c < b.Width(); ++c) {
        const auto& col = b.columns[static_cast<size_t>(c)];
        const QString name = ToQ(col.name);
        auto it = std::find_if(columns.begin(), columns.end(), [&](const auto& tc) { return tc.first == name; });
        // One column that is missing from the table, or that names another table as its own, makes
        // the whole result read-only. Names are compared exactly, case included, since the
        // statements quote them.
        if (it == columns.end() || (!col.table.empty() && ToQ(col.table) != table)) {
            t.readOnlyReason = "column '" + col.name + "' is not a column of table " + ToStr(table);
            return t;
        }
        if (it->second > 0) key.emplace_back(it->second, c);
    }
    // Every column of the key must be in the buffer, else edits go by row id.
    const auto keySize = std::count_if(columns.begin(), columns.end(), [](const auto& tc) { return tc.second > 0; });
    if (static_cast<std::ptrdiff_t>(key.size()) == keySize) {
        // Sorting by the place in the key restores the key's own order. For a key (region, id)
        // with id in buffer column 0 and region in column 2, the pairs (2, 0) and (1, 2) sort to
        // (1, 2), (2, 0), so keyColumns becomes 2, 0. For a table without a key it stays empty.
        std::sort(key.begin(), key.end());
        for (const auto& k : key) t.keyColumns.push_back(k.second);
    }
    return t;
}

namespace {

// WHERE clause that finds the record whose values were `row`, and binds them.
QString WhereClause(Connection& connection, const WriteTarget& target, const TDataSet::Buffer& b, const Cell* row,
                    QVariantList& values) {
    QString where;
    // `row` must hold the values as they were read, not as edited, or a changed key would look for
    // a record that does not exist yet. Values are appended in the order of the question marks.
    if (!target.keyColumns.empty()) {
        for (int c : target.keyColumns) {
            if (!where.isEmpty()) where += QStringLiteral(" AND ");
            where += ToQ(connection.Quote(b.columns[static_cast<size_t>(c)].name)) + QStringLiteral(" = ?");
            values.push_back(ToVariant(b, row[c], b.columns[static_cast<size_t>(c)].type));
        }
        return where;
    }
    // No primary key: the row id of one record with every value as read.
    bool sqlite = connection.IsSqlite();
    // An ordinary = is never true for a null, so a record with an empty field would not be found.
    // These forms treat two nulls as equal.
    QString same = sqlite ? QStringLiteral(" IS ?") : QStringLiteral(" IS NOT DISTINCT FROM ?");
    QString rowid = sqlite ? QStringLiteral("rowid") : QStringLiteral("ctid");
    QString match;
    for (int c = 0; c < b.Width(); ++c) {
        if (!match.isEmpty()) match += QStringLiteral(" AND ");
        match += ToQ(connection.Quote(b.columns[static_cast<size_t>(c)].name)) + same;
        values.push_back(ToVariant(b, row[c], b.columns[static_cast<size_t>(c)].type));
    }
    // LIMIT 1 confines the write to one record when several are the same in every column. The row
    // id is looked up within the statement itself, because PostgreSQL's ctid changes whenever the
    // record is updated and could not be kept from the reading.
    return rowid + QStringLiteral(" = (SELECT ") + rowid + QStringLiteral(" FROM ") +
           ToQ(connection.Quote(ToStr(target.table))) + QStringLiteral(" WHERE ") + match + QStringLiteral(" LIMIT 1)");
}

// The one way by which edits of records reach the database. Pending reads on SQLite are completed
// first; on PostgreSQL that call returns at once. `expectRow` is for UPDATE and DELETE: no record
// touched means that the WHERE clause no longer finds the values read earlier.
void Run(Connection& connection, const QString& text, const QVariantList& values, bool expectRow) {
    connection.FinishPendingReads(true);
    QSqlQuery q = connection.Exec([&](QSqlQuery& run) {
        if (!run.prepare(text)) return false;
        for (int i = 0; i < values.size(); ++i) run.bindValue(i, values[i]);
        return run.exec();
    });
    if (expectRow && q.numRowsAffected() == 0)
        throw EDatabaseError("Record not found: it was changed or deleted by another user");
}

}  // namespace

void PostRow(Connection& connection, const WriteTarget& target, const TDataSet::Buffer& b, bool inserting) {
    QString table = ToQ(connection.Quote(ToStr(target.table)));
    QVariantList values;
    if (inserting) {
        QString cols, marks;
        for (int c = 0; c < b.Width(); ++c) {
            // Columns that were not set are left out instead of being sent as null, so the table's
            // defaults apply to them. When none was set there is no column list to write, and
            // DEFAULT VALUES takes its place.
            if (!b.changed[static_cast<size_t>(c)]) continue;
            if (!cols.isEmpty()) cols += QStringLiteral(", "), marks += QStringLiteral(", ");
            cols += ToQ(connection.Quote(b.columns[static_cast<size_t>(c)].name));
            marks += QStringLiteral("?");
            values.push_back(ToVariant(b, b.edit[static_cast<size_t>(c)], b.columns[static_cast<size_t>(c)].type));
        }
        QString text = cols.isEmpty() ? QStringLiteral("INSERT INTO ") + table + QStringLiteral(" DEFAULT VALUES")
                                      : QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + cols +
                                            QStringLiteral(") VALUES (") + marks + QStringLiteral(")");
        Run(connection, text, values, false);
        return;
    }
    QString set;
    for (int c = 0; c < b.Width(); ++c) {
        if (!b.changed[static_cast<size_t>(c)]) continue;
        if (!set.isEmpty()) set += QStringLiteral(", ");
        set += ToQ(connection.Quote(b.columns[static_cast<size_t>(c)].name)) + QStringLiteral(" = ?");
        values.push_back(ToVariant(b, b.edit[static_cast<size_t>(c)], b.columns[static_cast<size_t>(c)].type));
    }
    // Nothing changed, so nothing is written, and the record is not checked for changes by others
    // either.
    if (set.isEmpty()) return;
    // Must come after the loop above: question marks are bound by position, and those of SET stand
    // before those of WHERE. Changing a price where id is 7 gives SET "price" = ? WHERE "id" = ?
    // with the new price first and 7 second.
    QString where = WhereClause(connection, target, b, b.original.data(), values);
    Run(connection, QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + set + QStringLiteral(" WHERE ") + where,
        values, true);
}

int Execute(Connection& connection, const String& sql) {
    // The text may be anything, a schema change among it, so PostgreSQL's pending reads are
    // completed here too, unlike in Run.
    connection.FinishPendingReads(false);
    QSqlQuery q = connection.Exec([&](QSqlQuery& run) { return run.exec(ToQ(sql)); });
    return q.numRowsAffected();
}

void DeleteRow(Connection& connection, const WriteTarget& target, const TDataSet::Buffer& b, int row) {
    QVariantList values;
    // A deletion has no edited values, so the record is found by its cells in the buffer. With
    // expectRow set below, a record that is already gone raises an error instead of passing for
    // deleted.
    QString where = WhereClause(connection, target, b, b.Row(row), values);
    Run(connection,
        QStringLiteral("DELETE FROM ") + ToQ(connection.Quote(ToStr(target.table))) + QStringLiteral(" WHERE ") + where,
        values, true);
}

}  // namespace sql
}  // namespace classlib
