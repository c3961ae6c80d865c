// Hikvision capture boards (hk_dsp): the driver library's entry points (no prefix), over the
// simulated board core. Packets are pushed through the direct-read callback; after each
// picture the preview paints, the draw callback registered for the channel is called with
// that picture's drawing context. Calls answer 0 on success, otherwise an error code;
// GetLastErrorNum then gives the pair of error numbers. Inside a class with members of the
// same names call these with "::".
#pragma once

#include <cstdint>

#include "platform/boards/BoardTypes.h"

extern "C" {
// Standard for the channels opened later: 1 NTSC, 2 PAL, 4 other.
int SetDefaultVideoStandard(int standard);
int InitDSPs();
int DeInitDSPs();
// Fills the six-word version record (words 0, 2, 4: $422, $200, $422); answers 0.
int GetSDKVersion(uint32_t* versionInfo);
int GetEncodeChannelCount();
int GetDecodeChannelCount();
int GetDisplayChannelCount();
int SetOverlayColorKey(uint32_t colorKey);
int SetPreviewOverlayMode(int overlay);
int RegisterStreamDirectReadCallback(DSP_STREAM_DIRECT_READ_CALLBACK callback, void* context);
// Draw callback per driver channel number (not handle).
int RegisterDrawFun(int channel, DSP_DRAW_CALLBACK callback, void* user);
int StopRegisterDrawFun(int channel);
int GetLastErrorNum(int handle, uint32_t* error1, uint32_t* error2);
int ChannelOpen(int channel);
int ChannelClose(int handle);
int ResetDSP(int channel);
int GetBoardInfo(int handle, uint32_t* boardType, uint8_t* boardInfo);
int GetCapability(int handle, uint8_t* capability);
// Standard: 1 NTSC, 2 PAL, 4 other. Values: brightness 0..255, contrast 0..127,
// saturation 0..127, hue 0..255.
int GetVideoPara(int handle, int* standard, int* brightness, int* contrast, int* saturation, int* hue);
int SetVideoPara(int handle, int brightness, int contrast, int saturation, int hue);
int SetVideoStandard(int handle, int standard);
int StartVideoPreview(int handle, DSP_HWND window, const DSP_RECT* rect, int overlay, int format, int rate);
int StopVideoPreview(int handle);
int StartVideoCapture(int handle);
int StopVideoCapture(int handle);
int StartMotionDetection(int handle);
int StopMotionDetection(int handle);
}
