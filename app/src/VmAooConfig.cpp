// The utility's entry, its main function and its two run modes.
#include "VmAooConfig.h"

namespace VmAoo {

namespace {

// The event source of the utility's error events and the caption of its messages.
const wchar_t kUtilityTitle[] = L"Orvan Vellum OpenOffice Configuration Utility";

// The removal switches, found in any letter case anywhere in the argument text.
const wchar_t kUninstallSlashSwitch[] = L"/uninstall";
const wchar_t kUninstallDashSwitch[] = L"-uninstall";

// Exit codes.
const int kExitDone = 0;
const int kExitStartFailed = -1;
const int kExitFailureReported = -2;

}  // namespace

using namespace Kst;

TRunMode GetRunMode(const CUnicodeString& arguments) {
    if (arguments.FindNoCase(kUninstallSlashSwitch, 0) >= 0)
        return RM_Remove;
    if (arguments.FindNoCase(kUninstallDashSwitch, 0) >= 0)
        return RM_Remove;
    return RM_Install;
}

int RunUtility(HINSTANCE, HINSTANCE, LPWSTR arguments, int) {
    // Set-up: handler, installed process-wide, title, framework. Tear-down on every path that
    // started the framework: framework, handler uninstalled, handler destroyed. The report of a
    // failure comes before the shut-down, while the resource modules can still word it.
    CEventLogMessageHandler handler{CUnicodeString(kUtilityTitle)};
    CMessageHandlerScope scope(&handler, true, false);
    SetApplicationTitle(CUnicodeString(kUtilityTitle));
    if (!InitializeFramework(nullptr, nullptr)) {
        scope.UninstallHandler();
        return kExitStartFailed;
    }
    try {
        if (GetRunMode(CUnicodeString(arguments ? arguments : L"")) == RM_Remove)
            Uninstall();
        else
            Install();
        DeinitializeFramework();
        scope.UninstallHandler();
        return kExitDone;
    } catch (CException* e) {
        ReportException(e);
        delete e;
    }
    DeinitializeFramework();
    scope.UninstallHandler();
    return kExitFailureReported;
}

void Install() {
    const CUnicodeString installFolder = FileSystem::GetModuleFolder();
    // The list is read before anything is changed: a broken list leaves the old state alone.
    const CArray<CUnicodeString> modules = ReadModuleList(installFolder);
    ExtractOpenOffice(installFolder);
    CreateServiceProfileSettings(installFolder);
    RegisterInstallPath(installFolder);
    WriteConverterConfigs(installFolder, modules);
}

void Uninstall() {
    RemoveOpenOfficeFolder(FileSystem::GetModuleFolder());
}

}  // namespace VmAoo

// The process entry of the windowless GUI program. Framework errors on the main thread are
// thrown from here on and shown directly again while the process unwinds its static objects.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR arguments,
                    int showCommand) {
    // The utility runs elevated: from here on no library is looked for beside it or in the
    // current folder (its imports are all known libraries, which come from the system folder).
    Kst::RestrictLibrarySearchToSystemFolder();
    Kst::CThreadErrorFlags& flags = Kst::GetThreadErrorFlags();
    flags.NoExceptions = false;
    int result = -1;
    if (!flags.ErrorShown) {
        try {
            result = VmAoo::RunUtility(instance, previousInstance, arguments, showCommand);
        } catch (Kst::CException* e) {
            Kst::ReportException(e);
            delete e;
            result = -1;
        }
    }
    Kst::GetThreadErrorFlags().NoExceptions = true;
    return result;
}
