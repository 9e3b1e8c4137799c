// Crash dumps written before an internal error is raised.
#include "CrashDump.h"

#include "Errors.h"
#include "Framework.h"
#include "MessageHandlers.h"
#include "TempFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kst;

namespace {

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(data.cFileName);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return names;
}

// The temporary-files root points into a fresh folder and the dump flag is set for the test.
class CrashDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedRoot = GetTempRoot();
        SetTempRoot(m_folder.Path().c_str());
        m_savedFlags = GetDebugFlags();
        SetDebugFlags(m_savedFlags | DF_CreateMinidumpOnInternalError);
    }
    void TearDown() override {
        SetDebugFlags(m_savedFlags);
        SetTempRoot(m_savedRoot);
    }

    KstTest::CTestFolder m_folder;
    CUnicodeString m_savedRoot;
    unsigned m_savedFlags = 0;
};

}  // namespace

// Dumps are slow under Wine (seconds), so one test covers the whole path.
TEST_F(CrashDumpTest, AnInternalErrorFirstWritesAndReportsADumpThatOutlivesTheProcess) {
    KstTest::CRecordingHandler handler;
    CMessageHandlerScope scope(&handler, true, true);
    KstTest::ExpectInternalError(L"Src\\Test", 7, [] { Assert(false, L"Src\\Test", 7); });

    const std::vector<std::wstring> files = FilesIn(m_folder.Path());
    ASSERT_EQ(1u, files.size());
    const std::wstring& name = files[0];
    EXPECT_EQ(0u, name.find(L"ndr")) << name;
    EXPECT_EQ(name.size() - 8, name.rfind(L".tmp.dmp")) << name;
    const std::wstring path = m_folder / name;
    EXPECT_LT(0u, KstTest::ReadTestFile(path).size()) << "the dump is empty";

    ASSERT_EQ(1u, handler.Calls.size());
    EXPECT_EQ(L"WriteMiniDump message:  CORE DUMP SAVED TO  " + path + L" ", handler.Calls[0].Text);

    // Released from the temporary files, so the shut-down clean-up leaves it.
    EXPECT_FALSE(IsTempFile(path.c_str()));
    CleanupTempFiles();
    SetTempRoot(m_folder.Path().c_str());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(path.c_str()));
}
