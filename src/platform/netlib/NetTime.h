// The time records of the first two families' libraries (NET_TIME, NET_DVR_TIME: year, month,
// day, hour, minute and second as 32-bit fields) and the six time fields of their byte records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/netlib/NetRecords.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TDateTime.h"

namespace netlib {

// A time record as a date-time; false for a missing or impossible one.
template <class TTimeRecord>
bool TimeRecordToDateTime(const TTimeRecord* t, rtl::TDateTime& out) {
    rtl::TDateTime d = 0, tm = 0;
    if (!t || !rtl::TryEncodeDate(t->dwYear, t->dwMonth, t->dwDay, d) ||
        !rtl::TryEncodeTime(t->dwHour, t->dwMinute, t->dwSecond, 0, tm))
        return false;
    out = d + tm;
    return true;
}

template <class TTimeRecord>
TTimeRecord DateTimeToTimeRecord(rtl::TDateTime t) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    rtl::DecodeDateTime(t, y, mo, d, h, mi, s, ms);
    return TTimeRecord{y, mo, d, h, mi, s};
}

// The record as a call's logged argument: "yyyy-mm-dd hh:nn:ss", or "nil".
template <class TTimeRecord>
std::string TimeRecordArg(const TTimeRecord* t) {
    return t ? rtl::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", t->dwYear, t->dwMonth, t->dwDay, t->dwHour, t->dwMinute,
                           t->dwSecond)
             : std::string("nil");
}

// Year to second as six 32-bit fields at ofs.
inline void PutTimeFields(uint8_t* p, size_t ofs, rtl::TDateTime t) {
    int v[7] = {};
    rtl::DecodeDateTime(t, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    for (size_t k = 0; k < 6; ++k) PutLE32(p, ofs + k * 4, static_cast<uint32_t>(v[k]));
}

}  // namespace netlib
