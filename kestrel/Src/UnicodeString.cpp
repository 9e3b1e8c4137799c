/*
 * Converts code page text to UTF-16 strings and moves strings in and out of archives. The
 * constructor passes its text to TryConvertFromCodePage, which resolves the code page, picks flags
 * it accepts, then calls the system twice, once for the size and once for the text. Serialize uses
 * one layout for both directions: a count of units followed by the raw units.
 */
#include "UnicodeString.h"

#include "Archive.h"
#include "Errors.h"
#include "Message.h"

#include <cstring>

namespace Kst {

namespace StringDetail {

bool CodePageTakesNoFlags(unsigned codePage) {
    // The code pages for which the system's conversion functions reject any flag.
    switch (codePage) {
    case 42:
    case 50220:
    case 50221:
    case 50222:
    case 50225:
    case 50227:
    case 50229:
    case 52936:
    case 54936:
    case 65000:
    case 65001:
        return true;
    default:
        return codePage >= 57002 && codePage <= 57011;
    }
}

unsigned ResolveCodePage(unsigned codePage) {
    if (codePage == CP_ACP)
        return ::GetACP();
    if (codePage == CP_OEMCP)
        return ::GetOEMCP();
    return codePage;
}

bool TryConvertFromCodePage(const char* text, int length, unsigned codePage,
                            CUnicodeString& result) {
    // Answered here as success, because the system function treats a length of 0 as an error.
    if (!text || length < 1) {
        result = CUnicodeString();
        return true;
    }
    // Resolving CP_ACP first keeps the flags right on systems whose ANSI code page is UTF-8.
    codePage = ResolveCodePage(codePage);
    // Where flags are allowed, invalid bytes make the conversion fail instead of being replaced or
    // dropped.
    DWORD flags = CodePageTakesNoFlags(codePage) ? 0 : MB_PRECOMPOSED | MB_ERR_INVALID_CHARS;
    int size = ::MultiByteToWideChar(codePage, flags, text, length, nullptr, 0);
    if (size == 0)
        return false;
    CUnicodeString converted;
    wchar_t* chars = converted.GetBuffer(size);
    size = ::MultiByteToWideChar(codePage, flags, text, length, chars, size);
    if (size == 0)
        return false;
    // With an explicit length the system adds no terminator, and wcslen needs one. The text then
    // ends at its first 0 unit: five bytes "ab", 0, "cd" give a length of 2.
    chars[size] = 0;
    int convertedLength = static_cast<int>(std::wcslen(chars));
    if (convertedLength == 0) {
        result = CUnicodeString();
        return true;
    }
    converted.SetLength(convertedLength);
    result = converted;
    return true;
}

}  // namespace StringDetail

CUnicodeString::CUnicodeString(const char* text, unsigned codePage) {
    if (!text || *text == 0)
        return;
    if (!StringDetail::TryConvertFromCodePage(text, static_cast<int>(std::strlen(text)), codePage,
                                              *this))
        AssertLastError(false, L"Src\\UnicodeString", 154);
}

void CUnicodeString::Serialize(CArchive& archive) {
    if (archive.IsStoring()) {
        const int length = Length();
        archive.WriteCount(length);
        archive.Write(Ptr(), length * static_cast<int>(sizeof(wchar_t)));
        return;
    }
    // Emptied first, so a malformed or zero length leaves an empty string and not the old text.
    Empty();
    const int length = archive.ReadCount();
    // A length whose byte count does not fit the transfer count is as malformed as a negative
    // one.
    if (length < 0 || length > 0x3FFFFFFF) {
        ThrowMessage(ERR_BAD_ARCHIVE, archive.GetFileName().Ptr());
        return;
    }
    if (length == 0)
        return;
    CUnicodeString loaded;
    wchar_t* chars = loaded.GetBuffer(length);
    archive.Read(chars, length * static_cast<int>(sizeof(wchar_t)));
    loaded.SetLength(length);
    *this = archive.ShareLoadedString(loaded);
}

}  // namespace Kst
