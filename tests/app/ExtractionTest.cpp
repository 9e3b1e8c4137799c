#include "AppTestSupport.h"
#include "RunningProcesses.h"

#include <string>
#include <vector>

using namespace Kst;
using namespace VmAoo;
using namespace VmAooTest;
using KstTest::CTestFolder;

namespace {

// An installation folder with the stand-in archive, asked to exit with `exitCode` after
// `sleepMilliseconds`.
void PrepareArchive(const CTestFolder& folder, unsigned long exitCode,
                    unsigned long sleepMilliseconds) {
    ASSERT_TRUE(::CopyFileW((HelpersFolder() + L"/OpenOffice4.exe").c_str(),
                            (folder / L"OpenOffice4.exe").c_str(), FALSE));
    KstTest::WriteTestFile(folder / L"StandInExtractor.txt",
                           std::to_string(exitCode) + " " + std::to_string(sleepMilliseconds));
}

// The name of the message a step raised, or "" when it raised none (other exceptions fail).
template <class TAction>
std::wstring RaisedMessage(TAction action) {
    try {
        action();
    } catch (CCheckException* e) {
        std::wstring text = KstTest::Wide(e->GetMessageText());
        delete e;
        return text;
    } catch (CException* e) {
        ADD_FAILURE() << "unexpected exception: " << testing::PrintToString(KstTest::Wide(e->GetMessageText()));
        delete e;
    }
    return L"";
}

// Whether a handle of this process refers to process `processId`. Handle values are multiples
// of 4; Wine counts no handles (GetProcessHandleCount), so they are tried one by one.
bool HoldsHandleOfProcess(DWORD processId) {
    for (ULONG_PTR value = 4; value < 0x8000; value += 4)
        if (::GetProcessId(reinterpret_cast<HANDLE>(value)) == processId)
            return true;
    return false;
}

}  // namespace

// The archive outlives the wait limit: ERR_AOO_ZIP_TIMEOUT, and the archive is neither stopped
// nor waited for, and its handle stays open. The archive then finishes on its own.
TEST(ExtractionTest, ArchiveOutlivingTheWaitLimitKeepsRunning) {
    CTestFolder folder;
    PrepareArchive(folder, 7, 4000);

    EXPECT_EQ(L"ERR_AOO_ZIP_TIMEOUT   ", RaisedMessage([&] {
                  ExtractOpenOffice(VmAooTest::InstallFolderOf(folder), 300);
              }));

    const std::vector<DWORD> running = FindRunningProcesses((folder / L"OpenOffice4.exe").c_str());
    ASSERT_EQ(1u, running.size()) << "the archive was stopped";
    const DWORD archive = running[0];
    EXPECT_TRUE(HoldsHandleOfProcess(archive)) << "the archive's handle was closed";
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, archive);
    ASSERT_NE(nullptr, process);
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process, 30000));
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process, &exitCode);
    EXPECT_EQ(7u, exitCode);
    ::CloseHandle(process);
}

// An archive that takes its time and exits with 0 within the limit is a success; the folder of
// an earlier installation is gone before it starts.
TEST(ExtractionTest, SlowArchiveWithinTheLimitSucceeds) {
    CTestFolder folder;
    PrepareArchive(folder, 0, 1500);
    ::CreateDirectoryW((folder / L"OpenOffice4").c_str(), nullptr);
    KstTest::WriteTestFile(folder / L"OpenOffice4\\left-over.txt", "old");

    EXPECT_EQ(L"", RaisedMessage([&] {
                  ExtractOpenOffice(VmAooTest::InstallFolderOf(folder), 20000);
              }));

    EXPECT_EQ(INVALID_FILE_ATTRIBUTES,
              ::GetFileAttributesW((folder / L"OpenOffice4\\left-over.txt").c_str()));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES,
              ::GetFileAttributesW((folder / L"OpenOffice4\\program\\soffice.exe").c_str()));
}

// A non-zero exit code is the message's parameter in lower-case hexadecimal without prefix; a
// negative one as its unsigned 32-bit value.
TEST(ExtractionTest, ExitCodeIsReportedInHexadecimal) {
    struct Row {
        unsigned long exitCode;
        const wchar_t* text;
    };
    const Row rows[] = {
        {2, L"ERR_AOO_ZIP_FAILED 2  "},
        {255, L"ERR_AOO_ZIP_FAILED ff  "},
        {0xC0000005ul, L"ERR_AOO_ZIP_FAILED c0000005  "},
        {0xFFFFFFFFul, L"ERR_AOO_ZIP_FAILED ffffffff  "},
    };
    for (const Row& row : rows) {
        CTestFolder folder;
        PrepareArchive(folder, row.exitCode, 0);
        EXPECT_EQ(row.text, RaisedMessage([&] {
                      ExtractOpenOffice(VmAooTest::InstallFolderOf(folder));
                  })) << "exit code " << row.exitCode;
    }
}
