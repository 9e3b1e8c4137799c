// Temporary files and folders.
//
// The framework hands out unique temporary files and folders and remembers every one it created
// in a process-wide registry (one for files, one for folders). An item leaves its registry when
// its owner releases it (which deletes it) or commits it (which moves it to a permanent place and
// keeps it). Whatever is still registered when the framework shuts down is deleted then. While
// the debug flag DF_KeepTempFiles (Framework.h) is set, nothing is ever deleted: released items
// are only forgotten, so they can be inspected afterwards.
//
// Names: a prefix, five characters of the alphabet "0123456789qwertyuiopasdfghjklzxcvbnm+-=_"
// drawn from a per-call pseudo-random sequence, and for files "." and an extension:
// 'C:\Temp\ndrk3x_q.tmp'. A name that is taken on disk, or still registered, is skipped and the
// next one of the sequence tried, without limit. Two threads never receive the same path.
//
// Registered paths compare as FileSystem::ComparePaths does: without case, "\" equal to "/",
// trailing separators ignored.
//
// Ownership: the registries own copies of the paths; a CTempFile owns one registered file and
// releases it when it goes. Disk work goes through the FileSystem facade, so temporary items
// may also live in the virtual file system.
//
// Failure: disk failures throw CFileException (Errors.h); a missing target folder raises the
// message ERR_CREATE_TEMP_FILE. Releasing or committing a path that is not registered, and
// asking a released CTempFile for its path, are internal errors (source "Src\TempFile"). A
// deletion that fails while releasing or cleaning up is swallowed: the item stays on disk and
// leaves the registry all the same.
//
// Thread safety: the configured root and both registries sit under the temporary-files lock.
// The lock is not held while a file is created or a folder made, only while the registries are
// consulted and changed; releasing, committing and cleaning up do their disk work under it.
// Stored paths are allocated with the process default memory manager current, never from a
// thread-private heap. A CTempFile object belongs to one thread at a time.
#pragma once

#include "UnicodeString.h"

namespace Kst {

// ---------------------------------------------------------------------------------------------
// The temporary-files folder

// The folder temporary items go to by default: the configured root when that folder exists, else
// the system's temporary folder (FileSystem::GetTempFolder) when it exists, else the Windows
// folder. Failures on the way to the system's temporary folder are ignored; a failure to get the
// Windows folder throws.
CUnicodeString GetTempRoot();
// Sets the configured root (stored as given; "" clears it).
void SetTempRoot(const CUnicodeString& folder);

// ---------------------------------------------------------------------------------------------
// Creating, releasing and committing

// CreateTempFileIn(GetTempRoot(), prefix, "tmp").
CUnicodeString CreateTempFile(const CUnicodeString& prefix);
// Creates an empty unique file in `folder` (made full first), registers it and returns its full
// path. An empty prefix or extension becomes "tmp". A folder that does not exist raises
// ERR_CREATE_TEMP_FILE with the full folder path; any other failure to create the file throws a
// CFileException with its cause and the folder. Returns "" when the message is shown instead of
// thrown.
CUnicodeString CreateTempFileIn(const CUnicodeString& folder, const CUnicodeString& prefix,
                                const CUnicodeString& extension);

// CreateTempFolderIn(GetTempRoot(), prefix).
CUnicodeString CreateTempFolder(const CUnicodeString& prefix);
// Creates an empty unique folder in `parent`, registers it and returns its full path. An empty
// prefix becomes "tmp". Failures as CreateTempFileIn; the message names `parent` as given.
CUnicodeString CreateTempFolderIn(const CUnicodeString& parent, const CUnicodeString& prefix);

// Whether the path is registered (the path is compared as given, not made full).
bool IsTempFile(const CUnicodeString& path);
bool IsTempFolder(const CUnicodeString& path);

// Forgets a registered file and, unless DF_KeepTempFiles is set, deletes it. An unregistered
// path is an internal error.
void ReleaseTempFile(const CUnicodeString& path);
// The same for a folder, which is deleted with its whole contents, read-only files included.
void ReleaseTempFolder(const CUnicodeString& path);

// Makes a registered file permanent: both paths are made full; unless they name the same path,
// the file is moved to `destination` (replacing a file there, across volumes if need be); then
// it leaves the registry without being deleted. An unregistered path is an internal error. A
// failed move throws and leaves the file registered.
void CommitTempFile(const CUnicodeString& tempPath, const CUnicodeString& destination);
// The same for a folder, moved with its whole contents.
void CommitTempFolder(const CUnicodeString& tempPath, const CUnicodeString& destination);

// Clears the configured root, then deletes every registered file and then every registered
// folder (with DF_KeepTempFiles set: deletes nothing), emptying both registries.
void CleanupTempFiles();

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down (called by the framework's InitializeFramework/DeinitializeFramework)

// Start-up: reads the machine debug setting "Temp" and, when it is not empty, makes it the
// configured root.
void InitializeTempFiles();
// Shut-down: under the temporary-files lock, CleanupTempFiles and then discards both
// registries. Items created afterwards are registered afresh (and cleaned up only by a later
// shut-down).
void TerminateTempFiles();

// ---------------------------------------------------------------------------------------------
// CTempFile

// Owns one registered temporary file: releases it (deleting it) when destroyed unless it was
// released or committed before. Movable, not copyable.
class CTempFile {
public:
    // A new file named "ndr?????.tmp" in GetTempRoot().
    CTempFile();
    // A new file in `folder` with the prefix and the extension "tmp".
    CTempFile(const CUnicodeString& folder, const CUnicodeString& prefix);
    CTempFile(const CUnicodeString& folder, const CUnicodeString& prefix,
              const CUnicodeString& extension);
    // Releases the file if it still owns one; an error on the way is reported, never thrown.
    ~CTempFile();
    CTempFile(CTempFile&& other) noexcept;
    CTempFile& operator=(CTempFile&& other);
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    // The file's full path; after Release or Commit an internal error (and "").
    const CUnicodeString& GetPath() const;
    // Whether the object still owns its file.
    bool IsOwning() const { return !m_path.IsEmpty(); }

    // CommitTempFile(path, destination); afterwards the object owns nothing. When the move
    // throws, the object keeps the file.
    void Commit(const CUnicodeString& destination);
    // ReleaseTempFile(path) if the object still owns the file; afterwards it owns nothing.
    void Release();

private:
    CUnicodeString m_path;  // empty once released or committed
};

// ---------------------------------------------------------------------------------------------
// Name generation, exposed so that names can be predicted

// The name sequence: xorshift (13, 17, 15) on 32 bits from a seed (0 counts as 1). Each Next()
// takes one step and gives that number's five name characters.
class CTempNameSequence {
public:
    explicit CTempNameSequence(unsigned seed) : m_state(seed != 0 ? seed : 1) {}
    CUnicodeString Next();

private:
    unsigned m_state;
};

// The five lowest base-40 digits of `number`, least significant first, as alphabet characters.
CUnicodeString GetTempNamePart(unsigned number);

// Where each creation takes its seed. The default is GetCurrentThreadId() + 1089 x (low 32 bits
// of QueryPerformanceCounter) + 33 x GetCurrentProcessId(); a failing counter is an internal
// error. SetTempNameSeedSource(null) restores the default. Not locked: set it while no other
// thread creates temporary items (tests use it to make names predictable).
using TTempNameSeedSource = unsigned (*)();
void SetTempNameSeedSource(TTempNameSeedSource source);
unsigned GetDefaultTempNameSeed();

}  // namespace Kst
