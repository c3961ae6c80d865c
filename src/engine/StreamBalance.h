// IP stream balancing by CPU load: above the limit the smallest main-stream picture drops to
// the sub stream, below a quarter of the limit the largest sub-stream picture returns to the
// main stream; one channel per call, then a pause so the load can settle. Main thread.
#pragma once

#include <cstdint>
#include <functional>

// What the balancing reads and sets of the channel list.
class IStreamChannels {
public:
    virtual ~IStreamChannels() = default;
    virtual int Count() const = 0;
    virtual bool Linked(int place) const = 0;
    virtual uint8_t PreviewMode(int place) const = 0;
    // The picture size: width plus height of the preview rectangle.
    virtual int PictureSize(int place) const = 0;
    // The owning device's "Stream" setting (0 main only, 1 sub only, 2 and 3 automatic);
    // -1 for a channel without a device.
    virtual int DeviceStream(int place) const = 0;
    virtual void SetPreview(int place, uint8_t mode) = 0;
    // The place of the channel in the layouts' active cell, -1 for none.
    virtual int ActiveChannel() const = 0;
};

// "UseIPMnSmt" 2: the main stream while the CPU load is below "UseIPMnSmtVal".
constexpr uint8_t USE_IP_MAIN_BY_CPU_LOAD = 2;

class TStreamBalancer {
public:
    static constexpr int32_t kHoldAfterDrop = 4;
    static constexpr int32_t kHoldAfterLift = 5;
    static constexpr int32_t kHoldAfterSelect = 8;

    // random(n) answers a place from 0 to n - 1.
    explicit TStreamBalancer(std::function<int(int)> random);

    // One call of the main window's timer: counts the hold down, answers load, and with apply
    // and mode 2 may move one channel between the streams.
    int Balance(bool apply, int load, uint8_t mode, int32_t limit, IStreamChannels& channels);
    // The operator chose the channel: the main stream (mode 2, pausing the balancing) or on.
    void Select(int place, uint8_t mode, IStreamChannels& channels);

    int32_t fStreamHold = 0;
    int32_t fStreamChannel = 0;

private:
    std::function<int(int)> fRandom;
};

class TDSP_List;
class TScreenDevision;

// The station's channel list as the balancing sees it; an IP channel's stream setting is its
// device's "Stream".
class TChannelListStreams : public IStreamChannels {
public:
    TChannelListStreams(TDSP_List* channels, TScreenDevision* screens) : fChannels(channels), fScreens(screens) {}
    int Count() const override;
    bool Linked(int place) const override;
    uint8_t PreviewMode(int place) const override;
    int PictureSize(int place) const override;
    int DeviceStream(int place) const override;
    void SetPreview(int place, uint8_t mode) override;
    int ActiveChannel() const override;

private:
    TDSP_List* fChannels;
    TScreenDevision* fScreens;
};
