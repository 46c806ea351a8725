// The busy state (Busy.h) with real widgets: its one input rule over every
// kind of event, queued calls and error reports of other entries that wait
// for its end while the progress dialog stays, and which close requests
// cancel the work.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QShortcut>
#include <QShortcutEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <functional>
#include <memory>

#include "GuiTestSupport.h"
#include "classlib/core/SysUtils.h"
#include "classlib/gui/Busy.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/Forms.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Progress.h"

using namespace classlib;
using detail::TBusy;

namespace {

QWidget* ShownProgress() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "sheetcastProgress" && w->isVisible()) return w;
    return nullptr;
}

struct TCloses : TComponent {
    using TComponent::TComponent;
    int count = 0;
    void FormClose(TObject*, TCloseAction& action) {
        ++count;
        action = caHide;
    }
};

}  // namespace

TEST(BusyState, OneRuleKeepsEveryKindOfUserInputFromAllButTheInputWindow) {
    QWidget form, dialog;
    auto* onDialog = new QWidget(&dialog);
    auto* dialogShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), &dialog);
    auto* formShortcut = new QShortcut(QKeySequence(Qt::Key_F5), &form);
    QMimeData mime;
    const QPointF at(5, 5);
    std::vector<std::pair<const char*, std::function<std::unique_ptr<QEvent>()>>> events = {
        {"mouse press", [&] { return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier); }},
        {"mouse move", [&] { return std::make_unique<QMouseEvent>(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier); }},
        {"key press", [] { return std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"); }},
        {"wheel", [&] { return std::make_unique<QWheelEvent>(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false); }},
        {"input method", [] { return std::make_unique<QInputMethodEvent>("", QList<QInputMethodEvent::Attribute>{}); }},
        {"drag enter", [&] { return std::make_unique<QDragEnterEvent>(at.toPoint(), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier); }},
    };
    for (const auto& [what, make] : events) {
        SCOPED_TRACE(what);
        auto event = make();
        EXPECT_TRUE(TBusy::BlocksInput(&form, event.get(), &dialog));
        EXPECT_FALSE(TBusy::BlocksInput(&dialog, event.get(), &dialog));
        EXPECT_FALSE(TBusy::BlocksInput(onDialog, event.get(), &dialog));
        EXPECT_TRUE(TBusy::BlocksInput(onDialog, event.get(), nullptr));  // no dialog yet: nothing takes input
    }
    QShortcutEvent escape(QKeySequence(Qt::Key_Escape), 0);
    EXPECT_FALSE(TBusy::BlocksInput(dialogShortcut, &escape, &dialog));
    QShortcutEvent f5(QKeySequence(Qt::Key_F5), 0);
    EXPECT_TRUE(TBusy::BlocksInput(formShortcut, &f5, &dialog));
    // What is not input goes everywhere.
    QPaintEvent paint(QRect(0, 0, 5, 5));
    QEvent timer(QEvent::Timer), close(QEvent::Close);
    for (QEvent* e : std::initializer_list<QEvent*>{&paint, &timer, &close}) EXPECT_FALSE(TBusy::BlocksInput(&form, e, &dialog));
}

// Work outside any guarded entry: the busy state lasts as long as its phases.
TEST(BusyState, QueuedCallsAndOtherEntriesErrorsWaitForTheEndAndTheDialogStays) {
    guitest::ScopedApplication scoped;
    TProgress::SetDelayMs(0);
    TDialogRecorder dialogs;
    std::vector<String> ran;
    {
        TProgress progress("Work", 10, "items");
        progress.Step(1);
        ASSERT_NE(ShownProgress(), nullptr);
        QueueCall([&] { ran.push_back("queued"); });
        // The grid's report of a read failure comes as a queued call; another
        // entry's error comes through its guard.
        QueueCall([] { throw Exception("queued report"); });
        RunWithExceptionHandler([] { throw Exception("another entry"); });
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(60);
            progress.Step(2 + i);
        }
        EXPECT_TRUE(ran.empty());
        EXPECT_TRUE(dialogs.Dialogs.empty());
        EXPECT_NE(ShownProgress(), nullptr);
    }
    EXPECT_EQ(ShownProgress(), nullptr);
    guitest::Pump();
    EXPECT_EQ(ran, std::vector<String>{"queued"});
    ASSERT_EQ(dialogs.Dialogs.size(), 2u);
    // In the order they reached the busy state: the guard's at once, the
    // queued one once its turn in the event loop came.
    EXPECT_EQ(dialogs.Dialogs[0].Text, "another entry");
    EXPECT_EQ(dialogs.Dialogs[1].Text, "queued report");
    TProgress::SetDelayMs(1000);
}

// Work of form A inside a guarded entry: a close request for another form
// waits for the end; one for A, or for the main form, cancels the work. Each
// form closes once, after the work.
TEST(BusyState, OnlyTheOwnersOrTheMainFormsCloseCancelsOtherClosesWait) {
    guitest::ScopedApplication scoped;
    TProgress::SetDelayMs(0);
    const struct {
        const char* closed;
        bool cancels;
    } cases[] = {{"other", false}, {"owner", true}, {"main", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closed);
        TCloses closes(nullptr);
        auto* owner = new TForm(&scoped.app);
        auto* other = new TForm(&scoped.app);
        auto* mainForm = new TForm(&scoped.app);
        scoped.app.SetMainForm(mainForm);
        TForm* closed = String(c.closed) == "owner" ? owner : String(c.closed) == "other" ? other : mainForm;
        for (TForm* f : {owner, other, mainForm}) f->Show();
        closed->OnClose = TCloseEvent(&closes, &TCloses::FormClose);
        bool aborted = false;
        int closesDuringWork = -1;
        RunWithExceptionHandler([&] {
            TBusy::TOwnerScope scope(owner);
            TProgress progress("Work", 100, "items");
            progress.Step(1);
            detail::WidgetOf(closed)->windowHandle()->close();
            try {
                for (int i = 0; i < 4; ++i) {
                    QTest::qWait(60);
                    progress.Step(2 + i);
                }
            } catch (const EAbort&) {
                aborted = true;
            }
            closesDuringWork = closes.count;
        });
        guitest::Pump();
        EXPECT_EQ(aborted, c.cancels);
        EXPECT_EQ(closesDuringWork, 0);
        EXPECT_EQ(closes.count, 1);
        scoped.app.SetMainForm(nullptr);
        scoped.app.DestroyComponents();
    }
    TProgress::SetDelayMs(1000);
}
