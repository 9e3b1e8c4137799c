#include "AppTestSupport.h"

#include <algorithm>
#include <chrono>
#include <string>

using namespace Kst;
using namespace VmAoo;
using KstTest::CTestFolder;
using KstTest::Hex;

namespace {

std::string Utf8(const std::wstring& text) {
    std::string bytes(text.size() * 3, '\0');
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(),
                                             static_cast<int>(text.size()), &bytes[0],
                                             static_cast<int>(bytes.size()), nullptr, nullptr);
    bytes.resize(static_cast<size_t>(length));
    return bytes;
}

std::string Utf16WithMark(const std::wstring& text) {
    std::string bytes = "\xFF\xFE";
    for (wchar_t ch : text) {
        bytes += static_cast<char>(ch & 0xFF);
        bytes += static_cast<char>((ch >> 8) & 0xFF);
    }
    return bytes;
}

}  // namespace

TEST(ConverterConfigsTest, InstallDirTextHasForwardSlashesAndNoTrailingOne) {
    struct Row {
        const wchar_t* folder;
        const wchar_t* text;
    };
    const Row rows[] = {
        {L"D:\\Apps\\Tool\\", L"D:/Apps/Tool"},
        {L"D:\\Apps\\Tool", L"D:/Apps/Tool"},
        {L"D:\\", L"D:/"},  // a drive root keeps its slash
        {L"\\\\server\\share\\Tool\\", L"//server/share/Tool"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.text, KstTest::Wide(GetInstallDirText(CUnicodeString(row.folder))))
            << testing::PrintToString(std::wstring(row.folder));
}

TEST(ConverterConfigsTest, XmlEscapingWritesTheFiveReservedCharactersAsEntities) {
    struct Row {
        const wchar_t* text;
        const wchar_t* escaped;
    };
    const Row rows[] = {
        {L"C:/R&D Tools's", L"C:/R&amp;D Tools&apos;s"},
        {L"<\"&amp;\">", L"&lt;&quot;&amp;amp;&quot;&gt;"},  // an entity in the name stays text
        {L"&&''", L"&amp;&amp;&apos;&apos;"},
        // Everything else, blanks and text beyond the Basic Multilingual Plane included, as is.
        {L"D:/\u00dcbersetzer \u6f22\u5b57 \U0001F600;#%=", L"D:/\u00dcbersetzer \u6f22\u5b57 \U0001F600;#%="},
        {L"", L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.escaped, KstTest::Wide(EscapeXmlText(CUnicodeString(row.text))))
            << testing::PrintToString(std::wstring(row.text));
}

// An installation folder whose name holds characters that XML reserves is filled in escaped,
// so that the file stays well-formed; the template itself is still found under the plain name.
TEST(ConverterConfigsTest, AFolderNameWithReservedCharactersIsFilledInEscaped) {
    CTestFolder parent;
    const std::wstring name = L"R&D Tools's \U0001F600";
    ASSERT_TRUE(::CreateDirectoryW((parent / name).c_str(), nullptr));
    const std::wstring folder = parent / name;
    KstTest::WriteTestFile(folder + L"\\VmAooConverter.exe.config",
                           "<add key=\"OfficeProgram\" value=\"INSTALLDIR/OpenOffice4\" />");
    WriteConverterConfig(CUnicodeString((folder + L"\\").c_str()),
                         CUnicodeString((folder + L"\\Tool.exe").c_str()));

    std::wstring folderText = parent.Path();
    std::replace(folderText.begin(), folderText.end(), L'\\', L'/');
    const std::wstring expected = L"<add key=\"OfficeProgram\" value=\"" + folderText +
                                  L"/R&amp;D Tools&apos;s \U0001F600/OpenOffice4\" />\r\n";
    EXPECT_EQ(Hex("\xEF\xBB\xBF" + Utf8(expected)),
              Hex(KstTest::ReadTestFile(folder + L"\\Tool.exe.config")));
    ::DeleteFileW((folder + L"\\Tool.exe.config").c_str());
    ::DeleteFileW((folder + L"\\VmAooConverter.exe.config").c_str());
    ::RemoveDirectoryW(folder.c_str());
}

// Whatever the template's encoding and line ends, the output is UTF-8 with its mark and CR LF
// after every line; every INSTALLDIR in exact letter case is replaced, left to right.
TEST(ConverterConfigsTest, TemplateBecomesUtf8WithTheFolderFilledIn) {
    struct Row {
        const char* name;
        std::string templateBytes;
        std::wstring expected;  // "$" stands for the folder text
    };
    const Row rows[] = {
        {"CR LF, two placeholders, one in lower case",
         "<a path=\"INSTALLDIR/x\" again=\"INSTALLDIR\"/>\r\n<b>installdir</b>\r\n",
         L"<a path=\"$/x\" again=\"$\"/>\r\n<b>installdir</b>\r\n"},
        {"LF without a final line end", "first\nINSTALLDIR", L"first\r\n$\r\n"},
        {"CR LF without a final line end", "one\r\ntwo", L"one\r\ntwo\r\n"},
        {"UTF-16 with its mark", Utf16WithMark(L"\u00e4 INSTALLDIR \u20ac\r\nend\r\n"),
         L"\u00e4 $ \u20ac\r\nend\r\n"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF\xC3\xA4 INSTALLDIR\r\n", L"\u00e4 $\r\n"},
        {"ANSI without a mark", "\xE4 INSTALLDIR\r\n", L"\u00e4 $\r\n"},
        {"placeholder text inside the folder is not scanned again", "INSTALLDIRINSTALLDIR",
         L"$$\r\n"},
    };
    for (const Row& row : rows) {
        CTestFolder folder;
        KstTest::WriteTestFile(folder / L"VmAooConverter.exe.config", row.templateBytes);
        const CUnicodeString installFolder = VmAooTest::InstallFolderOf(folder);
        WriteConverterConfig(installFolder, CUnicodeString((folder / L"Tool.exe").c_str()));

        std::wstring folderText = folder.Path();
        std::replace(folderText.begin(), folderText.end(), L'\\', L'/');
        std::wstring expected;
        for (wchar_t ch : row.expected)
            expected += ch == L'$' ? folderText : std::wstring(1, ch);
        EXPECT_EQ(Hex("\xEF\xBB\xBF" + Utf8(expected)),
                  Hex(KstTest::ReadTestFile(folder / L"Tool.exe.config")))
            << row.name;
    }
}

// soffice.exe comes last, below the installation folder; an entry with a folder part is used as
// written; the first failure ends the loop.
TEST(ConverterConfigsTest, EntriesWithAFolderPartAreUsedAsWrittenAndTheFirstFailureEnds) {
    CTestFolder folder;
    KstTest::WriteTestFile(folder / L"VmAooConverter.exe.config", "INSTALLDIR\r\n");
    ::CreateDirectoryW((folder / L"sub").c_str(), nullptr);
    CArray<CUnicodeString> modules;
    modules.Add(CUnicodeString((folder / L"sub\\B.exe").c_str()));
    modules.Add(CUnicodeString((folder / L"missing\\C.exe").c_str()));
    modules.Add(CUnicodeString((folder / L"sub\\D.exe").c_str()));
    try {
        WriteConverterConfigs(VmAooTest::InstallFolderOf(folder), modules);
        ADD_FAILURE() << "no error for a missing folder";
    } catch (CFileException* e) {
        EXPECT_EQ(folder / L"missing\\C.exe.config", KstTest::Wide(e->GetPath()));
        delete e;
    }
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW((folder / L"sub\\B.exe.config").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW((folder / L"sub\\D.exe.config").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES,
              ::GetFileAttributesW((folder / L"OpenOffice4\\program\\soffice.exe.config").c_str()));
}

// The work grows in proportion to the template: ten times the text takes about ten times as
// long (the limit allows 30; work that scanned the text again per line, per piece read or per
// replacement would take a hundred), whether it comes as many lines or as one long line full of
// placeholders. The larger template is 10 MB.
TEST(ConverterConfigsTest, TimeGrowsInProportionToTheTemplate) {
    for (const bool oneLine : {false, true}) {
        double bestSeconds[2] = {0, 0};
        for (int size = 0; size < 2; ++size) {
            std::string text;
            const int pieces = size == 0 ? 25000 : 250000;
            for (int n = 0; n < pieces; ++n)
                text += "<add value=\"INSTALLDIR/p\" n=\"" + std::to_string(1000000 + n) + "\"/>" +
                        (oneLine ? " " : "\r\n");
            CTestFolder folder;
            KstTest::WriteTestFile(folder / L"VmAooConverter.exe.config", text);
            const CUnicodeString installFolder = VmAooTest::InstallFolderOf(folder);
            const CUnicodeString module((folder / L"Tool.exe").c_str());
            for (int round = 0; round < 3; ++round) {
                const auto start = std::chrono::steady_clock::now();
                WriteConverterConfig(installFolder, module);
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                if (round == 0 || took.count() < bestSeconds[size])
                    bestSeconds[size] = took.count();
            }
            if (size == 1) {
                EXPECT_GE(text.size(), 10000000u);
            }
        }
        EXPECT_LT(bestSeconds[1], 30 * bestSeconds[0])
            << (oneLine ? "one line: " : "many lines: ") << bestSeconds[0] << " s for 1 MB, "
            << bestSeconds[1] << " s for 10 MB";
    }
}
