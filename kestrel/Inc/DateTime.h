// Points in time (CDateTime) and durations (CTimeSpan).
//
// Both count the 100-nanosecond ticks of the Windows file time, so file times, the system clock
// and stored values need no conversion. A CDateTime is the number of ticks since 1601-01-01
// 00:00 UTC and is never negative; a CTimeSpan is a signed tick count. Ordering is the ordering
// of the tick counts.
//
// Local time: every conversion from or to local calendar values goes through the system's
// LocalFileTimeToFileTime / FileTimeToLocalFileTime, which apply the time zone's current bias
// (not the bias in force at the converted date). Only the time_t conversions leave the local
// calendar values to the runtime library (_localtime64_s, _mktime64) and its time zone rules.
//
// Failure: broken arguments (a calendar value out of range, a negative file time, a null
// pattern) and failed platform conversions are internal errors with the source text "Src\Time"
// (kind 0 for range checks, kind 1 with the Win32 error code for platform calls). When the
// internal error returns instead of throwing, the value concerned is left as it was (or null for
// a new value) and formatting gives the empty string. No operation throws for an ordinary value
// inside the ranges.
//
// Archives: a CDateTime serializes as its 8-byte tick count.
//
// Thread safety: values are plain 8-byte objects; distinct objects may be used from any thread.
// Local-time conversions read the process-wide time zone settings.
#pragma once

#include "KestrelWindows.h"
#include "UnicodeString.h"

namespace Kst {

class CArchive;

// A duration in 100-ns ticks; negative spans are allowed.
class CTimeSpan {
public:
    static constexpr long long TicksPerSecond = 10000000LL;
    static constexpr long long TicksPerMinute = 60 * TicksPerSecond;
    static constexpr long long TicksPerHour = 60 * TicksPerMinute;
    static constexpr long long TicksPerDay = 24 * TicksPerHour;

    constexpr CTimeSpan() : m_ticks(0) {}
    constexpr explicit CTimeSpan(long long ticks) : m_ticks(ticks) {}
    // Days, hours, minutes and seconds added up; no range check, any part may be negative.
    constexpr CTimeSpan(long long days, long long hours, long long minutes, long long seconds)
        : m_ticks(days * TicksPerDay + hours * TicksPerHour + minutes * TicksPerMinute +
                  seconds * TicksPerSecond) {}

    constexpr long long GetTicks() const { return m_ticks; }

    // Whole units of the span, truncated toward zero.
    constexpr long long GetTotalDays() const { return m_ticks / TicksPerDay; }
    constexpr long long GetTotalHours() const { return m_ticks / TicksPerHour; }
    constexpr long long GetTotalMinutes() const { return m_ticks / TicksPerMinute; }
    constexpr long long GetTotalSeconds() const { return m_ticks / TicksPerSecond; }

    // -1, 0 or 1.
    constexpr int Compare(const CTimeSpan& other) const {
        return m_ticks < other.m_ticks ? -1 : (m_ticks > other.m_ticks ? 1 : 0);
    }

    // The text of the span. Characters are copied, except after '%':
    //   %%  a '%'
    //   %D  whole days               %h  whole hours of the span
    //   %H  hours within the day     %m  whole minutes of the span
    //   %M  minutes within the hour  %s  whole seconds of the span
    //   %S  seconds within the minute
    // %H, %M and %S are written with at least two digits and need a span that is not negative
    // (internal error, line 155); the whole-unit forms may be negative. Any other character
    // after '%' (also the end of the pattern) is an internal error (line 199). A null pattern
    // gives the empty string. Example: 1 day 1 h 1 min 1 s with "%D %H:%M:%S" is "1 01:01:01",
    // with "%h" it is "25".
    CUnicodeString Format(const wchar_t* pattern) const;

    CTimeSpan& operator+=(const CTimeSpan& other) {
        m_ticks += other.m_ticks;
        return *this;
    }
    CTimeSpan& operator-=(const CTimeSpan& other) {
        m_ticks -= other.m_ticks;
        return *this;
    }
    friend constexpr CTimeSpan operator+(const CTimeSpan& a, const CTimeSpan& b) {
        return CTimeSpan(a.m_ticks + b.m_ticks);
    }
    friend constexpr CTimeSpan operator-(const CTimeSpan& a, const CTimeSpan& b) {
        return CTimeSpan(a.m_ticks - b.m_ticks);
    }
    friend constexpr CTimeSpan operator-(const CTimeSpan& a) { return CTimeSpan(-a.m_ticks); }

    friend constexpr bool operator==(const CTimeSpan& a, const CTimeSpan& b) {
        return a.m_ticks == b.m_ticks;
    }
    friend constexpr bool operator!=(const CTimeSpan& a, const CTimeSpan& b) {
        return a.m_ticks != b.m_ticks;
    }
    friend constexpr bool operator<(const CTimeSpan& a, const CTimeSpan& b) {
        return a.m_ticks < b.m_ticks;
    }
    friend constexpr bool operator<=(const CTimeSpan& a, const CTimeSpan& b) {
        return a.m_ticks <= b.m_ticks;
    }
    friend constexpr bool operator>(const CTimeSpan& a, const CTimeSpan& b) {
        return a.m_ticks > b.m_ticks;
    }
    friend constexpr bool operator>=(const CTimeSpan& a, const CTimeSpan& b) {
        return a.m_ticks >= b.m_ticks;
    }

private:
    long long m_ticks;
};

// A point in time: 100-ns ticks since 1601-01-01 00:00 UTC, from 0 (NullTime) to
// 0x7FFFFFFFFFFFFFFF (MaxTime).
class CDateTime {
public:
    static constexpr long long MaxTicks = 0x7FFFFFFFFFFFFFFFLL;

    // The null time, 1601-01-01 00:00 UTC.
    constexpr CDateTime() : m_ticks(0) {}
    static constexpr CDateTime NullTime() { return CDateTime(); }
    static constexpr CDateTime MaxTime() { return CDateTime(MaxTicks, 0); }

    // The system clock (GetSystemTimeAsFileTime).
    static CDateTime Now();

    // From local calendar values. Checks year 1601 to 65535, month 1 to 12, day 1 to 31, hour
    // 0 to 23, minute 0 to 59, second 0 to 59 (lines 259 to 264, in that order); a date the
    // system rejects (such as 30 February, or a year past 30827) fails in SystemTimeToFileTime
    // (line 248, kind 1), and the local-to-UTC step in line 233.
    CDateTime(int year, int month, int day, int hour, int minute, int second);

    // From UTC calendar values. Checks year 1601 to 30827, month, day, hour, minute and second as
    // above and milliseconds 0 to 999 (lines 302 to 308, in that order), then as FromSystemTime.
    static CDateTime FromUtc(int year, int month, int day, int hour, int minute, int second,
                             int milliseconds);

    // From a UTC file time; a negative one (high bit set) is an internal error (line 226).
    explicit CDateTime(const FILETIME& utc);
    static CDateTime FromTicks(long long ticks);  // the same for a tick count

    // From a UTC SYSTEMTIME (SystemTimeToFileTime, line 241; the day of week is ignored).
    static CDateTime FromSystemTime(const SYSTEMTIME& utc);
    // From local calendar forms (SystemTimeToFileTime line 248; LocalFileTimeToFileTime
    // line 233).
    static CDateTime FromLocalSystemTime(const SYSTEMTIME& local);
    static CDateTime FromLocalFileTime(const FILETIME& local);
    // From an OLE automation date in local time (VariantTimeToSystemTime, line 362).
    static CDateTime FromOleDate(double oleDate);
    // From a time_t: the runtime library's local time of it (_localtime64_s, line 326), checked
    // and converted as the local-values constructor.
    static CDateTime FromTime64(__time64_t time);

    long long GetTicks() const { return m_ticks; }
    FILETIME ToFileTime() const;
    bool IsNull() const { return m_ticks == 0; }

    // Calendar forms. On a failed conversion (line 393; local: 403, then 386) the output is
    // left untouched.
    void ToSystemTime(SYSTEMTIME& utc) const;
    void ToLocalSystemTime(SYSTEMTIME& local) const;
    void ToLocalFileTime(FILETIME& local) const;
    // The local calendar values as an OLE automation date (SystemTimeToVariantTime, line 418;
    // milliseconds are dropped); 0 on failure.
    double ToOleDate() const;
    // The local calendar values through the runtime library's _mktime64: -1 when the runtime
    // cannot represent the time.
    __time64_t ToTime64() const;

    // The value in UTC as text: a wcsftime pattern in which "%L" also stands for the
    // milliseconds as three digits ("%%L" stays a literal "%L"). A null pattern is an internal
    // error (line 489); an empty one gives the empty string. `language` -1 uses the runtime
    // library's current locale; any other value must be an interface-language index 0 to 69
    // (internal error "Src\ResourceInfo", line 120) and formats in that language's locale
    // (ResourceInfo.h GetLanguageLocaleName) when the system has it installed, else in the
    // current locale. A pattern wcsftime rejects is an internal error (line 567); so is a
    // year directive for a year past 9999, which the runtime library does not write.
    CUnicodeString Format(const wchar_t* pattern, int language = -1) const;
    // The value in local time (FileTimeToLocalFileTime, line 403), formatted as Format with no
    // language.
    CUnicodeString FormatLocal(const wchar_t* pattern) const;
    // FormatLocal("%H:%M:%S "), trailing blank included: the stamp of the diagnostic log.
    CUnicodeString ToString() const;

    // Stores or loads the value as 8 bytes, the tick count's low 32 bits first. A negative loaded
    // value is an internal error (line 226) and leaves the value as it was; a short archive
    // throws as the archive does.
    void Serialize(CArchive& archive);

    // -1, 0 or 1.
    int Compare(const CDateTime& other) const {
        return m_ticks < other.m_ticks ? -1 : (m_ticks > other.m_ticks ? 1 : 0);
    }

    // A result outside NullTime..MaxTime is an internal error (line 226); the value then stays
    // as it was.
    CDateTime& operator+=(const CTimeSpan& span);
    CDateTime& operator-=(const CTimeSpan& span);
    friend CDateTime operator+(CDateTime time, const CTimeSpan& span) { return time += span; }
    friend CDateTime operator-(CDateTime time, const CTimeSpan& span) { return time -= span; }
    friend CTimeSpan operator-(const CDateTime& a, const CDateTime& b) {
        return CTimeSpan(a.m_ticks - b.m_ticks);
    }

    friend bool operator==(const CDateTime& a, const CDateTime& b) {
        return a.m_ticks == b.m_ticks;
    }
    friend bool operator!=(const CDateTime& a, const CDateTime& b) {
        return a.m_ticks != b.m_ticks;
    }
    friend bool operator<(const CDateTime& a, const CDateTime& b) {
        return a.m_ticks < b.m_ticks;
    }
    friend bool operator<=(const CDateTime& a, const CDateTime& b) {
        return a.m_ticks <= b.m_ticks;
    }
    friend bool operator>(const CDateTime& a, const CDateTime& b) {
        return a.m_ticks > b.m_ticks;
    }
    friend bool operator>=(const CDateTime& a, const CDateTime& b) {
        return a.m_ticks >= b.m_ticks;
    }

private:
    constexpr CDateTime(long long ticks, int) : m_ticks(ticks) {}

    long long m_ticks;
};

// The processor clock in MHz, measured against the performance counter over about `milliseconds`.
// Pins the calling thread to the process's lowest-numbered processor meanwhile and restores its
// affinity afterwards, also when an exception passes; failed affinity calls raise through
// CheckLastError.
int MeasureProcessorClock(int milliseconds);

}  // namespace Kst
