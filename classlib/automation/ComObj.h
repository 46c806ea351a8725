// ComObj: dispatch interfaces, result codes, class identifiers, the class
// registry and the late-binding calls of the automation layer.
//
// - `IUnknown` / `IDispatch` are reference-counted interfaces; `ComPtr<T>`
//   holds one reference and releases it on every way out of a scope.
//   `TUnknown<Primary, More...>` is the one IUnknown of every implementation
//   (the office thread's proxies, the Calc module, the in-memory server).
// - `IDispatch::Invoke` calls a member by dispatch identifier as a method, a
//   property get or a property put, with positional arguments in their
//   natural order (first argument first).
// - `GetProperty` / `PutProperty` / `CallMethod` are the late-binding calls
//   that raise: `EOleException` (the server's source and description) when
//   the server explains its refusal, else `EOleSysError` (the result code and
//   the system's text for it).
// - The class registry maps a class identifier to a server. The spreadsheet
//   application class defaults to the Calc server module, loaded with dlopen
//   on first connect (so a program without LibreOffice still starts); a test
//   registers its own server in-process with `TClassRegistration`.
// - `GetActiveOleObject` attaches to a running server, `CreateComObject`
//   starts one; both raise on failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "classlib/automation/Variants.h"

namespace classlib {

// ---------------------------------------------------------------- result codes

constexpr HRESULT MakeResult(uint32_t code) { return static_cast<HRESULT>(code); }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002);
constexpr HRESULT E_POINTER = MakeResult(0x80004003);
constexpr HRESULT E_FAIL = MakeResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeResult(0x8000FFFF);
constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057);
constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000E);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeResult(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeResult(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeResult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeResult(0x80020005);
constexpr HRESULT DISP_E_EXCEPTION = MakeResult(0x80020009);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeResult(0x8002000E);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeResult(0x80040154);
constexpr HRESULT MK_E_UNAVAILABLE = MakeResult(0x800401E3);
constexpr HRESULT CO_E_CLASSSTRING = MakeResult(0x800401F3);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeResult(0x80080005);
constexpr HRESULT RPC_E_DISCONNECTED = MakeResult(0x80010108);
constexpr HRESULT RPC_E_REMOTE_DISABLED = MakeResult(0x8001011C);
constexpr HRESULT RPC_E_TIMEOUT = MakeResult(0x8001011F);
constexpr HRESULT RPC_E_SERVER_DIED = MakeResult(0x80010007);

// The system's text for a result code, e.g. "Class not registered".
String SysErrorMessage(HRESULT code);

// ------------------------------------------------------------- class identifiers

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};

    bool operator==(const TGUID& o) const;
    bool operator!=(const TGUID& o) const { return !(*this == o); }
    bool operator<(const TGUID& o) const;
    // "{00024500-0000-0000-C000-000000000046}", upper-case hex.
    String ToString() const;
};

// Parses "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (hex digits of either case,
// braces required); raises EOleSysError(CO_E_CLASSSTRING) on anything else.
TGUID StringToGUID(const String& text);

// The spreadsheet application class and its application interface.
extern const TGUID CLASS_ExcelApplication;   // {00024500-0000-0000-C000-000000000046}
extern const TGUID IID__Application;         // {000208D5-0000-0000-C000-000000000046}
extern const TGUID IID_IUnknown;             // {00000000-0000-0000-C000-000000000046}
extern const TGUID IID_IDispatch;            // {00020400-0000-0000-C000-000000000046}

// ------------------------------------------------------------------ interfaces

class IUnknown {
public:
    static const TGUID& IID() { return IID_IUnknown; }
    // Gives the object's interface `iid` counted once more, or E_NOINTERFACE.
    virtual HRESULT QueryInterface(const TGUID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

// What a failed Invoke tells beyond its result code.
struct TExcepInfo {
    HRESULT Code = S_OK;
    WideString Source;
    WideString Description;
};

enum : uint16_t {
    DISPATCH_METHOD = 1,
    DISPATCH_PROPERTYGET = 2,
    DISPATCH_PROPERTYPUT = 4,
};

using DISPID = int32_t;

class IDispatch : public IUnknown {
public:
    static const TGUID& IID() { return IID_IDispatch; }
    // Calls member `dispid` as `flags` says with `count` positional arguments.
    // On DISP_E_EXCEPTION the server has filled `excep`.
    virtual HRESULT Invoke(DISPID dispid, uint16_t flags, const Variant* args, size_t count,
                           Variant* result, TExcepInfo* excep) = 0;
};

// One counted reference; copying adds one, destruction releases it.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
    // Takes an extra reference to `p`.
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.get())) {}  // NOLINT
    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        // Take o's reference first, then release ours: safe for self-moves.
        T* old = std::exchange(p_, std::exchange(o.p_, nullptr));
        if (old) old->Release();
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Adopts a reference that the caller already counted.
    static ComPtr Attach(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // Releases the current reference and gives the slot for an out-argument.
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &p_;
    }
    void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const ComPtr& o) const { return p_ == o.p_; }
    bool operator!=(const ComPtr& o) const { return p_ != o.p_; }

    // The interface `I` of the same object, or null when it has none.
    template <typename I>
    ComPtr<I> Query() const {
        ComPtr<I> out;
        if (p_) {
            void* raw = nullptr;
            if (Succeeded(p_->QueryInterface(I::IID(), &raw))) out = ComPtr<I>::Attach(static_cast<I*>(raw));
        }
        return out;
    }

private:
    T* p_ = nullptr;
};

using IUnknownPtr = ComPtr<IUnknown>;

// The IUnknown of an object that implements `Primary` and `More...`: one
// count that its last Release deletes the object at, and a QueryInterface
// that counts once more what Find gives. Find offers IUnknown, IDispatch when
// `Primary` is one, and every listed interface; an implementation that offers
// one only at times overrides it.
template <typename Primary, typename... More>
class TUnknown : public Primary, public More... {
public:
    HRESULT QueryInterface(const TGUID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = Find(iid);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        uint32_t n = --refs_;
        if (n == 0) delete this;
        return n;
    }

protected:
    // The interface `iid` of this object, not counted, or null.
    virtual void* Find(const TGUID& iid) {
        if (iid == IID_IUnknown || iid == Primary::IID()) return static_cast<Primary*>(this);
        if constexpr (std::is_base_of_v<IDispatch, Primary>)
            if (iid == IID_IDispatch) return static_cast<IDispatch*>(static_cast<Primary*>(this));
        void* found = nullptr;
        ((found = found ? found : iid == More::IID() ? static_cast<More*>(this) : nullptr), ...);
        return found;
    }

private:
    std::atomic<uint32_t> refs_{0};
};

// -------------------------------------------------------------------- errors

// Every failed automation call.
class EOleError : public Exception {
public:
    using Exception::Exception;
};

// A failure given as a result code, with the system's text for it (or a more
// precise text given by the layer that saw the failure).
class EOleSysError : public EOleError {
public:
    explicit EOleSysError(HRESULT code);
    EOleSysError(HRESULT code, String message);
    HRESULT ErrorCode() const { return code_; }

private:
    HRESULT code_;
};

// A call the server refused with its own explanation.
class EOleException : public EOleSysError {
public:
    EOleException(HRESULT code, String source, String description);
    const String& Source() const { return source_; }
    const String& Description() const { return description_; }

private:
    String source_;
    String description_;
};

// Servers explain the failure of an early-bound call here before returning
// its code; `OleCheck` takes the explanation on the calling thread.
void SetOleErrorInfo(const WideString& source, const WideString& description);
// A precise text for a failed result code (a lost connection, a deadline):
// OleCheck raises EOleSysError with it in place of the system's text.
void SetOleSysErrorText(const String& text);
void ClearOleErrorInfo();

// The calling thread's explanation, taken (and cleared) on the thread that
// made a call and put back on the thread that waits for it.
struct TOleErrorInfo {
    bool Set = false;
    bool SysOnly = false;  // SetOleSysErrorText's text, not a server's refusal
    WideString Source;
    WideString Description;
};
TOleErrorInfo TakeOleErrorInfo();
void RestoreOleErrorInfo(TOleErrorInfo info);

// Raises for a failed code: EOleException when the server left an
// explanation, EOleSysError otherwise. Returns a successful code.
HRESULT OleCheck(HRESULT hr);

// ---------------------------------------------------------------- late binding

// Invoke with raising: `flags` is DISPATCH_METHOD, _PROPERTYGET or _PROPERTYPUT.
Variant OleInvoke(IDispatch* object, DISPID dispid, uint16_t flags, const Variant* args, size_t count);

inline Variant GetProperty(const IDispatchPtr& object, DISPID dispid, std::initializer_list<Variant> args = {}) {
    return OleInvoke(object.get(), dispid, DISPATCH_PROPERTYGET, args.begin(), args.size());
}
inline void PutProperty(const IDispatchPtr& object, DISPID dispid, std::initializer_list<Variant> args) {
    OleInvoke(object.get(), dispid, DISPATCH_PROPERTYPUT, args.begin(), args.size());
}
inline Variant CallMethod(const IDispatchPtr& object, DISPID dispid, std::initializer_list<Variant> args = {}) {
    return OleInvoke(object.get(), dispid, DISPATCH_METHOD, args.begin(), args.size());
}
// A property get whose result is an object; raises EOleSysError
// (DISP_E_TYPEMISMATCH) when the server gives anything else.
IDispatchPtr GetObjectProperty(const IDispatchPtr& object, DISPID dispid, std::initializer_list<Variant> args = {});

// ------------------------------------------------------------- class registry

// A server for one class: attaches to its running object or makes a new one.
class IClassServer {
public:
    virtual ~IClassServer() = default;
    // The running object, or MK_E_UNAVAILABLE when none runs.
    virtual HRESULT GetActiveObject(IUnknown** out) = 0;
    // A new object; its server may be a process that was already running.
    virtual HRESULT CreateInstance(IUnknown** out) = 0;
};
using TClassServerPtr = std::shared_ptr<IClassServer>;

// The server registered for `clsid` (a test's, else the default), or null.
TClassServerPtr FindClassServer(const TGUID& clsid);
// Registers `server` for `clsid` (null removes the registration, so the
// default serves again); gives the registration it replaced.
TClassServerPtr RegisterClassServer(const TGUID& clsid, TClassServerPtr server);

// Registers a server for its lifetime and restores the previous one after.
class TClassRegistration {
public:
    TClassRegistration(const TGUID& clsid, TClassServerPtr server);
    ~TClassRegistration();
    TClassRegistration(const TClassRegistration&) = delete;
    TClassRegistration& operator=(const TClassRegistration&) = delete;

private:
    TGUID clsid_;
    TClassServerPtr previous_;
};

// The path of the Calc server module: $SHEETCAST_CALC_MODULE when set (a
// connect refuses it when empty or not a regular file), else
// libsheetcast-calc.so next to the automation library itself.
String CalcServerModulePath();

// Attaches to the running object of the class; raises EOleSysError
// (MK_E_UNAVAILABLE when none runs, REGDB_E_CLASSNOTREG when no server).
IUnknownPtr GetActiveOleObject(const TGUID& clsid);
// Makes a new object of the class; raises on failure.
IUnknownPtr CreateComObject(const TGUID& clsid);

}  // namespace classlib
