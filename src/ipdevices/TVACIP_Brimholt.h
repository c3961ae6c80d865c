// TVACIP_Brimholt: a channel of a third-family device (NetSDK). The library hands every
// received H.264 frame to a callback, so the channel records like a capture-board channel:
// it stamps each frame, maps its packet type to a frame kind, writes it into its frame ring
// while its record schedule holds a record mode, feeds the software motion detector and
// shows the picture through a port of the H.264 player on its own panel.
//
// Streams: the device record's "Stream" selects them: 0 main only, 1 second only, 2 main
// always and the second as well when the window calls for it, 3 one at a time, the one the
// window calls for. The main stream uses the device's first log-in (and, with "Stream" 1,
// the second stream too); the second stream uses its second log-in with 2 and 3.
//
// Threads: ReadStream runs on the library's thread (BhRealDataCallback); Open, Close,
// DoPreview and Poll on the main thread or the device's worker thread. What both sides
// share is atomic: the two real-play handles, the live state, the shown request, the live
// port, whether the player is fed, and the tracks' hand-over counts. Alarm messages are
// copied on the library's thread and handled on the main thread.
//
// Configuration: the device's configuration caches (titles, video blocks, title display,
// colours) are read and written under "BHSdkCS". Device texts are code page 1251; the
// channel's name is UTF-8, cut to 32 bytes at a character boundary.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <QImage>

#include "ipdevices/SysIPDevice.h"
#include "ipdevices/SysNet_BHv3054_1.h"
#include "ipdevices/TVACIP_Abstract.h"

// The parameter sets a stream's key frame carries (TBhStreamTrack::Flags).
constexpr uint16_t BH_TRACK_SPS = 0x01;
constexpr uint16_t BH_TRACK_PPS = 0x02;
constexpr uint16_t BH_TRACK_BOTH_SETS = BH_TRACK_SPS | BH_TRACK_PPS;

// The live view's state (fLiveState): a switch between the streams waits for the new stream's
// key frame; the port waits for a key frame; playing.
constexpr int32_t BH_LIVE_SWITCHING = -1;
constexpr int32_t BH_LIVE_WAIT_KEY = 0;
constexpr int32_t BH_LIVE_PLAYING = 1;

// Frame tracking of one stream. Times are integer milliseconds of the station's date-time
// (rtl::DateTimeToMs); Fed is handed between the streams during a stream switch.
struct TBhStreamTrack {
    uint16_t Flags = 0;  // BH_TRACK_* seen
    int32_t FrameNo = 0;
    std::atomic<int32_t> Fed{0};
    int64_t KeyTime = 0;
    uint32_t KeyTick = 0;
    int64_t LastTime = 0;
    // Everything but LastTime.
    void Clear() {
        Flags = 0;
        FrameNo = 0;
        Fed.store(0);
        KeyTime = 0;
        KeyTick = 0;
    }
};

// The motion grid a channel block may set: rows 0 to 64 (the row masks hold 64), columns 0
// to 32.
constexpr int32_t kBhMaxMotionRows = 64;
constexpr int32_t kBhMaxMotionColumns = 32;

class TVACIP_Brimholt : public TVACIP_Abstract {
public:
    TVACIP_Brimholt(void* Owner, uint8_t OverlayMode = 0);
    ~TVACIP_Brimholt() override;

    // --- streams ---------------------------------------------------------------------------
    bool Open(int32_t SDKChannel) override;
    bool Close() override;
    uint8_t DoPreview(uint8_t Mode) override;
    uint8_t Poll() override;
    bool ReadStream() override;
    bool UpdateZoom(int32_t Kind, bool Prepare) override;

    // --- configuration and media ---------------------------------------------------------------
    void CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) override;
    bool DoMotionDetection(bool On) override { return On; }
    void InitMotionParams() override;
    void GetHardwareID(std::string& Id) override;
    uint32_t GetBoardType() override;
    void SetCaption(const std::string& Caption) override;
    bool ReadVideoParams() override;
    bool InitVideoParamRanges() override;
    bool ApplyVideoParams() override;
    void SetVolume(int32_t Value) override;
    bool InitVolumeRange() override;
    bool CapturePicture(int32_t Kind, const std::string& Folder, std::string& FileName,
                        const std::string& Extension) override;
    bool DumpStream(int32_t Kind, const std::string& Folder, std::string& FileName,
                    const std::string& Extension) override;
    bool SetSound(int32_t Kind) override;
    bool PTZControl(int32_t Command, bool Flag, int32_t Param1, int32_t Param2, int32_t Value) override;
    bool RefreshConfig() override { return ReadVideoParams(); }

    // The device archive's record counts, searches and downloads (TVACIP_Records.cpp; source 0:
    // the local archive's).
    int32_t CountRecords(rtl::TDateTime From, rtl::TDateTime To) override;
    bool SearchRecords(TChannelRecordsView* View, TProgressBarControl* Bar, TTextControl* Caption) override;
    int32_t ExportRecord(const TRecordEntry& Record, rtl::TDateTime& From, rtl::TDateTime& To, std::string& FileName,
                         TProgressBarControl* Bar, int32_t Flags) override;
    // The position callback the library wants with a download; it does nothing.
    static void BhDownloadPosCallback(int32_t Handle, uint32_t Total, uint32_t Downloaded, intptr_t User);
    // --- remote playback (source 1; source 0 plays the local archive) ---------------------------
    bool PlayBackPlay(const TRecordEntry& Record, TChannelPanel* Panel, rtl::TDateTime Time) override;
    bool PlayBackStop(bool ReleasePanel) override;
    bool PlayBackPause(bool On) override;
    bool GetPlayBackRate(int32_t& Rate, int32_t& Fps, int32_t& Min, int32_t& Max) override;
    bool PlayBackStep(int32_t Count) override;
    bool PlayBackRefresh() override;
    void SetPlayBackSpeed(int32_t Speed) override;
    bool GetPlayBackTime(rtl::TDateTime& Time, int32_t Tolerance = 0) override;
    // Library thread: the record's end posts the stop to the main thread; the packets feed the
    // playback port from the first sequence parameter set on.
    static void BhPlaybackEndCallback(int32_t Handle, uint32_t Total, uint32_t Downloaded, intptr_t User);
    static int32_t BhPlaybackDataCallback(int32_t Handle, const PACKET_INFO_EX* Packet, intptr_t User);
    // The playback's clock state: last stamp and frame, the frame at that stamp, repeats.
    struct TBhPlayState {
        uint32_t LastStamp = 0;
        uint32_t BaseFrame = 0;
        uint32_t LastFrame = 0;
        int32_t Repeats = 0;
        uint32_t BufferSize = 0;
    };
    TBhPlayState fBhPlay;
    std::atomic<bool> fSpsSeen{false};
    std::atomic<int32_t> fBhPlayHandle{0};
    bool PlaybackPortOpen() const;
    void ReleasePlaybackPort();

    // Bytes per second of an H.264 stream of Width x Height.
    static int32_t EstimateStreamBytes(int32_t Width, int32_t Height);
    // The one-channel camera's title bitmap of Text (1 bit per pixel, 24 lines; the logo of
    // the program folder at the left when there is one) and the bytes sent for it.
    static QImage TitleBitmap(const std::string& Text, int32_t* FontHeight = nullptr);
    static std::vector<uint8_t> TitleBitmapBytes(const QImage& Bitmap);

    // The stand-in's callbacks (library and player threads).
    static int32_t BhRealDataCallback(int32_t Handle, const PACKET_INFO_EX* Frame, intptr_t User);
    static int32_t BhAlarmMessageCallback(int32_t Login, char* Message, uint32_t Length, intptr_t User);
    static void PlayerDrawCallback(int32_t Port, void* DC, void* User);
    static void PlayerDisplayCallback(int32_t Port, int32_t Width, int32_t Height, uint32_t Stamp, void* User);

    TIPD_Brimholt* Device() const;

    H264_DVR_CLIENTINFO fMainRequest{};
    H264_DVR_CLIENTINFO fSubRequest{};
    std::atomic<const H264_DVR_CLIENTINFO*> fShownRequest{nullptr};
    TBhStreamTrack fMainTrack;
    TBhStreamTrack fSubTrack;
    std::atomic<int32_t> fLivePort{-1};
    std::atomic<int32_t> fPlaybackPort{-1};
    std::atomic<int32_t> fLiveState{BH_LIVE_WAIT_KEY};
    uint8_t fColourPeriod = 0;

    // The real-play handles as the library thread reads them (fHandle and fHandle2 mirror
    // them for the channel model).
    uint32_t MainHandle() const { return fMainHandle.load(); }
    uint32_t SubHandle() const { return fSubHandle.load(); }

private:
    void SetMainHandle(uint32_t H);
    void SetSubHandle(uint32_t H);
    // Starts the stream of Request with Login; its handle, or 0.
    uint32_t StartStream(int32_t Login, const H264_DVR_CLIENTINFO& Request);
    void StopStream(uint32_t Handle, bool Check);
    void ReleaseLivePort(bool StopFirst);
    bool DeviceReady() const;
    // The window calls for the main stream.
    bool WantsMain(int32_t WindowWidth);

    std::atomic<uint32_t> fMainHandle{0};
    std::atomic<uint32_t> fSubHandle{0};
    // Whether frames may go to the player (the live view is on with a port).
    std::atomic<bool> fFeedOn{false};
    // Settings read at Open for the library thread: the device's "Stream" and "EnSMDMain".
    std::atomic<uint8_t> fStreamMode{0};
    std::atomic<bool> fSMDMain{false};
    // The live stream dump, written on the library thread while it is on.
    std::atomic<bool> fDumpOn{false};
    std::mutex fDumpLock;
    // The current frame and its handle (one ReadStream).
    const PACKET_INFO_EX* fFrame = nullptr;
    uint32_t fFrameHandle = 0;
    uint32_t fBoardType = 0;
    bool fNewPort = false;
};

// Makes the channels of a third-family device.
TIPChannelClass BrimholtChannels();

// An alarm or motion message of a third-family device as the main thread handles it: the
// device with the login handle, its channel with the channel number; event 1 alarm input,
// 4 to 6 motion; status 0 begins the event at Time (and queues the channel's first
// pan-tilt-zoom link line as a preset request), any other status ends it.
struct TBhAlarm {
    int32_t Login = 0;
    int32_t Channel = 0;
    int32_t Event = 0;
    int32_t Status = 0;
    rtl::TDateTime Time = 0;
};
void OnBhAlarm(const TBhAlarm& Alarm);
