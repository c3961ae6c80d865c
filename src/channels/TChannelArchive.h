// What a channel's local playback, record count, search and export reach outside the
// channel layer, through small interfaces: the archive engine (TChannelArchive, the engine
// TFileStreamSwitch implements it), the archive view's record lists (TChannelRecordsView,
// the system's records view implements it), and the progress bar and caption label a
// window hands to a search or an export (the user interface implements them; tests fake
// all four).
//
// The system object installs its engine and its records view with SetChannelArchive and
// SetChannelRecordsView when it makes them and takes them away (nullptr) before it frees
// them; without them a channel's operations fail (a count gives 0).
#pragma once

#include <cstdint>
#include <string>

#include "channels/TRecordEntry.h"
#include "platform/rtl/TDateTime.h"

class TChannelPanel;

// A progress bar (minimum, maximum, position) with the Tag a Break button sets.
class TProgressBarControl {
public:
    virtual ~TProgressBarControl() = default;
    virtual int32_t Min() const = 0;
    virtual int32_t Max() const = 0;
    virtual int32_t Position() const = 0;
    virtual void SetMin(int32_t Value) = 0;
    virtual void SetMax(int32_t Value) = 0;
    virtual void SetPosition(int32_t Value) = 0;
    virtual int32_t Tag() const { return 0; }
};

// A control whose text shows progress (a label or a caption).
class TTextControl {
public:
    virtual ~TTextControl() = default;
    virtual std::string Text() const = 0;
    virtual void SetText(const std::string& Text) = 0;
};

// The archive view's record lists as channels and searches use them. Places are places in
// the channel list. Main thread only.
class TChannelRecordsView {
public:
    virtual ~TChannelRecordsView() = default;
    // The shown period.
    virtual rtl::TDateTime PeriodFrom() const = 0;
    virtual rtl::TDateTime PeriodTo() const = 0;
    virtual bool SetPeriod(rtl::TDateTime From, rtl::TDateTime To) = 0;
    // Place, or -1 when the view is full.
    virtual int32_t AddChannel(int32_t Place, const std::string& Caption) = 0;
    virtual bool RemoveChannel(int32_t Place) = 0;
    // The view's panel for the channel (nullptr when none).
    virtual TChannelPanel* GetChannelPanel(int32_t Place) = 0;
    // Adds one record (Entry receives what was stored); false when refused. Raises
    // rtl::Exception "Reccord info (Channel=%d,Count=%d) overflow" when the channel's list is
    // full.
    virtual bool AddRecordInfo(int32_t Place, uint16_t Kind, rtl::TDateTime Begin, rtl::TDateTime End,
                               const std::string& Name, uint32_t Size, TRecordEntry& Entry) = 0;
    // The record at Time (Direction 0), else the next (> 0) or the previous (< 0) one; Time
    // is clamped into the record found.
    virtual bool FindRecordAt(int32_t Place, rtl::TDateTime& Time, TRecordEntry& Entry, int32_t Direction) = 0;
};

// The progress of an export: the percentage copied while it runs (0 to kExportDone - 1),
// or one of these.
constexpr int32_t kExportNone = -1;     // no export: refused, stopped or never started
constexpr int32_t kExportDone = 100;    // every frame asked for is copied
constexpr int32_t kExportFailed = 101;  // a read or write broke the copy
constexpr bool ExportRunning(int32_t Progress) { return Progress >= 0 && Progress < kExportDone; }

// The archive engine as a channel uses it. ChannelIndex is the channel's place in the
// channel list; Channel in CountRecords its settings number (the archive channel number).
class TChannelArchive {
public:
    virtual ~TChannelArchive() = default;
    // Starts (or moves) the feed of one record to the channel at Time; false when refused.
    virtual bool StartPlayback(int32_t ChannelIndex, const TRecordEntry& Entry, rtl::TDateTime Time) = 0;
    // Ends the channel's feed; false when it had none.
    virtual bool StopPlayback(int32_t ChannelIndex) = 0;
    // Records of the channel in From..To; To = 0 asks whether the day of From has any (0 or 1).
    virtual int32_t CountRecords(int32_t Channel, rtl::TDateTime From, rtl::TDateTime To) = 0;
    // Loads the channel's records of the view's period into the view; Label and Bar may be
    // nullptr. True when any record was added.
    virtual bool SearchRecords(int32_t ChannelIndex, TChannelRecordsView* View, TTextControl* Label,
                               TProgressBarControl* Bar) = 0;
    // The export of one record into FileName (Channel: the settings number; EndTime 0: the
    // record's end): 0 when started, -1 when refused; the progress (kExportNone, running,
    // kExportDone, kExportFailed); the stop, which gives the last progress.
    virtual int32_t StartExport(int32_t /*Channel*/, const TRecordEntry& /*Entry*/, const std::string& /*FileName*/,
                                rtl::TDateTime /*StartTime*/, rtl::TDateTime /*EndTime*/) {
        return -1;
    }
    virtual int32_t GetExportProgress() { return kExportNone; }
    virtual int32_t StopExport() { return kExportNone; }
};

void SetChannelArchive(TChannelArchive* Archive);
TChannelArchive* ChannelArchive();
void SetChannelRecordsView(TChannelRecordsView* View);
TChannelRecordsView* ChannelRecordsView();
