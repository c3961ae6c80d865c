// The channel settings dialog: opening the kept form until it is shown and painted once (all
// eight picture parameters, PTZ, a running detector with 8 zones) against showing an empty
// QDialog (and, for the floor, one holding only the eight-page tab widget), and one
// drag step while a zone is drawn on a 240 x 135 grid (restore the copy, EditZoneMask, repaint
// of the overlay) against filling the overlay's area. Both baselines are measured in the same
// run.
#include <benchmark/benchmark.h>

#include "BenchDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QPainter>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "channels/DecoderPortFake.h"
#include "channels/SysHardware.h"
#include "channels/TEventMotionSoft.h"
#include "channels/TVAC_Abstract.h"
#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/MainThread.h"
#include "ui/DlgChParam.h"
#include "ui/LocalizedForm.h"

namespace {

class TBenchChannel : public TVAC_Abstract {
public:
    TBenchChannel() : TVAC_Abstract(nullptr, 0) {}
    bool CheckSDKResult(int32_t code) override { return code == 0; }
    uint8_t DoPreview(uint8_t mode) override { return mode; }
    bool DoMotionDetection(bool on) override { return on; }
    void InitMotionParams() override {}
    void GetHardwareID(std::string& id) override { id = "BENCH"; }
    void SetVideoStandard(uint8_t) override {}
    bool ReadStream() override { return true; }
    bool PTZControl(int32_t command, bool, int32_t, int32_t, int32_t) override { return command == 1; }
};

struct TScene {
    TDialogBenchStation station{"bench_chdlg"};
    TFakeDecoderPorts port;  // one decoding port with its detector
    std::unique_ptr<TBenchChannel> channel;
    QWidget mainWindow;
    QWidget* paintBox = nullptr;
    double firstOpeningMs = 0;

    TScene() {
        station.Start();
        station.LogInAdministrator();
        SetMotionDecoder(&port);
        port.detector.SetFrameSize(1920, 1080);  // 240 x 135 cells
        port.detector.FillUserMask(255);
        port.detector.AddZones(8);
        channel = TVAC_Abstract::Create<TBenchChannel>();
        channel->fHandle = 1;
        for (auto& v : channel->fVideoParams) v = TVideoParam{0, 255, 128, 128, 1};
        channel->fMotionSoft->SetEnabled(true);
        channel->fPreviewRect = TRect{0, 0, 960, 540};
        mainWindow.resize(1000, 700);
        paintBox = new QWidget(&mainWindow);
        paintBox->setGeometry(0, 0, 1000, 600);
        mainWindow.show();
        SetChannelParamsSource([this](int) -> TVAC_Abstract* { return channel.get(); });
        QElapsedTimer t;
        t.start();
        Open();
        firstOpeningMs = t.nsecsElapsed() / 1e6;
        Close();
    }
    ~TScene() {
        station.StopSystem();
        SetChannelParamsSource(nullptr);
        channel.reset();
        SetMotionDecoder(nullptr);
    }
    // Prepares and shows the dialog; the caller processes the events that paint it.
    TDlgSetChParam* Show() {
        TDlgSetChParam* d = PrepareChannelParams(0, &mainWindow, paintBox);
        d->show();
        return d;
    }
    TDlgSetChParam* Open() {
        TDlgSetChParam* d = Show();
        QApplication::processEvents();
        return d;
    }
    void Close() {
        DlgSetChParam()->hide();
        FinishChannelParams(mrCancel);
    }
};

// Made at the first use, freed before the application.
std::unique_ptr<TScene> gScene;
TScene& Scene() {
    if (!gScene) gScene = std::make_unique<TScene>();
    return *gScene;
}

void BM_OpenChannelDialog(benchmark::State& state) {
    TScene& s = Scene();
    TDialogPaintCounter paints;
    TimeOpenings(
        state, [&] { s.Show(); }, [&] { s.Close(); });
    state.counters["first_opening_ms"] = s.firstOpeningMs;
    state.counters["paints"] = paints.PerIteration(state);
}
BENCHMARK(BM_OpenChannelDialog)->UseManualTime()->Unit(benchmark::kMillisecond);

// The station's own part of an opening: filling the kept form for the channel and closing it
// again (PrepareChannelParams, FinishChannelParams), without showing or painting it.
void BM_PrepareChannelParams(benchmark::State& state) {
    TScene& s = Scene();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PrepareChannelParams(0, &s.mainWindow, s.paintBox));
        FinishChannelParams(mrCancel);
    }
}
BENCHMARK(BM_PrepareChannelParams)->Unit(benchmark::kMicrosecond);

void BM_ShowEmptyDialog(benchmark::State& state) { ShowEmptyDialog(state, 470, 420); }
BENCHMARK(BM_ShowEmptyDialog)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor a dialog built on a page control has: an empty dialog of the same size holding only
// a tab widget with the dialog's eight pages (empty), shown as the empty dialog is.
void BM_ShowTabDialog(benchmark::State& state) {
    QDialog d;
    d.resize(470, 420);
    auto* tabs = new QTabWidget(&d);
    tabs->setGeometry(6, 6, 458, 370);
    for (const char* name :
         {"Video", "ExtraVideo", "Audio", "Motion Setup", "Motion actions", "OSD", "Private zones", "PTZ"})
        tabs->addTab(new QWidget, name);
    TimeDialogShowings(state, d);
}
BENCHMARK(BM_ShowTabDialog)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opens the dialog and starts drawing zone 3 ("Software", "Zones", "Add").
TDlgSetChParam* StartZoneDrawing(TScene& s) {
    TDlgSetChParam* d = s.Open();
    d->pcChannelParam->setCurrentWidget(d->tsMotionSetup);
    d->cbmsMDType->setCurrentIndex(1);
    d->cbmsMDTypeChange();
    d->cbmsSetupType->setCurrentIndex(static_cast<int>(TMSSetupType::Zones));
    d->cbmsSetupTypeChange(true);
    d->rxseMSZoneNumber->setValue(3);
    d->bbtnMSBlockAdd->click();
    return d;
}

void BM_ZoneDragStep(benchmark::State& state) {
    TScene& s = Scene();
    TDlgSetChParam* d = StartZoneDrawing(s);
    TMotionDrawOverlay* o = d->DrawOverlay();
    d->pbxMotionSetupMouseMove(true, 10, 10);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        d->pbxMotionSetupMouseMove(true, flip ? 700 : 400, flip ? 400 : 300);
        o->repaint();
    }
    d->pbxMotionSetupMouseMove(false, 10, 10);
    state.counters["columns"] = d->GridSize().width();
    state.counters["rows"] = d->GridSize().height();
    state.counters["overlay_w"] = o->width();
    state.counters["overlay_h"] = o->height();
    d->bbtnMSFinishClick(false);
    s.Close();
}
BENCHMARK(BM_ZoneDragStep)->Unit(benchmark::kMicrosecond);

// A drag as the mouse makes it: each step moves the corner by one cell (4 pixels, the
// overlay is 960 pixels over 240 columns) back and forth across the picture, and the
// overlay is painted as the event loop paints it (the region the step asked for).
void BM_ZoneDragStepOneCell(benchmark::State& state) {
    TScene& s = Scene();
    TDlgSetChParam* d = StartZoneDrawing(s);
    TMotionDrawOverlay* o = d->DrawOverlay();
    QApplication::processEvents();
    d->pbxMotionSetupMouseMove(true, 100, 100);
    int x = 400, step = 4;
    for (auto _ : state) {
        if (x + step > 900 || x + step < 400) step = -step;
        x += step;
        d->pbxMotionSetupMouseMove(true, x, 300);
        QApplication::processEvents();
    }
    d->pbxMotionSetupMouseMove(false, 10, 10);
    state.counters["overlay_w"] = o->width();
    d->bbtnMSFinishClick(false);
    s.Close();
}
BENCHMARK(BM_ZoneDragStepOneCell)->Unit(benchmark::kMicrosecond);

void BM_FillOverlayArea(benchmark::State& state) {
    TScene& s = Scene();
    QImage picture(QSize(s.channel->fPreviewRect.Right, s.channel->fPreviewRect.Bottom), QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&picture);
        p.fillRect(picture.rect(), Qt::black);
        p.end();
        benchmark::DoNotOptimize(picture.bits());
    }
}
BENCHMARK(BM_FillOverlayArea)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return RunWidgetBenchmarks(argc, argv, [] { gScene.reset(); });
}
