#include "TestSupport.h"

#include <string>
#include <vector>

namespace KstTest {

namespace {
const wchar_t kChildVariable[] = L"KESTREL_TEST_CHILD";
}

bool IsChildRun() { return ::GetEnvironmentVariableW(kChildVariable, nullptr, 0) != 0; }

DWORD RunTestInChild(const std::string& testName) {
    wchar_t program[MAX_PATH];
    ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    return RunTestInChild(program, testName);
}

DWORD RunTestInChild(const std::wstring& program, const std::string& testName) {
    std::wstring commandLine = L"\"" + program + L"\" --gtest_also_run_disabled_tests --gtest_filter=" +
                               std::wstring(testName.begin(), testName.end());
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');

    ::SetEnvironmentVariableW(kChildVariable, L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    BOOL started = ::CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    nullptr, &startup, &process);
    ::SetEnvironmentVariableW(kChildVariable, nullptr);
    if (!started)
        return static_cast<DWORD>(-1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return exitCode;
}

}  // namespace KstTest
