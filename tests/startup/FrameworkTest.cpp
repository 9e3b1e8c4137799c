// Framework start-up and shut-down. Start-up changes process-wide state for good, so every
// scenario runs in a child process of its own (the DISABLED_Child... tests); the parent test only
// starts it and checks its exit code, the child's own expectations do the checking.
#include "Errors.h"
#include "FileSystem.h"
#include "Framework.h"
#include "FrameworkModules.h"
#include "MessageHandlers.h"
#include "RegistryKey.h"
#include "Kestrel.h"
#include "TestSupport.h"
#include "UnicodeString.h"

#include <gtest/gtest.h>

#include <clocale>
#include <exception>
#include <string>
#include <vector>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace Kst;

namespace {

// The Microsoft C runtime ends a process with exit code 3 when abort() runs. GoogleTest's own
// result is 0 or 1, so a 3 tells the parent that the child went through its terminate handler to
// abort().
const DWORD kAbortExitCode = 3;

std::wstring Text(const CUnicodeString& text) { return std::wstring(text.Ptr()); }

// GetTempPathW returns a path that already ends in a backslash, so the name is appended as it
// stands. A name that itself ends in a backslash gives a folder prefix ready for a file name.
std::wstring TempFilePath(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

// A file that cannot be opened reads as an empty string. The console-mode check relies on this: no
// box means no log file, which compares equal to L"".
std::wstring ReadWideFile(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::wstring();
    // A single read takes at most 4096 characters, plenty for the one-line log. The count comes
    // back in bytes, hence the division at the end: 20 bytes read make 10 characters.
    std::vector<wchar_t> buffer(4096);
    DWORD read = 0;
    ::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), &read,
               nullptr);
    ::CloseHandle(file);
    return std::wstring(buffer.data(), read / sizeof(wchar_t));
}

// Stores the bare UTF-16 characters without a byte order mark, the form ReadWideFile turns back
// into a string. An existing file is replaced, and a failed open leaves nothing behind for the
// reader to find.
void WriteWideFile(const std::wstring& path, const std::wstring& text) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written,
                nullptr);
    ::CloseHandle(file);
}

// Records what reaches the message handler.
class CRecordingHandler : public CMessageHandler {
public:
    using CMessageHandler::ShowMessage;
    // Returning IDOK at once stands in for the user's click, so a reported error cannot block the
    // child. The text is copied, because the caller's pointer need not outlive the call.
    int ShowMessage(HWND, const wchar_t* text, const wchar_t*, unsigned) override {
        Shown.push_back(text);
        return IDOK;
    }
    std::vector<std::wstring> Shown;
};

// Values written under this program's own debug settings key (KstTest::DebugSettingsKey); each
// is removed again (also one left by an earlier run) so that the next scenario starts from the
// defaults.
class CScratchDebugSettings {
public:
    // The names must include whatever Set() will write, since DeleteAll() removes just these; a
    // value missing from the list would stay in the registry and reach later scenarios.
    explicit CScratchDebugSettings(std::vector<std::wstring> names, HKEY root = HKEY_CURRENT_USER)
        : m_names(std::move(names)), m_root(root) {
        DeleteAll();
    }
    ~CScratchDebugSettings() { DeleteAll(); }
    // A copy would delete the values in its destructor while the first object still needs them.
    CScratchDebugSettings(const CScratchDebugSettings&) = delete;
    CScratchDebugSettings& operator=(const CScratchDebugSettings&) = delete;

    // A failed assertion leaves this function but not the calling test, which runs on and ends as
    // failed.
    void Set(const std::wstring& name, const wchar_t* text) {
        CRegistryKey key;
        ASSERT_TRUE(key.Open(m_root, KstTest::DebugSettingsKey().c_str(), RKM_ReadWrite));
        key.SetString(name.c_str(), text);
    }

    // Can be called at any time and repeatedly: a key that does not open ends it quietly, and
    // names whose type reads 0 are skipped, so values never set cause no delete.
    void DeleteAll() {
        CRegistryKey key;
        if (!key.Open(m_root, KstTest::DebugSettingsKey().c_str(), RKM_ReadWrite))
            return;
        for (const std::wstring& name : m_names)
            if (key.GetValueType(name.c_str()) != 0)
                key.DeleteValue(name.c_str());
    }

private:
    std::vector<std::wstring> m_names;
    HKEY m_root;
};

// What the static test module sees.
int s_moduleInitCalls = 0;
// Neither counter is ever reset. Each scenario has its own process, so they start at 0 there and
// expectations are running totals, such as 2 after a second complete start-up.
int s_moduleTerminationCalls = 0;
// Has to be noted from inside the module's initialisation, because the caller's switch is back in
// place by the time InitializeFramework returns.
bool s_throwSwitchInModuleInit = false;
// The tests use its address alone, as the key that ties UnregisterStaticModule to the earlier
// registration; the value plays no part.
const int s_moduleAnchor = 0;

void CountingInit() {
    ++s_moduleInitCalls;
    s_throwSwitchInModuleInit = GetThrowInternalErrors();
}
void CountingTermination() { ++s_moduleTerminationCalls; }
// Exceptions here are thrown as pointers and whoever catches one deletes it. The fixed error code
// lets the failed start-up test compare the reported text with the system's text for the same
// code.
void ThrowingInit() { throw new CLastErrorException(ERROR_ACCESS_DENIED); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Nested start-ups and shut-downs

TEST(Startup, DISABLED_ChildNestedStartUps) {
    RegisterStaticModule(&s_moduleAnchor, CountingInit, CountingTermination);
    // Both handlers are taken before the first start-up, as the reference for the later checks
    // that start-up replaces them and the last shut-down puts them back.
    const std::terminate_handler originalTerminate = std::get_terminate();
    const _invalid_parameter_handler originalInvalidParameter = _get_invalid_parameter_handler();
    // Set to false beforehand so that the true value seen by CountingInit can only come from the
    // start-up itself, and the false value afterwards shows that it was restored.
    SetThrowInternalErrors(false);

    EXPECT_EQ(FS_NotInitialized, GetFrameworkState());
    ASSERT_TRUE(InitializeFramework(L"Software\\Orvan\\User", L"Software\\Orvan\\Machine"));
    EXPECT_EQ(FS_Initialized, GetFrameworkState());
    EXPECT_EQ(1, GetFrameworkInitializationCount());
    EXPECT_FALSE(GetThrowInternalErrors()) << "the caller's switch is put back";
    EXPECT_TRUE(s_throwSwitchInModuleInit) << "errors are thrown while start-up runs";
    EXPECT_EQ(1, s_moduleInitCalls);
    EXPECT_NE(originalTerminate, std::get_terminate());
    EXPECT_NE(originalInvalidParameter, _get_invalid_parameter_handler());
    EXPECT_EQ(L"Software\\Orvan\\User", Text(GetUserRegistryPath()));
    EXPECT_EQ(L"Software\\Orvan\\Machine", Text(GetMachineRegistryPath()));
    EXPECT_EQ(L"Software\\Orvan\\User", Text(GetUserRegistryBasePath()));
    EXPECT_EQ(L"Software\\Orvan\\Machine", Text(GetMachineRegistryBasePath()));

    // The second start-up only counts; its paths are ignored.
    EXPECT_TRUE(InitializeFramework(L"Software\\Orvan\\Other", nullptr));
    EXPECT_EQ(2, GetFrameworkInitializationCount());
    EXPECT_EQ(1, s_moduleInitCalls);
    EXPECT_EQ(L"Software\\Orvan\\User", Text(GetUserRegistryPath()));

    // Takes the count from 2 to 1. As one start-up is still open, the state stays initialized and
    // the module's termination does not run.
    DeinitializeFramework();
    EXPECT_EQ(FS_Initialized, GetFrameworkState());
    EXPECT_EQ(1, GetFrameworkInitializationCount());
    EXPECT_EQ(0, s_moduleTerminationCalls);

    // The count reaches 0, so this call does the real work: the module is terminated and both
    // handlers return to those saved at the start.
    DeinitializeFramework();
    EXPECT_EQ(FS_Deinitialized, GetFrameworkState());
    EXPECT_EQ(0, GetFrameworkInitializationCount());
    EXPECT_EQ(1, s_moduleTerminationCalls);
    EXPECT_FALSE(GetThrowInternalErrors());
    EXPECT_EQ(originalTerminate, std::get_terminate());
    EXPECT_EQ(originalInvalidParameter, _get_invalid_parameter_handler());

    // One shut-down too many must change nothing: the count stays at 0 instead of going to -1, and
    // the module is not terminated a second time.
    DeinitializeFramework();
    EXPECT_EQ(FS_Deinitialized, GetFrameworkState());
    EXPECT_EQ(0, GetFrameworkInitializationCount());
    EXPECT_EQ(1, s_moduleTerminationCalls);

    // A complete shut-down may be followed by a new start-up, which saves the handlers again.
    EXPECT_TRUE(InitializeFramework(L"Software\\Orvan\\Again", L"Software\\Orvan\\Again"));
    // The module stays registered across the complete shut-down, so the new start-up initialises
    // it again and the total goes from 1 to 2.
    EXPECT_EQ(2, s_moduleInitCalls);
    EXPECT_EQ(L"Software\\Orvan\\Again", Text(GetUserRegistryPath()));
    EXPECT_NE(originalTerminate, std::get_terminate());
    DeinitializeFramework();
    EXPECT_EQ(originalTerminate, std::get_terminate());
    EXPECT_EQ(2, s_moduleTerminationCalls);
    UnregisterStaticModule(&s_moduleAnchor);
}

// GoogleTest skips tests with the DISABLED_ prefix in a normal run, so the scenario does not
// disturb this process. Its failed expectations come back as a nonzero exit code.
TEST(Startup, NestedStartUpsShutDownOnTheLastCall) {
    EXPECT_EQ(0u, KstTest::RunTestInChild("Startup.DISABLED_ChildNestedStartUps"));
}

// Start-ups and shut-downs racing on several threads. The module's termination leaves the
// framework lock for a while, so start-ups keep landing in the middle of a shut-down; each of
// those is refused with the internal error and must take its count back.
void SlowTermination() { ::Sleep(1); }

TEST(Startup, DISABLED_ChildRacingStartUpsAndShutDowns) {
    RegisterStaticModule(&s_moduleAnchor, nullptr, SlowTermination);
    // Makes 3 x 40 = 120 start-up attempts. However they interleave, every successful one is
    // paired with a shut-down, so the count has to end at 0.
    const int kThreads = 3, kRounds = 40;
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            GetThreadErrorFlags().NoExceptions = false;  // refusals must throw, not show a box
            for (int round = 0; round < kRounds; ++round) {
                // Stays false when the start-up is refused, which skips the shut-down. Calling it
                // anyway would take away a count that belongs to another thread.
                bool started = false;
                try {
                    started = InitializeFramework(L"Software\\Orvan\\Race", L"Software\\Orvan\\Race");
                } catch (CException* e) {
                    // A refusal of another exception type fails the test, yet it is still deleted
                    // and counted so that the thread can finish its rounds.
                    EXPECT_NE(nullptr, dynamic_cast<CInternalError*>(e));
                    delete e;
                    ++refused;
                }
                if (started)
                    DeinitializeFramework();
            }
        });
    }
    // All threads must have ended before the count and state are read; destroying a std::thread
    // that is still joinable would also terminate the process.
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(0, GetFrameworkInitializationCount());
    EXPECT_EQ(FS_Deinitialized, GetFrameworkState());
    // Shows that the race left the framework usable: with no other thread running, a start-up has
    // to succeed again.
    EXPECT_TRUE(InitializeFramework(L"Software\\Orvan\\Race", L"Software\\Orvan\\Race"));
    DeinitializeFramework();
    EXPECT_EQ(0, GetFrameworkInitializationCount());
    UnregisterStaticModule(&s_moduleAnchor);
    // Printed and not checked, because the number depends on thread timing and may differ from run
    // to run.
    std::printf("start-ups refused during a shut-down: %d\n", refused.load());
}

TEST(Startup, RacingStartUpsAndShutDownsKeepTheCount) {
    EXPECT_EQ(0u, KstTest::RunTestInChild("Startup.DISABLED_ChildRacingStartUpsAndShutDowns"));
}

// ---------------------------------------------------------------------------------------------
// Failed start-up

TEST(Startup, DISABLED_ChildFailedStartUp) {
    CRecordingHandler handler;
    // The handler is declared before the scope and therefore destroyed after it, so the scope
    // never refers to a dead handler.
    CMessageHandlerScope scope(&handler);
    RegisterStaticModule(&s_moduleAnchor, ThrowingInit, CountingTermination);
    const std::terminate_handler originalTerminate = std::get_terminate();

    // The exception from ThrowingInit does not leave the call; it is shown through the handler and
    // turned into a false result. The failed attempt still counts, so the count is 1.
    EXPECT_FALSE(InitializeFramework(nullptr, nullptr));
    EXPECT_EQ(FS_Failed, GetFrameworkState());
    EXPECT_EQ(1, GetFrameworkInitializationCount());
    ASSERT_EQ(1u, handler.Shown.size()) << "the module's exception is reported";
    EXPECT_EQ(Text(GetLastErrorText(ERROR_ACCESS_DENIED)), handler.Shown[0]);
    EXPECT_NE(originalTerminate, std::get_terminate()) << "the handlers stay installed";

    EXPECT_FALSE(InitializeFramework(nullptr, nullptr));
    EXPECT_EQ(FS_Failed, GetFrameworkState());
    EXPECT_EQ(2, GetFrameworkInitializationCount());
    EXPECT_EQ(1u, handler.Shown.size()) << "a later start-up runs nothing";

    // In the failed state a shut-down is ignored: the count stays at 2, the module is not
    // terminated and the replaced terminate handler remains.
    DeinitializeFramework();
    EXPECT_EQ(FS_Failed, GetFrameworkState());
    EXPECT_EQ(2, GetFrameworkInitializationCount());
    EXPECT_EQ(0, s_moduleTerminationCalls);
    EXPECT_NE(originalTerminate, std::get_terminate());

    // The registry paths are not usable in this state.
    CInternalError* error = nullptr;
    try {
        GetUserRegistryPath();
    } catch (CException* e) {
        // An internal error is kept for the checks below and deleted after them. Any other
        // exception is deleted here and leaves the pointer null, as does no exception at all, so
        // the assertion stops the test before the pointer is used.
        error = dynamic_cast<CInternalError*>(e);
        if (!error)
            delete e;
    }
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(std::wstring(L"Src\\KestrelStatic"), error->GetFile());
    delete error;
}

TEST(Startup, FailedStartUpStaysFailed) {
    EXPECT_EQ(0u, KstTest::RunTestInChild("Startup.DISABLED_ChildFailedStartUp"));
}

// ---------------------------------------------------------------------------------------------
// Debug flags and the locale from the user's debug settings

namespace {

// The start word 0x148 is 0x100 + 0x40 + 0x08, and a row differs from it by at most one bit.
// BreakOnMemoryException=true adds 0x20 and gives 0x168; EnableHeapSwitching=Off clears 0x08 and
// gives 0x140. Case and surrounding blanks do not matter. For CheckAllResourceModulesExistance,
// "maybe" clears 0x100 just as "no" does, while an empty text leaves the bit as it was.
struct CFlagCase {
    const wchar_t* Name;
    const wchar_t* Text;  // null: no value
    unsigned Expected;    // the whole flag word, starting from 0x148
};

// One value set per row, the rest of the word must keep its start value.
const CFlagCase kFlagCases[] = {
    {L"BreakOnMemoryException", L"true", 0x168},
    {L"EnableHeapSwitching", L"Off", 0x140},
    {L"SaveUndefinedMessages", L"YES", 0x14A},
    {L"KeepTempFiles", L" 1 ", 0x149},
    {L"UnloadLibraries", L"on", 0x1C8},
    {L"ShowHeapMemoryLeaks", L"True", 0x158},
    {L"CheckAllResourceModulesExistance", L"maybe", 0x048},
    {L"CheckAllResourceModulesExistance", L"", 0x148},
    {L"CheckAllResourceModulesExistance", L"no", 0x048},
    {L"ReportMemoryErrorInMessageBox", L"1", 0x348},
    {L"SaveAllMessages", L"yes", 0x548},
    {L"CheckMessagesParamsCount", L"ON", 0x948},
    {L"CreateMinidumpOnInternalError", L"TRUE", 0x8148},
    {L"EnableHeapSwitching", L"0", 0x140},
};

// Has to name every flag used in kFlagCases, since the scratch settings clean up by this list. The
// final step of the child test also sets all of these at once.
std::vector<std::wstring> FlagNames() {
    return {L"BreakOnMemoryException", L"EnableHeapSwitching", L"SaveUndefinedMessages",
            L"KeepTempFiles", L"UnloadLibraries", L"ShowHeapMemoryLeaks",
            L"CheckAllResourceModulesExistance", L"ReportMemoryErrorInMessageBox",
            L"SaveAllMessages", L"CheckMessagesParamsCount", L"CreateMinidumpOnInternalError"};
}

}  // namespace

TEST(Startup, DISABLED_ChildDebugFlags) {
    // Built before the first start-up, so leftovers of an earlier run are gone and the "no values"
    // check really sees none.
    CScratchDebugSettings settings(FlagNames());
    ASSERT_TRUE(InitializeFramework(L"Software\\Orvan\\Test", L"Software\\Orvan\\Test"));
    EXPECT_EQ(kInitialDebugFlags, GetDebugFlags()) << "no values";
    DeinitializeFramework();

    for (const CFlagCase& row : kFlagCases) {
        std::wstring rowName = std::wstring(row.Name) + L"=\"" + row.Text + L"\"";
        settings.Set(row.Name, row.Text);
        // Measures each row from 0x148 and not from what the previous one left. Starting from the
        // first row's 0x168, the second row would end at 0x160 instead of 0x140.
        SetDebugFlags(kInitialDebugFlags);
        EXPECT_TRUE(InitializeFramework(L"Software\\Orvan\\Test", L"Software\\Orvan\\Test"));
        EXPECT_EQ(row.Expected, GetDebugFlags())
            << std::string(rowName.begin(), rowName.end());
        DeinitializeFramework();
        // A value left in place would change its own bit in the following rows as well.
        settings.DeleteAll();
    }

    // All eleven at once: every named bit, and the unnamed 0x40 untouched.
    for (const std::wstring& name : FlagNames())
        settings.Set(name, L"true");
    SetDebugFlags(kInitialDebugFlags);
    EXPECT_TRUE(InitializeFramework(L"Software\\Orvan\\Test", L"Software\\Orvan\\Test"));
    // The eleven flags add up to 0x8FBB: 0x8000, 0x800, 0x400, 0x200, 0x100, 0x80, 0x20, 0x10,
    // 0x08, 0x02 and 0x01. With the untouched 0x40 that makes 0x8FFB.
    EXPECT_EQ(0x8FFBu, GetDebugFlags());
    DeinitializeFramework();
}

// SaveAllMessages and SaveUndefinedMessages leave their files beside the program: run in a copy
// of its own.
TEST(Startup, DebugFlagsAreReadFromTheUserSettings) {
    EXPECT_EQ(0u, KstTest::RunTestInOwnFolder("Startup.DISABLED_ChildDebugFlags"));
}

// Products read "Software\Orvan\Kestrel"; a test program reads a key of its own, chosen before
// main() (TestSupport).
TEST(Startup, DebugSettingsKeyIsTheProductKeyUnlessAnotherIsChosen) {
    const std::wstring testKey = KstTest::DebugSettingsKey();
    EXPECT_EQ(testKey, Text(GetDebugSettingsKeyPath()));
    // This test runs in the shared test process, so the key path has to be put back for the tests
    // after it. A destructor does so even when a failed assertion leaves the test early.
    struct CRestore {
        std::wstring key;
        ~CRestore() { SetDebugSettingsKeyPath(key.c_str()); }
    } restore{testKey};

    SetDebugSettingsKeyPath(nullptr);
    EXPECT_EQ(L"Software\\Orvan\\Kestrel", Text(GetDebugSettingsKeyPath()));
    // A value name of this process only, so that no other program sees a switch change.
    const std::wstring name = L"KestrelTestProbe-" + std::to_wstring(::GetCurrentProcessId());
    // Both roots get the value because the user and machine readers are checked separately. The
    // size includes the terminating zero, as REG_SZ data should: 6 characters, 12 bytes. Writing
    // below HKEY_LOCAL_MACHINE normally needs administrator rights.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        const wchar_t text[] = L"probe";
        ASSERT_EQ(ERROR_SUCCESS, ::RegSetKeyValueW(root, L"Software\\Orvan\\Kestrel", name.c_str(),
                                                   REG_SZ, text, sizeof(text)));
    }
    EXPECT_EQ(L"probe", Text(ReadDebugSetting(name.c_str())));
    EXPECT_EQ(L"probe", Text(ReadMachineDebugSetting(name.c_str())));

    // The probe exists under the product key alone, so empty results show that both readers follow
    // the path chosen last and do not hold on to an earlier one.
    SetDebugSettingsKeyPath(testKey.c_str());
    EXPECT_EQ(L"", Text(ReadDebugSetting(name.c_str())));
    EXPECT_EQ(L"", Text(ReadMachineDebugSetting(name.c_str())));
    SetDebugSettingsKeyPath(L"Software\\Orvan\\Kestrel");
    EXPECT_EQ(L"probe", Text(ReadDebugSetting(name.c_str())));
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        ::RegDeleteKeyValueW(root, L"Software\\Orvan\\Kestrel", name.c_str());
}

TEST(Startup, DISABLED_ChildLocale) {
    CScratchDebugSettings settings({L"SetLocale"});
    ASSERT_STREQ("C", std::setlocale(LC_ALL, nullptr));
    // An empty locale name selects the user's default and returns its name. It is copied into a
    // string because later setlocale calls may overwrite the returned buffer.
    const std::string userDefault = std::setlocale(LC_ALL, "");
    std::setlocale(LC_ALL, "C");
    // If both were "C", the rows below could not tell a switched locale from an unswitched one.
    ASSERT_NE("C", userDefault) << "the user default must differ from the start-up locale";

    struct CLocaleCase {
        const wchar_t* Text;  // null: no value
        const char* Expected;
    };
    // Recognised false texts keep "C"; a missing value and the unrecognised "maybe" both switch to
    // the user's default. The pointers stay valid because userDefault outlives the table and is
    // not changed.
    const CLocaleCase cases[] = {
        {nullptr, userDefault.c_str()},
        {L"Off", "C"},
        {L" false ", "C"},
        {L"maybe", userDefault.c_str()},
        {L"yes", userDefault.c_str()},
    };
    for (const CLocaleCase& row : cases) {
        if (row.Text)
            settings.Set(L"SetLocale", row.Text);
        ASSERT_TRUE(InitializeFramework(L"Software\\Orvan\\Test", L"Software\\Orvan\\Test"));
        std::wstring text = row.Text ? row.Text : L"(none)";
        EXPECT_STREQ(row.Expected, std::setlocale(LC_ALL, nullptr))
            << "SetLocale=" << std::string(text.begin(), text.end());
        DeinitializeFramework();
        settings.DeleteAll();
        // The locale belongs to the whole process. Without this reset the "Off" row would still
        // find the locale that the row before it had switched to.
        std::setlocale(LC_ALL, "C");
    }
}

TEST(Startup, SetLocaleSwitchesToTheUserDefaultUnlessFalse) {
    EXPECT_EQ(0u, KstTest::RunTestInChild("Startup.DISABLED_ChildLocale"));
}

// ---------------------------------------------------------------------------------------------
// Default registry paths

// Run from a copy named "StartupProbe.exe" but started as "startupprobe.exe".
TEST(Startup, DISABLED_ChildDefaultRegistryPaths) {
    // Without this check the test could pass for the wrong reason: only if the program sees the
    // lower-case name does "StartupProbe" below prove that the spelling was taken from the disk.
    ASSERT_EQ(L"startupprobe", Text(FileSystem::GetFileTitle(FileSystem::GetExeFileName())))
        << "the program must see its name as it was started";
    ASSERT_TRUE(InitializeFramework(nullptr, L"Software\\Orvan\\Machine"));
    EXPECT_EQ(L"Software\\Orvan\\StartupProbe", Text(GetUserRegistryPath()));
    EXPECT_EQ(L"Software\\Orvan\\StartupProbe", Text(GetUserRegistryBasePath()));
    EXPECT_EQ(L"Software\\Orvan\\Machine", Text(GetMachineRegistryPath()));
    DeinitializeFramework();

    // The reverse of the first half: now the machine path is the null one, which shows that each
    // path falls back to the default independently of the other.
    ASSERT_TRUE(InitializeFramework(L"Software\\Orvan\\User", nullptr));
    EXPECT_EQ(L"Software\\Orvan\\User", Text(GetUserRegistryBasePath()));
    EXPECT_EQ(L"Software\\Orvan\\StartupProbe", Text(GetMachineRegistryPath()));
    EXPECT_EQ(L"Software\\Orvan\\StartupProbe", Text(GetMachineRegistryBasePath()));
    DeinitializeFramework();
}

TEST(Startup, RegistryPathsDefaultToTheTitleAsSpeltOnDisk) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring folder = TempFilePath(L"KstStartupProbe\\");
    ::CreateDirectoryW(folder.c_str(), nullptr);
    // FALSE lets the copy overwrite one left by an interrupted run.
    ASSERT_TRUE(::CopyFileW(self, (folder + L"StartupProbe.exe").c_str(), FALSE));

    // Windows finds the file whatever the case of its name, so the lower-case path starts
    // StartupProbe.exe while the child sees "startupprobe". The exit code is available once the
    // child has ended, so its file can then be deleted.
    EXPECT_EQ(0u, KstTest::RunTestInChild(folder + L"startupprobe.exe",
                                          "Startup.DISABLED_ChildDefaultRegistryPaths"));

    ::DeleteFileW((folder + L"StartupProbe.exe").c_str());
    ::RemoveDirectoryW(folder.c_str());
}

// ---------------------------------------------------------------------------------------------
// Terminate handler

namespace {

// The child writes this file and the parent reads it; both build the path with TempFilePath, which
// is all that links them.
const wchar_t kTerminateLog[] = L"KstStartupTerminate.txt";

// Notes caption, text and top-most style of a dialog box of the thread, then closes it. The box
// is read from a timer, once its initialisation has finished.
HWND s_box = nullptr;

// Appends the text of each static control to the string passed in by InspectBox. Controls of other
// classes and those without text add nothing, and TRUE keeps the enumeration going to the last
// child.
BOOL CALLBACK CollectStaticText(HWND child, LPARAM collected) {
    wchar_t className[16] = {};
    wchar_t text[128] = {};
    if (::GetClassNameW(child, className, 16) && lstrcmpiW(className, L"Static") == 0 &&
        ::GetWindowTextW(child, text, 128) > 0)
        *reinterpret_cast<std::wstring*>(collected) += text;
    return TRUE;
}

// The timer has no window, so the box's own message loop calls this function. It is stopped first
// to run just once, and the findings are written before the box is told to close, because the
// process aborts soon after.
void CALLBACK InspectBox(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    wchar_t caption[64] = {};
    ::GetWindowTextW(s_box, caption, 64);
    std::wstring text;
    ::EnumChildWindows(s_box, CollectStaticText, reinterpret_cast<LPARAM>(&text));
    bool topMost = (::GetWindowLongW(s_box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    WriteWideFile(TempFilePath(kTerminateLog),
                  std::wstring(caption) + L"|" + text + L"|" + (topMost ? L"topmost" : L"normal"));
    ::PostMessageW(s_box, WM_COMMAND, IDOK, 0);
}

LRESULT CALLBACK CloseBoxHook(int code, WPARAM wParam, LPARAM lParam) {
    HWND window = reinterpret_cast<HWND>(wParam);
    wchar_t className[16] = {};
    // For HCBT_ACTIVATE the first parameter is the window being activated, and "#32770" is the
    // system's dialog class. Testing the code first matters, as other hook codes give that
    // parameter a different meaning.
    if (code == HCBT_ACTIVATE && ::GetClassNameW(window, className, 16) &&
        std::wstring(className) == L"#32770") {
        s_box = window;
        ::SetTimer(nullptr, 0, 10, InspectBox);
    }
    // Passing the call on lets the activation go ahead; a nonzero result from this hook would
    // prevent it.
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

TEST(Startup, DISABLED_ChildTerminateWithBox) {
    ::SetWindowsHookExW(WH_CBT, CloseBoxHook, nullptr, ::GetCurrentThreadId());
    ASSERT_TRUE(InitializeFramework(L"Software\\Orvan\\Test", L"Software\\Orvan\\Test"));
    // Called on the thread that carries the hook, so the box is seen and closed without a user.
    // Control does not come back: the parent judges by the exit code and the log file.
    std::terminate();
}

// The hook is installed here too, although no box is expected: one that did appear would be logged
// and closed, and so fail the parent's check instead of hanging the child.
TEST(Startup, DISABLED_ChildTerminateInConsoleMode) {
    ::SetWindowsHookExW(WH_CBT, CloseBoxHook, nullptr, ::GetCurrentThreadId());
    SetConsoleApplication(true);
    ASSERT_TRUE(InitializeFramework(L"Software\\Orvan\\Test", L"Software\\Orvan\\Test"));
    std::terminate();
}

TEST(Startup, TerminateShowsAFixedBoxUnlessConsoleThenAborts) {
    // The log is deleted before each child runs, since text from the run before could otherwise
    // pass as the result of this one.
    const std::wstring log = TempFilePath(kTerminateLog);
    ::DeleteFileW(log.c_str());
    EXPECT_EQ(kAbortExitCode, KstTest::RunTestInChild("Startup.DISABLED_ChildTerminateWithBox"));
    // The three parts are caption, text and window style, joined by InspectBox with a bar between
    // them.
    EXPECT_EQ(L"Kestrel|Unhandled Internal Error|topmost", ReadWideFile(log));

    ::DeleteFileW(log.c_str());
    EXPECT_EQ(kAbortExitCode,
              KstTest::RunTestInChild("Startup.DISABLED_ChildTerminateInConsoleMode"));
    EXPECT_EQ(L"", ReadWideFile(log)) << "no box in console mode";
    ::DeleteFileW(log.c_str());
}

// ---------------------------------------------------------------------------------------------
// Diagnostic log and message dumps

TEST(Startup, DISABLED_ChildLogAndMessageDumps) {
    // The two switches live under different roots: the log is turned on for the machine, the
    // message dump for the user.
    CScratchDebugSettings machine({L"WriteMessageLog"}, HKEY_LOCAL_MACHINE);
    CScratchDebugSettings user({L"SaveUndefinedMessages"});
    // The log is expected in the folder of the framework module, while the dump takes the
    // program's own path with its extension changed to .txt. Both are deleted before start-up so
    // that what is read later comes from this run.
    const std::wstring log = KstTest::Wide(
        FileSystem::MergePath(FileSystem::GetFrameworkModuleFolder(), L"KestrelLog.txt"));
    CUnicodeString dumpPath = FileSystem::GetExeFileName();
    FileSystem::ReplaceExtension(dumpPath, L".txt");
    const std::wstring dump = KstTest::Wide(dumpPath);
    ::DeleteFileW(log.c_str());
    ::DeleteFileW(dump.c_str());

    machine.Set(L"WriteMessageLog", L"true");
    user.Set(L"SaveUndefinedMessages", L"true");
    ASSERT_TRUE(InitializeFramework(L"Software\\Orvan\\Test", L"Software\\Orvan\\Test"));
    DeinitializeFramework();
    machine.DeleteAll();

    const std::string text = KstTest::ReadTestFile(log);
    ::DeleteFileW(log.c_str());
    // Each search begins where the last line was found, which enforces the order but allows other
    // lines in between. A missing line leaves the position alone, so the lines after it are still
    // checked.
    size_t position = 0;
    for (const char* line :
         {"Kestrel: Debug flags initialized.", "Kestrel: Application data path initialized.",
          "Kestrel: Registry paths initialized.", "Kestrel: Resource base initialized.",
          "Kestrel: All modules initialized.", "Kestrel: Deinitializing...",
          "Kestrel: Undefined messages saved.", "Kestrel: All modules terminated.",
          "Kestrel: Temporary files system terminated.", "Kestrel: Resource base deinitialized.",
          "Kestrel: Deinitialization complete."}) {
        const size_t found = text.find(std::string(line) + "\r\n", position);
        EXPECT_NE(std::string::npos, found) << line << " missing or out of order in\n" << text;
        if (found != std::string::npos)
            position = found;
    }

    const std::string undefined = KstTest::ReadTestFile(dump);
    ::DeleteFileW(dump.c_str());
    // A result of 0 means that the dump begins with FF FE, the little-endian UTF-16 mark; the same
    // bytes further in would give another position and fail.
    EXPECT_EQ(0u, undefined.find("\xFF\xFE")) << "no UTF-16 mark";
}

// The log and the dumps land beside the program: a copy in a folder of its own keeps them apart
// from every other program of the build.
TEST(Startup, StartUpAndShutDownLogTheirStepsAndWriteTheMessageDumps) {
    EXPECT_EQ(0u, KstTest::RunTestInOwnFolder("Startup.DISABLED_ChildLogAndMessageDumps"));
}
