// Frame ring: write throughput against memcpy of the same bytes, and the longest wait of a
// writer for its write lock while the recording reader walks 16 rings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "channels/TFrameBuffer.h"

namespace {

// Measures the ring in three ways: a bare memcpy into a block of the same size, one writer with or
// without a reading thread beside it, and 16 paced writers sharing one reader. A reader makes
// itself known with SetClient before its thread starts and signs off with 0 after the thread has
// been joined. In between, a successful SeekToKeyFrame yields the key frame, ReadNextFrame yields
// the frames after it, and one EndRead closes the pass. Atomic stop flags end the threads.
constexpr int32_t kBlock = 64 * 1024 * 1024;
// Frame numbers divisible by 25 are written as key frames, so 0, 25 and 50 each start a new GOP.
constexpr int kGop = 25;

// A reader that follows the writer: seeks each closed GOP and copies it out, as the
// recording pass copies a GOP into its file buffer.
struct TFollower {
    // Held by reference, so the ring must outlive the follower.
    TFrameBuffer& ring;
    std::atomic<bool> stop{false};
    int64_t gops = 0;
    std::thread th;
    explicit TFollower(TFrameBuffer& r) : ring(r) {
        // Registered before the thread starts, so its first seek already comes from a known
        // client. The address of this object is the identity that the seek, the reads and the
        // sign-off all pass.
        ring.SetClient(this, 0x30);
        th = std::thread([this] { Run(); });
    }
    // The order matters: once the thread is joined, no pass can still be between its seek and its
    // EndRead when the client is removed.
    ~TFollower() {
        stop = true;
        th.join();
        ring.SetClient(this, 0);
    }
    // Walks one closed GOP frame by frame and touches each payload (the recording pass hands
    // these pointers on; copying them out is the file layer's cost, not the ring's).
    bool ReadOneGop() {
        TKeyFrameMarker m;
        TFrameRecordHead h;
        const uint8_t* p;
        int32_t start;
        // A failed seek returns without EndRead; only a successful one has to be closed.
        if (!ring.SeekToKeyFrame(this, true, m, h, p, start, 0)) return false;
        // Touches the first and last byte, which needs a size of at least 1; the benchmark writes
        // frames of 16 KiB and more.
        uint64_t sum = p[0] + p[h.Size - 1];
        // The seek already delivered the key frame, hence the minus one: 25 video frames and no
        // audio leave 24 reads.
        for (int i = 0; i < m.VideoFrames - 1 + m.AudioFrames; ++i) {
            if (!ring.ReadNextFrame(this, 0, h, p)) break;
            sum += p[0] + p[h.Size - 1];
        }
        // Also reached when the loop breaks off early, so the pass is closed either way.
        ring.EndRead();
        benchmark::DoNotOptimize(sum);
        ++gops;
        return true;
    }
    void Run() {
        while (!stop.load(std::memory_order_relaxed))
            if (!ReadOneGop()) std::this_thread::sleep_for(std::chrono::microseconds(200));  // idle: poll again soon
    }
};

void BM_MemcpyBaseline(benchmark::State& state) {
    const size_t frame = size_t(state.range(0));
    std::vector<uint8_t> src(frame, 0x5A);
    std::vector<uint8_t> dst(static_cast<size_t>(kBlock));
    size_t at = 0;
    for (auto _ : state) {
        // Starts again at the front when the next frame would not fit in the remainder, so a copy
        // is never split.
        if (at + frame > dst.size()) at = 0;
        std::memcpy(dst.data() + at, src.data(), frame);
        benchmark::DoNotOptimize(dst.data() + at);
        // Leaves 24 bytes after each frame and rounds up to a multiple of 4: with 16384-byte
        // frames the copies start at 0, 16408 and 32816.
        at += frame + 24;
        at = (at + 3) & ~size_t(3);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame));
}

void BM_RingWriteWithFollower(benchmark::State& state) {
    const int32_t frame = int32_t(state.range(0));
    const bool follow = state.range(1) != 0;
    TFrameBuffer ring;
    ring.SetSize(kBlock, 4 * frame);
    std::vector<uint8_t> src(size_t(frame), 0x5A);
    TFrameRecordHead h;
    h.Size = frame;
    int64_t n = 0;
    {
        // Without a follower the pointer stays null. The inner block stops and joins the follower
        // while the ring still exists, and outside the timed loop.
        std::unique_ptr<TFollower> reader(follow ? new TFollower(ring) : nullptr);
        for (auto _ : state) {
            h.Kind = n % kGop == 0 ? FK_MAIN_KEY : FK_MAIN_PICTURE;
            h.Time = double(n++);
            ring.WriteFrame(src.data(), h);
        }
        if (reader) state.counters["gops_read"] = double(reader->gops);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame));
}

// 16 writers, one ring each, at 250 frames a second (ten times a camera's rate) of 64 KiB;
// one reader walks all rings GOP by GOP. Reports the longest WriteFrame call (which bounds
// the wait for the write lock) in microseconds.
void BM_WriteLockWait16Writers(benchmark::State& state) {
    constexpr int kWriters = 16;
    constexpr int32_t kFrame = 64 * 1024;
    // One frame every 4 ms over a run of 2 s comes to about 500 frames per writer, or 8000 in
    // total, if the writers keep pace.
    const auto kInterval = std::chrono::microseconds(4000);
    const auto kRun = std::chrono::milliseconds(2000);
    for (auto _ : state) {
        std::vector<std::unique_ptr<TFrameBuffer>> rings;
        for (int i = 0; i < kWriters; ++i) {
            rings.push_back(std::make_unique<TFrameBuffer>());
            rings.back()->SetSize(16 * 1024 * 1024, 4 * kFrame);
        }
        // Only the address of this variable counts, as the reader's client identity.
        int reader = 0;
        for (auto& r : rings) r->SetClient(&reader, 0x30);
        std::atomic<bool> stop{false};
        // Each writer touches only its own element, so the vectors need no lock; the totals are
        // formed after the joins.
        std::vector<int64_t> maxNs(kWriters, 0);
        std::vector<int64_t> frames(kWriters, 0);
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            // The index is captured by value because the loop variable moves on; the rest is
            // captured by reference and outlives the joined threads.
            writers.emplace_back([&, w] {
                std::vector<uint8_t> src(kFrame, uint8_t(w));
                TFrameRecordHead h;
                h.Size = kFrame;
                auto next = std::chrono::steady_clock::now();
                int64_t n = 0;
                while (!stop.load(std::memory_order_relaxed)) {
                    h.Kind = n % kGop == 0 ? FK_MAIN_KEY : FK_MAIN_PICTURE;
                    h.Time = double(n++);
                    const auto t0 = std::chrono::steady_clock::now();
                    rings[size_t(w)]->WriteFrame(src.data(), h);
                    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
                    maxNs[size_t(w)] = std::max<int64_t>(maxNs[size_t(w)], ns);
                    // The schedule is absolute: a late write shortens the following sleep instead
                    // of shifting all later frames.
                    next += kInterval;
                    std::this_thread::sleep_until(next);
                }
                frames[size_t(w)] = n;
            });
        }
        std::thread rd([&] {
            // Room for 27 frames, two more than a GOP of 25.
            std::vector<uint8_t> scratch(size_t(kGop + 2) * kFrame);
            while (!stop.load(std::memory_order_relaxed)) {
                bool any = false;
                for (auto& r : rings) {
                    TKeyFrameMarker m;
                    TFrameRecordHead h;
                    const uint8_t* p;
                    int32_t start;
                    if (!r->SeekToKeyFrame(&reader, true, m, h, p, start, 0)) continue;
                    any = true;
                    size_t at = 0;
                    std::memcpy(scratch.data(), p, size_t(h.Size));
                    at += size_t(h.Size);
                    for (int i = 0; i < m.VideoFrames - 1 + m.AudioFrames; ++i) {
                        if (!r->ReadNextFrame(&reader, 0, h, p)) break;
                        // Wraps to the front rather than writing past the end should a GOP exceed
                        // the buffer.
                        if (at + size_t(h.Size) > scratch.size()) at = 0;
                        std::memcpy(scratch.data() + at, p, size_t(h.Size));
                        at += size_t(h.Size);
                    }
                    r->EndRead();
                }
                // Sleeps only if a whole walk over the 16 rings found nothing to read.
                if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::this_thread::sleep_for(kRun);
        stop = true;
        for (auto& t : writers) t.join();
        rd.join();
        for (auto& r : rings) r->SetClient(&reader, 0);
        int64_t worst = 0, total = 0;
        for (int w = 0; w < kWriters; ++w) {
            worst = std::max(worst, maxNs[size_t(w)]);
            total += frames[size_t(w)];
        }
        state.counters["max_write_us"] = double(worst) / 1000.0;
        state.counters["frames"] = double(total);
    }
}

}  // namespace

BENCHMARK(BM_MemcpyBaseline)->Arg(16 * 1024)->Arg(256 * 1024)->UseRealTime();
// The product gives four runs: each frame size with the follower (1) and without it (0).
BENCHMARK(BM_RingWriteWithFollower)->ArgsProduct({{16 * 1024, 256 * 1024}, {1, 0}})->UseRealTime();
BENCHMARK(BM_WriteLockWait16Writers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
