// The files the data layer reads (data link files and the alias file): only
// regular files of at most 16 MB are read, anything else raises at once and
// names the file; UTF-16 files with a byte-order mark read like UTF-8 ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "DataTestSupport.h"
#include "classlib/data/DBTables.h"

using namespace classlib;
using namespace datatest;
using ::testing::EndsWith;

namespace {

// A data folder with the demo database; the tests write the settings files.
void MakeDataFolder(const TempDir& dir) { fs::copy_file(DemoData() + "/dbdemos.sqlite", dir.File("dbdemos.sqlite")); }

struct UseDataDirectory {
    explicit UseDataDirectory(const std::string& dir) { SetDataDirectory(dir); }
    ~UseDataDirectory() { SetDataDirectory(""); }
};

// Opens a query over `connectionString`; gives the error, empty when it opened.
std::string OpenQuery(const std::string& connectionString, int* records = nullptr) {
    TADOConnection connection(nullptr);
    connection.SetConnectionString(connectionString);
    TADOQuery query(nullptr);
    query.SetConnection(&connection);
    query.SQL().SetText("SELECT * FROM COUNTRY");
    try {
        query.Open();
    } catch (const EDatabaseError& e) {
        return e.Message();
    }
    if (records) *records = query.RecordCount();
    return "";
}

std::string OpenTable() {
    TTable table(nullptr);
    table.SetDatabaseName("DBDEMOS");
    table.SetTableName("country.db");
    try {
        table.Open();
    } catch (const EDatabaseError& e) {
        return e.Message();
    }
    return "";
}

// Makes `path` one of the things that are not a readable settings file.
void MakeBad(const std::string& kind, const std::string& path) {
    if (kind == "directory") {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else if (kind == "FIFO") {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (kind == "device") {
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    } else {
        std::ofstream(path) << "Provider=SQLite\n";
        ASSERT_EQ(truncate(path.c_str(), 16 * 1024 * 1024 + 1), 0);  // sparse: costs no disk
    }
}

const struct {
    const char* kind;
    const char* words;
} kBadFiles[] = {
    {"directory", "is a directory"},
    {"FIFO", "is a FIFO, not a regular file"},
    {"device", "is a character device, not a regular file"},
    {"oversized", "is larger than 16 MB"},
};

}  // namespace

TEST(SettingsFiles, AnythingButARegularFileOfAtMost16MBRaisesAtOnce) {
    TempDir dir;
    MakeDataFolder(dir);
    fs::copy_file(DemoData() + "/aliases.conf", dir.File("aliases.conf"));
    fs::copy_file(DemoData() + "/DBDEMOS.udl", dir.File("DBDEMOS.udl"));
    UseDataDirectory use(dir.path.string());
    const std::string alias = dir.File("aliases.conf"), saved = dir.File("aliases.saved");
    fs::copy_file(alias, saved);
    for (const auto& c : kBadFiles) {
        SCOPED_TRACE(c.kind);
        const std::string link = dir.File(std::string("bad-") + c.kind + ".udl");
        MakeBad(c.kind, link);
        auto start = std::chrono::steady_clock::now();
        EXPECT_THAT(OpenQuery("FILE NAME=" + link), EndsWith(": data link file " + link + " " + c.words));
        // As the alias file.
        fs::remove(alias);
        MakeBad(c.kind, alias);
        EXPECT_THAT(OpenTable(), EndsWith(": alias file " + alias + " " + c.words));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        // The program goes on: the good files open.
        fs::remove(alias);
        fs::copy_file(saved, alias);
        EXPECT_EQ(OpenTable(), "");
        EXPECT_EQ(OpenQuery("FILE NAME=DBDEMOS.udl"), "");
    }
    // A database that exists but is no file says so.
    EXPECT_THAT(OpenQuery("Provider=SQLite;Data Source=" + dir.path.string()),
                EndsWith(": database file " + dir.path.string() + " is not a regular file"));
}

TEST(SettingsFiles, Utf16AndUtf8DataLinkFilesOpenAndBadContentNamesFileAndLine) {
    TempDir dir;
    MakeDataFolder(dir);
    UseDataDirectory use(dir.path.string());
    const std::u16string wide = u"\uFEFF# written by Windows\r\nProvider=SQLite\r\nData Source=dbdemos.sqlite\r\n";
    std::string le;
    for (char16_t c : wide) le += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    const struct {
        std::string name, text;
    } good[] = {
        {"utf16le.udl", le},
        {"utf8bom.udl", "\xEF\xBB\xBFProvider=SQLite\r\nData Source=dbdemos.sqlite\r\n"},
        {"utf8.udl", "Provider=SQLite\nData Source=dbdemos.sqlite\n"},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.name);
        int records = 0;
        EXPECT_EQ(OpenQuery("FILE NAME=" + dir.Write(c.name, c.text), &records), "");
        EXPECT_EQ(records, 27);
    }
    const std::string nul = dir.Write("nul.udl", std::string("Provider=SQLite\nData Source=db\0demos.sqlite\n", 44));
    EXPECT_THAT(OpenQuery("FILE NAME=" + nul), EndsWith(": Malformed data link file " + nul + ": line 2: a NUL character"));
    const std::string odd = dir.Write("odd.udl", le.substr(0, le.size() - 1));
    EXPECT_THAT(OpenQuery("FILE NAME=" + odd),
                EndsWith(": Malformed data link file " + odd + ": line 3: not valid UTF-16 (an odd number of bytes)"));
}
