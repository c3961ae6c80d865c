// The software-motion event source of a channel (state bit $80000): it runs the channel's
// H.264 stream through a port of the decoder service, whose motion detector computes the
// motion that the overlay draws.
//
// Enabling takes a port and starts it on an in-memory stream ("h264", 2 MiB buffer, picture
// output off, 3000 ms data wait); disabling stops, closes and frees it. FeedData hands stream
// data to the port; the first accepted feed on each newly taken port first applies the
// detector settings (fParams). Feeding never begins or ends an event: the port's decoder
// thread does, through the sink the source gives the port (TSoftMotionGate: a fast-filter
// period with hits in the zones, or in the user mask without zones, begins one; three quiet
// periods in a row, or the port stopping, end it).
//
// Threads: SetEnabled runs on the main thread, FeedData on the thread that delivers the
// channel's stream, GetDetector on the main thread (motion setup), WithDetector on any
// thread (the overlay's draw callbacks). fPortLock
// serialises the port work and the settings, so a port is never fed while it is being
// freed and the settings are never read while they are replaced. Disabling waits for the
// port's decoder thread, which takes "GlobalEventLockData" to count events: never disable
// while holding that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "channels/TEventControl.h"
#include "channels/mh264_port_states.h"

// TVAC_ParamMDSoft (the detector settings, stored as the "MDS..." keys of the channel
// section) and TMotionDetector.
#include "channels/mh264_motion.h"
#include "channels/mh264_motion_gate.h"
#include "channels/mh264_motion_settings.h"

// What the software-motion event needs of the decoder service: its port calls with their
// results as the service defines them, and the settings step of a port's detector.
class TPlayH264Ports {
public:
    virtual ~TPlayH264Ports() = default;
    virtual int32_t AllocPort(int32_t& Port) = 0;  // the new port's state (port_state::kIdle), or -1
    virtual uint8_t FreePort(int32_t Port) = 0;
    virtual uint8_t GetPortState(int32_t Port) = 0;
    // port_state::kOpened on success.
    virtual uint8_t OpenStream(int32_t Port, const std::string& Name, int32_t FifoSize) = 0;
    virtual uint8_t CloseStream(int32_t Port) = 0;
    virtual bool SetPictureOutput(int32_t Port, bool On) = 0;
    virtual uint8_t Play(int32_t Port, int32_t DataWaitMs) = 0;  // port_state::kWaiting on success
    virtual uint8_t Stop(int32_t Port) = 0;
    virtual int32_t GetFreeSpace(int32_t Port) = 0;
    virtual int32_t InputData(int32_t Port, const void* Data, int32_t Count) = 0;
    // Data of a picture taken at Time: the events of pictures decoded from it carry that
    // time. A service that keeps no times takes the data as it is.
    virtual int32_t InputDataAt(int32_t Port, const void* Data, int32_t Count, rtl::TDateTime /*Time*/) {
        return InputData(Port, Data, Count);
    }
    // Object size, mode, both filters, user mask and frame size, zones, in that order.
    virtual void ApplyMotionParams(int32_t Port, const TVAC_ParamMDSoft& Params) = 0;
    virtual TMotionDetector* GetDetector(int32_t Port) = 0;
    // Where the port's decoder thread begins and ends software-motion events (nullptr:
    // nowhere). A service without events answers false.
    virtual bool SetMotionSink(int32_t /*Port*/, std::shared_ptr<TSoftMotionSink> /*Sink*/) { return false; }
};

class TSoftMotionEventSink;

// The decoder service the software-motion events use (nil: enabling fails).
void SetMotionDecoder(TPlayH264Ports* Service);
TPlayH264Ports* GetMotionDecoder();

class TEventMotionSoft : public TEventControl {
public:
    static constexpr uint32_t kBit = 0x80000;
    static constexpr int32_t kFifoSize = 2097152;
    static constexpr int32_t kDataWaitMs = 3000;

    explicit TEventMotionSoft(TVAC_Abstract* Owner);
    ~TEventMotionSoft() override;  // disables the source (frees its port)

    // Enabling takes and starts a port (any failure releases what was taken and leaves the
    // source disabled); disabling stops, closes and frees the port.
    void SetEnabled(bool Enabled) override;
    // 1 when the data went to the decoder, 0 when not (disabled, no port, port not waiting
    // or decoding, or not enough free space for the whole packet). Time: when the data's
    // picture was taken (0: unknown); an event begun or ended on it carries that time.
    int FeedData(const void* Data, int32_t Size, rtl::TDateTime Time = 0);
    // The port's detector while enabled with a port in state 4 (decoding); nil otherwise.
    // Main thread only: the pointer dies with the port.
    TMotionDetector* GetDetector();
    // Runs Work on that detector while the port is held, so disabling on another thread
    // waits for it; false (Work not run) when there is none. For the other threads (the
    // overlay's draw callbacks); Work must not wait for the main thread.
    bool WithDetector(const std::function<void(TMotionDetector&)>& Work);

    int32_t Port() const { return fPort.load(); }
    bool ParamsApplied() const { return fParamsApplied.load() != 0; }
    TVAC_ParamMDSoft GetParams() const;
    void SetParams(const TVAC_ParamMDSoft& Params);

private:
    mutable std::mutex fPortLock;
    std::atomic<int32_t> fPort{-1};
    std::atomic<uint8_t> fParamsApplied{0};
    TVAC_ParamMDSoft fParams;
    std::shared_ptr<TSoftMotionEventSink> fSink;  // given to the current port
};
