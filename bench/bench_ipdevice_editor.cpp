// The IP-device editor: reopening the kept form on a record with a logged-in device of the
// third family (information, disks and the 4 x 32 channel boxes refreshed) until it is shown,
// against showing an empty QDialog of the same size. Both are measured in the same run.
#include <benchmark/benchmark.h>

#include "BenchDialog.h"

#include <QApplication>
#include <QDialog>

#include <filesystem>
#include <memory>
#include <string>

#include "channels/SysHardware.h"
#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "ipdevices/TIPChannelClasses.h"
#include "ipdevices/TIPDevice_List.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/MainThread.h"
#include "ui/DlgIPDevSetup.h"
#include "ui/LocalizedForm.h"

namespace {

// Logs a simulated 16-channel recorder in to a running station and times the reopening of the
// editor on it. TScene configures the device in the simulated network, stores a matching record in
// the device table, then creates the device and logs it in. The benchmarks pass that record and
// device to PrepareIPDeviceEditor, with or without showing the form, and compare this with an
// empty dialog. They clear the form's device pointer when done, since the form is kept while the
// scene is freed at the end.
struct TScene {
    TDialogBenchStation station{"bench_ipdev"};
    TIPD_Abstract* device = nullptr;
    TIPDeviceRecord record;

    TScene() {
        station.Start();
        TSystem& sys = station.StartSystem();
        // The farm is one shared instance, so it is emptied before use and again in the
        // destructor.
        netlib::TSimNetFarm::Instance().Reset();
        netlib::TSimNetDeviceConfig c;
        c.Family = netlib::TSimNetFamily::Brimholt;
        c.Address = "10.0.0.20";
        c.Port = 34567;
        c.Channels = 16;
        // The account must match the user and password of the record below, or the login fails.
        c.Accounts = {{"admin", "bench"}};
        netlib::TSimNetFarm::Instance().Configure(c);
        SetIPChannelClass(TIPDeviceFamily::Brimholt, BrimholtChannels());
        record.Name = "Bench recorder";
        record.Type = 3;
        // Address and port are taken from the configuration, so the record points at the simulated
        // device.
        record.IPAddr = c.Address;
        record.IPPort = c.Port;
        record.User = "admin";
        record.Password = "bench";
        // Sixteen low bits, one for each of the 16 configured channels; the link mask below sets
        // the low eight.
        record.Channel1x32 = 0xFFFF;
        record.ChAutoLink1x32 = 0xFF;
        TIPDevice_List* table = sys.IPDevices();
        table->SetRecord(table->AddRecord(), record);
        device = table->AddDevice(CreateIPDevice(3, table));
        // The device gets its record before Login, which needs the address and account in it.
        device->fRecord = record;
        device->Login(true);
    }
    ~TScene() {
        // The system stops first, while the channel class and the simulated network its device
        // works with are still in place.
        station.StopSystem();
        SetIPChannelClass(TIPDeviceFamily::Brimholt, nullptr);
        netlib::TSimNetFarm::Instance().Reset();
    }
};

// Made on first use and freed before the application object goes.
std::unique_ptr<TScene> gScene;
TScene& Scene() {
    if (!gScene) gScene = std::make_unique<TScene>();
    return *gScene;
}

void BM_ReopenIPDeviceEditor(benchmark::State& state) {
    TScene& s = Scene();
    // Marks the run as failed but does not leave the function; the lines below still execute.
    if (!s.device->IsLoggedIn()) state.SkipWithError("the device did not log in");
    TDlgIpSetup* d = PrepareIPDeviceEditor(true, s.record, s.device, 0);
    d->show();
    QApplication::processEvents();
    d->hide();
    // Made after the unmeasured first showing, so only the paints of the timed openings count.
    TDialogPaintCounter paints;
    TimeOpenings(
        state,
        [&] {
            d = PrepareIPDeviceEditor(true, s.record, s.device, 0);
            d->show();
        },
        [&] { d->hide(); });
    state.counters["paints"] = paints.PerIteration(state);
    // The kept form outlives this benchmark and must not hold on to the scene's device.
    d->fDevice = nullptr;
}
BENCHMARK(BM_ReopenIPDeviceEditor)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PrepareOnly(benchmark::State& state) {
    TScene& s = Scene();
    TDlgIpSetup* d = nullptr;
    // The form is never shown here, so the difference from the reopening time is the cost of
    // showing and painting. The loop also sets d, which is null before the first iteration.
    for (auto _ : state) d = PrepareIPDeviceEditor(true, s.record, s.device, 0);
    d->fDevice = nullptr;
}
BENCHMARK(BM_PrepareOnly)->Unit(benchmark::kMillisecond);

void BM_ShowEmptyDialog(benchmark::State& state) { ShowEmptyDialog(state, 740, 560); }
BENCHMARK(BM_ShowEmptyDialog)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return RunWidgetBenchmarks(argc, argv, [] { gScene.reset(); });
}
