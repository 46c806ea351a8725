// Forms: the application object with its message loop, and forms.
//
// - `Application` (a `TApplication`) exists from program start. `Initialize`
//   runs the start-up hooks that other layers register; `CreateForm(ref)`
//   creates a form owned by the application, loads its form description,
//   then raises its OnCreate; the first form created is the main form. `Run`
//   shows the main form and runs the message loop until the main form closes
//   or `Terminate` is called.
// - The guard: every entry from the widget system into the library runs inside
//   `RunWithExceptionHandler(f)`, which hands whatever escapes to `Application->
//   HandleException`. The default handler shows the message in an error dialog
//   (through the dialog seam, Dialogs.h) and discards `EAbort` silently, so the
//   loop always goes on.
// - `TForm` is a top-level window that owns its components; closing it raises
//   OnClose(Sender, Action), and closing the main form ends `Run`.
// Engine: QApplication, QEventLoop and a top-level QWidget of Qt 6 Widgets.
#pragma once

#include <exception>
#include <functional>
#include <vector>

#include "classlib/gui/Controls.h"

namespace classlib {

class TForm;

namespace detail {
// Hands an exception that escaped a guarded call to the application; never
// throws. `e` is null for an exception that is not a std::exception.
void GuardFailure(const std::exception* e) noexcept;
// Reads the form's description (when the program holds one for its class),
// calls Loaded and raises OnCreate.
void InitForm(TForm* form);
// Counts the guarded entries running; when the outermost ends, what waited
// for the end of that entry runs (the close of a form asked during an export).
class TGuardScope {
public:
    TGuardScope() noexcept;
    ~TGuardScope();
    TGuardScope(const TGuardScope&) = delete;
    TGuardScope& operator=(const TGuardScope&) = delete;
    static int Depth() noexcept;
};
}  // namespace detail

// Runs `f`; anything it throws goes to Application->HandleException.
template <typename F>
void RunWithExceptionHandler(F&& f) noexcept {
    detail::TGuardScope scope;
    try {
        f();
    } catch (const std::exception& e) {
        detail::GuardFailure(&e);
    } catch (...) {
        detail::GuardFailure(nullptr);
    }
}

// Runs `f` later from the message loop, inside the guard.
void QueueCall(std::function<void()> f);

// ---------------------------------------------------------------- TForm

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = TMethod<void(TObject* Sender, TCloseAction& Action)>;

enum TPosition { poDesigned, poScreenCenter };

class TForm : public TWinControl {
    CLASSLIB_CLASS(TForm, TWinControl)
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    const String& Caption() const { return caption_; }
    void SetCaption(const String& caption);

    TPosition Position() const { return position_; }
    void SetPosition(TPosition position) { position_ = position; }

    // Shows the form as a top-level window and brings it to the front.
    void Show();
    // Asks the form to close: OnClose decides what happens (caHide by default).
    void Close();
    // Frees the form from the message loop, after the current event.
    void Release();

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TCloseEvent OnClose;
    TNotifyEvent OnDestroy;

    // Called after the form description has been read, before OnCreate.
    virtual void Loaded() {}

private:
    friend void detail::InitForm(TForm*);
    friend struct FormWidgetAccess;
    void DoClose();
    String caption_;
    TPosition position_ = poDesigned;
};

// Creates a form of class F owned by `owner`, loads its description and raises
// its OnCreate.
template <typename F>
F* NewForm(TComponent* owner) {
    F* form = new F(owner);
    try {
        detail::InitForm(form);
    } catch (...) {
        delete form;
        throw;
    }
    return form;
}

// ---------------------------------------------------------------- TApplication

using TExceptionEvent = TMethod<void(TObject* Sender, const std::exception& E)>;

class TApplication : public TComponent {
    CLASSLIB_CLASS(TApplication, TComponent)
public:
    explicit TApplication(TComponent* AOwner);
    ~TApplication() override;

    // Makes sure the widget system is up and runs every start-up hook once.
    void Initialize();
    // Start-up hooks of other layers, run by Initialize in registration order.
    static void AddInitProc(void (*proc)());

    // Creates the form with the application as owner; `ref` is set before the
    // form's OnCreate runs. The first form created becomes the main form.
    template <typename F>
    void CreateForm(F*& ref) {
        F* form = new F(this);
        ref = form;
        if (!MainForm()) SetMainForm(form);
        try {
            detail::InitForm(form);
        } catch (...) {
            ref = nullptr;
            delete form;
            throw;
        }
    }

    TForm* MainForm() const { return mainForm_.get(); }
    void SetMainForm(TForm* form) { mainForm_ = form; }

    // Shows the main form and processes messages until Terminate.
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Handles every pending event, then returns.
    void ProcessMessages();

    // Default exception handling: OnException when assigned, else
    // ShowException; EAbort is always discarded silently.
    void HandleException(const std::exception& e);
    void ShowException(const std::exception& e);
    TExceptionEvent OnException;

    // Caption of the application's own message boxes.
    String Title() const;
    void SetTitle(const String& title) { title_ = title; }

private:
    TComponentRef<TForm> mainForm_;
    String title_;
    bool terminated_ = false;
    void* loop_ = nullptr;  // the running QEventLoop
};

extern TApplication* Application;

}  // namespace classlib
