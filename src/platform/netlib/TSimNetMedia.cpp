/*
 * Reads the H.264 video of a local file into a list of Annex-B packets, and makes copies of such
 * lists with the picture parameter sets taken out of the key frames. LoadH264Media opens the
 * container, picks the first H.264 stream and sends each of its packets through a bitstream
 * filter, unless the file is already raw H.264. Take then decides what enters the list.
 * StripPictureParameterSets works only on a finished list and leaves its input as it was.
 */
#include "platform/netlib/TSimNetMedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cstring>
#include <memory>

#include "platform/video/FFmpegPtr.h"
#include "platform/video/H264Units.h"

namespace netlib {

namespace {

struct TBsfFree {
    void operator()(AVBSFContext* p) const { av_bsf_free(&p); }
};

// The demuxer, the bitstream filter and the packet of one load, freed together.
struct TMediaParts {
    ffmpeg::TFormatContextPtr fmt;
    std::unique_ptr<AVBSFContext, TBsfFree> bsf;
    ffmpeg::TPacketPtr pkt;
};

// Copies the bytes, so the caller may unref pkt at once. The pts is the index in the list (0, 1,
// 2...) and the file's own timestamps are dropped.
void Take(AVPacket* pkt, video::TH264PacketList& out) {
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    if (out.empty() && !key) return;  // the loop starts at a key frame
    video::TH264Packet p;
    p.data.assign(pkt->data, pkt->data + pkt->size);
    p.key = key;
    p.pts = static_cast<int64_t>(out.size());
    out.push_back(std::move(p));
}

}  // namespace

std::shared_ptr<const video::TH264PacketList> LoadH264Media(const std::string& fileName, std::string& error) {
    TMediaParts m;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "format_whitelist", "h264,mov,mp4,m4a,3gp,3g2,mj2", 0);
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    AVFormatContext* opened = nullptr;
    const int rc = avformat_open_input(&opened, fileName.c_str(), nullptr, &opts);
    // A failed open leaves opened null, so taking ownership before the check on rc is right in
    // both cases.
    m.fmt.reset(opened);
    av_dict_free(&opts);
    if (rc < 0) {
        error = "cannot open " + fileName;
        return nullptr;
    }
    if (avformat_find_stream_info(m.fmt.get(), nullptr) < 0) {
        error = "cannot read " + fileName;
        return nullptr;
    }
    int index = -1;
    for (unsigned i = 0; i < m.fmt->nb_streams; ++i)
        if (m.fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            m.fmt->streams[i]->codecpar->codec_id == AV_CODEC_ID_H264) {
            index = static_cast<int>(i);
            break;
        }
    if (index < 0) {
        error = "no H.264 video in " + fileName;
        return nullptr;
    }
    // The raw demuxer already delivers start codes, so bsf stays null for it and the read loop
    // must not touch the filter.
    const bool raw = std::strcmp(m.fmt->iformat->name, "h264") == 0;
    if (!raw) {
        const AVBitStreamFilter* f = av_bsf_get_by_name("h264_mp4toannexb");
        AVBSFContext* made = nullptr;
        const bool allocated = f && av_bsf_alloc(f, &made) >= 0;
        // Owned before the checks, so every early return frees it. The order of the tests below
        // matters: par_in is read only once the allocation has succeeded.
        m.bsf.reset(made);
        if (!allocated || avcodec_parameters_copy(m.bsf->par_in, m.fmt->streams[index]->codecpar) < 0 ||
            av_bsf_init(m.bsf.get()) < 0) {
            error = "cannot convert the stream of " + fileName;
            return nullptr;
        }
    }
    m.pkt.reset(av_packet_alloc());
    if (!m.pkt) {
        error = "out of memory";
        return nullptr;
    }
    video::TH264PacketList out;
    while (out.size() < kMaxMediaPackets && av_read_frame(m.fmt.get(), m.pkt.get()) >= 0) {
        if (m.pkt->stream_index != index) {
            av_packet_unref(m.pkt.get());
            continue;
        }
        if (raw) {
            Take(m.pkt.get(), out);
            av_packet_unref(m.pkt.get());
            continue;
        }
        // On success the filter takes over the packet's data and leaves pkt blank for reuse below.
        // On failure the data is still ours and has to be released here.
        if (av_bsf_send_packet(m.bsf.get(), m.pkt.get()) < 0) {
            av_packet_unref(m.pkt.get());
            continue;
        }
        // Drained until the filter wants more input, since it may refuse the next packet while
        // output is pending.
        while (av_bsf_receive_packet(m.bsf.get(), m.pkt.get()) == 0) {
            Take(m.pkt.get(), out);
            av_packet_unref(m.pkt.get());
        }
    }
    if (out.empty()) {
        error = "no key frame in " + fileName;
        return nullptr;
    }
    return std::make_shared<const video::TH264PacketList>(std::move(out));
}

video::TH264PacketList StripPictureParameterSets(const video::TH264PacketList& packets) {
    video::TH264PacketList out = packets;
    for (auto& p : out) {
        if (!p.key) continue;
        const auto& d = p.data;
        // Each NAL unit runs from its start code (3 bytes, or 4 with a leading zero) to the
        // next one.
        std::vector<size_t> codes, payloads;
        for (size_t i = 0; i + 3 <= d.size();) {
            if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
                // A zero just before 00 00 01 belongs to the start code. For 00 00 00 01 68 the
                // match is at i = 1, so the code starts at 0 and the payload at 4.
                const size_t code = (i > 0 && d[i - 1] == 0 && (codes.empty() || i - 1 >= payloads.back())) ? i - 1 : i;
                codes.push_back(code);
                payloads.push_back(i + 3);
                i += 3;
            } else {
                ++i;
            }
        }
        if (codes.empty()) continue;
        // Bytes ahead of the first start code belong to no unit and are kept.
        std::vector<uint8_t> kept(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(codes[0]));
        for (size_t k = 0; k < codes.size(); ++k) {
            const size_t end = k + 1 < codes.size() ? codes[k + 1] : d.size();
            // A start code at the very end has no header byte to test, so it is kept. Skipping a
            // unit drops its start code too, and the next unit keeps its own in full.
            if (payloads[k] < d.size() && video::NalType(d[payloads[k]]) == video::kNalPps) continue;
            kept.insert(kept.end(), d.begin() + static_cast<std::ptrdiff_t>(codes[k]),
                        d.begin() + static_cast<std::ptrdiff_t>(end));
        }
        p.data = std::move(kept);
    }
    return out;
}

}  // namespace netlib
