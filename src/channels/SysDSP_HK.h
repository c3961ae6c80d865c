// The Hikvision (hk_dsp) driver library as the station uses it: its entry points and the table
// that turns its error numbers into texts for the operator.
#pragma once

#include <cstdint>
#include <string>

#include "platform/boards/hk_dsp.h"

// The text of a driver error number: "Код HK<number>. Описание: (<text>)", the number
// printed as a signed decimal; a number the table does not know gives "Неизвестная ошибка".
void HKErrorText(int32_t Code, std::string& Text);
std::string HKErrorText(int32_t Code);
