// The allocator behind CUnicodeString and CAnsiString buffers.
//
// Requests up to 128 bytes come from three fixed-size pools (32, 64 and 128 bytes) under one
// critical section; larger requests go, without the lock, to a private low-fragmentation heap and
// are sized exactly. The caller keeps the block size it was given and passes it back to Free,
// which picks the pool by it.
#pragma once

#include "Alloc.h"
#include "CriticalSection.h"

namespace Kst {

class CStringAllocator {
public:
    CStringAllocator();
    ~CStringAllocator();
    CStringAllocator(const CStringAllocator&) = delete;
    CStringAllocator& operator=(const CStringAllocator&) = delete;

    // Returns a block of at least size bytes and stores its real size in blockSize
    // (32, 64 or 128 for pool blocks, size itself for heap blocks).
    void* Alloc(int size, int& blockSize);
    void Free(void* block, int blockSize);
    // Resizes a block of the private heap (a block size above 128) to size bytes, also above 128,
    // keeping its contents; the block may move. On failure raises the out-of-memory exception
    // and the old block stays valid.
    void* ResizeHeapBlock(void* block, int size, int& blockSize);

    // Bytes handed out by the three pools plus the private heap's byte total.
    int GetTotalSize();
    // Empties every pool (chunks become spares) and recreates the private heap.
    void Reset();
    // Writes the bytes handed out and free in each pool and in total, then the private heap's
    // statistics (DumpHeapStatistics).
    void DumpStatistics(CTextStream& stream);

    // For tests and statistics.
    const CBlockManager& GetPool(int blockSize) const;
    const CHeapManager& GetHeap() const { return m_heap; }

private:
    CBlockManager& PoolFor(int blockSize);

    CCriticalSection m_lock;
    CBlockManager m_pool32;
    CBlockManager m_pool64;
    CBlockManager m_pool128;
    CHeapManager m_heap;
};

// The process-wide string allocator.
CStringAllocator& GetStringAllocator();

}  // namespace Kst
