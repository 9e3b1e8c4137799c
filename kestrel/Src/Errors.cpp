// Exceptions, internal errors and the functions that raise, check and report them.
#include "Errors.h"

#include "DiagnosticLog.h"

#include "CrashDump.h"
#include "CriticalSection.h"
#include "Framework.h"
#include "Message.h"
#include "MessageHandlers.h"
#include "PrivateAllocators.h"
#include "StringConversions.h"
#include "ThreadObject.h"
#include "UnicodeString.h"

#include <cstdlib>
#include <new>

namespace Kst {

namespace {

// Owners of the buffers the system hands out.
class CLocalBuffer {
public:
    CLocalBuffer() = default;
    // FormatMessageW takes its buffer from LocalAlloc, so LocalFree must give it back.
    ~CLocalBuffer() {
        if (m_buffer)
            ::LocalFree(m_buffer);
    }
    CLocalBuffer(const CLocalBuffer&) = delete;
    CLocalBuffer& operator=(const CLocalBuffer&) = delete;

    wchar_t* Get() const { return m_buffer; }
    // For FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER.
    LPWSTR Receive() { return reinterpret_cast<LPWSTR>(&m_buffer); }

private:
    wchar_t* m_buffer = nullptr;
};

// Owns one BSTR received from a COM call. Receive hands out the address of the bare pointer and
// frees nothing, so an object may receive only once; a string never received stays null, which
// SysFreeString accepts.
class CBstr {
public:
    CBstr() = default;
    ~CBstr() { ::SysFreeString(m_text); }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;

    BSTR Get() const { return m_text; }
    BSTR* Receive() { return &m_text; }

private:
    BSTR m_text = nullptr;
};

// A lock created on first use and never deleted: errors may be raised by static destructors.
CProcessCriticalSection& InternalErrorLock() {
    static CProcessCriticalSection lock;
    return lock;
}

// Settings are read once per process, on first use, under InternalErrorLock; SM_NotRead marks
// those still to be read.
TStopMode s_assertStopMode = SM_NotRead;
TStopMode s_errorStopMode = SM_NotRead;
TInternalErrorCallback s_internalErrorCallback = nullptr;
// Counted over all threads, hence the interlocked increment in CInternalError::ReportError.
volatile LONG s_reportedInternalErrors = 0;

const unsigned kUnthrownErrorType = MB_SYSTEMMODAL | MB_ICONERROR;

// Created once at start-up so that reporting out-of-memory never allocates.
const CUnicodeString s_notEnoughMemory(L"Not enough memory!");

CUnicodeString HexCode(DWORD code) { return CUnicodeString(L"0x") + UIntToString(code, 16); }

const wchar_t* TextOrEmpty(const wchar_t* text) { return text ? text : L""; }

void BreakForStopMode(TStopMode mode) {
    // SM_Always breaks even with no debugger attached, which normally ends the process; SM_Debug
    // does nothing then.
    if (mode == SM_Always || (mode == SM_Debug && ::IsDebuggerPresent()))
        ::DebugBreak();
}

TStopMode ReadStopMode(TStopMode& cached, const wchar_t* settingName) {
    CCriticalSectionLock lock(InternalErrorLock());
    if (cached == SM_NotRead) {
        // A check failing inside the registry read comes back here; it sees Never instead of
        // reading again.
        cached = SM_Never;
        // If the read throws, the SM_Never set above stays, and the setting is not tried again.
        cached = ParseStopMode(ReadDebugSetting(settingName).Ptr());
    }
    return cached;
}

// Takes ownership of `info` even when the exception cannot be created.
[[noreturn]] void ThrowComExceptionAdopting(HRESULT result, IErrorInfo* info) {
    // The exception's destructor releases `info`, but it exists only once the constructor has
    // finished. Until then the reference has to be released here, or a failed allocation would
    // leak it.
    CCOMException* exception;
    try {
        exception = new CCOMException(result, info);
    } catch (...) {
        if (info)
            info->Release();
        throw;
    }
    throw exception;
}

// ThrowLastErrorException without the stop mode.
void RaiseLastError(DWORD errorCode) {
    // Kept apart so that CheckLastError, which has already applied the stop mode, does not break
    // into the debugger twice. Returns normally when the error was shown instead of thrown, so
    // callers must be ready to go on.
    CErrorScope scope(CErrorScope::Raise);
    if (CanThrowErrors())
        throw new CLastErrorException(errorCode);
    ShowUnthrownError(GetLastErrorText(errorCode));
}

// Standard identifiers, spelled out so that no uuid library is needed.
const IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID kIidErrorInfo = {0x1CF2B120, 0x547D, 0x101B,
                           {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// Source lines of the checks of this file.
const int kLineFileExceptionWithoutCode = 118;
const int kLineFileExceptionWithoutCause = 196;
const int kLineUnknownInternalErrorKind = 1097;

}  // namespace

// ---------------------------------------------------------------------------------------------
// CExceptionText

static_assert(sizeof(CUnicodeString) == sizeof(void*) && alignof(CUnicodeString) <= alignof(void*),
              "CExceptionText holds exactly one string");

// The string is built by placement new in raw storage, so the compiler does not manage its
// lifetime: each constructor must build it and the destructor must end it by an explicit call. A
// null text becomes an empty string.
CExceptionText::CExceptionText(const wchar_t* text) { new (m_storage) CUnicodeString(TextOrEmpty(text)); }
CExceptionText::CExceptionText(const CUnicodeString& text) { new (m_storage) CUnicodeString(text); }
CExceptionText::~CExceptionText() { reinterpret_cast<CUnicodeString*>(m_storage)->~CUnicodeString(); }

const CUnicodeString& CExceptionText::Get() const {
    return *reinterpret_cast<const CUnicodeString*>(m_storage);
}

// ---------------------------------------------------------------------------------------------
// The exception classes

void CException::ReportError() { ShowMessage(GetMessageText().Ptr(), MB_OK); }

CUnicodeString CMemoryException::GetMessageText() const { return s_notEnoughMemory; }

void* CMemoryException::operator new(size_t size) {
    // The block comes from the private pool instead of the general heap, which may just have run
    // out. operator delete must return it to the same pool.
    return AllocPrivateBlock(static_cast<int>(size));
}

void CMemoryException::operator delete(void* block) { FreePrivateBlock(block); }

// Adding a field to CMemoryException changes its size and stops the build here; the pool's block
// size has to change with it.
static_assert(sizeof(CMemoryException) == kPrivateBlockSize,
              "a memory exception must fit an entry of the private block pool");

CUnicodeString CUserException::GetMessageText() const { return CUnicodeString(); }

// Shows nothing, and the message text is empty too: this exception unwinds the work without
// telling the user anything. ReportException also keeps it out of the log.
void CUserException::ReportError() {}

// Keeps only the address of the message name, so the name must outlive the exception; static names
// such as those passed in by the ThrowMessage callers here do. The parameters are held as strings
// of the exception's own.
CCheckException::CCheckException(const CMessageName& message, const wchar_t* param0,
                                 const wchar_t* param1, const wchar_t* param2)
    : m_message(&message), m_param0(param0), m_param1(param1), m_param2(param2) {}

const CUnicodeString& CCheckException::GetParam(int index) const {
    // An index other than 0 or 1 yields the third parameter; there is no range check.
    return index == 0 ? m_param0.Get() : index == 1 ? m_param1.Get() : m_param2.Get();
}

CUnicodeString CCheckException::GetMessageText() const {
    return m_message->Format(m_param0.Get(), m_param1.Get(), m_param2.Get());
}

CInternalError::CInternalError(const wchar_t* file, int line, int kind, DWORD errorCode)
    : m_file(file), m_line(line), m_kind(kind), m_errorCode(errorCode) {}

CUnicodeString CInternalError::GetMessageText() const {
    // Kinds 1 and 3 carry an error code, as in GetInternalErrorText. The assertion's expression
    // and comment are not stored in the exception, so this text is shorter than the one shown when
    // nothing can be thrown.
    const bool withCode = m_kind == 1 || m_kind == 3;
    const CUnicodeString text =
        withCode ? GetMessageTextOrDefault(MSG_INTERNAL_ERROR_WITH_CODE,
                                           L"Internal Program Error:\n%0, %1.\nError code: %2")
                 : GetMessageTextOrDefault(MSG_INTERNAL_ERROR, L"Internal Program Error:\n%0, %1.");
    const CUnicodeString file(TextOrEmpty(m_file));
    if (withCode)
        return text.SubstituteParams(file, IntToString(m_line), HexCode(m_errorCode));
    return text.SubstituteParams(file, IntToString(m_line));
}

void CInternalError::ReportError() {
    const LONG reported = ::InterlockedIncrement(&s_reportedInternalErrors);
    const CUnicodeString text = GetMessageText();
    // The first two reports, counted 1 and 2, offer only OK. From the third on the box also has
    // Cancel, which ends the process.
    if (reported < 3) {
        ShowMessage(text.Ptr(), kUnthrownErrorType);
        return;
    }
    // Repeated internal errors usually mean a loop the user cannot leave otherwise.
    if (ShowMessage(text.Ptr(), kUnthrownErrorType | MB_OKCANCEL) == IDCANCEL)
        std::abort();
}

CUnicodeString CLastErrorException::GetMessageText() const { return GetLastErrorText(m_errorCode); }

CCOMException::~CCOMException() {
    if (m_info)
        m_info->Release();
}

CUnicodeString CCOMException::GetMessageText() const { return GetComErrorText(m_info, m_result); }

// ---------------------------------------------------------------------------------------------
// CFileException

namespace {

struct CCauseRow {
    DWORD ErrorCode;
    TFileExceptionCause Cause;
};

// Grouped by cause, not sorted by code, so it is searched from the top and the first match counts.
// Similar codes may differ in cause: 80 gives FE_AccessDenied, but 183 gives FE_AlreadyExists.
const CCauseRow kCauseTable[] = {
    {2, FE_FileNotFound}, {6, FE_FileNotFound}, {18, FE_FileNotFound}, {107, FE_FileNotFound},
    {3, FE_BadPath}, {15, FE_BadPath}, {17, FE_BadPath}, {34, FE_BadPath}, {52, FE_BadPath},
    {53, FE_BadPath}, {55, FE_BadPath}, {67, FE_BadPath}, {70, FE_BadPath}, {85, FE_BadPath},
    {111, FE_BadPath}, {123, FE_BadPath}, {124, FE_BadPath}, {125, FE_BadPath},
    {144, FE_BadPath}, {154, FE_BadPath}, {161, FE_BadPath}, {206, FE_BadPath},
    {208, FE_BadPath}, {267, FE_BadPath},
    {4, FE_TooManyOpenFiles}, {36, FE_TooManyOpenFiles}, {68, FE_TooManyOpenFiles},
    {113, FE_TooManyOpenFiles},
    {5, FE_AccessDenied}, {12, FE_AccessDenied}, {19, FE_AccessDenied}, {29, FE_AccessDenied},
    {54, FE_AccessDenied}, {58, FE_AccessDenied}, {64, FE_AccessDenied}, {65, FE_AccessDenied},
    {71, FE_AccessDenied}, {80, FE_AccessDenied}, {82, FE_AccessDenied}, {86, FE_AccessDenied},
    {170, FE_AccessDenied}, {999, FE_AccessDenied},
    {11, FE_InvalidFile}, {26, FE_InvalidFile}, {60, FE_InvalidFile}, {66, FE_InvalidFile},
    {114, FE_InvalidFile}, {182, FE_InvalidFile}, {191, FE_InvalidFile}, {193, FE_InvalidFile},
    {16, FE_RemoveCurrentDir},
    {62, FE_DirectoryFull},
    {24, FE_BadSeek}, {25, FE_BadSeek}, {27, FE_BadSeek}, {30, FE_BadSeek}, {131, FE_BadSeek},
    {132, FE_BadSeek},
    {20, FE_HardIO}, {21, FE_HardIO}, {22, FE_HardIO}, {23, FE_HardIO}, {57, FE_HardIO},
    {59, FE_HardIO}, {88, FE_HardIO}, {117, FE_HardIO}, {995, FE_HardIO}, {996, FE_HardIO},
    {997, FE_HardIO},
    {32, FE_SharingViolation},
    {33, FE_LockViolation}, {108, FE_LockViolation}, {167, FE_LockViolation},
    {39, FE_DiskFull}, {112, FE_DiskFull},
    {38, FE_EndOfFile},
    {183, FE_AlreadyExists},
    {145, FE_DirNotEmpty},
};

const CMessageName& CauseMessage(int cause) {
    switch (cause) {
    case FE_FileNotFound: return ERR_FILE_NOT_FOUND;
    case FE_BadPath: return ERR_FILE_BAD_PATH;
    case FE_TooManyOpenFiles: return ERR_FILE_TOO_MANY_OPEN_FILES;
    case FE_AccessDenied: return ERR_FILE_ACCESS_DENIED;
    case FE_InvalidFile: return ERR_FILE_INVALID_FILE;
    case FE_RemoveCurrentDir: return ERR_FILE_REMOVE_CURRENT_DIR;
    case FE_DirectoryFull: return ERR_FILE_DIRECTORY_FULL;
    case FE_BadSeek: return ERR_FILE_BAD_SEEK;
    case FE_HardIO: return ERR_FILE_HARD_IO;
    case FE_SharingViolation: return ERR_FILE_SHARING_VIOLATION;
    case FE_LockViolation: return ERR_FILE_LOCK_VIOLATION;
    case FE_DiskFull: return ERR_FILE_DISK_FULL;
    case FE_EndOfFile: return ERR_FILE_END_OF_FILE;
    case FE_AlreadyExists: return ERR_FILE_ALREADY_EXISTS;
    case FE_DirNotEmpty: return ERR_DIR_NOT_EMPTY;
    // Takes unlisted causes as well as FE_Generic. GetMessageText deals with FE_Generic before
    // calling here, because that message is formatted with a second parameter.
    default: return ERR_FILE_GENERIC;
    }
}

}  // namespace

TFileExceptionCause GetFileExceptionCause(DWORD win32Error) {
    for (const CCauseRow& row : kCauseTable)
        if (row.ErrorCode == win32Error)
            return row.Cause;
    // An unlisted code is not lost: for FE_Generic the message text adds the system's own
    // description of the code.
    return FE_Generic;
}

CFileException::CFileException(DWORD win32Error, const CUnicodeString& path)
    : m_errorCode(win32Error), m_cause(win32Error ? GetFileExceptionCause(win32Error) : 0),
      m_path(path) {
    // Code 0 means that the caller had no error to report. The cause is then 0, which is no valid
    // cause, and GetMessageText checks for it again in case the object was built all the same.
    Assert(win32Error != 0, L"Src\\Errors", kLineFileExceptionWithoutCode);
}

// No system code is known here, so it is 0; with FE_Generic the message then gets the
// unknown-error text that GetLastErrorText makes for 0.
CFileException::CFileException(TFileExceptionCause cause, const CUnicodeString& path)
    : m_errorCode(0), m_cause(cause), m_path(path) {}

CUnicodeString CFileException::GetMessageText() const {
    int cause = m_cause;
    if (cause == 0) {
        Assert(false, L"Src\\Errors", kLineFileExceptionWithoutCause);
        cause = FE_Generic;
    }
    // A number outside the enumeration, possible through a cast, is treated as generic.
    if (cause < FE_Generic || cause > FE_DirNotEmpty)
        cause = FE_Generic;
    if (cause == FE_Generic)
        return ERR_FILE_GENERIC.Format(m_path.Get(), GetLastErrorText(m_errorCode));
    return CauseMessage(cause).Format(m_path.Get());
}

// ---------------------------------------------------------------------------------------------
// CErrorInfoImpl

CErrorInfoImpl::CErrorInfoImpl(const CUnicodeString& source, const CUnicodeString& description,
                               const CUnicodeString& helpFile, DWORD helpContext)
    : m_referenceCount(0), m_source(source), m_description(description), m_helpFile(helpFile),
      m_helpContext(helpContext) {}

// The count starts at 0, so the creator must call AddRef before handing the object on; otherwise
// the first Release would take it to -1 and never delete it. A record without a source gets the
// application title.
CErrorInfoImpl::CErrorInfoImpl(const CErrorInfoRecord& record)
    : m_referenceCount(0),
      m_source(record.Source ? CUnicodeString(record.Source) : GetApplicationTitle()),
      m_description(record.Description), m_helpFile(record.HelpFile),
      m_helpContext(record.HelpContext) {}

HRESULT CErrorInfoImpl::QueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, kIidUnknown) || IsEqualIID(iid, kIidErrorInfo)) {
        *object = static_cast<IErrorInfo*>(this);
        // The pointer handed out carries its own reference, which the caller must release.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CErrorInfoImpl::AddRef() {
    return static_cast<ULONG>(::InterlockedIncrement(&m_referenceCount));
}

ULONG CErrorInfoImpl::Release() {
    // The result is kept in a local because the object may be gone after `delete this`; reading
    // the member again would touch freed memory.
    const LONG count = ::InterlockedDecrement(&m_referenceCount);
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

HRESULT CErrorInfoImpl::GetGUID(GUID*) { return E_NOTIMPL; }

namespace {
// Gives the caller a new BSTR, which the caller must free. A null from SysAllocString means that
// memory ran out, since an empty text still yields a valid, zero-length BSTR.
HRESULT CopyToBstr(const CUnicodeString& text, BSTR* result) {
    if (!result)
        return E_POINTER;
    *result = ::SysAllocString(text.Ptr());
    return *result ? S_OK : E_OUTOFMEMORY;
}
}  // namespace

HRESULT CErrorInfoImpl::GetSource(BSTR* source) { return CopyToBstr(m_source.Get(), source); }

HRESULT CErrorInfoImpl::GetDescription(BSTR* description) {
    return CopyToBstr(m_description.Get(), description);
}

HRESULT CErrorInfoImpl::GetHelpFile(BSTR* helpFile) { return CopyToBstr(m_helpFile.Get(), helpFile); }

HRESULT CErrorInfoImpl::GetHelpContext(DWORD* helpContext) {
    if (!helpContext)
        return E_POINTER;
    *helpContext = m_helpContext;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Error scopes

CErrorScopeFlags& GetErrorScopeFlags() {
    // Never destroyed: static destructors may still raise errors.
    static CThreadObject<CErrorScopeFlags>* const flags =
        new CThreadObject<CErrorScopeFlags>(CErrorScopeFlags{false, false});
    return flags->Get();
}

CErrorScope::CErrorScope(TKind kind) : m_managerSwitch(), m_saved(GetErrorScopeFlags()) {
    // Only a report inside a report is fatal. Raising while reporting, or raising while raising,
    // is allowed.
    if (kind == Report && m_saved.InErrorReport) {
        // Showing an error failed while another was being shown: nothing can be trusted any more.
        ShowMessage(L"Double internal error!\nApplication terminated.", kUnthrownErrorType);
        std::abort();
    }
    CErrorScopeFlags& flags = GetErrorScopeFlags();
    // Flags are only added, so an inner scope keeps what the outer ones have set. A Raise scope
    // inside a Report scope has both flags true, and its end brings back InErrorReport alone.
    flags.InErrorReport = m_saved.InErrorReport || kind == Report;
    flags.InErrorRaise = m_saved.InErrorRaise || kind == Raise;
}

// Also runs when an exception leaves the scope, so a throw does not leave the flags set. Scopes
// must end in reverse order of their start, as local variables do, or an older state would be
// restored.
CErrorScope::~CErrorScope() { GetErrorScopeFlags() = m_saved; }

// ---------------------------------------------------------------------------------------------
// Raising and checking

void ThrowMemoryException() {
    CErrorScope scope(CErrorScope::Raise);
    // Has its own debug flag and does not read the error stop mode. CanThrowErrors is not asked
    // either: this function throws in every case.
    if (IsDebugFlagSet(DF_BreakOnMemoryException))
        ::DebugBreak();
    throw new CMemoryException;
}

void ThrowLastErrorException(DWORD errorCode) {
    ApplyErrorStopMode();
    RaiseLastError(errorCode);
}

void CheckLastError(bool succeeded) {
    if (succeeded)
        return;
    // Must be read before anything else: applying the stop mode may read a setting, and that can
    // overwrite the thread's last error.
    const DWORD errorCode = ::GetLastError();
    ApplyErrorStopMode();
    // Out of memory gets its own exception, which needs no heap block for itself.
    if (errorCode == ERROR_NOT_ENOUGH_MEMORY)
        ThrowMemoryException();
    RaiseLastError(errorCode);
}

void ThrowMessage(const CMessageName& message, const wchar_t* param0, const wchar_t* param1,
                  const wchar_t* param2) {
    ApplyErrorStopMode();
    CErrorScope scope(CErrorScope::Raise);
    // Where throwing is not allowed the message is shown and the function returns, so code after a
    // call must still leave its own function properly, as WriteMiniDumpFile does with its return
    // statements.
    if (CanThrowErrors())
        throw new CCheckException(message, param0, param1, param2);
    ShowUnthrownError(message.Format(CUnicodeString(TextOrEmpty(param0)),
                                     CUnicodeString(TextOrEmpty(param1)),
                                     CUnicodeString(TextOrEmpty(param2))));
}

void CheckMessage(bool condition, const CMessageName& message, const wchar_t* param0,
                  const wchar_t* param1) {
    if (!condition)
        ThrowMessage(message, param0, param1, L"");
}

void ThrowUserException() {
    // Raised without the error stop mode and without asking CanThrowErrors.
    CErrorScope scope(CErrorScope::Raise);
    throw new CUserException;
}

void ThrowFileException(DWORD win32Error, const CUnicodeString& path) {
    CErrorScope scope(CErrorScope::Raise);
    // Throws whatever CanThrowErrors would say, unlike ThrowMessage. With code 0 the assertion in
    // the constructor may raise an internal error in its place.
    throw new CFileException(win32Error, path);
}

void ThrowFileException(TFileExceptionCause cause, const CUnicodeString& path) {
    CErrorScope scope(CErrorScope::Raise);
    throw new CFileException(cause, path);
}

void ThrowComException(HRESULT result, IErrorInfo* info, bool addRef) {
    CErrorScope scope(CErrorScope::Raise);
    // With `addRef` the caller keeps its own reference and the exception gets another. Without it
    // the caller's reference passes to the exception and must not be released again.
    if (info && addRef)
        info->AddRef();
    ThrowComExceptionAdopting(result, info);
}

void ThrowComException(HRESULT result, const CUnicodeString& description,
                       const CUnicodeString& helpFile, DWORD helpContext) {
    CErrorScope scope(CErrorScope::Raise);
    IErrorInfo* info = new CErrorInfoImpl(GetApplicationTitle(), description, helpFile, helpContext);
    // Takes the count from 0 to 1. This single reference goes to the exception, whose destructor
    // releases it and so deletes the object.
    info->AddRef();
    ThrowComExceptionAdopting(result, info);
}

void CheckHResult(HRESULT result) {
    // Every non-negative result counts as success, S_FALSE (1) included; 0x80070005 is negative as
    // an HRESULT and is raised.
    if (result >= 0)
        return;
    if (result == E_OUTOFMEMORY)
        ThrowMemoryException();
    ThrowComError(result);
}

void ThrowComError(HRESULT result) {
    ApplyErrorStopMode();
    CErrorScope scope(CErrorScope::Raise);
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over its reference and clears the thread's error object, so the details
    // can be fetched only once. S_FALSE means that there is none.
    if (::GetErrorInfo(0, &info) != S_OK)
        info = nullptr;
    // The exception takes over `info` and control does not come back. Below this line the
    // reference still belongs to this function, which must release it on both ways out.
    if (CanThrowErrors())
        ThrowComExceptionAdopting(result, info);
    CUnicodeString text;
    try {
        text = GetComErrorText(info, result);
    } catch (...) {
        if (info)
            info->Release();
        throw;
    }
    if (info)
        info->Release();
    ShowUnthrownError(text);
}

void ShowUnthrownError(const CUnicodeString& text) {
    // If showing the message itself leads to another unthrown error, the nested Report scope ends
    // the process instead of opening boxes without end.
    CErrorScope scope(CErrorScope::Report);
    ShowMessage(text.Ptr(), kUnthrownErrorType);
    // Lets code on this thread find out that an error was shown, since no exception tells it so.
    GetThreadErrorFlags().ErrorShown = true;
}

void ReportException(CException* e) {
    CMessageHandlerLock lock;
    // The log line is written before the handler runs, so it does not depend on a handler being
    // set or returning. The exception is not deleted here; that stays with the caller, as in
    // WriteMiniDump.
    if (!dynamic_cast<CUserException*>(e))
        WriteLogLine(e->GetMessageText().Ptr());
    if (CMessageHandler* handler = GetMessageHandler())
        handler->ReportException(e);
}

CUnicodeString GetLastErrorText(DWORD errorCode) {
    // For code 0 the system would supply its text for success, which would mislead in an error
    // message.
    if (errorCode == 0)
        return ERR_UNKNOWN_LAST_ERROR_TEXT.Format(CUnicodeString(L"0"));
    CLocalBuffer buffer;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
        nullptr, errorCode, 0, buffer.Receive(), 0, nullptr);
    // The text is passed on with whatever line end the system put on it; GetComErrorText removes
    // it.
    if (length != 0 && buffer.Get())
        return CUnicodeString(buffer.Get(), static_cast<int>(length));
    return ERR_UNKNOWN_LAST_ERROR_TEXT.Format(UIntToString(errorCode, 16));
}

CUnicodeString GetComErrorText(IErrorInfo* info, HRESULT result) {
    if (info) {
        CBstr description;
        // A description from the error object comes first, as it tells more than the bare code.
        // One that is missing or empty falls through to the system's text.
        if (SUCCEEDED(info->GetDescription(description.Receive())) && description.Get()) {
            CUnicodeString text(description.Get());
            if (!text.IsEmpty())
                return text;
        }
    }
    // An HRESULT of the Win32 facility wraps a plain system code, which is taken out again:
    // 0x80070005 masked gives 0x00070000, so code 5 is looked up. For 0x80004005 the masked value
    // is 0, and the whole number is used.
    const DWORD code = (static_cast<DWORD>(result) & 0x1FFF0000) == 0x00070000
                           ? static_cast<DWORD>(result) & 0xFFFF
                           : static_cast<DWORD>(result);
    CLocalBuffer buffer;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                         LANG_USER_DEFAULT, buffer.Receive(), 0, nullptr);
    if (length != 0 && buffer.Get()) {
        // Removes one closing line break, so that the text can stand inside another message. A
        // text of 19 characters ending in CR LF goes to 18 and then 17.
        int end = static_cast<int>(length);
        if (end > 0 && buffer.Get()[end - 1] == L'\n')
            --end;
        if (end > 0 && buffer.Get()[end - 1] == L'\r')
            --end;
        return CUnicodeString(buffer.Get(), end);
    }
    // Shows the full HRESULT, not the shortened code, so that facility and severity stay visible.
    return ERR_UNKNOWN_COM_ERROR.Format(UIntToString(static_cast<unsigned>(result), 16));
}

// ---------------------------------------------------------------------------------------------
// Internal errors

TStopMode ParseStopMode(const wchar_t* text) {
    // Case is ignored, and a null, empty or unknown text means Never, so a mistyped setting does
    // not stop the program.
    const CUnicodeString mode(TextOrEmpty(text));
    if (mode.CompareNoCase(L"Always") == 0)
        return SM_Always;
    if (mode.CompareNoCase(L"Debug") == 0)
        return SM_Debug;
    return SM_Never;
}

TStopMode GetAssertStopMode() { return ReadStopMode(s_assertStopMode, L"AssertStopMode"); }
TStopMode GetErrorStopMode() { return ReadStopMode(s_errorStopMode, L"ErrorStopMode"); }

// Called at the point of failure, before any throw, so that a debugger still sees the whole call
// stack.
void ApplyErrorStopMode() { BreakForStopMode(GetErrorStopMode()); }

void SetInternalErrorCallback(TInternalErrorCallback callback) {
    CCriticalSectionLock lock(InternalErrorLock());
    s_internalErrorCallback = callback;
}

TInternalErrorCallback GetInternalErrorCallback() {
    CCriticalSectionLock lock(InternalErrorLock());
    // Hands out a copy of the pointer, so that InternalError calls it after the lock is released.
    // A callback replaced at that moment may therefore still be called once more.
    return s_internalErrorCallback;
}

CUnicodeString GetInternalErrorText(int kind, const wchar_t* comment, const wchar_t* expression,
                                    const wchar_t* file, int line, DWORD errorCode) {
    CUnicodeString text;
    switch (kind) {
    case 0:
        text = GetMessageTextOrDefault(
            MSG_ASSERT, L"Internal Program Error:\nAssertion failed: ( %0 )\n%2, %3.\n( %1 ).");
        break;
    case 1:
        text = GetMessageTextOrDefault(MSG_ASSERTLASTERROR,
                                       L"Internal Program Error:\nAssertion failed: ( %0 )\n%2, "
                                       L"%3.\n( %1 ).\nError code: %4 - %5");
        break;
    case 2:
        text = GetMessageTextOrDefault(
            MSG_PRESUME, L"Internal Program Error:\nPresumption failed: ( %0 )\n%2, %3.\n( %1 ).");
        break;
    case 3:
        text = GetMessageTextOrDefault(MSG_PRESUMELASTERROR,
                                       L"Internal Program Error:\nPresumption failed: ( %0 )\n%2, "
                                       L"%3.\n( %1 ).\nError code: %4 - %5");
        break;
    default:
        // After this the text stays empty if the assertion returns.
        Assert(false, L"Src\\Errors", kLineUnknownInternalErrorKind);
        break;
    }
    const bool withCode = kind == 1 || kind == 3;
    // The order must match the placeholders: %0 expression, %1 comment, %2 file, %3 line, %4 code
    // and %5 its description. The last is passed only for kinds 1 and 3, so the system is not
    // asked about a code that means nothing.
    const CUnicodeString params[6] = {
        CUnicodeString(TextOrEmpty(expression)),
        CUnicodeString(TextOrEmpty(comment)),
        CUnicodeString(TextOrEmpty(file)),
        IntToString(line),
        HexCode(errorCode),
        withCode ? GetLastErrorText(errorCode) : CUnicodeString(),
    };
    return text.SubstituteParams(params, withCode ? 6 : 5);
}

void InternalError(int kind, const wchar_t* comment, const wchar_t* expression, const wchar_t* file,
                   int line, DWORD errorCode) {
    // The dump comes first, before the callback or a debugger break can change the state.
    // WriteMiniDump catches and reports its own CException errors, so these do not replace the one
    // being raised.
    if (IsDebugFlagSet(DF_CreateMinidumpOnInternalError))
        WriteMiniDump();
    if (TInternalErrorCallback callback = GetInternalErrorCallback())
        callback(kind, comment, expression, file, line, errorCode);
    BreakForStopMode(GetAssertStopMode());

    CErrorScope scope(CErrorScope::Raise);
    if (CanThrowErrors())
        throw new CInternalError(file, line, kind, errorCode);
    // Only this path and the callback use `comment` and `expression`; the exception carries just
    // file, line, kind and code. After the box is closed, control returns to the failed check.
    ShowUnthrownError(GetInternalErrorText(kind, comment, expression, file, line, errorCode));
}

}  // namespace Kst
