// Menus: popup menus and their items.
//
// - A `TPopupMenu` holds a tree of `TMenuItem`s under its root `Items()`;
//   `Items()->Add(item)` appends. `Popup(X, Y)` shows the menu at that screen
//   point and returns once it is closed; picking an item raises the item's
//   OnClick, inside the guard, with the item as Sender.
// - Items are components like any other: they belong to the owner that
//   created them (an item created with the menu as owner is found by
//   `menu->FindComponent(name)`), and freeing an item takes it out of its
//   menu. Freeing a menu frees the items it owns.
// - `AutoHotkeys`: with maAutomatic "&" marks the accelerator and an item
//   without one gets the first free letter of its caption; with maManual no
//   accelerator is ever added and "&" shows as it is.
// - `AutoPopup`: whether a control pops the menu up by itself on a context-menu
//   request; grids never do, the code that handles their mouse-up does.
// Engine: QMenu and QAction of Qt 6 Widgets.
#pragma once

#include <memory>
#include <vector>

#include "classlib/core/Classes.h"

namespace classlib {

enum TMenuAutoFlag { maAutomatic, maManual, maParent };

class TPopupMenu;

namespace detail {
struct MenuItemImpl;
struct PopupMenuImpl;
}  // namespace detail

class TMenuItem : public TComponent {
    CLASSLIB_CLASS(TMenuItem, TComponent)
public:
    explicit TMenuItem(TComponent* AOwner);
    ~TMenuItem() override;

    const String& Caption() const { return caption_; }
    void SetCaption(const String& caption);
    const String& Hint() const { return hint_; }
    void SetHint(const String& hint) { hint_ = hint; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    bool Checked() const { return checked_; }
    void SetChecked(bool value);

    // maParent (the default) follows the parent item, and the root follows
    // the menu's AutoHotkeys.
    TMenuAutoFlag AutoHotkeys() const { return autoHotkeys_; }
    void SetAutoHotkeys(TMenuAutoFlag value);
    // The setting in force for this item: maAutomatic or maManual.
    TMenuAutoFlag EffectiveAutoHotkeys() const;

    // Child items.
    void Add(TMenuItem* item);
    void Insert(int index, TMenuItem* item);
    void Remove(TMenuItem* item);
    int Count() const { return static_cast<int>(items_.size()); }
    TMenuItem* Items(int index) const;
    int IndexOf(const TMenuItem* item) const;
    TMenuItem* Parent() const { return parent_; }
    // The popup menu that shows this item, if any.
    TPopupMenu* GetParentMenu() const;

    // The caption as the menu shows it, accelerator marks resolved: "&&" for a
    // literal "&" and one "&" before the accelerator letter.
    String ShownCaption() const;

    // Raises OnClick with this item as Sender.
    virtual void Click();
    TNotifyEvent OnClick;

    detail::MenuItemImpl* Impl() const { return impl_.get(); }

private:
    friend class TPopupMenu;
    void Rebuild();        // refreshes the shown text of this item
    void RebuildChildren();
    String caption_;
    String hint_;
    bool enabled_ = true;
    bool visible_ = true;
    bool checked_ = false;
    TMenuAutoFlag autoHotkeys_ = maParent;
    TMenuItem* parent_ = nullptr;
    TPopupMenu* menu_ = nullptr;  // set on the root item
    std::vector<TMenuItem*> items_;
    std::unique_ptr<detail::MenuItemImpl> impl_;
};

class TPopupMenu : public TComponent {
    CLASSLIB_CLASS(TPopupMenu, TComponent)
public:
    explicit TPopupMenu(TComponent* AOwner);
    ~TPopupMenu() override;

    // The root item; its children are the menu's entries.
    TMenuItem* Items() { return items_.get(); }
    const TMenuItem* Items() const { return items_.get(); }

    TMenuAutoFlag AutoHotkeys() const { return autoHotkeys_; }
    void SetAutoHotkeys(TMenuAutoFlag value);
    bool AutoPopup() const { return autoPopup_; }
    void SetAutoPopup(bool value) { autoPopup_ = value; }

    // The control whose context request or code last popped the menu up.
    TComponent* PopupComponent() const { return popupComponent_.get(); }
    void SetPopupComponent(TComponent* c) { popupComponent_ = c; }

    // Shows the menu at screen point (X, Y) and returns when it closes.
    void Popup(int X, int Y);
    // Screen point of the last Popup.
    int PopupX() const { return popupX_; }
    int PopupY() const { return popupY_; }
    // True while Popup runs.
    bool Showing() const { return showing_; }

    TNotifyEvent OnPopup;

    detail::PopupMenuImpl* Impl() const { return impl_.get(); }

private:
    std::unique_ptr<detail::PopupMenuImpl> impl_;
    std::unique_ptr<TMenuItem> items_;
    TComponentRef<TComponent> popupComponent_;
    TMenuAutoFlag autoHotkeys_ = maAutomatic;
    bool autoPopup_ = true;
    bool showing_ = false;
    int popupX_ = 0;
    int popupY_ = 0;
};

}  // namespace classlib
