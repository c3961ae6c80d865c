/*
 * Checks video surfaces, which are reached by integer id through free functions, and generated
 * H.264 test streams. The surface tests paint into an id and look for the effect in the reader's
 * copy, the change count, the changed rectangle and the listener, then confirm that a destroyed id
 * is refused. The pattern tests check the packet list itself and then hand it to DecodeAll, which
 * runs FFmpeg's decoder, so a stream must give real pictures of the right size and number.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include <atomic>
#include <thread>

#include "platform/video/FFmpegPtr.h"
#include "platform/video/TH264TestPattern.h"
#include "platform/video/TVideoSurface.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace video;

TEST(VideoSurface, CreatePaintReadDestroy) {
    int id = TVideoSurface::Create(64, 48);
    EXPECT_GT(id, 0);
    EXPECT_EQ(SurfaceRead(id).size(), QSize(64, 48));
    // Atomic because the listener runs on whichever thread paints, here first the helper thread
    // and later the test's own.
    std::atomic<uint64_t> notified{0};
    ASSERT_TRUE(SurfaceSetNotify(id, [&](int sid, uint64_t n) {
        EXPECT_EQ(sid, id);
        notified = n;
    }));
    // Paint from another thread, as a library would.
    std::thread t([&] {
        QImage red(32, 24, QImage::Format_RGB32);
        red.fill(Qt::red);
        EXPECT_TRUE(SurfacePaintRect(id, red, QRect(0, 0, 32, 24)));
    });
    // After the join both the paint and its notification must be complete, so the checks below
    // need no waiting.
    t.join();
    QImage copy = SurfaceRead(id);
    EXPECT_EQ(copy.pixel(5, 5), QColor(Qt::red).rgb());
    EXPECT_EQ(copy.pixel(40, 30), 0xFF000000u);  // outside the rectangle
    EXPECT_EQ(SurfaceChangeCount(id), 1u);
    EXPECT_EQ(notified.load(), 1u);

    QImage blue(10, 10, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    EXPECT_TRUE(SurfacePaint(id, blue));  // the whole picture is replaced
    EXPECT_EQ(SurfaceRead(id).size(), QSize(10, 10));
    EXPECT_EQ(notified.load(), 2u);
    copy.fill(Qt::green);  // a copy is the reader's own
    EXPECT_EQ(SurfaceRead(id).pixel(0, 0), QColor(Qt::blue).rgb());

    EXPECT_TRUE(TVideoSurface::Destroy(id));
    EXPECT_FALSE(TVideoSurface::Destroy(id));
    EXPECT_FALSE(SurfacePaint(id, blue));
    EXPECT_TRUE(SurfaceRead(id).isNull());
    EXPECT_NE(TVideoSurface::Create(), id);  // ids are not reused
}

// The surface is opaque RGB32 (drawn on the screen without conversion), tells which part
// changed since it was last asked, and lets a reader draw from the picture itself.
TEST(VideoSurface, OpaqueChangedPartsAndDrawWithoutACopy) {
    int id = TVideoSurface::Create(64, 48);
    EXPECT_EQ(SurfaceRead(id).format(), QImage::Format_RGB32);
    EXPECT_TRUE(SurfaceTakeChanged(id).isEmpty());
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    SurfacePaintRect(id, red, QRect(4, 4, 8, 8));
    SurfacePaintRect(id, red, QRect(60, 40, 8, 8));  // cut at the picture's edge
    // The two changes are joined into one bounding rectangle. The second paint covers x 60..67 but
    // the picture ends at 63, so the union runs from (4,4) to (64,48), which is 60 x 44.
    EXPECT_EQ(SurfaceTakeChanged(id), QRect(4, 4, 60, 44));
    EXPECT_TRUE(SurfaceTakeChanged(id).isEmpty());
    SurfacePaint(id, red);
    // Replacing the picture also changes its size, so the changed part is the whole new 8 x 8
    // picture and not the old 64 x 48.
    EXPECT_EQ(SurfaceTakeChanged(id), QRect(0, 0, 8, 8));
    EXPECT_EQ(SurfaceRead(id).format(), QImage::Format_RGB32);
    auto s = TVideoSurface::Find(id);
    s->Fill(0xFF000000u);
    EXPECT_EQ(s->TakeChanged(), QRect(0, 0, 8, 8));
    const uchar* first = nullptr;
    const uchar* second = nullptr;
    EXPECT_TRUE(SurfaceDraw(id, [&](const QImage& p) { first = p.constBits(); }));
    EXPECT_TRUE(SurfaceDraw(id, [&](const QImage& p) { second = p.constBits(); }));
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);  // the same picture, not a copy per draw
    EXPECT_NE(SurfaceRead(id).constBits(), first);
    s.reset();
    TVideoSurface::Destroy(id);
    EXPECT_FALSE(SurfaceDraw(id, [](const QImage&) {}));
}

namespace {
// Decodes every packet and returns the number of pictures; checks each picture's size.
int DecodeAll(const TH264PacketList& packets, int w, int h) {
    // The checks in this function are EXPECT and not ASSERT, because ASSERT returns without a
    // value and cannot be used in a function that returns int.
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
    const ffmpeg::TCodecContextPtr context(avcodec_alloc_context3(dec));
    const ffmpeg::TPacketPtr packet(av_packet_alloc());
    const ffmpeg::TFramePtr frame(av_frame_alloc());
    AVCodecContext* ctx = context.get();
    AVPacket* pkt = packet.get();
    AVFrame* fr = frame.get();
    EXPECT_EQ(avcodec_open2(ctx, dec, nullptr), 0);
    int pictures = 0;
    // Takes out the pictures that are ready. The loop ends when the decoder wants more input or,
    // after the flush, when it has no more to give; both are non-zero results.
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, fr) == 0) {
            EXPECT_EQ(fr->width, w);
            EXPECT_EQ(fr->height, h);
            ++pictures;
            av_frame_unref(fr);
        }
    };
    for (const auto& p : packets) {
        // av_new_packet adds the padding that FFmpeg's decoders may read past the end of the data,
        // so the bytes are copied here and the packet does not point into the list.
        av_new_packet(pkt, static_cast<int>(p.data.size()));
        memcpy(pkt->data, p.data.data(), p.data.size());
        EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
        av_packet_unref(pkt);
        drain();
    }
    // A null packet starts the flush. The decoder may hold pictures back for reordering, and
    // without this the count could come out short.
    avcodec_send_packet(ctx, nullptr);
    drain();
    return pictures;
}
}  // namespace

TEST(H264TestPattern, StandardPatternDecodesWithKeyFramesEvery25) {
    auto list = TH264TestPattern::Get(320, 240, 3);
    // ASSERT, since the later checks rely on the length: with 50 packets the key frames are 0 and
    // 25, and the tail that starts at 25 has 25 left.
    ASSERT_EQ(list->size(), 50u);
    for (size_t i = 0; i < list->size(); ++i) {
        EXPECT_EQ((*list)[i].key, i % 25 == 0) << i;
        EXPECT_EQ((*list)[i].pts, static_cast<int64_t>(i));
        // Annex-B start code.
        ASSERT_GE((*list)[i].data.size(), 4u);
        // Two zero bytes open both the three-byte and the four-byte start code, so either form
        // passes.
        EXPECT_EQ((*list)[i].data[0], 0);
        EXPECT_EQ((*list)[i].data[1], 0);
    }
    EXPECT_EQ(TH264TestPattern::Get(320, 240, 3).get(), list.get());  // cached
    EXPECT_EQ(DecodeAll(*list, 320, 240), 50);
    // Starting at the second key frame decodes too (the headers are repeated).
    TH264PacketList tail(list->begin() + 25, list->end());
    EXPECT_EQ(DecodeAll(tail, 320, 240), 25);
}

TEST(H264TestPattern, CustomPainterAndBadOptions) {
    TH264PatternOptions o;
    o.frames = 10;
    int calls = 0;
    auto square = TH264TestPattern::MovingSquare(48, 4);
    // The painter holds references to calls and square, so both must outlive each Encode that uses
    // these options.
    o.painter = [&](QImage& img, int n) {
        ++calls;
        square(img, n);
    };
    auto list = TH264TestPattern::Encode(o);
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(DecodeAll(list, 320, 240), 10);
    // Join must add nothing between packets: its length is exactly the sum of theirs.
    EXPECT_EQ(TH264TestPattern::Join(list).size(), [&] {
        size_t n = 0;
        for (auto& p : list) n += p.data.size();
        return n;
    }());
    o.width = 15;
    // Only the width differs from the options that encoded above, so the exception comes from the
    // 15.
    EXPECT_THROW(TH264TestPattern::Encode(o), std::runtime_error);
}
