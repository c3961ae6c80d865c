// The first family's device requests (dh_net) over the simulated farm: the attribute block,
// the disk states, the device clock and the firmware upgrade. Only the fields the station
// reads are laid out here; every other byte of a block reads 0.
#pragma once

#include <cstdint>

#include "platform/netlib/dh_net.h"

extern "C" {

// CLIENT_GetDevConfig command 1: the attribute block (212 bytes; its first word the size).
constexpr uint32_t DH_DEV_DEVICECFG = 1;
constexpr int DH_ATTR_SIZE = 212;
constexpr int DH_ATTR_OFS_VERSION = 4;  // software version: high 16 bits . low 16 bits
constexpr int DH_ATTR_OFS_DATE = 8;     // build date: year bits 16-31, month 8-15, day 0-7
constexpr int DH_ATTR_OFS_SERIAL = 12;  // 48 bytes of text
constexpr int DH_ATTR_SERIAL_LEN = 48;
constexpr int DH_ATTR_OFS_TYPE = 60;
constexpr int DH_ATTR_OFS_VIDEO = 64;
constexpr int DH_ATTR_OFS_AUDIO = 68;
constexpr int DH_ATTR_OFS_TALK = 72;
constexpr int DH_ATTR_OFS_ALARMIN = 76;
constexpr int DH_ATTR_OFS_ALARMOUT = 80;
constexpr int DH_ATTR_OFS_USB = 84;
constexpr int DH_ATTR_OFS_COM = 88;

// CLIENT_QueryDevState type 4: the disk states (3076 bytes): a 32-bit count, then 256 entries
// of 12 bytes: total MB, free MB, state byte (0 sleeping, 1 active, 2 error).
constexpr int32_t DH_DEVSTATE_DISK = 4;
constexpr int DH_DISKSTATE_SIZE = 3076;
constexpr int DH_DISKSTATE_OFS_ENTRIES = 4;
constexpr int DH_DISKSTATE_ENTRY_SIZE = 12;
constexpr int DH_DISKSTATE_ENTRIES = 256;

int32_t CLIENT_QueryDevState(int32_t lLoginID, int32_t nType, char* pBuf, int32_t nBufLen, int32_t* pRetLen,
                             int32_t waittime);
int32_t CLIENT_QueryDeviceTime(int32_t lLoginID, NET_TIME* pDeviceTime, int32_t waittime);
int32_t CLIENT_SetupDeviceTime(int32_t lLoginID, NET_TIME* pDeviceTime);

// Firmware upgrade: CLIENT_StartUpgradeEx (type 1: the device's firmware) answers the upload
// handle (0: refused); CLIENT_SendUpgrade sends the file, and the library's thread reports
// the bytes the device has written with the callback (upload handle, total, sent, user;
// sent = total at the end); the device runs the new firmware from then on.
// CLIENT_StopUpgrade closes the handle.
typedef void (*fDhUpgradeCallBack)(int32_t lUpgradeID, int32_t nTotalSize, int32_t nSendSize, intptr_t dwUser);
int32_t CLIENT_StartUpgradeEx(int32_t lLoginID, int32_t emType, const char* pchFileName, fDhUpgradeCallBack cbUpgrade,
                              intptr_t dwUser);
int32_t CLIENT_SendUpgrade(int32_t lUpgradeID);
int32_t CLIENT_StopUpgrade(int32_t lUpgradeID);
}
