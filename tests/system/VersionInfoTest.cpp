/*
 * Checks how version numbers compare and what is read from the version resources of fixture
 * libraries. Code that should fail runs through a helper that turns a thrown CInternalError
 * pointer into an owned object, whose file and line are then compared. Resource text is narrowed
 * to ASCII before comparison, so failure messages stay readable. The resource tests depend on the
 * fixture libraries holding exactly the strings and numbers written here.
 */
#include "VersionInfo.h"

#include "Errors.h"
#include "FixtureLibraries.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Kst;
using KstTest::FixtureLibraryPath;

namespace {

// Returns null both when nothing was thrown and when some other CException arrived, and only the
// second case records a failure. Callers therefore have to check for null themselves.
std::unique_ptr<CInternalError> CatchInternalError(const std::function<void()>& operation) {
    try {
        operation();
    } catch (CException* exception) {
        // Takes ownership before the type is known, so an exception of another type is still
        // deleted on leaving the handler.
        std::unique_ptr<CException> owned(exception);
        if (auto* error = dynamic_cast<CInternalError*>(exception)) {
            // Must come before the pointer goes to the second unique_ptr, or both would delete the
            // same object.
            owned.release();
            return std::unique_ptr<CInternalError>(error);
        }
        ADD_FAILURE() << "an exception other than an internal error";
    }
    return nullptr;
}

// Copies by length instead of stopping at a null character, so a string that kept text after an
// embedded null would compare unequal. Anything from 128 up becomes '?'.
std::string Narrow(const CUnicodeString& text) {
    std::string result;
    for (int i = 0; i < text.Length(); ++i)
        result += static_cast<char>(text[i] < 128 ? text[i] : '?');
    return result;
}

TEST(VersionNumberTest, ComparesPartByPartMajorFirst) {
    struct {
        CVersionNumber left, right;
        int expectedSign;
    } const rows[] = {
        {{1, 2, 3, 4}, {1, 2, 3, 4}, 0},  {{2, 0, 0, 0}, {1, 9, 9, 9}, 1},
        {{1, 2, 0, 0}, {1, 3, 0, 0}, -1}, {{1, 2, 3, 0}, {1, 2, 2, 9}, 1},
        {{1, 2, 3, 4}, {1, 2, 3, 5}, -1}, {{0, 0, 0, 0}, {0, 0, 0, 0}, 0},
    };
    for (const auto& row : rows) {
        const int result = row.left.Compare(row.right);
        // Compare gives a difference, not just -1, 0 or 1, so only its sign is matched against the
        // row.
        const int sign = result < 0 ? -1 : result > 0 ? 1 : 0;
        EXPECT_EQ(sign, row.expectedSign)
            << row.left.Major() << "." << row.left.Minor() << "." << row.left.Build() << "."
            << row.left.Revision() << " vs " << row.right.Major() << "." << row.right.Minor()
            << "." << row.right.Build() << "." << row.right.Revision();
        EXPECT_EQ(row.left < row.right, row.expectedSign < 0);
        EXPECT_EQ(row.left == row.right, row.expectedSign == 0);
    }
    // The major parts are equal, so the minor parts decide: 7 - 2 = 5.
    EXPECT_EQ(CVersionNumber(1, 7, 0, 0).Compare(CVersionNumber(1, 2, 0, 0)), 5)
        << "the difference of the first unequal part";
}

TEST(VersionNumberTest, NegativePartsAreInternalErrors) {
    EXPECT_TRUE(CVersionNumber(0, 0, 0, 0).IsValid());
    // Each row makes a different part negative, so a constructor that skipped one of the four
    // would be caught.
    const int rows[][4] = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -1}};
    for (const auto& row : rows) {
        auto error = CatchInternalError([&] {
            const CVersionNumber version(row[0], row[1], row[2], row[3]);
            (void)version;
        });
        // Stops the test on null, since the next lines dereference the error.
        ASSERT_NE(error, nullptr) << row[0] << "." << row[1] << "." << row[2] << "." << row[3];
        EXPECT_STREQ(error->GetFile(), L"Src\\VersionInfo");
        EXPECT_EQ(error->GetLine(), 37);
    }
}

TEST(FileVersionInfoTest, ReadsStringsOfTheOnlyTranslation) {
    CFileVersionInfo info(FixtureLibraryPath(L"Versioned"));
    EXPECT_TRUE(info.IsLoaded());
    struct {
        const wchar_t* name;
        const char* expected;
    } const rows[] = {
        {L"FileDescription", "Kestrel versioned fixture"},
        {L"MessageHandler", "EventLog"},
        {L"Embedded", "before"},  // cut at the first null character
        {L"NoSuchValue", ""},
        {L"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Narrow(info.GetString(row.name)), row.expected) << Narrow(row.name);
}

TEST(FileVersionInfoTest, ReadsStringsOfTheFirstListedTranslation) {
    CFileVersionInfo info(FixtureLibraryPath(L"TwoTranslations"));
    EXPECT_EQ(Narrow(info.GetString(L"FileDescription")), "Deutsche Beschreibung");
    EXPECT_EQ(Narrow(info.GetString(L"OnlyGerman")), "nur deutsch");
}

TEST(FileVersionInfoTest, FixedBlockGivesFileAndProductVersions) {
    const CUnicodeString path = FixtureLibraryPath(L"Versioned");
    VS_FIXEDFILEINFO fixed{};
    // The temporary reader is destroyed at the end of this statement, so `fixed` has to hold its
    // own copy of the block.
    ASSERT_TRUE(CFileVersionInfo(path).GetFixedInfo(fixed));
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_DLL));

    CVersionNumber version;
    ASSERT_TRUE(CFileVersionInfo::GetFileVersion(path, version));
    EXPECT_TRUE(version == CVersionNumber(1, 2, 3, 4))
        << version.Major() << "." << version.Minor() << "." << version.Build() << "."
        << version.Revision();
    // All four parts differ from those of the file version, so mixing up the two would show. 65535
    // is the largest value of a 16-bit part; read as signed it would become -1, which
    // CVersionNumber refuses.
    ASSERT_TRUE(CFileVersionInfo::GetProductVersion(path, version));
    EXPECT_TRUE(version == CVersionNumber(5, 6, 65535, 8))
        << version.Major() << "." << version.Minor() << "." << version.Build() << "."
        << version.Revision();
}

TEST(FileVersionInfoTest, FilesWithoutAVersionBlockAnswerEmpty) {
    const wchar_t* const stems[] = {L"Plain", L"DoesNotExist"};
    for (const wchar_t* stem : stems) {
        const CUnicodeString path = FixtureLibraryPath(stem);
        CFileVersionInfo info(path);
        EXPECT_FALSE(info.IsLoaded()) << Narrow(stem);
        EXPECT_TRUE(info.GetString(L"FileDescription").IsEmpty()) << Narrow(stem);
        VS_FIXEDFILEINFO fixed{};
        // A marker that is neither zero nor the real signature, so clearing or filling the
        // structure on failure would be noticed.
        fixed.dwSignature = 7;
        EXPECT_FALSE(info.GetFixedInfo(fixed)) << Narrow(stem);
        EXPECT_EQ(fixed.dwSignature, 7u) << Narrow(stem) << ": untouched";

        // Serves as a marker too: both static calls must report failure by their result and leave
        // the caller's number alone.
        CVersionNumber version(9, 9, 9, 9);
        EXPECT_FALSE(CFileVersionInfo::GetFileVersion(path, version)) << Narrow(stem);
        EXPECT_FALSE(CFileVersionInfo::GetProductVersion(path, version)) << Narrow(stem);
        EXPECT_TRUE(version == CVersionNumber(9, 9, 9, 9)) << Narrow(stem) << ": untouched";
    }
}

}  // namespace
