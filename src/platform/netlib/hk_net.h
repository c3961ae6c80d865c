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

// Live view request (16 bytes): the device channel number (from the device's first channel,
// byte 53 of the log-in block), the link mode (0 main stream, $80000000 second), the window
// (a video surface id) and the multicast address (0: none).
struct NET_DVR_CLIENTINFO {
    int32_t lChannel;
    int32_t lLinkMode;
    int32_t hPlayWnd;
    int32_t sMultiCastIP;
};
static_assert(sizeof(NET_DVR_CLIENTINFO) == 16);
constexpr int32_t HK_LINK_MAIN = 0;
constexpr int32_t HK_LINK_SECOND = static_cast<int32_t>(0x80000000u);
// The library paints the channel into the window; the data callback is not used.
int32_t NET_DVR_RealPlay_V30(int32_t lUserID, const NET_DVR_CLIENTINFO* lpClientInfo, void* fRealDataCallBack_V30,
                             void* pUser, int32_t bBlocked);
int32_t NET_DVR_StopRealPlay(int32_t lRealHandle);
int32_t NET_DVR_SetPlayerBufNumber(int32_t lRealHandle, uint32_t dwBufNum);
int32_t NET_DVR_MakeKeyFrame(int32_t lUserID, int32_t lChannel);
int32_t NET_DVR_MakeKeyFrameSub(int32_t lUserID, int32_t lChannel);

// Picture configuration of a device channel: 1002 reads, 1003 writes a 7,752-byte block:
// the 32-bit size, the name (32 bytes of code page 1251) at 4, the 32-bit video standard at
// 36 (NTSC, the third standard, else PAL), brightness, contrast, saturation and hue at 40 to
// 43.
constexpr uint32_t NET_DVR_GET_PICCFG = 1002;
constexpr uint32_t NET_DVR_SET_PICCFG = 1003;
constexpr int HK_PICCFG_SIZE = 7752;
constexpr uint32_t HK_STANDARD_NTSC = 1;
constexpr uint32_t HK_STANDARD_THIRD = 4;
int32_t NET_DVR_GetDVRConfig(int32_t lUserID, uint32_t dwCommand, int32_t lChannel, uint8_t* lpOutBuffer,
                             uint32_t dwOutBufferSize, uint32_t* lpBytesReturned);
int32_t NET_DVR_SetDVRConfig(int32_t lUserID, uint32_t dwCommand, int32_t lChannel, const uint8_t* lpInBuffer,
                             uint32_t dwInBufferSize);

// BMP files of the live picture, and of the playback picture (written a little later).
int32_t NET_DVR_CapturePicture(int32_t lRealHandle, const char* sPicFileName);
int32_t NET_DVR_PlayBackCaptureFile(int32_t lPlayHandle, const char* sFileName);

// Playback of a device channel's records into a window; it starts with control 1.
int32_t NET_DVR_PlayBackByTime(int32_t lUserID, int32_t lChannel, const NET_DVR_TIME* lpStartTime,
                               const NET_DVR_TIME* lpStopTime, int32_t hWnd);
// Control codes: 1 start, 3 pause, 4 resume, 5 faster, 6 slower, 7 normal speed (also ends
// stepping), 8 one picture, 13 played part in percent (out), 14 total seconds (out),
// 15 total pictures (out).
constexpr uint32_t NET_DVR_PLAYSTART = 1;
constexpr uint32_t NET_DVR_PLAYPAUSE = 3;
constexpr uint32_t NET_DVR_PLAYRESTART = 4;
constexpr uint32_t NET_DVR_PLAYFAST = 5;
constexpr uint32_t NET_DVR_PLAYSLOW = 6;
constexpr uint32_t NET_DVR_PLAYNORMAL = 7;
constexpr uint32_t NET_DVR_PLAYFRAME = 8;
constexpr uint32_t NET_DVR_PLAYGETPOS = 13;
constexpr uint32_t NET_DVR_PLAYGETTIME = 14;
constexpr uint32_t NET_DVR_PLAYGETFRAME = 15;
int32_t NET_DVR_PlayBackControl(int32_t lPlayHandle, uint32_t dwControlCode, uint32_t dwInValue, uint32_t* lpOutValue);
int32_t NET_DVR_StopPlayBack(int32_t lPlayHandle);
int32_t NET_DVR_GetPlayBackOsdTime(int32_t lPlayHandle, NET_DVR_TIME* lpOsdTime);
int32_t NET_DVR_RefreshPlay(int32_t lPlayHandle);
}
