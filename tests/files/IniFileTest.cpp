// INI files: the open modes against missing, locked and malformed files, the parse rules, the
// encodings read, the exact bytes written and the safe replacement of the file on save, changes
// and the destructor's save; then the shared-files lookup with its cache and overrides.
#include "IniFile.h"

#include "Errors.h"
#include "FileSystem.h"
#include "Framework.h"
#include "Message.h"
#include "ScopedHandle.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <initializer_list>
#include <cwctype>
#include <string>
#include <vector>

using namespace Kst;
using KstTest::Wide;

namespace {

// The source name that internal errors of the INI code carry. The InternalErrors test matches it
// together with the line number of each check.
const wchar_t kSource[] = L"Src\\IniFile";

// Passes the length along, so the text is taken whole and not up to a terminator.
CUnicodeString U(const std::wstring& text) {
    return CUnicodeString(text.c_str(), static_cast<int>(text.size()));
}

// UTF-16 little-endian bytes of a text, with the mark FF FE in front.
std::string Utf16LeWithMark(const std::wstring& text) {
    std::string bytes("\xFF\xFE", 2);
    for (wchar_t ch : text) {
        // The low byte goes first: U+20AC becomes AC 20, and a plain 'x' becomes 78 00. The zero
        // bytes are why the result is a std::string with its own length.
        bytes += static_cast<char>(ch & 0xFF);
        bytes += static_cast<char>((ch >> 8) & 0xFF);
    }
    return bytes;
}

// The big-endian counterpart: the mark is FE FF and the high byte goes first, so U+20AC becomes 20
// AC.
std::string Utf16BeWithMark(const std::wstring& text) {
    std::string bytes("\xFE\xFF", 2);
    for (wchar_t ch : text) {
        bytes += static_cast<char>((ch >> 8) & 0xFF);
        bytes += static_cast<char>(ch & 0xFF);
    }
    return bytes;
}

// Sections and keys live in hash tables, so their order of arrival means nothing. The tests
// compare sorted copies, in code-unit order: upper case, then '[', then lower case.
std::vector<std::wstring> Sorted(const CArray<CUnicodeString>& items) {
    std::vector<std::wstring> result;
    for (const CUnicodeString& item : items)
        result.push_back(Wide(item));
    std::sort(result.begin(), result.end());
    return result;
}

// The names of everything in a folder.
std::vector<std::wstring> FolderEntries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    // An empty result also stands for a folder that cannot be listed. Hidden files are included,
    // which the attributes test relies on.
    CScopedFindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find)
        return names;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (::FindNextFileW(find.Get(), &data));
    std::sort(names.begin(), names.end());
    return names;
}

// Holds a file open without sharing, so nobody else may open or replace it.
CScopedHandle LockFile(const std::wstring& path) {
    // The share mode 0 does the locking, and it lasts as long as the returned handle. A failed
    // open is recorded as a test failure, but the invalid handle is still returned.
    CScopedHandle handle(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(handle.IsValid()) << "cannot lock the file";
    return handle;
}

// Disables throwing on the calling thread for its lifetime and puts the flags back.
class CNoExceptionsScope {
public:
    CNoExceptionsScope() : m_saved(GetThreadErrorFlags()) {
        // GetThreadErrorFlags returns a reference, so assigning to it changes the calling thread's
        // flags in place. The destructor restores them the same way and must therefore run on the
        // same thread.
        GetThreadErrorFlags() = CThreadErrorFlags{false, true};
    }
    ~CNoExceptionsScope() { GetThreadErrorFlags() = m_saved; }
    // A copy would restore the saved flags a second time, possibly after someone else had changed
    // them.
    CNoExceptionsScope(const CNoExceptionsScope&) = delete;
    CNoExceptionsScope& operator=(const CNoExceptionsScope&) = delete;

private:
    CThreadErrorFlags m_saved;
};

// googletest makes a new fixture object for every test, so each test works in a folder of its own
// and file names may repeat between tests.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed save must delete its temporary file, which this debug flag would keep.
        m_savedFlags = GetDebugFlags();
        SetDebugFlags(m_savedFlags & ~static_cast<unsigned>(DF_KeepTempFiles));
    }
    void TearDown() override { SetDebugFlags(m_savedFlags); }

    std::wstring Path(const std::wstring& name) const { return m_folder / name; }
    std::wstring Write(const std::wstring& name, const std::string& bytes) const {
        KstTest::WriteTestFile(Path(name), bytes);
        return Path(name);
    }

    KstTest::CTestFolder m_folder;
    unsigned m_savedFlags = 0;
};

// ---------------------------------------------------------------------------------------------
// Open modes

TEST_F(IniFileTest, ModesAgainstMissingLockedAndMalformedFiles) {
    const std::wstring missing = Path(L"missing.ini");
    const std::wstring locked = Write(L"locked.ini", "[A]\r\na=1\r\n");
    const std::wstring malformed = Write(L"malformed.ini", "[A]\r\na=1\r\n; fine\r\noops\r\n");
    // Held until the test ends, so the file is locked for all three rows that use it.
    CScopedHandle lock = LockFile(locked);

    enum TOutcome { Empty, FileNotFound, SharingViolation, BadLine };
    // The mode decides only what a failed open does. A malformed line raises the error in all
    // three modes, IFM_IgnoreErrors included. The rows hold references to the paths, so the
    // strings above must outlive them.
    struct {
        const std::wstring& path;
        TIniFileMode mode;
        TOutcome outcome;
    } rows[] = {
        {missing, IFM_IgnoreErrors, Empty},
        {missing, IFM_ReportErrors, Empty},
        {missing, IFM_MustExist, FileNotFound},
        {locked, IFM_IgnoreErrors, Empty},
        {locked, IFM_ReportErrors, SharingViolation},
        {locked, IFM_MustExist, SharingViolation},
        {malformed, IFM_IgnoreErrors, BadLine},
        {malformed, IFM_ReportErrors, BadLine},
        {malformed, IFM_MustExist, BadLine},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::string(row.path.begin(), row.path.end())
                                        << " mode " << row.mode);
        CIniFile ini(U(row.path), row.mode);
        // Reading is put off until the first query, so the constructor throws nothing even for a
        // missing or locked file. GetKeys below is the call that meets the error.
        EXPECT_FALSE(ini.IsLoaded()) << "nothing is read at construction";
        CArray<CUnicodeString> keys;
        // A leftover entry shows that GetKeys empties the array it is given, even when the section
        // does not exist.
        keys.Add(L"stale");
        try {
            ini.GetKeys(L"A", keys);
            EXPECT_EQ(Empty, row.outcome) << "nothing thrown";
            EXPECT_TRUE(keys.IsEmpty());
            EXPECT_EQ(L"default", Wide(ini.GetValue(L"A", L"a", L"default")));
            EXPECT_TRUE(ini.IsLoaded());
        } catch (CFileException* e) {
            // The conditional only tells the two file errors apart. The two checks after it reject
            // a file exception in rows that expect an empty INI or a bad line.
            EXPECT_EQ(row.outcome == FileNotFound ? FE_FileNotFound : FE_SharingViolation,
                      e->GetCause());
            EXPECT_NE(Empty, row.outcome);
            EXPECT_NE(BadLine, row.outcome);
            EXPECT_FALSE(ini.IsLoaded());
            // The framework throws exceptions by pointer, so whoever catches one has to delete it.
            delete e;
        } catch (CCheckException* e) {
            EXPECT_EQ(BadLine, row.outcome);
            EXPECT_EQ(&ERR_BAD_INI_FILE, &e->GetMessageName());
            EXPECT_EQ(row.path, Wide(e->GetParam(0)));
            // The lines count as [A] 0, a=1 1, the comment 2 and "oops" 3, so comment lines take
            // an index too.
            EXPECT_EQ(L"3", Wide(e->GetParam(1))) << "the zero-based index of the line";
            EXPECT_FALSE(ini.IsLoaded());
            delete e;
        }
    }
}

// Where the error cannot be thrown it is shown; the sections before the bad line stay usable,
// the INI stays unloaded, and it never replaces the file with the part that parsed.
TEST_F(IniFileTest, BadLineShownInsteadOfThrownKeepsEarlierSectionsAndTheFile) {
    // The bad line has index 4, after [A], a=1, [B] and b=2. Section C stands behind it and is
    // never reached.
    const std::string bytes = "[A]\r\na=1\r\n[B]\r\nb=2\r\nno equals sign\r\n[C]\r\nc=3\r\n";
    const std::wstring path = Write(L"bad.ini", bytes);
    KstTest::CRecordingHandler handler;
    CMessageHandlerScope scope(&handler);
    {
        // Declared before the INI, so it is destroyed after it: the INI's destructor also runs
        // with throwing disabled.
        CNoExceptionsScope noExceptions;
        CIniFile ini(U(path), IFM_ReportErrors);
        EXPECT_EQ(L"1", Wide(ini.GetValue(L"A", L"a", L"")));
        EXPECT_EQ(L"2", Wide(ini.GetValue(L"B", L"b", L"")));
        EXPECT_FALSE(ini.HasSection(L"C"));
        EXPECT_FALSE(ini.IsLoaded());
        // A change followed by Save would normally rewrite the file. Here the load failed, and
        // writing would lose section C and the bad line itself, so neither Save nor the destructor
        // may touch the file.
        ini.SetValue(L"A", L"a", L"changed");
        ini.Save();
    }
    ASSERT_FALSE(handler.Calls.empty());
    // Only the first report is compared, because each later access to the unloaded INI may report
    // the same line again.
    EXPECT_EQ(L"ERR_BAD_INI_FILE " + path + L" 4 ", handler.Calls[0].Text);
    EXPECT_EQ(bytes, KstTest::ReadTestFile(path)) << "the file stays as it was";
}

// ---------------------------------------------------------------------------------------------
// Parsing

TEST_F(IniFileTest, ParseRules) {
    // Sections can be reopened: [exemodules] continues ExeModules, and [] returns to the unnamed
    // section of the top lines. A header ends at its last ']', so "[x]y]z" names "x]y" and the
    // rest is dropped. "[no close=1" has no ']' but has an equals sign, so it is an ordinary key
    // of the section open at that point.
    const std::wstring path = Write(L"rules.ini",
                                    "top = level\r\n"
                                    "  [ ExeModules ]  \r\n"
                                    "a = b\r\n"
                                    "A=c\r\n"
                                    "; note\r\n"
                                    "// note\r\n"
                                    "\r\n"
                                    "\t[Empty]\r\n"
                                    "[Sec]trailing\r\n"
                                    "key=;value\r\n"
                                    "blank=\r\n"
                                    "=v\r\n"
                                    "q = \"x=y\" ; z \r\n"
                                    "[exemodules]\r\n"
                                    "second=2\r\n"
                                    "[no close=1\r\n"
                                    "[]\r\n"
                                    "more=unnamed\r\n"
                                    "[x]y]z\r\n"
                                    "last=]\r\n");
    CIniFile ini(U(path), IFM_MustExist);

    // A row with a null value must be missing in both ways of asking. "blank" is the case that
    // tells them apart: the key exists, and its value is empty.
    struct {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* expected;  // null: missing
    } rows[] = {
        {L"", L"top", L"level"},
        {L"", L"more", L"unnamed"},
        {L"ExeModules", L"a", L"c"},
        {L" exeMODULES ", L" A ", L"c"},
        {L"ExeModules", L"second", L"2"},
        {L"x]y", L"last", L"]"},
        {L"Sec", L"key", L";value"},
        {L"Sec", L"blank", L""},
        {L"Sec", L"", L"v"},
        {L"Sec", L"q", L"\"x=y\" ; z"},
        {L"ExeModules", L"[no close", L"1"},
        {L"Sec", L"; note", nullptr},
        {L"Empty", L"a", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
        EXPECT_EQ(row.expected != nullptr, ini.HasKey(row.section, row.key));
        // The default is a text that no line of the file gives as a value, so a default returned
        // by mistake cannot pass for a stored value.
        EXPECT_EQ(row.expected ? row.expected : L"<missing>",
                  Wide(ini.GetValue(row.section, row.key, L"<missing>")));
    }

    CArray<CUnicodeString> names;
    ini.GetSectionNames(names);
    EXPECT_EQ((std::vector<std::wstring>{L"", L"ExeModules", L"Sec", L"x]y"}), Sorted(names))
        << "a header without keys makes no section; a repeated one keeps the first form";
    EXPECT_FALSE(ini.HasSection(L"Empty"));

    CArray<CUnicodeString> keys;
    ini.GetKeys(L"exemodules", keys);
    // In code units 'A' is 41, '[' is 5B and 's' is 73 in hexadecimal, hence this order.
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"[no close", L"second"}), Sorted(keys))
        << "'a' and 'A' are one key in the form given last";
}

TEST_F(IniFileTest, HeaderWithoutCloseAndEqualsIsABadLineAtItsIndex) {
    // The comment and the blank line count, so the bad header has index 4. Unlike "[no close=1" in
    // the parse rules, it has no equals sign and cannot be taken for a key.
    const std::wstring path = Write(L"header.ini", "; first\r\n\r\n[Sec]\r\nk=v\r\n[Sec\r\n");
    CIniFile ini(U(path), IFM_IgnoreErrors);
    try {
        // An explicit Load raises the error directly, without waiting for a query, and does so in
        // the most lenient mode too.
        ini.Load();
        ADD_FAILURE() << "nothing thrown";
    } catch (CCheckException* e) {
        EXPECT_EQ(&ERR_BAD_INI_FILE, &e->GetMessageName());
        EXPECT_EQ(L"4", Wide(e->GetParam(1)));
        delete e;
    }
    EXPECT_FALSE(ini.IsLoaded());
}

TEST_F(IniFileTest, ReadsEveryByteOrderMarkAndTheAnsiCodePage) {
    // "[Sé]", "k = vé€" without a mark is read in the ANSI code page (1252 here: é is E9, and
    // € is 80).
    const std::wstring text = L"[S\u00E9]\r\nk = v\u00E9\u20AC\r\n";
    struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"UTF-8", "\xEF\xBB\xBF[S\xC3\xA9]\r\nk = v\xC3\xA9\xE2\x82\xAC\r\n"},
        {"UTF-16LE", Utf16LeWithMark(text)},
        {"UTF-16BE", Utf16BeWithMark(text)},
        {"ANSI", "[S\xE9]\r\nk = v\xE9\x80\r\n"},
    };
    // The ANSI row holds only where E9 and 80 mean é and €, so another code page stops the test
    // here instead of failing that row for a misleading reason.
    ASSERT_EQ(1252u, ::GetACP());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every pass overwrites the same file and reads it through a new CIniFile, since an INI
        // that is already loaded would keep its earlier contents.
        CIniFile ini(U(Write(L"encoded.ini", row.bytes)), IFM_MustExist);
        // The section is found through its é and the key through the other case, so a wrongly
        // decoded header fails as clearly as a wrong value.
        EXPECT_EQ(L"v\u00E9\u20AC", Wide(ini.GetValue(L"S\u00E9", L"K", L"")));
    }
}

// ---------------------------------------------------------------------------------------------
// Saving

TEST_F(IniFileTest, SaveWritesSortedUtf16WithMarkAndCrLf) {
    const std::wstring path = Write(L"save.ini", "x=0\r\n[S]\r\nb=2\r\na=1\r\n");
    CIniFile ini(U(path), IFM_ReportErrors);
    // Save comes first here, with no query or change before it. It has to load the file itself,
    // and it writes even though nothing was modified: the ANSI input comes out as UTF-16.
    ini.Save();
    EXPECT_FALSE(ini.IsModified());
    // The unnamed section comes first and has no header, and a blank line closes each section. Hex
    // text keeps a mismatch readable, as the raw bytes contain zeros.
    EXPECT_EQ(KstTest::Hex(Utf16LeWithMark(L"x=0\r\n\r\n[S]\r\na=1\r\nb=2\r\n\r\n")),
              KstTest::Hex(KstTest::ReadTestFile(path)));

    // Code-unit order: upper case before lower case; a section emptied by RemoveKey is kept.
    ini.RemoveSection(L"");
    ini.SetValue(L"b", L"z", L"1");
    ini.SetValue(L"C", L"y", L"2");
    ini.SetValue(L"C", L"Z", L"3");
    ini.RemoveKey(L"S", L"a");
    ini.RemoveKey(L"S", L"b");
    ini.Save();
    // 'C' is 43, 'S' is 53 and 'b' is 62 in hexadecimal, and within C the 'Z' (5A) precedes the
    // 'y' (79). The emptied S is written as a bare header, which a later load would not turn back
    // into a section.
    const std::wstring sorted = L"[C]\r\nZ=3\r\ny=2\r\n\r\n[S]\r\n\r\n[b]\r\nz=1\r\n\r\n";
    EXPECT_EQ(KstTest::Hex(Utf16LeWithMark(sorted)), KstTest::Hex(KstTest::ReadTestFile(path)));
}

TEST_F(IniFileTest, SaveReplacesTheFileWholeAndKeepsItsAttributes) {
    const std::wstring path = Write(L"attributes.ini", "[S]\r\nk=old\r\n");
    // A hidden file shows whether attributes survive: a new file put in its place would not be
    // hidden unless the save carried the attribute over.
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    {
        CIniFile ini(U(path), IFM_ReportErrors);
        ini.SetValue(L"S", L"k", L"new");
        ini.Save();
    }
    EXPECT_NE(0u, ::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(Utf16LeWithMark(L"[S]\r\nk=new\r\n\r\n"), KstTest::ReadTestFile(path));
    // The INI has been destroyed by now, so this covers whatever its destructor might have left as
    // well.
    EXPECT_EQ(std::vector<std::wstring>{L"attributes.ini"}, FolderEntries(m_folder.Path()))
        << "no temporary file is left";
}

TEST_F(IniFileTest, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    const std::string old = "[S]\r\nk=old\r\n";
    const std::wstring path = Write(L"held.ini", old);
    {
        // Declared before the INI although it is filled later. Locals are destroyed in reverse
        // order, so the INI's destructor still finds the file locked.
        CScopedHandle lock;
        CIniFile ini(U(path), IFM_ReportErrors);
        ini.SetValue(L"S", L"k", L"new");
        // Taken after the change, so that the change itself does not run into the locked file and
        // Save is the call that fails.
        lock = LockFile(path);
        try {
            ini.Save();
            ADD_FAILURE() << "the save went through a file held open without sharing";
        } catch (CFileException* e) {
            // The error names the INI itself and not the temporary file that was to replace it.
            EXPECT_EQ(path, Wide(e->GetPath()));
            delete e;
        }
        // A failed save keeps the change pending, which is also why the destructor tries once
        // more.
        EXPECT_TRUE(ini.IsModified());
        // The destructor, which runs while the file is still held, meets the same failure and
        // swallows it.
    }
    EXPECT_EQ(old, KstTest::ReadTestFile(path));
    EXPECT_EQ(std::vector<std::wstring>{L"held.ini"}, FolderEntries(m_folder.Path()));

    // A missing folder fails before anything is written, with the INI's path.
    CIniFile orphan(U(Path(L"no such folder\\x.ini")), IFM_ReportErrors);
    orphan.SetValue(L"S", L"k", L"v");
    try {
        orphan.Save();
        ADD_FAILURE() << "saved into a missing folder";
    } catch (CFileException* e) {
        // A missing folder is told apart from a missing file, which would be no error in this
        // mode.
        EXPECT_EQ(FE_BadPath, e->GetCause());
        EXPECT_EQ(Path(L"no such folder\\x.ini"), Wide(e->GetPath()));
        delete e;
    }
}

// The same save and load where the file lives in memory: the temporary file, the replacement
// and the reading all go through the file-system facade.
TEST_F(IniFileTest, SavesAndLoadsInTheVirtualFileSystem) {
    const CUnicodeString folder = FileSystem::VirtualFilesPrefix + L"IniFileTest";
    FileSystem::CreateFolder(folder, false);
    const CUnicodeString path = FileSystem::MergePath(folder, L"v.ini");
    {
        CIniFile ini(path, IFM_IgnoreErrors);
        ini.SetValue(L"S", L"k", L"1");
        ini.Save();
        // The first save creates the file and the second one replaces it, so both ways through the
        // save are taken.
        ini.SetValue(L"S", L"k", L"2");
        ini.Save();
    }
    CIniFile reread(path, IFM_MustExist);
    EXPECT_EQ(L"2", Wide(reread.GetValue(L"S", L"k", L"")));
    CArray<CUnicodeString> names;
    FileSystem::FindFileNames(folder, names, L"*");
    EXPECT_EQ(std::vector<std::wstring>{L"v.ini"}, Sorted(names)) << "no temporary file is left";
    // This folder lies outside the fixture's own one, so the test has to remove it itself.
    FileSystem::DeleteFolder(folder, true);
}

TEST_F(IniFileTest, DestructorSavesOnlyAModifiedIni) {
    // The comment line is a marker. Saving drops comments and writes UTF-16, so unchanged bytes
    // prove that the destructor wrote nothing.
    const std::wstring path = Write(L"destructor.ini", "; comment kept unless saved\r\nk=v\r\n");
    {
        CIniFile ini(U(path), IFM_ReportErrors);
        EXPECT_EQ(L"v", Wide(ini.GetValue(L"", L"k", L"")));
        // Only a removal that finds its key counts as a change. Otherwise the destructor would
        // rewrite the file and lose its comment.
        ini.RemoveKey(L"", L"absent");
        EXPECT_FALSE(ini.IsModified()) << "removing a missing key changes nothing";
    }
    EXPECT_EQ("; comment kept unless saved\r\nk=v\r\n", KstTest::ReadTestFile(path));
    {
        CIniFile ini(U(path), IFM_ReportErrors);
        ini.SetValue(L"New", L"n", L"1");
        EXPECT_TRUE(ini.IsModified());
    }
    // The old key is still there beside the new section, so the save merges the change into what
    // the file held. The comment is gone.
    EXPECT_EQ(Utf16LeWithMark(L"k=v\r\n\r\n[New]\r\nn=1\r\n\r\n"), KstTest::ReadTestFile(path));
}

// ---------------------------------------------------------------------------------------------
// Changes, queries and checks

TEST_F(IniFileTest, ChangesKeepTheFormGivenLast) {
    CIniFile ini(U(Path(L"changes.ini")), IFM_IgnoreErrors);
    ini.SetValue(L" Sec ", L" Key ", L" 1 ");
    ini.SetValue(L"SEC", L"KEY", L"2");
    EXPECT_EQ(L"2", Wide(ini.GetValue(L"sec", L"key", L"")));
    CArray<CUnicodeString> names;
    ini.GetSectionNames(names);
    // Section and key differ here: the section keeps its first form, "Sec", while the key takes
    // the last one, "KEY". Both lose their surrounding blanks.
    EXPECT_EQ(std::vector<std::wstring>{L"Sec"}, Sorted(names));
    CArray<CUnicodeString> keys;
    ini.GetKeys(L"Sec", keys);
    EXPECT_EQ(std::vector<std::wstring>{L"KEY"}, Sorted(keys));

    ini.RemoveKey(L"sec", L"key");
    EXPECT_FALSE(ini.HasKey(L"Sec", L"Key"));
    // Taking out the last key leaves the section in place. This differs from loading, where a
    // header without keys makes no section.
    EXPECT_TRUE(ini.HasSection(L"Sec"));
    ini.RemoveSection(L"SEC");
    EXPECT_FALSE(ini.HasSection(L"Sec"));
    EXPECT_TRUE(ini.IsModified());
}

// Names the comparison holds equal must hash alike, or they would miss each other in the map.
// The comparison folds to lower case, so each unit is checked against its lower and upper case
// under the user's locale: on Windows 'K' and the Kelvin sign U+212A are such a pair, which a
// hash over plain upper cases would split.
TEST_F(IniFileTest, NamesEqualWithoutCaseHashAlike) {
    // Called with null, setlocale only reports the current locale. Its result may be overwritten
    // by the next call, so it is copied into a string before the locale changes.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "");
    int checked = 0;
    // The counter is wider than a 16-bit wchar_t. A counter of that type would wrap from FFFF to 0
    // and the loop would not end.
    for (unsigned unit = 1; unit <= 0xFFFF; ++unit) {
        const wchar_t ch = static_cast<wchar_t>(unit);
        const wchar_t relatives[] = {static_cast<wchar_t>(std::towlower(ch)),
                                     static_cast<wchar_t>(std::towupper(ch))};
        for (wchar_t relative : relatives) {
            const CUnicodeString name(ch, 1);
            const CUnicodeString other(relative, 1);
            // Only pairs that Equal accepts are bound to hash alike. Unit 0 is left out, as it
            // would be a terminator inside the name.
            if (relative == 0 || !CIniNameKey::Equal(name, other))
                continue;
            ++checked;
            if (CIniNameKey::Hash(name) != CIniNameKey::Hash(other))
                ADD_FAILURE() << std::hex << "U+" << unit << " and U+" << unsigned(relative);
        }
    }
    std::setlocale(LC_ALL, saved.c_str());
    // Up to 2 * 65535 = 131070 pairs can be counted. The bound keeps the test from passing when
    // Equal turns nearly everything down and no hash is compared.
    EXPECT_GT(checked, 65536) << "every unit is equal at least to itself";
    // The hash starts at 0, multiplies by 33 and adds the upper-case unit: 65, then 65 * 33 + 66 =
    // 2211, then 2211 * 33 + 67 = 73030. An empty name stays at 0.
    EXPECT_EQ((65u * 33 + 66) * 33 + 67, CIniNameKey::Hash(L"aBc"));
    EXPECT_EQ(0u, CIniNameKey::Hash(L""));
}

// Sections and keys whose names differ only in their last character: ideographs 31 * 53 apart,
// so that the names of each kind share one bucket of their table at 31 buckets and at 53. Each
// keeps its own value, asked in the case it was stored in and in another.
TEST_F(IniFileTest, NamesThatDifferOnlyInTheirLastCharacterKeepTheirValues) {
    const int kCount = 12;
    std::vector<std::wstring> sections, keys;
    for (int i = 0; i < kCount; ++i) {
        // The last unit is added to the hash without a factor, so steps of 31 * 53 = 1643 change
        // neither remainder. The twelfth name ends in 4E00 + 11 * 1643 = 9499 (hexadecimal but for
        // the product), still an ideograph, which has no case to fold.
        const std::wstring last(1, static_cast<wchar_t>(0x4E00 + i * 31 * 53));
        sections.push_back(L"Sec" + last);
        keys.push_back(L"Key" + last);
    }
    for (const std::vector<std::wstring>* names : {&sections, &keys}) {
        for (const std::wstring& name : *names) {
            // Checks the premise of the test: if the hash function changes, these lines fail
            // instead of letting the names spread over several buckets unnoticed.
            ASSERT_EQ(CIniNameKey::Hash(U(names->front())) % 31, CIniNameKey::Hash(U(name)) % 31);
            ASSERT_EQ(CIniNameKey::Hash(U(names->front())) % 53, CIniNameKey::Hash(U(name)) % 53);
        }
    }
    std::wstring text;
    for (int s = 0; s < kCount; ++s) {
        text += L"[" + sections[s] + L"]\r\n";
        // The value spells out its place, for example "3.7" for key 7 of section 3, so a mix-up
        // between any two of the 144 entries shows.
        for (int k = 0; k < kCount; ++k)
            text += keys[k] + L"=" + std::to_wstring(s) + L"." + std::to_wstring(k) + L"\r\n";
    }
    CIniFile ini(U(Write(L"last.ini", Utf16LeWithMark(text))), IFM_ReportErrors);
    CArray<CUnicodeString> names;
    ini.GetSectionNames(names);
    // The lists were built with rising last characters and are already in sorted order, so they
    // can be compared as they are.
    EXPECT_EQ(sections, Sorted(names));
    for (int s = 0; s < kCount; ++s) {
        // The array still holds the section names. GetKeys replaces its contents and does not
        // append to them.
        ini.GetKeys(U(sections[s]), names);
        EXPECT_EQ(keys, Sorted(names)) << "section " << s;
        for (int k = 0; k < kCount; ++k) {
            const std::wstring expected = std::to_wstring(s) + L"." + std::to_wstring(k);
            EXPECT_EQ(expected, Wide(ini.GetValue(U(sections[s]), U(keys[k]), L"")));
            // The first three letters change their case and substr(3) keeps the ideograph, so the
            // hash must fold case and still land in the crowded bucket.
            EXPECT_EQ(expected, Wide(ini.GetValue(U(L"sEC" + sections[s].substr(3)),
                                                  U(L"KEY" + keys[k].substr(3)), L"")));
        }
    }
}

TEST_F(IniFileTest, PathsAreMadeFullRelativeToTheFrameworkModule) {
    // A relative path starts at the module's folder, not at the current directory. That folder's
    // text already ends in a backslash, so none is added here.
    EXPECT_EQ(Wide(FileSystem::GetFrameworkModuleFolder()) + L"sub\\x.ini",
              Wide(CIniFile(L"sub\\x.ini", IFM_IgnoreErrors).GetPath()));
    // The step into "a" and back is folded out by text alone, as no folder "a" exists.
    EXPECT_EQ(m_folder.Path() + L"\\x.ini",
              Wide(CIniFile(U(m_folder / L"a\\..\\x.ini"), IFM_IgnoreErrors).GetPath()));
}

TEST_F(IniFileTest, ExpandedValue) {
    const std::wstring path = Write(L"expand.ini", "[Paths]\r\ntemp=%TEMP%\\x\r\n");
    wchar_t temp[MAX_PATH + 1];
    DWORD length = ::GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH + 1);
    // A length of 0 means the variable is not set, and one above MAX_PATH means the buffer was too
    // small and holds no usable text.
    ASSERT_TRUE(length > 0 && length <= MAX_PATH);
    CIniFile ini(U(path), IFM_ReportErrors);
    EXPECT_EQ(std::wstring(temp, length) + L"\\x",
              Wide(ini.GetExpandedValue(L"Paths", L"temp", L"")));
    // Expansion works on the returned copy. The stored value keeps its %TEMP%, so saving would not
    // fix the folder of one machine in the file.
    EXPECT_EQ(L"%TEMP%\\x", Wide(ini.GetValue(L"Paths", L"temp", L"")));
    EXPECT_EQ(L"plain", Wide(ini.GetExpandedValue(L"Paths", L"missing", L"plain")));
}

TEST_F(IniFileTest, InternalErrors) {
    const CUnicodeString path = U(Path(L"checks.ini"));
    // The numbers here and in the table are those the checks in the INI code report, so they have
    // to change together with the checks.
    KstTest::ExpectInternalError(kSource, 112, [] { CIniFile ini(L"", IFM_IgnoreErrors); });
    KstTest::ExpectInternalError(kSource, 113, [&] {
        CIniFile ini(path, static_cast<TIniFileMode>(3));
    });
    // Either half of a line break is refused, at the start, middle or end of the text, because it
    // would split the entry into two lines when saved. Keys fail at 187 and values at 188.
    struct {
        const wchar_t* key;
        const wchar_t* value;
        int line;
    } rows[] = {
        {L"a\rb", L"v", 187},
        {L"a\n", L"v", 187},
        {L"k", L"v\r", 188},
        {L"k", L"\nv", 188},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        CIniFile ini(path, IFM_IgnoreErrors);
        KstTest::ExpectInternalError(kSource, row.line,
                                     [&] { ini.SetValue(L"S", row.key, row.value); });
        // The check comes before the change, so a refused call leaves no key with an empty or cut
        // value behind.
        EXPECT_FALSE(ini.HasKey(L"S", L"k"));
        // A section used on its own goes through the same checks and reports the same lines as one
        // reached through a CIniFile.
        CIniSection section;
        KstTest::ExpectInternalError(kSource, row.line,
                                     [&] { section.SetValue(row.key, row.value); });
        EXPECT_TRUE(section.IsEmpty());
    }
}

// ---------------------------------------------------------------------------------------------
// Shared files

class SharedFilesTest : public IniFileTest {
protected:
    void SetUp() override {
        // The base class must run first: it saves the debug flags that its TearDown, inherited
        // here, puts back.
        IniFileTest::SetUp();
        ASSERT_TRUE(::CreateDirectoryW(Path(L"app").c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW(Path(L"app\\sub").c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW(Path(L"lib").c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW(Path(L"plain").c_str(), nullptr));
        // The entries are relative to "app", so "..\lib" is the folder beside it and "sub" the one
        // inside. "plain" gets no such file, for the tests that need a folder without one.
        Write(L"app\\SharedFiles.ini",
              "[Folders]\r\nKey = ..\\lib;sub\r\nOverridden=sub\r\n[Other]\r\nElse=x\r\n");
    }
    CUnicodeString App() const { return U(Path(L"app")); }
};

TEST_F(SharedFilesTest, FindsThroughRelativeFolderLists) {
    CArray<CUnicodeString> folders;
    GetSharedFolders(App(), folders, L"key", L"");
    ASSERT_EQ(2, folders.Size());
    // The folder and the entry are simply joined and ".." stays in the result, unlike the path of
    // a CIniFile, which is folded.
    EXPECT_EQ(Path(L"app\\..\\lib"), Wide(folders[0]));
    EXPECT_EQ(Path(L"app\\sub"), Wide(folders[1]));
    EXPECT_EQ(Path(L"app\\..\\lib"), Wide(GetFirstSharedFolder(App(), L"Key", L"")));

    // Not found anywhere: the path in the first folder.
    EXPECT_EQ(Path(L"app\\..\\lib\\x.dll"), Wide(FindSharedFile(App(), L"x.dll", L"Key", L"")));
    // The file appears first in the second folder alone and then in both. This shows that the
    // search goes on past a folder without the file, and afterwards that the list's order decides.
    Write(L"app\\sub\\x.dll", "");
    EXPECT_EQ(Path(L"app\\sub\\x.dll"), Wide(FindSharedFile(App(), L"x.dll", L"Key", L"")));
    Write(L"lib\\x.dll", "");
    EXPECT_EQ(Path(L"app\\..\\lib\\x.dll"),
              Wide(FindSharedFile(App(), L"other\\x.dll", L"Key", L"")))
        << "the first folder wins; the name's own folders are dropped";

    // Keys of other sections do not count; the default list does.
    EXPECT_FALSE(HasSharedFolderSpec(App(), L"Else"));
    EXPECT_TRUE(HasSharedFolderSpec(App(), L"Key"));
    // "Else" stands in [Other], so the lookup finds no list for it and falls back on the default,
    // "sub", again relative to "app".
    EXPECT_EQ(Path(L"app\\sub\\x.dll"), Wide(FindSharedFile(App(), L"x.dll", L"Else", L"sub")));
}

TEST_F(SharedFilesTest, WithoutAFileOrADefaultLooksOnlyInTheFolder) {
    const CUnicodeString plain = U(Path(L"plain"));
    EXPECT_EQ(L"", Wide(GetSharedFolderSpec(plain, L"Key", L"")));
    CArray<CUnicodeString> folders;
    // A list made of a separator alone has no usable entry, and the result is then the folder
    // itself, not an empty array.
    GetSharedFolders(plain, folders, L"Key", L";");
    ASSERT_EQ(1, folders.Size());
    EXPECT_EQ(Path(L"plain"), Wide(folders[0]));
    // The file does not exist. As before, the caller gets the path in the first folder and must
    // check for the file itself.
    EXPECT_EQ(Path(L"plain\\x.dll"), Wide(FindSharedFile(plain, L"x.dll", L"Key", L"")));
}

TEST_F(SharedFilesTest, OverrideComesBeforeEveryFile) {
    // Overrides last for the process: this key belongs to this test alone.
    SetSharedFolderOverride(L"IniFileTest.Overridden", U(Path(L"lib")));
    // The INI points the same key at "sub", and y.dll exists in both folders, so a result in "lib"
    // can come from the override alone.
    Write(L"app\\SharedFiles.ini", "[Folders]\r\nIniFileTest.Overridden=sub\r\n");
    Write(L"lib\\y.dll", "");
    Write(L"app\\sub\\y.dll", "");
    EXPECT_EQ(Path(L"lib\\y.dll"),
              Wide(FindSharedFile(App(), L"y.dll", L"IniFileTest.Overridden", L"")));
    // Here there is no INI and the default is "x", and the override still wins.
    EXPECT_EQ(Path(L"lib"),
              Wide(GetSharedFolderSpec(U(Path(L"plain")), L"IniFileTest.Overridden", L"x")));
    // The override is a full path, so it gives the same file whatever folder the search starts
    // from.
    EXPECT_EQ(Path(L"lib\\y.dll"),
              Wide(FindSharedFileBesideFramework(L"y.dll", L"IniFileTest.Overridden", L"")));
}

// The cache keeps a folder's file as first read until the framework's shut-down empties it.
// Start-up and shut-down change process-wide state for good, so this runs in a child process;
// the folder comes in the environment.
const wchar_t kChildFolderVariable[] = L"KST_INI_FILE_TEST_FOLDER";

// The prefix keeps an ordinary run from executing this in the shared process. The parent test
// below starts it by its full name.
TEST(SharedFilesShutdown, DISABLED_ChildShutDownEmptiesTheCache) {
    wchar_t buffer[MAX_PATH + 1];
    DWORD length = ::GetEnvironmentVariableW(kChildFolderVariable, buffer, MAX_PATH + 1);
    // Stops the test when it is run by hand without the variable, before it can write to an
    // unintended place.
    ASSERT_TRUE(length > 0 && length <= MAX_PATH);
    const CUnicodeString folder(buffer, static_cast<int>(length));
    const std::wstring ini = std::wstring(buffer, length) + L"\\SharedFiles.ini";

    ASSERT_TRUE(InitializeFramework(L"Software\\Orvan\\IniFileTest",
                                    L"Software\\Orvan\\IniFileTest"));
    KstTest::WriteTestFile(ini, "[Folders]\r\nKey=first\r\n");
    EXPECT_EQ(L"first", Wide(GetSharedFolderSpec(folder, L"Key", L"")));
    KstTest::WriteTestFile(ini, "[Folders]\r\nKey=second\r\n");
    // The trailing backslash and the other case must lead to the same cached file. If they counted
    // as a new folder, the file would be read again and give "second".
    EXPECT_EQ(L"first", Wide(GetSharedFolderSpec(folder + L"\\", L"KEY", L"")))
        << "the folder's file is read once";
    DeinitializeFramework();
    // The same query now returns the new text, so the shut-down dropped the cached file. It also
    // shows that lookups still work afterwards.
    EXPECT_EQ(L"second", Wide(GetSharedFolderSpec(folder, L"Key", L"")));
}

TEST(SharedFilesShutdown, ShutDownEmptiesTheCache) {
    KstTest::CTestFolder folder;
    // A child process inherits the environment as it is when it starts, so the variable has to be
    // set before the run. The folder belongs to this test and outlives the child.
    ASSERT_TRUE(::SetEnvironmentVariableW(kChildFolderVariable, folder.Path().c_str()));
    EXPECT_EQ(0u, KstTest::RunTestInChild(
                      "SharedFilesShutdown.DISABLED_ChildShutDownEmptiesTheCache"));
    ::SetEnvironmentVariableW(kChildFolderVariable, nullptr);
}

}  // namespace
