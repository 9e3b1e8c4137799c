// Running processes by program file, for the utility's tests and their helper programs: other
// tests run programs of the same name (OpenOffice4.exe) from other folders at the same time, so
// a process is known by its full image path, not by its name.
#pragma once

#include "KestrelWindows.h"

#include <tlhelp32.h>

#include <vector>

namespace VmAooTest {

// The ids of the running processes started from `program`, a full path compared without case.
inline std::vector<DWORD> FindRunningProcesses(const wchar_t* program) {
    std::vector<DWORD> found;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       entry.th32ProcessID);
        if (!process)
            continue;
        wchar_t path[MAX_PATH * 4];
        DWORD length = MAX_PATH * 4;
        if (::QueryFullProcessImageNameW(process, 0, path, &length) &&
            ::CompareStringOrdinal(path, -1, program, -1, TRUE) == CSTR_EQUAL)
            found.push_back(entry.th32ProcessID);
        ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
    return found;
}

}  // namespace VmAooTest
