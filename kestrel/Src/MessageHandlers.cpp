// Message handlers, the handler slots and the default choice.
#include "MessageHandlers.h"

#include "DiagnosticLog.h"

#include "CriticalSection.h"
#include "Errors.h"
#include "File.h"
#include "Framework.h"
#include "RegistryKey.h"
#include "ResourceInfo.h"
#include "AnsiString.h"
#include "ThreadObject.h"
#include "VersionInfo.h"

namespace Kst {

namespace {

// Decides where a message goes and supplies the handlers: message box, standard output, text file
// and event log. Under the handler lock, ShowMessage logs the text and asks GetMessageHandler,
// which tries the thread's slot, then the installed global handler, then a default chosen on first
// use. CMessageHandlerScope fills a slot and later restores what was there, so scopes must be
// undone in reverse order. Handlers that cannot ask a user answer from a table keyed by the button
// set. Once the default handler is destroyed, ShowMessageWithoutHandler takes over.
const wchar_t kSourceFile[] = L"Src\\MessageHandlers";

// Handlers are static objects that may show messages and be destroyed during static destruction
// in any order, so the locks are created on first use and never deleted.
CProcessCriticalSection& HandlerLock() {
    static CProcessCriticalSection lock;
    return lock;
}
CProcessCriticalSection& ConsoleLock() {
    static CProcessCriticalSection lock;
    return lock;
}
CProcessCriticalSection& FileHandlerLock() {
    static CProcessCriticalSection lock;
    return lock;
}
CProcessCriticalSection& EventLogLock() {
    static CProcessCriticalSection lock;
    return lock;
}

// The per-thread handler slot. Never destroyed: handlers may be asked for during static
// destruction, after a static thread object would be gone.
CThreadObject<CMessageHandler*>& ThreadHandlerSlot() {
    static CThreadObject<CMessageHandler*>* slot = new CThreadObject<CMessageHandler*>(nullptr);
    return *slot;
}

// The installed global handler.
CMessageHandler* s_installedHandler = nullptr;

// The cached default handler.
enum TDefaultState { DS_NotChosen, DS_Chosen, DS_NoHandler };
// GetMessageHandler moves this from DS_NotChosen to DS_Chosen, and ~CMessageHandler moves it to
// DS_NoHandler. Nothing here leaves DS_NoHandler, so a destroyed default is not chosen again. Read
// and change it under the handler lock.
TDefaultState s_defaultState = DS_NotChosen;
CMessageHandler* s_defaultHandler = nullptr;

// The three static default instances, known as soon as they exist.
CMessageHandler* s_staticDefaults[3] = {nullptr, nullptr, nullptr};

// The executable's own activation context, active for the lifetime of the object; nothing when
// the executable has no manifest.
class CExecutableActivationContext {
public:
    // Activates the context for the current thread. On failure m_context ends up as
    // INVALID_HANDLE_VALUE, which tells the destructor that there is nothing to undo. The last
    // error is cleared so that a failed attempt is not mistaken for an error of the call that
    // follows.
    CExecutableActivationContext() {
        ACTCTXW request = {};
        request.cbSize = sizeof(request);
        request.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
        // A null name yields the executable's module, even when this code runs from a DLL.
        request.hModule = ::GetModuleHandleW(nullptr);
        request.lpResourceName = MAKEINTRESOURCEW(1);  // the process manifest
        m_context = ::CreateActCtxW(&request);
        if (m_context != INVALID_HANDLE_VALUE && !::ActivateActCtx(m_context, &m_cookie)) {
            ::ReleaseActCtx(m_context);
            m_context = INVALID_HANDLE_VALUE;
        }
        ::SetLastError(0);
    }
    // Activations form a stack per thread, so the object has to be destroyed on the thread that
    // made it and in reverse order of nesting. A local variable meets both conditions.
    ~CExecutableActivationContext() {
        if (m_context == INVALID_HANDLE_VALUE)
            return;
        // Saved across the clean-up, so that the caller still sees the last error of the call made
        // under the context.
        DWORD error = ::GetLastError();
        ::DeactivateActCtx(0, m_cookie);
        ::ReleaseActCtx(m_context);
        ::SetLastError(error);
    }
    // A copy would deactivate the same cookie and release the same context a second time.
    CExecutableActivationContext(const CExecutableActivationContext&) = delete;
    CExecutableActivationContext& operator=(const CExecutableActivationContext&) = delete;

private:
    HANDLE m_context = INVALID_HANDLE_VALUE;
    ULONG_PTR m_cookie = 0;
};

// GetFileType without FILE_TYPE_REMOTE; 0 for a null or invalid handle.
DWORD FileTypeOf(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return 0;
    // Dropping the remote flag lets callers compare with ==: a remote disk file, 0x8001, becomes
    // 0x0001, FILE_TYPE_DISK.
    return ::GetFileType(handle) & ~static_cast<DWORD>(FILE_TYPE_REMOTE);
}

// Type 0, which FileTypeOf gives for a null or invalid handle and GetFileType for an unknown one,
// is refused.
bool IsUsableOutputType(DWORD fileType) {
    return fileType == FILE_TYPE_DISK || fileType == FILE_TYPE_CHAR || fileType == FILE_TYPE_PIPE;
}

// Gives the full path; a null module stands for the executable. The buffer doubles until the
// returned length is below its size, since a cut-off path reports the size itself. On failure the
// length is 0 and the path empty.
CUnicodeString ModuleFileName(HMODULE module) {
    CUnicodeString path;
    for (DWORD size = MAX_PATH;; size *= 2) {
        DWORD length = ::GetModuleFileNameW(module, path.GetBuffer(static_cast<int>(size)), size);
        if (length < size) {
            path.SetLength(static_cast<int>(length));
            return path;
        }
    }
}

// KstEventSrc.dll in the folder of the framework's module, without a long-path prefix.
CUnicodeString EventMessageFilePath() {
    CUnicodeString path = ModuleFileName(GetFrameworkModule());
    int slash = path.ReverseFind(L'\\', path.Length());
    path = path.Mid(0, slash + 1) + L"KstEventSrc.dll";
    // The UNC form is tested first because it also begins with the shorter prefix. Removing its 8
    // characters and putting two backslashes back turns "\\?\UNC\server\share" into
    // "\\server\share"; the shorter rule would leave "UNC\server\share".
    if (path.Find(L"\\\\?\\UNC\\") == 0)
        path = CUnicodeString(L"\\\\") + path.Mid(8);
    else if (path.Find(L"\\\\?\\") == 0)
        path = path.Mid(4);
    return path;
}

void WriteBytes(HANDLE output, const void* bytes, size_t count) {
    // Results are not checked: a message sink must not fail the caller.
    DWORD written = 0;
    ::WriteFile(output, bytes, static_cast<DWORD>(count), &written, nullptr);
}

void WriteAnsi(HANDLE output, const CUnicodeString& text) {
    CAnsiString ansi(text);
    WriteBytes(output, ansi.Ptr(), static_cast<size_t>(ansi.Length()));
}

// WriteBytes counts bytes, hence the multiplication. No byte order mark is written: the caller has
// already found one in the file.
void WriteUtf16(HANDLE output, const CUnicodeString& text) {
    WriteBytes(output, text.Ptr(), static_cast<size_t>(text.Length()) * sizeof(wchar_t));
}

// Button set (type bits 0-3) -> event type and the answer for default button 1, 2, 3.
struct CAnswerRow {
    unsigned ButtonSet;
    WORD EventType;
    // Indexed by the zero-based number of the default button. Where a set has fewer than three
    // buttons, the spare entries repeat the first answer.
    int Answers[3];
};

const CAnswerRow kAnswerTable[] = {
    {MB_OK, EVENTLOG_INFORMATION_TYPE, {IDOK, IDOK, IDOK}},
    {MB_OKCANCEL, EVENTLOG_WARNING_TYPE, {IDOK, IDCANCEL, IDOK}},
    {MB_YESNO, EVENTLOG_INFORMATION_TYPE, {IDYES, IDNO, IDYES}},
    {MB_YESNOCANCEL, EVENTLOG_INFORMATION_TYPE, {IDYES, IDNO, IDCANCEL}},
    {MB_RETRYCANCEL, EVENTLOG_ERROR_TYPE, {IDRETRY, IDCANCEL, IDRETRY}},
    {MB_ABORTRETRYIGNORE, EVENTLOG_ERROR_TYPE, {IDABORT, IDRETRY, IDIGNORE}},
};

// Compares just the button bits, so icon and default-button flags do not matter. Returns null for
// a set without a row, such as MB_CANCELTRYCONTINUE; both callers have a fallback for that.
const CAnswerRow* FindAnswerRow(unsigned type) {
    for (const CAnswerRow& row : kAnswerTable)
        if (row.ButtonSet == (type & MB_TYPEMASK))
            return &row;
    return nullptr;
}

// The exclamation icon for boxes that ask nothing dangerous and name no icon of their own.
unsigned AddDefaultIcon(unsigned type) {
    // MB_USERICON lies within MB_ICONMASK, so a box with its own icon is left alone as well.
    if ((type & MB_ICONMASK) != 0)
        return type;
    switch (type & MB_TYPEMASK) {
    case MB_OK:
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_YESNO:
        return type | MB_ICONEXCLAMATION;
    default:
        return type;
    }
}

// A box without a visible owner popup must not hide behind other windows.
unsigned AddForegroundBits(HWND owner, unsigned type) {
    if (owner) {
        // Returns the owner itself when it has no active popup, so one visibility test covers both
        // cases.
        HWND popup = ::GetLastActivePopup(owner);
        if (popup && ::IsWindowVisible(popup))
            return type;
    }
    return type | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The static default instances

class CDefaultMessageHandlers {
public:
    // The console member uses the unchecked constructor because a program may have no standard
    // output. The checked one would assert on that, while the default handlers are still being
    // built. The addresses are recorded so that ~CMessageHandler can recognise these instances.
    CDefaultMessageHandlers()
        : Console(::GetStdHandle(STD_OUTPUT_HANDLE), CConsoleMessageHandler::CUncheckedTag()) {
        CCriticalSectionLock lock(HandlerLock());
        s_staticDefaults[0] = &MessageBox;
        s_staticDefaults[1] = &Console;
        s_staticDefaults[2] = &EventLog;
    }

    CMessageBoxHandler MessageBox;
    CConsoleMessageHandler Console;
    CEventLogMessageHandler EventLog;
};

namespace {

// The instances are built on the first call, so a message shown during static initialisation finds
// them whatever the order of the modules.
CDefaultMessageHandlers& DefaultHandlers() {
    static CDefaultMessageHandlers handlers;
    return handlers;
}

// Creates the default instances during static initialisation, before the program runs.
struct CDefaultHandlersCreator {
    CDefaultHandlersCreator() { DefaultHandlers(); }
};
const CDefaultHandlersCreator s_defaultHandlersCreator;

// The executable's version string "MessageHandler" decides first, compared without regard to case.
// With another value, a usable standard output selects the console handler and its absence the
// message box.
CMessageHandler* ChooseDefaultHandler() {
    CDefaultMessageHandlers& defaults = DefaultHandlers();
    CFileVersionInfo versionInfo(ModuleFileName(nullptr));
    CUnicodeString choice = versionInfo.GetString(L"MessageHandler");
    if (choice.CompareNoCase(L"EVENTLOG") == 0)
        return &defaults.EventLog;
    if (choice.CompareNoCase(L"MESSAGEBOX") == 0)
        return &defaults.MessageBox;
    if (choice.CompareNoCase(L"CONSOLE") == 0)
        return &defaults.Console;
    if (IsUsableOutputType(FileTypeOf(::GetStdHandle(STD_OUTPUT_HANDLE))))
        return &defaults.Console;
    return &defaults.MessageBox;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Slots and lock

void EnterMessageHandlerLock() { HandlerLock().Enter(); }
void LeaveMessageHandlerLock() { HandlerLock().Leave(); }

// A null slot means "not set" and passes the choice on to the next level. ShowMessage already
// holds the lock when it calls here, so the lock must allow the same thread to enter again.
CMessageHandler* GetMessageHandler() {
    CMessageHandlerLock lock;
    if (CMessageHandler* handler = ThreadHandlerSlot().Get())
        return handler;
    if (s_installedHandler)
        return s_installedHandler;
    if (s_defaultState == DS_NotChosen) {
        // Chosen once and kept: later changes to standard output have no effect on the default.
        // The pointer is stored before the state that declares it valid.
        s_defaultHandler = ChooseDefaultHandler();
        s_defaultState = DS_Chosen;
    }
    // Null once the default handler has been destroyed; callers must be ready for it.
    return s_defaultState == DS_Chosen ? s_defaultHandler : nullptr;
}

// With installNow false the scope stays idle until InstallHandler is called. The handler is kept
// by pointer and not deleted here, so it must outlive the time it is installed.
CMessageHandlerScope::CMessageHandlerScope(CMessageHandler* handler, bool installNow,
                                           bool perThread)
    : m_handler(handler), m_previous(nullptr), m_installed(false), m_perThread(perThread) {
    if (installNow)
        InstallHandler();
}

CMessageHandlerScope::~CMessageHandlerScope() {
    // An out-of-order undo must not escape a destructor: it is reported like any error that
    // cannot be thrown from here.
    try {
        UninstallHandler();
    } catch (CException* e) {
        ReportException(e);
        delete e;
    }
}

// A second call while installed does nothing; otherwise m_previous would become the scope's own
// handler and the earlier one would be lost. Installing a null handler uncovers the next level in
// GetMessageHandler.
void CMessageHandlerScope::InstallHandler() {
    CMessageHandlerLock lock;
    if (m_installed)
        return;
    CMessageHandler*& slot = m_perThread ? ThreadHandlerSlot().Get() : s_installedHandler;
    m_previous = slot;
    slot = m_handler;
    m_installed = true;
}

// With perThread set, the slot is looked up again for the calling thread, so this must run on the
// thread that installed the handler.
void CMessageHandlerScope::UninstallHandler() {
    CMessageHandlerLock lock;
    if (!m_installed)
        return;
    CMessageHandler*& slot = m_perThread ? ThreadHandlerSlot().Get() : s_installedHandler;
    // Example: scope A is installed, then B. Undoing A first finds B in the slot, so inOrder is
    // false.
    const bool inOrder = slot == m_handler;
    slot = m_previous;
    m_installed = false;
    // Comes last because a failed assertion can throw. By then the slot is restored and
    // m_installed cleared, so the destructor will not undo the scope again.
    Assert(inOrder, kSourceFile, 322);
}

// ---------------------------------------------------------------------------------------------
// Showing

int ShowMessage(const wchar_t* text, const wchar_t* caption, unsigned type) {
    // The lock is held until the handler returns, so messages from several threads appear one
    // after another; while a box is open, other threads wait here. The text is logged first and is
    // thus recorded even if the handler fails.
    CMemoryManagerSwitch managerSwitch;
    CMessageHandlerLock lock;
    WriteLogLine(text);
    CMessageHandler* handler = GetMessageHandler();
    if (!handler)
        return ShowMessageWithoutHandler(text, type);
    return handler->ShowMessage(nullptr, text, caption, type);
}

int ShowMessage(const wchar_t* text, const wchar_t* caption, unsigned type, int iconId) {
    CMemoryManagerSwitch managerSwitch;
    CMessageHandlerLock lock;
    WriteLogLine(text);
    CMessageHandler* handler = GetMessageHandler();
    // Without a handler the icon is dropped, as the fallback has no use for it.
    if (!handler)
        return ShowMessageWithoutHandler(text, type);
    return handler->ShowMessage(nullptr, text, caption, type, iconId);
}

// Works without a handler object, for the time after the default has been destroyed. It tries
// standard output, then the debug trace in console mode, and last a plain box. Just the box
// returns a real answer; the others return the default one.
int ShowMessageWithoutHandler(const wchar_t* text, unsigned type) {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (IsUsableOutputType(FileTypeOf(output))) {
        WriteAnsi(output, CUnicodeString(text));
        return GetDefaultAnswer(type);
    }
    if (IsConsoleMode()) {
        DebugTrace(L"%ls\n", text);
        return GetDefaultAnswer(type);
    }
    return ::MessageBoxW(nullptr, text, L"Kestrel", type);
}

// Example: MB_YESNOCANCEL with MB_DEFBUTTON2 gives 0x100 >> 8 = 1, so the answer is IDNO. A fourth
// default button gives 3, beyond the row, and falls back to the first answer. An unlisted button
// set yields IDABORT.
int GetDefaultAnswer(unsigned type) {
    const CAnswerRow* row = FindAnswerRow(type);
    if (!row)
        return IDABORT;
    unsigned defaultButton = (type & MB_DEFMASK) >> 8;
    return row->Answers[defaultButton <= 2 ? defaultButton : 0];
}

WORD GetDefaultEventType(unsigned type) {
    const CAnswerRow* row = FindAnswerRow(type);
    return row ? row->EventType : static_cast<WORD>(EVENTLOG_INFORMATION_TYPE);
}

// Puts a CR before each LF that lacks one and ends the text with CR LF: "a\nb" becomes
// "a\r\nb\r\n". An existing CR LF is kept, and a text that already ends in a line break gets a
// second one. Null text asserts and gives an empty string.
CUnicodeString NormalizeLineEnds(const wchar_t* text) {
    CUnicodeString result;
    if (!Assert(text != nullptr, kSourceFile, 402))
        return result;
    int length = 0;
    int lineFeeds = 0;
    for (; text[length]; ++length)
        if (text[length] == L'\n')
            ++lineFeeds;
    // Upper bound, as if each LF needed a CR, plus the final CR LF: for "a\nb" it is 3 + 1 + 2 =
    // 6, exactly the length of the result.
    result.Reserve(length + lineFeeds + 2);
    for (int i = 0; i < length; ++i) {
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r'))
            result += L'\r';
        result += text[i];
    }
    result += L"\r\n";
    return result;
}

// ---------------------------------------------------------------------------------------------
// CMessageHandler

CMessageHandler::~CMessageHandler() {
    // Retires the default choice when the chosen default goes, or when a static instance goes
    // before a choice was made; choosing later could return a dead object. The two handler slots
    // are not touched here, so a handler must be uninstalled before it is destroyed.
    CMessageHandlerLock lock;
    bool isStaticDefault = false;
    for (CMessageHandler* instance : s_staticDefaults)
        if (instance == this)
            isStaticDefault = true;
    if ((s_defaultState == DS_Chosen && s_defaultHandler == this) ||
        (s_defaultState == DS_NotChosen && isStaticDefault)) {
        s_defaultState = DS_NoHandler;
        s_defaultHandler = nullptr;
    }
}

// Fallback for handlers that cannot display an icon: the id is ignored and the plain version does
// the work.
int CMessageHandler::ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption,
                                 unsigned type, int) {
    return ShowMessage(owner, text, caption, type);
}

void CMessageHandler::ReportException(CException* e) {
    CErrorScope scope(CErrorScope::Report);
    e->ReportError();
}

// ---------------------------------------------------------------------------------------------
// CMessageBoxHandler

int CMessageBoxHandler::ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption,
                                    unsigned type) {
    // The icon is added first, then the window bits; both leave the button set as it is, so the
    // result still matches the caller's buttons.
    type = AddForegroundBits(owner, AddDefaultIcon(type));
    CMemoryManagerSwitch managerSwitch;
    return ::MessageBoxW(owner, text, caption, type);
}

int CMessageBoxHandler::ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption,
                                    unsigned type, int iconId) {
    // Clears the standard icon bits before setting MB_USERICON, so that two icon choices are not
    // mixed. AddDefaultIcon then sees an icon and adds none. An id of 0 means an ordinary box.
    if (iconId != 0)
        type = (type & ~0x70u) | MB_USERICON;
    type = AddForegroundBits(owner, AddDefaultIcon(type));

    MSGBOXPARAMSW params = {};
    params.cbSize = sizeof(params);
    params.hwndOwner = owner;
    params.lpszText = text;
    params.lpszCaption = caption;
    params.dwStyle = type;
    if (iconId != 0) {
        const wchar_t* icon = MAKEINTRESOURCEW(iconId);
        // The icon may lie in a module other than the executable, and MessageBoxIndirectW loads it
        // from hInstance.
        params.hInstance = FindResourceModule(icon, RT_GROUP_ICON);
        Assert(params.hInstance != nullptr, kSourceFile, 471);
        params.lpszIcon = icon;
    }
    CMemoryManagerSwitch managerSwitch;
    // Declared last, so it is undone first, right after the box closes. Its destructor keeps the
    // last error of the box call.
    CExecutableActivationContext activation;
    return ::MessageBoxIndirectW(&params);
}

// ---------------------------------------------------------------------------------------------
// CConsoleMessageHandler

CConsoleMessageHandler::CConsoleMessageHandler(HANDLE output)
    : CConsoleMessageHandler(output, CUncheckedTag()) {
    Assert(output != INVALID_HANDLE_VALUE, kSourceFile, 510);
    Assert(m_fileType != 0, kSourceFile, 511);
}

// Checks nothing and leaves the encoding open until the first message, since the output may still
// be repositioned before then.
CConsoleMessageHandler::CConsoleMessageHandler(HANDLE output, CUncheckedTag)
    : m_output(output), m_fileType(FileTypeOf(output)), m_writeAnsi(true),
      m_encodingChecked(false) {}

int CConsoleMessageHandler::ShowMessage(HWND, const wchar_t* text, const wchar_t*,
                                        unsigned type) {
    CCriticalSectionLock lock(ConsoleLock());
    // The encoding is settled on the first message and kept for the life of the handler.
    if (!m_encodingChecked) {
        m_encodingChecked = true;
        if (m_fileType == FILE_TYPE_DISK) {
            // Appending to a file that starts with the UTF-16 mark continues in UTF-16; a new or
            // truncated file gets ANSI text (no mark is written here).
            LARGE_INTEGER zero = {};
            // Remembers where output stands, because looking for the mark moves the file pointer.
            // It is put back before any text is written.
            LARGE_INTEGER position = {};
            ::SetFilePointerEx(m_output, zero, &position, FILE_CURRENT);
            ::SetFilePointerEx(m_output, zero, nullptr, FILE_BEGIN);
            if (position.QuadPart == 0) {
                m_writeAnsi = true;
            } else {
                unsigned char mark[2] = {0, 0};
                DWORD read = 0;
                BOOL readOk = ::ReadFile(m_output, mark, 2, &read, nullptr);
                // A failed or short read counts as no mark, so a handle opened without read access
                // gets ANSI text.
                m_writeAnsi = !(readOk && read == 2 && mark[0] == 0xFF && mark[1] == 0xFE);
            }
            ::SetFilePointerEx(m_output, position, nullptr, FILE_BEGIN);
        } else {
            // A pipe gets ANSI text. For a character device the flag is not consulted, as the
            // branch below writes wide text directly.
            m_writeAnsi = m_fileType != FILE_TYPE_CHAR;
        }
    }

    const CUnicodeString normalized = NormalizeLineEnds(text);
    if (m_fileType == FILE_TYPE_CHAR) {
        // Splits long texts because one WriteConsoleW call accepts a limited amount. 40000
        // characters go out as 16384, 16384 and 7232.
        const int kPiece = 16384;
        for (int start = 0; start < normalized.Length(); start += kPiece) {
            int count = normalized.Length() - start;
            if (count > kPiece)
                count = kPiece;
            DWORD written = 0;
            ::WriteConsoleW(m_output, normalized.Ptr() + start, static_cast<DWORD>(count),
                            &written, nullptr);
        }
    } else if (m_fileType == 0) {
        DebugTrace(L"%s", normalized.Ptr());
    } else if (m_writeAnsi) {
        WriteAnsi(m_output, normalized);
    } else {
        WriteUtf16(m_output, normalized);
    }
    // Nobody is asked, so the caller gets the answer of the default button.
    return GetDefaultAnswer(type);
}

// ---------------------------------------------------------------------------------------------
// CFileMessageHandler

CFileMessageHandler::CFileMessageHandler(const CUnicodeString& path) : m_path(path) {}

int CFileMessageHandler::ShowMessage(HWND, const wchar_t* text, const wchar_t*, unsigned type) {
    // One lock serves all file handlers in the process, so two handlers with the same path do not
    // mix their lines or both write a mark.
    CCriticalSectionLock lock(FileHandlerLock());
    // Opened afresh for each message and closed again, so the file is not held between messages.
    // OF_NoTruncate keeps the earlier contents.
    CFile file(m_path, OF_ReadWrite | OF_ShareAll | OF_Create | OF_NoTruncate);
    const unsigned char byteOrderMark[2] = {0xFF, 0xFE};
    bool utf16 = false;
    // An empty file gets the mark and continues in UTF-16. An existing file keeps its encoding:
    // UTF-16 if it starts with FF FE, otherwise ANSI, which includes a file of a single byte.
    if (file.GetLength() == 0) {
        file.Write(byteOrderMark, 2);
        utf16 = true;
    } else {
        unsigned char start[2] = {0, 0};
        utf16 = file.Read(start, 2) == 2 && start[0] == byteOrderMark[0] &&
                start[1] == byteOrderMark[1];
        // Reading the start moved the position; without this the text would overwrite the
        // beginning of the file.
        file.Seek(0, SO_End);
    }

    const CUnicodeString normalized = NormalizeLineEnds(text);
    if (utf16) {
        file.Write(normalized.Ptr(), normalized.Length() * static_cast<int>(sizeof(wchar_t)));
    } else {
        const CAnsiString ansi(normalized);
        file.Write(ansi.Ptr(), ansi.Length());
    }
    file.Close();
    return GetDefaultAnswer(type);
}

// ---------------------------------------------------------------------------------------------
// CEventLogMessageHandler

CEventLogMessageHandler::CEventLogMessageHandler(const CUnicodeString& sourceName)
    : m_eventSource(nullptr), m_sourceName(sourceName) {}

// The source is opened by the first event, so a handler that reported nothing has none to close.
CEventLogMessageHandler::~CEventLogMessageHandler() {
    if (m_eventSource)
        ::DeregisterEventSource(m_eventSource);
}

// The icon decides first and the button set is the fallback. MB_OKCANCEL without an icon gives a
// warning, with MB_ICONERROR an error. MB_USERICON says nothing about severity and also falls
// back.
WORD CEventLogMessageHandler::GetEventType(unsigned type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        return EVENTLOG_ERROR_TYPE;
    case MB_ICONWARNING:
        return EVENTLOG_WARNING_TYPE;
    case MB_ICONQUESTION:
    case MB_ICONINFORMATION:
        return EVENTLOG_INFORMATION_TYPE;
    default:
        return GetDefaultEventType(type);
    }
}

int CEventLogMessageHandler::ShowMessage(HWND, const wchar_t* text, const wchar_t* caption,
                                         unsigned type) {
    // The caption goes first and the text second, the same order in which ReportException passes
    // source and message.
    ReportEvent(GetEventType(type), caption, text);
    return GetDefaultAnswer(type);
}

void CEventLogMessageHandler::ReportException(CException* e) {
    // Exceptions of this type, and of types derived from it, are not logged.
    if (dynamic_cast<CUserException*>(e))
        return;
    const CUnicodeString source = m_sourceName.IsEmpty() ? GetApplicationTitle() : m_sourceName;
    const CUnicodeString text = e->GetMessageText();
    ReportEvent(EVENTLOG_ERROR_TYPE, source.Ptr(), text.Ptr());
}

void CEventLogMessageHandler::ReportEvent(WORD eventType, const wchar_t* string0,
                                          const wchar_t* string1) {
    CCriticalSectionLock lock(EventLogLock());
    if (!m_eventSource) {
        // The source is registered under the title of the moment of the first event.
        const CUnicodeString name = GetApplicationTitle();
        CRegistryKey key;
        // Writing under HKEY_LOCAL_MACHINE usually needs administrator rights. If the key cannot
        // be opened, the step is skipped and the event is still reported. EventMessageFile tells
        // the Event Viewer which file holds the message templates.
        if (key.Open(HKEY_LOCAL_MACHINE,
                     (CUnicodeString(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") +
                      name)
                         .Ptr(),
                     RKM_ReadWrite))
            key.SetString(L"EventMessageFile", EventMessageFilePath().Ptr());
        // Registering over an existing handle would lose it, as the destructor closes just the one
        // in m_eventSource.
        if (Assert(m_eventSource == nullptr, kSourceFile, 690))
            m_eventSource = ::RegisterEventSourceW(nullptr, name.Ptr());
    }
    // The event is dropped if no source could be opened. The handle stays null, so the next event
    // tries again.
    if (!m_eventSource)
        return;
    const wchar_t* strings[2] = {string0, string1};
    ::ReportEventW(m_eventSource, eventType, 0, 1, nullptr, 2, 0, strings, nullptr);
}

}  // namespace Kst
