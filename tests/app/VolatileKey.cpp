// VolatileKey.exe <key below HKEY_LOCAL_MACHINE>: a helper of the utility's end-to-end tests.
// Creates the key as a volatile one; the registry then refuses to create a lasting key below
// it (ERROR_CHILD_MUST_BE_VOLATILE), which is how a test makes a registry write fail.
#include "KestrelWindows.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
    HKEY key = nullptr;
    const LONG result = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, commandLine, 0, nullptr,
                                          REG_OPTION_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return static_cast<int>(result);
    ::RegCloseKey(key);
    return 0;
}
