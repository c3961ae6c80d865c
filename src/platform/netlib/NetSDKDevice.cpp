/*
 * Log-in for an upgrade uses the same farm Login as H264_DVR_Login, while starting and closing the
 * upgrade go to SimNetUpgrade under the same family tag.
 */
#include "platform/netlib/NetSDKDevice.h"

#include "platform/netlib/TSimNetFarm.h"
#include "platform/netlib/TSimNetUpgrade.h"

using netlib::SimNet;
using netlib::SimNetUpgrade;
using netlib::TSimNetFamily;

namespace {
constexpr auto F = TSimNetFamily::Brimholt;
}

extern "C" {
int32_t H264_DVR_LoginEx(const char* sDVRIP, uint16_t wDVRPort, const char* sUserName, const char* sPassword,
                         uint8_t* lpDeviceInfo, int32_t, int32_t* error) {
    // The connection type is dropped, so type 1 logs in like any other. Note that error is the
    // last argument here, but the one before last in H264_DVR_Login.
    return SimNet().Login(F, __func__, sDVRIP, wDVRPort, sUserName, sPassword, lpDeviceInfo, BH_DEVICEINFO_SIZE, error);
}
int32_t H264_DVR_Upgrade(int32_t lLoginID, const char* sFileName, int32_t nType, fBhUpgradeCallBack cbUpgrade,
                         intptr_t dwUser) {
    netlib::TSimUpgradeCallback cb;
    if (cbUpgrade) cb = cbUpgrade;
    return SimNetUpgrade().Upgrade(F, __func__, lLoginID, sFileName, nType, std::move(cb), dwUser);
}
int32_t H264_DVR_CloseUpgradeHandle(int32_t lUpgradeHandle) {
    return SimNetUpgrade().Stop(F, __func__, lUpgradeHandle) ? 1 : 0;
}
}
