// The H.264 stream player library: ports 0..499, each with a stream buffer (a FIFO of the
// bytes handed to InputData), a decoder thread while it plays, and a video surface to paint
// into (the window handle is a surface id). Every call answers non-zero on success, except
// the ones that answer a count.
//
// Ports: GetPort hands out 1..249; FreePort(p) frees p and, for p below 250, also 500 - p
// (the zoomed twin of a live port); ports from 250 on open without GetPort.
//
// Stream: OpenStream makes the FIFO of the given size. InputData takes the bytes only when
// they fit the free room and never blocks; each call is one unit: a unit that begins with
// an Annex-B start code is H.264 (one or more whole pictures), any other unit (recorded
// sound, padding) is skipped. GetSourceBufferRemain gives the bytes queued.
//
// Playing: Play(port, surface) starts the port's decoder thread (FFmpeg's H.264 parser and
// decoder over the FIFO; no demuxer, so fed bytes never open a file or an address), ends a
// pause and puts the speed back to normal. Stream open mode 0 (live) shows each picture as
// soon as it is decoded; mode 1 (file) paces the pictures at the stream's rate (25 when the
// stream does not tell) times 2^speed, Fast and Slow moving the speed within -4..4. Pause
// holds the picture; NextFrame shows one more picture while paused.
//
// Callbacks run on the port's decoder thread: the display callback once per shown picture,
// the draw callback after each picture painted, with a QPainter* on that picture as the
// drawing context (what it draws appears in the surface). They must not wait for the port.
// Stop and FreePort join the decoder thread; called from one of the port's own callbacks
// they leave the thread to end by itself. A port freed while another thread is inside
// InputData stays until that call returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {

// Port, width, height, the picture's time stamp (seconds, 0 when the stream carries none),
// user value.
using H264_PLAY_DISPLAY_CALLBACK = void (*)(int32_t port, int32_t width, int32_t height, uint32_t stamp, void* user);
// Port, drawing context (QPainter*), user value.
using H264_PLAY_DRAW_CALLBACK = void (*)(int32_t port, void* dc, void* user);

struct H264_PLAY_RECT {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

constexpr int32_t H264_PLAY_MAX_PORT = 500;
constexpr int32_t H264_PLAY_FIRST_FREE_PORT = 250;  // ports from here on open without GetPort
constexpr int32_t H264_PLAY_STREAM_LIVE = 0;
constexpr int32_t H264_PLAY_STREAM_FILE = 1;
// ResetBuffer kinds.
constexpr int32_t H264_PLAY_BUF_VIDEO_SRC = 1;
constexpr int32_t H264_PLAY_BUF_AUDIO_SRC = 2;
constexpr int32_t H264_PLAY_BUF_VIDEO_RENDER = 3;
constexpr int32_t H264_PLAY_BUF_AUDIO_RENDER = 4;

int32_t H264_PLAY_GetPort(int32_t* port);
int32_t H264_PLAY_FreePort(int32_t port);
int32_t H264_PLAY_OpenStream(int32_t port, const uint8_t* header, uint32_t headerSize, uint32_t bufferSize);
int32_t H264_PLAY_CloseStream(int32_t port);
int32_t H264_PLAY_SetStreamOpenMode(int32_t port, int32_t mode);
int32_t H264_PLAY_SetDisplayBuf(int32_t port, int32_t count);
int32_t H264_PLAY_SetPicQuality(int32_t port, int32_t high);
int32_t H264_PLAY_Play(int32_t port, int32_t window);
int32_t H264_PLAY_Stop(int32_t port);
int32_t H264_PLAY_Pause(int32_t port, int32_t pause);
int32_t H264_PLAY_Fast(int32_t port);
int32_t H264_PLAY_Slow(int32_t port);
int32_t H264_PLAY_NextFrame(int32_t port);
int32_t H264_PLAY_RefreshPlay(int32_t port);
int32_t H264_PLAY_InputData(int32_t port, const uint8_t* data, uint32_t size);
// Bytes queued in the stream buffer (0 for a port without a stream).
uint32_t H264_PLAY_GetSourceBufferRemain(int32_t port);
int32_t H264_PLAY_ResetSourceBuffer(int32_t port);
int32_t H264_PLAY_ResetBuffer(int32_t port, int32_t kind);
int32_t H264_PLAY_SetDisplayCallBack(int32_t port, H264_PLAY_DISPLAY_CALLBACK callback, void* user);
int32_t H264_PLAY_RigisterDrawFun(int32_t port, H264_PLAY_DRAW_CALLBACK callback, void* user);
// The stream's rate in pictures per second (25 while the stream does not tell; not changed
// by the speed); 0 without a stream.
int32_t H264_PLAY_GetPlayFPS(int32_t port);
int32_t H264_PLAY_GetPictureSize(int32_t port, int32_t* width, int32_t* height);
// Shows only the region of the picture (enable non-zero) or the whole picture again.
int32_t H264_PLAY_SetDisplayRegion(int32_t port, int32_t region, const H264_PLAY_RECT* rect, int32_t window,
                                   int32_t enable);
// Writes the last shown picture as a BMP file.
int32_t H264_PLAY_CatchPic(int32_t port, const char* fileName, int32_t kind);
// Pictures shown since Play; the time stamp of the shown picture (seconds).
uint32_t H264_PLAY_GetCurrentFrameNum(int32_t port);
uint32_t H264_PLAY_GetCurTimeStamp(int32_t port);
// Sound: the state is kept, nothing is heard.
int32_t H264_PLAY_PlaySound(int32_t port);
int32_t H264_PLAY_StopSound();
int32_t H264_PLAY_SetVolume(int32_t port, int32_t volume);
int32_t H264_PLAY_AdjustWaveAudio(int32_t port, int32_t value);

}  // extern "C"

// Control of the stand-in for tests and for the simulated devices.
namespace player {

// Frees every port (joining their threads) and clears faults, the call log and step mode.
void Reset();

// Step mode: decoder threads show nothing by themselves; StepPictures shows up to Count
// pictures of the port now (decoded and shown on its decoder thread) and returns how many
// were shown (fewer when the stream buffer runs out or the port does not play).
void SetStepMode(bool On);
bool StepMode();
int StepPictures(int32_t Port, int Count);

// Faults: the next Times calls of Name ("H264_PLAY_OpenStream") fail; Times -1: every call.
void FailCall(const std::string& Name, int Times = 1);
void ClearFaults();

// Call log: "H264_PLAY_Play(3)" per call (the port; InputData also the size) while on.
void SetCallLog(bool On);
std::vector<std::string> CallLog();
void ClearCallLog();

// Pictures a port has shown and whether its decoder thread runs.
uint64_t ShownPictures(int32_t Port);
bool PortPlaying(int32_t Port);
bool PortOpen(int32_t Port);

// What a port was told to do: sound on, its volume and wave adjustment, picture quality and
// the display region.
struct TPortSettings {
    bool Sound = false;
    int32_t Volume = 0;
    int32_t Wave = 0;
    bool HighQuality = false;
    bool RegionOn = false;
    H264_PLAY_RECT Region;
};
TPortSettings PortSettings(int32_t Port);

// The time stamp a stream carries: a SEI unit (user data unregistered, the stand-in's own
// identifier) with the seconds, put before a picture's units. Pictures after it show that
// stamp until the next one.
std::vector<uint8_t> MakeTimeStampUnit(uint32_t Seconds);

}  // namespace player
