// Per-thread records: one per thread and object, discarded after their thread has ended.
#include "Framework.h"
#include "ThreadObject.h"

#include <gtest/gtest.h>

using namespace Kst;

namespace {

// Owns a thread handle and waits for the thread when it goes.
class CTestThread {
public:
    // If the thread cannot be created the handle is null, and Join and the destructor then do
    // nothing.
    CTestThread(LPTHREAD_START_ROUTINE routine, void* argument)
        : m_handle(::CreateThread(nullptr, 0, routine, argument, 0, nullptr)) {}
    ~CTestThread() {
        Join();
        if (m_handle)
            ::CloseHandle(m_handle);
    }
    // A copy would close the same handle a second time.
    CTestThread(const CTestThread&) = delete;
    CTestThread& operator=(const CTestThread&) = delete;

    // Tells whether the thread was created, not whether it is still at work: the handle stays set
    // after the thread has ended.
    bool IsRunning() const { return m_handle != nullptr; }
    // May be called more than once, because the handle of an ended thread stays signalled. A
    // worker still waiting for its Release event would block this forever.
    void Join() {
        if (m_handle)
            ::WaitForSingleObject(m_handle, INFINITE);
    }

private:
    HANDLE m_handle;
};

class CEvent {
public:
    // A manual-reset event, not set at first. Once set it stays set, so a Release given before the
    // worker waits for it is not lost.
    CEvent() : m_handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CEvent() { ::CloseHandle(m_handle); }
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    void Set() { ::SetEvent(m_handle); }
    void Wait() { ::WaitForSingleObject(m_handle, INFINITE); }

private:
    HANDLE m_handle;
};

// Shared by the test and its thread. It must be declared before the CTestThread, whose destructor
// joins, so that it outlives the thread using it.
struct CWorker {
    CThreadObject<int>* Object;
    int Value;           // stored into the worker's record
    int SeenAtStart;     // the worker's record before it stored Value
    int* RecordAddress;  // where the worker's record lives
    CEvent Started;
    CEvent Release;
};

DWORD WINAPI WorkerMain(void* argument) {
    auto worker = static_cast<CWorker*>(argument);
    int& record = worker->Object->Get();
    // Read before Value is stored, so it shows what a new record starts with.
    worker->SeenAtStart = record;
    worker->RecordAddress = &record;
    record = worker->Value;
    // Set after the fields are filled, so the test may read them once its wait on Started returns.
    worker->Started.Set();
    worker->Release.Wait();
    // Still the same record at the end of the thread.
    return &worker->Object->Get() == &record && record == worker->Value ? 0 : 1;
}

// The defaults are the opposite of what the test expects, so a thread that did not run makes it
// fail.
struct CFlagsSeen {
    bool NoExceptions = true;
    bool CanThrow = false;
};

DWORD WINAPI ReadFlags(void* argument) {
    auto seen = static_cast<CFlagsSeen*>(argument);
    seen->NoExceptions = GetThreadErrorFlags().NoExceptions;
    seen->CanThrow = CanThrowErrors();
    return 0;
}

}  // namespace

TEST(ThreadObject, AThreadGetsOneRecordPerObjectFromTheInitialValue) {
    CThreadObject<int> first(-1);
    CThreadObject<int> second(7);

    int& a = first.Get();
    int& b = second.Get();
    EXPECT_EQ(-1, a);
    EXPECT_EQ(7, b);
    // Two objects on one thread must not share a record, even though both hold an int.
    EXPECT_NE(static_cast<void*>(&a), static_cast<void*>(&b));

    a = 42;
    EXPECT_EQ(&a, &first.Get());
    EXPECT_EQ(42, first.Get());
    EXPECT_EQ(7, second.Get());
    EXPECT_EQ(1, first.GetRecordCount());
}

TEST(ThreadObject, EachThreadHasItsOwnRecord) {
    CThreadObject<int> object(-1);
    object.Get() = 5;

    CWorker worker{&object, 9, 0, nullptr, {}, {}};
    CTestThread thread(WorkerMain, &worker);
    // Without a thread nobody would set Started, and the wait below would not end.
    ASSERT_TRUE(thread.IsRunning());
    worker.Started.Wait();

    EXPECT_EQ(-1, worker.SeenAtStart) << "a new thread starts from the initial value";
    EXPECT_NE(&object.Get(), worker.RecordAddress);
    EXPECT_EQ(5, object.Get());
    // One record for the main thread and one for the worker, which is held at its Release event
    // and so still runs.
    EXPECT_EQ(2, object.GetRecordCount());

    // A purge keeps the record of a thread that still runs.
    object.PurgeEndedThreads();
    EXPECT_EQ(2, object.GetRecordCount());

    // Must come before Join, which would otherwise wait for a worker that waits for this event.
    worker.Release.Set();
    thread.Join();
}

TEST(ThreadObject, RecordsOfEndedThreadsAreDiscardedByTheNextNewRecord) {
    CThreadObject<int> object(0);
    {
        CWorker worker{&object, 1, 0, nullptr, {}, {}};
        CTestThread thread(WorkerMain, &worker);
        ASSERT_TRUE(thread.IsRunning());
        // At the closing brace the thread is joined before the worker data goes, so the worker has
        // ended when the count is read.
        worker.Release.Set();
    }
    EXPECT_EQ(1, object.GetRecordCount()) << "nothing is discarded before a purge";

    // The main thread's first request purges the ended worker's record.
    object.Get();
    // The count is still one but stands for another record: the worker's was dropped and the main
    // thread's was added.
    EXPECT_EQ(1, object.GetRecordCount());

    {
        CWorker worker{&object, 2, 0, nullptr, {}, {}};
        CTestThread thread(WorkerMain, &worker);
        worker.Release.Set();
    }
    // The main thread already has its record, so a further Get() would create none. The second
    // worker's record therefore needs an explicit purge.
    object.PurgeEndedThreads();
    EXPECT_EQ(1, object.GetRecordCount()) << "only the main thread's record is left";
}

TEST(ThreadObject, ThreadErrorFlagsBelongToTheirThread) {
    CThreadErrorFlags& flags = GetThreadErrorFlags();
    const CThreadErrorFlags saved = flags;
    // Set in the main thread before the other one starts, so a flag shared between threads would
    // show up in the result.
    flags.NoExceptions = true;

    CFlagsSeen result;
    CTestThread thread(ReadFlags, &result);
    // The thread must have ended before its result is read.
    thread.Join();

    EXPECT_FALSE(CanThrowErrors());
    EXPECT_FALSE(result.NoExceptions);
    EXPECT_TRUE(result.CanThrow);
    flags = saved;
}
