// Message handlers: the answer table, event types, line ends, the console and file handlers'
// encodings, handler scopes, message boxes and the default choice by standard output.
#include "MessageHandlers.h"

#include "Errors.h"
#include "Framework.h"
#include "Message.h"
#include "MessageTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Kst;
using KstTest::AnsiBytes;
using KstTest::CRecordingHandler;
using KstTest::CScratchFolder;
using KstTest::ReadBytes;
using KstTest::ToStd;
using KstTest::Utf16Bytes;

namespace {

// Expects `action` to raise an internal error of this facility and deletes it.
template <class TAction>
void ExpectInternalError(TAction action, const char* name) {
    // Only the file name is compared, not the line, so the expectation does not depend on where in
    // the facility the error is raised. Other exception types are not caught here.
    try {
        action();
        ADD_FAILURE() << name << ": no internal error";
    } catch (CInternalError* e) {
        EXPECT_STREQ(L"Src\\MessageHandlers", e->GetFile()) << name;
        delete e;
    }
}

// An owned Win32 handle of the tests.
class CHandle {
public:
    // Takes over the handle. Copying is disabled because two owners would close the same handle
    // twice.
    explicit CHandle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~CHandle() { Close(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE Get() const { return m_handle; }
    // Null and INVALID_HANDLE_VALUE both count as no handle. Resetting the member makes a second
    // call do nothing, so a test can close early and still leave the destructor to run.
    void Close() {
        if (m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr)
            ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables

TEST(AnswerTable, HandlersWithoutAUserAnswerWithTheDefaultButton) {
    struct CRow {
        const char* Name;
        unsigned Type;
        int Answer;
    };
    // A default button number beyond the set falls back to the first button: the third of
    // OK/Cancel gives IDOK, the fourth of Yes/No gives IDYES. Button set 6 answers IDABORT, as
    // Abort/Retry/Ignore does.
    const CRow rows[] = {
        {"OK", MB_OK, IDOK},
        {"OK/Cancel, default 2", MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {"OK/Cancel, default 3", MB_OKCANCEL | MB_DEFBUTTON3, IDOK},
        {"Yes/No, default 2", MB_YESNO | MB_DEFBUTTON2, IDNO},
        {"Yes/No, default 4 counts as 1", MB_YESNO | MB_DEFBUTTON4, IDYES},
        {"Yes/No/Cancel, default 3", MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {"Retry/Cancel", MB_RETRYCANCEL | MB_ICONERROR, IDRETRY},
        {"Abort/Retry/Ignore", MB_ABORTRETRYIGNORE, IDABORT},
        {"Abort/Retry/Ignore, default 2", MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {"Abort/Retry/Ignore, default 3", MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {"button set 6", 6, IDABORT},
    };
    for (const CRow& row : rows)
        EXPECT_EQ(row.Answer, GetDefaultAnswer(row.Type)) << row.Name;
}

TEST(EventLogMessageHandler, EventTypeFollowsTheIconElseTheButtonSet) {
    struct CRow {
        const char* Name;
        unsigned Type;
        WORD EventType;
    };
    // OK/Cancel alone is a warning, but with the question icon it becomes information, so the icon
    // wins. MB_USERICON decides nothing, and the button set is used as if there were no icon.
    const CRow rows[] = {
        {"information icon", MB_OK | MB_ICONINFORMATION, EVENTLOG_INFORMATION_TYPE},
        {"question icon", MB_OKCANCEL | MB_ICONQUESTION, EVENTLOG_INFORMATION_TYPE},
        {"error icon", MB_OK | MB_ICONERROR, EVENTLOG_ERROR_TYPE},
        {"warning icon", MB_YESNO | MB_ICONWARNING, EVENTLOG_WARNING_TYPE},
        {"OK/Cancel, no icon", MB_OKCANCEL, EVENTLOG_WARNING_TYPE},
        {"OK, no icon", MB_OK, EVENTLOG_INFORMATION_TYPE},
        {"Retry/Cancel, no icon", MB_RETRYCANCEL, EVENTLOG_ERROR_TYPE},
        {"Abort/Retry/Ignore, user icon", MB_ABORTRETRYIGNORE | MB_USERICON, EVENTLOG_ERROR_TYPE},
        {"button set 6, no icon", 6, EVENTLOG_INFORMATION_TYPE},
    };
    for (const CRow& row : rows)
        EXPECT_EQ(row.EventType, CEventLogMessageHandler::GetEventType(row.Type)) << row.Name;
}

TEST(LineEnds, EveryBareLineFeedGetsACarriageReturnAndCrLfIsAppended) {
    struct CRow {
        const char* Name;
        const wchar_t* Text;
        const wchar_t* Expected;
    };
    // The final pair is added even when the text already ends in one, so an empty text becomes a
    // single pair and two line feeds become three pairs. A carriage return on its own is left
    // alone.
    const CRow rows[] = {
        {"bare line feed", L"a\nb", L"a\r\nb\r\n"},
        {"pair kept", L"a\r\nb", L"a\r\nb\r\n"},
        {"line feed first", L"\nx", L"\r\nx\r\n"},
        {"empty", L"", L"\r\n"},
        {"text ending in a pair", L"a\r\n", L"a\r\n\r\n"},
        {"lone carriage return", L"a\rb", L"a\rb\r\n"},
        {"two line feeds", L"\n\n", L"\r\n\r\n\r\n"},
    };
    for (const CRow& row : rows)
        EXPECT_EQ(row.Expected, ToStd(NormalizeLineEnds(row.Text))) << row.Name;
    ExpectInternalError([] { NormalizeLineEnds(nullptr); }, "null text");
}

// ---------------------------------------------------------------------------------------------
// Console and file handlers

TEST(ConsoleMessageHandler, DiskOutputContinuesInTheEncodingTheFileStartsWith) {
    struct CRow {
        const char* Name;
        std::string Initial;
        bool Utf16;
    };
    // Only the complete mark selects UTF-16. A file holding just its first byte, like an empty
    // one, is continued as ANSI text.
    const CRow rows[] = {
        {"new file", "", false},
        {"file with the UTF-16 mark", KstTest::kUtf16Mark, true},
        {"file with other text", "ab", false},
        {"file with one byte of the mark", "\xFF", false},
    };
    // The accented letter has different bytes in ANSI and UTF-16, and the bare line feed shows
    // that line ends are converted before writing.
    const std::wstring text = L"a\n\u00e9";
    const std::wstring written = L"a\r\n\u00e9\r\n";
    for (const CRow& row : rows) {
        CScratchFolder folder;
        const std::wstring path = folder.File(L"out.txt");
        // The file has to exist first, even if empty, because it is opened with OPEN_EXISTING.
        KstTest::WriteBytes(path, row.Initial);
        {
            CHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
            ::SetFilePointer(file.Get(), 0, nullptr, FILE_END);
            // The file pointer stands at the end when the handler receives the handle. Finding out
            // how the file starts must not move the writing position, or the comparison below
            // would see the initial bytes overwritten.
            CConsoleMessageHandler handler(file.Get());
            EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_DISK), handler.GetFileType()) << row.Name;
            // Nobody is asked: the answer is the second button of Yes/No, hence IDNO.
            EXPECT_EQ(IDNO, handler.ShowMessage(nullptr, text.c_str(), L"caption",
                                                MB_YESNO | MB_DEFBUTTON2))
                << row.Name;
            handler.ShowMessage(nullptr, text.c_str(), L"caption", MB_OK);
        }
        const std::string once = row.Utf16 ? Utf16Bytes(written) : AnsiBytes(written);
        // The message appears twice after the untouched initial bytes. No mark is added to an
        // empty file here, unlike with the file handler, and the caption is not written.
        EXPECT_EQ(row.Initial + once + once, ReadBytes(path)) << row.Name;
    }
}

TEST(ConsoleMessageHandler, PipeOutputIsAnsiText) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    CHandle reader(readEnd);
    CHandle writer(writeEnd);
    {
        CConsoleMessageHandler handler(writer.Get());
        EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_PIPE), handler.GetFileType());
        handler.ShowMessage(nullptr, L"x\ny\u00e9", L"caption", MB_OK);
    }
    // The write end has to be closed before reading: ReadFile reports the end of a pipe only when
    // no write handle is left, and the loop below would otherwise wait forever.
    writer.Close();
    std::string bytes;
    char buffer[256];
    DWORD read = 0;
    while (::ReadFile(reader.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    EXPECT_EQ(AnsiBytes(L"x\r\ny\u00e9\r\n"), bytes);
}

TEST(ConsoleMessageHandler, HandleWithoutUsableFileTypeIsAnInternalError) {
    // The error comes from the constructor, so no message needs to be shown to trigger it.
    ExpectInternalError([] { CConsoleMessageHandler handler(INVALID_HANDLE_VALUE); },
                        "invalid handle");
    ExpectInternalError([] { CConsoleMessageHandler handler(nullptr); }, "null handle");
}

TEST(FileMessageHandler, NewFilesAreUtf16AndExistingOnesKeepTheirEncoding) {
    struct CRow {
        const char* Name;
        bool Exists;
        std::string Initial;
        std::string Prefix;  // what the first message adds in front of its text
        bool Utf16;
    };
    // A missing file and an empty one are treated alike: both get the mark and UTF-16 text. A file
    // with content but no mark is continued as ANSI.
    const CRow rows[] = {
        {"missing file", false, "", KstTest::kUtf16Mark, true},
        {"empty file", true, "", KstTest::kUtf16Mark, true},
        {"UTF-16 file", true, KstTest::kUtf16Mark, "", true},
        {"ANSI file", true, "old\r\n", "", false},
    };
    const std::wstring written = L"one\r\ntwo \u00e9\r\n";
    for (const CRow& row : rows) {
        CScratchFolder folder;
        const std::wstring path = folder.File(L"messages.log");
        if (row.Exists)
            KstTest::WriteBytes(path, row.Initial);
        CFileMessageHandler handler(CUnicodeString(path.c_str()));
        EXPECT_EQ(IDCANCEL, handler.ShowMessage(nullptr, L"one\ntwo \u00e9", L"caption",
                                                MB_YESNOCANCEL | MB_DEFBUTTON3))
            << row.Name;
        handler.ShowMessage(nullptr, L"one\ntwo \u00e9", L"caption", MB_OK);
        const std::string once = row.Utf16 ? Utf16Bytes(written) : AnsiBytes(written);
        // The prefix is expected once although two messages were written: the second finds the
        // mark already there. For the missing file the result is the mark followed by the text
        // twice.
        EXPECT_EQ(row.Initial + row.Prefix + once + once, ReadBytes(path)) << row.Name;
    }
}

TEST(FileMessageHandler, FileErrorsPropagateAsFileExceptions) {
    CScratchFolder folder;
    // The folder named in the path is never created, so the file cannot be opened. Construction
    // stands outside the try block because the error is expected only when a message is shown.
    CFileMessageHandler handler(CUnicodeString(folder.File(L"missing\\messages.log").c_str()));
    try {
        handler.ShowMessage(nullptr, L"text", L"caption", MB_OK);
        ADD_FAILURE() << "no file exception";
    } catch (CFileException* e) {
        EXPECT_EQ(FE_BadPath, e->GetCause());
        delete e;
    }
}

// ---------------------------------------------------------------------------------------------
// Scopes

TEST(MessageHandlerScope, NestedScopesUndoneInReverseOrderRestoreThePreviousHandler) {
    CMessageHandler* before = GetMessageHandler();
    ASSERT_NE(nullptr, before);
    CRecordingHandler outerHandler;
    CRecordingHandler innerHandler;
    {
        CMessageHandlerScope outer(&outerHandler);
        EXPECT_EQ(&outerHandler, GetMessageHandler());
        {
            // With false as second argument the scope does not install its handler yet, so the
            // outer one stays in force until InstallHandler is called.
            CMessageHandlerScope inner(&innerHandler, false);
            EXPECT_EQ(&outerHandler, GetMessageHandler());
            inner.InstallHandler();
            inner.InstallHandler();  // a second install changes nothing
            EXPECT_EQ(&innerHandler, GetMessageHandler());
        }
        // This also covers the repeated install: had it saved the inner handler as the previous
        // one, the inner handler would still be in place here.
        EXPECT_EQ(&outerHandler, GetMessageHandler());
    }
    EXPECT_EQ(before, GetMessageHandler());
}

TEST(MessageHandlerScope, PerThreadHandlerIsSeenOnlyByItsThreadAndWinsOverTheGlobalOne) {
    CRecordingHandler global;
    CRecordingHandler own;
    CMessageHandlerScope globalScope(&global);
    // The third argument selects the slot of the calling thread instead of the global one.
    CMessageHandlerScope ownScope(&own, true, true);
    EXPECT_EQ(&own, GetMessageHandler());
    CMessageHandler* seenByOther = nullptr;
    std::thread other([&seenByOther] { seenByOther = GetMessageHandler(); });
    // The join comes before the check, so the other thread has finished writing the variable when
    // it is read.
    other.join();
    EXPECT_EQ(&global, seenByOther);
}

TEST(MessageHandlerScope, UndoingTheOuterScopeFirstIsAnInternalError) {
    // On a thread of its own with per-thread scopes, so that the broken slot dies with it.
    CMessageHandler* global = GetMessageHandler();
    CRecordingHandler outerHandler;
    CRecordingHandler innerHandler;
    CMessageHandler* afterOuter = nullptr;
    std::thread worker([&] {
        CMessageHandlerScope outer(&outerHandler, true, true);
        CMessageHandlerScope inner(&innerHandler, true, true);
        // The slot holds the inner handler at this point, not the one the outer scope installed,
        // and that mismatch raises the error.
        ExpectInternalError([&outer] { outer.UninstallHandler(); }, "outer first");
        // The scope counts as uninstalled even though the call threw.
        EXPECT_FALSE(outer.IsInstalled());
        // The slot gets the outer scope's previous handler all the same.
        afterOuter = GetMessageHandler();
        // The inner scope's destructor finds a foreign slot too: it puts its previous handler
        // (the outer one) back and reports the internal error there instead of throwing.
    });
    worker.join();
    // The outer scope had no per-thread handler to restore, so the lookup in the worker fell back
    // to the global handler.
    EXPECT_EQ(global, afterOuter);
    // The single call is the report from the inner scope's destructor. It reaches the outer
    // handler because that one was put back before the error was reported; the inner handler sees
    // nothing.
    ASSERT_EQ(1u, outerHandler.Calls.size());
    EXPECT_EQ(0u, outerHandler.Calls[0].Text.find(L"Internal Program Error:\nSrc\\MessageHandlers, "));
    EXPECT_TRUE(innerHandler.Calls.empty());
}

// ---------------------------------------------------------------------------------------------
// Message boxes

namespace {

// Closes every message box of the calling thread once it is up and notes what it saw. The box
// is looked at from a timer, after its initialisation has finished. A hidden window of the same
// thread shows whether the box is task-modal (it is disabled while the box is up). Wine ignores
// MB_TOPMOST (only system-modal boxes get WS_EX_TOPMOST there), so task modality is the part of
// the foreground bits a test can see.
class CBoxCloser {
public:
    // Create the closer on the thread that shows the box and before the box appears, because the
    // hook covers only the current thread. s_current is set before the hook is installed so that
    // the callback finds its object. There is one such pointer, so only one closer may exist at a
    // time.
    explicit CBoxCloser(int button) {
        s_current = this;
        m_button = button;
        m_hook = ::SetWindowsHookExW(WH_CBT, &CBoxCloser::Hook, nullptr, ::GetCurrentThreadId());
        m_other = ::CreateWindowExW(0, L"STATIC", L"other", WS_POPUP, 0, 0, 10, 10, nullptr,
                                    nullptr, nullptr, nullptr);
    }
    // The hook is removed before s_current is cleared. A timer that still fires later finds null
    // and returns.
    ~CBoxCloser() {
        if (m_other)
            ::DestroyWindow(m_other);
        if (m_hook)
            ::UnhookWindowsHookEx(m_hook);
        s_current = nullptr;
    }
    CBoxCloser(const CBoxCloser&) = delete;
    CBoxCloser& operator=(const CBoxCloser&) = delete;

    // Tests with a closer check this first where they can: without the hook nobody would press a
    // button and the box would stay open. Without the second window IsWindowEnabled would return
    // false and TaskModal would be true for no reason.
    bool IsHooked() const { return m_hook != nullptr && m_other != nullptr; }

    int Activations = 0;
    std::wstring Caption;
    bool TaskModal = false;
    HICON Icon = nullptr;

private:
    // Runs on the thread showing the box, while the box is being activated. It only notes the
    // window and starts a short timer, leaving the reading of caption and icon to Inspect.
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        CBoxCloser* self = s_current;
        HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t className[16] = {};
        // #32770 is the window class of Windows dialogs, which message boxes share. The class
        // check keeps activations of other windows, such as the test's owner window, out of the
        // count.
        if (code == HCBT_ACTIVATE && self && ::GetClassNameW(window, className, 16) &&
            std::wstring(className) == L"#32770") {
            ++self->Activations;
            self->m_box = window;
            ::SetTimer(nullptr, 0, 10, &CBoxCloser::Inspect);
        }
        // The result is passed through because a nonzero value returned for HCBT_ACTIVATE would
        // prevent the activation.
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }

    // The timer belongs to no window, so the message loop of the open box delivers it. Windows
    // timers repeat, so it is stopped before anything else is done.
    static void CALLBACK Inspect(HWND, UINT, UINT_PTR timer, DWORD) {
        ::KillTimer(nullptr, timer);
        CBoxCloser* self = s_current;
        if (!self || !self->m_box)
            return;
        HWND box = self->m_box;
        // Cleared so that a further timer, started by a second activation of the same box, does
        // not read it or press the button again.
        self->m_box = nullptr;
        wchar_t caption[256] = {};
        ::GetWindowTextW(box, caption, 256);
        self->Caption = caption;
        self->TaskModal = !::IsWindowEnabled(self->m_other);
        // A box without an icon yields null here, which is what the test for Abort/Retry/Ignore
        // expects.
        self->Icon = reinterpret_cast<HICON>(::SendDlgItemMessageW(box, 0x0440, STM_GETICON, 0, 0));
        ::PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(self->m_button), 0);
    }

    // Neither callback has a parameter for an object of the caller, so they reach the closer
    // through this pointer.
    static inline CBoxCloser* s_current = nullptr;
    HHOOK m_hook = nullptr;
    HWND m_box = nullptr;
    HWND m_other = nullptr;
    // The command id posted to the box. It must be a button the box really has, and it becomes the
    // answer ShowMessage returns.
    int m_button = IDCANCEL;
};

}  // namespace

TEST(MessageBoxHandler, BoxWithoutOwnerComesToTheFrontAndAnswersWithTheButtonPressed) {
    // ShowMessage does not return until the box is closed, so the closer must be in place
    // beforehand.
    CBoxCloser closer(IDCANCEL);
    ASSERT_TRUE(closer.IsHooked());
    CMessageBoxHandler handler;
    EXPECT_EQ(IDCANCEL, handler.ShowMessage(nullptr, L"the text", L"the caption", MB_OKCANCEL));
    EXPECT_EQ(1, closer.Activations);
    EXPECT_EQ(L"the caption", closer.Caption);
    EXPECT_TRUE(closer.TaskModal);
    // No icon asked for: the exclamation icon.
    EXPECT_EQ(::LoadIconW(nullptr, IDI_EXCLAMATION), closer.Icon);
}

TEST(MessageBoxHandler, ShowMessageOfTypeZeroGivesAWarningBoxInFront) {
    CMessageBoxHandler handler;
    // A per-thread scope leaves the global handler alone. It is declared after the handler and is
    // therefore undone before the handler is destroyed.
    CMessageHandlerScope scope(&handler, true, true);
    CBoxCloser closer(IDOK);
    // Type 0 is MB_OK without an icon. The box still gets the exclamation icon and is task-modal,
    // although neither was asked for.
    EXPECT_EQ(IDOK, ShowMessage(L"plain message", 0));
    EXPECT_EQ(1, closer.Activations);
    EXPECT_EQ(ToStd(GetApplicationTitle()), closer.Caption);
    EXPECT_TRUE(closer.TaskModal);
    EXPECT_EQ(::LoadIconW(nullptr, IDI_EXCLAMATION), closer.Icon);
}

TEST(MessageBoxHandler, OwnerWithAVisiblePopupKeepsTheTypeAsItIs) {
    CBoxCloser closer(IDOK);
    // The owner is a visible popup itself. In that case no task modality is added, so the closer's
    // other window stays enabled while the box is up.
    HWND owner = ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10,
                                   nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, owner);
    CMessageBoxHandler handler;
    EXPECT_EQ(IDOK, handler.ShowMessage(owner, L"text", L"caption", MB_OK | MB_ICONINFORMATION));
    ::DestroyWindow(owner);
    EXPECT_EQ(1, closer.Activations);
    EXPECT_FALSE(closer.TaskModal);
    // An explicit icon is kept.
    EXPECT_EQ(::LoadIconW(nullptr, IDI_INFORMATION), closer.Icon);
}

TEST(MessageBoxHandler, ButtonSetsThatAskForADecisionGetNoDefaultIcon) {
    CBoxCloser closer(IDABORT);
    CMessageBoxHandler handler;
    // OK/Cancel without an icon gets the exclamation icon, but Abort/Retry/Ignore is shown without
    // one.
    EXPECT_EQ(IDABORT, handler.ShowMessage(nullptr, L"text", L"caption", MB_ABORTRETRYIGNORE));
    EXPECT_EQ(nullptr, closer.Icon);
}

// ---------------------------------------------------------------------------------------------
// The default choice, in child processes whose standard output the test chooses

namespace {

// The mode travels in the environment because the call that starts the child takes just a test
// name and an output handle.
const wchar_t kChildModeVariable[] = L"KESTREL_MESSAGES_CHILD_MODE";

// Runs the test program again with only `testName`, with `output` (may be null) as its standard
// output, and returns its exit code.
DWORD RunChild(const char* testName, const wchar_t* mode, HANDLE output) {
    ::SetEnvironmentVariableW(kChildModeVariable, mode);
    // The child gets its own copy of the environment when it starts, so the variable must be set
    // before this call. It is removed afterwards so that later children do not inherit it.
    DWORD exitCode = KstTest::RunTestInChildWithOutput(testName, output);
    ::SetEnvironmentVariableW(kChildModeVariable, nullptr);
    return exitCode;
}

// The buffer starts out zeroed, so an unset variable gives an empty string, and the child test
// then fails as an unknown mode.
std::wstring ChildMode() {
    wchar_t mode[32] = {};
    ::GetEnvironmentVariableW(kChildModeVariable, mode, 32);
    return mode;
}

// Without bInheritHandle a handle created here could not be passed on to the child as its standard
// output.
SECURITY_ATTRIBUTES Inheritable() {
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof(attributes);
    attributes.bInheritHandle = TRUE;
    return attributes;
}

}  // namespace

// Runs in the child: the default handler must be the kind the parent expects.
TEST(DefaultHandlerChild, DISABLED_ShowsThroughTheExpectedHandler) {
    const std::wstring mode = ChildMode();
    // Nothing is installed before this call, so it returns the handler chosen by default. A failed
    // check makes the child exit with a nonzero code, which is how the parent learns of it.
    CMessageHandler* handler = GetMessageHandler();
    if (mode == L"console") {
        ASSERT_NE(nullptr, dynamic_cast<CConsoleMessageHandler*>(handler));
        EXPECT_EQ(IDCANCEL, ShowMessage(L"<default\nhandler>", MB_YESNOCANCEL | MB_DEFBUTTON3));
        // Both calls answer from the button table: the third button of Yes/No/Cancel above, the
        // first of Retry/Cancel here.
        EXPECT_EQ(IDRETRY, ShowMessageWithoutHandler(L"<without\nhandler>", MB_RETRYCANCEL));
    } else if (mode == L"messagebox") {
        ASSERT_NE(nullptr, dynamic_cast<CMessageBoxHandler*>(handler));
        // Needed here too: without it the box would wait for a user and the parent would wait for
        // the child.
        CBoxCloser closer(IDCANCEL);
        EXPECT_EQ(IDCANCEL, ShowMessage(L"box", MB_OKCANCEL));
        EXPECT_EQ(1, closer.Activations);
    } else {
        FAIL() << "unknown child mode";
    }
}

TEST(DefaultHandler, StandardOutputRedirectedToAFileChoosesTheConsoleHandler) {
    CScratchFolder folder;
    const std::wstring path = folder.File(L"stdout.txt");
    {
        // The inner block ends before the file is read back, so the parent's handle is closed by
        // then.
        SECURITY_ATTRIBUTES attributes = Inheritable();
        CHandle output(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &attributes, CREATE_ALWAYS, 0, nullptr));
        ASSERT_NE(INVALID_HANDLE_VALUE, output.Get());
        EXPECT_EQ(0u, RunChild("DefaultHandlerChild.DISABLED_ShowsThroughTheExpectedHandler",
                               L"console", output.Get()));
    }
    const std::string bytes = ReadBytes(path);
    // The test framework's own lines surround the message; a new file gets ANSI text.
    EXPECT_NE(std::string::npos, bytes.find("<default\r\nhandler>\r\n")) << bytes;
    // The fallback writes the text as it is.
    EXPECT_NE(std::string::npos, bytes.find("<without\nhandler>")) << bytes;
    // No line end is appended either, which sets the fallback apart from the console handler.
    EXPECT_EQ(std::string::npos, bytes.find("<without\nhandler>\r\n")) << bytes;
}

TEST(DefaultHandler, StandardOutputRedirectedToAPipeChoosesTheConsoleHandler) {
    SECURITY_ATTRIBUTES attributes = Inheritable();
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &attributes, 1 << 16));
    CHandle reader(readEnd);
    CHandle writer(writeEnd);
    ::SetHandleInformation(reader.Get(), HANDLE_FLAG_INHERIT, 0);
    std::string bytes;
    // The pipe is read while the child runs. If its buffer filled up with nobody reading, the
    // child would block on writing and RunChild would never return.
    std::thread drain([&bytes, &reader] {
        char buffer[4096];
        DWORD read = 0;
        while (::ReadFile(reader.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
            bytes.append(buffer, read);
    });
    DWORD exitCode = RunChild("DefaultHandlerChild.DISABLED_ShowsThroughTheExpectedHandler",
                              L"console", writer.Get());
    // The parent still holds a write handle after the child has ended. It must be closed before
    // the join, since the reading loop ends only when the last write handle is gone.
    writer.Close();
    drain.join();
    // Checked after the join, when `bytes` is complete and no longer shared with the thread.
    EXPECT_EQ(0u, exitCode);
    EXPECT_NE(std::string::npos, bytes.find("<default\r\nhandler>\r\n")) << bytes;
}

TEST(DefaultHandler, WithoutStandardOutputTheMessageBoxHandlerIsChosen) {
    // A null output leaves the child without a standard output, so it has to show a real box and
    // close it by itself.
    EXPECT_EQ(0u, RunChild("DefaultHandlerChild.DISABLED_ShowsThroughTheExpectedHandler",
                           L"messagebox", nullptr));
}
