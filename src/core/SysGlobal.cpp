/*
 * Turns numeric codes into framed error texts and shows each through the installed dialog, or
 * writes it to the trace while none is installed. A text raised on the main thread is shown at
 * once; one from another thread is queued to it. Waiting texts sit in a set that shares one mutex
 * with the dialog and drops repeats until the queued call removes the text.
 */
#include "core/SysGlobal.h"

#include <mutex>
#include <set>

#include "core/TTrace.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"

namespace {

struct TMessageEntry {
    uint32_t code;
    const char* text;
};

// Searched from the top by code, so codes must stay unique. A text may hold one "%s" at most, as
// HardwareErrorText formats it with a single argument.
const TMessageEntry kMessages[] = {
    {0x1001, "Попытка повторного открытия канала"},
    {0x1002, "Попытка закрыть выключенный канал"},
    {0x1003, "Недопустимое значение дискриптора канала"},
    {0x1004, "Попытка сброса неинициализированного канала"},
    {0x1005, "Ошибка включения режима отображения"},
    {0x1006, "Ошибка выключения режима отображения"},
    {0x1007, "Ошибка вызова функции SDK"},
    {0x1008, "Попытка изменения параметров закрытого канала"},
    {0x1009, "Процессор вернул неизвестный код пакета"},
    {0x100A, "Неверные параметры пакета детекции движения"},
    {0x10F0, "Ошибка в буфере пакетов канала"},
    {0x10F1, "Попытка изменить режим работы списка буферов"},
    {0x10F2, "Недопустимый индекс при обращении к списку буферов"},
    {0x10F3, "Недопустимая операция со списком буферов"},
    {0x1100, "Ошибка инициализации процессоров"},
    {0x1101, "Попытка обращения к несуществующему каналу"},
    {0x1102, "Неизвестный тип процессора"},
    {0x1200, "Фатальная ошибка создания класса коммутатора - In buffers create"},
    {0x1201, "Фатальная ошибка создания класса коммутатора - Out buffers create"},
    {0x1202, "Фатальная ошибка создания класса коммутатора - Critical section"},
    {0x1203, "Фатальная ошибка создания класса коммутатора - MultyRead-ExcusiveWrite"},
    {0x1204, "Завершена инициализация"},
    {0x1205, "Начато выполнение"},
    {0x1206, "Попытка начать выполнение без инициализации. Прервано!"},
    {0x1207, "Ошибка закрытия файла %s. Необходимо восстановление базы данных"},
    {0x1210, "Попытка обращения к архиву на несуществующем диске %s:\\"},
    {0x1211, "Диск %s:\\ не доступен для базы данных архива"},
    {0x1212, "Ошибка идентификации системного диска"},
    {0x1213, "На системном диске %s:\\ компьютера не рекомендуется создавать базу данных архива.\r\n"
             "Используйте этот диск только, если другие диски не доступны в системе."},
    {0x1214, "Ошибка в списке дисков архива"},
    {0x1215, "Недостаточно места на диске"},
    {0x1216, "Ошибка доступа к файлу"},
    // Reported when a main or data file cannot be opened; the detail names the file.
    {0x1217, "Ошибка открытия файла базы данных архива"},
    {0x1218, "Неверный формат файла"},
    {0x1219, "Обнаружен потерянный блок данных архива %s"},
    {0x1230, "Ошибка создания каталога базы данных %s"},
    {0x1231, "Ошибка создания файла базы данных %s"},
    {0x1232, "Неизвестная команда управления базой данных"},
    {0x1233, "Ошибка удаления каталога базы данных %s"},
    {0x1234, "Ошибка удаления файла базы данных %s"},
    // The stop command gave up waiting for the engine; the detail is the limit in seconds.
    {0x1235, "База данных архива не остановилась за %s с. Остановка отменена, запись продолжается"},
    // A remove that left data files it could not delete; the detail is the disk letter.
    {0x1236, "На диске %s:\\ остались файлы базы данных архива. Удаление прервано"},
    {0x1240, "Создана/модифицирована базы данных на диске %s:\\"},
    {0x1241, "Удалена базы данных на диске %s:\\"},
    {0x1242, "База данных архива успешно остановлена"},
    {0x1300, "Зафиксирована ошибка вызова функции внешней SDK"},
};

const char* const kUnknown = "Неизвестная ошибка в модуле Hardware";

std::mutex gDialogLock;
THardwareErrorDialog gDialog;
// Holds whole framed texts rather than codes, so one code with two different details waits as two
// entries.
std::set<std::string> gPending;

// The dialog is called through a copy, after the lock is released: a modal box shown under the
// lock would block other threads that report errors.
void ShowNow(const std::string& text) {
    THardwareErrorDialog dlg;
    {
        std::lock_guard<std::mutex> l(gDialogLock);
        dlg = gDialog;
    }
    if (dlg) dlg("Ошибка", text);
    else TraceLine(0, "Hardware error:", text);
}

}  // namespace

std::string HardwareMessageText(uint32_t code) {
    for (const auto& m : kMessages)
        if (m.code == code) return m.text;
    return kUnknown;
}

// With detail "D", a text without "%s" becomes CR CR text CR CR D CR; one with "%s" becomes CR CR
// filled text CR CR.
std::string HardwareErrorText(uint32_t code, std::string_view detail) {
    std::string text = HardwareMessageText(code);
    std::string framed;
    if (text.find("%s") != std::string::npos)
        framed = rtl::Format("\r\r%s\r\r", rtl::Format(rtl::RuntimeFormat(text), detail));
    else
        framed = rtl::Format("\r\r%s\r\r%s\r", text, detail);
    std::string out;
    out.reserve(framed.size() + 64);
    // Padding comes after formatting, so CRs inside the detail get their blanks too. The 64 spare
    // bytes cover ten CRs at six blanks each.
    for (char c : framed) {
        if (c == '\r') out += "      \r";
        else out += c;
    }
    return out;
}

void ShowHardwareError(uint32_t code, std::string_view detail) {
    std::string text = HardwareErrorText(code, detail);
    // Repeats are not dropped on this path: each call shows its own box.
    if (rtl::IsMainThread()) {
        ShowNow(text);
        return;
    }
    {
        std::lock_guard<std::mutex> l(gDialogLock);
        if (!gPending.insert(text).second) return;  // the same text already waits
    }
    rtl::Queue([text] {
        {
            // The text leaves the set before the box opens, so the same error raised while it is
            // on screen is queued again. The lock must end before ShowNow, which takes this same
            // non-recursive mutex.
            std::lock_guard<std::mutex> l(gDialogLock);
            gPending.erase(text);
        }
        ShowNow(text);
    });
}

void SetHardwareErrorDialog(THardwareErrorDialog dialog) {
    std::lock_guard<std::mutex> l(gDialogLock);
    gDialog = std::move(dialog);
}

// A text stops counting just before its box opens.
size_t PendingHardwareErrors() {
    std::lock_guard<std::mutex> l(gDialogLock);
    return gPending.size();
}
