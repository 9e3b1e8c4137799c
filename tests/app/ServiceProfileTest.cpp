#include "AppTestSupport.h"

#include <string>
#include <vector>

using namespace Kst;
using namespace VmAoo;
using namespace VmAooTest;
using KstTest::CTestFolder;
using KstTest::Hex;
using KstTest::ReadTestFile;

namespace {

// The settings document as described for the LocalSystem profile: UTF-8 without byte-order
// mark, CR LF between lines, one tab per nesting level, no line end after the last line.
std::string DescribedStub() {
    struct Item {
        const char* path;
        const char* name;
        const char* attribute;
        const char* value;
    };
    // The order counts, since the texts are compared as bytes. The Setup/Office path therefore
    // comes three times, each with its own item element, and must not be grouped.
    const Item items[] = {
        {"/org.openoffice.Setup/Office", "FirstStartWizardCompleted", "oor:type=\"xs:boolean\"",
         "true"},
        {"/org.openoffice.Office.Common/Misc", "FirstRun", "oor:op=\"fuse\"", "false"},
        {"/org.openoffice.Setup/Office", "LastCompatibilityCheckID", "oor:op=\"fuse\"",
         "411m6(Build:9775)"},
        {"/org.openoffice.Setup/Office", "ooSetupInstCompleted", "oor:op=\"fuse\"", "true"},
        {"/org.openoffice.Setup/L10N", "ooLocale", "oor:op=\"fuse\"", "en-US"},
    };
    std::vector<std::string> lines = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\""
        " xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"};
    // Each entry adds five lines, so the document has 2 + 5 * 5 + 1 = 28 lines and 27 line ends.
    for (const Item& item : items) {
        lines.push_back(std::string("\t<item oor:path=\"") + item.path + "\">");
        lines.push_back(std::string("\t\t<prop oor:name=\"") + item.name + "\" " + item.attribute +
                        ">");
        lines.push_back(std::string("\t\t\t<value>") + item.value + "</value>");
        lines.push_back("\t\t</prop>");
        lines.push_back("\t</item>");
    }
    lines.push_back("</oor:items>");
    std::string text;
    // The line end goes before every line but the first, which leaves none after the closing tag.
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\r\n" : "") + lines[i];
    return text;
}

// The bytes of resource AOO_REGISTRATION_STUB of type "RT_BINARY" in a module.
std::string StubResourceOf(HMODULE module) {
    // Name and type are both strings here, so "RT_BINARY" is a custom type name and not one of the
    // predefined numeric types.
    HRSRC resource = ::FindResourceW(module, L"AOO_REGISTRATION_STUB", L"RT_BINARY");
    if (resource == nullptr)
        return std::string();
    const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, resource)));
    // The resource has no terminating zero to rely on, so its size sets the length. The copy also
    // stays valid after the caller frees the module.
    return std::string(bytes, ::SizeofResource(module, resource));
}

}  // namespace

// The document kept in the sources, the one embedded in the utility, and the file the utility
// writes from it are the described bytes.
TEST(RegistrationStubTest, EveryCopyHasTheDescribedBytes) {
    const std::string described = DescribedStub();
    // Comparing hex text makes differences in tabs, line ends or a byte-order mark visible in the
    // failure message.
    EXPECT_EQ(Hex(described), Hex(ReadTestFile(SourceFolder() + L"/AooRegistrationStub.xcu")));

    // Mapped as a data file, the program's resources can be read without running its code or
    // loading its imports.
    HMODULE utility = ::LoadLibraryExW((AppFolder() + L"/VmAooConfig.exe").c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, utility);
    EXPECT_EQ(Hex(described), Hex(StubResourceOf(utility)));
    ::FreeLibrary(utility);

    CTestFolder folder;
    WriteBinaryResource(L"AOO_REGISTRATION_STUB", CUnicodeString((folder / L"out.xcu").c_str()));
    EXPECT_EQ(Hex(described), Hex(ReadTestFile(folder / L"out.xcu")));
}

TEST(RegistrationStubTest, ReplacesAnExistingFile) {
    CTestFolder folder;
    // The 4000 old bytes are more than the document has, so a write that did not truncate the file
    // would leave a tail of x behind.
    KstTest::WriteTestFile(folder / L"out.xcu", std::string(4000, 'x'));
    WriteBinaryResource(L"AOO_REGISTRATION_STUB", CUnicodeString((folder / L"out.xcu").c_str()));
    EXPECT_EQ(Hex(DescribedStub()), Hex(ReadTestFile(folder / L"out.xcu")));
}

TEST(RegistrationStubTest, AResourceNoModuleHoldsIsAnInternalError) {
    CTestFolder folder;
    KstTest::ExpectInternalError(L"src\\AooSettingsCreator", 74, [&] {
        WriteBinaryResource(L"NO_SUCH_STUB", CUnicodeString((folder / L"out.xcu").c_str()));
    });
    // The error must come before the output file is created, so that a failed call leaves no empty
    // file.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW((folder / L"out.xcu").c_str()));
}

// The profile folder lies below the Windows folder the system names, wherever that is; on a
// standard machine the path is C:\Windows\System32\... or C:\Windows\SysWOW64\....
TEST(ServiceProfileTest, TheProfileFolderLiesBelowTheWindowsFolder) {
    struct Row {
        const wchar_t* windowsFolder;
        bool isWow64;
        const wchar_t* profileFolder;
    };
    const Row rows[] = {
        {L"C:\\Windows", false,
         L"C:\\Windows\\System32\\config\\systemprofile\\AppData\\Roaming\\OpenOffice\\4\\user"},
        {L"C:\\Windows", true,
         L"C:\\Windows\\SysWOW64\\config\\systemprofile\\AppData\\Roaming\\OpenOffice\\4\\user"},
        {L"D:\\WINNT", true,
         L"D:\\WINNT\\SysWOW64\\config\\systemprofile\\AppData\\Roaming\\OpenOffice\\4\\user"},
        {L"D:\\WINNT", false,
         L"D:\\WINNT\\System32\\config\\systemprofile\\AppData\\Roaming\\OpenOffice\\4\\user"},
        {L"E:\\", false,
         L"E:\\System32\\config\\systemprofile\\AppData\\Roaming\\OpenOffice\\4\\user"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.profileFolder,
                  KstTest::Wide(GetServiceProfileFolder(CUnicodeString(row.windowsFolder), row.isWow64)))
            << testing::PrintToString(std::wstring(row.windowsFolder)) << " WOW64 " << row.isWow64;

    // The Windows folder is the one the system names, which it also hands to every process as
    // SystemRoot.
    wchar_t systemRoot[MAX_PATH + 1] = {};
    ASSERT_NE(0u, ::GetEnvironmentVariableW(L"SystemRoot", systemRoot, MAX_PATH + 1));
    EXPECT_EQ(0, ::lstrcmpiW(systemRoot, GetSystemWindowsFolder().Ptr()))
        << testing::PrintToString(std::wstring(systemRoot)) << " "
        << testing::PrintToString(KstTest::Wide(GetSystemWindowsFolder()));
}

TEST(ServiceProfileTest, TheProgramFolderHasOneSeparatorBeforeOpenOffice4AndNoneAtTheEnd) {
    EXPECT_EQ(L"D:\\Apps\\Tool\\OpenOffice4\\program",
              KstTest::Wide(GetProgramFolder(CUnicodeString(L"D:\\Apps\\Tool\\"))));
    EXPECT_EQ(L"D:\\Apps\\Tool\\OpenOffice4\\program",
              KstTest::Wide(GetProgramFolder(CUnicodeString(L"D:\\Apps\\Tool"))));
    EXPECT_EQ(L"D:\\OpenOffice4\\program", KstTest::Wide(GetProgramFolder(CUnicodeString(L"D:\\"))));
}
