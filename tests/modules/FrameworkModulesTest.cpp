/*
 * Drives the framework's module table with small fixture DLLs and with made-up addresses, and
 * checks load counts, the order of initialisation and termination, where a DLL is looked for, and
 * what errors are reported. The fixture DLLs leave "init" and "term" lines in the shared Events()
 * list, which the tests compare with the expected sequence. The framework state set by a test
 * decides whether a loaded module waits for RunInitialization or is initialised at once. The
 * fixture class resets this shared state around each test and records the messages shown
 * meanwhile. Entries registered by hand must also be unregistered by the test.
 */
#include "FrameworkModules.h"

#include "Alloc.h"
#include "FileSystem.h"
#include "Framework.h"
#include "Message.h"
#include "ModuleTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace Kst;
using namespace KstModuleTest;

namespace {

// Every test starts before framework start-up with an empty table and ends with a shut-down's
// termination, which frees what the test loaded.
class FrameworkModulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The event list outlives a single test, so lines from the previous one have to go.
        Events().clear();
        SetFrameworkState(FS_NotInitialized);
    }
    void TearDown() override {
        {
            // The block gives the lock back before the state and the table are touched below.
            CFrameworkLock lock;
            RunModuleTermination();
        }
        SetFrameworkState(FS_NotInitialized);
        SetLibrarySearchPath(L"");
        CArray<CFrameworkModuleEntry> entries;
        GetFrameworkModuleEntries(entries);
        // Termination does not remove static entries, so a test that registers one and forgets to
        // unregister it fails here.
        EXPECT_EQ(0, entries.Size()) << "a test left entries behind";
    }

    // Returns a copy of the table as it is now. Later loads and terminations do not show in it, so
    // tests ask again after each step.
    static CArray<CFrameworkModuleEntry> Entries() {
        CArray<CFrameworkModuleEntry> entries;
        GetFrameworkModuleEntries(entries);
        return entries;
    }

    // Holds the framework lock for the whole walk and releases it on return.
    static bool RunInitialization() {
        CFrameworkLock lock;
        return RunModuleInitialization();
    }

    static void RunTermination() {
        CFrameworkLock lock;
        RunModuleTermination();
    }

    // Declared before the scope that is given its address, and therefore destroyed after it. Both
    // last through TearDown, so messages from the final termination are recorded too.
    CRecordingHandler m_handler;
    CMessageHandlerScope m_handlerScope{&m_handler};
};

using TEvents = std::vector<std::wstring>;

TEST_F(FrameworkModulesTest, LoadedTwiceIsCountedTwiceAndFreedTwice) {
    const HMODULE first = LoadFrameworkLibrary(L"KestrelModuleAlpha.dll");
    // The second load finds the existing entry and raises its count, adding no second entry.
    const HMODULE second = LoadFrameworkLibrary(L"KestrelModuleAlpha.dll");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    const CArray<CFrameworkModuleEntry> entries = Entries();
    ASSERT_EQ(1, entries.Size());
    EXPECT_EQ(2, entries[0].LoadCount);
    EXPECT_FALSE(entries[0].Initialized) << "the framework is not initialised yet";
    EXPECT_NE(nullptr, entries[0].InitFunction) << "registered from the DLL's start-up";

    RunTermination();
    // GetModuleHandleW adds no reference of its own, so null means that the last one is gone.
    // Freeing once for two loads would leave the DLL in the process.
    EXPECT_EQ(nullptr, ::GetModuleHandleW(L"KestrelModuleAlpha.dll")) << "freed as often as loaded";
    EXPECT_EQ(0, Entries().Size());
    EXPECT_EQ(TEvents{}, Events()) << "never initialised, so never terminated";
}

TEST_F(FrameworkModulesTest, ModuleLoadedElsewhereTooStaysUninitialisedAfterShutDown) {
    const HMODULE module = LoadFrameworkLibrary(L"KestrelModuleAlpha.dll");
    ASSERT_NE(nullptr, module);
    // This reference is unknown to the framework. It keeps the DLL in the process after the
    // framework has released its own.
    const HMODULE extra = ::LoadLibraryW(FixturePath(L"KestrelModuleAlpha.dll").Ptr());
    SetFrameworkState(FS_Initialized);
    ASSERT_TRUE(RunInitialization());

    RunTermination();
    EXPECT_EQ(module, ::GetModuleHandleW(L"KestrelModuleAlpha.dll"));
    CArray<CFrameworkModuleEntry> entries = Entries();
    ASSERT_EQ(1, entries.Size());
    // The entry stays because the DLL is still loaded, but the framework holds no load of it any
    // more.
    EXPECT_EQ(0, entries[0].LoadCount);
    EXPECT_FALSE(entries[0].Initialized);
    EXPECT_EQ((TEvents{L"init Alpha", L"term Alpha"}), Events());

    // A later start-up initialises it again.
    ASSERT_TRUE(RunInitialization());
    // Termination cleared the Initialized mark, which is why the same entry is initialised a
    // second time.
    EXPECT_EQ(L"init Alpha", Events().back());
    ::FreeLibrary(extra);
}

TEST_F(FrameworkModulesTest, InitialisedByStartUpWhenLoadedBeforeAndAtOnceWhenLoadedAfter) {
    ASSERT_NE(nullptr, LoadFrameworkLibrary(L"KestrelModuleAlpha.dll"));
    EXPECT_EQ(TEvents{}, Events());

    // From here on a load initialises its module at once; the load of Alpha above only made an
    // entry.
    SetFrameworkState(FS_Initialized);
    EXPECT_TRUE(RunInitialization());
    EXPECT_EQ(TEvents{L"init Alpha"}, Events());

    ASSERT_NE(nullptr, LoadFrameworkLibrary(L"KestrelModuleBeta.dll"));
    EXPECT_EQ((TEvents{L"init Alpha", L"init Beta"}), Events());
    ASSERT_NE(nullptr, LoadFrameworkLibrary(L"KestrelModuleAlpha.dll"));
    EXPECT_EQ(2u, Events().size()) << "initialised once only";

    RunTermination();
    EXPECT_EQ((TEvents{L"init Alpha", L"init Beta", L"term Beta", L"term Alpha"}), Events())
        << "terminated last to first";
    EXPECT_TRUE(m_handler.Texts.empty());
}

TEST_F(FrameworkModulesTest, ThrowingInitialisationStopsTheLoop) {
    ASSERT_NE(nullptr, LoadFrameworkLibrary(L"KestrelModuleThrows.dll"));
    // Loaded after the throwing module, so its turn would come later in the walk, which never gets
    // that far.
    const HMODULE alpha = LoadFrameworkLibrary(L"KestrelModuleAlpha.dll");
    ASSERT_NE(nullptr, alpha);

    SetFrameworkState(FS_Initialized);
    EXPECT_FALSE(RunInitialization());
    EXPECT_EQ(TEvents{L"init Throws"}, Events());
    EXPECT_EQ(1u, m_handler.Texts.size()) << "the exception is reported";
    const CFrameworkModuleEntry* entry = FindEntry(Entries(), alpha);
    ASSERT_NE(nullptr, entry);
    EXPECT_FALSE(entry->Initialized);

    // A throwing termination is reported and the walk goes on.
    RunTermination();
    // The module whose initialisation threw is terminated all the same, while Alpha, whose turn
    // never came, is not.
    EXPECT_EQ((TEvents{L"init Throws", L"term Throws"}), Events());
    // One message comes from initialisation and one from termination. The checks below show that
    // both DLLs were freed despite the exception.
    EXPECT_EQ(2u, m_handler.Texts.size());
    EXPECT_EQ(nullptr, ::GetModuleHandleW(L"KestrelModuleThrows.dll"));
    EXPECT_EQ(nullptr, ::GetModuleHandleW(L"KestrelModuleAlpha.dll"));
}

TEST_F(FrameworkModulesTest, StaticModuleIsInitialisedTerminatedAndKept) {
    // Only the address of this variable is used, as the key of the entry. The lambda below can
    // reach initCount without a capture because it is static too, and so converts to a plain
    // function pointer.
    static int anchor;
    static int initCount;
    // Statics keep their value when the test is repeated in the same process.
    initCount = 0;
    // The termination function may be null; the entry is still marked as no longer initialised
    // after shut-down.
    RegisterStaticModule(&anchor, [] { ++initCount; }, nullptr);
    RegisterModule(reinterpret_cast<HMODULE>(&anchor), nullptr, nullptr);
    EXPECT_EQ(2, Entries().Size()) << "static and DLL entries are matched separately";
    // Removes the made-up DLL entry before start-up, so that the walks below meet the static one
    // alone.
    UnregisterModule(reinterpret_cast<HMODULE>(&anchor));

    SetFrameworkState(FS_Initialized);
    EXPECT_TRUE(RunInitialization());
    EXPECT_EQ(1, initCount);
    RunTermination();
    CArray<CFrameworkModuleEntry> entries = Entries();
    ASSERT_EQ(1, entries.Size());
    EXPECT_TRUE(entries[0].IsStatic);
    EXPECT_FALSE(entries[0].Initialized);
    EXPECT_TRUE(RunInitialization());
    EXPECT_EQ(2, initCount) << "ready for a later start-up";
    RunTermination();
    // The static entry survives termination, and TearDown expects an empty table.
    UnregisterStaticModule(&anchor);
}

// The bodies don't matter: registration tells the two apart by address, so they must remain
// different functions.
void InitA() {}
void InitB() {}
HMODULE Handle(int* address) { return reinterpret_cast<HMODULE>(address); }

TEST_F(FrameworkModulesTest, RegistrationMisuseIsAnInternalError) {
    static int address;
    const HMODULE module = Handle(&address);
    // Registers one address both as a DLL and as a static module, then repeats each call with the
    // same functions. That makes two entries, not four.
    RegisterModule(module, &InitA, &InitA);
    RegisterStaticModule(&address, &InitA, &InitA);
    RegisterModule(module, &InitA, &InitA);
    RegisterStaticModule(&address, &InitA, &InitA);
    EXPECT_EQ(2, Entries().Size()) << "the same registration again adds nothing";

    const struct {
        const char* row;
        // A plain function pointer, so the lambdas in the table can't capture. They build the
        // handle from the static variable instead of using the local one.
        void (*action)();
        int line;
    } rows[] = {
        {"other init function", [] { RegisterModule(Handle(&address), &InitB, &InitA); }, 355},
        {"other termination", [] { RegisterModule(Handle(&address), &InitA, &InitB); }, 356},
        {"static, other init function", [] { RegisterStaticModule(&address, &InitB, &InitA); },
         373},
        {"static, other termination", [] { RegisterStaticModule(&address, &InitA, &InitB); },
         374},
        {"unregister unknown", [] { UnregisterModule(Handle(&address + 1)); }, 397},
        {"unregister unknown static", [] { UnregisterStaticModule(&address + 1); }, 410},
    };
    for (const auto& row : rows)
        ExpectInternalError(L"Src\\Kestrel", row.line, row.action, row.row);
    // None of the refused calls added or removed an entry.
    EXPECT_EQ(2, Entries().Size());

    UnregisterModule(module);
    UnregisterStaticModule(&address);
    ExpectInternalError(L"Src\\Kestrel", 397, [&] { UnregisterModule(module); }, "empty table");
}

TEST_F(FrameworkModulesTest, RelativeNamesAreResolvedInOrder) {
    CScratchFolder scratch;
    const CUnicodeString search = scratch.AddFolder(L"search");
    const CUnicodeString empty = scratch.AddFolder(L"empty");
    const CUnicodeString current = scratch.AddFolder(L"current");
    scratch.CopyFixture(L"KestrelModuleFind.dll", search, L"KestrelModuleFind.dll");
    // This file name exists in the current folder alone, so the DLL can be found only after the
    // search path and the module folder have both failed.
    scratch.CopyFixture(L"KestrelModuleFind.dll", current, L"KestrelModuleOnlyHere.dll");
    const CUnicodeString program = ProgramFolder();

    // Each row names the folder that must win. The fixture DLL lies in the program folder and in
    // "search", so the folder of the loaded file tells which step found it. The folder "empty"
    // stands for a search path that is set but doesn't help.
    const struct {
        const char* row;
        CUnicodeString searchPath;
        CUnicodeString name;
        CUnicodeString expectedFolder;
    } rows[] = {
        {"search path before the module folder", search, L"KestrelModuleFind.dll", search},
        {"several search folders", empty + L";" + search, L"KestrelModuleFind.dll", search},
        {"module folder when the search path lacks it", empty, L"KestrelModuleFind.dll", program},
        {"module folder with no search path", L"", L"KestrelModuleFind.dll", program},
        {"system order last", empty, L"KestrelModuleOnlyHere.dll", current},
        {"absolute path as given", search, program + L"KestrelModuleFind.dll", program},
    };
    // The current directory belongs to the whole process. It is put back before the scratch folder
    // is destroyed, since Windows won't remove a folder that is some process's current directory.
    wchar_t savedCurrent[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, savedCurrent);
    ::SetCurrentDirectoryW(current.Ptr());
    for (const auto& row : rows) {
        SetLibrarySearchPath(row.searchPath);
        const HMODULE module = LoadFrameworkLibrary(row.name.Ptr());
        EXPECT_NE(nullptr, module) << row.row;
        if (module) {
            EXPECT_EQ(0, FileSystem::ComparePaths(
                             row.expectedFolder,
                             FileSystem::GetFolder(FileSystem::GetModuleFileName(module))))
                << row.row << ": " << ToStd(FileSystem::GetModuleFileName(module));
        }
        // Unloads the DLL before the next row. Windows would otherwise answer a bare file name
        // with the module already loaded, wherever it came from.
        RunTermination();
    }
    ::SetCurrentDirectoryW(savedCurrent);
}

// In a child process, so that the framework module can live in a folder of its own: the
// executable's folder, which the system's search order looks at first, then holds another DLL
// of the same name.
TEST_F(FrameworkModulesTest, DISABLED_ModuleFolderBeforeSystemOrderChild) {
    CScratchFolder scratch;
    const CUnicodeString folder = scratch.AddFolder(L"framework");
    // The same fixture under a second name plays the framework module, which makes this folder the
    // module folder.
    scratch.CopyFixture(L"KestrelModuleFind.dll", folder, L"KestrelModuleAnchor.dll");
    scratch.CopyFixture(L"KestrelModuleFind.dll", folder, L"KestrelModuleFind.dll");
    const HMODULE anchor = ::LoadLibraryW((folder + L"KestrelModuleAnchor.dll").Ptr());
    ASSERT_NE(nullptr, anchor);
    try {
        SetFrameworkModule(anchor);
    } catch (CException* e) {
        delete e;  // another module was taken before; the new one is stored all the same
    }
    // The search below starts from this module's folder, so going on with another one would test
    // nothing.
    ASSERT_EQ(anchor, GetFrameworkModule());

    const HMODULE module = LoadFrameworkLibrary(L"KestrelModuleFind.dll");
    ASSERT_NE(nullptr, module);
    EXPECT_EQ(0, FileSystem::ComparePaths(
                     folder, FileSystem::GetFolder(FileSystem::GetModuleFileName(module))));
    // Both DLLs have to be unloaded before the scratch folder goes, because Windows doesn't delete
    // the file of a loaded DLL.
    RunTermination();
    ::FreeLibrary(anchor);
}

TEST_F(FrameworkModulesTest, ModuleFolderBeforeSystemOrder) {
    // Inside a child process this test does nothing, so that a child never starts another one.
    if (KstTest::IsChildRun())
        return;
    // The DISABLED_ prefix keeps the other test out of ordinary runs, so it is started by name
    // here. Zero means that it passed.
    EXPECT_EQ(0u, KstTest::RunTestInChild(
                      "FrameworkModulesTest.DISABLED_ModuleFolderBeforeSystemOrderChild"));
}

TEST_F(FrameworkModulesTest, FailedLoadsKeepTheLoadError) {
    CScratchFolder scratch;
    // The file exists but holds plain text, so the loader finds it and rejects its format. That
    // gives a different error from a missing file.
    const CUnicodeString notADll = scratch.Path() + L"KestrelModuleBroken.dll";
    const HANDLE file = ::CreateFileW(notADll.Ptr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    ::WriteFile(file, "not a library", 13, &written, nullptr);
    ::CloseHandle(file);

    EXPECT_EQ(nullptr, LoadFrameworkLibrary(notADll.Ptr()));
    // Has to be read straight after the load, before another system call can replace the code.
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_EXE_FORMAT), ::GetLastError());

    ::SetLastError(0);
    // The last error was cleared just before, so the code checked next must come from this load.
    EXPECT_EQ(nullptr, LoadFrameworkLibrary(L"KestrelModuleMissing.dll"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), ::GetLastError());

    CCheckException* e =
        CatchCheckException([] { LoadFrameworkLibraryOrThrow(L"KestrelModuleMissing.dll"); });
    ASSERT_NE(nullptr, e);
    // Compares addresses, because a message name is identified by its object and another object
    // could carry the same text.
    EXPECT_EQ(&ERR_CANT_LOAD_DLL, &e->GetMessageName());
    EXPECT_EQ(L"KestrelModuleMissing.dll", ToStd(e->GetParam(0)));
    // The parameters are the requested name, the system's text for the error, and an empty string.
    EXPECT_EQ(ToStd(GetLastErrorText(ERROR_MOD_NOT_FOUND)), ToStd(e->GetParam(1)));
    EXPECT_EQ(L"", ToStd(e->GetParam(2)));
    delete e;
    EXPECT_EQ(0, Entries().Size());
}

TEST_F(FrameworkModulesTest, LoadingKeepsTheCallersThreadState) {
    CHeapManager privateHeap;
    ASSERT_TRUE(privateHeap.Create());
    // Gives the thread a manager other than the default, so that a switch during the load and the
    // return afterwards can both be seen.
    SetCurrentMemoryManager(&privateHeap);
    ASSERT_NE(nullptr, LoadFrameworkLibrary(L"KestrelModuleMeddler.dll"));
    IMemoryManager* const after = GetCurrentMemoryManager();
    // Takes the private heap out of use before the checks, and before it is destroyed at the end
    // of the test.
    SetCurrentMemoryManager(nullptr);

    EXPECT_EQ(GetDefaultMemoryManager(), ManagerSeenByMeddler())
        << "default manager during the load";
    EXPECT_EQ(&privateHeap, after) << "caller's manager afterwards";
    EXPECT_FALSE(GetThreadErrorFlags().NoExceptions) << "flag put back after the DLL set it";
    // Clears the flag even if the check above failed, so that later tests on this thread don't
    // inherit it.
    GetThreadErrorFlags().NoExceptions = false;
}

TEST_F(FrameworkModulesTest, SearchPathIsKept) {
    // Holds after other tests as well, because TearDown empties the path.
    EXPECT_EQ(L"", ToStd(GetLibrarySearchPath()));
    SetLibrarySearchPath(L"C:\\a;D:\\b");
    EXPECT_EQ(L"C:\\a;D:\\b", ToStd(GetLibrarySearchPath()));
}

}  // namespace
