#include "ipdevices/TIPChannelClasses.h"

#include <algorithm>
#include <mutex>

#include "channels/TDSP_List.h"
#include "ipdevices/TIPEnvironment.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::mutex gClassLock;
TIPChannelClass gClasses[3];

TIPChannelClass& Slot(TIPDeviceFamily f) { return gClasses[std::clamp(int(f) - 1, 0, 2)]; }

}  // namespace

void SetIPChannelClass(TIPDeviceFamily Family, TIPChannelClass Class) {
    std::lock_guard<std::mutex> l(gClassLock);
    Slot(Family) = std::move(Class);
}

TIPChannelClass IPChannelClass(TIPDeviceFamily Family) {
    std::lock_guard<std::mutex> l(gClassLock);
    return Slot(Family);
}

std::unique_ptr<TIPD_Abstract> CreateIPDevice(uint8_t Type, TIPDevice_List* Owner) {
    switch (Type) {
        case uint8_t(TIPDeviceFamily::Dahua):
            return std::make_unique<TIPD_Dahua>(Owner, IPChannelClass(TIPDeviceFamily::Dahua));
        case uint8_t(TIPDeviceFamily::HikVision):
            return std::make_unique<TIPD_HikVision>(Owner, IPChannelClass(TIPDeviceFamily::HikVision));
        case uint8_t(TIPDeviceFamily::Brimholt):
            return std::make_unique<TIPD_Brimholt>(Owner, IPChannelClass(TIPDeviceFamily::Brimholt));
        default:
            throw rtl::Exception("Can't create IP device unknown type");
    }
}

// Without a system object the channel list is the whole of it: a channel joins at the end
// with its place as fIndex, and leaves with the places behind it moving up.
int IIPSystem::ChannelAdd(TVAC_Abstract* Channel) {
    TDSP_List* list = ChannelList();
    if (!list || !Channel) return -1;
    list->AddBorrowedChannel(Channel);
    Channel->fIndex = list->GetCount() - 1;
    return Channel->fIndex;
}

bool IIPSystem::ChannelRemove(TVAC_Abstract* Channel) {
    TDSP_List* list = ChannelList();
    if (!list) return false;
    bool held = false;
    for (int32_t i = 0; i < list->GetCount() && !held; ++i) held = list->GetChannel(i) == Channel;
    if (!held) return false;
    // A borrowed channel comes back as nothing; one the list owned is freed here.
    list->RemoveChannel(Channel);
    for (int32_t i = 0; i < list->GetCount(); ++i) list->GetChannel(i)->fIndex = i;
    return true;
}
