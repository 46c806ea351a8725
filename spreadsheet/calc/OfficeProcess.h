// OfficeProcess: an office process that this program starts, and what ends it.
//
// The office is not this program's child: a guard process, forked for it, is.
// The guard spawns the office (no shell, a fixed argument vector) in a
// process group of its own, reports its process id and its end over a pipe,
// and waits for one word from this program over a socket:
//
//   Keep()   the office is handed to a client: the guard leaves at once and
//            the office runs on after this program, with its workbooks;
//   End()    nothing will use it: the guard ends the office's process group
//            (SIGTERM, SIGKILL after a short wait) and leaves;
//   neither  when this program ends, however it ends (a return from main,
//            exit, an uncaught exception, a signal, SIGKILL), the kernel
//            closes the socket and the guard ends the office as for End().
//
// So an office whose start was let go never outlives the program. The guard
// signals only the group of the process it spawned, while that process is
// its own unreaped child, so the group's number cannot have passed to
// anyone else. An office that the program only attached to has no guard
// and is never touched. No engine underneath: POSIX processes, pipes and sockets.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <vector>

#include "classlib/core/SysUtils.h"

namespace calc {

class StartedOffice {
public:
    // Starts `args[0]` with `args` and `env` (each "NAME=value"), its
    // standard input and outputs on /dev/null. Throws LinkError
    // (CO_E_SERVER_EXEC_FAILURE) when no guard can be made.
    static std::shared_ptr<StartedOffice> Spawn(const std::vector<classlib::String>& args,
                                                const std::vector<classlib::String>& env);
    // Neither Keep nor End: the office is ended when the program ends.
    ~StartedOffice();
    StartedOffice(const StartedOffice&) = delete;
    StartedOffice& operator=(const StartedOffice&) = delete;

    // The office process, once the guard has reported it; 0 before, and
    // when it could not be made.
    pid_t Pid();
    // True once the office process has ended; `status` is its wait status.
    bool Ended(int& status);
    // Once, whichever comes first; safe from any thread.
    void Keep();
    void End();

private:
    StartedOffice() = default;
    void Read();           // takes the guard's reports; under mutex_
    void Say(char word);   // under mutex_

    std::mutex mutex_;
    int control_ = -1;  // this program's end of the word socket; -1 once said
    int reports_ = -1;  // the guard's reports, non-blocking
    pid_t guard_ = 0;
    pid_t office_ = 0;
    bool ended_ = false;
    int status_ = 0;
    char word_ = 0;
};

}  // namespace calc
