/*
 * Checks the ring buffer that holds stream bytes, the read and seek callbacks on top of it, and
 * the event flags used for waiting. The long buffer test is one sequence: each step builds on the
 * fill level and positions left by the steps before, so moving or adding a write changes the
 * numbers after it.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "channels/mh264_types.h"

namespace {
// Read and write positions are equal both when the buffer is empty and when it is full; only the
// filled count tells the two apart.
void ExpectInvariants(const TFIFOBuffer& f) {
    EXPECT_EQ(f.GetFilled() + f.GetFree(), f.GetSize());
    EXPECT_EQ((f.ReadPosition() + f.GetFilled()) % f.GetSize(), f.WritePosition());
}
}  // namespace

// The size is the larger of request and probe, at least 65,536 and at most 102,400,000 in these
// cases.
TEST(FIFOBuffer, Sizes) {
    struct Case {
        int64_t requested, probe;
        int32_t size, transfer;
    } cases[] = {{2097152, 5000000, 5000000, 327680},
                 {1000, 0, 65536, 327680},
                 {200000000, 0, 102400000, 640000}};
    for (const auto& c : cases) {
        TFIFOBuffer f(c.requested, c.probe);
        EXPECT_EQ(f.GetSize(), c.size);
        EXPECT_EQ(f.TransferSize(), c.transfer);
        EXPECT_EQ(f.GetFree(), c.size);
        ExpectInvariants(f);
    }
}

TEST(FIFOBuffer, WrapSkipAndCallbacks) {
    TFIFOBuffer f(1000, 0);  // 65,536 bytes
    const int32_t S = f.GetSize();
    std::vector<uint8_t> big(S - 6, 7);
    EXPECT_EQ(f.WriteData(big.data(), S - 6), S - 6);
    std::vector<uint8_t> drop(S - 20);
    EXPECT_EQ(f.ReadData(drop.data(), S - 20), S - 20);  // 14 left near the end
    ExpectInvariants(f);
    std::vector<uint8_t> ten(10);
    std::iota(ten.begin(), ten.end(), 1);
    // 65,516 bytes on top of the 14 left make 65,530, so 6 stay free and the write position wraps
    // to 65,510.
    std::vector<uint8_t> filler(S - 14 - 6, 0);
    EXPECT_EQ(f.WriteData(filler.data(), static_cast<int32_t>(filler.size())), static_cast<int32_t>(filler.size()));
    EXPECT_EQ(f.GetFree(), 6);
    EXPECT_EQ(f.WriteData(ten.data(), 10), 6);  // only 6 fit (the filler wrapped)
    EXPECT_EQ(f.GetFree(), 0);
    ExpectInvariants(f);
    // Oldest first, across the wrap.
    std::vector<uint8_t> out(S);
    EXPECT_EQ(f.ReadData(out.data(), S + 100), S);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(std::vector<uint8_t>(out.end() - 6, out.end()), std::vector<uint8_t>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(f.ReadData(out.data(), 5), 0);
    ExpectInvariants(f);

    TFIFOBuffer* opaque = &f;
    EXPECT_EQ(AvioRead(&opaque, out.data(), 100), -22);  // nothing buffered
    EXPECT_EQ(AvioSeek(&opaque, 0, 65536), 0);          // size query
    f.WriteData(ten.data(), 10);
    int32_t rp = f.ReadPosition();
    // The result is the new read position: 1000 bytes are asked for, but it moves by the 10
    // present.
    EXPECT_EQ(f.SkipData(0, 1000), (rp + 10) % S);  // only the filled bytes are skipped
    EXPECT_EQ(f.GetFilled(), 0);
    EXPECT_EQ(f.SkipData(1, -5), (rp + 10) % S);  // nothing for a negative offset
    f.WriteData(ten.data(), 10);
    EXPECT_EQ(AvioSeek(&opaque, -4, 2), (f.WritePosition() - 4 + S) % S);  // keep the last 4
    EXPECT_EQ(f.GetFilled(), 4);
    ExpectInvariants(f);
    EXPECT_EQ(AvioRead(&opaque, out.data(), 100), 4);
    // The last 4 of the values 1 to 10 are 7, 8, 9 and 10.
    EXPECT_EQ(out[0], 7);
    // Counts accepted bytes only, 6 of the first ten, and reading or skipping takes nothing off.
    EXPECT_EQ(f.TotalWritten(), uint64_t(S - 6 + filler.size() + 6 + 20));
    TFIFOBuffer* none = nullptr;
    EXPECT_EQ(AvioRead(&none, out.data(), 10), -22);
    EXPECT_EQ(AvioSeek(&none, 0, 0), -1);
}

TEST(Mh264Event, FlagsAndWaits) {
    Tmh264Event e;
    // 1 means the time ran out, 0 that a flag came. The timeout flag stays set until it is
    // cleared.
    EXPECT_EQ(e.WaitForFlags(Tmh264Event::kData, 10), 1);
    EXPECT_TRUE(e.IsFlagSet(Tmh264Event::kTimeout));
    e.ClearFlag(Tmh264Event::kTimeout);
    // A flag outside the mask does not end the wait.
    e.SetFlag(Tmh264Event::kData);
    EXPECT_EQ(e.WaitForFlags(Tmh264Event::kTerminate, 10), 1);
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        e.SetFlag(Tmh264Event::kTerminate);
    });
    EXPECT_EQ(e.WaitForFlags(Tmh264Event::kTerminate, -1), 0);
    t.join();
    e.ClearFlag(0xFFFF);
    EXPECT_EQ(e.Flags(), 0);
}
