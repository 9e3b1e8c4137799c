// Memory managers: block pools, private heaps and the current-manager policy.
#include "Alloc.h"
#include "Errors.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Kst;

// Drives block pools, private heaps, the current manager of a thread, cached system values and
// class allocation policies, and compares their counters with figures worked out by hand. Blocks
// come from real managers, so the counters have to follow each allocation and release. The current
// manager is state of the thread that sets it: a test that changes it on the main thread puts it
// back before ending, and blocks may cross threads.
TEST(BlockManager, SlotAndChunkSizes) {
    // A chunk's header is two pointer-sized words, so 8-byte slots fill 65528 bytes of the
    // 32-bit build's chunk (8191 of them) and 65520 of the 64-bit build's (8190); from 16 bytes
    // on the counts are the same.
    const int smallestSlots = sizeof(void*) == 4 ? 8191 : 8190;
    struct Row {
        int blockSize, slotSize, blocksPerChunk;
    } rows[] = {{3, 8, smallestSlots}, {12, 16, 4095}, {32, 32, 2047}, {64, 64, 1023},
                {128, 128, 511}};
    for (const Row& row : rows) {
        CBlockManager pool(row.blockSize);
        EXPECT_EQ(row.slotSize, pool.GetSlotSize()) << "block size " << row.blockSize;
        // The division drops a tail too short for one more slot. With a 16-byte header, 65520 / 32
        // is 2047.5, so 2047 slots fit.
        EXPECT_EQ(row.blocksPerChunk, pool.GetChunkPayloadSize() / pool.GetSlotSize())
            << "block size " << row.blockSize;
        EXPECT_EQ(0x10000, pool.GetChunkAllocationSize()) << "block size " << row.blockSize;
        EXPECT_EQ(GetVirtualMemoryManager(), pool.GetBackingManager());
    }
}

TEST(BlockManager, LargeBlocksTakeOneSlotPerChunk) {
    CBlockManager pool(70000);
    // 70000 bytes exceed the usual 64 KB chunk, so the payload grows to hold exactly one block,
    // and the second allocation needs a chunk of its own.
    EXPECT_EQ(70000, pool.GetChunkPayloadSize());
    void* a = pool.Alloc();
    void* b = pool.Alloc();
    EXPECT_EQ(2, pool.GetChunkCount());
    pool.Free(a);
    pool.Free(b);
}

TEST(BlockManager, SecondChunkAndReuseAfterFullRelease) {
    CBlockManager pool(32);
    std::vector<void*> blocks;
    // 2047 blocks fill one chunk of 32-byte slots exactly, so the next allocation has to open a
    // second chunk.
    for (int i = 0; i < 2047; ++i)
        blocks.push_back(pool.Alloc());
    EXPECT_EQ(1, pool.GetChunkCount());
    blocks.push_back(pool.Alloc());
    EXPECT_EQ(2, pool.GetChunkCount());
    EXPECT_EQ(2048 * 32, pool.GetUsedBytes());

    for (void* block : blocks)
        pool.Free(block);
    // Emptied chunks move to the spare list, and their slots count neither as used nor as free.
    // The next allocation takes a spare back, leaving one.
    EXPECT_EQ(0, pool.GetChunkCount());
    EXPECT_EQ(2, pool.GetSpareChunkCount());
    EXPECT_EQ(0, pool.GetUsedBytes());
    EXPECT_EQ(0, pool.GetFreeBytes());

    void* again = pool.Alloc();
    EXPECT_EQ(1, pool.GetChunkCount());
    EXPECT_EQ(1, pool.GetSpareChunkCount());
    pool.Free(again);
}

TEST(BlockManager, FreedBlocksAreReusedFirstAndBlocksDoNotOverlap) {
    CBlockManager pool(24);
    char* a = static_cast<char*>(pool.Alloc());
    char* b = static_cast<char*>(pool.Alloc());
    EXPECT_GE(b - a, 24);
    // The block at b stays live, so the chunk is not emptied and the released slot shows up as
    // free bytes.
    pool.Free(a);
    EXPECT_EQ(24, pool.GetFreeBytes());
    // This check allocates too. It hands out a again, which is why a is freed a second time below.
    EXPECT_EQ(a, pool.Alloc());
    EXPECT_EQ(0, pool.GetFreeBytes());
    pool.Free(a);
    pool.Free(b);
}

TEST(HeapManager, CountsBlocksAndBytes) {
    CHeapManager heap;
    EXPECT_TRUE(heap.Create());
    ASSERT_NE(nullptr, heap.GetHeap());
    void* a = heap.Alloc(100);
    void* b = heap.Alloc(1000);
    EXPECT_EQ(2, heap.GetBlockCount());
    EXPECT_GE(heap.GetTotalSize(), 1100);
    heap.Free(a);
    heap.Free(nullptr);
    EXPECT_EQ(1, heap.GetBlockCount());
    heap.Free(b);
    EXPECT_EQ(0, heap.GetBlockCount());
    EXPECT_EQ(0, heap.GetTotalSize());
    heap.Destroy();
    EXPECT_EQ(nullptr, heap.GetHeap());
}

TEST(HeapManager, CreateReportsLiveBlocksAndDestroyStillReleasesTheHeap) {
    CHeapManager heap(false);
    EXPECT_TRUE(heap.Create());
    // The pointer is dropped on purpose: the block must still be live in the second Create and in
    // Destroy.
    heap.Alloc(16);
    EXPECT_FALSE(heap.Create());  // blocks are live; the heap stays the same
    heap.Destroy();               // leaks are reported, not repaired
    EXPECT_EQ(nullptr, heap.GetHeap());
    EXPECT_EQ(0, heap.GetBlockCount());
}

TEST(CurrentManager, BlockFreedOnAnotherThreadUnderAnotherManager) {
    CHeapManager heap;
    heap.Create();
    void* block = nullptr;
    std::thread allocating([&] {
        SetCurrentMemoryManager(&heap);
        block = CurrentMemoryManager::Alloc(40);
        SetCurrentMemoryManager(nullptr);
    });
    // Joining first makes the write to block visible here before it is read.
    allocating.join();
    EXPECT_EQ(1, heap.GetBlockCount());
    EXPECT_EQ(GetDefaultMemoryManager(), GetCurrentMemoryManager());
    // This thread never selects a manager, so the count can reach 0 only if Free finds the owner
    // from the block itself.
    std::thread freeing([&] { CurrentMemoryManager::Free(block); });
    freeing.join();
    EXPECT_EQ(0, heap.GetBlockCount());
}

TEST(CurrentManager, SwitchIsPerThreadAndRestores) {
    CHeapManager heap;
    SetCurrentMemoryManager(&heap);
    {
        // Built without an argument, the switch selects the default manager, and leaving the scope
        // brings back the heap.
        CMemoryManagerSwitch useDefault;
        EXPECT_EQ(GetDefaultMemoryManager(), GetCurrentMemoryManager());
    }
    EXPECT_EQ(&heap, GetCurrentMemoryManager());
    IMemoryManager* seenByOtherThread = nullptr;
    std::thread other([&] { seenByOtherThread = GetCurrentMemoryManager(); });
    other.join();
    EXPECT_EQ(GetDefaultMemoryManager(), seenByOtherThread);
    // The heap is about to go out of scope, and later tests on this thread would otherwise find a
    // dangling manager.
    SetCurrentMemoryManager(nullptr);
}

TEST(SystemValues, AreCachedFromTheSystem) {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    EXPECT_EQ(static_cast<int>(info.dwAllocationGranularity), GetAllocationGranularity());
    EXPECT_EQ(static_cast<int>(info.dwPageSize), GetPageSize());
}

TEST(AllocationPolicies, ProcessAndRuntimeHeapObjects) {
    struct CProcessObject : CAllocatedOn<ProcessHeap> {
        int value = 7;
    };
    struct CRuntimeObject : CAllocatedOn<RuntimeHeap> {
        int value = 8;
    };
    CProcessObject* onProcessHeap = new CProcessObject;
    EXPECT_NE(0u, ::HeapSize(::GetProcessHeap(), 0, onProcessHeap));
    delete onProcessHeap;
    CRuntimeObject* onRuntimeHeap = new CRuntimeObject;
    EXPECT_EQ(8, onRuntimeHeap->value);
    delete onRuntimeHeap;
}
