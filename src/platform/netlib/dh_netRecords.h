// The first family's network library (dh_net): record searches and downloads of a device's
// archive. Record-file entries are 196 bytes (SysNET_DH.h reads them): channel at 0, size in
// KiB at 132, begin at 136, end at 160 (time records), file type byte at 192 (0 continuous,
// 1 alarm, 2 motion, 3 manual, 4 motion). A query writes at most 104 entries and no more than
// the buffer holds.
#pragma once

#include <cstdint>

#include "platform/netlib/dh_net.h"

extern "C" {

constexpr int DH_RECORDFILE_SIZE = 196;
constexpr int DH_QUERY_MAX_ENTRIES = 104;

// Record-file types (an entry's type byte, the type of a download by time); a query of type
// DH_RECORD_ALL asks for every file.
constexpr int32_t DH_RECORD_ALL = 0;
constexpr int32_t DH_RECORD_CONTINUOUS = 0;
constexpr int32_t DH_RECORD_ALARM = 1;
constexpr int32_t DH_RECORD_MOTION = 2;
constexpr int32_t DH_RECORD_MANUAL = 3;
constexpr int32_t DH_RECORD_MOTION_EX = 4;  // motion, as some devices report it
// Record type 0: every file.
int32_t CLIENT_QueryRecordFile(int32_t lLoginID, int32_t nChannelId, int32_t nRecordFileType, const NET_TIME* tmStart,
                               const NET_TIME* tmEnd, const char* pchCardid, uint8_t* nriFileinfo, int32_t maxlen,
                               int32_t* filecount, int32_t waittime, int32_t bTime);
// A find session: handle (0 on failure); next answers 1 with an entry, 0 when no more.
int32_t CLIENT_FindFile(int32_t lLoginID, int32_t nChannelId, int32_t nRecordFileType, const char* cardid,
                        const NET_TIME* time_start, const NET_TIME* time_end, int32_t bTime, int32_t waittime);
int32_t CLIENT_FindNextFile(int32_t lFindHandle, uint8_t* lpRecordFile);
int32_t CLIENT_FindClose(int32_t lFindHandle);

// The download setting of a channel (command 19, 8 bytes: the 32-bit size 8, then a 32-bit
// flag), written with CLIENT_SetDevConfig.
constexpr uint32_t DH_DEV_DOWNLOADCFG = 19;
constexpr int DH_DOWNLOADCFG_SIZE = 8;
// The records of a type (0 continuous, 1 alarm, 2 motion, 3 manual) from begin to end into
// the file; handle or 0. The position call gives total and done in KiB.
int32_t CLIENT_DownloadByTime(int32_t lLoginID, int32_t nChannelId, int32_t nRecordFileType, const NET_TIME* tmStart,
                              const NET_TIME* tmEnd, const char* sSavedFileName, void* cbTimeDownLoadPos,
                              intptr_t dwUserData);
int32_t CLIENT_GetDownloadPos(int32_t lFileHandle, int32_t* nTotalSize, int32_t* nDownLoadSize);
int32_t CLIENT_StopDownload(int32_t lFileHandle);
}
