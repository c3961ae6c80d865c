// The third family's channel: ring sizes by device model, names and picture values through
// the device's configuration blocks, the title bitmap, the motion grid, pan-tilt-zoom, sound.
#include <gtest/gtest.h>

#include <QImage>

#include "BrimholtTestSupport.h"
#include "common/TestHelpers.h"
#include "platform/netlib/NetRecords.h"
#include "platform/rtl/Format.h"

using netlib::SimNet;
using netlib::TSimNetFamily;

namespace {

constexpr auto BH = TSimNetFamily::Brimholt;

class BhConfig : public TBhFixture {
protected:
    // Moves both read times into the past, so a test can choose the age of the cached
    // configuration without waiting. The age is measured from rtl::SystemNow.
    void MakeStale(TIPD_Brimholt* d, int seconds) {
        d->fCommonConfigTime = rtl::SystemNow() - seconds * rtl::OneSecond;
        d->fColourConfigTime = d->fCommonConfigTime;
    }
};

// The estimate grows more slowly than the picture area: 352 x 288 has a quarter of the pixels of
// 704 x 576 but gets almost half the bytes.
TEST(BhEstimate, StreamBytesPerSecond) {
    EXPECT_EQ(240233, TVACIP_Brimholt::EstimateStreamBytes(704, 576));
    EXPECT_EQ(110147, TVACIP_Brimholt::EstimateStreamBytes(352, 288));
    EXPECT_EQ(615192, TVACIP_Brimholt::EstimateStreamBytes(1920, 1080));
}

// The largest frame follows the resolution at one sixth of a byte per pixel: 704 * 576 / 6 = 67584
// and 352 * 288 / 6 = 16896. For type 8 the channel number matters too, as channel 2 gets the
// large picture and channel 3 the small one. Recording both streams takes a larger ring than
// recording one.
TEST_F(BhConfig, RingSizesByDeviceTypeAndStream) {
    struct TCase {
        int32_t type;
        int32_t channel;
        uint8_t stream;
        int32_t largest, total;
        uint8_t main, second;
    };
    const TCase cases[] = {
        {4, 1, IPSTREAM_AUTO_BOTH, 67584, 2187264, 7, 2},
        {4, 1, IPSTREAM_AUTO_ONE, 67584, 1509376, 7, 2},
        {8, 3, IPSTREAM_AUTO_BOTH, 352 * 288 / 6, 0, 2, 1},
        {8, 2, IPSTREAM_AUTO_BOTH, 67584, 2187264, 7, 2},
    };
    TIPD_Brimholt* d = Device();
    for (const TCase& c : cases) {
        // Packs the row into one number for the failure message: type in the hundreds, channel in
        // the tens, stream added last.
        SCOPED_TRACE(c.type * 100 + c.channel * 10 + c.stream);
        d->fDevType = c.type;
        d->fRecord.Stream = c.stream;
        auto* ch = static_cast<TVACIP_Brimholt*>(d->AddChannel(c.channel));
        int32_t size = 0, largest = 0;
        ch->CalcBufferSize(size, largest, 6);
        EXPECT_EQ(c.largest, largest);
        // A total of 0 in the table means the row fixes no ring size; the check for whole
        // kilobytes below still applies to it.
        if (c.total) {
            EXPECT_EQ(c.total, size);
        }
        EXPECT_EQ(0, size % 1024);
        EXPECT_EQ(c.main, ch->fMainResolution);
        EXPECT_EQ(c.second, ch->fSubResolution);
    }
    d->fDevType = 3;
    auto* ch = static_cast<TVACIP_Brimholt*>(d->AddChannel(0));
    int32_t size = 0, largest = 0;
    // Caught by hand because the text of the exception is compared as well as its type.
    try {
        ch->CalcBufferSize(size, largest, 6);
        ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ("Устройство не поддерживается", e.what());
    }
    // An unknown model cannot open.
    EXPECT_FALSE(ch->Open(0));
    // The refused Open must leave no stream running on the simulated device.
    EXPECT_EQ(0, SimNet().RealPlayCount(BH));
}

TEST_F(BhConfig, TheCommonConfigurationIsReadAgainOnlyWhenStale) {
    TIPD_Brimholt* d = Device();
    // The device's titles are code page 1251: "Вход" ("entrance").
    std::vector<uint8_t> titles(2048, 0);
    const std::string entrance = "\xC2\xF5\xEE\xE4";
    // Each title takes 64 bytes, so offset 64 is the title of channel 1. The block has to be
    // stored before Channel(d), because the name is expected right after that call.
    netlib::PutText(titles.data(), 64, 64, entrance);
    SimNet().SetDeviceBlock(kAddr, kPort, BH_CFG_TITLES, -1, titles);
    TVACIP_Brimholt* ch = Channel(d);
    EXPECT_EQ("Вход", ch->fName);
    EXPECT_EQ(VSTD_PAL, ch->fVideoStandard);  // the device's standard 0
    EXPECT_EQ(50, ch->fVideoParams[vpBrightness].Value);
    EXPECT_EQ(9, ch->fVideoParams[vpSharpVertical].Value);
    // Within 15 s nothing is read and the picture values stay.
    SimNet().ClearCalls();
    // 77 differs from the device's 50, so it survives only if the colours are not read again. The
    // second read below brings the 50 back.
    ch->fVideoParams[vpBrightness].Value = 77;
    MakeStale(d, 14);
    EXPECT_TRUE(ch->ReadVideoParams());
    EXPECT_EQ(0, Count(SimNet().Calls(BH), "H264_DVR_GetDevConfig"));
    EXPECT_EQ(77, ch->fVideoParams[vpBrightness].Value);
    // At 16 s: titles, video blocks, title display and colours.
    MakeStale(d, 16);
    EXPECT_TRUE(ch->ReadVideoParams());
    const auto calls = SimNet().Calls(BH);
    // Each of the four blocks must be asked for exactly once, with -1 in the channel's place.
    for (int cmd : {31, 30, 82, 84})
        EXPECT_EQ(1, Count(calls, rtl::Format("H264_DVR_GetDevConfig(%d, %d, -1", d->fLoginHandle, cmd))) << cmd;
    EXPECT_EQ(50, ch->fVideoParams[vpBrightness].Value);
    // A refused title read keeps the name and tells why.
    d->fCommonConfigTime = rtl::SystemNow() - 16 * rtl::OneSecond;
    ch->fName = "Kept";
    // Only the common time was moved back, so the titles are due again and their read meets the
    // failure. The placeholder name "Kept" would be overwritten if the failed read were still
    // used.
    SimNet().FailCall({BH, "H264_DVR_GetDevConfig", H264_DVR_SDK_TIMEOUT, 1});
    EXPECT_FALSE(ch->ReadVideoParams());
    EXPECT_EQ("Kept", ch->fName);
    EXPECT_NE(std::string::npos, ch->LastError().find("BHN -10005")) << ch->LastError();
}

TEST_F(BhConfig, TheSecondColourPeriodAppliesWithinItsHours) {
    TIPD_Brimholt* d = Device();
    std::vector<uint8_t> colours = SimNet().DeviceBlock(kAddr, kPort, BH_CFG_COLOURS);
    ASSERT_EQ(3840u, colours.size());
    // Each channel has 120 bytes: two periods of 15 fields of four bytes. The second period starts
    // at field 15, so its hours begin at field 16 and its brightness is field 15 + 7.
    uint8_t* b = colours.data() + 120;                // channel 1
    const uint32_t period1[] = {11, 0, 0, 13, 0, 0};  // 11:00:00 to 13:00:00
    for (size_t k = 0; k < 6; ++k) netlib::PutLE32(b, (16 + k) * 4, period1[k]);
    netlib::PutLE32(b, 29 * 4, 1);
    netlib::PutLE32(b, (15 + 7) * 4, 80);
    // Both sharpness values share one field: 3 in the low byte for horizontal and 12 in the next
    // byte for vertical, together 3 + 12 * 256 = 3075.
    netlib::PutLE32(b, (15 + 13) * 4, 3 | 12 << 8);
    SimNet().SetDeviceBlock(kAddr, kPort, BH_CFG_COLOURS, -1, colours);
    TVACIP_Brimholt* ch = Channel(d);  // the clock stands at 12:00
    EXPECT_EQ(1, ch->fColourPeriod);
    EXPECT_EQ(80, ch->fVideoParams[vpBrightness].Value);
    EXPECT_EQ(3, ch->fVideoParams[vpSharpHorizontal].Value);
    EXPECT_EQ(12, ch->fVideoParams[vpSharpVertical].Value);
    // A new value goes into that period of the device's block.
    ch->SetBright(70);
    EXPECT_EQ(70, ch->fVideoParams[vpBrightness].Value);
    const auto sent = SimNet().DeviceBlock(kAddr, kPort, BH_CFG_COLOURS);
    EXPECT_EQ(70u, netlib::GetLE32(sent.data() + 120, (15 + 7) * 4));
    // The first period's brightness must still be 50: a write changes only the period in force.
    EXPECT_EQ(50u, netlib::GetLE32(sent.data() + 120, 7 * 4));
    // A refused write puts the old value back.
    SimNet().FailCall({BH, "H264_DVR_SetDevConfig", H264_DVR_SDK_TIMEOUT, 1});
    ch->SetBright(20);
    EXPECT_EQ(70, ch->fVideoParams[vpBrightness].Value);
}

TEST_F(BhConfig, ACaptionGoesToTheDeviceAndAOneChannelCameraGetsItsBitmap) {
    for (int channels : {4, 1}) {
        SCOPED_TRACE(channels);
        // Replacing the table destroys the devices of the previous pass. The system holds a plain
        // pointer to it, which must be set again before anything uses it.
        fTable = std::make_unique<TIPDevice_List>();
        fSystem.table = fTable.get();
        TIPD_Brimholt* d = Device(IPSTREAM_MAIN, channels);
        TVACIP_Brimholt* ch = Channel(d, 0);
        SimNet().ClearCalls();
        ch->SetCaption("Двор");
        EXPECT_EQ("Двор", ch->fName);
        const auto titles = SimNet().DeviceBlock(kAddr, kPort, BH_CFG_TITLES);
        // The channel keeps its name in UTF-8, while the device receives code page 1251, where
        // these four letters take one byte each.
        EXPECT_EQ("\xC4\xE2\xEE\xF0", netlib::GetText(titles.data(), 0, 64));
        const auto bitmap = SimNet().DeviceBlock(kAddr, kPort, BH_CFG_TITLE_BITMAP);
        if (channels == 1) {
            const QImage expected = TVACIP_Brimholt::TitleBitmap("Двор");
            ASSERT_FALSE(bitmap.empty());
            // The bitmap has one bit per pixel and 24 rows, so a title 64 pixels wide takes 64 / 8
            // * 24 = 192 bytes.
            EXPECT_EQ(size_t(expected.width() / 8 * 24), bitmap.size());
            EXPECT_EQ(1, Count(SimNet().Calls(BH), rtl::Format("H264_DVR_SetDevConfig(%d, 93, 0, %d)", d->fLoginHandle,
                                                               expected.width() / 8 * 24)));
        } else {
            EXPECT_TRUE(bitmap.empty());
        }
        // A refused write keeps the old name and reads the titles again next time.
        SimNet().FailCall({BH, "H264_DVR_SetDevConfig", H264_DVR_SDK_TIMEOUT, 1});
        ch->SetCaption("Gate");
        EXPECT_EQ("Двор", ch->fName);
        EXPECT_TRUE(TIPD_Abstract::IsCacheStale(d->fCommonConfigTime));
    }
}

// The reported height is negative, so a value above -20 means smaller letters. Widths are
// multiples of 8 because the byte form packs eight pixels into a byte, and even an empty title is
// 32 pixels wide.
TEST(BhTitleBitmap, ItsShapeAndAWideTitleShrinksBeforeItIsCut) {
    int32_t height = 0;
    const QImage shortTitle = TVACIP_Brimholt::TitleBitmap("Door", &height);
    EXPECT_EQ(-20, height);
    EXPECT_EQ(QImage::Format_Mono, shortTitle.format());
    EXPECT_EQ(24, shortTitle.height());
    EXPECT_EQ(0, shortTitle.width() % 8);
    EXPECT_EQ(32, TVACIP_Brimholt::TitleBitmap("").width());
    // The text is white on black: some pixel of the text area is set, the border is not.
    bool lit = false;
    // Starts at column 36, right of the logo, so that a lit logo pixel cannot pass for text.
    for (int x = 36; x < shortTitle.width() - 2 && !lit; ++x)
        for (int y = 1; y < 23 && !lit; ++y) lit = shortTitle.pixelIndex(x, y) == 1;
    EXPECT_TRUE(lit);
    for (int x = 0; x < shortTitle.width(); ++x) EXPECT_EQ(0, shortTitle.pixelIndex(x, 23));
    std::string wide;
    // Forty of these wide letters would have about six pixels each within the limit of 256, so the
    // title cannot fit at its normal size.
    for (int i = 0; i < 40; ++i) wide += "Ш";
    const QImage wideTitle = TVACIP_Brimholt::TitleBitmap(wide, &height);
    EXPECT_GT(height, -20);
    EXPECT_LE(wideTitle.width(), 256);
    const auto bytes = TVACIP_Brimholt::TitleBitmapBytes(wideTitle);
    EXPECT_EQ(size_t(wideTitle.width() / 8 * 24), bytes.size());
}

// The logo of the program folder (28 x 20) stands at (1, 2) left of the text; a folder
// without it leaves that place black.
TEST(BhTitleBitmap, TheProgramFoldersLogoStandsLeftOfTheText) {
    for (const bool shipped : {true, false}) {
        SCOPED_TRACE(shipped);
        TTempProgramFolder folder(shipped);
        const QImage title = TVACIP_Brimholt::TitleBitmap("Door");
        const QImage logo(QString::fromStdString(folder.File("Skins/ZozuIP.png")));
        // Makes sure the folder really has or lacks the logo, as otherwise the pixel comparison
        // would test the wrong case.
        ASSERT_EQ(shipped, !logo.isNull());
        if (shipped) {
            ASSERT_EQ(QSize(28, 20), logo.size());
        }
        int lit = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 28; ++x) {
                // A logo pixel becomes white when its grey value is above 127 and black otherwise.
                // Without a logo each pixel of the place must be black.
                const int want = shipped && qGray(logo.pixel(x, y)) > 127 ? 1 : 0;
                EXPECT_EQ(want, title.pixelIndex(1 + x, 2 + y)) << x << "," << y;
                lit += title.pixelIndex(1 + x, 2 + y);
            }
        // More than 20 lit pixels are required with the logo, since an all-dark picture would
        // match an empty place and prove nothing.
        EXPECT_EQ(shipped, lit > 20);
    }
}

// The limits of 64 rows and 32 columns are themselves allowed. One more of either rejects the
// whole grid: rows, columns and mask all stay 0 instead of being cut to the limit.
TEST_F(BhConfig, TheMotionGridComesFromTheChannelBlockWithinItsBounds) {
    struct TCase {
        uint32_t rows, columns;
        bool set;
    };
    const TCase cases[] = {{18, 22, true}, {64, 32, true}, {65, 22, false}, {18, 33, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.rows * 100 + c.columns);
        fTable = std::make_unique<TIPDevice_List>();
        fSystem.table = fTable.get();
        Farm();
        std::vector<uint8_t> grid(8, 0);
        // The block starts with the rows at byte 0 and the columns at byte 4.
        netlib::PutLE32(grid.data(), 0, c.rows);
        netlib::PutLE32(grid.data(), 4, c.columns);
        SimNet().SetDeviceBlock(kAddr, kPort, BH_CFG_CHANNELS, -1, grid);
        std::vector<uint8_t> motion(1688, 0);
        // The row masks are 32 bits each, so byte 4 holds row 1 and comes back as fAreaMask[1].
        netlib::PutLE32(motion.data(), 4, 0x00F0F0F0);
        SimNet().SetDeviceBlock(kAddr, kPort, BH_CFG_MOTION, 1, motion);
        TVACIP_Brimholt* ch = Channel(Device(IPSTREAM_MAIN, 4, false));
        EXPECT_EQ(c.set ? int32_t(c.columns) : 0, ch->fMotion->fColumns);
        EXPECT_EQ(c.set ? int32_t(c.rows) : 0, ch->fMotion->fRows);
        EXPECT_EQ(c.set ? 0x00F0F0F0u : 0u, ch->fMotion->fAreaMask[1]);
    }
}

TEST_F(BhConfig, PanTiltZoomCommandsAndTheMovingBit) {
    TIPD_Brimholt* d = Device();
    TVACIP_Brimholt* ch = Channel(d, 2);
    EXPECT_FALSE(ch->PTZControl(PTZCMD_CAN_MOVE, false, 0, 0, 0));
    EXPECT_FALSE(ch->PTZControl(PTZCMD_RIGHT, false, 0, 0, 50));  // not allowed for the channel
    // One bit per channel, counted from zero: 0x4 is bit 2, which allows channel 2.
    d->fRecord.ChCtrlPTZ1x32 = 0x4;
    EXPECT_TRUE(ch->PTZControl(PTZCMD_CAN_MOVE, false, 0, 0, 0));
    SimNet().ClearCalls();
    // Starting a move sets the moving bit and the same command with the stop flag clears it.
    // Speeds are converted for the device: 50 goes out as 5 and 100 as 8.
    EXPECT_TRUE(ch->PTZControl(PTZCMD_RIGHT, false, 0, 0, 50));
    EXPECT_NE(0u, ch->State() & CHST_PTZ_MOVING);
    EXPECT_TRUE(ch->PTZControl(PTZCMD_RIGHT, true, 0, 0, 100));
    EXPECT_EQ(0u, ch->State() & CHST_PTZ_MOVING);
    EXPECT_TRUE(ch->PTZControl(PTZCMD_GOTO_PRESET, false, 0, 0, 7));
    // A number beyond the known commands must be refused without a library call, which the exact
    // list below would reveal.
    constexpr int32_t kNoSuchCommand = PTZCMD_LAST_MOVE + 2;
    EXPECT_FALSE(ch->PTZControl(kNoSuchCommand, false, 0, 0, 7));
    const int32_t l = d->fLoginHandle;
    const std::vector<std::string> expected = {
        rtl::Format("H264_DVR_PTZControl(%d, 2, 3, 0, 5)", l),
        rtl::Format("H264_DVR_PTZControl(%d, 2, 3, 1, 8)", l),
        rtl::Format("H264_DVR_PTZControlEx(%d, 2, 19, 7, 2, 3, 0)", l),
    };
    // Comparing the whole list also fixes the order and rules out extra calls. The preset takes
    // the extended function, with its number 7 as the first parameter.
    EXPECT_EQ(expected, SimNet().Calls(BH));
}

TEST_F(BhConfig, SoundAndVolumeOfTheLivePort) {
    TIPD_Brimholt* d = Device();
    // Two audio channels cover channels 0 and 1, so channel 1 has a volume and channel 3 at the
    // end has none.
    d->fAudioCount = 2;
    TVACIP_Brimholt* ch = Channel(d, 1);
    EXPECT_TRUE(ch->fVolume.Supported);
    EXPECT_EQ(32767, ch->fVolume.Value);
    EXPECT_FALSE(ch->SetSound(VIEW_LIVE));  // no live view yet
    Show(ch, 704);
    const int32_t port = ch->fLivePort.load();
    ASSERT_GE(port, 0);
    EXPECT_TRUE(ch->SetSound(VIEW_LIVE));
    EXPECT_EQ(port, ch->fAudioPort);
    auto s = player::PortSettings(port);
    EXPECT_TRUE(s.Sound);
    EXPECT_EQ(32767, s.Volume);
    EXPECT_EQ(-2, s.Wave);
    ch->SetVolume(1000);
    EXPECT_EQ(1000, player::PortSettings(port).Volume);
    // A value out of range is ignored, not limited: the volume stays at 1000.
    ch->SetVolume(70000);
    EXPECT_EQ(1000, ch->fVolume.Value);
    // Switching to no view counts as success: it silences the port and resets fAudioPort to -1.
    EXPECT_TRUE(ch->SetSound(VIEW_NONE));
    EXPECT_FALSE(player::PortSettings(port).Sound);
    EXPECT_EQ(-1, ch->fAudioPort);
    // A channel above the device's audio channels has no volume.
    TVACIP_Brimholt* mute = Channel(d, 3);
    EXPECT_FALSE(mute->fVolume.Supported);
}

}  // namespace
