// TVAC_Board: what the four capture-board channel classes (TVAC_Higheasy, TVAC_Hawell,
// TVAC_Hikvision, TVAC_Jinpeng) have in common. The driver libraries of the families offer
// the same calls under other names and with other argument codes, so each family describes
// its library once in a TBoardDriver table (entry points, codes, ranges, motion grid) and
// this class runs the shared steps through it. A family overrides an operation only where
// its steps differ (ring sizing, stream reading, the Hawell video standard, the Hikvision
// draw callback, the Jinpeng serial record).
//
// Except on live-view-only boards, the channel starts the board's motion detector when it
// opens (fDetectorRunning) and sets its encoder frame rate from the video standard (25 PAL,
// 30 NTSC), so SetCapture(True) starts the encoder.
//
// Every driver call takes fHandle, except the reset (the driver channel number). A "verified"
// call is one whose result goes through CheckSDKResult; state fields change only when it
// succeeded.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "channels/FrameKinds.h"
#include "channels/TVAC_Abstract.h"
#include "platform/boards/BoardTypes.h"

// One picture-parameter range a family sets (Min..Max, Value and Default).
struct TBoardRange {
    bool Set = false;  // false: the parameter is left untouched
    int32_t Min = 0;
    int32_t Max = 0;
    int32_t Value = 0;
};

// Columns x rows of the board's motion grid.
struct TBoardGrid {
    int32_t Columns = 0;
    int32_t Rows = 0;
};

// A family's driver library as the channel uses it.
struct TBoardDriver {
    // Family code of the hardware identifier ("DSP-<code>:<serial>.<channel>").
    const char* FamilyCode = "";
    // Live view only: no encoder frame rate, no board motion detection.
    bool LiveViewOnly = false;
    // Seconds factor of the ring size at the open.
    int32_t SecondsFactor = 6;

    // Error numbers of the last failed call; nil: the call's result code is the error number.
    int (*GetLastErrorNum)(int Handle, uint32_t* Error1, uint32_t* Error2) = nullptr;
    std::string (*ErrorText)(int32_t Code) = nullptr;

    int (*ChannelOpen)(int Channel) = nullptr;
    int (*ChannelClose)(int Handle) = nullptr;
    int (*ResetDSP)(int Channel) = nullptr;
    // Board type and 16-byte information record (nil: the family reads its own record).
    int (*GetBoardInfo)(int Handle, uint32_t* BoardType, uint8_t* BoardInfo) = nullptr;
    int (*GetCapability)(int Handle, uint8_t* Capability) = nullptr;

    int (*GetVideoPara)(int Handle, int* Standard, int* Brightness, int* Contrast, int* Saturation, int* Hue) = nullptr;
    int (*SetVideoPara)(int Handle, int Brightness, int Contrast, int Saturation, int Hue) = nullptr;
    // Brightness, contrast, saturation and hue ranges.
    std::array<TBoardRange, 4> Ranges{};

    // Video standard (0..4) -> the driver's code, -1: ignored. Nil call: the family writes
    // the standard itself (SendVideoStandard).
    int (*SetVideoStandard)(int Handle, int Standard) = nullptr;
    std::array<int8_t, 5> StandardCodes{-1, -1, -1, -1, -1};
    // The driver's standard code (0..4) -> the video standard, 0 unknown.
    std::array<uint8_t, 5> StandardsRead{};

    // No-signal language (0..3) -> the driver's code, -1: no call. Nil: no call at all.
    int (*SetLanguage)(int Handle, int Language) = nullptr;
    std::array<int8_t, 4> LanguageCodes{-1, -1, -1, -1};

    // Live preview: start (overlay argument, format argument) and stop.
    int (*StartVideoPreview)(int Handle, DSP_HWND Window, const DSP_RECT* Rect, int Overlay, int Format,
                             int Rate) = nullptr;
    int (*StopVideoPreview)(int Handle) = nullptr;
    bool PreviewOverlayAsFlag = false;  // overlay argument 1 / 0 instead of the overlay mode
    int32_t PreviewFormat = 0;          // format argument without / with an overlay
    int32_t PreviewFormatOverlay = 0;

    int (*StartVideoCapture)(int Handle) = nullptr;
    int (*StopVideoCapture)(int Handle) = nullptr;
    int (*StartMotionDetection)(int Handle) = nullptr;
    int (*StopMotionDetection)(int Handle) = nullptr;
    // Motion grid: cell size in pixels and columns x rows by video standard (0..4).
    int32_t MotionCell = 0;
    std::array<TBoardGrid, 5> MotionGrids{};

    // Stream packets: packet type -> frame kind, and the motion packet format (MOTION_PACKET_*;
    // see ProcessBoardMotion).
    bool (*PacketKind)(uint32_t PacketType, TFrameKind& Kind) = nullptr;
    uint8_t MotionMode = MOTION_PACKET_NONE;
};

class TVAC_Board : public TVAC_Abstract {
public:
    // Driver: the family's table (static, outlives the channel).
    TVAC_Board(void* Owner, uint8_t OverlayMode, const TBoardDriver& Driver);

    uint32_t GetNullHandle() const override;  // DSP_NULL_HANDLE
    // A result of 0 is a success. Otherwise the family's last-error numbers decide (both 0:
    // success); with no last-error call the code itself is the error number. A failure sets
    // fLastCallOk 0 and fLastError to message $1007 with the family's error text.
    bool CheckSDKResult(int32_t Code) override;
    // Starts (Mode >= 16 while off) or stops (Mode < 16 while on) the driver's preview; the
    // result is the new preview mode (0 when the start failed).
    uint8_t DoPreview(uint8_t Mode) override;
    bool DoCapture(bool On) override;
    // A live snapshot is the preview's picture, cut from the window's surface and scaled to
    // the channel's picture size, written under the name the base gives (the format follows
    // the extension); false when the base refuses or the file cannot be written. A playback
    // snapshot is the base's.
    bool CapturePicture(int32_t Kind, const std::string& Folder, std::string& FileName,
                        const std::string& Extension) override;
    // Starts / stops the board's motion detector (fDetectorRunning), the motion event's
    // enabled flag following a verified call; the result is that flag.
    bool DoMotionDetection(bool On) override;
    void InitMotionParams() override;
    void GetHardwareID(std::string& Id) override;
    uint32_t GetBoardType() override;
    void GetBoardInfo(std::array<uint8_t, 16>& Info) override;
    // The capability record, read once and cached (a cached 0 is read again).
    bool CapabilityByte0() override;
    bool CapabilityByte1() override;
    bool CapabilityByte2() override;
    bool ReadVideoParams() override;
    bool InitVideoParamRanges() override;
    // The base clamping, the driver's write, the read-back: True when it equals what was written.
    bool ApplyVideoParams() override;
    void SetVideoStandard(uint8_t Standard) override;
    void SetNoSignalLanguage(uint8_t Language) override;
    // Opens the driver channel, sizes the ring, reads the picture parameters once, sets PAL,
    // runs AfterOpen; unless live view only, sets the encoder frame rate (25 PAL, 30 NTSC)
    // and starts the board's motion detector.
    bool Open(int32_t SDKChannel) override;
    // ReleaseDriverChannel, then (on success) the base Close.
    bool Close() override;
    bool Reset() override;

    // The board's motion detector runs (started by Open).
    bool fDetectorRunning = false;

protected:
    int Handle() const { return static_cast<int>(fHandle); }

    // Reads board type and information record into fBoardModel / fBoardInfo once.
    bool ReadBoardInfo();
    // Reads them from the driver (ReadBoardInfo has checked the handle).
    virtual bool FetchBoardInfo();
    bool Capability(int Index);
    // Hands the standard (driver code Code) to the driver; True when taken.
    virtual bool SendVideoStandard(uint8_t Standard, int Code);
    // The family's steps after the standard is set at the open; False fails the open (the
    // step has then undone the driver channel itself).
    virtual bool AfterOpen(int32_t SDKChannel);
    // The driver calls that close the channel, verified; True when all succeeded. Default:
    // the close call, the preview and the encoder going with the channel.
    virtual bool ReleaseDriverChannel();

    // Stream-reading steps. The head's time is Time and its bytes 18 to 21 are 0.
    void StampHead(rtl::TDateTime Time);
    // A pushed packet (fPacketData, fPacketContext, fFrameHead.Size) that may be read.
    bool PushedPacketAcceptable() const;
    // The packet type's kind; an unknown type shows message $1009 and gives False.
    bool MapPacketType(uint32_t PacketType, TFrameKind& Kind);
    // Sets the head's kind and processes a motion packet (Data, fFrameHead.Size) at Time.
    void TakePacketKind(TFrameKind Kind, const void* Data, rtl::TDateTime Time);
    // Writes the head with Payload (nil: nothing is stored) into the ring and ends a direct
    // write; a frame that does not fit is dropped.
    void CommitFrame(const void* Payload);

    const TBoardDriver& fDriver;
};
