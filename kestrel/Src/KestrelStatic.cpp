// Process-wide switches that exist from static initialisation on.
#include "Framework.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

namespace Kst {

namespace {
volatile unsigned s_debugFlags = kInitialDebugFlags;
volatile bool s_consoleMode = false;
}  // namespace

unsigned GetDebugFlags() { return s_debugFlags; }
void SetDebugFlags(unsigned flags) { s_debugFlags = flags; }

void SetConsoleApplication(bool console) { s_consoleMode = console; }
bool IsConsoleMode() { return s_consoleMode; }

void DebugTrace(const wchar_t* format, ...) {
    if (IsDebugFlagSet(DF_NoDebugTrace))
        return;
    // Plain runtime-heap storage: the trace must work before and after the memory managers.
    std::vector<wchar_t> buffer(512);
    for (;;) {
        va_list args;
        va_start(args, format);
        int written = _vsnwprintf(buffer.data(), buffer.size() - 1, format, args);
        va_end(args);
        if (written >= 0) {
            buffer[written] = L'\0';
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    ::OutputDebugStringW(buffer.data());
}

}  // namespace Kst
