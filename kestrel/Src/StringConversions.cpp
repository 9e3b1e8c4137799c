/*
 * Turns strings into bools, numbers and GUIDs and back, fills numbered placeholders, loads string
 * resources and formats text, with one template body for wide and narrow strings.
 * CConversionTraits supplies the routines that fit the character type, and Self leads from the
 * CStringConversions base to the string itself. The 32-bit parsers use the runtime, while the
 * 64-bit and floating ones first convert to ANSI text. A parser writes its result on success
 * alone, so a caller's default survives a failure. The two atomic check hooks are the shared state
 * kept here.
 */
#include "StringConversions.h"

#include "Array.h"
#include "Errors.h"
#include "Framework.h"
#include "ResourceInfo.h"
#include "AnsiString.h"
#include "UnicodeString.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace Kst {

namespace {

// ParseUInt and ParseInt have no range check of their own and rely on ERANGE. With a 64-bit long,
// "4294967296" would parse without an error and then be cut to 0 by the cast.
static_assert(sizeof(long) == 4, "wcstol and wcstoul must convert 32-bit values");

// What differs between the wide and the narrow string: runtime routines, Win32 entry points
// and the source text named by their internal errors.
template <class TChar>
struct CConversionTraits;

// The members mirror those of the char specialization name for name, because the templates below
// call them without knowing the character type. A routine added to one must be added to the other.
template <>
struct CConversionTraits<wchar_t> {
    // Both literals are written at the call and the one of the right width is returned, which lets
    // shared code name a text without a branch on TChar.
    static const wchar_t* Pick(const char*, const wchar_t* wide) { return wide; }
    static int Length(const wchar_t* text) { return static_cast<int>(std::wcslen(text)); }
    static unsigned long ToULong(const wchar_t* text, wchar_t** end, int radix) {
        return std::wcstoul(text, end, radix);
    }
    static long ToLong(const wchar_t* text, wchar_t** end, int radix) {
        return std::wcstol(text, end, radix);
    }
    static int FormatV(wchar_t* buffer, int size, const wchar_t* format, va_list args) {
        // msvcrt's own routine: "%s" takes a wide string, as the callers expect.
        return _vsnwprintf(buffer, static_cast<size_t>(size), format, args);
    }
    // The length the text would have, or a negative value for a format the runtime refuses.
    static int CountV(const wchar_t* format, va_list args) { return _vscwprintf(format, args); }
    static int LoadStringT(HINSTANCE module, UINT id, wchar_t* buffer, int size) {
        return ::LoadStringW(module, id, buffer, size);
    }
    static constexpr const wchar_t* kSource = L"Src\\UnicodeString";
    static const int kNullModuleLine = 413;
    static const int kBadLoadResultLine = 421;
    static const int kRefusedFormatLine = 430;
};

template <>
struct CConversionTraits<char> {
    static const char* Pick(const char* narrow, const wchar_t*) { return narrow; }
    static int Length(const char* text) { return static_cast<int>(std::strlen(text)); }
    static unsigned long ToULong(const char* text, char** end, int radix) {
        return std::strtoul(text, end, radix);
    }
    static long ToLong(const char* text, char** end, int radix) {
        return std::strtol(text, end, radix);
    }
    static int FormatV(char* buffer, int size, const char* format, va_list args) {
        return _vsnprintf(buffer, static_cast<size_t>(size), format, args);
    }
    static int CountV(const char* format, va_list args) { return _vscprintf(format, args); }
    static int LoadStringT(HINSTANCE module, UINT id, char* buffer, int size) {
        return ::LoadStringA(module, id, buffer, size);
    }
    static constexpr const wchar_t* kSource = L"Src\\String";
    static const int kNullModuleLine = 401;
    static const int kBadLoadResultLine = 409;
    static const int kRefusedFormatLine = 418;
};

// The cast holds because the string class derives from CStringConversions with itself as TString.
// A base object that is not part of such a string would make it undefined behaviour.
template <class TString, class TChar>
const TString& Self(const CStringConversions<TString, TChar>* base) {
    return *static_cast<const TString*>(base);
}

template <class TString, class TChar>
TString& Self(CStringConversions<TString, TChar>* base) {
    return *static_cast<TString*>(base);
}

// The byte-level parsers and the double parser work on ANSI text.
CAnsiString ToAnsi(const CUnicodeString& text) { return CAnsiString(text, CP_ACP); }
// Overloading on the string class lets ParseUInt64, ParseInt64 and the floating parsers call
// ToAnsi without asking which string they belong to. Narrow text needs no conversion.
CAnsiString ToAnsi(const CAnsiString& text) { return text; }

bool ToWide(const CUnicodeString& text, CUnicodeString& result) {
    result = text;
    return true;
}
// The narrow overload can fail, as the bytes have to be converted from the ANSI code page, so both
// overloads return a bool and ParseGuid tests it.
bool ToWide(const CAnsiString& text, CUnicodeString& result) {
    return text.TryToUnicode(CP_ACP, result);
}

// ---------------------------------------------------------------------------------------------
// Integer text

// 64 binary digits, a sign and the terminator; the runtime's own limit of 40 characters would
// cut 64-bit values in small radices.
const int kMaxIntegerText = 66;

// Digits are produced from the lowest up, so they are written backwards from the end of the
// buffer. For 255 in radix 16, 255 % 16 gives 'f', then 15 gives 'f', and the text is "ff". The
// caller passes the magnitude with the sign already taken off. A radix outside 2 to 36 gives an
// empty string.
template <class TString, class TChar>
TString IntegerText(unsigned __int64 magnitude, bool negative, int radix) {
    if (radix < 2 || radix > 36)
        return TString();
    TChar digits[kMaxIntegerText];
    TChar* start = digits + kMaxIntegerText;
    // The test comes after the body so that a magnitude of 0 still yields the one digit "0".
    do {
        const int digit = static_cast<int>(magnitude % static_cast<unsigned>(radix));
        *--start = static_cast<TChar>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        magnitude /= static_cast<unsigned>(radix);
    } while (magnitude != 0);
    if (negative)
        *--start = static_cast<TChar>('-');
    // The length is passed explicitly because no terminator is written into the buffer.
    return TString(start, static_cast<int>(digits + kMaxIntegerText - start));
}

// ---------------------------------------------------------------------------------------------
// 32-bit parsing through the runtime's strtol family

// Skips the leading white space and the number; fails unless only white space follows up to
// the end of the string (an embedded 0 therefore fails the parse).
template <class TString, class TChar, class TConvert>
bool ParseWithRuntime(const TString& text, int radix, bool allowMinus, TConvert convert) {
    const TChar* position = text.Ptr();
    const TChar* end = position + text.Length();
    while (position < end && TString::IsWhiteSpace(*position))
        ++position;
    // The minus must be refused before the call: strtoul accepts a sign and negates, so "-1" would
    // come back as 4294967295 without an error.
    if (position == end || (!allowMinus && *position == '-'))
        return false;
    TChar* numberEnd = nullptr;
    // The runtime sets errno on overflow but does not clear it on success, so a stale ERANGE from
    // an earlier call would fail a good number.
    errno = 0;
    // The converted value goes into a variable captured by the caller's lambda, which is why the
    // result of the call is not used here. One function can thus serve both signed and unsigned
    // types.
    convert(position, &numberEnd, radix);
    if (errno == ERANGE || numberEnd == position)
        return false;
    const TChar* rest = numberEnd;
    while (rest < end && TString::IsWhiteSpace(*rest))
        ++rest;
    return rest == end;
}

// Parses into a local first and copies it out once the whole text has been accepted. A leading
// minus fails, even for "-0".
template <class TString, class TChar>
bool ParseUnsigned32(const TString& text, int radix, unsigned long& value) {
    unsigned long parsed = 0;
    if (!ParseWithRuntime<TString, TChar>(text, radix, false,
                                          [&](const TChar* start, TChar** end, int base) {
                                              parsed = CConversionTraits<TChar>::ToULong(
                                                  start, end, base);
                                          }))
        return false;
    value = parsed;
    return true;
}

// The signed twin of ParseUnsigned32. The range that ERANGE guards is that of a 32-bit long, so
// "2147483648" fails and "-2147483648" passes.
template <class TString, class TChar>
bool ParseSigned32(const TString& text, int radix, long& value) {
    long parsed = 0;
    if (!ParseWithRuntime<TString, TChar>(text, radix, true,
                                          [&](const TChar* start, TChar** end, int base) {
                                              parsed = CConversionTraits<TChar>::ToLong(
                                                  start, end, base);
                                          }))
        return false;
    value = parsed;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The narrow 64-bit parser

bool IsAnsiWhiteSpace(char ch) {
    // A fixed set of characters, compared directly, so that the 64-bit parser does not depend on
    // the locale.
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v';
}

// Anything that is not a letter or digit yields 36, which is above the highest digit 35 ('z') and
// so fails the digit >= radix test for every radix allowed. An embedded 0 is refused in this way
// too.
int DigitValue(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A' + 10;
    return 36;
}

// The length test comes first so that position[1] is not read past the end when the text is a
// single "0".
bool StartsWithHexPrefix(const char* position, const char* end) {
    return end - position >= 2 && position[0] == '0' && (position[1] == 'x' || position[1] == 'X');
}

// Reads an optionally signed magnitude. The whole text must be the number with white space
// around it; overflow of 64 bits fails.
bool ParseMagnitude64(const CAnsiString& text, int radix, bool allowMinus, bool& negative,
                      unsigned __int64& magnitude) {
    // Radix 0 asks for the radix to be taken from the text. Radix 1 and negative values are
    // refused here, before the radix is used as a divisor.
    if (radix != 0 && (radix < 2 || radix > 36))
        return false;
    const char* position = text.Ptr();
    const char* const end = position + text.Length();
    while (position < end && IsAnsiWhiteSpace(*position))
        ++position;
    negative = false;
    if (position < end && (*position == '+' || *position == '-')) {
        negative = *position == '-';
        if (negative && !allowMinus)
            return false;
        ++position;
    }
    // The prefix is looked at after the sign, so "-0x10" works where a minus is allowed. With
    // radix 0, "0x1F" is read as hexadecimal 31, "017" as octal 15 and "17" as decimal 17. A lone
    // "0" becomes octal, which gives the same 0.
    if (radix == 0) {
        if (StartsWithHexPrefix(position, end)) {
            radix = 16;
            position += 2;
        } else {
            radix = position < end && *position == '0' ? 8 : 10;
        }
    } else if (radix == 16 && StartsWithHexPrefix(position, end)) {
        position += 2;
    }
    // At least one digit must follow the sign and prefix. Without this test "", "+", "0x" and "-
    // 5" would skip the digit loop or end it at once and could pass as 0.
    if (position == end || IsAnsiWhiteSpace(*position))
        return false;
    const unsigned __int64 maximum = ~0ull;
    unsigned __int64 value = 0;
    for (; position < end && !IsAnsiWhiteSpace(*position); ++position) {
        const int digit = DigitValue(*position);
        if (digit >= radix)
            return false;
        // Tests for overflow before multiplying, since a wrapped product could look valid. In
        // radix 10 the largest value is 18446744073709551615: after 1844674407370955161 a final 5
        // passes, because (maximum - 5) / 10 is that same number, while a final 6 lowers the
        // quotient by one and fails.
        if (value > (maximum - static_cast<unsigned>(digit)) / static_cast<unsigned>(radix))
            return false;
        value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
    }
    while (position < end && IsAnsiWhiteSpace(*position))
        ++position;
    // Catches text after a gap, as in "12 3", where the digit loop stopped at the space.
    if (position != end)
        return false;
    magnitude = value;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Parameter substitution

std::atomic<TWideMessageParamsCheck> g_wideParamsCheck{nullptr};
// Each character width has its own hook, and null means that no check is installed. They are
// atomic so that one thread may change a hook while another is substituting.
std::atomic<TAnsiMessageParamsCheck> g_ansiParamsCheck{nullptr};

// The hook is loaded once into a local. Testing and calling the global separately could call null
// if SetMessageParamsCheck cleared it in between.
void RunParamsCheck(const wchar_t* text, int length, int count) {
    if (TWideMessageParamsCheck check = g_wideParamsCheck.load())
        check(text, length, count);
}
void RunParamsCheck(const char* text, int length, int count) {
    if (TAnsiMessageParamsCheck check = g_ansiParamsCheck.load())
        check(text, length, count);
}

// Takes an int so that char and wchar_t both convert to it, and compares directly so that other
// scripts' digits do not count as a placeholder number.
bool IsDecimalDigit(int ch) { return ch >= '0' && ch <= '9'; }

// `getParam(k, text, length)` yields parameter k (0 <= k < count).
template <class TString, class TChar, class TGetParam>
TString Substitute(const TString& text, int count, TGetParam getParam) {
    // A negative count is treated as no parameters, which also keeps it out of the check hook and
    // the size estimate below.
    if (count < 0)
        count = 0;
    const TChar* const source = text.Ptr();
    const int length = text.Length();
    if (IsDebugFlagSet(DF_CheckMessagesParamsCount))
        RunParamsCheck(source, length, count);

    TString result;
    // An estimate of 16 characters for each parameter, to save reallocations. It is computed in 64
    // bits because 16 * count can exceed an int, and then capped.
    const __int64 room = length + 16ll * count;
    result.Reserve(room > INT_MAX ? INT_MAX : static_cast<int>(room));
    int position = 0;
    for (;;) {
        int percent = position;
        while (percent < length && source[percent] != '%')
            ++percent;
        // A '%' in the last position has no room for a number, so it is copied along with the rest
        // of the text. The same branch ends the loop when no '%' is left and when the text is
        // empty.
        if (percent >= length - 1) {
            result.Append(source + position, length - position);
            return result;
        }
        result.Append(source + position, percent - position);
        int runEnd = percent + 1;
        __int64 number = 0;
        // The digits are taken greedily, so "%10" means parameter 10 and not parameter 1 followed
        // by "0".
        while (runEnd < length && IsDecimalDigit(source[runEnd])) {
            // Accumulation stops once the number exceeds INT_MAX, so a long run of digits cannot
            // overflow the 64-bit value, yet the loop still walks to the end of the run.
            if (number <= INT_MAX)
                number = number * 10 + (source[runEnd] - '0');
            ++runEnd;
        }
        // A '%' without digits stays as it is, and a number beyond INT_MAX is copied literally. A
        // number from count up to INT_MAX vanishes from the result: with the one parameter "A",
        // "%0-%5" gives "A-". There is no escape, so "%%0" gives "%A".
        if (runEnd == percent + 1) {
            result.Append(source + percent, 1);
        } else if (number > INT_MAX) {
            result.Append(source + percent, runEnd - percent);
        } else if (number < count) {
            const TChar* param = nullptr;
            int paramLength = 0;
            getParam(static_cast<int>(number), param, paramLength);
            if (param && paramLength > 0)
                result.Append(param, paramLength);
        }
        // Scanning goes on in the source text after the digits. Parameter text is not scanned
        // again, so a parameter that contains "%1" keeps it literally.
        position = runEnd;
    }
}

}  // namespace

// Passing null turns the check off. An installed hook still runs only while
// DF_CheckMessagesParamsCount is set.
void SetMessageParamsCheck(TWideMessageParamsCheck check) { g_wideParamsCheck.store(check); }
void SetMessageParamsCheck(TAnsiMessageParamsCheck check) { g_ansiParamsCheck.store(check); }

// ---------------------------------------------------------------------------------------------
// Parsing

template <class TString, class TChar>
bool CStringConversions<TString, TChar>::ParseBool(bool& value) const {
    using Traits = CConversionTraits<TChar>;
    // Works on a copy, because the method is const and Trim changes the string in place.
    TString text = Self(this);
    text.Trim();
    // The four tables run in parallel, narrow beside wide, and the loop below counts to 4. A new
    // word needs an entry in all four and a new bound.
    static const char* const kTrueNarrow[] = {"true", "on", "yes", "1"};
    static const wchar_t* const kTrueWide[] = {L"true", L"on", L"yes", L"1"};
    static const char* const kFalseNarrow[] = {"false", "off", "no", "0"};
    static const wchar_t* const kFalseWide[] = {L"false", L"off", L"no", L"0"};
    for (int i = 0; i < 4; ++i) {
        if (text.CompareNoCase(Traits::Pick(kTrueNarrow[i], kTrueWide[i])) == 0) {
            value = true;
            return true;
        }
        if (text.CompareNoCase(Traits::Pick(kFalseNarrow[i], kFalseWide[i])) == 0) {
            value = false;
            return true;
        }
    }
    // Other text fails, numbers such as "2" included, and value keeps what the caller had in it.
    return false;
}

template <class TString, class TChar>
bool CStringConversions<TString, TChar>::ParseUInt(unsigned& value, int radix) const {
    unsigned long parsed;
    // parsed has no initial value and is set only when the parse succeeds, so it must not be read
    // before this test.
    if (!ParseUnsigned32<TString, TChar>(Self(this), radix, parsed))
        return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

template <class TString, class TChar>
bool CStringConversions<TString, TChar>::ParseByte(unsigned char& value, int radix) const {
    unsigned long parsed;
    // The order of the two tests matters, as parsed is not set after a failed parse. The limit is
    // checked on the 32-bit value: "256" fails here instead of wrapping to 0 in the cast.
    if (!ParseUnsigned32<TString, TChar>(Self(this), radix, parsed) || parsed > 255)
        return false;
    value = static_cast<unsigned char>(parsed);
    return true;
}

template <class TString, class TChar>
bool CStringConversions<TString, TChar>::ParseUShort(unsigned short& value, int radix) const {
    unsigned long parsed;
    if (!ParseUnsigned32<TString, TChar>(Self(this), radix, parsed) || parsed > 65535)
        return false;
    value = static_cast<unsigned short>(parsed);
    return true;
}

template <class TString, class TChar>
bool CStringConversions<TString, TChar>::ParseInt(int& value, int radix) const {
    long parsed;
    if (!ParseSigned32<TString, TChar>(Self(this), radix, parsed))
        return false;
    value = static_cast<int>(parsed);
    return true;
}

template <class TString, class TChar>
bool CStringConversions<TString, TChar>::ParseChar(signed char& value, int radix) const {
    long parsed;
    // The limits are those of a signed char, tested before narrowing, so "-128" passes and "128"
    // fails. A byte pattern such as "ff" in radix 16 is 255 and fails as well.
    if (!ParseSigned32<TString, TChar>(Self(this), radix, parsed) || parsed < -128 ||
        parsed > 127)
        return false;
    value = static_cast<signed char>(parsed);
    return true;
}

template <class TString, class TChar>
bool CStringConversions<TString, TChar>::ParseShort(short& value, int radix) const {
    long parsed;
    if (!ParseSigned32<TString, TChar>(Self(this), radix, parsed) || parsed < -32768 ||
        parsed > 32767)
        return false;
    value = static_cast<short>(parsed);
    return true;
}

template <class TString, class TChar>
bool CStringConversions<TString, TChar>::ParseUInt64(unsigned __int64& value, int radix) const {
    bool negative;
    unsigned __int64 magnitude;
    // With the minus disallowed, negative is false on success and can be ignored.
    if (!ParseMagnitude64(ToAnsi(Self(this)), radix, false, negative, magnitude))
        return false;
    value = magnitude;
    return true;
}

template <class TString, class TChar>
bool CStringConversions<TString, TChar>::ParseInt64(__int64& value) const {
    bool negative;
    unsigned __int64 magnitude;
    // The radix is fixed at 10, so a leading 0 does not mean octal ("010" is 10) and "0x10" fails
    // at the 'x'.
    if (!ParseMagnitude64(ToAnsi(Self(this)), 10, true, negative, magnitude))
        return false;
    const unsigned __int64 limit = 1ull << 63;
    // The negative range reaches one further than the positive: "-9223372036854775808" has the
    // magnitude 2^63 and passes, while the same digits without the minus fail.
    if (negative ? magnitude > limit : magnitude >= limit)
        return false;
    // Two's complement: the negated magnitude, computed unsigned so that 2^63 needs no
    // signed overflow.
    value = negative ? static_cast<__int64>(0 - magnitude) : static_cast<__int64>(magnitude);
    return true;
}

namespace {

// Converts ANSI text with either separator through strtod/strtof: both '.' and ',' become the
// locale's decimal point, which is what the runtime reads.
template <class TResult, class TConvert>
bool ParseFloating(CAnsiString text, TResult& value, TConvert convert) {
    // text is passed by value, so trimming it and replacing its separators leaves the caller's
    // string alone.
    text.Trim();
    const int length = text.Length();
    if (length == 0)
        return false;
    const char point = *std::localeconv()->decimal_point;
    char* buffer = text.GetBuffer(length);
    for (int i = 0; i < length; ++i) {
        // Both characters map to one, so grouped numbers are not understood: "1,234.5" turns into
        // two decimal points and fails, while "1,234" is read as a little over one.
        if (buffer[i] == '.' || buffer[i] == ',')
            buffer[i] = point;
    }
    char* end = nullptr;
    errno = 0;
    const TResult parsed = convert(buffer, &end);
    // The conversion must use up the whole text. That refuses trailing characters as in "1.5x" and
    // an embedded 0, at which the runtime stops early. ERANGE refuses values outside the range of
    // the type.
    if (end == buffer || end != buffer + length || errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

}  // namespace

template <class TString, class TChar>
bool CStringConversions<TString, TChar>::ParseDouble(double& value) const {
    return ParseFloating(ToAnsi(Self(this)), value,
                         [](const char* text, char** end) { return std::strtod(text, end); });
}

template <class TString, class TChar>
bool CStringConversions<TString, TChar>::ParseFloat(float& value) const {
    // strtof is used rather than a narrowed strtod so that the float range is what sets ERANGE:
    // "1e39" fails here but is a valid double.
    return ParseFloating(ToAnsi(Self(this)), value,
                         [](const char* text, char** end) { return std::strtof(text, end); });
}

template <class TString, class TChar>
bool CStringConversions<TString, TChar>::ParseGuid(GUID& value) const {
    CUnicodeString text;
    if (!ToWide(Self(this), text))
        return false;
    GUID parsed;
    // IIDFromString expects the braced form, "{" and "}" included, and the text is not trimmed
    // first, so surrounding spaces make the parse fail.
    if (FAILED(::IIDFromString(text.Ptr(), &parsed)))
        return false;
    value = parsed;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Parameter substitution

template <class TString, class TChar>
TString CStringConversions<TString, TChar>::SubstituteParams(const TChar* const* params,
                                                             int count) const {
    // The wide string reads a missing array as empty parameters; the narrow one never took
    // that liberty and calls it misuse.
    if constexpr (std::is_same_v<TChar, char>) {
        if (!Assert(params != nullptr || count <= 0, CAnsiStringTraits::kNullBufferFile,
                    CAnsiStringTraits::kNullBufferLine))
            return TString();
    }
    return Substitute<TString, TChar>(Self(this), count,
                                      [params](int index, const TChar*& text, int& length) {
                                          // A null array or a null entry becomes empty text of
                                          // length 0, so its placeholder disappears from the
                                          // result.
                                          text = params ? params[index] : nullptr;
                                          length = text ? CConversionTraits<TChar>::Length(text)
                                                        : 0;
                                      });
}

template <class TString, class TChar>
TString CStringConversions<TString, TChar>::SubstituteParams(const TString* params,
                                                             int count) const {
    return Substitute<TString, TChar>(Self(this), count,
                                      [params](int index, const TChar*& text, int& length) {
                                          // Takes the length from the string object rather than
                                          // from a terminator, so parameters with an embedded 0
                                          // are inserted whole.
                                          text = params[index].Ptr();
                                          length = params[index].Length();
                                      });
}

template <class TString, class TChar>
TString CStringConversions<TString, TChar>::SubstituteParams(const TString& param0) const {
    // The single parameter is used in place as an array of one. The overloads with more parameters
    // must first copy theirs into an array, because the array form needs them side by side.
    return SubstituteParams(&param0, 1);
}

template <class TString, class TChar>
TString CStringConversions<TString, TChar>::SubstituteParams(const TString& param0,
                                                             const TString& param1) const {
    const TString params[] = {param0, param1};
    return SubstituteParams(params, 2);
}

template <class TString, class TChar>
TString CStringConversions<TString, TChar>::SubstituteParams(const TString& param0,
                                                             const TString& param1,
                                                             const TString& param2) const {
    const TString params[] = {param0, param1, param2};
    return SubstituteParams(params, 3);
}

template <class TString, class TChar>
TString CStringConversions<TString, TChar>::SubstituteParams(const TString& param0,
                                                             const TString& param1,
                                                             const TString& param2,
                                                             const TString& param3) const {
    const TString params[] = {param0, param1, param2, param3};
    return SubstituteParams(params, 4);
}

// ---------------------------------------------------------------------------------------------
// String resources

template <class TString, class TChar>
bool CStringConversions<TString, TChar>::LoadString(HINSTANCE module, UINT id) {
    using Traits = CConversionTraits<TChar>;
    if (!Assert(module != nullptr, Traits::kSource, Traits::kNullModuleLine))
        return false;
    TString& self = Self(this);
    // LoadString copies at most size - 1 characters; a result of size - 1 may be a cut text,
    // so the load is repeated with twice the room.
    int size = 127;
    for (;;) {
        ::SetLastError(0);
        // The string's own buffer receives the text, so the previous contents are lost whether or
        // not the load succeeds.
        const int loaded = Traits::LoadStringT(module, id, self.GetBuffer(size), size);
        const DWORD error = ::GetLastError();
        if (!Assert(loaded >= 0 && loaded < size, Traits::kSource, Traits::kBadLoadResultLine)) {
            self.Empty();
            return false;
        }
        // A text of 126 characters fills the first buffer of 127 and looks just like a cut one, so
        // it is loaded again with 254. There 126 is below 253 and the text is accepted.
        if (loaded > 0 && loaded >= size - 1) {
            size *= 2;
            continue;
        }
        if (loaded > 0) {
            // The text was written straight into the buffer, so the string has to be told its new
            // length.
            self.SetLength(loaded);
            return true;
        }
        self.Empty();
        // A result of 0 means either an empty string resource or a failed load. The last error,
        // cleared before the call, tells them apart: an empty resource is a success.
        return error == 0;
    }
}

template <class TString, class TChar>
bool CStringConversions<TString, TChar>::LoadString(UINT id) {
    // Finds the module that holds the resource, then leaves the loading to the other overload.
    // When there is none the string is emptied, so old text is not mistaken for the resource.
    const HMODULE module = FindResourceModule(MAKEINTRESOURCEW(id), RT_STRING);
    if (!module) {
        Self(this).Empty();
        return false;
    }
    return LoadString(module, id);
}

// ---------------------------------------------------------------------------------------------
// Values to text

template <class TString, class TChar>
TString CStringConversions<TString, TChar>::IntToString(int value, int radix) {
    // A minus sign is written in radix 10 alone; other radices show the two's complement bits, so
    // -5 in radix 16 gives "fffffffb". ParseUInt can read that back, but ParseInt fails on it as
    // out of range.
    const bool negative = value < 0 && radix == 10;
    const unsigned pattern = static_cast<unsigned>(value);
    // Negating the unsigned pattern gives the magnitude without signed overflow. For -5 the
    // pattern is 4294967291 and 0 minus that wraps to 5; the lowest int gives 2147483648.
    return IntegerText<TString, TChar>(negative ? 0u - pattern : pattern, negative, radix);
}

template <class TString, class TChar>
TString CStringConversions<TString, TChar>::UIntToString(unsigned value, int radix) {
    return IntegerText<TString, TChar>(value, false, radix);
}

template <class TString, class TChar>
TString CStringConversions<TString, TChar>::Int64ToString(__int64 value, int radix) {
    // Follows the same sign rule as IntToString but on 64 bits, so -1 in radix 16 gives sixteen
    // 'f' here and eight there.
    const bool negative = value < 0 && radix == 10;
    const unsigned __int64 pattern = static_cast<unsigned __int64>(value);
    return IntegerText<TString, TChar>(negative ? 0 - pattern : pattern, negative, radix);
}

template <class TString, class TChar>
TString CStringConversions<TString, TChar>::UInt64ToString(unsigned __int64 value, int radix) {
    return IntegerText<TString, TChar>(value, false, radix);
}

template <class TString, class TChar>
TString CStringConversions<TString, TChar>::BoolToString(bool value) {
    using Traits = CConversionTraits<TChar>;
    // Both words are among those ParseBool accepts, so the text can be read back.
    return TString(value ? Traits::Pick("true", L"true") : Traits::Pick("false", L"false"));
}

template <class TString, class TChar>
TString CStringConversions<TString, TChar>::DoubleToString(double value) {
    // msvcrt's "%.17g" writes the locale's decimal point; the text must always carry '.'.
    char buffer[350];
    // _snprintf writes no terminator when the text fills the room, hence the size less one and the
    // explicit 0 below. Seventeen significant digits are enough to restore the same double, at the
    // price of texts such as "0.10000000000000001" for 0.1.
    const int length = _snprintf(buffer, sizeof buffer - 1, "%.17g", value);
    buffer[length >= 0 ? length : sizeof buffer - 1] = 0;
    const char point = *std::localeconv()->decimal_point;
    if (point != '.' && point != 0) {
        for (char* ch = buffer; *ch; ++ch) {
            if (*ch == point)
                *ch = '.';
        }
    }
    // For the wide string this is the conversion from the ANSI code page.
    return TString(buffer);
}

template <class TString, class TChar>
TString CStringConversions<TString, TChar>::Format(const TChar* format, ...) {
    va_list args;
    va_start(args, format);
    TString result = FormatV(format, args);
    va_end(args);
    return result;
}

template <class TString, class TChar>
TString CStringConversions<TString, TChar>::FormatV(const TChar* format, va_list args) {
    // The bounded formatter reports a cut text as a negative count. It reports a format it
    // refuses (a conversion it cannot produce, a width beyond its range) the same way at any
    // room, so doubling could go on for ever: after the first cut the counting routine gives the
    // exact room, and a format that fails there too, or that it cannot count, is refused.
    TString result;
    int room = 256;
    for (int attempt = 0;; ++attempt) {
        // Formatting uses up a va_list, and the arguments may be walked up to three times, so each
        // walk gets its own copy and args stays untouched.
        va_list copy;
        va_copy(copy, args);
        const int length =
            CConversionTraits<TChar>::FormatV(result.GetBuffer(room), room, format, copy);
        va_end(copy);
        if (length >= 0) {
            result.SetLength(length);
            return result;
        }
        // Stays -1 on the second pass, so a format that fails even with the counted room ends in
        // the assertion below instead of looping.
        int needed = -1;
        if (attempt == 0) {
            va_copy(copy, args);
            needed = CConversionTraits<TChar>::CountV(format, copy);
            va_end(copy);
        }
        if (!Assert(needed >= 0, CConversionTraits<TChar>::kSource,
                    CConversionTraits<TChar>::kRefusedFormatLine))
            return TString();
        // needed + 1 would overflow an int here, so a text of this length is reported as lack of
        // memory.
        if (needed == INT_MAX)
            ThrowMemoryException();
        room = needed + 1;
    }
}

// The member templates are defined in this source file, so other sources depend on these two
// instantiations for the code. They have to follow the definitions, as a member defined further
// down would not be included.
template class CStringConversions<CUnicodeString, wchar_t>;
template class CStringConversions<CAnsiString, char>;

// ---------------------------------------------------------------------------------------------
// Free functions of the wide string

CUnicodeString IntToString(int value, int radix) {
    return CUnicodeString::IntToString(value, radix);
}

CUnicodeString UIntToString(unsigned value, int radix) {
    return CUnicodeString::UIntToString(value, radix);
}

CUnicodeString Int64ToString(__int64 value, int radix) {
    return CUnicodeString::Int64ToString(value, radix);
}

CUnicodeString UInt64ToString(unsigned __int64 value, int radix) {
    return CUnicodeString::UInt64ToString(value, radix);
}

CUnicodeString BoolToString(bool value) { return CUnicodeString::BoolToString(value); }

CUnicodeString DoubleToString(double value) { return CUnicodeString::DoubleToString(value); }

// Variable arguments cannot be handed on to another "..." function, so this goes to FormatV with a
// va_list rather than to the static Format.
CUnicodeString Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    CUnicodeString result = CUnicodeString::FormatV(format, args);
    va_end(args);
    return result;
}

CUnicodeString FormatV(const wchar_t* format, va_list args) {
    return CUnicodeString::FormatV(format, args);
}

CUnicodeString GuidToString(const GUID& guid) {
    wchar_t text[64];
    // StringFromGUID2 returns 0 when the buffer is too small. The braced form takes 38 characters
    // and a terminator, so 64 is ample.
    if (!Assert(::StringFromGUID2(guid, text, 64) != 0, L"Src\\UnicodeString", 1145))
        return CUnicodeString();
    return CUnicodeString(text);
}

CUnicodeString AddressToString(const void* address) {
    CUnicodeString text = Format(L"0x%p", address);
    MEMORY_BASIC_INFORMATION region;
    // An address in free or merely reserved memory gets the plain number. This test also comes
    // before AllocationBase is used, which has no meaning for a free region.
    if (::VirtualQuery(address, &region, sizeof region) == 0 || region.State != MEM_COMMIT)
        return text;
    wchar_t modulePath[261];
    // For a loaded module the allocation base is its module handle. For heap or stack memory it is
    // not one, the name lookup then fails, and the text stays without a module.
    HMODULE module = static_cast<HMODULE>(region.AllocationBase);
    if (::GetModuleFileNameW(module, modulePath, 261) == 0)
        return text;
    // The offset from the module's base stays the same when the module is loaded elsewhere, which
    // makes addresses from different runs comparable.
    const ULONG_PTR offset =
        reinterpret_cast<ULONG_PTR>(address) - reinterpret_cast<ULONG_PTR>(region.AllocationBase);
    text += Format(L" (%ls + 0x%p)", modulePath, reinterpret_cast<const void*>(offset));
    return text;
}

CUnicodeString Join(const CArray<CUnicodeString, CurrentMemoryManager>& items,
                    const CUnicodeString& separator) {
    CUnicodeString result;
    const int count = items.Size();
    if (count == 0)
        return result;
    // Computes the exact length up front so that the text is built in one allocation. For "a", ""
    // and "b" with ", " it is 2 * 2 + 2 = 6, and the result "a, , b" keeps the empty item.
    int total = separator.Length() * (count - 1);
    for (int i = 0; i < count; ++i)
        total += items[i].Length();
    result.Reserve(total);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            result.Append(separator);
        result.Append(items[i]);
    }
    return result;
}

void Split(const CUnicodeString& text, const CUnicodeString& separator,
           CArray<CUnicodeString, CurrentMemoryManager>& pieces) {
    // An empty separator would not move start forward after a match, so it is refused before
    // pieces is touched.
    if (!Assert(!separator.IsEmpty(), L"Src\\UnicodeString", 1254))
        return;
    pieces.DeleteAll();
    const int length = text.Length();
    int start = 0;
    while (start <= length) {
        const int found = text.Find(separator.Ptr(), start);
        const int pieceEnd = found < 0 ? length : found;
        // Empty pieces are left out: "a,,b," split at "," gives "a" and "b". Splitting a joined
        // list therefore does not bring back its empty items.
        if (pieceEnd > start)
            pieces.Add(text.Mid(start, pieceEnd - start));
        if (found < 0)
            break;
        start = found + separator.Length();
    }
}

}  // namespace Kst
