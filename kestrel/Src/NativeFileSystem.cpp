// The native back-end on the Win32 file functions, the special-folder table and the
// application-data folders.
#include "NativeFileSystem.h"

#include "CriticalSection.h"
#include "DllTools.h"
#include "Errors.h"
#include "File.h"
#include "ScopedHandle.h"

#include <shlobj.h>

#include <cstdint>
#include <new>

namespace Kst {

namespace {

// Carries file, folder and drive requests to Win32 calls and mostly reports a failed call through
// ThrowFileException, with the error code and the path at fault. A registration object installs
// one shared back-end instance, whose methods then do the work and reuse one another, as when
// copying probes and deletes. The special-folder table and the two sets of application-data
// folders share one lock, held just to read or store a value and not while the shell or the disk
// is asked. Application-data folders are derived from the special folders, so an Init or Set call
// has to come before a Get.
const wchar_t kSourceFile[] = L"Src\\NativeFileSystem";

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

// Matches exactly "." and "..". A name such as ".git" fails on its second character and "..." on
// its third, so both count as real entries.
bool IsDotEntry(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

std::int64_t FileTimeValue(const FILETIME& time) {
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. High 1 and low 5 give 4294967301.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

FILETIME MakeFileTime(std::int64_t value) {
    FILETIME time;
    // The reverse of FileTimeValue: 4294967301 splits into low 5 and high 1. Going through the
    // unsigned type keeps a sign bit out of the shift.
    time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(value) >> 32);
    return time;
}

std::int64_t JoinSize(DWORD high, DWORD low) {
    // Sizes need the same widening as times once a file reaches 4 GiB: high 1 and low 0 give
    // 4294967296.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// Probing calls must not raise the "no disk in drive" box of an empty removable drive. The error
// mode is process-wide, so it is put back right after the one call.
class CProbeErrorMode {
public:
    // The two flags are added to the mode in force, so flags set elsewhere in the process stay on
    // during the probe.
    CProbeErrorMode() : m_previous(::GetErrorMode()) {
        ::SetErrorMode(m_previous | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    }
    ~CProbeErrorMode() {
        // The last error is carried across the restore, so the reason a probe failed can still be
        // read after this object is gone.
        DWORD error = ::GetLastError();
        ::SetErrorMode(m_previous);
        ::SetLastError(error);
    }
    // A copy would put the old mode back a second time, undoing whatever was set in between.
    CProbeErrorMode(const CProbeErrorMode&) = delete;
    CProbeErrorMode& operator=(const CProbeErrorMode&) = delete;

private:
    UINT m_previous;
};

// Whether FindFirstFileW finds anything for the pattern.
bool ProbeFind(const CUnicodeString& pattern) {
    WIN32_FIND_DATAW data;
    // Declared outside the block so that the error mode is already restored when the handle is
    // wrapped and tested.
    HANDLE handle;
    {
        CProbeErrorMode errorMode;
        handle = ::FindFirstFileW(pattern.Ptr(), &data);
    }
    CScopedFindHandle find(handle);
    return find.IsValid();
}

// Whether both paths name one existing file: the same volume and file index. Opening asks for
// no access and shares everything, so a file held open by others still answers.
bool AreSameFile(const CUnicodeString& path1, const CUnicodeString& path2) {
    BY_HANDLE_FILE_INFORMATION info[2];
    const CUnicodeString* paths[2] = {&path1, &path2};
    for (int i = 0; i < 2; ++i) {
        // Zero access is enough to read the volume and file index, and FILE_FLAG_BACKUP_SEMANTICS
        // lets the open succeed on a folder as well.
        CScopedHandle file(::CreateFileW(paths[i]->Ptr(), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
        // A path that cannot be opened counts as different. In CopyFile a missing destination
        // therefore goes on to the probes instead of being taken for the source.
        if (!file.IsValid() || !::GetFileInformationByHandle(file.Get(), &info[i]))
            return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
           info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// The folder CreateFolder must create first, if any: the text before the last separator (one
// trailing separator ignored), unless that would be a drive root, a UNC server or lie inside
// the long-path prefix.
bool GetParentToCreate(const CUnicodeString& path, CUnicodeString& parent) {
    // For "C:\a\b\" the copy loses its trailing separator, the last one left is at 4, and the
    // parent is "C:\a". For "C:\a" the separator at 2 follows the colon, so there is no parent to
    // create and the recursion in CreateFolder ends.
    CUnicodeString trimmed(path);
    if (!trimmed.IsEmpty() && IsSeparator(trimmed[trimmed.Length() - 1]))
        trimmed.SetLength(trimmed.Length() - 1);
    if (trimmed.IsEmpty())
        return false;
    // A result of 0 or less covers a plain relative name and a separator only at the front, as in
    // "\data". Neither leaves a folder to create.
    int last = trimmed.ReverseFindOneOf(L"\\/", trimmed.Length());
    if (last <= 0)
        return false;
    // The longer prefix is tested first because "\\?\UNC\" also begins with "\\?\". In
    // "\\?\UNC\server" the last separator is at 7, below the prefix length of 8, so the server
    // name is not treated as a folder to create.
    int prefixLength = 0;
    if (trimmed.Length() >= 8 && trimmed.CompareSubstringNoCase(0, L"\\\\?\\UNC\\", 8) == 0)
        prefixLength = 8;
    else if (trimmed.Length() >= 4 && trimmed.CompareSubstring(0, L"\\\\?\\", 4) == 0)
        prefixLength = 4;
    if (last < prefixLength)
        return false;
    if (last >= 2 && trimmed[last - 1] == L':')
        return false;
    // In "\\server" the last separator is the second character, so what precedes it is not a
    // folder.
    if (last == 1 && FileSystem::IsUncPath(trimmed))
        return false;
    parent = trimmed.Mid(0, last);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Special folders and application data: one lock for both.

CProcessCriticalSection& FolderLock() {
    // Built on the first call, so the lock is ready even for a static initialiser in another
    // source file that asks for a folder.
    static CProcessCriticalSection lock;
    return lock;
}

// One row of the table: the shell's number for a folder, and an environment-based path that is
// used only when both ways of asking the shell fail.
struct CSpecialFolderEntry {
    int Csidl;
    const wchar_t* Fallback;  // "" for none
};

// Must equal the number of rows. With fewer rows the rest would be zeroed, and GetSpecialFolder
// would read through a null Fallback.
const int kSpecialFolderCount = 43;

// The id given to GetSpecialFolder is a position in this table, not a CSIDL value: 2 is
// CSIDL_APPDATA, 6 is CSIDL_COMMON_APPDATA and 24 is CSIDL_LOCAL_APPDATA. Inserting or moving a
// row changes the meaning of the ids after it, including those three, which InitAppDataFoldersOf
// uses as plain numbers.
const CSpecialFolderEntry kSpecialFolderSource[kSpecialFolderCount] = {
    {CSIDL_ADMINTOOLS,
     L"%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
    {CSIDL_ALTSTARTUP, L"%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
    {CSIDL_APPDATA, L"%APPDATA%"},
    {CSIDL_BITBUCKET, L""},
    {CSIDL_COMMON_ADMINTOOLS,
     L"%ALLUSERSPROFILE%\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
    {CSIDL_COMMON_ALTSTARTUP,
     L"%ALLUSERSPROFILE%\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
    {CSIDL_COMMON_APPDATA, L"%ALLUSERSPROFILE%"},
    {CSIDL_COMMON_DESKTOPDIRECTORY, L"%PUBLIC%\\Desktop"},
    {CSIDL_COMMON_DOCUMENTS, L"%PUBLIC%\\Documents"},
    {CSIDL_COMMON_FAVORITES, L"%USERPROFILE%\\Favorites"},
    {CSIDL_COMMON_PROGRAMS, L"%ALLUSERSPROFILE%\\Microsoft\\Windows\\Start Menu\\Programs"},
    {CSIDL_COMMON_STARTMENU, L"%ALLUSERSPROFILE%\\Microsoft\\Windows\\Start Menu"},
    {CSIDL_COMMON_STARTUP, L"%ALLUSERSPROFILE%\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
    {CSIDL_COMMON_TEMPLATES, L"%ALLUSERSPROFILE%\\Microsoft\\Windows\\Templates"},
    {CSIDL_CONTROLS, L""},
    {CSIDL_COOKIES, L"%APPDATA%\\Microsoft\\Windows\\Cookies"},
    {CSIDL_DESKTOP, L"%USERPROFILE%\\Desktop"},
    {CSIDL_DESKTOPDIRECTORY, L"%USERPROFILE%\\Desktop"},
    {CSIDL_DRIVES, L""},
    {CSIDL_FAVORITES, L"%USERPROFILE%\\Favorites"},
    {CSIDL_FONTS, L"%windir%\\Fonts"},
    {CSIDL_HISTORY, L"%LOCALAPPDATA%\\Microsoft\\Windows\\History"},
    {CSIDL_INTERNET, L""},
    {CSIDL_INTERNET_CACHE, L"%LOCALAPPDATA%\\Microsoft\\Windows\\Temporary Internet Files"},
    {CSIDL_LOCAL_APPDATA, L"%LOCALAPPDATA%"},
    {CSIDL_MYMUSIC, L"%USERPROFILE%\\Music"},
    {CSIDL_MYPICTURES, L"%USERPROFILE%\\Pictures"},
    {CSIDL_NETHOOD, L"%APPDATA%\\Microsoft\\Windows\\Network Shortcuts"},
    {CSIDL_NETWORK, L""},
    {CSIDL_PERSONAL, L"%USERPROFILE%\\Documents"},
    {CSIDL_PRINTERS, L""},
    {CSIDL_PRINTHOOD, L"%APPDATA%\\Microsoft\\Windows\\Printer Shortcuts"},
    {CSIDL_PROFILE, L"%USERPROFILE%"},
    {CSIDL_PROGRAM_FILES, L"%ProgramFiles%"},
    {CSIDL_PROGRAM_FILES_COMMON, L"%ProgramFiles%\\Common Files"},
    {CSIDL_PROGRAMS, L"%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs"},
    {CSIDL_RECENT, L"%APPDATA%\\Microsoft\\Windows\\Recent"},
    {CSIDL_SENDTO, L"%APPDATA%\\Microsoft\\Windows\\SendTo"},
    {CSIDL_STARTMENU, L"%APPDATA%\\Microsoft\\Windows\\Start Menu"},
    {CSIDL_STARTUP, L"%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
    {CSIDL_SYSTEM, L"%windir%\\system32"},
    {CSIDL_TEMPLATES, L"%APPDATA%\\Microsoft\\Windows\\Templates"},
    {CSIDL_WINDOWS, L"%windir%"},
};

// The table in use; built from the source above on first use, discarded at shut-down. Plain data
// only, so building it allocates nothing and static destruction has nothing to do.
CSpecialFolderEntry s_specialFolders[kSpecialFolderCount];
// Read and written under FolderLock. While it is false, the next GetSpecialFolder copies the
// source table again.
bool s_specialFoldersBuilt = false;

// The two sets of application-data folders, created on first use and never destroyed, so that
// static destructors elsewhere may still read them.
struct CAppDataSets {
    // The first index is the set, 0 for the AppData functions and 1 for the AppData2 ones. The
    // second is the TAppDataKind value itself, which IsValidKind checks before each access.
    // FolderLock guards the contents.
    CUnicodeString Folders[2][3];
};

CAppDataSets& AppDataSets() {
    // A plain byte array has no alignment of its own, so alignas is what makes the placement new
    // below valid.
    alignas(CAppDataSets) static unsigned char storage[sizeof(CAppDataSets)];
    static CAppDataSets* sets = new (storage) CAppDataSets();
    return *sets;
}

// The caller's number is passed on to Assert, so a failed check shows which entry point received
// the bad kind. When this returns false, the getter answers with an empty text and the setter
// stores nothing.
bool IsValidKind(TAppDataKind kind, int line) {
    return Assert(kind >= ADK_Roaming && kind <= ADK_Common, kSourceFile, line);
}

CUnicodeString GetAppDataFolderOf(int set, TAppDataKind kind, int line) {
    if (!IsValidKind(kind, line))
        return CUnicodeString();
    CUnicodeString folder;
    {
        // The text is copied under the lock and the folder is created after it is released, so
        // slow disk work does not hold up other threads. Each read asks for the folder again, so
        // one deleted in the meantime comes back.
        CCriticalSectionLock lock(FolderLock());
        folder = AppDataSets().Folders[set][kind];
    }
    FileSystem::CreateFolder(folder, false);
    return folder;
}

void SetAppDataFolderOf(int set, TAppDataKind kind, const CUnicodeString& folder, int line) {
    if (!IsValidKind(kind, line))
        return;
    CCriticalSectionLock lock(FolderLock());
    AppDataSets().Folders[set][kind] = folder;
}

// GetSpecialFolder may throw part-way, which leaves the kinds stored before it in place.
// InitDefaultAppDataFolders relies on overwriting every kind when that happens.
void InitAppDataFoldersOf(int set, const CUnicodeString& relativePath) {
    // The shell is asked outside the lock; each folder is stored under it on its own.
    SetAppDataFolderOf(set, ADK_Local,
                       FileSystem::CombinePath(GetSpecialFolder(24), relativePath), 2901);
    SetAppDataFolderOf(set, ADK_Roaming,
                       FileSystem::CombinePath(GetSpecialFolder(2), relativePath), 2902);
    SetAppDataFolderOf(set, ADK_Common,
                       FileSystem::CombinePath(GetSpecialFolder(6), relativePath), 2903);
}

// The folder from a fallback "%NAME%rest": the variable's value followed by the rest.
CUnicodeString ExpandFallback(const CUnicodeString& fallback, HRESULT shellResult) {
    // The search starts at 1 to pass the opening percent sign. In "%APPDATA%\Microsoft" the
    // closing one is at 8, the name is the seven characters from 1, and the rest begins at 9 with
    // its backslash.
    int close = fallback.Find(L'%', 1);
    if (!Assert(fallback[0] == L'%' && close > 0, kSourceFile, 2870))
        return CUnicodeString();
    CUnicodeString name = fallback.Mid(1, close - 1);
    CUnicodeString value;
    // Without a buffer the call returns the size needed, terminating null included. So 0 means the
    // variable is missing and 1 means it is empty, and neither can name a folder.
    DWORD size = ::GetEnvironmentVariableW(name.Ptr(), nullptr, 0);
    if (size > 1) {
        wchar_t* buffer = value.GetBuffer(static_cast<int>(size));
        DWORD length = ::GetEnvironmentVariableW(name.Ptr(), buffer, size);
        // On success the length leaves out the terminating null and is below size. If the variable
        // grew between the two calls, the result is the new size needed, and the value is dropped
        // instead of being taken from an unfilled buffer.
        value.SetLength(length < size ? static_cast<int>(length) : 0);
    }
    // A missing variable is reported with the shell's failure code, since the shell's refusal is
    // what led to the fallback.
    if (value.IsEmpty())
        ThrowComException(shellResult, nullptr, false);
    return value + fallback.Mid(close + 1);
}

CNativeFileSystem& TheNativeFileSystem() {
    // Never destroyed: files may still be closed by static destructors.
    alignas(CNativeFileSystem) static unsigned char storage[sizeof(CNativeFileSystem)];
    // The initialiser of a static local runs once, even when several threads arrive together, so
    // there is a single instance.
    static CNativeFileSystem* fileSystem = new (storage) CNativeFileSystem();
    return *fileSystem;
}

int s_registrationCount = 0;  // constant-initialised, so valid before any dynamic initialiser

}  // namespace

// Any number of these objects may exist: the first one constructed registers the back-end and
// later ones only raise the count. The count has no lock, so the objects must not be constructed
// on several threads at once.
CNativeFileSystemRegistration::CNativeFileSystemRegistration() {
    if (s_registrationCount++ == 0)
        RegisterNativeFileSystem(TheNativeFileSystem());
}

// ---------------------------------------------------------------------------------------------
// The back-end's slots

CBaseFile* CNativeFileSystem::OpenFile(const CUnicodeString& path, DWORD desiredAccess,
                                       DWORD shareMode, SECURITY_ATTRIBUTES* securityAttributes,
                                       DWORD creationDisposition, DWORD flagsAndAttributes,
                                       HANDLE templateFile, int /*extra1*/, int /*extra2*/) {
    // A long-path name is the caller's exact name: making it full would trim a trailing blank
    // and let GetFullPathNameW drop a trailing dot, which opens a sibling file instead.
    CUnicodeString fullPath(path);
    if (!FileSystem::HasLongPathPrefix(fullPath))
        FileSystem::GetFullPath(fullPath);
    // Allocated before the handle is opened, so a failed allocation cannot leave an open handle
    // behind. Until SetHandle the object has no handle, and the failure path can simply delete it.
    CNativeFile* file = new CNativeFile(fullPath);
    HANDLE handle = ::CreateFileW(fullPath.Ptr(), desiredAccess, shareMode, securityAttributes,
                                  creationDisposition, flagsAndAttributes, templateFile);
    if (handle == INVALID_HANDLE_VALUE) {
        // Read before the delete, which may change the thread's last error.
        DWORD error = ::GetLastError();
        delete file;
        ThrowFileException(error, fullPath);
    }
    // From here the file object holds the handle. The caller holds the object and hands it back
    // through CloseFile, which deletes it.
    file->SetHandle(handle);
    return file;
}

// The object is deleted whether or not closing succeeds, so the pointer is invalid afterwards even
// when this throws. The exception is passed on, so the caller still learns of a failed close.
void CNativeFileSystem::CloseFile(CBaseFile* file, bool abort) {
    if (!Assert(file != nullptr, kSourceFile, 2771))
        return;
    try {
        if (abort)
            file->Abort();
        else
            file->Close();
    } catch (...) {
        delete file;
        throw;
    }
    delete file;
}

bool CNativeFileSystem::FolderExists(const CUnicodeString& path) {
    // A bare 'X:' would resolve to that drive's current folder; it names no folder itself.
    if (path.IsEmpty() || FileSystem::IsDriveOnly(path))
        return false;
    CUnicodeString fullPath(path);
    // A name that cannot be made full counts as no folder. The exception arrives as a pointer, so
    // it is deleted here once caught.
    try {
        FileSystem::GetFullPath(fullPath);
    } catch (CFileException* error) {
        delete error;
        return false;
    }
    // The shape checks work on a copy without the long-path prefix, while the final probe uses
    // fullPath with the prefix kept, so long names still reach FindFirstFileW.
    CUnicodeString stripped(fullPath);
    FileSystem::RemoveLongPathPrefix(stripped);
    const int length = stripped.Length();
    if (length <= 2)
        return false;
    // A full path that starts with a separator is accepted only as a UNC path. Any other must have
    // a colon as its second character.
    if (IsSeparator(stripped[0])) {
        if (FileSystem::GetPathRootKind(stripped) != PRK_Unc)
            return false;
    } else if (stripped[1] != L':') {
        return false;
    }
    // A drive root has no "." entry, so listing an empty drive would find nothing; "C:\" is judged
    // by its drive type instead. A removable drive without a disk thus still counts as existing,
    // and IsDriveReady is the test for a readable volume.
    if (length == 3 && IsSeparator(stripped[2]))
        return ::GetDriveTypeW(stripped.Ptr()) != DRIVE_NO_ROOT_DIR;
    // An existing folder lists at least "." or an entry; a file lists nothing under itself.
    return ProbeFind(FileSystem::CombinePath(fullPath, CUnicodeString(L"*")));
}

bool CNativeFileSystem::FileExists(const CUnicodeString& path, unsigned openFlags) {
    if (path.IsEmpty())
        return false;
    // This looks the name up in its folder without opening the file, so a file locked by another
    // process is still found. A folder of that name matches too, and wildcards in the path are
    // honoured.
    if (openFlags == FileSystem::AnyAccess)
        return ProbeFind(path);
    if (!Assert((openFlags & 0x70) != 0, kSourceFile, 2796))
        return false;
    // The file is really opened with the requested access and sharing. True means that such an
    // open worked at this moment, which is more than the file being there.
    COpenFlagsTranslation translation = TranslateOpenFlags(openFlags);
    // The last error of a failed open stays for the caller (CopyFile reports it).
    CScopedHandle file(::CreateFileW(path.Ptr(), translation.DesiredAccess, translation.ShareMode,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.IsValid();
}

void CNativeFileSystem::SetFileAttributes(const CUnicodeString& path, DWORD attributes) {
    if (!::SetFileAttributesW(path.Ptr(), attributes))
        ThrowFileException(::GetLastError(), path);
}

DWORD CNativeFileSystem::GetFileAttributes(const CUnicodeString& path) {
    DWORD attributes = ::GetFileAttributesW(path.Ptr());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        ThrowFileException(::GetLastError(), path);
    return attributes;
}

void CNativeFileSystem::DeleteFile(const CUnicodeString& path) {
    if (!::DeleteFileW(path.Ptr()))
        ThrowFileException(::GetLastError(), path);
}

// Makes the same call as DeleteFile but reports failure through its result. A file that was not
// there also gives false.
bool CNativeFileSystem::TryDeleteFile(const CUnicodeString& path) {
    return ::DeleteFileW(path.Ptr()) != FALSE;
}

void CNativeFileSystem::CopyFile(const CUnicodeString& destination, const CUnicodeString& source) {
    // Equal texts count as done without a look at the disk, so a missing source raises no error
    // here.
    if (destination == source)
        return;
    // An ordinary copy ends here, overwriting any existing destination. The steps below run only
    // after a failure, either to clear an obstacle or to throw an error that names the right path.
    if (::CopyFileW(source.Ptr(), destination.Ptr(), FALSE))
        return;
    // Two texts may name one file ("DATA.txt" and "sub\..\Data.TXT"): deleting the destination
    // below would then delete the only copy.
    if (AreSameFile(source, destination))
        return;

    // CopyFileW's own error seldom names the culprit; probe both ends for a better one.
    if (!FileExists(source, OF_Read | OF_ShareRead))
        ThrowFileException(::GetLastError(), source);
    // A lookup by name finds the destination even when it is locked, which separates "not there"
    // from "there but not writable" in the branches below.
    const bool destinationExists = FileExists(destination, FileSystem::AnyAccess);
    if (!destinationExists) {
        CUnicodeString fullDestination(destination);
        FileSystem::GetFullPath(fullDestination);
        CUnicodeString folder = FileSystem::GetFolder(fullDestination);
        if (!FolderExists(folder))
            ThrowFileException(FE_BadPath, folder);
    } else {
        // An exclusive open for writing fails if the file is read-only or in use elsewhere.
        // Testing this first means such a destination is reported and not deleted.
        if (!FileExists(destination, OF_Write | OF_ShareExclusive))
            ThrowFileException(FE_AccessDenied, destination);
        DeleteFile(destination);
    }
    if (!::CopyFileW(source.Ptr(), destination.Ptr(), FALSE))
        ThrowFileException(::GetLastError(), destination);
}

void CNativeFileSystem::MoveFile(const CUnicodeString& destination, const CUnicodeString& source) {
    // MOVEFILE_COPY_ALLOWED lets a file move to another volume as a copy and a delete.
    // MOVEFILE_WRITE_THROUGH holds the return until the move has reached the disk.
    if (!::MoveFileExW(source.Ptr(), destination.Ptr(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        ThrowFileException(::GetLastError(), destination);
}

void CNativeFileSystem::ReplaceFile(const CUnicodeString& destination,
                                    const CUnicodeString& source) {
    // Copying is not allowed here, so unlike MoveFile this fails when the two paths are on
    // different volumes.
    if (!::MoveFileExW(source.Ptr(), destination.Ptr(), MOVEFILE_REPLACE_EXISTING))
        ThrowFileException(::GetLastError(), destination);
}

void CNativeFileSystem::RenameFile(const CUnicodeString& oldPath, const CUnicodeString& newPath) {
    // Takes the old path first, whereas the copy, move and replace methods take the destination
    // first. An existing newPath is not overwritten but makes the call fail.
    if (!::MoveFileW(oldPath.Ptr(), newPath.Ptr()))
        ThrowFileException(::GetLastError(), newPath);
}

int CNativeFileSystem::GetDiskFreeSpaceKb(const CUnicodeString& path) {
    CUnicodeString root = FileSystem::GetPathRoot(path);
    FileSystem::NormalizeSlashes(root);
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExW(root.Ptr(), &available, nullptr, nullptr))
        ThrowFileException(::GetLastError(), root);
    // Whole kilobytes, rounded down: 10000 bytes give 9. The figure is what the calling user may
    // use, so a quota can lower it. Anything past the int range is reported as 0x7FFFFFFF, so 3
    // TiB, which is 3221225472 KB, comes back as 2147483647.
    const std::uint64_t kilobytes = available.QuadPart / 1024;
    return kilobytes > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(kilobytes);
}

// The folder itself is tried first, and its parents are looked at only when the path is not found.
// For "C:\a\b\c" on an empty drive the calls go down to "C:\a", create it, and then make "b" and
// "c" as they return. Each parent is shorter than its child, so the recursion ends.
void CNativeFileSystem::CreateFolder(const CUnicodeString& path, bool failIfExists) {
    if (::CreateDirectoryW(path.Ptr(), nullptr))
        return;
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && !failIfExists)
        return;
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) {
        CUnicodeString parent;
        if (GetParentToCreate(path, parent)) {
            // Parents are created with failIfExists off whatever the caller asked, as another
            // process may create one first. The caller's flag applies to the last folder alone. A
            // failure in here throws with the parent's path.
            CreateFolder(parent, false);
            if (::CreateDirectoryW(path.Ptr(), nullptr))
                return;
            error = ::GetLastError();
            if (error == ERROR_ALREADY_EXISTS && !failIfExists)
                return;
        }
    }
    ThrowFileException(error, path);
}

void CNativeFileSystem::RemoveFolder(const CUnicodeString& path) {
    if (!::RemoveDirectoryW(path.Ptr()))
        ThrowFileException(::GetLastError(), path);
}

bool CNativeFileSystem::IsFolderEmpty(const CUnicodeString& path) {
    WIN32_FIND_DATAW data;
    CScopedFindHandle find(
        ::FindFirstFileW(FileSystem::CombinePath(path, CUnicodeString(L"*.*")).Ptr(), &data));
    if (!find.IsValid()) {
        DWORD error = ::GetLastError();
        // An empty drive root has not even a "." entry, so finding nothing at all also means
        // empty.
        if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND)
            return true;
        ThrowFileException(error, path);
    }
    bool empty = true;
    do {
        if (!IsDotEntry(data.cFileName)) {
            empty = false;
            break;
        }
    } while (::FindNextFileW(find.Get(), &data));
    if (empty) {
        // The last error has meaning only when FindNextFileW ended the loop, not after the break.
        // It is read before the handle is closed, so that a listing cut short by an error is not
        // taken for an empty folder.
        DWORD error = ::GetLastError();
        if (error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND)
            ThrowFileException(error, path);
    }
    if (!find.Close())
        ThrowFileException(::GetLastError(), path);
    return empty;
}

void CNativeFileSystem::ListFolder(const CUnicodeString& folder, CArray<CFileStatus>& entries,
                                   const CUnicodeString& pattern,
                                   IListFolderErrorHandler* handler) {
    // Earlier contents are dropped before the search, so after a failure the array holds only what
    // this call found.
    entries.DeleteAll();
    WIN32_FIND_DATAW data;
    CScopedFindHandle find(::FindFirstFileW(FileSystem::CombinePath(folder, pattern).Ptr(), &data));
    DWORD error = 0;
    if (find.IsValid()) {
        do {
            // In a do-while loop, continue goes to the condition, so the next entry is still
            // fetched.
            if (IsDotEntry(data.cFileName))
                continue;
            CFileStatus entry;
            entry.CreationTime = FileTimeValue(data.ftCreationTime);
            entry.LastAccessTime = FileTimeValue(data.ftLastAccessTime);
            entry.LastWriteTime = FileTimeValue(data.ftLastWriteTime);
            entry.Size = JoinSize(data.nFileSizeHigh, data.nFileSizeLow);
            entry.Attributes = data.dwFileAttributes;
            entry.Name = CUnicodeString(data.cFileName);
            entry.FullPath = FileSystem::CombinePath(folder, entry.Name);
            entries.Add(entry);
        } while (::FindNextFileW(find.Get(), &data));
        error = ::GetLastError();
        if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND)
            error = 0;
        // A failed close is reported only if the listing itself went well, so the first error is
        // the one that counts.
        if (!find.Close() && error == 0)
            error = ::GetLastError();
    } else {
        // A pattern that matches nothing is a normal result and leaves the array empty without an
        // error.
        error = ::GetLastError();
        if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND)
            error = 0;
    }
    if (error == 0)
        return;
    if (!handler)
        ThrowFileException(error, folder);
    // The handler sees the exception before it is thrown. If it returns true, the exception is
    // deleted here and the caller keeps the entries gathered so far. If it returns false, the
    // exception is thrown and belongs to whoever catches it.
    CFileException* exception = new CFileException(error, folder);
    if (handler->OnListFolderError(exception)) {
        delete exception;
        return;
    }
    throw exception;
}

void CNativeFileSystem::GetFileStatus(const CUnicodeString& path, CFileStatus& status) {
    const CUnicodeString givenPath(path);  // `path` may be status.FullPath itself
    status.FullPath = givenPath;
    status.Name = FileSystem::GetFileName(givenPath);
    // FullPath and Name are already set when the query below fails, so after an exception the
    // status holds a new path next to its earlier times and size.
    FileSystem::GetFullPath(status.FullPath);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(status.FullPath.Ptr(), GetFileExInfoStandard, &data))
        ThrowFileException(::GetLastError(), givenPath);
    status.Attributes = data.dwFileAttributes;
    status.CreationTime = FileTimeValue(data.ftCreationTime);
    status.LastAccessTime = FileTimeValue(data.ftLastAccessTime);
    status.LastWriteTime = FileTimeValue(data.ftLastWriteTime);
    status.Size = JoinSize(data.nFileSizeHigh, data.nFileSizeLow);
}

void CNativeFileSystem::SetFileStatus(const CUnicodeString& path, const CFileStatus& status) {
    const DWORD current = GetFileAttributes(path);
    const bool wasReadOnly = (current & FILE_ATTRIBUTE_READONLY) != 0;
    const bool differ = current != status.Attributes;
    // A read-only file refuses new times, so its attributes go first.
    if (differ && wasReadOnly)
        SetFileAttributes(path, status.Attributes);

    FILETIME creation = MakeFileTime(status.CreationTime);
    FILETIME lastAccess = MakeFileTime(status.LastAccessTime);
    FILETIME lastWrite = MakeFileTime(status.LastWriteTime);
    // A time of 0 means "leave as it is": SetFileTime does not touch a time whose pointer is null.
    const FILETIME* creationPointer = status.CreationTime != 0 ? &creation : nullptr;
    const FILETIME* lastAccessPointer = status.LastAccessTime != 0 ? &lastAccess : nullptr;
    const FILETIME* lastWritePointer = status.LastWriteTime != 0 ? &lastWrite : nullptr;
    if (!creationPointer && !lastAccessPointer && !lastWritePointer)
        return;

    // Other readers are tolerated, but the open fails while another process has the file open for
    // writing.
    CScopedHandle file(::CreateFileW(path.Ptr(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        ThrowFileException(::GetLastError(), path);
    if (!::SetFileTime(file.Get(), creationPointer, lastAccessPointer, lastWritePointer)) {
        // Saved before Reset closes the handle, since that call may change the last error.
        DWORD error = ::GetLastError();
        file.Reset();
        ThrowFileException(error, path);
    }
    if (!file.Close())
        ThrowFileException(::GetLastError(), path);

    // For a file that was writable the attributes follow the times, as the new ones may include
    // read-only, and the open for writing above would then be refused.
    if (differ && !wasReadOnly)
        SetFileAttributes(path, status.Attributes);
}

// ---------------------------------------------------------------------------------------------
// Special folders

namespace {

// shell32.dll comes from the system folder at first use, after the program could restrict the
// search for the libraries it imports. A function that cannot be had fails as the call would.
HRESULT QueryFolderPath(int csidl, wchar_t* path) {
    // The function is looked up once and kept for later calls.
    static const CSystemFunction<decltype(&::SHGetFolderPathW)> function(L"shell32.dll",
                                                                          "SHGetFolderPathW");
    const auto query = function.Get();
    return query ? query(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)
                 : HRESULT_FROM_WIN32(::GetLastError());
}

HRESULT QueryFolderLocation(int csidl, LPITEMIDLIST* items) {
    static const CSystemFunction<decltype(&::SHGetSpecialFolderLocation)> function(
        L"shell32.dll", "SHGetSpecialFolderLocation");
    const auto query = function.Get();
    return query ? query(nullptr, csidl, items) : HRESULT_FROM_WIN32(::GetLastError());
}

BOOL PathFromItems(LPCITEMIDLIST items, wchar_t* path) {
    static const CSystemFunction<decltype(&::SHGetPathFromIDListW)> function(
        L"shell32.dll", "SHGetPathFromIDListW");
    const auto query = function.Get();
    return query ? query(items, path) : FALSE;
}

}  // namespace

CUnicodeString GetSpecialFolder(int id) {
    // A copy of the row is taken so that the lock can be released before the shell is called,
    // which may be slow.
    CSpecialFolderEntry entry;
    {
        CCriticalSectionLock lock(FolderLock());
        if (!s_specialFoldersBuilt) {
            for (int i = 0; i < kSpecialFolderCount; ++i)
                s_specialFolders[i] = kSpecialFolderSource[i];
            s_specialFoldersBuilt = true;
        }
        if (!Assert(id >= 0 && id < kSpecialFolderCount, kSourceFile, 2848))
            return CUnicodeString();
        entry = s_specialFolders[id];
    }

    CUnicodeString folder;
    // The shell requires room for MAX_PATH characters. ReleaseBuffer or Empty has to follow each
    // GetBuffer, to settle the text's length again.
    HRESULT result = QueryFolderPath(entry.Csidl, folder.GetBuffer(MAX_PATH + 1));
    if (SUCCEEDED(result)) {
        folder.ReleaseBuffer();
    } else {
        folder.Empty();
        // Older shells answer some ids only through an item list.
        LPITEMIDLIST items = nullptr;
        result = QueryFolderLocation(entry.Csidl, &items);
        if (SUCCEEDED(result)) {
            // A virtual folder such as the control panel (id 14) has an item list but no path on
            // disk. It takes the Empty branch and raises no exception, and its fallback is not
            // consulted. The item list belongs to the caller and is freed in both cases.
            if (PathFromItems(items, folder.GetBuffer(MAX_PATH + 1)))
                folder.ReleaseBuffer();
            else
                folder.Empty();
            ::CoTaskMemFree(items);
        } else {
            // Rows with an empty fallback have nowhere left to look, so the error of the second
            // shell call is thrown.
            if (entry.Fallback[0] == 0)
                ThrowComException(result, nullptr, false);
            folder = ExpandFallback(CUnicodeString(entry.Fallback), result);
        }
    }
    return FileSystem::AddTrailingSlash(folder);
}

void ClearSpecialFolderCache() {
    CCriticalSectionLock lock(FolderLock());
    // Clearing the flag is enough, because the next GetSpecialFolder copies the whole table again.
    // No resolved path is kept, so each lookup asks the shell anew in any case.
    s_specialFoldersBuilt = false;
}

// ---------------------------------------------------------------------------------------------
// Application-data folders

CUnicodeString GetAppDataFolder(TAppDataKind kind) { return GetAppDataFolderOf(0, kind, 2905); }

CUnicodeString GetAppData2Folder(TAppDataKind kind) { return GetAppDataFolderOf(1, kind, 2906); }

void SetAppDataFolder(TAppDataKind kind, const CUnicodeString& folder) {
    SetAppDataFolderOf(0, kind, folder, 2907);
}

void SetAppData2Folder(TAppDataKind kind, const CUnicodeString& folder) {
    SetAppDataFolderOf(1, kind, folder, 2908);
}

void InitAppDataFolders(const CUnicodeString& relativePath) {
    InitAppDataFoldersOf(0, relativePath);
}

void InitAppData2Folders(const CUnicodeString& relativePath) {
    InitAppDataFoldersOf(1, relativePath);
}

// Gives both sets the same folders, below a path formed from a fixed name and the title of the
// program file. Later SetAppDataFolder or SetAppData2Folder calls can then tell the sets apart.
void InitDefaultAppDataFolders() {
    try {
        CUnicodeString relativePath = FileSystem::MergePath(
            CUnicodeString(L"Orvan"),
            FileSystem::GetFileTitle(FileSystem::GetTrueCasePath(FileSystem::GetExeFileName())));
        InitAppDataFolders(relativePath);
        InitAppData2Folders(relativePath);
    } catch (CException* error) {
        delete error;
        // If any step failed, both sets fall back to this one folder. The loop covers every kind,
        // so folders stored before the failure are replaced too and no set is left half old and
        // half new. It relies on the kinds being consecutive values.
        const CUnicodeString folder = FileSystem::GetFrameworkModuleFolder();
        for (int kind = ADK_Roaming; kind <= ADK_Common; ++kind) {
            SetAppDataFolder(static_cast<TAppDataKind>(kind), folder);
            SetAppData2Folder(static_cast<TAppDataKind>(kind), folder);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Drives

bool IsDriveReady(const CUnicodeString& drive) {
    const int length = drive.Length();
    // Accepts "C:" and "C:\" but not "C:/" or a longer path. The length test comes first, so the
    // characters are read only where they exist.
    const bool wellFormed = (length == 2 || length == 3) && drive[0] != L'\\' &&
                            drive[1] == L':' && (length == 2 || drive[2] == L'\\');
    if (!Assert(wellFormed, kSourceFile, 2861))
        return false;
    // GetVolumeInformationW needs the root with its trailing backslash, so "C:" becomes "C:\". The
    // call fails when no readable volume is present, which is the answer wanted here.
    CUnicodeString root = length == 2 ? drive + L"\\" : drive;
    return ::GetVolumeInformationW(root.Ptr(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0) !=
           FALSE;
}

}  // namespace Kst
