// Back-end registration and dispatch, and the folder operations shared by every back-end.
#include "FileSystemBase.h"

#include "Errors.h"
#include "Sort.h"
// Its registration object links the virtual back-end into every program that dispatches, so that
// virtual paths work without their user naming that header.
#include "VirtualFileSystem.h"

namespace Kst {

// Text rather than a string object: dispatch may run in static initialisers of other sources,
// before FileSystem::VirtualFilesPrefix is constructed.
extern const wchar_t VirtualFilesPrefixText[] = L"\\\\Orvan\\Kestrel\\VirtualFiles$\\";

namespace {

const wchar_t kSourceFile[] = L"Src\\FileSystemBase";

const int kVirtualPrefixLength =
    static_cast<int>(sizeof(VirtualFilesPrefixText) / sizeof(wchar_t)) - 1;

// Plain pointers are constant-initialised: a back-end may register from any static initialiser.
CFileSystemBase* s_nativeFileSystem = nullptr;
CFileSystemBase* s_virtualFileSystem = nullptr;

bool IsFolder(const CFileStatus& entry) {
    return (entry.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFolderLink(DWORD attributes) {
    const DWORD link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    return (attributes & link) == link;
}

bool IsHiddenOrSystem(const CFileStatus& entry) {
    return (entry.Attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

int CompareByFullPath(const CFileStatus& a, const CFileStatus& b) {
    return FileSystem::ComparePaths(a.FullPath, b.FullPath);
}

// Appends the entries of `folder` that FindFiles takes, then those of its subfolders.
void CollectFound(CFileSystemBase& fileSystem, const CUnicodeString& folder,
                  CArray<CFileStatus>& result, const CUnicodeString& patterns, unsigned flags) {
    const bool wantFiles = (flags & FF_Files) != 0;
    const bool wantFolders = (flags & FF_Folders) != 0;
    const bool wantHidden = (flags & FF_Hidden) != 0;

    CArray<CFileStatus> entries;
    int start = 0;
    for (;;) {
        int end = patterns.Find(L';', start);
        CUnicodeString pattern = patterns.Mid(start, (end < 0 ? patterns.Length() : end) - start);
        // The virtual back-end appends to the array it is given.
        entries.DeleteAll();
        fileSystem.ListFolder(folder, entries, pattern, nullptr);
        for (const CFileStatus& entry : entries) {
            const bool isFolder = IsFolder(entry);
            if ((isFolder ? wantFolders : wantFiles) && (wantHidden || !IsHiddenOrSystem(entry)))
                result.Add(entry);
        }
        if (end < 0)
            break;
        start = end + 1;
    }

    if ((flags & FF_Recursive) == 0)
        return;
    entries.DeleteAll();
    fileSystem.ListFolder(folder, entries, CUnicodeString(L"*"), nullptr);
    for (const CFileStatus& entry : entries) {
        if (!IsFolder(entry) || (!wantHidden && IsHiddenOrSystem(entry)))
            continue;
        CUnicodeString subfolder = entry.FullPath;
        FileSystem::RemoveTrailingSlash(subfolder);
        CollectFound(fileSystem, subfolder, result, patterns, flags);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registration and dispatch

void RegisterNativeFileSystem(CFileSystemBase& fileSystem) {
    if (!Assert(s_nativeFileSystem == nullptr, kSourceFile, 30))
        return;
    s_nativeFileSystem = &fileSystem;
}

void RegisterVirtualFileSystem(CFileSystemBase& fileSystem) {
    if (!Assert(s_virtualFileSystem == nullptr, kSourceFile, 37))
        return;
    s_virtualFileSystem = &fileSystem;
}

CFileSystemBase& GetNativeFileSystem() {
    if (!Assert(s_nativeFileSystem != nullptr, kSourceFile, 44)) {
        // The internal error was shown and could not be thrown; there is nothing to hand out,
        // so the operation ends silently.
        ThrowUserException();
    }
    return *s_nativeFileSystem;
}

CFileSystemBase& GetVirtualFileSystem() {
    if (!Assert(s_virtualFileSystem != nullptr, kSourceFile, 53)) {
        // Shown, not thrown: the native back-end answers a virtual path as an unreachable share.
        return GetNativeFileSystem();
    }
    return *s_virtualFileSystem;
}

bool IsVirtualPath(const CUnicodeString& path) {
    return path.Length() >= kVirtualPrefixLength &&
           path.CompareSubstringNoCase(0, VirtualFilesPrefixText, kVirtualPrefixLength) == 0;
}

CFileSystemBase& GetFileSystemForPath(const CUnicodeString& path) {
    return IsVirtualPath(path) ? GetVirtualFileSystem() : GetNativeFileSystem();
}

CFileSystemBase& GetFileSystemForPaths(const CUnicodeString& path1, const CUnicodeString& path2) {
    return IsVirtualPath(path1) || IsVirtualPath(path2) ? GetVirtualFileSystem()
                                                         : GetNativeFileSystem();
}

// ---------------------------------------------------------------------------------------------
// Shared folder operations. They go through the facade, not through this object, so that a
// tree copied or moved between a virtual and a native path has each step served by the
// back-end its paths call for.

void CFileSystemBase::DeleteFolder(const CUnicodeString& path, bool deleteReadOnlyFiles) {
    // A junction or folder link is removed as it is, whether it was given or met inside the tree:
    // descending into it would delete the contents of the folder it points to, which may lie
    // anywhere (a temporary folder swapped for a junction by another process, for one). A folder
    // whose attributes cannot be read is listed all the same: the listing's error is the one a
    // caller gets for a missing or unreadable folder.
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    try {
        attributes = FileSystem::GetFileAttributes(path);
    } catch (CFileException* error) {
        delete error;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && IsFolderLink(attributes)) {
        FileSystem::RemoveFolder(path);
        return;
    }
    CArray<CFileStatus> entries;
    ListFolder(path, entries, CUnicodeString(L"*"), nullptr);
    for (const CFileStatus& entry : entries) {
        if (IsFolder(entry)) {
            FileSystem::DeleteFolder(entry.FullPath, deleteReadOnlyFiles);
            continue;
        }
        if (deleteReadOnlyFiles && (entry.Attributes & FILE_ATTRIBUTE_READONLY) != 0)
            FileSystem::SetFileAttributes(entry.FullPath,
                                          entry.Attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
        FileSystem::DeleteFile(entry.FullPath);
    }
    // A read-only folder cannot be removed; that bit goes whatever deleteReadOnlyFiles says.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        attributes = FileSystem::GetFileAttributes(path);
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        FileSystem::SetFileAttributes(path, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    FileSystem::RemoveFolder(path);
}

namespace {

// CopyFolder and MoveFolder: every step goes through the facade, so each entry is served by the
// back-end of its own path (a tree may cross between the virtual and the native file system).
// A folder link is never walked: a copy leaves it out, a move removes the link itself (its
// target stays untouched), so neither reaches outside the tree or loops through a link to an
// ancestor.
void TransferFolder(const CUnicodeString& source, const CUnicodeString& destination, bool move) {
    if (IsFolderLink(FileSystem::GetFileAttributes(source))) {
        if (move)
            FileSystem::RemoveFolder(source);
        return;
    }
    if (!FileSystem::FolderExists(destination))
        FileSystem::CreateFolder(destination, true);
    CArray<CFileStatus> entries;
    FileSystem::FindFiles(source, entries, CUnicodeString(L"*"),
                          FF_Files | FF_Folders | FF_Hidden);
    for (const CFileStatus& entry : entries) {
        CUnicodeString target = FileSystem::CombinePath(destination, entry.Name);
        if (IsFolder(entry))
            move ? FileSystem::MoveFolder(entry.FullPath, target)
                 : FileSystem::CopyFolder(entry.FullPath, target);
        else
            move ? FileSystem::MoveFile(target, entry.FullPath)
                 : FileSystem::CopyFile(target, entry.FullPath);
    }
    if (move)
        FileSystem::RemoveFolder(source);
}

}  // namespace

void CFileSystemBase::CopyFolder(const CUnicodeString& source, const CUnicodeString& destination) {
    TransferFolder(source, destination, false);
}

void CFileSystemBase::MoveFolder(const CUnicodeString& source, const CUnicodeString& destination) {
    TransferFolder(source, destination, true);
}

int CFileSystemBase::FindFiles(const CUnicodeString& folder, CArray<CFileStatus>& result,
                               const CUnicodeString& patterns, unsigned flags) {
    if (!Assert((flags & (FF_Files | FF_Folders)) != 0, kSourceFile, 140))
        return 0;
    result.DeleteAll();
    CollectFound(*this, folder, result, patterns, flags);

    SortUnique(result, CompareByFullPath);
    return result.Size();
}

}  // namespace Kst
