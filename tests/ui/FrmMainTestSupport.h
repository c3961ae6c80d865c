// Test support for the main window and the command set: a program folder with two screen
// layouts, the language texts, the users, a command set and a main window over a system
// object of test channels.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels/ChannelTestSupport.h"
#include "common/CoreObjectGuards.h"
#include "common/SettingsStoreGuard.h"
#include "core/TInterface.h"
#include "core/TSkinFace.h"
#include "core/TUser.h"
#include "engine/TScreenDevision.h"
#include "ui/DM.h"
#include "ui/FrmMain.h"
#include "ui/MainSystem.h"
#include "ui/UserTestSupport.h"

// A channel that counts its watchdog polls and keeps the volume it was given.
class TWindowChannel : public TTestChannel {
public:
    TWindowChannel() : TTestChannel("HID-W") { fZoomKinds = VIEW_LIVE; }
    uint8_t Poll() override {
        ++polls;
        return pollAnswer;
    }
    uint8_t DoPreview(uint8_t mode) override {
        if (onPreview) onPreview();
        return TTestChannel::DoPreview(mode);
    }
    void SetVolume(int32_t v) override { volume = v; }
    // The view hook of a channel that zooms live: it measures a picture of pictureWidth x
    // pictureHeight, all of it visible until the first step, and counts the regions shown.
    bool UpdateZoom(int32_t Kind, bool Prepare) override {
        if (!TTestChannel::UpdateZoom(Kind, Prepare)) return false;
        TZoomState& z = Kind == VIEW_LIVE ? fLiveZoom : fPlayZoom;
        if (Prepare) {
            z.PictureWidth = pictureWidth;
            z.PictureHeight = pictureHeight;
            if (z.Right == 0) {
                z.Right = pictureWidth;
                z.Bottom = pictureHeight;
            }
        } else {
            ++regionsShown;
        }
        return true;
    }
    int32_t pictureWidth = 704, pictureHeight = 576;
    int regionsShown = 0;
    int polls = 0;
    uint8_t pollAnswer = 0;
    int volume = -1;
    std::function<void()> onPreview;
};

class TFakeSystem : public IMainSystem, public IScreenChannels {
public:
    TFakeSystem(TfrmMain& owner, int channels) {
        for (int i = 0; i < channels; ++i) list.push_back(TVAC_Abstract::Create<TWindowChannel>());
        skin = std::make_unique<TSkinFace>(*gMemRegistry, nullptr);
        skin->CamWindowBColor = 0x123456;
        layouts = std::make_unique<TScreenDevision>(this, skin.get(), owner.pbCamWin);
        layouts->SelectLayout(0);
    }
    // IScreenChannels and the channel list
    int ChannelCount() const override { return static_cast<int>(list.size()); }
    TVAC_Abstract* Channel(int place) const override {
        return place >= 0 && place < ChannelCount() ? list[static_cast<size_t>(place)].get() : nullptr;
    }
    TWindowChannel* Ch(int place) const { return list[static_cast<size_t>(place)].get(); }
    TScreenDevision* ScreenDevision() const override { return layouts.get(); }
    TSkinFace* SkinFace() const override { return skin.get(); }
    bool LostConnection(int place) const override { return place == lostPlace; }
    int BalanceIPStreams(bool) override { return load; }
    TSystemParam& MutableParams() { return fParams; }

    std::vector<std::unique_ptr<TWindowChannel>> list;
    std::unique_ptr<TSkinFace> skin;
    std::unique_ptr<TScreenDevision> layouts;
    int lostPlace = -1;
    int load = 0;
};

class TMainWindowFixture : public ::testing::Test {
protected:
    static std::string Settings() {
        std::string s = "[ScreenFormats]\r\n[ScreenFormats\\F43]\r\nMonitorX=1\r\nSizeX=4\r\nSizeY=3\r\n[Screens]\r\n";
        // Quad: 2 x 2 cells showing places 0..3; Single: one cell
        s += "[Screens\\Quad]\r\nName=Quad\r\nCount=4\r\nSizeX=2\r\nSizeY=2\r\nFlags=1\r\nFormat=F43\r\n"
             "Rects=00000101010002010001010201010202\r\n";
        s += "[Screens\\Single]\r\nName=Single\r\nCount=1\r\nSizeX=1\r\nSizeY=1\r\nFlags=1\r\nFormat=F43\r\n"
             "Rects=00000101\r\n";
        return s;
    }
    void SetUp() override {
        SysHardwareInitialization();
        fFolder.WriteFile("Ini/setup.ini", Settings());
        fStore.emplace(fFolder.File("Ini/setup.ini"));
        fLangGuard.Install("ENG");
        fUserGuard.Install();
        TDM::DialogNotAvailable = [this](const char* key) { notAvailable.push_back(key); };
        TDM::ConvertStatusDialog = [this](int mode) {
            convertStatusShown.push_back(mode);
            return 0;
        };
        TDM::LoginDialog = [this](uint8_t) { return loginAnswer ? loginAnswer() : 2; };
        dm = std::make_unique<TDM>();
        SetMainSystemFactory([this](TfrmMain& f) {
            auto s = std::make_shared<TFakeSystem>(f, channelCount);
            sys = s.get();
            return s;
        });
    }
    void MakeWindow() {
        frm = std::make_unique<TfrmMain>();
        frm->IsActiveForm = [] { return true; };
        frm->MonitorWidth = [] { return 1280; };
        frm->TimeText = [] { return std::string("12:00:00"); };
        frm->DateText = [] { return std::string("1 May 2026"); };
        frm->resize(800, 600);
        frm->LayoutCameraWindow();
    }
    void TearDown() override {
        frm.reset();
        dm.reset();
        SetMainSystemFactory(nullptr);
        TDM::DialogNotAvailable = nullptr;
        TDM::ConvertStatusDialog = nullptr;
        fUserGuard.Free();
        fLangGuard.Free();
        fStore.reset();
        SysHardwareFinalization();
    }
    // Logs in a new user of a new group with these rights (empty password).
    void LoginWithGroup(TUserGroupRecord g, const std::string& user) { LoginNewUserOfGroup(std::move(g), user); }
    static TUserGroupRecord AllRights() {
        TUserGroupRecord g;
        g.CmdGroups = 0xFFFFFFFF;
        g.Rights.fill(0xFFFFFFFF);
        g.Layouts.fill(-1);
        g.Layouts[0] = 0;
        g.Layouts[1] = 1;
        g.ViewSet.SetAll(true);
        return g;
    }

    TTempProgramFolder fFolder{true};
    std::optional<TSettingsStoreGuard> fStore;
    TInterfaceGuard fLangGuard;
    TUserGuard fUserGuard;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TfrmMain> frm;
    TFakeSystem* sys = nullptr;
    int channelCount = 4;
    std::vector<std::string> notAvailable;
    std::vector<int> convertStatusShown;  // modes the conversion status window was shown with
    std::function<int()> loginAnswer;
};
