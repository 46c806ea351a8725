// SysUtils: the class library's exceptions and its byte-wise text functions.
//
// `String` is 8-bit text in the system code page, which is UTF-8 whatever the
// process locale. The text functions work on bytes: `Trim` and
// `UpperCase` only ever touch bytes below 128, so they never split a
// multi-byte character. `ToUtf16` / `FromUtf16` are the one conversion between
// the system code page and UTF-16; invalid input becomes U+FFFD, never a crash.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace classlib {

using String = std::string;
using WideString = std::u16string;

// ---------------------------------------------------------------- exceptions

// Base of every failure the library raises; carries a human-readable message.
class Exception : public std::exception {
public:
    explicit Exception(String message);
    ~Exception() override;

    const String& Message() const noexcept { return message_; }
    void SetMessage(String message) { message_ = std::move(message); }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    String message_;
};

// The silent exception: the application's default handler discards it.
class EAbort : public Exception {
public:
    EAbort();
    explicit EAbort(String message) : Exception(std::move(message)) {}
};

class EInvalidCast : public Exception {
public:
    EInvalidCast();
    explicit EInvalidCast(String message) : Exception(std::move(message)) {}
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class EComponentError : public Exception {
public:
    using Exception::Exception;
};

class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

class EArgumentError : public Exception {
public:
    using Exception::Exception;
};

// Raises EAbort.
[[noreturn]] void Abort();

// ------------------------------------------------------------ text functions

// Removes every byte with a code from 0 to 32 at the start and at the end.
String Trim(const String& s);
String TrimLeft(const String& s);
String TrimRight(const String& s);

// Upper- and lower-casing of the ASCII letters only; every other byte stays.
String UpperCase(const String& s);
String LowerCase(const String& s);

// Equal when the texts differ at most in ASCII letter case.
bool SameText(const String& a, const String& b);

// 1-based position of the first occurrence of `sub` in `s`; 0 when absent or
// when `sub` is empty.
int Pos(const String& sub, const String& s);

// Decimal text of an integer: optional minus sign, no leading zeros.
String IntToStr(int32_t value);
String IntToStr(int64_t value);

// Decimal text to integer; raises EConvertError on anything else.
int32_t StrToInt(const String& s);

// `count` copies of `s`, one after the other; empty for count <= 0.
String DupeString(const String& s, int count);

// ------------------------------------------------------------ number cells

// True when `text` is a canonical decimal number, with its value in `value`:
// the shortest C-locale form of the value that reproduces it (no exponent)
// gives exactly the same characters. That is an optional '-', digits without
// a leading zero (a lone 0 before the point is allowed), an optional '.'
// with digits not ending in 0, at most 15 significant digits, and not -0;
// no '+', exponent, blanks or separators. Every other text is false, with
// `value` unchanged. Such a text loses nothing when a spreadsheet keeps it
// as a number: "42", "-7", "0.25" are numbers; "007", "0.10", "1e5", " 42",
// "9007199254740993" are not.
bool CanonicalNumber(const char16_t* text, size_t length, double& value);
inline bool CanonicalNumber(const WideString& text, double& value) {
    return CanonicalNumber(text.data(), text.size(), value);
}

// --------------------------------------------------------- code page <-> UTF-16

// System code page to UTF-16. Each maximal invalid byte sequence becomes one
// U+FFFD. Linear in the length of the text.
WideString ToUtf16(const String& s);
// UTF-16 to the system code page. Unpaired surrogates become U+FFFD.
String FromUtf16(const WideString& w);

// The name of the code set that `String` holds: "UTF-8".
String SystemCodeSet();

// The length of the longest prefix of `s` that is valid UTF-8 (s.size() when
// all of it is).
size_t Utf8ValidPrefix(const String& s);
// ToUtf16(s).size(), without making the text.
size_t Utf16Length(const String& s);

// ------------------------------------------------------------------ files

// Reads the whole of `path` into `text` when it is a regular file of at most
// `limit` bytes. Otherwise gives false and says why in `problem` ("not
// found", "is a directory", "is a FIFO, not a regular file", "is larger than
// 16 MB", ...), at once: a FIFO or device is never waited on or read.
bool ReadRegularFile(const String& path, size_t limit, String& text, String& problem);

}  // namespace classlib
