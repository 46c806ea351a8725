// Progress: the busy state, its phases and dialog, and the GUI thread's wait.
//
//   busy state   TBusy: exists while long work runs; blocks user input
//                outside the dialog, keeps the close requests, owns the dialog
//   phases       TPhase: one TProgress or one wait, innermost last
//   wait         GuiWait: the handler of Waits.h, a local event loop
#include "classlib/gui/Progress.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QPointer>
#include <QCloseEvent>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <vector>

#include "classlib/core/Waits.h"
#include "classlib/gui/Forms.h"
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
constexpr auto kDropAfter = std::chrono::milliseconds(300);
constexpr auto kLetGoAfter = std::chrono::milliseconds(430);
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

bool IsUserInput(QEvent::Type t) {
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// The progress dialog: Escape and closing the window do what its Cancel
// button does, and neither hides it.
class TProgressDialog final : public QProgressDialog {
public:
    void reject() override { emit canceled(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        emit canceled();
    }
};

class TBusy final : public QObject {
public:
    static TBusy* current;

    static TBusy& Acquire() {
        if (!current) {
            current = new TBusy;
            QCoreApplication::instance()->installEventFilter(current);
            // Inside a guarded entry the work lasts as long as the entry.
            if (detail::TGuardScope::Depth() > 0) {
                current->entryHolds_ = true;
                ++current->holders_;
            }
        }
        ++current->holders_;
        return *current;
    }
    void Release() {
        if (--holders_ == 0) End();
    }
    void EntryEnded() {
        if (!entryHolds_) return;
        entryHolds_ = false;
        Release();
    }

    void Push(TPhase* p) { phases_.push_back(p); }
    void Pop(TPhase* p) { phases_.erase(std::remove(phases_.begin(), phases_.end(), p), phases_.end()); }

    // A Cancel (or close request) not yet acted on; taking it consumes it.
    bool TakeCancel() {
        bool cancelled = std::exchange(cancel_, false);
        if (dialog_ && dialog_->wasCanceled()) {
            cancelled = true;
            if (!Cancelling()) cancelledAt_ = Clock::now();
            dialog_->reset();
        }
        return cancelled;
    }
    // Once cancelled the work stays so, whoever took the request: every
    // phase after the press ends, and every wait gives up on the press's
    // schedule (kDropAfter, kLetGoAfter).
    bool Cancelling() const { return cancelledAt_ != Clock::time_point{}; }
    Clock::time_point CancelledAt() const { return cancelledAt_; }
    void NoteCancel() {
        if (!Cancelling()) cancelledAt_ = Clock::now();
        cancel_ = true;
    }
    void RequestClose(TForm* form) {
        NoteCancel();
        for (auto& f : closes_)
            if (f.get() == form) return;
        closes_.emplace_back(form);
    }
    bool Shown() const { return dialog_ && dialog_->isVisible(); }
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
            dialog_->setWindowModality(Qt::NonModal);  // modality is ours: close requests must get through
            dialog_->setMinimumDuration(0);
            dialog_->setAutoReset(false);
            dialog_->setAutoClose(false);
            connect(dialog_, &QProgressDialog::canceled, this, [this] { NoteCancel(); });
            dialog_->show();
        }
        const QString caption = !shown->caption.isEmpty() ? shown->caption : detail::Q(Application->Title());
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

protected:
    // As a modal dialog does: input goes to the progress dialog, or to a
    // modal window or popup that the work itself opened, and nowhere else.
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!IsUserInput(event->type())) return false;
        if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
        if (dialog_) {
            if (target->isWindowType()) return static_cast<QWindow*>(target) != dialog_->windowHandle();
            // A widget, or an object of one (the dialog's Escape shortcut).
            for (QObject* o = target; o; o = o->parent())
                if (o->isWidgetType()) return static_cast<QWidget*>(o)->window() != dialog_.data();
        }
        return true;
    }

private:
    TBusy() = default;
    ~TBusy() override {
        if (cursorSet_) QApplication::restoreOverrideCursor();
        delete dialog_.data();
    }

    // The innermost counted phase, else the innermost one.
    const TPhase* Displayed() const {
        for (auto it = phases_.rbegin(); it != phases_.rend(); ++it)
            if ((*it)->counted) return *it;
        return phases_.empty() ? nullptr : phases_.back();
    }

    void End() {
        if (current == this) current = nullptr;
        QCoreApplication::instance()->removeEventFilter(this);
        std::vector<TComponentRef<TForm>> closes = std::move(closes_);
        delete this;
        // The work is over: forms whose close was asked meanwhile close now.
        for (auto& ref : closes)
            if (TForm* form = ref.get()) RunWithExceptionHandler([form] { form->Close(); });
        detail::RaiseFormsWithoutWindowManager();
    }

    int holders_ = 0;
    bool entryHolds_ = false;
    bool cancel_ = false;
    Clock::time_point cancelledAt_{};
    bool cursorSet_ = false;
    bool hidden_ = false;
    std::vector<TPhase*> phases_;
    std::vector<TComponentRef<TForm>> closes_;
    QPointer<QProgressDialog> dialog_;
};

TBusy* TBusy::current = nullptr;

// One phase of the busy state, for the lifetime of the object.
class TPhaseHold {
public:
    explicit TPhaseHold(TPhase& phase) : phase_(phase), busy_(TBusy::Acquire()) { busy_.Push(&phase_); }
    ~TPhaseHold() {
        busy_.Pop(&phase_);
        busy_.Release();
    }
    TPhaseHold(const TPhaseHold&) = delete;
    TPhaseHold& operator=(const TPhaseHold&) = delete;
    TBusy& Busy() const { return busy_; }

private:
    TPhase& phase_;
    TBusy& busy_;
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
    TBusy& busy = hold.Busy();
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
        if (busy.TakeCancel()) pressed = true;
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
        busy.Refresh();
        if (!wait.Done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (busy.TakeCancel()) pressed = true;  // pressed just as the call ended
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

bool BusyRequestClose(TForm* form) {
    if (!TBusy::current) return false;
    TBusy::current->RequestClose(form);
    return true;
}

void BusyBeforeErrorDialog() {
    if (TBusy::current) TBusy::current->HideDialog();
}

void BusyOuterEntryEnded() {
    if (TBusy::current) TBusy::current->EntryEnded();
}

}  // namespace detail

// ------------------------------------------------------------------ TProgress

struct TProgress::Impl {
    TPhase phase;
    std::unique_ptr<TPhaseHold> hold;
    Clock::time_point nextLook = Clock::now();
};

TProgress::TProgress(const String& caption, int total, const String& what) : impl_(std::make_unique<Impl>()) {
    (void)installed;
    detail::EnsureQtApp();
    impl_->phase.caption = detail::Q(caption);
    impl_->phase.what = detail::Q(what);
    impl_->phase.text = QStringLiteral("Writing ") + impl_->phase.what;
    impl_->phase.total = total;
    impl_->phase.counted = true;
    impl_->hold = std::make_unique<TPhaseHold>(impl_->phase);
}

TProgress::~TProgress() = default;

bool TProgress::Shown() const { return impl_->hold->Busy().Shown(); }

int TProgress::DelayMs() { return delayMs; }
void TProgress::SetDelayMs(int ms) { delayMs = ms; }
void TProgress::LookAtNextStep() { lookNow = true; }

void TProgress::Step(int done) {
    impl_->phase.done = done;
    const auto now = Clock::now();
    if (now < impl_->nextLook && !lookNow) return;
    lookNow = false;
    impl_->nextLook = now + kRefresh;
    TBusy& busy = impl_->hold->Busy();
    busy.Refresh();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (busy.TakeCancel() || busy.Cancelling()) Abort();
}

}  // namespace classlib
