/*
 * Checks the conversions between strings and other values, for wide and narrow strings alike:
 * numbers, GUIDs and addresses to text, formatting, parameter substitution, parsing, splitting and
 * joining, and loading from string resources. Many tests walk a table of rows, and the parsing
 * ones preset the output so that a failed parse can be seen to leave it alone. Misuse is expected
 * to raise an internal error, checked through ExpectInternalError. Some tests change state shared
 * by the whole program, namely the runtime locale, the debug flags and the message check callback,
 * and set it back before the next test runs.
 */
#include "Array.h"
#include "Errors.h"
#include "Framework.h"
#include "AnsiString.h"
#include "StringConversions.h"
#include "UnicodeString.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <string>

using namespace Kst;

namespace {

using KstTest::ExpectInternalError;

// Switches the runtime library to a locale whose decimal separator is ',' for one test.
class CGermanLocale {
public:
    // _wsetlocale returns null when the locale is not available; the test then carries on in the
    // old one and asks IsActive.
    CGermanLocale() : m_active(_wsetlocale(LC_ALL, L"German") != nullptr) {}
    // Runs on every way out of the test, GTEST_SKIP included, so later tests do not inherit the
    // comma. It sets "C", the locale a program starts in, rather than a saved one.
    ~CGermanLocale() { _wsetlocale(LC_ALL, L"C"); }
    // The separator is looked at as well, since the locale tests prove nothing unless it really is
    // a comma.
    bool IsActive() const { return m_active && *std::localeconv()->decimal_point == ','; }

private:
    bool m_active;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Values to text

TEST(StringConversions, IntegersToText) {
    // Both 64-bit rows in radix 2 expect this text. The rows keep only its c_str() pointer, so it
    // has to outlive the table.
    const std::wstring ones64(64, L'1');
    struct Row {
        const char* name;
        CUnicodeString actual;
        const wchar_t* expected;
    } rows[] = {
        {"int -1 radix 16", IntToString(-1, 16), L"ffffffff"},
        {"int -1 radix 10", IntToString(-1), L"-1"},
        {"int min", IntToString(INT_MIN), L"-2147483648"},
        {"int min radix 2", IntToString(INT_MIN, 2), L"10000000000000000000000000000000"},
        {"int zero", IntToString(0), L"0"},
        {"uint max radix 36", UIntToString(UINT_MAX, 36), L"1z141z3"},
        {"uint hex lower-case", UIntToString(0xDEADBEEF, 16), L"deadbeef"},
        {"int64 min", Int64ToString(LLONG_MIN), L"-9223372036854775808"},
        {"int64 -1 radix 2", Int64ToString(-1, 2), ones64.c_str()},
        {"uint64 255 radix 2", UInt64ToString(255, 2), L"11111111"},
        {"uint64 max radix 2", UInt64ToString(~0ull, 2), ones64.c_str()},
        {"uint64 max", UInt64ToString(~0ull), L"18446744073709551615"},
        {"radix 1", IntToString(5, 1), L""},
        {"radix 37", UInt64ToString(5, 37), L""},
        {"bool true", BoolToString(true), L"true"},
        {"bool false", BoolToString(false), L"false"},
    };
    // A minus sign appears in radix 10 only; in other radixes a negative number is written as its
    // unsigned bits, so -1 in radix 16 is ffffffff and INT_MIN in radix 2 is a one and 31 zeros.
    // Digits above 9 are lower-case letters. A radix outside 2 to 36 gives an empty text, not an
    // error.
    for (const Row& row : rows)
        EXPECT_STREQ(row.expected, row.actual.Ptr()) << row.name;
}

// Repeats the extremes for the narrow versions. The 64 digits in radix 2 are the longest text a
// 64-bit value can need.
TEST(StringConversions, NarrowIntegersToText) {
    EXPECT_STREQ("ffffffff", CAnsiString::IntToString(-1, 16).Ptr());
    EXPECT_STREQ("-1", CAnsiString::IntToString(-1).Ptr());
    EXPECT_STREQ(std::string(64, '1').c_str(), CAnsiString::UInt64ToString(~0ull, 2).Ptr());
    EXPECT_STREQ("-9223372036854775808", CAnsiString::Int64ToString(LLONG_MIN).Ptr());
    EXPECT_STREQ("true", CAnsiString::BoolToString(true).Ptr());
}

// 17 significant digits are enough to read back the same double, which is why 0.1 shows its
// rounding as 0.10000000000000001. Trailing zeros are dropped, so 1.5 and -2 stay short. For 1e300
// only the exponent form is checked.
TEST(StringConversions, DoubleToTextHas17DigitsAndADot) {
    EXPECT_STREQ(L"1.5", DoubleToString(1.5).Ptr());
    EXPECT_STREQ(L"-2", DoubleToString(-2.0).Ptr());
    EXPECT_STREQ(L"0.10000000000000001", DoubleToString(0.1).Ptr());
    EXPECT_NE(-1, DoubleToString(1e300).Find(L"e+"));
    EXPECT_STREQ("1.5", CAnsiString::DoubleToString(1.5).Ptr());

    // The switch happens halfway through, so the same value is converted under both locales. The
    // text must keep its dot even when the runtime library would write "1,5".
    CGermanLocale german;
    if (!german.IsActive())
        GTEST_SKIP() << "the runtime library has no German locale here";
    EXPECT_STREQ(L"1.5", DoubleToString(1.5).Ptr());
    EXPECT_STREQ("0.25", CAnsiString::DoubleToString(0.25).Ptr());
}

TEST(StringConversions, GuidToTextAndBack) {
    // Every byte differs, so a swapped field would show. The first three fields are written as
    // numbers, and the eight bytes of the last are split two and six: 0123, then 456789ABCDEF.
    const GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    const CUnicodeString text = GuidToString(guid);
    EXPECT_STREQ(L"{12345678-9ABC-DEF0-0123-456789ABCDEF}", text.Ptr());

    GUID parsed = {};
    // Output is upper-case, but parsing takes either case.
    ASSERT_TRUE(CUnicodeString(L"{12345678-9abc-def0-0123-456789abcdef}").ParseGuid(parsed));
    EXPECT_TRUE(IsEqualGUID(guid, parsed));
    GUID narrow = {};
    ASSERT_TRUE(CAnsiString("{12345678-9ABC-DEF0-0123-456789ABCDEF}").ParseGuid(narrow));
    EXPECT_TRUE(IsEqualGUID(guid, narrow));

    // One text ends in a character that is no hex digit, the other is too short and has no braces.
    // Neither may leave a half-filled GUID, so the output starts with a known value and must still
    // hold it.
    GUID untouched = guid;
    EXPECT_FALSE(CUnicodeString(L"{12345678-9ABC-DEF0-0123-456789ABCDEX}").ParseGuid(untouched));
    EXPECT_FALSE(CUnicodeString(L"12345678").ParseGuid(untouched));
    EXPECT_TRUE(IsEqualGUID(guid, untouched));
}

TEST(StringConversions, AddressText) {
    // No module contains the null address, so only the number is written. The expected text comes
    // from Format because the width of %p depends on the pointer size.
    const CUnicodeString plain = AddressToString(nullptr);
    EXPECT_STREQ(Format(L"0x%p", static_cast<void*>(nullptr)).Ptr(), plain.Ptr());

    // An address inside this program names the program and the offset from its base.
    wchar_t program[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, program, MAX_PATH));
    const HMODULE base = GetModuleHandleW(nullptr);
    // The module handle is the address where the program is loaded, so 0x10 past it lies inside
    // the program. The address is only printed, never read. The offset also goes through %p, hence
    // the cast of 0x10 to a pointer in the expected text.
    const char* inside = reinterpret_cast<const char*>(base) + 0x10;
    const CUnicodeString expected = Format(L"0x%p (%s + 0x%p)", static_cast<const void*>(inside),
                                           program, reinterpret_cast<const void*>(0x10));
    EXPECT_STREQ(expected.Ptr(), AddressToString(inside).Ptr());
}

// ---------------------------------------------------------------------------------------------
// Formatting

TEST(StringConversions, FormatTakesWideStringsAndGrows) {
    // In a wide format %s takes a wide string, just as %ls does; in the narrow one it takes a char
    // string. The arguments are variadic, so the compiler does not convert a string of the wrong
    // width.
    EXPECT_STREQ(L"a=1 b=two c=three", Format(L"a=%d b=%s c=%ls", 1, L"two", L"three").Ptr());
    EXPECT_STREQ("7 eight", CAnsiString::Format("%d %s", 7, "eight").Ptr());
    EXPECT_TRUE(Format(L"").IsEmpty());

    // Around the first buffer of 256 characters and well beyond it.
    for (int length : {255, 256, 257, 5000}) {
        // The added '!' makes the wide results 256, 257, 258 and 5001 characters long. The narrow
        // ones have no '!', so 255 characters plus the terminating zero fill exactly 256 there.
        const std::wstring text(static_cast<size_t>(length), L'x');
        const CUnicodeString formatted = Format(L"%s!", text.c_str());
        EXPECT_EQ(length + 1, formatted.Length()) << length;
        EXPECT_EQ((text + L"!"), std::wstring(formatted.Ptr())) << length;
        const std::string narrowText(static_cast<size_t>(length), 'y');
        EXPECT_EQ(length, CAnsiString::Format("%s", narrowText.c_str()).Length()) << length;
    }
}

// ---------------------------------------------------------------------------------------------
// Parameter substitution

TEST(StringConversions, SubstituteParams) {
    const CUnicodeString x(L"X"), y(L"Y");
    struct Row {
        const wchar_t* text;
        const wchar_t* expected;
    } rows[] = {
        {L"%1 and %0", L"Y and X"},
        {L"100%", L"100%"},
        {L"%x", L"%x"},
        {L"%5", L""},
        {L"%%0", L"%X"},
        {L"%00", L"X"},
        {L"%01%1", L"YY"},
        {L"a%", L"a%"},
        {L"%", L"%"},
        {L"%0%", L"X%"},
        {L"%99999999999 end", L"%99999999999 end"},
        {L"no params", L"no params"},
        {L"", L""},
    };
    // Parameters count from zero, and all digits after the percent sign form one number, so %00 is
    // parameter 0 and %01 is parameter 1. A number with no parameter, like %5, inserts nothing,
    // but one too large for an int stays as written. A percent sign without a digit after it is
    // plain text; doubling it is no escape, so %%0 gives % followed by X.
    for (const Row& row : rows) {
        EXPECT_STREQ(row.expected, CUnicodeString(row.text).SubstituteParams(x, y).Ptr())
            << "text '" << testing::PrintToString(std::wstring(row.text)) << "'";
    }
}

TEST(StringConversions, SubstituteParamsOverloads) {
    // The bars show which places stayed empty: with one parameter the result is "a|||", because
    // unmatched numbers vanish while the text around them stays.
    const CUnicodeString text(L"%0|%1|%2|%3");
    const CUnicodeString a(L"a"), b(L"b"), c(L"c"), d(L"d");
    EXPECT_STREQ(L"a|||", text.SubstituteParams(a).Ptr());
    EXPECT_STREQ(L"a|b|c|", text.SubstituteParams(a, b, c).Ptr());
    EXPECT_STREQ(L"a|b|c|d", text.SubstituteParams(a, b, c, d).Ptr());
    // The values are in reverse order, so the result shows that parameters are taken by array
    // index.
    const CUnicodeString array[] = {d, c, b, a};
    EXPECT_STREQ(L"d|c|b|a", text.SubstituteParams(array, 4).Ptr());
    // A parameter's own text is not scanned again; a null or empty parameter inserts nothing.
    const wchar_t* const raw[] = {L"%1", nullptr, L""};
    EXPECT_STREQ(L"%1|||", text.SubstituteParams(raw, 3).Ptr());

    const CAnsiString narrow("%1 and %0");
    EXPECT_STREQ("Y and X", narrow.SubstituteParams(CAnsiString("X"), CAnsiString("Y")).Ptr());
    EXPECT_STREQ("%X", CAnsiString("%%0").SubstituteParams(CAnsiString("X")).Ptr());

    // A missing array is read as empty parameters by the wide string only.
    EXPECT_STREQ(L"|||", text.SubstituteParams(static_cast<const wchar_t* const*>(nullptr), 2).Ptr());
    ExpectInternalError(L"Inc\\StringCommon", 79, [] {
        CAnsiString("%0").SubstituteParams(static_cast<const char* const*>(nullptr), 1);
    });
    // With a count of zero the null array is accepted by the narrow string too, and %0 simply has
    // no parameter.
    EXPECT_STREQ("", CAnsiString("%0").SubstituteParams(static_cast<const char* const*>(nullptr), 0).Ptr());
}

namespace {
// What the callback saw last. The count starts at -1 so that a callback that never ran differs
// from one that was told of zero parameters.
struct CCheckCall {
    std::wstring text;
    int count = -1;
    int calls = 0;
};
// The callback is a plain function without a context argument, so it can only report through a
// global. The test resets it before use.
CCheckCall g_checkCall;
void RecordCheck(const wchar_t* text, int length, int count) {
    // Builds the text from the length it is given and so does not count on a terminating zero.
    g_checkCall.text.assign(text, static_cast<size_t>(length));
    g_checkCall.count = count;
    ++g_checkCall.calls;
}
}  // namespace

TEST(StringConversions, SubstituteParamsRunsTheMessageCheckOnlyWhenFlagged) {
    // The flags and the callback apply to the whole program, so the old flags are kept here and
    // put back at the end.
    const unsigned flags = GetDebugFlags();
    SetMessageParamsCheck(&RecordCheck);
    g_checkCall = CCheckCall();
    const CUnicodeString text(L"%0 %1");

    // Only this one bit is changed, off here and on below, so other debug flags keep their state.
    // With the bit off, a registered callback must not be called even though %1 has no parameter.
    SetDebugFlags(flags & ~DF_CheckMessagesParamsCount);
    text.SubstituteParams(CUnicodeString(L"a"));
    EXPECT_EQ(0, g_checkCall.calls);

    SetDebugFlags(flags | DF_CheckMessagesParamsCount);
    text.SubstituteParams(CUnicodeString(L"a"), CUnicodeString(L"b"));
    EXPECT_EQ(1, g_checkCall.calls);
    // The callback receives the text before substitution, and the count is the number of
    // parameters passed, not the number of places in the text.
    EXPECT_EQ(L"%0 %1", g_checkCall.text);
    EXPECT_EQ(2, g_checkCall.count);

    SetDebugFlags(flags);
    // The cast gives nullptr the type of the wide callback, the one registered above. The callback
    // is cleared rather than restored.
    SetMessageParamsCheck(static_cast<TWideMessageParamsCheck>(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Parsing

TEST(StringConversions, ParseInt) {
    struct Row {
        const wchar_t* text;
        int radix;
        bool ok;
        int expected;
    } rows[] = {
        {L" 42 ", 10, true, 42},
        {L"-7", 10, true, -7},
        {L"+7", 10, true, 7},
        {L"\u3000 12\u00A0", 10, true, 12},
        {L"2147483647", 10, true, INT_MAX},
        {L"-2147483648", 10, true, INT_MIN},
        {L"ff", 16, true, 255},
        {L"0x1F", 16, true, 31},
        {L"0x1F", 0, true, 31},
        {L"017", 0, true, 15},
        {L"42x", 10, false, 0},
        {L"4 2", 10, false, 0},
        {L"", 10, false, 0},
        {L"   ", 10, false, 0},
        {L"99999999999", 10, false, 0},
        {L"2147483648", 10, false, 0},
        {L"19", 8, false, 0},
    };
    for (const Row& row : rows) {
        // The preset shows that a failed parse does not write to the output. No row expects 12345,
        // so a leftover value cannot pass for a result.
        int value = 12345;
        // Radix 0 lets the prefix decide: 0x1F is 31 and 017 is octal, 1 * 8 + 7 = 15. Space
        // around the number is ignored, but space inside it, trailing letters, a digit too high
        // for the radix or a value outside int fail the whole parse.
        const bool ok = CUnicodeString(row.text).ParseInt(value, row.radix);
        EXPECT_EQ(row.ok, ok) << testing::PrintToString(std::wstring(row.text));
        EXPECT_EQ(row.ok ? row.expected : 12345, value)
            << testing::PrintToString(std::wstring(row.text));

        // The narrow string parses the same ASCII texts alike (its white space is ASCII only).
        if (std::wstring(row.text).find_first_of(L"\u3000\u00A0") == std::wstring::npos) {
            int narrowValue = 12345;
            // Copying character by character into a narrow string is correct here because the rows
            // that reach this point hold ASCII only.
            const std::wstring wide(row.text);
            const std::string text(wide.begin(), wide.end());
            EXPECT_EQ(row.ok, CAnsiString(text.c_str()).ParseInt(narrowValue, row.radix))
                << "narrow " << text;
            EXPECT_EQ(row.ok ? row.expected : 12345, narrowValue) << "narrow " << text;
        }
    }
}

TEST(StringConversions, ParseNarrowerIntegers) {
    // Picks which parse method, and so which output type, a row goes through.
    enum TVariant { Char, Short, Byte, UShort, UInt };
    struct Row {
        const wchar_t* text;
        TVariant variant;
        bool ok;
        long long expected;
    } rows[] = {
        {L"127", Char, true, 127},         {L"128", Char, false, 0},
        {L"-128", Char, true, -128},       {L"-129", Char, false, 0},
        {L"32767", Short, true, 32767},    {L"32768", Short, false, 0},
        {L"-32768", Short, true, -32768},  {L"255", Byte, true, 255},
        {L"256", Byte, false, 0},          {L"-1", Byte, false, 0},
        {L"65535", UShort, true, 65535},   {L"65536", UShort, false, 0},
        {L"4294967295", UInt, true, 4294967295ll}, {L"4294967296", UInt, false, 0},
        {L" -1", UInt, false, 0},          {L"0x10", UInt, false, 0},
    };
    for (const Row& row : rows) {
        const CUnicodeString text(row.text);
        // Small enough for all five types and expected by no row, so it marks an output that was
        // not written.
        const int kUntouched = 9;
        bool ok = false;
        // Wide enough for all five results, including 4294967295, so one comparison at the end
        // serves every case.
        long long value = 0;
        switch (row.variant) {
        case Char: {
            signed char parsed = kUntouched;
            ok = text.ParseChar(parsed);
            value = parsed;
            break;
        }
        case Short: {
            short parsed = kUntouched;
            ok = text.ParseShort(parsed);
            value = parsed;
            break;
        }
        case Byte: {
            unsigned char parsed = kUntouched;
            ok = text.ParseByte(parsed);
            value = parsed;
            break;
        }
        case UShort: {
            unsigned short parsed = kUntouched;
            ok = text.ParseUShort(parsed);
            value = parsed;
            break;
        }
        case UInt: {
            unsigned parsed = kUntouched;
            ok = text.ParseUInt(parsed);
            value = parsed;
            break;
        }
        }
        const std::string name = testing::PrintToString(std::wstring(row.text)) + " variant " +
                                 std::to_string(row.variant);
        // The rows pair each limit with the value just past it: 127 and 128, -128 and -129, 65535
        // and 65536. Out of range is a failure, not a cut-off value, and -1 is refused for
        // unsigned types instead of wrapping round. Without a radix argument 0x10 is refused as
        // well.
        EXPECT_EQ(row.ok, ok) << name;
        EXPECT_EQ(row.ok ? row.expected : kUntouched, value) << name;
    }
}

TEST(StringConversions, ParseBool) {
    struct Row {
        const wchar_t* text;
        bool ok;
        bool expected;
    } rows[] = {
        {L" Yes ", true, true}, {L"OFF", true, false}, {L"true", true, true},
        {L"On", true, true},    {L"1", true, true},    {L"FALSE", true, false},
        {L"no", true, false},   {L"0", true, false},   {L"y", false, false},
        {L"", false, false},    {L"yes!", false, false}, {L"2", false, false},
    };
    for (const Row& row : rows) {
        // Both starting values are needed. If a failed parse set the output to false, a run that
        // started with false would not notice.
        for (bool initial : {false, true}) {
            bool value = initial;
            // Whole words count, in any case and with space around them: yes, on, true and 1, or
            // no, off, false and 0. A short form like "y" or another number like 2 is refused.
            EXPECT_EQ(row.ok, CUnicodeString(row.text).ParseBool(value))
                << testing::PrintToString(std::wstring(row.text));
            EXPECT_EQ(row.ok ? row.expected : initial, value)
                << testing::PrintToString(std::wstring(row.text));
        }
    }
    bool narrow = false;
    EXPECT_TRUE(CAnsiString(" Yes ").ParseBool(narrow));
    EXPECT_TRUE(narrow);
}

TEST(StringConversions, ParseUInt64) {
    struct Row {
        const char* text;
        int radix;
        bool ok;
        unsigned long long expected;
    } rows[] = {
        {"0x1F", 0, true, 31},
        {"0X1f", 0, true, 31},
        {"017", 0, true, 15},
        {"17", 0, true, 17},
        {"0", 0, true, 0},
        {"+5", 10, true, 5},
        {" \t42\r\n", 10, true, 42},
        {"18446744073709551615", 10, true, ~0ull},
        {"18446744073709551616", 10, false, 0},
        {"ffffffffffffffff", 16, true, ~0ull},
        {"0xFF", 16, true, 255},
        {"zz", 36, true, 35 * 36 + 35},
        {"-1", 10, false, 0},
        {"", 10, false, 0},
        {"0x", 0, false, 0},
        {"+", 10, false, 0},
        {"+ 5", 10, false, 0},
        {"1 2", 10, false, 0},
        {"12a", 10, false, 0},
        {"08", 0, false, 0},
        {"2", 2, false, 0},
        {"5", 1, false, 0},
        {"5", 37, false, 0},
    };
    for (const Row& row : rows) {
        // Preset again to spot writes on failure. Among the accepted rows, zz in radix 36 is 35 *
        // 36 + 35 = 1295. Among the refused ones, 08 in radix 0 counts as octal, where 8 is no
        // digit, 0x has no digits after its prefix, and 18446744073709551616 is one more than 64
        // bits can hold.
        unsigned long long value = 777;
        EXPECT_EQ(row.ok, CAnsiString(row.text).ParseUInt64(value, row.radix))
            << row.text << " radix " << row.radix;
        EXPECT_EQ(row.ok ? row.expected : 777, value) << row.text << " radix " << row.radix;

        unsigned long long wideValue = 777;
        EXPECT_EQ(row.ok, CUnicodeString(row.text).ParseUInt64(wideValue, row.radix))
            << "wide " << row.text << " radix " << row.radix;
        // Comparing with the narrow result covers both outcomes: the same number on success, the
        // untouched 777 on failure.
        EXPECT_EQ(value, wideValue) << "wide " << row.text;
    }
}

TEST(StringConversions, ParseInt64Limits) {
    struct Row {
        const char* text;
        bool ok;
        long long expected;
    } rows[] = {
        {"-9223372036854775808", true, LLONG_MIN},
        {"9223372036854775807", true, LLONG_MAX},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {" -42 ", true, -42},
        {"+42", true, 42},
        {"0x10", false, 0},
        {"-", false, 0},
    };
    // The negative range reaches one further than the positive, so 9223372036854775808 is valid
    // only with a minus sign. A parser that builds the positive value first has to allow for that.
    for (const Row& row : rows) {
        long long value = 777;
        EXPECT_EQ(row.ok, CAnsiString(row.text).ParseInt64(value)) << row.text;
        EXPECT_EQ(row.ok ? row.expected : 777, value) << row.text;
        long long wideValue = 777;
        EXPECT_EQ(row.ok, CUnicodeString(row.text).ParseInt64(wideValue)) << "wide " << row.text;
        EXPECT_EQ(value, wideValue) << "wide " << row.text;
    }
}

namespace {
// Holds the checks that must give the same results in any locale; the situation names the locale
// in failure messages.
void CheckParseDouble(const char* situation) {
    struct Row {
        const wchar_t* text;
        bool ok;
        double expected;
    } rows[] = {
        {L"1,5", true, 1.5},     {L"1.5", true, 1.5},   {L" -2.25\t", true, -2.25},
        {L"1e3", true, 1000.0},  {L"1.5x", false, 0},   {L"", false, 0},
        {L"1.2.3", false, 0},    {L"1e400", false, 0},  {L"abc", false, 0},
    };
    for (const Row& row : rows) {
        double value = 7.0;
        // Comma and dot both work as the decimal separator, whatever the locale prefers. The whole
        // text must be used up, so 1.5x and 1.2.3 fail, and so does 1e400, which is beyond the
        // range of a double.
        EXPECT_EQ(row.ok, CUnicodeString(row.text).ParseDouble(value))
            << situation << " " << testing::PrintToString(std::wstring(row.text));
        EXPECT_EQ(row.ok ? row.expected : 7.0, value)
            << situation << " " << testing::PrintToString(std::wstring(row.text));
    }
    float single = 7.0f;
    EXPECT_TRUE(CAnsiString("0,25").ParseFloat(single)) << situation;
    EXPECT_EQ(0.25f, single) << situation;
    // 1e39 fits a double but not a float, whose limit is about 3.4e38, so it must fail instead of
    // becoming infinity. The variable still holds 0.25 from the parse before, a value that binary
    // stores exactly and that can be compared with ==.
    EXPECT_FALSE(CUnicodeString(L"1e39").ParseFloat(single)) << situation;
    EXPECT_EQ(0.25f, single) << situation;
}
}  // namespace

TEST(StringConversions, ParseDoubleAcceptsBothSeparators) {
    CheckParseDouble("C locale");
    // Created after the first round, so that one runs before the switch and the next call runs
    // under the comma locale.
    CGermanLocale german;
    if (!german.IsActive())
        GTEST_SKIP() << "the runtime library has no German locale here";
    CheckParseDouble("German locale");
}

// ---------------------------------------------------------------------------------------------
// Split and join

TEST(StringConversions, SplitDropsEmptyPieces) {
    struct Row {
        const wchar_t* text;
        const wchar_t* separator;
        const wchar_t* joined;  // the pieces joined by '|'
        int count;
    } rows[] = {
        {L"a,,b,", L",", L"a|b", 2}, {L"", L",", L"", 0},       {L",,,", L",", L"", 0},
        {L"abc", L",", L"abc", 1},   {L"a::b::c", L"::", L"a|b|c", 3}, {L",a", L",", L"a", 1},
    };
    for (const Row& row : rows) {
        CArray<CUnicodeString> pieces;
        // Split must replace what the array held; a leftover "stale" would show in both the count
        // and the joined text.
        pieces.Add(CUnicodeString(L"stale"));
        // Empty pieces are dropped wherever they occur, so "a,,b," gives two pieces and ",,,"
        // gives none. A separator may be longer than one character.
        Split(CUnicodeString(row.text), CUnicodeString(row.separator), pieces);
        EXPECT_EQ(row.count, pieces.Size()) << testing::PrintToString(std::wstring(row.text));
        EXPECT_STREQ(row.joined, Join(pieces, CUnicodeString(L"|")).Ptr())
            << testing::PrintToString(std::wstring(row.text));
    }
}

TEST(StringConversions, JoinAndSplitMisuse) {
    CArray<CUnicodeString> items;
    EXPECT_TRUE(Join(items, CUnicodeString(L", ")).IsEmpty());
    items.Add(CUnicodeString(L"one"));
    EXPECT_STREQ(L"one", Join(items, CUnicodeString(L", ")).Ptr());
    // Join keeps empty items, while Split drops them, so splitting a joined text need not give
    // back the same array.
    items.Add(CUnicodeString());
    items.Add(CUnicodeString(L"three"));
    EXPECT_STREQ(L"one, , three", Join(items, CUnicodeString(L", ")).Ptr());

    ExpectInternalError(L"Src\\UnicodeString", 1254,
                        [&] { Split(CUnicodeString(L"a,b"), CUnicodeString(), items); });
    // The array passed as output still has its three items, so an empty separator is refused
    // before the output is cleared.
    EXPECT_EQ(3, items.Size());
}

// ---------------------------------------------------------------------------------------------
// String resources (tests/strings/StringResources.rc)

TEST(StringConversions, LoadStringFromModule) {
    // The handle of the running test program, whose own string resources are read.
    const HINSTANCE module = GetModuleHandleW(nullptr);
    std::wstring digits;
    for (int i = 0; i < 20; ++i)
        digits += L"0123456789";
    // 130 letters, cut below to 126 and 127 so that two lengths right next to each other are
    // loaded.
    const std::wstring letters =
        L"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"
        L"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz";
    struct Row {
        UINT id;
        bool ok;
        std::wstring expected;
    } rows[] = {
        {100, true, L"Normal text"},
        {101, true, L""},  // present in the table, empty
        {102, true, digits},
        {103, true, letters.substr(0, 126)},
        {104, true, letters.substr(0, 127)},
        {999, false, L""},  // no such string block
    };
    for (const Row& row : rows) {
        CUnicodeString text(L"previous");
        // An empty entry counts as found, a missing one does not. Both leave an empty string:
        // unlike a failed parse, a failed load does not keep the previous text.
        EXPECT_EQ(row.ok, text.LoadString(module, row.id)) << row.id;
        EXPECT_EQ(row.expected, std::wstring(text.Ptr())) << row.id;
        // The stored length is compared separately because the line above reads only up to the
        // terminating zero.
        EXPECT_EQ(static_cast<int>(row.expected.size()), text.Length()) << row.id;

        CAnsiString narrow("previous");
        EXPECT_EQ(row.ok, narrow.LoadString(module, row.id)) << "narrow " << row.id;
        EXPECT_EQ(std::string(row.expected.begin(), row.expected.end()), narrow.Ptr())
            << "narrow " << row.id;
    }
}

TEST(StringConversions, LoadStringWithoutModuleIsAnInternalError) {
    CUnicodeString text(L"kept");
    // A null module is misuse and raises an internal error, unlike a missing string, which only
    // returns false. The error comes before the text is touched, so the old value survives.
    ExpectInternalError(L"Src\\UnicodeString", 413, [&] { text.LoadString(nullptr, 100); });
    EXPECT_STREQ(L"kept", text.Ptr());
    CAnsiString narrow("kept");
    ExpectInternalError(L"Src\\String", 401, [&] { narrow.LoadString(nullptr, 100); });
}
