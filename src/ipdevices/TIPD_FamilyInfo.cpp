// The first two families' device information, disks and clocks, and the second family's
// daylight-saving points.
#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "ipdevices/SysIPDevice.h"
#include "platform/netlib/NetRecords.h"
#include "platform/netlib/dh_net_device.h"
#include "platform/netlib/hk_net_device.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
namespace {

// The model series by device type code (the implementer's table): a type without a series
// composes no model.
struct TModelSeries {
    int32_t Type;
    const char* Series;
};
// The two families number their types differently, so each has its own table: an IPC is type 7
// here and type 21 in the table below.
constexpr TModelSeries kDhSeries[] = {{1, "DVR"}, {2, "NVR"}, {5, "HCVR"}, {7, "IPC"}};
constexpr TModelSeries kHkSeries[] = {{1, "DVR"}, {2, "NVR"}, {3, "HVR"}, {21, "IPC"}};

// "<series>-<video count, two digits>", with "HD" when the serial names the HD line.
template <size_t N>
std::string ComposeModel(const TModelSeries (&table)[N], int32_t type, int32_t video, const std::string& serial) {
    for (const TModelSeries& s : table) {
        if (s.Type != type) continue;
        // The count is held to 0..99 so that it fills exactly two digits: for type 1, 4 channels
        // give "DVR-04" and 128 give "DVR-99".
        std::string model = rtl::Format("%s-%.2d", s.Series, std::clamp(video, 0, 99));
        if (rtl::UpperCase(serial).find("HD") != std::string::npos) model += "HD";
        return model;
    }
    // Both ReadDeviceInfo methods take an empty model as an unknown device type and mark the
    // information as not valid.
    return std::string();
}

// A build date word (year, month, day in its bit fields); 0 or an impossible date gives
// 8 August 2008.
rtl::TDateTime DateWord(int32_t year, int32_t month, int32_t day, bool zero) {
    rtl::TDateTime d = 0;
    if (zero || !rtl::TryEncodeDate(year, month, day, d)) return rtl::EncodeDate(2008, 8, 8);
    return d;
}

// Six 32-bit values year, month, day, hour, minute, second as a date-time; false when they
// are not a valid date and time.
bool SixValuesToDateTime(const int32_t (&v)[6], rtl::TDateTime& out) {
    rtl::TDateTime d = 0, t = 0;
    if (!rtl::TryEncodeDate(v[0], v[1], v[2], d) || !rtl::TryEncodeTime(v[3], v[4], v[5], 0, t)) return false;
    // out is written only once both halves have passed, so a failure leaves the caller's value
    // alone. A date-time counts days with the time as the fraction: 12:00 adds 0.5.
    out = d + t;
    return true;
}

// The reverse of SixValuesToDateTime, with the values in the same order. Milliseconds are dropped,
// not rounded: 10:00:00.900 gives second 0. On failure v is not written.
bool DateTimeToSixValues(rtl::TDateTime Time, int32_t (&v)[6]) {
    rtl::TSystemTime st;
    if (!rtl::TryDecodeDateTime(Time, st)) return false;
    const int32_t f[] = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
    std::copy(std::begin(f), std::end(f), std::begin(v));
    return true;
}

}  // namespace

// Two queries feed this method. The attribute block must be read or the method fails; the disk
// query may fail and just leaves no disks. fInfoValid starts as false, so an early return leaves
// the information marked as not valid.
bool TIPD_Dahua::ReadDeviceInfo() {
    fInfoValid = false;
    if (!IsLoggedIn()) return false;
    std::array<uint8_t, DH_ATTR_SIZE> attr{};
    // The block carries its own size in its first four bytes, so this is written before the call.
    netlib::PutLE32(attr.data(), 0, DH_ATTR_SIZE);
    uint32_t got = 0;
    if (!CheckSDKResult(
            CLIENT_GetDevConfig(fLoginHandle, DH_DEV_DEVICECFG, 0, attr.data(), DH_ATTR_SIZE, &got, fConnectTimeout)))
        return false;
    std::vector<uint8_t> disks(DH_DISKSTATE_SIZE, 0);
    int32_t ret = 0;
    // Cleared before the query, so that a failed one does not leave the disks of an earlier read
    // behind.
    fDisks.fill(TIPDiskInfo{});
    fDiskCount = 0;
    if (CLIENT_QueryDevState(fLoginHandle, DH_DEVSTATE_DISK, reinterpret_cast<char*>(disks.data()), DH_DISKSTATE_SIZE,
                             &ret, fConnectTimeout)) {
        // The count is the entries copied: never more than the block holds.
        const uint32_t count = std::min<uint32_t>(netlib::GetLE32(disks.data(), 0), DH_DISKSTATE_ENTRIES);
        for (uint32_t i = 0; i < count; ++i) {
            // Entries lie one after another behind the header: entry 2 starts two entry sizes past
            // the first. Within an entry the total is at byte 0, the free space at 4 and the state
            // at 8.
            const size_t ofs = DH_DISKSTATE_OFS_ENTRIES + i * DH_DISKSTATE_ENTRY_SIZE;
            TIPDiskInfo& disk = fDisks[i];
            disk.Total = netlib::GetLE32(disks.data(), ofs);
            disk.Free = netlib::GetLE32(disks.data(), ofs + 4);
            const uint8_t state = disks[ofs + 8];
            // The first family's states: 0 sleeping, 1 active, 2 error.
            disk.State = state == 0   ? IPDISK_SLEEPING
                         : state == 1 ? IPDISK_ACTIVE
                         : state == 2 ? IPDISK_ERROR
                                      : IPDISK_UNKNOWN;
        }
        fDiskCount = static_cast<int32_t>(count);
    }
    auto field = [&](int ofs) { return static_cast<int32_t>(netlib::GetLE32(attr.data(), size_t(ofs))); };
    fInfoValid = true;
    fDevType = field(DH_ATTR_OFS_TYPE);
    fVideoCount = field(DH_ATTR_OFS_VIDEO);
    fAudioCount = field(DH_ATTR_OFS_AUDIO);
    fTalkCount = field(DH_ATTR_OFS_TALK);
    fAlarmInCount = field(DH_ATTR_OFS_ALARMIN);
    fAlarmOutCount = field(DH_ATTR_OFS_ALARMOUT);
    fUSBCount = field(DH_ATTR_OFS_USB);
    fCOMCount = field(DH_ATTR_OFS_COM);
    const std::string blockSerial = netlib::GetText(attr.data(), DH_ATTR_OFS_SERIAL, DH_ATTR_SERIAL_LEN);
    // A serial the object already has wins over the one in the block. The same choice is made for
    // fSerial below, so model and serial agree.
    fModel = ComposeModel(kDhSeries, fDevType, fVideoCount, fSerial.empty() ? blockSerial : fSerial);
    if (fModel.empty()) fInfoValid = false;
    const uint32_t version = static_cast<uint32_t>(field(DH_ATTR_OFS_VERSION));
    // A low half under 100 is scaled up by tens until it has three digits: 5 becomes 50, then 500,
    // and 12 becomes 120. Zero is kept out of the loop, which would not end for it.
    uint32_t lo = version & 0xFFFF;
    while (lo != 0 && lo < 100) lo *= 10;
    fSoftVerHi = static_cast<uint16_t>(version >> 16);
    fSoftVerLo = static_cast<uint16_t>(lo);
    fSoftVersion = SoftVersionValue(fSoftVerHi, fSoftVerLo);
    const uint32_t date = static_cast<uint32_t>(field(DH_ATTR_OFS_DATE));
    // The year is in the upper 16 bits, month and day in one byte each: 0x07E4050C is 12 May 2020.
    fSoftDate = DateWord(int32_t(date >> 16), int32_t(date >> 8 & 0xFF), int32_t(date & 0xFF), date == 0);
    if (fSerial.empty()) fSerial = blockSerial;
    return fInfoValid;
}

// A failed read gives the PC's own time, so CheckTimer then sees next to no difference and does
// not set the clock.
rtl::TDateTime TIPD_Dahua::GetDeviceTime() {
    if (!IsLoggedIn()) return rtl::SystemNow();
    NET_TIME t{};
    if (!CLIENT_QueryDeviceTime(fLoginHandle, &t, fConnectTimeout)) return rtl::SystemNow();
    const int32_t v[6] = {t.dwYear, t.dwMonth, t.dwDay, t.dwHour, t.dwMinute, t.dwSecond};
    rtl::TDateTime out = 0;
    // An impossible date from the device is a failed read.
    if (!SixValuesToDateTime(v, out)) return rtl::SystemNow();
    // The result is 2 seconds earlier than the device's answer: 12:00:10 comes back as 12:00:08.
    // The difference CheckTimer measures includes this.
    return rtl::IncMilliSecond(out, -2000);
}

// Sends Time to the device as it stands, in whole seconds; the second family's version corrects it
// for daylight saving first.
bool TIPD_Dahua::SetDeviceTime(rtl::TDateTime Time) {
    if (!IsLoggedIn()) return false;
    int32_t v[6];
    if (!DateTimeToSixValues(Time, v)) return false;
    NET_TIME t{v[0], v[1], v[2], v[3], v[4], v[5]};
    return CheckSDKResult(CLIENT_SetupDeviceTime(fLoginHandle, &t));
}

// Unlike the first family, the serial is cleared and read anew on each call, so a failed read
// leaves it empty. The configuration block gives the counts, the version and the number of disks;
// the disks themselves come from a second query, whose failure leaves the disk list empty without
// failing the method.
bool TIPD_HikVision::ReadDeviceInfo() {
    fInfoValid = IsLoggedIn();
    if (!fInfoValid) return false;
    fSerial.clear();
    std::array<uint8_t, HK_DEVCFG_SIZE> cfg{};
    netlib::PutLE32(cfg.data(), 0, HK_DEVCFG_SIZE);
    uint32_t got = 0;
    if (!CheckSDKResult(
            NET_DVR_GetDVRConfig(fLoginHandle, NET_DVR_GET_DEVICECFG, 0, cfg.data(), HK_DEVCFG_SIZE, &got))) {
        // Nothing was read: the information is not valid (a success here left an empty serial
        // behind as if it were the device's).
        fInfoValid = false;
        return false;
    }
    auto field = [&](int ofs) { return static_cast<int32_t>(netlib::GetLE32(cfg.data(), size_t(ofs))); };
    fSerial = rtl::UpperCase(netlib::GetText(cfg.data(), HK_DEVCFG_OFS_SERIAL, HK_DEVCFG_SERIAL_LEN));
    fVideoCount = field(HK_DEVCFG_OFS_VIDEO);
    fAudioCount = field(HK_DEVCFG_OFS_AUDIO);
    fAlarmInCount = field(HK_DEVCFG_OFS_ALARMIN);
    fAlarmOutCount = field(HK_DEVCFG_OFS_ALARMOUT);
    fUSBCount = field(HK_DEVCFG_OFS_USB);
    fCOMCount = field(HK_DEVCFG_OFS_RS232);
    // The reported number is held between 0 and the slots of the work state block, as it limits
    // the copy loop below.
    const int32_t disksReported = std::clamp(field(HK_DEVCFG_OFS_DISKS), 0, HK_WORKSTATE_DISKS);
    fTalkCount = 0;
    const uint32_t version = static_cast<uint32_t>(field(HK_DEVCFG_OFS_VERSION));
    // Both halves are kept as reported; the low half is not scaled up as in the first family.
    fSoftVerHi = static_cast<uint16_t>(version >> 16);
    fSoftVerLo = static_cast<uint16_t>(version & 0xFFFF);
    const uint32_t date = static_cast<uint32_t>(field(HK_DEVCFG_OFS_DATE));
    // Here the year is one byte counted from 2000: 0x0014050C is 12 May 2020. The raw word is
    // tested for zero, since the year passed in is at least 2000.
    fSoftDate = DateWord(2000 + int32_t(date >> 16 & 0xFF), int32_t(date >> 8 & 0xFF), int32_t(date & 0xFF), date == 0);
    fDisks.fill(TIPDiskInfo{});
    fDiskCount = 0;
    std::vector<uint8_t> work(HK_WORKSTATE_SIZE, 0);
    if (NET_DVR_GetDVRWorkState_V30(fLoginHandle, work.data())) {
        // The second family's states 0 to 6 in the station's terms.
        static constexpr uint8_t kState[] = {IPDISK_ACTIVE,       IPDISK_UNFORMATTED, IPDISK_ERROR,  IPDISK_SMART_ERROR,
                                             IPDISK_MS_MTC_ERROR, IPDISK_SLEEPING,    IPDISK_OFFLINE};
        int32_t n = 0;
        // Slots with volume 0 are skipped and the others packed together: with disks in slots 0
        // and 3, they land in fDisks[0] and fDisks[1]. An index in fDisks is therefore not the
        // device's slot number.
        for (int e = 0; e < HK_WORKSTATE_DISKS && n < disksReported; ++e) {
            const size_t ofs = HK_WORKSTATE_OFS_DISKS + size_t(e) * HK_WORKSTATE_DISK_SIZE;
            const uint32_t volume = netlib::GetLE32(work.data(), ofs);
            if (volume == 0) continue;
            const uint32_t state = netlib::GetLE32(work.data(), ofs + 8);
            // The state indexes the table only when it lies inside it: 5 is sleeping, 6 offline,
            // and 7 or more unknown.
            fDisks[size_t(n)] = {volume, netlib::GetLE32(work.data(), ofs + 4),
                                 state < std::size(kState) ? kState[state] : IPDISK_UNKNOWN};
            ++n;
        }
        // The count is the entries copied, so readers never run past them.
        fDiskCount = n;
    }
    fDevType = field(HK_DEVCFG_OFS_TYPE);
    // Composed last, because it needs the type, the video count and the serial read above. An
    // unknown type makes the whole result not valid, though the other fields stay filled.
    fModel = ComposeModel(kHkSeries, fDevType, fVideoCount, fSerial);
    fInfoValid = !fModel.empty();
    return fInfoValid;
}

rtl::TDateTime TIPD_HikVision::GetDeviceTime() {
    if (!IsLoggedIn()) return rtl::SystemNow();
    std::array<uint8_t, HK_TIME_SIZE> block{};
    uint32_t got = 0;
    if (!NET_DVR_GetDVRConfig(fLoginHandle, NET_DVR_GET_TIMECFG, 0, block.data(), HK_TIME_SIZE, &got))
        return rtl::SystemNow();
    int32_t v[6];
    // The block is six 32-bit values at bytes 0, 4 and so on to 20, year first and second last,
    // which is the order SixValuesToDateTime takes.
    for (size_t k = 0; k < 6; ++k) v[k] = static_cast<int32_t>(netlib::GetLE32(block.data(), k * 4));
    rtl::TDateTime out = 0;
    if (!SixValuesToDateTime(v, out)) return rtl::SystemNow();
    return rtl::IncMilliSecond(out, -2000);
}

THkDaylightZone THkDaylightZone::Defaults() {
    THkDaylightZone z;
    z.Enabled = true;
    z.ShiftMinutes = 60;
    z.Start = {2, 4, 0, 3, 0};
    z.End = {10, 4, 0, 4, 0};
    return z;
}

rtl::TDateTime HkDaylightPoint(int Year, const THkDaylightPoint& Point) {
    rtl::TDateTime p = rtl::IncMonth(rtl::EncodeDate(Year, 1, 1), Point.Month);
    if (Point.Week < 4) {
        p += 7.0 * (Point.Week + 1);
    } else {
        int y, m, d;
        rtl::DecodeDate(p, y, m, d);
        const rtl::TDateTime last = rtl::EncodeDate(y, m, rtl::DaysInMonth(y, m));
        // With Sunday counted as 1, a month ending on Monday goes back 0 days and one ending on
        // Sunday goes back 6: from the 31st to the 25th.
        p = last - (rtl::DayOfWeek(last) + 5) % 7;  // the Monday of its week
    }
    p += Point.Weekday == 0 ? 6 : Point.Weekday - 1;
    int y, m, d;
    rtl::DecodeDate(p, y, m, d);
    if (m != Point.Month) p -= 7;
    return rtl::IncMilliSecond(p, (int64_t(Point.Hour) * 60 + Point.Minute) * 60000);
}

// Takes the daylight shift off a time that lies between the two points of its own year, both ends
// included: with a shift of 60 minutes, 12:00 becomes 11:00. Other times come back unchanged.
rtl::TDateTime HkStandardTime(rtl::TDateTime Time, const THkDaylightZone& Zone) {
    if (!Zone.Enabled) return Time;
    int y, m, d;
    rtl::DecodeDate(Time, y, m, d);
    try {
        const rtl::TDateTime start = HkDaylightPoint(y, Zone.Start);
        const rtl::TDateTime end = HkDaylightPoint(y, Zone.End);
        if (start <= Time && Time <= end) return rtl::IncMilliSecond(Time, -int64_t(Zone.ShiftMinutes) * 60000);
    } catch (const std::exception&) {
        // Points a device reports beyond any calendar correct nothing.
    }
    return Time;
}

bool TIPD_HikVision::SetDeviceTime(rtl::TDateTime Time) {
    if (!IsLoggedIn()) return false;
    // Taken before the zone query, so that the time spent waiting for the device can be added to
    // the value sent: if the query takes 2 seconds, the clock is set 2 seconds further on.
    const rtl::TDateTime started = rtl::SystemNow();
    std::array<uint8_t, HK_ZONE_SIZE> zone{};
    netlib::PutLE32(zone.data(), 0, HK_ZONE_SIZE);
    uint32_t got = 0;
    // These values stay in force when the device does not answer the zone query.
    THkDaylightZone z = THkDaylightZone::Defaults();
    if (NET_DVR_GetDVRConfig(fLoginHandle, NET_DVR_GET_ZONEANDDST, 0, zone.data(), HK_ZONE_SIZE, &got)) {
        auto field = [&](int ofs) { return static_cast<int32_t>(netlib::GetLE32(zone.data(), size_t(ofs))); };
        auto point = [&](int ofs) {
            return THkDaylightPoint{field(ofs), field(ofs + 4), field(ofs + 8), field(ofs + 12), field(ofs + 16)};
        };
        z.Enabled = field(HK_ZONE_OFS_ENABLED) == 1;
        // The shift is a single byte, so 0 to 255 minutes, while the fields around it are 32-bit
        // values.
        z.ShiftMinutes = zone[HK_ZONE_OFS_SHIFT];
        z.Start = point(HK_ZONE_OFS_START);
        z.End = point(HK_ZONE_OFS_END);
    }
    const rtl::TDateTime t = HkStandardTime(Time, z);
    int32_t v[6];
    if (!DateTimeToSixValues(t + (rtl::SystemNow() - started), v)) return false;
    std::array<uint8_t, HK_TIME_SIZE> block{};
    for (size_t k = 0; k < 6; ++k) netlib::PutLE32(block.data(), k * 4, static_cast<uint32_t>(v[k]));
    return CheckSDKResult(NET_DVR_SetDVRConfig(fLoginHandle, NET_DVR_SET_TIMECFG, 0, block.data(), HK_TIME_SIZE));
}
