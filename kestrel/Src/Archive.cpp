/*
 * Moves bytes between a buffer and a file in one direction at a time, and builds integers, counts,
 * names, text lines and whole objects on top of that. Attach fixes the direction; Close flushes
 * and then detaches, while Detach alone drops what is still buffered. Requests the buffer cannot
 * serve go to ReadSlow or WriteSlow, which refill it, flush it or go straight to the file. Names
 * are numbered in order of first appearance, so loading must follow the same order of calls as
 * storing. The free functions at the end save, copy, clone and compare objects by running their
 * Serialize through such an archive.
 */
#include "Archive.h"

#include "Errors.h"
#include "MemoryFile.h"
#include "Message.h"
#include "ObjectFactory.h"
#include "ScopedHandle.h"

#include <typeinfo>

// Buffer model. The archive keeps positions relative to where it began in the file (the base),
// so that nothing needs the file's position until a seek or a length asks for it; pipes and
// other streams without positions can be read and written as long as nobody seeks.
//
// - m_bufferPosition is the archive position of m_buffer[0].
// - Loading: [m_buffer, m_end) holds bytes read from the file, m_current the next one; the file
//   stands at m_bufferPosition + (m_end - m_buffer). m_limit == m_buffer, so the inline Write
//   always takes the slow path, which rejects the mode.
// - Storing: [m_buffer, max(m_written, m_current)) holds bytes not yet in the file; the file
//   stands at m_bufferPosition. m_written is only brought up to m_current when the pointer moves
//   back (Seek), so the inline Write is one comparison and a copy. m_end == m_buffer, so the
//   inline Read always takes the slow path.
// - Detached: every pointer is m_buffer.

namespace Kst {

namespace {

// Goes to Assert together with one of the constants below. The pair identifies a check, and a
// constant need not match the line where its check stands.
const wchar_t kSourceFile[] = L"Src\\Archive";
// The checks of this file.
const int kAttachAttachedLine = 104;
const int kAttachNullFileLine = 105;
const int kAttachModeLine = 106;
const int kBufferSizeLine = 151;
const int kBufferPendingLine = 156;
const int kReadModeLine = 210;
const int kReadArgumentsLine = 211;
const int kPeekModeLine = 253;
const int kPeekArgumentsLine = 254;
const int kWriteModeLine = 280;
const int kWriteArgumentsLine = 281;
const int kSkipCountLine = 330;
const int kSeekOriginLine = 376;
const int kDetachedLine = 402;
const int kCopySourceLine = 431;
const int kCopyTargetLine = 432;
const int kCopyCountLine = 433;
const int kWriteObjectModeLine = 560;
const int kReadLineModeLine = 611;
const int kWriteLineTextLine = 650;
const int kWriteLineCountLine = 651;
const int kSaveObjectLine = 720;
const int kCopyObjectLine = 735;
const int kCloneObjectLine = 750;
const int kEqualObjectsLine = 765;

// Callers that mix widths name T as 64-bit, so the comparison is made before the result is
// narrowed.
template <class T>
T Smaller(T left, T right) {
    return left < right ? left : right;
}

}  // namespace

// Starts detached on the inline buffer, which is part of the object, so no memory is allocated
// until SetBufferSize asks for more.
CArchive::CArchive()
    : m_file(nullptr), m_mode(0), m_buffer(m_inlineBuffer), m_capacity(kDefaultBufferSize),
      m_activeSize(kDefaultBufferSize), m_current(m_inlineBuffer), m_end(m_inlineBuffer),
      m_limit(m_inlineBuffer), m_written(m_inlineBuffer), m_bufferPosition(0), m_extent(0),
      m_base(0), m_baseKnown(false) {}

CArchive::CArchive(CBaseFile* file, TArchiveMode mode) : CArchive() {
    Attach(file, mode);
}

// An exception must not leave a destructor, so a failed last flush is reported here and the caller
// does not learn of it. Code that needs to know calls Close itself, as SaveObject does.
CArchive::~CArchive() {
    try {
        Close();
    } catch (CException* e) {
        ReportException(e);
        delete e;
    }
    // The inline buffer is a member and must not be passed to Free.
    if (m_buffer != m_inlineBuffer)
        CurrentMemoryManager::Free(m_buffer);
}

// Archive position 0 is wherever the file stands at this moment. The file is not owned and must
// outlive the attachment. After a failed check the archive stays detached.
void CArchive::Attach(CBaseFile* file, TArchiveMode mode) {
    if (!Assert(m_mode == 0, kSourceFile, kAttachAttachedLine) ||
        !Assert(file != nullptr, kSourceFile, kAttachNullFileLine) ||
        !Assert(mode == AM_Load || mode == AM_Store, kSourceFile, kAttachModeLine))
        return;
    // Comes before the state changes, so the archive is still detached if this throws.
    m_fileName = file->GetFileName();
    m_file = file;
    m_mode = mode;
    m_bufferPosition = 0;
    m_current = m_buffer;
    m_extent = 0;
    m_base = 0;
    m_baseKnown = false;
    // Needs the mode and the cleared positions from above: it derives m_limit from the one and the
    // buffer position from the others.
    ResetBuffer();
}

// A second call does nothing, so the destructor may follow an explicit Close.
void CArchive::Close() {
    if (m_mode == 0)
        return;
    try {
        Flush();
    } catch (...) {
        // Detaches after a failed flush as well; otherwise the destructor would try to write the
        // same bytes again.
        Detach();
        throw;
    }
    Detach();
}

// Leaves the file where it stands and writes nothing. The buffer memory is kept for the next
// Attach, but the name tables go, because their numbers hold for one attachment.
void CArchive::Detach() {
    m_file = nullptr;
    m_fileName.Empty();
    m_mode = 0;
    m_bufferPosition = 0;
    m_current = m_buffer;
    m_extent = 0;
    m_base = 0;
    m_baseKnown = false;
    ResetBuffer();
    ResetObjectTables();
}

// A size of 0 turns buffering off but keeps the memory. Another size switches to the full
// capacity, which is raised if it is too small.
void CArchive::SetBufferSize(int size) {
    if (!Assert(size >= 0, kSourceFile, kBufferSizeLine))
        return;
    // Unread or unwritten bytes would be lost by the reset, so the size can be changed only while
    // the buffer holds none.
    const bool pending = IsLoading() ? m_current != m_end
                                     : (m_current != m_buffer || m_written != m_buffer);
    if (!Assert(!pending, kSourceFile, kBufferPendingLine))
        return;
    if (size > m_capacity) {
        const std::int64_t grown = static_cast<std::int64_t>(m_capacity) + m_capacity / 2;
        // Grows by at least half: from 4096, a request for 5000 gives 6144 and one for 10000 gives
        // 10000. The cap keeps the result within an int.
        const int capacity = size > grown ? size : static_cast<int>(Smaller<std::int64_t>(grown, 0x7FFFFFFF));
        // Allocated before the old block is freed, so the archive is unchanged if this throws.
        auto* block = static_cast<unsigned char*>(CurrentMemoryManager::Alloc(static_cast<size_t>(capacity)));
        if (m_buffer != m_inlineBuffer)
            CurrentMemoryManager::Free(m_buffer);
        // Nothing is pending, so only the consumed part of a loading buffer is dropped.
        m_bufferPosition = GetPosition();
        m_buffer = block;
        m_current = m_end = m_limit = m_written = block;
        m_capacity = capacity;
    }
    m_activeSize = size == 0 ? 0 : m_capacity;
    ResetBuffer();
}

// Empties the buffer without changing the archive position. It does not touch the file, which must
// already stand at that position.
void CArchive::ResetBuffer() {
    // First, because GetPosition depends on m_current, which the next line moves.
    m_bufferPosition = GetPosition();
    m_current = m_end = m_written = m_buffer;
    m_limit = IsStoring() ? m_buffer + m_activeSize : m_buffer;
}

std::int64_t CArchive::GetPosition() const {
    return m_bufferPosition + (m_current - m_buffer);
}

// Where the file stands, counted from the base: ahead of the pointer by the unread bytes when
// loading, at the start of the buffer when storing.
std::int64_t CArchive::FilePositionRelative() const {
    return IsLoading() ? m_bufferPosition + (m_end - m_buffer) : m_bufferPosition;
}

std::int64_t CArchive::BufferedEnd() const {
    if (IsLoading())
        return m_bufferPosition + (m_end - m_buffer);
    // After a seek back m_written lies beyond m_current, and the bytes between them still count.
    const unsigned char* end = m_written > m_current ? m_written : m_current;
    return m_bufferPosition + (end - m_buffer);
}

bool CArchive::RequireAttached(int line) const {
    return Assert(m_mode != 0 && m_file != nullptr, kSourceFile, line);
}

// Runs once, when a position or length is first needed. If the file stands at 1100 after 1000
// bytes went through, the base is 100; a file length of 5000 then makes the extent 4900. From here
// on the storing methods keep m_extent up to date themselves.
void CArchive::LearnBase() {
    if (m_baseKnown)
        return;
    m_base = m_file->GetPosition() - FilePositionRelative();
    m_extent = m_file->GetLength() - m_base;
    m_baseKnown = true;
}

// Repeats because a single Read may deliver less than was asked for. A result below count means
// that the file had no more; the caller decides whether that is an error.
int CArchive::ReadFromFile(void* buffer, int count) {
    auto* target = static_cast<unsigned char*>(buffer);
    int total = 0;
    while (total < count) {
        const int got = m_file->Read(target + total, count - total);
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}

// Moves the unread bytes to the front and appends up to wanted more, as far as the capacity
// allows. It makes one Read call, so callers look at m_end to see how much arrived.
void CArchive::Refill(int wanted) {
    const int kept = static_cast<int>(m_end - m_current);
    m_bufferPosition += m_current - m_buffer;
    // The two ranges may overlap, which memcpy does not allow.
    if (kept > 0 && m_current != m_buffer)
        std::memmove(m_buffer, m_current, static_cast<size_t>(kept));
    m_current = m_buffer;
    m_end = m_buffer + kept;
    const int room = Smaller(wanted, m_capacity - kept);
    if (room > 0)
        m_end += m_file->Read(m_end, room);
}

// Uses up the buffer, then either refills it or reads directly. With an active size of 4096 and
// 100 bytes left, a request for 300 takes the 100 and refills for the other 200; one for 10000
// reads the other 9900 straight from the file.
void CArchive::ReadSlow(void* buffer, int count) {
    if (!Assert(IsLoading(), kSourceFile, kReadModeLine) ||
        !Assert(count >= 0 && (buffer != nullptr || count == 0), kSourceFile, kReadArgumentsLine))
        return;
    auto* target = static_cast<unsigned char*>(buffer);
    // Everything left is copied, so count must not be smaller than this.
    const int available = static_cast<int>(m_end - m_current);
    if (available > 0) {
        std::memcpy(target, m_current, static_cast<size_t>(available));
        m_current += available;
        target += available;
        count -= available;
    }
    // False for an unbuffered archive, whose active size is 0, so its reads go directly to the
    // file.
    if (count < m_activeSize) {
        Refill(m_activeSize);
        const int arrived = static_cast<int>(m_end - m_current);
        const int copied = Smaller(count, arrived);
        std::memcpy(target, m_current, static_cast<size_t>(copied));
        m_current += copied;
        if (copied < count)
            ThrowFileException(FE_EndOfFile, m_fileName);
        return;
    }
    // Large reads go straight into the caller's memory.
    m_bufferPosition += m_end - m_buffer;
    // The buffer is empty and its position is that of the file, as the direct read below requires.
    m_current = m_end = m_buffer;
    const int got = ReadFromFile(target, count);
    // Advanced by what arrived and before the exception, so the position still matches the file
    // after a short read.
    m_bufferPosition += got;
    if (got < count)
        ThrowFileException(FE_EndOfFile, m_fileName);
}

// Copies without moving the pointer. The result is smaller than count when too few bytes arrive or
// count exceeds the capacity.
int CArchive::Peek(void* buffer, int count) {
    if (!Assert(IsLoading(), kSourceFile, kPeekModeLine) ||
        !Assert(count >= 0 && (buffer != nullptr || count == 0), kSourceFile, kPeekArgumentsLine))
        return 0;
    int available = static_cast<int>(m_end - m_current);
    if (available < count) {
        // Unbuffered archives still peek through the buffer; Read takes those bytes first.
        const int wanted = (m_activeSize > count ? m_activeSize : count) - available;
        // With an active size of 4096, 10 bytes left and a count of 20, this asks for 4086 more.
        // The unread bytes move to the front, so m_current changes although the position does not.
        Refill(wanted);
        available = static_cast<int>(m_end - m_current);
    }
    const int copied = Smaller(count, available);
    std::memcpy(buffer, m_current, static_cast<size_t>(copied));
    return copied;
}

// Fills the buffer, flushes it and then buffers the rest or writes it directly. With an active
// size of 4096 and room for 96, a write of 200 bytes sends the full buffer and leaves 104 in the
// new one.
void CArchive::WriteSlow(const void* buffer, int count) {
    if (!Assert(IsStoring(), kSourceFile, kWriteModeLine) ||
        !Assert(count >= 0 && (buffer != nullptr || count == 0), kSourceFile,
                kWriteArgumentsLine) ||
        count == 0)
        return;
    const auto* source = static_cast<const unsigned char*>(buffer);
    // The whole room is filled from the source, so count must not be smaller than this.
    const int room = static_cast<int>(m_limit - m_current);
    if (room > 0) {
        std::memcpy(m_current, source, static_cast<size_t>(room));
        m_current += room;
        source += room;
        count -= room;
    }
    FlushStore();
    if (count < m_activeSize) {
        std::memcpy(m_current, source, static_cast<size_t>(count));
        m_current += count;
        return;
    }
    m_file->Write(source, count);
    m_bufferPosition += count;
    // Before the base is known there is no extent to maintain; LearnBase will take it from the
    // file's length.
    if (m_baseKnown && m_bufferPosition > m_extent)
        m_extent = m_bufferPosition;
}

// Writes up to the furthest byte stored, not just up to the pointer. With the buffer at 1000, 50
// bytes in it and the pointer moved back to 1020, it writes 50 bytes and then moves the file back
// by 30. Without such a move back it needs no seek, so pipes work.
void CArchive::FlushStore() {
    const unsigned char* end = m_written > m_current ? m_written : m_current;
    const int count = static_cast<int>(end - m_buffer);
    if (count > 0)
        m_file->Write(m_buffer, count);
    const std::int64_t endPosition = m_bufferPosition + count;
    if (m_baseKnown && endPosition > m_extent)
        m_extent = endPosition;
    const std::int64_t position = GetPosition();
    // The pointer had moved back inside the buffer: the file follows it.
    if (position < endPosition)
        m_file->Seek(position - endPosition, SO_Current);
    ResetBuffer();
}

// Returns bytes read ahead by moving the file back over them, so that whoever uses the file next
// continues at the archive's position. With none unread there is no seek.
void CArchive::FlushLoad() {
    const int unread = static_cast<int>(m_end - m_current);
    if (unread > 0)
        m_file->Seek(-unread, SO_Current);
    ResetBuffer();
}

void CArchive::Flush() {
    if (!RequireAttached(kDetachedLine))
        return;
    if (IsStoring())
        FlushStore();
    else
        FlushLoad();
}

// Bytes that are still only in the buffer count as part of the length. The file must be able to
// tell its position and length.
std::int64_t CArchive::GetLength() {
    if (!RequireAttached(kDetachedLine))
        return 0;
    LearnBase();
    const std::int64_t buffered = BufferedEnd();
    return m_extent > buffered ? m_extent : buffered;
}

// Throws the buffer contents away, so a storing archive must have been flushed. m_base must be
// known.
void CArchive::MoveFileTo(std::int64_t position) {
    m_file->Seek(m_base + position, SO_Begin);
    m_bufferPosition = position;
    m_current = m_end = m_written = m_buffer;
    m_limit = IsStoring() ? m_buffer + m_activeSize : m_buffer;
}

std::int64_t CArchive::Seek(std::int64_t distance, TSeekOrigin origin) {
    if (!RequireAttached(kDetachedLine))
        return 0;
    // Also makes sure that m_base is known, which MoveFileTo relies on.
    const std::int64_t length = GetLength();
    std::int64_t start;
    switch (origin) {
    case SO_Begin:
        start = 0;
        break;
    case SO_Current:
        start = GetPosition();
        break;
    case SO_End:
        start = length;
        break;
    default:
        Assert(false, kSourceFile, kSeekOriginLine);
        return GetPosition();
    }
    const std::int64_t target = start + distance;
    // The end itself is a valid target, but nothing beyond it; Skip is the way to extend a file
    // while storing.
    if (target < 0 || target > length)
        ThrowFileException(FE_BadSeek, m_fileName);
    if (IsStoring()) {
        // Records the furthest byte before the pointer moves back. Without this a flush would
        // leave out what lies behind the new pointer.
        if (m_current > m_written)
            m_written = m_current;
        // Inside the buffered range only the pointer moves. With the buffer at 1000 and 50 bytes
        // stored, a target of 1020 sets it to offset 20; 1050 is still inside.
        if (target >= m_bufferPosition && target <= m_bufferPosition + (m_written - m_buffer)) {
            m_current = m_buffer + (target - m_bufferPosition);
            return target;
        }
        FlushStore();
    } else if (target >= m_bufferPosition && target <= m_bufferPosition + (m_end - m_buffer)) {
        m_current = m_buffer + (target - m_bufferPosition);
        return target;
    }
    MoveFileTo(target);
    return target;
}

// Within the buffer this needs no file position. Further on it does: loading then stops with an
// error at the end of the file, while storing makes the file longer.
void CArchive::Skip(std::int64_t count) {
    if (!RequireAttached(kDetachedLine) || !Assert(count >= 0, kSourceFile, kSkipCountLine))
        return;
    if (IsLoading()) {
        const std::int64_t available = m_end - m_current;
        if (count <= available) {
            m_current += count;
            return;
        }
        const std::int64_t target = GetPosition() + count;
        if (target > GetLength())
            ThrowFileException(FE_EndOfFile, m_fileName);
        // The file is already ahead by the buffered bytes: with 100 left, skipping 500 moves it by
        // 400.
        m_file->Seek(count - available, SO_Current);
        m_bufferPosition = target;
        m_current = m_end = m_buffer;
        return;
    }
    // Storing moves the pointer only over bytes this buffer already holds; skipping the rest of
    // the room would later write stale buffer bytes over what the file holds there.
    if (m_current > m_written)
        m_written = m_current;
    if (count <= m_written - m_current) {
        m_current += count;
        return;
    }
    // The buffered bytes must reach the file before its length is asked for and MoveFileTo clears
    // the buffer.
    FlushStore();
    const std::int64_t target = GetPosition() + count;
    if (target > GetLength()) {
        // The length of a file counts from its own start, so the base is added to the archive
        // position.
        m_file->SetLength(m_base + target);
        m_extent = target;
    }
    MoveFileTo(target);
}

// The source's buffer serves as the transfer area, so no third one is needed. If the source ends
// early, the bytes moved so far are already in the target.
void CArchive::CopyTo(CArchive& target, std::int64_t count) {
    if (!Assert(IsLoading(), kSourceFile, kCopySourceLine) ||
        !Assert(target.IsStoring(), kSourceFile, kCopyTargetLine) ||
        !Assert(count >= 0, kSourceFile, kCopyCountLine))
        return;
    while (count > 0) {
        int available = static_cast<int>(m_end - m_current);
        if (available == 0) {
            // An unbuffered source still goes through its buffer here, with no more than the
            // remaining count, so it does not read ahead.
            const int wanted = m_activeSize > 0
                                   ? m_activeSize
                                   : static_cast<int>(Smaller<std::int64_t>(count, m_capacity));
            Refill(wanted);
            available = static_cast<int>(m_end - m_current);
            if (available == 0)
                ThrowFileException(FE_EndOfFile, m_fileName);
        }
        const int chunk = static_cast<int>(Smaller<std::int64_t>(available, count));
        target.Write(m_current, chunk);
        // Moved after the write, so bytes that failed to reach the target are still unread.
        m_current += chunk;
        count -= chunk;
    }
}

// The lowest byte comes first whatever the machine: 78 56 34 12 gives 0x12345678. The shifts are
// unsigned so that a high top byte does not overflow a signed value.
std::int32_t CArchive::ReadInt32() {
    unsigned char bytes[4];
    Read(bytes, 4);
    const std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) |
                                static_cast<std::uint32_t>(bytes[1]) << 8 |
                                static_cast<std::uint32_t>(bytes[2]) << 16 |
                                static_cast<std::uint32_t>(bytes[3]) << 24;
    return static_cast<std::int32_t>(value);
}

void CArchive::WriteInt32(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
        static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
    Write(bytes, 4);
}

int CArchive::ReadCountSlow() {
    unsigned char first = 0;
    Read(&first, 1);
    // 0xFF is not a count but announces four more bytes with the real value.
    if (first != 0xFF)
        return first;
    return ReadInt32();
}

// Values from 0 to 254 take one byte. Others take 0xFF and four bytes: 255 becomes FF FF 00 00 00,
// and -1 becomes five times FF.
void CArchive::WriteCountSlow(int value) {
    if (value >= 0 && value < 0xFF) {
        const auto byte = static_cast<unsigned char>(value);
        Write(&byte, 1);
        return;
    }
    const auto bits = static_cast<std::uint32_t>(value);
    const unsigned char bytes[5] = {
        0xFF, static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
        static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
    Write(bytes, 5);
}

// An odd number introduces a new name, an even one refers to a name already read. With three names
// loaded, 7 must introduce the fourth, and 4 means the one at index 2.
CUnicodeString CArchive::ReadName() {
    const int value = ReadCount();
    const int loaded = m_loadedNames.Size();
    if (value % 2 != 0) {
        // The number of a new name must be the next in line; another one means that the data is
        // out of step with the table. Negative odd numbers fail here too.
        const int byteCount = value == 2 * loaded + 1 ? ReadCount() : -1;
        if (byteCount < 0) {
            ThrowMessage(ERR_BAD_ARCHIVE, m_fileName.Ptr());
            return CUnicodeString();
        }
        CUnicodeString name;
        if (byteCount > 0) {
            CAnsiString bytes;
            Read(bytes.GetBuffer(byteCount), byteCount);
            bytes.SetLength(byteCount);
            // UTF-8 takes no conversion flags: invalid bytes become U+FFFD, so this succeeds.
            StringDetail::TryConvertFromCodePage(bytes.Ptr(), byteCount, CP_UTF8, name);
        }
        // Empty names are added as well, because WriteName gives them a number too.
        m_loadedNames.Add(name);
        return name;
    }
    if (value < 0 || value / 2 >= loaded) {
        ThrowMessage(ERR_BAD_ARCHIVE, m_fileName.Ptr());
        return CUnicodeString();
    }
    return m_loadedNames[value / 2];
}

// Storing A, A, B writes 1 with the text, then 0, then 3 with the text. The length that follows a
// new number counts UTF-8 bytes, not characters.
void CArchive::WriteName(const CUnicodeString& name) {
    if (const auto* node = m_storedNames.Lookup(name)) {
        WriteCount(2 * node->Value());
        return;
    }
    const int index = m_storedNames.Size();
    const CAnsiString bytes(name, CP_UTF8);
    WriteCount(2 * index + 1);
    WriteCount(bytes.Length());
    Write(bytes.Ptr(), bytes.Length());
    // Recorded only once written, so a failed write does not leave a name the file lacks.
    m_storedNames.Set(name, index);
}

CObjectPtr<IObject> CArchive::ReadObject() {
    const CUnicodeString name = ReadName();
    // WriteObject writes an empty name for a null object, so this is a valid result and not an
    // error.
    if (name.IsEmpty())
        return nullptr;
    CObjectPtr<IObject> object;
    if (IsClassAvailable(name)) {
        // A module that is announced but does not load leaves the class as unavailable as an
        // unknown one.
        try {
            object = CreateObject(name);
        } catch (CCheckException* e) {
            delete e;
        }
    }
    if (!object) {
        // The data holds no size for an object, so one whose class cannot be created cannot be
        // stepped over.
        ThrowMessage(ERR_BAD_ARCHIVE_VERSION, m_fileName.Ptr());
        return nullptr;
    }
    object->Serialize(*this);
    return object;
}

void CArchive::WriteObject(IObject* object) {
    if (!Assert(IsStoring(), kSourceFile, kWriteObjectModeLine))
        return;
    if (!object) {
        WriteName(CUnicodeString());
        return;
    }
    const CUnicodeString name = GetClassName(object);
    WriteName(name);
    // An object without a class name loads as null, so its data must be left out: the reader would
    // not consume it.
    if (!name.IsEmpty())
        object->Serialize(*this);
}

void CArchive::ResetObjectTables() {
    m_storedNames.DeleteAll();
    m_loadedNames.DeleteAll();
    m_loadedStrings.DeleteAll();
}

CUnicodeString CArchive::ShareLoadedString(const CUnicodeString& text) {
    return m_loadedStrings.Add(text);
}

// Returns false when the file ends before a character is read; a last line without a line break
// still returns true. The text "a", CR LF, CR LF, "b" gives "a", an empty line and "b".
template <class TChar, class TString>
bool CArchive::ReadLineOf(TString& line) {
    line.Empty();
    if (!Assert(IsLoading(), kSourceFile, kReadLineModeLine))
        return false;
    bool readAny = false;
    for (;;) {
        TChar ch;
        try {
            Read(&ch, static_cast<int>(sizeof ch));
        } catch (CFileException* e) {
            // The end of the file is an expected outcome here; other file errors go on to the
            // caller.
            if (e->GetCause() != FE_EndOfFile)
                throw;
            delete e;
            return readAny;
        }
        readAny = true;
        switch (ch) {
        case 0:
            ThrowMessage(ERR_BAD_TEXT_FILE, m_fileName.Ptr());
            return false;
        case '\n':
        case '\v':
        case '\f':
            return true;
        case '\r': {
            TChar next;
            // Peek leaves the character in the buffer, so a lone carriage return ends the line and
            // what follows it stays unread. If it is a line feed, moving the pointer consumes it.
            if (Peek(&next, static_cast<int>(sizeof next)) == static_cast<int>(sizeof next) &&
                next == '\n')
                m_current += sizeof next;
            return true;
        }
        default:
            line += ch;
        }
    }
}

bool CArchive::ReadLine(CAnsiString& line) {
    return ReadLineOf<char>(line);
}

bool CArchive::ReadLine(CUnicodeString& line) {
    return ReadLineOf<wchar_t>(line);
}

// Takes the count as given, so the text needs no terminator and line breaks inside it are written
// unchanged.
void CArchive::WriteLine(const char* text, int count, bool addNewLine) {
    if (!Assert(text != nullptr, kSourceFile, kWriteLineTextLine) ||
        !Assert(count >= 0, kSourceFile, kWriteLineCountLine))
        return;
    Write(text, count);
    if (addNewLine)
        Write("\r\n", 2);
}

void CArchive::WriteLine(const wchar_t* text, int count, bool addNewLine) {
    if (!Assert(text != nullptr, kSourceFile, kWriteLineTextLine) ||
        !Assert(count >= 0, kSourceFile, kWriteLineCountLine))
        return;
    // The count is in characters and Write takes bytes, hence the factor.
    Write(text, count * static_cast<int>(sizeof(wchar_t)));
    if (addNewLine)
        Write(L"\r\n", 2 * static_cast<int>(sizeof(wchar_t)));
}

// Storing writes just the number of the handle. Loading duplicates that handle out of the process
// given by processId, which must still be running with the handle open. The storing side does not
// use processId.
void CArchive::TransferHandle(HANDLE& handle, DWORD processId) {
    if (!RequireAttached(kDetachedLine))
        return;
    // Handle values fit in 32 bits on every Windows, 64-bit processes included; the value is
    // sign-extended back as the system's LongToHandle does.
    if (IsStoring()) {
        WriteInt32(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(handle)));
        return;
    }
    const std::int32_t value = ReadInt32();
    HANDLE source = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
    CScopedKernelHandle process(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, processId));
    CheckLastError(static_cast<bool>(process));
    if (!process)
        return;
    HANDLE duplicate = nullptr;
    // The duplicate has the same access, is not inherited by child processes and belongs to this
    // process, so the caller has to close it. The source handle stays open.
    const BOOL duplicated = ::DuplicateHandle(process.Get(), source, ::GetCurrentProcess(),
                                              &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS);
    CheckLastError(duplicated != FALSE);
    // After a failure the caller's handle keeps its old value.
    if (duplicated)
        handle = duplicate;
}

// Writes the object's data without its class name, so a reader must already know the type.
void SaveObject(IObject* object, CBaseFile& file) {
    if (!Assert(object != nullptr, kSourceFile, kSaveObjectLine))
        return;
    CArchive archive(&file, AM_Store);
    object->Serialize(archive);
    // Called explicitly so that a failed flush reaches the caller as an exception; the destructor
    // would just report it.
    archive.Close();
}

// The target reads what the source wrote, so its Serialize must understand the same layout.
void CopyObject(IObject* source, IObject* target) {
    if (!Assert(source != nullptr && target != nullptr, kSourceFile, kCopyObjectLine))
        return;
    CMemoryFile file;
    SaveObject(source, file);
    // Saving leaves the file at its end, and an archive takes the current position as its start.
    file.Seek(0, SO_Begin);
    CArchive archive(&file, AM_Load);
    target->Serialize(archive);
    archive.Close();
}

// Returns null when no object of the class is created. The copy carries over what Serialize stores
// and nothing else.
CObjectPtr<IObject> CloneObject(IObject* source) {
    if (!Assert(source != nullptr, kSourceFile, kCloneObjectLine))
        return nullptr;
    CObjectPtr<IObject> clone = CreateObject(GetClassName(source));
    if (clone)
        CopyObject(source, clone.Get());
    return clone;
}

// Equal means the same dynamic type and the same serialised bytes, so state that Serialize leaves
// out makes no difference.
bool AreObjectsEqual(IObject* left, IObject* right) {
    if (!Assert(left != nullptr && right != nullptr, kSourceFile, kEqualObjectsLine))
        return false;
    if (typeid(*left) != typeid(*right))
        return false;
    CMemoryFile leftFile;
    CMemoryFile rightFile;
    SaveObject(left, leftFile);
    SaveObject(right, rightFile);
    const std::int64_t length = leftFile.GetLength();
    // The lengths are compared first, so memcmp stays within both files, and for empty files the
    // data pointers are not used.
    return length == rightFile.GetLength() &&
           (length == 0 ||
            std::memcmp(leftFile.GetData(), rightFile.GetData(), static_cast<size_t>(length)) == 0);
}

}  // namespace Kst
