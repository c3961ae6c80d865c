// TVACIP_Dahua: a channel of a first-family device (dh_net). The library draws the live
// picture itself into the channel's panel, so the station receives no live frames from it;
// the channel's configuration block (title and colour periods) carries its name and picture
// values, and the device keeps its archive (played back into a channel window).
//
// Handles: fHandle2 holds the device's login handle while the channel is open (IsOpen follows
// it), fHandle the live real play while it runs, fPlayPort the device's playback.
//
// Texts: the device holds code page 1251; the station UTF-8 (converted with iconv here).
//
// Threads: every operation runs on the main thread or on the device's worker thread; the
// position callback of a playback runs on the library's thread and only posts the end of
// the playback to the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ipdevices/TVACIP_Abstract.h"

// The motion detector settings the first two families keep per channel.
struct TIPMotionSettings {
    int32_t Count = 0;
    std::array<int32_t, 6> Values{};
};

// Title fields of the device blocks (32 bytes of code page 1251).
namespace iptitle {
constexpr size_t kSize = 32;
constexpr uint8_t kMark = 208;  // written after each byte of 128 or more
// The name of a title field: bytes from the start, a zero byte followed by a non-zero one
// skipped, two zero bytes in a row end it, at most 30 bytes looked at (8- and 16-bit titles
// read the same); UTF-8.
std::string Read(const uint8_t* Field);
// Clears the field and writes Name (UTF-8) in code page 1251, each byte of 128 or more
// followed by the mark, in at most 31 bytes: a character whose pair does not fit is left
// out, so nothing is written past the field and no byte is parted from its mark.
void Write(uint8_t* Field, const std::string& Name);
}  // namespace iptitle

class TVACIP_Dahua : public TVACIP_Abstract {
public:
    static constexpr size_t kBlockSize = 340;
    static constexpr size_t kPeriodsOfs = 180;
    static constexpr size_t kPeriodSize = 36;

    TVACIP_Dahua(void* Owner, uint8_t OverlayMode);
    ~TVACIP_Dahua() override;

    void CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) override;
    uint8_t DoPreview(uint8_t Mode) override;
    void InitMotionParams() override;
    void GetHardwareID(std::string& Id) override;
    uint32_t GetBoardType() override;
    void SetCaption(const std::string& Caption) override;
    bool ReadVideoParams() override;
    bool InitVideoParamRanges() override;
    bool ApplyVideoParams() override;
    void SetVolume(int32_t Value) override;
    bool InitVolumeRange() override;
    bool Open(int32_t SDKChannel) override;
    bool Close() override;
    bool IsOpen() override;
    bool CapturePicture(int32_t Kind, const std::string& Folder, std::string& FileName,
                        const std::string& Extension) override;
    bool SetSound(int32_t Kind) override;
    bool PTZControl(int32_t Command, bool Flag, int32_t Param1, int32_t Param2, int32_t Value) override;
    bool RefreshConfig() override;
    bool ReadStream() override { return true; }
    // The device's motion detection is not switched from the station.
    bool DoMotionDetection(bool) override { return false; }
    void SetVideoStandard(uint8_t Standard) override { fVideoStandard = Standard; }

    // The device archive's record counts, searches and downloads (TVACIP_Records.cpp).
    int32_t CountRecords(rtl::TDateTime From, rtl::TDateTime To) override;
    bool SearchRecords(TChannelRecordsView* View, TProgressBarControl* Bar, TTextControl* Caption) override;
    int32_t ExportRecord(const TRecordEntry& Record, rtl::TDateTime& From, rtl::TDateTime& To, std::string& FileName,
                         TProgressBarControl* Bar, int32_t Flags) override;
    // Remote playback of the device's records.
    bool PlayBackPlay(const TRecordEntry& Record, TChannelPanel* Panel, rtl::TDateTime Time) override;
    bool PlayBackStop(bool ReleasePanel) override;
    bool PlayBackPause(bool On) override;
    bool GetPlayBackRate(int32_t& Rate, int32_t& Fps, int32_t& Min, int32_t& Max) override;
    bool PlayBackStep(int32_t Count) override;
    void SetPlayBackSpeed(int32_t Speed) override;
    bool GetPlayBackTime(rtl::TDateTime& Time, int32_t Tolerance = 0) override;
    bool SetPlayBackTime(rtl::TDateTime Time) override;

    // The active colour period (1, then 0) of the block at Now's time of day; -1 for none.
    int ActiveColourPeriod(rtl::TDateTime Now) const;
    // The period's begin and end (hour 24 = 23:59:59) contain the time of day.
    static bool PeriodActive(const uint8_t* Period, rtl::TDateTime Now);
    const std::array<uint8_t, kBlockSize>& Block() const { return fBlock; }
    const TIPMotionSettings& MotionSettings() const { return fMotionSettings; }
    int32_t ShownStream() const { return fShownStream; }
    bool RealPlayRuns() const { return !IsNull(fHandle); }
    const std::string& PausePicture() const { return fPausePicture; }
    bool PausePictureTaken() const { return fPausePictureTaken; }
    // The clock the channel reads (tests set their own).
    rtl::TDateTime (*fClock)() = nullptr;

private:
    bool Connected() const;
    int32_t Login() const;
    int32_t WindowWidth() const;
    rtl::TDateTime Now() const;
    void StopRealPlay(bool Checked);
    // Takes the pause picture of the playback into "dh%d" (fIndex).
    void TakePausePicture();

    std::array<uint8_t, kBlockSize> fBlock{};
    int32_t fShownStream = -1;
    std::string fPausePicture;
    bool fPausePictureTaken = false;
    rtl::TDateTime fLastOsdTime = 0;
    rtl::TDateTime fPlayStart = 0;  // the time the device's playback started from
    TIPMotionSettings fMotionSettings;
};

// The first family's position callback (library thread): at the end (played = total) the
// channel at place User of the channel list stops that playback, on the main thread.
void DhPlaybackPosCallback(int32_t Handle, uint32_t Total, uint32_t Played, intptr_t User);
// Main thread: the channel at Place stops its playback when Handle still plays there.
void StopRemotePlaybackAt(int32_t Place, uint32_t Handle);
