/*
 * Supplies the fixture side of the module tests: callbacks that log their runs, path helpers and a
 * scratch folder on disk. Loading a fixture DLL leads to KestrelTestModuleAttached, which picks a
 * pair of callbacks by the DLL's file title and registers it. The callbacks append to the list
 * behind Events() when they are run. That list and the manager pointer last for the whole process,
 * so a test that compares events clears the list first.
 */
#include "ModuleTestSupport.h"

#include "Alloc.h"
#include "FileSystem.h"
#include "Framework.h"
#include "Message.h"
#include "ObjectFactory.h"

using namespace Kst;

namespace KstModuleTest {

namespace {

IMemoryManager* s_managerSeenByMeddler = nullptr;

void Record(const wchar_t* event) { Events().push_back(event); }

void InitAlpha() { Record(L"init Alpha"); }
void TermAlpha() { Record(L"term Alpha"); }
void InitBeta() { Record(L"init Beta"); }
void TermBeta() { Record(L"term Beta"); }
// The event is recorded before the throw, so the log shows the attempt although the function does
// not return normally.
void InitThrows() {
    Record(L"init Throws");
    ThrowMessage(ERR_CANT_LOAD_RESOURCE);
}
void TermThrows() {
    Record(L"term Throws");
    ThrowMessage(ERR_CANT_LOAD_RESOURCE);
}
void InitWidget() {
    Record(L"init Widget");
    RegisterClass(L"CTestWidget", typeid(CTestWidget), &CreateObjectOf<CTestWidget>);
}
void TermWidget() {
    Record(L"term Widget");
    UnregisterClass(typeid(CTestWidget));
}

}  // namespace

std::vector<std::wstring>& Events() {
    static std::vector<std::wstring> events;
    return events;
}

IMemoryManager* ManagerSeenByMeddler() { return s_managerSeenByMeddler; }

CUnicodeString ProgramFolder() {
    return FileSystem::GetFolder(FileSystem::GetModuleFileName(::GetModuleHandleW(nullptr)));
}

CUnicodeString FixturePath(const wchar_t* fileName) { return ProgramFolder() + fileName; }

const CFrameworkModuleEntry* FindEntry(const CArray<CFrameworkModuleEntry>& entries,
                                       const void* module) {
    // A static entry is passed over even when its module matches. The result points into the
    // caller's array and is usable only while that array stays unchanged.
    for (const CFrameworkModuleEntry& entry : entries) {
        if (entry.Module == module && !entry.IsStatic)
            return &entry;
    }
    return nullptr;
}

CScratchFolder::CScratchFolder() {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // The process id keeps parallel runs apart: process 1234 gets a folder named
    // KestrelModulesTest1234.
    m_path = CUnicodeString(temp) + L"KestrelModulesTest" +
             CUnicodeString(std::to_wstring(::GetCurrentProcessId()).c_str()) + L"\\";
    // Process ids are reused, so a folder left behind by an earlier run is cleared before the new
    // one is made.
    DeleteTree(ToStd(m_path));
    ::CreateDirectoryW(m_path.Ptr(), nullptr);
}

CScratchFolder::~CScratchFolder() { DeleteTree(ToStd(m_path)); }

CUnicodeString CScratchFolder::AddFolder(const wchar_t* name) {
    const CUnicodeString folder = m_path + name + L"\\";
    ::CreateDirectoryW(folder.Ptr(), nullptr);
    return folder;
}

void CScratchFolder::CopyFixture(const wchar_t* fixture, const CUnicodeString& folder,
                                 const wchar_t* fileName) {
    const CUnicodeString target = folder + fileName;
    EXPECT_TRUE(::CopyFileW(FixturePath(fixture).Ptr(), target.Ptr(), FALSE)) << ToStd(target);
}

// The folder must end in a backslash because names are appended directly. For a missing folder the
// calls fail and the failure is ignored.
void CScratchFolder::DeleteTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileW((folder + L"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            // Following these two entries would recurse into the same folder or its parent.
            if (name == L"." || name == L"..")
                continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTree(folder + name + L"\\");
            else
                ::DeleteFileW((folder + name).c_str());
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(folder.c_str());
}

}  // namespace KstModuleTest

// Called by every fixture DLL from its DllMain while it is being loaded.
extern "C" __declspec(dllexport) void KestrelTestModuleAttached(HMODULE module) {
    using namespace KstModuleTest;
    const CUnicodeString title = FileSystem::GetFileTitle(FileSystem::GetModuleFileName(module));
    if (title == L"KestrelModuleAlpha") {
        RegisterModule(module, &InitAlpha, &TermAlpha);
    } else if (title == L"KestrelModuleBeta") {
        RegisterModule(module, &InitBeta, &TermBeta);
    } else if (title == L"KestrelModuleThrows") {
        RegisterModule(module, &InitThrows, &TermThrows);
    } else if (title == L"KestrelModuleWidget") {
        RegisterModule(module, &InitWidget, &TermWidget);
    } else if (title == L"KestrelModuleMeddler") {
        // The manager is noted while the DLL is still loading, and the thread's NoExceptions flag
        // is still set when this function returns.
        s_managerSeenByMeddler = GetCurrentMemoryManager();
        GetThreadErrorFlags().NoExceptions = true;
    }
}
