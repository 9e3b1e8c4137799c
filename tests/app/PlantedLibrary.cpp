// A library planted where an elevated program must not look for libraries: copied under the
// names of system libraries beside the utility and into the current folder. When any process
// loads it, it leaves the marker "<its own path>.loaded". It needs nothing but kernel32 and has
// no runtime, so that a copy named like any other library can still be loaded.
#include <windows.h>

extern "C" BOOL WINAPI PlantedLibraryEntry(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t path[MAX_PATH + 16];
    const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    ::lstrcatW(path, L".loaded");
    const HANDLE marker =
        ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE)
        ::CloseHandle(marker);
    return TRUE;
}
