// Message names, their registry, parameter check and ShowMessage.
#include "Message.h"

#include "CriticalSection.h"
#include "Errors.h"
#include "File.h"
#include "Framework.h"
#include "MessageHandlers.h"
#include "ResourceInfo.h"
#include "Sort.h"
#include "AnsiString.h"
#include "TextStream.h"
#include "TextTools.h"
#include "UnicodeString.h"

#include <climits>

namespace Kst {

namespace {

// Turns symbolic message names into texts, shows them, and reports where names and texts do not
// match. A CMessageName links itself into a doubly linked list under one lock when built and
// unlinks itself when destroyed; its text methods look the name up through FindMessageText and
// fall back to the name itself. The ShowMessage overloads here add the application title as
// caption and call the overloads that take one. A hook installed at static initialisation compares
// the parameter references in a text with the number of parameters supplied. The collecting and
// saving functions compare the list with the names that have texts.
const wchar_t kSourceFile[] = L"Src\\Message";

// Message names register during static initialisation and unregister during static destruction
// in any order across modules, so the lock is created on first use and never deleted.
CProcessCriticalSection& RegistryLock() {
    static CProcessCriticalSection lock;
    return lock;
}

// Sorting uses this order, while the merge walk in CollectUnusedMessages calls Compare directly.
// Changing the order here alone would break that walk.
int CompareStrings(const CUnicodeString& left, const CUnicodeString& right) {
    return left.Compare(right);
}

// The file name (no folder) of the module whose image holds `address`.
CUnicodeString ModuleFileNameOf(const void* address) {
    MEMORY_BASIC_INFORMATION info;
    // VirtualQuery returns 0 on failure; the caller then gets an empty name.
    if (!AssertLastError(::VirtualQuery(address, &info, sizeof(info)) != 0, kSourceFile, 441))
        return CUnicodeString();
    // For an address inside a loaded image the allocation base is the image's base address, which
    // is also its HMODULE.
    HMODULE module = static_cast<HMODULE>(info.AllocationBase);
    CUnicodeString path;
    // GetModuleFileNameW returns the buffer size when the path was cut off, so only a smaller
    // result is complete. A path of 300 characters fails with 260 and fits on the second pass with
    // 520. A failed call returns 0, which ends the loop with an empty path.
    for (DWORD size = MAX_PATH;; size *= 2) {
        DWORD length = ::GetModuleFileNameW(module, path.GetBuffer(static_cast<int>(size)), size);
        if (length < size) {
            path.SetLength(static_cast<int>(length));
            break;
        }
    }
    return path.AfterLast(L'\\');
}

// Recognises the parameter references of a message text: a '%' followed by a run of decimal
// digits whose value fits a signed 32-bit integer.
template <class TVisit>
void ForEachParamReference(const wchar_t* text, int length, TVisit visit) {
    for (int i = 0; i < length; ++i) {
        if (text[i] != L'%')
            continue;
        // Example: in "%12a" the digits end at index 3 and 12 is visited. Setting i to 2 lets the
        // loop's own increment continue at the 'a'.
        int digits = i + 1;
        long long value = 0;
        bool fits = true;
        while (digits < length && text[digits] >= L'0' && text[digits] <= L'9') {
            value = value * 10 + (text[digits] - L'0');
            // 2147483647 is the largest index accepted. A longer number is still read to its last
            // digit, so that its tail is not taken for text, but it is not visited.
            if (value > INT_MAX)
                fits = false;
            if (!fits)
                value = INT_MAX;  // keeps the product from overflowing; the reference is void
            ++digits;
        }
        // A '%' without digits is plain text. Scanning resumes at the very next character, so in
        // "%%1" the second '%' still starts a reference to 1.
        if (digits == i + 1)
            continue;
        if (fits)
            visit(static_cast<int>(value));
        i = digits - 1;
    }
}

// Widens the text and runs the wide check on it. The length is taken afresh from the converted
// string, because a multi-byte ANSI text can have more bytes than the wide text has characters.
void CheckAnsiMessageParamsCount(const char* text, int length, int count) {
    CAnsiString narrow(text, length);
    CUnicodeString wide(narrow.Ptr());
    CheckMessageParamsCount(wide.Ptr(), wide.Length(), count);
}

// Hooks the check into every parameter substitution from static initialisation on.
struct CParamsCheckInstaller {
    CParamsCheckInstaller() {
        SetMessageParamsCheck(static_cast<TWideMessageParamsCheck>(&CheckMessageParamsCount));
        SetMessageParamsCheck(static_cast<TAnsiMessageParamsCheck>(&CheckAnsiMessageParamsCount));
    }
};
// Exists for the effect of its constructor: without this object the two checks would not be hooked
// in here.
const CParamsCheckInstaller s_paramsCheckInstaller;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The registry

// The head of the registry list, newest first. Zero-initialised before any constructor runs.
class CMessageRegistry {
public:
    // Calls visit(const CMessageName&) for every registered object, newest first, under the
    // registry lock.
    template <class TVisit>
    static void ForEach(TVisit visit) {
        // Held for the whole walk, so that no name is unlinked while visit reads it. A visitor
        // must therefore not wait for a thread that is creating or destroying a CMessageName.
        CCriticalSectionLock lock(RegistryLock());
        for (const CMessageName* message = s_head; message; message = message->m_next)
            visit(*message);
    }

    static CMessageName* s_head;
};

CMessageName* CMessageRegistry::s_head = nullptr;

// Pushes the object to the front of the list, at the same cost however many names exist. The head
// keeps a null m_previous, which the destructor uses to tell it from the other entries.
CMessageName::CMessageName(const wchar_t* name) : m_name(name), m_next(nullptr), m_previous(nullptr) {
    CCriticalSectionLock lock(RegistryLock());
    m_next = CMessageRegistry::s_head;
    if (m_next)
        m_next->m_previous = this;
    CMessageRegistry::s_head = this;
}

// Unlinks from any position without a search. With the list C, B, A, destroying B joins C and A;
// destroying C makes B the head. The head moves only when it is this very object, so an object
// with null links that is not the head leaves the list as it is.
CMessageName::~CMessageName() {
    CCriticalSectionLock lock(RegistryLock());
    if (m_previous)
        m_previous->m_next = m_next;
    else if (CMessageRegistry::s_head == this)
        CMessageRegistry::s_head = m_next;
    if (m_next)
        m_next->m_previous = m_previous;
    m_next = m_previous = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Texts

bool CMessageName::IsDefined() const {
    // The text itself is dropped; just the success of the look-up matters.
    CUnicodeString text;
    return FindMessageText(CUnicodeString(m_name), text);
}

CUnicodeString CMessageName::GetText() const {
    CUnicodeString text;
    // An undefined message yields its own name, so a caller can show the result without testing
    // for failure.
    if (FindMessageText(CUnicodeString(m_name), text))
        return text;
    return CUnicodeString(m_name);
}

CUnicodeString CMessageName::GetText(int language) const {
    CUnicodeString text;
    if (FindMessageText(CUnicodeString(m_name), language, text))
        return text;
    return CUnicodeString(m_name);
}

// Substitutes into the text when there is one. Otherwise it joins the name and the parameters with
// blanks: an undefined ERR_X with "a" and "b" gives "ERR_X a b".
CUnicodeString CMessageName::FormatParams(const CUnicodeString* params, int count) const {
    CUnicodeString text;
    if (FindMessageText(CUnicodeString(m_name), text))
        return text.SubstituteParams(params, count);
    // Undefined: the name and every parameter, so that nothing the caller passed is lost.
    CUnicodeString result(m_name);
    for (int i = 0; i < count; ++i) {
        result += L' ';
        result += params[i];
    }
    return result;
}

// The address of a single parameter serves as an array of one.
CUnicodeString CMessageName::Format(const CUnicodeString& param0) const {
    return FormatParams(&param0, 1);
}

CUnicodeString CMessageName::Format(const CUnicodeString& param0,
                                    const CUnicodeString& param1) const {
    // FormatParams indexes the parameters from one pointer, so they are gathered in a contiguous
    // array. The count passed must equal the number of elements.
    const CUnicodeString params[] = {param0, param1};
    return FormatParams(params, 2);
}

CUnicodeString CMessageName::Format(const CUnicodeString& param0, const CUnicodeString& param1,
                                    const CUnicodeString& param2) const {
    const CUnicodeString params[] = {param0, param1, param2};
    return FormatParams(params, 3);
}

CUnicodeString CMessageName::Format(const CUnicodeString& param0, const CUnicodeString& param1,
                                    const CUnicodeString& param2,
                                    const CUnicodeString& param3) const {
    const CUnicodeString params[] = {param0, param1, param2, param3};
    return FormatParams(params, 4);
}

CUnicodeString CMessageName::Format(const CArray<CUnicodeString>& params) const {
    return FormatParams(params.GetPtr(), params.Size());
}

// The temporary text lives until the end of the full expression, so its pointer stays valid while
// the message is showing.
int CMessageName::Show(unsigned type) const { return ShowMessage(GetText().Ptr(), type); }

int CMessageName::Show(unsigned type, int iconId) const {
    return ShowMessage(GetText().Ptr(), type, iconId);
}

// The && keeps the look-up from running while IsFrameworkUsable reports false. Unlike GetText, the
// fallback is the caller's default and not the name.
CUnicodeString GetMessageTextOrDefault(const CMessageName& message, const wchar_t* defaultText) {
    CUnicodeString text;
    if (IsFrameworkUsable() && FindMessageText(CUnicodeString(message.GetName()), text))
        return text;
    return CUnicodeString(defaultText);
}

// ---------------------------------------------------------------------------------------------
// Showing

int ShowMessage(const wchar_t* text, unsigned type) {
    CMemoryManagerSwitch managerSwitch;
    // Taken before the handler lock: the title lock is never held inside it.
    CUnicodeString caption = GetApplicationTitle();
    return ShowMessage(text, caption.Ptr(), type);
}

int ShowMessage(const wchar_t* text, unsigned type, int iconId) {
    CMemoryManagerSwitch managerSwitch;
    // Kept in a local so that the pointer outlives the call, and read before the called overload
    // takes the handler lock.
    CUnicodeString caption = GetApplicationTitle();
    return ShowMessage(text, caption.Ptr(), type, iconId);
}

// ---------------------------------------------------------------------------------------------
// Parameter check

void CheckMessageParamsCount(const wchar_t* text, int length, int count) {
    // Makes two separate tests: whether the number of distinct indices equals count, and whether
    // the numbering from 0 has gaps. Example: "%0 %2 %2" with count 3 reduces to 0 and 2. Two is
    // not three, so the first warning appears, and then 1 is reported as missing.
    CArray<int> indices;
    ForEachParamReference(text, length, [&indices](int index) { indices.Add(index); });
    // Puts equal indices side by side and in rising order; both the compaction and the gap search
    // below depend on it.
    Sort(indices, [](int left, int right) { return left < right ? -1 : (left > right ? 1 : 0); });
    int distinct = 0;
    // Compacts in place. `distinct` does not get ahead of `i`, so no index is overwritten before
    // it has been read.
    for (int i = 0; i < indices.Size(); ++i)
        if (distinct == 0 || indices[distinct - 1] != indices[i])
            indices[distinct++] = indices[i];
    indices.SetSize(distinct);

    // Copies exactly `length` characters, because the formatting below needs a terminated string
    // and the caller passes a length.
    const CUnicodeString templateText(text, length);
    // The button pressed is not looked at: the gap test follows either way.
    if (distinct != count) {
        ShowMessage(Format(L"Number of params in message \"%s\" is invalid: %d, expected %d.",
                           templateText.Ptr(), distinct, count)
                        .Ptr(),
                    MB_ICONWARNING | MB_OKCANCEL);
    }

    if (distinct == 0)
        return;
    CUnicodeString missing;
    int next = 0;  // indices below `next` are accounted for
    for (int i = 0; i < distinct; ++i) {
        // Collects the numbers between the previous index and this one: for 0 and 3, `next` is 1
        // after the first round, so 1 and 2 are added. Numbers above the highest reference are not
        // listed here; such a shortfall shows in the count test.
        for (; next < indices[i]; ++next) {
            if (!missing.IsEmpty())
                missing += L" ,";
            missing += IntToString(next);
        }
        next = indices[i] + 1;
    }
    if (!missing.IsEmpty()) {
        ShowMessage(Format(L"Some parameters in message \"%s\" are missing: %s.",
                           templateText.Ptr(), missing.Ptr())
                        .Ptr(),
                    MB_ICONWARNING | MB_OKCANCEL);
    }
}

// ---------------------------------------------------------------------------------------------
// Collections and dumps

void CollectUndefinedMessages(CArray<CUnicodeString>& names) {
    names.DeleteAll();
    // The look-up runs inside the walk, so the registry lock is held while texts are searched.
    CMessageRegistry::ForEach([&names](const CMessageName& message) {
        if (!message.IsDefined())
            names.Add(CUnicodeString(message.GetName()));
    });
    // Several objects may carry the same name; the result holds it once.
    SortUnique(names, CompareStrings);
}

// Finds names that have a text but no registered CMessageName. Previous contents of `names` are
// discarded.
void CollectUnusedMessages(CArray<CUnicodeString>& names) {
    names.DeleteAll();
    CArray<CUnicodeString> defined;
    GetAllMessageNames(defined);
    SortUnique(defined, CompareStrings);
    CArray<CUnicodeString> declared;
    CMessageRegistry::ForEach([&declared](const CMessageName& message) {
        declared.Add(CUnicodeString(message.GetName()));
    });
    SortUnique(declared, CompareStrings);

    // Both lists are sorted: one merge walk.
    int d = 0;
    // Example: defined A, B, D and declared B, C. A is smaller than B and is added; B matches and
    // is skipped; for D the walk passes B and C, reaches the end and adds D. The result is A, D,
    // already sorted.
    for (int i = 0; i < defined.Size(); ++i) {
        while (d < declared.Size() && declared[d].Compare(defined[i]) < 0)
            ++d;
        if (d < declared.Size() && declared[d].Compare(defined[i]) == 0)
            continue;
        names.Add(defined[i]);
    }
}

void CollectUndefinedMessagesLines(CArray<CUnicodeString>& lines) {
    // The undefined names come first and without a heading. The heading and the unused names
    // follow only if there are unused names.
    CollectUndefinedMessages(lines);
    CArray<CUnicodeString> unused;
    CollectUnusedMessages(unused);
    if (unused.IsEmpty())
        return;
    lines.Add(CUnicodeString(L"********** Unused messages ********"));
    for (const CUnicodeString& name : unused)
        lines.Add(name);
}

CUnicodeString GetMessagesTableText() {
    CUnicodeString table(L"Name\tModule\tDefined\tUsed\r\n");
    // Writes one row per object, so a name declared in two modules gives two rows told apart by
    // the module column. Being registered counts as used.
    CMessageRegistry::ForEach([&table](const CMessageName& message) {
        table += Format(L"%s\t%s\t%s\t%s\r\n", message.GetName(),
                        ModuleFileNameOf(&message).Ptr(), message.IsDefined() ? L"true" : L"false",
                        L"true");
    });
    CArray<CUnicodeString> unused;
    CollectUnusedMessages(unused);
    // These names have no object whose address could lead to a module, so that column stays empty.
    // The two tabs in a row keep the later columns aligned.
    for (const CUnicodeString& name : unused)
        table += Format(L"%s\t\t%s\t%s\r\n", name.Ptr(), L"true", L"false");
    return table;
}

void SaveMessagesTable(const CUnicodeString& path) {
    CFile file(path, OF_Create | OF_ShareRead | OF_Write);
    CTextStream stream(TSM_Unicode, 1200);
    stream.SetFile(&file, TSM_Unicode, 1200);
    stream << GetMessagesTableText();
    // The stream is bound to the local file, so it is detached before the file is closed.
    stream.Detach();
    file.Close();
}

void SaveUndefinedMessages(const CUnicodeString& path) {
    CArray<CUnicodeString> lines;
    CollectUndefinedMessagesLines(lines);
    // A CFileException is dropped, so a list that cannot be written does not disturb the caller.
    // The exception arrives as a pointer and is deleted here; other exception types pass through.
    try {
        WriteTextLines(path, lines, 1200);
    } catch (CFileException* e) {
        delete e;
    }
}

// ---------------------------------------------------------------------------------------------
// The framework's own names

const CMessageName ERR_CANT_LOAD_DLL(L"ERR_CANT_LOAD_DLL");
// Each constant is given its own identifier as the string, which is the key for finding the text
// and what is shown when there is none. Renaming one means changing both, and the key of its text
// as well.
const CMessageName ERR_RATIONAL_OVERFLOW(L"ERR_RATIONAL_OVERFLOW");
const CMessageName ERR_DIVIDE_ZERO(L"ERR_DIVIDE_ZERO");
const CMessageName ERR_CREATE_TEMP_FILE(L"ERR_CREATE_TEMP_FILE");
const CMessageName ERR_CANT_WRITE_TO_REGISTRY(L"ERR_CANT_WRITE_TO_REGISTRY");
const CMessageName ERR_BAD_TEXT_FILE(L"ERR_BAD_TEXT_FILE");
const CMessageName ERR_BAD_ARCHIVE(L"ERR_BAD_ARCHIVE");
const CMessageName ERR_BAD_ARCHIVE_VERSION(L"ERR_BAD_ARCHIVE_VERSION");
const CMessageName ERR_CANT_LOAD_RESOURCE(L"ERR_CANT_LOAD_RESOURCE");
const CMessageName ERR_NO_GDI_RESOURCE(L"ERR_NO_GDI_RESOURCE");
const CMessageName ERR_BAD_INI_FILE(L"ERR_BAD_INI_FILE");
const CMessageName MSG_ASSERT(L"MSG_ASSERT");
const CMessageName MSG_ASSERTLASTERROR(L"MSG_ASSERTLASTERROR");
const CMessageName MSG_PRESUME(L"MSG_PRESUME");
const CMessageName MSG_PRESUMELASTERROR(L"MSG_PRESUMELASTERROR");
const CMessageName MSG_INTERNAL_ERROR(L"MSG_INTERNAL_ERROR");
const CMessageName MSG_INTERNAL_ERROR_WITH_CODE(L"MSG_INTERNAL_ERROR_WITH_CODE");
const CMessageName CURRENT_LANGUAGE_NAME(L"CURRENT_LANGUAGE_NAME");
const CMessageName ERR_UNKNOWN_LAST_ERROR_TEXT(L"ERR_UNKNOWN_LAST_ERROR_TEXT");
const CMessageName ERR_FILE_ACCESS_DENIED(L"ERR_FILE_ACCESS_DENIED");
const CMessageName ERR_FILE_ALREADY_EXISTS(L"ERR_FILE_ALREADY_EXISTS");
const CMessageName ERR_FILE_BAD_PATH(L"ERR_FILE_BAD_PATH");
const CMessageName ERR_FILE_BAD_SEEK(L"ERR_FILE_BAD_SEEK");
const CMessageName ERR_FILE_DIRECTORY_FULL(L"ERR_FILE_DIRECTORY_FULL");
const CMessageName ERR_FILE_DISK_FULL(L"ERR_FILE_DISK_FULL");
const CMessageName ERR_FILE_END_OF_FILE(L"ERR_FILE_END_OF_FILE");
const CMessageName ERR_FILE_NOT_FOUND(L"ERR_FILE_NOT_FOUND");
const CMessageName ERR_FILE_HARD_IO(L"ERR_FILE_HARD_IO");
const CMessageName ERR_FILE_INVALID_FILE(L"ERR_FILE_INVALID_FILE");
const CMessageName ERR_FILE_LOCK_VIOLATION(L"ERR_FILE_LOCK_VIOLATION");
const CMessageName ERR_FILE_REMOVE_CURRENT_DIR(L"ERR_FILE_REMOVE_CURRENT_DIR");
const CMessageName ERR_DIR_NOT_EMPTY(L"ERR_DIR_NOT_EMPTY");
const CMessageName ERR_FILE_SHARING_VIOLATION(L"ERR_FILE_SHARING_VIOLATION");
const CMessageName ERR_FILE_TOO_MANY_OPEN_FILES(L"ERR_FILE_TOO_MANY_OPEN_FILES");
const CMessageName ERR_FILE_GENERIC(L"ERR_FILE_GENERIC");
const CMessageName ERR_UNCAUGHT_INTERNAL_ERROR(L"ERR_UNCAUGHT_INTERNAL_ERROR");
const CMessageName MSG_MEMORY_FILE(L"MSG_MEMORY_FILE");
const CMessageName MSG_FAST_MEMORY_FILE(L"MSG_FAST_MEMORY_FILE");
const CMessageName MSG_VIRTUAL_MEMORY_FILE(L"MSG_VIRTUAL_MEMORY_FILE");
const CMessageName ERR_UNKNOWN_COM_ERROR(L"ERR_UNKNOWN_COM_ERROR");
const CMessageName ERR_NO_MODULE_LOADED_FOR_CLASS(L"ERR_NO_MODULE_LOADED_FOR_CLASS");

}  // namespace Kst
