// CUnicodeString: the framework's one text type.
//
// UTF-16 text in a reference-counted, copy-on-write buffer; the object itself is one pointer
// and never null (an empty string refers to a shared static empty buffer). Copying costs one
// atomic increment; the first write to a shared buffer copies it. Buffers of up to 128 bytes
// (57 characters) come from the string allocator's pools and are sized exactly; longer strings
// live on the allocator's private heap and grow by a fifth of their length. Empty strings never
// allocate. The buffer rules, the operations and their contracts are described in
// StringCommon.h; this header adds the conversion from narrow text. Number text, formatting,
// parameter substitution and string resources come from StringConversions.h.
//
// Characters are UTF-16 code units: no operation treats surrogate pairs specially.
//
// Failure: out-of-memory raises the memory exception and leaves the string as it was. A failed
// conversion from narrow text is an internal error (kind 1, with the Win32 error code).
//
// Thread safety: strings sharing a buffer may be used and modified in different threads; one
// string object must not be used by two threads at once. Case-insensitive operations follow the
// runtime library's process-wide locale.
#pragma once

#include "KestrelWindows.h"
#include "StringCommon.h"
#include "StringConversions.h"
#include "UnicodeSet.h"

#include <cwchar>
#include <cwctype>

namespace Kst {

class CArchive;

// The runtime routines and source texts behind CUnicodeString.
struct CUnicodeStringTraits {
    using CharSet = CUnicodeSet;

    static constexpr const wchar_t* kSourceFile = L"Src\\UnicodeString";
    static const int kReplaceTextLine = 740;
    static const int kReplaceTextByCharLine = 791;
    static constexpr const wchar_t* kNullBufferFile = L"Inc\\UnicodeString";
    static const int kNullBufferLine = 81;

    static int Length(const wchar_t* text) { return static_cast<int>(std::wcslen(text)); }
    static void Copy(wchar_t* target, const wchar_t* source, int count) {
        std::wmemcpy(target, source, static_cast<size_t>(count));
    }
    static void Move(wchar_t* target, const wchar_t* source, int count) {
        std::wmemmove(target, source, static_cast<size_t>(count));
    }
    static void Fill(wchar_t* target, wchar_t ch, int count) {
        std::wmemset(target, ch, static_cast<size_t>(count));
    }
    static int Compare(const wchar_t* left, const wchar_t* right) {
        return std::wcscmp(left, right);
    }
    static int CompareN(const wchar_t* left, const wchar_t* right, int count) {
        return std::wcsncmp(left, right, static_cast<size_t>(count));
    }
    static int CompareNoCase(const wchar_t* left, const wchar_t* right) {
        return ::_wcsicmp(left, right);
    }
    static int CompareNNoCase(const wchar_t* left, const wchar_t* right, int count) {
        return ::_wcsnicmp(left, right, static_cast<size_t>(count));
    }
    static const wchar_t* Find(const wchar_t* text, const wchar_t* pattern) {
        return std::wcsstr(text, pattern);
    }
    static const wchar_t* FindChar(const wchar_t* text, wchar_t ch) {
        return std::wcschr(text, ch);
    }
    static const wchar_t* FindAnyOf(const wchar_t* text, const wchar_t* chars) {
        return std::wcspbrk(text, chars);
    }
    static void ToUpper(wchar_t* chars, int count) {
        for (int i = 0; i < count; ++i)
            chars[i] = static_cast<wchar_t>(std::towupper(chars[i]));
    }
    static void ToLower(wchar_t* chars, int count) {
        for (int i = 0; i < count; ++i)
            chars[i] = static_cast<wchar_t>(std::towlower(chars[i]));
    }
    static unsigned ToUnit(wchar_t ch) { return static_cast<unsigned>(ch) & 0xFFFF; }
    static const CUnicodeSet& WhiteSpace() { return WhiteSpaceSet(); }
};

class CUnicodeString : public CStringCommon<CUnicodeString, wchar_t, CUnicodeStringTraits>,
                       public CStringConversions<CUnicodeString, wchar_t> {
    using Base = CStringCommon<CUnicodeString, wchar_t, CUnicodeStringTraits>;

public:
    // CUnicodeString(), (const wchar_t* text), (const wchar_t* text, int length),
    // (wchar_t ch, int count): see CStringCommon.
    using Base::Base;

    // Converts narrow text from a code page (CP_ACP: the system's ANSI code page). Null or empty
    // text gives the empty string; an embedded 0 byte ends the text. For most code pages
    // invalid input fails (internal error, kind 1, ERROR_NO_UNICODE_TRANSLATION); UTF-8 and the
    // other code pages that take no conversion flags replace it with U+FFFD instead.
    explicit CUnicodeString(const char* text, unsigned codePage = CP_ACP);

    // Stores the string into a storing archive (its length as a count, then the UTF-16 code
    // units) or loads it from a loading one. A loaded string shares its buffer with an equal
    // string loaded earlier from the same archive. A negative length raises ERR_BAD_ARCHIVE with
    // the archive's file name (the string is then empty); a short archive throws its
    // CFileException.
    void Serialize(CArchive& archive);
};

static_assert(sizeof(CUnicodeString) == sizeof(void*), "a string is one pointer");

namespace StringDetail {

// Whether MultiByteToWideChar and WideCharToMultiByte accept no flags for the code page.
bool CodePageTakesNoFlags(unsigned codePage);
// CP_ACP and CP_OEMCP replaced by the system's code pages.
unsigned ResolveCodePage(unsigned codePage);
// Converts `length` bytes of narrow text (an embedded 0 ends it) into `result`. Returns false,
// with the Win32 error in GetLastError and `result` unchanged, when the text cannot be
// converted.
bool TryConvertFromCodePage(const char* text, int length, unsigned codePage,
                            CUnicodeString& result);

}  // namespace StringDetail

}  // namespace Kst
