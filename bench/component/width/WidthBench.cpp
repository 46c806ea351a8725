// Benchmark of the column auto-width, printed as "name: value" lines:
//   autosize_100k_vs_raw  AutoSizeCol over a 100,000-row string grid column,
//       divided by a bare QFontMetrics loop over the same texts in the same
//       font (goal <= 1.3)
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "Sheetcast/Sheetcast.h"
#include "classlib/gui/GuiPrivate.h"

using namespace classlib;

namespace {

constexpr int kRuns = 7;
constexpr int kRows = 100000;

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TForm form(nullptr);
    form.SetBounds(0, 0, 600, 400);
    auto* grid = new TStringGrid(&form);
    grid->SetParent(&form);
    grid->SetBounds(0, 0, 580, 380);
    grid->SetColCount(2);
    grid->SetRowCount(kRows);
    std::vector<String> texts;
    texts.reserve(kRows);
    for (int row = 0; row < kRows; ++row) {
        // The row number keeps every text distinct, while the second number repeats every 1000
        // rows. Row 1234 gives 1234 * 7 % 1000 = 638, so "Country 1234 of 638".
        texts.push_back("Country " + IntToStr(row) + " of " + IntToStr(row * 7 % 1000));
        grid->SetCells(1, row, texts.back());
    }
    form.Show();
    grid->Repaint();  // the canvas now measures in the grid's font
    QApplication::processEvents();
    const QFontMetrics metrics(detail::ToQFont(*grid->Font()));

    int autoWidth = 0, rawWidth = 0;
    auto autosize = [&] {
        // Each run starts from the same width; otherwise the second run would find the column
        // already fitted by the first. The reset stays outside the timed part.
        grid->SetColWidths(1, 64);
        QElapsedTimer t;
        t.start();
        AutoSizeCol(grid, 1, 0, 0);
        const double ms = Ms(t);
        autoWidth = grid->ColWidths(1);
        return ms;
    };
    auto raw = [&] {
        QElapsedTimer t;
        t.start();
        int widest = 0;
        for (const String& s : texts)
            widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()))));
        const double ms = Ms(t);
        // The bare loop finds only the widest text, so the grid line and 4 pixels are added to
        // compare it with the column width. This follows the clock reading and costs the raw side
        // nothing.
        rawWidth = widest + grid->GridLineWidth() + 4;
        return ms;
    };

    // One untimed pass of each, so first-use costs stay out of the medians.
    autosize();
    raw();
    std::vector<double> autos, raws;
    for (int i = 0; i < kRuns; ++i) {
        autos.push_back(autosize());
        raws.push_back(raw());
    }
    // Compares the widths of the last pair of runs. A difference goes to stderr only: the figures
    // still print and the exit code stays 0.
    if (autoWidth != rawWidth) std::fprintf(stderr, "widths differ: %d vs %d\n", autoWidth, rawWidth);
    const double a = bench::Median(autos), r = bench::Median(raws);
    std::printf("autosize_100k_ms: %.1f\n", a);
    std::printf("raw_textwidth_100k_ms: %.1f\n", r);
    std::printf("autosize_100k_vs_raw: %.2f\n", a / r);
    return 0;
}
