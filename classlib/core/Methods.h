// Methods: bound method pointers for events, and published methods by name.
//
// `TMethod<R(Args...)>` holds one object and one of its member functions with
// the event's signature. It is null until assigned; assigning replaces, nothing
// chains; two pointers are equal when object and method are the same.
//
// A class publishes named methods in a fixed order with CLASSLIB_PUBLISHED;
// `TObject::MethodAddress(name)` finds one (ignoring ASCII letter case) and
// gives an untyped `TMethodAny`, which `As<Signature>()` turns into a typed
// pointer after checking that the signatures agree.
#pragma once

#include <cstring>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "classlib/core/SysUtils.h"

namespace classlib {

class TObject;

namespace detail {
// Member function pointers are two words under the Itanium ABI; keep them as
// raw bytes so pointers to methods of different classes compare alike.
struct MethodBytes {
    unsigned char bytes[2 * sizeof(void*)] = {};
    bool operator==(const MethodBytes& o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }
};

template <typename M>
MethodBytes ToBytes(M m) {
    static_assert(sizeof(M) <= sizeof(MethodBytes::bytes), "unsupported member function pointer");
    MethodBytes b;
    std::memcpy(b.bytes, &m, sizeof(M));
    return b;
}

template <typename M>
M FromBytes(const MethodBytes& b) {
    M m;
    std::memcpy(&m, b.bytes, sizeof(M));
    return m;
}
}  // namespace detail

template <typename Signature>
class TMethod;

template <typename R, typename... Args>
class TMethod<R(Args...)> {
public:
    using Thunk = R (*)(TObject*, const detail::MethodBytes&, Args...);

    TMethod() = default;
    TMethod(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): `OnClick = nullptr`

    // `object` may be of a class derived from the method's class.
    template <typename O, typename C>
    TMethod(O* object, R (C::*method)(Args...))
        : object_(static_cast<C*>(object)), code_(detail::ToBytes(method)), thunk_(&Call<C>) {}

    // Builds a typed pointer from parts checked elsewhere (see TMethodAny).
    static TMethod FromParts(TObject* object, const detail::MethodBytes& code, Thunk thunk) {
        TMethod m;
        m.object_ = object;
        m.code_ = code;
        m.thunk_ = thunk;
        return m;
    }

    explicit operator bool() const { return thunk_ != nullptr && object_ != nullptr; }
    bool Assigned() const { return static_cast<bool>(*this); }

    R operator()(Args... args) const { return thunk_(object_, code_, std::forward<Args>(args)...); }

    bool operator==(const TMethod& o) const {
        return object_ == o.object_ && thunk_ == o.thunk_ && code_ == o.code_;
    }
    bool operator!=(const TMethod& o) const { return !(*this == o); }
    bool operator==(std::nullptr_t) const { return !Assigned(); }
    bool operator!=(std::nullptr_t) const { return Assigned(); }

    TObject* Data() const { return object_; }

    template <typename C>
    static R Call(TObject* object, const detail::MethodBytes& code, Args... args) {
        auto method = detail::FromBytes<R (C::*)(Args...)>(code);
        return (static_cast<C*>(object)->*method)(std::forward<Args>(args)...);
    }

private:
    TObject* object_ = nullptr;
    detail::MethodBytes code_;
    Thunk thunk_ = nullptr;
};

// One entry of a class's published method table: a name and a method that is
// not yet bound to an object.
struct TPublishedMethod {
    const char* Name = nullptr;
    std::type_index Signature = typeid(void);
    detail::MethodBytes Code;
    void (*Thunk)() = nullptr;  // the typed thunk, cast back by TMethodAny::As

    template <typename C, typename R, typename... Args>
    static TPublishedMethod Make(const char* name, R (C::*method)(Args...)) {
        TPublishedMethod p;
        p.Name = name;
        p.Signature = typeid(R(Args...));
        p.Code = detail::ToBytes(method);
        p.Thunk = reinterpret_cast<void (*)()>(&TMethod<R(Args...)>::template Call<C>);
        return p;
    }
};

// A published method bound to an object, whose signature is checked on use.
class TMethodAny {
public:
    TMethodAny() = default;
    TMethodAny(TObject* object, const TPublishedMethod* method) : object_(object), method_(method) {}

    explicit operator bool() const { return method_ != nullptr && object_ != nullptr; }
    const char* Name() const { return method_ ? method_->Name : ""; }

    template <typename Signature>
    bool Is() const {
        return method_ && method_->Signature == std::type_index(typeid(Signature));
    }

    // The typed pointer; raises EInvalidCast when the signatures differ.
    template <typename Signature>
    TMethod<Signature> As() const {
        if (!method_) return TMethod<Signature>();
        if (!Is<Signature>())
            throw EInvalidCast(String("Method '") + method_->Name + "' has the wrong signature for this event");
        using Thunk = typename TMethod<Signature>::Thunk;
        return TMethod<Signature>::FromParts(object_, method_->Code, reinterpret_cast<Thunk>(method_->Thunk));
    }

private:
    TObject* object_ = nullptr;
    const TPublishedMethod* method_ = nullptr;
};

}  // namespace classlib
