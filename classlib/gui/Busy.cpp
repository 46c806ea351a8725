// Busy: the busy state, its input rule and what waits for its end.
//
//   lifetime   holds, the entry that runs the work, the owner form
//   cancel     the request and when it was made
//   input      the one rule and the application-wide filter
//   the end    close requests, deferred calls, end hooks
#include "classlib/gui/Busy.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "classlib/gui/GuiPrivate.h"

namespace classlib::detail {

namespace {
TBusy* current = nullptr;
const TComponent* startingOwner = nullptr;
int guardDepth = 0;
}  // namespace

// ------------------------------------------------------------------ input

class TBusy::TFilter final : public QObject {
public:
    QPointer<QWidget> window;

protected:
    bool eventFilter(QObject* target, QEvent* event) override { return BlocksInput(target, event, window.data()); }
};

bool TBusy::BlocksInput(QObject* target, QEvent* event, const QWidget* inputWindow) {
    // User input is every input event (mouse, key, wheel, touch, tablet,
    // context menu), and what a user does by other events: input methods,
    // shortcuts, drag and drop.
    bool input = event->isInputEvent();
    switch (event->type()) {
    case QEvent::InputMethod:
    case QEvent::Shortcut:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        input = true;
        break;
    default:
        break;
    }
    if (!input) return false;
    // A dialog or menu that the work itself opened takes its input.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
    if (!inputWindow) return true;
    if (target->isWindowType()) return static_cast<QWindow*>(target) != inputWindow->windowHandle();
    // A widget, or an object of one (a shortcut of the dialog).
    for (QObject* o = target; o; o = o->parent())
        if (o->isWidgetType()) return static_cast<QWidget*>(o)->window() != inputWindow;
    return true;
}

void TBusy::SetInputWindow(QWidget* window) { filter_->window = window; }

// --------------------------------------------------------------- lifetime

TBusy::TBusy() : filter_(new TFilter) { QCoreApplication::instance()->installEventFilter(filter_); }

TBusy::~TBusy() {
    QCoreApplication::instance()->removeEventFilter(filter_);
    delete filter_;
}

TBusy* TBusy::Current() { return current; }

TBusy& TBusy::Acquire() {
    if (!current) {
        current = new TBusy;
        current->owner_ = startingOwner;
        current->entryDepth_ = guardDepth;
        // Inside a guarded entry the work lasts as long as the entry.
        if (current->entryDepth_ > 0) {
            current->entryHolds_ = true;
            ++current->holders_;
        }
    }
    ++current->holders_;
    return *current;
}

void TBusy::Release() {
    if (--holders_ == 0) End();
}

void TBusy::EntryBegan() { ++guardDepth; }
int TBusy::EntryDepthNow() { return guardDepth; }

void TBusy::EntryEnded() {
    if (--guardDepth > 0) return;
    if (!current || !current->entryHolds_) return;
    current->entryHolds_ = false;
    current->Release();
}

TBusy::TOwnerScope::TOwnerScope(const TComponent* form) : previous_(startingOwner) { startingOwner = form; }
TBusy::TOwnerScope::~TOwnerScope() { startingOwner = previous_; }

// ----------------------------------------------------------------- cancel

void TBusy::NoteCancel() {
    if (!Cancelling()) cancelledAt_ = Clock::now();
    cancel_ = true;
}

bool TBusy::TakeCancel() { return std::exchange(cancel_, false); }

// ---------------------------------------------------------------- the end

void RaiseFormsWithoutWindowManager() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    std::vector<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->isMinimized() || w->windowType() != Qt::Window) continue;
        if (w->windowFlags() & Qt::FramelessWindowHint) continue;
        // A window manager frames a shown window; without one the frame is
        // the window itself.
        if (w->frameGeometry() != w->geometry()) return;
        shown.push_back(w);
    }
    // The active window ends on top.
    std::stable_partition(shown.begin(), shown.end(), [](QWidget* w) { return !w->isActiveWindow(); });
    for (QWidget* w : shown) w->raise();
}


void TBusy::RequestClose(const TComponent* form, bool cancels, std::function<void()> close) {
    if (cancels) NoteCancel();
    for (const TClose& c : closes_)
        if (c.form == form) return;
    closes_.push_back({form, std::move(close)});
}

void TBusy::Defer(std::function<void()> f) { deferred_.push_back(std::move(f)); }

void TBusy::OnEnd(std::function<void()> f) { onEnd_.push_back(std::move(f)); }

void TBusy::End() {
    if (current == this) current = nullptr;
    std::vector<std::function<void()>> onEnd = std::move(onEnd_);
    std::vector<TClose> closes = std::move(closes_);
    std::vector<std::function<void()>> deferred = std::move(deferred_);
    delete this;
    for (auto& f : onEnd) f();
    // The work is over: forms whose close was asked meanwhile close now,
    // then what was queued runs from the event loop, in its order.
    for (auto& c : closes) c.close();
    RaiseFormsWithoutWindowManager();
    for (auto& f : deferred) QTimer::singleShot(0, QCoreApplication::instance(), std::move(f));
}

}  // namespace classlib::detail
