// ProcessKiller.exe <program path> <exit code>: a helper of the utility's end-to-end tests. Ends
// every running process of that program file (only that one: other tests run programs of the
// same name from other folders) with TerminateProcess and the given exit code, the way Windows'
// "taskkill /F" and the task manager end a program (with 1). Wine's own taskkill ends processes
// with 0, which would look like a success. Exits with 0 when it ended at least one process, 1
// when none runs, 2 on a bad command line.
#include "RunningProcesses.h"

#include <shellapi.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count != 3)
        return 2;
    const UINT exitCode = static_cast<UINT>(std::wcstoul(arguments[2], nullptr, 10));
    wchar_t program[MAX_PATH * 4];
    if (::GetFullPathNameW(arguments[1], MAX_PATH * 4, program, nullptr) == 0)
        return 2;
    int ended = 0;
    for (const DWORD id : VmAooTest::FindRunningProcesses(program)) {
        HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, id);
        if (process == nullptr)
            continue;
        if (::TerminateProcess(process, exitCode))
            ++ended;
        ::CloseHandle(process);
    }
    ::LocalFree(arguments);
    return ended > 0 ? 0 : 1;
}
