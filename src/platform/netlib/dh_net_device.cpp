/*
 * Translates device requests between the C types of the library's callers and the shared farm
 * object, adding the family and the function name to each call. The clock travels as a 24-byte
 * block of six little-endian words, which the two time calls unpack and pack field by field. An
 * upgrade is a sequence on one handle: start it, send it, then stop it.
 */
#include "platform/netlib/dh_net_device.h"

#include <array>

#include "platform/netlib/NetRecords.h"
#include "platform/netlib/TSimNetDeviceInfo.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/netlib/TSimNetUpgrade.h"

using netlib::SimNet;
using netlib::SimNetUpgrade;
using netlib::TSimNetFamily;

namespace {
constexpr auto F = TSimNetFamily::Dahua;
}

extern "C" {
int32_t CLIENT_QueryDevState(int32_t lLoginID, int32_t nType, char* pBuf, int32_t nBufLen, int32_t* pRetLen, int32_t) {
    // Only the disk states are simulated; another type is an unknown request.
    const int32_t request = nType == DH_DEVSTATE_DISK ? netlib::DhDiskStateRequest : -1;
    // The unknown request is still passed on as -1, so that GetConfig decides the failure.
    return SimNet().GetConfig(F, __func__, lLoginID, request, 0, reinterpret_cast<uint8_t*>(pBuf), nBufLen, pRetLen)
               ? 1
               : 0;
}

int32_t CLIENT_QueryDeviceTime(int32_t lLoginID, NET_TIME* pDeviceTime, int32_t) {
    std::array<uint8_t, 24> block{};
    int32_t got = 0;
    if (!SimNet().GetConfig(F, __func__, lLoginID, netlib::DhTimeRequest, 0, block.data(), 24, &got)) return 0;
    if (pDeviceTime) {
        // The order of this array is the layout of the block: year at byte 0, month at 4, and so
        // on to second at 20. CLIENT_SetupDeviceTime must keep the same order.
        int32_t* v[] = {&pDeviceTime->dwYear, &pDeviceTime->dwMonth,  &pDeviceTime->dwDay,
                        &pDeviceTime->dwHour, &pDeviceTime->dwMinute, &pDeviceTime->dwSecond};
        for (size_t k = 0; k < 6; ++k) *v[k] = static_cast<int32_t>(netlib::GetLE32(block.data(), k * 4));
    }
    return 1;
}

int32_t CLIENT_SetupDeviceTime(int32_t lLoginID, NET_TIME* pDeviceTime) {
    std::array<uint8_t, 24> block{};
    if (pDeviceTime) {
        const int32_t v[] = {pDeviceTime->dwYear, pDeviceTime->dwMonth,  pDeviceTime->dwDay,
                             pDeviceTime->dwHour, pDeviceTime->dwMinute, pDeviceTime->dwSecond};
        for (size_t k = 0; k < 6; ++k) netlib::PutLE32(block.data(), k * 4, static_cast<uint32_t>(v[k]));
    }
    // A missing time goes on as null, not as the zeroed block, which would look like a date of all
    // zeros.
    return SimNet().SetDeviceTime(F, __func__, lLoginID, pDeviceTime ? block.data() : nullptr) ? 1 : 0;
}

int32_t CLIENT_StartUpgradeEx(int32_t lLoginID, int32_t emType, const char* pchFileName, fDhUpgradeCallBack cbUpgrade,
                              intptr_t dwUser) {
    // Stays empty when the caller gives no callback. Otherwise the wrapper drops the second of the
    // five arguments, which the caller's type has no place for. It captures the function pointer
    // by value because it can run after this call has returned.
    netlib::TSimUpgradeCallback cb;
    if (cbUpgrade)
        cb = [cbUpgrade](int32_t handle, int32_t, int32_t total, int32_t sent, intptr_t user) {
            cbUpgrade(handle, total, sent, user);
        };
    return SimNetUpgrade().Start(F, __func__, lLoginID, emType, pchFileName, std::move(cb), dwUser);
}
int32_t CLIENT_SendUpgrade(int32_t lUpgradeID) { return SimNetUpgrade().Send(F, __func__, lUpgradeID) ? 1 : 0; }
int32_t CLIENT_StopUpgrade(int32_t lUpgradeID) { return SimNetUpgrade().Stop(F, __func__, lUpgradeID) ? 1 : 0; }
}
