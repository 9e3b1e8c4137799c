#pragma once

// The interface of a file-system back-end, and how a path finds its back-end.
//
// The FileSystem facade (FileSystem.h) and CFile (File.h) never call the operating system's file
// functions themselves: they forward to the back-end chosen by the path. Paths that begin with
// FileSystem::VirtualFilesPrefix (compared without case) go to the in-memory virtual file system,
// every other path to the native back-end (CNativeFileSystem, NativeFileSystem.h). Each back-end
// is one static object that registers itself during static initialisation and stays registered
// for the life of the process; registering a second one of a kind is an internal error.
//
// Throwing operations throw a CFileException carrying the Win32 error code and the path concerned.

#include "Array.h"
#include "BaseFile.h"
#include "FileSystem.h"

namespace Kst {

class CFileException;

// Decides what ListFolder does with a listing failure. The exception stays the caller's: the
// back-end deletes it when the handler answers true and throws it when the handler answers false.
class IListFolderErrorHandler {
public:
    // Whether the listing goes on (the failing listing ends either way).
    virtual bool OnListFolderError(CFileException* error) = 0;

protected:
    ~IListFolderErrorHandler() = default;
};

class CFileSystemBase {
public:
    virtual ~CFileSystemBase() = default;

    // Opens or creates a file with CreateFileW's arguments; the two further integers mean
    // something only to the virtual file system. The caller owns the returned object until it
    // hands it to CloseFile. Throws on failure.
    virtual CBaseFile* OpenFile(const CUnicodeString& path, DWORD desiredAccess, DWORD shareMode,
                                SECURITY_ATTRIBUTES* securityAttributes,
                                DWORD creationDisposition, DWORD flagsAndAttributes,
                                HANDLE templateFile, int extra1, int extra2) = 0;
    // Runs the file's Abort (abort true) or Close, then destroys the file, also when that throws.
    // A null file is an internal error.
    virtual void CloseFile(CBaseFile* file, bool abort) = 0;

    // Never throws; a missing or inaccessible path answers false.
    virtual bool FolderExists(const CUnicodeString& path) = 0;
    // openFlags FileSystem::AnyAccess: something of that name (or matching that wildcard) exists.
    // Other values: the file can be opened with those open flags (they must hold a sharing value).
    // Never throws.
    virtual bool FileExists(const CUnicodeString& path, unsigned openFlags) = 0;
    virtual void SetFileAttributes(const CUnicodeString& path, DWORD attributes) = 0;
    virtual DWORD GetFileAttributes(const CUnicodeString& path) = 0;
    virtual void DeleteFile(const CUnicodeString& path) = 0;
    // Never throws.
    virtual bool TryDeleteFile(const CUnicodeString& path) = 0;
    // Overwrites the destination.
    virtual void CopyFile(const CUnicodeString& destination, const CUnicodeString& source) = 0;
    // May cross volumes; replaces the destination.
    virtual void MoveFile(const CUnicodeString& destination, const CUnicodeString& source) = 0;
    // Same volume; replaces the destination.
    virtual void ReplaceFile(const CUnicodeString& destination, const CUnicodeString& source) = 0;
    // Does not replace an existing file.
    virtual void RenameFile(const CUnicodeString& oldPath, const CUnicodeString& newPath) = 0;
    // Free kilobytes available to the caller on the path's volume, at most 2147483647.
    virtual int GetDiskFreeSpaceKb(const CUnicodeString& path) = 0;
    // Creates missing parent folders too. An existing folder is an error only with failIfExists.
    virtual void CreateFolder(const CUnicodeString& path, bool failIfExists) = 0;
    // Removes one empty folder.
    virtual void RemoveFolder(const CUnicodeString& path) = 0;
    virtual bool IsFolderEmpty(const CUnicodeString& path) = 0;
    // Lists the entries matching CombinePath(folder, pattern), "." and ".." left out: the native
    // back-end replaces the contents of `entries`, the virtual one appends to them. A listing failure goes to `handler` (may be null; see IListFolderErrorHandler).
    virtual void ListFolder(const CUnicodeString& folder, CArray<CFileStatus>& entries,
                            const CUnicodeString& pattern, IListFolderErrorHandler* handler) = 0;
    virtual void GetFileStatus(const CUnicodeString& path, CFileStatus& status) = 0;
    // Applies the record's attributes and its times that are not 0.
    virtual void SetFileStatus(const CUnicodeString& path, const CFileStatus& status) = 0;

    // Built on the operations above, so shared by every back-end. Each stops at the first failure
    // and leaves the tree partly processed.

    // Deletes the whole tree. deleteReadOnlyFiles: clear the read-only bit of files first. A
    // folder link (junction) inside the tree is removed, never followed.
    void DeleteFolder(const CUnicodeString& path, bool deleteReadOnlyFiles);
    void CopyFolder(const CUnicodeString& source, const CUnicodeString& destination);
    void MoveFolder(const CUnicodeString& source, const CUnicodeString& destination);
    // The search behind FileSystem::FindFiles: patterns separated by ";", TFindFlags; the result
    // sorted by full path (FileSystem::ComparePaths) without duplicates. Returns the count.
    int FindFiles(const CUnicodeString& folder, CArray<CFileStatus>& result,
                  const CUnicodeString& patterns, unsigned flags);

protected:
    CFileSystemBase() = default;
    CFileSystemBase(const CFileSystemBase&) = delete;
    CFileSystemBase& operator=(const CFileSystemBase&) = delete;
};

// Registration, made by the back-ends' own static initialisation. Registering a second back-end
// of a kind is an internal error.
void RegisterNativeFileSystem(CFileSystemBase& fileSystem);
void RegisterVirtualFileSystem(CFileSystemBase& fileSystem);

// The registered back-ends; asking for one that is not registered is an internal error.
CFileSystemBase& GetNativeFileSystem();
CFileSystemBase& GetVirtualFileSystem();

// FileSystem::VirtualFilesPrefix as plain text, usable during static initialisation (that string
// object is built from it).
extern const wchar_t VirtualFilesPrefixText[];

// Whether the path lies under FileSystem::VirtualFilesPrefix (compared without case).
bool IsVirtualPath(const CUnicodeString& path);
// The back-end that serves a path; for two paths, the virtual one when either path is virtual.
CFileSystemBase& GetFileSystemForPath(const CUnicodeString& path);
CFileSystemBase& GetFileSystemForPaths(const CUnicodeString& path1, const CUnicodeString& path2);

}  // namespace Kst
