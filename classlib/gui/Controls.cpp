/*
 * Keeps a control and its Qt widget in step: geometry, visibility, fonts and colours go from the
 * control to the widget, and mouse events come back through an event filter as handler calls.
 * ControlImpl holds the outer widget, the client widget, which may be the same one, and the link
 * to the parent. Geometry is read back from the widget, while visibility, enabling, colour and
 * font are kept in the control too. A change of parent runs RemoveControl, MoveWidget and
 * InsertControl in that order, then takes the new parent's font. Tab order is rebuilt per parent,
 * or postponed while a TabOrderBatch lives.
 */
#include "classlib/gui/Controls.h"

#include <QContextMenuEvent>
#include <QMouseEvent>

#include <algorithm>

#include "classlib/gui/Forms.h"
#include "classlib/gui/GuiPrivate.h"
#include "classlib/gui/Menus.h"

namespace classlib {

// ---------------------------------------------------------------- the filter

namespace detail {

ControlImpl::~ControlImpl() = default;

void ControlImpl::Attach(TControl* owner, QWidget* outer, QWidget* clientWidget) {
    control = owner;
    widget = outer;
    client = clientWidget ? clientWidget : outer;
    filter = new ControlFilter(owner);
    // As a child of the outer widget the filter is deleted with it, so nothing else has to free
    // it.
    filter->setParent(outer);
    outer->installEventFilter(filter);
    if (client != widget) client->installEventFilter(filter);
}

static bool IsInput(QEvent::Type t) {
    switch (t) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ContextMenu:
        case QEvent::Shortcut:
            return true;
        default:
            return false;
    }
}

// Turns mouse events of the client widget into handler calls and opens the popup menu for the
// outer one. Returning false lets the widget handle the event as well; true ends it here.
bool ControlFilter::eventFilter(QObject* watched, QEvent* event) {
    TControl* c = control_;
    ControlImpl* impl = c->Impl();
    if (IsInput(event->type()) && !c->Enabled()) return true;  // a disabled control takes nothing
    if (watched == impl->client.data()) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick: {
                auto* me = static_cast<QMouseEvent*>(event);
                TMouseButton button;
                if (!ButtonFromQt(me->button(), button)) break;
                // Handlers get client coordinates, whichever widget's system the event came in.
                const QPoint p = impl->client->mapFromGlobal(me->globalPosition().toPoint());
                TShiftState shift = ShiftFromQt(me->modifiers(), me->buttons());
                // A handler may delete the control and, with it, the watched widget. This pointer
                // then turns null, and c and impl must not be touched any more.
                QPointer<QObject> alive(watched);
                if (event->type() == QEvent::MouseButtonPress) {
                    RunWithExceptionHandler([&] { c->MouseDown(button, shift, p.x(), p.y()); });
                } else if (event->type() == QEvent::MouseButtonDblClick) {
                    // Qt sends press, release, double-click, release. A left double-click inside
                    // the client thus gives MouseDown, MouseUp, Click, MouseDown with ssDouble,
                    // DblClick, MouseUp, Click, the two Click calls only where clickFromWidget is
                    // not set.
                    shift.Include(ssDouble);
                    RunWithExceptionHandler([&] { c->MouseDown(button, shift, p.x(), p.y()); });
                    if (alive) RunWithExceptionHandler([&] { c->DblClick(); });
                } else {
                    // Taken before MouseUp runs, since that handler may resize or free the
                    // control. A release outside the client, after dragging off it, makes no
                    // click.
                    const bool inside = impl->client->rect().contains(p);
                    RunWithExceptionHandler([&] { c->MouseUp(button, shift, p.x(), p.y()); });
                    if (alive && inside && button == mbLeft && !impl->clickFromWidget)
                        RunWithExceptionHandler([&] { c->Click(); });
                }
                // True keeps Qt from delivering the event to the deleted widget, and skips the
                // code below, which still uses impl.
                if (!alive) return true;  // the handler freed the control
                break;
            }
            default:
                break;
        }
    }
    if (event->type() == QEvent::ContextMenu && watched == impl->widget.data()) {
        TPopupMenu* menu = c->PopupMenu();
        if (menu && menu->AutoPopup() && c->AutoPopupAllowed()) {
            const QPoint g = static_cast<QContextMenuEvent*>(event)->globalPos();
            RunWithExceptionHandler([&] {
                menu->SetPopupComponent(c);
                menu->Popup(g.x(), g.y());
            });
            return true;
        }
    }
    return false;
}

}  // namespace detail

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* AOwner, std::unique_ptr<detail::ControlImpl> impl)
    : TComponent(AOwner), impl_(std::move(impl)) {
    // From here on a change to the font reaches OwnFontChanged, which ends the use of the parent's
    // font.
    font_.OnChange = TNotifyEvent(this, &TControl::OwnFontChanged);
    // Only the widget takes the font here: a derived class is not built yet,
    // and each one that reacts to its font does so in its own constructor.
    ApplyWidgetFont();
}

// For a TWinControl the derived destructor has already moved the children out; otherwise deleting
// the widget would take their widgets with it.
TControl::~TControl() {
    if (impl_ && impl_->parent) impl_->parent->RemoveControl(this);
    if (impl_) {
        QWidget* w = impl_->widget.data();
        // Cleared before the delete, so that calls made during the teardown find no widget and do
        // nothing or return 0.
        impl_->widget = nullptr;
        // No more calls into this control while Qt takes the widget down.
        if (impl_->filter) {
            if (w) w->removeEventFilter(impl_->filter);
            if (QWidget* c = impl_->client.data()) c->removeEventFilter(impl_->filter);
        }
        delete w;
    }
}

int TControl::Left() const { return impl_->widget ? impl_->widget->x() : 0; }
int TControl::Top() const { return impl_->widget ? impl_->widget->y() : 0; }
int TControl::Width() const { return impl_->widget ? impl_->widget->width() : 0; }
int TControl::Height() const { return impl_->widget ? impl_->widget->height() : 0; }
void TControl::SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
void TControl::SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
void TControl::SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
void TControl::SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }

// The four single setters come through here with the other three values read from the widget. A
// width of -5 becomes 0, whereas a left of -5 stays, as positions may be negative.
void TControl::SetBounds(int left, int top, int width, int height) {
    if (!impl_->widget) return;
    // Within these limits left + width cannot overflow inside QRect.
    const int place = QWIDGETSIZE_MAX;
    impl_->widget->setGeometry(std::clamp(left, -place, place), std::clamp(top, -place, place),
                               std::clamp(width, 0, QWIDGETSIZE_MAX), std::clamp(height, 0, QWIDGETSIZE_MAX));
}

int TControl::ClientWidth() const { return impl_->client ? impl_->client->width() : 0; }
int TControl::ClientHeight() const { return impl_->client ? impl_->client->height() : 0; }
// The frame's size added to the client's, without overflow; SetBounds clamps.
static int WithFrame(int outer, int client, int value) {
    // With an outer width of 110 and a client width of 100, asking for 200 gives 210. The first
    // operand is 64 bits wide, so the whole sum is computed that way before it is clamped.
    return static_cast<int>(std::clamp<int64_t>(int64_t{outer} - client + value, 0, QWIDGETSIZE_MAX));
}
void TControl::SetClientWidth(int v) { SetWidth(WithFrame(Width(), ClientWidth(), v)); }
void TControl::SetClientHeight(int v) { SetHeight(WithFrame(Height(), ClientHeight(), v)); }

TWinControl* TControl::Parent() const { return impl_->parent; }

void TControl::SetParent(TWinControl* parent) {
    if (parent == impl_->parent) return;
    if (parent == this) throw EInvalidOperation("A control cannot have itself as its parent");
    if (impl_->parent) impl_->parent->RemoveControl(this);
    // The widget moves before InsertControl, which may rebuild the tab chain: Qt links only
    // widgets of the same window. ApplyFont comes last because it reads the parent that
    // InsertControl sets.
    MoveWidget(parent);
    if (parent) parent->InsertControl(this);
    if (parentFont_) ApplyFont();
}

// Qt hides a widget and resets its position when its parent changes, so the geometry is saved and
// put back, and visibility is set anew. Without a parent the widget stays hidden, or it would
// appear as a window of its own.
void TControl::MoveWidget(TWinControl* parent) noexcept {
    if (QWidget* w = impl_->widget.data()) {
        const QRect g = w->geometry();
        w->setParent(parent ? detail::ClientOf(parent) : nullptr);
        w->setGeometry(g);
        w->setVisible(visible_ && parent);
    }
}

void TControl::SetVisible(bool visible) {
    // Stored even if the widget cannot show yet: MoveWidget reads it once a parent is set.
    visible_ = visible;
    // A control shows only on a parent; a form is a window of its own.
    if (impl_->widget && (impl_->parent || !visible || impl_->topLevel)) impl_->widget->setVisible(visible);
}

// Unlike the stored visible_, this is false while an ancestor is hidden.
bool TControl::Showing() const { return impl_->widget && impl_->widget->isVisible(); }

void TControl::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (impl_->widget) impl_->widget->setEnabled(enabled);
}

// Turning it off keeps the font last copied; turning it on takes the parent's at once.
void TControl::SetParentFont(bool value) {
    parentFont_ = value;
    if (value) ApplyFont();
}

void TControl::OwnFontChanged(TObject*) {
    if (applyingFont_) return;  // ApplyFont copies the parent's font itself
    parentFont_ = false;
    ApplyFont();
}

// Copies the parent's font if this control follows it, hands the result to the widget, then goes
// down to the children.
void TControl::ApplyFont() {
    if (parentFont_ && impl_->parent && !applyingFont_) {
        // Assign may report a change through OnChange. Without the flag, OwnFontChanged would take
        // that for a font set by the user and clear parentFont_.
        applyingFont_ = true;
        font_.Assign(*impl_->parent->Font());
        applyingFont_ = false;
    }
    ApplyWidgetFont();
    FontChanged();
    if (auto* w = dynamic_cast<TWinControl*>(this))
        for (int i = 0; i < w->ControlCount(); ++i) {
            TControl* child = w->Controls(i);
            // A child with a font of its own ends the walk on its branch, so controls below it
            // keep what they have.
            if (child->parentFont_) child->ApplyFont();
        }
}

void TControl::ApplyWidgetFont() {
    if (impl_->widget) {
        impl_->widget->setFont(detail::ToQFont(font_));
        QPalette p = impl_->widget->palette();
        if (font_.Color() != clWindowText && font_.Color() != clDefault) {
            // Qt draws text on a Window background with WindowText and on a Base background, as in
            // edit fields, with Text, so both roles take the colour.
            p.setColor(QPalette::WindowText, detail::ToQColor(font_.Color()));
            p.setColor(QPalette::Text, detail::ToQColor(font_.Color()));
            impl_->widget->setPalette(p);
        }
    }
}

void TControl::SetColor(TColor color) {
    color_ = color;
    if (QWidget* w = impl_->widget.data()) {
        // Without its own fill, a child widget lets its parent's background show through.
        if (color == clDefault || color == clNone) {
            w->setAutoFillBackground(false);
            return;
        }
        QPalette p = w->palette();
        p.setColor(QPalette::Window, detail::ToQColor(color));
        p.setColor(QPalette::Base, detail::ToQColor(color));
        w->setPalette(p);
        w->setAutoFillBackground(true);
    }
}

TPopupMenu* TControl::PopupMenu() const { return popupMenu_.get(); }

void TControl::SetPopupMenu(TPopupMenu* menu) { popupMenu_ = menu; }

TPoint TControl::ClientToScreen(TPoint p) const {
    if (!impl_->client) return p;
    const QPoint g = impl_->client->mapToGlobal(QPoint(p.X, p.Y));
    return {g.x(), g.y()};
}

TPoint TControl::ScreenToClient(TPoint p) const {
    if (!impl_->client) return p;
    const QPoint c = impl_->client->mapFromGlobal(QPoint(p.X, p.Y));
    return {c.x(), c.y()};
}

// Only queues a paint, and Qt merges several requests into one; Repaint paints before it returns.
void TControl::Invalidate() {
    if (impl_->client) impl_->client->update();
}

void TControl::Repaint() {
    if (impl_->client) impl_->client->repaint();
}

void TControl::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

void TControl::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

// ---------------------------------------------------------------- TWinControl

TWinControl::~TWinControl() {
    // Children that outlive us (owned elsewhere) leave our widget first. They
    // keep the font they have, so nothing else of SetParent is needed, and
    // nothing here throws.
    while (!controls_.empty()) {
        TControl* child = controls_.back();
        controls_.pop_back();
        // Cleared so that the child's own destructor does not later call RemoveControl on a parent
        // that is gone.
        child->impl_->parent = nullptr;
        child->MoveWidget(nullptr);
    }
}

TControl* TWinControl::Controls(int index) const {
    if (index < 0 || index >= ControlCount()) throw EArgumentError("Control index out of range (" + IntToStr(index) + ")");
    return controls_[static_cast<size_t>(index)];
}

void TWinControl::InsertControl(TControl* control) {
    controls_.push_back(control);
    control->Impl()->parent = this;
    // Only a control with a tab order of its own changes the chain.
    if (auto* w = dynamic_cast<TWinControl*>(control); w && w->tabOrder_ >= 0) UpdateTabOrder();
}

// Changes only the list and the link. The widget stays where it is until the caller moves or
// deletes it.
void TWinControl::RemoveControl(TControl* control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
    control->Impl()->parent = nullptr;
}

// A negative order takes the control out of the chain. Without a parent the value is just stored,
// and InsertControl applies it later.
void TWinControl::SetTabOrder(int order) {
    tabOrder_ = order;
    if (Parent()) Parent()->UpdateTabOrder();
}

void TWinControl::UpdateTabOrder() {
    if (detail::TabOrderBatch::Defer(this)) return;
    std::vector<TWinControl*> chain;
    for (TControl* c : controls_)
        if (auto* w = dynamic_cast<TWinControl*>(c); w && w->tabOrder_ >= 0) chain.push_back(w);
    // Orders 2, 0, -1, 1 give the chain 0, 1, 2, linked as 0 to 1 and 1 to 2. Equal orders keep
    // the sequence in which the controls were inserted.
    std::stable_sort(chain.begin(), chain.end(),
                     [](const TWinControl* a, const TWinControl* b) { return a->tabOrder_ < b->tabOrder_; });
    for (size_t i = 1; i < chain.size(); ++i) {
        QWidget* a = detail::WidgetOf(chain[i - 1]);
        QWidget* b = detail::WidgetOf(chain[i]);
        if (a && b) QWidget::setTabOrder(a, b);
    }
}

namespace detail {

namespace {
int g_tabOrderBatches = 0;  // GUI thread only
std::vector<TComponentRef<TWinControl>>& PendingTabOrders() {
    static std::vector<TComponentRef<TWinControl>> pending;
    return pending;
}
}  // namespace

// Batches may nest; the count tells how many are open, and only the end of the outermost does the
// work.
TabOrderBatch::TabOrderBatch() { ++g_tabOrderBatches; }

TabOrderBatch::~TabOrderBatch() {
    if (--g_tabOrderBatches > 0) return;
    std::vector<TComponentRef<TWinControl>> pending;
    // The shared list is emptied first, so the loop walks a list that nothing else can change.
    pending.swap(PendingTabOrders());
    for (const auto& ref : pending) {
        if (TWinControl* parent = ref.get()) {
            // Reset so that a later batch can queue this parent again. The count is 0 by now, so
            // UpdateTabOrder does its work instead of deferring once more.
            parent->tabOrderPending_ = false;
            parent->UpdateTabOrder();
        }
    }
}

// True tells UpdateTabOrder to leave the work to the end of the batch. The flag keeps a parent in
// the list once: ten ordered controls inserted in one batch cost one rebuild, not ten.
bool TabOrderBatch::Defer(TWinControl* parent) {
    if (g_tabOrderBatches == 0) return false;
    if (!parent->tabOrderPending_) {
        parent->tabOrderPending_ = true;
        PendingTabOrders().emplace_back(parent);
    }
    return true;
}

}  // namespace detail

bool TWinControl::Focused() const { return Impl()->widget && Impl()->widget->hasFocus(); }

void TWinControl::SetFocus() {
    // If the window is not active, Qt gives the widget the focus once the window becomes active.
    if (Impl()->widget) Impl()->widget->setFocus(Qt::OtherFocusReason);
}

}  // namespace classlib
