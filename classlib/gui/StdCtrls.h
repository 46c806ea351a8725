// StdCtrls: push buttons and static text labels.
//
// - `TButton` shows its Caption ("&" marks the accelerator) and raises OnClick
//   when pressed with the mouse or the keyboard; TabOrder places it in the
//   keyboard focus chain of its parent.
// - `TLabel` shows one line of plain text; with AutoSize (the default) its
//   width and height follow the text in its font.
// Engine: QPushButton and QLabel of Qt 6 Widgets.
#pragma once

#include "classlib/gui/Controls.h"

namespace classlib {

class TButton : public TWinControl {
    CLASSLIB_CLASS(TButton, TWinControl)
public:
    explicit TButton(TComponent* AOwner);
    ~TButton() override;

    const String& Caption() const { return caption_; }
    void SetCaption(const String& caption);

    bool Default() const { return default_; }
    void SetDefault(bool value);

private:
    String caption_;
    bool default_ = false;
};

class TLabel : public TControl {
    CLASSLIB_CLASS(TLabel, TControl)
public:
    explicit TLabel(TComponent* AOwner);
    ~TLabel() override;

    const String& Caption() const { return caption_; }
    void SetCaption(const String& caption);

    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool value);
    // With AutoSize: makes the label as large as its text.
    void AdjustBounds();

protected:
    void FontChanged() override;

private:
    String caption_;
    bool autoSize_ = true;
};

}  // namespace classlib
