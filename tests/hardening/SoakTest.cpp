// Soak run: one process does 200 exports, 200 title-click sorts and 200
// string grid fills with AutoSizeCol, mixed, on one real form over a real
// SQLite file and the in-memory spreadsheet server. Every export leaves
// exactly one new workbook with the grid in it and no application object on
// the form; the peak RSS settles: it grows over the second hundred rounds by
// at most 5% of its growth over the first.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "HardeningSupport.h"
#include "fixtures/PeakRss.h"
#include "spreadsheet/memory/MemorySpreadsheet.h"

using namespace hardening;
using memsheet::TMemorySpreadsheet;

TEST(Soak, TwoHundredRoundsOfExportSortFillAndResizeSettle) {
    ASSERT_FALSE(DemoData().empty()) << "SHEETCAST_DATA_DIR names the demo data";
    TempDir dir;
    auto server = TMemorySpreadsheet::Create();
    auto registration = server->Register();
    TDialogRecorder dialogs;
    ExportForm f("Provider=SQLite;Data Source=" + CopyDemoDatabase(dir));
    f.Query->Open();
    TStringGrid* grid = f.StringGrid;
    grid->SetColCount(12);
    grid->SetRowCount(60);
    grid->SetFixedRows(1);

    constexpr int kRounds = 200;
    const auto start = std::chrono::steady_clock::now();
    const long rss0 = fixtures::PeakRssKb();
    long rss100 = 0;
    int exports = 0, sorts = 0, fills = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // A fill with texts that change from round to round, then a resize of
        // every column. The texts come back every 20 rounds: a grid's canvas
        // keeps up to 4,096 measured widths, and texts never seen before
        // would show that bounded cache filling instead of a leak.
        const String tag = "r" + IntToStr(int32_t{round % 20});
        for (int r = 0; r < grid->RowCount(); ++r)
            for (int c = 0; c < grid->ColCount(); ++c)
                grid->SetCells(c, r, tag + String(static_cast<size_t>((r * 7 + c + round) % 23), 'x'));
        for (int c = 0; c < grid->ColCount(); ++c) AutoSizeCol(grid, c, 0, 0);
        ++fills;

        // A sort by the title of a column (Name, Capital, Continent in turn).
        ClickTitle(f.DBGrid, 1 + round % 3);
        ++sorts;

        // An export of one of the two grids, with and without trimming.
        const bool dataGrid = round % 2 == 0;
        PickExport(dataGrid ? static_cast<TCustomGrid*>(f.DBGrid) : grid, round % 4 >= 2);
        ++exports;
        ASSERT_EQ(Texts(dialogs), std::vector<String>{});
        ASSERT_EQ(server->WorkbookCount(), 1);
        EXPECT_EQ(f.ApplicationObjects(), 0);
        EXPECT_EQ(server->OutstandingRefs(), 0);
        if (dataGrid) {
            EXPECT_EQ(server->Cell(0, "A1"), "Name");
            // The first record in the order of this round's sort.
            EXPECT_EQ(server->Cell(0, "A2"), f.Query->FieldTextAt(0, f.Query->FieldByName("Name")->Index(), false));
            EXPECT_NE(server->Cell(0, "E28"), "");
            EXPECT_EQ(server->Cell(0, "A29"), "");
        } else {
            EXPECT_EQ(server->Cell(0, "L60"), grid->Cells(11, 59));
        }
        // The user closes the workbook: the server starts the next round empty.
        server->books_.clear();
        server->active_ = -1;
        server->ClearCalls();
        if (round == kRounds / 2 - 1) rss100 = fixtures::PeakRssKb();
    }
    const long rss200 = fixtures::PeakRssKb();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long first = rss100 - rss0, second = rss200 - rss100;
    std::printf("soak_rounds: %d\nsoak_exports: %d\nsoak_sorts: %d\nsoak_fills_and_resizes: %d\n", kRounds, exports,
                sorts, fills);
    std::printf("soak_seconds: %.1f\nsoak_peak_rss_start_kb: %ld\nsoak_peak_rss_round_100_kb: %ld\n", seconds, rss0,
                rss100);
    std::printf("soak_peak_rss_round_200_kb: %ld\nsoak_peak_rss_growth_first_100_kb: %ld\n", rss200, first);
    std::printf("soak_peak_rss_growth_second_100_kb: %ld\nsoak_growth_ratio_percent: %.1f (goal <= 5)\n", second,
                first > 0 ? 100.0 * static_cast<double>(second) / static_cast<double>(first) : 0.0);
    if (fixtures::kSanitized) {
        std::printf("soak: peak RSS not judged under AddressSanitizer (its quarantine keeps freed memory)\n");
        return;
    }
    EXPECT_LE(static_cast<double>(second), 0.05 * static_cast<double>(first))
        << "peak RSS " << rss0 << " -> " << rss100 << " -> " << rss200 << " kB";
}
