// Path algebra: the pure text rules by tables, and the functions that ask the operating system
// against folders made under a temporary folder.
#include "FileSystem.h"

#include "Errors.h"
#include "UnicodeString.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kst;
namespace fs = Kst::FileSystem;

namespace {

template <class TCall>
bool RaisesInternalError(TCall call) {
    // Catches internal errors alone; a CFileException, for example, would go on to the test. The
    // error arrives as a heap object, so it is deleted here before the result is returned.
    try {
        call();
    } catch (CInternalError* error) {
        delete error;
        return true;
    }
    return false;
}

// Deletes a folder tree; for clean-up only.
void DeleteTree(const std::wstring& folder) {
    // Works depth first, since RemoveDirectoryW removes empty folders only. Failures are ignored,
    // so a folder that does not exist is accepted, which the constructor of CTempFolder relies on.
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            // Every listing holds these two entries. Following "." would recurse without end, and
            // ".." would delete the parent folder's contents.
            if (name == L"." || name == L"..")
                continue;
            std::wstring path = folder + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTree(path);
            else
                ::DeleteFileW(path.c_str());
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(folder.c_str());
}

// A fresh folder under the temporary folder, removed with everything in it at the end.
class CTempFolder {
public:
    // The process id keeps test programs that run at the same time apart. Within one process the
    // name is the same each time, so two of these objects must not exist together.
    CTempFolder() {
        wchar_t temp[MAX_PATH + 1];
        DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
        // GetTempPathW returns a path that ends in a backslash and a length without the
        // terminating zero, so the name can be appended directly.
        m_path = std::wstring(temp, length) + L"KstPathTest" + std::to_wstring(::GetCurrentProcessId());
        // Removes what an earlier run with the same process id may have left if it ended before
        // its clean-up.
        DeleteTree(m_path);
        ::CreateDirectoryW(m_path.c_str(), nullptr);
    }
    // Runs also when an ASSERT leaves the test early.
    ~CTempFolder() { DeleteTree(m_path); }
    // A copy would delete the folder while the other object still uses it.
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::wstring& Path() const { return m_path; }

    // Creates one level only, so a test must make "MixedCase" before "MixedCase\Sub Dir".
    std::wstring MakeFolder(const std::wstring& relative) const {
        std::wstring path = m_path + L"\\" + relative;
        ::CreateDirectoryW(path.c_str(), nullptr);
        return path;
    }
    // Makes an empty file. The handle must be closed at once: it shares nothing, so the tree could
    // not be deleted while it was open.
    std::wstring MakeFile(const std::wstring& relative) const {
        std::wstring path = m_path + L"\\" + relative;
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ::CloseHandle(file);
        return path;
    }

private:
    std::wstring m_path;
};

// Restores the current folder at the end of a test that changes it.
class CCurrentFolderKeeper {
public:
    // Must be declared after the CTempFolder of a test. Destruction runs backwards, so the process
    // leaves the temporary folder before it is deleted; Windows does not remove a folder that is
    // some process's current one.
    CCurrentFolderKeeper() {
        wchar_t buffer[MAX_PATH + 1];
        ::GetCurrentDirectoryW(MAX_PATH + 1, buffer);
        m_saved = buffer;
    }
    ~CCurrentFolderKeeper() { ::SetCurrentDirectoryW(m_saved.c_str()); }
    CCurrentFolderKeeper(const CCurrentFolderKeeper&) = delete;
    CCurrentFolderKeeper& operator=(const CCurrentFolderKeeper&) = delete;

private:
    std::wstring m_saved;
};

// Goes by the length, so a wrong length or a zero inside the string shows in a comparison, which
// EXPECT_STREQ would not notice.
std::wstring Str(const CUnicodeString& text) { return std::wstring(text.Ptr(), text.Length()); }

// Reduces a comparison result to -1, 0 or 1, so the tests depend on its sign and not on its size.
int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Form of a path

TEST(FileSystemPathTest, RootKindsAreJudgedWithoutTheLongPathPrefix) {
    // Two equal separators start a UNC path, but the mixed pair in "\/x" does not and counts as a
    // single root. Any character before the colon makes a drive here, even "1". Behind the
    // long-path prefix the rest is judged as usual, and "UNC" is accepted in either case.
    struct Row {
        const wchar_t* Path;
        TPathRootKind Kind;
    } rows[] = {
        {L"", PRK_Relative},
        {L"dir\\file", PRK_Relative},
        {L"\\", PRK_CurrentDriveRoot},
        {L"\\/x", PRK_CurrentDriveRoot},
        {L"/", PRK_CurrentDriveRoot},
        {L"\\\\x", PRK_Unc},
        {L"//x", PRK_Unc},
        {L"C:", PRK_DriveRelative},
        {L"C:x", PRK_DriveRelative},
        {L"1:", PRK_DriveRelative},
        {L"C:\\", PRK_DriveAbsolute},
        {L"C:/x", PRK_DriveAbsolute},
        {L"\\\\?\\C:\\x", PRK_DriveAbsolute},
        {L"\\\\?\\UNC\\s\\h", PRK_Unc},
        {L"\\\\?\\unc\\s", PRK_Unc},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.Kind, fs::GetPathRootKind(row.Path)) << row.Path;
        // A path is absolute when neither the current drive nor a current folder is needed to find
        // it, which leaves out "\x" and "C:x".
        bool absolute = row.Kind == PRK_Unc || row.Kind == PRK_DriveAbsolute;
        EXPECT_EQ(absolute, fs::IsAbsolutePath(row.Path)) << row.Path;
        EXPECT_EQ(row.Kind == PRK_Unc, fs::IsUncPath(row.Path)) << row.Path;
    }
}

TEST(FileSystemPathTest, FileNameAndPathValidity) {
    // A name of nothing but white space is refused, the ideographic space U+3000 included. The
    // limit is 255 characters, so 255 passes and 256 does not.
    struct Row {
        std::wstring Name;
        bool Valid;
    } names[] = {
        {L"", false},
        {L"   ", false},
        {L"\x3000\t", false},
        {L"\x00A0", true},  // no-break space is not white space here
        {L"a:b", false},
        {L"a*", false},
        {L"a/b", false},
        {L"a b.txt", true},
        {std::wstring(255, L'n'), true},
        {std::wstring(256, L'n'), false},
    };
    for (const Row& row : names)
        EXPECT_EQ(row.Valid, fs::IsValidFileName(row.Name.c_str()))
            << "name of length " << row.Name.size() << ": " << row.Name.c_str();

    // Validity is stricter than the root kind: "1:\a" has a drive by form, but 1 is not a letter.
    // A server needs a share, while doubled and trailing separators do no harm.
    struct PathRow {
        const wchar_t* Path;
        bool Valid;
    } paths[] = {
        {L"", false},
        {L"C:\\a\\b.txt", true},
        {L"C:", true},
        {L"C:dir", true},
        {L"1:\\a", false},
        {L"C:\\a?b", false},
        {L"\\\\srv", false},
        {L"\\\\srv\\share", true},
        {L"\\\\?\\UNC\\srv\\share\\f", true},
        {L"a\\\\b\\", true},
        {L"\\a\\b|c", false},
    };
    for (const PathRow& row : paths)
        EXPECT_EQ(row.Valid, fs::IsValidPath(row.Path)) << row.Path;
}

// ---------------------------------------------------------------------------------------------
// Split and make

TEST(FileSystemPathTest, SplitRuleGivesDriveDirectoryNameAndExtension) {
    // The extension starts at the last dot behind the last separator. So "a.b\c" has none,
    // "a.tar.gz" has ".gz", and ".profile" is all extension with an empty name. The long UNC
    // prefix turns into "//" in the directory, and the drive prefix disappears.
    struct Row {
        const wchar_t* Path;
        const wchar_t* Drive;
        const wchar_t* Directory;
        const wchar_t* Name;
        const wchar_t* Extension;
    } rows[] = {
        {L"C:\\a\\b.c\\d.txt", L"C:", L"\\a\\b.c\\", L"d", L".txt"},
        {L".profile", L"", L"", L"", L".profile"},
        {L"file.", L"", L"", L"file", L"."},
        {L"a.b\\c", L"", L"a.b\\", L"c", L""},
        {L"C:file", L"C:", L"", L"file", L""},
        {L"\\\\srv\\sh\\f.t", L"", L"\\\\srv\\sh\\", L"f", L".t"},
        {L"C:/x/a.tar.gz", L"C:", L"/x/", L"a.tar", L".gz"},
        {L"\\\\?\\C:\\d\\f.x", L"C:", L"\\d\\", L"f", L".x"},
        {L"\\\\?\\UNC\\s\\h\\f", L"", L"//s\\h\\", L"f", L""},
        {L"", L"", L"", L"", L""},
    };
    for (const Row& row : rows) {
        // The outputs start as "x", so a part that the path lacks must be emptied and not just
        // left alone.
        CUnicodeString drive(L"x"), directory(L"x"), name(L"x"), extension(L"x");
        fs::SplitPathParts(row.Path, drive, directory, name, extension);
        EXPECT_STREQ(row.Drive, drive.Ptr()) << row.Path;
        EXPECT_STREQ(row.Directory, directory.Ptr()) << row.Path;
        EXPECT_STREQ(row.Name, name.Ptr()) << row.Path;
        EXPECT_STREQ(row.Extension, extension.Ptr()) << row.Path;
    }

    // The outputs may be the input itself.
    CUnicodeString path(L"C:\\a\\b.txt");
    CUnicodeString extension;
    CUnicodeString drive;
    // `path` is the input and two of the outputs. It ends as "b", so the input must be fully used
    // before the first output is stored, and the name is stored after the directory.
    fs::SplitPathParts(path, drive, path, path, extension);
    EXPECT_STREQ(L"b", path.Ptr());
    EXPECT_STREQ(L".txt", extension.Ptr());
}

TEST(FileSystemPathTest, MakeRuleJoinsParts) {
    // Missing joints are supplied: a colon after the drive, a separator after the directory and a
    // dot before the extension. Those already there are kept, so "a/" stays with its slash. An
    // empty part brings no joint with it.
    struct Row {
        const wchar_t* Drive;
        const wchar_t* Directory;
        const wchar_t* Name;
        const wchar_t* Extension;
        const wchar_t* Expected;
    } rows[] = {
        {L"C:", L"\\a", L"n", L"txt", L"C:\\a\\n.txt"},
        {L"Cq", L"a/", L"n", L".t", L"C:a/n.t"},  // only the drive's first character counts
        {L"", L"", L"n", L"", L"n"},
        {L"", L"", L"", L".profile", L".profile"},
        {L"D:", L"", L"", L"", L"D:"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(row.Expected, fs::MakePath(row.Drive, row.Directory, row.Name, row.Extension).Ptr())
            << row.Expected;

    // Far beyond 260 characters.
    std::wstring longDirectory(300, L'd');
    std::wstring longName(300, L'n');
    // The result has 2 + 300 + 1 + 300 + 2 = 605 characters, so a fixed buffer of MAX_PATH would
    // cut it off.
    CUnicodeString made = fs::MakePath(L"C:", longDirectory.c_str(), longName.c_str(), L"x");
    EXPECT_EQ(L"C:" + longDirectory + L"\\" + longName + L".x", Str(made));
}

TEST(FileSystemPathTest, FolderExtensionAndBaseNameHelpers) {
    // The folder is a literal beginning of the path, its last separator included. The long-path
    // prefix stays as written, unlike in SplitPathParts.
    struct FolderRow {
        const wchar_t* Path;
        const wchar_t* Folder;
    } folders[] = {
        {L"C:\\a\\b.txt", L"C:\\a\\"},
        {L"f.txt", L""},
        {L"\\\\?\\C:\\a\\b", L"\\\\?\\C:\\a\\"},
        {L"\\\\?\\UNC\\srv\\sh\\f", L"\\\\?\\UNC\\srv\\sh\\"},
        {L"\\\\?\\unc\\srv\\sh\\f", L"\\\\?\\unc\\srv\\sh\\"},
    };
    for (const FolderRow& row : folders)
        EXPECT_STREQ(row.Folder, fs::GetFolder(row.Path).Ptr()) << row.Path;

    // WithDefault adds the extension only where there is none; Replaced exchanges it, and an empty
    // one removes it. A dot in a folder name does not count, so "C:a.b\c" has no extension to
    // replace.
    struct ExtensionRow {
        const wchar_t* Path;
        const wchar_t* Extension;
        const wchar_t* WithDefault;
        const wchar_t* Replaced;
    } extensions[] = {
        {L"d\\a.txt", L"log", L"d\\a.txt", L"d\\a.log"},
        {L"d\\a", L".log", L"d\\a.log", L"d\\a.log"},
        {L"a.txt", L"", L"a.txt", L"a"},
        {L"C:a.b\\c", L"x", L"C:a.b\\c.x", L"C:a.b\\c.x"},
    };
    for (const ExtensionRow& row : extensions) {
        // Each function changes its argument in place, so each gets a fresh copy.
        CUnicodeString withDefault(row.Path);
        fs::SetDefaultExtension(withDefault, row.Extension);
        EXPECT_STREQ(row.WithDefault, withDefault.Ptr()) << row.Path;
        CUnicodeString replaced(row.Path);
        fs::ReplaceExtension(replaced, row.Extension);
        EXPECT_STREQ(row.Replaced, replaced.Ptr()) << row.Path;
    }

    // ".DLL" is removed whatever its case, while ".exe" stays part of the name.
    EXPECT_STREQ(L"Kst", fs::GetModuleBaseName(L"C:\\bin\\Kst.DLL").Ptr());
    EXPECT_STREQ(L"Kst.exe", fs::GetModuleBaseName(L"C:\\bin\\Kst.exe").Ptr());
    EXPECT_STREQ(L"Res07.dll", fs::GetDllFileName(L"Res07").Ptr());
    EXPECT_TRUE(RaisesInternalError([] { fs::GetDllFileName(nullptr); }));
    EXPECT_TRUE(RaisesInternalError([] { fs::GetDllPath(nullptr); }));
}

// ---------------------------------------------------------------------------------------------
// Long-path prefixes

TEST(FileSystemPathTest, RemoveLongPathPrefix) {
    // The UNC prefix is replaced by "//" and not just cut off: "\\?\UNC\srv" becomes "//srv",
    // still a UNC path. "UNC" matches in either case.
    struct Row {
        const wchar_t* Path;
        const wchar_t* Expected;
        bool Changed;
    } rows[] = {
        {L"\\\\?\\UNC\\srv\\share\\f", L"//srv\\share\\f", true},
        {L"\\\\?\\unc\\srv\\sh", L"//srv\\sh", true},
        {L"\\\\?\\c:\\x", L"c:\\x", true},
        {L"\\\\?/x", L"\\\\?/x", false},  // the short prefix compares exactly
        {L"C:\\x", L"C:\\x", false},
        {L"", L"", false},
    };
    for (const Row& row : rows) {
        // One column serves two checks: the query must say yes exactly where the removal changes
        // something.
        EXPECT_EQ(row.Changed, fs::HasLongPathPrefix(row.Path)) << row.Path;
        CUnicodeString path(row.Path);
        EXPECT_EQ(row.Changed, fs::RemoveLongPathPrefix(path)) << row.Path;
        EXPECT_STREQ(row.Expected, path.Ptr()) << row.Path;
    }
}

TEST(FileSystemPathTest, AddLongPathPrefix) {
    // Slashes become backslashes as the prefix goes on, because Windows does not convert them in
    // prefixed paths. A path that already has the prefix is not touched, so "\\?\C:/a" keeps its
    // slash.
    struct Row {
        const wchar_t* Path;
        const wchar_t* Expected;
        bool Changed;
    } rows[] = {
        {L"//srv/sh/f", L"\\\\?\\UNC\\srv\\sh\\f", true},
        {L"\\\\srv\\sh", L"\\\\?\\UNC\\srv\\sh", true},
        {L"C:/a", L"\\\\?\\C:\\a", true},
        {L"\\\\?\\C:/a", L"\\\\?\\C:/a", false},
        {L"\\\\?\\UNC\\s\\h", L"\\\\?\\UNC\\s\\h", false},
    };
    for (const Row& row : rows) {
        CUnicodeString path(row.Path);
        EXPECT_EQ(row.Changed, fs::AddLongPathPrefix(path)) << row.Path;
        EXPECT_STREQ(row.Expected, path.Ptr()) << row.Path;
    }

    // The prefix makes sense only before an absolute path, so these forms are the caller's
    // mistake.
    for (const wchar_t* misuse : {L"rel\\x", L"\\x", L"C:x", L""}) {
        CUnicodeString path(misuse);
        EXPECT_TRUE(RaisesInternalError([&] { fs::AddLongPathPrefix(path); })) << misuse;
        // The refused call must leave the path as it was.
        EXPECT_STREQ(misuse, path.Ptr());
    }
}

// ---------------------------------------------------------------------------------------------
// Separators and joining

TEST(FileSystemPathTest, TrailingSlashes) {
    // The added separator copies the last one in the path: "C:/a" gets "/", but "C:/a\b" gets "\".
    // Without one to copy it is "\", and a path that ends in a separator gets no second one.
    struct AddRow {
        const wchar_t* Path;
        const wchar_t* Expected;
    } adds[] = {
        {L"", L"\\"},         {L"C:", L"C:\\"},          {L"C:/a", L"C:/a/"},
        {L"C:/a\\b", L"C:/a\\b\\"}, {L"a\\", L"a\\"},  {L"abc", L"abc\\"},
        {L"\\", L"\\"},       {L"\\\\?\\C:", L"\\\\?\\C:\\"},
        {L"\\\\?\\UNC\\", L"\\\\?\\UNC\\\\"},  // the prefix's own separator does not count
    };
    for (const AddRow& row : adds)
        EXPECT_STREQ(row.Expected, fs::AddTrailingSlash(row.Path).Ptr()) << row.Path;

    // Removes a single separator, so "a\\" keeps one of its two. The root of a drive keeps its
    // own, and a bare "C:" even gains one, because "C:" would mean the current folder on that
    // drive.
    struct RemoveRow {
        const wchar_t* Path;
        const wchar_t* Expected;
    } removes[] = {
        {L"C:\\", L"C:\\"},         {L"c:/", L"c:/"},           {L"C:", L"C:\\"},
        {L"\\", L"\\"},             {L"", L""},                 {L"a\\\\", L"a\\"},
        {L"\\\\srv\\sh\\", L"\\\\srv\\sh"}, {L"C:\\a/", L"C:\\a"},  {L"C:\\a", L"C:\\a"},
        {L"\\\\?\\C:\\", L"\\\\?\\C:\\"}, {L"\\\\?\\C:", L"\\\\?\\C:\\"},
        {L"1:\\", L"1:"},           // not a drive letter
    };
    for (const RemoveRow& row : removes) {
        CUnicodeString path(row.Path);
        fs::RemoveTrailingSlash(path);
        EXPECT_STREQ(row.Expected, path.Ptr()) << row.Path;
    }
}

TEST(FileSystemPathTest, AppendAndCombine) {
    // Exactly one separator joins the parts. The base's own comes first, then the tail's, as in
    // "a" + "/b"; if neither has one, the style of the base decides, so "C:/x/y" + "z" gets a
    // slash. An empty tail still adds a separator, an empty base does not.
    struct Row {
        const wchar_t* Base;
        const wchar_t* Tail;
        const wchar_t* Expected;
    } appends[] = {
        {L"a", L"b", L"a\\b"},     {L"a/", L"b", L"a/b"}, {L"a\\", L"\\b", L"a\\b"},
        {L"", L"b", L"b"},         {L"a", L"", L"a\\"},   {L"C:\\x", L"", L"C:\\x\\"},
        {L"a", L"/b", L"a/b"},     {L"C:/x/y", L"z", L"C:/x/y/z"},
    };
    for (const Row& row : appends)
        EXPECT_STREQ(row.Expected, fs::AppendPath(row.Base, row.Tail).Ptr())
            << row.Base << L" + " << row.Tail;

    // The tail decides. An absolute tail replaces the base, and one that starts with a single
    // separator keeps the base's root: "C:\a\b" + "\x" gives "C:\x". For a UNC base the root is
    // server and share. "rel" has no root to give, so "\x" stays.
    Row combines[] = {
        {L"C:\\a", L"b", L"C:\\a\\b"},
        {L"C:\\a\\b", L"\\x", L"C:\\x"},
        {L"\\\\s\\h\\a", L"\\x", L"\\\\s\\h\\x"},
        {L"\\\\?\\C:\\a", L"\\x", L"\\\\?\\C:\\x"},
        {L"C:\\a", L"D:\\x", L"D:\\x"},
        {L"C:\\a", L"\\\\s\\h", L"\\\\s\\h"},
        {L"C:\\a", L"\\\\?\\D:\\x", L"\\\\?\\D:\\x"},
        {L"rel", L"\\x", L"\\x"},
    };
    for (const Row& row : combines)
        EXPECT_STREQ(row.Expected, fs::CombinePath(row.Base, row.Tail).Ptr())
            << row.Base << L" + " << row.Tail;
}

TEST(FileSystemPathTest, CombineDriveRelativeUsesTheDrivesCurrentFolder) {
    CTempFolder temp;
    // Declared after `temp`, so the old current folder is back before the temporary one is
    // deleted.
    CCurrentFolderKeeper keeper;
    fs::SetCurrentFolder(temp.Path().c_str());
    // The letter and the colon. A tail such as "C:sub\f.txt" then means the current folder of that
    // drive, which was set just above.
    std::wstring drive = temp.Path().substr(0, 2);

    // The base plays no part.
    CUnicodeString combined = fs::CombinePath(L"Q:\\elsewhere", (drive + L"sub\\f.txt").c_str());
    EXPECT_EQ(temp.Path() + L"\\sub\\f.txt", Str(combined));

    // Unlike CombinePath, this also resolves the dots: "a\..\b" shrinks to "b".
    CUnicodeString full = fs::CombineFullPath(temp.Path().c_str(), L"a\\..\\b");
    EXPECT_EQ(temp.Path() + L"\\b", Str(full));
}

TEST(FileSystemPathTest, MergePathDropsTheFoldersOfTheFileName) {
    // Only the last component of the file name is used; its folders go, and so does the drive in
    // "D:f". White space around the folder is trimmed. "C:" becomes "C:\f" and not the
    // drive-relative "C:f". Behind the long-path prefix slashes turn into backslashes, while
    // "C:/d/" keeps them.
    struct Row {
        const wchar_t* Folder;
        const wchar_t* FileName;
        const wchar_t* Expected;
    } rows[] = {
        {L"C:\\dir", L"sub\\file.txt", L"C:\\dir\\file.txt"},
        {L"C:\\dir", L"x\\y\\f.txt", L"C:\\dir\\f.txt"},
        {L"", L"x\\a.b", L"a.b"},
        {L"C:\\dir\\", L"f", L"C:\\dir\\f"},
        {L"  C:\\dir  ", L"f", L"C:\\dir\\f"},
        {L"\\\\?\\C:\\d", L"f", L"\\\\?\\C:\\d\\f"},
        {L"\\\\?\\UNC\\s\\h/d", L"D:f", L"\\\\?\\UNC\\s\\h\\d\\f"},
        {L"C:/d/", L"f.x", L"C:/d/f.x"},
        {L"C:", L"f", L"C:\\f"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(row.Expected, fs::MergePath(row.Folder, row.FileName).Ptr())
            << row.Folder << L" + " << row.FileName;

    // The overload with a separate extension supplies the dot where it is missing, and allows an
    // empty name.
    EXPECT_STREQ(L"C:\\d\\n.txt", fs::MergePath(L"C:\\d", L"n", L"txt").Ptr());
    EXPECT_STREQ(L"C:\\d\\.profile", fs::MergePath(L"C:\\d", L"", L".profile").Ptr());
}

TEST(FileSystemPathTest, PathRoot) {
    // The root ends in a separator in every row, even for the drive-relative "C:x" and for
    // relative paths, which give "\". A UNC root goes as far as the share and keeps its slashes,
    // but a drive root is written with "\". White space around the path is ignored.
    struct Row {
        const wchar_t* Path;
        const wchar_t* Root;
    } rows[] = {
        {L"C:\\x", L"C:\\"},
        {L" c:/x\t", L"c:\\"},
        {L"C:x", L"C:\\"},
        {L"x\\y", L"\\"},
        {L"", L"\\"},
        {L"\\\\srv\\share\\x\\y", L"\\\\srv\\share\\"},
        {L"//srv/share", L"//srv/share/"},
        {L"\\\\srv", L"\\\\srv\\"},
        {L"\\\\?\\UNC\\srv\\share\\f", L"\\\\?\\UNC\\srv\\share\\"},
        {L"\\\\?\\C:\\x", L"\\\\?\\C:\\"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(row.Root, fs::GetPathRoot(row.Path).Ptr()) << row.Path;
}

TEST(FileSystemPathTest, SplitPathIntoComponents) {
    // A drive is a component of its own, and doubled or trailing separators give no empty ones.
    // "C:dir\x" and "C:\dir\x" have the same components, so the returned kind is needed to tell
    // them apart.
    struct Row {
        const wchar_t* Path;
        TPathRootKind Kind;
        const wchar_t* Joined;  // the components joined with "\"
        int Count;
    } rows[] = {
        {L"C:\\a\\\\b\\", PRK_DriveAbsolute, L"C:\\a\\b", 3},
        {L"\\\\srv\\share\\x", PRK_Unc, L"srv\\share\\x", 3},
        {L"\\\\?\\UNC\\s\\h", PRK_Unc, L"s\\h", 2},
        {L"\\\\?\\C:\\x", PRK_DriveAbsolute, L"C:\\x", 2},
        {L"C:dir\\x", PRK_DriveRelative, L"C:\\dir\\x", 3},
        {L"C:", PRK_DriveRelative, L"C:", 1},
        {L" \\a/b ", PRK_CurrentDriveRoot, L"a\\b", 2},
        {L"", PRK_Relative, L"", 0},
        {L"\\", PRK_CurrentDriveRoot, L"", 0},
    };
    for (const Row& row : rows) {
        CArray<CUnicodeString> components;
        // The array must be cleared first: for the empty path the count has to be 0 and not 1.
        components.Add(CUnicodeString(L"stale"));
        EXPECT_EQ(row.Kind, fs::SplitPath(row.Path, components)) << row.Path;
        EXPECT_EQ(row.Count, components.Size()) << row.Path;
        EXPECT_STREQ(row.Joined, fs::JoinPathComponents(components).Ptr()) << row.Path;
    }
}

TEST(FileSystemPathTest, MakeRelativePath) {
    // The base is a folder. The common beginning is dropped without regard to case, each component
    // left in the base becomes "..", and the rest of the target follows: from "C:\a\b" to
    // "C:\a\c\d", "b" gives ".." and the result is "..\c\d". With another drive, server or share
    // no relative form exists, so the target is returned whole.
    struct Row {
        const wchar_t* Base;
        const wchar_t* Target;
        const wchar_t* Expected;
    } rows[] = {
        {L"C:\\a\\b", L"C:\\a\\c\\d", L"..\\c\\d"},
        {L"C:\\a\\b", L"C:\\a\\b", L"."},
        {L"C:\\a\\b\\", L"C:\\a", L".."},
        {L"C:\\A\\b", L"c:\\a\\B\\c", L"c"},
        {L"C:\\a", L"D:\\a", L"D:\\a"},
        {L"\\\\s\\h\\a", L"\\\\s\\x\\a", L"\\\\s\\x\\a"},
        {L"\\\\s\\h\\a", L"\\\\s\\h\\b", L"..\\b"},
        {L"\\\\s\\h", L"\\\\t\\h", L"\\\\t\\h"},
        {L"C:\\a", L"\\\\s\\h\\a", L"\\\\s\\h\\a"},
        {L"C:\\", L"C:\\x\\y", L"x\\y"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(row.Expected, fs::MakeRelativePath(row.Base, row.Target).Ptr())
            << row.Base << L" -> " << row.Target;
}

TEST(FileSystemPathTest, ComparePaths) {
    // Case, the kind of separator and trailing separators make no difference, which also makes ""
    // equal to "\". "C:\B" sorts after "C:\a" because letters are compared without case; by
    // character code "B" would come first. A folder sorts before what it contains.
    struct Row {
        const wchar_t* A;
        const wchar_t* B;
        int Sign;
    } rows[] = {
        {L"C:\\a\\", L"C:\\a", 0},
        {L"C:\\a", L"C:\\a\\/", 0},
        {L"C:/A", L"c:\\a", 0},
        {L"C:\\a", L"C:\\b", -1},
        {L"C:\\B", L"C:\\a", 1},
        {L"C:\\a\\x", L"C:\\a", 1},
        {L"C:\\a", L"C:\\a\\x", -1},
        {L"", L"", 0},
        {L"", L"\\", 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.Sign, Sign(fs::ComparePaths(row.A, row.B))) << row.A << L" vs " << row.B;
}

// ---------------------------------------------------------------------------------------------
// Paths resolved by the operating system

TEST(FileSystemPathTest, FullPathResolvesAgainstTheCurrentFolder) {
    CTempFolder temp;
    CCurrentFolderKeeper keeper;
    fs::SetCurrentFolder(temp.Path().c_str());
    EXPECT_EQ(temp.Path(), Str(fs::GetCurrentFolder()));

    // The white space around the path, line end included, must go before the system sees it. Then
    // "a\..\b" is reduced to "b".
    CUnicodeString path(L"  a\\..\\b\\c.txt \r\n");
    fs::GetFullPath(path);
    EXPECT_EQ(temp.Path() + L"\\b\\c.txt", Str(path));

    // A blank path stays empty; it must not turn into the current folder, as "." does below.
    CUnicodeString blank(L" \t ");
    fs::GetFullPath(blank);
    EXPECT_STREQ(L"", blank.Ptr());

    // Longer than the first buffer: asked for again with the size needed.
    std::wstring longName(300, L'z');
    CUnicodeString longPath(longName.c_str());
    fs::GetFullPath(longPath);
    EXPECT_EQ(temp.Path() + L"\\" + longName, Str(longPath));

    CUnicodeString dot(L".");
    fs::GetFullPath(dot);
    EXPECT_EQ(temp.Path(), Str(dot));
}

TEST(FileSystemPathTest, SetCurrentFolderToAMissingFolderThrowsWithTheFullPath) {
    CTempFolder temp;
    CCurrentFolderKeeper keeper;
    // The detour through "missing\.." shows that the exception carries the resolved path and not
    // the text that was passed in.
    CUnicodeString missing = (temp.Path() + L"\\missing\\..\\gone").c_str();
    try {
        fs::SetCurrentFolder(missing);
        FAIL() << "no exception";
    } catch (CFileException* e) {
        EXPECT_EQ(temp.Path() + L"\\gone", Str(e->GetPath()));
        // A missing folder is reported with the same cause as a missing file.
        EXPECT_EQ(FE_FileNotFound, e->GetCause());
        delete e;
    }
}

TEST(FileSystemPathTest, TrueCasePathSpellsComponentsAsOnDisk) {
    CTempFolder temp;
    // The parent has to exist before the folder and the file inside it.
    temp.MakeFolder(L"MixedCase");
    temp.MakeFolder(L"MixedCase\\Sub Dir");
    temp.MakeFile(L"MixedCase\\Sub Dir\\File.TXT");
    // The temporary folder itself as the file system spells it.
    std::wstring base = Str(fs::GetTrueCasePath(temp.Path().c_str()));
    // The lookup may change the case of letters and nothing else. If it did more, the expected
    // paths built from `base` below would be wrong.
    ASSERT_EQ(0, _wcsicmp(base.c_str(), temp.Path().c_str()));
    // All inputs start from this lower-case spelling, so capitals in a result must have come from
    // the disk.
    std::wstring lowerBase = base;
    for (wchar_t& ch : lowerBase)
        ch = static_cast<wchar_t>(towlower(ch));
    // The drive stays as written.
    base = lowerBase.substr(0, 2) + base.substr(2);

    // Each component is looked up within the path corrected so far. After "nothing" is not found
    // there is no folder left to search, so "sub dir" stays in lower case although a folder of
    // that name exists elsewhere.
    struct Row {
        std::wstring Path;
        std::wstring Expected;
    } rows[] = {
        {lowerBase + L"\\mixedcase\\sub dir\\file.txt", base + L"\\MixedCase\\Sub Dir\\File.TXT"},
        // Separators and the drive stay as written.
        {lowerBase + L"/MIXEDCASE//sub dir/", lowerBase.substr(0, 2) + base.substr(2) + L"/MixedCase//Sub Dir/"},
        // A missing component stays, and so does what follows it.
        {lowerBase + L"\\mixedcase\\nothing\\sub dir", base + L"\\MixedCase\\nothing\\sub dir"},
        // Wildcards are not looked up.
        {lowerBase + L"\\mixedcase\\sub*", base + L"\\MixedCase\\sub*"},
        // "." and ".." name other folders; they are kept.
        {lowerBase + L"\\mixedcase\\.\\sub dir\\..\\sub dir", base + L"\\MixedCase\\.\\Sub Dir\\..\\Sub Dir"},
        {L"\\\\?\\" + lowerBase + L"\\mixedcase", L"\\\\?\\" + base + L"\\MixedCase"},
        {L"\\\\Orvan\\Kestrel\\VirtualFiles$\\mixedcase", L"\\\\Orvan\\Kestrel\\VirtualFiles$\\mixedcase"},
        {L"", L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.Expected, Str(fs::GetTrueCasePath(row.Path.c_str()))) << row.Path.c_str();

    // Relative components are looked up against the current folder.
    CCurrentFolderKeeper keeper;
    // With the current folder set, the relative input is corrected but stays relative in the
    // result.
    fs::SetCurrentFolder(temp.Path().c_str());
    EXPECT_STREQ(L"MixedCase\\Sub Dir", fs::GetTrueCasePath(L"mixedCASE\\SUB DIR").Ptr());
}

TEST(FileSystemPathTest, CanonicalPathIsFullWithUpperCaseRootAndTrueCase) {
    CTempFolder temp;
    temp.MakeFolder(L"MixedCase");
    temp.MakeFolder(L"MixedCase\\Sub Dir");
    std::wstring base = Str(fs::GetTrueCasePath(temp.Path().c_str()));
    std::wstring lowerBase = base;
    for (wchar_t& ch : lowerBase)
        ch = static_cast<wchar_t>(towlower(ch));
    // The expected root has a capital drive letter, whereas GetTrueCasePath leaves the drive as it
    // was written.
    std::wstring upperDriveBase = base;
    upperDriveBase[0] = static_cast<wchar_t>(towupper(upperDriveBase[0]));

    // The first row needs all the steps together: trimming, turning slashes round, resolving
    // "x/..", dropping the last separator and restoring the case. "new.txt" does not exist and
    // keeps its spelling, and white space alone gives an empty path.
    struct Row {
        std::wstring Path;
        std::wstring Expected;
    } rows[] = {
        {L"  " + lowerBase + L"/mixedcase/x/../sub dir/ ", upperDriveBase + L"\\MixedCase\\Sub Dir"},
        {lowerBase + L"\\MIXEDCASE\\new.txt", upperDriveBase + L"\\MixedCase\\new.txt"},
        {L"\\\\?\\" + lowerBase + L"\\mixedcase", L"\\\\?\\" + upperDriveBase + L"\\MixedCase"},
        {L"\t", L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.Expected, Str(fs::GetCanonicalPath(row.Path.c_str()))) << row.Path.c_str();

    // UNC roots are upper-cased as far as the share; nothing is on disk to correct the rest.
    EXPECT_STREQ(L"\\\\SRV\\SHARE\\dir\\f",
                 fs::GetCanonicalPath(L"//srv/share/dir/x/../f/").Ptr());
    // Without a share, the server name is the whole root.
    EXPECT_STREQ(L"\\\\SRV", fs::GetCanonicalPath(L"\\\\srv").Ptr());
}

// ---------------------------------------------------------------------------------------------
// Folder and module queries

TEST(FileSystemPathTest, ModuleAndSystemFolders) {
    CUnicodeString exe = fs::GetExeFileName();
    CUnicodeString folder = fs::GetModuleFolder();
    // An empty folder would make the index below -1 and the prefix comparison succeed with zero
    // characters.
    ASSERT_FALSE(folder.IsEmpty());
    // The module folder ends in a separator, so a file name can be appended directly. The
    // temporary folder further down comes without one.
    EXPECT_EQ(L'\\', folder[folder.Length() - 1]);
    EXPECT_EQ(0, wcsncmp(folder.Ptr(), exe.Ptr(), static_cast<size_t>(folder.Length())));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(exe.Ptr()));
    // A null module stands for the executable, as with the Windows function.
    EXPECT_EQ(Str(exe), Str(fs::GetModuleFileName(nullptr)));
    // The framework is linked into the test program itself.
    EXPECT_EQ(Str(folder), Str(fs::GetFrameworkModuleFolder()));
    EXPECT_EQ(Str(folder) + L"Res07.dll", Str(fs::GetDllPath(L"Res07")));
    // Files merged with the module folder land beside the executable.
    EXPECT_EQ(Str(exe), Str(fs::MergePath(folder, fs::GetFileName(exe))));

    CUnicodeString temp = fs::GetTempFolder();
    // More than three characters means more than a bare drive root such as "C:\", whose separator
    // could not be dropped.
    ASSERT_GT(temp.Length(), 3);
    EXPECT_NE(L'\\', temp[temp.Length() - 1]);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(temp.Ptr()));

    CUnicodeString windows = fs::GetWindowsFolder();
    CUnicodeString system = fs::GetSystemFolder();
    ASSERT_FALSE(windows.IsEmpty());
    // The system folder lies inside the Windows folder. Case is ignored, as the two may be spelled
    // differently.
    EXPECT_EQ(0, _wcsnicmp(windows.Ptr(), system.Ptr(), static_cast<size_t>(windows.Length())))
        << system.Ptr();
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(system.Ptr()));

}

TEST(FileSystemPathTest, DefaultUserProfileFolder) {
    // Wine's userenv answers every call with a failure and no size; the framework takes that
    // for a broken contract.
    bool underWine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (underWine) {
        // The failure must surface as an internal error, not as an empty path that a caller might
        // go on to use.
        EXPECT_TRUE(RaisesInternalError([] { fs::GetDefaultUserProfileFolder(); }));
        return;
    }
    CUnicodeString profile = fs::GetDefaultUserProfileFolder();
    EXPECT_TRUE(fs::IsAbsolutePath(profile)) << profile.Ptr();
    // The stored length must match the text. Windows counts the terminating zero in the size it
    // reports, and that zero must not become part of the string.
    EXPECT_EQ(static_cast<int>(wcslen(profile.Ptr())), profile.Length());
}

TEST(FileSystemPathTest, SearchPathFindsFilesInTheGivenFolders) {
    CTempFolder temp;
    // A folder name long enough that the first 64-character buffer is too small.
    std::wstring folder = temp.MakeFolder(std::wstring(80, L'f'));
    std::wstring file = temp.MakeFile(std::wstring(80, L'f') + L"\\Probe.bin");

    // The file lies in the second folder of the list, so the search has to get past the first one
    // and split the list at the semicolon.
    std::wstring folders = temp.Path() + L";" + folder;
    EXPECT_EQ(file, Str(fs::SearchPath(folders.c_str(), L"Probe.bin")));
    // A file that is not found is a normal answer, an empty string, while a null name is a misuse
    // and raises an internal error.
    EXPECT_STREQ(L"", fs::SearchPath(folders.c_str(), L"Missing.bin").Ptr());
    // No default extension is added.
    EXPECT_STREQ(L"", fs::SearchPath(folder.c_str(), L"Probe").Ptr());
    // Without folders the system's search order applies.
    EXPECT_FALSE(fs::SearchPath(nullptr, L"kernel32.dll").IsEmpty());
    EXPECT_TRUE(RaisesInternalError([&] { fs::SearchPath(folders.c_str(), nullptr); }));
}

TEST(FileSystemPathTest, SharedConstants) {
    EXPECT_STREQ(L"\\\\?\\", fs::LongPathPrefix.Ptr());
    EXPECT_STREQ(L"\\\\?\\UNC\\", fs::LongUncPathPrefix.Ptr());
    EXPECT_STREQ(L"\\\\Orvan\\Kestrel\\VirtualFiles$\\", fs::VirtualFilesPrefix.Ptr());
    EXPECT_STREQ(L"SharedFiles.ini", fs::SharedFilesIniName.Ptr());
    EXPECT_STREQ(L"Folders", fs::SharedFilesSection.Ptr());
    // Nine characters are refused, both separators and the colon among them, so a valid name
    // cannot contain a path.
    for (wchar_t ch : std::wstring(L"*?<>:\"|\\/"))
        EXPECT_FALSE(fs::IsValidFileNameChar(ch)) << static_cast<int>(ch);
    // The check does not refuse control characters.
    EXPECT_TRUE(fs::IsValidFileNameChar(L'\x01'));
    // This set is what makes a name of a single no-break space valid in the test of file names,
    // while U+0085, the next-line character, is trimmed like other white space.
    EXPECT_FALSE(fs::PathWhiteSpaceSet().Contains(L'\x00A0'));
    EXPECT_TRUE(fs::PathWhiteSpaceSet().Contains(L'\x0085'));
}
