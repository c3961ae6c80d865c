// The channel class of each device family and the making of a device by its record's "Type".
// Each family's channel unit installs its class once at start-up (SetIPChannelClass); a
// family without one makes no device ("Can't use NIL metaclass for IP Channel").
#pragma once

#include <cstdint>
#include <memory>

#include "ipdevices/SysIPDevice.h"

// Installs (an empty function: removes) the class the family's devices make channels with.
void SetIPChannelClass(TIPDeviceFamily Family, TIPChannelClass Class);
TIPChannelClass IPChannelClass(TIPDeviceFamily Family);

// A device of the family Type (1 to 3) with its family's channel class, owned by Owner.
// Another type raises "Can't create IP device unknown type".
std::unique_ptr<TIPD_Abstract> CreateIPDevice(uint8_t Type, TIPDevice_List* Owner);
