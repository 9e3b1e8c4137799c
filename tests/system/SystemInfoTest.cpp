/*
 * Checks the version predicates, the processor counting and the live answers about the machine.
 * The rule tests pass made-up versions and hand-built processor records to functions that take all
 * their input as arguments, so their results do not depend on the computer. The live tests then
 * compare the public functions with what Windows tells this process. Both use one table of
 * predicates, whose order also fixes the names, the digits of the expected strings and the list of
 * live functions, so these have to be changed together.
 */
#include "SystemInfo.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

using namespace Kst;
using namespace Kst::SystemInfoRules;

namespace {

const BYTE kWorkstation = VER_NT_WORKSTATION;
const BYTE kController = VER_NT_DOMAIN_CONTROLLER;
const BYTE kServer = VER_NT_SERVER;

// The predicates of the first group in column order; the last column is the XP64 condition of
// the WOW64 group. The other WOW64 predicates share the version condition of their first-group
// namesake.
const TVersionTest kColumns[] = {
    VT_WindowsXPOrLater,           VT_WindowsServer2003OrLater,
    VT_WindowsVistaOrLater,        VT_Windows7OrServer2008OrLater,
    VT_Windows7OrLater,            VT_Windows8OrServer2008R2OrLater,
    VT_Windows8OrLater,            VT_Windows81OrServer2012OrLater,
    VT_Windows81OrLater,           VT_WindowsServer2012R2OrLater,
    VT_Windows10OrLater,           VT_WindowsXP64OrLaterWow64,
};
// Used in failure messages by the same index as kColumns. The compiler checks only that the counts
// agree; the order is kept by hand.
const char* const kColumnNames[] = {
    "XP",  "Server2003", "Vista",          "7/Server2008", "7",       "8/Server2008R2",
    "8",   "81/Server2012", "81",          "Server2012R2", "10",      "XP64Wow64",
};
// Each pair holds the plain predicate and then its WOW64 counterpart. MatchesVersion is expected
// to answer alike for both, since it is given only a version and knows nothing of WOW64. The XP64
// predicate has no pair because its rule differs from plain XP; it has a column instead.
const TVersionTest kWow64Twins[][2] = {
    {VT_WindowsServer2003OrLater, VT_WindowsServer2003OrLaterWow64},
    {VT_WindowsVistaOrLater, VT_WindowsVistaOrLaterWow64},
    {VT_Windows7OrServer2008OrLater, VT_Windows7OrServer2008OrLaterWow64},
    {VT_Windows7OrLater, VT_Windows7OrLaterWow64},
    {VT_Windows8OrServer2008R2OrLater, VT_Windows8OrServer2008R2OrLaterWow64},
    {VT_Windows8OrLater, VT_Windows8OrLaterWow64},
    {VT_Windows81OrServer2012OrLater, VT_Windows81OrServer2012OrLaterWow64},
    {VT_Windows81OrLater, VT_Windows81OrLaterWow64},
    {VT_WindowsServer2012R2OrLater, VT_WindowsServer2012R2OrLaterWow64},
    {VT_Windows10OrLater, VT_Windows10OrLaterWow64},
};

struct TVersionRow {
    const char* Name;
    // Given as major, minor, platform and product type; platform 2 is VER_PLATFORM_WIN32_NT.
    TReportedVersion Version;
    const char* Expected;  // one '0'/'1' per column of kColumns
};

// The digits are not a simple ladder, because some predicates depend on the product type. Version
// 6.2 gives '0' under "81/Server2012" for a workstation and '1' for a server. A version 10
// workstation has '0' under "Server2012R2" yet '1' under "10". The made-up 5.3 workstation shows
// that above 5.2 the product type no longer matters to "Server2003" and "XP64Wow64".
const TVersionRow kVersionRows[] = {
    {"2000", {5, 0, 2, kWorkstation}, "000000000000"},
    {"XP", {5, 1, 2, kWorkstation}, "100000000000"},
    {"XP x64", {5, 2, 2, kWorkstation}, "100000000001"},
    {"Server 2003", {5, 2, 2, kServer}, "110000000000"},
    {"Server 2003 controller", {5, 2, 2, kController}, "110000000000"},
    {"5.3 workstation", {5, 3, 2, kWorkstation}, "110000000001"},
    {"Vista", {6, 0, 2, kWorkstation}, "111000000001"},
    {"Server 2008", {6, 0, 2, kServer}, "111100000001"},
    {"7", {6, 1, 2, kWorkstation}, "111110000001"},
    {"Server 2008 R2", {6, 1, 2, kServer}, "111111000001"},
    {"8", {6, 2, 2, kWorkstation}, "111111100001"},
    {"Server 2012", {6, 2, 2, kServer}, "111111110001"},
    {"8.1", {6, 3, 2, kWorkstation}, "111111111001"},
    {"Server 2012 R2", {6, 3, 2, kServer}, "111111111101"},
    {"Server 2012 R2 controller", {6, 3, 2, kController}, "111111111101"},
    {"10", {10, 0, 2, kWorkstation}, "111111111011"},
    {"Server 2016", {10, 0, 2, kServer}, "111111111111"},
    // Outside the NT platform only the two "Server 2003 / XP x64" rules ask for NT.
    {"not NT 5.2 server", {5, 2, 1, kServer}, "100000000000"},
    {"not NT 6.0 server", {6, 0, 1, kServer}, "101100000000"},
};

TEST(SystemInfoRulesTest, VersionPredicatesOverVersionsAndProductTypes) {
    static_assert(sizeof(kColumns) / sizeof(kColumns[0]) ==
                      sizeof(kColumnNames) / sizeof(kColumnNames[0]),
                  "one name per column");
    for (const TVersionRow& row : kVersionRows) {
        // Checked before the digits are indexed by column; a string of the wrong length ends the
        // test here.
        ASSERT_EQ(std::strlen(row.Expected), sizeof(kColumns) / sizeof(kColumns[0])) << row.Name;
        for (size_t column = 0; column < sizeof(kColumns) / sizeof(kColumns[0]); ++column) {
            EXPECT_EQ(MatchesVersion(kColumns[column], row.Version), row.Expected[column] == '1')
                << row.Name << ", predicate " << kColumnNames[column];
        }
        // The pairs need no expected digits of their own: on every row the second must agree with
        // the first, which the columns have already checked.
        for (const auto& twins : kWow64Twins) {
            EXPECT_EQ(MatchesVersion(twins[1], row.Version), MatchesVersion(twins[0], row.Version))
                << row.Name << ", WOW64 twin of test " << twins[0];
        }
    }
}

TEST(SystemInfoRulesTest, VersionOrGreaterComparesMajorBeforeMinor) {
    // The rows where major and minor point in opposite directions matter most: 6.0 reaches 5.9
    // although 0 is below 9, and 5.2 does not reach 6.0 although 2 is above 0. Version 10.0
    // against 6.3 also catches a comparison made as text. Equal versions count as reached.
    struct {
        DWORD major, minor;
        unsigned askedMajor, askedMinor;
        bool expected;
    } const rows[] = {
        {6, 2, 6, 1, true},  {6, 2, 6, 3, false}, {6, 0, 5, 9, true},  {10, 0, 6, 3, true},
        {6, 1, 6, 1, true},  {5, 2, 6, 0, false}, {6, 3, 10, 0, false},
    };
    for (const auto& row : rows) {
        const TReportedVersion version = {row.major, row.minor, VER_PLATFORM_WIN32_NT,
                                          kWorkstation};
        EXPECT_EQ(IsVersionOrGreater(version, row.askedMajor, row.askedMinor), row.expected)
            << row.major << "." << row.minor << " >= " << row.askedMajor << "."
            << row.askedMinor;
    }
}

// Appends one variable-length record of GetLogicalProcessorInformationEx.
void AppendRecord(std::vector<BYTE>& buffer, LOGICAL_PROCESSOR_RELATIONSHIP relationship,
                  const std::vector<KAFFINITY>& groupMasks, DWORD size) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX record;
    std::memset(&record, 0, sizeof(record));
    record.Relationship = relationship;
    // A reader finds the next record by this size, so it has to equal the number of bytes
    // appended.
    record.Size = size;
    // The part after the header is a union. GroupCount belongs to cores and packages only; for
    // other kinds the same bytes mean something else and stay zero.
    if (relationship == RelationProcessorCore || relationship == RelationProcessorPackage)
        record.Processor.GroupCount = static_cast<WORD>(groupMasks.size());
    // The record may be shorter than the structure, as for caches, or longer, as with two groups.
    // So the smaller of the two sizes is copied and the rest stays zero.
    std::vector<BYTE> bytes(size, 0);
    std::memcpy(bytes.data(), &record, size < sizeof(record) ? size : sizeof(record));
    {
        // The group affinities run on past the structure's declared one-element array.
        const size_t groups = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) +
                              offsetof(PROCESSOR_RELATIONSHIP, GroupMask);
        // Mask i becomes the affinity of group i, each placed directly after the one before. The
        // caller's `size` must leave room for all of them. Copying by bytes avoids indexing beyond
        // the declared array.
        for (size_t i = 0; i < groupMasks.size(); ++i) {
            GROUP_AFFINITY affinity{};
            affinity.Mask = groupMasks[i];
            affinity.Group = static_cast<WORD>(i);
            std::memcpy(bytes.data() + groups + i * sizeof(affinity), &affinity, sizeof(affinity));
        }
    }
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

TEST(SystemInfoRulesTest, ExtendedRecordsCountCoresAndNodesOnly) {
    const DWORD fullSize = sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX);
    // Cache records end after their own part of the union, so a reader that stepped by the size of
    // the structure instead of the recorded size would lose its place.
    const DWORD cacheSize = static_cast<DWORD>(
        offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) + sizeof(CACHE_RELATIONSHIP));
    std::vector<BYTE> buffer;
    // One package, one node, four cores of two threads each and caches of their own size.
    AppendRecord(buffer, RelationProcessorPackage, {0xFF}, fullSize);
    AppendRecord(buffer, RelationNumaNode, {}, fullSize);
    // The core masks are 0x03, 0x0C, 0x30 and 0xC0, two bits each, which makes 8 logical
    // processors. The package mask 0xFF covers the same eight, so counting it as well would give
    // 16.
    for (int core = 0; core < 4; ++core) {
        AppendRecord(buffer, RelationProcessorCore, {KAFFINITY(3) << (2 * core)}, fullSize);
        AppendRecord(buffer, RelationCache, {}, cacheSize);
    }
    int logical = 0;
    int nodes = 0;
    CountProcessorsEx(buffer.data(), static_cast<DWORD>(buffer.size()), logical, nodes);
    EXPECT_EQ(logical, 8);
    EXPECT_EQ(nodes, 1);
}

TEST(SystemInfoRulesTest, ExtendedRecordsCountEveryGroupAndEveryMaskBit) {
    // The structure declares room for one group affinity only, so the size is built from the
    // offset of the array plus two elements.
    const DWORD twoGroupSize = static_cast<DWORD>(
        offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) +
        offsetof(PROCESSOR_RELATIONSHIP, GroupMask) + 2 * sizeof(GROUP_AFFINITY));
    // The high half of a 64-bit mask holds processors too.
    const KAFFINITY wide = sizeof(KAFFINITY) == 8 ? ~KAFFINITY(0) : KAFFINITY(0xFFFFFFFF);
    std::vector<BYTE> buffer;
    // The node records carry no masks, so the two nodes can be found only by counting records.
    AppendRecord(buffer, RelationNumaNode, {}, sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX));
    AppendRecord(buffer, RelationNumaNode, {}, sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX));
    AppendRecord(buffer, RelationProcessorCore, {wide, 0x1}, twoGroupSize);
    int logical = 0;
    int nodes = 0;
    CountProcessorsEx(buffer.data(), static_cast<DWORD>(buffer.size()), logical, nodes);
    // Every bit of the first group's mask plus one bit of the second: 64 + 1 = 65 with 64-bit
    // masks, 32 + 1 = 33 with 32-bit ones. Reading just the first group would miss the last
    // processor.
    EXPECT_EQ(logical, static_cast<int>(sizeof(KAFFINITY) * 8) + 1);
    EXPECT_EQ(nodes, 2);
}

TEST(SystemInfoRulesTest, FixedRecordsCountCoresAndNodesOnly) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION records[5];
    std::memset(records, 0, sizeof(records));
    records[0].Relationship = RelationProcessorPackage;
    records[0].ProcessorMask = 0xFF;
    records[1].Relationship = RelationNumaNode;
    records[1].ProcessorMask = 0xFF;
    // The two core masks 0x0F and 0xF0 have four bits each, 8 in all. The package, node and cache
    // records repeat some of these bits and must not add to the sum.
    records[2].Relationship = RelationProcessorCore;
    records[2].ProcessorMask = 0x0F;
    records[3].Relationship = RelationCache;
    records[3].ProcessorMask = 0x0F;
    records[4].Relationship = RelationProcessorCore;
    records[4].ProcessorMask = 0xF0;
    int logical = 0;
    int nodes = 0;
    // The length here is a number of records, while CountProcessorsEx takes a number of bytes
    // because its records vary in size.
    CountProcessors(records, 5, logical, nodes);
    EXPECT_EQ(logical, 8);
    EXPECT_EQ(nodes, 1);
}

TEST(SystemInfoTest, PredicatesFollowTheVersionReportedToTheProcess) {
    OSVERSIONINFOEXW info{};
    // The size tells GetVersionExW that the extended structure is passed; the product type exists
    // only in that one.
    info.dwOSVersionInfoSize = sizeof(info);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    // Windows may report an older version to a program whose manifest does not name the running
    // one. The predicates are therefore compared with this reported version and not with the real
    // one.
    ASSERT_TRUE(::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)));
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    const TReportedVersion reported = {info.dwMajorVersion, info.dwMinorVersion,
                                       info.dwPlatformId, info.wProductType};
    // In the order of the first eleven entries of kColumns. The twelfth, XP64, is left out because
    // its live function also depends on WOW64.
    bool (*const live[])() = {
        IsWindowsXPOrLater,        IsWindowsServer2003OrLater,      IsWindowsVistaOrLater,
        IsWindows7OrServer2008OrLater, IsWindows7OrLater,           IsWindows8OrServer2008R2OrLater,
        IsWindows8OrLater,         IsWindows81OrServer2012OrLater,  IsWindows81OrLater,
        IsWindowsServer2012R2OrLater, IsWindows10OrLater,
    };
    for (size_t i = 0; i < sizeof(live) / sizeof(live[0]); ++i)
        EXPECT_EQ(live[i](), MatchesVersion(kColumns[i], reported)) << kColumnNames[i];
    // The reported version itself must be reached and the next minor version must not, which pins
    // the limit from both sides.
    EXPECT_EQ(IsWindowsVersionOrGreater(info.dwMajorVersion, info.dwMinorVersion), true);
    EXPECT_EQ(IsWindowsVersionOrGreater(info.dwMajorVersion, info.dwMinorVersion + 1), false);
}

TEST(SystemInfoTest, Wow64GroupNeedsWow64) {
    BOOL wow64 = FALSE;
    ASSERT_TRUE(::IsWow64Process(::GetCurrentProcess(), &wow64));
    EXPECT_EQ(IsWow64(), wow64 != FALSE);
    // Asked twice on purpose: a remembered answer has to equal the first one.
    EXPECT_EQ(IsWow64(), wow64 != FALSE) << "cached answer";
#if defined(_WIN64)
    EXPECT_FALSE(IsWow64()) << "a 64-bit process never runs under WOW64";
#endif
    // Outside WOW64 the whole group must answer false whatever the version is. Under WOW64 the
    // answers depend on the version, so they are not checked here.
    if (!IsWow64()) {
        bool (*const group[])() = {
            IsWindowsXP64OrLaterWow64,         IsWindowsServer2003OrLaterWow64,
            IsWindowsVistaOrLaterWow64,        IsWindows7OrServer2008OrLaterWow64,
            IsWindows7OrLaterWow64,            IsWindows8OrServer2008R2OrLaterWow64,
            IsWindows8OrLaterWow64,            IsWindows81OrServer2012OrLaterWow64,
            IsWindows81OrLaterWow64,           IsWindowsServer2012R2OrLaterWow64,
            IsWindows10OrLaterWow64,
        };
        for (size_t i = 0; i < sizeof(group) / sizeof(group[0]); ++i)
            EXPECT_FALSE(group[i]()) << "predicate " << i;
    }
}

TEST(SystemInfoTest, MachineCountsAndMemory) {
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    const int logical = GetLogicalProcessorCount();
    EXPECT_GE(logical, 1);
    // GetSystemInfo counts a single processor group, which holds at most one processor per mask
    // bit: 64 or 32. When it reports that maximum, further groups may exist and the total may be
    // larger, so equality is asked for only below it.
    if (system.dwNumberOfProcessors < sizeof(KAFFINITY) * 8) {
        EXPECT_EQ(logical, static_cast<int>(system.dwNumberOfProcessors));
    }
    // Even a machine without separate memory nodes counts as one node.
    EXPECT_GE(GetNumaNodeCount(), 1);
    EXPECT_EQ(GetLogicalProcessorCount(), logical) << "cached answer";
    EXPECT_GT(GetAvailablePageFileSize(), 0u);
}

}  // namespace
