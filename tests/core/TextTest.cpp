// Byte-wise text functions, the code page conversion and the generator.
#include <gtest/gtest.h>

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <set>

#include "classlib/automation/Variants.h"
#include "classlib/core/Random.h"
#include "classlib/core/SysUtils.h"
#include "fixtures/TempDir.h"

using namespace classlib;

TEST(Trim, IsByteExact) {
    // The explicit length 12 keeps the NUL bytes at both ends; built from the bare literal, the
    // string would stop at its first NUL and be empty. The DEL rows are split after \x7f because a
    // hex escape would otherwise take the following "a" as another digit.
    struct Case { String in, out; } cases[] = {
        {"  x  ", "x"},
        {String("\0\t\r\nab c\n\r\t\0", 12), "ab c"},
        {"a\tb\r\nc", "a\tb\r\nc"},                    // inside stays
        {"   ", ""},
        {"", ""},
        {"\x7f" "a\x7f", "\x7f" "a\x7f"},              // DEL is not a blank
        {"\xE3\x80\x80" "x\xE3\x80\x80", "\xE3\x80\x80" "x\xE3\x80\x80"},  // U+3000 stays
        {" \xA1\x40 ", "\xA1\x40"},                   // Big5 full-width blank stays
        {"!~", "!~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Trim(c.in), c.out);
    }
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
}

TEST(TextFunctions, UpperCaseTouchesAsciiLettersOnly) {
    EXPECT_EQ(UpperCase("order by name desc"), "ORDER BY NAME DESC");
    // The two bytes of é and the three of the Chinese character pass through unchanged; only the z
    // between them becomes Z.
    EXPECT_EQ(UpperCase("\xC3\xA9z\xE5\xAF\xAB"), "\xC3\xA9Z\xE5\xAF\xAB");
    EXPECT_EQ(LowerCase("ABC\xC3\x89"), "abc\xC3\x89");
    EXPECT_TRUE(SameText("pmGRID", "PMgrid"));
    EXPECT_FALSE(SameText("pmGRID", "pmGRI"));
}

TEST(TextFunctions, PosIsOneBasedAndZeroWhenAbsent) {
    // "MIEXCEL_" fills positions 1 to 8, so the match starts at 9.
    EXPECT_EQ(Pos("TRIM", "MIEXCEL_TRIM"), 9);
    EXPECT_EQ(Pos("ORDER BY", "ORDER  BY"), 0);
    // An empty pattern counts as absent, where std::string::find would report a match at the
    // start.
    EXPECT_EQ(Pos("", "abc"), 0);
    EXPECT_EQ(Pos("a", "a"), 1);
}

TEST(TextFunctions, IntToStrAndStrToInt) {
    EXPECT_EQ(IntToStr(int32_t{0}), "0");
    EXPECT_EQ(IntToStr(int32_t{-17}), "-17");
    EXPECT_EQ(IntToStr(int32_t{2147483647}), "2147483647");
    // The minimum is built by subtraction because 9223372036854775808 does not fit a long long
    // before the minus sign is applied.
    EXPECT_EQ(IntToStr(int64_t{-9223372036854775807LL - 1}), "-9223372036854775808");
    EXPECT_EQ(StrToInt(" 42 "), 42);
    EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
    // Blanks around a number are accepted, blanks inside it are not; 2147483648 is one past the
    // largest int32_t.
    for (const char* bad : {"", "x1", "2147483648", "1 2", "-"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(StrToInt(bad), EConvertError);
    }
}

TEST(TextFunctions, DupeString) {
    EXPECT_EQ(DupeString("Ya", 3), "YaYaYa");
    EXPECT_EQ(DupeString("Ya", 0), "");
    EXPECT_EQ(DupeString("Ya", -1), "");
}

TEST(CodePage, Utf8RoundTripsAndInvalidBytesBecomeReplacement) {
    // The literal is split after \x89 because the E of EXCEL is a hex digit and would be read into
    // the escape.
    const String chinese = "\xE8\xBD\x89" "EXCEL-\xE6\xB8\x85\xE9\x99\xA4\xE7\xA9\xBA\xE7\x99\xBD";  // 轉EXCEL-清除空白
    EXPECT_EQ(ToUtf16(chinese), u"轉EXCEL-清除空白");
    EXPECT_EQ(FromUtf16(u"轉EXCEL-清除空白"), chinese);
    EXPECT_EQ(ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(FromUtf16(u"\U0001F600"), "\xF0\x9F\x98\x80");

    // One replacement stands for a sequence that began well and was cut short, so E8 BD gives one.
    // Bytes that can't belong together are replaced singly: C0 never starts a sequence, and A0 may
    // not follow ED, giving two and three.
    struct Case { String in; std::u16string out; } invalid[] = {
        {"a\xFF" "b", u"a\uFFFDb"},
        {"\xC3", u"\uFFFD"},                 // truncated sequence
        {"\xE8\xBD", u"\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},        // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\x80\x80", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ToUtf16(c.in), c.out);
    }
    EXPECT_EQ(FromUtf16(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(CodePage, IsUtf8InEveryLayerWhateverTheLocale) {
    // A zh_TW.BIG5 locale of the test's own (localedef, Debian package locales).
    fixtures::TempDir dir("locale");
    const std::string make = "localedef -i zh_TW -f BIG5 " + dir.File("zh_TW.BIG5") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    // Set before setlocale, which looks in LOCPATH for the locale just built.
    setenv("LOCPATH", dir.path.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "zh_TW.BIG5"), nullptr);
    // Proves that BIG5 is really in force; otherwise the checks below would pass without testing
    // anything.
    EXPECT_STREQ(nl_langinfo(CODESET), "BIG5");

    const String chinese = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文 in UTF-8
    EXPECT_EQ(SystemCodeSet(), "UTF-8");
    EXPECT_EQ(ToUtf16(chinese), u"中文");
    EXPECT_EQ(FromUtf16(u"中文"), chinese);
    // The automation layer's texts (what reaches the sheet) convert the same way.
    EXPECT_EQ(Variant(chinese).OleStr(), u"中文");
    EXPECT_EQ(Variant(chinese).AsString(), chinese);
    EXPECT_EQ(ToUtf16("\xA4\xA4\xA4\xE5"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // 中文 in Big5 is no UTF-8

    // Locale and environment belong to the whole process, so later tests would otherwise run under
    // BIG5.
    std::setlocale(LC_ALL, "C.UTF-8");
    unsetenv("LOCPATH");
}

TEST(CodePage, ValidPrefixEndsAtTheFirstBadSequence) {
    const struct {
        String in;
        size_t valid;
    } cases[] = {
        {"", 0}, {"abc", 3}, {"\xE4\xB8\xAD" "x", 4}, {"ab\xFF", 2}, {"a\xE4\xB8", 1}, {"\xC0\xAF", 0},
        {"\xED\xA0\x80", 0}, {"\xF4\x90\x80\x80", 0}, {"\xF0\x9F\x98\x80!", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The prefix is counted in bytes and leaves out an unfinished sequence: "a" plus E4 B8
        // gives 1. F4 90 80 80 gives 0, as it would encode U+110000, past the last code point.
        EXPECT_EQ(Utf8ValidPrefix(c.in), c.valid);
        // The length must match the conversion for invalid input too: "ab" plus FF has a valid
        // prefix of 2 but converts to 3 units.
        EXPECT_EQ(Utf16Length(c.in), ToUtf16(c.in).size());
    }
}

TEST(RandomGenerator, StartsFromTheSameStateAndStaysBelowTheBound) {
    SetRandSeed(0);
    std::vector<int> first;
    for (int i = 0; i < 16; ++i) first.push_back(Random(10));
    // Seeding again with the same value must replay the sixteen draws recorded above.
    SetRandSeed(0);
    std::set<int> seen;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Random(10), first[static_cast<size_t>(i)]);
    for (int i = 0; i < 10000; ++i) {
        const int r = Random(10);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 10);
        seen.insert(r);
    }
    // With 10000 draws over ten values, a missing value means a faulty range rather than bad luck.
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_EQ(Random(1), 0);
    EXPECT_EQ(Random(0), 0);
}

TEST(RandomGenerator, IsRoughlyUniform) {
    SetRandSeed(12345);
    int counts[7] = {};
    const int n = 70000;
    for (int i = 0; i < n; ++i) ++counts[Random(7)];
    // Each value is expected 10000 times, give or take 1000. That is over ten standard deviations
    // (about 93), and the fixed seed makes the result repeatable.
    for (int c : counts) EXPECT_NEAR(c, n / 7, n / 7 / 10);
}
