// The string allocator: three block pools under one lock and a private heap.
#include "StringAllocator.h"

#include "Errors.h"

namespace Kst {

namespace {
class CLock {
public:
    explicit CLock(CRITICAL_SECTION& section) : m_section(section) { ::EnterCriticalSection(&m_section); }
    ~CLock() { ::LeaveCriticalSection(&m_section); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
    CRITICAL_SECTION& m_section;
};
}  // namespace

CStringAllocator::CStringAllocator() : m_pool32(32), m_pool64(64), m_pool128(128), m_heap(true) {
    ::InitializeCriticalSection(&m_lock);
    m_heap.Create();
}

CStringAllocator::~CStringAllocator() {
    {
        CLock lock(m_lock);
        m_pool32.Reset();
        m_pool64.Reset();
        m_pool128.Reset();
    }
    m_heap.Destroy();
    ::DeleteCriticalSection(&m_lock);
}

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

void* CStringAllocator::Alloc(int size, int& blockSize) {
    if (size > 128) {
        void* block = m_heap.Alloc(size);
        blockSize = size;
        return block;
    }
    CLock lock(m_lock);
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
    CLock lock(m_lock);
    PoolFor(blockSize).Free(block);
}

int CStringAllocator::GetTotalSize() {
    CLock lock(m_lock);
    return m_pool32.GetUsedBytes() + m_pool64.GetUsedBytes() + m_pool128.GetUsedBytes() +
           m_heap.GetTotalSize();
}

void CStringAllocator::Reset() {
    CLock lock(m_lock);
    m_pool32.Reset();
    m_pool64.Reset();
    m_pool128.Reset();
    m_heap.Destroy();
    m_heap.Create();
}

}  // namespace Kst
