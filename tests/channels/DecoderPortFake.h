// A decoder service for tests: ports whose answers are fields a test sets, a real motion
// detector (or none), a note when a port is freed, and a record of the port calls the
// software-motion event makes and of the settings it applies.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "channels/TEventMotionSoft.h"
#include "channels/mh264_motion.h"
#include "channels/mh264_motion_settings.h"

class TFakeDecoderPorts : public TPlayH264Ports {
public:
    // The port is portNumber; each allocation moves portNumber on by portStep.
    int32_t AllocPort(int32_t& port) override {
        std::lock_guard<std::mutex> l(fLock);
        calls.push_back("alloc");
        port = portNumber;
        portNumber += portStep;
        return allocResult;
    }
    uint8_t FreePort(int32_t port) override {
        Note("free " + std::to_string(port));
        freed.store(true);
        return port_state::kNone;
    }
    uint8_t GetPortState(int32_t) override { return state.load(); }
    uint8_t OpenStream(int32_t, const std::string& name, int32_t fifo) override {
        Note("open " + name + " " + std::to_string(fifo));
        return openResult;
    }
    uint8_t CloseStream(int32_t) override {
        Note("close");
        return port_state::kIdle;
    }
    bool SetPictureOutput(int32_t, bool on) override {
        Note(on ? "output on" : "output off");
        return true;
    }
    uint8_t Play(int32_t, int32_t wait) override {
        Note("play " + std::to_string(wait));
        return port_state::kWaiting;
    }
    uint8_t Stop(int32_t) override {
        Note("stop");
        return port_state::kIdle;
    }
    int32_t GetFreeSpace(int32_t) override { return freeSpace; }
    int32_t InputData(int32_t, const void*, int32_t count) override {
        fed.fetch_add(count);
        return inputResult;
    }
    void ApplyMotionParams(int32_t port, const TVAC_ParamMDSoft& p) override {
        {
            std::lock_guard<std::mutex> l(fLock);
            applied.push_back({port, p.ObjSize});
        }
        if (applyToDetector) ApplyParamMDSoft(detector, p);
    }
    TMotionDetector* GetDetector(int32_t) override { return withDetector ? &detector : nullptr; }

    int32_t portNumber = 0, portStep = 0, allocResult = port_state::kIdle, freeSpace = 0, inputResult = 0;
    uint8_t openResult = port_state::kOpened;
    std::atomic<uint8_t> state{port_state::kDecoding};
    bool withDetector = true, applyToDetector = false;
    std::atomic<bool> freed{false};
    std::atomic<int32_t> fed{0};  // bytes given to InputData
    // Read them while no channel thread runs.
    std::vector<std::string> calls;                    // "alloc", "open h264 <fifo>", "play <wait>", ...
    std::vector<std::pair<int32_t, int32_t>> applied;  // (port, object size) of each settings step
    TMotionDetector detector;

private:
    void Note(std::string call) {
        std::lock_guard<std::mutex> l(fLock);
        calls.push_back(std::move(call));
    }
    std::mutex fLock;
};
