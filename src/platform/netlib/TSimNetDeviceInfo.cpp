/*
 * Builds the answers of the simulated first and second family devices to requests for their
 * attributes, disks, clock and zone. TSimNetFarm::GetConfig first asks for the size of the
 * request's block, checks and clears the caller's buffer, and then has it filled from the device's
 * configuration. The fill writes just the fields it has a value for, so the cleared buffer
 * supplies the zeros of the rest. Version and build date are texts in the configuration and pass
 * through the number scanner before they are packed into 32-bit fields.
 */
#include "platform/netlib/TSimNetDeviceInfo.h"

#include "platform/netlib/NetRecords.h"
#include "platform/netlib/dh_net_device.h"
#include "platform/netlib/hk_net_device.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TDateTime.h"

namespace netlib {

// One position runs through the text, and a separator is asked for just before the second and
// later numbers. With "2.621.0", "." and two targets it reads 2, steps over the point, reads 621
// and gives 2; the rest of the text is not looked at.
int ScanNumbers(std::string_view text, std::string_view separators, std::initializer_list<int*> numbers) {
    size_t pos = 0;
    int read = 0;
    for (int* n : numbers) {
        if (read > 0) {
            const size_t sep = static_cast<size_t>(read - 1);
            if (sep >= separators.size() || pos >= text.size() || text[pos] != separators[sep]) break;
            ++pos;
        }
        int64_t v = 0;
        if (!rtl::ScanInt(text, pos, v)) break;
        *n = static_cast<int>(v);
        ++read;
    }
    return read;
}

// GetConfig takes 0 as a refusal, so a new request needs its size here as well as its branch in
// the fill below.
int32_t FamilyDeviceBlockSize(TSimNetFamily f, int32_t command) {
    if (f == TSimNetFamily::Dahua) {
        switch (command) {
            case int32_t(DH_DEV_DEVICECFG):
                return DH_ATTR_SIZE;
            case DhDiskStateRequest:
                return DH_DISKSTATE_SIZE;
            case DhTimeRequest:
                return 24;
            default:
                return 0;
        }
    }
    if (f == TSimNetFamily::HikVision) {
        switch (command) {
            case int32_t(NET_DVR_GET_DEVICECFG):
                return HK_DEVCFG_SIZE;
            case int32_t(NET_DVR_GET_TIMECFG):
                return HK_TIME_SIZE;
            case int32_t(NET_DVR_GET_ZONEANDDST):
                return HK_ZONE_SIZE;
            case HkWorkStateRequest:
                return HK_WORKSTATE_SIZE;
            default:
                return 0;
        }
    }
    return 0;
}

// The caller provides at least FamilyDeviceBlockSize bytes. A family other than the first is
// treated as the second here; the third gets size 0 above and does not come this far.
void FillFamilyDeviceBlock(TSimNetFamily f, const TSimNetDeviceConfig& c, int32_t clockSkew, int32_t command,
                           uint8_t* out) {
    auto put = [&](size_t ofs, int64_t v) { PutLE32(out, ofs, static_cast<uint32_t>(v)); };
    // "V2.621.0": 2 and 621; the build date "yyyy-mm-dd".
    int hi = 0, lo = 0, y = 0, mo = 0, dd = 0;
    // A position above 0 means that a "V" or "v" stood in front; a text without one leaves both
    // numbers, and so the version, at 0.
    if (const size_t v = c.Firmware.find_first_not_of("Vv"); v > 0 && v != std::string::npos)
        ScanNumbers(std::string_view(c.Firmware).substr(v), ".", {&hi, &lo});
    ScanNumbers(c.BuildTime, "--", {&y, &mo, &dd});
    // Major number in the high half, minor in the low: "V2.621.0" gives 0x0002026D.
    const uint32_t version = uint32_t(hi & 0xFFFF) << 16 | uint32_t(lo & 0xFFFF);
    auto putTime = [&]() {
        int yy, mm, d2, h, mi, s2, ms;
        rtl::DecodeDateTime(rtl::SystemNow() + (c.ClockOffset + clockSkew) * rtl::OneSecond, yy, mm, d2, h, mi, s2, ms);
        const int v[] = {yy, mm, d2, h, mi, s2};
        for (size_t k = 0; k < 6; ++k) put(k * 4, v[k]);
    };
    const bool dh = f == TSimNetFamily::Dahua;
    if (dh && command == int32_t(DH_DEV_DEVICECFG)) {
        put(0, DH_ATTR_SIZE);
        put(DH_ATTR_OFS_VERSION, version);
        // Year, month and day packed from the high end: 2012-05-17 gives 0x07DC0511. The second
        // family's block below counts its year from 2000, so the same day is 0x000C0511 there.
        put(DH_ATTR_OFS_DATE, uint32_t(y) << 16 | uint32_t(mo) << 8 | uint32_t(dd));
        PutText(out, DH_ATTR_OFS_SERIAL, DH_ATTR_SERIAL_LEN, c.Serial);
        put(DH_ATTR_OFS_TYPE, c.Type);
        put(DH_ATTR_OFS_VIDEO, c.Channels);
        put(DH_ATTR_OFS_AUDIO, c.Audio);
        put(DH_ATTR_OFS_ALARMIN, c.AlarmIn);
        put(DH_ATTR_OFS_ALARMOUT, c.AlarmOut);
        put(DH_ATTR_OFS_USB, 1);
        put(DH_ATTR_OFS_COM, 1);
    } else if (dh && command == DhDiskStateRequest) {
        // The count is what the device has; the block holds at most 256 entries.
        put(0, int64_t(c.Disks.size()));
        for (size_t i = 0; i < c.Disks.size() && i < size_t(DH_DISKSTATE_ENTRIES); ++i) {
            const size_t ofs = DH_DISKSTATE_OFS_ENTRIES + i * DH_DISKSTATE_ENTRY_SIZE;
            put(ofs, c.Disks[i].TotalMB);
            put(ofs + 4, c.Disks[i].FreeMB);
            out[ofs + 8] = c.Disks[i].Active ? 1 : 0;
        }
    } else if ((dh && command == DhTimeRequest) || (!dh && command == int32_t(NET_DVR_GET_TIMECFG))) {
        putTime();
    } else if (!dh && command == int32_t(NET_DVR_GET_DEVICECFG)) {
        put(0, HK_DEVCFG_SIZE);
        PutText(out, HK_DEVCFG_OFS_SERIAL, HK_DEVCFG_SERIAL_LEN, c.Serial);
        put(HK_DEVCFG_OFS_VERSION, version);
        put(HK_DEVCFG_OFS_DATE, uint32_t(y - 2000) << 16 | uint32_t(mo) << 8 | uint32_t(dd));
        put(HK_DEVCFG_OFS_ALARMIN, c.AlarmIn);
        put(HK_DEVCFG_OFS_ALARMOUT, c.AlarmOut);
        put(HK_DEVCFG_OFS_RS232, 1);
        put(HK_DEVCFG_OFS_USB, 1);
        put(HK_DEVCFG_OFS_DISKS, int64_t(c.Disks.size()));
        put(HK_DEVCFG_OFS_TYPE, c.Type);
        put(HK_DEVCFG_OFS_VIDEO, c.Channels);
        put(HK_DEVCFG_OFS_AUDIO, c.Audio);
    } else if (!dh && command == int32_t(NET_DVR_GET_ZONEANDDST)) {
        put(0, HK_ZONE_SIZE);
        put(HK_ZONE_OFS_ENABLED, c.Daylight ? 1 : 0);
        out[HK_ZONE_OFS_SHIFT] = static_cast<uint8_t>(c.DaylightShift);
        for (size_t k = 0; k < 5; ++k) {
            put(HK_ZONE_OFS_START + k * 4, c.DaylightStart[k]);
            put(HK_ZONE_OFS_END + k * 4, c.DaylightEnd[k]);
        }
    } else if (!dh && command == HkWorkStateRequest) {
        for (size_t i = 0; i < c.Disks.size() && i < size_t(HK_WORKSTATE_DISKS); ++i) {
            const size_t ofs = HK_WORKSTATE_OFS_DISKS + i * HK_WORKSTATE_DISK_SIZE;
            put(ofs, c.Disks[i].TotalMB);
            put(ofs + 4, c.Disks[i].FreeMB);
            // The second family's state is 0 for an active disk, the reverse of the first family's
            // flag, where 1 means active.
            put(ofs + 8, c.Disks[i].Active ? 0 : 5);
        }
    }
}

}  // namespace netlib
