// Controls: the visual components. A `TControl` is one real widget with a
// position, a size, a parent, visibility, an enabled state, a font, a colour
// and an optional popup menu; a `TWinControl` can hold other controls.
//
// - Positions are in pixels relative to the parent's client area; the client
//   area of a control is where its mouse coordinates count from, and
//   `ClientToScreen` maps from it exactly as the widget system does.
//   Sizes are kept within 0..16,777,215 and positions within +-16,777,215,
//   the widget system's limits; values beyond are clamped.
// - `OnMouseUp(Sender, Button, Shift, X, Y)` is raised by a real mouse release
//   over the client area, in client coordinates. A disabled control takes no
//   mouse or keyboard input at all.
// - Every call from the widget system into a control runs inside the
//   application's guard (Forms.h), so no exception crosses the event loop.
// - A control's popup menu pops up by itself on a context-menu request only
//   where the control allows it; grids never pop theirs up by themselves.
// Engine: QWidget of Qt 6 Widgets.
#pragma once

#include <memory>
#include <vector>

#include "classlib/core/Classes.h"
#include "classlib/gui/Graphics.h"
#include "classlib/gui/Sets.h"

namespace classlib {

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftStateValue { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateValue>;

struct TPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const TPoint& o) const { return X == o.X && Y == o.Y; }
    bool operator!=(const TPoint& o) const { return !(*this == o); }
};

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

using TMouseEvent = TMethod<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TKeyPressEvent = TMethod<void(TObject* Sender, char& Key)>;

class TPopupMenu;
class TWinControl;

namespace detail {
struct ControlImpl;
class ControlFilter;
class TabOrderBatch;
}  // namespace detail

class TControl : public TComponent {
    CLASSLIB_CLASS(TControl, TComponent)
public:
    ~TControl() override;

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int value);
    void SetTop(int value);
    void SetWidth(int value);
    void SetHeight(int value);
    void SetBounds(int left, int top, int width, int height);
    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientWidth(int value);
    void SetClientHeight(int value);

    TWinControl* Parent() const;
    void SetParent(TWinControl* parent);

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // True when the control and all its parents are visible and shown.
    bool Showing() const;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    TFont* Font() { return &font_; }
    const TFont* Font() const { return &font_; }
    // The parent's font is used until the control's own font is changed.
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool value);
    TColor Color() const { return color_; }
    void SetColor(TColor color);

    const String& Hint() const { return hint_; }
    void SetHint(const String& hint) { hint_ = hint; }

    TPopupMenu* PopupMenu() const;
    void SetPopupMenu(TPopupMenu* menu);

    TPoint ClientToScreen(TPoint point) const;
    TPoint ScreenToClient(TPoint point) const;

    // Schedules a redraw; Repaint redraws at once.
    void Invalidate();
    void Repaint();

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;

    detail::ControlImpl* Impl() const { return impl_.get(); }

protected:
    // The derived class hands over the widget state it created.
    TControl(TComponent* AOwner, std::unique_ptr<detail::ControlImpl> impl);

    void Notification(TComponent* component, TOperation operation) override;

    // Called from the widget, inside the guard.
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void Click();
    virtual void DblClick();
    // Whether a context-menu request pops up PopupMenu by itself.
    virtual bool AutoPopupAllowed() const { return true; }
    // Called after the font (own or inherited) changed.
    virtual void FontChanged() {}

private:
    friend struct detail::ControlImpl;
    friend class detail::ControlFilter;
    friend class TWinControl;
    void OwnFontChanged(TObject* sender);
    void ApplyFont();
    void ApplyWidgetFont();
    // Puts the widget on `parent`'s client area (or on none), keeping its place.
    void MoveWidget(TWinControl* parent) noexcept;

    std::unique_ptr<detail::ControlImpl> impl_;
    TComponentRef<TPopupMenu> popupMenu_;
    TFont font_;
    TColor color_ = clDefault;
    String hint_;
    bool visible_ = true;
    bool enabled_ = true;
    bool parentFont_ = true;
    bool applyingFont_ = false;
};

class TWinControl : public TControl {
    CLASSLIB_CLASS(TWinControl, TControl)
public:
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const;

    // Position among the parent's controls for keyboard focus; -1 until set.
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order);

    bool Focused() const;
    void SetFocus();

protected:
    using TControl::TControl;

private:
    friend class TControl;
    friend class detail::TabOrderBatch;
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);
    void UpdateTabOrder();

    std::vector<TControl*> controls_;
    int tabOrder_ = -1;
    bool tabOrderPending_ = false;  // inside a TabOrderBatch
};

}  // namespace classlib
