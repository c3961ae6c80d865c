// TRecordsView: the archive view of up to 16 channels over one period (a day with some
// margin). It holds each channel's list of records found by the searches, a video panel
// per channel, the shown time range, the selection and the common playback cursor; it
// paints the time line into an image, lays the panels out over a host control in the
// cells of a screen layout, and plays all its channels together around the cursor.
//
// No widget is used here: the panels come from a panel factory, the host control and the
// record list are small interfaces (the user interface implements them, tests fake them).
// The time line is a QImage painted with QPainter. The system object owns the view.
//
// Places are places in the channel list; slots are the view's own 16 positions. Main
// thread only (the playback timer runs there too).
#pragma once

#include <QFont>
#include <QImage>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channels/TChannelArchive.h"
#include "channels/TRecordEntry.h"
#include "channels/TVAC_Abstract.h"
#include "platform/rtl/TDateTime.h"

class TScreenDevision;
class TSkinFace;

// The view's play state (the channels' own play state uses the same numbers).
constexpr uint8_t rvNoRecords = 0;
constexpr uint8_t rvStopped = 1;
constexpr uint8_t rvPlaying = 2;
constexpr uint8_t rvPaused = 3;
constexpr uint8_t rvStepping = 4;

constexpr int kRecordsViewSlots = 16;
constexpr int32_t kDayRecMaxCount = 8000;       // entries used of a slot
constexpr int32_t kDayRecEntries = 8001;        // entries held by a slot
constexpr int32_t kRecordsPanelTag = 23130;     // the Tag of the view's panels
constexpr int32_t kRecordsTimerInterval = 256;  // ms
constexpr int32_t kMinPlaySpeed = -3;
constexpr int32_t kMaxPlaySpeed = 3;

// Record-mode bits of a record's Kind, as the time line colours them.
constexpr uint16_t rkAlarm = 0x01;
constexpr uint16_t rkMotion = 0x02;
constexpr uint16_t rkContinuous = 0x10;
constexpr uint16_t rkManual = 0x20;

// The record filter of the view (edited by the filter dialog). A time selection with Step
// or Length of 0 or less counts as off.
struct TPlaybackFilter {
    uint8_t KindsOn = 0;    // only records with a bit of Kinds
    int32_t Kinds = 0;      // record-mode bits
    uint8_t TimeSelOn = 0;  // only Length seconds of every Step seconds of the period
    int32_t Step = 0;       // seconds
    int32_t Length = 0;     // seconds
    bool operator==(const TPlaybackFilter&) const = default;
};

class TRecordsView;
class IRecordsHost;

// Mouse buttons as the panels and the host report them.
constexpr uint32_t rmbLeft = 0x1;
constexpr uint32_t rmbRight = 0x2;
constexpr uint32_t rmbMiddle = 0x4;

// A channel's video panel in the view. The panel shows the playback surface its window
// handle names; the view places, shows and frames it. Events go to the view through
// IRecordsPanelEvents.
class TRecordsPanel : public TChannelPanel {
public:
    virtual int32_t Tag() const = 0;
    virtual void SetTag(int32_t Tag) = 0;
    virtual std::string Text() const = 0;
    virtual void SetText(const std::string& Text) = 0;
    virtual bool Visible() const = 0;
    // The panel lies over the host's parent; nullptr takes it off.
    virtual void SetHost(IRecordsHost* Host) = 0;
    virtual IRecordsHost* Host() const = 0;
    virtual bool Focused() const = 0;
    virtual void SetFocus() = 0;
    // The client rectangle (0, 0, width, height).
    virtual TRect ClientRect() const = 0;
    // A still picture drawn stretched over the panel (a null image removes it).
    virtual void ShowPicture(const QImage& Picture) = 0;
    // TChannelPanel: HasParent (a host is set), SetVisible, SetBounds (in the host parent's
    // coordinates), SetCursor, WindowHandle (the playback surface).
};

// What a panel and the host report to the view (positions in the sender's client area).
class IRecordsPanelEvents {
public:
    virtual ~IRecordsPanelEvents() = default;
    virtual void PanelDblClick(TRecordsPanel* Panel) = 0;
    virtual void PanelClick(TRecordsPanel* Panel) = 0;
    virtual void PanelMouseMove(TRecordsPanel* Panel, uint32_t Buttons, int X, int Y) = 0;
    virtual void PanelMouseDown(TRecordsPanel* Panel, uint32_t Button, int X, int Y) = 0;
    virtual void HostMouseMove(uint32_t Buttons, int X, int Y) = 0;
    // The host goes away: the view lets it go.
    virtual void HostGone(IRecordsHost* Host) = 0;
};

// Makes the view's panels: hidden, without bevel and border, events bound to Events.
class IRecordsPanelFactory {
public:
    virtual ~IRecordsPanelFactory() = default;
    virtual std::unique_ptr<TRecordsPanel> CreatePanel(IRecordsPanelEvents* Events) = 0;
};

// The control over which the panels lie (the archive window's paint box).
class IRecordsHost {
public:
    virtual ~IRecordsHost() = default;
    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;
    // Its bounds in its parent's coordinates (where the panels are placed).
    virtual TRect BoundsRect() const = 0;
    // The device the view paints the host's background and cell frames on (nullptr: none);
    // Changed tells the control to show what was painted.
    virtual QPaintDevice* Canvas() = 0;
    virtual void Changed() {}
    // Its mouse moves go to Events (nullptr: nowhere).
    virtual void SetEvents(IRecordsPanelEvents* Events) = 0;
};

// A report list the record list fills (the record-list dialog's list view).
class IRecordListView {
public:
    virtual ~IRecordListView() = default;
    virtual void Clear() = 0;
    virtual int Width() const = 0;
    virtual int ColumnCount() const = 0;
    virtual std::string ColumnCaption(int Column) const = 0;
    virtual void SetColumnWidth(int Column, int Width) = 0;
    // The width the list's font gives a text.
    virtual int TextWidth(const std::string& Text) const = 0;
    // One row: the caption and the sub-items.
    virtual void AddItem(const std::string& Caption, const std::vector<std::string>& SubItems) = 0;
};

// What the view uses of the system object: the channel list and the sound routing.
class IRecordsViewSystem {
public:
    virtual ~IRecordsViewSystem() = default;
    virtual int ChannelCount() const = 0;
    virtual TVAC_Abstract* Channel(int Place) const = 0;
    virtual bool SoundOn() const = 0;
    virtual TVAC_Abstract* AudioChannel() const = 0;
    virtual uint8_t AudioKind() const = 0;
    virtual void SetAudioChannel(TVAC_Abstract* Channel, uint8_t Kind) = 0;
    // The still picture a channel keeps of its paused or stepped playback (the first
    // IP-device family); false when it keeps none.
    virtual bool PlaybackStillPicture(TVAC_Abstract* /*Channel*/, QImage& /*Picture*/) { return false; }
};

// One channel of the view.
struct TDayRecInfo {
    int32_t Channel = -1;  // place in the channel list; -1 for an empty slot
    int32_t Count = 0;     // entries used, 0..8000
    std::string Caption;
    std::unique_ptr<TRecordsPanel> Panel;  // kept with the slot for reuse
    bool Sorted = false;
    std::array<TRecordEntry, kDayRecEntries> Entries{};
    TVAC_Abstract* PlayingChannel = nullptr;  // the channel object while it plays
    rtl::TDateTime Position = 0;              // playback position at the last tick
    int32_t SpeedStep = 0;                    // the speed the last tick gave it
};

struct TRecordsViewArgs {
    IRecordsViewSystem* System = nullptr;        // may be null: no channels, no sound
    TSkinFace* Skin = nullptr;                   // may be null: black on black
    TScreenDevision* Screens = nullptr;          // the layouts of ArrangePanels
    IRecordsPanelFactory* Panels = nullptr;      // null: the channels get no panels
    QFont Font;                                  // the owner form's font
};

class TRecordsView : public TChannelRecordsView, public IRecordsPanelEvents {
public:
    explicit TRecordsView(const TRecordsViewArgs& Args);
    ~TRecordsView() override;
    TRecordsView(const TRecordsView&) = delete;
    TRecordsView& operator=(const TRecordsView&) = delete;

    void SetSystem(IRecordsViewSystem* System) { fSystem = System; }
    void SetPanelFactory(IRecordsPanelFactory* Panels) { fPanels = Panels; }
    void SetScreens(TScreenDevision* Screens) { fScreens = Screens; }
    void SetSkin(TSkinFace* Skin) { fSkin = Skin; }
    void SetFont(const QFont& Font) { fFont = Font; }

    // --- Record lists -----------------------------------------------------------------------
    // Slot of the channel at Place, -1 when it is not in the view.
    int FindChannelSlot(int32_t Place) const;
    int32_t AddChannel(int32_t Place, const std::string& Caption) override;
    bool RemoveChannel(int32_t Place) override;
    int32_t GetRecordCount(int32_t Place) const;
    TChannelPanel* GetChannelPanel(int32_t Place) override;
    TRecordsPanel* GetRecordsPanel(int32_t Place);
    int32_t ChannelOfPanel(const TChannelPanel* Panel) const;
    // Raises rtl::Exception "Reccord info (Channel=%d,Count=%d) overflow" at the 8,001st
    // entry of a channel; the entries before stay.
    bool AddRecordInfo(int32_t Place, uint16_t Kind, rtl::TDateTime Begin, rtl::TDateTime End,
                       const std::string& Name, uint32_t Size, TRecordEntry& Entry) override;
    bool SortRecords(int Slot);
    bool FindRecordAt(int32_t Place, rtl::TDateTime& Time, TRecordEntry& Entry, int32_t Direction) override;
    bool FillRecordList(int32_t Place, IRecordListView* ListView);
    void UpdateRecordsRange();

    // --- Period, shown range, selection, cursor, time line, panels ---------------------------
    rtl::TDateTime PeriodFrom() const override { return fFrom; }
    rtl::TDateTime PeriodTo() const override { return fTo; }
    bool SetPeriod(rtl::TDateTime From, rtl::TDateTime To) override;
    // Note the order: the end comes first.
    bool SetViewRange(rtl::TDateTime End, rtl::TDateTime Start);
    bool Zoom(int32_t Percent);
    bool Scroll(int32_t Percent);
    void SetCursorTime(rtl::TDateTime Time);
    void StartSelection(rtl::TDateTime Time);
    void ExtendSelection(rtl::TDateTime Time);
    bool HasSelection() const;
    rtl::TDateTime TimeAtPosition(int X) const;
    // Precision 1 hours, 2 minutes, 3 seconds, 4 milliseconds; negative: the date in front.
    static void FormatTime(int32_t Precision, bool Nearest, std::string& Text, rtl::TDateTime Time);
    static std::string FormatTime(int32_t Precision, bool Nearest, rtl::TDateTime Time);
    void PaintTimeline();
    // Raises rtl::Exception "Record view class: Need bitmap assigment" for a null image;
    // nullptr gives the image up (it is filled with the background colour). The image
    // stays the caller's: it is given up before it goes.
    void SetTimelineImage(QImage* Image);
    QImage* TimelineImage() const { return fImage; }
    void SetHostControl(IRecordsHost* Host);
    IRecordsHost* HostControl() const { return fHost; }
    void SetActiveChannel(int32_t Place);
    void ArrangePanels();
    // Step < 0 zooms in, 0 pans, > 0 zooms out the active channel's playback picture.
    void ZoomPlayback(const TPoint& Point, int32_t Step);

    // IRecordsPanelEvents: bound to every panel and the host.
    void PanelDblClick(TRecordsPanel* Panel) override;
    void PanelClick(TRecordsPanel* Panel) override;
    void PanelMouseMove(TRecordsPanel* Panel, uint32_t Buttons, int X, int Y) override;
    void PanelMouseDown(TRecordsPanel* Panel, uint32_t Button, int X, int Y) override;
    void HostMouseMove(uint32_t Buttons, int X, int Y) override;
    void HostGone(IRecordsHost* Host) override;

    // --- Synchronised playback --------------------------------------------------------------
    // Seek 0 plays from the cursor; +1 / -1 moves to the next / previous record first when
    // none lies at the cursor.
    bool StartPlay(int32_t Seek);
    bool StopPlay();
    bool PausePlay(bool On);
    bool StepFrame(int32_t Direction);
    // Raises rtl::Exception "Illigal playback speed. Allowed only [--..3] range" outside -3..3.
    void SetPlaySpeed(int32_t Speed);
    // The 256 ms timer; interval 0 means off.
    void SetTimerEnabled(bool On);
    bool TimerEnabled() const { return fTimer.interval() != 0; }
    bool TimerActive() const { return fTimer.isActive(); }
    // One timer tick: moves the cursor by 256 ms x 2^speed and runs PlayTick. Raises
    // "Unsupported playback speed value %d" for a speed outside -4..4.
    void TimerTick();
    // One synchronisation step; raises "Out of range play speed value" for a channel speed
    // outside -3..3.
    bool PlayTick();
    // PlayBackTick(Seconds) on every view channel of the channel list; how many reported
    // progress.
    int TickPlaybackChannels(int32_t Seconds);

    // --- State read by the archive window -----------------------------------------------------
    uint8_t PlayState() const { return fPlayState; }
    int32_t Speed() const { return fSpeed; }
    int ChannelCount() const { return fCount; }
    int Capacity() const { return kRecordsViewSlots; }
    int32_t ActiveChannel() const { return fActive; }
    int32_t ChannelUnderMouse() const { return fMouseChannel; }
    TPoint MousePosition() const { return fMouse; }
    rtl::TDateTime Cursor() const { return fCursor; }
    rtl::TDateTime CursorAtLastTick() const { return fCursorTick; }
    rtl::TDateTime CursorAtLastPaint() const { return fCursorPaint; }
    rtl::TDateTime ViewStart() const { return fViewStart; }
    rtl::TDateTime ViewEnd() const { return fViewEnd; }
    rtl::TDateTime SelectionBegin() const { return fSelBegin; }
    rtl::TDateTime SelectionEnd() const { return fSelEnd; }
    rtl::TDateTime FirstRecordBegin() const { return fFirstBegin; }
    rtl::TDateTime LastRecordEnd() const { return fLastEnd; }
    int LabelWidth() const { return fLabelWidth; }
    const TPlaybackFilter& Filter() const { return fFilter; }
    void SetFilter(const TPlaybackFilter& Filter) { fFilter = Filter; }
    // The slot's data (0..15); nullptr outside.
    const TDayRecInfo* Slot(int Slot) const;
    TRecordsPanel* EnlargedPanel() const { return fEnlarged; }
    // The milliseconds by which the last timer tick moved the cursor.
    int32_t TimerTag() const { return fTimerTag; }

private:
    struct THashIndex;
    // A sorted slot's begins and ends in milliseconds, for the painting: compact, so a paint
    // does not walk the whole entries.
    struct TSlotTimes {
        bool Valid = false;
        std::array<int64_t, kDayRecEntries> BeginMs{}, EndMs{};
        std::array<uint16_t, kDayRecEntries> Kind{};
    };
    const TSlotTimes& SlotTimes(int Slot);
    TVAC_Abstract* ChannelAt(int32_t Place) const;
    void ClearSlot(int Slot);
    void RebuildIndex(int Slot);
    bool IndexHas(int Slot, const TRecordEntry& Entry, uint64_t Hash) const;
    void IndexAdd(int Slot, int Entry, uint64_t Hash);
    int FindEntry(int Slot, int64_t TimeMs, int32_t Direction) const;
    void SwitchSoundOffFor(TVAC_Abstract* Channel);
    bool RefreshChannel(TVAC_Abstract* Channel);
    void Travel(int64_t TargetMs);
    bool TimeSelectionOn() const;
    bool StopAllChannels();

    IRecordsViewSystem* fSystem;
    TSkinFace* fSkin;
    TScreenDevision* fScreens;
    IRecordsPanelFactory* fPanels;
    QFont fFont;

    std::unique_ptr<std::array<TDayRecInfo, kRecordsViewSlots>> fChannelRec;
    std::unique_ptr<THashIndex[]> fIndex;
    std::unique_ptr<TSlotTimes[]> fTimes;
    int fCount = 0;
    int fLastSlot = -1;  // the slot AddRecordInfo found last

    QImage* fImage = nullptr;
    QImage fStill;  // a still picture being drawn into a cell
    int fLabelWidth = 0;
    IRecordsHost* fHost = nullptr;
    TRecordsPanel* fEnlarged = nullptr;
    int32_t fActive = -1;
    int32_t fMouseChannel = -1;
    TPoint fMouse{-1, -1};

    rtl::TDateTime fFrom = 0, fTo = 0;
    rtl::TDateTime fFirstBegin = 0, fLastEnd = 0;
    rtl::TDateTime fViewStart = 0, fViewEnd = 0;
    rtl::TDateTime fSelBegin = 0, fSelEnd = 0;
    rtl::TDateTime fCursor = 0, fCursorTick = 0, fCursorPaint = 0;

    uint8_t fPlayState = rvNoRecords;
    int32_t fSpeed = 0;
    TPlaybackFilter fFilter;
    QTimer fTimer;
    int32_t fTimerTag = 0;
    int fPlayDepth = 0;  // nesting of StartPlay
};
