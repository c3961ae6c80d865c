// A decoder service for tests: one port whose answers are fields a test sets, a real motion
// detector (or none), and a note when the port is freed.
#pragma once

#include <atomic>
#include <string>

#include "channels/TEventMotionSoft.h"
#include "channels/mh264_motion.h"
#include "channels/mh264_motion_settings.h"

class TFakeDecoderPorts : public TPlayH264Ports {
public:
    int32_t AllocPort(int32_t& port) override {
        port = portNumber;
        return allocResult;
    }
    uint8_t FreePort(int32_t) override {
        freed.store(true);
        return port_state::kNone;
    }
    uint8_t GetPortState(int32_t) override { return state.load(); }
    uint8_t OpenStream(int32_t, const std::string&, int32_t) override { return port_state::kOpened; }
    uint8_t CloseStream(int32_t) override { return port_state::kIdle; }
    bool SetPictureOutput(int32_t, bool) override { return true; }
    uint8_t Play(int32_t, int32_t) override { return port_state::kWaiting; }
    uint8_t Stop(int32_t) override { return port_state::kIdle; }
    int32_t GetFreeSpace(int32_t) override { return freeSpace; }
    int32_t InputData(int32_t, const void*, int32_t) override { return inputResult; }
    void ApplyMotionParams(int32_t, const TVAC_ParamMDSoft& p) override {
        if (applyToDetector) ApplyParamMDSoft(detector, p);
    }
    TMotionDetector* GetDetector(int32_t) override { return withDetector ? &detector : nullptr; }

    int32_t portNumber = 0, allocResult = port_state::kIdle, freeSpace = 0, inputResult = 0;
    std::atomic<uint8_t> state{port_state::kDecoding};
    bool withDetector = true, applyToDetector = false;
    std::atomic<bool> freed{false};
    TMotionDetector detector;
};
