// Variants: the self-describing values that automation calls pass and return.
//
// A `Variant` is empty, an OLE string (UTF-16), a boolean (true is -1, as
// automation servers expect), a 32-bit integer, a double, an error code or a
// reference to a dispatch interface. A variant that holds a dispatch
// reference keeps it counted and releases it when it is destroyed or
// overwritten. `EmptyParam()` is the marker for an omitted optional argument:
// an error variant holding DISP_E_PARAMNOTFOUND.
//
// Strings from the 8-bit side are converted with `ToUtf16`, so invalid bytes
// arrive as U+FFFD. Pure value type; no engine underneath.
#pragma once

#include <cstdint>

#include "classlib/core/SysUtils.h"

namespace classlib {

// Result codes of automation calls: negative means failure.
using HRESULT = int32_t;

class IDispatch;
template <typename T>
class ComPtr;
using IDispatchPtr = ComPtr<IDispatch>;

enum class TVarType : uint16_t {
    varEmpty = 0,
    varInteger = 3,
    varDouble = 5,
    varOleStr = 8,
    varDispatch = 9,
    varError = 10,
    varBoolean = 11,
};

// Automation's boolean values.
using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

class Variant {
public:
    Variant() = default;
    Variant(const char* text);                 // NOLINT: OLE string from 8-bit text
    Variant(const String& text);               // NOLINT: OLE string from 8-bit text
    Variant(WideString text);                  // NOLINT: OLE string as given
    Variant(const char16_t* text);             // NOLINT: OLE string (not a boolean)
    Variant(bool value);                       // NOLINT: boolean, true stored as -1
    Variant(int32_t value);                    // NOLINT: integer
    Variant(double value);                     // NOLINT: double
    Variant(const IDispatchPtr& dispatch);     // NOLINT: counted dispatch reference
    static Variant Error(HRESULT code);

    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant();

    TVarType VarType() const { return type_; }
    bool IsEmpty() const { return type_ == TVarType::varEmpty; }
    // True for EmptyParam and for every other error variant of that code.
    bool IsParamNotFound() const;

    // Typed access; each raises EConvertError on a variant of another type.
    const WideString& OleStr() const;
    VARIANT_BOOL Boolean() const;     // -1 or 0
    int32_t Integer() const;
    double Double() const;
    HRESULT ErrorCode() const;
    IDispatchPtr Dispatch() const;    // null for a null reference

    // The value as 8-bit text (FromUtf16 of a string; decimal of numbers,
    // "True"/"False", "" for empty). Raises EConvertError for dispatch/error.
    String AsString() const;

    // A short, typed description for logs and tests: "A1" in quotes for a
    // string, true/false, 5, 2.5, empty, error(0x80020004), dispatch.
    String Describe() const;

    // Same type and same value; dispatch references compare by identity.
    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const { return !(*this == other); }

private:
    void Clear() noexcept;
    void CopyFrom(const Variant& other);
    void MoveFrom(Variant& other) noexcept;

    TVarType type_ = TVarType::varEmpty;
    union {
        int64_t raw_ = 0;
        VARIANT_BOOL boolean_;
        int32_t integer_;
        double double_;
        HRESULT error_;
        IDispatch* dispatch_;
    };
    WideString text_;
};

// The omitted-argument marker: an error variant holding DISP_E_PARAMNOTFOUND.
const Variant& EmptyParam();

}  // namespace classlib
