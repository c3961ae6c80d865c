/*
 * Exposes the MP4Sys_ entry points as C functions that forward to the one simulated board core
 * reached through SimBoards(). Calls hand the core the family tag F and their own function name,
 * followed by the caller's arguments. Nothing is stored here, so what one call leaves behind for
 * the next lives in the core. MP4Sys_ChannelOpen turns a channel number into the handle that the
 * preview, capture, motion and picture calls take.
 */
#include "platform/boards/he_dsp.h"

#include "platform/boards/TSimBoardCore.h"

using boards::SimBoards;
using boards::sfHighEasy;

namespace {
// Tells the shared core which board family is calling. The other driver libraries use the same
// core with their own tag, so a wrong tag here would address another family.
constexpr auto F = sfHighEasy;
// Turns the core's unsigned code into the signed result of the C interface. A code above
// 0x7FFFFFFF comes out negative, for example 0xFFFFFFFF as -1, so callers should compare with 0
// and not test for a positive value.
int R(uint32_t code) { return static_cast<int>(code); }
}  // namespace

extern "C" {
// The core's result is a count and not an error code, so it is returned without R.
int MP4Sys_InitDSPs() { return SimBoards().InitDSPs(F, __func__); }
int MP4Sys_DeInitDSPs() {
    SimBoards().DeInitDSPs(F, __func__);
    return 0;
}
uint32_t MP4Sys_GetSDKVersion(uint32_t* versionInfo) { return SimBoards().GetSDKVersion(F, __func__, versionInfo); }
int MP4Sys_GetTotalDSPs() { return SimBoards().TotalDSPs(F, __func__); }
int MP4Sys_GetTotalChannels() { return SimBoards().TotalOpenChannels(F, __func__); }
int MP4Sys_RegisterStreamReadCallback(DSP_STREAM_READ_CALLBACK callback, void* context) {
    return R(SimBoards().RegisterReadCallback(F, __func__, callback, context));
}
int MP4Sys_SetOverlayColorKey(uint32_t colorKey) { return R(SimBoards().SetOverlayColorKey(F, __func__, colorKey)); }
int MP4Sys_GetLastErrorNum(int handle, uint32_t* error1, uint32_t* error2) {
    return R(SimBoards().GetLastError(F, __func__, handle, error1, error2));
}
// Answers a handle, so a result other than 0 is no error here, unlike in the calls that go through
// R.
int MP4Sys_ChannelOpen(int channel) { return SimBoards().ChannelOpen(F, __func__, channel); }
int MP4Sys_ChannelClose(int handle) { return R(SimBoards().ChannelClose(F, __func__, handle)); }
// Takes the channel number, as MP4Sys_ChannelOpen does, and not the handle.
int MP4Sys_ResetDSP(int channel) { return R(SimBoards().ResetDSP(F, __func__, channel)); }
int MP4Sys_GetBoardInfo(int handle, uint32_t* boardType, uint8_t* boardInfo) {
    return R(SimBoards().GetBoardInfo(F, __func__, handle, boardType, boardInfo));
}
int MP4Sys_GetCapability(int handle, uint8_t* capability) {
    return R(SimBoards().GetCapability(F, __func__, handle, capability));
}
int MP4Sys_GetVideoPara(int handle, int* standard, int* brightness, int* contrast, int* saturation, int* hue) {
    return R(SimBoards().GetVideoPara(F, __func__, handle, standard, brightness, contrast, saturation, hue));
}
int MP4Sys_SetVideoPara(int handle, int brightness, int contrast, int saturation, int hue) {
    return R(SimBoards().SetVideoPara(F, __func__, handle, brightness, contrast, saturation, hue));
}
int MP4Sys_SetVideoStandard(int handle, int standard) {
    // The caller's number is passed twice unchanged, because this family needs no translation
    // between its own numbering and the core's.
    return R(SimBoards().SetVideoStandard(F, __func__, handle, standard, standard));
}
int MP4Sys_SetLanguage(int handle, int language) { return R(SimBoards().SetLanguage(F, __func__, handle, language)); }
int MP4Sys_StartVideoPreview(int handle, DSP_HWND window, const DSP_RECT* rect, int overlay, int format, int rate) {
    return R(SimBoards().StartPreview(F, __func__, handle, window, rect, overlay, format, rate));
}
int MP4Sys_StopVideoPreview(int handle) { return R(SimBoards().StopPreview(F, __func__, handle)); }
// Start and stop share one core call and differ only in the final flag; the motion detection pair
// below works the same way.
int MP4Sys_StartVideoCapture(int handle) { return R(SimBoards().SetCapture(F, __func__, handle, true)); }
int MP4Sys_StopVideoCapture(int handle) { return R(SimBoards().SetCapture(F, __func__, handle, false)); }
int MP4Sys_StartMotionDetection(int handle) { return R(SimBoards().SetMotionDetection(F, __func__, handle, true)); }
int MP4Sys_StopMotionDetection(int handle) { return R(SimBoards().SetMotionDetection(F, __func__, handle, false)); }
int MP4Sys_ReadStreamData(int handle, void* buffer, uint32_t* size, uint32_t* packetType) {
    return R(SimBoards().ReadStreamData(F, __func__, handle, buffer, size, packetType));
}
}
