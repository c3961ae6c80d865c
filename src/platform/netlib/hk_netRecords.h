// The second family's network library (hk_net): record searches and downloads by file name.
#pragma once

#include <cstdint>

#include "platform/netlib/hk_net.h"

extern "C" {

// One found record file (152 bytes): the file name (100 bytes of text, zero-terminated when
// shorter) at 0, begin and end time records at 100 and 124, the 32-bit size in bytes at 148.
constexpr int HK_FINDDATA_SIZE = 152;
constexpr int HK_FINDDATA_OFS_NAME = 0;
constexpr int HK_FINDDATA_NAME_LEN = 100;
constexpr int HK_FINDDATA_OFS_BEGIN = 100;
constexpr int HK_FINDDATA_OFS_END = 124;
constexpr int HK_FINDDATA_OFS_SIZE = 148;

// Search file types; HK_FIND_ALL (or $FF) every file.
constexpr int32_t HK_FIND_ALL = -1;
constexpr int32_t HK_FIND_ALL_BYTE = 0xFF;
constexpr int32_t HK_FILE_CONTINUOUS = 0;
constexpr int32_t HK_FILE_MOTION = 1;
constexpr int32_t HK_FILE_ALARM = 2;
constexpr int32_t HK_FILE_ALARM_OR_MOTION = 3;
constexpr int32_t HK_FILE_ALARM_AND_MOTION = 4;
constexpr int32_t HK_FILE_MANUAL = 5;
constexpr int32_t HK_FILE_TYPES = 6;  // the types 0 to 5
// Answers of NET_DVR_FindNextFile.
constexpr int32_t NET_DVR_FILE_SUCCESS = 1000;
constexpr int32_t NET_DVR_FILE_NOFIND = 1001;
constexpr int32_t NET_DVR_ISFINDING = 1002;
constexpr int32_t NET_DVR_NOMOREFILE = 1003;
constexpr int32_t NET_DVR_FILE_EXCEPTION = 1004;

// A find session: handle, or -1.
int32_t NET_DVR_FindFile(int32_t lUserID, int32_t lChannel, int32_t dwFileType, const NET_DVR_TIME* lpStartTime,
                         const NET_DVR_TIME* lpStopTime);
int32_t NET_DVR_FindNextFile(int32_t lFindHandle, uint8_t* lpFindData);
int32_t NET_DVR_FindClose(int32_t lFindHandle);

// Download of a record file by its name: handle or -1; it starts with NET_DVR_PlayBackControl
// (handle, NET_DVR_PLAYSTART, 0, out). The position is the downloaded part in percent (0 to
// 100), -1 for an unknown handle, above 100 when the download failed.
int32_t NET_DVR_GetFileByName(int32_t lUserID, const char* sDVRFileName, const char* sSavedFileName);
int32_t NET_DVR_GetDownloadPos(int32_t lFileHandle);
int32_t NET_DVR_StopGetFile(int32_t lFileHandle);
}
