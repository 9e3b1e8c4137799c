// Heap and string-allocator statistics written through a text stream.
#include "Alloc.h"
#include "MemoryFile.h"
#include "StringAllocator.h"
#include "TestSupport.h"
#include "TextStream.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kst;

namespace {

// Runs `write` on a byte stream into a memory file and returns what it wrote.
template <class TWrite>
std::string WrittenText(TWrite write) {
    CMemoryFile file;
    CTextStream stream(TSM_CodePage, CP_ACP);
    // The stream is declared after the file and is therefore destroyed before it.
    stream.SetFile(&file, TSM_CodePage, CP_ACP);
    write(stream);
    stream.Detach();
    return KstTest::Bytes(file);
}

}  // namespace

TEST(HeapStatistics, CountsBusyBlocksBySizeWithOneBucketForLargeOnes) {
    // A separate heap keeps the numbers exact, because only the three allocations below are made
    // in it by the test.
    HANDLE heap = ::HeapCreate(0, 0x20000, 0);
    ASSERT_NE(nullptr, heap);
    void* small = ::HeapAlloc(heap, 0, 100);
    void* large = ::HeapAlloc(heap, 0, 2000);
    void* larger = ::HeapAlloc(heap, 0, 5000);

    const std::string text = WrittenText([heap](CTextStream& stream) {
        DumpHeapStatistics(heap, stream);
    });
    // The sizes add up to 100 + 2000 + 5000 = 7100 in 3 blocks. Comparing the position with 0
    // requires the report to begin with this text.
    EXPECT_EQ(0u, text.find("\r\nUsed: 7100(3)\r\nFree: ")) << text;
    EXPECT_NE(std::string::npos, text.find("\r\nRegions: ")) << text;
    EXPECT_NE(std::string::npos, text.find("\r\nUncommited: ")) << text;
    EXPECT_NE(std::string::npos, text.find("\r\nBlocks of size 100: 1\r\n")) << text;
    // 2000 and 5000 are both counted under 1023, the bucket for large blocks, so it shows 2.
    EXPECT_NE(std::string::npos, text.find("\r\nBlocks of size 1023: 2\r\n")) << text;

    ::HeapFree(heap, 0, small);
    ::HeapFree(heap, 0, large);
    ::HeapFree(heap, 0, larger);
    ::HeapDestroy(heap);
}

TEST(StringAllocatorStatistics, ListsEachPoolThenTheTotalThenThePrivateHeap) {
    CStringAllocator allocator;
    int blockSize = 0;
    void* freed = allocator.Alloc(20, blockSize);
    allocator.Alloc(30, blockSize);
    allocator.Alloc(100, blockSize);
    // The size passed back is the rounded one, 32, not the 20 asked for.
    allocator.Free(freed, 32);

    const std::string text = WrittenText([&allocator](CTextStream& stream) {
        allocator.DumpStatistics(stream);
    });
    // The requests for 20 and 30 bytes take 32 each; freeing the first leaves 32 in use and 32
    // free. With 128 for the third request the total is 160. A pool that was never used is still
    // listed, with zeros.
    EXPECT_EQ(0u, text.find("String block allocators currently have \r\n"
                            "32 bytes in 32-bytes allocator (32 - free), \r\n"
                            "0 bytes in 64-bytes allocator (0 - free), \r\n"
                            "128 bytes in 128-bytes allocator (0 - free), \r\n"
                            "160 bytes total (32 - free).\r\n"
                            "\r\nUsed: "))
        << text;
    // The blocks for 30 and 100 bytes were not freed one by one; the reset gives them up.
    allocator.Reset();
}
