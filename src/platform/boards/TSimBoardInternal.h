// The simulated boards' own state, shared by the files of the core: one record per channel and
// per family, the library thread, and the limits the streams keep to.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/boards/TSimBoardCore.h"
#include "platform/rtl/TThread.h"

namespace boards {

constexpr size_t kQueueLimit = 512;   // packets a pulling channel keeps unread
constexpr size_t kLogLimit = 200000;  // call log entries kept
constexpr int kMotionInterval = 5;    // a motion packet every 5 pictures while detection runs
constexpr int kPictureMs = 40;        // 25 pictures a second
constexpr int kCatchUpLimit = 25;     // pictures made up at most after a stall

// A number as the scenario file writes it (decimal, "$" or "0x" hexadecimal, optionally
// negative); def when the text is no such number.
long long ParseNumber(std::string s, long long def);
// Comma-separated numbers; an item that is no number reads as 0.
std::vector<long long> ParseList(const std::string& s);

struct TSimBoardCore::TChannel {
    int Number = 0;
    int Board = 0;
    uint32_t Type = 0;
    std::string Serial;
    std::array<uint8_t, DSP_CAPABILITY_BYTES> Capability{};
    bool Open = false;
    bool Capturing = false, Motion = false, Preview = false;
    int Standard = kSimPAL;
    int Language = 0;
    int Values[4] = {0, 0, 0, 0};
    int Skew[4] = {0, 0, 0, 0};
    uint32_t Error[2] = {0, 0};
    DSP_HWND Window = 0;
    DSP_RECT Rect{};
    int PreviewOverlay = 0, PreviewFormat = 0, PreviewRate = 0;
    DSP_DRAW_CALLBACK Draw = nullptr;
    void* DrawUser = nullptr;
    int MainW = 0, MainH = 0, SecondW = 0, SecondH = 0;
    std::shared_ptr<const TSimStreamLoop> MainLoop, SecondLoop;
    // Stream position.
    uint64_t Picture = 0;
    bool HeaderSent = false;
    std::deque<TPacketRef> Pending;  // rest of the current picture's packets
    std::deque<TPacketRef> Queue;    // pulling family: packets waiting for the read call
    std::vector<uint16_t> MotionCells;
    std::vector<uint8_t> MotionOverride;
    // Counters.
    uint64_t Packets = 0, Paints = 0, Dropped = 0, StreamReads = 0, PaintNo = 0;
};

struct TSimBoardCore::TFamily {
    TSimFamily Id = sfHighEasy;
    TSimFamilyConfig Config;
    bool Initialised = false;
    std::vector<std::unique_ptr<TChannel>> Channels;
    uint32_t Error[2] = {0, 0};
    uint32_t ColorKey = 0;
    int PreviewOverlayMode = 1;
    int DefaultStandard = kSimPAL;
    DSP_STREAM_READ_CALLBACK ReadCb = nullptr;
    DSP_STREAM_DIRECT_READ_CALLBACK DirectCb = nullptr;
    void* Context = nullptr;
    std::recursive_mutex Deliver;  // held while packets are delivered and by calls that end deliveries
    std::unique_ptr<TLibraryThread> Thread;
    std::vector<std::string> Log;
    // Per-channel read-back skews and motion set before the channels exist.
    std::map<int, std::array<int, 4>> Skews;
    std::map<int, std::vector<uint16_t>> Motion;
    std::map<int, std::vector<uint8_t>> MotionOverride;
};

// The library's own thread: one picture tick every 40 ms, made up after a stall.
class TSimBoardCore::TLibraryThread : public rtl::TThread {
public:
    TLibraryThread(TSimBoardCore& core, TSimFamily f) : TThread(true), fCore(core), fFamily(f) {}
    ~TLibraryThread() override { TerminateAndWait(); }

protected:
    void Execute() override;

private:
    TSimBoardCore& fCore;
    TSimFamily fFamily;
};

}  // namespace boards
