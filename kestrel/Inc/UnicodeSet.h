// Sets of UTF-16 code units, and the framework's predefined sets.
//
// A CUnicodeSet covers the 65536 code units in 64 pages of 1024 bits; page k holds the units
// k * 1024 to k * 1024 + 1023 and exists only while it has members, so a set of a few ASCII
// characters costs one 128-byte page. Pages come from the framework's page pool
// (AllocUnicodeSetPage in Alloc.h). A set owns its pages; copies are deep.
//
// The predefined sets are reached through accessor functions. Each is built on first use (and
// all of them during static initialisation of the framework, so before main), which makes them
// safe to use from any other static initialiser; they never change afterwards and their pages
// are released at process exit.
//
// Thread safety: reading a set (Contains, IsEmpty) from several threads is safe; adding members
// needs outside locking. The predefined sets are read-only and safe everywhere.
#pragma once

#include "Alloc.h"  // the page pool outlives every static that includes this header

#include <cstdint>
#include <initializer_list>

namespace Kst {

class CUnicodeSet {
public:
    // An inclusive range of code units.
    struct CRange {
        wchar_t First;
        wchar_t Last;
    };

    // The empty set; allocates nothing.
    CUnicodeSet() noexcept : m_pages{} {}
    // Every code unit of a zero-terminated text (null gives the empty set).
    explicit CUnicodeSet(const wchar_t* members);
    // Every code unit of the ranges; a range whose Last is below its First adds nothing.
    CUnicodeSet(const CRange* ranges, int count);
    CUnicodeSet(std::initializer_list<CRange> ranges);
    CUnicodeSet(const CUnicodeSet& other);
    CUnicodeSet& operator=(const CUnicodeSet& other);
    ~CUnicodeSet();

    bool Contains(wchar_t ch) const noexcept {
        unsigned unit = static_cast<unsigned>(ch) & 0xFFFF;
        const std::uint32_t* page = m_pages[unit >> 10];
        return page != nullptr && ((page[(unit & 1023) >> 5] >> (unit & 31)) & 1) != 0;
    }
    bool IsEmpty() const noexcept;

    void Add(wchar_t ch);
    void Add(const wchar_t* members);
    void AddRange(wchar_t first, wchar_t last);

private:
    static const int kPageCount = 64;
    static const int kWordsPerPage = 1024 / 32;

    std::uint32_t* PageFor(unsigned unit);
    void FreePages() noexcept;

    std::uint32_t* m_pages[kPageCount];
};

// U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000: the set behind trimming, IsWhiteSpace and number parsing.
const CUnicodeSet& WhiteSpaceSet();
// WhiteSpaceSet without U+00A0 (no-break space), for checking names.
const CUnicodeSet& NameWhiteSpaceSet();
// "0123456789".
const CUnicodeSet& DigitSet();
// * ? < > : " | \ / and U+0001 to U+001F.
const CUnicodeSet& InvalidPathCharSet();

}  // namespace Kst
