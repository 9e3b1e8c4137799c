// Helpers of the messages tests: scratch files, and byte/text conversions for comparing file
// contents.
#pragma once

#include "KestrelWindows.h"
#include "Framework.h"
#include "MessageHandlers.h"
#include "TestSupport.h"
#include "UnicodeString.h"

#include <string>
#include <vector>

namespace KstTest {

// Takes the length from the string instead of looking for a terminator, so embedded null
// characters survive into the comparison.
inline std::wstring ToStd(const Kst::CUnicodeString& text) {
    return std::wstring(text.Ptr(), static_cast<size_t>(text.Length()));
}

// Sets the debug flag word for the lifetime of the object.
class CDebugFlagsOverride {
public:
    // The old flags are saved before the body sets the new ones. Overrides can be nested as long
    // as they end in reverse order, which local objects do.
    explicit CDebugFlagsOverride(unsigned flags) : m_saved(Kst::GetDebugFlags()) {
        Kst::SetDebugFlags(flags);
    }
    ~CDebugFlagsOverride() { Kst::SetDebugFlags(m_saved); }
    // A copy would put the saved flags back a second time, at the wrong moment.
    CDebugFlagsOverride(const CDebugFlagsOverride&) = delete;
    CDebugFlagsOverride& operator=(const CDebugFlagsOverride&) = delete;

private:
    unsigned m_saved;
};

// An empty scratch folder under the temporary folder, removed with its files at the end.
class CScratchFolder {
public:
    CScratchFolder() {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        // The process id keeps test programs running side by side apart, and the counter separates
        // folders within one process: ..._0, then ..._1. The temporary path already ends in a
        // backslash.
        m_path = std::wstring(temp) + L"KstMessages" + std::to_wstring(::GetCurrentProcessId()) +
                 L"_" + std::to_wstring(s_counter++);
        ::CreateDirectoryW(m_path.c_str(), nullptr);
    }
    // RemoveDirectoryW takes only an empty folder, so the files go first. Skipping directories
    // also passes over "." and "..".
    ~CScratchFolder() {
        WIN32_FIND_DATAW data;
        HANDLE find = ::FindFirstFileW((m_path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            // FindFirstFileW has already delivered an entry, so it must be handled before the next
            // one is fetched.
            do {
                if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    ::DeleteFileW((m_path + L"\\" + data.cFileName).c_str());
            } while (::FindNextFileW(find, &data));
            ::FindClose(find);
        }
        ::RemoveDirectoryW(m_path.c_str());
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    std::wstring File(const wchar_t* name) const { return m_path + L"\\" + name; }

private:
    // Inline, so that all source files including this header share one counter.
    static inline int s_counter = 0;
    std::wstring m_path;
};

// A file that can't be opened gives an empty string, just as an empty file does. The share flags
// allow reading while another handle still has the file open for writing.
inline std::string ReadBytes(const std::wstring& path) {
    std::string bytes;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[4096];
    DWORD read = 0;
    // At the end of the file ReadFile succeeds with zero bytes, so the count has to end the loop
    // as well.
    while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    ::CloseHandle(file);
    return bytes;
}

inline void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

// The bytes of a text in the ANSI code page / in UTF-16 little-endian.
inline std::string AnsiBytes(const std::wstring& text) {
    // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return std::string();
    // The first call only measures. As the length is passed explicitly, the size includes no
    // terminator.
    int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size,
                          nullptr, nullptr);
    return bytes;
}

// Copies the characters as they lie in memory and adds no byte-order mark.
inline std::string Utf16Bytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// The array also holds a terminating zero, so sizeof gives 3, not 2.
const char kUtf16Mark[] = "\xFF\xFE";

}  // namespace KstTest
