// Framework start-up and shut-down, and the process-wide switches of the framework: the framework
// state, the debug flag word and the debug settings in the registry, the registry paths, whether
// errors may be thrown, the application title, the framework module, the console flag and the
// debugger trace.
//
// The application's main function calls InitializeFramework once before it uses the framework
// and DeinitializeFramework once before it returns. Calls nest: only the first start-up and the
// last shut-down do the work. A failed start-up leaves the framework unusable for the rest of
// the process.
//
// Everything else here exists from static initialisation on and may be used before the framework
// is initialised (the registry-path getters excepted). The flag word, the console flag and
// ThrowInternalErrors are plain variables read and written without a lock; the framework state
// and the initialisation count are guarded by the framework lock, the registry paths by the
// settings lock, the title by the title lock. Each thread has its own CThreadErrorFlags.
#pragma once

#include "KestrelWindows.h"

namespace Kst {

class CUnicodeString;

// ---------------------------------------------------------------------------------------------
// Framework state

enum TFrameworkState : int {
    FS_NotInitialized = 0,  // never initialised in this process
    FS_Initializing = 1,    // the first InitializeFramework call is running
    FS_Initialized = 2,     // initialisation succeeded; the framework is usable
    FS_Failed = 3,          // initialisation failed; unusable for the rest of the process
    FS_ShuttingDown = 4,    // the last DeinitializeFramework call is running
    FS_Deinitialized = 5,   // shut down; may be initialised again
};

// The framework lock (recursive): guards the state and whatever start-up and shut-down change.
void EnterFrameworkLock();
void LeaveFrameworkLock();

class CFrameworkLock {
public:
    CFrameworkLock() { EnterFrameworkLock(); }
    ~CFrameworkLock() { LeaveFrameworkLock(); }
    CFrameworkLock(const CFrameworkLock&) = delete;
    CFrameworkLock& operator=(const CFrameworkLock&) = delete;
};

// The state, FS_NotInitialized when the process starts. Start-up and shut-down set it while
// holding the framework lock; the readers take the lock.
TFrameworkState GetFrameworkState();
void SetFrameworkState(TFrameworkState state);
// The state is FS_Initialized.
bool IsFrameworkInitialized();
// The state is FS_Initialized or FS_ShuttingDown: resource texts may be used.
bool IsFrameworkUsable();

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down

// Starts the framework, or counts one more user when it runs already. The first call reads the
// debug flags and "SetLocale" from the user's debug settings, installs the framework's terminate
// and invalid-parameter handlers, sets the registry paths (null selects the default
// "Software\Orvan\<executable title>", the title spelt as the file is on disk) and runs the
// initialisation functions of the framework modules. A later call only runs the initialisation
// functions of modules added since.
//
// Returns whether the framework is initialised afterwards. Every framework exception on the way
// is reported through the current message handler (ReportException) and makes the start-up fail;
// the state is then FS_Failed for good: every later call returns false and DeinitializeFramework
// does nothing. Each call adds to the count, a failing one too. A first call in any state other
// than FS_NotInitialized or FS_Deinitialized (for instance from a termination function while the
// framework shuts down) is an internal error.
bool InitializeFramework(const wchar_t* userRegistryPath, const wchar_t* machineRegistryPath);

// Undoes one successful InitializeFramework. The last one runs the termination functions of the
// framework modules, puts back the handlers that were current before start-up and leaves the
// state FS_Deinitialized, from where InitializeFramework may start again. Does nothing unless
// the state is FS_Initialized. Errors of its steps are reported, not thrown, and do not keep the
// later steps from running.
void DeinitializeFramework();

// How many InitializeFramework calls are not yet matched by a DeinitializeFramework (failed
// calls included); under the framework lock.
int GetFrameworkInitializationCount();

// ---------------------------------------------------------------------------------------------
// Debug flags and settings

// Bits of the debug flag word.
enum TDebugFlag : unsigned {
    DF_KeepTempFiles = 0x1,
    DF_SaveUndefinedMessages = 0x2,
    DF_WalkHeapOnLeaks = 0x4,
    DF_EnableHeapSwitching = 0x8,
    DF_ShowHeapMemoryLeaks = 0x10,
    DF_BreakOnMemoryException = 0x20,
    DF_Reserved40 = 0x40,
    DF_UnloadLibraries = 0x80,
    DF_CheckAllResourceModulesExistance = 0x100,
    DF_ReportMemoryErrorInMessageBox = 0x200,
    DF_SaveAllMessages = 0x400,
    DF_CheckMessagesParamsCount = 0x800,
    DF_Reserved1000 = 0x1000,
    DF_NoDebugTrace = 0x2000,
    DF_RecordClassUsers = 0x4000,
    DF_CreateMinidumpOnInternalError = 0x8000,
};

const unsigned kInitialDebugFlags = 0x148;

unsigned GetDebugFlags();
void SetDebugFlags(unsigned flags);
inline bool IsDebugFlagSet(unsigned flag) { return (GetDebugFlags() & flag) != 0; }

// The string value `valueName` under HKEY_CURRENT_USER in the debug settings key; empty when the
// key or the value is missing or the value is not a string.
CUnicodeString ReadDebugSetting(const wchar_t* valueName);
// The same under HKEY_LOCAL_MACHINE.
CUnicodeString ReadMachineDebugSetting(const wchar_t* valueName);

// The debug settings key: "Software\Orvan\Kestrel" (under both roots) unless the process chose
// another one. The switches there are machine-wide: a program that must not see, or must not
// show, the switches of other programs running beside it (a test program, for one) selects a key
// of its own before it starts the framework. Null (or the default path) selects the default
// again. Under the settings lock; a chosen path is kept (never freed at exit) until another is
// chosen.
void SetDebugSettingsKeyPath(const wchar_t* keyPath);
CUnicodeString GetDebugSettingsKeyPath();

// ---------------------------------------------------------------------------------------------
// Registry paths

// The registry keys of the application's settings: the user path under HKEY_CURRENT_USER, the
// machine path under HKEY_LOCAL_MACHINE, and a second pair (the base paths) that start-up sets to
// the same two values. Start-up stores them; the getters need the framework usable
// (IsFrameworkUsable) and raise an internal error otherwise (the stored text is returned all the
// same). A null argument to a setter is an internal error and changes nothing. All under the
// settings lock; the stored strings come from the default memory manager.
CUnicodeString GetUserRegistryPath();
CUnicodeString GetMachineRegistryPath();
CUnicodeString GetUserRegistryBasePath();
CUnicodeString GetMachineRegistryBasePath();
void SetUserRegistryPath(const wchar_t* path);
void SetMachineRegistryPath(const wchar_t* path);
void SetUserRegistryBasePath(const wchar_t* path);
void SetMachineRegistryBasePath(const wchar_t* path);

// ---------------------------------------------------------------------------------------------
// Throwing errors

// ThrowInternalErrors: true from program start. While it is false (and on a thread whose
// NoExceptions flag is set) errors are shown at once instead of thrown.
bool GetThrowInternalErrors();
void SetThrowInternalErrors(bool throwErrors);

// A thread's error flags, both false when the thread first asks.
struct CThreadErrorFlags {
    bool ErrorShown;    // an error was shown on this thread because it could not be thrown
    bool NoExceptions;  // errors on this thread are shown instead of thrown
};

// The calling thread's flags. The reference stays valid while the thread runs.
CThreadErrorFlags& GetThreadErrorFlags();

// ThrowInternalErrors is on and the calling thread's NoExceptions is off.
bool CanThrowErrors();

// ---------------------------------------------------------------------------------------------
// Application title and framework module

// The title under the title lock. GetApplicationTitle gives "Kestrel" while the title is empty;
// that is the caption of every message.
void SetApplicationTitle(const CUnicodeString& title);
bool HasApplicationTitle();
CUnicodeString GetApplicationTitle();

// The module (executable or DLL) the framework is linked into. Setting a module other than one
// already set is an internal error; the new module is stored all the same.
void SetFrameworkModule(HMODULE module);
// The module set, or the executable's handle, taken and kept on first use when none was set.
HMODULE GetFrameworkModule();
// As GetFrameworkModule; a null module is an internal error.
HMODULE GetFrameworkModuleChecked();

// ---------------------------------------------------------------------------------------------
// Console and debugger trace

// The console flag: set by console programs; while it is set, fatal errors show no message box.
void SetConsoleApplication(bool console);
bool IsConsoleMode();

// Formats like wide printf (a buffer from 512 characters, doubled until the text fits) and
// writes the text with OutputDebugStringW. Silent while DF_NoDebugTrace is set.
void DebugTrace(const wchar_t* format, ...);

}  // namespace Kst
