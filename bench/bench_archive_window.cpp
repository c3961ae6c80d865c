// The archive window's two long works against the channel calls they make, in the same run:
// - the month scan of 31 days x 4 channels (the time the engine stays paused) against the
//   same 124 CountRecords calls made directly;
// - the loading of a day of 16 channels x 2,000 records through the window (counts, period,
//   searches with the wait panel, panels, time line) against the same SearchRecords calls
//   into the view without the window.
// A channel's CountRecords reads its day index (one 64 KiB pread, the size of a data file's
// index of records) and answers whether the day holds a record; its SearchRecords adds its
// 2,000 records of the day to the view, as the engine's search does.
#include <benchmark/benchmark.h>

#include "BenchDialog.h"

#include <QApplication>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "core/TInterface.h"
#include "core/TSkinFace.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "core/TerTypeConst.h"
#include "engine/TRecordsView.h"
#include "engine/TScreenDevision.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/MainThread.h"
#include "ui/ArchiveStation.h"
#include "ui/FormArchView.h"
#include "ui/LocalizedForm.h"
#include "ui/RecordsPanels.h"
#include "ui/TmxCalendar.h"

namespace {

using rtl::TDateTime;

// The block that CountRecords reads. TScene opens and closes it, so only one scene may exist at a
// time.
int gIndexFile = -1;

// A channel without a device whose records all lie on one day. They are built in the constructor,
// so a search costs only the adding to the view.
class TBenchChannel : public TVAC_Abstract {
public:
    TBenchChannel(int place, TDateTime day) : TVAC_Abstract(nullptr, 0), fDay(day) {
        fIndex = place;
        fIniIndex = place;
        fName = "Cam" + std::to_string(place + 1);
        fSource = SOURCE_LOCAL;
        for (int i = 0; i < 2000; ++i) {
            TRecordEntry e;
            e.Kind = RECMODE_CONTINUOUS;
            // Records start 43 s apart and last 40 s, leaving gaps of 3 s. The last one starts at
            // 1999 * 43 = 85,957 s (23:52:37) and ends at 23:53:17, so none runs past midnight.
            e.Begin = rtl::IncMilliSecond(day, int64_t(i) * 43000);
            e.End = rtl::IncMilliSecond(e.Begin, 40000);
            e.Size = 1 << 20;
            e.Name = "D0000001-" + std::to_string(i) + "-95";
            fRecords.push_back(e);
        }
    }
    uint32_t GetNullHandle() const override { return 0; }
    bool CheckSDKResult(int32_t c) override { return c == 0; }
    uint8_t DoPreview(uint8_t m) override { return m; }
    bool DoMotionDetection(bool) override { return false; }
    void InitMotionParams() override {}
    void GetHardwareID(std::string& id) override { id = fName; }
    void SetVideoStandard(uint8_t) override {}
    bool ReadStream() override { return true; }
    uint16_t GetSourceMask() override { return 1; }
    bool PlayBackStop(bool) override { return true; }
    // Reads the same block whatever the day, then answers 1 only if bytes came and From falls on
    // fDay. The end of the period is ignored, which lets the baseline pass 0 for it.
    int32_t CountRecords(TDateTime From, TDateTime) override {
        // Shared by all channels so that no call but the first pays for the allocation; calls must
        // therefore not overlap.
        static std::vector<char> buf(65536);
        const ssize_t n = pread(gIndexFile, buf.data(), buf.size(), 0);
        benchmark::DoNotOptimize(buf.data());
        return n > 0 && rtl::DateOf(From) == fDay ? 1 : 0;
    }
    // Gives false without a view or when the view refuses the channel, and otherwise whether at
    // least one record was added. The bar may be null, as in the baseline; it gets its range here
    // but is not moved on.
    bool SearchRecords(TChannelRecordsView* v, TProgressBarControl* bar, TTextControl*) override {
        if (!v || v->AddChannel(fIndex, fName) < 0) return false;
        if (bar) {
            bar->SetMin(0);
            bar->SetPosition(0);
            bar->SetMax(86400);
        }
        bool any = false;
        for (const auto& r : fRecords) {
            TRecordEntry e;
            // The call stands before "|| any" on purpose: the other way round, the first added
            // record would short-circuit the rest and they would never reach the view.
            any = v->AddRecordInfo(fIndex, r.Kind, r.Begin, r.End, r.Name.Text(), r.Size, e) || any;
        }
        return any;
    }

private:
    TDateTime fDay;
    std::vector<TRecordEntry> fRecords;
};

// Stands in for the running system towards the window, the layouts and the view, and measures how
// long the window keeps the engine paused.
class TBenchStation : public IArchiveStation, public IScreenChannels, public IRecordsViewSystem {
public:
    int ChannelCount() const override { return static_cast<int>(channels.size()); }
    TVAC_Abstract* Channel(int p) const override {
        // An index out of range gives null instead of reading past the list.
        return p >= 0 && p < ChannelCount() ? channels[static_cast<size_t>(p)].get() : nullptr;
    }
    bool EngineExists() const override { return true; }
    bool EngineRunning() const override { return true; }
    // Only a change of state counts: a second pause does not restart the clock, and a resume
    // without a pause adds nothing. Pause at 0 ms, pause at 2 ms and resume at 5 ms add 5 ms to
    // pausedFor.
    void SetPaused(bool on) override {
        if (on && !paused) {
            paused = true;
            since = std::chrono::steady_clock::now();
        } else if (!on && paused) {
            paused = false;
            pausedFor += std::chrono::steady_clock::now() - since;
        }
    }
    bool IsPaused() const override { return paused; }
    bool MarkChannelsWithRecords(std::string& m) override {
        // Only open questions are answered, each with yes; other marks stay, so "?-?" becomes
        // "+-+".
        for (char& c : m)
            if (c == '?') c = '+';
        return true;
    }
    TRecordsView* RecordsView() const override { return view.get(); }
    TScreenDevision* ScreenDevision() const override { return layouts.get(); }
    TSkinFace* SkinFace() const override { return skin.get(); }
    bool SoundOn() const override { return false; }
    TVAC_Abstract* AudioChannel() const override { return nullptr; }
    uint8_t AudioKind() const override { return 0; }
    void SetAudioChannel(TVAC_Abstract*, uint8_t) override {}

    // The order of these members matters: they are freed from the bottom up, so the view goes
    // before the panels, layouts and skin it was given, and the layouts before their box, skin and
    // channels.
    std::vector<std::unique_ptr<TBenchChannel>> channels;
    std::unique_ptr<TSkinFace> skin;
    std::unique_ptr<TImagePaintBox> box;
    std::unique_ptr<TScreenDevision> layouts;
    TRecordsPanelFactory panels;
    std::unique_ptr<TRecordsView> view;
    bool paused = false;
    // Holds a meaningful time only while paused is true.
    std::chrono::steady_clock::time_point since;
    // Sums up all pauses until a benchmark sets it back to zero.
    std::chrono::steady_clock::duration pausedFor{};
};

// Everything one benchmark needs, built before its loop. station is the first member, so it is
// freed last, after the form and the channels.
struct TScene {
    TDialogBenchStation station{"bench_archwin"};
    std::shared_ptr<TBenchStation> st;
    TFrmArchiveControl* frm = nullptr;
    TDateTime day = 0;

    explicit TScene(int channels) {
        const std::string& folder = station.Folder();
        {
            std::ofstream idx(folder + "index.bin", std::ios::binary);
            std::string block(65536, 'x');
            idx << block;
        }
        // The block above has closed the writing stream, so all 65,536 bytes are in the file
        // before it is read.
        gIndexFile = open((folder + "index.bin").c_str(), O_RDONLY);
        // Must come before the lines below, which use gUser and gMemRegistry.
        station.Start();
        TUserGroupRecord g;
        g.Name = "Bench";
        g.Flags = USERFLAG_ENABLED;
        g.CmdGroups = 0xFFFFFFFF;
        g.Rights.fill(0xFFFFFFFF);
        g.Layouts.fill(-1);
        g.SearchSet.SetAll(true);
        g.ViewSet.SetAll(true);
        std::string gv, uv;
        // The group is written before the user because gv, passed in empty here, is the user's
        // GroupId further down.
        gUser->WriteGroup(gv, g);
        TUserRecord u;
        u.Flags = USERFLAG_ENABLED;
        u.Name = "bench";
        u.Password = HashUserPassword("");
        u.GroupId = gv;
        gUser->WriteUser(gv, uv, u);
        gUser->LoginUser("bench", "");
        // a past month's 10th day, so every day of that month is scanned
        TDateTime prev = rtl::IncMonth(rtl::DateOf(rtl::SystemNow()), -1);
        int y = 0, m = 0, d = 0;
        rtl::DecodeDate(prev, y, m, d);
        // Taken from the clock, so the month's length depends on when the benchmark runs: a run in
        // June uses 10 May, one in March 10 February.
        day = rtl::EncodeDate(y, m, 10);
        st = std::make_shared<TBenchStation>();
        for (int i = 0; i < channels; ++i) st->channels.push_back(TVAC_Abstract::Create<TBenchChannel>(i, day));
        st->skin = std::make_unique<TSkinFace>(*gMemRegistry, nullptr);
        st->box = std::make_unique<TImagePaintBox>(640, 480);
        st->layouts = std::make_unique<TScreenDevision>(st.get(), st->skin.get(), st->box.get());
        TRecordsViewArgs a;
        a.System = st.get();
        a.Skin = st->skin.get();
        a.Screens = st->layouts.get();
        a.Panels = &st->panels;
        st->view = std::make_unique<TRecordsView>(a);
        // Set before the form is created, and taken back in the destructor only after the form is
        // deleted.
        SetArchiveStation(st);
        QPointer<TFrmArchiveControl> f;
        CreateLocalizedForm(f);
        frm = f.data();
        for (int i = 0; i < channels; ++i) frm->fChannelSet.Set(i);
        frm->fActivated = false;
        frm->show();
        // Handles the events of the first showing here, before a loop starts timing.
        QApplication::processEvents();
    }
    ~TScene() {
        // The form goes first, while the station, view and channels it works with still exist; the
        // index file is closed once the scene has let go of the channels that read it.
        delete frm;
        SetArchiveStation(nullptr);
        st.reset();
        close(gIndexFile);
    }
};

// The month scan: a build of the month with every day unscanned.
void BM_MonthScan(benchmark::State& state) {
    TScene s(4);
    for (auto _ : state) {
        s.frm->fDayCache.fill({});
        // 40 days after the 10th is always in the following month: from 10 May it is 19 June.
        s.frm->mxCalendar->SetDate(s.day + 40);  // another month: nothing to show there
        // Cleared again, so that days stored during the jump cannot spare the measured build any
        // scanning.
        s.frm->fDayCache.fill({});
        // Drops the pause of the jump, leaving only the pause of the next SetDate in the figure.
        s.st->pausedFor = {};
        s.frm->mxCalendar->SetDate(s.day);
        state.SetIterationTime(std::chrono::duration<double>(s.st->pausedFor).count());
    }
}
BENCHMARK(BM_MonthScan)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MonthScanBaseline(benchmark::State& state) {
    TScene s(4);
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(s.day, y, m, d);
    const int days = rtl::DaysInMonth(y, m);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        int found = 0;
        for (int k = 0; k < 31; ++k) {
            // The remainder keeps the work at 31 * 4 = 124 calls in shorter months too: with 30
            // days, k = 30 wraps round to the 1st, which is asked twice.
            const TDateTime date = rtl::EncodeDate(y, m, 1) + (k % days);
            for (int c = 0; c < 4; ++c) found += s.st->channels[static_cast<size_t>(c)]->CountRecords(date, 0);
        }
        benchmark::DoNotOptimize(found);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_MonthScanBaseline)->UseManualTime()->Unit(benchmark::kMillisecond);

// The loading of one day with all 16 channels chosen.
void BM_DayLoad(benchmark::State& state) {
    TScene s(16);
    s.frm->fPlaySelected.fill(true);
    s.frm->mxCalendar->SetDate(s.day);
    for (auto _ : state) {
        s.st->view->SetPeriod(0, 1);  // another period: the load starts from an empty view
        // This and the calendar's Tag are put back to 0 so that every click meets the same values.
        // No manual time is used here, so these resets are part of the figure.
        s.frm->fLoadedDay = 0;
        s.frm->mxCalendar->Tag = 0;
        s.frm->mxCalendarClick();
    }
    // The baseline ends with the same counter; differing figures mean that the two did not load
    // the same records.
    state.counters["records"] = s.st->view->GetRecordCount(0);
}
BENCHMARK(BM_DayLoad)->Unit(benchmark::kMillisecond);

void BM_DayLoadBaseline(benchmark::State& state) {
    TScene s(16);
    TRecordsView* v = s.st->view.get();
    for (auto _ : state) {
        v->SetPeriod(0, 1);  // another period: the next one empties the view
        // A quarter of an hour is added on both sides: for 10 May the period runs from 23:45 on
        // the 9th to 00:15 on the 11th.
        v->SetPeriod(rtl::IncMilliSecond(s.day, -15 * 60 * 1000), rtl::IncMilliSecond(s.day + 1, 15 * 60 * 1000));
        // Without a bar or text, this leaves 16 * 2,000 = 32,000 records offered to the view.
        for (auto& c : s.st->channels) c->SearchRecords(v, nullptr, nullptr);
    }
    state.counters["records"] = v->GetRecordCount(0);
}
BENCHMARK(BM_DayLoadBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

// Needs no atEnd: each scene is local to its benchmark and is gone before the application is.
int main(int argc, char** argv) { return RunWidgetBenchmarks(argc, argv); }
