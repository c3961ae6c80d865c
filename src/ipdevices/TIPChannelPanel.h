// An IP channel's own video panel without a widget: channels are made on device threads, so
// the panel is a video surface (its window handle, where the libraries and the player paint)
// with a visibility and bounds any thread may set. The window that adopts a panel (its host,
// the main window) shows it at its bounds while it is visible.
#pragma once

#include <atomic>
#include <mutex>

#include "channels/TVAC_Abstract.h"

class TIPChannelPanel : public TChannelPanel {
public:
    // Tag of a channel's own panel.
    static constexpr int32_t kPanelTag = 61680;  // $F0F0

    explicit TIPChannelPanel(bool FullRepaint);
    ~TIPChannelPanel() override;
    TIPChannelPanel(const TIPChannelPanel&) = delete;
    TIPChannelPanel& operator=(const TIPChannelPanel&) = delete;

    TWindowHandle WindowHandle() const override { return fSurface; }
    void SetVisible(bool Visible) override { fVisible.store(Visible); }
    void SetBounds(const TRect& Bounds) override;
    void SetCursor(TCursorKind Kind) override { fCursor.store(Kind); }
    // A panel with a host is shown exactly while the live view is on.
    bool HasParent() const override { return fHost.load() != nullptr; }
    void SetHost(const void* Host) { fHost.store(Host); }
    const void* Host() const { return fHost.load(); }

    bool Visible() const { return fVisible.load(); }
    TRect Bounds() const;
    TCursorKind Cursor() const { return fCursor.load(); }
    bool FullRepaint() const { return fFullRepaint; }
    int32_t Tag() const { return kPanelTag; }

private:
    const TWindowHandle fSurface;
    const bool fFullRepaint;
    std::atomic<bool> fVisible{false};
    std::atomic<TCursorKind> fCursor{crDefault};
    std::atomic<const void*> fHost{nullptr};
    mutable std::mutex fLock;  // fBounds
    TRect fBounds;
};
