// Archives: buffered binary streams over a CBaseFile, with the framework's serialization
// primitives.
//
// A CArchive is attached to a file either for loading or for storing and moves bytes through a
// buffer (4096 bytes inside the object; SetBufferSize asks for a larger one or none). On top of
// the byte transfers it reads and writes:
//
//   count   0..254 as one byte; any other value (negative included) as FF and a 32-bit
//           little-endian signed integer
//   string  CUnicodeString::Serialize: the count of UTF-16 code units, then the code units.
//           Equal strings loaded from one archive share one buffer.
//   name    a class name: its first occurrence in the archive gets the next index i and is
//           written as the count 2i + 1, the byte count and the UTF-8 bytes; every later
//           occurrence as the count 2i alone
//   object  its class name (the empty name for null), then what its Serialize writes
//   line    the bytes or UTF-16 code units of a line, then CR LF
//
// Positions and lengths are 64-bit and count from where the file stood when the archive began
// using it (learned at the first Seek, GetLength or forward Skip beyond the buffer), so an
// archive attached to a file positioned at 100 reports position 0 there.
//
// Ownership: the archive does not own its file; the file must outlive the attachment. Close (and
// the destructor) flushes and detaches, leaving the file open; after Close the file stands at
// the archive's position, in either mode. Objects read come back as counted references.
//
// Failure: a short read throws CFileException cause 14 (ERR_FILE_END_OF_FILE) and a seek outside
// 0..GetLength() cause 9 (ERR_FILE_BAD_SEEK), both with the file's name; a seek that fails
// leaves the archive usable. Malformed contents raise ERR_BAD_ARCHIVE (negative string or name
// length, a name index out of sequence or out of range), ERR_BAD_ARCHIVE_VERSION (a class the
// object factory cannot provide) and ERR_BAD_TEXT_FILE (a zero character in a line), each with
// the file's name. Errors of the file pass through. Misuse (the wrong mode, a detached archive,
// negative sizes or counts, null buffers, a second Attach) is an internal error.
//
// Thread safety: an archive belongs to one thread at a time. ReadObject and WriteObject consult
// the process-wide object factory, which locks itself.
#pragma once

#include "Array.h"
#include "BaseFile.h"
#include "HashTable.h"
#include "KestrelWindows.h"
#include "Map.h"
#include "Object.h"
#include "AnsiString.h"
#include "UnicodeString.h"

#include <cstdint>
#include <cstring>

namespace Kst {

enum TArchiveMode : int {
    AM_Load = 1,
    AM_Store = 2,
};

class CArchive {
public:
    static const int kDefaultBufferSize = 4096;

    // Detached, with the 4096-byte buffer.
    CArchive();
    // Attach(file, mode).
    CArchive(CBaseFile* file, TArchiveMode mode);
    // Close; a failure is reported (ReportException) and dropped.
    virtual ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    // Starts using `file` (not owned) in `mode`, with an empty buffer and empty object tables,
    // and takes the file's name for error messages. An attached archive, a null file and a mode
    // other than AM_Load and AM_Store are internal errors.
    void Attach(CBaseFile* file, TArchiveMode mode);
    // When attached: Flush, then detach (even when Flush throws) and empty the object tables.
    void Close();

    bool IsLoading() const { return m_mode == AM_Load; }
    bool IsStoring() const { return m_mode == AM_Store; }
    CBaseFile* GetFile() const { return m_file; }
    // The name the file had at Attach; empty while detached.
    const CUnicodeString& GetFileName() const { return m_fileName; }

    // Makes the buffer hold at least max(size, 4096) bytes (growing by at least half) and uses
    // all of it; 0 makes the archive unbuffered: every transfer goes straight to the file. A
    // negative size and unread or unwritten bytes in the buffer are internal errors.
    void SetBufferSize(int size);
    // The bytes used of the buffer; 0 when unbuffered.
    int GetBufferSize() const { return m_activeSize; }

    // Loading: exactly `count` bytes, or CFileException cause 14 (the bytes that were there are
    // consumed). The wrong mode and a negative count are internal errors; the inline path
    // checks nothing else.
    void Read(void* buffer, int count) {
        if (count >= 0 && count <= m_end - m_current) {
            std::memcpy(buffer, m_current, static_cast<size_t>(count));
            m_current += count;
            return;
        }
        ReadSlow(buffer, count);
    }
    // Loading: copies up to `count` of the next bytes without consuming them; returns how many
    // there were (fewer only at the end of the file, or beyond the buffer's capacity).
    int Peek(void* buffer, int count);
    // Storing; a count of 0 does nothing. The wrong mode and a negative count are internal
    // errors.
    void Write(const void* buffer, int count) {
        if (count >= 0 && count < m_limit - m_current) {
            std::memcpy(m_current, buffer, static_cast<size_t>(count));
            m_current += count;
            return;
        }
        WriteSlow(buffer, count);
    }
    // Moves forward. Loading: past the end throws cause 14 and moves nothing. Storing: bytes
    // skipped keep what the file held there, and the file grows (with zeros) when the new
    // position passes its end. A negative count is an internal error.
    void Skip(std::int64_t count);
    // Moves to `distance` from the start, the position or the length; returns the new position.
    // A target outside 0..GetLength() throws cause 9 and moves nothing.
    std::int64_t Seek(std::int64_t distance, TSeekOrigin origin);
    std::int64_t GetPosition() const;
    // The larger of the file's length and the end of the buffered data, counted from where the
    // archive began.
    std::int64_t GetLength();
    // Storing: writes the buffered bytes. Loading: gives unread buffered bytes back to the file.
    // Either way the file then stands at the archive's position. Detached: internal error.
    void Flush();
    // Copies `count` bytes from this loading archive to the storing archive `target`; a short
    // source throws cause 14.
    void CopyTo(CArchive& target, std::int64_t count);

    // Little-endian 32-bit integers.
    std::int32_t ReadInt32();
    void WriteInt32(std::int32_t value);

    // Counts (see above). ReadCount: loading only; WriteCount: storing only.
    int ReadCount() {
        if (m_current < m_end && *m_current != 0xFF)
            return *m_current++;
        return ReadCountSlow();
    }
    void WriteCount(int value) {
        if (value >= 0 && value < 0xFF && m_current + 1 < m_limit) {
            *m_current++ = static_cast<unsigned char>(value);
            return;
        }
        WriteCountSlow(value);
    }

    // Class names with back-references (see above). A malformed name raises ERR_BAD_ARCHIVE.
    CUnicodeString ReadName();
    void WriteName(const CUnicodeString& name);

    // Loading: the next object, created through the object factory by its class name and
    // loaded by its Serialize; null for the empty name. A class the factory cannot create
    // raises ERR_BAD_ARCHIVE_VERSION.
    virtual CObjectPtr<IObject> ReadObject();
    // Storing (internal error otherwise): the class name of `object` (registered with the object
    // factory), then its Serialize; null writes the empty name.
    virtual void WriteObject(IObject* object);
    // Forgets the names and the strings met so far.
    virtual void ResetObjectTables();

    // The string from this archive's loaded strings equal to `text`, adding `text` when there is
    // none. Used by string loading.
    CUnicodeString ShareLoadedString(const CUnicodeString& text);

    // Loading: the next line, ended by LF, VT, FF, CR or CR LF (the end is not part of it) or by
    // the end of the file. Returns false only when the end of the file came before any
    // character. A zero character raises ERR_BAD_TEXT_FILE.
    bool ReadLine(CAnsiString& line);
    bool ReadLine(CUnicodeString& line);
    // Storing: `count` characters of `text` and, when asked, CR LF. A null text and a negative
    // count are internal errors.
    void WriteLine(const char* text, int count, bool addNewLine = true);
    void WriteLine(const wchar_t* text, int count, bool addNewLine = true);

    // Passes a handle to another process. Storing: writes the handle's value (4 bytes).
    // Loading: reads a value and duplicates that handle of process `processId` into this
    // process (same access); the caller owns the new handle. Failures raise the last error.
    void TransferHandle(HANDLE& handle, DWORD processId);

private:
    void ReadSlow(void* buffer, int count);
    void WriteSlow(const void* buffer, int count);
    int ReadCountSlow();
    void WriteCountSlow(int value);

    void Detach();
    // Moves the unread bytes to the buffer's start and asks the file for up to `wanted` more in
    // one read.
    void Refill(int wanted);
    // Reads until `count` bytes arrived or the file ends; returns how many arrived.
    int ReadFromFile(void* buffer, int count);
    // The buffer emptied at the archive's position, without touching the file.
    void ResetBuffer();
    // Positions the file at an archive position and empties the buffer there.
    void MoveFileTo(std::int64_t position);
    void FlushStore();
    void FlushLoad();
    // Learns where the archive began in the file, and the file's length.
    void LearnBase();
    // The archive position the file stands at.
    std::int64_t FilePositionRelative() const;
    // The archive position after the last byte in the buffer.
    std::int64_t BufferedEnd() const;
    bool RequireAttached(int line) const;
    template <class TChar, class TString>
    bool ReadLineOf(TString& line);

    CBaseFile* m_file;
    CUnicodeString m_fileName;
    int m_mode;

    unsigned char m_inlineBuffer[kDefaultBufferSize];
    unsigned char* m_buffer;  // m_inlineBuffer or a block of the current memory manager
    int m_capacity;
    int m_activeSize;
    unsigned char* m_current;
    unsigned char* m_end;      // loading: end of the valid bytes; storing: m_buffer
    unsigned char* m_limit;    // storing: m_buffer + m_activeSize; loading: m_buffer
    unsigned char* m_written;  // storing: end of the bytes written into the buffer so far

    // Archive positions (from the base) of the buffer's first byte and of the end of data
    // known in the file; the base is a file position.
    std::int64_t m_bufferPosition;
    std::int64_t m_extent;
    std::int64_t m_base;
    bool m_baseKnown;

    CMap<CUnicodeString, int> m_storedNames;
    CArray<CUnicodeString> m_loadedNames;
    CHashTable<CUnicodeString> m_loadedStrings;
};

// Stores `object` (not null) into `file` through a storing archive, then closes the archive.
void SaveObject(IObject* object, CBaseFile& file);
// Loads `target` from what `source` stores, through a memory file. Both must be non-null.
void CopyObject(IObject* source, IObject* target);
// A new object of the class of `source` (created through the object factory) holding a copy of
// its contents. Null source: internal error, and null.
CObjectPtr<IObject> CloneObject(IObject* source);
// False when the classes differ; otherwise whether both store the same bytes. Both must be
// non-null.
bool AreObjectsEqual(IObject* left, IObject* right);

}  // namespace Kst
