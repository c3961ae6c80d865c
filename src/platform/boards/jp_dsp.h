// Jinpeng capture boards (jp_Dfrm_dsp): the driver library's entry points, over the
// simulated board core. These boards give live view only: the library has no capture
// calls and delivers no packets. Calls answer 0 on success, otherwise the error code itself
// (there is no last-error call).
#pragma once

#include <cstdint>

#include "platform/boards/BoardTypes.h"

extern "C" {
int JPInitDSPs();
int JPDeInitDSPs();
// Fills the six-word version record; answers the version number ($022C4001).
uint32_t JPGetSdkVersion(uint32_t* versionInfo);
int JPGetTotalDSPs();
int JPRegisterStreamReadCallback(DSP_STREAM_READ_CALLBACK callback, void* context);
int JPSetOverlayColorKey(uint32_t colorKey);
int JPDSPOpen(int channel);
int JPDSPClose(int handle);
int JPResetDSP(int channel);
// Four words: 0 and 1 the serial number, word 2 xor word 3 the board type.
int JPGetBoardSerialNumber(int handle, uint32_t* serial);
// Standard: 0 PAL, 1 NTSC. Values: brightness 0..255, contrast 0..255, saturation 0..127,
// hue 0..255.
int JPGetVideoPara(int handle, int* standard, int* brightness, int* contrast, int* saturation, int* hue);
int JPSetVideoPara(int handle, int brightness, int contrast, int saturation, int hue);
int JPSetVideoStandard(int handle, int standard);
// No-signal picture language: 1 or 2.
int JPSelectNoVideoSignalLanguage(int handle, int language);
int JPBeginVideoPreview(int handle, DSP_HWND window, const DSP_RECT* rect, int overlay, int format, int rate);
int JPStopVideoPreview(int handle);
}
