/*
 * Answers questions about the Windows version, WOW64, processors, NUMA nodes and available memory.
 * The version, the WOW64 answer and the two counts are fetched on first use and cached for the
 * life of the process, while the memory figure is queried on each call. The public predicates pass
 * a test number and the cached version to SystemInfoRules, whose functions work on their arguments
 * alone and make no system calls. The processor counts go the same way: one function fetches the
 * records and SystemInfoRules counts them.
 */
#include "SystemInfo.h"

#include "Alloc.h"
#include "Errors.h"

#include <cstddef>
#include <cstring>

namespace Kst {

namespace {

const wchar_t kSource[] = L"Src\\Kestrel";

// The caches are filled without a lock: racing threads compute the same answer, and the flag or
// count is published with an interlocked exchange only after the data it guards is written.
volatile LONG g_wow64Known = 0;
// Holds no answer until g_wow64Known is 1, so it must be read after that flag.
bool g_wow64Value = false;

volatile LONG g_versionFilled = 0;
OSVERSIONINFOEXW g_version;

// Here -1 means not yet counted, so each count serves as its own flag. A query that fails
// publishes 0, which is then kept and not tried again.
volatile LONG g_logicalProcessorCount = -1;
volatile LONG g_numaNodeCount = -1;

// mask & (mask - 1) clears the lowest set bit, so the loop runs once for each set bit. The mask
// 1011 goes to 1010, 1000 and 0, which counts 3.
int CountBits(KAFFINITY mask) {
    int count = 0;
    for (; mask != 0; mask &= mask - 1)
        ++count;
    return count;
}

const OSVERSIONINFOEXW& ReportedVersionInfo() {
    // Exchanging 0 for 0 changes nothing; it reads the flag with a full memory barrier, so a
    // thread that sees 1 also sees the version written before it.
    if (::InterlockedCompareExchange(&g_versionFilled, 0, 0) == 0) {
        OSVERSIONINFOEXW info{};
        // The size tells the call that the extended structure is passed. Without it the product
        // type, which separates workstations from servers, would not be filled in.
        info.dwOSVersionInfoSize = sizeof(info);
        static_assert(sizeof(OSVERSIONINFOEXW) == 284, "the size the version call expects");
        // GetVersionExW is deprecated for new code, but the predicates are defined on exactly
        // what it reports to this process.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
        const BOOL succeeded = ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
        // The structure is cached even when the call fails. It starts out zeroed, and version 0.0
        // satisfies none of the predicates.
        Assert(succeeded != FALSE, kSource, 1361);
        g_version = info;
        ::InterlockedExchange(&g_versionFilled, 1);
    }
    return g_version;
}

// Keeps just the four fields the rules need, which lets them run on any version handed to them and
// not only on that of this machine.
SystemInfoRules::TReportedVersion ReportedVersion() {
    const OSVERSIONINFOEXW& info = ReportedVersionInfo();
    return {info.dwMajorVersion, info.dwMinorVersion, info.dwPlatformId, info.wProductType};
}

bool Matches(SystemInfoRules::TVersionTest test) {
    return SystemInfoRules::MatchesVersion(test, ReportedVersion());
}

// The version is tested first, so IsWow64 is not called on a system that is too old anyway.
bool MatchesUnderWow64(SystemInfoRules::TVersionTest test) {
    return Matches(test) && IsWow64();
}

// Owns a buffer from the process heap for the processor records.
class CRecordBuffer {
public:
    // Holding the block in an object frees it on each of the early returns in the two counting
    // functions.
    explicit CRecordBuffer(size_t size) : m_block(CAllocatedOn<ProcessHeap>::operator new(size)) {}
    ~CRecordBuffer() { CAllocatedOn<ProcessHeap>::operator delete(m_block); }
    // A copy would free the same block a second time.
    CRecordBuffer(const CRecordBuffer&) = delete;
    CRecordBuffer& operator=(const CRecordBuffer&) = delete;
    void* Get() const { return m_block; }

private:
    void* m_block;
};

using TGetLogicalProcessorInformationEx = BOOL(WINAPI*)(LOGICAL_PROCESSOR_RELATIONSHIP,
                                                         PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX,
                                                         PDWORD);

// The counts are touched in the last step alone, so after any failed step they keep the zeros that
// FillProcessorCounts set.
void CountWithExtendedInformation(int& logicalProcessors, int& numaNodes) {
    // The function first appeared with Windows 7, so linking to it directly would keep the program
    // from starting on older systems.
    const FARPROC address =
        ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "GetLogicalProcessorInformationEx");
    if (!AssertLastError(address != nullptr, kSource, 1541))
        return;
    TGetLogicalProcessorInformationEx query;
    static_assert(sizeof(query) == sizeof(address), "function pointers of one size");
    // Copying the bytes avoids a cast between unrelated function pointer types, which compilers
    // warn about. The assertion above makes sure that the sizes agree.
    std::memcpy(&query, &address, sizeof(query));

    DWORD size = 0;
    // The first call passes no buffer and is meant to fail: it reports the size needed, and
    // success would mean that there was nothing to size.
    const BOOL sized = query(RelationAll, nullptr, &size);
    if (!Assert(sized == FALSE, kSource, 1544))
        return;
    if (!AssertLastError(::GetLastError() == ERROR_INSUFFICIENT_BUFFER, kSource, 1546))
        return;
    CRecordBuffer buffer(size);
    auto* records = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.Get());
    if (!AssertLastError(query(RelationAll, records, &size) != FALSE, kSource, 1554))
        return;
    // size now holds what the second call reported, so the walk covers the records in the buffer
    // rather than its capacity.
    SystemInfoRules::CountProcessorsEx(static_cast<const BYTE*>(buffer.Get()), size,
                                       logicalProcessors, numaNodes);
}

void CountWithInformation(int& logicalProcessors, int& numaNodes) {
    DWORD size = 0;
    if (!Assert(::GetLogicalProcessorInformation(nullptr, &size) == FALSE, kSource, 1574))
        return;
    if (!AssertLastError(::GetLastError() == ERROR_INSUFFICIENT_BUFFER, kSource, 1576))
        return;
    const DWORD recordSize = sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
    // Rounds up to whole records. With records of 24 bytes, a reported size of 100 gives (100 +
    // 23) / 24 = 5 records and a buffer of 120 bytes.
    const DWORD count = (size + recordSize - 1) / recordSize;
    CRecordBuffer buffer(static_cast<size_t>(count) * recordSize);
    auto* records = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(buffer.Get());
    size = count * recordSize;
    if (!AssertLastError(::GetLogicalProcessorInformation(records, &size) != FALSE, kSource,
                         1581))
        return;
    SystemInfoRules::CountProcessors(records, size / recordSize, logicalProcessors, numaNodes);
}

void FillProcessorCounts() {
    int logicalProcessors = 0;
    int numaNodes = 0;
    // From 6.1 on, processors may be split into groups. The extended query reports every group,
    // while the older one covers the group of the calling thread, so it would count too few on
    // large machines.
    if (IsWindowsVersionOrGreater(6, 1) || IsWindows8OrServer2008R2OrLater())
        CountWithExtendedInformation(logicalProcessors, numaNodes);
    else
        CountWithInformation(logicalProcessors, numaNodes);
    ::InterlockedExchange(&g_logicalProcessorCount, logicalProcessors);
    ::InterlockedExchange(&g_numaNodeCount, numaNodes);
}

}  // namespace

bool IsWow64() {
    if (::InterlockedCompareExchange(&g_wow64Known, 0, 0) != 0)
        return g_wow64Value;
    bool value = false;
    // Looked up at run time: kernel32 of the oldest supported systems lacks the function.
    const FARPROC address = ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "IsWow64Process");
    // Without the function the answer stays false, as a system that lacks it does not run 32-bit
    // programs under WOW64.
    if (address != nullptr) {
        using TIsWow64Process = BOOL(WINAPI*)(HANDLE, PBOOL);
        TIsWow64Process isWow64Process;
        static_assert(sizeof(isWow64Process) == sizeof(address), "function pointers of one size");
        std::memcpy(&isWow64Process, &address, sizeof(isWow64Process));
        BOOL result = FALSE;
        // result starts as FALSE, so a failed call counts as not running under WOW64, and that
        // answer is cached too.
        AssertLastError(isWow64Process(::GetCurrentProcess(), &result) != FALSE, kSource, 1330);
        value = result != FALSE;
    }
    // The value has to be stored before the flag is set; in the opposite order another thread
    // could see the flag and return the initial false.
    g_wow64Value = value;
    ::InterlockedExchange(&g_wow64Known, 1);
    return value;
}

bool IsWindowsVersionOrGreater(unsigned major, unsigned minor) {
    return SystemInfoRules::IsVersionOrGreater(ReportedVersion(), major, minor);
}

using namespace SystemInfoRules;

bool IsWindowsXPOrLater() { return Matches(VT_WindowsXPOrLater); }
bool IsWindowsServer2003OrLater() { return Matches(VT_WindowsServer2003OrLater); }
bool IsWindowsVistaOrLater() { return Matches(VT_WindowsVistaOrLater); }
bool IsWindows7OrServer2008OrLater() { return Matches(VT_Windows7OrServer2008OrLater); }
bool IsWindows7OrLater() { return Matches(VT_Windows7OrLater); }
bool IsWindows8OrServer2008R2OrLater() { return Matches(VT_Windows8OrServer2008R2OrLater); }
bool IsWindows8OrLater() { return Matches(VT_Windows8OrLater); }
bool IsWindows81OrServer2012OrLater() { return Matches(VT_Windows81OrServer2012OrLater); }
bool IsWindows81OrLater() { return Matches(VT_Windows81OrLater); }
bool IsWindowsServer2012R2OrLater() { return Matches(VT_WindowsServer2012R2OrLater); }
// Windows reports version 10 to programs whose manifest declares support for it. Without that
// entry this stays false even on Windows 10.
bool IsWindows10OrLater() { return Matches(VT_Windows10OrLater); }

// The predicates under WOW64 hold for a 32-bit process on a 64-bit system. In a 64-bit process
// they are false whatever the version.
bool IsWindowsXP64OrLaterWow64() { return MatchesUnderWow64(VT_WindowsXP64OrLaterWow64); }
bool IsWindowsServer2003OrLaterWow64() {
    return MatchesUnderWow64(VT_WindowsServer2003OrLaterWow64);
}
bool IsWindowsVistaOrLaterWow64() { return MatchesUnderWow64(VT_WindowsVistaOrLaterWow64); }
bool IsWindows7OrServer2008OrLaterWow64() {
    return MatchesUnderWow64(VT_Windows7OrServer2008OrLaterWow64);
}
bool IsWindows7OrLaterWow64() { return MatchesUnderWow64(VT_Windows7OrLaterWow64); }
bool IsWindows8OrServer2008R2OrLaterWow64() {
    return MatchesUnderWow64(VT_Windows8OrServer2008R2OrLaterWow64);
}
bool IsWindows8OrLaterWow64() { return MatchesUnderWow64(VT_Windows8OrLaterWow64); }
bool IsWindows81OrServer2012OrLaterWow64() {
    return MatchesUnderWow64(VT_Windows81OrServer2012OrLaterWow64);
}
bool IsWindows81OrLaterWow64() { return MatchesUnderWow64(VT_Windows81OrLaterWow64); }
bool IsWindowsServer2012R2OrLaterWow64() {
    return MatchesUnderWow64(VT_WindowsServer2012R2OrLaterWow64);
}
bool IsWindows10OrLaterWow64() { return MatchesUnderWow64(VT_Windows10OrLaterWow64); }

int GetLogicalProcessorCount() {
    // Comparing and exchanging -1 with -1 reads the count without changing it. Whichever getter is
    // called first fills both counts, so the system is not queried again for the other.
    if (::InterlockedCompareExchange(&g_logicalProcessorCount, -1, -1) == -1)
        FillProcessorCounts();
    return static_cast<int>(g_logicalProcessorCount);
}

int GetNumaNodeCount() {
    if (::InterlockedCompareExchange(&g_numaNodeCount, -1, -1) == -1)
        FillProcessorCounts();
    return static_cast<int>(g_numaNodeCount);
}

unsigned __int64 GetAvailablePageFileSize() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    static_assert(sizeof(MEMORYSTATUSEX) == 64, "the size the memory call expects");
    // status is zeroed beforehand, so 0 is what the caller gets if the call fails and leaves it
    // unfilled.
    AssertLastError(::GlobalMemoryStatusEx(&status) != FALSE, kSource, 950);
    return status.ullAvailPageFile;
}

namespace SystemInfoRules {

namespace {

const BYTE kWorkstation = VER_NT_WORKSTATION;

bool IsNt(const TReportedVersion& version) {
    return version.PlatformId == VER_PLATFORM_WIN32_NT;
}

// A product type other than workstation, domain controllers included, is treated as a server by
// IsClientOrServerOrLater.
bool IsWorkstation(const TReportedVersion& version) {
    return version.ProductType == kWorkstation;
}

// NT after 5.2, or 5.2 for which `accepts52` holds.
template <class TAccept>
bool IsNtAfter52Or(const TReportedVersion& version, TAccept accepts52) {
    if (!IsNt(version))
        return false;
    if (version.MajorVersion > 5)
        return true;
    if (version.MajorVersion < 5)
        return false;
    if (version.MinorVersion > 2)
        return true;
    // Version 5.2 is shared by a workstation and a server release, so the number alone cannot
    // decide and the caller's test of the product type does.
    return version.MinorVersion == 2 && accepts52(version);
}

// A workstation at 5.2 fails this test, but one at 6.0 passes: above 5.2 the product type no
// longer matters.
bool IsServer2003OrLater(const TReportedVersion& version) {
    return IsNtAfter52Or(version, [](const TReportedVersion& v) {
        return v.ProductType == VER_NT_DOMAIN_CONTROLLER || v.ProductType == VER_NT_SERVER;
    });
}

bool IsXP64OrLater(const TReportedVersion& version) {
    return IsNtAfter52Or(version, [](const TReportedVersion& v) { return IsWorkstation(v); });
}

// A client release for workstations, the server release one step earlier otherwise.
bool IsClientOrServerOrLater(const TReportedVersion& version, unsigned clientMinor,
                             unsigned serverMinor) {
    // With clientMinor 2 and serverMinor 1, a server at 6.1 passes and a workstation at 6.1 does
    // not. Version 10.0 passes for both, because its major number is higher.
    return IsWorkstation(version) ? IsVersionOrGreater(version, 6, clientMinor)
                                  : IsVersionOrGreater(version, 6, serverMinor);
}

}  // namespace

bool IsVersionOrGreater(const TReportedVersion& version, unsigned major, unsigned minor) {
    // The minor number counts only when the major numbers are equal. Version 10.0 is thus later
    // than 6.3, although 0 is less than 3.
    if (version.MajorVersion != major)
        return version.MajorVersion > major;
    return version.MinorVersion >= minor;
}

bool MatchesVersion(TVersionTest test, const TReportedVersion& version) {
    switch (test) {
    case VT_WindowsXPOrLater:
        return IsVersionOrGreater(version, 5, 1);
    case VT_WindowsServer2003OrLater:
    // The tests for WOW64 share the rule of their plain counterparts. The WOW64 half of the answer
    // is added by MatchesUnderWow64, so a direct caller gets the version part alone.
    case VT_WindowsServer2003OrLaterWow64:
        return IsServer2003OrLater(version);
    case VT_WindowsVistaOrLater:
    case VT_WindowsVistaOrLaterWow64:
        return IsVersionOrGreater(version, 6, 0);
    case VT_Windows7OrServer2008OrLater:
    case VT_Windows7OrServer2008OrLaterWow64:
        return IsClientOrServerOrLater(version, 1, 0);
    case VT_Windows7OrLater:
    case VT_Windows7OrLaterWow64:
        return IsVersionOrGreater(version, 6, 1);
    case VT_Windows8OrServer2008R2OrLater:
    case VT_Windows8OrServer2008R2OrLaterWow64:
        return IsClientOrServerOrLater(version, 2, 1);
    case VT_Windows8OrLater:
    case VT_Windows8OrLaterWow64:
        return IsVersionOrGreater(version, 6, 2);
    case VT_Windows81OrServer2012OrLater:
    case VT_Windows81OrServer2012OrLaterWow64:
        return IsClientOrServerOrLater(version, 3, 2);
    case VT_Windows81OrLater:
    case VT_Windows81OrLaterWow64:
        return IsVersionOrGreater(version, 6, 3);
    case VT_WindowsServer2012R2OrLater:
    case VT_WindowsServer2012R2OrLaterWow64:
        // Version 6.3 is also a client release, so the number has to be joined by the product
        // type.
        return IsVersionOrGreater(version, 6, 3) && !IsWorkstation(version);
    case VT_Windows10OrLater:
    case VT_Windows10OrLaterWow64:
        return IsVersionOrGreater(version, 10, 0);
    case VT_WindowsXP64OrLaterWow64:
        return IsXP64OrLater(version);
    // Not a test, so it falls through to false. With no default label, a compiler can warn when a
    // new test has no case.
    case VT_Count:
        break;
    }
    return false;
}

void CountProcessorsEx(const BYTE* records, DWORD size, int& logicalProcessors, int& numaNodes) {
    DWORD offset = 0;
    // Each record states its own size; a truncated or zero-sized record ends the walk.
    while (size - offset >= offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor)) {
        SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX record;
        const DWORD headerSize = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor);
        // Copies just the relationship and size fields, because a record may be shorter than the
        // full structure and reading all of it could run past the buffer.
        std::memcpy(&record, records + offset, headerSize);
        // Size must at least cover the header, or the walk would not advance, and must fit in what
        // is left. The second condition also keeps offset from passing size, so the unsigned size
        // - offset in the loop test cannot wrap.
        if (record.Size < headerSize || record.Size > size - offset)
            break;
        const BYTE* body = records + offset;
        if (record.Relationship == RelationNumaNode) {
            ++numaNodes;
        } else if (record.Relationship == RelationProcessorCore) {
            const size_t groupsOffset = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX,
                                                 Processor) +
                                        offsetof(PROCESSOR_RELATIONSHIP, GroupMask);
            WORD groupCount = 0;
            const size_t countOffset =
                offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) +
                offsetof(PROCESSOR_RELATIONSHIP, GroupCount);
            // The group count is read only if the record is long enough to hold it; otherwise it
            // stays 0 and the record adds no processors.
            if (countOffset + sizeof(groupCount) <= record.Size)
                std::memcpy(&groupCount, body + countOffset, sizeof(groupCount));
            for (WORD group = 0; group < groupCount; ++group) {
                const size_t at = groupsOffset + group * sizeof(GROUP_AFFINITY);
                // The stated group count is not relied on alone: each mask must lie wholly inside
                // the record, and the first that does not ends the loop.
                if (at + sizeof(GROUP_AFFINITY) > record.Size)
                    break;
                GROUP_AFFINITY affinity;
                std::memcpy(&affinity, body + at, sizeof(affinity));
                // A core has one bit for each logical processor it runs, so a core with two
                // hardware threads and the mask 0x3 adds 2.
                logicalProcessors += CountBits(affinity.Mask);
            }
        }
        offset += record.Size;
    }
}

void CountProcessors(const SYSTEM_LOGICAL_PROCESSOR_INFORMATION* records, DWORD count,
                     int& logicalProcessors, int& numaNodes) {
    // The older records have one fixed size and a single mask each, so a plain index replaces the
    // walk by offset. Both functions add to the counts passed in, which the caller must have set
    // to zero.
    for (DWORD i = 0; i < count; ++i) {
        if (records[i].Relationship == RelationNumaNode)
            ++numaNodes;
        else if (records[i].Relationship == RelationProcessorCore)
            logicalProcessors += CountBits(records[i].ProcessorMask);
    }
}

}  // namespace SystemInfoRules

}  // namespace Kst
