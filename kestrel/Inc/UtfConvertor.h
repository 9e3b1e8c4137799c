// Conversions between UTF-8, UTF-16 and UTF-32 without the system's code-page tables.
//
// Input is validated strictly: UTF-8 lead bytes C0, C1 and F5-FF, overlong forms, values above
// U+10FFFF and unpaired surrogates are not characters. A surrogate pair encoded as two
// three-byte UTF-8 sequences (ED A0-AF xx ED B0-BF xx, as CESU-8 writes them) is read as the one
// supplementary character it stands for; written UTF-8 always uses the shortest form.
//
// Conversion stops, without error, at the first 0 unit, at the first invalid character or at
// the end of the input. The functions return how many input units (bytes for UTF-8) they
// consumed, so a caller sees a partial conversion by comparing that with the input length. A
// function that writes into a caller's array returns -1 when the array is too small for the
// next character; `written` then tells how much was written before. Arrays of 32-bit code
// points that a function produces get a terminating 0, which needs one element of room and is
// not counted in `written`. Negative input counts are taken as 0.
//
// Nothing here throws for bad input. All functions are stateless and thread-safe.
#pragma once

namespace Kst {

class CUnicodeString;
class CAnsiString;

class CUtfConvertor {
public:
    // UTF-16 units that Utf8ToUtf16 would write for the convertible prefix of the input.
    static int Utf8ToUtf16Length(const char* utf8, int byteCount);

    // Returns the bytes consumed, or -1 when `out` cannot hold the next character.
    static int Utf8ToUtf16(const char* utf8, int byteCount, wchar_t* out, int outCapacity,
                           int& written);

    // Replaces `result` with the decoded convertible prefix; returns the bytes consumed.
    static int Utf8ToUnicodeString(const char* utf8, int byteCount, CUnicodeString& result);

    // Returns the UTF-16 units consumed, or -1 when `out` cannot hold the next character.
    static int Utf16ToUtf8(const wchar_t* text, int count, char* out, int outCapacity,
                           int& written);

    // Replaces `result` with the UTF-8 bytes of the convertible prefix; returns the units
    // consumed.
    static int Utf16ToUtf8String(const wchar_t* text, int count, CAnsiString& result);

    // As above, for arrays of code points. The *ToUtf32 functions add a terminating 0.
    static int Utf8ToUtf32(const char* utf8, int byteCount, char32_t* out, int outCapacity,
                           int& written);
    static int Utf32ToUtf8(const char32_t* text, int count, char* out, int outCapacity,
                           int& written);
    static int Utf16ToUtf32(const wchar_t* text, int count, char32_t* out, int outCapacity,
                            int& written);
    static int Utf32ToUtf16(const char32_t* text, int count, wchar_t* out, int outCapacity,
                            int& written);

    // Decodes the one character at the start of `utf8` (byteCount bytes available, which must
    // be positive: internal error) and appends it to `result` as one or two UTF-16 units.
    // Returns the bytes it took and stores them in byteCount; 0 when the bytes do not start a
    // valid character (a 0 byte or a sequence cut short included), and nothing is appended.
    static int AppendUtf8Char(const char* utf8, int& byteCount, CUnicodeString& result);
};

}  // namespace Kst
