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
constexpr int32_t DH_LOGIN_REUSED = 4;  // the account is logged in already
constexpr int32_t DH_LOGIN_LOCKED = 5;
constexpr int32_t DH_LOGIN_BLACKLISTED = 6;
constexpr int32_t DH_LOGIN_BUSY = 7;  // resources insufficient
constexpr int32_t DH_LOGIN_NO_HOST = 8;
constexpr int32_t DH_LOGIN_UNREACHABLE = 9;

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

// Live view: the library paints channel nChannelID (from 0) into the window (a video
// surface id); rType 0 or 2 the main stream, 3 the second. Answers the real-play handle.
int32_t CLIENT_RealPlayEx(int32_t lLoginID, int32_t nChannelID, int32_t hWnd, int32_t rType);
constexpr int32_t DH_REALPLAY = 0;
constexpr int32_t DH_REALPLAY_MAIN = 2;
constexpr int32_t DH_REALPLAY_SECOND = 3;
int32_t CLIENT_StopRealPlayEx(int32_t lRealHandle);
// A key frame of a channel (given as nChannelID, or as nSubChannel with nChannelID -1).
int32_t CLIENT_MakeKeyFrame(int32_t lLoginID, int32_t nChannelID, int32_t nSubChannel);

// Configuration of a channel. Command 3 (DH_DEV_CHANNELCFG): a 340-byte block: the 32-bit
// size (340), the title (32 bytes of code page 1251, in 8- or 16-bit characters as the device
// keeps them) at 4, and at 180 two colour periods of 36 bytes: enable, begin hour, minute,
// second, end hour, minute, second (32-bit each; an hour of 24 is 23:59:59), then
// brightness, contrast, saturation and hue (a byte each). A writer puts the byte 208 after
// each title byte of 128 or more.
constexpr uint32_t DH_DEV_CHANNELCFG = 3;
constexpr int DH_CHANNELCFG_SIZE = 340;
int32_t CLIENT_GetDevConfig(int32_t lLoginID, uint32_t dwCommand, int32_t lChannel, uint8_t* lpOutBuffer,
                            uint32_t dwOutBufferSize, uint32_t* lpBytesReturned, int32_t waittime);
int32_t CLIENT_SetDevConfig(int32_t lLoginID, uint32_t dwCommand, int32_t lChannel, const uint8_t* lpInBuffer,
                            uint32_t dwInBufferSize, int32_t waittime);

// A BMP file of the picture a live or playback handle shows.
int32_t CLIENT_CapturePicture(int32_t hPlayHandle, const char* pchPicFileName);
// The one sound output of the library: switched to a live or playback handle, or off.
int32_t CLIENT_OpenSound(int32_t hPlayHandle);
int32_t CLIENT_CloseSound();
int32_t CLIENT_SetVolume(int32_t lPlayHandle, int32_t nVolume);

// Playback of a channel's records into a window. The position callback runs on the
// library's thread with the total and the played size (played = total at the end).
typedef void (*fDhPlayBackPosCallBack)(int32_t lPlayHandle, uint32_t dwTotalSize, uint32_t dwDownLoadSize,
                                       intptr_t dwUser);
int32_t CLIENT_PlayBackByTime(int32_t lLoginID, int32_t nChannelID, const NET_TIME* lpStartTime,
                              const NET_TIME* lpStopTime, int32_t hWnd, fDhPlayBackPosCallBack cbDownLoadPos,
                              intptr_t dwPosUser);
// A 196-byte record-file entry (channel at 0, begin at 136, end at 160).
int32_t CLIENT_PlayBackByRecordFile(int32_t lLoginID, const uint8_t* lpRecordFile, int32_t hWnd,
                                    fDhPlayBackPosCallBack cbDownLoadPos, intptr_t dwUserData);
int32_t CLIENT_StopPlayBack(int32_t lPlayHandle);
// bStop 0: hold the picture, then one picture per call; otherwise play on.
int32_t CLIENT_StepPlayBack(int32_t lPlayHandle, int32_t bStop);
int32_t CLIENT_FastPlayBack(int32_t lPlayHandle);
int32_t CLIENT_SlowPlayBack(int32_t lPlayHandle);
int32_t CLIENT_NormalPlayBack(int32_t lPlayHandle);
// To offsettime seconds after the playback's begin (offsetbyte -1: by time).
int32_t CLIENT_SeekPlayBack(int32_t lPlayHandle, uint32_t offsettime, uint32_t offsetbyte);
int32_t CLIENT_GetFramePlayBack(int32_t lPlayHandle, int32_t* fileframerate, int32_t* playframerate);
// The on-screen time of the shown picture and the playback's period.
int32_t CLIENT_GetPlayBackOsdTime(int32_t lPlayHandle, NET_TIME* lpOsdTime, NET_TIME* lpStartTime, NET_TIME* lpEndTime);
}
