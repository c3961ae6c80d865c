// Real H.264 for the stand-in libraries and the tests: a looping moving test pattern encoded
// with libavcodec's libx264 into Annex-B packets (SPS/PPS repeated before every key frame,
// no B-frames, so packets come in display order and any key frame starts a decodable run).
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace video {

struct TH264Packet {
    std::vector<uint8_t> data;  // one access unit, Annex-B start codes
    bool key = false;
    int64_t pts = 0;  // picture number in the loop
};

using TH264PacketList = std::vector<TH264Packet>;

// Paints picture `frameNo` of the loop; the image is RGB32, already sized.
using TPatternPainter = std::function<void(QImage& picture, int frameNo)>;

struct TH264PatternOptions {
    int width = 320;
    int height = 240;
    int fps = 25;
    int keyInterval = 25;  // a key frame every this many pictures
    int frames = 50;       // length of the loop
    int channel = 0;       // drawn on the standard pattern
    TPatternPainter painter;  // empty: the standard pattern
};

class TH264TestPattern {
public:
    // Encodes the pattern; raises std::runtime_error when the encoder is missing or fails.
    static TH264PacketList Encode(const TH264PatternOptions& options);
    // The standard pattern for a resolution and channel number, encoded once and cached.
    static std::shared_ptr<const TH264PacketList> Get(int width, int height, int channel = 0);
    // The standard picture: moving bars and a moving box, the channel number and the loop time.
    static void PaintStandard(QImage& picture, int frameNo, int channel, int fps);
    // A bright textured square of `side` pixels on black moving `step` pixels a picture to
    // the right (wrapping), vertically centred.
    static TPatternPainter MovingSquare(int side = 48, int step = 4);
    // All packets joined into one Annex-B byte stream.
    static std::vector<uint8_t> Join(const TH264PacketList& packets);
};

}  // namespace video
