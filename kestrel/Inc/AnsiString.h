// CAnsiString: the framework's byte string, text in a Windows code page (by default the
// system's ANSI code page), and the conversions between code pages and UTF-16.
//
// Built exactly like CUnicodeString (StringCommon.h) with one-byte characters: the same
// reference-counted copy-on-write buffer (a buffer for n characters needs n + 13 bytes, so the
// allocator's 32-, 64- and 128-byte blocks hold 19, 51 and 115 characters), its own static empty
// buffer, the same operations with char in place of wchar_t. The differences: comparisons and
// searches use the narrow runtime routines (strcmp, _stricmp, strstr, ...), character sets are
// the 256-bit CAnsiCharSet, and white space is AnsiWhiteSpaceSet only. It exists for the places
// where the framework meets byte-oriented interfaces.
//
// Failure: out-of-memory raises the memory exception and leaves the string as it was. A failed
// code-page conversion is an internal error (kind 1, with the Win32 error code), except in
// TryToUnicode, which returns false.
//
// Thread safety: as for CUnicodeString. The OEM conversions and case mapping depend on the
// system's code pages and the runtime library's locale.
#pragma once

#include "KestrelWindows.h"
#include "StringCommon.h"
#include "StringConversions.h"
#include "UnicodeString.h"

#include <cstdint>
#include <cstring>

namespace Kst {

// A set of bytes: 256 bits in eight 32-bit words (bit b % 32 of word b / 32 for byte b).
// Constant-initialised, so the predefined sets below are usable from any static initialiser.
class CAnsiCharSet {
public:
    constexpr CAnsiCharSet() noexcept : m_words{} {}
    // Every byte of a zero-terminated text.
    constexpr explicit CAnsiCharSet(const char* members) noexcept : m_words{} {
        for (; *members; ++members)
            Add(*members);
    }

    constexpr bool Contains(char ch) const noexcept {
        unsigned byte = static_cast<unsigned char>(ch);
        return ((m_words[byte >> 5] >> (byte & 31)) & 1) != 0;
    }
    constexpr bool IsEmpty() const noexcept {
        for (std::uint32_t word : m_words)
            if (word != 0)
                return false;
        return true;
    }
    constexpr void Add(char ch) noexcept {
        unsigned byte = static_cast<unsigned char>(ch);
        m_words[byte >> 5] |= std::uint32_t(1) << (byte & 31);
    }

private:
    std::uint32_t m_words[8];
};

// " \t\r\n\f\v".
inline constexpr CAnsiCharSet AnsiWhiteSpaceSet{" \t\r\n\f\v"};
// "0123456789".
inline constexpr CAnsiCharSet AnsiDigitSet{"0123456789"};

// The runtime routines and source texts behind CAnsiString.
struct CAnsiStringTraits {
    using CharSet = CAnsiCharSet;

    static constexpr const wchar_t* kSourceFile = L"Src\\String";
    static const int kReplaceTextLine = 936;
    static const int kReplaceTextByCharLine = 987;
    static constexpr const wchar_t* kNullBufferFile = L"Inc\\StringCommon";
    static const int kNullBufferLine = 79;

    static int Length(const char* text) { return static_cast<int>(std::strlen(text)); }
    static void Copy(char* target, const char* source, int count) {
        std::memcpy(target, source, static_cast<size_t>(count));
    }
    static void Move(char* target, const char* source, int count) {
        std::memmove(target, source, static_cast<size_t>(count));
    }
    static void Fill(char* target, char ch, int count) {
        std::memset(target, ch, static_cast<size_t>(count));
    }
    static int Compare(const char* left, const char* right) { return std::strcmp(left, right); }
    static int CompareN(const char* left, const char* right, int count) {
        return std::strncmp(left, right, static_cast<size_t>(count));
    }
    static int CompareNoCase(const char* left, const char* right) {
        return ::_stricmp(left, right);
    }
    static int CompareNNoCase(const char* left, const char* right, int count) {
        return ::_strnicmp(left, right, static_cast<size_t>(count));
    }
    static const char* Find(const char* text, const char* pattern) {
        return std::strstr(text, pattern);
    }
    static const char* FindChar(const char* text, char ch) { return std::strchr(text, ch); }
    static const char* FindAnyOf(const char* text, const char* chars) {
        return std::strpbrk(text, chars);
    }
    static void ToUpper(char* chars, int count) {
        ::_strupr_s(chars, static_cast<size_t>(count) + 1);
    }
    static void ToLower(char* chars, int count) {
        ::_strlwr_s(chars, static_cast<size_t>(count) + 1);
    }
    static unsigned ToUnit(char ch) { return static_cast<unsigned char>(ch); }
    static const CAnsiCharSet& WhiteSpace() { return AnsiWhiteSpaceSet; }
};

class CAnsiString : public CStringCommon<CAnsiString, char, CAnsiStringTraits>,
                    public CStringConversions<CAnsiString, char> {
    using Base = CStringCommon<CAnsiString, char, CAnsiStringTraits>;

public:
    // CAnsiString(), (const char* text), (char ch, int count): see CStringCommon.
    using Base::Base;

    // Copies at most `length` bytes; an embedded 0 byte ends the string.
    CAnsiString(const char* text, int length);

    // Converts UTF-16 to the code page (CP_ACP: the system's ANSI code page, CP_OEMCP: its OEM
    // code page). Characters the code page cannot hold become its default character. Empty
    // text gives the empty string; a failed conversion is an internal error.
    CAnsiString(const wchar_t* text, int length, unsigned codePage = CP_ACP);
    explicit CAnsiString(const CUnicodeString& text, unsigned codePage = CP_ACP);

    // The text converted from the code page to UTF-16, with the rules of
    // CUnicodeString(const char*, unsigned); failure is an internal error.
    CUnicodeString ToUnicode(unsigned codePage = CP_ACP) const;
    // The same conversion; on failure returns false and leaves `result` unchanged.
    bool TryToUnicode(unsigned codePage, CUnicodeString& result) const;

    // Convert in place between the system's ANSI and OEM code pages.
    void AnsiToOem();
    void OemToAnsi();

private:
    void AssignConverted(const wchar_t* text, int length, unsigned codePage);
};

static_assert(sizeof(CAnsiString) == sizeof(void*), "a string is one pointer");

}  // namespace Kst
