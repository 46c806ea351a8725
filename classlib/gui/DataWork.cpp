// DataWork: long database work as a phase of progress.
#include "classlib/gui/DataWork.h"

#include "classlib/gui/Progress.h"

namespace classlib {

TDataWorkProgress::TDataWorkProgress(const String& caption, const String& doing)
    : progress_(std::make_unique<TProgress>(caption, 0, "records", doing)) {
    // The phase counts from here: the dialog shows about a second into the
    // work.
    previous_ = SetLongDataWorkHook([progress = progress_.get()] {
        try {
            progress->Step(0);
        } catch (const EAbort&) {
            return false;
        }
        return true;
    });
}

TDataWorkProgress::~TDataWorkProgress() { SetLongDataWorkHook(std::move(previous_)); }

}  // namespace classlib
