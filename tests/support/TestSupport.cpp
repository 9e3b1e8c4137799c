/*
 * Runs single tests in child processes, keeps their debug settings apart in the registry and
 * provides temporary folders and files. The child runs go through one routine that starts a
 * program with a filter for one test and marks it by an environment variable, which the child
 * looks for to learn its role. The settings key is chosen while static objects are constructed and
 * reaches children through the environment too. A process that cannot be started gives the exit
 * code -1.
 */
#include "TestSupport.h"

#include "Alloc.h"
#include "Framework.h"

#include <string>
#include <vector>

namespace KstTest {

namespace {
const wchar_t kChildVariable[] = L"KESTREL_TEST_CHILD";
}

// With no buffer the call returns the size needed, 2 for "1" with its terminator, and 0 when the
// variable is missing. So its presence counts, not its value.
bool IsChildRun() { return ::GetEnvironmentVariableW(kChildVariable, nullptr, 0) != 0; }

namespace {

std::wstring ThisProgram() {
    wchar_t program[MAX_PATH];
    ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    return program;
}

// Waits for a started process, closes its handles and gives its exit code.
DWORD WaitForExitCode(PROCESS_INFORMATION& process) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    // The wait has to come first: the exit code of a process still running reads as STILL_ACTIVE.
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return exitCode;
}

// `redirect` is separate from `output` because a null handle has a meaning of its own: the child
// then runs without standard output.
DWORD RunChild(const std::wstring& program, const std::string& testName, bool redirect,
               HANDLE output) {
    // The program is quoted because its path may contain blanks. The test name is widened
    // character by character, which suits plain ASCII names.
    std::wstring commandLine = L"\"" + program + L"\" --gtest_also_run_disabled_tests --gtest_filter=" +
                               std::wstring(testName.begin(), testName.end());
    // CreateProcessW may write into the command line, so it gets a writable copy with its own
    // terminating zero.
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
    // The child copies this process's environment at this call, so the marker is set just before
    // and removed just after. Handles are inherited only when redirecting, and `output` must
    // itself be inheritable to reach the child.
    BOOL started = ::CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr,
                                    redirect ? TRUE : FALSE, 0, nullptr, nullptr, &startup,
                                    &process);
    ::SetEnvironmentVariableW(kChildVariable, nullptr);
    if (!started)
        return static_cast<DWORD>(-1);
    return WaitForExitCode(process);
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

DWORD RunTestInOwnFolder(const std::string& testName) {
    const std::wstring program = ThisProgram();
    const size_t slash = program.find_last_of(L"\\/");
    CTestFolder folder;
    // The file name is kept: "C:\t\SystemTest.exe" gives "SystemTest.exe" in the new folder.
    // Without a separator the whole text is the name.
    const std::wstring copy = folder / program.substr(slash == std::wstring::npos ? 0 : slash + 1);
    if (!::CopyFileW(program.c_str(), copy.c_str(), FALSE))
        return static_cast<DWORD>(-1);
    // RunChild returns only after the child has ended. The folder's destructor runs after that,
    // when the copy is no longer in use and can be deleted.
    return RunChild(copy, testName, false, nullptr);
}

bool RunCurrentTestInOwnFolder() {
    // The child runs the same test body and reaches this call again; without this check it would
    // start a further copy of itself.
    if (IsChildRun())
        return false;
    // There is a current test only while a test runs, so this must be called from a test body.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    EXPECT_EQ(0u, RunTestInOwnFolder(name)) << name << " in a copy of the program";
    return true;
}

namespace {

const wchar_t kDebugSettingsVariable[] = L"KESTREL_TEST_DEBUG_SETTINGS_KEY";

// Chooses the key (or takes the parent's) before any test runs; the program that chose it
// removes it at its end.
class CDebugSettingsKey {
public:
    CDebugSettingsKey() {
        wchar_t inherited[512];
        const DWORD length = ::GetEnvironmentVariableW(kDebugSettingsVariable, inherited, 512);
        // On success the length excludes the terminator. It is 0 when the variable is missing and
        // at least 512 when the value does not fit, so only a complete value is accepted.
        if (length > 0 && length < 512) {
            // m_owned stays false here, so a child that ends leaves the key in place for its
            // parent.
            m_key = inherited;
        } else {
            std::wstring program = ThisProgram();
            const size_t slash = program.find_last_of(L"\\/");
            program = program.substr(slash == std::wstring::npos ? 0 : slash + 1);
            const size_t dot = program.rfind(L'.');
            if (dot != std::wstring::npos)
                program.erase(dot);
            // For "C:\t\SystemTest.exe" as process 1234 this ends in "SystemTest-1234".
            m_key = L"Software\\KestrelTests\\DebugSettings\\" + program + L"-" +
                    std::to_wstring(::GetCurrentProcessId());
            m_owned = true;
            RemoveKeys();  // left by an earlier process with the same id
            ::SetEnvironmentVariableW(kDebugSettingsVariable, m_key.c_str());
        }
        // Done for a chosen key and an inherited one alike, so parent and child read the same
        // settings.
        Kst::SetDebugSettingsKeyPath(m_key.c_str());
    }
    ~CDebugSettingsKey() {
        if (m_owned)
            RemoveKeys();
    }
    CDebugSettingsKey(const CDebugSettingsKey&) = delete;
    CDebugSettingsKey& operator=(const CDebugSettingsKey&) = delete;

    const std::wstring& Key() const { return m_key; }

private:
    void RemoveKeys() const {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_key.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_key.c_str());
    }

    std::wstring m_key;
    bool m_owned = false;
};

// Constructed before main(), but in no fixed order relative to static objects of other source
// files, which therefore must not rely on the key.
const CDebugSettingsKey s_debugSettingsKey;

}  // namespace

std::wstring DebugSettingsKey() { return s_debugSettingsKey.Key(); }

DWORD RunProgram(const std::wstring& commandLine, std::string& output) {
    output.clear();
    // Both pipe ends start out inheritable, as the child needs the write end; the read end is then
    // taken out of inheritance.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0))
        return static_cast<DWORD>(-1);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process);
    // Only the child may hold the write end now, so reading ends when the child does.
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        return static_cast<DWORD>(-1);
    }
    char buffer[4096];
    DWORD read = 0;
    // The output is drained before waiting for the exit code. A child that filled the pipe while
    // this process only waited would block, and neither would go on. ReadFile fails once the last
    // write end is closed, which ends the loop.
    while (::ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        output.append(buffer, read);
    ::CloseHandle(readEnd);
    return WaitForExitCode(process);
}

namespace {

void DeleteTree(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            // These two entries name the folder itself and its parent; following them would leave
            // the tree being deleted.
            if (name == L"." || name == L"..")
                continue;
            // Attributes are reset first because DeleteFileW refuses read-only files. The folder
            // test below uses the attributes found by the search, so the reset does not affect it.
            std::wstring entry = path + L"\\" + name;
            ::SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTree(entry);
            else
                ::DeleteFileW(entry.c_str());
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_DIRECTORY);
    ::RemoveDirectoryW(path.c_str());
}

}  // namespace

CTestFolder::CTestFolder() {
    wchar_t temp[MAX_PATH];
    DWORD length = ::GetTempPathW(MAX_PATH, temp);
    std::wstring base(temp, length);
    // GetTempPathW ends its path with a separator, which would be doubled when the name is joined
    // on.
    if (!base.empty() && base.back() == L'\\')
        base.pop_back();
    static LONG counter = 0;
    // After removing a leftover folder the loop takes the next number, for example KstTest-1234-2
    // after KstTest-1234-1. Any other error ends it, as further numbers would hardly help.
    for (;;) {
        m_path = base + L"\\KstTest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(::InterlockedIncrement(&counter));
        if (::CreateDirectoryW(m_path.c_str(), nullptr))
            break;
        if (::GetLastError() == ERROR_ALREADY_EXISTS)
            DeleteTree(m_path);  // left behind by an earlier run with the same process id
        else
            break;
    }
}

CTestFolder::~CTestFolder() { DeleteTree(m_path); }

std::wstring Wide(const Kst::CUnicodeString& text) {
    return std::wstring(text.Ptr(), static_cast<size_t>(text.Length()));
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // The bytes are taken as unsigned so that values from 0x80 up do not become negative indexes.
    // The bytes 0x0A 0xFF give "0A FF".
    for (unsigned char byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string Bytes(const Kst::CMemoryFile& file) {
    const unsigned char* data = file.GetData();
    return data ? std::string(reinterpret_cast<const char*>(data),
                              static_cast<size_t>(file.GetLength()))
                : std::string();
}

void WriteTestFile(const std::wstring& path, const std::string& bytes) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

std::string ReadTestFile(const std::wstring& path) {
    // Sharing for writing lets a file be read while another handle still has it open for writing,
    // provided that handle shares reading.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    ::CloseHandle(file);
    return bytes;
}

}  // namespace KstTest
