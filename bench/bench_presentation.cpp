// One step of the scheduled presentation over a 64-cell layout and 255 channels, none of which
// qualifies (every slot of their presentation schedule is 0), so the search visits every cell,
// against the 64 schedule look-ups (SlotValueAt) of those cells alone, in the same run.
#include <benchmark/benchmark.h>

#include "BenchScreenChannels.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "core/TSchedule.h"
#include "core/TSkinFace.h"
#include "core/TTerMemRegistry.h"
#include "engine/TPresentationControl.h"
#include "engine/TScreenDevision.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TDateTime.h"

namespace {

constexpr int kChannels = 255;
constexpr int kCells = 64;

// A whole station in small: it writes a setup file, builds the objects from it and answers the
// presentation control's questions through IPresentationOwner. Members refer to each other by
// plain pointers, so the order of building and of tearing down matters.
struct TScene : IPresentationOwner {
    std::string folder;
    std::unique_ptr<TSkinFace> skin;
    TBenchChannels channels;
    std::unique_ptr<TImagePaintBox> box;
    std::unique_ptr<TScreenDevision> screens;
    std::unique_ptr<TSchedule> schedule;
    TPresentation params;
    // The clock stands still, so each step and each baseline look-up falls into the same schedule
    // slot.
    rtl::TDateTime now = rtl::EncodeDateTime(2026, 12, 27, 14, 20, 0, 0);
    std::unique_ptr<TPresentationControl> control;

    int ChannelCount() const override { return channels.ChannelCount(); }
    TVAC_Abstract* Channel(int place) const override { return channels.Channel(place); }
    TScreenDevision* Screens() const override { return screens.get(); }
    TSchedule* Schedules() const override { return schedule.get(); }
    const TPresentation& Presentation() const override { return params; }
    rtl::TDateTime Now() const override { return now; }

    TScene() {
        // mkdtemp writes the final name over the six X, so the template must be a writable array.
        // The slash is added because paths are made by joining strings.
        char tmpl[] = "/tmp/bench_presentation_XXXXXX";
        folder = std::string(mkdtemp(tmpl)) + "/";
        std::filesystem::create_directories(folder + "Ini");
        os::SetProgramFolder(folder);
        std::string rects;
        // Each cell is eight hex digits, left, top, right and bottom in grid units, row by row:
        // the first is 00000101 and the last 07070808, 512 characters in all.
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) rects += rtl::Format("%.2X%.2X%.2X%.2X", c, r, c + 1, r + 1);
        std::string text =
            "[ScreenFormats]\r\n[ScreenFormats\\F]\r\nMonitorX=1\r\nSizeX=16\r\nSizeY=9\r\n[Screens]\r\n"
            "[Screens\\G64]\r\nName=64\r\nCount=64\r\nSizeX=8\r\nSizeY=8\r\nFormat=F\r\nRects=" +
            rects + "\r\n";
        std::string day;
        for (int s = 0; s < ScheduleSlots; ++s) day += "0000";
        // Three schedules with IDs 1000 to 1002 and all slots zero. The last one alone has Kind 1,
        // and it is the one that every channel section names in SchIDPr.
        for (int n = 0; n < 3; ++n) {
            text += rtl::Format("[Schedule%.3d]\r\nName=S%d\r\nID=%d\r\nKind=%d\r\nTimeBefore=5\r\nTimeAfter=5\r\n", n,
                                n, 1000 + n, n == 2 ? 1 : 0);
            for (int d = 0; d < ScheduleDays; ++d) text += rtl::Format("TimeAxis%d=", d) + day + "\r\n";
        }
        for (int c = 0; c < kChannels; ++c) text += rtl::Format("[Channel %.4d]\r\nSchIDPr=1002\r\n", c);
        FILE* f = std::fopen((folder + "Ini/setup.ini").c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        // Closing writes out the buffered text; the registry made next from this file would
        // otherwise find it incomplete.
        std::fclose(f);

        SysHardwareInitialization();
        gMemRegistry = std::make_unique<TTerMemRegistry>(folder + "Ini/setup.ini", false);
        skin = std::make_unique<TSkinFace>(*gMemRegistry, nullptr);
        for (int i = 0; i < kChannels; ++i) channels.list.push_back(TVAC_Abstract::Create<TBenchChannel>(i));
        box = std::make_unique<TImagePaintBox>(1920, 1080);
        // Takes the channels, the skin and the paint box by pointer, so these come first and must
        // outlive it.
        screens = std::make_unique<TScreenDevision>(&channels, skin.get(), box.get());
        screens->SelectLayout(0);
        schedule = std::make_unique<TSchedule>();
        params.EnSCH = true;
        control = std::make_unique<TPresentationControl>(this);
        control->fFirstStep = false;
    }
    ~TScene() override {
        // The reverse of the building order: the control reaches the schedule and the screens
        // through this object, the screens use the channels and the skin, and the skin was built
        // on the registry.
        control.reset();
        schedule.reset();
        screens.reset();
        channels.list.clear();
        skin.reset();
        gMemRegistry.reset();
        SysHardwareFinalization();
        std::filesystem::remove_all(folder);
    }
};

// A pointer, so that main decides when the scene is built and destroyed; a plain global would be
// built before the Qt application exists.
std::unique_ptr<TScene> gScene;

void BM_ScheduledStepNoneQualifies(benchmark::State& state) {
    int64_t found = 0;
    for (auto _ : state) {
        // Makes the step due on every call, so that each iteration measures a search and not a
        // mere countdown.
        gScene->control->fCountdown = 0;
        found += gScene->control->Tick(0) ? 1 : 0;
    }
    // A qualifying cell would end the search early, and the time would no longer be that of
    // visiting all 64 cells.
    if (found != 0) state.SkipWithError("a cell qualified");
}
BENCHMARK(BM_ScheduledStepNoneQualifies)->Unit(benchmark::kMicrosecond);

void BM_BaselineSlotLookups(benchmark::State& state) {
    std::vector<int> ini;
    // The indices of the first 64 channels are gathered before the timed loop, so the loop holds
    // the look-ups alone.
    for (int cell = 0; cell < kCells; ++cell)
        ini.push_back(gScene->channels.list[static_cast<size_t>(cell)]->fIniIndex);
    for (auto _ : state) {
        int sum = 0;
        for (int n : ini) {
            int16_t v = 0;
            // Both the result and the value handed back go into the sum, so the compiler can't
            // drop a look-up as unused.
            sum += gScene->schedule->SlotValueAt(n, SCHEDULE_PRESENTATION, v, gScene->now) + v;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BaselineSlotLookups)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Qt chooses its platform while the application object is constructed, so this has to come
    // before it. With offscreen the benchmark needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    rtl::InitMainThread();
    gScene = std::make_unique<TScene>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Destroyed here while the Qt application still exists; left to the global's own destructor,
    // it would go after app.
    gScene.reset();
    return 0;
}
