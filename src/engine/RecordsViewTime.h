// Time arithmetic of the records view: date-times through integer milliseconds.
#pragma once

#include <cstdint>

#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TDateTime.h"

namespace recview {

inline int64_t Ms(rtl::TDateTime t) { return rtl::DateTimeToMs(t); }
inline rtl::TDateTime Dt(int64_t ms) { return rtl::MsToDateTime(ms); }
// a / b to the nearest integer (half to even); 0 for b = 0.
inline int64_t RoundDiv(int64_t a, int64_t b) {
    return b == 0 ? 0 : rtl::Round(static_cast<double>(a) / static_cast<double>(b));
}

}  // namespace recview
