/*
 * Loads DLLs and looks up their exported functions, with two ways of telling the caller about
 * failure. CDll keeps one module handle that Load fills, the lookups use and Free clears; a failed
 * load or GetFunction is raised as an error, while HasFunction only answers yes or no.
 * LoadSystemLibrary and GetSystemFunction raise nothing: they return null and leave the cause in
 * the thread's last error. Wide function names are turned into ANSI first, because GetProcAddress
 * takes no others.
 */
#include "DllTools.h"

#include "Array.h"
#include "Errors.h"
#include "Framework.h"
#include "Message.h"

#include <cwchar>

namespace Kst {

namespace {

const wchar_t kSource[] = L"Src\\DllTools";

// The exported name in the ANSI code page, zero-terminated.
void ToAnsiName(const CUnicodeString& name, CArray<char>& ansi) {
    const int needed =
        ::WideCharToMultiByte(CP_ACP, 0, name.Ptr(), name.Length(), nullptr, 0, nullptr, nullptr);
    // Given an explicit length, WideCharToMultiByte neither counts nor writes a terminator, so one
    // element is added for it. An empty name or a failed conversion leaves just the terminator.
    ansi.SetSize((needed > 0 ? needed : 0) + 1);
    if (needed > 0)
        ::WideCharToMultiByte(CP_ACP, 0, name.Ptr(), name.Length(), ansi.GetPtr(), needed,
                              nullptr, nullptr);
    ansi[ansi.Size() - 1] = '\0';
}

}  // namespace

CDll::CDll(const CUnicodeString& path) { Load(path); }

CDll::~CDll() { CDll::Free(); }

void CDll::Load(const CUnicodeString& path) {
    // A filled object refuses a second library; Free must come first, or the old handle would be
    // lost.
    if (!Assert(m_module == nullptr, kSource, 34))
        return;
    m_ownership = O_Loaded;
    // A library's start-up code may run framework code that changes the thread's error mode;
    // the caller's mode is put back before the outcome is raised.
    CThreadErrorFlags& flags = GetThreadErrorFlags();
    const bool noExceptions = flags.NoExceptions;
    const HMODULE module = ::LoadLibraryExW(path.Ptr(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD error = ::GetLastError();
    flags.NoExceptions = noExceptions;
    // Stored before the check, so that a failed load leaves the object empty and a later Free does
    // nothing.
    m_module = module;
    ::SetLastError(error);
    CheckLastError(module != nullptr);
}

void CDll::Free() {
    if (m_module == nullptr)
        return;
    // An attached module is not this object's to unload, so its handle is only forgotten.
    if (m_ownership == O_Loaded)
        ::FreeLibrary(m_module);
    else
        Assert(m_ownership == O_Attached, kSource, 81);
    m_module = nullptr;
}

CUnicodeString CDll::GetFileName() const {
    if (!Assert(m_module != nullptr, kSource, 89))
        return CUnicodeString();
    // The path may be longer than MAX_PATH; grow until it fits.
    CUnicodeString path;
    for (int capacity = MAX_PATH;; capacity *= 2) {
        wchar_t* buffer = path.GetBuffer(capacity);
        const DWORD length =
            ::GetModuleFileNameW(m_module, buffer, static_cast<DWORD>(capacity) + 1);
        if (length == 0) {
            path.SetLength(0);
            return path;
        }
        // A cut-off path returns the full buffer size: with capacity 260 the call is given 261 and
        // returns 261, so the loop goes on with 520.
        if (length <= static_cast<DWORD>(capacity)) {
            path.SetLength(static_cast<int>(length));
            return path;
        }
    }
}

FARPROC CDll::GetFunction(const CUnicodeString& name) const {
    CArray<char> ansi;
    ToAnsiName(name, ansi);
    return GetFunction(ansi.GetPtr());
}

FARPROC CDll::GetFunction(const char* name) const {
    if (!Assert(m_module != nullptr, kSource, 101))
        return nullptr;
    const FARPROC function = ::GetProcAddress(m_module, name);
    if (function == nullptr) {
        const CUnicodeString text = GetFileName() + L" (" + CUnicodeString(name) + L")";
        // Returns instead of throwing where errors may not be thrown; the caller then gets null.
        ThrowMessage(ERR_CANT_LOAD_DLL, text.Ptr(), L"", L"");
    }
    return function;
}

bool CDll::HasFunction(const CUnicodeString& name) const {
    CArray<char> ansi;
    ToAnsiName(name, ansi);
    return HasFunction(ansi.GetPtr());
}

bool CDll::HasFunction(const char* name) const {
    if (!Assert(m_module != nullptr, kSource, 118))
        return false;
    return ::GetProcAddress(m_module, name) != nullptr;
}

// --- System libraries

bool RestrictLibrarySearchToSystemFolder() {
    ::SetDllDirectoryW(L"");
    // Looked up at run time: kernel32 of Windows 7 has it only with update KB2533623.
    const FARPROC address =
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    if (address == nullptr)
        return false;
    const auto setDefaultDllDirectories = reinterpret_cast<decltype(&::SetDefaultDllDirectories)>(
        reinterpret_cast<void (*)()>(address));
    return setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

HMODULE LoadSystemLibrary(const wchar_t* fileName) {
    HMODULE module = ::LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER)
        return module;
    // Windows 7 without update KB2533623 knows no search flags: name the file in the system
    // folder, whose libraries then also serve its imports.
    wchar_t path[MAX_PATH * 2];
    const UINT folderLength = ::GetSystemDirectoryW(path, MAX_PATH);
    const size_t nameLength = std::wcslen(fileName);
    // With both lengths at most 259, the longest result is 259 + 1 + 259 characters and the
    // terminator, exactly the 520 of the buffer.
    if (folderLength == 0 || folderLength >= MAX_PATH || nameLength >= MAX_PATH) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    path[folderLength] = L'\\';
    std::wmemcpy(path + folderLength + 1, fileName, nameLength + 1);
    return ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

FARPROC GetSystemFunction(const wchar_t* fileName, const char* name) {
    const HMODULE module = LoadSystemLibrary(fileName);
    if (module == nullptr)
        return nullptr;
    const FARPROC address = ::GetProcAddress(module, name);
    // On success the library stays loaded, since the address is valid only that long. On failure
    // the reference is given back, and the lookup's error is saved across FreeLibrary.
    if (address == nullptr) {
        const DWORD error = ::GetLastError();
        ::FreeLibrary(module);
        ::SetLastError(error);
    }
    return address;
}

}  // namespace Kst
