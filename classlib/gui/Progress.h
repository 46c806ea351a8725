// Progress: the progress dialog of long work on the GUI thread, the phases it
// names, and the GUI thread's wait for work on other threads (over Qt's
// QProgressDialog and local event loops).
//
// Long work (an export) is made of phases: a `TProgress` is one counted
// phase ("Writing records", 1200 of 200000), and every wait for an office
// call (Waits.h) is one too ("Starting the spreadsheet application",
// "Fitting columns"), counted while the call says how far it has come
// ("Fitting columns", 3 of 10 columns). While any phase runs the work is busy:
// - the GUI thread keeps handling events: `Step` looks at the event queue
//   every 50 ms, and a wait runs a local event loop until its call is done;
// - user input reaches only the progress dialog (or a dialog the work itself
//   shows), as with a modal dialog; nothing else can start meanwhile;
// - once the phase shown has run `DelayMs` (about a second) the busy cursor
//   and the dialog appear, with the phase and a Cancel button, and stay
//   until the work ends;
// - Cancel, or a request to close a form, ends the work like any other
//   abort: `Step` raises EAbort, and a wait gives up its call (the office
//   call raises EAbort). A form whose close was asked closes once the work
//   has ended: one request is enough.
// The work ends with the outermost guarded entry (the menu pick that started
// the export), or, outside one, with its last phase.
#pragma once

#include <chrono>
#include <memory>

#include "classlib/core/SysUtils.h"

namespace classlib {

class TProgress {
public:
    // `total` units of work (0 when unknown); `what` names them, e.g.
    // "records"; the phase reads "Writing <what>".
    TProgress(const String& caption, int total, const String& what);
    // The same, the phase reading `doing` (e.g. "Sorting the records").
    TProgress(const String& caption, int total, const String& what, const String& doing);
    ~TProgress();
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    // `done` units are finished. Cheap between looks at the event queue;
    // raises EAbort after the user cancelled.
    void Step(int done);
    // True while the progress dialog shows.
    bool Shown() const;

    // How long a phase runs before the dialog shows; tests set 0.
    static int DelayMs();
    static void SetDelayMs(int ms);
    // The next `Step` of the phase that runs looks at the event queue (and at
    // a Cancel press), however soon after its last look: a test that presses
    // Cancel says so, where it would otherwise wait for the next look.
    static void LookAtNextStep();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace classlib
