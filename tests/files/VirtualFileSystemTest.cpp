// The in-memory back-end: its tree and error codes, file handles and storage growth, copies to
// and from disk, and the operations it shares with the native back-end.
#include "VirtualFileSystem.h"

#include "Errors.h"
#include "File.h"
#include "FileSystem.h"
#include "SystemInfo.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Kst;
namespace fs = Kst::FileSystem;

namespace {

const wchar_t kSource[] = L"Src\\VirtualFileSystem";
// Ends with a separator, so V can append a relative path directly. Without that last separator the
// text is not a virtual path at all, as the misuse test shows.
const wchar_t kPrefix[] = L"\\\\Orvan\\Kestrel\\VirtualFiles$\\";

CUnicodeString V(const wchar_t* relative) { return CUnicodeString(kPrefix) + relative; }

// Cuts each character to one byte, which is enough for the plain ASCII names and patterns used
// here and lets googletest print them readably.
std::string Narrow(const CUnicodeString& text) {
    std::string result;
    for (int i = 0; i < text.Length(); ++i)
        result += static_cast<char>(text[i]);
    return result;
}

// Widened to 64 bits so that offsets such as 40 * g are computed in the type that Seek and
// SetLength work with.
std::int64_t Granularity() { return GetAllocationGranularity(); }

// Runs `action` and returns the cause of the CFileException it throws (0 when none), checking
// that the exception names `path`.
int FileErrorCause(const CUnicodeString& path, const std::function<void()>& action) {
    // Zero stands for success, so a table row can expect it like any other cause.
    try {
        action();
    } catch (CFileException* e) {
        int cause = e->GetCause();
        // Compares the spelling exactly, case included, so an exception that names a differently
        // written path fails the test even if its cause is right.
        EXPECT_STREQ(path.Ptr(), e->GetPath().Ptr());
        // Cause and path have been read by now; the exception belongs to whoever catches it.
        delete e;
        return cause;
    }
    return 0;
}

// A file object of the virtual back-end, closed through it.
class CHandle {
public:
    // Splits the 64-bit reserve into the low and high halves OpenFile takes: 100000 becomes 100000
    // and 0, while -0x100000000 becomes 0 and -1. When OpenFile throws, the constructor does not
    // finish, so no destructor runs and there is nothing to close.
    CHandle(const CUnicodeString& path, DWORD access, DWORD share, DWORD disposition,
            DWORD attributes = FILE_ATTRIBUTE_NORMAL, std::int64_t reserve = 0,
            HANDLE templateFile = nullptr)
        : m_file(dynamic_cast<CVirtualFile*>(GetVirtualFileSystem().OpenFile(
              path, access, share, nullptr, disposition, attributes, templateFile,
              static_cast<int>(reserve & 0xFFFFFFFF), static_cast<int>(reserve >> 32)))) {}
    // Closes through the back-end rather than with delete. The null check covers both a handle
    // already closed by Close and a cast that failed.
    ~CHandle() {
        if (m_file)
            GetVirtualFileSystem().CloseFile(m_file, false);
    }
    // Two copies would close the same file object twice.
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    CVirtualFile* operator->() const { return m_file; }
    // Ends the handle before its scope does, for tests where the order of closing matters.
    // Afterwards the pointer is null and the object must not be used through operator->.
    void Close() {
        GetVirtualFileSystem().CloseFile(m_file, false);
        m_file = nullptr;
    }

private:
    CVirtualFile* m_file;
};

// Reads from the start up to the length this particular handle knows, which may differ from that
// of another handle on the same file. The handle's position is moved in the process.
std::string ReadAll(CBaseFile& file) {
    std::string bytes(static_cast<size_t>(file.GetLength()), '\0');
    file.Seek(0, SO_Begin);
    // An empty file skips the read, so no address is taken of a first byte that does not exist.
    int read = bytes.empty() ? 0 : file.Read(&bytes[0], static_cast<int>(bytes.size()));
    // Cut to the count that was really read, so a short read turns into a failed comparison
    // instead of trailing zeros that look like data.
    bytes.resize(static_cast<size_t>(read));
    return bytes;
}

// The product alone would repeat every 256 bytes, so blocks swapped at granularity borders would
// look alike. The added i / 251 prevents that: byte 0 is 0, byte 256 is 1 and byte 65536 is 5.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Makes missing parent folders on the way, and the tests use it to set up whole trees. It shares
// nothing, so it fails on a file that is open. The handle closes on return, which leaves the
// finished file for the next call.
void WriteVirtual(const CUnicodeString& path, const std::string& bytes) {
    CHandle file(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    // Empty contents still leave a file of length zero, because opening with CREATE_ALWAYS already
    // creates it.
    if (!bytes.empty())
        file->Write(bytes.data(), static_cast<int>(bytes.size()));
}

// Shares reading, so it works while a test holds another reader on the same file, provided that
// one shares reading too.
std::string ReadVirtual(const CUnicodeString& path) {
    CHandle file(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    return ReadAll(*file.operator->());
}

class VirtualFileSystemTest : public ::testing::Test {
protected:
    // Every test starts from an empty tree.
    void SetUp() override { ReleaseVirtualFiles(); }
    // The tree belongs to the process and not to the fixture, so it is emptied again for whatever
    // test runs next.
    void TearDown() override { ReleaseVirtualFiles(); }

    CFileSystemBase& Vfs() { return GetVirtualFileSystem(); }
};

TEST_F(VirtualFileSystemTest, IsTheRegisteredBackEndForVirtualPaths) {
    EXPECT_NE(nullptr, dynamic_cast<CVirtualFileSystem*>(&GetVirtualFileSystem()));
    // Compares addresses: path routing must return the one shared back-end object, not merely one
    // of the same class.
    EXPECT_EQ(&GetVirtualFileSystem(), &GetFileSystemForPath(V(L"x")));
    EXPECT_EQ(&GetVirtualFileSystem(), &GetFileSystemForPath(L"\\\\orvan\\KESTREL\\virtualfiles$\\x"));
}

TEST_F(VirtualFileSystemTest, PrefixIsTheRoot) {
    const CUnicodeString root(kPrefix);
    EXPECT_TRUE(Vfs().FolderExists(root));
    EXPECT_TRUE(Vfs().IsFolderEmpty(root));
    // Equality, not a bit test: the root carries the directory attribute and nothing else.
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_DIRECTORY), Vfs().GetFileAttributes(root));
    Vfs().CreateFolder(V(L"a"), false);
    EXPECT_FALSE(Vfs().IsFolderEmpty(root));
    Vfs().RemoveFolder(V(L"a"));
    EXPECT_TRUE(Vfs().IsFolderEmpty(root));
    // The root has no parent to be taken out of, so removing it is misuse rather than a file
    // error.
    KstTest::ExpectInternalError(kSource, 1188, [&] { Vfs().RemoveFolder(root); });
}

// Each failing call names the path it was given and leaves the tree as it was.
TEST_F(VirtualFileSystemTest, FailuresThrowTheirCause) {
    // Also brings the folder "dir" into being, in which the rows below look for their files.
    WriteVirtual(V(L"dir\\file.txt"), "abc");
    Vfs().CreateFolder(V(L"dir\\sub"), false);

    // Stays open for the whole test. Several rows depend on its share mode: others may read, but
    // not write, delete or recreate the file.
    CHandle open(V(L"dir\\open.txt"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    WriteVirtual(V(L"readonly.txt"), "r");
    Vfs().SetFileAttributes(V(L"readonly.txt"), FILE_ATTRIBUTE_READONLY);

    struct CRow {
        const char* name;
        CUnicodeString path;
        std::function<void(const CUnicodeString&)> action;
        int cause;
    };
    // The inner lambda captures by value because it is stored in the table and runs after the
    // parameters of this one are gone. Its handle closes at the end of the call, so no row affects
    // the next.
    auto open_ = [&](DWORD access, DWORD share, DWORD disposition) {
        return [=](const CUnicodeString& path) {
            CHandle file(path, access, share, disposition);
        };
    };
    // What stands in the way decides the cause. Opening through a file finds nothing, while
    // creating below a file reports that something already exists. The one row expecting 0 shows
    // the limit of the sharing rule: reading succeeds because the caller also tolerates the
    // writing access of the open handle.
    const CRow rows[] = {
        {"CREATE_NEW on a file", V(L"dir\\file.txt"), open_(GENERIC_WRITE, 0, CREATE_NEW),
         FE_AccessDenied},
        {"open a folder", V(L"dir\\sub"), open_(GENERIC_READ, 0, OPEN_ALWAYS), FE_AccessDenied},
        {"OPEN_EXISTING missing", V(L"dir\\none.txt"), open_(GENERIC_READ, 0, OPEN_EXISTING),
         FE_FileNotFound},
        {"OPEN_EXISTING through a file", V(L"dir\\file.txt\\x"),
         open_(GENERIC_READ, 0, OPEN_EXISTING), FE_FileNotFound},
        {"CREATE_ALWAYS on an open file", V(L"dir\\open.txt"),
         open_(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS),
         FE_SharingViolation},
        {"write a read-only file", V(L"readonly.txt"), open_(GENERIC_WRITE, 0, OPEN_EXISTING),
         FE_SharingViolation},
        {"read while the open handle shares reading", V(L"dir\\open.txt"),
         open_(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING), 0},
        {"write against an open handle's sharing", V(L"dir\\open.txt"),
         open_(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
         FE_SharingViolation},
        {"create a file under a file", V(L"dir\\file.txt\\x"),
         open_(GENERIC_WRITE, 0, CREATE_ALWAYS), FE_AlreadyExists},
        {"CreateFolder through a file", V(L"dir\\file.txt\\sub"),
         [&](const CUnicodeString& p) { Vfs().CreateFolder(p, false); }, FE_AlreadyExists},
        {"DeleteFile missing", V(L"none"), [&](const CUnicodeString& p) { Vfs().DeleteFile(p); },
         FE_FileNotFound},
        {"DeleteFile of a folder", V(L"dir\\sub"),
         [&](const CUnicodeString& p) { Vfs().DeleteFile(p); }, FE_AccessDenied},
        {"DeleteFile of an open file", V(L"dir\\open.txt"),
         [&](const CUnicodeString& p) { Vfs().DeleteFile(p); }, FE_SharingViolation},
        {"RemoveFolder not empty", V(L"dir"),
         [&](const CUnicodeString& p) { Vfs().RemoveFolder(p); }, FE_SharingViolation},
        {"RemoveFolder of a file", V(L"dir\\file.txt"),
         [&](const CUnicodeString& p) { Vfs().RemoveFolder(p); }, FE_BadPath},
        {"IsFolderEmpty missing", V(L"none"),
         [&](const CUnicodeString& p) { Vfs().IsFolderEmpty(p); }, FE_BadPath},
        {"IsFolderEmpty of a file", V(L"dir\\file.txt"),
         [&](const CUnicodeString& p) { Vfs().IsFolderEmpty(p); }, FE_BadPath},
        {"GetFileAttributes missing", V(L"none"),
         [&](const CUnicodeString& p) { Vfs().GetFileAttributes(p); }, FE_FileNotFound},
        {"SetFileAttributes missing", V(L"none"),
         [&](const CUnicodeString& p) { Vfs().SetFileAttributes(p, 0); }, FE_FileNotFound},
        {"GetFileStatus missing", V(L"none"),
         [&](const CUnicodeString& p) {
             CFileStatus status;
             Vfs().GetFileStatus(p, status);
         },
         FE_FileNotFound},
        {"SetFileStatus missing", V(L"none"),
         [&](const CUnicodeString& p) { Vfs().SetFileStatus(p, CFileStatus()); },
         FE_FileNotFound},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's path is both the argument and the name expected in the exception, so a cause
        // reported for a parent folder or another spelling would fail.
        EXPECT_EQ(row.cause, FileErrorCause(row.path, [&] { row.action(row.path); }));
    }
    // Nothing was created or removed by the failures.
    EXPECT_EQ("abc", ReadVirtual(V(L"dir\\file.txt")));
    EXPECT_TRUE(Vfs().FolderExists(V(L"dir\\sub")));
    EXPECT_FALSE(Vfs().FolderExists(V(L"dir\\file.txt\\sub")));
    EXPECT_FALSE(Vfs().FileExists(V(L"none"), fs::AnyAccess));
}

TEST_F(VirtualFileSystemTest, MisuseIsAnInternalError) {
    struct CRow {
        const char* name;
        int line;
        std::function<void()> action;
    };
    // Must exist, because the rows that open with OPEN_EXISTING would otherwise stop at a file
    // error before they reach their misuse.
    WriteVirtual(V(L"f"), "x");
    // These calls break a precondition, so they end in an internal error and not in a
    // CFileException with a cause. Each action opens what it needs itself, and its handle closes
    // while the exception passes through.
    const CRow rows[] = {
        {"path outside the prefix", 812, [&] { Vfs().FolderExists(L"C:\\x"); }},
        {"prefix without its separator", 812,
         [&] { Vfs().GetFileAttributes(L"\\\\Orvan\\Kestrel\\VirtualFiles$"); }},
        {"copy between native paths", 1250, [&] { Vfs().CopyFile(L"C:\\a", L"C:\\b"); }},
        {"TRUNCATE_EXISTING", 933,
         [&] { CHandle file(V(L"f"), GENERIC_WRITE, 0, TRUNCATE_EXISTING); }},
        {"negative reserve", 330, [&] { CHandle file(V(L"g"), GENERIC_WRITE, 0, CREATE_NEW,
                                                     FILE_ATTRIBUTE_NORMAL, -0x100000000LL); }},
        {"FileExists without sharing", 1021, [&] { Vfs().FileExists(V(L"f"), OF_Read); }},
        {"seek origin", 652,
         [&] {
             CHandle file(V(L"f"), GENERIC_READ, 0, OPEN_EXISTING);
             // The cast forces in a value outside the accepted origins, which the type alone does
             // not prevent.
             file->Seek(0, static_cast<TSeekOrigin>(3));
         }},
        {"negative length", 680,
         [&] {
             CHandle file(V(L"f"), GENERIC_WRITE, 0, OPEN_EXISTING);
             file->SetLength(-1);
         }},
        {"null read buffer", 575,
         [&] {
             CHandle file(V(L"f"), GENERIC_READ, 0, OPEN_EXISTING);
             file->Read(nullptr, 1);
         }},
        {"negative write count", 611,
         [&] {
             CHandle file(V(L"f"), GENERIC_WRITE, 0, OPEN_EXISTING);
             // A valid buffer, so that the negative count is the one thing wrong with the call.
             char byte = 0;
             file->Write(&byte, -1);
         }},
        {"closing a native file", 987,
         [&] {
             CNativeFile native(L"C:\\x");
             // The file object is of the native class; the virtual back-end must refuse it before
             // treating it as one of its own.
             Vfs().CloseFile(&native, false);
         }},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.name);
        KstTest::ExpectInternalError(kSource, row.line, row.action);
    }
}

TEST_F(VirtualFileSystemTest, ExistenceAndFolders) {
    WriteVirtual(V(L"a\\f.txt"), "1");
    EXPECT_TRUE(Vfs().FolderExists(V(L"a")));
    EXPECT_FALSE(Vfs().FolderExists(V(L"a\\f.txt")));
    EXPECT_TRUE(Vfs().FileExists(V(L"a\\f.txt"), fs::AnyAccess));
    // Unlike the native back-end, a folder is no file.
    EXPECT_FALSE(Vfs().FileExists(V(L"a"), fs::AnyAccess));
    // Exclusive access is granted here because WriteVirtual has closed its handle already. With
    // access flags given, the answer depends on who has the file open and not just on whether it
    // exists.
    EXPECT_TRUE(Vfs().FileExists(V(L"a\\f.txt"), OF_ReadWrite | OF_ShareExclusive));
    {
        CHandle reader(V(L"a\\f.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        // Same file and same share flags as in the next check; the requested access alone decides.
        // The reader shares reading, so reading is possible and writing is not.
        EXPECT_TRUE(Vfs().FileExists(V(L"a\\f.txt"), OF_Read | OF_ShareAll));
        EXPECT_FALSE(Vfs().FileExists(V(L"a\\f.txt"), OF_Write | OF_ShareAll));
    }
    EXPECT_FALSE(Vfs().FileExists(V(L"a"), OF_Read | OF_ShareAll));

    // Missing folders are no error to remove; existing ones none to create.
    Vfs().RemoveFolder(V(L"missing\\deeper"));
    Vfs().CreateFolder(V(L"a"), true);
    // Creates the folders in between as well, so one call makes x, x\y and x\y\z.
    Vfs().CreateFolder(V(L"x\\y\\z"), true);
    EXPECT_TRUE(Vfs().FolderExists(V(L"x\\y")));
    CFileStatus status;
    // Asked for in upper case, yet path and name come back as they were spelled on creation.
    Vfs().GetFileStatus(V(L"X\\Y"), status);
    EXPECT_STREQ(V(L"x\\y").Ptr(), status.FullPath.Ptr());
    EXPECT_STREQ(L"y", status.Name.Ptr());
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_DIRECTORY), status.Attributes);
    EXPECT_EQ(0, status.Size);
    EXPECT_NE(0, status.CreationTime);
}

TEST_F(VirtualFileSystemTest, NamesAreFoundWithoutCaseAndKeepTheirSpelling) {
    WriteVirtual(V(L"a\\B.txt"), "hello");
    EXPECT_EQ("hello", ReadVirtual(V(L"A\\b.TXT")));
    EXPECT_EQ("hello", ReadVirtual(V(L"a/b.txt")));
    CHandle file(V(L"A\\b.TXT"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // The handle reports the stored spelling, not the one it was opened with.
    EXPECT_STREQ(V(L"a\\B.txt").Ptr(), file->GetFileName().Ptr());
    // The open handle blocks the deletion, and the Try variant answers with false where DeleteFile
    // would throw.
    EXPECT_FALSE(Vfs().TryDeleteFile(L"\\\\ORVAN\\kestrel\\VIRTUALFILES$\\a\\b.txt"));
    file.Close();
    EXPECT_TRUE(Vfs().TryDeleteFile(L"\\\\ORVAN\\kestrel\\VIRTUALFILES$\\a\\b.txt"));
    // The file is gone by now; a missing file gives false as well, so the result does not tell the
    // two cases apart.
    EXPECT_FALSE(Vfs().TryDeleteFile(V(L"a\\B.txt")));
}

TEST_F(VirtualFileSystemTest, AttributesAndStatus) {
    struct CRow {
        DWORD set;
        DWORD stored;
    };
    WriteVirtual(V(L"f"), "12345");
    // CHandle asks for NORMAL by default and CREATE_ALWAYS adds ARCHIVE, so a fresh file has both
    // bits.
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE), Vfs().GetFileAttributes(V(L"f")));
    // NORMAL (0x80) is kept only when it stands alone: 0x81 is stored as 0x01 and 0xA2 as 0x22.
    // Zero stays zero and is not turned into NORMAL.
    const CRow rows[] = {{0x80, 0x80}, {0x81, 0x01}, {0x06, 0x06}, {0xA2, 0x22}, {0, 0}};
    for (const CRow& row : rows) {
        Vfs().SetFileAttributes(V(L"f"), row.set);
        EXPECT_EQ(row.stored, Vfs().GetFileAttributes(V(L"f"))) << "set 0x" << std::hex << row.set;
    }

    // Read-only by attribute refuses writing; clearing it allows writing again.
    Vfs().SetFileAttributes(V(L"f"), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(FE_SharingViolation,
              FileErrorCause(V(L"f"), [&] { CHandle file(V(L"f"), GENERIC_WRITE, 0, OPEN_EXISTING); }));
    Vfs().SetFileAttributes(V(L"f"), FILE_ATTRIBUTE_NORMAL);
    { CHandle file(V(L"f"), GENERIC_WRITE, 0, OPEN_EXISTING); }

    // SetFileStatus stores the attributes and all three times, zeros too; the size stays.
    CFileStatus status;
    // An unusual value on purpose; it even contains the directory bit 0x10, and it must come back
    // unchanged.
    status.Attributes = 0x1234;
    status.CreationTime = 0;
    status.LastWriteTime = 123456789;
    status.LastAccessTime = 0;
    // Differs from the real length of 5, to show that the size in the status is ignored.
    status.Size = 99;
    Vfs().SetFileStatus(V(L"f"), status);
    CFileStatus read;
    Vfs().GetFileStatus(V(L"f"), read);
    EXPECT_EQ(DWORD(0x1234), read.Attributes);
    EXPECT_EQ(0, read.CreationTime);
    EXPECT_EQ(123456789, read.LastWriteTime);
    EXPECT_EQ(0, read.LastAccessTime);
    EXPECT_EQ(5, read.Size);
    EXPECT_STREQ(L"f", read.Name.Ptr());
}

TEST_F(VirtualFileSystemTest, ListFolderPatterns) {
    // The set contains names of one, two and three letters, with and without extension, and ab.txt
    // beside Ab.TXT2 to show where case counts.
    const wchar_t* names[] = {L"a", L"ab", L"ab.txt", L"Ab.TXT2", L"abc.log", L"x.txt", L"noext"};
    for (const wchar_t* name : names)
        WriteVirtual(V(L"list\\") + name, "");
    // A folder among the files: listing returns both kinds, and its extension is matched like that
    // of a file.
    Vfs().CreateFolder(V(L"list\\sub.txt"), false);

    struct CRow {
        const wchar_t* pattern;
        // Sorted by character code, so capitals come first and Ab.TXT2 stands before a.
        std::vector<std::string> expected;  // sorted
    };
    // Name and extension are matched separately. "a*" takes ab, but not a, which is too short for
    // the pattern, nor ab.txt, whose extension the pattern lacks. "?.*" passes over a for want of
    // an extension, although "*.*" takes names without one.
    const CRow rows[] = {
        {L"*", {"Ab.TXT2", "a", "ab", "ab.txt", "abc.log", "noext", "sub.txt", "x.txt"}},
        {L"*.*", {"Ab.TXT2", "a", "ab", "ab.txt", "abc.log", "noext", "sub.txt", "x.txt"}},
        {L"*.txt", {"ab.txt", "sub.txt", "x.txt"}},
        // A name part shorter than the pattern part never matches; an empty pattern extension
        // takes only names without one.
        {L"a*", {"ab"}},
        {L"a", {"a"}},
        {L"??.txt", {"ab.txt"}},
        {L"?.*", {"x.txt"}},
        {L"a*.t*", {"ab.txt"}},
        {L"noext.", {}},
        // Letters compare with case.
        {L"*.TXT", {}},
        {L"*.TXT*", {"Ab.TXT2"}},
    };
    for (const CRow& row : rows) {
        // Fresh for each row, since ListFolder appends to whatever the array holds.
        CArray<CFileStatus> entries;
        Vfs().ListFolder(V(L"list"), entries, row.pattern, nullptr);
        std::vector<std::string> found;
        for (const CFileStatus& entry : entries)
            found.push_back(Narrow(entry.Name));
        // The order of the listing is not part of what is tested, so it is evened out before
        // comparing.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(row.expected, found) << "pattern " << Narrow(row.pattern);
    }

    // The entries are appended; a missing folder or a file adds nothing.
    CArray<CFileStatus> entries;
    Vfs().ListFolder(V(L"list"), entries, L"a", nullptr);
    Vfs().ListFolder(V(L"list"), entries, L"x.txt", nullptr);
    Vfs().ListFolder(V(L"missing"), entries, L"*", nullptr);
    Vfs().ListFolder(V(L"list\\a"), entries, L"*", nullptr);
    // One entry from each of the first two calls. The missing folder and the path of a file add
    // nothing and raise no error.
    ASSERT_EQ(2, entries.Size());
    EXPECT_STREQ(V(L"list\\x.txt").Ptr(), entries[1].FullPath.Ptr());
}

TEST_F(VirtualFileSystemTest, WritingPastTheEndGrowsTheFileWithZeros) {
    CHandle file(V(L"gap"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    file->Write("ab", 2);
    // Three whole granularities and ten bytes away, so the gap crosses storage borders and the
    // write does not begin on one.
    const std::int64_t distant = 3 * Granularity() + 10;
    EXPECT_EQ(distant, file->Seek(distant, SO_Begin));
    // Seeking alone never changes the length; the file grows only with the write that follows.
    EXPECT_EQ(2, file->GetLength());
    char buffer[4];
    EXPECT_EQ(0, file->Read(buffer, 4));  // past the end
    file->Write("cd", 2);
    EXPECT_EQ(distant + 2, file->GetLength());
    EXPECT_EQ(distant + 2, file->GetPosition());

    // Two bytes at each end and zeros between them: the gap must read as zeros although nothing
    // was ever written there.
    std::string expected(static_cast<size_t>(distant + 2), '\0');
    expected.replace(0, 2, "ab");
    expected.replace(static_cast<size_t>(distant), 2, "cd");
    EXPECT_TRUE(ReadAll(*file.operator->()) == expected);
}

TEST_F(VirtualFileSystemTest, SeekOrigins) {
    WriteVirtual(V(L"s"), "0123456789");
    CHandle file(V(L"s"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_EQ(3, file->Seek(3, SO_Begin));
    // With ten bytes in the file the positions are 3, then 3 + 2 = 5, then 10 - 2 = 8, then 10 +
    // 20 = 30, so going beyond the end is allowed.
    EXPECT_EQ(5, file->Seek(2, SO_Current));
    EXPECT_EQ(8, file->Seek(-2, SO_End));
    EXPECT_EQ(30, file->Seek(20, SO_End));
    // A position past the end does not count as being at it: 30 against a length of 10.
    EXPECT_FALSE(file->IsEndOfFile());
    // 30 - 31 would be -1. The call fails and leaves the position at 0, not at the 30 it had
    // before, so code that catches this error must seek again.
    EXPECT_EQ(FE_BadSeek, FileErrorCause(V(L"s"), [&] { file->Seek(-31, SO_Current); }));
    EXPECT_EQ(0, file->GetPosition());
}

TEST_F(VirtualFileSystemTest, ReadsAndWritesAcrossViewsAndChunks) {
    const std::int64_t g = Granularity();
    // Ends 1234 bytes into the fourth granularity, so the last block in use is only partly filled.
    const std::string bytes = Pattern(static_cast<size_t>(3 * g + 1234));
    CHandle file(V(L"big"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    // Odd-sized writes so that copies straddle view and chunk borders.
    for (size_t done = 0; done < bytes.size();) {
        // 7919 is odd, so the writes drift against the borders, which lie at powers of two, and
        // many of them straddle one.
        size_t step = std::min<size_t>(bytes.size() - done, 7919);
        file->Write(bytes.data() + done, static_cast<int>(step));
        done += step;
    }
    // Growth: one granularity, then half the capacity rounded up to whole granularities:
    // chunks of 1, 1, 1 and 2 granularities.
    EXPECT_EQ(4, file->GetData().GetChunkCount());
    // Traced in granularities: 1 at first, then half of 1 rounded up adds 1, half of 2 adds 1, and
    // half of 3 rounded up adds 2. That makes 5 in four chunks, the first capacity to hold 3 g +
    // 1234 bytes.
    EXPECT_EQ(5 * g, file->GetData().GetCapacity());
    EXPECT_TRUE(ReadAll(*file.operator->()) == bytes);

    // A write landing distant out gets one chunk reaching it.
    file->Seek(40 * g, SO_Begin);
    file->Write("z", 1);
    EXPECT_EQ(5, file->GetData().GetChunkCount());
    // Half of 5 rounded up is 3, which would end at 8 and fall short. So the new chunk is made as
    // large as the write needs: the byte at 40 g needs 41 granularities, 36 more than before.
    EXPECT_EQ(41 * g, file->GetData().GetCapacity());

    // At most ten views stay mapped.
    std::string all(static_cast<size_t>(file->GetLength()), '\0');
    file->Seek(0, SO_Begin);
    // Reads 40 g + 1 bytes in a single call, which touches far more blocks than may stay mapped,
    // so views must be given up and mapped again during the read.
    EXPECT_EQ(static_cast<int>(all.size()), file->Read(&all[0], static_cast<int>(all.size())));
    EXPECT_EQ(CVirtualFile::kMaxViews, file->GetViewCount());
    EXPECT_EQ('z', all.back());
    EXPECT_TRUE(all.compare(0, bytes.size(), bytes) == 0);
}

TEST_F(VirtualFileSystemTest, ReserveIsTheInitialLength) {
    const std::int64_t reserve = 100000;
    CHandle file(V(L"r"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                 reserve);
    // The length is exactly the reserve; rounding up to whole granularities affects the capacity
    // alone.
    EXPECT_EQ(reserve, file->GetLength());
    std::string bytes = ReadAll(*file.operator->());
    EXPECT_EQ(std::string(static_cast<size_t>(reserve), '\0'), bytes);
    // The storage came as one chunk covering the reserve.
    EXPECT_EQ(1, file->GetData().GetChunkCount());
    // With the usual granularity of 65,536 bytes, 100,000 bytes need two blocks, or 131,072 bytes.
    EXPECT_EQ(2 * Granularity(), file->GetData().GetCapacity());
}

TEST_F(VirtualFileSystemTest, HandlesKeepTheirOwnLength) {
    WriteVirtual(V(L"h"), "12345");
    {
        // Both handles share reading and writing, since each of them asks for both and must
        // tolerate the other.
        CHandle first(V(L"h"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      OPEN_EXISTING);
        first->Seek(0, SO_End);
        first->Write("678", 3);
        CHandle second(V(L"h"), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        // The second handle took the size the first one's write stored.
        EXPECT_EQ(8, second->GetLength());
        second->SetLength(2);
        // The length belongs to the handle: the cut to 2 is invisible to the first one, which can
        // still read its eight bytes, because they remain in storage.
        EXPECT_EQ(8, first->GetLength());
        EXPECT_EQ("12345678", ReadAll(*first.operator->()));
        // Closed explicitly although the scope would do it, so that the stored size can be checked
        // while the first handle is still open. Closing writes the handle's own length, here 2,
        // into the shared data.
        second.Close();
        EXPECT_EQ(2, first->GetData().GetSize());
        // The first handle closes last: its length is what stays.
    }
    CFileStatus status;
    Vfs().GetFileStatus(V(L"h"), status);
    // The first handle closed after the second and wrote its 8 over the 2. With several writers,
    // whoever closes last decides the size.
    EXPECT_EQ(8, status.Size);
}

TEST_F(VirtualFileSystemTest, WriteNeedsWriteAccess) {
    WriteVirtual(V(L"w"), "x");
    CHandle file(V(L"w"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_EQ(FE_SharingViolation, FileErrorCause(V(L"w"), [&] { file->Write("y", 1); }));
    // Access is checked before the count, so even writing nothing is refused on a handle opened
    // for reading.
    EXPECT_EQ(FE_SharingViolation, FileErrorCause(V(L"w"), [&] { file->Write("y", 0); }));
}

TEST_F(VirtualFileSystemTest, CreateAlwaysReplacesAClosedFileAndAddsArchive) {
    WriteVirtual(V(L"c"), "old contents");
    {
        // The old contents go on opening, not on the first write, and the given attributes replace
        // the earlier ones.
        CHandle file(V(L"c"), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN);
        EXPECT_EQ(0, file->GetLength());
    }
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE), Vfs().GetFileAttributes(V(L"c")));
    // OPEN_ALWAYS creates with the attributes as given.
    { CHandle file(V(L"d"), GENERIC_WRITE, 0, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL); }
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_NORMAL), Vfs().GetFileAttributes(V(L"d")));
    // A file created read-only cannot be written even by the call that created it; it stays.
    EXPECT_EQ(FE_SharingViolation, FileErrorCause(V(L"e"), [&] {
                  // The file is created first and the access is checked after that, against the
                  // attribute it has just been given. So the call throws, yet leaves an empty file
                  // behind.
                  CHandle file(V(L"e"), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
              }));
    EXPECT_TRUE(Vfs().FileExists(V(L"e"), fs::AnyAccess));
}

TEST_F(VirtualFileSystemTest, ReleasedFilesStayReadableThroughOpenHandles) {
    WriteVirtual(V(L"top.txt"), "kept");
    WriteVirtual(V(L"a\\b\\rel.txt"), "released");
    CHandle top(V(L"top.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // Two folders deep, while the other file lies directly below the root, so the release is
    // tested for both positions.
    CHandle released(V(L"a\\b\\rel.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);

    // A counted reference of the test's own, so the folder can still be examined after the tree
    // has let go of it.
    CObjectPtr<CVirtualDirectory> folder(released->GetData().GetParent());
    ASSERT_TRUE(folder);
    ReleaseVirtualFiles();
    EXPECT_TRUE(Vfs().IsFolderEmpty(CUnicodeString(kPrefix)));
    EXPECT_EQ("kept", ReadAll(*top.operator->()));
    EXPECT_EQ("released", ReadAll(*released.operator->()));
    // The released subtree let go of its links, so nothing keeps it alive but its users.
    EXPECT_EQ(nullptr, released->GetData().GetParent());
    EXPECT_EQ(nullptr, folder->GetParent());
    // The single remaining reference is the one held by this test. Files and folders that still
    // pointed at each other would keep the whole subtree alive.
    EXPECT_EQ(1, folder->GetReferenceCount());

    // Still usable afterwards.
    WriteVirtual(V(L"a\\b\\rel.txt"), "new");
    EXPECT_EQ("new", ReadVirtual(V(L"a\\b\\rel.txt")));
    // The new file at the same path is a separate one: the old handle keeps its own data and sees
    // nothing of what was written since.
    EXPECT_EQ("released", ReadAll(*released.operator->()));
}

TEST_F(VirtualFileSystemTest, TemplateSectionHoldsTheContents) {
    const std::int64_t size = 5000;
    // Backed by the paging file, with no file on disk behind it. It starts as zeros.
    HANDLE section = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          static_cast<DWORD>(size), nullptr);
    ASSERT_NE(nullptr, section);
    // A length of 0 maps the section to its end.
    void* view = ::MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0);
    std::memcpy(view, "section bytes", 13);
    ::UnmapViewOfFile(view);

    // The section goes in as the template and its size as the reserve, which becomes the length of
    // the file.
    CHandle file(V(L"t"), GENERIC_READ, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, size,
                 section);
    EXPECT_EQ(size, file->GetLength());
    EXPECT_EQ(0, file->GetData().GetSectionMode());
    // The attribute appears although NORMAL was asked for: contents taken from a section cannot be
    // written through the virtual file.
    EXPECT_TRUE(Vfs().GetFileAttributes(V(L"t")) & FILE_ATTRIBUTE_READONLY);
    char buffer[13];
    EXPECT_EQ(13, file->Read(buffer, 13));
    EXPECT_EQ(0, std::memcmp(buffer, "section bytes", 13));
    // Two things stand against a writer here, the read-only attribute and the open handle that
    // shares reading alone; both end in the same cause.
    EXPECT_EQ(FE_SharingViolation,
              FileErrorCause(V(L"t"), [&] { CHandle w(V(L"t"), GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING); }));
}

TEST_F(VirtualFileSystemTest, CopiesBetweenVirtualPaths) {
    // Seventeen bytes into a third granularity, so a copy that grew step by step would end up with
    // several chunks.
    const std::string bytes = Pattern(static_cast<size_t>(Granularity() * 2 + 17));
    WriteVirtual(V(L"src.bin"), bytes);
    WriteVirtual(V(L"dst.bin"), "old");
    Vfs().SetFileAttributes(V(L"dst.bin"), FILE_ATTRIBUTE_HIDDEN);

    // The destination comes first and the source second, in CopyFile as in MoveFile.
    Vfs().CopyFile(V(L"dst.bin"), V(L"src.bin"));
    EXPECT_TRUE(ReadVirtual(V(L"dst.bin")) == bytes);
    // The HIDDEN bit of the replaced file survives and is joined by NORMAL and ARCHIVE, so NORMAL
    // is stored beside other bits here, which SetFileAttributes would not do.
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE),
              Vfs().GetFileAttributes(V(L"dst.bin")));
    {
        // The source length is the destination's reserve: one chunk.
        CHandle copy(V(L"dst.bin"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        EXPECT_EQ(1, copy->GetData().GetChunkCount());
    }
    // A copy into a new folder creates it; a copy onto itself fails without harm.
    Vfs().CopyFile(V(L"new\\copy.bin"), V(L"src.bin"));
    EXPECT_TRUE(ReadVirtual(V(L"new\\copy.bin")) == bytes);
    // The file cannot be source and destination at once, and the refusal must come before anything
    // is emptied: the contents are checked right afterwards.
    EXPECT_EQ(FE_SharingViolation,
              FileErrorCause(V(L"src.bin"), [&] { Vfs().CopyFile(V(L"src.bin"), V(L"src.bin")); }));
    EXPECT_TRUE(ReadVirtual(V(L"src.bin")) == bytes);

    Vfs().MoveFile(V(L"moved.bin"), V(L"new\\copy.bin"));
    EXPECT_FALSE(Vfs().FileExists(V(L"new\\copy.bin"), fs::AnyAccess));
    // RenameFile takes the old name first and the new one second, the reverse of MoveFile above.
    Vfs().RenameFile(V(L"moved.bin"), V(L"renamed.bin"));
    EXPECT_TRUE(ReadVirtual(V(L"renamed.bin")) == bytes);
    EXPECT_FALSE(Vfs().FileExists(V(L"moved.bin"), fs::AnyAccess));
}

// A folder with the reparse-point attribute stands for a junction here (Wine cannot make one):
// its content is the content of some other folder, held open below so that walking into it to
// delete anything fails.
TEST_F(VirtualFileSystemTest, FolderLinksAreNeverWalked) {
    const DWORD kLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    WriteVirtual(V(L"tree\\mine.txt"), "mine");
    WriteVirtual(V(L"tree\\link\\theirs.txt"), "theirs");
    // Marked after its file was written, so the folder has contents that a careless walk could
    // reach.
    Vfs().SetFileAttributes(V(L"tree\\link"), kLink);
    WriteVirtual(V(L"given\\theirs.txt"), "theirs");
    Vfs().SetFileAttributes(V(L"given"), kLink);
    // Shares nothing, so an attempt to copy or delete this file would fail with a sharing
    // violation and give away that the link was entered.
    CHandle heldInTree(V(L"tree\\link\\theirs.txt"), GENERIC_READ, 0, OPEN_EXISTING);
    CHandle heldGiven(V(L"given\\theirs.txt"), GENERIC_READ, 0, OPEN_EXISTING);

    // The folder functions take the source first, unlike CopyFile and MoveFile.
    fs::CopyFolder(V(L"tree"), V(L"copy"));
    EXPECT_TRUE(ReadVirtual(V(L"copy\\mine.txt")) == "mine");
    EXPECT_FALSE(fs::FolderExists(V(L"copy\\link")));

    fs::MoveFolder(V(L"tree"), V(L"moved"));
    // The old tree is gone completely, link included, even though a file below the link is still
    // open: the link was removed without touching its contents.
    EXPECT_FALSE(fs::FolderExists(V(L"tree")));
    EXPECT_TRUE(ReadVirtual(V(L"moved\\mine.txt")) == "mine");
    EXPECT_FALSE(fs::FolderExists(V(L"moved\\link")));

    // A link given to DeleteFolder itself goes as a link.
    fs::DeleteFolder(V(L"given"), true);
    EXPECT_FALSE(fs::FolderExists(V(L"given")));
}

TEST_F(VirtualFileSystemTest, CopiesBetweenVirtualAndNativePaths) {
    KstTest::CTestFolder folder;
    const CUnicodeString native((folder / L"disk.bin").c_str());
    const std::string bytes = Pattern(static_cast<size_t>(Granularity() + 4321));
    KstTest::WriteTestFile((folder / L"disk.bin"), bytes);

    // The target folder "in" does not exist yet and is created by the copy.
    Vfs().CopyFile(V(L"in\\mem.bin"), native);
    EXPECT_TRUE(ReadVirtual(V(L"in\\mem.bin")) == bytes);
    {
        CHandle copy(V(L"in\\mem.bin"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        // The size of the disk file is known before the copy begins, so the storage is reserved in
        // one piece.
        EXPECT_EQ(1, copy->GetData().GetChunkCount());
    }

    const CUnicodeString back((folder / L"back.bin").c_str());
    Vfs().CopyFile(back, V(L"in\\mem.bin"));
    EXPECT_TRUE(KstTest::ReadTestFile(folder / L"back.bin") == bytes);
    // Overwriting an existing hidden file keeps it hidden.
    ::SetFileAttributesW((folder / L"back.bin").c_str(), FILE_ATTRIBUTE_HIDDEN);
    // Shorter than the file it replaces, so the disk file must also be cut to the new length and
    // not just overwritten from the start.
    WriteVirtual(V(L"short"), "short");
    Vfs().CopyFile(back, V(L"short"));
    EXPECT_EQ("short", KstTest::ReadTestFile(folder / L"back.bin"));
    EXPECT_TRUE(::GetFileAttributesW((folder / L"back.bin").c_str()) & FILE_ATTRIBUTE_HIDDEN);

    // A destination whose folder is missing names that folder.
    const CUnicodeString missing((folder / L"none\\x.bin").c_str());
    // Written with its closing separator, because FileErrorCause compares the path in the
    // exception character by character.
    CUnicodeString missingFolder((folder / L"none\\").c_str());
    EXPECT_EQ(FE_BadPath,
              FileErrorCause(missingFolder, [&] { Vfs().CopyFile(missing, V(L"short")); }));

    // Moving to disk removes the virtual file; moving from disk removes the disk file.
    Vfs().MoveFile(CUnicodeString((folder / L"moved.bin").c_str()), V(L"short"));
    EXPECT_FALSE(Vfs().FileExists(V(L"short"), fs::AnyAccess));
    Vfs().MoveFile(V(L"from-disk"), CUnicodeString((folder / L"moved.bin").c_str()));
    EXPECT_EQ("short", ReadVirtual(V(L"from-disk")));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW((folder / L"moved.bin").c_str()));
}

TEST_F(VirtualFileSystemTest, DiskFreeSpaceIsThePageFile) {
    // Bytes become kilobytes, and the result is capped at 0x7FFFFFFF, the largest signed 32-bit
    // number, which is reached just below 2 TB.
    const long long expected =
        std::min<long long>(static_cast<long long>(GetAvailablePageFileSize() / 1024), 0x7FFFFFFF);
    const long long reported = Vfs().GetDiskFreeSpaceKb(V(L"anything"));
    EXPECT_GT(reported, 0);
    // The free amount can change between the two readings, so a tenth of the expected value is
    // allowed as difference.
    EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(reported),
                static_cast<double>(expected) / 10);
}

TEST(MappingTest, FileMappingsMapFromAnyOffset) {
    KstTest::CTestFolder folder;
    KstTest::WriteTestFile(folder / L"data.bin", "0123456789");
    {
        CFileMapping mapping(CUnicodeString((folder / L"data.bin").c_str()), 0);
        EXPECT_NE(nullptr, mapping.GetSectionHandle());
        EXPECT_NE(INVALID_HANDLE_VALUE, mapping.GetFileHandle());
        // An offset off the granularity is served from the block below it.
        const char* bytes = static_cast<const char*>(mapping.MapView(3, 4));
        ASSERT_NE(nullptr, bytes);
        EXPECT_EQ(0, std::memcmp(bytes, "3456", 4));
        EXPECT_EQ(1, mapping.GetMappedViewCount());
        // Takes the pointer MapView returned, not the start of the block, so the mapping has to
        // find the view that belongs to it.
        mapping.UnmapView(const_cast<char*>(bytes));
        EXPECT_EQ(0, mapping.GetMappedViewCount());
        // An address that belongs to no view of this mapping is misuse, even though it is a valid
        // pointer.
        KstTest::ExpectInternalError(kSource, 187, [&] { mapping.UnmapView(&mapping); });
    }
    {
        // Read-write with a size creates the file at that size.
        CFileMapping mapping(CUnicodeString((folder / L"new.bin").c_str()), 1, 4096);
        // The last 96 of the 4096 bytes: 4000 + 96 ends exactly at the end of the file.
        char* bytes = static_cast<char*>(mapping.MapView(4000, 96));
        ASSERT_NE(nullptr, bytes);
        std::memcpy(bytes, "end", 3);
    }
    // Read after the block has ended, so the views and the file handle are closed by then.
    const std::string written = KstTest::ReadTestFile(folder / L"new.bin");
    // Stops the test on a wrong size, since substr would throw if the file were shorter than 4000
    // bytes.
    ASSERT_EQ(4096u, written.size());
    EXPECT_EQ("end", written.substr(4000, 3));
    KstTest::ExpectInternalError(kSource, 118, [] { CMemoryMapping mapping(4096, 3); });
}

// The same sequence of facade operations on a native folder and on a virtual one.
class BothBackEndsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ReleaseVirtualFiles();
        // True selects a folder in the virtual tree, false the test's own folder on disk.
        // Everything after this goes through the facade with paths below m_base, so the test body
        // needs no branches.
        m_base = GetParam() ? V(L"base") : CUnicodeString(m_folder.Path().c_str());
        // The disk folder exists already and the virtual one does not; the same call serves both,
        // because creating an existing folder is no error.
        fs::CreateFolder(m_base, false);
    }
    void TearDown() override { ReleaseVirtualFiles(); }

    CUnicodeString Path(const wchar_t* relative) const { return fs::AppendPath(m_base, relative); }

    KstTest::CTestFolder m_folder;
    CUnicodeString m_base;
};

TEST_P(BothBackEndsTest, FileLifecycle) {
    fs::CreateFolder(Path(L"a\\b"), false);
    EXPECT_TRUE(fs::FolderExists(Path(L"a\\b")));
    EXPECT_TRUE(fs::IsFolderEmpty(Path(L"a\\b")));
    {
        // The inner block closes the file before its size is read and before it is opened again;
        // the exclusive share mode would refuse both users at once.
        CFile file(Path(L"a\\b\\one.txt"), OF_Create | OF_Write | OF_ShareExclusive);
        file.Write("first line", 10);
    }
    EXPECT_EQ(10, [&] {
        CFileStatus status;
        fs::GetFileStatus(Path(L"a\\b\\one.txt"), status);
        return status.Size;
    }());
    EXPECT_FALSE(fs::IsFolderEmpty(Path(L"a\\b")));
    {
        CFile file(Path(L"a\\b\\one.txt"), true);
        char buffer[16] = {};
        // Asks for 16 bytes and gets the 10 there are. The zeroed rest of the buffer ends the
        // string for the comparison that follows.
        EXPECT_EQ(10, file.Read(buffer, sizeof(buffer)));
        EXPECT_STREQ("first line", buffer);
        // Opened for reading with others allowed to read only: no writer gets in.
        EXPECT_FALSE(fs::FileExists(Path(L"a\\b\\one.txt"), OF_Write | OF_ShareAll));
        // The reading handle is still open in this block and does not share deletion, so both
        // back-ends must refuse with the same cause.
        EXPECT_EQ(FE_SharingViolation, FileErrorCause(Path(L"a\\b\\one.txt"), [&] {
                      fs::DeleteFile(Path(L"a\\b\\one.txt"));
                  }));
    }
    fs::CopyFile(Path(L"a\\two.txt"), Path(L"a\\b\\one.txt"));
    fs::MoveFile(Path(L"a\\three.log"), Path(L"a\\two.txt"));
    EXPECT_FALSE(fs::FileExists(Path(L"a\\two.txt"), fs::AnyAccess));

    CArray<CFileStatus> found;
    // Patterns are separated by semicolons. The result holds one.txt from the subfolder before
    // three.log from the folder itself, and the checks below depend on that order.
    EXPECT_EQ(2, fs::FindFiles(Path(L"a"), found, L"*.txt;*.log", FF_Files | FF_Recursive));
    ASSERT_EQ(2, found.Size());
    EXPECT_STREQ(L"one.txt", found[0].Name.Ptr());
    EXPECT_STREQ(L"three.log", found[1].Name.Ptr());

    fs::DeleteFolder(Path(L"a"), true);
    EXPECT_FALSE(fs::FolderExists(Path(L"a")));
    EXPECT_TRUE(fs::IsFolderEmpty(m_base));
    // The base folder itself still exists, so the cause is the missing file and not a bad path.
    EXPECT_EQ(FE_FileNotFound,
              FileErrorCause(Path(L"one.txt"), [&] { CFile file(Path(L"one.txt"), true); }));
}

// The empty first argument leaves out the prefix, and the function below names the two runs, such
// as FileLifecycle/Virtual. These names must differ from each other and may contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(, BothBackEndsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Virtual" : "Native");
                         });

}  // namespace
