// TVACIP_HikVision: a channel of a second-family device (hk_net). As in the first family the
// library draws the live picture into the channel's panel and the device keeps the archive;
// the channel's picture configuration block carries its name, video standard and picture
// values. The channel has no sound, volume or pan-tilt-zoom of its own.
//
// Device channels are numbered from the device's first channel (byte 53 of the log-in
// block): the device channel of fChannelNo is that number + fChannelNo.
//
// Handles: fHandle2 holds the login handle while the channel is open, fHandle the live real
// play, fPlayPort the device's playback (null: -1).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ipdevices/TVACIP_Dahua.h"
#include "platform/netlib/hk_net.h"

class TVACIP_HikVision : public TVACIP_Abstract {
public:
    static constexpr size_t kBlockSize = 7752;

    TVACIP_HikVision(void* Owner, uint8_t OverlayMode);
    ~TVACIP_HikVision() override;

    void CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) override;
    uint8_t DoPreview(uint8_t Mode) override;
    void InitMotionParams() override;
    void GetHardwareID(std::string& Id) override;
    uint32_t GetBoardType() override;
    void SetCaption(const std::string& Caption) override;
    bool ReadVideoParams() override;
    bool InitVideoParamRanges() override;
    bool ApplyVideoParams() override;
    bool Open(int32_t SDKChannel) override;
    bool Close() override;
    bool IsOpen() override;
    bool CapturePicture(int32_t Kind, const std::string& Folder, std::string& FileName,
                        const std::string& Extension) override;
    bool PTZControl(int32_t Command, bool Flag, int32_t Param1, int32_t Param2, int32_t Value) override;
    bool ReadStream() override { return true; }
    // The device's motion detection is not switched from the station.
    bool DoMotionDetection(bool) override { return false; }
    void SetVideoStandard(uint8_t Standard) override { fVideoStandard = Standard; }

    // The device archive's record counts, searches and downloads (TVACIP_Records.cpp).
    int32_t CountRecords(rtl::TDateTime From, rtl::TDateTime To) override;
    bool SearchRecords(TChannelRecordsView* View, TProgressBarControl* Bar, TTextControl* Caption) override;
    int32_t ExportRecord(const TRecordEntry& Record, rtl::TDateTime& From, rtl::TDateTime& To, std::string& FileName,
                         TProgressBarControl* Bar, int32_t Flags) override;
    bool PlayBackPlay(const TRecordEntry& Record, TChannelPanel* Panel, rtl::TDateTime Time) override;
    bool PlayBackStop(bool ReleasePanel) override;
    bool PlayBackPause(bool On) override;
    bool GetPlayBackRate(int32_t& Rate, int32_t& Fps, int32_t& Min, int32_t& Max) override;
    bool PlayBackStep(int32_t Count) override;
    bool PlayBackRefresh() override;
    void SetPlayBackSpeed(int32_t Speed) override;
    bool GetPlayBackTime(rtl::TDateTime& Time, int32_t Tolerance = 0) override;

    // The device channel number (first channel + fChannelNo); the first channel is 1 while
    // the device's log-in block has none.
    int32_t DeviceChannel() const;
    // The request the live view hands to the library.
    NET_DVR_CLIENTINFO ClientRequest(int32_t LinkMode) const;
    const std::array<uint8_t, kBlockSize>& Block() const { return fBlock; }
    const TIPMotionSettings& MotionSettings() const { return fMotionSettings; }
    int32_t ShownStream() const { return fShownStream; }
    bool RealPlayRuns() const { return !IsNull(fHandle); }

private:
    bool Connected() const;
    int32_t Login() const;
    void StopRealPlay(bool Checked);

    // Device file names longer than a record entry holds, as the last search found them: the
    // download asks for a file by its whole name.
    struct TLongName {
        std::string Cut;
        rtl::TDateTime Begin = 0, End = 0;
        std::string Name;
    };
    std::vector<TLongName> fLongNames;
    std::string DeviceFileName(const TRecordEntry& Record) const;

    std::array<uint8_t, kBlockSize> fBlock{};
    int32_t fShownStream = -1;
    rtl::TDateTime fLastOsdTime = 0;
    TIPMotionSettings fMotionSettings;
};
