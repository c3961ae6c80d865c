// What the dialog benchmarks share: the station a dialog opens in, the baseline of showing an
// empty dialog of the measured dialog's size, and the main of a benchmark that needs widgets.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMap>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "channels/SysHardware.h"
#include "common/CoreObjectGuards.h"
#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/MainThread.h"
#include "ui/LocalizedForm.h"

// The station a benchmark opens its dialog in: a temporary program folder with the shipped
// resources, then (Start) the hardware tables, the folder's settings store, the English texts
// and a user, and (StartSystem) the system over a 640 x 480 camera area. Freed in the reverse
// order, the forms first; StopSystem frees the forms and the system earlier, for a scene that
// must free its own parts after them.
class TDialogBenchStation {
public:
    explicit TDialogBenchStation(const std::string& name) {
        std::string tmpl = "/tmp/" + name + "_XXXXXX";
        fFolder = std::string(mkdtemp(tmpl.data())) + "/";
        std::filesystem::copy(TERVO_RESOURCES_DIR, fFolder, std::filesystem::copy_options::recursive);
        os::SetProgramFolder(fFolder);
    }
    ~TDialogBenchStation() {
        StopSystem();
        if (fStarted) {
            fUserGuard.Free();
            fLangGuard.Free();
            FreeMemRegistry();
            SysHardwareFinalization();
        }
        std::filesystem::remove_all(fFolder);
    }
    TDialogBenchStation(const TDialogBenchStation&) = delete;
    TDialogBenchStation& operator=(const TDialogBenchStation&) = delete;

    const std::string& Folder() const { return fFolder; }
    // Adds to the settings file (before Start reads it).
    void AppendSettings(const std::string& text) const {
        std::ofstream(fFolder + "Ini/setup.ini", std::ios::binary | std::ios::app) << text;
    }
    void Start() {
        SysHardwareInitialization();
        CreateMemRegistry(fFolder + "Ini/setup.ini");
        fLangGuard.Install("ENG");
        fUserGuard.Install();
        fStarted = true;
    }
    void LogInAdministrator() const { gUser->LoginUser(gInterface->ReadMessageText("DefUsrA"), ""); }
    TSystem& StartSystem() {
        TSystemCreateArgs args;
        args.CameraArea = &fCamera;
        fSystem = std::make_unique<TSystem>(args);
        gSystem = fSystem.get();
        return *fSystem;
    }
    TSystem& System() const { return *fSystem; }
    void StopSystem() {
        if (!fStarted) return;
        DestroyApplicationForms();
        gSystem = nullptr;
        fSystem.reset();
    }

private:
    std::string fFolder;
    bool fStarted = false;
    TInterfaceGuard fLangGuard;
    TUserGuard fUserGuard;
    TImagePaintBox fCamera{640, 480};
    std::unique_ptr<TSystem> fSystem;
};

// Counts the paint events widgets receive while it exists (all widgets of the application, so
// the measured dialog and its baseline are counted alike). With BENCH_PAINT_DETAIL set in the
// environment it prints the count per widget class when it goes.
class TDialogPaintCounter : public QObject {
public:
    TDialogPaintCounter() { qApp->installEventFilter(this); }
    ~TDialogPaintCounter() override {
        qApp->removeEventFilter(this);
        if (std::getenv("BENCH_PAINT_DETAIL"))
            for (auto it = fByClass.cbegin(); it != fByClass.cend(); ++it)
                std::fprintf(stderr, "  %-28s %lld\n", qPrintable(it.key()), static_cast<long long>(it.value()));
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && o->isWidgetType()) {
            ++fPaints;
            ++fByClass[QString::fromLatin1(o->metaObject()->className())];
        }
        return false;
    }
    // Paint events per iteration of the benchmark.
    double PerIteration(const benchmark::State& state) const {
        return static_cast<double>(fPaints) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    }

private:
    int64_t fPaints = 0;
    QMap<QString, int64_t> fByClass;
};

// Times openings: from open() (the call that prepares and shows the dialog) until the shown
// dialog's events are processed, which paints it once; close() (hiding it) runs outside the
// figure. Benchmarks that use it are registered with UseManualTime().
// The counter "main_cpu_ms" is the main thread's processor time per opening (the raster
// engine's helper threads and the waits for them left out): on a busy machine it varies far less
// than the wall-clock figure.
template <class Open, class Close>
void TimeOpenings(benchmark::State& state, Open open, Close close) {
    auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    double cpu = 0;
    for (auto _ : state) {
        const double cpuStart = threadCpu();
        const auto start = std::chrono::steady_clock::now();
        open();
        QApplication::processEvents();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        cpu += threadCpu() - cpuStart;
        state.SetIterationTime(took.count());
        close();
    }
    state.counters["main_cpu_ms"] = 1e3 * cpu / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// Shows a dialog once untimed, then once per iteration, timed as TimeOpenings does, with the
// paints per showing.
inline void TimeDialogShowings(benchmark::State& state, QDialog& d) {
    d.show();
    QApplication::processEvents();
    d.hide();
    TDialogPaintCounter paints;
    TimeOpenings(
        state, [&] { d.show(); }, [&] { d.hide(); });
    state.counters["paints"] = paints.PerIteration(state);
}

// Shows an empty dialog of the given size once per iteration.
inline void ShowEmptyDialog(benchmark::State& state, int width, int height) {
    QDialog d;
    d.resize(width, height);
    TimeDialogShowings(state, d);
}

// Runs the benchmarks under a (windowless) QApplication; atEnd frees what they kept while the
// application still exists.
inline int RunWidgetBenchmarks(int argc, char** argv, const std::function<void()>& atEnd = {}) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    rtl::InitMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (atEnd) atEnd();
    return 0;
}
