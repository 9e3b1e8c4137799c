// Text streams onto files, archives and the debugger.
#include "TextStream.h"

#include "Archive.h"
#include "BaseFile.h"
#include "Framework.h"

#include <cstring>
#include <cwchar>

namespace Kst {

namespace {

const wchar_t kSourceFile[] = L"Src\\TextStream";

// The mark for little-endian UTF-16, the order in which Windows keeps wchar_t in memory, so wide
// text can follow it without byte swapping.
const unsigned char kUtf16Mark[2] = {0xFF, 0xFE};

// The largest count of UTF-16 units whose bytes fit one Write.
const int kMaxUnitsPerWrite = 0x3FFFFFFF;

}  // namespace

CTextStream::CTextStream(CArchive* archive, int mode, unsigned codePage)
    : m_file(nullptr), m_archive(archive), m_mode(mode), m_codePage(codePage), m_started(false) {}

CTextStream::CTextStream(int mode, unsigned codePage)
    : m_file(nullptr), m_archive(nullptr), m_mode(mode), m_codePage(codePage), m_started(false) {}

// The target can change only until the first write starts the stream; after that, Detach must come
// first, as it clears m_started.
void CTextStream::SetFile(CBaseFile* file, int mode, unsigned codePage) {
    if (!Assert(!m_started, kSourceFile, 48))
        return;
    m_file = file;
    m_archive = nullptr;
    m_mode = mode;
    m_codePage = codePage;
}

void CTextStream::SetArchive(CArchive* archive, int mode, unsigned codePage) {
    if (!Assert(!m_started, kSourceFile, 58))
        return;
    m_file = nullptr;
    m_archive = archive;
    m_mode = mode;
    m_codePage = codePage;
}

void CTextStream::Detach() {
    // Forget the target first: a failing flush still leaves the stream detached.
    CBaseFile* file = m_file;
    CArchive* archive = m_archive;
    m_file = nullptr;
    m_archive = nullptr;
    m_mode = TSM_Detached;
    m_started = false;
    if (file)
        file->Flush();
    else if (archive)
        archive->Flush();
}

// Both Write overloads call this before checking their text, so even an empty write puts the mark
// into an empty Unicode file. If the check on the mode fails, as after Detach, m_started stays
// false and the callers drop their text.
void CTextStream::Start() {
    if (m_started)
        return;
    if (!Assert(m_mode == TSM_CodePage || m_mode == TSM_Unicode, kSourceFile, 89))
        return;
    // A stream that continues an existing text must not put a second mark into its middle.
    if (m_mode == TSM_Unicode) {
        if (m_file && m_file->GetLength() == 0)
            m_file->Write(kUtf16Mark, sizeof(kUtf16Mark));
        else if (m_archive && m_archive->GetPosition() == 0)
            m_archive->Write(kUtf16Mark, sizeof(kUtf16Mark));
    }
    m_started = true;
}

// Needs a file or an archive: with neither, the archive pointer is null. Both Write overloads turn
// to the debugger before getting here.
void CTextStream::WriteBytes(const void* bytes, int count) {
    if (m_file)
        m_file->Write(bytes, count);
    else
        m_archive->Write(bytes, count);
}

void CTextStream::Write(const wchar_t* text, int length) {
    Start();
    if (!m_started || !text || length < 1)
        return;
    if (!m_file && !m_archive) {
        // The copy ends the counted text with a null, and the fixed format keeps percent signs in
        // the text from being read as format specifiers.
        DebugTrace(L"%s", CUnicodeString(text, length).Ptr());
        return;
    }
    if (m_mode == TSM_Unicode) {
        // Keeps the byte count within an int: 0x40000000 units go out as 0x7FFFFFFE bytes, then 2
        // more.
        while (length > 0) {
            const int units = length < kMaxUnitsPerWrite ? length : kMaxUnitsPerWrite;
            WriteBytes(text, units * static_cast<int>(sizeof(wchar_t)));
            text += units;
            length -= units;
        }
    } else {
        const CAnsiString narrow(text, length, m_codePage);
        Write(narrow.Ptr(), narrow.Length());
    }
}

void CTextStream::Write(const char* text, int length) {
    Start();
    if (!m_started || !text || length < 1)
        return;
    if (!m_file && !m_archive) {
        DebugTrace(L"%s", CAnsiString(text, length).ToUnicode(m_codePage).Ptr());
        return;
    }
    if (m_mode == TSM_CodePage) {
        WriteBytes(text, length);
    } else if (m_mode == TSM_Unicode) {
        // Each call is decoded on its own, so a multi-byte character must not be split between two
        // calls.
        const CUnicodeString wide = CAnsiString(text, length).ToUnicode(m_codePage);
        Write(wide.Ptr(), wide.Length());
    } else {
        Assert(false, kSourceFile, m_file ? 117 : 125);
    }
}

CTextStream& CTextStream::operator<<(const wchar_t* text) {
    if (text)
        Write(text, static_cast<int>(std::wcslen(text)));
    return *this;
}

CTextStream& CTextStream::operator<<(const char* text) {
    if (text)
        Write(text, static_cast<int>(std::strlen(text)));
    return *this;
}

// Digits come out lowest first and are then reversed: negative with 305 collects "503", writes
// "-305" and returns 4. Zero still gives one digit. The result has no terminating null, and the
// caller's buffer needs room for 21 characters: a sign and the 20 digits of the largest 64-bit
// magnitude.
int CTextStream::FormatDecimal(bool negative, unsigned __int64 magnitude, char* digits) {
    char reversed[20];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int length = 0;
    if (negative)
        digits[length++] = '-';
    while (count > 0)
        digits[length++] = reversed[--count];
    return length;
}

}  // namespace Kst
