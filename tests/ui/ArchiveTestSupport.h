// Test support for the archive window and its dialogs: channels with chosen source masks
// and names, a fake station with a device table, the settings, texts and a logged-in user
// whose archive rights each test chooses, and a helper that acts inside a modal dialog.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channels/ChannelTestSupport.h"
#include "core/TInterface.h"
#include "core/TSkinFace.h"
#include "core/TUser.h"
#include "engine/TScreenDevision.h"
#include "ui/ArchiveStation.h"

// A channel with a name, a source mask and the answer of SelectSource chosen by the test.
class TArchiveChannel : public TTestChannel {
public:
    explicit TArchiveChannel(const std::string& name) : TTestChannel("HID-" + name) { fName = name; }
    uint16_t GetSourceMask() override { return fSourceMask; }
    bool SelectSource(int32_t source) override {
        selected.push_back(source);
        if (refuseSelect) return false;
        return TTestChannel::SelectSource(source);
    }
    std::vector<int32_t> selected;
    bool refuseSelect = false;
};

struct TFakeDevice {
    std::string name;
    bool loggedIn = true;
    std::vector<int> places;
};

class TFakeArchiveStation : public IArchiveStation, public IScreenChannels {
public:
    int ChannelCount() const override { return static_cast<int>(channels.size()); }
    TVAC_Abstract* Channel(int place) const override {
        return place >= 0 && place < ChannelCount() ? channels[static_cast<size_t>(place)].get() : nullptr;
    }
    TArchiveChannel* Ch(int place) const { return channels[static_cast<size_t>(place)].get(); }
    int DeviceRecordCount() const override { return static_cast<int>(devices.size()); }
    int DeviceCount() const override { return static_cast<int>(devices.size()); }
    std::string DeviceName(int d) const override { return devices[static_cast<size_t>(d)].name; }
    bool DeviceLoggedIn(int d) const override { return devices[static_cast<size_t>(d)].loggedIn; }
    std::vector<int> DeviceChannelPlaces(int d) const override { return devices[static_cast<size_t>(d)].places; }
    int DeviceOfChannel(int place) const override {
        for (size_t d = 0; d < devices.size(); ++d)
            for (int p : devices[d].places)
                if (p == place) return static_cast<int>(d);
        return -1;
    }
    int DeviceChannelNumber(int place) const override {
        for (const auto& dev : devices)
            for (size_t k = 0; k < dev.places.size(); ++k)
                if (dev.places[k] == place) return static_cast<int>(k);
        return -1;
    }
    bool MarkChannelsWithRecords(std::string& marks) override {
        ++markCalls;
        for (size_t i = 0; i < marks.size(); ++i)
            if (marks[i] == '?' && i < withLocal.size() && withLocal[i]) marks[i] = '+';
        return true;
    }
    TScreenDevision* ScreenDevision() const override { return layouts.get(); }
    TSkinFace* SkinFace() const override { return skin.get(); }

    // Adds n channels named "Cam1".. with the given source mask.
    void AddChannels(int n, uint16_t mask, bool local) {
        for (int i = 0; i < n; ++i) {
            auto c = TVAC_Abstract::Create<TArchiveChannel>("Cam" + std::to_string(channels.size() + 1));
            c->fSourceMask = mask;
            c->fIniIndex = static_cast<int32_t>(channels.size());
            channels.push_back(std::move(c));
            withLocal.push_back(local);
        }
    }

    std::vector<std::unique_ptr<TArchiveChannel>> channels;
    std::vector<bool> withLocal;
    std::vector<TFakeDevice> devices;
    std::unique_ptr<TSkinFace> skin;
    std::unique_ptr<TImagePaintBox> paintBox;
    std::unique_ptr<TScreenDevision> layouts;
    int markCalls = 0;
};

class TArchiveUiFixture : public ::testing::Test {
protected:
    static std::string Settings() {
        std::string s = "[ScreenFormats]\r\n[ScreenFormats\\F43]\r\nMonitorX=1\r\nSizeX=4\r\nSizeY=3\r\n[Screens]\r\n";
        s += "[Screens\\Quad]\r\nName=Quad\r\nCount=4\r\nSizeX=2\r\nSizeY=2\r\nFlags=1\r\nFormat=F43\r\n"
             "Rects=00000101010002010001010201010202\r\n";
        // a user layout of three cells: settings number 0, an empty cell, settings number 2
        s += "[Screens\\Mine]\r\nName=Mine\r\nCount=3\r\nSizeX=3\r\nSizeY=1\r\nFlags=2\r\nFormat=F43\r\n"
             "Rects=000001010100020102000301\r\nChannels=0000FFFF0200\r\n";
        return s;
    }
    void SetUp() override {
        SysHardwareInitialization();
        fFolder.WriteFile("Ini/setup.ini", Settings());
        fSavedReg = gMemRegistry;
        gMemRegistry = new TTerMemRegistry(fFolder.File("Ini/setup.ini"), false);
        gInterface = new TInterface("ENG");
        gUser = new TUser();
        station = std::make_shared<TFakeArchiveStation>();
        station->skin = std::make_unique<TSkinFace>(*gMemRegistry, nullptr);
        station->paintBox = std::make_unique<TImagePaintBox>(640, 480);
        station->layouts = std::make_unique<TScreenDevision>(station.get(), station->skin.get(), station->paintBox.get());
        SetArchiveStation(station);
    }
    void TearDown() override {
        SetArchiveStation(nullptr);
        station.reset();
        delete gUser;
        gUser = nullptr;
        delete gInterface;
        gInterface = nullptr;
        delete gMemRegistry;
        gMemRegistry = fSavedReg;
        SysHardwareFinalization();
    }
    // Logs in a user of a new group with these rights.
    void LoginWithGroup(TUserGroupRecord g, const std::string& user) {
        g.Flags |= USERFLAG_ENABLED;
        if (g.Name.empty()) g.Name = "G-" + user;
        std::string gv, uv;
        ASSERT_EQ(gUser->WriteGroup(gv, g), urOk);
        TUserRecord u;
        u.Flags = USERFLAG_ENABLED;
        u.Name = user;
        u.Password = HashUserPassword("");
        u.GroupId = gv;
        ASSERT_EQ(gUser->WriteUser(gv, uv, u), urOk);
        ASSERT_TRUE(gUser->LoginUser(user, ""));
    }
    static TUserGroupRecord AllRights() {
        TUserGroupRecord g;
        g.CmdGroups = 0xFFFFFFFF;
        g.Rights.fill(0xFFFFFFFF);
        g.Layouts.fill(-1);
        g.ViewSet.SetAll(true);
        g.SearchSet.SetAll(true);
        g.SoundSearchSet.SetAll(true);
        return g;
    }
    // Runs `act` on the modal dialog once it is up (act must close it); fails the test when
    // no modal dialog came up.
    void WhenModal(std::function<void(QWidget*)> act) {
        QTimer::singleShot(0, [act] {
            QWidget* w = QApplication::activeModalWidget();
            ASSERT_NE(w, nullptr);
            act(w);
        });
    }

    TTempProgramFolder fFolder{true};
    TTerMemRegistry* fSavedReg = nullptr;
    std::shared_ptr<TFakeArchiveStation> station;
};
