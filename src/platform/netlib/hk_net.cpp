/*
 * Maps the second family's C calls onto the farm object for login, errors, clock and device
 * blocks, and onto the view object for live pictures, playback and channel settings. Most
 * functions only add the family and their own name and turn a bool into 1 or 0. The ones with
 * logic of their own choose between those objects by command or by handle, check arguments that
 * the shared calls could not judge, or join two steps into one. Login gives the user handle that
 * view and playback requests start from, and these return handles for the later calls.
 */
#include "platform/netlib/hk_net.h"

#include "platform/netlib/NetTime.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/netlib/TSimNetRecords.h"
#include "platform/netlib/TSimNetView.h"
#include "platform/netlib/hk_net_device.h"
#include "platform/rtl/Format.h"

using netlib::SimNet;
using netlib::SimNetRecords;
using netlib::SimNetView;
using netlib::TSimNetFamily;
using netlib::TSimPlayControl;

namespace {
constexpr auto F = TSimNetFamily::HikVision;

}  // namespace

extern "C" {
int32_t NET_DVR_Init() { return SimNet().Init(F, __func__, nullptr, 0) ? 1 : 0; }
int32_t NET_DVR_Cleanup() {
    SimNet().Cleanup(F, __func__);
    return 1;
}
uint32_t NET_DVR_GetSDKVersion() { return SimNet().Version(F, __func__); }
int32_t NET_DVR_SetConnectTime(uint32_t dwWaitTime, uint32_t dwTryTimes) {
    SimNet().SetConnectTime(F, __func__, static_cast<int32_t>(dwWaitTime), static_cast<int32_t>(dwTryTimes));
    return 1;
}
int32_t NET_DVR_SetShowMode(uint32_t dwShowType, uint32_t colorKey) {
    return SimNet().SetShowMode(F, __func__, dwShowType, colorKey) ? 1 : 0;
}
int32_t NET_DVR_GetLastError() { return SimNet().LastError(F); }
int32_t NET_DVR_Login_V30(const char* sDVRIP, uint16_t wDVRPort, const char* sUserName, const char* sPassword,
                          uint8_t* lpDeviceInfo) {
    // No length comes from the caller, so lpDeviceInfo is taken to have room for
    // HK_DEVICEINFO_SIZE bytes.
    return SimNet().Login(F, __func__, sDVRIP, wDVRPort, sUserName, sPassword, lpDeviceInfo, HK_DEVICEINFO_SIZE,
                          nullptr);
}
int32_t NET_DVR_Logout_V30(int32_t lUserID) { return SimNet().Logout(F, __func__, lUserID) ? 1 : 0; }

int32_t NET_DVR_RealPlay_V30(int32_t lUserID, const NET_DVR_CLIENTINFO* lpClientInfo, void*, void*, int32_t) {
    // Only the two exact link modes pass; other values are refused here, because the choice below
    // would treat anything but HK_LINK_MAIN as the second stream.
    if (!lpClientInfo || (lpClientInfo->lLinkMode != HK_LINK_MAIN && lpClientInfo->lLinkMode != HK_LINK_SECOND)) {
        SimNet().LogCall(F, rtl::Format("%s(%d, nil)", __func__, lUserID));
        return SimNet().SetError(F, SimNet().BadArgumentCode(F));
    }
    // The link mode becomes a stream index, 0 for main and 1 for second. The channel goes on as
    // the caller numbered it, unlike in NET_DVR_PlayBackByTime.
    return SimNetView().RealPlay(F, __func__, lUserID, lpClientInfo->lChannel,
                                 lpClientInfo->lLinkMode == HK_LINK_MAIN ? 0 : 1, lpClientInfo->hPlayWnd,
                                 lpClientInfo->lLinkMode);
}
int32_t NET_DVR_StopRealPlay(int32_t lRealHandle) {
    return SimNetView().StopRealPlay(F, __func__, lRealHandle) ? 1 : 0;
}
int32_t NET_DVR_SetPlayerBufNumber(int32_t lRealHandle, uint32_t dwBufNum) {
    return SimNetView().SetBufferCount(F, __func__, lRealHandle, static_cast<int32_t>(dwBufNum)) ? 1 : 0;
}
int32_t NET_DVR_MakeKeyFrame(int32_t lUserID, int32_t lChannel) {
    // The last argument is the stream, numbered as in NET_DVR_RealPlay_V30; the Sub call below
    // passes 1.
    return SimNetView().KeyFrame(F, __func__, lUserID, lChannel, 0) ? 1 : 0;
}
int32_t NET_DVR_MakeKeyFrameSub(int32_t lUserID, int32_t lChannel) {
    return SimNetView().KeyFrame(F, __func__, lUserID, lChannel, 1) ? 1 : 0;
}
int32_t NET_DVR_GetDVRConfig(int32_t lUserID, uint32_t dwCommand, int32_t lChannel, uint8_t* lpOutBuffer,
                             uint32_t dwOutBufferSize, uint32_t* lpBytesReturned) {
    // Handed to the caller on failure as well, so it starts at 0 to have a defined value.
    int32_t returned = 0;
    // The device configuration, clock and zone block are the device's; the picture blocks a
    // channel's.
    if (dwCommand == NET_DVR_GET_DEVICECFG || dwCommand == NET_DVR_GET_TIMECFG || dwCommand == NET_DVR_GET_ZONEANDDST) {
        const bool ok = SimNet().GetConfig(F, __func__, lUserID, static_cast<int32_t>(dwCommand), lChannel, lpOutBuffer,
                                           static_cast<int32_t>(dwOutBufferSize), &returned);
        if (lpBytesReturned) *lpBytesReturned = static_cast<uint32_t>(returned);
        return ok ? 1 : 0;
    }
    const bool ok = SimNetView().GetChannelConfig(F, __func__, lUserID, static_cast<int32_t>(dwCommand), lChannel,
                                                  lpOutBuffer, static_cast<int32_t>(dwOutBufferSize), &returned);
    if (lpBytesReturned) *lpBytesReturned = static_cast<uint32_t>(returned);
    return ok ? 1 : 0;
}
int32_t NET_DVR_SetDVRConfig(int32_t lUserID, uint32_t dwCommand, int32_t lChannel, const uint8_t* lpInBuffer,
                             uint32_t dwInBufferSize) {
    if (dwCommand == NET_DVR_SET_TIMECFG) {
        // SetDeviceTime is given no length, so the size must be checked here. A block that is
        // missing or too short goes on as null and its bytes are never read.
        const bool clock = lpInBuffer && dwInBufferSize >= uint32_t(HK_TIME_SIZE);
        return SimNet().SetDeviceTime(F, __func__, lUserID, clock ? lpInBuffer : nullptr) ? 1 : 0;
    }
    return SimNetView().SetChannelConfig(F, __func__, lUserID, static_cast<int32_t>(dwCommand), lChannel, lpInBuffer,
                                         static_cast<int32_t>(dwInBufferSize))
               ? 1
               : 0;
}
int32_t NET_DVR_CapturePicture(int32_t lRealHandle, const char* sPicFileName) {
    // The final flag tells which kind of handle this is: false for live view, true for playback in
    // the function below.
    return SimNetView().Capture(F, __func__, lRealHandle, sPicFileName, false) ? 1 : 0;
}
int32_t NET_DVR_PlayBackCaptureFile(int32_t lPlayHandle, const char* sFileName) {
    return SimNetView().Capture(F, __func__, lPlayHandle, sFileName, true) ? 1 : 0;
}
int32_t NET_DVR_PlayBackByTime(int32_t lUserID, int32_t lChannel, const NET_DVR_TIME* lpStartTime,
                               const NET_DVR_TIME* lpStopTime, int32_t hWnd) {
    // Built before the arguments are checked, so that a refused call and an accepted one are
    // described by the same text.
    const std::string text = rtl::Format("%s(%d, %d, %s, %s, %d)", __func__, lUserID, lChannel,
                                         netlib::TimeRecordArg(lpStartTime), netlib::TimeRecordArg(lpStopTime), hWnd);
    netlib::TSimNetView::TPlaybackArgs a;
    a.Login = lUserID;
    a.Channel = lChannel - 1;  // device channels are numbered from the first channel (1)
    a.Window = hWnd;
    // A playback needs both times and a window. On failure the value of SetError serves as the
    // returned handle.
    if (!netlib::TimeRecordToDateTime(lpStartTime, a.From) || !netlib::TimeRecordToDateTime(lpStopTime, a.To) ||
        hWnd == 0) {
        SimNet().LogCall(F, text);
        return SimNet().SetError(F, SimNet().BadArgumentCode(F));
    }
    const int32_t h = SimNetView().PlayBack(F, text, __func__, a);
    // A playback waits for control 1.
    if (h != SimNet().NullHandle(F)) SimNetView().Control(F, "", __func__, h, TSimPlayControl::Pause);
    // The result of the pause is not looked at: once the playback is open its handle is returned
    // either way, and the caller has to close it.
    return h;
}
int32_t NET_DVR_PlayBackControl(int32_t lPlayHandle, uint32_t dwControlCode, uint32_t dwInValue, uint32_t* lpOutValue) {
    // The log text is the only place where dwInValue is used; no control code takes a parameter
    // from it.
    const std::string text = rtl::Format("%s(%d, %u, %u)", __func__, lPlayHandle, dwControlCode, dwInValue);
    // Downloads are controlled through this same call, so the handle is looked up among them
    // before it is treated as a playback. A download is told only whether the code is start; with
    // code 3 it gets false. The out value is 0 even for the position codes.
    if (SimNetRecords().IsDownload(F, lPlayHandle)) {
        if (lpOutValue) *lpOutValue = 0;
        return SimNetRecords().ControlDownload(F, text, lPlayHandle, dwControlCode == NET_DVR_PLAYSTART) ? 1 : 0;
    }
    auto control = [&](TSimPlayControl c) { return SimNetView().Control(F, text, __func__, lPlayHandle, c) ? 1 : 0; };
    switch (dwControlCode) {
        case NET_DVR_PLAYSTART:
            return control(TSimPlayControl::Start);
        case NET_DVR_PLAYPAUSE:
            return control(TSimPlayControl::Pause);
        // Restart means carrying on after a pause, so it maps to Resume and not to Start.
        case NET_DVR_PLAYRESTART:
            return control(TSimPlayControl::Resume);
        case NET_DVR_PLAYFAST:
            return control(TSimPlayControl::Fast);
        case NET_DVR_PLAYSLOW:
            return control(TSimPlayControl::Slow);
        case NET_DVR_PLAYNORMAL:
            // Normal speed also has to end picture-by-picture stepping, hence the Resume after it.
            // If the first step is refused the second is not tried; otherwise the second gives the
            // answer.
            if (!control(TSimPlayControl::Normal)) return 0;
            return SimNetView().Control(F, "", __func__, lPlayHandle, TSimPlayControl::Resume) ? 1 : 0;
        case NET_DVR_PLAYFRAME:
            return control(TSimPlayControl::Step);
        case NET_DVR_PLAYGETPOS:
        case NET_DVR_PLAYGETTIME:
        case NET_DVR_PLAYGETFRAME: {
            // Progress is not given the text, so the query is logged here.
            SimNet().LogCall(F, text);
            int32_t percent = 0, frames = 0, seconds = 0;
            if (!SimNetView().Progress(F, __func__, lPlayHandle, percent, frames, seconds)) return 0;
            // One Progress call serves all three codes: 13 picks percent, 14 seconds and 15
            // frames. Mind the order of its outputs, where frames come before seconds.
            const int32_t v = dwControlCode == NET_DVR_PLAYGETPOS    ? percent
                              : dwControlCode == NET_DVR_PLAYGETTIME ? seconds
                                                                     : frames;
            // With no place for the value the query still counts as a success.
            if (lpOutValue) *lpOutValue = static_cast<uint32_t>(v);
            return 1;
        }
        default:
            // Codes without a case, such as 2, end here as a bad argument and leave lpOutValue
            // untouched.
            SimNet().LogCall(F, text);
            return SimNet().SetError(F, SimNet().BadArgumentCode(F)), 0;
    }
}
int32_t NET_DVR_StopPlayBack(int32_t lPlayHandle) {
    return SimNetView().StopPlayBack(F, __func__, lPlayHandle) ? 1 : 0;
}
int32_t NET_DVR_GetPlayBackOsdTime(int32_t lPlayHandle, NET_DVR_TIME* lpOsdTime) {
    rtl::TDateTime osd = 0, begin = 0, end = 0;
    // The call gives the period's begin and end along with the current time, but only the current
    // time is passed on. On failure lpOsdTime keeps its old contents.
    if (!SimNetView().OsdTime(F, __func__, lPlayHandle, osd, begin, end)) return 0;
    if (lpOsdTime) *lpOsdTime = netlib::DateTimeToTimeRecord<NET_DVR_TIME>(osd);
    return 1;
}
int32_t NET_DVR_RefreshPlay(int32_t lPlayHandle) { return SimNetView().Refresh(F, __func__, lPlayHandle) ? 1 : 0; }
}
