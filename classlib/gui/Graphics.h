// Graphics: colours and fonts of controls, and the canvas a grid draws with.
//
// - `TColor` is 0x00BBGGRR for plain colours; the cl* system colours
//   (clBtnFace, clWindow, clWindowText, ...) follow the application palette.
// - `TFont` is a value-like description (name, size or pixel height, colour,
//   style); a control's font tells its widget of every change.
// - `TCanvas` measures text in its current font: `TextWidth` is the width of one
//   line in pixels, 0 for the empty text. Its font starts as the application's
//   default font; a grid sets it to its own font before it draws.
// Engine: QFont / QFontMetrics of Qt 6.
#pragma once

#include <cstdint>
#include <memory>

#include "classlib/core/Classes.h"
#include "classlib/gui/Sets.h"

namespace classlib {

using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
// System colours: taken from the application palette when drawn.
constexpr TColor clScrollBar = static_cast<TColor>(0x80000000);
constexpr TColor clBackground = static_cast<TColor>(0x80000001);
constexpr TColor clHighlight = static_cast<TColor>(0x8000000D);
constexpr TColor clHighlightText = static_cast<TColor>(0x8000000E);
constexpr TColor clWindow = static_cast<TColor>(0x80000005);
constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
constexpr TColor clBtnText = static_cast<TColor>(0x80000012);

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

constexpr int DEFAULT_CHARSET = 1;

class TFont : public TObject {
    CLASSLIB_CLASS(TFont, TObject)
public:
    TFont();
    ~TFont() override;

    // Empty name: the application's default family.
    const String& Name() const { return name_; }
    void SetName(const String& name);
    // Size in points; 0 until set means the application's default size.
    int Size() const;
    void SetSize(int points);
    // Height in pixels; negative means the height of the characters, as in
    // "Height = -11". 0 when the size is given in points.
    int Height() const { return height_; }
    void SetHeight(int pixels);
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles style);
    int Charset() const { return charset_; }
    void SetCharset(int charset) { charset_ = charset; }

    void Assign(const TFont& other);
    bool operator==(const TFont& other) const;

    // Raised after every change.
    TNotifyEvent OnChange;

private:
    void Changed();
    String name_;
    int size_ = 0;
    int height_ = 0;
    TColor color_ = clWindowText;
    TFontStyles style_;
    int charset_ = DEFAULT_CHARSET;
};

namespace detail {
struct CanvasImpl;
}

class TCanvas : public TObject {
    CLASSLIB_CLASS(TCanvas, TObject)
public:
    TCanvas();
    ~TCanvas() override;

    TFont* Font() { return &font_; }

    // Width in pixels of `text` drawn on one line in the current font; 0 for
    // the empty text.
    int TextWidth(const String& text);
    int TextHeight(const String& text);

    // Number of TextWidth calls so far: lets a test see what was measured.
    long long TextWidthCalls() const { return textWidthCalls_; }

    detail::CanvasImpl* Impl() const { return impl_.get(); }

private:
    void FontChanged(TObject* sender);
    TFont font_;
    std::unique_ptr<detail::CanvasImpl> impl_;
    long long textWidthCalls_ = 0;
};

}  // namespace classlib
