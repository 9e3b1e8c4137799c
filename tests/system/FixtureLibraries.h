// Paths of the fixture DLLs built beside the system test program.
#pragma once

#include "UnicodeString.h"

namespace KstTest {

// "<folder of this program>\KestrelFixture<stem>.dll" for Versioned, TwoTranslations and Plain.
inline Kst::CUnicodeString FixtureLibraryPath(const wchar_t* stem) {
    wchar_t program[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    Kst::CUnicodeString folder(program, static_cast<int>(length));
    folder = folder.Mid(0, folder.ReverseFind(L'\\', folder.Length()) + 1);
    return folder + L"KestrelFixture" + stem + L".dll";
}

}  // namespace KstTest
