// Leak reports of private heaps and the heap statistics walk.
#include "Alloc.h"
#include "Errors.h"
#include "Framework.h"
#include "MessageHandlers.h"
#include "StringConversions.h"
#include "UnicodeString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

using namespace Kst;

namespace {

// Captures the reports that private heaps make about blocks still allocated, and checks their
// text, number and timing. Reports arrive by two routes: a handler that records them in place of
// showing them, and real message boxes that a window hook reads and closes. Debug flags choose the
// route and are restored when a scope ends. Handlers, hooks and flags are set up before the heap,
// so they are still in place when its destructor reports. The last test counts the entries of a
// plain Win32 heap.
class CRecordingHandler : public CMessageHandler {
public:
    struct CCall {
        std::wstring Text;
        unsigned Type;
    };
    using CMessageHandler::ShowMessage;
    // Answering IDOK at once lets the reporting code carry on as if a user had pressed OK, so no
    // box blocks the run. The text is copied into the record, so it outlives the caller's buffer.
    int ShowMessage(HWND, const wchar_t* text, const wchar_t*, unsigned type) override {
        Calls.push_back({text, type});
        return IDOK;
    }
    std::vector<CCall> Calls;
};

class CDebugFlagsOverride {
public:
    // The initializer reads the old flags before the body overwrites them; the destructor depends
    // on that order.
    explicit CDebugFlagsOverride(unsigned flags) : m_saved(GetDebugFlags()) { SetDebugFlags(flags); }
    ~CDebugFlagsOverride() { SetDebugFlags(m_saved); }
    CDebugFlagsOverride(const CDebugFlagsOverride&) = delete;
    CDebugFlagsOverride& operator=(const CDebugFlagsOverride&) = delete;

private:
    unsigned m_saved;
};

// Presses OK in every message box of the calling thread and keeps the box texts.
class CBoxReader {
public:
    // The hook procedure finds its object through s_current, so that is set before the hook is
    // installed. With a single static pointer, one reader can be active at a time.
    CBoxReader() {
        s_current = this;
        m_hook = ::SetWindowsHookExW(WH_CBT, &CBoxReader::Hook, nullptr, ::GetCurrentThreadId());
    }
    ~CBoxReader() {
        if (m_hook)
            ::UnhookWindowsHookEx(m_hook);
        s_current = nullptr;
    }
    CBoxReader(const CBoxReader&) = delete;
    CBoxReader& operator=(const CBoxReader&) = delete;

    // Without the hook a message box would wait for a user, so a test checks this before causing
    // one.
    bool IsHooked() const { return m_hook != nullptr; }

    std::vector<std::wstring> Texts;

private:
    // Windows calls a plain function, hence the static member. The first parameter is a window
    // handle only for some hook codes, so the window is used only after the test for
    // HCBT_ACTIVATE. The class #32770 is the one used by dialogs, message boxes included.
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t className[16] = {};
        if (code == HCBT_ACTIVATE && s_current && ::GetClassNameW(window, className, 16) &&
            std::wstring(className) == L"#32770") {
            wchar_t text[1024] = {};
            ::GetDlgItemTextW(window, 0xFFFF, text, 1024);  // the static text of a message box
            // The text is taken while the box is still open. The OK command is then posted, not
            // sent, so the box handles it in its own message loop once activation has finished.
            s_current->Texts.push_back(text);
            ::PostMessageW(window, WM_COMMAND, IDOK, 0);
        }
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }

    static inline CBoxReader* s_current = nullptr;
    HHOOK m_hook = nullptr;
};

bool IsProcessHeap(HANDLE heap) {
    // The 16 extra entries leave room for heaps created between the two calls. If even that is too
    // little, the returned count exceeds the array, so the loop checks both limits.
    std::vector<HANDLE> heaps(::GetProcessHeaps(0, nullptr) + 16);
    DWORD count = ::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    for (DWORD i = 0; i < count && i < heaps.size(); ++i)
        if (heaps[i] == heap)
            return true;
    return false;
}

// Reads "0x<hex>" at `position` of `text`.
const void* ReadAddress(const std::wstring& text, size_t position) {
    // A missing prefix yields null, which then fails the comparison with a real address. Parsing
    // stops at the first character that is not a hex digit, so "0x1F ( C" gives 0x1F.
    if (text.compare(position, 2, L"0x") != 0)
        return nullptr;
    return reinterpret_cast<const void*>(
        static_cast<uintptr_t>(std::wcstoull(text.c_str() + position + 2, nullptr, 16)));
}

}  // namespace

TEST(HeapLeaks, DestroyingAHeapWithALiveBlockShowsTheLeakOnceAndDestroysTheHeap) {
    CRecordingHandler handler;
    CMessageHandlerScope scope(&handler, true, true);
    CDebugFlagsOverride flags(DF_ShowHeapMemoryLeaks);

    HANDLE win32Heap = nullptr;
    std::wstring managerAddress;
    {
        // The inner scope makes the destructor report while the handler and flags are still
        // active. The handle and the manager's address are saved inside it, because the manager is
        // gone afterwards.
        CHeapManager heap;
        heap.Create();
        heap.Alloc(24);
        win32Heap = heap.GetHeap();
        managerAddress = AddressToString(&heap).Ptr();
        // Shows that the lookup can find this heap, without which its absence at the end would
        // prove nothing.
        ASSERT_TRUE(IsProcessHeap(win32Heap));
    }
    ASSERT_EQ(1u, handler.Calls.size());
    EXPECT_EQ(static_cast<unsigned>(MB_ICONERROR | MB_OKCANCEL), handler.Calls[0].Type);
    const std::wstring& text = handler.Calls[0].Text;
    const std::wstring head = L"Internal error: memory leak.\n\nHeap ";
    ASSERT_EQ(head, text.substr(0, head.size())) << text;
    EXPECT_EQ(win32Heap, ReadAddress(text, head.size())) << text;
    const std::wstring tail = L" ( CHeapManager object at " + managerAddress + L" ) is not empty.";
    // Guards the subtraction below, which is unsigned and would wrap on a text shorter than the
    // tail.
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << text;
    EXPECT_FALSE(IsProcessHeap(win32Heap));
}

TEST(HeapLeaks, ShownOnlyForLiveBlocksUnderTheFlag) {
    struct Row {
        const char* name;
        unsigned flags;
        bool liveBlock;
        bool dump;
        size_t shown;
    } rows[] = {
        {"flag clear", 0, true, false, 0},
        {"block freed again", DF_ShowHeapMemoryLeaks, false, false, 0},
        {"dump, then destruction", DF_ShowHeapMemoryLeaks, true, true, 2},
    };
    for (const Row& row : rows) {
        CRecordingHandler handler;
        CMessageHandlerScope scope(&handler, true, true);
        CDebugFlagsOverride flags(row.flags);
        {
            CHeapManager heap;
            heap.Create();
            void* block = heap.Alloc(40);
            if (!row.liveBlock)
                heap.Free(block);
            if (row.dump) {
                // Dump reports the live block but does not free it, so destruction reports it
                // again: 1 + 1 gives the 2 in the row.
                heap.Dump();
                EXPECT_EQ(1u, handler.Calls.size()) << row.name;
            }
        }
        EXPECT_EQ(row.shown, handler.Calls.size()) << row.name;
    }
}

TEST(HeapLeaks, WalkReportsEveryLiveBlock) {
    CBoxReader reader;
    ASSERT_TRUE(reader.IsHooked());
    CDebugFlagsOverride flags(DF_WalkHeapOnLeaks | DF_ReportMemoryErrorInMessageBox);
    CHeapManager heap;
    heap.Create();
    const unsigned sizes[] = {24, 3000, 70000};
    std::vector<void*> blocks;
    for (unsigned size : sizes)
        blocks.push_back(heap.Alloc(static_cast<int>(size)));
    heap.CheckLeaks();

    const std::wstring head = L"Undeleted memory block in heap manager. Address: ";
    // Reports are matched by address, so their order does not matter. A block without a report
    // keeps an empty string and fails the search below.
    std::vector<std::wstring> reported(blocks.size());
    for (const std::wstring& text : reader.Texts) {
        ASSERT_EQ(head, text.substr(0, head.size())) << text;
        const void* address = ReadAddress(text, head.size());
        for (size_t i = 0; i < blocks.size(); ++i)
            if (address == blocks[i])
                reported[i] = text;
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        // The words around the number keep 24 from matching inside a longer number such as 240.
        const std::wstring size = L". Size: " + std::to_wstring(sizes[i]) + L" bytes\n";
        EXPECT_NE(std::wstring::npos, reported[i].find(size)) << "block of " << sizes[i];
    }
    // The flags and the hook are still active, so the blocks are freed before the heap's
    // destructor can look for leaks.
    for (void* block : blocks)
        heap.Free(block);
}

TEST(HeapStatistics, CountsEntriesByKindAndBusyBlocksBySize) {
    HANDLE heap = ::HeapCreate(0, 0x20000, 0);
    ASSERT_NE(nullptr, heap);
    // The block of 500 is freed again, leaving 4 in use with 10 + 10 + 1023 + 5000 = 6043 bytes.
    const SIZE_T sizes[] = {10, 10, 500, 1023, 5000};
    std::vector<void*> blocks;
    for (SIZE_T size : sizes)
        blocks.push_back(::HeapAlloc(heap, 0, size));
    ::HeapFree(heap, 0, blocks[2]);

    CHeapStatistics statistics;
    statistics.UsedCount = 99;  // the record is reset first
    CollectHeapStatistics(heap, statistics);
    EXPECT_EQ(4, statistics.UsedCount);
    EXPECT_EQ(10u + 10 + 1023 + 5000, statistics.UsedBytes);
    EXPECT_EQ(2, statistics.BlocksOfSize[10]);
    EXPECT_EQ(0, statistics.BlocksOfSize[500]);
    // The entry at 1023 also collects larger blocks: the one of 1023 and the one of 5000 make 2.
    EXPECT_EQ(2, statistics.BlocksOfSize[1023]);
    EXPECT_GE(statistics.RegionCount, 1);
    EXPECT_GE(statistics.FreeCount, 1);
    EXPECT_GT(statistics.FreeBytes, 0u);
    ::HeapDestroy(heap);

    try {
        CollectHeapStatistics(nullptr, statistics);
        ADD_FAILURE() << "no internal error";
    } catch (CInternalError* e) {
        // The error is thrown as a pointer, so the catch block deletes it. Its file name and
        // number are fixed values that callers can compare.
        EXPECT_STREQ(L"Src\\Alloc", e->GetFile());
        EXPECT_EQ(613, e->GetLine());
        delete e;
    }
}
