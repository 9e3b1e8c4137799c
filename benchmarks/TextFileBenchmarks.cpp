// Text-file benchmarks: reading and writing a 32 MB UTF-8 file of short lines with the text-file
// functions against the plain Win32 job (the whole file in one ReadFile or WriteFile, one code-page
// conversion, the lines split or joined by hand).
#include "Benchmark.h"

#include "FileSystem.h"
#include "KestrelWindows.h"
#include "TempFile.h"
#include "TextTools.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kFileBytes = 32 * 1024 * 1024;

// Bytes of `text` in UTF-8 (no surrogates in the generated text).
int Utf8Length(const std::wstring& text) {
    int bytes = 0;
    for (wchar_t ch : text)
        bytes += ch < 0x80 ? 1 : ch < 0x800 ? 2 : 3;
    return bytes;
}

// Short lines of words and numbers, each with a running number, so that nearly every line is
// new to the reader's line table; every eighth line carries non-ASCII text. Lines are added until
// the file, with CR LF after each line, holds 32 MB.
std::vector<std::wstring> MakeLines() {
    static const wchar_t* const kWords[] = {L"alpha", L"beta", L"config", L"value", L"path",
                                            L"C:\\Program Files", L"=", L"on", L"off", L"name",
                                            L"filter", L"x64"};
    static const wchar_t* const kNonAscii[] = {L"Gr\u00FC\u00DFe", L"caf\u00E9", L"\u20AC 5,00",
                                               L"\u65E5\u672C\u8A9E", L"\u00C6r\u00F8",
                                               L"na\u00EFve"};
    std::vector<std::wstring> lines;
    unsigned state = 12345;
    int bytes = 3;  // the byte-order mark
    for (int index = 0; bytes < kFileBytes; ++index) {
        std::wstring line = std::to_wstring(index);
        state = state * 1103515245u + 12345u;
        const int words = static_cast<int>((state >> 16) % 5);
        for (int i = 0; i < words; ++i) {
            state = state * 1103515245u + 12345u;
            line += L' ';
            line += kWords[(state >> 16) % 12];
        }
        if (index % 8 == 7) {
            line += L' ';
            line += kNonAscii[(state >> 20) % 6];
        }
        bytes += Utf8Length(line) + 2;
        lines.push_back(line);
    }
    return lines;
}

// A temporary folder of its own for the benchmark file, deleted with it.
class CBenchmarkFolder {
public:
    CBenchmarkFolder() : m_folder(Kst::CreateTempFolder(L"txt")) {}
    ~CBenchmarkFolder() { Kst::ReleaseTempFolder(m_folder); }
    CBenchmarkFolder(const CBenchmarkFolder&) = delete;
    CBenchmarkFolder& operator=(const CBenchmarkFolder&) = delete;

    Kst::CUnicodeString File(const wchar_t* name) const {
        return Kst::FileSystem::MergePath(m_folder, name);
    }

private:
    Kst::CUnicodeString m_folder;
};

// The plain job of writing: the lines joined with CR LF, one conversion to UTF-8, one write of
// the mark and the bytes.
void WritePlain(const Kst::CUnicodeString& path, const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) {
        text += line;
        text += L"\r\n";
    }
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr,
                                           nullptr);
    std::string bytes(static_cast<size_t>(size) + 3, '\0');
    bytes[0] = '\xEF';
    bytes[1] = '\xBB';
    bytes[2] = '\xBF';
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, &bytes[3], size, nullptr, nullptr);
    HANDLE file = ::CreateFileW(path.Ptr(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

// The plain job of reading: one read of the whole file, one conversion from UTF-8 after the
// mark, and the text split at CR LF, LF or CR into strings.
std::vector<std::wstring> ReadPlain(const Kst::CUnicodeString& path) {
    HANDLE file = ::CreateFileW(path.Ptr(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size = {};
    ::GetFileSizeEx(file, &size);
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    ::ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    ::CloseHandle(file);
    const int skip = read >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const int byteCount = static_cast<int>(read) - skip;
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + skip, byteCount, nullptr, 0);
    std::wstring text(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + skip, byteCount, &text[0], length);
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'\r' && text[i] != L'\n')
            continue;
        lines.emplace_back(text, start, i - start);
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text, start, text.size() - start);
    return lines;
}

}  // namespace

KST_BENCHMARK(TextFileLines) {
    std::vector<std::wstring> lines = MakeLines();
    Kst::CArray<Kst::CUnicodeString> ourLines;
    for (const std::wstring& line : lines)
        ourLines.Add(Kst::CUnicodeString(line.c_str(), static_cast<int>(line.size())));
    CBenchmarkFolder folder;
    const Kst::CUnicodeString ourFile = folder.File(L"Ours.txt");
    const Kst::CUnicodeString plainFile = folder.File(L"Plain.txt");

    const KstBench::CTimes writing = KstBench::TimeAlternately(
        [&] { Kst::WriteTextLines(ourFile, ourLines, CP_UTF8); },
        [&] { WritePlain(plainFile, lines); }, 5);
    KstBench::Report("text file: write 32 MB of UTF-8 lines", writing,
                     "WideCharToMultiByte + WriteFile");

    // Both read the file written by WriteTextLines, and must find the same lines in it.
    std::vector<std::wstring> plainLines = ReadPlain(ourFile);
    Kst::CArray<Kst::CUnicodeString> readLines;
    Kst::ReadTextLines(ourFile, readLines, CP_ACP);
    bool same = readLines.Size() == static_cast<int>(lines.size()) && plainLines == lines;
    for (int i = 0; same && i < readLines.Size(); ++i)
        same = readLines[i] == lines[static_cast<size_t>(i)].c_str();
    readLines.FreeBuffer();
    // Neither reader should pay for the other's millions of lines still held: only the file
    // stays for reading.
    std::vector<std::wstring>().swap(lines);
    std::vector<std::wstring>().swap(plainLines);
    ourLines.FreeBuffer();

    const KstBench::CTimes reading = KstBench::TimeAlternately(
        [&] {
            Kst::CArray<Kst::CUnicodeString> read;
            Kst::ReadTextLines(ourFile, read, CP_ACP);
            KstBench::Consume(read.GetPtr());
        },
        [&] {
            const std::vector<std::wstring> read = ReadPlain(ourFile);
            KstBench::Consume(read.data());
        },
        5);
    KstBench::Report(same ? "text file: read 32 MB of UTF-8 lines"
                          : "text file: read 32 MB of UTF-8 lines (WRONG LINES)",
                     reading, "ReadFile + MultiByteToWideChar", 1.5);
}
