// The HighEasy (he_dsp) driver library as the station uses it: its entry points and the table
// that turns its error numbers into texts for the operator.
#pragma once

#include <cstdint>
#include <string>

#include "platform/boards/he_dsp.h"

// The text of a driver error number: "Код HE<number>. Описание: (<text>)", the number
// printed as a signed decimal; a number the table does not know gives "Неизвестная ошибка".
void HEErrorText(int32_t Code, std::string& Text);
std::string HEErrorText(int32_t Code);
