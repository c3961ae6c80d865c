/*
 * Passes software-motion port calls on to the decoder service, some to its port table and the rest
 * to the service itself, with results handed back unchanged. One adapter for the whole module is
 * made by InstallMotionDecoder and registered through SetMotionDecoder. It keeps a plain pointer
 * to the service and owns nothing.
 */
#include "channels/TPlayH264MotionPorts.h"

#include <memory>

#include "channels/mh264.h"

int32_t TPlayH264MotionPorts::AllocPort(int32_t& Port) { return fService->Ports().AllocPort(Port); }
uint8_t TPlayH264MotionPorts::FreePort(int32_t Port) { return fService->Ports().FreePort(Port); }
uint8_t TPlayH264MotionPorts::GetPortState(int32_t Port) { return fService->Ports().GetPortState(Port); }

uint8_t TPlayH264MotionPorts::OpenStream(int32_t Port, const std::string& Name, int32_t FifoSize) {
    return fService->OpenStream(Port, Name, FifoSize);
}

uint8_t TPlayH264MotionPorts::CloseStream(int32_t Port) { return fService->CloseStream(Port); }
bool TPlayH264MotionPorts::SetPictureOutput(int32_t Port, bool On) { return fService->SetPictureOutput(Port, On); }
uint8_t TPlayH264MotionPorts::Play(int32_t Port, int32_t DataWaitMs) { return fService->Play(Port, DataWaitMs); }
uint8_t TPlayH264MotionPorts::Stop(int32_t Port) { return fService->Stop(Port); }
int32_t TPlayH264MotionPorts::GetFreeSpace(int32_t Port) { return fService->GetFreeSpace(Port); }

int32_t TPlayH264MotionPorts::InputData(int32_t Port, const void* Data, int32_t Count) {
    return fService->InputData(Port, Data, Count);
}

int32_t TPlayH264MotionPorts::InputDataAt(int32_t Port, const void* Data, int32_t Count, rtl::TDateTime Time) {
    return fService->InputData(Port, Data, Count, Time);
}

// When the table gives no port for the number, the settings are dropped and the caller is not
// told.
void TPlayH264MotionPorts::ApplyMotionParams(int32_t Port, const TVAC_ParamMDSoft& Params) {
    if (TPortPtr p = fService->Ports().GetPort(Port)) ApplyParamMDSoft(p->fDetector, Params);
}

// The port reference p ends with this call, so the returned raw pointer does not itself keep the
// port alive.
TMotionDetector* TPlayH264MotionPorts::GetDetector(int32_t Port) {
    TPortPtr p = fService->Ports().GetPort(Port);
    return p ? &p->fDetector : nullptr;
}

bool TPlayH264MotionPorts::SetMotionSink(int32_t Port, std::shared_ptr<TSoftMotionSink> Sink) {
    return fService->SetMotionSink(Port, std::move(Sink));
}

namespace {
std::unique_ptr<TPlayH264MotionPorts> gMotionPorts;
}

void InstallMotionDecoder(TPlayH264* Service) {
    // Unregisters before the old adapter is destroyed, so the registered pointer never refers to a
    // freed object; this also makes a repeated install replace the earlier adapter.
    SetMotionDecoder(nullptr);
    gMotionPorts.reset();
    if (!Service) return;
    gMotionPorts = std::make_unique<TPlayH264MotionPorts>(Service);
    SetMotionDecoder(gMotionPorts.get());
}
