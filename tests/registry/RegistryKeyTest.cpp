/*
 * Tests CRegistryKey against the real registry under HKEY_CURRENT_USER. The fixture gives each of
 * its tests a key named after the test and holds a raw handle to it, so data is prepared and
 * verified through plain Windows calls, independently of the class under test. Expected exceptions
 * go through Catch, which takes over the thrown pointer, and the two helpers above it reduce them
 * to a path or a yes or no. Read failures show up as defaults and GetLastError, write failures as
 * messages with the path, and misuse as internal errors.
 */
#include "RegistryKey.h"

#include "Errors.h"
#include "Message.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Kst;

namespace {

// Makes text comparable and printable in test output. Characters from 128 up all become '?', so
// two different ones compare equal; the names and values used here are plain ASCII. Conversion
// ends at the first null.
std::string Narrow(const wchar_t* text) {
    std::string result;
    for (; *text != L'\0'; ++text)
        result += static_cast<char>(*text < 128 ? *text : '?');
    return result;
}
std::string Narrow(const CUnicodeString& text) { return Narrow(text.Ptr()); }

// Exceptions are thrown as pointers, so whoever catches one must delete it. Returns null without a
// failure when nothing is raised, leaving the verdict to the caller; an exception of another class
// is reported as a failure and also gives null.
template <class T>
std::unique_ptr<T> Catch(const std::function<void()>& operation) {
    try {
        operation();
    } catch (CException* exception) {
        std::unique_ptr<CException> owned(exception);
        if (auto* typed = dynamic_cast<T*>(exception)) {
            // Ownership moves only after the cast succeeded; otherwise the first pointer deletes
            // the exception, and in neither case do two owners exist.
            owned.release();
            return std::unique_ptr<T>(typed);
        }
        ADD_FAILURE() << "an exception of another class: " << Narrow(exception->GetMessageText());
    }
    return nullptr;
}

// The %0 of the ERR_CANT_WRITE_TO_REGISTRY `operation` raises; "<nothing raised>" otherwise.
std::string WriteErrorPath(const std::function<void()>& operation) {
    // The placeholder text can equal no registry path, so a missing exception makes the caller's
    // comparison fail with a readable message.
    auto error = Catch<CCheckException>(operation);
    if (error == nullptr)
        return "<nothing raised>";
    EXPECT_EQ(&error->GetMessageName(), &ERR_CANT_WRITE_TO_REGISTRY);
    return Narrow(error->GetParam(0));
}

// Whether `operation` raised an internal error of the registry source.
bool RaisesInternalError(const std::function<void()>& operation) {
    auto error = Catch<CInternalError>(operation);
    // The source tag is compared as well, so an internal error raised by another source file gives
    // false.
    return error != nullptr && std::wstring(error->GetFile()) == L"Src\\RegistryKey";
}

// Everything below a key: "subkey\\path|value" -> type and bytes.
using TTreeDump = std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>>;

// Works through plain Windows calls so that a copy is not judged by the class that made it. A map
// makes the order of enumeration irrelevant.
void DumpTree(HKEY key, const std::wstring& prefix, TTreeDump& dump) {
    for (DWORD index = 0;; ++index) {
        wchar_t name[512];
        // The call replaces both lengths with the actual ones, so they are set to the full
        // capacity again for each index.
        DWORD nameLength = 512;
        BYTE data[4096];
        DWORD size = sizeof(data);
        DWORD type = 0;
        // A failed call ends the loop, which normally means there are no more values. The buffers
        // are ample for the test data, whose largest value has 1000 bytes.
        if (::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size) !=
            ERROR_SUCCESS)
            break;
        dump[prefix + L"|" + name] = {type, std::vector<BYTE>(data, data + size)};
    }
    for (DWORD index = 0;; ++index) {
        // A key name has at most 255 characters, which leaves room for the terminator.
        wchar_t name[256];
        DWORD nameLength = 256;
        if (::RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY child = nullptr;
        if (::RegOpenKeyExW(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS) {
            // The key gets an entry of its own with type 0 and no bytes. Without it, a copy that
            // lost an empty subkey would go unnoticed.
            dump[prefix + L"\\" + name] = {0, {}};
            DumpTree(child, prefix + L"\\" + name, dump);
            ::RegCloseKey(child);
        }
    }
}

// Every test works below its own key HKCU\Software\KestrelTests\<test>, removed before and after.
class RegistryKeyTest : public ::testing::Test {
protected:
    // The key name comes from the running test, so tests do not see each other's data. The first
    // deletion clears what an aborted run left behind; its result is ignored because the key is
    // usually absent.
    void SetUp() override {
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_subKey = L"Software\\KestrelTests\\";
        for (; *name != '\0'; ++name)
            m_subKey += static_cast<wchar_t>(*name);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_subKey.c_str());
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, m_subKey.c_str(), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &m_raw, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // The handle is null when SetUp failed. It is closed before the deletion because a deleted
        // key lingers until its last handle is closed.
        if (m_raw != nullptr)
            ::RegCloseKey(m_raw);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_subKey.c_str());
    }

    // Builds the form GetPath reports: root name, backslash, subkey. `below` has to bring its own
    // leading backslash.
    std::string Path(const wchar_t* below = L"") const {
        return "HKEY_CURRENT_USER\\" + Narrow(m_subKey.c_str()) + Narrow(below);
    }
    // The size is in bytes and includes a terminator only if the caller counts it: L"abc" with
    // size 8 is three characters plus the terminator. A failed assertion leaves this helper, not
    // the test that called it.
    void RawSet(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(::RegSetValueExW(m_raw, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    // Missing keys on the way are created too, so "Beta\Nested" also makes "Beta".
    void RawCreate(const wchar_t* subKey) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(m_raw, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                    nullptr),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    // Opens instead of creating, so that asking does not bring the key into being.
    bool RawExists(const wchar_t* subKey) const {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(m_raw, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        ::RegCloseKey(key);
        return true;
    }
    bool OpenScratch(CRegistryKey& key, int mode) {
        return key.Open(HKEY_CURRENT_USER, m_subKey.c_str(), mode);
    }

    std::wstring m_subKey;
    HKEY m_raw = nullptr;
};

// The last two handles match no predefined root, and their name is expected to be empty.
TEST(RegistryKeyNamesTest, RootNamesAndViewFlags) {
    struct {
        HKEY root;
        const char* name;
    } const roots[] = {
        {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
        {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
        {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
        {HKEY_USERS, "HKEY_USERS"},
        {HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA"},
        {HKEY_PERFORMANCE_TEXT, "HKEY_PERFORMANCE_TEXT"},
        {HKEY_PERFORMANCE_NLSTEXT, "HKEY_PERFORMANCE_NLSTEXT"},
        {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
        {HKEY_DYN_DATA, "HKEY_DYN_DATA"},
        {reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000007)), ""},
        {reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234)), ""},
    };
    for (const auto& row : roots)
        EXPECT_EQ(Narrow(CRegistryKey::GetRootKeyName(row.root)), row.name) << row.name;

    // Under WOW64 the default view means the 32-bit one. A native process gets no flag whatever
    // view is asked for.
    struct {
        int view;
        bool wow64;
        REGSAM expected;
    } const views[] = {
        {RV_Default, true, KEY_WOW64_32KEY}, {RV_32Bit, true, KEY_WOW64_32KEY},
        {RV_64Bit, true, KEY_WOW64_64KEY},   {RV_Default, false, 0},
        {RV_32Bit, false, 0},                {RV_64Bit, false, 0},
    };
    for (const auto& row : views) {
        EXPECT_EQ(CRegistryKey::GetViewFlags(row.view, row.wow64), row.expected)
            << "view " << row.view << (row.wow64 ? " under WOW64" : " native");
    }
    // 7 is none of the three views in the table. It is refused rather than treated as the default.
    EXPECT_TRUE(RaisesInternalError([] { CRegistryKey::GetViewFlags(7, true); }));
#if defined(_WIN64)
    // Without the second argument the function finds out about WOW64 itself; a 64-bit process does
    // not run under it.
    EXPECT_EQ(CRegistryKey::GetViewFlags(RV_32Bit), 0u) << "no view flag outside WOW64";
#endif
}

TEST_F(RegistryKeyTest, OpenSetsModeViewAndPath) {
    CRegistryKey key;
    EXPECT_EQ(key.GetMode(), RKM_None);
    // Neither "New" nor "Deeper" exists yet, so this single call has to create both levels.
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, (m_subKey + L"\\New\\Deeper").c_str(), RKM_ReadWrite,
                         RV_64Bit));
    EXPECT_EQ(key.GetMode(), RKM_ReadWrite);
    EXPECT_EQ(key.GetView(), RV_64Bit);
    EXPECT_EQ(Narrow(key.GetPath()), Path(L"\\New\\Deeper"));
    EXPECT_TRUE(RawExists(L"New\\Deeper")) << "opening for writing creates the key";

    CRegistryKey child;
    // The child's path is the parent's path plus the name, and it is read while the parent is
    // still open.
    ASSERT_TRUE(child.Create(key, L"Child"));
    EXPECT_EQ(Narrow(child.GetPath()), Path(L"\\New\\Deeper\\Child"));
    EXPECT_TRUE(RawExists(L"New\\Deeper\\Child"));

    key.Close();
    EXPECT_EQ(key.GetMode(), RKM_None);
    EXPECT_FALSE(key.IsOpen());
    EXPECT_TRUE(key.GetPath().IsEmpty());

    CRegistryKey root;
    ASSERT_TRUE(root.Open(HKEY_LOCAL_MACHINE, L"", RKM_ReadWrite));
    // With an empty subkey the path is the root name alone, without a trailing backslash.
    EXPECT_EQ(Narrow(root.GetPath()), "HKEY_LOCAL_MACHINE");

    CRegistryKey remote;
    // A null machine name connects to the local computer, which the path shows as "localhost".
    // Listing the keys proves that the handle works and not just that the call reported success.
    ASSERT_TRUE(remote.Connect(nullptr, HKEY_LOCAL_MACHINE, RKM_Read));
    EXPECT_EQ(Narrow(remote.GetPath()), "\\\\localhost\\HKEY_LOCAL_MACHINE");
    EXPECT_EQ(remote.GetMode(), RKM_Read);
    CArray<CUnicodeString> names;
    EXPECT_TRUE(remote.EnumKeys(names));
    EXPECT_GT(names.Size(), 0);
}

// A failed open differs from an object that was not opened at all. Mode and path stay set here, so
// reads fall back to defaults and writes raise a message naming the key. The idle object in the
// misuse test has mode RKM_None and raises internal errors for the same reads.
TEST_F(RegistryKeyTest, FailedOpenLeavesModeAndPathWithDefaultsAndWriteErrors) {
    CRegistryKey key;
    const std::wstring missing = m_subKey + L"\\Missing";
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, missing.c_str(), RKM_Read));
    // The error code is read directly after the call because a later Windows call may replace it.
    // The open reports a missing key; the reads further down report an invalid handle, since there
    // is none to use.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(key.GetMode(), RKM_Read);
    EXPECT_EQ(Narrow(key.GetPath()), Path(L"\\Missing"));
    EXPECT_FALSE(RawExists(L"Missing")) << "reading never creates";

    EXPECT_EQ(Narrow(key.GetString(L"Value", L"fallback")), "fallback");
    EXPECT_EQ(key.GetValueType(L"Value"), 0u);
    EXPECT_EQ(key.GetValueSize(L"Value"), 0u);
    BYTE buffer[4];
    EXPECT_EQ(key.GetValue(L"Value", buffer, 4), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CArray<CUnicodeString> names;
    // A leftover name shows that the array is emptied even when the enumeration fails.
    names.Add(CUnicodeString(L"stale"));
    EXPECT_FALSE(key.EnumKeys(names));
    EXPECT_EQ(names.Size(), 0) << "emptied first";
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(key.EnumValues(names));
    TRegistryKeyInfo info;
    EXPECT_FALSE(key.QueryInfo(info));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // A volatile key cannot get a lasting child: opening one for writing fails.
    HKEY volatileKey = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(m_raw, L"Volatile", 0, nullptr, REG_OPTION_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &volatileKey, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(volatileKey);
    CRegistryKey writer;
    const std::wstring impossible = m_subKey + L"\\Volatile\\Lasting";
    ASSERT_FALSE(writer.Open(HKEY_CURRENT_USER, impossible.c_str(), RKM_ReadWrite));
    EXPECT_EQ(writer.GetMode(), RKM_ReadWrite);
    const std::string path = Path(L"\\Volatile\\Lasting");
    // With no open key, the three errors name the key alone. A failure on an open key adds the
    // value name, as the write test shows.
    EXPECT_EQ(WriteErrorPath([&] { writer.SetString(L"Name", L"text"); }), path);
    EXPECT_EQ(WriteErrorPath([&] { writer.DeleteValue(L"Name"); }), path);
    EXPECT_EQ(WriteErrorPath([&] { writer.DeleteKey(L"Name"); }), path);
}

// Covers what GetString makes of stored data. Strings are returned without their terminator,
// whether or not one was stored, and end at an embedded null. Other types, odd byte counts and
// empty data give the default.
TEST_F(RegistryKeyTest, GetStringReadsStringValuesOfAnyLength) {
    const std::wstring hundred(100, L'h');
    const std::wstring sixtyThree(63, L's');
    const DWORD number = 5;
    struct TRow {
        const char* name;
        DWORD type;
        std::wstring data;  // written without a terminator unless it holds one
        int byteAdjust;     // added to the byte count (odd sizes)
        // Null means the expectation is derived from `data`, cut at its first null.
        const char* expected;
    };
    // Two close neighbours differ: a value holding just a terminator is an empty string, while one
    // with no bytes at all counts as absent and gives the default. The odd row stores 4 * 2 - 1 =
    // 7 bytes, which is no whole number of characters.
    const TRow rows[] = {
        {"short", REG_SZ, std::wstring(L"abc", 4), 0, "abc"},
        {"hundred characters", REG_SZ, hundred + L'\0', 0, nullptr},
        {"63 characters and terminator", REG_SZ, sixtyThree + L'\0', 0, nullptr},
        {"63 characters, no terminator", REG_SZ, sixtyThree, 0, nullptr},
        {"hundred characters, no terminator", REG_SZ, hundred, 0, nullptr},
        {"expandable, unexpanded", REG_EXPAND_SZ, std::wstring(L"%PATH%\\x", 9), 0,
         "%PATH%\\x"},
        {"embedded null", REG_SZ, std::wstring(L"ab\0cd", 6), 0, "ab"},
        {"terminator only", REG_SZ, std::wstring(1, L'\0'), 0, ""},
        {"empty data", REG_SZ, std::wstring(), 0, "default"},
        {"odd size", REG_SZ, std::wstring(L"abcd"), -1, "default"},
        {"multi string", REG_MULTI_SZ, std::wstring(L"a\0b\0", 5), 0, "default"},
    };
    for (const TRow& row : rows) {
        std::wstring valueName;
        for (const char* c = row.name; *c; ++c)
            valueName += static_cast<wchar_t>(*c);
        // The system adds a forgotten terminator when the character after the data is one; a
        // sentinel there keeps unterminated data as it is.
        const std::wstring buffer = row.data + L'X';
        const DWORD size = static_cast<DWORD>(row.data.size() * sizeof(wchar_t) + row.byteAdjust);
        RawSet(valueName.c_str(), row.type, buffer.data(), size);
        DWORD stored = 0;
        ::RegQueryValueExW(m_raw, valueName.c_str(), nullptr, nullptr, nullptr, &stored);
        // Had the system changed the length, a row would no longer test the case it is named for,
        // so the stored size is checked before anything is read.
        ASSERT_EQ(stored, size) << row.name << ": fixture stored as written";
    }
    RawSet(L"number", REG_DWORD, &number, sizeof(number));

    CRegistryKey key;
    ASSERT_TRUE(OpenScratch(key, RKM_Read));
    for (const TRow& row : rows) {
        std::wstring valueName;
        for (const char* c = row.name; *c; ++c)
            valueName += static_cast<wchar_t>(*c);
        // `data` may lack a terminator, but c_str() supplies one, so the rows with and without it
        // expect the same text.
        std::string expected = row.expected != nullptr ? row.expected
                                                       : Narrow(row.data.c_str());
        EXPECT_EQ(Narrow(key.GetString(valueName.c_str(), L"default")), expected) << row.name;
    }
    EXPECT_EQ(Narrow(key.GetString(L"number", L"default")), "default");
    EXPECT_EQ(Narrow(key.GetString(L"missing", L"default")), "default");
    // The default is empty here, so a length of 100 can only come from the stored value, and it
    // shows that the terminator is not counted.
    EXPECT_EQ(key.GetString(L"hundred characters", L"").Length(), 100);
}

TEST_F(RegistryKeyTest, ValueTypesSizesAndRawReads) {
    const DWORD number = 0x01020304;
    RawSet(L"number", REG_DWORD, &number, sizeof(number));
    RawSet(L"text", REG_SZ, L"abc", 8);
    CRegistryKey key;
    ASSERT_TRUE(OpenScratch(key, RKM_Read));
    EXPECT_EQ(key.GetValueType(L"number"), static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(key.GetValueSize(L"number"), 4u);
    EXPECT_EQ(key.GetValueType(L"text"), static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(key.GetValueSize(L"text"), 8u);
    // 0 doubles as the answer for a missing value in both calls.
    EXPECT_EQ(key.GetValueType(L"missing"), 0u);
    EXPECT_EQ(key.GetValueSize(L"missing"), 0u);

    DWORD read = 0;
    // GetValue returns the number of bytes read, 4 for a DWORD, and 0 on failure. GetLastError
    // then tells a missing value from a buffer that is too small.
    EXPECT_EQ(key.GetValue(L"number", &read, sizeof(read)), 4);
    EXPECT_EQ(read, number);
    EXPECT_EQ(key.GetValue(L"missing", &read, sizeof(read)), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    BYTE small[2];
    EXPECT_EQ(key.GetValue(L"number", small, sizeof(small)), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
}

// Writes go through the class and are checked through the raw handle, so an error shared by its
// own reading and writing could not hide.
TEST_F(RegistryKeyTest, WritesStoreStringsAndRaiseWithTheValuePath) {
    CRegistryKey key;
    ASSERT_TRUE(OpenScratch(key, RKM_ReadWrite));
    key.SetString(L"text", L"hello");
    wchar_t stored[16] = {};
    DWORD size = sizeof(stored);
    DWORD type = 0;
    ASSERT_EQ(::RegQueryValueExW(m_raw, L"text", nullptr, &type, reinterpret_cast<BYTE*>(stored),
                                 &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // "hello" has five characters plus the terminator, 6 * 2 = 12 bytes.
    EXPECT_EQ(size, 12u) << "terminator included";
    EXPECT_EQ(Narrow(stored), "hello");

    const wchar_t unterminated[] = L"ABC";
    // 4 bytes cover just "AB". The next character in memory is 'C', not a null, so the system has
    // no terminator to add and the size stays 4.
    key.SetValue(L"bytes", unterminated, 4);
    // The previous query left the stored size, 12, in this variable; it must hold the buffer's
    // capacity again.
    size = sizeof(stored);
    ASSERT_EQ(::RegQueryValueExW(m_raw, L"bytes", nullptr, &type, reinterpret_cast<BYTE*>(stored),
                                 &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(Narrow(key.GetString(L"bytes", L"")), "AB");

    key.DeleteValue(L"text");
    EXPECT_EQ(key.GetValueType(L"text"), 0u);
    // The value is already gone, so the second deletion fails, and the path in the message ends in
    // the value name.
    EXPECT_EQ(WriteErrorPath([&] { key.DeleteValue(L"text"); }), Path(L"\\text"));

    CRegistryKey reader;
    ASSERT_TRUE(OpenScratch(reader, RKM_Read));
    // Writing through a key opened for reading is a programming error and not a registry failure,
    // hence an internal error instead of ERR_CANT_WRITE_TO_REGISTRY.
    EXPECT_TRUE(RaisesInternalError([&] { reader.SetString(L"text", L"x"); }));
    EXPECT_TRUE(RaisesInternalError([&] { reader.DeleteValue(L"bytes"); }));
    EXPECT_TRUE(RaisesInternalError([&] { reader.DeleteKey(L"any"); }));
}

TEST_F(RegistryKeyTest, EnumeratesKeysAndValues) {
    RawCreate(L"Alpha");
    RawCreate(L"Beta\\Nested");
    // A value name may be longer than a key name; 300 characters show that value names are not
    // limited to the 255 of keys.
    const std::wstring longName(300, L'v');
    const DWORD number = 1;
    RawSet(L"text", REG_SZ, L"a", 4);
    RawSet(L"expand", REG_EXPAND_SZ, L"%A%", 8);
    RawSet(L"number", REG_DWORD, &number, sizeof(number));
    RawSet(L"multi", REG_MULTI_SZ, L"a\0", 6);
    RawSet(longName.c_str(), REG_SZ, L"b", 4);

    CRegistryKey key;
    ASSERT_TRUE(OpenScratch(key, RKM_Read));
    // Counts each name, so a duplicate shows up as 2, and the order in which the registry lists
    // the names does not matter.
    auto collect = [](const CArray<CUnicodeString>& names) {
        std::map<std::string, int> set;
        for (const CUnicodeString& name : names)
            ++set[Narrow(name)];
        return set;
    };

    CArray<CUnicodeString> names;
    ASSERT_TRUE(key.EnumKeys(names));
    // Only direct subkeys are listed: "Beta" appears and "Nested" below it does not.
    EXPECT_EQ(collect(names), (std::map<std::string, int>{{"Alpha", 1}, {"Beta", 1}}));

    // The array still holds the key names. They must be gone afterwards, or "Alpha" and "Beta"
    // would spoil the comparison.
    ASSERT_TRUE(key.EnumValues(names));
    const std::string longNarrow(300, 'v');
    EXPECT_EQ(collect(names), (std::map<std::string, int>{
                                  {"text", 1}, {"expand", 1}, {"number", 1}, {"multi", 1},
                                  {longNarrow, 1}}));

    // Plain and expandable strings count as string values; the number and the multi string are
    // left out.
    ASSERT_TRUE(key.EnumStringValues(names));
    EXPECT_EQ(collect(names),
              (std::map<std::string, int>{{"text", 1}, {"expand", 1}, {longNarrow, 1}}));

    TRegistryKeyInfo info;
    ASSERT_TRUE(key.QueryInfo(info));
    EXPECT_EQ(info.SubKeyCount, 2u);
    EXPECT_EQ(info.ValueCount, 5u);
    EXPECT_EQ(info.MaxValueNameLength, 300u);
}

// Windows refuses to delete a key that still has subkeys with its basic call, so the tree has to
// be removed from the bottom up or as a whole. The branch is four keys deep, has a sibling and
// holds a value in the middle.
TEST_F(RegistryKeyTest, DeleteKeyRemovesTheWholeTree) {
    RawCreate(L"Doomed\\A\\B\\C");
    RawCreate(L"Doomed\\D");
    RawCreate(L"Kept");
    HKEY deep = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(m_raw, L"Doomed\\A\\B", 0, KEY_SET_VALUE, &deep), ERROR_SUCCESS);
    ::RegSetValueExW(deep, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
    ::RegCloseKey(deep);

    CRegistryKey key;
    ASSERT_TRUE(OpenScratch(key, RKM_ReadWrite));
    key.DeleteKey(L"Doomed");
    EXPECT_FALSE(RawExists(L"Doomed"));
    // A sibling of the deleted key shows that the deletion stays inside the named tree.
    EXPECT_TRUE(RawExists(L"Kept"));
}

// Compares raw dumps of source and copy, so types, bytes and empty subkeys all count. The values
// include one without data and one of 1000 bytes.
TEST_F(RegistryKeyTest, CopyToCopiesValuesAndSubkeysRecursively) {
    const DWORD number = 77;
    RawSet(L"text", REG_SZ, L"abc", 8);
    RawSet(L"number", REG_DWORD, &number, sizeof(number));
    RawSet(L"empty", REG_BINARY, nullptr, 0);
    const std::vector<BYTE> big(1000, 0x5A);
    RawSet(L"big", REG_BINARY, big.data(), static_cast<DWORD>(big.size()));
    RawCreate(L"Source\\Child\\Grandchild");
    RawCreate(L"Source\\Sibling");
    HKEY child = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(m_raw, L"Source\\Child", 0, KEY_SET_VALUE, &child), ERROR_SUCCESS);
    ::RegSetValueExW(child, L"inner", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(L"%X%"), 8);
    ::RegCloseKey(child);

    // The copy lies beside the scratch key, not below it, so copying the scratch key does not run
    // into its own target. TearDown therefore does not remove it, and the test deletes it before
    // and after.
    const std::wstring copyKey = m_subKey + L"Copy";
    ::RegDeleteTreeW(HKEY_CURRENT_USER, copyKey.c_str());
    CRegistryKey source;
    ASSERT_TRUE(source.Open(HKEY_CURRENT_USER, (m_subKey + L"\\Source").c_str(), RKM_Read));
    // Values of the scratch key itself go along by copying the scratch key as a whole.
    CRegistryKey whole;
    ASSERT_TRUE(OpenScratch(whole, RKM_Read));
    CRegistryKey target;
    ASSERT_TRUE(target.Open(HKEY_CURRENT_USER, copyKey.c_str(), RKM_ReadWrite));
    EXPECT_TRUE(whole.CopyTo(target));

    TTreeDump original;
    TTreeDump copy;
    DumpTree(m_raw, L"", original);
    DumpTree(target.GetHandle(), L"", copy);
    EXPECT_EQ(copy, original);
    // Four values in the scratch key, four subkeys (Source, Child, Grandchild, Sibling) and the
    // value "inner" make nine. The count guards against two dumps that agree because both are
    // incomplete.
    EXPECT_EQ(copy.size(), 9u);

    // Source and target are the same handle here. The copy is refused with an error code rather
    // than an exception.
    EXPECT_FALSE(source.CopyTo(source.GetHandle(), RV_Default));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    target.Close();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, copyKey.c_str());
}

TEST_F(RegistryKeyTest, DetachAndAttachHandOverTheHandle) {
    CRegistryKey key;
    ASSERT_TRUE(OpenScratch(key, RKM_ReadWrite));
    // After handing out the handle the object is back in its idle state, without mode or path,
    // while the handle itself stays open for the next owner.
    const HKEY handle = key.Detach();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(key.GetMode(), RKM_None);
    EXPECT_TRUE(key.GetPath().IsEmpty());

    CRegistryKey other;
    // Attach receives a handle and a mode but no name, so the path stays empty. Writing and
    // reading back show that the handle survived the transfer and that the given mode permits
    // writing.
    other.Attach(handle, RKM_ReadWrite);
    EXPECT_TRUE(other.GetPath().IsEmpty());
    other.SetString(L"attached", L"yes");
    EXPECT_EQ(Narrow(other.GetString(L"attached", L"")), "yes");
}

// Internal errors mark calls that break the object's order of use: reading before an open, opening
// or connecting while already open, or passing null or RKM_None.
TEST_F(RegistryKeyTest, MisuseIsAnInternalError) {
    CRegistryKey idle;
    TRegistryKeyInfo info;
    CArray<CUnicodeString> names;
    // No open was attempted on this object, so its mode is RKM_None. That sets it apart from an
    // object whose open failed, where QueryInfo just returns false.
    EXPECT_TRUE(RaisesInternalError([&] { idle.QueryInfo(info); })) << "QueryInfo when idle";
    EXPECT_TRUE(RaisesInternalError([&] { idle.GetString(L"a", L"b"); })) << "GetString idle";
    EXPECT_TRUE(RaisesInternalError([&] { idle.EnumKeys(names); })) << "EnumKeys idle";
    EXPECT_TRUE(RaisesInternalError([&] { idle.Attach(nullptr, RKM_Read); }))
        << "Attach null";

    CRegistryKey open;
    ASSERT_TRUE(OpenScratch(open, RKM_Read));
    // An open object must be closed before it is opened again; the same holds for Connect below.
    EXPECT_TRUE(RaisesInternalError([&] { OpenScratch(open, RKM_Read); })) << "Open twice";
    EXPECT_TRUE(RaisesInternalError([&] { open.Connect(nullptr, HKEY_LOCAL_MACHINE, RKM_Read); }))
        << "Connect while open";
    // The key is open and readable here, so the null name is the only thing left to object to.
    EXPECT_TRUE(RaisesInternalError([&] { open.GetString(nullptr, L"b"); })) << "null name";

    CRegistryKey badMode;
    EXPECT_TRUE(RaisesInternalError(
        [&] { badMode.Open(HKEY_CURRENT_USER, m_subKey.c_str(), RKM_None); }))
        << "Open in mode none";
}

}  // namespace
