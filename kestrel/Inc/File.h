#pragma once

// Files: CFile, the file class the framework and its users open by path, and CNativeFile, the
// file object of the native back-end.
//
// A CFile asks the back-end chosen by the path (FileSystemBase.h) for a file object, owns it while
// open and forwards every CBaseFile operation to it; Close and Abort hand it back to the back-end,
// which destroys it. A CFile is a value: it lives on the stack or inside another object. A CFile
// and its file object belong to one thread at a time.
//
// Failures of the operating system throw a CFileException with the file's full path. Misuse is an
// internal error: operating on a closed file, opening an open one, a null buffer, a negative
// count or length, open flags outside the table of BaseFile.h.

#include "Alloc.h"
#include "Array.h"
#include "BaseFile.h"
#include "ScopedHandle.h"
#include "AnsiString.h"

namespace Kst {

class CFileSystemBase;
struct CFileStatus;

class CFile : public CBaseFile {
public:
    // Closed.
    CFile() = default;
    // Open(path, flags).
    CFile(const CUnicodeString& path, unsigned flags);
    // The same for a plain number such as CFile(path, 4130), which would otherwise be ambiguous
    // between the flags and the bool constructor.
    CFile(const CUnicodeString& path, int flags) : CFile(path, static_cast<unsigned>(flags)) {}
    // Opens an existing file for reading, others may read (flags 0x21). `readOnly` only tells
    // this constructor apart.
    CFile(const CUnicodeString& path, bool readOnly);
    // Closes a file still open; a close failure is reported (ReportException) and dropped.
    ~CFile() override;

    // Opens by open flags (BaseFile.h). Recreating (OF_Create without OF_NoTruncate) an existing
    // file keeps its hidden and system bits when `attributes` is 0x80 or 0. A failure throws and
    // leaves the file closed; OF_CreateNew on an existing file throws code 183
    // (ERR_FILE_ALREADY_EXISTS), here and in OpenEx.
    void Open(const CUnicodeString& path, unsigned flags, DWORD attributes = FILE_ATTRIBUTE_NORMAL,
              int extra1 = 0, int extra2 = 0);
    // CreateFileW's arguments, handed to the back-end unchanged.
    void OpenEx(const CUnicodeString& path, DWORD desiredAccess, DWORD shareMode,
                SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                DWORD flagsAndAttributes, HANDLE templateFile, int extra1 = 0, int extra2 = 0);
    bool IsOpen() const { return m_file != nullptr; }

    // The CBaseFile operations require an open file. Read and Write with a count of 0 return at
    // once, open or not. Close and Abort on a closed file do nothing; otherwise the file is closed
    // from their start, whatever happens.
    CUnicodeString GetFileName() const override;
    int Read(void* buffer, int count) override;
    void Write(const void* buffer, int count) override;
    std::int64_t GetPosition() const override;
    std::int64_t Seek(std::int64_t distance, TSeekOrigin origin) override;
    void SetLength(std::int64_t length) override;
    std::int64_t GetLength() const override;
    void Abort() override;
    void Flush() override;
    void Close() override;
    bool IsEndOfFile() const override;

    // The back-end's status of the open file.
    void GetStatus(CFileStatus& status) const;
    // The Win32 handle of a file opened by the native back-end; a closed file or a file object of
    // another kind is an internal error.
    HANDLE GetNativeHandle() const;
    // The open file object (null when closed); it stays owned by this CFile.
    CBaseFile* GetFileObject() const { return m_file; }

private:
    CBaseFile* RequireOpen(int line) const;
    void CloseFileObject(bool abort);

    CBaseFile* m_file = nullptr;              // owned; null when closed
    CFileSystemBase* m_fileSystem = nullptr;  // the back-end that created m_file
};

// The native back-end's file object: an owner of a Win32 file handle. Created by
// CNativeFileSystem::OpenFile with no handle and the full path, given the handle once CreateFileW
// succeeded. Every operation except GetFileName and Abort requires an open handle; after Close
// or Abort the handle is INVALID_HANDLE_VALUE and the name is empty.
class CNativeFile : public CBaseFile, public CAllocatedOn<RuntimeHeap> {
public:
    explicit CNativeFile(const CUnicodeString& fullPath);
    // Closes a handle still open, never throws.
    ~CNativeFile() override;

    // Takes ownership of an open handle; the file must not have one yet.
    void SetHandle(HANDLE handle);
    HANDLE GetHandle() const { return m_handle.Get(); }

    CUnicodeString GetFileName() const override { return m_path; }
    int Read(void* buffer, int count) override;
    void Write(const void* buffer, int count) override;
    std::int64_t GetPosition() const override;
    std::int64_t Seek(std::int64_t distance, TSeekOrigin origin) override;
    void SetLength(std::int64_t length) override;
    std::int64_t GetLength() const override;
    // Closes ignoring errors; does nothing on a closed file.
    void Abort() override;
    void Flush() override;
    // A failing CloseHandle throws with the path, the file being closed already.
    void Close() override;

private:
    HANDLE RequireHandle(int line) const;

    CScopedHandle m_handle;  // INVALID_HANDLE_VALUE when closed
    CUnicodeString m_path;   // emptied on close
};

// Whole-file helpers on bytes.

// The file's bytes, every zero byte replaced by a space. A file of 2^31 bytes or more is an
// internal error; a short read throws cause 14 (ERR_FILE_END_OF_FILE).
CAnsiString ReadWholeFile(const CUnicodeString& path);
// Replaces `lines` by the lines of ReadWholeFile(path): cut at every byte 0x0A-0x0D, a CR LF pair
// ending one line; a text that ends with a line end has a final empty line; an empty file none.
void ReadFileLines(const CUnicodeString& path, CArray<CAnsiString>& lines);
// Creates or truncates the file (keeping its hidden and system bits) and writes the bytes.
void WriteWholeFile(const CUnicodeString& path, const CAnsiString& text);

}  // namespace Kst
