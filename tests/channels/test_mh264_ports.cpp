/*
 * Drives the port table and the TPlayH264 service calls with generated H.264 packets, filler bytes
 * and a text playlist, then checks states, error codes and picture counts. The usual order for a
 * port is AllocPort, OpenStream, Play, InputData, Stop, CloseStream and FreePort, and several
 * tests break that order to see what is refused. Decoding goes on beside the test, so results are
 * polled against a deadline instead of being expected at once. The encoded packets are made once
 * and shared, while each test has its own player or table.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/TestHelpers.h"
#include "channels/mh264.h"
#include "channels/mh264_decoder.h"
#include "channels/mh264_motion.h"
#include "channels/mh264_motion_settings.h"
#include "platform/video/TH264TestPattern.h"

using namespace std::chrono;

namespace {

// Samples the state every 2 ms and once more after the deadline, so a change during the last sleep
// still counts. It tests for equality: a state the port passes through between two samples is
// missed.
bool WaitState(TPlayH264& s, int port, uint8_t state, int ms) {
    auto end = steady_clock::now() + milliseconds(ms);
    while (steady_clock::now() < end) {
        if (s.Ports().GetPortState(port) == state) return true;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return s.Ports().GetPortState(port) == state;
}

// Keeps two lists in step: calls holds 1 for a begin and -1 for an end, and framesAt holds the
// decoded picture count at the same index. The lock covers both, as the test reads them while it
// holds it too.
struct TRecordingSink : TSoftMotionSink {
    std::mutex lock;
    std::vector<int> calls;
    std::vector<int> framesAt;
    // Not owned, and used without a null check: it has to be set before the first callback, and
    // the port that holds the counter must outlive the sink's use.
    std::atomic<uint64_t>* frames = nullptr;
    void SoftMotionBegin(rtl::TDateTime) override {
        std::lock_guard<std::mutex> l(lock);
        calls.push_back(1);
        framesAt.push_back(static_cast<int>(frames->load()));
    }
    void SoftMotionEnd(rtl::TDateTime) override {
        std::lock_guard<std::mutex> l(lock);
        calls.push_back(-1);
        framesAt.push_back(static_cast<int>(frames->load()));
    }
};

// 320 x 240: the square moves 4 px a picture for 60 pictures, then stands still.
constexpr size_t kCheckedFrames = 150;
// The function-local static encodes the 200 pictures on the first call only; later calls return
// the same list.
const video::TH264PacketList& SquareStream() {
    static video::TH264PacketList list = [] {
        video::TH264PatternOptions o;
        o.frames = 200;
        auto square = video::TH264TestPattern::MovingSquare(48, 4);
        // Pictures 60 to 199 are painted with index 59, which gives 140 pictures without movement,
        // enough for the end of motion to be reported.
        o.painter = [square](QImage& img, int n) { square(img, std::min(n, 59)); };
        return video::TH264TestPattern::Encode(o);
    }();
    return list;
}

// Passes on the result of InputData: the room left after the write, or -1 when the packet did not
// fit whole.
int32_t Feed(TPlayH264& s, int port, const video::TH264Packet& p) {
    return s.InputData(port, p.data.data(), static_cast<int32_t>(p.data.size()));
}

}  // namespace

TEST(PortTable, AllocFreeFind) {
    TAllPortsData t;
    int32_t port = -1;
    // The table has 65 slots, 0 to 64, and hands out the lowest empty one. That is why slot 3,
    // once freed below, is the next number given.
    for (int i = 0; i < 65; ++i) {
        ASSERT_EQ(t.AllocPort(port), port_state::kIdle);
        EXPECT_EQ(port, i);
    }
    EXPECT_EQ(t.AllocPort(port), -1);  // the 66th
    EXPECT_EQ(t.FreePort(3), port_state::kNone);
    EXPECT_EQ(t.GetPortState(3), port_state::kNone);
    EXPECT_EQ(t.AllocPort(port), port_state::kIdle);
    EXPECT_EQ(port, 3);
    EXPECT_EQ(t.FreePort(65), port_state::kBadPort);
    EXPECT_EQ(t.FreePort(-1), port_state::kBadPort);
    EXPECT_EQ(t.GetPortState(65), port_state::kBadPort);
    // Only an idle port can be freed. The refusal leaves the port in its slot, so it can be set
    // idle and freed afterwards.
    t.GetPort(5)->SetPortState(port_state::kDecoding);
    EXPECT_EQ(t.FreePort(5), port_state::kNotIdle);
    EXPECT_NE(t.GetPort(5), nullptr);
    t.GetPort(5)->SetPortState(port_state::kIdle);
    EXPECT_EQ(t.FreePort(5), port_state::kNone);
    EXPECT_EQ(t.FreePort(5), port_state::kNone);  // empty slot
    EXPECT_EQ(t.GetPort(5), nullptr);

    // FindPort: equal, at least, at most, empty slots for state 0, wrap to slot 0.
    t.GetPort(7)->SetPortState(port_state::kWaiting);
    t.GetPort(9)->SetPortState(port_state::kOpened);
    // pos is both the slot to start from and the result, so each search below goes on from the
    // last hit unless pos is set again.
    int32_t pos = 0;
    EXPECT_TRUE(t.FindPort(pos, port_state::kWaiting, 0));
    EXPECT_EQ(pos, 7);
    EXPECT_TRUE(t.FindPort(pos, port_state::kOpened, 1));
    EXPECT_EQ(pos, 9);
    pos = 0;
    EXPECT_TRUE(t.FindPort(pos, port_state::kNone, 0));
    EXPECT_EQ(pos, 5);
    // Slot 64 is idle itself, yet the answer is 0: the search begins after the given slot and
    // wraps round.
    pos = 64;
    EXPECT_TRUE(t.FindPort(pos, port_state::kIdle, -1));
    EXPECT_EQ(pos, 0);
    // A search without a hit overwrites pos with -1, so the starting slot is lost.
    pos = 9;
    EXPECT_FALSE(t.FindPort(pos, port_state::kDecoding, 1));
    EXPECT_EQ(pos, -1);
    t.GetPort(7)->SetPortState(port_state::kIdle);
    t.GetPort(9)->SetPortState(port_state::kIdle);
}

TEST(PortTable, ErrorTexts) {
    TPortData p(0);
    p.SetPortError(5);
    EXPECT_EQ(p.GetErrorText(), "Decoder: File/Stream don't containe video");
    // Codes 5 and 11 share one text, so only GetError can tell them apart.
    p.SetPortError(11);
    EXPECT_EQ(p.GetError(), 11);
    EXPECT_EQ(p.GetErrorText(), "Decoder: File/Stream don't containe video");
    p.SetPortError(0);
    EXPECT_EQ(p.GetErrorText(), "");
}

TEST(PlayH264, ServiceCallsByState) {
    TPlayH264 s;
    int32_t port;
    // A number outside 0 to 64 gives kBadPort, while a valid number with nothing allocated gives
    // kNone.
    EXPECT_EQ(s.OpenStream(65, "h264", 2097152), port_state::kBadPort);
    EXPECT_EQ(s.OpenStream(-1, "h264", 2097152), port_state::kBadPort);
    EXPECT_EQ(s.OpenStream(0, "h264", 2097152), port_state::kNone);  // empty slot
    ASSERT_EQ(s.Ports().AllocPort(port), port_state::kIdle);
    EXPECT_EQ(s.InputData(port, "x", 1), -1);  // idle
    EXPECT_EQ(s.GetFreeSpace(port), 0);
    // A file that cannot be opened leaves the port idle with error 9; the successful open that
    // follows sets the error back to 0.
    EXPECT_EQ(s.OpenStream(port, "no/such/file.h264", 0), port_state::kIdle);
    EXPECT_EQ(s.Ports().GetPort(port)->GetError(), 9);
    EXPECT_EQ(s.OpenStream(port, "h264", 1000), port_state::kOpened);
    EXPECT_EQ(s.Ports().GetPort(port)->GetError(), 0);
    // Opening twice returns kOpened just as the first success did. Only the error text shows that
    // the second call was refused.
    EXPECT_EQ(s.OpenStream(port, "h264", 1000), port_state::kOpened);
    EXPECT_EQ(s.Ports().GetPort(port)->GetErrorText(), "Illegal port number or operation for it's state");
    // 65,536 bytes: fill all but 4, then 10 more are refused after writing 4.
    // The buffer holds at least the probe size; fill all but 4 bytes.
    const int32_t size = s.GetFreeSpace(port);
    EXPECT_EQ(size, 5000000);
    std::vector<char> data(size - 4, 'a');
    // The result is the room left, 5,000,000 - 4,999,996 = 4. In the next call 4 of the 10 bytes
    // are kept although it returns -1, so sending the same block again would store those 4 twice.
    EXPECT_EQ(s.InputData(port, data.data(), size - 4), 4);
    EXPECT_EQ(s.InputData(port, data.data(), 10), -1);
    EXPECT_EQ(s.GetFreeSpace(port), 0);
    EXPECT_FALSE(s.SetOutputRect(port, TRectL{5, 0, 5, 10}));
    // Right and bottom edges are inclusive: 99 - 0 + 1 gives the width of 100 checked below.
    EXPECT_TRUE(s.SetOutputRect(port, TRectL{0, 0, 99, 49}));
    EXPECT_EQ(s.Ports().GetPort(port)->fOutputWidth, 100);
    EXPECT_TRUE(s.SetPictureOutput(port, false));
    EXPECT_FALSE(s.SetPictureOutput(64, false));
    // The result here is the state Stop found, not the one it leaves, so the new state has to be
    // queried.
    EXPECT_EQ(s.Stop(port), port_state::kOpened);  // opened: becomes idle
    EXPECT_EQ(s.Ports().GetPortState(port), port_state::kIdle);
    EXPECT_EQ(s.CloseStream(port), port_state::kIdle);
    EXPECT_EQ(s.Play(port, 3000), port_state::kIdle);  // needs an opened port
    EXPECT_EQ(s.Ports().FreePort(port), port_state::kNone);
}

TEST(PlayH264, StopsQuicklyWhileWaitingForTheFormat) {
    TPlayH264 s;
    int32_t port;
    s.Ports().AllocPort(port);
    ASSERT_EQ(s.OpenStream(port, "h264", 2097152), port_state::kOpened);
    ASSERT_EQ(s.Play(port, 3000), port_state::kWaiting);
    const auto& pk = SquareStream();
    // Just five packets go in, so that Stop meets the thread while the format is still undecided;
    // the short sleep gives it time to get there.
    for (int i = 0; i < 5; ++i) Feed(s, port, pk[i]);
    std::this_thread::sleep_for(milliseconds(20));
    // The decoder thread waits for the format without a time limit: Stop wakes it.
    EXPECT_EQ(s.Stop(port), port_state::kIdle);
    EXPECT_EQ(s.CloseStream(port), port_state::kIdle);
    EXPECT_EQ(s.Ports().FreePort(port), port_state::kNone);
}

// A buffer filled before Play takes no more data: the format is tested on what it holds, and
// the port either decodes or fails with an error; it never waits for ever.
TEST(PlayH264, BufferFilledBeforePlayStartsOrFailsWithTheFormatError) {
    const std::vector<uint8_t> stream = video::TH264TestPattern::Join(SquareStream());
    // The same full buffer is tried with real video and with the letter 'a' throughout, each on a
    // new player.
    for (const bool h264 : {true, false}) {
        TPlayH264 s;
        int32_t port;
        s.Ports().AllocPort(port);
        ASSERT_EQ(s.OpenStream(port, "h264", 2097152), port_state::kOpened);
        s.SetPictureOutput(port, false);
        const int32_t size = s.GetFreeSpace(port);
        ASSERT_GT(size, 0);
        std::vector<uint8_t> fill;
        while (h264 && static_cast<int32_t>(fill.size()) < size) fill.insert(fill.end(), stream.begin(), stream.end());
        // Cuts the repeated stream to exactly the buffer size, most likely in the middle of a
        // picture; in the other case it makes the whole block out of 'a'.
        fill.resize(static_cast<size_t>(size), 'a');
        ASSERT_EQ(s.InputData(port, fill.data(), size), 0) << h264;  // nothing free
        ASSERT_EQ(s.Play(port, 3000), port_state::kWaiting);
        TPortPtr p = s.Ports().GetPort(port);
        if (h264) {
            EXPECT_TRUE(WaitState(s, port, port_state::kDecoding, 10000));
            // The port can be in kDecoding before the first picture is counted, so the counter
            // gets a deadline of its own.
            auto end = steady_clock::now() + seconds(10);
            while (p->fFramesDecoded.load() == 0 && steady_clock::now() < end)
                std::this_thread::sleep_for(milliseconds(5));
            EXPECT_GT(p->fFramesDecoded.load(), 0u);
            EXPECT_EQ(p->GetError(), 0);
        } else {
            // Bytes that are no stream: the port gives up with an error instead of waiting.
            EXPECT_TRUE(WaitState(s, port, port_state::kIdle, 10000));
            EXPECT_NE(p->GetError(), 0);
        }
        s.Stop(port);
        EXPECT_EQ(s.CloseStream(port), port_state::kIdle);
        p.reset();
        EXPECT_EQ(s.Ports().FreePort(port), port_state::kNone);
    }
}

TEST(PlayH264, DecodesAGeneratedStreamAndReportsSoftMotion) {
    TPlayH264 s;
    int32_t port;
    s.Ports().AllocPort(port);
    ASSERT_EQ(s.OpenStream(port, "h264", 2097152), port_state::kOpened);
    s.SetPictureOutput(port, false);
    TPortPtr p = s.Ports().GetPort(port);
    auto sink = std::make_shared<TRecordingSink>();
    // Set before the sink is handed over and before Play, because the callbacks read the counter
    // through this pointer.
    sink->frames = &p->fFramesDecoded;
    s.SetMotionSink(port, sink);
    ApplyParamMDSoft(p->fDetector, TVAC_ParamMDSoft{});  // as the motion event does: defaults, every cell watched
    ASSERT_EQ(s.Play(port, 3000), port_state::kWaiting);
    const auto& pk = SquareStream();
    // Shared by both feeding loops, so the second goes on with the very next packet and none is
    // dropped or repeated.
    size_t i = 0;
    // As a camera would: one packet at a time, not all in one burst.
    for (; i < 35 && s.Ports().GetPortState(port) != port_state::kDecoding; ++i) {
        Feed(s, port, pk[i]);
        std::this_thread::sleep_for(milliseconds(2));
    }
    EXPECT_TRUE(WaitState(s, port, port_state::kDecoding, 3000)) << i;
    // The rest at a steady pace: the decoder only reads with enough data buffered.
    for (; i < pk.size(); ++i) {
        // A negative result would mean a packet was cut short, and the counts below would then be
        // taken from a damaged stream.
        ASSERT_GE(Feed(s, port, pk[i]), 0);
        std::this_thread::sleep_for(milliseconds(2));
    }
    auto end = steady_clock::now() + seconds(10);
    // The decoder keeps about two packets' worth of bytes back for the stream to go on.
    while (p->fFramesDecoded.load() < kCheckedFrames && steady_clock::now() < end)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_GE(p->fFramesDecoded.load(), kCheckedFrames);
    EXPECT_EQ(p->fDecodedWidth, 320);
    EXPECT_EQ(p->fDecodedHeight, 240);
    // A cell is 8 x 8 pixels: 320 / 8 = 40 columns and 240 / 8 = 30 rows.
    EXPECT_EQ(p->fDetector.Columns(), 40);
    EXPECT_EQ(p->fDetector.Rows(), 30);
    EXPECT_GE(p->fTimeMs, 40 * int64_t(kCheckedFrames));  // 25 pictures a second
    EXPECT_EQ(p->fFrameMs, 40);
    // The fast filter's result bits lie only along the square's path (rows 12 to 17).
    int set = 0;
    // The 48-pixel square is 6 cells high, which gives the rows 12 to 17; the check allows two
    // more rows on either side.
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 40; ++c)
            if (p->fDetector.ResultBit(2, c, r)) {
                ++set;
                EXPECT_TRUE(r >= 10 && r <= 19) << c << "," << r;
                EXPECT_LE(c, 37);
            }
    EXPECT_GT(set, 12);
    EXPECT_EQ(s.Stop(port), port_state::kIdle);
    {
        std::lock_guard<std::mutex> l(sink->lock);
        // An assert and not an expect, since the lines below index the first two entries.
        ASSERT_GE(sink->calls.size(), 2u);
        EXPECT_EQ(sink->calls[0], 1);
        EXPECT_LT(sink->framesAt[0], 60);  // while the square moves
        EXPECT_EQ(sink->calls[1], -1);
        EXPECT_GT(sink->framesAt[1], 60);  // after it stopped
        // The end is reported some time after the last movement: fewer than 110 - 60 = 50
        // pictures, or 2 seconds at 40 ms each.
        EXPECT_LT(sink->framesAt[1], 110);
        EXPECT_EQ(sink->calls.size(), 2u);
    }
    EXPECT_EQ(s.CloseStream(port), port_state::kIdle);
    p.reset();
    EXPECT_EQ(s.Ports().FreePort(port), port_state::kNone);
}

TEST(PlayH264, PictureOutputIsClampedToThePictureBuffers) {
    TPlayH264 s;
    int32_t port;
    s.Ports().AllocPort(port);
    ASSERT_EQ(s.OpenStream(port, "h264", 2097152), port_state::kOpened);
    s.SetPictureOutput(port, true);
    // Asks for 4000 x 3000 from a 320 x 240 stream, so the scaler's target has to be cut down to
    // the picture buffers.
    EXPECT_TRUE(s.SetOutputRect(port, TRectL{0, 0, 3999, 2999}));
    ASSERT_EQ(s.Play(port, 3000), port_state::kWaiting);
    const auto& pk = SquareStream();
    for (int i = 0; i < 60; ++i) {
        Feed(s, port, pk[i]);
        std::this_thread::sleep_for(milliseconds(2));
    }
    TPortPtr p = s.Ports().GetPort(port);
    auto end = steady_clock::now() + seconds(10);
    while (p->fFramesDecoded.load() < 20 && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(5));
    // Stopped before the scaler and buffer sizes are read, so that decoding is not changing them
    // meanwhile.
    s.Stop(port);
    EXPECT_GE(p->fFramesDecoded.load(), 20u);
    EXPECT_GT(p->fPictureCounter, 0);
    EXPECT_LE(p->fScalerDstW, p->fBufferWidth);
    EXPECT_LE(p->fScalerDstH, p->fBufferHeight);
    EXPECT_GE(p->fBufferWidth, 320);
    s.CloseStream(port);
}

TEST(PlayH264, PlaylistDataIsRefusedWithoutNetworkAccess) {
    int srv = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port number is still 0 here, so the system picks a free one; getsockname below reads it
    // back for the playlist's address.
    ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(srv, 4), 0);
    socklen_t len = sizeof(a);
    getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/seg.ts\n";

    TPlayH264 s;
    int32_t port;
    s.Ports().AllocPort(port);
    ASSERT_EQ(s.OpenStream(port, "h264", 2097152), port_state::kOpened);
    ASSERT_EQ(s.Play(port, 3000), port_state::kWaiting);
    std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
    s.InputData(port, head.data(), static_cast<int32_t>(head.size()));
    // Each item points at the local listener, so following any of them would show up there as a
    // connection.
    for (int i = 0; i < 40; ++i) {
        std::string item = "#EXTINF:2.0,\n" + url;
        s.InputData(port, item.data(), static_cast<int32_t>(item.size()));
    }
    EXPECT_TRUE(WaitState(s, port, port_state::kIdle, 3000));
    EXPECT_EQ(s.Ports().GetPort(port)->GetError(), 9);
    pollfd pf{srv, POLLIN, 0};
    // Nothing calls accept, but a pending connection would make the socket readable and poll
    // return 1; 0 means that 200 ms passed without one.
    EXPECT_EQ(poll(&pf, 1, 200), 0);  // nobody connected
    close(srv);
    s.Stop(port);
    EXPECT_EQ(s.CloseStream(port), port_state::kIdle);
}

TEST(PlayH264, OpensAFileByNameAndEndsAtItsEnd) {
    TTempProgramFolder folder;
    const auto& pk = SquareStream();
    auto bytes = video::TH264TestPattern::Join(pk);
    const std::string name = folder.File("clip.h264");
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before OpenStream reads the file.
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    TPlayH264 s;
    int32_t port;
    s.Ports().AllocPort(port);
    ASSERT_EQ(s.OpenStream(port, name, 0), port_state::kOpened);
    s.SetPictureOutput(port, false);
    ASSERT_EQ(s.Play(port, 0), port_state::kWaiting);
    EXPECT_TRUE(WaitState(s, port, port_state::kIdle, 10000));  // the thread ends at the end of the file
    TPortPtr p = s.Ports().GetPort(port);
    // With a file the end is known and all 200 pictures come out; a fed port keeps its last bytes
    // back for more data.
    EXPECT_EQ(p->fFramesDecoded.load(), pk.size());
    EXPECT_EQ(p->GetError(), 0);
    EXPECT_EQ(s.Stop(port), port_state::kIdle);
    EXPECT_EQ(s.CloseStream(port), port_state::kIdle);
}

TEST(PlayH264, FreedPortStaysAliveForAWriter) {
    TPlayH264 s;
    int32_t port;
    s.Ports().AllocPort(port);
    s.OpenStream(port, "h264", 1000);
    std::atomic<bool> run{true};
    // Keeps calling InputData while the port is stopped, closed and freed, so a call can fall into
    // any of those states.
    std::thread writer([&] {
        char b[64] = {0};
        while (run) s.InputData(port, b, sizeof(b));
    });
    std::this_thread::sleep_for(milliseconds(10));
    s.Stop(port);
    s.CloseStream(port);
    EXPECT_EQ(s.Ports().FreePort(port), port_state::kNone);
    // Gives the writer time to call with the number of a slot that is now empty.
    std::this_thread::sleep_for(milliseconds(10));
    run = false;
    // Joined before the locals it captured by reference go out of scope.
    writer.join();
    EXPECT_EQ(s.Ports().GetPortState(port), port_state::kNone);
}
