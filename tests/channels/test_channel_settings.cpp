// Picture parameters, the resolution table and the channel's settings section.
#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "DecoderPortFake.h"
#include "channels/TVideoParam.h"
#include "platform/rtl/Format.h"

namespace {

// Checks how picture parameters, names, schedule numbers, PTZ text and software-motion settings
// pass between a channel and its section in gMemRegistry. SetUp registers the channel on section 0
// and opens it, because setters keep a value only if the channel accepts it. Loading sends picture
// values through those same setters, while saving writes just the groups named in its bit mask.
// Tests prepare keys or fields, run one load or save, and compare the other side.
class ChannelSettings : public TChannelFixture {
protected:
    void SetUp() override {
        TChannelFixture::SetUp();
        gMemRegistry->WriteString("Channel 0000", "HID", "HID-A");
        ch = TVAC_Abstract::Create<TTestChannel>("HID-A");
        ASSERT_EQ(ch->RegisterChannel(), 0);
        ch->FakeOpen();
        // The range is 0 to 255, the current value 128 and the default 100, and the parameter is
        // supported. Value and default differ on purpose: 128 afterwards means the old value was
        // kept, 100 means the default was used.
        for (auto& p : ch->fVideoParams) p = TVideoParam{0, 255, 128, 100, 1};
    }
    void TearDown() override {
        // The channel goes before the base fixture is torn down. Left to the member's destructor,
        // it would outlive TearDown.
        ch.reset();
        TChannelFixture::TearDown();
    }
    std::string Value(const char* key) { return gMemRegistry->ReadString("Channel 0000", key, "<none>"); }

    std::unique_ptr<TTestChannel> ch;
};

TEST(Resolutions, TableRows) {
    struct Row {
        int code;
        const char* name;
        int w, h, analog, nw, nh;
    };
    // In these rows just the analog entries carry an NTSC size; the others have 0 there. Code 10
    // is a placeholder with no picture size.
    const Row rows[] = {{0, "not", 0, 0, 0, 0, 0},          {6, "HD1", 352, 576, 1, 528, 480},
                        {9, "960H", 926, 576, 1, 926, 480}, {10, "Res 2", 0, 0, 0, 0, 0},
                        {16, "QQVGA", 160, 128, 0, 0, 0},   {17, "SVGA", 800, 592, 0, 0, 0},
                        {24, "1080P", 1920, 1080, 0, 0, 0}, {30, "5.0M", 3744, 1408, 0, 0, 0}};
    for (const auto& r : rows) {
        const TResolutionInfo& i = Resolutions[r.code];
        EXPECT_EQ(i.Code, r.code);
        EXPECT_STREQ(i.Name, r.name);
        EXPECT_EQ(i.Width, r.w) << r.name;
        EXPECT_EQ(i.Height, r.h) << r.name;
        EXPECT_EQ(i.Analog, r.analog) << r.name;
        EXPECT_EQ(i.NTSCWidth, r.nw) << r.name;
        EXPECT_EQ(i.NTSCHeight, r.nh) << r.name;
    }
    // Code must equal the row's index, since callers look a resolution up by using its code as the
    // subscript.
    for (int c = 0; c < ResolutionCount; ++c) EXPECT_EQ(Resolutions[c].Code, c);
}

TEST_F(ChannelSettings, SetterRules) {
    ch->fVideoParams[vpHue].Supported = 0;
    struct Case {
        int index;
        int32_t value;
        int32_t expect;
    } cases[] = {
        {vpBrightness, 200, 200},  // stored and applied
        {vpContrast, 300, 128},    // outside the range
        {vpContrast, -1, 128},
        {vpHue, 50, 128},          // unsupported
        {vpSharpVertical, 255, 255},
    };
    // The cases share one channel, so a refused value must leave what was there before: contrast
    // is still 128 after both 300 and -1. The range ends are allowed, as 255 shows.
    for (const auto& c : cases) {
        ch->SetVideoParam(c.index, c.value);
        EXPECT_EQ(ch->fVideoParams[c.index].Value, c.expect) << c.index << " " << c.value;
    }
    // A channel that refuses the value keeps the old one.
    ch->Close();
    ch->SetGain(10);
    EXPECT_EQ(ch->fVideoParams[vpGain].Value, 128);
}

TEST_F(ChannelSettings, ApplyClampsAndReportsCorrections) {
    // Writing Value directly goes round the setter's range check, which is how out-of-range values
    // get in here.
    ch->fVideoParams[vpSaturation].Value = 400;
    ch->fVideoParams[vpGain].Value = -4;
    // False means that something had to be corrected: 400 becomes 255 and -4 becomes 0. The second
    // call finds all values in range and answers true.
    EXPECT_FALSE(ch->ApplyVideoParams());
    EXPECT_EQ(ch->fVideoParams[vpSaturation].Value, 255);
    EXPECT_EQ(ch->fVideoParams[vpGain].Value, 0);
    EXPECT_TRUE(ch->ApplyVideoParams());
}

TEST_F(ChannelSettings, LoadKeepsRefusedValueAndLoadsTheRest) {
    gMemRegistry->WriteInteger("Channel 0000", "Brightness", 300);
    gMemRegistry->WriteInteger("Channel 0000", "Saturation", 40);
    gMemRegistry->WriteString("Channel 0000", "Caption", "Gate");
    // The name is read from Caption, so a different SysName must have no effect on fName.
    gMemRegistry->WriteString("Channel 0000", "SysName", "ignored");
    gMemRegistry->WriteInteger("Channel 0000", "SchID", 1234);
    gMemRegistry->WriteInteger("Channel 0000", "SchIDPr", 99);
    gMemRegistry->WriteString("Channel 0000", "PTZLink", "a#b");
    // -1 has all bits set and so asks for every group.
    ASSERT_TRUE(ch->LoadIniParams(-1));
    EXPECT_EQ(ch->fVideoParams[vpBrightness].Value, 128);  // 300 is outside 0..255
    EXPECT_EQ(ch->fVideoParams[vpSaturation].Value, 40);
    EXPECT_EQ(ch->fVideoParams[vpContrast].Value, 100);  // missing key: Default through the setter
    EXPECT_EQ(ch->fName, "Gate");
    EXPECT_EQ(ch->fSchID, 1234);
    EXPECT_EQ(ch->fSchIDPr, 99);
    EXPECT_EQ(ch->fPTZLink, "a#b");
    // The missing section sets every value to its default directly.
    ch->fIniIndex = 5;
    ch->fVideoParams[vpHue].Value = 3;
    EXPECT_TRUE(ch->LoadIniParams(-1));
    EXPECT_EQ(ch->fVideoParams[vpHue].Value, 100);
}

TEST_F(ChannelSettings, SaveGroupsAndMissingSection) {
    // An unsupported parameter is left out of the section altogether, so "Hue" must read as
    // missing and not as 128.
    ch->fVideoParams[vpHue].Supported = 0;
    ch->fVideoParams[vpBrightness].Value = 77;
    ch->SetCaption("Door");
    ch->fSchID = 5;
    ch->fSchIDPr = 6;
    ch->SetPTZLinkText("x\r\ny");
    ASSERT_TRUE(ch->SaveIniParams(INI_PICTURE | INI_NAMES | INI_SCHEDULE | INI_PTZLINK | INI_PRESENTATION));
    // Reading back after a reload shows that the save reached the file and not just the registry
    // in memory.
    Reload();
    EXPECT_EQ(Value("Brightness"), "77");
    EXPECT_EQ(Value("Hue"), "<none>");
    EXPECT_EQ(Value("SysName"), "Door");
    EXPECT_EQ(Value("Caption"), "Door");
    EXPECT_EQ(Value("SchID"), "5");
    EXPECT_EQ(Value("SchIDPr"), "6");
    EXPECT_EQ(Value("PTZLink"), "x#y");
    // Saving never creates a section.
    ch->fIniIndex = 9;
    EXPECT_TRUE(ch->SaveIniParams(0xFF));
    EXPECT_FALSE(gMemRegistry->KeyExists("Channel 0009"));
}

TEST_F(ChannelSettings, SoftMotionZonesRoundTrip) {
    const std::string s = "Channel 0000";
    // The count decides which zone keys are read. Zone 2 has no key but keeps its place as an
    // empty entry, giving "z1##z3", and zone 4 lies above the count and is ignored.
    gMemRegistry->WriteInteger(s, "MDSZoneC", 3);
    gMemRegistry->WriteString(s, "MDSZone01", "z1");
    gMemRegistry->WriteString(s, "MDSZone03", "z3");
    gMemRegistry->WriteString(s, "MDSZone04", "stale");
    gMemRegistry->WriteInteger(s, "MDSMaxF", 9);
    ASSERT_TRUE(ch->LoadIniParams(INI_MOTIONSOFT));
    TVAC_ParamMDSoft p = ch->fMotionSoft->GetParams();
    EXPECT_EQ(p.Zones, "z1##z3");
    EXPECT_EQ(p.ZoneCount, 3);
    EXPECT_EQ(p.MaxF, 9);
    // ObjSize, LimF, MaxS and LimS have no keys, so these are their defaults.
    EXPECT_EQ(p.ObjSize, 12);
    EXPECT_EQ(p.LimF, 6);
    EXPECT_EQ(p.MaxS, 3);
    EXPECT_EQ(p.LimS, 2);

    // Saving while enabled writes every zone up to the count (the empty one too) and removes
    // the keys above it.
    TFakeDecoderPorts ports;
    ports.state = port_state::kWaiting;
    ports.inputResult = -1;
    ports.withDetector = false;
    SetMotionDecoder(&ports);
    // The save looks at the enabled flag to choose between writing the keys and removing them, so
    // the source needs a working port at this point.
    ch->fMotionSoft->SetEnabled(true);
    ASSERT_TRUE(ch->fMotionSoft->Enabled());
    p.ZoneCount = 2;
    // The text before the first '#' is empty, so zone 1 is stored as an empty string and zone 2 as
    // "b".
    p.Zones = "#b";
    ch->fMotionSoft->SetParams(p);
    ASSERT_TRUE(ch->SaveIniParams(INI_MOTIONSOFT));
    EXPECT_EQ(Value("MDSZoneC"), "2");
    EXPECT_EQ(Value("MDSZone01"), "");
    EXPECT_EQ(Value("MDSZone02"), "b");
    EXPECT_EQ(Value("MDSZone03"), "<none>");
    EXPECT_EQ(Value("MDSZone04"), "<none>");
    EXPECT_EQ(Value("MDSMaxF"), "9");

    // Disabled: all 40 software-motion keys go.
    for (int i = 1; i <= 32; ++i) gMemRegistry->WriteString(s, rtl::Format("MDSZone%.2d", i), "q");
    // Disabling gives the port back through the decoder, so it comes before the decoder is unset.
    // The fake is local and must not stay registered after this test.
    ch->fMotionSoft->SetEnabled(false);
    SetMotionDecoder(nullptr);
    ASSERT_TRUE(ch->SaveIniParams(INI_MOTIONSOFT));
    for (const char* k : {"MDSOSz", "MDSMaxF", "MDSLimF", "MDSMaxS", "MDSLimS", "MDSUMsk", "MDSZoneC", "MDSMode",
                          "MDSZone01", "MDSZone32"})
        EXPECT_EQ(Value(k), "<none>") << k;
    // Removal is limited to the group's own keys. Losing HID would cut the section off from its
    // channel.
    EXPECT_EQ(Value("HID"), "HID-A");
}

TEST_F(ChannelSettings, PTZLinkText) {
    // "\r\n" counts as one break, not two; otherwise an empty line would appear between "one" and
    // "two".
    ch->SetPTZLinkText("one\r\ntwo\nthree");
    EXPECT_EQ(ch->fPTZLink, "one#two#three");
    std::string t;
    ch->GetPTZLinkLine(2, t);
    EXPECT_EQ(t, "three");
    // Lines are numbered from 0, so 3 is past the end and gives an empty string.
    ch->GetPTZLinkLine(3, t);
    EXPECT_EQ(t, "");
    ch->GetPTZLinkText(t);
    // Breaks come back as "\r\n" whatever form they were entered in, so the text is normalised and
    // not returned byte for byte.
    EXPECT_EQ(t, "one\r\ntwo\r\nthree");
    // The reversed pair "\n\r" is also one break, and so is a lone "\r".
    ch->SetPTZLinkText("a\n\rb\rc");
    EXPECT_EQ(ch->fPTZLink, "a#b#c");
    ch->SetPTZLinkText("");
    ch->GetPTZLinkLine(0, t);
    EXPECT_EQ(t, "");
}

}  // namespace
