/*
 * Ties a software-motion source to one port of the decoder service. SetEnabled takes, starts and
 * returns the port, FeedData pushes packets into it, and the port's decoder thread answers through
 * a sink that calls BeginEvent and EndEvent. fPortLock covers the port calls and the settings; the
 * sink has a lock of its own, so the decoder thread can still report the end of an event while
 * SetEnabled holds fPortLock and waits in Stop.
 */
#include "channels/TEventMotionSoft.h"

namespace {
std::atomic<TPlayH264Ports*> gMotionDecoder{nullptr};
}

// Begins and ends the events of one source for the decoder thread of its port. Detached
// when the port is given back, after which a call changes nothing.
class TSoftMotionEventSink : public TSoftMotionSink {
public:
    explicit TSoftMotionEventSink(TEventMotionSoft* Event) : fEvent(Event) {}
    void SoftMotionBegin(rtl::TDateTime At) override {
        std::lock_guard<std::mutex> g(fLock);
        if (fEvent) fEvent->BeginEvent(At);
    }
    void SoftMotionEnd(rtl::TDateTime At) override {
        std::lock_guard<std::mutex> g(fLock);
        if (fEvent) fEvent->EndEvent(At);
    }
    // Takes the lock that the begin and end calls hold, so once it returns no call into the source
    // is still running.
    void Detach() {
        std::lock_guard<std::mutex> g(fLock);
        fEvent = nullptr;
    }

private:
    std::mutex fLock;
    TEventMotionSoft* fEvent;
};

void SetMotionDecoder(TPlayH264Ports* Service) { gMotionDecoder.store(Service); }
TPlayH264Ports* GetMotionDecoder() { return gMotionDecoder.load(); }

TEventMotionSoft::TEventMotionSoft(TVAC_Abstract* Owner) : TEventControl(Owner) {
    fPort.store(-1);
    fBit = kBit;
}

// The base destructor calls only its own SetEnabled, so the port must go back here, while this
// class's members still exist.
TEventMotionSoft::~TEventMotionSoft() { SetEnabled(false); }

void TEventMotionSoft::SetEnabled(bool Enabled) {
    {
        std::lock_guard<std::mutex> g(fPortLock);
        TPlayH264Ports* dec = GetMotionDecoder();
        if (Enabled && !this->Enabled() && fPort.load() < 0) {
            // Returning here skips the base call below, so the source stays disabled.
            if (!dec) return;
            int32_t port = -1;
            if (dec->AllocPort(port) != port_state::kIdle || port < 0) return;
            auto sink = std::make_shared<TSoftMotionEventSink>(this);
            bool ok = dec->OpenStream(port, "h264", kFifoSize) == port_state::kOpened;
            ok = ok && dec->SetPictureOutput(port, false);
            if (ok) dec->SetMotionSink(port, sink);  // without events the detector still runs
            ok = ok && dec->Play(port, kDataWaitMs) == port_state::kWaiting;
            if (!ok) {
                // Give the port back: a refused start must not keep a decoder slot.
                dec->Stop(port);
                dec->CloseStream(port);
                dec->FreePort(port);
                sink->Detach();
                return;
            }
            fParamsApplied.store(0);  // a new port gets the settings on its first feed
            fSink = std::move(sink);
            fPort.store(port);
        } else if (!Enabled && this->Enabled() && fPort.load() >= 0) {
            const int32_t port = fPort.exchange(-1);
            if (dec) {
                dec->Stop(port);  // the decoder thread has ended, with the end of a running event
                dec->CloseStream(port);
                dec->FreePort(port);
            }
            if (fSink) fSink->Detach();
            fSink.reset();
        }
    }
    // The flag changes last. While a disable waits in Stop, the closing EndEvent still finds the
    // source enabled and is counted; on an enable, FeedData refuses data until the port is ready.
    TEventControl::SetEnabled(Enabled);
}

int TEventMotionSoft::FeedData(const void* Data, int32_t Size, rtl::TDateTime Time) {
    std::lock_guard<std::mutex> g(fPortLock);
    const int32_t port = fPort.load();
    TPlayH264Ports* dec = GetMotionDecoder();
    if (!Enabled() || port < 0 || !dec || !Data || Size <= 0) return 0;
    const uint8_t state = dec->GetPortState(port);
    if (state != port_state::kWaiting && state != port_state::kDecoding) return 0;
    // A packet goes in whole or not at all: with 1000 bytes free, one of 1500 is dropped and 0
    // returned.
    if (dec->GetFreeSpace(port) < Size) return 0;
    if (fParamsApplied.load() == 0) {
        dec->ApplyMotionParams(port, fParams);
        fParamsApplied.store(1);
    }
    dec->InputDataAt(port, Data, Size, Time);
    return 1;
}

TMotionDetector* TEventMotionSoft::GetDetector() {
    std::lock_guard<std::mutex> g(fPortLock);
    const int32_t port = fPort.load();
    TPlayH264Ports* dec = GetMotionDecoder();
    if (!Enabled() || port < 0 || !dec) return nullptr;
    if (dec->GetPortState(port) != port_state::kDecoding) return nullptr;
    return dec->GetDetector(port);
}

bool TEventMotionSoft::WithDetector(const std::function<void(TMotionDetector&)>& Work) {
    std::lock_guard<std::mutex> g(fPortLock);
    const int32_t port = fPort.load();
    TPlayH264Ports* dec = GetMotionDecoder();
    if (!Enabled() || port < 0 || !dec || dec->GetPortState(port) != port_state::kDecoding) return false;
    TMotionDetector* det = dec->GetDetector(port);
    if (!det) return false;
    // Work runs under fPortLock, which is not recursive, so it must not call this source's
    // FeedData, GetParams or SetEnabled.
    Work(*det);
    return true;
}

TVAC_ParamMDSoft TEventMotionSoft::GetParams() const {
    std::lock_guard<std::mutex> g(fPortLock);
    return fParams;
}

// Leaves fParamsApplied alone: a port that already got its settings keeps them, and the new ones
// go to the next port with its first feed.
void TEventMotionSoft::SetParams(const TVAC_ParamMDSoft& Params) {
    std::lock_guard<std::mutex> g(fPortLock);
    fParams = Params;
}
