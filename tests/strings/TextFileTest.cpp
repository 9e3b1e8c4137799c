// Text files: byte-order marks, line splitting, encodings written and read back, shared line
// buffers, read failures, the whole-file helpers and the guarded misuses.
#include "TextTools.h"

#include "Errors.h"
#include "MemoryFile.h"
#include "TestSupport.h"
#include "TextsOnOneChain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kst::CArray;
using Kst::CMemoryFile;
using Kst::CTextFile;
using Kst::CUnicodeString;
using KstTest::Bytes;
using KstTest::Hex;
using KstTest::Wide;

// A memory file holding `bytes`, positioned at 0.
void Fill(CMemoryFile& file, const std::string& bytes) {
    // The cast is needed because Write takes its count as an int. Write leaves the position behind
    // the last byte, so the Seek to 0 has to follow: Attach in read mode rejects a file at another
    // position, as the "read from position 1" row of GuardedMisuse shows.
    file.Write(bytes.data(), static_cast<int>(bytes.size()));
    file.Seek(0, Kst::SO_Begin);
}

// Goes through ReadLines, not ReadLine, and copies the result into standard strings, so that a
// whole file compares in one EXPECT_EQ. A failure inside ReadLines passes through to the caller,
// which OddUtf16ByteCount relies on.
std::vector<std::wstring> ReadAllLines(CTextFile& text) {
    CArray<CUnicodeString> lines;
    text.ReadLines(lines);
    std::vector<std::wstring> result;
    for (const CUnicodeString& line : lines)
        result.push_back(Wide(line));
    return result;
}

CArray<CUnicodeString> MakeLines(const std::vector<std::wstring>& lines) {
    CArray<CUnicodeString> result;
    // The length is passed explicitly so that a zero character inside a line survives. Built from
    // the pointer alone, "a", zero, "b" would end after the "a".
    for (const std::wstring& line : lines)
        result.Add(CUnicodeString(line.data(), static_cast<int>(line.size())));
    return result;
}

// Made by count and character because a constructor that takes a plain literal stops at the first
// zero and would give an empty string.
const std::wstring kZero(1, L'\0');

// One file and what reading it must give. `defaultCodePage` is what the caller hands to Attach; a
// byte-order mark in `bytes` overrides it, and `codePage` is what CodePage() must then report.
struct CReadRow {
    const char* name;
    std::string bytes;
    unsigned defaultCodePage;
    unsigned codePage;  // recognised
    std::vector<std::wstring> lines;
};

TEST(TextFileRead, MarksSeparatorsAndEncodings) {
    // The lengths place a sequence across the edge of the 1024-byte buffer. With 1023 letters, CR
    // is byte 1023, the last of the first buffer, and LF is byte 1024, the first of the next. With
    // 1022 letters, counted from behind the mark, E2 and 82 are bytes 1022 and 1023 and AC is byte
    // 1024.
    const std::string a1022(1022, 'a');
    const std::string a1023(1023, 'a');
    // Contents with zero bytes are built with an explicit length, which must be adjusted whenever
    // the literal changes: the mark plus the units a, CR, LF, b is 2 + 4 * 2 = 10 bytes. Some
    // literals are split, as in "\xBF" "a", because a hex escape takes in every hex digit that
    // follows it and would swallow the letter.
    const CReadRow rows[] = {
        {"UTF-8 mark, CR LF, no final separator", "\xEF\xBB\xBF" "a\r\nb", 1252, 65001, {L"a", L"b"}},
        {"UTF-8 mark wins over a UTF-16 default", "\xEF\xBB\xBF" "a\r\nb", 1200, 65001, {L"a", L"b"}},
        {"UTF-16 LE mark", std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10), 0, 1200, {L"a", L"b"}},
        {"UTF-16 BE mark", std::string("\xFE\xFF\0a\0\n\0b", 8), 0, 1201, {L"a", L"b"}},
        {"FF FE 00 00 is UTF-16 LE", std::string("\xFF\xFE\0\0", 4), 65001, 1200, {kZero}},
        {"no mark: the default code page", "caf\xE9\r\n", 1252, 1252, {L"caf\u00E9"}},
        {"no mark: default 0 is ANSI", "ab\r\ncd", 0, 0, {L"ab", L"cd"}},
        {"no mark: default UTF-8", "\xC3\xA9\n", 65001, 65001, {L"\u00E9"}},
        {"no mark: default UTF-16 LE", std::string("x\0\n\0", 4), 1200, 1200, {L"x"}},
        {"CR CR LF", "x\r\r\ny", 1252, 1252, {L"x", L"", L"y"}},
        {"final LF adds no line", "x\n", 1252, 1252, {L"x"}},
        {"CR alone", "a\rb\r", 1252, 1252, {L"a", L"b"}},
        {"VT and FF", "a\vb\fc", 1252, 1252, {L"a", L"b", L"c"}},
        {"separator only", "\n", 1252, 1252, {L""}},
        {"LF CR is two separators", "a\n\rb", 1252, 1252, {L"a", L"", L"b"}},
        {"U+2028 in UTF-16", std::string("\xFF\xFE" "a\0\x28\x20" "b\0", 8), 0, 1200, {L"a", L"b"}},
        {"U+2029 in UTF-8", "\xEF\xBB\xBF" "a\xE2\x80\xA9" "b", 0, 65001, {L"a", L"b"}},
        {"U+2028 in a code page is no separator", "a\xE2\x80\xA8", 1252, 1252, {L"a\u00E2\u20AC\u00A8"}},
        {"empty file", "", 1252, 1252, {}},
        {"mark only", "\xEF\xBB\xBF", 0, 65001, {}},
        {"EBCDIC 037: ASCII bytes are other characters", "\xC1\xC2\r\nAB", 37, 37,
         {L"AB", L"\u00A0\u00E2"}},
        {"EBCDIC 875: ASCII bytes are Greek letters", "AB\n\xC1", 875, 875,
         {L"\u0391\u0392", L"A"}},
        {"zero byte in a code page", std::string("a\0b\n", 4), 1252, 1252, {L"a" + kZero + L"b"}},
        {"zero unit in UTF-16", std::string("\xFF\xFE" "a\0\0\0b\0", 8), 0, 1200, {L"a" + kZero + L"b"}},
        {"zero byte in UTF-8", std::string("\xEF\xBB\xBF" "\xC3\xA9\0\xC3\xA9", 8), 0, 65001,
         {L"\u00E9" + kZero + L"\u00E9"}},
        {"broken UTF-8 sequence keeps the LF", "\xEF\xBB\xBF" "a\xE2\nb", 0, 65001, {L"a\uFFFD", L"b"}},
        {"stray continuation byte is no LF", "\xEF\xBB\xBF" "a\x8A" "b", 0, 65001, {L"a\uFFFD" L"b"}},
        {"CR LF split by the buffer edge", a1023 + "\r\nb", 1252, 1252,
         {std::wstring(1023, L'a'), L"b"}},
        {"UTF-8 character split by the buffer edge", "\xEF\xBB\xBF" + a1022 + "\xE2\x82\xAC\n", 0,
         65001, {std::wstring(1022, L'a') + L"\u20AC"}},
        {"long line over several buffers", std::string(3000, 'z') + "\r\nq", 1252, 1252,
         {std::wstring(3000, L'z'), L"q"}},
    };
    for (const CReadRow& row : rows) {
        CMemoryFile file;
        Fill(file, row.bytes);
        CTextFile text;
        text.Attach(&file, Kst::TFM_Read, row.defaultCodePage);
        // The code page is settled by Attach, before a line is read. A default of 0 for an
        // unmarked file is reported as 0, not as the number of the ANSI page in use.
        EXPECT_EQ(row.codePage, text.CodePage()) << row.name;
        EXPECT_EQ(row.lines, ReadAllLines(text)) << row.name;
        // The string starts non-empty to prove that ReadLine clears it at the end of the file. The
        // return value is what tells the end from an empty line: the file "\n" gives one empty
        // line with true, then false.
        CUnicodeString line(L"left over");
        EXPECT_FALSE(text.ReadLine(line)) << row.name;
        EXPECT_TRUE(line.IsEmpty()) << row.name;
    }
}

// ReadText drops the mark and decodes the rest, leaving CR and LF where they are instead of
// splitting at them. The row of 2500 letters needs more than two buffers, so the pieces have to be
// joined in order.
TEST(TextFileRead, ReadTextKeepsSeparators) {
    struct Row {
        const char* name;
        std::string bytes;
        unsigned defaultCodePage;
        std::wstring text;
    } rows[] = {
        {"UTF-16 LE", std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10), 0, L"a\r\nb"},
        {"UTF-16 BE", std::string("\xFE\xFF\0a\0\r\0\n\0b", 10), 0, L"a\r\nb"},
        {"UTF-8 mark", "\xEF\xBB\xBF" "\xC3\xA9\n", 1252, L"\u00E9\n"},
        {"code page with zero byte", std::string("a\0\xE9\r\n", 5), 1252, L"a" + kZero + L"\u00E9\r\n"},
        {"beyond one buffer", std::string(2500, 'k') + "\n", 1252, std::wstring(2500, L'k') + L"\n"},
        {"empty", "", 1252, L""},
    };
    for (const Row& row : rows) {
        CMemoryFile file;
        Fill(file, row.bytes);
        CTextFile text;
        text.Attach(&file, Kst::TFM_Read, row.defaultCodePage);
        EXPECT_EQ(row.text, Wide(text.ReadText())) << row.name;
    }
}

// Reading a line fills a whole buffer, so ReadText has to begin with what is left there. The file
// has 2010 bytes: after "one" and its CR LF, 1019 of the first 1024 are still unread in the buffer
// and 986 are still in the file. Losing either part, or the LF of the first line turning up in the
// rest, changes the expected text.
TEST(TextFileRead, ReadTextAfterLinesTakesTheRest) {
    CMemoryFile file;
    Fill(file, std::string("one\r\ntwo\r\n") + std::string(2000, 'x'));
    CTextFile text;
    text.Attach(&file, Kst::TFM_Read, 1252);
    CUnicodeString line;
    ASSERT_TRUE(text.ReadLine(line));
    EXPECT_EQ(L"one", Wide(line));
    EXPECT_EQ(L"two\r\n" + std::wstring(2000, L'x'), Wide(text.ReadText()));
    EXPECT_FALSE(text.ReadLine(line));
}

// Behind the mark are three bytes, one whole unit and half of another. ReadLines and ReadText each
// have their own check for this, so both are exercised, each with a new file and reader. The
// checks are identified by their line in TextTools, so the numbers here must follow when code
// there moves.
TEST(TextFileRead, OddUtf16ByteCount) {
    {
        CMemoryFile file;
        Fill(file, std::string("\xFF\xFE" "a\0b", 5));
        CTextFile text;
        text.Attach(&file, Kst::TFM_Read, 0);
        KstTest::ExpectInternalError(L"Src\\TextTools", 564, [&] { ReadAllLines(text); });
    }
    {
        CMemoryFile file;
        Fill(file, std::string("\xFF\xFE" "a\0b", 5));
        CTextFile text;
        text.Attach(&file, Kst::TFM_Read, 0);
        KstTest::ExpectInternalError(L"Src\\TextTools", 595, [&] { text.ReadText(); });
    }
}

// Random file contents for comparing the reader's shortcuts with its general path: ASCII runs
// long and short (lines across the 1024-byte buffer's edge), zero bytes, every line end, and
// per encoding what only the general decoder handles.
class CRandomText {
public:
    // The seed decides the whole sequence, so a run with the same seed and the same order of calls
    // produces the same files again.
    explicit CRandomText(unsigned seed) : m_state(seed) {}

    // Bytes of a file in `codePage` (1200, 1201, 65001, or a code page in which every byte is
    // a character, such as 1252 or the EBCDIC ones), mark excluded.
    std::string Make(unsigned codePage) {
        std::string bytes;
        // Gives 1 to 60 pieces. The result can still be empty, because a run of ASCII may have
        // length 0.
        const int pieces = static_cast<int>(Next(60)) + 1;
        for (int i = 0; i < pieces; ++i) {
            // UTF-16 contents are put together from whole units, so their byte count is even. An
            // odd count would raise the internal error of OddUtf16ByteCount instead of giving
            // lines to compare.
            if (codePage == 1200 || codePage == 1201)
                AppendUnits(bytes, codePage == 1201);
            else
                AppendBytes(bytes, codePage == 65001);
        }
        return bytes;
    }

private:
    unsigned Next(unsigned range) {
        // The unsigned arithmetic wraps around by definition, which the generator relies on. The
        // low eight bits are dropped because they repeat after short periods. `range` must not be
        // 0. With seed 2024 the state becomes 131874305, shifted 515134, and Next(60) returns 34,
        // so the first file has 35 pieces.
        m_state = m_state * 1103515245u + 12345u;
        return (m_state >> 8) % range;
    }

    // One call in eight gives 900 to 3199 characters, the others 0 to 39. Successive pieces are
    // joined without a separator, so a line can grow longer than one run.
    void AppendAscii(std::string& bytes) {
        // Mostly short runs; now and then one longer than the buffer.
        const unsigned length = Next(8) == 0 ? 900 + Next(2300) : Next(40);
        // The values run from 0x20 to 0x7E, so a run holds no control characters and never ends a
        // line by itself. In the EBCDIC pages the same bytes stand for other characters, which is
        // what a shortcut that takes them for ASCII would get wrong.
        for (unsigned i = 0; i < length; ++i)
            bytes += static_cast<char>(0x20 + Next(0x5F));
    }

    void AppendBytes(std::string& bytes, bool utf8) {
        // The numbers given to Next below are the sizes of these tables: 7 line ends, 18 UTF-8
        // sequences and 5 code page strings. A table and its number must change together, or
        // entries are never drawn or the index runs past the end.
        static const char* const kLineEnds[] = {"\n", "\r", "\r\n", "\v", "\f", "\r\r\n", "\n\r"};
        // Cut sequences can be completed by the piece that follows: "\xC3" and then "\x80" is the
        // valid character U+00C0. No entry holds the bytes EF or FE, so the files made without a
        // mark cannot begin with one by chance and change the code page.
        static const char* const kUtf8[] = {
            "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x80\xA8",  // e acute, euro, emoji, U+2028
            "\xE2\x80\xA9", "\xED\xA0\xBD\xED\xB8\x80",                           // U+2029, a surrogate pair
            "\x80", "\xBF\xBF", "\xC3", "\xE2\x82", "\xF0\x9F\x98",                 // stray and cut
            "\xC0\x80", "\xE0\x80\x80", "\xED\xB0\x80", "\xF5\x80\x80\x80", "\xFF",  // invalid
            "\xE2\x0A", "\xF0\x9F\r\n"};                                              // cut by a line end
        // Also used for the EBCDIC pages, since every code page other than 65001 comes here. The
        // bytes are different characters there, which does no harm because the test compares two
        // readings with each other and not with a fixed text.
        static const char* const k1252[] = {"\xE9", "\x80", "\xFC\xDF", "\xA0", "\x9F"};
        // Of six draws, two give an ASCII run, one a line end, one zero bytes, and the last two a
        // sequence particular to the encoding.
        switch (Next(6)) {
        case 0:
        case 1:
            AppendAscii(bytes);
            break;
        case 2:
            bytes += kLineEnds[Next(7)];
            break;
        case 3:
            // One to three zero bytes, made by count because appending the literal "\0" would add
            // nothing.
            bytes += std::string(Next(3) + 1, '\0');
            break;
        default:
            bytes += utf8 ? kUtf8[Next(18)] : k1252[Next(5)];
            break;
        }
    }

    // Collects code units first and turns them into bytes at the end, so both byte orders share
    // the same choices.
    void AppendUnits(std::string& bytes, bool bigEndian) {
        std::vector<unsigned> units;
        switch (Next(5)) {
        case 0:
        case 1: {
            std::string ascii;
            AppendAscii(ascii);
            for (char ch : ascii)
                units.push_back(static_cast<unsigned char>(ch));
            break;
        }
        case 2: {
            static const unsigned kLineEnds[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x2028, 0x2029};
            units.push_back(kLineEnds[Next(6)]);
            // A CR gets its LF half of the time, giving both CR alone and CR LF. A lone CR may
            // still meet an LF that opens the next piece.
            if (units.back() == 0x0D && Next(2) == 0)
                units.push_back(0x0A);
            break;
        }
        case 3:
            units.push_back(0);
            break;
        default: {
            // The surrogates D83D and DE00 are drawn separately, so they mostly stand alone and
            // form a pair only when they happen to meet in that order. 0x0D0A and 0x0A0D consist
            // of the byte values of CR and LF but are single characters that end no line, which
            // catches a scan that looks at bytes instead of units.
            static const unsigned kOthers[] = {0xE9, 0x20AC, 0xD83D, 0xDE00, 0x0D0A, 0x0A0D, 0x2828};
            units.push_back(kOthers[Next(7)]);
            break;
        }
        }
        // For example, 0x20AC becomes AC 20 in little-endian and 20 AC in big-endian order.
        for (unsigned unit : units) {
            const char low = static_cast<char>(unit & 0xFF);
            const char high = static_cast<char>(unit >> 8);
            bytes += bigEndian ? high : low;
            bytes += bigEndian ? low : high;
        }
    }

    // Advanced by every draw, so one extra call to Next changes everything generated after it.
    unsigned m_state;
};

TEST(TextFileRead, TheShortcutsReadWhatTheGeneralPathReads) {
    // The reader skips plain runs a word at a time, decodes a line where it lies in the buffer
    // and widens ASCII lines; the general path reads one character at a time and converts every
    // line. Both must give the same lines for any file, also in the code pages that do not read
    // the bytes below 0x80 as ASCII: EBCDIC 037, 500, 875 (Greek) and 1026 (Turkish).
    struct CEncoding {
        const char* mark;
        unsigned defaultCodePage;
        unsigned codePage;
    };
    // UTF-8 appears with and without a mark, so it is reached by recognition and by the caller's
    // default. The marks contain no zero byte, which lets them be plain C strings joined to the
    // contents.
    const CEncoding encodings[] = {{"\xEF\xBB\xBF", 0, 65001},
                                   {"", 65001, 65001},
                                   {"", 1252, 1252},
                                   {"", 37, 37},
                                   {"", 500, 500},
                                   {"", 875, 875},
                                   {"", 1026, 1026},
                                   {"\xFF\xFE", 0, 1200},
                                   {"\xFE\xFF", 0, 1201}};
    // One generator serves all nine encodings, 150 files each. Adding or moving a row therefore
    // changes the files that the rows after it get.
    CRandomText random(2024);
    for (const CEncoding& encoding : encodings) {
        for (int round = 0; round < 150; ++round) {
            const std::string bytes = encoding.mark + random.Make(encoding.codePage);
            std::vector<std::wstring> lines[2];
            // Index 0 holds the lines read with the shortcuts, index 1 those of the general path.
            // Each pass fills its own file, because the first reader has moved the position. The
            // path is chosen before Attach, which already reads the first buffer.
            for (int general = 0; general < 2; ++general) {
                CMemoryFile file;
                Fill(file, bytes);
                CTextFile text;
                if (general)
                    text.UseGeneralPath();
                text.Attach(&file, Kst::TFM_Read, encoding.defaultCodePage);
                ASSERT_EQ(encoding.codePage, text.CodePage());
                lines[general] = ReadAllLines(text);
            }
            // Stops at the first difference. The message gives the bytes in hex because the
            // contents hold zeros, control characters and broken sequences that would not print.
            ASSERT_EQ(lines[1], lines[0]) << "code page " << encoding.codePage << ", round "
                                          << round << ", bytes " << Hex(bytes);
        }
    }
}

// EXPECT_STREQ compares the characters, while EXPECT_EQ and EXPECT_NE on Ptr() compare addresses,
// so the latter show whether the buffer is shared. The equal lines end with CR LF, with LF and
// with the end of the file, so the separator must not play a part in the sharing.
TEST(TextFileRead, EqualLinesShareOneBuffer) {
    CMemoryFile file;
    Fill(file, "same\r\nother\r\nsame\nsame");
    CTextFile text;
    text.Attach(&file, Kst::TFM_Read, 1252);
    CArray<CUnicodeString> lines;
    text.ReadLines(lines);
    ASSERT_EQ(4, lines.Size());
    EXPECT_STREQ(L"same", lines[0].Ptr());
    EXPECT_EQ(lines[0].Ptr(), lines[2].Ptr());
    EXPECT_EQ(lines[0].Ptr(), lines[3].Ptr());
    EXPECT_NE(lines[0].Ptr(), lines[1].Ptr());
}

TEST(TextFileRead, LinesOnOneChainOfTheLineTableStayApart) {
    // The line table of a small file has 31 buckets; two lines that differ in one character and
    // share a bucket are still two lines.
    for (const KstTest::CTextsOnOneChain<wchar_t>& row : KstTest::TextsOnOneChain<wchar_t>()) {
        std::string bytes("\xFF\xFE", 2);
        for (wchar_t ch : row.first + L"\r\n" + row.second) {
            // Writes the low byte first, to match the little-endian mark in front.
            bytes += static_cast<char>(ch & 0xFF);
            bytes += static_cast<char>((ch >> 8) & 0xFF);
        }
        CMemoryFile file;
        Fill(file, bytes);
        CTextFile text;
        text.Attach(&file, Kst::TFM_Read, 0);
        // The parentheses around the vector are needed: the preprocessor does not treat braces as
        // grouping and would split the macro argument at the comma.
        EXPECT_EQ((std::vector<std::wstring>{row.first, row.second}), ReadAllLines(text))
            << row.name;
    }
}

// A memory file whose n-th read fails with a file exception: a failing disk, which Wine cannot
// make (it does not fail reads of locked ranges). Opening reads twice, the byte-order mark and the
// first buffer.
class CFailingReadFile : public CMemoryFile {
public:
    explicit CFailingReadFile(int failingRead) : m_failingRead(failingRead) {}
    int Read(void* buffer, int count) override {
        // Counts before comparing, so reads are numbered from 1. The failing read throws before it
        // touches the buffer or the position, and since the comparison is for equality, later
        // reads work again.
        if (++m_reads == m_failingRead)
            Kst::ThrowFileException(ERROR_READ_FAULT, GetFileName());
        return CMemoryFile::Read(buffer, count);
    }

private:
    int m_failingRead;
    int m_reads = 0;
};

// A reader (the fast path or the general one) of the given bytes in code page 1252, from a file
// whose given read fails.
struct CFailingText {
    // Attach already reads, so a `failingRead` of 1 or 2 would make this constructor throw. The
    // general path is selected before Attach for the same reason as in the comparison test.
    CFailingText(int failingRead, const std::string& bytes, bool general) : file(failingRead) {
        Fill(file, bytes);
        if (general)
            text.UseGeneralPath();
        text.Attach(&file, Kst::TFM_Read, 1252);
    }
    // Must stay declared before `text`: members are destroyed in reverse order, so the reader goes
    // while the file it is attached to still exists.
    CFailingReadFile file;
    CTextFile text;
};

TEST(TextFileRead, AReadFailureKeepsTheLinesReadBeforeIt) {
    // Lines of 1 to 60 characters over several buffers; a failing read throws out of ReadLines as
    // out of ReadLine, and ReadLines has kept every line that reading line by line gives before
    // the failure.
    std::string bytes;
    // Lengths go 1, 8, 15 and so on; 7 and 60 have no common factor, so 60 successive lines take
    // every length from 1 to 60. Line ends thus fall at changing places relative to the buffer
    // edges.
    for (int i = 0; bytes.size() < 5000; ++i)
        bytes += std::string(static_cast<size_t>(i * 7 % 60 + 1), static_cast<char>('a' + i % 26)) +
                 (i % 3 == 0 ? "\n" : "\r\n");
    for (int general = 0; general < 2; ++general) {
        // The text is a little over 5000 bytes, which is five buffers. Read 2 brings the first
        // while opening, reads 3 to 6 bring the others, and read 7 is the one that finds the end
        // of the file. A much longer or shorter text would need another range.
        for (int failingRead = 3; failingRead <= 7; ++failingRead) {
            const std::string name = std::string(general ? "general path" : "shortcuts") +
                                     ", read " + std::to_string(failingRead) + " fails";
            std::vector<std::wstring> expected;
            {
                CFailingText reader(failingRead, bytes, general);
                CUnicodeString line;
                try {
                    while (reader.text.ReadLine(line))
                        expected.push_back(Wide(line));
                    // Reached when the loop ends normally, meaning the reader took the failed read
                    // for the end of the file.
                    ADD_FAILURE() << "no failure, " << name;
                } catch (Kst::CFileException* error) {
                    // Exceptions are thrown as pointers, and the handler that ends their journey
                    // owns and deletes them.
                    delete error;
                }
            }
            // Without this check, two empty lists would compare equal below and prove nothing.
            EXPECT_FALSE(expected.empty()) << name;

            // A new reader is needed because the first one has used up its failing read and part
            // of the text.
            CFailingText reader(failingRead, bytes, general);
            // The old line must be gone even though ReadLines ends in an exception; `kept` is
            // compared in full, so it would show up there.
            CArray<CUnicodeString> lines = MakeLines({L"old"});
            try {
                reader.text.ReadLines(lines);
                ADD_FAILURE() << "no failure, " << name;
            } catch (Kst::CFileException* error) {
                delete error;
            }
            std::vector<std::wstring> kept;
            for (const CUnicodeString& line : lines)
                kept.push_back(Wide(line));
            EXPECT_EQ(expected, kept) << name;
        }
    }
}

TEST(TextFileRead, ReadLinesReplacesTheCallersLines) {
    CMemoryFile file;
    Fill(file, "new");
    CTextFile text;
    text.Attach(&file, Kst::TFM_Read, 1252);
    CArray<CUnicodeString> lines = MakeLines({L"old", L"older"});
    text.ReadLines(lines);
    ASSERT_EQ(1, lines.Size());
    EXPECT_STREQ(L"new", lines[0].Ptr());
}

// Each written line gets CR LF, the last one included. The Unicode encodings start with their mark
// even when no line is written, while 1252 has none and leaves the file empty. The row of 700
// characters makes 1400 bytes of UTF-16 besides the mark and the line end.
TEST(TextFileWrite, EachEncodingByteExactAndBack) {
    struct Row {
        unsigned codePage;
        std::vector<std::wstring> lines;
        std::string bytes;
    } rows[] = {
        {65001, {L"a", L"b"}, "\xEF\xBB\xBF" "a\r\nb\r\n"},
        {65001, {L"\u00E9\u20AC"}, "\xEF\xBB\xBF" "\xC3\xA9\xE2\x82\xAC\r\n"},
        {1252, {L"a", L"\u00E9"}, "a\r\n\xE9\r\n"},
        {1200, {L"a", L"\u00E9"}, std::string("\xFF\xFE" "a\0\r\0\n\0\xE9\0\r\0\n\0", 14)},
        {1201, {L"a", L"\u00E9"}, std::string("\xFE\xFF\0a\0\r\0\n\0\xE9\0\r\0\n", 14)},
        {1252, {}, ""},
        {65001, {}, "\xEF\xBB\xBF"},
        {1200, {}, "\xFF\xFE"},
        {1201, {}, "\xFE\xFF"},
        {65001, {L"", L"x"}, "\xEF\xBB\xBF\r\nx\r\n"},
        {65001, {L"a" + kZero + L"b"}, std::string("\xEF\xBB\xBF" "a\0b\r\n", 8)},
        {1252, {kZero}, std::string("\0\r\n", 3)},
        {1200, {std::wstring(700, L'w')},
         "\xFF\xFE" + [] {
             std::string units;
             for (int i = 0; i < 700; ++i)
                 units += std::string("w\0", 2);
             return units + std::string("\r\0\n\0", 4);
         }()},
    };
    for (const Row& row : rows) {
        const std::string name = "code page " + std::to_string(row.codePage) + ", " +
                                 std::to_string(row.lines.size()) + " lines";
        CMemoryFile file;
        {
            // The writer is limited to this block and closed explicitly, because the text is held
            // back until Close. The file outlives it and is read again below.
            CTextFile text;
            text.Attach(&file, Kst::TFM_Write, row.codePage);
            EXPECT_EQ(row.codePage, text.CodePage()) << name;
            for (const CUnicodeString& line : MakeLines(row.lines))
                text.WriteLine(line);
            text.Close();
        }
        EXPECT_EQ(Hex(row.bytes), Hex(Bytes(file))) << name;

        // Writing left the position at the end, and a reader must start at 0. The code page passed
        // as the default matters for 1252, whose files carry no mark; for the others the mark
        // decides.
        file.Seek(0, Kst::SO_Begin);
        CTextFile text;
        text.Attach(&file, Kst::TFM_Read, row.codePage);
        EXPECT_EQ(row.lines, ReadAllLines(text)) << name;
    }
}

TEST(TextFileWrite, TextReachesAnAttachedFileAtCloseAndTheFileStaysOpen) {
    CMemoryFile file;
    CTextFile text;
    text.Attach(&file, Kst::TFM_Write, 1201);
    text.WriteText(L"ab");
    // The mark is held back as well, not just the text.
    EXPECT_EQ(0, file.GetLength());  // buffered until Close
    text.Close();
    EXPECT_EQ(Kst::TFM_Closed, text.GetMode());
    EXPECT_EQ(Hex(std::string("\xFE\xFF\0a\0b", 6)), Hex(Bytes(file)));
    // Close has detached the reader object but not closed the file, and the position is behind the
    // six bytes written, so this becomes the seventh.
    file.Write("!", 1);
    EXPECT_EQ(7, file.GetLength());
    text.Close();  // closed: nothing happens
}

TEST(TextFileErrors, GuardedMisuse) {
    // `line` is the line of the check in TextTools and has to follow when code there moves. Rows
    // with the same number reach the same check: ReadLine and ReadLines share one, WriteText and
    // WriteLine another.
    struct Row {
        const char* name;
        int line;
        // A plain function pointer, so the lambdas cannot capture and work on the two objects
        // handed to them. The last statement of each action is the one that must be refused; those
        // before it set up the state.
        void (*action)(CTextFile& text, CMemoryFile& file);
    } rows[] = {
        {"Open with mode 3", 310,
         [](CTextFile& text, CMemoryFile&) { text.Open(L"x.txt", 3, 0); }},
        {"Open an open object", 311,
         [](CTextFile& text, CMemoryFile& file) {
             text.Attach(&file, Kst::TFM_Read, 0);
             text.Open(L"x.txt", Kst::TFM_Read, 0);
         }},
        {"Attach a null file", 329,
         [](CTextFile& text, CMemoryFile&) { text.Attach(nullptr, Kst::TFM_Read, 0); }},
        {"Attach with mode 0", 330,
         [](CTextFile& text, CMemoryFile& file) { text.Attach(&file, 0, 0); }},
        {"Attach an open object", 331,
         [](CTextFile& text, CMemoryFile& file) {
             text.Attach(&file, Kst::TFM_Write, 0);
             text.Attach(&file, Kst::TFM_Write, 0);
         }},
        {"read from position 1", 195,
         [](CTextFile& text, CMemoryFile& file) {
             file.Write("ab", 2);
             // Write has left the position at 2; this moves it to 1, inside the contents, so the
             // check on the start position is the one that applies.
             file.Seek(1, Kst::SO_Begin);
             text.Attach(&file, Kst::TFM_Read, 0);
         }},
        {"write to a non-empty file", 228,
         [](CTextFile& text, CMemoryFile& file) {
             file.Write("ab", 2);
             text.Attach(&file, Kst::TFM_Write, 0);
         }},
        {"ReadLine on a closed object", 388,
         [](CTextFile& text, CMemoryFile&) {
             CUnicodeString line;
             text.ReadLine(line);
         }},
        {"ReadLines on a writer", 388,
         [](CTextFile& text, CMemoryFile& file) {
             text.Attach(&file, Kst::TFM_Write, 0);
             CArray<CUnicodeString> lines;
             text.ReadLines(lines);
         }},
        {"ReadText on a writer", 410,
         [](CTextFile& text, CMemoryFile& file) {
             text.Attach(&file, Kst::TFM_Write, 0);
             text.ReadText();
         }},
        {"WriteText on a reader", 448,
         [](CTextFile& text, CMemoryFile& file) {
             text.Attach(&file, Kst::TFM_Read, 0);
             text.WriteText(L"x");
         }},
        {"WriteLine on a closed object", 448,
         [](CTextFile& text, CMemoryFile&) { text.WriteLine(L"x"); }},
    };
    for (const Row& row : rows) {
        // Adds the row's name to failure messages, since ExpectInternalError is not given it.
        SCOPED_TRACE(row.name);
        // New objects for each row, because several actions leave `text` attached. The file is
        // declared first and so is destroyed after the text object that may still refer to it.
        CMemoryFile file;
        CTextFile text;
        KstTest::ExpectInternalError(L"Src\\TextTools", row.line, [&] { row.action(text, file); });
    }
}

// The check on a non-empty file comes up during Attach. The object must not be left half open, or
// the second Attach would be refused as one on an open object. Reading "ab" back also shows that
// the refused attempt left the contents alone.
TEST(TextFileErrors, AFailedCheckLeavesTheObjectClosed) {
    CMemoryFile file;
    file.Write("ab", 2);
    CTextFile text;
    KstTest::ExpectInternalError(L"Src\\TextTools", 228,
                                 [&] { text.Attach(&file, Kst::TFM_Write, 0); });
    EXPECT_EQ(Kst::TFM_Closed, text.GetMode());
    file.Seek(0, Kst::SO_Begin);
    text.Attach(&file, Kst::TFM_Read, 1252);
    EXPECT_EQ(std::vector<std::wstring>{L"ab"}, ReadAllLines(text));
}

// The whole-file helpers on real files.

TEST(TextFileOnDisk, WriteAndReadBack) {
    KstTest::CTestFolder folder;
    const CUnicodeString path((folder / L"config.txt").c_str());

    Kst::WriteTextLines(path, MakeLines({L"<add key=\"x\"/>", L"\u00E9"}), 65001);
    // The helper writes the mark and ends the last line too. The file is 23 bytes long, which
    // matters for the shorter one written next.
    EXPECT_EQ(Hex("\xEF\xBB\xBF<add key=\"x\"/>\r\n\xC3\xA9\r\n"),
              Hex(KstTest::ReadTestFile(folder / L"config.txt")));
    CArray<CUnicodeString> lines = MakeLines({L"stale"});
    // The default of 0 is overridden by the mark, as the correctly decoded second line shows.
    Kst::ReadTextLines(path, lines, 0);
    ASSERT_EQ(2, lines.Size());
    EXPECT_EQ(L"<add key=\"x\"/>", Wide(lines[0]));
    EXPECT_EQ(L"\u00E9", Wide(lines[1]));

    // Truncates the longer file written before.
    Kst::WriteTextLines(path, MakeLines({L"a"}));
    // Without a code page argument the helper writes UTF-16 LE with its mark. These are 8 bytes,
    // so anything left of the 23 before would show behind them.
    EXPECT_EQ(Hex(std::string("\xFF\xFE" "a\0\r\0\n\0", 8)),
              Hex(KstTest::ReadTestFile(folder / L"config.txt")));

    Kst::WriteTextFile(path, L"a\r\nb");
    // WriteTextFile takes the text as it stands: the CR LF inside is kept and none is added at the
    // end, giving 2 + 4 * 2 = 10 bytes.
    EXPECT_EQ(Hex(std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10)),
              Hex(KstTest::ReadTestFile(folder / L"config.txt")));
    EXPECT_EQ(L"a\r\nb", Wide(Kst::ReadTextFile(path, 1252)));
}

TEST(TextFileOnDisk, DefaultCodePageForUnmarkedFiles) {
    KstTest::CTestFolder folder;
    KstTest::WriteTestFile(folder / L"plain.txt", "caf\xE9");
    const CUnicodeString path((folder / L"plain.txt").c_str());
    // The same four bytes are read twice. E9 is a whole character in 1252, but in UTF-8 it opens a
    // sequence that the end of the file cuts off, so it becomes U+FFFD.
    EXPECT_EQ(L"caf\u00E9", Wide(Kst::ReadTextFile(path, 1252)));
    EXPECT_EQ(L"caf\uFFFD", Wide(Kst::ReadTextFile(path, 65001)));
}

TEST(TextFileOnDisk, MissingFileThrowsAndFailuresCloseTheFile) {
    KstTest::CTestFolder folder;
    CArray<CUnicodeString> lines;
    try {
        Kst::ReadTextLines(CUnicodeString((folder / L"missing.txt").c_str()), lines, 0);
        ADD_FAILURE() << "no exception";
    } catch (Kst::CFileException* e) {
        // The cause is checked too, so that another file error, such as a refused access, does not
        // pass for the expected one.
        EXPECT_EQ(Kst::FE_FileNotFound, e->GetCause());
        delete e;
    }

    KstTest::WriteTestFile(folder / L"odd.txt", std::string("\xFF\xFE" "a\0b", 5));
    const CUnicodeString odd((folder / L"odd.txt").c_str());
    // The same check as in OddUtf16ByteCount, reached here through the helper, whose own reader
    // must release the file while the exception passes through.
    KstTest::ExpectInternalError(L"Src\\TextTools", 564, [&] { Kst::ReadTextLines(odd, lines, 0); });
    // Closed despite the failure: the file can be replaced.
    Kst::WriteTextFile(odd, L"ok");
    EXPECT_EQ(L"ok", Wide(Kst::ReadTextFile(odd, 0)));
}

TEST(TextFileOnDisk, CloseReleasesTheFile) {
    KstTest::CTestFolder folder;
    const CUnicodeString path((folder / L"open.txt").c_str());
    CTextFile text;
    text.Open(path, Kst::TFM_Write, 1252);
    text.WriteText(L"abc");
    // Nothing reaches the file before Close.
    EXPECT_EQ("", KstTest::ReadTestFile(folder / L"open.txt"));
    text.Close();
    EXPECT_EQ("abc", KstTest::ReadTestFile(folder / L"open.txt"));
    // `text` is still in scope, so it is Close and not the destructor that has released the file
    // for deletion.
    EXPECT_TRUE(::DeleteFileW(path.Ptr()));
}

}  // namespace
