// OfficeProcess: the guard that starts an office and ends it.
//
//   this program   Spawn forks the guard; Keep / End send one byte; the
//                  reports (office pid, office end) are read on demand
//   the guard      a forked copy of this program that runs only system
//                  calls (it is a child of a threaded program): spawns the
//                  office, watches the word socket and the office, ends the
//                  office's process group when told or when the socket closes
#include "spreadsheet/calc/OfficeProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "spreadsheet/calc/OfficeLink.h"

namespace calc {

using classlib::String;

namespace {

// What the guard reports, one record per write (atomic on a pipe).
struct GuardReport {
    int32_t kind;   // kOfficePid or kOfficeEnded
    int32_t value;  // the pid, or the wait status
};
constexpr int32_t kOfficePid = 1;
constexpr int32_t kOfficeEnded = 2;

constexpr char kKeep = 'K';
constexpr char kEnd = 'E';

// How long the office has between SIGTERM and SIGKILL.
constexpr int kGraceMs = 3000;

// ------------------------------------------------ inside the guard: syscalls

long NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

void WriteReport(int fd, int32_t kind, int32_t value) {
    const GuardReport r{kind, value};
    while (write(fd, &r, sizeof r) < 0 && errno == EINTR) {
    }
}

// Whether a process other than a zombie is in process group `group`: the
// group of the spawned office, whose leader the guard has not reaped, so
// every member is the office or a process of its tree.
bool GroupLives(pid_t group) {
    const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return true;  // cannot tell: assume so
    struct LinuxDirent64 {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char entries[8192];
    bool lives = false;
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0) break;
        for (long at = 0; at < n && !lives;) {
            const auto* e = reinterpret_cast<const LinuxDirent64*>(entries + at);
            at += e->reclen;
            if (e->name[0] < '1' || e->name[0] > '9') continue;
            char path[64] = "/proc/";
            size_t len = 6;
            for (const char* c = e->name; *c && len < 40; ++c) path[len++] = *c;
            std::memcpy(path + len, "/stat", 6);
            const int fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            char stat[512];
            const ssize_t got = read(fd, stat, sizeof stat - 1);
            close(fd);
            if (got <= 0) continue;
            stat[got] = '\0';
            // "pid (comm) state ppid pgrp ...": the name may hold anything,
            // the last ')' ends it.
            const char* p = std::strrchr(stat, ')');
            if (!p || p[1] != ' ') continue;
            const char state = p[2];
            p += 3;
            int field = 0;  // skip ppid
            while (*p && field < 2) {
                if (*p == ' ') ++field;
                ++p;
            }
            long pgrp = 0;
            while (*p >= '0' && *p <= '9') pgrp = pgrp * 10 + (*p++ - '0');
            if (pgrp == group && state != 'Z' && state != 'X') lives = true;
        }
        if (lives) break;
    }
    close(dir);
    return lives;
}

struct GuardPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    int control;  // the guard's end of the word socket
    int reports;  // write end of the report pipe
};

[[noreturn]] void RunGuard(const GuardPlan& plan) {
    // A signal to this program's process group (Ctrl-C in its terminal)
    // ends the program; the guard stays to end the office.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &ignore, nullptr);
    sigaction(SIGCHLD, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    // Nothing of this program is held open by the guard: not its output
    // pipes, not its display connection.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (int fd = 0; fd < 3; ++fd)
            if (fd != null) dup2(null, fd);
        if (null > 2) close(null);
    }
    const int low = plan.control < plan.reports ? plan.control : plan.reports;
    const int high = plan.control < plan.reports ? plan.reports : plan.control;
    if (syscall(SYS_close_range, 3U, static_cast<unsigned>(low - 1), 0U) != 0 ||
        syscall(SYS_close_range, static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0U) != 0 ||
        syscall(SYS_close_range, static_cast<unsigned>(high + 1), ~0U, 0U) != 0) {
        for (int fd = 3; fd < 65536; ++fd)
            if (fd != low && fd != high) close(fd);
    }

    const pid_t office = fork();
    if (office == 0) {
        setpgid(0, 0);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &dfl, nullptr);
        execve(plan.program, plan.argv, plan.envp);
        _exit(127);
    }
    if (office < 0) {
        WriteReport(plan.reports, kOfficeEnded, 127 << 8);
        _exit(0);
    }
    setpgid(office, office);  // also here: signalled as a group from now on
    WriteReport(plan.reports, kOfficePid, office);

    bool ending = false;
    bool leaderEnded = false;
    long termAt = 0;
    bool killed = false;
    for (;;) {
        // Once ending, the socket is not read again (it may stand at its end).
        pollfd p{plan.control, POLLIN, 0};
        const int ready = ending ? poll(nullptr, 0, 20) : poll(&p, 1, 100);
        if (ready > 0 && !ending) {
            char word = 0;
            const ssize_t got = read(plan.control, &word, 1);
            if (got == 1 && word == kKeep) _exit(0);  // the office runs on, reparented
            if (got == 0 || (got == 1 && word == kEnd) || (got < 0 && errno != EINTR && errno != EAGAIN))
                ending = true;
        }
        if (!leaderEnded) {
            // The leader stays unreaped (WNOWAIT) until the guard leaves, so
            // the group's number stays its own.
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(office), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == office) {
                leaderEnded = true;
                const int status = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : info.si_status & 0x7f;
                WriteReport(plan.reports, kOfficeEnded, status);
            }
        }
        // The group is gone, so its number is no longer signalled: the
        // leader is reaped as the guard leaves.
        auto leave = [office] {
            int status = 0;
            waitpid(office, &status, WNOHANG);
            _exit(0);
        };
        if (leaderEnded && !ending && !GroupLives(office)) leave();  // ended by itself, with its tree
        if (!ending) continue;
        const long now = NowMs();
        if (termAt == 0) {
            kill(-office, SIGTERM);
            kill(-office, SIGCONT);  // a stopped office takes the signal too
            termAt = now;
        } else if (!GroupLives(office) || (killed && now - termAt >= kGraceMs + 5000)) {
            // Gone; or, long after SIGKILL, a process that left the group:
            // not the guard's to chase.
            leave();
        } else if (!killed && now - termAt >= kGraceMs) {
            kill(-office, SIGKILL);
            killed = true;
        }
    }
}

// The guard is this program's child: reaped when it leaves.
void ReapLater(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

String ErrnoText(int code) {
    char buf[256] = {};
    const char* text = strerror_r(code, buf, sizeof buf);
    return text ? String(text) : "error " + classlib::IntToStr(code);
}

}  // namespace

// ---------------------------------------------------------- this program

std::shared_ptr<StartedOffice> StartedOffice::Spawn(const std::vector<String>& args, const std::vector<String>& env) {
    // Everything the guard needs is made before the fork: it allocates nothing.
    std::vector<String> a = args, e = env;
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    // The word goes over a socket, sent without SIGPIPE: the guard may have
    // left already (the office ended by itself).
    int control[2], reports[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0)
        throw LinkError{classlib::CO_E_SERVER_EXEC_FAILURE, "The office could not be started: " + ErrnoText(errno), false};
    if (pipe2(reports, O_CLOEXEC) != 0) {
        const int err = errno;
        close(control[0]);
        close(control[1]);
        throw LinkError{classlib::CO_E_SERVER_EXEC_FAILURE, "The office could not be started: " + ErrnoText(err), false};
    }
    const GuardPlan plan{a[0].c_str(), argv.data(), envp.data(), control[0], reports[1]};
    const pid_t guard = fork();
    if (guard == 0) RunGuard(plan);
    const int err = errno;
    close(control[0]);
    close(reports[1]);
    if (guard < 0) {
        close(control[1]);
        close(reports[0]);
        throw LinkError{classlib::CO_E_SERVER_EXEC_FAILURE, "The office could not be started: " + ErrnoText(err), false};
    }
    ReapLater(guard);
    fcntl(reports[0], F_SETFL, O_NONBLOCK);
    std::shared_ptr<StartedOffice> started(new StartedOffice);
    started->control_ = control[1];
    started->reports_ = reports[0];
    started->guard_ = guard;
    return started;
}

StartedOffice::~StartedOffice() {
    // An undecided office keeps its socket open until the program ends, which
    // closes it and so ends the office.
    if (reports_ >= 0) close(reports_);
}

void StartedOffice::Read() {
    if (reports_ < 0) return;
    GuardReport r{};
    for (;;) {
        const ssize_t got = read(reports_, &r, sizeof r);
        if (got == static_cast<ssize_t>(sizeof r)) {
            if (r.kind == kOfficePid) office_ = r.value;
            if (r.kind == kOfficeEnded) {
                ended_ = true;
                status_ = r.value;
            }
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) {
            // The guard has left: the office was kept, or it has ended.
            close(reports_);
            reports_ = -1;
            if (word_ != kKeep) ended_ = true;
        }
        return;
    }
}

pid_t StartedOffice::Pid() {
    std::lock_guard<std::mutex> lock(mutex_);
    Read();
    return office_;
}

bool StartedOffice::Ended(int& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    Read();
    status = status_;
    return ended_;
}

void StartedOffice::Say(char word) {
    if (control_ < 0) return;
    word_ = word;
    while (send(control_, &word, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    close(control_);
    control_ = -1;
}

void StartedOffice::Keep() {
    std::lock_guard<std::mutex> lock(mutex_);
    Say(kKeep);
}

void StartedOffice::End() {
    std::lock_guard<std::mutex> lock(mutex_);
    Say(kEnd);
}

}  // namespace calc
