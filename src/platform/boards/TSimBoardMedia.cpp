/*
 * Builds looped streams of made-up packets by arithmetic alone and keeps a record of preview
 * paints. StreamLoop turns size and channel into one base seed, then gives each packet body its
 * own offset from it, so equal arguments on one object give equal bytes. On the sink side,
 * BeginPaint updates a record per window and a running total under one mutex, and the two readers
 * take the same mutex and hand out copies.
 */
#include "platform/boards/TSimBoardMedia.h"

#include "platform/video/H264Units.h"

namespace boards {

namespace {

// A small deterministic generator; bodies avoid zero bytes so no start code appears inside.
struct TLcg {
    uint32_t s;
    uint8_t Next() {
        s = s * 1664525u + 1013904223u;
        // Setting bit 0 makes the byte odd, so a drawn 0x00 comes out as 0x01.
        return static_cast<uint8_t>((s >> 24) | 0x01);
    }
};

void AppendStartCode(std::vector<uint8_t>& v, uint8_t nalHeader) {
    v.insert(v.end(), {0x00, 0x00, 0x00, 0x01, nalHeader});
}

void AppendBody(std::vector<uint8_t>& v, size_t n, uint32_t seed) {
    TLcg g{seed};
    for (size_t i = 0; i < n; ++i) v.push_back(g.Next());
}

}  // namespace

std::shared_ptr<const TSimStreamLoop> TSimSyntheticPayload::StreamLoop(int width, int height, int channel) {
    auto loop = std::make_shared<TSimStreamLoop>();
    const uint32_t area = static_cast<uint32_t>(width > 0 ? width : 1) * static_cast<uint32_t>(height > 0 ? height : 1);
    const uint32_t base = area * 31u + static_cast<uint32_t>(channel) * 7919u;
    // Parameter sets: a sequence and a picture parameter set.
    AppendStartCode(loop->Header, video::kNalHeaderSps);
    loop->Header.insert(loop->Header.end(), {0x42, 0x00, 0x1E});
    AppendBody(loop->Header, 12, base);
    AppendStartCode(loop->Header, video::kNalHeaderPps);
    AppendBody(loop->Header, 4, base + 1);
    // Rounds down to whole key intervals: 60 becomes 50, and 10 becomes 0 and is then raised to
    // 25. Wrapping round the loop thus lands on a key picture.
    int pictures = fPictures - fPictures % kSimKeyInterval;
    if (pictures <= 0) pictures = kSimKeyInterval;
    for (int i = 0; i < pictures; ++i) {
        TSimEncodedPicture p;
        p.Key = i % kSimKeyInterval == 0;
        AppendStartCode(p.Data, p.Key ? video::kNalHeaderIdr : video::kNalHeaderSlice);
        // Key pictures are about ten times larger, as in a real stream.
        const size_t body = p.Key ? area / 40 + 64 : area / 400 + 16 + static_cast<size_t>(i % 7) * 8;
        // Seeds base and base + 1 went to the parameter sets, so pictures start at base + 2. At
        // 352 x 288 a key body is 2598 bytes and the others run from 269 to 317.
        AppendBody(p.Data, body, base + 2 + static_cast<uint32_t>(i));
        loop->Pictures.push_back(std::move(p));
    }
    for (int i = 0; i < kSimKeyInterval; ++i) {
        std::vector<uint8_t> a;
        a.reserve(160);
        AppendBody(a, 160, base + 1000 + static_cast<uint32_t>(i));
        loop->Audio.push_back(std::move(a));
    }
    return loop;
}

void* TSimRecordingPreviewSink::BeginPaint(DSP_HWND window, const DSP_RECT& rect, int family, int channel,
                                           uint64_t picture) {
    std::lock_guard<std::mutex> l(fLock);
    TPaint& p = fPaints[window];
    p.Window = window;
    p.Rect = rect;
    p.Family = family;
    p.Channel = channel;
    p.Picture = picture;
    ++p.Count;
    ++fTotal;
    // The painter is never begun, but its address is not null, so a caller that tests the context
    // still runs its draw callback.
    return &fNoPicture;
}

void TSimRecordingPreviewSink::EndPaint(void*) {}

TSimRecordingPreviewSink::TPaint TSimRecordingPreviewSink::LastPaint(DSP_HWND window) const {
    std::lock_guard<std::mutex> l(fLock);
    auto it = fPaints.find(window);
    return it == fPaints.end() ? TPaint{} : it->second;
}

uint64_t TSimRecordingPreviewSink::TotalPaints() const {
    std::lock_guard<std::mutex> l(fLock);
    return fTotal;
}

}  // namespace boards
