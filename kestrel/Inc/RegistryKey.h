// Registry keys.
//
// CRegistryKey holds one open key of the Windows registry together with the text path it was
// opened by ("HKEY_CURRENT_USER\Software\Orvan\Kestrel"), so that every failure can name the
// full key. A key is opened for reading (RKM_Read) or for reading and writing (RKM_ReadWrite) in
// a registry view: under WOW64 the default and 32-bit views read the 32-bit registry and the
// 64-bit view the 64-bit registry; outside WOW64 no view flag is passed.
//
// Life cycle: a new object, and one after Close(), is idle (mode RKM_None, no handle). Open,
// Create, Connect and Attach need the idle state. A failed Open leaves the requested mode and
// path set with no handle: reads then return their defaults, writes raise.
//
// Failure:
//   - Reads never raise for a missing key or value: they return the default text, 0 or false,
//     with the Win32 code as the thread's last error. Unexpected read errors go through
//     CheckLastError(false) (CMemoryException for ERROR_NOT_ENOUGH_MEMORY, otherwise
//     CLastErrorException).
//   - Writes and deletions raise ERR_CANT_WRITE_TO_REGISTRY with the key path (and the value or
//     subkey name where one is concerned) as %0.
//   - Enumerations and CopyTo report failure by result and last error only.
//   - Misuse (wrong mode, opening a key that is not idle, null arguments) is an internal error.
//     Where the internal error returns instead of throwing, a call with a wrong mode carries on;
//     one with a null argument returns its default.
//
// Ownership: the object owns its handle and closes it in the destructor; Detach hands it over.
// Thread safety: one thread at a time per object; no lock.
#pragma once

#include "KestrelWindows.h"
#include "Array.h"
#include "UnicodeString.h"

namespace Kst {

enum TRegistryKeyMode : int {
    RKM_Read = 0,       // KEY_READ
    RKM_ReadWrite = 1,  // KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE
    RKM_None = 2,       // no key held
};

enum TRegistryView : int {
    RV_Default = 0,  // the 32-bit view under WOW64
    RV_32Bit = 1,
    RV_64Bit = 2,
};

// The counts RegQueryInfoKeyW reports; lengths are in characters without the terminator, the
// data size in bytes.
struct TRegistryKeyInfo {
    DWORD SubKeyCount;
    DWORD MaxSubKeyNameLength;
    DWORD MaxClassLength;
    DWORD ValueCount;
    DWORD MaxValueNameLength;
    DWORD MaxValueDataSize;
};

class CRegistryKey {
public:
    CRegistryKey() = default;
    ~CRegistryKey();
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // "HKEY_CLASSES_ROOT" ... "HKEY_DYN_DATA" for the nine predefined roots; empty for any other
    // handle.
    static CUnicodeString GetRootKeyName(HKEY root);
    // KEY_WOW64_32KEY / KEY_WOW64_64KEY for `view` under WOW64, 0 otherwise. An unknown view is
    // an internal error and gives KEY_WOW64_32KEY.
    static REGSAM GetViewFlags(int view);
    // The same decision for a given WOW64 state.
    static REGSAM GetViewFlags(int view, bool wow64);

    // Opens `subKey` (may be empty: the root itself) of `root`. RKM_ReadWrite creates missing
    // keys. The path becomes the root's name plus "\subKey". Returns whether a key is held; the
    // Win32 result is left as the last error. Needs the idle state and non-null arguments.
    bool Open(HKEY root, const wchar_t* subKey, int mode, int view = RV_Default);
    // Opens or creates `subKey` of an open `parent` for writing; the path is the parent's path
    // plus "\subKey".
    bool Create(const CRegistryKey& parent, const wchar_t* subKey, int view = RV_Default);
    // Connects to `root` of another machine (null: this machine, path "\\localhost\<root>").
    // View is the default view. Needs the idle state.
    bool Connect(const wchar_t* machine, HKEY root, int mode);
    // Returns to the idle state; the RegCloseKey result is left as the last error.
    void Close();
    // Returns to the idle state and hands the handle (possibly null) to the caller.
    HKEY Detach();
    // Takes ownership of an open `handle` (not null; mode not RKM_None) with an empty path.
    void Attach(HKEY handle, int mode, int view = RV_Default);

    HKEY GetHandle() const { return m_handle; }
    bool IsOpen() const { return m_handle != nullptr; }
    int GetMode() const { return m_mode; }
    int GetView() const { return m_view; }
    const CUnicodeString& GetPath() const { return m_path; }

    // Fills `info` (zeroed first). No handle: false with ERROR_INVALID_HANDLE.
    bool QueryInfo(TRegistryKeyInfo& info) const;

    // The type (REG_SZ, REG_DWORD, ...) or data size in bytes of value `name`; 0 when there is
    // no handle, or the value or key does not exist. Other errors raise through CheckLastError.
    DWORD GetValueType(const wchar_t* name) const;
    DWORD GetValueSize(const wchar_t* name) const;

    // Reads value `name` into `data` (at most `size` bytes). Returns the bytes read, or 0 on
    // failure with the Win32 code as last error.
    int GetValue(const wchar_t* name, void* data, int size) const;

    // The REG_SZ or REG_EXPAND_SZ value `name` (unexpanded, cut at its first null character),
    // or `defaultText` when there is no handle, the value is missing, of another type, empty or
    // of an odd byte size.
    CUnicodeString GetString(const wchar_t* name, const wchar_t* defaultText) const;

    // Writes `text` as REG_SZ, terminator included. Needs RKM_ReadWrite; raises when no key is
    // held or the write fails.
    void SetString(const wchar_t* name, const wchar_t* text);
    // Writes the caller's bytes, still as REG_SZ.
    void SetValue(const wchar_t* name, const void* data, int byteCount);
    // Removes value `name`; raises when no key is held or the value cannot be removed.
    void DeleteValue(const wchar_t* name);
    // Removes subkey `name` with everything below it (deepest first), in this key's view. Needs
    // RKM_ReadWrite; raises when no key is held or any part cannot be removed.
    void DeleteKey(const wchar_t* name);

    // The names of the direct subkeys / of all values / of the REG_SZ and REG_EXPAND_SZ values.
    // `names` is emptied first. False with the Win32 code as last error on failure.
    bool EnumKeys(CArray<CUnicodeString>& names) const;
    bool EnumValues(CArray<CUnicodeString>& names) const;
    bool EnumStringValues(CArray<CUnicodeString>& names) const;

    // Copies this key's values and subkeys, recursively, into `destination` (subkeys opened or
    // created there in `view`). Carries on after a failure; true when everything was copied.
    // The destination must not be this key's own handle (false, ERROR_INVALID_HANDLE).
    bool CopyTo(HKEY destination, int view) const;
    bool CopyTo(const CRegistryKey& destination) const;

private:
    HKEY m_handle = nullptr;
    int m_mode = RKM_None;
    int m_view = RV_Default;
    CUnicodeString m_path;
};

}  // namespace Kst
