// Helpers shared by the benchmarks.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace bench {

// The middle value of the runs: one slow run does not move the figure.
inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench

#ifdef SHEETCAST_BENCH_PROFILE
#include <unistd.h>

#include "classlib/automation/Excel.h"
#include "classlib/automation/Office.h"

namespace bench {

// Starts a headless office of the benchmark's own, on its own pipe and
// profile, with deadlines that long runs stay within; gives its settings.
inline classlib::TOfficeSettings StartBenchOffice(const std::string& pipePrefix) {
    classlib::TOfficeSettings s = classlib::OfficeSettings();
    s.PipeName = pipePrefix + std::to_string(getpid());
    s.ProfileDir = SHEETCAST_BENCH_PROFILE;
    s.Headless = classlib::THeadless::Always;
    s.StartTimeoutMs = 120000;
    s.CallTimeoutMs = 600000;
    classlib::SetOfficeSettings(s);
    classlib::TExcelApplication starter(nullptr);
    starter.SetConnectKind(classlib::ckNewInstance);
    starter.Connect();
    return s;
}

}  // namespace bench
#endif
