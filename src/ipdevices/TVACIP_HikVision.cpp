/*
 * Runs one channel of a second-family device through the NET_DVR library: live preview, picture
 * settings, snapshots and playback of the device's archive. Open needs a logged-in device; it
 * sizes the frame buffer, takes over the login handle and reads the picture block. DoPreview then
 * starts and stops the real play, which the library draws into the channel's window. fHandle holds
 * the real play and fPlayPort the playback, so the two run and stop independently. Playback starts
 * in PlayBackPlay; pause, step, speed and time calls work on fPlayPort, and share fPlayState,
 * fPlaySpeed and fPlayClock.
 */
#include "ipdevices/TVACIP_HikVision.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "core/TTrace.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/SysNET_HK.h"
#include "platform/netlib/NetRecords.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"
#include "platform/video/TVideoSurface.h"

using netlib::GetLE32;
using netlib::PutLE32;

namespace {

// Byte offsets in the picture block fBlock, whose first four bytes hold its size. At kValuesOfs
// lie four one-byte values, in the index order of fVideoParams.
constexpr size_t kNameOfs = 4;
constexpr size_t kStandardOfs = 36;
constexpr size_t kValuesOfs = 40;
constexpr int32_t kMaxRate = 200;
constexpr uint32_t kPlayerBuffers = 6;
constexpr size_t kMaxSnapshotName = 100;
constexpr int kSnapshotRounds = 11;
// Used both as an index into Resolutions and as a bit number in the format masks, so each must
// stay a valid index and below 32.
constexpr int32_t kMainResolution = 7;
constexpr int32_t kSecondResolution = 2;

// Takes the result of GetBoardType. Type 1 is also what that method returns while the model is
// unknown, so an unknown model passes here.
bool HkTypeSupported(uint32_t Type) {
    switch (Type) {
        case 1:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 14:
        case 15:
        case 16:
        case 17:
        case 19:
        case 22:
            return true;
        default:
            return false;
    }
}

// Times rounded to 10^-10 day, as the second family's clock compares them.
rtl::TDateTime Round10(rtl::TDateTime t) { return std::round(t * 1e10) / 1e10; }

// Milliseconds by which GetPlayBackTime moves its clock per call at each play speed, between two
// changes of the device's time. Speed 0 falls to the default of 125.
int32_t HkSpeedStep(int32_t Speed) {
    switch (Speed) {
        case 1:
            return 250;
        case 2:
            return 500;
        case 3:
            return 900;
        case -1:
            return 59;
        case -2:
            return 29;
        case -3:
            return 15;
        default:
            return 125;
    }
}

}  // namespace

TVACIP_HikVision::TVACIP_HikVision(void* Owner, uint8_t OverlayMode)
    : TVACIP_Abstract(Owner, OverlayMode, HkFamily()) {}

// The playback is stopped before Close. The library is called directly, without the state changes
// and checks of PlayBackStop, and fPlayPort is cleared so that the handle cannot be stopped twice.
TVACIP_HikVision::~TVACIP_HikVision() {
    try {
        if (!IsNull(static_cast<uint32_t>(fPlayPort))) NET_DVR_StopPlayBack(fPlayPort);
        fPlayPort = -1;
        Close();
    } catch (...) {
        // A destructor lets nothing out.
    }
}

// Stricter than a login: a single bit set in fLostMask makes the channel count as disconnected,
// although the login handle still exists.
bool TVACIP_HikVision::Connected() const { return fDevice && fDevice->IsLoggedIn() && fDevice->fLostMask.load() == 0; }

int32_t TVACIP_HikVision::Login() const { return fDevice ? fDevice->fLoginHandle : -1; }

// Turns the station's channel number into the device's own. The login data names the first
// channel; a zero there leaves 1. With a start of 33, fChannelNo 2 becomes 35; with a start of 0
// it becomes 3.
int32_t TVACIP_HikVision::DeviceChannel() const {
    int32_t first = 1;
    if (const auto* hk = dynamic_cast<const TIPD_HikVision*>(fDevice))
        if (hk->fLoginInfo[HK_DEVICEINFO_OFS_START_CHAN] != 0) first = hk->fLoginInfo[HK_DEVICEINFO_OFS_START_CHAN];
    return first + fChannelNo;
}

// LinkMode carries the stream number chosen by GetViewStream. The window handle tells the library
// where to draw; the cast is needed because GetWindowHandle is not const.
NET_DVR_CLIENTINFO TVACIP_HikVision::ClientRequest(int32_t LinkMode) const {
    return NET_DVR_CLIENTINFO{DeviceChannel(), LinkMode, const_cast<TVACIP_HikVision*>(this)->GetWindowHandle(), 0};
}

// The model is cached once the device has given a non-zero type. Until then 1 is returned without
// being stored, so a later call after the login can still pick up the real type.
uint32_t TVACIP_HikVision::GetBoardType() {
    if (fBoardModel == 0) {
        if (fDevice && fDevice->IsLoggedIn() && fDevice->fInfoValid)
            fBoardModel = static_cast<uint32_t>(fDevice->fDevType);
        if (fBoardModel == 0) return 1;
    }
    return fBoardModel;
}

// Throws for an unsupported type, so callers must be ready to catch; Open does.
void TVACIP_HikVision::CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) {
    TVACIP_Abstract::CalcBufferSize(RingSize, MaxFrameSize, SecondsFactor);
    if (!HkTypeSupported(GetBoardType())) throw rtl::Exception("Устройство не поддерживается");
    fMainResolution = kMainResolution;
    fSubResolution = kSecondResolution;
    fMainFormats = 1u << kMainResolution;
    fSubFormats = 1u << kSecondResolution;
    const int32_t largest = Resolutions[kMainResolution].Width * Resolutions[kMainResolution].Height * 2;
    MaxFrameSize = largest;
    // Integer division comes first, so SecondsFactor counts in whole steps. The factor 6 that Open
    // passes gives 6 * 25 / 100 = 1, hence 2 + 4 = 6 frames of the largest size. Factors below 4
    // give 0 and leave the fixed 4 frames.
    RingSize = (SecondsFactor * 25 / 100) * 2 * largest + 4 * largest;
}

bool TVACIP_HikVision::Open(int32_t SDKChannel) {
    const auto null = GetNullHandle();
    if (!TVACIP_Abstract::Open(SDKChannel) || !fDevice || !fDevice->IsLoggedIn()) {
        fHandle = fHandle2 = null;
        return false;
    }
    int32_t ring = 0, frame = 0;
    try {
        CalcBufferSize(ring, frame, 6);
    } catch (const std::exception& e) {
        // The exception ends here: its text becomes the channel's last error and the caller just
        // sees false, with both handles null.
        SetLastError(e.what());
        TraceFmt(0, "%s: %s", fName, std::string(e.what()));
        fHandle = fHandle2 = null;
        return false;
    }
    const bool sized = fFrameBuffer->SetSize(ring, frame);
    fHandle2 = static_cast<uint32_t>(fDevice->fLoginHandle);
    fHandle = null;
    if (sized) {
        // PAL is the standard that remains if the device's block cannot be read.
        fVideoStandard = VSTD_PAL;
        // The ranges first: they reset the values, which the device's values then replace.
        InitVideoParamRanges();
        ReadVideoParams();
        if (fFrameRate < 1) fFrameRate = 1;
    }
    return sized;
}

bool TVACIP_HikVision::IsOpen() { return !IsNull(fHandle2); }

// Checked decides whether a failed stop is reported through CheckSDKResult; the handle is dropped
// either way.
void TVACIP_HikVision::StopRealPlay(bool Checked) {
    if (IsNull(fHandle)) return;
    const int32_t rc = NET_DVR_StopRealPlay(static_cast<int32_t>(fHandle));
    if (Checked) CheckSDKResult(rc);
    fHandle = GetNullHandle();
    // The complement never equals the stream just shown (0 becomes -1, 1 becomes -2), so the next
    // DoPreview sees a change of stream and sets the mode to match it.
    fShownStream = ~fShownStream;
}

// The result of stopping the real play is ignored, so a failure there does not keep the base class
// from closing.
bool TVACIP_HikVision::Close() {
    StopRealPlay(false);
    return TVACIP_Abstract::Close();
}

// Calls TVAC_Abstract directly, passing over the immediate base class, and reports false whatever
// that call did.
bool TVACIP_HikVision::PTZControl(int32_t Command, bool Flag, int32_t Param1, int32_t Param2, int32_t Value) {
    TVAC_Abstract::PTZControl(Command, Flag, Param1, Param2, Value);
    return false;
}

// Returns the resulting preview mode, which may differ from the one asked for: the stream that
// fits the panel's width decides between main and second. Without a connection a running real play
// is stopped first. A request for the mode already on changes nothing.
uint8_t TVACIP_HikVision::DoPreview(uint8_t Mode) {
    if (!Connected()) {
        fPreviewMode = PREVIEW_IP_NOCONNECT;
        StopRealPlay(true);
        return PREVIEW_IP_NOCONNECT;
    }
    if (Mode >= PREVIEW_ON && (fPreviewMode < PREVIEW_ON || fPreviewMode != Mode)) {
        const int32_t width = fPreviewRect.Right - fPreviewRect.Left;
        TIPChannelPanel* own = OwnPanel();
        // The real play still runs behind the channel's own hidden panel, so showing the panel is
        // enough and no new stream is requested.
        if (fPreviewMode == PREVIEW_OFF_HIDDEN && fPanel && own && fPanel == own && !own->Visible() && IsOpen() &&
            RealPlayRuns()) {
            own->SetVisible(true);
            return GetViewStream(width) == 0 ? PREVIEW_IP_MAIN : PREVIEW_IP_SECOND;
        }
        const int32_t s = GetViewStream(width);
        uint8_t mode = Mode;
        if (s != fShownStream || RealPlayRuns()) {
            if (RealPlayRuns()) NET_DVR_StopRealPlay(static_cast<int32_t>(fHandle));
            fHandle = GetNullHandle();
            mode = s == fFamily.MainStream ? PREVIEW_IP_MAIN : PREVIEW_IP_SECOND;
            // Marked as not shown until the start succeeds; a failed start therefore leaves no
            // stream recorded as visible.
            fShownStream = ~s;
        }
        const NET_DVR_CLIENTINFO request = ClientRequest(s);
        fHandle = static_cast<uint32_t>(NET_DVR_RealPlay_V30(Login(), &request, nullptr, nullptr, 0));
        fPreviewMode = IsNull(fHandle) ? PREVIEW_OFF : mode;
        if (CheckSDKResult(fPreviewMode == mode ? 1 : 0)) {
            fShownStream = s;
            NET_DVR_SetPlayerBufNumber(static_cast<int32_t>(fHandle), kPlayerBuffers);
            // A key frame lets the decoder begin without waiting for the next regular one.
            // IPSTREAM_SECOND leaves out the main stream's request and IPSTREAM_MAIN the second's;
            // any other setting sends both.
            const uint8_t stream = fDevice->fRecord.Stream;
            if (stream != IPSTREAM_SECOND) NET_DVR_MakeKeyFrame(Login(), DeviceChannel());
            if (stream != IPSTREAM_MAIN) NET_DVR_MakeKeyFrameSub(Login(), DeviceChannel());
            // Four zeros are taken to mean that the values have not been read yet.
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
        return PREVIEW_OFF;
    }
    return fPreviewMode;
}

// Replaces the name, the standard and the four picture values with the device's own, so unsaved
// changes in those fields are lost.
bool TVACIP_HikVision::ReadVideoParams() {
    if (!Connected()) return false;
    fBlock.fill(0);
    // The library expects the structure's size in its first field before the call.
    PutLE32(fBlock.data(), 0, kBlockSize);
    uint32_t returned = 0;
    if (!CheckSDKResult(
            NET_DVR_GetDVRConfig(Login(), NET_DVR_GET_PICCFG, DeviceChannel(), fBlock.data(), kBlockSize, &returned))) {
        // Clearing the block also zeroes its size field, which is how ApplyVideoParams recognises
        // that no block is loaded.
        fBlock.fill(0);
        return false;
    }
    fName = iptitle::Read(fBlock.data() + kNameOfs);
    const uint32_t standard = GetLE32(fBlock.data(), kStandardOfs);
    fVideoStandard = standard == HK_STANDARD_NTSC ? VSTD_NTSC : standard == HK_STANDARD_THIRD ? VSTD_SECAM : VSTD_PAL;
    for (size_t i = 0; i < 4; ++i) fVideoParams[i].Value = fBlock[kValuesOfs + i];
    if (fIniIndex >= 0) SaveIniParams(INI_PICTURE | INI_NAMES);
    return true;
}

bool TVACIP_HikVision::InitVideoParamRanges() {
    for (int i = vpBrightness; i <= vpHue; ++i) fVideoParams[static_cast<size_t>(i)] = TVideoParam{0, 255, 128, 128, 1};
    return true;
}

// Changes the name and picture values inside the block last read and sends it back whole, so the
// other settings in it go back as they were. True means that the device accepted the block and the
// four values read back equal those sent.
bool TVACIP_HikVision::ApplyVideoParams() {
    if (!Connected()) return false;
    if (GetLE32(fBlock.data(), 0) == 0) {
        // Reading the block must not lose what is being applied.
        const auto params = fVideoParams;
        const std::string name = fName;
        ReadVideoParams();
        fVideoParams = params;
        fName = name;
    }
    std::array<int32_t, 4> sent{};
    for (size_t i = 0; i < 4; ++i) {
        // Each value fills one byte of the block, so it is limited first: 300 is sent as 255,
        // where a bare cast would give 44.
        sent[i] = std::clamp(fVideoParams[i].Value, 0, 255);
        fBlock[kValuesOfs + i] = static_cast<uint8_t>(sent[i]);
    }
    iptitle::Write(fBlock.data() + kNameOfs, fName);
    if (!CheckSDKResult(NET_DVR_SetDVRConfig(Login(), NET_DVR_SET_PICCFG, DeviceChannel(), fBlock.data(), kBlockSize)))
        return false;
    // Reading back also refreshes fName, which then holds the title as the device stored it.
    ReadVideoParams();
    for (size_t i = 0; i < 4; ++i)
        if (fVideoParams[i].Value != sent[i]) return false;
    SaveIniParams(INI_PICTURE | INI_NAMES | INI_SCHEDULE);
    return true;
}

// An unchanged name causes no traffic to the device. If applying fails, the previous name is put
// back.
void TVACIP_HikVision::SetCaption(const std::string& Caption) {
    if (Caption == fName) return;
    const std::string old = fName;
    fName = rtl::Utf8Truncate(Caption, 32);
    if (!ApplyVideoParams()) fName = old;
}

// Id stays empty unless the device is logged in and has a serial. The number put into it is the
// station's fChannelNo, not the device's channel number.
void TVACIP_HikVision::GetHardwareID(std::string& Id) {
    Id.clear();
    if (!fDevice || !fDevice->IsLoggedIn() || fDevice->fSerial.empty()) return;
    Id = rtl::Format(rtl::RuntimeFormat(fFamily.HardwareIdFormat), fDevice->fSerial, fChannelNo);
}

// An unset standard is treated as PAL. The final Count is cell width times cell height: 22 * 18 =
// 396 for PAL, 22 * 15 = 330 for NTSC. Any other standard gets a grid of zero columns and rows.
void TVACIP_HikVision::InitMotionParams() {
    fMotionSettings = TIPMotionSettings{};
    fMotionSettings.Count = 396;
    fMotionSettings.Values = {1, 6, 3, 0, 0, 0};
    if (fVideoStandard == VSTD_NONE) fVideoStandard = VSTD_PAL;
    fMotion->fColumns = 22;
    fMotion->fRows = 18;
    if (fVideoStandard == VSTD_NTSC) {
        fMotion->fCellWidth = 22;
        fMotion->fCellHeight = 15;
    } else if (fVideoStandard == VSTD_PAL) {
        fMotion->fCellWidth = 22;
        fMotion->fCellHeight = 18;
    } else {
        fMotion->fColumns = 0;
        fMotion->fRows = 0;
    }
    fMotionSettings.Count = fMotion->fCellWidth * fMotion->fCellHeight;
}

// The extension asked for is ignored and "bmp" used instead. A live picture comes from fHandle,
// any other kind from the playback.
bool TVACIP_HikVision::CapturePicture(int32_t Kind, const std::string& Folder, std::string& FileName,
                                      const std::string&) {
    if (!TVACIP_Abstract::CapturePicture(Kind, Folder, FileName, "bmp")) return false;
    if (FileName.size() > kMaxSnapshotName)
        throw rtl::Exception(rtl::Format("File name %s\r\nis longer 100 symbol", FileName));
    if (Kind == VIEW_LIVE)
        return CheckSDKResult(NET_DVR_CapturePicture(static_cast<int32_t>(fHandle), FileName.c_str()));
    // The wait below lasts about 110 ms at most, 11 rounds of 10 ms, and handles messages when on
    // the main thread. The result is the library's answer, so true does not promise that the file
    // already exists.
    const bool ok = CheckSDKResult(NET_DVR_PlayBackCaptureFile(fPlayPort, FileName.c_str()));
    // The library writes the playback picture a little later.
    for (int i = 0; ok && i < kSnapshotRounds && !std::filesystem::exists(FileName); ++i) {
        if (rtl::IsMainThread()) rtl::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ok;
}

// --- remote playback -------------------------------------------------------------------------------

bool TVACIP_HikVision::PlayBackPlay(const TRecordEntry& Record, TChannelPanel* Panel, rtl::TDateTime Time) {
    if (!Connected() || !Panel) return false;
    if (!TVACIP_Abstract::PlayBackPlay(Record, Panel, Time)) return false;
    const NET_DVR_TIME from = DateTimeToHkTime(Time), to = DateTimeToHkTime(Record.End);
    const int32_t handle = NET_DVR_PlayBackByTime(Login(), DeviceChannel(), &from, &to, Panel->WindowHandle());
    bool ok = false;
    if (handle != -1) {
        fPlaySpeed = 0;
        uint32_t out = 0;
        ok = CheckSDKResult(NET_DVR_PlayBackControl(handle, NET_DVR_PLAYSTART, 0, &out));
        // A playback that did not start is not left running on the device.
        if (!ok) NET_DVR_StopPlayBack(handle);
    } else {
        CheckSDKHandle(static_cast<uint32_t>(handle));
    }
    if (!ok) {
        fPlayState = PLAY_NONE;
        fPlayPanel = nullptr;
        return false;
    }
    // The handle is stored only after a successful start, so the other playback methods never work
    // on one that failed.
    fPlayPort = handle;
    fPlayState = PLAY_PLAYING;
    fPlayPanel = Panel;
    // The clock begins at the record's start even when Time is later; the first differing time
    // from the device corrects it in GetPlayBackTime.
    fPlayClock.store(Record.Begin);
    fLastOsdTime = Record.Begin;
    return true;
}

// Without a playback only the state is tidied, and PLAY_STOPPED is kept. If the library refuses to
// stop, the panel has already been blanked, but the base class is not called and the handle stays.
bool TVACIP_HikVision::PlayBackStop(bool ReleasePanel) {
    if (IsNull(static_cast<uint32_t>(fPlayPort))) {
        if (fPlayState != PLAY_STOPPED) fPlayState = PLAY_NONE;
        return false;
    }
    const bool ok = CheckSDKResult(NET_DVR_StopPlayBack(fPlayPort));
    if (fPlayPanel)
        if (auto surface = video::TVideoSurface::Find(fPlayPanel->WindowHandle())) surface->Fill(0xFF000000u);
    if (!ok) return false;
    return TVACIP_Abstract::PlayBackStop(ReleasePanel);
}

// The base class chooses the new state; comparing it with the old one tells which command the
// library needs, if any.
bool TVACIP_HikVision::PlayBackPause(bool On) {
    const uint8_t old = fPlayState;
    if (!TVACIP_Abstract::PlayBackPause(On)) {
        fPlayState = PLAY_NONE;
        return false;
    }
    const uint8_t now = fPlayState;
    if (now == old) return true;
    uint32_t out = 0;
    if (now == PLAY_PLAYING) {
        // Leaving single steps needs a return to normal play, while leaving a pause needs a
        // restart.
        const uint32_t code = old == PLAY_STEPPING ? NET_DVR_PLAYNORMAL : NET_DVR_PLAYRESTART;
        const bool ok = CheckSDKResult(NET_DVR_PlayBackControl(fPlayPort, code, 0, &out));
        if (fPlaySpeed != 0) {
            const int32_t speed = fPlaySpeed;
            // SetPlayBackSpeed sends nothing when the speed is unchanged, so it goes to 0 and back
            // to send the commands again. Speed 2 gives slow, normal, fast, fast.
            SetPlayBackSpeed(0);
            SetPlayBackSpeed(speed);
        }
        return ok;
    }
    if (old == PLAY_PLAYING && now == PLAY_PAUSED)
        return CheckSDKResult(NET_DVR_PlayBackControl(fPlayPort, NET_DVR_PLAYPAUSE, 0, &out));
    return true;
}

bool TVACIP_HikVision::GetPlayBackRate(int32_t& Rate, int32_t& Fps, int32_t& Min, int32_t& Max) {
    if (!TVACIP_Abstract::GetPlayBackRate(Rate, Fps, Min, Max)) return false;
    Min = 1;
    Max = kMaxRate;
    uint32_t a = 0, b = 0;
    if (!CheckSDKResult(NET_DVR_PlayBackControl(fPlayPort, NET_DVR_PLAYGETFRAME, 0, &a)) ||
        !CheckSDKResult(NET_DVR_PlayBackControl(fPlayPort, NET_DVR_PLAYGETTIME, 0, &b)))
        return false;
    // The average rate so far, frames played over seconds played: 500 frames in 20 s give 25. A
    // zero in either, or a quotient below 1, gives 1.
    Fps = a != 0 && b != 0 ? static_cast<int32_t>(a / b) : 1;
    if (Fps == 0) Fps = 1;
    // Each speed step doubles or halves the rate. With 25 frames, speed 2 gives 100 and speed -2
    // gives 25 >> 2 = 6; the slow side never falls below 1.
    if (fPlaySpeed >= 0 && fPlaySpeed <= 3) Rate = Fps << fPlaySpeed;
    else Rate = std::max(Fps >> std::min(-fPlaySpeed, 30), 1);
    fFrameRate = Fps;
    return true;
}

// Works only from a pause or an earlier step. Before each frame it checks that the position is
// below 100 percent and that the time leaves room for the interval before the end; a failed check
// or command stops the playback and releases the panel.
bool TVACIP_HikVision::PlayBackStep(int32_t Count) {
    const uint8_t st = fPlayState;
    if (IsNull(static_cast<uint32_t>(fPlayPort)) || Count <= 0 || (st != PLAY_PAUSED && st != PLAY_STEPPING))
        return false;
    const int32_t fps = fFrameRate == 0 ? 30 : fFrameRate;
    // Milliseconds covered by Count frames, slightly under their real length: one frame at 25 per
    // second gives 1000 / 26 = 38.
    const int32_t interval = Count * 1000 / (fps + 1);
    for (int32_t i = 0; i < Count; ++i) {
        uint32_t pos = 0, out = 0;
        rtl::TDateTime t = 0;
        const bool ok = CheckSDKResult(NET_DVR_PlayBackControl(fPlayPort, NET_DVR_PLAYGETPOS, 0, &pos)) && pos < 100 &&
                        GetPlayBackTime(t, interval) &&
                        Round10(t) <= Round10(rtl::IncMilliSecond(fPlayEnd.load(), -interval));
        if (ok) {
            // Set before the command so that PlayBackPause later resumes with normal play instead
            // of a restart.
            fPlayState = PLAY_STEPPING;
            if (CheckSDKResult(NET_DVR_PlayBackControl(fPlayPort, NET_DVR_PLAYFRAME, 0, &out))) continue;
        }
        PlayBackStop(true);
        return false;
    }
    return true;
}

bool TVACIP_HikVision::PlayBackRefresh() {
    if (!TVACIP_Abstract::PlayBackRefresh()) return false;
    // Nothing is redrawn while the channel's own panel is hidden.
    if (TIPChannelPanel* own = OwnPanel(); own && fPanel == own && !own->Visible()) return false;
    return CheckSDKResult(NET_DVR_RefreshPlay(fPlayPort));
}

void TVACIP_HikVision::SetPlayBackSpeed(int32_t Speed) {
    if (fPlaySpeed < -3 || fPlaySpeed > 3) throw rtl::Exception("Illegal play speed for PLQdvr");
    TVACIP_Abstract::SetPlayBackSpeed(Speed);
    if (IsNull(static_cast<uint32_t>(fPlayPort))) return;
    uint32_t out = 0;
    // The library changes speed one step at a time, so each step is sent, and passing 0 sends
    // normal play. From -1 to 1 the commands are normal, then fast.
    while (fPlaySpeed != Speed) {
        if (Speed > fPlaySpeed) {
            ++fPlaySpeed;
            CheckSDKResult(
                NET_DVR_PlayBackControl(fPlayPort, fPlaySpeed != 0 ? NET_DVR_PLAYFAST : NET_DVR_PLAYNORMAL, 0, &out));
        } else {
            --fPlaySpeed;
            CheckSDKResult(
                NET_DVR_PlayBackControl(fPlayPort, fPlaySpeed != 0 ? NET_DVR_PLAYSLOW : NET_DVR_PLAYNORMAL, 0, &out));
        }
    }
}

// The device tells time in whole seconds, so the clock is moved on between its changes by
// HkSpeedStep for each call. Tolerance only switches this on: zero reads without advancing, and
// any other value has the same effect whatever its size. False means no playback, or that the end
// has been passed.
bool TVACIP_HikVision::GetPlayBackTime(rtl::TDateTime& Time, int32_t Tolerance) {
    if (IsNull(static_cast<uint32_t>(fPlayPort))) return false;
    const int32_t step = Tolerance == 0 ? 0 : HkSpeedStep(fPlaySpeed);
    const rtl::TDateTime end = Round10(fPlayEnd.load());
    rtl::TDateTime pos = Round10(fPlayClock.load());
    NET_DVR_TIME osd{};
    rtl::TDateTime date = 0, tod = 0;
    const bool read = NET_DVR_GetPlayBackOsdTime(fPlayPort, &osd) != 0 &&
                      rtl::TryEncodeDate(osd.dwYear, osd.dwMonth, osd.dwDay, date) &&
                      rtl::TryEncodeTime(osd.dwHour, osd.dwMinute, osd.dwSecond, 0, tod);
    if (!read) {
        // With no usable time from the device the clock still advances, so the shown time does not
        // freeze.
        fPlayClock.store(Round10(rtl::IncMilliSecond(pos, step)));
        return TVACIP_Abstract::GetPlayBackTime(Time, 0);
    }
    const rtl::TDateTime t = Round10(date + tod);
    // A new second from the device overrides the estimate, in either direction.
    if (t != Round10(fLastOsdTime)) {
        fLastOsdTime = t;
        fPlayClock.store(t);
        Time = t;
        return true;
    }
    if (t < Round10(rtl::IncSecond(end, -1))) {
        pos = Round10(rtl::IncMilliSecond(pos, step));
        // Keeps the estimate from running ahead of the device. With the device at 10:00:05 and the
        // clock at 05.960, a step of 125 ms gives 06.085, past 06.000, so it goes back to 05.960.
        if (pos > Round10(rtl::IncSecond(t, 1))) pos = Round10(rtl::IncMilliSecond(t, 960));
    } else {
        pos = Round10(rtl::IncMilliSecond(pos, step));
        const rtl::TDateTime late = Round10(rtl::IncMilliSecond(end, 500));
        // In the last second the clock may run past the end, as the device's time stops changing
        // there. With the end at 10:00:10, a clock reaching 10.000 is set to 10.500; the next step
        // of 125 ms gives 10.625, and false reports the end.
        if (pos >= end && pos <= late) pos = late;
        if (pos > late) {
            fPlayClock.store(pos);
            return false;
        }
    }
    fPlayClock.store(pos);
    return TVACIP_Abstract::GetPlayBackTime(Time, 0);
}
