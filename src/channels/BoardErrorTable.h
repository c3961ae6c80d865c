// The shape shared by the board families' error tables: a code, its Russian text, and the
// text "Код <family><code>. Описание: (<text>)" a failed driver call leaves on the channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/Format.h"

struct TBoardErrorEntry {
    uint32_t Code;
    const char* Text;
};

template <size_t N>
std::string BoardErrorText(const TBoardErrorEntry (&table)[N], const char* family, int32_t code) {
    const char* text = "Неизвестная ошибка";
    for (const auto& e : table)
        if (e.Code == static_cast<uint32_t>(code)) {
            text = e.Text;
            break;
        }
    return rtl::Format("Код %s%d. Описание: (%s)", family, code, text);
}
