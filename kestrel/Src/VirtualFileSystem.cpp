// The in-memory file system: tree, sections, open files and the back-end slots.
#include "VirtualFileSystem.h"

#include "Errors.h"
#include "FileSystem.h"
#include "Framework.h"
#include "PtrOwner.h"
#include "SystemInfo.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

namespace Kst {

namespace {

const wchar_t kSourceFile[] = L"Src\\VirtualFileSystem";

// Lines of the internal errors raised here.
const int kBadAccessModeLine = 118;
const int kNonPositiveSectionSizeLine = 131;
const int kUnknownViewLine = 187;
const int kEmptyNodePathLine = 240;
const int kNegativeReserveLine = 330;
const int kCapacityBelowGranularityLine = 402;
const int kNullReadBufferLine = 575;
const int kNullWriteBufferLine = 611;
const int kSeekOriginLine = 652;
const int kSetLengthLine = 680;
const int kPathOutsidePrefixLine = 812;
const int kShortPathLine = 835;
const int kDispositionLine = 933;
const int kNotAVirtualFileLine = 987;
const int kNoSharingValueLine = 1021;
const int kRemoveRootLine = 1188;
const int kNoVirtualPathLine = 1250;

// Used as a literal so that static initialisation does not depend on FileSystem.cpp's constants.

const DWORD kHiddenAndSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Counted once, with the same SplitPath that takes virtual paths apart, so the count and the
// components it is compared with follow the same splitting rules.
int PrefixComponentCount() {
    static const int count = [] {
        CArray<CUnicodeString> components;
        FileSystem::SplitPath(CUnicodeString(VirtualFilesPrefixText), components);
        return components.Size();
    }();
    return count;
}

// The components of a virtual path; the first PrefixComponentCount() of them spell the root. A
// path shorter than the root is an internal error (false).
bool SplitBelowRoot(const CUnicodeString& path, CArray<CUnicodeString>& components) {
    FileSystem::SplitPath(path, components);
    return Assert(components.Size() >= PrefixComponentCount(), kSourceFile, kShortPathLine);
}

// The one lock of the virtual file system; never deleted, so it outlives every static object.
CProcessCriticalSection& VirtualFilesLock() {
    static CProcessCriticalSection lock;
    return lock;
}

// Gives the FILETIME as one number of 100-nanosecond units. The halves are joined as unsigned
// values, so a low half with its top bit set does not spill into the high one.
std::int64_t CurrentFileTime() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                     now.dwLowDateTime);
}

std::int64_t Granularity() { return GetAllocationGranularity(); }

// Meant for non-negative values and a positive unit: with a unit of 65536, 65537 becomes 131072,
// while 65536 and 0 stay as they are.
std::int64_t RoundUp(std::int64_t value, std::int64_t unit) {
    return (value + unit - 1) / unit * unit;
}

// High and Low split a 64-bit value into the two DWORDs that the mapping calls take: 0x180000000
// becomes 1 and 0x80000000.
DWORD High(std::int64_t value) { return static_cast<DWORD>(static_cast<std::uint64_t>(value) >> 32); }
DWORD Low(std::int64_t value) { return static_cast<DWORD>(static_cast<std::uint64_t>(value)); }

// The two reserve integers of OpenFile: the low half travels as a signed int.
std::int64_t JoinReserve(int extra1, int extra2) {
    // The low half goes through uint32 to lose its sign again. A reserve of 3221225472
    // (0xC0000000) arrives as -1073741824 and 0 and comes out whole; without that step it would
    // turn negative. A negative high half does give a negative result, which OpenFile refuses.
    return static_cast<std::int64_t>(extra2) * 0x100000000LL +
           static_cast<std::int64_t>(static_cast<std::uint32_t>(extra1));
}

int ReserveLow(std::int64_t reserve) { return static_cast<int>(Low(reserve)); }
int ReserveHigh(std::int64_t reserve) { return static_cast<int>(High(reserve)); }

// A file object of a back-end, closed through that back-end: aborted when dropped, closed with
// errors reported by Close().
class CBackEndFile {
public:
    // A null file is accepted, and the destructor and Close() then do nothing. The back-end is
    // held by reference and must outlive this object.
    CBackEndFile(CFileSystemBase& fileSystem, CBaseFile* file)
        : m_fileSystem(fileSystem), m_file(file) {}
    ~CBackEndFile() {
        if (m_file) {
            // A destructor must not let an exception out, least of all while another one is
            // unwinding the stack, so a failed abort is dropped here.
            try {
                m_fileSystem.CloseFile(m_file, true);
            } catch (CException* e) {
                delete e;
            }
        }
    }
    CBackEndFile(const CBackEndFile&) = delete;
    CBackEndFile& operator=(const CBackEndFile&) = delete;

    CBaseFile* Get() const { return m_file; }
    void Close() {
        CBaseFile* file = m_file;
        // Cleared before the call: if CloseFile throws, the destructor finds null and does not
        // close the same file a second time.
        m_file = nullptr;
        if (file)
            m_fileSystem.CloseFile(file, false);
    }

private:
    CFileSystemBase& m_fileSystem;
    CBaseFile* m_file;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sections

namespace {

// This range matches the three entries of the tables in SectionProtection and ViewAccess, which
// index without a check of their own. A new mode needs a change in all three places.
bool IsValidAccessMode(int mode) { return mode >= 0 && mode <= 2; }

DWORD SectionProtection(int mode) {
    static const DWORD protection[] = {PAGE_READONLY, PAGE_READWRITE, PAGE_EXECUTE_READ};
    return protection[mode];
}

DWORD ViewAccess(int mode) {
    // FILE_MAP_WRITE also grants reading, so mode 1 needs no separate read flag.
    static const DWORD access[] = {FILE_MAP_READ, FILE_MAP_WRITE, FILE_MAP_READ | FILE_MAP_EXECUTE};
    return access[mode];
}

}  // namespace

CMapping::CMapping(HANDLE file, int accessMode) : m_fileHandle(file), m_accessMode(accessMode) {
    // When the check fails and execution goes on, mode 0 keeps the later table lookups in range
    // and grants no more than reading.
    if (!Assert(IsValidAccessMode(accessMode), kSourceFile, kBadAccessModeLine))
        m_accessMode = 0;
}

CMapping::~CMapping() {
    for (auto& view : m_views)
        ::UnmapViewOfFile(view.Value());
}

// With INVALID_HANDLE_VALUE as the file, the section is backed by the page file and needs a
// positive size. With a real file, a size of 0 means its current length.
void CMapping::CreateSection(std::int64_t size) {
    HANDLE section = ::CreateFileMappingW(m_fileHandle, nullptr, SectionProtection(m_accessMode),
                                          High(size), Low(size), nullptr);
    if (!section) {
        CheckLastError(false);
        return;
    }
    // Reached only with a valid handle; after a refusal m_section stays empty, which is how
    // AddChunk recognises the failure.
    m_section.Reset(section);
}

void CMapping::AdoptSection(HANDLE section) { m_section.Reset(section); }

// Works for an offset that is not aligned by mapping from the block start below it. With a
// granularity of 65536, offset 70000 and size 100 give a shift of 4464 and a base of 65536, so
// 4564 bytes are mapped and the returned address lies 4464 bytes into them.
void* CMapping::MapView(std::int64_t offset, std::int64_t size) {
    // The system maps only from multiples of the granularity.
    const std::int64_t shift = offset % Granularity();
    const std::int64_t base = offset - shift;
    void* mapped = ::MapViewOfFileEx(m_section.Get(), ViewAccess(m_accessMode), High(base),
                                     Low(base), static_cast<SIZE_T>(size + shift), nullptr);
    if (!mapped) {
        CheckLastError(false);
        return nullptr;
    }
    void* address = static_cast<unsigned char*>(mapped) + shift;
    try {
        // The caller knows only the shifted address, but UnmapViewOfFile needs the one the system
        // returned, so the table leads from the first to the second. If the entry cannot be
        // stored, the view is unmapped at once, as nothing else would remember it.
        m_views.Set(address, mapped);
    } catch (...) {
        ::UnmapViewOfFile(mapped);
        throw;
    }
    return address;
}

// Takes the exact address that MapView returned, not one further inside the view. The table entry
// is deleted last because the base address is read from it.
void CMapping::UnmapView(void* address) {
    auto* view = m_views.Lookup(address);
    if (!Assert(view != nullptr, kSourceFile, kUnknownViewLine))
        return;
    ::UnmapViewOfFile(view->Value());
    m_views.Delete(address);
}

CMemoryMapping::CMemoryMapping(std::int64_t size, int accessMode)
    : CMapping(INVALID_HANDLE_VALUE, accessMode) {
    if (Assert(size > 0, kSourceFile, kNonPositiveSectionSizeLine))
        CreateSection(size);
}

// Takes over an existing section instead of creating one. The access mode then affects only how
// views are mapped and has to suit the protection the section was created with.
CMemoryMapping::CMemoryMapping(HANDLE section, int accessMode)
    : CMapping(INVALID_HANDLE_VALUE, accessMode) {
    AdoptSection(section);
}

CVirtualMemoryMapping::CVirtualMemoryMapping(std::int64_t size, int accessMode)
    : CMemoryMapping(size, accessMode) {}

CVirtualMemoryMapping::CVirtualMemoryMapping(HANDLE section, int accessMode)
    : CMemoryMapping(section, accessMode) {}

namespace {

// The mode picks reading, writing or execution to match SectionProtection. Only a writable mapping
// with a positive size adds the create flags; with size 0 the section takes its length from the
// file, so there has to be one with content.
unsigned FileMappingOpenFlags(int accessMode, std::int64_t size) {
    switch (accessMode) {
    case 0:
        return OF_Read | OF_ShareRead;
    case 1:
        return size > 0 ? OF_ReadWrite | OF_ShareExclusive | OF_Create | OF_NoTruncate
                        : OF_ReadWrite | OF_ShareExclusive;
    default:
        return OF_ReadExecute | OF_ShareRead;
    }
}

}  // namespace

// The base starts with INVALID_HANDLE_VALUE because m_file, a member of this class, does not exist
// yet while the base is built. The real handle must be in place before CreateSection, which would
// otherwise make a page file section that has nothing to do with the path.
CFileMapping::CFileMapping(const CUnicodeString& path, int accessMode, std::int64_t size)
    : CMapping(INVALID_HANDLE_VALUE, accessMode) {
    // The parameter is tested, not m_accessMode, since the base has already replaced a bad mode
    // with 0 and the file would be opened for reading.
    if (!IsValidAccessMode(accessMode))
        return;  // reported by the base
    m_file.Open(path, FileMappingOpenFlags(accessMode, size));
    m_fileHandle = m_file.GetNativeHandle();
    CreateSection(size);
}

// ---------------------------------------------------------------------------------------------
// The tree

CVirtualFileBase::CVirtualFileBase(const CUnicodeString& path, DWORD attributes,
                                   CVirtualDirectory* parent)
    : m_path(path), m_parent(parent), m_attributes(attributes) {
    Assert(!path.IsEmpty(), kSourceFile, kEmptyNodePathLine);
    // One clock reading serves all three times, so a new node has them exactly equal.
    m_creationTime = m_lastAccessTime = m_lastWriteTime = CurrentFileTime();
}

CVirtualFileBase::~CVirtualFileBase() = default;

// Consistent with ComparePaths: it folds with towlower, so hashing the upper case of the folded
// character gives equal hashes to equal names.
unsigned CVirtualNameKey::Hash(const CUnicodeString& name) {
    // Trailing separators are left out and both kinds of slash count as one. "ab" and "AB\"
    // therefore both hash as 65 * 33 + 66 = 2211.
    int length = name.Length();
    while (length > 0 && (name[length - 1] == L'\\' || name[length - 1] == L'/'))
        --length;
    std::uint32_t hash = 0;
    for (int i = 0; i < length; ++i) {
        wchar_t ch = name[i] == L'/' ? L'\\' : name[i];
        ch = static_cast<wchar_t>(std::towupper(std::towlower(ch)));
        hash = hash * 33 + static_cast<std::uint32_t>(ch);
    }
    return hash;
}

// Names that are equal here must have equal hashes, or lookups in a folder's child table would
// miss them. A change to ComparePaths therefore needs a matching change in Hash.
bool CVirtualNameKey::Equal(const CUnicodeString& left, const CUnicodeString& right) {
    return FileSystem::ComparePaths(left, right) == 0;
}

CVirtualDirectory::CVirtualDirectory(const CUnicodeString& path, CVirtualDirectory* parent)
    : CVirtualFileBase(path, FILE_ATTRIBUTE_DIRECTORY, parent) {}

// The pointer is borrowed: the child table keeps the reference, so the result is good only while
// the node stays in the tree.
CVirtualFileBase* CVirtualDirectory::FindChild(const CUnicodeString& name) const {
    const auto* node = m_children.Lookup(name);
    return node ? node->Value().Get() : nullptr;
}

// The reserve is also the initial size, so a file made with a reserve of 1000 reports 1000 bytes
// before anything is written. The section mode is settled here from the read-only attribute;
// changing the attributes later does not alter it, which is why OpenFile looks at both.
CVirtualFileData::CVirtualFileData(const CUnicodeString& path, DWORD attributes,
                                   CVirtualDirectory* parent, std::int64_t reserve)
    : CVirtualFileBase(path, attributes, parent),
      m_size(reserve),
      m_sectionMode((attributes & FILE_ATTRIBUTE_READONLY) ? 0 : 1),
      m_reserve(reserve) {
    if (!Assert(reserve >= 0, kSourceFile, kNegativeReserveLine))
        m_size = m_reserve = 0;
}

// The chunk list holds plain pointers and owns both the chunks and their sections. Deleting a
// section also unmaps views that are still open in it.
CVirtualFileData::~CVirtualFileData() {
    for (CVirtualMapping* chunk : m_chunks) {
        delete chunk->Section;
        delete chunk;
    }
}

std::int64_t CVirtualFileData::GetSize() const {
    CCriticalSectionLock lock(m_lock);
    return m_size;
}

// Changes only the recorded length. Storage is neither added nor given back here; GetChunk adds it
// when an offset is first touched.
void CVirtualFileData::SetSize(std::int64_t size) {
    CCriticalSectionLock lock(m_lock);
    m_size = size;
}

std::int64_t CVirtualFileData::GetCapacity() const {
    CCriticalSectionLock lock(m_lock);
    return m_capacity;
}

int CVirtualFileData::GetChunkCount() const {
    CCriticalSectionLock lock(m_lock);
    return m_chunks.Size();
}

bool CVirtualFileData::HasOpenFiles() const {
    CCriticalSectionLock lock(m_lock);
    return !m_openFiles.IsEmpty();
}

// The caller holds m_lock. Nothing is returned: success shows as one more entry in m_chunks, and
// GetChunk checks for that.
void CVirtualFileData::AddChunk(std::int64_t start, std::int64_t length) {
    CPtrOwner<CVirtualMemoryMapping> section(new CVirtualMemoryMapping(length, m_sectionMode));
    if (!section->GetSectionHandle())
        return;  // refused, and CheckLastError did not throw
    CPtrOwner<CVirtualMapping> chunk(new CVirtualMapping{start, length, section.Ptr()});
    // Both owners let go only after the list has taken the chunk, so an exception from Add frees
    // the chunk and its section instead of leaking them.
    m_chunks.Add(chunk.Ptr());
    chunk.Detach();
    section.Detach();
    m_capacity += length;
}

// Storage grows by about half the capacity, by no more than a tenth of the available page file
// unless the offset lies farther out, and in whole granularity blocks.
CVirtualMapping* CVirtualFileData::GetChunk(std::int64_t offset) {
    // Chunks lie end to end from offset 0, each new one starting at the old m_capacity, and none
    // is moved or resized. Pointers to a chunk thus stay valid for the views of open files until
    // the data itself is destroyed.
    CCriticalSectionLock lock(m_lock);
    for (CVirtualMapping* chunk : m_chunks) {
        if (offset >= chunk->Start && offset < chunk->Start + chunk->Length)
            return chunk;
    }
    const std::int64_t granularity = Granularity();
    if (m_chunks.IsEmpty()) {
        // The first chunk takes in the whole reserve or size, whichever is larger, so a file of
        // known length normally needs no other. A reserve of 100000 with a granularity of 65536
        // gives a chunk of 131072 bytes.
        const std::int64_t wanted = std::max(granularity, std::max(m_reserve, m_size));
        AddChunk(0, RoundUp(wanted, granularity));
        if (m_chunks.IsEmpty())
            return nullptr;
        // An offset beyond even the first chunk falls through and gets a second one below.
        if (offset < m_capacity)
            return m_chunks[0];
    }
    const std::int64_t pageFileShare = static_cast<std::int64_t>(GetAvailablePageFileSize() / 10);
    // With a capacity of 1048576 and plenty of page file, offset 1048576 asks for half the
    // capacity, 524288 bytes. Offset 3000000 needs 3000000 - 1048576 + 1 = 1951425, rounded up to
    // 1966080, so the new chunk ends at 3014656 and contains the offset. The + 1 counts the byte
    // at the offset itself.
    const std::int64_t step = std::max(std::min(m_capacity / 2, pageFileShare),
                                       offset - m_capacity + 1);
    if (!Assert(m_capacity >= granularity, kSourceFile, kCapacityBelowGranularityLine))
        return nullptr;
    // The count before and after tells whether AddChunk succeeded; without the comparison, a
    // refusal would return the previous chunk, which does not contain the offset.
    const int before = m_chunks.Size();
    AddChunk(m_capacity, RoundUp(step, granularity));
    return m_chunks.Size() > before ? m_chunks.Last() : nullptr;
}

// Makes the given section the file's single chunk, with a length of exactly m_reserve and no
// rounding. It is mapped read-only, so the data must have been built with the read-only attribute,
// as CreateFileData does, and the section must hold at least m_reserve bytes.
void CVirtualFileData::AdoptSection(HANDLE section) {
    CCriticalSectionLock lock(m_lock);
    CPtrOwner<CVirtualMemoryMapping> mapping(new CVirtualMemoryMapping(section, 0));
    CPtrOwner<CVirtualMapping> chunk(new CVirtualMapping{0, m_reserve, mapping.Ptr()});
    m_chunks.Add(chunk.Ptr());
    chunk.Detach();
    mapping.Detach();
    m_capacity = m_reserve;
}

// The set does not own the open files. They enter it in their constructor and leave it through
// Close().
void CVirtualFileData::AddOpenFile(CVirtualFile* file) {
    CCriticalSectionLock lock(m_lock);
    m_openFiles.Add(file);
}

// The length and the removal are stored under one lock, so another thread using the locked
// accessors never sees the file gone with its length still missing.
void CVirtualFileData::RemoveOpenFile(CVirtualFile* file, std::int64_t length) {
    CCriticalSectionLock lock(m_lock);
    m_size = length;
    m_openFiles.Delete(file);
}

// Starts with both rights and takes away what an open file does not share. One file sharing read
// and write and another sharing read leave only FILE_SHARE_READ; with no open files both rights
// remain.
DWORD CVirtualFileData::GetCombinedShareMode() const {
    CCriticalSectionLock lock(m_lock);
    DWORD combined = FILE_SHARE_READ | FILE_SHARE_WRITE;
    for (const auto& node : m_openFiles)
        combined &= node.Key()->GetShareMode();
    return combined;
}

// Open files of the same data share a section, and with it the section's table of views. Going
// through the data's lock keeps two of them from changing that table at once.
void* CVirtualFileData::MapChunkView(CVirtualMapping& chunk, std::int64_t offset,
                                     std::int64_t length) {
    CCriticalSectionLock lock(m_lock);
    return chunk.Section->MapView(offset, length);
}

void CVirtualFileData::UnmapChunkView(CVirtualMapping& chunk, void* address) {
    CCriticalSectionLock lock(m_lock);
    chunk.Section->UnmapView(address);
}

// ---------------------------------------------------------------------------------------------
// Open files

CVirtualFile::CVirtualFile(CVirtualFileData& data, DWORD desiredAccess, DWORD shareMode)
    : m_viewSize(GetAllocationGranularity()),
      m_desiredAccess(desiredAccess),
      m_shareMode(shareMode),
      m_data(&data),
      m_length(data.GetSize()) {
    // Room for every view up front: adding one then never fails after its mapping succeeded.
    m_views.SetCapacity(kMaxViews);
    // Registered last, after the steps that can throw. No destructor runs for a half-built object,
    // so an earlier registration could leave a dangling pointer in the set.
    data.AddOpenFile(this);
}

// After a regular Close() this does nothing, because m_open is already false.
CVirtualFile::~CVirtualFile() { Abort(); }

CUnicodeString CVirtualFile::GetFileName() const { return m_data->GetPath(); }

// Returns the address of the byte at position and, in available, how many bytes from there on
// belong to the same view. m_views is ordered from the most to the least recently used. The
// address holds only until a later call evicts its view, so callers finish one step before asking
// for the next.
unsigned char* CVirtualFile::GetViewAt(std::int64_t position, std::int64_t& available) {
    for (int i = 0; i < m_views.Size(); ++i) {
        // A copy, not a reference, since the entry is deleted and inserted again at the front.
        const CVirtualView view = m_views[i];
        const std::int64_t start = view.Chunk->Start + view.Offset;
        if (position >= start && position < start + view.Length) {
            if (i > 0) {
                m_views.DeleteAt(i);
                m_views.InsertAt(0, view);
            }
            available = start + view.Length - position;
            return view.Address + (position - start);
        }
    }
    // The last view is given up before a new one is mapped, which keeps the list within the
    // capacity reserved by the constructor.
    if (m_views.Size() >= kMaxViews) {
        CVirtualView oldest = m_views.Last();
        m_views.DeleteAt(m_views.Size() - 1);
        m_data->UnmapChunkView(*oldest.Chunk, oldest.Address);
    }
    CVirtualMapping* chunk = m_data->GetChunk(position);
    if (!chunk)
        return nullptr;
    // The view starts at a multiple of m_viewSize inside the chunk. For position 200000 in a chunk
    // from 131072 with 196608 bytes and a view size of 65536, inChunk is 68928 and offset 65536.
    // The result points 3392 bytes into the view, with 62144 bytes available.
    const std::int64_t inChunk = position - chunk->Start;
    const std::int64_t offset = inChunk - inChunk % m_viewSize;
    // The limit matters for an adopted section, whose length need not be a multiple of the view
    // size.
    const std::int64_t length = std::min<std::int64_t>(m_viewSize, chunk->Length - offset);
    auto* address = static_cast<unsigned char*>(m_data->MapChunkView(*chunk, offset, length));
    if (!address)
        return nullptr;
    m_views.InsertAt(0, CVirtualView{chunk, address, offset, length});
    available = offset + length - inChunk;
    return address + (inChunk - offset);
}

// The views are handed back one by one before the list is emptied, as the list is the only record
// of their addresses.
void CVirtualFile::UnmapViews() {
    for (const CVirtualView& view : m_views)
        m_data->UnmapChunkView(*view.Chunk, view.Address);
    m_views.DeleteAll();
}

// Returns the number of bytes copied, which is less than count at the end of the file: length 10,
// position 8 and count 5 give 2. At or past the end it is 0.
int CVirtualFile::Read(void* buffer, int count) {
    // Tested before the buffer, so a null buffer is accepted when nothing is asked for.
    if (count == 0)
        return 0;
    if (!Assert(buffer != nullptr && count > 0, kSourceFile, kNullReadBufferLine))
        return 0;
    const std::int64_t left = m_length - m_position;
    if (left <= 0)
        return 0;
    const int wanted = static_cast<int>(std::min<std::int64_t>(count, left));
    auto* target = static_cast<unsigned char*>(buffer);
    int done = 0;
    // One pass handles what a single view offers, so a read that crosses a view or chunk boundary
    // takes several. The position advances with each pass and is right even when the loop stops
    // early.
    while (done < wanted) {
        std::int64_t available = 0;
        const unsigned char* source = GetViewAt(m_position, available);
        if (!source)
            break;
        const int step = static_cast<int>(std::min<std::int64_t>(available, wanted - done));
        std::memcpy(target + done, source, static_cast<size_t>(step));
        done += step;
        m_position += step;
    }
    return done;
}

void CVirtualFile::Write(const void* buffer, int count) {
    // Comes before the test for an empty write, so a file opened without write access throws even
    // for a count of 0.
    if (!(m_desiredAccess & GENERIC_WRITE))
        ThrowFileException(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetFileName());
    if (count == 0)
        return;
    if (!Assert(buffer != nullptr && count >= 1, kSourceFile, kNullWriteBufferLine))
        return;
    // SetLength moves the position to the new end, so it is saved and put back. At position 90 in
    // a file of 100 bytes, writing 20 sets the length to 110 and the position to 110, then returns
    // to 90 before copying.
    if (m_position + count > m_length) {
        const std::int64_t position = m_position;
        SetLength(position + count);
        m_position = position;
        if (!m_open)
            return;  // SetLength reported the closed handle
    }
    const auto* source = static_cast<const unsigned char*>(buffer);
    int done = 0;
    while (done < count) {
        std::int64_t available = 0;
        unsigned char* target = GetViewAt(m_position, available);
        if (!target)
            return;
        const int step = static_cast<int>(std::min<std::int64_t>(available, count - done));
        std::memcpy(target, source + done, static_cast<size_t>(step));
        done += step;
        m_position += step;
    }
}

// Seeking past the end is allowed and changes no length; a later Write extends the file from
// there. From SO_End the distance is added, so -10 in a file of 100 bytes gives 90.
std::int64_t CVirtualFile::Seek(std::int64_t distance, TSeekOrigin origin) {
    std::int64_t base;
    switch (origin) {
    case SO_Begin:
        base = 0;
        break;
    case SO_Current:
        base = m_position;
        break;
    case SO_End:
        base = GetLength();
        break;
    default:
        Assert(false, kSourceFile, kSeekOriginLine);
        return m_position;
    }
    const std::int64_t position = base + distance;
    // A target before the start leaves the position at 0 and then throws, so a caller that catches
    // the exception finds a valid position.
    if (position < 0) {
        m_position = 0;
        ThrowFileException(FE_BadSeek, GetFileName());
    }
    m_position = position;
    return m_position;
}

// Moves the position to the new end, which callers that continue elsewhere must undo. The length
// also goes to the shared data at once, where files opened later pick it up.
void CVirtualFile::SetLength(std::int64_t length) {
    if (!Assert(length >= 0 && m_open, kSourceFile, kSetLengthLine))
        return;
    m_length = length;
    m_position = length;
    m_data->SetSize(length);
}

// Closes the same way as Close() and only swallows the exception. Nothing that was written is
// taken back.
void CVirtualFile::Abort() {
    try {
        Close();
    } catch (CException* e) {
        delete e;
    }
}

void CVirtualFile::Close() {
    if (!m_open)
        return;
    // Cleared first, which makes a second call harmless, such as the one from the destructor after
    // CloseFile has closed the file.
    m_open = false;
    // The views go back while this file is still registered with the data: an open file is what
    // keeps DeleteFile and CREATE_ALWAYS from dropping the chunks they belong to.
    UnmapViews();
    // Saved because the member is reset before the data is told the final length.
    const std::int64_t length = m_length;
    m_length = 0;
    m_position = 0;
    m_data->RemoveOpenFile(this, length);
}

// Reads by offset through the views and leaves this file's own position alone. The target gets its
// full length first and is then moved back to the start, because setting the length can move its
// position, as it does in this class.
void CVirtualFile::CopyTo(CBaseFile& target) {
    target.SetLength(m_length);
    target.Seek(0, SO_Begin);
    std::int64_t offset = 0;
    while (offset < m_length) {
        std::int64_t available = 0;
        const unsigned char* source = GetViewAt(offset, available);
        if (!source)
            return;
        const std::int64_t step = std::min(available, m_length - offset);
        // The cast loses nothing: a step is never longer than one view.
        target.Write(source, static_cast<int>(step));
        offset += step;
    }
}

// Lets the source read straight into the mapped views, without a buffer in between. Afterwards
// this file's position is at its end, where SetLength put it, and the source is back where it was
// unless an exception got in the way.
void CVirtualFile::CopyFrom(CBaseFile& source) {
    const std::int64_t savedPosition = source.GetPosition();
    source.Seek(0, SO_Begin);
    const std::int64_t length = source.GetLength();
    SetLength(length);
    std::int64_t offset = 0;
    while (offset < length) {
        std::int64_t available = 0;
        unsigned char* target = GetViewAt(offset, available);
        if (!target)
            break;
        const int step = static_cast<int>(std::min(available, length - offset));
        const int read = source.Read(target, step);
        if (read <= 0)
            break;
        // Advances by what was really read. After a short read the next pass asks GetViewAt for
        // the rest of the same view.
        offset += read;
    }
    // A source that ends early leaves a file as long as what it gave.
    if (offset < length)
        SetLength(offset);
    source.Seek(savedPosition, SO_Begin);
}

// ---------------------------------------------------------------------------------------------
// The back-end

CVirtualFileSystem::CVirtualFileSystem()
    : m_root(new CVirtualDirectory(CUnicodeString(VirtualFilesPrefixText), nullptr)) {}

// An exception must not leave the destructor. The root goes last, after ReleaseFiles has broken
// the cycles between folders and their children; dropping it alone would leave them alive.
CVirtualFileSystem::~CVirtualFileSystem() {
    try {
        ReleaseFiles();
    } catch (CException* e) {
        delete e;
    }
    m_root = nullptr;
}

bool CVirtualFileSystem::CheckPath(const CUnicodeString& path, int line) const {
    return Assert(IsVirtualPath(path), kSourceFile, line);
}

// Walks the tree below the root and returns null for a missing name or for a file in the middle of
// the path. The prefix alone gives the root. The caller holds the lock, and the result is borrowed
// from the tree, so it must not be used after the lock is released.
CVirtualFileBase* CVirtualFileSystem::Resolve(const CUnicodeString& path) {
    CArray<CUnicodeString> components;
    if (!SplitBelowRoot(path, components))
        return nullptr;
    const int first = PrefixComponentCount();
    CVirtualFileBase* node = m_root.Get();
    for (int i = first; i < components.Size(); ++i) {
        if (!node->IsFolder())
            return nullptr;
        node = static_cast<CVirtualDirectory*>(node)->FindChild(components[i]);
        if (!node)
            return nullptr;
    }
    return node;
}

// Returns the deepest folder, creating the levels that are missing. A file in the way throws, with
// reportPath named in the error. That cannot leave half a path behind: below a folder created here
// nothing exists yet, so the clash can only come before the first creation.
CVirtualDirectory* CVirtualFileSystem::CreateFolders(const CUnicodeString& folder,
                                                     const CUnicodeString& reportPath) {
    CArray<CUnicodeString> components;
    if (!SplitBelowRoot(folder, components))
        return nullptr;
    const int first = PrefixComponentCount();
    CVirtualDirectory* current = m_root.Get();
    CUnicodeString path = m_root->GetPath();
    for (int i = first; i < components.Size(); ++i) {
        const CUnicodeString& name = components[i];
        path = FileSystem::MergePath(path, name);
        CVirtualFileBase* child = current->FindChild(name);
        if (!child) {
            CObjectPtr<CVirtualDirectory> created(new CVirtualDirectory(path, current));
            // From here the child table keeps the folder alive, which allows current to go on as a
            // plain pointer after created goes out of scope.
            current->m_children.Set(name, created);
            current = created.Get();
        } else if (child->IsFolder()) {
            current = static_cast<CVirtualDirectory*>(child);
        } else {
            ThrowFileException(static_cast<DWORD>(ERROR_ALREADY_EXISTS), reportPath);
        }
    }
    return current;
}

void CVirtualFileSystem::Detach(CVirtualFileBase& node) {
    // The child table may hold the last reference. Without this one, the node could be destroyed
    // by the Delete below and its m_parent then written in freed memory.
    CObjectPtr<CVirtualFileBase> keep(&node);
    CVirtualDirectory* parent = node.GetParent();
    if (parent)
        parent->m_children.Delete(FileSystem::GetFileName(node.GetPath()));
    // Children hold their folder, so a node taken out of the tree must release it as well.
    node.m_parent = nullptr;
}

// Makes the missing folders and puts a new file node in the last of them. An entry of the same
// name has to be gone already; OpenFile sees to that.
CVirtualFileData* CVirtualFileSystem::CreateFileData(const CUnicodeString& path, DWORD attributes,
                                                     std::int64_t reserve, HANDLE templateFile) {
    CVirtualDirectory* folder = CreateFolders(FileSystem::GetFolder(path), path);
    if (!folder)
        return nullptr;
    // Must be set before the node is built, since its constructor derives the section mode from
    // this attribute. Setting it afterwards would leave the section mode at read and write.
    if (templateFile)
        attributes |= FILE_ATTRIBUTE_READONLY;
    CObjectPtr<CVirtualFileData> data(new CVirtualFileData(path, attributes, folder, reserve));
    if (templateFile)
        data->AdoptSection(templateFile);
    // The node enters the tree last, with its section in place, so a failure in the steps before
    // leaves no unfinished file behind.
    folder->m_children.Set(FileSystem::GetFileName(path), data);
    return data.Get();
}

// Finds or creates the node that the disposition asks for, then checks attributes and sharing. The
// result belongs to the caller and goes back through CloseFile. The reserve and the template
// section take effect only when a node is created, not when an existing one is opened.
CBaseFile* CVirtualFileSystem::OpenFile(const CUnicodeString& path, DWORD desiredAccess,
                                        DWORD shareMode, SECURITY_ATTRIBUTES*,
                                        DWORD creationDisposition, DWORD flagsAndAttributes,
                                        HANDLE templateFile, int extra1, int extra2) {
    if (!CheckPath(path, kPathOutsidePrefixLine))
        return nullptr;
    const std::int64_t reserve = JoinReserve(extra1, extra2);
    if (!Assert(reserve >= 0, kSourceFile, kNegativeReserveLine))
        return nullptr;
    CCriticalSectionLock lock(VirtualFilesLock());

    CVirtualFileBase* node = Resolve(path);
    // This also makes the cast below valid: a node that is not a folder is a CVirtualFileData.
    if (node && node->IsFolder())
        ThrowFileException(static_cast<DWORD>(ERROR_ACCESS_DENIED), path);
    CVirtualFileData* data = static_cast<CVirtualFileData*>(node);
    switch (creationDisposition) {
    case CREATE_NEW:
        if (data)
            ThrowFileException(static_cast<DWORD>(ERROR_ACCESS_DENIED), path);
        data = CreateFileData(path, flagsAndAttributes | FILE_ATTRIBUTE_ARCHIVE, reserve,
                              templateFile);
        break;
    case CREATE_ALWAYS:
        if (data) {
            // Replacing means detaching the old node and building a new one, so it is refused
            // while files are open on the old one. Nothing of the old node carries over; CopyFile
            // therefore asks for its attributes beforehand.
            if (data->HasOpenFiles())
                ThrowFileException(static_cast<DWORD>(ERROR_SHARING_VIOLATION), path);
            Detach(*data);
        }
        data = CreateFileData(path, flagsAndAttributes | FILE_ATTRIBUTE_ARCHIVE, reserve,
                              templateFile);
        break;
    case OPEN_EXISTING:
        if (!data)
            ThrowFileException(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), path);
        break;
    case OPEN_ALWAYS:
        // The attributes are stored as given here, without the archive bit that the two creating
        // cases above add.
        if (!data)
            data = CreateFileData(path, flagsAndAttributes, reserve, templateFile);
        break;
    default:
        Assert(false, kSourceFile, kDispositionLine);
        return nullptr;
    }
    if (!data)
        return nullptr;

    // A file created above stays in the tree when these checks fail.
    if ((desiredAccess & GENERIC_WRITE) &&
        ((data->GetAttributes() & FILE_ATTRIBUTE_READONLY) || data->GetSectionMode() == 0))
        ThrowFileException(static_cast<DWORD>(ERROR_SHARING_VIOLATION), path);
    // Each access asked for must be shared by the files already open. If one is open with
    // FILE_SHARE_READ alone, a second open for GENERIC_READ succeeds and one for GENERIC_WRITE
    // throws.
    if (data->HasOpenFiles()) {
        const DWORD shared = data->GetCombinedShareMode();
        if (((desiredAccess & GENERIC_READ) && !(shared & FILE_SHARE_READ)) ||
            ((desiredAccess & GENERIC_WRITE) && !(shared & FILE_SHARE_WRITE)))
            ThrowFileException(static_cast<DWORD>(ERROR_SHARING_VIOLATION), path);
    }
    return new CVirtualFile(*data, desiredAccess, shareMode);
}

// Takes ownership: the object is deleted whether closing succeeds or throws, so the caller must
// not touch it again. An object of another class, or null, fails the check and is not deleted.
void CVirtualFileSystem::CloseFile(CBaseFile* file, bool abort) {
    CVirtualFile* virtualFile = dynamic_cast<CVirtualFile*>(file);
    if (!Assert(virtualFile != nullptr, kSourceFile, kNotAVirtualFileLine))
        return;
    CCriticalSectionLock lock(VirtualFilesLock());
    try {
        if (abort)
            virtualFile->Abort();
        else
            virtualFile->Close();
    } catch (...) {
        delete virtualFile;
        throw;
    }
    delete virtualFile;
}

bool CVirtualFileSystem::FolderExists(const CUnicodeString& path) {
    if (!CheckPath(path, kPathOutsidePrefixLine))
        return false;
    CCriticalSectionLock lock(VirtualFilesLock());
    CVirtualFileBase* node = Resolve(path);
    return node && node->IsFolder();
}

// With AnyAccess a look at the tree is enough. With other flags the answer is whether the file can
// be opened that way now, found out by opening and dropping it, so an existing file that is in use
// can give false. OpenFile and CloseFile take the lock again on the same thread, so it has to be
// re-entrant.
bool CVirtualFileSystem::FileExists(const CUnicodeString& path, unsigned openFlags) {
    if (!CheckPath(path, kPathOutsidePrefixLine))
        return false;
    CCriticalSectionLock lock(VirtualFilesLock());
    if (openFlags == FileSystem::AnyAccess) {
        CVirtualFileBase* node = Resolve(path);
        return node && !node->IsFolder();
    }
    if (!Assert((openFlags & 0x70) != 0, kSourceFile, kNoSharingValueLine))
        return false;
    const COpenFlagsTranslation open = TranslateOpenFlags(openFlags);
    try {
        CBaseFile* file = OpenFile(path, open.DesiredAccess, open.ShareMode, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, 0, 0);
        if (!file)
            return false;
        CloseFile(file, true);
        return true;
    } catch (CFileException* e) {
        delete e;
        return false;
    }
}

void CVirtualFileSystem::SetFileAttributes(const CUnicodeString& path, DWORD attributes) {
    if (!CheckPath(path, kPathOutsidePrefixLine))
        return;
    CCriticalSectionLock lock(VirtualFilesLock());
    CVirtualFileBase* node = Resolve(path);
    if (!node)
        ThrowFileException(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), path);
    // FILE_ATTRIBUTE_NORMAL is kept only when it stands alone. Normal with hidden, 0x82, is stored
    // as 0x02.
    node->m_attributes = attributes == FILE_ATTRIBUTE_NORMAL
                             ? attributes
                             : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
}

// A missing path throws instead of giving a special value, and CopyTargetAttributes relies on that
// to learn whether the destination exists.
DWORD CVirtualFileSystem::GetFileAttributes(const CUnicodeString& path) {
    if (!CheckPath(path, kPathOutsidePrefixLine))
        return 0;
    CCriticalSectionLock lock(VirtualFilesLock());
    CVirtualFileBase* node = Resolve(path);
    if (!node)
        ThrowFileException(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), path);
    return node->GetAttributes();
}

// The folder test comes before the cast to file data, which would be wrong for a folder. Open
// files block the deletion; the read-only attribute does not.
void CVirtualFileSystem::DeleteFile(const CUnicodeString& path) {
    if (!CheckPath(path, kPathOutsidePrefixLine))
        return;
    CCriticalSectionLock lock(VirtualFilesLock());
    CVirtualFileBase* node = Resolve(path);
    if (!node)
        ThrowFileException(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), path);
    if (node->IsFolder())
        ThrowFileException(static_cast<DWORD>(ERROR_ACCESS_DENIED), path);
    if (static_cast<CVirtualFileData*>(node)->HasOpenFiles())
        ThrowFileException(static_cast<DWORD>(ERROR_SHARING_VIOLATION), path);
    Detach(*node);
}

// Only file exceptions become false; others pass through to the caller.
bool CVirtualFileSystem::TryDeleteFile(const CUnicodeString& path) {
    try {
        DeleteFile(path);
        // A path outside the prefix returns from DeleteFile when its internal error is shown.
        return IsVirtualPath(path);
    } catch (CFileException* e) {
        delete e;
        return false;
    }
}

CBaseFile* CVirtualFileSystem::OpenForCopy(CFileSystemBase& fileSystem,
                                           const CUnicodeString& path, DWORD desiredAccess,
                                           DWORD shareMode, DWORD disposition, DWORD attributes,
                                           std::int64_t reserve) {
    // The reserve is split into the two int parameters of OpenFile, where JoinReserve puts it
    // together again.
    return fileSystem.OpenFile(path, desiredAccess, shareMode, nullptr, disposition, attributes,
                               nullptr, ReserveLow(reserve), ReserveHigh(reserve));
}

// The attributes a copy gives its destination: normal, keeping the hidden and system bits of a
// destination that exists. `exists` tells whether it does.
DWORD CVirtualFileSystem::CopyTargetAttributes(CFileSystemBase& fileSystem,
                                               const CUnicodeString& destination, bool& exists) {
    try {
        const DWORD attributes = fileSystem.GetFileAttributes(destination);
        exists = true;
        return (attributes & kHiddenAndSystem) | FILE_ATTRIBUTE_NORMAL;
    } catch (CFileException* e) {
        delete e;
        exists = false;
        return FILE_ATTRIBUTE_NORMAL;
    }
}

// Takes one of three routes: native to virtual, virtual to virtual, and virtual to native. In each
// the source is opened first, so a source that cannot be opened leaves the destination as it was.
// Both files sit in CBackEndFile, which aborts them on an exception, and the lock is held for the
// whole copy.
void CVirtualFileSystem::CopyFile(const CUnicodeString& destination,
                                  const CUnicodeString& source) {
    const bool sourceVirtual = IsVirtualPath(source);
    const bool destinationVirtual = IsVirtualPath(destination);
    if (!Assert(sourceVirtual || destinationVirtual, kSourceFile, kNoVirtualPathLine))
        return;
    CCriticalSectionLock lock(VirtualFilesLock());
    CFileSystemBase& native = GetNativeFileSystem();
    bool exists = false;

    if (!sourceVirtual) {
        CBackEndFile input(native, OpenForCopy(native, source, GENERIC_READ, FILE_SHARE_READ,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0));
        if (!input.Get())
            return;
        const std::int64_t length = input.Get()->GetLength();
        // Has to be asked before the destination is opened, because CREATE_ALWAYS replaces the
        // node and its attributes with it.
        const DWORD attributes = CopyTargetAttributes(*this, destination, exists);
        // Passing the length as the reserve lets the first chunk hold the whole file, so the copy
        // does not grow it piece by piece.
        CBackEndFile output(*this, OpenForCopy(*this, destination, GENERIC_WRITE, 0,
                                               CREATE_ALWAYS, attributes, length));
        if (!output.Get())
            return;
        static_cast<CVirtualFile*>(output.Get())->CopyFrom(*input.Get());
        // Closed explicitly so that errors come out; the destructors would swallow them.
        output.Close();
        input.Close();
        return;
    }

    CBackEndFile input(*this, OpenForCopy(*this, source, GENERIC_READ, FILE_SHARE_READ,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0));
    if (!input.Get())
        return;
    CVirtualFile& from = *static_cast<CVirtualFile*>(input.Get());
    const std::int64_t length = from.GetLength();

    if (destinationVirtual) {
        const DWORD attributes = CopyTargetAttributes(*this, destination, exists);
        // Copying a virtual file onto itself fails here: the source is open, so CREATE_ALWAYS
        // throws a sharing violation before the old node is detached.
        CBackEndFile output(*this, OpenForCopy(*this, destination, GENERIC_WRITE, 0,
                                               CREATE_ALWAYS, attributes, length));
        if (!output.Get())
            return;
        from.CopyTo(*output.Get());
        output.Close();
        input.Close();
        return;
    }

    const DWORD attributes = CopyTargetAttributes(native, destination, exists);
    CBaseFile* opened = nullptr;
    CFile fallback;
    try {
        opened = OpenForCopy(native, destination, GENERIC_WRITE, 0, CREATE_ALWAYS, attributes, 0);
    } catch (CFileException* e) {
        delete e;
        // The direct open failed, so the likely reasons are checked first to give a clearer error:
        // an existing file that cannot be written, or a folder that does not exist. Otherwise an
        // old file is deleted and the destination is created through a CFile.
        if (exists && !native.FileExists(destination, OF_Write | OF_ShareExclusive))
            ThrowFileException(FE_AccessDenied, destination);
        if (!exists) {
            // GetFullPath changes its argument in place, so it works on a copy. The full path is
            // needed because a relative name may contain no folder to look for.
            CUnicodeString fullPath = destination;
            FileSystem::GetFullPath(fullPath);
            const CUnicodeString folder = FileSystem::GetFolder(fullPath);
            if (!native.FolderExists(folder))
                ThrowFileException(FE_BadPath, folder);
        }
        if (exists)
            native.DeleteFile(destination);
        fallback.Open(destination, OF_Create | OF_ShareExclusive | OF_Write);
    }
    // After the fallback, opened is null and this object closes nothing; the CFile is then closed
    // on its own below.
    CBackEndFile output(native, opened);
    from.CopyTo(opened ? *opened : static_cast<CBaseFile&>(fallback));
    if (opened)
        output.Close();
    else
        fallback.Close();
    input.Close();
}

void CVirtualFileSystem::MoveFile(const CUnicodeString& destination,
                                  const CUnicodeString& source) {
    if (!Assert(IsVirtualPath(source) || IsVirtualPath(destination), kSourceFile,
                kNoVirtualPathLine))
        return;
    CCriticalSectionLock lock(VirtualFilesLock());
    // The copy comes first, so when it throws, the source is still there. The lock is held over
    // both steps, which keeps other threads from changing the virtual side in between.
    CopyFile(destination, source);
    // The source may be native or virtual, so the back-end is chosen by its path.
    GetFileSystemForPath(source).DeleteFile(source);
}

void CVirtualFileSystem::ReplaceFile(const CUnicodeString& destination,
                                     const CUnicodeString& source) {
    MoveFile(destination, source);
}

void CVirtualFileSystem::RenameFile(const CUnicodeString& oldPath,
                                    const CUnicodeString& newPath) {
    // The arguments change places: MoveFile takes the destination first.
    MoveFile(newPath, oldPath);
}

int CVirtualFileSystem::GetDiskFreeSpaceKb(const CUnicodeString& path) {
    if (!CheckPath(path, kPathOutsidePrefixLine))
        return 0;
    CCriticalSectionLock lock(VirtualFilesLock());
    // Storage comes from the page file, so its free part is the free space, whatever the path.
    // From 2 TB upwards the count of kilobytes no longer fits an int and 2147483647 is returned.
    const unsigned long long kilobytes = GetAvailablePageFileSize() / 1024;
    return kilobytes > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int>(kilobytes);
}

void CVirtualFileSystem::CreateFolder(const CUnicodeString& path, bool) {
    if (!CheckPath(path, kPathOutsidePrefixLine))
        return;
    CCriticalSectionLock lock(VirtualFilesLock());
    // Missing parent folders are created whatever the second parameter says, and a folder that
    // already exists is no error.
    CreateFolders(path, path);
}

// A missing folder counts as already removed, while a file at the path throws.
void CVirtualFileSystem::RemoveFolder(const CUnicodeString& path) {
    if (!CheckPath(path, kPathOutsidePrefixLine))
        return;
    CCriticalSectionLock lock(VirtualFilesLock());
    CVirtualFileBase* node = Resolve(path);
    if (!node)
        return;
    if (!node->IsFolder())
        ThrowFileException(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), path);
    // The other methods start from m_root, so the root itself must stay.
    if (!Assert(node != m_root.Get(), kSourceFile, kRemoveRootLine))
        return;
    // A folder carrying the reparse-point attribute stands for a folder link, which goes as the
    // native RemoveDirectoryW removes a link: whatever its target holds.
    const bool isLink = (node->m_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!isLink && !static_cast<CVirtualDirectory*>(node)->m_children.IsEmpty())
        ThrowFileException(static_cast<DWORD>(ERROR_SHARING_VIOLATION), path);
    Detach(*node);
}

bool CVirtualFileSystem::IsFolderEmpty(const CUnicodeString& path) {
    if (!CheckPath(path, kPathOutsidePrefixLine))
        return false;
    CCriticalSectionLock lock(VirtualFilesLock());
    CVirtualFileBase* node = Resolve(path);
    if (!node || !node->IsFolder())
        ThrowFileException(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), path);
    return static_cast<CVirtualDirectory*>(node)->m_children.IsEmpty();
}

namespace {

// One part (title or extension) of a listing pattern against the same part of a name.
bool PatternPartMatches(const CUnicodeString& pattern, const CUnicodeString& part) {
    // An empty pattern part matches only an empty name part, so "data" does not match "data.txt".
    if (pattern.IsEmpty())
        return part.IsEmpty();
    if (part.IsEmpty() || part.Length() < pattern.Length())
        return false;
    for (int i = 0; i < pattern.Length(); ++i) {
        // A star ends the comparison with a match, and what follows it in the pattern is not
        // looked at: "ab*" matches "abc" and "abcdef".
        if (pattern[i] == L'*')
            return true;
        if (pattern[i] != L'?' && pattern[i] != part[i])
            return false;
    }
    // Without a star the lengths must agree, so "a?c" matches "abc" but not "abcd".
    return part.Length() == pattern.Length();
}

bool PatternMatches(const CUnicodeString& pattern, const CUnicodeString& name) {
    // Handled first because the test by parts would refuse a name without an extension: its empty
    // part does not match a star.
    if (pattern == L"*" || pattern == L"*.*")
        return true;
    return PatternPartMatches(FileSystem::GetFileTitle(pattern), FileSystem::GetFileTitle(name)) &&
           PatternPartMatches(FileSystem::GetExtension(pattern), FileSystem::GetExtension(name));
}

void FillStatus(const CVirtualFileBase& node, CFileStatus& status) {
    status.FullPath = node.GetPath();
    status.Name = FileSystem::GetFileName(node.GetPath());
    status.Size = node.GetSize();
    status.Attributes = node.GetAttributes();
    status.CreationTime = node.GetCreationTime();
    status.LastAccessTime = node.GetLastAccessTime();
    status.LastWriteTime = node.GetLastWriteTime();
}

}  // namespace

// Adds to what entries already holds, without clearing it. A missing folder, or a file at the
// path, adds nothing and throws nothing. Only direct children are listed, in the order of the
// child table.
void CVirtualFileSystem::ListFolder(const CUnicodeString& folder, CArray<CFileStatus>& entries,
                                    const CUnicodeString& pattern, IListFolderErrorHandler*) {
    if (!CheckPath(folder, kPathOutsidePrefixLine))
        return;
    CCriticalSectionLock lock(VirtualFilesLock());
    CVirtualFileBase* node = Resolve(folder);
    if (!node || !node->IsFolder())
        return;
    for (const auto& child : static_cast<CVirtualDirectory*>(node)->m_children) {
        const CVirtualFileBase& entry = *child.Value();
        if (!PatternMatches(pattern, FileSystem::GetFileName(entry.GetPath())))
            continue;
        CFileStatus status;
        FillStatus(entry, status);
        entries.Add(status);
    }
}

void CVirtualFileSystem::GetFileStatus(const CUnicodeString& path, CFileStatus& status) {
    if (!CheckPath(path, kPathOutsidePrefixLine))
        return;
    CCriticalSectionLock lock(VirtualFilesLock());
    CVirtualFileBase* node = Resolve(path);
    if (!node)
        ThrowFileException(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), path);
    FillStatus(*node, status);
}

// Takes over the attributes and the three times; the size, name and path in status are ignored.
// Unlike in SetFileAttributes, the attributes are stored exactly as given.
void CVirtualFileSystem::SetFileStatus(const CUnicodeString& path, const CFileStatus& status) {
    if (!CheckPath(path, kPathOutsidePrefixLine))
        return;
    CCriticalSectionLock lock(VirtualFilesLock());
    CVirtualFileBase* node = Resolve(path);
    if (!node)
        ThrowFileException(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), path);
    node->m_attributes = status.Attributes;
    node->m_creationTime = status.CreationTime;
    node->m_lastAccessTime = status.LastAccessTime;
    node->m_lastWriteTime = status.LastWriteTime;
}

namespace {

// Names a folder before its contents and changes nothing, so it can run just before the tree is
// released.
void ReportNodes(const CVirtualDirectory& folder) {
    for (const auto& child : folder.GetChildren()) {
        const CVirtualFileBase& node = *child.Value();
        DebugTrace(L"Undeleted object in virtual file system: %s\n", node.GetPath().Ptr());
        if (node.IsFolder())
            ReportNodes(static_cast<const CVirtualDirectory&>(node));
    }
}

}  // namespace

// Children hold their folder, so a folder emptied only at the top would keep its subtree alive
// through that cycle; every level lets go of its folder before the entries are dropped.
void CVirtualFileSystem::ReleaseTree(CVirtualDirectory& folder) {
    for (const auto& child : folder.m_children) {
        CVirtualFileBase& node = *child.Value();
        if (node.IsFolder())
            ReleaseTree(static_cast<CVirtualDirectory&>(node));
        node.m_parent = nullptr;
    }
    // Emptied after the loop, since deleting entries while walking the table would disturb the
    // walk.
    folder.m_children.DeleteAll();
}

// Reports before releasing, as afterwards there is nothing left to name. The root object stays, so
// the file system can be used again and a second call finds an empty tree.
void CVirtualFileSystem::ReleaseFiles() {
    CCriticalSectionLock lock(VirtualFilesLock());
    if (!m_root)
        return;
    ReportNodes(*m_root);
    ReleaseTree(*m_root);
}

namespace {

// Constructed on first use, so that registering it needs no other static object of this source.
CVirtualFileSystem& TheVirtualFileSystem() {
    static CVirtualFileSystem instance;
    return instance;
}

// Constant-initialised, so it counts correctly from whichever source registers first.
int s_registrationCount = 0;

}  // namespace

CVirtualFileSystemRegistration::CVirtualFileSystemRegistration() {
    // The count is compared before it is raised, so only the first registration object registers
    // the back-end, however many sources define one.
    if (s_registrationCount++ == 0)
        RegisterVirtualFileSystem(TheVirtualFileSystem());
}

void ReleaseVirtualFiles() { TheVirtualFileSystem().ReleaseFiles(); }

}  // namespace Kst
