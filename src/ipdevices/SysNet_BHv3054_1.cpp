/*
 * Connects the station to the third family's library and also holds IPFamily, which picks the
 * driver record for any of the three families. Times travel in two record types: a search record
 * of six fields and a system record of eight, both encoded through one helper that raises on an
 * impossible date, while library callbacks use a variant that returns a default instead. A search
 * sizes the file list, passes its buffer to the library and then reads entries by index, with the
 * index checked before any byte is touched. Error codes are looked up in a constant table.
 */
#include "ipdevices/SysNet_BHv3054_1.h"

#include <stdexcept>

#include "ipdevices/IPErrorTable.h"
#include "platform/netlib/NetRecords.h"
#include "platform/rtl/Format.h"

namespace {

// Both 0 and 1 carry a success text; the failures are negative and stand here in plain decimal, so
// no cast is needed.
const TIPErrorEntry kErrors[] = {
    {0, "BhNet: Call SDK is No ERROR"},
    {1, "BhNet: Success"},
    {-10000, "BhNet: Invalid request"},
    {-10001, "BhNet: SDK not inited"},
    {-10002, "BhNet: llegal user parameter"},
    {-10003, "BhNet: Handle is null"},
    {-10004, "BhNet: SDK clear error"},
    {-10005, "BhNet: Timeout"},
    {-10006, "BhNet: Memory error"},
    {-10007, "BhNet: Network error"},
    {-10008, "BhNet: Open file fail"},
    {-10009, "BhNet: Unknown error"},
    {-11000, "BhNet: Version mismatch"},
    {-11001, "BhNet: SDK not support"},
    // The first letter of "Оpen" is the Cyrillic capital О, as the library's own text has it.
    {-11200, "BhNet: \u041Epen channel fail"},
    {-11201, "BhNet: Close channel fail"},
    {-11202, "BhNet: Open media connet fail"},
    {-11203, "BhNet: Media connet send data fail"},
    {-11300, "BhNet: No right for operation"},
    {-11301, "BhNet: Password not valid"},
    {-11302, "BhNet: User not exist"},
    {-11303, "BhNet: User is locked"},
    {-11304, "BhNet: User is in backlist"},
    {-11305, "BhNet: User have logined"},
    {-11306, "BhNet: Mo login"},
    {-11307, "BhNet: Maybe device no exist"},
    {-11308, "BhNet: Invalid input"},
    {-11309, "BhNet: Index overlap"},
    {-11310, "BhNet: Object not exist"},
    {-11311, "BhNet: Object invalid"},
    {-11312, "BhNet: Object in using"},
    {-11313, "BhNet: User power to exceed group power"},
    {-11314, "BhNet: Password invalid"},
    {-11315, "BhNet: Password mismatch"},
    {-11316, "BhNet: Reserved account"},
    {-11400, "BhNet: Need to restart application"},
    {-11401, "BhNet: Need to reboot system"},
    {-11402, "BhNet: Write file fail"},
    {-11403, "BhNet: Request not support"},
    {-11404, "BhNet: Validate fail"},
    {-11405, "BhNet: Configuration not exist"},
    {-11500, "BhNet: Pause fail"},
    {-11501, "BhNet: SDK_NOTFOUND"},
    {-11502, "BhNet: CFG_NOT_ENABLE"},
    {-11503, "BhNet: DECORD_FAIL"},
    {-11600, "BhNet: SOCKET_ERROR"},
    {-11601, "BhNet: SOCKET_CONNECT"},
    {-11602, "BhNet: SOCKET_DOMAIN"},
    {-11603, "BhNet: SOCKET_SEND"},
    {-11604, "BhNet: ARSP_NO_DEVICE"},
    {-11605, "BhNet: ARSP_BUSING"},
    {-11606, "BhNet: ARSP_BUSING_SELECT"},
    {-11607, "BhNet: ARSP_BUSING_RECVICE"},
    {-11608, "BhNet: CONNECTSERVER_ERROR"},
};
// Stops compilation when a row is added or lost without this count being changed along with it.
static_assert(sizeof(kErrors) / sizeof(kErrors[0]) == 54);

// Common end of both raising conversions. The masks keep 16 bits per field, so 65536 + 5 is read
// as 5 and -1 as 65535, which is no valid month, day or hour.
rtl::TDateTime Encode(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s) {
    return rtl::EncodeDateTime(y & 0xFFFF, mo & 0xFFFF, d & 0xFFFF, h & 0xFFFF, mi & 0xFFFF, s & 0xFFFF, 0);
}

void CheckIndex(size_t i, size_t n) {
    // The check must come before the offset is computed, since the readers below go through raw
    // pointers that have no bounds of their own.
    if (i >= n) throw std::out_of_range("record-file list index");
}

}  // namespace

std::string BhErrorText(int32_t Code) {
    return rtl::Format("Код BHN %d. Описание: (%s)", Code, IPErrorDescription(kErrors, Code, "описание отсутствует"));
}

H264_DVR_TIME DateTimeToBhTime(rtl::TDateTime Time) {
    int y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(Time, y, mo, d, h, mi, s, ms);
    return H264_DVR_TIME{y, mo, d, h, mi, s};
}

rtl::TDateTime BhTimeToDateTime(const H264_DVR_TIME& Time) {
    return Encode(Time.dwYear, Time.dwMonth, Time.dwDay, Time.dwHour, Time.dwMinute, Time.dwSecond);
}

SDK_SYSTEM_TIME DateTimeToBhSysTime(rtl::TDateTime Time) {
    int y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(Time, y, mo, d, h, mi, s, ms);
    // The values are matched by position: the 0 after the day fills wday. Without it the hour
    // would land in the weekday field and the later fields would shift as well.
    return SDK_SYSTEM_TIME{y, mo, d, 0, h, mi, s, 0};
}

rtl::TDateTime BhSysTimeToDateTime(const SDK_SYSTEM_TIME& Time) {
    // The weekday and isdst are ignored, so a record whose weekday contradicts its date is still
    // accepted.
    return Encode(Time.year, Time.month, Time.day, Time.hour, Time.minute, Time.second);
}

rtl::TDateTime BhSysTimeToDateTimeDef(const SDK_SYSTEM_TIME& Time, rtl::TDateTime Default) noexcept {
    rtl::TDateTime date = 0, time = 0;
    // The Try functions report failure by their result; an exception leaving this noexcept
    // function would end the program. Date and time stand or fall together: 30 February at 12:00
    // gives Default as a whole, not Default's date with 12:00.
    if (!rtl::TryEncodeDate(Time.year & 0xFFFF, Time.month & 0xFFFF, Time.day & 0xFFFF, date) ||
        !rtl::TryEncodeTime(Time.hour & 0xFFFF, Time.minute & 0xFFFF, Time.second & 0xFFFF, 0, time))
        return Default;
    // A date-time counts days and the time is a fraction of one, so 12:00 adds 0.5 to the date.
    return date + time;
}

SDK_SYSTEM_TIME ReadBhSysTime(const uint8_t* Data) {
    SDK_SYSTEM_TIME t;
    // The order of these pointers is the layout of the stored record: index 3 reads wday from byte
    // 12 and index 4 reads the hour from byte 16. The caller must provide all 32 bytes.
    int32_t* f[] = {&t.year, &t.month, &t.day, &t.wday, &t.hour, &t.minute, &t.second, &t.isdst};
    for (size_t k = 0; k < 8; ++k) *f[k] = static_cast<int32_t>(netlib::GetLE32(Data, k * 4));
    return t;
}

int32_t TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::Channel(size_t i) const {
    CheckIndex(i, Length());
    return static_cast<int32_t>(netlib::GetLE32(fData.data(), i * EntrySize + OfsChannel));
}
uint32_t TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::SizeKb(size_t i) const {
    CheckIndex(i, Length());
    return netlib::GetLE32(fData.data(), i * EntrySize + OfsSize);
}
std::string TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::FileName(size_t i) const {
    CheckIndex(i, Length());
    // The field length goes along because a name that fills all 108 bytes has no terminating zero
    // to stop at.
    return netlib::GetText(fData.data(), i * EntrySize + OfsFileName, FileNameSize);
}
SDK_SYSTEM_TIME TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::BeginTime(size_t i) const {
    CheckIndex(i, Length());
    // For entry 1 this is byte 184 + 116 = 300. The record takes 32 bytes, so the end time follows
    // directly at offset 148.
    return ReadBhSysTime(fData.data() + i * EntrySize + OfsBegin);
}
SDK_SYSTEM_TIME TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::EndTime(size_t i) const {
    CheckIndex(i, Length());
    return ReadBhSysTime(fData.data() + i * EntrySize + OfsEnd);
}

const TIPFamilyDriver& BhFamily() {
    static const TIPFamilyDriver d = [] {
        TIPFamilyDriver f;
        f.Family = TIPDeviceFamily::Brimholt;
        f.NullHandle = 0;
        f.GetLastError = H264_DVR_GetLastError;
        f.NoErrorCodes = {0, 0};
        f.ErrorText = BhErrorText;
        f.MainStream = BH_STREAM_MAIN;
        f.SecondStream = BH_STREAM_SECOND;
        f.StreamTag = "PLWdvr";
        f.DefaultThreshold = 0;  // from the second stream's resolution
        f.BalancedMain = false;
        f.HardwareIdFormat = "PLWD%s.%d";
        f.HardwareIdNeedsNoLoss = true;
        f.DefaultPort = 34567;
        f.PlayerFolder = "Player.PLW";
        // Both source bits are set, while the other two families set the device bit alone.
        f.Sources = SOURCE_MASK_LOCAL | SOURCE_MASK_DEVICE;
        f.FullRepaint = false;
        f.DrawsLivePicture = false;
        f.OffersPTZ = true;
        f.CloseLostChannels = true;
        f.Init = [](TIPDisconnectCallback cb, intptr_t user) { return H264_DVR_Init(cb, user); };
        f.Cleanup = [] { H264_DVR_Cleanup(); };
        // There is no version function for this family, so a caller must test the pointer before
        // using it.
        f.GetVersion = nullptr;
        f.RequiredVersion = 0;
        f.VersionTag = "";
        f.SetConnectTime = [](int32_t ms) { H264_DVR_SetConnectTime(ms, 1); };
        // The other two builders leave this field at the driver's default.
        f.UsesSdkLock = true;
        return f;
    }();
    return d;
}

const TIPFamilyDriver& IPFamily(TIPDeviceFamily Family) {
    switch (Family) {
        case TIPDeviceFamily::Dahua: return DhFamily();
        case TIPDeviceFamily::HikVision: return HkFamily();
        // The third family has no case of its own, and any value not listed above lands here too.
        // A new family therefore needs its own case, or it would silently be driven through this
        // library.
        default: return BhFamily();
    }
}
