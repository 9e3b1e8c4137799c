// The private block pool and the memory exception that lives in it.
#include "Errors.h"
#include "Framework.h"
#include "PrivateAllocators.h"
#include "TestSupport.h"
#include "UnicodeString.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Kst;

namespace {
// Each pass throws one exception and keeps the caught pointer instead of deleting it, so its pool
// entry stays taken. The caller owns the returned pointers and has to delete them.
std::vector<CMemoryException*> RaiseMemoryExceptions(int count) {
    std::vector<CMemoryException*> raised;
    for (int i = 0; i < count; ++i) {
        try {
            ThrowMemoryException();
        } catch (CMemoryException* e) {
            raised.push_back(e);
        }
    }
    return raised;
}

// The action is a plain function pointer, so only lambdas without captures fit; that is why the
// tests below keep their data in static variables. `line` is the number the error object carries.
void ExpectInternalError(void (*action)(), int line) {
    try {
        action();
        ADD_FAILURE() << "no internal error for line " << line;
    } catch (CInternalError* e) {
        EXPECT_STREQ(L"Src\\PrivateAllocators", e->GetFile());
        EXPECT_EQ(line, e->GetLine());
        delete e;
    }
}
}  // namespace

TEST(PrivateBlockPool, SixtyFourMemoryExceptionsAtOnceAndEntriesComeBack) {
    int before = GetPrivateBlocksInUse();
    // Only the entries still free are taken, so blocks in use before the test do not push it past
    // the limit, which would abort the process.
    std::vector<CMemoryException*> raised = RaiseMemoryExceptions(kPrivateBlockCount - before);
    EXPECT_EQ(kPrivateBlockCount, GetPrivateBlocksInUse());
    EXPECT_EQ(L"Not enough memory!", std::wstring(raised.front()->GetMessageText().Ptr()));

    // The lowest free entry is taken first.
    CMemoryException* third = raised[2];
    delete third;
    std::vector<CMemoryException*> again = RaiseMemoryExceptions(1);
    EXPECT_EQ(static_cast<void*>(third), static_cast<void*>(again.front()));
    delete again.front();
    // This pointer's entry was already given back through `again`, so it must leave the vector
    // before the loop deletes the rest.
    raised.erase(raised.begin() + 2);
    for (CMemoryException* e : raised)
        delete e;
    EXPECT_EQ(before, GetPrivateBlocksInUse());
}

TEST(PrivateBlockPool, MisuseIsAnInternalErrorAndChangesNothing) {
    ExpectInternalError([] { AllocPrivateBlock(kPrivateBlockSize + 1); }, 270);
    ExpectInternalError([] {
        static int notAnEntry;
        FreePrivateBlock(&notAnEntry);
    }, 314);
    int inUse = GetPrivateBlocksInUse();
    static void* freedTwice;
    freedTwice = AllocPrivateBlock(kPrivateBlockSize);
    FreePrivateBlock(freedTwice);
    ExpectInternalError([] { FreePrivateBlock(freedTwice); }, 308);
    EXPECT_EQ(inUse, GetPrivateBlocksInUse());
    // Null is accepted: an exception here would escape and fail the test.
    FreePrivateBlock(nullptr);
}

TEST(PrivateBlockPool, DISABLED_ChildRaisesSixtyFiveMemoryExceptions) {
    SetConsoleApplication(true);  // no message box in the child
    RaiseMemoryExceptions(kPrivateBlockCount + 1);
    ::ExitProcess(0);  // not reached: the 65th raise aborts
}

TEST(PrivateBlockPool, TheSixtyFifthMemoryExceptionEndsTheProcess) {
    DWORD exitCode = KstTest::RunTestInChild("PrivateBlockPool.DISABLED_ChildRaisesSixtyFiveMemoryExceptions");
    EXPECT_EQ(3u, exitCode);  // abort()
}
