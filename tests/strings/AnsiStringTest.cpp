// CAnsiString: its own buffer sizes and empty buffer, the narrow routines and white space, and
// the code-page conversions.
#include "AnsiString.h"

#include "Errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace Kst {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of CAnsiString. Failure messages then show each byte outside printable ASCII in hex, for example
// \xe9, instead of whatever the console makes of it.
static void PrintTo(const CAnsiString& text, std::ostream* stream) {
    *stream << '"';
    for (int i = 0; i < text.Length(); ++i) {
        // Without the cast a byte such as 0xE9 would be negative where char is signed, and the hex
        // output would read ffffffe9.
        unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch >= 0x20 && ch < 0x7F)
            *stream << static_cast<char>(ch);
        else
            *stream << "\\x" << std::hex << unsigned(ch) << std::dec;
    }
    *stream << '"';
}

}  // namespace Kst

namespace {

using Kst::CAnsiString;
using Kst::CUnicodeString;

// Runs the operation and hands back the internal error it throws, or null when it throws nothing
// or a different CException. The library throws exceptions as pointers to heap objects, so the
// catcher has to delete them; the returned pointer passes that duty to the caller.
template <class Operation>
std::unique_ptr<Kst::CInternalError> CatchInternalError(Operation operation) {
    try {
        operation();
    } catch (Kst::CException* exception) {
        // Ownership is taken before the type test so that an exception of another kind is deleted
        // on the way out. For a match, release() gives up the object just before the typed pointer
        // takes it, which avoids a double delete.
        std::unique_ptr<Kst::CException> owner(exception);
        if (auto* error = dynamic_cast<Kst::CInternalError*>(exception)) {
            owner.release();
            return std::unique_ptr<Kst::CInternalError>(error);
        }
    }
    return nullptr;
}

// The lengths sit on both sides of each step. A string needs its length plus 13 bytes: 19 + 13
// fills a block of 32 and 20 moves to 64, 51 + 13 fills 64, and 115 + 13 fills 128. Beyond that
// the block is exact, so 116 gives 129.
TEST(AnsiStringBuffer, BlockSizesAndGrowth) {
    struct Row {
        int length;
        int blockSize;
    } rows[] = {{19, 32}, {20, 64}, {51, 64}, {52, 128}, {115, 128}, {116, 129}};
    for (const Row& row : rows)
        EXPECT_EQ(row.blockSize, CAnsiString('x', row.length).GetBlockSize()) << row.length;

    CAnsiString text('a', 115);
    text += 'b';  // leaves the pools with room for 115 + 115/5 = 138
    EXPECT_EQ(138 + 13, text.GetBlockSize());
    EXPECT_EQ(116, text.Length());
}

// An empty string made either way points at one common buffer, distinct from the wide one. The
// casts to void pointers are needed because narrow and wide character pointers cannot be compared
// directly. Appending must move a string off that buffer, or every other empty string would change
// with it.
TEST(AnsiStringBuffer, OwnSharedEmptyBuffer) {
    CAnsiString byDefault;
    CAnsiString fromEmpty("");
    EXPECT_EQ(byDefault.Ptr(), fromEmpty.Ptr());
    EXPECT_EQ(1, byDefault.GetBlockSize());
    EXPECT_NE(static_cast<const void*>(byDefault.Ptr()),
              static_cast<const void*>(CUnicodeString().Ptr()));
    fromEmpty += 'a';
    EXPECT_EQ(32, fromEmpty.GetBlockSize());
    EXPECT_TRUE(byDefault.IsEmpty());

    // However the copy obtains its text, a write through it must not show in the source.
    CAnsiString copy = fromEmpty;
    copy.SetAt(0, 'b');
    EXPECT_EQ("a", fromEmpty);
    EXPECT_EQ("b", copy);
}

// The length is an upper limit, not a promise: 7 is passed for "abc\0def", but the text ends at
// the zero and has 3 characters.
TEST(AnsiStringBuffer, ConstructionWithLengthStopsAtAnEmbeddedZero) {
    EXPECT_EQ(3, CAnsiString("abc\0def", 7).Length());
    EXPECT_EQ("ab", CAnsiString("abc", 2));
    EXPECT_TRUE(CAnsiString("abc", 0).IsEmpty());
    EXPECT_EQ("zzz", CAnsiString('z', 3));
}

TEST(AnsiStringOperations, NarrowRoutinesAndWhiteSpace) {
    CAnsiString text(" \t setup.exe /Uninstall \r\n");
    text.Trim();
    EXPECT_EQ("setup.exe /Uninstall", text);
    // "setup.exe" takes positions 0 to 8 and the space 9, so the slash is at 10.
    EXPECT_EQ(10, text.FindNoCase("/UNINSTALL"));
    EXPECT_EQ(0, text.CompareNoCase("SETUP.EXE /uninstall"));
    EXPECT_EQ("setup", text.BeforeFirstOf(Kst::CAnsiCharSet(".")));
    EXPECT_EQ("Uninstall", text.AfterLast('/'));

    // A no-break space byte is not narrow white space.
    CAnsiString noBreak("\xA0x\xA0");
    noBreak.Trim();
    EXPECT_EQ("\xA0x\xA0", noBreak);

    CAnsiString mixed("MiXeD");
    mixed.MakeUpper();
    EXPECT_EQ("MIXED", mixed);
    mixed.MakeLower();
    EXPECT_EQ("mixed", mixed);
    mixed.MakeReverse();
    EXPECT_EQ("dexim", mixed);

    // Bytes compare unsigned.
    EXPECT_EQ(1, CAnsiString("\xE9").Compare(CAnsiString("z")));
    // With unsigned bytes this is 97 * 33 + 233 = 3434; a sign-extended 0xE9 would give 3178.
    EXPECT_EQ((unsigned('a') * 33 + 0xE9), CAnsiString("a\xE9").HashKey());
    const char longer[] = "a\xE9\x80z\xFF\x01\x7F\xC3\xA9!";  // bytes taken unsigned
    // The expected hash is worked out one byte at a time: start with the first byte, then multiply
    // by 33 and add the next. Ten bytes overflow 32 bits, which is well defined for unsigned and
    // must wrap the same way in HashKey.
    unsigned plain = 'a';
    for (int i = 1; longer[i] != 0; ++i)
        plain = plain * 33 + static_cast<unsigned char>(longer[i]);
    EXPECT_EQ(plain, CAnsiString(longer).HashKey());

    // Each pair becomes one 'a' and the result is not searched again; otherwise "aaaa" would
    // shrink further than "aa".
    CAnsiString replaced("aaaa");
    replaced.ReplaceAll("aa", "a");
    EXPECT_EQ("aa", replaced);
    EXPECT_EQ("x" + replaced + 'y', "xaay");
}

// An empty pattern is refused in both replacement overloads with an internal error that names the
// narrow source, and the string keeps its text. The lambdas capture nothing, which is what lets
// them be stored as plain function pointers.
TEST(AnsiStringOperations, EmptyPatternErrorsNameTheNarrowSource) {
    struct Row {
        const char* name;
        void (*operation)(CAnsiString&);
        int line;
    } rows[] = {
        {"text by text", [](CAnsiString& s) { s.ReplaceAll("", "x"); }, 936},
        {"text by char", [](CAnsiString& s) { s.ReplaceAll("", 'x'); }, 987},
    };
    for (const Row& row : rows) {
        CAnsiString text("unchanged");
        auto error = CatchInternalError([&] { row.operation(text); });
        ASSERT_TRUE(error) << row.name;
        EXPECT_STREQ(L"Src\\String", error->GetFile()) << row.name;
        EXPECT_EQ(row.line, error->GetLine()) << row.name;
        EXPECT_EQ("unchanged", text) << row.name;
    }
}

TEST(AnsiCharSet, Members) {
    // The counter is an int because a byte-sized one could never reach 256 and the loop would not
    // end.
    for (int byte = 0; byte < 256; ++byte) {
        char ch = static_cast<char>(byte);
        bool white = byte == ' ' || (byte >= '\t' && byte <= '\r');
        EXPECT_EQ(white, Kst::AnsiWhiteSpaceSet.Contains(ch)) << byte;
        EXPECT_EQ(byte >= '0' && byte <= '9', Kst::AnsiDigitSet.Contains(ch)) << byte;
    }
    // Bytes from 0x80 up are negative where char is signed, so these checks catch a set that looks
    // them up without converting to unsigned. 0x7F is the direct neighbour of 0x80 and must stay
    // out.
    Kst::CAnsiCharSet high("\xFF\x80");
    EXPECT_TRUE(high.Contains('\xFF'));
    EXPECT_TRUE(high.Contains('\x80'));
    EXPECT_FALSE(high.Contains('\x7F'));
    EXPECT_TRUE(Kst::CAnsiCharSet().IsEmpty());
}

TEST(AnsiStringCodePages, FromUtf16) {
    struct Row {
        const wchar_t* text;
        unsigned codePage;
        const char* expected;
    } rows[] = {
        {L"\x00E9", 1252, "\xE9"},
        {L"\x00E9", 437, "\x82"},
        {L"a\x4E00z", 1252, "a?z"},  // missing from the code page: its default character
        {L"\x00E9\x20AC", CP_UTF8, "\xC3\xA9\xE2\x82\xAC"},
        {L"\x3042", 932, "\x82\xA0"},
        {L"", 1252, ""},
    };
    for (const Row& row : rows) {
        // Both constructors, from a string object and from pointer plus length, must give the same
        // bytes. On failure the expected text is printed through PrintTo, which keeps the
        // multibyte rows readable.
        CUnicodeString text(row.text);
        EXPECT_EQ(row.expected, CAnsiString(text, row.codePage))
            << testing::PrintToString(CAnsiString(row.expected)) << " in " << row.codePage;
        EXPECT_EQ(row.expected, CAnsiString(text.Ptr(), text.Length(), row.codePage));
    }
    EXPECT_EQ("ab", CAnsiString(L"abc", 2, 1252));
}

// Leaving out the code page means the system ANSI one, and CP_OEMCP stands for the number GetOEMCP
// returns. The round trips at the end rely on both system code pages containing U+00E9.
TEST(AnsiStringCodePages, SystemCodePages) {
    CUnicodeString accented(L"\x00E9");
    EXPECT_EQ(CAnsiString(accented, ::GetACP()), CAnsiString(accented));
    EXPECT_EQ(CAnsiString(accented, ::GetOEMCP()), CAnsiString(accented, CP_OEMCP));
    EXPECT_EQ(L"\x00E9", CAnsiString(accented).ToUnicode());
    EXPECT_EQ(L"\x00E9", CAnsiString(accented, CP_OEMCP).ToUnicode(CP_OEMCP));
}

TEST(AnsiStringCodePages, ToUnicode) {
    EXPECT_EQ(L"caf\x00E9", CAnsiString("caf\xE9").ToUnicode(1252));
    EXPECT_EQ(L"x\xFFFD", CAnsiString("x\xC3").ToUnicode(CP_UTF8));

    // The old text makes the outcome visible: a failed conversion leaves it alone, while a
    // successful one of an empty string clears it. 0x82 alone is the first half of a two-byte
    // character in code page 932, so it cannot be converted.
    CUnicodeString result(L"before");
    EXPECT_TRUE(CAnsiString("\x82\xA0").TryToUnicode(932, result));
    EXPECT_EQ(L"\x3042", result);
    result = L"before";
    EXPECT_FALSE(CAnsiString("\x82").TryToUnicode(932, result));
    EXPECT_EQ(L"before", result);
    EXPECT_TRUE(CAnsiString().TryToUnicode(1252, result));
    EXPECT_TRUE(result.IsEmpty());

    auto error = CatchInternalError([] { CAnsiString("\x82").ToUnicode(932); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(L"Src\\UnicodeString", error->GetFile());
    EXPECT_EQ(154, error->GetLine());
    EXPECT_EQ(1, error->GetKind());
    EXPECT_EQ(DWORD(ERROR_NO_UNICODE_TRANSLATION), error->GetErrorCode());
}

TEST(AnsiStringCodePages, FailedConversionToACodePageIsAnInternalError) {
    // An unknown code page makes the sizing call fail.
    auto error = CatchInternalError([] { CAnsiString text(L"x", 1, 12345); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(L"Src\\String", error->GetFile());
    EXPECT_EQ(160, error->GetLine());
    EXPECT_EQ(1, error->GetKind());
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), error->GetErrorCode());
}

TEST(AnsiStringCodePages, AnsiToOemAndBack) {
    // The expected bytes hold for this pair only: the accented letter is 0xE9 in 1252 and 0x82 in
    // 437.
    if (::GetACP() != 1252 || ::GetOEMCP() != 437)
        GTEST_SKIP() << "needs ANSI code page 1252 and OEM code page 437";
    CAnsiString text("caf\xE9");
    CAnsiString copy = text;
    // The conversion works in place, so the source of the copy is checked as well to show that it
    // kept its own bytes.
    copy.AnsiToOem();
    EXPECT_EQ("caf\x82", copy);
    EXPECT_EQ("caf\xE9", text);
    copy.OemToAnsi();
    EXPECT_EQ("caf\xE9", copy);
}

}  // namespace
