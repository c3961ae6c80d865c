// Test support for the channel settings dialog: a board-like channel with picture parameters,
// a recorded pan-tilt-zoom and a running software motion detector over a fake decoder port,
// and a fixture that opens the dialog and acts on it while it is shown.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels/ChannelTestSupport.h"
#include "channels/DecoderPortFake.h"
#include "channels/TEventMotionSoft.h"
#include "common/CoreObjectGuards.h"
#include "common/SettingsStoreGuard.h"
#include "core/TInterface.h"
#include "core/TUser.h"
#include "ui/DlgChParam.h"
#include "ui/LocalizedForm.h"
#include "ui/UserTestSupport.h"

namespace chdlgtest {

// A decoder service with one decoding port holding a real detector; the port can be made to
// stop decoding (state 1, as when the channel closes).
class TDetectorPort : public TFakeDecoderPorts {
public:
    TDetectorPort() {
        portNumber = 3;
        freeSpace = 1 << 20;
        applyToDetector = true;
    }
};

struct TPTZCall {
    int command;
    bool stop;
    int value;
    bool operator==(const TPTZCall&) const = default;
};

// An open channel (after FakeOpen) with brightness..hue (and optionally the extra four), settings number 1.
class TDialogChannel : public TTestChannel {
public:
    explicit TDialogChannel(bool extra = true) : TTestChannel("HID-D") {
        fIniIndex = 1;
        fName = "Gate";
        for (int i = 0; i < vpCount; ++i) {
            TVideoParam& v = fVideoParams[static_cast<size_t>(i)];
            v.Min = 0;
            v.Max = 255;
            v.Value = 100 + i;
            v.Default = 128;
            v.Supported = (i < vpGain || extra) ? 1 : 0;
        }
    }
    bool PTZControl(int32_t command, bool stop, int32_t, int32_t, int32_t value) override {
        if (command == 1) return ptzAllowed;
        ptz.push_back({command, stop, value});
        return true;
    }
    void GetSysName(std::string& name) override { name = "Board 1.1"; }
    bool ptzAllowed = true;
    std::vector<TPTZCall> ptz;
};

class ChannelDialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SysHardwareInitialization();
        fFolder.WriteFile("Ini/setup.ini", "[Channel 0001]\r\nHID=HID-D\r\n");
        fStore.emplace(fFolder.File("Ini/setup.ini"));
        fLangGuard.Install("ENG");
        fUserGuard.Install();
        LoginWithChannelRights(0xFFFFFFFF, "admin1");
        SetMessageBoxFactory([this](const TMessageBoxSpec& s) {
            struct TBox : TMessageBoxView {
                TMessageBoxSpec spec;
                std::vector<std::string>* shown;
                std::string Caption() const override { return spec.caption; }
                void SetCaption(const std::string& c) override { spec.caption = c; }
                void Repaint() override {}
                void CloseWithResult(int) override {}
                int ShowModal() override {
                    shown->push_back(spec.text);
                    return mrOk;
                }
            };
            auto b = std::make_unique<TBox>();
            b->spec = s;
            b->shown = &messages;
            return b;
        });
        SetMotionDecoder(&port);
        mainWindow.resize(800, 600);
        paintBox = new QWidget(&mainWindow);
        paintBox->setGeometry(0, 0, 800, 500);
        port.detector.SetFrameSize(320, 240);  // 40 x 30 cells
        MakeChannel(true);
        SetChannelParamsSource([this](int place) -> TVAC_Abstract* { return place == 0 ? channel.get() : nullptr; });
    }
    void TearDown() override {
        DestroyApplicationForms();
        SetChannelParamsSource(nullptr);
        channel.reset();
        SetMotionDecoder(nullptr);
        SetMessageBoxFactory(nullptr);
        fUserGuard.Free();
        fLangGuard.Free();
        fStore.reset();
        SysHardwareFinalization();
    }
    std::string FileText() const { return fFolder.ReadFile("Ini/setup.ini"); }
    // Reloads the store from its file (what the next start sees).
    void Reload() { fStore->Open(fFolder.File("Ini/setup.ini")); }
    void MakeChannel(bool extra) {
        channel.reset();
        channel = TVAC_Abstract::Create<TDialogChannel>(extra);
        channel->FakeOpen();
        channel->fMotionSoft->SetEnabled(true);
        channel->fPreviewRect = TRect{40, 20, 360, 260};  // the live picture: 320 x 240
    }
    // Logs in a user whose group has this ChannelSetup word (and every other right).
    void LoginWithChannelRights(uint32_t word, const std::string& user) {
        TUserGroupRecord g;
        g.CmdGroups = 0xFFFFFFFF;
        g.Rights.fill(0xFFFFFFFF);
        g.Rights[2] = word;
        g.Layouts.fill(-1);
        g.ViewSet.SetAll(true);
        LoginNewUserOfGroup(g, user);
    }
    // Opens the dialog for place 0 and runs act once it shows (act closes it).
    int Open(const std::function<void(TDlgSetChParam*)>& act, int place = 0) {
        QPointer<QTimer> timer = new QTimer();
        timer->setInterval(5);
        QObject::connect(timer.data(), &QTimer::timeout, [timer, act] {
            auto* d = qobject_cast<TDlgSetChParam*>(QApplication::activeModalWidget());
            if (!d || !d->isVisible()) return;
            timer->stop();
            timer->deleteLater();
            act(d);
        });
        timer->start();
        const int r = ShowChannelParams(place, &mainWindow, paintBox);
        if (timer) delete timer.data();  // the dialog never showed
        return r;
    }
    int Cell(int col, int row) const { return row * port.detector.Columns() + col; }

    TTempProgramFolder fFolder{true};
    std::optional<TSettingsStoreGuard> fStore;
    TInterfaceGuard fLangGuard;
    TUserGuard fUserGuard;
    QWidget mainWindow;
    QWidget* paintBox = nullptr;
    TDetectorPort port;
    std::unique_ptr<TDialogChannel> channel;
    std::vector<std::string> messages;
};

}  // namespace chdlgtest
