// The first two families' device blocks as the simulated devices answer them: the first
// family's attribute block, disk states and clock, the second family's device configuration,
// clock, zone block and work state (layouts in dh_net_device.h and hk_net_device.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/netlib/TSimNetFarm.h"

namespace netlib {

// Requests of TSimNetFarm::GetConfig that are no configuration command of their library.
constexpr int32_t DhDiskStateRequest = 0x10004;  // CLIENT_QueryDevState type 4
constexpr int32_t DhTimeRequest = 0x10100;       // CLIENT_QueryDeviceTime
constexpr int32_t HkWorkStateRequest = 0x20000;  // NET_DVR_GetDVRWorkState_V30

// Numbers of the device's texts as C's sscanf reads "%d.%d" or "%d-%d-%d": each number as
// "%d" reads it, separators[i] the one character between numbers i and i + 1. Gives how many
// it read; those after the first that does not read stay as they were.
int ScanNumbers(std::string_view text, std::string_view separators, std::initializer_list<int*> numbers);

// The size a request's block needs (0: the family has no such request).
int32_t FamilyDeviceBlockSize(TSimNetFamily f, int32_t command);
// Fills the block (cleared before) from the device's configuration; the clock runs
// ClockSkew seconds beside the configured offset.
void FillFamilyDeviceBlock(TSimNetFamily f, const TSimNetDeviceConfig& c, int32_t clockSkew, int32_t command,
                           uint8_t* out);

}  // namespace netlib
