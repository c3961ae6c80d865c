/*
 * Runs one channel of a capture board through the functions and tables held in fDriver, so that
 * differences between boards are data and not code. Open obtains the driver handle that the
 * settings, motion, preview and encoder calls work on, and Close gives it back before the base
 * class cleans up. Driver return codes go through CheckSDKResult, which turns them into a yes or
 * no and keeps the last error text. Board data is fetched on first use and cached. The stream
 * helpers at the end share fFrameHead, which has to be filled in before a frame is written to the
 * buffer.
 */
#include "channels/TVAC_Board.h"

#include <QImage>
#include <QRect>

#include "channels/BoardStream.h"
#include "core/SysGlobal.h"
#include "platform/rtl/Format.h"
#include "platform/video/TVideoSurface.h"

TVAC_Board::TVAC_Board(void* Owner, uint8_t OverlayMode, const TBoardDriver& Driver)
    : TVAC_Abstract(Owner, OverlayMode), fDriver(Driver) {
    // The driver draws at the rectangle its preview was started with: a channel moved to
    // another cell stops its preview and starts it again there.
    fPreviewFlags.fetch_or(1u);
}

// Handles are kept unsigned while the driver returns int, so the null value takes the same cast
// that Open applies to a real handle.
uint32_t TVAC_Board::GetNullHandle() const { return static_cast<uint32_t>(DSP_NULL_HANDLE); }

// Judges a driver return code in one of two ways. Without GetLastErrorNum the code itself decides,
// and both the flag and the error text are updated on each call. With it, a zero code returns at
// once and leaves the earlier error state as it was, while a nonzero code is checked against the
// driver's own error numbers.
bool TVAC_Board::CheckSDKResult(int32_t Code) {
    if (!fDriver.GetLastErrorNum) {
        fLastCallOk = Code == 0 ? 1 : 0;
        SetLastError(Code != 0 ? HardwareErrorText(0x1007, fDriver.ErrorText(Code)) : std::string());
        return Code == 0;
    }
    if (Code == 0) return true;
    uint32_t e1 = 0, e2 = 0;
    fDriver.GetLastErrorNum(Handle(), &e1, &e2);
    // A nonzero code with both error numbers at zero counts as success, so callers must rely on
    // this result and not on the raw code.
    if (e1 == 0 && e2 == 0) {
        fLastCallOk = 1;
        SetLastError(std::string());
        return true;
    }
    fLastCallOk = 0;
    // The second number wins when it is set: e1 = 3, e2 = 7 reports 7, and e1 = 3, e2 = 0 reports
    // 3.
    SetLastError(HardwareErrorText(0x1007, fDriver.ErrorText(static_cast<int32_t>(e2 != 0 ? e2 : e1))));
    return false;
}

// --- Board data ------------------------------------------------------------------------------

bool TVAC_Board::ReadBoardInfo() {
    // A model of 0 means not fetched yet, so the driver is asked again until it delivers a nonzero
    // type.
    if (fBoardModel != 0) return true;
    if (IsNull(fHandle)) return false;
    return FetchBoardInfo();
}

bool TVAC_Board::FetchBoardInfo() {
    uint32_t type = 0;
    // The driver writes into locals first, so a failed call leaves the cached model and info
    // unchanged.
    std::array<uint8_t, 16> info{};
    if (!CheckSDKResult(fDriver.GetBoardInfo(Handle(), &type, info.data()))) return false;
    fBoardModel = type;
    fBoardInfo = info;
    return true;
}

uint32_t TVAC_Board::GetBoardType() {
    ReadBoardInfo();
    return fBoardModel;
}

// The read result is not passed on: if the fetch fails, Info receives whatever fBoardInfo already
// held.
void TVAC_Board::GetBoardInfo(std::array<uint8_t, 16>& Info) {
    ReadBoardInfo();
    Info = fBoardInfo;
}

void TVAC_Board::GetHardwareID(std::string& Id) {
    std::array<uint8_t, 16> info{};
    GetBoardInfo(info);
    Id = BoardHardwareID(fDriver.FamilyCode, BoardSerialText(info), fSDKChannel);
}

bool TVAC_Board::Capability(int Index) {
    // Zero stands both for an absent capability and for one not read yet, so an absent one is
    // queried again on each call while a handle exists. Index must lie below the size of
    // fCapability.
    if (fCapability[static_cast<size_t>(Index)] == 0 && !IsNull(fHandle)) {
        uint8_t rec[DSP_CAPABILITY_BYTES] = {};
        if (CheckSDKResult(fDriver.GetCapability(Handle(), rec)))
            for (size_t i = 0; i < fCapability.size(); ++i) fCapability[i] = rec[i];
    }
    return fCapability[static_cast<size_t>(Index)] != 0;
}

bool TVAC_Board::CapabilityByte0() { return Capability(0); }
bool TVAC_Board::CapabilityByte1() { return Capability(1); }
bool TVAC_Board::CapabilityByte2() { return Capability(2); }

// --- Picture parameters and video standard ---------------------------------------------------

bool TVAC_Board::ReadVideoParams() {
    if (IsNull(fHandle)) return false;
    int std = 0, b = 0, c = 0, s = 0, h = 0;
    if (!CheckSDKResult(fDriver.GetVideoPara(Handle(), &std, &b, &c, &s, &h))) return false;
    fVideoParams[vpBrightness].Value = b;
    fVideoParams[vpContrast].Value = c;
    fVideoParams[vpSaturation].Value = s;
    fVideoParams[vpHue].Value = h;
    // The driver's standard number is an index into StandardsRead; a negative number or one past
    // the end gives 0.
    fVideoStandard = std >= 0 && std < static_cast<int>(fDriver.StandardsRead.size())
                         ? fDriver.StandardsRead[static_cast<size_t>(std)]
                         : 0;
    return true;
}

bool TVAC_Board::InitVideoParamRanges() {
    for (size_t i = 0; i < fDriver.Ranges.size(); ++i) {
        const TBoardRange& r = fDriver.Ranges[i];
        // Parameters without a range in the driver table keep their present limits and value.
        if (!r.Set) continue;
        TVideoParam& p = fVideoParams[i];
        p.Min = r.Min;
        p.Max = r.Max;
        p.Value = r.Value;
        p.Default = r.Value;
        p.Supported = 1;
    }
    return TVAC_Abstract::InitVideoParamRanges();
}

bool TVAC_Board::ApplyVideoParams() {
    if (!IsOpen()) return false;
    TVAC_Abstract::ApplyVideoParams();
    // Copied before the driver call because ReadVideoParams overwrites fVideoParams with what the
    // board reports. The comparison below then shows whether the board took the values: if 200 was
    // sent and 128 comes back, the result is false.
    const int b = fVideoParams[vpBrightness].Value, c = fVideoParams[vpContrast].Value,
              s = fVideoParams[vpSaturation].Value, h = fVideoParams[vpHue].Value;
    if (!CheckSDKResult(fDriver.SetVideoPara(Handle(), b, c, s, h))) return false;
    if (!ReadVideoParams()) return false;
    return fVideoParams[vpBrightness].Value == b && fVideoParams[vpContrast].Value == c &&
           fVideoParams[vpSaturation].Value == s && fVideoParams[vpHue].Value == h;
}

void TVAC_Board::SetVideoStandard(uint8_t Standard) {
    if (!IsOpen()) {
        ShowHardwareError(0x1008, fName);
        return;
    }
    if (Standard >= fDriver.StandardCodes.size()) return;
    const int code = fDriver.StandardCodes[Standard];
    // A negative table entry marks a standard this board does not offer; the current standard then
    // stays in force.
    if (code < 0 || !SendVideoStandard(Standard, code)) return;
    fVideoStandard = Standard;
    // The motion grid is looked up by fVideoStandard, so this has to follow the assignment.
    InitMotionParams();
}

bool TVAC_Board::SendVideoStandard(uint8_t, int Code) {
    return CheckSDKResult(fDriver.SetVideoStandard(Handle(), Code));
}

void TVAC_Board::SetNoSignalLanguage(uint8_t Language) {
    if (fDriver.SetLanguage && !IsNull(fHandle) && Language < fDriver.LanguageCodes.size() &&
        fDriver.LanguageCodes[Language] >= 0)
        CheckSDKResult(fDriver.SetLanguage(Handle(), fDriver.LanguageCodes[Language]));
    // Remembered even when the driver has no such language or the call fails.
    fNoSignalLanguage = Language;
}

// --- Motion ------------------------------------------------------------------------------------

void TVAC_Board::InitMotionParams() {
    if (fDriver.LiveViewOnly) return;
    fMotion->fCellWidth = fDriver.MotionCell;
    fMotion->fCellHeight = fDriver.MotionCell;
    // A standard beyond the table gets a default-constructed grid.
    const TBoardGrid grid = fVideoStandard < fDriver.MotionGrids.size() ? fDriver.MotionGrids[fVideoStandard]
                                                                        : TBoardGrid{};
    fMotion->fColumns = grid.Columns;
    fMotion->fRows = grid.Rows;
}

// Returns the detector state after the attempt, not the success of the call: a failed stop still
// returns true if motion was enabled. The driver is called only when the requested state differs
// from fDetectorRunning.
bool TVAC_Board::DoMotionDetection(bool On) {
    if (fDriver.LiveViewOnly) return false;
    if (!IsNull(fHandle) && On != fDetectorRunning) {
        const int rc = On ? fDriver.StartMotionDetection(Handle()) : fDriver.StopMotionDetection(Handle());
        if (CheckSDKResult(rc)) {
            fDetectorRunning = On;
            fMotion->SetEnabled(On);
        }
    }
    return fMotion->Enabled();
}

// --- Preview and encoder -----------------------------------------------------------------------

uint8_t TVAC_Board::DoPreview(uint8_t Mode) {
    if (IsNull(fHandle)) return fPreviewMode;
    if (Mode >= PREVIEW_ON && fPreviewMode < PREVIEW_ON) {
        const DSP_RECT r{fPreviewRect.Left, fPreviewRect.Top, fPreviewRect.Right, fPreviewRect.Bottom};
        // Some drivers take the overlay only as on or off, others take the mode number itself.
        const int overlay = fDriver.PreviewOverlayAsFlag ? (fOverlayMode != OVERLAY_MODE_OFF ? 1 : 0) : fOverlayMode;
        const int format = fOverlayMode != OVERLAY_MODE_OFF ? fDriver.PreviewFormatOverlay : fDriver.PreviewFormat;
        const int rc = fDriver.StartVideoPreview(Handle(), static_cast<DSP_HWND>(GetWindowHandle()), &r, overlay,
                                                 format, fPreviewRate);
        return CheckSDKResult(rc) ? Mode : 0;
    }
    if (Mode < PREVIEW_ON && fPreviewMode >= PREVIEW_ON)
        return CheckSDKResult(fDriver.StopVideoPreview(Handle())) ? Mode : fPreviewMode;
    return fPreviewMode;
}

bool TVAC_Board::DoCapture(bool On) {
    // Without a handle nothing can be capturing, so a stop succeeds and a start fails.
    if (IsNull(fHandle)) return !On;
    if (On && !fCapturing) return CheckSDKResult(fDriver.StartVideoCapture(Handle()));
    if (!On && fCapturing) return CheckSDKResult(fDriver.StopVideoCapture(Handle()));
    return true;
}

bool TVAC_Board::CapturePicture(int32_t Kind, const std::string& Folder, std::string& FileName,
                                 const std::string& Extension) {
    // Kept because the base call receives FileName by reference; the caller gets its own name back
    // if no picture is saved.
    const std::string given = FileName;
    if (!TVAC_Abstract::CapturePicture(Kind, Folder, FileName, Extension)) return false;
    if (Kind != VIEW_LIVE) return true;
    const QImage area = video::SurfaceRead(static_cast<int>(GetWindowHandle()));
    const QRect rect =
        QRect(QPoint(fPreviewRect.Left, fPreviewRect.Top), QPoint(fPreviewRect.Right - 1, fPreviewRect.Bottom - 1))
            .intersected(area.rect());
    bool saved = false;
    if (!rect.isEmpty()) {
        QSize size = rect.size();
        // The picture is saved at the main stream's resolution when that is known and not empty,
        // otherwise at the size of the visible preview area.
        if (fMainResolution < Resolutions.size()) {
            const TResolutionInfo& r = Resolutions[fMainResolution];
            const bool ntsc = r.Analog != 0 && fVideoStandard == VSTD_NTSC;
            const QSize picture(ntsc ? r.NTSCWidth : r.Width, ntsc ? r.NTSCHeight : r.Height);
            if (!picture.isEmpty()) size = picture;
        }
        // Scaled here, pixel by pixel, on the caller's thread: Qt's own scaling hands the work
        // to worker threads of its own.
        const QImage source = area.format() == QImage::Format_RGB32 || area.format() == QImage::Format_ARGB32
                                  ? area
                                  : area.convertToFormat(QImage::Format_RGB32);
        QImage shot(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            // Nearest-row mapping in integers: with 288 source rows and 576 target rows, y = 575
            // gives 575 * 288 / 576 = 287, the last row. The result stays below rect.height(), as
            // it does for columns with the width.
            const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(rect.top() + y * rect.height() / size.height()));
            auto* out = reinterpret_cast<QRgb*>(shot.scanLine(y));
            for (int x = 0; x < size.width(); ++x) out[x] = in[rect.left() + x * rect.width() / size.width()] | 0xFF000000u;
        }
        saved = shot.save(QString::fromStdString(FileName), Extension.empty() ? "bmp" : Extension.c_str());
    }
    if (!saved) FileName = given;
    return saved;
}

// --- Open, close, reset ------------------------------------------------------------------------

bool TVAC_Board::Open(int32_t SDKChannel) {
    if (!TVAC_Abstract::Open(SDKChannel)) return false;
    // From here on a driver channel is held, so a buffer that cannot be sized is answered with
    // Close.
    const int h = fDriver.ChannelOpen(SDKChannel);
    if (h == DSP_NULL_HANDLE) {
        ShowHardwareError(0x1003, fName);
        fHandle = GetNullHandle();
        return false;
    }
    fHandle = static_cast<uint32_t>(h);
    int32_t size = 0, maxFrame = 0;
    CalcBufferSize(size, maxFrame, fDriver.SecondsFactor);
    if (!fFrameBuffer->SetSize(size, maxFrame)) {
        Close();
        return false;
    }
    // A sum of zero is taken as parameters never set. The board's values are read first, then the
    // table's ranges and defaults replace them where a range is set; otherwise the values already
    // held are kept.
    if (fVideoParams[vpBrightness].Value + fVideoParams[vpContrast].Value + fVideoParams[vpSaturation].Value +
            fVideoParams[vpHue].Value == 0) {
        ReadVideoParams();
        InitVideoParamRanges();
    }
    // Also sets up the motion grid, so it comes before motion detection is started.
    SetVideoStandard(VSTD_PAL);
    if (!AfterOpen(SDKChannel)) return false;
    if (!fDriver.LiveViewOnly) {
        fFrameRate = fVideoStandard == VSTD_NTSC ? 30 : 25;
        DoMotionDetection(true);
    }
    return true;
}

// Last step at which Open can still be refused; here it accepts every channel.
bool TVAC_Board::AfterOpen(int32_t) { return true; }

bool TVAC_Board::ReleaseDriverChannel() {
    if (!CheckSDKResult(fDriver.ChannelClose(Handle()))) return false;
    // The driver's channel is gone with its preview and encoder.
    fCapturing = 0;
    fPreviewMode = PREVIEW_OFF;
    return true;
}

bool TVAC_Board::Close() {
    // If the driver refuses to close, nothing else is torn down and the channel state stays as it
    // was.
    if (!ReleaseDriverChannel()) return false;
    // Cleared so that the next Open really starts the detector; DoMotionDetection skips the driver
    // call when the state seems unchanged.
    fDetectorRunning = false;
    fFrameRate = 0;
    return TVAC_Abstract::Close();
}

bool TVAC_Board::Reset() {
    if (!TVAC_Abstract::Reset()) return false;
    // Takes the channel number, not the handle.
    return CheckSDKResult(fDriver.ResetDSP(fSDKChannel));
}

// --- Stream reading ----------------------------------------------------------------------------

void TVAC_Board::StampHead(rtl::TDateTime Time) {
    fFrameHead.Time = Time;
    for (int i = 0; i < 4; ++i) fFrameHead.Extra[i] = 0;
}

// A packet needs data, a context and a size from 1 up to the buffer's largest frame, both ends
// included. fFrameHead.Size must already be set.
bool TVAC_Board::PushedPacketAcceptable() const {
    const int32_t size = fFrameHead.Size;
    return fPacketData && fPacketContext && size > 0 && size <= fFrameBuffer->MaxFrameSize();
}

bool TVAC_Board::MapPacketType(uint32_t PacketType, TFrameKind& Kind) {
    // A driver without a PacketKind function is treated like an unknown packet type: the error is
    // shown and Kind is not to be used.
    if (fDriver.PacketKind && fDriver.PacketKind(PacketType, Kind)) return true;
    ShowHardwareError(0x1009, rtl::Format("%d", fSDKChannel));
    return false;
}

void TVAC_Board::TakePacketKind(TFrameKind Kind, const void* Data, rtl::TDateTime Time) {
    fFrameHead.Kind = Kind;
    // Motion packets are also decoded here, with the length taken from fFrameHead.Size, which must
    // therefore match Data.
    if (Kind == FK_DATA_MOTION)
        ProcessBoardMotion(*this, fDriver.MotionMode, static_cast<const uint8_t*>(Data), fFrameHead.Size, Time);
}

void TVAC_Board::CommitFrame(const void* Payload) {
    try {
        fFrameBuffer->WriteFrame(Payload, fFrameHead);
    } catch (const std::exception&) {
        // The frame does not fit: dropped, the next packet goes on as usual.
    }
}
