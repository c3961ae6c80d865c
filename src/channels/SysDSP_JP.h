// The Jinpeng (jp_Dfrm_dsp) driver library as the station uses it: its entry points and the table
// that turns its error numbers into texts for the operator.
#pragma once

#include <cstdint>
#include <string>

#include "platform/boards/jp_dsp.h"

// The text of a driver error number: "Код JP<number>. Описание: (<text>)", the number
// printed as a signed decimal; a number the table does not know gives "Неизвестная ошибка".
void JPErrorText(int32_t Code, std::string& Text);
std::string JPErrorText(int32_t Code);
