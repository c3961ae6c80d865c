/*
 * Exposes unprefixed C entry points that forward to the simulated board core under the Hikvision
 * family tag. Calls pass F and their own name first, then the caller's arguments, and the core's
 * code comes back as a signed int. No state is kept here. Packets and drawing flow the other way:
 * the host registers callbacks with the core, the draw callback by channel number, while capture
 * and preview are started by the handle from ChannelOpen.
 */
#include "platform/boards/hk_dsp.h"

#include "platform/boards/TSimBoardCore.h"

using boards::SimBoards;

namespace {
constexpr auto F = boards::sfHikvision;
// Keeps the bits of the core's code and changes only the type, so 0 stays 0 and a code with the
// top bit set becomes negative.
int R(uint32_t code) { return static_cast<int>(code); }
}  // namespace

extern "C" {
// Takes neither channel nor handle, because it concerns channels that are not open yet;
// SetVideoStandard changes one that is.
int SetDefaultVideoStandard(int standard) { return R(SimBoards().SetDefaultStandard(F, __func__, standard)); }
int InitDSPs() { return SimBoards().InitDSPs(F, __func__); }
// The core's shutdown gives no result to pass on, so the answer is 0 whatever state the boards
// were in.
int DeInitDSPs() {
    SimBoards().DeInitDSPs(F, __func__);
    return 0;
}
int GetSDKVersion(uint32_t* versionInfo) { return R(SimBoards().GetSDKVersion(F, __func__, versionInfo)); }
// Encode channels are counted as DSPs: the core's DSP total is the answer, one channel for each.
int GetEncodeChannelCount() { return SimBoards().TotalDSPs(F, __func__); }
// The total is discarded on purpose. The call still goes through the core under this function's
// name, as the other entry points do, and only the answer is fixed.
int GetDecodeChannelCount() {
    (void)SimBoards().TotalDSPs(F, __func__);
    return 0;  // the simulated boards have no decode outputs
}
int GetDisplayChannelCount() {
    (void)SimBoards().TotalDSPs(F, __func__);
    return 0;  // nor display outputs
}
int SetOverlayColorKey(uint32_t colorKey) { return R(SimBoards().SetOverlayColorKey(F, __func__, colorKey)); }
int SetPreviewOverlayMode(int overlay) { return R(SimBoards().SetPreviewOverlayMode(F, __func__, overlay)); }
int RegisterStreamDirectReadCallback(DSP_STREAM_DIRECT_READ_CALLBACK callback, void* context) {
    return R(SimBoards().RegisterDirectCallback(F, __func__, callback, context));
}
// The user pointer is handed on with the callback and not examined here. StopRegisterDrawFun must
// be given the same channel number, since a handle would not match.
int RegisterDrawFun(int channel, DSP_DRAW_CALLBACK callback, void* user) {
    return R(SimBoards().RegisterDraw(F, __func__, channel, callback, user));
}
int StopRegisterDrawFun(int channel) { return R(SimBoards().StopDraw(F, __func__, channel)); }
int GetLastErrorNum(int handle, uint32_t* error1, uint32_t* error2) {
    return R(SimBoards().GetLastError(F, __func__, handle, error1, error2));
}
// With C linkage and no prefix, these names are global to the whole program, so a second C
// function called ChannelOpen would clash when linking.
int ChannelOpen(int channel) { return SimBoards().ChannelOpen(F, __func__, channel); }
int ChannelClose(int handle) { return R(SimBoards().ChannelClose(F, __func__, handle)); }
int ResetDSP(int channel) { return R(SimBoards().ResetDSP(F, __func__, channel)); }
int GetBoardInfo(int handle, uint32_t* boardType, uint8_t* boardInfo) {
    return R(SimBoards().GetBoardInfo(F, __func__, handle, boardType, boardInfo));
}
int GetCapability(int handle, uint8_t* capability) {
    return R(SimBoards().GetCapability(F, __func__, handle, capability));
}
int GetVideoPara(int handle, int* standard, int* brightness, int* contrast, int* saturation, int* hue) {
    return R(SimBoards().GetVideoPara(F, __func__, handle, standard, brightness, contrast, saturation, hue));
}
int SetVideoPara(int handle, int brightness, int contrast, int saturation, int hue) {
    return R(SimBoards().SetVideoPara(F, __func__, handle, brightness, contrast, saturation, hue));
}
int SetVideoStandard(int handle, int standard) {
    // The standard goes in twice because this library's numbers reach the core untranslated.
    return R(SimBoards().SetVideoStandard(F, __func__, handle, standard, standard));
}
int StartVideoPreview(int handle, DSP_HWND window, const DSP_RECT* rect, int overlay, int format, int rate) {
    return R(SimBoards().StartPreview(F, __func__, handle, window, rect, overlay, format, rate));
}
int StopVideoPreview(int handle) { return R(SimBoards().StopPreview(F, __func__, handle)); }
int StartVideoCapture(int handle) { return R(SimBoards().SetCapture(F, __func__, handle, true)); }
int StopVideoCapture(int handle) { return R(SimBoards().SetCapture(F, __func__, handle, false)); }
int StartMotionDetection(int handle) { return R(SimBoards().SetMotionDetection(F, __func__, handle, true)); }
int StopMotionDetection(int handle) { return R(SimBoards().SetMotionDetection(F, __func__, handle, false)); }
}
