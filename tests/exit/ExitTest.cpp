// Every way a program on the package may end gives status 0: each row runs
// tests/exit/ExitShape.cpp as a process of its own with its steps, under the
// platform of the row, and waits for its end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/OfficeSkip.h"

namespace {

// One row of the test. The steps become the child's arguments in the order given; with an empty
// list the child only initializes the application and returns.
struct Shape {
    const char* platform;
    std::vector<std::string> steps;
};

// Runs the program; gives its wait status, or -1 when it had to be killed.
int RunShape(const Shape& shape) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so the platform changes in the child alone and the next row starts
        // from the test's own environment.
        setenv("QT_QPA_PLATFORM", shape.platform, 1);
        std::vector<char*> argv;
        std::string program = EXIT_SHAPE_PROGRAM;
        argv.push_back(program.data());
        // execv takes pointers to writable chars, hence a copy of the const steps; argv points
        // into it, so it must stay alive and unchanged until the call.
        std::vector<std::string> steps = shape.steps;
        for (std::string& s : steps) argv.push_back(s.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers
        // inherited from the test process, and 127 fails the zero check.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs, which leaves room to check the
    // deadline between polls.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, so no zombie is left behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

// Labels a row in failure output, such as "xcb: form connection table office".
std::string Describe(const Shape& shape) {
    std::string s = std::string(shape.platform) + ":";
    for (const std::string& step : shape.steps) s += " " + step;
    return s;
}

// The shapes without the office run whatever happens to it; the shapes that
// connect to the suite's office skip when office_start found none.
const std::vector<Shape> kShapes = {
    {"offscreen", {}},
    {"offscreen", {"form"}},
    {"xcb", {"form"}},
    {"offscreen", {"main-form"}},
    {"offscreen", {"connection"}},
    {"offscreen", {"table"}},
    {"offscreen", {"office"}},
    {"offscreen", {"form", "connection", "table", "office"}},
    {"xcb", {"form", "connection", "table", "office"}},
    {"offscreen", {"main-form", "run"}},
    {"xcb", {"main-form", "connection", "table", "office", "run"}},
    {"offscreen", {"connection", "throw"}},
    {"xcb", {"main-form", "form", "table", "run", "throw"}},
    {"offscreen", {"main-form", "office", "connection", "throw"}},
};

bool UsesOffice(const Shape& shape) {
    return std::find(shape.steps.begin(), shape.steps.end(), "office") != shape.steps.end();
}

void ExpectStatusZero(bool withOffice) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "the xcb rows need an X server (the test runs under xvfb-run)";
    for (const Shape& shape : kShapes) {
        if (UsesOffice(shape) != withOffice) continue;
        SCOPED_TRACE(Describe(shape));
        const int status = RunShape(shape);
        ASSERT_NE(status, -1) << "did not end within 120 s";
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
}

}  // namespace

TEST(Exit, EveryShapeWithoutTheOfficeEndsWithStatusZero) { ExpectStatusZero(false); }

TEST(Exit, EveryShapeWithTheOfficeEndsWithStatusZero) {
    if (const std::string why = testsupport::SharedOfficeSkipReason(); !why.empty()) GTEST_SKIP() << why;
    ExpectStatusZero(true);
}
