// ProcessKiller.exe <program path> <exit code>: a helper of the utility's end-to-end tests. Ends
// every running process of that program file (only that one: other tests run programs of the
// same name from other folders) with TerminateProcess and the given exit code, the way Windows'
// "taskkill /F" and the task manager end a program (with 1). Wine's own taskkill ends processes
// with 0, which would look like a success. Exits with 0 when it ended at least one process, 1
// when none runs, 2 on a bad command line.
#include "KestrelWindows.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count != 3)
        return 2;
    const UINT exitCode = static_cast<UINT>(std::wcstoul(arguments[2], nullptr, 10));
    wchar_t program[MAX_PATH * 4];
    wchar_t* name = nullptr;
    if (::GetFullPathNameW(arguments[1], MAX_PATH * 4, program, &name) == 0 || name == nullptr)
        return 2;
    int ended = 0;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    if (snapshot != INVALID_HANDLE_VALUE && ::Process32FirstW(snapshot, &entry)) {
        do {
            if (::_wcsicmp(entry.szExeFile, name) != 0)
                continue;
            HANDLE process = ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                                           FALSE, entry.th32ProcessID);
            if (process == nullptr)
                continue;
            wchar_t image[MAX_PATH * 4];
            DWORD length = MAX_PATH * 4;
            if (::QueryFullProcessImageNameW(process, 0, image, &length) &&
                ::_wcsicmp(image, program) == 0 && ::TerminateProcess(process, exitCode))
                ++ended;
            ::CloseHandle(process);
        } while (::Process32NextW(snapshot, &entry));
    }
    if (snapshot != INVALID_HANDLE_VALUE)
        ::CloseHandle(snapshot);
    ::LocalFree(arguments);
    return ended > 0 ? 0 : 1;
}
