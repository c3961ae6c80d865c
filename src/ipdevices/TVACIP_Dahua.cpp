/*
 * Drives one channel of a network recorder through the CLIENT_ library: live picture, picture
 * settings and title, snapshots, sound and remote playback. The device's login handle marks the
 * channel open, the live view and the playback have handles of their own, and sound runs on one of
 * these two. Settings and title share a cached block that is read from the device, changed in
 * place and written back whole. During playback fPlayClock holds the position, which
 * GetPlayBackTime corrects from the time the device reports. The library's end callback only
 * queues a stop, which the main thread carries out.
 */
#include "ipdevices/TVACIP_Dahua.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "channels/TDSP_List.h"
#include "core/TTrace.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/SysNET_DH.h"
#include "platform/netlib/NetRecords.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"
#include "platform/video/TVideoSurface.h"

using netlib::GetLE32;
using netlib::PutLE32;

// --- titles --------------------------------------------------------------------------------------

namespace iptitle {

std::string Read(const uint8_t* Field) {
    std::string bytes;
    constexpr size_t kLooked = 30;
    // A single zero is skipped and two in a row end the title: 41 00 42 00 00 reads as "AB". A
    // zero in the last place looked at ends it too.
    for (size_t i = 0; i < kLooked; ++i) {
        const uint8_t b = Field[i];
        if (b == 0) {
            if (i + 1 >= kLooked || Field[i + 1] == 0) break;
            continue;  // the high byte of a 16-bit character
        }
        bytes.push_back(static_cast<char>(b));
    }
    return rtl::Cp1251ToUtf8(bytes);
}

void Write(uint8_t* Field, const std::string& Name) {
    // Clearing the whole field first removes the rest of a longer old title and leaves a closing
    // zero, since at most kSize - 1 bytes are written.
    std::fill(Field, Field + kSize, uint8_t{0});
    const std::string bytes = rtl::Utf8ToCp1251(Name);
    size_t n = 0;
    for (size_t i = 0; i < bytes.size() && i < kSize - 1; ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        // A byte from 128 up takes two places, itself and kMark. If only one place is left, it and
        // all that follows are left out, so a pair is never split.
        const size_t need = b >= 128 ? 2 : 1;
        if (n + need > kSize - 1) break;
        Field[n++] = b;
        if (b >= 128) Field[n++] = kMark;
    }
}

}  // namespace iptitle

// --- construction --------------------------------------------------------------------------------

namespace {

constexpr uint32_t kDhConfigChannel = DH_DEV_CHANNELCFG;
constexpr size_t kTitleOfs = 4;
// A period holds its switch at 0, the begin as three 32-bit numbers from 4 and the end as three
// from 16, which puts the colour values at 4 + 12 + 12 = 28.
constexpr size_t kPeriodValuesOfs = 28;
constexpr int32_t kMaxRate = 200;

// The device type codes and their main and second resolution codes.
struct TTypeResolutions {
    uint8_t Main, Second;
};
// A type not listed leaves R untouched and gives false, which CalcBufferSize turns into an
// exception and Open into a failure. A new type needs its codes here before its channels can open.
bool DhResolutions(uint32_t Type, TTypeResolutions& R) {
    switch (Type) {
        case 8:
        case 17:
        case 20:
            R = {7, 0};
            return true;
        case 9:
        case 11:
            R = {7, 2};
            return true;
        case 25:
        case 27:
            R = {2, 1};
            return true;
        default:
            return false;
    }
}

}  // namespace

TVACIP_Dahua::TVACIP_Dahua(void* Owner, uint8_t OverlayMode) : TVACIP_Abstract(Owner, OverlayMode, DhFamily()) {}

TVACIP_Dahua::~TVACIP_Dahua() {
    try {
        // Stopped by the library call itself, without the painting of the panel that PlayBackStop
        // does.
        if (!IsNull(static_cast<uint32_t>(fPlayPort))) CLIENT_StopPlayBack(fPlayPort);
        fPlayPort = 0;
        Close();
    } catch (...) {
        // A destructor lets nothing out.
    }
}

// A login alone is not enough: any bit set in fLostMask counts as no connection.
bool TVACIP_Dahua::Connected() const { return fDevice && fDevice->IsLoggedIn() && fDevice->fLostMask.load() == 0; }

int32_t TVACIP_Dahua::Login() const { return fDevice ? fDevice->fLoginHandle : 0; }

int32_t TVACIP_Dahua::WindowWidth() const { return fPreviewRect.Right - fPreviewRect.Left; }

rtl::TDateTime TVACIP_Dahua::Now() const { return fClock ? fClock() : rtl::SystemNow(); }

// --- device type and sizes -----------------------------------------------------------------------

uint32_t TVACIP_Dahua::GetBoardType() {
    // Taken from the device once its information is valid and kept from then on. While it is 0,
    // each call tries again.
    if (fBoardModel == 0 && fDevice && fDevice->IsLoggedIn() && fDevice->fInfoValid)
        fBoardModel = static_cast<uint32_t>(fDevice->fDevType);
    return fBoardModel;
}

void TVACIP_Dahua::CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) {
    TVACIP_Abstract::CalcBufferSize(RingSize, MaxFrameSize, SecondsFactor);
    TTypeResolutions r{};
    if (!DhResolutions(GetBoardType(), r)) throw rtl::Exception("Устройство не поддерживается");
    fMainResolution = r.Main;
    fSubResolution = r.Second;
    // Masks with one bit for the one format of each stream: codes 7 and 2 give 128 and 4.
    fMainFormats = 1u << r.Main;
    fSubFormats = 1u << r.Second;
    const int32_t largest = Resolutions[r.Main].Width * Resolutions[r.Main].Height * 2;
    MaxFrameSize = largest;
    // The division is in whole numbers: the factor 6 from Open gives 150 / 100 = 1, so the ring
    // holds 2 + 4 = 6 of the largest frames. Factors below 4 add nothing to the fixed 4.
    RingSize = (SecondsFactor * 25 / 100) * 2 * largest + 4 * largest;
}

// --- open and close ------------------------------------------------------------------------------

bool TVACIP_Dahua::Open(int32_t SDKChannel) {
    const auto null = GetNullHandle();
    // Both early returns set the two handles to null, so that IsOpen, which looks at fHandle2,
    // reports the channel closed.
    if (!TVACIP_Abstract::Open(SDKChannel) || !fDevice || !fDevice->IsLoggedIn()) {
        fHandle = fHandle2 = null;
        return false;
    }
    int32_t ring = 0, frame = 0;
    try {
        CalcBufferSize(ring, frame, 6);
    } catch (const std::exception& e) {
        // An unsupported device type arrives here as an exception and becomes the channel's last
        // error.
        SetLastError(e.what());
        TraceFmt(0, "%s: %s", fName, std::string(e.what()));
        fHandle = fHandle2 = null;
        return false;
    }
    const bool sized = fFrameBuffer->SetSize(ring, frame);
    // The login handle marks the channel open; the live view keeps its own handle.
    fHandle2 = static_cast<uint32_t>(fDevice->fLoginHandle);
    fHandle = null;
    if (sized) {
        // The ranges first: they reset the values, which the device's values then replace.
        InitVideoParamRanges();
        ReadVideoParams();
        InitVolumeRange();
        fVideoStandard = VSTD_PAL;
        if (fFrameRate < 1) fFrameRate = 1;
    }
    return sized;
}

bool TVACIP_Dahua::IsOpen() { return !IsNull(fHandle2); }

void TVACIP_Dahua::StopRealPlay(bool Checked) {
    if (IsNull(fHandle)) return;
    // The handle is given up even when the library reports a failure. Checked only decides whether
    // that result is looked at, and Close does without it.
    const int32_t rc = CLIENT_StopRealPlayEx(static_cast<int32_t>(fHandle));
    if (Checked) CheckSDKResult(rc);
    fHandle = GetNullHandle();
    // No stream is shown any more, so the next DoPreview sees a difference from whichever stream
    // it chooses.
    fShownStream = -1;
}

bool TVACIP_Dahua::Close() {
    // Live view and sound end before the base class closes the channel, as both work on handles
    // that belong to it.
    StopRealPlay(false);
    if (!IsNull(static_cast<uint32_t>(fAudioPort))) SetSound(VIEW_NONE);
    const bool was = TVACIP_Abstract::Close();
    if (!fPausePicture.empty()) {
        // With an error code the removal does not throw, so a picture that is already gone does
        // not disturb the closing.
        std::error_code ec;
        std::filesystem::remove(fPausePicture, ec);
    }
    fPausePicture.clear();
    fPausePictureTaken = false;
    return was;
}

bool TVACIP_Dahua::RefreshConfig() { return true; }

bool TVACIP_Dahua::PTZControl(int32_t Command, bool Flag, int32_t Param1, int32_t Param2, int32_t Value) {
    TVAC_Abstract::PTZControl(Command, Flag, Param1, Param2, Value);
    return false;
}

// --- live view -----------------------------------------------------------------------------------

uint8_t TVACIP_Dahua::DoPreview(uint8_t Mode) {
    // The mode set here differs from the one the caller wants, so the first call after the
    // connection is back starts the view again.
    if (!Connected()) {
        fPreviewMode = PREVIEW_IP_NOCONNECT;
        StopRealPlay(true);
        return PREVIEW_IP_NOCONNECT;
    }
    // Asking again for the mode already shown starts nothing and falls through to the last return.
    if (Mode >= PREVIEW_ON && (fPreviewMode < PREVIEW_ON || fPreviewMode != Mode)) {
        const int32_t width = WindowWidth();
        TIPChannelPanel* own = OwnPanel();
        if (fPreviewMode == PREVIEW_OFF_HIDDEN && fPanel && own && fPanel == own && !own->Visible() && IsOpen() &&
            RealPlayRuns()) {
            // The real play kept running behind the hidden panel.
            own->SetVisible(true);
            return GetViewStream(width) == fFamily.MainStream ? PREVIEW_IP_MAIN : PREVIEW_IP_SECOND;
        }
        const int32_t s = GetViewStream(width);
        uint8_t mode = Mode;
        if (s != fShownStream || RealPlayRuns()) {
            // The running view has to be stopped before its handle is overwritten by the new one.
            if (RealPlayRuns()) CLIENT_StopRealPlayEx(static_cast<int32_t>(fHandle));
            fHandle = GetNullHandle();
            mode = s == fFamily.MainStream ? PREVIEW_IP_MAIN : PREVIEW_IP_SECOND;
            // Holds the other stream until the start succeeds. After a failure the next call for
            // the same stream therefore sees a change and works out the mode again.
            fShownStream = s == fFamily.MainStream ? fFamily.SecondStream : fFamily.MainStream;
        }
        fHandle = static_cast<uint32_t>(CLIENT_RealPlayEx(Login(), fChannelNo, GetWindowHandle(), s));
        fPreviewMode = IsNull(fHandle) ? PREVIEW_OFF : mode;
        if (CheckSDKResult(fPreviewMode == mode ? 1 : 0)) {
            fShownStream = s;
            // A key frame asked for now lets the picture appear without waiting for the next
            // regular one. The channel goes into the second argument for the main stream and into
            // the third for the second stream, with -1 in the other.
            if (s == fFamily.MainStream || s == 0) CLIENT_MakeKeyFrame(Login(), fChannelNo, -1);
            else CLIENT_MakeKeyFrame(Login(), -1, fChannelNo);
            // Four zeros are taken as settings not read yet, since InitVideoParamRanges and a
            // normal reading leave other values.
            if (fVideoParams[vpBrightness].Value + fVideoParams[vpContrast].Value + fVideoParams[vpSaturation].Value +
                    fVideoParams[vpHue].Value ==
                0)
                ReadVideoParams();
        }
        return fPreviewMode;
    }
    if (Mode < PREVIEW_ON && fPreviewMode >= PREVIEW_ON) {
        StopRealPlay(true);
        fPreviewMode = PREVIEW_OFF;
    }
    return fPreviewMode;
}

// --- configuration block ---------------------------------------------------------------------------

bool TVACIP_Dahua::PeriodActive(const uint8_t* Period, rtl::TDateTime Now) {
    if (GetLE32(Period, 0) == 0) return false;
    auto at = [&](size_t ofs) {
        int32_t h = static_cast<int32_t>(GetLE32(Period, ofs));
        int32_t m = static_cast<int32_t>(GetLE32(Period, ofs + 4));
        int32_t s = static_cast<int32_t>(GetLE32(Period, ofs + 8));
        // An end of 24:00:00 becomes 23:59:59. Clamping the hour alone would make it 23:00:00 and
        // lose the day's last hour.
        if (h >= 24) h = 23, m = 59, s = 59;
        return int64_t(std::clamp(h, 0, 23)) * 3600 + std::clamp(m, 0, 59) * 60 + std::clamp(s, 0, 59);
    };
    const int64_t begin = at(4), end = at(16);
    int h = 0, m = 0, s = 0, ms = 0;
    rtl::DecodeTime(Now, h, m, s, ms);
    const int64_t t = int64_t(h) * 3600 + m * 60 + s;
    // Both ends belong to the period. A begin not before the end runs over midnight: 22:00 to
    // 06:00 is 79200 to 21600, so 23:30 (84600) and 05:00 (18000) are inside and 12:00 (43200) is
    // not. Equal ends cover the whole day.
    if (begin < end) return t >= begin && t <= end;
    return t >= begin || t <= end;
}

int TVACIP_Dahua::ActiveColourPeriod(rtl::TDateTime Now) const {
    // Period 1 is asked first and so wins where both are active. Callers must check for -1 before
    // they compute an offset from the result.
    for (int p : {1, 0})
        if (PeriodActive(fBlock.data() + kPeriodsOfs + static_cast<size_t>(p) * kPeriodSize, Now)) return p;
    return -1;
}

bool TVACIP_Dahua::ReadVideoParams() {
    if (!Connected()) return false;
    fBlock.fill(0);
    // The first field carries the block's size. It also serves as the sign that the block is
    // loaded, which ApplyVideoParams tests.
    PutLE32(fBlock.data(), 0, kBlockSize);
    uint32_t returned = 0;
    if (!CheckSDKResult(CLIENT_GetDevConfig(Login(), kDhConfigChannel, fChannelNo, fBlock.data(), kBlockSize, &returned,
                                            fDevice->fConnectTimeout))) {
        // Clearing the block after a failure makes ApplyVideoParams read it again instead of
        // sending back a partly filled one.
        fBlock.fill(0);
        return false;
    }
    fName = iptitle::Read(fBlock.data() + kTitleOfs);
    const int p = ActiveColourPeriod(Now());
    // Without an active period there are no values to show, so the defaults return and the result
    // is false, though title and block are already taken over.
    if (p < 0) {
        InitVideoParamRanges();
        return false;
    }
    const uint8_t* v = fBlock.data() + kPeriodsOfs + static_cast<size_t>(p) * kPeriodSize + kPeriodValuesOfs;
    // The four bytes go to the first four parameters by index, so the order of the vp constants
    // has to follow the order in the block.
    for (int i = 0; i < 4; ++i) fVideoParams[static_cast<size_t>(i)].Value = v[i];
    if (fIniIndex >= 0) SaveIniParams(INI_PICTURE | INI_NAMES);
    return true;
}

bool TVACIP_Dahua::InitVideoParamRanges() {
    for (int i = vpBrightness; i <= vpHue; ++i) fVideoParams[static_cast<size_t>(i)] = TVideoParam{0, 100, 50, 50, 1};
    return true;
}

bool TVACIP_Dahua::ApplyVideoParams() {
    if (!Connected() || !IsOpen()) return false;
    if (GetLE32(fBlock.data(), 0) == 0) {
        // Reading the block must not lose what is being applied.
        const auto params = fVideoParams;
        const std::string name = fName;
        ReadVideoParams();
        fVideoParams = params;
        fName = name;
    }
    // Only the active period's values are changed. The other period and the rest of the block go
    // back to the device as they were read.
    const int p = ActiveColourPeriod(Now());
    if (p < 0) return false;
    uint8_t* v = fBlock.data() + kPeriodsOfs + static_cast<size_t>(p) * kPeriodSize + kPeriodValuesOfs;
    std::array<int32_t, 4> sent{};
    for (int i = 0; i < 4; ++i) {
        // Remembers the value as sent, after it is fitted into a byte: 300 goes out as 255, and
        // the check below compares with 255.
        sent[static_cast<size_t>(i)] = std::clamp(fVideoParams[static_cast<size_t>(i)].Value, 0, 255);
        v[i] = static_cast<uint8_t>(sent[static_cast<size_t>(i)]);
    }
    iptitle::Write(fBlock.data() + kTitleOfs, fName);
    if (!CheckSDKResult(CLIENT_SetDevConfig(Login(), kDhConfigChannel, fChannelNo, fBlock.data(), kBlockSize,
                                            fDevice->fConnectTimeout)))
        return false;
    // Reading back replaces the parameters by what the device really holds, so a value it refused
    // or altered makes the result false and nothing is saved.
    ReadVideoParams();
    for (int i = 0; i < 4; ++i)
        if (fVideoParams[static_cast<size_t>(i)].Value != sent[static_cast<size_t>(i)]) return false;
    SaveIniParams(INI_PICTURE | INI_NAMES | INI_SCHEDULE);
    return true;
}

void TVACIP_Dahua::SetCaption(const std::string& Caption) {
    if (Caption == fName) return;
    const std::string old = fName;
    // ApplyVideoParams takes the title from fName, so the new one has to be in place before the
    // call and is taken back if the call fails.
    fName = rtl::Utf8Truncate(Caption, 32);
    if (!ApplyVideoParams()) fName = old;
}

void TVACIP_Dahua::GetHardwareID(std::string& Id) {
    Id.clear();
    if (!fDevice || !fDevice->IsLoggedIn() || fDevice->fSerial.empty()) return;
    // Some families give no id while a connection is lost, others keep giving it as long as the
    // login stands.
    if (fFamily.HardwareIdNeedsNoLoss && fDevice->fLostMask.load() != 0) return;
    Id = rtl::Format(rtl::RuntimeFormat(fFamily.HardwareIdFormat), fDevice->fSerial, fChannelNo);
}

void TVACIP_Dahua::InitMotionParams() {
    fMotionSettings = TIPMotionSettings{};
    fMotionSettings.Count = 192;
    fMotionSettings.Values = {1, 6, 3, 0, 0, 0};
    if (fVideoStandard == VSTD_NONE) fVideoStandard = VSTD_PAL;
    fMotion->fColumns = 16;
    fMotion->fRows = 12;
    // The grid covers the full picture: 16 columns of 45 make 720 pixels, and 12 rows make 576
    // lines of 48 each for PAL or 480 lines of 40 each for NTSC. Any other standard gets no cells.
    if (fVideoStandard == VSTD_NTSC) {
        fMotion->fCellWidth = 45;
        fMotion->fCellHeight = 40;
    } else if (fVideoStandard == VSTD_PAL) {
        fMotion->fCellWidth = 45;
        fMotion->fCellHeight = 48;
    } else {
        fMotion->fColumns = 0;
        fMotion->fRows = 0;
    }
    fMotionSettings.Count = fMotion->fCellWidth * fMotion->fCellHeight;
}

// --- snapshots and sound ---------------------------------------------------------------------------

bool TVACIP_Dahua::CapturePicture(int32_t Kind, const std::string& Folder, std::string& FileName, const std::string&) {
    if (!TVACIP_Abstract::CapturePicture(Kind, Folder, FileName, "bmp")) return false;
    // Live view and playback handles go to the same library call, and a null one fails before it.
    const uint32_t handle = Kind == VIEW_LIVE ? fHandle : static_cast<uint32_t>(fPlayPort);
    if (IsNull(handle)) return false;
    return CheckSDKResult(CLIENT_CapturePicture(static_cast<int32_t>(handle), FileName.c_str()));
}

bool TVACIP_Dahua::SetSound(int32_t Kind) {
    if (!TVACIP_Abstract::SetSound(Kind)) return false;
    const auto null = static_cast<int32_t>(GetNullHandle());
    if (Kind == VIEW_NONE) {
        // The library's call names no handle, and fAudioPort is cleared even if it fails.
        const bool ok = CheckSDKResult(CLIENT_CloseSound());
        fAudioPort = null;
        return ok;
    }
    const uint32_t port = Kind == VIEW_LIVE ? fHandle : static_cast<uint32_t>(fPlayPort);
    if (IsNull(port)) {
        fAudioPort = null;
        return false;
    }
    fAudioPort = static_cast<int32_t>(port);
    if (!CheckSDKResult(CLIENT_OpenSound(fAudioPort))) {
        fAudioPort = null;
        return false;
    }
    // While fAudioPort is null SetVolume sends nothing, so the stored volume is sent now that a
    // port is open.
    SetVolume(fVolume.Value);
    return true;
}

bool TVACIP_Dahua::InitVolumeRange() {
    if (!fDevice || !fDevice->IsLoggedIn() || fChannelNo >= fDevice->fAudioCount) return false;
    fVolume = TVideoParam{0, 100, 50, 50, 1};
    return true;
}

void TVACIP_Dahua::SetVolume(int32_t Value) {
    const int32_t old = fVolume.Value;
    TVACIP_Abstract::SetVolume(Value);
    // If the base class did not take over the value as given, nothing is sent to the device.
    if (IsNull(static_cast<uint32_t>(fAudioPort)) || fVolume.Value != Value) return;
    if (!CheckSDKResult(CLIENT_SetVolume(fAudioPort, Value))) fVolume.Value = old;
}

// --- remote playback -------------------------------------------------------------------------------

namespace {

// Report steps (ms) and clock factors of the speed exponents -3..3.
struct TSpeedStep {
    double Factor;
    int32_t Step;
};
// Factor brings a measured rate back to normal speed: 50 pictures a second at speed 1 give 25.
// Step is what the position gains per call while the reported second stands still, so it grows
// with the speed.
TSpeedStep DhSpeedStep(int32_t Speed) {
    switch (Speed) {
        case 1:
            return {0.5, 182};
        case 2:
            return {0.25, 295};
        case 3:
            return {0.125, 500};
        case -1:
            return {2, 38};
        case -2:
            return {4, 17};
        case -3:
            return {8, 8};
        default:
            return {1, 111};
    }
}

// Whether the day lies before the last Sunday of March or after the last Sunday of October
// of Year.
bool InWinter(rtl::TDateTime Day, int Year) {
    // Walks back from the month's last day to day 1 of the week, a Sunday: if the 31st is a
    // Friday, it stops at the 26th. Both Sundays themselves count as summer, because the
    // comparison is strict.
    auto lastSunday = [Year](int month) {
        rtl::TDateTime d = rtl::EncodeDate(Year, month, rtl::DaysInMonth(Year, month));
        while (rtl::DayOfWeek(d) != 1) d -= 1;
        return d;
    };
    const rtl::TDateTime day = rtl::DateOf(Day);
    return day < lastSunday(3) || day > lastSunday(10);
}

}  // namespace

void TVACIP_Dahua::TakePausePicture() {
    // The name depends on the channel's index, so channels do not overwrite each other's pictures.
    // Close removes the file.
    std::string name = rtl::Format("dh%d", fIndex);
    const std::string folder = std::filesystem::temp_directory_path().string();
    fPausePictureTaken = CapturePicture(VIEW_PLAYBACK, folder, name, "bmp");
    fPausePicture = fPausePictureTaken ? name : std::string();
}

bool TVACIP_Dahua::PlayBackPlay(const TRecordEntry& Record, TChannelPanel* Panel, rtl::TDateTime Time) {
    if (!Connected() || !Panel) return false;
    if (!TVACIP_Abstract::PlayBackPlay(Record, Panel, Time)) return false;
    fPausePictureTaken = false;
    const NET_TIME from = DateTimeToDhTime(Time), to = DateTimeToDhTime(Record.End);
    // Asks for the span from Time to the record's end. The callback gets the channel's index
    // rather than its address, so it never touches a channel from the library's thread.
    int32_t handle =
        CLIENT_PlayBackByTime(Login(), fChannelNo, &from, &to, Panel->WindowHandle(), &DhPlaybackPosCallback, fIndex);
    // If playback by time is refused, the same span is tried as a record entry. This way has no
    // position callback, so the library does not announce its end.
    if (handle == 0) {
        TDH_NET_RECORDFILE_INFO_LIST entry(1);
        uint8_t* e = entry.Buffer();
        PutLE32(e, TDH_NET_RECORDFILE_INFO_LIST::OfsChannel, static_cast<uint32_t>(fChannelNo));
        // The six numbers from dwYear on are read in a row as year, month, day, hour, minute and
        // second, and copied in that order.
        const int32_t* f = &from.dwYear;
        const int32_t* t = &to.dwYear;
        for (size_t k = 0; k < 6; ++k) {
            PutLE32(e, TDH_NET_RECORDFILE_INFO_LIST::OfsBegin + k * 4, static_cast<uint32_t>(f[k]));
            PutLE32(e, TDH_NET_RECORDFILE_INFO_LIST::OfsEnd + k * 4, static_cast<uint32_t>(t[k]));
        }
        handle = CLIENT_PlayBackByRecordFile(Login(), e, Panel->WindowHandle(), nullptr, fIndex);
    }
    if (handle == 0) {
        CheckSDKHandle(0);
        fPlaySpeed = 0;
        fPlayState = PLAY_NONE;
        fPlayPanel = nullptr;
        return false;
    }
    fPlayPort = handle;
    fPlayState = PLAY_PLAYING;
    fPlayPanel = Panel;
    // Zero makes the first time the device reports count as new.
    fLastOsdTime = 0;
    // Seeks are counted from here and not from the record's begin, because the device was told to
    // start at Time.
    fPlayStart = Time;
    return true;
}

bool TVACIP_Dahua::PlayBackStop(bool ReleasePanel) {
    fPausePictureTaken = false;
    if (IsNull(static_cast<uint32_t>(fPlayPort))) {
        if (fPlayState != PLAY_STOPPED) fPlayState = PLAY_NONE;
        return false;
    }
    const bool ok = CheckSDKResult(CLIENT_StopPlayBack(fPlayPort));
    if (fPlayPanel)
        if (auto surface = video::TVideoSurface::Find(fPlayPanel->WindowHandle())) surface->Fill(0xFF000000u);
    // A failed stop keeps fPlayPort and the state, so that it can be repeated.
    if (!ok) return false;
    return TVACIP_Abstract::PlayBackStop(ReleasePanel);
}

bool TVACIP_Dahua::PlayBackPause(bool On) {
    const uint8_t old = fPlayState;
    if (!TVACIP_Abstract::PlayBackPause(On)) {
        fPlayState = PLAY_NONE;
        return false;
    }
    const uint8_t now = fPlayState;
    if (now == old) return true;
    if (now == PLAY_PLAYING) {
        // -1 lets the playback run on, while 0 halts it. PlayBackStep uses the same 0 for each
        // single picture.
        const bool ok = CheckSDKResult(CLIENT_StepPlayBack(fPlayPort, -1));
        // Walks down to normal speed and up again, so that the device gets the speed commands anew
        // after the halt.
        if (fPlaySpeed != 0) {
            const int32_t speed = fPlaySpeed;
            SetPlayBackSpeed(0);
            SetPlayBackSpeed(speed);
        }
        return ok;
    }
    if (old == PLAY_PLAYING && now == PLAY_PAUSED) {
        const bool ok = CheckSDKResult(CLIENT_StepPlayBack(fPlayPort, 0));
        // Taken only after the device has confirmed the halt, so the picture belongs to the paused
        // position.
        if (ok) TakePausePicture();
        return ok;
    }
    return true;
}

bool TVACIP_Dahua::GetPlayBackRate(int32_t& Rate, int32_t& Fps, int32_t& Min, int32_t& Max) {
    if (!TVACIP_Abstract::GetPlayBackRate(Rate, Fps, Min, Max)) return false;
    Min = 1;
    Max = kMaxRate;
    int32_t file = 0, play = 0;
    if (!CheckSDKResult(CLIENT_GetFramePlayBack(fPlayPort, &file, &play))) return false;
    // While playing, the file's own rate is used. Otherwise the measured rate is divided by the
    // speed: 100 at speed 2 gives 25.
    if (fPlayState == PLAY_PLAYING && file > 1) fFrameRate = file;
    else if (fPlaySpeed >= 0 && fPlaySpeed <= 3 && play > 0) fFrameRate = play >> fPlaySpeed;
    // The shift can reach zero, as 3 >> 2 does.
    if (fFrameRate == 0) fFrameRate = 1;
    Fps = fFrameRate;
    Rate = play > 0 ? std::clamp(play, Min, Max) : Fps;
    return true;
}

bool TVACIP_Dahua::PlayBackStep(int32_t Count) {
    const uint8_t st = fPlayState;
    if (IsNull(static_cast<uint32_t>(fPlayPort)) || Count <= 0 || (st != PLAY_PAUSED && st != PLAY_STEPPING))
        return false;
    fPausePictureTaken = false;
    // The added 1 keeps a rate of 0 from dividing by zero, and -1 is caught separately. Two steps
    // at 25 pictures a second give 2000 / 26 = 76 ms.
    const int32_t divisor = fFrameRate + 1 == 0 ? 30 : fFrameRate + 1;
    const int32_t interval = Count * 1000 / divisor;
    for (int32_t i = 0; i < Count; ++i)
        if (!CheckSDKResult(CLIENT_StepPlayBack(fPlayPort, 0))) break;
    fPlayState = PLAY_STEPPING;
    rtl::TDateTime t = 0;
    // The interval moves the position while the device still reports the same second. If no time
    // can be had at all, the playback is stopped.
    if (GetPlayBackTime(t, interval)) {
        TakePausePicture();
        return true;
    }
    PlayBackStop(true);
    return false;
}

void TVACIP_Dahua::SetPlayBackSpeed(int32_t Speed) {
    if (fPlaySpeed < -3 || fPlaySpeed > 3) throw rtl::Exception("Illegal play speed for PLTdvr");
    TVACIP_Abstract::SetPlayBackSpeed(Speed);
    if (IsNull(static_cast<uint32_t>(fPlayPort))) return;
    // One library call per step, with the normal speed set on the way through 0: from 2 to -1 the
    // calls are slow, normal, slow.
    while (fPlaySpeed != Speed) {
        if (Speed > fPlaySpeed) {
            ++fPlaySpeed;
            CheckSDKResult(fPlaySpeed != 0 ? CLIENT_FastPlayBack(fPlayPort) : CLIENT_NormalPlayBack(fPlayPort));
        } else {
            --fPlaySpeed;
            CheckSDKResult(fPlaySpeed != 0 ? CLIENT_SlowPlayBack(fPlayPort) : CLIENT_NormalPlayBack(fPlayPort));
        }
    }
}

bool TVACIP_Dahua::GetPlayBackTime(rtl::TDateTime& Time, int32_t Tolerance) {
    if (IsNull(static_cast<uint32_t>(fPlayPort))) return false;
    NET_TIME osd{}, start{}, end{};
    if (!CheckSDKResult(CLIENT_GetPlayBackOsdTime(fPlayPort, &osd, &start, &end))) return false;
    const bool playing = fPlayState == PLAY_PLAYING;
    double factor = 0;
    int32_t report = Tolerance, endStep = 0;
    // While playing, a Tolerance of 0 reads the position without adding a step, and any other
    // value brings in the step of the speed. When halted, the Tolerance itself is the step.
    if (playing) {
        const TSpeedStep s = DhSpeedStep(fPlaySpeed);
        factor = s.Factor;
        report = Tolerance == 0 ? 0 : s.Step;
        endStep = Tolerance;
    }
    // A year more than one away from the end's is not believed. A difference of one is kept, as a
    // playback may run over New Year.
    if (std::abs(osd.dwYear - end.dwYear) > 1) osd.dwYear = end.dwYear;
    if (GetBoardType() == 20 && osd.dwMonth != end.dwMonth) osd.dwMonth = end.dwMonth;
    rtl::TDateTime date = 0, tod = 0;
    const bool valid = rtl::TryEncodeDate(osd.dwYear, osd.dwMonth, osd.dwDay, date) &&
                       rtl::TryEncodeTime(osd.dwHour, osd.dwMinute, osd.dwSecond, 0, tod);
    rtl::TDateTime pos = fPlayClock.load();
    const rtl::TDateTime periodEnd = fPlayEnd.load();
    if (!valid) {
        // An unusable device time leaves the position where it is, unless it still lies more than
        // twice fPlayShift seconds before the beginning; then it moves on by one step.
        if (rtl::IncSecond(fPlayBegin, -2 * int64_t(fPlayShift)) > pos) pos = rtl::IncMilliSecond(pos, report);
        fPlayClock.store(pos);
        Time = pos;
        return true;
    }
    rtl::TDateTime t = date + tod;
    // In the last three seconds the device's time is no longer used. The position then grows by
    // the Tolerance while playing, so it reaches the end even if the reported time stands still.
    if (pos < rtl::IncSecond(periodEnd, -3)) {
        int32_t rate = 0, fps = fFrameRate, mn = 0, mx = 0;
        if (playing && !GetPlayBackRate(rate, fps, mn, mx)) fps = fFrameRate;
        // These types get an hour added in winter. The lower limit of 3620 is that hour plus the
        // 20 seconds allowed below, so a time right at the limit still passes after the addition.
        if (GetBoardType() < 20 && t >= rtl::IncSecond(fPlayBegin, -3620) && t <= rtl::IncSecond(periodEnd, 3620) &&
            InWinter(pos, osd.dwYear))
            t = rtl::IncSecond(t, 3600);
        // Below 12 pictures a second the time is set back by two seconds: 8 in the file and 16
        // measured at speed 1 give max(8, 16 * 0.5) = 8. When halted only fps counts, as rate and
        // factor are 0.
        if (std::max<int64_t>(fps, std::llround(rate * factor)) < 12) t = rtl::IncSecond(t, -2);
        // A time outside the playback is ignored and the position stays as it was.
        if (t >= rtl::IncSecond(fPlayBegin, -20) && t <= periodEnd) {
            // A newly reported second sets the position exactly. Until the next one each call adds
            // a step, at normal speed 111 ms, so nine calls fill 999 ms of it.
            if (std::llabs(rtl::MilliSecondsBetween(t, fLastOsdTime)) >= 1) {
                fLastOsdTime = t;
                pos = t;
                // The device may start up to 20 seconds before the wanted time; the beginning then
                // moves back to where it really plays.
                if (playing && t < fPlayBegin) {
                    fPlayShift = 0;
                    fPlayBegin = t;
                }
            } else {
                pos = rtl::IncMilliSecond(pos, report);
            }
        }
    } else {
        pos = rtl::IncMilliSecond(pos, endStep);
    }
    fPlayClock.store(pos);
    return TVACIP_Abstract::GetPlayBackTime(Time, 0);
}

bool TVACIP_Dahua::SetPlayBackTime(rtl::TDateTime Time) {
    // The base call moves the clock, but GetPlayBackTime starts from the clock, so the old value
    // is needed to ask the device for its place.
    const rtl::TDateTime before = fPlayClock.load();
    if (!TVACIP_Abstract::SetPlayBackTime(Time)) return false;
    if (IsNull(static_cast<uint32_t>(fPlayPort))) return true;
    // Where the device plays now, from the position before the change.
    fPlayClock.store(before);
    rtl::TDateTime current = 0;
    if (!GetPlayBackTime(current, 0)) {
        fPlayClock.store(Time);
        return true;
    }
    const int64_t ahead = rtl::MilliSecondsBetween(Time, current) / 1000;
    if (Time <= current || ahead < 1) {
        // The device is not sent backwards: only the station's position moves.
        fPlayClock.store(Time);
        return true;
    }
    // The library seeks by seconds from the playback's start.
    const int64_t fromStart = std::max<int64_t>(rtl::MilliSecondsBetween(Time, fPlayStart) / 1000, 0);
    if (!CheckSDKResult(CLIENT_SeekPlayBack(fPlayPort, static_cast<uint32_t>(fromStart), 0xFFFFFFFFu))) return false;
    // Forgets the last reported second, so the first time after the seek is taken as new even if
    // it equals the old one.
    fLastOsdTime = 0;
    rtl::TDateTime again = 0;
    return GetPlayBackTime(again, 0);
}

// --- callbacks -------------------------------------------------------------------------------------

void StopRemotePlaybackAt(int32_t Place, uint32_t Handle) {
    // Called later from the main thread's queue, when the list may be gone or the place hold
    // another channel. The callbacks of both device families end here.
    if (!gDSPList || Place < 0 || Place >= gDSPList->GetCount()) return;
    TVAC_Abstract* ch = gDSPList->GetChannel(Place);
    // A stop that comes late must not end a newer playback, so the handle has to match and the
    // state has to be a running, paused or stepping one.
    if (!ch || static_cast<uint32_t>(ch->fPlayPort) != Handle || ch->fPlayState < PLAY_PLAYING ||
        ch->fPlayState > PLAY_STEPPING)
        return;
    try {
        ch->PlayBackStop(true);
    } catch (const std::exception& e) {
        TraceFmt(0, "Playback end of %s: %s", ch->fName, std::string(e.what()));
    }
}

void DhPlaybackPosCallback(int32_t Handle, uint32_t Total, uint32_t Played, intptr_t User) {
    // Progress reports come through the same callback; only the one where both numbers agree marks
    // the end.
    if (Played != Total) return;
    try {
        const auto place = static_cast<int32_t>(User);
        const auto handle = static_cast<uint32_t>(Handle);
        rtl::Queue([place, handle] { StopRemotePlaybackAt(place, handle); });
    } catch (...) {
        // Out of memory on the library's thread: the playback stops at the next timer tick.
    }
}
