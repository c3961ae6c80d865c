// Support for the setup dialogs' tests: a station assembled over a temporary program folder
// with simulated capture-board channels, message boxes that record their texts and answer
// from a queue, and a helper that acts on the next modal dialog of a type once it shows.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/TFileStreamSwitch.h"
#include "channels/SysHardware.h"
#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "platform/boards/TSimBoardCore.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/MainThread.h"
#include "ui/LocalizedForm.h"
#include "ui/TSkinManager.h"

namespace setuptest {

// A message box that records its text and answers the next queued result (the first
// button's result when the queue is empty).
struct TRecordedBox : TMessageBoxView {
    TMessageBoxSpec spec;
    std::vector<std::string>* shown;
    std::deque<int>* answers;
    TRecordedBox(const TMessageBoxSpec& s, std::vector<std::string>* sh, std::deque<int>* a)
        : spec(s), shown(sh), answers(a) {}
    std::string Caption() const override { return spec.caption; }
    void SetCaption(const std::string& c) override { spec.caption = c; }
    void Repaint() override {}
    void CloseWithResult(int) override {}
    int ShowModal() override {
        shown->push_back(spec.text);
        if (!answers->empty()) {
            int r = answers->front();
            answers->pop_front();
            return r;
        }
        for (int r = mrOk; r <= mrHelp; ++r)
            if (spec.buttons & MsgButton(r)) return r;
        return mrOk;
    }
};

// Runs `act` on the first visible modal dialog of type D once the event loop shows it.
template <class D>
void WhenModal(std::function<void(D*)> act) {
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(d);
    });
    timer->start();
}

class StationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SysHardwareInitialization();
        boards::SimBoards().Reset();
        archive = folder.File("Archive");
        std::filesystem::create_directories(archive);
        os::ResetDriveTable();
        os::SetDriveFolder('D', archive);
        SetMessageBoxFactory([this](const TMessageBoxSpec& s) {
            return std::make_unique<TRecordedBox>(s, &shown, &answers);
        });
    }
    void TearDown() override {
        DestroyApplicationForms();
        gSystem = nullptr;
        sys.reset();
        boards::SimBoards().Reset();
        rtl::ProcessMessages();
        userGuard.Free();
        langGuard.Free();
        FreeMemRegistry();
        SetMessageBoxFactory(nullptr);
        os::ResetDriveTable();
        SysHardwareFinalization();
    }
    void MakeDataFiles(int n) {
        TFileStreamSwitch sw("D", "0", "D");
        ASSERT_EQ(archive::MAIN_FILE_SIZE, sw.CreateArchiveFile('D', 0));
        for (int i = 1; i <= n; ++i)
            ASSERT_EQ(archive::DATA_FILE_SIZE, sw.CreateArchiveFile('D', static_cast<uint32_t>(i)));
    }
    // The default settings with `channels` board channels of which the first `recording`
    // use the built-in continuous schedule (its ID read back after the first start).
    void Start(bool boardsOn = true, const std::string& extra = {}) {
        folder.WriteFile("Ini/setup.ini", WithoutDefaultRecording(folder.ReadFile("Ini/setup.ini")) + extra);
        CreateMemRegistry(folder.File("Ini/setup.ini"));
        langGuard.Install("ENG");
        userGuard.Install();
        TSystemCreateArgs args;
        if (boardsOn) args.CommandLine = {"-DSP=PLE"};
        args.Terminate = [this] { ++terminateCalls; };
        args.CameraArea = &cameraArea;
        args.SkinManager = &skinManager;
        sys = std::make_unique<TSystem>(args);
        ASSERT_TRUE(sys->Loaded());
        gSystem = sys.get();
    }
    std::string Settings() const { return ReadWholeFile(folder.File("Ini/setup.ini")); }
    bool SawMessage(const std::string& part) const {
        for (const auto& s : shown)
            if (s.find(part) != std::string::npos) return true;
        return false;
    }

    TTempProgramFolder folder{true};
    TInterfaceGuard langGuard;
    TUserGuard userGuard;
    std::string archive;
    TImagePaintBox cameraArea{640, 480};
    TSkinManager skinManager;
    std::unique_ptr<TSystem> sys;
    int terminateCalls = 0;
    std::vector<std::string> shown;
    std::deque<int> answers;
};

}  // namespace setuptest
