// Simulated capture-board libraries: streams in step mode and in real time, capacity of the
// read slot, previews and the draw callback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/boards/TSimBoardCore.h"
#include "platform/boards/he_dsp.h"
#include "platform/boards/hk_dsp.h"
#include "platform/boards/hw_dsp.h"

using namespace boards;

namespace {

// Streams simulated boards into collectors and checks the order, content and number of the packets
// that arrive. HighEasy only notifies its reader, which then pulls the packet with
// MP4Sys_ReadStreamData, while Hawell and Hikvision push the data straight into DirectRead. Most
// tests advance the stream by explicit steps and look at the collector afterwards; the last one
// lets the libraries stream by themselves. The callback's context must be registered, and for
// HighEasy the channel's handle stored in it, before packets flow. The fixture resets the shared
// simulator around each test.
class BoardsStream : public ::testing::Test {
protected:
    void SetUp() override { SimBoards().Reset(); }
    void TearDown() override { SimBoards().Reset(); }
};

struct TPacket {
    int Channel;
    uint32_t Type;
    std::vector<uint8_t> Data;
};

// What a station's reader would do: collect every packet per channel.
struct TCollector {
    // Guards Packets, because in real time the callbacks arrive on the library's own threads. The
    // stepped tests read Packets without it once the step call has returned.
    std::mutex Lock;
    std::vector<TPacket> Packets;
    // The parentheses make a buffer of 811008 bytes; braces would take the number as a single
    // element.
    std::vector<uint8_t> Slot = std::vector<uint8_t>(811008);
    // Indexed by channel number. HEReadNotify is told only the channel and finds the handle here,
    // so the entry has to be filled before capture starts.
    int Handles[8] = {};
    bool Throw = false;
};

// Pulls one packet per notification. A failed read stores nothing and answers 1.
int HEReadNotify(int channel, void* context) {
    auto* c = static_cast<TCollector*>(context);
    // Goes in as the capacity of the slot and comes back as the number of bytes delivered.
    uint32_t size = static_cast<uint32_t>(c->Slot.size()), type = 0;
    if (MP4Sys_ReadStreamData(c->Handles[channel], c->Slot.data(), &size, &type) != 0) return 1;
    std::lock_guard<std::mutex> l(c->Lock);
    // Copies just the delivered bytes, since the next read overwrites the slot.
    c->Packets.push_back({channel, type, std::vector<uint8_t>(c->Slot.begin(), c->Slot.begin() + size)});
    return 0;
}

int DirectRead(int channel, void* data, uint32_t length, uint32_t type, void* context) {
    auto* c = static_cast<TCollector*>(context);
    // Thrown before the lock is taken and before anything is stored, so a failing reader leaves
    // the collector as it was.
    if (c->Throw) throw std::runtime_error("reader fault");
    const auto* p = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> l(c->Lock);
    // Takes a copy, so the collector does not depend on the library's buffer after returning.
    c->Packets.push_back({channel, type, std::vector<uint8_t>(p, p + length)});
    return 0;
}

std::vector<uint32_t> TypesOf(const std::vector<TPacket>& ps, int channel) {
    std::vector<uint32_t> t;
    for (const auto& p : ps)
        if (p.Channel == channel) t.push_back(p.Type);
    return t;
}

// Checks one channel's packet sequence: header once at the start, main pictures with a key
// picture exactly every 25, the second stream alongside, audio per picture. Returns the
// number of main pictures.
int CheckSequence(const std::vector<uint32_t>& types, const TSimPacketTypes& t, bool second) {
    size_t i = 0;
    EXPECT_FALSE(types.empty());
    // EXPECT_FALSE does not end the function, so an empty list has to leave here before the first
    // element is read.
    if (types.empty()) return 0;
    EXPECT_EQ(types[i++], t.Header);
    // A family whose SecondHeader is 0 has no such packet to expect.
    if (second && t.SecondHeader) {
        EXPECT_EQ(types[i++], t.SecondHeader);
    }
    int pictures = 0, seconds = 0, audio = 0;
    for (; i < types.size(); ++i) {
        const uint32_t ty = types[i];
        EXPECT_NE(ty, t.Header) << "header repeated at " << i;
        if (ty == t.MainKey || ty == t.MainPicture) {
            // Comparing the two conditions checks both ways: pictures 0, 25 and 50 must be key
            // pictures and no others may be.
            EXPECT_EQ(ty == t.MainKey, pictures % kSimKeyInterval == 0) << "picture " << pictures;
            ++pictures;
        } else if (ty == t.SecondKey || ty == t.SecondPicture) {
            EXPECT_EQ(ty == t.SecondKey, seconds % kSimKeyInterval == 0);
            ++seconds;
        } else if (ty == t.Audio) {
            // Types not named in these branches, such as motion packets, pass without being
            // counted.
            ++audio;
        }
    }
    // The second stream has one picture for each main picture, or none at all where it is not
    // expected.
    EXPECT_EQ(seconds, second ? pictures : 0);
    // One packet of difference is allowed, as a run can end between a picture and its audio.
    EXPECT_NEAR(audio, pictures, 1);
    return pictures;
}

}  // namespace

TEST_F(BoardsStream, StepModeSequencesPerFamily) {
    // HighEasy (pulled, D1 with a second stream).
    TCollector he;
    ASSERT_EQ(MP4Sys_InitDSPs(), 4);
    MP4Sys_RegisterStreamReadCallback(HEReadNotify, &he);
    he.Handles[0] = MP4Sys_ChannelOpen(0);
    // Opened but never started, to show that an open channel alone delivers nothing.
    he.Handles[1] = MP4Sys_ChannelOpen(1);
    ASSERT_EQ(MP4Sys_StartVideoCapture(he.Handles[0]), 0);
    SimBoards().StepPictures(sfHighEasy, 60);
    EXPECT_EQ(CheckSequence(TypesOf(he.Packets, 0), TSimBoardCore::PacketTypes(sfHighEasy), true), 60);
    EXPECT_TRUE(TypesOf(he.Packets, 1).empty());  // not capturing
    // The payload is the source's picture: key pictures start with an IDR slice.
    const auto& first = he.Packets[1];
    ASSERT_EQ(first.Type, 1u);
    ASSERT_GE(first.Data.size(), 5u);
    // After a four-byte start code, byte 4 is the H.264 unit header, whose low five bits give the
    // type; 5 is an IDR slice. For example 0x65 & 0x1F = 5.
    EXPECT_EQ(first.Data[4] & 0x1F, 5);
    EXPECT_EQ(SimBoards().Channel(sfHighEasy, 0).Dropped, 0u);

    // Hawell (pushed, CIF without a second stream) and Hikvision (D1 with a second stream).
    for (TSimFamily f : {sfHawell, sfHikvision}) {
        TCollector c;
        const bool hk = f == sfHikvision;
        ASSERT_EQ(hk ? InitDSPs() : HW_InitDSPs(), 4);
        hk ? RegisterStreamDirectReadCallback(DirectRead, &c) : HW_RegisterStreamDirectReadCallback(DirectRead, &c);
        const int h = hk ? ChannelOpen(2) : HW_ChannelOpen(2);
        ASSERT_EQ(hk ? StartVideoCapture(h) : HW_StartVideoCapture(h), 0);
        // With 51 pictures the run ends on the third key picture, after numbers 0 and 25.
        SimBoards().StepPictures(f, 51);
        EXPECT_EQ(CheckSequence(TypesOf(c.Packets, 2), TSimBoardCore::PacketTypes(f), hk), 51) << f;
        // A new capture run begins with a header again.
        hk ? StopVideoCapture(h) : HW_StopVideoCapture(h);
        c.Packets.clear();
        hk ? StartVideoCapture(h) : HW_StartVideoCapture(h);
        // Steps channel 2 by a single packet, which must be the header (128) and not a
        // continuation of the stopped run.
        SimBoards().StepPackets(f, 2, 1);
        ASSERT_EQ(c.Packets.size(), 1u);
        EXPECT_EQ(c.Packets[0].Type, 128u);
    }
}

TEST_F(BoardsStream, MotionPacketsInEachFamilyFormat) {
    TCollector he, hw;
    ASSERT_EQ(MP4Sys_InitDSPs(), 4);
    ASSERT_EQ(HW_InitDSPs(), 4);
    MP4Sys_RegisterStreamReadCallback(HEReadNotify, &he);
    HW_RegisterStreamDirectReadCallback(DirectRead, &hw);
    he.Handles[0] = MP4Sys_ChannelOpen(0);
    const int wh = HW_ChannelOpen(0);
    // Takes the column before the row, whereas the cell reader below takes the row first.
    SimBoards().SetMotionCell(sfHighEasy, 0, 3, 2, 7);
    // The last cell of a grid of 44 columns and 36 rows; for Hawell it is column 21, row 17 of 22
    // by 18. The corners catch a wrong row width or bit position.
    SimBoards().SetMotionCell(sfHighEasy, 0, 43, 35, 255);
    SimBoards().SetMotionCell(sfHawell, 0, 0, 1, 1);
    SimBoards().SetMotionCell(sfHawell, 0, 21, 17, 1);
    MP4Sys_StartVideoCapture(he.Handles[0]);
    HW_StartVideoCapture(wh);
    SimBoards().StepPictures(sfHighEasy, 10);
    SimBoards().StepPictures(sfHawell, 10);
    for (const auto& p : he.Packets) EXPECT_NE(p.Type, 4096u);  // no motion while detection is off
    MP4Sys_StartMotionDetection(he.Handles[0]);
    HW_StartMotionDetection(wh);
    // Clears what came before detection was on, so that the counts below cover exactly ten
    // pictures.
    he.Packets.clear();
    hw.Packets.clear();
    SimBoards().StepPictures(sfHighEasy, 10);
    SimBoards().StepPictures(sfHawell, 10);

    auto motion = [](const std::vector<TPacket>& ps, uint32_t type) {
        // Holds pointers into the packet list, so they are valid only until that list is cleared
        // or grows. The list is therefore gathered anew after the later steps.
        std::vector<const TPacket*> m;
        for (const auto& p : ps)
            if (p.Type == type) m.push_back(&p);
        return m;
    };
    auto hem = motion(he.Packets, 4096);
    ASSERT_EQ(hem.size(), 2u);  // one every five pictures
    const auto& d = hem[0]->Data;
    // 16 bytes in front, then 44 * 36 cells of two bytes: 16 + 3168 = 3184.
    ASSERT_EQ(d.size(), 3184u);
    // Cells lie row by row, low byte first. Row 2, column 3 starts at 16 + (2 * 44 + 3) * 2 = 198.
    auto cell = [&](int r, int c) { return d[16 + (r * 44 + c) * 2] | d[16 + (r * 44 + c) * 2 + 1] << 8; };
    EXPECT_EQ(cell(2, 3), 7);
    EXPECT_EQ(cell(35, 43), 255);
    EXPECT_EQ(cell(0, 0), 0);

    auto hwm = motion(hw.Packets, 16);
    ASSERT_EQ(hwm.size(), 2u);
    const auto& w = hwm[0]->Data;
    // One 32-bit word for each of the 18 rows.
    ASSERT_EQ(w.size(), 72u);
    // Reads row r, lowest byte first. The casts come before the shifts so that a high top byte
    // does not run into the sign of an int.
    auto word = [&](int r) { return uint32_t(w[r * 4]) | uint32_t(w[r * 4 + 1]) << 8 | uint32_t(w[r * 4 + 2]) << 16 |
                                    uint32_t(w[r * 4 + 3]) << 24; };
    EXPECT_EQ(word(1), 1u << 22);  // column 0: bit 22 - 0
    EXPECT_EQ(word(17), 1u << 1);  // column 21: bit 1
    EXPECT_EQ(word(0), 0u);

    // Raw bytes of a wrong size are delivered as given.
    SimBoards().SetMotionPacket(sfHawell, 0, std::vector<uint8_t>(40, 0xFF));
    hw.Packets.clear();
    SimBoards().StepPictures(sfHawell, 5);
    auto raw = motion(hw.Packets, 16);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0]->Data.size(), 40u);
}

TEST_F(BoardsStream, ReadSlotCapacityIsNeverExceeded) {
    ASSERT_EQ(MP4Sys_InitDSPs(), 4);
    const int h = MP4Sys_ChannelOpen(0);
    MP4Sys_StartVideoCapture(h);
    // No callback is registered, so nobody reads and both packets stay in the queue.
    SimBoards().StepPackets(sfHighEasy, 0, 2);  // header and the key picture, queued unread
    ASSERT_EQ(SimBoards().Channel(sfHighEasy, 0).Queued, 2u);
    // The fill byte makes a write beyond the delivered data visible.
    std::vector<uint8_t> buf(64 * 1024, 0xAB);
    uint32_t size = 4096, type = 0;
    ASSERT_EQ(MP4Sys_ReadStreamData(h, buf.data(), &size, &type), 0);  // the header fits
    EXPECT_EQ(type, 128u);
    const uint32_t headerSize = size;
    EXPECT_GT(headerSize, 0u);
    size = 100;  // too small for the key picture
    // A packet that does not fit is refused whole: the size comes back as 0 and the packet counts
    // as dropped instead of staying queued.
    EXPECT_EQ(static_cast<uint32_t>(MP4Sys_ReadStreamData(h, buf.data(), &size, &type)), 0xC0000204u);
    EXPECT_EQ(size, 0u);
    // Bytes below headerSize hold the header read before, so the check covers those after it.
    for (size_t i = 0; i < buf.size(); ++i)
        if (i >= headerSize && buf[i] != 0xAB) FAIL() << "written past the header at " << i;
    EXPECT_EQ(SimBoards().Channel(sfHighEasy, 0).Dropped, 1u);
    uint32_t e1, e2;
    MP4Sys_GetLastErrorNum(h, &e1, &e2);
    EXPECT_EQ(e2, 0xC0000204u);
    // Offers the full buffer, so that a failure here can only come from an empty queue and not
    // from the capacity.
    size = static_cast<uint32_t>(buf.size());
    EXPECT_NE(MP4Sys_ReadStreamData(h, buf.data(), &size, &type), 0);  // nothing left
}

TEST_F(BoardsStream, PreviewPaintsAndCallsTheDrawCallback) {
    auto sink = std::make_shared<TSimRecordingPreviewSink>();
    // The test keeps its own share of the sink to ask it about the paints afterwards.
    SimBoards().SetPreviewSink(sink);
    ASSERT_EQ(InitDSPs(), 4);
    const int h = ChannelOpen(1);
    struct TDraws {
        int Count = 0, Channel = -1;
        void* Dc = nullptr;
    } draws;
    // Registered by channel number, not by handle. The library keeps the address of draws, so
    // draws has to live until the callback is removed.
    ASSERT_EQ(RegisterDrawFun(1, +[](int ch, void* dc, void* user) {
        auto* d = static_cast<TDraws*>(user);
        ++d->Count;
        d->Channel = ch;
        d->Dc = dc;
    }, &draws), 0);
    // Right and bottom are coordinates, not sizes: the picture is 362 - 10 = 352 wide and 308 - 20
    // = 288 high.
    const DSP_RECT rect{10, 20, 362, 308};
    EXPECT_NE(StartVideoPreview(h, 0, &rect, 0, 16, 25), 0);  // no window
    ASSERT_EQ(StartVideoPreview(h, 77, &rect, 0, 16, 25), 0);
    // Capture was never started; the preview paints without it.
    SimBoards().StepPictures(sfHikvision, 3);
    auto p = sink->LastPaint(77);
    EXPECT_EQ(p.Count, 3u);
    EXPECT_EQ(p.Channel, 1);
    EXPECT_EQ(p.Rect.right, 362);
    EXPECT_EQ(draws.Count, 3);
    EXPECT_EQ(draws.Channel, 1);
    EXPECT_NE(draws.Dc, nullptr);
    // Removes only the callback: the next picture is still painted, so the sink goes to 4 while
    // the draw count stays at 3.
    StopRegisterDrawFun(1);
    SimBoards().StepPictures(sfHikvision, 1);
    EXPECT_EQ(draws.Count, 3);
    EXPECT_EQ(sink->LastPaint(77).Count, 4u);
    StopVideoPreview(h);
    SimBoards().StepPictures(sfHikvision, 1);
    // Still 4 after another step, so the stopped preview paints no more.
    EXPECT_EQ(sink->LastPaint(77).Count, 4u);
}

TEST_F(BoardsStream, ExceptionsDoNotLeaveTheLibrary) {
    TCollector c;
    c.Throw = true;
    ASSERT_EQ(HW_InitDSPs(), 4);
    HW_RegisterStreamDirectReadCallback(DirectRead, &c);
    HW_StartVideoCapture(HW_ChannelOpen(0));
    SimBoards().StepPictures(sfHawell, 2);
    // Each delivery throws: the header, two pictures and at least one audio packet make four.
    EXPECT_GE(SimBoards().CallbackExceptions(), 4u);
    c.Throw = false;
    SimBoards().StepPictures(sfHawell, 1);
    // The stream goes on after the exceptions and reaches a reader that works again.
    EXPECT_FALSE(c.Packets.empty());
}

TEST_F(BoardsStream, FourChannelsInRealTimeWithoutLoss) {
    TCollector he, hk;
    // Set before the libraries are initialised, so that they run in real time from the start.
    SimBoards().SetRealTime(true);
    ASSERT_EQ(MP4Sys_InitDSPs(), 4);
    ASSERT_EQ(InitDSPs(), 4);
    MP4Sys_RegisterStreamReadCallback(HEReadNotify, &he);
    RegisterStreamDirectReadCallback(DirectRead, &hk);
    for (int i = 0; i < 4; ++i) {
        he.Handles[i] = MP4Sys_ChannelOpen(i);
        hk.Handles[i] = ChannelOpen(i);
        ASSERT_EQ(MP4Sys_StartVideoCapture(he.Handles[i]), 0);
        ASSERT_EQ(StartVideoCapture(hk.Handles[i]), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    for (int i = 0; i < 4; ++i) {
        // Capture stops while the readers are still registered. Unregistering first could leave
        // pictures that were made but never read, and the counts below would not match.
        MP4Sys_StopVideoCapture(he.Handles[i]);
        StopVideoCapture(hk.Handles[i]);
    }
    // Unregistering waits for a delivery in progress; nothing arrives afterwards.
    MP4Sys_RegisterStreamReadCallback(nullptr, &he);
    RegisterStreamDirectReadCallback(nullptr, &hk);
    {
    // Each callback takes only its own collector's lock, so holding both here cannot deadlock with
    // them.
    std::lock_guard<std::mutex> l1(he.Lock), l2(hk.Lock);
    for (int i = 0; i < 4; ++i) {
        const auto hi = SimBoards().Channel(sfHighEasy, i);
        const auto ki = SimBoards().Channel(sfHikvision, i);
        const int hp = CheckSequence(TypesOf(he.Packets, i), TSimBoardCore::PacketTypes(sfHighEasy), true);
        const int kp = CheckSequence(TypesOf(hk.Packets, i), TSimBoardCore::PacketTypes(sfHikvision), true);
        // Compares the pictures found in the packets with the library's own count, so a loss on
        // the way shows even if the sequence looks right.
        EXPECT_EQ(static_cast<uint64_t>(hp), hi.Pictures);  // every picture made was read
        EXPECT_EQ(static_cast<uint64_t>(kp), ki.Pictures);
        // At 25 pictures a second the wait would give about 30, so a floor of 10 leaves room for a
        // busy machine.
        EXPECT_GE(hp, 10);  // the library's own thread streamed
        EXPECT_EQ(hi.Dropped + ki.Dropped, 0u);
        // Covers the packets of every type, headers and audio included, not just the pictures.
        EXPECT_EQ(TypesOf(he.Packets, i).size(), hi.Packets);
        EXPECT_EQ(TypesOf(hk.Packets, i).size(), ki.Packets);
    }
    }  // the collectors' locks are not held while the drivers shut down
    MP4Sys_DeInitDSPs();
    DeInitDSPs();
}
