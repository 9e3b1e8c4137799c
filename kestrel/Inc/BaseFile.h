#pragma once

// The abstract byte stream every file object implements, and the framework's open flags.
//
// CBaseFile is what CFile (File.h) forwards to: the native back-end's CNativeFile, the virtual
// file system's files and the memory files all implement it. A file object belongs to one thread
// at a time; nothing here is locked.
//
// Positions and lengths are signed 64-bit byte counts; the count of one read or write is a 32-bit
// int. Failures of the operating system throw a CFileException (Errors.h) naming the file; misuse
// (operating on a closed file, a null buffer, a negative count) is an internal error.

#include "KestrelWindows.h"
#include "UnicodeString.h"

#include <cstdint>

namespace Kst {

// Open flags: one value from each group. The sharing group must hold exactly one of its four
// values. OF_NoTruncate only counts together with OF_Create, OF_CreateNew only without it.
enum TOpenFlags : unsigned {
    // access, bits 0-2
    OF_Read = 0x1,         // GENERIC_READ
    OF_Write = 0x2,        // GENERIC_WRITE
    OF_ReadWrite = 0x3,    // GENERIC_READ | GENERIC_WRITE
    OF_ReadExecute = 0x4,  // GENERIC_READ | GENERIC_EXECUTE
    // sharing, bits 4-6
    OF_ShareWrite = 0x10,      // others may write, not read
    OF_ShareRead = 0x20,       // others may read, not write
    OF_ShareExclusive = 0x30,  // no sharing
    OF_ShareAll = 0x40,        // others may read and write
    // creation, bits 12-14; none of them opens an existing file
    OF_Create = 0x1000,      // create or truncate (CREATE_ALWAYS)
    OF_NoTruncate = 0x2000,  // with OF_Create: open or create, keep the contents (OPEN_ALWAYS)
    OF_CreateNew = 0x4000,   // fail if the file exists (CREATE_NEW)
};

// The origins of Seek, equal to FILE_BEGIN, FILE_CURRENT and FILE_END.
enum TSeekOrigin : int {
    SO_Begin = 0,
    SO_Current = 1,
    SO_End = 2,
};

// What CreateFileW is given for a set of open flags.
struct COpenFlagsTranslation {
    DWORD DesiredAccess = 0;
    DWORD ShareMode = 0;
    DWORD CreationDisposition = OPEN_EXISTING;
};

// Translates open flags. An access value outside 1-4 (no access is given) and a sharing group
// other than 0x10, 0x20, 0x30 or 0x40 are internal errors.
COpenFlagsTranslation TranslateOpenFlags(unsigned flags);

class CBaseFile {
public:
    virtual ~CBaseFile() = default;

    // The full path the file was opened with.
    virtual CUnicodeString GetFileName() const = 0;
    // Reads up to `count` bytes; returns how many were read (0 at the end of the file).
    virtual int Read(void* buffer, int count) = 0;
    virtual void Write(const void* buffer, int count) = 0;
    virtual std::int64_t GetPosition() const = 0;
    // Returns the new position.
    virtual std::int64_t Seek(std::int64_t distance, TSeekOrigin origin) = 0;
    // Sets the length and leaves the position at it.
    virtual void SetLength(std::int64_t length) = 0;
    virtual std::int64_t GetLength() const = 0;
    // Closes, ignoring every error.
    virtual void Abort() = 0;
    virtual void Flush() = 0;
    // Closes, reporting errors; the file is closed afterwards in any case.
    virtual void Close() = 0;
    // Whether the position is at the length.
    virtual bool IsEndOfFile() const { return GetPosition() == GetLength(); }

protected:
    CBaseFile() = default;
    CBaseFile(const CBaseFile&) = delete;
    CBaseFile& operator=(const CBaseFile&) = delete;
};

}  // namespace Kst
