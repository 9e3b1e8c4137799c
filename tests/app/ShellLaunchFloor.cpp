// The least a program can do to run the archive the way the utility must: one ShellExecuteExW
// with the utility's structure, a wait and the exit code, and no framework. Under Wine most of
// a launching program's cost is loading shell32 and what it imports (user32's start-up above
// all), so the utility's benchmark measures its own cost against this program: what is left is
// the framework's start-up, the file and registry work and the shut-down.
//
// ShellLaunchFloor.exe runs OpenOffice4.exe beside itself and exits with its exit code.
#include <windows.h>
#include <shellapi.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring archive(path, length);
    archive = archive.substr(0, archive.find_last_of(L"\\/") + 1) + L"OpenOffice4.exe";

    SHELLEXECUTEINFOW info;
    ::ZeroMemory(&info, sizeof(info));
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpFile = archive.c_str();
    info.nShow = SW_HIDE;
    if (::ShellExecuteExW(&info) != TRUE)
        return -1;
    DWORD code = 1;
    if (::WaitForSingleObject(info.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(info.hProcess, &code))
        code = static_cast<DWORD>(-1);
    ::CloseHandle(info.hProcess);
    return static_cast<int>(code);
}
