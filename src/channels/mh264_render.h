// The renderer of the decoder service. No render target is attached in this station, so a
// render step finds nothing to draw.
#pragma once

#include <atomic>

class TAllPortsData;

// What a render target would be: a control with an output size.
class TRenderTarget {
public:
    virtual ~TRenderTarget() = default;
    virtual int OutputWidth() const = 0;
    virtual int OutputHeight() const = 0;
};

class TRender {
public:
    void SetRenderFlag() { fRenderFlag.store(true); }
    bool RenderFlag() const { return fRenderFlag.load(); }
    TRenderTarget* Target() const { return fTarget; }
    bool CanRender(const TAllPortsData* ports) const { return fTarget && ports && fRenderFlag.load(); }

private:
    TRenderTarget* fTarget = nullptr;
    std::atomic<bool> fRenderFlag{false};
};

// The size of a render target's output control (0 x 0 without a target).
void GetOutputSize(const TRenderTarget* target, int& width, int& height);
