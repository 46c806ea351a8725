// Progress: a busy cursor and a modal progress dialog for long work on the
// GUI thread (over Qt's QProgressDialog).
//
// Nothing shows while the work is short: after `DelayMs` (about a second) the
// busy cursor and the dialog appear, with the units done so far and a Cancel
// button. `Step` keeps the dialog painted and raises EAbort once the user has
// cancelled, so the work ends like any other abort: silently. Destroying the
// object hides the dialog and restores the cursor on every way out.
#pragma once

#include <chrono>
#include <memory>

#include "classlib/core/SysUtils.h"

namespace classlib {

class TProgress {
public:
    // `total` units of work (0 when unknown); `what` names them, e.g. "records".
    TProgress(const String& caption, int total, const String& what);
    ~TProgress();
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    // `done` units are finished. Cheap while nothing shows; raises EAbort
    // after the user pressed Cancel.
    void Step(int done);
    bool Shown() const;

    // How long work runs before anything shows; tests set 0.
    static int DelayMs();
    static void SetDelayMs(int ms);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace classlib
