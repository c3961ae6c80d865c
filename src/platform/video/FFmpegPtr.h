// Owning pointers for FFmpeg objects. Each frees its object with the library's own call, so a
// path that gives up frees by letting the pointer go. The header names no FFmpeg header: the
// targets that hold these pointers need not see FFmpeg.
#pragma once

#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwsContext;

namespace ffmpeg {

struct TFree {
    // Closes an opened input (a custom input, flagged AVFMT_FLAG_CUSTOM_IO, is left to its
    // owner) and frees the context.
    void operator()(AVFormatContext* p) const;
    void operator()(AVCodecContext* p) const;
    void operator()(AVCodecParserContext* p) const;
    void operator()(AVFrame* p) const;
    void operator()(AVPacket* p) const;
    void operator()(SwsContext* p) const;
    // Frees the custom input with its transfer buffer (FFmpeg may have replaced the buffer).
    void operator()(AVIOContext* p) const;
    // A buffer from av_malloc.
    void operator()(uint8_t* p) const;
};

using TFormatContextPtr = std::unique_ptr<AVFormatContext, TFree>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TFree>;
using TParserPtr = std::unique_ptr<AVCodecParserContext, TFree>;
using TFramePtr = std::unique_ptr<AVFrame, TFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TFree>;
using TScalerPtr = std::unique_ptr<SwsContext, TFree>;
using TIOContextPtr = std::unique_ptr<AVIOContext, TFree>;
using TBufferPtr = std::unique_ptr<uint8_t, TFree>;

}  // namespace ffmpeg
