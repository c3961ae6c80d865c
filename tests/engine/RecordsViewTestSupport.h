// Test support for the archive view: fake panels, host and system, and stub channels whose
// playback clocks run at 2^speed of a test-driven wall clock.
#pragma once

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/SettingsStoreGuard.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "common/TestHelpers.h"
#include "core/TSkinFace.h"
#include "core/TTerMemRegistry.h"
#include "engine/RecordsViewTime.h"
#include "engine/TRecordsView.h"
#include "engine/TScreenDevision.h"
#include "platform/rtl/Format.h"

namespace rvtest {

using recview::Dt;
using recview::Ms;

// The test day.
inline rtl::TDateTime Day() { return rtl::EncodeDate(2026, 12, 26); }
// Counts in whole milliseconds, which avoids adding up fractions of a day: T(9, 30) is (9 * 60 +
// 30) * 60 * 1000 = 34200000 ms after midnight. T(24, 0) is valid and gives the next midnight.
inline rtl::TDateTime T(int h, int m, int s = 0, int ms = 0) {
    return Dt(Ms(Day()) + ((int64_t(h) * 60 + m) * 60 + s) * 1000 + ms);
}

// Keeps what the view tells it in public fields, without a real window. Having a parent is derived
// from host, so SetHost(nullptr) also detaches the panel. The events pointer is borrowed, not
// owned.
class TFakePanel : public TRecordsPanel {
public:
    explicit TFakePanel(IRecordsPanelEvents* e) : events(e) {}
    TWindowHandle WindowHandle() const override { return 1; }
    bool HasParent() const override { return host != nullptr; }
    void SetVisible(bool v) override { visible = v; }
    void SetBounds(const TRect& r) override { bounds = r; }
    int32_t Tag() const override { return tag; }
    void SetTag(int32_t t) override { tag = t; }
    std::string Text() const override { return text; }
    void SetText(const std::string& t) override { text = t; }
    bool Visible() const override { return visible; }
    void SetHost(IRecordsHost* h) override { host = h; }
    IRecordsHost* Host() const override { return host; }
    bool Focused() const override { return focused; }
    // Nothing sets this back, so it tells that focus was requested at some time, not that the
    // panel has it now.
    void SetFocus() override { focused = true; }
    // The bounds moved to the origin: 10, 20, 110, 80 becomes 0, 0, 100, 60.
    TRect ClientRect() const override { return TRect{0, 0, bounds.Right - bounds.Left, bounds.Bottom - bounds.Top}; }
    void ShowPicture(const QImage& p) override { picture = p; }

    IRecordsPanelEvents* events;
    bool visible = true;
    TRect bounds;
    int32_t tag = 0;
    std::string text;
    IRecordsHost* host = nullptr;
    bool focused = false;
    QImage picture;
};

class TFakePanelFactory : public IRecordsPanelFactory {
public:
    std::unique_ptr<TRecordsPanel> CreatePanel(IRecordsPanelEvents* e) override {
        // Counts creations and never goes down, so a test can tell a reused panel from a new one.
        // The caller owns the result.
        ++made;
        return std::make_unique<TFakePanel>(e);
    }
    int made = 0;
};

// Draws into an image, so a test can read back the painted pixels. BoundsRect starts at 10, 20
// while the client area starts at 0, which makes mixing up the two visible.
class TFakeHost : public IRecordsHost {
public:
    TFakeHost(int w, int h) : image(w, h, QImage::Format_RGB32) { image.fill(Qt::white); }
    ~TFakeHost() override {
        // Sent while the host's members still exist. The receiver must outlive the host or be
        // taken off with SetEvents(nullptr) before.
        if (events) events->HostGone(this);
    }
    int ClientWidth() const override { return image.width(); }
    int ClientHeight() const override { return image.height(); }
    TRect BoundsRect() const override { return TRect{10, 20, 10 + image.width(), 20 + image.height()}; }
    QPaintDevice* Canvas() override { return &image; }
    void SetEvents(IRecordsPanelEvents* e) override { events = e; }
    QImage image;
    IRecordsPanelEvents* events = nullptr;
};

// A channel whose playback is a clock: started at a time, it runs at 2^speed of the wall
// clock while playing, stands still while paused, steps 40 ms per frame, and stops at the
// last millisecond of its record's final second (as a real player's clock does).
class TStubChannel : public TVAC_Abstract {
public:
    TStubChannel(int64_t* wall, int place) : TVAC_Abstract(nullptr, 0), fWall(wall) { fIndex = place; }
    // Called here and not left to the base destructor, where virtual calls would no longer reach
    // this class's overrides.
    ~TStubChannel() override { Close(); }
    bool CheckSDKResult(int32_t c) override { return c == 0; }
    uint8_t DoPreview(uint8_t m) override { return m; }
    bool DoMotionDetection(bool) override { return false; }
    void InitMotionParams() override {}
    void GetHardwareID(std::string& id) override { id = "S" + std::to_string(fIndex); }
    void SetVideoStandard(uint8_t) override {}
    bool ReadStream() override { return true; }

    // Starts only if t lies within the record, both ends included; a refusal sets the state to 0
    // but still counts in plays. The states used here are 1 stopped, 2 playing, 3 paused and 4
    // stepped.
    bool PlayBackPlay(const TRecordEntry& r, TChannelPanel* panel, rtl::TDateTime t) override {
        ++plays;
        if (refusePlay || !panel || Ms(t) < Ms(r.Begin) || Ms(t) > Ms(r.End)) {
            fPlayState = 0;
            return false;
        }
        record = r;
        fPlayBegin = r.Begin;
        fPlayEnd = r.End;
        fPlayPanel = panel;
        // Every start goes back to normal speed, so another speed has to be set after it.
        fPlaySpeed = 0;
        // clock and wallBase belong together: clock is the position at the wall time wallBase.
        clock = Ms(t) - lag;
        wallBase = *fWall;
        fPlayState = 2;
        return true;
    }
    // Rebase comes before the state change, because Clock() adds the elapsed wall time only in
    // state 2; the position reached would be lost otherwise. The panel is kept unless release is
    // set.
    bool PlayBackStop(bool release) override {
        ++stops;
        Rebase();
        if (release) fPlayPanel = nullptr;
        fPlayState = 1;
        return true;
    }
    // Fails below state 2 and then sets the state to 0, so even a stopped channel loses its 1.
    // Pausing a paused channel succeeds without change. On resume, Rebase moves wallBase to now,
    // which keeps the paused time out of the clock.
    bool PlayBackPause(bool on) override {
        const uint8_t st = fPlayState;
        if (st < 2) {
            fPlayState = 0;
            return false;
        }
        Rebase();
        if (on && st == 2) fPlayState = 3;
        else if (!on && (st == 3 || st == 4)) fPlayState = 2;
        return true;
    }
    bool PlayBackStep(int32_t count) override {
        if (fPlayState != 3 && fPlayState != 4) return false;
        // A count of 0 or less moves nothing, yet the call succeeds and the state becomes 4. Three
        // steps add 120 ms, but not past the end.
        if (count > 0) clock = std::min(clock + 40 * count, EndClock());
        fPlayState = 4;
        return true;
    }
    void SetPlayBackSpeed(int32_t s) override {
        TVAC_Abstract::SetPlayBackSpeed(s);
        Rebase();
        fPlaySpeed = s;
        speeds.push_back(s);
    }
    // Leaves t alone when it fails. A negative tolerance counts as 0. At least 1000 ms are allowed
    // after the end, because the clock may run up to 999 ms past it: an end at 5.000 s lets the
    // clock reach 5.999 s.
    bool GetPlayBackTime(rtl::TDateTime& t, int32_t tol) override {
        if (fPlayState < 2 || fPlayState > 4) return false;
        const int64_t c = Clock();
        const int64_t tl = std::max<int64_t>(tol, 0);
        if (c < Ms(fPlayBegin) - tl || c > Ms(fPlayEnd.load()) + std::max<int64_t>(tl, 1000)) return false;
        t = Dt(c);
        return true;
    }
    bool PlayBackRefresh() override {
        ++refreshes;
        // Succeeds only for a standing picture, paused or stepped.
        return fPlayState == 3 || fPlayState == 4;
    }
    int32_t PlayBackTick(int32_t) override { return tickAnswer; }

    // The clock now; a fixed clock when set.
    int64_t Clock() const {
        if (fixed >= 0) return fixed;
        if (fPlayState != 2) return clock;
        const int64_t dw = *fWall - wallBase;
        const int s = fPlaySpeed;
        // The speed is a power of two applied as a shift: 256 ms of wall time give 1024 ms at
        // speed 2 and 64 ms at speed -2.
        const int64_t run = s >= 0 ? dw << s : dw >> -s;
        return std::min(clock + run, EndClock());
    }
    // Rounds down to the full second and adds 999, so ends at 5000 and 5400 both give 5999.
    int64_t EndClock() const { return Ms(fPlayEnd.load()) / 1000 * 1000 + 999; }
    // Makes the current position the new base. Clock() applies one state and one speed to the
    // whole time since wallBase, so this has to run before either of them changes.
    void Rebase() {
        clock = Clock();
        wallBase = *fWall;
    }

    int64_t* fWall;
    int64_t clock = 0, wallBase = 0;
    int64_t fixed = -1;  // >= 0: the clock stands here
    int64_t lag = 0;     // the clock starts this far behind the asked time
    bool refusePlay = false;
    int32_t tickAnswer = 0;
    TRecordEntry record;
    int plays = 0, stops = 0, refreshes = 0;
    std::vector<int32_t> speeds;
};

class TFakeSystem : public IRecordsViewSystem {
public:
    int ChannelCount() const override { return static_cast<int>(channels.size()); }
    TVAC_Abstract* Channel(int p) const override {
        // A place outside the list gives nullptr, which callers have to expect.
        return p >= 0 && p < ChannelCount() ? channels[static_cast<size_t>(p)].get() : nullptr;
    }
    bool SoundOn() const override { return soundOn; }
    TVAC_Abstract* AudioChannel() const override { return audio; }
    uint8_t AudioKind() const override { return kind; }
    void SetAudioChannel(TVAC_Abstract* c, uint8_t k) override {
        audio = c;
        // Taking the channel away also resets the kind to 0, whatever k says. Repeated calls with
        // the same channel still count in audioCalls.
        kind = c ? k : 0;
        ++audioCalls;
    }
    // The cast holds only while the list contains nothing but stub channels, as Channels() fills
    // it.
    TStubChannel* Stub(int p) const { return static_cast<TStubChannel*>(Channel(p)); }
    std::vector<std::unique_ptr<TVAC_Abstract>> channels;
    bool soundOn = false;
    TVAC_Abstract* audio = nullptr;
    uint8_t kind = 0;
    int audioCalls = 0;
};

// Layout sections of uniform grids.
inline std::string GridLayout(const std::string& name, int cols, int rows) {
    // Rects gets four two-digit hex numbers per cell, left, top, right and bottom in grid units,
    // row by row. A grid of 2 columns and 1 row gives 00000101 01000201.
    std::string s = rtl::Format("[Screens\\%s]\r\nName=%s\r\nCount=%d\r\nSizeX=%d\r\nSizeY=%d\r\nFlags=1\r\nFormat=F\r\nRects=",
                                name, name, cols * rows, cols, rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) s += rtl::Format("%.2X%.2X%.2X%.2X", c, r, c + 1, r + 1);
    return s + "\r\n";
}

class TRecordsViewFixture : public ::testing::Test {
protected:
    // The store has to exist before Layouts opens a file in it.
    void SetUp() override {
        SysHardwareInitialization();
        fStore.emplace();
        Layouts({{1, 1}, {2, 2}, {3, 3}, {4, 4}});
    }
    // Goes from user to used: the view before the screens and channels it points to, the store
    // after them, and the hardware last.
    void TearDown() override {
        view.reset();
        fScreens.reset();
        sys.channels.clear();
        fStore.reset();
        SysHardwareFinalization();
    }
    // Settings with grids of the given columns x rows, then the view over them.
    void Layouts(const std::vector<std::pair<int, int>>& grids) {
        // A test may call this again for other grids. The old view goes first because it holds
        // pointers to the screens and the skin replaced below; records added to it are gone as
        // well.
        view.reset();
        fScreens.reset();
        std::string text = "[ScreenFormats]\r\n[ScreenFormats\\F]\r\nMonitorX=1\r\nSizeX=4\r\nSizeY=3\r\n[Screens]\r\n";
        int n = 0;
        for (auto [c, r] : grids) text += GridLayout("L" + std::to_string(n++), c, r);
        fFolder.WriteFile("Ini/setup.ini", text);
        // Opened before the skin is made, since the skin is built over the global store.
        fStore->Open(fFolder.File("Ini/setup.ini"));
        skin = std::make_unique<TSkinFace>(*gMemRegistry, nullptr);
        // The settings hold no skin, so the colours are set by hand. They all differ, which lets a
        // painted pixel be traced to its cause.
        skin->CamWindowPColor = 0x101010;
        skin->CamWindowBColor = 0x000080;
        skin->CamWindowBAColor = 0x00FFFF;
        skin->PlayClrEvenLine = 0x202020;
        skin->PlayClrOddLine = 0x303030;
        skin->PlayClrText = 0xC0C0C0;
        skin->PlayClrRecAlarm = 0x0000FF;
        skin->PlayClrRecMotion = 0x00FF00;
        skin->PlayClrRecCont = 0xFF0000;
        skin->PlayClrRecManual = 0xFF00FF;
        fBox = std::make_unique<TImagePaintBox>(800, 600);
        fScreens = std::make_unique<TScreenDevision>(&fGrid, skin.get(), fBox.get());
        TRecordsViewArgs a;
        a.System = &sys;
        a.Skin = skin.get();
        a.Screens = fScreens.get();
        a.Panels = &panels;
        view = std::make_unique<TRecordsView>(a);
    }
    // n stub channels at places 0..n-1.
    void Channels(int n) {
        // All stubs share the one wall clock. Places start at 0 on each call while the list grows,
        // so call this once per test to keep place and index equal.
        for (int i = 0; i < n; ++i) sys.channels.push_back(TVAC_Abstract::Create<TStubChannel>(&wall, i));
    }
    TStubChannel* Stub(int p) const { return sys.Stub(p); }
    // The day's period with 15 minutes on either side.
    void DayPeriod() { ASSERT_TRUE(view->SetPeriod(T(0, 0) - 15.0 / 1440, T(24, 0) + 15.0 / 1440)); }
    // Gives back only whether the record was taken; the filled entry is dropped, and Entry() reads
    // the stored one.
    bool Add(int place, rtl::TDateTime b, rtl::TDateTime e, uint16_t kind = rkContinuous, uint32_t size = 1000,
             const std::string& name = "D00000001-1-96") {
        TRecordEntry entry;
        return view->AddRecordInfo(place, kind, b, e, name, size, entry);
    }
    // The slot and the index must exist. The reference may become invalid when records are added.
    const TRecordEntry& Entry(int slot, int i) const {
        return view->Slot(slot)->Entries[static_cast<size_t>(i)];
    }
    // One timer tick after 256 ms of wall clock.
    void Tick() {
        // Wall time moves first, so the tick already sees the clocks advanced: a playing stub at
        // speed 2 is 1024 ms further.
        wall += 256;
        view->TimerTick();
    }

    // Gives the screen layout no channels at all, so those the view works with come from sys
    // alone.
    class TNoChannels : public IScreenChannels {
    public:
        int ChannelCount() const override { return 0; }
        TVAC_Abstract* Channel(int) const override { return nullptr; }
    };

    TTempProgramFolder fFolder;
    // Optional, because the store must be created after the hardware is initialized and be gone
    // before it is finalized.
    std::optional<TSettingsStoreGuard> fStore;
    TNoChannels fGrid;
    std::unique_ptr<TImagePaintBox> fBox;
    std::unique_ptr<TScreenDevision> fScreens;
    std::unique_ptr<TSkinFace> skin;
    TFakePanelFactory panels;
    TFakeSystem sys;
    // The stub channels keep a pointer to this. It moves only when a test moves it, which makes
    // playback times exact.
    int64_t wall = 0;
    std::unique_ptr<TRecordsView> view;
};

}  // namespace rvtest
