// Helpers shared by the container tests.
#pragma once

#include "Alloc.h"
#include "Errors.h"
#include "TextsOnOneChain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <type_traits>

namespace KstContainerTest {

// The characters of a text type (CUnicodeString, CAnsiString), for comparing with a row.
template <class TText>
auto Chars(const TText& text) {
    using TChar = typename std::remove_const<
        typename std::remove_pointer<decltype(text.Ptr())>::type>::type;
    return std::basic_string<TChar>(text.Ptr(), static_cast<size_t>(text.Length()));
}

// Counts live instances, so that a missed or doubled destruction shows.
struct CTracked {
    static int s_live;
    int value;
    CTracked(int v = -1) : value(v) { ++s_live; }
    CTracked(const CTracked& other) : value(other.value) { ++s_live; }
    CTracked& operator=(const CTracked& other) = default;
    ~CTracked() { --s_live; }
};

// A manager that counts its blocks, fills freed blocks with 0xDD (so that reading freed memory
// shows) and can be told to fail the next request.
class CCountingManager : public Kst::IMemoryManager {
public:
    int live = 0;
    int allocations = 0;
    bool failNext = false;

    void* Alloc(int size) override {
        if (failNext) {
            failNext = false;
            Kst::ThrowMemoryException();
        }
        ++live;
        ++allocations;
        char* block = static_cast<char*>(::operator new(static_cast<size_t>(size) + kHeader));
        *reinterpret_cast<int*>(block) = size;
        return block + kHeader;
    }
    void Free(const void* block) override {
        --live;
        char* start = static_cast<char*>(const_cast<void*>(block)) - kHeader;
        std::memset(start, 0xDD, static_cast<size_t>(*reinterpret_cast<int*>(start)) + kHeader);
        ::operator delete(start);
    }

private:
    static const size_t kHeader = 16;
};

// Makes a manager current for the scope.
class CUseManager {
public:
    explicit CUseManager(Kst::IMemoryManager* manager) { Kst::SetCurrentMemoryManager(manager); }
    ~CUseManager() { Kst::SetCurrentMemoryManager(nullptr); }
};

// Runs `action` and expects exactly this internal error from it.
template <class TAction>
void ExpectInternalError(const wchar_t* file, int line, TAction action,
                         const std::string& context = std::string()) {
    try {
        action();
        ADD_FAILURE() << "no internal error " << line << " " << context;
    } catch (Kst::CInternalError* error) {
        EXPECT_STREQ(file, error->GetFile()) << context;
        EXPECT_EQ(line, error->GetLine()) << context;
        EXPECT_EQ(0, error->GetKind()) << context;
        delete error;
    }
}

}  // namespace KstContainerTest
