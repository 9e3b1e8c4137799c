// Files: the open-flag translation, CFile's forwarding to the back-end's file object,
// CNativeFile over a Win32 file handle, and the whole-file helpers.
#include "File.h"

#include "Errors.h"
#include "FileSystemBase.h"

#include <utility>

namespace Kst {

namespace {

// The bits CREATE_ALWAYS must be given again: Windows refuses to recreate a hidden or system
// file with ERROR_ACCESS_DENIED unless the new attributes keep them.
constexpr DWORD kHiddenAndSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
// undefined. The low half must arrive unsigned: a signed one with its top bit set would spread
// ones over the high half. For example high 1 and low 0x10 give 0x100000010.
std::int64_t JoinParts(LONG high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) |
                                     low);
}

// A null buffer passes only with a count of zero. Refusing negative counts also protects the casts
// to DWORD further on, where -1 would turn into 4294967295 bytes.
bool IsValidBuffer(const void* buffer, int count) {
    return count >= 0 && (buffer != nullptr || count == 0);
}

// The back-end's OpenFile. CreateFileW answers CREATE_NEW on an existing file with
// ERROR_FILE_EXISTS, which the error table files under access denied; the caller is told instead
// that the file already exists.
CBaseFile* OpenThroughBackEnd(CFileSystemBase& fileSystem, const CUnicodeString& path,
                              DWORD desiredAccess, DWORD shareMode,
                              SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                              DWORD flagsAndAttributes, HANDLE templateFile, int extra1,
                              int extra2) {
    try {
        return fileSystem.OpenFile(path, desiredAccess, shareMode, securityAttributes,
                                   creationDisposition, flagsAndAttributes, templateFile, extra1,
                                   extra2);
    } catch (CFileException* error) {
        // Every other error is rethrown as the same object, so ownership of the exception passes
        // on to whoever catches it next.
        if (error->GetErrorCode() != ERROR_FILE_EXISTS)
            throw;
        // The path is copied out first because the exception object is deleted before the
        // replacement is thrown.
        CUnicodeString failedPath = error->GetPath();
        delete error;
        ThrowFileException(ERROR_ALREADY_EXISTS, failedPath);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Open flags

COpenFlagsTranslation TranslateOpenFlags(unsigned flags) {
    // Three independent parts of the flags are decoded: access from the low three bits, sharing
    // from mask 0x70, and the creation bits. OF_Create with OF_ShareRead and OF_Write, as
    // WriteWholeFile passes, gives GENERIC_WRITE, FILE_SHARE_READ and CREATE_ALWAYS.
    COpenFlagsTranslation result;

    switch (flags & 0x7) {
    case OF_Read:
        result.DesiredAccess = GENERIC_READ;
        break;
    case OF_Write:
        result.DesiredAccess = GENERIC_WRITE;
        break;
    case OF_ReadWrite:
        result.DesiredAccess = GENERIC_READ | GENERIC_WRITE;
        break;
    case OF_ReadExecute:
        result.DesiredAccess = GENERIC_READ | GENERIC_EXECUTE;
        break;
    default:
        Assert(false, L"Src\\File", 110);
        break;
    }

    switch (flags & 0x70) {
    case OF_ShareWrite:
        result.ShareMode = FILE_SHARE_WRITE;
        break;
    case OF_ShareRead:
        result.ShareMode = FILE_SHARE_READ;
        break;
    case OF_ShareExclusive:
        result.ShareMode = 0;
        break;
    case OF_ShareAll:
        result.ShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
    default:
        Assert(false, L"Src\\File", 111);
        break;
    }

    // OF_NoTruncate counts only together with OF_Create, and OF_CreateNew only without it. With
    // none of the three the file must already exist.
    if (flags & OF_Create)
        result.CreationDisposition = (flags & OF_NoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    else
        result.CreationDisposition = (flags & OF_CreateNew) ? CREATE_NEW : OPEN_EXISTING;
    return result;
}

// ---------------------------------------------------------------------------------------------
// CFile

CFile::CFile(const CUnicodeString& path, unsigned flags) {
    Open(path, flags);
}

// The bool only selects this overload; its value is ignored, so true and false both open for
// reading.
CFile::CFile(const CUnicodeString& path, bool /*readOnly*/) {
    // The attribute value only matters when a file is created, which OPEN_EXISTING never does.
    Open(path, OF_Read | OF_ShareRead, FILE_ATTRIBUTE_READONLY);
}

CFile::~CFile() {
    if (!m_file)
        return;
    // An exception leaving a destructor would end the program, so a failed close is reported here
    // and the exception object freed. Callers that need to learn of the failure must call Close
    // themselves.
    try {
        CloseFileObject(false);
    } catch (CException* e) {
        ReportException(e);
        delete e;
    }
}

void CFile::Open(const CUnicodeString& path, unsigned flags, DWORD attributes, int extra1,
                 int extra2) {
    // One object holds one file at a time. A second Open without a Close in between is refused and
    // leaves the first file open.
    if (!Assert(m_file == nullptr, L"Src\\File", 200))
        return;
    COpenFlagsTranslation translation = TranslateOpenFlags(flags);
    CFileSystemBase& fileSystem = GetFileSystemForPath(path);

    // Only CREATE_ALWAYS over an existing file needs this, and only when the caller asked for no
    // particular attributes. A hidden file (0x2) recreated with FILE_ATTRIBUTE_NORMAL (0x80) is
    // opened with 0x82; other old attributes, such as read-only, are masked out and not carried
    // over.
    if (translation.CreationDisposition == CREATE_ALWAYS &&
        (attributes == FILE_ATTRIBUTE_NORMAL || attributes == 0) &&
        fileSystem.FileExists(path, FileSystem::AnyAccess)) {
        attributes |= fileSystem.GetFileAttributes(path) & kHiddenAndSystem;
    }

    // If this throws, neither member has been assigned, so the object stays closed and can be
    // opened again.
    m_file = OpenThroughBackEnd(fileSystem, path, translation.DesiredAccess,
                                translation.ShareMode, nullptr, translation.CreationDisposition,
                                attributes, nullptr, extra1, extra2);
    // Kept because the file object must go back to the back-end that opened it. Only the address
    // is stored, so the back-end has to outlive the open file.
    m_fileSystem = &fileSystem;
}

// Takes the Win32 values as they are, without the flag translation and without merging in the
// hidden and system bits. A caller recreating such a file has to supply those bits.
void CFile::OpenEx(const CUnicodeString& path, DWORD desiredAccess, DWORD shareMode,
                   SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile, int extra1, int extra2) {
    if (!Assert(m_file == nullptr, L"Src\\File", 201))
        return;
    CFileSystemBase& fileSystem = GetFileSystemForPath(path);
    m_file = OpenThroughBackEnd(fileSystem, path, desiredAccess, shareMode, securityAttributes,
                                creationDisposition, flagsAndAttributes, templateFile, extra1,
                                extra2);
    m_fileSystem = &fileSystem;
}

// Execution can continue after a failed assertion, so the result may be null and each caller tests
// it before use. The number passed in differs per method and so tells which call found the file
// closed.
CBaseFile* CFile::RequireOpen(int line) const {
    Assert(m_file != nullptr, L"Src\\File", line);
    return m_file;
}

void CFile::CloseFileObject(bool abort) {
    if (!m_file)
        return;
    // Closed from here on, whatever the back-end's close does.
    CBaseFile* file = std::exchange(m_file, nullptr);
    // Both members are cleared before the back-end is called. Should its close throw, the
    // destructor then finds nothing open and does not close the same file object twice.
    CFileSystemBase* fileSystem = std::exchange(m_fileSystem, nullptr);
    fileSystem->CloseFile(file, abort);
}

CUnicodeString CFile::GetFileName() const {
    CBaseFile* file = RequireOpen(210);
    return file ? file->GetFileName() : CUnicodeString();
}

int CFile::Read(void* buffer, int count) {
    // A zero count returns before the open check, so reading nothing from a closed file raises no
    // assertion. A negative count goes on and is caught by the buffer check.
    if (count == 0)
        return 0;
    CBaseFile* file = RequireOpen(211);
    if (!file || !Assert(IsValidBuffer(buffer, count), L"Src\\File", 230))
        return 0;
    return file->Read(buffer, count);
}

void CFile::Write(const void* buffer, int count) {
    if (count == 0)
        return;
    CBaseFile* file = RequireOpen(212);
    if (!file || !Assert(IsValidBuffer(buffer, count), L"Src\\File", 231))
        return;
    file->Write(buffer, count);
}

std::int64_t CFile::GetPosition() const {
    CBaseFile* file = RequireOpen(213);
    return file ? file->GetPosition() : 0;
}

std::int64_t CFile::Seek(std::int64_t distance, TSeekOrigin origin) {
    CBaseFile* file = RequireOpen(214);
    return file ? file->Seek(distance, origin) : 0;
}

void CFile::SetLength(std::int64_t length) {
    CBaseFile* file = RequireOpen(215);
    if (!file || !Assert(length >= 0, L"Src\\File", 232))
        return;
    file->SetLength(length);
}

std::int64_t CFile::GetLength() const {
    CBaseFile* file = RequireOpen(216);
    return file ? file->GetLength() : 0;
}

// Shares its path with Close and differs only in the flag handed to the back-end. Either one does
// nothing on a file that is already closed, so they may follow each other.
void CFile::Abort() {
    CloseFileObject(true);
}

void CFile::Flush() {
    if (CBaseFile* file = RequireOpen(217))
        file->Flush();
}

void CFile::Close() {
    CloseFileObject(false);
}

bool CFile::IsEndOfFile() const {
    CBaseFile* file = RequireOpen(218);
    // A closed file counts as being at its end, which lets a loop that reads until the end stop.
    return file ? file->IsEndOfFile() : true;
}

void CFile::GetStatus(CFileStatus& status) const {
    if (CBaseFile* file = RequireOpen(219))
        m_fileSystem->GetFileStatus(file->GetFileName(), status);
}

HANDLE CFile::GetNativeHandle() const {
    CBaseFile* file = RequireOpen(220);
    if (!file)
        return INVALID_HANDLE_VALUE;
    // A back-end may supply another kind of file object that has no Win32 handle; the cast then
    // yields null and the caller gets INVALID_HANDLE_VALUE after the assertion.
    auto* nativeFile = dynamic_cast<CNativeFile*>(file);
    if (!Assert(nativeFile != nullptr, L"Src\\File", 233))
        return INVALID_HANDLE_VALUE;
    return nativeFile->GetHandle();
}

// ---------------------------------------------------------------------------------------------
// CNativeFile

CNativeFile::CNativeFile(const CUnicodeString& fullPath) : m_path(fullPath) {}

// The scoped handle closes a handle still open and never throws; a failed close there goes
// unreported, as nobody is left to tell.
CNativeFile::~CNativeFile() = default;

void CNativeFile::SetHandle(HANDLE handle) {
    // On success the scoped handle takes ownership. If one is already held, the new handle is not
    // adopted and stays the caller's to close.
    if (!Assert(!m_handle.IsValid(), L"Src\\File", 300))
        return;
    m_handle.Reset(handle);
}

// Like CFile::RequireOpen, this may return after a failed assertion, here with
// INVALID_HANDLE_VALUE, which callers must test for before calling Windows.
HANDLE CNativeFile::RequireHandle(int line) const {
    Assert(m_handle.IsValid(), L"Src\\File", line);
    return m_handle.Get();
}

int CNativeFile::Read(void* buffer, int count) {
    HANDLE handle = RequireHandle(311);
    if (handle == INVALID_HANDLE_VALUE || !Assert(IsValidBuffer(buffer, count), L"Src\\File", 320))
        return 0;
    DWORD read = 0;
    if (!::ReadFile(handle, buffer, static_cast<DWORD>(count), &read, nullptr))
        ThrowFileException(::GetLastError(), m_path);
    // Reaching the end of the file is no error: the result is then smaller than count, or 0 when
    // nothing was left. Callers needing the full amount must compare, as ReadWholeFile does.
    return static_cast<int>(read);
}

void CNativeFile::Write(const void* buffer, int count) {
    HANDLE handle = RequireHandle(312);
    if (handle == INVALID_HANDLE_VALUE || !Assert(IsValidBuffer(buffer, count), L"Src\\File", 321))
        return;
    DWORD written = 0;
    if (!::WriteFile(handle, buffer, static_cast<DWORD>(count), &written, nullptr))
        ThrowFileException(::GetLastError(), m_path);
}

std::int64_t CNativeFile::GetPosition() const {
    HANDLE handle = RequireHandle(313);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    LONG high = 0;
    // INVALID_SET_FILE_POINTER is also a valid low part; only the last error tells them apart,
    // and SetFilePointer does not clear it on success.
    ::SetLastError(NO_ERROR);
    DWORD low = ::SetFilePointer(handle, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR)
        ThrowFileException(::GetLastError(), m_path);
    return JoinParts(high, low);
}

std::int64_t CNativeFile::Seek(std::int64_t distance, TSeekOrigin origin) {
    HANDLE handle = RequireHandle(314);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    const auto bits = static_cast<std::uint64_t>(distance);
    // The distance is split as a bit pattern, so negative values survive: -1 becomes 0xFFFFFFFF in
    // both halves. SetFilePointer reads the high half as input and overwrites it with the high
    // half of the new position.
    LONG high = static_cast<LONG>(static_cast<DWORD>(bits >> 32));
    LONG low = static_cast<LONG>(static_cast<DWORD>(bits));
    ::SetLastError(NO_ERROR);
    // The origin is handed over by a plain cast, so the TSeekOrigin values must equal the Win32
    // FILE_BEGIN, FILE_CURRENT and FILE_END.
    DWORD newLow = ::SetFilePointer(handle, low, &high, static_cast<DWORD>(origin));
    if (newLow == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR)
        ThrowFileException(::GetLastError(), m_path);
    return JoinParts(high, newLow);
}

void CNativeFile::SetLength(std::int64_t length) {
    HANDLE handle = RequireHandle(315);
    if (handle == INVALID_HANDLE_VALUE || !Assert(length >= 0, L"Src\\File", 322))
        return;
    // SetEndOfFile cuts or extends at the current position, so the seek must come first. The old
    // position is not restored: setting length 10 while at 50 leaves the file at position 10.
    Seek(length, SO_Begin);
    if (!::SetEndOfFile(handle))
        ThrowFileException(::GetLastError(), m_path);
}

std::int64_t CNativeFile::GetLength() const {
    HANDLE handle = RequireHandle(316);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    DWORD high = 0;
    ::SetLastError(NO_ERROR);
    DWORD low = ::GetFileSize(handle, &high);
    // A file of 4294967295 bytes has this same low part, so the last error, cleared beforehand,
    // decides whether the call failed.
    if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR)
        ThrowFileException(::GetLastError(), m_path);
    return JoinParts(static_cast<LONG>(high), low);
}

void CNativeFile::Abort() {
    // Never reports: also a file that is already closed is left alone.
    m_handle.Reset();
    m_path.Empty();
}

void CNativeFile::Flush() {
    HANDLE handle = RequireHandle(317);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    // Windows demands write access for this call, so flushing a file opened only for reading
    // throws.
    if (!::FlushFileBuffers(handle))
        ThrowFileException(::GetLastError(), m_path);
}

void CNativeFile::Close() {
    // Closing twice raises an assertion here, unlike Abort, which accepts a closed file.
    if (RequireHandle(318) == INVALID_HANDLE_VALUE)
        return;
    // The file counts as closed before a failure is reported, so keep the path for the report.
    CUnicodeString path = m_path;
    // Emptied before the handle is closed, so that no other call comes between a failing close and
    // GetLastError.
    m_path.Empty();
    if (!m_handle.Close())
        ThrowFileException(::GetLastError(), path);
}

// ---------------------------------------------------------------------------------------------
// Whole-file helpers

CAnsiString ReadWholeFile(const CUnicodeString& path) {
    // The cast picks the constructor taking flags; a plain int would convert equally well to
    // unsigned and to bool, making the call ambiguous.
    CFile file(path, static_cast<unsigned>(OF_Read | OF_ShareRead));
    const std::int64_t length = file.GetLength();
    // Lengths up to 2147483647 fit the int counts used below. A longer file yields an empty
    // string, and the destructor closes it.
    if (!Assert(length < 0x80000000LL, L"Src\\File", 400))
        return CAnsiString();

    CAnsiString text;
    const int count = static_cast<int>(length);
    if (count > 0) {
        char* bytes = text.GetBuffer(count);
        // A short read throws instead of returning part of the text; the destructor then closes
        // the file.
        if (file.Read(bytes, count) < count)
            ThrowFileException(FE_EndOfFile, file.GetFileName());
        // The string type ends at a zero byte; keep the rest of the file visible.
        for (int i = 0; i < count; ++i) {
            // The bytes "a", 0, "b" become "a b", so the length still equals that of the file.
            if (bytes[i] == 0)
                bytes[i] = ' ';
        }
        text.SetLength(count);
    }
    // Closed explicitly so that a failure reaches the caller as an exception; the destructor would
    // merely report it.
    file.Close();
    return text;
}

void ReadFileLines(const CUnicodeString& path, CArray<CAnsiString>& lines) {
    // Cleared before reading, so if the read throws the caller is left with an empty array and not
    // with old lines.
    lines.DeleteAll();
    const CAnsiString text = ReadWholeFile(path);
    const int length = text.Length();
    // An empty file gives no lines at all, whereas a file holding just one line end gives two
    // empty ones.
    if (length == 0)
        return;

    int start = 0;
    for (int i = 0; i < length; ++i) {
        const char ch = text[i];
        // Line feed, vertical tab, form feed and carriage return each end a line. Bytes from 0x80
        // up are negative or above 0x0D, depending on whether char is signed, and are skipped
        // either way.
        if (ch < 0x0A || ch > 0x0D)
            continue;
        lines.Add(text.Mid(start, i - start));
        // A carriage return with a line feed counts as one end. In "a\r\nb" the return at index 1
        // adds "a", the feed at 2 is skipped, start becomes 3, and "b" is added after the loop.
        if (ch == 0x0D && i + 1 < length && text[i + 1] == 0x0A)
            ++i;
        start = i + 1;
    }
    // The piece after the last line end; empty when the text ends with one.
    lines.Add(text.Mid(start, length - start));
}

void WriteWholeFile(const CUnicodeString& path, const CAnsiString& text) {
    // Create or truncate, others may read; Open keeps the hidden and system bits.
    CFile file(path, static_cast<unsigned>(OF_Create | OF_ShareRead | OF_Write));
    // With empty text this call does nothing, but opening has already truncated or created the
    // file, so the result is an empty file.
    file.Write(text.Ptr(), text.Length());
    // An explicit close lets a failure throw to the caller, who would otherwise take the text as
    // written.
    file.Close();
}

}  // namespace Kst
