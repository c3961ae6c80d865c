/*
 * Plays the live views and record playbacks of the simulated devices into windows and callbacks,
 * and keeps each channel's configuration block and picture files. RealPlay and PlayBack check the
 * log-in and add an item under a handle; the family's thread then runs Tick, in real time or when
 * Step asks for it, which moves playbacks on, paints and calls back. One lock guards the maps,
 * handles and playback positions. Tick works on shared copies and lets go of the lock to paint or
 * call back, so removing an item waits until the running tick is over, except when asked from that
 * very thread.
 */
#include "platform/netlib/TSimNetView.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/netlib/NetRecords.h"
#include "platform/netlib/TSimNetMedia.h"
#include "platform/netlib/TSimNetRecords.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TThread.h"
#include "platform/video/FFmpegPtr.h"
#include "platform/video/TH264TestPattern.h"
#include "platform/video/TVideoSurface.h"

namespace netlib {

namespace {

constexpr int kTickMs = 40;  // 25 pictures a second
constexpr int kRate = 25;
constexpr int kMaxPaintWidth = 704;  // larger streams are painted at this width (their text says their size)
constexpr int kRestoreTicks = 25;    // second family: a dropped log-in comes back after a second
constexpr int kPosReportTicks = 25;  // first family: the position callback once a second
constexpr uint32_t kBytesPerSecond = 64 * 1024;

// Configuration blocks.
constexpr int32_t kDhCfgChannel = 3;
// The configuration calls refuse a buffer smaller than the family's block and use no more than
// this many bytes of a larger one.
constexpr int32_t kDhBlockSize = 340;
constexpr int32_t kHkCfgGetPicture = 1002;
constexpr int32_t kHkCfgSetPicture = 1003;
constexpr int32_t kHkBlockSize = 7752;
constexpr size_t kTitleOfs = 4;
constexpr size_t kTitleSize = 32;
// Two periods of 36 bytes lie from here on, each with its four value bytes at offset 28: bytes 208
// to 211 and 244 to 247 of the block.
constexpr size_t kDhPeriodsOfs = 180;
constexpr size_t kDhPeriodSize = 36;
constexpr size_t kDhPeriodValuesOfs = 28;
constexpr size_t kHkStandardOfs = 36;
constexpr size_t kHkValuesOfs = 40;
constexpr uint8_t kTitleMark = 208;  // follows each byte of 128 or more a writer sends
// The smallest type that OsdTime leaves unshifted; PlayBack gives it to the families without the
// winter shift.
constexpr int32_t kNoWinterShift = 20;

// Seconds since 1970-01-01 00:00 UTC of a local time.
uint32_t LocalToUnix(rtl::TDateTime t) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    rtl::DecodeDateTime(t, y, mo, d, h, mi, s, ms);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // Lets mktime find out whether daylight saving applies; a fixed 0 would put summer times an
    // hour off where it is in use.
    tm.tm_isdst = -1;
    const std::time_t v = std::mktime(&tm);
    // mktime answers -1 for a time it cannot express; this and times before 1970 become 0 instead
    // of wrapping to a huge unsigned number.
    return v < 0 ? 0 : static_cast<uint32_t>(v);
}

// The device's part of a key in Blocks. The configuration calls use the key the farm hands them
// instead, so both must have the same form for a test and the library to meet the same block.
std::string Key(const std::string& address, int port) { return address + ":" + std::to_string(port); }

// The last Sunday of a month.
rtl::TDateTime LastSunday(int year, int month) {
    // Starts at the month's last day and goes back at most six days to day 1 of the week, Sunday:
    // a 31st that is a Thursday gives the 27th.
    rtl::TDateTime d = rtl::EncodeDate(year, month, rtl::DaysInMonth(year, month));
    while (rtl::DayOfWeek(d) != 1) d -= 1;
    return d;
}

// The title a writer sent (a byte of 128 or more may be followed by the mark), as characters.
std::string ReadWrittenTitle(const uint8_t* field) {
    std::string chars;
    // Stops at a zero or after 32 bytes. The bytes 200, 208, 65 give the two characters 200 and
    // 65; a 208 that does not follow a high byte is a character itself.
    for (size_t i = 0; i < kTitleSize && field[i] != 0;) {
        const uint8_t b = field[i];
        chars.push_back(static_cast<char>(b));
        i += (b >= 128 && i + 1 < kTitleSize && field[i + 1] == kTitleMark) ? 2 : 1;
    }
    return chars;
}

// Stores characters as the device keeps them: 8-bit (at most 31) or 16-bit (at most 15).
void StoreTitle(uint8_t* field, const std::string& chars, bool wide) {
    std::memset(field, 0, kTitleSize);
    const size_t width = wide ? 2 : 1;
    // One byte is kept back for the end: 31 / 1 = 31 characters, or 31 / 2 = 15 wide ones. The
    // field was zeroed first, which supplies both the terminator and the high byte of each wide
    // character.
    const size_t max = (kTitleSize - 1) / width;
    for (size_t i = 0; i < chars.size() && i < max; ++i) field[i * width] = static_cast<uint8_t>(chars[i]);
}

// Decodes a media loop one access unit at a time into ARGB32 pictures.
class TMediaPictures {
public:
    // Without a decoder fCtx stays null, and Next then hands back the picture it has, at first a
    // null one that callers must test for.
    explicit TMediaPictures(std::shared_ptr<const video::TH264PacketList> loop) : fLoop(std::move(loop)) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!codec) return;
        fCtx.reset(avcodec_alloc_context3(codec));
        fPacket.reset(av_packet_alloc());
        fFrame.reset(av_frame_alloc());
        if (!fCtx || !fPacket || !fFrame) return;
        // Decoding on several threads would hold pictures back for some units; with one thread
        // that delay is avoided.
        fCtx->thread_count = 1;
        if (avcodec_open2(fCtx.get(), codec, nullptr) < 0) fCtx.reset();
    }
    TMediaPictures(const TMediaPictures&) = delete;
    TMediaPictures& operator=(const TMediaPictures&) = delete;

    // The next picture of the loop (the last one again when a unit gives none).
    const QImage& Next() {
        if (!fCtx || !fLoop || fLoop->empty()) return fPicture;
        const video::TH264Packet& p = (*fLoop)[fPos];
        fPos = (fPos + 1) % fLoop->size();
        if (fPos == 0) avcodec_flush_buffers(fCtx.get());
        // The packet only points at the loop's bytes, which fLoop keeps alive. The decoder does
        // not write to them, so the const_cast changes nothing.
        fPacket->data = const_cast<uint8_t*>(p.data.data());
        fPacket->size = static_cast<int>(p.data.size());
        if (avcodec_send_packet(fCtx.get(), fPacket.get()) < 0) return fPicture;
        // One unit may release no picture or several; each is converted in turn and the last one
        // stays.
        while (avcodec_receive_frame(fCtx.get(), fFrame.get()) == 0) {
            Convert(fFrame.get());
            av_frame_unref(fFrame.get());
        }
        return fPicture;
    }

private:
    // Turns a decoded frame into the picture without scaling it, since source and target have the
    // same size. BGRA byte order is what Format_ARGB32 means on a little-endian machine.
    void Convert(const AVFrame* f) {
        if (f->width <= 0 || f->height <= 0) return;
        if (fPicture.width() != f->width || fPicture.height() != f->height)
            fPicture = QImage(f->width, f->height, QImage::Format_ARGB32);
        // The cached context is either the one handed in or a new one that replaced it.
        fScaler.reset(sws_getCachedContext(fScaler.release(), f->width, f->height,
                                           static_cast<AVPixelFormat>(f->format), f->width, f->height, AV_PIX_FMT_BGRA,
                                           SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!fScaler) return;
        // bits() detaches the image while a view still shares its pixels, so a picture handed out
        // earlier is not overwritten.
        uint8_t* dst[4] = {fPicture.bits(), nullptr, nullptr, nullptr};
        int lines[4] = {static_cast<int>(fPicture.bytesPerLine()), 0, 0, 0};
        sws_scale(fScaler.get(), f->data, f->linesize, 0, f->height, dst, lines);
    }

    std::shared_ptr<const video::TH264PacketList> fLoop;
    size_t fPos = 0;
    ffmpeg::TCodecContextPtr fCtx;
    ffmpeg::TPacketPtr fPacket;
    ffmpeg::TFramePtr fFrame;
    ffmpeg::TScalerPtr fScaler;
    QImage fPicture;
};

// The test pattern: moving bars and a box over a colour of the channel, with text lines.
void PaintPattern(QImage& img, int width, int height, uint64_t tick, int channel, const std::vector<QString>& lines) {
    // Scales the height with the width: 1920 x 1080 is painted as 704 x 396. The 64-bit product
    // keeps a large height from overflowing.
    int w = width, h = height;
    if (w > kMaxPaintWidth) {
        h = static_cast<int>(int64_t(h) * kMaxPaintWidth / w);
        w = kMaxPaintWidth;
    }
    // A tiny or zero size from the configuration is raised to 16, so that the image is valid and
    // the remainders below never divide by zero.
    w = std::max(w, 16);
    h = std::max(h, 16);
    if (img.width() != w || img.height() != h) img = QImage(w, h, QImage::Format_ARGB32);
    QPainter p(&img);
    // Neighbouring channels get clearly different colours: channel 0 has hue 0, channel 1 has 47,
    // and channel 8 wraps from 376 to 16.
    const int hue = (channel * 47) % 360;
    p.fillRect(0, 0, w, h, QColor::fromHsv(hue, 120, 70));
    // The bar moves 4 pixels a tick and starts again at the left edge, after 176 ticks at a width
    // of 704. As it depends on tick alone, the same tick gives the same picture.
    const int bar = static_cast<int>(tick * 4 % static_cast<uint64_t>(w));
    p.fillRect(bar, 0, std::max(w / 16, 2), h, QColor::fromHsv((hue + 180) % 360, 200, 200));
    const int box = std::max(h / 8, 4);
    // In a narrow but tall picture the box can be wider than the image; the lower bound of 1 keeps
    // the remainder defined.
    const int bx = static_cast<int>(tick * 3 % static_cast<uint64_t>(std::max(w - box, 1)));
    p.fillRect(bx, h / 2 - box / 2, box, box, Qt::white);
    QFont font;
    font.setPixelSize(std::max(h / 18, 9));
    p.setFont(font);
    p.setPen(Qt::white);
    int y = font.pixelSize() + 4;
    for (const QString& line : lines) {
        p.drawText(6, y, line);
        y += font.pixelSize() + 4;
    }
}

QString TimeText(rtl::TDateTime t) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    rtl::DecodeDateTime(t, y, mo, d, h, mi, s, ms);
    return QString::fromStdString(rtl::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", y, mo, d, h, mi, s));
}

}  // namespace

// --- state -------------------------------------------------------------------------------------

struct TLive {
    TSimNetFamily F = TSimNetFamily::Dahua;
    int32_t Handle = 0;
    int32_t Login = 0;
    int32_t Channel = 0;  // 0-based
    int Stream = 0;       // 0 main, 1 second
    int32_t Window = 0;
    // Counts only ticks on which the device delivered, so the pattern stands still while the
    // device is silent or the channel frozen.
    uint64_t Ticks = 0;
    // Ticks in a row on which a dropped log-in could have come back; a working log-in sets it to 0
    // again.
    int DroppedTicks = 0;
    // Made by Tick on first use and used only there, outside the lock.
    std::unique_ptr<TMediaPictures> Media;
    // Taken from the configuration when the view opens. Tick empties it when the file cannot be
    // loaded, which switches this view to the test pattern for good.
    std::string MediaFile;
    QImage Picture;
    bool Removed = false;
};

// One playback. Position, Speed, Paused, Ended and PendingSnapshot are changed by control calls as
// well as by Tick and need the lock.
struct TPlay {
    TSimNetFamily F = TSimNetFamily::Dahua;
    int32_t Handle = 0;
    TSimNetView::TPlaybackArgs Args;
    int32_t Type = 0;  // the device's type code
    std::string DeviceName;
    // The record time reached, in days; it moves towards Args.To and is cut off there.
    rtl::TDateTime Position = 0;
    // A power of two from -4 to 4: 0 is normal, 2 is four times as fast, -1 half as fast.
    int Speed = 0;
    bool Paused = false;
    bool Ended = false;
    // Stays set once the end was reported, so a playback that seeks back and ends again does not
    // report a second time.
    bool EndReported = false;
    // Goes on while the playback is paused, so first-family position reports continue then.
    uint64_t Ticks = 0;
    // The file a delayed Capture asked for; the next tick that reaches the playback writes it.
    std::string PendingSnapshot;
    std::shared_ptr<const video::TH264PacketList> Loop;  // third family: the packets sent
    size_t LoopPos = 0;
    std::unique_ptr<TMediaPictures> Media;
    QImage Picture;
    bool Removed = false;
};

struct TViewFamily {
    TSimNetFamily Id = TSimNetFamily::Dahua;
    std::map<int32_t, std::shared_ptr<TLive>> Lives;
    std::map<int32_t, std::shared_ptr<TPlay>> Plays;
    // Views and playbacks draw on the same counter, so a handle names one or the other, never
    // both; Capture and OpenSound rely on this. Numbers are not used again before ResetAll.
    int32_t NextHandle = 1;
    int32_t Sound = 0;
    int32_t Volume = 0;
    std::unique_ptr<rtl::TThread> Thread;
    // Tells a call made from one of the family's own callbacks, which must not wait for its own
    // thread.
    std::thread::id ThreadId;
    std::deque<std::function<void()>> Tasks;
    std::condition_variable Wake;
    bool Stop = false;
    // Raised while a Tick works on its copies of the items; removal waits for it to reach 0.
    int Delivering = 0;
};

struct TSimNetView::TState {
    std::mutex Lock;  // never held while calling the farm or a callback
    // Signalled at the end of a Tick and of a Step task, for any family, so each waiter tests its
    // own condition.
    std::condition_variable Idle;
    std::unique_ptr<TViewFamily> Families[kNetFamilyCount];
    std::map<std::string, std::vector<uint8_t>> Blocks;  // "address:port#channel"
    std::map<std::string, std::shared_ptr<const video::TH264PacketList>> Media;

    TViewFamily& Fam(TSimNetFamily f) { return *Families[FamilyIndex(f)]; }
    void Tick(TSimNetView& view, TViewFamily& fam);
    // Call with the lock held; the wait gives it up meanwhile. A callback that stops its own
    // playback runs inside the tick being counted, so waiting there would never end.
    void WaitIdle(std::unique_lock<std::mutex>& l, TViewFamily& fam) {
        if (fam.ThreadId == std::this_thread::get_id()) return;
        Idle.wait(l, [&] { return fam.Delivering == 0; });
    }
    void StartThread(TViewFamily& fam);
    void StopThreads();

    // Hands the view or playback a handle of its family and wakes the family's thread.
    template <class T>
    int32_t Add(TSimNetFamily f, std::map<int32_t, std::shared_ptr<T>> TViewFamily::*items, std::shared_ptr<T> item) {
        std::lock_guard<std::mutex> l(Lock);
        TViewFamily& fam = Fam(f);
        item->Handle = fam.NextHandle++;
        (fam.*items)[item->Handle] = item;
        StartThread(fam);
        fam.Wake.notify_all();
        return item->Handle;
    }
    // The view or playback of the handle (the lock held), or null with the handle error set
    // (the lock released first: the farm is never called under it).
    template <class T>
    T* Find(std::unique_lock<std::mutex>& l, TSimNetFamily f, std::map<int32_t, std::shared_ptr<T>> TViewFamily::*items,
            int32_t handle) {
        // The pointer is good only while the lock is held, as another call may remove the item
        // afterwards. After a null the lock is already released, so the caller just returns.
        auto& map = Fam(f).*items;
        if (auto it = map.find(handle); it != map.end()) return it->second.get();
        l.unlock();
        SimNet().SetError(f, SimNet().BadHandleCode(f));
        return nullptr;
    }
    // Takes the view or playback of the handle out and waits until the family's thread no
    // longer delivers to it; false with the handle error set when there is none.
    template <class T>
    bool Remove(TSimNetFamily f, std::map<int32_t, std::shared_ptr<T>> TViewFamily::*items, int32_t handle) {
        std::unique_lock<std::mutex> l(Lock);
        T* item = Find(l, f, items, handle);
        if (!item) return false;
        TViewFamily& fam = Fam(f);
        // Tick may already hold a copy of this item; the mark makes it skip a playback it has not
        // reached yet.
        item->Removed = true;
        (fam.*items).erase(handle);
        // Closing the item that is heard leaves the family without sound, so a later SetVolume for
        // that handle fails.
        if (fam.Sound == handle) fam.Sound = SimNet().NullHandle(f);
        WaitIdle(l, fam);
        return true;
    }
};

namespace {

// The thread of one family. It runs queued Step tasks first and otherwise ticks in real time while
// something is open and the farm asks for it. It is created suspended and runs after StartThread's
// Resume.
class TViewThread : public rtl::TThread {
public:
    TViewThread(TSimNetView& view, TSimNetView::TState& state, TViewFamily& fam)
        : TThread(true), fView(view), fState(state), fFam(fam) {}
    // Done here and not left to the base class, because Execute and the references it uses belong
    // to this class and are gone once its destructor has finished.
    ~TViewThread() override { TerminateAndWait(); }

protected:
    void TerminatedSet() override {
        // Setting Stop under the lock closes the gap between Execute's test and its wait, in which
        // the wake-up would be lost.
        std::lock_guard<std::mutex> l(fState.Lock);
        fFam.Stop = true;
        fFam.Wake.notify_all();
    }
    void Execute() override {
        using clock = std::chrono::steady_clock;
        std::unique_lock<std::mutex> l(fState.Lock);
        fFam.ThreadId = std::this_thread::get_id();
        auto next = clock::now();
        while (!fFam.Stop) {
            if (!fFam.Tasks.empty()) {
                auto task = std::move(fFam.Tasks.front());
                fFam.Tasks.pop_front();
                // A task runs Tick, which takes the lock itself, so it must be free here.
                l.unlock();
                task();
                l.lock();
                continue;
            }
            const bool busy = !fFam.Lives.empty() || !fFam.Plays.empty();
            // The farm is asked without the lock. Stop and Tasks may change in that moment, so
            // both are tested again before the thread ticks or sleeps.
            l.unlock();
            const bool realTime = busy && SimNet().RealTime();
            l.lock();
            if (fFam.Stop || !fFam.Tasks.empty()) continue;
            if (realTime) {
                const auto now = clock::now();
                if (now >= next) {
                    // The schedule moves by fixed steps, so short delays are caught up: 100 ms
                    // late means three ticks at once, and the next is due 20 ms later. More than a
                    // second behind, the missed ticks are dropped.
                    next += std::chrono::milliseconds(kTickMs);
                    if (next + std::chrono::seconds(1) < now) next = now;
                    l.unlock();
                    fState.Tick(fView, fFam);
                    l.lock();
                    continue;
                }
                fFam.Wake.wait_until(l, next);
            } else {
                // Keeps the schedule at the present while idle, so switching to real time does not
                // start with a burst of overdue ticks.
                next = clock::now();
                // Real time may be switched on without a call here: look again now and then.
                fFam.Wake.wait_for(l, std::chrono::milliseconds(200));
            }
        }
    }

private:
    TSimNetView& fView;
    TSimNetView::TState& fState;
    TViewFamily& fFam;
};

}  // namespace

// Called with the lock held, which keeps two callers from starting two threads. A family gets its
// thread with its first view, playback or Step.
void TSimNetView::TState::StartThread(TViewFamily& fam) {
    if (fam.Thread) return;
    fam.Stop = false;
    fam.Thread = std::make_unique<TViewThread>(SimNetView(), *this, fam);
    fam.Thread->Resume();
}

void TSimNetView::TState::StopThreads() {
    for (auto& fam : Families) {
        // The thread is moved out under the lock but destroyed outside it, since TerminatedSet and
        // the end of Execute both need the lock.
        std::unique_ptr<rtl::TThread> t;
        {
            std::lock_guard<std::mutex> l(Lock);
            t = std::move(fam->Thread);
        }
        t.reset();
        std::lock_guard<std::mutex> l(Lock);
        fam->Stop = false;
        fam->Tasks.clear();
        // Cleared because the system may give the same id to a later thread, which WaitIdle and
        // Step would then take for the family's own.
        fam->ThreadId = std::thread::id();
    }
}

TSimNetView& TSimNetView::Instance() {
    static TSimNetView view;
    return view;
}

TSimNetView::TSimNetView() : fState(std::make_unique<TState>()) {
    for (int i = 0; i < kNetFamilyCount; ++i) {
        fState->Families[i] = std::make_unique<TViewFamily>();
        // Family ids start at 1 while the array starts at 0, so slot 0 holds family 1.
        fState->Families[i]->Id = static_cast<TSimNetFamily>(i + 1);
        fState->Families[i]->Sound = SimNet().NullHandle(fState->Families[i]->Id);
    }
}

// The threads refer to the families and the state, so they must end before fState is destroyed.
TSimNetView::~TSimNetView() { fState->StopThreads(); }

// --- hooks -------------------------------------------------------------------------------------

void TSimNetView::LoginEnded(TSimNetFamily f, int32_t login) {
    // Drops the views and playbacks of one log-in, or of the whole family for log-in 0, then waits
    // for a running tick, so that nothing is delivered for them after the return.
    std::unique_lock<std::mutex> l(fState->Lock);
    TViewFamily& fam = fState->Fam(f);
    for (auto it = fam.Lives.begin(); it != fam.Lives.end();) {
        if (login != 0 && it->second->Login != login) {
            ++it;
            continue;
        }
        it->second->Removed = true;
        it = fam.Lives.erase(it);
    }
    for (auto it = fam.Plays.begin(); it != fam.Plays.end();) {
        if (login != 0 && it->second->Args.Login != login) {
            ++it;
            continue;
        }
        it->second->Removed = true;
        it = fam.Plays.erase(it);
    }
    if (login == 0) fam.Sound = SimNet().NullHandle(f);
    fState->WaitIdle(l, fam);
}

void TSimNetView::ResetAll() {
    // Each thread holds a reference to its family object, so it has to be gone before that object
    // is replaced below.
    fState->StopThreads();
    std::lock_guard<std::mutex> l(fState->Lock);
    for (auto& fam : fState->Families) {
        const TSimNetFamily id = fam->Id;
        // A fresh family also starts its handles at 1 again and its volume at 0.
        fam = std::make_unique<TViewFamily>();
        fam->Id = id;
        fam->Sound = SimNet().NullHandle(id);
    }
    fState->Blocks.clear();
    fState->Media.clear();
}

// --- control API -------------------------------------------------------------------------------

void TSimNetView::Step(TSimNetFamily f, int n) {
    std::unique_lock<std::mutex> l(fState->Lock);
    TViewFamily& fam = fState->Fam(f);
    // On the family's own thread, as in a callback, a queued task could not start before this call
    // returns, so the ticks run right here.
    if (fam.ThreadId == std::this_thread::get_id()) {
        l.unlock();
        for (int i = 0; i < n; ++i) fState->Tick(*this, fam);
        return;
    }
    fState->StartThread(fam);
    bool done = false;
    // The task refers to locals of this call, done among them; that holds because the call does
    // not return before done is set.
    fam.Tasks.push_back([this, &fam, &done, n] {
        for (int i = 0; i < n; ++i) fState->Tick(*this, fam);
        std::lock_guard<std::mutex> lk(fState->Lock);
        done = true;
        fState->Idle.notify_all();
    });
    fam.Wake.notify_all();
    fState->Idle.wait(l, [&] { return done; });
}

namespace {

// The block a channel has until one is stored: its own size in the first four bytes, then the
// title \"CAM 1\" for channel 0 in the device's character width, then the family's values.
std::vector<uint8_t> DefaultBlock(const TSimNetDeviceConfig& c, int32_t channel) {
    const bool dh = c.Family == TSimNetFamily::Dahua;
    std::vector<uint8_t> b(dh ? kDhBlockSize : kHkBlockSize, 0);
    PutLE32(b.data(), 0, static_cast<uint32_t>(b.size()));
    StoreTitle(b.data() + kTitleOfs, rtl::Format("CAM %d", channel + 1), c.WideTitles);
    if (dh) {
        // Period 0: the whole day; period 1 disabled.
        uint8_t* p = b.data() + kDhPeriodsOfs;
        PutLE32(p, 0, 1);
        PutLE32(p, 16, 24);
        std::memset(p + kDhPeriodValuesOfs, 50, 4);
    } else {
        PutLE32(b.data(), kHkStandardOfs, 2);
        std::memset(b.data() + kHkValuesOfs, 128, 4);
    }
    return b;
}

}  // namespace

std::vector<uint8_t> TSimNetView::ChannelBlock(const std::string& address, int port, int32_t channel) {
    TSimNetDeviceConfig c;
    if (!SimNet().DeviceConfig(address, port, c) || c.Family == TSimNetFamily::Brimholt) return {};
    std::lock_guard<std::mutex> l(fState->Lock);
    // The lookup creates an empty entry that is filled at once, so a channel keeps the block of
    // its first reading even if the device is configured differently later.
    auto& b = fState->Blocks[Key(address, port) + "#" + std::to_string(channel)];
    if (b.empty()) b = DefaultBlock(c, channel);
    return b;
}

void TSimNetView::SetChannelBlock(const std::string& address, int port, int32_t channel,
                                  const std::vector<uint8_t>& block) {
    // The block is stored as given, without a check of its size; an empty one brings the default
    // back at the next reading.
    std::lock_guard<std::mutex> l(fState->Lock);
    fState->Blocks[Key(address, port) + "#" + std::to_string(channel)] = block;
}

std::vector<TSimRecordFile> TSimNetView::RecordFiles(const std::string& address, int port, int32_t channel,
                                                     rtl::TDateTime from, rtl::TDateTime to) {
    std::vector<TSimRecordFile> out;
    TSimNetDeviceConfig c;
    if (!SimNet().DeviceConfig(address, port, c) || channel < 0 || channel >= c.Channels + c.IPChannels) return out;
    // A channel with a list of its own gets just that, even when nothing in it matches the period.
    if (SimNetRecords().OwnFiles(address, port, channel, from, to, out) || c.Records.Hours <= 0) return out;
    const auto& plan = c.Records;
    // Files start at multiples of this many seconds, whatever the time of the call, so repeated
    // searches agree: 3,540-second files with 60-second gaps begin on each full hour.
    const int64_t period = int64_t(plan.FileSeconds) + plan.GapSeconds;
    // The plan follows the device's clock, so an offset moves the end of the records with it.
    const rtl::TDateTime now = rtl::SystemNow() + c.ClockOffset * rtl::OneSecond;
    const int64_t nowS = static_cast<int64_t>(std::floor(now * 86400.0));
    const int64_t firstS = nowS - int64_t(plan.Hours) * 3600;
    for (int64_t k = firstS / period; k * period <= nowS; ++k) {
        const int64_t b = k * period;
        // The file being recorded ends at the present second and so gets longer, and a new name,
        // from one call to the next.
        const int64_t e = std::min<int64_t>(b + plan.FileSeconds, nowS);
        // Leaves out a file of no length and one that ended before the plan's hours; a file that
        // reaches into them is kept whole.
        if (e <= b || e < firstS) continue;
        TSimRecordFile r;
        r.Channel = channel;
        r.Begin = static_cast<double>(b) / 86400.0;
        r.End = static_cast<double>(e) / 86400.0;
        // Files that only touch From or To count as matching. A To of 0 leaves the end open.
        if (r.End < from || (to > 0 && r.Begin > to)) continue;
        // The kinds take turns by period number, so a file keeps its kind between calls. Kinds
        // must not be empty, as its size is the divisor.
        r.Kind = plan.Kinds[static_cast<size_t>(k % static_cast<int64_t>(plan.Kinds.size()))];
        // At 64 KiB a second, a file of 3,600 seconds has 230,400 KiB.
        r.SizeKB = static_cast<uint32_t>((e - b) * kBytesPerSecond / 1024);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        rtl::DecodeDateTime(r.Begin, y, mo, d, h, mi, s, ms);
        int h2 = 0, mi2 = 0, s2 = 0;
        rtl::DecodeTime(r.End, h2, mi2, s2, ms);
        // The name is built from the times, the kind and the channel counted from 1, so channel 0
        // appears as 001 and a completed file has the same name in each search.
        r.Name = rtl::Format("/%.4d-%.2d-%.2d/%.3d/%.2d.%.2d.%.2d-%.2d.%.2d.%.2d[%d].h264", y, mo, d, channel + 1, h,
                             mi, s, h2, mi2, s2, int(r.Kind));
        out.push_back(std::move(r));
    }
    return out;
}

int32_t TSimNetView::SoundHandle(TSimNetFamily f) const {
    std::lock_guard<std::mutex> l(fState->Lock);
    return fState->Fam(f).Sound;
}

int32_t TSimNetView::Volume(TSimNetFamily f) const {
    std::lock_guard<std::mutex> l(fState->Lock);
    return fState->Fam(f).Volume;
}

int TSimNetView::LiveCount(TSimNetFamily f) const {
    std::lock_guard<std::mutex> l(fState->Lock);
    return static_cast<int>(fState->Fam(f).Lives.size());
}

int TSimNetView::PlaybackCount(TSimNetFamily f) const {
    std::lock_guard<std::mutex> l(fState->Lock);
    return static_cast<int>(fState->Fam(f).Plays.size());
}

// For tests: an unknown handle gives false, leaves the outputs as they were and sets no error in
// the farm.
bool TSimNetView::PlaybackState(TSimNetFamily f, int32_t handle, rtl::TDateTime& position, int& speed,
                                bool& paused) const {
    std::lock_guard<std::mutex> l(fState->Lock);
    auto& plays = fState->Fam(f).Plays;
    auto it = plays.find(handle);
    if (it == plays.end()) return false;
    position = it->second->Position;
    speed = it->second->Speed;
    paused = it->second->Paused;
    return true;
}

rtl::TDateTime TSimNetView::OsdTime(int32_t type, rtl::TDateTime t) {
    // Types below 20 show winter times one hour early: noon in January reads 11:00, noon in July
    // 12:00.
    if (type >= 20) return t;
    int y = 0, mo = 0, d = 0;
    rtl::DecodeDate(t, y, mo, d);
    const rtl::TDateTime day = rtl::DateOf(t);
    // Only dates are compared, so both change-over Sundays count as summer from midnight to
    // midnight.
    if (day < LastSunday(y, 3) || day > LastSunday(y, 10)) return t - 1.0 / 24.0;
    return t;
}

// --- live real play ----------------------------------------------------------------------------

int32_t TSimNetView::RealPlay(TSimNetFamily f, const char* call, int32_t login, int32_t channel, int32_t stream,
                              int32_t window, int32_t rawStream) {
    TSimNetDeviceConfig c;
    TSimNetFarm& farm = SimNet();
    if (!farm.ContactLogin(f, call, rtl::Format("%s(%d, %d, %d, %d)", call, login, channel, window, rawStream), login,
                           &c))
        return farm.NullHandle(f);
    // The second family numbers channels from its first channel (1).
    const int32_t ch = f == TSimNetFamily::HikVision ? channel - 1 : channel;
    // Channels are counted from 0 from here on: the second family's channel 1 becomes 0, and its 0
    // is refused as -1. IP channels follow the device's own.
    if (ch < 0 || ch >= c.Channels + c.IPChannels) return farm.SetError(f, farm.NoChannelCode(f));
    if (!video::TVideoSurface::Exists(window)) return farm.SetError(f, farm.BadArgumentCode(f));
    auto live = std::make_shared<TLive>();
    live->F = f;
    live->Login = login;
    live->Channel = ch;
    live->Stream = stream;
    live->Window = window;
    const auto& per = stream == 0 ? c.MainOf : c.SubOf;
    auto it = per.find(ch);
    // A setting of the single channel wins over the device's general one. Only the file name is
    // kept; Tick reads size and clock from the configuration each time.
    live->MediaFile = (it != per.end() ? it->second : (stream == 0 ? c.Main : c.Sub)).MediaFile;
    return fState->Add(f, &TViewFamily::Lives, std::move(live));
}

bool TSimNetView::StopRealPlay(TSimNetFamily f, const char* call, int32_t handle) {
    SimNet().LogCall(f, rtl::Format("%s(%d)", call, handle));
    return fState->Remove(f, &TViewFamily::Lives, handle);
}

bool TSimNetView::KeyFrame(TSimNetFamily f, const char* call, int32_t login, int32_t channel, int32_t stream) {
    TSimNetDeviceConfig c;
    TSimNetFarm& farm = SimNet();
    if (!farm.ContactLogin(f, call, rtl::Format("%s(%d, %d, %d)", call, login, channel, stream), login, &c))
        return false;
    // Outside the second family a negative channel means that the number is in stream. The call
    // checks log-in and channel and changes nothing.
    const int32_t ch = f == TSimNetFamily::HikVision ? channel - 1 : (channel < 0 ? stream : channel);
    if (ch < 0 || ch >= c.Channels + c.IPChannels) return farm.SetError(f, farm.NoChannelCode(f)), false;
    return true;
}

bool TSimNetView::SetBufferCount(TSimNetFamily f, const char* call, int32_t handle, int32_t count) {
    TSimNetFarm& farm = SimNet();
    farm.LogCall(f, rtl::Format("%s(%d, %d)", call, handle, count));
    std::unique_lock<std::mutex> l(fState->Lock);
    // The count is checked but not stored, as Tick paints without a buffer. An unknown handle is
    // reported before a bad count.
    const bool known = fState->Fam(f).Lives.count(handle) != 0;
    l.unlock();
    if (!known || count < 1 || count > 50)
        return farm.SetError(f, known ? farm.BadArgumentCode(f) : farm.BadHandleCode(f)), false;
    return true;
}

// --- configuration blocks ----------------------------------------------------------------------

bool TSimNetView::GetChannelConfig(TSimNetFamily f, const char* call, int32_t login, int32_t command, int32_t channel,
                                   uint8_t* out, int32_t size, int32_t* returned) {
    TSimNetDeviceConfig c;
    std::string key;
    TSimNetFarm& farm = SimNet();
    // Set first, so that a call that fails leaves 0 here.
    if (returned) *returned = 0;
    if (!farm.ContactLogin(f, call, rtl::Format("%s(%d, %d, %d, %d)", call, login, command, channel, size), login, &c,
                           nullptr, &key))
        return false;
    const bool dh = f == TSimNetFamily::Dahua;
    const int32_t need = dh ? kDhBlockSize : kHkBlockSize;
    const int32_t ch = dh ? channel : channel - 1;
    // The buffer may be larger than the block but not smaller; the command must be the family's
    // reading one.
    if (command != (dh ? kDhCfgChannel : kHkCfgGetPicture) || !out || size < need)
        return farm.SetError(f, farm.BadArgumentCode(f)), false;
    if (ch < 0 || ch >= c.Channels + c.IPChannels) return farm.SetError(f, farm.NoChannelCode(f)), false;
    std::lock_guard<std::mutex> l(fState->Lock);
    auto& b = fState->Blocks[key + "#" + std::to_string(ch)];
    if (b.empty()) b = DefaultBlock(c, ch);
    // A test may have stored a shorter block; then only its own bytes are copied.
    std::memcpy(out, b.data(), std::min(b.size(), static_cast<size_t>(need)));
    if (returned) *returned = need;
    return true;
}

bool TSimNetView::SetChannelConfig(TSimNetFamily f, const char* call, int32_t login, int32_t command, int32_t channel,
                                   const uint8_t* in, int32_t size) {
    TSimNetDeviceConfig c;
    TSimNetDeviceFaults faults;
    std::string key;
    TSimNetFarm& farm = SimNet();
    if (!farm.ContactLogin(f, call, rtl::Format("%s(%d, %d, %d, %d)", call, login, command, channel, size), login, &c,
                           &faults, &key))
        return false;
    const bool dh = f == TSimNetFamily::Dahua;
    const int32_t need = dh ? kDhBlockSize : kHkBlockSize;
    const int32_t ch = dh ? channel : channel - 1;
    if (command != (dh ? kDhCfgChannel : kHkCfgSetPicture) || !in || size < need)
        return farm.SetError(f, farm.BadArgumentCode(f)), false;
    if (ch < 0 || ch >= c.Channels + c.IPChannels) return farm.SetError(f, farm.NoChannelCode(f)), false;
    // Only the family's block size is kept, whatever else the caller's buffer holds.
    std::vector<uint8_t> b(in, in + need);
    // The title is stored as the device would keep it, without the marks and in its own character
    // width, so reading it back can give other bytes than were written.
    StoreTitle(b.data() + kTitleOfs, ReadWrittenTitle(in + kTitleOfs), c.WideTitles);
    auto skew = [&](uint8_t* v) {
        // Adds the fault to the four bytes and keeps them in range: 250 with a skew of 10 becomes
        // 255, 3 with -5 becomes 0.
        for (int k = 0; k < 4; ++k) v[k] = static_cast<uint8_t>(std::clamp(int(v[k]) + faults.ValueSkew, 0, 255));
    };
    if (faults.ValueSkew != 0) {
        if (dh) {
            // The first family has values in both periods, the second just one set.
            for (size_t p = 0; p < 2; ++p) skew(b.data() + kDhPeriodsOfs + p * kDhPeriodSize + kDhPeriodValuesOfs);
        } else {
            skew(b.data() + kHkValuesOfs);
        }
    }
    std::lock_guard<std::mutex> l(fState->Lock);
    fState->Blocks[key + "#" + std::to_string(ch)] = std::move(b);
    return true;
}

// --- snapshots and sound -----------------------------------------------------------------------

namespace {

// Saves what the window's surface shows now, not an item's own picture. RGB32 leaves out the alpha
// channel.
bool WriteBmp(int32_t window, const std::string& fileName) {
    const QImage picture = video::SurfaceRead(window);
    if (picture.isNull() || fileName.empty()) return false;
    return picture.convertToFormat(QImage::Format_RGB32).save(QString::fromStdString(fileName), "BMP");
}

}  // namespace

bool TSimNetView::Capture(TSimNetFamily f, const char* call, int32_t handle, const char* fileName, bool later) {
    TSimNetFarm& farm = SimNet();
    const std::string name = fileName ? fileName : "";
    farm.LogCall(f, rtl::Format("%s(%d, %s)", call, handle, name));
    // Stays 0 for an unknown handle and for a playback without a window; both end in the handle
    // error below.
    int32_t window = 0;
    {
        std::lock_guard<std::mutex> l(fState->Lock);
        TViewFamily& fam = fState->Fam(f);
        if (auto it = fam.Lives.find(handle); it != fam.Lives.end()) {
            window = it->second->Window;
        } else if (auto p = fam.Plays.find(handle); p != fam.Plays.end()) {
            window = p->second->Args.Window;
            // A delayed snapshot of a playback only leaves its name for Tick, so true means
            // accepted, not written; a second request before that tick replaces the first. Live
            // views are captured at once.
            if (later && window != 0 && !name.empty()) {
                p->second->PendingSnapshot = name;
                return true;
            }
        }
    }
    if (window == 0) return farm.SetError(f, farm.BadHandleCode(f)), false;
    if (!WriteBmp(window, name)) return farm.SetError(f, farm.BadArgumentCode(f)), false;
    return true;
}

bool TSimNetView::OpenSound(TSimNetFamily f, const char* call, int32_t handle) {
    TSimNetFarm& farm = SimNet();
    farm.LogCall(f, rtl::Format("%s(%d)", call, handle));
    std::unique_lock<std::mutex> l(fState->Lock);
    TViewFamily& fam = fState->Fam(f);
    if (!fam.Lives.count(handle) && !fam.Plays.count(handle)) {
        l.unlock();
        return farm.SetError(f, farm.BadHandleCode(f)), false;
    }
    fam.Sound = handle;  // one output: the handle heard before goes quiet
    return true;
}

bool TSimNetView::CloseSound(TSimNetFamily f, const char* call) {
    TSimNetFarm& farm = SimNet();
    farm.LogCall(f, call);
    std::lock_guard<std::mutex> l(fState->Lock);
    fState->Fam(f).Sound = farm.NullHandle(f);
    return true;
}

bool TSimNetView::SetVolume(TSimNetFamily f, const char* call, int32_t handle, int32_t volume) {
    TSimNetFarm& farm = SimNet();
    farm.LogCall(f, rtl::Format("%s(%d, %d)", call, handle, volume));
    std::unique_lock<std::mutex> l(fState->Lock);
    TViewFamily& fam = fState->Fam(f);
    // Only the handle that is heard has a volume. The null handle needs its own test, because
    // Sound equals it while no sound is open.
    if (handle != fam.Sound || handle == farm.NullHandle(f)) {
        l.unlock();
        return farm.SetError(f, farm.BadHandleCode(f)), false;
    }
    if (volume < 0 || volume > 0xFFFF) {
        l.unlock();
        return farm.SetError(f, farm.BadArgumentCode(f)), false;
    }
    // Belongs to the family, so it remains when the sound moves to another handle.
    fam.Volume = volume;
    return true;
}

// --- playback ----------------------------------------------------------------------------------

int32_t TSimNetView::PlayBack(TSimNetFamily f, const std::string& logText, const char* call,
                              const TPlaybackArgs& args) {
    TSimNetDeviceConfig c;
    std::string key;
    TSimNetFarm& farm = SimNet();
    if (!farm.ContactLogin(f, call, logText, args.Login, &c, nullptr, &key)) return farm.NullHandle(f);
    if (args.Channel < 0 || args.Channel >= c.Channels + c.IPChannels) return farm.SetError(f, farm.NoChannelCode(f));
    // The period must not be empty. Window 0 is allowed and means that nothing is painted, but the
    // third family needs a Sink for its packets.
    if (args.To <= args.From || (args.Window != 0 && !video::TVideoSurface::Exists(args.Window)) ||
        (f == TSimNetFamily::Brimholt && !args.Sink))
        return farm.SetError(f, farm.BadArgumentCode(f));
    const auto files = RecordFiles(c.Address, c.Port, args.Channel, args.From, args.To);
    // A period without records is refused with the same code as a missing channel.
    if (files.empty()) return farm.SetError(f, farm.NoChannelCode(f));
    auto play = std::make_shared<TPlay>();
    play->F = f;
    play->Args = args;
    // Only the first family's devices show the winter hour early.
    play->Type = f == TSimNetFamily::Dahua ? c.Type : kNoWinterShift;
    play->DeviceName = c.Serial.empty() ? c.Address : c.Serial;
    // Starts at the first record when that is later than From: with records from 10:05, a playback
    // of 10:00 to 11:00 begins at 10:05 and Progress says 8 percent. Later gaps are not skipped.
    play->Position = std::max(args.From, files.front().Begin);
    // The pictures: the channel's main stream (a media file is decoded; the third family is
    // sent the stream's packets).
    auto it = c.MainOf.find(args.Channel);
    const TSimNetStream s = it != c.MainOf.end() ? it->second : c.Main;
    std::shared_ptr<const video::TH264PacketList> loop;
    if (!s.MediaFile.empty()) {
        std::lock_guard<std::mutex> l(fState->Lock);
        loop = fState->Media[s.MediaFile];
    }
    if (!loop && !s.MediaFile.empty()) {
        std::string error;
        // Loading happens outside the lock, as reading a file may take long. Two callers may load
        // the same file at once; the later result stays in the map and both loops remain valid.
        loop = LoadH264Media(s.MediaFile, error);
        std::lock_guard<std::mutex> l(fState->Lock);
        if (loop) fState->Media[s.MediaFile] = loop;
    }
    // The third family has to send packets, so it needs a generated loop when no file could be
    // loaded. The others do without one, and Tick paints the pattern.
    if (!loop && f == TSimNetFamily::Brimholt) {
        try {
            loop = video::TH264TestPattern::Get(s.Width, s.Height, args.Channel);
        } catch (const std::exception&) {
            return farm.SetError(f, farm.NoChannelCode(f));
        }
    }
    play->Loop = loop;
    if (loop && f != TSimNetFamily::Brimholt) play->Media = std::make_unique<TMediaPictures>(loop);
    return fState->Add(f, &TViewFamily::Plays, std::move(play));
}

bool TSimNetView::StopPlayBack(TSimNetFamily f, const char* call, int32_t handle) {
    SimNet().LogCall(f, rtl::Format("%s(%d)", call, handle));
    return fState->Remove(f, &TViewFamily::Plays, handle);
}

bool TSimNetView::Control(TSimNetFamily f, const std::string& logText, const char* call, int32_t handle,
                          TSimPlayControl c, int32_t value) {
    TSimNetFarm& farm = SimNet();
    // An empty text means that this call is not to be logged.
    if (!logText.empty()) farm.LogCall(f, logText);
    (void)call;
    std::unique_lock<std::mutex> l(fState->Lock);
    TPlay* play = fState->Find(l, f, &TViewFamily::Plays, handle);
    if (!play) return false;
    TPlay& p = *play;
    switch (c) {
        // A playback already runs from its creation, so both only lift a pause.
        case TSimPlayControl::Start:
        case TSimPlayControl::Resume:
            p.Paused = false;
            break;
        case TSimPlayControl::Pause:
            p.Paused = true;
            break;
        case TSimPlayControl::Step:
            // The first Step on a running playback merely pauses it; each further one moves it by
            // one picture, 40 ms.
            if (p.Paused && !p.Ended) {
                p.Position = std::min<rtl::TDateTime>(p.Position + kTickMs * rtl::OneMillisecond, p.Args.To);
                p.Ended = p.Position >= p.Args.To;
            }
            p.Paused = true;
            break;
        case TSimPlayControl::Fast:
            p.Speed = std::min(p.Speed + 1, 4);
            break;
        case TSimPlayControl::Slow:
            p.Speed = std::max(p.Speed - 1, -4);
            break;
        case TSimPlayControl::Normal:
            p.Speed = 0;
            break;
        case TSimPlayControl::Seek:
            if (value < 0) {
                l.unlock();
                farm.SetError(f, farm.BadArgumentCode(f));
                return false;
            }
            // Seconds count from the start of the period, not from the first record: with From at
            // 10:00, 90 leads to 10:01:30. A value past the end stops at To.
            p.Position = std::min<rtl::TDateTime>(p.Args.From + value * rtl::OneSecond, p.Args.To);
            // Seeking back from the end clears this, and the playback runs on if it is not paused.
            p.Ended = p.Position >= p.Args.To;
            break;
    }
    return true;
}

// Gives the time text of the shown picture and the requested period. The millionth of a second
// added before rounding down keeps a time stored a hair below a full second from showing the
// second before. Only osd gets the winter shift.
bool TSimNetView::OsdTime(TSimNetFamily f, const char* call, int32_t handle, rtl::TDateTime& osd, rtl::TDateTime& begin,
                          rtl::TDateTime& end) {
    TSimNetFarm& farm = SimNet();
    farm.LogCall(f, rtl::Format("%s(%d)", call, handle));
    std::unique_lock<std::mutex> l(fState->Lock);
    TPlay* play = fState->Find(l, f, &TViewFamily::Plays, handle);
    if (!play) return false;
    const TPlay& p = *play;
    // Whole seconds of the shown picture.
    osd = OsdTime(p.Type, std::floor(p.Position * 86400.0 + 1e-6) / 86400.0);
    begin = p.Args.From;
    end = p.Args.To;
    return true;
}

bool TSimNetView::FrameRates(TSimNetFamily f, const char* call, int32_t handle, int32_t& fileRate, int32_t& playRate) {
    TSimNetFarm& farm = SimNet();
    farm.LogCall(f, rtl::Format("%s(%d)", call, handle));
    std::unique_lock<std::mutex> l(fState->Lock);
    TPlay* play = fState->Find(l, f, &TViewFamily::Plays, handle);
    if (!play) return false;
    const TPlay& p = *play;
    fileRate = kRate;
    // 25 times two to the speed, cut to a whole number: speed 2 gives 100, -2 gives 6, -4 gives 1,
    // and a paused playback 0.
    playRate = p.Paused ? 0 : static_cast<int32_t>(std::ldexp(double(kRate), p.Speed));
    return true;
}

bool TSimNetView::Progress(TSimNetFamily f, const char* call, int32_t handle, int32_t& percent, int32_t& frames,
                           int32_t& seconds) {
    (void)call;
    std::unique_lock<std::mutex> l(fState->Lock);
    TPlay* play = fState->Find(l, f, &TViewFamily::Plays, handle);
    if (!play) return false;
    const TPlay& p = *play;
    const double total = (p.Args.To - p.Args.From) * 86400.0;
    const double done = (p.Position - p.Args.From) * 86400.0;
    seconds = static_cast<int32_t>(std::lround(total));
    // Pictures of the whole requested period, gaps included: 60 seconds are 1,500.
    frames = seconds * kRate;
    // Rounded down, so 59 of 60 seconds are 98 percent and 100 appears only at the very end; an
    // empty period counts as done.
    percent = total > 0 ? std::clamp(static_cast<int32_t>(done * 100.0 / total), 0, 100) : 100;
    return true;
}

bool TSimNetView::Refresh(TSimNetFamily f, const char* call, int32_t handle) {
    TSimNetFarm& farm = SimNet();
    farm.LogCall(f, rtl::Format("%s(%d)", call, handle));
    std::unique_lock<std::mutex> l(fState->Lock);
    const TPlay* play = fState->Find(l, f, &TViewFamily::Plays, handle);
    if (!play) return false;
    // Window and picture are copied under the lock, because the playback may be removed once it is
    // released.
    const int32_t window = play->Args.Window;
    const QImage picture = play->Picture;
    l.unlock();
    if (window != 0 && !picture.isNull()) video::SurfacePaint(window, picture);
    return true;
}

// --- the tick ------------------------------------------------------------------------------------

void TSimNetView::TState::Tick(TSimNetView& view, TViewFamily& fam) {
    (void)view;
    std::vector<std::shared_ptr<TLive>> lives;
    std::vector<std::shared_ptr<TPlay>> plays;
    {
        std::lock_guard<std::mutex> l(Lock);
        for (auto& [h, v] : fam.Lives) lives.push_back(v);
        for (auto& [h, v] : fam.Plays) plays.push_back(v);
        if (lives.empty() && plays.empty()) return;
        // Raised in the same locked stretch that takes the copies. A Remove that comes later
        // therefore sees this tick and waits for it.
        ++fam.Delivering;
    }
    TSimNetFarm& farm = SimNet();
    const TSimNetFamily f = fam.Id;
    for (auto& v : lives) {
        TSimNetDeviceConfig c;
        TSimNetDeviceFaults faults;
        std::string key;
        bool dropped = false;
        if (!farm.PeekLogin(f, v->Login, &c, &faults, &key, &dropped)) {
            // The second family's library reconnects by itself once the device answers.
            if (dropped && f == TSimNetFamily::HikVision && !faults.Silent && ++v->DroppedTicks >= kRestoreTicks) {
                // Reached after 25 such ticks in a row, one second in real time. A device that is
                // still silent does not add to the count.
                farm.RestoreLogin(f, v->Login);
                v->DroppedTicks = 0;
            }
            continue;
        }
        v->DroppedTicks = 0;
        // FrozenChannels has one bit a channel: the value 8 freezes channel 3. Channels from 32 on
        // have no bit, and the test before the shift keeps it within the mask.
        if (faults.Silent || (v->Channel < 32 && (faults.FrozenChannels >> v->Channel & 1))) continue;
        ++v->Ticks;
        if (!v->MediaFile.empty() && !v->Media) {
            std::shared_ptr<const video::TH264PacketList> loop;
            {
                std::lock_guard<std::mutex> l(Lock);
                loop = Media[v->MediaFile];
            }
            if (!loop) {
                std::string error;
                loop = LoadH264Media(v->MediaFile, error);
                std::lock_guard<std::mutex> l(Lock);
                if (loop) Media[v->MediaFile] = loop;
            }
            // The decoder is the view's own, so views of the same file share the packets but each
            // has its own place in the loop.
            if (loop) v->Media = std::make_unique<TMediaPictures>(loop);
            else v->MediaFile.clear();  // the test pattern instead
        }
        if (v->Media) {
            v->Picture = v->Media->Next();
        } else {
            const auto& per = v->Stream == 0 ? c.MainOf : c.SubOf;
            auto it = per.find(v->Channel);
            // Looked up on each tick, so a new picture size shows in a running view.
            const TSimNetStream s = it != per.end() ? it->second : (v->Stream == 0 ? c.Main : c.Sub);
            // The live text shows the device's clock: the station's time plus the configured
            // offset plus the skew a fault adds.
            const rtl::TDateTime now = rtl::SystemNow() + (c.ClockOffset + faults.ClockSkew) * rtl::OneSecond;
            PaintPattern(v->Picture, s.Width, s.Height, v->Ticks, v->Channel,
                         {QString::fromStdString(c.Serial.empty() ? c.Address : c.Serial),
                          QString::fromStdString(rtl::Format("channel %d  %s  %dx%d", v->Channel + 1,
                                                             v->Stream == 0 ? "main" : "second", s.Width, s.Height)),
                          TimeText(now)});
        }
        if (!v->Picture.isNull()) video::SurfacePaint(v->Window, v->Picture);
    }
    for (auto& p : plays) {
        TSimNetDeviceConfig c;
        TSimNetDeviceFaults faults;
        // While the device is silent or the log-in gone, the playback stands still: no position,
        // picture or report.
        if (!farm.PeekLogin(f, p->Args.Login, &c, &faults, nullptr) || faults.Silent) continue;
        std::unique_lock<std::mutex> l(Lock);
        // An earlier callback of this same tick may have stopped this playback without waiting, so
        // nothing may be delivered to it now.
        if (p->Removed) continue;
        ++p->Ticks;
        // The third family sends packets (40 ms of the record each): more a tick when faster,
        // one every few ticks when slower. The others play the time.
        int packets = 0;
        if (!p->Paused && !p->Ended) {
            if (f == TSimNetFamily::Brimholt) {
                // Speeds 0, 1, 2 and 3 send 1, 2, 4 and 8 packets a tick, and 4 sends no more than
                // 3 does. Speed -1 sends one every second tick, -4 one every sixteenth.
                packets = p->Speed >= 0 ? 1 << std::min(p->Speed, 3)
                                        : (p->Ticks % (uint64_t(1) << std::min(-p->Speed, 4)) == 0 ? 1 : 0);
                // The position moves by exactly what is sent, 40 ms a packet, so it stays in step
                // with the times stamped on the frames below.
                p->Position =
                    std::min<rtl::TDateTime>(p->Position + packets * kTickMs * rtl::OneMillisecond, p->Args.To);
            } else {
                // 40 ms times two to the speed: 160 ms a tick at speed 2, 2.5 ms at -4.
                p->Position = std::min<rtl::TDateTime>(
                    p->Position + std::ldexp(double(kTickMs), p->Speed) * rtl::OneMillisecond, p->Args.To);
            }
            // Half a millisecond short counts as the end (sums of steps round).
            if (p->Position >= p->Args.To - 0.5 * rtl::OneMillisecond) p->Ended = true;
        }
        // Copied under the lock, since a control call may change the playback as soon as it is
        // released; the rest of this tick uses one consistent state.
        const rtl::TDateTime pos = p->Position;
        const bool ended = p->Ended;
        const bool reportEnd = ended && !p->EndReported;
        if (reportEnd) p->EndReported = true;
        const bool paused = p->Paused;
        const std::string snapshot = std::move(p->PendingSnapshot);
        // A moved-from string has no certain content; clearing it makes sure that a request is
        // served once.
        p->PendingSnapshot.clear();
        // Callbacks may call Control or StopPlayBack, which take this lock.
        l.unlock();
        const double totalS = (p->Args.To - p->Args.From) * 86400.0;
        // In KiB at 64 a second, so a period of 60 seconds has 3,840.
        const uint32_t total = static_cast<uint32_t>(std::max(totalS, 0.0) * kBytesPerSecond / 1024);
        // At the end exactly the total, so that rounding cannot leave the last report short of it.
        const uint32_t played = ended ? total
                                      : static_cast<uint32_t>(std::clamp((pos - p->Args.From) * 86400.0, 0.0, totalS) *
                                                              kBytesPerSecond / 1024);
        if (p->Args.Window != 0) {
            // A paused playback keeps its picture, but one that has none yet decodes its first.
            if (p->Media && (!paused || p->Picture.isNull())) {
                p->Picture = p->Media->Next();
            } else if (!p->Media) {
                PaintPattern(p->Picture, c.Main.Width, c.Main.Height, p->Ticks, p->Args.Channel,
                             {QString::fromStdString(p->DeviceName),
                              QString::fromStdString(rtl::Format("channel %d  record", p->Args.Channel + 1)),
                              TimeText(TSimNetView::OsdTime(p->Type, pos))});
            }
            if (!p->Picture.isNull()) video::SurfacePaint(p->Args.Window, p->Picture);
            // Written after the painting, so the file shows this tick's picture. Capture has long
            // returned, so a failure here is not reported.
            if (!snapshot.empty()) WriteBmp(p->Args.Window, snapshot);
        }
        try {
            // Once in 25 ticks until the end, then one last time with played equal to total.
            if (f == TSimNetFamily::Dahua && p->Args.Pos && (reportEnd || (!ended && p->Ticks % kPosReportTicks == 0)))
                p->Args.Pos(p->Handle, total, played, p->Args.User);
            for (int k = 0; f == TSimNetFamily::Brimholt && p->Loop && !p->Loop->empty() && p->Args.Sink && k < packets;
                 ++k) {
                const video::TH264Packet& pk = (*p->Loop)[p->LoopPos];
                p->LoopPos = (p->LoopPos + 1) % p->Loop->size();
                // The position belongs to the last packet of the tick, and earlier ones are dated
                // back: four packets lie 120, 80, 40 and 0 ms before it.
                const rtl::TDateTime at = pos - (packets - 1 - k) * kTickMs * rtl::OneMillisecond;
                int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
                rtl::DecodeDateTime(at, y, mo, d, h, mi, s, ms);
                // Marks key pictures 1 and others 2. The frame does not own its data; it points
                // into the shared loop.
                const TSimFrame frame{
                    pk.key ? 1 : 2, pk.data.data(), static_cast<uint32_t>(pk.data.size()), y, mo, d, h, mi, s,
                    LocalToUnix(at)};
                p->Args.Sink(p->Args.DataCallback, p->Handle, frame, p->Args.User);
            }
            // After the packets, so the end is reported behind the last frame.
            if (f == TSimNetFamily::Brimholt && reportEnd && p->Args.End)
                p->Args.End(p->Handle, total, 0xFFFFFFFFu, p->Args.User);
        } catch (...) {
            // A callback must not end the library's thread.
        }
    }
    std::lock_guard<std::mutex> l(Lock);
    // Must be reached whenever the count was raised, or removals would wait for ever; the loops
    // above therefore use continue and never return.
    --fam.Delivering;
    Idle.notify_all();
}

}  // namespace netlib
