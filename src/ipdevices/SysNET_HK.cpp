/*
 * Adapts the second family's library to the station: it words error codes, converts times both
 * ways and builds the driver record that IPFamily returns for this family. The record is created
 * on the first call of HkFamily and is constant from then on. Lambdas in it bridge the places
 * where the library's functions differ from the signatures the driver expects.
 */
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
    // Keeps the low half of each field before encoding, so a field of -1 becomes 65535 and is
    // refused as a month or an hour instead of being passed on as negative.
    return rtl::EncodeDateTime(Time.dwYear & 0xFFFF, Time.dwMonth & 0xFFFF, Time.dwDay & 0xFFFF, Time.dwHour & 0xFFFF,
                               Time.dwMinute & 0xFFFF, Time.dwSecond & 0xFFFF, 0);
}

const TIPFamilyDriver& HkFamily() {
    static const TIPFamilyDriver d = [] {
        TIPFamilyDriver f;
        f.Family = TIPDeviceFamily::HikVision;
        // This is the 32-bit pattern of -1. Unlike in the other two families, 0 is not the null
        // handle here, so shared code must compare with this field and not with zero.
        f.NullHandle = 0xFFFFFFFFu;
        f.GetLastError = NET_DVR_GetLastError;
        f.NoErrorCodes = {0, 0};
        f.ErrorText = HkErrorText;
        f.MainStream = HK_LINK_MAIN;
        f.SecondStream = HK_LINK_SECOND;
        f.StreamTag = "PLQdvr";
        f.DefaultThreshold = 352;
        f.BalancedMain = false;
        f.HardwareIdFormat = "PLQD%s.%d";
        f.HardwareIdNeedsNoLoss = false;
        f.DefaultPort = 8000;
        f.PlayerFolder = "Player.PLQ";
        f.Sources = SOURCE_MASK_DEVICE;
        f.FullRepaint = true;
        f.DrawsLivePicture = true;
        f.OffersPTZ = false;
        f.CloseLostChannels = false;
        // The library's start call takes no callback, so both arguments are dropped and no
        // disconnect is reported through them.
        f.Init = [](TIPDisconnectCallback, intptr_t) { return NET_DVR_Init(); };
        f.Cleanup = [] { NET_DVR_Cleanup(); };
        f.GetVersion = NET_DVR_GetSDKVersion;
        f.RequiredVersion = 0x00030001u;
        f.VersionTag = "HKN";
        // Setting the connect time also sets the show mode, so repeated calls repeat both.
        f.SetConnectTime = [](int32_t ms) {
            NET_DVR_SetConnectTime(static_cast<uint32_t>(ms), 0);
            NET_DVR_SetShowMode(0, 0);
        };
        return f;
    }();
    return d;
}
