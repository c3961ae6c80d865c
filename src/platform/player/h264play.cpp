#include "platform/player/h264play.h"

// Every call fails until the ports are built.
extern "C" {
int32_t H264_PLAY_GetPort(int32_t*) { return 0; }
int32_t H264_PLAY_FreePort(int32_t) { return 0; }
int32_t H264_PLAY_OpenStream(int32_t, const uint8_t*, uint32_t, uint32_t) { return 0; }
int32_t H264_PLAY_CloseStream(int32_t) { return 0; }
int32_t H264_PLAY_SetStreamOpenMode(int32_t, int32_t) { return 0; }
int32_t H264_PLAY_SetDisplayBuf(int32_t, int32_t) { return 0; }
int32_t H264_PLAY_SetPicQuality(int32_t, int32_t) { return 0; }
int32_t H264_PLAY_Play(int32_t, int32_t) { return 0; }
int32_t H264_PLAY_Stop(int32_t) { return 0; }
int32_t H264_PLAY_Pause(int32_t, int32_t) { return 0; }
int32_t H264_PLAY_Fast(int32_t) { return 0; }
int32_t H264_PLAY_Slow(int32_t) { return 0; }
int32_t H264_PLAY_NextFrame(int32_t) { return 0; }
int32_t H264_PLAY_RefreshPlay(int32_t) { return 0; }
int32_t H264_PLAY_InputData(int32_t, const uint8_t*, uint32_t) { return 0; }
uint32_t H264_PLAY_GetSourceBufferRemain(int32_t) { return 0; }
int32_t H264_PLAY_ResetSourceBuffer(int32_t) { return 0; }
int32_t H264_PLAY_ResetBuffer(int32_t, int32_t) { return 0; }
int32_t H264_PLAY_SetDisplayCallBack(int32_t, H264_PLAY_DISPLAY_CALLBACK, void*) { return 0; }
int32_t H264_PLAY_RigisterDrawFun(int32_t, H264_PLAY_DRAW_CALLBACK, void*) { return 0; }
int32_t H264_PLAY_GetPlayFPS(int32_t) { return 0; }
int32_t H264_PLAY_GetPictureSize(int32_t, int32_t*, int32_t*) { return 0; }
int32_t H264_PLAY_SetDisplayRegion(int32_t, int32_t, const H264_PLAY_RECT*, int32_t, int32_t) { return 0; }
int32_t H264_PLAY_CatchPic(int32_t, const char*, int32_t) { return 0; }
uint32_t H264_PLAY_GetCurrentFrameNum(int32_t) { return 0; }
uint32_t H264_PLAY_GetCurTimeStamp(int32_t) { return 0; }
int32_t H264_PLAY_PlaySound(int32_t) { return 0; }
int32_t H264_PLAY_StopSound() { return 0; }
int32_t H264_PLAY_SetVolume(int32_t, int32_t) { return 0; }
int32_t H264_PLAY_AdjustWaveAudio(int32_t, int32_t) { return 0; }
}

namespace player {
void Reset() {}
void SetStepMode(bool) {}
bool StepMode() { return false; }
int StepPictures(int32_t, int) { return 0; }
void FailCall(const std::string&, int) {}
void ClearFaults() {}
void SetCallLog(bool) {}
std::vector<std::string> CallLog() { return {}; }
void ClearCallLog() {}
uint64_t ShownPictures(int32_t) { return 0; }
bool PortPlaying(int32_t) { return false; }
bool PortOpen(int32_t) { return false; }
std::vector<uint8_t> MakeTimeStampUnit(uint32_t) { return {}; }
}  // namespace player
