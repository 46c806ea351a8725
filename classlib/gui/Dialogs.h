// Dialogs: the modal message dialog and the one seam every dialog passes.
//
// - `MessageDlg(text, type, buttons, helpContext)` shows a modal dialog and
//   returns the modal result of the button that closed it. Its caption comes
//   from the type (mtError: "Error", with the error icon); it stands in the
//   centre of the screen; a single OK button also answers Enter and Escape.
// - Every dialog of the library, the default exception handler's included,
//   goes through `ShowDialog`. By default that is a real Qt message box; a
//   test installs its own handler (or a `TDialogRecorder`) to record the
//   caption, text, type and buttons and answer without a window.
// Engine: QMessageBox of Qt 6 Widgets.
#pragma once

#include <functional>
#include <vector>

#include "classlib/core/SysUtils.h"
#include "classlib/gui/Sets.h"

namespace classlib {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose };
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;
constexpr TModalResult mrNoToAll = 9;
constexpr TModalResult mrYesToAll = 10;
constexpr TModalResult mrClose = 11;
constexpr TModalResult mrHelp = 12;

// One dialog as the seam sees it.
struct TDialogRequest {
    String Caption;
    String Text;
    TMsgDlgType Type = mtCustom;
    TMsgDlgButtons Buttons;
    int HelpContext = 0;
};

using TDialogHandler = std::function<TModalResult(const TDialogRequest&)>;

// Installs the handler every dialog goes to and gives the previous one; an
// empty handler restores the real dialog.
TDialogHandler SetDialogHandler(TDialogHandler handler);
// The seam: shows (or hands to the installed handler) one modal dialog.
TModalResult ShowDialog(const TDialogRequest& request);
// The real dialog, whatever handler is installed.
TModalResult ShowQtDialog(const TDialogRequest& request);

// The caption that MessageDlg gives a dialog of that type.
String DialogCaption(TMsgDlgType type);

TModalResult MessageDlg(const String& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);
// A plain information box with one OK button, captioned with the application title.
void ShowMessage(const String& text);

// Records every dialog while it lives and answers each with `result`.
class TDialogRecorder {
public:
    explicit TDialogRecorder(TModalResult result = mrOk);
    ~TDialogRecorder();
    TDialogRecorder(const TDialogRecorder&) = delete;
    TDialogRecorder& operator=(const TDialogRecorder&) = delete;

    std::vector<TDialogRequest> Dialogs;
    TModalResult Result;

private:
    TDialogHandler previous_;
};

}  // namespace classlib
