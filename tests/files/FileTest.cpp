// Files: the open-flag table, CNativeFile over a handle of its own, CFile through the native
// back-end, and the whole-file helpers. Every test works in a temporary folder of its own.
#include "File.h"

#include "Errors.h"
#include "FileSystem.h"
#include "ScopedHandle.h"
#include "TestSupport.h"
#include "VirtualFileSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Kst;

namespace {

// The text goes over as a zero-terminated pointer, so a wide string with a zero inside would be
// cut there. The paths and names used here have none.
CUnicodeString ToKst(const std::wstring& text) {
    return CUnicodeString(text.c_str());
}

// Expects `action` to throw a CFileException with that cause and Win32 code, naming `path`.
template <class TAction>
void ExpectFileException(int cause, DWORD code, const std::wstring& path, TAction action) {
    // CFileException is thrown as a pointer, so the handler owns it and deletes it after the last
    // read of its path. The checks are EXPECT rather than ASSERT, so a mismatch still reaches the
    // delete. An exception of another type is not caught here and fails the test through gtest.
    try {
        action();
        ADD_FAILURE() << "no file exception";
    } catch (CFileException* error) {
        EXPECT_EQ(cause, error->GetCause());
        EXPECT_EQ(code, error->GetErrorCode());
        EXPECT_STREQ(path.c_str(), error->GetPath().Ptr());
        delete error;
    }
}

// True when nobody else holds the file open: the open asks for no sharing at all.
bool CanOpenExclusively(const std::wstring& path) {
    // OPEN_EXISTING makes a missing file give false as well, so callers use this only on paths
    // they have already created. Asking for write access adds a second conflict: a holder that
    // shares only reading blocks the open too.
    CScopedHandle handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return handle.IsValid();
}

// Meant for files that exist: on failure the call returns INVALID_FILE_ATTRIBUTES, which has each
// attribute bit set.
DWORD Attributes(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str());
}

// Copies by length rather than up to the first zero, so a zero byte left in the text would show up
// in a comparison instead of silently shortening it.
std::string ToString(const CAnsiString& text) {
    return std::string(text.Ptr(), static_cast<size_t>(text.Length()));
}

// gtest builds a new fixture for each test, which is what gives each one a separate folder. Files
// declared in a test body are destroyed before the fixture, so their handles are closed by the
// time m_folder goes away.
class FileTest : public ::testing::Test {
protected:
    std::wstring PathOf(const wchar_t* name) const { return m_folder / name; }

    KstTest::CTestFolder m_folder;
};

// ---------------------------------------------------------------------------------------------
// Open flags

TEST(OpenFlagsTest, TranslatesEveryGroup) {
    struct Row {
        const char* name;
        unsigned flags;
        DWORD access;
        DWORD share;
        DWORD disposition;
    };
    // The low hex digit picks the access, the next one the sharing, and the top one the
    // disposition. For example 4130 is 0x1022: 0x1000 creates, 0x20 shares reading, 2 writes. Of
    // the top bits, 0x1000 alone gives CREATE_ALWAYS, with 0x2000 it becomes OPEN_ALWAYS, and it
    // beats 0x4000. 0x2000 without 0x1000 changes nothing.
    const Row rows[] = {
        {"read, share read", 0x21, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING},
        {"write, share read", 0x22, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING},
        {"write, exclusive", 0x32, GENERIC_WRITE, 0, OPEN_EXISTING},
        {"read write, share write", 0x13, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
         OPEN_EXISTING},
        {"read execute, share all", 0x44, GENERIC_READ | GENERIC_EXECUTE,
         FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING},
        {"create 4130", 4130, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS},
        {"create, no truncate", 0x3022, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS},
        {"create new", 0x4022, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW},
        {"create wins over create new", 0x5022, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS},
        {"no truncate alone", 0x2021, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING},
        {"no truncate and create new", 0x6021, GENERIC_READ, FILE_SHARE_READ, CREATE_NEW},
    };
    for (const Row& row : rows) {
        // The translation is only computed, so no file is touched. The row name in each message
        // tells which entry failed, and the loop goes on to the rest.
        COpenFlagsTranslation result = TranslateOpenFlags(row.flags);
        EXPECT_EQ(row.access, result.DesiredAccess) << row.name;
        EXPECT_EQ(row.share, result.ShareMode) << row.name;
        EXPECT_EQ(row.disposition, result.CreationDisposition) << row.name;
    }
}

TEST(OpenFlagsTest, ValuesOutsideTheTableAreInternalErrors) {
    struct Row {
        const char* name;
        unsigned flags;
        int line;
    };
    // Each row breaks just one group and keeps the other valid, so the expected number tells which
    // check fired: 110 for the access digit, 111 for the sharing digit. 0x25, for instance, has
    // valid sharing 0x20 but access 5.
    const Row rows[] = {
        {"access 0", 0x20, 110},
        {"access 5", 0x25, 110},
        {"access 7", 0x27, 110},
        {"sharing 0", 0x02, 111},
        {"sharing 0x50", 0x52, 111},
        {"sharing 0x70", 0x71, 111},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KstTest::ExpectInternalError(L"Src\\File", row.line,
                                     [&] { TranslateOpenFlags(row.flags); });
    }
}

// ---------------------------------------------------------------------------------------------
// CNativeFile with a handle from CreateFileW

class NativeFileTest : public FileTest {
protected:
    // Builds the file object first and then hands it a handle, since CNativeFile does not open
    // anything itself here. From SetHandle on, the object is responsible for closing the handle.
    std::unique_ptr<CNativeFile> OpenNative(const std::wstring& path, DWORD access) {
        auto file = std::make_unique<CNativeFile>(ToKst(path));
        // OPEN_ALWAYS creates a missing file but keeps the contents of one written beforehand.
        // Sharing only reading is what makes CanOpenExclusively fail while the object holds the
        // handle.
        HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_NE(INVALID_HANDLE_VALUE, handle);
        file->SetHandle(handle);
        return file;
    }
};

TEST_F(NativeFileTest, ReadsWritesAndMovesThroughTheFile) {
    const std::wstring path = PathOf(L"data.bin");
    auto file = OpenNative(path, GENERIC_READ | GENERIC_WRITE);
    EXPECT_STREQ(path.c_str(), file->GetFileName().Ptr());
    EXPECT_TRUE(file->IsEndOfFile());  // empty

    file->Write("hello world", 11);
    EXPECT_EQ(11, file->GetPosition());
    EXPECT_EQ(11, file->GetLength());
    EXPECT_TRUE(file->IsEndOfFile());

    // Offsets 6 to 10 hold "world", so the request for 10 bytes below returns 5, and the next one
    // returns 0 instead of throwing.
    EXPECT_EQ(6, file->Seek(6, SO_Begin));
    EXPECT_FALSE(file->IsEndOfFile());
    char buffer[16] = {};
    EXPECT_EQ(5, file->Read(buffer, 10));  // a short read at the end
    EXPECT_EQ("world", std::string(buffer, 5));
    EXPECT_EQ(0, file->Read(buffer, 10));
    // From the end, 11 - 5 gives 6; from there, 2 forward gives 8. Seek returns the new absolute
    // position in each case, not the distance moved.
    EXPECT_EQ(6, file->Seek(-5, SO_End));
    EXPECT_EQ(8, file->Seek(2, SO_Current));

    // The position was 8, beyond the new length. It must come out as 4, the new end, so that a
    // following write would leave no gap.
    file->SetLength(4);
    EXPECT_EQ(4, file->GetLength());
    EXPECT_EQ(4, file->GetPosition());
    file->Flush();
    file->Close();
    EXPECT_EQ("hell", KstTest::ReadTestFile(path));
}

TEST_F(NativeFileTest, PositionsBeyondFourGigabytesKeepTheHighPart) {
    auto file = OpenNative(PathOf(L"sparse.bin"), GENERIC_READ | GENERIC_WRITE);
    // The high 32 bits are 1 and the low 32 bits are 5. Code that dropped the high part would
    // report 5 here, and 4 after the step back by one.
    const std::int64_t distant = 0x100000005LL;
    EXPECT_EQ(distant, file->Seek(distant, SO_Begin));
    EXPECT_EQ(distant, file->GetPosition());
    EXPECT_EQ(distant - 1, file->Seek(-1, SO_Current));
    EXPECT_EQ(0, file->GetLength());  // seeking alone does not grow the file
}

TEST_F(NativeFileTest, SystemFailuresThrowWithThePath) {
    const std::wstring path = PathOf(L"read-only-handle.bin");
    KstTest::WriteTestFile(path, "abc");
    // The handle lacks write access, so the refusal comes from the system at the time of the
    // write, not from a check in CNativeFile. The exception must then carry the path the object
    // was constructed with.
    auto file = OpenNative(path, GENERIC_READ);
    ExpectFileException(FE_AccessDenied, ERROR_ACCESS_DENIED, path,
                        [&] { file->Write("x", 1); });
    ExpectFileException(FE_BadSeek, ERROR_NEGATIVE_SEEK, path,
                        [&] { file->Seek(-1, SO_Begin); });
    EXPECT_EQ(0, file->GetPosition());  // a failed seek leaves the position
}

TEST_F(NativeFileTest, CloseReleasesTheHandleAndForgetsThePath) {
    const std::wstring path = PathOf(L"closed.bin");
    auto file = OpenNative(path, GENERIC_WRITE);
    // After Close the object keeps neither handle nor path, so a second Close is a misuse with a
    // number of its own, 318. Abort differs: it accepts a closed file.
    file->Close();
    EXPECT_EQ(INVALID_HANDLE_VALUE, file->GetHandle());
    EXPECT_TRUE(file->GetFileName().IsEmpty());
    EXPECT_TRUE(CanOpenExclusively(path));
    KstTest::ExpectInternalError(L"Src\\File", 318, [&] { file->Close(); });
    file->Abort();  // never reports, closed or not
}

TEST_F(NativeFileTest, AFailedCloseStillClosesAndNamesTheFile) {
    const std::wstring path = PathOf(L"stolen.bin");
    auto file = OpenNative(path, GENERIC_WRITE);
    ::CloseHandle(file->GetHandle());  // the handle goes behind the file's back
    // Close has to take the path for the exception before it clears its own copy, because the file
    // name is already empty once the exception arrives. The test expects ERROR_INVALID_HANDLE to
    // map to the cause FE_FileNotFound.
    ExpectFileException(FE_FileNotFound, ERROR_INVALID_HANDLE, path, [&] { file->Close(); });
    EXPECT_EQ(INVALID_HANDLE_VALUE, file->GetHandle());
    EXPECT_TRUE(file->GetFileName().IsEmpty());
}

TEST_F(NativeFileTest, AbortAndDestructorCloseTheHandle) {
    const std::wstring aborted = PathOf(L"aborted.bin");
    auto file = OpenNative(aborted, GENERIC_WRITE);
    file->Abort();
    EXPECT_EQ(INVALID_HANDLE_VALUE, file->GetHandle());
    EXPECT_TRUE(file->GetFileName().IsEmpty());
    EXPECT_TRUE(CanOpenExclusively(aborted));

    const std::wstring destroyed = PathOf(L"destroyed.bin");
    file = OpenNative(destroyed, GENERIC_WRITE);
    // Shows that the probe does fail while the handle is open, which gives the success after
    // reset() its meaning.
    EXPECT_FALSE(CanOpenExclusively(destroyed));
    file.reset();
    EXPECT_TRUE(CanOpenExclusively(destroyed));
}

TEST_F(NativeFileTest, MisuseIsAnInternalError) {
    // Has a path but was never given a handle, which counts as closed. No file is created on disk
    // for it.
    CNativeFile closed(ToKst(PathOf(L"never-opened.bin")));
    char buffer[4] = {};
    struct Row {
        const char* name;
        int line;
        std::function<void()> action;
    };
    // Each operation has its own number, so a match proves that the right check fired and not
    // merely some check. The lambdas capture by reference and run while `closed` and `buffer` are
    // still alive.
    const Row closedRows[] = {
        {"Read", 311, [&] { closed.Read(buffer, 1); }},
        {"Write", 312, [&] { closed.Write(buffer, 1); }},
        {"GetPosition", 313, [&] { closed.GetPosition(); }},
        {"Seek", 314, [&] { closed.Seek(0, SO_Begin); }},
        {"SetLength", 315, [&] { closed.SetLength(0); }},
        {"GetLength", 316, [&] { closed.GetLength(); }},
        {"Flush", 317, [&] { closed.Flush(); }},
        {"Close", 318, [&] { closed.Close(); }},
    };
    for (const Row& row : closedRows) {
        SCOPED_TRACE(row.name);
        KstTest::ExpectInternalError(L"Src\\File", row.line, row.action);
    }

    auto file = OpenNative(PathOf(L"open.bin"), GENERIC_READ | GENERIC_WRITE);
    // The file is open here, so only the arguments can be at fault. A null buffer and a negative
    // count share 320, as one check covers both. SetHandle gets INVALID_HANDLE_VALUE so that the
    // refused call leaves no real handle without an owner.
    const Row openRows[] = {
        {"Read null buffer", 320, [&] { file->Read(nullptr, 1); }},
        {"Read negative count", 320, [&] { file->Read(buffer, -1); }},
        {"Write null buffer", 321, [&] { file->Write(nullptr, 1); }},
        {"SetLength negative", 322, [&] { file->SetLength(-1); }},
        {"SetHandle twice", 300, [&] { file->SetHandle(INVALID_HANDLE_VALUE); }},
    };
    for (const Row& row : openRows) {
        SCOPED_TRACE(row.name);
        KstTest::ExpectInternalError(L"Src\\File", row.line, row.action);
    }
}

// ---------------------------------------------------------------------------------------------
// CFile through the native back-end

TEST_F(FileTest, Create4130MakesTruncatesAndKeepsHidden) {
    const std::wstring missing = PathOf(L"new.txt");
    {
        // The inner block ends the life of the CFile, which closes it before the contents are read
        // back.
        CFile file(ToKst(missing), 4130);
        file.Write("abc", 3);
    }
    EXPECT_EQ("abc", KstTest::ReadTestFile(missing));

    const std::wstring existing = PathOf(L"old.txt");
    KstTest::WriteTestFile(existing, "old contents");
    {
        CFile file(ToKst(existing), 4130);
        // Checked while the file is still open: the old contents go at the open, not at the first
        // write or at the close.
        EXPECT_EQ(0, file.GetLength());
    }
    EXPECT_EQ(0u, Attributes(existing) & FILE_ATTRIBUTE_HIDDEN);

    const std::wstring hidden = PathOf(L"hidden.txt");
    KstTest::WriteTestFile(hidden, "secret");
    ASSERT_TRUE(::SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
    {
        // CreateFileW with CREATE_ALWAYS refuses an existing hidden file with ERROR_ACCESS_DENIED
        // unless FILE_ATTRIBUTE_HIDDEN is passed along. Opening with 4130 therefore has to take
        // the old attribute into account, both to succeed and to keep the file hidden.
        CFile file(ToKst(hidden), 4130);
        file.Write("new", 3);
    }
    EXPECT_EQ("new", KstTest::ReadTestFile(hidden));
    EXPECT_NE(0u, Attributes(hidden) & FILE_ATTRIBUTE_HIDDEN);
}

// With the long-path prefix a name is taken exactly as written: a trailing dot or blank is part
// of it, and neither a read nor a write may reach the sibling without one. (Wine refuses to
// create such names; Windows creates them. Either way the sibling stays as it was.)
TEST_F(FileTest, LongPathNamesAreTakenAsWritten) {
    const std::wstring sibling = PathOf(L"name");
    KstTest::WriteTestFile(sibling, "sibling");
    for (const wchar_t* suffix : {L".", L" "}) {
        // PrintToString puts the suffix in quotes, so that a blank can be seen in the trace.
        SCOPED_TRACE(testing::PrintToString(std::wstring(suffix)));
        const std::wstring exact = L"\\\\?\\" + sibling + suffix;
        // Must come before the writer below, which may create exactly this name. If the suffix
        // were stripped, the read would open the sibling and no exception would come.
        ExpectFileException(FE_FileNotFound, ERROR_FILE_NOT_FOUND, exact,
                            [&] { CFile reader(ToKst(exact), 0x21); });
        // Both outcomes are accepted: the file is created under the exact name, or the open fails
        // with that name in the exception. What counts is the check of the sibling afterwards.
        try {
            CFile writer(ToKst(exact), 4130);
            writer.Write("own", 3);
        } catch (CFileException* e) {
            EXPECT_STREQ(exact.c_str(), e->GetPath().Ptr());
            delete e;
        }
        EXPECT_EQ("sibling", KstTest::ReadTestFile(sibling));
    }
}

TEST_F(FileTest, FailedOpensThrowAndLeaveTheFileClosed) {
    const std::wstring missing = PathOf(L"missing.txt");
    CFile file;
    // The same object is used for several opens in this test. A failed one must leave it closed,
    // or the next would end in the "open twice" internal error instead of the expected file
    // exception.
    ExpectFileException(FE_FileNotFound, ERROR_FILE_NOT_FOUND, missing,
                        [&] { file.Open(ToKst(missing), 0x21); });
    EXPECT_FALSE(file.IsOpen());
    // The bool form must not be read as open flags: true would be the value 1, whose sharing digit
    // 0 is an internal error, not a missing file.
    ExpectFileException(FE_FileNotFound, ERROR_FILE_NOT_FOUND, missing,
                        [&] { CFile readOnly(ToKst(missing), true); });

    const std::wstring existing = PathOf(L"existing.txt");
    KstTest::WriteTestFile(existing, "x");
    // The expected code is ERROR_ALREADY_EXISTS, not the ERROR_FILE_EXISTS that CreateFileW itself
    // sets for CREATE_NEW. The contents are compared afterwards to show that the refused open did
    // not truncate the file.
    ExpectFileException(FE_AlreadyExists, ERROR_ALREADY_EXISTS, existing,
                        [&] { file.Open(ToKst(existing), OF_CreateNew | OF_ShareRead | OF_Write); });
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ("x", KstTest::ReadTestFile(existing));

    // Access 2 is valid but the sharing digit is 0, so the flag check refuses the call as a
    // programming error, although the file exists.
    KstTest::ExpectInternalError(L"Src\\File", 111, [&] { file.Open(ToKst(existing), 0x2); });

    // The share mode reaches the system: an exclusive writer locks readers out.
    CFile writer(ToKst(existing), 0x32);
    // The reader does offer to share reading, but the writer's 0x32 shares nothing, and the system
    // needs both sides to agree.
    ExpectFileException(FE_SharingViolation, ERROR_SHARING_VIOLATION, existing,
                        [&] { CFile reader(ToKst(existing), 0x21); });
}

TEST_F(FileTest, ReadWriteAndPositionEdgeCases) {
    const std::wstring path = PathOf(L"edges.bin");
    CFile closed;
    char buffer[8] = {};
    // The count is looked at before the open state: with a count of 1, the same call on a closed
    // file is internal error 211.
    EXPECT_EQ(0, closed.Read(buffer, 0));  // a count of 0 needs no open file
    closed.Write(buffer, 0);

    CFile file(ToKst(path), OF_Create | OF_ShareRead | OF_ReadWrite);
    EXPECT_TRUE(file.IsEndOfFile());  // empty file
    EXPECT_EQ(0, file.Read(buffer, 8));
    file.Write("0123456789", 10);
    EXPECT_TRUE(file.IsEndOfFile());
    EXPECT_EQ(10, file.Seek(0, SO_End));
    EXPECT_EQ(2, file.Seek(2, SO_Begin));
    EXPECT_FALSE(file.IsEndOfFile());
    // From position 2, exactly 10 - 2 = 8 bytes remain, so this read fills the buffer and ends
    // right at the end of the file. The next one returns 0 without an error.
    EXPECT_EQ(8, file.Read(buffer, 8));
    EXPECT_EQ(0, file.Read(buffer, 8));  // past the end
    EXPECT_TRUE(file.IsEndOfFile());

    file.SetLength(0);
    EXPECT_EQ(0, file.GetLength());
    EXPECT_EQ(0, file.GetPosition());
    file.Flush();
}

TEST_F(FileTest, CloseAbortAndDestructorReleaseTheFile) {
    const std::wstring path = PathOf(L"close.bin");
    CFile file(ToKst(path), 4130);
    EXPECT_STREQ(path.c_str(), file.GetFileName().Ptr());
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(CanOpenExclusively(path));
    // Unlike CNativeFile, where a second Close is internal error 318, CFile accepts Close and
    // Abort when it is already closed.
    file.Close();  // nothing to do
    file.Abort();

    // A closed CFile can be opened again. 0x21 opens only existing files, so this relies on the
    // file created with 4130 above.
    file.Open(ToKst(path), 0x21);
    file.Abort();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(CanOpenExclusively(path));

    {
        CFile scoped(ToKst(path), 0x21);
        EXPECT_FALSE(CanOpenExclusively(path));
    }
    EXPECT_TRUE(CanOpenExclusively(path));
}

TEST_F(FileTest, AFailedCloseIsReportedAndTheFileIsClosedAnyway) {
    const std::wstring path = PathOf(L"stolen.bin");
    CFile file(ToKst(path), 4130);
    ::CloseHandle(file.GetNativeHandle());
    // The failure comes up from the native back-end with the path intact, and CFile still has to
    // let go of its back-end object, or IsOpen would remain true.
    ExpectFileException(FE_FileNotFound, ERROR_INVALID_HANDLE, path, [&] { file.Close(); });
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileTest, MisuseIsAnInternalError) {
    CFile closed;
    char buffer[4] = {};
    CFileStatus status;
    struct Row {
        const char* name;
        int line;
        std::function<void()> action;
    };
    // The numbers 210 to 220 belong to CFile, while CNativeFile uses 311 to 318 for the same
    // mistakes. A match therefore proves that CFile refuses the call itself.
    const Row closedRows[] = {
        {"GetFileName", 210, [&] { closed.GetFileName(); }},
        {"Read", 211, [&] { closed.Read(buffer, 1); }},
        {"Write", 212, [&] { closed.Write(buffer, 1); }},
        {"GetPosition", 213, [&] { closed.GetPosition(); }},
        {"Seek", 214, [&] { closed.Seek(0, SO_Begin); }},
        {"SetLength", 215, [&] { closed.SetLength(0); }},
        {"GetLength", 216, [&] { closed.GetLength(); }},
        {"Flush", 217, [&] { closed.Flush(); }},
        {"IsEndOfFile", 218, [&] { closed.IsEndOfFile(); }},
        {"GetStatus", 219, [&] { closed.GetStatus(status); }},
        {"GetNativeHandle", 220, [&] { closed.GetNativeHandle(); }},
    };
    for (const Row& row : closedRows) {
        SCOPED_TRACE(row.name);
        KstTest::ExpectInternalError(L"Src\\File", row.line, row.action);
    }

    const std::wstring path = PathOf(L"open.bin");
    CFile file(ToKst(path), OF_Create | OF_ShareRead | OF_ReadWrite);
    // Bad arguments are also caught in CFile, with 230 to 232 where CNativeFile has 320 to 322.
    // Both ways of opening refuse a file that is already open, each with its own number.
    const Row openRows[] = {
        {"Read null buffer", 230, [&] { file.Read(nullptr, 1); }},
        {"Read negative count", 230, [&] { file.Read(buffer, -1); }},
        {"Write null buffer", 231, [&] { file.Write(nullptr, 1); }},
        {"Write negative count", 231, [&] { file.Write(buffer, -2); }},
        {"SetLength negative", 232, [&] { file.SetLength(-1); }},
        {"Open twice", 200, [&] { file.Open(ToKst(path), 0x21); }},
        {"OpenEx twice", 201,
         [&] {
             file.OpenEx(ToKst(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
         }},
    };
    for (const Row& row : openRows) {
        SCOPED_TRACE(row.name);
        KstTest::ExpectInternalError(L"Src\\File", row.line, row.action);
    }
    // The refused opens must fail before they change anything, so the object still names the file
    // it had.
    EXPECT_STREQ(path.c_str(), file.GetFileName().Ptr());  // still the first file
}

TEST_F(FileTest, OpenExHandsTheRawArgumentsOver) {
    const std::wstring path = PathOf(L"raw.bin");
    CFile file;
    // None of these values goes through the flag table. Each leaves a trace: CREATE_NEW makes the
    // missing file, sharing 0 locks out the probe, and the hidden attribute is still there after
    // the close.
    file.OpenEx(ToKst(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                nullptr);
    EXPECT_FALSE(CanOpenExclusively(path));
    file.Close();
    EXPECT_NE(0u, Attributes(path) & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(FileTest, NativeHandleAndStatusDescribeTheOpenFile) {
    const std::wstring path = PathOf(L"status.bin");
    CFile file(ToKst(path), OF_Create | OF_ShareRead | OF_ReadWrite);
    file.Write("12345", 5);
    // The size is asked of the system through the raw handle below, so the five bytes are flushed
    // first.
    file.Flush();

    HANDLE handle = file.GetNativeHandle();
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    // The static_cast checks nothing at run time. It is valid because a plain path like this one
    // gets the native back-end.
    EXPECT_EQ(handle, static_cast<CNativeFile*>(file.GetFileObject())->GetHandle());
    LARGE_INTEGER size = {};
    ASSERT_TRUE(::GetFileSizeEx(handle, &size));
    EXPECT_EQ(5, size.QuadPart);

    CFileStatus status;
    file.GetStatus(status);
    EXPECT_EQ(5, status.Size);
    // The status holds only the last part of the path, whereas GetFileName gives the path in full.
    EXPECT_STREQ(L"status.bin", status.Name.Ptr());
}

TEST_F(FileTest, NativeHandleOfAnotherBackEndIsAnInternalError) {
    // The prefix sends the open to a back-end other than CNativeFile. The file opens normally, and
    // only the request for a Win32 handle is refused, with 233 instead of the 220 of a closed
    // file.
    CFile file(FileSystem::VirtualFilesPrefix + L"FileTest.bin", 4130);
    KstTest::ExpectInternalError(L"Src\\File", 233, [&] { file.GetNativeHandle(); });
}

// ---------------------------------------------------------------------------------------------
// Whole-file helpers

TEST_F(FileTest, ReadWholeFileReplacesZeroBytes) {
    const std::wstring path = PathOf(L"whole.bin");
    // The length 3 is given explicitly, because a string built from the bare literal would stop at
    // the zero and hold just "a". The zero comes back as a blank, so the length stays 3.
    KstTest::WriteTestFile(path, std::string("a\0b", 3));
    EXPECT_EQ("a b", ToString(ReadWholeFile(ToKst(path))));

    KstTest::WriteTestFile(path, "");
    EXPECT_TRUE(ReadWholeFile(ToKst(path)).IsEmpty());

    const std::wstring missing = PathOf(L"missing.bin");
    ExpectFileException(FE_FileNotFound, ERROR_FILE_NOT_FOUND, missing,
                        [&] { ReadWholeFile(ToKst(missing)); });
    EXPECT_TRUE(CanOpenExclusively(path));  // closed again
}

TEST_F(FileTest, ReadWholeFileRefusesTwoGigabytes) {
    const std::wstring path = PathOf(L"huge.bin");
    {
        CFile file(ToKst(path), 4130);
        // 0x80000000 is 2147483648, one more than a signed 32-bit integer can hold. Setting the
        // length avoids writing that much data.
        file.SetLength(0x80000000LL);  // sparse where the file system allows
    }
    KstTest::ExpectInternalError(L"Src\\File", 400, [&] { ReadWholeFile(ToKst(path)); });
    // The refusal comes after the file has been opened, so the handle must also be released on the
    // way out through the exception.
    EXPECT_TRUE(CanOpenExclusively(path));
}

TEST_F(FileTest, ReadFileLinesCutsAtEveryLineEnd) {
    struct Row {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // CR LF counts as one end; a lone CR or LF, a vertical tab and a form feed count as one each.
    // A file with n ends gives n + 1 lines, so "x\r\ny\n" has two ends and a third, empty line. An
    // empty file is the exception: it gives no lines, not one empty line.
    const Row rows[] = {
        {"empty file", "", {}},
        {"no line end", "abc", {"abc"}},
        {"CR LF then LF", "x\r\ny\n", {"x", "y", ""}},
        {"two CRs", "x\r\r", {"x", "", ""}},
        {"LF CR is two ends", "\n\r", {"", "", ""}},
        {"vertical tab and form feed", "a\vb\fc", {"a", "b", "c"}},
        {"zero byte inside a line", std::string("a\0b\nc", 5), {"a b", "c"}},
    };
    const std::wstring path = PathOf(L"lines.txt");
    for (const Row& row : rows) {
        KstTest::WriteTestFile(path, row.bytes);
        CArray<CAnsiString> lines;
        // The array starts with an entry so that the comparison fails if ReadFileLines appends to
        // the old contents instead of replacing them.
        lines.Add(CAnsiString("stale"));
        ReadFileLines(ToKst(path), lines);
        std::vector<std::string> actual;
        for (const CAnsiString& line : lines)
            actual.push_back(ToString(line));
        EXPECT_EQ(row.lines, actual) << row.name;
    }
}

TEST_F(FileTest, WriteWholeFileReplacesTheContentsAndKeepsHidden) {
    const std::wstring path = PathOf(L"written.txt");
    KstTest::WriteTestFile(path, "a much longer old text");
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    // The new text is shorter than the old on purpose: without truncation the file would read
    // "shorth longer old text". The file is hidden as well, so the write also has to get past the
    // attribute and preserve it.
    WriteWholeFile(ToKst(path), CAnsiString("short"));
    EXPECT_EQ("short", KstTest::ReadTestFile(path));
    EXPECT_NE(0u, Attributes(path) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(CanOpenExclusively(path));

    // An empty string still empties the file; it is not taken as nothing to write.
    WriteWholeFile(ToKst(path), CAnsiString());
    EXPECT_EQ("", KstTest::ReadTestFile(path));
}

}  // namespace
