/*
 * Builds push buttons and text labels on Qt widgets. A static factory makes the widget inside a
 * ControlImpl, the base constructor receives it, and the constructor body then attaches it.
 * Setters store the value first and touch the widget only if there is one; the label's setters end
 * in AdjustBounds.
 */
#include "classlib/gui/StdCtrls.h"

#include <QLabel>
#include <QPushButton>

#include "classlib/gui/Forms.h"
#include "classlib/gui/GuiPrivate.h"

namespace classlib {

// ---------------------------------------------------------------- TButton

static std::unique_ptr<detail::ControlImpl> MakeButtonImpl() {
    detail::EnsureQtApp();
    auto impl = std::make_unique<detail::ControlImpl>();
    auto* b = new QPushButton();
    b->resize(75, 25);
    // Inside a QDialog, Qt would otherwise let Enter press whichever button has the focus; only
    // SetDefault makes a default button.
    b->setAutoDefault(false);
    impl->widget = b;
    impl->clickFromWidget = true;
    return impl;
}

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, MakeButtonImpl()) {
    auto* b = static_cast<QPushButton*>(Impl()->widget.data());
    Impl()->Attach(this, b, b);
    // An exception must not escape through Qt's signal delivery, so Click runs inside the handler.
    QObject::connect(b, &QPushButton::clicked, b, [this] { RunWithExceptionHandler([&] { Click(); }); });
}

TButton::~TButton() = default;

void TButton::SetCaption(const String& caption) {
    caption_ = caption;
    if (auto* b = static_cast<QPushButton*>(Impl()->widget.data())) b->setText(detail::Q(caption));
}

void TButton::SetDefault(bool value) {
    default_ = value;
    if (auto* b = static_cast<QPushButton*>(Impl()->widget.data())) b->setDefault(value);
}

// ---------------------------------------------------------------- TLabel

static std::unique_ptr<detail::ControlImpl> MakeLabelImpl() {
    detail::EnsureQtApp();
    auto impl = std::make_unique<detail::ControlImpl>();
    auto* l = new QLabel();
    // Qt's automatic format would render a caption such as "<b>x</b>" as markup.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setContentsMargins(0, 0, 0, 0);
    impl->widget = l;
    return impl;
}

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, MakeLabelImpl()) {
    Impl()->Attach(this, Impl()->widget, Impl()->widget);
    AdjustBounds();
}

TLabel::~TLabel() = default;

void TLabel::SetCaption(const String& caption) {
    caption_ = caption;
    if (auto* l = static_cast<QLabel*>(Impl()->widget.data())) l->setText(detail::Q(caption));
    AdjustBounds();
}

// Switching it off keeps the current size; switching it on refits at once.
void TLabel::SetAutoSize(bool value) {
    autoSize_ = value;
    AdjustBounds();
}

void TLabel::FontChanged() { AdjustBounds(); }

void TLabel::AdjustBounds() {
    if (!autoSize_ || !Impl() || !Impl()->widget) return;
    QWidget* l = Impl()->widget.data();
    // The hint reflects the widget's present text and font, so SetCaption sets the text before
    // calling this.
    const QSize s = l->sizeHint();
    l->resize(s);
}

}  // namespace classlib
