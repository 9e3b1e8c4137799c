// The converters' configuration files: one per converter executable named in the module list,
// and one for OpenOffice's soffice.exe, each made from one template with the installation
// folder filled in.
#include "VmAooConfig.h"

namespace VmAoo {

namespace {

// The module list: the key names of one section; the values are ignored.
const wchar_t kModuleListName[] = L"VmAooModules.ini";
const wchar_t kModuleListSection[] = L"ExeModules";
const wchar_t kDefaultModule[] = L"OfficeRelayConverter.exe";

// The template and what is filled into it.
const wchar_t kTemplateName[] = L"VmAooConverter.exe.config";
const wchar_t kPlaceholder[] = L"INSTALLDIR";  // exact letter case
const wchar_t kConfigSuffix[] = L".config";
const wchar_t kOfficeExecutablePath[] = L"OpenOffice4\\program\\soffice.exe";

const unsigned kTemplateCodePage = 0;   // a template without byte-order mark: ANSI
const unsigned kConfigCodePage = 65001;  // UTF-8 with byte-order mark, CR LF after every line

}  // namespace

using namespace Kst;

CArray<CUnicodeString> ReadModuleList(const CUnicodeString& installFolder) {
    const CUnicodeString listPath = FileSystem::MergePath(installFolder, kModuleListName);
    CArray<CUnicodeString> modules;
    if (FileSystem::FileExists(listPath, FileSystem::AnyAccess)) {
        // A list that cannot be read counts as empty; a malformed one throws.
        CIniFile list(listPath, IFM_IgnoreErrors);
        list.GetKeys(CUnicodeString(kModuleListSection), modules);
    } else {
        modules.Add(CUnicodeString(kDefaultModule));
    }
    return modules;
}

void WriteConverterConfigs(const CUnicodeString& installFolder,
                           const CArray<CUnicodeString>& modules) {
    for (const CUnicodeString& entry : modules) {
        // A bare file name lies beside the utility; an entry with a folder part is used as
        // written, a relative one resolved like any relative path.
        const CUnicodeString fileName = FileSystem::GetFileName(entry);
        const bool bareName = fileName.Length() == entry.Length() && fileName == entry;
        const CUnicodeString modulePath =
            bareName ? FileSystem::MergePath(FileSystem::GetModuleFolder(), entry) : entry;
        WriteConverterConfig(installFolder, modulePath);
    }
    WriteConverterConfig(installFolder,
                         FileSystem::CombinePath(installFolder, kOfficeExecutablePath));
}

CUnicodeString GetInstallDirText(const CUnicodeString& installFolder) {
    CUnicodeString dirText = installFolder;
    FileSystem::RemoveTrailingSlash(dirText);
    dirText.ReplaceAll(L"\\", L"/");
    return dirText;
}

CUnicodeString EscapeXmlText(const CUnicodeString& text) {
    // The ampersand first, so that the entities made for the others are not escaped again.
    CUnicodeString escaped = text;
    escaped.ReplaceAll(L'&', L"&amp;");
    escaped.ReplaceAll(L'\'', L"&apos;");
    escaped.ReplaceAll(L'"', L"&quot;");
    escaped.ReplaceAll(L'<', L"&lt;");
    escaped.ReplaceAll(L'>', L"&gt;");
    return escaped;
}

void WriteConverterConfig(const CUnicodeString& installFolder, const CUnicodeString& modulePath) {
    const CUnicodeString dirText = GetInstallDirText(installFolder);
    const CUnicodeString templatePath = FileSystem::MergePath(dirText, kTemplateName);
    const CUnicodeString outputPath = modulePath + kConfigSuffix;
    // The converters' configuration system parses the file as XML: a folder named "R&D" or
    // "Tom's" must not break it. A folder without such characters is filled in as it is.
    const CUnicodeString dirValue = EscapeXmlText(dirText);
    // The template is read anew for every file.
    CArray<CUnicodeString> lines;
    ReadTextLines(templatePath, lines, kTemplateCodePage);
    for (CUnicodeString& line : lines)
        line.ReplaceAll(kPlaceholder, dirValue.Ptr());
    WriteTextLines(outputPath, lines, kConfigCodePage);
}

}  // namespace VmAoo
