// StackOverrun.exe <mode> [dump folder]: a helper of the stack-check tests (StackCheckTest.sh),
// compiled with the stack protection of every program built on the framework.
//
//   guard                  writes the stack guard of this process as "guard <hex>" to standard
//                          output: two processes must get different values
//   overrun                writes 64 bytes into an 8-byte local array and returns from that
//                          function; the stack check must end the process there
//   framework-overrun <f>  the same with the framework running as the utility runs it (event-log
//                          handler, framework started, temporary files in folder <f>): the
//                          framework's crash report, a dump and its event, is written first
//
// The process's unhandled-exception filter writes "exception <code> <instruction>" to standard
// output, where <instruction> is "ud2" when the faulting instruction is the trap the check
// executes (anything else is "other"), and ends the process with the exception code as its exit
// code; without the filter Wine would start its debugger. When the overrun function returns,
// the program writes "returned" and exits with 3. A bad command line exits with 2.
#include "Kestrel.h"

#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#if defined(_MSC_VER)
extern "C" std::uintptr_t __security_cookie;
#else
extern "C" void* __stack_chk_guard;
#endif

namespace {

const wchar_t kTitle[] = L"Kestrel stack check test";
const int kExitReturned = 3;
const int kExitUsage = 2;

void Write(const char* text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)),
                &written, nullptr);
}

std::uintptr_t StackGuard() {
#if defined(_MSC_VER)
    return __security_cookie;
#else
    return reinterpret_cast<std::uintptr_t>(__stack_chk_guard);
#endif
}

bool g_withFramework = false;

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
    if (g_withFramework)
        Kst::WriteMiniDump();
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    const unsigned char* code = static_cast<const unsigned char*>(record->ExceptionAddress);
    const bool trap = record->ExceptionCode == EXCEPTION_ILLEGAL_INSTRUCTION && code != nullptr &&
                      code[0] == 0x0F && code[1] == 0x0B;
    char line[64];
    std::snprintf(line, sizeof line, "exception 0x%08lx %s\n",
                  static_cast<unsigned long>(record->ExceptionCode), trap ? "ud2" : "other");
    Write(line);
    ::TerminateProcess(::GetCurrentProcess(), record->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The count comes through a volatile object, so that the compiler can neither see the overrun
// nor turn the loop into a call of a checked copy function: only the stack check can stop it.
volatile std::size_t g_overrunBytes = 64;

void __declspec(noinline) Overrun() {
    char buffer[8];
    volatile char* target = buffer;
    const std::size_t count = g_overrunBytes;
    for (std::size_t i = 0; i < count; ++i)
        target[i] = 'A';
    Write(buffer[0] == 'A' ? "" : "?");
}

int RunOverrun() {
    ::SetUnhandledExceptionFilter(CrashFilter);
    Overrun();
    Write("returned\n");
    return kExitReturned;
}

// As the utility's entry runs its main function: framework errors are thrown on this thread.
int RunWithFramework(const wchar_t* dumpFolder) {
    using namespace Kst;
    GetThreadErrorFlags().NoExceptions = false;
    CEventLogMessageHandler handler{CUnicodeString(kTitle)};
    CMessageHandlerScope scope(&handler, true, false);
    SetApplicationTitle(CUnicodeString(kTitle));
    if (!InitializeFramework(nullptr, nullptr))
        return 1;
    SetTempRoot(CUnicodeString(dumpFolder));
    g_withFramework = true;
    const int result = RunOverrun();
    DeinitializeFramework();
    scope.UninstallHandler();
    return result;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2)
        return kExitUsage;
    if (count == 2 && std::wcscmp(arguments[1], L"guard") == 0) {
        char line[64];
        std::snprintf(line, sizeof line, "guard %llx\n",
                      static_cast<unsigned long long>(StackGuard()));
        Write(line);
        return 0;
    }
    if (count == 2 && std::wcscmp(arguments[1], L"overrun") == 0)
        return RunOverrun();
    if (count == 3 && std::wcscmp(arguments[1], L"framework-overrun") == 0)
        return RunWithFramework(arguments[2]);
    return kExitUsage;
}
