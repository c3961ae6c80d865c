// The station's in-process H.264 decoder service: 65 decoder ports, each opened on an
// in-memory stream the client pushes data into (or on a name FFmpeg opens itself), decoded
// on its own thread with its own software motion detector. One instance, gPlayH264.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "channels/mh264_motion_gate.h"
#include "channels/mh264_ports.h"
#include "channels/mh264_render.h"
#include "channels/mh264_timer.h"

struct TRectL {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TPlayH264 {
public:
    explicit TPlayH264(void* owner = nullptr);
    // Stops every port still running, then frees the ports, the timer and the renderer.
    ~TPlayH264();
    TPlayH264(const TPlayH264&) = delete;
    TPlayH264& operator=(const TPlayH264&) = delete;

    uint8_t OpenStream(int32_t port, const std::string& name, int32_t fifoSize);
    uint8_t CloseStream(int32_t port);
    uint8_t Play(int32_t port, int32_t dataWaitMs);
    uint8_t Stop(int32_t port);
    int32_t InputData(int32_t port, const void* data, int32_t count);
    // The same, for data of a picture taken at `time` (a date-time): the software-motion
    // event of a picture decoded from it carries that time.
    int32_t InputData(int32_t port, const void* data, int32_t count, double time);
    int32_t GetFreeSpace(int32_t port);
    bool SetPictureOutput(int32_t port, bool on);
    bool SetOutputRect(int32_t port, const TRectL& rect);
    // Where the port's software-motion event begins and ends (nullptr: nowhere).
    bool SetMotionSink(int32_t port, std::shared_ptr<TSoftMotionSink> sink);

    TAllPortsData& Ports() { return *fPorts; }
    TRender& Render() { return *fRender; }
    THiResTimer& RenderTimer() { return *fRenderTimer; }
    uint64_t RenderSteps() const { return fRenderSteps.load(); }
    static int InstanceCount();

    std::unique_ptr<TAllPortsData> fPorts;

private:
    void OnRenderTimer(void* sender);
    void OutputSize(int& width, int& height) const;

    std::unique_ptr<TRender> fRender;
    std::unique_ptr<THiResTimer> fRenderTimer;
    int32_t fRenderPos = -1;
    int fScreenWidth = 0, fScreenHeight = 0;
    std::atomic<uint64_t> fRenderSteps{0};
};

extern TPlayH264* gPlayH264;
