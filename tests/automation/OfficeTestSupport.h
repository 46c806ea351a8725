// Helpers for the tests that drive a real office: the cell write as the
// export does it, reading a cell back, and finding an office process.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "classlib/automation/CellAddress.h"
#include "classlib/automation/Excel.h"

namespace classlib {
// Failure messages show variants as their typed descriptions.
inline void PrintTo(const Variant& v, std::ostream* os) { *os << v.Describe(); }
}  // namespace classlib

namespace officetest {

using namespace classlib;

inline void WriteCell(TExcelApplication& app, const String& addr, const String& text) {
    ExcelRange cells = app.Cells();
    IDispatchPtr cell = GetObjectProperty(cells, xlRange, {Variant(addr), Variant(addr)});
    PutProperty(cell, xlValue, {Variant(text)});
}

inline Variant ReadCell(TExcelApplication& app, const String& addr) {
    IDispatchPtr cell = GetObjectProperty(app.Cells(), xlRange, {Variant(addr), Variant(addr)});
    return GetProperty(cell, xlValue);
}

inline int ColumnWidth(TExcelApplication& app, const String& addr) {
    IDispatchPtr cell = GetObjectProperty(app.Cells(), xlRange, {Variant(addr), Variant(addr)});
    return GetProperty(cell, xlColumnWidth).Integer();
}

inline void Fit(TExcelApplication& app) {
    IDispatchPtr columns = GetObjectProperty(app.Cells(), xlEntireColumn);
    CallMethod(columns, xlAutoFit);
}

// Writes `columns` (texts top down, from row 1) row by row, as the export
// does, and fits.
inline void WriteAndFit(TExcelApplication& app, const std::vector<std::vector<String>>& columns) {
    size_t rows = 0;
    for (const auto& c : columns) rows = std::max(rows, c.size());
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < columns.size(); ++c)
            WriteCell(app, CellAddress(static_cast<int>(c + 1), static_cast<int>(r + 1)),
                      r < columns[c].size() ? columns[c][r] : String());
    Fit(app);
}

// Runs `program` with `args` (no shell) and gives its standard output; sets
// `status` to its exit status (-1 when it could not run or was killed).
inline std::string RunProgram(const std::string& program, const std::vector<std::string>& args, int& status) {
    status = -1;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while (spawned == 0 && (n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int ws = 0;
    if (spawned == 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) status = WEXITSTATUS(ws);
    return text;
}

// The command line of `pid` with its NUL separators, or "" once it is gone.
// Plain reads: a process that exits mid-read fails the read with ESRCH, which
// a stream buffer would throw.
inline std::string CommandLine(const std::string& pid) {
    std::string cmd;
    int fd = open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return cmd;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) cmd.append(buf, static_cast<size_t>(n));
    close(fd);
    return n < 0 ? std::string() : cmd;
}

// Processes whose command line holds `needle` (e.g. "name=<pipe>;").
inline std::vector<pid_t> ProcessesWith(const std::string& needle) {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        if (CommandLine(e->d_name).find(needle) != std::string::npos) pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return pids;
}

// The soffice.bin process listening on `pipe`, or 0.
inline pid_t OfficeProcess(const std::string& pipe) {
    for (pid_t pid : ProcessesWith("name=" + pipe + ";")) {
        std::string cmd = CommandLine(std::to_string(pid));
        std::string first = cmd.substr(0, cmd.find('\0'));
        if (first.find("soffice.bin") != std::string::npos) return pid;
    }
    return 0;
}

// Kills every process of the office on `pipe` (the launcher included), and
// waits (up to 10 s) until none of them is left but as a zombie: on a loaded
// machine a killed office can still be exiting when the next test starts one
// on the same pipe, and OfficeProcess would find the dying one.
inline void KillOffice(const std::string& pipe) {
    const std::string needle = "name=" + pipe + ";";
    for (pid_t pid : ProcessesWith(needle)) {
        kill(pid, SIGKILL);
        kill(pid, SIGCONT);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ProcessesWith(needle).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace officetest
