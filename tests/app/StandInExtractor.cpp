// A stand-in for the self-extracting OpenOffice archive, built as OpenOffice4.exe for the
// utility's tests. It "extracts" OpenOffice4\program\soffice.exe beside itself, then sleeps and
// exits with the code the test asks for in StandInExtractor.txt beside it: one line
// "<exit code> <milliseconds to sleep> [empty] [done]" (no file: 0 0). The exit code is read as
// an unsigned 32-bit number, so 4294967295 gives -1. With "empty" it extracts nothing; with
// "done" it leaves StandInExtractor.done beside itself after its sleep, so a test can tell that
// it ran to its end.
// First of all it records that it started, and the show command its starter asked for, in
// StandInExtractor.started beside itself: "show <n>" with the STARTUPINFO's wShowWindow when
// STARTF_USESHOWWINDOW is set (0 is SW_HIDE), else "show default".
#include "KestrelWindows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring OwnFolder() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::string ReadSmallFile(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    char buffer[256];
    DWORD read = 0;
    const BOOL ok = ::ReadFile(file, buffer, sizeof(buffer) - 1, &read, nullptr);
    ::CloseHandle(file);
    return ok ? std::string(buffer, read) : std::string();
}

bool WriteSmallFile(const std::wstring& path, const char* text) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written,
                                nullptr);
    ::CloseHandle(file);
    return ok != FALSE;
}

// The show command the process was started with, as a line of StandInExtractor.started.
std::string ShowCommandRecord() {
    STARTUPINFOW startup;
    ::ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    ::GetStartupInfoW(&startup);
    if ((startup.dwFlags & STARTF_USESHOWWINDOW) == 0)
        return "show default\r\n";
    return "show " + std::to_string(startup.wShowWindow) + "\r\n";
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    const std::wstring folder = OwnFolder();
    if (!WriteSmallFile(folder + L"StandInExtractor.started", ShowCommandRecord().c_str()))
        return 102;
    unsigned long exitCode = 0;
    unsigned long sleepMilliseconds = 0;
    bool extractNothing = false;
    bool leaveDoneMarker = false;
    const std::string request = ReadSmallFile(folder + L"StandInExtractor.txt");
    if (!request.empty()) {
        char* rest = nullptr;
        exitCode = std::strtoul(request.c_str(), &rest, 10);
        sleepMilliseconds = std::strtoul(rest, &rest, 10);
        extractNothing = std::strstr(rest, "empty") != nullptr;
        leaveDoneMarker = std::strstr(rest, "done") != nullptr;
    }

    if (!extractNothing) {
        const std::wstring program = folder + L"OpenOffice4\\program";
        ::CreateDirectoryW((folder + L"OpenOffice4").c_str(), nullptr);
        ::CreateDirectoryW(program.c_str(), nullptr);
        if (!WriteSmallFile(program + L"\\soffice.exe", "stand-in soffice\r\n"))
            return 100;
    }

    ::Sleep(sleepMilliseconds);
    if (leaveDoneMarker && !WriteSmallFile(folder + L"StandInExtractor.done", "done\r\n"))
        return 101;
    return static_cast<int>(exitCode);
}
