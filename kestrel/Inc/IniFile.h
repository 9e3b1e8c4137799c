// INI files: CIniFile holds a Windows-style INI file in memory, answers questions about its
// sections and keys, takes changes and writes the whole file back; on top of it, the shared-files
// lookup finds files through the "SharedFiles.ini" of a folder.
//
// The file is read on first use, not at construction: every query and every change loads it
// first. Loading reads the lines (text files of TextTools.h: a byte-order mark chooses UTF-16 LE,
// UTF-16 BE or UTF-8, a file without one is read in the ANSI code page) and parses them:
//
//     line (trimmed)            meaning
//     ""                        skipped
//     "; ..." or "// ..."       comment, skipped
//     "[name]rest"              header: the last "]" closes the name, which is trimmed, and the
//                               rest is ignored; "[]" is the unnamed section ""; a "[" line
//                               without "]" is a key line
//     "key = value"             the text before the first "=" and the text after it, trimmed;
//                               further "=", ";" and quotes belong to the value
//     anything else             ERR_BAD_INI_FILE (%0 full path, %1 zero-based line index)
//
// Key lines before the first header belong to the unnamed section "". A section exists only once
// a key is set in it: a header followed by no key lines makes none. A repeated header, in any
// letter case, continues its section, which keeps the form of the name it was created with.
// Section names and keys compare without case; a key set again replaces the whole entry and so
// takes the form given last. Comments, blank lines and the order of lines are not kept.
//
// Save writes the whole INI in UTF-16 LE with the byte-order mark FF FE and CR LF line ends:
// the unnamed section's keys, an empty line, then every other section as "[name]", its keys and
// an empty line; sections and keys sorted by plain comparison of UTF-16 code units, each key
// as "key=value". The file on disk is never half-written: the text goes to a temporary file
// in the same folder, which then replaces the old file and takes its attributes, so readers see
// either the old or the new complete file.
//
// Ownership: a CIniFile owns its sections. It watches nothing on disk: changes made to the file
// by others after loading are not seen, and Save overwrites them. A modified INI is saved by the
// destructor, which swallows a failure.
//
// Failure: reading follows the open mode (TIniFileMode); a malformed line throws ERR_BAD_INI_FILE
// and leaves the INI unloaded (sections parsed before the line remain until the next load), so
// the next use reads the file again. Save throws the CFileException of the file layer (File.h)
// with the path concerned. Internal errors (source "Src\IniFile"): an empty path or a mode
// outside the table at construction, a CR or LF inside a key or a value.
//
// Thread safety: a CIniFile belongs to one thread. The shared-files functions are thread-safe:
// the override map and the per-folder cache sit under one process-wide lock, which is held
// while a folder's "SharedFiles.ini" is read for the first time.
#pragma once

#include "Array.h"
#include "Map.h"
#include "PointerArray.h"
#include "UnicodeString.h"

namespace Kst {

enum TIniFileMode : int {
    // A missing file is an empty INI; a file error while reading is swallowed, and the lines
    // read before it are parsed.
    IFM_IgnoreErrors = 0,
    // A missing file is an empty INI; errors while reading an existing file are thrown.
    IFM_ReportErrors = 1,
    // The file is opened unconditionally: a missing file throws (ERR_FILE_NOT_FOUND).
    IFM_MustExist = 2,
};

// How section names and keys are hashed and compared: the hash runs over the upper-cased
// UTF-16 code units (hash = hash * 33 + unit, from 0), equality is CompareNoCase.
struct CIniNameKey {
    static unsigned Hash(const CUnicodeString& name);
    static bool Equal(const CUnicodeString& left, const CUnicodeString& right);
};

// Names to texts, names compared without case.
using CIniValueMap = CMap<CUnicodeString, CUnicodeString, CurrentMemoryManager, CIniNameKey>;

// One section: keys and their values. Keys are trimmed before use.
class CIniSection {
public:
    CIniSection() = default;
    CIniSection(const CIniSection&) = delete;
    CIniSection& operator=(const CIniSection&) = delete;

    // The value, or `defaultValue` when the key is missing.
    CUnicodeString GetValue(const CUnicodeString& key, const CUnicodeString& defaultValue) const;
    // Stores both trimmed, replacing an entry for the key together with its form. A CR or LF in
    // the key or the value is an internal error and stores nothing.
    void SetValue(const CUnicodeString& key, const CUnicodeString& value);
    bool HasKey(const CUnicodeString& key) const;
    // Returns whether the key was there.
    bool RemoveKey(const CUnicodeString& key);
    // Empties `keys`, then appends every key in the map's iteration order.
    void GetKeys(CArray<CUnicodeString>& keys) const;
    bool IsEmpty() const { return m_values.IsEmpty(); }
    // The keys sorted by code units, each as key "=" value CR LF.
    CUnicodeString ToText() const;

private:
    CIniValueMap m_values;
};

class CIniFile {
public:
    // Stores the full path and the mode; nothing is read yet. An absolute path (UNC or drive
    // and root) is made full as it is; any other path is taken relative to the framework
    // module's folder (FileSystem::GetFrameworkModuleFolder). Throws as FileSystem::GetFullPath.
    CIniFile(const CUnicodeString& path, TIniFileMode mode);
    // Saves a modified INI; a framework exception from that is deleted unreported.
    ~CIniFile();
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    const CUnicodeString& GetPath() const { return m_path; }
    TIniFileMode GetMode() const { return m_mode; }
    bool IsLoaded() const { return m_loaded; }
    bool IsModified() const { return m_modified; }

    // Reads and parses the file again, discarding every section first; afterwards the INI is
    // loaded and not modified. A file error thrown while reading leaves the INI as it was; a
    // malformed line leaves it unloaded (see the top).
    void Load();
    // Loads if need be, writes the whole INI and clears the modified flag. An INI that fails to
    // load is not written (where the parse error is shown instead of thrown, the sections
    // parsed before the bad line stay usable, but never replace the file).
    void Save();

    // Section and key arguments are trimmed before use.

    // The value, or `defaultValue` when the section or the key is missing.
    CUnicodeString GetValue(const CUnicodeString& section, const CUnicodeString& key,
                            const CUnicodeString& defaultValue);
    // GetValue with the environment variables expanded (ExpandEnvironmentStringsW); "" when the
    // expansion fails.
    CUnicodeString GetExpandedValue(const CUnicodeString& section, const CUnicodeString& key,
                                    const CUnicodeString& defaultValue);
    // Creates the section if needed and sets the value (CIniSection::SetValue); sets modified.
    void SetValue(const CUnicodeString& section, const CUnicodeString& key,
                  const CUnicodeString& value);
    bool HasSection(const CUnicodeString& section);
    bool HasKey(const CUnicodeString& section, const CUnicodeString& key);
    // Removes the section with its keys if present; sets modified.
    void RemoveSection(const CUnicodeString& section);
    // Removes the key if present; sets modified only when the key was there.
    void RemoveKey(const CUnicodeString& section, const CUnicodeString& key);
    // Empties `names`, then appends every section name ("" for the unnamed section, if it
    // exists) in the map's iteration order, not in file order.
    void GetSectionNames(CArray<CUnicodeString>& names);
    // Empties `keys`, then appends the section's keys in the map's iteration order; a missing
    // section leaves `keys` empty.
    void GetKeys(const CUnicodeString& section, CArray<CUnicodeString>& keys);

private:
    using CSectionMap = CMap<CUnicodeString, CIniSection*, CurrentMemoryManager, CIniNameKey>;

    // Loads when not loaded yet.
    void EnsureLoaded();
    void ReadLines(CArray<CUnicodeString>& lines) const;
    void Parse(const CArray<CUnicodeString>& lines);
    void DiscardSections();
    // The section of a trimmed name, or null.
    CIniSection* FindSection(const CUnicodeString& name) const;
    CIniSection& AddSection(const CUnicodeString& name);
    CUnicodeString ToText() const;

    CUnicodeString m_path;
    TIniFileMode m_mode;
    bool m_loaded;
    bool m_modified;
    CPointerArray<CIniSection> m_sections;  // owned
    CSectionMap m_sectionsByName;           // the same sections, by name
};

// ---------------------------------------------------------------------------------------------
// Shared files
//
// A folder may hold a "SharedFiles.ini" (FileSystem::SharedFilesIniName) whose section "Folders"
// (FileSystem::SharedFilesSection) gives, per key, a list of folders separated by ";", each
// relative to that folder or absolute, in which to look for a file: 'Key=..\lib;sub'. The key
// selects the list; `defaultValue` is the list used when neither the override map nor the file
// has the key. An empty list stands for the folder itself.
//
// A folder's file is read once, on its first lookup (as CIniFile in IFM_IgnoreErrors: a missing
// or unreadable file gives no keys), and kept until the framework's shut-down empties the cache
// (folders compare as FileSystem::ComparePaths). The override map is consulted before any file.

// The folder list: the override for `key`, else the value of `key` in "Folders" of the folder's
// "SharedFiles.ini", else `defaultValue`.
CUnicodeString GetSharedFolderSpec(const CUnicodeString& folder, const CUnicodeString& key,
                                   const CUnicodeString& defaultValue);
// Whether GetSharedFolderSpec(folder, key, "") is not empty.
bool HasSharedFolderSpec(const CUnicodeString& folder, const CUnicodeString& key);
// Empties `folders`, then adds each non-empty piece of the folder list (split at ";") read
// relative to `folder` (FileSystem::CombinePath); a list without pieces gives `folder` alone.
void GetSharedFolders(const CUnicodeString& folder, CArray<CUnicodeString>& folders,
                      const CUnicodeString& key, const CUnicodeString& defaultValue);
// The first entry of GetSharedFolders.
CUnicodeString GetFirstSharedFolder(const CUnicodeString& folder, const CUnicodeString& key,
                                    const CUnicodeString& defaultValue);
// The first path MergePath(entry, fileName), entry by entry of GetSharedFolders, that exists
// (FileSystem::FileExists); when none does, the path in the first entry.
CUnicodeString FindSharedFile(const CUnicodeString& folder, const CUnicodeString& fileName,
                              const CUnicodeString& key, const CUnicodeString& defaultValue);
// FindSharedFile in the framework module's folder.
CUnicodeString FindSharedFileBesideFramework(const CUnicodeString& fileName,
                                             const CUnicodeString& key,
                                             const CUnicodeString& defaultValue);
// Makes `value` the folder list of `key` for every folder, ahead of any file (also when it is
// empty). Overrides stay for the life of the process.
void SetSharedFolderOverride(const CUnicodeString& key, const CUnicodeString& value);

// Shut-down (called by DeinitializeFramework): forgets every folder's map, so that later lookups
// read the files again. The overrides stay.
void ClearSharedFilesCache();

}  // namespace Kst
