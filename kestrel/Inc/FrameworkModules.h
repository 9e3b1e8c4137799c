// Framework modules and library loading.
//
// A framework module is a DLL, or a statically linked part of the program, that wants to run code
// once the framework is initialised and again when it shuts down. It says so by registering an
// initialisation and a termination function (RegisterModule from the DLL's start-up code,
// RegisterStaticModule with an address inside a static part). DLLs loaded through
// LoadFrameworkLibrary are counted in the same table and freed as often as they were loaded when
// the framework shuts down.
//
// Library paths are resolved in this order:
//   1. a path with a drive and root folder ('C:\x') or a UNC path is used as given;
//   2. the library search path (SetLibrarySearchPath), when it is not empty;
//   3. the framework module's folder;
//   4. the system's search order.
// A path found nowhere fails without LoadLibraryW being called. The load itself runs with the
// process default memory manager current and keeps the calling thread's NoExceptions flag, so a
// DLL's start-up code cannot change the caller's thread state; a failed load leaves the load
// error as the thread's last error.
//
// Thread safety: the module table and the search path are guarded by the framework lock
// (Framework.h). Initialisation and termination functions and FreeLibrary run with that lock left,
// so they may load further modules and call into the framework.
#pragma once

#include "Array.h"
#include "KestrelWindows.h"
#include "UnicodeString.h"

namespace Kst {

// A module's initialisation or termination function. It may throw a CException*.
using TModuleFunction = void (*)();

// ---------------------------------------------------------------------------------------------
// Registration

// Adds a DLL to the module table. A module already present is not added again; registering it
// with other functions than before is an internal error.
void RegisterModule(HMODULE module, TModuleFunction initFunction,
                    TModuleFunction terminationFunction);
// The same for a statically linked part, identified by any address inside it; matched only
// among static entries.
void RegisterStaticModule(const void* address, TModuleFunction initFunction,
                          TModuleFunction terminationFunction);
// Removes the entry without calling its termination function. A module that is not in the table
// is an internal error.
void UnregisterModule(HMODULE module);
void UnregisterStaticModule(const void* address);

// One entry of the module table, as GetFrameworkModuleEntries reports it.
struct CFrameworkModuleEntry {
    const void* Module;                   // the module handle, or the address of a static part
    int LoadCount;                        // loads through LoadFrameworkLibrary not yet freed
    TModuleFunction InitFunction;         // may be null
    TModuleFunction TerminationFunction;  // may be null
    bool Initialized;                     // the initialisation function has run (or was due)
    bool IsStatic;                        // a static part rather than a DLL
};

// A copy of the table, in registration order.
void GetFrameworkModuleEntries(CArray<CFrameworkModuleEntry>& entries);

// ---------------------------------------------------------------------------------------------
// Loading

// Resolves `path` (see above), loads the DLL and counts the load in the module table; when the
// framework is initialised, new modules are initialised at once. Null when the DLL was not found
// or did not load; GetLastError then tells why (ERROR_MOD_NOT_FOUND when nothing was found).
HMODULE LoadFrameworkLibrary(const wchar_t* path);
// As LoadFrameworkLibrary; a failure raises ERR_CANT_LOAD_DLL with the path and the system text
// of the error. Where errors are shown instead of thrown, null is returned after the message.
HMODULE LoadFrameworkLibraryOrThrow(const wchar_t* path);

// The folders searched before the framework module's folder: a ';'-separated list as SearchPathW
// takes it. Empty when the process starts.
void SetLibrarySearchPath(const CUnicodeString& folders);
CUnicodeString GetLibrarySearchPath();

// The full path `path` resolves to, or "" when it is found nowhere. The path is not loaded.
CUnicodeString ResolveLibraryPath(const wchar_t* path);
// Loads a resolved path with LoadLibraryW under the care described above, without touching the
// module table. Null on failure, with the load error as the thread's last error.
HMODULE LoadResolvedLibrary(const CUnicodeString& fullPath);

// ---------------------------------------------------------------------------------------------
// The loops run by framework start-up and shut-down. The caller holds the framework lock once;
// both leave it while module code runs and hold it again when they return.

// Runs the initialisation function of every entry not initialised yet, in table order, including
// entries added meanwhile. A CException* from a function is reported and deleted and ends the
// loop: the entries after it stay uninitialised and the result is false.
bool RunModuleInitialization();

// Runs the termination functions of the initialised entries from the last to the first
// (exceptions are reported and deleted and the walk goes on), empties the object factory's usage
// table, frees every DLL as often as it was loaded, and drops the DLL entries whose module is no
// longer loaded. Static entries and modules still loaded elsewhere stay, uninitialised, with a
// load count of 0.
void RunModuleTermination();

}  // namespace Kst
