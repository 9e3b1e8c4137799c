// The LocalSystem account's OpenOffice profile settings and the OpenOffice install path in the
// registry: what a converter running as a service needs to start OpenOffice without its
// first-start dialogue.
#include "VmAooConfig.h"

namespace VmAoo {

namespace {

// The system folder below the Windows folder: a 32-bit process on 64-bit Windows writes to the
// SysWOW64 side, which LocalSystem's 32-bit OpenOffice reads.
const wchar_t kSystemFolderWow64[] = L"SysWOW64";
const wchar_t kSystemFolderNative[] = L"System32";
const wchar_t kProfilePath[] = L"config\\systemprofile\\AppData\\Roaming\\OpenOffice\\4\\user";
const wchar_t kSettingsFileName[] = L"registrymodifications.xcu";

// The settings embedded in the executable, used when no settings file lies beside it.
const wchar_t kSettingsResourceName[] = L"AOO_REGISTRATION_STUB";
const wchar_t kBinaryResourceType[] = L"RT_BINARY";  // a named type, not a numeric one
const wchar_t kResourceSourceText[] = L"src\\AooSettingsCreator";

const wchar_t kProgramFolderPath[] = L"OpenOffice4\\program";
const wchar_t kInstallPathKey[] = L"SOFTWARE\\OpenOffice\\UNO\\InstallPath";
const wchar_t kInstallPathVersionValue[] = L"OpenOffice 4.1.11";

}  // namespace

using namespace Kst;

CUnicodeString GetSystemWindowsFolder() {
    // GetSystemWindowsDirectoryW, not GetWindowsDirectoryW: on a terminal server the latter
    // names a private folder of the user, while LocalSystem's profile lies below the shared one.
    const UINT size = ::GetSystemWindowsDirectoryW(nullptr, 0);
    if (size == 0)
        ThrowFileException(::GetLastError(), CUnicodeString());
    CUnicodeString folder;
    const UINT length = ::GetSystemWindowsDirectoryW(folder.GetBuffer(static_cast<int>(size)), size);
    if (length == 0 || length >= size)
        ThrowFileException(length == 0 ? ::GetLastError() : ERROR_INSUFFICIENT_BUFFER,
                           CUnicodeString());
    folder.SetLength(static_cast<int>(length));
    return folder;
}

CUnicodeString GetServiceProfileFolder(const CUnicodeString& windowsFolder, bool isWow64) {
    const CUnicodeString systemFolder = FileSystem::CombinePath(
        windowsFolder, CUnicodeString(isWow64 ? kSystemFolderWow64 : kSystemFolderNative));
    return FileSystem::CombinePath(systemFolder, kProfilePath);
}

void CreateServiceProfileSettings(const CUnicodeString& installFolder) {
    const CUnicodeString profileFolder =
        GetServiceProfileFolder(GetSystemWindowsFolder(), IsWow64());
    const CUnicodeString source = FileSystem::MergePath(installFolder, kSettingsFileName);
    const CUnicodeString target = FileSystem::MergePath(profileFolder, kSettingsFileName);
    if (!FileSystem::FolderExists(profileFolder))
        FileSystem::CreateFolder(profileFolder, true);
    // A settings file the installer placed beside the utility wins over the embedded one.
    if (FileSystem::FileExists(source, FileSystem::AnyAccess))
        FileSystem::CopyFile(target, source);
    else
        WriteBinaryResource(kSettingsResourceName, target);
}

void WriteBinaryResource(const wchar_t* resourceName, const CUnicodeString& targetPath) {
    HMODULE module = FindResourceModule(resourceName, kBinaryResourceType);
    if (!Assert(module != nullptr, kResourceSourceText, 74))
        return;
    HRSRC resource = ::FindResourceW(module, resourceName, kBinaryResourceType);
    if (!Assert(resource != nullptr, kResourceSourceText, 76))
        return;
    const DWORD size = ::SizeofResource(module, resource);
    if (!Assert(size > 0, kResourceSourceText, 79))
        return;
    HGLOBAL loaded = ::LoadResource(module, resource);
    if (!Assert(loaded != nullptr, kResourceSourceText, 81))
        return;
    const void* bytes = ::LockResource(loaded);
    if (!Assert(bytes != nullptr, kResourceSourceText, 83))
        return;

    CFile file(targetPath, OF_Create | OF_ShareRead | OF_Write);
    file.Write(bytes, static_cast<int>(size));
    file.Close();
}

CUnicodeString GetProgramFolder(const CUnicodeString& installFolder) {
    CUnicodeString programFolder = FileSystem::CombinePath(installFolder, kProgramFolderPath);
    FileSystem::RemoveTrailingSlash(programFolder);
    return programFolder;
}

void RegisterInstallPath(const CUnicodeString& installFolder) {
    const CUnicodeString programFolder = GetProgramFolder(installFolder);
    // Both values get the folder; which one OpenOffice reads is its own affair.
    CSetup<CUnicodeString> defaultValue(CUnicodeString(kInstallPathKey), CUnicodeString(),
                                        CUnicodeString(), SR_LocalMachine, RV_Default);
    defaultValue.Set(programFolder);
    CSetup<CUnicodeString> versionValue(CUnicodeString(kInstallPathKey),
                                        CUnicodeString(kInstallPathVersionValue),
                                        CUnicodeString(), SR_LocalMachine, RV_Default);
    versionValue.Set(programFolder);
}

}  // namespace VmAoo
