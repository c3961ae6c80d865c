// The recording pass: groups and sequences from the ring, record modes, events with their
// pre- and post-event seconds, sound, full files, recycling and the slot's channel.
#include <fcntl.h>
#include <unistd.h>

#include "EngineTestSupport.h"

using namespace archive;

namespace {

int64_t Ms(rtl::TDateTime t) { return rtl::DateTimeToMs(t); }

}  // namespace

class RecordTest : public EngineTest {
protected:
    // Records with one pass and lets the files go; the groups of file n.
    std::vector<TReadGroup> Finish(std::unique_ptr<TFileStreamSwitch>& e, uint32_t n = 1) {
        e.reset();
        return Groups('E', n);
    }
};

TEST_F(RecordTest, ContinuousRecordingMakesOneGroupWithASequencePerGroupOfPictures) {
    TFakeRecordChannel ch(4);
    ch.fInfo.EnableSound = false;
    auto e = MakeEngine("E", 2);
    Attach(*e, ch);
    ch.Feed(3, 2000, true);  // audio in the ring, sound not recorded
    EXPECT_EQ(Pass(*e), 500);
    EXPECT_TRUE(ch.fState & CHST_RECORDING);
    auto g = Finish(e);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].RecMode, RECMODE_CONTINUOUS);
    ASSERT_EQ(g[0].Sequences.size(), 3u);
    for (const TReadSequence& s : g[0].Sequences) {
        ASSERT_EQ(s.Frames.size(), 25u);
        EXPECT_EQ(s.Frames[0].Type, FK_MAIN_KEY);
        for (size_t k = 1; k < 25; ++k) EXPECT_EQ(s.Frames[k].Type, FK_MAIN_PICTURE);
        for (const TReadFrame& f : s.Frames) EXPECT_TRUE(f.Channel == 4 && f.Whole);
    }
    EXPECT_EQ(HeadOf('E', 1).ChannelID, 4);
}

TEST_F(RecordTest, SoundIsRecordedOnlyWithEnableSound) {
    TFakeRecordChannel ch(4);
    ch.fInfo.EnableSound = true;
    auto e = MakeEngine("E", 1);
    Attach(*e, ch);
    ch.Feed(2, 2000, true);
    Pass(*e);
    auto g = Finish(e);
    ASSERT_EQ(g.size(), 1u);
    for (const TReadSequence& s : g[0].Sequences) {
        int audio = 0;
        for (const TReadFrame& f : s.Frames) audio += f.Type == FK_AUDIO;
        EXPECT_EQ(audio, 25);
        EXPECT_EQ(s.Frames.size(), 50u);
    }
}

TEST_F(RecordTest, AnAlarmStartsAnAlarmGroupAtTheNextKeyFrame) {
    TFakeRecordChannel ch(4);
    ch.fMode = RECMODE_CONTINUOUS | RECMODE_ALARM;
    auto e = MakeEngine("E", 1);
    Attach(*e, ch);
    ch.Feed(2);
    Pass(*e);
    ch.fAlarm.BeginEvent(ch.fFrameTime);
    ch.Feed(2);
    Pass(*e);
    auto g = Finish(e);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].RecMode, RECMODE_CONTINUOUS);
    EXPECT_EQ(g[0].Sequences.size(), 2u);
    EXPECT_EQ(g[1].RecMode, RECMODE_ALARM);
    EXPECT_EQ(g[1].Sequences.size(), 2u);
}

TEST_F(RecordTest, AGapOfMoreThanThreeSecondsStartsANewGroup) {
    struct {
        int gapMs;
        size_t groups;
    } cases[] = {{2500, 1}, {3500, 2}};
    for (auto c : cases) {
        std::filesystem::remove_all(fFolder.Path() + "E/TervolanixDB");
        TFakeRecordChannel ch(4);
        auto e = MakeEngine("E", 1);
        Attach(*e, ch);
        ch.Feed(1);
        ch.fKeyOpen = false;  // the closing key frame is dropped from view: restart after the gap
        Pass(*e);
        ch.fNext = rtl::IncMilliSecond(ch.fNext, c.gapMs - 40);
        ch.Feed(1);
        ch.Feed(1);
        Pass(*e);
        auto g = Finish(e);
        EXPECT_EQ(g.size(), c.groups) << c.gapMs;
        fChannels.Remove(&ch);
    }
}

TEST_F(RecordTest, AnAlarmRecordsFromTimeBeforeAndOnUntilTimeAfter) {
    TFakeRecordChannel ch(4);
    ch.fMode = RECMODE_ALARM;
    ch.fInfo.TimeBefore = 5;
    ch.fInfo.TimeAfter = 3;
    auto e = MakeEngine("E", 1);
    Attach(*e, ch);
    ch.Feed(12);
    Pass(*e);  // no event: nothing recorded
    EXPECT_FALSE(ch.fState & CHST_RECORDING);
    const rtl::TDateTime begin = rtl::IncSecond(ch.fNext, -2);  // second 10 of the stream
    const rtl::TDateTime start = rtl::EncodeDateTime(2024, 5, 1, 12, 0, 0, 0);
    ch.fAlarm.BeginEvent(begin);
    Pass(*e);
    EXPECT_TRUE(ch.fState & CHST_RECORDING);
    ch.fAlarm.EndEvent(ch.fFrameTime);
    const rtl::TDateTime lastEvent = ch.fFrameTime;
    ch.Feed(2);  // within TimeAfter
    Pass(*e);
    EXPECT_TRUE(ch.fState & CHST_RECORDING);
    ch.Feed(3);  // frame time now past last time + TimeAfter + hold
    Pass(*e);
    EXPECT_FALSE(ch.fState & CHST_RECORDING);
    auto g = Finish(e);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].RecMode, RECMODE_ALARM);
    // From the group that covers begin - 5 s (second 5) to the end of the hold.
    EXPECT_EQ(Ms(g[0].Sequences.front().Frames[0].Time), Ms(start) + 5000);
    EXPECT_EQ(g[0].Sequences.size(), 7u + 2u);
    EXPECT_GT(Ms(g[0].End), Ms(lastEvent));
}

TEST_F(RecordTest, AnActiveSoftwareMotionEventRecordsAsMotion) {
    TFakeRecordChannel ch(4);
    ch.fMode = RECMODE_MOTION;
    auto e = MakeEngine("E", 1);
    Attach(*e, ch);
    ch.fSoft.BeginEvent(ch.fNext);  // the board's motion event stays quiet
    ch.Feed(2);
    Pass(*e);
    EXPECT_TRUE(ch.fState & CHST_RECORDING);
    auto g = Finish(e);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].RecMode, RECMODE_MOTION);
}

TEST_F(RecordTest, ManualSwitchRecordsUnderManualMode) {
    TFakeRecordChannel ch(4);
    ch.fMode = RECMODE_MANUAL;
    auto e = MakeEngine("E", 1);
    Attach(*e, ch);
    ch.Feed(1);
    Pass(*e);
    EXPECT_FALSE(ch.fState & CHST_RECORDING);
    fChannels.SetManualRecording(true);
    ch.Feed(1);
    Pass(*e);
    EXPECT_TRUE(ch.fState & CHST_RECORDING);
    EXPECT_TRUE(ch.fManual.IsActive());
    ch.Feed(2);  // pictures after the switch went on
    Pass(*e);
    fChannels.SetManualRecording(false);
    ch.Feed(1);
    Pass(*e);
    EXPECT_FALSE(ch.fManual.Enabled());
    EXPECT_FALSE(ch.fState & CHST_RECORDING);
    auto g = Finish(e);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].RecMode, RECMODE_MANUAL);
    EXPECT_EQ(g[0].Sequences.size(), 2u);
}

namespace {

// Makes data file n of disk E (free) channel `channel`'s only file holding one group whose
// single frame leaves `freeBytes` of free size (the payload is left sparse).
void FillFile(const std::string& real, char disk, uint32_t n, int channel, int64_t freeBytes, rtl::TDateTime t) {
    {
        auto m = TDataMainFileStream::Open(disk, TMainFileMode::Open, false, false);
        ASSERT_TRUE(m->MoveFileToChannel(n, channel));
    }
    auto f = TDataFileStream::Open(disk, n, TDataFileMode::ReadWrite, false);
    ASSERT_NE(f, nullptr);
    const int64_t wo = DATA_FILE_SIZE - 34 - 34 * 1 - 60 - freeBytes;
    const int32_t payload = static_cast<int32_t>(wo - 95 - 34 - 26 - 18);
    uint8_t b[34] = {};
    TDataFrameHead fh{FK_MAIN_KEY, payload, t, {}};
    TDataSequenceHead sh{1, 18 + payload, t, t};
    TDataGroupHead gh{RECMODE_CONTINUOUS, 26 + int64_t(sh.SeqSize), t, t};
    TDataGroupIndexEntry ix{RECMODE_CONTINUOUS, 95, gh.Size, t, t};
    f->Destroy();
    int fd = ::open(real.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    PackGroupHead(gh, b);
    ASSERT_EQ(::pwrite(fd, b, 34, 95), 34);
    PackSequenceHead(sh, b);
    ASSERT_EQ(::pwrite(fd, b, 26, 129), 26);
    PackFrameHead(fh, b);
    ASSERT_EQ(::pwrite(fd, b, 18, 155), 18);
    PackIndexEntry(ix, b);
    ASSERT_EQ(::pwrite(fd, b, 34, DATA_FILE_SIZE - 34), 34);
    ::close(fd);
    auto g = TDataFileStream::Open(disk, n, TDataFileMode::ReadWrite, false);
    g->Head().WriteOffset = wo;
    g->Head().GroupCount = 1;
    g->Head().DTBegin = g->Head().DTEnd = t;
    ASSERT_TRUE(g->WriteHead());
    ASSERT_EQ(g->FreeSize(), freeBytes);
}

}  // namespace

TEST_F(RecordTest, AGroupThatDoesNotFitWithItsFrameHeadsGoesWholeIntoTheNextFile) {
    TFakeRecordChannel ch(4);
    auto e = MakeEngine("E", 2);
    e.reset();
    // 25 frames of 20,000 bytes: 500,000 payload bytes plus 450 bytes of frame heads.
    // With 500,100 bytes free the payload alone would fit.
    FillFile(os::MapDrivePath(ArchiveFileName('E', 1)), 'E', 1, 4, 500100, ch.fNext);
    e = std::make_unique<TFileStreamSwitch>("E", "", "E");
    ASSERT_TRUE(e->Activate(false));
    e->SetChannels(&fChannels);
    Attach(*e, ch);
    ch.Feed(1, 20000);
    Pass(*e);
    ASSERT_NE(e->SlotFile(0), nullptr);
    EXPECT_EQ(e->SlotFile(0)->Number(), 2u);
    e.reset();
    EXPECT_TRUE(HeadOf('E', 1).Status & DATA_STATUS_FULL);
    EXPECT_EQ(HeadOf('E', 1).GroupCount, 1);
    auto g = Groups('E', 2);
    ASSERT_EQ(g.size(), 1u);
    ASSERT_EQ(g[0].Sequences.size(), 1u);
    EXPECT_EQ(g[0].Sequences[0].Frames.size(), 25u);
    EXPECT_EQ(HeadOf('E', 1).LinkNextN, 2u);  // the chain goes on in file 2
}

TEST_F(RecordTest, RecyclingTakesTheOldestChainHeadThatIsFreeToTake) {
    auto e = MakeEngine("E", 4);
    e.reset();
    // File 1: channel 5, ends at +100 s (the one to take). File 2: channel 6, older but
    // kept (Undelete). File 3: channel 9's only file, oldest, channel 9 is live. File 4:
    // channel 8, exported.
    struct {
        uint32_t file;
        int channel;
        int endSeconds;
        uint16_t status;
    } files[] = {{1, 5, 100, 0}, {2, 6, 50, DATA_STATUS_UNDELETE}, {3, 9, 10, 0}, {4, 8, 5, 0}};
    for (auto f : files) {
        {
            auto m = TDataMainFileStream::Open('E', TMainFileMode::Open, false, false);
            ASSERT_TRUE(m->MoveFileToChannel(f.file, f.channel));
            TChannelFileLink* l = m->Link(f.channel);
            l->BeginTime = rtl::IncSecond(fNow, f.endSeconds - 1);
            l->EndTime = rtl::IncSecond(fNow, f.endSeconds);
            ASSERT_TRUE(m->WriteMain());
        }
        auto d = TDataFileStream::Open('E', f.file, TDataFileMode::ReadWrite, false);
        d->Head().DTBegin = rtl::IncSecond(fNow, f.endSeconds - 1);
        d->Head().DTEnd = rtl::IncSecond(fNow, f.endSeconds);
        d->Head().Status = f.status;
        ASSERT_TRUE(d->WriteHead());
    }
    TFakeRecordChannel live(9);
    fChannels.Add(&live);
    e = std::make_unique<TFileStreamSwitch>("E", "", "E");
    ASSERT_TRUE(e->Activate(false));
    e->SetChannels(&fChannels);
    e->SetExportFile('E', 4);
    uint32_t fileNo = 0;
    char disk = 0;
    EXPECT_EQ(e->AllocateFile(11, 1000, fileNo, disk, TFileStreamSwitch::kAllocContinue),
              TFileStreamSwitch::kAllocRecycled);
    EXPECT_EQ(fileNo, 1u);
    EXPECT_EQ(disk, 'E');
    e.reset();
    EXPECT_EQ(HeadOf('E', 1).ChannelID, 11);
    EXPECT_EQ(LinkOf('E', 5).FirstFile, 0u);
    EXPECT_EQ(LinkOf('E', 6).FirstFile, 2u);
    EXPECT_EQ(LinkOf('E', 9).FirstFile, 3u);
    EXPECT_EQ(LinkOf('E', 8).FirstFile, 4u);
}

TEST_F(RecordTest, ASlotWritesOnlyTheFileOfTheChannelNowAtItsPlace) {
    TFakeRecordChannel ch(4);
    auto e = MakeEngine("E", 3);
    Attach(*e, ch);
    ch.Feed(1);
    Pass(*e);
    ASSERT_EQ(e->SlotFile(0)->Head().ChannelID, 4);
    ch.fNumber = 7;  // another channel took place 0
    ch.Feed(2);
    Pass(*e);
    ASSERT_NE(e->SlotFile(0), nullptr);
    EXPECT_EQ(e->SlotFile(0)->Head().ChannelID, 7);
    EXPECT_EQ(e->SlotFile(0)->Number(), 2u);
    e.reset();
    auto first = Groups('E', 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].Sequences.size(), 1u);  // nothing of channel 7 went into channel 4's file
    EXPECT_EQ(HeadOf('E', 1).ChannelID, 4);
    auto second = Groups('E', 2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].Sequences.size(), 2u);
}

TEST_F(RecordTest, KindZeroRefusesAFileOfAnotherChannel) {
    auto e = MakeEngine("E", 2);
    e.reset();
    {
        auto m = TDataMainFileStream::Open('E', TMainFileMode::Open, false, false);
        ASSERT_TRUE(m->MoveFileToChannel(1, 6));
        m->Link(5)->FirstFile = m->Link(5)->LastFile = 1;  // a damaged entry naming channel 6's file
        ASSERT_TRUE(m->WriteMain());
    }
    e = std::make_unique<TFileStreamSwitch>("E", "", "E");
    ASSERT_TRUE(e->Activate(false));
    uint32_t fileNo = 0;
    char disk = 0;
    EXPECT_EQ(e->AllocateFile(5, 1000, fileNo, disk, TFileStreamSwitch::kAllocContinue), TFileStreamSwitch::kAllocFree);
    EXPECT_EQ(fileNo, 2u);
}

// A channel's data file cut short behind what it wrote keeps its video: at the next start the
// channel's chain still names the file, its sequences are all there, and recording goes on in
// it.
TEST_F(RecordTest, CutShortDataFileStaysInItsChainAndRecordingGoesOn) {
    TFakeRecordChannel ch(4);
    ch.fInfo.EnableSound = false;
    auto e = MakeEngine("E", 4);
    Attach(*e, ch);
    ch.Feed(3);
    EXPECT_EQ(Pass(*e), 500);
    e.reset();
    const uint32_t file = LinkOf('E', 4).FirstFile;
    ASSERT_NE(file, 0u);
    ASSERT_EQ(Groups('E', file).at(0).Sequences.size(), 3u);
    const int64_t written = HeadOf('E', file).WriteOffset;
    ASSERT_EQ(::truncate(os::MapDrivePath(ArchiveFileName('E', file)).c_str(), written + 65536), 0);

    e = std::make_unique<TFileStreamSwitch>("E", "0", "E");
    e->SetSystemDrive('C');
    ASSERT_TRUE(e->Activate(false)) << e->StatusText();
    e->SetChannels(&fChannels);
    ASSERT_GE(e->AddRing(&ch.fRing), 0);
    ch.Feed(2);
    Pass(*e);
    e.reset();
    EXPECT_EQ(LinkOf('E', 4).FirstFile, file);
    EXPECT_EQ(HeadOf('E', file).ChannelID, 4);
    EXPECT_EQ(std::filesystem::file_size(os::MapDrivePath(ArchiveFileName('E', file))), uintmax_t(DATA_FILE_SIZE));
    size_t sequences = 0;
    for (const TReadGroup& g : Groups('E', file))
        for (const TReadSequence& s : g.Sequences) {
            ++sequences;
            for (const TReadFrame& f : s.Frames) EXPECT_TRUE(f.Channel == 4 && f.Whole);
        }
    EXPECT_GE(sequences, 5u);  // the three before the cut, then what the second start recorded
}
