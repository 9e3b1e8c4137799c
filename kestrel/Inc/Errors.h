// Framework exceptions and internal errors.
//
// Every failure travels as an exception object created with new and thrown by pointer. The code
// that catches a CException* owns it: it reports it (or not) and deletes it.
//
// Broken programming assumptions go to InternalError with the source text and line that identify
// the check (for example L"Src\\UnicodeString", 740). The Assert helpers below are how the
// framework spells a check: they return the condition, so that a caller can abandon the
// operation when InternalError returns instead of throwing.
#pragma once

#include "KestrelWindows.h"
#include "Alloc.h"

namespace Kst {

class CUnicodeString;

// Base of all framework exceptions; allocated from the runtime heap, never from the thread's
// current memory manager.
class CException : public CAllocatedOn<RuntimeHeap> {
public:
    virtual ~CException() = default;
    // The user-visible text.
    virtual CUnicodeString GetMessageText() const = 0;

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
    // "Error code: 0x<hex>".
    CUnicodeString GetMessageText() const override;

private:
    const wchar_t* m_file;
    int m_line;
    int m_kind;
    DWORD m_errorCode;
};

// Throws a CMemoryException from the pool; breaks into the debugger first when
// DF_BreakOnMemoryException is set.
[[noreturn]] void ThrowMemoryException();

// The target of every framework check. Throws new CInternalError(file, line, kind, errorCode).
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

}  // namespace Kst
