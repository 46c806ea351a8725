// OfficeLink: one UNO bridge to one running office, how it is reached
// (attach on the pipe, or start soffice and attach within a deadline), the
// watchdog that puts a deadline on every remote call, and the mapping of UNO
// failures to result codes with a clear text.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/connection/XConnection.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include "classlib/automation/ComObj.h"
#include "classlib/automation/Excel.h"
#include "classlib/automation/Office.h"
#include "spreadsheet/calc/OfficeProcess.h"

namespace calc {

namespace css = com::sun::star;
using css::uno::Reference;
using classlib::HRESULT;
using classlib::String;

class OfficeLink {
public:
    ~OfficeLink();

    // The link to the office on the settings' pipe; throws LinkError
    // (MK_E_UNAVAILABLE when nothing listens there).
    static std::shared_ptr<OfficeLink> Attach(const classlib::TOfficeSettings& settings);
    // Spawns the office and attaches within the start deadline. A start
    // that fails ends the office it spawned.
    static std::shared_ptr<OfficeLink> Start(const classlib::TOfficeSettings& settings);
    // The office process that Start spawned for this link; null for a link
    // that attached, or whose start was handed to an office already running.
    const std::shared_ptr<StartedOffice>& Started() const { return started_; }

    const Reference<css::frame::XDesktop2>& Desktop() const { return desktop_; }
    // The office process behind the link: the UNO object id of its desktop,
    // which the office makes from its own process id. Every link to one
    // office gives the same, an office started again another. Empty when
    // the id cannot be had.
    const String& OfficeId() const { return officeId_; }
    // The office's component context, fetched anew on every call (one remote
    // call) and kept by nobody here: for services made in the office by the
    // benchmarks' clients. Throws DisposedException once the link is dead.
    Reference<css::uno::XComponentContext> Context();
    int CallTimeoutMs() const { return callTimeoutMs_; }

    bool Dead() const { return dead_; }
    // Cheap unless a bridge of this process has ended since the last look
    // (the bridge reports a lost office within milliseconds); then one call
    // to the office, which raises when it is gone. Under a Deadline.
    void CheckAlive();
    // Alive as far as is known, and CheckAlive would not call the office now.
    bool Quiet() const;
    bool TimedOut() const { return timedOut_; }
    // Drops the bridge; blocked calls on it end with DisposedException.
    // Safe from any thread, more than once.
    void Dispose(bool timedOut);
    // Releases the desktop once the link is dead, so that a later link to
    // the same office maps fresh proxies. Only on the thread that makes the
    // calls, never while one runs (the watchdog only disposes).
    void ReleaseReferences();

private:
    OfficeLink() = default;
    void Open(const std::shared_ptr<OfficeLink>& self, const String& pipe, int timeoutMs);

    std::mutex mutex_;
    Reference<css::connection::XConnection> connection_;
    Reference<css::bridge::XBridge> bridge_;
    Reference<css::frame::XDesktop2> desktop_;
    String officeId_;
    std::shared_ptr<StartedOffice> started_;
    int callTimeoutMs_ = 30000;
    std::atomic<bool> dead_{false};
    uint64_t bridgesSeen_ = 0;  // ended bridges of the process at the last CheckAlive
    std::atomic<bool> timedOut_{false};
};

// A failure with its result code and text, thrown inside the module and
// turned into a result code at its surface.
struct LinkError {
    HRESULT code;
    String text;
    bool refusal;  // the office's or the module's refusal (EOleException)
};

// Arms the watchdog for one remote operation of `link`; disarms on scope end.
class Deadline {
public:
    Deadline(const std::shared_ptr<OfficeLink>& link, const char* what);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // One step of a long operation begins (a cell of a refused block written
    // again, one column fitted): the deadline of this thread's outermost
    // Deadline on `link` starts again, so each step has the whole deadline
    // and no step fails for the operation's size.
    static void Renew(const std::shared_ptr<OfficeLink>& link);

private:
    uint64_t ticket_;
};

// Runs `f` against the office and turns every failure into a result code,
// filling `excep` (when given) or the calling thread's error text. `f` has the
// link's deadline, unless it runs inside a local call (classlib::InLocalCall),
// which reaches no office: arming the watchdog was most of such a call's cost.
template <typename F>
HRESULT ResultOfOfficeCall(const std::shared_ptr<OfficeLink>& link, const char* what, classlib::TExcepInfo* excep, F&& f);

// What the module was doing, in the user's words, for the error texts
// ("Value" -> "writing a cell").
String Activity(const char* what);
// An office message without the source locations that the office appends
// (" at ./sc/source/...cxx:123").
String CleanOfficeMessage(const String& message);

// The last part of these helpers lives in the .cpp; the template calls it.
HRESULT Report(const LinkError& e, classlib::TExcepInfo* excep);
// The failure `failure` (normally std::current_exception()) as a link error.
LinkError Translate(const std::shared_ptr<OfficeLink>& link, const char* what, const std::exception_ptr& failure);

template <typename F>
HRESULT ResultOfOfficeCall(const std::shared_ptr<OfficeLink>& link, const char* what, classlib::TExcepInfo* excep, F&& f) {
    try {
        if (link && link->Dead()) throw LinkError{classlib::RPC_E_DISCONNECTED, "", false};
        if (link && !classlib::InLocalCall()) {
            Deadline d(link, what);
            f();
        } else {
            f();
        }
        return classlib::S_OK;
    } catch (...) {
        return Report(Translate(link, what, std::current_exception()), excep);
    }
}

}  // namespace calc
