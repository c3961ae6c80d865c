/*
 * Thin C entry points that pass every call on to three shared simulation objects: the farm for
 * logins and errors, the view for pictures and playback, the records object for the download
 * setting. Each call hands over the family constant and usually its own name, and yes/no results
 * become 1 or 0. A login handle from the farm is needed to start a live view or playback, and the
 * handle that answers is what the stop, sound, snapshot and control calls take. No state is kept
 * here, so handles, last errors and threads live in those objects.
 */
#include "platform/netlib/dh_net.h"

#include "platform/netlib/NetTime.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/netlib/TSimNetRecords.h"
#include "platform/netlib/TSimNetView.h"
#include "platform/netlib/dh_net_device.h"
#include "platform/rtl/Format.h"

using netlib::SimNet;
using netlib::SimNetRecords;
using netlib::SimNetView;
using netlib::TSimNetFamily;
using netlib::TSimPlayControl;

namespace {
constexpr auto F = TSimNetFamily::Dahua;

// Builds the log text from the handle alone, so it suits only calls without further arguments;
// stepping and seeking format their own text and go to the view directly.
int32_t Control(const char* call, int32_t handle, TSimPlayControl c, int32_t value = 0) {
    return SimNetView().Control(F, rtl::Format("%s(%d)", call, handle), call, handle, c, value) ? 1 : 0;
}
// Common end of both playback entries. The caller passes its own name and finished log text,
// because __func__ in here would name this helper and the two entries receive their period in
// different forms.
int32_t StartPlayBack(const char* call, const std::string& text, int32_t login, int32_t channel, const NET_TIME* from,
                      const NET_TIME* to, int32_t hWnd, fDhPlayBackPosCallBack cb, intptr_t user) {
    netlib::TSimNetView::TPlaybackArgs a;
    a.Login = login;
    a.Channel = channel;
    a.Window = hWnd;
    a.Pos = cb;
    a.User = user;
    // A window of 0 means "no picture, data to the sink" to the view, and no sink is set here, so
    // it is refused together with times that do not convert. PlayBack is not reached on this path,
    // so the call is logged here before the error is set.
    if (!netlib::TimeRecordToDateTime(from, a.From) || !netlib::TimeRecordToDateTime(to, a.To) || hWnd == 0) {
        SimNet().LogCall(F, text);
        return SimNet().SetError(F, SimNet().BadArgumentCode(F));
    }
    return SimNetView().PlayBack(F, text, call, a);
}
}  // namespace

extern "C" {
int32_t CLIENT_Init(fDhDisConnect cbDisConnect, intptr_t dwUser) {
    return SimNet().Init(F, __func__, cbDisConnect, dwUser) ? 1 : 0;
}
void CLIENT_Cleanup() { SimNet().Cleanup(F, __func__); }
uint32_t CLIENT_GetSDKVersion() { return SimNet().Version(F, __func__); }
void CLIENT_SetConnectTime(int32_t nWaitTime, int32_t nTryTimes) {
    SimNet().SetConnectTime(F, __func__, nWaitTime, nTryTimes);
}
// The last error is kept per thread, so ask on the thread whose call failed.
int32_t CLIENT_GetLastError() { return SimNet().LastError(F); }
// The signature carries no buffer size, so the fixed 56 bytes are passed on and lpDeviceInfo has
// to have room for them. The result is the login handle itself, not a 1 or 0.
int32_t CLIENT_Login(const char* pchDVRIP, uint16_t wDVRPort, const char* pchUserName, const char* pchPassword,
                     uint8_t* lpDeviceInfo, int32_t* error) {
    return SimNet().Login(F, __func__, pchDVRIP, wDVRPort, pchUserName, pchPassword, lpDeviceInfo, DH_DEVICEINFO_SIZE,
                          error);
}
int32_t CLIENT_Logout(int32_t lLoginID) { return SimNet().Logout(F, __func__, lLoginID) ? 1 : 0; }

// Types 0 and 2 become stream 0 and type 3 becomes stream 1; a type of 1 is logged and refused
// before the view sees it. The raw type goes along as well, so that the call log shows what the
// caller passed.
int32_t CLIENT_RealPlayEx(int32_t lLoginID, int32_t nChannelID, int32_t hWnd, int32_t rType) {
    if (rType != DH_REALPLAY && rType != DH_REALPLAY_MAIN && rType != DH_REALPLAY_SECOND) {
        SimNet().LogCall(F, rtl::Format("%s(%d, %d, %d, %d)", __func__, lLoginID, nChannelID, hWnd, rType));
        return SimNet().SetError(F, SimNet().BadArgumentCode(F));
    }
    return SimNetView().RealPlay(F, __func__, lLoginID, nChannelID, rType == DH_REALPLAY_SECOND ? 1 : 0, hWnd, rType);
}
int32_t CLIENT_StopRealPlayEx(int32_t lRealHandle) {
    return SimNetView().StopRealPlay(F, __func__, lRealHandle) ? 1 : 0;
}
int32_t CLIENT_MakeKeyFrame(int32_t lLoginID, int32_t nChannelID, int32_t nSubChannel) {
    return SimNetView().KeyFrame(F, __func__, lLoginID, nChannelID, nSubChannel) ? 1 : 0;
}
int32_t CLIENT_GetDevConfig(int32_t lLoginID, uint32_t dwCommand, int32_t lChannel, uint8_t* lpOutBuffer,
                            uint32_t dwOutBufferSize, uint32_t* lpBytesReturned, int32_t) {
    // Starts at 0 and is copied out on failure too, so a failed call that leaves it untouched
    // reports 0 bytes. The trailing wait time is ignored.
    int32_t returned = 0;
    // The attribute block is the device's; the other commands are a channel's.
    if (dwCommand == DH_DEV_DEVICECFG) {
        const bool ok = SimNet().GetConfig(F, __func__, lLoginID, static_cast<int32_t>(dwCommand), lChannel,
                                           lpOutBuffer, static_cast<int32_t>(dwOutBufferSize), &returned);
        if (lpBytesReturned) *lpBytesReturned = static_cast<uint32_t>(returned);
        return ok ? 1 : 0;
    }
    const bool ok = SimNetView().GetChannelConfig(F, __func__, lLoginID, static_cast<int32_t>(dwCommand), lChannel,
                                                  lpOutBuffer, static_cast<int32_t>(dwOutBufferSize), &returned);
    if (lpBytesReturned) *lpBytesReturned = static_cast<uint32_t>(returned);
    return ok ? 1 : 0;
}
int32_t CLIENT_SetDevConfig(int32_t lLoginID, uint32_t dwCommand, int32_t lChannel, const uint8_t* lpInBuffer,
                            uint32_t dwInBufferSize, int32_t) {
    // This command belongs to the records object, not to a channel's configuration block, so it
    // has to be picked out before the general path below.
    if (dwCommand == netlib::kDhDownloadSetting)
        return SimNetRecords().SetDownloadSetting(F, __func__, lLoginID, lChannel, lpInBuffer,
                                                  static_cast<int32_t>(dwInBufferSize))
                   ? 1
                   : 0;
    return SimNetView().SetChannelConfig(F, __func__, lLoginID, static_cast<int32_t>(dwCommand), lChannel, lpInBuffer,
                                         static_cast<int32_t>(dwInBufferSize))
               ? 1
               : 0;
}
// The false asks for the file within the call instead of at the next tick.
int32_t CLIENT_CapturePicture(int32_t hPlayHandle, const char* pchPicFileName) {
    return SimNetView().Capture(F, __func__, hPlayHandle, pchPicFileName, false) ? 1 : 0;
}
int32_t CLIENT_OpenSound(int32_t hPlayHandle) { return SimNetView().OpenSound(F, __func__, hPlayHandle) ? 1 : 0; }
int32_t CLIENT_CloseSound() { return SimNetView().CloseSound(F, __func__) ? 1 : 0; }
int32_t CLIENT_SetVolume(int32_t lPlayHandle, int32_t nVolume) {
    return SimNetView().SetVolume(F, __func__, lPlayHandle, nVolume) ? 1 : 0;
}
int32_t CLIENT_PlayBackByTime(int32_t lLoginID, int32_t nChannelID, const NET_TIME* lpStartTime,
                              const NET_TIME* lpStopTime, int32_t hWnd, fDhPlayBackPosCallBack cbDownLoadPos,
                              intptr_t dwPosUser) {
    const std::string text = rtl::Format("%s(%d, %d, %s, %s, %d)", __func__, lLoginID, nChannelID,
                                         netlib::TimeRecordArg(lpStartTime), netlib::TimeRecordArg(lpStopTime), hWnd);
    return StartPlayBack(__func__, text, lLoginID, nChannelID, lpStartTime, lpStopTime, hWnd, cbDownLoadPos, dwPosUser);
}
int32_t CLIENT_PlayBackByRecordFile(int32_t lLoginID, const uint8_t* lpRecordFile, int32_t hWnd,
                                    fDhPlayBackPosCallBack cbDownLoadPos, intptr_t dwUserData) {
    // With a null entry the channel stays -1 and both times stay all zero, and these values still
    // go through the common start below.
    NET_TIME from{}, to{};
    int32_t channel = -1;
    if (lpRecordFile) {
        channel = static_cast<int32_t>(netlib::GetLE32(lpRecordFile, 0));
        // Fills each time as a run of six 32-bit values, which relies on NET_TIME keeping its
        // fields adjacent and in year-to-second order. For k = 3 the begin hour comes from byte
        // 148 and the end hour from byte 172.
        int32_t* f = &from.dwYear;
        int32_t* t = &to.dwYear;
        for (size_t k = 0; k < 6; ++k) {
            f[k] = static_cast<int32_t>(netlib::GetLE32(lpRecordFile, 136 + k * 4));
            t[k] = static_cast<int32_t>(netlib::GetLE32(lpRecordFile, 160 + k * 4));
        }
    }
    const std::string text = rtl::Format("%s(%d, %d, %s, %s, %d)", __func__, lLoginID, channel,
                                         netlib::TimeRecordArg(&from), netlib::TimeRecordArg(&to), hWnd);
    return StartPlayBack(__func__, text, lLoginID, channel, &from, &to, hWnd, cbDownLoadPos, dwUserData);
}
// Once this returns, the position callback no longer runs for the handle, so its user data may be
// released; called from inside a callback, it does not wait.
int32_t CLIENT_StopPlayBack(int32_t lPlayHandle) { return SimNetView().StopPlayBack(F, __func__, lPlayHandle) ? 1 : 0; }
// Calls with 0, 0 and 1 pause and show one picture, show one more, then play on.
int32_t CLIENT_StepPlayBack(int32_t lPlayHandle, int32_t bStop) {
    return SimNetView().Control(F, rtl::Format("%s(%d, %d)", __func__, lPlayHandle, bStop), __func__, lPlayHandle,
                                bStop == 0 ? TSimPlayControl::Step : TSimPlayControl::Resume)
               ? 1
               : 0;
}
// Speed is a power of two: two calls from normal give exponent 2, four times the rate, and the
// limit of 4 gives sixteen times.
int32_t CLIENT_FastPlayBack(int32_t lPlayHandle) { return Control(__func__, lPlayHandle, TSimPlayControl::Fast); }
int32_t CLIENT_SlowPlayBack(int32_t lPlayHandle) { return Control(__func__, lPlayHandle, TSimPlayControl::Slow); }
int32_t CLIENT_NormalPlayBack(int32_t lPlayHandle) { return Control(__func__, lPlayHandle, TSimPlayControl::Normal); }
// Only offsettime moves the playback: 90 means 90 seconds after its begin. offsetbyte is just
// logged, cast to signed so that $FFFFFFFF reads as -1.
int32_t CLIENT_SeekPlayBack(int32_t lPlayHandle, uint32_t offsettime, uint32_t offsetbyte) {
    return SimNetView().Control(F,
                                rtl::Format("%s(%d, %u, %d)", __func__, lPlayHandle, offsettime, int32_t(offsetbyte)),
                                __func__, lPlayHandle, TSimPlayControl::Seek, static_cast<int32_t>(offsettime))
               ? 1
               : 0;
}
// The outputs are written only on success, and either pointer may be null; after a failure the
// caller's variables keep their old values.
int32_t CLIENT_GetFramePlayBack(int32_t lPlayHandle, int32_t* fileframerate, int32_t* playframerate) {
    int32_t file = 0, play = 0;
    if (!SimNetView().FrameRates(F, __func__, lPlayHandle, file, play)) return 0;
    if (fileframerate) *fileframerate = file;
    if (playframerate) *playframerate = play;
    return 1;
}
// The on-screen time can run an hour behind device time in winter for device types below 20, so a
// picture taken at 10:00 may answer 09:00. Do not take its distance from the start time as the
// played length.
int32_t CLIENT_GetPlayBackOsdTime(int32_t lPlayHandle, NET_TIME* lpOsdTime, NET_TIME* lpStartTime,
                                  NET_TIME* lpEndTime) {
    rtl::TDateTime osd = 0, begin = 0, end = 0;
    if (!SimNetView().OsdTime(F, __func__, lPlayHandle, osd, begin, end)) return 0;
    if (lpOsdTime) *lpOsdTime = netlib::DateTimeToTimeRecord<NET_TIME>(osd);
    if (lpStartTime) *lpStartTime = netlib::DateTimeToTimeRecord<NET_TIME>(begin);
    if (lpEndTime) *lpEndTime = netlib::DateTimeToTimeRecord<NET_TIME>(end);
    return 1;
}
}
