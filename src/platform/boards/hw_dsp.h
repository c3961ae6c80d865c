// Hawell capture boards (hw_dsp): the driver library's entry points, over the simulated
// board core. Packets are pushed through the direct-read callback. Calls answer 0 on
// success, otherwise an error code; HW_GetLastErrorNum then gives the pair of error numbers.
// The video standard is not set by a call: HW_InitDSPs reads integer "VideoStandard" of
// section "VideoParameter" in "SDKConfig.ini" of the program folder (0 NTSC, 1 PAL).
#pragma once

#include <cstdint>

#include "platform/boards/BoardTypes.h"

extern "C" {
int HW_InitDSPs();
int HW_DeInitDSPs();
// Fills the six-word version record; answers the version number ($07D50519).
uint32_t HW_GetSDKVersion(uint32_t* versionInfo);
int HW_GetTotalDSPs();
// Number of channels currently open.
int HW_GetTotalChannels();
int HW_SetPreviewOverlayMode(int overlay);
int HW_SetOverlayColorKey(uint32_t colorKey);
// Registers (nil: unregisters) the direct-read callback; Context is handed to it.
int HW_RegisterStreamDirectReadCallback(DSP_STREAM_DIRECT_READ_CALLBACK callback, void* context);
int HW_GetLastErrorNum(int handle, uint32_t* error1, uint32_t* error2);
int HW_ChannelOpen(int channel);
int HW_ChannelClose(int handle);
int HW_ResetDSP(int channel);
int HW_GetBoardInfo(int handle, uint32_t* boardType, uint8_t* boardInfo);
int HW_GetCapability(int handle, uint8_t* capability);
// Standard: 2 PAL, 3 NTSC. Values: brightness -128..127, contrast 0..255, saturation 0..255,
// hue -128..255.
int HW_GetVideoPara(int handle, int* standard, int* brightness, int* contrast, int* saturation, int* hue);
// The channel's current picture values.
int HW_GetDefaultVideoPara(int handle, int* brightness, int* contrast, int* saturation, int* hue);
int HW_SetVideoPara(int handle, int brightness, int contrast, int saturation, int hue);
// No-signal picture language: 0 or 1.
int HW_SetVideoSignalLanguage(int handle, int language);
int HW_StartVideoPreview(int handle, DSP_HWND window, const DSP_RECT* rect, int overlay, int format, int rate);
int HW_StopVideoPreview(int handle);
int HW_StartVideoCapture(int handle);
int HW_StopVideoCapture(int handle);
int HW_StartMotionDetection(int handle);
int HW_StopMotionDetection(int handle);
}
