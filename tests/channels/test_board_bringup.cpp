// Capture-board bring-up over the simulated driver libraries: versions, failing opens, ring
// sizes, the channel list's operations, the adapters' settings calls and shut-down order.
#include <memory>

#include "BoardTestSupport.h"
#include "channels/SysDSP_HE.h"
#include "channels/TVAC_Hawell.h"
#include "channels/TVAC_Higheasy.h"
#include "channels/TVAC_Hikvision.h"
#include "channels/TVAC_Jinpeng.h"
#include "platform/rtl/TMemIniFile.h"

using namespace boards;

namespace {

// The tests declare their channel lists as locals, so each list shuts its boards down before
// TearDown resets the simulation.
class BoardBringUp : public TBoardFixture {};

TEST_F(BoardBringUp, WrongVersionOrRecordGivesNoChannels) {
    struct Case {
        TSimFamily sim;
        // The HighEasy version is one below the 20060606 that ListOperations gets from the default
        // configuration, so a near miss must be refused as well.
        uint8_t family;
        uint32_t version;
        int recordWord;  // -1: the version result is wrong, else this record word
        const char* name;
    } cases[] = {{sfHawell, DSP_HAWELL, 0x07D50518, -1, "Hawell"},
                 {sfHighEasy, DSP_HIGHEASY, 20060605, -1, "HighEasy"},
                 {sfJinpeng, DSP_JINPENG, 1, -1, "Jinpeng"},
                 {sfHikvision, DSP_HIKVISION, 0, 2, "Hikvision"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from reset boards and an empty error list, because Shown searches
        // everything collected so far and could otherwise match an earlier message.
        SimBoards().Reset();
        auto cfg = TSimBoardCore::DefaultConfig(c.sim);
        if (c.recordWord < 0) cfg.Version = c.version;
        else cfg.VersionInfo[static_cast<size_t>(c.recordWord)] = 0x201;
        SimBoards().Configure(c.sim, cfg);
        fErrors.clear();
        TDSP_List list;
        EXPECT_FALSE(list.InitBoards(c.family, OVERLAY_MODE_ON, 0, VSTD_PAL));
        EXPECT_EQ(0, list.GetCount());
        EXPECT_EQ(0, list.fBoardType);
        EXPECT_TRUE(Shown(0x1100, c.name));
        const auto calls = SimBoards().Calls(c.sim);
        ASSERT_FALSE(calls.empty());
        // The library was already initialised when its version was refused, so releasing it must
        // be the last call. The search is for a part of the name because the prefix differs
        // between the libraries.
        EXPECT_NE(std::string::npos, calls.back().find("DeInitDSPs"));
    }
}

TEST_F(BoardBringUp, FailingThirdOpenDiscardsTheFamily) {
    // Channels count from 0, so 2 is the third: channels 0 and 1 are open when the failure comes
    // and have to be closed again.
    SimBoards().FailChannelOpen(sfHighEasy, 2);
    {
        TDSP_List list;
        EXPECT_FALSE(list.InitBoards(DSP_HIGHEASY, OVERLAY_MODE_ON, 0, VSTD_PAL));
        EXPECT_EQ(0, list.GetCount());
        EXPECT_EQ(0, list.fBoardType);
        // The global pointer must be empty while the list object still exists, since no family
        // came up.
        EXPECT_EQ(nullptr, gDSPList);
        EXPECT_TRUE(Shown(0x1003, ""));
        EXPECT_TRUE(Shown(0x1100, "HighEasy"));
    }
    const auto calls = SimBoards().Calls(sfHighEasy);
    // The driver handles are 4096 for channel 0 and 4097 for channel 1.
    const int close1 = CallIndex(sfHighEasy, "MP4Sys_ChannelClose(4097");
    const int close0 = CallIndex(sfHighEasy, "MP4Sys_ChannelClose(4096");
    const int deinit = CallIndex(sfHighEasy, "MP4Sys_DeInitDSPs");
    // CallIndex gives -1 for a call that was not made. Only the first index needs this check: the
    // two comparisons below then force the others to be larger, so a missing call fails them.
    ASSERT_GE(close1, 0);
    EXPECT_LT(close1, close0) << "last channel first";
    EXPECT_LT(close0, deinit);
    // The stream callback belongs to a complete family only, so a failed open must leave no trace
    // of its registration.
    EXPECT_FALSE(Logged(sfHighEasy, "MP4Sys_RegisterStreamReadCallback"));
    EXPECT_FALSE(SimBoards().Channel(sfHighEasy, 0).Open);
    EXPECT_FALSE(SimBoards().Channel(sfHighEasy, 1).Open);
}

TEST_F(BoardBringUp, RingSizesByBoardType) {
    fErrors.clear();
    TDSP_List list;
    ASSERT_TRUE(list.InitBoards(DSP_HIGHEASY, OVERLAY_MODE_ON, 0, VSTD_PAL));
    ASSERT_TRUE(list.InitBoards(DSP_HAWELL, OVERLAY_MODE_ON, 0, VSTD_PAL));
    ASSERT_TRUE(list.InitBoards(DSP_HIKVISION, OVERLAY_MODE_ON, 0, VSTD_PAL));
    // Channels are numbered in the order of bring-up, four to a family: HighEasy has 0 to 3,
    // Hawell 4 to 7 and Hikvision 8 to 11.
    ASSERT_EQ(12, list.GetCount());
    const TFrameBuffer* he = list.GetChannel(0)->fFrameBuffer.get();
    // This ring holds six of the largest frames, 6 x 811008 = 4866048. The Hawell ring below holds
    // three, 3 x 202752 = 608256, which is why only a warning is expected there and not a failed
    // bring-up.
    EXPECT_EQ(4866048, he->Size());
    EXPECT_EQ(811008, he->MaxFrameSize());
    const TFrameBuffer* hw = list.GetChannel(4)->fFrameBuffer.get();
    EXPECT_EQ(608256, hw->Size());
    EXPECT_EQ(202752, hw->MaxFrameSize());
    EXPECT_EQ(3041280, list.GetChannel(8)->fFrameBuffer->Size());
    EXPECT_TRUE(ShownCode(0x10F0)) << "the Hawell ring is below four frames";
    auto* hwc = list.GetChannel(4);
    EXPECT_EQ(0x04u, hwc->fMainFormats);
    EXPECT_EQ(-1, hwc->fSubFormatCodes[0]);
    EXPECT_EQ(0, hwc->fOverlayMode) << "Hawell channels run without overlay";
}

TEST_F(BoardBringUp, UnknownBoardTypeFailsTheOpen) {
    auto cfg = TSimBoardCore::DefaultConfig(sfHawell);
    // Only the type is changed in an otherwise default configuration, so nothing else can be the
    // reason for the failure.
    cfg.Boards[0].Type = 0x5000;
    SimBoards().Configure(sfHawell, cfg);
    TDSP_List list;
    EXPECT_FALSE(list.InitBoards(DSP_HAWELL, OVERLAY_MODE_OFF, 0, VSTD_PAL));
    EXPECT_EQ(0, list.GetCount());
}

TEST_F(BoardBringUp, ListOperations) {
    TDSP_List list;
    EXPECT_FALSE(list.SetPreviewRange(PREVIEW_ON, {}, 0, -1, -1)) << "empty list";
    ASSERT_TRUE(list.InitBoards(DSP_HIGHEASY, OVERLAY_MODE_ON, 0, VSTD_PAL));
    EXPECT_EQ(&list, gDSPList);
    EXPECT_EQ(1, list.fBoardType);
    EXPECT_EQ("HighEasy", list.fBoardName);
    EXPECT_EQ(20060606u, list.fSDKVersion);
    EXPECT_EQ(nullptr, list.GetChannel(-1));
    EXPECT_TRUE(Shown(0x1101, "-1"));
    EXPECT_EQ(nullptr, list.GetChannel(4));
    // The first channel, 5, lies beyond both the last one asked for and the end of the list, so
    // the call reports false and not an empty success.
    EXPECT_FALSE(list.SetPreviewRange(PREVIEW_ON, {}, 5, 2, -1));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(1, list.GetChannel(i)->fNoSignalLanguage);
    EXPECT_EQ(1, SimBoards().Channel(sfHighEasy, 0).Language);

    // Colour key: kept when the driver accepts it, unchanged on a driver error.
    list.SetOverlayColor(0x00FF00FF);
    // The list's own copy and the driver's value are compared separately, so a key that is stored
    // but not passed on would be noticed.
    EXPECT_EQ(0x00FF00FFu, list.fColorKey);
    EXPECT_EQ(0x00FF00FFu, SimBoards().OverlayColorKey(sfHighEasy));
    // The driver returns 5 with an empty last-error pair. That is enough for a refusal here,
    // whereas Reset takes the same combination for success, as ChecksOfDriverResults shows.
    SimBoards().InjectFault({sfHighEasy, "MP4Sys_SetOverlayColorKey", -1, 5, 0, 0, 1});
    list.SetOverlayColor(0x123456);
    EXPECT_EQ(0x00FF00FFu, list.fColorKey);

    // Preview range with a filter by mode.
    for (int i = 0; i < 4; ++i) {
        // Rectangle and window have to be in place before the preview is switched on.
        list.GetChannel(i)->SetPreviewRect({0, 0, 352, 288});
        list.GetChannel(i)->SetWindowHandle(100 + i);
        list.GetChannel(i)->SetPreviewRate(25);  // the live view starts only with a rate
    }
    TPreviewModeSet off;
    off.set(PREVIEW_OFF);
    // The set names the present modes a channel may have to be switched. Both ends of the range
    // count, so channels 1 and 2 go on and channel 0 stays off; the monitor value -1 means no
    // choice by monitor.
    EXPECT_TRUE(list.SetPreviewRange(PREVIEW_ON, off, 1, 2, -1));
    EXPECT_EQ(PREVIEW_OFF, list.GetChannel(0)->fPreviewMode);
    EXPECT_EQ(PREVIEW_ON, list.GetChannel(1)->fPreviewMode);
    EXPECT_EQ(PREVIEW_ON, list.GetChannel(2)->fPreviewMode);
    EXPECT_TRUE(SimBoards().Channel(sfHighEasy, 2).Preview);
    EXPECT_EQ(8, SimBoards().Channel(sfHighEasy, 2).PreviewFormat);
    TPreviewModeSet on;
    on.set(PREVIEW_ON);
    // With -1 for both ends the whole list is covered, and the filter picks out the channels that
    // are on, here 1 and 2.
    EXPECT_TRUE(list.SetPreviewRange(PREVIEW_OFF, on, -1, -1, -1));
    EXPECT_FALSE(SimBoards().Channel(sfHighEasy, 1).Preview);
}

// Two monitors: only the channels whose cell is on the asked monitor switch.
class TTwoMonitors : public IDSPScreenLayout {
public:
    int32_t MonitorCount() const override { return 2; }
    // Without the exception channel 3 would get cell 3 and so monitor 1, the one asked for in the
    // test. The -1 makes it a channel that is left out only because it has no cell.
    int32_t CellOfChannel(const TVAC_Abstract* c) const override { return c->fSDKChannel == 3 ? -1 : c->fSDKChannel; }
    int32_t MonitorOfCell(int32_t cell) const override { return cell % 2; }
};

TEST_F(BoardBringUp, PreviewRangeOnOneMonitor) {
    TDSP_List list;
    ASSERT_TRUE(list.InitBoards(DSP_HIGHEASY, OVERLAY_MODE_ON, 0, VSTD_PAL));
    for (int i = 0; i < 4; ++i) {
        list.GetChannel(i)->SetPreviewRect({0, 0, 352, 288});
        list.GetChannel(i)->SetWindowHandle(100 + i);
        list.GetChannel(i)->SetPreviewRate(25);  // the live view starts only with a rate
    }
    TTwoMonitors layout;
    list.SetScreenLayout(&layout);
    // An empty filter lets every mode through, so the monitor alone decides: cells 0 and 2 are on
    // monitor 0, cell 1 is on monitor 1.
    EXPECT_TRUE(list.SetPreviewRange(PREVIEW_ON, {}, 0, 3, 1));
    EXPECT_EQ(PREVIEW_OFF, list.GetChannel(0)->fPreviewMode);
    EXPECT_EQ(PREVIEW_ON, list.GetChannel(1)->fPreviewMode);
    EXPECT_EQ(PREVIEW_OFF, list.GetChannel(2)->fPreviewMode);
    EXPECT_EQ(PREVIEW_OFF, list.GetChannel(3)->fPreviewMode) << "no cell";
}

TEST_F(BoardBringUp, FamilyNotBroughtUpTwiceAndAllShutDown) {
    {
        TDSP_List list;
        ASSERT_TRUE(list.InitBoards(DSP_HIGHEASY, OVERLAY_MODE_ON, 0, VSTD_PAL));
        ASSERT_TRUE(list.InitBoards(DSP_HAWELL, OVERLAY_MODE_ON, 0, VSTD_PAL));
        // Asking again for a family that is up succeeds without doing anything: the count stays at
        // 8 and the driver's log holds a single initialisation.
        EXPECT_TRUE(list.InitBoards(DSP_HIGHEASY, OVERLAY_MODE_ON, 0, VSTD_PAL));
        EXPECT_EQ(8, list.GetCount());
        EXPECT_EQ(DSP_HIGHEASY | DSP_HAWELL, list.FamiliesUp());
        const auto calls = SimBoards().Calls(sfHighEasy);
        int inits = 0;
        for (const auto& c : calls) inits += c.rfind("MP4Sys_InitDSPs", 0) == 0;
        EXPECT_EQ(1, inits);
        // The log is emptied just before the list is destroyed, so the indexes taken below refer
        // to shut-down calls only.
        SimBoards().ClearCalls();
    }
    EXPECT_EQ(nullptr, gDSPList);
    for (TSimFamily f : {sfHighEasy, sfHawell}) {
        SCOPED_TRACE(f);
        const int unreg = CallIndex(f, f == sfHighEasy ? "MP4Sys_RegisterStreamReadCallback(nil"
                                                        : "HW_RegisterStreamDirectReadCallback(nil");
        const int close = CallIndex(f, f == sfHighEasy ? "MP4Sys_ChannelClose" : "HW_ChannelClose");
        const int deinit = CallIndex(f, f == sfHighEasy ? "MP4Sys_DeInitDSPs" : "HW_DeInitDSPs");
        // A missing call would give -1 and pass the comparison below, hence this check. The
        // callback has to be withdrawn before the first channel closes, so that no stream notice
        // can reach a closed channel.
        ASSERT_GE(unreg, 0);
        EXPECT_LT(unreg, close);
        EXPECT_LT(close, deinit);
    }
}

TEST_F(BoardBringUp, HardwareIdentifiersAreStable) {
    std::string first[2];
    // The second run brings everything up anew after the first list is gone, so an identifier may
    // not depend on earlier bring-ups.
    for (int run = 0; run < 2; ++run) {
        TDSP_List list;
        ASSERT_TRUE(list.InitBoards(DSP_HIGHEASY, OVERLAY_MODE_ON, 0, VSTD_PAL));
        ASSERT_TRUE(list.InitBoards(DSP_JINPENG, OVERLAY_MODE_ON, 0, VSTD_PAL));
        std::string id;
        list.GetChannel(2)->GetHardwareID(id);
        EXPECT_EQ("DSP-PLE:HE0001.2", id);
        // Four HighEasy channels come first, so list index 5 is Jinpeng's channel 1, which gives
        // the ending .1; the number counts within the family and not within the list.
        list.GetChannel(5)->GetHardwareID(first[run]);
    }
    EXPECT_EQ("DSP-JP:1001.1", first[0]);
    EXPECT_EQ(first[0], first[1]);
}

TEST_F(BoardBringUp, ChecksOfDriverResults) {
    TDSP_List list;
    ASSERT_TRUE(list.InitBoards(DSP_HIGHEASY, OVERLAY_MODE_ON, 0, VSTD_PAL));
    TVAC_Abstract* ch = list.GetChannel(0);
    // A failure with the pair (0, $C0000104).
    SimBoards().InjectFault({sfHighEasy, "MP4Sys_ResetDSP", -1, 1, 0, 0xC0000104u, 1});
    EXPECT_FALSE(ch->Reset());
    EXPECT_EQ(0, ch->fLastCallOk);
    // The code is printed as a signed 32-bit number: 0xC0000104 is 3221225732, and less 4294967296
    // that is -1073741564.
    EXPECT_EQ(HardwareErrorText(0x1007, "Код HE-1073741564. Описание: (Таймаут ожидания)"), ch->fLastError);
    // The line above builds both sides with the same function, so this literal text catches a
    // change in the message itself.
    EXPECT_NE(std::string::npos, ch->fLastError.find("Ошибка вызова функции SDK"));
    // A non-zero result while the last-error pair is (0, 0) counts as success.
    SimBoards().InjectFault({sfHighEasy, "MP4Sys_ResetDSP", -1, 1, 0, 0, 1});
    EXPECT_TRUE(ch->Reset());
    EXPECT_EQ(1, ch->fLastCallOk);
    // A success also clears the text left by the failure before it.
    EXPECT_TRUE(ch->fLastError.empty());
}

TEST_F(BoardBringUp, PictureValuesAndStandards) {
    TDSP_List list;
    ASSERT_TRUE(list.InitBoards(DSP_HIGHEASY, OVERLAY_MODE_ON, 0, VSTD_PAL));
    ASSERT_TRUE(list.InitBoards(DSP_HAWELL, OVERLAY_MODE_ON, 0, VSTD_PAL));
    TVAC_Abstract* he = list.GetChannel(0);
    EXPECT_EQ(VSTD_PAL, he->fVideoStandard);
    EXPECT_EQ(25, he->fFrameRate);
    EXPECT_EQ(44, he->fMotion->fColumns);
    EXPECT_EQ(36, he->fMotion->fRows);
    EXPECT_EQ(255, he->fVideoParams[vpBrightness].Max);
    he->SetBright(100);
    EXPECT_EQ(100, SimBoards().Channel(sfHighEasy, 0).Brightness);
    EXPECT_EQ(100, he->fVideoParams[vpBrightness].Value);
    // The skew is set for channel 1 only, so channel 0 keeps exact read-backs for the checks that
    // follow. A difference in one value is enough to make ApplyVideoParams report false.
    SimBoards().SetReadBackSkew(sfHighEasy, 1, 1, 0, 0, 0);
    EXPECT_FALSE(list.GetChannel(1)->ApplyVideoParams()) << "read-back differs";

    // Standard 3 changes nothing; NTSC on HighEasy goes to the driver.
    constexpr uint8_t kNoSuchStandard = 3;
    he->SetVideoStandard(kNoSuchStandard);
    EXPECT_EQ(VSTD_PAL, he->fVideoStandard);
    he->SetVideoStandard(VSTD_NTSC);
    EXPECT_EQ(VSTD_NTSC, he->fVideoStandard);
    // The motion grid follows the standard: 36 rows under PAL become 30 under NTSC.
    EXPECT_EQ(30, he->fMotion->fRows);

    // Hawell: standard 4 writes 1 into SDKConfig.ini and leaves a 0 x 0 grid.
    TVAC_Abstract* hw = list.GetChannel(4);
    // The limits of a picture value depend on the family: Hawell's brightness starts at -128,
    // while HighEasy's reaches up to 255.
    EXPECT_EQ(-128, hw->fVideoParams[vpBrightness].Min);
    EXPECT_EQ(22, hw->fMotion->fColumns) << "the grid of the standard read at the open";
    EXPECT_EQ(18, hw->fMotion->fRows);
    hw->SetVideoStandard(VSTD_SECAM);
    EXPECT_EQ(VSTD_SECAM, hw->fVideoStandard);
    // The file is read into memory when the object is made, so it is opened after the change of
    // standard. The default -1 keeps a missing entry from passing as 1.
    rtl::TMemIniFile cfg(fFolder.File("SDKConfig.ini"));
    EXPECT_EQ(1, cfg.ReadInteger("VideoParameter", "VideoStandard", -1));
    EXPECT_EQ(0, hw->fMotion->fColumns);
    EXPECT_EQ(0, hw->fMotion->fRows);
    hw->SetVideoStandard(kNoSuchStandard);
    // Refusing an unknown standard keeps the present one; it does not fall back to PAL.
    EXPECT_EQ(VSTD_SECAM, hw->fVideoStandard);

    // A closed channel refuses.
    TVAC_Higheasy closed(nullptr, 0);
    // Made directly and not by a list, so this step is called by hand. The channel was not opened,
    // and the change of standard must end in an error message.
    closed.AfterConstruction();
    closed.SetVideoStandard(VSTD_PAL);
    EXPECT_TRUE(Shown(0x1008, ""));
}

TEST_F(BoardBringUp, HikvisionOverlayAndCapabilities) {
    TDSP_List list;
    ASSERT_TRUE(list.InitBoards(DSP_HIKVISION, OVERLAY_MODE_OFF, 0, VSTD_PAL));
    EXPECT_EQ(8, list.fBoardType);
    EXPECT_TRUE(Logged(sfHikvision, "SetDefaultVideoStandard(2"));
    EXPECT_TRUE(Logged(sfHikvision, "RegisterDrawFun(0"));
    TVAC_Abstract* ch = list.GetChannel(0);
    EXPECT_TRUE(ch->CapabilityByte0());
    EXPECT_TRUE(ch->CapabilityByte2());
    // The rectangle stays at this size to the end of the test, so the last check shows that
    // IsFullSizePreview also depends on the preview being on.
    ch->fPreviewRect = {0, 0, 704, 576};
    ch->SetWindowHandle(5);
    ch->SetPreviewRate(25);  // the live view starts only with a rate
    ch->SetPreview(PREVIEW_ON);
    EXPECT_TRUE(ch->IsFullSizePreview());
    EXPECT_EQ(16, SimBoards().Channel(sfHikvision, 0).PreviewFormat);
    ch->SetPreview(PREVIEW_OFF);
    EXPECT_FALSE(ch->IsFullSizePreview());
}

TEST_F(BoardBringUp, JinpengIsLiveViewOnly) {
    TDSP_List list;
    ASSERT_TRUE(list.InitBoards(DSP_JINPENG, OVERLAY_MODE_ON, 0, VSTD_PAL));
    ASSERT_EQ(4, list.GetCount());
    TVAC_Abstract* ch = list.GetChannel(0);
    EXPECT_EQ(0, ch->fFrameRate);
    ch->SetCapture(true);  // never reaches the capture call
    EXPECT_EQ(0, ch->fCapturing);
    // Called directly, the capture step throws. SetCapture therefore has to stop before it, and it
    // does so quietly, leaving fCapturing at 0.
    EXPECT_THROW(ch->DoCapture(true), rtl::Exception);
    EXPECT_FALSE(ch->DoMotionDetection(true));
    EXPECT_FALSE(ch->ReadStream());
    EXPECT_EQ(TVAC_Jinpeng::kRingSize, ch->fFrameBuffer->Size());
    EXPECT_EQ(1, DSPReadNotifyJP(0, &list)) << "no stream to read";
    ch->SetPreviewRect({0, 0, 352, 288});
    ch->SetWindowHandle(9);
    // The preview rate is separate from fFrameRate, which is 0 on this family, so the live view
    // can still start.
    ch->SetPreviewRate(25);  // the live view starts only with a rate
    ch->SetPreview(PREVIEW_ON);
    EXPECT_TRUE(SimBoards().Channel(sfJinpeng, 0).Preview);
    EXPECT_TRUE(ch->CapabilityByte0());
    EXPECT_FALSE(ch->CapabilityByte1());
}

}  // namespace
