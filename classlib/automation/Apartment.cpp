// Apartment: the office thread, the calls handed to it and the proxies.
//
//   office thread   TApartment: a queue of calls and releases, one thread
//   one call        TCall: what the caller and the office thread share
//   connection      TConnection: the office thread of one connect and the
//                   server's link control, shared by its proxies
//   proxies         one per interface; each holds one reference to the
//                   server's object, released on the office thread
//   direct calls    TDirect: a call the server says it answers from its own
//                   memory (ILocalCalls) runs on the calling thread, while
//                   the office thread has nothing to do
#include "classlib/automation/Apartment.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "classlib/automation/Excel.h"
#include "classlib/core/Waits.h"

namespace classlib {

namespace {

using Clock = std::chrono::steady_clock;
// How long either side spins before it sleeps: an in-process call, and the
// next call of an export, come well within it.
constexpr auto kSpin = std::chrono::microseconds(50);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

class TApartment;

// ------------------------------------------------------------------ one call

struct TCall final : TWait, std::enable_shared_from_this<TCall> {
    // The members come in the order the two threads touch them: the first
    // cache lines carry what every call needs, the rest only what some need
    // (each line the other thread touches costs a transfer between cores).
    std::atomic<bool> done{false};
    // The fast way: the caller spins on `done`. Only a caller that sleeps
    // (Block, OnDone) sets `watched`, and only then does the finish lock.
    std::atomic<bool> watched{false};
    bool errorInfo = false; // `info` holds an explanation
    HRESULT hr = S_OK;
    size_t argc = 0;
    IUnknown* object = nullptr;  // an interface the call gave, counted once
    ILocalCalls* local = nullptr;  // of `object`, when it has one; counted
    std::function<void(TCall&)> body;     // runs on the office thread
    std::array<Variant, 2> few;           // arguments: two inline (a cell's address twice)
    Variant result;

    void (*cancel)(void*) = nullptr;  // drops the connection, from the caller's thread
    void* cancelContext = nullptr;
    const char* phase = "";
    std::vector<Variant> many;  // more arguments
    std::mutex mutex;
    std::condition_variable finished;
    void (*wake)(void*) = nullptr;  // under mutex
    void* wakeContext = nullptr;
    bool abandoned = false;  // under mutex: nobody takes the outputs
    std::shared_ptr<TCall> keepAlive;  // under mutex: set when let go, dropped at the end
    TExcepInfo excep;
    TOleErrorInfo info;
    WideString text;
    int32_t number = 0;
    VARIANT_BOOL flag = VARIANT_FALSE;
    std::exception_ptr failure;  // a C++ exception that escaped the server
    TPositionSink position;      // what the server says of its progress (ReportPosition)

    void SetArgs(const Variant* args, size_t count) {
        argc = count;
        if (count <= few.size())
            std::copy(args, args + count, few.begin());
        else
            many.assign(args, args + count);
    }
    Variant* Args() { return argc <= few.size() ? few.data() : many.data(); }


    ~TCall() override {
        // Reached with an object only when the caller let go of the call:
        // the office thread ran it, so this runs there.
        if (local) local->Release();
        if (object) object->Release();
    }

    bool Done() const override { return done.load(std::memory_order_acquire); }
    const char* Phase() const override { return phase; }
    bool Position(int& d, int& t, const char*& w) const override { return position.Get(d, t, w); }
    void Cancel() override {
        if (cancel) cancel(cancelContext);
    }
    bool Block(int ms) override {
        watched.store(true);
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Done(); });
        return Done();
    }
    void OnDone(void (*w)(void*), void* context) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            wake = w;
            wakeContext = context;
        }
        watched.store(true);
        if (done.load()) w(context);  // ended meanwhile: a second wake does no harm
    }

    // On the office thread. `apartment` (null for a nested call) counts the
    // job as done, `ran` things with `after` released, before the caller
    // sees the call done: its next call may then be a direct one.
    void Execute(TApartment* apartment = nullptr, size_t ran = 0, std::vector<IUnknown*>* after = nullptr);
};
using TCallPtr = std::shared_ptr<TCall>;

// --------------------------------------------------------- the office thread

class TApartment : public std::enable_shared_from_this<TApartment> {
public:
    // The office thread of new connects: a fresh one after a retirement.
    static std::shared_ptr<TApartment> Current() {
        static std::mutex mutex;
        static auto* current = new std::shared_ptr<TApartment>;  // lives as long as the process
        std::lock_guard<std::mutex> lock(mutex);
        if (!*current || (*current)->Retired()) {
            auto a = std::shared_ptr<TApartment>(new TApartment);
            std::thread thread([a] { a->Run(); });
            a->id_ = thread.get_id();
            thread.detach();  // it ends by itself once retired and idle
            *current = a;
        }
        return *current;
    }

    bool OnThread() const { return std::this_thread::get_id() == id_; }
    bool Retired() const { return retired_.load(); }

    void Post(TCallPtr call) { Push(Job{std::move(call), {}}); }

    // The direct way, for TDirect: true when the server may be entered on
    // the calling thread now, until Leave. Only while this office thread
    // runs nothing and nothing is queued or pending for it (so a direct call
    // never overtakes a call or release handed over before it): while the
    // entry is held the office thread starts nothing, and while it runs
    // something the entry cannot be had. The server is never entered by two
    // threads at once.
    bool TryEnter() {
        if (retired_.load()) return false;
        if (entry_.test_and_set(std::memory_order_acquire)) return false;
        if (outstanding_.load(std::memory_order_acquire) != 0) {
            entry_.clear(std::memory_order_release);
            return false;
        }
        return true;
    }
    void Leave() { entry_.clear(std::memory_order_release); }
    // The quick way for a call its caller waits for: one slot that the
    // office thread polls, free unless a call waits already (a nested one
    // goes through Post). The caller keeps the call alive until it is done.
    bool Offer(TCall* call) {
        TCall* none = nullptr;
        outstanding_.fetch_add(1);
        if (!mailbox_.compare_exchange_strong(none, call)) {
            outstanding_.fetch_sub(1);
            return false;
        }
        if (sleeping_.load()) {
            std::lock_guard<std::mutex> lock(sleepMutex_);
            ready_.notify_one();
        }
        return true;
    }
    // Releases ride with the jobs (an export then hands over three jobs per
    // cell, not five), in order: after the last job queued, else before the
    // next one (the one running, if any, ends first).
    void PostRelease(IUnknown* object) {
        outstanding_.fetch_add(1);
        LockQueue();
        if (queue_.empty()) {
            releases_.push_back(object);
            releasing_.store(true, std::memory_order_relaxed);
        } else {
            queue_.back().after.push_back(object);
        }
        UnlockQueue();
    }

    // Runs what was posted (releases) without waiting for the next call.
    void Wake() { Push(Job{}); }

    // A call hangs after Cancel: this thread serves nobody new.
    void Retire() {
        retired_ = true;
        Push(Job{});
    }
    void AddProxy() { ++proxies_; }
    void RemoveProxy() {
        if (--proxies_ == 0 && retired_) Push(Job{});
    }

private:
    struct Job {
        TCallPtr call;                 // null: only wakes the thread
        std::vector<IUnknown*> after;  // released once the job has run
    };

    TApartment() = default;

    // The queue's lock is held for a push or a pop only: a spin lock, so
    // neither side ever sleeps on it. Sleeping is on ready_ alone.
    void LockQueue() {
        while (queueLock_.test_and_set(std::memory_order_acquire)) CpuRelax();
    }
    void UnlockQueue() { queueLock_.clear(std::memory_order_release); }

    // The office thread around everything it runs: waits out a direct call
    // (microseconds), and counts what it ran as done before it lets go.
    void Enter() {
        while (entry_.test_and_set(std::memory_order_acquire)) CpuRelax();
    }
    friend struct TCall;
    void Done(size_t ran) {
        outstanding_.fetch_sub(static_cast<int>(ran));
        entry_.clear(std::memory_order_release);
    }

    void Push(Job job) {
        outstanding_.fetch_add(1);
        LockQueue();
        queue_.push_back(std::move(job));
        UnlockQueue();
        // Counted once queued; either the office thread sees the count before
        // it sleeps, or this sees it asleep and wakes it.
        queued_.fetch_add(1);
        if (sleeping_.load()) {
            std::lock_guard<std::mutex> lock(sleepMutex_);
            ready_.notify_one();
        }
    }

    bool Pop(Job& job, std::vector<IUnknown*>& releases) {
        LockQueue();
        const bool got = !queue_.empty();
        if (got) {
            job = std::move(queue_.front());
            queue_.pop_front();
            releases.swap(releases_);
            releasing_.store(false, std::memory_order_relaxed);
        }
        UnlockQueue();
        if (got) queued_.fetch_sub(1);
        return got;
    }

    void Run() {
        std::vector<IUnknown*> releases;
        for (;;) {
            const auto until = Clock::now() + kSpin;
            for (unsigned i = 1; queued_.load(std::memory_order_acquire) <= 0 &&
                                 !mailbox_.load(std::memory_order_acquire);
                 ++i) {
                CpuRelax();
                if (i % 64 == 0 && Clock::now() >= until) break;
            }
            if (TCall* offered = mailbox_.exchange(nullptr)) {
                // Held while it runs: its caller may let go of it as soon as
                // it is done, while Execute still looks at it.
                const TCallPtr held = offered->shared_from_this();
                Enter();
                size_t ran = 1;
                // The slot was filled after these releases were posted: the
                // flag, set under the queue's lock before, is seen here.
                if (releasing_.load(std::memory_order_relaxed)) {
                    LockQueue();
                    releases.swap(releases_);
                    releasing_.store(false, std::memory_order_relaxed);
                    UnlockQueue();
                    for (IUnknown* r : releases) r->Release();
                    ran += releases.size();
                    releases.clear();
                }
                held->Execute(this, ran);
                continue;
            }
            Job job;
            if (Pop(job, releases)) {
                Enter();
                for (IUnknown* r : releases) r->Release();
                const size_t ran = 1 + releases.size() + job.after.size();
                releases.clear();
                if (job.call) {
                    job.call->Execute(this, ran, &job.after);
                } else {
                    for (IUnknown* r : job.after) r->Release();
                    Done(ran);
                }
                continue;
            }
            if (retired_ && proxies_ == 0) {
                LockQueue();
                const bool idle = queue_.empty() && releases_.empty() && !mailbox_.load();
                UnlockQueue();
                if (idle) return;
            }
            std::unique_lock<std::mutex> lock(sleepMutex_);
            sleeping_.store(true);
            ready_.wait(lock, [this] { return queued_.load() > 0 || mailbox_.load() || (retired_ && proxies_ == 0); });
            sleeping_.store(false);
        }
    }

    std::thread::id id_;
    // Each on a cache line of its own: the two threads poll them.
    alignas(64) std::atomic_flag queueLock_ = ATOMIC_FLAG_INIT;
    std::deque<Job> queue_;             // under queueLock_
    std::vector<IUnknown*> releases_;   // under queueLock_
    alignas(64) std::atomic<int> queued_{0};  // jobs pushed and not yet popped
    alignas(64) std::atomic<TCall*> mailbox_{nullptr};
    std::atomic<bool> releasing_{false};  // releases_ holds some (set under queueLock_)
    // Calls and releases handed over and not yet done; the entry to the
    // server, held by whichever thread runs server code.
    alignas(64) std::atomic<int> outstanding_{0};
    std::atomic_flag entry_ = ATOMIC_FLAG_INIT;
    alignas(64) std::mutex sleepMutex_;
    std::condition_variable ready_;
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> retired_{false};
    std::atomic<int> proxies_{0};
};
using TApartmentPtr = std::shared_ptr<TApartment>;

void TCall::Execute(TApartment* apartment, size_t ran, std::vector<IUnknown*>* after) {
    ClearOleErrorInfo();
    try {
        TPositionScope reports(&position);
        body(*this);
    } catch (...) {
        failure = std::current_exception();
        hr = E_UNEXPECTED;
    }
    // Whether the object answers some calls from memory is asked here,
    // on the server's thread, with the object.
    if (object) (void)object->QueryInterface(IID_ILocalCalls, reinterpret_cast<void**>(&local));
    TOleErrorInfo taken = TakeOleErrorInfo();
    if (taken.Set) {
        info = std::move(taken);
        errorInfo = true;
    }
    if (apartment) {
        if (after)
            for (IUnknown* r : *after) r->Release();
        apartment->Done(ran);
    }
    done.store(true);
    if (!watched.load()) return;
    void (*w)(void*) = nullptr;
    void* context = nullptr;
    std::shared_ptr<TCall> self;  // a call that was let go ends with this function
    {
        std::lock_guard<std::mutex> lock(mutex);
        w = wake;
        context = wakeContext;
        if (abandoned) {
            // Nobody takes them: let go of them here, on this thread.
            result = Variant();
            if (local) std::exchange(local, nullptr)->Release();
            if (object) std::exchange(object, nullptr)->Release();
            self = std::move(keepAlive);
        }
    }
    finished.notify_all();
    if (w) w(context);
}

class TConnection;
TCallPtr Perform(const std::shared_ptr<TApartment>& apartment, const char* phase, TConnection* connection,
                 std::function<void(TCall&)> body, const Variant* args = nullptr, size_t count = 0);

// ---------------------------------------------------------------- connection

class TConnection {
public:
    TConnection(TApartmentPtr apartment, ILinkControl* control)
        : apartment_(std::move(apartment)), control_(control) {}
    // The last proxy of the connection is gone: its releases are done before
    // this returns, so the server's objects never outlive their client (a
    // program may end right after).
    ~TConnection() {
        if (control_) apartment_->PostRelease(control_);
        if (apartment_->Retired() || apartment_->OnThread()) return;
        try {
            (void)Perform(apartment_, "Closing the connection", nullptr, [](TCall&) {});
        } catch (const std::exception&) {
            // Cancelled: the releases go on by themselves.
        }
    }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    const TApartmentPtr& Apartment() const { return apartment_; }
    bool Dropped() const { return dropped_.load(); }
    // From the caller's thread while a call may be running.
    void Drop() {
        if (control_ && !dropped_.exchange(true)) (void)control_->DropLink();
    }

private:
    TApartmentPtr apartment_;
    ILinkControl* control_;  // counted; released on the office thread
    std::atomic<bool> dropped_{false};
};
using TConnectionPtr = std::shared_ptr<TConnection>;

// Held while a call runs on the calling thread: the connection is not
// dropped and its office thread has nothing to do (TApartment::TryEnter).
// A local call never waits, so no event loop runs inside one.
class TDirect {
public:
    explicit TDirect(const TConnection& connection)
        : apartment_(!connection.Dropped() && connection.Apartment()->TryEnter() ? connection.Apartment().get()
                                                                                 : nullptr) {}
    ~TDirect() {
        if (apartment_) apartment_->Leave();
    }
    TDirect(const TDirect&) = delete;
    TDirect& operator=(const TDirect&) = delete;
    explicit operator bool() const { return apartment_ != nullptr; }

private:
    TApartment* apartment_;
};

const char* const kPhaseWaiting = "Waiting for the spreadsheet application";

// Hands `body` to the office thread of `apartment` and waits for it. Raises
// EAbort when the user cancelled; gives the call with its outputs otherwise.
TCallPtr Perform(const TApartmentPtr& apartment, const char* phase, TConnection* connection,
                 std::function<void(TCall&)> body, const Variant* args, size_t count) {
    auto call = std::make_shared<TCall>();
    call->phase = phase;
    call->body = std::move(body);
    if (connection) {
        call->cancel = [](void* c) { static_cast<TConnection*>(c)->Drop(); };
        call->cancelContext = connection;
    }
    call->SetArgs(args, count);
    if (apartment->OnThread()) {
        call->Execute();
    } else {
        if (!apartment->Offer(call.get())) apartment->Post(call);
        const auto until = Clock::now() + kSpin;
        for (unsigned i = 1; !call->Done(); ++i) {
            CpuRelax();
            if (i % 64 == 0 && Clock::now() >= until) break;
        }
        if (!call->Done() && WaitFor(*call) == TWaitResult::Cancelled) {
            bool hangs = false;
            {
                std::lock_guard<std::mutex> lock(call->mutex);
                if (!call->Done()) {
                    call->abandoned = hangs = true;
                    call->keepAlive = call;  // the office thread may still hold it by the slot
                }
            }
            if (hangs) apartment->Retire();
            // Outputs of a call that ended anyway go with the call; an
            // object it gave is released on the office thread.
            if (!hangs && call->local) apartment->PostRelease(std::exchange(call->local, nullptr));
            if (!hangs && call->object) apartment->PostRelease(std::exchange(call->object, nullptr));
            if (!hangs && call->result.VarType() == TVarType::varDispatch) {
                IDispatchPtr d = call->result.Dispatch();
                call->result = Variant();
                apartment->PostRelease(d.Detach());
            }
            ClearOleErrorInfo();
            throw EAbort("The export was cancelled");
        }
    }
    if (call->errorInfo)
        RestoreOleErrorInfo(std::move(call->info));
    else
        ClearOleErrorInfo();
    if (Failed(call->hr) && call->failure) std::rethrow_exception(call->failure);
    return call;
}

// ------------------------------------------------------------------- proxies

class TProxyMark {
public:
    virtual ~TProxyMark() = default;
    virtual IUnknown* Inner() const = 0;
};

template <typename I, typename... More>
class TProxy : public TUnknown<I, More...>, public TProxyMark {
public:
    TProxy(TConnectionPtr connection, I* inner, ILocalCalls* local = nullptr)
        : connection_(std::move(connection)), inner_(inner), local_(local) {
        connection_->Apartment()->AddProxy();
    }
    ~TProxy() override {
        TApartmentPtr apartment = connection_->Apartment();
        if (!ReleasedHere()) {
            if (local_) apartment->PostRelease(local_);
            apartment->PostRelease(inner_);
        }
        connection_.reset();
        apartment->RemoveProxy();
    }
    TProxy(const TProxy&) = delete;
    TProxy& operator=(const TProxy&) = delete;

    IUnknown* Inner() const override { return inner_; }

    HRESULT Invoke(DISPID dispid, uint16_t flags, const Variant* args, size_t count, Variant* result,
                   TExcepInfo* excep) override;

protected:

    // Runs `body` on the office thread; a retired one refuses at once.
    HRESULT Run(const char* phase, std::function<void(TCall&)> body, TCallPtr* kept = nullptr,
                const Variant* args = nullptr, size_t count = 0) {
        const TApartmentPtr& apartment = connection_->Apartment();
        if (apartment->Retired()) {
            SetOleSysErrorText("The connection to the office was dropped when an export was cancelled");
            return RPC_E_DISCONNECTED;
        }
        TCallPtr call = Perform(apartment, phase, connection_.get(), std::move(body), args, count);
        if (kept) *kept = call;
        return call->hr;
    }

    // Adopts an object that a call gave, as a proxy of interface P counted
    // once.
    template <typename P, typename Inner>
    Inner* Adopt(TCall& call) {
        auto* inner = static_cast<Inner*>(std::exchange(call.object, nullptr));
        ILocalCalls* local = std::exchange(call.local, nullptr);
        if (!inner) return nullptr;
        P* proxy = new P(connection_, inner, local);
        proxy->AddRef();
        return proxy;
    }
    // The same for an object that a direct call gave, inside its TDirect.
    template <typename P, typename Inner>
    Inner* AdoptHere(Inner* inner) {
        if (!inner) return nullptr;
        ILocalCalls* local = nullptr;
        (void)inner->QueryInterface(IID_ILocalCalls, reinterpret_cast<void**>(&local));
        P* proxy = new P(connection_, inner, local);
        proxy->AddRef();
        return proxy;
    }

    TConnectionPtr connection_;
    I* inner_;  // counted once; touched on the office thread, or inside a TDirect
    ILocalCalls* local_;  // of inner_, when it has one; counted

private:
    // The server says its object goes without a word to the office: it is
    // released on this thread.
    bool ReleasedHere() {
        if (!local_) return false;
        TDirect direct(*connection_);
        if (!direct || !local_->IsLocal(TLocalMember::Release, 0, 0, nullptr, 0)) return false;
        local_->Release();
        inner_->Release();
        return true;
    }
};

class TProxyDispatch final : public TProxy<IDispatch> {
public:
    using TProxy::TProxy;
};

const char* InvokePhase(DISPID dispid, uint16_t flags) {
    if (dispid == xlAutoFit && flags == DISPATCH_METHOD) return "Fitting columns";
    if (dispid == xlValue && flags == DISPATCH_PROPERTYPUT) return "Writing cells";
    if (dispid == xlValue && flags == DISPATCH_PROPERTYGET) return "Reading cells";
    return kPhaseWaiting;
}

// An argument that is one of our proxies goes to the server as its own object.
std::vector<Variant> Unwrapped(const Variant* args, size_t count) {
    std::vector<Variant> out(args, args + count);
    for (Variant& v : out) {
        if (v.VarType() != TVarType::varDispatch) continue;
        if (auto* mark = dynamic_cast<TProxyMark*>(v.Dispatch().get()))
            if (auto* d = dynamic_cast<IDispatch*>(mark->Inner())) v = Variant(IDispatchPtr(d));
    }
    return out;
}

template <typename I, typename... More>
HRESULT TProxy<I, More...>::Invoke(DISPID dispid, uint16_t flags, const Variant* args, size_t count, Variant* result,
                                   TExcepInfo* excep) {
    I* inner = inner_;
    const bool objects =
        std::any_of(args, args + count, [](const Variant& v) { return v.VarType() == TVarType::varDispatch; });
    if (local_ && !objects) {
        TDirect direct(*connection_);
        if (direct && local_->IsLocal(TLocalMember::Invoke, dispid, flags, args, count)) {
            // As on the office thread, with the same outputs.
            const TLocalCallScope scope;
            ClearOleErrorInfo();
            Variant out;
            TExcepInfo info;
            const HRESULT hr = inner->Invoke(dispid, flags, args, count, &out, &info);
            if (excep && Failed(hr)) *excep = std::move(info);
            if (out.VarType() == TVarType::varDispatch) {
                IDispatchPtr d = out.Dispatch();
                out = Variant();
                if (IDispatch* p = AdoptHere<TProxyDispatch, IDispatch>(d.Detach()))
                    out = Variant(IDispatchPtr::Attach(p));
                else
                    out = Variant(IDispatchPtr());
            }
            if (result) *result = std::move(out);
            return hr;
        }
    }
    const std::vector<Variant> unwrapped = objects ? Unwrapped(args, count) : std::vector<Variant>();
    TCallPtr call;
    HRESULT hr = Run(
        InvokePhase(dispid, flags),
        [inner, dispid, flags](TCall& c) {
            c.hr = inner->Invoke(dispid, flags, c.Args(), c.argc, &c.result, &c.excep);
            // An object result leaves the server's hands here, on its thread.
            if (c.result.VarType() == TVarType::varDispatch) {
                IDispatchPtr d = c.result.Dispatch();
                c.result = Variant();
                c.object = d.Detach();
                if (!c.object) c.result = Variant(IDispatchPtr());
            }
        },
        &call, objects ? unwrapped.data() : args, count);
    if (!call) return hr;
    if (excep && Failed(hr)) *excep = std::move(call->excep);
    if (IDispatch* d = Adopt<TProxyDispatch, IDispatch>(*call)) {
        Variant v(IDispatchPtr::Attach(d));
        if (result) *result = std::move(v);
    } else if (result) {
        *result = std::move(call->result);
    }
    return hr;
}

class TProxyWorkbook final : public TProxy<_Workbook> {
public:
    using TProxy::TProxy;

    HRESULT raw_Name(WideString* out) override {
        _Workbook* inner = inner_;
        TCallPtr call;
        HRESULT hr = Run(kPhaseWaiting, [inner](TCall& c) { c.hr = inner->raw_Name(&c.text); }, &call);
        if (call && out) *out = std::move(call->text);
        return hr;
    }
    HRESULT raw_Activate(int32_t lcid) override {
        _Workbook* inner = inner_;
        return Run(kPhaseWaiting, [inner, lcid](TCall& c) { c.hr = inner->raw_Activate(lcid); });
    }
    HRESULT raw_Close(const Variant& SaveChanges, int32_t lcid) override {
        _Workbook* inner = inner_;
        return Run(
            "Closing the workbook", [inner, lcid](TCall& c) { c.hr = inner->raw_Close(c.Args()[0], lcid); }, nullptr,
            &SaveChanges, 1);
    }
};

class TProxyWorkbooks final : public TProxy<Workbooks> {
public:
    using TProxy::TProxy;

    HRESULT raw_Add(const Variant& Template, int32_t lcid, _Workbook** out) override {
        Workbooks* inner = inner_;
        TCallPtr call;
        HRESULT hr = Run(
            "Adding a workbook",
            [inner, lcid](TCall& c) {
                _Workbook* w = nullptr;
                c.hr = inner->raw_Add(c.Args()[0], lcid, &w);
                c.object = w;
            },
            &call, &Template, 1);
        if (call) Deliver(*call, out);
        return hr;
    }
    HRESULT raw_Count(int32_t* out) override {
        Workbooks* inner = inner_;
        TCallPtr call;
        HRESULT hr = Run(kPhaseWaiting, [inner](TCall& c) { c.hr = inner->raw_Count(&c.number); }, &call);
        if (call && out) *out = call->number;
        return hr;
    }
    HRESULT raw_Item(const Variant& Index, _Workbook** out) override {
        Workbooks* inner = inner_;
        TCallPtr call;
        HRESULT hr = Run(
            kPhaseWaiting,
            [inner](TCall& c) {
                _Workbook* w = nullptr;
                c.hr = inner->raw_Item(c.Args()[0], &w);
                c.object = w;
            },
            &call, &Index, 1);
        if (call) Deliver(*call, out);
        return hr;
    }

private:
    void Deliver(TCall& call, _Workbook** out) {
        _Workbook* w = Adopt<TProxyWorkbook, _Workbook>(call);
        if (out)
            *out = w;
        else if (w)
            w->Release();
    }
};

class TProxyApplication final : public TProxy<_Application, IWriteBehind> {
public:
    TProxyApplication(TConnectionPtr connection, _Application* inner, IWriteBehind* writeBehind, ILocalCalls* local)
        : TProxy(std::move(connection), inner, local), writeBehind_(writeBehind) {}
    ~TProxyApplication() override {
        if (cells_) cells_->Release();
        if (writeBehind_) connection_->Apartment()->PostRelease(writeBehind_);
    }

    HRESULT raw_Workbooks(classlib::Workbooks** out) override {
        _Application* inner = inner_;
        TCallPtr call;
        HRESULT hr = Run(
            kPhaseWaiting,
            [inner](TCall& c) {
                classlib::Workbooks* w = nullptr;
                c.hr = inner->raw_Workbooks(&w);
                c.object = w;
            },
            &call);
        if (call) Deliver<TProxyWorkbooks, classlib::Workbooks>(*call, out);
        return hr;
    }
    HRESULT raw_Cells(IDispatch** out) override {
        _Application* inner = inner_;
        if (local_) {
            // A proxy replaced here goes once the direct call has ended: its
            // release may be a direct call of its own.
            struct Later {
                IDispatch* proxy = nullptr;
                ~Later() {
                    if (proxy) proxy->Release();
                }
            } replaced;
            TDirect direct(*connection_);
            if (direct && local_->IsLocal(TLocalMember::Cells, 0, 0, nullptr, 0)) {
                const TLocalCallScope scope;
                ClearOleErrorInfo();
                IDispatch* d = nullptr;
                const HRESULT hr = inner->raw_Cells(&d);
                // While the server gives the same range of all cells (every
                // cell write asks for it), it keeps the same proxy.
                if (d && d == cellsInner_) {
                    d->Release();  // the proxy holds its own count
                    cells_->AddRef();
                    Deliver<IDispatch>(cells_, out);
                    return hr;
                }
                IDispatch* p = AdoptHere<TProxyDispatch, IDispatch>(d);
                replaced.proxy = cells_;
                cells_ = p;
                cellsInner_ = d;
                if (p) p->AddRef();
                Deliver(p, out);
                return hr;
            }
        }
        TCallPtr call;
        HRESULT hr = Run(
            kPhaseWaiting,
            [inner](TCall& c) {
                IDispatch* d = nullptr;
                c.hr = inner->raw_Cells(&d);
                c.object = d;
            },
            &call);
        if (call) Deliver<TProxyDispatch, IDispatch>(*call, out);
        return hr;
    }
    HRESULT raw_Visible(int32_t lcid, VARIANT_BOOL* out) override {
        _Application* inner = inner_;
        TCallPtr call;
        HRESULT hr = Run(kPhaseWaiting, [inner, lcid](TCall& c) { c.hr = inner->raw_Visible(lcid, &c.flag); }, &call);
        if (call && out) *out = call->flag;
        return hr;
    }
    HRESULT raw_SetVisible(int32_t lcid, VARIANT_BOOL value) override {
        _Application* inner = inner_;
        return Run("Showing the workbook",
                   [inner, lcid, value](TCall& c) { c.hr = inner->raw_SetVisible(lcid, value); });
    }
    HRESULT raw_Quit() override {
        _Application* inner = inner_;
        return Run("Closing the spreadsheet application", [inner](TCall& c) { c.hr = inner->raw_Quit(); });
    }
    HRESULT Flush() override {
        IWriteBehind* inner = writeBehind_;
        return Run("Sending pending cells", [inner](TCall& c) { c.hr = inner->Flush(); });
    }

protected:
    void* Find(const TGUID& iid) override {
        if (iid == IID_IWriteBehind) return writeBehind_ ? static_cast<IWriteBehind*>(this) : nullptr;
        return TProxy::Find(iid);
    }

private:
    template <typename P, typename Inner>
    void Deliver(TCall& call, Inner** out) {
        Deliver(Adopt<P, Inner>(call), out);
    }
    template <typename Inner>
    static void Deliver(Inner* p, Inner** out) {
        if (out)
            *out = p;
        else if (p)
            p->Release();
    }

    IWriteBehind* writeBehind_;  // counted; released on the office thread
    // The proxy of the range of all cells that a local Cells gave last, and
    // the server's object inside it (which the proxy keeps).
    IDispatch* cells_ = nullptr;
    IDispatch* cellsInner_ = nullptr;
};

// ------------------------------------------------------------------- server

class TOfficeThreadServer final : public IClassServer {
public:
    explicit TOfficeThreadServer(TClassServerPtr server) : server_(std::move(server)) {}

    HRESULT GetActiveObject(IUnknown** out) override {
        return Connect("Connecting to the spreadsheet application", false, out);
    }
    HRESULT CreateInstance(IUnknown** out) override {
        return Connect("Starting the spreadsheet application", true, out);
    }

private:
    // What a connect finds out about the object, on the office thread. What
    // no proxy took is released there too, whichever thread lets go last.
    struct TFound {
        explicit TFound(TApartmentPtr a) : apartment(std::move(a)) {}
        ~TFound() {
            // A connect whose object never reached the caller: let go.
            if (control) control->ConnectTaken(false);
            for (IUnknown* p : {static_cast<IUnknown*>(app), static_cast<IUnknown*>(writeBehind),
                                static_cast<IUnknown*>(control), static_cast<IUnknown*>(local),
                                static_cast<IUnknown*>(dispatch)})
                if (p) apartment->PostRelease(p);
            // Nothing may follow them (a let-go connect): they go now.
            apartment->Wake();
        }
        TFound(const TFound&) = delete;
        TFound& operator=(const TFound&) = delete;
        TApartmentPtr apartment;
        _Application* app = nullptr;
        IWriteBehind* writeBehind = nullptr;
        ILinkControl* control = nullptr;
        ILocalCalls* local = nullptr;
        IDispatch* dispatch = nullptr;
    };

    HRESULT Connect(const char* phase, bool create, IUnknown** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        TApartmentPtr apartment = TApartment::Current();
        TClassServerPtr server = server_;
        auto found = std::make_shared<TFound>(apartment);
        // Nothing to drop before the connection exists: Cancel lets go of a
        // connect that hangs.
        TCallPtr call = Perform(apartment, phase, nullptr, [server, create, found](TCall& c) {
            IUnknown* unknown = nullptr;
            c.hr = create ? server->CreateInstance(&unknown) : server->GetActiveObject(&unknown);
            if (Failed(c.hr) || !unknown) return;
            IUnknownPtr object = IUnknownPtr::Attach(unknown);
            found->app = object.Query<_Application>().Detach();
            found->writeBehind = object.Query<IWriteBehind>().Detach();
            found->control = object.Query<ILinkControl>().Detach();
            found->local = object.Query<ILocalCalls>().Detach();
            if (!found->app) found->dispatch = object.Query<IDispatch>().Detach();
            // Neither: nothing to serve; the object goes with `object`.
        });
        if (Failed(call->hr)) return call->hr;
        if (!found->app && !found->dispatch) {
            SetOleSysErrorText("The spreadsheet server gave an object without a dispatch interface");
            return E_NOINTERFACE;
        }
        if (found->control) found->control->ConnectTaken(true);
        auto connection = std::make_shared<TConnection>(apartment, std::exchange(found->control, nullptr));
        if (found->app)
            *out = static_cast<_Application*>(new TProxyApplication(connection, std::exchange(found->app, nullptr),
                                                                    std::exchange(found->writeBehind, nullptr),
                                                                    std::exchange(found->local, nullptr)));
        else
            *out = new TProxyDispatch(connection, std::exchange(found->dispatch, nullptr));
        (*out)->AddRef();
        return call->hr;
    }

    TClassServerPtr server_;
};

}  // namespace

TClassServerPtr ServeOnOfficeThread(TClassServerPtr server) {
    return server ? std::make_shared<TOfficeThreadServer>(std::move(server)) : nullptr;
}

}  // namespace classlib
