// The resource base: prefixes and their scan, neutral modules, message texts and resources.
#include "ResourceTestSupport.h"

#include "DllTools.h"
#include "Errors.h"
#include "File.h"
#include "FrameworkModules.h"
#include "Message.h"
#include "UnicodeString.h"

#include <gtest/gtest.h>

using namespace Kst;
using namespace KstTest;

namespace {

// Messages the fixture DLLs define, declared here so that they can be formatted and reported.
const CMessageName KST_ONLY_A(L"KST_ONLY_A");  // "Only A: %0 and %1"
// Used for the fallback: no module in these scenes is expected to give it a text, so Format has to
// return the name followed by the parameters, and GetText the bare name.
const CMessageName KST_NOWHERE(L"KST_NOWHERE");

// Compared for equality with the type the recording handler receives, so an extra or missing flag
// fails the test.
const unsigned kErrorBox = MB_SYSTEMMODAL | MB_ICONERROR;

// Keeps the order and any duplicates of the framework's list, because the test that uses it checks
// both. The conversion to std::wstring lets whole lists be compared in one expectation.
std::vector<std::wstring> AllMessageNames() {
    CArray<CUnicodeString> names;
    GetAllMessageNames(names);
    std::vector<std::wstring> result;
    for (const CUnicodeString& name : names)
        result.push_back(Wide(name));
    return result;
}

// Reduces each module to its file name, so expectations do not depend on the temporary folder. The
// order is the registration order and matters: among neutral modules the one registered last
// answers first.
std::vector<std::wstring> NeutralModuleNames() {
    CArray<HMODULE> modules;
    GetNeutralResourceModules(modules);
    std::vector<std::wstring> names;
    for (HMODULE module : modules)
        names.push_back(Wide(FileSystem::GetFileName(FileSystem::GetModuleFileName(module))));
    return names;
}

std::wstring ExeName() { return Wide(FileSystem::GetFileName(FileSystem::GetExeFileName())); }

// Throws KST_ONLY_A with the parameters 1 and 2 and reports it to the current handler.
void ReportOnlyA() {
    // The framework throws exceptions by pointer, so the catching block owns the object and
    // deletes it, but only after the handler has been given its text.
    try {
        ThrowMessage(KST_ONLY_A, L"1", L"2");
    } catch (CException* e) {
        ReportException(e);
        delete e;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Without prefixes: the utility's situation

TEST(ResourceBase, WithoutPrefixesMessagesShowByNameAndTheExecutableStillHoldsResources) {
    // The scene has to exist before the resource base starts: its constructor installs the
    // recording handler and clears the module-check flag, and its destructor shuts the base down
    // again.
    CResourceScene scene;
    InitializeResourceBase();
    EXPECT_EQ(0, GetLanguageCount());
    // -1 means that there is no language; 0 would be a valid language index.
    EXPECT_EQ(-1, GetDefaultLanguage());
    EXPECT_EQ(-1, GetCurrentLanguage());
    EXPECT_TRUE(scene.Handler.Calls.empty()) << "the module check has nothing to report";

    EXPECT_EQ(L"<none>", TextOf(L"ERR_DIVIDE_ZERO"));
    EXPECT_EQ(L"<none>", TextOf(L"ERR_DIVIDE_ZERO", 0));
    EXPECT_TRUE(AllMessageNames().empty());
    // Without a text, each parameter follows the name after one space, even an empty one. The
    // parameters "a", "" and "" therefore give "ERR_DIVIDE_ZERO" + " a" + " " + " ", which ends in
    // two spaces.
    EXPECT_EQ(L"ERR_DIVIDE_ZERO a  ", Wide(ERR_DIVIDE_ZERO.Format(L"a", L"", L"")));
    EXPECT_FALSE(ERR_DIVIDE_ZERO.IsDefined());

    // Reported exceptions show the name and the parameters.
    ReportOnlyA();
    ASSERT_EQ(1u, scene.Handler.Calls.size());
    // The trailing space is part of the exact comparison. A direct Format call with two parameters
    // has none, as "KST_NOWHERE x y" shows further down.
    EXPECT_EQ(L"KST_ONLY_A 1 2 ", scene.Handler.Calls[0].Text);

    // The executable is a neutral module from static initialisation on.
    EXPECT_EQ(std::vector<std::wstring>{ExeName()}, NeutralModuleNames());
    EXPECT_EQ(::GetModuleHandleW(nullptr), FindResourceModule(L"KST_TEST_STUB", L"RT_BINARY"));
    EXPECT_EQ(nullptr, FindResourceModule(L"KST_NO_STUB", L"RT_BINARY"));
    EXPECT_EQ(::GetModuleHandleW(nullptr), FindResourceModule(MAKEINTRESOURCEW(302), RT_STRING));
    EXPECT_TRUE(IsResourceModule(::GetModuleHandleW(nullptr)));
    EXPECT_TRUE(IsResourceModule(ExeName().c_str()));
    EXPECT_FALSE(IsResourceModule(L"KestrelNotLoaded.dll"));
}

TEST(ResourceBase, SavesAResourceToAFile) {
    CResourceScene scene;
    const std::wstring path = scene.PathOf(L"stub.txt");
    SaveResourceToFile(L"KST_TEST_STUB", L"RT_BINARY", CUnicodeString(path.c_str()));
    EXPECT_EQ("Stub bytes of the test program.\n", ReadTestFile(path));

    // ADD_FAILURE only records a failure and does not throw, so it marks the case where the call
    // returns normally.
    try {
        SaveResourceToFile(L"KST_NO_STUB", L"RT_BINARY", CUnicodeString(path.c_str()));
        ADD_FAILURE() << "no exception";
    } catch (CCheckException* e) {
        // Compares addresses, not names: the exception must refer to the very message object the
        // framework declares.
        EXPECT_EQ(&ERR_CANT_LOAD_RESOURCE, &e->GetMessageName());
        delete e;
    }
}

TEST(ResourceBase, StringsLoadFromTheLanguageDllsBeforeTheNeutralModules) {
    CResourceScene scene;
    CUnicodeString text;
    // The resource base has not been started here. The string is still found, because the
    // executable is already registered as a neutral module.
    EXPECT_TRUE(text.LoadString(300u));
    EXPECT_EQ(L"String 300 of the executable", Wide(text));
    // The string still holds text 300 from the call before, so this also checks that a failed load
    // empties it instead of leaving the old value.
    EXPECT_FALSE(text.LoadString(399u));
    EXPECT_TRUE(text.IsEmpty());

    AddTwoPrefixes(scene);
    InitializeResourceBase();
    ASSERT_EQ(0, GetCurrentLanguage());
    EXPECT_TRUE(text.LoadString(300u));
    EXPECT_EQ(L"String 300 of A0", Wide(text));
    // Windows stores strings in blocks of 16, and both 300 and 302 fall into block 300 / 16 + 1 =
    // 19. TestA0.dll has that block because it holds string 300, yet 302 must come from the
    // executable. The search therefore has to be decided for each string, not for each block.
    EXPECT_TRUE(text.LoadString(302u));
    EXPECT_EQ(L"String 302 of the executable", Wide(text));
    EXPECT_EQ(::GetModuleHandleW(scene.PathOf(L"TestA0.dll").c_str()),
              FindResourceModule(MAKEINTRESOURCEW(300), RT_STRING));
}

// ---------------------------------------------------------------------------------------------
// Scanning a prefix

TEST(ResourceBase, ScanReadsTheLanguageAfterThePrefixAndTheDescription) {
    CResourceScene scene;
    scene.Copy(L"A0", L"TestA0.dll");         // 0
    scene.Copy(L"A0", L"TestA01.dll");        // 1: leading zeros are allowed
    scene.Copy(L"A0", L"TestA007.dll");       // 7
    scene.Copy(L"UpperCase", L"TestA5.dll");  // 5: the description's case does not matter
    scene.Copy(L"A0", L"TestA69.dll");        // 69: the last index
    scene.Copy(L"A0", L"TestA70.dll");        // beyond the table
    scene.Copy(L"A0", L"TestA3x.dll");        // a letter after the digits
    scene.Copy(L"A0", L"TestA-3.dll");        // negative
    scene.Copy(L"A0", L"TestA.dll");          // no number at all
    scene.Copy(L"Lookalike", L"TestA4.dll");  // not described as a resource DLL
    // The name fits the pattern and would give language 6, but the content is no DLL. The scan
    // must pass over it without reporting anything, which the empty call list confirms.
    WriteTestFile(scene.PathOf(L"TestA6.dll"), "not a program");
    scene.Copy(L"A0", L"TestB9.dll");         // another prefix
    scene.AddPrefix(L"TestA");

    EXPECT_TRUE(Members(GetPrefixLanguages(L"TestA")).empty()) << "scanned only at start-up";
    InitializeResourceBase();
    // The number after the prefix is read as decimal, so "007" gives 7 and "01" gives 1. Asking
    // for "testa" shows that the prefix is matched without regard to case.
    EXPECT_EQ((std::vector<int>{0, 1, 5, 7, 69}), Members(GetPrefixLanguages(L"testa")));
    EXPECT_TRUE(scene.Handler.Calls.empty());

    // Shut-down forgets the scan; the next start-up scans again.
    DeinitializeResourceBase();
    EXPECT_TRUE(Members(GetPrefixLanguages(L"TestA")).empty());
    ::DeleteFileW(scene.PathOf(L"TestA007.dll").c_str());
    // TestA007.dll has been deleted in between, so a result kept from the first scan would still
    // contain 7.
    InitializeResourceBase();
    EXPECT_EQ((std::vector<int>{0, 1, 5, 69}), Members(GetPrefixLanguages(L"TestA")));
}

TEST(ResourceBase, PrefixesAreNamedWithoutCaseAndMoveToTheEndWhenAddedAgain) {
    CResourceScene scene;
    AddTwoPrefixes(scene);
    EXPECT_TRUE(HasResourcePrefix(L"TESTA"));
    EXPECT_FALSE(HasResourcePrefix(L"TestC"));
    // For a prefix that is already registered, this changes only its position. The new folder and
    // the new spelling are both ignored, as the name "TestA" and the final scan show.
    AddResourcePrefix(L"C:\\elsewhere", L"testa");
    CArray<CUnicodeString> names;
    GetResourcePrefixes(names);
    ASSERT_EQ(2, names.Size());
    EXPECT_EQ(L"TestB", Wide(names[0]));
    EXPECT_EQ(L"TestA", Wide(names[1]));
    // The folder stayed: the scan still finds the DLLs.
    InitializeResourceBase();
    EXPECT_EQ((std::vector<int>{0, 1}), Members(GetPrefixLanguages(L"TestA")));
}

// ---------------------------------------------------------------------------------------------
// Message texts

TEST(MessageLookup, TheLaterPrefixWinsAndTheNeutralModulesComeLast) {
    CResourceScene scene;
    AddTwoPrefixes(scene);
    InitializeResourceBase();
    ASSERT_EQ(0, GetCurrentLanguage());

    // Both A0 and B0 define this name. TestB was registered after TestA, so its text wins; names
    // that B0 lacks are then looked up in A0.
    EXPECT_EQ(L"Shared text of B0", TextOf(L"KST_SHARED"));
    EXPECT_EQ(L"Only B", TextOf(L"KST_ONLY_B"));
    EXPECT_EQ(L"Division by zero (A0)", Wide(ERR_DIVIDE_ZERO.GetText()));
    EXPECT_TRUE(ERR_DIVIDE_ZERO.IsDefined());
    EXPECT_EQ(L"Only A: x and y", Wide(KST_ONLY_A.Format(L"x", L"y")));
    EXPECT_EQ(L"KST_NOWHERE x y", Wide(KST_NOWHERE.Format(L"x", L"y")));
    EXPECT_EQ(L"KST_NOWHERE", Wide(KST_NOWHERE.GetText()));

    // Registering A again puts it last: its texts now come first.
    AddResourcePrefix(scene.Folder().c_str(), L"TestA");
    // The new order takes effect at once, without another start of the resource base.
    EXPECT_EQ(L"Shared text of A0", TextOf(L"KST_SHARED"));

    // A neutral module answers what no language DLL defines.
    RegisterResourceModule(FixtureDllPath(L"Neutral").c_str(), RMK_Released);
    EXPECT_EQ(L"Neutral text", TextOf(L"KST_NEUTRAL"));
    // The neutral module has its own text for KST_SHARED, but language DLLs go first even though
    // this module was registered after them.
    EXPECT_EQ(L"Shared text of A0", TextOf(L"KST_SHARED"));
    EXPECT_EQ(L"Neutral text", TextOf(L"KST_NEUTRAL", 1)) << "also for another language";
    // GetModuleHandleW does not add a reference, so there is no extra load to free here.
    UnregisterResourceModule(::GetModuleHandleW(FixtureDllPath(L"Neutral").c_str()));
    EXPECT_EQ(L"<none>", TextOf(L"KST_NEUTRAL"));

    // Reported exceptions show the resource text with their parameters.
    ReportOnlyA();
    ASSERT_EQ(1u, scene.Handler.Calls.size());
    EXPECT_EQ(L"Only A: 1 and 2", scene.Handler.Calls[0].Text);
}

TEST(MessageLookup, RepeatedLookupsGiveEachMessageItsOwnText) {
    // A module remembers where it found each text; asked again, in any order, every message
    // still gets its own, and a prefix registered later still takes over.
    CResourceScene scene;
    scene.Copy(L"A0", L"TestA0.dll");
    scene.Copy(L"B0", L"TestB0.dll");
    scene.AddPrefix(L"TestA");
    InitializeResourceBase();
    // The first round finds the texts and the later rounds repeat the questions. A remembered
    // position stored under the wrong name would show up as another message's text.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(L"Shared text of A0", TextOf(L"KST_SHARED")) << round;
        EXPECT_EQ(L"Only A: %0 and %1", TextOf(L"KST_ONLY_A")) << round;
        EXPECT_EQ(L"Division by zero (A0)", TextOf(L"ERR_DIVIDE_ZERO")) << round;
    }
    // TestB0.dll has been in the folder from the beginning but is not consulted until its prefix
    // is registered. Its text must then replace the remembered answer from A0.
    scene.AddPrefix(L"TestB");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(L"Shared text of B0", TextOf(L"KST_SHARED")) << round;
        EXPECT_EQ(L"Only A: %0 and %1", TextOf(L"KST_ONLY_A")) << round;
    }
}

// Makes a language the calling thread's interface language and locale while it lives, and puts
// both back: the system picks among the languages of a string table by the one (Windows) or the
// other (Wine).
class CThreadSystemLanguage {
public:
    CThreadSystemLanguage() : m_uiLanguage(::GetThreadUILanguage()), m_locale(::GetThreadLocale()) {}
    ~CThreadSystemLanguage() {
        ::SetThreadUILanguage(m_uiLanguage);
        ::SetThreadLocale(m_locale);
    }
    CThreadSystemLanguage(const CThreadSystemLanguage&) = delete;
    CThreadSystemLanguage& operator=(const CThreadSystemLanguage&) = delete;

    void Set(LANGID language) {
        ::SetThreadUILanguage(language);
        ::SetThreadLocale(MAKELCID(language, SORT_DEFAULT));
    }

private:
    LANGID m_uiLanguage;
    LCID m_locale;
};

// The string as the system finds it now.
std::wstring SystemString(HMODULE module, UINT id) {
    const wchar_t* text = nullptr;
    const int length = ::LoadStringW(module, id, reinterpret_cast<wchar_t*>(&text), 0);
    return length > 0 && text ? std::wstring(text, static_cast<size_t>(length)) : L"<none>";
}

TEST(MessageLookup, AStringTableInTwoLanguagesFollowsTheThreadsLanguage) {
    // A module remembers where it found a text, but not where its string table holds it in more
    // than one language: a text read again after the thread's language changed comes in the new
    // language. The English-only blocks beside it may be remembered.
    CResourceScene scene;
    scene.Copy(L"Bilingual", L"TestBi0.dll");
    scene.AddPrefix(L"TestBi");
    CThreadSystemLanguage language;
    InitializeResourceBase();
    const HMODULE module = ::GetModuleHandleW(scene.PathOf(L"TestBi0.dll").c_str());
    ASSERT_NE(nullptr, module);

    const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    const LANGID kGerman = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
    const struct {
        LANGID language;
        const wchar_t* first;
        const wchar_t* second;
    } rounds[] = {
        {kEnglish, L"English text", L"Second English text"},
        {kGerman, L"Deutscher Text", L"Zweiter deutscher Text"},
        {kEnglish, L"English text", L"Second English text"},
        {kGerman, L"Deutscher Text", L"Zweiter deutscher Text"},
    };
    for (const auto& round : rounds) {
        language.Set(round.language);
        ASSERT_EQ(round.first, SystemString(module, 512)) << "the system follows the thread";
        for (int read = 0; read < 2; ++read) {
            SCOPED_TRACE(std::to_string(round.language) + ", read " + std::to_string(read));
            EXPECT_EQ(L"Only in English, the block before", TextOf(L"KST_ENGLISH_BEFORE"));
            EXPECT_EQ(round.first, TextOf(L"KST_BILINGUAL"));
            EXPECT_EQ(round.second, TextOf(L"KST_BILINGUAL_SECOND"));
            EXPECT_EQ(L"Only in English, the block after", TextOf(L"KST_ENGLISH_AFTER"));
        }
    }
}

TEST(MessageLookup, AnExplicitLanguageNotInUseIsAskedFromItsDlls) {
    CResourceScene scene;
    AddTwoPrefixes(scene);
    InitializeResourceBase();
    // Only language 0 is in use, so the questions about 1, 2 and 3 below cannot be answered from
    // DLLs held for the current language. The lambda is called on the spot to turn the framework
    // array into a comparable vector.
    ASSERT_EQ((std::vector<int>{0}), [] {
        CArray<int> inUse;
        GetLanguagesInUse(inUse);
        return std::vector<int>(inUse.begin(), inUse.end());
    }());

    EXPECT_EQ(L"Shared text of B0", TextOf(L"KST_SHARED", 0));
    EXPECT_EQ(L"Shared text of A1", TextOf(L"KST_SHARED", 1));
    EXPECT_EQ(L"Shared text of B2", TextOf(L"KST_SHARED", 2)) << "prefix B alone has it";
    // Prefix B has no DLL for language 1, and its text for language 0 is not used instead. An
    // explicit language does not fall back to the current one.
    EXPECT_EQ(L"<none>", TextOf(L"KST_ONLY_B", 1));
    EXPECT_EQ(L"<none>", TextOf(L"KST_SHARED", 3));
    EXPECT_EQ(L"Division by zero (A1)", Wide(ERR_DIVIDE_ZERO.GetText(1)));
    // GetText never comes back empty-handed here: where the lookup finds nothing, it returns the
    // name of the message itself.
    EXPECT_EQ(L"ERR_DIVIDE_ZERO", Wide(ERR_DIVIDE_ZERO.GetText(2)));
    EXPECT_FALSE(scene.IsLoaded(L"TestA01.dll")) << "freed after the question";
}

TEST(MessageLookup, AllMessageNamesAreSortedOnceEachAndListedInTheMessagesTable) {
    CResourceScene scene;
    AddTwoPrefixes(scene);
    InitializeResourceBase();
    RegisterResourceModule(FixtureDllPath(L"Neutral").c_str(), RMK_Released);
    // KST_SHARED is defined by A0, B0 and the neutral module but must appear once. KST_NOWHERE is
    // absent because the list is built from what modules define, not from what the program
    // declares.
    EXPECT_EQ((std::vector<std::wstring>{L"CURRENT_LANGUAGE_NAME", L"ERR_DIVIDE_ZERO",
                                         L"KST_NEUTRAL", L"KST_ONLY_A", L"KST_ONLY_B",
                                         L"KST_SHARED"}),
              AllMessageNames());

    // The shut-down table: defined framework names are defined, names no object declares are
    // listed as unused.
    const std::wstring table = Wide(GetMessagesTableText());
    // A row holds the name, the module that declares it, whether a text is defined and whether the
    // name is used, separated by tabs. KST_NOWHERE thus reads false, true: declared but without
    // text.
    EXPECT_NE(std::wstring::npos, table.find(L"ERR_DIVIDE_ZERO\t" + ExeName() + L"\ttrue\ttrue\r\n"))
        << std::string(table.begin(), table.end());
    EXPECT_NE(std::wstring::npos, table.find(L"KST_ONLY_A\t" + ExeName() + L"\ttrue\ttrue\r\n"));
    EXPECT_NE(std::wstring::npos, table.find(L"KST_NOWHERE\t" + ExeName() + L"\tfalse\ttrue\r\n"));
    // No message object declares KST_SHARED, so its module column is empty and two tabs follow
    // each other. The leading line break ties the match to the start of a row.
    EXPECT_NE(std::wstring::npos, table.find(L"\r\nKST_SHARED\t\ttrue\tfalse\r\n"));
    CArray<CUnicodeString> undefined;
    CollectUndefinedMessages(undefined);
    // Other framework messages may well lack a text in these fixtures, so the test does not fix
    // the whole list. It only requires that a defined message is not in it.
    for (const CUnicodeString& name : undefined)
        EXPECT_NE(L"ERR_DIVIDE_ZERO", Wide(name));
    UnregisterResourceModule(::GetModuleHandleW(FixtureDllPath(L"Neutral").c_str()));
}

TEST(MessageLookup, ADllThatCannotBeLoadedIsReportedAndSkipped) {
    CResourceScene scene;
    scene.Copy(L"Broken", L"TestA0.dll");
    scene.Copy(L"B0", L"TestB0.dll");
    scene.AddPrefix(L"TestA");
    scene.AddPrefix(L"TestB");
    InitializeResourceBase();
    // The language is still chosen although one of its DLLs fails: the scan accepted TestA0.dll,
    // and the failure appears only when the DLL is loaded.
    ASSERT_EQ(0, GetCurrentLanguage());
    ASSERT_EQ(1u, scene.Handler.Calls.size());
    EXPECT_EQ(L"ERR_CANT_LOAD_DLL " + scene.PathOf(L"TestA0.dll"), scene.Handler.Calls[0].Text);
    EXPECT_EQ(kErrorBox, scene.Handler.Calls[0].Type);
    EXPECT_EQ(L"Shared text of B0", TextOf(L"KST_SHARED"));
    // With A0 skipped, nothing is left that defines this name, while B0 keeps answering for its
    // own texts.
    EXPECT_EQ(L"<none>", TextOf(L"KST_ONLY_A"));
}

// ---------------------------------------------------------------------------------------------
// Neutral modules

TEST(NeutralModules, RegisteringAgainMovesAModuleToTheEnd) {
    CResourceScene scene;
    scene.Copy(L"A0", L"NeutralA.dll");
    scene.Copy(L"Neutral", L"NeutralN.dll");
    const HMODULE first = ::LoadLibraryW(scene.PathOf(L"NeutralA.dll").c_str());
    const HMODULE second = ::LoadLibraryW(scene.PathOf(L"NeutralN.dll").c_str());
    ASSERT_TRUE(first && second);

    // RMK_Permanent leaves the load with the caller, so the test frees both modules itself at the
    // end. Otherwise the DLLs would stay loaded and their folder could not be deleted.
    RegisterResourceModule(first, RMK_Permanent);
    RegisterResourceModule(second, RMK_Permanent);
    EXPECT_EQ((std::vector<std::wstring>{ExeName(), L"NeutralA.dll", L"NeutralN.dll"}),
              NeutralModuleNames());
    EXPECT_EQ(L"Shared text of the neutral module", TextOf(L"KST_SHARED"));
    RegisterResourceModule(first, RMK_Permanent);
    // The module changes place and is not listed twice. KST_SHARED then comes from it, since the
    // last neutral module is asked first.
    EXPECT_EQ((std::vector<std::wstring>{ExeName(), L"NeutralN.dll", L"NeutralA.dll"}),
              NeutralModuleNames());
    EXPECT_EQ(L"Shared text of A0", TextOf(L"KST_SHARED"));

    UnregisterResourceModule(first);
    UnregisterResourceModule(second);
    EXPECT_EQ(std::vector<std::wstring>{ExeName()}, NeutralModuleNames());
    EXPECT_TRUE(scene.IsLoaded(L"NeutralA.dll")) << "permanent modules are not freed";
    ::FreeLibrary(first);
    ::FreeLibrary(second);
}

// A module registered by path is loaded through the framework's module table, whose load ends
// when the framework's modules are terminated, before the resource base goes. Each load is freed
// once: a load the program holds itself survives the shut-down.
TEST(NeutralModules, ShutDownFreesEachLoadOfAModuleRegisteredByPathOnce) {
    CResourceScene scene;
    scene.Copy(L"Neutral", L"NeutralN.dll");
    const HMODULE programsOwn = ::LoadLibraryW(scene.PathOf(L"NeutralN.dll").c_str());
    ASSERT_TRUE(programsOwn);
    ASSERT_TRUE(InitializeFramework(L"Software\\Orvan\\KestrelResourcesTest",
                                    L"Software\\Orvan\\KestrelResourcesTest"));
    // Traced by load count: the program's own load makes 1, registering by path makes 2, and the
    // shut-down must bring it back to 1. Freeing twice would reach 0 and unload the DLL under the
    // program. The final FreeLibrary then takes it from 1 to 0.
    RegisterResourceModule(scene.PathOf(L"NeutralN.dll").c_str(), RMK_Released);
    EXPECT_EQ(L"Neutral text", TextOf(L"KST_NEUTRAL"));
    DeinitializeFramework();
    EXPECT_EQ(std::vector<std::wstring>{ExeName()}, NeutralModuleNames());
    EXPECT_TRUE(scene.IsLoaded(L"NeutralN.dll")) << "the program's own load was freed";
    ::FreeLibrary(programsOwn);
    EXPECT_FALSE(scene.IsLoaded(L"NeutralN.dll"));
}

TEST(NeutralModules, AModuleThatCannotBeLoadedThrows) {
    CResourceScene scene;
    scene.Copy(L"Broken", L"Broken.dll");
    try {
        RegisterResourceModule(scene.PathOf(L"Broken.dll").c_str(), RMK_Released);
        ADD_FAILURE() << "no exception";
    } catch (CCheckException* e) {
        EXPECT_EQ(&ERR_CANT_LOAD_DLL, &e->GetMessageName());
        EXPECT_EQ(scene.PathOf(L"Broken.dll"), Wide(e->GetParam(0)));
        // Only the presence of the second parameter is checked, not its wording.
        EXPECT_FALSE(e->GetParam(1).IsEmpty());
        delete e;
    }
    // A failed registration must leave no entry behind in the list.
    EXPECT_EQ(std::vector<std::wstring>{ExeName()}, NeutralModuleNames());
}

// ---------------------------------------------------------------------------------------------
// A program that restricts its library search to the system folder, as the elevated utility does

TEST(RestrictedLibrarySearch, ModulesByFullPathLoadAndNamedLibrariesComeFromTheSystemFolder) {
    // The child runs the same test program, so this guard keeps it from starting children of its
    // own.
    if (IsChildRun())
        return;
    // The restriction lasts for the process: a copy of this program runs the test, with the
    // fixtures it loads beside it and a library of a system library's name planted there too.
    CTestFolder folder;
    const std::wstring program = Wide(FileSystem::GetExeFileName());
    const std::wstring copy = folder / Wide(FileSystem::GetFileName(FileSystem::GetExeFileName()));
    ASSERT_TRUE(::CopyFileW(program.c_str(), copy.c_str(), FALSE));
    // The fixtures keep their usual names because FixtureDllPath builds its result from the folder
    // of the running program. In the child, that is this temporary folder.
    for (const wchar_t* fixture : {L"B0", L"Neutral"}) {
        const std::wstring name = std::wstring(L"KestrelRes") + fixture + L".dll";
        ASSERT_TRUE(::CopyFileW(FixtureDllPath(fixture).c_str(), (folder / name).c_str(), FALSE));
    }
    ASSERT_TRUE(::CopyFileW(FixtureDllPath(L"A1").c_str(), (folder / L"userenv.dll").c_str(), FALSE));
    // The child test carries the DISABLED_ prefix, so an ordinary run leaves it out; it needs the
    // prepared folder and changes its process for good. Exit code 0 means that it passed.
    EXPECT_EQ(0u, RunTestInChild(copy, "RestrictedLibrarySearch.DISABLED_Child"));
}

TEST(RestrictedLibrarySearch, DISABLED_Child) {
    const std::wstring programFolder = Wide(FileSystem::GetModuleFolder());
    const std::wstring planted = programFolder + L"userenv.dll";
    // Without this check, a missing planted file would let the later expectation that it is not
    // loaded pass for the wrong reason.
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(planted.c_str()));
    // A library that is nowhere but in the current folder.
    CTestFolder current;
    ASSERT_TRUE(::CopyFileW(planted.c_str(), (current / L"KestrelNowhereElse.dll").c_str(), FALSE));
    // Windows cannot delete the current folder of a process, so the test moves back to the program
    // folder at its end, before this temporary folder is removed.
    ASSERT_TRUE(::SetCurrentDirectoryW(current.Path().c_str()));

    // Has to come before the first load below, since it affects only searches made after it.
    ASSERT_TRUE(RestrictLibrarySearchToSystemFolder());

    const HMODULE named = ::LoadLibraryW(L"userenv.dll");
    ASSERT_TRUE(named);
    // ComparePaths returns 0 for equal paths. The folder of the loaded module is checked because
    // the name alone would fit the planted copy too.
    EXPECT_EQ(0, FileSystem::ComparePaths(FileSystem::GetSystemFolder(),
                                          FileSystem::GetFolder(FileSystem::GetModuleFileName(named))))
        << Wide(FileSystem::GetModuleFileName(named));
    EXPECT_FALSE(::GetModuleHandleW(planted.c_str())) << "the library beside the program was loaded";
    EXPECT_FALSE(::LoadLibraryW(L"KestrelNowhereElse.dll")) << "the current folder was searched";

    // A framework module and a resource module named by full path outside the system folder.
    CResourceScene scene;
    // The restriction concerns the search for bare names. A full path needs no search, so DLLs
    // outside the system folder must still load.
    const HMODULE module = LoadFrameworkLibrary(FixtureDllPath(L"B0").c_str());
    EXPECT_TRUE(module);
    EXPECT_EQ(module, ::GetModuleHandleW(FixtureDllPath(L"B0").c_str()));
    RegisterResourceModule(FixtureDllPath(L"Neutral").c_str(), RMK_Released);
    EXPECT_EQ(L"Neutral text", TextOf(L"KST_NEUTRAL"));

    ::SetCurrentDirectoryW(programFolder.c_str());
}

// ---------------------------------------------------------------------------------------------
// Misuse

TEST(ResourceBase, MisuseIsAnInternalError) {
    CResourceScene scene;
    // The source name and the number together identify the check that fired, which tells apart two
    // refusals of one function: 677 for an empty prefix, 679 for one that was not registered.
    ExpectInternalError(L"Src\\ResourceInfo", 677, [] { RemoveResourcePrefix(L""); });
    ExpectInternalError(L"Src\\ResourceInfo", 679, [] { RemoveResourcePrefix(L"TestNone"); });
    // kernel32.dll is loaded in every Windows process, so the handle is valid and the refusal can
    // only come from its not being registered.
    ExpectInternalError(L"Src\\ResourceInfo", 670,
                        [] { UnregisterResourceModule(::GetModuleHandleW(L"kernel32.dll")); });
    // The cast selects the overload. A plain nullptr would fit both the handle and the path
    // version and would not compile.
    ExpectInternalError(L"Src\\Kestrel", 415,
                        [] { RegisterResourceModule(static_cast<HMODULE>(nullptr), 1); });
    ExpectInternalError(L"Src\\Kestrel", 427,
                        [] { RegisterResourceModule(static_cast<const wchar_t*>(nullptr), 1); });
    ExpectInternalError(L"Src\\ResourceInfo", 317, [] { CResourceModule module(nullptr, 2); });
    // None of the refused calls may have changed the list of neutral modules.
    EXPECT_EQ(std::vector<std::wstring>{ExeName()}, NeutralModuleNames());
}

// ---------------------------------------------------------------------------------------------
// Real message boxes

namespace {

struct CBoxSeen {
    std::wstring Text;
    std::wstring Caption;
};

// Notes and closes every message box of the thread. The box is read from a timer, once its
// initialisation has finished.
class CBoxCloser {
public:
    // The hook is limited to the calling thread, so boxes must be shown on the thread that creates
    // this object. It has to be created before the first box, since a box shown earlier would wait
    // for a user.
    CBoxCloser() {
        s_current = this;
        m_hook = ::SetWindowsHookExW(WH_CBT, &CBoxCloser::Hook, nullptr, ::GetCurrentThreadId());
    }
    // Clearing the pointer matters even after unhooking: a timer that is still pending finds null
    // and returns without touching the destroyed object.
    ~CBoxCloser() {
        if (m_hook)
            ::UnhookWindowsHookEx(m_hook);
        s_current = nullptr;
    }
    CBoxCloser(const CBoxCloser&) = delete;
    CBoxCloser& operator=(const CBoxCloser&) = delete;

    std::vector<CBoxSeen> Boxes;

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        wchar_t className[16] = {};
        HWND window = reinterpret_cast<HWND>(wParam);
        // Message boxes use the standard dialog class "#32770", so any other dialog activated on
        // this thread is treated the same way.
        if (code == HCBT_ACTIVATE && s_current && ::GetClassNameW(window, className, 16) &&
            std::wstring(className) == L"#32770") {
            // A timer without a window is served by the message loop of the box itself. Inspect
            // therefore runs while the call that shows the box is still waiting.
            s_current->m_box = window;
            ::SetTimer(nullptr, 0, 10, &CBoxCloser::Inspect);
        }
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }

    // The timer would repeat every 10 milliseconds, so it is ended first, using the id Windows
    // passes in.
    static void CALLBACK Inspect(HWND, UINT, UINT_PTR timer, DWORD) {
        ::KillTimer(nullptr, timer);
        // A box can be activated more than once and then starts several timers. The first one
        // clears m_box, so the others return here and the box is noted once.
        if (!s_current || !s_current->m_box)
            return;
        HWND box = s_current->m_box;
        s_current->m_box = nullptr;
        wchar_t text[1024] = {};
        wchar_t caption[256] = {};
        ::GetDlgItemTextW(box, 0xFFFF, text, 1024);
        ::GetWindowTextW(box, caption, 256);
        // The text is copied before the box is told to close. The command is posted, not sent, so
        // the box handles it after this callback has returned.
        s_current->Boxes.push_back({text, caption});
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    }

    // Windows callbacks carry no object pointer, so they reach the closer through this static.
    // Only one closer may exist at a time.
    static inline CBoxCloser* s_current = nullptr;
    HHOOK m_hook = nullptr;
    HWND m_box = nullptr;
};

}  // namespace

TEST(MessageBoxes, TheModuleCheckAndAnUnloadableDllShowBoxes) {
    CResourceScene scene;
    scene.Copy(L"Broken", L"TestA0.dll");
    scene.Copy(L"B0", L"TestB0.dll");
    scene.Copy(L"B2", L"TestB2.dll");
    scene.AddPrefix(L"TestA");
    scene.AddPrefix(L"TestB");
    CMessageBoxHandler boxes;
    // Declared after the scene, so it replaces the recording handler and is undone before it. The
    // scene's call list must therefore stay empty.
    CMessageHandlerScope boxScope(&boxes);
    CBoxCloser closer;
    const unsigned savedFlags = GetDebugFlags();
    // The flag is set only now because the scene's constructor clears it, and it has to be in
    // place when the resource base starts.
    SetDebugFlags(savedFlags | DF_CheckAllResourceModulesExistance);
    InitializeResourceBase();
    SetDebugFlags(savedFlags);

    ASSERT_EQ(2u, closer.Boxes.size());
    // Prefix B offers languages 0 and 2, prefix A only 0, so 2 is missing for A and nothing for B.
    // The check goes by the scan, so the broken TestA0.dll counts as present and gets its own box
    // afterwards, when it is loaded.
    EXPECT_EQ(L"For prefix 'TestA' resource modules for following languages: 2 are missing.\n",
              closer.Boxes[0].Text);
    EXPECT_EQ(L"ERR_CANT_LOAD_DLL " + scene.PathOf(L"TestA0.dll"), closer.Boxes[1].Text);
    // (The box handler adds MB_TASKMODAL to every box without owner, which takes the system
    // modality away again; the type the handler receives is checked with the recording one.)
    for (const CBoxSeen& box : closer.Boxes)
        EXPECT_EQ(Wide(GetApplicationTitle()), box.Caption);
    EXPECT_TRUE(scene.Handler.Calls.empty());
    EXPECT_EQ(L"Only B", TextOf(L"KST_ONLY_B"));
}
