/*
 * Plays a device's record: the start call takes channel, name and times from a file entry and
 * gives them to SimNetView, with PacketThunk as the sink that reshapes packets for the station's
 * callback. The handle it answers is what the control and stop calls work on. Calls refused here
 * are still logged before the family's bad-argument error is set.
 */
#include "platform/netlib/NetSDKPlayback.h"

#include <vector>

#include "platform/netlib/NetRecords.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/netlib/TSimNetView.h"
#include "platform/player/h264play.h"
#include "platform/rtl/Format.h"

using netlib::SimNet;
using netlib::SimNetView;
using netlib::TSimFrame;
using netlib::TSimNetFamily;
using netlib::TSimPlayControl;

namespace {

constexpr auto F = TSimNetFamily::Brimholt;

// Hands a record's packet to the data callback; a key frame goes with its time stamp.
int32_t PacketThunk(void* callback, int32_t handle, const TSimFrame& f, intptr_t user) {
    // Filled for key frames alone; while it is empty, the record below points straight at the
    // farm's bytes. It is freed on return, so the packet is valid just during the callback.
    std::vector<uint8_t> data;
    if (f.PacketType == BH_PACKET_VIDEO_I) {
        // Unit and picture go out as one packet, so the size reported for a key frame is larger
        // than f.Size.
        data = player::MakeTimeStampUnit(f.TimeStamp);
        data.insert(data.end(), f.Data, f.Data + f.Size);
    }
    PACKET_INFO_EX rec{};
    rec.nPacketType = f.PacketType;
    rec.pPacketBuffer = data.empty() ? f.Data : data.data();
    rec.dwPacketSize = data.empty() ? f.Size : static_cast<uint32_t>(data.size());
    rec.nYear = f.Year;
    rec.nMonth = f.Month;
    rec.nDay = f.Day;
    rec.nHour = f.Hour;
    rec.nMinute = f.Minute;
    rec.nSecond = f.Second;
    rec.dwTimeStamp = f.TimeStamp;
    return reinterpret_cast<fBhRealDataCallBack_V2>(callback)(handle, &rec, user);
}

// Reads a system time of 32-bit fields, skipping the weekday in field 3. For the begin time at
// 116, the date is at 116, 120 and 124 and the hour at 132. An impossible date or time answers
// false and leaves out unchanged.
bool EntryTime(const uint8_t* entry, size_t ofs, rtl::TDateTime& out) {
    const auto v = [&](int k) {
        return static_cast<int32_t>(netlib::GetLE32(entry, ofs + static_cast<size_t>(k) * 4));
    };
    rtl::TDateTime d = 0, t = 0;
    if (!rtl::TryEncodeDate(v(0), v(1), v(2), d) || !rtl::TryEncodeTime(v(4), v(5), v(6), 0, t)) return false;
    out = d + t;
    return true;
}

}  // namespace

extern "C" {

int32_t H264_DVR_PlayBackByName_V2(int32_t lLoginID, const uint8_t* sPlayBackFile, fBhDownLoadPosCallBack cbDownLoadPos,
                                   fBhRealDataCallBack_V2 fDownLoadDataCallBack, intptr_t dwDataUser) {
    netlib::TSimNetView::TPlaybackArgs a;
    a.Login = lLoginID;
    a.End = cbDownLoadPos;
    a.Sink = &PacketThunk;
    a.DataCallback = reinterpret_cast<void*>(fDownLoadDataCallBack);
    a.User = dwDataUser;
    std::string name;
    const bool read = sPlayBackFile && EntryTime(sPlayBackFile, 116, a.From) && EntryTime(sPlayBackFile, 148, a.To);
    // Channel and name are read even when a time was bad, so that the logged text of a refused
    // call still shows them.
    if (sPlayBackFile) {
        a.Channel = static_cast<int32_t>(netlib::GetLE32(sPlayBackFile, 0));
        name = netlib::GetText(sPlayBackFile, 8, 108);
    }
    const std::string text = rtl::Format("%s(%d, %d, %s)", __func__, lLoginID, a.Channel, name);
    if (!read || !fDownLoadDataCallBack) {
        SimNet().LogCall(F, text);
        return SimNet().SetError(F, SimNet().BadArgumentCode(F));
    }
    return SimNetView().PlayBack(F, text, __func__, a);
}

int32_t H264_DVR_PlayBackControl(int32_t lPlayHandle, int32_t lControlCode, int32_t lCtrlValue) {
    const std::string text = rtl::Format("%s(%d, %d, %d)", __func__, lPlayHandle, lControlCode, lCtrlValue);
    TSimPlayControl c = TSimPlayControl::Pause;
    switch (lControlCode) {
        case BH_PLAY_PAUSE:
            c = TSimPlayControl::Pause;
            break;
        case BH_PLAY_CONTINUE:
            c = TSimPlayControl::Resume;
            break;
        case BH_PLAY_SEEK:
            c = TSimPlayControl::Seek;
            break;
        case BH_PLAY_FAST:
            // Value 0 with the fast code means back to the normal rate: (handle, 3, 0) becomes
            // Normal, (handle, 3, 2) becomes Fast. The slow code has no such case.
            c = lCtrlValue == 0 ? TSimPlayControl::Normal : TSimPlayControl::Fast;
            break;
        case BH_PLAY_SLOW:
            c = TSimPlayControl::Slow;
            break;
        default:
            SimNet().LogCall(F, text);
            // The comma drops the result of SetError, so an unknown code answers 0 and never
            // reaches SimNetView.
            return SimNet().SetError(F, SimNet().BadArgumentCode(F)), 0;
    }
    return SimNetView().Control(F, text, __func__, lPlayHandle, c, lCtrlValue) ? 1 : 0;
}

int32_t H264_DVR_StopPlayBack(int32_t lPlayHandle) {
    return SimNetView().StopPlayBack(F, __func__, lPlayHandle) ? 1 : 0;
}
}
