// Facts about the machine and the Windows version the process runs on.
//
// Every answer is computed on first use and cached for the life of the process. The caches are
// filled without a lock: two threads may compute the same answer at once, and each publishes it
// with an atomic exchange after the data it guards is written. All functions are thread-safe.
//
// The version predicates see the version GetVersionExW reports to this process (which follows
// the executable's compatibility manifest). "OrLater" means the reported major.minor is at least
// the one named; a predicate naming a client and a server release accepts the server product of
// the release before (Windows 7 is 6.1, Server 2008 is 6.0). The ...Wow64 group adds the
// condition that the process runs under WOW64, tested after the version.
//
// A failing platform call here is an internal error; nothing raises a user message.
#pragma once

#include "KestrelWindows.h"

namespace Kst {

// True when this 32-bit process runs on 64-bit Windows. False for 64-bit processes and where
// kernel32 has no IsWow64Process.
bool IsWow64();

// The reported version is at least major.minor.
bool IsWindowsVersionOrGreater(unsigned major, unsigned minor);

bool IsWindowsXPOrLater();
bool IsWindowsServer2003OrLater();  // NT 5.2 server or domain controller, or anything later
bool IsWindowsVistaOrLater();
bool IsWindows7OrServer2008OrLater();  // 6.1 workstation, 6.0 server
bool IsWindows7OrLater();
bool IsWindows8OrServer2008R2OrLater();  // 6.2 workstation, 6.1 server
bool IsWindows8OrLater();
bool IsWindows81OrServer2012OrLater();  // 6.3 workstation, 6.2 server
bool IsWindows81OrLater();
bool IsWindowsServer2012R2OrLater();  // 6.3 or later, not a workstation
bool IsWindows10OrLater();

bool IsWindowsXP64OrLaterWow64();  // NT 5.2 workstation (XP x64) or later; under WOW64
bool IsWindowsServer2003OrLaterWow64();
bool IsWindowsVistaOrLaterWow64();
bool IsWindows7OrServer2008OrLaterWow64();
bool IsWindows7OrLaterWow64();
bool IsWindows8OrServer2008R2OrLaterWow64();
bool IsWindows8OrLaterWow64();
bool IsWindows81OrServer2012OrLaterWow64();
bool IsWindows81OrLaterWow64();
bool IsWindowsServer2012R2OrLaterWow64();
bool IsWindows10OrLaterWow64();

// Logical processors and NUMA nodes of the machine, over all processor groups.
int GetLogicalProcessorCount();
int GetNumaNodeCount();

// Bytes the process can still commit (ullAvailPageFile of GlobalMemoryStatusEx).
unsigned __int64 GetAvailablePageFileSize();

// ---------------------------------------------------------------------------------------------
// The rules behind the functions above, as pure functions of their inputs, so that they can be
// checked for versions and machines other than the one running.
namespace SystemInfoRules {

// The fields of OSVERSIONINFOEXW the predicates read.
struct TReportedVersion {
    DWORD MajorVersion;
    DWORD MinorVersion;
    DWORD PlatformId;   // VER_PLATFORM_WIN32_NT = 2
    BYTE ProductType;   // VER_NT_WORKSTATION 1, VER_NT_DOMAIN_CONTROLLER 2, VER_NT_SERVER 3
};

// One per named predicate. The ...Wow64 entries give only their version condition; the public
// functions add IsWow64().
enum TVersionTest : int {
    VT_WindowsXPOrLater,
    VT_WindowsServer2003OrLater,
    VT_WindowsVistaOrLater,
    VT_Windows7OrServer2008OrLater,
    VT_Windows7OrLater,
    VT_Windows8OrServer2008R2OrLater,
    VT_Windows8OrLater,
    VT_Windows81OrServer2012OrLater,
    VT_Windows81OrLater,
    VT_WindowsServer2012R2OrLater,
    VT_Windows10OrLater,
    VT_WindowsXP64OrLaterWow64,
    VT_WindowsServer2003OrLaterWow64,
    VT_WindowsVistaOrLaterWow64,
    VT_Windows7OrServer2008OrLaterWow64,
    VT_Windows7OrLaterWow64,
    VT_Windows8OrServer2008R2OrLaterWow64,
    VT_Windows8OrLaterWow64,
    VT_Windows81OrServer2012OrLaterWow64,
    VT_Windows81OrLaterWow64,
    VT_WindowsServer2012R2OrLaterWow64,
    VT_Windows10OrLaterWow64,
    VT_Count
};

bool IsVersionOrGreater(const TReportedVersion& version, unsigned major, unsigned minor);
// The version condition of `test`; an unknown test answers false.
bool MatchesVersion(TVersionTest test, const TReportedVersion& version);

// Adds up the records of GetLogicalProcessorInformationEx (`size` bytes of variable-length
// records) / of GetLogicalProcessorInformation (`count` records): NUMA node records count nodes,
// processor-core records add the set bits of their affinity masks to the logical processors.
void CountProcessorsEx(const BYTE* records, DWORD size, int& logicalProcessors, int& numaNodes);
void CountProcessors(const SYSTEM_LOGICAL_PROCESSOR_INFORMATION* records, DWORD count,
                     int& logicalProcessors, int& numaNodes);

}  // namespace SystemInfoRules

}  // namespace Kst
