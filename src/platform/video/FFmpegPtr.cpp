/*
 * Hands each FFmpeg object to the library call that releases it. Calls that take a pointer's
 * address null only the local parameter here, which is enough because the owning pointer is
 * already giving the object up.
 */
#include "platform/video/FFmpegPtr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace ffmpeg {

void TFree::operator()(AVFormatContext* p) const { avformat_close_input(&p); }
void TFree::operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
void TFree::operator()(AVCodecParserContext* p) const {
    if (p) av_parser_close(p);
}
void TFree::operator()(AVFrame* p) const { av_frame_free(&p); }
void TFree::operator()(AVPacket* p) const { av_packet_free(&p); }
void TFree::operator()(SwsContext* p) const { sws_freeContext(p); }
void TFree::operator()(AVIOContext* p) const {
    if (!p) return;
    // avio_context_free does not free the buffer.
    av_freep(&p->buffer);
    avio_context_free(&p);
}
void TFree::operator()(uint8_t* p) const { av_free(p); }

}  // namespace ffmpeg
