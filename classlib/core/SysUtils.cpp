/*
 * Implements the byte-level helpers that the rest of the library leans on: ASCII-only text
 * functions, strict number parsing, UTF-8 to UTF-16 conversion and a size-limited file read.
 * Letter case and trimming work on single bytes, so multi-byte UTF-8 sequences pass through them
 * unchanged. Conversion replaces malformed input with U+FFFD instead of failing, and the length
 * and prefix functions follow the same validity rules as the decoder. Integer parsing reports bad
 * input by raising EConvertError, while the number-cell check and the file read return false. No
 * function keeps state between calls.
 */
#include "classlib/core/SysUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

namespace classlib {

// ---------------------------------------------------------------- exceptions

Exception::Exception(String message) : message_(std::move(message)) {}
Exception::~Exception() = default;

EAbort::EAbort() : Exception("Operation aborted") {}
EInvalidCast::EInvalidCast() : Exception("Invalid class typecast") {}

void Abort() { throw EAbort(); }

// ------------------------------------------------------------ text functions

namespace {
// Takes an unsigned char because bytes from 0x80 up would be negative as a signed char, pass the
// test and be cut from UTF-8 text.
inline bool IsTrimmed(unsigned char c) { return c <= 32; }
// Bytes outside a to z come back as they are, so case folding never changes a string's length or
// splits a UTF-8 sequence.
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
}  // namespace

String Trim(const String& s) {
    // The kept text is the half-open range [b, e). In a blank string b runs up to e, the second
    // loop stops at once and the result is empty.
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

// Folding keeps the byte count, so different sizes settle the answer early. Letters beyond ASCII
// must match byte for byte: "É" and "é" differ.
bool SameText(const String& a, const String& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

int Pos(const String& sub, const String& s) {
    // An empty `sub` counts as not found; `find` would report offset 0, which would come out as
    // position 1.
    if (sub.empty()) return 0;
    const size_t p = s.find(sub);
    // Positions are in bytes and start at 1, leaving 0 for "not found": "b" in "abc" gives 2.
    return p == String::npos ? 0 : static_cast<int>(p) + 1;
}

String IntToStr(int32_t value) { return std::to_string(value); }
String IntToStr(int64_t value) { return std::to_string(value); }

int32_t StrToInt(const String& s) {
    const String t = Trim(s);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    // Catches empty or blank text and a lone sign, neither of which would enter the digit loop.
    if (i == t.size()) throw EConvertError("'" + s + "' is not a valid integer value");
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') throw EConvertError("'" + s + "' is not a valid integer value");
        v = v * 10 + (t[i] - '0');
        // Allows one more than the largest int32, because the sign is applied only later and
        // "-2147483648" has to pass. Checking after every digit also keeps `v` far from
        // overflowing 64 bits, however long the text is.
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            throw EConvertError("'" + s + "' is not a valid integer value");
    }
    if (negative) v = -v;
    // Without a minus, 2147483648 got through the loop and is refused here.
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
    // From here on `value` is written only on the two paths that return true, so a refused text
    // leaves the caller's number untouched.
    if (length == 0 || length > kMaxLength) return false;
    char in[kMaxLength];
    size_t i = 0, significant = 0;
    const bool negative = text[0] == u'-';
    if (negative) in[i++] = '-';
    const size_t intStart = i;
    bool point = false;
    for (; i < length; ++i) {
        const char16_t c = text[i];
        // A point is accepted once, and only after at least one digit, so ".5" and "-.5" are
        // refused.
        if (c == u'.' && !point && i > intStart) {
            point = true;
        } else if (c >= u'0' && c <= u'9') {
            // Zeros before the first non-zero digit don't count, later ones do: "0.05" has one
            // significant digit, "100" has three.
            if (c != u'0' || significant) ++significant;
        } else {
            return false;
        }
        in[i] = static_cast<char>(c);
    }
    const size_t intEnd = point ? static_cast<size_t>(std::find(in, in + length, '.') - in) : length;
    // Reached by a lone "-", where the integer part is empty.
    if (intEnd == intStart) return false;                               // no digit before the point
    if (in[intStart] == '0' && intEnd - intStart > 1) return false;     // leading zero
    if (point && (intEnd + 1 == length || in[length - 1] == '0')) return false;  // "5." or "0.10"
    // A double is certain to preserve 15 significant decimal digits; with more, two different
    // texts could give the same number.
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
    // Prints the shortest fixed notation that reads back as `parsed` and accepts the text only if
    // it matches byte for byte, so a number that passes can be turned back into exactly the text
    // it came from.
    const auto [outEnd, outEc] = std::to_chars(out, out + sizeof out, parsed, std::chars_format::fixed);
    if (outEc != std::errc() || static_cast<size_t>(outEnd - out) != length || std::memcmp(in, out, length) != 0)
        return false;
    value = parsed;
    return true;
}

// --------------------------------------------------------- code page <-> UTF-16

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Code points from 0x10000 up become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose top
// bits 0x3D give 0xD83D and low ten bits 0x200 give 0xDE00.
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
    // Enough for the whole result, since no sequence, valid or not, yields more UTF-16 units than
    // it has bytes.
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) { out.push_back(c); ++i; continue; }
        int len = 0;
        uint32_t cp = 0;
        // Range allowed for the second byte only. The narrower limits below refuse overlong forms
        // (after E0 and F0), surrogates (after ED) and values above 0x10FFFF (after F4).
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
        // `j` stands on the byte that broke the sequence, which is decoded afresh: E2 82 41 gives
        // U+FFFD and then "A".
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
        // Joins a high surrogate with the low one after it: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. The extra step of `i` skips the low half.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form, so it is replaced and
            // doesn't survive a round trip.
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

}  // namespace

// UTF-8 whatever the process locale: the GUI (Qt), the data layer (Qt SQL)
// and the office all take UTF-8 or UTF-16, so one code page for every layer
// keeps a text the same on its way through all of them.
String SystemCodeSet() { return "UTF-8"; }

WideString ToUtf16(const String& s) { return DecodeUtf8(s); }

String FromUtf16(const WideString& w) { return EncodeUtf8(w); }

size_t Utf16Length(const String& s) {
    // Malformed text is really decoded, so that the count includes the U+FFFD units that ToUtf16
    // would produce.
    if (Utf8ValidPrefix(s) != s.size()) return DecodeUtf8(s).size();
    // Valid UTF-8: a unit for every lead byte, two for the four-byte ones.
    size_t units = 0;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // Continuation bytes add nothing. "aé" followed by U+1F600 is seven bytes and gives 1 + 1
        // + 2 = 4 units.
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Gives the number of bytes before the first malformed or cut-off sequence. Its ranges must stay
// in step with DecodeUtf8, because Utf16Length skips decoding when this accepts the whole string.
size_t Utf8ValidPrefix(const String& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) { ++i; continue; }
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
        else return i;
        // A sequence cut off by the end of the text is left out whole: "a" followed by E2 82 gives
        // 1.
        if (i + len > n) return i;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char t = p[i + k];
            if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return i;
        }
        i += len;
    }
    return n;
}

// ---------------------------------------------------------------- files

namespace {

String SizeText(size_t bytes) {
    constexpr size_t kMB = size_t{1024} * 1024;
    // Only exact multiples are shown in MB, so the text never rounds: 2097152 gives "2 MB", 1500
    // gives "1500 bytes".
    if (bytes % kMB == 0) return IntToStr(static_cast<int64_t>(bytes / kMB)) + " MB";
    return IntToStr(static_cast<int64_t>(bytes)) + " bytes";
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode)) return "is a character device, not a regular file";
    if (S_ISBLK(mode)) return "is a block device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

// Owns the descriptor and closes it on every way out of the reading function, exceptions included.
// Copying is deleted because two owners would close the same number twice.
struct FileDescriptor {
    int fd;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) (void)close(fd);
    }
};

}  // namespace

// On success `problem` is empty; on a reported failure `text` is empty and `problem` holds a
// phrase without the path.
bool ReadRegularFile(const String& path, size_t limit, String& text, String& problem) {
    text.clear();
    problem.clear();
    // O_NONBLOCK: opening a FIFO without a writer would wait for one.
    FileDescriptor f{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};  // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (f.fd < 0) {
        // Saved at once, since later library calls may change errno.
        const int err = errno;
        problem = err == ENOENT ? String("not found") : "cannot be opened: " + String(std::strerror(err));  // NOLINT(concurrency-mt-unsafe)
        return false;
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the checks apply to the very file that is
    // read even if the path is replaced meanwhile.
    if (fstat(f.fd, &st) != 0) {
        problem = "cannot be read: " + String(std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = KindOf(st.st_mode);
        return false;
    }
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) {
        problem = "is larger than " + SizeText(limit);
        return false;
    }
    text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // One byte more than the limit allows tells a file that grew meanwhile.
    while (true) {
        // A full buffer doesn't prove the end of the file, so it grows until a read returns 0.
        // This also gives an empty file a non-empty buffer; a zero-length read would look like the
        // end. With a limit of 10, a 10-byte file gets an 11-byte buffer and passes, while an
        // eleventh byte read means refusal.
        if (done == text.size()) {
            if (text.size() > limit) break;
            text.resize(std::min(limit + 1, text.size() + 65536));
        }
        const ssize_t got = read(f.fd, &text[done], text.size() - done);
        if (got < 0) {
            // A signal interrupted the read before any data came; trying again loses nothing.
            if (errno == EINTR) continue;
            problem = "cannot be read: " + String(std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
            text.clear();
            return false;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    if (done > limit) {
        problem = "is larger than " + SizeText(limit);
        text.clear();
        return false;
    }
    // Drops the unused room, which is also there when the file shrank after its size was taken.
    text.resize(done);
    return true;
}

}  // namespace classlib
