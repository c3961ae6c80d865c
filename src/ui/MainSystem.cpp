/*
 * Holds the parts of the system interface that need the full channel, layout and converter types:
 * switching the live view over a range of places, and reaching the file conversion queue.
 */
#include "ui/MainSystem.h"

#include <algorithm>

#include "channels/TVAC_Abstract.h"
#include "engine/TH264FilePocessor.h"
#include "engine/TScreenDevision.h"

void IMainSystem::SetPreviewRange(uint8_t Mode, const std::vector<uint8_t>& States, int First, int Last,
                                  int Monitor) {
    int n = ChannelCount();
    if (n <= 0) return;
    if (First < 0) First = 0;
    // With 8 channels, First -1 and Last 20 become 0 and 7.
    if (Last < 0 || Last >= n) Last = n - 1;
    TScreenDevision* sd = ScreenDevision();
    // With a single monitor area the Monitor argument is ignored.
    bool byMonitor = Monitor >= 0 && sd && sd->MonitorCount() > 1;
    for (int i = First; i <= Last; ++i) {
        TVAC_Abstract* ch = Channel(i);
        if (!ch) continue;
        // The filter looks at the mode the channel has before the switch.
        if (!States.empty() && std::find(States.begin(), States.end(), ch->fPreviewMode) == States.end()) continue;
        if (byMonitor && sd->MonitorOfCell(sd->CellOfChannel(i)) != Monitor) continue;
        ch->SetPreview(Mode);
    }
}

TQueueState IMainSystem::ConversionQueueState() const {
    return gFileConverter ? gFileConverter->GetQueueState() : TQueueState::NoQueue;
}

void IMainSystem::StopConversionQueue() {
    if (gFileConverter) gFileConverter->RequestStop(true);
}
