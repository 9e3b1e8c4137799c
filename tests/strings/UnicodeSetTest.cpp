// CUnicodeSet and the predefined character sets.
#include "UnicodeSet.h"

#include <gtest/gtest.h>

namespace {

using Kst::CUnicodeSet;

// The rows sit on the edges of ranges: U+000D is white space and U+000E is not, U+200A is and
// U+200B is not. The set for names differs from the general one in leaving out U+00A0.
TEST(UnicodeSet, PredefinedSetMembers) {
    struct Row {
        const char* set;
        // The sets are reached through functions, so a row stores the function and the loop calls
        // it.
        const CUnicodeSet& (*get)();
        wchar_t ch;
        bool member;
    } rows[] = {
        {"WhiteSpace", Kst::WhiteSpaceSet, L'\x0009', true},
        {"WhiteSpace", Kst::WhiteSpaceSet, L'\x000D', true},
        {"WhiteSpace", Kst::WhiteSpaceSet, L'\x000E', false},
        {"WhiteSpace", Kst::WhiteSpaceSet, L' ', true},
        {"WhiteSpace", Kst::WhiteSpaceSet, L'\x0085', true},
        {"WhiteSpace", Kst::WhiteSpaceSet, L'\x00A0', true},
        {"WhiteSpace", Kst::WhiteSpaceSet, L'\x1680', true},
        {"WhiteSpace", Kst::WhiteSpaceSet, L'\x200A', true},
        {"WhiteSpace", Kst::WhiteSpaceSet, L'\x200B', false},
        {"WhiteSpace", Kst::WhiteSpaceSet, L'\x2029', true},
        {"WhiteSpace", Kst::WhiteSpaceSet, L'\x202F', true},
        {"WhiteSpace", Kst::WhiteSpaceSet, L'\x205F', true},
        {"WhiteSpace", Kst::WhiteSpaceSet, L'\x3000', true},
        {"WhiteSpace", Kst::WhiteSpaceSet, L'\xFEFF', false},
        {"WhiteSpace", Kst::WhiteSpaceSet, L'\0', false},
        {"NameWhiteSpace", Kst::NameWhiteSpaceSet, L'\x00A0', false},
        {"NameWhiteSpace", Kst::NameWhiteSpaceSet, L'\x3000', true},
        {"NameWhiteSpace", Kst::NameWhiteSpaceSet, L'\t', true},
        {"Digit", Kst::DigitSet, L'0', true},
        {"Digit", Kst::DigitSet, L'9', true},
        {"Digit", Kst::DigitSet, L'a', false},
        {"Digit", Kst::DigitSet, L'\x0660', false},  // Arabic-Indic zero
        {"InvalidPathChar", Kst::InvalidPathCharSet, L'\x0001', true},
        {"InvalidPathChar", Kst::InvalidPathCharSet, L'\x001F', true},
        {"InvalidPathChar", Kst::InvalidPathCharSet, L'\0', false},
        {"InvalidPathChar", Kst::InvalidPathCharSet, L' ', false},
        {"InvalidPathChar", Kst::InvalidPathCharSet, L'.', false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.member, row.get().Contains(row.ch))
            << row.set << " U+" << std::hex << unsigned(row.ch);
    // Looping over a literal includes its terminating zero. The nine visible characters must
    // therefore be members, while the final 0 must not be.
    for (wchar_t ch : L"*?<>:\"|\\/")
        EXPECT_EQ(ch != 0, Kst::InvalidPathCharSet().Contains(ch)) << char(ch);
}

TEST(UnicodeSet, RangesAcrossPagesAndTheEdgesOfTheCodeSpace) {
    // The first range crosses from U+03FF to U+0400, where the high byte changes. The second ends
    // at the largest 16-bit value: a 16-bit counter compared with <= would wrap to 0 there and
    // never stop. The third has equal ends and holds exactly one character, zero.
    CUnicodeSet set{{L'\x03FE', L'\x0401'}, {L'\xFFFE', L'\xFFFF'}, {L'\0', L'\0'}};
    struct Row {
        wchar_t ch;
        bool member;
    } rows[] = {{L'\x03FD', false}, {L'\x03FE', true}, {L'\x03FF', true}, {L'\x0400', true},
                {L'\x0401', true},  {L'\x0402', false}, {L'\xFFFD', false}, {L'\xFFFE', true},
                {L'\xFFFF', true},  {L'\0', true},      {L'\x0001', false}};
    for (const Row& row : rows)
        EXPECT_EQ(row.member, set.Contains(row.ch)) << "U+" << std::hex << unsigned(row.ch);

    // A range whose first character lies above its last adds nothing; the ends are not swapped.
    CUnicodeSet reversed{{L'z', L'a'}};
    EXPECT_TRUE(reversed.IsEmpty());
}

TEST(UnicodeSet, CopiesAreIndependent) {
    CUnicodeSet original(L"abc");
    CUnicodeSet copy = original;
    // Changing the copy must not reach the original, so the two may not share storage that Add
    // modifies.
    copy.Add(L'\x4E00');
    EXPECT_TRUE(copy.Contains(L'a'));
    EXPECT_TRUE(copy.Contains(L'\x4E00'));
    EXPECT_FALSE(original.Contains(L'\x4E00'));

    CUnicodeSet assigned(L"xyz");
    // Assignment replaces the old members and does not merge them: 'b' arrives and 'x' disappears.
    assigned = original;
    EXPECT_TRUE(assigned.Contains(L'b'));
    EXPECT_FALSE(assigned.Contains(L'x'));
    // Assigning an empty set has to drop the members held so far.
    assigned = CUnicodeSet();
    EXPECT_TRUE(assigned.IsEmpty());
    EXPECT_FALSE(assigned.Contains(L'b'));

    EXPECT_TRUE(CUnicodeSet().IsEmpty());
    // The cast gives the null pointer its type, so the constructor taking text is chosen. Null
    // text counts as no characters.
    EXPECT_TRUE(CUnicodeSet(static_cast<const wchar_t*>(nullptr)).IsEmpty());
    // The original has been copied from twice and must still have its members.
    EXPECT_FALSE(original.IsEmpty());
}

}  // namespace
