// The third family's network library (NetSDK, version 3.054): the entry points the station
// calls, over the simulated device farm (TSimNetFarm.h). Calls answer non-zero (handles 1 or
// more) on success and 0 on failure; every failure sets the library's last error for the
// calling thread (H264_DVR_GetLastError), a negative code. The library calls back on its
// own thread, in order.
#pragma once

#include <cstdint>

extern "C" {

// Search time record (24 bytes).
struct H264_DVR_TIME {
    int32_t dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecond;
};
static_assert(sizeof(H264_DVR_TIME) == 24);

// System time record (32 bytes): year, month, day, weekday, hour, minute, second, reserved.
struct SDK_SYSTEM_TIME {
    int32_t year, month, day, wday, hour, minute, second, isdst;
};
static_assert(sizeof(SDK_SYSTEM_TIME) == 32);

// The 400-byte device-information block of H264_DVR_Login: the software version text
// (64 bytes) first, the serial number (64 bytes of text) at byte 224, and the 32-bit counts
// of video channels at 288, alarm inputs at 296, alarm outputs at 300, talk channels at 304
// and further IP channels at 324.
constexpr int BH_DEVICEINFO_SIZE = 400;
constexpr int BH_DEVICEINFO_OFS_VERSION = 0;
constexpr int BH_DEVICEINFO_VERSION_LEN = 64;
constexpr int BH_DEVICEINFO_OFS_SERIAL = 224;
constexpr int BH_DEVICEINFO_SERIAL_LEN = 64;
constexpr int BH_DEVICEINFO_OFS_VIDEO = 288;
constexpr int BH_DEVICEINFO_OFS_ALARMIN = 296;
constexpr int BH_DEVICEINFO_OFS_ALARMOUT = 300;
constexpr int BH_DEVICEINFO_OFS_TALK = 304;
constexpr int BH_DEVICEINFO_OFS_IPCHAN = 324;

// Library error codes.
constexpr int32_t H264_DVR_NOERROR = 0;
constexpr int32_t H264_DVR_SDK_NOTVALID = -10000;
constexpr int32_t H264_DVR_NO_INIT = -10001;
constexpr int32_t H264_DVR_ILLEGAL_PARAM = -10002;  // also a wrong user name or password
constexpr int32_t H264_DVR_INVALID_HANDLE = -10003;
constexpr int32_t H264_DVR_SDK_UNINIT_ERROR = -10004;
constexpr int32_t H264_DVR_SDK_TIMEOUT = -10005;
constexpr int32_t H264_DVR_SDK_NET_ERROR = -10007;
constexpr int32_t H264_DVR_OPEN_CHANNEL_ERROR = -11200;

// Real-play request (20 bytes): channel, stream (0 main, 3 second stream), then three 0.
struct H264_DVR_CLIENTINFO {
    int32_t nChannel;
    int32_t nStream;
    int32_t nMode;
    int32_t nComType;
    int32_t nReserved;
};
static_assert(sizeof(H264_DVR_CLIENTINFO) == 20);
constexpr int32_t BH_STREAM_MAIN = 0;
constexpr int32_t BH_STREAM_SECOND = 3;

// Packet types of the frame record.
constexpr int32_t BH_PACKET_VIDEO_I = 1;
constexpr int32_t BH_PACKET_VIDEO_P = 2;
constexpr int32_t BH_PACKET_AUDIO = 10;

// The frame record the real-data callback receives: packet type, data, size, the device's
// date and time of the frame, and a time stamp.
struct PACKET_INFO_EX {
    int32_t nPacketType;
    const uint8_t* pPacketBuffer;
    uint32_t dwPacketSize;
    int32_t nYear, nMonth, nDay, nHour, nMinute, nSecond;
    uint32_t dwTimeStamp;
};

// Disconnect callback: login handle, device address text, port, user value.
typedef void (*fBhDisConnect)(int32_t lLoginID, char* pchDVRIP, int32_t nDVRPort, intptr_t dwUser);
// Real-data callback: real-play handle, frame record, user value; answers 1.
typedef int32_t (*fBhRealDataCallBack_V2)(int32_t lRealHandle, const PACKET_INFO_EX* pFrame, intptr_t dwUser);

// Alarm and motion message callback: login handle, message (44 bytes: channel, event, status
// as 32-bit values, then the device's system time), its length, user value.
typedef int32_t (*fBhMessCallBack)(int32_t lLoginID, char* pBuf, uint32_t dwBufLen, intptr_t dwUser);
constexpr int BH_ALARM_MESSAGE_SIZE = 44;
constexpr int BH_ALARM_OFS_CHANNEL = 0;
constexpr int BH_ALARM_OFS_EVENT = 4;
constexpr int BH_ALARM_OFS_STATUS = 8;
constexpr int BH_ALARM_OFS_TIME = 12;
// Events of a message (alarm input, motion of three kinds) and its status (0 begins the
// event, any other ends it).
constexpr int32_t BH_EVENT_ALARM_IN = 1;
constexpr int32_t BH_EVENT_MOTION_FIRST = 4;
constexpr int32_t BH_EVENT_MOTION_LAST = 6;
constexpr int32_t BH_STATUS_BEGIN = 0;
constexpr int32_t BH_STATUS_END = 1;

int32_t H264_DVR_Init(fBhDisConnect cbDisConnect, intptr_t dwUser);
int32_t H264_DVR_Cleanup();
int32_t H264_DVR_GetLastError();
// Connect wait in ms and the number of tries, for every later connection of the process.
int32_t H264_DVR_SetConnectTime(int32_t nWaitTime, int32_t nTryNum);
int32_t H264_DVR_Login(const char* sDVRIP, uint16_t wDVRPort, const char* sUserName, const char* sPassword,
                       uint8_t* lpDeviceInfo, int32_t* error, int32_t socketType);
int32_t H264_DVR_Logout(int32_t lLoginID);
int32_t H264_DVR_RealPlay(int32_t lLoginID, const H264_DVR_CLIENTINFO* lpClientInfo);
int32_t H264_DVR_StopRealPlay(int32_t lRealHandle, void* hWnd);
int32_t H264_DVR_SetRealDataCallBack_V2(int32_t lRealHandle, fBhRealDataCallBack_V2 cbRealData, intptr_t dwUser);
int32_t H264_DVR_DelRealDataCallBack_V2(int32_t lRealHandle, fBhRealDataCallBack_V2 cbRealData, intptr_t dwUser);
// The message callback for every device; then each log-in subscribes to its device's alarms.
int32_t H264_DVR_SetDVRMessCallBack(fBhMessCallBack cbAlarmcallback, intptr_t lUser);
int32_t H264_DVR_SetupAlarmChan(int32_t lLoginID);
int32_t H264_DVR_CloseAlarmChan(int32_t lLoginID);
// Configuration requests of H264_DVR_GetDevConfig, with their block sizes and the fields the
// farm fills (32-bit little-endian unless said otherwise):
//   17 system information (400 bytes): as the log-in's device-information block, and the
//      software build time as a system time at byte 128;
//   18 system time (192 bytes): year, month, day, weekday, hour, minute, second at 0 to 24;
//   20 network (144 bytes): the hardware address text (32 bytes) at byte 109;
//   34 disks (2500 bytes): 8 entries of 312 bytes: present (not 0) at 0, then 2 partitions
//      of 16 bytes from byte 8: total MB, free MB, status (not 0: active);
//   13 channels (8 bytes), see below.
constexpr int32_t BH_CFG_SYSINFO = 17;
constexpr int32_t BH_CFG_SYSTIME = 18;
constexpr int32_t BH_CFG_NET = 20;
constexpr int32_t BH_CFG_DISKS = 34;
constexpr int32_t BH_CFG_CHANNELS = 13;
constexpr int BH_SYSINFO_OFS_BUILDTIME = 128;
constexpr int BH_NET_OFS_MAC = 109;
constexpr int BH_NET_MAC_LEN = 32;
constexpr int BH_DISK_ENTRIES = 8;
constexpr int BH_DISK_ENTRY_SIZE = 312;
constexpr int BH_DISK_OFS_PARTITIONS = 8;
constexpr int BH_DISK_PARTITION_SIZE = 16;
int32_t H264_DVR_GetDevConfig(int32_t lLoginID, int32_t dwCommand, int32_t nChannelNO, uint8_t* lpOutBuffer,
                              int32_t dwOutBufferSize, int32_t* lpBytesReturned, int32_t waittime);
// Channel configuration, read with H264_DVR_GetDevConfig and written with
// H264_DVR_SetDevConfig (channel -1: the block of every channel). Texts are code page 1251.
//   31 channel titles (2,048 bytes): 32 slots of 64 bytes, zero-terminated;
//   30 video blocks (11,520 bytes): 32 blocks of 360 bytes, the video standard (0 PAL,
//      1 NTSC, 2 SECAM) as a 32-bit value at byte 0 and the title again at byte 280;
//   82 title display (16 bytes): byte 5 $FF while the titles are shown, 0 when empty;
//   84 colours (3,840 bytes): 32 blocks of 30 32-bit values, two periods of 15: values 7 to
//      12 the picture values, the low bytes of value 13 the sharpness; period 1 enabled by
//      value 29, from the time in values 16 to 18 to the time in values 19 to 21;
//   24 motion of one channel (1,688 bytes): the 32-bit row masks of its grid from byte 0;
//   13 channels (8 bytes): the motion grid's rows and columns as 32-bit values;
//   93 title bitmap of a one-channel camera (written only, channel 0): 24 lines of
//      width / 8 bytes.
constexpr int32_t BH_CFG_TITLES = 31;
constexpr int32_t BH_CFG_VIDEO = 30;
constexpr int32_t BH_CFG_TITLE_SHOW = 82;
constexpr int32_t BH_CFG_COLOURS = 84;
constexpr int32_t BH_CFG_MOTION = 24;
constexpr int32_t BH_CFG_TITLE_BITMAP = 93;
constexpr int BH_TITLES_SIZE = 2048;
constexpr int BH_TITLE_SLOT = 64;
constexpr int BH_VIDEO_SIZE = 11520;
constexpr int BH_VIDEO_BLOCK = 360;
constexpr int BH_VIDEO_OFS_STANDARD = 0;
constexpr uint32_t BH_VIDEO_PAL = 0;
constexpr uint32_t BH_VIDEO_NTSC = 1;
constexpr uint32_t BH_VIDEO_SECAM = 2;
constexpr int BH_VIDEO_OFS_TITLE = 280;
constexpr int BH_TITLE_SHOW_SIZE = 16;
constexpr int BH_TITLE_SHOW_OFS = 5;
constexpr int BH_COLOURS_SIZE = 3840;
constexpr int BH_COLOUR_BLOCK = 120;
constexpr int BH_MOTION_SIZE = 1688;
constexpr int BH_CONFIG_CHANNELS = 32;
int32_t H264_DVR_SetDevConfig(int32_t lLoginID, int32_t dwCommand, int32_t nChannelNO, const uint8_t* lpInBuffer,
                              int32_t dwInBufferSize, int32_t waittime);
// Pan-tilt-zoom: command (0 up, 1 down, 2 left, 3 right, 4 to 7 the diagonals, 8 and 9 zoom,
// 10 and 11 focus, 12 and 13 iris), stop, speed 1 to 8.
int32_t H264_DVR_PTZControl(int32_t lLoginID, int32_t nChannelNo, int32_t lPTZCommand, int32_t bStop, int32_t lSpeed);
// Extended pan-tilt-zoom: commands 17 set, 18 delete, 19 go to preset (parameter 1).
int32_t H264_DVR_PTZControlEx(int32_t lLoginID, int32_t nChannelNo, int32_t lPTZCommand, int32_t lParam1,
                              int32_t lParam2, int32_t lParam3, int32_t bStop);
// Sets the device clock from a system-time block (year, month, day, weekday, hour, minute,
// second as 32-bit values).
int32_t H264_DVR_SetSystemDateTime(int32_t lLoginID, const uint8_t* pSysTime);
// Asks the device for a key frame on the stream (0 main, 3 second) of the channel.
int32_t H264_DVR_MakeKeyFrame(int32_t lLoginID, int32_t nChannel, int32_t nStream);
}
