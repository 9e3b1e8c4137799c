// Crash dumps.
#include "CrashDump.h"

#include "DllTools.h"
#include "Errors.h"
#include "File.h"
#include "Message.h"
#include "ScopedHandle.h"
#include "TempFile.h"

#include <dbghelp.h>

namespace Kst {

namespace {

// Never defined by a resource module, so its texts read as the name followed by the parameters.
const CMessageName& DumpMessage() {
    static const CMessageName name(L"WriteMiniDump message: ");
    return name;
}

const DWORD kWriterTimeout = 60000;

// The thread's exit code is an HRESULT for CheckHResult. MiniDumpWriteDump's own BOOL would read
// as S_FALSE and S_OK there, so a failed dump would pass as written.
// dbghelp.dll is not a known library: it comes from the system folder, and one that cannot be
// had fails the dump with the loader's error.
DWORD WINAPI WriteDumpThread(void* file) {
    static const CSystemFunction<decltype(&::MiniDumpWriteDump)> function(L"dbghelp.dll",
                                                                           "MiniDumpWriteDump");
    const auto writeDump = function.Get();
    if (writeDump && writeDump(::GetCurrentProcess(), ::GetCurrentProcessId(),
                               static_cast<HANDLE>(file), MiniDumpNormal, nullptr, nullptr,
                               nullptr))
        return static_cast<DWORD>(S_OK);
    const DWORD error = ::GetLastError();
    return static_cast<DWORD>(error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL);
}

}  // namespace

CUnicodeString WriteMiniDumpFile() {
    CUnicodeString path = CreateTempFileIn(GetTempRoot(), L"ndr", L"tmp");
    if (!Assert(!path.IsEmpty(), L"Src\\CrashDump", 60))
        return CUnicodeString();

    CFile file(path, OF_Create | OF_ShareExclusive | OF_ReadWrite);
    CNativeFile* nativeFile = dynamic_cast<CNativeFile*>(file.GetFileObject());
    if (!nativeFile) {
        ThrowMessage(DumpMessage(), L"ERROR. CAN'T CREATE FILE FOR CORE DUMP. CORE DUMP PATH:",
                     path.Ptr(), L"");
        return CUnicodeString();  // shown instead of thrown
    }

    CScopedKernelHandle thread(
        ::CreateThread(nullptr, 0, WriteDumpThread, nativeFile->GetHandle(), 0, nullptr));
    if (!thread) {
        ThrowMessage(DumpMessage(), L"ERROR. CAN'T CREATE THREAD FOR CORE DUMP. CORE DUMP PATH:",
                     path.Ptr(), L"");
        return CUnicodeString();
    }
    if (::WaitForSingleObject(thread.Get(), kWriterTimeout) != WAIT_OBJECT_0) {
        thread.Reset();  // not used again; the file stays registered and goes at shut-down
        ThrowMessage(DumpMessage(), L"ERROR. CORE DUMP THREAD TIMEOUT. CORE DUMP PATH:",
                     path.Ptr(), L"");
        return CUnicodeString();
    }

    file.Close();
    DWORD exitCode = 1;
    if (!::GetExitCodeThread(thread.Get(), &exitCode))
        exitCode = 1;
    thread.Reset();
    CheckHResult(static_cast<HRESULT>(exitCode));

    const CUnicodeString dumpPath = path + L".dmp";
    CommitTempFile(path, dumpPath);
    return dumpPath;
}

void WriteMiniDump() {
    try {
        const CUnicodeString path = WriteMiniDumpFile();
        if (!path.IsEmpty())
            ThrowMessage(DumpMessage(), L"CORE DUMP SAVED TO ", path.Ptr(), L"");
    } catch (CException* e) {
        ReportException(e);
        delete e;
    }
}

}  // namespace Kst
