#include "ipdevices/TIPChannelPanel.h"

#include "platform/video/TVideoSurface.h"

TIPChannelPanel::TIPChannelPanel(bool FullRepaint)
    : fSurface(video::TVideoSurface::Create()), fFullRepaint(FullRepaint) {}

TIPChannelPanel::~TIPChannelPanel() { video::TVideoSurface::Destroy(fSurface); }

// The surface takes the panel's size, as a window does: what the player draws over the
// picture lies in the panel's coordinates.
void TIPChannelPanel::SetBounds(const TRect& Bounds) {
    {
        std::lock_guard<std::mutex> l(fLock);
        fBounds = Bounds;
    }
    if (auto surface = video::TVideoSurface::Find(fSurface))
        surface->SetSize(QSize(Bounds.Right - Bounds.Left, Bounds.Bottom - Bounds.Top));
}

TRect TIPChannelPanel::Bounds() const {
    std::lock_guard<std::mutex> l(fLock);
    return fBounds;
}
