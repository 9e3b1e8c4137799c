// INI files: loading and parsing, the sections, saving through a temporary file, and the
// shared-files lookup with its process-wide cache.
#include "IniFile.h"

#include "Alloc.h"
#include "CriticalSection.h"
#include "Errors.h"
#include "FileSystem.h"
#include "Message.h"
#include "Sort.h"
#include "TempFile.h"
#include "TextTools.h"

#include <cwctype>

namespace Kst {

namespace {

const wchar_t kSourceFile[] = L"Src\\IniFile";
// Checks: an empty path or a bad mode at construction; a CR or LF in a key or a value; a
// section name without its section while saving.
const int kLineEmptyPath = 112;
const int kLineBadMode = 113;
const int kLineBreakInKey = 187;
const int kLineBreakInValue = 188;
const int kLineNameWithoutSection = 402;

const unsigned kCodePageUtf16 = 1200;
const wchar_t kLineEnd[] = L"\r\n";

// The case fold behind the hash. ASCII folds inline, the rest through the runtime library:
// upper case of the lower case, so that two units the case-insensitive comparison holds equal
// (it compares lower cases) always hash alike; 'K' and the Kelvin sign are one example.
inline unsigned FoldedUnit(wchar_t ch) {
    if (ch < 0x80)
        return ch >= L'a' && ch <= L'z' ? static_cast<unsigned>(ch) - 0x20u
                                        : static_cast<unsigned>(ch);
    return static_cast<unsigned>(std::towupper(std::towlower(ch))) & 0xFFFFu;
}

bool HasLineBreak(const CUnicodeString& text) {
    const wchar_t* chars = text.Ptr();
    for (int i = text.Length() - 1; i >= 0; --i) {
        if (chars[i] == L'\r' || chars[i] == L'\n')
            return true;
    }
    return false;
}

CUnicodeString Trimmed(const CUnicodeString& text) {
    CUnicodeString result = text;
    result.Trim();
    return result;
}

// Plain order of UTF-16 code units.
int CompareUnits(const CUnicodeString& left, const CUnicodeString& right) {
    return left.Compare(right);
}

CUnicodeString ExpandEnvironment(const CUnicodeString& text) {
    DWORD size = ::ExpandEnvironmentStringsW(text.Ptr(), nullptr, 0);
    for (;;) {
        if (size == 0)
            return CUnicodeString();
        CUnicodeString result;
        wchar_t* buffer = result.GetBuffer(static_cast<int>(size));
        const DWORD needed = ::ExpandEnvironmentStringsW(text.Ptr(), buffer, size);
        if (needed == 0)
            return CUnicodeString();
        if (needed <= size) {
            result.SetLength(static_cast<int>(needed) - 1);
            return result;
        }
        size = needed;  // the environment grew in between
    }
}

// Writes `text` as the new content of `path` without ever leaving a partly written file there:
// the text goes to a temporary file beside it, which takes the old file's attributes and then
// replaces it in one rename. A failure on the way leaves the old file as it was, and the
// temporary file is deleted with its CTempFile.
void ReplaceFileContent(const CUnicodeString& path, const CUnicodeString& text) {
    const CUnicodeString folder = FileSystem::GetFolder(path);
    // The temporary file would report a missing folder as a message; the caller of Save expects
    // the file error it would have met writing in place.
    if (!FileSystem::FolderExists(folder))
        ThrowFileException(ERROR_PATH_NOT_FOUND, path);

    CTempFile temporary(folder, L"ini");
    CTextFile file;
    file.Open(temporary.GetPath(), TFM_Write, kCodePageUtf16);
    file.WriteText(text);
    file.Close();
    // Hidden, system and the like carry over. The read-only bit does not: it would keep a
    // failed replacement from deleting the temporary file, and a read-only file refuses to be
    // replaced anyway.
    if (FileSystem::FileExists(path)) {
        const DWORD attributes = FileSystem::GetFileAttributes(path) & ~FILE_ATTRIBUTE_READONLY;
        FileSystem::SetFileAttributes(temporary.GetPath(), attributes);
    }
    // A plain rename over the old file: a move that may fall back to copying (as committing a
    // temporary file may) could leave the old file deleted before the new one is in place.
    FileSystem::ReplaceFile(path, temporary.GetPath());
    // The file lives on under the INI's name; committing it in place only takes it off the
    // temporary files, so nothing deletes it later.
    temporary.Commit(temporary.GetPath());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CIniNameKey

unsigned CIniNameKey::Hash(const CUnicodeString& name) {
    const wchar_t* chars = name.Ptr();
    const int length = name.Length();
    unsigned hash = 0;
    for (int i = 0; i < length; ++i)
        hash = hash * 33 + FoldedUnit(chars[i]);
    return hash;
}

bool CIniNameKey::Equal(const CUnicodeString& left, const CUnicodeString& right) {
    const int length = left.Length();
    if (length != right.Length())
        return false;
    const wchar_t* leftChars = left.Ptr();
    const wchar_t* rightChars = right.Ptr();
    // Names are mostly given in the case they were stored in: compare units first and fold
    // only from the first difference on.
    for (int i = 0; i < length; ++i) {
        if (leftChars[i] != rightChars[i])
            return ::_wcsicmp(leftChars + i, rightChars + i) == 0;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// CIniSection

CUnicodeString CIniSection::GetValue(const CUnicodeString& key,
                                     const CUnicodeString& defaultValue) const {
    const CIniValueMap::CNode* node = m_values.Lookup(Trimmed(key));
    return node ? node->Value() : defaultValue;
}

void CIniSection::SetValue(const CUnicodeString& key, const CUnicodeString& value) {
    if (!Assert(!HasLineBreak(key), kSourceFile, kLineBreakInKey) ||
        !Assert(!HasLineBreak(value), kSourceFile, kLineBreakInValue))
        return;
    const CUnicodeString trimmedKey = Trimmed(key);
    const CUnicodeString trimmedValue = Trimmed(value);
    bool added = false;
    CIniValueMap::CNode* node = m_values.Add(trimmedKey, added);
    // The entry is replaced whole, so the key takes the form given now.
    if (node && !added && node->Key().Compare(trimmedKey) != 0) {
        m_values.Delete(trimmedKey);
        node = m_values.Add(trimmedKey, added);
    }
    if (node)
        node->Value() = trimmedValue;
}

bool CIniSection::HasKey(const CUnicodeString& key) const {
    return m_values.Has(Trimmed(key));
}

bool CIniSection::RemoveKey(const CUnicodeString& key) {
    return m_values.Delete(Trimmed(key));
}

void CIniSection::GetKeys(CArray<CUnicodeString>& keys) const {
    keys.DeleteAll();
    keys.SetCapacity(m_values.Size());
    for (const CIniValueMap::CNode& node : m_values)
        keys.Add(node.Key());
}

CUnicodeString CIniSection::ToText() const {
    CArray<const CIniValueMap::CNode*> nodes;
    nodes.SetCapacity(m_values.Size());
    for (const CIniValueMap::CNode& node : m_values)
        nodes.Add(&node);
    Sort(nodes, [](const CIniValueMap::CNode* left, const CIniValueMap::CNode* right) {
        return CompareUnits(left->Key(), right->Key());
    });
    CUnicodeString text;
    for (const CIniValueMap::CNode* node : nodes) {
        text += node->Key();
        text += L'=';
        text += node->Value();
        text += kLineEnd;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// CIniFile: construction, loading and parsing

CIniFile::CIniFile(const CUnicodeString& path, TIniFileMode mode)
    : m_path(path), m_mode(mode), m_loaded(false), m_modified(false) {
    Assert(!path.IsEmpty(), kSourceFile, kLineEmptyPath);
    Assert(mode >= IFM_IgnoreErrors && mode <= IFM_MustExist, kSourceFile, kLineBadMode);
    if (m_path.IsEmpty())
        return;
    if (!FileSystem::IsAbsolutePath(m_path))
        m_path = FileSystem::CombinePath(FileSystem::GetFrameworkModuleFolder(), m_path);
    FileSystem::GetFullPath(m_path);
}

CIniFile::~CIniFile() {
    if (m_modified) {
        try {
            Save();
        } catch (CException* e) {
            delete e;
        }
    }
    DiscardSections();
}

void CIniFile::Load() {
    CArray<CUnicodeString> lines;
    ReadLines(lines);
    Parse(lines);
}

void CIniFile::EnsureLoaded() {
    if (!m_loaded)
        Load();
}

void CIniFile::ReadLines(CArray<CUnicodeString>& lines) const {
    if (m_mode == IFM_MustExist) {
        CTextFile file;
        file.Open(m_path, TFM_Read, CP_ACP);
        file.ReadLines(lines);
        file.Close();
        return;
    }
    if (!FileSystem::FileExists(m_path))
        return;
    if (m_mode == IFM_ReportErrors) {
        ReadTextLines(m_path, lines, CP_ACP);
        return;
    }
    try {
        // The reader appends line by line, so `lines` keeps what was read before an error.
        ReadTextLines(m_path, lines, CP_ACP);
    } catch (CFileException* e) {
        delete e;
    }
}

void CIniFile::Parse(const CArray<CUnicodeString>& lines) {
    DiscardSections();
    m_loaded = false;
    m_modified = false;

    CUnicodeString sectionName;
    // The current section once it exists: a header creates nothing until a key is set under it.
    CIniSection* section = nullptr;
    const int count = lines.Size();
    for (int index = 0; index < count; ++index) {
        CUnicodeString line = lines[index];
        line.Trim();
        const int length = line.Length();
        if (length == 0)
            continue;
        const wchar_t first = line[0];
        if (first == L';' || (first == L'/' && line[1] == L'/'))
            continue;
        if (first == L'[') {
            const int close = line.ReverseFind(L']', length);
            if (close > 0) {
                sectionName = line.Mid(1, close - 1);
                sectionName.Trim();
                section = FindSection(sectionName);
                continue;
            }
        }
        const int equals = line.Find(L'=');
        if (equals < 0) {
            ThrowMessage(ERR_BAD_INI_FILE, m_path.Ptr(), IntToString(index).Ptr());
            return;
        }
        if (!section)
            section = &AddSection(sectionName);
        section->SetValue(line.Mid(0, equals), line.Mid(equals + 1));
    }
    m_loaded = true;
}

void CIniFile::DiscardSections() {
    m_sectionsByName.DeleteAll();
    m_sections.DeleteAll();
}

CIniSection* CIniFile::FindSection(const CUnicodeString& name) const {
    const CSectionMap::CNode* node = m_sectionsByName.Lookup(name);
    return node ? node->Value() : nullptr;
}

CIniSection& CIniFile::AddSection(const CUnicodeString& name) {
    CIniSection* section = new CIniSection;
    m_sections.Add(section);
    m_sectionsByName.Set(name, section);
    return *section;
}

// ---------------------------------------------------------------------------------------------
// CIniFile: queries and changes

CUnicodeString CIniFile::GetValue(const CUnicodeString& section, const CUnicodeString& key,
                                  const CUnicodeString& defaultValue) {
    EnsureLoaded();
    const CIniSection* found = FindSection(Trimmed(section));
    return found ? found->GetValue(key, defaultValue) : defaultValue;
}

CUnicodeString CIniFile::GetExpandedValue(const CUnicodeString& section, const CUnicodeString& key,
                                          const CUnicodeString& defaultValue) {
    return ExpandEnvironment(GetValue(section, key, defaultValue));
}

void CIniFile::SetValue(const CUnicodeString& section, const CUnicodeString& key,
                        const CUnicodeString& value) {
    EnsureLoaded();
    const CUnicodeString name = Trimmed(section);
    CIniSection* found = FindSection(name);
    if (!found)
        found = &AddSection(name);
    found->SetValue(key, value);
    m_modified = true;
}

bool CIniFile::HasSection(const CUnicodeString& section) {
    EnsureLoaded();
    return FindSection(Trimmed(section)) != nullptr;
}

bool CIniFile::HasKey(const CUnicodeString& section, const CUnicodeString& key) {
    EnsureLoaded();
    const CIniSection* found = FindSection(Trimmed(section));
    return found && found->HasKey(key);
}

void CIniFile::RemoveSection(const CUnicodeString& section) {
    EnsureLoaded();
    const CUnicodeString name = Trimmed(section);
    CIniSection* found = FindSection(name);
    if (found) {
        m_sectionsByName.Delete(name);
        for (int i = 0; i < m_sections.Size(); ++i) {
            if (m_sections[i] == found) {
                m_sections.DeleteAt(i);
                break;
            }
        }
    }
    m_modified = true;
}

void CIniFile::RemoveKey(const CUnicodeString& section, const CUnicodeString& key) {
    EnsureLoaded();
    CIniSection* found = FindSection(Trimmed(section));
    if (found && found->RemoveKey(key))
        m_modified = true;
}

void CIniFile::GetSectionNames(CArray<CUnicodeString>& names) {
    names.DeleteAll();
    EnsureLoaded();
    names.SetCapacity(m_sectionsByName.Size());
    for (const CSectionMap::CNode& node : m_sectionsByName)
        names.Add(node.Key());
}

void CIniFile::GetKeys(const CUnicodeString& section, CArray<CUnicodeString>& keys) {
    keys.DeleteAll();
    EnsureLoaded();
    if (const CIniSection* found = FindSection(Trimmed(section)))
        found->GetKeys(keys);
}

// ---------------------------------------------------------------------------------------------
// CIniFile: saving

CUnicodeString CIniFile::ToText() const {
    CUnicodeString text;
    if (const CIniSection* unnamed = FindSection(CUnicodeString())) {
        text += unnamed->ToText();
        text += kLineEnd;
    }
    CArray<CUnicodeString> names;
    names.SetCapacity(m_sectionsByName.Size());
    for (const CSectionMap::CNode& node : m_sectionsByName)
        names.Add(node.Key());
    Sort(names, CompareUnits);
    for (const CUnicodeString& name : names) {
        if (name.IsEmpty())
            continue;
        const CIniSection* section = FindSection(name);
        if (!Assert(section != nullptr, kSourceFile, kLineNameWithoutSection))
            continue;
        text += L'[';
        text += name;
        text += L']';
        text += kLineEnd;
        text += section->ToText();
        text += kLineEnd;
    }
    return text;
}

void CIniFile::Save() {
    if (m_path.IsEmpty())
        return;
    EnsureLoaded();
    // A file that did not parse is never overwritten: what was parsed of it is only its first
    // part. (Only reached where the parse error was shown instead of thrown.)
    if (!m_loaded)
        return;
    ReplaceFileContent(m_path, ToText());
    m_modified = false;
}

// ---------------------------------------------------------------------------------------------
// Shared files

namespace {

// One folder's keys of "Folders", read from its "SharedFiles.ini".
struct CSharedFolderEntry {
    CUnicodeString Folder;
    CIniValueMap Keys;
};

// Created on first use and never deleted, like the state it guards.
CProcessCriticalSection& SharedFilesLock() {
    static CProcessCriticalSection section;
    return section;
}

// Guarded by SharedFilesLock() and allocated with the default memory manager current, so that
// no thread-private heap ends up holding them. The cache is looked through in order: a process
// asks for a handful of folders.
CIniValueMap* s_overrides = nullptr;
CPointerArray<CSharedFolderEntry>* s_cache = nullptr;

// The folder's keys, read on first use. Called under the lock with the default manager current.
const CIniValueMap& SharedFolderKeys(const CUnicodeString& folder) {
    if (!s_cache)
        s_cache = new CPointerArray<CSharedFolderEntry>;
    for (const CSharedFolderEntry* entry : *s_cache) {
        if (FileSystem::ComparePaths(entry->Folder, folder) == 0)
            return entry->Keys;
    }
    CIniFile ini(FileSystem::MergePath(folder, FileSystem::SharedFilesIniName), IFM_IgnoreErrors);
    CArray<CUnicodeString> keys;
    ini.GetKeys(FileSystem::SharedFilesSection, keys);
    CSharedFolderEntry* entry = new CSharedFolderEntry;
    s_cache->Add(entry);
    entry->Folder = folder;
    for (const CUnicodeString& key : keys)
        entry->Keys.Set(key, ini.GetValue(FileSystem::SharedFilesSection, key, CUnicodeString()));
    return entry->Keys;
}

}  // namespace

CUnicodeString GetSharedFolderSpec(const CUnicodeString& folder, const CUnicodeString& key,
                                   const CUnicodeString& defaultValue) {
    CCriticalSectionLock lock(SharedFilesLock());
    CMemoryManagerSwitch defaultManager;
    if (s_overrides) {
        if (const CIniValueMap::CNode* node = s_overrides->Lookup(key))
            return node->Value();
    }
    const CIniValueMap::CNode* node = SharedFolderKeys(folder).Lookup(key);
    return node ? node->Value() : defaultValue;
}

bool HasSharedFolderSpec(const CUnicodeString& folder, const CUnicodeString& key) {
    return !GetSharedFolderSpec(folder, key, CUnicodeString()).IsEmpty();
}

void GetSharedFolders(const CUnicodeString& folder, CArray<CUnicodeString>& folders,
                      const CUnicodeString& key, const CUnicodeString& defaultValue) {
    Split(GetSharedFolderSpec(folder, key, defaultValue), L";", folders);
    for (CUnicodeString& entry : folders)
        entry = FileSystem::CombinePath(folder, entry);
    if (folders.IsEmpty())
        folders.Add(folder);
}

CUnicodeString GetFirstSharedFolder(const CUnicodeString& folder, const CUnicodeString& key,
                                    const CUnicodeString& defaultValue) {
    CArray<CUnicodeString> folders;
    GetSharedFolders(folder, folders, key, defaultValue);
    return folders[0];
}

CUnicodeString FindSharedFile(const CUnicodeString& folder, const CUnicodeString& fileName,
                              const CUnicodeString& key, const CUnicodeString& defaultValue) {
    CArray<CUnicodeString> folders;
    GetSharedFolders(folder, folders, key, defaultValue);
    for (const CUnicodeString& entry : folders) {
        CUnicodeString path = FileSystem::MergePath(entry, fileName);
        if (FileSystem::FileExists(path))
            return path;
    }
    return FileSystem::MergePath(folders[0], fileName);
}

CUnicodeString FindSharedFileBesideFramework(const CUnicodeString& fileName,
                                             const CUnicodeString& key,
                                             const CUnicodeString& defaultValue) {
    return FindSharedFile(FileSystem::GetFrameworkModuleFolder(), fileName, key, defaultValue);
}

void SetSharedFolderOverride(const CUnicodeString& key, const CUnicodeString& value) {
    CCriticalSectionLock lock(SharedFilesLock());
    CMemoryManagerSwitch defaultManager;
    if (!s_overrides)
        s_overrides = new CIniValueMap;
    s_overrides->Set(key, value);
}

void ClearSharedFilesCache() {
    CCriticalSectionLock lock(SharedFilesLock());
    CMemoryManagerSwitch defaultManager;
    delete s_cache;
    s_cache = nullptr;
}

}  // namespace Kst
