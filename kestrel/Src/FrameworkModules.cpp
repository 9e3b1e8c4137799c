// Framework modules and library loading.
#include "FrameworkModules.h"

#include "Alloc.h"
#include "DiagnosticLog.h"
#include "Errors.h"
#include "FileSystem.h"
#include "Framework.h"
#include "Message.h"
#include "ObjectFactory.h"
#include "StringConversions.h"

namespace Kst {

namespace {

using TModuleTable = CArray<CFrameworkModuleEntry, ProcessHeap>;

// Never destroyed: DLLs may still unregister while the process ends, after static destructors.
TModuleTable& ModuleTable() {
    static TModuleTable* const table = new TModuleTable();
    return *table;
}

CUnicodeString& LibrarySearchPath() {
    static CUnicodeString* const path = new CUnicodeString();
    return *path;
}

// Leaves the framework lock for its lifetime; the caller holds it once.
class CFrameworkUnlock {
public:
    CFrameworkUnlock() { LeaveFrameworkLock(); }
    ~CFrameworkUnlock() { EnterFrameworkLock(); }
    CFrameworkUnlock(const CFrameworkUnlock&) = delete;
    CFrameworkUnlock& operator=(const CFrameworkUnlock&) = delete;
};

// The index of the entry, or -1. Module handles and static addresses are matched separately: an
// address inside the executable may equal no handle, but nothing says it cannot.
int FindEntry(const void* module, bool isStatic) {
    const TModuleTable& table = ModuleTable();
    for (int i = 0; i < table.Size(); ++i) {
        if (table[i].Module == module && table[i].IsStatic == isStatic)
            return i;
    }
    return -1;
}

void AddEntry(const void* module, bool isStatic, TModuleFunction initFunction,
              TModuleFunction terminationFunction, int initLine, int terminationLine) {
    CFrameworkLock lock;
    const int index = FindEntry(module, isStatic);
    if (index >= 0) {
        const CFrameworkModuleEntry& entry = ModuleTable()[index];
        Assert(entry.InitFunction == initFunction, L"Src\\Kestrel", initLine);
        Assert(entry.TerminationFunction == terminationFunction, L"Src\\Kestrel", terminationLine);
        return;
    }
    ModuleTable().Add(
        CFrameworkModuleEntry{module, 0, initFunction, terminationFunction, false, isStatic});
}

void RemoveEntry(const void* module, bool isStatic, int line) {
    CFrameworkLock lock;
    const int index = FindEntry(module, isStatic);
    if (!Assert(index >= 0, L"Src\\Kestrel", line))
        return;
    ModuleTable().DeleteAt(index);
}

bool IsModuleStillLoaded(HMODULE module) {
    wchar_t path[MAX_PATH];
    return ::GetModuleFileNameW(module, path, MAX_PATH) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registration

void RegisterModule(HMODULE module, TModuleFunction initFunction,
                    TModuleFunction terminationFunction) {
    AddEntry(module, false, initFunction, terminationFunction, 355, 356);
}

void RegisterStaticModule(const void* address, TModuleFunction initFunction,
                          TModuleFunction terminationFunction) {
    AddEntry(address, true, initFunction, terminationFunction, 373, 374);
}

void UnregisterModule(HMODULE module) { RemoveEntry(module, false, 397); }

void UnregisterStaticModule(const void* address) { RemoveEntry(address, true, 410); }

void GetFrameworkModuleEntries(CArray<CFrameworkModuleEntry>& entries) {
    entries.DeleteAll();
    CFrameworkLock lock;
    for (const CFrameworkModuleEntry& entry : ModuleTable())
        entries.Add(entry);
}

// ---------------------------------------------------------------------------------------------
// Loading

void SetLibrarySearchPath(const CUnicodeString& folders) {
    CFrameworkLock lock;
    // The stored text outlives any thread-private heap the caller may have current.
    CMemoryManagerSwitch defaultManager;
    LibrarySearchPath() = CUnicodeString(folders.Ptr(), folders.Length());
}

CUnicodeString GetLibrarySearchPath() {
    CFrameworkLock lock;
    return LibrarySearchPath();
}

CUnicodeString ResolveLibraryPath(const wchar_t* path) {
    const CUnicodeString name(path);
    const TPathRootKind kind = FileSystem::GetPathRootKind(name);
    if (kind == PRK_DriveAbsolute || kind == PRK_Unc)
        return name;
    CUnicodeString found;
    const CUnicodeString searchPath = GetLibrarySearchPath();
    if (!searchPath.IsEmpty())
        found = FileSystem::SearchPath(searchPath.Ptr(), name.Ptr());
    if (found.IsEmpty())
        found = FileSystem::SearchPath(FileSystem::GetFrameworkModuleFolder().Ptr(), name.Ptr());
    if (found.IsEmpty())
        found = FileSystem::SearchPath(nullptr, name.Ptr());
    return found;
}

HMODULE LoadResolvedLibrary(const CUnicodeString& fullPath) {
    HMODULE module;
    DWORD error = ERROR_SUCCESS;
    {
        // A DLL's static objects and DllMain must not allocate from the caller's private heap,
        // nor leave the caller's thread raising errors differently than before.
        CMemoryManagerSwitch defaultManager;
        CThreadErrorFlags& flags = GetThreadErrorFlags();
        const bool noExceptions = flags.NoExceptions;
        module = ::LoadLibraryW(fullPath.Ptr());
        if (!module)
            error = ::GetLastError();
        flags.NoExceptions = noExceptions;
    }
    // Putting the manager back may have touched the last error; the caller wants the load's.
    if (!module)
        ::SetLastError(error);
    return module;
}

HMODULE LoadFrameworkLibrary(const wchar_t* path) {
    const CUnicodeString fullPath = ResolveLibraryPath(path);
    if (fullPath.IsEmpty()) {
        // What LoadLibraryW itself reports for a DLL it cannot find.
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const HMODULE module = LoadResolvedLibrary(fullPath);
    if (!module)
        return nullptr;

    CFrameworkLock lock;
    int index = FindEntry(module, false);
    if (index < 0)
        index = ModuleTable().Add(CFrameworkModuleEntry{module, 0, nullptr, nullptr, false, false});
    ++ModuleTable()[index].LoadCount;
    if (GetFrameworkState() == FS_Initialized) {
        CMemoryManagerSwitch defaultManager;
        // A failing initialisation has been reported; the library stays loaded and counted.
        RunModuleInitialization();
    }
    return module;
}

HMODULE LoadFrameworkLibraryOrThrow(const wchar_t* path) {
    const HMODULE module = LoadFrameworkLibrary(path);
    if (!module) {
        const DWORD error = ::GetLastError();
        ThrowMessage(ERR_CANT_LOAD_DLL, path, GetLastErrorText(error).Ptr(), L"");
    }
    return module;
}

// ---------------------------------------------------------------------------------------------
// Initialisation and termination

namespace {

CUnicodeString DescribeModuleForLog(const CFrameworkModuleEntry& entry) {
    if (entry.IsStatic)
        return CUnicodeString(L"Kestrel: Initializing static module with address ") +
               AddressToString(entry.Module);
    return CUnicodeString(L"Kestrel: Initializing ") +
           FileSystem::GetModuleFileName(static_cast<HMODULE>(const_cast<void*>(entry.Module)));
}

}  // namespace

bool RunModuleInitialization() {
    TModuleTable& table = ModuleTable();
    // The size is read again after every entry: a module's initialisation may load or register
    // further modules while the lock is left, and those are initialised by this same walk.
    for (int i = 0; i < table.Size(); ++i) {
        if (table[i].Initialized)
            continue;
        table[i].Initialized = true;
        const TModuleFunction initFunction = table[i].InitFunction;
        if (!initFunction)
            continue;
        WriteLogLine(DescribeModuleForLog(table[i]).Ptr());
        bool failed = false;
        {
            CFrameworkUnlock unlock;
            try {
                initFunction();
            } catch (CException* e) {
                ReportException(e);
                delete e;
                failed = true;
            }
        }
        if (failed)
            return false;
    }
    return true;
}

void RunModuleTermination() {
    TModuleTable& table = ModuleTable();
    for (int i = table.Size() - 1; i >= 0; --i) {
        // A termination function may have unregistered entries while the lock was left.
        if (i >= table.Size()) {
            i = table.Size();
            continue;
        }
        if (!table[i].Initialized)
            continue;
        table[i].Initialized = false;
        const TModuleFunction terminationFunction = table[i].TerminationFunction;
        if (!terminationFunction)
            continue;
        CFrameworkUnlock unlock;
        try {
            terminationFunction();
        } catch (CException* e) {
            ReportException(e);
            delete e;
        }
    }

    ClearClassUsers();

    // FreeLibrary runs DLL detach code, which may unregister itself: free from a copy. The lock
    // is left only when there is something to free, so that a start-up on another thread cannot
    // slip into a shut-down that has nothing to wait for.
    const TModuleTable loaded = table;
    bool anyToFree = false;
    for (int i = 0; i < loaded.Size(); ++i)
        anyToFree = anyToFree || (!loaded[i].IsStatic && loaded[i].LoadCount > 0);
    if (anyToFree) {
        CFrameworkUnlock unlock;
        for (int i = loaded.Size() - 1; i >= 0; --i) {
            if (loaded[i].IsStatic)
                continue;
            const HMODULE module = static_cast<HMODULE>(const_cast<void*>(loaded[i].Module));
            for (int count = 0; count < loaded[i].LoadCount; ++count)
                ::FreeLibrary(module);
        }
    }

    for (int i = table.Size() - 1; i >= 0; --i) {
        CFrameworkModuleEntry& entry = table[i];
        entry.LoadCount = 0;
        if (!entry.IsStatic &&
            !IsModuleStillLoaded(static_cast<HMODULE>(const_cast<void*>(entry.Module))))
            table.DeleteAt(i);
    }
}

}  // namespace Kst
