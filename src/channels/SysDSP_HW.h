// The Hawell (hw_dsp) driver library as the station uses it: its entry points and the table
// that turns its error numbers into texts for the operator.
#pragma once

#include <cstdint>
#include <string>

#include "platform/boards/hw_dsp.h"

// The text of a driver error number: "Код HW<number>. Описание: (<text>)", the number
// printed as a signed decimal; a number the table does not know gives "Неизвестная ошибка".
void HWErrorText(int32_t Code, std::string& Text);
std::string HWErrorText(int32_t Code);
