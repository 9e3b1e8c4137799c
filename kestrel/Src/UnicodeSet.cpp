/*
 * Keeps a set of 16-bit character units as a bitmap split into pages that are allocated when their
 * first member is added. Additions all end in Add for one unit, which gets its page from PageFor
 * and sets one bit. A null page pointer means no members in that stretch, and IsEmpty relies on
 * this. Each set owns its pages, so copying duplicates them. The predefined sets at the end are
 * built on first use and shared by reference.
 */
#include "UnicodeSet.h"

#include "Alloc.h"

#include <cstring>

namespace Kst {

namespace {

// One page covers 1024 units at one bit each: 1024 / 8 = 128 bytes, or 32 words of 32 bits.
const int kPageBytes = 128;

}  // namespace

CUnicodeSet::CUnicodeSet(const wchar_t* members) : m_pages{} {
    Add(members);
}

CUnicodeSet::CUnicodeSet(const CRange* ranges, int count) : m_pages{} {
    try {
        for (int i = 0; i < count; ++i)
            AddRange(ranges[i].First, ranges[i].Last);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so pages already
        // added must be freed here.
        FreePages();
        throw;
    }
}

CUnicodeSet::CUnicodeSet(std::initializer_list<CRange> ranges)
    : CUnicodeSet(ranges.begin(), static_cast<int>(ranges.size())) {}

CUnicodeSet::CUnicodeSet(const CUnicodeSet& other) : m_pages{} {
    *this = other;
}

CUnicodeSet& CUnicodeSet::operator=(const CUnicodeSet& other) {
    if (this == &other)
        return *this;
    // Build the copy's pages first so that a failed allocation leaves this set as it was.
    std::uint32_t* pages[kPageCount] = {};
    try {
        for (int k = 0; k < kPageCount; ++k) {
            if (other.m_pages[k]) {
                pages[k] = static_cast<std::uint32_t*>(AllocUnicodeSetPage());
                std::memcpy(pages[k], other.m_pages[k], kPageBytes);
            }
        }
    } catch (...) {
        // Only the pages copied so far are set; the rest are still null from the initialisation.
        for (std::uint32_t* page : pages)
            if (page)
                FreeUnicodeSetPage(page);
        throw;
    }
    FreePages();
    // Hands the new pages over to this set by copying the pointers. Nothing after the old pages
    // are freed can throw.
    std::memcpy(m_pages, pages, sizeof(m_pages));
    return *this;
}

CUnicodeSet::~CUnicodeSet() {
    FreePages();
}

bool CUnicodeSet::IsEmpty() const noexcept {
    // Pages exist only while they have members.
    for (const std::uint32_t* page : m_pages)
        if (page)
            return false;
    return true;
}

void CUnicodeSet::Add(wchar_t ch) {
    unsigned unit = static_cast<unsigned>(ch) & 0xFFFF;
    // The upper bits of the unit choose the page, the next five the word and the lowest five the
    // bit. L'A' is 65: page 0, word 2, bit 1.
    PageFor(unit)[(unit & 1023) >> 5] |= std::uint32_t(1) << (unit & 31);
}

void CUnicodeSet::Add(const wchar_t* members) {
    if (!members)
        return;
    for (; *members; ++members)
        Add(*members);
}

void CUnicodeSet::AddRange(wchar_t first, wchar_t last) {
    unsigned end = static_cast<unsigned>(last) & 0xFFFF;
    // The counter is wider than 16 bits, so a range ending at FFFF stops; a 16-bit counter would
    // wrap to 0 and loop forever. A range whose first unit is above its last adds nothing.
    for (unsigned unit = static_cast<unsigned>(first) & 0xFFFF; unit <= end; ++unit)
        Add(static_cast<wchar_t>(unit));
}

std::uint32_t* CUnicodeSet::PageFor(unsigned unit) {
    std::uint32_t*& page = m_pages[unit >> 10];
    if (!page) {
        void* block = AllocUnicodeSetPage();
        // The page must start cleared, or stray bits would count as members.
        std::memset(block, 0, kPageBytes);
        page = static_cast<std::uint32_t*>(block);
    }
    return page;
}

void CUnicodeSet::FreePages() noexcept {
    for (std::uint32_t*& page : m_pages) {
        if (page) {
            FreeUnicodeSetPage(page);
            // Cleared so that a second call, or the destructor, does not free the page again.
            page = nullptr;
        }
    }
}

// The predefined sets are function-local statics so that a static initialiser in any other
// source can use them; the object below builds them all before main regardless.

const CUnicodeSet& WhiteSpaceSet() {
    static const CUnicodeSet set{{L'\x0009', L'\x000D'}, {L'\x0020', L'\x0020'},
                                 {L'\x0085', L'\x0085'}, {L'\x00A0', L'\x00A0'},
                                 {L'\x1680', L'\x1680'}, {L'\x2000', L'\x200A'},
                                 {L'\x2028', L'\x2029'}, {L'\x202F', L'\x202F'},
                                 {L'\x205F', L'\x205F'}, {L'\x3000', L'\x3000'}};
    return set;
}

const CUnicodeSet& NameWhiteSpaceSet() {
    // The same ranges as WhiteSpaceSet except the no-break space U+00A0, which is left out.
    static const CUnicodeSet set{{L'\x0009', L'\x000D'}, {L'\x0020', L'\x0020'},
                                 {L'\x0085', L'\x0085'}, {L'\x1680', L'\x1680'},
                                 {L'\x2000', L'\x200A'}, {L'\x2028', L'\x2029'},
                                 {L'\x202F', L'\x202F'}, {L'\x205F', L'\x205F'},
                                 {L'\x3000', L'\x3000'}};
    return set;
}

const CUnicodeSet& DigitSet() {
    static const CUnicodeSet set(L"0123456789");
    return set;
}

const CUnicodeSet& InvalidPathCharSet() {
    static const CUnicodeSet set = [] {
        CUnicodeSet characters(L"*?<>:\"|\\/");
        // Adds the control characters. 0 is in neither part, so a terminator is not reported as a
        // member.
        characters.AddRange(L'\x0001', L'\x001F');
        return characters;
    }();
    return set;
}

namespace {

struct CPredefinedSetsBuilder {
    CPredefinedSetsBuilder() {
        WhiteSpaceSet();
        NameWhiteSpaceSet();
        DigitSet();
        InvalidPathCharSet();
    }
} s_predefinedSetsBuilder;

}  // namespace

}  // namespace Kst
