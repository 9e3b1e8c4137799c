// Text files and the whole-file text helpers.
#include "TextTools.h"

#include "Errors.h"
#include "AnsiString.h"

#include <cstdint>
#include <cstring>
#include <exception>

namespace Kst {

namespace {

const wchar_t kSourceFile[] = L"Src\\TextTools";

const unsigned kUtf16LittleEndian = 1200;
const unsigned kUtf16BigEndian = 1201;
const unsigned kUtf8 = 65001;

const unsigned char kUtf16LittleEndianMark[] = {0xFF, 0xFE};
const unsigned char kUtf16BigEndianMark[] = {0xFE, 0xFF};
const unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};

const unsigned char kUtf16LittleEndianSeparator[] = {0x0D, 0x00, 0x0A, 0x00};
const unsigned char kUtf16BigEndianSeparator[] = {0x00, 0x0D, 0x00, 0x0A};
const unsigned char kByteSeparator[] = {0x0D, 0x0A};

// Units per piece when UTF-16 text is written: keeps a byte count in an int, and the swapped
// copy of big-endian text on the stack.
const int kUnitsPerPiece = 512;

bool IsUtf16(unsigned codePage) {
    return codePage == kUtf16LittleEndian || codePage == kUtf16BigEndian;
}

bool IsLineBreak(unsigned value) {
    return (value >= 0x0A && value <= 0x0D) || value == 0x2028 || value == 0x2029;
}

wchar_t SwapBytes(wchar_t unit) {
    const unsigned value = static_cast<unsigned>(unit) & 0xFFFF;
    return static_cast<wchar_t>(((value & 0xFF) << 8) | (value >> 8));
}

// UTF-16 from bytes in the file's order.
CUnicodeString DecodeUtf16(const char* bytes, int count, bool bigEndian) {
    CUnicodeString text;
    const int units = count / 2;
    if (units < 1)
        return text;
    wchar_t* chars = text.GetBuffer(units);
    std::memcpy(chars, bytes, static_cast<size_t>(units) * sizeof(wchar_t));
    if (bigEndian) {
        for (int i = 0; i < units; ++i)
            chars[i] = SwapBytes(chars[i]);
    }
    text.SetLength(units);
    return text;
}

// Bytes in a code page to UTF-16. The system conversion ends at a zero byte, so zero bytes are
// kept apart and stay in the text as U+0000.
CUnicodeString DecodeCodePage(const char* bytes, int count, unsigned codePage) {
    CUnicodeString text;
    int start = 0;
    while (start < count) {
        int end = start;
        while (end < count && bytes[end] != 0)
            ++end;
        if (end > start) {
            CUnicodeString piece;
            if (!StringDetail::TryConvertFromCodePage(bytes + start, end - start, codePage, piece))
                AssertLastError(false, L"Src\\UnicodeString", 154);
            if (text.IsEmpty())
                text = piece;
            else
                text += piece;
        }
        if (end < count)
            text += L'\0';
        start = end + 1;
    }
    return text;
}

// Bytes below 0x80 widened to the characters of the same value: what the conversion gives for
// ASCII text in UTF-8 and in every code page that AsciiReadsAsItself accepts, zero bytes
// included (DecodeCodePage keeps them as U+0000).
CUnicodeString WidenAscii(const unsigned char* bytes, int count) {
    CUnicodeString text;
    if (count < 1)
        return text;
    wchar_t* chars = text.GetBuffer(count);
    for (int i = 0; i < count; ++i)
        chars[i] = static_cast<wchar_t>(bytes[i]);
    text.SetLength(count);
    return text;
}

// Whether the code page reads every byte below 0x80 as the character of the same value, so that
// an ASCII line needs no conversion. UTF-8 does. The code pages that take no conversion flags are
// left to the conversion: among them are the ones that switch state on ASCII bytes (the ISO 2022
// family, HZ, UTF-7). Any other is asked once: bytes 1 to 127 must come back unchanged.
bool AsciiReadsAsItself(unsigned codePage) {
    if (codePage == CP_THREAD_ACP)
        return false;  // follows the thread's locale, which may change while the file is read
    codePage = StringDetail::ResolveCodePage(codePage);
    if (codePage == kUtf8)
        return true;
    if (StringDetail::CodePageTakesNoFlags(codePage))
        return false;
    char bytes[127];
    wchar_t chars[127];
    for (int i = 0; i < 127; ++i)
        bytes[i] = static_cast<char>(i + 1);
    const int count = ::MultiByteToWideChar(codePage, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS, bytes,
                                            127, chars, 127);
    if (count != 127)
        return false;
    for (int i = 0; i < 127; ++i) {
        if (chars[i] != static_cast<wchar_t>(i + 1))
            return false;
    }
    return true;
}

// What the line table is sized for when reading starts: as many lines as the file would hold
// if they were short, 16 characters with their separator. Growing one line at a time, the table
// would be rebuilt a score of times on the way to a large file's size, each time visiting every
// line read so far; sized at once it is rebuilt only for a file of shorter lines. Up to 4 Mi
// lines (a 50 MB index in the 64-bit build); larger files grow the table from there. A file
// that cannot tell its length gets the table's smallest size.
int ExpectedLineCount(CBaseFile& file, int position, bool utf16) {
    const std::int64_t kMaxLines = 4 * 1024 * 1024;
    std::int64_t length = 0;
    try {
        length = file.GetLength();
    } catch (CException* e) {
        delete e;
    }
    const std::int64_t lines = (length - position) / (utf16 ? 32 : 16) + 1;
    return static_cast<int>(lines < 1 ? 1 : lines > kMaxLines ? kMaxLines : lines);
}

// Whether the UTF-16 unit ends a line.
bool IsLineBreakUnit(unsigned unit) {
    return (unit >= 0x0A && unit <= 0x0D) || unit == 0x2028 || unit == 0x2029;
}

}  // namespace

CTextFile::CTextFile()
    : m_mode(TFM_Closed),
      m_codePage(0),
      m_file(nullptr),
      m_ownsFile(false),
      m_next(0),
      m_unread(0),
      m_endOfFile(false),
      m_asciiIsPlain(false),
      m_generalPath(false),
      m_expectedLines(0) {}

CTextFile::~CTextFile() {
    if (std::uncaught_exceptions() > 0) {
        // Unwinding from a failure: the file is released without a second report.
        if (m_mode != TFM_Closed)
            CloseFile(true);
        return;
    }
    try {
        Close();
    } catch (CException* e) {
        ReportException(e);
        delete e;
    }
}

void CTextFile::Open(const CUnicodeString& path, int mode, unsigned codePage) {
    if (!Assert(mode == TFM_Read || mode == TFM_Write, kSourceFile, 310))
        return;
    if (!Assert(m_mode == TFM_Closed, kSourceFile, 311))
        return;
    m_ownedFile.Open(path, mode == TFM_Read ? OF_Read | OF_ShareRead
                                            : OF_Create | OF_ShareRead | OF_Write);
    Begin(&m_ownedFile, true, mode, codePage);
}

void CTextFile::Attach(CBaseFile* file, int mode, unsigned codePage) {
    if (!Assert(file != nullptr, kSourceFile, 329))
        return;
    if (!Assert(mode == TFM_Read || mode == TFM_Write, kSourceFile, 330))
        return;
    if (!Assert(m_mode == TFM_Closed, kSourceFile, 331))
        return;
    Begin(file, false, mode, codePage);
}

void CTextFile::Begin(CBaseFile* file, bool owned, int mode, unsigned codePage) {
    m_file = file;
    m_ownsFile = owned;
    m_mode = mode;
    m_codePage = codePage;
    try {
        if (mode == TFM_Read)
            BeginReading();
        else
            BeginWriting();
    } catch (...) {
        CloseFile(true);
        throw;
    }
}

void CTextFile::BeginReading() {
    if (!Assert(m_file->GetPosition() == 0, kSourceFile, 195)) {
        CloseFile(true);
        return;
    }
    unsigned char mark[3];
    const int count = m_file->Read(mark, 3);
    // The UTF-16 marks come first, so FF FE 00 00 is UTF-16 little-endian text.
    int start = 0;
    if (count >= 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
        m_codePage = kUtf16LittleEndian;
        start = 2;
    } else if (count >= 2 && mark[0] == 0xFE && mark[1] == 0xFF) {
        m_codePage = kUtf16BigEndian;
        start = 2;
    } else if (count == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
        m_codePage = kUtf8;
        start = 3;
    }
    if (start != count)
        m_file->Seek(start, SO_Begin);
    m_next = 0;
    m_unread = 0;
    m_endOfFile = false;
    m_asciiIsPlain = !IsUtf16(m_codePage) && AsciiReadsAsItself(m_codePage);
    m_expectedLines = ExpectedLineCount(*m_file, start, IsUtf16(m_codePage));
    m_lines.Reset(m_expectedLines);
    FillBuffer();
}

void CTextFile::BeginWriting() {
    if (!m_ownsFile && !Assert(m_file->GetLength() == 0, kSourceFile, 228)) {
        CloseFile(true);
        return;
    }
    m_writer.Attach(m_file, AM_Store);
    switch (m_codePage) {
    case kUtf16LittleEndian:
        m_writer.Write(kUtf16LittleEndianMark, sizeof(kUtf16LittleEndianMark));
        break;
    case kUtf16BigEndian:
        m_writer.Write(kUtf16BigEndianMark, sizeof(kUtf16BigEndianMark));
        break;
    case kUtf8:
        m_writer.Write(kUtf8Mark, sizeof(kUtf8Mark));
        break;
    default:
        break;
    }
}

void CTextFile::Reset() {
    m_mode = TFM_Closed;
    m_file = nullptr;
    m_ownsFile = false;
    m_next = 0;
    m_unread = 0;
    m_endOfFile = false;
    m_lines.DeleteAll();
    m_lineBytes.FreeBuffer();
}

void CTextFile::Close() {
    if (m_mode == TFM_Closed)
        return;
    CloseFile(false);
}

void CTextFile::CloseFile(bool abandon) {
    const bool owned = m_ownsFile;
    const bool writing = m_mode == TFM_Write;
    Reset();
    if (abandon) {
        // Something failed already: release everything, report nothing more.
        try {
            if (writing)
                m_writer.Close();
        } catch (CException* e) {
            delete e;
        }
        if (owned)
            m_ownedFile.Abort();
        return;
    }
    try {
        if (writing)
            m_writer.Close();
    } catch (...) {
        if (owned)
            m_ownedFile.Abort();
        throw;
    }
    if (owned)
        m_ownedFile.Close();
}

bool CTextFile::FillBuffer() {
    if (m_endOfFile)
        return false;
    if (m_next > 0) {
        if (m_unread > 0)
            std::memmove(m_buffer, m_buffer + m_next, static_cast<size_t>(m_unread));
        m_next = 0;
    }
    const int room = kBufferSize - m_unread;
    if (room <= 0)
        return true;
    const int count = m_file->Read(m_buffer + m_unread, room);
    if (count <= 0) {
        m_endOfFile = true;
        return false;
    }
    m_unread += count;
    return true;
}

int CTextFile::CharacterAt(const unsigned char* bytes, int available, unsigned& value) const {
    switch (m_codePage) {
    case kUtf16LittleEndian:
        if (available < 2)
            return 0;
        value = bytes[0] | (static_cast<unsigned>(bytes[1]) << 8);
        return 2;
    case kUtf16BigEndian:
        if (available < 2)
            return 0;
        value = (static_cast<unsigned>(bytes[0]) << 8) | bytes[1];
        return 2;
    case kUtf8: {
        const unsigned lead = bytes[0];
        // A byte that cannot lead a sequence (a stray continuation byte) is one character of its
        // own, never a line break; the conversion turns it into U+FFFD.
        if (lead < 0xC0) {
            value = lead < 0x80 ? lead : 0xFFFD;
            return 1;
        }
        const int width = lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : 2);
        // A sequence ends early at a byte that does not continue it, so that a broken sequence
        // never swallows the line break after it.
        for (int i = 1; i < width; ++i) {
            if (i >= available)
                return 0;
            if ((bytes[i] & 0xC0) != 0x80) {
                value = 0xFFFD;
                return i;
            }
        }
        value = width == 3 ? ((lead & 0x0F) << 12) | ((bytes[1] & 0x3Fu) << 6) | (bytes[2] & 0x3Fu)
                           : 0xFFFD;
        return width;
    }
    default:
        value = bytes[0];
        return 1;
    }
}

int CTextFile::PlainRun(const unsigned char* bytes, int count, bool& ascii) const {
    if (m_codePage == kUtf16LittleEndian || m_codePage == kUtf16BigEndian) {
        const int high = m_codePage == kUtf16BigEndian ? 0 : 1;
        int i = 0;
        while (i + 2 <= count &&
               !IsLineBreakUnit(bytes[i + 1 - high] | (static_cast<unsigned>(bytes[i + high]) << 8)))
            i += 2;
        return i;
    }
    // Bytes: a line ends at 0A to 0D only. In UTF-8 a byte from 0x80 on starts or continues a
    // sequence that CharacterAt reads (U+2028 and U+2029 end lines too); in any other code page
    // it is a character of its own.
    const bool stopAtHigh = m_codePage == kUtf8;
    const std::uint64_t kHigh = 0x8080808080808080ull;
    const std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    int i = 0;
    // Eight bytes at a time: a byte b below 0x80 is a line break when b + 0x76 reaches 0x80 and
    // b + 0x72 does not, which no carry between the bytes can disturb.
    while (i + 8 <= count) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof(word));
        const std::uint64_t high = word & kHigh;
        const std::uint64_t low = word & kLow7;
        const std::uint64_t breaks =
            (low + 0x7676767676767676ull) & ~(low + 0x7272727272727272ull) & kHigh & ~high;
        if (breaks != 0 || (high != 0 && stopAtHigh))
            break;
        if (high != 0)
            ascii = false;
        i += 8;
    }
    for (; i < count; ++i) {
        const unsigned byte = bytes[i];
        if (byte >= 0x0A && byte <= 0x0D)
            break;
        if (byte >= 0x80) {
            if (stopAtHigh)
                break;
            ascii = false;
        }
    }
    return i;
}

void CTextFile::AppendLineBytes(const unsigned char* bytes, int count) {
    if (count < 1)
        return;
    const int size = m_lineBytes.Size();
    m_lineBytes.SetSize(size + count);
    if (m_lineBytes.Size() != size + count)
        return;
    std::memcpy(m_lineBytes.GetPtr() + size, bytes, static_cast<size_t>(count));
}

bool CTextFile::ReadLine(CUnicodeString& line) {
    line.Empty();
    if (!Assert(m_mode == TFM_Read, kSourceFile, 388) || !Assert(m_file != nullptr, kSourceFile, 389))
        return false;
    if (m_generalPath)
        return ReadLineGeneral(line);
    CUnicodeString decoded;
    if (!ReadDecodedLine(decoded))
        return false;
    KeepLine(decoded, line);
    return true;
}

bool CTextFile::ReadDecodedLine(CUnicodeString& decoded) {
    // As ReadLineGeneral, with three shortcuts: runs of characters that neither end a line nor
    // need decoding are skipped a word at a time (PlainRun); a line that ends in the buffer it
    // began in is decoded where it lies, without the copy to m_lineBytes; and an ASCII line is
    // widened instead of converted.
    m_lineBytes.SetSize(0);
    bool produced = false;  // a character or a separator was taken
    bool ended = false;     // a separator was taken
    bool ascii = true;      // every byte of the line is below 0x80
    const unsigned char* inBuffer = nullptr;  // the whole line, when it lies in m_buffer
    int inBufferCount = 0;
    while (!ended) {
        if (m_unread == 0 && !FillBuffer())
            break;
        const unsigned char* start = m_buffer + m_next;
        int scanned = 0;
        int width = 0;
        unsigned value = 0;
        for (;;) {
            scanned += PlainRun(start + scanned, m_unread - scanned, ascii);
            if (scanned >= m_unread)
                break;
            width = CharacterAt(start + scanned, m_unread - scanned, value);
            if (width == 0 || IsLineBreak(value))
                break;
            if (start[scanned] >= 0x80)
                ascii = false;
            scanned += width;
        }
        if (scanned > 0) {
            if (scanned < m_unread && width > 0 && m_lineBytes.Size() == 0) {
                // The separator follows in this buffer and nothing came before.
                inBuffer = start;
                inBufferCount = scanned;
            } else {
                AppendLineBytes(start, scanned);
            }
            m_next += scanned;
            m_unread -= scanned;
            produced = true;
        }
        if (m_unread == 0)
            continue;
        if (width == 0) {
            // A character cut by the end of the buffer waits for the next read; at the end of
            // the file its bytes are all there is.
            if (!FillBuffer()) {
                AppendLineBytes(m_buffer + m_next, m_unread);
                ascii = false;  // only a sequence from 0x80 on can be cut
                m_next += m_unread;
                m_unread = 0;
                produced = true;
            }
            continue;
        }
        m_next += width;
        m_unread -= width;
        produced = true;
        ended = true;
        if (value == 0x0D) {
            // CR LF is one separator: look at the next character, reading more if it is cut. A
            // read moves the buffer's bytes, so a line still there is copied out first.
            unsigned next = 0;
            int nextWidth = m_unread > 0 ? CharacterAt(m_buffer + m_next, m_unread, next) : 0;
            if (nextWidth == 0) {
                if (inBuffer) {
                    AppendLineBytes(inBuffer, inBufferCount);
                    inBuffer = nullptr;
                }
                if (FillBuffer())
                    nextWidth = CharacterAt(m_buffer + m_next, m_unread, next);
            }
            if (nextWidth > 0 && next == 0x0A) {
                m_next += nextWidth;
                m_unread -= nextWidth;
            }
        }
    }
    if (!produced)
        return false;
    if (inBuffer)
        decoded = DecodeLine(inBuffer, inBufferCount, ascii);
    else
        decoded = DecodeLine(reinterpret_cast<const unsigned char*>(m_lineBytes.GetPtr()),
                             m_lineBytes.Size(), ascii);
    return true;
}

CUnicodeString CTextFile::DecodeLine(const unsigned char* bytes, int count, bool ascii) const {
    if (IsUtf16(m_codePage)) {
        if (!Assert(count % 2 == 0, kSourceFile, 564))
            --count;
        return DecodeUtf16(reinterpret_cast<const char*>(bytes), count,
                           m_codePage == kUtf16BigEndian);
    }
    if (ascii && m_asciiIsPlain)
        return WidenAscii(bytes, count);
    return DecodeCodePage(reinterpret_cast<const char*>(bytes), count, m_codePage);
}

void CTextFile::KeepLine(const CUnicodeString& decoded, CUnicodeString& line) {
    line = m_lines.Add(decoded);
}

// The reader as it reads any encoding: character by character through CharacterAt, the line
// collected in m_lineBytes and converted by the system.
bool CTextFile::ReadLineGeneral(CUnicodeString& line) {
    m_lineBytes.SetSize(0);
    bool produced = false;  // a character or a separator was taken
    bool ended = false;     // a separator was taken
    while (!ended) {
        if (m_unread == 0 && !FillBuffer())
            break;
        const unsigned char* start = m_buffer + m_next;
        int scanned = 0;
        int width = 0;
        unsigned value = 0;
        while (scanned < m_unread) {
            width = CharacterAt(start + scanned, m_unread - scanned, value);
            if (width == 0 || IsLineBreak(value))
                break;
            scanned += width;
        }
        if (scanned > 0) {
            AppendLineBytes(start, scanned);
            m_next += scanned;
            m_unread -= scanned;
            produced = true;
        }
        if (m_unread == 0)
            continue;
        if (width == 0) {
            // A character cut by the end of the buffer waits for the next read; at the end of
            // the file its bytes are all there is.
            if (!FillBuffer()) {
                AppendLineBytes(m_buffer + m_next, m_unread);
                m_next += m_unread;
                m_unread = 0;
                produced = true;
            }
            continue;
        }
        m_next += width;
        m_unread -= width;
        produced = true;
        ended = true;
        if (value == 0x0D) {
            // CR LF is one separator: look at the next character, reading more if it is cut.
            unsigned next = 0;
            int nextWidth = m_unread > 0 ? CharacterAt(m_buffer + m_next, m_unread, next) : 0;
            if (nextWidth == 0 && FillBuffer())
                nextWidth = CharacterAt(m_buffer + m_next, m_unread, next);
            if (nextWidth > 0 && next == 0x0A) {
                m_next += nextWidth;
                m_unread -= nextWidth;
            }
        }
    }
    if (!produced)
        return false;
    const char* bytes = m_lineBytes.GetPtr();
    int count = m_lineBytes.Size();
    if (IsUtf16(m_codePage) && !Assert(count % 2 == 0, kSourceFile, 564))
        --count;
    KeepLine(IsUtf16(m_codePage) ? DecodeUtf16(bytes, count, m_codePage == kUtf16BigEndian)
                                 : DecodeCodePage(bytes, count, m_codePage),
             line);
    return true;
}

void CTextFile::ReadLines(CArray<CUnicodeString>& lines) {
    if (!Assert(m_mode == TFM_Read, kSourceFile, 388) || !Assert(m_file != nullptr, kSourceFile, 389))
        return;
    lines.DeleteAll();
    // Room for the lines the file was expected to hold when it was opened: a large file's lines
    // then go into one buffer, not through a score of ever larger ones, each copied into the next.
    if (lines.Capacity() < m_expectedLines)
        lines.SetCapacity(m_expectedLines);
    CUnicodeString line;
    if (m_generalPath) {
        while (ReadLine(line))
            lines.Add(line);
        return;
    }
    // Each line is decoded before the one before it goes through the line table, and its place
    // in the table is loaded meanwhile: in a large file almost every line meets the table where it
    // is not in the cache. The table still sees the lines in their order.
    CUnicodeString decoded[2];
    int current = 0;
    bool more = ReadDecodedLine(decoded[current]);
    while (more) {
        m_lines.Prefetch(decoded[current]);
        try {
            more = ReadDecodedLine(decoded[1 - current]);
        } catch (...) {
            // A failure reading on keeps what was read before it, as line by line.
            KeepLine(decoded[current], line);
            lines.Add(line);
            throw;
        }
        KeepLine(decoded[current], line);
        lines.Add(line);
        current = 1 - current;
    }
}

CUnicodeString CTextFile::ReadText() {
    if (!Assert(m_mode == TFM_Read, kSourceFile, 410) || !Assert(m_file != nullptr, kSourceFile, 411))
        return CUnicodeString();
    const std::int64_t length = m_file->GetLength();
    const std::int64_t position = m_file->GetPosition();
    if (!Assert(length <= 0x7FFFFFFF, L"Inc\\BaseFile", 59) ||
        !Assert(position >= 0 && position <= 0x7FFFFFFF, L"Inc\\BaseFile", 37))
        return CUnicodeString();
    const int rest = length > position ? static_cast<int>(length - position) : 0;
    if (!Assert(rest <= 0x7FFFFFFF - m_unread, L"Inc\\BaseFile", 59))
        return CUnicodeString();
    const int total = m_unread + rest;
    if (IsUtf16(m_codePage) && !Assert(total % 2 == 0, kSourceFile, 595))
        return CUnicodeString();

    CArray<char> bytes;
    bytes.SetSize(total);
    if (bytes.Size() != total)
        return CUnicodeString();
    if (m_unread > 0)
        std::memcpy(bytes.GetPtr(), m_buffer + m_next, static_cast<size_t>(m_unread));
    int delivered = m_unread;
    m_next = 0;
    m_unread = 0;
    if (rest > 0) {
        const int count = m_file->Read(bytes.GetPtr() + delivered, rest);
        delivered += count > 0 ? count : 0;
    }
    m_endOfFile = true;
    if (IsUtf16(m_codePage)) {
        if (!Assert(delivered == total, kSourceFile, 626))
            return CUnicodeString();
        return DecodeUtf16(bytes.GetPtr(), total, m_codePage == kUtf16BigEndian);
    }
    return DecodeCodePage(bytes.GetPtr(), delivered, m_codePage);
}

void CTextFile::WriteEncoded(const wchar_t* text, int length) {
    if (length < 1)
        return;
    if (m_codePage == kUtf16LittleEndian) {
        for (int done = 0; done < length; done += kUnitsPerPiece) {
            const int units = length - done < kUnitsPerPiece ? length - done : kUnitsPerPiece;
            m_writer.Write(text + done, units * static_cast<int>(sizeof(wchar_t)));
        }
        return;
    }
    if (m_codePage == kUtf16BigEndian) {
        wchar_t swapped[kUnitsPerPiece];
        for (int done = 0; done < length; done += kUnitsPerPiece) {
            const int units = length - done < kUnitsPerPiece ? length - done : kUnitsPerPiece;
            for (int i = 0; i < units; ++i)
                swapped[i] = SwapBytes(text[done + i]);
            m_writer.Write(swapped, units * static_cast<int>(sizeof(wchar_t)));
        }
        return;
    }
    // The conversion stops at U+0000, so zero characters are written apart as zero bytes.
    int start = 0;
    while (start < length) {
        int end = start;
        while (end < length && text[end] != 0)
            ++end;
        if (end > start) {
            const CAnsiString bytes(text + start, end - start, m_codePage);
            m_writer.Write(bytes.Ptr(), bytes.Length());
        }
        if (end < length) {
            const char zero = 0;
            m_writer.Write(&zero, 1);
        }
        start = end + 1;
    }
}

void CTextFile::WriteText(const CUnicodeString& text) {
    if (!Assert(m_mode == TFM_Write, kSourceFile, 448) ||
        !Assert(m_file != nullptr, kSourceFile, 449))
        return;
    WriteEncoded(text.Ptr(), text.Length());
}

void CTextFile::WriteLine(const CUnicodeString& text) {
    if (!Assert(m_mode == TFM_Write, kSourceFile, 448) ||
        !Assert(m_file != nullptr, kSourceFile, 449))
        return;
    WriteEncoded(text.Ptr(), text.Length());
    if (m_codePage == kUtf16LittleEndian)
        m_writer.Write(kUtf16LittleEndianSeparator, sizeof(kUtf16LittleEndianSeparator));
    else if (m_codePage == kUtf16BigEndian)
        m_writer.Write(kUtf16BigEndianSeparator, sizeof(kUtf16BigEndianSeparator));
    else
        m_writer.Write(kByteSeparator, sizeof(kByteSeparator));
}

// ---------------------------------------------------------------------------------------------
// Whole files

CUnicodeString ReadTextFile(const CUnicodeString& path, unsigned defaultCodePage) {
    CTextFile file;
    file.Open(path, TFM_Read, defaultCodePage);
    CUnicodeString text = file.ReadText();
    file.Close();
    return text;
}

void ReadTextLines(const CUnicodeString& path, CArray<CUnicodeString>& lines,
                   unsigned defaultCodePage) {
    CTextFile file;
    file.Open(path, TFM_Read, defaultCodePage);
    file.ReadLines(lines);
    file.Close();
}

void WriteTextFile(const CUnicodeString& path, const CUnicodeString& text) {
    CTextFile file;
    file.Open(path, TFM_Write, kUtf16LittleEndian);
    file.WriteText(text);
    file.Close();
}

void WriteTextLines(const CUnicodeString& path, const CArray<CUnicodeString>& lines) {
    WriteTextLines(path, lines, kUtf16LittleEndian);
}

void WriteTextLines(const CUnicodeString& path, const CArray<CUnicodeString>& lines,
                    unsigned codePage) {
    CTextFile file;
    file.Open(path, TFM_Write, codePage);
    for (const CUnicodeString& line : lines)
        file.WriteLine(line);
    file.Close();
}

}  // namespace Kst
