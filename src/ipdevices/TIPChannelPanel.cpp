#include "ipdevices/TIPChannelPanel.h"

#include "platform/video/TVideoSurface.h"

TIPChannelPanel::TIPChannelPanel(bool FullRepaint)
    : fSurface(video::TVideoSurface::Create()), fFullRepaint(FullRepaint) {}

TIPChannelPanel::~TIPChannelPanel() { video::TVideoSurface::Destroy(fSurface); }

void TIPChannelPanel::SetBounds(const TRect& Bounds) {
    std::lock_guard<std::mutex> l(fLock);
    fBounds = Bounds;
}

TRect TIPChannelPanel::Bounds() const {
    std::lock_guard<std::mutex> l(fLock);
    return fBounds;
}
