// Process-wide switches that exist from static initialisation on.
#include "Framework.h"

#include "Alloc.h"
#include "CriticalSection.h"
#include "Errors.h"
#include "RegistryKey.h"
#include "ThreadObject.h"
#include "UnicodeString.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

namespace Kst {

namespace {

volatile unsigned s_debugFlags = kInitialDebugFlags;
volatile bool s_consoleMode = false;
volatile bool s_throwInternalErrors = true;
volatile TFrameworkState s_frameworkState = FS_NotInitialized;
HMODULE s_frameworkModule = nullptr;

// The locks are created on first use and never deleted: messages and errors may still be raised
// by static destructors at process end.
CProcessCriticalSection& FrameworkLock() {
    static CProcessCriticalSection section;
    return section;
}

CProcessCriticalSection& TitleLock() {
    static CProcessCriticalSection section;
    return section;
}

CProcessCriticalSection& SettingsLock() {
    static CProcessCriticalSection section;
    return section;
}


// Assertion lines of the registry paths: a getter called while the framework is not usable, a
// setter given null.
const int kLineRegistryPathUnusable = 212;
const int kLineRegistryPathNull = 226;

enum TRegistryPathSlot { RP_User, RP_Machine, RP_UserBase, RP_MachineBase, RP_Count };

CUnicodeString& RegistryPath(TRegistryPathSlot slot) {
    static CUnicodeString paths[RP_Count];
    return paths[slot];
}

CUnicodeString GetRegistryPath(TRegistryPathSlot slot) {
    Assert(IsFrameworkUsable(), L"Src\\KestrelStatic", kLineRegistryPathUnusable);
    CCriticalSectionLock lock(SettingsLock());
    return RegistryPath(slot);
}

void SetRegistryPath(TRegistryPathSlot slot, const wchar_t* path) {
    if (!Assert(path != nullptr, L"Src\\KestrelStatic", kLineRegistryPathNull))
        return;
    // The paths outlive any thread-private heap that may be current here.
    CMemoryManagerSwitch defaultManager;
    CUnicodeString text(path);
    CCriticalSectionLock lock(SettingsLock());
    RegistryPath(slot) = text;
}


CUnicodeString& ApplicationTitle() {
    static CUnicodeString title;
    return title;
}

// Made once, so that the caption of an out-of-memory report needs no allocation.
const CUnicodeString& DefaultCaption() {
    static const CUnicodeString caption(L"Kestrel");
    return caption;
}

// The debug settings key chosen with SetDebugSettingsKeyPath; null while the default is used.
// Never freed: log lines and stop modes read the settings from static destructors too.
CUnicodeString* s_debugSettingsKeyPath = nullptr;

CUnicodeString DefaultDebugSettingsKeyPath() {
    return CUnicodeString(L"Software\\Orvan") + L"\\" + L"Kestrel";
}

CUnicodeString ReadSetting(HKEY root, const wchar_t* valueName) {
    const CUnicodeString keyPath = GetDebugSettingsKeyPath();
    CRegistryKey key;
    key.Open(root, keyPath.Ptr(), RKM_Read);
    return key.GetString(valueName, L"");
}

// Touched during static initialisation so that the caption exists before any error is shown.
const bool s_captionMade = (DefaultCaption(), true);

}  // namespace

// ---------------------------------------------------------------------------------------------
// Framework state

void EnterFrameworkLock() { FrameworkLock().Enter(); }
void LeaveFrameworkLock() { FrameworkLock().Leave(); }

TFrameworkState GetFrameworkState() {
    CFrameworkLock lock;
    return s_frameworkState;
}

void SetFrameworkState(TFrameworkState state) {
    CFrameworkLock lock;
    s_frameworkState = state;
}

bool IsFrameworkInitialized() { return GetFrameworkState() == FS_Initialized; }

bool IsFrameworkUsable() {
    TFrameworkState state = GetFrameworkState();
    return state == FS_Initialized || state == FS_ShuttingDown;
}

// ---------------------------------------------------------------------------------------------
// Debug flags and settings

unsigned GetDebugFlags() { return s_debugFlags; }
void SetDebugFlags(unsigned flags) { s_debugFlags = flags; }

CUnicodeString ReadDebugSetting(const wchar_t* valueName) {
    return ReadSetting(HKEY_CURRENT_USER, valueName);
}

CUnicodeString ReadMachineDebugSetting(const wchar_t* valueName) {
    return ReadSetting(HKEY_LOCAL_MACHINE, valueName);
}

void SetDebugSettingsKeyPath(const wchar_t* keyPath) {
    // The path outlives any thread-private heap that may be current here.
    CMemoryManagerSwitch defaultManager;
    const bool isDefault = keyPath == nullptr || DefaultDebugSettingsKeyPath() == keyPath;
    CUnicodeString* chosen = isDefault ? nullptr : new CUnicodeString(keyPath);
    CUnicodeString* previous;
    {
        CCriticalSectionLock lock(SettingsLock());
        previous = s_debugSettingsKeyPath;
        s_debugSettingsKeyPath = chosen;
    }
    delete previous;
}

CUnicodeString GetDebugSettingsKeyPath() {
    {
        CCriticalSectionLock lock(SettingsLock());
        if (s_debugSettingsKeyPath != nullptr)
            return *s_debugSettingsKeyPath;
    }
    return DefaultDebugSettingsKeyPath();
}

// ---------------------------------------------------------------------------------------------
// Registry paths

CUnicodeString GetUserRegistryPath() { return GetRegistryPath(RP_User); }
CUnicodeString GetMachineRegistryPath() { return GetRegistryPath(RP_Machine); }
CUnicodeString GetUserRegistryBasePath() { return GetRegistryPath(RP_UserBase); }
CUnicodeString GetMachineRegistryBasePath() { return GetRegistryPath(RP_MachineBase); }

void SetUserRegistryPath(const wchar_t* path) { SetRegistryPath(RP_User, path); }
void SetMachineRegistryPath(const wchar_t* path) { SetRegistryPath(RP_Machine, path); }
void SetUserRegistryBasePath(const wchar_t* path) { SetRegistryPath(RP_UserBase, path); }
void SetMachineRegistryBasePath(const wchar_t* path) { SetRegistryPath(RP_MachineBase, path); }

// ---------------------------------------------------------------------------------------------
// Throwing errors

bool GetThrowInternalErrors() { return s_throwInternalErrors; }
void SetThrowInternalErrors(bool throwErrors) { s_throwInternalErrors = throwErrors; }

CThreadErrorFlags& GetThreadErrorFlags() {
    // Never destroyed: static destructors may still raise errors.
    static CThreadObject<CThreadErrorFlags>* const flags =
        new CThreadObject<CThreadErrorFlags>(CThreadErrorFlags{false, false});
    return flags->Get();
}

bool CanThrowErrors() { return s_throwInternalErrors && !GetThreadErrorFlags().NoExceptions; }

// ---------------------------------------------------------------------------------------------
// Application title and framework module

void SetApplicationTitle(const CUnicodeString& title) {
    CCriticalSectionLock lock(TitleLock());
    ApplicationTitle() = title;
}

bool HasApplicationTitle() {
    CCriticalSectionLock lock(TitleLock());
    return !ApplicationTitle().IsEmpty();
}

CUnicodeString GetApplicationTitle() {
    CCriticalSectionLock lock(TitleLock());
    const CUnicodeString& title = ApplicationTitle();
    return title.IsEmpty() ? DefaultCaption() : title;
}

void SetFrameworkModule(HMODULE module) {
    HMODULE previous = s_frameworkModule;
    s_frameworkModule = module;
    Assert(previous == nullptr || previous == module, L"Src\\KestrelStatic", 29);
}

HMODULE GetFrameworkModule() {
    if (!s_frameworkModule)
        s_frameworkModule = ::GetModuleHandleW(nullptr);
    return s_frameworkModule;
}

HMODULE GetFrameworkModuleChecked() {
    HMODULE module = GetFrameworkModule();
    Assert(module != nullptr, L"Src\\KestrelStatic", 50);
    return module;
}

// ---------------------------------------------------------------------------------------------
// Console and debugger trace

void SetConsoleApplication(bool console) { s_consoleMode = console; }
bool IsConsoleMode() { return s_consoleMode; }

void DebugTrace(const wchar_t* format, ...) {
    if (IsDebugFlagSet(DF_NoDebugTrace))
        return;
    // Plain runtime-heap storage: the trace must work before and after the memory managers.
    std::vector<wchar_t> buffer(512);
    for (;;) {
        va_list args;
        va_start(args, format);
        int written = _vsnwprintf(buffer.data(), buffer.size() - 1, format, args);
        va_end(args);
        if (written >= 0) {
            buffer[written] = L'\0';
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    ::OutputDebugStringW(buffer.data());
}

}  // namespace Kst
