// The software-motion events' view of the decoder service: forwards the port calls of
// TPlayH264Ports to a TPlayH264 (the station's gPlayH264), applies the settings to the
// port's own detector and hands each port the sink its motion events begin and end through.
#pragma once

#include "channels/TEventMotionSoft.h"

class TPlayH264;

class TPlayH264MotionPorts : public TPlayH264Ports {
public:
    explicit TPlayH264MotionPorts(TPlayH264* Service) : fService(Service) {}

    int32_t AllocPort(int32_t& Port) override;
    uint8_t FreePort(int32_t Port) override;
    uint8_t GetPortState(int32_t Port) override;
    uint8_t OpenStream(int32_t Port, const std::string& Name, int32_t FifoSize) override;
    uint8_t CloseStream(int32_t Port) override;
    bool SetPictureOutput(int32_t Port, bool On) override;
    uint8_t Play(int32_t Port, int32_t DataWaitMs) override;
    uint8_t Stop(int32_t Port) override;
    int32_t GetFreeSpace(int32_t Port) override;
    int32_t InputData(int32_t Port, const void* Data, int32_t Count) override;
    int32_t InputDataAt(int32_t Port, const void* Data, int32_t Count, rtl::TDateTime Time) override;
    void ApplyMotionParams(int32_t Port, const TVAC_ParamMDSoft& Params) override;
    // The detector lives as long as the port (until FreePort).
    TMotionDetector* GetDetector(int32_t Port) override;
    bool SetMotionSink(int32_t Port, std::shared_ptr<TSoftMotionSink> Sink) override;

private:
    TPlayH264* fService;
};

// Start-up and shut-down of the SysMain module: the software-motion events use `Service`
// from here on; nullptr (at shut-down, before the service is freed) takes it away again.
void InstallMotionDecoder(TPlayH264* Service);
