// Popup menus and items: ownership, popping up at a screen point, picking an
// item and accelerators.
#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include "GuiTestSupport.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Menus.h"

using namespace classlib;

namespace {

struct TPicks : TComponent {
    CLASSLIB_CLASS(TPicks, TComponent)
public:
    using TComponent::TComponent;
    std::vector<TObject*> senders;
    void Pick(TObject* s) { senders.push_back(s); }
};

TMenuItem* AddItem(TPopupMenu* menu, const String& name, const String& caption) {
    auto* item = new TMenuItem(menu);
    item->SetName(name);
    item->SetCaption(caption);
    menu->Items()->Add(item);
    return item;
}

}  // namespace

TEST(Menus, ClassNamesItemsAndOwnership) {
    auto* owner = new TComponent(nullptr);
    auto* menu = new TPopupMenu(owner);
    EXPECT_STREQ(menu->ClassName(), "TPopupMenu");
    TMenuItem* a = AddItem(menu, "miEXCEL", "A");
    TMenuItem* b = AddItem(menu, "miEXCEL_Trim", "B");
    EXPECT_STREQ(a->ClassName(), "TMenuItem");
    EXPECT_EQ(menu->Items()->Count(), 2);
    EXPECT_EQ(menu->Items()->Items(0), a);
    EXPECT_EQ(menu->Items()->Items(1), b);
    EXPECT_EQ(menu->FindComponent("MIEXCEL"), a);
    EXPECT_EQ(menu->ComponentCount(), 2);
    EXPECT_EQ(a->GetParentMenu(), menu);
    EXPECT_THROW(menu->Items()->Items(2), EArgumentError);

    // An item owned elsewhere still shows in the menu; freeing an item takes it out.
    auto* foreign = new TMenuItem(owner);
    menu->Items()->Insert(0, foreign);
    EXPECT_EQ(menu->Items()->Items(0), foreign);
    EXPECT_EQ(detail::QMenuOf(menu)->actions().size(), 3);
    delete foreign;
    EXPECT_EQ(menu->Items()->Count(), 2);
    EXPECT_EQ(detail::QMenuOf(menu)->actions().size(), 2);

    // Freeing the menu frees the items it owns.
    TComponentRef<TMenuItem> ra(a), rb(b);
    delete menu;
    EXPECT_FALSE(ra);
    EXPECT_FALSE(rb);
    EXPECT_EQ(owner->ComponentCount(), 0);
    delete owner;
}

TEST(Menus, PopupShowsAtTheScreenPointAndPickingRaisesOnClickWithTheItem) {
    TPicks picks(nullptr);
    TPopupMenu menu(nullptr);
    TMenuItem* first = AddItem(&menu, "First", "First");
    TMenuItem* second = AddItem(&menu, "Second", "Second");
    first->OnClick = TNotifyEvent(&picks, &TPicks::Pick);
    second->OnClick = TNotifyEvent(&picks, &TPicks::Pick);

    QPoint shownAt;
    bool visible = false;
    guitest::Later(0, [&] {
        QWidget* popup = guitest::WaitForPopup();
        ASSERT_EQ(popup, detail::QMenuOf(&menu));
        visible = popup->isVisible();
        shownAt = popup->pos();
        // Pick the second entry with the keyboard, as a user would.
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    menu.Popup(210, 130);
    EXPECT_TRUE(visible);
    EXPECT_EQ(shownAt, QPoint(210, 130));
    // The pick runs from the event loop once the menu's own loop has ended,
    // never inside it.
    EXPECT_TRUE(picks.senders.empty());
    guitest::Pump();
    ASSERT_EQ(picks.senders.size(), 1u);
    EXPECT_EQ(picks.senders[0], second);
    EXPECT_FALSE(menu.Showing());

    // Closing without a pick raises nothing.
    guitest::Later(0, [&] {
        if (QWidget* popup = guitest::WaitForPopup()) QTest::keyClick(popup, Qt::Key_Escape);
    });
    menu.Popup(10, 10);
    EXPECT_EQ(picks.senders.size(), 1u);

    // An exception in OnClick goes to the application's handler, not through the menu.
    struct TThrower : TComponent {
        using TComponent::TComponent;
        void Pick(TObject*) { throw Exception("from the item"); }
    } thrower(nullptr);
    first->OnClick = TNotifyEvent(&thrower, &TThrower::Pick);
    TDialogRecorder dialogs;
    guitest::Later(0, [&] {
        guitest::WaitForPopup();
        detail::QActionOf(first)->trigger();
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    menu.Popup(10, 10);
    guitest::Pump();
    ASSERT_EQ(dialogs.Dialogs.size(), 1u);
    EXPECT_EQ(dialogs.Dialogs[0].Text, "from the item");
}

TEST(Menus, Accelerators) {
    TPopupMenu menu(nullptr);
    TMenuItem* manual = AddItem(&menu, "Manual", "Save & Export");
    manual->SetAutoHotkeys(maManual);
    TMenuItem* marked = AddItem(&menu, "Marked", "&Open");
    TMenuItem* automatic = AddItem(&menu, "Auto", "Options");
    TMenuItem* chinese = AddItem(&menu, "Chinese", "\xe8\xbd\x89" "EXCEL");
    chinese->SetAutoHotkeys(maManual);
    const struct {
        TMenuItem* item;
        const char* shown;
    } cases[] = {
        {manual, "Save && Export"},         // "&" stays literal, no accelerator added
        {marked, "&Open"},                  // the marked one is kept
        {automatic, "O&ptions"},            // first letter not taken by a sibling
        {chinese, "\xe8\xbd\x89" "EXCEL"},  // nothing added
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(c.item->ShownCaption(), c.shown);
        EXPECT_EQ(detail::QActionOf(c.item)->text(), QString::fromUtf8(c.shown));
    }
    EXPECT_EQ(manual->Caption(), "Save & Export");
    // A menu set to maManual passes it on to items that follow their parent.
    menu.SetAutoHotkeys(maManual);
    EXPECT_EQ(automatic->ShownCaption(), "Options");
}
