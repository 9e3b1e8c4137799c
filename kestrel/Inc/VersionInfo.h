// Version numbers and version resources.
//
// CVersionNumber is a four-part version "major.minor.build.revision" compared part by part.
// Every part is 0 or more; constructing or copying one with a negative part is an internal error.
// A default-constructed number is 0.0.0.0.
//
// CFileVersionInfo reads the version block of an executable or DLL once, at construction, and
// answers queries from its copy: the string values of the first translation and the fixed
// (binary) version block. A file without a version block is not an error: every query answers an
// empty string or false. Nothing here raises except for an internal error when a block whose size
// was reported cannot be read.
//
// Thread safety: an object belongs to one thread.
#pragma once

#include "KestrelWindows.h"
#include "Array.h"
#include "UnicodeString.h"

namespace Kst {

class CVersionNumber {
public:
    CVersionNumber() = default;
    CVersionNumber(int major, int minor, int build, int revision);
    CVersionNumber(const CVersionNumber& other);
    CVersionNumber& operator=(const CVersionNumber& other);

    int Major() const { return m_major; }
    int Minor() const { return m_minor; }
    int Build() const { return m_build; }
    int Revision() const { return m_revision; }

    // All four parts are 0 or more.
    bool IsValid() const;

    // Negative, zero or positive: the difference of the first unequal part, major first.
    int Compare(const CVersionNumber& other) const;

    bool operator==(const CVersionNumber& other) const { return Compare(other) == 0; }
    bool operator!=(const CVersionNumber& other) const { return Compare(other) != 0; }
    bool operator<(const CVersionNumber& other) const { return Compare(other) < 0; }
    bool operator<=(const CVersionNumber& other) const { return Compare(other) <= 0; }
    bool operator>(const CVersionNumber& other) const { return Compare(other) > 0; }
    bool operator>=(const CVersionNumber& other) const { return Compare(other) >= 0; }

private:
    int m_major = 0;
    int m_minor = 0;
    int m_build = 0;
    int m_revision = 0;
};

class CFileVersionInfo {
public:
    // Reads the version block of the file at `path` (an empty block when it has none).
    explicit CFileVersionInfo(const CUnicodeString& path);

    // Whether the file has a version block.
    bool IsLoaded() const { return m_loaded; }

    // String value `name` ("FileDescription", "ProductName", ...) of the first translation the
    // block lists, cut at its first null character; empty when the file, the translation or
    // the value is missing.
    CUnicodeString GetString(const wchar_t* name) const;

    // Copies the fixed version block. False when the file has no version block or the block
    // has no fixed part; `info` is then untouched.
    bool GetFixedInfo(VS_FIXEDFILEINFO& info) const;

    // The file / product version of the fixed block of the file at `path`. False (and
    // `version` untouched) when the file has no fixed version block.
    static bool GetFileVersion(const CUnicodeString& path, CVersionNumber& version);
    static bool GetProductVersion(const CUnicodeString& path, CVersionNumber& version);

private:
    CArray<BYTE> m_block;  // the whole version block
    bool m_loaded = false;
};

}  // namespace Kst
