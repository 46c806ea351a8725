// Busy: the one busy state of the program. Long work on the GUI thread (an
// export) owns the program while it runs, as a modal dialog would, over an
// application-wide Qt event filter and the program's posted calls. Private
// to the gui layer and its tests; public headers never include it.
//
// - It begins with the first phase of the work (Progress.h) and ends with the
//   outermost guarded entry that was running then (the menu pick that started
//   an export), or, outside one, with the work's last phase.
// - One rule, BlocksInput, keeps every kind of user input (mouse, keys,
//   wheel, touch, tablet, drag and drop, shortcuts, input-method events) from
//   the program's windows, except the window that the work gives input to
//   (its progress dialog) and a dialog or menu that the work itself opens.
// - Calls queued meanwhile (QueueCall) and the error reports of other guarded
//   entries wait until it has ended, then run from the event loop in their
//   order; the progress dialog stays shown.
// - A close request for the form that owns the work, or for the main form,
//   cancels the work; that form closes once the work has ended. Any other
//   form's close just waits for the end.
// - Cancel, once asked, stays asked: CancelledAt tells when, for the waits
//   that give up on its schedule.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

class QEvent;
class QObject;
class QWidget;

namespace classlib {
class TComponent;
}

namespace classlib::detail {

class TBusy {
public:
    using Clock = std::chrono::steady_clock;

    // The busy state while it lasts, else null.
    static TBusy* Current();
    // A hold on the busy state, made by the first; the last Release ends it.
    static TBusy& Acquire();
    void Release();
    // Guarded entries (Forms.cpp) begin and end; the busy state that began
    // inside one ends with the outermost.
    static void EntryBegan();
    static void EntryEnded();
    static int EntryDepthNow();

    // The form that the work started from is the one whose guarded entry runs
    // inside the scope (a menu pick of that form's menu).
    class TOwnerScope {
    public:
        explicit TOwnerScope(const TComponent* form);
        ~TOwnerScope();
        TOwnerScope(const TOwnerScope&) = delete;
        TOwnerScope& operator=(const TOwnerScope&) = delete;

    private:
        const TComponent* previous_;
    };
    const TComponent* Owner() const { return owner_; }
    // Guard depth at which the work runs: a failure deeper is another entry's.
    int EntryDepth() const { return entryDepth_; }

    // Cancel: the user asked (NoteCancel); TakeCancel consumes the request,
    // Cancelling stays true to the end.
    void NoteCancel();
    bool TakeCancel();
    bool Cancelling() const { return cancelledAt_ != Clock::time_point{}; }
    Clock::time_point CancelledAt() const { return cancelledAt_; }

    // The window that takes input during the work; null: none.
    void SetInputWindow(QWidget* window);
    // The rule: true when `event` for `target` is user input that the busy
    // state keeps away, `inputWindow` being the window that takes it.
    static bool BlocksInput(QObject* target, QEvent* event, const QWidget* inputWindow);

    // A close request for `form`: `cancels` for the owner or the main form.
    // `close` runs once the work has ended; one request per form is enough.
    void RequestClose(const TComponent* form, bool cancels, std::function<void()> close);
    // Runs `f` from the event loop once the busy state has ended.
    void Defer(std::function<void()> f);
    // Runs `f` as the busy state ends, before what was deferred.
    void OnEnd(std::function<void()> f);

    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    TBusy();
    ~TBusy();
    void End();

    class TFilter;
    TFilter* filter_;
    int holders_ = 0;
    bool entryHolds_ = false;
    int entryDepth_ = 0;
    const TComponent* owner_ = nullptr;
    bool cancel_ = false;
    Clock::time_point cancelledAt_{};
    struct TClose {
        const TComponent* form;
        std::function<void()> close;
    };
    std::vector<TClose> closes_;
    std::vector<std::function<void()>> deferred_;
    std::vector<std::function<void()>> onEnd_;
};

}  // namespace classlib::detail
