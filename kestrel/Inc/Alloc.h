// Memory managers.
//
// The framework does not call the general heap directly: every allocation goes to an
// IMemoryManager. Alloc never returns null; exhaustion raises the out-of-memory exception
// (ThrowMemoryException in Errors.h). Each thread has a current manager, the process default
// (a CRuntimeHeapManager) unless the thread chose another.
//
// Thread safety: CRuntimeHeapManager, CVirtualMemoryManager and CHeapManager may be used from any
// thread. CBlockManager and CStackManager are not thread-safe; their owners lock.
#pragma once

#include "KestrelWindows.h"

#include <cstddef>

namespace Kst {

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
    CVirtualMemoryManager();
    ~CVirtualMemoryManager() override;
    void* Alloc(int size) override;
    void Free(const void* block) override;  // a failed release is an internal error

private:
    CRITICAL_SECTION m_lock;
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

    // Creates the heap when there is none; returns whether no blocks are live.
    bool Create();
    // Leak check, then HeapDestroy; nothing while blocks are live and destroying is not allowed.
    void Destroy();
    // Reports blocks still live (debug flags 0x4 and ShowHeapMemoryLeaks).
    void CheckLeaks();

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
