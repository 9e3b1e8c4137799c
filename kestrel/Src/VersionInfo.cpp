/*
 * Reads the version resource of a file and hands out its strings and its binary file and product
 * versions. A CFileVersionInfo loads the block in its constructor, and the getters then look
 * values up in that block, answering empty or false when nothing was loaded or the entry is
 * missing. GetFileVersion and GetProductVersion build a temporary object, copy the fixed part out
 * of it and turn two DWORDs into a CVersionNumber, whose four non-negative parts compare from
 * major to revision.
 */
#include "VersionInfo.h"

#include "DllTools.h"
#include "Errors.h"

#include <cstring>
#include <cwchar>

namespace Kst {

namespace {

const wchar_t kSource[] = L"Src\\VersionInfo";

// Each DWORD carries two 16-bit parts, the more significant one in its high word: 0x000A0002 and
// 0x4A640001 give 10.2.19044.1. Parts taken this way lie between 0 and 65535, so the constructor's
// check holds.
CVersionNumber FromFixedParts(DWORD high, DWORD low) {
    return CVersionNumber(HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low));
}

// version.dll is not a known library: it comes from the system folder at first use. A function
// that cannot be had answers as a failed call does.
DWORD GetVersionBlockSize(const wchar_t* path) {
    static const CSystemFunction<decltype(&::GetFileVersionInfoSizeW)> function(
        L"version.dll", "GetFileVersionInfoSizeW");
    DWORD ignored = 0;
    const auto getSize = function.Get();
    return getSize ? getSize(path, &ignored) : 0;
}

BOOL ReadVersionBlock(const wchar_t* path, DWORD size, void* block) {
    static const CSystemFunction<decltype(&::GetFileVersionInfoW)> function(
        L"version.dll", "GetFileVersionInfoW");
    const auto read = function.Get();
    return read ? read(path, 0, size, block) : FALSE;
}

// VerQueryValueW takes a non-const block but only reads it.
BOOL QueryVersionValue(const BYTE* block, const wchar_t* subBlock, void** value, UINT* length) {
    static const CSystemFunction<decltype(&::VerQueryValueW)> function(L"version.dll",
                                                                        "VerQueryValueW");
    const auto query = function.Get();
    return query ? query(const_cast<BYTE*>(block), subBlock, value, length) : FALSE;
}

}  // namespace

// --- CVersionNumber

CVersionNumber::CVersionNumber(int major, int minor, int build, int revision)
    : m_major(major), m_minor(minor), m_build(build), m_revision(revision) {
    Assert(IsValid(), kSource, 37);
}

CVersionNumber::CVersionNumber(const CVersionNumber& other)
    : m_major(other.m_major),
      m_minor(other.m_minor),
      m_build(other.m_build),
      m_revision(other.m_revision) {
    Assert(IsValid(), kSource, 28);
}

CVersionNumber& CVersionNumber::operator=(const CVersionNumber& other) {
    m_major = other.m_major;
    m_minor = other.m_minor;
    m_build = other.m_build;
    m_revision = other.m_revision;
    Assert(IsValid(), kSource, 28);
    return *this;
}

bool CVersionNumber::IsValid() const {
    return m_major >= 0 && m_minor >= 0 && m_build >= 0 && m_revision >= 0;
}

int CVersionNumber::Compare(const CVersionNumber& other) const {
    if (m_major != other.m_major)
        return m_major - other.m_major;
    if (m_minor != other.m_minor)
        return m_minor - other.m_minor;
    if (m_build != other.m_build)
        return m_build - other.m_build;
    return m_revision - other.m_revision;
}

// --- CFileVersionInfo

CFileVersionInfo::CFileVersionInfo(const CUnicodeString& path) {
    const DWORD size = GetVersionBlockSize(path.Ptr());
    // A file without a version resource, or one that cannot be read, ends here with m_loaded still
    // false.
    if (size == 0)
        return;
    m_loaded = true;
    // The block needs its full size before the read, which fills it in place.
    m_block.SetSize(static_cast<int>(size));
    AssertLastError(ReadVersionBlock(path.Ptr(), size, m_block.GetPtr()) != FALSE,
                    kSource, 83);
}

CUnicodeString CFileVersionInfo::GetString(const wchar_t* name) const {
    if (!m_loaded)
        return CUnicodeString();
    void* translation = nullptr;
    UINT translationSize = 0;
    if (!QueryVersionValue(m_block.GetPtr(), L"\\VarFileInfo\\Translation", &translation,
                           &translationSize) ||
        translationSize == 0 || translation == nullptr)
        return CUnicodeString();
    // Only the first language and code page pair is used. The zeros stand in for whatever a
    // shorter translation value does not supply.
    WORD languageAndCodePage[2] = {0, 0};
    std::memcpy(languageAndCodePage, translation,
                translationSize < sizeof(languageAndCodePage) ? translationSize
                                                              : sizeof(languageAndCodePage));

    // The sub-block is named by eight lower-case hex digits, language first.
    wchar_t subBlock[40];
    // The cast comes before the shift because a WORD is promoted to a signed int, which a language
    // of 0x8000 or more would overflow. Language 0x0409 with code page 0x04B0 gives the digits
    // 040904b0.
    const unsigned long key =
        (static_cast<unsigned long>(languageAndCodePage[0]) << 16) + languageAndCodePage[1];
    const int written = std::swprintf(subBlock, sizeof(subBlock) / sizeof(subBlock[0]),
                                      L"\\StringFileInfo\\%08lx\\", key);
    if (!Assert(written >= 1, kSource, 108))
        return CUnicodeString();
    CUnicodeString path(subBlock);
    path += name;

    void* value = nullptr;
    UINT length = 0;
    if (!QueryVersionValue(m_block.GetPtr(), path.Ptr(), &value, &length) || length == 0 ||
        value == nullptr)
        return CUnicodeString();
    // The reported length counts characters and may include the terminator.
    const wchar_t* chars = static_cast<const wchar_t*>(value);
    // Two limits end the count, so a value without a terminator is not read past its reported
    // length.
    int count = 0;
    while (count < static_cast<int>(length) && chars[count] != L'\0')
        ++count;
    return CUnicodeString(chars, count);
}

bool CFileVersionInfo::GetFixedInfo(VS_FIXEDFILEINFO& info) const {
    if (!m_loaded)
        return false;
    void* fixed = nullptr;
    UINT size = 0;
    if (!QueryVersionValue(m_block.GetPtr(), L"\\", &fixed, &size) ||
        fixed == nullptr || size < sizeof(VS_FIXEDFILEINFO))
        return false;
    // The caller gets a copy, because the pointer leads into m_block and dies with this object.
    std::memcpy(&info, fixed, sizeof(info));
    return true;
}

bool CFileVersionInfo::GetFileVersion(const CUnicodeString& path, CVersionNumber& version) {
    VS_FIXEDFILEINFO info;
    // The temporary lives until the end of the condition, and info no longer depends on it. On
    // failure the caller's version keeps its old value.
    if (!CFileVersionInfo(path).GetFixedInfo(info))
        return false;
    version = FromFixedParts(info.dwFileVersionMS, info.dwFileVersionLS);
    return true;
}

bool CFileVersionInfo::GetProductVersion(const CUnicodeString& path, CVersionNumber& version) {
    VS_FIXEDFILEINFO info;
    if (!CFileVersionInfo(path).GetFixedInfo(info))
        return false;
    version = FromFixedParts(info.dwProductVersionMS, info.dwProductVersionLS);
    return true;
}

}  // namespace Kst
