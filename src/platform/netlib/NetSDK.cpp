/*
 * Passes the H264_DVR calls to the simulated farm under one family tag and turns its yes-or-no
 * answers into 1 or 0, while log-in and real-play hand back the farm's handle unchanged. Apart
 * from the last-error query, the calls also give the farm their own name through __func__. Frames
 * come back by a longer way: the station's callback is registered as an untyped pointer together
 * with FrameThunk, which later gets that pointer, restores its type and calls it with a rebuilt
 * record.
 */
#include "platform/netlib/NetSDK.h"

#include "platform/netlib/TSimNetFarm.h"

using netlib::SimNet;
using netlib::TSimFrame;
using netlib::TSimNetFamily;

namespace {

constexpr auto F = TSimNetFamily::Brimholt;

// Hands a frame to the station's real-data callback as the library's frame record.
int32_t FrameThunk(void* callback, int32_t handle, const TSimFrame& f, intptr_t user) {
    // The record lives on this stack frame and its packet pointer is the farm's own buffer, not a
    // copy. A callback that needs either after it returns must copy them.
    PACKET_INFO_EX rec{};
    rec.nPacketType = f.PacketType;
    rec.pPacketBuffer = f.Data;
    rec.dwPacketSize = f.Size;
    rec.nYear = f.Year;
    rec.nMonth = f.Month;
    rec.nDay = f.Day;
    rec.nHour = f.Hour;
    rec.nMinute = f.Minute;
    rec.nSecond = f.Second;
    rec.dwTimeStamp = f.TimeStamp;
    // This cast must name the exact type that AsPointer took away, since calling a function
    // through another type is undefined. The callback is called untested, so it has to be non-null
    // by now.
    return reinterpret_cast<fBhRealDataCallBack_V2>(callback)(handle, &rec, user);
}

// Registering and removing both convert here, so one callback gives the same pointer in both
// calls.
void* AsPointer(fBhRealDataCallBack_V2 cb) { return reinterpret_cast<void*>(cb); }

}  // namespace

extern "C" {
int32_t H264_DVR_Init(fBhDisConnect cbDisConnect, intptr_t dwUser) {
    return SimNet().Init(F, __func__, cbDisConnect, dwUser) ? 1 : 0;
}
int32_t H264_DVR_Cleanup() {
    SimNet().Cleanup(F, __func__);
    // The answer is 1 whatever happens in the farm, so callers learn nothing from it.
    return 1;
}
int32_t H264_DVR_GetLastError() { return SimNet().LastError(F); }
int32_t H264_DVR_SetConnectTime(int32_t nWaitTime, int32_t nTryNum) {
    SimNet().SetConnectTime(F, __func__, nWaitTime, nTryNum);
    return 1;
}
int32_t H264_DVR_Login(const char* sDVRIP, uint16_t wDVRPort, const char* sUserName, const char* sPassword,
                       uint8_t* lpDeviceInfo, int32_t* error, int32_t) {
    // The call has no size argument, so the size passed on is fixed: lpDeviceInfo must have room
    // for 400 bytes. The socket type is ignored.
    return SimNet().Login(F, __func__, sDVRIP, wDVRPort, sUserName, sPassword, lpDeviceInfo, BH_DEVICEINFO_SIZE,
                          error);
}
int32_t H264_DVR_Logout(int32_t lLoginID) { return SimNet().Logout(F, __func__, lLoginID) ? 1 : 0; }
int32_t H264_DVR_RealPlay(int32_t lLoginID, const H264_DVR_CLIENTINFO* lpClientInfo) {
    // A null request still goes to the farm, as channel -1 on stream 0, so the farm gives the
    // answer.
    if (!lpClientInfo) return SimNet().RealPlay(F, __func__, lLoginID, -1, 0);
    return SimNet().RealPlay(F, __func__, lLoginID, lpClientInfo->nChannel, lpClientInfo->nStream);
}
int32_t H264_DVR_StopRealPlay(int32_t lRealHandle, void*) { return SimNet().StopRealPlay(F, __func__, lRealHandle) ? 1 : 0; }
int32_t H264_DVR_SetRealDataCallBack_V2(int32_t lRealHandle, fBhRealDataCallBack_V2 cbRealData, intptr_t dwUser) {
    return SimNet().SetFrameCallback(F, __func__, lRealHandle, FrameThunk, AsPointer(cbRealData), dwUser) ? 1 : 0;
}
int32_t H264_DVR_DelRealDataCallBack_V2(int32_t lRealHandle, fBhRealDataCallBack_V2 cbRealData, intptr_t dwUser) {
    return SimNet().DelFrameCallback(F, __func__, lRealHandle, AsPointer(cbRealData), dwUser) ? 1 : 0;
}
int32_t H264_DVR_MakeKeyFrame(int32_t lLoginID, int32_t nChannel, int32_t nStream) {
    return SimNet().MakeKeyFrame(F, __func__, lLoginID, nChannel, nStream) ? 1 : 0;
}
int32_t H264_DVR_SetDVRMessCallBack(fBhMessCallBack cbAlarmcallback, intptr_t lUser) {
    return SimNet().SetMessageCallback(F, __func__, cbAlarmcallback, lUser) ? 1 : 0;
}
int32_t H264_DVR_SetupAlarmChan(int32_t lLoginID) { return SimNet().AlarmChannel(F, __func__, lLoginID, true) ? 1 : 0; }
int32_t H264_DVR_CloseAlarmChan(int32_t lLoginID) { return SimNet().AlarmChannel(F, __func__, lLoginID, false) ? 1 : 0; }
int32_t H264_DVR_GetDevConfig(int32_t lLoginID, int32_t dwCommand, int32_t nChannelNO, uint8_t* lpOutBuffer,
                              int32_t dwOutBufferSize, int32_t* lpBytesReturned, int32_t) {
    return SimNet().GetConfig(F, __func__, lLoginID, dwCommand, nChannelNO, lpOutBuffer, dwOutBufferSize,
                              lpBytesReturned)
               ? 1
               : 0;
}
int32_t H264_DVR_SetSystemDateTime(int32_t lLoginID, const uint8_t* pSysTime) {
    return SimNet().SetDeviceTime(F, __func__, lLoginID, pSysTime) ? 1 : 0;
}
int32_t H264_DVR_SetDevConfig(int32_t lLoginID, int32_t dwCommand, int32_t nChannelNO, const uint8_t* lpInBuffer,
                              int32_t dwInBufferSize, int32_t) {
    return SimNet().SetConfig(F, __func__, lLoginID, dwCommand, nChannelNO, lpInBuffer, dwInBufferSize) ? 1 : 0;
}
int32_t H264_DVR_PTZControl(int32_t lLoginID, int32_t nChannelNo, int32_t lPTZCommand, int32_t bStop,
                            int32_t lSpeed) {
    // The list keeps the argument order of the call, so stop comes first here but last in the
    // extended call. Left at speed 5 gives {0, 5}; going to preset 3 with the extended call gives
    // {3, 0, 0, 0}.
    return SimNet().PTZ(F, __func__, lLoginID, nChannelNo, lPTZCommand, {bStop, lSpeed}) ? 1 : 0;
}
int32_t H264_DVR_PTZControlEx(int32_t lLoginID, int32_t nChannelNo, int32_t lPTZCommand, int32_t lParam1,
                              int32_t lParam2, int32_t lParam3, int32_t bStop) {
    return SimNet().PTZ(F, __func__, lLoginID, nChannelNo, lPTZCommand, {lParam1, lParam2, lParam3, bStop}) ? 1 : 0;
}
}
