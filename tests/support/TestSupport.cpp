#include "TestSupport.h"

#include <string>
#include <vector>

namespace KstTest {

namespace {
const wchar_t kChildVariable[] = L"KESTREL_TEST_CHILD";
}

bool IsChildRun() { return ::GetEnvironmentVariableW(kChildVariable, nullptr, 0) != 0; }

namespace {

std::wstring ThisProgram() {
    wchar_t program[MAX_PATH];
    ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    return program;
}

DWORD RunChild(const std::wstring& program, const std::string& testName, bool redirect,
               HANDLE output) {
    std::wstring commandLine = L"\"" + program + L"\" --gtest_also_run_disabled_tests --gtest_filter=" +
                               std::wstring(testName.begin(), testName.end());
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');

    ::SetEnvironmentVariableW(kChildVariable, L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (redirect) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
    }
    PROCESS_INFORMATION process{};
    BOOL started = ::CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr,
                                    redirect ? TRUE : FALSE, 0, nullptr, nullptr, &startup,
                                    &process);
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

}  // namespace

DWORD RunTestInChild(const std::string& testName) {
    return RunChild(ThisProgram(), testName, false, nullptr);
}

DWORD RunTestInChild(const std::wstring& program, const std::string& testName) {
    return RunChild(program, testName, false, nullptr);
}

DWORD RunTestInChildWithOutput(const std::string& testName, HANDLE output) {
    return RunChild(ThisProgram(), testName, true, output);
}

}  // namespace KstTest
