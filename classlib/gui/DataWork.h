// DataWork: long database work on the GUI thread (the first records of a
// new sort, Last on a large result, a far move) as a phase of progress.
// While a `TDataWorkProgress` lives, database work on SQLite and PostgreSQL
// (TLongDataWorkHook, DB.h) keeps the GUI handling events every 50 ms, and once it has run about a
// second (TProgress::DelayMs) the progress dialog shows with its Cancel, as
// in an export; Cancel stops the work, which then raises EAbort. Work that
// ends sooner shows nothing.
#pragma once

#include <memory>

#include "classlib/core/SysUtils.h"
#include "classlib/data/DB.h"

namespace classlib {

class TProgress;

class TDataWorkProgress {
public:
    // `caption` titles the dialog; `doing` is its phase, e.g. "Sorting the
    // records".
    TDataWorkProgress(const String& caption, const String& doing);
    ~TDataWorkProgress();
    TDataWorkProgress(const TDataWorkProgress&) = delete;
    TDataWorkProgress& operator=(const TDataWorkProgress&) = delete;

private:
    std::unique_ptr<TProgress> progress_;
    TLongDataWorkHook previous_;
};

}  // namespace classlib
