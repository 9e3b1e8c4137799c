// The mark/release stack manager: page classes, carving, returning to marks and page reuse.
#include "Alloc.h"
#include "Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Kst;

namespace {

// Hands out runtime-heap blocks and remembers what it was asked for and what came back.
class CRecordingManager : public IMemoryManager {
public:
    void* Alloc(int size) override {
        void* block = GetDefaultMemoryManager()->Alloc(size);
        Sizes.push_back(size);
        Live.push_back(block);
        return block;
    }
    void Free(const void* block) override {
        auto found = std::find(Live.begin(), Live.end(), block);
        ASSERT_NE(Live.end(), found) << "freed a block it did not hand out";
        Live.erase(found);
        GetDefaultMemoryManager()->Free(block);
    }

    std::vector<int> Sizes;
    std::vector<const void*> Live;
};

char* AllocChars(CStackManager& stack, int size) { return static_cast<char*>(stack.Alloc(size)); }

}  // namespace

TEST(StackManager, SmallestPageClassAndBackingManager) {
    const int granularity = GetAllocationGranularity();
    struct Row {
        int pageSize, smallestClass;
        IMemoryManager* backing;
    } rows[] = {
        {1, 0, GetDefaultMemoryManager()},
        {100, 7, GetDefaultMemoryManager()},
        {128, 7, GetDefaultMemoryManager()},
        {129, 8, GetDefaultMemoryManager()},
        {granularity - 1, 16, GetDefaultMemoryManager()},
        {granularity, 16, GetVirtualMemoryManager()},
    };
    for (const Row& row : rows) {
        CStackManager stack(row.pageSize);
        EXPECT_EQ(row.smallestClass, stack.GetSmallestPageClass()) << "page size " << row.pageSize;
        EXPECT_EQ(row.backing, stack.GetBackingManager()) << "page size " << row.pageSize;
    }

    CRecordingManager recorder;
    CStackManager withBacking(&recorder);
    EXPECT_EQ(16, withBacking.GetSmallestPageClass());
    EXPECT_EQ(&recorder, withBacking.GetBackingManager());
}

TEST(StackManager, NullBackingManagerIsAnInternalError) {
    try {
        CStackManager stack(static_cast<IMemoryManager*>(nullptr));
        ADD_FAILURE() << "no internal error";
    } catch (CInternalError* e) {
        EXPECT_STREQ(L"Src\\Alloc", e->GetFile());
        EXPECT_EQ(128, e->GetLine());
        delete e;
    }
}

TEST(StackManager, BlocksAreCarvedFromPagesOfTheNeededClass) {
    CRecordingManager recorder;
    {
        CStackManager stack(256, &recorder);
        char* first = AllocChars(stack, 10);
        char* second = AllocChars(stack, 5);
        ASSERT_EQ(std::vector<int>{256}, recorder.Sizes);
        // The payload starts after the 16-byte header; blocks are rounded to 8 bytes.
        EXPECT_EQ(static_cast<const char*>(recorder.Live[0]) + 16, first);
        EXPECT_EQ(first + 16, second);
        EXPECT_EQ(24, stack.GetRequestedTotal());
        EXPECT_EQ(16 + 24, stack.GetUsedTotal());

        // 300 bytes need a page of 512: the header does not fit in 256 + 300 bytes otherwise.
        char* large = AllocChars(stack, 300);
        EXPECT_EQ(512, recorder.Sizes.back());
        EXPECT_EQ(static_cast<const char*>(recorder.Live.back()) + 16, large);
        // The rest of the first page (256 - 16 - 24 = 216 bytes) is still not used: the new page
        // is current, so the next small block follows the large one.
        EXPECT_EQ(large + 304, AllocChars(stack, 8));
        EXPECT_EQ(2, stack.GetPageCount());

        // A block that exactly fills a fresh page.
        char* exact = AllocChars(stack, 496);
        EXPECT_EQ(512, recorder.Sizes.back());
        EXPECT_EQ(static_cast<const char*>(recorder.Live.back()) + 16, exact);
        EXPECT_EQ(3u, recorder.Live.size());
    }
    EXPECT_TRUE(recorder.Live.empty()) << "the destructor frees every page";
}

TEST(StackManager, ReturningToAMarkReusesThePagesByClass) {
    CRecordingManager recorder;
    {
        CStackManager stack(256, &recorder);
        AllocChars(stack, 40);
        const CStackManager::CMark mark = stack.GetMark();
        char* afterMark = AllocChars(stack, 16);
        AllocChars(stack, 2000);  // a page of class 11, nearly full
        AllocChars(stack, 200);   // does not fit there: a page of class 8
        ASSERT_EQ(3u, recorder.Sizes.size());
        EXPECT_EQ(3, stack.GetPageCount());

        stack.Release(mark);
        EXPECT_EQ(1, stack.GetPageCount());
        EXPECT_EQ(1, stack.GetFreePageCount(11));
        EXPECT_EQ(1, stack.GetFreePageCount(8));
        EXPECT_EQ(40, stack.GetRequestedTotal());
        EXPECT_EQ(16 + 40, stack.GetUsedTotal());
        // The mark's page continues where it was.
        EXPECT_EQ(afterMark, AllocChars(stack, 16));

        // Pages come back from the free lists without asking the backing manager: the class-8
        // page for a small block, the class-11 page for a block that needs class 9.
        AllocChars(stack, 220);
        EXPECT_EQ(0, stack.GetFreePageCount(8));
        AllocChars(stack, 400);
        EXPECT_EQ(0, stack.GetFreePageCount(11));
        EXPECT_EQ(3u, recorder.Sizes.size());
        // The class-11 page keeps its full size when taken for a smaller class.
        char* stillOnThatPage = AllocChars(stack, 1500);
        EXPECT_EQ(3u, recorder.Sizes.size());
        EXPECT_NE(nullptr, stillOnThatPage);

        // Back to the start: every page on the free list of its own class.
        stack.Release(CStackManager::CMark());
        EXPECT_EQ(0, stack.GetPageCount());
        EXPECT_EQ(0, stack.GetUsedTotal());
        EXPECT_EQ(2, stack.GetFreePageCount(8));
        EXPECT_EQ(1, stack.GetFreePageCount(11));
    }
    EXPECT_TRUE(recorder.Live.empty()) << "pages on the free lists are freed too";
}

TEST(StackManager, BlockBeyondTheLargestPageRaisesOutOfMemoryAndChangesNothing) {
    CRecordingManager recorder;
    CStackManager stack(256, &recorder);
    AllocChars(stack, 8);
    for (int size : {(1 << 30) - 15, 0x7FFFFFFF}) {
        try {
            stack.Alloc(size);
            ADD_FAILURE() << "no out-of-memory for " << size;
        } catch (CMemoryException* e) {
            delete e;
        }
        EXPECT_EQ(8, stack.GetRequestedTotal()) << size;
        EXPECT_EQ(1u, recorder.Sizes.size()) << size;
    }
}
