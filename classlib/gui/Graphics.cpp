/*
 * Holds font descriptions, measures text with them, and translates fonts, colours and mouse state
 * between the library's types and Qt's. A setter that changes a TFont stores the value and then
 * raises OnChange; the canvas listens to its own font this way, rebuilds the QFont through ToQFont
 * and drops what it measured with the old one. TextWidth then refills its cache on demand.
 */
#include "classlib/gui/Graphics.h"

#include <QGuiApplication>
#include <QPalette>

#include "classlib/gui/GuiPrivate.h"

namespace classlib {

// ---------------------------------------------------------------- TFont

TFont::TFont() = default;
TFont::~TFont() = default;

void TFont::Changed() {
    if (OnChange) OnChange(this);
}

void TFont::SetName(const String& name) {
    if (name == name_) return;
    name_ = name;
    Changed();
}

// A pixel height is converted at 96 pixels and 72 points per inch, with 48 added to round to
// nearest: height -11 gives (792 + 48) / 96 = 8 points.
int TFont::Size() const {
    if (size_ > 0) return size_;
    if (height_ != 0) return (std::abs(height_) * 72 + 48) / 96;
    return QApplication::font().pointSize();
}

void TFont::SetSize(int points) {
    // Size and height exclude each other, so setting one zeroes the other. The height test matters
    // for SetSize(0) on a font with a height: size_ is already 0, yet the height must still be
    // cleared.
    if (points == size_ && height_ == 0) return;
    size_ = points;
    height_ = 0;
    Changed();
}

void TFont::SetHeight(int pixels) {
    if (pixels == height_ && size_ == 0) return;
    height_ = pixels;
    size_ = 0;
    Changed();
}

void TFont::SetColor(TColor color) {
    if (color == color_) return;
    color_ = color;
    Changed();
}

void TFont::SetStyle(TFontStyles style) {
    if (style == style_) return;
    style_ = style;
    Changed();
}

void TFont::Assign(const TFont& o) {
    // Copies the fields directly so that OnChange is raised once, not per field; the handler
    // itself is not copied.
    if (*this == o) return;
    name_ = o.name_;
    size_ = o.size_;
    height_ = o.height_;
    color_ = o.color_;
    style_ = o.style_;
    charset_ = o.charset_;
    Changed();
}

bool TFont::operator==(const TFont& o) const {
    return name_ == o.name_ && size_ == o.size_ && height_ == o.height_ && color_ == o.color_ &&
           style_ == o.style_ && charset_ == o.charset_;
}

// ---------------------------------------------------------------- TCanvas

TCanvas::TCanvas() : impl_(std::make_unique<detail::CanvasImpl>()) {
    detail::EnsureQtApp();
    impl_->font = detail::ToQFont(font_);
    font_.OnChange = TNotifyEvent(this, &TCanvas::FontChanged);
}

TCanvas::~TCanvas() = default;

void TCanvas::FontChanged(TObject*) {
    QFont f = detail::ToQFont(font_);
    // A change of colour gives an equal QFont, so the cached widths stay valid and are kept.
    if (f == impl_->font) return;
    impl_->font = f;
    impl_->metrics.reset();
    impl_->widths.clear();
    if (impl_->painter) impl_->painter->setFont(f);
}

int TCanvas::TextWidth(const String& text) {
    ++textWidthCalls_;
    if (text.empty()) return 0;
    auto& widths = impl_->widths;
    if (auto it = widths.find(text); it != widths.end()) return it->second;
    const int w = impl_->Metrics().horizontalAdvance(detail::Q(text));
    // A full cache is emptied before the insertion, which bounds its size and keeps the newest
    // width.
    if (widths.size() >= detail::CanvasImpl::kMaxWidths) widths.clear();
    widths.emplace(text, w);
    return w;
}

int TCanvas::TextHeight(const String& text) {
    if (text.empty()) return impl_->Metrics().height();
    return impl_->Metrics().boundingRect(detail::Q(text)).height();
}

// ---------------------------------------------------------------- conversions

namespace detail {

QFont ToQFont(const TFont& font) {
    EnsureQtApp();
    QFont f = QApplication::font();
    if (!font.Name().empty()) f.setFamilies({Q(font.Name())});
    // Size() falls back to the application's point size, so a font with neither size nor height
    // leaves f's size untouched.
    if (font.Height() < 0)
        f.setPixelSize(-font.Height());
    else if (font.Height() > 0)
        f.setPixelSize(font.Height());
    else if (font.Size() > 0 && font.Size() != f.pointSize())
        f.setPointSize(font.Size());
    f.setBold(font.Style().Contains(fsBold));
    f.setItalic(font.Style().Contains(fsItalic));
    f.setUnderline(font.Style().Contains(fsUnderline));
    f.setStrikeOut(font.Style().Contains(fsStrikeOut));
    return f;
}

QColor ToQColor(TColor color) {
    // Tested before the plain colours: clNone lacks the top bit, and its low three bytes would
    // otherwise come out as white. The invalid QColor stands for "no colour".
    if (color == clNone || color == clDefault) return QColor();
    if (static_cast<uint32_t>(color) & 0x80000000u) {
        const QPalette p = QGuiApplication::palette();
        switch (static_cast<uint32_t>(color) & 0xFFu) {
            case 0x05: return p.color(QPalette::Base);
            case 0x08: return p.color(QPalette::Text);
            case 0x0D: return p.color(QPalette::Highlight);
            case 0x0E: return p.color(QPalette::HighlightedText);
            case 0x0F: return p.color(QPalette::Button);
            case 0x12: return p.color(QPalette::ButtonText);
            default: return p.color(QPalette::Window);  // 0x01, the background, and the rest
        }
    }
    const auto c = static_cast<uint32_t>(color);
    // Red is in the lowest byte: clNavy, 0x800000, becomes red 0, green 0, blue 128.
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

TShiftState ShiftFromQt(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
    TShiftState s;
    if (m & Qt::ShiftModifier) s.Include(ssShift);
    if (m & Qt::AltModifier) s.Include(ssAlt);
    if (m & Qt::ControlModifier) s.Include(ssCtrl);
    if (b & Qt::LeftButton) s.Include(ssLeft);
    if (b & Qt::RightButton) s.Include(ssRight);
    if (b & Qt::MiddleButton) s.Include(ssMiddle);
    return s;
}

// Returns false for other buttons and leaves `button` unchanged, so callers must check the result
// first.
bool ButtonFromQt(Qt::MouseButton qt, TMouseButton& button) {
    switch (qt) {
        case Qt::LeftButton: button = mbLeft; return true;
        case Qt::RightButton: button = mbRight; return true;
        case Qt::MiddleButton: button = mbMiddle; return true;
        default: return false;
    }
}

}  // namespace detail
}  // namespace classlib
