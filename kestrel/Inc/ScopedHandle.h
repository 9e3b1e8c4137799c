#pragma once

// Owners of Win32 handles: each closes its handle when it goes and keeps the thread's last error
// intact while closing, so a failure can still be reported after the handle is dropped.
//
//   CScopedHandle       a kernel handle whose invalid value is INVALID_HANDLE_VALUE (files)
//   CScopedKernelHandle a kernel handle whose invalid value is null (threads, processes, events)
//   CScopedFindHandle   a FindFirstFileW search
//
// Move-only; Release() gives the handle up without closing it.

#include "KestrelWindows.h"

#include <utility>

namespace Kst {

template <class TTraits>
class CScopedWin32Handle {
public:
    using THandle = typename TTraits::THandle;

    CScopedWin32Handle() = default;
    explicit CScopedWin32Handle(THandle handle) : m_handle(handle) {}
    CScopedWin32Handle(CScopedWin32Handle&& other) noexcept : m_handle(other.Release()) {}
    CScopedWin32Handle& operator=(CScopedWin32Handle&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    CScopedWin32Handle(const CScopedWin32Handle&) = delete;
    CScopedWin32Handle& operator=(const CScopedWin32Handle&) = delete;
    ~CScopedWin32Handle() { Reset(); }

    THandle Get() const { return m_handle; }
    bool IsValid() const { return m_handle != TTraits::Invalid(); }
    explicit operator bool() const { return IsValid(); }

    // Closes the handle held (if any) and takes `handle`.
    void Reset(THandle handle = TTraits::Invalid()) {
        if (IsValid()) {
            DWORD lastError = ::GetLastError();
            TTraits::Close(m_handle);
            ::SetLastError(lastError);
        }
        m_handle = handle;
    }
    // Closes the handle now and answers whether closing succeeded (the last error tells why not).
    bool Close() {
        THandle handle = Release();
        return handle == TTraits::Invalid() || TTraits::Close(handle);
    }
    THandle Release() { return std::exchange(m_handle, TTraits::Invalid()); }

private:
    THandle m_handle = TTraits::Invalid();
};

struct CFileHandleTraits {
    using THandle = HANDLE;
    static THandle Invalid() { return INVALID_HANDLE_VALUE; }
    static bool Close(THandle handle) { return ::CloseHandle(handle) != FALSE; }
};

struct CKernelHandleTraits {
    using THandle = HANDLE;
    static THandle Invalid() { return nullptr; }
    static bool Close(THandle handle) { return ::CloseHandle(handle) != FALSE; }
};

struct CFindHandleTraits {
    using THandle = HANDLE;
    static THandle Invalid() { return INVALID_HANDLE_VALUE; }
    static bool Close(THandle handle) { return ::FindClose(handle) != FALSE; }
};

using CScopedHandle = CScopedWin32Handle<CFileHandleTraits>;
using CScopedKernelHandle = CScopedWin32Handle<CKernelHandleTraits>;
using CScopedFindHandle = CScopedWin32Handle<CFindHandleTraits>;

}  // namespace Kst
