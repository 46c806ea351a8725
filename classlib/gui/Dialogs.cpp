/*
 * Turns a dialog request into a modal result, either through a replaceable handler or with a Qt
 * message box. MessageDlg and ShowMessage fill in a request and pass it to ShowDialog, which looks
 * up the handler at each call. The handler is one process-wide slot; whoever replaces it gets the
 * old one back and is expected to restore it, as the recorder does in its destructor.
 */
#include "classlib/gui/Dialogs.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "classlib/gui/GuiPrivate.h"

namespace classlib {

namespace {

// A local static is built on first use, so a handler can be installed even during static
// initialisation. Empty means the Qt dialog.
TDialogHandler& Handler() {
    static TDialogHandler h;
    return h;
}

// A message box that stands in the centre of the screen once it has its size.
class CentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    // The base class handles the event first, so that the frame measured below has its final size.
    void showEvent(QShowEvent* e) override {
        QMessageBox::showEvent(e);
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(s->availableGeometry().center());
            move(frame.topLeft());
        }
    }
};

struct ButtonInfo {
    TMsgDlgBtn button;
    const char* text;
    TModalResult result;
    QMessageBox::ButtonRole role;
};

// The order matters: ShowQtDialog walks this table, not the request, so the first match becomes
// the default button. A request for No and Yes defaults to Yes.
constexpr ButtonInfo kButtons[] = {
    {mbYes, "&Yes", mrYes, QMessageBox::YesRole},
    {mbNo, "&No", mrNo, QMessageBox::NoRole},
    {mbOK, "OK", mrOk, QMessageBox::AcceptRole},
    {mbCancel, "Cancel", mrCancel, QMessageBox::RejectRole},
    {mbAbort, "&Abort", mrAbort, QMessageBox::RejectRole},
    {mbRetry, "&Retry", mrRetry, QMessageBox::AcceptRole},
    {mbIgnore, "&Ignore", mrIgnore, QMessageBox::AcceptRole},
    {mbAll, "&All", mrAll, QMessageBox::AcceptRole},
    {mbNoToAll, "N&o to All", mrNoToAll, QMessageBox::NoRole},
    {mbYesToAll, "Yes to &All", mrYesToAll, QMessageBox::YesRole},
    {mbHelp, "&Help", mrHelp, QMessageBox::HelpRole},
    {mbClose, "&Close", mrClose, QMessageBox::RejectRole},
};

}  // namespace

namespace detail {

namespace {
// Constant-initialised, so a source set by another file's static initialiser is not overwritten
// later.
String (*titleSource)() = nullptr;
}  // namespace

void SetApplicationTitleSource(String (*source)()) { titleSource = source; }

String ApplicationTitle() {
    if (titleSource) return titleSource();
    return QCoreApplication::instance() ? S(QCoreApplication::applicationName()) : String();
}

}  // namespace detail

TDialogHandler SetDialogHandler(TDialogHandler handler) {
    TDialogHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

TModalResult ShowDialog(const TDialogRequest& request) {
    // A handler that wants the real window must call ShowQtDialog; calling ShowDialog again would
    // recurse.
    if (Handler()) return Handler()(request);
    return ShowQtDialog(request);
}

TModalResult ShowQtDialog(const TDialogRequest& r) {
    // Qt needs its application object before any widget is constructed.
    detail::EnsureQtApp();
    CentredMessageBox box;
    box.setWindowTitle(detail::Q(r.Caption));
    box.setText(detail::Q(r.Text));
    // Keeps Qt from guessing rich text: markup in a message appears literally.
    box.setTextFormat(Qt::PlainText);
    switch (r.Type) {
        case mtWarning: box.setIcon(QMessageBox::Warning); break;
        case mtError: box.setIcon(QMessageBox::Critical); break;
        case mtInformation: box.setIcon(QMessageBox::Information); break;
        case mtConfirmation: box.setIcon(QMessageBox::Question); break;
        case mtCustom: box.setIcon(QMessageBox::NoIcon); break;
    }
    std::vector<std::pair<QAbstractButton*, TModalResult>> buttons;
    QPushButton* first = nullptr;
    QPushButton* cancel = nullptr;
    for (const ButtonInfo& b : kButtons) {
        if (!r.Buttons.Contains(b.button)) continue;
        QPushButton* pb = box.addButton(QString::fromUtf8(b.text), b.role);
        buttons.emplace_back(pb, b.result);
        if (!first) first = pb;
        // The last match in table order wins: with Yes, No and Cancel, Escape means Cancel; with
        // Yes and No, it means No.
        if (b.button == mbCancel || b.button == mbNo || b.button == mbClose) cancel = pb;
    }
    // An empty button set still gets an OK, which yields mrOk.
    if (!first) {
        first = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        buttons.emplace_back(first, mrOk);
    }
    box.setDefaultButton(first);
    // A lone button answers Escape as well as Enter.
    box.setEscapeButton(buttons.size() == 1 ? first : cancel);
    box.exec();
    for (const auto& [button, result] : buttons)
        if (button == box.clickedButton()) return result;
    // Reached when no listed button was clicked; with several buttons the answer is mrCancel, even
    // if Cancel was not offered.
    return buttons.size() == 1 ? buttons.front().second : mrCancel;
}

String DialogCaption(TMsgDlgType type) {
    switch (type) {
        case mtWarning: return "Warning";
        case mtError: return "Error";
        case mtInformation: return "Information";
        case mtConfirmation: return "Confirm";
        case mtCustom: break;
    }
    return detail::ApplicationTitle();
}

TModalResult MessageDlg(const String& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext) {
    TDialogRequest r;
    r.Caption = DialogCaption(type);
    r.Text = text;
    r.Type = type;
    r.Buttons = buttons;
    r.HelpContext = helpContext;
    return ShowDialog(r);
}

void ShowMessage(const String& text) {
    TDialogRequest r;
    r.Caption = detail::ApplicationTitle();
    r.Text = text;
    r.Type = mtCustom;
    r.Buttons = TMsgDlgButtons{mbOK};
    ShowDialog(r);
}

TDialogRecorder::TDialogRecorder(TModalResult result) : Result(result) {
    // The handler captures this and reads Result at each dialog, so a test can change the answer
    // midway.
    previous_ = SetDialogHandler([this](const TDialogRequest& r) {
        Dialogs.push_back(r);
        return Result;
    });
}

// Nested recorders must end in reverse order, since each puts back the handler it found.
TDialogRecorder::~TDialogRecorder() { SetDialogHandler(std::move(previous_)); }

}  // namespace classlib
