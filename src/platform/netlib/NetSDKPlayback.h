// The third family's network library (NetSDK): playback of a device's record file by name.
// The library sends the record's packets to the data callback on its own thread (each key
// frame preceded by a time-stamp unit with the picture's time as seconds since 1970-01-01
// 00:00 UTC), then calls the position callback with the downloaded size -1 (all bits set).
#pragma once

#include <cstdint>

#include "platform/netlib/NetSDK.h"

extern "C" {

// Position callback of a playback: handle, total size, downloaded size (-1 at the end), user.
typedef void (*fBhDownLoadPosCallBack)(int32_t lPlayHandle, uint32_t lTotalSize, uint32_t lDownLoadSize,
                                       intptr_t dwUser);

// The 184-byte file entry of a search (channel at 0, size in KiB at 4, name at 8, begin and
// end as system times at 116 and 148). Answers the playback handle (0 on failure).
constexpr int BH_FILE_ENTRY_SIZE = 184;
int32_t H264_DVR_PlayBackByName_V2(int32_t lLoginID, const uint8_t* sPlayBackFile, fBhDownLoadPosCallBack cbDownLoadPos,
                                   fBhRealDataCallBack_V2 fDownLoadDataCallBack, intptr_t dwDataUser);
// Control codes: 0 stop sending, 1 send on, 2 to Value seconds after the file's begin, 3 send
// faster (Value 0: at the normal rate), 4 send slower.
constexpr int32_t BH_PLAY_PAUSE = 0;
constexpr int32_t BH_PLAY_CONTINUE = 1;
constexpr int32_t BH_PLAY_SEEK = 2;
constexpr int32_t BH_PLAY_FAST = 3;
constexpr int32_t BH_PLAY_SLOW = 4;
int32_t H264_DVR_PlayBackControl(int32_t lPlayHandle, int32_t lControlCode, int32_t lCtrlValue);
int32_t H264_DVR_StopPlayBack(int32_t lPlayHandle);
}
