// The string allocator: three block pools under one lock and a private heap.
#include "StringAllocator.h"

#include "Errors.h"
#include "TextStream.h"

namespace Kst {

CStringAllocator::CStringAllocator() : m_pool32(32), m_pool64(64), m_pool128(128), m_heap(true) {
    m_heap.Create();
}

CStringAllocator::~CStringAllocator() {
    {
        // The inner scope releases the lock before the heap is destroyed.
        CCriticalSectionLock lock(m_lock);
        m_pool32.Reset();
        m_pool64.Reset();
        m_pool128.Reset();
    }
    m_heap.Destroy();
}

// Picks the smallest pool that fits. A pool's own block size leads back to the same pool, which
// Free relies on. Sizes above 128 would also get the last pool, so callers divert them first.
CBlockManager& CStringAllocator::PoolFor(int blockSize) {
    if (blockSize <= 32)
        return m_pool32;
    if (blockSize <= 64)
        return m_pool64;
    return m_pool128;
}

const CBlockManager& CStringAllocator::GetPool(int blockSize) const {
    return const_cast<CStringAllocator*>(this)->PoolFor(blockSize);
}

// The caller must keep blockSize and give it to Free, as it alone tells where the block came from:
// a request for 40 bytes yields 64, and 64 finds the same pool again. Heap blocks report the
// requested size and bypass m_lock.
void* CStringAllocator::Alloc(int size, int& blockSize) {
    if (size > 128) {
        void* block = m_heap.Alloc(size);
        blockSize = size;
        return block;
    }
    CCriticalSectionLock lock(m_lock);
    CBlockManager& pool = PoolFor(size);
    void* block = pool.Alloc(size);
    blockSize = pool.GetBlockSize();
    return block;
}

void CStringAllocator::Free(void* block, int blockSize) {
    if (blockSize > 128) {
        m_heap.Free(block);
        return;
    }
    CCriticalSectionLock lock(m_lock);
    PoolFor(blockSize).Free(block);
}

// Only for heap blocks, and the new size must stay above 128, or Free would hand the block to a
// pool.
void* CStringAllocator::ResizeHeapBlock(void* block, int size, int& blockSize) {
    void* resized = m_heap.Resize(block, size);
    blockSize = size;
    return resized;
}

int CStringAllocator::GetTotalSize() {
    CCriticalSectionLock lock(m_lock);
    return m_pool32.GetUsedBytes() + m_pool64.GetUsedBytes() + m_pool128.GetUsedBytes() +
           m_heap.GetTotalSize();
}

void CStringAllocator::DumpStatistics(CTextStream& stream) {
    CCriticalSectionLock lock(m_lock);
    stream << "String block allocators currently have \r\n";
    const CBlockManager* pools[] = {&m_pool32, &m_pool64, &m_pool128};
    const char* labels[] = {" bytes in 32-bytes allocator (", " bytes in 64-bytes allocator (",
                            " bytes in 128-bytes allocator ("};
    int usedTotal = 0;
    int freeTotal = 0;
    for (int i = 0; i < 3; ++i) {
        stream << pools[i]->GetUsedBytes() << labels[i] << pools[i]->GetFreeBytes()
               << " - free), \r\n";
        usedTotal += pools[i]->GetUsedBytes();
        freeTotal += pools[i]->GetFreeBytes();
    }
    stream << usedTotal << " bytes total (" << freeTotal << " - free).\r\n";
    m_heap.DumpStatistics(stream);
}

// Drops everything at once, so blocks handed out earlier must not be used or freed afterwards.
void CStringAllocator::Reset() {
    CCriticalSectionLock lock(m_lock);
    m_pool32.Reset();
    m_pool64.Reset();
    m_pool128.Reset();
    m_heap.Destroy();
    m_heap.Create();
}

}  // namespace Kst
