// Test support for the archive window and its dialogs: channels with chosen source masks
// and names, a fake station with a device table, the settings, texts and a logged-in user
// whose archive rights each test chooses, and a helper that acts inside a modal dialog.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/CoreObjectGuards.h"
#include "common/SettingsStoreGuard.h"
#include "channels/ChannelTestSupport.h"
#include "core/TInterface.h"
#include "core/TSkinFace.h"
#include "core/TUser.h"
#include "core/TerTypeConst.h"
#include "ui/UserTestSupport.h"
#include "engine/TRecordsView.h"
#include "engine/TScreenDevision.h"
#include "platform/rtl/TDateTime.h"
#include "ui/ArchiveStation.h"
#include "ui/DlgFileSrc.h"
#include "ui/DlgFilterPlayback.h"
#include "ui/DlgRecSrc.h"
#include "ui/DlgShowRecList.h"
#include "ui/FormArchView.h"
#include "ui/RecordsPanels.h"

// A channel with a name, a source mask and the answer of SelectSource chosen by the test.
class TArchiveChannel : public TTestChannel {
public:
    explicit TArchiveChannel(const std::string& name) : TTestChannel("HID-" + name) { fName = name; }
    uint16_t GetSourceMask() override { return fSourceMask; }
    // The request is noted before it can be refused, so a test sees the attempt either way.
    bool SelectSource(int32_t source) override {
        selected.push_back(source);
        if (refuseSelect) return false;
        return TTestChannel::SelectSource(source);
    }
    // Its archive: CountRecords and SearchRecords answer from these records.
    int32_t CountRecords(rtl::TDateTime From, rtl::TDateTime To) override {
        // Only the day is kept, so a test can tell which days were asked about whatever the time
        // of day in From.
        asked.push_back(rtl::DateOf(From));
        // Runs before the records are read, so a record added by the hook is already counted in
        // this call.
        if (onCount) onCount();
        // To == 0 asks about the whole day of From: the range becomes midnight to the next
        // midnight, as 1 is one day in TDateTime.
        const rtl::TDateTime f = To == 0 ? rtl::DateOf(From) : From, t = To == 0 ? rtl::DateOf(From) + 1 : To;
        // A record counts when it overlaps the range: it begins before t and ends at f or later.
        // One from 23:00 to 01:00 therefore counts on both days, and one that ends exactly at
        // midnight still counts on the day that starts then.
        int n = 0;
        for (const auto& r : records)
            if (r.Begin < t && r.End >= f) ++n;
        // The one-day question is answered with a flag, 1 or 0; a real range gets the number of
        // records. Three records on a day give 1 for To == 0, but 3 when both ends are passed.
        return To == 0 ? (n > 0 ? 1 : 0) : n;
    }
    bool SearchRecords(TChannelRecordsView* v, TProgressBarControl*, TTextControl*) override {
        // Counted first, so failed searches are included.
        ++searches;
        // The channel has to be in the view before its panel can be fetched and its records added,
        // so a negative answer from AddChannel ends the search.
        if (failSearch || !v || v->AddChannel(fIndex, fName) < 0) return false;
        fPlayPanel = v->GetChannelPanel(fIndex);
        bool any = false;
        for (const auto& r : records) {
            TRecordEntry e;
            // Every record is offered without a look at the times; what to accept is left to the
            // view. The search succeeds if at least one is taken, so an empty list gives false.
            // The filled entry e is not used here.
            if (v->AddRecordInfo(fIndex, r.Kind, r.Begin, r.End, r.Name.Text(), r.Size, e)) any = true;
        }
        return any;
    }
    // Playback that follows the view's requests without a player.
    bool PlayBackPlay(const TRecordEntry& r, TChannelPanel* p, rtl::TDateTime t) override {
        // The play state as these methods use it: 1 stopped, 2 playing, 3 paused, 4 stepped.
        // Without a panel the request fails and the earlier state stays.
        if (!p) return false;
        fPlayState = 2;
        fPlayBegin = r.Begin;
        fPlayEnd = r.End;
        fPlayClock = t;
        fPlayPanel = p;
        return true;
    }
    bool PlayBackStop(bool) override {
        // A channel that has never played keeps its state, and stopping it still succeeds.
        if (fPlayState > 1) fPlayState = 1;
        return true;
    }
    bool PlayBackPause(bool on) override {
        // Pausing needs playback in progress. Switching the pause off also leads from the stepped
        // state 4 back to playing.
        if (fPlayState < 2) return false;
        fPlayState = on ? 3 : 2;
        return true;
    }
    bool PlayBackStep(int32_t) override {
        // Stepping works from paused or stepped, so steps can follow one another, but not while
        // playing.
        if (fPlayState < 3) return false;
        fPlayState = 4;
        // Each step moves the clock 40 ms forward whatever the argument says: 12:00:00.000 becomes
        // 12:00:00.040.
        fPlayClock = rtl::IncMilliSecond(fPlayClock, 40);
        return true;
    }
    bool GetPlayBackTime(rtl::TDateTime& t, int32_t) override {
        // The clock does not run by itself. It stands where Play put it until a step moves it, so
        // tests get exact times.
        if (fPlayState < 2) return false;
        t = fPlayClock;
        return true;
    }
    void AddRecord(rtl::TDateTime begin, rtl::TDateTime end, uint16_t kind = RECMODE_CONTINUOUS) {
        TRecordEntry e;
        e.Kind = kind;
        e.Begin = begin;
        e.End = end;
        e.Size = 4096;
        // Named by position before the record is added: R0, R1 and so on. Records stay in the
        // order of the calls, unsorted.
        e.Name = "R" + std::to_string(records.size());
        records.push_back(e);
    }
    std::vector<int32_t> selected;
    bool refuseSelect = false;
    std::vector<TRecordEntry> records;
    std::vector<rtl::TDateTime> asked;
    std::function<void()> onCount;
    int searches = 0;
    bool failSearch = false;
};

// A device table row. places holds station-wide channel places, and the position in that list is
// the channel's number on the device.
struct TFakeDevice {
    std::string name;
    bool loggedIn = true;
    std::vector<int> places;
};

// One object plays the station, the screen's channel list and the view system, so the layouts and
// the view built on it see the same channels. Tests change its public fields directly to set up a
// situation.
class TFakeArchiveStation : public IArchiveStation, public IScreenChannels, public IRecordsViewSystem {
public:
    int ChannelCount() const override { return static_cast<int>(channels.size()); }
    TVAC_Abstract* Channel(int place) const override {
        return place >= 0 && place < ChannelCount() ? channels[static_cast<size_t>(place)].get() : nullptr;
    }
    // Typed access for tests. Unlike Channel it does not check the place, which must exist.
    TArchiveChannel* Ch(int place) const { return channels[static_cast<size_t>(place)].get(); }
    int DeviceRecordCount() const override { return static_cast<int>(devices.size()); }
    int DeviceCount() const override { return static_cast<int>(devices.size()); }
    std::string DeviceName(int d) const override { return devices[static_cast<size_t>(d)].name; }
    bool DeviceLoggedIn(int d) const override { return devices[static_cast<size_t>(d)].loggedIn; }
    std::vector<int> DeviceChannelPlaces(int d) const override { return devices[static_cast<size_t>(d)].places; }
    int DeviceOfChannel(int place) const override {
        // The first device that lists the place wins; a channel that belongs to none gives -1.
        for (size_t d = 0; d < devices.size(); ++d)
            for (int p : devices[d].places)
                if (p == place) return static_cast<int>(d);
        return -1;
    }
    int DeviceChannelNumber(int place) const override {
        // Counts from 0 within the device: with places {4, 7}, place 7 is channel 1.
        for (const auto& dev : devices)
            for (size_t k = 0; k < dev.places.size(); ++k)
                if (dev.places[k] == place) return static_cast<int>(k);
        return -1;
    }
    bool MarkChannelsWithRecords(std::string& marks) override {
        ++markCalls;
        // Only open questions are answered: a '?' becomes '+' when the channel has local records,
        // and other marks stay. With withLocal {true, true, false}, "?-?" becomes "+-?". A '?'
        // without local records is left as it is.
        for (size_t i = 0; i < marks.size(); ++i)
            if (marks[i] == '?' && i < withLocal.size() && withLocal[i]) marks[i] = '+';
        return true;
    }
    TScreenDevision* ScreenDevision() const override { return layouts.get(); }
    TSkinFace* SkinFace() const override { return skin.get(); }
    TRecordsView* RecordsView() const override { return view.get(); }
    // The engine's pause handshake: 0 running, 1 asked, 2 paused; a stuck engine never
    // gets from 1 to 2.
    bool EngineExists() const override { return true; }
    bool EngineRunning() const override { return running; }
    void SetPaused(bool on) override {
        if (on) {
            ++pauseRequests;
            // An engine that is not running counts as paused at once, even when stuck; only a
            // running and stuck one stays at 1. A repeated request is counted but does not move
            // the state.
            if (pauseState == 0) pauseState = (!running || !stuck) ? 2 : 1;
        } else {
            // Taking the request back works from any state, so a caller that gave up waiting on a
            // stuck engine can also return to 0.
            pauseState = 0;
        }
    }
    bool IsPaused() const override { return pauseState == 2; }
    bool SoundOn() const override { return soundOn; }
    void SetSoundOn(bool on) override { soundOn = on; }
    TVAC_Abstract* AudioChannel() const override { return audio; }
    uint8_t AudioKind() const override { return audioKind; }
    void SetAudioChannel(TVAC_Abstract* c, uint8_t k) override {
        // Not owned: the pointer is just kept for the getters.
        audio = c;
        audioKind = k;
    }

    // Adds n channels named "Cam1".. with the given source mask.
    void AddChannels(int n, uint16_t mask, bool local) {
        for (int i = 0; i < n; ++i) {
            // Numbering goes on from the channels already there: AddChannels(2) and then
            // AddChannels(1) end with "Cam3".
            auto c = TVAC_Abstract::Create<TArchiveChannel>("Cam" + std::to_string(channels.size() + 1));
            c->fSourceMask = mask;
            // Both indices equal the place the channel is about to take, so they must be read
            // before push_back makes the list longer.
            c->fIniIndex = static_cast<int32_t>(channels.size());
            c->fIndex = static_cast<int32_t>(channels.size());
            channels.push_back(std::move(c));
            // Kept in step with channels, one flag per place, since MarkChannelsWithRecords looks
            // it up by place.
            withLocal.push_back(local);
        }
    }

    // The order of these members matters. They are destroyed from the last up, so the view goes
    // before the panels, layouts and skin it was given pointers to, and the layouts before the
    // paint box and skin.
    std::vector<std::unique_ptr<TArchiveChannel>> channels;
    std::vector<bool> withLocal;
    std::vector<TFakeDevice> devices;
    std::unique_ptr<TSkinFace> skin;
    std::unique_ptr<TImagePaintBox> paintBox;
    std::unique_ptr<TScreenDevision> layouts;
    int markCalls = 0;
    TRecordsPanelFactory panels;
    std::unique_ptr<TRecordsView> view;
    bool running = false, stuck = false;
    int pauseState = 0, pauseRequests = 0;
    bool soundOn = false;
    TVAC_Abstract* audio = nullptr;
    uint8_t audioKind = 0;
};

// Frees the archive window and its dialogs (they live on between openings otherwise).
inline void DestroyArchiveForms() {
    // Deleting a null pointer does nothing, so an accessor that gives null needs no check.
    delete FrmArchiveControl();
    delete DlgSelRecSource();
    delete DlgPlaybackFileSrc();
    delete DlgPlaybackFilter();
    delete DlgRecordList();
}

// Gives each test a station with a view and layouts but with no channels, no devices and nobody
// logged in. A test adds what it needs, logs in through LoginWithGroup and then opens the window.
class TArchiveUiFixture : public ::testing::Test {
protected:
    static std::string Settings() {
        std::string s = "[ScreenFormats]\r\n[ScreenFormats\\F43]\r\nMonitorX=1\r\nSizeX=4\r\nSizeY=3\r\n[Screens]\r\n";
        s += "[Screens\\Quad]\r\nName=Quad\r\nCount=4\r\nSizeX=2\r\nSizeY=2\r\nFlags=1\r\nFormat=F43\r\n"
             "Rects=00000101010002010001010201010202\r\n";
        // a user layout of three cells: settings number 0, an empty cell, settings number 2
        s += "[Screens\\Mine]\r\nName=Mine\r\nCount=3\r\nSizeX=3\r\nSizeY=1\r\nFlags=2\r\nFormat=F43\r\n"
             "Rects=000001010100020102000301\r\nChannels=0000FFFF0200\r\n";
        return s;
    }
    void SetUp() override {
        SysHardwareInitialization();
        fFolder.WriteFile("Ini/setup.ini", Settings());
        // Built here and not as a plain member, because the settings file has to be written first.
        fStore.emplace(fFolder.File("Ini/setup.ini"));
        fLangGuard.Install("ENG");
        fUserGuard.Install();
        station = std::make_shared<TFakeArchiveStation>();
        station->skin = std::make_unique<TSkinFace>(*gMemRegistry, nullptr);
        station->paintBox = std::make_unique<TImagePaintBox>(640, 480);
        // The layouts take plain pointers to the station, skin and paint box, and the view below
        // takes the layouts, so they are made in this order.
        station->layouts = std::make_unique<TScreenDevision>(station.get(), station->skin.get(), station->paintBox.get());
        TRecordsViewArgs args;
        args.System = station.get();
        args.Skin = station->skin.get();
        args.Screens = station->layouts.get();
        args.Panels = &station->panels;
        station->view = std::make_unique<TRecordsView>(args);
        // Registered last, when the station is complete, so nobody can reach it without its view.
        SetArchiveStation(station);
    }
    void TearDown() override {
        // forms first: they leave the view
        DestroyArchiveForms();
        // The registration is withdrawn before the fixture drops its own hold. From here on,
        // things are undone in the reverse order of SetUp.
        SetArchiveStation(nullptr);
        station.reset();
        fUserGuard.Free();
        fLangGuard.Free();
        fStore.reset();
        SysHardwareFinalization();
    }
    // Logs in a user of a new group with these rights.
    void LoginWithGroup(TUserGroupRecord g, const std::string& user) {
        LoginNewUserOfGroup(std::move(g), user);
    }
    // Returned by value, so a test can take away single rights and pass the result to
    // LoginWithGroup.
    static TUserGroupRecord AllRights() {
        TUserGroupRecord g;
        g.CmdGroups = 0xFFFFFFFF;
        g.Rights.fill(0xFFFFFFFF);
        g.Layouts.fill(-1);
        g.ViewSet.SetAll(true);
        g.SearchSet.SetAll(true);
        g.SoundSearchSet.SetAll(true);
        return g;
    }
    // Runs `act` on the modal dialog of class T once it is the active modal widget (act
    // must close it); fails the test when none comes up within a few seconds.
    template <class T = QDialog>
    static void WhenModal(std::function<void(QWidget*)> act, int tries = 500) {
        // Call this before opening the dialog: the modal loop blocks the caller, and the timer
        // fires inside that loop. The first look comes at once, then up to 500 more at 10 ms each,
        // about 5 seconds. act is captured by copy because the caller's function object may be
        // gone by then.
        QTimer::singleShot(tries == 500 ? 0 : 10, [act, tries] {
            QWidget* w = QApplication::activeModalWidget();
            // The cast gives null both for no dialog and for one of another class, so a different
            // dialog in front is waited out too.
            if (!qobject_cast<T*>(w)) {
                if (tries > 0) {
                    WhenModal<T>(act, tries - 1);
                    return;
                }
                ADD_FAILURE() << "no modal dialog came up";
                // Closes whatever modal widget is there, so its loop can end and the test fails
                // instead of hanging.
                if (w) w->close();
                return;
            }
            act(w);
        });
    }

    // Declared first and so destroyed last, after the guards that work with its files.
    TTempProgramFolder fFolder{true};
    std::optional<TSettingsStoreGuard> fStore;
    TInterfaceGuard fLangGuard;
    TUserGuard fUserGuard;
    std::shared_ptr<TFakeArchiveStation> station;
};
