// The second family's device requests (hk_net) over the simulated farm: the device
// configuration, the device clock, the zone and daylight-saving block and the disks of the
// work state. Only the fields the station reads are laid out here; every other byte of a
// block reads 0.
#pragma once

#include <cstdint>

#include "platform/netlib/hk_net.h"

extern "C" {

// NET_DVR_GetDVRConfig command 100: the device configuration (132 bytes).
constexpr uint32_t NET_DVR_GET_DEVICECFG = 100;
constexpr int HK_DEVCFG_SIZE = 132;
constexpr int HK_DEVCFG_OFS_SERIAL = 4;  // 48 bytes of text
constexpr int HK_DEVCFG_SERIAL_LEN = 48;
constexpr int HK_DEVCFG_OFS_VERSION = 52;  // high 16 bits . low 16 bits
constexpr int HK_DEVCFG_OFS_DATE = 56;     // year - 2000 in bits 16-23, month 8-15, day 0-7
constexpr int HK_DEVCFG_OFS_ALARMIN = 60;
constexpr int HK_DEVCFG_OFS_ALARMOUT = 64;
constexpr int HK_DEVCFG_OFS_RS232 = 68;
constexpr int HK_DEVCFG_OFS_USB = 72;
constexpr int HK_DEVCFG_OFS_DISKS = 76;
constexpr int HK_DEVCFG_OFS_TYPE = 80;
constexpr int HK_DEVCFG_OFS_VIDEO = 84;
constexpr int HK_DEVCFG_OFS_AUDIO = 88;

// Commands 118 and 119: the device clock as NET_DVR_TIME (24 bytes).
constexpr uint32_t NET_DVR_GET_TIMECFG = 118;
constexpr uint32_t NET_DVR_SET_TIMECFG = 119;
constexpr int HK_TIME_SIZE = 24;

// Command 128: the zone block (68 bytes; its first word the size): daylight saving on (1) at
// 20, the shift in minutes in the byte at 24, the start point at 28 and the end point at 48,
// each as five 32-bit values month, week number, weekday, hour, minute.
constexpr uint32_t NET_DVR_GET_ZONEANDDST = 128;
constexpr int HK_ZONE_SIZE = 68;
constexpr int HK_ZONE_OFS_ENABLED = 20;
constexpr int HK_ZONE_OFS_SHIFT = 24;
constexpr int HK_ZONE_OFS_START = 28;
constexpr int HK_ZONE_OFS_END = 48;

// NET_DVR_GetDVRWorkState_V30: the work state (57,760 bytes); its 33 disk entries from
// offset 4, 12 bytes each: volume MB, free MB, state (0 active, 1 not formatted, 2 error,
// 5 sleeping, 6 offline).
constexpr int HK_WORKSTATE_SIZE = 57760;
constexpr int HK_WORKSTATE_OFS_DISKS = 4;
constexpr int HK_WORKSTATE_DISK_SIZE = 12;
constexpr int HK_WORKSTATE_DISKS = 33;

int32_t NET_DVR_GetDVRWorkState_V30(int32_t lUserID, uint8_t* lpWorkState);
}
