/*
 * Tests times held as a signed 64-bit count of 100-nanosecond ticks since 1601-01-01 UTC, together
 * with time spans, their text, the archive form and a processor clock measurement. UTC cases
 * compare with fixed numbers, while local cases work out their expectation through system or
 * runtime calls. Refused input is recognised by the source name, line and kind inside a thrown
 * CInternalError pointer, so the line numbers in the tables are part of what is tested. Several
 * tests also check that a refused operation leaves the old value in place.
 */
#include "Archive.h"
#include "Errors.h"
#include "MemoryFile.h"
#include "DateTime.h"
#include "UnicodeString.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <oleauto.h>

#include <climits>
#include <ctime>
#include <functional>
#include <string>

using namespace Kst;

namespace {

using KstTest::ExpectInternalError;

const wchar_t kTime[] = L"Src\\Time";

// Runs `action` and expects the internal error of `line` in Src\Time with the given kind.
void ExpectTimeError(int line, int kind, const std::function<void()>& action,
                     const char* row = "") {
    // Only CInternalError is caught here; an exception of another type leaves the helper and fails
    // the calling test.
    try {
        action();
        ADD_FAILURE() << row << ": no internal error";
    } catch (CInternalError* error) {
        EXPECT_STREQ(kTime, error->GetFile()) << row;
        EXPECT_EQ(line, error->GetLine()) << row;
        EXPECT_EQ(kind, error->GetKind()) << row;
        // The error was thrown as a pointer, so the handler that ends its journey has to delete
        // it.
        delete error;
    }
}

// What the system itself makes of a UTC tick count in local time.
SYSTEMTIME SystemLocalTimeOf(long long ticks) {
    FILETIME utc = CDateTime::FromTicks(ticks).ToFileTime();
    FILETIME local;
    SYSTEMTIME result = {};
    // This call applies the offset in force now, not the one that held on the given date. A summer
    // and a winter time therefore get the same offset, and the tested conversions are expected to
    // agree with that.
    EXPECT_TRUE(::FileTimeToLocalFileTime(&utc, &local));
    EXPECT_TRUE(::FileTimeToSystemTime(&local, &result));
    return result;
}

// The inverse of SystemLocalTimeOf, going through the same current offset and ending in UTC ticks.
long long SystemTicksOfLocal(const SYSTEMTIME& local) {
    FILETIME localFile;
    FILETIME utc;
    EXPECT_TRUE(::SystemTimeToFileTime(&local, &localFile));
    EXPECT_TRUE(::LocalFileTimeToFileTime(&localFile, &utc));
    return CDateTime(utc).GetTicks();
}

// Performs no checks, so impossible dates such as 30 February can be built on purpose.
// Milliseconds and day of week stay 0; the conversion to a file time ignores the day of week.
// Arguments must fit in 16 bits, since the casts would silently cut them.
SYSTEMTIME MakeSystemTime(int year, int month, int day, int hour, int minute, int second) {
    SYSTEMTIME time = {};
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = static_cast<WORD>(second);
    return time;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// UTC calendar values and file times

TEST(DateTime, UtcCalendarValuesAndTicks) {
    // The ticks can be checked by hand. The end of 1601 is 365 days of 864000000000 ticks, less
    // the 10000 ticks of one millisecond: 315359999990000. For 1 March 1900 the count is 299 * 365
    // + 72 leap days + 59 = 109266 days; treating 1900 as a leap year would add a day.
    struct Row {
        const char* name;
        int year, month, day, hour, minute, second, milliseconds;
        int dayOfWeek;
        long long ticks;
    } rows[] = {
        {"1601 start", 1601, 1, 1, 0, 0, 0, 0, 1, 0},
        {"1601 end", 1601, 12, 31, 23, 59, 59, 999, 1, 315359999990000LL},
        {"1900 not leap", 1900, 3, 1, 0, 0, 0, 0, 4, 94405824000000000LL},
        {"unix epoch", 1970, 1, 1, 0, 0, 0, 0, 4, 116444736000000000LL},
        {"2000 leap day", 2000, 2, 29, 12, 0, 0, 0, 2, 125962992000000000LL},
        {"2024 leap day", 2024, 2, 29, 13, 5, 9, 7, 4, 133536855090070000LL},
        {"9999", 9999, 12, 31, 23, 59, 59, 999, 5, 2650467743999990000LL},
        {"last year", 30827, 12, 31, 23, 59, 59, 999, 5, 9223149887999990000LL},
    };
    for (const Row& row : rows) {
        CDateTime time = CDateTime::FromUtc(row.year, row.month, row.day, row.hour, row.minute,
                                            row.second, row.milliseconds);
        EXPECT_EQ(row.ticks, time.GetTicks()) << row.name;

        // The day of week was never passed to FromUtc, so a right value here must have been worked
        // out from the date. It counts from Sunday as 0.
        SYSTEMTIME back = {};
        time.ToSystemTime(back);
        EXPECT_EQ(row.year, back.wYear) << row.name;
        EXPECT_EQ(row.month, back.wMonth) << row.name;
        EXPECT_EQ(row.day, back.wDay) << row.name;
        EXPECT_EQ(row.hour, back.wHour) << row.name;
        EXPECT_EQ(row.minute, back.wMinute) << row.name;
        EXPECT_EQ(row.second, back.wSecond) << row.name;
        EXPECT_EQ(row.milliseconds, back.wMilliseconds) << row.name;
        EXPECT_EQ(row.dayOfWeek, back.wDayOfWeek) << row.name;

        // Goes back to ticks by both other routes, calendar fields and file time, to show that
        // neither loses anything.
        EXPECT_EQ(row.ticks, CDateTime::FromSystemTime(back).GetTicks()) << row.name;
        FILETIME file = time.ToFileTime();
        EXPECT_EQ(row.ticks, CDateTime(file).GetTicks()) << row.name;
    }
}

TEST(DateTime, ConstantsAndFileTimeHalves) {
    EXPECT_EQ(0, CDateTime().GetTicks());
    EXPECT_TRUE(CDateTime::NullTime().IsNull());
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFLL, CDateTime::MaxTime().GetTicks());

    // All digits differ, so swapped halves would show, and the low half has its top bit set, which
    // exposes a sign extended into the high half.
    FILETIME file = CDateTime::FromTicks(0x0123456789ABCDEFLL).ToFileTime();
    EXPECT_EQ(0x89ABCDEFu, file.dwLowDateTime);
    EXPECT_EQ(0x01234567u, file.dwHighDateTime);

    // The largest count ends in 4775807 ticks within its last second, which is 0.4775807 s.
    // Milliseconds are cut, not rounded, giving 477.
    SYSTEMTIME largest = {};
    CDateTime::MaxTime().ToSystemTime(largest);
    EXPECT_EQ(30828, largest.wYear);
    EXPECT_EQ(9, largest.wMonth);
    EXPECT_EQ(14, largest.wDay);
    EXPECT_EQ(2, largest.wHour);
    EXPECT_EQ(48, largest.wMinute);
    EXPECT_EQ(5, largest.wSecond);
    EXPECT_EQ(477, largest.wMilliseconds);
}

TEST(DateTime, NowFollowsTheSystemClock) {
    FILETIME before;
    // Reading the clock on both sides brackets Now without assuming a resolution. Equality is
    // allowed because the clock may not advance between the calls.
    FILETIME after;
    ::GetSystemTimeAsFileTime(&before);
    CDateTime now = CDateTime::Now();
    ::GetSystemTimeAsFileTime(&after);
    EXPECT_LE(CDateTime(before), now);
    EXPECT_LE(now, CDateTime(after));
}

TEST(DateTime, NegativeFileTimesAreInternalErrors) {
    ExpectTimeError(226, 0, [] { CDateTime::FromTicks(-1); });
    // The top bit of the high half is the sign bit of the joined 64-bit count, so this file time
    // reads as negative.
    FILETIME negative = {0, 0x80000000u};
    // The variable needs a name: `CDateTime(negative);` would declare a default time called
    // `negative` and never convert the file time.
    ExpectTimeError(226, 0, [&] { CDateTime time(negative); });
}

TEST(DateTime, CalendarRangeChecks) {
    // Each row breaks a single field, so the expected line tells which check refused it. Days are
    // checked against 1 to 31 whatever the month; shorter months are left to the conversion.
    struct Row {
        const char* name;
        int year, month, day, hour, minute, second;
        int localLine;
    } local[] = {
        {"year 1600", 1600, 1, 1, 0, 0, 0, 259}, {"year 65536", 65536, 1, 1, 0, 0, 0, 259},
        {"month 0", 2000, 0, 1, 0, 0, 0, 260},   {"month 13", 2000, 13, 1, 0, 0, 0, 260},
        {"day 0", 2000, 1, 0, 0, 0, 0, 261},     {"day 32", 2000, 1, 32, 0, 0, 0, 261},
        {"hour -1", 2000, 1, 1, -1, 0, 0, 262},  {"hour 24", 2000, 1, 1, 24, 0, 0, 262},
        {"minute 60", 2000, 1, 1, 0, 60, 0, 263}, {"second 60", 2000, 1, 1, 0, 0, 60, 264},
        {"second -1", 2000, 1, 1, 0, 0, -1, 264},
    };
    for (const Row& row : local) {
        ExpectTimeError(row.localLine, 0, [&] {
            CDateTime time(row.year, row.month, row.day, row.hour, row.minute, row.second);
        }, row.name);
    }

    // FromUtc has its own checks, with milliseconds added and a tighter year limit: 30828 is
    // refused here, while the local constructor lets years up to 65535 through to the conversion.
    struct UtcRow {
        const char* name;
        int year, month, day, hour, minute, second, milliseconds;
        int line;
    } utc[] = {
        {"year 1600", 1600, 1, 1, 0, 0, 0, 0, 302},  {"year 30828", 30828, 1, 1, 0, 0, 0, 0, 302},
        {"month 13", 2000, 13, 1, 0, 0, 0, 0, 303},  {"day 32", 2000, 1, 32, 0, 0, 0, 0, 304},
        {"hour 24", 2000, 1, 1, 24, 0, 0, 0, 305},   {"minute 60", 2000, 1, 1, 0, 60, 0, 0, 306},
        {"second 60", 2000, 1, 1, 0, 0, 60, 0, 307}, {"ms 1000", 2000, 1, 1, 0, 0, 0, 1000, 308},
        {"ms -1", 2000, 1, 1, 0, 0, 0, -1, 308},
    };
    for (const UtcRow& row : utc) {
        ExpectTimeError(row.line, 0, [&] {
            CDateTime::FromUtc(row.year, row.month, row.day, row.hour, row.minute, row.second,
                               row.milliseconds);
        }, row.name);
    }
}

TEST(DateTime, DatesTheSystemRejectsFailInTheConversion) {
    // Inside the ranges checked first, but not a date: the platform call reports it.
    ExpectTimeError(248, 1, [] { CDateTime time(2023, 6, 31, 0, 0, 0); }, "31 Jun");
    // 40000 passes the local year check but lies beyond 30827, the last year the system converts,
    // so the error comes from the conversion line and has kind 1 instead of 0.
    ExpectTimeError(248, 1, [] { CDateTime time(40000, 1, 1, 0, 0, 0); }, "year 40000");
    ExpectTimeError(241, 1, [] { CDateTime::FromUtc(2023, 4, 31, 0, 0, 0, 0); }, "31 Apr");
    // Reports the same line as the local constructor, whereas the UTC case above has a conversion
    // line of its own.
    ExpectTimeError(248, 1, [] {
        CDateTime::FromLocalSystemTime(MakeSystemTime(2023, 2, 30, 0, 0, 0));
    }, "local 30 Feb");
}

// ---------------------------------------------------------------------------------------------
// Local time: expected values come from the same system calls, so any time zone will do

TEST(DateTime, LocalCalendarValues) {
    struct Row {
        const char* name;
        int year, month, day, hour, minute, second;
    } rows[] = {
        {"winter", 2021, 1, 15, 10, 20, 30},
        {"summer", 2021, 7, 15, 23, 59, 59},
        {"leap day", 2020, 2, 29, 0, 0, 0},
        {"far", 9000, 12, 31, 12, 0, 0},
    };
    for (const Row& row : rows) {
        SYSTEMTIME local = MakeSystemTime(row.year, row.month, row.day, row.hour, row.minute,
                                          row.second);
        // The constructor and FromLocalSystemTime must both arrive at this system result, so they
        // cannot drift apart unnoticed.
        long long expected = SystemTicksOfLocal(local);
        CDateTime time(row.year, row.month, row.day, row.hour, row.minute, row.second);
        EXPECT_EQ(expected, time.GetTicks()) << row.name;
        EXPECT_EQ(expected, CDateTime::FromLocalSystemTime(local).GetTicks()) << row.name;

        SYSTEMTIME back = {};
        time.ToLocalSystemTime(back);
        // Compares with the system's own way back, not with the row, so that each direction is
        // judged against its platform counterpart.
        SYSTEMTIME system = SystemLocalTimeOf(expected);
        EXPECT_EQ(system.wYear, back.wYear) << row.name;
        EXPECT_EQ(system.wMonth, back.wMonth) << row.name;
        EXPECT_EQ(system.wDay, back.wDay) << row.name;
        EXPECT_EQ(system.wHour, back.wHour) << row.name;
        EXPECT_EQ(system.wMinute, back.wMinute) << row.name;
        EXPECT_EQ(system.wSecond, back.wSecond) << row.name;

        // Only the round trip is checked here: the local file time itself depends on the machine's
        // zone, but turning it back must give the starting ticks.
        FILETIME localFile = {};
        time.ToLocalFileTime(localFile);
        EXPECT_EQ(expected, CDateTime::FromLocalFileTime(localFile).GetTicks()) << row.name;
    }
}

TEST(DateTime, OleDates) {
    // 2.0 is 1900-01-01 00:00 and the fraction is the time of day, in local time.
    CDateTime newYear1900(1900, 1, 1, 0, 0, 0);
    EXPECT_EQ(newYear1900, CDateTime::FromOleDate(2.0));
    // 1 January 2000 is day 36526 counted from 30 December 1899, and 6 of 24 hours add 0.25. That
    // fraction is exact in binary, so the way back can be compared for equality.
    CDateTime morning(2000, 1, 1, 6, 0, 0);
    EXPECT_DOUBLE_EQ(36526.25, morning.ToOleDate());
    EXPECT_EQ(morning, CDateTime::FromOleDate(36526.25));

    // Ten billion days lie far past the year 9999, where OLE dates end, so the conversion fails.
    ExpectTimeError(362, 1, [] { CDateTime::FromOleDate(1e10); });
}

TEST(DateTime, Time64Values) {
    // The second value is midnight UTC at the start of 29 February 2000: 11016 days of 86400
    // seconds.
    for (__time64_t value : {__time64_t(0), __time64_t(951782400), __time64_t(2000000000)}) {
        std::tm local = {};
        ASSERT_EQ(0, ::_localtime64_s(&local, &value));
        // The runtime counts years from 1900 and months from 0, while CDateTime takes the calendar
        // numbers.
        CDateTime expected(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, local.tm_sec);
        CDateTime time = CDateTime::FromTime64(value);
        EXPECT_EQ(expected, time) << value;
        EXPECT_EQ(value, time.ToTime64()) << value;
    }
    // The runtime's 64-bit time functions accept nothing before 1970, so -1 is refused although
    // the tick count could express it.
    ExpectTimeError(326, 1, [] { CDateTime::FromTime64(-1); });
}

// ---------------------------------------------------------------------------------------------
// Text

TEST(DateTime, FormatDirectives) {
    // Thursday 2024-02-29 13:05:09.007 UTC, day 60 of a leap year; the runtime's "C" locale.
    CDateTime time = CDateTime::FromUtc(2024, 2, 29, 13, 5, 9, 7);
    // %L is not a runtime directive; it stands for the milliseconds padded to three digits. It
    // must not be replaced inside `%%L`, where the first two characters form an escaped percent
    // sign. Day 060 is 31 days of January plus 29 of February.
    struct Row {
        const wchar_t* pattern;
        const wchar_t* expected;
    } rows[] = {
        {L"%H:%M:%S.%L", L"13:05:09.007"},
        {L"%Y-%m-%d", L"2024-02-29"},
        {L"%y", L"24"},
        {L"%I %p", L"01 PM"},
        {L"%a %A", L"Thu Thursday"},
        {L"%b %B", L"Feb February"},
        {L"%w", L"4"},
        {L"%j", L"060"},
        {L"%L%L", L"007007"},
        {L"100%%", L"100%"},
        {L"%%L is literal", L"%L is literal"},
        {L"no directive", L"no directive"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(row.expected, time.Format(row.pattern).Ptr()) << row.pattern;

    // The null time is not special to Format: it is written as the real date at tick 0.
    EXPECT_STREQ(L"1601-01-01 00:00:00.000",
                 CDateTime().Format(L"%Y-%m-%d %H:%M:%S.%L").Ptr());
    EXPECT_STREQ(L"9999-12-31 23:59:59.999",
                 CDateTime::FromUtc(9999, 12, 31, 23, 59, 59, 999)
                     .Format(L"%Y-%m-%d %H:%M:%S.%L")
                     .Ptr());
    // The runtime writes no year past 9999, but the time of day of the largest time is fine.
    EXPECT_STREQ(L"02:48:05.477", CDateTime::MaxTime().Format(L"%H:%M:%S.%L").Ptr());
    EXPECT_STREQ(L"Wed", CDateTime::FromUtc(2025, 12, 31, 0, 0, 0, 0).Format(L"%a").Ptr());
}

TEST(DateTime, FormatBufferGrowsAndEmptyPatterns) {
    CDateTime time = CDateTime::FromUtc(2024, 2, 29, 13, 5, 9, 7);
    // Every length from one that fits the first buffer to several regrowths, so that some text
    // ends exactly at a buffer's end.
    std::wstring pattern;
    std::wstring expected;
    // Each round adds 3 characters to the pattern but 9 to the text, so the output runs from 9 to
    // 540 characters and a buffer sized by the pattern alone would be too small.
    for (int count = 1; count <= 60; ++count) {
        pattern += L"%B ";
        expected += L"February ";
        EXPECT_STREQ(expected.c_str(), time.Format(pattern.c_str()).Ptr()) << count;
    }
    EXPECT_TRUE(time.Format(L"").IsEmpty());
}

TEST(DateTime, FormatFailures) {
    CDateTime time = CDateTime::FromUtc(2024, 2, 29, 13, 5, 9, 7);
    ExpectTimeError(489, 0, [&] { time.Format(nullptr); });
    ExpectTimeError(567, 0, [&] { time.Format(L"%Q"); }, "unknown directive");
    // The directive is known, but the year is too large for the runtime, and this ends at the same
    // line as an unknown directive.
    ExpectTimeError(567, 0, [] { CDateTime::MaxTime().Format(L"%Y"); }, "year 30828");
    // The language is refused in another source file, so this needs the general helper, which
    // takes the source name. Language 0 is accepted below.
    for (int language : {-2, 70})
        ExpectInternalError(L"Src\\ResourceInfo", 120, [&] { time.Format(L"%H", language); });
    EXPECT_STREQ(L"13", time.Format(L"%H", 0).Ptr());
}

TEST(DateTime, FormatLocalUsesTheSystemsLocalTime) {
    for (long long ticks : {125962992000000000LL, 133536855090070000LL}) {
        CDateTime time = CDateTime::FromTicks(ticks);
        SYSTEMTIME local = SystemLocalTimeOf(ticks);
        // The local fields are passed off as UTC so that Format writes them unchanged. This gives
        // the expected text without using FormatLocal itself.
        CUnicodeString expected =
            CDateTime::FromUtc(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                               local.wSecond, local.wMilliseconds)
                .Format(L"%Y-%m-%d %H:%M:%S.%L");
        EXPECT_STREQ(expected.Ptr(), time.FormatLocal(L"%Y-%m-%d %H:%M:%S.%L").Ptr()) << ticks;
        CUnicodeString stamp = time.ToString();
        // ToString gives the local time of day with a trailing space: 8 characters of time plus 1,
        // hence the length of 9 below.
        EXPECT_STREQ(time.FormatLocal(L"%H:%M:%S ").Ptr(), stamp.Ptr()) << ticks;
        EXPECT_EQ(9, stamp.Length()) << ticks;
    }
}

// ---------------------------------------------------------------------------------------------
// Arithmetic and ordering

TEST(DateTime, ArithmeticAndOrdering) {
    CDateTime start = CDateTime::FromUtc(2024, 2, 28, 23, 0, 0, 0);
    // One day takes 28 February 23:00 to the leap day, and two more hours cross midnight into 1
    // March 01:00.
    CDateTime later = start + CTimeSpan(1, 2, 0, 0);
    EXPECT_EQ(CDateTime::FromUtc(2024, 3, 1, 1, 0, 0, 0), later);
    EXPECT_EQ(start, later - CTimeSpan(1, 2, 0, 0));
    EXPECT_EQ(CTimeSpan(1, 2, 0, 0), later - start);
    // The parts of a span may be negative, and here both must be: -1 day and -2 hours make -26
    // hours.
    EXPECT_EQ(CTimeSpan(-1, -2, 0, 0), start - later);

    EXPECT_EQ(-1, start.Compare(later));
    EXPECT_EQ(1, later.Compare(start));
    EXPECT_EQ(0, start.Compare(start));
    EXPECT_TRUE(start < later && start <= later && later > start && later >= start);
    EXPECT_TRUE(start != later && !(start == later));
    // A single argument is a count of ticks. Unlike the version numbers, the result is exactly -1,
    // 0 or 1, not the difference of 8.
    EXPECT_EQ(-1, CTimeSpan(-5).Compare(CTimeSpan(3)));
    EXPECT_EQ(1, CTimeSpan(3).Compare(CTimeSpan(-5)));

    // Starts one tick below the limit to show that the largest time itself can still be reached.
    CDateTime edge = CDateTime::MaxTime() - CTimeSpan(1);
    edge += CTimeSpan(1);
    EXPECT_EQ(CDateTime::MaxTime(), edge);
}

TEST(DateTime, ArithmeticOutsideTheRangeKeepsTheValue) {
    CDateTime time = CDateTime::MaxTime();
    // The sum does not fit in a signed 64-bit count, so it has to be detected instead of wrapping
    // round. The target may change only once the result is accepted, which the next line checks.
    ExpectTimeError(226, 0, [&] { time += CTimeSpan(1); }, "past the largest time");
    EXPECT_EQ(CDateTime::MaxTime(), time);

    CDateTime null;
    ExpectTimeError(226, 0, [&] { null -= CTimeSpan(1); }, "before the null time");
    ExpectTimeError(226, 0, [&] { null += CTimeSpan(-1); }, "negative span");
    // LLONG_MIN has no positive counterpart in 64 bits: 0 - LLONG_MIN is one more than the largest
    // count. Subtracting by negating the span first would therefore overflow.
    ExpectTimeError(226, 0, [&] { null -= CTimeSpan(LLONG_MIN); }, "smallest span");
    EXPECT_TRUE(null.IsNull());
}

// ---------------------------------------------------------------------------------------------
// Archives

namespace {

std::string StoredBytes(CDateTime time) {
    CMemoryFile file;
    {
        // The inner block destroys the archive before the file is read, so the bytes are collected
        // only after it has finished with the file.
        CArchive archive(&file, AM_Store);
        time.Serialize(archive);
    }
    // Takes an explicit length because a stored time may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(file.GetData()),
                       static_cast<size_t>(file.GetLength()));
}

// Loads a time from `bytes` into `time`.
void LoadFromBytes(const std::string& bytes, CDateTime& time) {
    CMemoryFile file;
    file.Write(bytes.data(), static_cast<int>(bytes.size()));
    // Writing leaves the position at the end, so without this the archive would find nothing to
    // read.
    file.Seek(0, SO_Begin);
    CArchive archive(&file, AM_Load);
    time.Serialize(archive);
}

}  // namespace

TEST(DateTime, ArchiveForm) {
    CDateTime time = CDateTime::FromTicks(0x0123456789ABCDEFLL);
    // The stored form is eight bytes with the lowest first: 0xEF comes first and 0x01 last.
    const std::string bytes("\xEF\xCD\xAB\x89\x67\x45\x23\x01", 8);
    EXPECT_EQ(bytes, StoredBytes(time));

    CDateTime loaded;
    LoadFromBytes(bytes, loaded);
    EXPECT_EQ(time, loaded);
    LoadFromBytes(StoredBytes(CDateTime::MaxTime()), loaded);
    EXPECT_EQ(CDateTime::MaxTime(), loaded);

    CDateTime kept = time;
    // With the lowest byte first, the final 0x80 holds the sign bit, so the count is negative.
    // Loading runs into the same check as FromTicks, and `kept` must stay as it was.
    ExpectTimeError(226, 0, [&] {
        LoadFromBytes(std::string("\0\0\0\0\0\0\0\x80", 8), kept);
    }, "negative");
    EXPECT_EQ(time, kept);

    try {
        // Half of the eight bytes are missing. This surfaces as a file exception with a cause
        // instead of an internal error, so ExpectTimeError cannot be used, and the partial value
        // must not reach `kept`.
        LoadFromBytes(std::string("\1\2\3\4", 4), kept);
        ADD_FAILURE() << "a short archive loaded";
    } catch (CFileException* error) {
        EXPECT_EQ(FE_EndOfFile, error->GetCause());
        delete error;
    }
    EXPECT_EQ(time, kept);
}

// ---------------------------------------------------------------------------------------------
// Duration text

TEST(TimeSpan, Format) {
    // One of each unit gives 24 + 1 = 25 whole hours, 25 * 60 + 1 = 1501 minutes and 1501 * 60 + 1
    // = 90061 seconds. Lower-case letters write such totals unpadded; %H, %M and %S write what is
    // left within the next larger unit, in two digits.
    const CTimeSpan dayHourMinuteSecond(1, 1, 1, 1);
    const CTimeSpan negative(-1, -1, -1, -1);
    struct Row {
        const char* name;
        CTimeSpan span;
        const wchar_t* pattern;
        const wchar_t* expected;
    } rows[] = {
        {"parts", dayHourMinuteSecond, L"%D %H:%M:%S", L"1 01:01:01"},
        {"whole hours", dayHourMinuteSecond, L"%h", L"25"},
        {"whole minutes and seconds", dayHourMinuteSecond, L"%m %s", L"1501 90061"},
        {"two digits at most padded", CTimeSpan(0, 23, 59, 59), L"%H%M%S", L"235959"},
        {"fractions are cut", CTimeSpan(CTimeSpan::TicksPerSecond - 1), L"%S %s", L"00 0"},
        {"many days", CTimeSpan(12345, 0, 0, 0), L"%D", L"12345"},
        {"percent and text", CTimeSpan(), L"100%% after %s s", L"100% after 0 s"},
        {"negative whole units", negative, L"%D %h %m %s", L"-1 -25 -1501 -90061"},
        {"empty", dayHourMinuteSecond, L"", L""},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(row.expected, row.span.Format(row.pattern).Ptr()) << row.name;
}

TEST(TimeSpan, FormatFailures) {
    // Only the padded directives refuse a negative span; %D, %h, %m and %s write it with a minus
    // sign. A lone percent at the end is reported at the same line as an unknown letter.
    struct Row {
        const char* name;
        CTimeSpan span;
        const wchar_t* pattern;
        int line;
    } rows[] = {
        {"unknown letter", CTimeSpan(1), L"%X", 199},
        {"percent at the end", CTimeSpan(1), L"abc%", 199},
        {"negative hours", CTimeSpan(-1, -1, 0, 0), L"%H", 155},
        {"negative seconds", CTimeSpan(-CTimeSpan::TicksPerSecond), L"%S", 155},
    };
    for (const Row& row : rows)
        ExpectTimeError(row.line, 0, [&] { row.span.Format(row.pattern); }, row.name);
}

// ---------------------------------------------------------------------------------------------
// Processor clock

TEST(ProcessorClock, MeasuresAndRestoresTheAffinity) {
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask));
    // Starts from a known mask, the whole set of processors open to the process. The call returns
    // the previous mask, or 0 on failure.
    ASSERT_NE(0u, ::SetThreadAffinityMask(::GetCurrentThread(), processMask));

    int megahertz = MeasureProcessorClock(40);
    // The bounds are wide on purpose: they catch a wrong unit or a failed measurement without
    // depending on the machine.
    EXPECT_GT(megahertz, 50);
    EXPECT_LT(megahertz, 20000);

    // Setting the mask again is how the current one is read, since the call returns what it
    // replaces. It equals processMask only if the measurement left the thread's affinity as it
    // found it.
    EXPECT_EQ(processMask, ::SetThreadAffinityMask(::GetCurrentThread(), processMask));
}
