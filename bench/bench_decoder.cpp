// Decoding through a decoder port (motion vectors exported, detector running) against a
// bare libavcodec send/receive loop over the same 1080p stream; ProcessFrame per 1080p
// picture; resident memory per playing port.
#include "BenchMain.h"
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <memory>
#include <fstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "channels/mh264.h"
#include "channels/mh264_decoder.h"
#include "channels/mh264_motion_settings.h"
#include "platform/rtl/MainThread.h"
#include "platform/video/FFmpegPtr.h"
#include "platform/video/TH264TestPattern.h"

namespace {
const video::TH264PacketList& Stream() {
    // The list is encoded once, on the first call, and shared from then on. Callers fetch it
    // before their timed loop, so the encoding stays out of the figures, and the returned
    // reference stays valid until the program ends.
    static video::TH264PacketList list = [] {
        video::TH264PatternOptions o;
        o.width = 1920;
        o.height = 1080;
        o.frames = 200;
        o.channel = 1;
        return video::TH264TestPattern::Encode(o);
    }();
    return list;
}

// A camera-like scene: a still, textured background with one object moving across it.
const video::TH264PacketList& CameraStream() {
    static video::TH264PacketList list = [] {
        video::TH264PatternOptions o;
        o.width = 1920;
        o.height = 1080;
        o.frames = 200;
        auto background = std::make_shared<QImage>(o.width, o.height, QImage::Format_RGB32);
        // Integer division makes flat tiles: red changes every 8 pixels both ways, green every 4
        // rows, blue every 16 columns. At x = 56, y = 0 red is 7 * 37 = 259, and the mask wraps it
        // to 3.
        for (int y = 0; y < o.height; ++y)
            for (int x = 0; x < o.width; ++x)
                background->setPixel(x, y, qRgb((x / 8 * 37 + y / 8 * 11) & 255, (y / 4) & 255, (x / 16 * 5) & 255));
        auto object = video::TH264TestPattern::MovingSquare(160, 8);
        // The painter holds the background through a shared pointer, so it stays alive after this
        // lambda returns. Each picture starts from a fresh copy; drawing on the background itself
        // would leave a trail of the object behind.
        o.painter = [background, object](QImage& img, int n) {
            img = background->copy();
            object(img, n);
        };
        return video::TH264TestPattern::Encode(o);
    }();
    return list;
}

const video::TH264PacketList& StreamOf(int64_t which) { return which == 0 ? Stream() : CameraStream(); }

long ResidentKb() {
    std::ifstream f("/proc/self/statm");
    long size = 0, resident = 0;
    f >> size >> resident;
    // The kernel gives these figures in pages, so the factor 4 turns them into KiB for 4 KiB
    // pages. If the file cannot be read, resident stays 0.
    return resident * 4;
}

// The bare loop; the split variants add the vector export and then the detector, to show
// where the port's time goes.
void BareLoop(benchmark::State& state, bool exportMvs, bool detect) {
    const auto& pk = Stream();
    std::vector<TMotionVector> vectors;
    TMotionDetector det;
    // The detector is set up once, outside the timed loop, and carries its state from one pass
    // over the stream to the next.
    ApplyParamMDSoft(det, TVAC_ParamMDSoft{});
    for (auto _ : state) {
        // A new decoder is opened in each iteration, so the time measured here includes opening
        // the codec, unlike the steady-state runs below.
        const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ffmpeg::TCodecContextPtr c(avcodec_alloc_context3(dec));
        // One thread keeps the decoding on the calling thread, so the figure is the cost of a
        // single core and not of frame or slice threading.
        c->thread_count = 1;
        AVDictionary* d = nullptr;
        if (exportMvs) av_dict_set(&d, "flags2", "+export_mvs", 0);
        avcodec_open2(c.get(), dec, &d);
        // avcodec_open2 takes out the options it used and leaves the rest in the dictionary, which
        // the caller must free. Without the export d is still null, which av_dict_free accepts.
        av_dict_free(&d);
        ffmpeg::TPacketPtr p(av_packet_alloc());
        ffmpeg::TFramePtr f(av_frame_alloc());
        int n = 0;
        for (const auto& q : pk) {
            // av_new_packet allocates the payload with the zeroed padding the decoder may read
            // past the end, which the bytes in the list are not promised to have. The copy is
            // therefore part of the measured loop.
            av_new_packet(p.get(), static_cast<int>(q.data.size()));
            memcpy(p->data, q.data.data(), q.data.size());
            avcodec_send_packet(c.get(), p.get());
            av_packet_unref(p.get());
            // One packet may yield no picture or several, so the decoder is drained until it asks
            // for more input. No flush packet is sent at the end, so pictures it still holds then
            // are not counted in n.
            while (avcodec_receive_frame(c.get(), f.get()) == 0) {
                ++n;
                // The detector has to run before the frame is unreferenced, as the exported
                // vectors are side data owned by the frame. The vectors buffer is reused from
                // picture to picture.
                if (detect) det.ProcessFrame(MotionFrameFromAVFrame(f.get(), vectors));
                av_frame_unref(f.get());
            }
        }
        benchmark::DoNotOptimize(n);
    }
    // The rate is packets over elapsed time: 200 packets in each of 10 iterations taking 4 s
    // together give 500.
    state.counters["fps"] = benchmark::Counter(double(pk.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

// Steady state after the first picture (no opening, no first picture): the bare loop, and
// the port with export and detector, over the worst-case stream (0) and the camera-like
// scene (1). Each reports pictures a second on wall-clock time.
void BM_BareSteady(benchmark::State& state) {
    const auto& pk = StreamOf(state.range(0));
    double seconds = 0;
    int64_t pictures = 0;
    for (auto _ : state) {
        const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ffmpeg::TCodecContextPtr c(avcodec_alloc_context3(dec));
        c->thread_count = 1;
        avcodec_open2(c.get(), dec, nullptr);
        ffmpeg::TPacketPtr p(av_packet_alloc());
        ffmpeg::TFramePtr f(av_frame_alloc());
        int n = 0;
        auto first = std::chrono::steady_clock::now();
        for (const auto& q : pk) {
            av_new_packet(p.get(), static_cast<int>(q.data.size()));
            memcpy(p->data, q.data.data(), q.data.size());
            avcodec_send_packet(c.get(), p.get());
            av_packet_unref(p.get());
            while (avcodec_receive_frame(c.get(), f.get()) == 0) {
                // The clock restarts when the first picture comes out, which leaves codec opening
                // and that picture out of the figure. The count below drops the same picture, so
                // 200 pictures out count as 199.
                if (++n == 1) first = std::chrono::steady_clock::now();
                av_frame_unref(f.get());
            }
        }
        const auto end = std::chrono::steady_clock::now();
        seconds += std::chrono::duration<double>(end - first).count();
        pictures += n - 1;
        // The benchmark is registered with manual time, so each iteration must report its own
        // duration; here that is only the part after the first picture.
        state.SetIterationTime(std::chrono::duration<double>(end - first).count());
    }
    state.counters["fps"] = double(pictures) / seconds;
}

void BM_PortSteady(benchmark::State& state) {
    const auto& pk = StreamOf(state.range(0));
    TPlayH264 s;
    double seconds = 0;
    int64_t pictures = 0;
    for (auto _ : state) {
        int32_t port;
        s.Ports().AllocPort(port);
        s.OpenStream(port, "h264", 2097152);
        s.SetPictureOutput(port, false);
        TPortPtr p = s.Ports().GetPort(port);
        ApplyParamMDSoft(p->fDetector, TVAC_ParamMDSoft{});
        // Writing the test as i + 3 avoids an unsigned wrap in the subtraction. With 200 packets,
        // 0 to 196 are queued before Play and 197 to 199 follow 2 ms apart.
        for (size_t i = 0; i + 3 < pk.size(); ++i)
            s.InputData(port, pk[i].data.data(), static_cast<int32_t>(pk[i].data.size()));
        s.Play(port, 3000);
        for (size_t i = pk.size() - 3; i < pk.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            s.InputData(port, pk[i].data.data(), static_cast<int32_t>(pk[i].data.size()));
        }
        // This one deadline covers both the wait for the first picture and the watch after it, so
        // a port that decodes nothing cannot hang the run.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (p->fFramesDecoded.load() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        // The port's thread may already be past its first picture when this is read, so only
        // pictures after this reading count. With from = 3 and last = 199, 196 pictures are added.
        const uint64_t from = p->fFramesDecoded.load();
        const auto first = std::chrono::steady_clock::now();
        uint64_t last = from;
        auto lastAt = first;
        while (std::chrono::steady_clock::now() < limit) {
            const uint64_t now = p->fFramesDecoded.load();
            if (now != last) {
                last = now;
                // The time is taken when the counter is seen to change, so an idle tail, such as
                // the 300 ms wait below, does not enter the result.
                lastAt = std::chrono::steady_clock::now();
            }
            if (now >= pk.size() - 1) break;
            if (std::chrono::steady_clock::now() - lastAt > std::chrono::milliseconds(300)) break;  // held back
            // polled without spinning, so the watch takes no processor time from the port's thread
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        seconds += std::chrono::duration<double>(lastAt - first).count();
        pictures += static_cast<int64_t>(last - from);
        state.SetIterationTime(std::chrono::duration<double>(lastAt - first).count());
        s.Stop(port);
        s.CloseStream(port);
        // The benchmark's own reference to the port is dropped before the port is freed, so that
        // it does not keep the port object alive beyond FreePort.
        p.reset();
        s.Ports().FreePort(port);
    }
    state.counters["fps"] = double(pictures) / seconds;
}

// The three variants differ only in these flags, so the difference between neighbouring results is
// the cost of the vector export, then that of the detector.
void BM_BareDecode(benchmark::State& state) { BareLoop(state, false, false); }
void BM_BareDecodeExportMvs(benchmark::State& state) { BareLoop(state, true, false); }
void BM_BareDecodeExportMvsDetector(benchmark::State& state) { BareLoop(state, true, true); }

void BM_PortDecode(benchmark::State& state) {
    const auto& pk = Stream();
    TPlayH264 s;
    double openMs = 0;  // Play to the first picture: format wait, input and codec opening
    for (auto _ : state) {
        int32_t port;
        s.Ports().AllocPort(port);
        s.OpenStream(port, "h264", 2097152);
        s.SetPictureOutput(port, false);
        TPortPtr p = s.Ports().GetPort(port);
        ApplyParamMDSoft(p->fDetector, TVAC_ParamMDSoft{});
        // Nearly the whole stream is buffered before the thread starts; the last packets
        // arrive one by one, as the format wait expects a live stream to.
        for (size_t i = 0; i + 3 < pk.size(); ++i)
            s.InputData(port, pk[i].data.data(), static_cast<int32_t>(pk[i].data.size()));
        const auto started = std::chrono::steady_clock::now();
        auto firstPicture = started;
        s.Play(port, 3000);
        for (size_t i = pk.size() - 3; i < pk.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            s.InputData(port, pk[i].data.data(), static_cast<int32_t>(pk[i].data.size()));
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The target is one less than the packet count, so the last picture is not waited for; the
        // rate below uses the same number. The deadline ends the wait if the target is not
        // reached.
        while (p->fFramesDecoded.load() < pk.size() - 1 && std::chrono::steady_clock::now() < end) {
            // The mark moves forward while the counter is still zero, so it stops at the last poll
            // before the first picture, within roughly one 200 microsecond sleep.
            if (p->fFramesDecoded.load() == 0) firstPicture = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        openMs += std::chrono::duration<double, std::milli>(firstPicture - started).count();
        s.Stop(port);
        s.CloseStream(port);
        p.reset();
        s.Ports().FreePort(port);
    }
    state.counters["fps"] =
        benchmark::Counter(double(pk.size() - 1) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["open_ms"] = openMs / double(state.iterations());
}

void BM_ProcessFrame1080p(benchmark::State& state) {
    // Vectors of one decoded 1080p P picture.
    const auto& pk = Stream();
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ffmpeg::TCodecContextPtr c(avcodec_alloc_context3(dec));
    AVDictionary* d = nullptr;
    av_dict_set(&d, "flags2", "+export_mvs", 0);
    avcodec_open2(c.get(), dec, &d);
    av_dict_free(&d);
    ffmpeg::TPacketPtr p(av_packet_alloc());
    ffmpeg::TFramePtr f(av_frame_alloc());
    std::vector<TMotionVector> vectors;
    TMotionFrame mf;
    // Intra pictures carry no motion vectors, so decoding goes on until a picture has some. All of
    // this happens before the timed loop.
    for (size_t i = 0; i < pk.size() && !mf.hasVectors; ++i) {
        av_new_packet(p.get(), static_cast<int>(pk[i].data.size()));
        memcpy(p->data, pk[i].data.data(), pk[i].data.size());
        avcodec_send_packet(c.get(), p.get());
        av_packet_unref(p.get());
        while (avcodec_receive_frame(c.get(), f.get()) == 0) {
            // Only the first picture with vectors is kept. The drain may go on after it, and the
            // guard keeps a later picture from replacing mf or refilling vectors.
            if (!mf.hasVectors) mf = MotionFrameFromAVFrame(f.get(), vectors);
            av_frame_unref(f.get());
        }
    }
    TMotionDetector det;
    ApplyParamMDSoft(det, TVAC_ParamMDSoft{});
    // The same vectors are fed in each time, while the detector's own state runs on between calls,
    // so the figure is the cost of repeated calls and not of a first one.
    for (auto _ : state) benchmark::DoNotOptimize(det.ProcessFrame(mf));
    state.counters["vectors"] = double(mf.count);
}

void BM_ResidentPerPort(benchmark::State& state) {
    const auto& pk = Stream();
    TPlayH264 s;
    for (auto _ : state) {
        // The stream was encoded above, so its memory is already in this reading and does not
        // count towards the ports.
        const long before = ResidentKb();
        std::vector<int32_t> ports(4);
        for (auto& port : ports) {
            s.Ports().AllocPort(port);
            s.OpenStream(port, "h264", 2097152);
            s.SetPictureOutput(port, false);
            s.Play(port, 3000);
        }
        // Each round gives the same packet to all four ports and then pauses, so they play side by
        // side for at least 120 ms before memory is read.
        for (size_t i = 0; i < 60; ++i) {
            for (auto& port : ports) s.InputData(port, pk[i].data.data(), static_cast<int32_t>(pk[i].data.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Read while the ports are still open and playing. Growth of 200000 KiB over 4 ports would
        // be reported as 50000.
        state.counters["KiB_per_port"] = double(ResidentKb() - before) / ports.size();
        for (auto& port : ports) {
            s.Stop(port);
            s.CloseStream(port);
            s.Ports().FreePort(port);
        }
    }
}
}  // namespace

BENCHMARK(BM_BareDecode)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_BareDecodeExportMvs)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_BareDecodeExportMvsDetector)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_PortDecode)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
// The arguments choose the stream through StreamOf, and manual time makes the library use the
// durations the function reports instead of timing the whole loop body.
BENCHMARK(BM_BareSteady)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2)->UseManualTime();
BENCHMARK(BM_PortSteady)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2)->UseManualTime();
BENCHMARK(BM_ProcessFrame1080p)->Unit(benchmark::kMicrosecond);
// One iteration only: memory freed by a first pass may stay with the process, which would raise
// the starting reading of a second pass and shrink its result.
BENCHMARK(BM_ResidentPerPort)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
