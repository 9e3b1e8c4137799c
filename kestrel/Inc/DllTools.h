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
#pragma once

#include "KestrelWindows.h"
#include "UnicodeString.h"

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

}  // namespace Kst
