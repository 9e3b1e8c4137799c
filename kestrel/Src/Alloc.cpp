// Memory managers, allocation policies and the process-wide memory objects.
#include "Alloc.h"

#include "CriticalSection.h"
#include "Errors.h"
#include "Framework.h"
#include "Message.h"
#include "PrivateAllocators.h"
#include "StringAllocator.h"
#include "StringConversions.h"
#include "TextStream.h"
#include "UnicodeString.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cwchar>
#include <new>

namespace Kst {

// The first CMemoryInitializer calls Initialize after the managers are built, and the last one
// calls Deinitialize before they are destroyed, so both run while the managers exist.
void InitializePrivateBlockPool();
void DeinitializePrivateBlockPool();

// ---------------------------------------------------------------------------------------------
// Process-wide objects. They live in static storage and are built by the first
// CMemoryInitializer (one per translation unit that includes Alloc.h), so that they exist before
// any other static object that may allocate, and are destroyed by the last one.

namespace {

// Raw aligned storage whose T starts and ends its life only through Construct and Destroy. With no
// constructor or destructor of its own, a static instance is left alone by the normal order of
// static initialisation. Get does not check that Construct has run.
template <class T>
class CStaticObject {
public:
    template <class... Args>
    void Construct(Args... args) { new (m_storage) T(args...); }
    void Destroy() { Get().~T(); }
    T& Get() { return *reinterpret_cast<T*>(m_storage); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

// Initialised as a constant, so it is already 0 when the first constructor runs, whichever
// translation unit that is in.
int s_initializerCount = 0;
// TLS_OUT_OF_INDEXES means that there is no slot; GetCurrentMemoryManager then answers with the
// default manager.
DWORD s_currentManagerSlot = TLS_OUT_OF_INDEXES;
CStaticObject<CRuntimeHeapManager> s_defaultManager;
CStaticObject<CVirtualMemoryManager> s_virtualManager;
CStaticObject<CStringAllocator> s_stringAllocator;
CStaticObject<CBlockManager> s_setPagePool;
CStaticObject<CCriticalSection> s_setPageLock;

// In bytes. A 64 KiB chunk holds 511 such pages on both builds: 65528 / 128 and 65520 / 128 both
// round down to 511.
const int kPageSizeInSetPool = 128;

}  // namespace

CMemoryInitializer::CMemoryInitializer() {
    // The old value is tested, so just the call that finds 0 goes on to build the objects.
    if (s_initializerCount++ != 0)
        return;
    s_currentManagerSlot = ::TlsAlloc();
    // Running out of slots is not fatal: SetCurrentMemoryManager then does nothing and allocations
    // go to the default manager.
    if (s_currentManagerSlot == TLS_OUT_OF_INDEXES)
        DebugTrace(L"Not enough TLS indices\n");
    // The managers come first because the constructor of s_setPagePool picks one of them as the
    // source of its chunks.
    s_defaultManager.Construct();
    s_virtualManager.Construct();
    s_stringAllocator.Construct();
    s_setPageLock.Construct();
    s_setPagePool.Construct(kPageSizeInSetPool);
    InitializePrivateBlockPool();
}

CMemoryInitializer::~CMemoryInitializer() {
    if (--s_initializerCount != 0)
        return;
    // Reverse order of construction. The destructor of s_setPagePool hands its chunks back to its
    // backing manager, which must therefore still exist.
    DeinitializePrivateBlockPool();
    s_setPagePool.Destroy();
    s_setPageLock.Destroy();
    s_stringAllocator.Destroy();
    s_virtualManager.Destroy();
    s_defaultManager.Destroy();
    if (s_currentManagerSlot != TLS_OUT_OF_INDEXES)
        ::TlsFree(s_currentManagerSlot);
    s_currentManagerSlot = TLS_OUT_OF_INDEXES;
}

IMemoryManager* GetDefaultMemoryManager() { return &s_defaultManager.Get(); }
IMemoryManager* GetVirtualMemoryManager() { return &s_virtualManager.Get(); }
CStringAllocator& GetStringAllocator() { return s_stringAllocator.Get(); }

// The choice is kept per thread. A thread that has not set a manager reads null from the slot and
// gets the default one.
IMemoryManager* GetCurrentMemoryManager() {
    if (s_currentManagerSlot != TLS_OUT_OF_INDEXES) {
        // TlsGetValue clears the last error on success; callers may be reporting one.
        DWORD lastError = ::GetLastError();
        void* manager = ::TlsGetValue(s_currentManagerSlot);
        ::SetLastError(lastError);
        if (manager)
            return static_cast<IMemoryManager*>(manager);
    }
    return GetDefaultMemoryManager();
}

// Affects the calling thread alone. Null selects the default manager. The slot stores just the
// pointer, so the manager must live for as long as it is selected.
void SetCurrentMemoryManager(IMemoryManager* manager) {
    if (s_currentManagerSlot != TLS_OUT_OF_INDEXES)
        ::TlsSetValue(s_currentManagerSlot, manager);
}

// Puts the calling thread on the default manager until the end of the scope. The object must be
// destroyed on the thread that created it, because the destructor writes to the current thread's
// slot.
CMemoryManagerSwitch::CMemoryManagerSwitch() : m_previous(GetCurrentMemoryManager()) {
    SetCurrentMemoryManager(nullptr);
}

CMemoryManagerSwitch::~CMemoryManagerSwitch() { SetCurrentMemoryManager(m_previous); }

// CBlockManager does no locking of its own, and this pool is shared by the threads of the process,
// so both page functions take s_setPageLock.
void* AllocUnicodeSetPage() {
    CCriticalSectionLock lock(s_setPageLock.Get());
    return s_setPagePool.Get().Alloc(kPageSizeInSetPool);
}

void FreeUnicodeSetPage(void* page) {
    // CBlockManager::Free writes its list link into the block without a test, so null has to be
    // stopped here.
    if (!page)
        return;
    CCriticalSectionLock lock(s_setPageLock.Get());
    s_setPagePool.Get().Free(page);
}

// ---------------------------------------------------------------------------------------------
// System values

namespace {
// Filled on first use. That matters because the CBlockManager built during static initialisation
// already asks for the allocation granularity.
SYSTEM_INFO& CachedSystemInfo() {
    static SYSTEM_INFO info = [] {
        SYSTEM_INFO result{};
        ::GetSystemInfo(&result);
        return result;
    }();
    return info;
}
}  // namespace

int GetAllocationGranularity() {
    int granularity = static_cast<int>(CachedSystemInfo().dwAllocationGranularity);
    Assert(granularity != 0, L"Src\\Alloc", 928);
    return granularity;
}

int GetPageSize() {
    int pageSize = static_cast<int>(CachedSystemInfo().dwPageSize);
    Assert(pageSize != 0, L"Src\\Alloc", 939);
    return pageSize;
}

// ---------------------------------------------------------------------------------------------
// Memory-error report

void ReportMemoryError(const wchar_t* format, ...) {
    // While the report is made, this thread's allocations through the current manager go to the
    // default one, not to the manager that is being reported on.
    CMemoryManagerSwitch useDefaultManager;
    wchar_t text[1024];
    va_list args;
    va_start(args, format);
    // Returns a negative number when the text does not fit, and writes no terminator then or when
    // it fills exactly 1023 characters.
    int written = _vsnwprintf(text, 1023, format, args);
    va_end(args);
    // A result of 5 ends the text at index 5; a negative result keeps the first 1023 characters
    // and ends them at index 1023, the last element.
    text[written < 0 ? 1023 : written] = L'\0';
    if (IsDebugFlagSet(DF_ReportMemoryErrorInMessageBox)) {
        if (::MessageBoxW(nullptr, text, L"Kestrel", MB_ICONERROR | MB_OKCANCEL) == IDCANCEL)
            ::DebugBreak();
    } else {
        ::OutputDebugStringW(text);
    }
}

// ---------------------------------------------------------------------------------------------
// CRuntimeHeapManager

void* CRuntimeHeapManager::Alloc(int size) {
    // malloc(0) may return null without having failed. Asking for at least 1 byte makes null mean
    // failure and gives an empty request an address of its own.
    void* block = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (!block)
        ThrowMemoryException();
    return block;
}

void CRuntimeHeapManager::Free(const void* block) { std::free(const_cast<void*>(block)); }

// ---------------------------------------------------------------------------------------------
// CHeapManager

CHeapManager::CHeapManager(bool destroyWhenNotEmpty)
    : m_heap(nullptr), m_destroyWhenNotEmpty(destroyWhenNotEmpty), m_blockCount(0), m_totalSize(0) {}

CHeapManager::~CHeapManager() {
    if (m_heap)
        Destroy();
}

// Does nothing to a heap that already exists. The result tells whether the heap holds no blocks,
// not whether this call created it.
bool CHeapManager::Create() {
    if (!m_heap) {
        // An initial 0x20000 bytes (128 KiB) and a maximum of 0, which lets the heap grow. No
        // HEAP_NO_SERIALIZE is passed, so the heap itself serialises calls from several threads.
        m_heap = ::HeapCreate(0, 0x20000, 0);
        if (!m_heap)
            ThrowMemoryException();
        if (!Assert(m_heap != nullptr, L"Src\\Alloc", 520))
            return false;
        // The framework needs Windows 7 or later, so the low-fragmentation heap is always
        // available and is switched on at once.
        ULONG lowFragmentationHeap = 2;
        ::HeapSetInformation(m_heap, HeapCompatibilityInformation, &lowFragmentationHeap,
                             sizeof(lowFragmentationHeap));
        m_blockCount = 0;
        m_totalSize = 0;
    }
    bool empty = m_blockCount == 0;
    if (empty)
        m_destroyWhenNotEmpty = true;
    return empty;
}

void CHeapManager::Destroy() {
    if (!m_heap)
        return;
    // Has to come before HeapDestroy, since it walks the live heap and reads the block count.
    CheckLeaks();
    if (m_blockCount != 0 && !m_destroyWhenNotEmpty)
        return;
    // Releases the remaining blocks together with the heap; destructors of objects in them do not
    // run.
    AssertLastError(::HeapDestroy(m_heap) != FALSE, L"Src\\Alloc", 671);
    m_heap = nullptr;
    m_blockCount = 0;
    m_totalSize = 0;
}

void CHeapManager::CheckLeaks() {
    if (m_blockCount == 0 || !m_heap)
        return;
    // The reports below may allocate. If this manager were the current one, those allocations
    // would land in the heap that is being walked.
    CMemoryManagerSwitch useDefaultManager;
    if (IsDebugFlagSet(DF_WalkHeapOnLeaks)) {
        // The lock keeps other threads from changing the heap between two HeapWalk steps.
        if (AssertLastError(::HeapLock(m_heap) != FALSE, L"Src\\Alloc", 534)) {
            // A zeroed entry tells HeapWalk to start at the beginning; after that the entry
            // carries the position from step to step.
            PROCESS_HEAP_ENTRY entry{};
            while (::HeapWalk(m_heap, &entry)) {
                if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                    ReportMemoryError(
                        L"Undeleted memory block in heap manager. Address: 0x%p. Size: %u bytes\n",
                        entry.lpData, static_cast<unsigned>(entry.cbData));
            }
            ::HeapUnlock(m_heap);
        }
    }
    if (IsDebugFlagSet(DF_ShowHeapMemoryLeaks)) {
        CUnicodeString text = Format(
            L"Internal error: memory leak.\n\nHeap 0x%p ( CHeapManager object at %s ) is not empty.",
            m_heap, AddressToString(this).Ptr());
        if (ShowMessage(text.Ptr(), MB_ICONERROR | MB_OKCANCEL) == IDCANCEL)
            ::DebugBreak();
    }
}

void CHeapManager::Dump() {
    DebugTrace(L"Heap Handle=%p\n", m_heap);
    DebugTrace(L"RefCount=%d\n", static_cast<int>(m_blockCount));
    CheckLeaks();
}

void CHeapManager::DumpStatistics(CTextStream& stream) { DumpHeapStatistics(m_heap, stream); }

// Creates the heap on first use. The counters lie outside the heap's own lock and are therefore
// changed with interlocked calls. m_totalSize grows by what HeapSize reports, the same figure that
// Resize and Free ask for again later.
void* CHeapManager::Alloc(int size) {
    if (!m_heap)
        Create();
    void* block = ::HeapAlloc(m_heap, 0, size > 0 ? static_cast<SIZE_T>(size) : 1);
    if (!block)
        ThrowMemoryException();
    ::InterlockedExchangeAdd(&m_totalSize, static_cast<LONG>(::HeapSize(m_heap, 0, block)));
    ::InterlockedIncrement(&m_blockCount);
    return block;
}

void* CHeapManager::Resize(void* block, int size) {
    // Read before HeapReAlloc, which may move the block and make the old address invalid.
    LONG oldSize = static_cast<LONG>(::HeapSize(m_heap, 0, block));
    // On failure the old block stays valid and the total is unchanged, because the exception comes
    // before the update. On success the total moves by the difference: a block going from 100 to
    // 160 bytes adds 60. The block count stays as it is.
    void* resized = ::HeapReAlloc(m_heap, 0, block, size > 0 ? static_cast<SIZE_T>(size) : 1);
    if (!resized)
        ThrowMemoryException();
    ::InterlockedExchangeAdd(&m_totalSize,
                             static_cast<LONG>(::HeapSize(m_heap, 0, resized)) - oldSize);
    return resized;
}

// The size is subtracted before HeapFree, because HeapSize needs a live block.
void CHeapManager::Free(const void* block) {
    if (!block)
        return;
    ::InterlockedExchangeAdd(&m_totalSize, -static_cast<LONG>(::HeapSize(m_heap, 0, block)));
    ::HeapFree(m_heap, 0, const_cast<void*>(block));
    ::InterlockedDecrement(&m_blockCount);
}

// ---------------------------------------------------------------------------------------------
// CBlockManager
//
// A chunk starts with a header of two pointer-sized words (the next chunk, a zero word): 8 bytes
// on the 32-bit build. The payload is sized so that header and payload fill 64 KiB exactly on
// both builds, which keeps 2047 / 1023 / 511 blocks per chunk for the string pools.

struct CBlockManager::CChunk {
    // Links the chunk into m_chunks or m_spareChunks. It must stay the first member: CountChunks
    // reads the link from the start of the chunk.
    CChunk* next;
    // Makes the header 8 bytes on the 32-bit build, so slots start at a multiple of 8 from the
    // chunk.
    void* reserved;
};

namespace {
const int kChunkSize = 0x10000;
const int kChunkHeaderSize = static_cast<int>(sizeof(void*) * 2);
}  // namespace

// A slot is the block size rounded up to a multiple of 8, so 20 becomes 24, and it is at least 8,
// enough for the link a free slot holds. The byte counters add up block sizes, not slot sizes.
CBlockManager::CBlockManager(int blockSize)
    : m_backing(nullptr),
      m_freeList(nullptr),
      m_chunks(nullptr),
      m_spareChunks(nullptr),
      m_nextSlot(nullptr),
      m_freeBytes(0),
      m_blockSize(blockSize),
      m_slotSize(((blockSize < 4 ? 4 : blockSize) + 7) & ~7),
      m_chunkPayload(0),
      m_usedBytes(0),
      m_chunkAllocation(0) {
    const int maxPayload = kChunkSize - kChunkHeaderSize;
    // Whole slots only: with 32-byte slots on the 32-bit build, 65528 / 32 gives 2047 slots and a
    // payload of 65504 bytes. A slot larger than the maximum payload gets a chunk to itself.
    m_chunkPayload = m_slotSize > maxPayload ? m_slotSize : maxPayload / m_slotSize * m_slotSize;
    m_chunkAllocation = m_chunkPayload + kChunkHeaderSize;
    // Brings the rounded-down size back to 64 KiB: 65504 + 8 = 65512 becomes 65536. The bytes past
    // the payload stay unused.
    if (m_chunkAllocation < kChunkSize)
        m_chunkAllocation = kChunkSize;
    // Virtual memory is handed out at multiples of the allocation granularity, so it is used once
    // a chunk is at least that large.
    m_backing = m_chunkAllocation >= GetAllocationGranularity() ? GetVirtualMemoryManager()
                                                                : GetDefaultMemoryManager();
}

CBlockManager::~CBlockManager() {
    // Moves the chunks in use to the spare list, so the loop below frees both kinds. Blocks still
    // held by callers become invalid.
    Reset();
    while (m_spareChunks) {
        CChunk* next = m_spareChunks->next;
        m_backing->Free(m_spareChunks);
        m_spareChunks = next;
    }
}

// The argument is ignored: each block has the size given to the constructor, and a caller must not
// use more. Freed slots are reused first, then the untouched rest of the newest chunk, then a new
// chunk.
void* CBlockManager::Alloc(int) {
    m_usedBytes += m_blockSize;
    if (m_freeList) {
        void* block = m_freeList;
        // A free slot keeps the address of the next free slot in its first bytes.
        m_freeList = *static_cast<void**>(block);
        m_freeBytes -= m_blockSize;
        return block;
    }
    // m_nextSlot belongs to the chunk at the head of m_chunks. The test is on the end of the slot,
    // so the last whole slot still fits and the unused tail is not touched.
    if (m_chunks && m_nextSlot + m_slotSize <= reinterpret_cast<char*>(m_chunks) + kChunkHeaderSize + m_chunkPayload) {
        void* block = m_nextSlot;
        m_nextSlot += m_slotSize;
        return block;
    }
    return TakeSlotFromNewChunk();
}

// Alloc comes here when there is no chunk or the head chunk is used up, so putting a new chunk at
// the head loses no slots.
void* CBlockManager::TakeSlotFromNewChunk() {
    CChunk* chunk;
    if (m_spareChunks) {
        chunk = m_spareChunks;
        m_spareChunks = chunk->next;
    } else {
        chunk = static_cast<CChunk*>(m_backing->Alloc(m_chunkAllocation));
    }
    // Written for reused chunks too, whose link still points along the spare list.
    chunk->next = m_chunks;
    chunk->reserved = nullptr;
    m_chunks = chunk;
    char* first = reinterpret_cast<char*>(chunk) + kChunkHeaderSize;
    m_nextSlot = first + m_slotSize;
    return first;
}

// The block must be non-null and come from this manager. Its first bytes are overwritten by the
// list link.
void CBlockManager::Free(const void* block) {
    void* slot = const_cast<void*>(block);
    *static_cast<void**>(slot) = m_freeList;
    m_freeList = slot;
    m_freeBytes += m_blockSize;
    m_usedBytes -= m_blockSize;
    // With the last block gone the free list is dropped as a whole, and later allocations again
    // take slots in address order.
    if (m_usedBytes == 0)
        Reset();
}

// Keeps the memory: chunks wait in the spare list for TakeSlotFromNewChunk and go back to the
// backing manager in the destructor.
void CBlockManager::Reset() {
    while (m_chunks) {
        CChunk* next = m_chunks->next;
        m_chunks->next = m_spareChunks;
        m_spareChunks = m_chunks;
        m_chunks = next;
    }
    // The free slots lie inside chunks that are now spare. If the list survived, the same slot
    // could be handed out twice.
    m_freeList = nullptr;
    m_nextSlot = nullptr;
    m_freeBytes = 0;
    m_usedBytes = 0;
}

namespace {
// Takes an untyped pointer and follows the first word of each chunk, which is its next link. Null
// gives 0.
int CountChunks(const void* first) {
    int count = 0;
    for (auto chunk = static_cast<const void* const*>(first); chunk;
         chunk = static_cast<const void* const*>(*chunk))
        ++count;
    return count;
}
}  // namespace

int CBlockManager::GetChunkCount() const { return CountChunks(m_chunks); }
int CBlockManager::GetSpareChunkCount() const { return CountChunks(m_spareChunks); }

// ---------------------------------------------------------------------------------------------
// Heap statistics

void CollectHeapStatistics(HANDLE heap, CHeapStatistics& statistics) {
    // Cleared first, so a caller gets zeros and not old figures when the function returns early.
    statistics = CHeapStatistics();
    if (!Assert(heap != nullptr, L"Src\\Alloc", 613))
        return;
    CMemoryManagerSwitch useDefaultManager;
    // A heap that cannot be locked is not walked: the record stays empty.
    if (!::HeapLock(heap))
        return;
    PROCESS_HEAP_ENTRY entry{};
    while (::HeapWalk(heap, &entry)) {
        const unsigned long long size = entry.cbData;
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
            statistics.UsedBytes += size;
            ++statistics.UsedCount;
            const int last = CHeapStatistics::kBucketCount - 1;
            // The last bucket collects blocks of its own size and larger. The comparison is made
            // in 64 bits before the size is narrowed to an index.
            ++statistics.BlocksOfSize[size < static_cast<unsigned long long>(last) ? static_cast<int>(size) : last];
        } else if (entry.wFlags & PROCESS_HEAP_UNCOMMITTED_RANGE) {
            statistics.UncommittedBytes += size;
            ++statistics.UncommittedCount;
        } else if (entry.wFlags & PROCESS_HEAP_REGION) {
            statistics.RegionBytes += size;
            ++statistics.RegionCount;
        } else {
            statistics.FreeBytes += size;
            ++statistics.FreeCount;
        }
    }
    ::HeapUnlock(heap);
}

void DumpHeapStatistics(HANDLE heap, CTextStream& stream) {
    CMemoryManagerSwitch useDefaultManager;
    CHeapStatistics statistics;
    CollectHeapStatistics(heap, statistics);
    // Tested after the collection, so a null heap is still reported by the check there, but writes
    // no text.
    if (!heap)
        return;
    const auto line = [&stream](const char* label, unsigned long long bytes, int count) {
        stream << label << static_cast<__int64>(bytes) << "(" << count << ")\r\n";
    };
    stream << "\r\n";
    line("Used: ", statistics.UsedBytes, statistics.UsedCount);
    line("Free: ", statistics.FreeBytes, statistics.FreeCount);
    line("Regions: ", statistics.RegionBytes, statistics.RegionCount);
    line("Uncommited: ", statistics.UncommittedBytes, statistics.UncommittedCount);
    // The line for the highest size stands for that size and above.
    for (int size = 0; size < CHeapStatistics::kBucketCount; ++size) {
        if (statistics.BlocksOfSize[size] != 0)
            stream << "Blocks of size " << size << ": " << statistics.BlocksOfSize[size] << "\r\n";
    }
}

// ---------------------------------------------------------------------------------------------
// CStackManager
//
// A page is a header (capacity, used, next) padded to 16 bytes, then the payload. The class of a
// page follows from its capacity, so pages taken from a larger free list keep their full size and
// go back to their own list.

struct CStackManager::CPage {
    // Payload bytes without the header. TakePage sets it once for a new page, and Release works
    // out the page's class from it.
    int capacity;
    // Payload bytes handed out so far, which is also the offset of the next block.
    int used;
    CPage* next;
};

namespace {
const int kLargestPageClass = CStackManager::kPageClassCount - 1;

// The least k with 2^k >= size (0 for sizes up to 1); may exceed the largest class.
int PageClassFor(long long size) {
    int pageClass = 0;
    // 65536 gives 16 and 65537 gives 17. The shift is done in 64 bits because a request near
    // INT_MAX plus the header leads to class 32.
    while ((1LL << pageClass) < size)
        ++pageClass;
    return pageClass;
}
}  // namespace

// The page size is rounded up to a power of two: 1000 gives class 10, pages of 1024 bytes. With no
// backing manager given, one is chosen by comparing the size with the allocation granularity.
CStackManager::CStackManager(int pageSize, IMemoryManager* backing)
    : m_smallestClass(PageClassFor(pageSize)),
      m_currentPage(nullptr),
      m_freePages(),
      m_requestedTotal(0),
      m_usedTotal(0),
      m_backing(backing) {
    static_assert(sizeof(CPage) <= kPageHeaderSize, "the page header must fit 16 bytes");
    if (!m_backing)
        m_backing = pageSize >= GetAllocationGranularity() ? GetVirtualMemoryManager()
                                                           : GetDefaultMemoryManager();
}

// Class 16 means pages of at least 64 KiB, header included.
CStackManager::CStackManager(IMemoryManager* backing)
    : m_smallestClass(16),
      m_currentPage(nullptr),
      m_freePages(),
      m_requestedTotal(0),
      m_usedTotal(0),
      m_backing(backing) {
    if (!Assert(backing != nullptr, L"Src\\Alloc", 128))
        m_backing = GetDefaultMemoryManager();
}

// Frees the pages in use and the free ones. Destructors of objects placed in them do not run.
CStackManager::~CStackManager() {
    while (m_currentPage) {
        CPage* next = m_currentPage->next;
        m_backing->Free(m_currentPage);
        m_currentPage = next;
    }
    for (CPage*& list : m_freePages) {
        while (list) {
            CPage* next = list->next;
            m_backing->Free(list);
            list = next;
        }
    }
}

// Hands out the next bytes of the top page, in multiples of 8: 20 takes 24. A size of zero or less
// takes none, so the next block may get the same address.
void* CStackManager::Alloc(int size) {
    // Rounded in 64 bits: a size near INT_MAX must not wrap.
    const long long rounded = size > 0 ? (static_cast<long long>(size) + 7) & ~7LL : 0;
    CPage* page = m_currentPage;
    if (!page || page->capacity - page->used < rounded) {
        // A request of 100000 bytes needs 100016 with the header and so gets a page of class 17,
        // 131072 bytes. The rest of the page below stays unused until a Release makes that page
        // the top again.
        int pageClass = PageClassFor(rounded + kPageHeaderSize);
        if (pageClass < m_smallestClass)
            pageClass = m_smallestClass;
        if (pageClass > kLargestPageClass)
            ThrowMemoryException();
        // May throw, so it comes before the changes to the page stack and the totals.
        page = TakePage(pageClass);
        page->used = 0;
        page->next = m_currentPage;
        m_currentPage = page;
        // m_usedTotal includes page headers; m_requestedTotal does not.
        m_usedTotal += kPageHeaderSize;
    }
    void* block = reinterpret_cast<char*>(page) + kPageHeaderSize + page->used;
    page->used += static_cast<int>(rounded);
    m_requestedTotal += static_cast<int>(rounded);
    m_usedTotal += static_cast<int>(rounded);
    return block;
}

// Takes the first free page of the wanted class or a larger one before it asks the backing
// manager. The caller fills in used and next.
CStackManager::CPage* CStackManager::TakePage(int pageClass) {
    for (int listClass = pageClass; listClass <= kLargestPageClass; ++listClass) {
        if (CPage* page = m_freePages[listClass]) {
            m_freePages[listClass] = page->next;
            return page;
        }
    }
    const int pageSize = 1 << pageClass;
    CPage* page = static_cast<CPage*>(m_backing->Alloc(pageSize));
    page->capacity = pageSize - kPageHeaderSize;
    return page;
}

// Single blocks are not returned; the space comes back through Release or the destructor.
void CStackManager::Free(const void*) {}

// A mark taken while the stack is empty has a null page, and releasing to it gives back the whole
// stack.
CStackManager::CMark CStackManager::GetMark() const {
    CMark mark;
    mark.Page = m_currentPage;
    mark.PageUsed = m_currentPage ? m_currentPage->used : 0;
    mark.RequestedTotal = m_requestedTotal;
    mark.UsedTotal = m_usedTotal;
    return mark;
}

// Takes off the pages pushed since the mark and rewinds the marked page. Blocks allocated after
// the mark become invalid, and so do later marks, so marks must be released in reverse order or
// skipped.
void CStackManager::Release(const CMark& mark) {
    while (m_currentPage && m_currentPage != mark.Page) {
        CPage* page = m_currentPage;
        m_currentPage = page->next;
        // Capacity plus header is the full page size, a power of two: 65520 + 16 gives class 16.
        // The page thus returns to its own list even if it served a smaller request.
        const int pageClass = PageClassFor(static_cast<long long>(page->capacity) + kPageHeaderSize);
        page->next = m_freePages[pageClass];
        m_freePages[pageClass] = page;
    }
    if (m_currentPage)
        m_currentPage->used = mark.PageUsed;
    m_requestedTotal = mark.RequestedTotal;
    m_usedTotal = mark.UsedTotal;
}

int CStackManager::GetPageCount() const {
    int count = 0;
    for (const CPage* page = m_currentPage; page; page = page->next)
        ++count;
    return count;
}

int CStackManager::GetFreePageCount(int pageClass) const {
    if (pageClass < 0 || pageClass > kLargestPageClass)
        return 0;
    int count = 0;
    for (const CPage* page = m_freePages[pageClass]; page; page = page->next)
        ++count;
    return count;
}

// ---------------------------------------------------------------------------------------------
// COneBlockAllocator

namespace {
// Sizes are rounded in 64 bits so that a size near INT_MAX cannot wrap.
long long RoundUpToUnits(long long size) {
    const long long unit = COneBlockAllocator::GetUnitSize();
    // Division and not a mask, because the unit need not be a power of two. With 4096-byte pages
    // the unit is 40960, and 50000 becomes 81920.
    return (size + unit - 1) / unit * unit;
}
}  // namespace

int COneBlockAllocator::GetUnitSize() { return 10 * GetPageSize(); }

COneBlockAllocator::COneBlockAllocator(int size) : m_base(nullptr), m_committedSize(0), m_reservedSize(0) {
    // After a failed check the object stays empty: Commit throws for a positive size, and the
    // destructor has nothing to release.
    if (!Assert(size > 0, L"Src\\Alloc", 291))
        return;
    const long long reserved = RoundUpToUnits(size);
    if (reserved > INT_MAX)
        ThrowMemoryException();
    // Reserves addresses without storage. Touching them faults until Commit has covered them.
    m_base = static_cast<char*>(
        ::VirtualAlloc(nullptr, static_cast<SIZE_T>(reserved), MEM_RESERVE, PAGE_NOACCESS));
    if (!m_base)
        ThrowMemoryException();
    m_reservedSize = static_cast<int>(reserved);
}

COneBlockAllocator::~COneBlockAllocator() {
    // MEM_RELEASE requires a size of 0 and the address that was reserved; it gives up committed
    // and reserved pages together.
    if (m_base)
        ::VirtualFree(m_base, 0, MEM_RELEASE);
}

// The size is the total wanted from the base, not an increase. With a unit of 40960, Commit(50000)
// makes 81920 bytes usable, and Commit(90000) then adds 40960 more. A smaller size gives nothing
// back.
void COneBlockAllocator::Commit(int size) {
    const long long wanted = size > 0 ? RoundUpToUnits(size) : 0;
    if (wanted > m_reservedSize)
        ThrowMemoryException();
    if (wanted <= m_committedSize)
        return;
    char* start = m_base + m_committedSize;
    void* committed = ::VirtualAlloc(start, static_cast<SIZE_T>(wanted - m_committedSize),
                                     MEM_COMMIT, PAGE_READWRITE);
    // The start lies on a page boundary, so success returns exactly that address. The size is
    // recorded after this test, so a failure leaves the old one in force.
    if (committed != start)
        ThrowMemoryException();
    m_committedSize = static_cast<int>(wanted);
}

// ---------------------------------------------------------------------------------------------
// Allocation policies

namespace {
// The same on both builds, so the caller's block keeps the manager's alignment up to 8 bytes.
const size_t kManagerHeaderSize = 8;
static_assert(sizeof(IMemoryManager*) <= kManagerHeaderSize, "the manager must fit the header");

int CheckedRequestSize(size_t size, size_t extra) {
    // The subtraction is on the INT_MAX side so that the sum cannot wrap. With an extra of 8 the
    // largest size accepted is 2147483639.
    if (size > static_cast<size_t>(INT_MAX) - extra)
        ThrowMemoryException();
    return static_cast<int>(size + extra);
}
}  // namespace

void* CAllocatedOn<ProcessHeap>::operator new(size_t size) {
    void* block = ::HeapAlloc(::GetProcessHeap(), 0, size ? size : 1);
    if (!block)
        ThrowMemoryException();
    return block;
}

void CAllocatedOn<ProcessHeap>::operator delete(void* block) {
    if (block)
        AssertLastError(::HeapFree(::GetProcessHeap(), 0, block) != FALSE, L"Src\\Alloc", 894);
}

void* CAllocatedOn<RuntimeHeap>::operator new(size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block)
        ThrowMemoryException();
    return block;
}

void CAllocatedOn<RuntimeHeap>::operator delete(void* block) { std::free(block); }

// The manager is stored in front of the block, and the caller gets the address 8 bytes further on.
void* CurrentMemoryManager::Alloc(size_t size) {
    IMemoryManager* manager = GetCurrentMemoryManager();
    char* block = static_cast<char*>(manager->Alloc(CheckedRequestSize(size, kManagerHeaderSize)));
    *reinterpret_cast<IMemoryManager**>(block) = manager;
    return block + kManagerHeaderSize;
}

// Goes to the manager recorded in the header, not to the current one, so a block may be freed
// after a switch or on another thread. That manager must still exist.
void CurrentMemoryManager::Free(void* block) {
    if (!block)
        return;
    char* header = static_cast<char*>(block) - kManagerHeaderSize;
    (*reinterpret_cast<IMemoryManager**>(header))->Free(header);
}

}  // namespace Kst
