// What the dialog benchmarks share: the station a dialog opens in, the baseline of showing an
// empty dialog of the measured dialog's size, and the main of a benchmark that needs widgets.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "channels/SysHardware.h"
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
            delete gUser;
            gUser = nullptr;
            delete gInterface;
            gInterface = nullptr;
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
        gInterface = new TInterface("ENG");
        gUser = new TUser();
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
    TImagePaintBox fCamera{640, 480};
    std::unique_ptr<TSystem> fSystem;
};

// Shows and hides an empty dialog of the given size once per iteration.
inline void ShowEmptyDialog(benchmark::State& state, int width, int height) {
    QDialog d;
    d.resize(width, height);
    for (auto _ : state) {
        d.show();
        QApplication::processEvents();
        d.hide();
    }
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
