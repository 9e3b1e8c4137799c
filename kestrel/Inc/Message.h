// Named user-visible messages.
//
// Code never holds the wording of a user-visible text. It declares a static CMessageName with an
// upper-case identifier (ERR_... or MSG_...) and asks it for its text, which comes from the
// resource modules of the current interface language. A name that no module defines is shown as
// the name itself followed by its parameters, so an undefined message never fails.
//
// Parameters are written %0, %1, ... in a text: a '%' followed by a run of decimal digits. A
// reference past the last parameter disappears, an empty parameter inserts nothing, a '%' not
// followed by a digit stays, and there is no escape (two percent signs and 0 give one percent
// sign and parameter 0). A parameter's own text is never scanned again.
//
// Ownership: message-name objects are static (or function-local statics); each one registers
// itself in a process-wide list when constructed and leaves it when destroyed. The name text is
// static and not owned. Several objects may carry the same name.
//
// Thread safety: the registry has its own lock; every function here may be called from any
// thread. ShowMessage holds the message-handler lock (MessageHandlers.h) for the whole display,
// so messages from several threads appear one after another.
#pragma once

#include "KestrelWindows.h"
#include "Array.h"

namespace Kst {

class CUnicodeString;

class CMessageName {
public:
    // Registers the object (newest first). `name` must be a static text and never null.
    explicit CMessageName(const wchar_t* name);
    // Unregisters the object.
    ~CMessageName();

    CMessageName(const CMessageName&) = delete;
    CMessageName& operator=(const CMessageName&) = delete;

    const wchar_t* GetName() const { return m_name; }

    // True when a resource module defines the name for the calling thread's language.
    bool IsDefined() const;

    // The resource text for the calling thread's language, or the name itself when none is
    // defined. The second form asks for an explicit language index.
    CUnicodeString GetText() const;
    CUnicodeString GetText(int language) const;

    // A defined message: its text with the parameters substituted. An undefined one: the name,
    // then for every parameter a blank and the parameter (an empty parameter still adds its
    // blank).
    CUnicodeString Format(const CUnicodeString& param0) const;
    CUnicodeString Format(const CUnicodeString& param0, const CUnicodeString& param1) const;
    CUnicodeString Format(const CUnicodeString& param0, const CUnicodeString& param1,
                          const CUnicodeString& param2) const;
    CUnicodeString Format(const CUnicodeString& param0, const CUnicodeString& param1,
                          const CUnicodeString& param2, const CUnicodeString& param3) const;
    CUnicodeString Format(const CArray<CUnicodeString>& params) const;

    // ShowMessage(GetText(), type) and its icon form; the answer is the button chosen.
    int Show(unsigned type) const;
    int Show(unsigned type, int iconId) const;

private:
    CUnicodeString FormatParams(const CUnicodeString* params, int count) const;

    const wchar_t* m_name;
    CMessageName* m_next;
    CMessageName* m_previous;

    friend class CMessageRegistry;
};

// The resource text while the framework is usable (initialised or shutting down) and a module
// defines the message; otherwise `defaultText`. For texts needed before or without the resource
// modules (internal errors, assertions).
CUnicodeString GetMessageTextOrDefault(const CMessageName& message, const wchar_t* defaultText);

// Hands `text` to the current message handler with the application title as caption and returns
// the answer (IDOK, IDCANCEL, ...). `type` holds MessageBoxW style bits: button set in bits 0-3,
// icon in bits 4-7, default button in bits 8-11. Without any handler left (after the default
// handlers are gone at process end) the handler-less fallback shows it. Exceptions of the handler
// (a file handler's CFileException) pass through.
int ShowMessage(const wchar_t* text, unsigned type);
// The same through the handler's icon variant; `iconId` names an icon resource found in the
// resource modules.
int ShowMessage(const wchar_t* text, unsigned type, int iconId);

// Names of the registered objects that no resource module defines, sorted ordinally, each once.
void CollectUndefinedMessages(CArray<CUnicodeString>& names);
// Names the resource modules define but no object declares, sorted ordinally, each once.
void CollectUnusedMessages(CArray<CUnicodeString>& names);

// The contents of the shut-down dumps (written under the debug flags DF_SaveAllMessages and
// DF_SaveUndefinedMessages).
//
// The lines of the undefined-messages file: the undefined names, then, only when there are
// unused names, "********** Unused messages ********" and the unused names.
void CollectUndefinedMessagesLines(CArray<CUnicodeString>& lines);
// The messages table: "Name\tModule\tDefined\tUsed\r\n", a row per registered object (newest
// first) with the file name of the module that declares it, then a row per unused name with an
// empty module column. Every row ends with CR LF.
CUnicodeString GetMessagesTableText();

// Writes GetMessagesTableText() to `path` (created or truncated, others may read) in UTF-16
// little-endian with its byte-order mark. File errors throw.
void SaveMessagesTable(const CUnicodeString& path);
// Writes CollectUndefinedMessagesLines() to `path` in UTF-16 little-endian with its byte-order
// mark, each line ended by CR LF. A file error loses the file silently; other errors throw.
void SaveUndefinedMessages(const CUnicodeString& path);

// The check of parameter counts run before every substitution while DF_CheckMessagesParamsCount
// is set: warns (type MB_ICONWARNING | MB_OKCANCEL) when the number of distinct indices in
// `text` differs from `count`, and when an index below the highest one is not referenced. The
// answers are ignored. Installed into the string conversions at start-up.
void CheckMessageParamsCount(const wchar_t* text, int length, int count);

// --- The framework's own message names, all registered at start-up.

extern const CMessageName ERR_CANT_LOAD_DLL;               // %0 library path, %1 system text
extern const CMessageName ERR_RATIONAL_OVERFLOW;
extern const CMessageName ERR_DIVIDE_ZERO;
extern const CMessageName ERR_CREATE_TEMP_FILE;            // %0 path
extern const CMessageName ERR_CANT_WRITE_TO_REGISTRY;      // %0 key path (\value)
extern const CMessageName ERR_BAD_TEXT_FILE;               // %0
extern const CMessageName ERR_BAD_ARCHIVE;                 // %0
extern const CMessageName ERR_BAD_ARCHIVE_VERSION;         // %0
extern const CMessageName ERR_CANT_LOAD_RESOURCE;
extern const CMessageName ERR_NO_GDI_RESOURCE;
extern const CMessageName ERR_BAD_INI_FILE;                // %0, %1
extern const CMessageName MSG_ASSERT;                      // %0..%5
extern const CMessageName MSG_ASSERTLASTERROR;             // %0..%5
extern const CMessageName MSG_PRESUME;                     // %0..%5
extern const CMessageName MSG_PRESUMELASTERROR;            // %0..%5
extern const CMessageName MSG_INTERNAL_ERROR;              // %0 file, %1 line
extern const CMessageName MSG_INTERNAL_ERROR_WITH_CODE;    // %0 file, %1 line, %2 code
extern const CMessageName CURRENT_LANGUAGE_NAME;
extern const CMessageName ERR_UNKNOWN_LAST_ERROR_TEXT;     // %0 code in hexadecimal
extern const CMessageName ERR_FILE_ACCESS_DENIED;          // file messages: %0 path
extern const CMessageName ERR_FILE_ALREADY_EXISTS;
extern const CMessageName ERR_FILE_BAD_PATH;
extern const CMessageName ERR_FILE_BAD_SEEK;
extern const CMessageName ERR_FILE_DIRECTORY_FULL;
extern const CMessageName ERR_FILE_DISK_FULL;
extern const CMessageName ERR_FILE_END_OF_FILE;
extern const CMessageName ERR_FILE_NOT_FOUND;
extern const CMessageName ERR_FILE_HARD_IO;
extern const CMessageName ERR_FILE_INVALID_FILE;
extern const CMessageName ERR_FILE_LOCK_VIOLATION;
extern const CMessageName ERR_FILE_REMOVE_CURRENT_DIR;
extern const CMessageName ERR_DIR_NOT_EMPTY;
extern const CMessageName ERR_FILE_SHARING_VIOLATION;
extern const CMessageName ERR_FILE_TOO_MANY_OPEN_FILES;
extern const CMessageName ERR_FILE_GENERIC;                // %0 path, %1 system text
extern const CMessageName ERR_UNCAUGHT_INTERNAL_ERROR;
extern const CMessageName MSG_MEMORY_FILE;                 // texts used as file names
extern const CMessageName MSG_FAST_MEMORY_FILE;
extern const CMessageName MSG_VIRTUAL_MEMORY_FILE;
extern const CMessageName ERR_UNKNOWN_COM_ERROR;           // %0 HRESULT in hexadecimal
extern const CMessageName ERR_NO_MODULE_LOADED_FOR_CLASS;  // %0 class name

}  // namespace Kst
