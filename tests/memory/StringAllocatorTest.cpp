// The string allocator: pool choice by size and accounting.
#include "StringAllocator.h"

#include <gtest/gtest.h>

using namespace Kst;

// The rows sit on both sides of the pool limits: 32 and 33, 64 and 65, 128 and 129. Above 128 the
// block size is the request itself.
TEST(StringAllocator, ChoosesBlockSizeByRequest) {
    struct Row {
        int request, blockSize;
    } rows[] = {{1, 32}, {14, 32}, {32, 32}, {33, 64}, {64, 64}, {65, 128}, {128, 128}, {129, 129}, {5000, 5000}};
    CStringAllocator& allocator = GetStringAllocator();
    for (const Row& row : rows) {
        int before = allocator.GetTotalSize();
        int blockSize = 0;
        void* block = allocator.Alloc(row.request, blockSize);
        EXPECT_EQ(row.blockSize, blockSize) << "request " << row.request;
        EXPECT_GE(allocator.GetTotalSize() - before, row.blockSize) << "request " << row.request;
        // Touches the last byte asked for, so the block must really be that long.
        static_cast<char*>(block)[row.request - 1] = 'x';
        allocator.Free(block, blockSize);
        // The allocator is shared, so the total is compared with its earlier value and not with
        // zero.
        EXPECT_EQ(before, allocator.GetTotalSize()) << "request " << row.request;
    }
}

TEST(StringAllocator, HeapBlocksCountInTheHeap) {
    CStringAllocator allocator;
    int blockSize = 0;
    // 150 is above the largest pool size, so the block comes from the heap.
    void* block = allocator.Alloc(150, blockSize);
    EXPECT_EQ(1, allocator.GetHeap().GetBlockCount());
    allocator.Free(block, blockSize);
    EXPECT_EQ(0, allocator.GetHeap().GetBlockCount());
}

TEST(StringAllocator, ResetEmptiesThePools) {
    CStringAllocator allocator;
    int blockSize = 0;
    allocator.Alloc(20, blockSize);
    allocator.Alloc(100, blockSize);
    EXPECT_EQ(32 + 128, allocator.GetTotalSize());
    allocator.Reset();
    EXPECT_EQ(0, allocator.GetTotalSize());
    // After a reset the pool still holds one spare chunk, and the heap handle stays valid.
    EXPECT_EQ(1, allocator.GetPool(32).GetSpareChunkCount());
    EXPECT_NE(nullptr, allocator.GetHeap().GetHeap());
}
