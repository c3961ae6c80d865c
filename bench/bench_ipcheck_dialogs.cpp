// Opening the connect dialog with 255 devices in the device tree and the device check dialog
// with 255 device protocols (four operations each, 255 devices to check), each until it is
// shown, against showing an empty QDialog in the same run.
#include <benchmark/benchmark.h>

#include "BenchDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "channels/SysHardware.h"
#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "engine/TSystem.h"
#include "ipdevices/TIPDevice_List.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "ui/DlgChkDev.h"
#include "ui/DlgConnect.h"
#include "ui/DlgSetup.h"
#include "ui/LocalizedForm.h"

namespace {

// Fills a station with 255 devices and 255 check protocols and times how long two kept dialogs
// take to fill and to show. TScene writes the tree and the log before the station starts, then
// tops up the device table. Each dialog benchmark calls Scene() first, so the one that runs first
// builds it outside its timed loop. The opening benchmarks give TimeOpenings one step that
// prepares and shows the form and one that hides it, while the fill benchmarks time the filling
// alone.
constexpr int kDevices = 255;

struct TScene {
    TDialogBenchStation station{"bench_ipcheck"};

    TScene() {
        const std::string& folder = station.Folder();
        std::ostringstream ini;
        // 255 devices in 15 groups of 17
        ini << "\r\n[DeviceTree]\r\n";
        // Numbers run on across groups and devices: 15 groups of 1 + 17 lines give nodes 0000 to
        // 0269.
        int node = 0;
        for (int g = 0; g < 15; ++g) {
            ini << rtl::Format("Node %.4d=0#N#Group %d\r\n", node++, g);
            // Devices are numbered through all groups, so the last one, g 14 and i 16, is 14 * 17
            // + 16 = 254.
            for (int i = 0; i < 17; ++i) ini << rtl::Format("Node %.4d=1#D#Device %d\r\n", node++, g * 17 + i);
        }
        station.AppendSettings(ini.str());
        // 255 protocols of four operations each
        std::filesystem::create_directories(folder + "Zozu");
        {
            // The surrounding block closes the stream, so the log is completely on disk before the
            // station starts.
            std::ofstream log(folder + "Zozu/ipdevchk.log", std::ios::binary);
            log << rtl::Format("[Param]\r\nCount=%d\r\nInxChk=-1\r\nResChk=3\r\nResWar=2\r\nResErr=1\r\n", kDevices);
            // Sections run from Dev0 to Dev254, matching Count. The remainders vary the values yet
            // keep them valid: the day stays within 1 to 28 and the minute within 0 to 59, so
            // device 30 gets day 03 and minute 30.
            for (int i = 0; i < kDevices; ++i)
                log << rtl::Format(
                    "[Dev%d]\r\nName=Device %d\r\nDateTime=2026-12-%.2d 10:%.2d:00\r\nDateTimeArch=2026-12-01 "
                    "10:00:00\r\n"
                    "OnLine=1\r\nCountOk=%d\r\nCountErr=%d\r\nCountWar=%d\r\nInfoErr=[OpInfoTime],[OpInfoHDD]\r\n"
                    "InfoWar=[OpInfoCon]\r\nOperCount=4\r\nOper1=2~@~[OpTypeCont]~@~[OpActConRe]~@~[OpComConWar]=2\r\n"
                    "Oper2=3~@~[OpTypeTime]~@~[OpActTimeChg]~@~2026-12-01 10:05:00 [OpComTimeChg] 2026-12-01 "
                    "10:00:00\r\n"
                    "Oper3=1~@~[OpTypeHDD]~@~[OpComHDDOk]~@~HDD1=500000Mb, HDD2=1000000Mb\r\n"
                    "Oper4=2~@~[OpTypeArch]~@~[OpActArch]~@~[OpComArchWar] (Nmin=10): Ch2(N=3) Ch4(N=0)\r\n",
                    i, i, 1 + i % 28, i % 60, i % 7, i % 3, i % 5);
        }
        station.Start();
        station.LogInAdministrator();
        TIPDevice_List* t = station.StartSystem().IPDevices();
        // Starts at the number of records already there, so the table ends with 255 whatever the
        // station brought along.
        for (int i = t->RecordCount(); i < kDevices; ++i) {
            TIPDeviceRecord r;
            r.Name = rtl::Format("Device %d", i);
            r.Type = 3;
            // Keeps the last part within 1 to 200 and the addresses distinct: device 199 ends in 0
            // and 200, device 200 in 1 and 1, device 254 in 1 and 55.
            r.IPAddr = rtl::Format("10.1.%d.%d", i / 200, i % 200 + 1);
            r.IPPort = 34567;
            r.Channel1x32 = 0xF;
            r.DevAutoCheck = true;
            // AddRecord supplies the index of the new record, which SetRecord then fills.
            t->SetRecord(t->AddRecord(), r);
        }
    }
};

// Made at the first use, freed before the application.
std::unique_ptr<TScene> gScene;
TScene& Scene() {
    // Built on demand and not as a plain global, because it needs the application object; later
    // calls share the same scene.
    if (!gScene) gScene = std::make_unique<TScene>();
    return *gScene;
}

void BM_OpenConnectDialog(benchmark::State& state) {
    TScene& s = Scene();
    // the kept form: made, translated and shown once before the measured openings
    TDlgConnectDevice* d = PrepareConnectDevice(nullptr, nullptr);
    d->show();
    QApplication::processEvents();
    d->hide();
    // Created after the warm-up showing, so that showing's paints are not counted.
    TDialogPaintCounter paints;
    TimeOpenings(
        state,
        [&] {
            // The variable is captured by reference, so the counters below read the form of the
            // last opening.
            d = PrepareConnectDevice(nullptr, nullptr);
            d->show();
        },
        [&] { d->hide(); });
    state.counters["paints"] = paints.PerIteration(state);
    state.counters["tree_nodes"] = d ? static_cast<double>(TreeNodes(d->tvDeviceList).size()) : 0;
    state.counters["records"] = s.station.System().IPDevices()->RecordCount();
}
BENCHMARK(BM_OpenConnectDialog)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenCheckDialog(benchmark::State& state) {
    Scene();
    TDlgCheckDevice* d = PrepareCheckDevice(nullptr, nullptr);
    d->show();
    QApplication::processEvents();
    d->hide();
    // The form's update timer is stopped here and after each hide, so its ticks cannot fall into a
    // later measurement.
    d->tmrUpdate->stop();
    TDialogPaintCounter paints;
    TimeOpenings(
        state,
        [&] {
            d = PrepareCheckDevice(nullptr, nullptr);
            d->show();
        },
        [&] {
            d->hide();
            d->tmrUpdate->stop();
        });
    state.counters["paints"] = paints.PerIteration(state);
    // Read after the last opening, these counts show whether the form really was filled with the
    // intended load.
    state.counters["status_rows"] = d ? d->lvDevStatus->topLevelItemCount() : 0;
    state.counters["devices_listed"] = d ? d->cbDevList->count() : 0;
}
BENCHMARK(BM_OpenCheckDialog)->UseManualTime()->Unit(benchmark::kMillisecond);

// The dialogs' own part of an opening: the kept, hidden form filled as its opening fills it,
// without showing and painting it.
void BM_FillConnectDialog(benchmark::State& state) {
    Scene();
    // Times the whole preparation call in the ordinary loop, with no manual time, as nothing has
    // to be shown.
    for (auto _ : state) PrepareConnectDevice(nullptr, nullptr);
}
BENCHMARK(BM_FillConnectDialog)->Unit(benchmark::kMillisecond);

void BM_FillCheckDialog(benchmark::State& state) {
    Scene();
    TDlgCheckDevice* d = PrepareCheckDevice(nullptr, nullptr);
    d->tmrUpdate->stop();
    // Calls the activation handler directly on a form prepared once, so the preparation itself
    // stays outside the measured time.
    for (auto _ : state) d->FormActivate();
}
BENCHMARK(BM_FillCheckDialog)->Unit(benchmark::kMillisecond);

void BM_ShowEmptyDialog(benchmark::State& state) { ShowEmptyDialog(state, 640, 540); }
BENCHMARK(BM_ShowEmptyDialog)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The callback hands the scene's release to the runner, which owns the run and so can free the
    // scene at its end.
    return RunWidgetBenchmarks(argc, argv, [] { gScene.reset(); });
}
