// Controls on real widgets: mouse-up events in client coordinates, the
// client-to-screen mapping, disabled controls, fonts and popup menus.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QMenu>
#include <QTest>

#include "GuiTestSupport.h"
#include "classlib/gui/Forms.h"
#include "classlib/gui/Grids.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Menus.h"
#include "classlib/gui/StdCtrls.h"

using namespace classlib;

namespace {

// Puts a form with a string grid on screen and drives it with synthetic Qt input, then compares
// what the controls report with what Qt itself says. The fixture builds and shows the form before
// a test and deletes it afterwards, which also frees the grid and whatever else the form owns.
// Mouse events go to the grid's client widget and keys to its outer widget, and handlers write to
// a log that the tests read. Most input is delivered straight to a widget; the last test sends it
// to the window, so that Qt's own dispatch takes part.
struct TMouseLog : TComponent {
    CLASSLIB_CLASS(TMouseLog, TComponent)
public:
    using TComponent::TComponent;
    // One logged release. The coordinates are stored as received, relative to the sender's client
    // area.
    struct Up {
        TObject* sender;
        TMouseButton button;
        int x, y;
    };
    std::vector<Up> ups;
    int clicks = 0;
    void MouseUp(TObject* s, TMouseButton b, TShiftState, int x, int y) { ups.push_back({s, b, x, y}); }
    void Click(TObject*) { ++clicks; }
};

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = new TForm(nullptr);
        form->SetBounds(50, 40, 500, 400);
        grid = new TStringGrid(form);
        grid->SetParent(form);
        grid->SetBounds(30, 20, 300, 200);
        grid->OnMouseUp = TMouseEvent(&log, &TMouseLog::MouseUp);
        form->Show();
        // Input and screen mapping need a window that is really up. If this fails, the test body
        // is skipped but TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(detail::WidgetOf(form)));
    }
    // The form pointer starts as null, so this is harmless even if SetUp stopped early. It also
    // runs before log is destroyed, so the handler's target outlives the grid.
    void TearDown() override { delete form; }

    TMouseLog log{nullptr};
    TForm* form = nullptr;
    TStringGrid* grid = nullptr;
};

}  // namespace

TEST_F(ControlsTest, RealReleaseOverTheGridReachesOnMouseUpInClientCoordinates) {
    // The client widget is the inner one that shows the cells; its origin, not that of the outer
    // frame, is the zero point of the reported coordinates.
    QWidget* client = detail::ClientOf(grid);
    const struct {
        Qt::MouseButton qt;
        TMouseButton expected;
        QPoint at;
    } cases[] = {{Qt::RightButton, mbRight, {40, 30}}, {Qt::LeftButton, mbLeft, {5, 5}}, {Qt::MiddleButton, mbMiddle, {120, 80}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Starting each case from an empty log lets the check below demand exactly one release per
        // click.
        log.ups.clear();
        QTest::mousePress(client, c.qt, {}, c.at);
        QTest::mouseRelease(client, c.qt, {}, c.at);
        ASSERT_EQ(log.ups.size(), 1u);
        EXPECT_EQ(log.ups[0].sender, grid);
        EXPECT_EQ(log.ups[0].button, c.expected);
        EXPECT_EQ(log.ups[0].x, c.at.x());
        EXPECT_EQ(log.ups[0].y, c.at.y());
    }
}

TEST_F(ControlsTest, ClientToScreenMatchesQtMapping) {
    QWidget* client = detail::ClientOf(grid);
    // The last point lies outside the client area: the mapping is a plain shift and must neither
    // clamp nor reject it.
    for (const QPoint p : {QPoint(0, 0), QPoint(17, 23), QPoint(-5, 300)}) {
        const TPoint s = grid->ClientToScreen({p.x(), p.y()});
        EXPECT_EQ(QPoint(s.X, s.Y), client->mapToGlobal(p));
        // The way back has to give the starting point again.
        EXPECT_EQ(grid->ScreenToClient(s), (TPoint{p.x(), p.y()}));
    }
    // The grid's client area lies inside its frame, offset from its position on the form.
    const TPoint origin = grid->ClientToScreen({0, 0});
    const TPoint formOrigin = form->ClientToScreen({0, 0});
    // Greater or equal, because a frame of any width, even none, may sit between the grid's corner
    // and its client area.
    EXPECT_GE(origin.X - formOrigin.X, grid->Left());
    EXPECT_GE(origin.Y - formOrigin.Y, grid->Top());
}

TEST_F(ControlsTest, DisabledControlTakesNoInput) {
    // With editing allowed, typed keys would change a cell, so the empty cell below is the work of
    // SetEnabled.
    grid->SetOptions(grid->Options() + TGridOptions{goEditing});
    grid->SetEnabled(false);
    QWidget* client = detail::ClientOf(grid);
    QTest::mouseClick(client, Qt::RightButton, {}, QPoint(10, 10));
    QTest::keyClicks(detail::WidgetOf(grid), "abc");
    EXPECT_TRUE(log.ups.empty());
    EXPECT_EQ(grid->Cells(1, 1), "");
    grid->SetEnabled(true);
    QTest::mouseClick(client, Qt::RightButton, {}, QPoint(10, 10));
    // The same click at the same place now counts, which shows that it was the disabling that
    // stopped the first one.
    EXPECT_EQ(log.ups.size(), 1u);

    // A button too: no click while disabled.
    auto* button = new TButton(form);
    button->SetParent(form);
    button->SetBounds(350, 20, 75, 25);
    button->OnClick = TNotifyEvent(&log, &TMouseLog::Click);
    button->SetEnabled(false);
    QTest::mouseClick(detail::WidgetOf(button), Qt::LeftButton);
    EXPECT_EQ(log.clicks, 0);
    button->SetEnabled(true);
    QTest::mouseClick(detail::WidgetOf(button), Qt::LeftButton);
    EXPECT_EQ(log.clicks, 1);
}

// The grid's own popup menu never pops up by itself: only OnMouseUp decides,
// so a right click shows at most the one menu the handler pops.
TEST_F(ControlsTest, GridNeverPopsItsOwnMenu) {
    auto* menu = new TPopupMenu(form);
    auto* item = new TMenuItem(menu);
    item->SetCaption("Own");
    menu->Items()->Add(item);
    grid->SetPopupMenu(menu);
    bool shown = false;
    // Watches the Qt menu itself, so it notices a popup whoever causes it.
    QObject::connect(detail::QMenuOf(menu), &QMenu::aboutToShow, [&] {
        shown = true;
        guitest::Later(50, [menu] { detail::QMenuOf(menu)->close(); });  // fail, not hang
    });
    QWidget* client = detail::ClientOf(grid);
    QTest::mouseClick(client, Qt::RightButton, {}, QPoint(20, 20));
    // A click sent straight to a widget brings no context menu event with it, so the request is
    // made by hand, as the window system would send it.
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(20, 20), client->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(detail::WidgetOf(grid), &request);
    guitest::Pump();
    EXPECT_FALSE(shown);
    // The release still reached the handler; only the menu stayed away.
    EXPECT_EQ(log.ups.size(), 1u);

    // Freeing the menu clears the grid's reference.
    delete menu;
    // Reading the property after the delete must give null rather than a dangling pointer. The
    // form has dropped the menu too, so TearDown does not free it twice.
    EXPECT_EQ(grid->PopupMenu(), nullptr);
}

TEST_F(ControlsTest, ControlsUseTheParentFontUntilTheirOwnChanges) {
    form->Font()->SetName("DejaVu Sans");
    form->Font()->SetHeight(-15);
    EXPECT_EQ(grid->Font()->Height(), -15);
    EXPECT_TRUE(grid->ParentFont());
    // A negative height is a character height in pixels: -15 becomes a Qt pixel size of 15.
    EXPECT_EQ(detail::WidgetOf(grid)->font().pixelSize(), 15);
    grid->Font()->SetHeight(-20);
    // Changing the grid's own font cuts the link, so the form's later change to -11 does not reach
    // it and -20 stays.
    EXPECT_FALSE(grid->ParentFont());
    form->Font()->SetHeight(-11);
    EXPECT_EQ(grid->Font()->Height(), -20);
}

TEST_F(ControlsTest, PositionSizeAndVisibility) {
    EXPECT_EQ(grid->Left(), 30);
    EXPECT_EQ(grid->Top(), 20);
    EXPECT_EQ(grid->Width(), 300);
    EXPECT_EQ(grid->Height(), 200);
    EXPECT_TRUE(grid->Showing());
    grid->SetVisible(false);
    // Asks the Qt widget, so the property and the real state cannot drift apart unnoticed.
    EXPECT_FALSE(detail::WidgetOf(grid)->isVisible());
    grid->Show();
    EXPECT_TRUE(detail::WidgetOf(grid)->isVisible());
    // Without a parent a control is not shown.
    TLabel orphan(nullptr);
    orphan.SetCaption("x");
    orphan.Show();
    // Show sets the wish to be visible, while Showing also needs a parent to be shown on.
    EXPECT_FALSE(orphan.Showing());
}

// The whole right-click path through the window system: the grid's handler
// pops a menu at the mouse's screen point, exactly one menu shows, and the
// pick reaches the item.
TEST_F(ControlsTest, RightClickThroughTheWindowShowsOneMenuAtTheMouse) {
    struct TPopper : TComponent {
        using TComponent::TComponent;
        TPopupMenu* menu = nullptr;
        TObject* picked = nullptr;
        void MouseUp(TObject* sender, TMouseButton button, TShiftState, int x, int y) {
            if (button != mbRight) return;
            // The menu wants screen coordinates but the event gives client ones. The unchecked
            // cast holds because this handler is bound to the grid, which is a TControl.
            const TPoint p = static_cast<TControl*>(sender)->ClientToScreen({x, y});
            menu->Popup(p.X, p.Y);
        }
        void Pick(TObject* sender) { picked = sender; }
    } popper(nullptr);
    auto* menu = new TPopupMenu(form);
    auto* item = new TMenuItem(menu);
    item->SetCaption("Export");
    item->OnClick = TNotifyEvent(&popper, &TPopper::Pick);
    menu->Items()->Add(item);
    grid->SetPopupMenu(menu);  // its own menu: must not pop up by itself as well
    popper.menu = menu;
    grid->OnMouseUp = TMouseEvent(&popper, &TPopper::MouseUp);
    int shows = 0;
    QObject::connect(detail::QMenuOf(menu), &QMenu::aboutToShow, [&] {
        ++shows;
        // A menu nobody picks from is closed, so a fault fails the test rather than hangs it.
        QPointer<QMenu> shown(detail::QMenuOf(menu));
        // Captures a guarded pointer by value: the menu may be gone before the 500 ms are up, and
        // the outer local certainly is.
        guitest::Later(500, [shown] {
            if (shown) shown->close();
        });
    });

    QWidget* client = detail::ClientOf(grid);
    QWindow* window = detail::WidgetOf(form)->windowHandle();
    const QPoint at(60, 45);
    // The window takes points relative to the form's widget, so the client point is converted
    // first.
    const QPoint inWindow = client->mapTo(detail::WidgetOf(form), at);
    QPoint shownAt;
    // Goes to the window, not the widget, so Qt picks the target and adds its own context menu
    // event, as it does for a real mouse.
    QTest::mousePress(window, Qt::RightButton, {}, inWindow);
    // Queued before the release, so the menu gets its keys even if Popup does not return until it
    // closes.
    guitest::Later(0, [&] {
        QWidget* popup = guitest::WaitForPopup();
        ASSERT_NE(popup, nullptr);
        // Read before the keys below pick the item and close the menu.
        shownAt = popup->pos();
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    QTest::mouseRelease(window, Qt::RightButton, {}, inWindow);
    guitest::Pump();
    // The one showing is the handler's; a second would be the grid popping up its own menu.
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(shownAt, client->mapToGlobal(at));
    EXPECT_EQ(popper.picked, item);
}
