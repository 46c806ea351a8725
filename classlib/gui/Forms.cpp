#include "classlib/gui/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "classlib/gui/Busy.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/FormReader.h"
#include "classlib/gui/GuiPrivate.h"

namespace classlib {

// ---------------------------------------------------------------- globals
//
// The application object lives from program start to program end. What it
// owns (the forms) must go before the QApplication does, whichever of the two
// ends first: a post routine handles a QApplication that someone else made,
// the teardown below handles ours.

namespace {

std::unique_ptr<QApplication>& OwnedQtApp() {
    static std::unique_ptr<QApplication> app;
    return app;
}

void DestroyApplicationComponents() {
    if (Application) Application->DestroyComponents();
}

// Ends our QApplication, the forms and everything else the application owns
// first. A form, connection or QApplication freed after Qt's global objects
// (input devices, Qt SQL's connection list, ...) crashes, and those globals
// are destroyed by exit in the reverse order of their making, which goes on
// during the whole run. So this runs from the destructor of a thread_local
// of the thread that made the QApplication: exit calls those first, before
// any atexit handler or static destructor, however main ends.
void EndOwnedQtApp() {
    DestroyApplicationComponents();
    OwnedQtApp().reset();
}

struct QtAppTeardown {
    QtAppTeardown() = default;
    QtAppTeardown(const QtAppTeardown&) = delete;
    QtAppTeardown& operator=(const QtAppTeardown&) = delete;
    ~QtAppTeardown() { EndOwnedQtApp(); }
};

void ArmQtAppTeardown() {
    static thread_local QtAppTeardown teardown;
    (void)teardown;
}

struct Globals {
    TApplication app{nullptr};
    ~Globals() {
        app.DestroyComponents();
        Application = nullptr;
        OwnedQtApp().reset();
    }
};

Globals& TheGlobals() {
    static Globals g;
    return g;
}

std::vector<void (*)()>& InitProcs() {
    static std::vector<void (*)()> procs;
    return procs;
}
size_t initProcsRun = 0;

}  // namespace

TApplication* Application = &TheGlobals().app;

namespace detail {

void EnsureQtApp() {
    static bool routineAdded = false;
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "sheetcast";
        static char* argv[] = {name, nullptr};
        OwnedQtApp() = std::make_unique<QApplication>(argc, argv);
        ArmQtAppTeardown();
    }
    if (!routineAdded) {
        routineAdded = true;
        qAddPostRoutine(&DestroyApplicationComponents);
        // Our loop ends when the main form closes, not with the last window.
        QApplication::setQuitOnLastWindowClosed(false);
    }
}

TGuardScope::TGuardScope() noexcept { TBusy::EntryBegan(); }
TGuardScope::~TGuardScope() { TBusy::EntryEnded(); }
int TGuardScope::Depth() noexcept { return TBusy::EntryDepthNow(); }

namespace {
const bool titleSourceSet = [] {
    SetApplicationTitleSource([] { return Application ? Application->Title() : String(); });
    return true;
}();
}  // namespace

// The last resort writes to stderr; a failed write there has nowhere to go,
// so its result is deliberately dropped.
void GuardFailure(const std::exception* e) noexcept {
    try {
        (void)titleSourceSet;
        // Another entry's error during long work waits for the end of it;
        // the progress dialog stays.
        if (TBusy* busy = TBusy::Current(); busy && TGuardScope::Depth() > busy->EntryDepth()) {
            if (dynamic_cast<const EAbort*>(e)) return;
            busy->Defer([failure = std::current_exception()] { RunWithExceptionHandler([&] { std::rethrow_exception(failure); }); });
            return;
        }
        BusyBeforeErrorDialog();
        if (!Application) {
            (void)std::fprintf(stderr, "unhandled exception: %s\n", e ? e->what() : "unknown");
            return;
        }
        if (e) {
            Application->HandleException(*e);
        } else {
            Exception unknown("An exception of unknown type occurred");
            Application->HandleException(unknown);
        }
    } catch (const std::exception& inner) {
        (void)std::fprintf(stderr, "exception while handling an exception: %s\n", inner.what());
    } catch (...) {
        (void)std::fprintf(stderr, "exception while handling an exception\n");
    }
}

}  // namespace detail

void QueueCall(std::function<void()> f) {
    detail::EnsureQtApp();
    QTimer::singleShot(0, QCoreApplication::instance(), [f = std::move(f)]() mutable {
        // During long work it waits for the end, in its order.
        if (detail::TBusy* busy = detail::TBusy::Current())
            busy->Defer([f = std::move(f)] { RunWithExceptionHandler(f); });
        else
            RunWithExceptionHandler(f);
    });
}

// ---------------------------------------------------------------- TForm

namespace {

class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm* form) : form_(form) {}
    TForm* form_;

protected:
    void closeEvent(QCloseEvent* e) override;
};

}  // namespace

struct FormWidgetAccess {
    static void Close(TForm* f) { f->DoClose(); }
};

void FormWidget::closeEvent(QCloseEvent* e) {
    // The form decides through OnClose; Qt must not hide or free anything.
    e->ignore();
    // During long work the form closes once it has ended. A close of the
    // form that owns the work, or of the main form, cancels the work first.
    if (detail::TBusy* busy = detail::TBusy::Current()) {
        const TComponent* owner = busy->Owner();
        const bool cancels = !owner || owner == form_ || (Application && Application->MainForm() == form_);
        TComponentRef<TForm> ref(form_);
        busy->RequestClose(form_, cancels, [ref] {
            if (TForm* f = ref.get()) RunWithExceptionHandler([f] { FormWidgetAccess::Close(f); });
        });
        return;
    }
    RunWithExceptionHandler([&] { FormWidgetAccess::Close(form_); });
}

static std::unique_ptr<detail::ControlImpl> MakeFormImpl(TForm* form) {
    detail::EnsureQtApp();
    auto impl = std::make_unique<detail::ControlImpl>();
    auto* w = new FormWidget(form);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->resize(320, 240);
    impl->widget = w;
    impl->client = w;
    impl->topLevel = true;
    return impl;
}

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner, MakeFormImpl(this)) {
    Impl()->Attach(this, Impl()->widget, Impl()->widget);
    SetVisible(false);
}

TForm::~TForm() {
    if (OnDestroy) RunWithExceptionHandler([&] { OnDestroy(this); });
    // Owned controls sit on our window: they go while it still exists.
    DestroyComponentsFirst();
}

void TForm::SetCaption(const String& caption) {
    caption_ = caption;
    if (QWidget* w = Impl()->widget.data()) w->setWindowTitle(detail::Q(caption));
}

void TForm::Show() {
    QWidget* w = Impl()->widget.data();
    if (!w) return;
    if (position_ == poScreenCenter) {
        if (QScreen* s = QGuiApplication::primaryScreen()) w->move(s->availableGeometry().center() - w->rect().center());
    }
    const bool wasVisible = w->isVisible();
    SetVisible(true);
    w->raise();
    w->activateWindow();
    if (!wasVisible && OnShow) OnShow(this);
}

void TForm::Close() { DoClose(); }

void TForm::DoClose() {
    TCloseAction action = caHide;
    if (OnClose) OnClose(this, action);
    if (action == caNone) return;
    if (Application && Application->MainForm() == this) {
        Hide();
        Application->Terminate();
        return;
    }
    switch (action) {
        case caHide: Hide(); break;
        case caMinimize:
            if (QWidget* w = Impl()->widget.data()) w->showMinimized();
            break;
        case caFree: Release(); break;
        case caNone: break;
    }
}

void TForm::Release() {
    Hide();
    TComponentRef<TForm> self(this);
    QueueCall([self] {
        if (TForm* f = self.get()) delete f;
    });
}

namespace detail {

void InitForm(TForm* form) {
    String text;
    String source;
    if (FindFormDescription(form->ClassName(), text, source)) ReadComponentText(form, text, source);
    form->Loaded();
    // As in the desktop library, an error in OnCreate is shown, not raised.
    if (form->OnCreate) RunWithExceptionHandler([&] { form->OnCreate(form); });
}

}  // namespace detail

// ---------------------------------------------------------------- TApplication

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

TApplication::~TApplication() {
    DestroyComponents();
    if (Application == this) Application = nullptr;
}

void TApplication::AddInitProc(void (*proc)()) { InitProcs().push_back(proc); }

void TApplication::Initialize() {
    detail::EnsureQtApp();
    auto& procs = InitProcs();
    while (initProcsRun < procs.size()) procs[initProcsRun++]();
}

void TApplication::Run() {
    detail::EnsureQtApp();
    if (TForm* main = MainForm()) main->Show();
    if (terminated_) return;
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
}

void TApplication::Terminate() {
    terminated_ = true;
    if (loop_) static_cast<QEventLoop*>(loop_)->quit();
}

void TApplication::ProcessMessages() {
    detail::EnsureQtApp();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TApplication::HandleException(const std::exception& e) {
    if (dynamic_cast<const EAbort*>(&e)) return;
    if (OnException) {
        OnException(this, e);
        return;
    }
    ShowException(e);
}

void TApplication::ShowException(const std::exception& e) {
    TDialogRequest r;
    r.Caption = Title();
    r.Text = e.what();
    r.Type = mtError;
    r.Buttons = TMsgDlgButtons{mbOK};
    ShowDialog(r);
}

String TApplication::Title() const {
    if (!title_.empty()) return title_;
    if (QCoreApplication::instance()) return detail::S(QCoreApplication::applicationName());
    return "Application";
}

}  // namespace classlib
