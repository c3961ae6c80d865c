#include "ipdevices/TIPDevice_List.h"

#include <algorithm>

TIPDevice_List::~TIPDevice_List() {
    // Last connected first, so a family's library goes with its last device.
    while (!fDevices.empty()) fDevices.pop_back();
}

TIPD_Abstract* TIPDevice_List::Device(int Index) const {
    return Index >= 0 && Index < DeviceCount() ? fDevices[static_cast<size_t>(Index)].get() : nullptr;
}

TIPD_Abstract* TIPDevice_List::AddDevice(std::unique_ptr<TIPD_Abstract> Device) {
    if (!Device) return nullptr;
    fDevices.push_back(std::move(Device));
    return fDevices.back().get();
}

std::unique_ptr<TIPD_Abstract> TIPDevice_List::RemoveDevice(TIPD_Abstract* Device) {
    auto it = std::find_if(fDevices.begin(), fDevices.end(),
                           [&](const std::unique_ptr<TIPD_Abstract>& d) { return d.get() == Device; });
    if (it == fDevices.end()) return nullptr;
    std::unique_ptr<TIPD_Abstract> out = std::move(*it);
    fDevices.erase(it);
    return out;
}
