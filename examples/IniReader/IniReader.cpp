// IniReader <file.ini>: prints the sections and keys of an INI file as the Kestrel framework reads
// them, one "[section]" line and then one "key=value" line per key, sections and keys sorted
// without regard to case.
// Exit codes: 0 printed, 1 the framework reported an error (on standard error), 2 usage, 3 the
// framework did not start.
#include "Kestrel.h"

#include <cstdio>

using namespace Kst;

namespace {

int ByName(const CUnicodeString& left, const CUnicodeString& right) {
    return left.CompareNoCase(right.Ptr());
}

void PrintIni(const CUnicodeString& path) {
    CIniFile ini(path, IFM_MustExist);
    CArray<CUnicodeString> sections;
    ini.GetSectionNames(sections);
    Sort(sections, ByName);
    for (int s = 0; s < sections.Size(); ++s) {
        std::wprintf(L"[%ls]\n", sections[s].Ptr());
        CArray<CUnicodeString> keys;
        ini.GetKeys(sections[s], keys);
        Sort(keys, ByName);
        for (int k = 0; k < keys.Size(); ++k) {
            const CUnicodeString value = ini.GetValue(sections[s], keys[k], CUnicodeString());
            std::wprintf(L"%ls=%ls\n", keys[k].Ptr(), value.Ptr());
        }
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fwprintf(stderr, L"usage: IniReader <file.ini>\n");
        return 2;
    }
    // Framework errors are thrown on this thread, and reported as text on standard error.
    GetThreadErrorFlags().NoExceptions = false;
    SetConsoleApplication(true);
    CConsoleMessageHandler handler(::GetStdHandle(STD_ERROR_HANDLE));
    CMessageHandlerScope scope(&handler);
    SetApplicationTitle(CUnicodeString(L"IniReader"));
    if (!InitializeFramework(nullptr, nullptr))
        return 3;
    int result = 0;
    try {
        PrintIni(CUnicodeString(argv[1]));
    } catch (CException* e) {
        ReportException(e);
        delete e;
        result = 1;
    }
    DeinitializeFramework();
    return result;
}
