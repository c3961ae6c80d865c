// The H.264 player library: ports, the stream buffer, decoding into surfaces, callbacks,
// step mode, faults and the call log.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include "common/TestHelpers.h"
#include "platform/player/TUnitFifo.h"
#include "platform/player/h264play.h"
#include "platform/video/TH264TestPattern.h"
#include "platform/video/TVideoSurface.h"

namespace {

struct TCounts {
    std::atomic<int> display{0};
    std::atomic<int> draw{0};
    std::atomic<int> width{0};
};

struct TSelfStop {
    int32_t port = -1;
    std::atomic<int> calls{0};
};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        player::Reset();
        fPackets = video::TH264TestPattern::Get(320, 240, 3);
        ASSERT_TRUE(fPackets && !fPackets->empty());
    }
    void TearDown() override { player::Reset(); }

    int32_t OpenPort(int32_t mode, uint32_t buffer = 5120000) {
        int32_t port = -1;
        EXPECT_NE(H264_PLAY_GetPort(&port), 0);
        const uint8_t header[1] = {0};
        EXPECT_NE(H264_PLAY_OpenStream(port, header, 1, buffer), 0);
        EXPECT_NE(H264_PLAY_SetStreamOpenMode(port, mode), 0);
        return port;
    }
    void Feed(int32_t port, int count) {
        for (int i = 0; i < count; ++i) {
            const auto& d = (*fPackets)[static_cast<size_t>(i) % fPackets->size()].data;
            ASSERT_NE(H264_PLAY_InputData(port, d.data(), static_cast<uint32_t>(d.size())), 0);
        }
    }
    // Waits (bounded) until the condition holds.
    template <class F>
    static bool WaitFor(F&& f) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!f()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::shared_ptr<const video::TH264PacketList> fPackets;
    // Callback targets outlive the ports (TearDown joins the decoder threads).
    TCounts counts;
    TSelfStop selfStop;
};

void CountDisplay(int32_t, int32_t w, int32_t, uint32_t, void* user) {
    auto* c = static_cast<TCounts*>(user);
    c->width.store(w);
    ++c->display;
}

void DrawMark(int32_t, void* dc, void* user) {
    auto* p = static_cast<QPainter*>(dc);
    p->fillRect(0, 0, 8, 8, QColor(255, 0, 255));
    ++static_cast<TCounts*>(user)->draw;
}

// Marks the top right corner of what it draws on and keeps that size.
void DrawCornerMark(int32_t, void* dc, void* user) {
    auto* p = static_cast<QPainter*>(dc);
    const QSize size(p->device()->width(), p->device()->height());
    p->fillRect(size.width() - 8, 0, 8, 8, QColor(255, 0, 255));
    *static_cast<QSize*>(user) = size;
}

}  // namespace

TEST_F(PlayerTest, PortsAreHandedOutBelow250AndFreedWithTheirTwin) {
    int32_t a = -1, b = -1;
    ASSERT_NE(H264_PLAY_GetPort(&a), 0);
    ASSERT_NE(H264_PLAY_GetPort(&b), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    const uint8_t header[1] = {0};
    // A port below 250 opens only when handed out; from 250 on without GetPort.
    EXPECT_EQ(H264_PLAY_OpenStream(7, header, 1, 1000), 0);
    EXPECT_NE(H264_PLAY_OpenStream(500 - a, header, 1, 1000), 0);
    EXPECT_NE(H264_PLAY_OpenStream(a, header, 1, 1000), 0);
    EXPECT_TRUE(player::PortOpen(499));
    ASSERT_NE(H264_PLAY_FreePort(a), 0);
    EXPECT_FALSE(player::PortOpen(a));
    EXPECT_FALSE(player::PortOpen(499));
    int32_t c = -1;
    ASSERT_NE(H264_PLAY_GetPort(&c), 0);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(H264_PLAY_OpenStream(500, header, 1, 1000), 0);
    EXPECT_EQ(H264_PLAY_InputData(-1, header, 1), 0);
}

TEST_F(PlayerTest, InputDataTakesOnlyWhatFitsTheFreeRoom) {
    const int32_t port = OpenPort(H264_PLAY_STREAM_FILE, 1000);
    std::vector<uint8_t> bytes(600, 1);
    EXPECT_NE(H264_PLAY_InputData(port, bytes.data(), 600), 0);
    EXPECT_EQ(H264_PLAY_GetSourceBufferRemain(port), 600u);
    EXPECT_EQ(H264_PLAY_InputData(port, bytes.data(), 401), 0);  // refused at once, nothing taken
    EXPECT_EQ(H264_PLAY_GetSourceBufferRemain(port), 600u);
    EXPECT_NE(H264_PLAY_InputData(port, bytes.data(), 400), 0);
    EXPECT_EQ(H264_PLAY_GetSourceBufferRemain(port), 1000u);
    EXPECT_NE(H264_PLAY_ResetSourceBuffer(port), 0);
    EXPECT_EQ(H264_PLAY_GetSourceBufferRemain(port), 0u);
}

// The stream buffer's rings: units of every size come out whole and in order while the
// rings wrap and grow; the room is the capacity whatever the storage holds.
TEST(PlayerFifo, UnitsComeOutWholeAndInOrderAcrossWrapsAndGrowth) {
    player::TUnitFifo fifo;
    fifo.Open(300000);
    std::vector<uint8_t> out;
    uint8_t next = 0, expect = 0;
    size_t pushed = 0, popped = 0;
    // Sizes that do not divide the ring, a backlog of up to 150 units, then draining.
    const size_t sizes[] = {1, 1000, 70000, 17, 4096, 33333};
    for (int round = 0; round < 600; ++round) {
        const size_t n = sizes[size_t(round) % std::size(sizes)];
        std::vector<uint8_t> unit(n);
        for (uint8_t& b : unit) b = next++;
        if (fifo.Push(unit.data(), unit.size())) {
            ++pushed;
        } else {
            // Refused only for want of room, and nothing was taken.
            EXPECT_GT(n, fifo.Room());
            next = static_cast<uint8_t>(next - n);
        }
        if (round % 4 == 3 || (round > 450 && !fifo.Empty())) {
            const size_t queued = fifo.Queued();
            ASSERT_TRUE(fifo.Pop(out));
            ++popped;
            EXPECT_EQ(queued - out.size(), fifo.Queued());
            for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(expect++, out[k]) << "unit " << popped << " byte " << k;
        }
    }
    while (fifo.Pop(out)) {
        ++popped;
        for (uint8_t b : out) ASSERT_EQ(expect++, b);
    }
    EXPECT_EQ(pushed, popped);
    EXPECT_EQ(next, expect);
    EXPECT_EQ(0u, fifo.Queued());
    EXPECT_EQ(300000u, fifo.Room());
    // An empty unit and one above the room are refused; Clear empties the buffer.
    EXPECT_FALSE(fifo.Push(out.data(), 0));
    std::vector<uint8_t> big(300001, 7);
    EXPECT_FALSE(fifo.Push(big.data(), big.size()));
    EXPECT_TRUE(fifo.Push(big.data(), 300000));
    EXPECT_EQ(0u, fifo.Room());
    fifo.Clear();
    EXPECT_TRUE(fifo.Empty());
    EXPECT_FALSE(fifo.Pop(out));
}

TEST_F(PlayerTest, LivePortPaintsEveryPictureWithDrawAndDisplayCallbacks) {
    const int surface = video::TVideoSurface::Create(320, 240);
    const int32_t port = OpenPort(H264_PLAY_STREAM_LIVE);
    ASSERT_NE(H264_PLAY_SetDisplayCallBack(port, CountDisplay, &counts), 0);
    ASSERT_NE(H264_PLAY_RigisterDrawFun(port, DrawMark, &counts), 0);
    ASSERT_NE(H264_PLAY_Play(port, surface), 0);
    // Sound bytes between the pictures are skipped.
    const uint8_t sound[160] = {7, 7, 7};
    Feed(port, 10);
    EXPECT_NE(H264_PLAY_InputData(port, sound, sizeof sound), 0);
    Feed(port, 5);
    ASSERT_TRUE(WaitFor([&] { return counts.display.load() >= 15; }));
    EXPECT_EQ(counts.draw.load(), counts.display.load());
    EXPECT_EQ(counts.width.load(), 320);
    EXPECT_EQ(player::ShownPictures(port), 15u);
    const QImage shown = video::SurfaceRead(surface);
    EXPECT_EQ(shown.pixelColor(2, 2), QColor(255, 0, 255));  // the draw callback's mark
    int32_t w = 0, h = 0;
    EXPECT_NE(H264_PLAY_GetPictureSize(port, &w, &h), 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(H264_PLAY_GetPlayFPS(port), 25);
    H264_PLAY_Stop(port);
    EXPECT_FALSE(player::PortPlaying(port));
    H264_PLAY_FreePort(port);
    video::TVideoSurface::Destroy(surface);
}

// A window of another size than the picture: the draw callback draws in the window's
// coordinates, on the picture as the window shows it; the picture keeps its own size.
TEST_F(PlayerTest, TheDrawCallbackDrawsAtTheWindowsSize) {
    player::SetStepMode(true);
    const int surface = video::TVideoSurface::Create(640, 360);
    const int32_t port = OpenPort(H264_PLAY_STREAM_LIVE);
    QSize drawn;
    ASSERT_NE(H264_PLAY_SetDisplayCallBack(port, CountDisplay, &counts), 0);
    ASSERT_NE(H264_PLAY_RigisterDrawFun(port, DrawCornerMark, &drawn), 0);
    ASSERT_NE(H264_PLAY_Play(port, surface), 0);
    Feed(port, 2);
    ASSERT_EQ(player::StepPictures(port, 2), 2);
    EXPECT_EQ(drawn, QSize(640, 360));
    const QImage shown = video::SurfaceRead(surface);
    ASSERT_EQ(shown.size(), QSize(640, 360));
    EXPECT_EQ(shown.pixelColor(636, 4), QColor(255, 0, 255));
    EXPECT_NE(shown.pixelColor(316, 4), QColor(255, 0, 255));  // not at the picture's own corner
    EXPECT_EQ(counts.width.load(), 320);
    int32_t w = 0, h = 0;
    EXPECT_NE(H264_PLAY_GetPictureSize(port, &w, &h), 0);
    EXPECT_EQ(QSize(w, h), QSize(320, 240));
    H264_PLAY_Stop(port);
    H264_PLAY_FreePort(port);
    video::TVideoSurface::Destroy(surface);
}

TEST_F(PlayerTest, StepModeShowsPicturesOnlyWhenAsked) {
    player::SetStepMode(true);
    const int32_t port = OpenPort(H264_PLAY_STREAM_FILE);
    H264_PLAY_SetDisplayCallBack(port, CountDisplay, &counts);
    ASSERT_NE(H264_PLAY_Play(port, 0), 0);
    Feed(port, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(counts.display.load(), 0);
    EXPECT_EQ(player::StepPictures(port, 4), 4);
    EXPECT_EQ(counts.display.load(), 4);
    // Asking for more than the buffer holds shows what there is.
    EXPECT_EQ(player::StepPictures(port, 100), 26);
    EXPECT_EQ(H264_PLAY_GetSourceBufferRemain(port), 0u);
    EXPECT_EQ(H264_PLAY_GetCurrentFrameNum(port), 30u);
}

TEST_F(PlayerTest, FileModeKeepsItsPaceAndPausesAndStepsOnRequest) {
    const int32_t port = OpenPort(H264_PLAY_STREAM_FILE);
    H264_PLAY_SetDisplayCallBack(port, CountDisplay, &counts);
    Feed(port, 50);
    ASSERT_NE(H264_PLAY_Play(port, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return counts.display.load() >= 1; }));
    // At 25 pictures a second the 50 pictures are not all shown at once.
    EXPECT_LT(counts.display.load(), 50);
    EXPECT_GT(H264_PLAY_GetSourceBufferRemain(port), 0u);
    ASSERT_NE(H264_PLAY_Pause(port, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int paused = counts.display.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(counts.display.load(), paused);
    ASSERT_NE(H264_PLAY_NextFrame(port), 0);
    ASSERT_TRUE(WaitFor([&] { return counts.display.load() == paused + 1; }));
    // Speed stays within -4..4; the stream's rate is not changed by it.
    for (int i = 0; i < 6; ++i) EXPECT_NE(H264_PLAY_Fast(port), 0);
    EXPECT_EQ(H264_PLAY_GetPlayFPS(port), 25);
    ASSERT_NE(H264_PLAY_Play(port, 0), 0);  // back to normal speed, pause ended
    ASSERT_TRUE(WaitFor([&] { return counts.display.load() > paused + 1; }));
}

namespace {
void StopFromCallback(int32_t port, int32_t, int32_t, uint32_t, void* user) {
    auto* s = static_cast<TSelfStop*>(user);
    if (++s->calls == 1) {
        H264_PLAY_Stop(port);
        H264_PLAY_FreePort(port);
    }
}
}  // namespace

TEST_F(PlayerTest, StopAndFreeFromTheOwnCallbackDoNotWaitForThemselves) {
    const int32_t port = OpenPort(H264_PLAY_STREAM_LIVE);
    TSelfStop& s = selfStop;
    s.port = port;
    H264_PLAY_SetDisplayCallBack(port, StopFromCallback, &s);
    ASSERT_NE(H264_PLAY_Play(port, 0), 0);
    Feed(port, 5);
    // The callback's free ends after its stop: wait for both before the port is asked for again.
    ASSERT_TRUE(WaitFor([&] { return s.calls.load() >= 1 && !player::PortPlaying(port) && !player::PortOpen(port); }));
    EXPECT_FALSE(player::PortOpen(port));
    // The port can be handed out and played again.
    const int32_t again = OpenPort(H264_PLAY_STREAM_LIVE);
    EXPECT_EQ(again, port);
    H264_PLAY_SetDisplayCallBack(again, CountDisplay, &counts);
    ASSERT_NE(H264_PLAY_Play(again, 0), 0);
    Feed(again, 3);
    ASSERT_TRUE(WaitFor([&] { return counts.display.load() == 3; }));
}

TEST_F(PlayerTest, FaultsFailTheNamedCallAndTheLogListsCalls) {
    player::SetCallLog(true);
    player::FailCall("H264_PLAY_OpenStream");
    int32_t port = -1;
    ASSERT_NE(H264_PLAY_GetPort(&port), 0);
    const uint8_t header[1] = {0};
    EXPECT_EQ(H264_PLAY_OpenStream(port, header, 1, 100), 0);
    EXPECT_NE(H264_PLAY_OpenStream(port, header, 1, 100), 0);  // only the next call failed
    player::FailCall("H264_PLAY_InputData", -1);
    EXPECT_EQ(H264_PLAY_InputData(port, header, 1), 0);
    EXPECT_EQ(H264_PLAY_InputData(port, header, 1), 0);
    player::ClearFaults();
    EXPECT_NE(H264_PLAY_InputData(port, header, 1), 0);
    const auto log = player::CallLog();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], "H264_PLAY_GetPort(-1)");
    EXPECT_EQ(log[1], "H264_PLAY_OpenStream(1,100)");
    EXPECT_EQ(log[5], "H264_PLAY_InputData(1,1)");
}

TEST_F(PlayerTest, CatchPicWritesTheShownPictureAndTheStampFollowsTheStream) {
    player::SetStepMode(true);
    const int32_t port = OpenPort(H264_PLAY_STREAM_FILE);
    ASSERT_NE(H264_PLAY_Play(port, 0), 0);
    TTempProgramFolder folder;
    const std::string bmp = folder.Path() + "snap.bmp";
    EXPECT_EQ(H264_PLAY_CatchPic(port, bmp.c_str(), 0), 0);  // nothing shown yet
    std::vector<uint8_t> first = player::MakeTimeStampUnit(0x01000003u);
    const auto& key = fPackets->front().data;
    first.insert(first.end(), key.begin(), key.end());
    ASSERT_NE(H264_PLAY_InputData(port, first.data(), static_cast<uint32_t>(first.size())), 0);
    ASSERT_EQ(player::StepPictures(port, 1), 1);
    EXPECT_EQ(H264_PLAY_GetCurTimeStamp(port), 0x01000003u);
    ASSERT_NE(H264_PLAY_CatchPic(port, bmp.c_str(), 0), 0);
    QImage read(QString::fromStdString(bmp));
    EXPECT_EQ(read.size(), QSize(320, 240));
}
