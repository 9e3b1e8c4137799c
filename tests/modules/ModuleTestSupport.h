// Shared by the module and factory tests: what the fixture DLLs did while they were loaded,
// initialised and terminated, a message handler that records reports, and small helpers.
#pragma once

#include "Errors.h"
#include "FrameworkModules.h"
#include "KestrelWindows.h"
#include "MessageHandlers.h"
#include "Object.h"
#include "UnicodeString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KstModuleTest {

// "init Alpha", "term Alpha", ... in the order the fixture modules' functions ran.
std::vector<std::wstring>& Events();

// What the Meddler DLL saw while it was loaded: the current memory manager on the loading thread.
Kst::IMemoryManager* ManagerSeenByMeddler();

// The class the Widget DLL's initialisation registers as "CTestWidget".
class CTestWidget : public Kst::IObject {};

inline std::wstring ToStd(const Kst::CUnicodeString& text) {
    return std::wstring(text.Ptr(), static_cast<size_t>(text.Length()));
}

// "<folder of this program>\" and "<folder of this program>\<file>".
Kst::CUnicodeString ProgramFolder();
Kst::CUnicodeString FixturePath(const wchar_t* fileName);

// The table entry of a DLL, or null.
const Kst::CFrameworkModuleEntry* FindEntry(const Kst::CArray<Kst::CFrameworkModuleEntry>& entries,
                                            const void* module);

// Records reports instead of showing them.
class CRecordingHandler : public Kst::CMessageHandler {
public:
    int ShowMessage(HWND, const wchar_t* text, const wchar_t*, unsigned) override {
        Texts.push_back(text ? text : L"");
        return IDOK;
    }
    using Kst::CMessageHandler::ShowMessage;

    std::vector<std::wstring> Texts;
};

// Runs `action` and expects exactly this internal error from it.
template <class TAction>
void ExpectInternalError(const wchar_t* file, int line, TAction action, const std::string& row) {
    try {
        action();
        ADD_FAILURE() << row << ": no internal error";
    } catch (Kst::CInternalError* error) {
        EXPECT_STREQ(file, error->GetFile()) << row;
        EXPECT_EQ(line, error->GetLine()) << row;
        delete error;
    } catch (Kst::CException* error) {
        ADD_FAILURE() << row << ": another exception";
        delete error;
    }
}

// Runs `action` and returns the CCheckException it throws (the caller deletes it), or null.
template <class TAction>
Kst::CCheckException* CatchCheckException(TAction action) {
    try {
        action();
    } catch (Kst::CCheckException* e) {
        return e;
    } catch (Kst::CException* e) {
        delete e;
    }
    return nullptr;
}

// A folder under the temporary folder, deleted with its files at the end.
class CScratchFolder {
public:
    CScratchFolder();
    ~CScratchFolder();
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    // The folder's path with a trailing backslash.
    const Kst::CUnicodeString& Path() const { return m_path; }
    // Creates the subfolder `name` and returns its path with a trailing backslash.
    Kst::CUnicodeString AddFolder(const wchar_t* name);
    // Copies the fixture DLL `fixture` (a file of the program's folder) to `folder\fileName`.
    void CopyFixture(const wchar_t* fixture, const Kst::CUnicodeString& folder,
                     const wchar_t* fileName);

private:
    void DeleteTree(const std::wstring& folder);

    Kst::CUnicodeString m_path;
};

}  // namespace KstModuleTest
