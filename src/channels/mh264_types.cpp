/*
 * Carries stream bytes from a client to FFmpeg through a ring buffer, and wakes the decoder thread
 * with flags. Writes advance the write position and reads or skips advance the read position,
 * while the filled and free counts add up to the ring size. The two callbacks drain the ring for
 * FFmpeg. The ring relies on its caller for locking; the event has its own mutex.
 */
#include "channels/mh264_types.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

TFIFOBuffer::TFIFOBuffer(int64_t requestedSize, int64_t probeSize) {
    int64_t s = std::max<int64_t>(kMinSize, std::min<int64_t>(kMaxSize, std::max(requestedSize, probeSize)));
    fStorage.assign(static_cast<size_t>(s), 0);
    fFree = static_cast<int32_t>(s);
    // The floor applies to rings below 52428800 bytes: 5000000 / 160 is 31250 and is raised to
    // 327680, while the largest ring gets 640000.
    fTransferSize = std::max<int32_t>(static_cast<int32_t>(s / 160), kMinTransfer);
    fTransfer.reset(static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(fTransferSize) + kPadding)));
}

// A transfer area that was never taken is still ours and goes with the buffer.
TFIFOBuffer::~TFIFOBuffer() = default;

ffmpeg::TBufferPtr TFIFOBuffer::TakeTransferArea() { return std::move(fTransfer); }

int32_t TFIFOBuffer::WriteData(const void* source, int32_t n) {
    if (n <= 0 || !source) return 0;
    const int32_t size = GetSize();
    // Input beyond the free space is not taken, so the caller must check the returned count.
    const int32_t count = std::min(n, fFree);
    const auto* src = static_cast<const uint8_t*>(source);
    // The copy is split where the ring wraps: in a 65536-byte ring at position 65000, 1000 bytes
    // go in as 536 at the end and 464 at the start, leaving the write position at 464.
    int32_t first = std::min(count, size - fWritePos);
    std::memcpy(fStorage.data() + fWritePos, src, static_cast<size_t>(first));
    std::memcpy(fStorage.data(), src + first, static_cast<size_t>(count - first));
    fWritePos = (fWritePos + count) % size;
    fFree -= count;
    fFilled += count;
    fTotalWritten += static_cast<uint64_t>(count);
    if (count > 0) ++fWrites;
    return count;
}

int32_t TFIFOBuffer::PeekData(void* destination, int32_t n) const {
    if (n <= 0 || !destination) return 0;
    const int32_t size = GetSize();
    const int32_t count = std::min(n, fFilled);
    auto* dst = static_cast<uint8_t*>(destination);
    int32_t first = std::min(count, size - fReadPos);
    std::memcpy(dst, fStorage.data() + fReadPos, static_cast<size_t>(first));
    std::memcpy(dst + first, fStorage.data(), static_cast<size_t>(count - first));
    return count;
}

int32_t TFIFOBuffer::ReadData(void* destination, int32_t n) {
    // A null destination makes the count 0, so nothing is consumed.
    const int32_t count = PeekData(destination, n);
    fReadPos = (fReadPos + count) % GetSize();
    fFilled -= count;
    fFree += count;
    return count;
}

int32_t TFIFOBuffer::SkipData(int whence, int64_t offset) {
    const int32_t size = GetSize();
    // Both modes move forward from the read position, at most over the buffered bytes; zero or
    // negative offsets change nothing.
    if (whence == 0 || whence == 1) {
        if (offset > 0) {
            int32_t n = static_cast<int32_t>(std::min<int64_t>(offset, fFilled));
            fReadPos = (fReadPos + n) % size;
            fFilled -= n;
            fFree += n;
        }
    } else if (whence == 2 && offset < 0) {
        int32_t keep = static_cast<int32_t>(std::min<int64_t>(-offset, fFilled));
        // The remainder can be negative, hence the added size: keeping 100 bytes with the write
        // position at 40 in a 65536-byte ring gives 65476.
        fReadPos = ((fWritePos - keep) % size + size) % size;
        fFilled = keep;
        fFree = size - keep;
    }
    return fReadPos;
}

int AvioRead(void* opaque, uint8_t* buffer, int size) {
    // Opaque leads to the pointer field, not to the ring, so once FreeInput clears that field the
    // callbacks see no buffer.
    TFIFOBuffer* fifo = opaque ? *static_cast<TFIFOBuffer**>(opaque) : nullptr;
    // An empty ring gives an error at once; the callback does not wait for data.
    if (!fifo || fifo->GetFilled() == 0) return AVERROR(EINVAL);
    return fifo->ReadData(buffer, std::min(fifo->GetFilled(), size));
}

int64_t AvioSeek(void* opaque, int64_t offset, int whence) {
    TFIFOBuffer* fifo = opaque ? *static_cast<TFIFOBuffer**>(opaque) : nullptr;
    if (!fifo) return -1;
    if (whence == 65536) return 0;  // AVSEEK_SIZE: the size is unknown
    return fifo->SkipData(whence, offset);
}

void Tmh264Event::SetFlag(uint16_t flags) {
    {
        std::lock_guard<std::mutex> l(fMutex);
        fFlags |= flags;
    }
    fCv.notify_all();
}

void Tmh264Event::ClearFlag(uint16_t flags) {
    std::lock_guard<std::mutex> l(fMutex);
    fFlags &= static_cast<uint16_t>(~flags);
}

bool Tmh264Event::IsFlagSet(uint16_t flags) const {
    std::lock_guard<std::mutex> l(fMutex);
    return (fFlags & flags) != 0;
}

uint16_t Tmh264Event::Flags() const {
    std::lock_guard<std::mutex> l(fMutex);
    return fFlags;
}

int Tmh264Event::WaitForFlags(uint16_t mask, int timeoutMs) {
    // The time-out flag is masked out, so one left from an earlier wait cannot end this one.
    const uint16_t wake = mask & static_cast<uint16_t>(~kTimeout);
    std::unique_lock<std::mutex> l(fMutex);
    // Waiting does not clear flags: one set beforehand ends the wait at once, and it keeps doing
    // so until ClearFlag is called.
    auto ready = [&] { return (fFlags & wake) != 0; };
    if (timeoutMs < 0) {
        fCv.wait(l, ready);
        return 0;
    }
    if (fCv.wait_for(l, std::chrono::milliseconds(timeoutMs), ready)) return 0;
    fFlags |= kTimeout;
    return 1;
}
