// A 1,000,000-record x 10-column export from SQLite into the suite's
// headless office with the default settings (write-behind, the fit, a 30 s
// call deadline): it completes, and a second process reads every cell back
// (uno-reader's digest of the whole range against the one the records give).
// The longest test of the suite, a few minutes.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "Sheetcast/Sheetcast.h"
#include "classlib/automation/Office.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Menus.h"
#include "fixtures/TempDir.h"

using namespace classlib;

namespace {

constexpr int kRecords = 1000000;
constexpr int kColumns = 10;

// The text of column `c` (1..10) of record `id`: widths vary with both.
String Text(int c, int id) {
    return "r" + IntToStr(int32_t{id}) + "c" + IntToStr(int32_t{c}) + String(static_cast<size_t>(id % 7), 'x');
}

QString RunProgram(const char* program, const QStringList& args) {
    QProcess p;
    p.start(QString::fromLocal8Bit(program), args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program << " " << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

std::set<QString> WorkbookNames() {
    const QStringList lines = RunProgram(std::getenv("SHEETCAST_OFFICE_READER"), {"names"}).split('\n', Qt::SkipEmptyParts);
    return {lines.begin(), lines.end()};
}

// uno-reader's digest of the cells that the export must leave: the titles,
// then every record, each cell a text.
String ExpectedDigest() {
    uint64_t hash = 14695981039346656037ull;
    const auto add = [&hash](uint16_t unit) {
        hash = (hash ^ (unit & 0xFF)) * 1099511628211ull;
        hash = (hash ^ (unit >> 8)) * 1099511628211ull;
    };
    const auto cell = [&](const String& text) {
        add('S');
        for (char ch : text) add(static_cast<uint16_t>(static_cast<unsigned char>(ch)));  // ASCII only
        add(0xFFFF);
    };
    for (int c = 1; c <= kColumns; ++c) cell("c" + IntToStr(int32_t{c}));
    for (int id = 1; id <= kRecords; ++id)
        for (int c = 1; c <= kColumns; ++c) cell(Text(c, id));
    char buf[64];
    (void)std::snprintf(buf, sizeof buf, "%016llx %lld", static_cast<unsigned long long>(hash),
                        static_cast<long long>(kColumns) * (kRecords + 1));
    return buf;
}

}  // namespace

TEST(LargeOfficeExport, AMillionRecordsOfTenColumnsFromSqliteExportWithTheDefaultSettingsEveryCellReadBack) {
    const char* unoReader = std::getenv("SHEETCAST_UNO_READER");
    ASSERT_NE(unoReader, nullptr) << "SHEETCAST_UNO_READER names the UNO reader";
    ASSERT_NE(std::getenv("SHEETCAST_OFFICE_READER"), nullptr) << "SHEETCAST_OFFICE_READER names the office reader";
    fixtures::TempDir dir;
    const String path = dir.File("million.sqlite");
    std::ofstream(path).close();
    const String keys = "Provider=SQLite;Data Source=" + path;
    {
        TADOConnection c(nullptr);
        c.SetConnectionString(keys);
        String columns, values;
        for (int k = 1; k <= kColumns; ++k) {
            columns += ", c" + IntToStr(int32_t{k}) + " TEXT";
            values += ", 'r' || i || 'c" + IntToStr(int32_t{k}) + "' || substr('xxxxxx', 1, i % 7)";
        }
        c.Execute("CREATE TABLE T (id INTEGER PRIMARY KEY" + columns + ")");
        c.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + IntToStr(int32_t{kRecords}) +
                  ") INSERT INTO T SELECT i" + values + " FROM n");
    }
    TForm form(nullptr);
    form.SetBounds(0, 0, 900, 500);
    auto* connection = new TADOConnection(&form);
    connection->SetConnectionString(keys);
    auto* query = new TADOQuery(&form);
    query->SetConnection(connection);
    String select = "SELECT c1";
    for (int k = 2; k <= kColumns; ++k) select += ", c" + IntToStr(int32_t{k});
    query->SQL().SetText(select + " FROM T\nORDER BY id");
    auto* source = new TDataSource(&form);
    source->SetDataSet(query);
    auto* grid = new TDBGrid(&form);
    grid->SetName("DBGrid1");
    grid->SetParent(&form);
    grid->SetBounds(5, 5, 880, 480);
    grid->SetDataSource(source);
    auto* sheetcast = new TSheetcast(&form);
    sheetcast->SetupGrids(&form, true);
    query->Open();
    form.Show();
    auto* item = new TMenuItem(&form);
    item->SetName("miEXCEL");
    item->SetHint("DBGrid1");

    const std::set<QString> before = WorkbookNames();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(sheetcast->Execute(item));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("export_1m_records_x10_seconds: %.1f\n", seconds);
    QString book;
    for (const QString& name : WorkbookNames())
        if (!before.count(name)) book = name;
    ASSERT_FALSE(book.isEmpty()) << "no new workbook";
    const QString digest = RunProgram(unoReader, {QString::fromLocal8Bit(std::getenv("SHEETCAST_OFFICE_PIPE")), book, "digest",
                                           QString::number(kColumns), QString::number(kRecords + 1)})
                               .trimmed();
    EXPECT_EQ(digest.toStdString(), ExpectedDigest());
    RunProgram(std::getenv("SHEETCAST_OFFICE_READER"), {"close", book});
}
