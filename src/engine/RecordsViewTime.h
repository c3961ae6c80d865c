// Time arithmetic of the records view: date-times through integer milliseconds.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TDateTime.h"

namespace recview {

inline int64_t Ms(rtl::TDateTime t) { return rtl::DateTimeToMs(t); }
inline rtl::TDateTime Dt(int64_t ms) { return rtl::MsToDateTime(ms); }

// The milliseconds of a date-time of the years the station works in (after 1899), without
// the library call; any other value takes the general conversion. Both round the same way
// but for a value within a thousandth of a millisecond of a half.
inline int64_t MsQuick(rtl::TDateTime t) {
    if (t > 0 && t < 2958466.0) return static_cast<int64_t>(t * 86400000.0 + 0.5);
    return rtl::DateTimeToMs(t);
}

// a / b to the nearest integer (half to even, as rtl::Round); 0 for b = 0.
inline int64_t RoundDiv(int64_t a, int64_t b) {
    if (b == 0) return 0;
    if (b < 0) a = -a, b = -b;
    int64_t q = a / b, r = a % b;
    if (r < 0) r += b, --q;  // floor division
    if (2 * r > b || (2 * r == b && (q & 1))) ++q;
    return q;
}

}  // namespace recview
