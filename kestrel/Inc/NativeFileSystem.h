// The native file-system back-end, the Windows special folders and the application-data folders.
//
// CNativeFileSystem implements CFileSystemBase (FileSystemBase.h) on the Win32 file functions. It
// exists once: a static object, registered as the native back-end during static initialisation
// (before the static objects of any source that includes FileSystem.h) and never destroyed.
// Nobody creates another one. Use it through the FileSystem facade or GetNativeFileSystem().
//
// The same source offers three services only the native side has:
//
//   GetSpecialFolder     the shell folders by the framework's own ids 0-42 (table below), each
//                        with an environment-variable fallback for when the shell cannot tell
//   app-data folders     two sets (AppData, AppData2) of three folders (TAppDataKind), set by the
//                        framework's start-up and created on disk by their getters
//   IsDriveReady         whether a drive's volume answers
//
// Failures of the operating system throw a CFileException with the Win32 error and the path
// concerned; the exists tests, TryDeleteFile and IsDriveReady answer false instead. A special
// folder that neither the shell nor the environment can supply throws a CCOMException with the
// shell's HRESULT. Misuse (a null file to close, open flags without sharing in FileExists, a
// special-folder id outside 0-42, an app-data kind outside 0-2, a malformed drive) is an internal
// error.
//
// Thread safety: the back-end's operations keep no state and run on any thread. The special-folder
// table and the six app-data folders share one process-wide lock.
//
// Special-folder ids (shell folder; fallback):
//
//     0 ADMINTOOLS         %APPDATA%\...\Programs\Administrative Tools
//     1 ALTSTARTUP         %APPDATA%\...\Programs\StartUp
//     2 APPDATA            %APPDATA%
//     3 BITBUCKET          -
//     4 COMMON_ADMINTOOLS  %ALLUSERSPROFILE%\...\Programs\Administrative Tools
//     5 COMMON_ALTSTARTUP  %ALLUSERSPROFILE%\...\Programs\StartUp
//     6 COMMON_APPDATA     %ALLUSERSPROFILE%
//     7 COMMON_DESKTOPDIRECTORY %PUBLIC%\Desktop
//     8 COMMON_DOCUMENTS   %PUBLIC%\Documents
//     9 COMMON_FAVORITES   %USERPROFILE%\Favorites
//    10 COMMON_PROGRAMS    %ALLUSERSPROFILE%\...\Start Menu\Programs
//    11 COMMON_STARTMENU   %ALLUSERSPROFILE%\...\Start Menu
//    12 COMMON_STARTUP     %ALLUSERSPROFILE%\...\Programs\StartUp
//    13 COMMON_TEMPLATES   %ALLUSERSPROFILE%\Microsoft\Windows\Templates
//    14 CONTROLS           -
//    15 COOKIES            %APPDATA%\Microsoft\Windows\Cookies
//    16 DESKTOP            %USERPROFILE%\Desktop
//    17 DESKTOPDIRECTORY   %USERPROFILE%\Desktop
//    18 DRIVES             -
//    19 FAVORITES          %USERPROFILE%\Favorites
//    20 FONTS              %windir%\Fonts
//    21 HISTORY            %LOCALAPPDATA%\Microsoft\Windows\History
//    22 INTERNET           -
//    23 INTERNET_CACHE     %LOCALAPPDATA%\Microsoft\Windows\Temporary Internet Files
//    24 LOCAL_APPDATA      %LOCALAPPDATA%
//    25 MYMUSIC            %USERPROFILE%\Music
//    26 MYPICTURES         %USERPROFILE%\Pictures
//    27 NETHOOD            %APPDATA%\Microsoft\Windows\Network Shortcuts
//    28 NETWORK            -
//    29 PERSONAL           %USERPROFILE%\Documents
//    30 PRINTERS           -
//    31 PRINTHOOD          %APPDATA%\Microsoft\Windows\Printer Shortcuts
//    32 PROFILE            %USERPROFILE%
//    33 PROGRAM_FILES      %ProgramFiles%
//    34 PROGRAM_FILES_COMMON %ProgramFiles%\Common Files
//    35 PROGRAMS           %APPDATA%\...\Start Menu\Programs
//    36 RECENT             %APPDATA%\Microsoft\Windows\Recent
//    37 SENDTO             %APPDATA%\Microsoft\Windows\SendTo
//    38 STARTMENU          %APPDATA%\Microsoft\Windows\Start Menu
//    39 STARTUP            %APPDATA%\...\Programs\StartUp
//    40 SYSTEM             %windir%\system32
//    41 TEMPLATES          %APPDATA%\Microsoft\Windows\Templates
//    42 WINDOWS            %windir%
#pragma once

#include "FileSystemBase.h"

namespace Kst {

class CNativeFileSystem final : public CFileSystemBase {
public:
    // Opens with CreateFileW on the full path; extra1 and extra2 are not used. The returned
    // CNativeFile (File.h) belongs to the caller until CloseFile.
    CBaseFile* OpenFile(const CUnicodeString& path, DWORD desiredAccess, DWORD shareMode,
                        SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                        DWORD flagsAndAttributes, HANDLE templateFile, int extra1,
                        int extra2) override;
    void CloseFile(CBaseFile* file, bool abort) override;

    // False for "", for a bare drive ('C:'), for files and for anything the system
    // cannot resolve; a drive root ('C:\') is judged by its drive type.
    bool FolderExists(const CUnicodeString& path) override;
    // AnyAccess: FindFirstFileW finds something for the path as given (files, folders, wildcard
    // matches). Other flags: the file opens with them (a folder never does).
    bool FileExists(const CUnicodeString& path, unsigned openFlags) override;
    void SetFileAttributes(const CUnicodeString& path, DWORD attributes) override;
    DWORD GetFileAttributes(const CUnicodeString& path) override;
    void DeleteFile(const CUnicodeString& path) override;
    bool TryDeleteFile(const CUnicodeString& path) override;
    // Nothing when both are the same text. A failure throws the cause found by probing: the
    // source's own open error, ERR_FILE_BAD_PATH with the missing destination folder, or
    // ERR_FILE_ACCESS_DENIED when the existing destination cannot be opened for writing. A
    // destination that can be written is deleted and the copy tried once more.
    void CopyFile(const CUnicodeString& destination, const CUnicodeString& source) override;
    void MoveFile(const CUnicodeString& destination, const CUnicodeString& source) override;
    void ReplaceFile(const CUnicodeString& destination, const CUnicodeString& source) override;
    void RenameFile(const CUnicodeString& oldPath, const CUnicodeString& newPath) override;
    int GetDiskFreeSpaceKb(const CUnicodeString& path) override;
    // Missing parents are created (never a drive root or a UNC server); on a missing drive the
    // error of the topmost folder that could not be created is thrown.
    void CreateFolder(const CUnicodeString& path, bool failIfExists) override;
    void RemoveFolder(const CUnicodeString& path) override;
    // Throws when the folder cannot be listed.
    bool IsFolderEmpty(const CUnicodeString& path) override;
    void ListFolder(const CUnicodeString& folder, CArray<CFileStatus>& entries,
                    const CUnicodeString& pattern, IListFolderErrorHandler* handler) override;
    // FullPath becomes the full path, Name the last component of `path`. A failure throws with
    // `path` as given.
    void GetFileStatus(const CUnicodeString& path, CFileStatus& status) override;
    // Writes the record's times that are not 0, then its attributes. With all three times 0
    // nothing at all changes unless the file is read-only (then only the attributes do).
    void SetFileStatus(const CUnicodeString& path, const CFileStatus& status) override;
};

// The kinds of an application-data folder.
enum TAppDataKind : int {
    ADK_Roaming = 0,  // per user, roaming
    ADK_Local = 1,    // per user, this machine
    ADK_Common = 2,   // all users
};

// The folder of a special-folder id (table above), with a trailing separator. The table is built
// on first use; the shell is asked each time. An id outside 0-42 is an internal error (gives "").
CUnicodeString GetSpecialFolder(int id);
// Discards the table; the next GetSpecialFolder builds it again. Called at framework shut-down.
void ClearSpecialFolderCache();

// A stored folder of a set, created on disk (with its parents) first on every call; throws when
// it cannot be created. Empty until InitDefaultAppDataFolders or a setter stored one. A kind
// outside 0-2 is an internal error (gives "").
CUnicodeString GetAppDataFolder(TAppDataKind kind);
CUnicodeString GetAppData2Folder(TAppDataKind kind);
// Store one folder as given. A kind outside 0-2 is an internal error.
void SetAppDataFolder(TAppDataKind kind, const CUnicodeString& folder);
void SetAppData2Folder(TAppDataKind kind, const CUnicodeString& folder);
// Sets the three folders of a set to `relativePath` under special folders 24 (ADK_Local),
// 2 (ADK_Roaming) and 6 (ADK_Common). Throws as GetSpecialFolder; folders set before a failure
// stay set.
void InitAppDataFolders(const CUnicodeString& relativePath);
void InitAppData2Folders(const CUnicodeString& relativePath);
// Both sets under "Orvan\<executable's title>". Never throws: on a failure all six folders
// become GetFrameworkModuleFolder() instead. Called by the framework's initialisation.
void InitDefaultAppDataFolders();

// Whether the volume of 'X:' or 'X:\' answers. Any other form is an internal error (gives false).
bool IsDriveReady(const CUnicodeString& drive);

}  // namespace Kst
