// The gui layer's classes and their design-time properties in the class
// registry, so form descriptions can create and set them.
#include "classlib/gui/FormReader.h"
#include "classlib/gui/Forms.h"
#include "classlib/gui/Grids.h"
#include "classlib/gui/Menus.h"
#include "classlib/gui/StdCtrls.h"

#include <cstdint>
#include <limits>
#include <string>

namespace classlib::detail {

namespace {

// The colour names a description can use. The table is built on the first call and kept for the
// program's life, so the returned reference stays valid.
const std::vector<std::pair<String, TColor>>& ColorNames() {
    static const std::vector<std::pair<String, TColor>> names{
        {"clBlack", clBlack},         {"clMaroon", clMaroon},       {"clGreen", clGreen},
        {"clNavy", clNavy},           {"clGray", clGray},           {"clSilver", clSilver},
        {"clRed", clRed},             {"clLime", clLime},           {"clYellow", clYellow},
        {"clBlue", clBlue},           {"clWhite", clWhite},         {"clNone", clNone},
        {"clDefault", clDefault},     {"clBtnFace", clBtnFace},     {"clBtnText", clBtnText},
        {"clWindow", clWindow},       {"clWindowText", clWindowText}, {"clHighlight", clHighlight},
        {"clHighlightText", clHighlightText}, {"clBackground", clBackground}, {"clScrollBar", clScrollBar},
    };
    return names;
}

TColor ReadColor(TReader& r, const TReaderValue& v) {
    // A colour is 32 bits, written signed or as unsigned hex ($8000000F).
    if (v.Kind == TReaderValue::vkInteger) {
        // The range joins both spellings: from -2147483648, the lowest signed value, to
        // 4294967295, the highest unsigned one.
        if (v.Int < std::numeric_limits<int32_t>::min() || v.Int > std::numeric_limits<uint32_t>::max())
            r.Error(v, "Number out of range: " + std::to_string(v.Int));
        // The cast wraps modulo 2^32, so -2147483633 and $8000000F end as the same 32 bits.
        return static_cast<TColor>(static_cast<uint32_t>(v.Int));
    }
    reg::ExpectKind(r, v, TReaderValue::vkIdent, "a colour");
    return reg::EnumValue(r, v, v.Str, ColorNames());
}

// Font.Name, Font.Height, ... of a font reached through `font`.
template <typename C>
void FontProperties(const String& prefix, TFont* (*font)(C*)) {
    auto& registry = TClassRegistry::Instance();
    // The class comes from the template argument, so each instantiation registers these properties
    // under its own class.
    const String cls = C::StaticClassName();
    // The setters here capture the function pointer by value because they run after this function
    // has returned. Their cast is unchecked: the component must be a C or a descendant of it, so
    // the class registered and the class cast to must stay the same.
    registry.RegisterProperty(cls, prefix + ".Name", [font](TComponent* c, const TReaderValue& v, TReader& r) {
        reg::ExpectKind(r, v, TReaderValue::vkString, "a string");
        font(static_cast<C*>(c))->SetName(v.Str);
    });
    registry.RegisterProperty(cls, prefix + ".Height", [font](TComponent* c, const TReaderValue& v, TReader& r) {
        font(static_cast<C*>(c))->SetHeight(reg::ToInt(r, v));
    });
    registry.RegisterProperty(cls, prefix + ".Size", [font](TComponent* c, const TReaderValue& v, TReader& r) {
        font(static_cast<C*>(c))->SetSize(reg::ToInt(r, v));
    });
    registry.RegisterProperty(cls, prefix + ".Color", [font](TComponent* c, const TReaderValue& v, TReader& r) {
        font(static_cast<C*>(c))->SetColor(ReadColor(r, v));
    });
    registry.RegisterProperty(cls, prefix + ".Charset", [font](TComponent* c, const TReaderValue& v, TReader& r) {
        // A number is passed on without a look at the names below, so a character set that has no
        // name here can still be given: 136 and CHINESEBIG5_CHARSET set the same value.
        if (v.Kind == TReaderValue::vkInteger) {
            font(static_cast<C*>(c))->SetCharset(reg::ToInt(r, v));
            return;
        }
        reg::ExpectKind(r, v, TReaderValue::vkIdent, "a character set");
        const std::vector<std::pair<String, int>> sets{
            {"ANSI_CHARSET", 0}, {"DEFAULT_CHARSET", 1}, {"SYMBOL_CHARSET", 2}, {"CHINESEBIG5_CHARSET", 136}};
        font(static_cast<C*>(c))->SetCharset(reg::EnumValue(r, v, v.Str, sets));
    });
    registry.RegisterProperty(cls, prefix + ".Style", [font](TComponent* c, const TReaderValue& v, TReader& r) {
        reg::ExpectKind(r, v, TReaderValue::vkSet, "a set");
        const std::vector<std::pair<String, TFontStyle>> styles{
            {"fsBold", fsBold}, {"fsItalic", fsItalic}, {"fsUnderline", fsUnderline}, {"fsStrikeOut", fsStrikeOut}};
        // Starts empty, so the value replaces the whole style: [fsBold, fsItalic] gives both and
        // [] clears them. The font is set once, after the names have been looked up.
        TFontStyles s;
        for (const String& m : v.Items) s.Include(reg::EnumValue(r, v, m, styles));
        font(static_cast<C*>(c))->SetStyle(s);
    });
}

}  // namespace

// Shared with the data-aware grid's registration.
TColor ReadColorValue(TReader& r, const TReaderValue& v) { return ReadColor(r, v); }

// Fills the registry, with base classes ahead of the classes that name them as parent. What a base
// registers serves its descendants through that parent name: Left on TControl also covers TLabel,
// TForm and TStringGrid.
void RegisterGuiClasses() {
    auto& registry = TClassRegistry::Instance();

    // Controls: placement, look and mouse events.
    registry.RegisterClass("TComponent", "", nullptr);
    registry.RegisterClass("TControl", "TComponent", nullptr);
    registry.RegisterClass("TWinControl", "TControl", nullptr);
    // These helpers get no class name, so it can only come from the member pointer's type. In C++
    // that is the class that declares the member, even when the pointer is written with a derived
    // class, so a setter registered here should be one declared in the class meant.
    reg::Int("Left", &TControl::SetLeft);
    reg::Int("Top", &TControl::SetTop);
    reg::Int("Width", &TControl::SetWidth);
    reg::Int("Height", &TControl::SetHeight);
    reg::Int("ClientWidth", &TControl::SetClientWidth);
    reg::Int("ClientHeight", &TControl::SetClientHeight);
    reg::Bool("Visible", &TControl::SetVisible);
    reg::Bool("Enabled", &TControl::SetEnabled);
    reg::Bool("ParentFont", &TControl::SetParentFont);
    reg::Str("Hint", &TControl::SetHint);
    registry.RegisterProperty("TControl", "Color", [](TComponent* c, const TReaderValue& v, TReader& r) {
        static_cast<TControl*>(c)->SetColor(ReadColor(r, v));
    });
    // TControl is spelled out because C cannot be deduced from a lambda. The lambda must capture
    // nothing, or it would not convert to the plain function pointer.
    FontProperties<TControl>("Font", [](TControl* c) { return c->Font(); });
    reg::Ref("PopupMenu", &TControl::SetPopupMenu);
    reg::Event("OnMouseDown", &TControl::OnMouseDown);
    reg::Event("OnMouseUp", &TControl::OnMouseUp);
    reg::Event("OnClick", &TControl::OnClick);
    reg::Event("OnDblClick", &TControl::OnDblClick);
    // Registered on TWinControl, so a TLabel, which descends directly from TControl, has no
    // TabOrder.
    reg::Int("TabOrder", &TWinControl::SetTabOrder);
    reg::Ignored("TWinControl", "TabStop");
    registry.RegisterChildInserter("TWinControl", [](TComponent* container, TComponent* child) {
        auto* control = dynamic_cast<TControl*>(child);
        // A child that is not a control, such as a popup menu on a form, gets no parent control;
        // false tells the caller it was not inserted.
        if (!control) return false;
        control->SetParent(static_cast<TWinControl*>(container));
        return true;
    });

    // Forms.
    reg::Class<TForm>("TWinControl");
    reg::Str("Caption", &TForm::SetCaption);
    reg::Enum("Position", &TForm::SetPosition,
              std::vector<std::pair<String, TPosition>>{{"poDesigned", poDesigned}, {"poScreenCenter", poScreenCenter}});
    reg::Event("OnCreate", &TForm::OnCreate);
    reg::Event("OnShow", &TForm::OnShow);
    reg::Event("OnClose", &TForm::OnClose);
    reg::Event("OnDestroy", &TForm::OnDestroy);
    // Layout settings of the original design: the layout here is in pixels as given.
    reg::Ignored("TForm", "PixelsPerInch");
    reg::Ignored("TForm", "TextHeight");
    // OnCreate always runs after the form and its components are loaded.
    reg::Ignored("TForm", "OldCreateOrder");

    // Labels and buttons.
    reg::Class<TLabel>("TControl");
    reg::Str("Caption", &TLabel::SetCaption);
    reg::Bool("AutoSize", &TLabel::SetAutoSize);
    // A stored Width does not cut the text of an auto-sized label.
    registry.RegisterLoaded("TLabel", [](TComponent* c) { static_cast<TLabel*>(c)->AdjustBounds(); });
    reg::Class<TButton>("TWinControl");
    reg::Str("Caption", &TButton::SetCaption);
    reg::Bool("Default", &TButton::SetDefault);

    // Grids.
    registry.RegisterClass("TCustomGrid", "TWinControl", nullptr);
    reg::Int("ColCount", &TCustomGrid::SetColCount);
    reg::Int("RowCount", &TCustomGrid::SetRowCount);
    reg::Int("FixedCols", &TCustomGrid::SetFixedCols);
    reg::Int("FixedRows", &TCustomGrid::SetFixedRows);
    // Single columns and rows have no size property here: a description sets the default, which
    // resets every column or row to it.
    reg::Int("DefaultColWidth", &TCustomGrid::SetDefaultColWidth);
    reg::Int("DefaultRowHeight", &TCustomGrid::SetDefaultRowHeight);
    reg::Int("GridLineWidth", &TCustomGrid::SetGridLineWidth);
    registry.RegisterProperty("TCustomGrid", "FixedColor", [](TComponent* c, const TReaderValue& v, TReader& r) {
        static_cast<TCustomGrid*>(c)->SetFixedColor(ReadColor(r, v));
    });
    // SetOptions takes a whole set, so a description that gives Options must also list the ones a
    // new grid starts with, such as goVertLine, to keep them. The table covers every TGridOption;
    // a new enum value needs an entry before a description can use it.
    reg::Set("Options", &TCustomGrid::SetOptions,
             std::vector<std::pair<String, TGridOption>>{
                 {"goFixedVertLine", goFixedVertLine}, {"goFixedHorzLine", goFixedHorzLine},
                 {"goVertLine", goVertLine},           {"goHorzLine", goHorzLine},
                 {"goRangeSelect", goRangeSelect},     {"goDrawFocusSelected", goDrawFocusSelected},
                 {"goRowSizing", goRowSizing},         {"goColSizing", goColSizing},
                 {"goRowMoving", goRowMoving},         {"goColMoving", goColMoving},
                 {"goEditing", goEditing},             {"goTabs", goTabs},
                 {"goRowSelect", goRowSelect},         {"goAlwaysShowEditor", goAlwaysShowEditor},
                 {"goThumbTracking", goThumbTracking}});
    reg::Class<TStringGrid>("TCustomGrid");

    // Menus: items nested in a menu or an item join it.
    reg::Class<TPopupMenu>("TComponent");
    // Shared by the menu and its items, so both accept the same names.
    const std::vector<std::pair<String, TMenuAutoFlag>> autoFlags{
        {"maAutomatic", maAutomatic}, {"maManual", maManual}, {"maParent", maParent}};
    reg::Enum("AutoHotkeys", &TPopupMenu::SetAutoHotkeys, autoFlags);
    reg::Bool("AutoPopup", &TPopupMenu::SetAutoPopup);
    reg::Event("OnPopup", &TPopupMenu::OnPopup);
    registry.RegisterChildInserter("TPopupMenu", [](TComponent* container, TComponent* child) {
        auto* item = dynamic_cast<TMenuItem*>(child);
        if (!item) return false;
        // Entries go under the menu's root item. Add throws when the item already has a parent, so
        // an item can be nested in one place only.
        static_cast<TPopupMenu*>(container)->Items()->Add(item);
        return true;
    });
    reg::Class<TMenuItem>("TComponent");
    reg::Str("Caption", &TMenuItem::SetCaption);
    // A menu item descends from TComponent, not TControl, so it needs its own Hint, Enabled,
    // Visible and OnClick.
    registry.RegisterProperty("TMenuItem", "Hint", [](TComponent* c, const TReaderValue& v, TReader& r) {
        reg::ExpectKind(r, v, TReaderValue::vkString, "a string");
        static_cast<TMenuItem*>(c)->SetHint(v.Str);
    });
    reg::Enum("AutoHotkeys", &TMenuItem::SetAutoHotkeys, autoFlags);
    reg::Bool("Enabled", &TMenuItem::SetEnabled);
    reg::Bool("Visible", &TMenuItem::SetVisible);
    reg::Bool("Checked", &TMenuItem::SetChecked);
    reg::Event("OnClick", &TMenuItem::OnClick);
    registry.RegisterChildInserter("TMenuItem", [](TComponent* container, TComponent* child) {
        auto* item = dynamic_cast<TMenuItem*>(child);
        if (!item) return false;
        // The nested item becomes an entry of this item's submenu, which Add creates with the
        // first child.
        static_cast<TMenuItem*>(container)->Add(item);
        return true;
    });
}

}  // namespace classlib::detail
