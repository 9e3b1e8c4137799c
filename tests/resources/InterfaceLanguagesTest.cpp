// Interface languages: the language table, the language list and default, the current and the
// thread languages with their shared collections, and start-up through the framework.
#include "ResourceTestSupport.h"

#include "DateTime.h"
#include "Message.h"
#include "UnicodeString.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Kst;
using namespace KstTest;

namespace {

// Turns positions in the list into language indexes, which need not be consecutive: {0, 35} has
// the positions 0 and 1. Works only while the resource base is started, as GetLanguageCount raises
// an error otherwise.
std::vector<int> LanguageList() {
    std::vector<int> languages;
    for (int i = 0; i < GetLanguageCount(); ++i)
        languages.push_back(GetLanguage(i));
    return languages;
}

// Copied into a std::vector so that the tests can compare it with a list in one step.
std::vector<int> InUse() {
    CArray<int> languages;
    GetLanguagesInUse(languages);
    return std::vector<int>(languages.begin(), languages.end());
}

std::vector<int> Cached() {
    CArray<int> languages;
    GetCachedLanguages(languages);
    return std::vector<int>(languages.begin(), languages.end());
}

CDynamicBitSet SetOf(std::initializer_list<int> members) {
    CDynamicBitSet set;
    for (int member : members)
        set.Set(member);
    return set;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The language table

TEST(LanguageTable, RowsAsTheTableGivesThem) {
    struct CRow {
        int Index;
        int CodePage;
        LANGID Id;
        const wchar_t* Name;
    } rows[] = {
        {0, 0, 0x0409, L"en-US"},       {1, 1251, 0x0419, L"ru-RU"},
        {2, 1252, 0x0407, L"de-DE"},    {11, 1252, 0x0414, L"nb-NO"},
        {13, 1252, 0x0816, L"pt-PT"},   {25, 0, 0x0444, L"tt-RU"},
        {29, 1255, 0x040D, L"he-IL"},   {35, 1251, 0x0C1A, L"sr-SP-Cyrl"},
        {43, 1250, 0x081A, L"sr-SP-Latn"}, {61, 1256, 0x0401, L"ar-SA"},
        {62, 1258, 0x042A, L"vi-VN"},   {69, 0, 0x041E, L"th-TH"},
    };
    for (const CRow& row : rows) {
        const CLanguageTableRow& entry = GetLanguageTableRow(row.Index);
        EXPECT_EQ(row.CodePage, entry.CodePage) << row.Index;
        EXPECT_EQ(row.Id, GetLanguageId(row.Index)) << row.Index;
        EXPECT_STREQ(row.Name, entry.Name) << row.Index;
    }
    // 44 rows have a name and 26 are empty, 70 in all, so 69 is the last valid index. The empty
    // rows are listed one by one because the indexes of the others must not move.
    std::vector<int> empty;
    int named = 0;
    for (int i = 0; i < kLanguageTableSize; ++i) {
        if (GetLanguageTableRow(i).Name)
            ++named;
        else
            empty.push_back(i);
    }
    EXPECT_EQ(44, named);
    const std::vector<int> expectedEmpty = {12, 30, 31, 32, 33, 41, 44, 45, 46, 47, 48, 49, 50,
                                            51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 66, 67, 68};
    EXPECT_EQ(expectedEmpty, empty);
    // An empty row has the id 0, which is why a search for the id 0 has to be refused instead of
    // matching one.
    EXPECT_EQ(0, GetLanguageId(12));
}

// A LANGID holds the primary language in its low 10 bits and the sublanguage above them. 0x0C07 is
// primary 7 with sublanguage 3; no row has that id, so the row 0x0407, primary 7 with sublanguage
// 1, is taken. Likewise 0x101A has the primary language 0x1A, which the Serbian rows 35 and 43
// share, but only the Croatian row 36 has sublanguage 1.
TEST(LanguageTable, FindsALanguageByItsLangId) {
    const struct {
        LANGID Id;
        int Expected;
    } rows[] = {
        {0x0407, 2},   // exact
        {0x0C07, 2},   // de-AT: same primary language, the row with sublanguage 1
        {0x0816, 13},  // pt-PT exact, although pt-BR comes later with sublanguage 1
        {0x0C16, 27},  // another Portuguese: pt-BR
        {0x0809, 0},   // en-GB: en-US
        {0x101A, 36},  // hr-BA: hr-HR
        {0x0000, -1},
        {0x0400, -1},  // primary language 0 matches no empty row
        {0x0436, -1},  // af-ZA: not in the table
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.Expected, FindLanguageByLangId(row.Id)) << std::hex << row.Id;
}

TEST(LanguageTable, LocaleNamesAndInstalledLocales) {
    EXPECT_EQ(L"de-DE", Wide(GetLanguageLocaleName(2)));
    EXPECT_EQ(L"ru-RU", Wide(GetLanguageLocaleName(1)));
    EXPECT_TRUE(IsLanguageInstalled(0));
    EXPECT_TRUE(IsLanguageInstalled(2));
    EXPECT_FALSE(IsLanguageInstalled(12)) << "an empty row";
    // An empty row is answered with false, but an index outside the table is an internal error: 70
    // is one past the last row.
    ExpectInternalError(L"Src\\ResourceInfo", 120, [] { IsLanguageInstalled(70); });
    ExpectInternalError(L"Src\\ResourceInfo", 120, [] { IsLanguageInstalled(-1); });
    ExpectInternalError(L"Src\\ResourceInfo", 156, [] { GetLanguageId(-1); });
    ExpectInternalError(L"Src\\ResourceInfo", 165, [] { GetLanguageLocaleName(70); });
}

TEST(LanguageTable, TimesFormatInALanguagesLocale) {
    // Thursday, 7 March 2024, 13:05:09 UTC.
    const CDateTime time = CDateTime::FromUtc(2024, 3, 7, 13, 5, 9, 7);
    // Without a language the current locale of the process is used, so this expects an English
    // one.
    EXPECT_EQ(L"Thursday", Wide(time.Format(L"%A")));
    EXPECT_EQ(L"Donnerstag", Wide(time.Format(L"%A", 2)));
    EXPECT_EQ(L"jeudi", Wide(time.Format(L"%A", 3)));
    EXPECT_EQ(L"Thursday 13:05:09.007", Wide(time.Format(L"%A %H:%M:%S.%L", 0)));
    // A locale the system lacks formats in the current one.
    ASSERT_FALSE(IsLanguageInstalled(35));
    // The same answer as without a language: the missing locale leads to the current one and not
    // to an error.
    EXPECT_EQ(L"Thursday", Wide(time.Format(L"%A", 35)));
}

// ---------------------------------------------------------------------------------------------
// The default language

TEST(InterfaceLanguages, ChoosesTheDefaultLanguage) {
    // The system language and the code page are passed in, so the rows hold on any machine that
    // has the same locales installed. The system language is tried first, then the ANSI code page,
    // then the lowest index. In the row {35, 43, 1}, language 35 fits the system exactly but is
    // not installed, so 1 wins by its code page 1251. The members go into a bit set, so the order
    // in which a row lists them has no effect.
    const struct {
        const char* Case;
        std::initializer_list<int> Set;
        LANGID System;
        unsigned CodePage;
        int Expected;
    } rows[] = {
        {"none", {}, 0x0409, 1252, -1},
        {"German system, German DLLs", {0, 1, 2}, 0x0407, 1252, 2},
        {"Austrian system: same primary language", {0, 2}, 0x0C07, 1252, 2},
        {"German system without German: the ANSI code page", {0, 1}, 0x0407, 1251, 1},
        {"German system without German, other code page: lowest", {1, 3}, 0x0407, 1250, 1},
        {"code page 1252: the first such language", {1, 3, 5}, 0x0411, 1252, 3},
        {"en-US has no code page", {0, 4}, 0x0419, 1252, 0},
        {"uninstalled languages are passed over", {35, 43, 1}, 0x0C1A, 1251, 1},
        {"none installed: the first", {35, 43}, 0x0409, 1252, 35},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.Expected, ChooseDefaultLanguage(SetOf(row.Set), row.System, row.CodePage))
            << row.Case;
}

// ---------------------------------------------------------------------------------------------
// Start-up

TEST(InterfaceLanguages, TwoPrefixesShareOneLanguageAndTheCheckReportsTheOthers) {
    CResourceScene scene;
    AddTwoPrefixes(scene);
    const unsigned savedFlags = GetDebugFlags();
    // The check runs during start-up, so the flag is needed only around that call and the saved
    // flags are put back right after it.
    SetDebugFlags(savedFlags | DF_CheckAllResourceModulesExistance);
    InitializeResourceBase();
    SetDebugFlags(savedFlags);

    // Only a language that both prefixes have is listed. The report below shows that TestA lacks 2
    // and TestB lacks 1, which leaves 0.
    EXPECT_EQ((std::vector<int>{0}), LanguageList());
    EXPECT_EQ(0, GetDefaultLanguage());
    EXPECT_EQ(0, GetCurrentLanguage());
    // This thread has chosen no language of its own and so answers with the current one.
    EXPECT_EQ(0, GetThreadLanguage());
    EXPECT_EQ((std::vector<int>{0}), InUse());
    EXPECT_TRUE(IsLanguageAvailable(0));
    EXPECT_FALSE(IsLanguageAvailable(1));
    EXPECT_EQ(0, FindLanguage(0));
    // A language that is not in the list gives -1 and not an error.
    EXPECT_EQ(-1, FindLanguage(2));
    EXPECT_EQ(L"English (B)", Wide(GetLanguageName(0))) << "the prefix registered last names it";

    // One message covers both prefixes. ASSERT, because the entry is indexed next.
    ASSERT_EQ(1u, scene.Handler.Calls.size());
    EXPECT_EQ(L"For prefix 'TestA' resource modules for following languages: 2 are missing.\n"
              L"For prefix 'TestB' resource modules for following languages: 1 are missing.\n",
              scene.Handler.Calls[0].Text);
    EXPECT_EQ(static_cast<unsigned>(MB_SYSTEMMODAL | MB_ICONERROR), scene.Handler.Calls[0].Type);
}

TEST(InterfaceLanguages, ANameMissingFromTheDllsIsTheIndex) {
    CResourceScene scene;
    scene.Copy(L"B0", L"TestB0.dll");
    scene.Copy(L"B2", L"TestB2.dll");
    scene.AddPrefix(L"TestB");
    InitializeResourceBase();
    EXPECT_EQ((std::vector<int>{0, 2}), LanguageList());
    EXPECT_EQ(L"English (B)", Wide(GetLanguageName(0)));
    // Language 2 is in the list, but its DLL supplies no name, so the index as text stands in.
    EXPECT_EQ(L"2", Wide(GetLanguageName(2)));
    // Language 1 is not in the list at all, and that is an internal error rather than a missing
    // name.
    ExpectInternalError(L"Src\\ResourceInfo", 785, [] { GetLanguageName(1); });
}

TEST(InterfaceLanguages, APrefixAddedAfterStartUpBringsTheLanguagesAndRemovingOneReloads) {
    CResourceScene scene;
    scene.Copy(L"A0", L"TestA0.dll");
    scene.Copy(L"A1", L"TestA1.dll");
    scene.Copy(L"B0", L"TestB0.dll");
    // Start-up succeeds without any prefix. The DLLs are already in place, but no language is
    // current until a prefix is added.
    InitializeResourceBase();
    EXPECT_EQ(-1, GetCurrentLanguage());
    scene.AddPrefix(L"TestA");
    EXPECT_EQ((std::vector<int>{0, 1}), LanguageList());
    EXPECT_EQ(GetDefaultLanguage(), GetCurrentLanguage());
    EXPECT_EQ(L"Russian", Wide(GetLanguageName(1)));
    // The default depends on the machine, so the language is set explicitly before its texts are
    // compared.
    SetCurrentLanguage(0);

    // The list stays as it is; the language in use gets the new prefix's DLL.
    scene.AddPrefix(L"TestB");
    // TestB has a DLL only for language 0. Had it been registered before start-up, language 1
    // would have dropped out of the list; added later, it leaves the list alone.
    EXPECT_EQ((std::vector<int>{0, 1}), LanguageList());
    EXPECT_EQ(L"Only B", TextOf(L"KST_ONLY_B"));
    EXPECT_TRUE(scene.IsLoaded(L"TestB0.dll"));
    // The prefix is found without regard to case.
    RemoveResourcePrefix(L"testb");
    EXPECT_EQ(L"<none>", TextOf(L"KST_ONLY_B"));
    // Removing a prefix reloads the language in use, so the texts of the remaining prefix must
    // still be there.
    EXPECT_EQ(L"Shared text of A0", TextOf(L"KST_SHARED"));
    EXPECT_FALSE(scene.IsLoaded(L"TestB0.dll"));
}

TEST(InterfaceLanguages, StartUpAndShutDownOfTheFrameworkRunTheResourceBase) {
    CResourceScene scene;
    AddTwoPrefixes(scene);
    ASSERT_TRUE(InitializeFramework(L"Software\\Orvan\\KestrelResourcesTest",
                                    L"Software\\Orvan\\KestrelResourcesTest"));
    EXPECT_TRUE(IsResourceBaseInitialized());
    EXPECT_EQ(0, GetCurrentLanguage());
    // The text comes from the DLL only while the framework runs; after shut-down the same message
    // answers with its own name.
    EXPECT_EQ(L"Division by zero (A0)", Wide(ERR_DIVIDE_ZERO.GetText()));
    EXPECT_TRUE(scene.IsLoaded(L"TestA0.dll"));
    DeinitializeFramework();
    EXPECT_FALSE(IsResourceBaseInitialized());
    EXPECT_FALSE(scene.IsLoaded(L"TestA0.dll"));
    EXPECT_EQ(L"ERR_DIVIDE_ZERO", Wide(ERR_DIVIDE_ZERO.GetText()));
    ExpectInternalError(L"Src\\ResourceInfo", 689, [] { GetCurrentLanguage(); });
}

// ---------------------------------------------------------------------------------------------
// Current and thread languages

TEST(InterfaceLanguages, SwitchingTheCurrentLanguageSwitchesTheTexts) {
    CResourceScene scene;
    scene.Copy(L"A0", L"TestA0.dll");
    scene.Copy(L"A1", L"TestA1.dll");
    scene.AddPrefix(L"TestA");
    InitializeResourceBase();
    EXPECT_EQ((std::vector<int>{0, 1}), LanguageList());
    const CDynamicBitSet available = SetOf({0, 1});
    // The default depends on the system language and code page of the machine, so the expected
    // value is computed from the same inputs instead of being written down.
    EXPECT_EQ(ChooseDefaultLanguage(available, ::GetSystemDefaultLangID(), ::GetACP()),
              GetDefaultLanguage());

    SetCurrentLanguage(1);
    EXPECT_EQ(1, GetCurrentLanguage());
    EXPECT_EQ(L"Division by zero (A1)", Wide(ERR_DIVIDE_ZERO.GetText()));
    EXPECT_EQ((std::vector<int>{1}), InUse());
    EXPECT_FALSE(scene.IsLoaded(L"TestA0.dll")) << "the old language is released at once";
    SetCurrentLanguage(0);
    EXPECT_EQ(L"Division by zero (A0)", Wide(ERR_DIVIDE_ZERO.GetText()));
    EXPECT_EQ(L"English", Wide(GetLanguageName(0)));
    // The DLL of language 1 has been released by now, so its name must be available without it.
    EXPECT_EQ(L"Russian", Wide(GetLanguageName(1)));
}

TEST(InterfaceLanguages, ALanguageWithoutAnInstalledLocaleIsRefused) {
    CResourceScene scene;
    scene.Copy(L"A0", L"TestA0.dll");
    // The number in the file name decides the language: the texts are those of A1, but the DLL
    // counts as language 35.
    scene.Copy(L"A1", L"TestA35.dll");  // sr-SP-Cyrl, which the test system lacks
    scene.AddPrefix(L"TestA");
    InitializeResourceBase();
    ASSERT_EQ((std::vector<int>{0, 35}), LanguageList());
    ASSERT_FALSE(IsLanguageInstalled(35));
    // Language 35 is passed over when the default is chosen because its locale is not installed.
    ASSERT_EQ(0, GetCurrentLanguage());

    // Refused with a message to the user, not with an exception, and the current language stays.
    SetCurrentLanguage(35);
    EXPECT_EQ(0, GetCurrentLanguage());
    ASSERT_EQ(1u, scene.Handler.Calls.size());
    EXPECT_EQ(L"The selected interface language ( 35 ) is not supported on the operating system.",
              scene.Handler.Calls[0].Text);
    EXPECT_EQ(static_cast<unsigned>(MB_OK), scene.Handler.Calls[0].Type);
    EXPECT_EQ((std::vector<int>{0}), InUse());

    // A thread without a language gets the default instead.
    SetThreadLanguage(35);
    EXPECT_EQ(0, GetThreadLanguage());
    // The current language counts as one use of the collection and this thread's choice as
    // another, 1 + 1 = 2. Clearing the choice with -1 takes one away.
    EXPECT_EQ(2, GetLanguageUseCount(0));
    SetThreadLanguage(-1);
    EXPECT_EQ(1, GetLanguageUseCount(0));
}

TEST(InterfaceLanguages, TwoThreadsShareOneCollectionReleasedWhenBothClearTheirLanguage) {
    CResourceScene scene;
    scene.Copy(L"A0", L"TestA0.dll");
    scene.Copy(L"A1", L"TestA1.dll");
    scene.AddPrefix(L"TestA");
    InitializeResourceBase();
    SetCurrentLanguage(0);

    // The mutex guards `selected` and `release`. Each worker reports that it holds language 1 and
    // then waits, so the main thread can look at the collections while both are using it.
    std::mutex mutex;
    std::condition_variable changed;
    int selected = 0;
    bool release = false;
    std::vector<std::wstring> texts(2);
    auto worker = [&](int number) {
        SetThreadLanguage(1);
        // Each worker writes only its own element, and the main thread reads them after the joins,
        // so no lock is needed here.
        texts[number] = TextOf(L"KST_SHARED");
        std::unique_lock<std::mutex> lock(mutex);
        ++selected;
        changed.notify_all();
        // The condition is tested under the lock, so a release signalled before this wait begins
        // is not lost.
        changed.wait(lock, [&] { return release; });
        lock.unlock();
        // The choice belongs to the calling thread, so each worker has to clear its own. The mutex
        // is given up first, so the two do not hold each other up while releasing.
        SetThreadLanguage(-1);
    };
    std::thread first(worker, 0);
    std::thread second(worker, 1);
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return selected == 2; });
    }
    EXPECT_EQ((std::vector<int>{0, 1}), InUse());
    // Two uses of one collection, not two collections: InUse lists the language once.
    EXPECT_EQ(2, GetLanguageUseCount(1));
    EXPECT_EQ(L"Shared text of A0", TextOf(L"KST_SHARED")) << "this thread keeps the current one";
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    // Both workers clear their language before they end, so after the joins the use count is final
    // and the DLL must be gone.
    first.join();
    second.join();
    EXPECT_EQ(L"Shared text of A1", texts[0]);
    EXPECT_EQ(L"Shared text of A1", texts[1]);
    EXPECT_EQ((std::vector<int>{0}), InUse());
    EXPECT_EQ(0, GetLanguageUseCount(1));
    EXPECT_FALSE(scene.IsLoaded(L"TestA1.dll"));
}

TEST(InterfaceLanguages, TheCacheKeepsReleasedCollectionsOldestOutFirst) {
    CResourceScene scene;
    scene.Copy(L"A0", L"TestA0.dll");
    scene.Copy(L"A1", L"TestA1.dll");
    // A third language is needed to push one out of a cache of size 1; the texts of A0 serve for
    // it.
    scene.Copy(L"A0", L"TestA2.dll");
    scene.AddPrefix(L"TestA");
    InitializeResourceBase();
    SetCurrentLanguage(0);
    SetLanguageCacheSize(1);
    EXPECT_EQ(1, GetLanguageCacheSize());

    // With a size of 1, going from 0 to 1 caches 0. Going on to 2 caches 1 and drops 0, whose DLL
    // is unloaded. Going back to 1 takes it out of the cache and puts 2 in.
    SetCurrentLanguage(1);
    EXPECT_EQ((std::vector<int>{0}), Cached());
    EXPECT_TRUE(scene.IsLoaded(L"TestA0.dll"));
    SetCurrentLanguage(2);
    EXPECT_EQ((std::vector<int>{1}), Cached()) << "the oldest went";
    EXPECT_FALSE(scene.IsLoaded(L"TestA0.dll"));
    SetCurrentLanguage(1);
    EXPECT_EQ((std::vector<int>{2}), Cached()) << "1 came out of the cache";
    EXPECT_EQ(L"Shared text of A1", TextOf(L"KST_SHARED"));

    // A smaller size takes effect at once and not at the next switch, so the cached language 2 is
    // unloaded here.
    SetLanguageCacheSize(0);
    EXPECT_TRUE(Cached().empty());
    EXPECT_FALSE(scene.IsLoaded(L"TestA2.dll"));
    ExpectInternalError(L"Src\\ResourceInfo", 731, [] { SetLanguageCacheSize(-1); });
}

// ---------------------------------------------------------------------------------------------
// Misuse

TEST(InterfaceLanguages, MisuseIsAnInternalError) {
    CResourceScene scene;
    // Nothing has been started yet, so even reading the state is an error.
    ExpectInternalError(L"Src\\ResourceInfo", 689, [] { GetCurrentLanguage(); });
    ExpectInternalError(L"Src\\ResourceInfo", 751, [] { GetLanguageCount(); });
    ExpectInternalError(L"Src\\ResourceInfo", 759, [] { GetLanguage(0); });
    // Before start-up even clearing the thread's language is refused.
    ExpectInternalError(L"Src\\ResourceInfo", 1036, [] { SetThreadLanguage(-1); });

    scene.Copy(L"A0", L"TestA0.dll");
    scene.AddPrefix(L"TestA");
    InitializeResourceBase();
    ExpectInternalError(L"Src\\ResourceInfo", 475, [] { InitializeResourceBase(); });
    ExpectInternalError(L"Src\\ResourceInfo", 697, [] { SetCurrentLanguage(1); });
    // -1 clears the language of a thread, but the current language cannot be cleared this way.
    ExpectInternalError(L"Src\\ResourceInfo", 697, [] { SetCurrentLanguage(-1); });
    ExpectInternalError(L"Src\\ResourceInfo", 714, [] { SetThreadLanguage(1); });
    // GetLanguage takes a position in the list, and with one language only position 0 exists.
    ExpectInternalError(L"Src\\ResourceInfo", 759, [] { GetLanguage(1); });
    // The refused calls must leave the current language as it was.
    EXPECT_EQ(0, GetCurrentLanguage());
}
