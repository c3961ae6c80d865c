/*
 * Gives the operator's text for a HighEasy driver error by passing this family's table and the
 * prefix "HE" to the shared BoardErrorText.
 */
#include "channels/SysDSP_HE.h"

#include <iterator>

#include "channels/BoardErrorTable.h"

namespace {

// Codes are matched as unsigned but printed as signed: 0xC0000103 arrives as -1073741565, finds
// its row here and appears as "HE-1073741565". The search is linear and stops at the first match,
// so rows may stand in any order, but a repeated code would hide the later row.
const TBoardErrorEntry kErrors[] = {
    {0x00000000u, "Вызов SDK завершен удачно"},
    {0x000000A4u, "Недостаточно ресурсов для создания системного потока"},
    {0xC0000100u, "Ошибка выделения дискриптора"},
    {0xC0000101u, "Ошибка захвата DDraw поверхности"},
    {0xC0000102u, "Ошибка времени исполнения"},
    {0xC0000103u, "Неверный дискриптор"},
    {0xC0000104u, "Таймаут ожидания"},
    {0xC0000105u, "Неверный аргумент"},
    {0xC0000106u, "Ошибка захвата Overlay"},
    {0xC0000107u, "Ошибка данных"},
    {0xC0000108u, "Ошибка в имени файла"},
    {0xC0000109u, "Ошибка библиотеки ядра TM Manager"},
    {0xC000010Au, "Недостаточно памяти"},
    {0xC000010Bu, "DSP процессор занят"},
    {0xC000010Cu, "Не поддерживаемая функция"},
    {0xC0000200u, "Ошибка инициализации DSP"},
    {0xC0000201u, "Ошибка команды DSP"},
    {0xC0000202u, "Файловый поток DSP не доступен"},
    {0xC0000203u, "Возврат пустого пакета от DSP"},
    {0xC0000204u, "Недостаточно памятия для пакета"},
    {0xC0000205u, "Ошибка чтения BMP-файла"},
    {0xC0000206u, "Ошибка типа BMP-Файла"},
};

}  // namespace

void HEErrorText(int32_t Code, std::string& Text) { Text = BoardErrorText(kErrors, "HE", Code); }

std::string HEErrorText(int32_t Code) { return BoardErrorText(kErrors, "HE", Code); }
