// The device worker thread: connect, reconnect and end over the simulated third family.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "IPTestSupport.h"
#include "ipdevices/SysNet_BHv3054_1.h"
#include "ipdevices/TIPDeviceThread.h"

using netlib::SimNet;
using netlib::TSimNetDeviceConfig;
using netlib::TSimNetDeviceFaults;
using netlib::TSimNetFamily;

namespace {

// A channel that "opens" while its device is logged in, and notes what the thread had
// published when it was opened.
class TThreadChannel : public TTestIPChannel {
public:
    explicit TThreadChannel(void* owner) : TTestIPChannel(owner, BhFamily()) {}
    // Notes the thread's published result before trying to open, so the list shows the progress
    // message that belonged to this channel. The handle is set only when the base class agrees,
    // the device is logged in and the channel's bit in sFailMask is clear.
    bool Open(int32_t arg) override {
        if (fDevice && fDevice->Thread()) {
            TIPDevThreadModeResult r;
            fDevice->Thread()->GetThreadResult(r);
            std::lock_guard<std::mutex> l(sLock);
            sOpens.emplace_back(r.MsgKey, r.Param);
        }
        if (!TVAC_Abstract::Open(arg)) return false;
        // The shift binds tighter than the "and": with a mask of 0x2, channel 1 gives 0x2 >> 1 & 1
        // = 1 and stays closed, while channel 0 gives 0 and opens.
        if (fDevice && fDevice->IsLoggedIn() && !(sFailMask >> fChannelNo & 1)) fHandle = 1;
        return IsOpen();
    }
    // Guards sOpens, which the worker thread fills and the test reads. The members are static
    // because the thread makes the channels through the factory, so a test has no channel object
    // to prepare beforehand.
    static std::mutex sLock;
    static std::vector<std::pair<std::string, int32_t>> sOpens;
    static uint32_t sFailMask;
};
std::mutex TThreadChannel::sLock;
std::vector<std::pair<std::string, int32_t>> TThreadChannel::sOpens;
uint32_t TThreadChannel::sFailMask = 0;

class DeviceThread : public TIPFixture {
protected:
    void SetUp() override {
        TIPFixture::SetUp();
        // The base wait T in milliseconds. Three failed tries wait T, 2T and 3T, here 50 + 100 +
        // 150 = 300 ms.
        fSystem.connectTimeout = 50;
        std::lock_guard<std::mutex> l(TThreadChannel::sLock);
        // Static members outlive a test, so each test must start from an empty list and a clear
        // mask.
        TThreadChannel::sOpens.clear();
        TThreadChannel::sFailMask = 0;
    }
    TSimNetDeviceConfig Farm(int channels) {
        TSimNetDeviceConfig c;
        c.Family = TSimNetFamily::Brimholt;
        c.Address = "127.0.0.2";
        c.Port = 34567;
        c.Accounts = {{"admin", "pw"}};
        c.Channels = channels;
        SimNet().Configure(c);
        return c;
    }
    // The device has no owner and is in no table; the caller holds it. The factory only runs when
    // a command makes channels, so the masks can still be set here after construction.
    std::unique_ptr<TIPD_Brimholt> Make(uint32_t channels, uint32_t autoLink) {
        auto d = std::make_unique<TIPD_Brimholt>(nullptr, [](TIPD_Abstract& dev) -> std::unique_ptr<TVACIP_Abstract> {
            return TVAC_Abstract::Create<TThreadChannel>(&dev);
        });
        SetOfficeRecord(*d, "127.0.0.2", 34567);
        d->fRecord.Channel1x32 = channels;
        d->fRecord.ChAutoLink1x32 = autoLink;
        return d;
    }
    // Waits until the thread reports done or failed.
    TIPDevThreadModeResult Finish(TIPD_Abstract& d) {
        TIPDevThreadModeResult r;
        // Waits up to 1000 x 10 ms. Both conditions count: an end state, and no command left in
        // the result. After a timeout the last result read is returned as it is.
        for (int i = 0; i < 1000; ++i) {
            if (d.Thread()->GetThreadResult(r) >= IPDEV_STATE_COMMAND_END && r.Mode == IPCMD_NONE) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return r;
    }
};

// Of the used channels 0 to 3 (0x0F) only bits 0 and 2 are auto-linked (0x05), so two channels are
// made, numbered 0 and 2.
TEST_F(DeviceThread, ConnectMakesTheAutoLinkedChannels) {
    Farm(8);
    auto d = Make(0x0F, 0x05);
    ASSERT_TRUE(d->Thread()->PostCommand(IPCMD_CONNECT));
    const TIPDevThreadModeResult r = Finish(*d);
    EXPECT_EQ(IPDEV_STATE_DONE, r.State);
    EXPECT_EQ("IPDevCon_DevChannelOK", r.MsgKey);
    EXPECT_EQ(2, r.Param);
    EXPECT_EQ("Office", r.Name);
    ASSERT_EQ(2, d->ComponentCount());
    EXPECT_EQ(0, d->Component(0)->fChannelNo);
    EXPECT_EQ(2, d->Component(1)->fChannelNo);
    EXPECT_TRUE(d->Component(0)->IsOpen());
    // channels 1 and 3 stay used: they are for a connection on demand
    EXPECT_EQ(0x0Fu, d->fRecord.Channel1x32);
    EXPECT_EQ(0x05u, d->fRecord.ChAutoLink1x32);
    EXPECT_EQ(0u, d->fLostMask.load());
    // The worker thread is idle but still alive, so the list is read under its lock.
    std::lock_guard<std::mutex> l(TThreadChannel::sLock);
    // The parameter counts the openings from 1 and is not the channel number: channel 0 is
    // reported as 1.
    EXPECT_EQ((std::vector<std::pair<std::string, int32_t>>{{"IPDevCon_ChannelOpen", 1}, {"IPDevCon_ChannelOpen", 2}}),
              TThreadChannel::sOpens);
}

// The device has four channels, so both masks are cut to 0x0F: 0xFF becomes 0x0F, and 0x33 becomes
// 0x03, which leaves two channels to make.
TEST_F(DeviceThread, OnlyTheChannelsTheDeviceHas) {
    // used and auto-linked masks in, channels made, masks kept; in the second row channels 2 and
    // 3 stay used for a connection on demand
    const struct {
        uint32_t used, linked;
        int made;
        uint32_t keptUsed, keptLinked;
    } cases[] = {{0xFF, 0xFF, 4, 0x0F, 0x0F}, {0xFF, 0x33, 2, 0x0F, 0x03}};
    Farm(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linked);
        auto d = Make(c.used, c.linked);
        d->Thread()->PostCommand(IPCMD_CONNECT);
        EXPECT_EQ(IPDEV_STATE_DONE, Finish(*d).State);
        ASSERT_EQ(c.made, d->ComponentCount());
        // The auto-linked bits that remain run from 0 without a gap in both rows, so the last
        // channel's number is the count less one.
        EXPECT_EQ(c.made - 1, d->Component(c.made - 1)->fChannelNo);
        EXPECT_EQ(c.keptUsed, d->fRecord.Channel1x32);
        EXPECT_EQ(c.keptLinked, d->fRecord.ChAutoLink1x32);
    }
}

TEST_F(DeviceThread, ThreeFailedLogInsWithLongerWaits) {
    Farm(4);
    SimNet().SetFaults("127.0.0.2", 34567, TSimNetDeviceFaults{.Silent = true});
    auto d = Make(0x03, 0x03);
    // Only the calls of this connection may be in the log when the waits are picked out below.
    SimNet().ClearCalls();
    d->Thread()->PostCommand(IPCMD_CONNECT);
    const TIPDevThreadModeResult r = Finish(*d);
    EXPECT_EQ(IPDEV_STATE_FAILED, r.State);
    EXPECT_EQ("IPDevCon_Err_NoConnect", r.MsgKey);
    // Even a failed connection makes its channels and marks them lost, which gives a later
    // reconnection something to open.
    ASSERT_EQ(2, d->ComponentCount());  // made, not open, lost
    EXPECT_FALSE(d->Component(0)->IsOpen());
    EXPECT_EQ(0x03u, d->fLostMask.load());
    std::vector<std::string> waits;
    for (const std::string& c : SimNet().Calls(TSimNetFamily::Brimholt))
        if (c.rfind("H264_DVR_SetConnectTime", 0) == 0) waits.push_back(c);
    // T (unchanged: no call), 2T, 3T, each set back to T.
    EXPECT_EQ((std::vector<std::string>{"H264_DVR_SetConnectTime(100, 1)", "H264_DVR_SetConnectTime(50, 1)",
                                        "H264_DVR_SetConnectTime(150, 1)", "H264_DVR_SetConnectTime(50, 1)"}),
              waits);
}

TEST_F(DeviceThread, ReconnectReopensOnlyTheLostChannel) {
    Farm(4);
    auto d = Make(0x0F, 0x0F);
    d->Thread()->PostCommand(IPCMD_CONNECT);
    ASSERT_EQ(IPDEV_STATE_DONE, Finish(*d).State);
    for (int i = 0; i < 4; ++i) d->Component(i)->fIndex = i;  // their places in the channel list
    // Bit 2 is channel 2. Marking it lost also closes it, but the device stays logged in.
    d->MarkChannelsLost(0x4);
    EXPECT_FALSE(d->Component(2)->IsOpen());
    // The first connection's log-in is in the log and would otherwise be taken for a new one
    // below.
    SimNet().ClearCalls();
    d->Thread()->PostCommand(IPCMD_RECONNECT);
    const TIPDevThreadModeResult r = Finish(*d);
    EXPECT_EQ(IPDEV_STATE_DONE, r.State);
    EXPECT_TRUE(d->Component(2)->IsOpen());
    EXPECT_EQ(0u, d->fLostMask.load());
    for (const std::string& c : SimNet().Calls(TSimNetFamily::Brimholt))
        EXPECT_NE(0u, c.rfind("H264_DVR_Login", 0)) << "no new log-in";
    // A channel that does not reopen stays lost.
    TThreadChannel::sFailMask = 0x2;
    d->MarkChannelsLost(0x2);
    d->Thread()->PostCommand(IPCMD_RECONNECT);
    // The command ends as done although channel 1 failed to open: the state speaks for the device,
    // and fLostMask tells which channels are still missing.
    EXPECT_EQ(IPDEV_STATE_DONE, Finish(*d).State);
    EXPECT_EQ(0x2u, d->fLostMask.load());
}

TEST_F(DeviceThread, ReconnectOfAnUnreachableDeviceFails) {
    Farm(2);
    auto d = Make(0x03, 0x03);
    d->Thread()->PostCommand(IPCMD_CONNECT);
    ASSERT_EQ(IPDEV_STATE_DONE, Finish(*d).State);
    for (int i = 0; i < 2; ++i) d->Component(i)->fIndex = i;
    // The drop ends the existing session and the silence makes a new log-in fail; with the session
    // intact, the reconnection would need no log-in.
    SimNet().Drop("127.0.0.2", 34567);
    SimNet().SetFaults("127.0.0.2", 34567, TSimNetDeviceFaults{.Silent = true});
    d->MarkChannelsLost(0x3);
    d->Thread()->PostCommand(IPCMD_RECONNECT);
    EXPECT_EQ(IPDEV_STATE_FAILED, Finish(*d).State);
    SimNet().SetFaults("127.0.0.2", 34567, {});
    // The same thread takes another command after a failure, logs in again and opens both
    // channels.
    d->Thread()->PostCommand(IPCMD_RECONNECT);
    EXPECT_EQ(IPDEV_STATE_DONE, Finish(*d).State);
    EXPECT_EQ(0u, d->fLostMask.load());
    EXPECT_TRUE(d->Component(0)->IsOpen());
    EXPECT_TRUE(d->Component(1)->IsOpen());
}

TEST_F(DeviceThread, EndStopsARunningCommand) {
    Farm(2);
    // A longer wait than in the other tests, so that the end arrives while the first try is still
    // waiting for its answer.
    fSystem.connectTimeout = 300;
    SimNet().SetFaults("127.0.0.2", 34567, TSimNetDeviceFaults{.Silent = true});
    auto d = Make(0x03, 0x03);
    SimNet().ClearCalls();
    auto logInTries = [] {
        int n = 0;
        // A matching call adds 1, since the comparison gives true or false.
        for (const std::string& call : SimNet().Calls(TSimNetFamily::Brimholt))
            n += call.rfind("H264_DVR_Login", 0) == 0;
        return n;
    };
    d->Thread()->PostCommand(IPCMD_CONNECT);
    // The end must not come before the log-in has started, so this polls the call log for up to 10
    // s.
    for (int i = 0; i < 2000 && logInTries() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(1, logInTries());  // inside the first of its three tries
    d->EndThread();
    // The running try finishes; no further try and no channel is made.
    EXPECT_EQ(1, logInTries());
    // Unlike a connection that fails after three tries, one that is ended leaves no channels
    // behind.
    EXPECT_EQ(0, d->ComponentCount());
    EXPECT_TRUE(d->Thread()->Finished());
    EXPECT_TRUE(d->Thread()->PostCommand(IPCMD_END));  // an ended thread still takes the end
    EXPECT_FALSE(d->Thread()->PostCommand(IPCMD_CONNECT));
}

// A null device is reported as a failed result at once. No thread is started, and commands are
// refused.
TEST_F(DeviceThread, WithoutADeviceNoThreadRuns) {
    TIPDeviceThread t(nullptr);
    TIPDevThreadModeResult r;
    EXPECT_EQ(IPDEV_STATE_FAILED, t.GetThreadResult(r));
    EXPECT_EQ("IPDevCon_Err_WrongArg", r.MsgKey);
    EXPECT_FALSE(t.PostCommand(IPCMD_CONNECT));
    EXPECT_FALSE(t.Started());
}

}  // namespace

namespace {

// Its own suite name over the same fixture, for the farm and device helpers.
class CheckTimerPass : public DeviceThread {};

TEST_F(CheckTimerPass, SetsAtMostTwoClocksAndLeavesBusyDevicesAlone) {
    fTable = std::make_unique<TIPDevice_List>();
    // The system must point at the new table before devices are added and the timer pass runs.
    fSystem.table = fTable.get();
    std::vector<TIPD_Brimholt*> devices;
    for (const char* ip : {"127.0.0.2", "127.0.0.3", "127.0.0.6", "127.0.0.7"}) {
        TSimNetDeviceConfig c;
        c.Family = TSimNetFamily::Brimholt;
        c.Address = ip;
        c.Port = 34567;
        c.Accounts = {{"admin", "pw"}};
        // Each clock is 40 s ahead and auto-sync is set, so all four devices are due for setting.
        c.ClockOffset = 40;
        SimNet().Configure(c);
        auto d = Make(0x1, 0x1);
        d->fRecord.IPAddr = ip;
        d->fRecord.DTimeAutoSync = 30;
        // Logs in on the test's own thread, without a command, so no channels are made.
        d->Login(true);
        ASSERT_TRUE(d->IsLoggedIn());
        // The table owns the device from here on; the list keeps plain pointers for the checks.
        // The cast holds because Make builds this very type.
        devices.push_back(static_cast<TIPD_Brimholt*>(fTable->AddDevice(std::move(d))));
    }
    // The first device is busy.
    devices[0]->Thread()->SetThreadResult(TIPDevThreadModeResult{IPCMD_CONNECT, IPDEV_STATE_WORKING, "", "", 0});
    // Times are in days, so 86400 turns the difference into seconds; a positive value means the
    // device is ahead.
    auto offset = [](TIPD_Abstract* d) { return (d->GetDeviceTime() - rtl::SystemNow()) * 86400.0; };
    // The first device is passed over as busy, the next two are set, and the fourth has to wait
    // because two is the limit for a pass.
    fTable->CheckTimer();
    EXPECT_NEAR(40.0, offset(devices[0]), 2.0);
    EXPECT_NEAR(0.0, offset(devices[1]), 3.0);
    EXPECT_NEAR(0.0, offset(devices[2]), 3.0);
    EXPECT_NEAR(40.0, offset(devices[3]), 2.0);
    // Only the fourth is left to set; the first is still busy and keeps its 40 s.
    fTable->CheckTimer();
    EXPECT_NEAR(0.0, offset(devices[3]), 3.0);
    EXPECT_NEAR(40.0, offset(devices[0]), 2.0);
    // A device with lost channels and an idle thread gets a reconnect.
    devices[0]->Thread()->SetThreadResult(TIPDevThreadModeResult{IPCMD_NONE, IPDEV_STATE_DONE, "", "", 0});
    // Clearing the handle makes the device count as logged out.
    devices[1]->fLoginHandle = 0;
    // This pass does two jobs: it posts the reconnection for the second device and sets the clock
    // of the first, which is idle now.
    fTable->CheckTimer();
    EXPECT_EQ(IPCMD_RECONNECT, devices[1]->Thread()->GetCommand());
    TIPDevThreadModeResult r;
    for (int i = 0;
         i < 500 && !(devices[1]->Thread()->GetThreadResult(r) >= IPDEV_STATE_COMMAND_END && r.Mode == IPCMD_NONE); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The worker thread logged in again by itself; the test only ran the timer pass and waited.
    EXPECT_TRUE(devices[1]->IsLoggedIn());
    EXPECT_NEAR(0.0, offset(devices[0]), 3.0);  // synced in this pass
}

}  // namespace
