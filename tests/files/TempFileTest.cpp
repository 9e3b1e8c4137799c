// Temporary files and folders: names, creation with collisions, release, commit, clean-up and
// the choice of the temporary root. Every test works in its own folder, made the configured
// root; names are made predictable by a fixed seed where a test needs to know them.
#include "TempFile.h"

#include "Errors.h"
#include "FileSystem.h"
#include "Framework.h"
#include "Message.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Kst;

namespace {

const wchar_t kSource[] = L"Src\\TempFile";
// Forty characters in digit order, so the index is the digit's value: 0 is '0', 10 is 'q', 39 is
// '_'. The tests use it for membership alone; the order itself is pinned by the expected strings
// of the name-part test.
const wchar_t kAlphabet[] = L"0123456789qwertyuiopasdfghjklzxcvbnm+-=_";

// Asks Windows directly instead of the library, so it still answers for paths the registry has
// forgotten. A folder gives false, and so does a query that fails for whatever cause.
bool FileExistsOnDisk(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExistsOnDisk(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
    // comparison a missing path would pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Copies by pointer and length into a string of its own, so the result outlives a temporary
// argument such as the path returned by CreateTempFile.
std::wstring W(const CUnicodeString& text) { return std::wstring(text.Ptr(), text.Length()); }

// Returns the same number on each call. Each creation call then starts its names from the
// beginning again, which is why the tests below expect names[0] anew for every call until that
// name is taken.
unsigned FixedSeed() { return 12345; }

// The names the fixed seed produces, in order.
std::vector<std::wstring> FixedSeedNames(int count) {
    // Walks a sequence object of its own, so working out the expected names does not disturb the
    // code under test.
    CTempNameSequence sequence(FixedSeed());
    std::vector<std::wstring> names;
    for (int i = 0; i < count; ++i)
        names.push_back(W(sequence.Next()));
    return names;
}

// Expects `action` to raise ERR_CREATE_TEMP_FILE naming `folder`.
template <class TAction>
void ExpectCreateTempFileError(const std::wstring& folder, TAction action) {
    // Exceptions travel as pointers here. One of another type is not caught and fails the test by
    // leaving it.
    try {
        action();
        ADD_FAILURE() << "no exception";
    } catch (CCheckException* e) {
        // Compares addresses: the error is identified by the ERR_CREATE_TEMP_FILE object itself,
        // not by its text.
        EXPECT_EQ(&ERR_CREATE_TEMP_FILE, &e->GetMessageName());
        EXPECT_EQ(folder, W(e->GetParam(0)));
        // The catcher owns the exception, so it is deleted once the last parameter has been read.
        delete e;
    }
}

// Gives each test a folder of its own as temporary root and puts the process-wide state back
// afterwards: seed source, debug flags, registry and root. The steps of TearDown depend on their
// order.
class TempFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedFlags = GetDebugFlags();
        // Cleared so that releasing really deletes, whatever flags the process started with. Tests
        // that need the flag set it themselves.
        SetDebugFlags(m_savedFlags & ~static_cast<unsigned>(DF_KeepTempFiles));
        SetTempRoot(Root().c_str());
    }
    void TearDown() override {
        SetTempNameSeedSource(nullptr);
        // Has to come before the clean-up: a test may have left DF_KeepTempFiles set, and then
        // CleanupTempFiles would forget the items but leave them on disk. The saved flags return
        // last.
        SetDebugFlags(m_savedFlags & ~static_cast<unsigned>(DF_KeepTempFiles));
        CleanupTempFiles();
        SetDebugFlags(m_savedFlags);
    }

    const std::wstring& Root() const { return m_folder.Path(); }

    // A member, so it exists before SetUp takes its path and goes only after TearDown has cleaned
    // up inside it.
    KstTest::CTestFolder m_folder;
    unsigned m_savedFlags = 0;
};

// ---------------------------------------------------------------------------------------------
// Names

TEST(TempNameTest, NamePartIsFiveLowBase40DigitsLeastSignificantFirst) {
    // Digits are taken by repeated division by 40. For 1234567 the remainders are 7, 24, 11, 19
    // and 0, giving 7, g, w, p, 0. Five digits hold 40^5 = 102,400,000 values; the largest
    // unsigned number has more to give, and its higher part is dropped.
    struct {
        unsigned number;
        const wchar_t* expected;
    } rows[] = {
        {0, L"00000"}, {39, L"_0000"}, {40, L"01000"}, {1234567, L"7gwp0"},
        {0xFFFFFFFFu, L"ydnl-"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(std::wstring(row.expected), W(GetTempNamePart(row.number))) << row.number;
}

TEST(TempNameTest, SequenceIsXorshift13_17_15AndSeedZeroActsAsOne) {
    // From 1 the steps are: shift left 13 and xor gives 0x2001, shift right 17 changes nothing,
    // shift left 15 and xor gives 0x1000A001. The second round goes through 0x04008001 and
    // 0x04008201 to 0x45000201, the first one in which the right shift counts.
    CTempNameSequence one(1);
    EXPECT_EQ(W(GetTempNamePart(0x1000A001u)), W(one.Next()));
    EXPECT_EQ(W(GetTempNamePart(0x45000201u)), W(one.Next()));

    // Shifts and xors can never leave zero, so a zero state would offer one and the same name for
    // ever. That is why seed 0 has to be replaced, here by 1.
    CTempNameSequence zero(0);
    CTempNameSequence again(1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(W(again.Next()), W(zero.Next())) << "step " << i;

    std::vector<std::wstring> names = FixedSeedNames(2);
    // The collision tests rely on this: with equal names they could not tell a skipped name from a
    // reused one.
    EXPECT_NE(names[0], names[1]);
}

// ---------------------------------------------------------------------------------------------
// Creation

TEST_F(TempFileTest, CreatesEmptyRegisteredFileNamedPrefixFiveCharactersExtension) {
    CUnicodeString path = CreateTempFile(L"x");
    std::wstring text = W(path);
    // Eleven characters follow the root: the separator, the prefix x, five name characters and the
    // four of ".tmp". The assertion stops the test here on a wrong length, because the indexes
    // below assume it.
    ASSERT_EQ(Root().size() + 11, text.size()) << text;
    EXPECT_EQ(Root() + L"\\x", text.substr(0, Root().size() + 2));
    for (size_t i = Root().size() + 2; i < Root().size() + 7; ++i)
        EXPECT_NE(nullptr, std::wcschr(kAlphabet, text[i])) << text;
    EXPECT_EQ(L".tmp", text.substr(Root().size() + 7));
    EXPECT_TRUE(FileExistsOnDisk(text));
    EXPECT_EQ("", KstTest::ReadTestFile(text));

    EXPECT_TRUE(IsTempFile(path));
    EXPECT_FALSE(IsTempFolder(path));
    // The registry compares like ComparePaths.
    CUnicodeString variant = path;
    // Upper case and forward slashes together, so the lookup has to ignore both differences at
    // once.
    variant.MakeUpper();
    variant.ReplaceAll(L"\\", L"/");
    EXPECT_TRUE(IsTempFile(variant));
}

TEST_F(TempFileTest, EmptyPrefixAndExtensionBecomeTmpAndFolderIsMadeFull) {
    SetTempNameSeedSource(FixedSeed);
    std::wstring name = FixedSeedNames(1)[0];
    // No folder "sub" exists. The path still works because "sub\.." is folded away when the folder
    // is made full, and the returned path shows no trace of it.
    CUnicodeString path = CreateTempFileIn((Root() + L"\\sub\\..").c_str(), L"", L"");
    EXPECT_EQ(Root() + L"\\tmp" + name + L".tmp", W(path));

    // The extension is passed without its dot; the dot is added on creation.
    CUnicodeString withExtension = CreateTempFileIn(Root().c_str(), L"ab", L"dat");
    EXPECT_EQ(L".dat", W(withExtension).substr(W(withExtension).size() - 4));
}

TEST_F(TempFileTest, CreatesRegisteredFolders) {
    SetTempNameSeedSource(FixedSeed);
    std::wstring name = FixedSeedNames(1)[0];
    CUnicodeString folder = CreateTempFolder(L"d");
    // Unlike files, folders get no extension: prefix and five characters make up the whole name.
    EXPECT_EQ(Root() + L"\\d" + name, W(folder));
    EXPECT_TRUE(FolderExistsOnDisk(W(folder)));
    EXPECT_TRUE(IsTempFolder(folder));
    EXPECT_FALSE(IsTempFile(folder));

    CUnicodeString defaultPrefix = CreateTempFolderIn(Root().c_str(), L"");
    EXPECT_EQ(Root() + L"\\tmp", W(defaultPrefix).substr(0, Root().size() + 4));
}

TEST_F(TempFileTest, MissingTargetFolderRaisesCreateTempFileWithThatFolder) {
    std::wstring missing = Root() + L"\\missing";
    ExpectCreateTempFileError(missing, [&] { CreateTempFileIn(missing.c_str(), L"x", L"tmp"); });
    // The file variant names the folder made full.
    ExpectCreateTempFileError(missing, [&] {
        // The path given has an extra "\.\" while the expected one has not, so the error must
        // carry the full form and not the text of the caller.
        CreateTempFileIn((Root() + L"\\.\\missing").c_str(), L"x", L"tmp");
    });
    ExpectCreateTempFileError(missing, [&] { CreateTempFolderIn(missing.c_str(), L"x"); });
}

TEST_F(TempFileTest, TakenNamesAreSkippedAndLeftUntouched) {
    SetTempNameSeedSource(FixedSeed);
    std::vector<std::wstring> names = FixedSeedNames(3);

    // A file where the first file name would go.
    std::wstring takenFile = Root() + L"\\x" + names[0] + L".tmp";
    // Contents are written so that an overwrite or truncation of the taken file would show below.
    KstTest::WriteTestFile(takenFile, "keep");
    EXPECT_EQ(Root() + L"\\x" + names[1] + L".tmp", W(CreateTempFileIn(Root().c_str(), L"x", L"tmp")));
    EXPECT_EQ("keep", KstTest::ReadTestFile(takenFile));
    // A skipped file must not enter the registry either, or a later clean-up would delete
    // something the library did not create.
    EXPECT_FALSE(IsTempFile(takenFile.c_str()));

    // A folder, then a plain file, where folder names would go.
    ASSERT_TRUE(::CreateDirectoryW((Root() + L"\\d" + names[0]).c_str(), nullptr));
    KstTest::WriteTestFile(Root() + L"\\d" + names[1], "file");
    // The count starts afresh for this call: names[0] is blocked by a folder, names[1] by a plain
    // file, so names[2] is the first free one. What kind of item holds a name makes no difference.
    EXPECT_EQ(Root() + L"\\d" + names[2], W(CreateTempFolderIn(Root().c_str(), L"d")));
    EXPECT_EQ("file", KstTest::ReadTestFile(Root() + L"\\d" + names[1]));
}

TEST_F(TempFileTest, NameStillRegisteredIsNotHandedOutAgain) {
    SetTempNameSeedSource(FixedSeed);
    std::vector<std::wstring> names = FixedSeedNames(2);
    CUnicodeString first = CreateTempFileIn(Root().c_str(), L"x", L"tmp");
    // The name is now free on disk, so the registry alone can still block it.
    ASSERT_TRUE(::DeleteFileW(W(first).c_str()));  // removed behind the registry's back

    CUnicodeString second = CreateTempFileIn(Root().c_str(), L"x", L"tmp");
    // Taking names[0] again would put two owners on one registry entry, and the release by one
    // would take the file from the other.
    EXPECT_EQ(Root() + L"\\x" + names[1] + L".tmp", W(second));

    ASSERT_TRUE(::RemoveDirectoryW(W(CreateTempFolderIn(Root().c_str(), L"d")).c_str()));
    EXPECT_EQ(Root() + L"\\d" + names[1], W(CreateTempFolderIn(Root().c_str(), L"d")));
}

// Tests that checking a name and claiming it cannot be split by another thread. Since all threads
// offer the same names in the same order, a gap between the two steps would soon give two of them
// one path.
TEST_F(TempFileTest, ConcurrentCreationsNeverShareAPath) {
    // Every thread walks the same name sequence, so they collide on nearly every name.
    SetTempNameSeedSource(FixedSeed);
    const int kThreads = 4;
    const int kPerThread = 8;
    // Sized before the threads start and never resized after that. Each thread appends to its own
    // inner vector, so no lock is needed.
    std::vector<std::vector<std::wstring>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Alternates between "f" and the default "tmp", so two runs of names grow side by
                // side, each with 16 paths in the end.
                const wchar_t* prefix = (i % 2) ? L"f" : L"";
                // An exception that leaves a thread function ends the process, so it is turned
                // into a marker entry here.
                try {
                    results[t].push_back(W(CreateTempFileIn(Root().c_str(), prefix, L"tmp")));
                } catch (CException* e) {
                    delete e;
                    results[t].push_back(L"<exception>");
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<std::wstring> distinct;
    for (const auto& list : results)
        distinct.insert(list.begin(), list.end());
    // A set drops duplicates, so a path given out twice leaves fewer than 4 * 8 = 32 entries.
    EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), distinct.size());
    // Needed besides the count: a single failed creation adds one marker, which is distinct as
    // well and would still make 32.
    EXPECT_EQ(0u, distinct.count(L"<exception>"));
}

// ---------------------------------------------------------------------------------------------
// Release and commit

TEST_F(TempFileTest, ReleaseDeletesUnlessKeepTempFilesThenOnlyForgets) {
    CUnicodeString file = CreateTempFile(L"x");
    ReleaseTempFile(file);
    EXPECT_FALSE(IsTempFile(file));
    EXPECT_FALSE(FileExistsOnDisk(W(file)));

    CUnicodeString kept = CreateTempFile(L"x");
    CUnicodeString keptFolder = CreateTempFolder(L"d");
    // Set after both items were created, so the flag must be read when an item is released, not
    // when it is made.
    SetDebugFlags(GetDebugFlags() | DF_KeepTempFiles);
    ReleaseTempFile(kept);
    ReleaseTempFolder(keptFolder);
    EXPECT_FALSE(IsTempFile(kept));
    EXPECT_FALSE(IsTempFolder(keptFolder));
    EXPECT_TRUE(FileExistsOnDisk(W(kept)));
    EXPECT_TRUE(FolderExistsOnDisk(W(keptFolder)));
}

TEST_F(TempFileTest, ReleasedFolderGoesWithReadOnlyContents) {
    CUnicodeString folder = CreateTempFolder(L"d");
    std::wstring inner = W(folder) + L"\\sub\\locked.txt";
    ASSERT_TRUE(::CreateDirectoryW((W(folder) + L"\\sub").c_str(), nullptr));
    KstTest::WriteTestFile(inner, "x");
    // Windows refuses to delete a read-only file, so the release has to clear the attribute on its
    // way through the subfolder.
    ASSERT_TRUE(::SetFileAttributesW(inner.c_str(), FILE_ATTRIBUTE_READONLY));

    ReleaseTempFolder(folder);
    EXPECT_FALSE(FolderExistsOnDisk(W(folder)));
    EXPECT_FALSE(IsTempFolder(folder));
}

TEST_F(TempFileTest, FailedDeletionIsSwallowedAndForgotten) {
    CUnicodeString file = CreateTempFile(L"x");
    // Share mode 0 lets nobody else open or delete the file while this handle lives.
    HANDLE open = ::CreateFileW(W(file).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, open);
    ReleaseTempFile(file);  // the exclusive handle keeps the file from being deleted
    ::CloseHandle(open);
    EXPECT_FALSE(IsTempFile(file));
    // The file stays on disk without a registry entry, so the fixture's clean-up does not try it
    // again.
    EXPECT_TRUE(FileExistsOnDisk(W(file)));
}

TEST_F(TempFileTest, UnregisteredPathsAreInternalErrors) {
    CUnicodeString stranger((Root() + L"\\stranger.tmp").c_str());
    KstTest::ExpectInternalError(kSource, 231, [&] { ReleaseTempFile(stranger); });
    KstTest::ExpectInternalError(kSource, 244, [&] { ReleaseTempFolder(stranger); });
    // Source and destination are the same here on purpose: the registration must be checked before
    // the shortcut for committing a file to its own path.
    KstTest::ExpectInternalError(kSource, 262, [&] { CommitTempFile(stranger, stranger); });
    KstTest::ExpectInternalError(kSource, 279, [&] { CommitTempFolder(stranger, stranger); });

    // A file is not a folder and the other way round.
    CUnicodeString file = CreateTempFile(L"x");
    KstTest::ExpectInternalError(kSource, 244, [&] { ReleaseTempFolder(file); });
    // The refused call must leave the entry of the other kind alone, so that the file can still be
    // released properly.
    EXPECT_TRUE(IsTempFile(file));
}

TEST_F(TempFileTest, CommitToTheSamePathInOtherCaseOnlyForgets) {
    CUnicodeString file = CreateTempFile(L"x");
    KstTest::WriteTestFile(W(file), "data");
    CUnicodeString sameInOtherCase = file;
    sameInOtherCase.MakeUpper();
    CommitTempFile(file, sameInOtherCase);
    EXPECT_FALSE(IsTempFile(file));
    // The contents survive, so the destination was not cleared away first; here it is the source
    // itself.
    EXPECT_EQ("data", KstTest::ReadTestFile(W(file)));
}

TEST_F(TempFileTest, CommitMovesOverAnExistingDestination) {
    CUnicodeString file = CreateTempFile(L"x");
    KstTest::WriteTestFile(W(file), "new");
    std::wstring destination = Root() + L"\\result.dat";
    // Longer than the new contents, so a tail left behind by an incomplete replacement would show
    // in the comparison below.
    KstTest::WriteTestFile(destination, "old contents");

    CommitTempFile(file, destination.c_str());
    EXPECT_FALSE(IsTempFile(file));
    EXPECT_FALSE(FileExistsOnDisk(W(file)));
    EXPECT_EQ("new", KstTest::ReadTestFile(destination));

    CUnicodeString folder = CreateTempFolder(L"d");
    KstTest::WriteTestFile(W(folder) + L"\\inside.txt", "in");
    std::wstring folderDestination = Root() + L"\\kept";
    // The folder is moved under its new name together with what it holds, into a place where
    // nothing exists yet.
    CommitTempFolder(folder, folderDestination.c_str());
    EXPECT_FALSE(IsTempFolder(folder));
    EXPECT_FALSE(FolderExistsOnDisk(W(folder)));
    EXPECT_EQ("in", KstTest::ReadTestFile(folderDestination + L"\\inside.txt"));
}

// ---------------------------------------------------------------------------------------------
// Clean-up and shut-down

TEST_F(TempFileTest, CleanupDeletesRegisteredItemsOnlyAndResetsTheRoot) {
    CUnicodeString file = CreateTempFile(L"x");
    CUnicodeString folder = CreateTempFolder(L"d");
    // Registered in its own right and also lying inside a registered folder, so the clean-up must
    // cope with one deletion covering the other.
    CUnicodeString inFolder = CreateTempFileIn(folder, L"in", L"tmp");
    CUnicodeString committed = CreateTempFile(L"c");
    CommitTempFile(committed, (Root() + L"\\committed.dat").c_str());
    CUnicodeString released = CreateTempFile(L"r");
    // The flag is set around this one release alone. That leaves a file which exists on disk but
    // is no longer registered, and the clean-up must pass it by.
    SetDebugFlags(GetDebugFlags() | DF_KeepTempFiles);
    ReleaseTempFile(released);
    SetDebugFlags(GetDebugFlags() & ~static_cast<unsigned>(DF_KeepTempFiles));

    CleanupTempFiles();
    EXPECT_FALSE(FileExistsOnDisk(W(file)));
    EXPECT_FALSE(FileExistsOnDisk(W(inFolder)));
    EXPECT_FALSE(FolderExistsOnDisk(W(folder)));
    EXPECT_FALSE(IsTempFile(file) || IsTempFile(inFolder) || IsTempFolder(folder));
    EXPECT_TRUE(FileExistsOnDisk(Root() + L"\\committed.dat"));
    EXPECT_TRUE(FileExistsOnDisk(W(released)));
    // The configured root goes together with the items, so a caller that continues after a
    // clean-up has to set it again.
    EXPECT_NE(Root(), W(GetTempRoot()));
}

TEST_F(TempFileTest, CleanupWithKeepTempFilesForgetsWithoutDeleting) {
    CUnicodeString file = CreateTempFile(L"x");
    CUnicodeString folder = CreateTempFolder(L"d");
    SetDebugFlags(GetDebugFlags() | DF_KeepTempFiles);
    CleanupTempFiles();
    EXPECT_FALSE(IsTempFile(file));
    EXPECT_FALSE(IsTempFolder(folder));
    EXPECT_TRUE(FileExistsOnDisk(W(file)));
    EXPECT_TRUE(FolderExistsOnDisk(W(folder)));
}

TEST_F(TempFileTest, TerminateCleansUpAndLaterItemsAreTrackedAfresh) {
    CUnicodeString before = CreateTempFile(L"x");
    TerminateTempFiles();
    EXPECT_FALSE(FileExistsOnDisk(W(before)));
    EXPECT_FALSE(IsTempFile(before));

    // Set again because the clean-up resets the root; otherwise the next file would land outside
    // the folder of this test.
    SetTempRoot(Root().c_str());
    CUnicodeString after = CreateTempFile(L"x");
    EXPECT_TRUE(IsTempFile(after));
    ReleaseTempFile(after);
    EXPECT_FALSE(FileExistsOnDisk(W(after)));
}

TEST_F(TempFileTest, InitializeTakesTheMachineTempSetting) {
    // This program's own machine debug settings (the key is read by every start-up).
    const std::wstring settingsKey = KstTest::DebugSettingsKey();
    HKEY key = nullptr;
    // Writing below HKEY_LOCAL_MACHINE needs the rights for it; without them the test stops here,
    // before it changes anything.
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, settingsKey.c_str(), 0,
                                               nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
    std::wstring folder = Root() + L"\\configured";
    // The folder must exist, since GetTempRoot passes over a configured root that is missing.
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    ::RegSetValueExW(key, L"Temp", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    // Reads the setting while it is in place. The value is removed right afterwards, before the
    // result is checked, so it does not stay behind for other programs or tests.
    InitializeTempFiles();
    ::RegDeleteValueW(key, L"Temp");
    ::RegCloseKey(key);
    EXPECT_EQ(folder, W(GetTempRoot()));

    // Without the value the root stays as it was.
    InitializeTempFiles();
    EXPECT_EQ(folder, W(GetTempRoot()));
}

// The framework's shut-down deletes what is left. Start-up and shut-down change process-wide
// state for good, so the scenario runs in a child process; the root comes in the environment.
const wchar_t kChildRootVariable[] = L"KST_TEMP_FILE_TEST_ROOT";

// The DISABLED_ prefix keeps googletest from running this in a normal pass; the test below starts
// it by name in a child process.
TEST(TempFileShutdown, DISABLED_ChildShutDownDeletesWhatIsLeft) {
    wchar_t buffer[MAX_PATH + 1];
    DWORD length = ::GetEnvironmentVariableW(kChildRootVariable, buffer, MAX_PATH + 1);
    // The call returns 0 when the variable is missing and the needed size when the buffer is too
    // small. The range check refuses both, so running the test without its parent fails here.
    ASSERT_TRUE(length > 0 && length <= MAX_PATH);
    const std::wstring root(buffer, length);

    ASSERT_TRUE(InitializeFramework(L"Software\\Orvan\\TempFileTest",
                                    L"Software\\Orvan\\TempFileTest"));
    SetDebugFlags(GetDebugFlags() & ~static_cast<unsigned>(DF_KeepTempFiles));
    // Flags and root are set after start-up, because start-up reads the machine's own Temp setting
    // and could replace a root set earlier.
    SetTempRoot(root.c_str());
    CUnicodeString file = CreateTempFile(L"x");
    CUnicodeString folder = CreateTempFolder(L"d");
    CUnicodeString committed = CreateTempFile(L"c");
    CommitTempFile(committed, (root + L"\\committed.dat").c_str());
    DeinitializeFramework();

    EXPECT_FALSE(FileExistsOnDisk(W(file)));
    EXPECT_FALSE(FolderExistsOnDisk(W(folder)));
    EXPECT_FALSE(IsTempFile(file));
    EXPECT_FALSE(IsTempFolder(folder));
    EXPECT_TRUE(FileExistsOnDisk(root + L"\\committed.dat"));
    EXPECT_NE(root, W(GetTempRoot())) << "the configured root is reset";
}

TEST(TempFileShutdown, ShutDownDeletesWhatIsLeft) {
    KstTest::CTestFolder folder;
    ASSERT_TRUE(::SetEnvironmentVariableW(kChildRootVariable, folder.Path().c_str()));
    // A googletest program exits with 0 when its tests pass, so a failed expectation in the child
    // shows here as another value.
    EXPECT_EQ(0u, KstTest::RunTestInChild("TempFileShutdown.DISABLED_ChildShutDownDeletesWhatIsLeft"));
    ::SetEnvironmentVariableW(kChildRootVariable, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The root

// Points TMP and TEMP elsewhere for its lifetime.
class CTempEnvironment {
public:
    // Both variables are saved before either is changed. Both are redirected because the system
    // looks at TMP first and then at TEMP.
    explicit CTempEnvironment(const std::wstring& folder) {
        Save(L"TMP", m_tmp);
        Save(L"TEMP", m_temp);
        ::SetEnvironmentVariableW(L"TMP", folder.c_str());
        ::SetEnvironmentVariableW(L"TEMP", folder.c_str());
    }
    ~CTempEnvironment() {
        Restore(L"TMP", m_tmp);
        Restore(L"TEMP", m_temp);
    }
    // A copy would restore the variables a second time, possibly over values set in between.
    CTempEnvironment(const CTempEnvironment&) = delete;
    CTempEnvironment& operator=(const CTempEnvironment&) = delete;

private:
    struct CSaved {
        bool present = false;
        std::wstring value;
    };
    static void Save(const wchar_t* name, CSaved& saved) {
        // Windows limits a variable to 32,767 characters, so this size has room for the longest
        // value and its terminator.
        wchar_t buffer[32768];
        DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
        // A length of 0 counts as not present, so a variable that was missing is removed again by
        // Restore, where a null value deletes it.
        saved.present = length > 0 && length < 32768;
        if (saved.present)
            saved.value.assign(buffer, length);
    }
    static void Restore(const wchar_t* name, const CSaved& saved) {
        ::SetEnvironmentVariableW(name, saved.present ? saved.value.c_str() : nullptr);
    }
    CSaved m_tmp;
    CSaved m_temp;
};

TEST_F(TempFileTest, RootFallsBackToSystemTempFolderThenWindowsFolder) {
    EXPECT_EQ(Root(), W(GetTempRoot()));

    // A configured root that does not exist raises no error; the next choice is taken silently.
    SetTempRoot((Root() + L"\\missing").c_str());
    EXPECT_EQ(W(FileSystem::GetTempFolder()), W(GetTempRoot()));

    {
        // The configured root is still the missing one from above, so with this folder missing
        // too, both earlier choices fail and the Windows folder is left.
        CTempEnvironment environment(Root() + L"\\no-such-temp");
        EXPECT_EQ(W(FileSystem::GetWindowsFolder()), W(GetTempRoot()));
    }
}

// ---------------------------------------------------------------------------------------------
// CTempFile

TEST_F(TempFileTest, TempFileObjectReleasesItsFileWhenItGoes) {
    std::wstring path;
    {
        CTempFile file;
        path = W(file.GetPath());
        EXPECT_EQ(Root() + L"\\ndr", path.substr(0, Root().size() + 4));
        EXPECT_EQ(L".tmp", path.substr(path.size() - 4));
        EXPECT_TRUE(FileExistsOnDisk(path));

        // Moving hands over the duty to release. If both objects kept it, the second destructor
        // would release a path that is no longer registered, which is an internal error.
        CTempFile moved(std::move(file));
        EXPECT_FALSE(file.IsOwning());
        EXPECT_EQ(path, W(moved.GetPath()));
    }
    EXPECT_FALSE(FileExistsOnDisk(path));
    EXPECT_FALSE(IsTempFile(path.c_str()));

    CTempFile withExtension(Root().c_str(), L"p", L"bin");
    std::wstring other = W(withExtension.GetPath());
    // Releases ahead of the destructor. From then on the object has no path to give, and its
    // destructor must not release again.
    withExtension.Release();
    EXPECT_FALSE(FileExistsOnDisk(other));
    KstTest::ExpectInternalError(kSource, 352, [&] { withExtension.GetPath(); });
}

TEST_F(TempFileTest, CommittedTempFileSurvivesTheObject) {
    std::wstring destination = Root() + L"\\dump.dmp";
    {
        CTempFile file(Root().c_str(), L"ndr");
        KstTest::WriteTestFile(W(file.GetPath()), "dump");
        // Moves the file to its destination and ends the ownership, so the end of this block must
        // leave the result alone.
        file.Commit(destination.c_str());
        EXPECT_FALSE(file.IsOwning());
        KstTest::ExpectInternalError(kSource, 352, [&] { file.GetPath(); });
    }
    EXPECT_EQ("dump", KstTest::ReadTestFile(destination));
}

}  // namespace
