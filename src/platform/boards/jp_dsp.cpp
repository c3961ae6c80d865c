/*
 * Exposes the JP entry points as C functions over the simulated board core with the Jinpeng family
 * tag. JPDSPOpen gives the handle that the picture, language and preview calls use, and JPDSPClose
 * gives it back. The video standard is numbered differently here than in the core, so it is
 * translated in both directions on the way through.
 */
#include "platform/boards/jp_dsp.h"

#include "platform/boards/TSimBoardCore.h"

using boards::SimBoards;

namespace {
constexpr auto F = boards::sfJinpeng;
int R(uint32_t code) { return static_cast<int>(code); }
}  // namespace

extern "C" {
int JPInitDSPs() { return SimBoards().InitDSPs(F, __func__); }
int JPDeInitDSPs() {
    SimBoards().DeInitDSPs(F, __func__);
    return 0;
}
uint32_t JPGetSdkVersion(uint32_t* versionInfo) { return SimBoards().GetSDKVersion(F, __func__, versionInfo); }
int JPGetTotalDSPs() { return SimBoards().TotalDSPs(F, __func__); }
int JPRegisterStreamReadCallback(DSP_STREAM_READ_CALLBACK callback, void* context) {
    return R(SimBoards().RegisterReadCallback(F, __func__, callback, context));
}
int JPSetOverlayColorKey(uint32_t colorKey) { return R(SimBoards().SetOverlayColorKey(F, __func__, colorKey)); }
int JPDSPOpen(int channel) { return SimBoards().ChannelOpen(F, __func__, channel); }
int JPDSPClose(int handle) { return R(SimBoards().ChannelClose(F, __func__, handle)); }
int JPResetDSP(int channel) { return R(SimBoards().ResetDSP(F, __func__, channel)); }
// The one call that passes no family tag, since the core function behind it belongs to this family
// alone.
int JPGetBoardSerialNumber(int handle, uint32_t* serial) { return R(SimBoards().GetJPSerial(__func__, handle, serial)); }
int JPGetVideoPara(int handle, int* standard, int* brightness, int* contrast, int* saturation, int* hue) {
    int std = 0;
    const uint32_t r = SimBoards().GetVideoPara(F, __func__, handle, &std, brightness, contrast, saturation, hue);
    // PAL becomes 0, NTSC 1 and any other standard 2. Because 0 is a real answer here, callers
    // must check the result first; on failure nothing is written to the standard.
    if (r == 0 && standard) *standard = std == boards::kSimPAL ? 0 : (std == boards::kSimNTSC ? 1 : 2);
    return R(r);
}
int JPSetVideoPara(int handle, int brightness, int contrast, int saturation, int hue) {
    return R(SimBoards().SetVideoPara(F, __func__, handle, brightness, contrast, saturation, hue));
}
int JPSetVideoStandard(int handle, int standard) {
    // Reverses the mapping of JPGetVideoPara for 0 and 1. Any other number becomes -1, including
    // the 2 which that call can report, so a standard read as 2 cannot be written back.
    const int std = standard == 0 ? boards::kSimPAL : (standard == 1 ? boards::kSimNTSC : -1);
    // The core receives both the translated standard and the number the caller gave.
    return R(SimBoards().SetVideoStandard(F, __func__, handle, std, standard));
}
int JPSelectNoVideoSignalLanguage(int handle, int language) {
    return R(SimBoards().SetLanguage(F, __func__, handle, language));
}
int JPBeginVideoPreview(int handle, DSP_HWND window, const DSP_RECT* rect, int overlay, int format, int rate) {
    return R(SimBoards().StartPreview(F, __func__, handle, window, rect, overlay, format, rate));
}
int JPStopVideoPreview(int handle) { return R(SimBoards().StopPreview(F, __func__, handle)); }
}
