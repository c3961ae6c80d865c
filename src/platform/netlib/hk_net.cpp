#include "platform/netlib/hk_net.h"

#include "platform/netlib/TSimNetFarm.h"

using netlib::SimNet;
using netlib::TSimNetFamily;

namespace {
constexpr auto F = TSimNetFamily::HikVision;
}

extern "C" {
int32_t NET_DVR_Init() { return SimNet().Init(F, __func__, nullptr, 0) ? 1 : 0; }
int32_t NET_DVR_Cleanup() {
    SimNet().Cleanup(F, __func__);
    return 1;
}
uint32_t NET_DVR_GetSDKVersion() { return SimNet().Version(F, __func__); }
int32_t NET_DVR_SetConnectTime(uint32_t dwWaitTime, uint32_t dwTryTimes) {
    SimNet().SetConnectTime(F, __func__, static_cast<int32_t>(dwWaitTime), static_cast<int32_t>(dwTryTimes));
    return 1;
}
int32_t NET_DVR_SetShowMode(uint32_t dwShowType, uint32_t colorKey) {
    return SimNet().SetShowMode(F, __func__, dwShowType, colorKey) ? 1 : 0;
}
int32_t NET_DVR_GetLastError() { return SimNet().LastError(F); }
int32_t NET_DVR_Login_V30(const char* sDVRIP, uint16_t wDVRPort, const char* sUserName, const char* sPassword,
                          uint8_t* lpDeviceInfo) {
    return SimNet().Login(F, __func__, sDVRIP, wDVRPort, sUserName, sPassword, lpDeviceInfo, HK_DEVICEINFO_SIZE,
                          nullptr);
}
int32_t NET_DVR_Logout_V30(int32_t lUserID) { return SimNet().Logout(F, __func__, lUserID) ? 1 : 0; }
}
