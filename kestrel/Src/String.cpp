/*
 * Converts text between UTF-16 and a code page, and between the ANSI and OEM character sets in
 * place. Both constructors that take wide text go through AssignConverted, which measures,
 * converts into a temporary and replaces the string only on success. For the way back, ToUnicode
 * reports a failure itself while TryToUnicode leaves that to its caller. Text taken in ends at its
 * first zero character.
 */
#include "AnsiString.h"

#include "Errors.h"

#include <cstring>

namespace Kst {

namespace {

// The search is bounded by length, so text needs no terminator: "ab", a zero and "cd" with length
// 5 gives 2.
int ZeroTerminatedLength(const char* text, int length) {
    if (!text || length < 1)
        return 0;
    const void* zero = std::memchr(text, 0, static_cast<size_t>(length));
    return zero ? static_cast<int>(static_cast<const char*>(zero) - text) : length;
}

}  // namespace

CAnsiString::CAnsiString(const char* text, int length)
    : Base(text, ZeroTerminatedLength(text, length)) {}

CAnsiString::CAnsiString(const wchar_t* text, int length, unsigned codePage) {
    AssignConverted(text, length, codePage);
}

CAnsiString::CAnsiString(const CUnicodeString& text, unsigned codePage) {
    AssignConverted(text.Ptr(), text.Length(), codePage);
}

void CAnsiString::AssignConverted(const wchar_t* text, int length, unsigned codePage) {
    if (!text || length < 1)
        return;
    codePage = StringDetail::ResolveCodePage(codePage);
    // No default character is passed: what the code page cannot hold becomes its own default.
    DWORD flags =
        StringDetail::CodePageTakesNoFlags(codePage) ? 0 : WC_COMPOSITECHECK | WC_SEPCHARS;
    // This call only measures. As the length is explicit, the size includes no terminator, so one
    // is added below.
    int size = ::WideCharToMultiByte(codePage, flags, text, length, nullptr, 0, nullptr, nullptr);
    if (!AssertLastError(size != 0, L"Src\\String", 160))
        return;
    CAnsiString converted;
    char* chars = converted.GetBuffer(size);
    size = ::WideCharToMultiByte(codePage, flags, text, length, chars, size, nullptr, nullptr);
    if (!AssertLastError(size != 0, L"Src\\String", 160))
        return;
    chars[size] = 0;
    // Cuts at an embedded zero, so the length can be less than size.
    int convertedLength = static_cast<int>(std::strlen(chars));
    if (convertedLength == 0)
        return;
    converted.SetLength(convertedLength);
    *this = converted;
}

CUnicodeString CAnsiString::ToUnicode(unsigned codePage) const {
    CUnicodeString result;
    if (!StringDetail::TryConvertFromCodePage(Ptr(), Length(), codePage, result))
        AssertLastError(false, L"Src\\UnicodeString", 154);
    return result;
}

bool CAnsiString::TryToUnicode(unsigned codePage, CUnicodeString& result) const {
    return StringDetail::TryConvertFromCodePage(Ptr(), Length(), codePage, result);
}

void CAnsiString::AnsiToOem() {
    int length = Length();
    if (length == 0)
        return;
    // The ANSI form of the call may convert in place, byte for byte, so the length stays the same.
    char* chars = GetBuffer(length);
    ::CharToOemBuffA(chars, chars, static_cast<DWORD>(length));
}

void CAnsiString::OemToAnsi() {
    int length = Length();
    if (length == 0)
        return;
    char* chars = GetBuffer(length);
    ::OemToCharBuffA(chars, chars, static_cast<DWORD>(length));
}

}  // namespace Kst
