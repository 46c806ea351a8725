// Grid hooking and the export menu on real widgets: real mouse releases over
// string grids and data-aware grids of a shown form, the shared "pmGRID" menu
// and a grid's own menu, the hints, CleanupGrids, the failures that reach the
// default exception handler, and a pick that exports to the in-memory server.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>
#include <vector>

#include "Sheetcast/Sheetcast.h"
#include "classlib/gui/Dialogs.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Menus.h"
#include "classlib/gui/StdCtrls.h"
#include "gui/GuiTestSupport.h"
#include "spreadsheet/memory/MemorySpreadsheet.h"

using namespace classlib;

namespace {

const char* const kCaption = "\xE8\xBD\x89" "EXCEL";                                                      // 轉EXCEL
const char* const kTrimCaption = "\xE8\xBD\x89" "EXCEL-\xE6\xB8\x85\xE9\x99\xA4\xE7\xA9\xBA\xE7\x99\xBD";  // 轉EXCEL-清除空白

// Sees every menu that shows, anywhere in the program, and where; then runs
// `onShow` on it (by default it closes the menu, as Escape would).
class PopupWatcher : public QObject {
public:
    struct Shown {
        QMenu* menu;
        QPoint at;
    };
    std::vector<Shown> shown;
    std::function<void(QMenu*)> onShow = [](QMenu* m) { m->close(); };

    PopupWatcher() { qApp->installEventFilter(this); }
    ~PopupWatcher() override { qApp->removeEventFilter(this); }
    PopupWatcher(const PopupWatcher&) = delete;
    PopupWatcher& operator=(const PopupWatcher&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (menu && event->type() == QEvent::Show) {
            shown.push_back({menu, menu->pos()});
            QPointer<QMenu> guarded(menu);
            QTimer::singleShot(0, menu, [this, guarded] {
                if (guarded) onShow(guarded);
            });
        }
        return false;
    }
};

// Mouse-up handlers of the test's own, to see which handler a grid holds.
struct TOwnHandlers : TComponent {
    CLASSLIB_CLASS(TOwnHandlers, TComponent)
public:
    using TComponent::TComponent;
    int ups = 0, titles = 0;
    void MouseUp(TObject*, TMouseButton, TShiftState, int, int) { ++ups; }
    void TitleClick(TColumn*) { ++titles; }
};

class TMyStringGrid : public TStringGrid {
    CLASSLIB_CLASS(TMyStringGrid, TStringGrid)
public:
    using TStringGrid::TStringGrid;
};
class TMyDBGrid : public TDBGrid {
    CLASSLIB_CLASS(TMyDBGrid, TDBGrid)
public:
    using TDBGrid::TDBGrid;
};

template <typename T>
T* Place(TForm* form, const String& name, int left, int top = 10, TComponent* owner = nullptr) {
    auto* control = new T(owner ? owner : form);
    if (!name.empty()) control->SetName(name);
    control->SetParent(form);
    control->SetBounds(left, top, 200, 150);
    return control;
}

// A form like the demo's: two string grids, a data-aware grid with a menu of
// its own holding one item, and the component.
class HookingTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = new TForm(nullptr);
        form->SetName("Form1");
        form->SetBounds(40, 30, 900, 500);
        grid1 = Place<TStringGrid>(form, "StringGrid1", 10);
        grid2 = Place<TStringGrid>(form, "StringGrid2", 220);
        dbgrid = Place<TDBGrid>(form, "DBGrid1", 430);
        ownMenu = new TPopupMenu(form);
        ownMenu->SetName("PopupMenu1");
        auto* own = new TMenuItem(ownMenu);
        own->SetName("miOwn");
        own->SetCaption("Own item");
        ownMenu->Items()->Add(own);
        dbgrid->SetPopupMenu(ownMenu);
        sheetcast = new TSheetcast(form);
        sheetcast->SetName("Sheetcast1");
        form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(detail::WidgetOf(form)));
    }
    void TearDown() override { delete form; }

    // A real click (press and release) through the form's window at a point
    // of the grid's client area, so the window system also raises its
    // context-menu request.
    void Click(TControl* grid, Qt::MouseButton button, QPoint at = QPoint(40, 30)) {
        QWidget* top = detail::WidgetOf(form);
        QTest::mouseClick(top->windowHandle(), button, {}, detail::ClientOf(grid)->mapTo(top, at));
        guitest::Pump();
    }
    TPopupMenu* PmGrid() const { return dynamic_cast<TPopupMenu*>(form->FindComponent("pmGRID")); }
    static std::vector<String> ItemNames(TPopupMenu* menu) {
        std::vector<String> names;
        for (int i = 0; i < menu->Items()->Count(); ++i) names.push_back(menu->Items()->Items(i)->Name());
        return names;
    }
    static void ExpectHints(TPopupMenu* menu, const String& hint) {
        for (const char* name : {"miEXCEL", "miEXCEL_Trim"}) {
            auto* item = dynamic_cast<TMenuItem*>(menu->FindComponent(name));
            ASSERT_NE(item, nullptr) << name;
            EXPECT_EQ(item->Hint(), hint) << name;
        }
    }
    int NamedOnForm(const String& name) const {
        int n = 0;
        for (int i = 0; i < form->ComponentCount(); ++i) n += SameText(form->Components(i)->Name(), name) ? 1 : 0;
        return n;
    }

    TForm* form = nullptr;
    TStringGrid* grid1 = nullptr;
    TStringGrid* grid2 = nullptr;
    TDBGrid* dbgrid = nullptr;
    TPopupMenu* ownMenu = nullptr;
    TSheetcast* sheetcast = nullptr;
    PopupWatcher popups;
};

}  // namespace

TEST_F(HookingTest, LeftAndMiddleReleasesDoNothing) {
    sheetcast->SetupGrids(form, true);
    const int components = form->ComponentCount();
    for (TControl* grid : std::initializer_list<TControl*>{grid1, dbgrid}) {
        Click(grid, Qt::LeftButton);
        Click(grid, Qt::MiddleButton);
    }
    guitest::Pump();
    EXPECT_TRUE(popups.shown.empty());
    EXPECT_EQ(form->ComponentCount(), components);
    EXPECT_EQ(PmGrid(), nullptr);
    EXPECT_EQ(ItemNames(ownMenu), (std::vector<String>{"miOwn"}));
}

TEST_F(HookingTest, FirstRightClickBuildsTheSharedMenuAndPopsItUpAtTheMousePoint) {
    sheetcast->SetupGrids(form, true);
    const int components = form->ComponentCount();
    Click(grid1, Qt::RightButton, QPoint(57, 33));

    TPopupMenu* menu = PmGrid();
    ASSERT_NE(menu, nullptr);
    EXPECT_STREQ(menu->ClassName(), "TPopupMenu");
    EXPECT_EQ(menu->Owner(), form);
    EXPECT_EQ(form->ComponentCount(), components + 1);
    EXPECT_EQ(grid1->PopupMenu(), nullptr);  // popped up by the handler, never assigned
    ASSERT_EQ(ItemNames(menu), (std::vector<String>{"miEXCEL", "miEXCEL_Trim"}));
    EXPECT_EQ(menu->ComponentCount(), 2);  // the items belong to the menu
    const struct {
        int index;
        const char* caption;
    } items[] = {{0, kCaption}, {1, kTrimCaption}};
    for (const auto& c : items) {
        SCOPED_TRACE(c.index);
        TMenuItem* item = menu->Items()->Items(c.index);
        EXPECT_STREQ(item->ClassName(), "TMenuItem");
        EXPECT_EQ(item->Owner(), menu);
        EXPECT_EQ(item->Caption(), c.caption);
        EXPECT_EQ(item->AutoHotkeys(), maManual);
        EXPECT_EQ(item->ShownCaption(), c.caption);  // no accelerator added
        EXPECT_TRUE(item->OnClick == TNotifyEvent(sheetcast, &TSheetcast::Execute));
        EXPECT_EQ(item->Hint(), "StringGrid1");
    }
    // Exactly one menu showed, this one, at the screen point of the release.
    const QPoint screen = detail::ClientOf(grid1)->mapToGlobal(QPoint(57, 33));
    ASSERT_EQ(popups.shown.size(), 1u);
    EXPECT_EQ(popups.shown[0].menu, detail::QMenuOf(menu));
    EXPECT_EQ(popups.shown[0].at, screen);
    EXPECT_EQ(QPoint(menu->PopupX(), menu->PopupY()), screen);
}

TEST_F(HookingTest, OtherGridsReuseTheSharedMenuAndTheHintsFollowTheLastGrid) {
    sheetcast->SetupGrids(form, true);
    Click(grid1, Qt::RightButton);
    TPopupMenu* menu = PmGrid();
    ASSERT_NE(menu, nullptr);
    const struct {
        TStringGrid* grid;
        const char* hint;
    } clicks[] = {{grid2, "StringGrid2"}, {grid1, "StringGrid1"}, {grid1, "StringGrid1"}, {grid2, "StringGrid2"}};
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.hint);
        Click(c.grid, Qt::RightButton);
        EXPECT_EQ(PmGrid(), menu);
        EXPECT_EQ(NamedOnForm("pmGRID"), 1);
        EXPECT_EQ(ItemNames(menu), (std::vector<String>{"miEXCEL", "miEXCEL_Trim"}));
        ExpectHints(menu, c.hint);
    }
    EXPECT_EQ(popups.shown.size(), 5u);
}

TEST_F(HookingTest, AGridsOwnMenuGetsTheItemsAfterItsOwnAndShowsOnce) {
    sheetcast->SetupGrids(form, true);
    QWidget* client = detail::ClientOf(dbgrid);
    for (int i = 0; i < 3; ++i) {
        // A real right click also asks for a context menu; the grid leaves it to the handler.
        Click(dbgrid, Qt::RightButton, QPoint(30 + i, 40));
        QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(30, 40), client->mapToGlobal(QPoint(30, 40)));
        QApplication::sendEvent(detail::WidgetOf(dbgrid), &request);
        guitest::Pump();
    }
    EXPECT_EQ(PmGrid(), nullptr);
    EXPECT_EQ(ItemNames(ownMenu), (std::vector<String>{"miOwn", "miEXCEL", "miEXCEL_Trim"}));
    EXPECT_EQ(ownMenu->ComponentCount(), 3);
    ExpectHints(ownMenu, "DBGrid1");
    ASSERT_EQ(popups.shown.size(), 3u);
    for (const auto& s : popups.shown) EXPECT_EQ(s.menu, detail::QMenuOf(ownMenu));
    EXPECT_EQ(popups.shown[2].at, client->mapToGlobal(QPoint(32, 40)));

    // The string grids still get the shared menu; the own menu keeps its hint.
    Click(grid2, Qt::RightButton);
    ASSERT_NE(PmGrid(), nullptr);
    ExpectHints(PmGrid(), "StringGrid2");
    ExpectHints(ownMenu, "DBGrid1");
}

TEST_F(HookingTest, SetupGridsRoutesExactClassNamesOnlyAndReplacesHandlers) {
    TOwnHandlers own(nullptr);
    auto* derived = Place<TMyStringGrid>(form, "MyGrid1", 640);
    auto* derivedDB = Place<TMyDBGrid>(form, "MyDBGrid1", 10, 170);
    auto* panel = Place<TStringGrid>(form, "Panel", 220, 170);
    auto* foreign = Place<TStringGrid>(form, "Foreign", 430, 170, panel);  // owned by another component
    auto* button = Place<TButton>(form, "Button1", 640, 170);
    const TMouseEvent ownUp(&own, &TOwnHandlers::MouseUp);
    const TDBGridClickEvent ownTitle(&own, &TOwnHandlers::TitleClick);
    for (TControl* c : std::initializer_list<TControl*>{grid1, dbgrid, derived, derivedDB, foreign, button})
        c->OnMouseUp = ownUp;
    dbgrid->OnTitleClick = ownTitle;
    derivedDB->OnTitleClick = ownTitle;

    const TMouseEvent hookUp(sheetcast, &TSheetcast::GridMouseUp);
    const TDBGridClickEvent hookTitle(sheetcast, &TSheetcast::GridTitleClick);

    // Without the sort, data-aware grids keep their title-click handler.
    sheetcast->SetupGrids(form, false);
    EXPECT_EQ(sheetcast->ParentForm.get(), form);
    EXPECT_TRUE(grid1->OnMouseUp == hookUp);
    EXPECT_TRUE(grid2->OnMouseUp == hookUp);
    EXPECT_TRUE(dbgrid->OnMouseUp == hookUp);
    EXPECT_TRUE(dbgrid->OnTitleClick == ownTitle);
    // Then with it: the title click is replaced too.
    sheetcast->SetupGrids(form, true);
    EXPECT_TRUE(dbgrid->OnTitleClick == hookTitle);
    // Derived classes under names of their own, a grid owned elsewhere and
    // other controls keep their handlers.
    for (TControl* c : std::initializer_list<TControl*>{derived, derivedDB, foreign, button}) {
        SCOPED_TRACE(c->Name());
        EXPECT_TRUE(c->OnMouseUp == ownUp);
    }
    EXPECT_TRUE(derivedDB->OnTitleClick == ownTitle);
    Click(derived, Qt::RightButton);
    EXPECT_EQ(own.ups, 1);
    EXPECT_TRUE(popups.shown.empty());

    // Hooked by other means, a derived grid's own menu is still recognised.
    derivedDB->SetPopupMenu(ownMenu);
    derivedDB->OnMouseUp = hookUp;
    Click(derivedDB, Qt::RightButton);
    EXPECT_EQ(PmGrid(), nullptr);
    ExpectHints(ownMenu, "MyDBGrid1");
}

TEST_F(HookingTest, AFreedComponentLeavesNoHandlerOfItsOwnBehind) {
    sheetcast->SetupGrids(form, true);
    Click(grid1, Qt::RightButton);
    Click(dbgrid, Qt::RightButton);
    ASSERT_NE(PmGrid(), nullptr);
    TOwnHandlers own(nullptr);
    const TMouseEvent ownUp(&own, &TOwnHandlers::MouseUp);
    grid2->OnMouseUp = ownUp;  // set by the program after the hooking: stays
    const size_t shown = popups.shown.size();

    delete sheetcast;
    sheetcast = nullptr;
    EXPECT_FALSE(grid1->OnMouseUp.Assigned());
    EXPECT_FALSE(dbgrid->OnMouseUp.Assigned());
    EXPECT_FALSE(dbgrid->OnTitleClick.Assigned());
    EXPECT_TRUE(grid2->OnMouseUp == ownUp);
    for (TPopupMenu* menu : {PmGrid(), ownMenu})
        for (const char* name : {"miEXCEL", "miEXCEL_Trim"}) {
            auto* item = dynamic_cast<TMenuItem*>(menu->FindComponent(name));
            ASSERT_NE(item, nullptr) << name;
            EXPECT_FALSE(item->OnClick.Assigned()) << name;
            item->Click();  // nothing runs
        }
    // Real clicks on the grids and a title reach nothing that is gone.
    Click(grid1, Qt::RightButton);
    Click(grid2, Qt::RightButton);
    Click(dbgrid, Qt::LeftButton, QPoint(40, 5));
    EXPECT_EQ(popups.shown.size(), shown);
    EXPECT_EQ(own.ups, 1);
}

TEST_F(HookingTest, AGridWithoutANameGivesEmptyHints) {
    auto* unnamed = Place<TStringGrid>(form, "", 640);
    sheetcast->SetupGrids(form, true);
    Click(grid1, Qt::RightButton);
    Click(unnamed, Qt::RightButton);
    ASSERT_NE(PmGrid(), nullptr);
    ExpectHints(PmGrid(), "");
}

TEST_F(HookingTest, AHandlerSetByHandWithoutAHostFormGivesAClearError) {
    // No SetupGrids: the component has no host form to keep a shared menu on.
    grid1->OnMouseUp = TMouseEvent(sheetcast, &TSheetcast::GridMouseUp);
    TDialogRecorder dialogs;
    Click(grid1, Qt::RightButton);
    ASSERT_EQ(dialogs.Dialogs.size(), 1u);
    EXPECT_EQ(dialogs.Dialogs[0].Type, mtError);
    EXPECT_NE(dialogs.Dialogs[0].Text.find("host form"), String::npos);
    EXPECT_TRUE(popups.shown.empty());
}

TEST_F(HookingTest, SetupGridsWithAComponentThatIsNoFormRaisesAndChangesNothing) {
    TComponent notAForm(nullptr);
    auto* other = new TStringGrid(&notAForm);
    other->SetName("StringGrid9");
    EXPECT_THROW(sheetcast->SetupGrids(&notAForm, true), EInvalidCast);
    EXPECT_EQ(sheetcast->ParentForm.get(), nullptr);
    EXPECT_FALSE(other->OnMouseUp);

    sheetcast->SetupGrids(form, true);
    EXPECT_THROW(sheetcast->SetupGrids(&notAForm, true), EInvalidCast);
    EXPECT_EQ(sheetcast->ParentForm.get(), form);
    EXPECT_FALSE(other->OnMouseUp);
}

TEST_F(HookingTest, CleanupGridsFreesTheSharedMenuAndExcelAppThenNothing) {
    sheetcast->SetupGrids(form, true);
    // Before any right click there is nothing to free, once or twice.
    const int components = form->ComponentCount();
    EXPECT_NO_THROW(sheetcast->CleanupGrids());
    EXPECT_NO_THROW(sheetcast->CleanupGrids());
    EXPECT_EQ(form->ComponentCount(), components);

    Click(grid1, Qt::RightButton);
    Click(dbgrid, Qt::RightButton);
    auto* excelApp = new TLabel(form);  // a component of any class
    excelApp->SetName("ExcelApp");
    TComponentRef<TPopupMenu> menu(PmGrid());
    TComponentRef<TMenuItem> item(dynamic_cast<TMenuItem*>(menu->FindComponent("miEXCEL")));
    TComponentRef<TLabel> app(excelApp);
    ASSERT_TRUE(menu && item);

    sheetcast->CleanupGrids();
    EXPECT_FALSE(menu);
    EXPECT_FALSE(item);
    EXPECT_FALSE(app);
    EXPECT_EQ(form->FindComponent("pmGRID"), nullptr);
    EXPECT_EQ(form->FindComponent("ExcelApp"), nullptr);
    EXPECT_EQ(form->ComponentCount(), components);
    // A grid's own menu keeps the export items; the hooks and ParentForm stay.
    EXPECT_EQ(ItemNames(ownMenu), (std::vector<String>{"miOwn", "miEXCEL", "miEXCEL_Trim"}));
    EXPECT_EQ(sheetcast->ParentForm.get(), form);
    EXPECT_NO_THROW(sheetcast->CleanupGrids());

    // A later right click builds a fresh shared menu.
    Click(grid2, Qt::RightButton);
    ASSERT_NE(PmGrid(), nullptr);
    EXPECT_EQ(ItemNames(PmGrid()), (std::vector<String>{"miEXCEL", "miEXCEL_Trim"}));
    ExpectHints(PmGrid(), "StringGrid2");
    EXPECT_EQ(popups.shown.back().menu, detail::QMenuOf(PmGrid()));

    // Without a host form there is nothing to clean up.
    TSheetcast unattached(nullptr);
    EXPECT_NO_THROW(unattached.CleanupGrids());
}

TEST_F(HookingTest, ANameOfTheWrongClassReachesTheDefaultHandlerAndNoMenuShows) {
    sheetcast->SetupGrids(form, true);
    TDialogRecorder dialogs;
    struct Case {
        const char* what;
        bool ownMenu;                    // on a fresh menu of the data-aware grid, else on pmGRID
        const char* name;                // of the impostor, a button
        std::vector<String> itemsAfter;  // items of that menu after the click
    } cases[] = {
        {"pmGRID is a button", false, "pmGRID", {}},
        {"miEXCEL is no menu item", true, "miEXCEL", {"miOwn"}},
        // The item made before the failing step stays.
        {"miEXCEL_Trim is no menu item", true, "miEXCEL_Trim", {"miOwn", "miEXCEL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.Dialogs.clear();
        popups.shown.clear();
        TPopupMenu* menu = nullptr;
        if (c.ownMenu) {
            menu = new TPopupMenu(form);
            auto* own = new TMenuItem(menu);
            own->SetName("miOwn");
            menu->Items()->Add(own);
            dbgrid->SetPopupMenu(menu);
        }
        TControl* grid = c.ownMenu ? static_cast<TControl*>(dbgrid) : grid1;
        std::unique_ptr<TButton> impostor(new TButton(c.ownMenu ? static_cast<TComponent*>(menu) : form));
        impostor->SetName(c.name);
        Click(grid, Qt::RightButton);
        ASSERT_EQ(dialogs.Dialogs.size(), 1u);
        EXPECT_EQ(dialogs.Dialogs[0].Type, mtError);
        EXPECT_EQ(dialogs.Dialogs[0].Text, EInvalidCast().Message());
        EXPECT_TRUE(popups.shown.empty());
        if (menu) {
            EXPECT_EQ(ItemNames(menu), c.itemsAfter);
        }
        // Once the impostor is gone the next click works.
        impostor.reset();
        Click(grid, Qt::RightButton);
        EXPECT_EQ(popups.shown.size(), 1u);
        EXPECT_EQ(dialogs.Dialogs.size(), 1u);
        if (menu) {
            EXPECT_EQ(ItemNames(menu), (std::vector<String>{"miOwn", "miEXCEL", "miEXCEL_Trim"}));
        }
    }
}

TEST_F(HookingTest, PickingAnExportItemExportsThatGridToTheSpreadsheet) {
    auto server = memsheet::TMemorySpreadsheet::Create();
    auto registration = server->Register();
    grid2->SetColCount(2);
    grid2->SetRowCount(2);
    grid2->SetCells(0, 0, " Name ");
    grid2->SetCells(1, 0, "Capital\t");
    grid2->SetCells(0, 1, "007");
    grid2->SetCells(1, 1, "  Lima");
    sheetcast->SetupGrids(form, true);

    // Pick with the keyboard as a user would: Down selects the first item.
    int downs = 1;
    popups.onShow = [&downs](QMenu* menu) {
        for (int i = 0; i < downs; ++i) QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    };
    TDialogRecorder dialogs;
    Click(grid1, Qt::RightButton);  // miEXCEL over grid1, then the shared menu moves on to grid2
    Click(grid2, Qt::RightButton);  // miEXCEL
    downs = 2;
    Click(grid2, Qt::RightButton);  // miEXCEL_Trim
    EXPECT_TRUE(dialogs.Dialogs.empty());

    // Book 0 is grid1's, all empty; book 1 grid2 as typed; book 2 trimmed.
    ASSERT_EQ(server->WorkbookCount(), 3);
    EXPECT_EQ(server->Cell(0, "E5"), "");
    const struct {
        const char* address;
        const char* plain;
        const char* trimmed;
    } cells[] = {{"A1", " Name ", "Name"}, {"B1", "Capital\t", "Capital"}, {"A2", "007", "007"}, {"B2", "  Lima", "Lima"}};
    for (const auto& c : cells) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(server->Cell(1, c.address), c.plain);
        EXPECT_EQ(server->Cell(2, c.address), c.trimmed);
    }
    EXPECT_EQ(server->Book(1).Cells.size(), 4u);
    EXPECT_TRUE(server->Visible());
    EXPECT_FALSE(server->QuitCalled());
    EXPECT_EQ(server->OutstandingRefs(), 0);
    EXPECT_EQ(form->FindComponent("ExcelApp"), nullptr);
}
