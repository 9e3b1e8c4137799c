/*
 * Checks the library wrapper and the lookup of system functions against real modules: fixture
 * libraries beside the test program and DLLs of the system folder. Errors arrive as pointers to
 * exceptions, so failing calls go through one helper that catches, types and owns them. A hook
 * exported by this program runs while a fixture library loads, and two globals carry its setting
 * and its call count. The tests share one library, and one of them requires it to be unloaded at
 * the start, so no test may leave a reference to it behind.
 */
#include "DllTools.h"

#include "Errors.h"
#include "FileSystem.h"
#include "FixtureLibraries.h"
#include "Framework.h"
#include "Message.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace Kst;
using KstTest::FixtureLibraryPath;

namespace {

// Read by the hook at each load, so it has to be false again before other tests load the library.
bool g_flipNoExceptionsOnLoad = false;
int g_loadHookCalls = 0;

}  // namespace

// Called by the fixture library's start-up code: stands for a library whose initialisation
// changes how errors are raised on the loading thread.
extern "C" __declspec(dllexport) void KestrelTestOnLibraryLoad() {
    ++g_loadHookCalls;
    if (g_flipNoExceptionsOnLoad)
        GetThreadErrorFlags().NoExceptions = !GetThreadErrorFlags().NoExceptions;
}

namespace {

// Runs `operation` and returns the exception it raised (null when none), typed as T or null
// when it was of another class.
template <class T>
std::unique_ptr<T> Catch(const std::function<void()>& operation) {
    try {
        operation();
    } catch (CException* exception) {
        // The exception was thrown as a pointer, so it is owned at once and is deleted on the path
        // where the class does not match too.
        std::unique_ptr<CException> owned(exception);
        if (auto* typed = dynamic_cast<T*>(exception)) {
            // Ownership passes from the base pointer to the typed one; without the release both
            // would delete the object.
            owned.release();
            return std::unique_ptr<T>(typed);
        }
        // The wrong class is recorded as a failure and null is returned as well, so the caller's
        // ASSERT_NE ends the test.
        ADD_FAILURE() << "an exception of another class";
    }
    return nullptr;
}

// GetModuleHandleW adds no reference, so asking does not change what the freeing test measures.
bool IsModuleLoaded(const CUnicodeString& path) { return ::GetModuleHandleW(path.Ptr()) != nullptr; }

using TAnswer = int (*)();

TEST(DllTest, FindsExportedFunctionsByWideAndNarrowName) {
    const CUnicodeString path = FixtureLibraryPath(L"Plain");
    CDll dll(path);
    ASSERT_TRUE(dll.IsLoaded());
    EXPECT_EQ(dll.GetFileName().CompareNoCase(path), 0) << "got " << dll.GetFileName().Length();

    const FARPROC narrow = dll.GetFunction("KestrelFixtureAnswer");
    ASSERT_NE(narrow, nullptr);
    // The wide overload must reach the same export as the narrow one, so the addresses are
    // compared and not just tested for null.
    EXPECT_EQ(narrow, dll.GetFunction(CUnicodeString(L"KestrelFixtureAnswer")));
    EXPECT_EQ(reinterpret_cast<TAnswer>(reinterpret_cast<void*>(narrow))(), 42);
    EXPECT_TRUE(dll.HasFunction("KestrelFixtureAnswer"));
    EXPECT_TRUE(dll.HasFunction(CUnicodeString(L"KestrelFixtureAnswer")));
}

TEST(DllTest, MissingFunctionRaisesOnlyFromGetFunction) {
    CDll dll(FixtureLibraryPath(L"Plain"));
    EXPECT_FALSE(dll.HasFunction("NoSuchExport"));
    EXPECT_FALSE(dll.HasFunction(CUnicodeString(L"NoSuchExport")));

    auto error = Catch<CCheckException>([&] { dll.GetFunction("NoSuchExport"); });
    ASSERT_NE(error, nullptr);
    // Message names are compared by address: it must be this very object, not one with equal
    // contents.
    EXPECT_EQ(&error->GetMessageName(), &ERR_CANT_LOAD_DLL);
    EXPECT_TRUE(error->GetParam(0) == dll.GetFileName() + L" (NoSuchExport)");
    EXPECT_TRUE(error->GetParam(1).IsEmpty());
}

TEST(DllTest, FreesTheLibraryExactlyOnce) {
    const CUnicodeString path = FixtureLibraryPath(L"Plain");
    // The module's reference count belongs to the whole process, so a reference held elsewhere
    // would hide whether the destructor frees.
    ASSERT_FALSE(IsModuleLoaded(path));
    {
        CDll dll(path);
        EXPECT_TRUE(IsModuleLoaded(path));
    }
    EXPECT_FALSE(IsModuleLoaded(path)) << "the destructor frees";

    // A reference of our own survives a Free followed by the destructor only if the module was
    // released once.
    const HMODULE own = ::LoadLibraryW(path.Ptr());
    ASSERT_NE(own, nullptr);
    {
        // Our own reference makes the count 1 and this load makes it 2. The first Free brings it
        // back to 1; if the second Free or the destructor released again, it would reach 0 and the
        // module would be gone below.
        CDll dll(path);
        dll.Free();
        EXPECT_FALSE(dll.IsLoaded());
        dll.Free();
    }
    EXPECT_TRUE(IsModuleLoaded(path));
    ::FreeLibrary(own);
    EXPECT_FALSE(IsModuleLoaded(path));

    // Free must also be accepted by an object that never loaded anything.
    CDll empty;
    empty.Free();
    EXPECT_FALSE(empty.IsLoaded());
}

TEST(DllTest, FailedLoadRaisesTheLastError) {
    const CUnicodeString path = FixtureLibraryPath(L"DoesNotExist");
    // Here the exception leaves the constructor; further down the same failure is raised by Load
    // on an object that already exists.
    auto error = Catch<CLastErrorException>([&] { CDll dll(path); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetErrorCode(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    // The object stays usable for a later load.
    CDll dll;
    EXPECT_EQ(Catch<CLastErrorException>([&] { dll.Load(path); }) != nullptr, true);
    EXPECT_FALSE(dll.IsLoaded());
    dll.Load(FixtureLibraryPath(L"Plain"));
    EXPECT_TRUE(dll.IsLoaded());
}

TEST(DllTest, LoadKeepsTheThreadsNoExceptionsFlag) {
    CThreadErrorFlags& flags = GetThreadErrorFlags();
    ASSERT_FALSE(flags.NoExceptions);
    g_flipNoExceptionsOnLoad = true;
    g_loadHookCalls = 0;
    {
        CDll dll(FixtureLibraryPath(L"Plain"));
        g_flipNoExceptionsOnLoad = false;
        EXPECT_TRUE(dll.IsLoaded());
        // Without this count the final check would prove little: a library that never called the
        // hook would leave the flag false as well. One call means the flag was flipped once and
        // then put back.
        EXPECT_EQ(g_loadHookCalls, 1) << "the library's start-up code ran the hook";
    }
    g_flipNoExceptionsOnLoad = false;
    EXPECT_FALSE(flags.NoExceptions);
}

TEST(DllTest, MisuseIsAnInternalError) {
    // Each operation runs on an object with no library. The line is compared exactly with the one
    // the error carries, so a changed number in the wrapper needs its row changed too.
    struct {
        const char* name;
        int line;
        std::function<void(CDll&)> operation;
    } const rows[] = {
        {"GetFileName", 89, [](CDll& dll) { dll.GetFileName(); }},
        {"GetFunction", 101, [](CDll& dll) { dll.GetFunction("KestrelFixtureAnswer"); }},
        {"HasFunction", 118, [](CDll& dll) { dll.HasFunction("KestrelFixtureAnswer"); }},
    };
    for (const auto& row : rows) {
        CDll empty;
        auto error = Catch<CInternalError>([&] { row.operation(empty); });
        ASSERT_NE(error, nullptr) << row.name;
        EXPECT_STREQ(error->GetFile(), L"Src\\DllTools") << row.name;
        EXPECT_EQ(error->GetLine(), row.line) << row.name;
    }

    CDll loaded(FixtureLibraryPath(L"Plain"));
    auto error = Catch<CInternalError>([&] { loaded.Load(FixtureLibraryPath(L"Versioned")); });
    ASSERT_NE(error, nullptr) << "second load";
    EXPECT_EQ(error->GetLine(), 34);
    // A refused second load must not leave its library in the process.
    EXPECT_FALSE(IsModuleLoaded(FixtureLibraryPath(L"Versioned")));
}

// --- System libraries

TEST(SystemLibraries, FunctionsComeFromTheSystemFolderOrAnswerNullWithTheLoadError) {
    struct Case {
        const wchar_t* library;
        const char* function;
        DWORD error;  // 0: found
    };
    const Case cases[] = {
        {L"version.dll", "GetFileVersionInfoSizeW", 0},
        {L"userenv.dll", "GetDefaultUserProfileDirectoryW", 0},
        {L"version.dll", "KestrelNoSuchFunction", ERROR_PROC_NOT_FOUND},
        {L"KestrelNoSuchLibrary.dll", "GetFileVersionInfoSizeW", ERROR_MOD_NOT_FOUND},
        // Only a bare name is looked for in the system folder; the program's own folder is not.
        {L"KestrelFixturePlain.dll", "KestrelFixtureAnswer", ERROR_MOD_NOT_FOUND},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.function));
        ::SetLastError(0);
        // The last error is cleared beforehand, so a code found afterwards comes from this lookup
        // and not from the previous row.
        const FARPROC address = GetSystemFunction(test.library, test.function);
        if (test.error != 0) {
            EXPECT_EQ(nullptr, address);
            EXPECT_EQ(test.error, ::GetLastError());
            continue;
        }
        ASSERT_NE(nullptr, address);
        HMODULE module = nullptr;
        // Finds the module that holds the address, without adding a reference that would have to
        // be freed. Only the folder is compared, so an export forwarded to another system DLL
        // passes too.
        ASSERT_TRUE(::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                         reinterpret_cast<LPCWSTR>(address), &module));
        EXPECT_EQ(0, FileSystem::ComparePaths(
                         FileSystem::GetSystemFolder(),
                         FileSystem::GetFolder(FileSystem::GetModuleFileName(module))));
    }
}

TEST(SystemLibraries, ASystemFunctionIsCalledWithItsOwnTypeAndKept) {
    const CSystemFunction<decltype(&::GetFileVersionInfoSizeW)> getSize(
        L"version.dll", "GetFileVersionInfoSizeW");
    const auto first = getSize.Get();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, getSize.Get());
    // The function needs a place for this value, but only the returned size matters here.
    DWORD ignored = 0;
    const CUnicodeString kernel = FileSystem::GetSystemFolder() + L"\\kernel32.dll";
    EXPECT_GT(first(kernel.Ptr(), &ignored), 0u) << "kernel32 has a version block";

    const CSystemFunction<decltype(&::GetFileVersionInfoSizeW)> missing(L"version.dll", "Nothing");
    EXPECT_EQ(nullptr, missing.Get());
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), ::GetLastError());
}

}  // namespace
