/*
 * Wraps a Windows registry key: opens it in the 32-bit or 64-bit view, reads, writes and lists its
 * values, and copies or deletes whole subtrees. An object holds one handle with its mode, view and
 * a path for messages; Open, Create, Connect or Attach fill them, and Close or Detach make the
 * object ready for another key. Readers accept an object whose Open failed and answer with a
 * default, 0 or false, while writers report an error. Work on subtrees recurses, with a fresh key
 * object for each subkey.
 */
#include "RegistryKey.h"

#include "DllTools.h"
#include "Errors.h"
#include "Message.h"
#include "SystemInfo.h"

#include <cstring>
#include <cwchar>

namespace Kst {

namespace {

const wchar_t kSource[] = L"Src\\RegistryKey";

const REGSAM kReadMask = KEY_READ;
// Includes the read rights, because DeleteKey has to list the subkeys of a key that it opens for
// writing.
const REGSAM kWriteMask = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;

// Name buffers start at this many characters and grow when the system reports more data.
const int kInitialNameLength = 256;
// GetString reads short values in one call; longer ones take a second call of the right size.
const int kInitialStringLength = 63;

struct TRootName {
    HKEY Root;
    const wchar_t* Name;
};

const TRootName kRootNames[] = {
    {HKEY_CLASSES_ROOT, L"HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, L"HKEY_USERS"},
    {HKEY_PERFORMANCE_DATA, L"HKEY_PERFORMANCE_DATA"},
    {HKEY_PERFORMANCE_TEXT, L"HKEY_PERFORMANCE_TEXT"},
    {HKEY_PERFORMANCE_NLSTEXT, L"HKEY_PERFORMANCE_NLSTEXT"},
    {HKEY_CURRENT_CONFIG, L"HKEY_CURRENT_CONFIG"},
    {HKEY_DYN_DATA, L"HKEY_DYN_DATA"},
};

// The results that mean the key or value is not there, a key deleted while still open included.
// Readers take them as an ordinary answer and give their default without reporting an error.
bool IsMissing(LONG result) {
    return result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND ||
           result == ERROR_KEY_DELETED;
}

// `path` plus a backslash and `name` when `name` is not empty.
CUnicodeString JoinPath(const CUnicodeString& path, const wchar_t* name) {
    if (name == nullptr || *name == L'\0')
        return path;
    return path + L"\\" + name;
}

// Where errors are shown instead of thrown this returns, so callers leave their method themselves
// afterwards.
void RaiseWriteError(const CUnicodeString& path) {
    ThrowMessage(ERR_CANT_WRITE_TO_REGISTRY, path.Ptr(), L"", L"");
}

// Collects the names of the direct subkeys of `key` into `names`. Returns ERROR_SUCCESS or the
// error that ended the enumeration. `queryLongest` gives the buffer length that fits every name.
template <class TQueryLongest>
LONG CollectSubKeyNames(HKEY key, CArray<CUnicodeString>& names, TQueryLongest queryLongest) {
    CArray<wchar_t> buffer;
    buffer.SetSize(kInitialNameLength);
    // The index moves on only after a name was read. After ERROR_MORE_DATA the same subkey is
    // asked for again with a larger buffer.
    for (DWORD index = 0;;) {
        // Set anew for each call, since the system overwrites it: it goes in as the size of the
        // buffer and comes back as the length of the name without terminator.
        DWORD length = static_cast<DWORD>(buffer.Size());
        const LONG result = ::RegEnumKeyExW(key, index, buffer.GetPtr(), &length, nullptr,
                                            nullptr, nullptr, nullptr);
        if (result == ERROR_SUCCESS) {
            names.Add(CUnicodeString(buffer.GetPtr(), static_cast<int>(length)));
            ++index;
        } else if (result == ERROR_MORE_DATA) {
            DWORD longest = 0;
            // A failed query has left its reason in the last error, which becomes the result here.
            if (!queryLongest(longest))
                return static_cast<LONG>(::GetLastError());
            // The longest length is counted without the terminator, so a name of 300 characters
            // needs a buffer of 301.
            buffer.SetSize(static_cast<int>(longest) + 1);
        } else {
            return result == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : result;
        }
    }
}

}  // namespace

CRegistryKey::~CRegistryKey() { Close(); }

// Only the predefined roots have a name. An ordinary key handle gives an empty text.
CUnicodeString CRegistryKey::GetRootKeyName(HKEY root) {
    for (const TRootName& entry : kRootNames) {
        if (entry.Root == root)
            return CUnicodeString(entry.Name);
    }
    return CUnicodeString();
}

REGSAM CRegistryKey::GetViewFlags(int view) { return GetViewFlags(view, IsWow64()); }

// Depends on nothing but its arguments: RV_64Bit gives KEY_WOW64_64KEY when `wow64` is true and 0
// when it is false.
REGSAM CRegistryKey::GetViewFlags(int view, bool wow64) {
    // Only a 32-bit process on 64-bit Windows sees two registries; its default is its own.
    if (!wow64)
        return 0;
    switch (view) {
    case RV_Default:
    case RV_32Bit:
        return KEY_WOW64_32KEY;
    case RV_64Bit:
        return KEY_WOW64_64KEY;
    default:
        Assert(false, kSource, 120);
        return KEY_WOW64_32KEY;
    }
}

// Opens `subKey` below `root`, which may be a predefined root or another open handle. RKM_Read
// needs an existing key, RKM_ReadWrite creates a missing one. The object must be new or closed.
// After a failed system call the mode, view and path stay set, so that readers still pass their
// mode check and give defaults, and a write error can name the key.
bool CRegistryKey::Open(HKEY root, const wchar_t* subKey, int mode, int view) {
    Assert(m_handle == nullptr && m_mode == RKM_None, kSource, 140);
    if (!Assert(subKey != nullptr, kSource, 141) || !Assert(root != nullptr, kSource, 142))
        return false;
    m_mode = mode;
    m_view = view;
    // HKEY_CURRENT_USER with "Software" gives "HKEY_CURRENT_USER\Software". An ordinary handle has
    // no name here, which gives "\Software"; Create replaces that by the full path.
    m_path = JoinPath(GetRootKeyName(root), subKey);

    HKEY handle = nullptr;
    LONG result;
    if (mode == RKM_Read) {
        result = ::RegOpenKeyExW(root, subKey, 0, kReadMask | GetViewFlags(view), &handle);
    } else if (mode == RKM_ReadWrite) {
        // An empty name stands for `root` itself, which exists already, so it is only opened with
        // write access.
        if (*subKey != L'\0') {
            DWORD disposition = 0;
            result = ::RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       kWriteMask | GetViewFlags(view), nullptr, &handle,
                                       &disposition);
        } else {
            result = ::RegOpenKeyExW(root, L"", 0, kWriteMask | GetViewFlags(view), &handle);
        }
    } else {
        Assert(false, kSource, 160);
        ::SetLastError(0);
        return false;
    }
    ::SetLastError(static_cast<DWORD>(result));
    if (result == ERROR_SUCCESS)
        m_handle = handle;
    return m_handle != nullptr;
}

// Opens or creates a key below `parent`. Open sees just the parent's handle, so the path is built
// again here from the parent's path, also after a failure, for the messages that may follow. A
// closed parent has a null handle, which Open refuses.
bool CRegistryKey::Create(const CRegistryKey& parent, const wchar_t* subKey, int view) {
    const bool opened = Open(parent.m_handle, subKey, RKM_ReadWrite, view);
    if (subKey != nullptr)
        m_path = JoinPath(parent.m_path, subKey);
    return opened;
}

// Connects to a root key of another machine. The system takes a null machine as the local one, and
// the path then shows "\\localhost" in its place. Unlike in Open, mode and view are set only on
// success.
bool CRegistryKey::Connect(const wchar_t* machine, HKEY root, int mode) {
    Assert(m_handle == nullptr && m_mode == RKM_None, kSource, 190);
    m_path = CUnicodeString(machine != nullptr ? machine : L"\\\\localhost") + L"\\" +
             GetRootKeyName(root);
    HKEY handle = nullptr;
    const LONG result = ::RegConnectRegistryW(machine, root, &handle);
    if (result != ERROR_SUCCESS) {
        ::SetLastError(static_cast<DWORD>(result));
        return false;
    }
    m_handle = handle;
    m_mode = mode;
    m_view = RV_Default;
    return true;
}

// Detach resets the object first, so it can be opened again even when closing the handle fails;
// that result shows only in the last error. An object without a handle may be closed too, which
// clears the mode left by a failed Open.
void CRegistryKey::Close() {
    const HKEY handle = Detach();
    if (handle != nullptr)
        ::SetLastError(static_cast<DWORD>(::RegCloseKey(handle)));
}

// Hands the handle over: the caller has to close it from now on, as this object forgets it.
HKEY CRegistryKey::Detach() {
    const HKEY handle = m_handle;
    m_handle = nullptr;
    m_mode = RKM_None;
    m_path.Empty();
    return handle;
}

// Takes the handle over, so it is closed together with this object. Its path is not known here,
// and a later error about the value "Size" therefore names only "\Size".
void CRegistryKey::Attach(HKEY handle, int mode, int view) {
    Assert(m_handle == nullptr, kSource, 230);
    Assert(handle != nullptr, kSource, 231);
    Assert(mode != RKM_None, kSource, 232);
    m_handle = handle;
    m_mode = mode;
    m_view = view;
    m_path.Empty();
}

bool CRegistryKey::QueryInfo(TRegistryKeyInfo& info) const {
    Assert(m_mode != RKM_None, kSource, 250);
    // Zeroed first, because the callbacks for CollectSubKeyNames read a length from it even after
    // a failed query.
    std::memset(&info, 0, sizeof(info));
    if (m_handle == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The name lengths come back in characters without the terminator, the data size in bytes.
    const LONG result = ::RegQueryInfoKeyW(
        m_handle, nullptr, nullptr, nullptr, &info.SubKeyCount, &info.MaxSubKeyNameLength,
        &info.MaxClassLength, &info.ValueCount, &info.MaxValueNameLength, &info.MaxValueDataSize,
        nullptr, nullptr);
    ::SetLastError(static_cast<DWORD>(result));
    return result == ERROR_SUCCESS;
}

DWORD CRegistryKey::GetValueType(const wchar_t* name) const {
    Assert(m_mode != RKM_None, kSource, 280);
    if (!Assert(name != nullptr, kSource, 281) || m_handle == nullptr)
        return 0;
    DWORD type = 0;
    // Without a data buffer the system reports just the type. A missing value gives 0, which is
    // also the number of REG_NONE.
    const LONG result = ::RegQueryValueExW(m_handle, name, nullptr, &type, nullptr, nullptr);
    if (result == ERROR_SUCCESS || result == ERROR_MORE_DATA)
        return type;
    if (!IsMissing(result)) {
        ::SetLastError(static_cast<DWORD>(result));
        CheckLastError(false);
    }
    return 0;
}

// The size in bytes as stored. A text written by SetString counts with its terminator.
DWORD CRegistryKey::GetValueSize(const wchar_t* name) const {
    Assert(m_mode != RKM_None, kSource, 300);
    if (!Assert(name != nullptr, kSource, 301) || m_handle == nullptr)
        return 0;
    DWORD size = 0;
    const LONG result = ::RegQueryValueExW(m_handle, name, nullptr, nullptr, nullptr, &size);
    if (result == ERROR_SUCCESS || result == ERROR_MORE_DATA)
        return size;
    if (!IsMissing(result)) {
        ::SetLastError(static_cast<DWORD>(result));
        CheckLastError(false);
    }
    return 0;
}

// Copies the raw data whatever its type. A buffer that is too small gives 0 with ERROR_MORE_DATA
// as the last error, which tells it apart from an empty value. With a null buffer and size 0 the
// system reports success and the size of the data, so that size is returned.
int CRegistryKey::GetValue(const wchar_t* name, void* data, int size) const {
    Assert(m_mode != RKM_None, kSource, 320);
    if (!Assert(name != nullptr, kSource, 321) || !Assert(size >= 0, kSource, 322) ||
        !Assert(data != nullptr || size == 0, kSource, 323))
        return 0;
    if (m_handle == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    DWORD bytes = static_cast<DWORD>(size);
    const LONG result =
        ::RegQueryValueExW(m_handle, name, nullptr, nullptr, static_cast<BYTE*>(data), &bytes);
    ::SetLastError(static_cast<DWORD>(result));
    return result == ERROR_SUCCESS ? static_cast<int>(bytes) : 0;
}

// Gives `defaultText` when the key is not open, the value is missing or no text, its size does not
// fit whole characters, or reading fails. An empty text that is stored with its terminator is a
// real answer and does not give the default.
CUnicodeString CRegistryKey::GetString(const wchar_t* name, const wchar_t* defaultText) const {
    Assert(m_mode != RKM_None, kSource, 350);
    if (!Assert(name != nullptr && defaultText != nullptr, kSource, 351))
        return CUnicodeString(defaultText);
    if (m_handle == nullptr)
        return CUnicodeString(defaultText);

    CUnicodeString text;
    int capacity = kInitialStringLength;
    for (;;) {
        // GetBuffer puts a terminator after the characters, so data without one still ends.
        wchar_t* buffer = text.GetBuffer(capacity);
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(capacity) * sizeof(wchar_t);
        const LONG result = ::RegQueryValueExW(m_handle, name, nullptr, &type,
                                               reinterpret_cast<BYTE*>(buffer), &bytes);
        if (IsMissing(result))
            return CUnicodeString(defaultText);
        if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) {
            ::SetLastError(static_cast<DWORD>(result));
            CheckLastError(false);
            return CUnicodeString(defaultText);
        }
        // Expandable strings are handed out as stored.
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return CUnicodeString(defaultText);
        // No data at all, or half a character at the end, is not taken as a text.
        if (bytes == 0 || bytes % sizeof(wchar_t) != 0)
            return CUnicodeString(defaultText);
        const DWORD characters = bytes / sizeof(wchar_t);
        // A text of 200 characters with its terminator reports 402 bytes, that is 201 characters.
        // This is more than the 63 of the first pass, so the second pass asks with room for 201.
        // Should the value have grown in between, the loop goes round once more.
        if (characters > static_cast<DWORD>(capacity)) {
            capacity = static_cast<int>(characters);
            continue;
        }
        Assert(result == ERROR_SUCCESS, kSource, 380);
        int length = 0;
        // Stops at the first zero character, or at the end of the data when it was stored without
        // one, so the terminator does not count as part of the text.
        while (length < static_cast<int>(characters) && buffer[length] != L'\0')
            ++length;
        text.SetLength(length);
        return text;
    }
}

void CRegistryKey::SetString(const wchar_t* name, const wchar_t* text) {
    if (!Assert(text != nullptr, kSource, 400))
        return;
    // The terminator is stored too, as the system expects for texts: "abc" takes 8 bytes.
    const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    SetValue(name, text, static_cast<int>(bytes));
}

void CRegistryKey::SetValue(const wchar_t* name, const void* data, int byteCount) {
    if (!Assert(name != nullptr, kSource, 420) || !Assert(byteCount >= 0, kSource, 421) ||
        !Assert(data != nullptr || byteCount == 0, kSource, 422))
        return;
    Assert(m_mode == RKM_ReadWrite, kSource, 424);
    if (m_handle == nullptr) {
        RaiseWriteError(m_path);
        return;
    }
    const LONG result = ::RegSetValueExW(m_handle, name, 0, REG_SZ,
                                         static_cast<const BYTE*>(data),
                                         static_cast<DWORD>(byteCount));
    if (result != ERROR_SUCCESS) {
        ::SetLastError(static_cast<DWORD>(result));
        RaiseWriteError(m_path + L"\\" + name);
    }
}

void CRegistryKey::DeleteValue(const wchar_t* name) {
    Assert(m_mode == RKM_ReadWrite, kSource, 450);
    if (!Assert(name != nullptr, kSource, 451))
        return;
    if (m_handle == nullptr) {
        RaiseWriteError(m_path);
        return;
    }
    // A value that does not exist is an error here, unlike in the readers, since the result is not
    // passed through IsMissing.
    const LONG result = ::RegDeleteValueW(m_handle, name);
    if (result != ERROR_SUCCESS) {
        ::SetLastError(static_cast<DWORD>(result));
        RaiseWriteError(m_path + L"\\" + name);
    }
}

// Deletes the subkey `name` and everything below it. Each level opens the subkey, calls itself for
// the children and then deletes the emptied key through the handle of its parent.
void CRegistryKey::DeleteKey(const wchar_t* name) {
    Assert(m_mode == RKM_ReadWrite, kSource, 480);
    if (!Assert(name != nullptr, kSource, 481))
        return;
    if (m_handle == nullptr) {
        RaiseWriteError(m_path);
        return;
    }

    // The system deletes only keys without subkeys: empty the subtree first, deepest first.
    {
        // Lives in a scope of its own, so that its handle is closed before the key is deleted. A
        // deleted key lingers until its last handle is closed.
        CRegistryKey subKey;
        if (!subKey.Open(m_handle, name, RKM_ReadWrite, m_view)) {
            RaiseWriteError(CUnicodeString());
            return;
        }
        // Open knew only the handle; with the full path, errors from the recursive calls name the
        // whole key.
        subKey.m_path = JoinPath(m_path, name);
        CArray<CUnicodeString> children;
        const LONG result = CollectSubKeyNames(subKey.m_handle, children, [&](DWORD& longest) {
            TRegistryKeyInfo info;
            const bool known = subKey.QueryInfo(info);
            longest = info.MaxSubKeyNameLength;
            return known;
        });
        if (result != ERROR_SUCCESS)
            ::SetLastError(static_cast<DWORD>(result));
        // All names were collected before the first deletion. Deleting during the enumeration
        // would shift the indexes, and subkeys would be skipped.
        for (const CUnicodeString& child : children)
            subKey.DeleteKey(child.Ptr());
    }

    // RegDeleteKeyExW, which can address the other registry view, is missing on older systems.
    using TRegDeleteKeyExW = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
    CDll advapi(CUnicodeString(L"advapi32.dll"));
    if (!advapi.IsLoaded())
        return;
    LONG result;
    if (advapi.HasFunction("RegDeleteKeyExW")) {
        const FARPROC address = advapi.GetFunction("RegDeleteKeyExW");
        TRegDeleteKeyExW deleteKeyEx;
        static_assert(sizeof(deleteKeyEx) == sizeof(address), "function pointers of one size");
        std::memcpy(&deleteKeyEx, &address, sizeof(deleteKeyEx));
        // Given the view this key was opened with; without it a 32-bit process on 64-bit Windows
        // would look for the key in its own registry.
        result = deleteKeyEx(m_handle, name, GetViewFlags(m_view), 0);
    } else {
        result = ::RegDeleteKeyW(m_handle, name);
    }
    if (result != ERROR_SUCCESS) {
        ::SetLastError(static_cast<DWORD>(result));
        RaiseWriteError(m_path + L"\\" + name);
    }
}

// Lists the direct subkeys only. When the enumeration breaks off, the result is false and the
// names found so far stay in the list.
bool CRegistryKey::EnumKeys(CArray<CUnicodeString>& names) const {
    Assert(m_mode != RKM_None, kSource, 540);
    names.DeleteAll();
    if (m_handle == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const LONG result = CollectSubKeyNames(m_handle, names, [this](DWORD& longest) {
        TRegistryKeyInfo info;
        const bool known = QueryInfo(info);
        longest = info.MaxSubKeyNameLength;
        return known;
    });
    if (result != ERROR_SUCCESS) {
        ::SetLastError(static_cast<DWORD>(result));
        return false;
    }
    return true;
}

bool CRegistryKey::EnumValues(CArray<CUnicodeString>& names) const {
    Assert(m_mode != RKM_None, kSource, 570);
    names.DeleteAll();
    if (m_handle == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    TRegistryKeyInfo info;
    if (!QueryInfo(info))
        return false;
    names.SetCapacity(static_cast<int>(info.ValueCount));
    CArray<wchar_t> buffer;
    // Room for the longest name at this moment and its terminator. A longer name may be added
    // during the loop; ERROR_MORE_DATA then asks for the lengths again and repeats the same index.
    buffer.SetSize(static_cast<int>(info.MaxValueNameLength) + 1);
    for (DWORD index = 0;;) {
        DWORD length = static_cast<DWORD>(buffer.Size());
        const LONG result = ::RegEnumValueW(m_handle, index, buffer.GetPtr(), &length, nullptr,
                                            nullptr, nullptr, nullptr);
        if (result == ERROR_SUCCESS) {
            names.Add(CUnicodeString(buffer.GetPtr(), static_cast<int>(length)));
            ++index;
        } else if (result == ERROR_MORE_DATA) {
            if (!QueryInfo(info))
                return false;
            buffer.SetSize(static_cast<int>(info.MaxValueNameLength) + 1);
        } else if (result == ERROR_NO_MORE_ITEMS) {
            return true;
        } else {
            ::SetLastError(static_cast<DWORD>(result));
            return false;
        }
    }
}

// Reads all names first and keeps those whose type is a text. A value that vanishes in between
// gets the type 0 and is left out. On failure the list is emptied, where EnumValues may leave a
// part of it.
bool CRegistryKey::EnumStringValues(CArray<CUnicodeString>& names) const {
    CArray<CUnicodeString> all;
    if (!EnumValues(all)) {
        names.DeleteAll();
        return false;
    }
    names.DeleteAll();
    for (const CUnicodeString& name : all) {
        const DWORD type = GetValueType(name.Ptr());
        if (type == REG_SZ || type == REG_EXPAND_SZ)
            names.Add(name);
    }
    return true;
}

// The view goes along with the handle, so that subkeys of the destination are opened in the
// registry the destination belongs to.
bool CRegistryKey::CopyTo(const CRegistryKey& destination) const {
    return CopyTo(destination.m_handle, destination.m_view);
}

// Copies the values and then, by recursion, the subkeys. A value or subkey that cannot be copied
// does not end the work: the rest is still tried, and false tells that something is missing.
// Values of the same name are overwritten; others in the destination stay.
bool CRegistryKey::CopyTo(HKEY destination, int view) const {
    if (!Assert(destination != nullptr, kSource, 640))
        return false;
    if (m_handle == nullptr || destination == m_handle) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    TRegistryKeyInfo info;
    if (!QueryInfo(info))
        return false;

    bool copied = true;
    CArray<wchar_t> name;
    // Both buffers have at least 256 elements, so there is room to pass even when the key reports
    // lengths of 0. The name needs one character more than reported, for the terminator.
    name.SetSize(info.MaxValueNameLength + 1 > 256 ? static_cast<int>(info.MaxValueNameLength) + 1
                                                   : 256);
    CArray<BYTE> data;
    data.SetSize(info.MaxValueDataSize > 256 ? static_cast<int>(info.MaxValueDataSize) : 256);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.Size());
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.Size());
        LONG result = ::RegEnumValueW(m_handle, index, name.GetPtr(), &nameLength, nullptr, &type,
                                      data.GetPtr(), &size);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result == ERROR_SUCCESS)
            result = ::RegSetValueExW(destination, name.GetPtr(), 0, type,
                                      size != 0 ? data.GetPtr() : nullptr, size);
        if (result != ERROR_SUCCESS) {
            ::SetLastError(static_cast<DWORD>(result));
            copied = false;
        }
    }

    CArray<CUnicodeString> subKeys;
    if (!EnumKeys(subKeys))
        copied = false;
    for (const CUnicodeString& subKeyName : subKeys) {
        CRegistryKey source;
        CRegistryKey target;
        // Each side keeps its own view, so a copy between the 32-bit and the 64-bit registry stays
        // on its side at each level. The target is created only when the source could be opened.
        const bool opened = source.Open(m_handle, subKeyName.Ptr(), RKM_Read, m_view) &&
                            target.Open(destination, subKeyName.Ptr(), RKM_ReadWrite, view);
        // Open was given just a handle, so the full path is put in here.
        source.m_path = JoinPath(m_path, subKeyName.Ptr());
        if (!opened || !source.CopyTo(target))
            copied = false;
    }
    return copied;
}

}  // namespace Kst
