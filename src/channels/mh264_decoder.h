// The thread behind one started decoder port: waits until the stream buffer holds a
// recognised H.264 stream, opens the input and decoders, then reads and decodes packets,
// hands every picture to the port's motion detector, scales it into the output pictures
// when picture output is on, and keeps the stream time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "channels/mh264_motion.h"
#include "channels/mh264_ports.h"
#include "platform/rtl/TThread.h"

struct AVFrame;
struct AVPacket;
struct AVInputFormat;

// Reads a decoded picture's motion-vector side data into `storage` and describes the picture.
TMotionFrame MotionFrameFromAVFrame(const AVFrame* frame, std::vector<TMotionVector>& storage);

// Releases the pictures and codecs of a port (port lock held by the caller).
void FreePictures(TPortData& port, TStreamRecord& rec);
void CloseCodecs(TPortData& port);

class TDecoderThread : public rtl::TThread {
public:
    // Created suspended; links itself with the port and sets its state to 3.
    TDecoderThread(TPortData* port, int bufferWidth, int bufferHeight);
    ~TDecoderThread() override;
    void TerminateDecoder() { Terminate(); }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    const AVInputFormat* FormatWait();
    static const AVInputFormat* ProbeBuffer(const std::string& name, uint8_t* data, int n);
    static const AVInputFormat* ProbeGrowing(const std::string& name, std::vector<uint8_t>& buffer, int n);
    bool OpenInput(const AVInputFormat* format);
    bool OpenCodecs();
    bool AllocPictures(bool video);
    void DecodePacket(AVPacket* pkt, int& largestPacket);
    // `at`: the picture's time (0: unknown, the clock's time is taken).
    void DetectMotion(AVFrame* frame, double at);
    void ScalePicture(AVFrame* frame);
    void UpdateTimestamps(const AVPacket* pkt);
    static int InterruptCallback(void* opaque);

    TPortData* fPortData;
    ffmpeg::TFramePtr fFrame;
    std::vector<TMotionVector> fVectors;
};
