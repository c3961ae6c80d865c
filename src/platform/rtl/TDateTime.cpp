/*
 * Converts between the day-and-fraction date value and calendar fields, millisecond counts, DOS
 * dates, time stamps and text, and reads the system clocks. Readers of a date value go through
 * Split, which rounds to whole milliseconds, and Join builds the value back from days and
 * milliseconds. Before day 0 the fraction is a magnitude that still counts forward, so -1.25 is
 * 06:00 on 1899-12-29; plain addition or subtraction of such values goes wrong. The calendar work
 * itself counts days from 1970 and is shifted by kEpochOffset.
 */
#include "platform/rtl/TDateTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

#include "platform/rtl/SysUtils.h"

namespace rtl {

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last. For 1970-01-01 this gives y
    // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    // Division truncates toward zero, so a negative z is shifted first to get the floor; doe then
    // stays within 0..146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. Day 0 has doe 135080, which gives (135080 -
    // 92 + 3 - 0) / 365 = 369, the year of the era that began in March 1969.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// Works out to -25569; adding it to a date value's day number gives days from 1970.
const int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);  // 1899-12-30 relative to 1970

// Splits into whole days and milliseconds of the day, Delphi style.
void Split(TDateTime dt, int64_t& days, int64_t& msOfDay) {
    // Values read from files may be anything: not-a-number counts as 0 and the rest is held
    // inside years 1..9999, so the conversions below stay defined.
    if (!std::isfinite(dt)) dt = 0;
    if (dt < -693594.0) dt = -693594.0;
    if (dt > 2958466.0) dt = 2958466.0;
    double ip;
    double frac = std::modf(dt, &ip);
    days = static_cast<int64_t>(ip);
    int64_t ms = static_cast<int64_t>(std::llround(std::fabs(frac) * MSecsPerDay));
    // Rounding can reach a full day: 2.9999999999 gives 86400000 ms, which becomes day 3 at 0 ms.
    // Without the carry, DecodeTime would report hour 24.
    if (ms >= MSecsPerDay) {
        ms -= MSecsPerDay;
        days += dt < 0 ? -1 : 1;
    }
    msOfDay = ms;
}

TDateTime Join(int64_t days, int64_t msOfDay) {
    double f = static_cast<double>(msOfDay) / MSecsPerDay;
    // The fraction points away from zero on negative days: day -1 with 21600000 ms gives -1.25,
    // which Split takes apart again.
    return days >= 0 ? static_cast<double>(days) + f : static_cast<double>(days) - f;
}

}  // namespace

int64_t DateTimeToMs(TDateTime dt) {
    int64_t days, ms;
    Split(dt, days, ms);
    // A negative value's fraction counts forward from its day.
    return days * MSecsPerDay + ms;
}

TDateTime MsToDateTime(int64_t ms) {
    // Rounds the day down so that the rest is never negative: -64800000 gives day -1 and rest
    // 21600000, hence -1.25.
    int64_t days = ms >= 0 ? ms / MSecsPerDay : -((-ms + MSecsPerDay - 1) / MSecsPerDay);
    int64_t rest = ms - days * MSecsPerDay;
    return Join(days, rest);
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return 0;
    return m == 2 && IsLeapYear(y) ? 29 : d[m - 1];
}

// `out` is written only on success, and DaysInMonth makes 29 February depend on the year.
bool TryEncodeDate(int y, int m, int d, TDateTime& out) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
    out = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) -
                              kEpochOffset);
    return true;
}

TDateTime EncodeDate(int y, int m, int d) {
    TDateTime r;
    if (!TryEncodeDate(y, m, d, r)) throw EConvertError("Invalid argument to date encode");
    return r;
}

bool TryEncodeTime(int h, int n, int s, int ms, TDateTime& out) {
    if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
    out = static_cast<double>(((h * 60 + n) * 60 + s) * 1000LL + ms) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int h, int n, int s, int ms) {
    TDateTime r;
    if (!TryEncodeTime(h, n, s, ms, r)) throw EConvertError("Invalid argument to time encode");
    return r;
}

TDateTime EncodeDateTime(int y, int mo, int d, int h, int n, int s, int ms) {
    int64_t days = static_cast<int64_t>(EncodeDate(y, mo, d));
    TDateTime t = EncodeTime(h, n, s, ms);
    // Goes through Join because adding the time to a negative day would move it the wrong way:
    // 1899-12-29 06:00 must be -1.25, not -0.75. llround recovers the exact milliseconds.
    return Join(days, static_cast<int64_t>(std::llround(t * MSecsPerDay)));
}

void DecodeDate(TDateTime dt, int& y, int& m, int& d) {
    int64_t days, ms;
    Split(dt, days, ms);
    CivilFromDays(days + kEpochOffset, y, m, d);
}

void DecodeTime(TDateTime dt, int& h, int& n, int& s, int& ms) {
    int64_t days, t;
    Split(dt, days, t);
    h = static_cast<int>(t / 3600000);
    n = static_cast<int>(t / 60000 % 60);
    s = static_cast<int>(t / 1000 % 60);
    ms = static_cast<int>(t % 1000);
}

// Both calls round through Split in the same way, so a time that rounds up to midnight also shows
// the next date.
void DecodeDateTime(TDateTime dt, int& y, int& mo, int& d, int& h, int& n, int& s, int& ms) {
    DecodeDate(dt, y, mo, d);
    DecodeTime(dt, h, n, s, ms);
}

bool TryDecodeDateTime(TDateTime dt, TSystemTime& st) {
    if (!std::isfinite(dt) || dt < -693593.0 || dt >= 2958466.0) return false;
    int y, mo, d, h, n, s, ms;
    DecodeDateTime(dt, y, mo, d, h, n, s, ms);
    // A value just under the upper limit can round up into year 10000, so the decoded year is
    // checked again.
    if (y < 1 || y > 9999) return false;
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(mo);
    st.wDay = static_cast<uint16_t>(d);
    st.wHour = static_cast<uint16_t>(h);
    st.wMinute = static_cast<uint16_t>(n);
    st.wSecond = static_cast<uint16_t>(s);
    st.wMilliseconds = static_cast<uint16_t>(ms);
    st.wDayOfWeek = static_cast<uint16_t>(DayOfWeek(dt) - 1);
    return true;
}

// wDayOfWeek is ignored. Fields out of range raise EConvertError, as a default-made TSystemTime
// with month 0 does.
TDateTime SystemTimeToDateTime(const TSystemTime& st) {
    return EncodeDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                          st.wMilliseconds);
}

int DayOfWeek(TDateTime dt) {
    int64_t days, ms;
    Split(dt, days, ms);
    // 1899-12-30 was a Saturday (7).
    int64_t r = (days % 7 + 7 + 6) % 7;  // 0 = Sunday
    return static_cast<int>(r) + 1;
}

TDateTime DateOf(TDateTime dt) {
    int64_t days, ms;
    Split(dt, days, ms);
    return static_cast<double>(days);
}

// Never negative: -1.25 gives 0.25.
TDateTime TimeOf(TDateTime dt) {
    int64_t days, ms;
    Split(dt, days, ms);
    return static_cast<double>(ms) / MSecsPerDay;
}

TDateTime IncMonth(TDateTime dt, int months) {
    int y, m, d;
    DecodeDate(dt, y, m, d);
    // Counts months from year 0 so that the carry into the year is a plain division. 2023-01-31
    // plus 1 gives 24277, so year 2023 and month 2, and the day drops to 28. A result outside
    // years 1..9999 makes EncodeDate throw.
    int total = y * 12 + (m - 1) + months;
    y = total / 12;
    m = total % 12 + 1;
    if (d > DaysInMonth(y, m)) d = DaysInMonth(y, m);
    int64_t days, ms;
    Split(dt, days, ms);
    return Join(static_cast<int64_t>(EncodeDate(y, m, d)), ms);
}

TDateTime IncYear(TDateTime dt, int years) { return IncMonth(dt, years * 12); }

// Adding on the millisecond line crosses day 0 correctly: -1.25 plus 64800000 ms gives 0.
TDateTime IncMilliSecond(TDateTime dt, int64_t ms) { return MsToDateTime(DateTimeToMs(dt) + ms); }
TDateTime IncSecond(TDateTime dt, int64_t s) { return IncMilliSecond(dt, s * 1000); }

// From -1.25 to 1.25 is 172800000 ms, two days, although the raw values differ by 2.5.
int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
    int64_t d = DateTimeToMs(a) - DateTimeToMs(b);
    return d < 0 ? -d : d;
}

uint32_t DateTimeToFileDate(TDateTime dt) {
    int y, mo, d, h, n, s, ms;
    DecodeDateTime(dt, y, mo, d, h, n, s, ms);
    // The year has seven bits counted from 1980; 0 stands for a date that does not fit, and
    // FileDateToDateTime rejects it because its month is 0.
    if (y < 1980 || y > 2107) return 0;
    uint32_t date = static_cast<uint32_t>(((y - 1980) << 9) | (mo << 5) | d);
    // Halving drops an odd second: 07 is stored as 3 and reads back as 06.
    uint32_t time = static_cast<uint32_t>((h << 11) | (n << 5) | (s >> 1));
    return (date << 16) | time;
}

TDateTime FileDateToDateTime(uint32_t fd) {
    uint32_t date = fd >> 16, time = fd & 0xFFFF;
    TDateTime d, t;
    if (!TryEncodeDate(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 15),
                       static_cast<int>(date & 31), d))
        throw EConvertError("Invalid DOS date");
    if (!TryEncodeTime(static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 63),
                       static_cast<int>((time & 31) * 2), 0, t))
        throw EConvertError("Invalid DOS time");
    // Plain addition is enough here, since dates from 1980 on have positive day numbers.
    return d + t;
}

TTimeStamp DateTimeToTimeStamp(TDateTime dt) {
    int64_t days, ms;
    Split(dt, days, ms);
    // The shift makes 0001-01-01, day -693593, come out as 1.
    return TTimeStamp{static_cast<int32_t>(ms), static_cast<int32_t>(days + 693594)};
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
    return Join(static_cast<int64_t>(ts.Date) - 693594, ts.Time);
}

TSystemTime SystemLocalTime() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmv;
    time_t t = tv.tv_sec;
    localtime_r(&t, &tmv);
    TSystemTime st;
    st.wYear = static_cast<uint16_t>(tmv.tm_year + 1900);
    st.wMonth = static_cast<uint16_t>(tmv.tm_mon + 1);
    st.wDay = static_cast<uint16_t>(tmv.tm_mday);
    st.wDayOfWeek = static_cast<uint16_t>(tmv.tm_wday);
    st.wHour = static_cast<uint16_t>(tmv.tm_hour);
    st.wMinute = static_cast<uint16_t>(tmv.tm_min);
    // A leap second is reported as 59, since TryEncodeTime rejects 60 and SystemNow would throw.
    st.wSecond = static_cast<uint16_t>(tmv.tm_sec > 59 ? 59 : tmv.tm_sec);
    st.wMilliseconds = static_cast<uint16_t>(tv.tv_usec / 1000);
    return st;
}

TDateTime SystemNow() { return SystemTimeToDateTime(SystemLocalTime()); }

uint32_t SystemTicks() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Keeps the low 32 bits. Unsigned subtraction of two readings still gives the elapsed time
    // across one wrap: 5 - 0xFFFFFFFB is 10.
    return static_cast<uint32_t>(ms);
}

// Without withMs the milliseconds are cut, not rounded. Not-a-number prints as 1899-12-30
// 00:00:00, because Split reads it as 0.
std::string DateTimeToIsoText(TDateTime dt, bool withMs) {
    int y, mo, d, h, n, s, ms;
    DecodeDateTime(dt, y, mo, d, h, n, s, ms);
    char buf[48];
    if (withMs)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, n, s, ms);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, n, s);
    return buf;
}

}  // namespace rtl
