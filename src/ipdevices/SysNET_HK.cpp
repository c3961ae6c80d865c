#include "ipdevices/SysNET_HK.h"

#include "ipdevices/IPErrorTable.h"
#include "platform/rtl/Format.h"

namespace {

const TIPErrorEntry kErrors[] = {
    {0, "HkNet: Call SDK is OK"},
    {7, "HkNet: Connect to server failed"},
    {17, "HkNet: = Parameters error"},
    {23, "HkNet: Server doesn't support"},
    {51, "HkNet: Invoke API of player library error"},
    {64, "HkNet: Failed to load the player SDK from current directory"},
    {73, "HkNet: Socket is disconnected, that caused by network disconnected or unreachable destination mostly"},
    {502, "The order of the function to be called is error."},
};

}  // namespace

std::string HkErrorText(int32_t Code) {
    return rtl::Format("Код HKN%d. Описание: (%s)", Code, IPErrorDescription(kErrors, Code, "Неизвестная ошибка"));
}

NET_DVR_TIME DateTimeToHkTime(rtl::TDateTime Time) {
    int y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(Time, y, mo, d, h, mi, s, ms);
    return NET_DVR_TIME{y, mo, d, h, mi, s};
}

rtl::TDateTime HkTimeToDateTime(const NET_DVR_TIME& Time) {
    return rtl::EncodeDateTime(Time.dwYear & 0xFFFF, Time.dwMonth & 0xFFFF, Time.dwDay & 0xFFFF, Time.dwHour & 0xFFFF,
                               Time.dwMinute & 0xFFFF, Time.dwSecond & 0xFFFF, 0);
}
