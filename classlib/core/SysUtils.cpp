#include "classlib/core/SysUtils.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace classlib {

// ---------------------------------------------------------------- exceptions

Exception::Exception(String message) : message_(std::move(message)) {}
Exception::~Exception() = default;

EAbort::EAbort() : Exception("Operation aborted") {}
EInvalidCast::EInvalidCast() : Exception("Invalid class typecast") {}

void Abort() { throw EAbort(); }

// ------------------------------------------------------------ text functions

namespace {
inline bool IsTrimmed(unsigned char c) { return c <= 32; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
}  // namespace

String Trim(const String& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsTrimmed(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && IsTrimmed(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

String TrimLeft(const String& s) {
    size_t b = 0;
    while (b < s.size() && IsTrimmed(static_cast<unsigned char>(s[b]))) ++b;
    return s.substr(b);
}

String TrimRight(const String& s) {
    size_t e = s.size();
    while (e > 0 && IsTrimmed(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(0, e);
}

String UpperCase(const String& s) {
    String r(s);
    for (char& c : r) c = AsciiUpper(c);
    return r;
}

String LowerCase(const String& s) {
    String r(s);
    for (char& c : r) c = AsciiLower(c);
    return r;
}

bool SameText(const String& a, const String& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

int Pos(const String& sub, const String& s) {
    if (sub.empty()) return 0;
    const size_t p = s.find(sub);
    return p == String::npos ? 0 : static_cast<int>(p) + 1;
}

String IntToStr(int32_t value) { return std::to_string(value); }
String IntToStr(int64_t value) { return std::to_string(value); }

int32_t StrToInt(const String& s) {
    const String t = Trim(s);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    if (i == t.size()) throw EConvertError("'" + s + "' is not a valid integer value");
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') throw EConvertError("'" + s + "' is not a valid integer value");
        v = v * 10 + (t[i] - '0');
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            throw EConvertError("'" + s + "' is not a valid integer value");
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min())
        throw EConvertError("'" + s + "' is not a valid integer value");
    return static_cast<int32_t>(v);
}

String DupeString(const String& s, int count) {
    String r;
    if (count <= 0) return r;
    r.reserve(s.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) r += s;
    return r;
}

// ------------------------------------------------------------ number cells

bool CanonicalNumber(const char16_t* text, size_t length, double& value) {
    // A longer text has more than 15 significant digits or a value below the
    // smallest double, so it is never canonical; the cap bounds the buffers.
    constexpr size_t kMaxLength = 400;
    if (length == 0 || length > kMaxLength) return false;
    char in[kMaxLength];
    size_t i = 0, significant = 0;
    const bool negative = text[0] == u'-';
    if (negative) in[i++] = '-';
    const size_t intStart = i;
    bool point = false;
    for (; i < length; ++i) {
        const char16_t c = text[i];
        if (c == u'.' && !point && i > intStart) {
            point = true;
        } else if (c >= u'0' && c <= u'9') {
            if (c != u'0' || significant) ++significant;
        } else {
            return false;
        }
        in[i] = static_cast<char>(c);
    }
    const size_t intEnd = point ? static_cast<size_t>(std::find(in, in + length, '.') - in) : length;
    if (intEnd == intStart) return false;                               // no digit before the point
    if (in[intStart] == '0' && intEnd - intStart > 1) return false;     // leading zero
    if (point && (intEnd + 1 == length || in[length - 1] == '0')) return false;  // "5." or "0.10"
    if (significant > 15) return false;
    if (significant == 0) {  // only "0" is left, and "-0" is refused
        if (negative) return false;
        value = 0;
        return true;
    }
    double parsed = 0;
    const auto [end, ec] = std::from_chars(in, in + length, parsed);
    if (ec != std::errc() || end != in + length) return false;
    char out[kMaxLength + 8];
    const auto [outEnd, outEc] = std::to_chars(out, out + sizeof out, parsed, std::chars_format::fixed);
    if (outEc != std::errc() || static_cast<size_t>(outEnd - out) != length || std::memcmp(in, out, length) != 0)
        return false;
    value = parsed;
    return true;
}

// --------------------------------------------------------- code page <-> UTF-16

namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendCodePoint(WideString& out, uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Strict UTF-8 decoder: each maximal invalid subsequence gives one U+FFFD.
WideString DecodeUtf8(const String& s) {
    WideString out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) { out.push_back(c); ++i; continue; }
        int len = 0;
        uint32_t cp = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3; cp = c & 0x0F;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4; cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else { out.push_back(kReplacement); ++i; continue; }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 1; k < len; ++k, ++j) {
            if (j >= n) { ok = false; break; }
            const unsigned char t = p[j];
            const unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
            if (t < l || t > h) { ok = false; break; }
            cp = (cp << 6) | (t & 0x3F);
        }
        if (!ok) { out.push_back(kReplacement); i = j; continue; }
        AppendCodePoint(out, cp);
        i = j;
    }
    return out;
}

String EncodeUtf8(const WideString& w) {
    String out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t cp = w[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        if (cp < 0x80) out.push_back(static_cast<char>(cp));
        else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// The C and POSIX locales report ASCII; the library reads them as UTF-8, a
// superset, so text typed in those locales still round-trips.
bool IsUtf8CodeSet(const String& cs) {
    const String u = UpperCase(cs);
    return u == "UTF-8" || u == "UTF8" || u == "ANSI_X3.4-1968" || u == "ASCII" || u == "US-ASCII" || u.empty();
}

// Conversion through iconv for the rare non-UTF-8 locale (Big5, Latin-1, ...).
String IconvConvert(const char* from, const char* to, const char* data, size_t size, bool* failed) {
    *failed = false;
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as (iconv_t)-1.
    if (cd == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
        *failed = true;
        return {};
    }
    String out;
    std::vector<char> buf(4096);
    char* in = const_cast<char*>(data);
    size_t inLeft = size;
    while (true) {
        char* o = buf.data();
        size_t oLeft = buf.size();
        const size_t r = iconv(cd, inLeft ? &in : nullptr, &inLeft, &o, &oLeft);
        out.append(buf.data(), buf.size() - oLeft);
        if (r != static_cast<size_t>(-1)) {
            if (inLeft == 0) break;
            continue;
        }
        if (errno == E2BIG) continue;
        // EILSEQ / EINVAL: skip one input unit, mark it as a replacement.
        *failed = true;
        break;
    }
    iconv_close(cd);
    return out;
}

}  // namespace

String SystemCodeSet() {
    // Read once; the program never changes its locale after start-up.
    static const String cs = nl_langinfo(CODESET);  // NOLINT(concurrency-mt-unsafe)
    return cs;
}

WideString ToUtf16(const String& s) {
    const String cs = SystemCodeSet();
    if (IsUtf8CodeSet(cs)) return DecodeUtf8(s);
    // Byte-by-byte fallback keeps going past an invalid sequence.
    WideString out;
    size_t i = 0;
    while (i < s.size()) {
        bool failed = false;
        String u8 = IconvConvert(cs.c_str(), "UTF-8", s.data() + i, s.size() - i, &failed);
        if (!failed) { out += DecodeUtf8(u8); break; }
        // Convert the longest valid prefix, then replace one byte.
        size_t good = 0;
        for (size_t len = 1; i + len <= s.size(); ++len) {
            bool f = false;
            IconvConvert(cs.c_str(), "UTF-8", s.data() + i, len, &f);
            if (!f) good = len;
        }
        if (good) out += DecodeUtf8(IconvConvert(cs.c_str(), "UTF-8", s.data() + i, good, &failed));
        out.push_back(kReplacement);
        i += good + 1;
    }
    return out;
}

String FromUtf16(const WideString& w) {
    const String cs = SystemCodeSet();
    String u8 = EncodeUtf8(w);
    if (IsUtf8CodeSet(cs)) return u8;
    const String target = cs + "//TRANSLIT";
    bool failed = false;
    String out = IconvConvert("UTF-8", target.c_str(), u8.data(), u8.size(), &failed);
    return failed ? out + "?" : out;
}

}  // namespace classlib
