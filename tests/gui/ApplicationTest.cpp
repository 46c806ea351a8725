// The application object, its message loop, the guard around every entry from
// Qt, the default exception handler and the dialog seam.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

#include "GuiTestSupport.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/Forms.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/StdCtrls.h"

using namespace classlib;
using guitest::Later;

namespace {

// Records what the application, its forms and its buttons call back: a click is counted and then
// ends in an exception, while form events are listed in order of arrival. The tests below set
// these methods as handlers, drive the message loop or a guarded call, and compare the counts, the
// event list and the recorded dialogs with what they expect.
class TClicks : public TComponent {
    CLASSLIB_CLASS(TClicks, TComponent)
public:
    using TComponent::TComponent;
    int clicks = 0;
    bool abort = false;
    // The count goes up before anything is thrown, so a test can tell that the handler ran
    // although it never returns normally. With abort set, Abort() leaves the method and the
    // conversion error is not reached.
    void Click(TObject*) {
        ++clicks;
        if (abort) Abort();
        throw EConvertError("'x' is not a valid integer value");
    }
    std::vector<String> events;
    void FormCreate(TObject*) { events.push_back("create"); }
    void FormClose(TObject*, TCloseAction& action) {
        events.push_back("close");
        // Without refuse the action stays as the caller passed it in.
        if (refuse) action = caNone;
    }
    bool refuse = false;
};

struct TProbeForm : TForm {
    using TForm::TForm;
    // Static because CreateForm constructs the form itself and leaves no place to pass a recorder.
    // It must be set before CreateForm, since Loaded uses it without a check.
    static inline TClicks* probe = nullptr;
    void Loaded() override {
        probe->events.push_back("loaded");
        // OnCreate is assigned only here, so "create" can be recorded only if the form raises the
        // event after Loaded has run.
        OnCreate = TNotifyEvent(probe, &TClicks::FormCreate);
        OnClose = TCloseEvent(probe, &TClicks::FormClose);
    }
};

// Sends a real Qt mouse event instead of calling OnClick, so an exception from the handler has to
// pass the guard between Qt and the library.
void ClickButton(TButton* b) { QTest::mouseClick(detail::WidgetOf(b), Qt::LeftButton); }

}  // namespace

TEST(MessageLoop, ExceptionInClickIsShownAndTheLoopGoesOn) {
    guitest::ScopedApplication scope;
    TDialogRecorder dialogs;
    TForm* form = nullptr;
    scope.app.CreateForm(form);
    EXPECT_EQ(scope.app.MainForm(), form);
    auto* button = new TButton(form);
    button->SetParent(form);
    TClicks h(nullptr);
    button->OnClick = TNotifyEvent(&h, &TClicks::Click);
    scope.app.SetTitle("Demo");

    // Run blocks until the main form closes, so the whole script is scheduled beforehand. The
    // second click shows that the loop survived the first exception, and the close comes last to
    // end Run.
    Later(0, [&] { ClickButton(button); });
    Later(20, [&] { ClickButton(button); });
    Later(40, [&] { form->Close(); });
    scope.app.Run();

    EXPECT_EQ(h.clicks, 2);
    ASSERT_EQ(dialogs.Dialogs.size(), 2u);
    const TDialogRequest& d = dialogs.Dialogs[0];
    EXPECT_EQ(d.Caption, "Demo");
    EXPECT_EQ(d.Text, "'x' is not a valid integer value");
    EXPECT_EQ(d.Type, mtError);
    EXPECT_EQ(d.Buttons, TMsgDlgButtons{mbOK});
    EXPECT_TRUE(scope.app.Terminated());
}

TEST(MessageLoop, AbortShowsNothing) {
    guitest::ScopedApplication scope;
    TDialogRecorder dialogs;
    TForm* form = nullptr;
    scope.app.CreateForm(form);
    auto* button = new TButton(form);
    button->SetParent(form);
    TClicks h(nullptr);
    h.abort = true;
    button->OnClick = TNotifyEvent(&h, &TClicks::Click);
    Later(0, [&] { ClickButton(button); });
    Later(10, [&] { form->Close(); });
    scope.app.Run();
    // The handler did run, so the empty dialog list means that the abort was silent and not that
    // the click missed.
    EXPECT_EQ(h.clicks, 1);
    EXPECT_TRUE(dialogs.Dialogs.empty());
}

TEST(MessageLoop, GuardCatchesEverythingAndOnExceptionReplacesTheDialog) {
    guitest::ScopedApplication scope;
    TDialogRecorder dialogs;
    // An int is no std::exception and carries no message; the guard must still catch it and show
    // an error dialog.
    RunWithExceptionHandler([] { throw 42; });
    ASSERT_EQ(dialogs.Dialogs.size(), 1u);
    EXPECT_EQ(dialogs.Dialogs[0].Type, mtError);

    struct TSink : TComponent {
        using TComponent::TComponent;
        String seen;
        void Handle(TObject*, const std::exception& e) { seen = e.what(); }
    } sink(nullptr);
    scope.app.OnException = TExceptionEvent(&sink, &TSink::Handle);
    RunWithExceptionHandler([] { throw Exception("through OnException"); });
    EXPECT_EQ(sink.seen, "through OnException");
    // Still the one dialog from the thrown 42: with OnException set, the second exception went to
    // the sink alone.
    EXPECT_EQ(dialogs.Dialogs.size(), 1u);

    // A queued call runs from the loop, guarded like any other entry.
    bool ran = false;
    QueueCall([&] {
        ran = true;
        throw Exception("queued");
    });
    // The queued lambda refers to locals of this test, so it has to run before they go out of
    // scope.
    guitest::Pump();
    EXPECT_TRUE(ran);
    EXPECT_EQ(sink.seen, "queued");
}

TEST(Forms, CreateFormRaisesOnCreateAfterLoadingAndCloseRunsOnClose) {
    guitest::ScopedApplication scope;
    TClicks h(nullptr);
    TProbeForm::probe = &h;
    TProbeForm* form = nullptr;
    scope.app.CreateForm(form);
    EXPECT_EQ(form->Owner(), &scope.app);
    EXPECT_EQ(h.events, (std::vector<String>{"loaded", "create"}));

    // A second form is not the main form; closing it only hides it.
    TForm* second = nullptr;
    scope.app.CreateForm(second);
    EXPECT_EQ(scope.app.MainForm(), form);
    second->Show();
    second->Close();
    EXPECT_FALSE(second->Visible());
    EXPECT_FALSE(scope.app.Terminated());

    // caNone keeps the main form open; the user's close request goes through OnClose too.
    h.refuse = true;
    form->Show();
    detail::WidgetOf(form)->close();
    EXPECT_TRUE(form->Visible());
    EXPECT_FALSE(scope.app.Terminated());
    h.refuse = false;
    detail::WidgetOf(form)->close();
    EXPECT_TRUE(scope.app.Terminated());
    // The refused close is in the list as well, because FormClose records the event before it
    // looks at refuse.
    EXPECT_EQ(h.events.back(), "close");

    // Terminated before Run: Run returns at once.
    scope.app.Run();
}

TEST(Forms, FormOwnsAndFreesItsComponents) {
    auto* form = new TForm(nullptr);
    auto* button = new TButton(form);
    button->SetParent(form);
    auto* label = new TLabel(form);
    label->SetParent(form);
    // Both watchers turn empty when their object is destroyed, one for the component and one for
    // the Qt widget behind it. Plain pointers would dangle after the delete and could not be
    // tested.
    TComponentRef<TButton> ref(button);
    QPointer<QWidget> widget(detail::WidgetOf(button));
    EXPECT_EQ(form->ComponentCount(), 2);
    EXPECT_EQ(form->ControlCount(), 2);
    delete form;
    EXPECT_FALSE(ref);
    EXPECT_TRUE(widget.isNull());

    // A control owned elsewhere survives its parent form.
    TButton loose(nullptr);
    {
        TForm parent(nullptr);
        // The parent dies at the end of this block while the control lives on. It has to detach
        // the control and not delete it, as the control is a local variable.
        loose.SetParent(&parent);
    }
    EXPECT_EQ(loose.Parent(), nullptr);
    loose.SetCaption("still here");
}

TEST(Dialogs, MessageDlgGoesThroughTheSeam) {
    // The argument is the answer the recorder gives, so MessageDlg returns mrOk with nobody
    // pressing a button.
    TDialogRecorder dialogs(mrOk);
    EXPECT_EQ(MessageDlg("Excel may not be installed !!", mtError, TMsgDlgButtons{mbOK}, 0), mrOk);
    ASSERT_EQ(dialogs.Dialogs.size(), 1u);
    EXPECT_EQ(dialogs.Dialogs[0].Caption, "Error");
    EXPECT_EQ(dialogs.Dialogs[0].Text, "Excel may not be installed !!");
    EXPECT_EQ(dialogs.Dialogs[0].Type, mtError);
    EXPECT_EQ(dialogs.Dialogs[0].Buttons, TMsgDlgButtons{mbOK});
    EXPECT_EQ(dialogs.Dialogs[0].HelpContext, 0);
    EXPECT_EQ(DialogCaption(mtWarning), "Warning");
    EXPECT_EQ(DialogCaption(mtConfirmation), "Confirm");
}

// The real Qt dialog: caption, error icon, one OK button that also answers
// Escape, centred on the screen.
TEST(Dialogs, RealErrorDialogIsCentredAndEscapeClosesIt) {
    QString title, text, button;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QPoint centre;
    int buttons = 0;
    // MessageDlg does not return until the box is closed, so the inspection is scheduled first and
    // runs inside the modal loop. It copies the values out, because the box is not there to be
    // asked afterwards.
    Later(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        if (!box->buttons().isEmpty()) button = box->buttons().front()->text();
        centre = box->frameGeometry().center();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_EQ(MessageDlg("Excel may not be installed !!", mtError, TMsgDlgButtons{mbOK}, 0), mrOk);
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(text, "Excel may not be installed !!");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(button, "OK");
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The length is the sum of both offsets: one pixel off in x and in y gives 2 and passes, two
    // and one give 3 and fail.
    EXPECT_LE((centre - screenCentre).manhattanLength(), 2);

    // Enter answers the same button.
    Later(50, [&] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return); });
    EXPECT_EQ(MessageDlg("again", mtError, TMsgDlgButtons{mbOK}, 0), mrOk);
}
