// Text streams: the mark at the start of a Unicode stream, conversions between the two widths,
// numbers, file and archive targets, Detach and the targets chosen too late.
#include "TextStream.h"

#include "Archive.h"
#include "Errors.h"
#include "File.h"
#include "MemoryFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using Kst::CArchive;
using Kst::CMemoryFile;
using Kst::CTextStream;
using KstTest::Bytes;
using KstTest::Hex;

// The mark depends on the target: a Unicode stream writes it on an empty file and leaves it out
// when it continues existing contents. Code page streams never get one in these rows, not even for
// UTF-8.
TEST(TextStreamFile, MarksConversionsAndNumbers) {
    struct Row {
        const char* name;
        std::string initial;  // the file's contents before; the stream continues at its end
        int mode;
        unsigned codePage;
        void (*write)(CTextStream& stream);
        std::string bytes;
    } rows[] = {
        {"Unicode on an empty file starts with the mark", "", Kst::TSM_Unicode, 1252,
         [](CTextStream& s) { s << L"a" << "b" << 42; },
         std::string("\xFF\xFE" "a\0b\0" "4\0" "2\0", 10)},
        {"Unicode on a non-empty file has no mark", "xx", Kst::TSM_Unicode, 1252,
         [](CTextStream& s) { s << L"a"; }, std::string("xxa\0", 4)},
        {"Unicode from narrow text in the code page", "", Kst::TSM_Unicode, 1252,
         [](CTextStream& s) { s << "\xE9"; }, std::string("\xFF\xFE\xE9\0", 4)},
        {"code page from wide and narrow text", "", Kst::TSM_CodePage, 1252,
         [](CTextStream& s) { s << L"\u00E9" << "\xE9" << -7; }, "\xE9\xE9-7"},
        {"code page UTF-8 has no mark", "", Kst::TSM_CodePage, 65001,
         [](CTextStream& s) { s << Kst::CUnicodeString(L"\u20AC"); }, "\xE2\x82\xAC"},
        {"lengths are honoured", "", Kst::TSM_CodePage, 1252,
         [](CTextStream& s) {
             // The second argument counts characters and wins over the terminator: 2 of "abc" and
             // 1 of "xyz" give "abx", and a count of 0 writes nothing.
             s.Write(L"abc", 2);
             s.Write("xyz", 1);
             s.Write(L"ignored", 0);
         },
         "abx"},
        {"numbers at their limits", "", Kst::TSM_CodePage, 1252,
         [](CTextStream& s) {
             // The smallest int and the smallest 64-bit value have no positive counterpart in
             // their own type, so a conversion that merely negated them would overflow.
             s << INT_MIN << " " << UINT_MAX << " " << static_cast<__int64>(LLONG_MIN) << " " << 0;
         },
         "-2147483648 4294967295 -9223372036854775808 0"},
    };
    for (const Row& row : rows) {
        CMemoryFile file;
        // Write leaves the position behind the initial bytes, where the stream goes on. For an
        // empty string it stays at 0.
        file.Write(row.initial.data(), static_cast<int>(row.initial.size()));
        CTextStream stream(Kst::TSM_CodePage, 0);
        // The mode and code page given here replace those of the constructor. That is allowed
        // because nothing has been written yet.
        stream.SetFile(&file, row.mode, row.codePage);
        row.write(stream);
        // The stream is still attached: with a file as target the bytes arrive without Detach or
        // Close.
        EXPECT_EQ(Hex(row.bytes), Hex(Bytes(file))) << row.name;
    }
}

TEST(TextStreamArchive, MarkAtPositionZeroAndDetachFlushes) {
    CMemoryFile file;
    CArchive archive(&file, Kst::AM_Store);
    {
        CTextStream stream(&archive, Kst::TSM_Unicode, 0);
        stream << L"ab";
        EXPECT_EQ(0, file.GetLength());  // still in the archive's buffer
        // Detach also empties the archive's buffer into the file. The archive itself stays open
        // and serves the next stream.
        stream.Detach();
        EXPECT_EQ(Hex(std::string("\xFF\xFE" "a\0b\0", 6)), Hex(Bytes(file)));
    }
    // A second stream continues the archive without a mark.
    CTextStream stream(&archive, Kst::TSM_Unicode, 0);
    stream << L"c";
    // This stream is not detached; closing the archive is what brings its last character to the
    // file. Mark and "ab" take 6 bytes, "c" another 2.
    archive.Close();
    EXPECT_EQ(Hex(std::string("\xFF\xFE" "a\0b\0c\0", 8)), Hex(Bytes(file)));
}

// Detach drops the target and sets the mode to detached, which makes later writes fail until
// SetFile is called.
TEST(TextStreamTargets, DetachLeavesTheStreamUnusableUntilANewTarget) {
    CMemoryFile first;
    CTextStream stream(Kst::TSM_CodePage, 1252);
    stream.SetFile(&first, Kst::TSM_Unicode, 1252);
    stream << L"a";
    stream.Detach();
    EXPECT_EQ(Kst::TSM_Detached, stream.GetMode());
    EXPECT_EQ(nullptr, stream.GetFile());
    // Text and numbers are stopped by two separate checks, one in the source file and one in the
    // header, so both kinds of write are tried.
    KstTest::ExpectInternalError(L"Src\\TextStream", 89, [&] { stream << L"lost"; });
    KstTest::ExpectInternalError(L"Inc\\TextStream", 94, [&] { stream << 1; });

    // A new target after Detach starts a new stream: a mark again on the empty file.
    CMemoryFile second;
    stream.SetFile(&second, Kst::TSM_Unicode, 1252);
    stream << L"b";
    // The first file still holds only what was written before Detach; neither the refused writes
    // nor the second stream touched it.
    EXPECT_EQ(Hex(std::string("\xFF\xFE" "a\0", 4)), Hex(Bytes(first)));
    EXPECT_EQ(Hex(std::string("\xFF\xFE" "b\0", 4)), Hex(Bytes(second)));
}

// The first write fixes the target. SetFile and SetArchive then raise an internal error before
// changing anything, so file, mode and code page stay in force.
TEST(TextStreamTargets, TargetsChosenAfterTheFirstWrite) {
    CMemoryFile file;
    CMemoryFile other;
    CArchive archive(&other, Kst::AM_Store);
    CTextStream stream(Kst::TSM_CodePage, 1252);
    stream.SetFile(&file, Kst::TSM_CodePage, 1252);
    stream << "a";
    KstTest::ExpectInternalError(L"Src\\TextStream", 48,
                                 [&] { stream.SetFile(&other, Kst::TSM_Unicode, 1252); });
    KstTest::ExpectInternalError(L"Src\\TextStream", 58,
                                 [&] { stream.SetArchive(&archive, Kst::TSM_Unicode, 1252); });
    // The stream goes on as it was.
    stream << "b";
    EXPECT_EQ("ab", Bytes(file));
    EXPECT_EQ(Kst::TSM_CodePage, stream.GetMode());
    // Closing the archive first forces out whatever it may have buffered, so a length of 0 proves
    // that nothing was sent to it.
    archive.Close();
    EXPECT_EQ(0, other.GetLength());
}

TEST(TextStreamTargets, UnknownModeFailsAtTheFirstWrite) {
    CMemoryFile file;
    CTextStream stream(Kst::TSM_CodePage, 1252);
    // SetFile takes the mode without checking it. The error appears only when a write has to
    // choose a conversion.
    stream.SetFile(&file, 5, 1252);
    KstTest::ExpectInternalError(L"Src\\TextStream", 89, [&] { stream << L"x"; });
    KstTest::ExpectInternalError(L"Inc\\TextStream", 94, [&] { stream << 7u; });
    EXPECT_EQ(0, file.GetLength());
}

TEST(TextStreamTargets, FileOnDisk) {
    KstTest::CTestFolder folder;
    const Kst::CUnicodeString path((folder / L"table.txt").c_str());
    Kst::CFile file(path, Kst::OF_Create | Kst::OF_ShareRead | Kst::OF_Write);
    CTextStream stream(Kst::TSM_Unicode, 0);
    stream.SetFile(&file, Kst::TSM_Unicode, 0);
    stream << L"Name\t" << 12 << "\r\n";
    // The stream lets go of the file but does not close it. The caller closes it before the
    // contents are read back.
    stream.Detach();
    file.Close();
    // Wide text, number and narrow text all become 16-bit units: nine units make 18 bytes, and the
    // mark brings them to 20.
    EXPECT_EQ(Hex(std::string("\xFF\xFE" "N\0a\0m\0e\0\t\0" "1\0" "2\0\r\0\n\0", 20)),
              Hex(KstTest::ReadTestFile(folder / L"table.txt")));
}

TEST(TextStreamTargets, DebuggerOutputNeedsNoTarget) {
    CTextStream stream(Kst::TSM_Unicode, 0);
    // Without SetFile or SetArchive a stream in a valid mode accepts writes, unlike one that has
    // been detached.
    stream << L"to the debugger " << 1 << "\r\n";
    EXPECT_EQ(nullptr, stream.GetFile());
    EXPECT_EQ(nullptr, stream.GetArchive());
}

}  // namespace
