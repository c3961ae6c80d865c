// Board stream reading: packet kinds, refused packets, motion packets, the callbacks' checks,
// whole streams in step mode and in real time, real H.264 and the preview surfaces.
#include <QImage>

#include <chrono>
#include <cstring>
#include <thread>

#include <QPainter>

#include <atomic>

#include "BoardTestSupport.h"
#include "channels/BoardStream.h"
#include "channels/TVAC_Hawell.h"
#include "channels/TVAC_Higheasy.h"
#include "channels/TVAC_Hikvision.h"
#include "platform/boards/TSimBoardMedia.h"
#include "platform/boards/TSimVideoMedia.h"
#include "platform/video/TVideoSurface.h"

using namespace boards;

namespace {

// The empty subclass gives these tests their own suite name. The simulated driver is reached
// through SimBoards(), so a test sets its payload, preview sink or clock mode there before the
// step that depends on it.
class BoardStream : public TBoardFixture {};

int CountKind(const std::vector<TFrameKind>& k, TFrameKind kind) {
    int n = 0;
    for (auto x : k) n += x == kind;
    return n;
}

// Packets go straight into the driver callbacks here, without the simulated stream, so each return
// value can be checked against what reached the ring.
TEST_F(BoardStream, PushedPacketKindsAndRefusals) {
    TDSP_List list;
    ASSERT_TRUE(list.InitBoards(DSP_HAWELL, OVERLAY_MODE_OFF, 0, VSTD_PAL));
    ASSERT_TRUE(list.InitBoards(DSP_HIKVISION, OVERLAY_MODE_OFF, 0, VSTD_PAL));
    struct Kind {
        uint32_t type;
        TFrameKind kind;
    } kinds[] = {{1, 0x11},   {2, 0x12},   {4, 0x15},   {8, 0x21},     {32, 0x102},  {64, 0x103},
                 {128, 0x81}, {256, 0x14}, {512, 0x101}, {1024, 0x41}, {2048, 0x42}, {4096, 0x44}, {8192, 0x82}};
    std::vector<uint8_t> data(100, 0xAB);
    // The Hawell boards are added first and take list places 0 to 3, so Hikvision driver channel 0
    // is list place 4. The callbacks take the family's own channel number, which is why both get 0
    // while the list is asked for 0 or 4.
    for (int ch : {0, 4}) {
        auto fn = ch == 0 ? &DSPDirectReadHW : &DSPDirectReadHK;
        TVAC_Abstract* c = list.GetChannel(ch);
        TRingReader reader(c->fFrameBuffer.get());
        for (const auto& k : kinds) {
            SCOPED_TRACE(k.type);
            EXPECT_EQ(0, fn(0, data.data(), 100, k.type, &list));
            const auto got = reader.Next();
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(k.kind, got.front());
            // One packet can store more than one record, as a key picture is followed by its
            // marker. The reader's heads pile up over calls, so the first head of this batch sits
            // at total minus batch: with 5 heads and 2 new ones, index 3.
            EXPECT_EQ(c->fFrameTime.load(), reader.heads[reader.heads.size() - got.size()].Time);
        }
        // The families refuse with different values: Hawell answers 1, Hikvision answers
        // 0xC0000003 read as a signed number.
        const int fail = ch == 0 ? 1 : static_cast<int>(0xC0000003u);
        // Type 0 answers success but stores nothing; the empty read at the end of the loop covers
        // it together with the refused packets.
        EXPECT_EQ(0, fn(0, data.data(), 100, 0, &list)) << "type 0 is accepted";
        EXPECT_EQ(fail, fn(0, data.data(), 0, 1, &list)) << "empty";
        // One byte over the ring's limit is the smallest size that must be refused.
        std::vector<uint8_t> big(static_cast<size_t>(c->fFrameBuffer->MaxFrameSize()) + 1);
        EXPECT_EQ(fail, fn(0, big.data(), static_cast<uint32_t>(big.size()), 1, &list)) << "oversized";
        // Types are single values and not a mask: 3 would be 1 and 2 together and is refused.
        EXPECT_EQ(fail, fn(0, data.data(), 100, 3, &list)) << "unknown type";
        EXPECT_EQ(fail, fn(0, nullptr, 100, 1, &list));
        EXPECT_EQ(fail, fn(9, data.data(), 100, 1, &list)) << "channel out of range";
        EXPECT_EQ(fail, fn(-1, data.data(), 100, 1, &list));
        EXPECT_TRUE(reader.Next().empty()) << "nothing stored";
    }
    EXPECT_TRUE(Shown(0x1009, "0"));
}

TEST_F(BoardStream, CallbacksFindTheirOwnFamily) {
    TDSP_List list;
    ASSERT_TRUE(list.InitBoards(DSP_HIGHEASY, OVERLAY_MODE_ON, 0, VSTD_PAL));
    ASSERT_TRUE(list.InitBoards(DSP_HAWELL, OVERLAY_MODE_OFF, 0, VSTD_PAL));
    std::vector<uint8_t> data(64, 1);
    // Driver channel 1 of the Hawell family is list place 5, not the HighEasy channel 1.
    TRingReader hw(list.GetChannel(5)->fFrameBuffer.get());
    // Both readers exist before the packet is sent, so a record landing in the wrong family's ring
    // would be seen.
    TRingReader he(list.GetChannel(1)->fFrameBuffer.get());
    EXPECT_EQ(0, DSPDirectReadHW(1, data.data(), 64, 1, &list));
    const auto k = hw.Next();
    ASSERT_FALSE(k.empty());
    EXPECT_EQ(FK_MAIN_KEY, k.front());
    EXPECT_TRUE(he.Next().empty());
    EXPECT_EQ(1, DSPDirectReadHW(4, data.data(), 64, 1, &list)) << "only four Hawell channels";
    // List place 4 exists, but it belongs to Hawell, so the HighEasy callback must refuse it
    // instead of using the list place directly. A null list is refused as well.
    EXPECT_EQ(1, DSPReadNotifyHE(4, &list));
    EXPECT_EQ(1, DSPReadNotifyHE(0, nullptr));
}

TEST_F(BoardStream, HighEasyReadsIntoTheRing) {
    TDSP_List list;
    ASSERT_TRUE(list.InitBoards(DSP_HIGHEASY, OVERLAY_MODE_ON, 0, VSTD_PAL));
    TVAC_Abstract* c = list.GetChannel(0);
    c->SetCapture(true);
    ASSERT_EQ(1, c->fCapturing);
    TRingReader reader(c->fFrameBuffer.get());
    // Five pictures make one key picture and four others, each with an audio packet, plus one
    // second-stream key and one motion packet. The motion tests below rely on five pictures giving
    // one motion packet.
    SimBoards().StepPictures(sfHighEasy, 5);
    const auto k = reader.Next();
    ASSERT_FALSE(k.empty());
    EXPECT_EQ(FK_MAIN_HEADER, k.front());
    EXPECT_EQ(1, CountKind(k, FK_MAIN_KEY));
    EXPECT_EQ(4, CountKind(k, FK_MAIN_PICTURE));
    EXPECT_EQ(5, CountKind(k, FK_AUDIO));
    EXPECT_EQ(1, CountKind(k, FK_SECOND_KEY));
    EXPECT_EQ(1, CountKind(k, FK_DATA_MOTION));
    // The HighEasy notification carries no data, only the channel and the list, so the channel has
    // to fetch the packet itself. A nonzero read count shows that it did.
    EXPECT_GT(SimBoards().Channel(sfHighEasy, 0).StreamReads, 0u);
}

// A board reports motion in every packet: the event begins once while the packets show
// motion and ends with the first quiet packet, so it lasts as long as the motion does.
TEST_F(BoardStream, MotionEventBeginsOnceAndEndsWithTheMotion) {
    TDSP_List list;
    ASSERT_TRUE(list.InitBoards(DSP_HIGHEASY, OVERLAY_MODE_ON, 0, VSTD_PAL));
    TVAC_Abstract* he = list.GetChannel(0);
    he->fIndex = 0;
    TEventMotion& ev = *he->fMotion;
    ASSERT_TRUE(ev.Enabled());
    he->SetCapture(true);
    auto step = [&] { SimBoards().StepPictures(sfHighEasy, 5); };
    // The second round proves that an ended event can begin again. While motion lasts in round 2,
    // the counts stay at 2 begun and 1 ended, whatever the number of packets.
    for (int round = 1; round <= 2; ++round) {
        SimBoards().SetMotionCell(sfHighEasy, 0, 3, 2, 7);
        for (int i = 0; i < 6; ++i) {
            step();
            EXPECT_EQ(round, ev.Begun()) << round << " " << i;
            EXPECT_EQ(round - 1, ev.Ended()) << round << " " << i;
            EXPECT_TRUE(ev.IsActive());
        }
        SimBoards().ClearMotion(sfHighEasy, 0);
        step();
        EXPECT_EQ(round, ev.Ended()) << round;
        EXPECT_FALSE(ev.IsActive()) << round;
        EXPECT_EQ(0u, he->State() & CHST_MOTION) << round;
        // Further quiet packets must not end the event a second time.
        for (int i = 0; i < 4; ++i) step();
        EXPECT_EQ(round, ev.Begun()) << round;
        EXPECT_EQ(round, ev.Ended()) << round;
    }
}

TEST_F(BoardStream, MotionPackets) {
    TDSP_List list;
    ASSERT_TRUE(list.InitBoards(DSP_HIGHEASY, OVERLAY_MODE_ON, 0, VSTD_PAL));
    ASSERT_TRUE(list.InitBoards(DSP_HAWELL, OVERLAY_MODE_OFF, 0, VSTD_PAL));
    TVAC_Abstract* he = list.GetChannel(0);
    he->fIndex = 0;
    TEventMotion& ev = *he->fMotion;
    ASSERT_TRUE(ev.Enabled()) << "the detector runs from the open";
    EXPECT_TRUE(SimBoards().Channel(sfHighEasy, 0).Motion);
    he->SetCapture(true);
    auto stepMotion = [&] { SimBoards().StepPictures(sfHighEasy, 5); };

    stepMotion();  // all cells 0
    EXPECT_EQ(0, ev.Begun() - ev.Ended());
    EXPECT_EQ(0, ev.Ended()) << "quiet packets without motion before them end nothing";
    EXPECT_EQ(MOTION_PACKET_HE, ev.fMotionGrid.Mode);
    // A HighEasy row has 44 cells, one bit each from bit 0, so a full row is 2^44 - 1. In this
    // mode a set bit means that the cell belongs to the area, even when it shows no motion.
    EXPECT_EQ((uint64_t{1} << 44) - 1, ev.fMotionGrid.RowMask[0]) << "every cell in the area";
    EXPECT_EQ(0u, he->State() & CHST_MOTION);

    // The arguments after the channel are column 3, row 2 and level 7, so the cell is bit 3 of
    // RowMask[2].
    SimBoards().SetMotionCell(sfHighEasy, 0, 3, 2, 7);
    stepMotion();
    EXPECT_EQ(1, ev.Begun() - ev.Ended());
    EXPECT_NE(0u, he->State() & CHST_MOTION);
    EXPECT_NE(0u, ev.fMotionGrid.RowMask[2] & (uint64_t{1} << 3));

    SimBoards().ClearMotion(sfHighEasy, 0);
    SimBoards().SetMotionCell(sfHighEasy, 0, 3, 2, 255);
    // The count is taken before the step because changing cells delivers nothing by itself; the
    // new values arrive with the next motion packet.
    const int begun = ev.Begun();
    stepMotion();
    EXPECT_EQ(begun, ev.Begun()) << "255 is outside the area, no motion";
    EXPECT_EQ(0u, ev.fMotionGrid.RowMask[2] & (uint64_t{1} << 3));

    // A short packet: reported, read as far as it goes.
    std::vector<uint8_t> shortPacket(16 + 2 * 50, 0);
    // Cells follow a 16-byte head, two bytes each, row by row. Cell 45 is 44 + 1, so it falls in
    // row 1, column 1. The packet ends after 50 cells, six into row 1.
    shortPacket[16 + 2 * 45] = 9;  // row 1, column 1
    SimBoards().SetMotionPacket(sfHighEasy, 0, shortPacket);
    stepMotion();
    EXPECT_TRUE(Shown(0x100A, "DSP channel 0"));
    EXPECT_NE(0u, ev.fMotionGrid.RowMask[1] & 2u);
    EXPECT_EQ((uint64_t{1} << 44) - 1, ev.fMotionGrid.RowMask[20]) << "missing cells count as 0";

    // Hawell: bit (columns - c) of the row word; bit 0 alone is no motion.
    TVAC_Abstract* hw = list.GetChannel(4);
    // A Hawell packet is 18 row words of 4 bytes. Unlike the HighEasy mask, the resulting RowMask
    // holds the cells in motion, so a packet without motion leaves it 0.
    std::vector<uint8_t> words(72, 0);
    words[0] = 1;
    std::vector<uint8_t> copy = words;
    EXPECT_EQ(0, DSPDirectReadHW(0, copy.data(), 72, 16, &list));
    EXPECT_FALSE(hw->fMotion->IsActive());
    EXPECT_EQ(0u, hw->fMotion->fMotionGrid.RowMask[0]);
    // The columns run from the high end of the word: with 22 columns, column 5 is bit 17. The
    // decoded mask turns this round and has bit 5 set. Row 3 starts at byte 12.
    const uint32_t bit = 1u << (22 - 5);  // column 5 of row 3
    std::memcpy(words.data() + 12, &bit, 4);
    EXPECT_EQ(0, DSPDirectReadHW(0, words.data(), 72, 16, &list));
    EXPECT_TRUE(hw->fMotion->IsActive());
    EXPECT_EQ(uint64_t{1} << 5, hw->fMotion->fMotionGrid.RowMask[3]);
    EXPECT_EQ(MOTION_PACKET_HW, hw->fMotion->fMotionGrid.Mode);
}

// HighEasy numbers its packet types differently from the other two families: 16 is kind 0x41 here,
// while they use 1024 for it. The tables therefore cannot be shared.
TEST(BoardPacketKinds, HighEasyTable) {
    const std::pair<uint32_t, TFrameKind> kinds[] = {{0, 0},       {1, 0x11},     {2, 0x12},     {4, 0x15},
                                                     {8, 0x21},    {16, 0x41},    {32, 0x14},    {64, 0x42},
                                                     {128, 0x81},  {256, 0x102},  {512, 0x101},  {1024, 0x105},
                                                     {2048, 0x103}, {4096, 0x104}};
    for (const auto& [type, kind] : kinds) {
        // The preset value is no kind in the table, so type 0 passes only if the function really
        // writes kind 0.
        TFrameKind k = 0xFFFF;
        EXPECT_TRUE(HEPacketKind(type, k)) << type;
        EXPECT_EQ(kind, k) << type;
    }
    TFrameKind k = 0;
    // 8192 is the first power of two past the table, and 3 combines two known types. Both must be
    // refused.
    EXPECT_FALSE(HEPacketKind(8192, k));
    EXPECT_FALSE(HEPacketKind(3, k));
}

TEST_F(BoardStream, SixtySecondsOfFourChannelsInStepMode) {
    TDSP_List list;
    ASSERT_TRUE(list.InitBoards(DSP_HAWELL, OVERLAY_MODE_OFF, 0, VSTD_PAL));
    std::vector<std::unique_ptr<TRingReader>> readers;
    for (int i = 0; i < 4; ++i) {
        list.GetChannel(i)->SetCapture(true);
        readers.push_back(std::make_unique<TRingReader>(list.GetChannel(i)->fFrameBuffer.get()));
    }
    std::vector<std::vector<TFrameKind>> all(4);
    // The rings are read after every second of 25 pictures, which keeps the readers close behind
    // the writer. Sixty rounds give 1500 pictures and 60 key pictures for each channel.
    for (int second = 0; second < 60; ++second) {
        SimBoards().StepPictures(sfHawell, 25);
        for (int i = 0; i < 4; ++i) {
            auto k = readers[static_cast<size_t>(i)]->Next();
            all[static_cast<size_t>(i)].insert(all[static_cast<size_t>(i)].end(), k.begin(), k.end());
        }
    }
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& k = all[static_cast<size_t>(i)];
        int pictures = 0, keys = 0;
        bool order = true;
        for (size_t j = 0; j < k.size(); ++j) {
            if (k[j] == FK_MAIN_KEY || k[j] == FK_MAIN_PICTURE) {
                // The counter still holds this picture's index from 0, so pictures 0, 25, 50 and
                // so on must be keys and no others. Audio and other records between them are not
                // counted.
                if ((k[j] == FK_MAIN_KEY) != (pictures % 25 == 0)) order = false;
                if (k[j] == FK_MAIN_KEY) {
                    ++keys;
                    // The marker must be the very next record after the key picture, with nothing
                    // in between.
                    if (j + 1 >= k.size() || k[j + 1] != FK_KEY_MARKER) order = false;
                }
                ++pictures;
            }
        }
        EXPECT_EQ(1500, pictures);
        EXPECT_EQ(60, keys);
        EXPECT_EQ(CountKind(k, FK_KEY_MARKER), keys);
        EXPECT_TRUE(order) << "a key picture every 25, each followed by its marker";
        EXPECT_EQ(0u, SimBoards().Channel(sfHawell, i).Dropped);
    }
    EXPECT_EQ(0u, SimBoards().CallbackExceptions());
}

TEST_F(BoardStream, RealTimeStreamsH264IntoTheRing) {
    // The payload source and the real-time mode are set before the boards are opened and capture
    // starts, so the stream carries real H.264 from its first picture.
    SimBoards().SetPayloadSource(std::make_shared<TSimH264Payload>());
    SimBoards().SetRealTime(true);
    TDSP_List list;
    ASSERT_TRUE(list.InitBoards(DSP_HAWELL, OVERLAY_MODE_OFF, 0, VSTD_PAL));
    TVAC_Abstract* c = list.GetChannel(0);
    c->SetCapture(true);
    const auto start = std::chrono::steady_clock::now();
    // Thirty pictures go past the first group of 25, so that group is closed by the time the ring
    // is read. The five-second limit keeps a stalled stream from hanging the test.
    while (SimBoards().Channel(sfHawell, 0).Pictures < 30 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Capture and the real-time clock stop before the check and before the ring is read, so no new
    // pictures arrive meanwhile and a failed check does not leave the clock running.
    c->SetCapture(false);
    SimBoards().SetRealTime(false);
    ASSERT_GE(SimBoards().Channel(sfHawell, 0).Pictures, 30u);
    // The ring holds an H.264 key picture: parameter sets and an IDR slice.
    TFrameBuffer* ring = c->fFrameBuffer.get();
    TKeyFrameMarker m;
    TFrameRecordHead h;
    const uint8_t* p = nullptr;
    int32_t pos = 0;
    // Only the address of this variable matters: it identifies the client to the ring in every
    // call.
    const int dummy = 0;
    ring->SetClient(&dummy, 0xFFFF);
    ASSERT_TRUE(ring->SeekToKeyFrame(&dummy, true, m, h, p, pos, 0));
    // The bytes are copied before EndRead, because p points to the record held by the read.
    const std::vector<uint8_t> key(p, p + h.Size);
    ring->EndRead();
    ring->SetClient(&dummy, 0);
    bool sps = false, idr = false;
    for (size_t i = 0; i + 3 < key.size(); ++i)
        if (key[i] == 0 && key[i + 1] == 0 && key[i + 2] == 1) {
            // After the start code 00 00 01, the low five bits of the next byte give the NAL unit
            // type: 7 is a sequence parameter set, 5 an IDR slice.
            sps |= (key[i + 3] & 0x1F) == 7;
            idr |= (key[i + 3] & 0x1F) == 5;
        }
    EXPECT_TRUE(sps);
    EXPECT_TRUE(idr);
    EXPECT_EQ(25, m.VideoFrames) << "a closed group of 25 pictures";
}

TEST_F(BoardStream, PreviewPaintsIntoTheSurfaceAndDrawsTheOverlay) {
    SimBoards().SetPreviewSink(std::make_shared<TSimSurfacePreviewSink>());
    // The counter is static so that the lambda can use it without a capture. It is set back to 0
    // because a static keeps its value when the test is repeated in one process.
    static std::atomic<int> draws{0};
    draws = 0;
    SetHikvisionOverlayDraw([](TVAC_Abstract*, void* dc) {
        ++draws;
        if (dc) static_cast<QPainter*>(dc)->fillRect(0, 0, 4, 4, Qt::red);
    });
    // The surface is created before the inner block and destroyed after it, so the channels that
    // draw on it are gone first.
    const int surface = video::TVideoSurface::Create(200, 100);
    {
        TDSP_List list;
        ASSERT_TRUE(list.InitBoards(DSP_HIKVISION, OVERLAY_MODE_OFF, 0, VSTD_PAL));
        TVAC_Abstract* c = list.GetChannel(1);
        c->SetPreviewRect({100, 0, 200, 100});
        c->SetWindowHandle(surface);
        c->SetPreviewRate(25);  // the live view starts only with a rate
        c->SetPreview(PREVIEW_ON);
        // The count is taken after the preview starts, so only the two stepped pictures are
        // measured.
        const uint64_t before = video::SurfaceChangeCount(surface);
        SimBoards().StepPictures(sfHikvision, 2);
        EXPECT_EQ(before + 2, video::SurfaceChangeCount(surface));
        EXPECT_EQ(2, draws.load());
        const QImage img = video::SurfaceRead(surface);
        EXPECT_EQ(qRgb(0, 0, 0), img.pixel(50, 50)) << "outside the preview rectangle";
        int lit = 0;
        // The grid samples 18 by 18 points, 324 in all, inside the rectangle. The mask drops the
        // alpha byte, which would otherwise make black count as lit.
        for (int y = 10; y < 100; y += 5)
            for (int x = 110; x < 200; x += 5) lit += (img.pixel(x, y) & 0xFFFFFFu) != 0;
        EXPECT_GT(lit, 100) << "the pattern picture fills the preview rectangle";
        // The overlay draws at 0,0 of the picture, so with the rectangle starting at x 100, its
        // pixel 1,1 is surface pixel 101,1.
        EXPECT_EQ(QColor(Qt::red).rgb(), img.pixel(101, 1)) << "the overlay drawn on the picture";
    }
    SetHikvisionOverlayDraw(nullptr);
    video::TVideoSurface::Destroy(surface);
}

// A layout change moves every live channel to its new cell: the driver paints each channel's
// pictures at the new rectangle, never on in its old cell over another channel's picture.
TEST_F(BoardStream, ALiveChannelMovedToAnotherCellPaintsThere) {
    const struct {
        uint8_t family;
        TSimFamily sim;
    } families[] = {{DSP_HIGHEASY, sfHighEasy}, {DSP_HAWELL, sfHawell}, {DSP_HIKVISION, sfHikvision}};
    for (const auto& f : families) {
        SCOPED_TRACE(static_cast<int>(f.family));
        auto sink = std::make_shared<TSimRecordingPreviewSink>();
        SimBoards().SetPreviewSink(sink);
        TDSP_List list;
        ASSERT_TRUE(list.InitBoards(f.family, OVERLAY_MODE_OFF, 0, VSTD_PAL));
        ASSERT_GE(list.GetCount(), 2);
        const TRect left{0, 0, 100, 100}, right{100, 0, 200, 100};
        for (int i = 0; i < 2; ++i) {
            TVAC_Abstract* c = list.GetChannel(i);
            c->SetPreviewRect(i == 0 ? left : right);
            // These handles are plain numbers, not surfaces: the recording sink only keeps the
            // last paint and the paint count for each handle.
            c->SetWindowHandle(static_cast<uint32_t>(1000 + i));
            c->SetPreviewRate(25);
            c->SetPreview(PREVIEW_ON);
        }
        SimBoards().StepPictures(f.sim, 1);
        ASSERT_EQ(sink->LastPaint(1000).Rect.left, 0);
        // The layout changes: the two channels swap cells.
        list.GetChannel(0)->SetPreviewRect(right);
        list.GetChannel(1)->SetPreviewRect(left);
        SimBoards().StepPictures(f.sim, 1);
        for (int i = 0; i < 2; ++i) {
            const TSimRecordingPreviewSink::TPaint p = sink->LastPaint(static_cast<DSP_HWND>(1000 + i));
            const TRect& want = i == 0 ? right : left;
            // One paint before the swap and one after it make two, so the channel neither missed a
            // picture nor painted one twice.
            EXPECT_EQ(p.Count, 2u) << "channel " << i;
            EXPECT_EQ(p.Rect.left, want.Left) << "channel " << i;
            EXPECT_EQ(p.Rect.right, want.Right) << "channel " << i;
            EXPECT_EQ(list.GetChannel(i)->fPreviewMode, PREVIEW_ON);
        }
    }
    SimBoards().SetPreviewSink(nullptr);
}

// A live snapshot of a board channel is the preview's picture at the channel's picture size,
// written under the name the channel gives; a folder that cannot be written gives false.
TEST_F(BoardStream, LiveSnapshotSavesThePreviewPictureAtThePictureSize) {
    SimBoards().SetPreviewSink(std::make_shared<TSimSurfacePreviewSink>());
    SetHikvisionOverlayDraw([](TVAC_Abstract*, void* dc) {
        if (dc) static_cast<QPainter*>(dc)->fillRect(0, 0, 8, 8, Qt::red);
    });
    const int surface = video::TVideoSurface::Create(200, 100);
    {
        TDSP_List list;
        ASSERT_TRUE(list.InitBoards(DSP_HIKVISION, OVERLAY_MODE_OFF, 0, VSTD_PAL));
        TVAC_Abstract* c = list.GetChannel(1);
        c->SetPreviewRect({100, 0, 200, 100});
        c->SetWindowHandle(surface);
        c->SetPreviewRate(25);
        c->SetPreview(PREVIEW_ON);
        SimBoards().StepPictures(sfHikvision, 1);
        std::string name;
        ASSERT_TRUE(c->CapturePicture(VIEW_LIVE, fFolder.Path(), name, "bmp"));
        // The position 0 limits rfind to a match at the very start, so this checks that the name
        // begins with the folder.
        EXPECT_EQ(0u, name.rfind(fFolder.Path(), 0)) << name;
        QImage shot(QString::fromStdString(name), "bmp");
        ASSERT_FALSE(shot.isNull()) << name;
        const TResolutionInfo& r = Resolutions[c->fMainResolution];
        EXPECT_EQ(QSize(r.Width, r.Height), shot.size());
        // The preview starts at x 100 of the surface, so red in the file's corner shows that the
        // picture was taken from the preview rectangle.
        EXPECT_EQ(QColor(Qt::red).rgb(), shot.pixel(1, 1)) << "the preview's corner, not the area's";
        int lit = 0;
        // Sampling starts a quarter of the way in, so the red overlay corner cannot count as
        // pattern.
        for (int y = shot.height() / 4; y < shot.height(); y += 16)
            for (int x = shot.width() / 4; x < shot.width(); x += 16) lit += (shot.pixel(x, y) & 0xFFFFFFu) != 0;
        EXPECT_GT(lit, 100) << "the pattern picture";
        std::string refused;
        EXPECT_FALSE(c->CapturePicture(VIEW_LIVE, "/proc", refused, "bmp"));  // no file can be made there
        EXPECT_TRUE(refused.empty());
    }
    SetHikvisionOverlayDraw(nullptr);
    video::TVideoSurface::Destroy(surface);
}

}  // namespace
