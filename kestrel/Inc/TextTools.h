// Text files: CTextFile reads text in UTF-16, UTF-8 or a code page, recognising a byte-order
// mark, and writes text in a chosen encoding; the free functions read or write a whole file in
// one call.
//
// Encodings are Windows code-page numbers:
//
//     code page            mark written and recognised   line separator written
//     1200 UTF-16 LE       FF FE                         0D 00 0A 00
//     1201 UTF-16 BE       FE FF                         00 0D 00 0A
//     65001 UTF-8          EF BB BF                      0D 0A
//     any other (0: ANSI)  none                          0D 0A
//
// Reading splits lines at LF, VT, FF, CR, U+2028 and U+2029; CR LF counts as one separator.
// The separator is not part of a line; the last line needs none, and a separator at the very end
// adds no empty line. Equal lines read from one file share one string buffer. A zero character
// in the file stays in the text as U+0000.
//
// Ownership: a file opened by path belongs to the CTextFile and is closed with it; a file given
// to Attach stays the caller's and must outlive the CTextFile's use of it (it is not closed).
// Written text is buffered and reaches the file at Close.
//
// Failure: missing or locked files and read or write errors are the CFileException of File.h.
// Misuse is an internal error: opening an open object, a mode other than TFM_Read or TFM_Write,
// reading from an object not open for reading, writing to one not open for writing, attaching a
// null file, a file not at position 0 for reading or not empty for writing. Text that a code page
// cannot convert is an internal error with the system's error code; invalid UTF-8 reads as
// U+FFFD. A UTF-16 file with an odd number of bytes after its mark is an internal error.
//
// Thread safety: none; a text file belongs to one thread.
#pragma once

#include "Archive.h"
#include "Array.h"
#include "BaseFile.h"
#include "File.h"
#include "HashTable.h"
#include "UnicodeString.h"

namespace Kst {

enum TTextFileMode : int {
    TFM_Closed = 0,
    TFM_Read = 1,
    TFM_Write = 2,
};

class CTextFile {
public:
    CTextFile();
    // Closes; a failure while closing is reported (ReportException) and dropped.
    ~CTextFile();
    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;

    // Opens the file at `path`. For TFM_Read (others may read too) `codePage` is the encoding
    // taken when the file has no byte-order mark; for TFM_Write the file is created or
    // truncated, others may read, and `codePage` is the encoding written, its mark first. A
    // failure throws and leaves the object closed.
    void Open(const CUnicodeString& path, int mode, unsigned codePage);
    // The same on an open file the caller owns: for reading it must stand at position 0, for
    // writing it must be empty.
    void Attach(CBaseFile* file, int mode, unsigned codePage);

    // TFM_Closed, TFM_Read or TFM_Write.
    int GetMode() const { return m_mode; }
    // The encoding in use: after the mark when reading.
    unsigned CodePage() const { return m_codePage; }

    // Reads the next line into `line`; false, with `line` empty, at the end of the file.
    bool ReadLine(CUnicodeString& line);
    // From now on reads every character through the general decoder, one at a time, and
    // converts every line with the system's conversion: what the reader's shortcuts for plain
    // ASCII and UTF-16 text must agree with. For tests; any time before or after Open.
    void UseGeneralPath() { m_generalPath = true; }
    // Empties `lines`, then appends every remaining line.
    void ReadLines(CArray<CUnicodeString>& lines);
    // The whole remaining content, separators included.
    CUnicodeString ReadText();

    // Writes the text encoded, with no separator.
    void WriteText(const CUnicodeString& text);
    // Writes the text and the encoding's line separator.
    void WriteLine(const CUnicodeString& text);

    // Writes what is buffered, closes an owned file and forgets the lines read. Nothing happens
    // on a closed object. The object is closed afterwards even when this throws.
    void Close();

private:
    static const int kBufferSize = 1024;

    void Begin(CBaseFile* file, bool owned, int mode, unsigned codePage);
    void BeginReading();
    void BeginWriting();
    void Reset();
    void CloseFile(bool abandon);

    // Moves the unread bytes to the front and reads more; false at the end of the file.
    bool FillBuffer();
    // The width of the character at the start of `bytes`, or 0 when more bytes are needed.
    int CharacterAt(const unsigned char* bytes, int available, unsigned& value) const;
    // The count of leading bytes that are whole characters, end no line and need no look by
    // CharacterAt; clears `ascii` when one of them is 0x80 or above.
    int PlainRun(const unsigned char* bytes, int count, bool& ascii) const;
    void AppendLineBytes(const unsigned char* bytes, int count);
    // The text of a line's bytes; `ascii`: every byte is below 0x80.
    CUnicodeString DecodeLine(const unsigned char* bytes, int count, bool ascii) const;
    bool ReadLineGeneral(CUnicodeString& line);
    // Reads and decodes the next line without passing it through the line table.
    bool ReadDecodedLine(CUnicodeString& decoded);
    // Passes a decoded line through the line table into `line`.
    void KeepLine(const CUnicodeString& decoded, CUnicodeString& line);
    void WriteEncoded(const wchar_t* text, int length);

    int m_mode;
    unsigned m_codePage;
    CBaseFile* m_file;  // m_ownedFile when owned, else the caller's; null when closed
    bool m_ownsFile;
    CFile m_ownedFile;
    unsigned char m_buffer[kBufferSize];
    int m_next;    // first unread byte in m_buffer
    int m_unread;  // unread bytes from m_next on
    bool m_endOfFile;
    bool m_asciiIsPlain;  // bytes below 0x80 read as the same characters (a byte code page)
    bool m_generalPath;   // UseGeneralPath was called
    int m_expectedLines;  // what the line table was sized for when reading began
    CHashTable<CUnicodeString> m_lines;  // every line read, for sharing buffers
    CArray<char> m_lineBytes;            // the bytes of the line being read
    CArchive m_writer;                   // attached while writing
};

// The whole file as one string; `defaultCodePage` when it has no byte-order mark.
CUnicodeString ReadTextFile(const CUnicodeString& path, unsigned defaultCodePage);
// Replaces `lines` by the lines of the file; `defaultCodePage` when it has no byte-order mark.
void ReadTextLines(const CUnicodeString& path, CArray<CUnicodeString>& lines,
                   unsigned defaultCodePage);
// Creates or truncates the file: UTF-16 little-endian with its mark, then the text.
void WriteTextFile(const CUnicodeString& path, const CUnicodeString& text);
// Creates or truncates the file: UTF-16 little-endian with its mark, then each line followed by
// the separator.
void WriteTextLines(const CUnicodeString& path, const CArray<CUnicodeString>& lines);
// The same in the given encoding: its mark if it has one, then each line and its separator, the
// last line included. No lines give a file holding only the mark.
void WriteTextLines(const CUnicodeString& path, const CArray<CUnicodeString>& lines,
                    unsigned codePage);

}  // namespace Kst
