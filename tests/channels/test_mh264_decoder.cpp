#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
}

#include "channels/mh264.h"
#include "platform/video/FFmpegPtr.h"

using namespace std::chrono;

namespace {

// A solid-colour H.264 sequence in the given pixel format (Annex B, SPS/PPS in front).
std::vector<uint8_t> SolidSequence(AVPixelFormat format, int width, int height, int frames) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw std::runtime_error("libx264 missing");
    const ffmpeg::TCodecContextPtr context(avcodec_alloc_context3(codec));
    AVCodecContext* ctx = context.get();
    ctx->width = width;
    ctx->height = height;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->pix_fmt = format;
    ctx->gop_size = frames;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "x264-params", "repeat-headers=1", 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("libx264 refused the format");
    const ffmpeg::TFramePtr frame(av_frame_alloc());
    AVFrame* f = frame.get();
    f->format = format;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    const ffmpeg::TPacketPtr packet(av_packet_alloc());
    AVPacket* pkt = packet.get();
    std::vector<uint8_t> out;
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            out.insert(out.end(), pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    const int chromaW = format == AV_PIX_FMT_YUV444P ? width : width / 2;
    const int chromaH = format == AV_PIX_FMT_YUV444P ? height : height / 2;
    for (int i = 0; i < frames; ++i) {
        av_frame_make_writable(f);
        // Pure red: Y 81, Cb 90, Cr 240.
        for (int y = 0; y < height; ++y) std::fill_n(f->data[0] + y * f->linesize[0], width, 81);
        for (int y = 0; y < chromaH; ++y) {
            std::fill_n(f->data[1] + y * f->linesize[1], chromaW, 90);
            std::fill_n(f->data[2] + y * f->linesize[2], chromaW, 240);
        }
        f->pts = i;
        avcodec_send_frame(ctx, f);
        drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    return out;
}

}  // namespace

// A stream that switches its chroma layout mid-way (4:4:4 to 4:2:0, same size) is scaled with
// a scaler made for each picture's own format: one kept from the earlier sequence would read
// 4:2:0 chroma planes as if they had full size, past their end.
TEST(Mh264Decoder, ScalerFollowsAPixelFormatChangeMidStream) {
    constexpr int kW = 64, kH = 48;
    std::vector<uint8_t> stream = SolidSequence(AV_PIX_FMT_YUV444P, kW, kH, 8);
    const std::vector<uint8_t> second = SolidSequence(AV_PIX_FMT_YUV420P, kW, kH, 12);
    stream.insert(stream.end(), second.begin(), second.end());

    TPlayH264 s;
    int32_t port;
    ASSERT_EQ(s.Ports().AllocPort(port), port_state::kIdle);
    ASSERT_EQ(s.OpenStream(port, "h264", 2097152), port_state::kOpened);
    ASSERT_TRUE(s.SetOutputRect(port, TRectL{0, 0, kW - 1, kH - 1}));
    ASSERT_EQ(s.Play(port, 3000), port_state::kWaiting);
    TPortPtr p = s.Ports().GetPort(port);
    // Fed in small pieces, as a device delivers it; the 4:2:0 part goes on until enough
    // pictures are out (the format is confirmed only after some writes).
    auto feed = [&](const std::vector<uint8_t>& bytes) {
        for (size_t pos = 0; pos < bytes.size(); pos += 256) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(256, bytes.size() - pos));
            ASSERT_GE(s.InputData(port, bytes.data() + pos, n), 0);
        }
    };
    feed(stream);
    auto end = steady_clock::now() + seconds(10);
    while (p->fFramesDecoded.load() < 16 && steady_clock::now() < end) {
        feed(second);
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_GE(p->fFramesDecoded.load(), 16u) << "state " << int(p->GetPortStateValue()) << " error " << int(p->GetError()) << " bytes " << stream.size();
    {
        std::lock_guard<TCriticalSection> l(p->fPortLock);
        EXPECT_EQ(p->fScalerSrcFormat, AV_PIX_FMT_YUV420P);
        const TOutputPicture& last = p->fPictures[0].number > p->fPictures[1].number ? p->fPictures[0] : p->fPictures[1];
        ASSERT_EQ(last.state, 1);
        ASSERT_EQ(last.width, kW);
        ASSERT_EQ(last.height, kH);
        int wrong = 0;
        for (int y = 0; y < kH; ++y) {
            const uint8_t* row = last.frame->data[0] + y * last.frame->linesize[0];
            for (int x = 0; x < kW; ++x)
                if (row[4 * x] < 200 || row[4 * x + 1] > 60 || row[4 * x + 2] > 60) ++wrong;
        }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(s.Stop(port), port_state::kIdle);
    EXPECT_EQ(s.CloseStream(port), port_state::kIdle);
    EXPECT_EQ(s.Ports().FreePort(port), port_state::kNone);
}

// Counters gathered under one picture size do not fire cells after the size changes.
TEST(Mh264Decoder, SizeChangeDoesNotCarryCountersToTheNewGrid) {
    TMotionDetector d;
    d.FillUserMask(255);
    // A 48 x 48 px moving object (36 cells) at the top left of a 320 x 240 picture.
    std::vector<TMotionVector> moving;
    for (int by = 0; by < 3; ++by)
        for (int bx = 0; bx < 3; ++bx) {
            TMotionVector v;
            v.source = -1;
            v.src_x = static_cast<int16_t>(8 + 16 * bx + 4);
            v.dst_x = static_cast<int16_t>(8 + 16 * bx);
            v.src_y = v.dst_y = static_cast<int16_t>(8 + 16 * by);
            moving.push_back(v);
        }
    TMotionFrame big{320, 240, false, true, moving.data(), moving.size()};
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(d.ProcessFrame(big));  // one short of the fast period
    EXPECT_GE(d.FastCounter(0, 0), 6);
    // Same stream, new size, nothing moves for a whole period.
    TMotionFrame small{160, 120, false, true, nullptr, 0};
    bool ended = false;
    for (int i = 0; i < 7; ++i) ended = d.ProcessFrame(small) || ended;
    EXPECT_TRUE(ended);
    EXPECT_EQ(d.Columns(), 20);
    EXPECT_EQ(d.GetAlarmFlags() & 2, 0);
    EXPECT_EQ(d.LastFastPeriodHits(), 0);
}
