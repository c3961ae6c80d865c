// Building blocks of the decoder service: the port lock, the in-memory stream buffer that
// FFmpeg reads through a custom input, and the port's wake-up event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "channels/mh264_port_states.h"
#include "platform/video/FFmpegPtr.h"

// A plain lock with Enter/Leave, re-entrant for its holder.
class TCriticalSection {
public:
    void Enter() { fMutex.lock(); }
    void Leave() { fMutex.unlock(); }
    bool TryEnter() { return fMutex.try_lock(); }
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex fMutex;
};

// The ring of bytes a client pushes into a port. Not locked itself: the port lock guards it.
class TFIFOBuffer {
public:
    static constexpr int32_t kMinSize = 65536;
    static constexpr int32_t kMaxSize = 102400000;
    static constexpr int32_t kMinTransfer = 327680;
    static constexpr int32_t kPadding = 32;  // zero bytes FFmpeg may read past a buffer

    TFIFOBuffer(int64_t requestedSize, int64_t probeSize);
    ~TFIFOBuffer();
    TFIFOBuffer(const TFIFOBuffer&) = delete;
    TFIFOBuffer& operator=(const TFIFOBuffer&) = delete;

    int32_t WriteData(const void* source, int32_t n);
    int32_t ReadData(void* destination, int32_t n);
    // Copies up to n buffered bytes from the read position without consuming them.
    int32_t PeekData(void* destination, int32_t n) const;
    int32_t SkipData(int whence, int64_t offset);

    int32_t GetFilled() const { return fFilled; }
    int32_t GetFree() const { return fFree; }
    int32_t GetSize() const { return static_cast<int32_t>(fStorage.size()); }
    const uint8_t* GetMemory() const { return fStorage.data(); }
    int32_t ReadPosition() const { return fReadPos; }
    int32_t WritePosition() const { return fWritePos; }
    uint64_t TotalWritten() const { return fTotalWritten; }
    uint64_t WriteCount() const { return fWrites; }  // writes that stored at least one byte
    int32_t DataWait() const { return fDataWait; }
    void SetDataWait(int32_t ms) { fDataWait = ms; }

    // The transfer area (transfer size + padding bytes, zero-filled, from av_mallocz) is made
    // for the custom input, which owns it once taken; until then the buffer frees it.
    int32_t TransferSize() const { return fTransferSize; }
    ffmpeg::TBufferPtr TakeTransferArea();

private:
    std::vector<uint8_t> fStorage;
    int32_t fDataWait = 0;
    uint64_t fTotalWritten = 0;
    uint64_t fWrites = 0;
    ffmpeg::TBufferPtr fTransfer;
    int32_t fTransferSize = 0;
    int32_t fReadPos = 0, fWritePos = 0, fFilled = 0, fFree = 0;
};

// FFmpeg custom-input callbacks; opaque is the address of a port's TFIFOBuffer* field.
int AvioRead(void* opaque, uint8_t* buffer, int size);
int64_t AvioSeek(void* opaque, int64_t offset, int whence);

// Wakes a decoder thread: flag 1 terminate, 2 data, 4 time-out.
class Tmh264Event {
public:
    static constexpr uint16_t kTerminate = 1, kData = 2, kTimeout = 4;
    void SetFlag(uint16_t flags);
    void ClearFlag(uint16_t flags);
    bool IsFlagSet(uint16_t flags) const;
    uint16_t Flags() const;
    // 0 when a flag of the mask (other than the time-out flag) is set; 1 on time-out, which
    // also sets flag 4. timeoutMs < 0 waits without end.
    int WaitForFlags(uint16_t mask, int timeoutMs);

private:
    mutable std::mutex fMutex;
    std::condition_variable fCv;
    uint16_t fFlags = 0;
};
