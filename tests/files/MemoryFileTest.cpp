// Memory files: growth, positions beyond the contents, seeks that fail, and the reuse after Close.
#include "MemoryFile.h"

#include "Errors.h"
#include "Message.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Kst;

namespace {

// Copies exactly GetLength() bytes instead of stopping at a zero, so embedded zeros take part in
// the comparisons. It reads through GetData(), so the position does not matter and is not moved.
std::string Contents(const CMemoryFile& file) {
    return std::string(reinterpret_cast<const char*>(file.GetData()),
                       static_cast<size_t>(file.GetLength()));
}

// Writes at the current position, without a terminating zero; "abcdef" therefore adds six bytes
// and moves the position by six.
void WriteText(CMemoryFile& file, const std::string& text) {
    file.Write(text.data(), static_cast<int>(text.size()));
}

// Runs `action` and returns the cause of the CFileException it throws (0 for none).
template <class TAction>
int FileExceptionCause(TAction action) {
    // The exception is thrown as a pointer and the handler owns it, so the cause is copied out
    // before the delete. An exception of another type is not caught here and fails the test.
    try {
        action();
    } catch (CFileException* e) {
        int cause = e->GetCause();
        delete e;
        return cause;
    }
    return 0;
}

}  // namespace

TEST(MemoryFile, GrowsByGranularityAndByHalf) {
    // The capacity grows to the needed size or to one and a half times the old capacity, whichever
    // is more, rounded up to the granularity. Row 1 needs 1025 bytes, half more would be 1536, and
    // that rounds up to 2048. Row 2 needs 4097, but 4096 + 2048 = 6144 is more. Row 4 rounds 15 up
    // to 20, then grows to 30.
    struct {
        const char* name;
        int granularity;
        int firstWrite;
        int secondWrite;
        int capacityAfterFirst;
        int capacityAfterSecond;
    } rows[] = {
        {"one byte, then past the first block", 1024, 1, 1024, 1024, 2048},
        {"by half when that is more", 1024, 4096, 1, 4096, 6144},
        {"a large write rounds up", 1024, 5000, 0, 5120, 5120},
        {"granularity 10", 10, 15, 6, 20, 30},
    };
    for (const auto& row : rows) {
        CMemoryFile file;
        file.SetGranularity(row.granularity);
        // The pattern i * 7 repeats only after 256 bytes, so bytes lost or shifted a little while
        // the block grows show up in the final comparison.
        std::string bytes(static_cast<size_t>(row.firstWrite + row.secondWrite), '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7);
        file.Write(bytes.data(), row.firstWrite);
        EXPECT_EQ(row.capacityAfterFirst, file.GetCapacity()) << row.name;
        // Continues where the first write ended. In the row with a second write of 0 bytes the
        // capacity must stay as it was.
        file.Write(bytes.data() + row.firstWrite, row.secondWrite);
        EXPECT_EQ(row.capacityAfterSecond, file.GetCapacity()) << row.name;
        EXPECT_EQ(bytes, Contents(file)) << row.name;
    }
}

TEST(MemoryFile, ReadsWhatIsThereAndAdvances) {
    CMemoryFile file;
    WriteText(file, "abcdef");
    EXPECT_EQ(6, file.GetPosition());
    // A write leaves the position behind its last byte, so the read below finds nothing and
    // returns 0 instead of throwing.
    EXPECT_TRUE(file.IsEndOfFile());
    char buffer[8] = {};
    EXPECT_EQ(0, file.Read(buffer, 4));
    file.Seek(2, SO_Begin);
    EXPECT_EQ(3, file.Read(buffer, 3));
    EXPECT_EQ("cde", std::string(buffer, 3));
    // The position is 5 after "cde", so only one of the eight requested bytes is left.
    EXPECT_EQ(1, file.Read(buffer, 8));
    EXPECT_EQ('f', buffer[0]);
    // A position beyond the contents is legal. Reading there returns 0 and leaves the position at
    // 100; it is not pulled back to the length of 6.
    file.Seek(100, SO_Begin);
    EXPECT_EQ(0, file.Read(buffer, 8));
    EXPECT_EQ(100, file.GetPosition());
}

TEST(MemoryFile, SeeksFromEachOrigin) {
    struct {
        const char* name;
        std::int64_t distance;
        TSeekOrigin origin;
        std::int64_t expected;  // -1: cause 9 and position 0
    } rows[] = {
        {"begin", 3, SO_Begin, 3},
        {"current", 2, SO_Current, 6},
        {"current backwards", -4, SO_Current, 0},
        {"end", -1, SO_End, 9},
        {"beyond the length", 5, SO_End, 15},
        {"before the start", -1, SO_Begin, -1},
        {"before the start from the end", -11, SO_End, -1},
        {"last 32-bit position", 0x7FFFFFFF, SO_Begin, 0x7FFFFFFF},
        {"beyond 32 bits", 0x80000000LL, SO_Begin, -1},
    };
    for (const auto& row : rows) {
        CMemoryFile file;
        WriteText(file, "0123456789");
        // Starting at 4 gives the SO_Current rows their results (4 + 2 = 6, 4 - 4 = 0). It also
        // lets the failing rows show that a bad seek resets the position to 0 and does not keep
        // the old one.
        file.Seek(4, SO_Begin);
        if (row.expected < 0) {
            EXPECT_EQ(FE_BadSeek, FileExceptionCause([&] { file.Seek(row.distance, row.origin); }))
                << row.name;
            EXPECT_EQ(0, file.GetPosition()) << row.name;
        } else {
            EXPECT_EQ(row.expected, file.Seek(row.distance, row.origin)) << row.name;
            EXPECT_EQ(row.expected, file.GetPosition()) << row.name;
        }
    }
}

TEST(MemoryFile, BadSeekNamesTheMemoryFile) {
    CMemoryFile file;
    try {
        file.Seek(-1, SO_Begin);
        FAIL() << "no exception";
    } catch (CFileException* e) {
        // A memory file has no path on disk, so the exception carries the same message text that
        // GetFileName() returns.
        EXPECT_EQ(MSG_MEMORY_FILE.GetText(), e->GetPath());
        delete e;
    }
    EXPECT_EQ(MSG_MEMORY_FILE.GetText(), file.GetFileName());
}

TEST(MemoryFile, BytesNeverWrittenReadAsZeros) {
    CMemoryFile file;
    WriteText(file, "abcdefgh");
    // Shrinking keeps the old bytes in the block; neither a later write beyond the length nor a
    // growing SetLength may bring them back.
    file.SetLength(2);
    // The block still holds the old "cd" at offsets 2 and 3. Writing at 4 leaves a gap there,
    // which has to be cleared.
    file.Seek(4, SO_Begin);
    WriteText(file, "X");
    // The explicit length 5 is needed because the literal contains zeros; without it the string
    // would end after "ab".
    EXPECT_EQ(std::string("ab\0\0X", 5), Contents(file));
    // Cutting to 1 leaves the old 'b' at offset 1 of the block, and growing to 4 must expose a
    // zero there instead.
    file.SetLength(1);
    file.SetLength(4);
    EXPECT_EQ(std::string("a\0\0\0", 4), Contents(file));
}

TEST(MemoryFile, SetLengthPullsThePositionBack) {
    CMemoryFile file;
    WriteText(file, std::string(30, 'x'));
    file.Seek(20, SO_Begin);
    file.SetLength(10);
    EXPECT_EQ(10, file.GetLength());
    EXPECT_EQ(10, file.GetPosition());
    // Growing leaves a position inside the contents alone. The new length of 3000 rounds up to 3 *
    // 1024 = 3072.
    file.Seek(5, SO_Begin);
    file.SetLength(3000);
    EXPECT_EQ(5, file.GetPosition());
    EXPECT_EQ(3000, file.GetLength());
    EXPECT_EQ(3072, file.GetCapacity());
}

TEST(MemoryFile, CloseEmptiesAndTheFileCanBeWrittenAgain) {
    CMemoryFile file;
    WriteText(file, "abc");
    file.Close();
    EXPECT_EQ(nullptr, file.GetData());
    EXPECT_EQ(0, file.GetLength());
    EXPECT_EQ(0, file.GetPosition());
    EXPECT_EQ(0, file.GetCapacity());
    EXPECT_FALSE(file.IsOwningBlock());
    file.Close();  // nothing to free any more
    WriteText(file, "de");
    EXPECT_EQ("de", Contents(file));
    EXPECT_TRUE(file.IsOwningBlock());  // the new block is freed by the destructor
    // Abort empties the file just as Close does, here while it owns a block.
    file.Abort();
    EXPECT_EQ(0, file.GetLength());
}

TEST(MemoryFile, OtherAllocationPolicies) {
    // The same round trip with another heap policy as the template argument. The seek is needed
    // because the write leaves the position at 3.
    CMemoryFileEx<ProcessHeap> file;
    file.Write("abc", 3);
    file.Seek(0, SO_Begin);
    char buffer[3];
    EXPECT_EQ(3, file.Read(buffer, 3));
    EXPECT_EQ(0, std::memcmp(buffer, "abc", 3));
}

TEST(MemoryFile, MisuseIsAnInternalError) {
    CMemoryFile file;
    char buffer[4] = {};
    // A null buffer is accepted as long as the count is 0, for reading and for writing.
    EXPECT_EQ(0, file.Read(nullptr, 0));
    file.Write(nullptr, 0);
    // The number tells which check fired: a null buffer with a count and a negative count share
    // one check in Read, and another one in Write.
    KstTest::ExpectInternalError(L"Src\\MemoryFile", 112, [&] { file.Read(nullptr, 1); });
    KstTest::ExpectInternalError(L"Src\\MemoryFile", 112, [&] { file.Read(buffer, -1); });
    KstTest::ExpectInternalError(L"Src\\MemoryFile", 141, [&] { file.Write(nullptr, 1); });
    KstTest::ExpectInternalError(L"Src\\MemoryFile", 141, [&] { file.Write(buffer, -1); });
    KstTest::ExpectInternalError(L"Src\\MemoryFile", 246,
                                 [&] { file.Seek(0, static_cast<TSeekOrigin>(3)); });
    KstTest::ExpectInternalError(L"Src\\MemoryFile", 271, [&] { file.SetLength(-1); });
    // One more than 0x7FFFFFFF, the last position that Seek accepts.
    KstTest::ExpectInternalError(L"Src\\MemoryFile", 271, [&] { file.SetLength(0x80000000LL); });
    // Setting the granularity to 0 raises nothing; the error comes from the write that first needs
    // a block. The file is still empty afterwards.
    file.SetGranularity(0);
    KstTest::ExpectInternalError(L"Src\\MemoryFile", 187, [&] { file.Write(buffer, 1); });
    EXPECT_EQ(0, file.GetLength());
}
