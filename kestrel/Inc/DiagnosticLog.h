#pragma once

// The diagnostic log: an optional append-only text file of everything the framework shows to the
// user and of its start-up and shut-down milestones.
//
// It is off unless the machine-wide debug setting "WriteMessageLog" (ReadMachineDebugSetting,
// Framework.h) is a true boolean; the setting is read again for every line. Lines go to
// "KestrelLog.txt" in the framework module's folder, in the ANSI code page without a byte-order
// mark: local time "HH:MM:SS ", "ProcessID:", the process id, a blank, the text and CR LF.
// A multi-line text stays one entry with its own line breaks.
//
// Logging never disturbs the caller: every failure (missing rights, a locked or read-only file)
// loses the line silently. Safe on any thread; each line is one write to a file opened for
// appending with read sharing.

namespace Kst {

void WriteLogLine(const wchar_t* text);

}  // namespace Kst
