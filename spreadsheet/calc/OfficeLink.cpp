// OfficeLink: reaching the office, deadlines and failure texts.
#include "spreadsheet/calc/OfficeLink.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>
#include <vector>

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <osl/file.hxx>
#include <osl/module.hxx>
#include <rtl/bootstrap.hxx>
#include <rtl/ustring.hxx>
#include <uno/environment.hxx>
#include <uno/lbnames.h>

extern char** environ;

namespace calc {

using namespace classlib;
using rtl::OUString;

namespace {

OUString U(const String& s) { return OUString::fromUtf8(s.c_str()); }
String S(const OUString& s) { return OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr(); }

// The local UNO context: made once, never destroyed (UNO must not be torn
// down by static destructors). Its type library must know the office's
// types (offapi), which the URE's own ini reaches only for programs inside
// the office directory: name them in-process, never through the
// environment, which a started office would inherit.
Reference<css::uno::XComponentContext> MakeLocalContext() {
    OUString lib;
    if (osl::Module::getUrlFromAddress(reinterpret_cast<oslGenericFunction>(&rtl_uString_new), lib)) {
        OUString dir = lib.copy(0, lib.lastIndexOf('/'));
        OUString more;
        if (!rtl::Bootstrap::get("URE_MORE_TYPES", more)) rtl::Bootstrap::set("URE_MORE_TYPES", "<" + dir + "/types>*");
    }
    return cppu::defaultBootstrap_InitialComponentContext();
}

Reference<css::uno::XComponentContext> LocalContext() {
    static auto* ctx = new Reference<css::uno::XComponentContext>(MakeLocalContext());
    return *ctx;
}

using Clock = std::chrono::steady_clock;

// One watchdog thread for all links. Arming is cheap (no wake-up), because
// it happens around every call; the thread looks every 25 ms and disposes
// the link of an operation whose deadline has passed, which ends the call
// blocked on it. Operations of several threads may be armed at once (a
// block of cells sent on the module's sender thread while the calling
// thread waits in a call of its own), each with its own deadline.
class Watchdog {
public:
    static Watchdog& Instance() {
        static auto* w = new Watchdog;  // the thread runs for the process's lifetime
        return *w;
    }

    uint64_t Arm(std::shared_ptr<OfficeLink> link, int timeoutMs) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t ticket = ++ticket_;
        armed_.push_back({ticket, Clock::now() + std::chrono::milliseconds(timeoutMs), std::move(link)});
        return ticket;
    }

    void Renew(uint64_t ticket, int timeoutMs) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Armed& a : armed_)
            if (a.ticket == ticket) a.deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    }

    void Disarm(uint64_t ticket) {
        std::shared_ptr<OfficeLink> released;  // dropped outside the lock
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < armed_.size(); ++i)
            if (armed_[i].ticket == ticket) {
                released = std::move(armed_[i].link);
                armed_.erase(armed_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
    }

private:
    struct Armed {
        uint64_t ticket;
        Clock::time_point deadline;
        std::shared_ptr<OfficeLink> link;
    };

    Watchdog() { std::thread([this] { Run(); }).detach(); }

    void Run() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            std::vector<std::shared_ptr<OfficeLink>> expired;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const Clock::time_point now = Clock::now();
                for (size_t i = 0; i < armed_.size();)
                    if (now >= armed_[i].deadline) {
                        expired.push_back(std::move(armed_[i].link));
                        armed_.erase(armed_.begin() + static_cast<std::ptrdiff_t>(i));
                    } else {
                        ++i;
                    }
            }
            for (const auto& link : expired) link->Dispose(true);
        }
    }

    std::mutex mutex_;
    uint64_t ticket_ = 0;
    std::vector<Armed> armed_;  // a few at most
};

thread_local int t_depth = 0;  // nested Deadlines keep the outer one
thread_local uint64_t t_ticket = 0;  // the outer one's

}  // namespace

Deadline::Deadline(const std::shared_ptr<OfficeLink>& link, const char*) : ticket_(0) {
    if (t_depth++ == 0) t_ticket = ticket_ = Watchdog::Instance().Arm(link, link->CallTimeoutMs());
}

void Deadline::Renew(const std::shared_ptr<OfficeLink>& link) {
    if (t_depth > 0 && link) Watchdog::Instance().Renew(t_ticket, link->CallTimeoutMs());
}

Deadline::~Deadline() {
    if (--t_depth == 0) Watchdog::Instance().Disarm(ticket_);
}

// ---------------------------------------------------------------- the link

namespace {
// Bridges of this process that ended, for any reason: an office that ended
// or closed the pipe, a link dropped here, or a bridge that ended because it
// had nothing left to carry (the bridges of one process share the proxies of
// one office's objects, so a second link's calls may travel over the first
// link's bridge).
std::atomic<uint64_t> g_bridgesEnded{0};

class BridgeWatch final : public cppu::WeakImplHelper1<css::lang::XEventListener> {
public:
    void SAL_CALL disposing(const css::lang::EventObject&) override { ++g_bridgesEnded; }
};
}  // namespace

bool OfficeLink::Quiet() const { return !dead_ && (g_bridgesEnded == bridgesSeen_ || !desktop_.is()); }

void OfficeLink::CheckAlive() {
    const uint64_t ended = g_bridgesEnded;
    if (ended == bridgesSeen_ || !desktop_.is()) return;
    bridgesSeen_ = ended;
    // One cheap call tells whether this link's office still answers; a lost
    // one raises DisposedException.
    desktop_->getCurrentComponent();
}

OfficeLink::~OfficeLink() { Dispose(false); }

void OfficeLink::Dispose(bool timedOut) {
    if (timedOut) timedOut_ = true;
    Reference<css::bridge::XBridge> bridge;
    Reference<css::connection::XConnection> connection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dead_.exchange(true) && !bridge_.is() && !connection_.is()) return;
        // The SDK's references have no move: copy, then clear the members.
        bridge = bridge_;
        connection = connection_;
        bridge_.clear();
        connection_.clear();
    }
    try {
        Reference<css::lang::XComponent> c(bridge, css::uno::UNO_QUERY);
        if (c.is())
            c->dispose();
        else if (connection.is())
            connection->close();
    } catch (const css::uno::Exception&) {
    }
}

Reference<css::uno::XComponentContext> OfficeLink::Context() {
    Reference<css::bridge::XBridge> bridge;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bridge = bridge_;
    }
    if (!bridge.is()) throw css::lang::DisposedException();
    return Reference<css::uno::XComponentContext>(bridge->getInstance("StarOffice.ComponentContext"),
                                                  css::uno::UNO_QUERY_THROW);
}

void OfficeLink::ReleaseReferences() {
    if (Dead()) desktop_.clear();
}

namespace {
// The bridge writes to the office's pipe from threads of its own; a write
// after the office has died raises SIGPIPE, whose default action ends this
// program. Ignored (unless the program handles it itself), the write fails
// and the call ends as a lost connection.
void IgnoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (sigaction(SIGPIPE, &ignore, nullptr) != 0) return;  // left at the default: nothing else to do
    });
}
}  // namespace

namespace {

// The object id that the C++ environment of this process holds for a proxy:
// that of the office object it stands for.
String ObjectId(const Reference<css::uno::XInterface>& object) {
    css::uno::Environment env(CPPU_CURRENT_LANGUAGE_BINDING_NAME);
    if (!env.is() || !env.get()->pExtEnv || !object.is()) return String();
    rtl_uString* oid = nullptr;
    env.get()->pExtEnv->getObjectIdentifier(env.get()->pExtEnv, &oid, object.get());
    if (!oid) return String();
    const OUString id(oid, SAL_NO_ACQUIRE);
    return OUStringToOString(id, RTL_TEXTENCODING_UTF8).getStr();
}

}  // namespace

void OfficeLink::Open(const std::shared_ptr<OfficeLink>& self, const String& pipe, int timeoutMs) {
    IgnoreBrokenPipes();
    Reference<css::uno::XComponentContext> local = LocalContext();
    Reference<css::connection::XConnector> connector = css::connection::Connector::create(local);
    Reference<css::connection::XConnection> connection;
    try {
        connection = connector->connect(U("pipe,name=" + pipe));
    } catch (const css::connection::NoConnectException&) {
        throw LinkError{MK_E_UNAVAILABLE, "No office is running on the pipe '" + pipe + "'", false};
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connection_ = connection;
    }
    // The handshake and the first calls can hang on an office that accepts
    // but does not answer: they run under the deadline too.
    callTimeoutMs_ = timeoutMs;
    uint64_t ticket = Watchdog::Instance().Arm(self, timeoutMs);
    try {
        Reference<css::bridge::XBridgeFactory2> factory = css::bridge::BridgeFactory::create(local);
        Reference<css::bridge::XBridge> bridge = factory->createBridge(OUString(), "urp", connection, nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (dead_) throw css::lang::DisposedException();
            bridge_ = bridge;
        }
        Reference<css::uno::XComponentContext> remote(bridge->getInstance("StarOffice.ComponentContext"),
                                                       css::uno::UNO_QUERY_THROW);
        desktop_ = css::frame::Desktop::create(remote);
        officeId_ = ObjectId(desktop_);
        bridgesSeen_ = g_bridgesEnded;
        Reference<css::lang::XComponent>(bridge, css::uno::UNO_QUERY_THROW)->addEventListener(new BridgeWatch);
    } catch (...) {
        Watchdog::Instance().Disarm(ticket);
        bool timedOut = timedOut_;
        Dispose(false);
        if (timedOut)
            throw LinkError{RPC_E_TIMEOUT,
                            "The office on the pipe '" + pipe + "' did not answer within " + IntToStr(timeoutMs) +
                                " ms; the connection was dropped",
                            false};
        throw LinkError{MK_E_UNAVAILABLE, "The office on the pipe '" + pipe + "' could not be reached", false};
    }
    Watchdog::Instance().Disarm(ticket);
}

std::shared_ptr<OfficeLink> OfficeLink::Attach(const TOfficeSettings& settings) {
    std::shared_ptr<OfficeLink> link(new OfficeLink);
    link->Open(link, settings.PipeName, std::max(1, std::min(settings.CallTimeoutMs, settings.StartTimeoutMs)));
    link->callTimeoutMs_ = settings.CallTimeoutMs;
    return link;
}

namespace {

bool HasDisplay() {
    // Nothing in the program sets the environment; getenv races only with setenv.
    const char* x = std::getenv("DISPLAY");          // NOLINT(concurrency-mt-unsafe)
    const char* w = std::getenv("WAYLAND_DISPLAY");  // NOLINT(concurrency-mt-unsafe)
    return (x && *x) || (w && *w);
}

}  // namespace

std::shared_ptr<OfficeLink> OfficeLink::Start(const TOfficeSettings& settings) {
    String program = ResolveOfficeProgram(settings.OfficePath);
    if (program.empty())
        throw LinkError{CO_E_SERVER_EXEC_FAILURE,
                        "The office program '" + settings.OfficePath + "' was not found; is LibreOffice installed?",
                        false};
    // A fixed argument vector, no shell.
    std::vector<String> args = {program};
    if (!settings.ProfileDir.empty()) {
        OUString url;
        if (osl::FileBase::getFileURLFromSystemPath(U(settings.ProfileDir), url) != osl::FileBase::E_None)
            throw LinkError{E_INVALIDARG, "The profile directory '" + settings.ProfileDir + "' is not a path", false};
        args.push_back("-env:UserInstallation=" + S(url));
    }
    args.push_back("--accept=pipe,name=" + settings.PipeName + ";urp;");
    args.push_back("--norestore");
    args.push_back("--nologo");
    args.push_back("--nodefault");
    bool headless = settings.Headless == THeadless::Always || (settings.Headless == THeadless::Auto && !HasDisplay());
    if (headless) args.push_back("--headless");
    // The office inherits the environment except a bootstrap override, which
    // would point it at the wrong installation.
    std::vector<String> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "URE_BOOTSTRAP=", 14) != 0) env.emplace_back(*e);

    // Its output goes nowhere: an office that outlives this program must not
    // hold this program's output pipes open. Until a client takes the link,
    // the office ends with this program (OfficeProcess.h); every failure
    // below ends it at once.
    std::shared_ptr<StartedOffice> office = StartedOffice::Spawn(args, env);
    auto fail = [&](const LinkError& e) {
        office->End();
        return e;
    };

    auto until = Clock::now() + std::chrono::milliseconds(settings.StartTimeoutMs);
    bool exited = false;
    for (;;) {
        int status = 0;
        if (!exited && office->Ended(status)) {
            exited = true;
            // Exit status 0 is a hand-over to an office already running
            // for this profile; anything else is a failed start.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                throw fail(LinkError{CO_E_SERVER_EXEC_FAILURE,
                                     "The office program '" + program + "' ended before it accepted connections" +
                                         (WIFEXITED(status) ? " (exit status " + IntToStr(WEXITSTATUS(status)) + ")"
                                                            : " (killed by signal " + IntToStr(WTERMSIG(status)) + ")"),
                                     false});
        }
        try {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            TOfficeSettings s = settings;
            s.StartTimeoutMs = static_cast<int>(std::max<long long>(left, 1000));
            auto link = Attach(s);
            // A hand-over: the office that answers is not this program's.
            if (!exited) link->started_ = office;
            return link;
        } catch (const LinkError& e) {
            if (e.code != MK_E_UNAVAILABLE) throw fail(e);
        }
        if (Clock::now() >= until)
            throw fail(LinkError{RPC_E_TIMEOUT,
                                 "The office did not accept connections on the pipe '" + settings.PipeName +
                                     "' within " + IntToStr(settings.StartTimeoutMs) + " ms",
                                 false});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// ---------------------------------------------------------------- failures

String Activity(const char* what) {
    static const struct {
        const char* what;
        const char* words;
    } kWords[] = {
        {"Cells", "reaching the sheet"},
        {"Range", "addressing a cell"},
        {"Value", "writing a cell"},
        {"AutoFit", "fitting the columns"},
        {"ColumnWidth", "reading a column width"},
        {"Visible", "showing the workbook"},
        {"Quit", "ending the office"},
        {"Workbooks.Add", "adding a workbook"},
        {"Workbooks.Count", "counting the workbooks"},
        {"Workbooks.Item", "finding a workbook"},
        {"Workbook.Name", "reading a workbook's name"},
        {"Workbook.Activate", "activating a workbook"},
        {"Workbook.Close", "closing a workbook"},
        {"sending pending cells", "writing the cells"},
    };
    for (const auto& w : kWords)
        if (std::strcmp(w.what, what) == 0) return w.words;
    return what;
}

String CleanOfficeMessage(const String& message) {
    // The office's debug locations: "at ./sc/source/ui/unoobj/cellsuno.cxx:4661",
    // "at /build/.../file.hxx:12".
    // Never destroyed: a program that ends while the office thread reports
    // a failure must not find it gone.
    static const auto* location = new std::regex(R"(\s*\bat\s+\S*/\S+\.[A-Za-z]+:\d+)");
    String text = std::regex_replace(message, *location, "");
    while (!text.empty() && (text.back() == ' ' || text.back() == ':' || text.back() == '\n')) text.pop_back();
    size_t start = text.find_first_not_of(" :\n");
    return start == String::npos ? String() : text.substr(start);
}

LinkError Translate(const std::shared_ptr<OfficeLink>& link, const char* what, const std::exception_ptr& failure) {
    auto lost = [&](const String& detail) {
        if (link && link->TimedOut())
            return LinkError{RPC_E_TIMEOUT,
                             "The office did not answer within " + IntToStr(link->CallTimeoutMs()) + " ms (" +
                                 Activity(what) + "); the connection was dropped",
                             false};
        if (link) link->Dispose(false);
        const String clean = CleanOfficeMessage(detail);
        return LinkError{RPC_E_DISCONNECTED,
                         "The connection to the office was lost (" + Activity(what) +
                             "); it may have been closed or killed" + (clean.empty() ? "" : ": " + clean),
                         false};
    };
    auto refused = [&](const String& detail) {
        const String clean = CleanOfficeMessage(detail);
        return LinkError{DISP_E_EXCEPTION,
                         "The spreadsheet application refused " + Activity(what) + (clean.empty() ? "" : ": " + clean),
                         true};
    };
    if (!failure) return LinkError{E_UNEXPECTED, Activity(what) + ": unknown failure", false};
    try {
        std::rethrow_exception(failure);
    } catch (const LinkError& e) {
        if (e.code == RPC_E_DISCONNECTED && e.text.empty()) return lost("");
        return e;
    } catch (const css::lang::DisposedException& e) {
        // An object of a live office that was disposed there (a closed
        // document) is that office's refusal; the bridge's own is the lost link.
        const bool bridge = e.Message.indexOf("URP bridge") >= 0;  // "Binary URP bridge disposed during call"
        if (link && !bridge && !link->Dead() && !link->TimedOut()) return refused(S(e.Message));
        return lost(S(e.Message));
    } catch (const css::uno::RuntimeException& e) {
        if (link && (link->Dead() || link->TimedOut())) return lost(S(e.Message));
        return refused(S(e.Message));
    } catch (const css::uno::Exception& e) {
        return refused(S(e.Message));
    } catch (const EOleSysError& e) {
        return LinkError{e.ErrorCode(), e.Message(), false};
    } catch (const std::bad_alloc&) {
        return LinkError{E_OUTOFMEMORY, "Out of memory", false};
    } catch (const std::exception& e) {
        return LinkError{E_FAIL, Activity(what) + ": " + e.what(), false};
    } catch (...) {
        return LinkError{E_UNEXPECTED, Activity(what) + ": unknown failure", false};
    }
}

HRESULT Report(const LinkError& e, TExcepInfo* excep) {
    if (e.refusal) {
        if (excep) {
            excep->Code = DISP_E_EXCEPTION;
            excep->Source = u"LibreOffice Calc";
            excep->Description = ToUtf16(e.text);
        } else {
            SetOleErrorInfo(u"LibreOffice Calc", ToUtf16(e.text));
        }
        return DISP_E_EXCEPTION;
    }
    SetOleSysErrorText(e.text);
    return e.code;
}

}  // namespace calc
