// The engine's playback feed into a recording fake player, and the record counts and
// searches over the recorded chains.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "EngineTestSupport.h"
#include "archive/RecordName.h"
#include "channels/TChannelArchive.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

using rtl::TDateTime;
using namespace std::chrono_literals;

constexpr int32_t kBuffer = 5120000;
// 5120000 / 20 = 256000 bytes. In the byte-bound case the test takes the player as full once no
// more than this much room is left.
constexpr int32_t kChunk = kBuffer / 20;

// A channel with a player that keeps what it is fed: pictures queue until the test shows them.
class TFakePlayChannel : public TFakeRecordChannel {
public:
    TFakePlayChannel(int32_t number, int32_t place, int32_t ringSize = 4000000)
        : TFakeRecordChannel(number, ringSize, 100000), fPlace(place) {}
    int32_t Place() override { return fPlace; }
    // Atomic because the engine reads it while the test changes it. In these tests 2 lets the slot
    // be fed, and 0 keeps a started slot without pictures.
    uint8_t PlayState() override { return fPlayState.load(); }
    int32_t PlayBufferSize() override { return kBuffer; }
    int32_t FedFrames() override { return fFed.load(); }
    int32_t ShownFrames() override { return fShown.load(); }
    TDateTime PlayEnd() override { return fPlayEnd; }
    // Returns the room left after taking a frame, or the room as a negative number when nothing
    // was taken. With 5000000 bytes queued the room is 120000: a frame of 40000 returns 80000,
    // while one of 200000 is refused with -120000.
    int32_t PlayBackInput(const void* data, uint16_t kind, TDateTime time, int32_t size) override {
        std::lock_guard<std::mutex> l(fLock);
        // A negative size tells the end of the feed. It is tested first, so neither the data nor
        // the room matters for it.
        if (size < 0) {
            fEnded = true;
            return 0;
        }
        const int32_t room = kBuffer - fQueuedBytes;
        if (!data) return -room;
        // A frame that fits exactly is taken and returns 0. A refusal is counted, since the feed
        // is expected to ask for the room first.
        if (size > room) {
            ++fRefused;
            return -room;
        }
        TReadFrame f{kind, size, time, 0, 0, true};
        // The payload begins with the channel number and the serial, four bytes each, so data must
        // hold at least eight bytes. memcpy reads them without needing alignment.
        std::memcpy(&f.Channel, data, 4);
        std::memcpy(&f.Serial, static_cast<const uint8_t*>(data) + 4, 4);
        fFrames.push_back(f);
        fQueuedBytes += size;
        // Only main video pictures count as fed; other kinds still use up bytes of the buffer.
        if (IsMainVideo(kind)) ++fFed;
        fMaxQueued = std::max(fMaxQueued, fFed.load() - fShown.load());
        ++fCalls;
        return kBuffer - fQueuedBytes;
    }
    // Shows everything at once: fed equals shown and the buffer is empty, so the feed may go on.
    // It takes fLock itself, so a caller must not hold it.
    void ShowAll() {
        std::lock_guard<std::mutex> l(fLock);
        fShown.store(fFed.load());
        fQueuedBytes = 0;
    }

    int32_t fPlace;
    std::atomic<uint8_t> fPlayState{2};
    std::atomic<int32_t> fFed{0}, fShown{0};
    std::atomic<int> fCalls{0};
    // Neither atomic nor locked, so the tests set it before they start playback.
    TDateTime fPlayEnd = 0;
    std::mutex fLock;
    int32_t fQueuedBytes = 0;
    int32_t fMaxQueued = 0;
    int fRefused = 0;
    bool fEnded = false;
    std::vector<TReadFrame> fFrames;
};

// A records view that keeps the records added; full at Limit entries.
class TCollectView : public TChannelRecordsView {
public:
    TDateTime PeriodFrom() const override { return from; }
    TDateTime PeriodTo() const override { return to; }
    bool SetPeriod(TDateTime f, TDateTime t) override {
        from = f;
        to = t;
        return true;
    }
    int32_t AddChannel(int32_t place, const std::string&) override { return place; }
    bool RemoveChannel(int32_t) override { return true; }
    TChannelPanel* GetChannelPanel(int32_t) override { return nullptr; }
    bool AddRecordInfo(int32_t place, uint16_t kind, TDateTime begin, TDateTime end, const std::string& name,
                       uint32_t size, TRecordEntry& entry) override {
        // Tested before adding, so exactly limit entries are kept. The overflow is thrown, not
        // returned, to show how the search deals with it.
        if (static_cast<int>(entries.size()) == limit)
            throw rtl::Exception(rtl::Format("Reccord info (Channel=%d,Count=%d) overflow", place, limit));
        entry.Kind = kind;
        entry.Begin = begin;
        entry.End = end;
        entry.Size = size;
        entry.Name = name;
        entries.push_back(entry);
        return true;
    }
    bool FindRecordAt(int32_t, TDateTime&, TRecordEntry&, int32_t) override { return false; }
    // The default period is the whole of 1 May 2024, from midnight to midnight. A search takes its
    // period from the view.
    TDateTime from = rtl::EncodeDateTime(2024, 5, 1, 0, 0, 0, 0);
    TDateTime to = rtl::EncodeDateTime(2024, 5, 2, 0, 0, 0, 0);
    int limit = 8000;
    std::vector<TRecordEntry> entries;
};

class PlaybackFeedTest : public EngineTest {
protected:
    // Records what the channel's ring holds, then runs the engine.
    void RecordAndRun(TFileStreamSwitch& e) {
        // These passes are driven by the test itself, before Activate lets the engine run on its
        // own.
        for (int i = 0; i < 4; ++i) Pass(e);
        ASSERT_TRUE(e.Activate(true)) << e.StatusText();
    }
    // Polls every 2 ms until f holds or the limit has passed. f is called at least once and takes
    // any lock it needs itself, so that the engine can work during the sleeps.
    template <class F>
    static bool WaitFor(F&& f, std::chrono::milliseconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!f()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
};

}  // namespace

TEST_F(PlaybackFeedTest, TheFeedKeepsThePlayerFullWithinItsLimitsAndEndsWithTheLastFrameThreeTimes) {
    struct Case {
        int frameSize;
        bool countBound;  // 250 pictures fill the player before its buffer does
        const char* disk;
    };
    // At 2000 bytes, 250 pictures need only 500000 bytes, so the count stops the feed. At 40000
    // bytes the buffer is full after 5120000 / 40000 = 128 pictures, so the bytes stop it first.
    for (const Case c : {Case{2000, true, "E"}, Case{40000, false, "F"}}) {
        SCOPED_TRACE(c.frameSize);
        auto e = MakeEngine(c.disk, 4);
        // The ring is far above the default because all pictures are fed before the first pass: 19
        // * 25 * 40000 = 19000000 bytes.
        TFakePlayChannel ch(0, 0, 48000000);
        Attach(*e, ch);
        ch.Feed(19, c.frameSize);
        RecordAndRun(*e);
        TCollectView view;
        ASSERT_TRUE(e->SearchRecords(0, &view, nullptr, nullptr));
        ASSERT_EQ(view.entries.size(), 1u);
        const TRecordEntry entry = view.entries[0];
        // Five seconds past the record's end, so the time given to the closing pictures cannot be
        // mistaken for a recorded one.
        ch.fPlayEnd = rtl::IncSecond(entry.End, 5);
        ASSERT_TRUE(e->StartPlayback(0, entry, entry.Begin));
        EXPECT_EQ(e->PlaybackSlotCount(), 1);
        int stalls = 0;
        for (;;) {
            // The feed fills the player to its limits (or ends the record), then waits.
            ASSERT_TRUE(WaitFor([&] {
                std::lock_guard<std::mutex> l(ch.fLock);
                return ch.fEnded || (c.countBound ? ch.fFed.load() - ch.fShown.load() == 250
                                                  : ch.fQueuedBytes >= kBuffer - kChunk);
            })) << ch.fFed.load() << " " << ch.fQueuedBytes;
            // Gives a feed that does not stop at its limit time to overrun it; fMaxQueued and
            // fRefused would then show it.
            std::this_thread::sleep_for(30ms);
            std::lock_guard<std::mutex> l(ch.fLock);
            if (ch.fEnded) break;
            ++stalls;
            // Does what ShowAll does, by hand: fLock is already held here, and locking a
            // std::mutex twice in one thread is not allowed.
            ch.fShown.store(ch.fFed.load());
            ch.fQueuedBytes = 0;
        }
        // 475 pictures do not fit into the player at once, so the feed must have waited at a limit
        // at least once.
        EXPECT_GE(stalls, 1);
        EXPECT_LE(ch.fMaxQueued, 250);
        EXPECT_EQ(ch.fRefused, 0);
        // Every recorded picture once, in order, of this channel; the last three times at
        // the end of the record the channel plays.
        const size_t n = ch.fFrames.size();
        // 19 seconds of 25 pictures make 475, and the last one is fed two more times: 477 in all.
        ASSERT_EQ(n, 19u * 25 + 2);
        for (size_t i = 0; i + 2 < n; ++i) {
            EXPECT_EQ(ch.fFrames[i].Serial, static_cast<int32_t>(i));
            EXPECT_EQ(ch.fFrames[i].Channel, 0);
        }
        // Entries 474 to 476 all carry serial 474 and the play end as their time.
        for (size_t i = n - 3; i < n; ++i) {
            EXPECT_EQ(ch.fFrames[i].Serial, static_cast<int32_t>(n - 3));
            EXPECT_EQ(ch.fFrames[i].Time, ch.fPlayEnd);
        }
        EXPECT_EQ(e->PlaybackSlotCount(), 0);
        // The engine goes first, because it may still use the channel, which lives on this test's
        // stack.
        e.reset();
        fChannels.Remove(&ch);
    }
}

TEST_F(PlaybackFeedTest, AStartBetweenTwoSequencesOfTheRecordPlaysFromTheLaterOne) {
    auto e = MakeEngine("E", 4);
    TFakePlayChannel ch(0, 0);
    // Nothing is fed until a case sets the state to 2.
    ch.fPlayState = 0;
    Attach(*e, ch);
    ch.Feed(4);
    RecordAndRun(*e);
    TCollectView view;
    ASSERT_TRUE(e->SearchRecords(0, &view, nullptr, nullptr));
    ASSERT_EQ(view.entries.size(), 1u);
    const TRecordEntry entry = view.entries[0];
    ch.fPlayEnd = entry.End;
    // A group of 25 pictures a second; its last picture lies 960 ms after its first.
    struct Case {
        int atMs;
        int32_t firstSerial;
    };
    // Pictures lie 40 ms apart. A start at 500 goes back to the group's first picture, serial 0,
    // and 960 still meets the last picture of that group. From 961 to 999 the time falls between
    // two groups, so the later one is played, from serial 25. 2990 lies after the third group's
    // last picture at 2960 and gives serial 75.
    for (const Case c : {Case{0, 0}, Case{500, 0}, Case{960, 0}, Case{961, 25}, Case{980, 25}, Case{999, 25},
                         Case{1000, 25}, Case{2990, 75}}) {
        SCOPED_TRACE(c.atMs);
        {
            // Clears the last case's pictures before the state allows feeding again, so front()
            // below belongs to this start. The scope ends before ShowAll, which takes the same
            // lock.
            std::lock_guard<std::mutex> l(ch.fLock);
            ch.fFrames.clear();
            ch.fEnded = false;
        }
        ch.ShowAll();
        ch.fPlayState = 2;
        ASSERT_TRUE(e->StartPlayback(0, entry, rtl::IncMilliSecond(entry.Begin, c.atMs)));
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> l(ch.fLock);
            return !ch.fFrames.empty();
        }));
        ch.fPlayState = 0;
        // The short record may have been fed to its end already, which frees the slot and leaves
        // nothing to stop.
        EXPECT_TRUE(e->StopPlayback(0) || e->PlaybackSlotCount() == 0);
        std::lock_guard<std::mutex> l(ch.fLock);
        EXPECT_EQ(ch.fFrames.front().Serial, c.firstSerial);
        EXPECT_EQ(ch.fFrames.front().Channel, 0);
    }
    e.reset();
    fChannels.Remove(&ch);
}

TEST_F(PlaybackFeedTest, StartsAreRefusedOutsideTheRecordReuseTheChannelsSlotAndStopAtSixteen) {
    auto e = MakeEngine("E", 4);
    TFakePlayChannel ch(0, 0);
    ch.fPlayState = 0;  // started, not fed
    Attach(*e, ch);
    ch.Feed(4);
    RecordAndRun(*e);
    TCollectView view;
    ASSERT_TRUE(e->SearchRecords(0, &view, nullptr, nullptr));
    ASSERT_EQ(view.entries.size(), 1u);
    const TRecordEntry entry = view.entries[0];
    // One millisecond before the begin and one second after the end are both refused, and neither
    // takes up a slot.
    EXPECT_FALSE(e->StartPlayback(0, entry, rtl::IncMilliSecond(entry.Begin, -1)));
    EXPECT_FALSE(e->StartPlayback(0, entry, rtl::IncSecond(entry.End, 1)));
    EXPECT_EQ(e->PlaybackSlotCount(), 0);
    TRecordEntry bad = entry;
    // The times are still valid; only the name differs, so the refusal comes from what the name
    // points to.
    bad.Name = "E00000000-0-95";
    EXPECT_FALSE(e->StartPlayback(0, bad, entry.Begin));

    ASSERT_TRUE(e->StartPlayback(0, entry, entry.Begin));
    // A second start for the same place takes over its slot, so the count stays at 1.
    ASSERT_TRUE(e->StartPlayback(0, entry, rtl::IncSecond(entry.Begin, 2)));
    EXPECT_EQ(e->PlaybackSlotCount(), 1);
    std::vector<std::unique_ptr<TFakePlayChannel>> others;
    for (int k = 1; k <= 16; ++k) {
        // All share channel number 0 and so can play the same record, but slots are told apart by
        // place, here 1 to 16.
        others.push_back(std::make_unique<TFakePlayChannel>(0, k));
        others.back()->fPlayState = 0;
        fChannels.Add(others.back().get());
    }
    // With place 0 already playing, fifteen more starts fill the sixteen slots, and place 16 is
    // turned away.
    for (int k = 1; k <= 15; ++k) EXPECT_TRUE(e->StartPlayback(k, entry, entry.Begin)) << k;
    EXPECT_EQ(e->PlaybackSlotCount(), 16);
    EXPECT_FALSE(e->StartPlayback(16, entry, entry.Begin));
    EXPECT_TRUE(e->IsPlayedFile('E', 1));

    // A stop frees the slot also while the engine is paused; a channel leaving frees its own.
    {
        TPauseGuard pause(e.get());
        ASSERT_TRUE(pause.Paused());
        EXPECT_TRUE(e->StopPlayback(3));
        // The first stop has freed the slot, so a second one finds nothing.
        EXPECT_FALSE(e->StopPlayback(3));
    }
    EXPECT_EQ(e->PlaybackSlotCount(), 15);
    // Removing the ring of ch also ends its playback at place 0, taking the count from 15 to 14.
    ASSERT_TRUE(e->RemoveRing(&ch.fRing));
    EXPECT_EQ(e->PlaybackSlotCount(), 14);
    e.reset();
    for (auto& o : others) fChannels.Remove(o.get());
    fChannels.Remove(&ch);
}

TEST_F(PlaybackFeedTest, CountsTellDaysAndPeriodsAndSkipIndexEntriesBelowTheHead) {
    auto e = MakeEngine("E", 4);
    TFakePlayChannel ch(0, 0);
    Attach(*e, ch);
    // 300 groups of pictures 4 s apart: 300 records (the 301st key frame opens the next).
    for (int i = 0; i < 301; ++i) {
        ch.Write(FK_MAIN_KEY, 200);
        ch.fNext = rtl::IncSecond(ch.fNext, 4);
    }
    for (int i = 0; i < 4; ++i) Pass(*e);
    // The channel leaves (its file is closed); an index entry is made to point into the head.
    ASSERT_TRUE(e->RemoveRing(&ch.fRing));
    {
        auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
        ASSERT_TRUE(f->ReadIndexEntry(0));
        // The file head takes up the first 95 bytes, so a group cannot start at 50.
        f->IndexEntry().GroupPos = 50;
        ASSERT_TRUE(f->WriteIndexEntry(0));
    }
    ASSERT_TRUE(e->Activate(true));
    const TDateTime day = rtl::EncodeDateTime(2024, 5, 1, 15, 0, 0, 0);
    // Without an end time the call tells whether the day has records: 1 for 300 of them, whatever
    // the hour given.
    EXPECT_EQ(e->CountRecords(0, day, 0), 1);
    EXPECT_EQ(e->CountRecords(0, rtl::EncodeDateTime(2024, 5, 2, 0, 0, 0, 0), 0), 0);
    // With both ends given the records themselves are counted. The result is 300, while the
    // listing below has 299 because it leaves out entry 0.
    EXPECT_EQ(e->CountRecords(0, rtl::EncodeDateTime(2024, 5, 1, 0, 0, 0, 0), rtl::EncodeDateTime(2024, 5, 2, 0, 0, 0, 0)),
              300);
    // A channel number above the range and a channel that never recorded both give 0, not an
    // error.
    EXPECT_EQ(e->CountRecords(2049, day, 0), 0);
    EXPECT_EQ(e->CountRecords(1, day, 0), 0);

    // The entry pointing into the file head is not listed.
    TCollectView view;
    ASSERT_TRUE(e->SearchRecords(0, &view, nullptr, nullptr));
    EXPECT_EQ(view.entries.size(), 299u);
    for (const TRecordEntry& r : view.entries) {
        char disk = 0;
        int64_t pos = 0;
        int32_t index = -1;
        uint32_t number = 0;
        ASSERT_TRUE(ParseRecordName(r.Name.Text(), disk, pos, index, number));
        EXPECT_NE(index, 0);
        EXPECT_GE(pos, 95);
    }
    // A view whose period is empty fails without pausing the engine.
    view.to = view.from;
    EXPECT_FALSE(e->SearchRecords(0, &view, nullptr, nullptr));
    EXPECT_EQ(e->PauseState(), TPauseState::Running);
    e.reset();
    fChannels.Remove(&ch);
}

TEST_F(PlaybackFeedTest, MarkingTestsOnlyTheAskedPlaces) {
    auto e = MakeEngine("E", 6);
    TFakePlayChannel a(0, 0), b(1, 1), c(2, 2);
    Attach(*e, a);
    Attach(*e, b);
    // Channel c is listed but has no ring attached, so it has a place and no records.
    fChannels.Add(&c);
    a.Feed(2);
    b.Feed(2);
    RecordAndRun(*e);
    std::string mask = "?-?";
    // One character for each place: '?' asks, and becomes '+' if the channel has records. Place 1
    // has records but was not asked and stays '-', while place 2 was asked and stays '?' because
    // it has none.
    ASSERT_TRUE(e->MarkChannelsWithRecords(mask));
    EXPECT_EQ(mask, "+-?");
    mask = "???";
    ASSERT_TRUE(e->MarkChannelsWithRecords(mask));
    EXPECT_EQ(mask, "++?");
    mask = "---";
    // Fails when no place is asked, and below when the mask has four characters for three
    // channels.
    EXPECT_FALSE(e->MarkChannelsWithRecords(mask));
    mask = "????";
    EXPECT_FALSE(e->MarkChannelsWithRecords(mask));
    e.reset();
    fChannels.Remove(&a);
    fChannels.Remove(&b);
    fChannels.Remove(&c);
}

namespace {
class TBar : public TProgressBarControl {
public:
    int32_t Min() const override { return 0; }
    int32_t Max() const override { return max; }
    int32_t Position() const override { return pos; }
    void SetMin(int32_t) override {}
    void SetMax(int32_t v) override { max = v; }
    void SetPosition(int32_t v) override {
        // Counts steps back, so that a test can require progress that never falls.
        if (v < pos) ++backwards;
        pos = v;
    }
    int32_t max = 86400, pos = 0;
    int backwards = 0;
};
class TLabel : public TTextControl {
public:
    std::string Text() const override { return text; }
    void SetText(const std::string& t) override {
        text = t;
        ++sets;
    }
    std::string text = "Cam";
    int sets = 0;
};
}  // namespace

TEST_F(PlaybackFeedTest, AFullRecordListEndsTheSearchWithWhatItAddedAndRecordingGoesOn) {
    auto e = MakeEngine("E", 4);
    TFakePlayChannel ch(0, 0);
    Attach(*e, ch);
    // Each key frame closes the record before it, so 8002 of them give more than the 8000 entries
    // the view takes.
    for (int i = 0; i < 8002; ++i) {
        ch.Write(FK_MAIN_KEY, 64);
        ch.fNext = rtl::IncSecond(ch.fNext, 4);
        // A pass after every thousand pictures stores them along the way instead of leaving all
        // 8002 in the ring.
        if (i % 1000 == 999) Pass(*e);
    }
    RecordAndRun(*e);
    TCollectView view;
    TBar bar;
    TLabel label;
    // The view's exception does not fail the search: it ends with the 8000 entries added so far,
    // and the overflow text is left in the status.
    ASSERT_TRUE(e->SearchRecords(0, &view, &label, &bar));
    EXPECT_EQ(view.entries.size(), 8000u);
    EXPECT_NE(e->StatusText().find("Reccord info (Channel=0,Count=8000) overflow"), std::string::npos);
    EXPECT_EQ(label.text, "Cam");  // put back
    // The label is set more than once per record on average, and the last call restores its first
    // text.
    EXPECT_GT(label.sets, 8000);
    EXPECT_EQ(bar.backwards, 0);
    EXPECT_EQ(bar.pos, bar.max);
    // The engine runs on.
    EXPECT_EQ(e->PauseState(), TPauseState::Running);
    const uint64_t passes = e->PassCount();
    // One pass may already have been under way when the count was read, so at least two more are
    // required.
    EXPECT_TRUE(WaitFor([&] { return e->PassCount() > passes + 1; }));
    e.reset();
    fChannels.Remove(&ch);
}

TEST_F(PlaybackFeedTest, APauseThatIsNotReachedInTimeIsGivenUpAndTakenBack) {
    auto e = MakeEngine("E", 4);
    TFakePlayChannel ch(0, 0);
    Attach(*e, ch);
    ch.Feed(1);
    ASSERT_TRUE(e->Activate(true));
    // Another thread keeps the engine lock: the recording pass cannot confirm a pause.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        TEngineLock lock(*e);
        held.store(true);
        while (!release.load()) std::this_thread::sleep_for(1ms);
    });
    // The pause may be asked for only once the lock is really held; otherwise the engine could
    // still confirm it.
    ASSERT_TRUE(WaitFor([&] { return held.load(); }));
    std::this_thread::sleep_for(20ms);  // the engine thread is now waiting for the lock
    {
        TPauseGuard pause(e.get(), 1, 200);
        EXPECT_FALSE(pause.Paused());
    }
    // Checked while the holder still has the engine lock, so taking the request back must not
    // depend on getting that lock.
    EXPECT_EQ(e->PauseState(), TPauseState::Running);  // the request is taken back
    // Must come before join: the holder waits for this flag and gives up the engine lock only when
    // its function ends.
    release.store(true);
    holder.join();
    // With the lock free the pause is reached as before.
    {
        TPauseGuard pause(e.get(), 1, 10000);
        EXPECT_TRUE(pause.Paused());
    }
    EXPECT_EQ(e->PauseState(), TPauseState::Running);
    e.reset();
    fChannels.Remove(&ch);
}
