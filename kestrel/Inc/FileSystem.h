// Path algebra: building, taking apart and testing Windows paths, and the folder queries.
//
// Every path of the framework is a CUnicodeString handled by the free functions of
// Kst::FileSystem. "\" and "/" are both accepted as separators wherever a path is read; results
// built here use "\" unless they copy a separator from the input. Long-path prefixes ("\\?\" and
// "\\?\UNC\") are understood everywhere: the form of a path is judged with its prefix removed.
//
// The form of a path's beginning (TPathRootKind):
//
//     0 PRK_Relative           'dir\file', also ""
//     1 PRK_CurrentDriveRoot   '\dir'           a separator not followed by the same one ('\/x')
//     2 PRK_Unc                '\\srv\share'    two equal separators ('\\' or '//')
//     3 PRK_DriveRelative      'C:dir'          second character ':' (any first character)
//     4 PRK_DriveAbsolute      'C:\dir'         kind 3 followed by a separator
//
// A path is absolute when its kind is 2 or 4.
//
// Splitting ('C:\a\b.c\d.txt'): drive 'C:' (the first two characters when the second is ':'),
// directory '\a\b.c\' (up to and including the last separator), name 'd', extension '.txt' (from
// the last dot after the last separator, dot included). '.profile' is all extension; 'file.'
// has the extension ".".
//
// Most functions are pure text work and never fail on odd text: empty paths give empty results
// (except where noted). The ones that ask the operating system (GetFullPath, CombinePath on a
// kind-3 path, CombineFullPath, GetCanonicalPath, GetTrueCasePath, MakeRelativePath and the
// folder queries) throw a CFileException built from the Win32 error and the path concerned.
// Misuse (a path of a kind an operation cannot take, a null name, a buffer the system
// overfills) is an internal error.
//
// The functions that trim remove leading and trailing white space of PathWhiteSpaceSet(), which
// unlike string trimming keeps U+00A0.
//
// Thread safety: everything here is reentrant; it works on the caller's strings and on constants
// that never change. SetCurrentFolder changes process-wide state that GetFullPath, CombinePath on
// kind-3 paths and GetCurrentFolder read.
#pragma once

#include "KestrelWindows.h"
#include "Array.h"
#include "UnicodeSet.h"
#include "UnicodeString.h"

#include <cstdint>

#ifdef GetFileTitle  // commdlg.h
#undef GetFileTitle
#endif
#ifdef ReplaceFile  // winbase.h
#undef ReplaceFile
#endif

namespace Kst {

enum TPathRootKind : int {
    PRK_Relative = 0,
    PRK_CurrentDriveRoot = 1,
    PRK_Unc = 2,
    PRK_DriveRelative = 3,
    PRK_DriveAbsolute = 4,
};

// One entry of a file search and the result of a status query. Times are file times (100-ns
// units since 1601-01-01 UTC, never negative; 0 means not set).
struct CFileStatus {
    std::int64_t CreationTime = 0;
    std::int64_t LastWriteTime = 0;
    std::int64_t LastAccessTime = 0;
    std::int64_t Size = 0;
    DWORD Attributes = 0;    // Win32 attribute bits: 0x10 folder, 0x1 read-only, 0x2 hidden, 0x4 system
    CUnicodeString FullPath;
    CUnicodeString Name;     // the last component of FullPath
};

// Flags of a file search; at least one of FF_Files and FF_Folders must be given.
enum TFindFlags : unsigned {
    FF_Recursive = 1,  // descend into subfolders
    FF_Hidden = 2,     // include entries with the hidden or system attribute
    FF_Files = 4,      // include files
    FF_Folders = 8,    // include folders
};

namespace FileSystem {

// ---------------------------------------------------------------------------------------------
// Shared constants. Built during the framework library's static initialisation; a static
// initialiser of another source must not rely on them being constructed yet.

extern const CUnicodeString LongPathPrefix;      // "\\?\"
extern const CUnicodeString LongUncPathPrefix;   // "\\?\UNC\"
extern const CUnicodeString VirtualFilesPrefix;  // "\\Orvan\Kestrel\VirtualFiles$\"
extern const CUnicodeString SharedFilesIniName;  // "SharedFiles.ini"
extern const CUnicodeString SharedFilesSection;  // "Folders"

// The white space removed by the trimming functions here: U+0009-U+000D, U+0020, U+0085,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 (no U+00A0).
const CUnicodeSet& PathWhiteSpaceSet();
// The nine characters no file name may hold: * ? < > : " | \ /
const CUnicodeSet& InvalidFileNameCharSet();

// ---------------------------------------------------------------------------------------------
// Parts of a path. All split a copy of the path with its long-path prefix removed.

void SplitPathParts(const CUnicodeString& path, CUnicodeString& drive, CUnicodeString& directory,
                    CUnicodeString& name, CUnicodeString& extension);
// Joins the parts: "X:" from the drive's first character (if any), the directory with a "\"
// added when it does not end in a separator, the name, a "." unless the extension is empty or
// starts with one, the extension.
CUnicodeString MakePath(const CUnicodeString& drive, const CUnicodeString& directory,
                        const CUnicodeString& name, const CUnicodeString& extension);

CUnicodeString GetDrive(const CUnicodeString& path);      // 'C:' or ""
CUnicodeString GetDirectory(const CUnicodeString& path);  // with its trailing separator
CUnicodeString GetFileTitle(const CUnicodeString& path);  // name without extension
CUnicodeString GetExtension(const CUnicodeString& path);  // with its dot; "" if none
CUnicodeString GetFileName(const CUnicodeString& path);   // name and extension
// Drive and directory with the trailing separator; the long-path prefix is kept.
CUnicodeString GetFolder(const CUnicodeString& path);

// In place: gives the path the extension `extension` ('txt' or '.txt') when it has none.
void SetDefaultExtension(CUnicodeString& path, const CUnicodeString& extension);
// In place: replaces the extension (an empty one removes it).
void ReplaceExtension(CUnicodeString& path, const CUnicodeString& extension);

// ---------------------------------------------------------------------------------------------
// Form of a path

TPathRootKind GetPathRootKind(const CUnicodeString& path);
bool IsAbsolutePath(const CUnicodeString& path);  // kind 2 or 4
bool IsUncPath(const CUnicodeString& path);       // kind 2
bool IsDriveLetter(wchar_t ch);                    // A-Z or a-z
bool IsDriveOnly(const CUnicodeString& path);     // exactly a drive letter and ':'
bool IsValidFileNameChar(wchar_t ch);              // not one of InvalidFileNameCharSet()
// 1 to 255 characters, not all white space, no invalid character.
bool IsValidFileName(const CUnicodeString& name);
// At least one component; a UNC path needs server and share, a drive path a first component of
// exactly 'X:' (X a letter); every other component must be a valid file name.
bool IsValidPath(const CUnicodeString& path);

// ---------------------------------------------------------------------------------------------
// Long-path prefixes

// Begins with "\\?\" (exact) or "\\?\UNC\" (any case).
bool HasLongPathPrefix(const CUnicodeString& path);
// Kind 2: '\\srv\sh' becomes '\\?\UNC\srv\sh'; kind 4: '\\?\' is put in front; then every "/"
// becomes "\". False without change when a prefix is present already. Any other kind is an
// internal error (false, no change).
bool AddLongPathPrefix(CUnicodeString& path);
// '\\?\UNC\' (any case) becomes '//' (still a UNC path); '\\?\' (exact) is removed. Returns
// whether the path changed.
bool RemoveLongPathPrefix(CUnicodeString& path);

// ---------------------------------------------------------------------------------------------
// Separators and joining

// Appends a separator unless the path ends in one; copies the path's last separator ('C:/a'
// gives 'C:/a/'), else "\". "" gives "\"; a long-path prefix does not count as a separator.
CUnicodeString AddTrailingSlash(const CUnicodeString& path);
// In place: removes one trailing separator, but keeps the root 'C:\' and turns 'C:' into 'C:\'.
void RemoveTrailingSlash(CUnicodeString& path);
// In place: every "/" becomes "\".
void NormalizeSlashes(CUnicodeString& path);

// `base` and `tail` joined with exactly one separator; "" as `base` gives `tail`, "" as `tail`
// gives `base` with a trailing separator.
CUnicodeString AppendPath(const CUnicodeString& base, const CUnicodeString& tail);
// `path` read relative to the folder `base`: a relative path is appended, '\dir' lands on the
// root of `base`, an absolute path is returned as it is, 'C:dir' is resolved by the operating
// system against that drive's current folder (`base` unused; may throw).
CUnicodeString CombinePath(const CUnicodeString& base, const CUnicodeString& path);
// GetFullPath of CombinePath; throws as GetFullPath.
CUnicodeString CombineFullPath(const CUnicodeString& base, const CUnicodeString& path);
// The name and extension of `fileName` (its folders dropped) placed into the folder `folder`
// (trimmed); a long-path prefix of `folder` is kept when the result is absolute. "" as folder
// gives the bare file name.
CUnicodeString MergePath(const CUnicodeString& folder, const CUnicodeString& fileName);
// MergePath(folder, MakePath("", "", name, extension)).
CUnicodeString MergePath(const CUnicodeString& folder, const CUnicodeString& name,
                         const CUnicodeString& extension);
// The root with a trailing separator: '\\srv\share\' for UNC paths (the whole path plus a
// separator when the share is missing), else the drive with a separator ('C:\'), or "\" for a
// path without drive. A long-path prefix is kept on an absolute root.
CUnicodeString GetPathRoot(const CUnicodeString& path);

// Clears `components` and fills it with the non-empty components of the trimmed path, prefix
// removed: 'C:\a\\b\' gives 'C:', 'a', 'b'; '\\srv\sh\x' gives 'srv', 'sh', 'x'; 'C:dir\x'
// gives 'C:', 'dir', 'x'. Returns the path's kind.
TPathRootKind SplitPath(const CUnicodeString& path, CArray<CUnicodeString>& components);
// The components joined with "\"; "" for none.
CUnicodeString JoinPathComponents(const CArray<CUnicodeString>& components);

// The relative path from the folder `base` to `target`, both made full first: base 'C:\a\b'
// and target 'C:\a\c\d' give '..\c\d'; equal paths give "."; components compare without case.
// Paths of different kinds, drives, servers or shares give `target` unchanged. Throws as
// GetFullPath.
CUnicodeString MakeRelativePath(const CUnicodeString& base, const CUnicodeString& target);

// Ordering of paths: without case, "\" equal to "/", trailing separators of the longer path
// ignored ('C:\a\' equals 'C:\a'). Negative, 0 or positive.
int ComparePaths(const CUnicodeString& a, const CUnicodeString& b);

// ---------------------------------------------------------------------------------------------
// Paths resolved by the operating system

// In place: the trimmed path made full by GetFullPathNameW against the current folder (an empty
// path stays empty). Throws a CFileException with the path when the system refuses it.
void GetFullPath(CUnicodeString& path);
// The full path with the root in upper case ('\\SRV\SHARE', 'C:'), "\" separators, no trailing
// separator, and every existing component spelt as on disk. "" stays "". Throws as GetFullPath.
CUnicodeString GetCanonicalPath(const CUnicodeString& path);
// Each component after the root replaced by the name the file system gives it (this also turns
// short 8.3 names into long ones); components that do not exist, or hold a character of
// InvalidFileNameCharSet() (wildcards), stay as written, as do the root and the separators.
// Virtual paths are returned unchanged. Never throws for missing paths.
CUnicodeString GetTrueCasePath(const CUnicodeString& path);

// ---------------------------------------------------------------------------------------------
// Folder and module queries. Native only; each throws a CFileException with an empty path when
// the system call fails, unless noted.

// The full file name of a loaded module (null: the executable).
CUnicodeString GetModuleFileName(HMODULE module);
// The executable's full file name.
CUnicodeString GetExeFileName();
// The executable's folder, with a trailing "\".
CUnicodeString GetModuleFolder();
// The folder of the module the framework is linked into (Framework.h GetFrameworkModule), with
// a trailing "\". A null framework module is an internal error.
CUnicodeString GetFrameworkModuleFolder();

CUnicodeString GetCurrentFolder();
// Makes GetFullPath(path) the current folder; a failure throws with that full path.
void SetCurrentFolder(const CUnicodeString& path);
CUnicodeString GetSystemFolder();
CUnicodeString GetWindowsFolder();
// The temporary folder without trailing separator.
CUnicodeString GetTempFolder();
// The default user's profile folder. A failure is an internal error carrying the last error
// code, not an exception.
CUnicodeString GetDefaultUserProfileFolder();

// SearchPathW over `folders` (a ';'-separated list; null for the system's search order) for
// `fileName`, without default extension. The full path found, or "" when there is none. A null
// `fileName` is an internal error (and gives "").
CUnicodeString SearchPath(const wchar_t* folders, const wchar_t* fileName);
// `name` followed by ".dll". Null is an internal error (and gives "").
CUnicodeString GetDllFileName(const wchar_t* name);
// GetDllFileName(name) in GetFrameworkModuleFolder(). Null is an internal error (and gives "").
CUnicodeString GetDllPath(const wchar_t* name);
// The file title of a ".dll" path (any case); name and extension of any other path.
CUnicodeString GetModuleBaseName(const CUnicodeString& path);

// ---------------------------------------------------------------------------------------------
// The facade: operations that touch the disk. Each only forwards to the back-end that serves the
// path (FileSystemBase.h): paths under VirtualFilesPrefix (any case) go to the virtual file
// system, all others to the native one; an operation on two paths goes to the virtual one when
// either path is virtual. Asking a back-end that is not registered is an internal error.
//
// "Throws" means a CFileException carrying the Win32 error (or a fixed cause) and the path
// concerned. Operations on two paths take the destination first, except RenameFile, CopyFolder
// and MoveFolder, which take the source first.

// The open-flags value of FileExists that asks only whether something of that name exists.
constexpr unsigned AnyAccess = 0xFF00FF00u;

// Never throws.
bool FolderExists(const CUnicodeString& path);
// AnyAccess: a file or folder of that name, or matching that wildcard, exists (the virtual file
// system answers only for files). Other values: the file can be opened with those open flags
// (BaseFile.h), which must hold a sharing value. Never throws.
bool FileExists(const CUnicodeString& path, unsigned openFlags = AnyAccess);
void SetFileAttributes(const CUnicodeString& path, DWORD attributes);
DWORD GetFileAttributes(const CUnicodeString& path);
void DeleteFile(const CUnicodeString& path);
// Whether the file was deleted; never throws.
bool TryDeleteFile(const CUnicodeString& path);
// Tries every path; true only if all were deleted. Never throws.
bool TryDeleteFiles(const CArray<CUnicodeString>& paths);
// Overwrites the destination. Copying a path onto the same text does nothing.
void CopyFile(const CUnicodeString& destination, const CUnicodeString& source);
// May cross volumes; replaces the destination.
void MoveFile(const CUnicodeString& destination, const CUnicodeString& source);
// Same volume only; replaces the destination.
void ReplaceFile(const CUnicodeString& destination, const CUnicodeString& source);
// Does not replace an existing file.
void RenameFile(const CUnicodeString& oldPath, const CUnicodeString& newPath);
// Free kilobytes available to the caller on the path's volume, at most 2147483647.
int GetDiskFreeSpaceKb(const CUnicodeString& path);
// The same for the current folder's volume.
int GetCurrentDiskFreeSpaceKb();
// Always creates missing parent folders. failIfExists: an existing folder throws
// ERR_FILE_ALREADY_EXISTS (native paths only; the virtual file system accepts it silently).
void CreateFolder(const CUnicodeString& path, bool failIfExists);
// Removes one empty folder.
void RemoveFolder(const CUnicodeString& path);
// Deletes the whole tree. deleteReadOnlyFiles: clear the read-only bit of files before deleting
// them; without it the first read-only file throws ERR_FILE_ACCESS_DENIED, leaving what was
// deleted before it deleted.
void DeleteFolder(const CUnicodeString& path, bool deleteReadOnlyFiles);
// Copies the whole tree, creating `destination` if it is missing; files overwrite.
void CopyFolder(const CUnicodeString& source, const CUnicodeString& destination);
// Moves the whole tree entry by entry, then removes `source`.
void MoveFolder(const CUnicodeString& source, const CUnicodeString& destination);
// Whether the folder holds nothing but "." and "..". Throws when it cannot be listed.
bool IsFolderEmpty(const CUnicodeString& path);

// Replaces `result` by the entries of `folder` matching any of `patterns` ("*.txt;*.log"),
// filtered by `flags` (TFindFlags), sorted by full path (ComparePaths) without duplicates.
// Returns the count. Flags without FF_Files and FF_Folders are an internal error (gives 0).
// Throws when a folder cannot be listed (a missing folder included).
int FindFiles(const CUnicodeString& folder, CArray<CFileStatus>& result,
              const CUnicodeString& patterns, unsigned flags);
// FindFiles with FF_Files | FF_Folders | FF_Hidden, not recursive.
int FindAll(const CUnicodeString& folder, CArray<CFileStatus>& result,
            const CUnicodeString& pattern);
// Replaces `names` by the names of the files (FF_Files only) in the sorted order.
void FindFileNames(const CUnicodeString& folder, CArray<CUnicodeString>& names,
                   const CUnicodeString& pattern);

// Fills the record: times, size and attributes from the disk, FullPath the full path and Name
// the last component of `path`.
void GetFileStatus(const CUnicodeString& path, CFileStatus& status);
// Applies the record's attributes and those of its times that are not 0.
void SetFileStatus(const CUnicodeString& path, const CFileStatus& status);

}  // namespace FileSystem

// Registers the native back-end before the static objects of every source that includes this
// header (the same scheme as CMemoryInitializer), so that the facade works in static
// initialisers too. Defined with the back-end.
class CNativeFileSystemRegistration {
public:
    CNativeFileSystemRegistration();
};
static CNativeFileSystemRegistration s_nativeFileSystemRegistration;

}  // namespace Kst
