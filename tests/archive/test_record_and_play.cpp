// One channel recorded and played at once: the engine records channel 0's H.264 while the
// same channel plays its current record through the player library, and the window asks the
// engine for counts meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "EngineTestSupport.h"
#include "channels/ChannelTestSupport.h"
#include "channels/TChannelArchive.h"
#include "platform/player/h264play.h"
#include "platform/video/TH264TestPattern.h"
#include "platform/video/TVideoSurface.h"

namespace {

using rtl::TDateTime;
using namespace std::chrono_literals;

// The channel's frames as the engine's feed hands them on, checked against the pattern.
class TCheckedChannel : public TTestChannel {
public:
    // Pictures are keyed by their whole contents, so a fed buffer is recognised by its bytes alone
    // and one changed byte makes it unknown. The stored index is the picture's place in the loop;
    // of two identical pictures the later index would win.
    TCheckedChannel(TFileStreamSwitch& engine, const video::TH264PacketList& packets) : fEngine(engine) {
        for (size_t i = 0; i < packets.size(); ++i) fIndexOf[packets[i].data] = static_cast<int>(i);
        fLoop = static_cast<int>(packets.size());
    }
    int32_t PlayBackInput(const void* data, uint16_t kind, TDateTime time, int32_t size) override {
        // A call without data is passed on uncounted. The lock ends with this block, so the base
        // class takes the input after fLock is released.
        if (data && size > 0) {
            std::lock_guard<std::mutex> l(fLock);
            // The feed holds the engine lock: the player's lock comes after it.
            if (fEngine.LockCS().OwningThread() != rtl::TThread::CurrentThreadId()) ++fOutsideLock;
            const auto* p = static_cast<const uint8_t*>(data);
            auto it = fIndexOf.find(std::vector<uint8_t>(p, p + size));
            if (it == fIndexOf.end()) {
                ++fBroken;
            } else {
                // In order: the next picture of the loop, or the record's last one again.
                if (fLast >= 0 && it->second != (fLast + 1) % fLoop && it->second != fLast) ++fOutOfOrder;
                // With a loop of 25, picture 24 must be followed by 0, since (24 + 1) % 25 is 0,
                // or by 24 again. fLast moves on even after a miss, so one gap counts once and not
                // again for every picture behind it.
                fLast = it->second;
                ++fFed;
            }
        }
        return TTestChannel::PlayBackInput(data, kind, time, size);
    }
    TFileStreamSwitch& fEngine;
    std::map<std::vector<uint8_t>, int> fIndexOf;
    int fLoop = 0;
    std::mutex fLock;
    int fLast = -1, fFed = 0, fBroken = 0, fOutOfOrder = 0, fOutsideLock = 0;
};

// Records the channel continuously.
class TContinuous : public TVACRecordChannel {
public:
    using TVACRecordChannel::TVACRecordChannel;
    // The entry is only cleared to its defaults: the recording mode comes from GetScheduleFlags.
    bool RecordSchedule(TRecordScheduleInfo& info) override {
        info = {};
        return true;
    }
    uint16_t GetScheduleFlags() override { return RECMODE_CONTINUOUS; }
};

class TPanel : public TChannelPanel {
public:
    // The surface has the size of the test pattern and belongs to the panel, so the panel has to
    // outlive the playback that draws on it.
    TPanel() : fSurface(video::TVideoSurface::Create(320, 240)) {}
    ~TPanel() override { video::TVideoSurface::Destroy(fSurface); }
    TWindowHandle WindowHandle() const override { return fSurface; }
    int fSurface;
};

class TCollect : public TChannelRecordsView {
public:
    // The search period is this single day, so the test's clock has to lie within it for the
    // record to be found.
    TDateTime PeriodFrom() const override { return rtl::EncodeDateTime(2024, 5, 1, 0, 0, 0, 0); }
    TDateTime PeriodTo() const override { return rtl::EncodeDateTime(2024, 5, 2, 0, 0, 0, 0); }
    bool SetPeriod(TDateTime, TDateTime) override { return true; }
    int32_t AddChannel(int32_t place, const std::string&) override { return place; }
    bool RemoveChannel(int32_t) override { return true; }
    TChannelPanel* GetChannelPanel(int32_t) override { return nullptr; }
    // The record goes back to the caller through entry and is also kept as a copy, which the test
    // can play after the search has finished.
    bool AddRecordInfo(int32_t, uint16_t kind, TDateTime begin, TDateTime end, const std::string& name, uint32_t size,
                       TRecordEntry& entry) override {
        entry.Kind = kind;
        entry.Begin = begin;
        entry.End = end;
        entry.Size = size;
        entry.Name = name;
        entries.push_back(entry);
        return true;
    }
    bool FindRecordAt(int32_t, TDateTime&, TRecordEntry&, int32_t) override { return false; }
    std::vector<TRecordEntry> entries;
};

class RecordAndPlayTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        SysHardwareInitialization();
        player::Reset();
    }
    // Undoes SetUp in reverse: the player is reset while the hardware layer is still up.
    void TearDown() override {
        player::Reset();
        SysHardwareFinalization();
        EngineTest::TearDown();
    }
};

}  // namespace

TEST_F(RecordAndPlayTest, AChannelPlaysItsCurrentRecordWhileTheEngineRecordsIt) {
    auto packets = video::TH264TestPattern::Get(320, 240, 0);
    ASSERT_TRUE(packets && packets->size() >= 25);
    auto e = MakeEngine("E", 4);
    auto ch = TVAC_Abstract::Create<TCheckedChannel>(*e, *packets);
    ch->fIndex = 0;
    ch->fIniIndex = 0;
    ch->fSource = SOURCE_LOCAL;
    ASSERT_TRUE(ch->fFrameBuffer->SetSize(8000000, 200000));
    TContinuous rec(ch.get());
    fChannels.Add(&rec);
    ASSERT_GE(e->AddRing(ch->fFrameBuffer.get()), 0);
    SetChannelArchive(e.get());

    // The camera: the pattern's pictures, 40 ms apart, written by their own thread.
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    TDateTime next = fNow;
    auto writeOne = [&] {
        // The running count picks the picture, so the index stored in fIndexOf and the order of
        // writing agree across the loop's wrap.
        const auto& p = (*packets)[static_cast<size_t>(written.load()) % packets->size()];
        TFrameRecordHead h;
        h.Kind = p.key ? FK_MAIN_KEY : FK_MAIN_PICTURE;
        h.Size = static_cast<int32_t>(p.data.size());
        h.Time = next;
        ch->fFrameBuffer->WriteFrame(p.data.data(), h);
        ch->fFrameTime = next;
        next = rtl::IncMilliSecond(next, 40);
        ++written;
    };
    // Pictures 0 to 75 are stamped 0 to 3000 ms after fNow. With a loop of 25, number 75 is index
    // 0 again.
    for (int i = 0; i < 76; ++i) writeOne();  // three seconds and the next key frame
    ASSERT_TRUE(e->Activate(true)) << e->StatusText();
    // From here on only this thread calls writeOne, so next needs no lock. The sleep equals the
    // step of the time stamps, which keeps recorded time close to real time.
    std::thread camera([&] {
        while (!stop.load()) {
            writeOne();
            std::this_thread::sleep_for(40ms);
        }
    });

    // The current record, played from its begin while the recording goes on.
    std::this_thread::sleep_for(300ms);
    TCollect view;
    ASSERT_TRUE(e->SearchRecords(0, &view, nullptr, nullptr));
    ASSERT_FALSE(view.entries.empty());
    // A copy taken now: its End stays at the value found by the search while the record itself
    // grows.
    const TRecordEntry entry = view.entries.back();
    TPanel panel;
    ASSERT_TRUE(ch->PlayBackPlay(entry, &panel, entry.Begin));
    const int32_t port = ch->fPlayPort;

    // The window counts records meanwhile (each count pauses the engine and resumes it).
    const auto until = std::chrono::steady_clock::now() + 30s;
    // Feeding must have reached its end and the shown pictures must be within two of the fed ones:
    // with 100 fed, 98 shown is enough. The count must stay at 1, so the pauses may not split the
    // recording into several records.
    while (ch->fPlayFedEnd.load() == 0 || ch->fShownFrames.load() + 2 < ch->fFedFrames.load()) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "playback did not end";
        EXPECT_EQ(e->CountRecords(0, fNow, 0), 1);
        std::this_thread::sleep_for(100ms);
    }
    TDateTime t = 0;
    ASSERT_TRUE(ch->GetPlayBackTime(t));
    EXPECT_GE(t, entry.End);
    EXPECT_GT(player::ShownPictures(port), 0u);
    // Checked before PlayBackStop: the engine must have given up the slot by itself once the
    // record was fed.
    EXPECT_EQ(e->PlaybackSlotCount(), 0);
    EXPECT_TRUE(ch->PlayBackStop(true));
    stop.store(true);
    // The thread uses the test's locals by reference, so it has to end before the ring is removed
    // and the engine destroyed.
    camera.join();
    {
        std::lock_guard<std::mutex> l(ch->fLock);
        EXPECT_GT(ch->fFed, 50);
        EXPECT_EQ(ch->fBroken, 0);
        EXPECT_EQ(ch->fOutOfOrder, 0);
        EXPECT_EQ(ch->fOutsideLock, 0);
    }

    // The groups read back whole: every frame one picture of the pattern, in order.
    ASSERT_TRUE(e->RemoveRing(ch->fFrameBuffer.get()));
    // The archive was set as a bare pointer to the engine, so it is cleared before the engine
    // goes. The file is opened for reading only after the engine is gone.
    SetChannelArchive(nullptr);
    e.reset();
    fChannels.Remove(&rec);
    int last = -1, frames = 0;
    auto f = TDataFileStream::Open('E', 1, TDataFileMode::Read, false);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> buf(1 << 20);
    int64_t gpos = -1;
    while (f->NextGroup(gpos)) {
        // Each inner walk starts from the position of the level around it, with -1 as the
        // remainder not yet known; the calls move these cursors on.
        int64_t spos = gpos, srem = -1;
        while (f->NextSequence(spos, srem)) {
            int64_t fpos = spos, frem = -1, n;
            while ((n = f->ReadFrame(fpos, frem, int64_t(buf.size()), buf.data())) > 0) {
                auto it = ch->fIndexOf.find(std::vector<uint8_t>(buf.begin(), buf.begin() + n));
                ASSERT_NE(it, ch->fIndexOf.end()) << "frame " << frames;
                if (last >= 0) {
                    // Stricter than the check during playback: a repeated picture fails here. last
                    // is carried over sequences and groups, so a loss at their borders shows too.
                    EXPECT_EQ(it->second, (last + 1) % ch->fLoop);
                }
                last = it->second;
                ++frames;
            }
        }
    }
    // Only 76 pictures were written before the start, so passing 100 proves that the recording
    // went on while the channel played.
    EXPECT_GT(frames, 100);
}
