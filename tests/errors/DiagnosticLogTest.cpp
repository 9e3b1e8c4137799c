// The diagnostic log: switched by the machine debug setting, one ANSI line per text beside the
// framework module, silent on every failure.
#include "DiagnosticLog.h"

#include "Errors.h"
#include "Message.h"
#include "MessageHandlers.h"
#include "FileSystem.h"
#include "TestSupport.h"
#include "UnicodeString.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <regex>
#include <string>

using namespace Kst;

namespace {

// Sets "WriteMessageLog" under this program's own machine debug settings; the log file beside
// the program is removed before and after. The log lands beside the framework module, where
// every program of the build would write too: each test runs in a copy of this program in a
// folder of its own (the parent only starts it), and the fixture works only in that child.
class DiagnosticLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!KstTest::IsChildRun())
            return;
        m_logPath = FileSystem::MergePath(FileSystem::GetFrameworkModuleFolder(), L"KestrelLog.txt")
                        .Ptr();
        RemoveLog();
        ASSERT_EQ(ERROR_SUCCESS,
                  ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, KstTest::DebugSettingsKey().c_str(), 0,
                                    nullptr, 0, KEY_SET_VALUE, nullptr, &m_key, nullptr));
    }
    void TearDown() override {
        if (!KstTest::IsChildRun())
            return;
        ::RegDeleteValueW(m_key, L"WriteMessageLog");
        ::RegCloseKey(m_key);
        RemoveLog();
    }

    void SetSwitch(const std::wstring& text) {
        ::RegSetValueExW(m_key, L"WriteMessageLog", 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    void RemoveLog() {
        ::SetFileAttributesW(m_logPath.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(m_logPath.c_str());
    }
    bool LogExists() const {
        return ::GetFileAttributesW(m_logPath.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    std::string Log() const { return KstTest::ReadTestFile(m_logPath); }

    std::wstring m_logPath;
    HKEY m_key = nullptr;
};

}  // namespace

TEST_F(DiagnosticLogTest, WritesStampedAnsiLinesAndAppends) {
    if (KstTest::RunCurrentTestInOwnFolder())
        return;
    SetSwitch(L"true");
    WriteLogLine(L"first \x00e9");  // é is one byte in the ANSI code page
    WriteLogLine(L"second\r\ncontinued");

    const std::string pid = std::to_string(::GetCurrentProcessId());
    const std::regex expected("\\d\\d:\\d\\d:\\d\\d ProcessID:" + pid + " first \xe9\r\n" +
                              "\\d\\d:\\d\\d:\\d\\d ProcessID:" + pid +
                              " second\r\ncontinued\r\n");
    EXPECT_TRUE(std::regex_match(Log(), expected)) << Log();
}

TEST_F(DiagnosticLogTest, OnlyATrueBooleanSwitchesItOn) {
    if (KstTest::RunCurrentTestInOwnFolder())
        return;
    for (const wchar_t* value : {L"", L"false", L"maybe", L"0"}) {
        SetSwitch(value);
        WriteLogLine(L"nothing");
        EXPECT_FALSE(LogExists()) << "WriteMessageLog = \""
                                  << std::string(value, value + std::wcslen(value)) << "\"";
    }
    ::RegDeleteValueW(m_key, L"WriteMessageLog");
    WriteLogLine(L"nothing");
    EXPECT_FALSE(LogExists()) << "no value";

    SetSwitch(L" Yes ");
    WriteLogLine(L"something");
    EXPECT_TRUE(LogExists());
}

TEST_F(DiagnosticLogTest, ALockedLogLosesTheLineSilently) {
    if (KstTest::RunCurrentTestInOwnFolder())
        return;
    KstTest::WriteTestFile(m_logPath, "kept\r\n");
    HANDLE locked = ::CreateFileW(m_logPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, locked);
    SetSwitch(L"on");
    WriteLogLine(L"lost");
    ::CloseHandle(locked);
    EXPECT_EQ("kept\r\n", Log());
}

TEST_F(DiagnosticLogTest, ReportedExceptionsAreLoggedExceptUserOnes) {
    if (KstTest::RunCurrentTestInOwnFolder())
        return;
    SetSwitch(L"true");
    KstTest::CRecordingHandler quiet;  // keeps the reports off the console
    CMessageHandlerScope scope(&quiet, true, true);
    CException* check = new CCheckException(ERR_FILE_NOT_FOUND, L"check failed", L"", L"");
    ReportException(check);
    delete check;
    CException* user = new CUserException();
    ReportException(user);
    delete user;

    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("ERR_FILE_NOT_FOUND")) << log;
    EXPECT_NE(std::string::npos, log.find("check failed")) << log;
    // The silent exception's empty text leaves no line.
    const std::string pid = std::to_string(::GetCurrentProcessId());
    EXPECT_EQ(std::string::npos, log.find("ProcessID:" + pid + " \r\n")) << log;
}
