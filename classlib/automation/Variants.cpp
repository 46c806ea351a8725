// Variants: value semantics, typed access and descriptions.
#include "classlib/automation/Variants.h"

#include <algorithm>
#include <cstdio>

#include "classlib/automation/ComObj.h"

namespace classlib {

// A null pointer becomes an empty string, not an empty variant: VarType() gives varOleStr and
// IsEmpty() is false.
Variant::Variant(const char* text) : Variant(String(text ? text : "")) {}
Variant::Variant(const String& text) : type_(TVarType::varOleStr), integer_(0), text_(ToUtf16(text)) {}
Variant::Variant(WideString text) : type_(TVarType::varOleStr), integer_(0), text_(std::move(text)) {}
Variant::Variant(const char16_t* text) : Variant(WideString(text ? text : u"")) {}
Variant::Variant(bool value) : type_(TVarType::varBoolean), boolean_(value ? VARIANT_TRUE : VARIANT_FALSE) {}
Variant::Variant(int32_t value) : type_(TVarType::varInteger), integer_(value) {}
Variant::Variant(double value) : type_(TVarType::varDouble), double_(value) {}
// The variant takes its own count on the interface, which Clear gives back. A null pointer is kept
// as varDispatch holding null, so both places test the pointer before they touch the count.
Variant::Variant(const IDispatchPtr& dispatch) : type_(TVarType::varDispatch), dispatch_(dispatch.get()) {
    if (dispatch_) dispatch_->AddRef();
}

Variant Variant::Error(HRESULT code) {
    Variant v;
    v.type_ = TVarType::varError;
    v.error_ = code;
    return v;
}

Variant::Variant(const Variant& other) { CopyFrom(other); }

Variant::Variant(Variant&& other) noexcept { MoveFrom(other); }

// The copy is made before anything here changes, so if copying the string throws, this variant
// keeps its old value. It also means that a new dispatch reference is counted before the old one
// is released, which matters when both are the same object.
Variant& Variant::operator=(const Variant& other) {
    if (this != &other) {
        Variant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Clear gives back the old dispatch reference, which MoveFrom would simply overwrite. The self
// test is needed because Clear would otherwise wipe the value about to be moved.
Variant& Variant::operator=(Variant&& other) noexcept {
    if (this != &other) {
        Clear();
        MoveFrom(other);
    }
    return *this;
}

Variant::~Variant() { Clear(); }

// Release has to come before type_ is reset, since type_ alone tells that the union holds a
// pointer. The union keeps its old bytes afterwards; varEmpty marks them as meaningless.
void Variant::Clear() noexcept {
    if (type_ == TVarType::varDispatch && dispatch_) dispatch_->Release();
    type_ = TVarType::varEmpty;
    text_.clear();
}

// Precondition: this variant holds no dispatch reference, because it is new or has just been
// cleared. The pointer is taken over without AddRef, so the count passes from one variant to the
// other.
void Variant::MoveFrom(Variant& other) noexcept {
    type_ = other.type_;
    text_ = std::move(other.text_);
    double_ = 0;
    switch (type_) {
    case TVarType::varBoolean: boolean_ = other.boolean_; break;
    case TVarType::varInteger: integer_ = other.integer_; break;
    case TVarType::varDouble: double_ = other.double_; break;
    case TVarType::varError: error_ = other.error_; break;
    case TVarType::varDispatch: dispatch_ = other.dispatch_; break;
    default: break;
    }
    // Marking the source empty completes the handover: its destructor then finds no dispatch
    // reference and does not release the one now held here.
    other.type_ = TVarType::varEmpty;
    other.text_.clear();
}

// Called from the copy constructor alone, so there is no earlier reference to release. Unlike
// MoveFrom, it leaves the source as it was and adds a count for the second holder.
void Variant::CopyFrom(const Variant& other) {
    type_ = other.type_;
    text_ = other.text_;
    double_ = 0;
    switch (type_) {
    case TVarType::varBoolean: boolean_ = other.boolean_; break;
    case TVarType::varInteger: integer_ = other.integer_; break;
    case TVarType::varDouble: double_ = other.double_; break;
    case TVarType::varError: error_ = other.error_; break;
    case TVarType::varDispatch:
        dispatch_ = other.dispatch_;
        if (dispatch_) dispatch_->AddRef();
        break;
    default: break;
    }
}

bool Variant::IsParamNotFound() const {
    return type_ == TVarType::varError && error_ == DISP_E_PARAMNOTFOUND;
}

namespace {
[[noreturn]] void WrongType(const char* wanted, const Variant& v) {
    throw EConvertError(String("Variant of type ") + std::to_string(static_cast<int>(v.VarType())) +
                        " is not " + wanted);
}
}  // namespace

// The typed getters do not convert: Double() on a variant holding the integer 5 raises. The
// reference returned here points into the variant and lasts only until that is changed or
// destroyed.
const WideString& Variant::OleStr() const {
    if (type_ != TVarType::varOleStr) WrongType("a string", *this);
    return text_;
}
VARIANT_BOOL Variant::Boolean() const {
    if (type_ != TVarType::varBoolean) WrongType("a boolean", *this);
    return boolean_;
}
int32_t Variant::Integer() const {
    if (type_ != TVarType::varInteger) WrongType("an integer", *this);
    return integer_;
}
double Variant::Double() const {
    if (type_ != TVarType::varDouble) WrongType("a double", *this);
    return double_;
}
HRESULT Variant::ErrorCode() const {
    if (type_ != TVarType::varError) WrongType("an error code", *this);
    return error_;
}
IDispatchPtr Variant::Dispatch() const {
    if (type_ != TVarType::varDispatch) WrongType("a dispatch reference", *this);
    return IDispatchPtr(dispatch_);
}

namespace {
// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives "0.3", while 1e20 gives
// "1e+20". Doubles that differ only beyond those digits give the same text.
String DoubleText(double d) {
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "%.15g", d);
    return String(buf, n > 0 ? std::min(static_cast<size_t>(n), sizeof buf - 1) : 0);
}
}  // namespace

String Variant::AsString() const {
    switch (type_) {
    case TVarType::varEmpty: return String();
    case TVarType::varOleStr: return FromUtf16(text_);
    case TVarType::varBoolean: return boolean_ ? "True" : "False";
    case TVarType::varInteger: return IntToStr(integer_);
    case TVarType::varDouble: return DoubleText(double_);
    default: WrongType("convertible to text", *this);
    }
}

String Variant::Describe() const {
    switch (type_) {
    case TVarType::varEmpty: return "empty";
    case TVarType::varOleStr: return "\"" + FromUtf16(text_) + "\"";
    case TVarType::varBoolean: return boolean_ ? "true" : "false";
    case TVarType::varInteger: return IntToStr(integer_);
    case TVarType::varDouble: return DoubleText(double_);
    case TVarType::varError: {
        char buf[24];
        // The cast to unsigned prints a negative code as its eight hex digits, as in
        // error(0x80020004). That is 17 characters, so it fits the buffer.
        const int n = std::snprintf(buf, sizeof buf, "error(0x%08X)", static_cast<unsigned>(error_));
        return String(buf, n > 0 ? std::min(static_cast<size_t>(n), sizeof buf - 1) : 0);
    }
    case TVarType::varDispatch: return dispatch_ ? "dispatch" : "dispatch(null)";
    }
    return "?";
}

// Types are compared first and nothing is converted, so integer 5 and double 5.0 differ. A double
// holding NaN is unequal even to itself.
bool Variant::operator==(const Variant& other) const {
    if (type_ != other.type_) return false;
    switch (type_) {
    case TVarType::varEmpty: return true;
    case TVarType::varOleStr: return text_ == other.text_;
    case TVarType::varBoolean: return boolean_ == other.boolean_;
    case TVarType::varInteger: return integer_ == other.integer_;
    case TVarType::varDouble: return double_ == other.double_;
    case TVarType::varError: return error_ == other.error_;
    case TVarType::varDispatch: return dispatch_ == other.dispatch_;
    }
    return false;
}

const Variant& EmptyParam() {
    static const Variant param = Variant::Error(DISP_E_PARAMNOTFOUND);
    return param;
}

}  // namespace classlib
