// Private to the gui layer and its tests: the Qt side of controls, canvases
// and menus. Not installed; public headers never include it.
#pragma once

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <unordered_map>

#include "classlib/gui/Controls.h"
#include "classlib/gui/Graphics.h"
#include "classlib/gui/Menus.h"

namespace classlib {
class TForm;
}

namespace classlib::detail {

// Creates the QApplication when the program has none yet.
void EnsureQtApp();

// The progress dialog goes before the work's own error dialog is shown
// (Progress.cpp).
void BusyBeforeErrorDialog();
// On an X server without a window manager nothing raises a window that
// another program's window covers: when long work ends (an export, which
// opens the workbook's window), the program's shown forms are raised again
// (Busy.cpp). With a window manager, which frames every window, it does
// nothing.
void RaiseFormsWithoutWindowManager();

// The application's title, for the captions of dialogs (Dialogs.cpp): from
// the source that Forms.cpp sets, else Qt's application name.
String ApplicationTitle();
void SetApplicationTitleSource(String (*source)());

// While one exists (on the GUI thread), the tab order of a parent is put in
// order once, when the last batch ends, not at every control added to it or
// every TabOrder set: a form description with n controls loads in O(n).
class TabOrderBatch {
public:
    TabOrderBatch();
    ~TabOrderBatch();
    TabOrderBatch(const TabOrderBatch&) = delete;
    TabOrderBatch& operator=(const TabOrderBatch&) = delete;

    // Called by UpdateTabOrder: true when the update is left to the batch.
    static bool Defer(TWinControl* parent);
};

inline QString Q(const String& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline String S(const QString& s) {
    QByteArray b = s.toUtf8();
    return String(b.constData(), static_cast<size_t>(b.size()));
}

QFont ToQFont(const TFont& font);
QColor ToQColor(TColor color);
TShiftState ShiftFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
bool ButtonFromQt(Qt::MouseButton qt, TMouseButton& button);

// Watches a control's widgets: mouse events on the client widget become the
// control's MouseDown/MouseUp/Click, context requests pop up its menu, and a
// disabled control gets no input.
class ControlFilter : public QObject {
public:
    explicit ControlFilter(TControl* control) : control_(control) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TControl* control_;
};

struct ControlImpl {
    ControlImpl() = default;
    ControlImpl(const ControlImpl&) = delete;
    ControlImpl& operator=(const ControlImpl&) = delete;
    virtual ~ControlImpl();

    // Installs the filter; `client` is where mouse coordinates count from.
    void Attach(TControl* owner, QWidget* outer, QWidget* clientWidget);

    TControl* control = nullptr;
    QPointer<QWidget> widget;
    QPointer<QWidget> client;
    TWinControl* parent = nullptr;
    ControlFilter* filter = nullptr;
    // Whether the widget itself raises Click (a button does, through its signal).
    bool clickFromWidget = false;
    // A form: a window of its own, shown without a parent.
    bool topLevel = false;
};

inline QWidget* WidgetOf(const TControl* c) { return c && c->Impl() ? c->Impl()->widget.data() : nullptr; }
inline QWidget* ClientOf(const TControl* c) { return c && c->Impl() ? c->Impl()->client.data() : nullptr; }

struct CanvasImpl {
    QFont font;
    std::optional<QFontMetrics> metrics;
    // Widths already measured in `font`: shaping a text costs microseconds,
    // and a grid measures the same texts again and again.
    std::unordered_map<std::string, int> widths;
    static constexpr size_t kMaxWidths = 4096;
    QPainter* painter = nullptr;  // set while the owner paints
    const QFontMetrics& Metrics() {
        if (!metrics) metrics.emplace(font);
        return *metrics;
    }
};

struct MenuItemImpl {
    QPointer<QAction> action;
    QPointer<QMenu> submenu;
    ~MenuItemImpl() {
        delete submenu.data();
        delete action.data();
    }
};

struct PopupMenuImpl {
    QPointer<QMenu> menu;
    ~PopupMenuImpl() { delete menu.data(); }
};

// The QMenu that shows a popup menu's entries (tests trigger its actions).
inline QMenu* QMenuOf(TPopupMenu* m) { return m ? m->Impl()->menu.data() : nullptr; }
inline QAction* QActionOf(TMenuItem* i) { return i ? i->Impl()->action.data() : nullptr; }

}  // namespace classlib::detail
