// Shared by the in-process tests of the utility: where the built programs are, and an
// installation folder made of a temporary folder.
#pragma once

#include "TestSupport.h"
#include "VmAooConfig.h"

#include <string>

namespace VmAooTest {

// The folder of VmAooConfig.exe and KstEventSrc.dll, of the test helpers (OpenOffice4.exe), and
// of the utility's sources, as Windows paths.
inline std::wstring AppFolder() { return VMAOO_APP_DIR; }
inline std::wstring HelpersFolder() { return VMAOO_HELPERS_DIR; }
inline std::wstring SourceFolder() { return VMAOO_SOURCE_DIR; }

// A temporary folder with the trailing backslash the steps expect of an installation folder.
inline Kst::CUnicodeString InstallFolderOf(const KstTest::CTestFolder& folder) {
    return Kst::CUnicodeString((folder.Path() + L"\\").c_str());
}

}  // namespace VmAooTest
