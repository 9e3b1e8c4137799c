// The diagnostic log.
#include "DiagnosticLog.h"

#include "Errors.h"
#include "File.h"
#include "FileSystem.h"
#include "Framework.h"
#include "AnsiString.h"
#include "StringConversions.h"
#include "DateTime.h"
#include "UnicodeString.h"

namespace Kst {

namespace {

bool IsLogSwitchedOn() {
    bool on = false;
    return ReadMachineDebugSetting(L"WriteMessageLog").ParseBool(on) && on;
}

// Set while this thread writes a line: a failure inside the writer that shows a message (an
// internal error where nothing may be thrown) would otherwise log again without end.
thread_local bool t_writingLine = false;

class CWritingLineScope {
public:
    CWritingLineScope() { t_writingLine = true; }
    ~CWritingLineScope() { t_writingLine = false; }
};

}  // namespace

void WriteLogLine(const wchar_t* text) {
    if (t_writingLine)
        return;
    CWritingLineScope scope;
    CFile file;
    try {
        if (!IsLogSwitchedOn())
            return;
        const CUnicodeString path =
            FileSystem::MergePath(FileSystem::GetFrameworkModuleFolder(), L"KestrelLog.txt");
        file.Open(path, OF_Create | OF_NoTruncate | OF_ShareRead | OF_Write);
        file.Seek(0, SO_End);

        CUnicodeString line = CDateTime::Now().FormatLocal(L"%H:%M:%S ");
        line += L"ProcessID:";
        line += UIntToString(::GetCurrentProcessId());
        line += L' ';
        line += text ? text : L"";
        line += L"\r\n";
        const CAnsiString bytes(line);
        file.Write(bytes.Ptr(), bytes.Length());
        file.Close();
    } catch (CException* e) {
        delete e;
        file.Abort();  // a close failure must not be reported either
    }
}

}  // namespace Kst
