// Memory managers.
//
// The framework does not call the general heap directly: every allocation goes to an
// IMemoryManager. Alloc never returns null; exhaustion raises the out-of-memory exception
// (ThrowMemoryException in Errors.h). Each thread has a current manager, the process default
// (a CRuntimeHeapManager) unless the thread chose another.
//
// Besides the managers: COneBlockAllocator (one reserved region committed as it grows), the leak
// reports of private heaps, and CollectHeapStatistics (what a heap walk finds).
//
// Thread safety: CRuntimeHeapManager, CVirtualMemoryManager and CHeapManager may be used from any
// thread. CBlockManager, CStackManager and COneBlockAllocator are not thread-safe; their owners
// lock.
#pragma once

#include "CriticalSection.h"
#include "KestrelWindows.h"

#include <cstddef>

namespace Kst {

class CTextStream;

class IMemoryManager {
public:
    virtual ~IMemoryManager() = default;
    virtual void* Alloc(int size) = 0;
    virtual void Free(const void* block) = 0;
};

// The runtime library's malloc and free.
class CRuntimeHeapManager : public IMemoryManager {
public:
    void* Alloc(int size) override;
    void Free(const void* block) override;
};

// Committed read-write regions straight from VirtualAlloc; Free releases the whole region.
class CVirtualMemoryManager : public IMemoryManager {
public:
    void* Alloc(int size) override;
    void Free(const void* block) override;  // a failed release is an internal error

private:
    CCriticalSection m_lock;
};

// A private growable Win32 heap with the low-fragmentation heap switched on. Keeps the live block
// count and byte total atomically. The heap exists from Create until Destroy.
class CHeapManager : public IMemoryManager {
public:
    // destroyWhenNotEmpty: Destroy releases the heap even while blocks are live.
    explicit CHeapManager(bool destroyWhenNotEmpty = true);
    ~CHeapManager() override;  // CheckLeaks, then Destroy when a heap exists

    void* Alloc(int size) override;
    void Free(const void* block) override;  // null is ignored
    // Resizes a live block, in place where the heap can; the contents are kept. On failure
    // raises the out-of-memory exception and the block stays as it was.
    void* Resize(void* block, int size);

    // Creates the heap when there is none; returns whether no blocks are live.
    bool Create();
    // Leak check, then HeapDestroy; nothing while blocks are live and destroying is not allowed.
    void Destroy();
    // Reports blocks still live; nothing while the count is 0. With DF_WalkHeapOnLeaks every
    // busy block of the heap goes to ReportMemoryError; with DF_ShowHeapMemoryLeaks one error
    // message naming the heap and this object goes to ShowMessage (Cancel breaks into the
    // debugger). Both at once give both reports.
    void CheckLeaks();
    // Debug trace of the heap handle and the live block count, then CheckLeaks.
    void Dump();
    // DumpHeapStatistics of this heap.
    void DumpStatistics(CTextStream& stream);

    HANDLE GetHeap() const { return m_heap; }
    int GetBlockCount() const { return m_blockCount; }
    int GetTotalSize() const { return m_totalSize; }

private:
    HANDLE m_heap;
    bool m_destroyWhenNotEmpty;
    volatile LONG m_blockCount;
    volatile LONG m_totalSize;
};

// A pool of fixed-size blocks carved from 64 KiB chunks. Slots are max(blockSize, 4) rounded up
// to 8 bytes. When the last block handed out returns, the pool resets: its chunks become spares
// for later allocations and go back to the backing manager only when the pool is destroyed.
class CBlockManager : public IMemoryManager {
public:
    explicit CBlockManager(int blockSize);
    ~CBlockManager() override;

    void* Alloc(int size = 0) override;  // the size is the pool's block size whatever is passed
    void Free(const void* block) override;

    // Moves every chunk in use to the spare list and clears the counters.
    void Reset();

    int GetBlockSize() const { return m_blockSize; }
    int GetSlotSize() const { return m_slotSize; }
    int GetChunkPayloadSize() const { return m_chunkPayload; }
    int GetChunkAllocationSize() const { return m_chunkAllocation; }
    int GetUsedBytes() const { return m_usedBytes; }  // handed out and not returned
    int GetFreeBytes() const { return m_freeBytes; }  // on the free list
    int GetChunkCount() const;                        // chunks in use
    int GetSpareChunkCount() const;
    IMemoryManager* GetBackingManager() const { return m_backing; }

private:
    struct CChunk;

    void* TakeSlotFromNewChunk();

    IMemoryManager* m_backing;
    void* m_freeList;
    CChunk* m_chunks;
    CChunk* m_spareChunks;
    char* m_nextSlot;
    int m_freeBytes;
    int m_blockSize;
    int m_slotSize;
    int m_chunkPayload;
    int m_usedBytes;
    int m_chunkAllocation;
};

// A mark/release stack of pages. Blocks are carved one after another from the current page; Free
// does nothing, and memory comes back only by returning to a mark (the pages taken since the mark
// go to free lists for reuse) or when the manager is destroyed (every page goes back to the
// backing manager).
//
// Pages are powers of two: class k holds 2^k bytes, a 16-byte header and the payload. A new page
// has at least the smallest class chosen at construction and is large enough for the block that
// asks for it; classes run up to 30, so a block above 2^30 - 16 bytes raises out-of-memory.
// Blocks are rounded up to 8 bytes and 8-byte aligned.
class CStackManager : public IMemoryManager {
public:
    static const int kPageClassCount = 31;
    static const int kPageHeaderSize = 16;

    // The position to return to: the current page and its fill, and the two totals.
    // A default-constructed mark is the empty manager.
    struct CMark {
        void* Page = nullptr;
        int PageUsed = 0;
        int RequestedTotal = 0;
        int UsedTotal = 0;
    };

    // The smallest class is the least k with 2^k >= pageSize. Without a backing manager, pages
    // come from the virtual memory manager when pageSize is at least the allocation granularity,
    // else from the default manager. The backing manager is not owned.
    explicit CStackManager(int pageSize, IMemoryManager* backing = nullptr);
    // Pages of at least 64 KiB (class 16) from `backing`, which must not be null (internal
    // error; the default manager is used instead when the error is not thrown).
    explicit CStackManager(IMemoryManager* backing);
    ~CStackManager() override;  // every page back to the backing manager
    CStackManager(const CStackManager&) = delete;
    CStackManager& operator=(const CStackManager&) = delete;

    void* Alloc(int size) override;
    void Free(const void* block) override;  // nothing: memory returns with Release

    // The current position. A mark stays valid until the manager returns to an earlier one.
    CMark GetMark() const;
    // Back to `mark`: blocks allocated since then are gone, their pages go to the free lists by
    // class, and the totals are those of the mark.
    void Release(const CMark& mark);

    int GetSmallestPageClass() const { return m_smallestClass; }
    // Sum of the rounded sizes asked for.
    int GetRequestedTotal() const { return m_requestedTotal; }
    // Bytes taken from pages: the rounded sizes plus a header for every page started.
    int GetUsedTotal() const { return m_usedTotal; }
    IMemoryManager* GetBackingManager() const { return m_backing; }
    // Pages in use (the current one and those before it) and pages on the free list of a class.
    int GetPageCount() const;
    int GetFreePageCount(int pageClass) const;

private:
    struct CPage;

    CPage* TakePage(int pageClass);

    int m_smallestClass;
    CPage* m_currentPage;
    CPage* m_freePages[kPageClassCount];
    int m_requestedTotal;
    int m_usedTotal;
    IMemoryManager* m_backing;
};

// One region of address space reserved at construction and committed from the start as needed,
// so that a growing buffer keeps its address. The unit of both is 10 system pages.
class COneBlockAllocator {
public:
    // Reserves `size` rounded up to whole units. A size below 1 is an internal error (nothing is
    // reserved then); a failed reservation raises out-of-memory.
    explicit COneBlockAllocator(int size);
    virtual ~COneBlockAllocator();  // releases the region
    COneBlockAllocator(const COneBlockAllocator&) = delete;
    COneBlockAllocator& operator=(const COneBlockAllocator&) = delete;

    // Makes the first `size` bytes (rounded up to whole units) read-write; committed memory is
    // never given back before destruction. A size beyond the reservation, or a failed commit,
    // raises out-of-memory and leaves the committed size as it was.
    void Commit(int size);

    void* GetBase() const { return m_base; }
    int GetCommittedSize() const { return m_committedSize; }
    int GetReservedSize() const { return m_reservedSize; }
    // 10 times the system page size.
    static int GetUnitSize();

private:
    char* m_base;
    int m_committedSize;
    int m_reservedSize;
};

// What a walk of a Win32 heap found: entries counted and sized by kind (busy blocks, free
// blocks, regions, uncommitted ranges), and the busy blocks by size, one bucket per size below
// 1023 and bucket 1023 for everything from 1023 bytes up.
struct CHeapStatistics {
    static const int kBucketCount = 1024;

    unsigned long long UsedBytes = 0;
    int UsedCount = 0;
    unsigned long long FreeBytes = 0;
    int FreeCount = 0;
    unsigned long long RegionBytes = 0;
    int RegionCount = 0;
    unsigned long long UncommittedBytes = 0;
    int UncommittedCount = 0;
    int BlocksOfSize[kBucketCount] = {};
};

// Walks `heap` under its lock and fills `statistics` (reset first). A null heap is an internal
// error and leaves the record empty.
void CollectHeapStatistics(HANDLE heap, CHeapStatistics& statistics);
// Writes what CollectHeapStatistics finds as text: a blank line, "Used: ", "Free: ", "Regions: "
// and "Uncommited: " lines of bytes and (count), then "Blocks of size N: count" for every busy
// block size met. A null heap is an internal error and writes nothing.
void DumpHeapStatistics(HANDLE heap, CTextStream& stream);

// The process default manager (a CRuntimeHeapManager) and the shared virtual memory manager.
IMemoryManager* GetDefaultMemoryManager();
IMemoryManager* GetVirtualMemoryManager();

// The calling thread's current manager; the default manager unless the thread set another.
IMemoryManager* GetCurrentMemoryManager();
// Null makes the default manager current again.
void SetCurrentMemoryManager(IMemoryManager* manager);

// Makes the default manager current for its lifetime and puts the previous one back.
class CMemoryManagerSwitch {
public:
    CMemoryManagerSwitch();
    ~CMemoryManagerSwitch();
    CMemoryManagerSwitch(const CMemoryManagerSwitch&) = delete;
    CMemoryManagerSwitch& operator=(const CMemoryManagerSwitch&) = delete;

private:
    IMemoryManager* m_previous;
};

// GetSystemInfo values, read once.
int GetAllocationGranularity();
int GetPageSize();

// Reports a memory-manager error: printf-style text written with OutputDebugStringW or, while
// DF_ReportMemoryErrorInMessageBox is set, shown in an OK/Cancel box (Cancel breaks into the
// debugger).
void ReportMemoryError(const wchar_t* format, ...);

// The 128-byte pages of CUnicodeSet come from a pool of their own with its own lock.
void* AllocUnicodeSetPage();
void FreeUnicodeSetPage(void* page);

// Allocation policies that classes derive from to choose where their objects live.
struct ProcessHeap {};
struct RuntimeHeap {};

template <class Heap>
class CAllocatedOn;

// Objects on the process heap (HeapAlloc(GetProcessHeap())).
template <>
class CAllocatedOn<ProcessHeap> {
public:
    static void* operator new(size_t size);
    static void operator delete(void* block);
};

// Objects on the runtime library's heap.
template <>
class CAllocatedOn<RuntimeHeap> {
public:
    static void* operator new(size_t size);
    static void operator delete(void* block);
};

// Blocks from the calling thread's current manager, which is remembered in an 8-byte header so
// that the block can be freed on any thread under any current manager.
class CurrentMemoryManager {
public:
    static void* Alloc(size_t size);
    static void Free(void* block);
    static void* operator new(size_t size) { return Alloc(size); }
    static void operator delete(void* block) { Free(block); }
};

// Makes the process-wide memory objects exist before any static object of a translation unit that
// includes this header, and outlive them: the TLS slot of the current manager, the default and
// virtual memory managers, the string allocator, the CUnicodeSet page pool and the private block
// pool, created in that order and destroyed in reverse.
class CMemoryInitializer {
public:
    CMemoryInitializer();
    ~CMemoryInitializer();
};
static CMemoryInitializer s_memoryInitializer;

}  // namespace Kst
