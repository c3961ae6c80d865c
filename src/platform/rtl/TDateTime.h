// Date-time as the station stores it: days since 1899-12-30 with the time of day as the
// fraction, local time. All arithmetic goes through integer milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace rtl {

using TDateTime = double;

constexpr int64_t MSecsPerDay = 86400000;
constexpr int64_t MSecsPerSec = 1000;
constexpr double OneMillisecond = 1.0 / 86400000.0;
constexpr double OneSecond = 1.0 / 86400.0;

struct TSystemTime {
    uint16_t wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0;
    uint16_t wHour = 0, wMinute = 0, wSecond = 0, wMilliseconds = 0;
};

struct TTimeStamp {
    int32_t Time = 0;  // milliseconds since midnight
    int32_t Date = 0;  // days since 0001-01-01, plus one
};

// Milliseconds since 1899-12-30 00:00 (negative before), with Delphi's encoding of
// negative values (the fraction counts forward from the day, whatever the sign).
int64_t DateTimeToMs(TDateTime dt);
TDateTime MsToDateTime(int64_t ms);

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);  // raises EConvertError
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
TDateTime EncodeTime(int hour, int min, int sec, int msec);  // raises EConvertError
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);
// False when the value lies outside years 1..9999 or is not a number.
bool TryDecodeDateTime(TDateTime dt, TSystemTime& st);
TDateTime SystemTimeToDateTime(const TSystemTime& st);

int DayOfWeek(TDateTime dt);  // 1 = Sunday .. 7 = Saturday
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);
TDateTime IncYear(TDateTime dt, int years);
TDateTime IncMonth(TDateTime dt, int months);
TDateTime IncMilliSecond(TDateTime dt, int64_t ms);
TDateTime IncSecond(TDateTime dt, int64_t s);
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);

// DOS date-time (date in the high word, time in two-second steps in the low word).
uint32_t DateTimeToFileDate(TDateTime dt);
TDateTime FileDateToDateTime(uint32_t fd);

TTimeStamp DateTimeToTimeStamp(TDateTime dt);
TDateTime TimeStampToDateTime(const TTimeStamp& ts);

// The local wall clock, read from the system.
TDateTime SystemNow();
TSystemTime SystemLocalTime();
// Milliseconds since boot (monotonic), wrapping at 2^32 like the Windows tick count.
uint32_t SystemTicks();

// "yyyy-mm-dd hh:nn:ss" (the ini format of the station) and "yyyy-mm-dd hh:nn:ss.zzz".
std::string DateTimeToIsoText(TDateTime dt, bool withMs = false);

}  // namespace rtl
