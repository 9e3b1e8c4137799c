// The one-block allocator: reservation and commit in units of 10 pages, and its out-of-memory
// rules.
#include "Alloc.h"
#include "Errors.h"

#include <gtest/gtest.h>

using namespace Kst;

namespace {

// Checks an allocator that reserves one address range and commits it from the start in units of 10
// pages, comparing its own figures with what VirtualQuery says about the pages. The constructor
// reserves, Commit grows the usable part without moving it, and the destructor gives the range
// back. Requests that cannot fit raise a memory exception, while sizes below 1 raise an internal
// error. A failed query leaves a zeroed record, which matches none of the expected states.
MEMORY_BASIC_INFORMATION Query(const void* address) {
    MEMORY_BASIC_INFORMATION region{};
    ::VirtualQuery(address, &region, sizeof region);
    return region;
}

// On false the commit has taken effect, so callers see the new size. Exceptions of another type
// pass through and fail the test.
bool RaisesOutOfMemory(COneBlockAllocator& allocator, int size) {
    try {
        allocator.Commit(size);
    } catch (CMemoryException* e) {
        delete e;
        return true;
    }
    return false;
}

}  // namespace

TEST(OneBlockAllocator, ReservationAndCommitAreRoundedToWholeUnits) {
    const int unit = COneBlockAllocator::GetUnitSize();
    ASSERT_EQ(10 * GetPageSize(), unit);
    // With 4096-byte pages a unit is 40960 bytes, so reserving 40961 gives 81920, and committing 2
    // * unit - 1 = 81919 gives 81920 as well.
    struct Row {
        const char* name;
        int reserve, commit, reserved, committed;
    } rows[] = {
        {"one byte", 1, 1, unit, unit},
        {"one unit", unit, unit, unit, unit},
        {"one byte past a unit", unit + 1, unit + 1, 2 * unit, 2 * unit},
        {"commit less than reserved", 5 * unit, 2 * unit - 1, 5 * unit, 2 * unit},
        {"commit nothing", unit, 0, unit, 0},
    };
    for (const Row& row : rows) {
        COneBlockAllocator allocator(row.reserve);
        EXPECT_EQ(row.reserved, allocator.GetReservedSize()) << row.name;
        EXPECT_EQ(MEM_RESERVE, Query(allocator.GetBase()).State) << row.name;
        EXPECT_EQ(static_cast<SIZE_T>(row.reserved),
                  Query(allocator.GetBase()).RegionSize) << row.name;

        allocator.Commit(row.commit);
        EXPECT_EQ(row.committed, allocator.GetCommittedSize()) << row.name;
        char* base = static_cast<char*>(allocator.GetBase());
        if (row.committed > 0) {
            MEMORY_BASIC_INFORMATION committed = Query(base);
            EXPECT_EQ(MEM_COMMIT, committed.State) << row.name;
            EXPECT_EQ(PAGE_READWRITE, committed.Protect) << row.name;
            // A region ends where the page state changes, so its size shows that no page past the
            // rounded commit was touched.
            EXPECT_EQ(static_cast<SIZE_T>(row.committed), committed.RegionSize) << row.name;
            // Writing the last byte would fault if the final page were not committed.
            base[row.committed - 1] = 1;
        }
        // When everything is committed, the address after it lies outside the reservation and says
        // nothing about this allocator.
        if (row.committed < row.reserved) {
            EXPECT_EQ(MEM_RESERVE, Query(base + row.committed).State) << row.name;
        }
    }
}

TEST(OneBlockAllocator, CommitGrowsInPlaceAndNeverShrinks) {
    const int unit = COneBlockAllocator::GetUnitSize();
    COneBlockAllocator allocator(4 * unit);
    allocator.Commit(unit);
    char* base = static_cast<char*>(allocator.GetBase());
    base[0] = 42;
    allocator.Commit(3 * unit);
    EXPECT_EQ(base, allocator.GetBase());
    EXPECT_EQ(42, base[0]);
    base[3 * unit - 1] = 1;
    // A request below the committed size changes nothing, so 3 units stay committed.
    allocator.Commit(unit);
    EXPECT_EQ(3 * unit, allocator.GetCommittedSize());
}

TEST(OneBlockAllocator, CommitBeyondTheReservationRaisesOutOfMemory) {
    const int unit = COneBlockAllocator::GetUnitSize();
    COneBlockAllocator allocator(unit + 1);
    allocator.Commit(unit);
    // The whole rounded reservation may be committed, one byte more may not.
    EXPECT_TRUE(RaisesOutOfMemory(allocator, 2 * unit + 1));
    // A refused commit leaves the earlier size as it was, and the allocator can still grow
    // afterwards.
    EXPECT_EQ(unit, allocator.GetCommittedSize());
    EXPECT_FALSE(RaisesOutOfMemory(allocator, 2 * unit));
    EXPECT_EQ(2 * unit, allocator.GetCommittedSize());
    // Rounding this size up passes the int range, and a wrapped result could look as if it fitted.
    EXPECT_TRUE(RaisesOutOfMemory(allocator, 0x7FFFFFFF));
    EXPECT_EQ(2 * unit, allocator.GetCommittedSize());
}

TEST(OneBlockAllocator, BadSizesAndRelease) {
    for (int size : {0, -1}) {
        try {
            COneBlockAllocator allocator(size);
            ADD_FAILURE() << "no internal error for " << size;
        } catch (CInternalError* e) {
            EXPECT_STREQ(L"Src\\Alloc", e->GetFile());
            EXPECT_EQ(291, e->GetLine());
            delete e;
        }
    }
    // Rounding INT_MAX up to whole units leaves the int range: out-of-memory, not a wrap.
    try {
        COneBlockAllocator allocator(0x7FFFFFFF);
        ADD_FAILURE() << "no out-of-memory";
    } catch (CMemoryException* e) {
        delete e;
    }

    void* base;
    {
        COneBlockAllocator allocator(1);
        allocator.Commit(1);
        // The address is kept only to be queried, since after the scope its memory is released and
        // must not be read.
        base = allocator.GetBase();
    }
    EXPECT_EQ(MEM_FREE, Query(base).State);
}
