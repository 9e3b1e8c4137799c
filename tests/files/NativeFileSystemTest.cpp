// The native back-end through the file-system facade, on real files in a temporary folder; the
// special folders, the application-data folders and the drive test.
#include "NativeFileSystem.h"

#include "Errors.h"
#include "File.h"
#include "FileSystem.h"
#include "FileSystemBase.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Kst;
namespace fs = Kst::FileSystem;

namespace {

// Source names that the internal errors are expected to report. Each ExpectInternalError call
// pairs one with the number of the check that has to fire, so these expectations change whenever
// those numbers do.
const wchar_t kNative[] = L"Src\\NativeFileSystem";
const wchar_t kBase[] = L"Src\\FileSystemBase";

// The tests build paths as std::wstring, which joins and prints easily, and convert at the call. U
// goes through c_str(), so the text ends at the first zero character.
CUnicodeString U(const std::wstring& text) { return CUnicodeString(text.c_str()); }
std::wstring W(const CUnicodeString& text) { return std::wstring(text.Ptr()); }

// Asks Windows directly and not the facade, so that the code under test does not confirm its own
// results. Folders count as existing too.
bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// CreateDirectoryW makes one level only, so callers create the parents first. A failed ASSERT
// leaves just this helper, and the calling test goes on.
void MakeFolder(const std::wstring& path) {
    ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
}

void SetAttributes(const std::wstring& path, DWORD attributes) {
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), attributes));
}

// A drive letter with no drive behind it.
std::wstring MissingDrive() {
    // Bit 0 of the mask stands for A:, so 'Q' is tested with bit 16. The result has no separator,
    // as in "Q:", and callers append what they need. If all nine letters from Q to Y are in use
    // the result is empty, so the tests that call this need one of them free.
    DWORD drives = ::GetLogicalDrives();
    for (int letter = 'Q'; letter <= 'Y'; ++letter)
        if ((drives & (1u << (letter - 'A'))) == 0)
            return std::wstring(1, static_cast<wchar_t>(letter)) + L":";
    return L"";
}

// Runs `action`, expects a CFileException and returns (cause, error code, path).
struct CCaught {
    // Thrown is needed besides Code, because a CFileException may carry the error code 0, as the
    // one for a missing target folder in the CopyFile test does.
    bool Thrown = false;
    int Cause = 0;
    DWORD Code = 0;
    std::wstring Path;
};

template <class TAction>
CCaught CatchFileException(TAction action) {
    // Everything is copied out before the delete, the path as a std::wstring, so the result
    // outlives the exception. Without an exception the defaults remain, and other exception types
    // pass through.
    CCaught caught;
    try {
        action();
    } catch (CFileException* error) {
        caught.Thrown = true;
        caught.Cause = error->GetCause();
        caught.Code = error->GetErrorCode();
        caught.Path = W(error->GetPath());
        delete error;
    }
    return caught;
}

// Keeps the order of the entries; a test of an unsorted listing has to sort the result itself.
std::vector<std::wstring> Names(const CArray<CFileStatus>& entries) {
    std::vector<std::wstring> names;
    for (const CFileStatus& entry : entries)
        names.push_back(W(entry.Name));
    return names;
}

std::vector<std::wstring> RelativePaths(const CArray<CFileStatus>& entries,
                                        const std::wstring& root) {
    // The root must come without a trailing separator, since the + 1 skips the one that follows
    // it. With the root "C:\t" of four characters, "C:\t\sub\d.txt" is cut at 5 and gives
    // "sub\d.txt".
    std::vector<std::wstring> paths;
    for (const CFileStatus& entry : entries)
        paths.push_back(W(entry.FullPath).substr(root.size() + 1));
    return paths;
}

// A small tree used by the search and folder tests:
//   a.txt  b.log  c.dat  hidden.txt (hidden)  sub\d.txt  sub\deep\e.log  .hid\f.txt (hidden folder)
class CTreeFixture : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so every test may change or delete its tree. Folders
    // are made before the files in them, and parents before their subfolders.
    void SetUp() override {
        KstTest::WriteTestFile(m_folder / L"a.txt", "aaaa");
        KstTest::WriteTestFile(m_folder / L"b.log", "b");
        KstTest::WriteTestFile(m_folder / L"c.dat", "");
        KstTest::WriteTestFile(m_folder / L"hidden.txt", "h");
        SetAttributes(m_folder / L"hidden.txt", FILE_ATTRIBUTE_HIDDEN);
        MakeFolder(m_folder / L"sub");
        KstTest::WriteTestFile(m_folder / L"sub\\d.txt", "d");
        MakeFolder(m_folder / L"sub\\deep");
        KstTest::WriteTestFile(m_folder / L"sub\\deep\\e.log", "e");
        MakeFolder(m_folder / L".hid");
        // A leading dot means nothing to Windows, so the folder needs the attribute to be hidden.
        // The file f.txt inside it is not hidden itself, which the recursive searches depend on.
        SetAttributes(m_folder / L".hid", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
        KstTest::WriteTestFile(m_folder / L".hid\\f.txt", "f");
    }

    // Its path has no trailing separator. RelativePaths relies on that, and so do the tests that
    // append a separator of their own.
    KstTest::CTestFolder m_folder;
    CUnicodeString Root() const { return U(m_folder.Path()); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registration and dispatch

TEST(NativeFileSystemRegistration, IsInPlaceAndCannotBeReplaced) {
    // The native back-end has to be registered before any test runs; nothing here registers it
    // successfully.
    CFileSystemBase& native = GetNativeFileSystem();
    EXPECT_NE(nullptr, dynamic_cast<CNativeFileSystem*>(&native));
    // Even registering the same object a second time is refused, and the first registration stays
    // in force.
    KstTest::ExpectInternalError(kBase, 30, [&] { RegisterNativeFileSystem(native); });
    EXPECT_EQ(&native, &GetNativeFileSystem());
}

TEST(NativeFileSystemRegistration, PathsChooseTheirBackEnd) {
    // The prefix is compared without regard to case, but it must stand at the very start of the
    // path, use backslashes and include its final separator. An empty path is native.
    struct {
        const wchar_t* Path;
        bool Virtual;
    } rows[] = {
        {L"\\\\Orvan\\Kestrel\\VirtualFiles$\\a.txt", true},
        {L"\\\\orvan\\KESTREL\\virtualfiles$\\", true},
        {L"\\\\Orvan\\Kestrel\\VirtualFiles$", false},  // the prefix ends with its separator
        {L"//Orvan/Kestrel/VirtualFiles$/a.txt", false},
        {L"C:\\Orvan\\Kestrel\\VirtualFiles$\\a", false},
        {L"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.Virtual, IsVirtualPath(row.Path))
            << "row " << testing::PrintToString(std::wstring(row.Path));
        // Only the native rows look up their back-end. A lookup for a virtual path needs the
        // virtual back-end to be registered, which this test does not require.
        if (!row.Virtual) {
            EXPECT_EQ(&GetNativeFileSystem(), &GetFileSystemForPath(row.Path));
        }
    }
    EXPECT_EQ(&GetNativeFileSystem(), &GetFileSystemForPaths(L"C:\\a", L"D:\\b"));
}

// Needs the virtual back-end linked and registered.
TEST(NativeFileSystemRegistration, EitherVirtualPathChoosesTheVirtualBackEnd) {
    CUnicodeString virtualPath(L"\\\\Orvan\\Kestrel\\VirtualFiles$\\x");
    CFileSystemBase& virtualFileSystem = GetVirtualFileSystem();
    // The two have to be different objects, or the address comparisons below would prove nothing.
    EXPECT_NE(&GetNativeFileSystem(), &virtualFileSystem);
    EXPECT_EQ(&virtualFileSystem, &GetFileSystemForPath(virtualPath));
    // One virtual path among the two is enough, in either position.
    EXPECT_EQ(&virtualFileSystem, &GetFileSystemForPaths(L"C:\\a", virtualPath));
    EXPECT_EQ(&virtualFileSystem, &GetFileSystemForPaths(virtualPath, L"C:\\a"));
}

// ---------------------------------------------------------------------------------------------
// Exists tests

TEST(NativeFileSystem, FolderExists) {
    KstTest::CTestFolder folder;
    KstTest::WriteTestFile(folder / L"file.txt", "x");
    std::wstring missingDrive = MissingDrive();
    struct {
        std::wstring Path;
        bool Expected;
    } rows[] = {
        {L"", false},
        {L"C:", false},  // a bare drive is not its current folder
        {L"c:", false},
        {L"C:.", true},
        {L"C:\\", true},
        {L"c:/", true},
        {missingDrive + L"\\", false},
        {folder.Path(), true},
        {folder.Path() + L"\\", true},
        {folder.Path() + L"/", true},
        {folder / L"file.txt", false},
        {folder / L"missing", false},
        {L"\\\\?\\" + folder.Path(), true},
        {L"\\\\kstnoserver", false},
        {L"\\", true},  // the root of the current drive
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.Expected, fs::FolderExists(U(row.Path)))
            << "row " << testing::PrintToString(row.Path);
}

TEST(NativeFileSystem, FileExistsByNameOrByOpening) {
    KstTest::CTestFolder folder;
    std::wstring file = folder / L"file.txt";
    KstTest::WriteTestFile(file, "x");
    MakeFolder(folder / L"sub");
    // AnyAccess only looks the name up, so a folder counts and a wildcard is true as soon as
    // something matches: "*.txt" finds file.txt, "*.log" finds nothing. With open flags the file
    // is really opened, which fails for a folder.
    struct {
        std::wstring Path;
        unsigned Flags;
        bool Expected;
    } rows[] = {
        {L"", fs::AnyAccess, false},
        {file, fs::AnyAccess, true},
        {folder / L"sub", fs::AnyAccess, true},
        {folder / L"*.txt", fs::AnyAccess, true},
        {folder / L"*.log", fs::AnyAccess, false},
        {folder / L"missing.txt", fs::AnyAccess, false},
        {file, OF_Read | OF_ShareRead, true},
        {file, OF_ReadWrite | OF_ShareExclusive, true},
        {folder / L"sub", OF_Read | OF_ShareRead, false},
        {folder / L"missing.txt", OF_Read | OF_ShareRead, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.Expected, fs::FileExists(U(row.Path), row.Flags))
            << "row " << testing::PrintToString(row.Path) << " flags " << std::hex << row.Flags;
    EXPECT_TRUE(fs::FileExists(U(file)));  // AnyAccess by default

    // Another holder that shares nothing: it exists, but cannot be opened.
    HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Without this check a failed open would leave the file free, and the expectation that it
    // cannot be opened would fail for the wrong reason.
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_TRUE(fs::FileExists(U(file), fs::AnyAccess));
    EXPECT_FALSE(fs::FileExists(U(file), OF_Read | OF_ShareRead));
    ::CloseHandle(held);

    // Open flags must include a sharing mode. Leaving it out is a programming error and is not
    // answered with false.
    KstTest::ExpectInternalError(kNative, 2796, [&] { fs::FileExists(U(file), OF_Read); });
}

// ---------------------------------------------------------------------------------------------
// Single-file operations

TEST(NativeFileSystem, AttributesAndDeletion) {
    KstTest::CTestFolder folder;
    std::wstring file = folder / L"f.txt";
    KstTest::WriteTestFile(file, "x");
    fs::SetFileAttributes(U(file), FILE_ATTRIBUTE_HIDDEN);
    // The mask 0x7 keeps the read-only, hidden and system bits, so an archive bit set by the
    // system does not disturb the comparison.
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_HIDDEN), fs::GetFileAttributes(U(file)) & 0x7);
    fs::SetFileAttributes(U(file), FILE_ATTRIBUTE_NORMAL);

    std::wstring missing = folder / L"missing.txt";
    // The plain functions throw and name the path they were given; the Try functions below report
    // the same condition by returning false.
    CCaught caught = CatchFileException([&] { fs::GetFileAttributes(U(missing)); });
    EXPECT_TRUE(caught.Thrown);
    EXPECT_EQ(FE_FileNotFound, caught.Cause);
    EXPECT_EQ(missing, caught.Path);
    EXPECT_EQ(missing, CatchFileException([&] { fs::DeleteFile(U(missing)); }).Path);
    EXPECT_TRUE(CatchFileException([&] { fs::SetFileAttributes(U(missing), 0x80); }).Thrown);

    EXPECT_FALSE(fs::TryDeleteFile(U(missing)));
    EXPECT_TRUE(fs::TryDeleteFile(U(file)));
    EXPECT_FALSE(Exists(file));

    KstTest::WriteTestFile(folder / L"1", "");
    KstTest::WriteTestFile(folder / L"2", "");
    CArray<CUnicodeString> paths;
    paths.Add(U(folder / L"1"));
    // The missing file stands between two existing ones, so the deletion of "2" proves that the
    // loop did not stop at the failure.
    paths.Add(U(missing));
    paths.Add(U(folder / L"2"));
    EXPECT_FALSE(fs::TryDeleteFiles(paths));  // goes on after the failure
    EXPECT_FALSE(Exists(folder / L"1"));
    EXPECT_FALSE(Exists(folder / L"2"));
}

TEST(NativeFileSystem, CopyFile) {
    KstTest::CTestFolder folder;
    std::wstring source = folder / L"source.txt";
    std::wstring target = folder / L"target.txt";
    KstTest::WriteTestFile(source, "new");

    // CopyFile takes the destination first and the source second.
    fs::CopyFile(U(target), U(source));
    EXPECT_EQ("new", KstTest::ReadTestFile(target));
    // The old text is longer than the new one, so a copy that failed to truncate would leave "new
    // and longer".
    KstTest::WriteTestFile(target, "old and longer");
    fs::CopyFile(U(target), U(source));  // overwrites
    EXPECT_EQ("new", KstTest::ReadTestFile(target));

    // The same text is not copied at all, even when nothing is there.
    fs::CopyFile(U(source), U(source));
    fs::CopyFile(U(folder / L"missing"), U(folder / L"missing"));

    // Nor is the same file written differently: that copy must not delete its only copy.
    MakeFolder(folder / L"sub");
    // Three spellings of the source: another case, a detour through a subfolder and a forward
    // slash. A plain text comparison would miss all of them.
    const std::wstring sameFile[] = {
        folder / L"SOURCE.TXT",
        folder / L"sub\\..\\source.txt",
        folder.Path() + L"/source.txt",
    };
    for (const std::wstring& other : sameFile) {
        SCOPED_TRACE(testing::PrintToString(other));
        fs::CopyFile(U(other), U(source));
        EXPECT_EQ("new", KstTest::ReadTestFile(source));
    }

    // The target exists at this point, so the error can only concern the source, and the source is
    // the path that is named.
    CCaught missingSource = CatchFileException(
        [&] { fs::CopyFile(U(target), U(folder / L"missing.txt")); });
    EXPECT_EQ(FE_FileNotFound, missingSource.Cause);
    EXPECT_EQ(folder / L"missing.txt", missingSource.Path);

    CCaught missingFolder = CatchFileException(
        [&] { fs::CopyFile(U(folder / L"no\\such\\t.txt"), U(source)); });
    EXPECT_EQ(FE_BadPath, missingFolder.Cause);
    // The missing target folder is reported without a Windows error code, and the path is the
    // folder with its separator, not the file.
    EXPECT_EQ(0u, missingFolder.Code);
    EXPECT_EQ(folder / L"no\\such\\", missingFolder.Path);

    // A destination that cannot be opened for writing is not replaced. (Wine lets CopyFileW
    // overwrite a read-only file, so a holder without sharing stands in for one here.)
    KstTest::WriteTestFile(target, "kept");
    HANDLE held =
        ::CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    // The result is only stored here and checked after the handle is closed, because the holder
    // shares nothing and ReadTestFile could not open the target before that.
    CCaught locked = CatchFileException([&] { fs::CopyFile(U(target), U(source)); });
    ::CloseHandle(held);
    EXPECT_EQ(FE_AccessDenied, locked.Cause);
    // Here the destination is named, unlike for a missing source.
    EXPECT_EQ(target, locked.Path);
    EXPECT_EQ("kept", KstTest::ReadTestFile(target));
}

TEST(NativeFileSystem, MoveReplaceAndRename) {
    KstTest::CTestFolder folder;
    std::wstring a = folder / L"a", b = folder / L"b", c = folder / L"c";
    KstTest::WriteTestFile(a, "A");
    KstTest::WriteTestFile(b, "B");

    // RenameFile takes the old name first and the new name second, the reverse of MoveFile and
    // ReplaceFile below. The error names the new path, since that is the one already taken.
    CCaught rename = CatchFileException([&] { fs::RenameFile(U(a), U(b)); });
    EXPECT_EQ(FE_AlreadyExists, rename.Cause);  // never replaces
    EXPECT_EQ(b, rename.Path);
    fs::RenameFile(U(a), U(c));
    EXPECT_EQ("A", KstTest::ReadTestFile(c));

    // The destination comes first: b held "B" and now receives the "A" that the rename put into c.
    fs::MoveFile(U(b), U(c));  // replaces
    EXPECT_EQ("A", KstTest::ReadTestFile(b));
    EXPECT_FALSE(Exists(c));

    KstTest::WriteTestFile(a, "A2");
    // Again the destination is first. Afterwards b holds "A2" and a is gone, so the source is
    // consumed as in a move.
    fs::ReplaceFile(U(b), U(a));
    EXPECT_EQ("A2", KstTest::ReadTestFile(b));
    EXPECT_FALSE(Exists(a));

    CCaught move = CatchFileException([&] { fs::MoveFile(U(c), U(folder / L"missing")); });
    EXPECT_EQ(FE_FileNotFound, move.Cause);
    EXPECT_EQ(c, move.Path);  // the destination is named
}

TEST(NativeFileSystem, DiskFreeSpace) {
    KstTest::CTestFolder folder;
    // The path need not exist; the free space is that of the drive it lies on.
    EXPECT_GT(fs::GetDiskFreeSpaceKb(U(folder / L"anything")), 0);
    EXPECT_GT(fs::GetCurrentDiskFreeSpaceKb(), 0);
    std::wstring missingDrive = MissingDrive();
    // With Q: as the missing drive, "Q:/x" is reduced to the root "Q:\", and that root is what the
    // exception names.
    CCaught caught = CatchFileException([&] { fs::GetDiskFreeSpaceKb(U(missingDrive + L"/x")); });
    EXPECT_TRUE(caught.Thrown);
    EXPECT_EQ(missingDrive + L"\\", caught.Path);  // the root, separators normalised
}

TEST(NativeFileSystem, FileStatusRoundTrip) {
    KstTest::CTestFolder folder;
    std::wstring file = folder / L"status.txt";
    KstTest::WriteTestFile(file, "12345");

    CFileStatus status;
    fs::GetFileStatus(U(file), status);
    EXPECT_EQ(5, status.Size);
    EXPECT_EQ(L"status.txt", W(status.Name));
    EXPECT_EQ(file, W(status.FullPath));
    EXPECT_EQ(0u, status.Attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_GT(status.LastWriteTime, 0);

    // 2001-02-03 and two other points, as file times.
    const std::int64_t creation = 126253620000000000LL;
    // File times count units of 100 nanoseconds, so 864000000000 is one day. Three times a day
    // apart would reveal any that were swapped.
    const std::int64_t access = 126253620000000000LL + 864000000000LL;
    const std::int64_t write = 126253620000000000LL + 2 * 864000000000LL;
    // Starts from the record just read, so only the times and the attributes differ from the real
    // file.
    CFileStatus wanted = status;
    wanted.CreationTime = creation;
    wanted.LastAccessTime = access;
    wanted.LastWriteTime = write;
    wanted.Attributes = FILE_ATTRIBUTE_READONLY;
    fs::SetFileStatus(U(file), wanted);
    CFileStatus read;
    fs::GetFileStatus(U(file), read);
    EXPECT_EQ(write, read.LastWriteTime);
    EXPECT_EQ(access, read.LastAccessTime);
    // Only the read-only, hidden and system bits are compared. The file is now read-only, which
    // sets up the next step.
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_READONLY), read.Attributes & 0x7);

    // A read-only file still takes new times: its attributes go first.
    wanted.LastWriteTime = write + 10000000;
    wanted.Attributes = FILE_ATTRIBUTE_ARCHIVE;
    fs::SetFileStatus(U(file), wanted);
    fs::GetFileStatus(U(file), read);
    // 10000000 units are one second, enough to tell this write time from the previous one.
    EXPECT_EQ(write + 10000000, read.LastWriteTime);
    EXPECT_EQ(0u, read.Attributes & FILE_ATTRIBUTE_READONLY);

    // No times at all: nothing changes, not even the attributes.
    CFileStatus empty;
    // The times keep their default values, so only the attributes ask for a change. Hidden was not
    // set before, so applying it would show.
    empty.Attributes = FILE_ATTRIBUTE_HIDDEN;
    fs::SetFileStatus(U(file), empty);
    CFileStatus after;
    fs::GetFileStatus(U(file), after);
    EXPECT_EQ(read.Attributes, after.Attributes);
    EXPECT_EQ(read.LastWriteTime, after.LastWriteTime);

    std::wstring missing = folder / L"missing.txt";
    // The existing record is reused for the output here; what matters is that the exception names
    // the path passed in.
    EXPECT_EQ(missing, CatchFileException([&] { fs::GetFileStatus(U(missing), read); }).Path);
    EXPECT_TRUE(CatchFileException([&] { fs::SetFileStatus(U(missing), wanted); }).Thrown);
}

TEST(NativeFileSystem, FileStatusOfARelativePath) {
    KstTest::CTestFolder folder;
    KstTest::WriteTestFile(folder / L"rel.txt", "x");
    // The current folder belongs to the whole process, so it is saved here and restored before the
    // checks.
    CUnicodeString previous = fs::GetCurrentFolder();
    fs::SetCurrentFolder(U(folder.Path()));
    CFileStatus status;
    status.FullPath = L"rel.txt";
    // Input and output overlap: the call has to take the path from the record before it overwrites
    // that field with the full one.
    fs::GetFileStatus(status.FullPath, status);  // the path may be the record's own
    // The full path was worked out during the call, so it stays right after the current folder
    // changes back. Windows also does not remove a folder that is still the current one of a
    // process.
    fs::SetCurrentFolder(previous);
    EXPECT_EQ(folder / L"rel.txt", W(status.FullPath));
    EXPECT_EQ(L"rel.txt", W(status.Name));
}

TEST(NativeFileSystem, OpenAndCloseFile) {
    KstTest::CTestFolder folder;
    CFileSystemBase& native = GetNativeFileSystem();
    CUnicodeString previous = fs::GetCurrentFolder();
    fs::SetCurrentFolder(U(folder.Path()));
    CBaseFile* file = nullptr;
    // The arguments after the path follow the order of CreateFileW: access, sharing, security,
    // creation, flags and template. Sharing is 0 in both calls.
    CCaught missing = CatchFileException([&] {
        file = native.OpenFile(L"missing.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr, 0, 0);
    });
    // CREATE_NEW succeeds only if the file is not there yet, so this also shows that the failed
    // open above created nothing.
    file = native.OpenFile(L"new.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr, 0, 0);
    fs::SetCurrentFolder(previous);

    EXPECT_EQ(FE_FileNotFound, missing.Cause);
    EXPECT_EQ(folder / L"missing.bin", missing.Path);  // the full path
    ASSERT_NE(nullptr, file);
    // The current folder has already been switched back, so the full name must have been fixed
    // when the file was opened.
    EXPECT_EQ(folder / L"new.bin", W(file->GetFileName()));
    file->Write("abc", 3);
    // The file was opened without sharing, so it has to be closed before ReadTestFile can look at
    // it.
    native.CloseFile(file, false);
    EXPECT_EQ("abc", KstTest::ReadTestFile(folder / L"new.bin"));

    KstTest::ExpectInternalError(kNative, 2771, [&] { native.CloseFile(nullptr, true); });
}

// ---------------------------------------------------------------------------------------------
// Folders

TEST(NativeFileSystem, CreateFolder) {
    KstTest::CTestFolder folder;
    std::wstring deep = folder / L"a\\b\\c";
    // With false, a folder that already exists is no error, so the same call may be repeated. With
    // true, as in the calls below, the last folder has to be new.
    fs::CreateFolder(U(deep), false);  // parents too
    EXPECT_TRUE(fs::FolderExists(U(deep)));
    fs::CreateFolder(U(deep + L"\\"), false);  // an existing folder is accepted
    // Forward slashes and a trailing separator are accepted, and the missing parent x is created
    // here as well.
    fs::CreateFolder(U(folder / L"x/y/"), true);
    EXPECT_TRUE(fs::FolderExists(U(folder / L"x\\y")));

    CCaught exists = CatchFileException([&] { fs::CreateFolder(U(deep), true); });
    EXPECT_EQ(FE_AlreadyExists, exists.Cause);
    EXPECT_EQ(deep, exists.Path);

    // A file in the way.
    KstTest::WriteTestFile(folder / L"file", "");
    // A file cannot serve as a parent. Only the fact that the call throws is checked, not the
    // cause.
    EXPECT_TRUE(
        CatchFileException([&] { fs::CreateFolder(U(folder / L"file\\sub"), false); }).Thrown);

    // Nothing is created on a drive that is not there; the topmost folder is named.
    std::wstring missingDrive = MissingDrive();
    CCaught noDrive =
        CatchFileException([&] { fs::CreateFolder(U(missingDrive + L"\\a\\b"), false); });
    EXPECT_TRUE(noDrive.Thrown);
    // Parents are created from the top down, so for "Q:\a\b" the first failure is at "Q:\a", and
    // that is the path reported.
    EXPECT_EQ(missingDrive + L"\\a", noDrive.Path);
}

TEST(NativeFileSystem, RemoveFolderAndIsFolderEmpty) {
    KstTest::CTestFolder folder;
    std::wstring sub = folder / L"sub";
    MakeFolder(sub);
    EXPECT_TRUE(fs::IsFolderEmpty(U(sub)));
    KstTest::WriteTestFile(sub + L"\\.h", "");
    SetAttributes(sub + L"\\.h", FILE_ATTRIBUTE_HIDDEN);
    EXPECT_FALSE(fs::IsFolderEmpty(U(sub)));  // hidden entries count
    // RemoveFolder takes only empty folders, and the hidden file alone is enough to make it
    // refuse. DeleteFolder is the one that removes contents.
    EXPECT_EQ(FE_DirNotEmpty, CatchFileException([&] { fs::RemoveFolder(U(sub)); }).Cause);
    ::DeleteFileW((sub + L"\\.h").c_str());
    fs::RemoveFolder(U(sub));
    EXPECT_FALSE(Exists(sub));

    // A missing folder is neither empty nor filled: the question throws and names the folder.
    CCaught missing = CatchFileException([&] { fs::IsFolderEmpty(U(sub)); });
    EXPECT_TRUE(missing.Thrown);
    EXPECT_EQ(sub, missing.Path);
}

TEST_F(CTreeFixture, ListFolderGivesEveryEntryOnce) {
    CArray<CFileStatus> entries;
    // ListFolder lists one level and leaves nothing out: hidden entries and folders are included,
    // but "." and ".." are not.
    GetNativeFileSystem().ListFolder(Root(), entries, L"*", nullptr);
    std::vector<std::wstring> names = Names(entries);
    // ListFolder does not sort, and the order Windows delivers depends on the file system, so the
    // names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::wstring>{L".hid", L"a.txt", L"b.log", L"c.dat", L"hidden.txt",
                                         L"sub"}),
              names);
    for (const CFileStatus& entry : entries) {
        EXPECT_EQ(m_folder / W(entry.Name), W(entry.FullPath));
        if (entry.Name == L"a.txt") {
            EXPECT_EQ(4, entry.Size);
            EXPECT_GT(entry.LastWriteTime, 0);
            EXPECT_GT(entry.CreationTime, 0);
        }
    }

    // No match is no error, and the array is replaced.
    GetNativeFileSystem().ListFolder(Root(), entries, L"*.none", nullptr);
    // The array still held the six entries of the first listing, so this shows that they were
    // dropped and not added to.
    EXPECT_TRUE(entries.IsEmpty());
}

TEST_F(CTreeFixture, ListFolderReportsFailuresToItsHandler) {
    // Answer is what the handler returns: true makes ListFolder carry on and return normally,
    // false makes it throw the error to the caller. The other fields record the last error.
    struct CHandler : IListFolderErrorHandler {
        bool Answer = true;
        int Calls = 0;
        DWORD Code = 0;
        std::wstring Path;
        bool OnListFolderError(CFileException* error) override {
            ++Calls;
            // The handler reads the error but does not delete it, since the exception is not its
            // own to free.
            Code = error->GetErrorCode();
            Path = W(error->GetPath());
            return Answer;
        }
    } handler;
    CUnicodeString missing = U(m_folder / L"missing");
    CArray<CFileStatus> entries;
    GetNativeFileSystem().ListFolder(missing, entries, L"*", &handler);  // goes on
    // The call returned without an exception although the folder is missing, and the failure was
    // reported just once.
    EXPECT_EQ(1, handler.Calls);
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), handler.Code);
    EXPECT_EQ(m_folder / L"missing", handler.Path);

    handler.Answer = false;
    CCaught caught = CatchFileException(
        [&] { GetNativeFileSystem().ListFolder(missing, entries, L"*", &handler); });
    // Calls is never reset, so 2 means one call for each listing. The handler is asked first, and
    // the exception follows its answer.
    EXPECT_EQ(2, handler.Calls);
    EXPECT_EQ(FE_BadPath, caught.Cause);
    // Without a handler a failure is thrown at once.
    EXPECT_TRUE(CatchFileException(
                    [&] { GetNativeFileSystem().ListFolder(missing, entries, L"*", nullptr); })
                    .Thrown);
}

TEST_F(CTreeFixture, FindFilesFiltersAndSorts) {
    // Patterns are separated by semicolons, and an entry that matches several of them is listed
    // once. FF_Hidden adds hidden entries to the others. Without it a recursive search does not
    // enter a hidden folder either: .hid\f.txt is not hidden itself, yet it is missing from the
    // "recursive" row. The order follows the full path, so ".hid" comes before "a.txt".
    struct {
        const char* Name;
        const wchar_t* Patterns;
        unsigned Flags;
        std::vector<std::wstring> Expected;  // relative, in the sorted order
    } rows[] = {
        {"files", L"*", FF_Files, {L"a.txt", L"b.log", L"c.dat"}},
        {"two patterns", L"*.txt;*.log", FF_Files, {L"a.txt", L"b.log"}},
        {"duplicates merged", L"*.txt;a.*;*.TXT", FF_Files, {L"a.txt"}},
        {"hidden", L"*.txt", FF_Files | FF_Hidden, {L"a.txt", L"hidden.txt"}},
        {"folders", L"*", FF_Folders, {L"sub"}},
        {"all", L"*", FF_Files | FF_Folders | FF_Hidden,
         {L".hid", L"a.txt", L"b.log", L"c.dat", L"hidden.txt", L"sub"}},
        {"recursive", L"*.txt;*.log", FF_Files | FF_Recursive,
         {L"a.txt", L"b.log", L"sub\\d.txt", L"sub\\deep\\e.log"}},
        {"recursive hidden", L"*.txt", FF_Files | FF_Recursive | FF_Hidden,
         {L".hid\\f.txt", L"a.txt", L"hidden.txt", L"sub\\d.txt"}},
        {"recursive folders", L"*", FF_Folders | FF_Recursive, {L"sub", L"sub\\deep"}},
        {"no match", L"*.none", FF_Files | FF_Recursive, {}},
    };
    for (const auto& row : rows) {
        CArray<CFileStatus> found;
        // The return value must equal the number of entries in the array, including 0 when nothing
        // matches.
        int count = fs::FindFiles(Root(), found, row.Patterns, row.Flags);
        EXPECT_EQ(static_cast<int>(row.Expected.size()), count) << row.Name;
        EXPECT_EQ(row.Expected, RelativePaths(found, m_folder.Path())) << row.Name;
    }
}

TEST_F(CTreeFixture, FindFilesVariantsAndMisuse) {
    CArray<CFileStatus> found;
    // Six entries are the whole top level: four files, one of them hidden, and two folders, one of
    // them hidden. Nothing below them is counted.
    EXPECT_EQ(6, fs::FindAll(Root(), found, L"*"));
    EXPECT_EQ(L".hid", W(found[0].Name));

    CArray<CUnicodeString> names;
    // An old entry that must be gone afterwards, as the size of 2 proves.
    names.Add(L"stale");
    // Hidden files are left out here: hidden.txt matches "*.txt" but is not among the names.
    fs::FindFileNames(Root(), names, L"*.txt;*.dat");
    ASSERT_EQ(2, names.Size());
    EXPECT_EQ(L"a.txt", W(names[0]));
    EXPECT_EQ(L"c.dat", W(names[1]));

    // Sorting is by full path without case, so a trailing separator of the folder does not matter.
    EXPECT_EQ(3, fs::FindFiles(U(m_folder.Path() + L"\\"), found, L"*", FF_Files));

    // Leaves one known entry, so that a call which cleared the array before checking its flags
    // would be noticed.
    found.SetSize(0);
    found.Add(CFileStatus());
    // The flags have to include FF_Files or FF_Folders. Recursive and hidden only widen a search
    // and do not say what to look for.
    KstTest::ExpectInternalError(
        kBase, 140, [&] { fs::FindFiles(Root(), found, L"*", FF_Recursive | FF_Hidden); });
    EXPECT_EQ(1, found.Size());  // untouched

    EXPECT_EQ(FE_BadPath, CatchFileException([&] {
                              fs::FindFiles(U(m_folder / L"missing"), found, L"*", FF_Files);
                          }).Cause);
}

TEST_F(CTreeFixture, CopyAndMoveFolder) {
    // A second temporary folder keeps the copy outside its own source tree.
    KstTest::CTestFolder target;
    std::wstring copy = target / L"copy\\of";  // parents are created
    // Folder functions take the source first and the destination second, the reverse of CopyFile
    // and MoveFile.
    fs::CopyFolder(Root(), U(copy));
    // One entry for each case: a plain file, a hidden file, a file two levels down and a file in a
    // hidden folder. The copy skips none of them.
    for (const wchar_t* name : {L"a.txt", L"hidden.txt", L"sub\\deep\\e.log", L".hid\\f.txt"})
        EXPECT_TRUE(Exists(copy + L"\\" + name)) << testing::PrintToString(std::wstring(name));
    EXPECT_EQ("aaaa", KstTest::ReadTestFile(copy + L"\\a.txt"));

    // Copying again overwrites.
    KstTest::WriteTestFile(copy + L"\\a.txt", "changed");
    fs::CopyFolder(Root(), U(copy));
    EXPECT_EQ("aaaa", KstTest::ReadTestFile(copy + L"\\a.txt"));

    std::wstring moved = target / L"moved";
    // The source folder is gone afterwards, and the deep and hidden entries have moved with it.
    fs::MoveFolder(U(copy), U(moved));
    EXPECT_FALSE(Exists(copy));
    EXPECT_EQ("e", KstTest::ReadTestFile(moved + L"\\sub\\deep\\e.log"));
    EXPECT_TRUE(Exists(moved + L"\\.hid\\f.txt"));
}

TEST_F(CTreeFixture, DeleteFolderWithReadOnlyEntries) {
    // Both the file and the folder that holds it are read-only, so a forced deletion has to deal
    // with the attribute at both levels.
    SetAttributes(m_folder / L"sub\\deep\\e.log", FILE_ATTRIBUTE_READONLY);
    SetAttributes(m_folder / L"sub\\deep", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);

    // With false, read-only entries are respected. The deletion works from the inside out, so the
    // first obstacle named is the file and not its folder.
    CCaught caught = CatchFileException([&] { fs::DeleteFolder(Root(), false); });
    EXPECT_EQ(FE_AccessDenied, caught.Cause);
    EXPECT_EQ(m_folder / L"sub\\deep\\e.log", caught.Path);
    EXPECT_TRUE(Exists(m_folder / L"sub\\deep\\e.log"));  // nothing rolled back, nothing forced

    // The second attempt starts from whatever the failed one left behind; with true the read-only
    // entries no longer stop it.
    fs::DeleteFolder(Root(), true);
    EXPECT_FALSE(Exists(m_folder.Path()));

    // The force flag covers read-only entries only; a folder that is already gone is still an
    // error.
    EXPECT_TRUE(CatchFileException([&] { fs::DeleteFolder(Root(), true); }).Thrown);
}

// A folder that is not there fails where the deletion starts, at its listing: a bad path.
TEST(NativeFileSystem, DeleteFolderOfAMissingFolderFailsWithTheListingsError) {
    KstTest::CTestFolder folder;
    // The second path lacks its parent as well, and both have to give the same cause, code and
    // path.
    for (const std::wstring& missing : {folder / L"missing", folder / L"missing\\deeper"}) {
        CCaught caught = CatchFileException([&] { fs::DeleteFolder(U(missing), true); });
        EXPECT_EQ(FE_BadPath, caught.Cause) << testing::PrintToString(missing);
        EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), caught.Code) << testing::PrintToString(missing);
        EXPECT_EQ(missing, caught.Path);
    }
}

TEST_F(CTreeFixture, DeleteFolderRemovesAFolderLinkWithoutFollowingIt) {
    // The target of the link lies outside the tree to be deleted, so following the link would cost
    // kept.txt.
    KstTest::CTestFolder outside;
    KstTest::WriteTestFile(outside / L"kept.txt", "kept");
    const std::wstring link = m_folder / L"link";
    // Creating a symbolic link may need a privilege the test run does not have, so a refusal skips
    // the test and does not fail it.
    if (!::CreateSymbolicLinkW(link.c_str(), outside.Path().c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        GTEST_SKIP() << "no folder links here (error " << ::GetLastError() << ")";

    fs::DeleteFolder(Root(), true);
    // The link itself has to go too, as its parent folder could not be removed otherwise.
    EXPECT_FALSE(Exists(m_folder.Path()));
    EXPECT_EQ("kept", KstTest::ReadTestFile(outside / L"kept.txt"));
}

// ---------------------------------------------------------------------------------------------
// Special folders, application data, drives

TEST(SpecialFolders, KnownIdsEndInASeparator) {
    for (int id : {2, 6, 20, 24, 40, 42}) {
        CUnicodeString folder = GetSpecialFolder(id);
        // More than three characters rules out an empty result and a bare root such as "C:\".
        ASSERT_GT(folder.Length(), 3) << "id " << id;
        EXPECT_EQ(L'\\', folder[folder.Length() - 1]) << "id " << id;
        EXPECT_TRUE(fs::FolderExists(folder)) << "id " << id;
    }
    CUnicodeString windows = GetSpecialFolder(42);
    // ComparePaths returns 0 for equal paths. Ids 42 and 40 are checked against the Windows and
    // system folders that the facade finds by itself.
    EXPECT_EQ(0, fs::ComparePaths(windows, fs::GetWindowsFolder())) << W(windows);
    EXPECT_EQ(0, fs::ComparePaths(GetSpecialFolder(40), fs::GetSystemFolder()));

    // Clearing the cache must not change any answer: the next call has to give the very same text,
    // separator included.
    ClearSpecialFolderCache();
    EXPECT_EQ(W(windows), W(GetSpecialFolder(42)));  // built again
}

TEST(SpecialFolders, IdOutsideTheTableIsAnInternalError) {
    // 43 is the first id above the valid range and -1 the first one below, so both ends of the
    // check are covered.
    KstTest::ExpectInternalError(kNative, 2848, [] { GetSpecialFolder(43); });
    KstTest::ExpectInternalError(kNative, 2848, [] { GetSpecialFolder(-1); });
}

TEST(AppDataFolders, GettersCreateTheStoredFolder) {
    KstTest::CTestFolder folder;
    std::wstring local = folder / L"local\\deep";
    // The setter only stores the path, which is why the folder does not exist yet two lines below.
    // The getter creates it, here together with its parent "local".
    SetAppDataFolder(ADK_Local, U(local));
    // The same kind is set in the second set with another path, so a store shared by both sets
    // would be caught.
    SetAppData2Folder(ADK_Local, U(folder / L"other"));
    EXPECT_FALSE(Exists(local));
    EXPECT_EQ(local, W(GetAppDataFolder(ADK_Local)));
    EXPECT_TRUE(Exists(local));
    EXPECT_EQ(folder / L"other", W(GetAppData2Folder(ADK_Local)));  // the sets are separate

    // The cast gets past the compiler with a value outside the kinds. Each of the four functions
    // checks it under its own number.
    const TAppDataKind bad = static_cast<TAppDataKind>(3);
    KstTest::ExpectInternalError(kNative, 2905, [&] { GetAppDataFolder(bad); });
    KstTest::ExpectInternalError(kNative, 2906, [&] { GetAppData2Folder(bad); });
    KstTest::ExpectInternalError(kNative, 2907, [&] { SetAppDataFolder(bad, U(local)); });
    KstTest::ExpectInternalError(
        kNative, 2908, [&] { SetAppData2Folder(static_cast<TAppDataKind>(-1), U(local)); });
}

TEST(AppDataFolders, InitialisedUnderTheShellFolders) {
    // Changes the second set for the whole process, not just for this test. The argument is a
    // relative path that is placed below each shell folder.
    InitAppData2Folders(L"Orvan\\KstNativeTest");
    struct {
        TAppDataKind Kind;
        int SpecialFolder;
    } rows[] = {{ADK_Roaming, 2}, {ADK_Local, 24}, {ADK_Common, 6}};
    for (const auto& row : rows) {
        // No separator is inserted, because GetSpecialFolder already ends with one.
        std::wstring expected = W(GetSpecialFolder(row.SpecialFolder)) + L"Orvan\\KstNativeTest";
        // The getter creates the folder. The cleanup after the check removes just the last level,
        // and only if it is empty, so the "Orvan" folder above it stays.
        EXPECT_EQ(expected, W(GetAppData2Folder(row.Kind))) << "kind " << row.Kind;
        EXPECT_TRUE(Exists(expected));
        ::RemoveDirectoryW(expected.c_str());
    }

    // Replaces both sets at once: the second one, just filled with KstNativeTest paths, gives the
    // default name further down.
    InitDefaultAppDataFolders();
    std::wstring roaming = W(GetAppDataFolder(ADK_Roaming));
    // The first set is checked with the roaming kind and the second with the common kind, so one
    // lookup in each set shows that both were filled.
    EXPECT_EQ(W(GetSpecialFolder(2)) + L"Orvan\\files_tests", roaming);
    ::RemoveDirectoryW(roaming.c_str());
    std::wstring common = W(GetAppData2Folder(ADK_Common));
    EXPECT_EQ(W(GetSpecialFolder(6)) + L"Orvan\\files_tests", common);
    ::RemoveDirectoryW(common.c_str());
}

TEST(Drives, IsDriveReady) {
    EXPECT_TRUE(IsDriveReady(L"C:"));
    EXPECT_TRUE(IsDriveReady(L"c:\\"));
    // A well-formed drive with nothing behind it is an ordinary false, not an error.
    EXPECT_FALSE(IsDriveReady(U(MissingDrive())));
    // Only a letter and a colon, with at most one backslash after them, are accepted. Any other
    // shape is a programming error, even "C:/", which differs from a valid argument by its
    // separator alone.
    for (const wchar_t* bad : {L"", L"C", L"\\C:", L"CC", L"C:/", L"C:x", L"C:\\x", L"\\\\"})
        KstTest::ExpectInternalError(kNative, 2861, [&] { IsDriveReady(bad); });
}
