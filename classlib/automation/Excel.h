// Excel: the spreadsheet application wrapper, TExcelApplication, and the
// early-bound interfaces of the application class.
//
// TExcelApplication connects to the application class
// {00024500-0000-0000-C000-000000000046} through its interface `_Application`
// {000208D5-0000-0000-C000-000000000046}: it attaches to the running server,
// else starts one (ConnectKind). The server is the one the class registry
// names: by default LibreOffice Calc through the Calc server module. Members
// of `_Application` and `Workbooks` are early bound (raise on failure); cell
// ranges (`ExcelRange`) are dispatch-only and called by dispatch identifier.
// Freeing the wrapper disconnects without Quit unless AutoQuit is on; the
// server keeps running with its workbooks. The server's application events
// are not subscribed: nobody handles them.
//
// The cell write, for every cell, and the fit that ends an export:
//
//   ExcelRange cells = App->Cells();                     // early bound, anew per cell
//   IDispatchPtr cell = GetObjectProperty(cells, xlRange, {Variant(addr), Variant(addr)});
//   PutProperty(cell, xlValue, {Variant(text)});         // refs released at scope end
//
//   IDispatchPtr columns = GetObjectProperty(App->Cells(), xlEntireColumn);
//   CallMethod(columns, xlAutoFit);
//   App->SetVisible(0, true);
//
// `Variant(text)` converts the 8-bit text with ToUtf16 (invalid bytes become
// U+FFFD). Every failure raises EOleException or EOleSysError.
#pragma once

#include "classlib/automation/ComObj.h"
#include "classlib/core/Classes.h"

namespace classlib {

// Dispatch identifiers of the range members.
constexpr DISPID xlValue = 6;
constexpr DISPID xlRange = 197;
constexpr DISPID xlAutoFit = 237;
constexpr DISPID xlColumnWidth = 242;  // get; this server answers in 1/100 mm
constexpr DISPID xlEntireColumn = 246;

// A range of cells: dispatch-only, late bound.
using ExcelRange = IDispatchPtr;

extern const TGUID IID_Workbooks;       // {000208DB-0000-0000-C000-000000000046}
extern const TGUID IID__Workbook;       // {000208DA-0000-0000-C000-000000000046}
extern const TGUID IID_IWriteBehind;    // the server's pending-write flush
extern const TGUID IID_ILinkControl;    // dropping the server's connection
extern const TGUID IID_ILocalCalls;     // which calls the server answers from its own memory

// ------------------------------------------------------------ the interfaces
// Servers implement the raw_ members (result codes, explanations through
// SetOleErrorInfo); clients call the raising wrappers.

class _Workbook : public IDispatch {
public:
    static const TGUID& IID() { return IID__Workbook; }
    virtual HRESULT raw_Name(WideString* out) = 0;
    virtual HRESULT raw_Activate(int32_t lcid) = 0;
    virtual HRESULT raw_Close(const Variant& SaveChanges, int32_t lcid) = 0;

    String Name() {
        WideString w;
        OleCheck(raw_Name(&w));
        return FromUtf16(w);
    }
    void Activate(int32_t lcid) { OleCheck(raw_Activate(lcid)); }
    // Closes the workbook without saving it (SaveChanges true is refused).
    void Close(const Variant& SaveChanges, int32_t lcid) { OleCheck(raw_Close(SaveChanges, lcid)); }
};
using _WorkbookPtr = ComPtr<_Workbook>;

class Workbooks : public IDispatch {
public:
    static const TGUID& IID() { return IID_Workbooks; }
    virtual HRESULT raw_Add(const Variant& Template, int32_t lcid, _Workbook** out) = 0;
    virtual HRESULT raw_Count(int32_t* out) = 0;
    virtual HRESULT raw_Item(const Variant& Index, _Workbook** out) = 0;

    // A new workbook of the default kind, made active with its first sheet.
    _WorkbookPtr Add(const Variant& Template, int32_t lcid) {
        _Workbook* w = nullptr;
        OleCheck(raw_Add(Template, lcid, &w));
        return _WorkbookPtr::Attach(w);
    }
    int32_t Count() {
        int32_t n = 0;
        OleCheck(raw_Count(&n));
        return n;
    }
    // By 1-based position or by name.
    _WorkbookPtr Item(const Variant& Index) {
        _Workbook* w = nullptr;
        OleCheck(raw_Item(Index, &w));
        return _WorkbookPtr::Attach(w);
    }
};
using WorkbooksPtr = ComPtr<Workbooks>;

class _Application : public IDispatch {
public:
    static const TGUID& IID() { return IID__Application; }
    virtual HRESULT raw_Workbooks(Workbooks** out) = 0;
    virtual HRESULT raw_Cells(IDispatch** out) = 0;
    virtual HRESULT raw_Visible(int32_t lcid, VARIANT_BOOL* out) = 0;
    virtual HRESULT raw_SetVisible(int32_t lcid, VARIANT_BOOL value) = 0;
    virtual HRESULT raw_Quit() = 0;

    WorkbooksPtr GetWorkbooks() {
        classlib::Workbooks* w = nullptr;
        OleCheck(raw_Workbooks(&w));
        return WorkbooksPtr::Attach(w);
    }
    ExcelRange Cells() {
        IDispatch* d = nullptr;
        OleCheck(raw_Cells(&d));
        return ExcelRange::Attach(d);
    }
    bool Visible(int32_t lcid) {
        VARIANT_BOOL v = VARIANT_FALSE;
        OleCheck(raw_Visible(lcid, &v));
        return v != VARIANT_FALSE;
    }
    void SetVisible(int32_t lcid, bool value) {
        OleCheck(raw_SetVisible(lcid, value ? VARIANT_TRUE : VARIANT_FALSE));
    }
    void Quit() { OleCheck(raw_Quit()); }
};
using _ApplicationPtr = ComPtr<_Application>;

// Sends the cell writes a server holds back (write-behind); optional.
class IWriteBehind : public IUnknown {
public:
    static const TGUID& IID() { return IID_IWriteBehind; }
    virtual HRESULT Flush() = 0;
};

// Drops the server's connection to the office at once: a call blocked on it
// ends as when its deadline passes, later calls fail as disconnected. Safe
// from any thread while a call runs; optional.
class ILinkControl : public IUnknown {
public:
    static const TGUID& IID() { return IID_ILinkControl; }
    virtual HRESULT DropLink() = 0;
    // Said once by a client that connects from a thread of its own, right
    // after the connect that gave this object: `taken`, the object reached
    // its caller, and a server process that this connect started runs on
    // after the program, as one the user started would; else the connect
    // was let go (Cancel while it ran), and the server ends such a process
    // as soon as nothing else of the program uses it. Until said, a started
    // server process ends with the program. Safe from any thread.
    virtual HRESULT ConnectTaken(bool taken) = 0;
};

// The member a call of ILocalCalls::IsLocal is about.
enum class TLocalMember { Invoke, Cells, Release };

// Tells which calls of an object the server answers from its own memory
// right now: no other process, nothing that can block (a cell write that
// only queues, a range that only builds an object). A client that makes the
// server's calls on a thread of its own may make these on the calling thread
// instead, as long as it never enters the server from two threads at once
// and asks right before the call. `dispid`, `flags` and `args` describe an
// Invoke; Cells is _Application::raw_Cells; Release the release of the
// client's last reference. Optional; false when unsure.
class ILocalCalls : public IUnknown {
public:
    static const TGUID& IID() { return IID_ILocalCalls; }
    virtual bool IsLocal(TLocalMember member, DISPID dispid, uint16_t flags, const Variant* args, size_t count) = 0;
};

// Held by the client around a call that IsLocal has just declared local, on
// the calling thread: the server may leave out what guards a call that
// reaches another process (its deadline).
class TLocalCallScope {
public:
    TLocalCallScope();
    ~TLocalCallScope();
    TLocalCallScope(const TLocalCallScope&) = delete;
    TLocalCallScope& operator=(const TLocalCallScope&) = delete;
};
// True on a thread while it holds a TLocalCallScope.
bool InLocalCall();

// ------------------------------------------------------------ the component

enum TConnectKind { ckRunningOrNew, ckNewInstance, ckRunningInstance };

class TExcelApplication : public TComponent {
    CLASSLIB_CLASS(TExcelApplication, TComponent)
public:
    explicit TExcelApplication(TComponent* AOwner);
    // Disconnects (Quit first when AutoQuit is on); never raises.
    ~TExcelApplication() override;

    TConnectKind ConnectKind() const { return connectKind_; }
    void SetConnectKind(TConnectKind kind) { connectKind_ = kind; }
    // Stored only: nothing connects on its own; Connect does, and so does
    // the first member call while unconnected.
    bool AutoConnect() const { return autoConnect_; }
    void SetAutoConnect(bool value) { autoConnect_ = value; }
    bool AutoQuit() const { return autoQuit_; }
    void SetAutoQuit(bool value) { autoQuit_ = value; }
    // Remote servers are not supported: Connect raises while it is not empty.
    const String& RemoteMachineName() const { return remoteMachineName_; }
    void SetRemoteMachineName(const String& name) { remoteMachineName_ = name; }

    // Attaches to the running instance, else starts a new one, as ConnectKind
    // says. Does nothing when connected. Every failure raises EOleSysError.
    void Connect();
    // Sends pending writes, then drops the connection without Quit. Raises
    // when the pending writes cannot be sent; the connection is dropped anyway.
    void Disconnect();
    bool Connected() const { return static_cast<bool>(app_); }

    // The `_Application` interface; connects first when needed.
    _ApplicationPtr DefaultInterface();

    WorkbooksPtr Workbooks() { return DefaultInterface()->GetWorkbooks(); }
    ExcelRange Cells() { return DefaultInterface()->Cells(); }
    bool Visible(int32_t lcid) { return DefaultInterface()->Visible(lcid); }
    void SetVisible(int32_t lcid, bool value) { DefaultInterface()->SetVisible(lcid, value); }
    void Quit() { DefaultInterface()->Quit(); }

private:
    TConnectKind connectKind_ = ckRunningOrNew;
    bool autoConnect_ = false;
    bool autoQuit_ = false;
    String remoteMachineName_;
    _ApplicationPtr app_;
};

}  // namespace classlib
