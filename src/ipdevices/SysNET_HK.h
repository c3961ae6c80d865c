// The second family's network library (hk_net) as the station uses it: its entry points
// (platform/netlib/hk_net.h), the table that turns its error codes into texts for the
// operator, and the conversions between the station's date-time and the library's time
// record. The unit keeps no state.
#pragma once

#include <cstdint>
#include <string>

#include "platform/netlib/hk_net.h"
#include "ipdevices/TIPFamily.h"
#include "platform/rtl/TDateTime.h"

// "Код HKN<code>. Описание: (<text>)", the code in decimal; a code the table does not know
// gives "Неизвестная ошибка".
std::string HkErrorText(int32_t Code);

NET_DVR_TIME DateTimeToHkTime(rtl::TDateTime Time);
// The low 16 bits of each field with 0 ms; an impossible combination raises EConvertError.
rtl::TDateTime HkTimeToDateTime(const NET_DVR_TIME& Time);
