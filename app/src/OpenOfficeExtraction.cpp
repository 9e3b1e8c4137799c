// Extraction of OpenOffice from its self-extracting archive, and removal of the extracted folder.
#include "VmAooConfig.h"

#include <shellapi.h>

namespace VmAoo {

namespace {

// The folder the archive extracts to, and the archive, both beside the utility.
const wchar_t kExtractedFolderName[] = L"OpenOffice4";
const wchar_t kArchiveName[] = L"OpenOffice4.exe";

#if !defined(_WIN64)
// The shipped 32-bit build hands the archive a structure of 60 bytes.
static_assert(sizeof(SHELLEXECUTEINFOW) == 60, "SHELLEXECUTEINFOW of a 32-bit process");
#endif

// shell32.dll is loaded from the system folder when the archive is started, not imported: its
// own dependencies would otherwise be looked for beside the utility before wWinMain runs. A
// shell that cannot be had fails the start with the loader's error.
BOOL StartArchive(SHELLEXECUTEINFOW& info) {
    static const Kst::CSystemFunction<decltype(&::ShellExecuteExW)> function(L"shell32.dll",
                                                                              "ShellExecuteExW");
    const auto shellExecuteEx = function.Get();
    return shellExecuteEx ? shellExecuteEx(&info) : FALSE;
}

}  // namespace

// The messages of this step, reported by name: no resource module defines them.
static const Kst::CMessageName ERR_AOO_ZIP_CANNOT_START(L"ERR_AOO_ZIP_CANNOT_START");
static const Kst::CMessageName ERR_AOO_ZIP_TIMEOUT(L"ERR_AOO_ZIP_TIMEOUT");
static const Kst::CMessageName ERR_AOO_ZIP_FAILED(L"ERR_AOO_ZIP_FAILED");  // %0 exit code, hex

using namespace Kst;

void ExtractOpenOffice(const CUnicodeString& installFolder) {
    ExtractOpenOffice(installFolder, kExtractionWaitLimit);
}

void ExtractOpenOffice(const CUnicodeString& installFolder, DWORD waitLimit) {
    const CUnicodeString target = FileSystem::CombinePath(installFolder, kExtractedFolderName);
    if (FileSystem::FolderExists(target)) {
        FileSystem::DeleteFolder(target, true);
        if (FileSystem::FolderExists(target)) {
            ThrowMessage(ERR_AOO_ZIP_CANNOT_START, L"", L"", L"");
            return;
        }
    }

    // The archive's existence is not tested: a missing one fails the start with its Win32
    // error. SEE_MASK_FLAG_NO_UI keeps the shell from showing its "file not found" window,
    // which nobody would close during an unattended setup; the call then fails at once.
    const CUnicodeString archive = FileSystem::CombinePath(installFolder, kArchiveName);
    SHELLEXECUTEINFOW info;
    ::ZeroMemory(&info, sizeof(info));
    info.cbSize = sizeof(SHELLEXECUTEINFOW);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = nullptr;
    info.lpFile = archive.Ptr();
    info.lpParameters = nullptr;
    info.lpDirectory = nullptr;  // the utility's current folder
    info.nShow = SW_HIDE;
    if (StartArchive(info) != TRUE) {
        CheckLastError(false);
        return;
    }
    CScopedKernelHandle process(info.hProcess);

    const DWORD waitResult = ::WaitForSingleObject(process.Get(), waitLimit);
    if (waitResult == WAIT_TIMEOUT) {
        // The extractor is left running, and its handle open: the process ends right after the
        // report anyway, and a half-written folder is the installer's to judge.
        process.Release();
        ThrowMessage(ERR_AOO_ZIP_TIMEOUT, L"", L"", L"");
        return;
    }
    if (waitResult != WAIT_OBJECT_0) {
        CheckLastError(false);
        return;
    }

    DWORD code = 0;
    if (!::GetExitCodeProcess(process.Get(), &code)) {
        CheckLastError(false);
        return;
    }
    process.Reset();
    if (code != 0)
        ThrowMessage(ERR_AOO_ZIP_FAILED, UIntToString(code, 16).Ptr(), L"", L"");
}

void RemoveOpenOfficeFolder(const CUnicodeString& installFolder) {
    const CUnicodeString target = FileSystem::CombinePath(installFolder, kExtractedFolderName);
    if (!FileSystem::FolderExists(target))
        return;
    // Removal never fails the setup: what cannot be deleted stays.
    try {
        FileSystem::DeleteFolder(target, true);
    } catch (CException* e) {
        delete e;
    }
}

}  // namespace VmAoo
