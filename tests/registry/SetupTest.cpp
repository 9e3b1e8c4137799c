// Settings: typed values as REG_SZ text, read back through the real registry.
#include "Setup.h"

#include "Errors.h"
#include "Framework.h"
#include "Message.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Kst;
using KstTest::Wide;

using Int64 = __int64;

namespace {

// This program's scratch key under HKEY_LOCAL_MACHINE (and HKEY_CURRENT_USER for the user
// kinds), removed before and after every test.
const wchar_t kScratch[] = L"Software\\KestrelTests\\registry_tests.Setup";
// The same key as kScratch with the root name in front, the form that reg.exe takes and that a
// write error reports. The two texts must be changed together.
const wchar_t kScratchPath[] = L"HKEY_LOCAL_MACHINE\\Software\\KestrelTests\\registry_tests.Setup";

// Narrows names and texts for failure messages only, so a lossy result is acceptable: a character
// outside ASCII becomes '?'.
std::string Narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t ch : text)
        result += static_cast<char>(ch < 128 ? ch : '?');
    return result;
}

// Whether `action` raised an internal error of the settings source.
bool RaisesSetupInternalError(const std::function<void()>& action) {
    try {
        // Exceptions arrive as pointers that the catcher owns, so each handler deletes its error.
        // Handlers are tried in order, which is why the one for CInternalError stands before the
        // general one.
        action();
    } catch (CInternalError* error) {
        // Compared before the delete, because the file name is read out of the error object.
        const bool ours = std::wstring(error->GetFile()) == L"Src\\Setup";
        delete error;
        return ours;
    } catch (CException* error) {
        delete error;
    }
    // Reached when nothing was raised and also after an exception of another class, so a false
    // result does not tell the two apart.
    return false;
}

// The %0 of the ERR_CANT_WRITE_TO_REGISTRY `action` raises; "<nothing raised>" otherwise.
std::wstring WriteErrorPath(const std::function<void()>& action) {
    try {
        action();
    } catch (CCheckException* error) {
        // The message is recognized by the address of its global object, not by its text, so the
        // check does not depend on the language of the texts.
        const bool cantWrite = &error->GetMessageName() == &ERR_CANT_WRITE_TO_REGISTRY;
        // Copied into a std::wstring here, so the path outlives the error deleted next.
        std::wstring path = Wide(error->GetParam(0));
        delete error;
        // The texts in angle brackets cannot equal a key path, so a failed comparison shows at
        // once which way the write went wrong.
        return cantWrite ? path : L"<another message>";
    } catch (CException* error) {
        delete error;
        return L"<another exception>";
    }
    return L"<nothing raised>";
}

// Value 2 has two names, and "two" for 3 differs from "Two" for 2 only in case, so the order of
// the rows decides both directions of the conversion. The null name ends the table.
const CEnumItem kModes[] = {
    {1, L"One"}, {2, L"Two"}, {2, L"Deux"}, {3, L"two"}, {0, nullptr},
};
// 0x100000000 is 2^32, whose low 32 bits are all zero: a value cut to an int anywhere on the way
// would come back as 0 and not as Large.
const CEnumItem64 kSizes[] = {
    {0x100000000LL, L"Large"}, {-1, L"Unlimited"}, {0, nullptr},
};

// Writes a raw value into the scratch key.
void RawSet(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    // Creates the key when it is missing. The size counts bytes, not characters. A failing ASSERT
    // leaves only this helper, so the calling test runs on and fails at its next comparison.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kScratch, 0, nullptr, 0,
                                               KEY_SET_VALUE, nullptr, &key, nullptr));
    // EXPECT and not ASSERT, so that a failure still reaches the call that closes the key.
    EXPECT_EQ(ERROR_SUCCESS,
              ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
    ::RegCloseKey(key);
}

// The stored size includes the terminating null: "12" is written as (2 + 1) * 2 = 6 bytes.
void RawSetText(const wchar_t* name, const std::wstring& text) {
    RawSet(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// "REG_SZ:<text>" (or "other:...") of a value in the scratch key, "missing" when there is none.
std::wstring RawGet(const wchar_t* name) {
    // The buffer starts as zeros and the size offered is one character short of it, so the data
    // ends in a null even when the value is not a string.
    wchar_t data[512] = {};
    DWORD size = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    // RRF_NOEXPAND returns a REG_EXPAND_SZ as it is stored. Any failure counts as "missing",
    // including a value too long for the buffer.
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, kScratch, name, RRF_RT_ANY | RRF_NOEXPAND, &type, data,
                       &size) != ERROR_SUCCESS)
        return L"missing";
    return (type == REG_SZ ? L"REG_SZ:" : L"other:") + std::wstring(data);
}

// The scratch key (or a key below it) as a setting's key path.
CUnicodeString Key(const wchar_t* below = L"") { return CUnicodeString(kScratch) + below; }

class SetupTest : public ::testing::Test {
protected:
    // Removing the key here as well clears what an aborted run left behind, since such a run never
    // got to TearDown.
    void SetUp() override { RemoveScratch(); }
    void TearDown() override { RemoveScratch(); }

    // The results are ignored on purpose: the keys often do not exist, and deleting a missing key
    // fails.
    static void RemoveScratch() {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScratch);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
    }
};

// Set writes the text form as REG_SZ, Get reads the value back, and a text that does not parse
// (null: a value that is not a string) reads as the default, through a new object so that the
// cached kinds read again.
template <class TMake, class TValue>
void ExpectRoundTrip(const wchar_t* valueName, TMake make, TValue value,
                     const std::wstring& storedText, TValue defaultValue,
                     const wchar_t* badText) {
    // All kinds fail at the same places in this helper, so the trace names the kind through its
    // value name.
    SCOPED_TRACE(Narrow(valueName));
    // `make` builds a new object on each call. This one is kept for the whole write, to compare
    // what it remembers with what a new object reads.
    auto setting = make(valueName);
    // For the cached kinds this read already stores the default in the object, so the Get after
    // Set also shows that Set replaces a filled cache.
    EXPECT_EQ(defaultValue, setting.Get()) << "no value yet";
    setting.Set(value);
    EXPECT_EQ(L"REG_SZ:" + storedText, RawGet(valueName));
    EXPECT_EQ(value, setting.Get());
    // The first object may answer from its cache. Only a new one has to parse the text in the
    // registry.
    EXPECT_EQ(value, make(valueName).Get()) << "read by another object";
    if (badText != nullptr) {
        RawSetText(valueName, badText);
    } else {
        // The number 1 stands for no particular setting; what matters is the type, which must not
        // be converted to text.
        const DWORD number = 1;
        RawSet(valueName, REG_DWORD, &number, sizeof(number));
    }
    EXPECT_EQ(defaultValue, make(valueName).Get())
        << "over " << (badText != nullptr ? Narrow(badText) : "a REG_DWORD");
}

}  // namespace

TEST_F(SetupTest, EveryKindRoundTripsAsTextAndFallsBackToItsDefault) {
    const CUnicodeString key = Key();
    const TSetupRoot root = SR_LocalMachine;
    // "4x" starts with a valid number, but one stray character rejects the whole text, so the
    // result is 5 and not 4.
    ExpectRoundTrip(
        L"int", [&](const wchar_t* name) { return CSetup<int>(key, name, 5, root); }, -42,
        L"-42", 5, L"4x");
    // The bad text is one above the largest 64-bit value, 9223372036854775807. It must give the
    // default rather than wrap around or stop at the limit.
    ExpectRoundTrip(
        L"int64",
        [&](const wchar_t* name) { return CSetup<__int64>(key, name, Int64(7), root); },
        Int64(-0x123456789AB), L"-1250999896491", Int64(7), L"9223372036854775808");
    // Leading and trailing blanks are part of a text and must survive. Any string is a valid text,
    // so no bad text exists and null selects the REG_DWORD case.
    ExpectRoundTrip(
        L"text",
        [&](const wchar_t* name) {
            return CSetup<CUnicodeString>(key, name, CUnicodeString(L"fallback"), root);
        },
        CUnicodeString(L" C:\\Program Files\\x "), L" C:\\Program Files\\x ",
        CUnicodeString(L"fallback"), nullptr);
    // Names are compared whole: the blank in front of "One" is not skipped, unlike blanks around a
    // number.
    ExpectRoundTrip(
        L"enum", [&](const wchar_t* name) { return CSetupEnum(key, name, 1, kModes, root); }, 2,
        L"Two", 1, L" One");
    ExpectRoundTrip(
        L"enum64",
        [&](const wchar_t* name) { return CSetupEnum64(key, name, Int64(-1), kSizes, root); },
        Int64(0x100000000LL), L"Large", Int64(-1), L"Small");
    // A color keeps red in the lowest byte: 0x0A0B0C is blue 0x0A = 10, green 0x0B = 11 and red
    // 0x0C = 12. The bad text has one good part and one unknown letter, and the good part is
    // dropped with it.
    ExpectRoundTrip(
        L"color", [&](const wchar_t* name) { return CSetupColor(key, name, 0x123456, root); },
        0x0A0B0C, L"R=12, G=11, B=10", 0x123456, L"R=1, Y=2");
    // The largest int is written, and the bad text is that number plus one.
    ExpectRoundTrip(
        L"cached int", [&](const wchar_t* name) { return CCacheSetup<int>(key, name, 5, root); },
        2147483647, L"2147483647", 5, L"2147483648");
    // The smallest value is written as a subtraction because 9223372036854775808 does not fit a
    // signed literal.
    ExpectRoundTrip(
        L"cached int64",
        [&](const wchar_t* name) { return CCacheSetup<__int64>(key, name, Int64(0), root); },
        Int64(-9223372036854775807LL - 1), L"-9223372036854775808", Int64(0), L"--1");
    ExpectRoundTrip(
        L"cached enum",
        [&](const wchar_t* name) { return CCacheSetupEnum(key, name, 2, kModes, root); }, 1,
        L"One", 2, L"Three");
    ExpectRoundTrip(
        L"cached enum64",
        [&](const wchar_t* name) {
            return CCacheSetupEnum64(key, name, Int64(0x100000000LL), kSizes, root);
        },
        Int64(-1), L"Unlimited", Int64(0x100000000LL), L"Unlimited ");
    // Black is 0 and the default is white, so a stored 0 cannot be mistaken for a missing value.
    ExpectRoundTrip(
        L"cached color",
        [&](const wchar_t* name) { return CCacheSetupColor(key, name, 0xFFFFFF, root); }, 0,
        L"R=0, G=0, B=0", 0xFFFFFF, L"Sys=");
}

// The text settings as the utility writes them: the key's default value and a named value,
// created with the key, read back by the system's own reg.exe.
TEST_F(SetupTest, TextSettingsAreSeenByRegQuery) {
    // An empty value name addresses the unnamed default value of the key. Neither the key nor its
    // parent exists yet, so the first Set has to create both.
    CSetup<CUnicodeString> unnamed(Key(L"\\UNO\\InstallPath"), L"", CUnicodeString(),
                                   SR_LocalMachine, RV_Default);
    CSetup<CUnicodeString> named(Key(L"\\UNO\\InstallPath"), L"Office 4.1.11", CUnicodeString(),
                                 SR_LocalMachine, RV_Default);
    EXPECT_EQ(L"", Wide(unnamed.Get()));
    unnamed.Set(L"C:\\Apps\\Office4\\program");
    named.Set(L"C:\\Apps\\Office4\\program\\x");

    std::string output;
    ASSERT_EQ(0u, KstTest::RunProgram(std::wstring(L"reg.exe query \"") + kScratchPath +
                                          L"\\UNO\\InstallPath\"",
                                      output));
    // The search starts at the type, leaving out the label reg.exe prints for the unnamed value.
    // The line end matters: without it the longer path of the named value, which ends in "\x",
    // would match too.
    EXPECT_NE(std::string::npos, output.find("REG_SZ    C:\\Apps\\Office4\\program\r\n")) << output;
    EXPECT_NE(std::string::npos,
              output.find("Office 4.1.11    REG_SZ    C:\\Apps\\Office4\\program\\x\r\n"))
        << output;
    EXPECT_EQ(L"C:\\Apps\\Office4\\program", Wide(unnamed.Get()));
}

// A single uncached object serves all rows, as it reads the registry anew on each Get. Blanks
// around a number are skipped; an empty text, trailing letters, hexadecimal and numbers out of
// range give the default 5.
TEST_F(SetupTest, IntegerTexts) {
    struct {
        const wchar_t* text;  // null: no value
        int expected;
    } const rows[] = {
        {L" 12 ", 12},     {L"12a", 5},         {L"", 5},   {nullptr, 5},
        {L"-2147483648", -2147483647 - 1},      {L"2147483648", 5},
        {L"0x10", 5},
    };
    CSetup<int> setting(Key(), L"n", 5, SR_LocalMachine);
    for (const auto& row : rows) {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScratch);
        // The key was just deleted, so a null text leaves the value missing instead of holding the
        // previous row's text.
        if (row.text != nullptr)
            RawSetText(L"n", row.text);
        EXPECT_EQ(row.expected, setting.Get())
            << "over \"" << (row.text ? Narrow(row.text) : "<missing>") << "\"";
    }
    // The number 12 differs from the default 5, so a conversion from REG_DWORD would show.
    const DWORD number = 12;
    RawSet(L"n", REG_DWORD, &number, sizeof(number));
    EXPECT_EQ(5, setting.Get()) << "over a REG_DWORD";
    // Six bytes are the two digits and the terminating null. Both string types are read, although
    // Set writes only REG_SZ.
    RawSet(L"n", REG_EXPAND_SZ, L"13", 6);
    EXPECT_EQ(13, setting.Get()) << "over a REG_EXPAND_SZ";
}

TEST_F(SetupTest, ColorTexts) {
    const int kDefault = 0x123456;
    // Components that are not named are 0, and a repeated one takes its last number: "R=1,R=2"
    // gives 2. Only the low byte counts, so 300 becomes 300 - 256 = 44 and -1 becomes 255. An
    // empty text is black, while a single blank is an error and gives the default.
    struct {
        const wchar_t* text;
        int expected;
    } const rows[] = {
        {L"Sys=window", static_cast<int>(::GetSysColor(COLOR_WINDOW))},
        {L" sYs = InfoBk ", static_cast<int>(::GetSysColor(COLOR_INFOBK))},
        {L"Sys=nothing", kDefault},
        {L"R=255", 0x0000FF},
        {L"B=1, R=2", 0x010002},
        {L"r=300, g=1", 44 | (1 << 8)},
        {L" b = 7 ,R=1,R=2", 0x070002},
        {L"R=-1", 0xFF},
        {L"X=1", kDefault},
        {L"RG=1", kDefault},
        {L"R=1,", kDefault},
        {L"R=", kDefault},
        {L"R=1.5", kDefault},
        {L"", 0},
        {L" ", kDefault},
    };
    CSetupColor setting(Key(), L"c", kDefault, SR_LocalMachine);
    for (const auto& row : rows)
        EXPECT_EQ(row.expected, setting.FromText(row.text)) << "\"" << Narrow(row.text) << "\"";
    // 0x123456 splits into blue 0x12 = 18, green 0x34 = 52 and red 0x56 = 86.
    EXPECT_EQ(L"R=86, G=52, B=18", Wide(setting.GetDefaultText()));
    // The top byte 0x7F is not part of the color and is dropped: red is 0xFF = 255, green 0 and
    // blue 0x80 = 128.
    EXPECT_EQ(L"R=255, G=0, B=128", Wide(setting.ToText(0x7F8000FF)));
}

// The first name of an index is stored; an index without a name stores "" (black).
TEST_F(SetupTest, SystemColorsAreStoredByName) {
    struct {
        int index;
        const wchar_t* stored;
    } const rows[] = {
        {15, L"REG_SZ:Sys=3DFACE"},    {20, L"REG_SZ:Sys=3DHILIGHT"},
        {1, L"REG_SZ:Sys=BACKGROUND"}, {8, L"REG_SZ:Sys=WINDOWTEXT"},
        {99, L"REG_SZ:"},
    };
    CSetupColor setting(Key(), L"c", 0x123456, SR_LocalMachine);
    CCacheSetupColor cached(Key(), L"cached", 0x123456, SR_LocalMachine);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        // Index 99 stores an empty text, which reads back as 0 by the rule shown in ColorTexts.
        const int expected = row.index == 99 ? 0 : static_cast<int>(::GetSysColor(row.index));
        setting.SetSystemColor(row.index);
        EXPECT_EQ(row.stored, RawGet(L"c"));
        EXPECT_EQ(expected, setting.Get());
        cached.SetSystemColor(row.index);
        EXPECT_EQ(row.stored, RawGet(L"cached"));
        // The cached object was already read in the previous round, so SetSystemColor must renew
        // its cache; otherwise it would still answer with the previous row's color.
        EXPECT_EQ(expected, cached.Get());
    }
}

TEST_F(SetupTest, EnumerationsMatchWholeNamesFirstEntryFirst) {
    // Reading and writing are not symmetrical: "Deux" reads as 2, but 2 is written as "Two".
    CSetupEnum setting(Key(), L"e", 1, kModes, SR_LocalMachine);
    EXPECT_EQ(2, setting.FromText(L"TWO")) << "no case, and the first of two matches";
    EXPECT_EQ(2, setting.FromText(L"deux"));
    EXPECT_EQ(1, setting.FromText(L"Two "));
    EXPECT_EQ(1, setting.FromText(L""));
    EXPECT_EQ(L"Two", Wide(setting.ToText(2))) << "the first name of a value";
    EXPECT_EQ(L"One", Wide(setting.GetDefaultText()));
    // Reading falls back to the default, but writing has no fallback: a value without a name, such
    // as 4, is an internal error.
    EXPECT_TRUE(RaisesSetupInternalError([&] { setting.ToText(4); }));

    CCacheSetupEnum64 big(Key(), L"e64", -1, kSizes, SR_LocalMachine);
    EXPECT_EQ(0x100000000LL, big.FromText(L"large"));
    EXPECT_TRUE(RaisesSetupInternalError([&] { big.ToText(5); }));
    // A default without a name fails as soon as the default text is needed.
    CSetupEnum unnamedDefault(Key(), L"e", 9, kModes, SR_LocalMachine);
    EXPECT_TRUE(RaisesSetupInternalError([&] { unnamedDefault.Get(); }));

    // A null table is refused by the constructor itself, so creating the temporary object is
    // enough to raise the error.
    EXPECT_TRUE(RaisesSetupInternalError(
        [&] { CSetupEnum(Key(), L"e", 1, nullptr, SR_LocalMachine); }));
    EXPECT_TRUE(RaisesSetupInternalError(
        [&] { CSetupEnum64(Key(), L"e", 1, nullptr, SR_LocalMachine); }));
    EXPECT_TRUE(RaisesSetupInternalError(
        [&] { CCacheSetupEnum(Key(), L"e", 1, nullptr, SR_LocalMachine); }));
    EXPECT_TRUE(RaisesSetupInternalError(
        [&] { CCacheSetupEnum64(Key(), L"e", 1, nullptr, SR_LocalMachine); }));
}

TEST_F(SetupTest, RootKindsWithTheKeyPathAsGiven) {
    struct {
        TSetupRoot root;
        HKEY key;
        const wchar_t* name;
    } const rows[] = {
        {SR_LocalMachine, HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE"},
        {SR_CurrentUser, HKEY_CURRENT_USER, L"HKEY_CURRENT_USER"},
        {SR_Users, HKEY_USERS, L"HKEY_USERS"},
        {SR_ClassesRoot, HKEY_CLASSES_ROOT, L"HKEY_CLASSES_ROOT"},
        {SR_CurrentConfig, HKEY_CURRENT_CONFIG, L"HKEY_CURRENT_CONFIG"},
    };
    for (const auto& row : rows) {
        // Only names and handles are asked for, so the key A\B need not exist under any of the
        // roots.
        CSetup<int> setting(L"A\\B", L"v", 0, row.root);
        EXPECT_EQ(L"A\\B", Wide(setting.GetFullKeyPath())) << row.root;
        EXPECT_EQ(row.key, setting.GetRootKey()) << row.root;
        EXPECT_EQ(row.name, Wide(setting.GetRootName())) << row.root;
    }

    // The constructor accepts an unknown root; each function that has to translate it raises the
    // error.
    CSetup<int> unknown(L"A\\B", L"v", 0, static_cast<TSetupRoot>(9));
    EXPECT_TRUE(RaisesSetupInternalError([&] { unknown.GetFullKeyPath(); }));
    EXPECT_TRUE(RaisesSetupInternalError([&] { unknown.GetRootKey(); }));
    EXPECT_TRUE(RaisesSetupInternalError([&] { unknown.GetRootName(); }));
    // The last argument is the registry view. A wrong one is also accepted at first and refused by
    // both reading and writing.
    CSetup<int> badView(Key(), L"v", 0, SR_LocalMachine, 3);
    EXPECT_TRUE(RaisesSetupInternalError([&] { badView.Get(); }));
    EXPECT_TRUE(RaisesSetupInternalError([&] { badView.Set(1); }));
}

TEST_F(SetupTest, FrameworkRelativeKindsNeedTheFramework) {
    // The errors below appear only while the framework is not running, so a test that left it
    // started in this process would spoil them.
    ASSERT_FALSE(IsFrameworkUsable());
    for (TSetupRoot root : {SR_Machine, SR_User, SR_MachineBase, SR_UserBase}) {
        CSetup<int> setting(L"A", L"v", 0, root);
        EXPECT_TRUE(RaisesSetupInternalError([&] { setting.GetFullKeyPath(); })) << root;
        EXPECT_TRUE(RaisesSetupInternalError([&] { setting.Get(); })) << root;
    }
    // The DISABLED_ prefix keeps the test out of a normal run; it runs only when named here, and 0
    // means that it passed.
    EXPECT_EQ(0u, KstTest::RunTestInChild("SetupTest.DISABLED_ChildFrameworkRelativeKinds"));
}

// Start-up changes process-wide state for good: run in a child of its own.
TEST_F(SetupTest, DISABLED_ChildFrameworkRelativeKinds) {
    // Both base paths lie below the scratch key, so the usual clean-up also removes what the child
    // writes.
    const std::wstring user = std::wstring(kScratch) + L"\\User";
    const std::wstring machine = std::wstring(kScratch) + L"\\Machine";
    ASSERT_TRUE(InitializeFramework(user.c_str(), machine.c_str()));
    // The full path is the base, a backslash and the key path. An empty key path gives the base
    // alone, without a trailing backslash.
    struct {
        TSetupRoot root;
        const wchar_t* keyPath;
        std::wstring expected;
        const wchar_t* rootName;
    } const rows[] = {
        {SR_Machine, L"A\\B", machine + L"\\A\\B", L"HKEY_LOCAL_MACHINE"},
        {SR_User, L"A", user + L"\\A", L"HKEY_CURRENT_USER"},
        {SR_MachineBase, L"", machine, L"HKEY_LOCAL_MACHINE"},
        {SR_UserBase, L"C", user + L"\\C", L"HKEY_CURRENT_USER"},
    };
    for (const auto& row : rows) {
        CSetup<int> setting(row.keyPath, L"v", 0, row.root);
        EXPECT_EQ(row.expected, Wide(setting.GetFullKeyPath())) << row.root;
        EXPECT_EQ(row.rootName, Wide(setting.GetRootName())) << row.root;
    }
    // With an empty base the key path stands alone, without a leading backslash.
    SetUserRegistryBasePath(L"");
    EXPECT_EQ(L"Only", Wide(CSetup<int>(L"Only", L"v", 0, SR_UserBase).GetFullKeyPath()));

    // SR_User still lies below the path given at start-up: the value is found under `user`,
    // although the base behind SR_UserBase was emptied just above.
    CSetup<int> setting(L"Sub", L"v", 3, SR_User);
    setting.Set(42);
    DWORD size = 0;
    // No data is fetched; the call succeeds only if the value exists in that key and is a REG_SZ.
    EXPECT_EQ(ERROR_SUCCESS, ::RegGetValueW(HKEY_CURRENT_USER, (user + L"\\Sub").c_str(), L"v",
                                            RRF_RT_REG_SZ, nullptr, nullptr, &size));
    EXPECT_EQ(42, setting.Get());
    DeinitializeFramework();
}

// A non-volatile key cannot be created below a volatile one: the write fails with the key path.
TEST_F(SetupTest, AFailedWriteRaisesWithTheKeyPath) {
    HKEY volatileKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, Key(L"\\Volatile").Ptr(), 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &volatileKey,
                                nullptr));
    ::RegCloseKey(volatileKey);
    // The error carries the root name and the key path, but not the name of the value.
    const std::wstring childPath = std::wstring(kScratchPath) + L"\\Volatile\\Child";

    CSetup<CUnicodeString> text(Key(L"\\Volatile\\Child"), L"v", CUnicodeString(),
                                SR_LocalMachine);
    EXPECT_EQ(childPath, WriteErrorPath([&] { text.Set(L"x"); }));
    // An uncached setting remembers nothing of the failed write: the value does not exist, so Get
    // returns the empty default.
    EXPECT_EQ(L"", Wide(text.Get()));

    // A cached setting keeps the value it failed to write.
    CCacheSetup<int> cached(Key(L"\\Volatile\\Child"), L"v", 1, SR_LocalMachine);
    EXPECT_EQ(childPath, WriteErrorPath([&] { cached.Set(8); }));
    // The default is 1, so 8 can come only from the cache, which was filled although the write
    // failed.
    EXPECT_EQ(8, cached.Get());
    CCacheSetup<__int64> cached64(Key(L"\\Volatile\\Child"), L"v", 1, SR_LocalMachine);
    EXPECT_EQ(childPath, WriteErrorPath([&] { cached64.Set(9); }));
    EXPECT_EQ(9, cached64.Get());
}

TEST_F(SetupTest, CachedSettingsReadTheRegistryOnce) {
    RawSetText(L"n", L"1");
    CCacheSetup<int> cached(Key(), L"n", 0, SR_LocalMachine);
    CCacheSetup<__int64> cached64(Key(), L"n", 0, SR_LocalMachine);
    CSetup<int> plain(Key(), L"n", 0, SR_LocalMachine);
    // Creating the object does not read the registry; the first Get does.
    EXPECT_FALSE(cached.IsCached());
    EXPECT_EQ(1, cached.Get());
    EXPECT_EQ(1, cached64.Get());
    EXPECT_TRUE(cached.IsCached());
    EXPECT_TRUE(cached64.IsCached());

    RawSetText(L"n", L"2");
    EXPECT_EQ(1, cached.Get());
    EXPECT_EQ(1, cached64.Get());
    EXPECT_EQ(2, plain.Get());

    // Set caches what it writes; other objects read it from the registry.
    cached.Set(3);
    EXPECT_EQ(3, cached.Get());
    // The cache belongs to one object and not to the value: this one still holds its first reading
    // although another object wrote the same value.
    EXPECT_EQ(1, cached64.Get());
    EXPECT_EQ(3, plain.Get());
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScratch);
    // Even a deleted key goes unnoticed, while the uncached setting falls back to its default.
    EXPECT_EQ(3, cached.Get());
    EXPECT_EQ(0, plain.Get());
}
