// Exceptions and internal errors.
#include "Errors.h"

#include "Framework.h"
#include "PrivateAllocators.h"
#include "StringConversions.h"
#include "UnicodeString.h"

namespace Kst {

// ---------------------------------------------------------------------------------------------
// CMemoryException

namespace {
// Created once at start-up so that reporting out-of-memory never allocates.
const CUnicodeString s_notEnoughMemory(L"Not enough memory!");
}  // namespace

CUnicodeString CMemoryException::GetMessageText() const { return s_notEnoughMemory; }

void* CMemoryException::operator new(size_t size) {
    return AllocPrivateBlock(static_cast<int>(size));
}

void CMemoryException::operator delete(void* block) { FreePrivateBlock(block); }

static_assert(sizeof(CMemoryException) == kPrivateBlockSize,
              "a memory exception must fit an entry of the private block pool");

// ---------------------------------------------------------------------------------------------
// CInternalError

CInternalError::CInternalError(const wchar_t* file, int line, int kind, DWORD errorCode)
    : m_file(file), m_line(line), m_kind(kind), m_errorCode(errorCode) {}

CUnicodeString CInternalError::GetMessageText() const {
    const bool withCode = m_kind == 1 || m_kind == 3;
    const CUnicodeString text(withCode ? L"Internal Program Error:\n%0, %1.\nError code: %2"
                                       : L"Internal Program Error:\n%0, %1.");
    return text.SubstituteParams(CUnicodeString(m_file), IntToString(m_line),
                                 CUnicodeString(L"0x") + UIntToString(m_errorCode, 16));
}

// ---------------------------------------------------------------------------------------------
// Raising

void ThrowMemoryException() {
    if (IsDebugFlagSet(DF_BreakOnMemoryException))
        ::DebugBreak();
    throw new CMemoryException;
}

void InternalError(int kind, const wchar_t*, const wchar_t*, const wchar_t* file, int line,
                   DWORD errorCode) {
    throw new CInternalError(file, line, kind, errorCode);
}

}  // namespace Kst
