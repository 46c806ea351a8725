// Progress: the phases of long work, its dialog, and the GUI thread's wait.
// The busy state that they hold (modality, close requests, what waits for
// the end) is Busy.h's.
//
//   phases       TPhase: one TProgress or one wait, innermost last
//   work         TWork: the phases, dialog and cursor of one busy state
//   wait         GuiWait: the handler of Waits.h, a local event loop
#include "classlib/gui/Progress.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QCloseEvent>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "classlib/core/Waits.h"
#include "classlib/gui/Busy.h"
#include "classlib/gui/GuiPrivate.h"

namespace classlib {

namespace {

using Clock = std::chrono::steady_clock;

int delayMs = 1000;
bool lookNow = false;  // TProgress::LookAtNextStep
// Between two looks at the event queue, in a counted phase and in a wait.
constexpr auto kRefresh = std::chrono::milliseconds(50);
// After Cancel, counted from the press: the call in progress, and the calls
// that send the queued cells and show the workbook, run until kDropAfter;
// one still running then has its connection dropped, and is let go at
// kLetGoAfter. The whole Cancel ends within half a second of the press.
constexpr auto kDropAfter = std::chrono::milliseconds(380);
constexpr auto kLetGoAfter = std::chrono::milliseconds(450);
constexpr auto kDropSettle = std::chrono::milliseconds(40);
// How often a wait looks at the clock once cancelled.
constexpr auto kCancelTick = std::chrono::milliseconds(10);

struct TPhase {
    QString text;
    QString caption;
    QString what;
    int total = 0;
    int done = 0;
    bool counted = false;
    Clock::time_point start = Clock::now();
};

// The progress dialog: Escape and closing the window do what its Cancel
// button does.
class TProgressDialog final : public QProgressDialog {
public:
    void reject() override { emit canceled(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        emit canceled();
    }
};

// The progress side of the busy state (Busy.h): its phases, its dialog and
// the busy cursor; made with the busy state, gone with it.
class TWork {
public:
    static TWork& Of(detail::TBusy& busy) {
        if (!current) {
            current = new TWork(busy);
            busy.OnEnd([] { delete std::exchange(current, nullptr); });
        }
        return *current;
    }
    static TWork* Current() { return current; }

    detail::TBusy& Busy() const { return busy_; }
    void Push(TPhase* p) { phases_.push_back(p); }
    void Pop(TPhase* p) { phases_.erase(std::remove(phases_.begin(), phases_.end(), p), phases_.end()); }

    // A Cancel (the dialog's, or a close request) not yet acted on; taking
    // it consumes it.
    bool TakeCancel() {
        if (dialog_ && dialog_->wasCanceled()) {
            busy_.NoteCancel();
            dialog_->reset();
        }
        return busy_.TakeCancel();
    }
    bool Shown() const { return dialog_ && dialog_->isVisible(); }
    // The work's own error goes to the screen: the dialog goes first.
    void HideDialog() {
        if (dialog_) dialog_->hide();
        if (cursorSet_) QApplication::restoreOverrideCursor();
        cursorSet_ = false;
        hidden_ = true;
    }

    // Shows the dialog once the phase it would name has run long enough,
    // and brings its text up to date.
    void Refresh() {
        const TPhase* shown = Displayed();
        if (!shown || hidden_) return;
        if (!dialog_) {
            if (Clock::now() - shown->start < std::chrono::milliseconds(delayMs)) return;
            QApplication::setOverrideCursor(Qt::WaitCursor);
            cursorSet_ = true;
            dialog_ = new TProgressDialog;
            dialog_->setObjectName(QStringLiteral("sheetcastProgress"));
            dialog_->setWindowModality(Qt::NonModal);  // modality is the busy state's: close requests must get through
            dialog_->setMinimumDuration(0);
            dialog_->setAutoReset(false);
            dialog_->setAutoClose(false);
            QObject::connect(dialog_, &QProgressDialog::canceled, [this] { busy_.NoteCancel(); });
            busy_.SetInputWindow(dialog_);
            dialog_->show();
        }
        const QString caption = !shown->caption.isEmpty() ? shown->caption : detail::Q(detail::ApplicationTitle());
        if (dialog_->windowTitle() != caption) dialog_->setWindowTitle(caption);
        QString label = shown->text;
        if (shown->counted) {
            label += shown->total > 0 ? QStringLiteral("\n%1 of %2 %3").arg(shown->done).arg(shown->total).arg(shown->what)
                                      : QStringLiteral("\n%1 %2").arg(shown->done).arg(shown->what);
        }
        if (dialog_->labelText() != label) dialog_->setLabelText(label);
        const int max = shown->counted ? std::max(shown->total, 0) : 0;
        if (dialog_->maximum() != max) dialog_->setRange(0, max);
        if (max > 0) dialog_->setValue(std::min(shown->done, max));
    }

    TWork(const TWork&) = delete;
    TWork& operator=(const TWork&) = delete;

private:
    explicit TWork(detail::TBusy& busy) : busy_(busy) {}
    ~TWork() {
        if (cursorSet_) QApplication::restoreOverrideCursor();
        delete dialog_.data();
    }

    // The innermost counted phase, else the innermost one.
    const TPhase* Displayed() const {
        for (auto it = phases_.rbegin(); it != phases_.rend(); ++it)
            if ((*it)->counted) return *it;
        return phases_.empty() ? nullptr : phases_.back();
    }

    static TWork* current;
    detail::TBusy& busy_;
    bool cursorSet_ = false;
    bool hidden_ = false;
    std::vector<TPhase*> phases_;
    QPointer<QProgressDialog> dialog_;
};

TWork* TWork::current = nullptr;

// One phase of the busy state, for the lifetime of the object.
class TPhaseHold {
public:
    explicit TPhaseHold(TPhase& phase) : phase_(phase), work_(TWork::Of(detail::TBusy::Acquire())) {
        work_.Push(&phase_);
    }
    ~TPhaseHold() {
        work_.Pop(&phase_);
        work_.Busy().Release();  // may end the busy state, and the work with it
    }
    TPhaseHold(const TPhaseHold&) = delete;
    TPhaseHold& operator=(const TPhaseHold&) = delete;
    TWork& Work() const { return work_; }

private:
    TPhase& phase_;
    TWork& work_;
};

void WakeDispatcher(void* context) { static_cast<QAbstractEventDispatcher*>(context)->wakeUp(); }

// The wait handler: on the GUI thread a local event loop until the call is
// done or the user cancels it; elsewhere a plain block.
TWaitResult GuiWait(TWait& wait) {
    QCoreApplication* app = QCoreApplication::instance();
    QAbstractEventDispatcher* dispatcher = app ? app->thread()->eventDispatcher() : nullptr;
    if (!dispatcher || QThread::currentThread() != app->thread()) {
        while (!wait.Block(1000)) {
        }
        return TWaitResult::Done;
    }
    TPhase phase;
    phase.text = QString::fromUtf8(wait.Phase());
    TPhaseHold hold(phase);
    TWork& work = hold.Work();
    const detail::TBusy& busy = work.Busy();
    QTimer tick;  // its timer events end each wait for events below
    tick.start(kRefresh);
    wait.OnDone(&WakeDispatcher, dispatcher);
    // `pressed`: Cancel came while this call ran; it may still end in the
    // grace, and the work stops after it. A call that starts after the press
    // (sending the queued cells, showing the workbook) runs to its end
    // within the same grace and counts as done.
    bool pressed = false, dropped = false;
    Clock::time_point droppedAt;
    while (!wait.Done()) {
        if (work.TakeCancel()) pressed = true;
        if (busy.Cancelling()) {
            if (std::chrono::milliseconds(tick.interval()) != kCancelTick) tick.start(kCancelTick);
            const auto now = Clock::now();
            if (!dropped && now >= busy.CancelledAt() + kDropAfter) {
                dropped = true;
                droppedAt = now;
                wait.Cancel();
            }
            // A dropped call ends within milliseconds unless the office
            // hangs; each gets a moment, even one that started late.
            if (dropped && now >= busy.CancelledAt() + kLetGoAfter && now >= droppedAt + kDropSettle) break;
        }
        // A call that says how far it has come (the fit, column by column)
        // shows it as a counted phase.
        int done = 0, total = 0;
        const char* what = "";
        if (wait.Position(done, total, what)) {
            phase.counted = true;
            phase.done = done;
            phase.total = total;
            phase.what = QString::fromUtf8(what);
        }
        work.Refresh();
        if (!wait.Done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (work.TakeCancel()) pressed = true;  // pressed just as the call ended
    return pressed || dropped ? TWaitResult::Cancelled : TWaitResult::Done;
}

// Installed with the library: a wait on the GUI thread always keeps its
// events flowing.
const bool installed = [] {
    SetWaitHandler(&GuiWait);
    return true;
}();

}  // namespace

namespace detail {

void BusyBeforeErrorDialog() {
    if (TWork* work = TWork::Current()) work->HideDialog();
}

}  // namespace detail

// ------------------------------------------------------------------ TProgress

struct TProgress::Impl {
    TPhase phase;
    std::unique_ptr<TPhaseHold> hold;
    Clock::time_point nextLook = Clock::now();
};

TProgress::TProgress(const String& caption, int total, const String& what)
    : TProgress(caption, total, what, "Writing " + what) {}

TProgress::TProgress(const String& caption, int total, const String& what, const String& doing)
    : impl_(std::make_unique<Impl>()) {
    (void)installed;
    detail::EnsureQtApp();
    impl_->phase.caption = detail::Q(caption);
    impl_->phase.what = detail::Q(what);
    impl_->phase.text = detail::Q(doing);
    impl_->phase.total = total;
    impl_->phase.counted = true;
    impl_->hold = std::make_unique<TPhaseHold>(impl_->phase);
}

TProgress::~TProgress() = default;

bool TProgress::Shown() const { return impl_->hold->Work().Shown(); }

int TProgress::DelayMs() { return delayMs; }
void TProgress::SetDelayMs(int ms) { delayMs = ms; }
void TProgress::LookAtNextStep() { lookNow = true; }

void TProgress::Step(int done) {
    impl_->phase.done = done;
    const auto now = Clock::now();
    if (now < impl_->nextLook && !lookNow) return;
    lookNow = false;
    impl_->nextLook = now + kRefresh;
    TWork& work = impl_->hold->Work();
    work.Refresh();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The request is taken once; the way out's own work (a query opened
    // again as it was) runs on, while every office call waits on the press's
    // schedule (GuiWait).
    if (work.TakeCancel()) Abort();
}

}  // namespace classlib
