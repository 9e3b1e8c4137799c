#pragma once

// The in-memory file system: the back-end that serves every path beginning with
// FileSystem::VirtualFilesPrefix ("\\Orvan\Kestrel\VirtualFiles$\", compared without case).
//
// Folders and files form a tree in memory; the bytes of a file live in page-file-backed sections
// (file mappings without a file) read and written through mapped views, so nothing reaches the
// disk and file contents never pass through the process heap. The back-end is one static object
// that registers itself as GetVirtualFileSystem() (FileSystemBase.h) during static
// initialisation; the facade, CFile and the folder operations of CFileSystemBase reach it by
// path. Copies and moves between a virtual and a native path are carried out here.
//
// Ownership: tree nodes are reference-counted (IObject). A folder holds its children, a child its
// folder (until it leaves the tree), an open file its data, so a deleted or released file stays
// readable through handles still open.
// OpenFile hands the caller a CVirtualFile that it owns until it passes it to CloseFile.
//
// Failures: Win32-style failures throw a CFileException through ThrowFileException with the
// path the caller passed: 2 not found, 3 bad path, 5 access denied, 32 sharing violation, 183
// already exists. Sections and views the system refuses go to CheckLastError (the memory
// exception or a CLastErrorException). Misuse is an internal error: a path outside the prefix,
// removing the root, an unknown disposition or seek origin, negative sizes, null buffers.
//
// Thread safety: one re-entrant lock serialises every back-end operation and
// ReleaseVirtualFiles(). A CVirtualFile belongs to one thread at a time, like any CBaseFile; the
// storage of one file may still be grown from handles on several threads.

#include "Alloc.h"
#include "Array.h"
#include "BaseFile.h"
#include "CriticalSection.h"
#include "File.h"
#include "FileSystemBase.h"
#include "HashTable.h"
#include "Map.h"
#include "Object.h"
#include "ScopedHandle.h"

#include <cstdint>

namespace Kst {

class CVirtualDirectory;
class CVirtualFile;

// ---------------------------------------------------------------------------------------------
// Sections

// A Win32 section (file mapping) and the views mapped from it. Access modes:
//   0  PAGE_READONLY       views FILE_MAP_READ
//   1  PAGE_READWRITE      views FILE_MAP_WRITE
//   2  PAGE_EXECUTE_READ   views FILE_MAP_READ | FILE_MAP_EXECUTE
// any other mode is an internal error. Destroying a section unmaps the views still mapped and
// closes the section handle. Not thread-safe; the owner locks.
class CMapping : public CAllocatedOn<RuntimeHeap> {
public:
    virtual ~CMapping();
    CMapping(const CMapping&) = delete;
    CMapping& operator=(const CMapping&) = delete;

    // Maps `size` bytes of the section starting at `offset` (any offset; the system offset is
    // rounded down to the allocation granularity) and returns the address of the byte at
    // `offset`. A refusal goes to CheckLastError; null comes back when that does not throw.
    void* MapView(std::int64_t offset, std::int64_t size);
    // Unmaps a view; `address` must be one MapView returned (else an internal error).
    void UnmapView(void* address);
    int GetMappedViewCount() const { return m_views.Size(); }

    HANDLE GetSectionHandle() const { return m_section.Get(); }
    // INVALID_HANDLE_VALUE for page-file-backed sections.
    HANDLE GetFileHandle() const { return m_fileHandle; }
    int GetAccessMode() const { return m_accessMode; }

protected:
    // No section yet; CreateSection or AdoptSection gives it one. A bad mode is an internal error.
    CMapping(HANDLE file, int accessMode);
    // CreateFileMappingW over the file handle with the mode's protection; size 0 takes the
    // file's size. A refusal goes to CheckLastError.
    void CreateSection(std::int64_t size);
    // Takes ownership of an existing section handle.
    void AdoptSection(HANDLE section);

    HANDLE m_fileHandle;

private:
    int m_accessMode;
    CScopedKernelHandle m_section;
    CMap<void*, void*, RuntimeHeap> m_views;  // address handed out -> base the system mapped
};

// A page-file-backed section of a given size (positive, else an internal error).
class CMemoryMapping : public CMapping {
public:
    CMemoryMapping(std::int64_t size, int accessMode);

protected:
    // Takes over `section` instead of creating one.
    CMemoryMapping(HANDLE section, int accessMode);
};

// The section behind one chunk of a virtual file: created page-file-backed, or taking over the
// section handle a file was created from (which it then closes).
class CVirtualMemoryMapping : public CMemoryMapping {
public:
    CVirtualMemoryMapping(std::int64_t size, int accessMode);
    CVirtualMemoryMapping(HANDLE section, int accessMode);
};

// A disk file mapped through a section. The file is opened with CFile: mode 0 with open flags
// 0x21, mode 1 with 0x3033 when a size is given (open or create, contents kept) or 0x33 without
// (the file must exist), mode 2 with 0x24. Size 0 maps the whole file. Opening failures throw
// the CFileException of CFile. The path must be native.
class CFileMapping : public CMapping {
public:
    CFileMapping(const CUnicodeString& path, int accessMode, std::int64_t size = 0);

private:
    CFile m_file;
};

// ---------------------------------------------------------------------------------------------
// The tree

// What folders and files share. The path is the node's full path and never empty (an empty one
// is an internal error). Times are FILETIME values (UTC), set to the creation moment and changed
// only by SetFileStatus.
class CVirtualFileBase : public IObject, public CAllocatedOn<RuntimeHeap> {
public:
    const CUnicodeString& GetPath() const { return m_path; }
    virtual bool IsFolder() const = 0;
    // The holding folder; null for the root and for nodes taken out of the tree.
    CVirtualDirectory* GetParent() const { return m_parent.Get(); }

    DWORD GetAttributes() const { return m_attributes; }
    std::int64_t GetCreationTime() const { return m_creationTime; }
    std::int64_t GetLastAccessTime() const { return m_lastAccessTime; }
    std::int64_t GetLastWriteTime() const { return m_lastWriteTime; }
    // Bytes; 0 for folders.
    virtual std::int64_t GetSize() const { return 0; }

protected:
    CVirtualFileBase(const CUnicodeString& path, DWORD attributes, CVirtualDirectory* parent);
    ~CVirtualFileBase() override;

private:
    friend class CVirtualFileSystem;

    CUnicodeString m_path;
    CObjectPtr<CVirtualDirectory> m_parent;
    DWORD m_attributes;
    std::int64_t m_creationTime;
    std::int64_t m_lastAccessTime;
    std::int64_t m_lastWriteTime;
};

// Child names compared as FileSystem::ComparePaths compares paths, hashed consistently.
struct CVirtualNameKey {
    static unsigned Hash(const CUnicodeString& name);
    static bool Equal(const CUnicodeString& left, const CUnicodeString& right);
};

// A folder: attributes 0x10, size 0, children by name (FileSystem::GetFileName of their paths).
class CVirtualDirectory : public CVirtualFileBase {
public:
    using TChildren =
        CMap<CUnicodeString, CObjectPtr<CVirtualFileBase>, RuntimeHeap, CVirtualNameKey>;

    CVirtualDirectory(const CUnicodeString& path, CVirtualDirectory* parent);
    bool IsFolder() const override { return true; }

    // The child of that name, or null.
    CVirtualFileBase* FindChild(const CUnicodeString& name) const;
    const TChildren& GetChildren() const { return m_children; }

private:
    friend class CVirtualFileSystem;

    TChildren m_children;
};

// One chunk of a file's storage: bytes [Start, Start + Length) of the file, held by a section
// that the chunk owns.
struct CVirtualMapping {
    std::int64_t Start;
    std::int64_t Length;
    CVirtualMemoryMapping* Section;  // owned
};

// A stored file. Its storage is a list of chunks, ascending by start, that grows on demand when
// a view needs bytes past the capacity; nothing is allocated or released by setting the length.
// Chunks are released with the data, when the folder entry and every handle have let go.
class CVirtualFileData : public CVirtualFileBase {
public:
    // A negative reserve is an internal error (0 is used instead). The section mode is 1
    // (read-write) unless the attributes hold FILE_ATTRIBUTE_READONLY.
    CVirtualFileData(const CUnicodeString& path, DWORD attributes, CVirtualDirectory* parent,
                     std::int64_t reserve);
    ~CVirtualFileData() override;

    bool IsFolder() const override { return false; }
    std::int64_t GetSize() const override;
    void SetSize(std::int64_t size);

    // 0 read-only, 1 read-write.
    int GetSectionMode() const { return m_sectionMode; }
    std::int64_t GetReserve() const { return m_reserve; }
    // The sum of the chunk lengths.
    std::int64_t GetCapacity() const;
    int GetChunkCount() const;
    bool HasOpenFiles() const;

    // The chunk holding `offset`, growing the storage when the offset lies at or past the
    // capacity (see the source for the growth rule). A section the system refuses goes to
    // CheckLastError; null comes back when that does not throw.
    CVirtualMapping* GetChunk(std::int64_t offset);
    // Gives the file one read-only chunk [0, reserve) over an existing section, which the file
    // now owns. Only for a file without chunks.
    void AdoptSection(HANDLE section);

    // Bookkeeping of the handles open on the file.
    void AddOpenFile(CVirtualFile* file);
    void RemoveOpenFile(CVirtualFile* file, std::int64_t length);
    // FILE_SHARE_READ | FILE_SHARE_WRITE combined by AND over the open handles (3 for none).
    DWORD GetCombinedShareMode() const;

    // Mapping and unmapping views of one of the file's chunks (see CMapping).
    void* MapChunkView(CVirtualMapping& chunk, std::int64_t offset, std::int64_t length);
    void UnmapChunkView(CVirtualMapping& chunk, void* address);

private:
    void AddChunk(std::int64_t start, std::int64_t length);

    // Guards the size, the chunks and the open handles: handles on one file may be used from
    // several threads, while the file system's lock is not taken by file operations.
    mutable CCriticalSection m_lock;
    std::int64_t m_size;
    int m_sectionMode;
    std::int64_t m_reserve;
    std::int64_t m_capacity = 0;
    CArray<CVirtualMapping*, RuntimeHeap> m_chunks;  // owned
    CHashTable<CVirtualFile*, RuntimeHeap> m_openFiles;
};

// ---------------------------------------------------------------------------------------------
// Open files

// An open handle on a stored file, created by CVirtualFileSystem::OpenFile. It keeps its own
// length (the data's size when opened) and position; Close stores its length as the data's size,
// so the data's size is what the last closing handle saw. Up to 10 views of one allocation
// granularity each stay mapped, reused most recently used first.
class CVirtualFile : public CBaseFile, public CAllocatedOn<RuntimeHeap> {
public:
    static constexpr int kMaxViews = 10;

    // Opens a handle on `data` and adds it to the data's open handles.
    CVirtualFile(CVirtualFileData& data, DWORD desiredAccess, DWORD shareMode);
    // Closes first.
    ~CVirtualFile() override;

    // The data's path.
    CUnicodeString GetFileName() const override;
    // A null buffer or a negative count is an internal error.
    int Read(void* buffer, int count) override;
    // Without GENERIC_WRITE access: error 32 with the file name. A null buffer or a negative
    // count is an internal error. Writing past the length extends it; a gap reads as zeros.
    void Write(const void* buffer, int count) override;
    std::int64_t GetPosition() const override { return m_position; }
    // A result below 0 leaves the position at 0 and throws cause 9 (ERR_FILE_BAD_SEEK). A
    // position past the length is allowed. An unknown origin is an internal error.
    std::int64_t Seek(std::int64_t distance, TSeekOrigin origin) override;
    // Sets this handle's length and position and the data's size. A negative length or a closed
    // handle is an internal error. No storage is allocated or released.
    void SetLength(std::int64_t length) override;
    std::int64_t GetLength() const override { return m_length; }
    void Abort() override;
    void Flush() override {}
    // Unmaps the views, stores the length as the data's size, sets length and position to 0 and
    // leaves the data's open handles. Nothing on a closed handle.
    void Close() override;

    // The whole file (from offset 0 to the length) written to `target`: SetLength, Seek to 0,
    // then one Write per view.
    void CopyTo(CBaseFile& target);
    // The whole of `source` read into this file: its length becomes the source's and the bytes
    // are read straight into the views; the source's position is restored afterwards. When the
    // source yields fewer bytes than its length, this file ends where the bytes ended.
    void CopyFrom(CBaseFile& source);

    bool IsOpen() const { return m_open; }
    DWORD GetDesiredAccess() const { return m_desiredAccess; }
    DWORD GetShareMode() const { return m_shareMode; }
    CVirtualFileData& GetData() const { return *m_data; }
    int GetViewCount() const { return m_views.Size(); }

private:
    // One mapped block of a chunk.
    struct CVirtualView {
        CVirtualMapping* Chunk;      // not owned
        unsigned char* Address;
        std::int64_t Offset;         // inside the chunk, a multiple of the granularity
        std::int64_t Length;
    };

    // The address of the byte at `position` and how many bytes follow it in the same view; null
    // when the system refused a section or view and that did not throw.
    unsigned char* GetViewAt(std::int64_t position, std::int64_t& available);
    void UnmapViews();

    int m_viewSize;
    DWORD m_desiredAccess;
    DWORD m_shareMode;
    CObjectPtr<CVirtualFileData> m_data;
    bool m_open = true;
    CArray<CVirtualView, RuntimeHeap> m_views;  // most recently used first
    std::int64_t m_length;
    std::int64_t m_position = 0;
};

// ---------------------------------------------------------------------------------------------
// The back-end

// The virtual back-end; its one instance is reached through GetVirtualFileSystem(). Every
// operation checks first that its path lies under the prefix (for copies and moves, one of the
// two paths), an internal error otherwise, and runs under the lock.
class CVirtualFileSystem : public CFileSystemBase {
public:
    // Creates the root. The one registered instance is made by CVirtualFileSystemRegistration.
    CVirtualFileSystem();
    // Runs ReleaseVirtualFiles() once more and drops the root.
    ~CVirtualFileSystem() override;

    // Dispositions CREATE_NEW (an existing file: error 5), CREATE_ALWAYS (an existing file with
    // open handles: error 32), OPEN_EXISTING (missing: error 2) and OPEN_ALWAYS; any other is an
    // internal error. A folder: error 5. New files get missing folders created; CREATE_NEW and
    // CREATE_ALWAYS add FILE_ATTRIBUTE_ARCHIVE. The reserve, extra2 * 2^32 + (unsigned) extra1,
    // becomes a new file's size; a non-null templateFile is a section holding a new file's
    // contents, which the file takes over (the file is then read-only). Writing a read-only
    // file, or reading or writing against the share modes of open handles: error 32 (a file
    // created by this call stays).
    CBaseFile* OpenFile(const CUnicodeString& path, DWORD desiredAccess, DWORD shareMode,
                        SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                        DWORD flagsAndAttributes, HANDLE templateFile, int extra1,
                        int extra2) override;
    // A file that is not a CVirtualFile is an internal error.
    void CloseFile(CBaseFile* file, bool abort) override;

    // The prefix itself is the root and exists.
    bool FolderExists(const CUnicodeString& path) override;
    // With AnyAccess (0xFF00FF00) a folder answers false. Other flags must hold a sharing value
    // (0x70, else an internal error): whether the file opens with them.
    bool FileExists(const CUnicodeString& path, unsigned openFlags) override;
    // Stores exactly 0x80, or the value without 0x80. The section mode does not change.
    void SetFileAttributes(const CUnicodeString& path, DWORD attributes) override;
    DWORD GetFileAttributes(const CUnicodeString& path) override;
    // Missing: error 2; a folder: error 5; open handles: error 32.
    void DeleteFile(const CUnicodeString& path) override;
    bool TryDeleteFile(const CUnicodeString& path) override;
    // One of the paths may be native. The destination is recreated with the source's length as
    // its reserve, keeping its hidden and system bits.
    void CopyFile(const CUnicodeString& destination, const CUnicodeString& source) override;
    // CopyFile, then DeleteFile of the source on its own back-end.
    void MoveFile(const CUnicodeString& destination, const CUnicodeString& source) override;
    void ReplaceFile(const CUnicodeString& destination, const CUnicodeString& source) override;
    void RenameFile(const CUnicodeString& oldPath, const CUnicodeString& newPath) override;
    // The available page file in KB, at most 2147483647.
    int GetDiskFreeSpaceKb(const CUnicodeString& path) override;
    // Creates every missing folder; an existing one is no error whatever failIfExists says. A
    // component that is a file: error 183.
    void CreateFolder(const CUnicodeString& path, bool failIfExists) override;
    // Missing: nothing; a file: error 3; children: error 32; the root: internal error.
    void RemoveFolder(const CUnicodeString& path) override;
    // Missing or a file: error 3.
    bool IsFolderEmpty(const CUnicodeString& path) override;
    // Appends (does not replace) an entry for each child matching `pattern`, in the folder map's
    // order. "*" and "*.*" match everything; otherwise title and extension are matched apart,
    // "?" one character, "*" the rest, letters with case, and a name part shorter than the
    // pattern part never matches. A missing folder or a file adds nothing; `handler` is unused.
    void ListFolder(const CUnicodeString& folder, CArray<CFileStatus>& entries,
                    const CUnicodeString& pattern, IListFolderErrorHandler* handler) override;
    // Missing: error 2.
    void GetFileStatus(const CUnicodeString& path, CFileStatus& status) override;
    // Missing: error 2. Stores the attributes and all three times (zeros included); the size
    // stays.
    void SetFileStatus(const CUnicodeString& path, const CFileStatus& status) override;

    // Reports every node left in the tree on the debugger output and empties the tree; stays
    // usable afterwards.
    void ReleaseFiles();

private:
    // Whether the path is under the prefix; an internal error (false) otherwise.
    bool CheckPath(const CUnicodeString& path, int line) const;
    // The node the path names, or null.
    CVirtualFileBase* Resolve(const CUnicodeString& path);
    // Creates the missing folders of `folder` and returns the last; a component that is a file
    // throws error 183 with `reportPath`.
    CVirtualDirectory* CreateFolders(const CUnicodeString& folder,
                                     const CUnicodeString& reportPath);
    void Detach(CVirtualFileBase& node);
    CVirtualFileData* CreateFileData(const CUnicodeString& path, DWORD attributes,
                                     std::int64_t reserve, HANDLE templateFile);
    CBaseFile* OpenForCopy(CFileSystemBase& fileSystem, const CUnicodeString& path,
                           DWORD desiredAccess, DWORD shareMode, DWORD disposition,
                           DWORD attributes, std::int64_t reserve);
    DWORD CopyTargetAttributes(CFileSystemBase& fileSystem, const CUnicodeString& destination,
                               bool& exists);
    void ReleaseTree(CVirtualDirectory& folder);

    CObjectPtr<CVirtualDirectory> m_root;
};

// Reports and releases whatever is left in the virtual file system (the framework's shut-down
// calls it after ClearSpecialFolderCache). Each node is written to the debugger output as
// "Undeleted object in virtual file system: <path>" (silent under DF_NoDebugTrace), depth first.
// Nodes still referenced by open handles live on until those close. The virtual file system
// stays usable.
void ReleaseVirtualFiles();

// Registers the virtual back-end before the static objects of every source that includes this
// header, so that virtual paths work in their static initialisers too. The back-end itself is
// created on first registration and destroyed at process exit after those objects (its
// destructor reports and releases what is left).
class CVirtualFileSystemRegistration {
public:
    CVirtualFileSystemRegistration();
};
static CVirtualFileSystemRegistration s_virtualFileSystemRegistration;

}  // namespace Kst
