/*
 * Turns the bytes waiting in a port's stream buffer, or a named input that FFmpeg opens itself,
 * into decoded pictures on the port's own thread. Execute runs the stages in order: FormatWait
 * recognises buffered data, OpenInput and OpenCodecs build the FFmpeg contexts, then a loop reads
 * packets and gives the video ones to DecodePacket, which drives motion detection, scaling and the
 * stream clock. Results that other threads look at live in TPortData and are changed under
 * fPortLock, while the waits on fPortEvent happen with that lock free. The same thread releases
 * the contexts at the end, before the port goes idle.
 */
#include "channels/mh264_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/motion_vector.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "core/TSystemTimer.h"
#include "core/TTrace.h"

namespace {
// One step of the data-wait countdown in Execute. A step that times out takes 41 ms from the
// allowance, so a DataWait of 100 gives up at the third timeout (59, 18, -23); a wake-up by data
// costs nothing.
constexpr int kTimeStepMs = 41;
// Writes that must have arrived since the last probe before an unrecognised buffer is probed
// again, so that a stream delivered in small pieces is not probed at each of them.
constexpr int kProbeAfterWrites = 30;
constexpr int kTraceDecoder = 20;

using Lock = std::lock_guard<TCriticalSection>;
}  // namespace

// The returned frame points into `storage`, so it holds until that vector is next changed;
// DetectMotion passes the same vector for each picture and so reuses its memory. A null frame
// gives a default result, and a picture without side data returns before hasVectors is set, which
// makes the detector skip it.
TMotionFrame MotionFrameFromAVFrame(const AVFrame* frame, std::vector<TMotionVector>& storage) {
    TMotionFrame f;
    storage.clear();
    if (!frame) return f;
    f.width = frame->width;
    f.height = frame->height;
    f.keyFrame = frame->key_frame == 1;
    const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_MOTION_VECTORS);
    if (!sd) return f;
    f.hasVectors = true;
    // The side data is a packed array of AVMotionVector, so the count is its byte size divided by
    // the size of one element.
    const size_t n = sd->size / sizeof(AVMotionVector);
    const auto* mv = reinterpret_cast<const AVMotionVector*>(sd->data);
    storage.resize(n);
    for (size_t i = 0; i < n; ++i) {
        TMotionVector& v = storage[i];
        v.source = mv[i].source;
        v.w = mv[i].w;
        v.h = mv[i].h;
        v.src_x = mv[i].src_x;
        v.src_y = mv[i].src_y;
        v.dst_x = mv[i].dst_x;
        v.dst_y = mv[i].dst_y;
        v.flags = mv[i].flags;
    }
    f.vectors = storage.data();
    f.count = n;
    return f;
}

// For video the frames in `pictures` hold bare pointers into `buffers`, not references, so both
// are dropped together and the sizes return to 0 with them.
void FreePictures(TPortData&, TStreamRecord& rec) {
    for (int i = 0; i < 2; ++i) {
        rec.pictures[i].reset();
        rec.buffers[i].reset();
    }
    rec.frame.reset();
    rec.lineSize = 0;
    rec.bufferSize = 0;
}

void CloseCodecs(TPortData& port) {
    FreePictures(port, port.fVideo);
    FreePictures(port, port.fAudio);
    for (TStreamRecord* r : {&port.fVideo, &port.fAudio}) {
        r->codec.reset();
        // No packet has stream index -1, so a closed stream matches nothing that is read.
        r->index = -1;
    }
    // The output pictures keep raw pointers to the frames freed above, so they must be emptied
    // under the same hold of the lock; ScalePicture returns when it finds no frame in one.
    for (auto& p : port.fPictures) p = TOutputPicture{};
}

// The size given here is a minimum: AllocPictures raises it to the stream's own size and writes
// the result back to the port.
TDecoderThread::TDecoderThread(TPortData* port, int bufferWidth, int bufferHeight)
    : rtl::TThread(true), fPortData(port) {
    port->SetPortState(port_state::kWaiting);
    port->fBufferWidth = bufferWidth;
    port->fBufferHeight = bufferHeight;
}

// The wait belongs in this destructor and not in the base class: Execute and TerminatedSet use
// members of this class, which are gone by the time the base destructor runs.
TDecoderThread::~TDecoderThread() {
    TerminateAndWait();
}

// Wakes a thread that sleeps on the port event in FormatWait or Execute, so that it gets to its
// next look at Terminated().
void TDecoderThread::TerminatedSet() { fPortData->fPortEvent.SetFlag(Tmh264Event::kTerminate); }

// FFmpeg asks this during blocking work on a named input; a result other than 0 makes it give up,
// so a stop does not have to wait for a slow network.
int TDecoderThread::InterruptCallback(void* opaque) {
    return static_cast<TDecoderThread*>(opaque)->Terminated() ? 1 : 0;
}

// Probes `n` bytes of `data`, which is followed by kPadding zero bytes.
const AVInputFormat* TDecoderThread::ProbeBuffer(const std::string& name, uint8_t* data, int n) {
    AVProbeData pd{};
    pd.filename = name.c_str();
    pd.buf = data;
    pd.buf_size = n;
    return av_probe_input_format(&pd, 1);
}

// Probes prefixes of 2048, 4096, ... bytes (up to 1 MiB or all of them); a prefix shorter than
// the limit counts only with a score above FFmpeg's retry score. `buffer` holds the bytes and
// kPadding zero bytes; each prefix is followed by zero bytes while it is probed.
const AVInputFormat* TDecoderThread::ProbeGrowing(const std::string& name, std::vector<uint8_t>& buffer, int n) {
    constexpr int kFirst = 2048, kLimit = 1 << 20;
    const int last = std::min(n, kLimit);
    // With 5000 bytes the prefixes are 2048, 4096 and 5000. Reaching `last` ends the loop, whether
    // or not a format was found.
    for (int size = std::min(kFirst, last);; size = std::min(size * 2, last)) {
        // A probe may read past the size it is told, into the padding. The real bytes behind the
        // prefix are therefore set aside, zeroed for the probe and put back, as the next prefix
        // needs them. The copy stays inside the buffer even for the longest prefix, because
        // kPadding bytes follow byte n.
        uint8_t saved[TFIFOBuffer::kPadding];
        std::memcpy(saved, buffer.data() + size, sizeof(saved));
        std::memset(buffer.data() + size, 0, sizeof(saved));
        AVProbeData pd{};
        pd.filename = name.c_str();
        pd.buf = buffer.data();
        pd.buf_size = size;
        // On entry the score is the value a format has to beat: a partial prefix needs more than
        // the retry score, the last one anything above 0.
        int score = size < last ? AVPROBE_SCORE_RETRY : 0;
        const AVInputFormat* found = av_probe_input_format2(&pd, 1, &score);
        std::memcpy(buffer.data() + size, saved, sizeof(saved));
        if (found || size >= last) return found;
    }
}

// Waits until two probes in a row recognise the buffered bytes as raw H.264. Bytes that
// probe as any other format (a playlist, a concat list...) are refused: such demuxers
// would open the addresses or files named in the data.
const AVInputFormat* TDecoderThread::FormatWait() {
    // Returns null on a stop, on a refused format and when a full buffer stays unrecognised;
    // Execute tells the first case from the others by Terminated().
    TPortData& p = *fPortData;
    const AVInputFormat* h264 = av_find_input_format("h264");
    int64_t probeSize = 5000000;
    uint64_t writesAtProbe = 0;
    int64_t lastTotal = -1;
    int good = 0;
    std::vector<uint8_t> probe;
    bool first = true;  // data written before Play is looked at without waiting for more
    while (!Terminated()) {
        if (!first) p.fPortEvent.WaitForFlags(Tmh264Event::kTerminate | Tmh264Event::kData, -1);
        first = false;
        bool probeNow = false;
        bool full = false;
        {
            Lock l(p.fPortLock);
            // The flag is cleared before the buffer is looked at, so a write that raises it after
            // this point wakes the next wait and is not missed.
            if (p.fPortEvent.IsFlagSet(Tmh264Event::kData)) p.fPortEvent.ClearFlag(Tmh264Event::kData);
            // A flag seen here is turned into the thread's own terminated state, which also keeps
            // Execute from opening the input and entering its loop.
            if (p.fPortEvent.IsFlagSet(Tmh264Event::kTerminate)) {
                p.fPortEvent.ClearFlag(Tmh264Event::kTerminate);
                Terminate();
            }
            if (Terminated() || !p.fFifo) break;
            if (p.fFormatCtx) probeSize = std::max<int64_t>(p.fFormatCtx->probesize, 2048);
            const int64_t total = static_cast<int64_t>(p.fFifo->TotalWritten());
            const uint64_t writes = p.fFifo->WriteCount();
            // A wake-up that brought no new bytes would give the same answer as the last probe, so
            // it is passed over.
            if (total != lastTotal) {
                lastTotal = total;
                const int32_t filled = p.fFifo->GetFilled();
                // A full buffer takes no more data: what it holds is all there is to probe.
                full = filled > 0 && p.fFifo->GetFree() == 0;
                probeNow = filled > 0 && (good > 0 || writes - writesAtProbe >= kProbeAfterWrites ||
                                          filled >= probeSize || full);
                // The bytes are copied under the lock and probed after it is released, so a long
                // probe does not block the client's writes. Writes made before the thread started
                // count as well, since writesAtProbe starts at 0: after 12 of them, the first
                // probe comes with the 30th write unless the size or a full buffer brings it
                // earlier. After one match any new data is enough.
                if (probeNow) {
                    writesAtProbe = writes;
                    const int32_t n = static_cast<int32_t>(std::min<int64_t>(filled, probeSize));
                    probe.assign(static_cast<size_t>(n) + TFIFOBuffer::kPadding, 0);  // zero padding
                    p.fFifo->PeekData(probe.data(), n);
                }
            }
        }
        if (!probeNow) continue;
        const int n = static_cast<int>(probe.size()) - TFIFOBuffer::kPadding;
        // The first probe looks at every buffered byte; once the format is known it is
        // confirmed the way FFmpeg tests a known format on an input: growing prefixes from
        // 2 KiB until one probes with a sure score (at most 1 MiB).
        const AVInputFormat* found = good == 0 ? ProbeBuffer(p.fInputName, probe.data(), n)
                                               : ProbeGrowing(p.fInputName, probe, n);
        // FFmpeg keeps one static descriptor for each demuxer, so comparing pointers identifies
        // the format.
        if (found == h264) {
            if (++good >= 2) return h264;
            // A full buffer brings no second look: confirm the format on what it holds now.
            if (full) {
                if (ProbeGrowing(p.fInputName, probe, n) == h264) return h264;
                TraceFmt(kTraceDecoder, "Decoder port %d: full buffer, format not confirmed", p.fPortNo);
                return nullptr;
            }
        } else if (found) {
            TraceFmt(kTraceDecoder, "Decoder port %d: stream probes as %s, refused", p.fPortNo,
                     std::string(found->name ? found->name : "?"));
            return nullptr;
        } else if (full) {
            TraceFmt(kTraceDecoder, "Decoder port %d: full buffer without a known format", p.fPortNo);
            return nullptr;
        } else {
            // The two matches must follow each other: a probe without a result starts the count
            // again and brings back the higher thresholds for the next probe.
            good = 0;
        }
    }
    return nullptr;
}

// Called with the port lock held. `format` serves the buffered input alone; for a named one FFmpeg
// finds the format itself. After a failed open the port has no format context left, so Execute
// must not go on to OpenCodecs.
bool TDecoderThread::OpenInput(const AVInputFormat* format) {
    TPortData& p = *fPortData;
    AVDictionary* opts = nullptr;
    int r;
    if (p.fFifo) {
        if (!p.fFormatCtx || !p.fAvio) return false;
        // Tells FFmpeg that the I/O context belongs to the caller, so closing the format context
        // leaves fAvio to the port.
        p.fFormatCtx->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Only the raw H.264 demuxer, and no nested inputs.
        av_dict_set(&opts, "format_whitelist", "h264", 0);
        av_dict_set(&opts, "protocol_whitelist", "none", 0);
        // Ownership is given up before the call because FFmpeg frees the context on failure and
        // sets the pointer to null; keeping it in the smart pointer would free it twice. The reset
        // afterwards takes either the opened context or null.
        AVFormatContext* raw = p.fFormatCtx.release();
        r = avformat_open_input(&raw, nullptr, format, &opts);  // frees the context when it fails
        p.fFormatCtx.reset(raw);
    } else {
        std::string name = p.fInputName;
        if (!name.empty() && name.back() == '\0') name.pop_back();
        // A name starting with http: or https: may use the network protocols. Any other name is
        // limited to files, so a udp: address does not open.
        const bool web = name.rfind("http:", 0) == 0 || name.rfind("https:", 0) == 0;
        av_dict_set(&opts, "protocol_whitelist", web ? "file,http,https,tcp,tls" : "file", 0);
        p.fFormatCtx.reset(avformat_alloc_context());
        if (!p.fFormatCtx) {
            av_dict_free(&opts);
            return false;
        }
        // Must be set before the open call, which may already block while it connects.
        p.fFormatCtx->interrupt_callback.callback = &TDecoderThread::InterruptCallback;
        p.fFormatCtx->interrupt_callback.opaque = this;
        AVFormatContext* raw = p.fFormatCtx.release();
        r = avformat_open_input(&raw, name.c_str(), nullptr, &opts);  // frees the context when it fails
        p.fFormatCtx.reset(raw);
    }
    // FFmpeg leaves the options it did not use in the dictionary, so it is freed after success and
    // failure alike.
    av_dict_free(&opts);
    if (r < 0) return false;  // a custom input stays with the port
    std::string name = p.fInputName;
    if (!name.empty() && name.back() == '\0') name.pop_back();
    // The format context frees its url with av_free, so the replacement has to come from
    // av_strdup.
    av_free(p.fFormatCtx->url);
    p.fFormatCtx->url = av_strdup(name.c_str());
    return true;
}

// Called with the port lock held. The port error names the step that failed: 4 for the stream
// information, 5 for no usable video stream, 6 for the video decoder, 7 for the audio decoder, 8
// for no decoder at all. Video is required; a failure on the audio side leaves the result true.
bool TDecoderThread::OpenCodecs() {
    TPortData& p = *fPortData;
    AVFormatContext* fc = p.fFormatCtx.get();
    if (avformat_find_stream_info(fc, nullptr) < 0) {
        p.SetPortError(4);
        return false;
    }
    const AVCodec* vdec = nullptr;
    int vi = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, &vdec, 0);
    if (vi < 0 || !vdec) {
        p.SetPortError(5);
        return false;
    }
    ffmpeg::TCodecContextPtr vc(avcodec_alloc_context3(vdec));
    if (!vc || avcodec_parameters_to_context(vc.get(), fc->streams[vi]->codecpar) < 0) {
        p.SetPortError(6);
        return false;
    }
    vc->pkt_timebase = fc->streams[vi]->time_base;
    // With several threads FFmpeg may decode pictures in parallel and hand each one out some
    // packets later.
    vc->thread_count = 1;
    AVDictionary* opts = nullptr;
    // Makes the decoder attach its motion vectors to each picture as side data. Without this the
    // detector would get no vectors and never count a cell.
    av_dict_set(&opts, "flags2", "+export_mvs", 0);
    int r = avcodec_open2(vc.get(), vdec, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        p.SetPortError(6);
        return false;
    }
    p.fVideo.index = vi;
    p.fVideo.codec = std::move(vc);

    const AVCodec* adec = nullptr;
    // Passing the video index makes FFmpeg prefer sound from the same programme as the chosen
    // video.
    int ai = av_find_best_stream(fc, AVMEDIA_TYPE_AUDIO, -1, vi, &adec, 0);
    if (ai >= 0 && adec) {
        ffmpeg::TCodecContextPtr ac(avcodec_alloc_context3(adec));
        if (ac && avcodec_parameters_to_context(ac.get(), fc->streams[ai]->codecpar) >= 0 &&
            avcodec_open2(ac.get(), adec, nullptr) >= 0) {
            p.fAudio.index = ai;
            p.fAudio.codec = std::move(ac);
        } else {
            p.SetPortError(7);  // the video goes on without sound
        }
    }
    if (!p.fVideo.codec && !p.fAudio.codec) {
        p.SetPortError(8);
        return false;
    }
    if (!AllocPictures(true)) return false;
    if (!AllocPictures(false)) {
        // Sound that cannot be buffered must not stop the video.
        FreePictures(p, p.fAudio);
        p.fAudio.codec.reset();
        p.fAudio.index = -1;
    }
    return true;
}

// Makes two buffers, so that one can be in use while ScalePicture writes the other. A stream
// without a codec needs none and counts as success. On failure nothing stays allocated, and the
// port error is 2 for an impossible size or 3 for lack of memory.
bool TDecoderThread::AllocPictures(bool video) {
    TPortData& p = *fPortData;
    TStreamRecord& rec = video ? p.fVideo : p.fAudio;
    FreePictures(p, rec);
    if (!rec.codec) return true;
    rec.frame.reset(av_frame_alloc());
    rec.pictures[0].reset(av_frame_alloc());
    rec.pictures[1].reset(av_frame_alloc());
    int size;
    int w = 0, h = 0;
    if (video) {
        // The width is rounded up to a multiple of 4: 702 becomes 704, which gives rows of 2816
        // bytes at 4 bytes a pixel.
        w = (std::max(rec.codec->width, p.fBufferWidth) + 3) / 4 * 4;
        h = std::max(rec.codec->height, p.fBufferHeight);
        size = av_image_get_buffer_size(AV_PIX_FMT_RGBA, w, h, 1);
    } else {
        // A codec with variable frame lengths reports a frame size of 0; FFmpeg then returns an
        // error instead of a size, and OpenCodecs goes on without sound.
        size = av_samples_get_buffer_size(nullptr, rec.codec->ch_layout.nb_channels, rec.codec->frame_size,
                                          rec.codec->sample_fmt, 1);
    }
    if (size <= 0) {
        p.SetPortError(2);
        FreePictures(p, rec);
        return false;
    }
    rec.buffers[0].reset(static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size))));
    rec.buffers[1].reset(static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size))));
    if (!rec.buffers[0] || !rec.buffers[1] || !rec.frame || !rec.pictures[0] || !rec.pictures[1]) {
        p.SetPortError(3);
        FreePictures(p, rec);
        return false;
    }
    rec.bufferSize = size;
    if (video) {
        for (int i = 0; i < 2; ++i) {
            av_image_fill_arrays(rec.pictures[i]->data, rec.pictures[i]->linesize, rec.buffers[i].get(), AV_PIX_FMT_RGBA,
                                 w, h, 1);
            p.fPictures[i] = TOutputPicture{};
            p.fPictures[i].frame = rec.pictures[i].get();
        }
        rec.lineSize = rec.pictures[0]->linesize[0];
        // The port now holds the size really allocated, which ScalePicture uses as the upper bound
        // of its output.
        p.fBufferWidth = w;
        p.fBufferHeight = h;
    }
    return true;
}

// A stage runs only after the one before it succeeded, but the clean-up below the loop is reached
// after failures too, so a port that could not be opened also returns to idle.
void TDecoderThread::Execute() {
    TPortData& p = *fPortData;
    const AVInputFormat* format = nullptr;
    bool opened = false;
    if (p.fFifo) {
        format = FormatWait();
        if (!format && !Terminated()) {
            Lock l(p.fPortLock);
            p.SetPortError(9);
        }
    }
    if (!Terminated() && (format || !p.fFifo)) {
        Lock l(p.fPortLock);
        if (OpenInput(format)) {
            if (OpenCodecs()) {
                p.SetPortState(port_state::kDecoding);
                opened = true;
            }
        } else {
            p.SetPortError(9);
        }
    }
    ffmpeg::TPacketPtr packet(av_packet_alloc());
    AVPacket* pkt = packet.get();
    fFrame.reset(av_frame_alloc());
    int largest = 0;
    // Starts as true so that the first read goes ahead on what is buffered instead of waiting for
    // more.
    bool lastReadOk = true;
    while (opened && pkt && fFrame && !Terminated()) {
        // Only a buffered input may wait and carry on later; any other state ends the loop.
        const uint8_t state = p.GetPortStateValue();
        if (!(state == port_state::kDecoding || (state == port_state::kWaiting && p.fFifo))) break;
        if (p.fFifo) {
            int allowed = p.fFifo->DataWait();
            bool gaveUp = false;
            for (;;) {
                bool enough;
                {
                    Lock l(p.fPortLock);
                    // After a successful read the demuxer may hold whole pictures already
                    // (it reads ahead in blocks): read on until it reports the end of the
                    // buffered bytes. Only then wait for twice the largest packet; otherwise
                    // a stream that pauses keeps its last pictures back until more arrives.
                    int64_t buffered = p.fFifo->GetFilled();
                    // Bytes that FFmpeg's I/O layer has taken but not yet parsed count as well.
                    // With a largest packet of 6000 bytes more than 12000 are needed, so 9000 in
                    // the stream buffer and 4000 in the I/O layer are enough.
                    if (p.fFormatCtx && p.fFormatCtx->pb)
                        buffered += p.fFormatCtx->pb->buf_end - p.fFormatCtx->pb->buf_ptr;
                    enough = Terminated() || lastReadOk || buffered > 2 * largest;
                    if (enough && p.fFormatCtx && p.fFormatCtx->pb) {
                        // FFmpeg remembers the end of the data once it has met it. Clearing both
                        // marks makes the next read ask the stream buffer again.
                        p.fFormatCtx->pb->eof_reached = 0;
                        p.fFormatCtx->pb->error = 0;
                    }
                }
                if (enough) break;
                p.fPortEvent.WaitForFlags(Tmh264Event::kTerminate | Tmh264Event::kData | Tmh264Event::kTimeout,
                                          kTimeStepMs);
                // The flags serve to wake this wait; the stop itself is read from Terminated() and
                // the amount of data from the buffer on the next round.
                p.fPortEvent.ClearFlag(Tmh264Event::kTerminate | Tmh264Event::kData);
                if (p.fPortEvent.IsFlagSet(Tmh264Event::kTimeout)) {
                    allowed -= kTimeStepMs;
                    p.fPortEvent.ClearFlag(Tmh264Event::kTimeout);
                }
                if (allowed < 0) {
                    gaveUp = true;
                    break;
                }
            }
            if (Terminated()) break;
            // Giving up does not end the thread. The port shows as waiting, the loop starts a new
            // wait with a full allowance, and the next read puts the state back to decoding.
            if (gaveUp) {
                Lock l(p.fPortLock);
                p.SetPortState(port_state::kWaiting);
                continue;
            }
        }
        int r;
        {
            Lock l(p.fPortLock);
            r = av_read_frame(p.fFormatCtx.get(), pkt);
            if (r < 0) {
                char text[AV_ERROR_MAX_STRING_SIZE] = {0};
                av_strerror(r, text, sizeof(text));
                TraceFmt(kTraceDecoder, "Decoder port %d: read: %s", p.fPortNo, std::string(text));
                // Drops what the demuxer and parsers still hold, so that reading starts afresh
                // with the bytes that come next.
                avformat_flush(p.fFormatCtx.get());
            }
            // For a buffered input a failed read usually means that the bytes have run out for
            // now, so the port stays in decoding; for a named input it is the end.
            p.SetPortState((r >= 0 || p.fFifo) ? port_state::kDecoding : port_state::kWaiting);
        }
        lastReadOk = r >= 0;
        // Packets of other streams, sound included, are read and dropped.
        if (r >= 0 && p.GetPortStateValue() == port_state::kDecoding && pkt->stream_index == p.fVideo.index) DecodePacket(pkt, largest);
        av_packet_unref(pkt);
        if (r < 0 && !p.fFifo) break;  // end of a file or a network input
    }
    packet.reset();
    fFrame.reset();
    // A running software-motion event ends with the port.
    std::shared_ptr<TSoftMotionSink> sink;
    {
        Lock l(p.fPortLock);
        // The shared pointer is copied under the lock and used without it: the sink stays alive
        // during the call even if the port is given another one meanwhile.
        sink = p.fMotionSink;
    }
    p.fMotionGate.Reset(GetNow(), sink.get());
    Lock l(p.fPortLock);
    p.fDetector.SetOverlayMode(MD_OVERLAY_NONE, 0, nullptr, false);
    p.fScaler.reset();
    CloseCodecs(p);
    p.fFormatCtx.reset();  // a custom input stays with the port
    // Idle is set last and under the same hold of the lock as the releases, so whoever sees it
    // under the lock finds the codecs and the format context gone.
    p.SetPortState(port_state::kIdle);
}

// One packet may yield no picture, one or several, so pictures are taken until the decoder asks
// for more input. `largest` grows only when a picture came out, and Execute sizes its waits by it.
void TDecoderThread::DecodePacket(AVPacket* pkt, int& largest) {
    TPortData& p = *fPortData;
    AVCodecContext* vc = p.fVideo.codec.get();
    int r = avcodec_send_packet(vc, pkt);
    if (r < 0 && r != AVERROR(EAGAIN)) {
        Lock l(p.fPortLock);
        p.SetPortError(10);
        return;
    }
    for (;;) {
        r = avcodec_receive_frame(vc, fFrame.get());
        // Both codes are the normal end: the decoder needs another packet or has nothing left.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) {
            Lock l(p.fPortLock);
            p.SetPortError(10);
            return;
        }
        largest = std::max(largest, pkt->size);
        double pictureTime;
        {
            Lock l(p.fPortLock);
            p.fFrameTime = fFrame->best_effort_timestamp;
            p.fDecodedWidth = fFrame->width;
            p.fDecodedHeight = fFrame->height;
            // The decoder may hand out a picture of an earlier packet: its own position counts.
            pictureTime = p.InputTimeAt(fFrame->pkt_pos);
        }
        DetectMotion(fFrame.get(), pictureTime);
        ScalePicture(fFrame.get());
        UpdateTimestamps(pkt);
        p.fFramesDecoded.fetch_add(1);
        av_frame_unref(fFrame.get());
    }
}

// ProcessFrame returns true only when a fast period ends, so with the default period of 7 the gate
// hears from the detector once in 7 usable pictures, and the overlay is drawn no more often than
// that.
void TDecoderThread::DetectMotion(AVFrame* frame, double at) {
    TPortData& p = *fPortData;
    TMotionFrame mf = MotionFrameFromAVFrame(frame, fVectors);
    if (!p.fDetector.ProcessFrame(mf)) return;
    if (p.fDetector.DrawOnDecode()) p.fDetector.DrawOverlay();
    std::shared_ptr<TSoftMotionSink> sink;
    {
        Lock l(p.fPortLock);
        sink = p.fMotionSink;
    }
    p.fMotionGate.PeriodEnded(p.fDetector.LastFastPeriodHits(), at != 0 ? at : GetNow(), sink.get());
}

// Chooses the target under the lock, scales without it so that others need not wait for the
// conversion, and takes the lock again to mark the picture as filled.
void TDecoderThread::ScalePicture(AVFrame* frame) {
    TPortData& p = *fPortData;
    TOutputPicture* pic;
    int srcW, srcH, dstW, dstH;
    {
        Lock l(p.fPortLock);
        if (!p.fPictureOutput || p.fOutputWidth <= 0 || p.fOutputHeight <= 0 || !p.fVideo.codec) return;
        TOutputPicture* a = &p.fPictures[0];
        TOutputPicture* b = &p.fPictures[1];
        // A free picture is preferred. If one is in use, the other is overwritten although it is
        // filled. If both are filled, the older one goes: of numbers 7 and 8, 7 is replaced.
        if (b->state == TOutputPicture::kFree) pic = b;
        else if (a->state == TOutputPicture::kFree) pic = a;
        else if (b->state == TOutputPicture::kInUse) pic = a;
        else if (a->state == TOutputPicture::kInUse) pic = b;
        else pic = a->number < b->number ? a : b;
        if (!pic->frame) return;
        // While its pixels are being rewritten the picture must not count as filled.
        pic->state = TOutputPicture::kFree;
        // The picture's own size and format: a stream may change them mid-way while the
        // decoder still hands out pictures of the earlier sequence, and a scaler made for
        // other planes would read past this picture's.
        srcW = frame->width;
        srcH = frame->height;
        // The picture buffers bound the output, whatever rectangle was set.
        dstW = std::min(p.fOutputWidth, p.fBufferWidth);
        dstH = std::min(p.fOutputHeight, p.fBufferHeight);
    }
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
    const int srcFormat = frame->format;
    if (srcFormat < 0 || !frame->data[0]) return;
    // Building a scaler is costly, so it is kept from picture to picture until a size or the pixel
    // format differs.
    if (p.fScaler && (p.fScalerSrcW != srcW || p.fScalerSrcH != srcH || p.fScalerDstW != dstW || p.fScalerDstH != dstH ||
                      p.fScalerSrcFormat != srcFormat)) {
        p.fScaler.reset();
    }
    if (!p.fScaler) {
        // The factor is the smaller of the two whole reduction ratios, and 1 when enlarging.
        // 1920x1080 to 640x360 gives 3 and uses SWS_X; 1920x1080 to 480x270 gives 4 and uses
        // SWS_AREA.
        int factor = std::max(1, std::min(srcH / dstH, srcW / dstW));
        int flags = (factor == 2 || factor == 3) ? SWS_X : SWS_AREA;
        p.fScaler.reset(sws_getContext(srcW, srcH, static_cast<AVPixelFormat>(srcFormat), dstW, dstH, AV_PIX_FMT_RGBA,
                                   flags, nullptr, nullptr, nullptr));
        if (!p.fScaler) return;
        p.fScalerSrcW = srcW;
        p.fScalerSrcH = srcH;
        p.fScalerDstW = dstW;
        p.fScalerDstH = dstH;
        p.fScalerSrcFormat = srcFormat;
    }
    // Rows are packed for the current output width, not the buffer's: 352 pixels give 1408 bytes.
    pic->frame->linesize[0] = std::min(p.fVideo.lineSize, 4 * dstW);
    int rows = sws_scale(p.fScaler.get(), frame->data, frame->linesize, 0, srcH, pic->frame->data, pic->frame->linesize);
    // A partly written picture is not published: it stays free and uses up no number.
    if (rows == dstH) {
        Lock l(p.fPortLock);
        pic->number = ++p.fPictureCounter;
        pic->state = TOutputPicture::kFilled;
        pic->width = dstW;
        pic->height = dstH;
    }
}

// A packet with a timestamp sets the clock; one without moves it on by the length of one picture.
void TDecoderThread::UpdateTimestamps(const AVPacket* pkt) {
    TPortData& p = *fPortData;
    const AVStream* st = p.fFormatCtx->streams[p.fVideo.index];
    Lock l(p.fPortLock);
    if (pkt->pts == AV_NOPTS_VALUE) {
        // The average rate comes first, then the stream's base rate, then 25 pictures a second,
        // which is 40 ms each.
        AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
        const double duration = av_q2d(av_inv_q(rate));
        p.fFrameMs = static_cast<int32_t>(std::lround(duration * 1000));
        // The sum is kept in seconds and rounded afresh each time, so rounding errors do not add
        // up: three pictures at 30 a second give 100 ms, not three times 33.
        p.fTimeSec += duration;
        p.fTimeMs = std::llround(p.fTimeSec * 1000);
    } else {
        // With a time base of 1/90000 a timestamp of 180000 becomes 2000 ms; if the clock stood at
        // 1960, the picture length is 40.
        const int64_t ms = av_rescale_q(pkt->pts, st->time_base, AVRational{1, 1000});
        p.fFrameMs = static_cast<int32_t>(ms - p.fTimeMs);
        p.fTimeMs = ms;
        p.fTimeSec = ms / 1000.0;
    }
}
