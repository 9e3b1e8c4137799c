// Framework exceptions, internal errors and the functions that raise, check and report them.
//
// Every failure travels as an exception object created with new and thrown by pointer. The code
// that catches a CException* owns it: it reports it (ReportException) or not, and deletes it.
// The catch idiom of every top-level loop is
//
//     catch (CException* e) { ReportException(e); delete e; }
//
// Throwing is allowed while the process-wide switch ThrowInternalErrors is on and the calling
// thread's NoExceptions flag is off (CanThrowErrors, Framework.h). Otherwise the raising
// functions below that may return show the text at once in a system-modal error box, set the
// thread's ErrorShown flag and return normally; their callers must tolerate that return.
// ThrowMemoryException, ThrowUserException, ThrowFileException and ThrowComException always throw.
//
// Broken programming assumptions go to InternalError with the source text and line that identify
// the check (for example L"Src\\UnicodeString", 740). The Assert helpers are how the framework
// spells a check: they return the condition, so that a caller can abandon the operation when
// InternalError returns instead of throwing.
//
// Thread safety: any thread may raise. Per-thread state (error scope, error flags) lives in
// thread objects; the internal-error counter is interlocked; the stop modes and the callback sit
// under the internal-error lock; ReportException holds the message-handler lock.
#pragma once

#include "KestrelWindows.h"
#include "Alloc.h"

#include <oaidl.h>

namespace Kst {

class CMessageName;
class CUnicodeString;

// A CUnicodeString member for the exception classes. The string header includes this one, so the
// classes here cannot hold the string type itself; this holder has its size and keeps a counted
// reference to the text.
class CExceptionText {
public:
    explicit CExceptionText(const wchar_t* text);  // null is empty
    explicit CExceptionText(const CUnicodeString& text);
    ~CExceptionText();
    CExceptionText(const CExceptionText&) = delete;
    CExceptionText& operator=(const CExceptionText&) = delete;

    const CUnicodeString& Get() const;

private:
    alignas(void*) unsigned char m_storage[sizeof(void*)];
};

// ---------------------------------------------------------------------------------------------
// The exception classes

// Base of all framework exceptions; allocated from the runtime heap, never from the thread's
// current memory manager.
class CException : public CAllocatedOn<RuntimeHeap> {
public:
    virtual ~CException() = default;
    // The user-visible text.
    virtual CUnicodeString GetMessageText() const = 0;
    // Shows the text: ShowMessage(GetMessageText(), MB_OK).
    virtual void ReportError();

protected:
    CException() = default;
    CException(const CException&) = default;
    CException& operator=(const CException&) = default;
};

// Out of memory. Its storage comes from a fixed pool of 64 entries, so raising it never needs
// the heap; the 65th simultaneous instance ends the process.
class CMemoryException : public CException {
public:
    CUnicodeString GetMessageText() const override;  // "Not enough memory!", shared, no allocation

    static void* operator new(size_t size);
    static void operator delete(void* block);
};

// The silent exception: empty text; reporting it shows and logs nothing.
class CUserException : public CException {
public:
    CUnicodeString GetMessageText() const override;
    void ReportError() override;
};

// A named message with up to three parameters (ThrowMessage). The message name is static and
// not owned.
class CCheckException : public CException {
public:
    // Null parameters count as empty.
    CCheckException(const CMessageName& message, const wchar_t* param0, const wchar_t* param1,
                    const wchar_t* param2);

    const CMessageName& GetMessageName() const { return *m_message; }
    const CUnicodeString& GetParam(int index) const;  // 0..2

    // The message formatted with the three parameters.
    CUnicodeString GetMessageText() const override;

private:
    const CMessageName* m_message;
    CExceptionText m_param0;
    CExceptionText m_param1;
    CExceptionText m_param2;
};

// A broken assumption: kind 0 assertion, 1 assertion with error code, 2 presumption,
// 3 presumption with error code. The file text is static and not owned.
class CInternalError : public CException {
public:
    CInternalError(const wchar_t* file, int line, int kind, DWORD errorCode);

    const wchar_t* GetFile() const { return m_file; }
    int GetLine() const { return m_line; }
    int GetKind() const { return m_kind; }
    DWORD GetErrorCode() const { return m_errorCode; }

    // "Internal Program Error:\n<file>, <line>." and for kinds 1 and 3 a third line
    // "Error code: 0x<hex>" (MSG_INTERNAL_ERROR / MSG_INTERNAL_ERROR_WITH_CODE while the framework
    // is usable and a resource module defines them).
    CUnicodeString GetMessageText() const override;

    // Counts the report process-wide. The first two are shown with an OK button; from the third
    // on the box asks OK/Cancel and Cancel ends the process at once.
    void ReportError() override;

private:
    const wchar_t* m_file;
    int m_line;
    int m_kind;
    DWORD m_errorCode;
};

// A failed Win32 call; the text is GetLastErrorText(code).
class CLastErrorException : public CException {
public:
    explicit CLastErrorException(DWORD errorCode) : m_errorCode(errorCode) {}
    DWORD GetErrorCode() const { return m_errorCode; }
    CUnicodeString GetMessageText() const override;

private:
    DWORD m_errorCode;
};

// A failed COM call with the error object that described it (may be null). The exception owns
// one reference to the error object and releases it when deleted.
class CCOMException : public CException {
public:
    // Adopts the caller's reference to `info`.
    CCOMException(HRESULT result, IErrorInfo* info) : m_result(result), m_info(info) {}
    ~CCOMException() override;
    CCOMException(const CCOMException&) = delete;
    CCOMException& operator=(const CCOMException&) = delete;

    HRESULT GetResult() const { return m_result; }
    IErrorInfo* GetErrorInfo() const { return m_info; }  // not add-refed
    // GetComErrorText(info, result).
    CUnicodeString GetMessageText() const override;

private:
    HRESULT m_result;
    IErrorInfo* m_info;
};

// Causes of a file exception; each names the message shown with the path as %0.
enum TFileExceptionCause : int {
    FE_Generic = 1,             // ERR_FILE_GENERIC, %1 the system text of the Win32 code
    FE_FileNotFound = 2,        // ERR_FILE_NOT_FOUND
    FE_BadPath = 3,             // ERR_FILE_BAD_PATH
    FE_TooManyOpenFiles = 4,    // ERR_FILE_TOO_MANY_OPEN_FILES
    FE_AccessDenied = 5,        // ERR_FILE_ACCESS_DENIED
    FE_InvalidFile = 6,         // ERR_FILE_INVALID_FILE
    FE_RemoveCurrentDir = 7,    // ERR_FILE_REMOVE_CURRENT_DIR
    FE_DirectoryFull = 8,       // ERR_FILE_DIRECTORY_FULL
    FE_BadSeek = 9,             // ERR_FILE_BAD_SEEK
    FE_HardIO = 10,             // ERR_FILE_HARD_IO
    FE_SharingViolation = 11,   // ERR_FILE_SHARING_VIOLATION
    FE_LockViolation = 12,      // ERR_FILE_LOCK_VIOLATION
    FE_DiskFull = 13,           // ERR_FILE_DISK_FULL
    FE_EndOfFile = 14,          // ERR_FILE_END_OF_FILE
    FE_AlreadyExists = 15,      // ERR_FILE_ALREADY_EXISTS
    FE_DirNotEmpty = 16,        // ERR_DIR_NOT_EMPTY
};

// The cause a Win32 error code maps to; FE_Generic for every code without a cause of its own.
TFileExceptionCause GetFileExceptionCause(DWORD win32Error);

// A failed file operation on `path`.
class CFileException : public CException {
public:
    // The cause comes from the code. Code 0 is a programming error: an internal error, and the
    // cause is stored as 0 (its text is then that of FE_Generic after another internal error).
    CFileException(DWORD win32Error, const CUnicodeString& path);
    // The given cause, with code 0.
    CFileException(TFileExceptionCause cause, const CUnicodeString& path);

    DWORD GetErrorCode() const { return m_errorCode; }
    int GetCause() const { return m_cause; }
    const CUnicodeString& GetPath() const { return m_path.Get(); }

    // The cause's message with the path; FE_Generic adds GetLastErrorText(code) as %1. Causes
    // above 16 count as FE_Generic.
    CUnicodeString GetMessageText() const override;

private:
    DWORD m_errorCode;
    int m_cause;
    CExceptionText m_path;
};

// The texts of a COM error object. Null texts of the record become the application title
// (source) or empty (the others).
struct CErrorInfoRecord {
    const wchar_t* Source;
    const wchar_t* Description;
    const wchar_t* HelpFile;
    DWORD HelpContext;
};

// A plain IErrorInfo. Created with a reference count of 0 (the creator AddRefs); allocated from
// the calling thread's current memory manager and freed through that manager when the last
// reference goes. Thread safety: the reference count is interlocked; the texts never change.
class CErrorInfoImpl final : public IErrorInfo, public CurrentMemoryManager {
public:
    CErrorInfoImpl(const CUnicodeString& source, const CUnicodeString& description,
                   const CUnicodeString& helpFile, DWORD helpContext);
    explicit CErrorInfoImpl(const CErrorInfoRecord& record);

    // IUnknown: answers IID_IUnknown and IID_IErrorInfo.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IErrorInfo. GetGUID is not implemented; the texts come back as new BSTRs the caller frees.
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override;
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override;
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override;
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override;
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) override;

private:
    ~CErrorInfoImpl() = default;  // only Release deletes

    volatile LONG m_referenceCount;
    CExceptionText m_source;
    CExceptionText m_description;
    CExceptionText m_helpFile;
    DWORD m_helpContext;
};

// ---------------------------------------------------------------------------------------------
// Error scopes

// The per-thread state of the error scopes.
struct CErrorScopeFlags {
    bool InErrorRaise;   // a raising function is running on this thread
    bool InErrorReport;  // an error is being shown on this thread
};

// The calling thread's error-scope flags (both false until a scope sets them).
CErrorScopeFlags& GetErrorScopeFlags();

// Placed on the stack around raising (Raise) and showing (Report) an error. For its lifetime the
// process default memory manager is current and the thread's flag of its kind is set; the
// destructor restores both flags and the manager. A Report scope opened while the thread is
// already reporting is a fault that cannot be shown safely: it shows "Double internal error!
// Application terminated." and aborts the process.
class CErrorScope {
public:
    enum TKind { Raise = 0, Report = 1 };

    explicit CErrorScope(TKind kind);
    ~CErrorScope();
    CErrorScope(const CErrorScope&) = delete;
    CErrorScope& operator=(const CErrorScope&) = delete;

private:
    CMemoryManagerSwitch m_managerSwitch;
    CErrorScopeFlags m_saved;
};

// ---------------------------------------------------------------------------------------------
// Raising and checking

// Throws a CMemoryException from the pool; breaks into the debugger first when
// DF_BreakOnMemoryException is set. Thrown even when errors cannot be thrown otherwise.
[[noreturn]] void ThrowMemoryException();

// Throws new CLastErrorException(code), or shows GetLastErrorText(code) and returns.
void ThrowLastErrorException(DWORD errorCode);
// Nothing when `succeeded`. Otherwise the thread's last error: ERROR_NOT_ENOUGH_MEMORY raises the
// memory exception, any other code goes to ThrowLastErrorException.
void CheckLastError(bool succeeded);

// Throws new CCheckException(message, ...), or shows message.Format(param0, param1, param2) and
// returns. Null parameters count as empty.
void ThrowMessage(const CMessageName& message, const wchar_t* param0 = L"",
                  const wchar_t* param1 = L"", const wchar_t* param2 = L"");
// ThrowMessage(message, param0, param1, "") when `condition` is false.
void CheckMessage(bool condition, const CMessageName& message, const wchar_t* param0 = L"",
                  const wchar_t* param1 = L"");

// Throws the silent exception.
[[noreturn]] void ThrowUserException();

// Throws new CFileException(win32Error, path); see the constructor for code 0.
[[noreturn]] void ThrowFileException(DWORD win32Error, const CUnicodeString& path);
[[noreturn]] void ThrowFileException(TFileExceptionCause cause, const CUnicodeString& path);

// Throws new CCOMException(result, info). With `addRef` the exception takes a reference of its
// own, otherwise it adopts the caller's.
[[noreturn]] void ThrowComException(HRESULT result, IErrorInfo* info, bool addRef);
// Throws a CCOMException holding a new CErrorInfoImpl whose source is the application title.
[[noreturn]] void ThrowComException(HRESULT result, const CUnicodeString& description,
                                    const CUnicodeString& helpFile, DWORD helpContext);

// Nothing for a result that is not negative; E_OUTOFMEMORY raises the memory exception; any other
// failure goes to ThrowComError.
void CheckHResult(HRESULT result);
// Takes the thread's COM error object (GetErrorInfo) and throws new CCOMException(result, info),
// or shows GetComErrorText(info, result), releases the object and returns.
void ThrowComError(HRESULT result);

// Shows a text that could not be thrown (system-modal, error icon) and sets the thread's
// ErrorShown flag.
void ShowUnthrownError(const CUnicodeString& text);

// Under the message-handler lock: writes the text to the diagnostic log (not for a
// CUserException) and hands `e` to the current message handler, if one is left. Does not delete
// `e`.
void ReportException(CException* e);

// The system's text for a Win32 error code, as the system gives it (with its line break).
// Code 0 and codes the system cannot describe give ERR_UNKNOWN_LAST_ERROR_TEXT with the code in
// lower-case hexadecimal.
CUnicodeString GetLastErrorText(DWORD errorCode);
// The description of `info` (may be null) when it has a non-empty one; else the system's text for
// the code (a Win32 facility result gives its Win32 code) without the final line break; else
// ERR_UNKNOWN_COM_ERROR with the result in lower-case hexadecimal.
CUnicodeString GetComErrorText(IErrorInfo* info, HRESULT result);

// ---------------------------------------------------------------------------------------------
// Internal errors

// The target of every framework check. Writes a crash dump first when the debug flag
// DF_CreateMinidumpOnInternalError is set (CrashDump.h), then calls the internal-error
// callback, applies the assert stop mode, then throws new CInternalError(file, line, kind,
// errorCode) when errors may be thrown; otherwise shows the full assertion text (MSG_ASSERT and
// its siblings) and returns.
void InternalError(int kind, const wchar_t* comment, const wchar_t* expression, const wchar_t* file,
                   int line, DWORD errorCode);

// Checks a condition; when it is false reports an internal error of kind 0. Returns the condition.
inline bool Assert(bool condition, const wchar_t* file, int line) {
    if (!condition)
        InternalError(0, L"", L"", file, line, 0);
    return condition;
}

// As Assert, with kind 1 and the calling thread's last error.
inline bool AssertLastError(bool condition, const wchar_t* file, int line) {
    if (!condition)
        InternalError(1, L"", L"", file, line, ::GetLastError());
    return condition;
}

// The full text InternalError shows when it cannot throw (the built-in defaults unless the
// framework is usable and a resource module defines the message).
CUnicodeString GetInternalErrorText(int kind, const wchar_t* comment, const wchar_t* expression,
                                    const wchar_t* file, int line, DWORD errorCode);

// Called by InternalError before anything else happens, outside any lock. Null by default.
using TInternalErrorCallback = void (*)(int kind, const wchar_t* comment,
                                        const wchar_t* expression, const wchar_t* file, int line,
                                        DWORD errorCode);
void SetInternalErrorCallback(TInternalErrorCallback callback);
TInternalErrorCallback GetInternalErrorCallback();

// When to break into the debugger at an internal error (AssertStopMode) or at a raised error
// (ErrorStopMode): Always breaks, Debug breaks only under a debugger, Never never.
enum TStopMode : int {
    SM_NotRead = 0,
    SM_Never = 1,
    SM_Debug = 2,
    SM_Always = 3,
};

// "Always", "Never", "Debug" without regard to case; anything else is SM_Never.
TStopMode ParseStopMode(const wchar_t* text);
// The modes from the current user's debug settings, read once per process and cached.
TStopMode GetAssertStopMode();
TStopMode GetErrorStopMode();
// Breaks when the error stop mode asks for it. Called first by the raising functions.
void ApplyErrorStopMode();

// A down-cast that must succeed: a non-null object that is not a T is an internal error (and
// gives null). Null gives null.
template <class T, class TBase>
T* CheckedCast(TBase* object) {
    if (!object)
        return nullptr;
    T* result = dynamic_cast<T*>(object);
    Assert(result != nullptr, L"Inc\\Errors", 415);
    return result;
}

}  // namespace Kst
