// The recording pass copies a group of pictures out of the ring and writes it after the
// ring's lock is let go: the camera goes on writing while the group goes to disk, and a
// group whose write fails goes whole into the next file.
#include <chrono>
#include <future>
#include <thread>

#include "EngineTestSupport.h"
#include "platform/rtl/TFileStream.h"

using namespace archive;

namespace {

// A gathered write of more than this is a sequence's frames (the commit writes are small).
constexpr size_t kDataWrite = 10000;

class RecordCopyTest : public EngineTest {
protected:
    void TearDown() override {
        rtl::TFileStream::SetWriteCheck({});
        EngineTest::TearDown();
    }
};

}  // namespace

TEST_F(RecordCopyTest, TheCameraWritesWhileItsGroupGoesToDisk) {
    TFakeRecordChannel ch(4);
    auto e = MakeEngine("E", 2);
    Attach(*e, ch);
    ch.Feed(1, 20000);
    const rtl::TDateTime later = rtl::IncMilliSecond(ch.fNext, 40);
    std::thread camera;
    std::future<bool> written;
    int dataWrites = 0;
    bool writtenDuringTheWrite = false;
    rtl::TFileStream::SetWriteCheck([&](int64_t, size_t bytes) {
        if (bytes < kDataWrite) return true;
        if (++dataWrites == 1) {
            // The camera's next picture arrives while the group is on its way to disk; it
            // must not wait for the write.
            std::packaged_task<bool()> task([&ch, later] {
                std::vector<uint8_t> b(2000, 0);
                TFrameRecordHead h;
                h.Kind = FK_MAIN_PICTURE;
                h.Size = 2000;
                h.Time = later;
                return ch.fRing.WriteFrame(b.data(), h);
            });
            written = task.get_future();
            camera = std::thread(std::move(task));
            // A guard against a writer that never gets the lock, not a speed limit.
            writtenDuringTheWrite = written.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        }
        return true;
    });
    Pass(*e);
    rtl::TFileStream::SetWriteCheck({});
    camera.join();
    EXPECT_TRUE(written.get());
    EXPECT_EQ(dataWrites, 1);
    EXPECT_TRUE(writtenDuringTheWrite);
    e.reset();
    auto g = Groups('E', 1);
    ASSERT_EQ(g.size(), 1u);
    ASSERT_EQ(g[0].Sequences.size(), 1u);
    ASSERT_EQ(g[0].Sequences[0].Frames.size(), 25u);
    for (size_t k = 0; k < 25; ++k) {
        const TReadFrame& f = g[0].Sequences[0].Frames[k];
        EXPECT_TRUE(f.Channel == 4 && f.Whole && f.Serial == int32_t(k) && f.Size == 20000) << k;
    }
}

TEST_F(RecordCopyTest, AGroupWhoseWriteFailsGoesWholeIntoTheNextFileInOrder) {
    TFakeRecordChannel ch(4);
    auto e = MakeEngine("E", 3);
    Attach(*e, ch);
    ch.Feed(1, 20000);
    Pass(*e);  // one group into file 1
    ch.Feed(2, 20000);
    int dataWrites = 0;
    // The disk refuses the next group's frames once.
    rtl::TFileStream::SetWriteCheck([&](int64_t, size_t bytes) { return bytes < kDataWrite || ++dataWrites > 1; });
    Pass(*e);
    rtl::TFileStream::SetWriteCheck({});
    EXPECT_EQ(dataWrites, 3);
    ASSERT_NE(e->SlotFile(0), nullptr);
    EXPECT_EQ(e->SlotFile(0)->Number(), 2u);
    e.reset();
    EXPECT_TRUE(HeadOf('E', 1).Status & DATA_STATUS_FULL);
    EXPECT_EQ(HeadOf('E', 1).LinkNextN, 2u);
    auto first = Groups('E', 1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].Sequences.size(), 1u);
    auto next = Groups('E', 2);
    ASSERT_EQ(next.size(), 1u);
    ASSERT_EQ(next[0].Sequences.size(), 2u);
    // Every picture once, in the camera's order: 25 in file 1, 50 in file 2.
    int32_t serial = 0;
    for (const auto* groups : {&first, &next})
        for (const TReadSequence& s : (*groups)[0].Sequences) {
            ASSERT_EQ(s.Frames.size(), 25u);
            for (const TReadFrame& f : s.Frames) EXPECT_TRUE(f.Whole && f.Serial == serial++) << serial;
        }
    EXPECT_EQ(serial, 75);
}
