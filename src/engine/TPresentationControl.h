// The presentation engine of the main window: it walks through the cells of the current screen
// layout and chooses the cell the main window enlarges next, every few seconds (realtime or
// playback presentation, where every cell plays a fixed stretch of the archive) or as the
// channels' presentation schedules say (scheduled presentation, which can also play back the
// device's archive some hours back). The presented channel shows its configured text.
//
// Runs on the main thread: the main timer steps it once per second (Tick(0)); the command set
// and the main window reset it (Tick(1)). It reads the station through IPresentationOwner and
// asks the main window for what it needs through IPresentationWindow.
#pragma once

#include <cstdint>
#include <string>

#include "engine/TSystemParam.h"
#include "platform/rtl/TDateTime.h"

class TVAC_Abstract;
class TScreenDevision;
class TSchedule;

// What the presentation reads of the station (the system object implements it).
class IPresentationOwner {
public:
    virtual ~IPresentationOwner() = default;
    virtual int ChannelCount() const = 0;
    virtual TVAC_Abstract* Channel(int place) const = 0;
    virtual TScreenDevision* Screens() const = 0;  // nil before the layouts exist
    virtual TSchedule* Schedules() const = 0;      // nil before the schedules exist
    virtual const TPresentation& Presentation() const = 0;
    // The local date-time, for channels that never stamp a frame.
    virtual rtl::TDateTime Now() const = 0;
};

// What the presentation asks of the main window (the user interface implements it).
class IPresentationWindow {
public:
    virtual ~IPresentationWindow() = default;
    virtual void Maximize() = 0;
    // A key released on the main window (virtual key code; 107 is the keypad +).
    virtual void FormKeyUp(int key, bool ctrl) = 0;
    // The system setup dialog or the archive window is shown.
    virtual bool SetupVisible() const = 0;
    virtual bool ArchiveVisible() const = 0;
};

// Presentation schedule slot values.
constexpr uint16_t PRSLOT_HOURS = 0x003F;
constexpr uint16_t PRSLOT_REALTIME1 = 0x0100;
constexpr uint16_t PRSLOT_REALTIME2 = 0x0200;
constexpr uint16_t PRSLOT_PLAYBACK1 = 0x0400;
constexpr uint16_t PRSLOT_PLAYBACK2 = 0x0800;

constexpr int kVK_ADD = 107;

class TPresentationControl {
public:
    // The owner is the system object.
    explicit TPresentationControl(IPresentationOwner* owner);

    // Mode 0 steps (true: enlarge fCell), mode 1 resets; any other mode answers false.
    bool Tick(int mode);
    // Sets (show) or clears the OSD text of the channel in a cell; text receives it.
    void ShowChannelOSD(int cell, bool show, std::string& text);
    void ShowChannelOSD(int cell, bool show) {
        std::string text;
        ShowChannelOSD(cell, show, text);
    }
    void SetWindow(IPresentationWindow* window) { fWindow = window; }
    IPresentationWindow* Window() const { return fWindow; }

    int32_t fCountdown = 0;  // seconds left until the next switch
    int32_t fCell = -1;      // the cell presented last
    bool fFirstStep = true;  // the next step is the first since start-up
    bool fActive = true;     // steps allowed; cleared while the main window changes its view

private:
    bool Gate() const;
    bool Reset();
    bool Step();
    bool Cycle();
    bool ScheduledSearch();
    // The cells taken part: the smaller of the channel count and the layout's cell count.
    int CellLimit() const;
    TVAC_Abstract* ChannelOfCell(int cell) const;
    static bool PlaysBack(TVAC_Abstract* ch);
    static void StopPlayBack(TVAC_Abstract* ch);

    IPresentationOwner* fOwner;
    IPresentationWindow* fWindow = nullptr;
};
