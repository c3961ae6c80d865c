// The device table's connections: the start-up connection over the worker threads with its
// start window and final box, temporary connections up to 255 channels, the temporary
// markers, the connect window's tree, and the channels joining and leaving the channel list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IPTestSupport.h"
#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/StartForm.h"
#include "core/TInterface.h"
#include "ipdevices/SysNet_BHv3054_1.h"
#include "ipdevices/TIPChannelClasses.h"
#include "ipdevices/TIPDeviceThread.h"
#include "platform/rtl/Format.h"

using netlib::SimNet;
using netlib::TSimNetDeviceConfig;
using netlib::TSimNetDeviceFaults;
using netlib::TSimNetFamily;

namespace {

// A channel that opens while its device is logged in.
class TLinkChannel : public TTestIPChannel {
public:
    explicit TLinkChannel(void* owner) : TTestIPChannel(owner, BhFamily()) {}
    bool Open(int32_t arg) override {
        for (int i = 0; i < 500 && sHold.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!TVAC_Abstract::Open(arg)) return false;
        if (fDevice && fDevice->IsLoggedIn()) fHandle = 1;
        return IsOpen();
    }
    bool Close() override {
        fHandle = 0;
        return true;
    }
    void GetCaption(std::string& caption) override { caption = rtl::Format("ch%d", fChannelNo); }
    static std::atomic<bool> sHold;  // opening waits while set
};
std::atomic<bool> TLinkChannel::sHold{false};

// A message box that counts down like the station's and notes how it closed.
class TFakeBox : public TMessageBoxView {
public:
    explicit TFakeBox(int* result, int* ticks) : fResult(result), fTicks(ticks) {}
    std::string Caption() const override { return fCaption; }
    void SetCaption(const std::string& c) override { fCaption = c; }
    void Repaint() override {}
    void CloseWithResult(int r) override { *fResult = r; }
    int ShowModal() override {
        *fResult = -1;
        for (*fTicks = 0; *fTicks < 100 && *fResult < 0 && gInterface->TimerEnabled(); ++*fTicks)
            gInterface->OnMessageTimer();
        return *fResult;
    }

private:
    std::string fCaption;
    int* fResult;
    int* fTicks;
};

// A tree that keeps its nodes as "parent:text:image".
class TFakeTree : public IIPDeviceTree {
public:
    void Clear() override { nodes.clear(); }
    int AddNode(int parent, const std::string& text, int image) override {
        nodes.push_back(rtl::Format("%d:%s:%d", parent, text, image));
        return int(nodes.size()) - 1;
    }
    std::vector<std::string> nodes;
};

class DeviceConnect : public TIPFixture {
protected:
    void SetUp() override {
        TIPFixture::SetUp();
        fFolder = std::make_unique<TTempProgramFolder>(true);
        fLangGuard.Install("ENG");
        SetMessageBoxFactory([this](const TMessageBoxSpec& s) {
            boxes.push_back(s.text);
            return std::make_unique<TFakeBox>(&boxResult, &boxTicks);
        });
        SetStartFormHandler([this](const char* key, const std::string& arg, int) {
            startForm.push_back(key ? std::string(key) + "|" + arg : std::string("closed"));
            return false;
        });
        SetIPChannelClass(TIPDeviceFamily::Brimholt, [](TIPD_Abstract& d) -> std::unique_ptr<TVACIP_Abstract> {
            return TVAC_Abstract::Create<TLinkChannel>(&d);
        });
        fSystem.connectTimeout = 50;
        fList = std::make_unique<TDSP_List>();
        fSystem.channelList = fList.get();
        fTable = std::make_unique<TIPDevice_List>();
        fSystem.table = fTable.get();
    }
    void TearDown() override {
        fTable->DisconnectDevices(nullptr);
        fTable.reset();
        fSystem.table = nullptr;
        for (auto& c : fFillers) fList->RemoveChannel(c.get());
        fFillers.clear();
        fList.reset();
        fSystem.channelList = nullptr;
        SetIPChannelClass(TIPDeviceFamily::Brimholt, nullptr);
        SetStartFormHandler(nullptr);
        SetMessageBoxFactory(nullptr);
        fLangGuard.Free();
        TIPFixture::TearDown();
        fFolder.reset();
    }
    // A third-family farm device at 127.0.0.<n> with its table record.
    void Device(int n, const std::string& name, int channels, uint32_t used, uint32_t autoLink) {
        TSimNetDeviceConfig c;
        c.Family = TSimNetFamily::Brimholt;
        c.Address = rtl::Format("127.0.0.%d", n);
        c.Port = 34567;
        c.Accounts = {{"admin", "pw"}};
        c.Channels = channels;
        c.Mac = rtl::Format("00:AB:%.2d", n);
        SimNet().Configure(c);
        const int i = fTable->AddRecord();
        TIPDeviceRecord r;
        r.Name = name;
        r.Type = uint8_t(TIPDeviceFamily::Brimholt);
        r.IPAddr = c.Address;
        r.IPPort = c.Port;
        r.User = "admin";
        r.Password = "pw";
        r.Channel1x32 = used;
        r.ChAutoLink1x32 = autoLink;
        fTable->SetRecord(i, r);
    }
    // Channels of no device that fill the list up to Count.
    void FillList(int count) {
        while (fList->GetCount() < count) {
            fFillers.push_back(TVAC_Abstract::Create<TTestIPChannel>(nullptr, BhFamily()));
            fList->AddBorrowedChannel(fFillers.back().get());
        }
    }
    TVACIP_Abstract* ListChannel(int place) const { return dynamic_cast<TVACIP_Abstract*>(fList->GetChannel(place)); }
    std::string Text(const char* key) const { return gInterface->ReadMessageText(key); }

    std::unique_ptr<TTempProgramFolder> fFolder;
    TInterfaceGuard fLangGuard;
    std::unique_ptr<TDSP_List> fList;
    std::vector<std::unique_ptr<TVACIP_Abstract>> fFillers;
    std::vector<std::string> boxes, startForm;
    int boxResult = -1, boxTicks = 0;
};

TEST_F(DeviceConnect, StartUpConnectsOnTheWorkerThreadsAndCountsTheSilentOne) {
    Device(2, "Hall", 4, 0x0F, 0x05);
    Device(3, "Gate", 4, 0x03, 0x03);
    Device(4, "Yard", 4, 0x01, 0x01);
    Device(5, "Spare", 4, 0x01, 0x00);  // nothing auto-linked: not connected
    TSimNetDeviceFaults silent;
    silent.Silent = true;
    SimNet().SetFaults("127.0.0.4", 34567, silent);
    ASSERT_TRUE(fTable->ConnectAll());
    EXPECT_TRUE(fTable->NetMode());
    ASSERT_EQ(3, fTable->DeviceCount());
    // The start window's last pass: two done, one failed, with the failed device's line.
    ASSERT_FALSE(startForm.empty());
    const std::string last = startForm[startForm.size() - 2];
    EXPECT_NE(std::string::npos, last.find("Connected: 2   Failed: 1")) << last;
    EXPECT_NE(std::string::npos,
              last.find(rtl::Format(rtl::RuntimeFormat(Text("IPDevCon_Err_NoConnect")), std::string("Yard"))));
    EXPECT_EQ(0u, last.find("StartForm_ShowParam|"));
    // Then the window closes and the final box closes itself with OK after 10 s.
    EXPECT_EQ("closed", startForm.back());
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::string::npos, boxes[0].find("Yard"));
    EXPECT_EQ(mrOk, boxResult);
    EXPECT_EQ(11, boxTicks);  // ten seconds counted down, then closed
    // Every device's channels joined the list, the silent one's too (closed, lost).
    ASSERT_EQ(5, fList->GetCount());
    const int expectNo[] = {0, 2, 0, 1, 0};
    for (int p = 0; p < 5; ++p) {
        ASSERT_NE(nullptr, ListChannel(p));
        EXPECT_EQ(expectNo[p], ListChannel(p)->fChannelNo);
        EXPECT_EQ(p, ListChannel(p)->fIndex);
    }
    EXPECT_TRUE(ListChannel(0)->IsOpen());
    EXPECT_FALSE(ListChannel(4)->IsOpen());
    // "Hall" keeps its used channels 1 and 3 for a connection on demand
    EXPECT_EQ(0x0Fu, fTable->Device(0)->fRecord.Channel1x32.load());
    EXPECT_EQ(0x05u, fTable->Device(0)->fRecord.ChAutoLink1x32.load());
    // The silent device answers again; a dropped one is marked lost; the timer reconnects both.
    SimNet().SetFaults("127.0.0.4", 34567, TSimNetDeviceFaults{});
    SimNet().Drop("127.0.0.3", 34567);
    PumpUntil([&] { return fTable->Device(1)->fLostMask.load() != 0; });
    EXPECT_EQ(0x03u, fTable->Device(1)->fLostMask.load());
    fTable->CheckTimer();
    for (int i = 0; i < 300; ++i) {
        if (fTable->Device(1)->WorkerState() >= IPDEV_STATE_COMMAND_END &&
            fTable->Device(2)->WorkerState() >= IPDEV_STATE_COMMAND_END && fTable->Device(1)->fLostMask.load() == 0 &&
            fTable->Device(2)->IsLoggedIn())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(0u, fTable->Device(1)->fLostMask.load());
    EXPECT_TRUE(fTable->Device(2)->IsLoggedIn());
    EXPECT_TRUE(ListChannel(3)->IsOpen());
}

TEST_F(DeviceConnect, UnknownTypesAreSkippedAndNamedInTheFinalBox) {
    Device(2, "Hall", 4, 0x01, 0x01);
    TIPDeviceRecord odd = fTable->GetRecord(0);
    odd.Name = "Odd";
    odd.Type = uint8_t(TIPDeviceFamily::Brimholt) + 4;  // no family
    fTable->SetRecord(fTable->AddRecord(), odd);
    ASSERT_TRUE(fTable->ConnectAll());
    EXPECT_EQ(1, fTable->DeviceCount());
    EXPECT_EQ(1, fList->GetCount());
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::string::npos, boxes[0].find("Odd: Can't create IP device unknown type")) << boxes[0];
}

TEST_F(DeviceConnect, ADeviceBusyBeyondItsLimitFailsAndJoinsLater) {
    EXPECT_EQ(6 * 1000 + 2 * 1500 + 1000, TIPDevice_List::ConnectLimitMs(1000, 2));
    Device(2, "Slow", 4, 0x01, 0x01);
    TLinkChannel::sHold = true;  // the channel's opening outlasts 6 T + one channel's margin
    ASSERT_TRUE(fTable->ConnectAll());
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::string::npos, boxes[0].find("Slow"));
    EXPECT_EQ(0, fList->GetCount());  // its thread still works on the channels
    fTable->CheckTimer();             // nor does the timer touch them
    EXPECT_EQ(0, fList->GetCount());
    TLinkChannel::sHold = false;
    for (int i = 0; i < 1000 && fTable->Device(0)->WorkerState() < IPDEV_STATE_COMMAND_END; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fTable->CheckTimer();
    EXPECT_EQ(1, fList->GetCount());
}

TEST_F(DeviceConnect, NoConnectionAt255Channels) {
    Device(2, "Hall", 4, 0x01, 0x01);
    FillList(255);
    EXPECT_FALSE(fTable->ConnectAll());
    EXPECT_FALSE(fTable->ConnectDevice("Hall"));
    ASSERT_EQ(2u, boxes.size());
    EXPECT_NE(std::string::npos, boxes[0].find("255"));
    EXPECT_EQ(0, fTable->DeviceCount());
}

TEST_F(DeviceConnect, TemporaryConnectionStopsAt255) {
    Device(2, "Hall", 8, 0xFF, 0x00);
    FillList(250);
    EXPECT_TRUE(fTable->ConnectDevice("Hall"));
    EXPECT_EQ(255, fList->GetCount());
    EXPECT_EQ(5, fTable->Device(0)->ComponentCount());
    EXPECT_EQ(250, fTable->FirstTempChannel());
    EXPECT_EQ(0, fTable->FirstTempDevice());
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::string::npos, boxes[0].find("255"));
    EXPECT_TRUE(ListChannel(250)->IsOpen());
    EXPECT_EQ(250, ListChannel(250)->fSDKChannel);
}

TEST_F(DeviceConnect, TemporaryConnectionsMarkersAndTree) {
    Device(2, "Hall", 4, 0x0F, 0x03);
    Device(3, "Gate", 4, 0x03, 0x00);
    Device(4, "Dead", 4, 0x03, 0x00);
    SimNet().RemoveDevice("127.0.0.4", 34567);  // cannot log in
    FillList(2);
    // "Hall" connected at start-up with channels 0 and 1.
    ASSERT_TRUE(fTable->ConnectAll());
    ASSERT_EQ(4, fList->GetCount());
    EXPECT_TRUE(fTable->ConnectDevice(nullptr));
    EXPECT_TRUE(fTable->ConnectDevice("Dead"));  // no log-in: nothing connected
    EXPECT_EQ(1, fTable->DeviceCount());
    EXPECT_FALSE(fTable->ConnectDevice("Nobody"));
    EXPECT_EQ(4, fList->GetCount());
    EXPECT_EQ(-1, fTable->FirstTempChannel());
    TFakeTree tree;
    EXPECT_FALSE(fTable->FillTreeView(tree));
    EXPECT_TRUE(tree.nodes.empty());
    // "Hall" kept its used channels 2 and 3 through the start-up: they join on demand; then "Gate".
    EXPECT_EQ(0x0Fu, fTable->Device(0)->fRecord.Channel1x32.load());
    EXPECT_TRUE(fTable->ConnectDevice("Hall"));
    EXPECT_EQ(6, fList->GetCount());
    EXPECT_EQ(-1, fTable->FirstTempDevice());
    EXPECT_TRUE(fTable->ConnectDevice("Gate"));
    EXPECT_EQ(8, fList->GetCount());
    EXPECT_EQ(4, fTable->FirstTempChannel());
    EXPECT_EQ(1, fTable->FirstTempDevice());
    EXPECT_TRUE(fTable->ConnectDevice("Gate"));  // already there
    EXPECT_EQ(8, fList->GetCount());
    ASSERT_TRUE(fTable->FillTreeView(tree));
    const std::vector<std::string> expect = {"-1:Hall:18", "-1:Gate:18", "0:ch0:5", "0:ch1:5",
                                             "0:ch2:0",    "0:ch3:0",    "1:ch0:0", "1:ch1:0"};
    EXPECT_EQ(expect, tree.nodes);
    // Removing the start-up device keeps the markers on the temporary channels that follow.
    fTable->DisconnectDevices(fTable->Device(0));
    EXPECT_EQ(4, fList->GetCount());
    EXPECT_EQ(2, fTable->FirstTempChannel());
    EXPECT_EQ(0, fTable->FirstTempDevice());
    EXPECT_EQ(2, ListChannel(2)->fIndex);
    EXPECT_EQ("Gate", ListChannel(2)->fDevice->fRecord.Name);
    // The last temporary device goes with its channels: both markers end.
    EXPECT_TRUE(fTable->DisconnectDevice("Gate"));
    EXPECT_EQ(2, fList->GetCount());
    EXPECT_EQ(0, fTable->DeviceCount());
    EXPECT_EQ(-1, fTable->FirstTempChannel());
    EXPECT_EQ(-1, fTable->FirstTempDevice());
}

TEST_F(DeviceConnect, RemovingTheFirstTemporaryDeviceKeepsStartUpChannels) {
    Device(2, "Hall", 4, 0x03, 0x03);
    Device(3, "Gate", 4, 0x03, 0x00);
    Device(4, "Door", 4, 0x01, 0x00);
    ASSERT_TRUE(fTable->ConnectAll());
    ASSERT_TRUE(fTable->ConnectDevice("Gate"));
    ASSERT_TRUE(fTable->ConnectDevice("Door"));
    ASSERT_EQ(5, fList->GetCount());
    ASSERT_EQ(2, fTable->FirstTempChannel());
    fTable->DisconnectDevices(fTable->Device(1));
    EXPECT_EQ(3, fList->GetCount());
    EXPECT_EQ(2, fTable->FirstTempChannel());  // "Door"'s channel, not "Hall"'s channel 1
    EXPECT_EQ(1, fTable->FirstTempDevice());
    EXPECT_EQ("Door", fTable->Device(1)->fRecord.Name);
    TFakeTree tree;
    ASSERT_TRUE(fTable->FillTreeView(tree));
    EXPECT_EQ((std::vector<std::string>{"-1:Door:18", "0:ch0:0"}), tree.nodes);
    EXPECT_TRUE(fTable->DisconnectDevice(nullptr));
    EXPECT_EQ(2, fList->GetCount());
    EXPECT_EQ(1, fTable->DeviceCount());
    EXPECT_EQ(-1, fTable->FirstTempChannel());
    EXPECT_EQ(-1, fTable->FirstTempDevice());
}

}  // namespace
