// Points in time, durations, their text forms and the processor clock measurement.
#include "DateTime.h"

#include "AnsiString.h"
#include "Archive.h"
#include "Errors.h"
#include "ResourceInfo.h"

#include <intrin.h>
#include <locale.h>
#include <oleauto.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cmath>
#include <ctime>
#include <cwchar>

namespace Kst {

namespace {

const wchar_t kSourceFile[] = L"Src\\Time";

// Joins the two 32-bit halves of a file time. The high half is widened before the shift, because
// shifting a 32-bit value by 32 is undefined; high 1 and low 0 give 4294967296.
long long TicksOf(const FILETIME& time) {
    unsigned long long bits =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<long long>(bits);
}

// Inverse of TicksOf. It only splits the bits and checks nothing, so a negative count survives the
// round trip unchanged.
FILETIME FileTimeOf(long long ticks) {
    unsigned long long bits = static_cast<unsigned long long>(ticks);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(bits & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(bits >> 32);
    return time;
}

bool IsInRange(int value, int low, int high) { return value >= low && value <= high; }

// A file time with the high bit set reads as a negative tick count: never a valid time.
bool CheckTicks(long long ticks) { return Assert(ticks >= 0, kSourceFile, 226); }

// Local file time to a UTC tick count; 0 when the conversion failed.
long long LocalFileTimeToTicks(const FILETIME& local) {
    FILETIME utc;
    // The system applies the time zone offset in force now, not the one on the given date.
    // FileTimeToLocalFileTime, used for the way back, does the same, so the two directions undo
    // each other while that setting stays unchanged.
    if (!AssertLastError(::LocalFileTimeToFileTime(&local, &utc) != 0, kSourceFile, 233))
        return 0;
    long long ticks = TicksOf(utc);
    return CheckTicks(ticks) ? ticks : 0;
}

// Works in two steps: the calendar fields become a file time without any zone shift, and only then
// is that local file time moved to UTC. A date that does not exist, such as 30 February, fails in
// the first step and gives 0.
long long LocalSystemTimeToTicks(const SYSTEMTIME& local) {
    FILETIME localFile;
    if (!AssertLastError(::SystemTimeToFileTime(&local, &localFile) != 0, kSourceFile, 248))
        return 0;
    return LocalFileTimeToTicks(localFile);
}

// The range checks of local calendar values; the first failing one is reported.
bool CheckLocalValues(int year, int month, int day, int hour, int minute, int second) {
    // File times start in 1601, and 65535 is the largest year that fits the WORD field it is later
    // cast to. The system conversion accepts years only up to 30827, so a later one passes here
    // and fails there. Day 31 passes for every month for the same reason.
    return Assert(IsInRange(year, 1601, 65535), kSourceFile, 259) &&
           Assert(IsInRange(month, 1, 12), kSourceFile, 260) &&
           Assert(IsInRange(day, 1, 31), kSourceFile, 261) &&
           Assert(IsInRange(hour, 0, 23), kSourceFile, 262) &&
           Assert(IsInRange(minute, 0, 59), kSourceFile, 263) &&
           Assert(IsInRange(second, 0, 59), kSourceFile, 264);
}

long long LocalValuesToTicks(int year, int month, int day, int hour, int minute, int second) {
    if (!CheckLocalValues(year, month, day, hour, minute, second))
        return 0;
    // Zeroing sets the milliseconds to 0. The day of the week stays 0 too, which does no harm
    // because SystemTimeToFileTime ignores that field.
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    return LocalSystemTimeToTicks(local);
}

// Century years count only when divisible by 400: 2000 and 2024 are leap years, 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Zero-based day of the year, which wcsftime needs for %j, %U and %W.
int DayOfYear(const SYSTEMTIME& time) {
    static const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // The table holds the days before each month of a common year, and the leap day is added only
    // from March on. 1 March 2024 gives 59 + 1 - 1 = 59, then 60; 31 December 2023 gives 334 + 31
    // - 1 = 364.
    int day = kDaysBeforeMonth[(time.wMonth - 1) % 12] + time.wDay - 1;
    if (time.wMonth > 2 && IsLeapYear(time.wYear))
        ++day;
    return day;
}

// The pattern with every "%L" directive replaced by the milliseconds. "%%" stays as it is so
// that an escaped "%%L" still reads as a literal "%L".
CUnicodeString ExpandMilliseconds(const wchar_t* pattern, int milliseconds) {
    // Three digits with leading zeros, so 7 milliseconds become "007" and 45 become "045".
    wchar_t digits[4] = {static_cast<wchar_t>(L'0' + milliseconds / 100 % 10),
                         static_cast<wchar_t>(L'0' + milliseconds / 10 % 10),
                         static_cast<wchar_t>(L'0' + milliseconds % 10), 0};
    CUnicodeString result;
    // Start of the text not yet copied to the result. Ordinary characters and other directives are
    // copied in one piece when the next "%L" or the end is reached.
    const wchar_t* copied = pattern;
    for (const wchar_t* p = pattern; *p != 0; ++p) {
        if (*p != L'%')
            continue;
        // With 45 milliseconds, "%S.%L" first yields "%S." and then "045"; copying resumes after
        // the L.
        if (p[1] == L'L') {
            result.Append(copied, static_cast<int>(p - copied));
            result.Append(digits, 3);
            copied = p + 2;
        }
        // Steps over the character after the '%', so the second half of "%%" is not taken for the
        // start of a directive. A '%' at the very end is not stepped over, or the loop's own
        // increment would pass the terminator.
        if (p[1] != 0)
            ++p;
    }
    result += copied;
    return result;
}

// wcsftime into a buffer that grows while the runtime reports that the text does not fit.
// A runtime-library locale for an interface language, freed with the object; null when the
// runtime knows neither of its names. msvcrt.dll (Wine's too) predates locale names such as
// "de-DE" and takes the English "language_country" form instead.
class CRuntimeLocale {
public:
    // Tries the locale name first and builds the longer English form, such as "German_Germany",
    // only when the runtime refuses it. If both fail, Get returns null and CDateTime::Format falls
    // back to the current locale.
    explicit CRuntimeLocale(int language) {
        m_locale = Create(GetLanguageLocaleName(language));
        if (m_locale)
            return;
        const LCID locale = MAKELCID(GetLanguageId(language), SORT_DEFAULT);
        const CUnicodeString english = LocaleInfo(locale, LOCALE_SENGLANGUAGE);
        const CUnicodeString country = LocaleInfo(locale, LOCALE_SENGCOUNTRY);
        if (!english.IsEmpty() && !country.IsEmpty())
            m_locale = Create(english + L"_" + country);
    }
    ~CRuntimeLocale() {
        if (m_locale)
            ::_free_locale(m_locale);
    }
    // The object owns its locale; a copy would free the same one a second time.
    CRuntimeLocale(const CRuntimeLocale&) = delete;
    CRuntimeLocale& operator=(const CRuntimeLocale&) = delete;

    _locale_t Get() const { return m_locale; }

private:
    static _locale_t Create(const CUnicodeString& name) {
        // An empty name would ask the runtime for the user's default locale instead of failing, so
        // it is turned into null here.
        if (name.IsEmpty())
            return nullptr;
        const CAnsiString narrow(name);
        return ::_create_locale(LC_ALL, narrow.Ptr());
    }

    static CUnicodeString LocaleInfo(LCID locale, LCTYPE type) {
        wchar_t buffer[128];
        const int length = ::GetLocaleInfoW(locale, type, buffer, 128);
        // The returned length includes the terminator: 0 means failure and 1 an empty value, and
        // both give an empty string.
        return length > 1 ? CUnicodeString(buffer, length - 1) : CUnicodeString();
    }

    _locale_t m_locale = nullptr;
};

// `locale` null: the current locale.
CUnicodeString FormatRecord(const CUnicodeString& pattern, const std::tm& record,
                            _locale_t locale = nullptr) {
    // Only a first guess, with some room for directives that expand: a pattern of 40 characters
    // starts at 52. The loop corrects it when the text turns out longer.
    int size = std::max(48, pattern.Length() + 12);
    CUnicodeString result;
    for (;;) {
        wchar_t* buffer = result.GetBuffer(size);
        // A return of 0 does not say why nothing was written, so errno is cleared first. An ERANGE
        // left by an earlier call would otherwise look like a short buffer and keep the loop
        // growing.
        errno = 0;
        size_t written =
            locale ? ::_wcsftime_l(buffer, static_cast<size_t>(size), pattern.Ptr(), &record, locale)
                   : std::wcsftime(buffer, static_cast<size_t>(size), pattern.Ptr(), &record);
        // A count that fills the whole buffer leaves no room for the terminator: some runtimes
        // return it for a cut text instead of reporting ERANGE.
        bool cut = written >= static_cast<size_t>(size);
        if (written > 0 && !cut) {
            result.SetLength(static_cast<int>(written));
            return result;
        }
        // Nothing was written and space was not the reason, so a larger buffer would not help.
        // Without this exit the loop would not end.
        if (!cut && errno != ERANGE) {
            result.SetLength(0);
            Assert(false, kSourceFile, 567);
            return CUnicodeString();
        }
        // Grows by a quarter: 48, 60, 75 and so on. As the size starts at 48 or more, the step is
        // never 0.
        size += size / 4;
    }
}

// Two digits at least; the parts of a negative span have no such form.
void AppendTwoDigits(CUnicodeString& text, long long value) {
    // A negative value is reported and adds nothing to the text. Values of 100 and more would keep
    // all their digits; 5 becomes "05".
    if (!Assert(value >= 0, kSourceFile, 155))
        return;
    CUnicodeString digits = Int64ToString(value);
    if (!Assert(!digits.IsEmpty(), kSourceFile, 157))
        return;
    if (digits.Length() < 2)
        text += L'0';
    text += digits;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CTimeSpan

CUnicodeString CTimeSpan::Format(const wchar_t* pattern) const {
    CUnicodeString text;
    if (!pattern)
        return text;
    // Upper-case %H, %M and %S give the part left within the next larger unit, lower-case %h, %m
    // and %s the whole span in that unit. For 90061 seconds, %D gives 1, %H, %M and %S each give
    // 01, %h gives 25, %m 1501 and %s 90061.
    for (const wchar_t* p = pattern; *p != 0; ++p) {
        if (*p != L'%') {
            text += *p;
            continue;
        }
        wchar_t directive = p[1];
        switch (directive) {
        case L'%':
            text += L'%';
            break;
        // Division truncates toward zero, and the lower-case totals and %D can carry a minus sign.
        // For -90 seconds %m gives -1, while %M passes -1 to AppendTwoDigits, which writes
        // nothing.
        case L'D':
            text += Int64ToString(m_ticks / TicksPerDay);
            break;
        case L'H':
            AppendTwoDigits(text, m_ticks / TicksPerHour % 24);
            break;
        case L'M':
            AppendTwoDigits(text, m_ticks / TicksPerMinute % 60);
            break;
        case L'S':
            AppendTwoDigits(text, m_ticks / TicksPerSecond % 60);
            break;
        case L'h':
            text += Int64ToString(m_ticks / TicksPerHour);
            break;
        case L'm':
            text += Int64ToString(m_ticks / TicksPerMinute);
            break;
        case L's':
            text += Int64ToString(m_ticks / TicksPerSecond);
            break;
        default:
            // An unknown directive is reported and dropped from the output together with its '%'.
            // A '%' at the end of the pattern also lands here, with directive 0.
            Assert(false, kSourceFile, 199);
            break;
        }
        if (directive == 0)
            break;  // a '%' at the very end: never read past the terminator
        ++p;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// CDateTime: construction

CDateTime CDateTime::Now() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return CDateTime(TicksOf(now), 0);
}

// The values are local time, while the stored ticks are UTC. If a check or conversion fails, the
// object holds 0, the null time.
CDateTime::CDateTime(int year, int month, int day, int hour, int minute, int second)
    : m_ticks(LocalValuesToTicks(year, month, day, hour, minute, second)) {}

// Starts as the null time, so a file time with its high bit set leaves a valid object behind.
CDateTime::CDateTime(const FILETIME& utc) : m_ticks(0) {
    long long ticks = TicksOf(utc);
    if (CheckTicks(ticks))
        m_ticks = ticks;
}

// Goes through the FILETIME constructor for its sign check: a negative count gives the null time.
CDateTime CDateTime::FromTicks(long long ticks) { return CDateTime(FileTimeOf(ticks)); }

CDateTime CDateTime::FromUtc(int year, int month, int day, int hour, int minute, int second,
                             int milliseconds) {
    // The && chain stops at the first value out of range. 30827 is the last year the system's
    // calendar conversion accepts. The length of the month is not checked here; FromSystemTime
    // rejects 31 April when the system refuses it.
    bool valid = Assert(IsInRange(year, 1601, 30827), kSourceFile, 302) &&
                 Assert(IsInRange(month, 1, 12), kSourceFile, 303) &&
                 Assert(IsInRange(day, 1, 31), kSourceFile, 304) &&
                 Assert(IsInRange(hour, 0, 23), kSourceFile, 305) &&
                 Assert(IsInRange(minute, 0, 59), kSourceFile, 306) &&
                 Assert(IsInRange(second, 0, 59), kSourceFile, 307) &&
                 Assert(IsInRange(milliseconds, 0, 999), kSourceFile, 308);
    if (!valid)
        return CDateTime();
    SYSTEMTIME utc = {};
    utc.wYear = static_cast<WORD>(year);
    utc.wMonth = static_cast<WORD>(month);
    utc.wDay = static_cast<WORD>(day);
    utc.wHour = static_cast<WORD>(hour);
    utc.wMinute = static_cast<WORD>(minute);
    utc.wSecond = static_cast<WORD>(second);
    utc.wMilliseconds = static_cast<WORD>(milliseconds);
    return FromSystemTime(utc);
}

CDateTime CDateTime::FromSystemTime(const SYSTEMTIME& utc) {
    FILETIME file;
    if (!AssertLastError(::SystemTimeToFileTime(&utc, &file) != 0, kSourceFile, 241))
        return CDateTime();
    return CDateTime(file);
}

CDateTime CDateTime::FromLocalSystemTime(const SYSTEMTIME& local) {
    // Both local conversions return 0 on failure, so the caller gets the null time and no separate
    // error result.
    return CDateTime(LocalSystemTimeToTicks(local), 0);
}

CDateTime CDateTime::FromLocalFileTime(const FILETIME& local) {
    return CDateTime(LocalFileTimeToTicks(local), 0);
}

CDateTime CDateTime::FromOleDate(double oleDate) {
    SYSTEMTIME local;
    // An OLE date counts days from 30 December 1899 and carries no time zone, so it is read as
    // local time: 2.5 is noon on 1 January 1900. Dates before 1601 exist in that form but then
    // fail in the file time conversion and give the null time.
    if (!AssertLastError(::VariantTimeToSystemTime(oleDate, &local) != 0, kSourceFile, 362))
        return CDateTime();
    return FromLocalSystemTime(local);
}

CDateTime CDateTime::FromTime64(__time64_t time) {
    std::tm local = {};
    if (!AssertLastError(::_localtime64_s(&local, &time) == 0, kSourceFile, 326))
        return CDateTime();
    // std::tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 0 become January
    // 2024. The result has whole seconds only.
    return CDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec);
}

// ---------------------------------------------------------------------------------------------
// CDateTime: calendar forms

FILETIME CDateTime::ToFileTime() const { return FileTimeOf(m_ticks); }

// The caller's structure is written only after the conversion succeeded; on failure it keeps its
// former content. The two local variants below follow the same rule.
void CDateTime::ToSystemTime(SYSTEMTIME& utc) const {
    FILETIME file = ToFileTime();
    SYSTEMTIME result;
    if (AssertLastError(::FileTimeToSystemTime(&file, &result) != 0, kSourceFile, 393))
        utc = result;
}

void CDateTime::ToLocalFileTime(FILETIME& local) const {
    FILETIME file = ToFileTime();
    FILETIME result;
    if (AssertLastError(::FileTimeToLocalFileTime(&file, &result) != 0, kSourceFile, 403))
        local = result;
}

void CDateTime::ToLocalSystemTime(SYSTEMTIME& local) const {
    // The zone shift must come before the split into fields, since it can change the day, month or
    // year.
    FILETIME file = ToFileTime();
    FILETIME localFile;
    if (!AssertLastError(::FileTimeToLocalFileTime(&file, &localFile) != 0, kSourceFile, 403))
        return;
    SYSTEMTIME result;
    if (AssertLastError(::FileTimeToSystemTime(&localFile, &result) != 0, kSourceFile, 386))
        local = result;
}

double CDateTime::ToOleDate() const {
    // Zeroed because ToLocalSystemTime leaves its argument untouched on failure, and the next call
    // would otherwise read indeterminate values.
    SYSTEMTIME local = {};
    ToLocalSystemTime(local);
    double result = 0;
    if (!AssertLastError(::SystemTimeToVariantTime(&local, &result) != 0, kSourceFile, 418))
        return 0;
    return result;
}

__time64_t CDateTime::ToTime64() const {
    SYSTEMTIME local = {};
    ToLocalSystemTime(local);
    std::tm record = {};
    // The reverse of the offsets in FromTime64. The fields must be local time, because _mktime64
    // reads them that way and does the shift to UTC itself. The day of the week and of the year
    // can stay 0, as it ignores them on input.
    record.tm_year = local.wYear - 1900;
    record.tm_mon = local.wMonth - 1;
    record.tm_mday = local.wDay;
    record.tm_hour = local.wHour;
    record.tm_min = local.wMinute;
    record.tm_sec = local.wSecond;
    // The runtime decides whether daylight saving applies at that date.
    record.tm_isdst = -1;
    // Milliseconds are lost, and a time before 1970 gives -1.
    return ::_mktime64(&record);
}

// ---------------------------------------------------------------------------------------------
// CDateTime: text

CUnicodeString CDateTime::Format(const wchar_t* pattern, int language) const {
    if (!Assert(pattern != nullptr, kSourceFile, 489))
        return CUnicodeString();
    // An empty pattern would make wcsftime write nothing, which FormatRecord reports as a failure,
    // so it is answered here.
    if (*pattern == 0)
        return CUnicodeString();

    // The ticks are formatted as they stand, in UTC. FormatLocal depends on this: it passes in
    // ticks already shifted to local time.
    FILETIME file = ToFileTime();
    SYSTEMTIME utc;
    if (!AssertLastError(::FileTimeToSystemTime(&file, &utc) != 0, kSourceFile, 497))
        return CUnicodeString();
    std::tm record = {};
    record.tm_year = utc.wYear - 1900;
    record.tm_mon = utc.wMonth - 1;
    record.tm_mday = utc.wDay;
    record.tm_hour = utc.wHour;
    record.tm_min = utc.wMinute;
    record.tm_sec = utc.wSecond;
    // Unlike mktime, wcsftime does not work out the day of the week or of the year, so both must
    // be filled in for directives such as %a and %j.
    record.tm_wday = utc.wDayOfWeek;
    record.tm_yday = DayOfYear(utc);

    // "%L" is not a wcsftime directive, so it has to be replaced by digits before the pattern gets
    // there.
    CUnicodeString expanded = ExpandMilliseconds(pattern, utc.wMilliseconds);

    // A language whose locale the system lacks formats in the current locale, and so does one
    // the runtime library cannot make a locale of.
    if (language != -1 && IsLanguageInstalled(language)) {
        // Must outlive the FormatRecord call that uses its handle; it is freed on leaving this
        // block.
        const CRuntimeLocale locale(language);
        if (locale.Get())
            return FormatRecord(expanded, record, locale.Get());
    }
    return FormatRecord(expanded, record);
}

CUnicodeString CDateTime::FormatLocal(const wchar_t* pattern) const {
    FILETIME local;
    FILETIME file = ToFileTime();
    if (!AssertLastError(::FileTimeToLocalFileTime(&file, &local) != 0, kSourceFile, 403))
        return CUnicodeString();
    // A local time past the largest time reads as negative; format it as its bits say.
    CDateTime shifted;
    // Set directly, because the constructors and FromTicks would turn a negative count into the
    // null time. The object serves only this one call, as its ticks are not UTC.
    shifted.m_ticks = TicksOf(local);
    return shifted.Format(pattern);
}

CUnicodeString CDateTime::ToString() const { return FormatLocal(L"%H:%M:%S "); }

// ---------------------------------------------------------------------------------------------
// CDateTime: archives

void CDateTime::Serialize(CArchive& archive) {
    if (archive.IsLoading()) {
        // The low half comes first, then the high half, matching the order written below. Changing
        // either side alone would make stored times unreadable.
        std::uint32_t low = static_cast<std::uint32_t>(archive.ReadInt32());
        std::uint32_t high = static_cast<std::uint32_t>(archive.ReadInt32());
        FILETIME file;
        file.dwLowDateTime = low;
        file.dwHighDateTime = high;
        // A stored value with its top bit set is reported, and the object keeps the time it had
        // before loading.
        long long ticks = TicksOf(file);
        if (CheckTicks(ticks))
            m_ticks = ticks;
        return;
    }
    unsigned long long bits = static_cast<unsigned long long>(m_ticks);
    archive.WriteInt32(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits & 0xFFFFFFFFu)));
    archive.WriteInt32(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32)));
}

// ---------------------------------------------------------------------------------------------
// CDateTime: arithmetic

CDateTime& CDateTime::operator+=(const CTimeSpan& span) {
    // Unsigned arithmetic wraps instead of overflowing: any result past the largest time or
    // before the null time then reads as negative.
    long long result = static_cast<long long>(static_cast<unsigned long long>(m_ticks) +
                                              static_cast<unsigned long long>(span.GetTicks()));
    // A result out of range is reported and the time stays as it was, rather than being clamped.
    if (CheckTicks(result))
        m_ticks = result;
    return *this;
}

CDateTime& CDateTime::operator-=(const CTimeSpan& span) {
    long long result = static_cast<long long>(static_cast<unsigned long long>(m_ticks) -
                                              static_cast<unsigned long long>(span.GetTicks()));
    // Taking 7 ticks from a time of 5 gives -2, so the time remains 5.
    if (CheckTicks(result))
        m_ticks = result;
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Processor clock

namespace {

// Puts the thread's affinity back when the measurement ends, however it ends.
class CThreadAffinityRestorer {
public:
    explicit CThreadAffinityRestorer(DWORD_PTR previous) : m_previous(previous) {}
    ~CThreadAffinityRestorer() {
        // 0 means the affinity was not changed, either because there was no process mask or
        // because setting it failed, so there is nothing to put back.
        if (m_previous != 0)
            ::SetThreadAffinityMask(::GetCurrentThread(), m_previous);
    }
    CThreadAffinityRestorer(const CThreadAffinityRestorer&) = delete;
    CThreadAffinityRestorer& operator=(const CThreadAffinityRestorer&) = delete;

private:
    DWORD_PTR m_previous;
};

long long ReadPerformanceCounter() {
    LARGE_INTEGER value;
    ::QueryPerformanceCounter(&value);
    return value.QuadPart;
}

// Keeps the processor busy (so that power saving does not lower its clock) until `milliseconds`
// of performance-counter time have passed.
void SpinFor(long long milliseconds, long long frequency) {
    // Volatile keeps the compiler from removing the counting loop as having no effect.
    volatile long long counter = 0;
    long long start = ReadPerformanceCounter();
    for (;;) {
        for (int i = 0; i < 1000000; ++i)
            counter = counter + 1;
        // Compares by multiplying both sides, so no fraction is lost to division. At 10000000
        // counts a second, 50 milliseconds are over once 500000 counts have passed. The test
        // follows a full batch, so even a wait of 0 runs one.
        if ((ReadPerformanceCounter() - start) * 1000 >= milliseconds * frequency)
            return;
    }
}

// One moment read on both clocks: Counter from the performance counter, Stamp from the processor's
// time-stamp counter.
struct CClockSample {
    long long Counter;
    unsigned long long Stamp;
};

// The pair read closest together of ten tries; a fresh time slice first makes an interruption
// between the reads unlikely.
CClockSample TakeClockSample() {
    CClockSample best = {0, 0};
    // The largest possible value, so the first try is accepted and replaces the zero sample.
    unsigned long long bestSpread = ~0ull;
    for (int attempt = 0; attempt < 10; ++attempt) {
        ::SwitchToThread();
        unsigned long long before = __rdtsc();
        long long counter = ReadPerformanceCounter();
        unsigned long long after = __rdtsc();
        if (after - before < bestSpread) {
            bestSpread = after - before;
            best.Counter = counter;
            // The counter was read somewhere between the two stamps, so their midpoint is the best
            // estimate: 1000 and 1040 give 1020. Halving the difference avoids overflow in a sum.
            best.Stamp = before + (after - before) / 2;
        }
    }
    return best;
}

}  // namespace

int MeasureProcessorClock(int milliseconds) {
    // One processor only: time-stamp counters of different processors need not agree.
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    CheckLastError(::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask) != 0);
    DWORD_PTR previous = 0;
    if (processMask != 0) {
        // Isolates the lowest set bit, so 1100 in binary gives 0100. The processor must come from
        // the process mask, as a thread cannot be bound outside it.
        DWORD_PTR lowest = processMask & (~processMask + 1);
        previous = ::SetThreadAffinityMask(::GetCurrentThread(), lowest);
        CheckLastError(previous != 0);
    }
    CThreadAffinityRestorer restorer(previous);

    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    // Half the requested time, rounded up: 101 gives 51. Widening first keeps the + 1 from
    // overflowing at INT_MAX.
    long long halfWait = (static_cast<long long>(milliseconds) + 1) / 2;

    // This first half only brings the processor up to speed and is not measured. The second half,
    // between the two samples, is the interval the result comes from.
    SpinFor(halfWait, frequency.QuadPart);
    CClockSample first = TakeClockSample();
    SpinFor(halfWait, frequency.QuadPart);
    CClockSample second = TakeClockSample();

    double stampTicks = static_cast<double>(second.Stamp - first.Stamp);
    double counterTicks = static_cast<double>(second.Counter - first.Counter) * 1000000.0;
    // Avoids dividing by zero when both samples hold the same counter value.
    if (counterTicks == 0)
        counterTicks = 1;
    // Stamps per counter tick times ticks per second, scaled to millions. 75000000 stamps over
    // 250000 ticks at 10000000 ticks a second give 3000.
    double megahertz = stampTicks * static_cast<double>(frequency.QuadPart) / counterTicks;
    // Converting a double beyond the int range is undefined, so the value is capped first.
    if (megahertz >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(std::floor(megahertz + 0.5));
}

}  // namespace Kst
