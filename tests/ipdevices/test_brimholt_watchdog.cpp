// The third family's channel over the library's own thread: the no-data watchdog with a
// frozen stream and the device's reconnect, and live pictures in the player.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "BrimholtTestSupport.h"
#include "common/TestHelpers.h"
#include "ipdevices/TIPDeviceThread.h"

using netlib::SimNet;
using netlib::TSimNetFamily;

namespace {

constexpr auto BH = TSimNetFamily::Brimholt;

class BhWatchdog : public TBhFixture {
protected:
    // Waits for the device's worker thread to finish its command.
    static bool WaitIdle(TIPD_Brimholt* d) {
        for (int i = 0; i < 1000; ++i) {
            if (d->WorkerState() > IPDEV_STATE_COMMAND_END) return true;
            rtl::ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(BhWatchdog, AFrozenStreamShowsNoConnectionOnTheFifthPollAndReturns) {
    TIPD_Brimholt* d = Device();
    TVACIP_Brimholt* ch = Channel(d, 1);
    Show(ch, 1024);
    ASSERT_EQ(PREVIEW_IP_MAIN, ch->fPreviewMode);
    SimNet().Step(BH, 30);  // frames arrive: the watchdog sees data
    EXPECT_EQ(0, ch->Poll());
    netlib::TSimNetDeviceFaults f;
    f.FrozenChannels = 0x2;
    SimNet().SetFaults(kAddr, kPort, f);
    for (int poll = 1; poll <= 4; ++poll) {
        SimNet().Step(BH, 5);
        EXPECT_EQ(0, ch->Poll()) << poll;
        EXPECT_EQ(PREVIEW_IP_MAIN, ch->fPreviewMode) << poll;
    }
    SimNet().Step(BH, 5);
    EXPECT_EQ(1, ch->Poll());
    EXPECT_EQ(PREVIEW_IP_NOCONNECT, ch->fPreviewMode);
    EXPECT_EQ(0x2u, d->fLostMask.load());
    EXPECT_FALSE(ch->IsOpen());  // a lost channel of this family is closed
    EXPECT_EQ(-1, ch->fLivePort.load());
    // The stream thaws; the device's reconnect opens the channel again and frames bring the
    // picture back.
    SimNet().ClearFaults();
    ASSERT_TRUE(d->Thread()->PostCommand(IPCMD_RECONNECT));
    ASSERT_TRUE(WaitIdle(d));
    ASSERT_TRUE(ch->IsOpen());
    EXPECT_EQ(0u, d->fLostMask.load());
    ch->SetPreview(PREVIEW_ON);
    ch->OwnPanel()->SetVisible(true);
    SimNet().Step(BH, 30);
    ch->Poll();
    EXPECT_GE(ch->fPreviewMode, PREVIEW_ON);
    EXPECT_GE(ch->fLivePort.load(), 0);
}

TEST_F(BhWatchdog, TheLibraryThreadFeedsThePlayerAndTheRing) {
    TVACIP_Brimholt* ch = Channel(Device(IPSTREAM_AUTO_BOTH), 1);
    Show(ch, 320);
    const int32_t port = ch->fLivePort.load();
    ASSERT_GE(port, 0);
    SimNet().Step(BH, 60);
    // The port's decoder thread decodes and paints what the library thread fed.
    EXPECT_GE(player::StepPictures(port, 10), 10);
    EXPECT_EQ(BH_LIVE_PLAYING, ch->fLiveState.load());
    const auto records = RingRecords(ch);
    EXPECT_GT(std::count_if(records.begin(), records.end(), [](const TRecord& r) { return r.Kind == FK_MAIN_KEY; }), 0);
    EXPECT_GT(std::count_if(records.begin(), records.end(), [](const TRecord& r) { return r.Kind == FK_SECOND_KEY; }),
              0);
    // A snapshot of the live picture.
    TTempProgramFolder folder;
    std::string name;
    ASSERT_TRUE(ch->CapturePicture(VIEW_LIVE, folder.Path(), name, ""));
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
    EXPECT_NE(std::string::npos, name.find(".BMP")) << name;
    ch->Close();
    EXPECT_EQ(0, SimNet().RealPlayCount(BH));
}

}  // namespace
