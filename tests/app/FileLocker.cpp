// FileLocker.exe [/folder] <path> <ready marker> <release marker>: a helper of the utility's
// end-to-end tests. Holds <path> open until <release marker> exists (at most two minutes), after
// creating <ready marker> once it holds it.
//   without /folder  <path> is a file, held without any sharing (created when missing), so that
//                    nobody else can open, copy over or delete it
//   /folder          <path> is an existing folder, held with all sharing: it can be emptied and
//                    its removal is accepted, but the folder stays until the handle is closed
#include "KestrelWindows.h"

#include <shellapi.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr)
        return 2;
    const bool folder = count == 5 && std::wcscmp(arguments[1], L"/folder") == 0;
    if (count != (folder ? 5 : 4))
        return 2;
    wchar_t** rest = arguments + (folder ? 2 : 1);
    HANDLE held = folder ? ::CreateFileW(rest[0], GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                         : ::CreateFileW(rest[0], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return 3;
    HANDLE ready = ::CreateFileW(rest[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE)
        return 4;
    ::CloseHandle(ready);
    for (int waited = 0; waited < 120000; waited += 50) {
        if (::GetFileAttributesW(rest[2]) != INVALID_FILE_ATTRIBUTES)
            break;
        ::Sleep(50);
    }
    ::CloseHandle(held);
    ::LocalFree(arguments);
    return 0;
}
