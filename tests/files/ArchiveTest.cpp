// Archives over memory files (and once over a real file): the byte formats of counts, strings,
// names, objects and lines; buffering across the buffer's edge in every buffer setting;
// positions relative to where the archive began; malformed input.
#include "Archive.h"

#include "Errors.h"
#include "File.h"
#include "MemoryFile.h"
#include "Message.h"
#include "ObjectFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kst;
using KstTest::Hex;

namespace {

// Builds the string from pointer and length, so zero bytes inside the file are kept. The file's
// position plays no part, so this can be called in the middle of a test.
std::string Contents(const CMemoryFile& file) {
    return std::string(reinterpret_cast<const char*>(file.GetData()),
                       static_cast<size_t>(file.GetLength()));
}

// Replaces the contents of `file` and rewinds it.
void Fill(CMemoryFile& file, const std::string& bytes) {
    // Emptying the file first matters when it is filled a second time: a shorter text would
    // otherwise leave the tail of the earlier one behind it.
    file.SetLength(0);
    file.Write(bytes.data(), static_cast<int>(bytes.size()));
    // An archive takes the file's current position as its own position 0, so without the rewind it
    // would begin after the bytes just written.
    file.Seek(0, SO_Begin);
}

// Makes test bytes in which a misplaced block shows up. Within a run of 256 bytes all values
// differ, because 31 is odd, and i / 256 shifts each following run by one: byte 0 is 0, byte 256
// is 1 and byte 4096 is 16. Data moved by 256 or by a whole 4096-byte buffer therefore does not
// compare equal.
std::string Pattern(int size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(i * 31 + i / 256);
    // The values repeat after 65536 bytes, which is more than the largest size used here (34586).
    return bytes;
}

// Runs `action` and returns the cause of the CFileException it throws (0 for none).
template <class TAction>
int FileExceptionCause(TAction action) {
    // Exceptions of other types are not caught here; they leave the helper and fail the calling
    // test.
    try {
        action();
    } catch (CFileException* e) {
        // The exception is thrown as a pointer to a heap object that the catcher must delete, so
        // the cause is copied out first.
        int cause = e->GetCause();
        delete e;
        return cause;
    }
    return 0;
}

// Runs `action` and returns "<message name> <parameter 0>" of the message it raises ("" for none).
template <class TAction>
std::wstring RaisedMessage(TAction action) {
    // Catches the raised message alone. A CFileException passes through, so a test that expects a
    // message does not accept a short read in its place.
    try {
        action();
    } catch (CCheckException* e) {
        // Both parts are copied into the result before the exception that owns them is deleted. A
        // raised ERR_BAD_ARCHIVE on a memory file gives "ERR_BAD_ARCHIVE ", followed by the text
        // of kMemoryFileName.
        std::wstring text = std::wstring(e->GetMessageName().GetName()) + L" " +
                            e->GetParam(0).Ptr();
        delete e;
        return text;
    }
    return L"";
}

// The name that memory files report, expected as parameter 0 of raised messages and as the path of
// file exceptions. Being a std::wstring, it makes EXPECT_EQ compare characters, not pointers.
const std::wstring kMemoryFileName = MSG_MEMORY_FILE.GetText().Ptr();

// An object with one count and one string, so a stored point exercises both of these formats. The
// default member values allow CreateObjectOf to build it before Serialize fills it.
class CTestPoint : public IObject {
public:
    int X = 0;
    CUnicodeString Label;

    // One method serves both directions, so the order of fields is the format: the count and then
    // the label. Changing one branch alone would make loading read the label's length as X.
    void Serialize(CArchive& archive) override {
        if (archive.IsStoring())
            archive.WriteCount(X);
        else
            X = archive.ReadCount();
        // Needs no branch, as the string asks the archive for its direction itself.
        Label.Serialize(archive);
    }
};

// An object that holds other objects, used to nest WriteObject inside WriteObject. Either member
// may be null, and a null comes back as null.
class CTestPair : public IObject {
public:
    CObjectPtr<IObject> First;
    CObjectPtr<IObject> Second;

    // First must be loaded before Second. Apart from the values themselves, the class names in the
    // archive are numbered in the order they were written and can be resolved in that order alone.
    void Serialize(CArchive& archive) override {
        if (archive.IsStoring()) {
            archive.WriteObject(First.Get());
            archive.WriteObject(Second.Get());
        } else {
            // ReadObject gives an IObject, so a loaded pair may hold any registered class; the
            // tests find out which one with dynamic_cast.
            First = archive.ReadObject();
            Second = archive.ReadObject();
        }
    }
};

// Stores exactly what a point stores.
class CTestOtherPoint : public CTestPoint {};

// Keeps the default Serialize.
class CTestPlain : public IObject {};

// The returned pointer owns the point. A caller that passes MakePoint(...).Get() on may use the
// raw pointer until the end of that full expression and no longer.
CObjectPtr<CTestPoint> MakePoint(int x, const wchar_t* label) {
    CObjectPtr<CTestPoint> point(new CTestPoint());
    point->X = x;
    point->Label = label;
    return point;
}

// Registers the test classes around each test, since the class registry outlives a single test.
// CTestOtherPoint is left unregistered: it is compared but not created from an archive.
class ArchiveObjectsTest : public ::testing::Test {
protected:
    // The name given here is what WriteObject puts into the archive. The type leads from an object
    // to its name when storing, and the create function leads from the name to a new object when
    // loading.
    void SetUp() override {
        RegisterClass(L"ArchiveTest.Point", typeid(CTestPoint), CreateObjectOf<CTestPoint>);
        RegisterClass(L"ArchiveTest.Pair", typeid(CTestPair), CreateObjectOf<CTestPair>);
        RegisterClass(L"ArchiveTest.Plain", typeid(CTestPlain), CreateObjectOf<CTestPlain>);
    }
    // Takes the classes out again by type, so the next test's SetUp meets the registry as this one
    // did.
    void TearDown() override {
        UnregisterClass(typeid(CTestPoint));
        UnregisterClass(typeid(CTestPair));
        UnregisterClass(typeid(CTestPlain));
    }
};

}  // namespace

// Counts from 0 to 254 take one byte. Others take the marker FF and four bytes, lowest first:
// 100000 is 0x000186A0 and becomes FF A0 86 01 00. 255 needs the long form although it would fit
// into a byte, because FF alone is the marker.
TEST(Archive, CountEncodings) {
    // The last value is written as a subtraction because 2147483648 does not fit into an int, so
    // its negation would not be an int literal.
    struct {
        int value;
        const char* bytes;
    } rows[] = {
        {0, "00"},
        {254, "FE"},
        {255, "FF FF 00 00 00"},
        {-1, "FF FF FF FF FF"},
        {100000, "FF A0 86 01 00"},
        {0x7FFFFFFF, "FF FF FF FF 7F"},
        {-2147483647 - 1, "FF 00 00 00 80"},
    };
    for (const auto& row : rows) {
        CMemoryFile file;
        {
            // The inner scope ends the archive, which sends its buffered bytes to the file.
            // Reading the contents while it was still open could miss them.
            CArchive archive(&file, AM_Store);
            archive.WriteCount(row.value);
        }
        EXPECT_EQ(row.bytes, Hex(Contents(file))) << "value " << row.value;
        file.Seek(0, SO_Begin);
        CArchive archive(&file, AM_Load);
        EXPECT_EQ(row.value, archive.ReadCount()) << "value " << row.value;
        // Position equal to length shows that the reader took as many bytes as the writer
        // produced, with none left over.
        EXPECT_EQ(archive.GetPosition(), archive.GetLength()) << "value " << row.value;
    }
}

TEST(Archive, StringsRoundTripAndShareBuffersWhenLoaded) {
    // The 3000 characters take 6000 bytes, more than the 4096-byte default buffer, so that string
    // crosses its edge in both directions. The second "abc" is there for the check on shared
    // buffers.
    const CUnicodeString texts[] = {L"", L"abc", CUnicodeString(L'x', 3000), L"abc", L"\x20AC"};
    CMemoryFile file;
    {
        CArchive archive(&file, AM_Store);
        // Copies each text, because Serialize also loads and so cannot be called on a const
        // string.
        for (CUnicodeString text : texts)
            text.Serialize(archive);
    }
    // "abc": count 3, then UTF-16LE code units.
    EXPECT_EQ("00 03 61 00 62 00 63 00", Hex(Contents(file).substr(0, 8)));
    file.Seek(0, SO_Begin);
    CArchive archive(&file, AM_Load);
    CUnicodeString loaded[5];
    for (int i = 0; i < 5; ++i) {
        // Old text in the target shows that loading replaces it; the empty string would otherwise
        // pass even if nothing was assigned.
        loaded[i] = L"left over";
        loaded[i].Serialize(archive);
        EXPECT_EQ(texts[i], loaded[i]) << "string " << i;
    }
    // Compares addresses: the two loaded "abc" strings must share one buffer, not merely hold
    // equal text.
    EXPECT_EQ(loaded[1].Ptr(), loaded[3].Ptr());
    EXPECT_EQ(archive.GetLength(), archive.GetPosition());
}

TEST(Archive, MalformedStringLengths) {
    // The first row is the count -1. The second is 0x40000000 characters, whose size in bytes is
    // twice that, 2147483648, one more than an int can hold. The explicit length of 5 keeps the
    // zero bytes, at which a plain literal would end.
    struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"negative", std::string("\xFF\xFF\xFF\xFF\xFF", 5)},
        {"too long to count its bytes", std::string("\xFF\x00\x00\x00\x40", 5)},
    };
    for (const auto& row : rows) {
        CMemoryFile file;
        Fill(file, row.bytes);
        CArchive archive(&file, AM_Load);
        CUnicodeString text = L"left over";
        EXPECT_EQ(L"ERR_BAD_ARCHIVE " + kMemoryFileName,
                  RaisedMessage([&] { text.Serialize(archive); }))
            << row.name;
        // The old text must be gone after the failure, so a caller that catches the error does not
        // go on with "left over".
        EXPECT_TRUE(text.IsEmpty()) << row.name;
    }
    // A length the archive cannot deliver is a short read.
    CMemoryFile file;
    // Count 5 asks for 10 bytes and 2 follow. The literal is split because "\x05a" would be read
    // as one hexadecimal escape.
    Fill(file, std::string("\x05" "a\0", 3));
    CArchive archive(&file, AM_Load);
    CUnicodeString text;
    EXPECT_EQ(FE_EndOfFile, FileExceptionCause([&] { text.Serialize(archive); }));
}

// A new name is written as its index times 2 plus 1, its UTF-8 byte count and its bytes; a known
// name as its index times 2. So "A" (index 0) gives 01 01 41, "B" gives 03 01 42, "A" again gives
// 00, and the third new name starts with 05.
TEST(Archive, NamesAreWrittenOnceAndThenReferenced) {
    CMemoryFile file;
    {
        CArchive archive(&file, AM_Store);
        archive.WriteName(L"A");
        archive.WriteName(L"B");
        archive.WriteName(L"A");
        archive.WriteName(L"\x00E9");  // two UTF-8 bytes
    }
    EXPECT_EQ("01 01 41 03 01 42 00 05 02 C3 A9", Hex(Contents(file)));
    file.Seek(0, SO_Begin);
    // The reader builds its own table as names arrive, which is how the third read can turn a bare
    // 00 back into "A".
    CArchive archive(&file, AM_Load);
    EXPECT_EQ(CUnicodeString(L"A"), archive.ReadName());
    EXPECT_EQ(CUnicodeString(L"B"), archive.ReadName());
    EXPECT_EQ(CUnicodeString(L"A"), archive.ReadName());
    EXPECT_EQ(CUnicodeString(L"\x00E9"), archive.ReadName());
}

TEST(Archive, MalformedNames) {
    // How the rows break the numbering: 03 claims index 1 in an empty table; after "A" the next
    // new name must be 03, not 05; 02 refers to index 1 when index 0 alone exists; FF FE FF FF FF
    // is the count -2, an even value and so a reference to index -1.
    struct {
        const char* name;
        std::string bytes;
        int goodNames;  // names read before the bad one
    } rows[] = {
        {"new name out of sequence", "\x03\x01" "B", 0},
        {"new name skips an index", std::string("\x01\x01" "A" "\x05\x01" "C", 6), 1},
        {"reference before any name", std::string("\x00", 1), 0},
        {"reference past the table", "\x01\x01" "A" "\x02", 1},
        {"negative reference", "\xFF\xFE\xFF\xFF\xFF", 0},
        {"negative byte count", "\x01\xFF\xFF\xFF\xFF\xFF", 0},
    };
    for (const auto& row : rows) {
        CMemoryFile file;
        Fill(file, row.bytes);
        CArchive archive(&file, AM_Load);
        // The valid names come first, so that the bad one meets a table with entries and not an
        // empty one.
        for (int i = 0; i < row.goodNames; ++i)
            archive.ReadName();
        EXPECT_EQ(L"ERR_BAD_ARCHIVE " + kMemoryFileName,
                  RaisedMessage([&] { archive.ReadName(); }))
            << row.name;
    }
}

TEST(Archive, TransfersStayInOrderAcrossTheBufferEdge) {
    // Chunk sizes around the 4096-byte buffer: a write of exactly the room left takes the flush
    // path, a write as large as the buffer goes straight to the file.
    const std::vector<int> chunks = {1, 4094, 1, 4096, 7, 4095, 4097, 10000, 3, 0, 8192};
    // The sum is 34586. The first three chunks, 1 + 4094 + 1, fill the default buffer exactly, and
    // the later ones meet it at other offsets.
    int total = 0;
    for (int chunk : chunks)
        total += chunk;
    const std::string expected = Pattern(total);
    // -1 means that SetBufferSize is not called. 0 sends each transfer straight to the file, and
    // 5000 moves the buffer's edge away from 4096.
    struct {
        const char* name;
        int bufferSize;
    } rows[] = {{"default buffer", -1}, {"unbuffered", 0}, {"larger buffer", 5000}};
    for (const auto& row : rows) {
        CMemoryFile file;
        {
            CArchive archive(&file, AM_Store);
            if (row.bufferSize >= 0)
                archive.SetBufferSize(row.bufferSize);
            int offset = 0;
            for (int chunk : chunks) {
                archive.Write(expected.data() + offset, chunk);
                offset += chunk;
                // The position includes bytes still waiting in the buffer, so it must grow by each
                // chunk whether or not the file has received it yet.
                EXPECT_EQ(offset, archive.GetPosition()) << row.name;
            }
        }
        // Stops here on a mismatch, because reading back wrong contents would only repeat the
        // failure.
        ASSERT_EQ(expected, Contents(file)) << row.name;

        file.Seek(0, SO_Begin);
        CArchive archive(&file, AM_Load);
        if (row.bufferSize >= 0)
            archive.SetBufferSize(row.bufferSize);
        std::string loaded(expected.size(), '\0');
        int offset = 0;
        // Reads in the reverse order of sizes, 8192 first and 1 last. Reads thus begin and end at
        // other offsets than the writes did, and the result cannot depend on matching chunks.
        for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
            archive.Read(&loaded[static_cast<size_t>(offset)], *it);
            offset += *it;
            EXPECT_EQ(offset, archive.GetPosition()) << row.name;
        }
        EXPECT_EQ(expected, loaded) << row.name;
        // With everything consumed, even a single byte more must be reported as the end of the
        // file.
        char extra;
        EXPECT_EQ(FE_EndOfFile, FileExceptionCause([&] { archive.Read(&extra, 1); })) << row.name;
    }
}

// Asks for 4 bytes where 3 exist. The read does not report a smaller count: it throws, and the
// exception tells which file ran short.
TEST(Archive, ShortReadThrowsEndOfFileWithTheFileName) {
    CMemoryFile file;
    Fill(file, "abc");
    CArchive archive(&file, AM_Load);
    char buffer[4];
    try {
        archive.Read(buffer, 4);
        FAIL() << "no exception";
    } catch (CFileException* e) {
        EXPECT_EQ(FE_EndOfFile, e->GetCause());
        EXPECT_EQ(kMemoryFileName, e->GetPath().Ptr());
        delete e;
    }
}

TEST(Archive, PositionsCountFromWhereTheArchiveBegan) {
    CMemoryFile file;
    Fill(file, Pattern(150));
    // The archive begins at byte 100 of 150, so its length is 50 and its position 10 is byte 110
    // of the file.
    file.Seek(100, SO_Begin);
    {
        CArchive archive(&file, AM_Load);
        EXPECT_EQ(0, archive.GetPosition());
        EXPECT_EQ(50, archive.GetLength());
        char byte;
        archive.Read(&byte, 1);
        EXPECT_EQ(Pattern(150)[100], byte);
        EXPECT_EQ(10, archive.Seek(10, SO_Begin));
        archive.Read(&byte, 1);
        EXPECT_EQ(Pattern(150)[110], byte);
        // Five before the end is 50 - 5 = 45, which is byte 145 of the file.
        EXPECT_EQ(45, archive.Seek(-5, SO_End));
        archive.Close();
        EXPECT_EQ(145, file.GetPosition());  // unread bytes go back to the file
    }
    // The closed archive left the file at 145, so it must be moved back for the storing archive to
    // have the same origin.
    file.Seek(100, SO_Begin);
    CArchive archive(&file, AM_Store);
    archive.Write("xy", 2);
    EXPECT_EQ(2, archive.GetPosition());
    // Overwriting two bytes inside the existing contents does not change the length.
    EXPECT_EQ(50, archive.GetLength());
    // The end is position 50, byte 150 of the file. The one byte written there makes the archive
    // 51 and the file 151 bytes long.
    archive.Seek(0, SO_End);
    archive.Write("z", 1);
    EXPECT_EQ(51, archive.GetLength());
    archive.Close();
    EXPECT_EQ(151, file.GetLength());
    EXPECT_EQ("xy", Contents(file).substr(100, 2));
    EXPECT_EQ("z", Contents(file).substr(150));
}

TEST(Archive, SeekOutsideTheContentsFailsAndLeavesTheArchiveUsable) {
    // Both modes have the same limits: with six bytes, the positions 0 to 6 are allowed.
    struct {
        const char* name;
        TArchiveMode mode;
    } rows[] = {{"loading", AM_Load}, {"storing", AM_Store}};
    for (const auto& row : rows) {
        CMemoryFile file;
        Fill(file, "abcdef");
        CArchive archive(&file, row.mode);
        archive.Seek(2, SO_Begin);
        // From position 2, the three targets are 7, 2 - 3 = -1 and 6 + 1 = 7, each just outside
        // the limits.
        EXPECT_EQ(FE_BadSeek, FileExceptionCause([&] { archive.Seek(7, SO_Begin); })) << row.name;
        EXPECT_EQ(FE_BadSeek, FileExceptionCause([&] { archive.Seek(-3, SO_Current); }))
            << row.name;
        EXPECT_EQ(FE_BadSeek, FileExceptionCause([&] { archive.Seek(1, SO_End); })) << row.name;
        EXPECT_EQ(2, archive.GetPosition()) << row.name;
        // The next transfer proves that the failed seeks moved neither the archive nor the file
        // under it: it must meet byte 2, the "c".
        if (row.mode == AM_Load) {
            char byte;
            archive.Read(&byte, 1);
            EXPECT_EQ('c', byte) << row.name;
        } else {
            archive.Write("C", 1);
            archive.Close();
            EXPECT_EQ("abCdef", Contents(file)) << row.name;
        }
    }
}

TEST(Archive, StoringKeepsBytesWrittenBeforeABackwardSeek) {
    CMemoryFile file;
    {
        CArchive archive(&file, AM_Store);
        archive.Write("0123456789", 10);
        archive.Seek(2, SO_Begin);
        archive.Write("ab", 2);
        // The length reaches to the furthest byte written, 10, although the position is now 2 + 2
        // = 4. Taking the position for the length would cut off "456789".
        EXPECT_EQ(10, archive.GetLength());
        archive.Flush();
        EXPECT_EQ(4, file.GetPosition());  // the file follows the archive's position
        archive.Seek(0, SO_End);
        archive.Write("!", 1);
    }
    EXPECT_EQ("01ab456789!", Contents(file));
}

TEST(Archive, SkipMovesForwardInBothModes) {
    const std::string bytes = Pattern(10000);
    CMemoryFile file;
    Fill(file, bytes);
    {
        CArchive archive(&file, AM_Load);
        char byte;
        archive.Read(&byte, 1);
        archive.Skip(10);  // inside the buffer
        archive.Read(&byte, 1);
        EXPECT_EQ(bytes[11], byte);
        archive.Skip(6000);  // beyond it
        EXPECT_EQ(6012, archive.GetPosition());
        archive.Read(&byte, 1);
        EXPECT_EQ(bytes[6012], byte);
        // 10000 - 6013 = 3987 bytes are left, so 3988 is one too many. The failed skip must not
        // use up the rest, which the exact skip below then takes.
        EXPECT_EQ(FE_EndOfFile, FileExceptionCause([&] { archive.Skip(3988); }));
        EXPECT_EQ(6013, archive.GetPosition());
        archive.Skip(3987);
        EXPECT_EQ(10000, archive.GetPosition());
    }

    // Storing: skipped bytes keep what the file holds, and skipping past the end adds zeros.
    Fill(file, "abcdef");
    {
        // "A" covers byte 0, the skip keeps "bc", and "D" covers byte 3. Skipping 4 from position
        // 4 passes "ef" and adds two zeros, so "!" lands at byte 8 and the file has 9 bytes.
        CArchive archive(&file, AM_Store);
        archive.Write("A", 1);
        archive.Skip(2);
        archive.Write("D", 1);
        archive.Skip(4);
        archive.Write("!", 1);
    }
    EXPECT_EQ(std::string("AbcDef\0\0!", 9), Contents(file));
}

TEST(Archive, PeekDoesNotConsumeAndSeesAcrossTheBufferEdge) {
    const std::string bytes = Pattern(5000);
    CMemoryFile file;
    Fill(file, bytes);
    CArchive archive(&file, AM_Load);
    // Taking 4094 bytes leaves two in the default buffer, so the four peeked bytes lie on both
    // sides of its edge.
    std::string skipped(4094, '\0');
    archive.Read(&skipped[0], 4094);
    char peeked[4] = {};
    EXPECT_EQ(4, archive.Peek(peeked, 4));
    EXPECT_EQ(bytes.substr(4094, 4), std::string(peeked, 4));
    char read[4] = {};
    archive.Read(read, 4);
    EXPECT_EQ(bytes.substr(4094, 4), std::string(read, 4));
    // Near the end, Peek returns the number of bytes it could get, 2 of 4, where Read would throw.
    archive.Seek(-2, SO_End);
    EXPECT_EQ(2, archive.Peek(peeked, 4));
    EXPECT_EQ(4998, archive.GetPosition());
}

TEST(Archive, ReadLineSplitsAtEveryLineEnd) {
    // CR LF counts as one end. In the row of empty lines the ends are CR LF, LF, CR, CR LF and the
    // LF after "x", which gives four empty lines. An end at the very end of the file does not open
    // another line.
    struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    } rows[] = {
        {"CR LF and a last line without end", "a\r\nb", {"a", "b"}},
        {"LF, VT, FF and CR alone", "a\nb\vc\fd\re", {"a", "b", "c", "d", "e"}},
        {"empty lines", "\r\n\n\r\r\nx\n", {"", "", "", "", "x"}},
        {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
        {"empty file", "", {}},
    };
    for (const auto& row : rows) {
        CMemoryFile file;
        Fill(file, row.bytes);
        CArchive archive(&file, AM_Load);
        CAnsiString line;
        for (const std::string& expected : row.lines) {
            EXPECT_TRUE(archive.ReadLine(line)) << row.name;
            EXPECT_EQ(expected, line.Ptr()) << row.name;
        }
        // The failed read must also clear the line, so that a loop that ignores the result does
        // not see the last line twice.
        line = "left over";
        EXPECT_FALSE(archive.ReadLine(line)) << row.name;
        EXPECT_TRUE(line.IsEmpty()) << row.name;

        // The same text as UTF-16.
        std::string wide;
        // For ASCII characters, the byte followed by a zero is the UTF-16LE code unit, so the same
        // rows serve the wide overload.
        for (char ch : row.bytes) {
            wide += ch;
            wide += '\0';
        }
        Fill(file, wide);
        CArchive wideArchive(&file, AM_Load);
        CUnicodeString wideLine;
        for (const std::string& expected : row.lines) {
            EXPECT_TRUE(wideArchive.ReadLine(wideLine)) << row.name;
            EXPECT_EQ(CUnicodeString(expected.c_str()), wideLine) << row.name;
        }
        EXPECT_FALSE(wideArchive.ReadLine(wideLine)) << row.name;
    }
}

TEST(Archive, ReadLineRejectsAZeroCharacter) {
    CMemoryFile file;
    // Without the explicit length the string would end at the very zero byte the test is about.
    Fill(file, std::string("a\0b", 3));
    CArchive archive(&file, AM_Load);
    CAnsiString line;
    EXPECT_EQ(L"ERR_BAD_TEXT_FILE " + kMemoryFileName, RaisedMessage([&] { archive.ReadLine(line); }));

    // Four bytes are two UTF-16 units, "a" and a zero. The zero byte inside the first unit is
    // ordinary text here, unlike in the 8-bit case above.
    Fill(file, std::string("a\0\0\0", 4));
    CArchive wideArchive(&file, AM_Load);
    CUnicodeString wideLine;
    EXPECT_EQ(L"ERR_BAD_TEXT_FILE " + kMemoryFileName,
              RaisedMessage([&] { wideArchive.ReadLine(wideLine); }));
}

TEST(Archive, WriteLineAddsCrLfWhenAsked) {
    CMemoryFile file;
    {
        // The end of line has the width of the text: "ab" adds the bytes 0D 0A, "c" adds none, and
        // the wide "d" adds 0D 00 0A 00. Together that is 4 + 1 + 6 = 11 bytes.
        CArchive archive(&file, AM_Store);
        archive.WriteLine("ab", 2);
        archive.WriteLine("c", 1, false);
        archive.WriteLine(L"d", 1);
    }
    EXPECT_EQ(std::string("ab\r\ncd\0\r\0\n\0", 11), Contents(file));
}

TEST(Archive, CopyToMovesBytesBetweenArchives) {
    const std::string bytes = Pattern(12000);
    CMemoryFile source;
    Fill(source, bytes);
    CMemoryFile target;
    {
        CArchive from(&source, AM_Load);
        CArchive to(&target, AM_Store);
        char first;
        // Reading one byte first leaves the rest of a buffer unread, so the copy has to begin with
        // buffered bytes and go on from the file.
        from.Read(&first, 1);
        from.CopyTo(to, 11000);
        EXPECT_EQ(11001, from.GetPosition());
        EXPECT_EQ(11000, to.GetPosition());
        // 12000 - 11001 = 999 bytes are left. The copy throws, but those 999 still reach the
        // target, which is why it ends up with 11999 bytes.
        EXPECT_EQ(FE_EndOfFile, FileExceptionCause([&] { from.CopyTo(to, 1000); }));
    }
    EXPECT_EQ(bytes.substr(1, 11999), Contents(target));
}

TEST(Archive, SetBufferSizeRulesAndUnreadBytes) {
    CMemoryFile file;
    Fill(file, Pattern(100));
    CArchive archive(&file, AM_Load);
    EXPECT_EQ(4096, archive.GetBufferSize());
    // A size below the default is raised to 4096, and 5000 goes up to 6144. After 0 has switched
    // buffering off, asking for 1 brings back 6144 and not the default.
    archive.SetBufferSize(100);
    EXPECT_EQ(4096, archive.GetBufferSize());
    archive.SetBufferSize(5000);
    EXPECT_EQ(6144, archive.GetBufferSize());
    archive.SetBufferSize(0);
    EXPECT_EQ(0, archive.GetBufferSize());
    archive.SetBufferSize(1);
    EXPECT_EQ(6144, archive.GetBufferSize());
    // One byte read leaves 99 unread in the buffer. Changing the size now would lose them, so it
    // is refused until the skip below has consumed them.
    char byte;
    archive.Read(&byte, 1);
    KstTest::ExpectInternalError(L"Src\\Archive", 156, [&] { archive.SetBufferSize(0); });
    KstTest::ExpectInternalError(L"Src\\Archive", 151, [&] { archive.SetBufferSize(-1); });
    archive.Skip(99);
    archive.SetBufferSize(0);  // everything consumed: allowed
    EXPECT_EQ(100, archive.GetPosition());
}

TEST(Archive, MisuseIsAnInternalError) {
    CMemoryFile file;
    Fill(file, "abc");
    // Not attached to any file. The two refused Attach calls must leave it so, as the Read after
    // them shows.
    CArchive detached;
    char byte = 0;
    KstTest::ExpectInternalError(L"Src\\Archive", 402, [&] { detached.Flush(); });
    KstTest::ExpectInternalError(L"Src\\Archive", 105, [&] { detached.Attach(nullptr, AM_Load); });
    // The cast makes a mode value outside the two that exist.
    KstTest::ExpectInternalError(L"Src\\Archive", 106,
                                 [&] { detached.Attach(&file, static_cast<TArchiveMode>(3)); });
    KstTest::ExpectInternalError(L"Src\\Archive", 210, [&] { detached.Read(&byte, 1); });

    CArchive loading(&file, AM_Load);
    KstTest::ExpectInternalError(L"Src\\Archive", 104, [&] { loading.Attach(&file, AM_Load); });
    KstTest::ExpectInternalError(L"Src\\Archive", 280, [&] { loading.Write(&byte, 1); });
    KstTest::ExpectInternalError(L"Src\\Archive", 280, [&] { loading.WriteCount(1); });
    KstTest::ExpectInternalError(L"Src\\Archive", 560, [&] { loading.WriteObject(nullptr); });
    KstTest::ExpectInternalError(L"Src\\Archive", 330, [&] { loading.Skip(-1); });
    KstTest::ExpectInternalError(L"Src\\Archive", 376,
                                 [&] { loading.Seek(0, static_cast<TSeekOrigin>(5)); });
    // CopyTo needs a loading source and a storing target. Here the target loads; further down the
    // source stores, and then the direction is right but the count is negative.
    KstTest::ExpectInternalError(L"Src\\Archive", 432, [&] { loading.CopyTo(loading, 1); });

    CMemoryFile output;
    CArchive storing(&output, AM_Store);
    KstTest::ExpectInternalError(L"Src\\Archive", 211, [&] { loading.Read(&byte, -1); });
    KstTest::ExpectInternalError(L"Src\\Archive", 210, [&] { storing.Read(&byte, 1); });
    KstTest::ExpectInternalError(L"Src\\Archive", 253, [&] { storing.Peek(&byte, 1); });
    KstTest::ExpectInternalError(L"Src\\Archive", 281, [&] { storing.Write(&byte, -1); });
    // The cast chooses the 8-bit overload; a bare nullptr would fit the wide one equally well.
    KstTest::ExpectInternalError(L"Src\\Archive", 650,
                                 [&] { storing.WriteLine(static_cast<const char*>(nullptr), 0); });
    KstTest::ExpectInternalError(L"Src\\Archive", 651, [&] { storing.WriteLine(L"x", -1); });
    KstTest::ExpectInternalError(L"Src\\Archive", 431, [&] { storing.CopyTo(storing, 1); });
    KstTest::ExpectInternalError(L"Src\\Archive", 433, [&] { loading.CopyTo(storing, -1); });
    storing.Close();
    // The refused calls must not have put a single byte into the buffer, or Close would have
    // written it.
    EXPECT_EQ(0, output.GetLength());
}

TEST(Archive, CloseDetachesAndTheArchiveCanBeAttachedAgain) {
    CMemoryFile file;
    CArchive archive(&file, AM_Store);
    archive.WriteName(L"A");
    archive.Close();
    // After Close neither the mode nor the file name of the old attachment may remain.
    EXPECT_FALSE(archive.IsStoring());
    EXPECT_TRUE(archive.GetFileName().IsEmpty());
    EXPECT_EQ(3, file.GetLength());
    archive.Close();  // nothing to do
    // The file stands behind the first three bytes, so the second attachment appends. Its "A" is
    // written in full again, where a table kept from before would give a single 00.
    archive.Attach(&file, AM_Store);
    EXPECT_TRUE(archive.IsStoring());
    EXPECT_EQ(kMemoryFileName, archive.GetFileName().Ptr());
    archive.WriteName(L"A");  // a new attachment starts a new name table
    archive.Close();
    EXPECT_EQ("01 01 41 01 01 41", Hex(Contents(file)));
}

// A memory file whose writes fail as a full disk would.
class CFullFile : public CMemoryFile {
public:
    void Write(const void*, int) override { ThrowFileException(FE_DiskFull, GetFileName()); }
};

TEST(Archive, CloseDetachesEvenWhenTheFlushFails) {
    CFullFile full;
    CArchive archive(&full, AM_Store);
    // The three bytes fit into the buffer, so this write succeeds and the full disk is first
    // noticed when Close flushes.
    archive.Write("abc", 3);
    EXPECT_EQ(FE_DiskFull, FileExceptionCause([&] { archive.Close(); }));
    EXPECT_FALSE(archive.IsStoring());
    CMemoryFile file;
    archive.Attach(&file, AM_Store);
    // The bytes that could not be written are dropped, not carried over: the new file must receive
    // "d" alone.
    EXPECT_EQ(0, archive.GetPosition());
    archive.Write("d", 1);
    // Closes while `file` still exists. It is declared after the archive and therefore destroyed
    // before it.
    archive.Close();
    EXPECT_EQ("d", Contents(file));
}

TEST(Archive, TransferHandleDuplicatesFromTheNamedProcess) {
    // A manual-reset event that starts unset, so the wait at the end cannot succeed by itself.
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, event);
    CMemoryFile file;
    {
        CArchive archive(&file, AM_Store);
        archive.TransferHandle(event, ::GetCurrentProcessId());
    }
    // The handle takes four bytes whatever the size of a pointer, since Windows handles carry no
    // more than 32 significant bits.
    EXPECT_EQ(4, file.GetLength());
    file.Seek(0, SO_Begin);
    HANDLE received = nullptr;
    {
        CArchive archive(&file, AM_Load);
        // A handle value has a meaning only inside one process, so loading needs the id of the
        // process that stored it. Here it is this same process.
        archive.TransferHandle(received, ::GetCurrentProcessId());
    }
    ASSERT_NE(nullptr, received);
    EXPECT_NE(event, received);
    ::SetEvent(received);
    // Setting the duplicate must wake a wait on the original: the two values differ but name one
    // event.
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(event, 0));
    ::CloseHandle(received);
    ::CloseHandle(event);
}

TEST_F(ArchiveObjectsTest, ObjectsRoundTripThroughTheFactory) {
    CObjectPtr<CTestPair> pair(new CTestPair());
    // Second stays null, which puts a null inside an object in addition to the null written at the
    // top level.
    pair->First = MakePoint(7, L"seven");
    CMemoryFile file;
    {
        CArchive archive(&file, AM_Store);
        archive.WriteObject(pair.Get());
        archive.WriteObject(MakePoint(300, L"seven").Get());
        archive.WriteObject(nullptr);
    }
    // Pair (name 0), point (name 1) with its fields, the empty name (2); then point by
    // reference, and the empty name by reference.
    const std::string bytes = Contents(file);
    // The lengths 0x10 and 0x11 are the 16 and 17 characters of the names. That makes 18 bytes for
    // the pair's name, 19 for the point's and one for X, 38 in all. The literals are split because
    // the "A" after \x10 would count as a hexadecimal digit.
    EXPECT_EQ(std::string("\x01\x10" "ArchiveTest.Pair" "\x03\x11" "ArchiveTest.Point\x07", 38),
              bytes.substr(0, 38));
    file.Seek(0, SO_Begin);
    CArchive archive(&file, AM_Load);
    CObjectPtr<IObject> loaded = archive.ReadObject();
    auto* loadedPair = dynamic_cast<CTestPair*>(loaded.Get());
    ASSERT_NE(nullptr, loadedPair);
    auto* first = dynamic_cast<CTestPoint*>(loadedPair->First.Get());
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(7, first->X);
    EXPECT_EQ(CUnicodeString(L"seven"), first->Label);
    EXPECT_EQ(nullptr, loadedPair->Second.Get());
    CObjectPtr<IObject> second = archive.ReadObject();
    auto* secondPoint = dynamic_cast<CTestPoint*>(second.Get());
    ASSERT_NE(nullptr, secondPoint);
    EXPECT_EQ(300, secondPoint->X);
    EXPECT_EQ(first->Label.Ptr(), secondPoint->Label.Ptr());  // one buffer for equal strings
    EXPECT_EQ(nullptr, archive.ReadObject().Get());
    EXPECT_EQ(archive.GetLength(), archive.GetPosition());
}

TEST_F(ArchiveObjectsTest, UnknownClassIsABadArchiveVersion) {
    CMemoryFile file;
    // The name itself is well formed: new, index 0, seven bytes. What fails is finding a class for
    // it, and that raises another message than damaged bytes do.
    Fill(file, "\x01\x07" "Unknown");
    CArchive archive(&file, AM_Load);
    EXPECT_EQ(L"ERR_BAD_ARCHIVE_VERSION " + kMemoryFileName,
              RaisedMessage([&] { archive.ReadObject(); }));
}

TEST_F(ArchiveObjectsTest, CopyCloneAndCompare) {
    CObjectPtr<CTestPoint> point = MakePoint(42, L"answer");
    CObjectPtr<CTestPoint> copy(new CTestPoint());
    CopyObject(point.Get(), copy.Get());
    EXPECT_EQ(42, copy->X);
    EXPECT_EQ(CUnicodeString(L"answer"), copy->Label);

    CObjectPtr<IObject> clone = CloneObject(point.Get());
    auto* clonedPoint = dynamic_cast<CTestPoint*>(clone.Get());
    ASSERT_NE(nullptr, clonedPoint);
    // The clone must be an object of its own, or changing its label below would change the
    // original too.
    EXPECT_NE(static_cast<IObject*>(point.Get()), clone.Get());
    EXPECT_EQ(42, clonedPoint->X);

    EXPECT_TRUE(AreObjectsEqual(point.Get(), clone.Get()));
    // Changes the case of one letter, so the comparison has to be exact.
    clonedPoint->Label = L"answeR";
    EXPECT_FALSE(AreObjectsEqual(point.Get(), clone.Get()));
    // Null members must compare as equal and must not be followed.
    CObjectPtr<CTestPair> emptyPair(new CTestPair());
    CObjectPtr<CTestPair> otherEmptyPair(new CTestPair());
    EXPECT_TRUE(AreObjectsEqual(emptyPair.Get(), otherEmptyPair.Get()));
    // Different classes differ even when they store the same bytes.
    CObjectPtr<CTestOtherPoint> lookalike(new CTestOtherPoint());
    lookalike->X = 42;
    lookalike->Label = L"answer";
    EXPECT_FALSE(AreObjectsEqual(point.Get(), lookalike.Get()));

    KstTest::ExpectInternalError(L"Src\\Archive", 735, [&] { CopyObject(point.Get(), nullptr); });
    KstTest::ExpectInternalError(L"Src\\Archive", 750, [&] { CloneObject(nullptr); });
}

TEST_F(ArchiveObjectsTest, SerializeIsAnInternalErrorUnlessOverridden) {
    CObjectPtr<CTestPlain> plain(new CTestPlain());
    CMemoryFile file;
    // The class is registered, so storing gets past the name lookup and reaches the default
    // Serialize, which reports the class that did not override it.
    KstTest::ExpectInternalError(L"Inc\\Object", 52, [&] { SaveObject(plain.Get(), file); });
    CArchive archive(&file, AM_Store);
    KstTest::ExpectInternalError(L"Inc\\Object", 52, [&] { archive.WriteObject(plain.Get()); });
}

TEST_F(ArchiveObjectsTest, RoundTripThroughANativeFile) {
    KstTest::CTestFolder folder;
    const CUnicodeString path = (folder / L"objects.bin").c_str();
    // The label takes 10000 bytes, more than two default buffers, and 1000 needs the five-byte
    // form of a count.
    CObjectPtr<CTestPoint> point = MakePoint(1000, CUnicodeString(L'p', 5000).Ptr());
    {
        CFile file(path, OF_Create | OF_Write | OF_ShareExclusive);
        CArchive archive(&file, AM_Store);
        // A text line and objects can share one archive, provided they are read in the same order.
        archive.WriteLine("header", 6);
        archive.WriteObject(point.Get());
        archive.WriteObject(point.Get());
        // The archive goes first, because closing it flushes into a file that must still be open.
        archive.Close();
        file.Close();
    }
    CFile file(path, true);
    CArchive archive(&file, AM_Load);
    // The archive begins at byte 0 here, so its length is that of the whole file.
    EXPECT_EQ(archive.GetLength(), file.GetLength());
    CAnsiString header;
    EXPECT_TRUE(archive.ReadLine(header));
    EXPECT_STREQ("header", header.Ptr());
    for (int i = 0; i < 2; ++i) {
        CObjectPtr<IObject> loaded = archive.ReadObject();
        auto* loadedPoint = dynamic_cast<CTestPoint*>(loaded.Get());
        ASSERT_NE(nullptr, loadedPoint);
        EXPECT_EQ(1000, loadedPoint->X);
        EXPECT_EQ(point->Label, loadedPoint->Label);
    }
    EXPECT_EQ(archive.GetLength(), archive.GetPosition());
}
