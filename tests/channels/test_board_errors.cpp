// The board families' error texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "channels/SysDSP_HE.h"
#include "channels/SysDSP_HK.h"
#include "channels/SysDSP_HW.h"
#include "channels/SysDSP_JP.h"

namespace {

// Each code is written as the unsigned value but printed as a signed decimal, so 0xC0000104
// appears as -1073741564. A code that a family does not know still appears in the text, followed
// by the general unknown-error description. The tables are separate: 0xC0000015 is unknown to both
// HW and HK.
TEST(BoardErrors, TextsByFamily) {
    struct Case {
        std::string (*fn)(int32_t);
        uint32_t code;
        const char* text;
    } cases[] = {
        {HEErrorText, 0, "Код HE0. Описание: (Вызов SDK завершен удачно)"},
        {HEErrorText, 0xC0000104u, "Код HE-1073741564. Описание: (Таймаут ожидания)"},
        {HEErrorText, 164, "Код HE164. Описание: (Недостаточно ресурсов для создания системного потока)"},
        {HEErrorText, 0xC0000206u, "Код HE-1073741306. Описание: (Ошибка типа BMP-Файла)"},
        {HEErrorText, 7, "Код HE7. Описание: (Неизвестная ошибка)"},
        {JPErrorText, 2, "Код JP2. Описание: (Неизвестная ошибка)"},
        {JPErrorText, 62, "Код JP62. Описание: (Неверный указатель поверхности)"},
        {JPErrorText, 0, "Код JP0. Описание: (Вызов SDK завершен удачно)"},
        {HWErrorText, 0xC0000015u, "Код HW-1073741803. Описание: (Неизвестная ошибка)"},
        {HWErrorText, 0xC0000042u, "Код HW-1073741758. Описание: (Ошибка блокировки DSound)"},
        {HKErrorText, 0xC1000012u, "Код HK-1056964590. Описание: (Команда)"},
        {HKErrorText, 0xC000001Au, "Код HK-1073741798. Описание: (Неверный драйвер)"},
        {HKErrorText, 0xC0000015u, "Код HK-1073741803. Описание: (Неизвестная ошибка)"},
    };
    // The codes are stored unsigned because values above 0x7FFFFFFF would be narrowing errors in a
    // braced int32_t. The hex output affects only the message of a failed comparison.
    for (const auto& c : cases) EXPECT_EQ(c.text, c.fn(static_cast<int32_t>(c.code))) << std::hex << c.code;
}

}  // namespace
