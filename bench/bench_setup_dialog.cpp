// The system setup dialog: reopening the kept form until it is shown (16 schedules, 64
// layouts, 32 user groups; the device table holds no records) against showing an empty
// QDialog, and one drag step on the schedule grid (restore, SetSlots, SetSchedule, repaint
// of the 168 cells with 16 stripes each) against filling the grid's area. Both baselines
// are measured in the same run.
#include <benchmark/benchmark.h>

#include "BenchDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QPainter>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "channels/SysHardware.h"
#include "core/TInterface.h"
#include "core/TSchedule.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "ui/DlgSetup.h"
#include "ui/LocalizedForm.h"
#include "ui/ScheduleGrid.h"
#include "ui/TDrawGrid.h"

namespace {

// The station is the first member, so it is built before the dialog is asked for and destroyed
// last. dlg is a plain pointer that the scene never deletes.
struct TScene {
    TDialogBenchStation station{"bench_setup"};
    TDlgSysSetup* dlg = nullptr;
    double firstOpeningMs = 0;

    TScene() {
        std::ostringstream ini;
        // 64 layouts: the four built-in ones and 60 user layouts of 2 x 2 cells
        for (int i = 0; i < 60; ++i)
            ini << rtl::Format("\r\n[Screens\\User%.2d]\r\nName=User layout %d\r\nCount=4\r\nSizeX=2\r\nSizeY=2\r\nFlags=2\r\n"
                               "Format=4x3\r\nImage=61\r\nRects=00000101010002010001010201010202\r\nChannels=FFFFFFFFFFFFFFFF\r\n",
                               i, i);
        // The layouts have to be in the settings before Start, so that the station finds them when
        // it starts.
        station.AppendSettings(ini.str());
        station.Start();
        // Runs on the total number of groups, not on g, so groups the station already has count
        // towards the 32: with 3 present, 29 are added. It ends only because each WriteGroup adds
        // one.
        for (int g = 0; gUser->GetGroupNames().size() < 32; ++g) {
            TUserGroupRecord r;
            r.Name = rtl::Format("Group %d", g);
            r.Flags = 0x07;
            r.Layouts.fill(-1);
            std::string key;
            gUser->WriteGroup(key, r);
        }
        station.LogInAdministrator();
        TSchedule* s = station.StartSystem().Schedule();
        // Continues after the schedules already there, so the names follow the index and the table
        // ends up full.
        for (int i = s->EditCount(); i < MaxSchedules; ++i) {
            TScheduleRecord r;
            r.Name = rtl::Format("Schedule %d", i);
            s->AddSchedule(r);
        }
        s->SnapshotSchedules(1);
        s->SaveSchedules();
        QElapsedTimer t;
        // The first opening is timed on its own, as later ones reuse the form. Closing is left out
        // of the figure.
        t.start();
        Open();
        firstOpeningMs = t.nsecsElapsed() / 1e6;
        Close();
    }
    void Open() {
        dlg = PrepareSystemSetup();
        dlg->fSetupPending = true;
        dlg->show();
        // show() leaves events such as painting in the queue. Handling them here makes an opening
        // count until the form is really drawn.
        QApplication::processEvents();
    }
    // Hides the form without destroying it, so dlg and its grid stay usable for the next opening
    // and for the fill baseline.
    void Close() { dlg->hide(); }
};

// Made at the first use, freed before the application.
std::unique_ptr<TScene> gScene;
// The first benchmark to call this pays for the whole setup, before its timed loop starts. Any
// benchmark can therefore be run alone.
TScene& Scene() {
    if (!gScene) gScene = std::make_unique<TScene>();
    return *gScene;
}

void BM_ReopenSetupDialog(benchmark::State& state) {
    TScene& s = Scene();
    for (auto _ : state) {
        // Hiding is timed too, as it is part of each cycle.
        s.Open();
        s.Close();
    }
    // The counters also show whether the scene really reached the intended load.
    state.counters["first_opening_ms"] = s.firstOpeningMs;
    state.counters["layouts"] = s.station.System().ScreenDevision()->LayoutCount();
    state.counters["schedules"] = s.station.System().Schedule()->EditCount();
}
BENCHMARK(BM_ReopenSetupDialog)->Unit(benchmark::kMillisecond);

void BM_ShowEmptyDialog(benchmark::State& state) { ShowEmptyDialog(state, 800, 600); }
BENCHMARK(BM_ShowEmptyDialog)->Unit(benchmark::kMillisecond);

void BM_ScheduleDragStep(benchmark::State& state) {
    TScene& s = Scene();
    s.Open();
    TDlgSysSetup* d = s.dlg;
    d->pcMain->setCurrentWidget(d->tsSchedule);
    QTreeWidgetItem* item = nullptr;
    // There is no break, so the last item with a value above 1 is taken.
    for (int i = 0; i < d->lvSchGr->topLevelItemCount(); ++i)
        if (ItemData(d->lvSchGr->topLevelItem(i)) > 1) item = d->lvSchGr->topLevelItem(i);
    d->lvSchGr->setCurrentItem(item);
    d->cbRecModeCont->setChecked(true);
    TDrawGrid* g = d->dgRecMode;
    // The drag starts at a. From there to b the span is 18 x 5 = 90 cells, and to c it is 8 x 3 =
    // 24.
    const QRect a = g->CellRect(3, 2), b = g->CellRect(20, 6), c = g->CellRect(10, 4);
    // Done before the timing, so that the first measured step already continues a drag.
    d->dgRecModeMouseMove(Qt::LeftButton, a.center().x(), a.center().y());
    bool flip = false;
    for (auto _ : state) {
        // Alternating the target makes the pointer change cells at every step, first to c, then to
        // b. Repeating one cell could leave nothing to redraw.
        const QRect& to = flip ? b : c;
        flip = !flip;
        d->dgRecModeMouseMove(Qt::LeftButton, to.center().x(), to.center().y());
    }
    // A move without a button ends the drag, since the same form is reopened by other benchmarks.
    d->dgRecModeMouseMove(Qt::NoButton, a.center().x(), a.center().y());
    state.counters["grid_w"] = g->width();
    state.counters["grid_h"] = g->height();
    s.Close();
}
BENCHMARK(BM_ScheduleDragStep)->Unit(benchmark::kMicrosecond);

void BM_FillGridArea(benchmark::State& state) {
    TScene& s = Scene();
    // The form is hidden here, but the scene's constructor has opened it once, so the grid exists
    // even when this benchmark runs alone.
    TDrawGrid* g = s.dlg->dgRecMode;
    QImage picture(g->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        // Starting and ending the painter is part of each measured fill.
        QPainter p(&picture);
        p.fillRect(picture.rect(), g->FixedColor);
        p.end();
        benchmark::DoNotOptimize(picture.bits());
    }
}
BENCHMARK(BM_FillGridArea)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // gScene is static and would otherwise live until after main returns, but widgets must be gone
    // before the QApplication is.
    return RunWidgetBenchmarks(argc, argv, [] { gScene.reset(); });
}
