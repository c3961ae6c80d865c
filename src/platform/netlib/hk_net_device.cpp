/*
 * Asks the simulated farm for a device's work state as one block of fixed size and turns success
 * into 1, failure into 0.
 */
#include "platform/netlib/hk_net_device.h"

#include "platform/netlib/TSimNetDeviceInfo.h"
#include "platform/netlib/TSimNetFarm.h"

using netlib::SimNet;
using netlib::TSimNetFamily;

extern "C" {
int32_t NET_DVR_GetDVRWorkState_V30(int32_t lUserID, uint8_t* lpWorkState) {
    int32_t got = 0;
    return SimNet().GetConfig(TSimNetFamily::HikVision, __func__, lUserID, netlib::HkWorkStateRequest, 0, lpWorkState,
                              HK_WORKSTATE_SIZE, &got)
               ? 1
               : 0;
}
}
