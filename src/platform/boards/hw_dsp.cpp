/*
 * Exposes the HW_ entry points as C functions over the simulated board core, using the Hawell
 * family tag. Most of them only forward their arguments together with F and their own name, and
 * convert the resulting code to int. HW_GetVideoPara does more, translating the core's video
 * standard into this library's numbers. A host initialises, registers its direct-read callback,
 * opens a channel and then uses the handle it got for preview, capture and picture settings.
 */
#include "platform/boards/hw_dsp.h"

#include "platform/boards/TSimBoardCore.h"

using boards::SimBoards;

namespace {
constexpr auto F = boards::sfHawell;
// Used where the core answers an error code; counts and handles are already int and bypass it.
int R(uint32_t code) { return static_cast<int>(code); }
}  // namespace

extern "C" {
int HW_InitDSPs() { return SimBoards().InitDSPs(F, __func__); }
int HW_DeInitDSPs() {
    SimBoards().DeInitDSPs(F, __func__);
    return 0;
}
// Returned unsigned and without R, because the answer is a version number and not an error code.
uint32_t HW_GetSDKVersion(uint32_t* versionInfo) { return SimBoards().GetSDKVersion(F, __func__, versionInfo); }
int HW_GetTotalDSPs() { return SimBoards().TotalDSPs(F, __func__); }
// Counts open channels, while HW_GetTotalDSPs above counts the processors present whether opened
// or not.
int HW_GetTotalChannels() { return SimBoards().TotalOpenChannels(F, __func__); }
int HW_SetPreviewOverlayMode(int overlay) { return R(SimBoards().SetPreviewOverlayMode(F, __func__, overlay)); }
int HW_SetOverlayColorKey(uint32_t colorKey) { return R(SimBoards().SetOverlayColorKey(F, __func__, colorKey)); }
int HW_RegisterStreamDirectReadCallback(DSP_STREAM_DIRECT_READ_CALLBACK callback, void* context) {
    return R(SimBoards().RegisterDirectCallback(F, __func__, callback, context));
}
int HW_GetLastErrorNum(int handle, uint32_t* error1, uint32_t* error2) {
    return R(SimBoards().GetLastError(F, __func__, handle, error1, error2));
}
int HW_ChannelOpen(int channel) { return SimBoards().ChannelOpen(F, __func__, channel); }
int HW_ChannelClose(int handle) { return R(SimBoards().ChannelClose(F, __func__, handle)); }
int HW_ResetDSP(int channel) { return R(SimBoards().ResetDSP(F, __func__, channel)); }
int HW_GetBoardInfo(int handle, uint32_t* boardType, uint8_t* boardInfo) {
    return R(SimBoards().GetBoardInfo(F, __func__, handle, boardType, boardInfo));
}
int HW_GetCapability(int handle, uint8_t* capability) {
    return R(SimBoards().GetCapability(F, __func__, handle, capability));
}
int HW_GetVideoPara(int handle, int* standard, int* brightness, int* contrast, int* saturation, int* hue) {
    // The standard is fetched into a local because the core's value has to be translated before
    // the caller sees it; the four picture values go straight to the caller's pointers.
    int std = 0;
    const uint32_t r = SimBoards().GetVideoPara(F, __func__, handle, &std, brightness, contrast, saturation, hue);
    // PAL becomes 2, NTSC becomes 3 and anything else 0. The write happens only after a successful
    // read, so on failure the caller's variable keeps its old value, and a null pointer simply
    // skips the standard.
    if (r == 0 && standard) *standard = std == boards::kSimPAL ? 2 : (std == boards::kSimNTSC ? 3 : 0);
    return R(r);
}
int HW_GetDefaultVideoPara(int handle, int* brightness, int* contrast, int* saturation, int* hue) {
    // Asks the same core query as HW_GetVideoPara with null for the standard, so after
    // HW_SetVideoPara it reports the changed values and not a separate set of defaults.
    return R(SimBoards().GetVideoPara(F, __func__, handle, nullptr, brightness, contrast, saturation, hue));
}
int HW_SetVideoPara(int handle, int brightness, int contrast, int saturation, int hue) {
    return R(SimBoards().SetVideoPara(F, __func__, handle, brightness, contrast, saturation, hue));
}
int HW_SetVideoSignalLanguage(int handle, int language) {
    return R(SimBoards().SetLanguage(F, __func__, handle, language));
}
int HW_StartVideoPreview(int handle, DSP_HWND window, const DSP_RECT* rect, int overlay, int format, int rate) {
    return R(SimBoards().StartPreview(F, __func__, handle, window, rect, overlay, format, rate));
}
int HW_StopVideoPreview(int handle) { return R(SimBoards().StopPreview(F, __func__, handle)); }
// Capture on and off are one core operation with a flag, so a change to its handling there affects
// both calls.
int HW_StartVideoCapture(int handle) { return R(SimBoards().SetCapture(F, __func__, handle, true)); }
int HW_StopVideoCapture(int handle) { return R(SimBoards().SetCapture(F, __func__, handle, false)); }
int HW_StartMotionDetection(int handle) { return R(SimBoards().SetMotionDetection(F, __func__, handle, true)); }
int HW_StopMotionDetection(int handle) { return R(SimBoards().SetMotionDetection(F, __func__, handle, false)); }
}
