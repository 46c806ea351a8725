// Excel: connecting TExcelApplication to the application class.
#include "classlib/automation/Excel.h"

namespace classlib {

// Connects a TExcelApplication to its server and lets it go again. Connect obtains the server
// object, asks it for `_Application` and keeps that in app_, whose being set is what "connected"
// means; DefaultInterface calls it on demand. Disconnect empties app_ and flushes held-back
// writes. The local-call scopes are separate, sharing a per-thread counter.
const TGUID IID_Workbooks = StringToGUID("{000208DB-0000-0000-C000-000000000046}");
const TGUID IID__Workbook = StringToGUID("{000208DA-0000-0000-C000-000000000046}");
const TGUID IID_IWriteBehind = StringToGUID("{5C7A0E21-3B8D-4F4E-9A61-2D0C8B7E5F13}");
const TGUID IID_ILinkControl = StringToGUID("{9E3B6C4A-1F2D-4A7B-8C5E-3D9F0A6B2E71}");
const TGUID IID_ILocalCalls = StringToGUID("{2B8F4D61-7C3A-4E95-B0D2-6A1E9C5F3B48}");

namespace {
// A count, not a flag, so that scopes may nest: the thread stays in a local call until the
// outermost one ends.
thread_local int t_localCalls = 0;
}  // namespace

TLocalCallScope::TLocalCallScope() { ++t_localCalls; }
TLocalCallScope::~TLocalCallScope() { --t_localCalls; }
bool InLocalCall() { return t_localCalls > 0; }

TExcelApplication::TExcelApplication(TComponent* AOwner) : TComponent(AOwner) {}

TExcelApplication::~TExcelApplication() {
    if (!app_) return;
    if (autoQuit_) {
        try {
            app_->Quit();
        } catch (const Exception&) {
        }
    }
    try {
        Disconnect();
    } catch (const Exception&) {
    }
}

void TExcelApplication::Connect() {
    if (app_) return;
    if (!remoteMachineName_.empty())
        throw EOleSysError(RPC_E_REMOTE_DISABLED, "Remote servers are not supported (RemoteMachineName is '" +
                                                      remoteMachineName_ + "')");
    IUnknownPtr unknown;
    switch (connectKind_) {
    case ckRunningInstance: unknown = GetActiveOleObject(CLASS_ExcelApplication); break;
    case ckNewInstance: unknown = CreateComObject(CLASS_ExcelApplication); break;
    case ckRunningOrNew:
        try {
            unknown = GetActiveOleObject(CLASS_ExcelApplication);
        } catch (const EOleSysError&) {
            unknown = CreateComObject(CLASS_ExcelApplication);
        }
        break;
    }
    _ApplicationPtr app = unknown.Query<_Application>();
    if (!app)
        throw EOleSysError(E_NOINTERFACE, "The spreadsheet server does not offer the application interface " +
                                              IID__Application.ToString());
    // Stored last, so a connect that raises leaves the wrapper unconnected and can be repeated.
    app_ = std::move(app);
}

void TExcelApplication::Disconnect() {
    if (!app_) return;
    // Emptied before the flush: if Flush fails and OleCheck raises, the wrapper is already
    // unconnected and the local reference is still released.
    _ApplicationPtr app = std::move(app_);
    app_ = nullptr;
    if (ComPtr<IWriteBehind> pending = app.Query<IWriteBehind>()) OleCheck(pending->Flush());
}

_ApplicationPtr TExcelApplication::DefaultInterface() {
    if (!app_) Connect();
    return app_;
}

}  // namespace classlib
