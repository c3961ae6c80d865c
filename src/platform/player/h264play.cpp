/*
 * Plays H.264 byte units on numbered ports. A caller opens a port's stream, starts play and feeds
 * units, which are copied into the port's buffer; the port's own thread takes them out, decodes
 * them, paints the pictures and runs the callbacks. Control calls change the port's fields under
 * its lock and signal its condition, through which the thread also reports progress. Callbacks run
 * without that lock, so they may call the port functions. A thread is told to end outside the
 * lock, because ending it takes the lock, and before its port is cleared. Fault injection, a call
 * log and step mode serve tests.
 */
#include "platform/player/h264play.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/player/TUnitFifo.h"
#include "platform/rtl/TThread.h"
#include "platform/video/FFmpegPtr.h"
#include "platform/video/H264Units.h"
#include "platform/video/TVideoSurface.h"

namespace {

using Clock = std::chrono::steady_clock;

// The search for a free port starts here, so GetPort does not hand out port 0.
constexpr int32_t kFirstGetPort = 1;
// Stands in for the rate until the stream has told its own.
constexpr int32_t kDefaultRate = 25;
// Speeds are powers of two: -4 is a sixteenth and 4 is sixteen times the stream's rate. At 25
// pictures per second the interval so ranges from 640 ms to 2.5 ms.
constexpr int32_t kMinSpeed = -4;
constexpr int32_t kMaxSpeed = 4;
// The stand-in's identifier of its time-stamp SEI unit.
constexpr uint8_t kStampId[16] = {0x54, 0x45, 0x52, 0x56, 0x4f, 0x2d, 0x53, 0x54,
                                  0x41, 0x4d, 0x50, 0x2d, 0x53, 0x45, 0x43, 0x53};

// --- faults, call log, step mode ------------------------------------------------------------

std::mutex gControlLock;
// Keyed with a transparent comparison: a call looks its name up without making a string.
std::map<std::string, int, std::less<>> gFaults;
bool gLogOn = false;
std::vector<std::string> gLog;
// Atomic because port threads read it under their own port's lock, which does not guard it against
// SetStepMode.
std::atomic<bool> gStepMode{false};

// Logs the call and answers whether it may go on (false: a fault fires).
bool Enter(const char* Name, int32_t Port, int64_t Extra = -1) {
    std::lock_guard<std::mutex> l(gControlLock);
    // Logged before the fault is looked up, so a call made to fail still appears in the log. A
    // negative Extra is left out: port 1 with window 7 gives "H264_PLAY_Play(1,7)", a call without
    // a value "H264_PLAY_Stop(1)".
    if (gLogOn) {
        std::string line = std::string(Name) + "(" + std::to_string(Port);
        if (Extra >= 0) line += "," + std::to_string(Extra);
        gLog.push_back(line + ")");
    }
    auto it = gFaults.find(std::string_view(Name));
    if (it == gFaults.end()) return true;
    // A positive count runs down and the entry goes with its last failure: with 2, two calls fail
    // and the third passes. A negative count is not touched and fails the call until it is
    // removed.
    if (it->second > 0 && --it->second == 0) gFaults.erase(it);
    return false;
}

bool ValidPort(int32_t Port) { return Port >= 0 && Port < H264_PLAY_MAX_PORT; }

// --- decoding ---------------------------------------------------------------------------------

bool StartsWithStartCode(const std::vector<uint8_t>& u) {
    return (u.size() >= 4 && u[0] == 0 && u[1] == 0 && u[2] == 0 && u[3] == 1) ||
           (u.size() >= 3 && u[0] == 0 && u[1] == 0 && u[2] == 1);
}

// The seconds of a time-stamp SEI unit inside an Annex-B unit; false when it has none.
bool FindStamp(const std::vector<uint8_t>& u, uint32_t& Seconds) {
    // Looks for the three-byte start code, which also finds the four-byte one from its second byte
    // on. The bound leaves room for the unit's header byte and at least one byte after it.
    for (size_t i = 0; i + 4 < u.size(); ++i) {
        if (!(u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1) || video::NalType(u[i + 3]) != video::kNalSei) continue;
        // The SEI's bytes without emulation prevention, up to the next start code.
        std::vector<uint8_t> rbsp;
        for (size_t k = i + 4; k < u.size(); ++k) {
            if (k + 2 < u.size() && u[k] == 0 && u[k + 1] == 0 && (u[k + 2] == 1 || u[k + 2] == 0)) break;
            // A 3 after two zero bytes was put in by the encoder and is not part of the message,
            // so it is dropped before any length is counted.
            if (k >= 2 && u[k] == 3 && u[k - 1] == 0 && u[k - 2] == 0) continue;
            rbsp.push_back(u[k]);
        }
        // Type and size are each coded as a run of FF bytes plus one last byte, all added up: a
        // size of 300 is FF 2D, 255 + 45.
        size_t p = 0;
        uint32_t type = 0, size = 0;
        while (p < rbsp.size() && rbsp[p] == 0xFF) type += rbsp[p++];
        if (p < rbsp.size()) type += rbsp[p++];
        while (p < rbsp.size() && rbsp[p] == 0xFF) size += rbsp[p++];
        if (p < rbsp.size()) size += rbsp[p++];
        // The message needs 16 bytes of identifier and 4 of seconds, all present in the unit. Only
        // the first message of each SEI unit is looked at; on a mismatch the scan goes on to the
        // next start code.
        if (type != video::kSeiUserData || size < 20 || p + 20 > rbsp.size()) continue;
        if (std::memcmp(&rbsp[p], kStampId, sizeof kStampId) != 0) continue;
        // Most significant byte first, as MakeTimeStampUnit writes them.
        Seconds = (uint32_t(rbsp[p + 16]) << 24) | (uint32_t(rbsp[p + 17]) << 16) | (uint32_t(rbsp[p + 18]) << 8) |
                  uint32_t(rbsp[p + 19]);
        return true;
    }
    return false;
}

// FFmpeg's H.264 parser and decoder over units of bytes (no demuxer: nothing the bytes say
// opens a file or an address).
class TDecoder {
public:
    // A step that fails leaves its pointer empty instead of throwing, and Ready then answers
    // false. The thread checks Ready before each Decode, which uses the pointers unchecked.
    TDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        fParser.reset(av_parser_init(AV_CODEC_ID_H264));
        if (!codec || !fParser) return;
        // Each unit holds whole pictures: the parser hands them on at once.
        fParser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        fCtx.reset(avcodec_alloc_context3(codec));
        fPacket.reset(av_packet_alloc());
        fFrame.reset(av_frame_alloc());
        if (!fCtx || !fPacket || !fFrame) return;
        // FFmpeg's frame threading would hold pictures back by a frame for each further thread;
        // with one thread a step sees its picture sooner.
        fCtx->thread_count = 1;
        // A context that could not be opened is dropped, so that Ready does not report it as
        // usable.
        if (avcodec_open2(fCtx.get(), codec, nullptr) < 0) fCtx.reset();
    }
    TDecoder(const TDecoder&) = delete;
    TDecoder& operator=(const TDecoder&) = delete;

    bool Ready() const { return fCtx && fParser && fPacket && fFrame; }
    // Drops the decoder's reference pictures too, so pictures built on earlier ones cannot be
    // rebuilt properly until the next key picture. Call it on the thread that decodes.
    void Flush() {
        if (fCtx) avcodec_flush_buffers(fCtx.get());
    }
    // The stream's rate in pictures per second, 0 when it does not tell.
    int32_t Rate() const {
        if (!fCtx || fCtx->framerate.num <= 0 || fCtx->framerate.den <= 0) return 0;
        const double r = av_q2d(fCtx->framerate);
        // Rounded to the nearest whole rate: 30000/1001, about 29.97, becomes 30. A rate outside 1
        // to 1000 counts as not told.
        return r >= 1 && r <= 1000 ? static_cast<int32_t>(r + 0.5) : 0;
    }

    // Decodes one unit; Picture is called for every picture it gives (the frame is valid
    // during the call).
    template <class F>
    void Decode(const std::vector<uint8_t>& Unit, F&& Picture) {
        const uint8_t* data = Unit.data();
        int size = static_cast<int>(Unit.size());
        while (size > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used =
                av_parser_parse2(fParser.get(), fCtx.get(), &out, &outSize, data, size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            // Neither input used nor output given means no progress; without this stop the loop
            // would turn for ever on the same bytes.
            if (used <= 0 && outSize <= 0) break;
            data += std::max(used, 0);
            size -= std::max(used, 0);
            if (outSize <= 0) continue;
            fPacket->data = out;
            fPacket->size = outSize;
            if (avcodec_send_packet(fCtx.get(), fPacket.get()) < 0) continue;
            // One packet may give no picture, because the decoder is still holding it back, or
            // several, so pictures are fetched until it has no more.
            while (avcodec_receive_frame(fCtx.get(), fFrame.get()) == 0) {
                if (fFrame->width > 0 && fFrame->height > 0) Picture(static_cast<const AVFrame*>(fFrame.get()));
                av_frame_unref(fFrame.get());
            }
        }
    }

    // The picture as an ARGB32 image (the surfaces' format, so painting copies nothing). The
    // images are reused once their last holder has let them go.
    QImage ToImage(const AVFrame* f) {
        // A detached image is held by the pool alone. One that a port or a painter still shares is
        // passed over, since converting into it would need a copy of its pixels first.
        QImage* slot = nullptr;
        for (QImage& img : fPool)
            if (!img.isNull() && img.isDetached() && img.width() == f->width && img.height() == f->height) {
                slot = &img;
                break;
            }
        if (!slot) {
            for (QImage& img : fPool)
                if (img.isNull() || !img.isDetached() || img.size() != QSize(f->width, f->height)) {
                    slot = &img;
                    break;
                }
            *slot = QImage(f->width, f->height, QImage::Format_ARGB32);
        }
        // A failed conversion gives a null image, on which Show falls back to keeping the decoded
        // frame.
        if (slot->isNull() || !Convert(fScaler, f, *slot)) return {};
        return *slot;
    }

    // Converts a decoded picture into an image of its size (sws: a cached context).
    static bool Convert(ffmpeg::TScalerPtr& Scaler, const AVFrame* f, QImage& Image) {
        // The cached context is either the one handed in or a new one that replaced it.
        Scaler.reset(sws_getCachedContext(Scaler.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                      f->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!Scaler) return false;
        // On a little-endian machine an ARGB32 pixel lies in memory as B, G, R, A, so the scaler
        // can write straight into the image. bits() detaches it first, leaving other holders'
        // pixels alone.
        uint8_t* dst[4] = {Image.bits(), nullptr, nullptr, nullptr};
        int lines[4] = {static_cast<int>(Image.bytesPerLine()), 0, 0, 0};
        return sws_scale(Scaler.get(), f->data, f->linesize, 0, f->height, dst, lines) > 0;
    }

private:
    std::array<QImage, 3> fPool;

    ffmpeg::TParserPtr fParser;
    ffmpeg::TCodecContextPtr fCtx;
    ffmpeg::TPacketPtr fPacket;
    ffmpeg::TFramePtr fFrame;
    ffmpeg::TScalerPtr fScaler;
};

// --- ports ------------------------------------------------------------------------------------

class TPortThread;

// Everything known about one port. Callers change it under Lock; the thread copies what it needs
// under Lock and works on the copies. A port is not moved once built, since its thread keeps a
// reference to it.
struct TPort {
    int32_t Number = 0;
    std::mutex Lock;  // taken after the station's locks, never held while calling back
    // Serves both directions: commands wake the thread, and the thread wakes a waiting
    // StepPictures. Waiters therefore check their own condition again after each wake, and signals
    // go to all of them.
    std::condition_variable Wake;
    bool Used = false;
    bool StreamOpen = false;
    int32_t Mode = H264_PLAY_STREAM_LIVE;
    player::TUnitFifo Fifo;  // the stream buffer
    int32_t Window = 0;
    bool Playing = false;
    bool Paused = false;
    // An exponent, not a factor: 0 is normal speed, 2 is four times and -1 is half.
    int32_t Speed = 0;
    int StepRequests = 0;  // NextFrame
    int StepBudget = 0;    // StepPictures
    bool Idle = false;     // the thread found nothing to show
    bool FlushDecoder = false;
    H264_PLAY_DISPLAY_CALLBACK Display = nullptr;
    void* DisplayUser = nullptr;
    H264_PLAY_DRAW_CALLBACK Draw = nullptr;
    void* DrawUser = nullptr;
    // The last shown picture: as painted, or (when nothing was painted) the decoded frame,
    // converted when asked for.
    QImage Last;
    ffmpeg::TFramePtr LastFrame{av_frame_alloc()};
    int32_t LastWidth = 0, LastHeight = 0;
    int32_t Rate = 0;
    // Counts since the port was last cleared; Stop and a new Play do not set it back, so callers
    // compare two readings.
    uint64_t Shown = 0;
    // Stays until the next time-stamp unit, so pictures without a stamp of their own are reported
    // with the latest one.
    uint32_t Stamp = 0;
    // In picture coordinates, with right and bottom just outside the region.
    H264_PLAY_RECT Region;
    bool RegionOn = false;
    int32_t DisplayBuf = 0;
    bool HighQuality = false;
    bool Sound = false;
    int32_t Volume = 0;
    int32_t Wave = 0;
    std::unique_ptr<TPortThread> Thread;

    TPort() = default;
    // The thread uses Lock and Wake up to its end, so it is joined while they still exist.
    ~TPort() { Thread.reset(); }
    TPort(const TPort&) = delete;
    TPort& operator=(const TPort&) = delete;

    // The last shown picture (the caller holds Lock); null before any.
    QImage LastPicture() {
        // The painted picture wins; a kept frame is converted only on request. The scaler is a
        // local one because the decoder's belongs to the port's thread.
        if (!Last.isNull() || !LastFrame || !LastFrame->data[0]) return Last;
        QImage img(LastFrame->width, LastFrame->height, QImage::Format_ARGB32);
        ffmpeg::TScalerPtr scaler;
        const bool ok = !img.isNull() && TDecoder::Convert(scaler, LastFrame.get(), img);
        return ok ? img : QImage();
    }

    // Back to the state of a port never handed out (the caller holds Lock; the thread is
    // already told to end).
    void Clear() {
        // Number and Thread are left alone: the number is the port's place in the table, and the
        // thread is ended separately, by EndThread, before this runs.
        Used = StreamOpen = Playing = Paused = Idle = FlushDecoder = RegionOn = HighQuality = Sound = false;
        Mode = H264_PLAY_STREAM_LIVE;
        Fifo.Release();
        Window = Speed = StepRequests = StepBudget = Rate = DisplayBuf = Volume = Wave = 0;
        Display = nullptr;
        DisplayUser = nullptr;
        Draw = nullptr;
        DrawUser = nullptr;
        Last = QImage();
        if (LastFrame) av_frame_unref(LastFrame.get());
        LastWidth = LastHeight = 0;
        Shown = 0;
        Stamp = 0;
        Region = {};
    }
};

// The ports live as long as the process; their threads are joined when it ends.
struct TPortTable {
    std::array<TPort, H264_PLAY_MAX_PORT> Ports;
    TPortTable() {
        for (size_t i = 0; i < Ports.size(); ++i) Ports[i].Number = static_cast<int32_t>(i);
    }
};

// Built on the first call, which C++ makes safe when several threads make it at once.
std::array<TPort, H264_PLAY_MAX_PORT>& Ports() {
    static TPortTable table;
    return table.Ports;
}

// Taken before a port's Lock wherever both are needed; the opposite order could deadlock.
std::mutex gAllocLock;  // GetPort and FreePort

// The decoder thread of one playing port.
class TPortThread : public rtl::TThread {
public:
    explicit TPortThread(TPort& Port) : rtl::TThread(true), fPort(Port) {}
    // Joined here rather than in the base class, because Execute still uses this class's members
    // until it returns.
    ~TPortThread() override { TerminateAndWait(); }

protected:
    void TerminatedSet() override {
        // Taking the lock ensures the thread is either still ahead of its Terminated check or
        // already waiting, so the wake cannot fall between the two. For the same reason Terminate
        // must not be called with the port's lock held.
        std::lock_guard<std::mutex> l(fPort.Lock);
        fPort.Wake.notify_all();
    }
    void Execute() override;

private:
    // The caller holds the port's lock. Step counts win over both pause and step mode; without
    // steps, a port runs only when neither of them holds it.
    bool WantsPicture() const {
        return fPort.StepBudget > 0 || fPort.StepRequests > 0 || (!gStepMode.load() && !fPort.Paused);
    }
    void Show(const AVFrame* Frame, TDecoder& Decoder);

    TPort& fPort;
    // Used by the port's thread alone once it runs, so it needs no lock.
    Clock::time_point fNext = Clock::now();
};

void TPortThread::Execute() {
    // The decoder lives as long as the thread: play that starts on a new thread also starts
    // without reference pictures.
    TDecoder decoder;
    std::vector<uint8_t> unit;  // reused: its capacity grows to the largest unit
    while (!Terminated()) {
        {
            std::unique_lock<std::mutex> l(fPort.Lock);
            for (;;) {
                if (Terminated()) return;
                // The decoder belongs to this thread, so ResetBuffer only sets a flag and the
                // flush happens here, between two units.
                if (fPort.FlushDecoder) {
                    fPort.FlushDecoder = false;
                    decoder.Flush();
                }
                const bool want = WantsPicture();
                if (want && !fPort.Fifo.Empty()) {
                    // File mode paces the pictures it shows by itself at the stream's rate.
                    const bool paced = fPort.Mode == H264_PLAY_STREAM_FILE && fPort.StepBudget == 0 &&
                                       fPort.StepRequests == 0;
                    const auto now = Clock::now();
                    if (!paced || now >= fNext) break;
                    // Waiting gives up the lock, and a signal ends the wait early. The loop then
                    // checks everything afresh, so a stop, pause or step given meanwhile takes
                    // effect before the next picture is due.
                    fPort.Wake.wait_until(l, fNext);
                    continue;
                }
                // Idle tells StepPictures that a picture was wanted and no unit was there. It is
                // signalled once, not on each pass.
                if (want && !fPort.Idle) {
                    fPort.Idle = true;
                    fPort.Wake.notify_all();
                }
                // Looks again after 200 ms even when nothing signals.
                fPort.Wake.wait_for(l, std::chrono::milliseconds(200));
            }
            fPort.Idle = false;
            // The buffer was found filled under this same lock, so there is a unit to take.
            // Decoding follows after the lock is released and does not hold up InputData.
            fPort.Fifo.Pop(unit);
        }
        // Bytes of another kind (recorded sound) carry no picture.
        if (!StartsWithStartCode(unit) || !decoder.Ready()) continue;
        // Stored before the unit is decoded, so pictures the decoder gives for this unit are
        // already reported with its stamp.
        if (uint32_t s = 0; FindStamp(unit, s)) {
            std::lock_guard<std::mutex> l(fPort.Lock);
            fPort.Stamp = s;
        }
        decoder.Decode(unit, [&](const AVFrame* frame) {
            {
                std::lock_guard<std::mutex> l(fPort.Lock);
                // Set before Show, so the pacing of this very picture uses the stream's rate. An
                // unknown rate leaves the earlier one standing.
                if (const int32_t r = decoder.Rate(); r > 0) fPort.Rate = r;
            }
            Show(frame, decoder);
        });
    }
}

// Copies the settings under the lock and then works without it, because painting can take long and
// the callbacks may call functions that take the same lock. A setting changed meanwhile counts
// from the next picture. Only the result is written back under the lock.
void TPortThread::Show(const AVFrame* Frame, TDecoder& Decoder) {
    int32_t window;
    H264_PLAY_DISPLAY_CALLBACK display;
    void* displayUser;
    H264_PLAY_DRAW_CALLBACK draw;
    void* drawUser;
    uint32_t stamp;
    int32_t rate, speed;
    QRect region;
    {
        std::lock_guard<std::mutex> l(fPort.Lock);
        // QRect built from two points includes both, hence the minus one: left 10 and right 110
        // give columns 10 to 109, a width of 100.
        if (fPort.RegionOn)
            region = QRect(QPoint(fPort.Region.left, fPort.Region.top),
                           QPoint(fPort.Region.right - 1, fPort.Region.bottom - 1));
        window = fPort.Window;
        display = fPort.Display;
        displayUser = fPort.DisplayUser;
        draw = fPort.Draw;
        drawUser = fPort.DrawUser;
        stamp = fPort.Stamp;
        rate = fPort.Rate > 0 ? fPort.Rate : kDefaultRate;
        speed = fPort.Speed;
    }
    const int32_t port = fPort.Number;
    // A picture is made only when something shows it or draws on it; otherwise the decoded
    // frame is kept for a snapshot.
    QImage Picture;
    if (window != 0 || draw) {
        Picture = Decoder.ToImage(Frame);
        if (!region.isNull()) {
            // A region reaching past the picture is cut to it. If less than 2 pixels remain in
            // either direction, the whole picture is shown instead.
            const QRect cut = region.intersected(Picture.rect());
            if (cut.width() > 1 && cut.height() > 1) Picture = Picture.copy(cut);
        }
    }
    // The shared pointer keeps the surface alive until painting is done, even if its window goes
    // away meanwhile.
    const std::shared_ptr<video::TVideoSurface> surface = window != 0 ? video::TVideoSurface::Find(window) : nullptr;
    const QSize area = surface ? surface->Size() : QSize();
    // The draw callback paints on the window as it shows the picture: a window of its own
    // size gets the picture scaled to it first, so the drawing lies in the window's
    // coordinates.
    QImage scaled;
    if (draw && !Picture.isNull() && !area.isEmpty() && area != Picture.size())
        scaled = Picture.scaled(area, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Only what is painted is scaled. Picture keeps its own size, and that is what the display
    // callback reports and snapshots use.
    QImage& shown = scaled.isNull() ? Picture : scaled;
    if (draw && !shown.isNull()) {
        // The painter ends with this block, so the drawing is complete before the surface gets the
        // image.
        QPainter painter(&shown);
        try {
            draw(port, &painter, drawUser);
        } catch (...) {
            // A callback's failure never reaches the decoder thread.
        }
    }
    if (surface && !shown.isNull()) {
        if (area.isEmpty() || area == shown.size())
            surface->Paint(shown);
        else
            surface->PaintRect(shown, QRect(QPoint(0, 0), area));
    }
    const int32_t width = Picture.isNull() ? Frame->width : Picture.width();
    const int32_t height = Picture.isNull() ? Frame->height : Picture.height();
    if (display) {
        try {
            display(port, width, height, stamp, displayUser);
        } catch (...) {
            // As above.
        }
    }
    // Counted once the display callback has run, so a step that returns has seen it.
    {
        std::lock_guard<std::mutex> l(fPort.Lock);
        fPort.Last = Picture;
        // The old frame is let go first, as av_frame_ref expects an empty target. It takes a
        // reference and not a copy, so the pixels stay valid after the decoder lets go of its own.
        av_frame_unref(fPort.LastFrame.get());
        if (Picture.isNull()) av_frame_ref(fPort.LastFrame.get(), Frame);
        fPort.LastWidth = width;
        fPort.LastHeight = height;
        ++fPort.Shown;
        // Each shown picture pays for one step, StepPictures before NextFrame. The checks keep the
        // counts from going below zero when one unit gives several pictures.
        if (fPort.StepBudget > 0)
            --fPort.StepBudget;
        else if (fPort.StepRequests > 0)
            --fPort.StepRequests;
        fPort.Wake.notify_all();
    }
    // The next picture of file mode: one interval on, at the stream's rate x 2^speed.
    double perSecond = rate;
    // At 25 pictures per second, speed 2 gives 100 and an interval of 10 ms; speed -1 gives 12.5
    // and 80 ms.
    for (int32_t k = 0; k < speed; ++k) perSecond *= 2;
    for (int32_t k = 0; k > speed; --k) perSecond /= 2;
    const auto interval = std::chrono::microseconds(static_cast<int64_t>(1e6 / perSecond));
    const auto now = Clock::now();
    // Counted from the last due time and not from now, so small delays do not add up. More than
    // four intervals behind, 160 ms at 25 pictures per second, the count restarts at now instead
    // of rushing to catch up after a pause.
    fNext += interval;
    if (fNext < now - 4 * interval) fNext = now;
}

TPort* PortOf(int32_t Port) { return ValidPort(Port) ? &Ports()[static_cast<size_t>(Port)] : nullptr; }

// The caller holds the port's lock, which guards Thread. Finished is asked as well because the
// system may give an ended thread's id to a new one.
bool OnOwnThread(const TPort& p) {
    return p.Thread && p.Thread->ThreadID() == rtl::TThread::CurrentThreadId() && !p.Thread->Finished();
}

// Ends the port's decoder thread: joined, or (from the port's own callback) told to end and
// left to finish; a thread left so is joined by the next call that starts or frees the port.
void EndThread(TPort& p) {
    std::unique_ptr<TPortThread> t;
    TPortThread* own = nullptr;
    {
        std::lock_guard<std::mutex> l(p.Lock);
        // Cleared even when there is no thread, and before the thread ends, so StepPictures stops
        // waiting and Pause or NextFrame are refused from here on.
        p.Playing = false;
        if (!p.Thread) return;
        // A thread cannot join itself, so in a callback it is only told to end and stays in the
        // port. Otherwise it is moved out under the lock, so that no second caller joins the same
        // thread.
        if (OnOwnThread(p))
            own = p.Thread.get();  // alive: it is running this very call
        else
            t = std::move(p.Thread);
    }
    // Terminate takes the port's lock to wake the thread: outside the lock.
    if (own) own->Terminate();
    if (t) t->TerminateAndWait();
}

// Call only after EndThread: clearing drops the buffer, the callbacks and the last picture.
void ClearPort(int32_t Port) {
    TPort* p = PortOf(Port);
    if (!p) return;
    std::lock_guard<std::mutex> l(p->Lock);
    p->Clear();
}

}  // namespace

extern "C" {

int32_t H264_PLAY_GetPort(int32_t* port) {
    if (!Enter("H264_PLAY_GetPort", -1) || !port) return 0;
    std::lock_guard<std::mutex> a(gAllocLock);
    // Gives the lowest free number. Numbers from H264_PLAY_FIRST_FREE_PORT on are not handed out
    // here; OpenStream takes those into use directly.
    for (int32_t n = kFirstGetPort; n < H264_PLAY_FIRST_FREE_PORT; ++n) {
        TPort& p = Ports()[static_cast<size_t>(n)];
        std::lock_guard<std::mutex> l(p.Lock);
        if (p.Used) continue;
        p.Clear();
        p.Number = n;
        p.Used = true;
        *port = n;
        return 1;
    }
    return 0;
}

int32_t H264_PLAY_FreePort(int32_t port) {
    if (!Enter("H264_PLAY_FreePort", port) || !ValidPort(port)) return 0;
    // The port and its twin (the zoomed live port 500 - port) go together. The threads are
    // joined before the ports are given back.
    const int32_t twin = port > 0 && H264_PLAY_MAX_PORT - port != port ? H264_PLAY_MAX_PORT - port : -1;
    // Done before gAllocLock is taken: the join waits for a running callback, and that callback
    // may itself call GetPort or FreePort.
    EndThread(*PortOf(port));
    if (twin >= 0) EndThread(*PortOf(twin));
    std::lock_guard<std::mutex> a(gAllocLock);
    ClearPort(port);
    if (twin >= 0) ClearPort(twin);
    return 1;
}

int32_t H264_PLAY_OpenStream(int32_t port, const uint8_t* header, uint32_t headerSize, uint32_t bufferSize) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_OpenStream", port, bufferSize) || !p || bufferSize == 0) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    // A low number must come from GetPort first; a higher one becomes used by being opened.
    if (!p->Used && port < H264_PLAY_FIRST_FREE_PORT) return 0;
    if (p->StreamOpen) return 0;
    p->Number = port;
    p->Used = true;
    p->StreamOpen = true;
    // This is a hard limit on the queued bytes: InputData refuses a unit that would pass it.
    p->Fifo.Open(bufferSize);
    // The header (the station hands one zero byte) is no picture; it is kept out of the FIFO.
    (void)header;
    (void)headerSize;
    return 1;
}

int32_t H264_PLAY_CloseStream(int32_t port) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_CloseStream", port) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->StreamOpen) return 0;
    // The thread keeps running on an empty buffer and the port stays in use; ending them is up to
    // Stop and FreePort.
    p->StreamOpen = false;
    p->Fifo.Clear();
    p->Wake.notify_all();
    return 1;
}

int32_t H264_PLAY_SetStreamOpenMode(int32_t port, int32_t mode) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_SetStreamOpenMode", port, mode) || !p) return 0;
    if (mode != H264_PLAY_STREAM_LIVE && mode != H264_PLAY_STREAM_FILE) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Used) return 0;
    // The thread reads the mode on each pass, so it can change during play: live shows a unit as
    // soon as it can, file keeps to the rate.
    p->Mode = mode;
    return 1;
}

int32_t H264_PLAY_SetDisplayBuf(int32_t port, int32_t count) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_SetDisplayBuf", port, count) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Used) return 0;
    p->DisplayBuf = count;
    return 1;
}

int32_t H264_PLAY_SetPicQuality(int32_t port, int32_t high) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_SetPicQuality", port, high) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Used) return 0;
    p->HighQuality = high != 0;
    return 1;
}

int32_t H264_PLAY_Play(int32_t port, int32_t window) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_Play", port, window) || !p) return 0;
    std::unique_ptr<TPortThread> ended;
    {
        std::lock_guard<std::mutex> l(p->Lock);
        // Refused from the port's own callback, because a new start may have to join that very
        // thread.
        if (!p->StreamOpen || OnOwnThread(*p)) return 0;
        p->Window = window;
        p->Paused = false;
        p->Speed = 0;
        p->Playing = true;
        p->Wake.notify_all();
        // A thread still running is kept and picks up the new window with its next picture.
        if (p->Thread && !p->Thread->Terminated()) return 1;
        // A thread told to end from its own callback is joined before a new one starts.
        ended = std::move(p->Thread);
    }
    // Joined outside the lock, which the ending thread still needs.
    if (ended) ended->TerminateAndWait();
    auto t = std::make_unique<TPortThread>(*p);
    TPortThread* raw = t.get();
    {
        std::lock_guard<std::mutex> l(p->Lock);
        // The lock was free during the join, so another Play may have put its thread here; that
        // one stays and this one is dropped unstarted.
        if (p->Thread) return 1;
        p->Thread = std::move(t);
    }
    // Started only once it is stored, since OnOwnThread recognises a callback's thread through the
    // port.
    raw->Resume();
    return 1;
}

int32_t H264_PLAY_Stop(int32_t port) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_Stop", port) || !p) return 0;
    // Queued units and the last picture survive, so a snapshot still works and a later Play goes
    // on with the units left.
    EndThread(*p);
    return 1;
}

int32_t H264_PLAY_Pause(int32_t port, int32_t pause) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_Pause", port, pause) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Playing) return 0;
    p->Paused = pause != 0;
    // Steps left over would be shown without pacing after play goes on, so they are dropped.
    if (!p->Paused) p->StepRequests = 0;
    p->Wake.notify_all();
    return 1;
}

int32_t H264_PLAY_Fast(int32_t port) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_Fast", port) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Playing) return 0;
    // Felt only in file mode, where pictures are paced, and from the interval after the next
    // picture shown.
    p->Speed = std::min(p->Speed + 1, kMaxSpeed);
    return 1;
}

int32_t H264_PLAY_Slow(int32_t port) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_Slow", port) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Playing) return 0;
    p->Speed = std::max(p->Speed - 1, kMinSpeed);
    return 1;
}

int32_t H264_PLAY_NextFrame(int32_t port) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_NextFrame", port) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Playing) return 0;
    p->Paused = true;
    // Requests add up: three calls show three pictures as units allow. Unlike StepPictures, this
    // does not wait for them.
    ++p->StepRequests;
    p->Wake.notify_all();
    return 1;
}

int32_t H264_PLAY_RefreshPlay(int32_t port) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_RefreshPlay", port) || !p) return 0;
    QImage last;
    int32_t window;
    {
        std::lock_guard<std::mutex> l(p->Lock);
        if (!p->Playing) return 0;
        // Taken under the lock, painted after it: the surface must not hold up the decoder thread.
        // Without a picture or a window the call still succeeds.
        last = p->LastPicture();
        window = p->Window;
    }
    if (!last.isNull() && window != 0) {
        if (auto surface = video::TVideoSurface::Find(window)) {
            const QSize area = surface->Size();
            if (area.isEmpty() || area == last.size())
                surface->Paint(last);
            else
                surface->PaintRect(last, QRect(QPoint(0, 0), area));
        }
    }
    return 1;
}

int32_t H264_PLAY_InputData(int32_t port, const uint8_t* data, uint32_t size) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_InputData", port, size) || !p || !data || size == 0) return 0;
    // The port's lock is held for the copy: a FreePort from another thread waits for it.
    std::lock_guard<std::mutex> l(p->Lock);
    // A unit is taken whole or not at all: with 900 of 1000 bytes queued, 200 more are refused and
    // 100 still fit. After a refusal the caller may offer the same unit again.
    if (!p->StreamOpen || !p->Fifo.Push(data, size)) return 0;
    p->Wake.notify_all();
    return 1;
}

uint32_t H264_PLAY_GetSourceBufferRemain(int32_t port) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_GetSourceBufferRemain", port) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    // The bytes still waiting, not the free room. A failed call answers 0 too, just like an empty
    // buffer.
    return static_cast<uint32_t>(p->Fifo.Queued());
}

int32_t H264_PLAY_ResetSourceBuffer(int32_t port) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_ResetSourceBuffer", port) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Used) return 0;
    p->Fifo.Clear();
    return 1;
}

int32_t H264_PLAY_ResetBuffer(int32_t port, int32_t kind) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_ResetBuffer", port, kind) || !p) return 0;
    if (kind < H264_PLAY_BUF_VIDEO_SRC || kind > H264_PLAY_BUF_AUDIO_RENDER) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Used) return 0;
    // Resetting the source drops units not yet decoded; resetting the render side flushes the
    // decoder. The audio kinds are accepted without effect.
    if (kind == H264_PLAY_BUF_VIDEO_SRC) {
        p->Fifo.Clear();
    } else if (kind == H264_PLAY_BUF_VIDEO_RENDER) {
        // Without a running thread the flag waits for the next one, unless the port is cleared
        // first.
        p->FlushDecoder = true;
        p->Wake.notify_all();
    }
    return 1;
}

int32_t H264_PLAY_SetDisplayCallBack(int32_t port, H264_PLAY_DISPLAY_CALLBACK callback, void* user) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_SetDisplayCallBack", port) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Used) return 0;
    // Set together with its user pointer under the lock, so Show cannot mix two pairs. Show works
    // on a copy, though, and may still call the old pair after this returns; keep user alive until
    // the thread has been joined.
    p->Display = callback;
    p->DisplayUser = user;
    return 1;
}

int32_t H264_PLAY_RigisterDrawFun(int32_t port, H264_PLAY_DRAW_CALLBACK callback, void* user) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_RigisterDrawFun", port) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Used) return 0;
    // With a draw callback set, pictures are converted even when the port has no window.
    p->Draw = callback;
    p->DrawUser = user;
    return 1;
}

int32_t H264_PLAY_GetPlayFPS(int32_t port) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_GetPlayFPS", port) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->StreamOpen) return 0;
    return p->Rate > 0 ? p->Rate : kDefaultRate;
}

int32_t H264_PLAY_GetPictureSize(int32_t port, int32_t* width, int32_t* height) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_GetPictureSize", port) || !p || !width || !height) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    // The size of the last shown picture, after any region cut. Before the first one the call
    // fails and leaves both outputs as they were.
    if (p->LastWidth <= 0 || p->LastHeight <= 0) return 0;
    *width = p->LastWidth;
    *height = p->LastHeight;
    return 1;
}

int32_t H264_PLAY_SetDisplayRegion(int32_t port, int32_t region, const H264_PLAY_RECT* rect, int32_t window,
                                   int32_t enable) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_SetDisplayRegion", port, region) || !p) return 0;
    (void)window;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Used || region != 0) return 0;
    if (enable && rect) {
        // An empty or reversed rectangle is refused and the region in force stays.
        if (rect->right <= rect->left || rect->bottom <= rect->top) return 0;
        p->Region = *rect;
        p->RegionOn = true;
    } else {
        // Reached with enable 0 or without a rectangle: the whole picture is shown again.
        p->RegionOn = false;
    }
    return 1;
}

int32_t H264_PLAY_CatchPic(int32_t port, const char* fileName, int32_t kind) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_CatchPic", port, kind) || !p || !fileName || !*fileName) return 0;
    QImage last;
    {
        std::lock_guard<std::mutex> l(p->Lock);
        last = p->LastPicture();
    }
    // Written after the lock is released, so a slow disk does not stall the decoder. The format is
    // BMP whatever kind says.
    return !last.isNull() && last.save(QString::fromUtf8(fileName), "BMP") ? 1 : 0;
}

uint32_t H264_PLAY_GetCurrentFrameNum(int32_t port) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_GetCurrentFrameNum", port) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    return static_cast<uint32_t>(p->Shown);
}

uint32_t H264_PLAY_GetCurTimeStamp(int32_t port) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_GetCurTimeStamp", port) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    return p->Stamp;
}

int32_t H264_PLAY_PlaySound(int32_t port) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_PlaySound", port) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Used) return 0;
    p->Sound = true;
    return 1;
}

int32_t H264_PLAY_StopSound() {
    if (!Enter("H264_PLAY_StopSound", -1)) return 0;
    for (TPort& p : Ports()) {
        std::lock_guard<std::mutex> l(p.Lock);
        p.Sound = false;
    }
    return 1;
}

int32_t H264_PLAY_SetVolume(int32_t port, int32_t volume) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_SetVolume", port, volume) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Used) return 0;
    p->Volume = volume;
    return 1;
}

int32_t H264_PLAY_AdjustWaveAudio(int32_t port, int32_t value) {
    TPort* p = PortOf(port);
    if (!Enter("H264_PLAY_AdjustWaveAudio", port) || !p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    if (!p->Used) return 0;
    p->Wave = value;
    return 1;
}

}  // extern "C"

namespace player {

void Reset() {
    // Threads end before gAllocLock is taken, as in FreePort, so callbacks still running can
    // finish.
    for (TPort& p : Ports()) EndThread(p);
    {
        std::lock_guard<std::mutex> a(gAllocLock);
        for (int32_t n = 0; n < H264_PLAY_MAX_PORT; ++n) ClearPort(n);
    }
    gStepMode.store(false);
    std::lock_guard<std::mutex> l(gControlLock);
    gFaults.clear();
    gLog.clear();
    gLogOn = false;
}

void SetStepMode(bool On) {
    // Stored before the wakes, so a woken thread already sees the new mode.
    gStepMode.store(On);
    for (TPort& p : Ports()) {
        std::lock_guard<std::mutex> l(p.Lock);
        p.Wake.notify_all();
    }
}

bool StepMode() { return gStepMode.load(); }

int StepPictures(int32_t Port, int Count) {
    TPort* p = PortOf(Port);
    if (!p || Count <= 0) return 0;
    std::unique_lock<std::mutex> l(p->Lock);
    // Refused from the port's own callback, which would wait for the thread it runs on.
    if (!p->Playing || !p->Thread || OnOwnThread(*p)) return 0;
    const uint64_t before = p->Shown;
    // Replaces a budget left by another caller; it does not add to it.
    p->StepBudget = Count;
    // An old Idle would end the wait before the thread has looked at the buffer again.
    p->Idle = false;
    p->Wake.notify_all();
    // Until the pictures are shown, or the thread has run out of bytes.
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (p->StepBudget > 0 && !(p->Idle && p->Fifo.Empty()) && p->Playing && Clock::now() < limit)
        p->Wake.wait_until(l, std::min(limit, Clock::now() + std::chrono::milliseconds(50)));
    // Takes back what was not used, so units arriving later are not shown after the return. A
    // Count of 5 with units for three pictures thus gives 3.
    p->StepBudget = 0;
    return static_cast<int>(p->Shown - before);
}

void FailCall(const std::string& Name, int Times) {
    // Times 2 fails the next two calls of that name, a negative value fails them until cleared,
    // and 0 lifts the fault.
    std::lock_guard<std::mutex> l(gControlLock);
    if (Times == 0)
        gFaults.erase(Name);
    else
        gFaults[Name] = Times;
}

void ClearFaults() {
    std::lock_guard<std::mutex> l(gControlLock);
    gFaults.clear();
}

void SetCallLog(bool On) {
    std::lock_guard<std::mutex> l(gControlLock);
    gLogOn = On;
}

std::vector<std::string> CallLog() {
    std::lock_guard<std::mutex> l(gControlLock);
    return gLog;
}

void ClearCallLog() {
    std::lock_guard<std::mutex> l(gControlLock);
    gLog.clear();
}

uint64_t ShownPictures(int32_t Port) {
    TPort* p = PortOf(Port);
    if (!p) return 0;
    std::lock_guard<std::mutex> l(p->Lock);
    return p->Shown;
}

bool PortPlaying(int32_t Port) {
    TPort* p = PortOf(Port);
    if (!p) return false;
    std::lock_guard<std::mutex> l(p->Lock);
    // Playing alone does not prove that pictures can come; the thread must also exist and not have
    // finished.
    return p->Playing && p->Thread && !p->Thread->Finished();
}

bool PortOpen(int32_t Port) {
    TPort* p = PortOf(Port);
    if (!p) return false;
    std::lock_guard<std::mutex> l(p->Lock);
    return p->StreamOpen;
}

TPortSettings PortSettings(int32_t Port) {
    TPort* p = PortOf(Port);
    if (!p) return {};
    std::lock_guard<std::mutex> l(p->Lock);
    TPortSettings s;
    s.Sound = p->Sound;
    s.Volume = p->Volume;
    s.Wave = p->Wave;
    s.HighQuality = p->HighQuality;
    s.RegionOn = p->RegionOn;
    s.Region = p->Region;
    return s;
}

std::vector<uint8_t> MakeTimeStampUnit(uint32_t Seconds) {
    // The payload FindStamp looks for: 16 identifier bytes and 4 of seconds. Its 20 bytes are
    // below 255, so a single size byte is enough.
    std::vector<uint8_t> payload(std::begin(kStampId), std::end(kStampId));
    for (int k = 3; k >= 0; --k) payload.push_back(static_cast<uint8_t>(Seconds >> (8 * k)));
    std::vector<uint8_t> rbsp = {video::kSeiUserData, static_cast<uint8_t>(payload.size())};
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    rbsp.push_back(0x80);  // the RBSP's stop bit
    // Opens with a start code, without which the port's thread would skip the unit as carrying no
    // picture data.
    std::vector<uint8_t> unit = {0, 0, 0, 1, video::kNalSei};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        // Emulation prevention: no 00 00 0x inside a unit.
        if (zeros >= 2 && b <= 3) {
            unit.push_back(3);
            zeros = 0;
        }
        unit.push_back(b);
        // Counts the zeros just written. For Seconds 1 the bytes 00 00 00 01 go out as 00 00 03 00
        // 01: the third zero gets a 3 before it and starts the count anew.
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return unit;
}

}  // namespace player
