// A 1,000,000-record x 10-column export from SQLite into the suite's
// headless office with the default settings (write-behind, the fit, a 30 s
// call deadline): it completes, and a second process reads every cell back
// (uno-reader's digest of the whole range against the one the records give).
// The longest test of the suite, a few minutes. Meanwhile the progress
// dialog shows each phase; the fit, when the office measures the cells,
// shows its position over the columns.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <vector>

#include "Sheetcast/Sheetcast.h"
#include "classlib/automation/Office.h"
#include "classlib/data/ADODB.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Menus.h"
#include "classlib/gui/Progress.h"
#include "fixtures/TempDir.h"
#include "gui/GuiTestSupport.h"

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

// What the progress dialog showed at one moment of an export.
struct Shown {
    double at;  // seconds into the export
    QString label;
    int value, maximum;
};

// A form whose data-aware grid shows `records` x kColumns of Text over
// SQLite; Export runs the export command on it and notes what the progress
// dialog shows every 50 ms.
class BigExport {
public:
    explicit BigExport(int records) {
        path_ = dir_.File("big.sqlite");
        std::ofstream(path_).close();
        const String keys = "Provider=SQLite;Data Source=" + path_;
        {
            TADOConnection c(nullptr);
            c.SetConnectionString(keys);
            String columns, values;
            for (int k = 1; k <= kColumns; ++k) {
                columns += ", c" + IntToStr(int32_t{k}) + " TEXT";
                values += ", 'r' || i || 'c" + IntToStr(int32_t{k}) + "' || substr('xxxxxx', 1, i % 7)";
            }
            c.Execute("CREATE TABLE T (id INTEGER PRIMARY KEY" + columns + ")");
            c.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      IntToStr(int32_t{records}) + ") INSERT INTO T SELECT i" + values + " FROM n");
        }
        form_.SetBounds(0, 0, 900, 500);
        auto* connection = new TADOConnection(&form_);
        connection->SetConnectionString(keys);
        auto* query = new TADOQuery(&form_);
        query->SetConnection(connection);
        String select = "SELECT c1";
        for (int k = 2; k <= kColumns; ++k) select += ", c" + IntToStr(int32_t{k});
        query->SQL().SetText(select + " FROM T\nORDER BY id");
        auto* source = new TDataSource(&form_);
        source->SetDataSet(query);
        auto* grid = new TDBGrid(&form_);
        grid->SetName("DBGrid1");
        grid->SetParent(&form_);
        grid->SetBounds(5, 5, 880, 480);
        grid->SetDataSource(source);
        sheetcast_ = new TSheetcast(&form_);
        sheetcast_->SetupGrids(&form_, true);
        query->Open();
        form_.Show();
        item_ = new TMenuItem(&form_);
        item_->SetName("miEXCEL");
        item_->SetHint("DBGrid1");
    }

    // Runs the export; gives its seconds.
    double Export() {
        shown_.clear();
        const auto start = std::chrono::steady_clock::now();
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            if (QProgressDialog* p = guitest::ShownProgress())
                shown_.push_back({std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                                  p->labelText(), p->value(), p->maximum()});
        });
        sampler.start(50);
        EXPECT_NO_THROW(sheetcast_->Execute(item_));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // What the dialog showed while its label began with `phase`.
    std::vector<Shown> During(const QString& phase) const {
        std::vector<Shown> out;
        for (const Shown& s : shown_)
            if (s.label.startsWith(phase)) out.push_back(s);
        return out;
    }
    // Seconds from the first to the last sample of `phase` (0 without one).
    double Span(const QString& phase) const {
        const std::vector<Shown> d = During(phase);
        return d.empty() ? 0 : d.back().at - d.front().at;
    }

private:
    fixtures::TempDir dir_;
    String path_;
    TForm form_{nullptr};
    TSheetcast* sheetcast_ = nullptr;
    TMenuItem* item_ = nullptr;
    std::vector<Shown> shown_;
};

}  // namespace

TEST(LargeOfficeExport, AMillionRecordsOfTenColumnsFromSqliteExportWithTheDefaultSettingsEveryCellReadBack) {
    const char* unoReader = std::getenv("SHEETCAST_UNO_READER");
    ASSERT_NE(unoReader, nullptr) << "SHEETCAST_UNO_READER names the UNO reader";
    ASSERT_NE(std::getenv("SHEETCAST_OFFICE_READER"), nullptr) << "SHEETCAST_OFFICE_READER names the office reader";
    BigExport big(kRecords);
    const std::set<QString> before = WorkbookNames();
    const double seconds = big.Export();
    std::printf("export_1m_records_x10_seconds: %.1f\n", seconds);
    // The record pass shows its count; the fit, from the widths worked out
    // as the cells were sent, is over within a moment.
    const std::vector<Shown> writing = big.During("Writing records");
    ASSERT_FALSE(writing.empty());
    EXPECT_NE(writing.front().label, writing.back().label);  // the count moves
    std::printf("fit phase shown for %.2f s (%zu samples)\n", big.Span("Fitting columns"),
                big.During("Fitting columns").size());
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

// With the office measuring every cell (SHEETCAST_OFFICE_AUTOFIT=all), the
// fit of 300,000 cells takes seconds, one column at a time: the dialog names
// the phase and its position moves over the columns, up to all of them.
TEST(LargeOfficeExport, TheFitThatTheOfficeMeasuresShowsItsPositionOverTheColumns) {
    ASSERT_NE(std::getenv("SHEETCAST_OFFICE_READER"), nullptr) << "SHEETCAST_OFFICE_READER names the office reader";
    const TOfficeSettings initial = OfficeSettings();
    TOfficeSettings all = initial;
    all.FitWidestOnly = false;
    SetOfficeSettings(all);
    TProgress::SetDelayMs(0);
    BigExport big(30000);
    const std::set<QString> before = WorkbookNames();
    big.Export();
    TProgress::SetDelayMs(1000);
    SetOfficeSettings(initial);
    std::vector<Shown> fit = big.During("Fitting columns");
    // The phase shows at once; its count from the module's first report on.
    while (!fit.empty() && fit.front().maximum == 0) fit.erase(fit.begin());
    ASSERT_FALSE(fit.empty()) << "the fit phase never showed a position";
    std::set<int> positions;
    for (const Shown& s : fit) {
        SCOPED_TRACE(s.label.toStdString());
        EXPECT_EQ(s.maximum, kColumns);
        EXPECT_TRUE(s.label.endsWith(QStringLiteral("%1 of %2 columns").arg(s.value).arg(kColumns)));
        if (!positions.empty()) {
            EXPECT_GE(s.value, *positions.rbegin());  // never backwards
        }
        positions.insert(s.value);
    }
    EXPECT_GE(positions.size(), 3u) << "the position hardly moved";
    for (const QString& name : WorkbookNames())
        if (!before.count(name)) RunProgram(std::getenv("SHEETCAST_OFFICE_READER"), {"close", name});
}
