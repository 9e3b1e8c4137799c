// Message names: parameter syntax, the undefined-name fallback, the registry and its
// collections, the parameter check and ShowMessage routing.
#include "Message.h"

#include "Errors.h"
#include "Framework.h"
#include "MessageHandlers.h"
#include "MessageTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Kst;
using KstTest::CRecordingHandler;
using KstTest::ToStd;

namespace {

// Copies the array into standard strings, so that results can go through std algorithms and be
// compared whole with EXPECT_EQ.
std::vector<std::wstring> ToVector(const CArray<CUnicodeString>& names) {
    std::vector<std::wstring> result;
    for (const CUnicodeString& name : names)
        result.push_back(ToStd(name));
    return result;
}

bool Contains(const std::vector<std::wstring>& names, const std::wstring& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// After a hit the search moves on by one character, not by the length of the part, so overlapping
// matches count too. The table check below needs this: its pattern starts and ends with a line
// feed, and two adjacent rows share the one between them.
size_t CountOf(const std::wstring& text, const std::wstring& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace

TEST(MessageSubstitution, ReferencesFollowTheParameterSyntax) {
    struct CRow {
        const char* Name;
        const wchar_t* Text;
        std::vector<const wchar_t*> Params;
        const wchar_t* Expected;
    };
    // A reference is a percent sign and the digits after it, read as one decimal index: "%00" is
    // index 0. An index past the last parameter gives nothing, so "[%5]" becomes "[]", but one too
    // large for 32 bits stays in the text as it is. Substitution is a single pass: with "%1" and
    // "y", "%0-%1" gives "%1-y", not "y-y".
    const CRow rows[] = {
        {"swapped order", L"%1 and %0", {L"a", L"b"}, L"b and a"},
        {"percent at the end", L"100%", {L"x"}, L"100%"},
        {"reference then trailing percent", L"%0%", {L"x"}, L"x%"},
        {"no escape for percent", L"%%0", {L"x"}, L"%x"},
        {"reference past the last parameter", L"[%5]", {L"x"}, L"[]"},
        {"leading zeros", L"%00", {L"x"}, L"x"},
        {"percent before a letter", L"%a%0", {L"x"}, L"%ax"},
        {"empty parameter", L"<%0>", {L""}, L"<>"},
        {"parameter text is not scanned", L"%0-%1", {L"%1", L"y"}, L"%1-y"},
        {"index beyond a 32-bit integer", L"%99999999999", {L"x"}, L"%99999999999"},
    };
    for (const CRow& row : rows) {
        // The vector owns the converted strings and has to outlive the call, which gets only a
        // pointer and a count.
        std::vector<CUnicodeString> params(row.Params.begin(), row.Params.end());
        CUnicodeString result = CUnicodeString(row.Text).SubstituteParams(
            params.data(), static_cast<int>(params.size()));
        EXPECT_EQ(row.Expected, ToStd(result)) << row.Name;
    }
}

// Relies on ERR_DIVIDE_ZERO having no text in this program. GetText then gives the bare name, and
// Format adds a blank and the parameter for each one passed.
TEST(MessageName, UndefinedNameGivesTheNameFollowedByItsParameters) {
    EXPECT_FALSE(ERR_DIVIDE_ZERO.IsDefined());
    EXPECT_EQ(L"ERR_DIVIDE_ZERO", ToStd(ERR_DIVIDE_ZERO.GetText()));
    EXPECT_EQ(L"ERR_DIVIDE_ZERO", ToStd(ERR_DIVIDE_ZERO.GetText(0)));
    EXPECT_EQ(L"ERR_DIVIDE_ZERO a", ToStd(ERR_DIVIDE_ZERO.Format(L"a")));
    // Empty parameters still add their blank.
    EXPECT_EQ(L"ERR_DIVIDE_ZERO a  ", ToStd(ERR_DIVIDE_ZERO.Format(L"a", L"", L"")));
    EXPECT_EQ(L"ERR_DIVIDE_ZERO 1 2 3 4",
              ToStd(ERR_DIVIDE_ZERO.Format(L"1", L"2", L"3", L"4")));
    // Parameters are not substituted into the name.
    CArray<CUnicodeString> params;
    params.Add(CUnicodeString(L"%0"));
    params.Add(CUnicodeString());
    params.Add(CUnicodeString(L"q"));
    // The two blanks before "q" belong to different parameters: one to the empty string, the other
    // to "q" itself.
    EXPECT_EQ(L"ERR_DIVIDE_ZERO %0  q", ToStd(ERR_DIVIDE_ZERO.Format(params)));
}

TEST(MessageName, TextOrDefaultIsTheDefaultWhileTheFrameworkIsNotUsable) {
    // Stops here if something has made the framework usable, since the default would then no
    // longer be the expected answer. The default comes back word for word, with its "%0" left in
    // place.
    ASSERT_FALSE(IsFrameworkUsable());
    EXPECT_EQ(L"default %0", ToStd(GetMessageTextOrDefault(MSG_INTERNAL_ERROR, L"default %0")));
}

// Registration is observed through the list of undefined names, so each of these names must be
// without a text while the test runs. The list may hold further names, such as those of the tests;
// only the presence of these is required.
TEST(MessageRegistry, EveryFrameworkNameIsRegisteredAtStartUp) {
    const wchar_t* const frameworkNames[] = {
        L"ERR_CANT_LOAD_DLL", L"ERR_RATIONAL_OVERFLOW", L"ERR_DIVIDE_ZERO",
        L"ERR_CREATE_TEMP_FILE", L"ERR_CANT_WRITE_TO_REGISTRY", L"ERR_BAD_TEXT_FILE",
        L"ERR_BAD_ARCHIVE", L"ERR_BAD_ARCHIVE_VERSION", L"ERR_CANT_LOAD_RESOURCE",
        L"ERR_NO_GDI_RESOURCE", L"ERR_BAD_INI_FILE", L"MSG_ASSERT", L"MSG_ASSERTLASTERROR",
        L"MSG_PRESUME", L"MSG_PRESUMELASTERROR", L"MSG_INTERNAL_ERROR",
        L"MSG_INTERNAL_ERROR_WITH_CODE", L"CURRENT_LANGUAGE_NAME", L"ERR_UNKNOWN_LAST_ERROR_TEXT",
        L"ERR_FILE_ACCESS_DENIED", L"ERR_FILE_ALREADY_EXISTS", L"ERR_FILE_BAD_PATH",
        L"ERR_FILE_BAD_SEEK", L"ERR_FILE_DIRECTORY_FULL", L"ERR_FILE_DISK_FULL",
        L"ERR_FILE_END_OF_FILE", L"ERR_FILE_NOT_FOUND", L"ERR_FILE_HARD_IO",
        L"ERR_FILE_INVALID_FILE", L"ERR_FILE_LOCK_VIOLATION", L"ERR_FILE_REMOVE_CURRENT_DIR",
        L"ERR_DIR_NOT_EMPTY", L"ERR_FILE_SHARING_VIOLATION", L"ERR_FILE_TOO_MANY_OPEN_FILES",
        L"ERR_FILE_GENERIC", L"ERR_UNCAUGHT_INTERNAL_ERROR", L"MSG_MEMORY_FILE",
        L"MSG_FAST_MEMORY_FILE", L"MSG_VIRTUAL_MEMORY_FILE", L"ERR_UNKNOWN_COM_ERROR",
        L"ERR_NO_MODULE_LOADED_FOR_CLASS",
    };
    CArray<CUnicodeString> undefined;
    CollectUndefinedMessages(undefined);
    std::vector<std::wstring> names = ToVector(undefined);
    for (const wchar_t* name : frameworkNames)
        EXPECT_TRUE(Contains(names, name)) << "not registered: " << testing::PrintToString(name);
    // With greater_equal, adjacent_find stops at the first pair whose left name is not smaller
    // than the right one. Finding none proves order and uniqueness together: A, B, B would be
    // caught at the second pair.
    EXPECT_TRUE(std::adjacent_find(names.begin(), names.end(), std::greater_equal<std::wstring>()) ==
                names.end())
        << "the list must be sorted with each name once";
}

// Message names are static objects of a module; two of them share a name.
const CMessageName g_duplicateFirst(L"ERR_TEST_DUPLICATE");
// Both objects live as long as the program, so the name also turns up in the lists that other
// tests collect.
const CMessageName g_duplicateSecond(L"ERR_TEST_DUPLICATE");

TEST(MessageRegistry, DuplicateNamesAppearOnceUndefinedAndOncePerObjectInTheTable) {
    CArray<CUnicodeString> undefined;
    CollectUndefinedMessages(undefined);
    std::vector<std::wstring> names = ToVector(undefined);
    // The list of undefined names merges the two objects into one entry, while the table below
    // keeps a row for each.
    EXPECT_EQ(1, std::count(names.begin(), names.end(), L"ERR_TEST_DUPLICATE"));

    const std::wstring table = ToStd(GetMessagesTableText());
    EXPECT_EQ(0u, table.find(L"Name\tModule\tDefined\tUsed\r\n"));
    // The leading line feed ties the name to the start of a row, so a longer name with the same
    // ending can't match. The module column holds the file name of the test program, so renaming
    // the executable changes the expected row.
    EXPECT_EQ(2u, CountOf(table, L"\nERR_TEST_DUPLICATE\tmessages_tests.exe\tfalse\ttrue\r\n"));
}

TEST(MessageRegistry, ObjectsRegisterNewestFirstAndLeaveWhenDestroyed) {
    {
        // The inner block ends the life of both names before the second half of the test looks for
        // them.
        CMessageName older(L"ERR_TEST_OLDER");
        CMessageName newer(L"ERR_TEST_NEWER");
        const std::wstring table = ToStd(GetMessagesTableText());
        // The first data row starts after the header's line break, whose two characters are
        // skipped.
        const size_t firstRow = table.find(L"\r\n") + 2;
        EXPECT_EQ(firstRow, table.find(L"ERR_TEST_NEWER\t"));
        // Comparing exact offsets shows that the older name fills the very next row, with nothing
        // between the two.
        EXPECT_EQ(table.find(L"\r\n", firstRow) + 2, table.find(L"ERR_TEST_OLDER\t"));
    }
    CArray<CUnicodeString> undefined;
    CollectUndefinedMessages(undefined);
    EXPECT_FALSE(Contains(ToVector(undefined), L"ERR_TEST_OLDER"));
    EXPECT_EQ(std::wstring::npos, ToStd(GetMessagesTableText()).find(L"ERR_TEST_NEWER"));
}

TEST(MessageRegistry, WithoutResourceModulesNothingIsUnusedAndTheDumpListsTheUndefined) {
    CArray<CUnicodeString> unused;
    // An entry put in beforehand shows that the collector replaces the contents of the array
    // instead of appending to them.
    unused.Add(CUnicodeString(L"stale"));
    CollectUnusedMessages(unused);
    EXPECT_TRUE(unused.IsEmpty());

    CArray<CUnicodeString> undefined;
    CollectUndefinedMessages(undefined);
    CArray<CUnicodeString> lines;
    CollectUndefinedMessagesLines(lines);
    // The dump has the same entries in the same order as the list of names, with no extra lines.
    EXPECT_EQ(ToVector(undefined), ToVector(lines));
}

TEST(MessageParamsCheck, WarnsAboutCountAndGapsWhileTheFlagIsSet) {
    struct CRow {
        const char* Name;
        const wchar_t* Text;
        int Count;
        std::vector<std::wstring> Warnings;
    };
    // The count in a warning is the number of different indexes used, not of references or the
    // highest index: "%0 and %0" counts 1 and "%0 %2" counts 2. Missing are the unused indexes
    // below the highest one, so "%1 %3" lacks 0 and 2. If both warnings apply, the one about the
    // count comes first.
    const CRow rows[] = {
        {"gap with the right count", L"%0 %2", 2,
         {L"Some parameters in message \"%0 %2\" are missing: 1."}},
        {"repeated reference", L"%0 and %0", 1, {}},
        {"no references, no parameters", L"plain", 0, {}},
        {"wrong count and two gaps", L"%1 %3", 1,
         {L"Number of params in message \"%1 %3\" is invalid: 2, expected 1.",
          L"Some parameters in message \"%1 %3\" are missing: 0 ,2."}},
        {"parameters without references", L"plain", 1,
         {L"Number of params in message \"plain\" is invalid: 0, expected 1."}},
        {"percent signs that are not references", L"100% %x %0", 1, {}},
    };
    // The recorder answers each warning with Cancel, so the last check also shows that this answer
    // does not stop the substitution.
    CRecordingHandler recorder(IDCANCEL);
    CMessageHandlerScope scope(&recorder, true, true);
    // Adds the one flag and leaves the others as they were. Being declared last, this object is
    // destroyed first, so the flags are back before the recorder is taken out.
    KstTest::CDebugFlagsOverride flags(GetDebugFlags() | DF_CheckMessagesParamsCount);
    // Two strings serve all the rows, so the Count of a row must not be greater than 2.
    const CUnicodeString params[] = {CUnicodeString(L"a"), CUnicodeString(L"b")};
    for (const CRow& row : rows) {
        // The recorder keeps adding to its list, so each row has to start from an empty one.
        recorder.Calls.clear();
        CUnicodeString(row.Text).SubstituteParams(params, row.Count);
        EXPECT_EQ(row.Warnings, recorder.Texts()) << row.Name;
        for (const CRecordingHandler::CCall& call : recorder.Calls)
            EXPECT_EQ(static_cast<unsigned>(MB_ICONWARNING | MB_OKCANCEL), call.Type) << row.Name;
    }
    // The warnings change nothing: substitution goes on as usual.
    EXPECT_EQ(L"a ", ToStd(CUnicodeString(L"%0 %2").SubstituteParams(params, 2)));
}

TEST(MessageParamsCheck, IsSilentWhileTheFlagIsClear) {
    CRecordingHandler recorder;
    CMessageHandlerScope scope(&recorder, true, true);
    KstTest::CDebugFlagsOverride flags(GetDebugFlags() & ~DF_CheckMessagesParamsCount);
    // With the flag set this text would bring two warnings, for the count and for the gaps, as the
    // table above shows.
    CUnicodeString(L"%1 %3").SubstituteParams(CUnicodeString(L"a"));
    EXPECT_TRUE(recorder.Calls.empty());
}

TEST(ShowMessage, HandsTheTextToTheCurrentHandlerWithTheTitleAsCaption) {
    // Retry is not a button of an MB_OK box, so getting it back from Show(MB_OK) proves that the
    // handler's answer is passed on unchanged.
    CRecordingHandler recorder(IDRETRY);
    CMessageHandlerScope scope(&recorder, true, true);

    EXPECT_EQ(IDRETRY, ShowMessage(L"hello", MB_RETRYCANCEL | MB_ICONERROR));
    EXPECT_EQ(IDRETRY, ERR_DIVIDE_ZERO.Show(MB_OK));
    // Ends the test on a wrong count, because the lines below index into the list.
    ASSERT_EQ(2u, recorder.Calls.size());
    const std::wstring title = ToStd(GetApplicationTitle());
    EXPECT_FALSE(title.empty());
    EXPECT_EQ(nullptr, recorder.Calls[0].Owner);
    EXPECT_EQ(L"hello", recorder.Calls[0].Text);
    EXPECT_EQ(title, recorder.Calls[0].Caption);
    EXPECT_EQ(static_cast<unsigned>(MB_RETRYCANCEL | MB_ICONERROR), recorder.Calls[0].Type);
    // The name has no text defined, so the name itself is what gets shown.
    EXPECT_EQ(L"ERR_DIVIDE_ZERO", recorder.Calls[1].Text);

    EXPECT_EQ(IDRETRY, ShowMessage(L"text", L"own caption", MB_OK));
    EXPECT_EQ(L"own caption", recorder.Calls[2].Caption);
}

// The two shut-down files: UTF-16 little-endian with a byte-order mark.
TEST(MessageDumps, TablesAndUndefinedNamesAreWrittenAsUtf16Files) {
    KstTest::CTestFolder folder;
    const std::wstring tablePath = folder / L"all messages.txt";
    const std::wstring undefinedPath = folder / L"undefined.txt";
    // Builds the expected file bytes: the mark, then each character with its low byte first, so
    // "A" becomes 41 00. The length 2 is given because the mark is raw bytes, not text.
    const auto utf16 = [](const std::wstring& text) {
        std::string bytes("\xFF\xFE", 2);
        for (wchar_t ch : text) {
            bytes += static_cast<char>(ch & 0xFF);
            bytes += static_cast<char>(ch >> 8);
        }
        return bytes;
    };

    SaveMessagesTable(tablePath.c_str());
    EXPECT_EQ(utf16(ToStd(GetMessagesTableText())), KstTest::ReadTestFile(tablePath));

    // The file exists beforehand, and the comparison covers its whole contents, so any old bytes
    // left behind would fail it.
    KstTest::WriteTestFile(undefinedPath, "longer old contents that must go");
    SaveUndefinedMessages(undefinedPath.c_str());
    CArray<CUnicodeString> lines;
    CollectUndefinedMessagesLines(lines);
    std::wstring expected;
    // Each line is closed by a line break, the last one included.
    for (const CUnicodeString& line : lines)
        expected += ToStd(line) + L"\r\n";
    EXPECT_EQ(utf16(expected), KstTest::ReadTestFile(undefinedPath));

    // A file that cannot be written is skipped silently by the undefined-names dump only.
    const std::wstring missingFolder = folder / L"missing\\x.txt";
    EXPECT_NO_THROW(SaveUndefinedMessages(missingFolder.c_str()));
    try {
        SaveMessagesTable(missingFolder.c_str());
        ADD_FAILURE() << "no file exception";
    } catch (CFileException* e) {
        // The exception is thrown as a pointer, and whoever catches it has to delete it.
        delete e;
    }
}
