// The channel model: construction, state word, settings number, schedule flags, sources.
#include <gtest/gtest.h>

#include <thread>

#include "ChannelTestSupport.h"
#include "core/TSchedule.h"
#include "platform/rtl/Format.h"

namespace {

// Checks what a channel keeps about itself between calls: its defaults, the state word, its
// section number in gMemRegistry, and the flags and source it derives from a schedule. Tests write
// channel fields directly, call one operation, then read the fields or State() back. The state
// word is shared by live event bits and schedule bits, so several tests check that changing one
// group leaves the other alone. RegisterChannel has to come before loading or saving, because both
// depend on the section number it puts in fIniIndex.
class ChannelModel : public TChannelFixture {
protected:
    // The number is padded to four digits, so 3 gives "Channel 0003". Writing HID alone is enough
    // to make a section count as taken in RegisterChannel's search.
    void AddSection(int i, const std::string& hid) {
        gMemRegistry->WriteString(rtl::Format("Channel %.4d", i), "HID", hid);
    }
};

TEST_F(ChannelModel, CreateSetsDefaultsAndEventSources) {
    auto ch = TVAC_Abstract::Create<TTestChannel>("X", 0xFFFFFFFFu);
    EXPECT_EQ(ch->fIndex, -1);
    EXPECT_EQ(ch->fIniIndex, -1);
    EXPECT_EQ(ch->fSDKChannel, -1);
    EXPECT_EQ(ch->fHandle, 0xFFFFFFFFu);
    EXPECT_EQ(ch->fHandle2, 0xFFFFFFFFu);
    EXPECT_EQ(ch->fPlayPort, -1);
    EXPECT_EQ(ch->fAudioPort, -1);
    EXPECT_FALSE(ch->IsOpen());
    EXPECT_EQ(ch->fNoSignalLanguage, 3);
    EXPECT_EQ(ch->fNoDataTicks.load(), -1);
    EXPECT_EQ(ch->fOSDOptions, OSD_DEFAULT);
    EXPECT_EQ(ch->fSourceMask, 1);
    EXPECT_EQ(ch->fSource, SOURCE_NONE);
    // The override must have run exactly once by the time Create returns. A virtual call from the
    // base constructor could not reach an override in a derived class, so this step belongs after
    // construction.
    EXPECT_EQ(ch->initMotionCalls, 1);
    EXPECT_EQ(ch->fMotion->fColumns, 22);
    EXPECT_TRUE(ch->fMotion->Enabled());
    EXPECT_TRUE(ch->fAlarm->Enabled());
    EXPECT_FALSE(ch->fManual->Enabled());
    EXPECT_FALSE(ch->fMotionSoft->Enabled());
    EXPECT_EQ(ch->fMotionSoft->Port(), -1);
    // The channel is a client of its own ring.
    EXPECT_EQ(ch->fFrameBuffer->ClientCount(), 1);
    EXPECT_EQ(ch->fFrameBuffer->ClientPosition(ch.get()), 0);
}

TEST_F(ChannelModel, AbstractOperationRaises) {
    // The local class overrides InitMotionParams alone and can still be created, so the missing
    // operations are reported when called, with EAbstractError, and not by the compiler.
    struct TBare : TVAC_Abstract {
        TBare() : TVAC_Abstract(nullptr, 0) {}
        void InitMotionParams() override {}
    };
    auto ch = TVAC_Abstract::Create<TBare>();
    std::string id;
    EXPECT_THROW(ch->GetHardwareID(id), EAbstractError);
    EXPECT_THROW(ch->ReadStream(), EAbstractError);
    // Without an identifier there is no settings number.
    EXPECT_THROW(ch->RegisterChannel(), EAbstractError);
}

TEST_F(ChannelModel, SetEventBitSetsAndClears) {
    auto ch = TVAC_Abstract::Create<TTestChannel>();
    // SetEventBit merges its argument into the word. CHST_SCHED_ALARM is 0x10 and the other two
    // bits make up 0x10200, which gives 0x10210.
    ch->SetEventBit(CHST_SCHED_ALARM | CHST_RECORDING | CHST_MOTION);
    EXPECT_EQ(ch->State(), 0x10210u);
    // The high bit with $10 clears $10 and nothing else.
    ch->SetEventBit(static_cast<int32_t>(CHST_CLEAR | CHST_SCHED_ALARM));
    // 0x10200 is left. The clear marker itself is an instruction and must not show up in the
    // stored word.
    EXPECT_EQ(ch->State(), CHST_RECORDING | CHST_MOTION);
    ch->SetEventBit(CHST_CLEAR | CHST_MOTION);
    EXPECT_EQ(ch->State(), CHST_RECORDING);
}

TEST_F(ChannelModel, StateBitsFromManyThreadsAreNotLost) {
    auto ch = TVAC_Abstract::Create<TTestChannel>();
    std::vector<std::thread> threads;
    // Each thread owns one bit from 8 to 15, and all of them share one word. A plain read, change
    // and write back could drop a neighbour's update between the two accesses.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const int32_t bit = 1 << (8 + t);
            for (int i = 0; i < 2000; ++i) {
                ch->SetEventBit(bit);
                // The last pass skips the clear, so each thread ends with its bit set and the
                // expected word is bits 8 to 15, 0xFF00.
                if (i != 1999) ch->SetEventBit(static_cast<int32_t>(CHST_CLEAR | static_cast<uint32_t>(bit)));
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ch->State(), 0xFF00u);
}

TEST_F(ChannelModel, RegisterChannelFindsOrTakesSection) {
    AddSection(0, "A");
    AddSection(1, "B");
    AddSection(2, "C");
    AddSection(3, "MINE");
    {
        auto ch = TVAC_Abstract::Create<TTestChannel>("MINE");
        EXPECT_EQ(ch->RegisterChannel(), 3);
        EXPECT_EQ(ch->fIniIndex, 3);
        // Once fIniIndex is set, RegisterChannel returns it without matching the identifier again,
        // so a changed fHid does not move the channel to another section.
        ch->fHid = "OTHER";  // known number is kept
        EXPECT_EQ(ch->RegisterChannel(), 3);
    }
    // The search goes upwards and stops at the first section that is either free or a match.
    // Section 0 holds "A" and section 1 is now empty, so 1 is taken although section 3 still holds
    // "MINE".
    gMemRegistry->EraseSection("Channel 0001");
    auto ch = TVAC_Abstract::Create<TTestChannel>("MINE");
    EXPECT_EQ(ch->RegisterChannel(), 1);
    Reload();  // saved to the file
    EXPECT_EQ(gMemRegistry->ReadString("Channel 0001", "HID", ""), "MINE");
    // Case matters.
    auto other = TVAC_Abstract::Create<TTestChannel>("mine");
    // Sections 0 to 3 now hold "A", "MINE", "C" and "MINE". None equals "mine" exactly, so the
    // first free number is 4.
    EXPECT_EQ(other->RegisterChannel(), 4);
}

TEST_F(ChannelModel, RegisterChannelEmptyIdOrFullTable) {
    // An empty identifier gets no number, and without a number both saving and loading answer
    // false.
    auto empty = TVAC_Abstract::Create<TTestChannel>("");
    EXPECT_EQ(empty->RegisterChannel(), -1);
    EXPECT_EQ(empty->fIniIndex, -1);
    EXPECT_FALSE(empty->SaveIniParams(0xFF));
    EXPECT_FALSE(empty->LoadIniParams(-1));
    // With every section taken by another identifier the search runs out. The channel stays at -1
    // and the last section keeps its owner.
    for (int i = 0; i < MaxChannelSections; ++i) AddSection(i, rtl::Format("H%d", i));
    auto late = TVAC_Abstract::Create<TTestChannel>("NEW");
    EXPECT_EQ(late->RegisterChannel(), -1);
    EXPECT_EQ(late->fIniIndex, -1);
    EXPECT_EQ(gMemRegistry->ReadString("Channel 2047", "HID", ""), "H2047");
}

TEST_F(ChannelModel, ScheduleFlagsFromTheQuarterHourSlot) {
    TScheduleRecord rec;
    rec.ID = 77;
    // Sunday 2024-03-03 10:30:00 is slot 42 of day 0.
    const rtl::TDateTime sunday = rtl::EncodeDateTime(2024, 3, 3, 10, 30, 0, 0);
    ASSERT_EQ(rtl::DayOfWeek(sunday), 1);
    rec.TimeAxis[0][42] = 0x12;
    rec.TimeAxis[0][43] = 0x00;
    rec.TimeAxis[0][44] = 0x21;
    auto ch = TVAC_Abstract::Create<TTestChannel>();
    ch->fSchID = 77;
    ch->fSchedule = &rec;
    EXPECT_EQ(ch->GetScheduleFlags(), 0);  // no frame time yet
    // CHST_MOTION is a live event bit and must survive each schedule update below. CHST_SCHED_NONE
    // must give way as soon as a slot has flags.
    ch->SetEventBit(CHST_MOTION | CHST_SCHED_NONE);
    ch->fFrameTime.store(sunday);
    EXPECT_EQ(ch->GetScheduleFlags(), 0x12);
    EXPECT_EQ(ch->State(), CHST_MOTION | CHST_SCHED_CONTINUOUS | CHST_SCHED_MOTION);
    // 900000 ms is exactly one slot, so this reads slot 43. Its value 0 replaces the earlier
    // schedule bits with CHST_SCHED_NONE.
    ch->fFrameTime.store(rtl::IncMilliSecond(sunday, 15 * 60 * 1000));
    EXPECT_EQ(ch->GetScheduleFlags(), 0);
    EXPECT_EQ(ch->State(), CHST_MOTION | CHST_SCHED_NONE);
    ch->fFrameTime.store(rtl::IncMilliSecond(sunday, 30 * 60 * 1000));
    EXPECT_EQ(ch->GetScheduleFlags(), 0x21);
    EXPECT_EQ(ch->State(), CHST_MOTION | CHST_SCHED_MANUAL | CHST_SCHED_ALARM);
    // No schedule (any id <= 0): 0, state untouched.
    for (int32_t id : {0, -1}) {
        ch->fSchID = id;
        EXPECT_EQ(ch->GetScheduleFlags(), 0);
    }
    EXPECT_EQ(ch->State(), CHST_MOTION | CHST_SCHED_MANUAL | CHST_SCHED_ALARM);
    // The presentation schedule reads its slot without touching the state.
    ch->fSchIDPr = 5;
    ch->fSchedulePr = &rec;
    ch->fFrameTime.store(sunday);
    EXPECT_EQ(ch->GetPresentationFlags(), 0x12);
    EXPECT_EQ(ch->State(), CHST_MOTION | CHST_SCHED_MANUAL | CHST_SCHED_ALARM);
}

TEST_F(ChannelModel, SourceMaskAndSelectSource) {
    auto ch = TVAC_Abstract::Create<TTestChannel>();
    ch->fSourceMask = 3;
    for (int32_t id : {0, -1}) {
        ch->fSchID = id;
        // Without a schedule the lowest bit is taken out of the mask, so 3 becomes 2. That bit
        // stands for the local source, which is why selecting it fails next.
        EXPECT_EQ(ch->GetSourceMask(), 2);
        EXPECT_FALSE(ch->SelectSource(SOURCE_LOCAL));
        EXPECT_EQ(ch->fSource, SOURCE_NONE);
    }
    EXPECT_TRUE(ch->SelectSource(SOURCE_DEVICE));
    EXPECT_EQ(ch->fSource, SOURCE_DEVICE);
    ch->fSchID = 9;
    EXPECT_TRUE(ch->SelectSource(SOURCE_LOCAL));
    EXPECT_EQ(ch->fSource, SOURCE_LOCAL);
    // A refused selection does not keep the previous source: fSource drops from SOURCE_LOCAL to
    // SOURCE_NONE.
    EXPECT_FALSE(ch->SelectSource(SOURCE_DEVICE + 1));
    EXPECT_EQ(ch->fSource, SOURCE_NONE);
}

TEST_F(ChannelModel, OpenCloseResetAndPreviewRestart) {
    auto ch = TVAC_Abstract::Create<TTestChannel>("X", 0xFFFFFFFFu);
    EXPECT_FALSE(ch->Reset());
    EXPECT_FALSE(ch->Open(-1));
    EXPECT_TRUE(ch->Open(2));
    EXPECT_EQ(ch->fSDKChannel, 2);
    ch->FakeOpen();
    EXPECT_TRUE(ch->IsOpen());
    EXPECT_FALSE(ch->Open(3));  // already open
    EXPECT_TRUE(ch->Reset());
    // Both fields are moved off their defaults first, so that the checks after Close show it
    // restoring them.
    ch->fNoSignalLanguage = 1;
    ch->fBoardModel = 5;
    EXPECT_TRUE(ch->Close());
    EXPECT_FALSE(ch->IsOpen());
    EXPECT_EQ(ch->fHandle, 0xFFFFFFFFu);
    EXPECT_EQ(ch->fSDKChannel, -1);
    EXPECT_EQ(ch->fBoardModel, 0u);
    EXPECT_EQ(ch->fNoSignalLanguage, 3);
    EXPECT_FALSE(ch->Close());

    // A new window handle stops and restarts the live view in its mode.
    ch->fPreviewMode = PREVIEW_ON;
    ch->SetWindowHandle(12);
    // The order matters: 0 stops the view on the old window before 16 starts it on the new one.
    // Setting the same handle again adds no calls.
    EXPECT_EQ(ch->previewCalls, (std::vector<uint8_t>{0, 16}));
    EXPECT_EQ(ch->GetWindowHandle(), 12);
    ch->SetWindowHandle(12);
    EXPECT_EQ(ch->previewCalls.size(), 2u);
    // PTZ control clears the moving bit when asked.
    ch->SetEventBit(CHST_PTZ_MOVING);
    // The command itself answers false, yet the moving bit is cleared all the same.
    EXPECT_FALSE(ch->PTZControl(1, true, 0, 0, 0));
    EXPECT_EQ(ch->State() & CHST_PTZ_MOVING, 0u);
}

}  // namespace
