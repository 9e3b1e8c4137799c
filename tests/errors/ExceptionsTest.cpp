// Exception classes, their texts, and the raising, checking and reporting functions.
#include "Errors.h"
#include "Framework.h"
#include "Message.h"
#include "MessageHandlers.h"
#include "TestSupport.h"
#include "UnicodeString.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

using namespace Kst;

namespace {

// No resource module defines these, so their texts are the name followed by the parameters.
const CMessageName ERR_TEST_RAISED(L"ERR_TEST_RAISED");

// One shown message: the text as the handler received it and the MB_ flags that came with it,
// which tell an ordinary report from an error box.
struct CShown {
    std::wstring Text;
    unsigned Type;
};

// Records what is shown; answers with a fixed button. With a log path it also appends every
// text to that file, for checks made in a child process.
class CRecordingHandler : public CMessageHandler {
public:
    // By default the handler answers OK and keeps its records in memory. The path is for child
    // processes, whose Shown vector the parent cannot see.
    explicit CRecordingHandler(int answer = IDOK, const std::wstring& logPath = std::wstring())
        : m_answer(answer), m_logPath(logPath) {}
    using CMessageHandler::ShowMessage;
    // The record is made before the answer is given, so a caller that ends the process on the
    // answer has already left its line in the log. A line reads type, bar, text: type 4112 with
    // the text "x" becomes "4112|x".
    int ShowMessage(HWND, const wchar_t* text, const wchar_t*, unsigned type) override {
        Shown.push_back({text, type});
        if (!m_logPath.empty())
            AppendToLog(std::to_wstring(type) + L"|" + text + L"\n");
        return m_answer;
    }

    std::vector<CShown> Shown;

private:
    void AppendToLog(const std::wstring& line) const {
        // The file is opened and closed for each text, and FILE_APPEND_DATA puts each write at the
        // end. Nothing stays buffered in this object, so an abort() right after the message loses
        // no line.
        HANDLE file = ::CreateFileW(m_logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return;
        DWORD written = 0;
        ::WriteFile(file, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written,
                    nullptr);
        ::CloseHandle(file);
    }

    int m_answer;
    std::wstring m_logPath;
};

// Parent and child reach the same file by passing the same name here. GetTempPathW ends its result
// with a backslash, so the name is appended directly.
std::wstring ChildLogPath(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

// A log file in the temporary folder shared by a parent test and its child.
class CChildLog {
public:
    // A log left over from an earlier run must go first, because the handler opens with
    // OPEN_ALWAYS and would append to the old lines.
    explicit CChildLog(const wchar_t* name) : m_path(ChildLogPath(name)) {
        ::DeleteFileW(m_path.c_str());
    }
    ~CChildLog() { ::DeleteFileW(m_path.c_str()); }
    // Returns the whole log, or an empty string if the file cannot be opened, as when the child
    // showed nothing.
    std::wstring Read() const {
        std::wstring text;
        HANDLE file = ::CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return text;
        wchar_t buffer[1024];
        DWORD read = 0;
        // At the end of the file ReadFile succeeds with zero bytes, so both conditions are needed
        // to stop the loop. The count is in bytes: a full buffer of 2048 bytes gives 1024
        // characters.
        while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
            text.append(buffer, read / sizeof(wchar_t));
        ::CloseHandle(file);
        return text;
    }

private:
    std::wstring m_path;
};

// Each parent test and its child share one of these names. They differ so that the two pairs do
// not mix their lines.
const wchar_t kDoubleErrorLog[] = L"KestrelErrorsTest.double.log";
const wchar_t kThirdErrorLog[] = L"KestrelErrorsTest.third.log";

// The exit code of a process ended by abort().
const DWORD kAbortExitCode = 3;

std::wstring Text(const CUnicodeString& text) { return text.Ptr(); }

// The system's own text for a Win32 code, as FormatMessageW gives it.
std::wstring SystemText(DWORD code) {
    wchar_t buffer[1024] = {};
    // A code without a system text gives length 0 and so an empty string. Inserts are ignored
    // because no arguments are passed for them.
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, 0, buffer, 1024, nullptr);
    return std::wstring(buffer, length);
}

// Runs `raise` and returns the exception it throws as T (null, with a failure, for anything else).
template <class T, class TAction>
T* Catch(TAction raise) {
    // The framework throws pointers, so the handler for T must come before the one for CException,
    // which would also take any class derived from it. The caller owns the returned object and has
    // to delete it.
    try {
        raise();
        ADD_FAILURE() << "nothing thrown";
    } catch (T* e) {
        return e;
    } catch (CException* e) {
        ADD_FAILURE() << "another exception: " << typeid(*e).name();
        delete e;
    }
    // Reached after either failure. Tests that use the result assert that it is not null, while
    // "delete Catch<...>" needs no check because deleting null does nothing.
    return nullptr;
}

// Disables throwing on the calling thread for its lifetime and puts the flags back.
class CNoExceptionsScope {
public:
    // The whole flag record is copied, so restoring it also drops an ErrorShown that was set
    // inside the scope.
    CNoExceptionsScope() : m_saved(GetThreadErrorFlags()) {
        GetThreadErrorFlags() = CThreadErrorFlags{false, true};
    }
    ~CNoExceptionsScope() { GetThreadErrorFlags() = m_saved; }

private:
    CThreadErrorFlags m_saved;
};

}  // namespace

TEST(Exceptions, InternalErrorTextsBeforeTheFrameworkIsUsable) {
    // The expected texts below belong to this state, so the test stops if an earlier one left the
    // framework usable.
    ASSERT_FALSE(IsFrameworkUsable());
    // Kinds 1 and 3 add the code in lower-case hexadecimal without padding, so 0xC0DE reads
    // "0xc0de". Kinds 0 and 2 leave it out: the 7 in the third row must not appear.
    struct {
        int Kind;
        DWORD Code;
        const wchar_t* Expected;
    } const rows[] = {
        {0, 0, L"Internal Program Error:\nSrc\\Sample, 42."},
        {1, 5, L"Internal Program Error:\nSrc\\Sample, 42.\nError code: 0x5"},
        {2, 7, L"Internal Program Error:\nSrc\\Sample, 42."},
        {3, 0xC0DE, L"Internal Program Error:\nSrc\\Sample, 42.\nError code: 0xc0de"},
    };
    for (const auto& row : rows) {
        CInternalError error(L"Src\\Sample", 42, row.Kind, row.Code);
        EXPECT_EQ(row.Expected, Text(error.GetMessageText())) << "kind " << row.Kind;
    }
}

TEST(Exceptions, CheckLastErrorRaisesTheMemoryExceptionForErrorEight) {
    CheckLastError(true);

    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    // Error 8 has its own exception class. The lambda must run right after SetLastError, since
    // another system call in between could replace the code.
    delete Catch<CMemoryException>([] { CheckLastError(false); });

    ::SetLastError(ERROR_ACCESS_DENIED);
    CLastErrorException* e = Catch<CLastErrorException>([] { CheckLastError(false); });
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(5u, e->GetErrorCode());
    EXPECT_EQ(SystemText(5), Text(e->GetMessageText()));
    delete e;
}

TEST(Exceptions, FileExceptionCauseTable) {
    // Several codes share a cause, such as 2 and 107. A null Message marks codes without a cause
    // of their own, like 1 and 1234, which fall to FE_Generic.
    struct {
        DWORD Code;
        int Cause;
        const wchar_t* Message;
    } const rows[] = {
        {2, FE_FileNotFound, L"ERR_FILE_NOT_FOUND"},
        {107, FE_FileNotFound, L"ERR_FILE_NOT_FOUND"},
        {3, FE_BadPath, L"ERR_FILE_BAD_PATH"},
        {267, FE_BadPath, L"ERR_FILE_BAD_PATH"},
        {113, FE_TooManyOpenFiles, L"ERR_FILE_TOO_MANY_OPEN_FILES"},
        {5, FE_AccessDenied, L"ERR_FILE_ACCESS_DENIED"},
        {999, FE_AccessDenied, L"ERR_FILE_ACCESS_DENIED"},
        {193, FE_InvalidFile, L"ERR_FILE_INVALID_FILE"},
        {16, FE_RemoveCurrentDir, L"ERR_FILE_REMOVE_CURRENT_DIR"},
        {62, FE_DirectoryFull, L"ERR_FILE_DIRECTORY_FULL"},
        {132, FE_BadSeek, L"ERR_FILE_BAD_SEEK"},
        {997, FE_HardIO, L"ERR_FILE_HARD_IO"},
        {32, FE_SharingViolation, L"ERR_FILE_SHARING_VIOLATION"},
        {167, FE_LockViolation, L"ERR_FILE_LOCK_VIOLATION"},
        {112, FE_DiskFull, L"ERR_FILE_DISK_FULL"},
        {38, FE_EndOfFile, L"ERR_FILE_END_OF_FILE"},
        {183, FE_AlreadyExists, L"ERR_FILE_ALREADY_EXISTS"},
        {145, FE_DirNotEmpty, L"ERR_DIR_NOT_EMPTY"},
        {1, FE_Generic, nullptr},
        {1234, FE_Generic, nullptr},
    };
    const CUnicodeString path(L"C:\\data\\file.txt");
    for (const auto& row : rows) {
        CFileException* e = Catch<CFileException>([&] { ThrowFileException(row.Code, path); });
        ASSERT_NE(nullptr, e) << "code " << row.Code;
        EXPECT_EQ(row.Code, e->GetErrorCode()) << "code " << row.Code;
        EXPECT_EQ(row.Cause, e->GetCause()) << "code " << row.Code;
        EXPECT_EQ(Text(path), Text(e->GetPath())) << "code " << row.Code;
        // Code 112 gives "ERR_FILE_DISK_FULL C:\data\file.txt". A generic failure has the system's
        // text after the path as a third part, since its name alone does not tell what went wrong.
        const std::wstring expected =
            row.Message ? std::wstring(row.Message) + L" C:\\data\\file.txt"
                        : L"ERR_FILE_GENERIC C:\\data\\file.txt " + Text(GetLastErrorText(row.Code));
        EXPECT_EQ(expected, Text(e->GetMessageText())) << "code " << row.Code;
        delete e;
    }
}

TEST(Exceptions, FileExceptionFromACauseAndFromCodeZero) {
    // The enumerator selects the overload that takes a cause, which leaves the error code at 0. A
    // DWORD selects the one that takes a system code, hence the cast in the second call.
    CFileException* e = Catch<CFileException>([] { ThrowFileException(FE_DiskFull, L"D:\\x"); });
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0u, e->GetErrorCode());
    EXPECT_EQ(FE_DiskFull, e->GetCause());
    EXPECT_EQ(L"ERR_FILE_DISK_FULL D:\\x", Text(e->GetMessageText()));
    delete e;

    // Code 0 is a programming error, raised from the constructor.
    CInternalError* error = Catch<CInternalError>([] { ThrowFileException(DWORD(0), L"D:\\x"); });
    ASSERT_NE(nullptr, error);
    EXPECT_STREQ(L"Src\\Errors", error->GetFile());
    delete error;
}

TEST(Exceptions, LastErrorTexts) {
    // Zero and codes unknown to the system get the message name and the code in hexadecimal
    // without a prefix: 0x2A3B4C5D ends in "2a3b4c5d".
    EXPECT_EQ(L"ERR_UNKNOWN_LAST_ERROR_TEXT 0", Text(GetLastErrorText(0)));
    // The system text stays as it is, line break included.
    const std::wstring accessDenied = Text(GetLastErrorText(5));
    EXPECT_EQ(SystemText(5), accessDenied);
    EXPECT_EQ(L'\n', accessDenied.back());
    EXPECT_EQ(L"ERR_UNKNOWN_LAST_ERROR_TEXT 2a3b4c5d", Text(GetLastErrorText(0x2A3B4C5D)));
}

TEST(Exceptions, ComErrorTexts) {
    std::wstring accessDenied = SystemText(5);
    // SystemText keeps the line break that GetComErrorText removes, so the expected text has to
    // lose it here.
    while (!accessDenied.empty() && (accessDenied.back() == L'\n' || accessDenied.back() == L'\r'))
        accessDenied.pop_back();

    // A Win32-facility result looks up its Win32 code, without the final line break.
    EXPECT_EQ(accessDenied, Text(GetComErrorText(nullptr, HRESULT_FROM_WIN32(5))));

    // The test holds its own reference during the call and releases it afterwards. A description
    // in the error object takes precedence over the text for E_FAIL.
    IErrorInfo* described = new CErrorInfoImpl(L"source", L"Broken pipe dream", L"", 0);
    described->AddRef();
    EXPECT_EQ(L"Broken pipe dream", Text(GetComErrorText(described, E_FAIL)));
    described->Release();

    // An empty description falls through to the system text.
    IErrorInfo* empty = new CErrorInfoImpl(L"source", L"", L"", 0);
    empty->AddRef();
    EXPECT_EQ(accessDenied, Text(GetComErrorText(empty, HRESULT_FROM_WIN32(5))));
    empty->Release();

    // With neither an error object nor a system text, the name and the eight hexadecimal digits of
    // the result remain.
    EXPECT_EQ(L"ERR_UNKNOWN_COM_ERROR 8abc1234",
              Text(GetComErrorText(nullptr, static_cast<HRESULT>(0x8ABC1234))));
}

TEST(Exceptions, ComExceptionsAndTheirErrorObjects) {
    // S_FALSE is a success code as well, so neither call may throw.
    CheckHResult(S_OK);
    CheckHResult(S_FALSE);
    delete Catch<CMemoryException>([] { CheckHResult(E_OUTOFMEMORY); });

    CCOMException* e = Catch<CCOMException>(
        [] { ThrowComException(E_FAIL, CUnicodeString(L"It failed"), CUnicodeString(L"help.chm"), 17); });
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(E_FAIL, e->GetResult());
    EXPECT_EQ(L"It failed", Text(e->GetMessageText()));
    // The test does not release this pointer, so it is used only while the exception still exists.
    IErrorInfo* info = e->GetErrorInfo();
    ASSERT_NE(nullptr, info);
    BSTR source = nullptr;
    ASSERT_EQ(S_OK, info->GetSource(&source));
    EXPECT_EQ(Text(GetApplicationTitle()), std::wstring(source));
    ::SysFreeString(source);
    DWORD helpContext = 0;
    EXPECT_EQ(S_OK, info->GetHelpContext(&helpContext));
    EXPECT_EQ(17u, helpContext);
    // The error object rejects a null output pointer with a result code instead of writing through
    // it.
    EXPECT_EQ(E_POINTER, info->GetDescription(nullptr));
    GUID guid;
    EXPECT_EQ(E_NOTIMPL, info->GetGUID(&guid));
    // It starts out non-null so that the null found after QueryInterface proves that the failed
    // call cleared it.
    void* other = &guid;
    const IID unknownInterface = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(E_NOINTERFACE, info->QueryInterface(unknownInterface, &other));
    EXPECT_EQ(nullptr, other);
    delete e;

    // CheckHResult takes the thread's error object along.
    IErrorInfo* threadError = new CErrorInfoImpl(CErrorInfoRecord{nullptr, L"From the thread", nullptr, 0});
    threadError->AddRef();
    // SetErrorInfo takes a reference of its own, so the test can release its reference before the
    // error object is picked up.
    ASSERT_EQ(S_OK, ::SetErrorInfo(0, threadError));
    threadError->Release();
    e = Catch<CCOMException>([] { CheckHResult(E_ACCESSDENIED); });
    ASSERT_NE(nullptr, e);
    // E_ACCESSDENIED has a system text too. The thread's description replaces it here.
    EXPECT_EQ(L"From the thread", Text(e->GetMessageText()));
    delete e;
}

TEST(Exceptions, ThrowMessageThrowsOrShowsWhereItCannotThrow) {
    CCheckException* e = Catch<CCheckException>([] { ThrowMessage(ERR_TEST_RAISED, L"a", L"b"); });
    ASSERT_NE(nullptr, e);
    // The addresses are compared: the exception refers to the message object itself, not to a copy
    // of it.
    EXPECT_EQ(&ERR_TEST_RAISED, &e->GetMessageName());
    // The name is followed by three parameters, each after a space. The omitted third is empty and
    // leaves the trailing space; with "a" alone the text ends in two spaces.
    EXPECT_EQ(L"ERR_TEST_RAISED a b ", Text(e->GetMessageText()));
    delete e;

    CRecordingHandler handler;
    // The scope is declared after the handler and so ends before it, which keeps a destroyed
    // handler from staying installed.
    CMessageHandlerScope scope(&handler);
    {
        CNoExceptionsScope noExceptions;
        ThrowMessage(ERR_TEST_RAISED, L"a", L"", L"");
        EXPECT_TRUE(GetThreadErrorFlags().ErrorShown);
        CheckMessage(true, ERR_TEST_RAISED, L"not shown");
        ThrowLastErrorException(5);
    }
    // Two, because the check that held showed nothing between the raised message and the system
    // error.
    ASSERT_EQ(2u, handler.Shown.size());
    EXPECT_EQ(L"ERR_TEST_RAISED a  ", handler.Shown[0].Text);
    EXPECT_EQ(unsigned(MB_SYSTEMMODAL | MB_ICONERROR), handler.Shown[0].Type);
    EXPECT_EQ(SystemText(5), handler.Shown[1].Text);

    // The process-wide switch has the same effect.
    SetThrowInternalErrors(false);
    CheckMessage(false, ERR_TEST_RAISED, L"x");
    // The switch must go back on before the test ends, or later tests that expect a throw would
    // get a message box call instead.
    SetThrowInternalErrors(true);
    ASSERT_EQ(3u, handler.Shown.size());
    EXPECT_EQ(L"ERR_TEST_RAISED x  ", handler.Shown[2].Text);
}

TEST(Exceptions, ReportExceptionShowsThroughTheHandlerExceptTheSilentOne) {
    CRecordingHandler handler;
    CMessageHandlerScope scope(&handler);

    CUserException* silent = Catch<CUserException>([] { ThrowUserException(); });
    // Reporting does not take ownership, so each exception is deleted by the test afterwards.
    ReportException(silent);
    delete silent;
    EXPECT_TRUE(handler.Shown.empty());

    CCheckException* e = Catch<CCheckException>([] { ThrowMessage(ERR_TEST_RAISED, L"p"); });
    ReportException(e);
    delete e;
    ASSERT_EQ(1u, handler.Shown.size());
    EXPECT_EQ(L"ERR_TEST_RAISED p  ", handler.Shown[0].Text);
    // A caught exception is reported in a plain box, unlike the system-modal error box for an
    // error that could not be thrown.
    EXPECT_EQ(unsigned(MB_OK), handler.Shown[0].Type);
}

TEST(Exceptions, ErrorScopesNestAndRestore) {
    EXPECT_FALSE(GetErrorScopeFlags().InErrorRaise);
    EXPECT_FALSE(GetErrorScopeFlags().InErrorReport);
    {
        // Each scope sets its own flag and leaves the other alone. Ending the inner scope must
        // clear InErrorReport while the outer raise is still in progress.
        CErrorScope raise(CErrorScope::Raise);
        EXPECT_TRUE(GetErrorScopeFlags().InErrorRaise);
        {
            CErrorScope report(CErrorScope::Report);
            EXPECT_TRUE(GetErrorScopeFlags().InErrorRaise);
            EXPECT_TRUE(GetErrorScopeFlags().InErrorReport);
        }
        EXPECT_FALSE(GetErrorScopeFlags().InErrorReport);
    }
    EXPECT_FALSE(GetErrorScopeFlags().InErrorRaise);
}

// Child: an error shown while another is being shown on the same thread.
TEST(Exceptions, DISABLED_ChildDoubleInternalError) {
    static CRecordingHandler handler(IDOK, ChildLogPath(kDoubleErrorLog));
    CMessageHandlerScope scope(&handler);
    // Stands in for a report under way, so the next call finds the thread already showing an
    // error. The DISABLED_ prefix keeps this test out of ordinary runs, where it would end the
    // whole program.
    CErrorScope report(CErrorScope::Report);
    ShowUnthrownError(L"second");
}

TEST(Exceptions, AReportInsideAReportEndsTheProcess) {
    // Created before the child starts, because its constructor deletes the file the child writes.
    CChildLog log(kDoubleErrorLog);
    EXPECT_EQ(kAbortExitCode, KstTest::RunTestInChild("Exceptions.DISABLED_ChildDoubleInternalError"));
    // The type 4112 is MB_SYSTEMMODAL (4096) plus MB_ICONERROR (16). The text "second" is absent:
    // the double error message takes its place.
    EXPECT_EQ(L"4112|Double internal error!\nApplication terminated.\n", log.Read());
}

// Child: three internal errors reported, the third answered with Cancel.
TEST(Exceptions, DISABLED_ChildThirdInternalErrorCancelled) {
    static CRecordingHandler handler(IDCANCEL, ChildLogPath(kThirdErrorLog));
    CMessageHandlerScope scope(&handler);
    // The handler answers Cancel every time, but the first two reports return regardless. A
    // separate process keeps errors reported by other tests from shifting the count.
    for (int line = 1; line <= 3; ++line) {
        CInternalError error(L"Src\\Sample", line, 0, 0);
        ReportException(&error);
    }
}

TEST(Exceptions, TheThirdInternalErrorAsksAndCancelEndsTheProcess) {
    CChildLog log(kThirdErrorLog);
    EXPECT_EQ(kAbortExitCode,
              KstTest::RunTestInChild("Exceptions.DISABLED_ChildThirdInternalErrorCancelled"));
    // The third type is 4113, which is 4112 plus MB_OKCANCEL (1): this box offers Cancel, and the
    // answer ends the process.
    EXPECT_EQ(L"4112|Internal Program Error:\nSrc\\Sample, 1.\n"
              L"4112|Internal Program Error:\nSrc\\Sample, 2.\n"
              L"4113|Internal Program Error:\nSrc\\Sample, 3.\n",
              log.Read());
}
