// The second family's network library (hk_net): the entry points the station calls, over
// the simulated device farm (TSimNetFarm.h). Boolean calls answer non-zero on success; a
// login answers -1 on failure. Every failure sets the library's last error for the calling
// thread (NET_DVR_GetLastError).
#pragma once

#include <cstdint>

extern "C" {

// Time record of the library's calls (24 bytes).
struct NET_DVR_TIME {
    int32_t dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecond;
};
static_assert(sizeof(NET_DVR_TIME) == 24);

// The 80-byte device-information block of NET_DVR_Login_V30: the serial number (48 bytes)
// first; byte 48 alarm inputs, 49 alarm outputs, 50 disks, 51 device type, 52 channels,
// 53 the first channel number, 54 audio channels.
constexpr int HK_DEVICEINFO_SIZE = 80;
constexpr int HK_DEVICEINFO_OFS_SERIAL = 0;
constexpr int HK_DEVICEINFO_SERIAL_LEN = 48;
constexpr int HK_DEVICEINFO_OFS_START_CHAN = 53;

constexpr int32_t NET_DVR_NOERROR = 0;
constexpr int32_t NET_DVR_PASSWORD_ERROR = 1;
constexpr int32_t NET_DVR_NETWORK_FAIL_CONNECT = 7;
constexpr int32_t NET_DVR_PARAMETER_ERROR = 17;
constexpr int32_t NET_DVR_USER_NOT_EXIST = 47;  // the account does not exist
constexpr int32_t NET_DVR_SOCKETCLOSE_ERROR = 73;
constexpr int32_t NET_DVR_ORDER_ERROR = 502;  // called before NET_DVR_Init
constexpr int32_t NET_DVR_NOINIT = 3;

int32_t NET_DVR_Init();
int32_t NET_DVR_Cleanup();
uint32_t NET_DVR_GetSDKVersion();
int32_t NET_DVR_SetConnectTime(uint32_t dwWaitTime, uint32_t dwTryTimes);
int32_t NET_DVR_SetShowMode(uint32_t dwShowType, uint32_t colorKey);
int32_t NET_DVR_GetLastError();
int32_t NET_DVR_Login_V30(const char* sDVRIP, uint16_t wDVRPort, const char* sUserName, const char* sPassword,
                          uint8_t* lpDeviceInfo);
int32_t NET_DVR_Logout_V30(int32_t lUserID);
}
