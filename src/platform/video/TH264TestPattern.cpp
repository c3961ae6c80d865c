/*
 * Draws frames with Qt and encodes them with libx264 into a list of H.264 packets that starts on a
 * key frame. Encode paints a picture, converts it to YUV 4:2:0, sends it and drains the finished
 * packets, frame by frame. Get keeps finished lists in a process-wide cache. The painters defined
 * here work out each picture from the frame number, without state from earlier frames.
 */
#include "platform/video/TH264TestPattern.h"

#include <QFont>
#include <QPainter>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/video/FFmpegPtr.h"

namespace video {

namespace {

// Owns the codec objects, so an exception at any step of Encode frees what was already allocated.
struct EncoderParts {
    ffmpeg::TCodecContextPtr ctx;
    ffmpeg::TFramePtr frame;
    ffmpeg::TPacketPtr pkt;
    ffmpeg::TScalerPtr sws;
};

void Drain(EncoderParts& e, TH264PacketList& out) {
    for (;;) {
        int r = avcodec_receive_packet(e.ctx.get(), e.pkt.get());
        // EAGAIN means the encoder wants another frame, AVERROR_EOF that it is fully flushed. Both
        // end the round normally.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) throw std::runtime_error("H.264 test pattern: encoding failed");
        TH264Packet p;
        // The bytes are copied because av_packet_unref gives up the packet's buffer before the
        // next receive.
        p.data.assign(e.pkt->data, e.pkt->data + e.pkt->size);
        p.key = (e.pkt->flags & AV_PKT_FLAG_KEY) != 0;
        p.pts = e.pkt->pts;
        out.push_back(std::move(p));
        av_packet_unref(e.pkt.get());
    }
}

}  // namespace

TH264PacketList TH264TestPattern::Encode(const TH264PatternOptions& o) {
    // Sizes must be even because 4:2:0 chroma has half the width and half the height.
    if (o.width < 16 || o.height < 16 || (o.width & 1) || (o.height & 1) || o.fps <= 0 || o.frames <= 0 ||
        o.keyInterval <= 0)
        throw std::runtime_error("H.264 test pattern: bad size or rate");
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw std::runtime_error("H.264 test pattern: libx264 encoder not available");
    EncoderParts e;
    e.ctx.reset(avcodec_alloc_context3(codec));
    e.frame.reset(av_frame_alloc());
    e.pkt.reset(av_packet_alloc());
    if (!e.ctx || !e.frame || !e.pkt) throw std::runtime_error("H.264 test pattern: out of memory");
    e.ctx->width = o.width;
    e.ctx->height = o.height;
    // One tick lasts one frame, so pts can be the plain frame number.
    e.ctx->time_base = AVRational{1, o.fps};
    e.ctx->framerate = AVRational{o.fps, 1};
    e.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // Equal longest and shortest intervals, with scenecut=0 below, fix the key frames: an interval
    // of 25 puts them at frames 0, 25 and 50.
    e.ctx->gop_size = o.keyInterval;
    e.ctx->keyint_min = o.keyInterval;
    // Without B-frames the packets leave in display order.
    e.ctx->max_b_frames = 0;
    e.ctx->thread_count = 1;
    av_opt_set(e.ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(e.ctx->priv_data, "tune", "zerolatency", 0);
    // repeat-headers puts the parameter sets before each key frame, so a decoder can start at any
    // of them.
    av_opt_set(e.ctx->priv_data, "x264-params", "scenecut=0:repeat-headers=1", 0);
    if (avcodec_open2(e.ctx.get(), codec, nullptr) < 0)
        throw std::runtime_error("H.264 test pattern: can't open libx264");

    e.frame->format = AV_PIX_FMT_YUV420P;
    e.frame->width = o.width;
    e.frame->height = o.height;
    if (av_frame_get_buffer(e.frame.get(), 0) < 0) throw std::runtime_error("H.264 test pattern: out of memory");
    e.sws.reset(sws_getContext(o.width, o.height, AV_PIX_FMT_BGRA, o.width, o.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                               nullptr, nullptr, nullptr));
    if (!e.sws) throw std::runtime_error("H.264 test pattern: no scaler");

    TH264PacketList out;
    QImage picture(o.width, o.height, QImage::Format_RGB32);  // BGRA bytes in memory
    for (int i = 0; i < o.frames; ++i) {
        picture.fill(Qt::black);
        if (o.painter) o.painter(picture, i);
        else PaintStandard(picture, i, o.channel, o.fps);
        // The encoder may still refer to the last frame's buffer. The frame then gets a buffer of
        // its own before it is overwritten.
        if (av_frame_make_writable(e.frame.get()) < 0) throw std::runtime_error("H.264 test pattern: frame busy");
        const uint8_t* src[1] = {picture.constBits()};
        int srcStride[1] = {static_cast<int>(picture.bytesPerLine())};
        sws_scale(e.sws.get(), src, srcStride, 0, o.height, e.frame->data, e.frame->linesize);
        e.frame->pts = i;
        // The loop must restart on a key frame, whatever the interval.
        e.frame->pict_type = (i % o.keyInterval == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        e.frame->key_frame = (i % o.keyInterval == 0) ? 1 : 0;
        if (avcodec_send_frame(e.ctx.get(), e.frame.get()) < 0)
            throw std::runtime_error("H.264 test pattern: encoding failed");
        Drain(e, out);
    }
    // A null frame switches the encoder to flushing, and the last Drain collects what it still
    // held.
    avcodec_send_frame(e.ctx.get(), nullptr);
    Drain(e, out);
    return out;
}

std::shared_ptr<const TH264PacketList> TH264TestPattern::Get(int width, int height, int channel) {
    static std::mutex lock;
    static std::map<std::tuple<int, int, int>, std::shared_ptr<const TH264PacketList>> cache;
    // The lock is held while encoding, so two callers with the same key do not encode twice, but
    // callers with other keys wait too. If Encode throws, nothing is cached and the next call
    // tries again.
    std::lock_guard<std::mutex> l(lock);
    auto key = std::make_tuple(width, height, channel);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    TH264PatternOptions o;
    o.width = width;
    o.height = height;
    o.channel = channel;
    auto list = std::make_shared<const TH264PacketList>(Encode(o));
    cache[key] = list;
    return list;
}

void TH264TestPattern::PaintStandard(QImage& picture, int frameNo, int channel, int fps) {
    const int w = picture.width(), h = picture.height();
    QPainter p(&picture);
    static const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
    // Rounded up so that seven bars cover the width: 640 gives 92, and 7 * 92 = 644.
    const int barW = (w + 6) / 7;
    const int shift = (frameNo * 4) % (barW * 7);
    // The row starts shift pixels left of the edge, and a second copy one full cycle further right
    // fills the space it leaves. At width 640, frame 10 shifts by 40 and frame 161 is back at 0.
    for (int b = 0; b < 8; ++b) {
        int x = b * barW - shift;
        p.fillRect(QRect(x, 0, barW, h * 2 / 3), bars[((b % 7) + 7) % 7]);
        p.fillRect(QRect(x + barW * 7, 0, barW, h * 2 / 3), bars[((b % 7) + 7) % 7]);
    }
    const int side = std::max(8, h / 6);
    const int span = std::max(1, w - side);
    int bx = (frameNo * 8) % (2 * span);
    // Turns the running count into a path there and back. At 640 by 480 the side is 80 and the
    // span 560, so frame 100 gives 800, which folds to 1120 - 800 = 320.
    if (bx > span) bx = 2 * span - bx;
    p.fillRect(QRect(bx, h * 2 / 3 + 2, side, std::min(side, h / 3 - 4)), Qt::white);
    QFont f = p.font();
    f.setPixelSize(std::max(8, h / 10));
    p.setFont(f);
    p.setPen(Qt::white);
    // Frame 40 at 25 frames a second is 1600 ms, shown as 00:01.600.
    const int ms = frameNo * 1000 / fps;
    QString text = QString("CH %1  %2:%3.%4")
                       .arg(channel, 2, 10, QChar('0'))
                       .arg(ms / 60000, 2, 10, QChar('0'))
                       .arg((ms / 1000) % 60, 2, 10, QChar('0'))
                       .arg(ms % 1000, 3, 10, QChar('0'));
    // The strip is painted after the bars and the square, so the text stands on plain black.
    p.fillRect(QRect(0, h - f.pixelSize() - 6, w, f.pixelSize() + 6), Qt::black);
    p.drawText(QRect(4, h - f.pixelSize() - 4, w - 8, f.pixelSize() + 2), Qt::AlignLeft | Qt::AlignVCenter, text);
}

TPatternPainter TH264TestPattern::MovingSquare(int side, int step) {
    // The square carries a fixed bright texture, so an encoder finds its motion in every
    // block it covers, not only at its edges.
    auto texture = std::make_shared<QImage>(side, side, QImage::Format_RGB32);
    // The fixed seed gives the same texture on each call.
    uint32_t seed = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            seed = seed * 1103515245u + 12345u;
            // Seven bits of the seed give a grey from 128 to 255. The first pixel gets 128 + 92 =
            // 220.
            const int v = 128 + static_cast<int>((seed >> 16) & 127);
            texture->setPixel(x, y, qRgb(v, v, v));
        }
    // Copies of the painter share one texture, which lives as long as the last of them.
    return [side, step, texture](QImage& picture, int frameNo) {
        const int w = picture.width(), h = picture.height();
        const int span = std::max(1, w - side);
        // The square jumps back to the left instead of turning: with width 640, side 64 and step
        // 8, frame 71 is at 568 and frame 72 at 0.
        const int x = (frameNo * step) % span;
        QPainter p(&picture);
        p.drawImage(QPoint(x, (h - side) / 2), *texture);
    };
}

// Packets from Encode carry their own start codes, so joining them in list order gives one
// continuous H.264 byte stream.
std::vector<uint8_t> TH264TestPattern::Join(const TH264PacketList& packets) {
    std::vector<uint8_t> all;
    for (const auto& p : packets) all.insert(all.end(), p.data.begin(), p.data.end());
    return all;
}

}  // namespace video
