// The first family's network library (dh_net): the entry points the station calls, over the
// simulated device farm (TSimNetFarm.h). Boolean calls answer non-zero on success; a login
// answers 0 on failure. Every failure sets the library's last error for the calling thread
// (CLIENT_GetLastError). The library calls back on its own thread.
#pragma once

#include <cstdint>

extern "C" {

// Time record of the library's calls (24 bytes).
struct NET_TIME {
    int32_t dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecond;
};
static_assert(sizeof(NET_TIME) == 24);

// Size of the device-information block CLIENT_Login fills: the serial number (48 bytes of
// text) first, then the counts (bytes 48 to 55: alarm inputs, alarm outputs, disks, device
// type, channels, then three reserved bytes).
constexpr int DH_DEVICEINFO_SIZE = 56;
constexpr int DH_DEVICEINFO_OFS_SERIAL = 0;
constexpr int DH_DEVICEINFO_SERIAL_LEN = 48;

// Library error codes (the last error; negative as 32-bit patterns $8000xxxx).
constexpr int32_t NET_NOERROR = 0;
constexpr int32_t NET_ERROR = -1;
constexpr int32_t NET_NETWORK_ERROR = static_cast<int32_t>(0x80000002u);  // timeout / connection lost
constexpr int32_t NET_INVALID_HANDLE = static_cast<int32_t>(0x80000004u);
constexpr int32_t NET_ILLEGAL_PARAM = static_cast<int32_t>(0x80000007u);
constexpr int32_t NET_NO_INIT = static_cast<int32_t>(0x80000008u);
constexpr int32_t NET_LOGIN_ERROR = static_cast<int32_t>(0x80000064u);

// Error codes CLIENT_Login writes into its error argument.
constexpr int32_t DH_LOGIN_PASSWORD = 1;
constexpr int32_t DH_LOGIN_NO_ACCOUNT = 2;
constexpr int32_t DH_LOGIN_TIMEOUT = 3;
constexpr int32_t DH_LOGIN_NO_HOST = 8;

// Disconnect callback: login handle, device address text, port, user value.
typedef void (*fDhDisConnect)(int32_t lLoginID, char* pchDVRIP, int32_t nDVRPort, intptr_t dwUser);

int32_t CLIENT_Init(fDhDisConnect cbDisConnect, intptr_t dwUser);
void CLIENT_Cleanup();
uint32_t CLIENT_GetSDKVersion();
// Connect wait in ms and the number of tries, for every later connection of the process.
void CLIENT_SetConnectTime(int32_t nWaitTime, int32_t nTryTimes);
int32_t CLIENT_GetLastError();
int32_t CLIENT_Login(const char* pchDVRIP, uint16_t wDVRPort, const char* pchUserName, const char* pchPassword,
                     uint8_t* lpDeviceInfo, int32_t* error);
int32_t CLIENT_Logout(int32_t lLoginID);
}
