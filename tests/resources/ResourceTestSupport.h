// Helpers of the resource tests: scenes of resource DLLs copied into a temporary folder, and a
// handler that records the message boxes the resource base shows.
#pragma once

#include "KestrelWindows.h"
#include "FileSystem.h"
#include "Framework.h"
#include "InterfaceLanguages.h"
#include "MessageHandlers.h"
#include "ResourceInfo.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KstTest {

// The fixture DLL "KestrelRes<fixture>.dll" built beside the test program.
inline std::wstring FixtureDllPath(const std::wstring& fixture) {
    return Wide(Kst::FileSystem::GetModuleFolder()) + L"KestrelRes" + fixture + L".dll";
}

// A folder of resource DLLs for one test, the prefixes registered from it, and a recording
// message handler installed for the scene's lifetime. The module check
// (DF_CheckAllResourceModulesExistance) is off while the scene lasts. At the end the resource base is shut down,
// the prefixes are removed, the cache is emptied and the language of the calling thread cleared,
// so that every DLL is freed before the folder is deleted.
class CResourceScene {
public:
    CResourceScene() : m_handlerScope(&Handler), m_savedFlags(Kst::GetDebugFlags()) {
        Kst::SetDebugFlags(m_savedFlags & ~Kst::DF_CheckAllResourceModulesExistance);
    }
    ~CResourceScene() {
        Kst::SetDebugFlags(m_savedFlags);
        try {
            Kst::DeinitializeResourceBase();
            for (const std::wstring& prefix : m_prefixes)
                if (Kst::HasResourcePrefix(prefix.c_str()))
                    Kst::RemoveResourcePrefix(prefix.c_str());
            Kst::SetLanguageCacheSize(0);
        } catch (Kst::CException* e) {
            ADD_FAILURE() << "the resource base could not be cleaned up";
            delete e;
        }
    }
    CResourceScene(const CResourceScene&) = delete;
    CResourceScene& operator=(const CResourceScene&) = delete;

    // Copies fixture `fixture` into the folder as `fileName`.
    std::wstring Copy(const std::wstring& fixture, const std::wstring& fileName) {
        const std::wstring target = m_folder / fileName;
        EXPECT_TRUE(::CopyFileW(FixtureDllPath(fixture).c_str(), target.c_str(), FALSE))
            << "copying " << std::string(fixture.begin(), fixture.end());
        return target;
    }
    // Registers `prefix` with the scene's folder.
    void AddPrefix(const std::wstring& prefix) {
        m_prefixes.push_back(prefix);
        Kst::AddResourcePrefix(m_folder.Path().c_str(), prefix.c_str());
    }
    std::wstring PathOf(const std::wstring& fileName) const { return m_folder / fileName; }
    const std::wstring& Folder() const { return m_folder.Path(); }

    // Whether the DLL at `fileName` in the folder is loaded in the process.
    bool IsLoaded(const std::wstring& fileName) const {
        return ::GetModuleHandleW(PathOf(fileName).c_str()) != nullptr;
    }

    CRecordingHandler Handler;

private:
    CTestFolder m_folder;
    std::vector<std::wstring> m_prefixes;
    Kst::CMessageHandlerScope m_handlerScope;
    unsigned m_savedFlags;
};

// The standard scene: prefix "TestA" with languages 0 and 1 ("TestA0.dll", "TestA01.dll": a
// leading zero), prefix "TestB" with languages 0 and 2, registered in that order.
inline void AddTwoPrefixes(CResourceScene& scene) {
    scene.Copy(L"A0", L"TestA0.dll");
    scene.Copy(L"A1", L"TestA01.dll");
    scene.Copy(L"B0", L"TestB0.dll");
    scene.Copy(L"B2", L"TestB2.dll");
    scene.AddPrefix(L"TestA");
    scene.AddPrefix(L"TestB");
}

// The text of `name` in the lookup language, or "<none>".
inline std::wstring TextOf(const wchar_t* name) {
    Kst::CUnicodeString text;
    return Kst::FindMessageText(Kst::CUnicodeString(name), text) ? Wide(text) : L"<none>";
}

inline std::wstring TextOf(const wchar_t* name, int language) {
    Kst::CUnicodeString text;
    return Kst::FindMessageText(Kst::CUnicodeString(name), language, text) ? Wide(text)
                                                                           : L"<none>";
}

// The bits set in a language set, ascending.
inline std::vector<int> Members(const Kst::CDynamicBitSet& set) {
    std::vector<int> members;
    for (int i = 0; i < Kst::kLanguageTableSize; ++i)
        if (set.Has(i))
            members.push_back(i);
    return members;
}

}  // namespace KstTest
