// TVAC_Abstract: one video channel of the station, whatever its source (a capture-board
// channel or an IP-device channel). Every other part of the station handles a camera only
// through this class.
//
// Numbers: fIndex is the channel's place in the channel list (-1 until the channel list
// adds it); fIniIndex its settings number, the number of its "Channel %.4d" section, its
// channel number in the archive files and the key of its schedule assignment (-1 until
// RegisterChannel finds it).
//
// Construction: a concrete class is made with TVAC_Abstract::Create<T>(args...), which runs
// the constructor and then AfterConstruction(): the handle and port fields take the class's
// GetNullHandle, InitMotionParams runs, and the event sources are switched on (motion,
// alarm) or off (software motion, manual). A class constructed with plain `new` must call
// AfterConstruction() itself before use.
//
// Destruction: the base destructor closes an open channel with the base Close and then
// frees the event sources and the frame ring. A class whose Close does more (driver calls)
// must call Close() in its own destructor. The ring must have no other client by then (the
// archive engine releases it first).
//
// Null handle: every handle and port field holds GetNullHandle() when it holds nothing (0
// here, -1 for capture-board classes); an operation that needs a handle or port does
// nothing while the field holds it (ports are compared as 32-bit values).
//
// Abstract operations have a body that raises EAbstractError, so a class that cannot reach
// a call need not supply it (the board classes leave GetHardwareID abstract).
//
// Threads: the channel is used from the main thread (user interface, timers) and from the
// driver or library callback threads (ReadStream, the events). The state word and the
// fields both sides write (fFrameTime, fLastCallOk, fNoDataTicks, fPreviewFlags, the
// playback counters and clock) are atomic; the state word changes only through SetEventBit
// (fetch-or / fetch-and). The event counters have their own lock ("GlobalEventLockData",
// TEventControl.h), the ring its own (TFrameBuffer.h). The other fields belong to the main
// thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "channels/TChannelArchive.h"
#include "channels/TEventControl.h"
#include "channels/TEventMotionSoft.h"
#include "channels/TFrameBuffer.h"
#include "channels/TRecordEntry.h"
#include "channels/TVideoParam.h"
#include "core/TSchedule.h"
#include "core/TTerMemRegistry.h"
#include "platform/rtl/FilePtr.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TDateTime.h"

// Raised by an operation the class does not implement.
class EAbstractError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// A window handle is the id of a video surface (0: none).
using TWindowHandle = int32_t;

// A channel's own video panel (made by IP channels; the user interface implements it).
class TChannelPanel {
public:
    virtual ~TChannelPanel() = default;
    virtual TWindowHandle WindowHandle() const = 0;
    // Placement and looks, used by the live view and the zoom (defaults: nothing).
    enum TCursorKind { crDefault, crSizeAll };
    virtual bool HasParent() const { return false; }
    virtual void SetVisible(bool) {}
    virtual void SetBounds(const TRect&) {}
    virtual void SetCursor(TCursorKind) {}
};

// A channel's digital zoom of its live or playback picture (stepped by ZoomPreview).
struct TZoomState {
    uint8_t Busy = 0;
    int32_t PanX = 0, PanY = 0;
    int32_t ViewWidth = 0, ViewHeight = 0;
    int32_t MouseX = 0, MouseY = 0;
    int32_t AnchorX = 0, AnchorY = 0;
    int32_t Zoom = 0;  // magnification (Zoom + 100) %, 0 = none
    int32_t AppliedZoom = 0;
    int32_t PictureWidth = 0, PictureHeight = 0;
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Channel state word bits (fState).
constexpr uint32_t CHST_SCHED_NONE = 0x01;        // the quarter hour's slot holds no mode
constexpr uint32_t CHST_SCHED_CONTINUOUS = 0x02;
constexpr uint32_t CHST_SCHED_MANUAL = 0x04;
constexpr uint32_t CHST_SCHED_MOTION = 0x08;
constexpr uint32_t CHST_SCHED_ALARM = 0x10;
constexpr uint32_t CHST_SCHED_MASK = 0x1F;
constexpr uint32_t CHST_RECORDING = 0x200;       // the archive engine records this channel
constexpr uint32_t CHST_PTZ_MOVING = 0x2000;
constexpr uint32_t CHST_MOTION = 0x10000;
constexpr uint32_t CHST_ALARM = 0x20000;
constexpr uint32_t CHST_MANUAL = 0x40000;
constexpr uint32_t CHST_MOTION_SOFT = 0x80000;
constexpr uint32_t CHST_JOYSTICK = 0x100000;
constexpr uint32_t CHST_CLEAR = 0x80000000u;     // SetEventBit: clear the given bits

// Live-view modes (fPreviewMode): below 16 off (8: off with the own panel hidden), 16 and
// above on; IP channels use 32 main stream, 64 second stream, 2 the no-connection view. The
// camera grid names the off modes 1 (no video), 2 (no connection) and 4 (stream off).
constexpr uint8_t PREVIEW_OFF = 0;
constexpr uint8_t PREVIEW_NOVIDEO = 1;
constexpr uint8_t PREVIEW_STREAM_OFF = 4;
constexpr uint8_t PREVIEW_OFF_HIDDEN = 8;
constexpr uint8_t PREVIEW_ON = 16;
constexpr uint8_t PREVIEW_IP_MAIN = 32;
constexpr uint8_t PREVIEW_IP_SECOND = 64;
constexpr uint8_t PREVIEW_IP_NOCONNECT = 2;

// Video overlay modes of a board channel (fOverlayMode, InitBoards).
constexpr uint8_t OVERLAY_MODE_OFF = 0;
constexpr uint8_t OVERLAY_MODE_ON = 1;

// The picture an operation works on: the Kind of ZoomPreview, UpdateZoom, CapturePicture,
// DumpStream and SetSound (0 there: none, the sound or dump off). The zoom kinds are also the
// bits of fZoomKinds.
constexpr int32_t VIEW_NONE = 0;
constexpr int32_t VIEW_LIVE = 1;
constexpr int32_t VIEW_PLAYBACK = 2;

// Steps of ZoomPreview: clear the zoom state, zoom in, zoom out, back to no zoom, follow the
// pointer at the zoom in force.
constexpr int32_t ZOOM_CLEAR = 0;
constexpr int32_t ZOOM_IN = 1;
constexpr int32_t ZOOM_OUT = 2;
constexpr int32_t ZOOM_RESET = 3;
constexpr int32_t ZOOM_FOLLOW = 4;

// Play states of a channel's playback (fPlayState): none, stopped, playing, paused, stepping
// frame by frame. The records view's play states use the same numbers.
constexpr uint8_t PLAY_NONE = 0;
constexpr uint8_t PLAY_STOPPED = 1;
constexpr uint8_t PLAY_PLAYING = 2;
constexpr uint8_t PLAY_PAUSED = 3;
constexpr uint8_t PLAY_STEPPING = 4;

// Overlay option bits (fOSDOptions).
constexpr uint32_t OSD_SCHEDULE_ICON = 0x01;
constexpr uint32_t OSD_STATE_ICONS = 0x02;  // the state bits $100-$2000
constexpr uint32_t OSD_EVENT_ICON = 0x04;
constexpr uint32_t OSD_JOYSTICK_ICON = 0x08;
constexpr uint32_t OSD_RING_BAR = 0x10;  // how full the frame ring is
constexpr uint32_t OSD_GRID_LINES = 0x20;
constexpr uint32_t OSD_DETECTION_AREA = 0x40;
constexpr uint32_t OSD_MOTION_SOFT = 0x100;  // the software motion detector draws itself instead of the grid
constexpr uint32_t OSD_ICONS = OSD_SCHEDULE_ICON | OSD_STATE_ICONS | OSD_EVENT_ICON | OSD_JOYSTICK_ICON;
constexpr uint32_t OSD_DEFAULT = OSD_SCHEDULE_ICON | OSD_STATE_ICONS | OSD_EVENT_ICON | OSD_RING_BAR;  // $17
// The motion page's preview: the board's grid bits ($20, $40, $80), with OSD_MOTION_SOFT for
// the software detector.
constexpr uint32_t OSD_MOTION_BOARD = 0xE0;
constexpr uint32_t OSD_MOTION_SOFTWARE = OSD_MOTION_BOARD | OSD_MOTION_SOFT;
// Overlay option bit of a channel that may be panned, tilted and zoomed.
constexpr uint32_t OSD_PTZ_MARK = 0x100;

// The archive a channel plays, searches and exports from (fSource: none, the station's own,
// the device's) and each one's bit in fSourceMask (the bit of source n is 1 << n).
constexpr int32_t SOURCE_NONE = -1;
constexpr int32_t SOURCE_LOCAL = 0;
constexpr int32_t SOURCE_DEVICE = 1;
constexpr uint16_t SOURCE_MASK_LOCAL = 1u << SOURCE_LOCAL;
constexpr uint16_t SOURCE_MASK_DEVICE = 1u << SOURCE_DEVICE;

// Commands of PTZControl: whether the channel may be panned, tilted and zoomed; the moves and
// lens steps (PTZCMD_UP to PTZCMD_LAST_MOVE); the presets.
constexpr int32_t PTZCMD_CAN_MOVE = 1;
constexpr int32_t PTZCMD_UP = 2;
constexpr int32_t PTZCMD_DOWN = 3;
constexpr int32_t PTZCMD_LEFT = 4;
constexpr int32_t PTZCMD_RIGHT = 5;
constexpr int32_t PTZCMD_LEFT_UP = 6;
constexpr int32_t PTZCMD_LEFT_DOWN = 7;
constexpr int32_t PTZCMD_RIGHT_UP = 8;
constexpr int32_t PTZCMD_RIGHT_DOWN = 9;
constexpr int32_t PTZCMD_ZOOM_OUT = 10;
constexpr int32_t PTZCMD_ZOOM_IN = 11;
constexpr int32_t PTZCMD_FOCUS_NEAR = 12;
constexpr int32_t PTZCMD_FOCUS_FAR = 13;
constexpr int32_t PTZCMD_LAST_MOVE = 15;
constexpr int32_t PTZCMD_SET_PRESET = 19;
constexpr int32_t PTZCMD_DELETE_PRESET = 20;
constexpr int32_t PTZCMD_GOTO_PRESET = 21;

// Video standards of a channel (fVideoStandard): not set, NTSC, PAL, SECAM (a family's third).
constexpr uint8_t VSTD_NONE = 0;
constexpr uint8_t VSTD_NTSC = 1;
constexpr uint8_t VSTD_PAL = 2;
constexpr uint8_t VSTD_SECAM = 4;

// Flags of ExportRecord: only the export file name; the device's high download speed; nothing.
constexpr int32_t EXPORT_NAME_ONLY = 0x01;
constexpr int32_t EXPORT_HIGH_SPEED = 0x02;
constexpr int32_t EXPORT_NOTHING = 0x08;

// Groups of SaveIniParams / LoadIniParams.
constexpr int32_t INI_PICTURE = 0x01;
constexpr int32_t INI_NAMES = 0x02;
constexpr int32_t INI_SCHEDULE = 0x10;
constexpr int32_t INI_PTZLINK = 0x20;
constexpr int32_t INI_PRESENTATION = 0x40;
constexpr int32_t INI_MOTIONSOFT = 0x80;
constexpr int32_t INI_ALL = -1;

// The highest settings number + 1.
constexpr int MaxChannelSections = 2048;
// Zone keys "MDSZone01".."MDSZone32".
constexpr int MaxSoftMotionZones = 32;

class TVAC_Abstract {
public:
    // Makes a concrete channel and completes its construction.
    template <class T, class... A>
    static std::unique_ptr<T> Create(A&&... args) {
        std::unique_ptr<T> c(new T(std::forward<A>(args)...));
        c->AfterConstruction();
        return c;
    }

    // Owner: the channel list or the IP device (not used by the base class).
    TVAC_Abstract(void* Owner, uint8_t OverlayMode);
    virtual ~TVAC_Abstract();
    TVAC_Abstract(const TVAC_Abstract&) = delete;
    TVAC_Abstract& operator=(const TVAC_Abstract&) = delete;

    // The construction steps that need the concrete class (run once).
    void AfterConstruction();

    // --- Non-virtual operations --------------------------------------------------------------
    // Positive Bits are ORed into the state word; a negative value (high bit set) clears
    // every bit of the argument, the high bit included. Atomic.
    void SetEventBit(int32_t Bits);
    void SetEventBit(uint32_t Bits) { SetEventBit(static_cast<int32_t>(Bits)); }
    uint32_t State() const { return fState.load(); }

    // The settings number: fIniIndex when known; else the lowest "Channel %.4d" section that
    // is missing (then made with "HID" = the hardware identifier and saved) or that holds
    // the identifier as "HID". -1 for an empty identifier, and -1 (traced) when all 2048
    // sections hold other identifiers.
    int16_t RegisterChannel();

    // Picture-parameter setters, in the order of fVideoParams: nothing when Value equals the
    // parameter's value, the parameter is unsupported or Value lies outside Min..Max; else
    // stores it and runs ApplyVideoParams, putting the old value back when it refuses.
    void SetBright(int32_t Value);
    void SetContrast(int32_t Value);
    void SetSaturution(int32_t Value);
    void SetHue(int32_t Value);
    void SetGain(int32_t Value);
    void SetWhiteBalance(int32_t Value);
    void SetSharpHorizontal(int32_t Value);
    void SetSharpVertical(int32_t Value);
    // The setter of parameter Index (TVideoParamIndex).
    void SetVideoParam(int Index, int32_t Value);

    // The channel's section "Channel %.4d" by groups (INI_*): false without a settings
    // number; saving into a missing section writes nothing and answers true.
    bool SaveIniParams(uint16_t Flags);
    bool LoadIniParams(int32_t Flags);

    // "PTZLink": items separated by "#"; the text form has one item per line (CR LF).
    void GetPTZLinkText(std::string& Text) const;
    void SetPTZLinkText(const std::string& Text);
    void GetPTZLinkLine(int Index, std::string& Text) const;

    // Hangs the schedule in force of a kind (0 recording, 1 presentation) on the channel: the
    // record of the live schedule copy, or nil for none. The kind's ID ("SchID" / "SchIDPr")
    // follows it (the record's ID, -1 for none), so a schedule given to the channel in the
    // setup is in force at once and the channel's own saving writes what the schedules saved.
    void SetScheduleInForce(int Kind, const TScheduleRecord* Record);

    // --- Virtual operations, in slot order ------------------------------------------------------
    // Base: clears fMainFormats, fSubFormats and both format-code tables; leaves the
    // outputs untouched.
    virtual void CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor);
    virtual uint32_t GetNullHandle() const;                // 0
    virtual bool CheckSDKResult(int32_t Code);             // abstract
    virtual uint8_t DoPreview(uint8_t Mode);               // abstract; returns the new fPreviewMode
    virtual bool DoCapture(bool On);                       // True
    virtual bool DoMotionDetection(bool On);               // abstract
    virtual void InitMotionParams();                       // abstract; run by AfterConstruction
    virtual void GetHardwareID(std::string& Id);           // abstract
    virtual void GetSysName(std::string& Name);            // fName
    virtual void GetCaption(std::string& Caption);         // fName
    virtual int32_t GetViewStream(int32_t WindowWidth);    // 0
    virtual uint32_t GetBoardType();                       // abstract
    virtual void GetBoardInfo(std::array<uint8_t, 16>& Info);  // abstract
    virtual bool CapabilityByte0();                        // abstract
    virtual bool CapabilityByte1();                        // abstract
    virtual bool CapabilityByte2();                        // abstract
    virtual bool IsFullSizePreview();                      // abstract
    virtual TWindowHandle GetWindowHandle();               // own panel's handle, else fWindow
    virtual bool IsLinked();                               // False
    virtual void SetCaption(const std::string& Caption);   // stores it in fName (32 bytes)
    // Live view on/off and placement. Base: runs DoPreview when the mode changes (or bit
    // $10000000 of fPreviewFlags asks for a run) and stores its result / the rectangle;
    // the live-view operations of the channel model complete them.
    virtual void SetPreview(uint8_t Mode);
    virtual void SetPreviewRect(const TRect& Rect);
    // When the handle (rate) changes: DoPreview(PREVIEW_OFF), store, DoPreview(previous mode).
    virtual void SetWindowHandle(TWindowHandle Window);
    virtual void SetPreviewRate(int32_t Rate);
    // Off: fCapturing := not DoCapture(False); on (only while fFrameRate > 0):
    // fCapturing := DoCapture(True). Nothing when On equals fCapturing.
    virtual void SetCapture(bool On);
    // Nothing when On equals the motion event's enabled flag or the channel is not open;
    // else DoMotionDetection.
    virtual void SetMotionDetection(bool On);
    // Speed -3..3 (powers of two of normal speed); other values raise.
    virtual void SetPlayBackSpeed(int32_t Speed);
    virtual bool ReadVideoParams();                        // IsOpen
    virtual bool InitVideoParamRanges();                   // IsOpen
    // Base: False when not open; clamps every supported value into Min..Max, any correction
    // making the result False.
    virtual bool ApplyVideoParams();
    // Sound volume and its range. Base: nothing / False (the live-view operations and the
    // families supply them).
    virtual void SetVolume(int32_t Value);
    virtual bool InitVolumeRange();
    virtual void SetVideoStandard(uint8_t Standard);       // abstract; VSTD_*
    virtual void SetNoSignalLanguage(uint8_t Language);    // stores it
    virtual bool UpdateZoom(int32_t Kind, bool Prepare);   // Kind's bit in fZoomKinds
    // The record schedule's slot of fFrameTime's quarter hour; sets the schedule bits of the
    // state word from it. 0 without a schedule or frame time.
    virtual uint16_t GetScheduleFlags();
    // The presentation schedule's slot (no state bit touched).
    virtual uint16_t GetPresentationFlags();
    // fSourceMask, without the local archive while no record schedule is set.
    virtual uint16_t GetSourceMask();
    // Refuses (message $1001) when open or the number is negative; else stores it in
    // fSDKChannel. Always sets fNoDataTicks to -1.
    virtual bool Open(int32_t SDKChannel);
    // Frees the dump files, forgets the driver channel, handles and board data; returns
    // whether the channel was open.
    virtual bool Close();
    virtual bool IsOpen();                                 // a handle holds a value
    virtual bool Reset();                                  // False (message $1004) unless opened once
    virtual uint8_t Poll();                                // 0
    virtual bool ReadStream();                             // abstract
    // Snapshots, raw stream dumps and sound of the live (1) or playback (2) picture. Base:
    // False (the live-view operations and the families supply them).
    virtual bool CapturePicture(int32_t Kind, const std::string& Folder, std::string& FileName,
                                const std::string& Extension);
    virtual bool DumpStream(int32_t Kind, const std::string& Folder, std::string& FileName,
                            const std::string& Extension);
    virtual bool SetSound(int32_t Kind);
    // True when Source is SOURCE_LOCAL or SOURCE_DEVICE and offered by GetSourceMask; fSource
    // becomes it, else SOURCE_NONE.
    virtual bool SelectSource(int32_t Source);
    // --- Local archive playback, record counts, searches and export (TVAC_Playback.cpp) ----
    // One frame from the archive engine's feed. Size >= 0: Data goes to the player; the
    // result is the player's free room (buffer size - bytes queued), negated when the frame
    // was refused (no Data, no port, no room). Size < 0: the record's end; 0.
    virtual int32_t PlayBackInput(const void* Data, uint16_t Kind, rtl::TDateTime Time, int32_t Size);
    // Records of the channel in From..To (To = 0: whether the day of From has any).
    virtual int32_t CountRecords(rtl::TDateTime From, rtl::TDateTime To);
    // Flags bit 0: only the export file name (FileName holds the folder and receives the
    // name; From and To receive the exported period); bit 3: nothing. Otherwise the export
    // itself. 0 on success, -1 (or the engine's error code) on failure.
    virtual int32_t ExportRecord(const TRecordEntry& Record, rtl::TDateTime& From, rtl::TDateTime& To,
                                 std::string& FileName, TProgressBarControl* Bar, int32_t Flags);
    // The program folder's sub-folder Name ("" when Name is empty or the folder is missing).
    virtual void GetPlayerFolder(const std::string& Name, std::string& Folder);
    // Joins the view and loads the channel's records of the view's period into it.
    virtual bool SearchRecords(TChannelRecordsView* View, TProgressBarControl* Bar, TTextControl* Caption);
    // Plays one record in Panel from Time.
    virtual bool PlayBackPlay(const TRecordEntry& Record, TChannelPanel* Panel, rtl::TDateTime Time);
    virtual bool PlayBackStop(bool ReleasePanel);
    virtual bool PlayBackPause(bool On);
    virtual bool GetPlayBackRate(int32_t& Rate, int32_t& Fps, int32_t& Min, int32_t& Max);
    virtual bool PlayBackStep(int32_t Count);
    // The playback clock: True with Time := fPlayClock while a playback port runs (state 2,
    // 3 or 4) and fPlayBegin - Tolerance <= clock <= fPlayEnd + max(Tolerance, 1000) ms (the
    // clock of a record's last picture stands at the end of its last second).
    virtual bool GetPlayBackTime(rtl::TDateTime& Time, int32_t Tolerance = 0);
    virtual bool SetPlayBackTime(rtl::TDateTime Time);
    virtual bool PlayBackRefresh();
    // Plays the interval From..To record after record; PlayBackTick paces it.
    virtual bool PlayBackStart(TChannelPanel* Panel, rtl::TDateTime From, rtl::TDateTime To);
    virtual int32_t PlayBackTick(int32_t Seconds);
    // Clears the PTZ-moving state bit when Flag is set; False.
    virtual bool PTZControl(int32_t Command, bool Flag, int32_t Param1, int32_t Param2, int32_t Value);

    // Digital zoom of the live (Kind 1) or playback (Kind 2) picture. Step 0 clear, 1 in,
    // 2 out, 3 reset, 4 pan. False when the kind is not zoomable, a step runs, the view hook
    // refuses, or the view would have no width or height (the state is then left as it was).
    bool ZoomPreview(int32_t Kind, int32_t Step);
    // fOSDText := Text with CR turned into LF and empty lines removed.
    void SetOSDText(const std::string& Text);
    // A copy of fOSDText for the overlay, which reads it on a library thread.
    std::string OSDTextCopy() const;

    // --- Fields --------------------------------------------------------------------------------
    void* const fOwner;
    int32_t fIndex = -1;
    std::string fName;                 // up to 32 bytes
    int32_t fIniIndex = -1;
    int32_t fSDKChannel = -1;
    uint32_t fHandle = 0;
    uint32_t fHandle2 = 0;
    uint32_t fBoardModel = 0;
    std::array<uint8_t, 16> fBoardInfo{};
    std::array<uint8_t, 3> fCapability{};
    uint8_t fOverlayMode = OVERLAY_MODE_OFF;
    std::atomic<uint8_t> fLastCallOk{0};
    // Written by the driver calls of both sides (the stream read runs on the driver's
    // thread): changed through SetLastError, read through LastError from another thread.
    std::string fLastError;
    void SetLastError(std::string Text);
    std::string LastError() const;
    std::atomic<uint32_t> fPreviewFlags{0};  // bit 0 stop before moving; $10000000 force next SetPreview
    uint8_t fPreviewMode = PREVIEW_OFF;
    TRect fPreviewRect;
    TChannelPanel* fPanel = nullptr;
    TWindowHandle fWindow = 0;
    int32_t fPreviewRate = 0;
    std::atomic<int32_t> fNoDataTicks{-1};
    uint16_t fZoomKinds = 0;  // VIEW_LIVE and VIEW_PLAYBACK bits
    uint32_t fZoomMax = 0;
    TZoomState fLiveZoom;
    TZoomState fPlayZoom;
    int32_t fViewStream = 0;
    uint32_t fOSDOptions = OSD_DEFAULT;
    std::string fOSDText;              // written only through SetOSDText
    mutable std::mutex fOSDTextLock;   // guards fOSDText against the overlay's readers
    // Overlay icon rotation: per icon group the bit last shown (-1 none) and the overlay
    // tick at which it was chosen (five pairs reserved, four used).
    struct TOSDIconState {
        int32_t Bit = -1;
        int32_t Tick = -1;
    };
    std::array<TOSDIconState, 5> fOSDIcons{};
    uint8_t fCapturing = 0;
    int32_t fFrameRate = 0;
    uint8_t fDumpLive = 0;
    rtl::TFilePtr fDumpLiveFile;
    uint8_t fDumpPlay = 0;
    rtl::TFilePtr fDumpPlayFile;
    int32_t fAudioPort = 0;
    int32_t fPlayPort = 0;
    std::atomic<uint8_t> fPlayState{PLAY_NONE};  // PLAY_* (read by the feed)
    TChannelPanel* fPlayPanel = nullptr;
    // Local playback clock. fFrameTimes, the counters and the clock are written by the
    // engine's feed (PlayBackInput) and the player's display callback without a lock.
    std::atomic<rtl::TDateTime> fPlayClock{0};
    int32_t fPlayShift = 0;
    rtl::TDateTime fPlayBegin = 0;
    std::atomic<rtl::TDateTime> fPlayEnd{0};  // read by the feed and the display callback
    int32_t fPlaySpeed = 0;
    int32_t fPlayBufferSize = 0;
    std::atomic<uint8_t> fPlayFedEnd{0};
    std::atomic<int32_t> fFedFrames{0};
    std::atomic<int32_t> fShownFrames{0};
    // The stamps of the pictures fed and not yet shown: the feed lets the player hold 250, and
    // the end of data puts one more after them; a ring of exactly 250 would let that stamp take
    // the cell of the next picture to show (a clock ten seconds ahead).
    static constexpr int kFrameTimes = 256;
    std::array<std::atomic<rtl::TDateTime>, kFrameTimes> fFrameTimes{};
    rtl::TDateTime fPlayNext = 0;
    rtl::TDateTime fPlayFrom = 0;
    rtl::TDateTime fPlayTo = 0;
    TRecordEntry fPlayRecord;
    int32_t fPlayGrace = 0;
    uint32_t fMainFormats = 0;
    uint32_t fSubFormats = 0;
    uint8_t fMainResolution = 0;
    uint8_t fSubResolution = 0;
    std::array<int32_t, ResolutionCount> fMainFormatCodes{};
    std::array<int32_t, ResolutionCount> fSubFormatCodes{};
    std::array<TVideoParam, vpCount> fVideoParams{};
    TVideoParam fVolume;
    uint8_t fVideoStandard = VSTD_NONE;
    uint8_t fNoSignalLanguage = 3;
    // The four event sources.
    std::unique_ptr<TEventMotion> fMotion;
    std::unique_ptr<TEventAlarm> fAlarm;
    std::unique_ptr<TEventManual> fManual;
    std::unique_ptr<TEventMotionSoft> fMotionSoft;
    std::atomic<rtl::TDateTime> fFrameTime{0};  // time stamp of the last frame received
    // Schedules in force: set on the main thread, read by the recording thread.
    std::atomic<int32_t> fSchID{0};                              // "SchID"; <= 0: none
    std::atomic<const TScheduleRecord*> fSchedule{nullptr};      // a record of the live schedule copy
    std::atomic<int32_t> fSchIDPr{0};                            // "SchIDPr"; <= 0: none
    std::atomic<const TScheduleRecord*> fSchedulePr{nullptr};
    std::unique_ptr<TFrameBuffer> fFrameBuffer;
    TFrameRecordHead fFrameHead;
    const void* fPacketData = nullptr;
    void* fDirectPayload = nullptr;
    int32_t fPacketType = 0;
    void* fPacketContext = nullptr;
    uint16_t fSourceMask = SOURCE_MASK_LOCAL;  // SOURCE_MASK_*
    int32_t fSource = SOURCE_NONE;             // SOURCE_*
    std::atomic<int32_t> fPTZLock{0};
    std::string fPTZLink;

    // The player's display callback of local playback (user value: the channel): one more
    // picture shown; the clock follows the stamps of the fed pictures. Player thread.
    static void OnPlayBackDisplay(int32_t Port, int32_t Width, int32_t Height, uint32_t Stamp, void* User);

protected:
    // Raises EAbstractError naming the operation.
    [[noreturn]] void Abstract(const char* Operation) const;
    bool IsNull(uint32_t Handle) const { return Handle == GetNullHandle(); }

private:
    // Ends a local playback without the panel or the records view (destruction).
    void ReleasePlayback() noexcept;
    uint16_t ReadScheduleSlot(const TScheduleRecord* Schedule, bool SetStateBits);
    void SaveSoftMotion(const std::string& Section);
    void LoadSoftMotion(const std::string& Section);

    std::atomic<uint32_t> fState{0};
    bool fConstructed = false;
    mutable std::mutex fLastErrorLock;
};
