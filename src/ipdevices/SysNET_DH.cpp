/*
 * Turns the raw forms of the first family's library into station types: error codes into operator
 * texts, time records into date-times and back, and a block of search-result bytes into fields. A
 * search sizes the list with SetLength, lets the library fill Buffer() and then reads entries by
 * index; the readers check the index first and then decode little-endian values at i * EntrySize
 * plus the field's offset. DhFamily gathers the library's functions and the family's settings in
 * one constant record, which IPFamily hands to code shared by the families.
 */
#include "ipdevices/SysNET_DH.h"

#include <stdexcept>

#include "ipdevices/IPErrorTable.h"
#include "platform/netlib/NetRecords.h"
#include "platform/rtl/Format.h"

namespace {

// These codes have the top bit set and so exceed the positive range of int32_t. The cast keeps the
// bits: 0x80000002 becomes -2147483646, the form in which DhErrorText receives it.
constexpr int32_t C(uint32_t code) { return static_cast<int32_t>(code); }

const TIPErrorEntry kErrors[] = {
    {0, "DhNet: Call SDK is OK"},
    {C(0x80000002u), "DhNet: Network timeout error"},
    {C(0x80000004u), "DhNet: Invalid IPDeivce Handle"},
    {C(0x80000005u), "DhNet: Open channel error"},
    {C(0x80000007u), "DhNet: Illegal papam"},
    {C(0x80000008u), "DhNet: SDK Init Error"},
    {C(0x8000000Bu), "DhNet: Error opening the decoder library"},
    {C(0x80000014u), "DhNet: PTZ Set timer error"},
    {C(0x80000025u), "DhNet: Get channel name"},
    {C(0x8000002Fu), "DhNet: Get cfg preview"},
    {C(0x8000007Eu), "DhNet: Render library stepper error"},
};

// Takes 24 bytes from ofs on with no bounds check, so callers check the index first. The begin
// time of entry 1 starts at 196 + 136 = 332.
NET_TIME ReadTime(const uint8_t* p, size_t ofs) {
    NET_TIME t;
    t.dwYear = static_cast<int32_t>(netlib::GetLE32(p, ofs));
    t.dwMonth = static_cast<int32_t>(netlib::GetLE32(p, ofs + 4));
    t.dwDay = static_cast<int32_t>(netlib::GetLE32(p, ofs + 8));
    t.dwHour = static_cast<int32_t>(netlib::GetLE32(p, ofs + 12));
    t.dwMinute = static_cast<int32_t>(netlib::GetLE32(p, ofs + 16));
    t.dwSecond = static_cast<int32_t>(netlib::GetLE32(p, ofs + 20));
    return t;
}

}  // namespace

std::string DhErrorText(int32_t Code) {
    return rtl::Format("Код DHN%x. Описание: (%s)", Code, IPErrorDescription(kErrors, Code, "Неизвестная ошибка"));
}

NET_TIME DateTimeToDhTime(rtl::TDateTime Time) {
    int y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(Time, y, mo, d, h, mi, s, ms);
    return NET_TIME{y, mo, d, h, mi, s};
}

rtl::TDateTime DhTimeToDateTime(const NET_TIME& Time) {
    // The masks drop the upper half of a field: 67560 (65536 + 2024) counts as 2024. An all-zero
    // record, such as a list entry left unfilled, has month 0 and raises.
    return rtl::EncodeDateTime(Time.dwYear & 0xFFFF, Time.dwMonth & 0xFFFF, Time.dwDay & 0xFFFF, Time.dwHour & 0xFFFF,
                               Time.dwMinute & 0xFFFF, Time.dwSecond & 0xFFFF, 0);
}

namespace {
void CheckIndex(size_t i, size_t n) {
    // The limit is the number of entries allocated, not the number the library filled.
    if (i >= n) throw std::out_of_range("record-file list index");
}
}  // namespace

int32_t TDH_NET_RECORDFILE_INFO_LIST::Channel(size_t i) const {
    CheckIndex(i, Length());
    return static_cast<int32_t>(netlib::GetLE32(fData.data(), i * EntrySize + OfsChannel));
}
uint32_t TDH_NET_RECORDFILE_INFO_LIST::SizeKb(size_t i) const {
    CheckIndex(i, Length());
    return netlib::GetLE32(fData.data(), i * EntrySize + OfsSize);
}
NET_TIME TDH_NET_RECORDFILE_INFO_LIST::BeginTime(size_t i) const {
    CheckIndex(i, Length());
    return ReadTime(fData.data(), i * EntrySize + OfsBegin);
}
NET_TIME TDH_NET_RECORDFILE_INFO_LIST::EndTime(size_t i) const {
    CheckIndex(i, Length());
    return ReadTime(fData.data(), i * EntrySize + OfsEnd);
}
uint8_t TDH_NET_RECORDFILE_INFO_LIST::FileType(size_t i) const {
    CheckIndex(i, Length());
    return fData[i * EntrySize + OfsFileType];
}

const TIPFamilyDriver& DhFamily() {
    // Built once, on the first call; the language guards that first call against concurrent
    // threads, and the returned reference stays valid afterwards.
    static const TIPFamilyDriver d = [] {
        TIPFamilyDriver f;
        f.Family = TIPDeviceFamily::Dahua;
        f.NullHandle = 0;
        f.GetLastError = CLIENT_GetLastError;
        // The second value, -1, has no row in kErrors, so DhErrorText would describe it as an
        // unknown error.
        f.NoErrorCodes = {0, -1};
        f.ErrorText = DhErrorText;
        f.MainStream = DH_REALPLAY_MAIN;
        f.SecondStream = DH_REALPLAY_SECOND;
        f.StreamTag = "PLTdvr";
        f.DefaultThreshold = 352;
        f.BalancedMain = true;
        f.HardwareIdFormat = "PLTD%s.%d";
        f.HardwareIdNeedsNoLoss = true;
        f.DefaultPort = 37777;
        f.PlayerFolder = "Player.PLT";
        f.Sources = SOURCE_MASK_DEVICE;
        f.FullRepaint = true;
        f.DrawsLivePicture = true;
        f.OffersPTZ = false;
        f.CloseLostChannels = false;
        f.Init = [](TIPDisconnectCallback cb, intptr_t user) { return CLIENT_Init(cb, user); };
        f.Cleanup = CLIENT_Cleanup;
        f.GetVersion = CLIENT_GetSDKVersion;
        f.RequiredVersion = 0x03030700u;
        f.VersionTag = "DHN";
        f.SetConnectTime = [](int32_t ms) { CLIENT_SetConnectTime(ms, 3); };
        return f;
    }();
    return d;
}
