// The decoder service's port table: 65 numbered ports, each with its lock, wake-up event,
// stream buffer, FFmpeg contexts, output pictures and motion detector.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "channels/mh264_motion.h"
#include "channels/mh264_motion_gate.h"
#include "channels/mh264_types.h"
#include "platform/video/FFmpegPtr.h"

class TDecoderThread;

// One decoded stream of a port.
struct TStreamRecord {
    int index = -1;
    ffmpeg::TCodecContextPtr codec;
    ffmpeg::TFramePtr frame;
    ffmpeg::TBufferPtr buffers[2];
    ffmpeg::TFramePtr pictures[2];
    int lineSize = 0;
    int bufferSize = 0;
};

// One scaled output picture.
struct TOutputPicture {
    int32_t number = 0;
    int32_t width = 0;
    int32_t height = 0;
    AVFrame* frame = nullptr;  // one of the video record's pictures
    static constexpr uint8_t kFree = 0, kFilled = 1, kInUse = 2;
    uint8_t state = kFree;
};

class TPortData {
public:
    static constexpr int kPortCount = 65;

    explicit TPortData(int portNo);
    ~TPortData();  // stops a running decoder thread and frees what the port holds
    TPortData(const TPortData&) = delete;
    TPortData& operator=(const TPortData&) = delete;

    void SetPortState(uint8_t state);
    uint8_t GetPortStateValue() const { return fPortState.load(); }
    void SetPortError(uint8_t code);
    uint8_t GetError();
    std::string GetErrorText();
    static const char* ErrorText(uint8_t code);

    // Frees the format context, the custom input with its transfer buffer and the stream
    // buffer (port lock held by the caller).
    void FreeInput();
    // Joins a decoder thread that has ended (or is told to end).
    void JoinDecoder();

    TCriticalSection fPortLock;
    Tmh264Event fPortEvent;
    std::string fInputName;
    std::atomic<uint8_t> fPortState{port_state::kIdle};
    uint8_t fError = 0;
    std::string fErrorText;
    int32_t fPortNo;
    std::unique_ptr<TFIFOBuffer> fFifo;
    TFIFOBuffer* fFifoRaw = nullptr;  // the custom input's opaque value points here
    ffmpeg::TFormatContextPtr fFormatCtx;
    ffmpeg::TIOContextPtr fAvio;  // the custom input, with its transfer buffer
    ffmpeg::TScalerPtr fScaler;
    int fScalerSrcW = 0, fScalerSrcH = 0, fScalerDstW = 0, fScalerDstH = 0;
    int fScalerSrcFormat = -1;  // pixel format the scaler reads
    TStreamRecord fVideo, fAudio;
    TOutputPicture fPictures[2];
    int32_t fPictureCounter = 0;
    int64_t fTimeMs = 0;
    double fTimeSec = 0;
    int32_t fFrameMs = 0;
    int64_t fFrameTime = 0;  // best-effort time stamp of the last picture
    int32_t fDecodedWidth = 0, fDecodedHeight = 0;
    int32_t fBufferWidth = 0, fBufferHeight = 0;
    int32_t fOutputLeft = 0, fOutputTop = 0, fOutputWidth = 0, fOutputHeight = 0;
    bool fPictureOutput = false;
    std::unique_ptr<TDecoderThread> fDecoderThread;
    std::mutex fThreadLock;  // guards fDecoderThread's creation and join
    TMotionDetector fDetector;
    // The software-motion event's decision and where it goes (may be empty).
    std::shared_ptr<TSoftMotionSink> fMotionSink;
    TSoftMotionGate fMotionGate;
    std::atomic<uint64_t> fFramesDecoded{0};
    // Where each timed input began in the stream (bytes written before it) and its picture
    // time, oldest first (port lock); a decoded picture takes the time of the input its
    // packet began in.
    static constexpr size_t kInputTimes = 512;
    std::deque<std::pair<uint64_t, double>> fInputTimes;
    // The time of the input holding stream byte `pos`, or 0 when none is known (port lock
    // held); inputs before that one are forgotten.
    double InputTimeAt(int64_t pos);
};

using TPortPtr = std::shared_ptr<TPortData>;

class TAllPortsData {
public:
    TAllPortsData() = default;
    ~TAllPortsData();
    int32_t AllocPort(int32_t& port);
    uint8_t FreePort(int32_t port);
    // A port stays alive while the caller holds the pointer, even when freed meanwhile.
    TPortPtr GetPort(int32_t port) const;
    uint8_t GetPortState(int32_t port) const;
    bool FindPort(int32_t& pos, uint8_t state, int mode) const;
    int32_t Count() const;
    int32_t Highest() const;

private:
    mutable std::mutex fLock;
    std::array<TPortPtr, TPortData::kPortCount> fSlots;
    int32_t fCount = 0;
    int32_t fHighest = -1;
};
