// CTextStream: a small output stream that writes text to a file, to an archive or to the
// debugger.
//
// The stream writes either UTF-16 little-endian (mode TSM_Unicode) or bytes in a code page
// (mode TSM_CodePage); text of the other width is converted through the stream's code page
// before it is written. A Unicode stream starts its target with the byte-order mark FF FE when
// the target is still empty. A stream without a file or an archive hands its text to DebugTrace
// (Framework.h).
//
// Ownership: the stream never owns its file or archive; they must outlive it or be detached
// first. Nothing is buffered here: a file target sees every write at once, an archive buffers as
// archives do. Detach flushes the target.
//
// Failure: the target's exceptions pass through. Misuse is an internal error: choosing a target
// after the first write, writing in a mode other than the two below (for example after Detach).
//
// Thread safety: none; a stream belongs to one thread.
#pragma once

#include "Errors.h"
#include "AnsiString.h"
#include "UnicodeString.h"

namespace Kst {

class CArchive;
class CBaseFile;

// The text modes of a stream.
enum TTextStreamMode : int {
    TSM_CodePage = 0,  // bytes in the stream's code page
    TSM_Unicode = 1,   // UTF-16 little-endian
    TSM_Detached = 2,  // after Detach: unusable until a new target is set
};

class CTextStream {
public:
    // A stream onto `archive` (not owned; null: the debugger).
    CTextStream(CArchive* archive, int mode, unsigned codePage);
    // A stream onto the debugger, until SetFile or SetArchive chooses a target.
    CTextStream(int mode, unsigned codePage);
    // Leaves the target as it is; nothing is flushed.
    virtual ~CTextStream() = default;
    CTextStream(const CTextStream&) = delete;
    CTextStream& operator=(const CTextStream&) = delete;

    // Writes `length` UTF-16 units; a null text or a length below 1 writes nothing beyond the
    // start of the stream.
    virtual void Write(const wchar_t* text, int length);
    // Writes `length` bytes of text in the stream's code page; the same rules.
    virtual void Write(const char* text, int length);

    // Choose a new target (not owned; null: the debugger), with its mode and code page. Allowed
    // only before the first write since construction or since Detach: an internal error
    // otherwise, which leaves the stream as it was.
    void SetFile(CBaseFile* file, int mode, unsigned codePage);
    void SetArchive(CArchive* archive, int mode, unsigned codePage);

    // Flushes the target, forgets it and leaves the stream in TSM_Detached until a new target
    // is set. Writing before that is an internal error.
    void Detach();

    CBaseFile* GetFile() const { return m_file; }
    CArchive* GetArchive() const { return m_archive; }
    int GetMode() const { return m_mode; }
    unsigned GetCodePage() const { return m_codePage; }

    // Numbers are written in decimal, wide in TSM_Unicode and narrow in TSM_CodePage; another
    // mode is an internal error and writes nothing.
    CTextStream& operator<<(int value) { return WriteNumber(value < 0, Magnitude(value)); }
    CTextStream& operator<<(unsigned value) { return WriteNumber(false, value); }
    CTextStream& operator<<(__int64 value) { return WriteNumber(value < 0, Magnitude(value)); }
    // Zero-terminated texts; null writes nothing.
    CTextStream& operator<<(const wchar_t* text);
    CTextStream& operator<<(const char* text);
    CTextStream& operator<<(const CUnicodeString& text) {
        Write(text.Ptr(), text.Length());
        return *this;
    }
    CTextStream& operator<<(const CAnsiString& text) {
        Write(text.Ptr(), text.Length());
        return *this;
    }

private:
    static unsigned __int64 Magnitude(__int64 value) {
        // Two's complement negation in unsigned arithmetic also holds the most negative value.
        return value < 0 ? 0 - static_cast<unsigned __int64>(value)
                         : static_cast<unsigned __int64>(value);
    }
    CTextStream& WriteNumber(bool negative, unsigned __int64 magnitude) {
        if (!Assert(m_mode == TSM_CodePage || m_mode == TSM_Unicode, L"Inc\\TextStream", 94))
            return *this;
        char digits[24];
        const int length = FormatDecimal(negative, magnitude, digits);
        if (m_mode == TSM_Unicode) {
            wchar_t wide[24];
            for (int i = 0; i < length; ++i)
                wide[i] = static_cast<wchar_t>(digits[i]);
            Write(wide, length);
        } else {
            Write(digits, length);
        }
        return *this;
    }
    // Writes the digits (with a leading '-') into `digits`; returns their count.
    static int FormatDecimal(bool negative, unsigned __int64 magnitude, char* digits);

    // Writes the byte-order mark if this is the first write to the target.
    void Start();
    void WriteBytes(const void* bytes, int count);

    CBaseFile* m_file;    // not owned
    CArchive* m_archive;  // not owned
    int m_mode;
    unsigned m_codePage;
    bool m_started;  // the start of the stream has been written
};

}  // namespace Kst
