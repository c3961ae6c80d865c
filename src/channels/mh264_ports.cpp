/*
 * Hands out numbered ports from a fixed table and manages each port's state, last error, input and
 * decoder thread. The table lock covers the slots, the count and the highest number; a port's own
 * lock covers its contents, and a third lock covers only the thread pointer. Callers receive
 * shared pointers, so a port taken out of the table lives until its last holder lets go. FreePort
 * removes a port only while it is idle.
 */
#include "channels/mh264_ports.h"

#include <algorithm>
#include <iterator>

#include "channels/mh264_decoder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

TPortData::TPortData(int portNo) : fPortNo(portNo) {}

TPortData::~TPortData() {
    // Joined before the port lock is taken; a thread waiting for that lock could otherwise never
    // end.
    JoinDecoder();
    std::lock_guard<TCriticalSection> l(fPortLock);
    fScaler.reset();
    CloseCodecs(*this);
    FreeInput();
}

void TPortData::SetPortState(uint8_t state) {
    std::lock_guard<TCriticalSection> l(fPortLock);
    fPortState.store(state);
}

const char* TPortData::ErrorText(uint8_t code) {
    static const char* const kTexts[] = {
        "",
        "Illegal port number or operation for it's state",
        "Decoder: Can't detect decoder buffer size",
        "Decoder: Not enough memory for sample buffer",
        "Decoder: Can't find stream information",
        "Decoder: File/Stream don't containe video",
        "Decoder: Can't open video decoder",
        "Decoder: Can't open audio decoder",
        "Decoder: Can't find any decoder for stream",
        "Decoder: Can't open input file/stream",
        "Decoder: Error decoding video frame",
    };
    return code <= 10 ? kTexts[code] : nullptr;
}

// A code above 10 is stored but leaves the previous text in place, as ErrorText returns null for
// it.
void TPortData::SetPortError(uint8_t code) {
    std::lock_guard<TCriticalSection> l(fPortLock);
    fError = code;
    if (code == 0) fErrorText.clear();
    else if (code <= 10) fErrorText = ErrorText(code);
}

uint8_t TPortData::GetError() {
    std::lock_guard<TCriticalSection> l(fPortLock);
    return fError;
}

std::string TPortData::GetErrorText() {
    std::lock_guard<TCriticalSection> l(fPortLock);
    return fErrorText;
}

void TPortData::FreeInput() {
    if (fFormatCtx) {
        // The custom input is the port's; the flag keeps FFmpeg from closing it.
        fFormatCtx->flags |= AVFMT_FLAG_CUSTOM_IO;
        fFormatCtx.reset();
    }
    // The format context goes first because it reads through fAvio, whose callbacks in turn reach
    // the ring through fFifoRaw.
    fAvio.reset();
    fFifo.reset();
    fFifoRaw = nullptr;
    fInputTimes.clear();
}

double TPortData::InputTimeAt(int64_t pos) {
    if (pos < 0 || fInputTimes.empty()) return 0;
    const auto upos = static_cast<uint64_t>(pos);
    // The first input that began after the byte; the one before it holds the byte.
    auto next = std::upper_bound(fInputTimes.begin(), fInputTimes.end(), upos,
                                 [](uint64_t v, const std::pair<uint64_t, double>& e) { return v < e.first; });
    if (next == fInputTimes.begin()) return 0;
    auto holder = std::prev(next);
    const double t = holder->second;
    // With inputs begun at 0, 1000 and 2500, byte 1200 takes the time stored at 1000. The entry at
    // 0 is dropped, so a later query for byte 500 gives 0, while 1000 stays for further bytes of
    // that input.
    fInputTimes.erase(fInputTimes.begin(), holder);
    return t;
}

void TPortData::JoinDecoder() {
    std::unique_ptr<TDecoderThread> t;
    {
        std::lock_guard<std::mutex> l(fThreadLock);
        // Only the pointer move is locked, not the join. A second caller finds null and returns
        // without waiting.
        t = std::move(fDecoderThread);
    }
    t.reset();  // terminates and joins
}

TAllPortsData::~TAllPortsData() {
    std::array<TPortPtr, TPortData::kPortCount> held;
    {
        std::lock_guard<std::mutex> l(fLock);
        held.swap(fSlots);
        fCount = 0;
        fHighest = -1;
    }
}

int32_t TAllPortsData::AllocPort(int32_t& port) {
    std::lock_guard<std::mutex> l(fLock);
    if (fCount > TPortData::kPortCount - 1) return -1;
    // With 0, 1 and 3 taken the search may run to 4 and picks 2, the lowest free number.
    const int limit = std::min(fHighest + 1, TPortData::kPortCount - 1);
    for (int i = 0; i <= limit; ++i) {
        if (fSlots[i]) continue;
        fSlots[i] = std::make_shared<TPortData>(i);
        ++fCount;
        fHighest = std::max(fHighest, i);
        port = i;
        return fSlots[i]->GetPortStateValue();
    }
    return -1;
}

uint8_t TAllPortsData::FreePort(int32_t port) {
    TPortPtr gone;  // freed outside the table lock (a holder may keep it a little longer)
    // Declared after gone and so released before it, because destroying a port can join a thread.
    std::lock_guard<std::mutex> l(fLock);
    if (port < 0 || port >= TPortData::kPortCount) return port_state::kBadPort;
    if (!fSlots[port]) return port_state::kNone;
    const uint8_t state = fSlots[port]->GetPortStateValue();
    if (state != port_state::kIdle) return state == port_state::kNone ? port_state::kNone : port_state::kNotIdle;
    gone = std::move(fSlots[port]);
    --fCount;
    // The freed port may have been the highest: freeing 5 out of 0, 2 and 5 leaves 2.
    fHighest = -1;
    for (int i = TPortData::kPortCount - 1; i >= 0; --i)
        if (fSlots[i]) {
            fHighest = i;
            break;
        }
    return port_state::kNone;
}

TPortPtr TAllPortsData::GetPort(int32_t port) const {
    if (port < 0 || port >= TPortData::kPortCount) return nullptr;
    std::lock_guard<std::mutex> l(fLock);
    return fSlots[port];
}

uint8_t TAllPortsData::GetPortState(int32_t port) const {
    if (port < 0 || port >= TPortData::kPortCount) return port_state::kBadPort;
    TPortPtr p = GetPort(port);
    return p ? p->GetPortStateValue() : port_state::kNone;
}

bool TAllPortsData::FindPort(int32_t& pos, uint8_t state, int mode) const {
    std::lock_guard<std::mutex> l(fLock);
    const int limit = std::min(fHighest + 1, TPortData::kPortCount - 1);
    // The search resumes after pos, so passing each result back in walks the matches. A pos at or
    // beyond the highest port restarts at 0; there is no wrap within one call.
    const int start = (pos >= fHighest) ? 0 : pos + 1;
    for (int i = std::max(start, 0); i <= limit; ++i) {
        // Empty slots compare as kNone, so a negative mode matches them too.
        const uint8_t s = fSlots[i] ? fSlots[i]->GetPortStateValue() : port_state::kNone;
        bool match = mode == 0 ? s == state : (mode > 0 ? s >= state : s <= state);
        if (state == port_state::kNone && !fSlots[i]) match = true;
        if (match) {
            pos = i;
            return true;
        }
    }
    pos = -1;
    return false;
}

int32_t TAllPortsData::Count() const {
    std::lock_guard<std::mutex> l(fLock);
    return fCount;
}

int32_t TAllPortsData::Highest() const {
    std::lock_guard<std::mutex> l(fLock);
    return fHighest;
}
