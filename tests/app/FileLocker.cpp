// FileLocker.exe <file> <ready marker> <release marker>: a helper of the utility's end-to-end
// tests. Holds <file> open without any sharing (created when missing), so that nobody else can
// open, copy over or delete it; creates <ready marker> once it holds the file, then waits until
// <release marker> exists (at most two minutes) and exits.
#include "KestrelWindows.h"

#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count != 4)
        return 2;
    HANDLE locked = ::CreateFileW(arguments[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (locked == INVALID_HANDLE_VALUE)
        return 3;
    HANDLE ready = ::CreateFileW(arguments[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE)
        return 4;
    ::CloseHandle(ready);
    for (int waited = 0; waited < 120000; waited += 50) {
        if (::GetFileAttributesW(arguments[3]) != INVALID_FILE_ATTRIBUTES)
            break;
        ::Sleep(50);
    }
    ::CloseHandle(locked);
    ::LocalFree(arguments);
    return 0;
}
