// Temporary files and folders: the registries, name generation, creation and clean-up.
#include "TempFile.h"

#include "Alloc.h"
#include "CriticalSection.h"
#include "Errors.h"
#include "File.h"
#include "FileSystem.h"
#include "Framework.h"
#include "HashTable.h"
#include "Message.h"

#include <cwctype>

namespace Kst {

namespace {

const wchar_t kSourceFile[] = L"Src\\TempFile";
// Checks: the performance counter failed; releasing or committing an unregistered file or
// folder; the path of a CTempFile that owns nothing.
const int kLineCounterFailed = 48;
const int kLineReleaseUnregisteredFile = 231;
const int kLineReleaseUnregisteredFolder = 244;
const int kLineCommitUnregisteredFile = 262;
const int kLineCommitUnregisteredFolder = 279;
const int kLineNoPath = 352;

const wchar_t kNameAlphabet[] = L"0123456789qwertyuiopasdfghjklzxcvbnm+-=_";
const unsigned kNameAlphabetSize = 40;
const int kNamePartLength = 5;

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

// The registries' key relation: equality is ComparePaths; the hash must agree with it, so it
// folds each unit the way ComparePaths does (lower case, "/" as "\") before taking the upper
// case, and leaves out every trailing separator.
struct CTempPathKey {
    static unsigned Hash(const CUnicodeString& path) {
        const wchar_t* text = path.Ptr();
        int length = path.Length();
        while (length > 0 && IsSeparator(text[length - 1]))
            --length;
        unsigned hash = 0;
        for (int i = 0; i < length; ++i) {
            wchar_t ch = IsSeparator(text[i]) ? L'\\' : text[i];
            ch = static_cast<wchar_t>(std::towupper(std::towlower(ch)));
            hash = hash * 33 + (static_cast<unsigned>(ch) & 0xFFFF);
        }
        return hash;
    }
    static bool Equal(const CUnicodeString& left, const CUnicodeString& right) {
        return FileSystem::ComparePaths(left, right) == 0;
    }
};

using CTempRegistry = CHashTable<CUnicodeString, CurrentMemoryManager, CTempPathKey>;

enum TTempKind { TK_File, TK_Folder };

// Created on first use and never deleted: static destructors may still release items.
CProcessCriticalSection& TempFilesLock() {
    static CProcessCriticalSection section;
    return section;
}

// Everything below is guarded by TempFilesLock().
CUnicodeString& ConfiguredRoot() {
    static CUnicodeString root;
    return root;
}

// The registries live from the first registration to the framework's shut-down.
CTempRegistry* s_registries[2] = {nullptr, nullptr};

CTempRegistry& Registry(TTempKind kind) {
    CTempRegistry*& registry = s_registries[kind];
    if (!registry) {
        CMemoryManagerSwitch defaultManager;
        registry = new CTempRegistry;
    }
    return *registry;
}

bool IsRegistered(TTempKind kind, const CUnicodeString& path) {
    return s_registries[kind] != nullptr && s_registries[kind]->Has(path);
}

// Adds a path unless it is registered already; returns whether it was added. The stored copy is
// made with the default manager current, so it never lives in a thread-private heap.
bool Register(TTempKind kind, const CUnicodeString& path) {
    CMemoryManagerSwitch defaultManager;
    CTempRegistry& registry = Registry(kind);
    if (registry.Has(path))
        return false;
    registry.Add(CUnicodeString(path.Ptr(), path.Length()));
    return true;
}

void Unregister(TTempKind kind, const CUnicodeString& path) {
    if (s_registries[kind]) {
        CMemoryManagerSwitch defaultManager;
        s_registries[kind]->Delete(path);
    }
}

// Where the deletion warnings go. Nothing listens; the item simply stays on disk.
void TraceTempWarning(const wchar_t* /*format*/, const CUnicodeString& /*path*/) {}

// Removes a registered item and deletes it from disk; a failing deletion is swallowed.
void DeleteRegistered(TTempKind kind, const CUnicodeString& registeredPath) {
    // The registry's copy dies with its entry.
    CUnicodeString path = registeredPath;
    Unregister(kind, path);
    try {
        if (kind == TK_File)
            FileSystem::DeleteFile(path);
        else
            FileSystem::DeleteFolder(path, true);
    } catch (CException* e) {
        delete e;
        TraceTempWarning(kind == TK_File ? L"Warning: Can't delete temporary file %s\n"
                                         : L"Warning: Can't delete temporary directory %s\n",
                         path);
    }
}

void DeleteAllRegistered(TTempKind kind) {
    if (!s_registries[kind])
        return;
    // Deleting entries while walking the table would disturb the walk.
    CArray<CUnicodeString> paths;
    for (const auto& node : *s_registries[kind])
        paths.Add(node.Key());
    for (int i = 0; i < paths.Size(); ++i)
        DeleteRegistered(kind, paths[i]);
}

void ForgetAll(TTempKind kind) {
    if (s_registries[kind]) {
        CMemoryManagerSwitch defaultManager;
        s_registries[kind]->DeleteAll();
    }
}

void DiscardRegistry(TTempKind kind) {
    CMemoryManagerSwitch defaultManager;
    delete s_registries[kind];
    s_registries[kind] = nullptr;
}

// Release and commit: the check, the disk work and the registry change under one lock.
void Release(TTempKind kind, const CUnicodeString& path, int line) {
    CCriticalSectionLock lock(TempFilesLock());
    if (!Assert(IsRegistered(kind, path), kSourceFile, line))
        return;
    if (IsDebugFlagSet(DF_KeepTempFiles))
        Unregister(kind, path);
    else
        DeleteRegistered(kind, path);
}

void Commit(TTempKind kind, const CUnicodeString& tempPath, const CUnicodeString& destination,
            int line) {
    CUnicodeString fullTempPath = tempPath;
    FileSystem::GetFullPath(fullTempPath);
    CUnicodeString fullDestination = destination;
    FileSystem::GetFullPath(fullDestination);

    CCriticalSectionLock lock(TempFilesLock());
    if (!Assert(IsRegistered(kind, fullTempPath), kSourceFile, line))
        return;
    if (FileSystem::ComparePaths(fullTempPath, fullDestination) != 0) {
        if (kind == TK_File)
            FileSystem::MoveFile(fullDestination, fullTempPath);
        else
            FileSystem::MoveFolder(fullTempPath, fullDestination);
    }
    Unregister(kind, fullTempPath);
}

TTempNameSeedSource s_seedSource = nullptr;

unsigned NextSeed() { return s_seedSource ? s_seedSource() : GetDefaultTempNameSeed(); }

// Collisions with a name someone else holds: sharing, lock violation, already exists. Creating
// a file over an existing one fails with ERROR_FILE_EXISTS, whose cause is access denied; it is a
// collision all the same, or a single leftover file would stop every creation that meets it.
bool IsNameCollision(const CFileException& e) {
    int cause = e.GetCause();
    return cause == FE_SharingViolation || cause == FE_LockViolation ||
           cause == FE_AlreadyExists || e.GetErrorCode() == ERROR_FILE_EXISTS;
}

// Ends a failed creation: a collision lets the caller try the next name, any other cause is
// thrown again with the candidate's folder.
void HandleCreationFailure(CFileException* e, const CUnicodeString& candidate) {
    bool collision = IsNameCollision(*e);
    int cause = e->GetCause();
    delete e;
    if (!collision)
        ThrowFileException(static_cast<TFileExceptionCause>(cause),
                           FileSystem::GetFolder(candidate));
}

const CUnicodeString& DefaultIfEmpty(const CUnicodeString& text, const CUnicodeString& fallback) {
    return text.IsEmpty() ? fallback : text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Name generation

CUnicodeString GetTempNamePart(unsigned number) {
    wchar_t chars[kNamePartLength];
    for (int i = 0; i < kNamePartLength; ++i) {
        chars[i] = kNameAlphabet[number % kNameAlphabetSize];
        number /= kNameAlphabetSize;
    }
    return CUnicodeString(chars, kNamePartLength);
}

CUnicodeString CTempNameSequence::Next() {
    unsigned x = m_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 15;
    m_state = x;
    return GetTempNamePart(x);
}

unsigned GetDefaultTempNameSeed() {
    LARGE_INTEGER counter;
    counter.QuadPart = 0;
    AssertLastError(::QueryPerformanceCounter(&counter) != FALSE, kSourceFile,
                    kLineCounterFailed);
    unsigned low = static_cast<unsigned>(counter.QuadPart & 0xFFFFFFFFu);
    return static_cast<unsigned>(::GetCurrentThreadId()) + 1089u * low +
           33u * static_cast<unsigned>(::GetCurrentProcessId());
}

void SetTempNameSeedSource(TTempNameSeedSource source) { s_seedSource = source; }

// ---------------------------------------------------------------------------------------------
// The temporary-files folder

CUnicodeString GetTempRoot() {
    CCriticalSectionLock lock(TempFilesLock());
    CUnicodeString root = ConfiguredRoot();
    if (!root.IsEmpty() && FileSystem::FolderExists(root))
        return root;
    try {
        CUnicodeString systemTemp = FileSystem::GetTempFolder();
        if (FileSystem::FolderExists(systemTemp))
            return systemTemp;
    } catch (CException* e) {
        delete e;
    }
    return FileSystem::GetWindowsFolder();
}

void SetTempRoot(const CUnicodeString& folder) {
    CMemoryManagerSwitch defaultManager;
    CUnicodeString copy(folder.Ptr(), folder.Length());
    CCriticalSectionLock lock(TempFilesLock());
    ConfiguredRoot() = copy;
}

// ---------------------------------------------------------------------------------------------
// Creation

CUnicodeString CreateTempFile(const CUnicodeString& prefix) {
    return CreateTempFileIn(GetTempRoot(), prefix, L"tmp");
}

CUnicodeString CreateTempFileIn(const CUnicodeString& folder, const CUnicodeString& prefix,
                                const CUnicodeString& extension) {
    CUnicodeString fullFolder = folder;
    FileSystem::GetFullPath(fullFolder);
    if (!FileSystem::FolderExists(fullFolder)) {
        ThrowMessage(ERR_CREATE_TEMP_FILE, fullFolder.Ptr());
        return CUnicodeString();
    }
    const CUnicodeString tmp(L"tmp");
    const CUnicodeString& namePrefix = DefaultIfEmpty(prefix, tmp);
    const CUnicodeString& nameExtension = DefaultIfEmpty(extension, tmp);

    CTempNameSequence names(NextSeed());
    for (;;) {
        CUnicodeString candidate =
            FileSystem::MergePath(fullFolder, namePrefix + names.Next(), nameExtension);
        CFile file;
        try {
            file.OpenEx(candidate, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        } catch (CFileException* e) {
            HandleCreationFailure(e, candidate);
            continue;
        }
        bool added;
        {
            CCriticalSectionLock lock(TempFilesLock());
            // A name still registered belongs to an item someone deleted behind our back; its
            // owner will release it, so it is not handed out twice.
            added = Register(TK_File, candidate);
        }
        file.Close();
        if (added)
            return candidate;
    }
}

CUnicodeString CreateTempFolder(const CUnicodeString& prefix) {
    return CreateTempFolderIn(GetTempRoot(), prefix);
}

CUnicodeString CreateTempFolderIn(const CUnicodeString& parent, const CUnicodeString& prefix) {
    if (!FileSystem::FolderExists(parent)) {
        ThrowMessage(ERR_CREATE_TEMP_FILE, parent.Ptr());
        return CUnicodeString();
    }
    const CUnicodeString tmp(L"tmp");
    const CUnicodeString& namePrefix = DefaultIfEmpty(prefix, tmp);

    CTempNameSequence names(NextSeed());
    for (;;) {
        CUnicodeString candidate = FileSystem::CombinePath(parent, namePrefix + names.Next());
        FileSystem::GetFullPath(candidate);
        if (FileSystem::FolderExists(candidate))
            continue;
        try {
            FileSystem::CreateFolder(candidate, true);
        } catch (CFileException* e) {
            HandleCreationFailure(e, candidate);
            continue;
        }
        CCriticalSectionLock lock(TempFilesLock());
        if (Register(TK_Folder, candidate))
            return candidate;
    }
}

// ---------------------------------------------------------------------------------------------
// Registry queries, release, commit and clean-up

bool IsTempFile(const CUnicodeString& path) {
    CCriticalSectionLock lock(TempFilesLock());
    return IsRegistered(TK_File, path);
}

bool IsTempFolder(const CUnicodeString& path) {
    CCriticalSectionLock lock(TempFilesLock());
    return IsRegistered(TK_Folder, path);
}

void ReleaseTempFile(const CUnicodeString& path) {
    Release(TK_File, path, kLineReleaseUnregisteredFile);
}

void ReleaseTempFolder(const CUnicodeString& path) {
    Release(TK_Folder, path, kLineReleaseUnregisteredFolder);
}

void CommitTempFile(const CUnicodeString& tempPath, const CUnicodeString& destination) {
    Commit(TK_File, tempPath, destination, kLineCommitUnregisteredFile);
}

void CommitTempFolder(const CUnicodeString& tempPath, const CUnicodeString& destination) {
    Commit(TK_Folder, tempPath, destination, kLineCommitUnregisteredFolder);
}

void CleanupTempFiles() {
    CCriticalSectionLock lock(TempFilesLock());
    {
        CMemoryManagerSwitch defaultManager;
        ConfiguredRoot().Empty();
    }
    if (IsDebugFlagSet(DF_KeepTempFiles)) {
        ForgetAll(TK_File);
        ForgetAll(TK_Folder);
        return;
    }
    // Files first: some may lie inside registered folders.
    DeleteAllRegistered(TK_File);
    DeleteAllRegistered(TK_Folder);
}

void InitializeTempFiles() {
    CUnicodeString folder = ReadMachineDebugSetting(L"Temp");
    if (!folder.IsEmpty())
        SetTempRoot(folder);
}

void TerminateTempFiles() {
    CCriticalSectionLock lock(TempFilesLock());
    CleanupTempFiles();
    DiscardRegistry(TK_File);
    DiscardRegistry(TK_Folder);
}

// ---------------------------------------------------------------------------------------------
// CTempFile

CTempFile::CTempFile() : m_path(CreateTempFileIn(GetTempRoot(), L"ndr", L"tmp")) {}

CTempFile::CTempFile(const CUnicodeString& folder, const CUnicodeString& prefix)
    : m_path(CreateTempFileIn(folder, prefix, L"tmp")) {}

CTempFile::CTempFile(const CUnicodeString& folder, const CUnicodeString& prefix,
                     const CUnicodeString& extension)
    : m_path(CreateTempFileIn(folder, prefix, extension)) {}

CTempFile::~CTempFile() {
    try {
        Release();
    } catch (CException* e) {
        ReportException(e);
        delete e;
    }
}

CTempFile::CTempFile(CTempFile&& other) noexcept : m_path(other.m_path) {
    other.m_path.Empty();
}

CTempFile& CTempFile::operator=(CTempFile&& other) {
    if (this != &other) {
        Release();
        m_path = other.m_path;
        other.m_path.Empty();
    }
    return *this;
}

const CUnicodeString& CTempFile::GetPath() const {
    Assert(!m_path.IsEmpty(), kSourceFile, kLineNoPath);
    return m_path;
}

void CTempFile::Commit(const CUnicodeString& destination) {
    if (!Assert(!m_path.IsEmpty(), kSourceFile, kLineNoPath))
        return;
    CommitTempFile(m_path, destination);
    m_path.Empty();
}

void CTempFile::Release() {
    if (m_path.IsEmpty())
        return;
    CUnicodeString path = m_path;
    m_path.Empty();
    ReleaseTempFile(path);
}

}  // namespace Kst
