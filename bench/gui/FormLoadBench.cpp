// Benchmark of the form description reader, printed as "name: value" lines:
//   form_load_40k_vs_4k  reading a description of 40,000 components (labels
//       on the form and non-visual data sources, one of each in turn) into a
//       form, divided by the same for 4,000; linear is 10 (goal <= 12)
//   form_load_40k_ms     the 40,000-component read, in milliseconds
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "classlib/gui/FormReader.h"
#include "classlib/gui/Forms.h"

using namespace classlib;

namespace {

String Description(int components) {
    String text = "object FormLoad: TForm\n  Caption = 'load'\n";
    for (int i = 0; i < components; ++i) {
        const String n = IntToStr(i);
        if (i % 2 == 0)
            text += "  object Label" + n + ": TLabel\n    Left = " + IntToStr(i % 700) + "\n    Top = " +
                    IntToStr(i % 500) + "\n    Caption = 'Label " + n + "'\n  end\n";
        else
            text += "  object DataSource" + n + ": TDataSource\n  end\n";
    }
    return text + "end\n";
}

// Milliseconds to read the description into a new form (freeing it is not timed).
double LoadMs(const String& text) {
    auto* form = new TForm(nullptr);
    const auto start = std::chrono::steady_clock::now();
    ReadComponentText(form, text, "bench");
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    delete form;
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Application->Initialize();
    const String small = Description(4000), large = Description(40000);
    // Warm-up: fonts, styles, the class registry, and the heap grown once to
    // the large size, so neither size pays for first use.
    LoadMs(small);
    LoadMs(large);
    std::vector<double> smallRuns, largeRuns;
    for (int run = 0; run < 5; ++run) {
        smallRuns.push_back(LoadMs(small));
        largeRuns.push_back(LoadMs(large));
    }
    const double s = bench::Median(smallRuns), l = bench::Median(largeRuns);
    std::printf("form_load_40k_vs_4k: %.2f\n", l / s);
    std::printf("form_load_40k_ms: %.0f\n", l);
    return 0;
}
