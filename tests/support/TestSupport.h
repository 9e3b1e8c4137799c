// Helpers shared by the test programs.
#pragma once

#include "Errors.h"
#include "KestrelWindows.h"
#include "MemoryFile.h"
#include "MessageHandlers.h"
#include "UnicodeString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KstTest {

// Runs this test program again as a child process with only the given test (disabled tests
// included, so a test meant only for children is named DISABLED_...), waits for it and returns
// its exit code. Used for checks that end or corrupt the process.
DWORD RunTestInChild(const std::string& testName);
// The same with another program, for example a copy of this one under another name.
DWORD RunTestInChild(const std::wstring& program, const std::string& testName);
// The same with `output` (which may be null: no standard output at all) as the child's standard
// output and no standard input or error.
DWORD RunTestInChildWithOutput(const std::string& testName, HANDLE output);

// Runs `testName` in a copy of this program (same file name) in a fresh folder of its own, for
// tests of what the framework writes beside its module (the diagnostic log, message dumps). The
// copy and its folder are removed afterwards.
DWORD RunTestInOwnFolder(const std::string& testName);
// The same for the test that is running now. Returns true in the parent, which should return at
// once (the child's exit code has been checked); false inside the child, which does the work:
//     if (KstTest::RunCurrentTestInOwnFolder()) return;
bool RunCurrentTestInOwnFolder();

// True inside such a child.
bool IsChildRun();

// Every test program (and the children it starts) reads the framework's debug settings from a
// key of its own, "Software\KestrelTests\DebugSettings\<program>-<process id>" under both roots,
// so that the switches one program sets never reach another running beside it. The key is
// chosen before main() and removed when the program that chose it ends; children inherit it
// through the environment. This is that key.
std::wstring DebugSettingsKey();

// Runs a program (a full command line; the program is searched as CreateProcessW does), waits for
// it and returns its exit code, or -1 when it cannot be started. `output` receives its standard
// output as bytes.
DWORD RunProgram(const std::wstring& commandLine, std::string& output);

// A fresh empty folder under the system's temporary folder, deleted with everything in it
// (read-only entries included) when the object goes. Path() has no trailing separator.
class CTestFolder {
public:
    CTestFolder();
    ~CTestFolder();
    CTestFolder(const CTestFolder&) = delete;
    CTestFolder& operator=(const CTestFolder&) = delete;

    const std::wstring& Path() const { return m_path; }
    // Path() joined with a relative name.
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

// Creates (or replaces) a file with the given bytes.
void WriteTestFile(const std::wstring& path, const std::string& bytes);
// The bytes of a file; "" when it cannot be read.
std::string ReadTestFile(const std::wstring& path);

// The whole text of a framework string (embedded zeros included).
std::wstring Wide(const Kst::CUnicodeString& text);
// Bytes as upper-case hexadecimal pairs separated by blanks, for readable failure messages.
std::string Hex(const std::string& bytes);
// The contents of a memory file.
std::string Bytes(const Kst::CMemoryFile& file);

// Records every message and answers with a fixed button.
class CRecordingHandler : public Kst::CMessageHandler {
public:
    struct CCall {
        HWND Owner;
        std::wstring Text;
        std::wstring Caption;
        unsigned Type;
    };

    explicit CRecordingHandler(int answer = IDOK) : m_answer(answer) {}

    int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption,
                    unsigned type) override {
        Calls.push_back({owner, text ? text : L"", caption ? caption : L"", type});
        return m_answer;
    }
    using Kst::CMessageHandler::ShowMessage;

    std::vector<std::wstring> Texts() const {
        std::vector<std::wstring> texts;
        for (const CCall& call : Calls)
            texts.push_back(call.Text);
        return texts;
    }

    std::vector<CCall> Calls;

private:
    int m_answer;
};

// Runs `action` and expects it to raise the internal error of `file` and `line`.
template <class TAction>
void ExpectInternalError(const wchar_t* file, int line, TAction action) {
    try {
        action();
        ADD_FAILURE() << "no internal error";
    } catch (Kst::CInternalError* error) {
        EXPECT_STREQ(file, error->GetFile());
        EXPECT_EQ(line, error->GetLine());
        delete error;
    }
}

}  // namespace KstTest
