// Dynamically loaded libraries.
//
// CDll holds one module handle. A module loaded through the object (CDll(path), Load) is freed
// by it, exactly once, on Free or in the destructor; a module attached from elsewhere is left
// loaded. Functions are found by name with GetFunction (raises when missing) or HasFunction
// (answers false).
//
// Loading keeps the calling thread's NoExceptions flag as it was, so a library's initialisation
// cannot change how errors are raised on that thread. A failed load raises through
// CheckLastError: CMemoryException for ERROR_NOT_ENOUGH_MEMORY, CLastErrorException otherwise.
//
// Using an object without a module, or loading into one that holds a module, is an internal
// error. Thread safety: an object belongs to one thread.
//
// System libraries (LoadSystemLibrary, CSystemFunction, RestrictLibrarySearchToSystemFolder)
//
// A program that runs with administrator rights must not let Windows look for a library in its
// own folder or the current folder: whoever can put a file there runs code with the program's
// rights, before its first line when the library is in the import table. Windows serves only the
// KnownDLLs from the system folder whatever the search order (of those a program needs: kernel32,
// advapi32, user32, ole32, oleaut32, msvcrt). Such a program links every other system library
// (version, userenv, dbghelp, and shell32, whose own dependencies are not known everywhere) at
// run time through CSystemFunction, never through the import table, and calls
// RestrictLibrarySearchToSystemFolder first thing in its entry function. The framework's own
// calls into those libraries go through CSystemFunction, so they are safe in any program.
#pragma once

#include "KestrelWindows.h"
#include "UnicodeString.h"

#include <atomic>

namespace Kst {

class CDll {
public:
    // Holds nothing.
    CDll() = default;
    // Loads the library at `path` (see Load).
    explicit CDll(const CUnicodeString& path);
    // Releases the module as Free does.
    virtual ~CDll();
    CDll(const CDll&) = delete;
    CDll& operator=(const CDll&) = delete;

    // Loads `path` with the search path altered to the library's folder; the object then owns
    // the module. Holding a module already is an internal error.
    void Load(const CUnicodeString& path);
    // Frees a module this object loaded, forgets an attached one; nothing held: nothing happens.
    virtual void Free();

    HMODULE GetHandle() const { return m_module; }
    bool IsLoaded() const { return m_module != nullptr; }

    // The module's full path.
    CUnicodeString GetFileName() const;

    // The exported function `name` (looked up in the ANSI code page). A missing function raises
    // ERR_CANT_LOAD_DLL with "<module path> (<name>)".
    FARPROC GetFunction(const CUnicodeString& name) const;
    FARPROC GetFunction(const char* name) const;

    // Whether the module exports `name`; never raises for a missing function.
    bool HasFunction(const CUnicodeString& name) const;
    bool HasFunction(const char* name) const;

private:
    enum TOwnership : int {
        O_Attached = 0,  // not freed here
        O_Loaded = 1,    // loaded and freed by this object
    };

    HMODULE m_module = nullptr;
    int m_ownership = O_Attached;
};

// Restricts the library search of the whole process to the system folder and takes the current
// folder out of it, so that the libraries system libraries load by name later (the shell's, for
// one) come from there too. Libraries loaded by full path load as before; libraries they import
// come from the system folder. Answers false where Windows cannot restrict the search (Windows 7
// without update KB2533623); the current folder is taken out in any case.
bool RestrictLibrarySearchToSystemFolder();

// Loads the library `fileName`, a bare file name such as L"version.dll", from the system folder
// and from nowhere else; the libraries it imports come from there too. Answers the module, or
// null with the last error set. Each successful call counts one load of the module.
HMODULE LoadSystemLibrary(const wchar_t* fileName);

// The exported function `name` of the system library `fileName`, loaded as LoadSystemLibrary
// does; null with the last error set when the library cannot be loaded or lacks the function.
// The library stays loaded once the function is found.
FARPROC GetSystemFunction(const wchar_t* fileName, const char* name);

// A function of a system library, looked up at its first use and kept. Declare one per function
// with the type of the system header, which keeps the calling convention right on x86:
//
//     static const CSystemFunction<decltype(&::GetFileVersionInfoSizeW)> getSize(
//         L"version.dll", "GetFileVersionInfoSizeW");
//     const auto function = getSize.Get();
//     if (!function) ...  // the last error tells why; treat it as a failed call
//
// Get may be called from several threads at once.
template <typename TFunction>
class CSystemFunction {
public:
    CSystemFunction(const wchar_t* fileName, const char* name) : m_fileName(fileName), m_name(name) {}
    CSystemFunction(const CSystemFunction&) = delete;
    CSystemFunction& operator=(const CSystemFunction&) = delete;

    // The function, or null with the last error set.
    TFunction Get() const {
        FARPROC address = m_address.load(std::memory_order_acquire);
        if (address == nullptr) {
            address = GetSystemFunction(m_fileName, m_name);
            if (address == nullptr)
                return nullptr;
            m_address.store(address, std::memory_order_release);
        }
        // Through the generic function type, which the compiler accepts for any function type.
        return reinterpret_cast<TFunction>(reinterpret_cast<void (*)()>(address));
    }

private:
    const wchar_t* m_fileName;
    const char* m_name;
    mutable std::atomic<FARPROC> m_address{nullptr};
};

}  // namespace Kst
