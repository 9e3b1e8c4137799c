// Internal errors, stop modes, checked casts and the framework switches they consult.
#include "Errors.h"
#include "Framework.h"
#include "MessageHandlers.h"
#include "TestSupport.h"
#include "UnicodeString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kst;

namespace {

struct CShownText {
    std::wstring Text;
    unsigned Type;
};

class CRecordingHandler : public CMessageHandler {
public:
    using CMessageHandler::ShowMessage;
    // Answers OK each time, so a box that offers Cancel would not end the test program.
    int ShowMessage(HWND, const wchar_t* text, const wchar_t*, unsigned type) override {
        Shown.push_back({text, type});
        return IDOK;
    }
    std::vector<CShownText> Shown;
};

class CNoExceptionsScope {
public:
    // Saves all the flags of the calling thread. The scope must end on the same thread, since the
    // destructor writes to the flags of whichever thread runs it.
    CNoExceptionsScope() : m_saved(GetThreadErrorFlags()) {
        GetThreadErrorFlags() = CThreadErrorFlags{false, true};
    }
    ~CNoExceptionsScope() { GetThreadErrorFlags() = m_saved; }

private:
    CThreadErrorFlags m_saved;
};

// A debug setting of the current user under this program's own debug settings key, removed
// again when the scope ends.
class CDebugSettingScope {
public:
    CDebugSettingScope(const wchar_t* name, const wchar_t* value)
        : m_key(KstTest::DebugSettingsKey()), m_name(name) {
        // The size of a REG_SZ value is in bytes and includes the final zero: "debug" takes (5 +
        // 1) * 2 = 12 bytes.
        const DWORD bytes = static_cast<DWORD>((std::wstring(value).size() + 1) * sizeof(wchar_t));
        // RegSetKeyValueW creates the key if it is missing. A constructor has no return value, so
        // the outcome is kept for Written(), which the test asserts.
        m_written = ::RegSetKeyValueW(HKEY_CURRENT_USER, m_key.c_str(), name, REG_SZ, value,
                                      bytes) == ERROR_SUCCESS;
    }
    // Removes the value but leaves the key itself in place.
    ~CDebugSettingScope() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, m_key.c_str(), m_name); }
    bool Written() const { return m_written; }

private:
    std::wstring m_key;
    // Just the pointer is kept, and the destructor uses it again, so the name must outlive the
    // scope, as a literal does.
    const wchar_t* m_name;
    bool m_written;
};

std::wstring Text(const CUnicodeString& text) { return text.Ptr(); }

// The last call seen by RecordCallback. Kind starts at -1, which is not among the kinds raised
// here, so a callback that did not run is noticed.
struct CCallbackCall {
    int Kind = -1;
    std::wstring Comment, Expression, File;
    int Line = 0;
    DWORD Code = 0;
} s_callbackCall;

void RecordCallback(int kind, const wchar_t* comment, const wchar_t* expression, const wchar_t* file,
                    int line, DWORD code) {
    // The strings are copied, so they can be compared after InternalError has left by its
    // exception.
    s_callbackCall = {kind, comment, expression, file, line, code};
}

// The virtual destructor makes the class polymorphic, so an object's real type can be found
// through a CBase pointer. The two classes derived from it are unrelated to each other.
class CBase {
public:
    virtual ~CBase() = default;
};
class CDerived : public CBase {};
class COther : public CBase {};

}  // namespace

TEST(InternalError, TextsShownWhereTheErrorCannotBeThrown) {
    ASSERT_FALSE(IsFrameworkUsable());
    const std::wstring accessDenied = Text(GetLastErrorText(5));
    // Kinds 0 and 1 read "Assertion", 2 and 3 "Presumption", and the odd ones add the error code
    // with its system text. The expression stands in the first brackets and the comment in the
    // last; empty ones leave two spaces between the brackets.
    struct {
        int Kind;
        const wchar_t* Comment;
        const wchar_t* Expression;
        DWORD Code;
        std::wstring Expected;
    } const rows[] = {
        {0, L"", L"", 0,
         L"Internal Program Error:\nAssertion failed: (  )\nSrc\\Sample, 42.\n(  )."},
        {1, L"", L"", 5,
         L"Internal Program Error:\nAssertion failed: (  )\nSrc\\Sample, 42.\n(  ).\n"
         L"Error code: 0x5 - " + accessDenied},
        {2, L"why", L"x > 0", 0,
         L"Internal Program Error:\nPresumption failed: ( x > 0 )\nSrc\\Sample, 42.\n( why )."},
        {3, L"", L"", 5,
         L"Internal Program Error:\nPresumption failed: (  )\nSrc\\Sample, 42.\n(  ).\n"
         L"Error code: 0x5 - " + accessDenied},
    };
    CRecordingHandler handler;
    CMessageHandlerScope scope(&handler);
    CNoExceptionsScope noExceptions;
    for (const auto& row : rows) {
        handler.Shown.clear();
        // Cleared for each row, so that the check at the end of the loop proves that this very
        // call set it.
        GetThreadErrorFlags().ErrorShown = false;
        InternalError(row.Kind, row.Comment, row.Expression, L"Src\\Sample", 42, row.Code);
        ASSERT_EQ(1u, handler.Shown.size()) << "kind " << row.Kind;
        EXPECT_EQ(row.Expected, handler.Shown[0].Text) << "kind " << row.Kind;
        EXPECT_EQ(unsigned(MB_SYSTEMMODAL | MB_ICONERROR), handler.Shown[0].Type) << "kind " << row.Kind;
        EXPECT_TRUE(GetThreadErrorFlags().ErrorShown) << "kind " << row.Kind;
    }

    // The assertion helpers return the condition so that the caller can give up.
    EXPECT_FALSE(Assert(false, L"Src\\Sample", 1));
    // The list was last cleared for the final row, so it holds that row's text and the one from
    // Assert.
    EXPECT_EQ(2u, handler.Shown.size());
}

TEST(InternalError, ThrowsWhereItCanWithTheCheckThatFailed) {
    EXPECT_TRUE(Assert(true, L"Src\\Sample", 1));
    EXPECT_TRUE(AssertLastError(true, L"Src\\Sample", 1));

    ::SetLastError(ERROR_ACCESS_DENIED);
    try {
        // The code is not passed in: the helper takes 5 from the thread's last error and raises
        // kind 1, an assertion with an error code.
        AssertLastError(false, L"Src\\Sample", 7);
        ADD_FAILURE() << "not thrown";
    } catch (CInternalError* e) {
        EXPECT_STREQ(L"Src\\Sample", e->GetFile());
        EXPECT_EQ(7, e->GetLine());
        EXPECT_EQ(1, e->GetKind());
        EXPECT_EQ(5u, e->GetErrorCode());
        delete e;
    }
}

TEST(InternalError, TheCallbackSeesEveryArgumentFirst) {
    // The test sets the callback back to null at its end, which is right only if none was
    // installed before.
    ASSERT_EQ(nullptr, GetInternalErrorCallback());
    SetInternalErrorCallback(RecordCallback);
    try {
        InternalError(3, L"comment", L"expression", L"Src\\Sample", 9, 0x20);
        ADD_FAILURE() << "not thrown";
    } catch (CInternalError* e) {
        delete e;
    }
    // Removed before the checks, so that internal errors raised by later tests do not reach the
    // recorder.
    SetInternalErrorCallback(nullptr);
    // The call threw, yet the record is filled, so the callback ran before the throw.
    EXPECT_EQ(3, s_callbackCall.Kind);
    EXPECT_EQ(L"comment", s_callbackCall.Comment);
    EXPECT_EQ(L"expression", s_callbackCall.Expression);
    EXPECT_EQ(L"Src\\Sample", s_callbackCall.File);
    EXPECT_EQ(9, s_callbackCall.Line);
    EXPECT_EQ(0x20u, s_callbackCall.Code);
}

TEST(InternalError, StopModeTexts) {
    // Case does not matter, but spaces do: " Debug" is not recognised. Unknown, empty and null
    // texts all mean SM_Never.
    struct {
        const wchar_t* Text;
        TStopMode Mode;
    } const rows[] = {
        {L"Always", SM_Always}, {L"ALWAYS", SM_Always}, {L"debug", SM_Debug},
        {L"Debug", SM_Debug},   {L"Never", SM_Never},   {L"", SM_Never},
        {L"sometimes", SM_Never}, {L" Debug", SM_Never}, {nullptr, SM_Never},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.Mode, ParseStopMode(row.Text)) << "text \"" << (row.Text ? row.Text : L"(null)") << "\"";
}

// Child: reads the stop mode the parent wrote, then raises an assertion (no debugger here).
TEST(InternalError, DISABLED_ChildAssertStopModeDebug) {
    // Fails if the child did not find the parent's setting; without this check the throw below
    // could pass in another stop mode.
    EXPECT_EQ(SM_Debug, GetAssertStopMode());
    try {
        Assert(false, L"Src\\Sample", 3);
        ADD_FAILURE() << "not thrown";
    } catch (CInternalError* e) {
        delete e;
    }
}

TEST(InternalError, DebugStopModeWithoutADebuggerJustRaises) {
    // The setting must exist before the child starts and last until it has ended. The scope covers
    // both, as RunTestInChild returns the exit code.
    CDebugSettingScope setting(L"AssertStopMode", L"debug");
    ASSERT_TRUE(setting.Written());
    EXPECT_EQ(L"debug", Text(ReadDebugSetting(L"AssertStopMode")));
    // Exit code 0 means that the child's own expectations held, since gtest returns nonzero when a
    // test fails.
    EXPECT_EQ(0u, KstTest::RunTestInChild("InternalError.DISABLED_ChildAssertStopModeDebug"));
}

TEST(InternalError, MissingDebugSettingsReadAsEmpty) {
    // Absent settings are not an error: both readers give an empty text, which ParseStopMode takes
    // as SM_Never.
    EXPECT_EQ(L"", Text(ReadDebugSetting(L"NoSuchKestrelSetting")));
    EXPECT_EQ(L"", Text(ReadMachineDebugSetting(L"NoSuchKestrelSetting")));
}

TEST(InternalError, CheckedCast) {
    CDerived derived;
    CBase* base = &derived;
    EXPECT_EQ(&derived, CheckedCast<CDerived>(base));
    // A null pointer passes through as null without an internal error, so a null result does not
    // mean a wrong type.
    EXPECT_EQ(nullptr, CheckedCast<CDerived>(static_cast<CBase*>(nullptr)));

    COther other;
    base = &other;
    try {
        // The object is a COther, so the cast raises an internal error instead of returning null.
        CheckedCast<CDerived>(base);
        ADD_FAILURE() << "not thrown";
    } catch (CInternalError* e) {
        EXPECT_STREQ(L"Inc\\Errors", e->GetFile());
        delete e;
    }
}

TEST(FrameworkSwitches, ApplicationTitleAndCaption) {
    // The fallback title can be checked only while no title is set.
    ASSERT_FALSE(HasApplicationTitle());
    EXPECT_EQ(L"Kestrel", Text(GetApplicationTitle()));
    SetApplicationTitle(L"Vellum Utility");
    EXPECT_TRUE(HasApplicationTitle());
    EXPECT_EQ(L"Vellum Utility", Text(GetApplicationTitle()));
    // An empty title counts as none, which brings the fallback back and leaves the state as the
    // test found it.
    SetApplicationTitle(CUnicodeString());
    EXPECT_FALSE(HasApplicationTitle());
    EXPECT_EQ(L"Kestrel", Text(GetApplicationTitle()));
}

TEST(FrameworkSwitches, FrameworkModule) {
    const HMODULE executable = ::GetModuleHandleW(nullptr);
    EXPECT_EQ(executable, GetFrameworkModule());
    EXPECT_EQ(executable, GetFrameworkModuleChecked());
    SetFrameworkModule(executable);  // the same module again is fine

    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    try {
        // Replacing the module by a different one raises an internal error, but the new handle is
        // stored all the same, as the check after the catch shows.
        SetFrameworkModule(kernel);
        ADD_FAILURE() << "not thrown";
    } catch (CInternalError* e) {
        EXPECT_STREQ(L"Src\\KestrelStatic", e->GetFile());
        // File and line are compared exactly, so this number has to change together with the
        // location SetFrameworkModule reports.
        EXPECT_EQ(29, e->GetLine());
        delete e;
    }
    EXPECT_EQ(kernel, GetFrameworkModule()) << "stored in any case";
    // Going back is a change of module too and may raise the same error. The catch accepts either
    // outcome, since the handle that follows is what counts.
    try {
        SetFrameworkModule(executable);
    } catch (CInternalError* e) {
        delete e;
    }
    EXPECT_EQ(executable, GetFrameworkModule());
}

TEST(FrameworkSwitches, FrameworkStates) {
    EXPECT_EQ(FS_NotInitialized, GetFrameworkState());
    // Initialized and usable part ways in one state: during FS_ShuttingDown the framework is still
    // usable but no longer counts as initialized.
    struct {
        TFrameworkState State;
        bool Initialized;
        bool Usable;
    } const rows[] = {
        {FS_NotInitialized, false, false}, {FS_Initializing, false, false},
        {FS_Initialized, true, true},      {FS_Failed, false, false},
        {FS_ShuttingDown, false, true},    {FS_Deinitialized, false, false},
    };
    for (const auto& row : rows) {
        SetFrameworkState(row.State);
        EXPECT_EQ(row.Initialized, IsFrameworkInitialized()) << "state " << row.State;
        EXPECT_EQ(row.Usable, IsFrameworkUsable()) << "state " << row.State;
    }
    // The state is process-wide, and other tests assert that the framework is not usable, so the
    // starting state is restored.
    SetFrameworkState(FS_NotInitialized);
}
