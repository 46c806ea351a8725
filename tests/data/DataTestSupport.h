// Shared by the data tests: temporary folders, and one connection per engine
// (a copy of the demo SQLite file, or the fixture's PostgreSQL server).
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "classlib/data/ADODB.h"
#include "fixtures/Postgres.h"
#include "fixtures/TempDir.h"

namespace datatest {

namespace fs = std::filesystem;

using fixtures::TempDir;

inline std::string DemoData() {
    const char* dir = std::getenv("SHEETCAST_DATA_DIR");
    return dir ? dir : "";
}

enum class Engine { SQLite, PostgreSQL };

inline std::string EngineName(const testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::SQLite ? "SQLite" : "PostgreSQL";
}

// Connection-string keys for the engine; SQLite gets a copy of the demo data
// in `dir`, so tests may change it.
inline std::string ConnectionKeys(Engine engine, const TempDir& dir) {
    if (engine == Engine::PostgreSQL) return fixtures::Postgres().ConnectionString();
    fs::copy_file(DemoData() + "/dbdemos.sqlite", dir.File("dbdemos.sqlite"), fs::copy_options::overwrite_existing);
    return "Provider=SQLite;Data Source=" + dir.File("dbdemos.sqlite");
}

// A connection and a query on it, for a test run over both engines.
class EngineTest : public ::testing::TestWithParam<Engine> {
protected:
    TempDir dir;
    classlib::TComponent owner{nullptr};
    classlib::TADOConnection* connection = new classlib::TADOConnection(&owner);
    classlib::TADOQuery* query = new classlib::TADOQuery(&owner);
    bool pg = GetParam() == Engine::PostgreSQL;

    void SetUp() override {
        if (pg) {
            ASSERT_TRUE(fixtures::Postgres().ok) << "the postgres fixture gave no server (SHEETCAST_PG_INFO)";
        }
        connection->SetConnectionString(ConnectionKeys(GetParam(), dir));
        query->SetConnection(connection);
    }
};

// The rows of `sql` as "v1|v2" lines, read by sqlite3 or psql.
inline std::string ReadBack(bool pg, const std::string& sqliteFile, const std::string& sql) {
    QProcess p;
    if (pg) {
        const fixtures::PostgresServer s = fixtures::Postgres();
        p.start("psql", {"-X", "-q", "-A", "-t", "-F", "|", "-h", QString::fromStdString(s.host), "-p",
                         QString::fromStdString(s.port), "-U", QString::fromStdString(s.user), "-d",
                         QString::fromStdString(s.database), "-c", QString::fromStdString(sql)});
    } else {
        p.start("sqlite3", {"-batch", QString::fromStdString(sqliteFile), QString::fromStdString(sql)});
    }
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return "client failed: " + p.readAllStandardError().toStdString();
    return p.readAllStandardOutput().toStdString();
}

// Runs `read`, which must raise EDatabaseError; its message.
inline classlib::String Failure(const std::function<void()>& read) {
    try {
        read();
    } catch (const classlib::EDatabaseError& e) {
        return e.Message();
    }
    ADD_FAILURE() << "no database error";
    return classlib::String();
}

// A table of the test's own, dropped again at the end.
struct ScratchTable {
    classlib::TADOConnection& connection;
    std::string name;
    ScratchTable(classlib::TADOConnection& c, const std::string& table, const std::string& columns)
        : connection(c), name(table) {
        connection.Execute("DROP TABLE IF EXISTS " + name);
        connection.Execute("CREATE TABLE " + name + " (" + columns + ")");
    }
    ~ScratchTable() {
        try {
            connection.Execute("DROP TABLE IF EXISTS " + name);
        } catch (...) {
        }
    }
};

}  // namespace datatest
