// Helpers shared by the benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// Peak resident set size of this process so far (VmHWM), in MB; 0 when
// the kernel does not say.
inline double PeakRssMb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Two digits of `v`.
inline std::string Two(uint32_t v) { return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10); }

// A date or time text of the shapes that become date-time cells, fixed by
// `n`, of shape `shape` (0-7): dates, date-times with a blank or a 'T',
// times, with seconds or not; without a shape, one that `n` picks.
inline std::string DateText(uint32_t n, uint32_t shape) {
    const std::string day = "20" + Two(n % 25) + "-" + Two(1 + n % 12) + "-" + Two(1 + n / 12 % 28);
    const std::string time = Two(n / 7 % 24) + ":" + Two(n / 3 % 60);
    switch (shape % 8) {
    case 0: case 1: case 2: return day;
    case 3: case 4: return day + " " + time + ":" + Two(n / 11 % 60);
    case 5: return day + "T" + time;
    case 6: return time + ":" + Two(n / 11 % 60);
    default: return day + " " + time;
    }
}
inline std::string DateText(uint32_t n) { return DateText(n, n / 5 % 8); }

// A cell text of mixed kinds, fixed by its position: about 15 % empty, 30 %
// numbers that become number cells (whole and with decimals), 10 % number-like
// texts (leading zeros, ISO dates, which become date cells), 25 % words and
// 20 % Chinese. Every fifth column from the second on is a date column of
// one shape (as a database's date field gives): about 15 % empty, the rest
// DateText and a few invalid dates that stay text.
inline std::string MixedText(int column, int row) {
    uint32_t h = static_cast<uint32_t>(column) * 2654435761u ^ static_cast<uint32_t>(row) * 2246822519u;
    h ^= h >> 15;
    h *= 2654435761u;
    h ^= h >> 13;
    if (column % 5 == 2) {
        const uint32_t n = (h >> 8) % 1000000;
        if (h % 20 < 3) return std::string();
        return h % 20 == 3 ? "2023-02-" + std::to_string(29 + n % 3) : DateText(n, static_cast<uint32_t>(column));
    }
    static const char* const words[] = {"Buenos Aires", "Canberra", "Ottawa", "Nairobi", "Wellington",
                                        "Rabat", "customer", "North America"};
    static const char* const chinese[] = {"\xE5\x8F\xB0\xE5\x8C\x97", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97",
                                          "\xE8\xBD\x89" "EXCEL", "\xE6\xB8\x85\xE9\x99\xA4\xE7\xA9\xBA\xE7\x99\xBD"};
    const uint32_t n = (h >> 8) % 1000000;
    switch (h % 20) {
    case 0: case 1: case 2: return std::string();
    case 3: case 4: case 5: return std::to_string(n);
    case 6: case 7: return std::to_string(n) + "." + std::to_string(1 + n % 9);
    case 8: return "-" + std::to_string(n % 5000 + 1);
    case 9: return "00" + std::to_string(n % 1000);
    case 10: return "2024-0" + std::to_string(1 + n % 9) + "-15";
    case 11: case 12: case 13: case 14: case 15:
        return words[n % 8] + std::string(n % 2 ? "" : " ") + std::to_string(n % 100);
    default: return chinese[n % 4] + std::to_string(n % 1000);
    }
}

// A cell text of the kinds a user's grid holds, fixed by its position: about
// 15 % empty, 30 % numbers, 10 % number-like texts and dates, 15 % words
// (some with a comma, quotes or blanks at either end), 20 % Chinese, 5 %
// formula-like texts (a leading '=', '+', '@' or apostrophe) and 5 %
// multi-line texts (LF, CR LF).
inline std::string ExecuteText(int column, int row) {
    uint32_t h = static_cast<uint32_t>(column) * 2246822519u ^ static_cast<uint32_t>(row) * 3266489917u;
    h ^= h >> 16;
    h *= 2654435761u;
    h ^= h >> 13;
    static const char* const words[] = {"Buenos Aires", "Canberra", "Ottawa, ON", "say \"hi\"", "  padded  ",
                                        "Rabat", "customer", "North America"};
    static const char* const formulas[] = {"=1+1", "=SUM(A1:A3)", "'0042", "+5", "@home", "=\"x\"&\"y\"", "-", "'"};
    static const char* const lines[] = {"first line\nsecond line", "Buenos Aires,\r\nArgentina",
                                        "\"quoted\"\nnext", "a\n\nb"};
    static const char* const chinese[] = {"\xE5\x8F\xB0\xE5\x8C\x97", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97",
                                          "\xE8\xBD\x89" "EXCEL", "\xE6\xB8\x85\xE9\x99\xA4\xE7\xA9\xBA\xE7\x99\xBD"};
    const uint32_t n = (h >> 8) % 1000000;
    switch (h % 20) {
    case 0: case 1: case 2: return std::string();
    case 3: case 4: case 5: return std::to_string(n);
    case 6: case 7: return std::to_string(n) + "." + std::to_string(1 + n % 9);
    case 8: return "-" + std::to_string(n % 5000 + 1);
    case 9: return n % 2 ? "00" + std::to_string(n % 1000) : "1e" + std::to_string(n % 9);
    case 10: return "2024-0" + std::to_string(1 + n % 9) + "-15";
    case 11: case 12: case 13: return words[n % 8] + std::string(n % 2 ? "" : " ") + std::to_string(n % 100);
    case 14: return formulas[n % 8];
    case 15: return lines[n % 4];
    default: return chinese[n % 4] + std::to_string(n % 1000);
    }
}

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
#include "classlib/core/TypedCells.h"

namespace bench {

// What a Value get gives back for a cell written with `text`: empty, the
// value of a number or a date-time text, else the text.
inline classlib::Variant ValueOf(const std::string& text) {
    if (text.empty()) return classlib::Variant();
    const classlib::TTypedCell typed = classlib::TypeCell(classlib::ToUtf16(text), true, true);
    return typed.Type != classlib::TCellType::Text ? classlib::Variant(typed.Value) : classlib::Variant(text);
}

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
