// Path algebra and the folder queries.
#include "FileSystem.h"

#include "DllTools.h"
#include "Errors.h"
#include "FileSystemBase.h"
#include "Framework.h"
#include "ScopedHandle.h"

#include <userenv.h>

#include <cwctype>

namespace Kst {
namespace FileSystem {

const CUnicodeString LongPathPrefix(L"\\\\?\\");
const CUnicodeString LongUncPathPrefix(L"\\\\?\\UNC\\");
const CUnicodeString VirtualFilesPrefix(VirtualFilesPrefixText);
const CUnicodeString SharedFilesIniName(L"SharedFiles.ini");
const CUnicodeString SharedFilesSection(L"Folders");

namespace {

const wchar_t kSourceFile[] = L"Src\\FileSystem";

// The functions below work on literals rather than on the constants above, so that they may be
// called from static initialisers of other sources.
const wchar_t kLongPrefix[] = L"\\\\?\\";
// Both prefix lengths leave out the terminator and must be kept in step with their literals: they
// serve as character counts in comparisons, insertions, replacements and index arithmetic below.
const int kLongPrefixLength = 4;
const wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";
const int kLongUncPrefixLength = 8;

// GetFullPathNameW's first buffer: MAX_PATH plus one.
const DWORD kFullPathBufferSize = 261;

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

bool HasUncPrefix(const CUnicodeString& path) {
    return path.Length() >= kLongUncPrefixLength &&
           path.CompareSubstringNoCase(0, kLongUncPrefix, kLongUncPrefixLength) == 0;
}

// The exact "\\?\" alone; "\\?\UNC\" matches it too.
bool HasPlainPrefix(const CUnicodeString& path) {
    return path.Length() >= kLongPrefixLength &&
           path.CompareSubstring(0, kLongPrefix, kLongPrefixLength) == 0;
}

// The UNC form has to be tested first. The plain test accepts "\\?\UNC\" too and would answer 4,
// leaving "UNC\srv\share" to be read as a relative path.
int LongPrefixLength(const CUnicodeString& path) {
    if (HasUncPrefix(path))
        return kLongUncPrefixLength;
    return HasPlainPrefix(path) ? kLongPrefixLength : 0;
}

CUnicodeString Trimmed(const CUnicodeString& path) {
    const CUnicodeSet& white = PathWhiteSpaceSet();
    int length = path.Length();
    int start = path.SpanIncluding(white, 0);
    int end = length;
    // The test against `start` stops a string of nothing but white space from being walked twice;
    // it ends with `end` equal to `start` and gives an empty result.
    while (end > start && white.Contains(path[end - 1]))
        --end;
    return path.Mid(start, end - start);
}

CUnicodeString WithoutPrefix(const CUnicodeString& path) {
    CUnicodeString copy(path);
    RemoveLongPathPrefix(copy);
    return copy;
}

// Expects a path whose long-path prefix is already gone, because "\\?\C:\x" itself would be taken
// for UNC from its two leading backslashes. Examples: "\\srv\share" is PRK_Unc, "\dir" is
// PRK_CurrentDriveRoot, "C:\x" is PRK_DriveAbsolute, "C:x" and "C:" are PRK_DriveRelative, and
// "dir\x" is PRK_Relative.
TPathRootKind KindOfStripped(const CUnicodeString& path) {
    int length = path.Length();
    if (length == 0)
        return PRK_Relative;
    wchar_t first = path[0];
    // The first two separators must be the same character: "//srv" counts as UNC, while "\/srv"
    // falls to the current drive's root.
    if (IsSeparator(first))
        return length >= 2 && path[1] == first ? PRK_Unc : PRK_CurrentDriveRoot;
    // Only the colon is tested here, not the letter before it. Callers that need a real drive
    // letter check it themselves, as IsValidPath does through IsDriveOnly.
    if (length >= 2 && path[1] == L':')
        return length >= 3 && IsSeparator(path[2]) ? PRK_DriveAbsolute : PRK_DriveRelative;
    return PRK_Relative;
}

int FindSeparator(const CUnicodeString& path, int start) {
    int length = path.Length();
    for (int i = start; i < length; ++i)
        if (IsSeparator(path[i]))
            return i;
    return -1;
}

// Index of the separator that ends the share name of a UNC path whose server name starts at
// `serverStart`; -1 when the server or the share is not ended by one.
int FindShareEnd(const CUnicodeString& path, int serverStart) {
    // In "\\srv\share\dir" with `serverStart` 2, the server ends at index 5 and the share at index
    // 11, so 11 is returned. "\\srv\share" has no separator after the share and gives -1.
    int serverEnd = FindSeparator(path, serverStart);
    return serverEnd < 0 ? -1 : FindSeparator(path, serverEnd + 1);
}

// Makes both separators equal and ignores case. The lower-casing is that of std::towlower and so
// depends on the C locale in force.
wchar_t FoldForCompare(wchar_t ch) {
    if (ch == L'/')
        return L'\\';
    return static_cast<wchar_t>(std::towlower(ch));
}

// The size-query pattern of GetCurrentDirectoryW and its relatives: `call(buffer, size)` with
// no buffer answers the size needed (terminator included).
template <class TCall>
CUnicodeString QueryFolder(TCall call, int overfillLine) {
    // Throws when either call answers 0. `overfillLine` is only handed to the assertion, to tell
    // the callers apart.
    DWORD size = call(nullptr, 0);
    if (size < 1)
        ThrowFileException(::GetLastError(), CUnicodeString());
    CUnicodeString result;
    wchar_t* buffer = result.GetBuffer(static_cast<int>(size));
    DWORD length = call(buffer, size);
    if (length == 0)
        ThrowFileException(::GetLastError(), CUnicodeString());
    // On success the second call answers the length without the terminator, which is below `size`.
    // If the folder's path grew between the two calls, the answer is the new size needed and the
    // buffer holds no usable text, so the result becomes empty.
    if (!Assert(length < size, kSourceFile, overfillLine)) {
        result.SetLength(0);
        return result;
    }
    result.SetLength(static_cast<int>(length));
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Character sets

const CUnicodeSet& PathWhiteSpaceSet() { return NameWhiteSpaceSet(); }

const CUnicodeSet& InvalidFileNameCharSet() {
    // A local static is built at the first call, so the set can be used from static initialisers
    // whatever their order. Since both separators and the colon are in it, a name that passes the
    // test cannot contain a folder or a drive.
    static const CUnicodeSet set(L"*?<>:\"|\\/");
    return set;
}

namespace {
// Both sets exist before main, like the other predefined sets.
struct CPathSetsBuilder {
    CPathSetsBuilder() {
        PathWhiteSpaceSet();
        InvalidFileNameCharSet();
    }
} s_pathSetsBuilder;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Parts of a path

void SplitPathParts(const CUnicodeString& path, CUnicodeString& drive, CUnicodeString& directory,
                    CUnicodeString& name, CUnicodeString& extension) {
    // The outputs may alias `path`; everything is read from the copy.
    const CUnicodeString source = WithoutPrefix(path);
    // Cuts the stripped path into four adjoining slices, so joining them gives that path again.
    // "\\?\C:\dir\a.tar.gz" becomes "C:", "\dir\", "a.tar" and ".gz": the directory keeps its last
    // separator and the extension its dot.
    int length = source.Length();
    int start = 0;
    if (length >= 2 && source[1] == L':')
        start = 2;
    int lastSeparator = -1;
    // The search stops at `start`, behind the drive. In "C:a.txt" no separator is found, so the
    // directory is empty and the name begins at index 2.
    for (int i = length - 1; i >= start; --i) {
        if (IsSeparator(source[i])) {
            lastSeparator = i;
            break;
        }
    }
    int nameStart = lastSeparator >= 0 ? lastSeparator + 1 : start;
    int dot = -1;
    // Stopping at `nameStart` keeps a dot in a folder name out of it: "v1.2\readme" has no
    // extension. A name that starts with its only dot, such as ".profile", is all extension and
    // has an empty name.
    for (int i = length - 1; i >= nameStart; --i) {
        if (source[i] == L'.') {
            dot = i;
            break;
        }
    }
    int nameEnd = dot >= 0 ? dot : length;

    drive = source.Mid(0, start);
    directory = source.Mid(start, nameStart - start);
    name = source.Mid(nameStart, nameEnd - nameStart);
    extension = source.Mid(nameEnd, length - nameEnd);
}

CUnicodeString MakePath(const CUnicodeString& drive, const CUnicodeString& directory,
                        const CUnicodeString& name, const CUnicodeString& extension) {
    CUnicodeString result;
    // The 3 covers what may be added besides the parts: the colon, the backslash after the
    // directory and the dot.
    result.Reserve(drive.Length() + directory.Length() + name.Length() + extension.Length() + 3);
    // Only the first character of the drive is used, so "C", "C:" and "C:\" all give "C:". No
    // separator is put between drive and directory: "C", "dir", "a" and "txt" give the
    // drive-relative "C:dir\a.txt".
    if (!drive.IsEmpty()) {
        result += drive[0];
        result += L':';
    }
    if (!directory.IsEmpty()) {
        result += directory;
        if (!IsSeparator(directory[directory.Length() - 1]))
            result += L'\\';
    }
    result += name;
    if (!extension.IsEmpty()) {
        if (extension[0] != L'.')
            result += L'.';
        result += extension;
    }
    return result;
}

CUnicodeString GetDrive(const CUnicodeString& path) {
    CUnicodeString drive, directory, name, extension;
    SplitPathParts(path, drive, directory, name, extension);
    return drive;
}

// The result lacks the drive and ends with a separator unless it is empty. For a path under
// "\\?\UNC\" it starts with the "//" that stripping leaves there.
CUnicodeString GetDirectory(const CUnicodeString& path) {
    CUnicodeString drive, directory, name, extension;
    SplitPathParts(path, drive, directory, name, extension);
    return directory;
}

CUnicodeString GetFileTitle(const CUnicodeString& path) {
    CUnicodeString drive, directory, name, extension;
    SplitPathParts(path, drive, directory, name, extension);
    return name;
}

CUnicodeString GetExtension(const CUnicodeString& path) {
    CUnicodeString drive, directory, name, extension;
    SplitPathParts(path, drive, directory, name, extension);
    return extension;
}

CUnicodeString GetFileName(const CUnicodeString& path) {
    CUnicodeString drive, directory, name, extension;
    SplitPathParts(path, drive, directory, name, extension);
    return name + extension;
}

// Keeps the last separator, so a file name can be appended directly: "C:\dir\a.txt" gives
// "C:\dir\". For "\\?\UNC\srv\share\a.txt" the parts give "//srv\share\", and the two slashes are
// then exchanged for the eight prefix characters of `path`.
CUnicodeString GetFolder(const CUnicodeString& path) {
    CUnicodeString drive, directory, name, extension;
    SplitPathParts(path, drive, directory, name, extension);
    CUnicodeString folder = drive + directory;
    // The prefix goes back as it was written. Stripping turned "\\?\UNC\" into "//", which
    // starts the folder unless the path had nothing after the prefix.
    if (HasUncPrefix(path)) {
        if (folder.Length() >= 2 && folder[0] == L'/' && folder[1] == L'/')
            folder.Replace(0, 2, path.Ptr(), kLongUncPrefixLength);
    } else if (HasPlainPrefix(path)) {
        folder.Insert(0, path.Ptr(), kLongPrefixLength);
    }
    return folder;
}

void SetDefaultExtension(CUnicodeString& path, const CUnicodeString& extension) {
    CUnicodeString drive, directory, name, oldExtension;
    SplitPathParts(path, drive, directory, name, oldExtension);
    // A name that ends in a dot has the extension "." and is therefore left alone.
    if (oldExtension.IsEmpty())
        path = MakePath(drive, directory, name, extension);
}

// An empty `extension` removes the old one together with its dot, as MakePath adds a dot only in
// front of a non-empty extension.
void ReplaceExtension(CUnicodeString& path, const CUnicodeString& extension) {
    CUnicodeString drive, directory, name, oldExtension;
    SplitPathParts(path, drive, directory, name, oldExtension);
    path = MakePath(drive, directory, name, extension);
}

// ---------------------------------------------------------------------------------------------
// Form of a path

TPathRootKind GetPathRootKind(const CUnicodeString& path) {
    return KindOfStripped(WithoutPrefix(path));
}

// "\dir" still depends on the current drive and "C:dir" on that drive's current folder, so neither
// counts as absolute. A long-path prefix makes no difference to the answer.
bool IsAbsolutePath(const CUnicodeString& path) {
    TPathRootKind kind = GetPathRootKind(path);
    return kind == PRK_Unc || kind == PRK_DriveAbsolute;
}

bool IsUncPath(const CUnicodeString& path) { return GetPathRootKind(path) == PRK_Unc; }

// Takes the 26 Latin letters only; a character test that depends on the locale would let in
// letters that cannot name a drive.
bool IsDriveLetter(wchar_t ch) { return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z'); }

bool IsDriveOnly(const CUnicodeString& path) {
    return path.Length() == 2 && IsDriveLetter(path[0]) && path[1] == L':';
}

bool IsValidFileNameChar(wchar_t ch) { return !InvalidFileNameCharSet().Contains(ch); }

bool IsValidFileName(const CUnicodeString& name) {
    int length = name.Length();
    if (length < 1 || length > 255)
        return false;
    // Refuses a name of white space alone; white space within a name or at its ends is accepted.
    if (name.SpanIncluding(PathWhiteSpaceSet(), 0) == length)
        return false;
    return name.FindOneOf(InvalidFileNameCharSet()) < 0;
}

bool IsValidPath(const CUnicodeString& path) {
    CArray<CUnicodeString> components;
    // SplitPath trims the path and drops empty components, so outer white space and doubled
    // separators do not make a path invalid.
    TPathRootKind kind = SplitPath(path, components);
    // Holds for an empty path and for one of separators only, so "\" is not valid here.
    if (components.IsEmpty())
        return false;
    int first = 0;
    // A UNC path needs at least a server and a share; "\\srv" has one component and fails.
    if (kind == PRK_Unc && components.Size() < 2)
        return false;
    // The drive is checked on its own and then skipped, since its colon is among the characters
    // that IsValidFileName refuses. "1:\a" fails here because '1' is not a drive letter.
    if (kind == PRK_DriveRelative || kind == PRK_DriveAbsolute) {
        if (!IsDriveOnly(components[0]))
            return false;
        first = 1;
    }
    for (int i = first; i < components.Size(); ++i)
        if (!IsValidFileName(components[i]))
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Long-path prefixes

bool HasLongPathPrefix(const CUnicodeString& path) { return LongPrefixLength(path) > 0; }

// Answers true only if the path was changed. False means that it had a prefix already or is not
// absolute; the second case also raises an assertion, so callers test IsAbsolutePath first.
bool AddLongPathPrefix(CUnicodeString& path) {
    if (HasLongPathPrefix(path))
        return false;
    TPathRootKind kind = KindOfStripped(path);
    if (kind == PRK_Unc) {
        // The prefix takes the place of the two leading separators: "\\srv\share" becomes
        // "\\?\UNC\srv\share".
        path.Replace(0, 2, kLongUncPrefix, kLongUncPrefixLength);
    } else if (kind == PRK_DriveAbsolute) {
        path.Insert(0, kLongPrefix, kLongPrefixLength);
    } else {
        Assert(false, kSourceFile, 410);
        return false;
    }
    // Windows does not convert '/' in a path that carries the prefix, so the conversion has to
    // happen here.
    NormalizeSlashes(path);
    return true;
}

bool RemoveLongPathPrefix(CUnicodeString& path) {
    // The UNC prefix must be tried first, because the plain one matches it too and would leave
    // "UNC\srv\share". Putting "//" in its place keeps the rest a UNC path for KindOfStripped, and
    // GetFolder looks for exactly these two slashes when it restores the prefix.
    if (HasUncPrefix(path)) {
        path.Replace(0, kLongUncPrefixLength, L"//", 2);
        return true;
    }
    if (HasPlainPrefix(path)) {
        path.Delete(0, kLongPrefixLength);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Separators and joining

CUnicodeString AddTrailingSlash(const CUnicodeString& path) {
    int length = path.Length();
    if (length == 0)
        return CUnicodeString(L"\\");
    // The loop leaves out index 0, so 0 stands both for "none found" and for a separator in first
    // place; the test after the loop looks at the character to tell them apart.
    int index = 0;
    for (int i = length - 1; i >= 1; --i) {
        if (IsSeparator(path[i])) {
            index = i;
            break;
        }
    }
    // The separators of a long-path prefix are not the path's own.
    if (index < LongPrefixLength(path) || !IsSeparator(path[index]))
        return path + L'\\';
    if (index == length - 1)
        return path;
    // The added separator copies the style of the last one in the path: "a/b" becomes "a/b/". With
    // no separator to copy, a backslash is added, as in "\\?\C:", which becomes "\\?\C:\".
    return path + path[index];
}

void RemoveTrailingSlash(CUnicodeString& path) {
    // The form is judged on the stripped copy while the edits are made to `path`, so "\\?\C:\" is
    // recognised as a drive root and any prefix stays in place.
    const CUnicodeString stripped = WithoutPrefix(path);
    int length = stripped.Length();
    bool driveFirst = length >= 2 && IsDriveLetter(stripped[0]) && stripped[1] == L':';
    // "C:\" keeps its separator, because "C:" alone means the current folder of that drive. For
    // the same reason a bare "C:" is given one below.
    if (length == 3 && driveFirst && IsSeparator(stripped[2]))
        return;
    if (length == 2 && driveFirst) {
        path += L'\\';
        return;
    }
    // Leaves a lone "\" as it is, and also a path that is nothing but a prefix, whose stripped
    // length is 0 or 2 at most for the UNC form.
    if (length < 2)
        return;
    // Takes off one separator only, so "a\\" becomes "a\".
    if (IsSeparator(path[path.Length() - 1]))
        path.Delete(path.Length() - 1, 1);
}

void NormalizeSlashes(CUnicodeString& path) { path.ReplaceAll(L'/', L'\\'); }

CUnicodeString AppendPath(const CUnicodeString& base, const CUnicodeString& tail) {
    // An empty base adds no separator, which would turn a relative tail into a rooted one.
    if (base.IsEmpty())
        return tail;
    bool baseEnds = IsSeparator(base[base.Length() - 1]);
    bool tailStarts = !tail.IsEmpty() && IsSeparator(tail[0]);
    // Here the join lacks a separator and gets one in the style of the base. An empty tail comes
    // this way too, so "C:\a" with "" gives "C:\a\".
    if (!baseEnds && !tailStarts)
        return AddTrailingSlash(base) + tail;
    if (baseEnds != tailStarts)
        return base + tail;
    // Both sides bring a separator and the one of the base is dropped: "C:\a\" and "\b" give
    // "C:\a\b".
    return base.Mid(0, base.Length() - 1) + tail;
}

// Decides by the root of `path` how much of `base` is used: all of it for a relative path, its
// root alone for "\x", and nothing for a path with a drive or a server.
CUnicodeString CombinePath(const CUnicodeString& base, const CUnicodeString& path) {
    switch (GetPathRootKind(path)) {
    case PRK_Relative:
        return AppendPath(base, path);
    case PRK_CurrentDriveRoot:
        // With the base "C:\a\b" and the path "\x", the root "C:\" and "\x" join to "C:\x".
        return AppendPath(GetPathRoot(base), path);
    case PRK_DriveRelative: {
        // Only the system knows the current folder of another drive.
        CUnicodeString full(path);
        GetFullPath(full);
        return full;
    }
    default:
        return path;
    }
}

CUnicodeString CombineFullPath(const CUnicodeString& base, const CUnicodeString& path) {
    CUnicodeString result = CombinePath(base, path);
    GetFullPath(result);
    return result;
}

CUnicodeString MergePath(const CUnicodeString& folder, const CUnicodeString& fileName) {
    CUnicodeString trimmed = Trimmed(folder);
    // The slash makes the last component count as part of the directory; "C:\dir" would otherwise
    // be split into "\" and the name "dir". An empty folder must stay empty, since
    // AddTrailingSlash would make it "\".
    if (!trimmed.IsEmpty())
        trimmed = AddTrailingSlash(trimmed);
    CUnicodeString drive, directory, name, extension, unused;
    SplitPathParts(trimmed, drive, directory, unused, unused);
    CUnicodeString ignoredDrive, ignoredDirectory;
    // The drive and folder of `fileName` are dropped: "C:\dir" and "D:\x\a.txt" give
    // "C:\dir\a.txt".
    SplitPathParts(fileName, ignoredDrive, ignoredDirectory, name, extension);
    CUnicodeString result = MakePath(drive, directory, name, extension);
    // Only an absolute path can carry the prefix ('\\?\' alone, or before a relative rest,
    // leaves a relative path).
    if (HasLongPathPrefix(trimmed) && IsAbsolutePath(result))
        AddLongPathPrefix(result);
    return result;
}

CUnicodeString MergePath(const CUnicodeString& folder, const CUnicodeString& name,
                         const CUnicodeString& extension) {
    return MergePath(folder, MakePath(CUnicodeString(), CUnicodeString(), name, extension));
}

// The result ends with a separator. "C:\a" and "C:a" both give "C:\", "\\srv\share\a" gives
// "\\srv\share\", and a path with neither drive nor server gives "\".
CUnicodeString GetPathRoot(const CUnicodeString& path) {
    CUnicodeString trimmed = Trimmed(path);
    if (GetPathRootKind(trimmed) == PRK_Unc) {
        // The server name starts behind the eight prefix characters or behind the two leading
        // separators. As `trimmed` is not stripped, a prefix is still there in the part returned.
        int shareEnd = FindShareEnd(trimmed, HasUncPrefix(trimmed) ? kLongUncPrefixLength : 2);
        if (shareEnd < 0)
            return AddTrailingSlash(trimmed);
        return trimmed.Mid(0, shareEnd + 1);
    }
    CUnicodeString root = AddTrailingSlash(GetDrive(trimmed));
    // The prefix was lost in GetDrive. It is put back only on an absolute root; the "\" that comes
    // from "\\?\dir" would raise the assertion in AddLongPathPrefix.
    if (HasPlainPrefix(trimmed) && IsAbsolutePath(root))
        AddLongPathPrefix(root);
    return root;
}

TPathRootKind SplitPath(const CUnicodeString& path, CArray<CUnicodeString>& components) {
    components.DeleteAll();
    // Trimming comes before the prefix is removed, because a prefix is recognised only at index 0.
    CUnicodeString source = Trimmed(path);
    RemoveLongPathPrefix(source);
    TPathRootKind kind = KindOfStripped(source);
    int length = source.Length();
    int start = 0;
    while (start < length) {
        int end = FindSeparator(source, start);
        if (end < 0)
            end = length;
        // Empty pieces from leading, doubled or trailing separators are skipped. "\\srv\share\a"
        // gives "srv", "share", "a", so only the returned kind tells it from a relative path.
        if (end > start)
            components.Add(source.Mid(start, end - start));
        start = end + 1;
    }
    // "C:a\b" was cut into "C:a" and "b"; this step separates the drive, giving "C:", "a", "b" as
    // for "C:\a\b". A bare "C:" stays one component.
    if (kind == PRK_DriveRelative && !components.IsEmpty()) {
        // Has to be a copy, since components[0] is overwritten before the text behind the colon is
        // read.
        CUnicodeString first = components[0];
        int colon = first.Find(L':');
        if (Assert(colon >= 0, kSourceFile, 560)) {
            components[0] = first.Mid(0, colon + 1);
            if (colon + 1 < first.Length())
                components.InsertAt(1, first.Mid(colon + 1));
        }
    }
    return kind;
}

// Puts no root in front: the components of "\\srv\share" come back as "srv\share", and the caller
// has to supply the two separators.
CUnicodeString JoinPathComponents(const CArray<CUnicodeString>& components) {
    CUnicodeString result;
    for (int i = 0; i < components.Size(); ++i) {
        if (i > 0)
            result += L'\\';
        result += components[i];
    }
    return result;
}

CUnicodeString MakeRelativePath(const CUnicodeString& base, const CUnicodeString& target) {
    CUnicodeString fullBase(base);
    GetFullPath(fullBase);
    CUnicodeString fullTarget(target);
    GetFullPath(fullTarget);
    // Paths of different kinds have no common start, so the target is returned as it was given,
    // not in its full form.
    if (GetPathRootKind(fullBase) != GetPathRootKind(fullTarget))
        return target;

    CArray<CUnicodeString> baseParts;
    CArray<CUnicodeString> targetParts;
    TPathRootKind kind = SplitPath(fullBase, baseParts);
    SplitPath(fullTarget, targetParts);
    // Counts the equal leading components, ignoring case. Base "C:\a\b" and target "C:\a\c\d"
    // share "C:" and "a", so one ".." and then "c" and "d" give "..\c\d". The base is taken as a
    // folder, even if it names a file.
    int common = 0;
    while (common < baseParts.Size() && common < targetParts.Size() &&
           baseParts[common].CompareNoCase(targetParts[common]) == 0)
        ++common;
    // No ".." leads out of a share or a drive, so server and share, or the drive, must be among
    // the common components.
    if ((kind == PRK_Unc && common < 2) || (kind == PRK_DriveAbsolute && common == 0))
        return target;

    CArray<CUnicodeString> parts;
    for (int i = common; i < baseParts.Size(); ++i)
        parts.Add(CUnicodeString(L".."));
    for (int i = common; i < targetParts.Size(); ++i)
        parts.Add(targetParts[i]);
    if (parts.IsEmpty())
        return CUnicodeString(L".");
    return JoinPathComponents(parts);
}

// Orders like a string comparison, but ignores case, the style of the separators and any
// separators at the end. A negative result puts `a` first.
int ComparePaths(const CUnicodeString& a, const CUnicodeString& b) {
    const wchar_t* left = a.Ptr();
    const wchar_t* right = b.Ptr();
    int i = 0;
    for (;; ++i) {
        wchar_t l = left[i];
        wchar_t r = right[i];
        if (l == 0 || r == 0)
            break;
        wchar_t foldedLeft = FoldForCompare(l);
        wchar_t foldedRight = FoldForCompare(r);
        if (foldedLeft != foldedRight)
            return static_cast<int>(foldedLeft) - static_cast<int>(foldedRight);
    }
    // At least one path has ended here. If the other holds only separators from this point on, as
    // in "C:\a" and "C:\a\", they are equal. Otherwise the terminator takes part in the difference
    // and the shorter path sorts first: "a" against "ab" gives 0 - 98.
    const wchar_t* rest = left[i] != 0 ? left + i : right + i;
    for (const wchar_t* p = rest; *p != 0; ++p)
        if (!IsSeparator(*p))
            return static_cast<int>(FoldForCompare(left[i])) -
                   static_cast<int>(FoldForCompare(right[i]));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Paths resolved by the operating system

void GetFullPath(CUnicodeString& path) {
    CUnicodeString source = Trimmed(path);
    // Windows reports an error for an empty path; here it simply gives an empty one.
    if (source.IsEmpty()) {
        path.Empty();
        return;
    }
    CUnicodeString result;
    DWORD size = kFullPathBufferSize;
    // Answers the length without the terminator if the text fits, or else the size needed with it.
    // `path` is assigned only at the end, so an exception leaves it unchanged.
    DWORD length = ::GetFullPathNameW(source.Ptr(), size, result.GetBuffer(static_cast<int>(size)),
                                      nullptr);
    if (length == 0)
        ThrowFileException(::GetLastError(), source);
    if (length > size) {
        // The answer is the size needed. A one-character path ("." or a drive-relative name)
        // resolves against the current folder, which another thread may lengthen meanwhile.
        size = length;
        if (source.Length() == 1)
            size += 260;
        length = ::GetFullPathNameW(source.Ptr(), size, result.GetBuffer(static_cast<int>(size)),
                                    nullptr);
        if (length == 0)
            ThrowFileException(::GetLastError(), source);
        if (!Assert(length < size, kSourceFile, 742))
            return;
    }
    result.SetLength(static_cast<int>(length));
    path = result;
}

CUnicodeString GetCanonicalPath(const CUnicodeString& path) {
    CUnicodeString result = Trimmed(path);
    if (result.IsEmpty())
        return result;
    // Must come before GetFullPath: it turns "C:" into "C:\", which would otherwise be resolved to
    // the current folder of that drive.
    RemoveTrailingSlash(result);
    GetFullPath(result);
    // Taken off so that the root can be measured from index 0; `hadPrefix` brings it back once the
    // slashes are uniform.
    bool hadPrefix = RemoveLongPathPrefix(result);

    // One character covers the drive letter, the only part of a drive root that has case. For UNC
    // the server and share are upper-cased: "\\srv\share\dir" becomes "\\SRV\SHARE\dir".
    int rootEnd = result.IsEmpty() ? 0 : 1;
    if (KindOfStripped(result) == PRK_Unc) {
        rootEnd = FindShareEnd(result, 2);
        if (rootEnd < 0)
            rootEnd = result.Length();
    }
    CUnicodeString root = result.Mid(0, rootEnd);
    root.MakeUpper();
    result.Replace(0, rootEnd, root.Ptr(), root.Length());

    NormalizeSlashes(result);
    if (hadPrefix && IsAbsolutePath(result))
        AddLongPathPrefix(result);
    // Corrects only what follows the root, so the upper-case root made above is kept.
    return GetTrueCasePath(result);
}

CUnicodeString GetTrueCasePath(const CUnicodeString& path) {
    if (IsVirtualPath(path))
        return path;

    // The root stays as written, a long-path prefix included.
    int length = path.Length();
    int prefixLength = LongPrefixLength(path);
    int rootEnd = prefixLength;
    if (prefixLength == kLongUncPrefixLength ||
        (prefixLength == 0 && KindOfStripped(path) == PRK_Unc)) {
        int shareEnd = FindShareEnd(path, prefixLength == 0 ? 2 : prefixLength);
        // A share that no separator ends is the whole path, so nothing is looked up.
        rootEnd = shareEnd < 0 ? length : shareEnd + 1;
    } else if (length >= prefixLength + 2 && IsDriveLetter(path[prefixLength]) &&
               path[prefixLength + 1] == L':') {
        // Ends behind the colon. The separator that follows gives an empty component in the loop,
        // which is copied without a lookup.
        rootEnd = prefixLength + 2;
    }

    CUnicodeString result = path.Mid(0, rootEnd);
    int start = rootEnd;
    while (start < length) {
        int end = FindSeparator(path, start);
        if (end < 0)
            end = length;
        CUnicodeString component = path.Mid(start, end - start);
        // "." and ".." are resolved by the system to the folder they name, whose name would
        // replace them.
        bool lookUp = !component.IsEmpty() && component != L"." && component != L".." &&
                      component.FindOneOf(InvalidFileNameCharSet()) < 0;
        // The character test also keeps '*' and '?' away from FindFirstFileW, which would take
        // them as wildcards and answer with the first entry that matches.
        if (lookUp) {
            // The query builds on the components already corrected, so each lookup asks for one
            // entry in its parent folder.
            CUnicodeString query = result + component;
            WIN32_FIND_DATAW data;
            CScopedFindHandle find(::FindFirstFileW(query.Ptr(), &data));
            // A component that is not found keeps its spelling, so a path that does not exist yet
            // passes through. For a short name such as "PROGRA~1" the long name is taken.
            if (find.IsValid())
                component = data.cFileName;
        }
        result += component;
        if (end < length)
            result += path[end];
        start = end + 1;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Folder and module queries

CUnicodeString GetModuleFileName(HMODULE module) {
    CUnicodeString result;
    int room = 260;
    for (;;) {
        // The size given to the call includes the terminator. A name that fits gives at most
        // `room`; a truncated one gives `size`, which is `room` + 1, and the loop tries again with
        // twice the room.
        DWORD size = static_cast<DWORD>(room) + 1;
        DWORD length = ::GetModuleFileNameW(module, result.GetBuffer(room), size);
        if (length == 0)
            ThrowFileException(::GetLastError(), CUnicodeString());
        if (length <= static_cast<DWORD>(room)) {
            result.SetLength(static_cast<int>(length));
            return result;
        }
        room *= 2;  // truncated
    }
}

CUnicodeString GetExeFileName() { return GetModuleFileName(::GetModuleHandleW(nullptr)); }

// This is the folder of the running program, with its final separator, whichever module the call
// comes from.
CUnicodeString GetModuleFolder() { return GetFolder(GetExeFileName()); }

CUnicodeString GetFrameworkModuleFolder() {
    HMODULE module = GetFrameworkModuleChecked();
    if (module == nullptr)
        return CUnicodeString();
    return GetFolder(GetModuleFileName(module));
}

CUnicodeString GetCurrentFolder() {
    // GetCurrentDirectoryW takes the size before the buffer, so the lambda swaps them into the
    // order that QueryFolder uses. GetTempPathW needs the same.
    return QueryFolder([](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); },
                       1040);
}

// The current folder belongs to the process, so the change affects the relative paths of its other
// threads too. The path is resolved first, which lets the exception carry the full one.
void SetCurrentFolder(const CUnicodeString& path) {
    CUnicodeString full(path);
    GetFullPath(full);
    if (!::SetCurrentDirectoryW(full.Ptr()))
        ThrowFileException(::GetLastError(), full);
}

CUnicodeString GetSystemFolder() {
    return QueryFolder(
        [](wchar_t* buffer, DWORD size) { return static_cast<DWORD>(::GetSystemDirectoryW(buffer, size)); },
        1070);
}

CUnicodeString GetWindowsFolder() {
    return QueryFolder(
        [](wchar_t* buffer, DWORD size) { return static_cast<DWORD>(::GetWindowsDirectoryW(buffer, size)); },
        1085);
}

CUnicodeString GetTempFolder() {
    CUnicodeString folder =
        QueryFolder([](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); }, 1100);
    // GetTempPathW ends its answer with a backslash. Removing it gives the form of the other
    // folder queries, where only a drive root ends with one.
    RemoveTrailingSlash(folder);
    return folder;
}

namespace {

// userenv.dll is not a known library: it comes from the system folder at first use, and a
// function that cannot be had fails as the call would.
BOOL QueryDefaultUserProfileDirectory(wchar_t* buffer, DWORD* size) {
    static const CSystemFunction<decltype(&::GetDefaultUserProfileDirectoryW)> function(
        L"userenv.dll", "GetDefaultUserProfileDirectoryW");
    const auto query = function.Get();
    return query ? query(buffer, size) : FALSE;
}

}  // namespace

CUnicodeString GetDefaultUserProfileFolder() {
    // The first call has no buffer and must fail with the size; anything else is not the
    // contract of the function.
    DWORD size = 0;
    // If the function cannot be had, this FALSE passes for the expected failure and `size` stays
    // 0. The second call then fails as well, and the result is empty.
    BOOL succeeded = QueryDefaultUserProfileDirectory(nullptr, &size);
    if (!AssertLastError(!succeeded, kSourceFile, 1121))
        return CUnicodeString();
    CUnicodeString result;
    wchar_t* buffer = result.GetBuffer(static_cast<int>(size));
    if (!AssertLastError(QueryDefaultUserProfileDirectory(buffer, &size) != FALSE, kSourceFile,
                         1126)) {
        result.SetLength(0);
        return result;
    }
    result.ReleaseBuffer();
    return result;
}

// A file that is not found gives an empty string, not an exception. With null `folders`, Windows
// uses its own search order.
CUnicodeString SearchPath(const wchar_t* folders, const wchar_t* fileName) {
    if (!Assert(fileName != nullptr, kSourceFile, 1140))
        return CUnicodeString();
    CUnicodeString result;
    DWORD size = 64;
    for (;;) {
        DWORD length =
            ::SearchPathW(folders, fileName, nullptr, size, result.GetBuffer(static_cast<int>(size)), nullptr);
        if (length == 0) {
            result.SetLength(0);
            return result;
        }
        // A length below `size` means that the text fitted. Otherwise the answer is larger than
        // `size`, so the buffer grows with each further pass.
        if (length < size) {
            result.SetLength(static_cast<int>(length));
            return result;
        }
        size = length;  // the size needed, terminator included
    }
}

CUnicodeString GetDllFileName(const wchar_t* name) {
    if (!Assert(name != nullptr, kSourceFile, 1165))
        return CUnicodeString();
    // The extension is added without looking at the name, so callers pass it bare: "a.dll" would
    // become "a.dll.dll".
    return CUnicodeString(name) + L".dll";
}

CUnicodeString GetDllPath(const wchar_t* name) {
    if (!Assert(name != nullptr, kSourceFile, 1172))
        return CUnicodeString();
    // If the framework module's folder is empty, CombinePath returns the bare file name. An
    // absolute `name` is used without the folder.
    return CombinePath(GetFrameworkModuleFolder(), GetDllFileName(name));
}

// Only a DLL loses its extension, in whatever case it is written: "C:\x\Core.DLL" gives "Core",
// while "C:\x\App.exe" gives "App.exe".
CUnicodeString GetModuleBaseName(const CUnicodeString& path) {
    if (GetExtension(path).CompareNoCase(L".dll") == 0)
        return GetFileTitle(path);
    return GetFileName(path);
}

// ---------------------------------------------------------------------------------------------
// The facade: each operation hands its path(s) to the back-end that serves them.

bool FolderExists(const CUnicodeString& path) {
    return GetFileSystemForPath(path).FolderExists(path);
}

bool FileExists(const CUnicodeString& path, unsigned openFlags) {
    return GetFileSystemForPath(path).FileExists(path, openFlags);
}

void SetFileAttributes(const CUnicodeString& path, DWORD attributes) {
    GetFileSystemForPath(path).SetFileAttributes(path, attributes);
}

DWORD GetFileAttributes(const CUnicodeString& path) {
    return GetFileSystemForPath(path).GetFileAttributes(path);
}

void DeleteFile(const CUnicodeString& path) { GetFileSystemForPath(path).DeleteFile(path); }

bool TryDeleteFile(const CUnicodeString& path) {
    return GetFileSystemForPath(path).TryDeleteFile(path);
}

// Goes on after a failure, so one file that cannot be deleted does not keep the rest. An empty
// list gives true.
bool TryDeleteFiles(const CArray<CUnicodeString>& paths) {
    bool all = true;
    for (const CUnicodeString& path : paths)
        if (!TryDeleteFile(path))
            all = false;
    return all;
}

// The destination comes first here, as in MoveFile and ReplaceFile. CopyFolder and MoveFolder take
// the source first, and the compiler cannot notice a swap because both arguments have the same
// type.
void CopyFile(const CUnicodeString& destination, const CUnicodeString& source) {
    GetFileSystemForPaths(destination, source).CopyFile(destination, source);
}

void MoveFile(const CUnicodeString& destination, const CUnicodeString& source) {
    GetFileSystemForPaths(destination, source).MoveFile(destination, source);
}

void ReplaceFile(const CUnicodeString& destination, const CUnicodeString& source) {
    GetFileSystemForPaths(destination, source).ReplaceFile(destination, source);
}

void RenameFile(const CUnicodeString& oldPath, const CUnicodeString& newPath) {
    GetFileSystemForPaths(oldPath, newPath).RenameFile(oldPath, newPath);
}

int GetDiskFreeSpaceKb(const CUnicodeString& path) {
    return GetFileSystemForPath(path).GetDiskFreeSpaceKb(path);
}

int GetCurrentDiskFreeSpaceKb() { return GetDiskFreeSpaceKb(GetCurrentFolder()); }

void CreateFolder(const CUnicodeString& path, bool failIfExists) {
    GetFileSystemForPath(path).CreateFolder(path, failIfExists);
}

void RemoveFolder(const CUnicodeString& path) { GetFileSystemForPath(path).RemoveFolder(path); }

void DeleteFolder(const CUnicodeString& path, bool deleteReadOnlyFiles) {
    GetFileSystemForPath(path).DeleteFolder(path, deleteReadOnlyFiles);
}

void CopyFolder(const CUnicodeString& source, const CUnicodeString& destination) {
    GetFileSystemForPaths(source, destination).CopyFolder(source, destination);
}

void MoveFolder(const CUnicodeString& source, const CUnicodeString& destination) {
    GetFileSystemForPaths(source, destination).MoveFolder(source, destination);
}

bool IsFolderEmpty(const CUnicodeString& path) {
    return GetFileSystemForPath(path).IsFolderEmpty(path);
}

int FindFiles(const CUnicodeString& folder, CArray<CFileStatus>& result,
              const CUnicodeString& patterns, unsigned flags) {
    return GetFileSystemForPath(folder).FindFiles(folder, result, patterns, flags);
}

int FindAll(const CUnicodeString& folder, CArray<CFileStatus>& result,
            const CUnicodeString& pattern) {
    return FindFiles(folder, result, pattern, FF_Files | FF_Folders | FF_Hidden);
}

void FindFileNames(const CUnicodeString& folder, CArray<CUnicodeString>& names,
                   const CUnicodeString& pattern) {
    // The search fills a local array and `names` is cleared only afterwards. An exception from the
    // search therefore leaves the old names in place, and a successful search replaces them.
    CArray<CFileStatus> found;
    FindFiles(folder, found, pattern, FF_Files);
    names.DeleteAll();
    for (const CFileStatus& entry : found)
        names.Add(entry.Name);
}

void GetFileStatus(const CUnicodeString& path, CFileStatus& status) {
    GetFileSystemForPath(path).GetFileStatus(path, status);
}

void SetFileStatus(const CUnicodeString& path, const CFileStatus& status) {
    GetFileSystemForPath(path).SetFileStatus(path, status);
}

}  // namespace FileSystem
}  // namespace Kst
