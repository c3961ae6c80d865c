// The IP channel base: names, sources, the no-data watchdog, the stream choice, library
// results, the library lock and the disconnect callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "IPTestSupport.h"
#include "ipdevices/TIPDeviceThread.h"
#include "ipdevices/SysNET_DH.h"
#include "ipdevices/SysNET_HK.h"
#include "ipdevices/SysNet_BHv3054_1.h"
#include "platform/video/TVideoSurface.h"

using netlib::SimNet;
using netlib::TSimNetFamily;

namespace {

class IPChannel : public TIPFixture {};

TEST_F(IPChannel, FamilyTables) {
    // What the shared channel code needs to know of each family. The second family's null handle
    // is all ones, so 0 is not null there, and its second stream is the top bit, which reads as a
    // negative number in an int32_t.
    struct Case {
        const TIPFamilyDriver& f;
        uint32_t null;
        int32_t main, second;
        const char* tag;
        uint16_t port, sources;
        const char* folder;
    } cases[] = {
        {DhFamily(), 0, 2, 3, "PLTdvr", 37777, SOURCE_MASK_DEVICE, "Player.PLT"},
        {HkFamily(), 0xFFFFFFFFu, 0, int32_t(0x80000000u), "PLQdvr", 8000, SOURCE_MASK_DEVICE, "Player.PLQ"},
        {BhFamily(), 0, 0, 3, "PLWdvr", 34567, SOURCE_MASK_LOCAL | SOURCE_MASK_DEVICE, "Player.PLW"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.null, c.f.NullHandle);
        EXPECT_EQ(c.main, c.f.MainStream);
        EXPECT_EQ(c.second, c.f.SecondStream);
        EXPECT_STREQ(c.tag, c.f.StreamTag);
        EXPECT_EQ(c.port, c.f.DefaultPort);
        EXPECT_EQ(c.sources, c.f.Sources);
        EXPECT_STREQ(c.folder, c.f.PlayerFolder);
        // The channel has no device here, so the values checked next can come only from the
        // family's table.
        auto ch = TVAC_Abstract::Create<TTestIPChannel>(nullptr, c.f);
        EXPECT_EQ(c.sources, ch->fSourceMask);
        // A new channel starts with its family's null handle. A plain 0 would look like an open
        // stream in the second family.
        EXPECT_EQ(c.null, ch->fHandle);
        ASSERT_NE(nullptr, ch->OwnPanel());
        EXPECT_EQ(ch->OwnPanel(), ch->fPanel);
        EXPECT_EQ(c.f.FullRepaint, ch->OwnPanel()->FullRepaint());
        EXPECT_FALSE(ch->OwnPanel()->Visible());
        EXPECT_EQ(61680, ch->OwnPanel()->Tag());
        // The window handle refers to a live video surface from the start, even though the panel
        // isn't visible yet.
        EXPECT_TRUE(video::TVideoSurface::Exists(ch->GetWindowHandle()));
    }
    EXPECT_EQ(0x03030700u, DhFamily().RequiredVersion);
    EXPECT_EQ(0x00030001u, HkFamily().RequiredVersion);
}

TEST_F(IPChannel, PanelVisibilityAndBoundsFromAnyThread) {
    auto ch = TVAC_Abstract::Create<TTestIPChannel>(nullptr, BhFamily());
    TIPChannelPanel* p = ch->OwnPanel();
    std::thread t([p] {
        p->SetBounds(TRect{10, 20, 330, 260});
        p->SetVisible(true);
    });
    // Joining before the checks makes the other thread's changes visible here and keeps the two
    // threads from touching the panel at the same time.
    t.join();
    EXPECT_TRUE(p->Visible());
    EXPECT_EQ((TRect{10, 20, 330, 260}), p->Bounds());
    // The number is fetched while the channel exists, because after the reset there is no object
    // left to ask.
    const int surface = ch->GetWindowHandle();
    ch.reset();
    EXPECT_FALSE(video::TVideoSurface::Exists(surface));  // the surface goes with the channel
}

TEST_F(IPChannel, NamesLinkSourcesAndPTZ) {
    TTestIPDevice* d = AddDevice(BhFamily(), "127.0.0.2", 34567, 5);
    TVACIP_Abstract* ch = d->AddChannel(1);
    ch->fName = "Cam1";
    std::string name;
    ch->GetSysName(name);
    EXPECT_EQ("Office.Cam1", name);
    EXPECT_TRUE(ch->IsLinked());
    // 30 letters, a dot and "Cam1" make 35 characters. The limit of 32 leaves just the dot and the
    // first letter of the channel's name.
    d->fRecord.Name = std::string(30, 'N');
    ch->GetSysName(name);
    EXPECT_EQ(std::string(30, 'N') + ".C", name);  // cut to 32
    auto alone = TVAC_Abstract::Create<TTestIPChannel>(nullptr, BhFamily());
    alone->fName = "Cam1";
    alone->GetSysName(name);
    EXPECT_EQ("Cam1", name);
    EXPECT_FALSE(alone->IsLinked());

    // The device archive is offered only while the device is logged in with a disk.
    EXPECT_EQ(0, ch->GetSourceMask() & 2);
    d->fDiskCount = 2;
    // Only the second of the two disks is given a size, and that is enough for the device archive
    // to be offered.
    d->fDisks[1].Total = 1000;
    EXPECT_EQ(2, ch->GetSourceMask() & 2);
    // The disks are still on record, but without a login the archive is withdrawn again.
    d->fLoginHandle = 0;
    EXPECT_EQ(0, ch->GetSourceMask() & 2);

    // Pan-tilt-zoom command 1 follows the record's mask; the first family offers none.
    d->fRecord.ChCtrlPTZ1x32 = 0x2;
    EXPECT_TRUE(ch->PTZControl(PTZCMD_CAN_MOVE, false, 0, 0, 0));
    // The mask has one bit per channel number. This channel is number 1, so 0x2 allows it and 0x1
    // speaks for channel 0.
    d->fRecord.ChCtrlPTZ1x32 = 0x1;
    EXPECT_FALSE(ch->PTZControl(PTZCMD_CAN_MOVE, false, 0, 0, 0));
    TTestIPDevice* dh = AddDevice(DhFamily(), "127.0.0.4", 37777, 5);
    // Even with every bit set the first family refuses, so its own rule comes before the record's
    // mask.
    dh->fRecord.ChCtrlPTZ1x32 = 0xFFFFFFFFu;
    EXPECT_FALSE(dh->AddChannel(0)->PTZControl(PTZCMD_CAN_MOVE, false, 0, 0, 0));
    EXPECT_TRUE(ch->RefreshConfig());
}

TEST_F(IPChannel, FreeRefusesAChannelItsOwnerHolds) {
    TTestIPDevice* d = AddDevice(BhFamily(), "127.0.0.2", 34567, 5);
    TVACIP_Abstract* ch = d->AddChannel(0);
    // The device and alias now both hold the channel. Free must raise before it deletes anything,
    // or the device would keep a pointer to a dead object.
    std::unique_ptr<TVACIP_Abstract> alias(ch);  // a second holder, as a wrong caller would have
    try {
        TVACIP_Abstract::Free(alias);
        FAIL() << "no exception";
    } catch (const EIPChannelOwned& e) {
        EXPECT_STREQ("Can't delete IP Device when assigned owner IP-Device", e.what());
    }
    EXPECT_EQ(ch, alias.get());  // nothing was freed
    EXPECT_TRUE(d->HasComponent(ch));
    // Lets go without deleting. Otherwise alias would destroy at the end of the test a channel
    // that was already freed below.
    alias.release();
    // RemoveComponent hands the channel over to the caller. It then has no owner, so Free accepts
    // it and leaves the pointer null.
    std::unique_ptr<TVACIP_Abstract> taken = d->RemoveComponent(ch);
    ASSERT_EQ(ch, taken.get());
    TVACIP_Abstract::Free(taken);
    EXPECT_EQ(nullptr, taken);
    EXPECT_EQ(0, d->ComponentCount());
}

// --- the watchdog ---------------------------------------------------------------------------

class Watchdog : public TIPFixture {
protected:
    void SetUp() override {
        TIPFixture::SetUp();
        // A silent channel can be marked lost only if its device is logged in, here with handle 5,
        // and the worker thread is idle. Each of these conditions is taken away in turn in
        // OffBusyOrLoggedOutNeverMarks.
        fDevice = AddDevice(BhFamily(), "127.0.0.2", 34567, 5);
        ASSERT_EQ(IPDEV_STATE_DONE, fDevice->WorkerState());  // idle thread
        // Channel 3 has bit 3 in the device's masks, hence the 0x8 in the tests below.
        fChannel = static_cast<TTestIPChannel*>(fDevice->AddChannel(3));
        fChannel->fPreviewMode = PREVIEW_IP_MAIN;
        // One number holds two counts: polls without a frame in steps of 0x10000, and frames in
        // the low half. A value of -1 switches the count off.
        fChannel->fNoDataTicks.store(0);
    }
    TTestIPDevice* fDevice = nullptr;
    TTestIPChannel* fChannel = nullptr;
};

TEST_F(Watchdog, FramesStopThenReturn) {
    // Each poll without a frame adds 0x10000 and returns 0, so after the fourth the value is
    // 0x40000 and nothing is marked yet.
    for (int32_t poll = 1; poll <= 4; ++poll) {
        EXPECT_EQ(0, fChannel->Poll()) << poll;
        EXPECT_EQ(poll * 0x10000, fChannel->fNoDataTicks.load());
    }
    EXPECT_TRUE(fDevice->marks.empty());
    // The fifth empty poll marks the channel on its device, switches its view to the no-connection
    // picture and returns 1 to report the change.
    EXPECT_EQ(1, fChannel->Poll());  // the fifth
    EXPECT_EQ((std::vector<uint32_t>{0x8}), fDevice->marks);
    EXPECT_EQ((std::vector<uint8_t>{PREVIEW_IP_NOCONNECT}), fChannel->previews);
    EXPECT_EQ(0x8u, fDevice->fLostMask.load());
    EXPECT_EQ(0, fChannel->fNoDataTicks.load());  // counting starts again
    // The channel's bit is already in fLostMask. Polls go on counting, but the mark isn't
    // repeated.
    EXPECT_EQ(0, fChannel->Poll());                // still no frame: no second mark
    EXPECT_EQ(0x10000, fChannel->fNoDataTicks.load());
    EXPECT_EQ(1u, fDevice->marks.size());
    // Frames again: the first poll switches the view back on.
    fChannel->fNoDataTicks.fetch_add(3);
    // The value is now 0x10003, one empty poll and three frames. The frames win because the
    // channel is lost: its bit is cleared, the view goes on and the count returns to 0.
    EXPECT_EQ(1, fChannel->Poll());
    EXPECT_EQ((std::vector<uint32_t>{0x8, 0x0}), fDevice->marks);
    EXPECT_EQ((std::vector<uint8_t>{PREVIEW_IP_NOCONNECT, PREVIEW_ON}), fChannel->previews);
    EXPECT_EQ(0, fChannel->fNoDataTicks.load());
    EXPECT_EQ(0, fChannel->Poll());  // no frame since: counting again
    EXPECT_EQ(0x10000, fChannel->fNoDataTicks.load());
}

TEST_F(Watchdog, FramesAfterTheFourthEmptyPollStillMarkLost) {
    // Four empty polls and three frames. For a channel that isn't lost yet, the four empty polls
    // decide, so the next poll marks it in spite of the frames.
    fChannel->fNoDataTicks.store(0x40003);
    EXPECT_EQ(1, fChannel->Poll());
    EXPECT_EQ((std::vector<uint32_t>{0x8}), fDevice->marks);
}

TEST_F(Watchdog, OffBusyOrLoggedOutNeverMarks) {
    // Eight polls are more than the five that would mark a channel, and still the value stays at
    // -1.
    fChannel->fNoDataTicks.store(-1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(0, fChannel->Poll());
    EXPECT_EQ(-1, fChannel->fNoDataTicks.load());
    // One step short of the mark. Any poll that still counted would now mark the channel, so the
    // checks below can't pass by chance.
    fChannel->fNoDataTicks.store(0x40000);
    // While the worker is connecting, a poll leaves the count as it is. It is neither raised nor
    // cleared.
    fDevice->Thread()->SetThreadResult(TIPDevThreadModeResult{IPCMD_CONNECT, IPDEV_STATE_WORKING, "", "", 0});
    EXPECT_EQ(0, fChannel->Poll());
    EXPECT_EQ(0x40000, fChannel->fNoDataTicks.load());  // unchanged
    // The worker is idle again, so the missing login alone has to hold back the mark.
    fDevice->Thread()->SetThreadResult(TIPDevThreadModeResult{IPCMD_NONE, IPDEV_STATE_DONE, "", "", 0});
    fDevice->fLoginHandle = 0;
    EXPECT_EQ(0, fChannel->Poll());
    EXPECT_TRUE(fDevice->marks.empty());
    // A channel without a device has no lost mask to set, and Poll returns 0 at the same count.
    auto alone = TVAC_Abstract::Create<TTestIPChannel>(nullptr, BhFamily());
    alone->fPreviewMode = PREVIEW_IP_MAIN;
    alone->fNoDataTicks.store(0x40000);
    EXPECT_EQ(0, alone->Poll());
}

TEST_F(Watchdog, FirstFamilyChannelGoesBackOnWhenItsDeviceIsIdle) {
    TTestIPDevice* dh = AddDevice(DhFamily(), "127.0.0.4", 37777, 9);
    auto* ch = static_cast<TTestIPChannel*>(dh->AddChannel(0));
    dh->MarkChannelsLost(0x1);  // set by a disconnect
    EXPECT_EQ(PREVIEW_IP_NOCONNECT, ch->fPreviewMode);
    ch->fPreviewRate = 25;
    // The count is off, yet the next poll brings the view back. In this family the return depends
    // on an idle, logged-in device and not on frames.
    ch->fNoDataTicks.store(-1);
    EXPECT_EQ(1, ch->Poll());
    EXPECT_EQ((std::vector<uint8_t>{PREVIEW_ON}), ch->previews);
    EXPECT_EQ(0u, dh->fLostMask.load());
    // Such channels never count as silent.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(0, ch->Poll());
    // The first mark is the one made by the test, the second the poll's return to 0x0. The eight
    // further polls added none.
    EXPECT_EQ((std::vector<uint32_t>{0x1, 0x0}), dh->marks);
}

// --- the stream choice ----------------------------------------------------------------------

TEST_F(IPChannel, ViewStreamByWindowWidth) {
    TTestIPDevice* dh = AddDevice(DhFamily(), "127.0.0.4", 37777, 9);
    TTestIPDevice* hk = AddDevice(HkFamily(), "127.0.0.5", 8000, 3);
    TTestIPDevice* bh = AddDevice(BhFamily(), "127.0.0.2", 34567, 5);
    TVACIP_Abstract* c1 = dh->AddChannel(0);
    TVACIP_Abstract* c2 = hk->AddChannel(0);
    TVACIP_Abstract* c3 = bh->AddChannel(0);
    for (TTestIPDevice* d : {dh, hk, bh}) d->fRecord.Stream = IPSTREAM_AUTO_BOTH;
    c3->fSubResolution = 2;  // CIF, 352 wide: threshold 457
    // A window as wide as the threshold still gets the second stream, and one pixel more gets the
    // main one. The first two families switch at 352.
    EXPECT_EQ(3, c1->GetViewStream(352));
    EXPECT_EQ(2, c1->GetViewStream(353));
    EXPECT_EQ(int32_t(0x80000000u), c2->GetViewStream(352));
    EXPECT_EQ(0, c2->GetViewStream(353));
    EXPECT_EQ(3, c3->GetViewStream(457));
    EXPECT_EQ(0, c3->GetViewStream(458));
    // Without a resolution code the threshold is 458, one more than for code 2, so widths 458 and
    // 459 tell the two cases apart.
    c3->fSubResolution = 0;  // no code: 458
    EXPECT_EQ(3, c3->GetViewStream(458));
    EXPECT_EQ(0, c3->GetViewStream(459));
    // -1 forces the main stream, -2 the second, whatever the record says.
    for (uint8_t s : {0, 1, 2, 3}) {
        // The forced choice is tried with each valid setting of the record, including those that
        // would pick the other stream.
        dh->fRecord.Stream = s;
        EXPECT_EQ(2, c1->GetViewStream(IPVIEW_FORCE_MAIN));
        EXPECT_EQ(3, c1->GetViewStream(IPVIEW_FORCE_SECOND));
    }
    dh->fRecord.Stream = IPSTREAM_MAIN;
    EXPECT_EQ(2, c1->GetViewStream(100));
    dh->fRecord.Stream = IPSTREAM_SECOND;
    EXPECT_EQ(3, c1->GetViewStream(2000));
    // 4 is the first value past the valid choices. The message carries the family's tag and the
    // number.
    dh->fRecord.Stream = 4;
    try {
        c1->GetViewStream(500);
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ("PLTdvr: Unsupported View Stream Type Number 4", e.what());
    }
    // Puts back a valid choice. With 4 still in the record, the calls below would raise.
    dh->fRecord.Stream = IPSTREAM_AUTO_ONE;
    // A threshold of the settings.
    fSystem.useIPMnSmtVal = 600;
    // A threshold in the settings replaces the family's 352, and again the limit itself belongs to
    // the second stream.
    EXPECT_EQ(3, c1->GetViewStream(600));
    EXPECT_EQ(2, c1->GetViewStream(601));
    // By the layout: main when a cell is enlarged or the value reaches the cell count.
    fSystem.useIPMnSmt = IPSTREAM_CHOICE_CELLS;
    fSystem.useIPMnSmtVal = 3;
    fSystem.cells = 4;
    // By layout the width no longer matters. The value 3 is below the 4 cells, so even a width of
    // 2,000 gets the second stream. With 3 cells the value reaches the count and a width of 10
    // gets the main one.
    EXPECT_EQ(3, c1->GetViewStream(2000));
    fSystem.enlarged = true;
    EXPECT_EQ(2, c1->GetViewStream(10));
    fSystem.enlarged = false;
    fSystem.cells = 3;
    EXPECT_EQ(2, c1->GetViewStream(10));
    // Balancing by CPU load: fixed per family.
    fSystem.useIPMnSmt = IPSTREAM_CHOICE_CPU_LOAD;
    // Widths of 10 and 5,000 would give the opposite streams by threshold, so these results show
    // that the width is ignored.
    EXPECT_EQ(2, c1->GetViewStream(10));
    EXPECT_EQ(int32_t(0x80000000u), c2->GetViewStream(5000));
    EXPECT_EQ(3, c3->GetViewStream(5000));
    // Without a system object the settings count as 0 and -1.
    SetIPSystem(nullptr);
    // Back to 352: without a system object, the threshold of 600 and the CPU load choice no longer
    // apply.
    EXPECT_EQ(3, c1->GetViewStream(352));
    EXPECT_EQ(2, c1->GetViewStream(353));
    auto alone = TVAC_Abstract::Create<TTestIPChannel>(nullptr, HkFamily());
    EXPECT_EQ(0, alone->GetViewStream(10));  // no device: the main stream
}

// --- library results --------------------------------------------------------------------------

TEST_F(IPChannel, LibraryResultsAndANullHandle) {
    auto bh = TVAC_Abstract::Create<TTestIPChannel>(nullptr, BhFamily());
    auto dh = TVAC_Abstract::Create<TTestIPChannel>(nullptr, DhFamily());
    // The channels have no device that would set the libraries up, so the test does it before
    // calling them.
    H264_DVR_Init(nullptr, 0);
    CLIENT_Init(nullptr, 0);
    // A failed call with an error code keeps the family's text under message $1300.
    EXPECT_EQ(0, H264_DVR_Logout(42));
    // A result of 0 alone doesn't decide. CheckSDKResult also looks at the library's last error,
    // here -10003 from a logout with an unknown handle.
    EXPECT_FALSE(bh->CheckSDKResult(0));
    EXPECT_EQ(0, bh->fLastCallOk.load());
    EXPECT_NE(std::string::npos, bh->LastError().find("Код BHN -10003. Описание: (BhNet: Handle is null)"));
    EXPECT_TRUE(bh->CheckSDKResult(1));
    // A successful check also clears the text kept from the failure before it.
    EXPECT_EQ("", bh->LastError());
    // A failed Boolean call without an error code counts as success (first family also -1).
    SimNet().FailCall({TSimNetFamily::Brimholt, "H264_DVR_Logout", 0, 1});
    // The logout returns 0 again, but this time the last error is 0 as well, and so the check
    // passes.
    EXPECT_EQ(0, H264_DVR_Logout(42));
    EXPECT_TRUE(bh->CheckSDKResult(0));
    // In the first family -1 also stands for no error, so the same result of 0 passes here too.
    SimNet().FailCall({TSimNetFamily::Dahua, "CLIENT_Logout", -1, 1});
    EXPECT_EQ(0, CLIENT_Logout(42));
    EXPECT_TRUE(dh->CheckSDKResult(0));
    // A null handle fails whatever the last error says.
    EXPECT_FALSE(bh->CheckSDKHandle(0));
    EXPECT_EQ(0, bh->fLastCallOk.load());
    // The last error is still 0 from the call above. The handle check fails all the same and
    // reports that 0.
    EXPECT_NE(std::string::npos, bh->LastError().find("Код BHN 0."));
    H264_DVR_CLIENTINFO req{0, 0, 0, 0, 0};
    EXPECT_EQ(0, H264_DVR_RealPlay(77, &req));
    // The call is made again inside the check, so the last error read belongs to the very call
    // that gave the null handle.
    EXPECT_FALSE(bh->CheckSDKHandle(static_cast<uint32_t>(H264_DVR_RealPlay(77, &req))));
    EXPECT_NE(std::string::npos, bh->LastError().find("-10003"));
    EXPECT_TRUE(bh->CheckSDKHandle(5));
}

TEST_F(IPChannel, LibraryLockExistsAlwaysAndFollowsTheThirdFamily) {
    EXPECT_FALSE(BhSdkLockOn());
    // Entering and leaving while the library isn't set up must do nothing, so the count stays at
    // 0.
    TVACIP_Abstract::LockBhSdk(true);  // not set up: nothing
    EXPECT_EQ(0, BhSdkLock().LockCount());
    TVACIP_Abstract::LockBhSdk(false);
    {
        // Creating the first device of this family sets the library up and switches the lock on. A
        // login isn't needed.
        TTestIPDevice* d = AddDevice(BhFamily(), "127.0.0.2", 34567, 0);
        EXPECT_TRUE(d->LibraryReady());
        EXPECT_TRUE(BhSdkLockOn());
        EXPECT_TRUE(SimNet().Initialised(TSimNetFamily::Brimholt));
        TVACIP_Abstract::LockBhSdk(true);
        TVACIP_Abstract::LockBhSdk(true);  // re-entrant
        EXPECT_EQ(2, BhSdkLock().LockCount());
        // The attempt is made on another thread, because the thread that holds the lock would get
        // in again.
        std::thread other([] { EXPECT_FALSE(BhSdkLock().TryEnter()); });
        other.join();
        TVACIP_Abstract::LockBhSdk(false);
        // The library goes while this thread holds the lock: the leave still matches.
        fTable.reset();
        // The system keeps its own pointer to the table, which has just been destroyed, so it is
        // cleared too.
        fSystem.table = nullptr;
        EXPECT_FALSE(BhSdkLockOn());
        EXPECT_FALSE(SimNet().Initialised(TSimNetFamily::Brimholt));
        // The lock is now switched off, but one entry of this thread is still open. This leave
        // must go through, or the count would stay at 1 and other threads would be shut out.
        TVACIP_Abstract::LockBhSdk(false);
        EXPECT_EQ(0, BhSdkLock().LockCount());
    }
    TVACIP_Abstract::LockBhSdk(false);  // nothing entered: nothing left
    EXPECT_EQ(0, BhSdkLock().LockCount());
}

TEST_F(IPChannel, FamilySetUpAndCleanUp) {
    AddDevice(DhFamily(), "127.0.0.4", 37777, 0);
    AddDevice(DhFamily(), "127.0.0.6", 37777, 0);
    EXPECT_EQ(2, IPDeviceCount(TIPDeviceFamily::Dahua));
    const auto calls = SimNet().Calls(TSimNetFamily::Dahua);
    // Two devices, but one set of three calls, in the order set-up, version, connect time.
    ASSERT_EQ(3u, calls.size());  // once, by the first device
    EXPECT_EQ("CLIENT_Init(callback, 1)", calls[0]);
    EXPECT_EQ("CLIENT_GetSDKVersion", calls[1]);
    EXPECT_EQ("CLIENT_SetConnectTime(5000, 3)", calls[2]);
    EXPECT_TRUE(fSystem.incompatible.empty());
    fTable.reset();
    fSystem.table = nullptr;
    // Destroying the table destroys its devices, and the clean-up call follows once the family has
    // none left.
    EXPECT_EQ(0, IPDeviceCount(TIPDeviceFamily::Dahua));
    EXPECT_EQ("CLIENT_Cleanup", SimNet().Calls(TSimNetFamily::Dahua).back());
    // A wrong version tells the operator and ends the station.
    SimNet().SetVersion(TSimNetFamily::HikVision, 0x00030002);
    // The second family's null handle is 0xFFFFFFFF, which is -1 as a signed number, so this
    // device counts as logged out.
    AddDevice(HkFamily(), "127.0.0.5", 8000, -1);
    ASSERT_EQ(1u, fSystem.incompatible.size());
    // The doubled backslash puts a backslash and the letter n into the text, not a line break.
    EXPECT_EQ("Uncompatible SDK Version HKN:30002   \\nSoftware can't work propertly\\nand it will be terminate!",
              fSystem.incompatible[0]);
    // A failed set-up leaves the device without its library; the next device tries again.
    fTable.reset();
    fSystem.table = nullptr;
    // The set-up fails once with -10000 and works on the next call, which is why the second device
    // gets the library.
    SimNet().FailCall({TSimNetFamily::Brimholt, "H264_DVR_Init", -10000, 1});
    TTestIPDevice* a = AddDevice(BhFamily(), "127.0.0.2", 34567, 0);
    EXPECT_FALSE(a->LibraryReady());
    EXPECT_FALSE(BhSdkLockOn());
    TTestIPDevice* b = AddDevice(BhFamily(), "127.0.0.3", 34567, 0);
    EXPECT_TRUE(b->LibraryReady());
    EXPECT_TRUE(BhSdkLockOn());
    // The device whose set-up failed isn't counted, so the family has 1 device and not 2.
    EXPECT_EQ(1, IPDeviceCount(TIPDeviceFamily::Brimholt));
}

TEST_F(IPChannel, NilChannelClassRaises) {
    try {
        TIPD_Abstract d(nullptr, BhFamily(), nullptr);
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ("Can't use NIL metaclass for IP Channel", e.what());
    }
    // When a constructor throws, C++ doesn't run that class's destructor. A count raised before
    // the exception would therefore stay, and this check would find it.
    EXPECT_EQ(0, IPDeviceCount(TIPDeviceFamily::Brimholt));
}

TEST_F(IPChannel, MarkChannelsLostByChannelNumber) {
    TTestIPDevice* dh = AddDevice(DhFamily(), "127.0.0.4", 37777, 9);
    // Channel 5 is added before channel 3, so position in the list and channel number differ. Mask
    // 0x8 is bit 3 and must hit the channel with number 3.
    TVACIP_Abstract* c5 = dh->AddChannel(5);
    TVACIP_Abstract* c3 = dh->AddChannel(3);
    c5->fHandle = c3->fHandle = 77;
    c5->fPreviewMode = c3->fPreviewMode = PREVIEW_IP_MAIN;
    dh->MarkChannelsLost(0x8);
    // The handle 77 is simply replaced by the null handle. The connection is gone, so there is no
    // stream left to close.
    EXPECT_EQ(0u, c3->fHandle);  // the family's null handle, no library call
    EXPECT_EQ(PREVIEW_IP_NOCONNECT, c3->fPreviewMode);
    EXPECT_NE(0u, c3->fPreviewFlags.load() & 0x10000000u);
    EXPECT_EQ(77u, c5->fHandle);
    EXPECT_EQ(PREVIEW_IP_MAIN, c5->fPreviewMode);
    // The mode is set back by hand so that a second run of the marking would show. The mask is the
    // same as the stored one, so nothing is touched.
    c3->fPreviewMode = PREVIEW_IP_MAIN;
    dh->MarkChannelsLost(0x8);  // the stored mask: nothing changes
    EXPECT_EQ(PREVIEW_IP_MAIN, c3->fPreviewMode);
}

// --- disconnects ---------------------------------------------------------------------------

TEST_F(IPChannel, DisconnectMarksOnlyThatDeviceOnTheMainThread) {
    netlib::TSimNetDeviceConfig cfg;
    cfg.Family = TSimNetFamily::Brimholt;
    cfg.Address = "127.0.0.2";
    cfg.Port = 34567;
    cfg.Accounts = {{"admin", "pw"}};
    SimNet().Configure(cfg);
    cfg.Address = "127.0.0.3";
    SimNet().Configure(cfg);
    // This device comes before the first login because creating it sets the library up. The 0x5 is
    // its record's channel mask, and a disconnect marks just those channels.
    TTestIPDevice* target = AddDevice(BhFamily(), "127.0.0.2", 34567, 0, 0x5);  // sets the library up
    uint8_t info[BH_DEVICEINFO_SIZE];
    int32_t err = 0;
    // A real login, so that the later drop reports a handle that the library itself gave out.
    target->fLoginHandle = H264_DVR_Login("127.0.0.2", 34567, "admin", "pw", info, &err, 0);
    ASSERT_NE(0, target->fLoginHandle);
    TTestIPDevice* other = AddDevice(BhFamily(), "127.0.0.3", 34567, 0);
    other->fLoginHandle = H264_DVR_Login("127.0.0.3", 34567, "admin", "pw", info, &err, 0);
    // The decoys each differ in one point: other in address, otherPort in port, otherLogin in
    // handle. A disconnect has to match all three.
    TTestIPDevice* otherPort = AddDevice(BhFamily(), "127.0.0.2", 34568, target->fLoginHandle);
    TTestIPDevice* otherLogin = AddDevice(BhFamily(), "127.0.0.2", 34567, target->fLoginHandle + 100);
    for (TTestIPDevice* d : {target, other, otherPort, otherLogin}) d->AddChannel(0);

    SimNet().Drop("127.0.0.2", 34567);
    // The mark doesn't come from inside Drop. It waits in the main thread's message queue, so the
    // test pumps messages until it arrives.
    PumpUntil([&] { return !target->marks.empty(); });
    EXPECT_EQ((std::vector<uint32_t>{0x5}), target->marks);
    EXPECT_EQ((std::vector<bool>{true}), target->markedOnMainThread);
    EXPECT_TRUE(other->marks.empty());
    EXPECT_TRUE(otherPort->marks.empty());
    EXPECT_TRUE(otherLogin->marks.empty());
    // A record without channel mask: every channel.
    target->fRecord.Channel1x32 = 0;
    OnDeviceDisconnected(target->fLoginHandle, "127.0.0.2", 34567);
    // A mask of 0 in the record means no restriction, so all 32 bits are marked lost.
    EXPECT_EQ(0xFFFFFFFFu, target->marks.back());
    // An unknown address, a case difference: nothing.
    OnDeviceDisconnected(other->fLoginHandle, "127.0.0.9", 34567);
    // The trailing space makes this a different address. The text must match exactly and isn't
    // trimmed.
    OnDeviceDisconnected(other->fLoginHandle, "127.0.0.3 ", 34567);
    EXPECT_TRUE(other->marks.empty());
    // Without the device table nothing happens.
    fSystem.table = nullptr;
    OnDeviceDisconnected(other->fLoginHandle, "127.0.0.3", 34567);
    EXPECT_TRUE(other->marks.empty());
    // The table is put back so that the system has it again when the fixture is taken down.
    fSystem.table = fTable.get();
}

TEST_F(IPChannel, DisconnectAfterTheDeviceWentChangesNothing) {
    TTestIPDevice* d = AddDevice(BhFamily(), "127.0.0.2", 34567, 7);
    // The callback only posts a call, so the device can disappear between the report and its
    // handling. The empty marks on the next line confirm that nothing has run yet.
    BhDisconnectCallback(7, const_cast<char*>("127.0.0.2"), 34567, 1);  // posted, not run
    EXPECT_TRUE(d->marks.empty());
    // The table gives up the device and reset destroys it at once. From here on d must not be
    // used.
    fTable->RemoveDevice(d).reset();
    // The posted call has to find its device by searching the table again, since a pointer kept
    // from the time of the callback would now be dangling.
    rtl::ProcessMessages();  // runs the posted call: the device is gone, nothing to mark
    SUCCEED();
}

}  // namespace
