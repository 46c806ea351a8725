/*
 * Keeps a tree of menu items in step with Qt: an item drives a QAction, and the children of an
 * item sit in a QMenu, which is the popup's own for the root and a submenu otherwise. The shown
 * text is derived from the caption, the accelerator mode and the siblings, so a change to one item
 * redoes the texts of its neighbours. A pick travels from the QAction's signal to Click, and is
 * queued while a popup's loop runs.
 */
#include "classlib/gui/Menus.h"

#include <algorithm>
#include <set>

#include "classlib/gui/Busy.h"
#include "classlib/gui/Forms.h"
#include "classlib/gui/GuiPrivate.h"

namespace classlib {

// ---------------------------------------------------------------- accelerators

namespace {

// ASCII only: a byte of a multibyte UTF-8 character is never picked, so the inserted ampersand
// cannot split one.
bool IsHotkeyChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The accelerator marked in a caption ("&F" gives 'F'), or 0.
char MarkedHotkey(const String& caption) {
    // Stops one short of the end, so a trailing ampersand marks nothing. A doubled ampersand is
    // skipped as a pair: "A&&B&C" gives 'C'.
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&') continue;
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        return Upper(caption[i + 1]);
    }
    return 0;
}

// Qt shows a doubled ampersand as a literal one, so "R&D" becomes "R&&D" and gets no accelerator.
String EscapeAmpersands(const String& caption) {
    String out;
    out.reserve(caption.size() + 2);
    for (char c : caption) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- TMenuItem

namespace {
// Popup menus whose loop runs.
int menuLoops = 0;

// The item's Click, as work of the form that owns its menu (Busy.h).
void ClickFromItsForm(TMenuItem* item) {
    // Climbs the owners, not the menu parents; the result is null when no owner is a form.
    const TComponent* form = item->Owner();
    while (form && !InheritsFrom<TForm>(form)) form = form->Owner();
    detail::TBusy::TOwnerScope scope(form);
    item->Click();
}
}  // namespace

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), impl_(std::make_unique<detail::MenuItemImpl>()) {
    detail::EnsureQtApp();
    auto* a = new QAction();
    impl_->action = a;
    QObject::connect(a, &QAction::triggered, a, [this] {
        // Picked in a popup menu: the pick runs once the menu's loop, and the
        // mouse or key handler it runs in, have returned, from the program's
        // own event loop.
        if (menuLoops > 0) {
            // The item may be freed before the queued call runs; the reference then yields null
            // and the pick is dropped.
            TComponentRef<TMenuItem> self(this);
            QueueCall([self] {
                if (TMenuItem* item = self.get()) ClickFromItsForm(item);
            });
            return;
        }
        // An exception must not pass through Qt's signal code, so it is handled here.
        RunWithExceptionHandler([&] { ClickFromItsForm(this); });
    });
}

// Deleting a child makes it call Remove on this item, which shortens items_ and so ends the loop.
TMenuItem::~TMenuItem() {
    // Child items go with their parent, as in the desktop library.
    while (!items_.empty()) delete items_.back();
    if (parent_) parent_->Remove(this);
}

void TMenuItem::SetCaption(const String& caption) {
    caption_ = caption;
    if (parent_)
        parent_->RebuildChildren();
    else
        Rebuild();
}

void TMenuItem::SetEnabled(bool value) {
    enabled_ = value;
    if (impl_->action) impl_->action->setEnabled(value);
}

void TMenuItem::SetVisible(bool value) {
    visible_ = value;
    if (impl_->action) impl_->action->setVisible(value);
    // A hidden item gives up its accelerator, so the siblings' texts may change.
    if (parent_) parent_->RebuildChildren();
}

void TMenuItem::SetChecked(bool value) {
    checked_ = value;
    if (impl_->action) {
        // Once checkable, the action stays so; clearing a check that was never set does not make
        // it checkable.
        impl_->action->setCheckable(value || impl_->action->isCheckable());
        impl_->action->setChecked(value);
    }
}

void TMenuItem::SetAutoHotkeys(TMenuAutoFlag value) {
    autoHotkeys_ = value;
    if (parent_)
        parent_->RebuildChildren();
    else
        Rebuild();
    // Children set to maParent take their mode from this item.
    RebuildChildren();
}

// The nearest setting other than maParent wins, going up the parents. At the root, the popup's
// mode counts only if it is maManual; otherwise the result is automatic.
TMenuAutoFlag TMenuItem::EffectiveAutoHotkeys() const {
    if (autoHotkeys_ != maParent) return autoHotkeys_;
    if (parent_) return parent_->EffectiveAutoHotkeys();
    if (menu_ && menu_->AutoHotkeys() == maManual) return maManual;
    return maAutomatic;
}

TPopupMenu* TMenuItem::GetParentMenu() const {
    const TMenuItem* i = this;
    while (i->parent_) i = i->parent_;
    return i->menu_;
}

// Accelerators marked by hand in any visible automatic sibling are reserved first, then those that
// earlier siblings receive. "Copy", "Cut", "Close" show as "&Copy", "C&ut", "C&lose"; if the
// second were "&Cut", the first would become "C&opy".
String TMenuItem::ShownCaption() const {
    if (caption_ == "-") return caption_;
    if (EffectiveAutoHotkeys() == maManual) return EscapeAmpersands(caption_);
    if (MarkedHotkey(caption_)) return caption_;
    // The first letter or digit that no earlier sibling uses as its accelerator.
    std::set<char> used;
    if (parent_) {
        for (const TMenuItem* sib : parent_->items_) {
            if (sib->visible_ && sib->EffectiveAutoHotkeys() == maAutomatic && sib != this) {
                if (char k = MarkedHotkey(sib->caption_)) used.insert(k);
            }
        }
        for (const TMenuItem* sib : parent_->items_) {
            if (sib == this) break;
            if (!sib->visible_ || sib->EffectiveAutoHotkeys() != maAutomatic || MarkedHotkey(sib->caption_)) continue;
            // The recursion ends because it asks only siblings that come earlier.
            if (char k = MarkedHotkey(sib->ShownCaption())) used.insert(k);
        }
    }
    for (size_t i = 0; i < caption_.size(); ++i) {
        const char c = caption_[i];
        if (IsHotkeyChar(c) && !used.count(Upper(c))) return caption_.substr(0, i) + "&" + caption_.substr(i);
    }
    // With no free letter or digit, the caption is shown without an accelerator.
    return caption_;
}

void TMenuItem::Rebuild() {
    if (!impl_->action) return;
    impl_->action->setSeparator(caption_ == "-");
    impl_->action->setText(detail::Q(ShownCaption()));
}

void TMenuItem::RebuildChildren() {
    for (TMenuItem* i : items_) i->Rebuild();
}

void TMenuItem::Add(TMenuItem* item) { Insert(Count(), item); }

// The checks come before any change, so a refused insert leaves the menu as it was. A null item is
// ignored.
void TMenuItem::Insert(int index, TMenuItem* item) {
    if (!item) return;
    if (item == this) throw EInvalidOperation("A menu item cannot hold itself");
    if (item->parent_) throw EInvalidOperation("Menu inserted twice");
    if (index < 0 || index > Count()) throw EArgumentError("Menu index out of range (" + IntToStr(index) + ")");
    QMenu* target = nullptr;
    if (menu_) {
        target = menu_->Impl()->menu.data();
    } else {
        // The submenu is made with the first child, so an item without children stays a plain
        // entry.
        if (!impl_->submenu) {
            impl_->submenu = new QMenu();
            if (impl_->action) impl_->action->setMenu(impl_->submenu);
        }
        target = impl_->submenu.data();
    }
    // Looked up before items_ grows, while index still names the item to be pushed back. Null
    // makes Qt append.
    QAction* before = index < Count() ? items_[static_cast<size_t>(index)]->impl_->action.data() : nullptr;
    items_.insert(items_.begin() + index, item);
    item->parent_ = this;
    if (target && item->impl_->action) target->insertAction(before, item->impl_->action);
    RebuildChildren();
}

// Only detaches: the item is not deleted and, with parent_ cleared, can be inserted again.
void TMenuItem::Remove(TMenuItem* item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return;
    items_.erase(it);
    item->parent_ = nullptr;
    QMenu* target = menu_ ? menu_->Impl()->menu.data() : impl_->submenu.data();
    if (target && item->impl_->action) target->removeAction(item->impl_->action);
    RebuildChildren();
}

TMenuItem* TMenuItem::Items(int index) const {
    if (index < 0 || index >= Count()) throw EArgumentError("Menu index out of range (" + IntToStr(index) + ")");
    return items_[static_cast<size_t>(index)];
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

// Does not look at the enabled state, so a call from code runs the handler of a disabled item too.
void TMenuItem::Click() {
    if (OnClick) OnClick(this);
}

// ---------------------------------------------------------------- TPopupMenu

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), impl_(std::make_unique<detail::PopupMenuImpl>()) {
    detail::EnsureQtApp();
    impl_->menu = new QMenu();
    // The root has no owner and belongs to this popup; its menu_ makes Insert and Remove work on
    // the popup's QMenu.
    items_ = std::make_unique<TMenuItem>(nullptr);
    items_->menu_ = this;
}

TPopupMenu::~TPopupMenu() {
    // The items first, while the QMenu that shows them still exists.
    items_.reset();
}

void TPopupMenu::SetAutoHotkeys(TMenuAutoFlag value) {
    autoHotkeys_ = value;
    items_->RebuildChildren();
}

void TPopupMenu::Popup(int X, int Y) {
    popupX_ = X;
    popupY_ = Y;
    // Runs before the test for an empty menu, so the handler can still fill it.
    if (OnPopup) OnPopup(this);
    QMenu* m = impl_->menu.data();
    if (!m || m->actions().isEmpty()) return;
    showing_ = true;
    // A handler run inside the loop may free this popup, so showing_ is touched afterwards only if
    // it still exists.
    TComponentRef<TPopupMenu> self(this);
    // A count rather than a flag, since one popup's loop can run inside another's.
    ++menuLoops;
    m->exec(QPoint(X, Y));
    --menuLoops;
    if (self) showing_ = false;
}

}  // namespace classlib
