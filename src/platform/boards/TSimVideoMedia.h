// The media the running station's simulated boards use: streams of real H.264 (the moving
// test pattern of video::TH264TestPattern, with the channel number and the time) and
// previews that paint into the video surfaces named by the window handles. The board core
// starts with these; its Reset (the tests' starting point) goes back to the lightweight
// synthetic packets and the recording sink, and a test installs these where it needs them.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/boards/TSimBoardMedia.h"

namespace boards {

// Loops of the H.264 test pattern: the parameter sets as the stream header, one access unit
// per picture (a key picture every 25), and short audio packets.
class TSimH264Payload : public ISimPayloadSource {
public:
    std::shared_ptr<const TSimStreamLoop> StreamLoop(int width, int height, int channel) override;
};

// Paints the channel's pattern picture (the picture its stream carries) into the surface
// whose id is the window handle, scaled into the preview rectangle (an empty rectangle: the
// whole surface). The drawing context handed to the draw callback is a QPainter* on that
// picture; what it draws appears in the surface with the picture. A handle that names no
// surface paints nothing (no context).
class TSimSurfacePreviewSink : public ISimPreviewSink {
public:
    TSimSurfacePreviewSink();
    ~TSimSurfacePreviewSink() override;
    void* BeginPaint(DSP_HWND window, const DSP_RECT& rect, int family, int channel, uint64_t picture) override;
    void EndPaint(void* dc) override;

private:
    struct TPaint;
    std::mutex fLock;
    std::map<void*, std::unique_ptr<TPaint>> fOpen;
};

}  // namespace boards
