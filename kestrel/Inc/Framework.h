// Process-wide switches of the framework: the debug flag word, the console flag and the debugger
// trace.
//
// The flag word starts as 0x148 and is read without a lock; start-up fills it from the registry.
#pragma once

#include "KestrelWindows.h"

namespace Kst {

// Bits of the debug flag word.
enum TDebugFlag : unsigned {
    DF_KeepTempFiles = 0x1,
    DF_SaveUndefinedMessages = 0x2,
    DF_WalkHeapOnLeaks = 0x4,
    DF_EnableHeapSwitching = 0x8,
    DF_ShowHeapMemoryLeaks = 0x10,
    DF_BreakOnMemoryException = 0x20,
    DF_Reserved40 = 0x40,
    DF_UnloadLibraries = 0x80,
    DF_CheckAllResourceModulesExistance = 0x100,
    DF_ReportMemoryErrorInMessageBox = 0x200,
    DF_SaveAllMessages = 0x400,
    DF_CheckMessagesParamsCount = 0x800,
    DF_Reserved1000 = 0x1000,
    DF_NoDebugTrace = 0x2000,
    DF_RecordClassUsers = 0x4000,
    DF_CreateMinidumpOnInternalError = 0x8000,
};

const unsigned kInitialDebugFlags = 0x148;

unsigned GetDebugFlags();
void SetDebugFlags(unsigned flags);
inline bool IsDebugFlagSet(unsigned flag) { return (GetDebugFlags() & flag) != 0; }

// The console flag: set by console programs; while it is set, fatal errors show no message box.
void SetConsoleApplication(bool console);
bool IsConsoleMode();

// Formats like wide printf (a buffer from 512 characters, doubled until the text fits) and
// writes the text with OutputDebugStringW. Silent while DF_NoDebugTrace is set.
void DebugTrace(const wchar_t* format, ...);

}  // namespace Kst
