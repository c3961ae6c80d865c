// The third family's network library (NetSDK): record searches and downloads by file entry.
#pragma once

#include <cstdint>

#include "platform/netlib/NetSDKPlayback.h"

extern "C" {

// The search query (92 bytes, zero-filled): the 32-bit channel at 0 and file type at 4
// (0 every file, 1 alarm, 2 motion, 3 continuous, 4 manual), begin and end as search times
// at 8 and 32. The result entries are the 184-byte file entries of NetSDKPlayback.h; at most
// lMaxCount are written, and *findcount receives the number of files that match, which may
// exceed it. Non-zero on success.
constexpr int BH_FINDINFO_SIZE = 92;
constexpr int BH_FINDINFO_OFS_CHANNEL = 0;
constexpr int BH_FINDINFO_OFS_TYPE = 4;
constexpr int BH_FINDINFO_OFS_BEGIN = 8;
constexpr int BH_FINDINFO_OFS_END = 32;
// File types of the query (and of a file entry).
constexpr int32_t BH_FILE_ALL = 0;
constexpr int32_t BH_FILE_ALARM = 1;
constexpr int32_t BH_FILE_MOTION = 2;
constexpr int32_t BH_FILE_CONTINUOUS = 3;
constexpr int32_t BH_FILE_MANUAL = 4;
int32_t H264_DVR_FindFile(int32_t lLoginID, const uint8_t* lpFindInfo, uint8_t* lpFileData, int32_t lMaxCount,
                          int32_t* findcount, int32_t waittime);

// Download of a file entry into a file: handle (1 or more) or 0. The position is the
// downloaded part in percent (0 to 100), -1 when the download failed or is unknown.
int32_t H264_DVR_GetFileByName(int32_t lLoginID, const uint8_t* sPlayBackFile, const char* sSavedFileName,
                               fBhDownLoadPosCallBack cbDownLoadPos, intptr_t dwDataUser);
int32_t H264_DVR_GetDownloadPos(int32_t lFileHandle);
int32_t H264_DVR_StopGetFile(int32_t lFileHandle);
}
