// The third family's firmware upgrade calls (NetSDK) over the simulated farm: the log-in of
// an upgrade, the upgrade with its progress callback and the closing of its handle.
#pragma once

#include <cstdint>

#include "platform/netlib/NetSDK.h"

extern "C" {

// H264_DVR_GetDevConfig request 61 (channel -1): the device's upgrade block (200 bytes).
constexpr int32_t BH_CFG_UPGRADE = 61;
constexpr int BH_UPGRADE_BLOCK_SIZE = 200;

// A log-in as H264_DVR_Login with its connection type (1: for an upgrade).
int32_t H264_DVR_LoginEx(const char* sDVRIP, uint16_t wDVRPort, const char* sUserName, const char* sPassword,
                         uint8_t* lpDeviceInfo, int32_t nType, int32_t* error);
// Progress of an upgrade: login handle, upgrade channel, total, sent, user value. The upload
// reports (total, sent) up to sent = total; the device's writing (-1, percent); the end
// (any, -1) done or (any, -2) failed.
typedef void (*fBhUpgradeCallBack)(int32_t lLoginID, int32_t lUpgradechannel, int32_t nTotalSize, int32_t nSendSize,
                                   intptr_t dwUser);
// Starts the upgrade with the firmware file (type 0); answers its handle (0: refused).
int32_t H264_DVR_Upgrade(int32_t lLoginID, const char* sFileName, int32_t nType, fBhUpgradeCallBack cbUpgrade,
                         intptr_t dwUser);
int32_t H264_DVR_CloseUpgradeHandle(int32_t lUpgradeHandle);
}
