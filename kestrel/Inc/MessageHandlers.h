// Message handlers: where every user-visible text leaves the process.
//
// ShowMessage (Message.h) and ReportException (Errors.h) always go through the current handler:
// the calling thread's own handler if one is installed, else the process-wide installed handler,
// else the default handler. The default is chosen once, on first use: the "MessageHandler" string
// of the executable's version resource ("EVENTLOG", "MESSAGEBOX" or "CONSOLE", any case) picks one
// of three static default instances; without it, a usable standard output (disk file, character
// device or pipe) picks the console instance and anything else the message-box instance.
//
// Handlers that cannot ask the user (console, file, event log, the fallback) answer from a fixed
// table: the default button of the button set (see GetDefaultAnswer).
//
// Ownership: a handler belongs to whoever created it; installing one (CMessageHandlerScope) does
// not transfer it, and the creator must uninstall it before destroying it. The static default
// instances live for the whole process; once the chosen default is destroyed at process end there
// is no handler any more and texts go to ShowMessageWithoutHandler.
//
// Thread safety: the handler lock guards the handler slots and the default choice and is held
// while a message is shown or an exception reported, so only one message is shown at a time. Each
// handler kind serialises its own output with a lock of its own, taken after the handler lock.
#pragma once

#include "KestrelWindows.h"
#include "UnicodeString.h"

namespace Kst {

class CException;

class CMessageHandler {
public:
    virtual ~CMessageHandler();

    // Shows or records the text and returns the button identifier that counts as the answer.
    // `type` holds MessageBoxW style bits.
    virtual int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption,
                            unsigned type) = 0;
    // The same with an icon resource; the default ignores `iconId`.
    virtual int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type,
                            int iconId);
    // Shows an exception: e->ReportError() inside an error scope of kind Report (a report
    // nested in another report on the same thread aborts the process). Does not delete `e`.
    virtual void ReportException(CException* e);

protected:
    CMessageHandler() = default;
    CMessageHandler(const CMessageHandler&) = delete;
    CMessageHandler& operator=(const CMessageHandler&) = delete;
};

// Message boxes. Without an icon a box of the OK, OK/Cancel, Yes/No or Yes/No/Cancel set gets the
// exclamation icon; unless the owner has a visible popup, the box is task-modal, top-most and
// brought to the foreground.
class CMessageBoxHandler : public CMessageHandler {
public:
    CMessageBoxHandler() = default;
    int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption,
                    unsigned type) override;
    // A non-zero `iconId` replaces the icon bits with that icon from the resource modules (no
    // module holding it is an internal error).
    int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type,
                    int iconId) override;
};

// Writes texts to a console, a file or a pipe given by handle (not owned), with CR LF line ends
// and a final CR LF. A console gets UTF-16 through WriteConsoleW; a disk file that already
// starts with the UTF-16 byte-order mark gets UTF-16; any other file or pipe gets ANSI text. The
// encoding is decided on the first message. Write errors are ignored.
class CConsoleMessageHandler : public CMessageHandler {
public:
    // INVALID_HANDLE_VALUE and a handle of unknown file type are internal errors.
    explicit CConsoleMessageHandler(HANDLE output);
    using CMessageHandler::ShowMessage;
    int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption,
                    unsigned type) override;

    // The file type with FILE_TYPE_REMOTE removed; 0 for a null or invalid handle.
    DWORD GetFileType() const { return m_fileType; }

private:
    struct CUncheckedTag {};
    CConsoleMessageHandler(HANDLE output, CUncheckedTag);
    friend class CDefaultMessageHandlers;

    HANDLE m_output;
    DWORD m_fileType;
    bool m_writeAnsi;
    bool m_encodingChecked;
};

// Appends texts to a file (opened and closed for every message, shared with everybody, created
// when missing) with CR LF line ends. A new file gets the UTF-16 byte-order mark and UTF-16
// text; an existing file is written in UTF-16 when it starts with that mark, else in ANSI. File
// errors propagate as CFileException.
class CFileMessageHandler : public CMessageHandler {
public:
    explicit CFileMessageHandler(const CUnicodeString& path);
    using CMessageHandler::ShowMessage;
    int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption,
                    unsigned type) override;

    const CUnicodeString& GetPath() const { return m_path; }

private:
    CUnicodeString m_path;
};

// Reports texts as events of the Application event log. The event source is registered on first
// use under the application title of that moment, in the key
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<title> with the value
// "EventMessageFile" = KstEventSrc.dll beside the framework module (without rights to the key
// the value is simply not written). Messages become events of
// the type their icon names (error, warning, information) with the strings caption and text;
// exceptions become error events with the strings source name (or the title when it is empty)
// and the exception's text, and are not shown otherwise. Reporting errors are ignored.
class CEventLogMessageHandler : public CMessageHandler {
public:
    explicit CEventLogMessageHandler(const CUnicodeString& sourceName = CUnicodeString());
    ~CEventLogMessageHandler() override;  // deregisters the event source
    using CMessageHandler::ShowMessage;
    int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption,
                    unsigned type) override;
    void ReportException(CException* e) override;  // a CUserException is ignored

    const CUnicodeString& GetSourceName() const { return m_sourceName; }

    // The event type a message of `type` is reported with.
    static WORD GetEventType(unsigned type);

private:
    void ReportEvent(WORD eventType, const wchar_t* string0, const wchar_t* string1);

    HANDLE m_eventSource;
    CUnicodeString m_sourceName;
};

// The answer of a handler that cannot ask the user: by button set (type bits 0-3) and default
// button (bits 8-11), for example IDCANCEL for MB_YESNOCANCEL with default button 3; an unknown
// button set answers IDABORT.
int GetDefaultAnswer(unsigned type);
// The event-log type that goes with a button set when the icon names none.
WORD GetDefaultEventType(unsigned type);

// Every line feed not preceded by a carriage return gets one, and CR LF is appended. A null text
// is an internal error (the result is then empty).
CUnicodeString NormalizeLineEnds(const wchar_t* text);

// The current handler (thread, installed, default); null once no handler is left at process end.
// The default is chosen on the first call that finds no other.
CMessageHandler* GetMessageHandler();

// The handler lock (recursive). Hold it with CMessageHandlerLock to keep messages of other
// threads out, for example around a report that shows several texts.
void EnterMessageHandlerLock();
void LeaveMessageHandlerLock();

class CMessageHandlerLock {
public:
    CMessageHandlerLock() { EnterMessageHandlerLock(); }
    ~CMessageHandlerLock() { LeaveMessageHandlerLock(); }
    CMessageHandlerLock(const CMessageHandlerLock&) = delete;
    CMessageHandlerLock& operator=(const CMessageHandlerLock&) = delete;
};

// Installs a handler for the lifetime of the scope, for the calling thread only or process-wide,
// and puts the previous one back when it ends. Scopes nest and must be undone in reverse order:
// uninstalling while the slot holds another handler is an internal error (the previous handler is
// restored all the same). The destructor uninstalls too; an internal error it meets there is
// reported through ReportException instead of thrown. The handler is not owned.
class CMessageHandlerScope {
public:
    explicit CMessageHandlerScope(CMessageHandler* handler, bool installNow = true,
                                  bool perThread = false);
    ~CMessageHandlerScope();

    CMessageHandlerScope(const CMessageHandlerScope&) = delete;
    CMessageHandlerScope& operator=(const CMessageHandlerScope&) = delete;

    // Nothing when installed already.
    void InstallHandler();
    // Nothing when not installed.
    void UninstallHandler();

    bool IsInstalled() const { return m_installed; }

private:
    CMessageHandler* m_handler;
    CMessageHandler* m_previous;
    bool m_installed;
    bool m_perThread;
};

// ShowMessage (Message.h) with an explicit caption; the icon form goes through the handler's icon
// variant.
int ShowMessage(const wchar_t* text, const wchar_t* caption, unsigned type);
int ShowMessage(const wchar_t* text, const wchar_t* caption, unsigned type, int iconId);

// The fallback when no handler is left: a usable standard output gets the text in ANSI as it is;
// else, in console mode, the debugger output; else a message box captioned "Kestrel".
int ShowMessageWithoutHandler(const wchar_t* text, unsigned type);

}  // namespace Kst
