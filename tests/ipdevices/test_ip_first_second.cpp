// The first- and second-family IP channels over the simulated libraries: sizes by device
// type, the live view the library paints, configuration blocks (titles, colour periods,
// picture values), snapshots, sound and the remote playback of device records.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <filesystem>

#include "IPTestSupport.h"
#include "channels/TDSP_List.h"
#include "core/TerTypeConst.h"
#include "ipdevices/SysNET_DH.h"
#include "ipdevices/SysNET_HK.h"
#include "ipdevices/TVACIP_Dahua.h"
#include "ipdevices/TVACIP_HikVision.h"
#include "platform/netlib/NetRecords.h"
#include "platform/netlib/TSimNetView.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TDateTime.h"
#include "platform/video/TVideoSurface.h"

using netlib::SimNet;
using netlib::SimNetView;
using netlib::TSimNetDeviceConfig;
using netlib::TSimNetDeviceFaults;
using netlib::TSimNetFamily;

namespace {

// These two short names serve as simulator arguments and as the test for which family a branch
// handles; any value other than DH takes the second-family side.
constexpr auto DH = TSimNetFamily::Dahua;
constexpr auto HK = TSimNetFamily::HikVision;

// Builds the factory a device is constructed with. Because it creates exactly C, the static_cast
// after AddChannel in Connect holds; give the device and Connect the same C, or that cast is
// undefined behaviour.
template <class C>
TIPChannelClass ChannelsOf() {
    return [](TIPD_Abstract& d) -> std::unique_ptr<TVACIP_Abstract> { return TVAC_Abstract::Create<C>(&d, 0); };
}

// Compares whole strings, so a call with one differing argument counts as zero. Expected texts
// must therefore be formatted exactly as the simulator logs them, spaces included.
int Count(const std::vector<std::string>& calls, const std::string& text) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), text));
}

// Holds at most one device per family, each with the configuration it was made from. Tests work on
// raw channel pointers and reach the simulator through the address and port in those
// configurations.
class IPFirstSecond : public TIPFixture {
protected:
    // The devices are destroyed before the base fixture tears down, so their destructors still run
    // while its state exists.
    void TearDown() override {
        fDh.reset();
        fHk.reset();
        TIPFixture::TearDown();
    }
    // Registers a simulated device and returns the same configuration for later simulator calls.
    // The families get different addresses and ports, so one test can run both at once.
    // Registration has to come before Connect, which logs in to that address.
    TSimNetDeviceConfig Farm(TSimNetFamily f, int32_t type) {
        TSimNetDeviceConfig c;
        c.Family = f;
        c.Address = f == DH ? "127.0.1.1" : "127.0.1.2";
        c.Port = f == DH ? 37777 : 8000;
        c.Type = type;
        c.Serial = f == DH ? "DH01" : "HK01";
        c.Accounts = {{"admin", "pw"}};
        c.Channels = 4;
        c.Audio = 4;
        // The two streams differ in picture width, 704 against 352, which lets the live tests tell
        // from the painted surface which stream is playing.
        c.Main = {704, 576, {}};
        c.Sub = {352, 288, {}};
        // 370 days of hourly files without gaps cover every date RecentDay can give: it goes back
        // at most one year plus about two days, roughly 368 days.
        c.Records.Hours = 24 * 370;
        c.Records.FileSeconds = 3600;
        c.Records.GapSeconds = 0;
        SimNet().Configure(c);
        return c;
    }
    // Logs in, fills in the device data, adds the channel and, if asked, opens it. The returned
    // pointer is borrowed, and assigning d destroys the previous device of that family, so don't
    // use a channel from an earlier call afterwards.
    template <class D, class C>
    C* Connect(std::unique_ptr<D>& d, const TIPFamilyDriver& f, const TSimNetDeviceConfig& c, int32_t channel = 0,
               bool open = true) {
        d = std::make_unique<D>(nullptr, ChannelsOf<C>());
        SetOfficeRecord(*d, c.Address, c.Port);
        d->Login(true);
        // EXPECT is needed here, since gtest's ASSERT macros return without a value and don't
        // compile in a function that returns a pointer. A failed login is reported with the status
        // text and the code runs on.
        EXPECT_TRUE(d->IsLoggedIn()) << d->fStatusText;
        // The device data is copied from the configuration by hand. It has to be in place before
        // Open, which accepts or refuses the channel by device type.
        d->fInfoValid = true;
        d->fDevType = c.Type;
        d->fAudioCount = c.Audio;
        d->fSerial = c.Serial;
        auto* ch = static_cast<C*>(d->AddChannel(channel));
        (void)f;
        // Tests of refused device types pass false and call Open themselves, because a failed Open
        // would count as an error here.
        if (open) {
            EXPECT_TRUE(ch->Open(0));
        }
        return ch;
    }
    // Keeps the configuration in fDhConfig because tests later need its address and port to set
    // faults or change blocks. Calling it again within a test replaces the device and its channel.
    TVACIP_Dahua* Dh(int32_t type = 9, int32_t channel = 0) {
        fDhConfig = Farm(DH, type);
        return Connect<TIPD_Dahua, TVACIP_Dahua>(fDh, DhFamily(), fDhConfig, channel);
    }
    TVACIP_HikVision* Hk(int32_t type = 1, int32_t channel = 0) {
        fHkConfig = Farm(HK, type);
        return Connect<TIPD_HikVision, TVACIP_HikVision>(fHk, HkFamily(), fHkConfig, channel);
    }
    // Stores the size and rate of the view without starting anything; DoPreview has to follow. The
    // height is three quarters of the width, so 400 gives 400 x 300 and 300 gives 300 x 225.
    static void Show(TVAC_Abstract* ch, int32_t width) {
        ch->fPreviewRect = TRect{0, 0, width, width * 3 / 4};
        ch->fPreviewRate = 25;
    }

    std::unique_ptr<TIPD_Dahua> fDh;
    std::unique_ptr<TIPD_HikVision> fHk;
    TSimNetDeviceConfig fDhConfig, fHkConfig;
};

// --- sizes and opening ---------------------------------------------------------------------------

TEST_F(IPFirstSecond, OpenSizesTheRingByDeviceTypeAndRefusesUnknownTypes) {
    TVACIP_Dahua* ch = Dh(9);
    // The largest frame is 704 x 576 x 2 = 811008 bytes, and the ring holds six of them: 6 x
    // 811008 = 4866048.
    EXPECT_EQ(4866048, ch->fFrameBuffer->Size());
    EXPECT_EQ(811008, ch->fFrameBuffer->MaxFrameSize());
    EXPECT_EQ(VSTD_PAL, ch->fVideoStandard);
    EXPECT_GE(ch->fFrameRate, 1);
    struct Case {
        TSimNetFamily f;
        int32_t type;
    } refused[] = {{DH, 30}, {HK, 11}};
    // The number 30 is refused for the first family and 11 for the second. The channels are
    // connected unopened, and the refusal shows as a false result with a message, not as an
    // exception.
    for (const auto& c : refused) {
        TVACIP_Abstract* x = nullptr;
        if (c.f == DH) {
            fDhConfig = Farm(DH, c.type);
            x = Connect<TIPD_Dahua, TVACIP_Dahua>(fDh, DhFamily(), fDhConfig, 0, false);
        } else {
            fHkConfig = Farm(HK, c.type);
            x = Connect<TIPD_HikVision, TVACIP_HikVision>(fHk, HkFamily(), fHkConfig, 0, false);
        }
        EXPECT_FALSE(x->Open(0));
        EXPECT_FALSE(x->IsOpen());
        EXPECT_EQ("Устройство не поддерживается", x->LastError());
    }
}

// --- live view -------------------------------------------------------------------------------------

TEST_F(IPFirstSecond, FirstFamilyLiveViewPicksTheStreamByWidthAndAsksKeyFrames) {
    TVACIP_Dahua* ch = Dh(9, 1);
    // With this setting the view width picks the stream: 400 gives the main stream and 300 the
    // second one.
    fDh->fRecord.Stream = IPSTREAM_AUTO_BOTH;
    const int32_t login = fDh->fLoginHandle;
    const int32_t window = ch->GetWindowHandle();
    // Drops the calls made while logging in and opening, so the counts below cover the live view
    // alone.
    SimNet().ClearCalls();
    Show(ch, 400);
    EXPECT_EQ(PREVIEW_IP_MAIN, ch->DoPreview(PREVIEW_ON));
    auto calls = SimNet().Calls(DH);
    EXPECT_EQ(1, Count(calls, rtl::Format("CLIENT_RealPlayEx(%d, 1, %d, 2)", login, window)));
    // The channel number changes place with the stream: the main stream's key frame is asked with
    // (1, -1), the second stream's further down with (-1, 1).
    EXPECT_EQ(1, Count(calls, rtl::Format("CLIENT_MakeKeyFrame(%d, 1, -1)", login)));
    EXPECT_EQ(2, ch->ShownStream());
    // The library paints the channel's surface at the stream rate.
    const uint64_t before = video::SurfaceChangeCount(window);
    // Each step paints one picture, so three steps raise the change count by exactly three.
    SimNetView().Step(DH, 3);
    EXPECT_EQ(before + 3, video::SurfaceChangeCount(window));
    EXPECT_EQ(704, video::SurfaceRead(window).width());
    // A narrow window: stopped and started on the second stream.
    SimNet().ClearCalls();
    Show(ch, 300);
    // The argument is one past PREVIEW_IP_SECOND, yet the result is PREVIEW_IP_SECOND: the
    // returned mode names the stream really shown, not the value asked for.
    EXPECT_EQ(PREVIEW_IP_SECOND, ch->DoPreview(PREVIEW_IP_SECOND + 1));
    calls = SimNet().Calls(DH);
    // Guards the access to calls[0]. The stop must be the first call, so the old play ends before
    // the new one starts on the same window.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(0u, calls[0].find("CLIENT_StopRealPlayEx("));
    EXPECT_EQ(1, Count(calls, rtl::Format("CLIENT_RealPlayEx(%d, 1, %d, 3)", login, window)));
    EXPECT_EQ(1, Count(calls, rtl::Format("CLIENT_MakeKeyFrame(%d, -1, 1)", login)));
    SimNetView().Step(DH, 1);
    EXPECT_EQ(352, video::SurfaceRead(window).width());
    // A frozen stream paints nothing.
    SimNet().SetFaults(fDhConfig.Address, fDhConfig.Port, TSimNetDeviceFaults{.FrozenChannels = 0x2});
    const uint64_t frozen = video::SurfaceChangeCount(window);
    SimNetView().Step(DH, 2);
    EXPECT_EQ(frozen, video::SurfaceChangeCount(window));
}

TEST_F(IPFirstSecond, HiddenPanelIsOnlyShownAndStoppingLiveKeepsTheChannelOpen) {
    TVACIP_Dahua* ch = Dh(9);
    Show(ch, 400);
    // The test stores the returned mode in fPreviewMode itself, as the later DoPreview calls start
    // from that field.
    ch->fPreviewMode = ch->DoPreview(PREVIEW_ON);
    ASSERT_TRUE(ch->RealPlayRuns());
    ch->OwnPanel()->SetVisible(false);
    // Sets up a hidden panel whose live play still runs. Turning the view on must then show the
    // panel without any library call, which the empty call log proves.
    ch->fPreviewMode = PREVIEW_OFF_HIDDEN;
    SimNet().ClearCalls();
    EXPECT_EQ(PREVIEW_IP_MAIN, ch->DoPreview(PREVIEW_IP_MAIN));
    EXPECT_TRUE(ch->OwnPanel()->Visible());
    EXPECT_TRUE(SimNet().Calls(DH).empty());
    // Stopping the live view leaves the login handle: the channel stays open.
    ch->fPreviewMode = PREVIEW_IP_MAIN;
    EXPECT_EQ(PREVIEW_OFF, ch->DoPreview(PREVIEW_OFF));
    EXPECT_FALSE(ch->RealPlayRuns());
    EXPECT_TRUE(ch->IsOpen());
    // fHandle2 keeps the login handle as an unsigned value, hence the cast. It outlives the live
    // play, whose count in the simulator drops to zero.
    EXPECT_EQ(static_cast<uint32_t>(fDh->fLoginHandle), ch->fHandle2);
    EXPECT_EQ(0, SimNetView().LiveCount(DH));
}

TEST_F(IPFirstSecond, SecondFamilyLiveViewUsesTheDeviceChannelForPlayAndKeyFrames) {
    // Channel 2 counts from zero, while the library calls below carry the device's own number, 3.
    TVACIP_HikVision* ch = Hk(1, 2);
    fHk->fRecord.Stream = IPSTREAM_AUTO_BOTH;
    const int32_t login = fHk->fLoginHandle;
    SimNet().ClearCalls();
    Show(ch, 400);
    EXPECT_EQ(PREVIEW_IP_MAIN, ch->DoPreview(PREVIEW_ON));
    EXPECT_EQ(3, ch->DeviceChannel());  // first channel 1 + 2
    const auto calls = SimNet().Calls(HK);
    // fHandle is read after DoPreview because the live play creates it. The buffer count is set on
    // this handle, while key frames are asked on the login handle.
    const int32_t h = static_cast<int32_t>(ch->fHandle);
    EXPECT_EQ(1, Count(calls, rtl::Format("NET_DVR_RealPlay_V30(%d, 3, %d, 0)", login, ch->GetWindowHandle())));
    EXPECT_EQ(1, Count(calls, rtl::Format("NET_DVR_SetPlayerBufNumber(%d, 6)", h)));
    EXPECT_EQ(1, Count(calls, rtl::Format("NET_DVR_MakeKeyFrame(%d, 3, 0)", login)));
    // Unlike the first family, both streams are asked for a key frame, although just the main one
    // is shown.
    EXPECT_EQ(1, Count(calls, rtl::Format("NET_DVR_MakeKeyFrameSub(%d, 3, 1)", login)));
    // The library refuses a channel below the first channel.
    const NET_DVR_CLIENTINFO wrong{0, 0, ch->GetWindowHandle(), 0};
    EXPECT_EQ(-1, NET_DVR_RealPlay_V30(login, &wrong, nullptr, nullptr, 0));
    // Stopping leaves a shown stream that differs from both link modes.
    ch->fPreviewMode = PREVIEW_IP_MAIN;
    EXPECT_EQ(PREVIEW_OFF, ch->DoPreview(PREVIEW_OFF));
    // 0 and 0x80000000 are the link modes of the two streams. After a stop the remembered stream
    // must equal neither, so that it can't be mistaken for one still on screen. The cast makes the
    // comparison signed.
    EXPECT_NE(0, ch->ShownStream());
    EXPECT_NE(int32_t(0x80000000u), ch->ShownStream());
}

TEST_F(IPFirstSecond, SecondFamilyRestoresItsRealPlaysAfterADrop) {
    TVACIP_HikVision* ch = Hk();
    Show(ch, 400);
    ch->DoPreview(PREVIEW_ON);
    const int32_t window = ch->GetWindowHandle();
    SimNet().Drop(fHkConfig.Address, fHkConfig.Port);
    // The count is taken after the drop, so pictures painted earlier don't matter. Five steps
    // bring nothing new; the growth later comes without another DoPreview.
    const uint64_t dropped = video::SurfaceChangeCount(window);
    SimNetView().Step(HK, 5);
    EXPECT_EQ(dropped, video::SurfaceChangeCount(window));
    SimNetView().Step(HK, 30);  // the device answers: the library plays again by itself
    EXPECT_GT(video::SurfaceChangeCount(window), dropped);
}

// --- configuration blocks ------------------------------------------------------------------------

TEST_F(IPFirstSecond, TitlesReadFromEightAndSixteenBitCharacters) {
    // The cases fit one rule: a single zero byte is skipped and two in a row end the text. So
    // 'C','a',0,'m' reads as Cam, and the X after two zeros is ignored. Bytes from 128 up are code
    // page 1251, where 0xCA is К.
    struct Case {
        std::vector<uint8_t> bytes;
        const char* name;
    } cases[] = {
        {{'C', 0, 'a', 0, 'm', 0}, "Cam"},
        {{'C', 'a', 'm', 0, 0, 'X'}, "Cam"},
        {{'C', 'a', 0, 'm'}, "Cam"},
        {{0xCA, 0, 0xE0, 0, 0xEC, 0}, "Кам"},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 32> field{};
        std::copy(c.bytes.begin(), c.bytes.end(), field.begin());
        EXPECT_EQ(c.name, iptitle::Read(field.data()));
    }
    // A character that the code page lacks becomes one question mark, even though the emoji takes
    // four bytes in UTF-8.
    EXPECT_EQ("Кам?", rtl::Cp1251ToUtf8(rtl::Utf8ToCp1251("Кам😀")));
}

TEST_F(IPFirstSecond, ALongCyrillicTitleStaysInItsThirtyTwoBytes) {
    const std::string name = "Входнаядверьсевернаясторонадома";  // 31 letters
    // The field has 40 bytes, 8 more than a title may use. The 0x5A filling shows any write beyond
    // byte 31.
    std::array<uint8_t, 40> field{};
    field.fill(0x5A);
    iptitle::Write(field.data(), name);
    for (size_t i = 32; i < field.size(); ++i) EXPECT_EQ(0x5A, field[i]) << i;
    EXPECT_EQ(0, field[31]);
    // Checks 15 pairs, i = 0 to 28, each a letter byte followed by the mark byte. Two bytes a
    // letter fill 30 of the 32 bytes, which is why 15 of the 31 letters remain.
    for (size_t i = 0; i + 1 < 31; i += 2) {
        EXPECT_GE(field[i], 128) << i;
        EXPECT_EQ(iptitle::kMark, field[i + 1]) << i;
    }
    // Over the second family: the standard and the picture values after the name survive.
    TVACIP_HikVision* ch = Hk();
    auto block = SimNetView().ChannelBlock(fHkConfig.Address, fHkConfig.Port, 0);
    // Gives the fields behind the name recognisable values, so a title that runs over or a block
    // written back incomplete would show in the checks below.
    block[36] = 1;
    block[40] = 10, block[41] = 20, block[42] = 30, block[43] = 40;
    SimNetView().SetChannelBlock(fHkConfig.Address, fHkConfig.Port, 0, block);
    // Loads the changed block into the channel before the title is written, so the caption change
    // starts from the values just set.
    ASSERT_TRUE(ch->ReadVideoParams());
    ch->SetCaption(name);
    EXPECT_EQ("Входнаядверьсев", ch->fName);  // what the device kept (15 characters)
    const auto after = SimNetView().ChannelBlock(fHkConfig.Address, fHkConfig.Port, 0);
    EXPECT_EQ(1u, netlib::GetLE32(after.data(), 36));
    EXPECT_EQ(10, after[40]);
    EXPECT_EQ(40, after[43]);
}

TEST_F(IPFirstSecond, ColourPeriodsChooseThePictureValues) {
    std::array<uint8_t, 36> p{};
    // In a period record, offset 0 is the enable flag, 4 the first hour and 16 the last hour, so
    // this one runs from 22:00 to 6:00 across midnight.
    netlib::PutLE32(p.data(), 0, 1);
    netlib::PutLE32(p.data(), 4, 22);
    netlib::PutLE32(p.data(), 16, 6);
    // Both ends belong to the period: 22:00 and 6:00 are active, 6:01 is not. As the start is
    // later than the end, 23:30 matches by being after the start and 5:00 by being before the end.
    struct Case {
        int h, m;
        bool active;
    } cases[] = {{23, 30, true}, {5, 0, true}, {12, 0, false}, {22, 0, true}, {6, 0, true}, {6, 1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.active, TVACIP_Dahua::PeriodActive(p.data(), rtl::EncodeTime(c.h, c.m, 0, 0))) << c.h << ":" << c.m;
    // No period active: false and the defaults.
    TVACIP_Dahua* ch = Dh();
    auto block = SimNetView().ChannelBlock(fDhConfig.Address, fDhConfig.Port, 0);
    // Offset 180 of the channel block is the enable flag of its first period.
    netlib::PutLE32(block.data(), 180, 0);
    SimNetView().SetChannelBlock(fDhConfig.Address, fDhConfig.Port, 0, block);
    // 77 is neither the default nor a device value, so finding 50 afterwards proves that the read
    // reset it. The name is still read although the call returns false.
    ch->fVideoParams[vpBrightness].Value = 77;
    EXPECT_FALSE(ch->ReadVideoParams());
    EXPECT_EQ(50, ch->fVideoParams[vpBrightness].Value);
    EXPECT_EQ("CAM 1", ch->fName);
}

TEST_F(IPFirstSecond, ValuesReadAtOpenSurviveAndASkewedReadBackFails) {
    for (const TSimNetFamily f : {DH, HK}) {
        const TSimNetDeviceConfig c = Farm(f, f == DH ? 9 : 1);
        auto block = SimNetView().ChannelBlock(c.Address, c.Port, 0);
        // Brightness is one byte, at 180 + 28 = 208 for the first family and at 40 for the second;
        // contrast is the byte after it. The block is changed before Connect, so the 70 must come
        // from the read during opening.
        const size_t ofs = f == DH ? 180 + 28 : 40;
        block[ofs] = 70;
        SimNetView().SetChannelBlock(c.Address, c.Port, 0, block);
        // One branch is cast to the common base because the conditional operator can't find a
        // shared type for two different derived pointers.
        TVACIP_Abstract* ch = f == DH
                                  ? static_cast<TVACIP_Abstract*>(Connect<TIPD_Dahua, TVACIP_Dahua>(fDh, DhFamily(), c))
                                  : Connect<TIPD_HikVision, TVACIP_HikVision>(fHk, HkFamily(), c);
        EXPECT_EQ(70, ch->fVideoParams[vpBrightness].Value);
        ch->fVideoParams[vpContrast].Value = 60;
        EXPECT_TRUE(ch->ApplyVideoParams());
        EXPECT_EQ(60, SimNetView().ChannelBlock(c.Address, c.Port, 0)[ofs + 1]);
        // The simulated device now gives values that are off by one. ApplyVideoParams must notice
        // that 61 did not come back and return false.
        SimNet().SetFaults(c.Address, c.Port, TSimNetDeviceFaults{.ValueSkew = 1});
        ch->fVideoParams[vpContrast].Value = 61;
        EXPECT_FALSE(ch->ApplyVideoParams());
        // Clears the fault so that the next family starts with a device that answers correctly.
        SimNet().ClearFaults();
    }
}

TEST_F(IPFirstSecond, MotionGridsAndHardwareIds) {
    TVACIP_Dahua* dh = Dh();
    EXPECT_EQ(16, dh->fMotion->fColumns);
    EXPECT_EQ(12, dh->fMotion->fRows);
    // The first family's count, 45 x 48 = 2160, is larger than its 16 x 12 grid of 192 cells;
    // don't derive one from the other. In the second family both are 22 x 18 = 396.
    EXPECT_EQ(45 * 48, dh->MotionSettings().Count);
    std::string id;
    dh->GetHardwareID(id);
    EXPECT_EQ("PLTDDH01.0", id);
    // Bit 0 marks channel 0 as lost. The first family then returns an empty id, overwriting the
    // earlier text, while the second keeps its id.
    fDh->fLostMask.store(1);
    dh->GetHardwareID(id);
    EXPECT_EQ("", id);
    TVACIP_HikVision* hk = Hk();
    EXPECT_EQ(22, hk->fMotion->fColumns);
    EXPECT_EQ(18, hk->fMotion->fRows);
    EXPECT_EQ(22 * 18, hk->MotionSettings().Count);
    fHk->fLostMask.store(1);
    hk->GetHardwareID(id);
    EXPECT_EQ("PLQDHK01.0", id);
}

// --- snapshots and sound -------------------------------------------------------------------------

TEST_F(IPFirstSecond, SnapshotsAreBmpFilesOfTheShownPicture) {
    const std::string folder = (std::filesystem::temp_directory_path() / "ipfirst_snap").string();
    std::filesystem::create_directories(folder);
    TVACIP_Dahua* dh = Dh();
    Show(dh, 400);
    dh->fPreviewMode = dh->DoPreview(PREVIEW_ON);
    // One step paints the first picture, so there is something to capture.
    SimNetView().Step(DH, 1);
    std::string name = "dh_live";
    // The name goes in as a bare file name and comes back as the full path, which QImage then
    // opens. The file is a BMP even though "jpg" was asked for.
    ASSERT_TRUE(dh->CapturePicture(VIEW_LIVE, folder, name, "jpg"));
    QImage shot(QString::fromStdString(name), "BMP");
    EXPECT_EQ(704, shot.width());
    TVACIP_HikVision* hk = Hk();
    Show(hk, 400);
    hk->fPreviewMode = hk->DoPreview(PREVIEW_ON);
    SimNetView().Step(HK, 1);
    const std::string base = folder + "/";
    // The limit applies to the whole path. With the base /tmp/ipfirst_snap/, 18 characters, this
    // makes 78 letters: 18 + 78 + 4 = 100. One letter more throws. The base must stay under 97
    // characters, or the unsigned subtraction wraps.
    std::string fits(100 - base.size() - 4, 'a');  // ".bmp" completes 100 characters
    EXPECT_TRUE(hk->CapturePicture(VIEW_LIVE, folder, fits, "bmp"));
    EXPECT_EQ(100u, fits.size());
    std::string longer(101 - base.size() - 4, 'a');
    EXPECT_THROW(hk->CapturePicture(VIEW_LIVE, folder, longer, "bmp"), rtl::Exception);
    std::filesystem::remove_all(folder);
}

TEST_F(IPFirstSecond, SoundFollowsTheLiveHandleWithItsVolume) {
    TVACIP_Dahua* ch = Dh();
    Show(ch, 400);
    ch->fPreviewMode = ch->DoPreview(PREVIEW_ON);
    ASSERT_TRUE(ch->fVolume.Supported);
    // Set before SetSound, which passes the stored volume to the library when it turns the sound
    // on. SetVolume later changes it while the sound is running.
    ch->fVolume.Value = 30;
    ASSERT_TRUE(ch->SetSound(VIEW_LIVE));
    EXPECT_EQ(static_cast<int32_t>(ch->fHandle), SimNetView().SoundHandle(DH));
    EXPECT_EQ(30, SimNetView().Volume(DH));
    ch->SetVolume(80);
    EXPECT_EQ(80, SimNetView().Volume(DH));
    EXPECT_TRUE(ch->SetSound(VIEW_NONE));
    EXPECT_EQ(0, SimNetView().SoundHandle(DH));
    EXPECT_EQ(0, ch->fAudioPort);
}

// --- remote playback ---------------------------------------------------------------------------------

// The most recent given day and month at least two days before now, at Hour.
rtl::TDateTime RecentDay(int month, int day, int hour) {
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(rtl::SystemNow(), y, m, d);
    rtl::TDateTime t = rtl::EncodeDateTime(y, month, day, hour, 0, 0, 0);
    // TDateTime counts in days, so 2 means two days. On 10 March, 15 July of this year is still to
    // come and last year's is used, while 15 January stays in this year.
    if (t > rtl::SystemNow() - 2) t = rtl::EncodeDateTime(y - 1, month, day, hour, 0, 0, 0);
    return t;
}

// The entry is built by hand instead of being searched on the device. That works because Farm's
// records have no gaps, so any recent span can be played.
TRecordEntry Record(rtl::TDateTime begin, int seconds) {
    TRecordEntry r;
    r.Kind = RECMODE_CONTINUOUS;
    r.Begin = begin;
    r.End = rtl::IncSecond(begin, seconds);
    r.Name.Assign("rec");
    return r;
}

TEST_F(IPFirstSecond, FirstFamilyPlaybackClockSteps) {
    TVACIP_Dahua* ch = Dh(9);
    // Selects the device's own records as the source and has to be set before PlayBackPlay.
    ch->fSource = SOURCE_DEVICE;
    const rtl::TDateTime begin = RecentDay(7, 15, 10);
    const TRecordEntry r = Record(begin, 600);
    ASSERT_TRUE(ch->PlayBackPlay(r, ch->OwnPanel(), begin));
    rtl::TDateTime t = 0;
    // The first call takes the device's on-screen time as it is. No step runs between the calls
    // that follow, so the device time stands still and the channel advances the clock itself.
    ASSERT_TRUE(ch->GetPlayBackTime(t, 250));
    EXPECT_EQ(0, rtl::MilliSecondsBetween(t, begin));
    // The on-screen time repeats: the position moves 111 ms a call at normal speed.
    ASSERT_TRUE(ch->GetPlayBackTime(t, 250));
    EXPECT_EQ(111, rtl::MilliSecondsBetween(t, begin));
    ASSERT_TRUE(ch->GetPlayBackTime(t, 250));
    EXPECT_EQ(222, rtl::MilliSecondsBetween(t, begin));
    // A seek backwards moves only the station's position.
    SimNetView().Step(DH, 50);
    ASSERT_TRUE(ch->GetPlayBackTime(t, 250));
    SimNet().ClearCalls();
    EXPECT_TRUE(ch->SetPlayBackTime(begin));
    for (const std::string& c : SimNet().Calls(DH)) EXPECT_EQ(std::string::npos, c.find("Seek")) << c;
    EXPECT_EQ(0, rtl::MilliSecondsBetween(ch->fPlayClock.load(), begin));
    // A seek forwards goes to the device.
    EXPECT_TRUE(ch->SetPlayBackTime(rtl::IncSecond(begin, 120)));
    rtl::TDateTime pos = 0;
    int speed = 0;
    bool paused = false;
    // Asks the simulator for the device's position, which shows that the forward seek reached it
    // and did not just move the channel's clock.
    ASSERT_TRUE(SimNetView().PlaybackState(DH, ch->fPlayPort, pos, speed, paused));
    EXPECT_EQ(120, rtl::MilliSecondsBetween(pos, begin) / 1000);
    EXPECT_TRUE(ch->PlayBackStop(true));
    EXPECT_EQ(0, SimNetView().PlaybackCount(DH));
}

TEST_F(IPFirstSecond, FirstFamilyWinterHourOfOldDeviceTypes) {
    struct Case {
        int month;
        // For a January record at 11:00 the device shows 10, in July it shows 11. GetPlayBackTime
        // has to give 11 in both cases, so the channel makes up for the winter hour.
        int32_t osdHourShown;  // what the device shows for a record at 11:00
    } cases[] = {{1, 10}, {7, 11}};
    for (const auto& c : cases) {
        TVACIP_Dahua* ch = Dh(9);
        ch->fSource = SOURCE_DEVICE;
        const rtl::TDateTime begin = RecentDay(c.month, 15, 11);
        ASSERT_TRUE(ch->PlayBackPlay(Record(begin, 600), ch->OwnPanel(), begin));
        NET_TIME osd{}, s{}, e{};
        ASSERT_TRUE(CLIENT_GetPlayBackOsdTime(ch->fPlayPort, &osd, &s, &e));
        EXPECT_EQ(c.osdHourShown, osd.dwHour);
        rtl::TDateTime t = 0;
        ASSERT_TRUE(ch->GetPlayBackTime(t, 0));
        int h = 0, m = 0, sec = 0, ms = 0;
        rtl::DecodeTime(t, h, m, sec, ms);
        EXPECT_EQ(11, h) << c.month;
        ch->PlayBackStop(true);
    }
}

TEST_F(IPFirstSecond, FirstFamilyPauseStepAndTheRecordsEndOnTheMainThread) {
    TVACIP_Dahua* ch = Dh(9);
    ch->fSource = SOURCE_DEVICE;
    TDSP_List list;
    gDSPList = &list;
    // The channel moves from the device to the list, which owns it from here on. Its device and
    // index are then set by hand, as it still plays through fDh.
    list.AddChannel(fDh->RemoveComponent(ch));
    ch->fDevice = fDh.get();
    ch->fIndex = 0;
    const rtl::TDateTime begin = RecentDay(7, 15, 10);
    // Two seconds are short enough for the 60 steps further down to run past the end.
    ASSERT_TRUE(ch->PlayBackPlay(Record(begin, 2), ch->OwnPanel(), begin));
    SimNetView().Step(DH, 1);
    ASSERT_TRUE(ch->PlayBackPause(true));
    EXPECT_EQ(PLAY_PAUSED, ch->fPlayState);
    // Pausing also saves the current picture to a file, whose path PausePicture gives.
    EXPECT_TRUE(ch->PausePictureTaken());
    EXPECT_TRUE(std::filesystem::exists(ch->PausePicture()));
    EXPECT_TRUE(ch->PlayBackStep(2));
    EXPECT_EQ(PLAY_STEPPING, ch->fPlayState);
    // Resuming works from the stepping state as well as from a plain pause.
    ASSERT_TRUE(ch->PlayBackPause(false));
    EXPECT_EQ(PLAY_PLAYING, ch->fPlayState);
    // The record's end: the library reports played = total; the main thread stops it.
    SimNetView().Step(DH, 60);
    // The end has been reported, but the state must not change until PumpUntil lets the main
    // thread handle it.
    EXPECT_EQ(PLAY_PLAYING, ch->fPlayState);
    PumpUntil([&] { return ch->fPlayState != PLAY_PLAYING; });
    EXPECT_EQ(PLAY_STOPPED, ch->fPlayState);
    EXPECT_EQ(0, SimNetView().PlaybackCount(DH));
    // Destroys the channel while its device and the list still exist. The global pointer is
    // cleared next, before the local list goes out of scope.
    list.RemoveChannel(ch).reset();
    gDSPList = nullptr;
}

TEST_F(IPFirstSecond, SecondFamilyPlaybackSpeedStepsAndClock) {
    TVACIP_HikVision* ch = Hk();
    ch->fSource = SOURCE_DEVICE;
    const rtl::TDateTime begin = RecentDay(7, 15, 10);
    const TRecordEntry r = Record(begin, 600);
    ASSERT_TRUE(ch->PlayBackPlay(r, ch->OwnPanel(), begin));
    SimNet().ClearCalls();
    // The library changes speed one step per call, so speed 2 takes two calls. Each step doubles
    // the rate: 25 x 2 x 2 = 100 pictures a second, as GetPlayBackRate confirms.
    ch->SetPlayBackSpeed(2);
    const int32_t h = ch->fPlayPort;
    EXPECT_EQ(2, Count(SimNet().Calls(HK), rtl::Format("NET_DVR_PlayBackControl(%d, 5, 0)", h)));
    EXPECT_EQ(2, ch->fPlaySpeed);
    int32_t rate = 0, fps = 0, mn = 0, mx = 0;
    ASSERT_TRUE(ch->GetPlayBackRate(rate, fps, mn, mx));
    EXPECT_EQ(25, fps);
    EXPECT_EQ(100, rate);
    // Returning to normal takes a single call, however many steps up were made.
    ch->SetPlayBackSpeed(0);
    EXPECT_EQ(1, Count(SimNet().Calls(HK), rtl::Format("NET_DVR_PlayBackControl(%d, 7, 0)", h)));
    // The clock: a new on-screen time is taken, a repeated one advances by the step.
    rtl::TDateTime t = 0;
    // Thirty pictures at 25 a second are 1.2 seconds, and the on-screen time gives whole seconds,
    // so the clock reads 1000 ms. The repeated time then adds 125 ms, which makes 1125.
    SimNetView().Step(HK, 30);
    ASSERT_TRUE(ch->GetPlayBackTime(t, 100));
    EXPECT_EQ(1, rtl::MilliSecondsBetween(t, begin) / 1000);
    ASSERT_TRUE(ch->GetPlayBackTime(t, 100));
    EXPECT_EQ(1125, rtl::MilliSecondsBetween(t, begin));
    EXPECT_THROW(ch->SetPlayBackSpeed(5), rtl::Exception);
    // The playback snapshot: the library's answer; its file appears with the next picture.
    const std::string folder = (std::filesystem::temp_directory_path() / "ipfirst_playsnap").string();
    std::filesystem::create_directories(folder);
    std::string name = "hk_play";
    // True means the library took the request, not that the file is there. A caller has to wait
    // for the next picture before opening it.
    EXPECT_TRUE(ch->CapturePicture(VIEW_PLAYBACK, folder, name, "bmp"));
    EXPECT_FALSE(std::filesystem::exists(name));
    SimNetView().Step(HK, 1);
    EXPECT_TRUE(std::filesystem::exists(name));
    std::filesystem::remove_all(folder);
    // Pause and step.
    ASSERT_TRUE(ch->PlayBackPause(true));
    EXPECT_TRUE(ch->PlayBackStep(1));
    EXPECT_EQ(PLAY_STEPPING, ch->fPlayState);
    // The stop comes straight from the stepping state, without resuming first.
    EXPECT_TRUE(ch->PlayBackStop(true));
}

}  // namespace
