// What the simulated boards put into their streams and where their previews paint.
// The payload source and the preview sink are small interfaces so the board core does not
// depend on how pictures are encoded or shown: the defaults here make deterministic
// synthetic packets and record the paints; the station points them at the H.264 test pattern
// and at the video surfaces.
#pragma once

#include <QPainter>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/boards/BoardTypes.h"

namespace boards {

// One encoded picture of a looped stream.
struct TSimEncodedPicture {
    std::vector<uint8_t> Data;
    bool Key = false;
};

// A looped stream of one picture size for one channel: the stream header (parameter sets),
// the pictures, and audio packets. Pictures[i].Key holds exactly for i mod KeyInterval = 0;
// the number of pictures is a multiple of KeyInterval.
struct TSimStreamLoop {
    std::vector<uint8_t> Header;
    std::vector<TSimEncodedPicture> Pictures;
    std::vector<std::vector<uint8_t>> Audio;
};

constexpr int kSimKeyInterval = 25;

class ISimPayloadSource {
public:
    virtual ~ISimPayloadSource() = default;
    // The loop for pictures of Width x Height on driver channel Channel. Called once per
    // size and channel; the board core keeps the result and loops it.
    virtual std::shared_ptr<const TSimStreamLoop> StreamLoop(int width, int height, int channel) = 0;
};

// Deterministic stand-in packets shaped as an H.264 elementary stream (start codes, a
// parameter-set header, IDR and non-IDR slice headers) with pseudo-random bodies that
// depend on channel, size and picture number. They are not decodable pictures.
class TSimSyntheticPayload : public ISimPayloadSource {
public:
    explicit TSimSyntheticPayload(int pictures = 2 * kSimKeyInterval) : fPictures(pictures) {}
    std::shared_ptr<const TSimStreamLoop> StreamLoop(int width, int height, int channel) override;

private:
    int fPictures;
};

// Where a preview paints: the video surface named by Window, at Rect.
class ISimPreviewSink {
public:
    virtual ~ISimPreviewSink() = default;
    // Paints picture number Picture of the driver channel into the surface of Window at
    // Rect and answers the drawing context of that picture (valid until EndPaint), on
    // which an overlay may be drawn: the QPainter of the picture (one that is not active
    // when no picture is kept); nullptr when there is nothing to draw on.
    virtual void* BeginPaint(DSP_HWND window, const DSP_RECT& rect, int family, int channel, uint64_t picture) = 0;
    virtual void EndPaint(void* dc) = 0;
};

// Records the paints per window (for tests and until surfaces are wired in).
class TSimRecordingPreviewSink : public ISimPreviewSink {
public:
    struct TPaint {
        DSP_HWND Window = 0;
        DSP_RECT Rect{};
        int Family = -1;
        int Channel = -1;
        uint64_t Picture = 0;
        uint64_t Count = 0;  // paints into this window so far
    };
    void* BeginPaint(DSP_HWND window, const DSP_RECT& rect, int family, int channel, uint64_t picture) override;
    void EndPaint(void* dc) override;
    // The last paint into Window (Count 0 when none).
    TPaint LastPaint(DSP_HWND window) const;
    uint64_t TotalPaints() const;

private:
    mutable std::mutex fLock;
    std::map<DSP_HWND, TPaint> fPaints;
    uint64_t fTotal = 0;
    QPainter fNoPicture;  // the drawing context of every paint: it paints nothing
};

}  // namespace boards
