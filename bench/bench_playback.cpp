// Local playback figures, each against a baseline measured in the same run:
//  - recording throughput of 64 channels while 16 playback slots feed at speed 3 (200
//    pictures a second each) into a fake player, against the same recording without playback;
//  - a search of a day of 8,000 groups of pictures, against raw preads of the same 8,000 x 34
//    index bytes;
//  - pictures per second through a live-mode player port (stream buffer, decoder thread,
//    painting into a surface, display callback), against a bare libavcodec send/receive loop.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "BenchRecordChannel.h"
#include "archive/ArchiveFormat.h"
#include "archive/TFileStreamSwitch.h"
#include "archive/TRecordChannel.h"
#include "channels/FrameKinds.h"
#include "core/TerTypeConst.h"
#include "platform/os/DriveTable.h"
#include "platform/player/h264play.h"
#include "platform/video/FFmpegPtr.h"
#include "platform/video/TH264TestPattern.h"
#include "platform/video/TVideoSurface.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Deletes whatever stands under that name in the current directory, so each run starts with an
// empty disk folder and the name must not be one in use for anything else.
std::string BenchFolder(const char* name) {
    auto p = std::filesystem::current_path() / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

// A recorded channel whose player takes frames until 250 pictures or its buffer are queued;
// Show(n) lets the player show n pictures.
class TBenchChannel : public TBenchRecordChannel {
public:
    TBenchChannel(int32_t number, int32_t place, int32_t frameSize)
        : TBenchRecordChannel(number, frameSize, 80, rtl::EncodeDateTime(2024, 5, 1, 10, 0, 0, 0)), fPlace(place) {}
    int32_t Place() override { return fPlace; }
    uint8_t PlayState() override { return fPlayState.load(); }
    int32_t PlayBufferSize() override { return kBuffer; }
    int32_t FedFrames() override {
        std::lock_guard<std::mutex> l(fLock);
        return fFed;
    }
    int32_t ShownFrames() override {
        std::lock_guard<std::mutex> l(fLock);
        return fShown;
    }
    rtl::TDateTime PlayEnd() override { return 0; }
    // The result tells the feeder how it went. An accepted block returns the bytes still free, a
    // refused one the free room as a negative number, and a negative size marks the end of the
    // data. With 5,115,000 bytes queued, a 10,000-byte frame does not fit and gives -5,000, and
    // nothing is queued.
    int32_t PlayBackInput(const void* data, uint16_t kind, rtl::TDateTime, int32_t size) override {
        std::lock_guard<std::mutex> l(fLock);
        const int32_t room = kBuffer - fQueued;
        if (size < 0) {
            fEnded = true;
            return 0;
        }
        if (!data || size > room) return -room;
        fQueued += size;
        // Every accepted block takes room in the buffer, but only main video counts as a picture,
        // since Show works in pictures.
        if (IsMainVideo(kind)) ++fFed;
        return kBuffer - fQueued;
    }
    // Shown pictures can't pass the fed ones: with 20 fed and 15 shown, Show(8) stops at 20. The
    // queue is then worked out anew as the unshown pictures times the frame size, which is what
    // gives room back to PlayBackInput.
    void Show(int32_t n) {
        std::lock_guard<std::mutex> l(fLock);
        fShown = std::min(fFed, fShown + n);
        fQueued = (fFed - fShown) * fFrameSize;
    }

    // In bytes: at the 10,000-byte pictures of RecordingWhilePlaying the buffer takes 512 of them.
    static constexpr int32_t kBuffer = 5120000;
    int32_t fPlace;
    // One picture (a key frame every 25), for a camera that runs in real time.
    void Tick() {
        Write(fTick % 25 == 0 ? FK_MAIN_KEY : FK_MAIN_PICTURE);
        ++fTick;
    }
    int fTick = 1;  // after Feed, whose closing key frame opens the next second
    // Atomic because the benchmark thread sets it while the engine's threads may be reading it
    // through PlayState.
    std::atomic<uint8_t> fPlayState{0};
    // Guards the three counters and the end flag below: the engine feeds from its own thread while
    // the benchmark thread calls Show.
    std::mutex fLock;
    int32_t fFed = 0, fShown = 0, fQueued = 0;
    bool fEnded = false;
};

// Collects what a search reports into a fixed array; the other methods are bare answers that
// satisfy the interface. The period is the whole of 1 May 2024, the day on which the bench
// channels start recording at 10:00.
class TListView : public TChannelRecordsView {
public:
    rtl::TDateTime PeriodFrom() const override { return rtl::EncodeDateTime(2024, 5, 1, 0, 0, 0, 0); }
    rtl::TDateTime PeriodTo() const override { return rtl::EncodeDateTime(2024, 5, 2, 0, 0, 0, 0); }
    bool SetPeriod(rtl::TDateTime, rtl::TDateTime) override { return true; }
    int32_t AddChannel(int32_t p, const std::string&) override { return p; }
    bool RemoveChannel(int32_t) override { return true; }
    TChannelPanel* GetChannelPanel(int32_t) override { return nullptr; }
    bool AddRecordInfo(int32_t, uint16_t kind, rtl::TDateTime b, rtl::TDateTime e, const std::string& name,
                       uint32_t size, TRecordEntry& entry) override {
        // A full array refuses the record, so a caller that reuses the view has to set count back
        // to 0 first. The old entries may stay, as they are overwritten.
        if (count >= entries.size()) return false;
        entry.Kind = kind;
        entry.Begin = b;
        entry.End = e;
        entry.Size = size;
        entry.Name = name;
        entries[count++] = entry;
        return true;
    }
    bool FindRecordAt(int32_t, rtl::TDateTime&, TRecordEntry&, int32_t) override { return false; }
    // Allocated in advance so that a timed search does not pay for growth. 8,001 is the number of
    // key frames SearchDay writes.
    std::vector<TRecordEntry> entries = std::vector<TRecordEntry>(8001);
    size_t count = 0;
};

// One engine on its own drive over a set of channels.
struct TBenchEngine {
    // The drive letter is mapped to its folder before the engine is made on it. If the files can't
    // be created, Activate is not tried and ok stays false; callers must check it before recording
    // anything.
    TBenchEngine(char disk, const std::string& folder, int channels, int32_t frameSize, int files) {
        os::SetDriveFolder(disk, folder);
        os::SetDriveSpace(disk, 4000ull << 30, 8000ull << 30);
        const std::string d(1, disk);
        engine = std::make_unique<TFileStreamSwitch>(d, "0", d);
        engine->SetSystemDrive('C');
        ok = engine->DiskCommand(disk, TDiskCommand::Create, true, -files) && engine->Activate(false);
        engine->SetChannels(&table);
        for (int i = 0; i < channels; ++i) {
            // The table and the engine keep plain pointers to the channel and its ring, so each
            // channel lives in its own allocation and does not move when the vector grows. Number
            // and place are both i, which lets one index serve for searching, playing and feeding.
            chans.push_back(std::make_unique<TBenchChannel>(i, i, frameSize));
            table.Add(chans.back().get());
            engine->AddRing(&chans.back()->fRing);
        }
    }
    ~TBenchEngine() {
        // The engine goes first because it works on the rings and the table. The channels leave
        // the table here, in the body, since the members are destroyed in reverse order and chans
        // would be gone before table.
        engine.reset();
        for (auto& c : chans) table.Remove(c.get());
    }
    std::unique_ptr<TFileStreamSwitch> engine;
    TRecordChannelTable table;
    std::vector<std::unique_ptr<TBenchChannel>> chans;
    bool ok = false;
};

void RecordingWhilePlaying(benchmark::State& state) {
    constexpr int kChannels = 64, kPlayed = 16, kSpeedFactor = 8;  // speed 3: 2^3 x 25 pictures a second
    // 2,000,000 / 8 / 25 = 10,000 bytes a picture.
    constexpr int32_t kFrame = 2000000 / 8 / 25;                    // 2 Mbit/s a channel
    constexpr int kSeconds = 8;
    // Playing 8 seconds at eight times the speed uses up 64 seconds of recording; 6 more keep the
    // players from reaching the end, 70 in all.
    const int preSeconds = kSeconds * kSpeedFactor + 6;
    os::ResetDriveTable();
    TDataFileStream::SetPreallocate(true);
    const std::string fa = BenchFolder("bench_play_disk_a"), fb = BenchFolder("bench_play_disk_b");
    // One file for each of the 64 channels and 24 to spare, 88 on each disk.
    const int files = kChannels + 24;
    for (auto _ : state) {
        // Both engines record the same load at the same time on separate drives, so whatever else
        // the machine is doing weighs on both, and engine b shows the cost without playback.
        TBenchEngine a('E', fa, kChannels, kFrame, files), b('F', fb, kChannels, kFrame, files);
        if (!a.ok || !b.ok) {
            // The files made before a disk ran short are removed with the folders below.
            state.SkipWithError(("archive disks: " + (a.ok ? b : a).engine->StatusText()).c_str());
            break;
        }
        int released = 0;
        // The played channels' records, long enough for the whole run at speed 3.
        for (int s = 0; s < preSeconds; ++s) {
            // One second goes in, then one pass takes it out. Feeding several seconds before a
            // pass could overrun a ring.
            for (int i = 0; i < kPlayed; ++i) a.chans[static_cast<size_t>(i)]->Feed();
            a.engine->RecordStep(released);
        }
        // The remaining channels get one second as well, because Tick counts on Feed having
        // written the opening key frame of the next second.
        for (int i = kPlayed; i < kChannels; ++i) a.chans[static_cast<size_t>(i)]->Feed();
        for (auto& c : b.chans) c->Feed();
        // Both engines run their own threads; engine a also feeds 16 players.
        a.engine->Activate(true);
        b.engine->Activate(true);
        for (int i = 0; i < kPlayed; ++i) {
            TListView view;
            // Playback needs a record to start from, so the played channels must have been
            // recorded by the passes above. It starts at the beginning of the first record found,
            // which leaves the full 70 seconds ahead of it.
            if (!a.engine->SearchRecords(i, &view, nullptr, nullptr) || view.count == 0 ||
                !a.engine->StartPlayback(i, view.entries[0], view.entries[0].Begin)) {
                state.SkipWithError("playback start");
                return;
            }
            a.chans[static_cast<size_t>(i)]->fPlayState = 2;
        }
        // Real time: every 40 ms one picture into each of the 128 rings, and each player shows
        // 8 pictures.
        const int64_t busyA = a.engine->BusyMicros(), busyB = b.engine->BusyMicros();
        // The engine's time counters run on from its creation. Reading them here keeps the
        // preparation out of the figures, which are differences from these values.
        const int64_t feed0 = a.engine->FeedMicros();
        auto next = Clock::now();
        for (int t = 0; t < kSeconds * 25; ++t) {
            for (auto& c : a.chans) c->Tick();
            for (auto& c : b.chans) c->Tick();
            // 8 pictures every 40 ms are 200 a second, the rate of speed 3. Showing them frees the
            // player's buffer; without it feeding would stop once the buffer was full.
            for (int i = 0; i < kPlayed; ++i) a.chans[static_cast<size_t>(i)]->Show(kSpeedFactor);
            // The deadline moves by a fixed 40 ms from the last deadline, not from the present
            // time, so a late tick is caught up and the 200 ticks still take 8 seconds.
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the last pass
        const double withPlayback = double(a.engine->BusyMicros() - busyA) / 1e6;
        const double alone = double(b.engine->BusyMicros() - busyB) / 1e6;
        int64_t fed = 0;
        for (int i = 0; i < kPlayed; ++i) fed += a.chans[static_cast<size_t>(i)]->FedFrames();
        // Worked out from the load, not measured: 64 x 8 x 25 x 10,000 = 128,000,000 bytes for
        // each engine.
        const double bytes = double(kChannels) * kSeconds * 25 * kFrame;
        // Feeding goes on during the closing 600 ms, so the pictures are spread over 8.6 seconds.
        state.counters["fed_per_slot_per_s"] = double(fed) / kPlayed / (kSeconds + 0.6);
        state.counters["engine_busy_ms_per_s_playing"] = withPlayback * 1000 / kSeconds;
        state.counters["engine_busy_ms_per_s_alone"] = alone * 1000 / kSeconds;
        state.counters["rec_MBps_per_busy_s_playing"] = bytes / withPlayback / 1e6;
        state.counters["rec_MBps_per_busy_s_alone"] = bytes / alone / 1e6;
        // Both engines record the same bytes, so the ratio of busy times is the ratio of
        // throughputs: 1 means playback costs nothing, 0.5 that it doubles the busy time.
        state.counters["ratio"] = alone / withPlayback;
        state.counters["feed_ms_per_s"] = double(a.engine->FeedMicros() - feed0) / 1000 / kSeconds;
    }
    std::filesystem::remove_all(fa);
    std::filesystem::remove_all(fb);
    os::ResetDriveTable();
}

void SearchDay(benchmark::State& state) {
    constexpr int kGroups = 8000;
    os::ResetDriveTable();
    const std::string folder = BenchFolder("bench_search_disk");
    {
        TBenchEngine e('E', folder, 1, 64, 4);
        if (!e.ok) {
            state.SkipWithError(("archive disk: " + e.engine->StatusText()).c_str());
            std::filesystem::remove_all(folder);
            os::ResetDriveTable();
            return;
        }
        TBenchChannel& ch = *e.chans[0];
        // Up to 500 pictures are written between two passes, far more than the 80 the channel was
        // made with, so the ring is enlarged before the first write.
        ch.fRing.SetSize(4000000, 1000);
        int released = 0;
        // 8,000 groups of pictures 4 s apart (a key frame each): 8,000 records of one day.
        for (int i = 0; i <= kGroups; ++i) {
            ch.Write(FK_MAIN_KEY);
            // 8,000 steps of 4 seconds are 32,000 seconds, just under nine hours. From 10:00 the
            // records therefore end before midnight, inside the period of TListView.
            ch.fTime = rtl::IncSecond(ch.fTime, 4);
            // Passes run after pictures 500, 1,000 and so on up to 8,000. The loop writes one key
            // frame more, which ends the last group, and the pass after the loop takes it.
            if (i % 500 == 499) e.engine->RecordStep(released);
        }
        e.engine->RecordStep(released);
        e.engine->RemoveRing(&ch.fRing);  // the file closed: its index complete
        // The baseline reads the file directly, so the archive's drive path is turned into the
        // real one. The single channel records into file 1.
        const std::string file = os::MapDrivePath(archive::ArchiveFileName('E', 1));
        TListView view;
        double search = 0, raw = 0;
        for (auto _ : state) {
            // Without this the second search would add to the 8,000 records of the first and be
            // refused as soon as the array was full.
            view.count = 0;
            const auto t0 = Clock::now();
            e.engine->SearchRecords(0, &view, nullptr, nullptr);
            const auto t1 = Clock::now();
            // The baseline: the same index bytes, entry by entry.
            const int fd = ::open(file.c_str(), O_RDONLY);
            uint8_t b[archive::INDEX_ENTRY_SIZE];
            int64_t sum = 0;
            for (int i = 0; i < kGroups; ++i) {
                // The index grows backwards from the end of the data file: with 34-byte entries,
                // entry 0 starts 34 bytes before the end and entry 1 starts 68 bytes before it.
                const off_t off = archive::DATA_FILE_SIZE - off_t(archive::INDEX_ENTRY_SIZE) * (i + 1);
                if (::pread(fd, b, sizeof b, off) == ssize_t(sizeof b)) sum += b[2];
            }
            ::close(fd);
            const auto t2 = Clock::now();
            benchmark::DoNotOptimize(sum);
            search += Seconds(t0, t1);
            raw += Seconds(t1, t2);
        }
        // The count of the last search alone, as it is reset in each iteration; a figure other
        // than the expected number of groups shows that the search and the baseline did not cover
        // the same entries.
        state.counters["records"] = double(view.count);
        state.counters["search_ms"] = search * 1000 / double(state.iterations());
        state.counters["pread_ms"] = raw * 1000 / double(state.iterations());
        state.counters["ratio"] = search / raw;
    }
    std::filesystem::remove_all(folder);
    os::ResetDriveTable();
}

// Shared by the port's display callback, which counts, and the benchmark thread, which waits for
// the count.
struct TShown {
    std::mutex lock;
    std::condition_variable cv;
    int count = 0;
};

void OnShown(int32_t, int32_t, int32_t, uint32_t, void* user) {
    auto* s = static_cast<TShown*>(user);
    // The count changes under the lock that the waiting thread holds while it tests it, so the
    // last picture can't slip in between the test and the wait.
    std::lock_guard<std::mutex> l(s->lock);
    ++s->count;
    s->cv.notify_all();
}

void LivePort(benchmark::State& state) {
    const bool painted = state.range(0) != 0;
    const auto packets = video::TH264TestPattern::Get(704, 576, 1);
    constexpr int kLoops = 4;
    // Each packet of the test pattern counts as one picture; the wait below ends only when that
    // many have been shown.
    const int pictures = static_cast<int>(packets->size()) * kLoops;
    const int surface = video::TVideoSurface::Create(704, 576);
    double bare = 0, port = 0;
    for (auto _ : state) {
        // Baseline: decode only.
        const auto t0 = Clock::now();
        {
            const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
            ffmpeg::TCodecContextPtr c(avcodec_alloc_context3(dec));
            // One decoding thread, so that the baseline is the plain cost of decoding and not that
            // of several cores.
            c->thread_count = 1;
            avcodec_open2(c.get(), dec, nullptr);
            ffmpeg::TPacketPtr p(av_packet_alloc());
            ffmpeg::TFramePtr f(av_frame_alloc());
            int n = 0;
            for (int k = 0; k < kLoops; ++k)
                for (const auto& q : *packets) {
                    // av_new_packet allocates the zeroed padding that libavcodec requires after
                    // the data, which the pattern's own vector does not promise. The packet is
                    // released after each send and used again.
                    av_new_packet(p.get(), static_cast<int>(q.data.size()));
                    std::memcpy(p->data, q.data.data(), q.data.size());
                    avcodec_send_packet(c.get(), p.get());
                    av_packet_unref(p.get());
                    // The decoder is emptied after each packet; if pictures were left in it, a
                    // later send could be turned away.
                    while (avcodec_receive_frame(c.get(), f.get()) == 0) {
                        ++n;
                        av_frame_unref(f.get());
                    }
                }
            benchmark::DoNotOptimize(n);
        }
        const auto t1 = Clock::now();
        // The port: stream buffer, decoder thread, the surface painted, display callback.
        TShown shown;
        int32_t portNo = -1;
        const uint8_t header[1] = {0};
        H264_PLAY_GetPort(&portNo);
        H264_PLAY_OpenStream(portNo, header, 1, 64u << 20);
        H264_PLAY_SetStreamOpenMode(portNo, H264_PLAY_STREAM_LIVE);
        // Set before Play, so that no picture is shown uncounted.
        H264_PLAY_SetDisplayCallBack(portNo, OnShown, &shown);
        // Surface 0 runs the port without painting, so the two arguments of the benchmark separate
        // the cost of painting from the rest.
        H264_PLAY_Play(portNo, painted ? surface : 0);
        for (int k = 0; k < kLoops; ++k)
            for (const auto& q : *packets)
                H264_PLAY_InputData(portNo, q.data.data(), static_cast<uint32_t>(q.data.size()));
        {
            std::unique_lock<std::mutex> l(shown.lock);
            // The wait tests the count first, so pictures shown before it began are not missed. A
            // port that stalls holds the run for 60 seconds at most.
            shown.cv.wait_for(l, std::chrono::seconds(60), [&] { return shown.count >= pictures; });
        }
        const auto t2 = Clock::now();
        // The port keeps a pointer to shown, a local of this iteration, so it is stopped and freed
        // before that goes out of scope. This comes after t2 and is not timed.
        H264_PLAY_Stop(portNo);
        H264_PLAY_FreePort(portNo);
        bare += Seconds(t0, t1);
        port += Seconds(t1, t2);
    }
    video::TVideoSurface::Destroy(surface);
    const double n = double(pictures) * double(state.iterations());
    state.counters["bare_fps"] = n / bare;
    state.counters["port_fps"] = n / port;
    // Time over time for the same pictures: 0.5 means the port takes twice as long as bare
    // decoding.
    state.counters["ratio"] = bare / port;
}

}  // namespace

// One iteration already holds the preparation and more than 8 seconds of real time. Wall time is
// reported because the work is done on the engines' own threads.
BENCHMARK(RecordingWhilePlaying)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SearchDay)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LivePort)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
