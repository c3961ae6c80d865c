// Simulated capture-board libraries: configuration, versions, counts, faults, call log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/TestHelpers.h"
#include "platform/boards/TSimBoardCore.h"
#include "platform/boards/he_dsp.h"
#include "platform/boards/hk_dsp.h"
#include "platform/boards/hw_dsp.h"
#include "platform/boards/jp_dsp.h"

using namespace boards;

namespace {

// Drives four simulated capture-board libraries through their own C functions, while SimBoards()
// configures them, injects faults and hands back the log of calls. That simulator is one object
// shared by the whole process, so the fixture resets it before and after each test. A test that
// needs a configuration or fault sets it first, then initialises the family, opens channels and
// works with the handles it got. Results are checked both in the answers of the calls and in what
// the simulator recorded.
class BoardsBringUp : public ::testing::Test {
protected:
    void SetUp() override { SimBoards().Reset(); }
    void TearDown() override { SimBoards().Reset(); }
};

// Gives the position of the first exact match, so positions can be compared to prove an order. A
// missing entry gives -1, which sorts before everything; a caller has to rule that out where it
// matters.
ptrdiff_t IndexOf(const std::vector<std::string>& log, const std::string& entry) {
    auto it = std::find(log.begin(), log.end(), entry);
    return it == log.end() ? -1 : it - log.begin();
}

// The version test the station applies to each family.
bool VersionAccepted(TSimFamily f) {
    uint32_t rec[DSP_VERSION_WORDS] = {};
    switch (f) {
        case sfHighEasy: return MP4Sys_GetSDKVersion(rec) == 20060606u;
        case sfJinpeng: return JPGetSdkVersion(rec) == 0x022C4001u;
        case sfHawell: return HW_GetSDKVersion(rec) == 0x07D50519u;
        // Here the result only reports success and the version sits in words 0, 2 and 4 of the
        // record. The other three families are judged by the result alone.
        case sfHikvision: return GetSDKVersion(rec) == 0 && rec[0] == 0x422 && rec[2] == 0x200 && rec[4] == 0x422;
    }
    return false;
}

}  // namespace

TEST_F(BoardsBringUp, VersionsAsConfiguredAndWrongVersions) {
    struct Case {
        TSimFamily f;
        bool wrong;      // configure a wrong version
        bool recordOnly; // Hikvision: result right, record word 2 wrong
        bool accepted;
    } cases[] = {
        {sfHighEasy, false, false, true},  {sfHighEasy, true, false, false}, {sfJinpeng, false, false, true},
        {sfJinpeng, true, false, false},   {sfHawell, false, false, true},   {sfHawell, true, false, false},
        {sfHikvision, false, false, true}, {sfHikvision, true, false, false}, {sfHikvision, false, true, false},
    };
    for (const auto& c : cases) {
        // Drops the configuration of the previous case, so a wrong version cannot carry over into
        // the next one.
        SimBoards().Reset();
        auto cfg = TSimBoardCore::DefaultConfig(c.f);
        if (c.wrong) cfg.Version += 1;
        // The result stays 0 and word 2 goes from 0x200 to 0x201, so only the look into the record
        // can refuse this version.
        if (c.recordOnly) cfg.VersionInfo[2] = 0x201;
        SimBoards().Configure(c.f, cfg);
        EXPECT_EQ(VersionAccepted(c.f), c.accepted) << "family " << c.f << " wrong " << c.wrong;
    }
    // The record is the configured one.
    uint32_t rec[DSP_VERSION_WORDS] = {};
    // The last pass reset everything and then configured only Hikvision, so HighEasy answers with
    // its default version again.
    EXPECT_EQ(MP4Sys_GetSDKVersion(rec), 20060606u);
    EXPECT_EQ(rec[0], 20060606u);
}

TEST_F(BoardsBringUp, CountsFollowOpenedChannelsAndFailedOpen) {
    // Channel 2 refuses to open; the last two values come back below as the last-error pair.
    SimBoards().FailChannelOpen(sfHighEasy, 2, 0, 0xC0000104u);
    const int n = MP4Sys_InitDSPs();
    ASSERT_EQ(n, 4);
    EXPECT_EQ(MP4Sys_GetTotalDSPs(), 4);
    int handles[4];
    int opened = 0;
    for (int i = 0; i < MP4Sys_GetTotalDSPs(); ++i) {
        handles[i] = MP4Sys_ChannelOpen(i);
        // Stops at the first failure, so channel 3 is never tried; the log check further down
        // relies on that.
        if (handles[i] == DSP_NULL_HANDLE) break;
        ++opened;
    }
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(MP4Sys_GetTotalChannels(), 2);  // so the bring-up's count test fails
    // Both start with values other than the expected ones, so the call has to write each of them.
    uint32_t e1 = 1, e2 = 0;
    // The failed open gave no handle, so its error is asked for with the null handle.
    MP4Sys_GetLastErrorNum(DSP_NULL_HANDLE, &e1, &e2);
    EXPECT_EQ(e1, 0u);
    EXPECT_EQ(e2, 0xC0000104u);
    // Closes in reverse order of opening; the log positions below prove it.
    for (int i = opened - 1; i >= 0; --i) EXPECT_EQ(MP4Sys_ChannelClose(handles[i]), 0);
    EXPECT_EQ(MP4Sys_GetTotalChannels(), 0);
    MP4Sys_DeInitDSPs();
    const auto log = SimBoards().Calls(sfHighEasy);
    const ptrdiff_t close0 = IndexOf(log, "MP4Sys_ChannelClose(" + std::to_string(handles[0]) + ")");
    const ptrdiff_t close1 = IndexOf(log, "MP4Sys_ChannelClose(" + std::to_string(handles[1]) + ")");
    const ptrdiff_t deinit = IndexOf(log, "MP4Sys_DeInitDSPs()");
    // Must hold before the order checks, because a missing entry's -1 would also count as earlier
    // than the shut-down.
    ASSERT_GE(close0, 0);
    EXPECT_LT(close1, close0);  // last first
    EXPECT_LT(close0, deinit);
    EXPECT_GE(IndexOf(log, "MP4Sys_ChannelOpen(2)"), 0);
    EXPECT_EQ(IndexOf(log, "MP4Sys_ChannelOpen(3)"), -1);

    // Hawell counts the same way; a closed handle is refused.
    ASSERT_EQ(HW_InitDSPs(), 4);
    const int h = HW_ChannelOpen(1);
    // Four channels were initialised but one is open: the total counts open channels.
    EXPECT_EQ(HW_GetTotalChannels(), 1);
    EXPECT_EQ(HW_ChannelClose(h), 0);
    // The library answers an int and the codes are unsigned; the cast keeps the bits so that both
    // sides compare equal.
    EXPECT_EQ(static_cast<uint32_t>(HW_ChannelClose(h)), TSimBoardCore::Codes(sfHawell).BadHandle);
}

TEST_F(BoardsBringUp, InjectedFaultsAndLastErrorPairs) {
    ASSERT_EQ(InitDSPs(), 4);
    const int h = ChannelOpen(0);
    ASSERT_NE(h, DSP_NULL_HANDLE);
    // A call answering an error with a last-error pair, once.
    SimBoards().InjectFault({sfHikvision, "StartVideoCapture", 0, 0xC0000013u, 0, 0xC0000013u, 1});
    EXPECT_EQ(static_cast<uint32_t>(StartVideoCapture(h)), 0xC0000013u);
    uint32_t e1 = 9, e2 = 9;
    GetLastErrorNum(h, &e1, &e2);
    EXPECT_EQ(e1, 0u);
    EXPECT_EQ(e2, 0xC0000013u);
    EXPECT_EQ(StartVideoCapture(h), 0);  // the fault was used up
    // A failing call whose last-error pair is (0, 0).
    SimBoards().InjectFault({sfHikvision, "SetVideoPara", -1, 1, 0, 0, 1});
    EXPECT_EQ(SetVideoPara(h, 1, 2, 3, 4), 1);
    GetLastErrorNum(h, &e1, &e2);
    // The OR is zero only if both values are, so the pair left by the earlier fault must have been
    // replaced.
    EXPECT_EQ(e1 | e2, 0u);
    // No driver, and a driver without boards.
    SimBoards().Reset();
    auto cfg = TSimBoardCore::DefaultConfig(sfJinpeng);
    // A missing driver and a driver without boards look the same to the caller: both initialise to
    // 0 channels.
    cfg.Installed = false;
    SimBoards().Configure(sfJinpeng, cfg);
    EXPECT_EQ(JPInitDSPs(), 0);
    cfg.Installed = true;
    cfg.Boards.clear();
    SimBoards().Configure(sfJinpeng, cfg);
    EXPECT_EQ(JPInitDSPs(), 0);
    // Calls on a family that is not up answer its code.
    EXPECT_EQ(static_cast<uint32_t>(JPDSPOpen(0)), static_cast<uint32_t>(DSP_NULL_HANDLE));
    EXPECT_EQ(static_cast<uint32_t>(MP4Sys_SetOverlayColorKey(5)), TSimBoardCore::Codes(sfHighEasy).NotInitialised);
}

TEST_F(BoardsBringUp, PictureValuesStandardsAndReadBackSkew) {
    ASSERT_EQ(MP4Sys_InitDSPs(), 4);
    const int h = MP4Sys_ChannelOpen(1);
    int std = 0, b = 0, c = 0, s = 0, hue = 0;
    ASSERT_EQ(MP4Sys_GetVideoPara(h, &std, &b, &c, &s, &hue), 0);
    EXPECT_EQ(std, 2);
    EXPECT_EQ(b + c + s + hue, 127 + 63 + 63 + 127);
    EXPECT_EQ(MP4Sys_SetVideoPara(h, 10, 20, 30, 40), 0);
    MP4Sys_GetVideoPara(h, &std, &b, &c, &s, &hue);
    // Packs the four values into one number with two digits each, 10, 20, 30, 40 becoming
    // 10203040, so two swapped values would show.
    EXPECT_EQ(b * 1000000 + c * 10000 + s * 100 + hue, 10203040);
    EXPECT_NE(MP4Sys_SetVideoPara(h, 10, 200, 30, 40), 0);  // contrast above 127
    // The skew is added to what is read back, in the order brightness, contrast, saturation, hue:
    // the stored 30 reads as 31.
    SimBoards().SetReadBackSkew(sfHighEasy, 1, 0, 0, 1, 0);
    MP4Sys_GetVideoPara(h, &std, &b, &c, &s, &hue);
    EXPECT_EQ(s, 31);
    EXPECT_EQ(MP4Sys_SetVideoStandard(h, 1), 0);
    EXPECT_NE(MP4Sys_SetVideoStandard(h, 3), 0);
    MP4Sys_GetVideoPara(h, &std, &b, &c, &s, &hue);
    // The refused standard 3 leaves the accepted 1 in place.
    EXPECT_EQ(std, 1);

    // Family codes of the standard: Jinpeng 0 PAL / 1 NTSC, Hawell 2 PAL / 3 NTSC from its file.
    ASSERT_EQ(JPInitDSPs(), 4);
    const int jh = JPDSPOpen(0);
    JPGetVideoPara(jh, &std, &b, &c, &s, &hue);
    EXPECT_EQ(std, 0);
    EXPECT_EQ(JPSetVideoStandard(jh, 1), 0);
    JPGetVideoPara(jh, &std, &b, &c, &s, &hue);
    EXPECT_EQ(std, 1);
    TTempProgramFolder folder;
    // Written before the library is initialised. The file's 0 comes back from HW_GetVideoPara as
    // 3, so the two number the standards differently.
    folder.WriteFile("SDKConfig.ini", "[VideoParameter]\r\nVideoStandard=0\r\n");
    ASSERT_EQ(HW_InitDSPs(), 4);
    const int wh = HW_ChannelOpen(0);
    HW_GetVideoPara(wh, &std, &b, &c, &s, &hue);
    EXPECT_EQ(std, 3);
}

TEST_F(BoardsBringUp, BoardInfoSerialsAndCapabilities) {
    TSimFamilyConfig cfg = TSimBoardCore::DefaultConfig(sfHawell);
    // Each board gives its type, serial, channel count and capability bytes; the channel counts
    // add up to the 5 that the initialisation answers.
    cfg.Boards = {{0x4004, "HWA", 2, {1, 0, 0, 0}}, {0x4006, "HWB", 3, {1, 1, 0, 0}}};
    SimBoards().Configure(sfHawell, cfg);
    ASSERT_EQ(HW_InitDSPs(), 5);
    // Channels are numbered across the boards: the first has 0 and 1, the second 2 to 4. Channel 3
    // therefore has to report the second board, whose capability byte 1 differs from the first
    // one's.
    const int h = HW_ChannelOpen(3);
    uint32_t type = 0;
    // The extra byte stays zero and ends the text even if the library fills the whole field.
    uint8_t info[DSP_BOARD_INFO_BYTES + 1] = {};
    uint8_t cap[DSP_CAPABILITY_BYTES] = {};
    ASSERT_EQ(HW_GetBoardInfo(h, &type, info), 0);
    EXPECT_EQ(type, 0x4006u);
    EXPECT_STREQ(reinterpret_cast<char*>(info), "HWB");
    ASSERT_EQ(HW_GetCapability(h, cap), 0);
    EXPECT_EQ(cap[1], 1);

    ASSERT_EQ(JPInitDSPs(), 4);
    uint32_t words[DSP_JP_SERIAL_WORDS] = {};
    ASSERT_EQ(JPGetBoardSerialNumber(JPDSPOpen(2), words), 0);
    EXPECT_EQ(words[0], 1001u);
    // The XOR is 1 only if the two words differ in the lowest bit and nowhere else.
    EXPECT_EQ(words[2] ^ words[3], 1u);
}

TEST_F(BoardsBringUp, ScenarioFileAndDefaultResources) {
    TTempProgramFolder folder;
    // Mixes the number forms the loader has to accept: $ and 0x for hexadecimal, plain digits for
    // decimal. $201 must read as 0x201 and 18 as eighteen.
    folder.WriteFile("scenario.ini",
                     "[General]\r\nRealTime=0\r\n[Hikvision]\r\nVersion=0\r\nVersionInfo=$422,0,$201,0,$422,0\r\n"
                     "Boards=2\r\n[Hikvision.Board0]\r\nType=18\r\nSerial=K1\r\nChannels=2\r\n"
                     "[Hikvision.Board1]\r\nType=0x3\r\nChannels=1\r\nCapability=1,0,1,0\r\n");
    ASSERT_TRUE(SimBoards().LoadScenario(folder.File("scenario.ini")));
    EXPECT_FALSE(SimBoards().RealTime());
    auto hk = SimBoards().Config(sfHikvision);
    ASSERT_EQ(hk.Boards.size(), 2u);
    EXPECT_EQ(hk.Boards[0].Type, 18u);
    EXPECT_EQ(hk.Boards[1].Type, 3u);
    EXPECT_EQ(hk.Boards[1].Capability[2], 1);
    EXPECT_EQ(hk.VersionInfo[2], 0x201u);
    EXPECT_FALSE(SimBoards().Config(sfHighEasy).Installed);  // no section: not installed
    EXPECT_FALSE(SimBoards().LoadScenario(folder.File("missing.ini")));

    // The shipped scenario: four channels per family, versions the station accepts.
    ASSERT_TRUE(SimBoards().LoadScenario(std::string(TERVO_RESOURCES_DIR) + "/Ini/boards.ini"));
    for (TSimFamily f : {sfHighEasy, sfJinpeng, sfHawell, sfHikvision}) {
        auto c = SimBoards().Config(f);
        ASSERT_EQ(c.Boards.size(), 1u);
        EXPECT_EQ(c.Boards[0].Channels, 4);
        // The version can be asked without initialising the family first.
        EXPECT_TRUE(VersionAccepted(f)) << f;
    }
    EXPECT_TRUE(SimBoards().RealTime());
    // The shipped scenario switched real time on; it is switched off again before the test ends.
    SimBoards().SetRealTime(false);
}

TEST_F(BoardsBringUp, CallLogKeepsOrderOfShutDown) {
    ASSERT_EQ(SetDefaultVideoStandard(2), 0);
    // A refused call is logged as well, so it appears in the expected list below.
    EXPECT_NE(SetDefaultVideoStandard(3), 0);
    ASSERT_EQ(InitDSPs(), 4);
    int dummy = 0;
    // The plus turns the lambda into a plain function pointer, which is possible only because it
    // captures nothing.
    auto cb = +[](int, void*, uint32_t, uint32_t, void*) { return 0; };
    ASSERT_EQ(RegisterStreamDirectReadCallback(cb, &dummy), 0);
    const int h = ChannelOpen(0);
    ASSERT_EQ(RegisterDrawFun(0, +[](int, void*, void*) {}, &dummy), 0);
    StopRegisterDrawFun(0);
    ChannelClose(h);
    // Removes the callback but still passes the context, hence "(nil, set)" in the log.
    RegisterStreamDirectReadCallback(nullptr, &dummy);
    DeInitDSPs();
    // Pointers are logged as set or nil, so the text does not depend on addresses. Only the handle
    // is known at run time and has to be put in.
    const std::vector<std::string> expect = {
        "SetDefaultVideoStandard(2)", "SetDefaultVideoStandard(3)", "InitDSPs()",
        "RegisterStreamDirectReadCallback(set, set)", "ChannelOpen(0)", "RegisterDrawFun(0, set, set)",
        "StopRegisterDrawFun(0)", "ChannelClose(" + std::to_string(h) + ")",
        "RegisterStreamDirectReadCallback(nil, set)", "DeInitDSPs()"};
    // Compares the whole log, so an extra, missing or misplaced call fails.
    EXPECT_EQ(SimBoards().Calls(sfHikvision), expect);
    EXPECT_TRUE(SimBoards().Calls(sfHawell).empty());
}
