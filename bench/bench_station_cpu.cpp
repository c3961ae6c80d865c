// The running station's processor time: the real main window (offscreen platform, 1920 x 1080)
// over a simulated capture board of 64 channels streaming in real time, measured for a fixed
// time in each state, in one run: the station before log-in (no live cell; the baseline),
// then logged in with layouts of 4, 16 and 64 live cells. Each figure is the process's
// processor time a second of wall clock (1.0 = one core busy), the main thread's share of it
// (the window's paint and timers), and the camera area's paints a second with the share of the
// area they covered. TERVO_STATION_SECONDS sets the time per state (default 10).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPaintEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "core/TInterface.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "engine/SysMain.h"
#include "engine/TScreenDevision.h"
#include "platform/os/CommandLine.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/MainThread.h"
#include "ui/DM.h"
#include "ui/FrmMain.h"
#include "ui/MainSystem.h"
#include "ui/StationRun.h"
#include "ui/TCamPaintBox.h"

namespace {

constexpr int kBoardChannels = 64;

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int StateSeconds() { return EnvSeconds("TERVO_STATION_SECONDS", 10); }

std::string ReadAll(const std::string& path) {
    std::ifstream i(path, std::ios::binary);
    std::ostringstream s;
    s << i.rdbuf();
    return s.str();
}

// The shipped settings less the sections that record (schedules and the four channels on
// them): nothing records, so the figures are the live view's alone.
std::string WithoutRecording(const std::string& ini) {
    std::string out;
    std::istringstream in(ini);
    std::string line;
    bool skip = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') skip = line.rfind("[Schedule", 0) == 0 || line.rfind("[Channel ", 0) == 0;
        if (!skip) out += line + "\n";
    }
    return out;
}

// A layout of side x side cells, each channel chosen by the station.
std::string GridLayout(const char* section, int side) {
    std::string rects, channels;
    char cell[16];
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::snprintf(cell, sizeof cell, "%02X%02X%02X%02X", x, y, x + 1, y + 1);
            rects += cell;
            channels += "FFFF";
        }
    std::ostringstream s;
    s << "[Screens\\" << section << "]\nName=" << side * side << " cells\nCount=" << side * side << "\nSizeX=" << side
      << "\nSizeY=" << side << "\nFlags=1\nFormat=4x3\nImage=63\nRects=" << rects << "\nChannels=" << channels << "\n";
    return s.str();
}

std::string Boards() {
    std::ostringstream s;
    s << "[General]\nRealTime=1\n[HighEasy]\nInstalled=1\nVersion=20060606\nVersionInfo=20060606,1,0,0,0,0\n"
         "Boards=1\n[HighEasy.Board0]\nType=5\nSerial=HE0001\nChannels="
      << kBoardChannels
      << "\nCapability=1,1,0,0\n[Jinpeng]\nInstalled=0\n[Hawell]\nInstalled=0\n[Hikvision]\nInstalled=0\n";
    return s.str();
}

// Counts the camera area's paints and the pixels they covered.
class TPaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++paints;
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region())
                pixels += static_cast<double>(r.width()) * r.height();
        }
        return false;
    }
    long paints = 0;
    double pixels = 0;
};

struct TStation {
    std::string folder;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TfrmMain> frm;
    TPaintCounter counter;
    std::vector<int> layoutOfCells;  // layout index by cell count (-1: none)

    TStation() {
        char tmpl[] = "/tmp/bench_station_XXXXXX";
        folder = std::string(mkdtemp(tmpl)) + "/";
        std::filesystem::copy(
            TERVO_RESOURCES_DIR, folder,
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        os::SetProgramFolder(folder);
        std::ofstream(folder + "Ini/boards.ini", std::ios::binary | std::ios::trunc) << Boards();
        std::string ini = WithoutRecording(ReadAll(folder + "Ini/setup.ini"));
        ini += GridLayout("Screen64", 8);
        std::ofstream(folder + "Ini/setup.ini", std::ios::binary | std::ios::trunc) << ini;
        std::vector<std::string> args{"-DSP=PLE"};
        os::SetCommandLine(args);
        SysMainInitialization();
        SysHardwareInitialization();
        TerClassesInitialization(args);
        InstallSystemFactory();
        dm = std::make_unique<TDM>();
        frm = std::make_unique<TfrmMain>();
        frm->resize(1920, 1080);
        frm->show();
        frm->pbCamWin->installEventFilter(&counter);
        Run(2000);
    }
    ~TStation() {
        frm.reset();
        dm.reset();
        TerClassesFinalization();
        SysHardwareFinalization();
        SysMainFinalization();
        SetMainSystemFactory(nullptr);
        std::filesystem::remove_all(folder);
    }
    // The station's own message loop for ms milliseconds.
    static void Run(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    bool LogIn() {
        const std::string admin = gInterface->ReadMessageText("DefUsrA");
        if (!gUser->LoginUser(admin, "")) return false;
        Run(2000);
        return true;
    }
    // Shows the layout of `cells` cells as the layout command does; false without one.
    bool ShowCells(int cells) {
        TScreenDevision* sd = frm->Layouts();
        if (!sd) return false;
        for (int i = 0; i < sd->LayoutCount(); ++i) {
            TScreenLayout* l = sd->GetLayout(i);
            if (!l || l->Count != cells) continue;
            if (sd->SelectLayout(i)) frm->pbCamWinPaint(dm.get());
            if (IMainSystem* sys = frm->System()) sys->PresentationTick(1);
            Run(2000);
            return sd->CurrentLayout() == i;
        }
        return false;
    }
    int LiveCells() const {
        IMainSystem* sys = frm->System();
        int n = 0;
        for (int i = 0; sys && i < sys->ChannelCount(); ++i)
            if (TVAC_Abstract* c = sys->Channel(i); c && c->fPreviewMode >= PREVIEW_ON) ++n;
        return n;
    }
};

std::unique_ptr<TStation> gStation;
double gBaselineCpu = 0;
double gBaselineMain = 0;

// Runs the station for the state's time and reports its figures.
void Measure(benchmark::State& state, bool baseline) {
    const int seconds = StateSeconds();
    const pthread_t self = pthread_self();
    clockid_t mainClock;
    pthread_getcpuclockid(self, &mainClock);
    double cpu = 0, main = 0, wall = 0;
    long paints = 0;
    double pixels = 0;
    for (auto _ : state) {
        gStation->counter.paints = 0;
        gStation->counter.pixels = 0;
        const double w0 = Seconds(CLOCK_MONOTONIC), c0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), m0 = Seconds(mainClock);
        TStation::Run(seconds * 1000);
        wall += Seconds(CLOCK_MONOTONIC) - w0;
        cpu += Seconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
        main += Seconds(mainClock) - m0;
        paints += gStation->counter.paints;
        pixels += gStation->counter.pixels;
    }
    const double area = static_cast<double>(gStation->frm->pbCamWin->width()) * gStation->frm->pbCamWin->height();
    state.counters["cpu_cores"] = cpu / wall;
    state.counters["main_cores"] = main / wall;
    state.counters["paints_per_s"] = static_cast<double>(paints) / wall;
    state.counters["area_per_paint"] = paints > 0 && area > 0 ? pixels / static_cast<double>(paints) / area : 0;
    state.counters["live_cells"] = gStation->LiveCells();
    if (baseline) {
        gBaselineCpu = cpu / wall;
        gBaselineMain = main / wall;
    } else {
        state.counters["cpu_over_baseline"] = gBaselineCpu > 0 ? (cpu / wall) / gBaselineCpu : 0;
        state.counters["main_over_baseline"] = gBaselineMain > 0 ? (main / wall) / gBaselineMain : 0;
    }
}

void BM_NotLoggedIn(benchmark::State& state) {
    if (!gStation) gStation = std::make_unique<TStation>();
    if (!gStation->frm->System()) {
        state.SkipWithError("the station built no system object");
        return;
    }
    // the start user logged out: a log-in that fails leaves nobody logged in
    if (gUser->IsLoggedIn()) {
        gUser->LoginUser(std::string(), std::string());
        TStation::Run(2000);
    }
    if (gUser->IsLoggedIn()) {
        state.SkipWithError("the start user stayed logged in");
        return;
    }
    Measure(state, true);
}
BENCHMARK(BM_NotLoggedIn)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LiveCells(benchmark::State& state) {
    if (!gStation || !gStation->frm->System()) {
        state.SkipWithError("no station");
        return;
    }
    if (gUser->CurUser().Name != gInterface->ReadMessageText("DefUsrA") && !gStation->LogIn()) {
        state.SkipWithError("the administrator could not log in");
        return;
    }
    if (!gStation->ShowCells(static_cast<int>(state.range(0)))) {
        state.SkipWithError("no layout of that many cells");
        return;
    }
    Measure(state, false);
}
BENCHMARK(BM_LiveCells)->Arg(4)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    rtl::InitMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gStation.reset();
    rtl::MainLoopEnded();
    return 0;
}
