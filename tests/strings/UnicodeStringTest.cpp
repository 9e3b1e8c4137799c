// CUnicodeString: buffer sizing and sharing, copy-on-write, search, editing and conversion.
#include "UnicodeString.h"

#include "Errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Kst {

// GoogleTest finds this printer by argument-dependent lookup, which is why it stands in namespace
// Kst beside CUnicodeString. testing::PrintToString uses it too. The loop runs to Length() and not
// to a terminator, so an embedded zero would show as \x0.
static void PrintTo(const CUnicodeString& text, std::ostream* stream) {
    *stream << "L\"";
    for (int i = 0; i < text.Length(); ++i) {
        wchar_t ch = text[i];
        // Units from 0x20 to 0x7E are written as they are, the rest as hex escapes, so U+00E9
        // shows as \xe9. Resetting to std::dec keeps later numbers in the same message decimal.
        if (ch >= 0x20 && ch < 0x7F)
            *stream << static_cast<char>(ch);
        else
            *stream << "\\x" << std::hex << static_cast<unsigned>(ch) << std::dec;
    }
    *stream << "\"";
}

}  // namespace Kst

namespace {

using Kst::CUnicodeString;

// Runs an operation that must raise an internal error and returns it (null when nothing or
// something else was thrown).
template <class Operation>
std::unique_ptr<Kst::CInternalError> CatchInternalError(Operation operation) {
    try {
        operation();
    } catch (Kst::CException* exception) {
        // The exception arrives as a pointer, so the handler owns the object. Holding it at once
        // deletes an exception of another kind when the cast below gives null.
        std::unique_ptr<Kst::CException> owner(exception);
        if (auto* error = dynamic_cast<Kst::CInternalError*>(exception)) {
            // The first owner has to let go before the returned pointer takes over, or both would
            // delete the same object.
            owner.release();
            return std::unique_ptr<Kst::CInternalError>(error);
        }
    }
    return nullptr;
}

// A text of n characters needs 2 * n + 14 bytes. Up to 128 this is rounded up to 32, 64 or 128: 9
// characters need exactly 32, 10 need 34 and get 64, 25 need exactly 64, 26 need 66 and get 128.
// From 58 characters, which need 130, the block has the exact size. The rows 9/10, 25/26 and 57/58
// stand on either side of a limit.
TEST(UnicodeStringBuffer, BlockSizesFollowTheAllocatorPools) {
    struct Row {
        int length;
        int blockSize;
    } rows[] = {{1, 32}, {9, 32}, {10, 64}, {25, 64}, {26, 128}, {57, 128}, {58, 130}, {200, 414}};
    for (const Row& row : rows) {
        CUnicodeString text(L'x', row.length);
        EXPECT_EQ(row.blockSize, text.GetBlockSize()) << "length " << row.length;
        EXPECT_EQ(row.length, text.Length());
        // The terminator sits at index length: it takes room in the block but is not counted by
        // Length().
        EXPECT_EQ(0, text.Ptr()[row.length]);
    }
}

TEST(UnicodeStringBuffer, GrowthIsExactInPoolsAndByAFifthOnTheHeap) {
    CUnicodeString text;
    // Single appends carry the text through the pool blocks until 57 characters fill the 128-byte
    // one to its last byte.
    for (int i = 0; i < 57; ++i)
        text += L'a';
    EXPECT_EQ(128, text.GetBlockSize());

    text += L'b';  // the 58th character leaves the pools with room for 57 + 57/5 = 68
    EXPECT_EQ(150, text.GetBlockSize());
    const wchar_t* before = text.Ptr();
    // These ten appends take the text from 58 to 68 characters, exactly the room of the 150-byte
    // block, so the 69th below is the first that needs another block.
    for (int i = 58; i < 68; ++i)
        text += L'c';
    EXPECT_EQ(before, text.Ptr()) << "room for 68 characters must not reallocate";
    text += L'd';
    EXPECT_NE(150, text.GetBlockSize());

    // A text made at 100 characters has no spare room: its block is 2 * 100 + 14 = 214 bytes. One
    // more character raises the room by a fifth to 120, which gives 254.
    CUnicodeString hundred(L'h', 100);
    hundred += L'!';
    EXPECT_EQ(2 * 120 + 14, hundred.GetBlockSize());
    EXPECT_EQ(101, hundred.Length());
    EXPECT_EQ(L'!', hundred[100]);
}

// Four ways to make an empty string must all end at the same address. The block size of 2 marks
// the static buffer, since the smallest allocated block in these tests has 32 bytes.
TEST(UnicodeStringBuffer, EmptyStringsShareOneStaticBuffer) {
    CUnicodeString byDefault;
    CUnicodeString fromEmptyText(L"");
    CUnicodeString fromZeroLength(L"abc", 0);
    CUnicodeString fromZeroCount(L'x', 0);
    EXPECT_EQ(byDefault.Ptr(), fromEmptyText.Ptr());
    EXPECT_EQ(byDefault.Ptr(), fromZeroLength.Ptr());
    EXPECT_EQ(byDefault.Ptr(), fromZeroCount.Ptr());
    // The count is only bounded from below: other empty strings alive at the time may hold the
    // same static buffer, so an exact number would depend on them.
    EXPECT_GE(byDefault.GetReferenceCount(), 2);
    EXPECT_EQ(2, byDefault.GetBlockSize());

    // The first write has to move to an allocated block. Written in place, the 'a' would turn up
    // in byDefault and in later default strings, which the next checks look at.
    fromEmptyText += L'a';
    EXPECT_EQ(32, fromEmptyText.GetBlockSize());
    EXPECT_EQ(L"a", fromEmptyText);
    EXPECT_TRUE(byDefault.IsEmpty());
    EXPECT_EQ(0, byDefault.Ptr()[0]);
    EXPECT_EQ(byDefault.Ptr(), CUnicodeString().Ptr());

    // Operations that change nothing on an empty string do not allocate.
    byDefault.Append(L"", 0);
    // An edit that took a private buffer before looking at the length would leave an allocated
    // block here; the size still being 2 shows that none did.
    byDefault.MakeUpper();
    byDefault.Trim();
    byDefault.Empty();
    EXPECT_EQ(2, byDefault.GetBlockSize());
}

// Empty() depends on the reference count. A sole holder is cut to length 0 in place and keeps its
// block for reuse. A sharer lets go and moves to the static buffer, which leaves the other holder
// its text and a count of 1.
TEST(UnicodeStringBuffer, EmptyKeepsAUniqueBufferAndDropsASharedOne) {
    CUnicodeString unique(L"unique text");
    const wchar_t* buffer = unique.Ptr();
    unique.Empty();
    EXPECT_TRUE(unique.IsEmpty());
    EXPECT_EQ(buffer, unique.Ptr());

    CUnicodeString shared(L"shared");
    CUnicodeString copy = shared;
    copy.Empty();
    EXPECT_EQ(CUnicodeString().Ptr(), copy.Ptr());
    EXPECT_EQ(L"shared", shared);
    EXPECT_EQ(1, shared.GetReferenceCount());
}

TEST(UnicodeStringBuffer, GetBufferSetLengthAndReleaseBuffer) {
    CUnicodeString text(L"abc");
    CUnicodeString copy = text;
    // GetBuffer(10) gives room for ten characters and puts a zero at index 10, so a caller who
    // fills all ten still has a terminated text.
    wchar_t* chars = copy.GetBuffer(10);
    EXPECT_NE(text.Ptr(), copy.Ptr()) << "GetBuffer must unshare";
    EXPECT_EQ(3, copy.Length()) << "GetBuffer leaves the length";
    EXPECT_EQ(0, chars[10]);
    wcscpy(chars, L"hello");
    // Called without a length, ReleaseBuffer takes it from the terminator that wcscpy wrote, here
    // 5. Until then Length() still says 3.
    copy.ReleaseBuffer();
    EXPECT_EQ(L"hello", copy);
    EXPECT_EQ(5, copy.Length());
    EXPECT_EQ(L"abc", text);

    chars = copy.GetBuffer(8);
    wcscpy(chars, L"12345678");
    // SetLength takes the count from the caller instead of looking for a terminator, so it can cut
    // the eight characters written to four.
    copy.SetLength(4);
    EXPECT_EQ(L"1234", copy);

    // Writing past the old length and keeping it still terminates the text.
    CUnicodeString same(L"xyz");
    wcscpy(same.GetBuffer(6), L"uvwxyz");
    // The length is 3 before and after. A shortcut for an equal length would leave 'x' at index 3
    // where the terminator belongs.
    same.SetLength(3);
    EXPECT_EQ(L"uvw", same);

    CUnicodeString reserved(L"ab");
    reserved.Reserve(100);
    EXPECT_EQ(2 * 100 + 14, reserved.GetBlockSize());
    EXPECT_EQ(L"ab", reserved);
    // Reserve asks for a minimum: a request smaller than the room at hand neither shrinks nor
    // moves the block.
    reserved.Reserve(3);
    EXPECT_EQ(2 * 100 + 14, reserved.GetBlockSize());
}

TEST(UnicodeStringSharing, CopiesShareUntilWritten) {
    CUnicodeString original(L"shared text");
    CUnicodeString copy = original;
    EXPECT_EQ(original.Ptr(), copy.Ptr());
    EXPECT_EQ(2, original.GetReferenceCount());

    // The first write to a shared buffer gives copy its own, so both counts fall from 2 to 1 and
    // original keeps its text.
    copy.SetAt(0, L'S');
    EXPECT_EQ(L"shared text", original);
    EXPECT_EQ(L"Shared text", copy);
    EXPECT_EQ(1, original.GetReferenceCount());
    EXPECT_EQ(1, copy.GetReferenceCount());

    CUnicodeString assigned;
    assigned = original;
    // Self-assignment must not lose the buffer on the way; the pointer check that follows shows
    // that assigned still shares it with original.
    assigned = assigned;
    EXPECT_EQ(original.Ptr(), assigned.Ptr());
    assigned.MakeUpper();
    EXPECT_EQ(L"shared text", original);
}

// Sixteen writers at once take, edit and drop strings whose buffers start out shared between them,
// so reference counts change from several threads together. A lost update would free a buffer too
// early or leave a final count other than 1.
TEST(UnicodeStringSharing, CopiesModifiedInOtherThreadsLeaveTheOriginalIntact) {
    const CUnicodeString small(L"small");
    const CUnicodeString large(L'L', 500);
    std::vector<CUnicodeString> copies;
    std::thread copier([&] {
        for (int i = 0; i < 8; ++i) {
            copies.push_back(small);
            copies.push_back(large);
        }
    });
    // Joining before the count is read makes the copier's changes visible here and keeps the
    // number fixed: eight copies and small itself make 9.
    copier.join();
    EXPECT_EQ(9, small.GetReferenceCount());

    std::vector<std::thread> writers;
    // Each thread gets a reference to its own element. The vector is not resized while the writers
    // run, so the references stay valid, and what the threads share is the character buffers, not
    // the string objects.
    for (CUnicodeString& copy : copies) {
        writers.emplace_back([&copy] {
            for (int round = 0; round < 2000; ++round) {
                CUnicodeString local = copy;
                // This append is the write that parts local from copy; the two edits after it work
                // on a private buffer. In the first round "small" becomes "small+" and then
                // "#mall+".
                local += L'+';
                local.SetAt(0, L'#');
                local.MakeLower();
                // Round 0 already writes back, so from then on the element no longer holds the
                // original's buffer, which is why the counts end at 1. Mid cuts the '+' off again,
                // so the length stays 5 for "small" and 500 for the large text.
                if (round % 100 == 0)
                    copy = local.Mid(0, copy.Length());
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();

    EXPECT_EQ(L"small", small);
    // MakeLower turned the writers' copies to 'l', so a write that reached the shared buffer would
    // show up in large.
    EXPECT_EQ(CUnicodeString(L'L', 500), large);
    EXPECT_EQ(1, small.GetReferenceCount());
    EXPECT_EQ(1, large.GetReferenceCount());
    EXPECT_EQ(L'#', copies[0][0]);
}

TEST(UnicodeStringPieces, MidSharesTheWholeAndCopiesParts) {
    CUnicodeString text(L"0123456789");
    CUnicodeString whole = text.Mid(0, text.Length());
    EXPECT_EQ(text.Ptr(), whole.Ptr());
    EXPECT_EQ(2, text.GetReferenceCount());
    // A part of length 0 comes from the static empty buffer and costs no allocation.
    EXPECT_EQ(CUnicodeString().Ptr(), text.Mid(3, 0).Ptr());
    EXPECT_EQ(L"345", text.Mid(3, 3));
    // Without a count Mid runs to the end. A start equal to the length is allowed and gives an
    // empty string.
    EXPECT_EQ(L"789", text.Mid(7));
    EXPECT_EQ(L"", text.Mid(10));
}

// When no separator is found, both directions return the whole text and not an empty one. Equal
// pointers show that this result shares the buffer instead of copying it.
TEST(UnicodeStringPieces, BeforeAndAfter) {
    const CUnicodeString path(L"C:\\dir\\file.ext");
    Kst::CUnicodeSet separators(L"\\/");
    EXPECT_EQ(L"C:", path.BeforeFirst(L'\\'));
    EXPECT_EQ(path.Ptr(), path.BeforeFirst(L'|').Ptr());
    // The text argument is a set of characters, not a sequence: ':' at 1 comes before the
    // backslash at 2, so one character is left.
    EXPECT_EQ(L"C", path.BeforeFirstOf(L":\\"));
    EXPECT_EQ(L"C:", path.BeforeFirstOf(separators));
    EXPECT_EQ(path.Ptr(), path.BeforeFirstOf(L"?*").Ptr());
    EXPECT_EQ(L"ext", path.AfterLast(L'.'));
    EXPECT_EQ(path.Ptr(), path.AfterLast(L'|').Ptr());
    EXPECT_EQ(L"ext", path.AfterLastOf(L".\\"));
    EXPECT_EQ(L"file.ext", path.AfterLastOf(separators));
    EXPECT_EQ(path.Ptr(), path.AfterLastOf(Kst::DigitSet()).Ptr());
    // Here the separator is found as the last character, so nothing follows it and the result is
    // empty, unlike the case where it is missing.
    EXPECT_EQ(L"", CUnicodeString(L"a\\").AfterLast(L'\\'));
}

TEST(UnicodeStringSearch, FindFamily) {
    // The dot is at 5, the two switches start at 10 and 21, and the length is 31. A search from 11
    // therefore skips the first switch.
    const CUnicodeString text(L"setup.exe /Uninstall /uninstall");
    EXPECT_EQ(10, text.FindNoCase(L"/UNINSTALL"));
    EXPECT_EQ(21, text.FindNoCase(L"/UNINSTALL", 11));
    EXPECT_EQ(-1, text.Find(L"/UNINSTALL"));
    EXPECT_EQ(21, text.Find(L"/uninstall"));
    EXPECT_EQ(5, text.Find(L'.'));
    EXPECT_EQ(-1, text.Find(L'.', 6));
    EXPECT_EQ(3, text.Find(L"up"));
    EXPECT_EQ(5, text.FindOneOf(Kst::CUnicodeSet(L"/.")));
    EXPECT_EQ(-1, text.FindOneOf(Kst::DigitSet()));
    EXPECT_EQ(L"setup.exe /Uninstall /uninstall", text) << "FindNoCase must not change the text";
    // The second argument is an exclusive end that the whole match has to respect. Ten characters
    // at 21 end at 31 and just fit; with an end of 30 they do not, and the search goes back to 10.
    EXPECT_EQ(21, text.ReverseFindNoCase(L"/UNINSTALL", text.Length()));
    EXPECT_EQ(10, text.ReverseFindNoCase(L"/UNINSTALL", 30));
}

TEST(UnicodeStringSearch, ReverseFindEdges) {
    const CUnicodeString text(L"abcabc");
    // The end is exclusive: "bc" at 4 ends at 6, so an end of 5 leaves the one at 1. An empty
    // pattern matches at the end itself. The spans return a count from their start, not an index:
    // from 2 the set "abc" covers 4 units, while the index behind them would be 6.
    struct Row {
        const char* name;
        int actual;
        int expected;
    } rows[] = {
        {"char, end 0", text.ReverseFind(L'a', 0), -1},
        {"char, end length", text.ReverseFind(L'a', 6), 3},
        {"char, end at match", text.ReverseFind(L'a', 3), 0},
        {"char, missing", text.ReverseFind(L'z', 6), -1},
        {"empty text, end 5", text.ReverseFind(L"", 5), 5},
        {"text ending at end", text.ReverseFind(L"bc", 6), 4},
        {"text must end before end", text.ReverseFind(L"bc", 5), 1},
        {"text longer than end", text.ReverseFind(L"abca", 3), -1},
        {"text at start", text.ReverseFind(L"abc", 3), 0},
        {"one of chars", text.ReverseFindOneOf(L"ab", 6), 4},
        {"one of chars, end 0", text.ReverseFindOneOf(L"ab", 0), -1},
        {"one of set", text.ReverseFindOneOf(Kst::CUnicodeSet(L"a"), 3), 0},
        {"span including", text.SpanIncluding(Kst::CUnicodeSet(L"ab"), 0), 2},
        {"span including at end", text.SpanIncluding(Kst::CUnicodeSet(L"abc"), 2), 4},
        {"span excluding", text.SpanExcluding(Kst::CUnicodeSet(L"c"), 3), 2},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, row.actual) << row.name;
}

TEST(UnicodeStringSearch, Comparisons) {
    const CUnicodeString text(L"Hello");
    EXPECT_EQ(0, text.Compare(CUnicodeString(L"Hello")));
    // Compare gives exactly -1, 0 or 1. 'l' sorts before 'p' at index 3, and below a text is
    // greater than its own prefix.
    EXPECT_EQ(-1, text.Compare(CUnicodeString(L"Help")));
    EXPECT_EQ(1, text.Compare(CUnicodeString(L"Hell")));
    // Ordinal on unsigned code units: U+E000 sorts after ASCII.
    EXPECT_EQ(1, CUnicodeString(L"\xE000").Compare(CUnicodeString(L"z")));
    EXPECT_TRUE(text == L"Hello");
    EXPECT_TRUE(L"Hello" == text);
    EXPECT_TRUE(text != L"hello");
    EXPECT_TRUE(text != CUnicodeString(L"Hello!"));
    EXPECT_EQ(0, text.CompareNoCase(L"hELLO"));
    // For CompareNoCase just the sign is checked, so callers should not count on the values -1 and
    // 1.
    EXPECT_LT(text.CompareNoCase(CUnicodeString(L"HELP")), 0);
    EXPECT_GT(text.CompareNoCase(L"a"), 0);
    // The count limits the comparison: "el" equals the two characters from index 1, and a third
    // one would compare 'l' with 'x'.
    EXPECT_EQ(0, text.CompareSubstring(1, L"elx", 2));
    EXPECT_NE(0, text.CompareSubstring(1, L"elx", 3));
    EXPECT_EQ(0, text.CompareSubstringNoCase(2, L"LLO", 3));
    EXPECT_TRUE(CUnicodeString::IsWhiteSpace(L'\x3000'));
    EXPECT_FALSE(CUnicodeString::IsWhiteSpace(L'x'));
}

// The hash starts at 0 and does hash * 33 + unit for each character, which gives 0 for an empty
// text and the character itself for a single one.
TEST(UnicodeStringSearch, HashKey) {
    EXPECT_EQ(0u, CUnicodeString().HashKey());
    EXPECT_EQ(unsigned(L'a'), CUnicodeString(L"a").HashKey());
    EXPECT_EQ((unsigned(L'a') * 33 + L'b') * 33 + L'c', CUnicodeString(L"abc").HashKey());
    // The unit 0xFFFF must enter as 65535. Taken as a signed 16-bit value it would count as -1 and
    // give another result.
    unsigned expected = 0xFFFF;
    for (int i = 1; i < 8; ++i)
        expected = expected * 33 + 0xFFFF;  // wraps in 32 bits
    EXPECT_EQ(expected, CUnicodeString(L'\xFFFF', 8).HashKey());
    // Every length up to a few steps of four units and the remainders after them.
    std::wstring text;
    for (int length = 1; length <= 21; ++length) {
        // Odd lengths add a large unit, such as 0xFFFF - 977 at length 1, and even lengths a small
        // one, such as 'c' at length 2. High and low units thus fall on different places as the
        // text grows.
        text += static_cast<wchar_t>(length % 2 ? 0xFFFF - length * 977 : L'a' + length);
        // This loop takes one unit at a time, so it gives the reference value however HashKey
        // groups the units.
        unsigned plain = static_cast<unsigned>(text[0]);
        for (int i = 1; i < length; ++i)
            plain = plain * 33 + static_cast<unsigned>(text[i]);
        EXPECT_EQ(plain, CUnicodeString(text.c_str()).HashKey()) << length << " units";
    }
}

TEST(UnicodeStringEditing, InsertDeleteReplace) {
    CUnicodeString text(L"hello world");
    text.Insert(5, L",", 1);
    EXPECT_EQ(L"hello, world", text);
    text.Insert(0, CUnicodeString(L">> "));
    EXPECT_EQ(L">> hello, world", text);
    text.Insert(text.Length(), L"!", 1);
    EXPECT_EQ(L">> hello, world!", text);
    // A count of 0 inserts nothing, even though the pointer leads to a non-empty text.
    text.Insert(2, L"ignored", 0);
    text.Delete(0, 3);
    EXPECT_EQ(L"hello, world!", text);
    text.Delete(5, 0);
    // Seven characters from index 5 are ", world", which leaves "hello" and the final "!".
    text.Delete(5, 7);
    EXPECT_EQ(L"hello!", text);
    text.Replace(0, 5, L"bye");
    EXPECT_EQ(L"bye!", text);
    text.Replace(3, 1, L", see you", 9);
    EXPECT_EQ(L"bye, see you", text);
    text.Replace(3, 9, L"", 0);
    EXPECT_EQ(L"bye", text);
    EXPECT_EQ(3, text.Length());

    CUnicodeString shared = text;
    // Deleting is a write too: shared takes its own buffer before the characters move, and text
    // keeps all three.
    shared.Delete(0, 1);
    EXPECT_EQ(L"bye", text);
    EXPECT_EQ(L"ye", shared);
}

// In these cases the source points into the string being edited. The edit can move its characters
// or give up their block before they are read, so the expected results are those of a source
// copied out beforehand.
TEST(UnicodeStringEditing, SourcesInsideTheOwnBuffer) {
    CUnicodeString text(L"abc");
    text += text;
    EXPECT_EQ(L"abcabc", text);
    text.Append(text.Ptr() + 1, 2);
    EXPECT_EQ(L"abcabcbc", text);

    CUnicodeString heap(L'x', 60);
    heap.SetAt(0, L'y');
    heap.Append(heap);  // reallocates while reading its own characters
    EXPECT_EQ(120, heap.Length());
    EXPECT_EQ(L'y', heap[60]);

    CUnicodeString inserted(L"0123");
    // The source is "23" at index 2. Making room at 1 shifts "123" two places to the right, so
    // reading through the old offset after the shift would pick up other characters. The result is
    // "0" + "23" + "123".
    inserted.Insert(1, inserted.Ptr() + 2, 2);
    EXPECT_EQ(L"023123", inserted);
    // The source is now the final "23" at index 4. One character gives way to two, so the tail
    // "23123" moves while the source lies in it.
    inserted.Replace(0, 1, inserted.Ptr() + 4, 2);
    EXPECT_EQ(L"2323123", inserted);

    CUnicodeString assigned(L"  keep me");
    CUnicodeString sharer = assigned;
    assigned.Assign(assigned.Ptr() + 2, 4);
    EXPECT_EQ(L"keep", assigned);
    EXPECT_EQ(L"  keep me", sharer);
    // By now assigned has a buffer of its own, so sharer is the sole holder and assigns from its
    // own block; "me" starts at index 7.
    sharer.Assign(sharer.Ptr() + 7, 2);
    EXPECT_EQ(L"me", sharer);
    sharer.Assign(L"other", 0);
    EXPECT_TRUE(sharer.IsEmpty());
}

// The scan goes left to right and goes on behind each match, never into the text it has just put
// in: "aaaa" with "aa" to "a" gives "aa", not "a", and "aaa" with "aa" to "b" leaves the third
// 'a'.
TEST(UnicodeStringEditing, ReplaceAll) {
    struct Row {
        const wchar_t* text;
        const wchar_t* from;
        const wchar_t* to;
        const wchar_t* expected;
    } rows[] = {
        {L"aaaa", L"aa", L"a", L"aa"},
        {L"banana", L"a", L"", L"bnn"},
        {L"a.b.c", L".", L"::", L"a::b::c"},
        {L"abab", L"ab", L"abab", L"abababab"},
        {L"xyz", L"q", L"r", L"xyz"},
        {L"%INSTALLDIR%\\bin", L"%INSTALLDIR%", L"C:\\Program Files", L"C:\\Program Files\\bin"},
        {L"ab", L"abc", L"x", L"ab"},
        {L"aaa", L"aa", L"b", L"ba"},
        {L"abab", L"ab", L"ba", L"baba"},  // same length: replaced text is not scanned again
        {L"ab", L"ab", L"", L""},
    };
    for (const Row& row : rows) {
        CUnicodeString text(row.text);
        // The second holder makes the buffer shared, so a replacement done in place would change
        // copy as well.
        CUnicodeString copy = text;
        text.ReplaceAll(row.from, row.to);
        EXPECT_EQ(row.expected, text) << "'" << testing::PrintToString(CUnicodeString(row.text))
                                      << "' from " << testing::PrintToString(CUnicodeString(row.from));
        EXPECT_EQ(row.text, copy);
    }

    // The four calls go through the overloads for char to char, char to text, text to char and set
    // to char, each on the result of the one before.
    CUnicodeString chars(L"a-b-c");
    chars.ReplaceAll(L'-', L'+');
    EXPECT_EQ(L"a+b+c", chars);
    chars.ReplaceAll(L'+', L"--");
    EXPECT_EQ(L"a--b--c", chars);
    chars.ReplaceAll(L"--", L'_');
    EXPECT_EQ(L"a_b_c", chars);
    chars.ReplaceAll(Kst::CUnicodeSet(L"ac"), L'#');
    EXPECT_EQ(L"#_b_#", chars);

    CUnicodeString untouched(L"abc");
    CUnicodeString sharer = untouched;
    untouched.ReplaceAll(L'x', L'y');
    untouched.ReplaceAll(Kst::CUnicodeSet(), L'y');
    untouched.ReplaceAll(L"xyz", L"");
    EXPECT_EQ(sharer.Ptr(), untouched.Ptr()) << "no match must not copy";
}

// Against a plain left-to-right replacement over random texts of two letters, where matches
// crowd and overlap: longer, shorter and equal replacements, and deletion.
TEST(UnicodeStringEditing, ReplaceAllAgreesWithAPlainReplacement) {
    // The fixed seed makes the generator give the same sequence in each run, so a failing round
    // can be repeated.
    std::mt19937 random(20261216);
    auto randomText = [&random](int maxLength) {
        std::wstring text(static_cast<size_t>(random() % (maxLength + 1)), L'a');
        for (wchar_t& ch : text)
            ch = random() % 2 ? L'a' : L'b';
        return text;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::wstring text = randomText(40);
        std::wstring from = randomText(3);
        // An empty pattern raises an internal error in ReplaceAll, so a drawn empty text is turned
        // into a one-letter pattern.
        if (from.empty())
            from = L"a";
        const std::wstring to = randomText(4);

        std::wstring expected;
        for (size_t position = 0; position < text.size();) {
            // Near the end compare sees a tail shorter than the pattern, which cannot be equal, so
            // position never passes the end of the text.
            if (text.compare(position, from.size(), from) == 0) {
                expected += to;
                position += from.size();
            } else {
                expected += text[position++];
            }
        }
        CUnicodeString replaced(text.c_str());
        replaced.ReplaceAll(from.c_str(), to.c_str());
        ASSERT_EQ(expected, std::wstring(replaced.Ptr(), static_cast<size_t>(replaced.Length())))
            << "'" << std::string(text.begin(), text.end()) << "' from '"
            << std::string(from.begin(), from.end()) << "' to '" << std::string(to.begin(), to.end())
            << "'";
    }
}

// ReplaceAll takes its buffer as every edit does: a unique buffer whose block holds the result
// keeps it, a growing one gets its block by the growth rule, and a shrinking shared one is
// copied at its current length.
TEST(UnicodeStringEditing, ReplaceAllEditsInTheBlockThatHoldsTheResult) {
    const std::wstring twenty = L"abcdefghijabcdefghij";  // a 64-byte block: room for 25
    // The results from the 20-character text have 14, 16, 20 and 24 characters, all within the
    // room for 25. The heap text shrinks from 302 to 152 characters and still keeps its larger
    // block.
    struct Row {
        const char* name;
        std::wstring text;
        const wchar_t* from;
        const wchar_t* to;
        std::wstring expected;
    } rows[] = {
        {"deleting", twenty, L"bcd", L"", L"aefghijaefghij"},
        {"shrinking", twenty, L"bcd", L"-", L"a-efghija-efghij"},
        {"same length", twenty, L"bcd", L"BCD", L"aBCDefghijaBCDefghij"},
        {"growing within the block", twenty, L"j", L"[j]", L"abcdefghi[j]abcdefghi[j]"},
        {"heap text shrinking", std::wstring(300, L'x') + L"yy", L"xx", L"x",
         std::wstring(150, L'x') + L"yy"},
    };
    for (const Row& row : rows) {
        CUnicodeString text(row.text.c_str());
        // The address and size are taken before the edit; an equal pointer afterwards shows that
        // the result was built in the same block.
        const wchar_t* buffer = text.Ptr();
        const int blockSize = text.GetBlockSize();
        text.ReplaceAll(row.from, row.to);
        EXPECT_EQ(row.expected, std::wstring(text.Ptr(), static_cast<size_t>(text.Length())))
            << row.name;
        EXPECT_EQ(buffer, text.Ptr()) << row.name << ": the block holds the result";
        EXPECT_EQ(blockSize, text.GetBlockSize()) << row.name;
    }

    struct Growth {
        const char* name;
        int length;
        int blockSize;
    } growths[] = {
        {"out of the pools", 57, 2 * 68 + 14},  // 58 characters: room for 57 + 57/5
        {"on the heap", 100, 2 * 120 + 14},     // 101 characters: room for 100 + 100/5
    };
    for (const Growth& growth : growths) {
        // The single match is the last character, so the text grows by exactly one and has to
        // leave a block that was full.
        CUnicodeString text((std::wstring(static_cast<size_t>(growth.length) - 1, L'a') + L"!").c_str());
        text.ReplaceAll(L"!", L"!?");
        EXPECT_EQ(growth.blockSize, text.GetBlockSize()) << growth.name;
        EXPECT_EQ(growth.length + 1, text.Length()) << growth.name;
        // The new length is growth.length + 1, so its last three characters start at growth.length
        // - 2. This checks the end of the text after the move to a new block.
        EXPECT_EQ(0, wcscmp(L"a!?", text.Ptr() + growth.length - 2)) << growth.name;
    }

    // Twelve characters need 38 bytes and get 64, while the four that remain would fit in 32. The
    // 64 therefore shows that the copy was sized before the replacement.
    CUnicodeString shared(L"abcabcabcabc");  // 12 characters: a 64-byte block
    CUnicodeString copy = shared;
    shared.ReplaceAll(L"bc", L"");
    EXPECT_EQ(L"aaaa", shared);
    EXPECT_EQ(64, shared.GetBlockSize()) << "a shared text is copied at its current length";
    EXPECT_EQ(L"abcabcabcabc", copy);
}

TEST(UnicodeStringEditing, ReplaceAllWithAnEmptyPatternIsAnInternalError) {
    struct Row {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so the table can hold one
        // call for each overload.
        void (*operation)(CUnicodeString&);
        int line;
    } rows[] = {
        {"text by text", [](CUnicodeString& s) { s.ReplaceAll(L"", L"x"); }, 740},
        {"text by char", [](CUnicodeString& s) { s.ReplaceAll(L"", L'x'); }, 791},
    };
    for (const Row& row : rows) {
        CUnicodeString text(L"unchanged");
        auto error = CatchInternalError([&] { row.operation(text); });
        ASSERT_TRUE(error) << row.name;
        EXPECT_STREQ(L"Src\\UnicodeString", error->GetFile()) << row.name;
        EXPECT_EQ(row.line, error->GetLine()) << row.name;
        EXPECT_EQ(0, error->GetKind()) << row.name;
        // The pattern is rejected before any edit, so the text survives the error.
        EXPECT_EQ(L"unchanged", text) << row.name;
    }
}

TEST(UnicodeStringEditing, CaseReverseAndTrim) {
    CUnicodeString text(L"MiXeD 123");
    text.MakeUpper();
    EXPECT_EQ(L"MIXED 123", text);
    text.MakeLower();
    EXPECT_EQ(L"mixed 123", text);
    text.MakeReverse();
    EXPECT_EQ(L"321 dexim", text);

    struct Row {
        const wchar_t* text;
        const wchar_t* left;
        const wchar_t* right;
        const wchar_t* both;
    } rows[] = {
        {L"  a b \t", L"a b \t", L"  a b", L"a b"},
        {L"\x3000\x00A0x\x2028\x0085", L"x\x2028\x0085", L"\x3000\x00A0x", L"x"},
        {L" \r\n\v\f ", L"", L"", L""},
        {L"\x200Bx", L"\x200Bx", L"\x200Bx", L"\x200Bx"},  // zero-width space is not white
    };
    for (const Row& row : rows) {
        // Each trim gets a string of its own from the row, so the three results do not build on
        // each other.
        CUnicodeString left(row.text), right(row.text), both(row.text);
        left.TrimLeft();
        right.TrimRight();
        both.Trim();
        std::string name = testing::PrintToString(CUnicodeString(row.text));
        EXPECT_EQ(row.left, left) << name;
        EXPECT_EQ(row.right, right) << name;
        EXPECT_EQ(row.both, both) << name;
    }

    // With a second holder, a Trim that took a private buffer before finding nothing to remove
    // would show up as a changed pointer.
    CUnicodeString clean(L"clean");
    CUnicodeString sharer = clean;
    clean.Trim();
    EXPECT_EQ(sharer.Ptr(), clean.Ptr()) << "nothing to trim must keep the buffer";
}

TEST(UnicodeStringEditing, Concatenation) {
    CUnicodeString left(L"left");
    EXPECT_EQ(L"left-right", left + L"-" + CUnicodeString(L"right"));
    EXPECT_EQ(L">left", L">" + left);
    EXPECT_EQ(L"left!", left + L'!');
    EXPECT_EQ(CUnicodeString().Ptr(), (CUnicodeString() + CUnicodeString()).Ptr());
    // The result of a concatenation is sized for exactly 30 + 70 characters, without the extra
    // fifth that growth by appending adds.
    CUnicodeString exact = CUnicodeString(L'a', 30) + CUnicodeString(L'b', 70);
    EXPECT_EQ(2 * 100 + 14, exact.GetBlockSize());
    EXPECT_EQ(100, exact.Length());
}

TEST(UnicodeStringConversion, FromNarrowText) {
    // The same é comes from a different byte in 1252 and 437 and from two bytes in UTF-8. An
    // invalid UTF-8 byte becomes U+FFFD instead of raising an error. The literal is split before
    // "b" because b would otherwise be read as another hex digit.
    struct Row {
        const char* text;
        unsigned codePage;
        const wchar_t* expected;
    } rows[] = {
        {"caf\xE9", 1252, L"caf\x00E9"},
        {"caf\x82", 437, L"caf\x00E9"},
        {"caf\xC3\xA9", CP_UTF8, L"caf\x00E9"},
        {"a\xFF" "b", CP_UTF8, L"a\xFFFD" "b"},
        {"", 1252, L""},
        {"\x82\xA0", 932, L"\x3042"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, CUnicodeString(row.text, row.codePage)) << row.text;
    EXPECT_EQ(CUnicodeString().Ptr(), CUnicodeString(static_cast<const char*>(nullptr)).Ptr());
    EXPECT_EQ(L"plain", CUnicodeString("plain"));
}

TEST(UnicodeStringConversion, InvalidNarrowTextIsAnInternalErrorWithTheLastError) {
    // In code page 932 the byte 0x82 begins a two-byte character, so alone it cannot be converted.
    // Unlike the bad UTF-8 byte above, this raises an error: kind 1, with the system error code,
    // where the empty-pattern errors have kind 0.
    auto error = CatchInternalError([] { CUnicodeString text("\x82", 932); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(L"Src\\UnicodeString", error->GetFile());
    EXPECT_EQ(154, error->GetLine());
    EXPECT_EQ(1, error->GetKind());
    EXPECT_EQ(DWORD(ERROR_NO_UNICODE_TRANSLATION), error->GetErrorCode());
}

// The code pages whose conversions take no flags, with their neighbours, which take them: most
// of these code pages are missing under Wine, so a conversion cannot show the decision.
TEST(UnicodeStringConversion, CodePagesThatTakeNoFlags) {
    const unsigned withoutFlags[] = {42,    50220, 50221, 50222, 50225, 50227, 50229, 52936,
                                     54936, 57002, 57003, 57004, 57005, 57006, 57007, 57008,
                                     57009, 57010, 57011, 65000, 65001};
    // The neighbours pin down both ends of each run: 57001 and 57012 enclose 57002 to 57011, and
    // 50223, 50224, 50226 and 50228 lie in the gaps between listed pages. A range test drawn too
    // wide would fail here.
    const unsigned withFlags[] = {41,    43,    437,   932,   1252,  50219, 50223, 50224,
                                  50226, 50228, 50230, 52935, 52937, 54935, 54937, 57001,
                                  57012, 64999, 65002};
    for (unsigned codePage : withoutFlags)
        EXPECT_TRUE(Kst::StringDetail::CodePageTakesNoFlags(codePage)) << "code page " << codePage;
    for (unsigned codePage : withFlags)
        EXPECT_FALSE(Kst::StringDetail::CodePageTakesNoFlags(codePage)) << "code page " << codePage;
}

}  // namespace
