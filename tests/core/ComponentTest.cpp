// Class names, components and their owners, weak references, method pointers,
// published methods and string lists.
#include <gtest/gtest.h>

#include <memory>

#include "classlib/core/Classes.h"

using namespace classlib;

namespace {

class TWidgetA : public TComponent {
    CLASSLIB_CLASS(TWidgetA, TComponent)
public:
    using TComponent::TComponent;
    int clicks = 0;
    void Click(TObject*) { ++clicks; }
    void Other(TObject*) { clicks += 10; }
    int Twice(int x) { return 2 * x; }
    CLASSLIB_PUBLISHED(CLASSLIB_METHOD(Click), CLASSLIB_METHOD(Twice))
};

// Declares no class name of its own: reports its parent's.
class TWidgetAQuiet : public TWidgetA {
public:
    using TWidgetA::TWidgetA;
};

class TWidgetB : public TWidgetA {
    CLASSLIB_CLASS(TWidgetB, TWidgetA)
public:
    using TWidgetA::TWidgetA;
    void Extra(TObject*) {}
    CLASSLIB_PUBLISHED(CLASSLIB_METHOD(Extra))
};

// Holds a reference to a sibling and clears it when told of its removal.
class TWatcher : public TComponent {
    CLASSLIB_CLASS(TWatcher, TComponent)
public:
    using TComponent::TComponent;
    TComponent* watched = nullptr;
    int removals = 0;

protected:
    void Notification(TComponent* c, TOperation op) override {
        TComponent::Notification(c, op);
        if (op == TOperation::opRemove && c == watched) {
            watched = nullptr;
            ++removals;
        }
    }
};

}  // namespace

TEST(ClassNames, EachClassReportsItsOwnName) {
    TWidgetA a(nullptr);
    TWidgetAQuiet q(nullptr);
    TWidgetB b(nullptr);
    TStringList list;
    EXPECT_STREQ(a.ClassName(), "TWidgetA");
    EXPECT_STREQ(q.ClassName(), "TWidgetA");
    EXPECT_STREQ(b.ClassName(), "TWidgetB");
    EXPECT_STREQ(list.ClassName(), "TStringList");
    EXPECT_STREQ(static_cast<TObject&>(b).ClassName(), "TWidgetB");
    EXPECT_TRUE(b.ClassNameIs("twidgetb"));
    EXPECT_FALSE(b.ClassNameIs("TWidgetA"));
}

TEST(ClassNames, MembershipAndCheckedCast) {
    TWidgetB b(nullptr);
    TWidgetA a(nullptr);
    EXPECT_TRUE(InheritsFrom<TWidgetA>(&b));
    EXPECT_TRUE(InheritsFrom<TComponent>(&b));
    EXPECT_FALSE(InheritsFrom<TWidgetB>(&a));
    EXPECT_FALSE(InheritsFrom<TWidgetA>(nullptr));
    EXPECT_EQ(As<TWidgetA>(&b), &b);
    EXPECT_EQ(As<TWidgetA>(nullptr), nullptr);
    try {
        As<TWidgetB>(&a);
        FAIL() << "no exception";
    } catch (const EInvalidCast& e) {
        EXPECT_EQ(e.Message(), "Invalid class typecast");
    }
}

TEST(Components, OwnerListsFindsAndFreesWhatItOwns) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* a = new TWidgetA(owner.get());
    auto* b = new TWidgetB(owner.get());
    a->SetName("Button1");
    b->SetName("pmGRID");
    ASSERT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(owner->Components(1), b);
    EXPECT_EQ(owner->FindComponent("PMgrid"), b);
    EXPECT_EQ(owner->FindComponent("button1"), a);
    EXPECT_EQ(owner->FindComponent(""), nullptr);
    EXPECT_EQ(owner->FindComponent("nothing"), nullptr);
    EXPECT_THROW(owner->Components(2), EArgumentError);

    // Freed first: it leaves the owner's list at once.
    b->Free();
    EXPECT_EQ(owner->ComponentCount(), 1);
    EXPECT_EQ(owner->FindComponent("pmGRID"), nullptr);

    // Freeing the owner frees the rest; weak references see it go.
    TComponentRef<TWidgetA> ref(a);
    EXPECT_EQ(ref.get(), a);
    owner.reset();
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_FALSE(ref);
}

TEST(Components, NamesAreValidIdentifiersAndUniqueIgnoringCase) {
    TComponent owner(nullptr);
    auto* a = new TComponent(&owner);
    auto* b = new TComponent(&owner);
    a->SetName("miEXCEL");
    for (const char* bad : {"1abc", "a b", "a-b", "a;DROP", "\xE8\xBD\x89"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(b->SetName(bad), EComponentError);
    }
    EXPECT_THROW(b->SetName("MIEXCEL"), EComponentError);
    EXPECT_EQ(b->Name(), "");
    b->SetName("miEXCEL_Trim");
    EXPECT_EQ(b->Name(), "miEXCEL_Trim");
    // Empty names are allowed more than once, and renaming to oneself is fine.
    new TComponent(&owner);
    new TComponent(&owner);
    a->SetName("miexcel");
    EXPECT_EQ(a->Name(), "miexcel");
    // Without an owner only validity counts.
    TComponent lone(nullptr);
    lone.SetName("Solo_1");
    EXPECT_THROW(lone.SetName("_ok bad"), EComponentError);
}

TEST(Components, FindComponentFollowsRenamesMovesAndFrees) {
    TComponent owner(nullptr), other(nullptr);
    auto* a = new TComponent(&owner);
    a->SetName("Label1");
    a->SetName("LABEL2");  // renamed: the old name is free again
    EXPECT_EQ(owner.FindComponent("label1"), nullptr);
    EXPECT_EQ(owner.FindComponent("Label2"), a);
    auto* b = new TComponent(&owner);
    b->SetName("label1");
    EXPECT_EQ(owner.FindComponent("LABEL1"), b);
    a->SetName("");  // unnamed: found by no name
    EXPECT_EQ(owner.FindComponent("Label2"), nullptr);
    a->SetName("Label2");
    // Moved to another owner: found there only, and its name is free here.
    other.InsertComponent(b);
    EXPECT_EQ(owner.FindComponent("label1"), nullptr);
    EXPECT_EQ(other.FindComponent("Label1"), b);
    auto* c = new TComponent(&owner);
    c->SetName("Label1");
    // A move onto a name that is taken fails and leaves both lists as they were.
    EXPECT_THROW(other.InsertComponent(c), EComponentError);
    EXPECT_EQ(owner.FindComponent("label1"), c);
    EXPECT_EQ(other.FindComponent("label1"), b);
    delete c;
    EXPECT_EQ(owner.FindComponent("Label1"), nullptr);
    EXPECT_EQ(owner.FindComponent("label2"), a);
    EXPECT_EQ(owner.ComponentCount(), 1);
}

TEST(Components, FreeNotificationTellsBothDirections) {
    TComponent owner(nullptr);
    auto* watcher = new TWatcher(&owner);
    auto* other = new TComponent(nullptr);
    watcher->watched = other;
    watcher->FreeNotification(other);
    delete other;
    EXPECT_EQ(watcher->watched, nullptr);
    EXPECT_EQ(watcher->removals, 1);

    // A sibling under the same owner hears of the removal through the owner.
    auto* sibling = new TComponent(&owner);
    watcher->watched = sibling;
    sibling->Free();
    EXPECT_EQ(watcher->watched, nullptr);

    // The watcher going first leaves nothing behind in the other component.
    auto* target = new TComponent(nullptr);
    watcher->FreeNotification(target);
    watcher->Free();
    delete target;  // must not tell the freed watcher
}

TEST(MethodPointers, BindAssignReplaceAndCompare) {
    TWidgetA a(nullptr), b(nullptr);
    TNotifyEvent e;
    EXPECT_FALSE(e);
    EXPECT_TRUE(e == nullptr);
    e = TNotifyEvent(&a, &TWidgetA::Click);
    EXPECT_TRUE(e);
    e(nullptr);
    EXPECT_EQ(a.clicks, 1);
    EXPECT_EQ(e, TNotifyEvent(&a, &TWidgetA::Click));
    EXPECT_NE(e, TNotifyEvent(&b, &TWidgetA::Click));
    EXPECT_NE(e, TNotifyEvent(&a, &TWidgetA::Other));
    // Assigning replaces; nothing chains.
    e = TNotifyEvent(&a, &TWidgetA::Other);
    e(nullptr);
    EXPECT_EQ(a.clicks, 11);
    e = nullptr;
    EXPECT_FALSE(e);
}

TEST(PublishedMethods, InOrderByNameAndTypeChecked) {
    TWidgetB b(nullptr);
    EXPECT_EQ(b.PublishedMethodNames(), (std::vector<String>{"Click", "Twice", "Extra"}));
    TMethodAny click = b.MethodAddress("CLICK");
    ASSERT_TRUE(click);
    auto typed = click.As<void(TObject*)>();
    typed(nullptr);
    EXPECT_EQ(b.clicks, 1);
    EXPECT_EQ(typed, TNotifyEvent(&b, &TWidgetA::Click));
    EXPECT_EQ(b.MethodAddress("Twice").As<int(int)>()(21), 42);
    EXPECT_THROW(b.MethodAddress("Twice").As<void(TObject*)>(), EInvalidCast);
    EXPECT_FALSE(b.MethodAddress("Missing"));
    TWidgetA a(nullptr);
    EXPECT_FALSE(a.MethodAddress("Extra"));
}

TEST(StringList, LinesTextAndChangeEvent) {
    TStringList sql;
    TWidgetA counter(nullptr);
    sql.OnChange = TNotifyEvent(&counter, &TWidgetA::Click);
    sql.SetText("SELECT * FROM COUNTRY\r\nWHERE 1=1\nORDER BY Name");
    ASSERT_EQ(sql.Count(), 3);
    EXPECT_EQ(sql[2], "ORDER BY Name");
    sql.Delete(2);
    EXPECT_EQ(sql.Add("\rORDER BY Name DESC"), 2);  // the CR stays inside the one line
    EXPECT_EQ(sql.Count(), 3);
    EXPECT_EQ(sql[2], "\rORDER BY Name DESC");
    EXPECT_EQ(sql.Text(), "SELECT * FROM COUNTRY\nWHERE 1=1\n\rORDER BY Name DESC\n");
    sql.Insert(0, "-- head");
    EXPECT_EQ(sql[0], "-- head");
    EXPECT_THROW(sql.Delete(9), EArgumentError);
    EXPECT_THROW(sql.Strings(-1), EArgumentError);
    EXPECT_EQ(counter.clicks, 4);
    sql.Clear();
    EXPECT_EQ(sql.Count(), 0);
    EXPECT_EQ(counter.clicks, 5);
    sql.BeginUpdate();
    sql.Add("a");
    sql.Add("b");
    sql.EndUpdate();
    EXPECT_EQ(counter.clicks, 6);
    sql.SetText("");
    EXPECT_EQ(sql.Count(), 0);
}
