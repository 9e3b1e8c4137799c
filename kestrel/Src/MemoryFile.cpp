/*
 * Keeps the contents of a file in one growing memory block, obtained through the allocator given
 * as template argument. Write and SetLength first let Reserve enlarge the block, then let ZeroGap
 * clear what lies between the old length and the new end or write position; Read only copies out.
 * The position may lie beyond the length, but the length stays within the capacity. m_owning
 * decides whether Close and the destructor free the block.
 */
#include "MemoryFile.h"

#include "Array.h"
#include "Errors.h"
#include "Message.h"

#include <cstring>

namespace Kst {

namespace {

const wchar_t kSourceFile[] = L"Src\\MemoryFile";
// The checks of this file.
const int kReadArgumentsLine = 112;
const int kWriteArgumentsLine = 141;
const int kGranularityLine = 187;
const int kReallocSizeLine = 214;
const int kSeekOriginLine = 246;
const int kSetLengthLine = 271;

// Position, length and capacity are stored as int, so 64-bit results are checked against this
// limit before they are narrowed.
const std::int64_t kMaxPosition = 0x7FFFFFFF;

}  // namespace

template <class Allocator>
CMemoryFileEx<Allocator>::CMemoryFileEx()
    : m_data(nullptr), m_capacity(0), m_length(0), m_granularity(1024), m_position(0),
      m_owning(true) {}

template <class Allocator>
CMemoryFileEx<Allocator>::~CMemoryFileEx() {
    if (m_owning && m_data)
        FreeBlock(m_data);
}

template <class Allocator>
CUnicodeString CMemoryFileEx<Allocator>::GetFileName() const {
    return MSG_MEMORY_FILE.GetText();
}

template <class Allocator>
int CMemoryFileEx<Allocator>::Read(void* buffer, int count) {
    if (count == 0)
        return 0;
    if (!Assert(buffer != nullptr && count > 0, kSourceFile, kReadArgumentsLine))
        return 0;
    // Seek may leave the position past the end. That reads as end of file, and the subtraction
    // below stays positive.
    if (m_position >= m_length)
        return 0;
    const int available = m_length - m_position;
    const int copied = count < available ? count : available;
    std::memcpy(buffer, m_data + m_position, static_cast<size_t>(copied));
    m_position += copied;
    return copied;
}

template <class Allocator>
void CMemoryFileEx<Allocator>::Write(const void* buffer, int count) {
    if (count == 0)
        return;
    if (!Assert(buffer != nullptr && count > 0, kSourceFile, kWriteArgumentsLine))
        return;
    // Added in 64 bits, because a position near the limit plus count would overflow an int.
    const std::int64_t end = static_cast<std::int64_t>(m_position) + count;
    Reserve(end);
    // A write beyond the length must not expose whatever the block held there before.
    ZeroGap(m_position);
    std::memcpy(m_data + m_position, buffer, static_cast<size_t>(count));
    m_position = static_cast<int>(end);
    if (m_position > m_length)
        m_length = m_position;
}

template <class Allocator>
void CMemoryFileEx<Allocator>::Reserve(std::int64_t size) {
    if (size <= m_capacity)
        return;
    // When the error is not thrown, growth goes on with the default granularity.
    const std::int64_t granularity =
        Assert(m_granularity > 0, kSourceFile, kGranularityLine) ? m_granularity : 1024;
    // Rounds up to whole granules, then grows by at least half the capacity so that many small
    // writes do not copy the block each time. With granularity 1024 and capacity 4096, a size of
    // 4097 rounds to 5120, but 6144 is taken.
    std::int64_t rounded = (size + granularity - 1) / granularity * granularity;
    const std::int64_t grown = static_cast<std::int64_t>(m_capacity) + m_capacity / 2;
    if (rounded < grown)
        rounded = grown;
    if (rounded > kMaxPosition) {
        // The block may take every byte a position can reach, but no more.
        if (size > kMaxPosition)
            ThrowMemoryException();
        rounded = kMaxPosition;
    }
    m_data = ReallocBlock(m_data, m_capacity, static_cast<int>(rounded));
    m_capacity = static_cast<int>(rounded);
    // The new block is this file's own even after Close dropped the old one.
    m_owning = true;
}

// Must run after Reserve and before m_length changes. With length 10 and a write at position 15,
// bytes 10 to 14 are cleared; an end within the length changes nothing.
template <class Allocator>
void CMemoryFileEx<Allocator>::ZeroGap(int end) {
    if (end > m_length)
        std::memset(m_data + m_length, 0, static_cast<size_t>(end - m_length));
}

template <class Allocator>
void CMemoryFileEx<Allocator>::FreeBlock(unsigned char* block) {
    CContainerStorage<Allocator>::Free(block);
}

template <class Allocator>
unsigned char* CMemoryFileEx<Allocator>::ReallocBlock(unsigned char* block, int oldSize,
                                                      int newSize) {
    if (!Assert(newSize > oldSize, kSourceFile, kReallocSizeLine))
        return block;
    // Allocated before the old block is freed, so an exception from the allocation leaves the old
    // contents in place.
    auto* grown =
        static_cast<unsigned char*>(CContainerStorage<Allocator>::Alloc(static_cast<size_t>(newSize)));
    if (block) {
        if (oldSize > 0)
            std::memcpy(grown, block, static_cast<size_t>(oldSize));
        FreeBlock(block);
    }
    return grown;
}

// A target beyond the length is accepted and does not extend the file; only a later Write does.
// From position 100, a distance of -101 gives -1 and is refused.
template <class Allocator>
std::int64_t CMemoryFileEx<Allocator>::Seek(std::int64_t distance, TSeekOrigin origin) {
    std::int64_t start;
    switch (origin) {
    case SO_Begin:
        start = 0;
        break;
    case SO_Current:
        start = m_position;
        break;
    case SO_End:
        start = m_length;
        break;
    default:
        Assert(false, kSourceFile, kSeekOriginLine);
        return m_position;
    }
    // Both operands are far from the 64-bit limits unless distance is extreme.
    if ((distance > 0 && distance > kMaxPosition - start) || start + distance < 0) {
        // Reset before the throw, so a failed seek leaves the file at its start, not at its former
        // position.
        m_position = 0;
        ThrowFileException(FE_BadSeek, GetFileName());
    }
    m_position = static_cast<int>(start + distance);
    return m_position;
}

template <class Allocator>
void CMemoryFileEx<Allocator>::SetLength(std::int64_t length) {
    if (!Assert(length >= 0 && length <= kMaxPosition, kSourceFile, kSetLengthLine))
        return;
    const int newLength = static_cast<int>(length);
    Reserve(newLength);
    ZeroGap(newLength);
    // Shrinking keeps the block and its capacity; ZeroGap clears the stale bytes if the file grows
    // again.
    m_length = newLength;
    if (m_position > m_length)
        m_position = m_length;
}

template <class Allocator>
void CMemoryFileEx<Allocator>::Abort() {
    Close();
}

template <class Allocator>
void CMemoryFileEx<Allocator>::Flush() {}

// A second call does nothing. The zero capacity makes the next non-empty Write allocate a fresh
// block, which Reserve marks as owned again.
template <class Allocator>
void CMemoryFileEx<Allocator>::Close() {
    if (!m_owning)
        return;
    if (m_data)
        FreeBlock(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_length = 0;
    m_position = 0;
    m_owning = false;
}

// The member definitions are in this source file, so a further allocator needs its own
// instantiation here to link.
template class CMemoryFileEx<CurrentMemoryManager>;
template class CMemoryFileEx<RuntimeHeap>;
template class CMemoryFileEx<ProcessHeap>;

}  // namespace Kst
