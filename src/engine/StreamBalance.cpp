/*
 * Moves one channel per call between the main and the sub stream, depending on how the CPU load
 * compares with the limit. Each call first counts down a hold, then searches the channels in a
 * ring from the last place used; a switch sets a new hold, and so does an operator's choice in
 * mode 2. The balancer sees the channels through an interface, whose implementation here answers
 * from the station's channel list and gives neutral values when the list or a channel is missing.
 */
#include "engine/StreamBalance.h"

#include <random>

#include "channels/TDSP_List.h"
#include "channels/TVAC_Abstract.h"
#include "engine/TScreenDevision.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TVACIP_Abstract.h"

TStreamBalancer::TStreamBalancer(std::function<int(int)> random) : fRandom(std::move(random)) {
    if (!fRandom) {
        fRandom = [](int n) {
            // One generator, seeded once, serves every balancer that was given no random function.
            static std::minstd_rand gen{std::random_device{}()};
            return n > 0 ? static_cast<int>(gen() % static_cast<unsigned>(n)) : 0;
        };
    }
}

int TStreamBalancer::Balance(bool apply, int load, uint8_t mode, int32_t limit, IStreamChannels& channels) {
    // Counted before the early returns, so a hold runs out even while balancing is off. A hold of
    // 4 blocks three calls; the fourth reaches 0 and may switch.
    if (fStreamHold > 0) --fStreamHold;
    if (!apply || mode != USE_IP_MAIN_BY_CPU_LOAD) return load;
    // With a limit of 80, loads from 20 to 80 change nothing.
    const int32_t low = limit / 4;
    if ((load >= low && load <= limit) || fStreamHold > 0) return load;
    const int count = channels.Count();
    if (count <= 0) return load;
    if (fStreamChannel < 0 || fStreamChannel >= count) fStreamChannel = fRandom(count);
    const bool drop = load > limit;
    int best = -1;
    int bestSize = 0;
    // Starts one place after the last channel and ends on it. Sizes are compared strictly, so
    // among equal pictures the first one met wins and the turn passes round.
    for (int n = 1; n <= count; ++n) {
        const int place = (fStreamChannel + n) % count;
        if (!channels.Linked(place)) continue;
        const uint8_t pm = channels.PreviewMode(place);
        if (pm < PREVIEW_OFF_HIDDEN) continue;
        const int stream = channels.DeviceStream(place);
        if (stream < 2) continue;  // no device, or fixed to main or sub
        const int size = channels.PictureSize(place);
        if (drop) {
            // A hidden channel (mode 8) is left alone: switching it would show its panel.
            if (pm == PREVIEW_IP_MAIN && (best < 0 || size < bestSize)) {
                best = place;
                bestSize = size;
            }
        } else if (pm == PREVIEW_IP_SECOND && (best < 0 || size > bestSize)) {
            best = place;
            bestSize = size;
        }
    }
    if (best < 0) {
        // The next search then begins at the active channel itself; a negative result makes it
        // draw a random start instead.
        fStreamChannel = channels.ActiveChannel() - 1;
        return load;
    }
    channels.SetPreview(best, drop ? PREVIEW_IP_SECOND : PREVIEW_IP_MAIN);
    fStreamHold = drop ? kHoldAfterDrop : kHoldAfterLift;
    fStreamChannel = best;
    return load;
}

void TStreamBalancer::Select(int place, uint8_t mode, IStreamChannels& channels) {
    if (place < 0) return;
    if (mode == USE_IP_MAIN_BY_CPU_LOAD) {
        fStreamHold = kHoldAfterSelect;
        // Puts the chosen channel last in the next search.
        fStreamChannel = place;
        channels.SetPreview(place, PREVIEW_IP_MAIN);
    } else {
        channels.SetPreview(place, PREVIEW_ON);
    }
}

int TChannelListStreams::Count() const { return fChannels ? fChannels->GetCount() : 0; }

bool TChannelListStreams::Linked(int place) const {
    TVAC_Abstract* c = fChannels ? fChannels->GetChannel(place) : nullptr;
    return c && c->IsLinked();
}

uint8_t TChannelListStreams::PreviewMode(int place) const {
    TVAC_Abstract* c = fChannels ? fChannels->GetChannel(place) : nullptr;
    return c ? c->fPreviewMode : 0;
}

int TChannelListStreams::PictureSize(int place) const {
    TVAC_Abstract* c = fChannels ? fChannels->GetChannel(place) : nullptr;
    if (!c) return 0;
    return (c->fPreviewRect.Right - c->fPreviewRect.Left) + (c->fPreviewRect.Bottom - c->fPreviewRect.Top);
}

int TChannelListStreams::DeviceStream(int place) const {
    auto* ip = dynamic_cast<TVACIP_Abstract*>(fChannels ? fChannels->GetChannel(place) : nullptr);
    // The -1 is below 2, so Balance passes over such a channel.
    return ip && ip->fDevice ? ip->fDevice->fRecord.Stream : -1;
}

void TChannelListStreams::SetPreview(int place, uint8_t mode) {
    if (TVAC_Abstract* c = fChannels ? fChannels->GetChannel(place) : nullptr) c->SetPreview(mode);
}

int TChannelListStreams::ActiveChannel() const {
    return fScreens ? fScreens->ChannelOfCell(fScreens->ActiveCell()) : -1;
}
