// Conversions between text and values, formatting and parameter substitution.
//
// CStringConversions<TString, TChar> is an empty base that CUnicodeString (wchar_t) and
// CAnsiString (char) derive from publicly; it gives both string types the same members for
// turning numbers, booleans and GUIDs into text and back, printf-style formatting, the %N
// parameter substitution of messages and loading string resources. The narrow type works on
// bytes of the ANSI code page and uses the narrow runtime routines; otherwise both behave alike.
// The wide type also has the free functions at the end of this header.
//
// Numbers are always written with '.' as decimal separator, whatever the locale. Integer text
// uses lower-case digits; a radix must lie in 2..36.
//
// Parsing never throws for bad text: a Parse member returns false and leaves its output
// untouched unless the whole text (white space around it allowed) is a valid value in range.
//
// Ownership: every function returns a new string; nothing keeps a reference to its arguments.
// Thread safety: as for the string types themselves. DoubleToString, ParseDouble and ParseFloat
// read the runtime library's process-wide locale.
#pragma once

#include "KestrelWindows.h"

#include <cstdarg>

namespace Kst {

class CUnicodeString;
class CAnsiString;
class CurrentMemoryManager;
template <class T, class Allocator>
class CArray;

template <class TString, class TChar>
class CStringConversions {
public:
    // --- Parsing. Each returns true and stores the value only when the whole text is valid.

    // After trimming, without regard to case: "true", "on", "yes", "1" or "false", "off",
    // "no", "0".
    bool ParseBool(bool& value) const;

    // Leading and trailing white space is allowed. Radix 0 reads a "0x" prefix as hexadecimal
    // and a leading 0 as octal; radix 16 accepts an optional "0x". Fails on an empty text, on
    // anything left over after the number, outside the type's range, and on a minus sign for
    // the unsigned types.
    bool ParseUInt(unsigned& value, int radix = 10) const;
    bool ParseByte(unsigned char& value, int radix = 10) const;
    bool ParseUShort(unsigned short& value, int radix = 10) const;
    bool ParseInt(int& value, int radix = 10) const;
    bool ParseChar(signed char& value, int radix = 10) const;  // -128..127
    bool ParseShort(short& value, int radix = 10) const;

    // The byte-level 64-bit parser (the wide type converts to the ANSI code page first).
    // Radix 0 and 16 handle prefixes as above; a radix other than 0 or 2..36 fails.
    bool ParseUInt64(unsigned __int64& value, int radix = 10) const;
    // Always decimal; an optional sign; -2^63..2^63-1.
    bool ParseInt64(__int64& value) const;

    // Accepts '.' and ',' alike as decimal separator. Fails on overflow and underflow.
    bool ParseDouble(double& value) const;
    bool ParseFloat(float& value) const;

    // The registry form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
    bool ParseGuid(GUID& value) const;

    // --- Parameter substitution, the form messages use.
    //
    // Each %N (N a run of decimal digits) is replaced by parameter N; a reference past the last
    // parameter, or to an empty or null one, disappears. A '%' not followed by digits stays as
    // it is (there is no escape for '%'); a run of digits too large for an int stays unchanged.
    TString SubstituteParams(const TChar* const* params, int count) const;
    TString SubstituteParams(const TString* params, int count) const;
    TString SubstituteParams(const TString& param0) const;
    TString SubstituteParams(const TString& param0, const TString& param1) const;
    TString SubstituteParams(const TString& param0, const TString& param1,
                             const TString& param2) const;
    TString SubstituteParams(const TString& param0, const TString& param1, const TString& param2,
                             const TString& param3) const;

    // --- String resources.
    //
    // Replaces this string with string `id` of `module` (which must not be null: internal
    // error). Returns true when the string was found, including a resource that exists and is
    // empty; otherwise the string is emptied and false is returned. Texts of any length load
    // whole. A derived class that adds more LoadString overloads must bring this one in with a
    // using-declaration.
    bool LoadString(HINSTANCE module, UINT id);
    // The same from the resource module that holds string `id` in the calling thread's
    // interface language, else in a neutral module (ResourceInfo.h FindResourceModule). No such
    // module (or an empty string): the string is emptied and false is returned.
    bool LoadString(UINT id);

    // --- Values to text. A radix outside 2..36 is a misuse and gives the empty string.

    // A minus sign only in radix 10; other radices show the 32-bit two's-complement pattern.
    static TString IntToString(int value, int radix = 10);
    static TString UIntToString(unsigned value, int radix = 10);
    // A minus sign only in radix 10; other radices show the 64-bit two's-complement pattern.
    static TString Int64ToString(__int64 value, int radix = 10);
    static TString UInt64ToString(unsigned __int64 value, int radix = 10);
    // "true" or "false".
    static TString BoolToString(bool value);
    // 17 significant digits, plain decimal notation where the value allows it, else exponent
    // notation; '.' as decimal separator under every locale.
    static TString DoubleToString(double value);

    // printf-style formatting with the runtime library's conventions. For the wide type "%s"
    // takes a wide string, like "%ls". Any length; the buffer grows as needed, and a text too
    // long for a string raises the memory exception. A format the runtime refuses is an internal
    // error (Src\UnicodeString line 430, narrow Src\String line 418) and gives "".
    static TString Format(const TChar* format, ...);
    static TString FormatV(const TChar* format, va_list args);

protected:
    // Only the string types themselves derive from this; it has no state of its own.
    CStringConversions() = default;
    ~CStringConversions() = default;
    CStringConversions(const CStringConversions&) = default;
    CStringConversions& operator=(const CStringConversions&) = default;
};

// The messages facility's check that a message text uses as many parameters as it gets.
// SubstituteParams calls the installed check first while the debug flag
// DF_CheckMessagesParamsCount is set; without an installed check nothing is checked. The check
// reports on its own (it may throw); the text is not null-terminated beyond `length`.
using TWideMessageParamsCheck = void (*)(const wchar_t* text, int length, int count);
using TAnsiMessageParamsCheck = void (*)(const char* text, int length, int count);
void SetMessageParamsCheck(TWideMessageParamsCheck check);
void SetMessageParamsCheck(TAnsiMessageParamsCheck check);

// --- Free functions of the wide type, as the members above.

CUnicodeString IntToString(int value, int radix = 10);
CUnicodeString UIntToString(unsigned value, int radix = 10);
CUnicodeString Int64ToString(__int64 value, int radix = 10);
CUnicodeString UInt64ToString(unsigned __int64 value, int radix = 10);
CUnicodeString BoolToString(bool value);
CUnicodeString DoubleToString(double value);
CUnicodeString Format(const wchar_t* format, ...);
CUnicodeString FormatV(const wchar_t* format, va_list args);

// 38 characters: braces and upper-case hexadecimal digits.
CUnicodeString GuidToString(const GUID& guid);

// "0x<address>" and, when the address lies in committed memory of a loaded module,
// " (<module path> + 0x<offset from the module's base>)".
CUnicodeString AddressToString(const void* address);

// The items with `separator` between neighbours; no items give the empty string.
CUnicodeString Join(const CArray<CUnicodeString, CurrentMemoryManager>& items,
                    const CUnicodeString& separator);

// Empties `pieces`, then adds the pieces of `text` between occurrences of `separator` (ordinal
// search, left to right). Empty pieces are dropped: leading, trailing and doubled separators
// add nothing, and an empty text gives no pieces. An empty separator is an internal error.
void Split(const CUnicodeString& text, const CUnicodeString& separator,
           CArray<CUnicodeString, CurrentMemoryManager>& pieces);

}  // namespace Kst
