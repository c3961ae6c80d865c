#include "platform/netlib/dh_net.h"

#include "platform/netlib/TSimNetFarm.h"

using netlib::SimNet;
using netlib::TSimNetFamily;

namespace {
constexpr auto F = TSimNetFamily::Dahua;
}

extern "C" {
int32_t CLIENT_Init(fDhDisConnect cbDisConnect, intptr_t dwUser) {
    return SimNet().Init(F, __func__, cbDisConnect, dwUser) ? 1 : 0;
}
void CLIENT_Cleanup() { SimNet().Cleanup(F, __func__); }
uint32_t CLIENT_GetSDKVersion() { return SimNet().Version(F, __func__); }
void CLIENT_SetConnectTime(int32_t nWaitTime, int32_t nTryTimes) {
    SimNet().SetConnectTime(F, __func__, nWaitTime, nTryTimes);
}
int32_t CLIENT_GetLastError() { return SimNet().LastError(F); }
int32_t CLIENT_Login(const char* pchDVRIP, uint16_t wDVRPort, const char* pchUserName, const char* pchPassword,
                     uint8_t* lpDeviceInfo, int32_t* error) {
    return SimNet().Login(F, __func__, pchDVRIP, wDVRPort, pchUserName, pchPassword, lpDeviceInfo, DH_DEVICEINFO_SIZE,
                          error);
}
int32_t CLIENT_Logout(int32_t lLoginID) { return SimNet().Logout(F, __func__, lLoginID) ? 1 : 0; }
}
