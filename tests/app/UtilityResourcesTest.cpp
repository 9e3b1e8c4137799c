#include "AppTestSupport.h"
#include "VmAooVersion.h"

#include <string>

using namespace Kst;

namespace {

std::wstring UtilityPath() { return VmAooTest::AppFolder() + L"/VmAooConfig.exe"; }

// The process manifest embedded in the utility (resource 1 of type RT_MANIFEST); empty when
// there is none.
std::string UtilityManifest() {
    HMODULE utility = ::LoadLibraryExW(UtilityPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (utility == nullptr)
        return std::string();
    std::string manifest;
    if (HRSRC resource = ::FindResourceW(utility, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)))
        manifest.assign(static_cast<const char*>(::LockResource(::LoadResource(utility, resource))),
                        ::SizeofResource(utility, resource));
    ::FreeLibrary(utility);
    return manifest;
}

}  // namespace

// The manifest asks for administrator rights and names every Windows from 7 on.
TEST(UtilityResourcesTest, ManifestRequiresAdministratorRights) {
    const std::string manifest = UtilityManifest();
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(std::string::npos,
              manifest.find("<requestedExecutionLevel level=\"requireAdministrator\""));
    for (const char* os : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",    // 7
                           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",    // 8
                           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",    // 8.1
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})  // 10, 11
        EXPECT_NE(std::string::npos, manifest.find(std::string("<supportedOS Id=\"") + os + "\"/>"))
            << os;
}

// The manifest's assembly identity carries the product's version, the version blocks' one.
TEST(UtilityResourcesTest, ManifestCarriesTheProductVersion) {
    const std::string manifest = UtilityManifest();
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(std::string::npos,
              manifest.find("<assemblyIdentity type=\"win32\" name=\"Orvan.Vellum.VmAooConfig\" "
                            "version=\"" VMAOO_VERSION_TEXT "\""))
        << manifest;
}

// Both shipped files carry the product's version (the top project's, through VmAooVersion.h)
// in their fixed and string parts, and say which file they are.
TEST(UtilityResourcesTest, VersionBlocksCarryTheProductVersion) {
    struct Row {
        const wchar_t* file;
        const wchar_t* description;
        DWORD fileType;
    };
    // The descriptions differ per file, while the product name checked below is the same for both.
    const Row rows[] = {
        {L"VmAooConfig.exe", L"Orvan Vellum OpenOffice Configuration Utility", VFT_APP},
        {L"KstEventSrc.dll", L"Orvan Vellum OpenOffice Configuration Utility event messages",
         VFT_DLL},
    };
    const CVersionNumber expected(VMAOO_VERSION_MAJOR, VMAOO_VERSION_MINOR, VMAOO_VERSION_PATCH,
                                  VMAOO_VERSION_BUILD);
    for (const Row& row : rows) {
        // Adds the file name to failures inside the loop, which would otherwise not tell which row
        // they belong to.
        SCOPED_TRACE(row.file);
        const CUnicodeString path((VmAooTest::AppFolder() + L"/" + row.file).c_str());
        CFileVersionInfo version{path};
        ASSERT_TRUE(version.IsLoaded());
        EXPECT_EQ(row.description, KstTest::Wide(version.GetString(L"FileDescription")));
        EXPECT_EQ(row.file, KstTest::Wide(version.GetString(L"OriginalFilename")));
        EXPECT_EQ(L"Orvan Vellum OpenOffice Configuration Utility",
                  KstTest::Wide(version.GetString(L"ProductName")));
        // The empty wide literal joins with the macro's narrow one, and the result is a wide
        // string.
        EXPECT_EQ(L"" VMAOO_VERSION_TEXT, KstTest::Wide(version.GetString(L"FileVersion")));
        EXPECT_EQ(L"" VMAOO_VERSION_TEXT, KstTest::Wide(version.GetString(L"ProductVersion")));
        CVersionNumber fileVersion, productVersion;
        // These read the version by path, independently of the object loaded above, and give
        // numbers to compare instead of text.
        ASSERT_TRUE(CFileVersionInfo::GetFileVersion(path, fileVersion));
        ASSERT_TRUE(CFileVersionInfo::GetProductVersion(path, productVersion));
        EXPECT_TRUE(fileVersion == expected);
        EXPECT_TRUE(productVersion == expected);
        VS_FIXEDFILEINFO info{};
        ASSERT_TRUE(version.GetFixedInfo(info));
        // The fixed part also records whether the file is a program or a library, which the
        // version strings do not show.
        EXPECT_EQ(row.fileType, info.dwFileType);
    }
}

// No "MessageHandler" value in the utility's version block: before and after its main function
// the utility uses the framework's default choice.
TEST(UtilityResourcesTest, UtilityNamesNoMessageHandler) {
    CFileVersionInfo version{CUnicodeString(UtilityPath().c_str())};
    ASSERT_TRUE(version.IsLoaded());
    // An absent value is expected to read as empty text, so a value that is present but empty
    // would pass too.
    EXPECT_EQ(L"", KstTest::Wide(version.GetString(L"MessageHandler")));
}
