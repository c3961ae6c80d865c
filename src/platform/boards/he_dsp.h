// HighEasy capture boards (he_dsp): the driver library's entry points, over the simulated
// board core. A packet ready on a channel is announced through the read-notify callback and
// read with MP4Sys_ReadStreamData. Calls answer 0 on success, otherwise an error code;
// MP4Sys_GetLastErrorNum then gives the pair of error numbers of the failure.
#pragma once

#include <cstdint>

#include "platform/boards/BoardTypes.h"

extern "C" {
// Number of board channels found (0: none, or no driver).
int MP4Sys_InitDSPs();
int MP4Sys_DeInitDSPs();
// Fills the six-word version record; answers the version number (20060606).
uint32_t MP4Sys_GetSDKVersion(uint32_t* versionInfo);
int MP4Sys_GetTotalDSPs();
// Number of channels currently open.
int MP4Sys_GetTotalChannels();
// Registers (nil: unregisters) the read-notify callback; Context is handed to it.
int MP4Sys_RegisterStreamReadCallback(DSP_STREAM_READ_CALLBACK callback, void* context);
int MP4Sys_SetOverlayColorKey(uint32_t colorKey);
int MP4Sys_GetLastErrorNum(int handle, uint32_t* error1, uint32_t* error2);
// Handle of the opened channel, or DSP_NULL_HANDLE.
int MP4Sys_ChannelOpen(int channel);
int MP4Sys_ChannelClose(int handle);
int MP4Sys_ResetDSP(int channel);
// Board type and the 16-byte board information record.
int MP4Sys_GetBoardInfo(int handle, uint32_t* boardType, uint8_t* boardInfo);
// The 4-byte capability record.
int MP4Sys_GetCapability(int handle, uint8_t* capability);
// Standard: 1 NTSC, 2 PAL, 4 other. Values: brightness 0..255, contrast 0..127,
// saturation 0..127, hue 0..255.
int MP4Sys_GetVideoPara(int handle, int* standard, int* brightness, int* contrast, int* saturation, int* hue);
int MP4Sys_SetVideoPara(int handle, int brightness, int contrast, int saturation, int hue);
int MP4Sys_SetVideoStandard(int handle, int standard);
// No-signal picture language: 0 or 1.
int MP4Sys_SetLanguage(int handle, int language);
int MP4Sys_StartVideoPreview(int handle, DSP_HWND window, const DSP_RECT* rect, int overlay, int format, int rate);
int MP4Sys_StopVideoPreview(int handle);
int MP4Sys_StartVideoCapture(int handle);
int MP4Sys_StopVideoCapture(int handle);
int MP4Sys_StartMotionDetection(int handle);
int MP4Sys_StopMotionDetection(int handle);
// Reads the next packet of the channel into Buffer. On entry *Size is the capacity of
// Buffer; the library never writes more. On success *Size is the packet's length and
// *PacketType its type; a packet larger than the capacity is dropped with an error.
int MP4Sys_ReadStreamData(int handle, void* buffer, uint32_t* size, uint32_t* packetType);
}
