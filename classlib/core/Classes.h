// Classes: objects with class names, components with owners and names, weak
// component references and string lists.
//
// - Every class reports its own exact name through `ClassName()`; declare it
//   with one line, CLASSLIB_CLASS(TMyClass, TParent). A class that does not
//   declare one reports its parent's.
// - `InheritsFrom<T>(obj)` is the membership test (false for null);
//   `As<T>(obj)` is the checked cast, raising EInvalidCast.
// - A `TComponent` owns the components created with it as owner and frees them
//   when it is freed. A freed component leaves its owner's list at once and
//   tells every component that asked (FreeNotification), and every
//   `TComponentRef` to it becomes null, so no reference dangles.
// - `TStringList` holds lines of text, e.g. SQL; a line may itself contain a
//   carriage return.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "classlib/core/Methods.h"
#include "classlib/core/SysUtils.h"

namespace classlib {

// Declares the class's own name and its parent, one line per class.
#define CLASSLIB_CLASS(Class, Parent)                                              \
public:                                                                            \
    using inherited = Parent;                                                      \
    using ThisClass = Class;                                                       \
    static const char* StaticClassName() { return #Class; }                       \
    const char* ClassName() const override { return StaticClassName(); }           \
                                                                                   \
private:

// Publishes methods by name, in the given order: CLASSLIB_PUBLISHED(
//   CLASSLIB_METHOD(Execute), CLASSLIB_METHOD(GridMouseUp)). Needs CLASSLIB_CLASS.
#define CLASSLIB_METHOD(m) ::classlib::TPublishedMethod::Make(#m, &ThisClass::m)
#define CLASSLIB_PUBLISHED(...)                                                            \
public:                                                                                    \
    static const std::vector<::classlib::TPublishedMethod>& StaticPublishedMethods() {     \
        static const std::vector<::classlib::TPublishedMethod> table{__VA_ARGS__};         \
        return table;                                                                      \
    }                                                                                      \
    void PublishedMethods(std::vector<const ::classlib::TPublishedMethod*>& out) const override { \
        inherited::PublishedMethods(out);                                                  \
        for (const auto& m : StaticPublishedMethods()) out.push_back(&m);                  \
    }                                                                                      \
                                                                                           \
private:

// ------------------------------------------------------------------- TObject

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject();

    using ThisClass = TObject;
    static const char* StaticClassName() { return "TObject"; }
    virtual const char* ClassName() const { return StaticClassName(); }

    // Whole-name comparison, ignoring ASCII letter case.
    bool ClassNameIs(const String& name) const { return SameText(ClassName(), name); }

    // Published methods of the class and its ancestors, ancestors first.
    virtual void PublishedMethods(std::vector<const TPublishedMethod*>& out) const;
    // The published method of that name (ASCII letter case ignored), bound to
    // this object; null when there is none.
    TMethodAny MethodAddress(const String& name);
    // Published method names in order.
    std::vector<String> PublishedMethodNames() const;

    // Frees the object; like every Free, safe on a null pointer via FreeAndNil.
    void Free() { delete this; }
};

// Membership test: true for T and its descendants, false for null.
template <typename T>
bool InheritsFrom(const TObject* object) {
    return dynamic_cast<const T*>(object) != nullptr;
}

// Checked cast: null stays null; an object of another class raises EInvalidCast.
template <typename T>
T* As(TObject* object) {
    if (!object) return nullptr;
    T* t = dynamic_cast<T*>(object);
    if (!t) throw EInvalidCast();
    return t;
}

// Checked cast that also refuses null: raises EInvalidCast for both.
template <typename T>
T* AsNonNull(TObject* object) {
    if (!object) throw EInvalidCast();
    return As<T>(object);
}

template <typename T>
void FreeAndNil(T*& object) {
    T* o = object;
    object = nullptr;
    delete o;
}

using TNotifyEvent = TMethod<void(TObject* Sender)>;

// How a text sits in its cell or control.
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// ---------------------------------------------------------------- TComponent

enum class TOperation { opInsert, opRemove };

class TComponent;

namespace detail {
// Node of the intrusive list of weak references held on a component.
struct RefNode {
    TComponent* target = nullptr;
    RefNode* prev = nullptr;
    RefNode* next = nullptr;
};
}  // namespace detail

class TComponent : public TObject {
    CLASSLIB_CLASS(TComponent, TObject)
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }

    const String& Name() const { return name_; }
    // A valid identifier, unique among the owner's components ignoring ASCII
    // case; empty is allowed. Raises EComponentError otherwise.
    void SetName(const String& name);

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const;
    int ComponentIndex() const;

    // First directly owned component whose name matches, ASCII case ignored;
    // null for an empty name or no match.
    TComponent* FindComponent(const String& name) const;

    // `component` is told through Notification when this one is freed.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    // Moves an owned component to another owner (or to none).
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    // Frees every owned component, last created first. A derived class whose
    // owned components depend on its own resources (a form's window) calls it
    // first thing in its destructor.
    void DestroyComponents();

    // True while the destructor runs.
    bool Destroying() const { return destroying_; }

    static bool IsValidIdent(const String& name);

protected:
    // Told of components inserted into or removed from the owner, and of freed
    // components that asked for FreeNotification.
    virtual void Notification(TComponent* component, TOperation operation);

    // For a derived destructor that frees what it owns first thing: marks this
    // component as being destroyed, as ~TComponent does, so the components
    // freed are not each announced to all the others (which would take
    // quadratic time), then frees them.
    void DestroyComponentsFirst() {
        destroying_ = true;
        DestroyComponents();
    }

private:
    friend class TComponentRefBase;
    void AttachRef(detail::RefNode* node);
    void DetachRef(detail::RefNode* node);

    TComponent* owner_ = nullptr;
    String name_;
    std::vector<TComponent*> components_;
    // The named ones among components_, by name ignoring ASCII case: names
    // are unique, so FindComponent (and the check in SetName) takes constant
    // time.
    struct NameHash {
        size_t operator()(const String& name) const noexcept;
    };
    struct NameEqual {
        bool operator()(const String& a, const String& b) const noexcept;
    };
    std::unordered_map<String, TComponent*, NameHash, NameEqual> byName_;
    std::vector<TComponent*> freeNotifies_;
    detail::RefNode refs_;  // sentinel
    bool destroying_ = false;
};

// A non-owning reference that becomes null when its component is freed.
class TComponentRefBase {
public:
    TComponentRefBase() = default;
    explicit TComponentRefBase(TComponent* c) { Reset(c); }
    TComponentRefBase(const TComponentRefBase& o) { Reset(o.node_.target); }
    TComponentRefBase& operator=(const TComponentRefBase& o) {
        if (this != &o) Reset(o.node_.target);
        return *this;
    }
    ~TComponentRefBase() { Reset(nullptr); }

    void Reset(TComponent* c);
    TComponent* GetComponent() const { return node_.target; }

private:
    detail::RefNode node_;
};

template <typename T>
class TComponentRef : public TComponentRefBase {
public:
    TComponentRef() = default;
    TComponentRef(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
    TComponentRef(T* c) : TComponentRefBase(Upcast(c)) {}  // NOLINT
    TComponentRef& operator=(T* c) {
        Reset(Upcast(c));
        return *this;
    }
    TComponentRef& operator=(std::nullptr_t) {
        Reset(nullptr);
        return *this;
    }

    T* get() const { return static_cast<T*>(GetComponent()); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    operator T*() const { return get(); }  // NOLINT(google-explicit-constructor)
    explicit operator bool() const { return GetComponent() != nullptr; }

private:
    static TComponent* Upcast(T* c) { return c; }
};

// ---------------------------------------------------------------- string list

class TStringList : public TObject {
    CLASSLIB_CLASS(TStringList, TObject)
public:
    TStringList() = default;

    int Count() const { return static_cast<int>(lines_.size()); }
    // The line at `index` (from 0); raises EArgumentError when out of range.
    const String& Strings(int index) const;
    const String& operator[](int index) const { return Strings(index); }
    void SetStrings(int index, const String& line);

    // Appends one line, kept whole even if it holds a carriage return; gives
    // its index.
    int Add(const String& line);
    void Insert(int index, const String& line);
    void Delete(int index);
    void Clear();
    int IndexOf(const String& line) const;  // ASCII case ignored; -1 if absent

    // The lines joined with "\n"; setting splits at LF, CR LF or CR.
    String Text() const;
    void SetText(const String& text);

    // Copies the lines of another list.
    void Assign(const TStringList& other);

    // Raised after every change.
    TNotifyEvent OnChange;

    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();

    const std::vector<String>& Lines() const { return lines_; }

private:
    void Changed();
    void CheckIndex(int index) const;

    std::vector<String> lines_;
    int updateCount_ = 0;
    bool changedWhileUpdating_ = false;
};

using TStrings = TStringList;

}  // namespace classlib
