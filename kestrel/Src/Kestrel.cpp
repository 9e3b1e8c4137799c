// Framework start-up and shut-down.
//
// Both run under the framework lock from start to end; the module loops leave it while module
// code runs. ThrowInternalErrors is forced on while they run, so that a failing step always
// reaches the guard here instead of being shown half-way.
#include "Framework.h"

#include "DiagnosticLog.h"
#include "Errors.h"
#include "FileSystem.h"
#include "FrameworkModules.h"
#include "IniFile.h"
#include "InterfaceLanguages.h"
#include "Message.h"
#include "NativeFileSystem.h"
#include "TempFile.h"
#include "UnicodeString.h"
#include "VirtualFileSystem.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <exception>

namespace Kst {

namespace {

const wchar_t kSource[] = L"Src\\Kestrel";
const int kLineInitializeInWrongState = 160;

// Guarded by the framework lock.
int s_initializationCount = 0;

// The handlers that were current before start-up; null when none is saved.
std::terminate_handler s_savedTerminateHandler = nullptr;
_invalid_parameter_handler s_savedInvalidParameterHandler = nullptr;

struct CDebugFlagSetting {
    const wchar_t* Name;
    unsigned Bit;
};

// In the order they are read.
const CDebugFlagSetting kDebugFlagSettings[] = {
    {L"BreakOnMemoryException", DF_BreakOnMemoryException},
    {L"EnableHeapSwitching", DF_EnableHeapSwitching},
    {L"SaveUndefinedMessages", DF_SaveUndefinedMessages},
    {L"KeepTempFiles", DF_KeepTempFiles},
    {L"UnloadLibraries", DF_UnloadLibraries},
    {L"ShowHeapMemoryLeaks", DF_ShowHeapMemoryLeaks},
    {L"CheckAllResourceModulesExistance", DF_CheckAllResourceModulesExistance},
    {L"ReportMemoryErrorInMessageBox", DF_ReportMemoryErrorInMessageBox},
    {L"SaveAllMessages", DF_SaveAllMessages},
    {L"CheckMessagesParamsCount", DF_CheckMessagesParamsCount},
    {L"CreateMinidumpOnInternalError", DF_CreateMinidumpOnInternalError},
};

// Installed for both terminate and unexpected ends of the process: nothing can be reported
// safely any more, so a fixed text without resources or handlers.
[[noreturn]] void FrameworkTerminateHandler() {
    if (!IsConsoleMode())
        ::MessageBoxW(nullptr, L"Unhandled Internal Error", L"Kestrel",
                      MB_SYSTEMMODAL | MB_ICONERROR);
    std::abort();
}

// Keeps the runtime library from ending the process on a bad argument; the function that got it
// reports the failure through its result.
void __cdecl IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                                    std::uintptr_t) {}

// C++17 has no unexpected handler any more (dynamic exception specifications are gone), so an
// unexpected exception ends in the terminate handler as well.
void InstallProcessHandlers() {
    std::terminate_handler previousTerminate = std::set_terminate(FrameworkTerminateHandler);
    if (previousTerminate != FrameworkTerminateHandler)
        s_savedTerminateHandler = previousTerminate;
    _invalid_parameter_handler previousInvalidParameter =
        _set_invalid_parameter_handler(IgnoreInvalidParameter);
    if (previousInvalidParameter != IgnoreInvalidParameter)
        s_savedInvalidParameterHandler = previousInvalidParameter;
}

void RestoreProcessHandlers() {
    std::set_terminate(s_savedTerminateHandler);
    _set_invalid_parameter_handler(s_savedInvalidParameterHandler);
    s_savedTerminateHandler = nullptr;
    s_savedInvalidParameterHandler = nullptr;
}

void ReadDebugFlags() {
    unsigned flags = GetDebugFlags();
    for (const CDebugFlagSetting& setting : kDebugFlagSettings) {
        CUnicodeString text = ReadDebugSetting(setting.Name);
        if (text.IsEmpty())
            continue;
        bool value = false;
        if (text.ParseBool(value) && value)
            flags |= setting.Bit;
        else
            flags &= ~setting.Bit;
    }
    SetDebugFlags(flags);
}

void ApplyLocaleSetting() {
    bool value = true;
    if (ReadDebugSetting(L"SetLocale").ParseBool(value) && !value)
        return;
    std::setlocale(LC_ALL, "");
    WriteLogLine(L"Kestrel: CRT locale changed.");
}

// "Software\Orvan\<title>", the title taken from the executable's name as it is spelt on disk.
CUnicodeString GetDefaultRegistryPath() {
    CUnicodeString exePath = FileSystem::GetModuleFileName(nullptr);
    CUnicodeString title = FileSystem::GetFileTitle(FileSystem::GetTrueCasePath(exePath));
    return CUnicodeString(L"Software\\Orvan") + L"\\" + title;
}

void InitializeRegistryPaths(const wchar_t* userRegistryPath, const wchar_t* machineRegistryPath) {
    CUnicodeString defaultPath;
    if (!userRegistryPath || !machineRegistryPath)
        defaultPath = GetDefaultRegistryPath();
    CUnicodeString userPath = userRegistryPath ? CUnicodeString(userRegistryPath) : defaultPath;
    CUnicodeString machinePath =
        machineRegistryPath ? CUnicodeString(machineRegistryPath) : defaultPath;
    SetUserRegistryPath(userPath.Ptr());
    SetMachineRegistryPath(machinePath.Ptr());
    SetUserRegistryBasePath(userPath.Ptr());
    SetMachineRegistryBasePath(machinePath.Ptr());
}

// One shut-down step: a framework exception ends the step and is reported, and the next step
// runs.
template <class TStep>
void RunGuarded(TStep step) {
    try {
        step();
    } catch (CException* e) {
        ReportException(e);
        delete e;
    }
}

// The two message files of the debug flags DF_SaveAllMessages and DF_SaveUndefinedMessages,
// beside the executable. A file that cannot be written is skipped without a report.
void SaveMessageDumps() {
    try {
        const CUnicodeString exePath = FileSystem::GetExeFileName();
        if (IsDebugFlagSet(DF_SaveAllMessages)) {
            SaveMessagesTable(FileSystem::MergePath(
                FileSystem::GetFolder(exePath),
                FileSystem::GetFileTitle(exePath) + L" all messages.txt"));
            WriteLogLine(L"Kestrel: All messages saved.");
        }
        if (IsDebugFlagSet(DF_SaveUndefinedMessages)) {
            CUnicodeString path = exePath;
            FileSystem::ReplaceExtension(path, L".txt");
            SaveUndefinedMessages(path);
            WriteLogLine(L"Kestrel: Undefined messages saved.");
        }
    } catch (CFileException* e) {
        delete e;
    } catch (CException* e) {
        ReportException(e);
        delete e;
    }
}

}  // namespace

bool InitializeFramework(const wchar_t* userRegistryPath, const wchar_t* machineRegistryPath) {
    CFrameworkLock lock;
    ++s_initializationCount;
    if (s_initializationCount > 1)
        return GetFrameworkState() == FS_Initialized && RunModuleInitialization();

    // Another thread's shut-down may be running its modules with the lock left. This call then
    // takes its addition back, so that the count stays true to the start-ups that took effect
    // and a later start-up can still succeed.
    TFrameworkState state = GetFrameworkState();
    if (state != FS_NotInitialized && state != FS_Deinitialized) {
        --s_initializationCount;
        Assert(false, kSource, kLineInitializeInWrongState);
        return false;
    }
    SetFrameworkState(FS_Initializing);

    InstallProcessHandlers();
    bool savedThrowInternalErrors = GetThrowInternalErrors();
    SetThrowInternalErrors(true);

    try {
        ReadDebugFlags();
        WriteLogLine(L"Kestrel: Debug flags initialized.");
        ApplyLocaleSetting();
        InitDefaultAppDataFolders();
        WriteLogLine(L"Kestrel: Application data path initialized.");
        InitializeRegistryPaths(userRegistryPath, machineRegistryPath);
        WriteLogLine(L"Kestrel: Registry paths initialized.");
        InitializeResourceBase();
        WriteLogLine(L"Kestrel: Resource base initialized.");
        InitializeTempFiles();
        SetFrameworkState(FS_Initialized);
        if (!RunModuleInitialization())
            SetFrameworkState(FS_Failed);
        WriteLogLine(L"Kestrel: All modules initialized.");
    } catch (CException* e) {
        ReportException(e);
        delete e;
        SetFrameworkState(FS_Failed);
    }

    SetThrowInternalErrors(savedThrowInternalErrors);
    return GetFrameworkState() == FS_Initialized;
}

void DeinitializeFramework() {
    CFrameworkLock lock;
    if (GetFrameworkState() != FS_Initialized)
        return;
    if (--s_initializationCount > 0)
        return;

    WriteLogLine(L"Kestrel: Deinitializing...");
    bool savedThrowInternalErrors = GetThrowInternalErrors();
    SetFrameworkState(FS_ShuttingDown);
    SetThrowInternalErrors(true);

    SaveMessageDumps();
    RunGuarded([] {
        RunModuleTermination();
        WriteLogLine(L"Kestrel: All modules terminated.");
    });
    RunGuarded([] {
        TerminateTempFiles();
        WriteLogLine(L"Kestrel: Temporary files system terminated.");
    });
    RunGuarded([] {
        ClearSpecialFolderCache();
        ReleaseVirtualFiles();
    });

    SetThrowInternalErrors(savedThrowInternalErrors);
    RestoreProcessHandlers();
    SetFrameworkState(FS_Deinitialized);
    DeinitializeResourceBase();
    WriteLogLine(L"Kestrel: Resource base deinitialized.");
    WriteLogLine(L"Kestrel: Deinitialization complete.");
    // Last, still under the framework lock: later lookups read the "SharedFiles.ini" files again.
    ClearSharedFilesCache();
}

int GetFrameworkInitializationCount() {
    CFrameworkLock lock;
    return s_initializationCount;
}

}  // namespace Kst
