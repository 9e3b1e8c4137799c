#pragma once

// Crash dumps: a snapshot of the process written by dbghelp's MiniDumpWriteDump, for the
// developer who has to find out what led to an internal error. InternalError writes one first
// when the debug flag DF_CreateMinidumpOnInternalError is set.
//
// The dump is written by a thread of its own (a process cannot reliably dump the thread that
// calls MiniDumpWriteDump) into a new temporary file "ndr*.tmp" of the temporary-files folder,
// which then becomes "<that name>.dmp" and stays after the process ends. Several threads may
// write dumps at once; each uses its own file.

#include "UnicodeString.h"

namespace Kst {

// Writes a dump and reports the outcome through ReportException: on success the message
// "WriteMiniDump message:  CORE DUMP SAVED TO  <path> " (an undefined message name followed by
// its parameters), otherwise the failure. Never throws.
void WriteMiniDump();

// Writes a dump and returns its path. Failures throw: the dump writer's own messages (file or
// thread not created, the thread timing out after 60 seconds), file exceptions, and the
// writer's failure as a COM error.
CUnicodeString WriteMiniDumpFile();

}  // namespace Kst
