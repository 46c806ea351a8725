// ComObj: result codes and their texts, class identifiers, errors, late
// binding and the class registry with its default, the Calc server module.
#include "classlib/automation/ComObj.h"
#include "classlib/automation/Office.h"

#include "classlib/automation/Apartment.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace classlib {

// ---------------------------------------------------------------- result codes

String SysErrorMessage(HRESULT code) {
    switch (code) {
    case S_OK: return "The operation completed successfully";
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "Interface not supported";
    case E_POINTER: return "Invalid pointer";
    case E_FAIL: return "Unspecified error";
    case E_UNEXPECTED: return "Catastrophic failure";
    case E_INVALIDARG: return "The parameter is incorrect";
    case E_OUTOFMEMORY: return "Not enough memory resources are available to complete this operation";
    case DISP_E_UNKNOWNINTERFACE: return "Unknown interface";
    case DISP_E_MEMBERNOTFOUND: return "Member not found";
    case DISP_E_PARAMNOTFOUND: return "Parameter not found";
    case DISP_E_TYPEMISMATCH: return "Type mismatch";
    case DISP_E_EXCEPTION: return "Exception occurred";
    case DISP_E_BADPARAMCOUNT: return "Invalid number of parameters";
    case REGDB_E_CLASSNOTREG: return "Class not registered";
    case MK_E_UNAVAILABLE: return "Operation unavailable";
    case CO_E_CLASSSTRING: return "Invalid class string";
    case CO_E_SERVER_EXEC_FAILURE: return "Server execution failed";
    case RPC_E_DISCONNECTED: return "The object invoked has disconnected from its clients";
    case RPC_E_REMOTE_DISABLED: return "Remote calls are not allowed for this process";
    case RPC_E_TIMEOUT: return "This operation returned because the timeout period expired";
    case RPC_E_SERVER_DIED: return "The server died during the call";
    default: break;
    }
    char buf[48];
    // The cast to unsigned makes a negative result code print as its plain eight hex digits, so an
    // unlisted 0x80040000 gives "Error 0x80040000".
    const int n = std::snprintf(buf, sizeof buf, "Error 0x%08X", static_cast<unsigned>(code));
    // snprintf reports the length it wanted, or a negative number on failure, so the length is
    // capped at the 47 characters the buffer can hold and a failure gives an empty string.
    return String(buf, n > 0 ? std::min(static_cast<size_t>(n), sizeof buf - 1) : 0);
}

// ------------------------------------------------------------- class identifiers

bool TGUID::operator==(const TGUID& o) const {
    return D1 == o.D1 && D2 == o.D2 && D3 == o.D3 && std::equal(D4, D4 + 8, o.D4);
}

// Orders field by field, with D4 compared byte by byte, so two identifiers are equivalent here
// exactly when operator== holds. The registry's map relies on that to find its keys.
bool TGUID::operator<(const TGUID& o) const {
    if (D1 != o.D1) return D1 < o.D1;
    if (D2 != o.D2) return D2 < o.D2;
    if (D3 != o.D3) return D3 < o.D3;
    return std::lexicographical_compare(D4, D4 + 8, o.D4, o.D4 + 8);
}

// Writes the braced upper-case form that StringToGUID reads back: 32 hex digits, 4 dashes and 2
// braces make 38 characters, which fit the 40-byte buffer with the terminator.
String TGUID::ToString() const {
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3,
                                D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
    return String(buf, n > 0 ? std::min(static_cast<size_t>(n), sizeof buf - 1) : 0);
}

namespace {
// Gives 0 to 15, or -1 for any other character; StringToGUID tests for the negative value before
// it combines two digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

TGUID StringToGUID(const String& text) {
    // {8-4-4-4-12}: 38 characters, dashes at fixed places.
    auto bad = [&]() -> EOleSysError {
        return EOleSysError(CO_E_CLASSSTRING, "Invalid class string: '" + text + "'");
    };
    // The length test comes first: it keeps front() and back() off an empty string and every index
    // in the loop below inside the text.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') throw bad();
    uint8_t bytes[16];
    size_t n = 0;
    // Index 0 and 37 are the braces. The digit groups between the dashes have even lengths, so a
    // pair never straddles a dash, and 4+2+2+2+6 pairs fill the 16 bytes exactly.
    for (size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-') throw bad();
            ++i;
            continue;
        }
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) throw bad();
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    TGUID g;
    // The text shows the numbers with the highest byte first, so "00024500" is read as bytes 00 02
    // 45 00 and becomes 0x00024500 whatever the machine's byte order. The casts come before the
    // shifts because a byte would otherwise widen to a signed int, which a shift by 24 can
    // overflow.
    g.D1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    g.D2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.D3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::copy(bytes + 8, bytes + 16, g.D4);
    return g;
}

// These are filled by run-time initialisers, so static initialisers in other source files must not
// count on their values. A mistyped literal would throw before main starts and end the program.
const TGUID CLASS_ExcelApplication = StringToGUID("{00024500-0000-0000-C000-000000000046}");
const TGUID IID__Application = StringToGUID("{000208D5-0000-0000-C000-000000000046}");
const TGUID IID_IUnknown = StringToGUID("{00000000-0000-0000-C000-000000000046}");
const TGUID IID_IDispatch = StringToGUID("{00020400-0000-0000-C000-000000000046}");

// -------------------------------------------------------------------- errors

EOleSysError::EOleSysError(HRESULT code) : EOleError(SysErrorMessage(code)), code_(code) {}
EOleSysError::EOleSysError(HRESULT code, String message) : EOleError(std::move(message)), code_(code) {}

// The base is built first, from description while it is still whole; only then is the text moved
// into description_. An empty description gives the message for the code, while description_ stays
// empty.
EOleException::EOleException(HRESULT code, String source, String description)
    : EOleSysError(code, description.empty() ? SysErrorMessage(code) : description),
      source_(std::move(source)),
      description_(std::move(description)) {}

namespace {
// What a failing call leaves behind to explain its result code. `set` tells a record with empty
// texts from no record, and `sysOnly` makes OleCheck raise a plain EOleSysError instead of an
// EOleException.
struct ErrorInfo {
    bool set = false;
    bool sysOnly = false;
    WideString source;
    WideString description;
};
// One record per thread, so an explanation is only seen by the thread that stored it unless it is
// carried over with TakeOleErrorInfo and RestoreOleErrorInfo.
thread_local ErrorInfo t_errorInfo;
}  // namespace

void SetOleErrorInfo(const WideString& source, const WideString& description) {
    t_errorInfo.set = true;
    t_errorInfo.sysOnly = false;
    t_errorInfo.source = source;
    t_errorInfo.description = description;
}

void SetOleSysErrorText(const String& text) {
    t_errorInfo.set = true;
    t_errorInfo.sysOnly = true;
    // Cleared so that the source of an earlier record does not stay beside the new text.
    t_errorInfo.source.clear();
    t_errorInfo.description = ToUtf16(text);
}

void ClearOleErrorInfo() {
    ErrorInfo& info = t_errorInfo;
    if (info.set || !info.source.empty() || !info.description.empty()) info = ErrorInfo();
}

// Empties this thread's record into the result, so a second call in a row returns one with Set
// false.
TOleErrorInfo TakeOleErrorInfo() {
    TOleErrorInfo info;
    info.Set = t_errorInfo.set;
    info.SysOnly = t_errorInfo.sysOnly;
    info.Source = std::move(t_errorInfo.source);
    info.Description = std::move(t_errorInfo.description);
    ClearOleErrorInfo();
    return info;
}

// Overwrites the whole record of the calling thread, so passing one with Set false also wipes what
// was there.
void RestoreOleErrorInfo(TOleErrorInfo info) {
    t_errorInfo.set = info.Set;
    t_errorInfo.sysOnly = info.SysOnly;
    t_errorInfo.source = std::move(info.Source);
    t_errorInfo.description = std::move(info.Description);
}

HRESULT OleCheck(HRESULT hr) {
    if (Succeeded(hr)) {
        // A success drops any leftover explanation, which would otherwise be attached to a later,
        // unrelated failure.
        if (t_errorInfo.set) ClearOleErrorInfo();
        return hr;
    }
    if (t_errorInfo.set) {
        // The record is moved out and cleared before the throw, so the next failure on this thread
        // does not report this one's text.
        ErrorInfo info = std::move(t_errorInfo);
        ClearOleErrorInfo();
        if (info.sysOnly) throw EOleSysError(hr, FromUtf16(info.description));
        throw EOleException(hr, FromUtf16(info.source), FromUtf16(info.description));
    }
    throw EOleSysError(hr);
}

// ---------------------------------------------------------------- late binding

Variant OleInvoke(IDispatch* object, DISPID dispid, uint16_t flags, const Variant* args, size_t count) {
    if (!object) throw EOleSysError(E_POINTER, "Automation call on a null object");
    Variant result;
    TExcepInfo excep;
    // Any record found after the call must come from the call itself, so older ones are dropped
    // first.
    ClearOleErrorInfo();
    HRESULT hr = object->Invoke(dispid, flags, args, count, &result, &excep);
    if (Failed(hr)) {
        if (hr == DISP_E_EXCEPTION || !excep.Description.empty()) {
            // The server's own code is used only if it denotes a failure. With hr DISP_E_EXCEPTION
            // and a Code of 0, the exception carries DISP_E_EXCEPTION, never a success code.
            HRESULT code = Failed(excep.Code) ? excep.Code : hr;
            throw EOleException(code, FromUtf16(excep.Source), FromUtf16(excep.Description));
        }
        // hr is a failure here, so this always throws, using the thread's record if the call left
        // one; the return below is reached only on success.
        OleCheck(hr);
    }
    return result;
}

IDispatchPtr GetObjectProperty(const IDispatchPtr& object, DISPID dispid, std::initializer_list<Variant> args) {
    Variant v = GetProperty(object, dispid, args);
    // The type is tested before the pointer is asked for, and an object variant holding null is
    // refused too, so callers get a usable object or an exception.
    if (v.VarType() != TVarType::varDispatch || !v.Dispatch())
        throw EOleSysError(DISP_E_TYPEMISMATCH, "Member " + IntToStr(dispid) + " gave " + v.Describe() +
                                                    ", not an object");
    return v.Dispatch();
}

// ------------------------------------------------------------- class registry

namespace {

// Entry point of a server module: the server for a class, or null.
using ModuleEntry = IClassServer* (*)(const TGUID* clsid);
// dlsym looks for exactly this string, so the module has to export its entry point under this
// unmangled name.
constexpr const char* kModuleEntry = "sheetcast_class_server";

// Loads the Calc server module on first use and hands on to its server.
// The module stays loaded: the office client libraries inside it do not
// support being unloaded.
class TModuleServer final : public IClassServer {
public:
    explicit TModuleServer(TGUID clsid) : clsid_(clsid) {}

    // The module's settings are checked first, on this side: a bad value
    // raises EOfficeSettingsError from the connect itself.
    HRESULT GetActiveObject(IUnknown** out) override {
        (void)OfficeSettings();
        // On null, Load has already stored the reason in the thread's error record; the code
        // returned here only classifies it, and Obtain turns the record into the message.
        IClassServer* s = Load();
        return s ? s->GetActiveObject(out) : REGDB_E_CLASSNOTREG;
    }
    HRESULT CreateInstance(IUnknown** out) override {
        (void)OfficeSettings();
        IClassServer* s = Load();
        return s ? s->CreateInstance(out) : REGDB_E_CLASSNOTREG;
    }

private:
    IClassServer* Load() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (server_) return server_;
        String path = CalcServerModulePath();
        // dlopen of a FIFO or a device would wait for a writer for good.
        struct stat st {};
        if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            SetOleErrorInfo(u"Sheetcast", ToUtf16(path.empty() ? String("SHEETCAST_CALC_MODULE is set but empty")
                                                               : "The spreadsheet server module could not be loaded: '" +
                                                                     path + "' is not a regular file"));
            return nullptr;
        }
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror's text is per thread in glibc, and Load runs under mutex_.
            const char* why = dlerror();  // NOLINT(concurrency-mt-unsafe)
            SetOleErrorInfo(u"Sheetcast", ToUtf16("The spreadsheet server module could not be loaded: " +
                                                  String(why ? why : path.c_str())));
            return nullptr;
        }
        auto entry = reinterpret_cast<ModuleEntry>(dlsym(handle, kModuleEntry));
        IClassServer* server = entry ? entry(&clsid_) : nullptr;
        if (!server) {
            SetOleErrorInfo(u"Sheetcast", ToUtf16("The spreadsheet server module " + path +
                                                  " does not serve the class " + clsid_.ToString()));
            return nullptr;
        }
        server_ = server;
        return server_;
    }

    TGUID clsid_;
    std::mutex mutex_;
    IClassServer* server_ = nullptr;  // owned by the module
};

// The mutex guards `registered`; calcDefault is set during construction and only read afterwards.
struct Registry {
    std::mutex mutex;
    std::map<TGUID, TClassServerPtr> registered;
    // The module's calls run on the office thread (Apartment.h).
    TClassServerPtr calcDefault = ServeOnOfficeThread(std::make_shared<TModuleServer>(CLASS_ExcelApplication));
};

Registry& TheRegistry() {
    static Registry* r = new Registry;  // never destroyed: servers may outlive static teardown
    return *r;
}

}  // namespace

// An explicit registration wins over the built-in default. The caller gets its own shared pointer,
// so the server survives being replaced meanwhile, and the lock is not held while it connects.
TClassServerPtr FindClassServer(const TGUID& clsid) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.registered.find(clsid);
    if (it != r.registered.end()) return it->second;
    if (clsid == CLASS_ExcelApplication) return r.calcDefault;
    return nullptr;
}

// Passing null just removes the entry, which for CLASS_ExcelApplication brings the default back.
// The replaced server is handed to the caller, so its last reference is not dropped under the
// lock.
TClassServerPtr RegisterClassServer(const TGUID& clsid, TClassServerPtr server) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    TClassServerPtr previous;
    auto it = r.registered.find(clsid);
    if (it != r.registered.end()) {
        previous = std::move(it->second);
        // The old entry has to go first, because emplace leaves an existing key untouched.
        r.registered.erase(it);
    }
    if (server) r.registered.emplace(clsid, std::move(server));
    return previous;
}

TClassRegistration::TClassRegistration(const TGUID& clsid, TClassServerPtr server)
    : clsid_(clsid), previous_(RegisterClassServer(clsid, std::move(server))) {}

// Puts back what the constructor replaced, or removes the entry if there was nothing. Nested
// registrations must therefore end in reverse order: if A is followed by B, ending A first would
// let B's end put A's server back.
TClassRegistration::~TClassRegistration() { RegisterClassServer(clsid_, std::move(previous_)); }

String CalcServerModulePath() {
    // The library never changes the environment; getenv races only with setenv.
    if (const char* env = std::getenv("SHEETCAST_CALC_MODULE")) return env;  // NOLINT(concurrency-mt-unsafe)
    Dl_info info{};
    String dir = ".";
    if (dladdr(reinterpret_cast<void*>(&CalcServerModulePath), &info) && info.dli_fname) {
        String self = info.dli_fname;
        size_t slash = self.rfind('/');
        if (slash != String::npos) dir = self.substr(0, slash);
    }
    return dir + "/libsheetcast-calc.so";
}

namespace {
IUnknownPtr Obtain(const TGUID& clsid, bool running) {
    TClassServerPtr server = FindClassServer(clsid);
    if (!server) throw EOleSysError(REGDB_E_CLASSNOTREG, "Class not registered: " + clsid.ToString());
    IUnknown* raw = nullptr;
    // Removes older explanations, so a record found after a failed connect belongs to that
    // connect.
    ClearOleErrorInfo();
    HRESULT hr = running ? server->GetActiveObject(&raw) : server->CreateInstance(&raw);
    // A server that reports success but hands out no object is treated as a failure, so callers
    // never receive a null pointer.
    if (Succeeded(hr) && !raw) hr = E_POINTER;
    if (Failed(hr)) {
        if (t_errorInfo.set) {
            ErrorInfo info = std::move(t_errorInfo);
            ClearOleErrorInfo();
            // Only the text is used: unlike OleCheck, a failed connect raises EOleSysError even
            // when the record names a source.
            throw EOleSysError(hr, FromUtf16(info.description));
        }
        throw EOleSysError(hr);
    }
    // By COM's rule the returned pointer already carries a reference for the caller; Attach takes
    // that one over instead of adding another.
    return IUnknownPtr::Attach(raw);
}
}  // namespace

IUnknownPtr GetActiveOleObject(const TGUID& clsid) { return Obtain(clsid, true); }
IUnknownPtr CreateComObject(const TGUID& clsid) { return Obtain(clsid, false); }

}  // namespace classlib
