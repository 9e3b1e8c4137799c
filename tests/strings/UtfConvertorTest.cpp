/*
 * Checks the conversions between UTF-8, UTF-16 and UTF-32, which stop at the first unit they
 * cannot convert and report how much input they used and how much output they wrote. One table of
 * UTF-8 inputs drives both decoding tests, so UTF-16 and UTF-32 output must agree on where a text
 * stops being convertible. The other tests cover the opposite direction, output buffers that are
 * too small, and appending a single character. Inputs are built from numbers, so that zeros and
 * malformed sequences can be written plainly.
 */
#include "Errors.h"
#include "AnsiString.h"
#include "UnicodeString.h"
#include "UtfConvertor.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using namespace Kst;

namespace {

// Takes ints so that values above 0x7F need no casts in the tables. Appending one at a time also
// keeps zeros, which a string made from a literal would end at.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values)
        bytes += static_cast<char>(value);
    return bytes;
}

std::wstring Units(std::initializer_list<int> values) {
    std::wstring units;
    for (int value : values)
        units += static_cast<wchar_t>(value);
    return units;
}

// The expected result describes a prefix: consumed counts the UTF-8 bytes up to the first sequence
// that cannot be converted, and expected holds what those bytes give.
struct CDecodeRow {
    const char* name;
    std::string utf8;
    std::wstring expected;  // the UTF-16 of the convertible prefix
    int consumed;
};

const std::vector<CDecodeRow>& DecodeRows() {
    // A surrogate encoded in three bytes counts only as half of a pair: ED A0 BD and ED B8 80
    // together give D83D DE00, using six bytes. A high one without its partner is not consumed, so
    // "c" followed by ED A0 BD stops after 1. Overlong forms, values above 10FFFF and cut
    // sequences stop the conversion at their first byte, and a zero byte ends it too.
    static const std::vector<CDecodeRow> rows = {
        {"ascii", "A", Units({0x41}), 1},
        {"two bytes", Bytes({0xC3, 0xA9}), Units({0xE9}), 2},
        {"three bytes", Bytes({0xE2, 0x82, 0xAC}), Units({0x20AC}), 3},
        {"four bytes", Bytes({0xF0, 0x9F, 0x98, 0x80}), Units({0xD83D, 0xDE00}), 4},
        {"mixed", Bytes({'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}),
         Units({0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00}), 10},
        {"largest", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), Units({0xDBFF, 0xDFFF}), 4},
        {"overlong C0 80", Bytes({'a', 0xC0, 0x80}), Units({'a'}), 1},
        {"overlong E0 80 80", Bytes({0xE0, 0x80, 0x80}), Units({}), 0},
        {"overlong F0 8F", Bytes({0xF0, 0x8F, 0xBF, 0xBF}), Units({}), 0},
        {"lead F5", Bytes({'a', 0xF5, 0x80, 0x80, 0x80}), Units({'a'}), 1},
        {"above 10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), Units({}), 0},
        {"lone continuation", Bytes({0x80}), Units({}), 0},
        {"bad continuation", Bytes({0xC3, 0x41}), Units({}), 0},
        {"cut at the end", Bytes({'x', 0xE2, 0x82}), Units({'x'}), 1},
        {"lone low surrogate", Bytes({'b', 0xED, 0xB0, 0x80}), Units({'b'}), 1},
        {"surrogate pair as two sequences", Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80, 'z'}),
         Units({0xD83D, 0xDE00, 'z'}), 7},
        {"high surrogate at the end", Bytes({'c', 0xED, 0xA0, 0xBD}), Units({'c'}), 1},
        {"high surrogate before text", Bytes({0xED, 0xA0, 0xBD, 'A'}), Units({}), 0},
        {"two high surrogates", Bytes({0xED, 0xA0, 0xBD, 0xED, 0xA0, 0xBD}), Units({}), 0},
        {"plain ED", Bytes({0xED, 0x9F, 0xBF}), Units({0xD7FF}), 3},
        {"stops at 0", Bytes({'a', 0, 'b'}), Units({'a'}), 1},
        {"empty", "", Units({}), 0},
    };
    return rows;
}

using KstTest::ExpectInternalError;

}  // namespace

TEST(UtfConvertor, Utf8ToUtf16) {
    for (const CDecodeRow& row : DecodeRows()) {
        const int byteCount = static_cast<int>(row.utf8.size());
        EXPECT_EQ(static_cast<int>(row.expected.size()),
                  CUtfConvertor::Utf8ToUtf16Length(row.utf8.data(), byteCount))
            << row.name;

        wchar_t out[16];
        // The start value -5 is no possible count, so rows that convert nothing still show that
        // written was set to 0.
        int written = -5;
        EXPECT_EQ(row.consumed, CUtfConvertor::Utf8ToUtf16(row.utf8.data(), byteCount, out, 16,
                                                           written))
            << row.name;
        EXPECT_EQ(row.expected, std::wstring(out, static_cast<size_t>(written))) << row.name;

        // The old content has to be replaced and not extended, also in rows where nothing can be
        // converted.
        CUnicodeString text(L"old");
        EXPECT_EQ(row.consumed,
                  CUtfConvertor::Utf8ToUnicodeString(row.utf8.data(), byteCount, text))
            << row.name;
        EXPECT_EQ(row.expected, std::wstring(text.Ptr(), static_cast<size_t>(text.Length())))
            << row.name;
    }
}

TEST(UtfConvertor, Utf8ToUtf32) {
    for (const CDecodeRow& row : DecodeRows()) {
        // The expected code points are the UTF-16 of the row, paired back up.
        std::u32string expected;
        for (size_t i = 0; i < row.expected.size(); ++i) {
            char32_t unit = static_cast<char16_t>(row.expected[i]);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The step to the
                // next unit stays inside the string because each high surrogate in the table's
                // expected text has its low one behind it.
                unit = 0x10000 + ((unit - 0xD800) << 10) +
                       (static_cast<char16_t>(row.expected[++i]) - 0xDC00);
            }
            expected += unit;
        }
        char32_t out[16];
        int written = -5;
        EXPECT_EQ(row.consumed, CUtfConvertor::Utf8ToUtf32(row.utf8.data(),
                                                           static_cast<int>(row.utf8.size()),
                                                           out, 16, written))
            << row.name;
        // This one is an ASSERT because written is used below as a length and as an index into
        // out.
        ASSERT_EQ(static_cast<int>(expected.size()), written) << row.name;
        EXPECT_EQ(expected, std::u32string(out, static_cast<size_t>(written))) << row.name;
        EXPECT_EQ(0u, static_cast<unsigned>(out[written])) << row.name << ": terminator";
    }
}

TEST(UtfConvertor, SmallOutputGivesMinusOne) {
    const std::string utf8 = Bytes({'A', 0xF0, 0x9F, 0x98, 0x80});
    wchar_t wide[2];
    int written = 0;
    // Room for 'A' but not for the surrogate pair that follows.
    EXPECT_EQ(-1, CUtfConvertor::Utf8ToUtf16(utf8.data(), 5, wide, 2, written));
    // On failure written still tells how many units were stored, here the 'A'. The pair is not
    // split to fill the one place left.
    EXPECT_EQ(1, written);
    EXPECT_EQ(5, CUtfConvertor::Utf8ToUtf16(utf8.data(), 5, wide, 3, written));

    char narrow[4];
    const std::wstring text = Units({'A', 0xD83D, 0xDE00});
    // 'A' takes one byte and the pair four, so five are needed and four are offered; written again
    // counts just the finished character.
    EXPECT_EQ(-1, CUtfConvertor::Utf16ToUtf8(text.data(), 3, narrow, 4, written));
    EXPECT_EQ(1, written);

    // A UTF-32 result needs room for its terminator too.
    char32_t points[2];
    // Two code points and the terminator need three places. A single one fits in two, as the next
    // call shows.
    EXPECT_EQ(-1, CUtfConvertor::Utf8ToUtf32("ab", 2, points, 2, written));
    EXPECT_EQ(1, CUtfConvertor::Utf8ToUtf32("a", 1, points, 2, written));
    EXPECT_EQ(1, written);
}

TEST(UtfConvertor, Utf16ToUtf8) {
    struct Row {
        const char* name;
        std::wstring text;
        std::string expected;
        // Counted in UTF-16 units, not in bytes or characters: the first row uses 5 units for 4
        // characters and writes 10 bytes.
        int consumed;
    } rows[] = {
        {"shortest forms", Units({0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00}),
         Bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}), 5},
        {"high surrogate before a letter", Units({'x', 0xD83D, 0x0041}), "x", 1},
        {"high surrogate at the end", Units({'x', 0xD83D}), "x", 1},
        {"lone low surrogate", Units({'y', 0xDE00, 'z'}), "y", 1},
        {"stops at 0", Units({'a', 0, 'b'}), "a", 1},
        {"U+FFFF and U+07FF", Units({0xFFFF, 0x07FF}), Bytes({0xEF, 0xBF, 0xBF, 0xDF, 0xBF}), 2},
    };
    for (const Row& row : rows) {
        const int count = static_cast<int>(row.text.size());
        char out[32];
        int written = -5;
        EXPECT_EQ(row.consumed, CUtfConvertor::Utf16ToUtf8(row.text.data(), count, out, 32,
                                                           written))
            << row.name;
        EXPECT_EQ(row.expected, std::string(out, static_cast<size_t>(written))) << row.name;

        // As with the UTF-8 direction, the result has to replace the old text.
        CAnsiString result("old");
        EXPECT_EQ(row.consumed, CUtfConvertor::Utf16ToUtf8String(row.text.data(), count, result))
            << row.name;
        EXPECT_EQ(row.expected, std::string(result.Ptr(), static_cast<size_t>(result.Length())))
            << row.name;
    }
}

TEST(UtfConvertor, Utf32Conversions) {
    const char32_t points[] = {0x41, 0x1F600, 0x10FFFF, 0x110000, 0x42};
    char utf8[32];
    int written = 0;
    // 0x110000 lies just above the largest code point, so the conversion stops there and the 0x42
    // behind it is not reached. The three before it take 1 + 4 + 4 bytes.
    EXPECT_EQ(3, CUtfConvertor::Utf32ToUtf8(points, 5, utf8, 32, written));
    EXPECT_EQ(Bytes({0x41, 0xF0, 0x9F, 0x98, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}),
              std::string(utf8, static_cast<size_t>(written)));

    wchar_t utf16[8];
    EXPECT_EQ(3, CUtfConvertor::Utf32ToUtf16(points, 5, utf16, 8, written));
    EXPECT_EQ(Units({0x41, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF}),
              std::wstring(utf16, static_cast<size_t>(written)));

    // A UTF-32 value in the surrogate range is refused in both directions, leaving just the 0x41
    // consumed.
    const char32_t surrogate[] = {0x41, 0xD800, 0x42};
    EXPECT_EQ(1, CUtfConvertor::Utf32ToUtf16(surrogate, 3, utf16, 8, written));
    EXPECT_EQ(1, CUtfConvertor::Utf32ToUtf8(surrogate, 3, utf8, 32, written));

    char32_t back[8];
    const std::wstring text = Units({0x41, 0xD83D, 0xDE00, 0xDE00});
    // Three units give two code points; the second DE00 has no high surrogate before it and ends
    // the conversion. The zero at back[2] is the terminator.
    EXPECT_EQ(3, CUtfConvertor::Utf16ToUtf32(text.data(), 4, back, 8, written));
    ASSERT_EQ(2, written);
    EXPECT_EQ(0x1F600u, static_cast<unsigned>(back[1]));
    EXPECT_EQ(0u, static_cast<unsigned>(back[2]));
}

TEST(UtfConvertor, AppendUtf8Char) {
    CUnicodeString text(L"x");
    const std::string utf8 = Bytes({0xF0, 0x9F, 0x98, 0x80, 'A'});
    // byteCount goes in as the bytes available and comes back as the bytes used, the same number
    // that is returned. The 'A' behind the character is left for a later call.
    int byteCount = 5;
    EXPECT_EQ(4, CUtfConvertor::AppendUtf8Char(utf8.data(), byteCount, text));
    EXPECT_EQ(4, byteCount);
    EXPECT_EQ(Units({'x', 0xD83D, 0xDE00}), std::wstring(text.Ptr()));

    const std::string pair = Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80});
    byteCount = 6;
    // The two three-byte surrogates count as one character, so a single call uses all six bytes
    // and adds two units to the three already there.
    EXPECT_EQ(6, CUtfConvertor::AppendUtf8Char(pair.data(), byteCount, text));
    EXPECT_EQ(5, text.Length());

    // Cut short: nothing is appended.
    byteCount = 3;
    EXPECT_EQ(0, CUtfConvertor::AppendUtf8Char(utf8.data(), byteCount, text));
    EXPECT_EQ(0, byteCount);
    EXPECT_EQ(5, text.Length());

    // Having no bytes at all is an internal error, unlike a character cut short, which gives 0.
    // The text keeps its five units either way.
    byteCount = 0;
    ExpectInternalError(L"Src\\UtfConvertor", 264,
                        [&] { CUtfConvertor::AppendUtf8Char("a", byteCount, text); });
    EXPECT_EQ(5, text.Length());
}
