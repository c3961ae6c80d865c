/*
 * Supplies simulated channels with H.264 test pattern streams and paints matching previews into
 * video surfaces. StreamLoop repackages the pattern's packets as a loop, taking the header from
 * the first access unit and adding generated audio. A preview paint has two halves: BeginPaint
 * renders the pattern into an image and returns a painter on it, and EndPaint finds that paint by
 * the painter's address and sends the image to the surface. Paints in between wait in a map under
 * fLock.
 */
#include "platform/boards/TSimVideoMedia.h"

#include <QImage>
#include <QPainter>
#include <QRect>

#include <algorithm>

#include "platform/video/H264Units.h"
#include "platform/video/TH264TestPattern.h"
#include "platform/video/TVideoSurface.h"

namespace boards {

namespace {

// Offset of the first slice NAL unit of an Annex-B access unit (the size when none).
size_t FirstSlice(const std::vector<uint8_t>& d) {
    for (size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            const uint8_t type = video::NalType(d[i + 3]);
            // With a four-byte start code the match begins at its second zero, so one step back
            // keeps the code whole: for 00 00 00 01 at offset 20, the match is at 21 and the
            // result is 20.
            if (type == video::kNalSlice || type == video::kNalIdrSlice) return (i > 0 && d[i - 1] == 0) ? i - 1 : i;
        }
    }
    return d.size();
}

constexpr int kAudioBytes = 320;  // 20 ms of 8 kHz 16-bit mono

}  // namespace

std::shared_ptr<const TSimStreamLoop> TSimH264Payload::StreamLoop(int width, int height, int channel) {
    auto packets = video::TH264TestPattern::Get(width, height, channel);
    // A loop that is not a whole number of key intervals would put key pictures where the core
    // does not expect them, so it is refused with a null result.
    if (!packets || packets->empty() || packets->size() % kSimKeyInterval != 0) return nullptr;
    auto loop = std::make_shared<TSimStreamLoop>();
    const auto& first = packets->front().data;
    // The parameter sets are copied, not moved: picture 0 below still carries them too. If no
    // slice is found, the whole unit becomes the header.
    loop->Header.assign(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(FirstSlice(first)));
    loop->Pictures.reserve(packets->size());
    for (const auto& p : *packets) loop->Pictures.push_back({p.data, p.key});
    for (size_t i = 0; i < packets->size(); ++i) {
        std::vector<uint8_t> a(kAudioBytes);
        // A ramp in steps of 7, shifted by the packet number: packet 0 starts 0, 7, 14 and packet
        // 1 starts 1, 8, 15.
        for (int k = 0; k < kAudioBytes; ++k) a[static_cast<size_t>(k)] = static_cast<uint8_t>((k * 7 + i) & 0xFF);
        loop->Audio.push_back(std::move(a));
    }
    return loop;
}

// One paint between BeginPaint and EndPaint. Painter is declared after Picture so that it is
// destroyed first, while its image still exists.
struct TSimSurfacePreviewSink::TPaint {
    int Surface = 0;
    QRect Target;
    QImage Picture;
    QPainter Painter;
};

TSimSurfacePreviewSink::TSimSurfacePreviewSink() = default;

TSimSurfacePreviewSink::~TSimSurfacePreviewSink() {
    std::lock_guard<std::mutex> l(fLock);
    for (auto& [dc, p] : fOpen) p->Painter.end();
}

void* TSimSurfacePreviewSink::BeginPaint(DSP_HWND window, const DSP_RECT& rect, int, int channel, uint64_t picture) {
    const int id = static_cast<int>(window);
    auto surface = video::TVideoSurface::Find(id);
    if (!surface) return nullptr;
    const QSize area = surface->Size();
    // QRect includes its bottom right corner, hence the - 1: left 0 and right 352 give a width of
    // 352.
    QRect target(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
    if (rect.right <= rect.left || rect.bottom <= rect.top) target = QRect(QPoint(0, 0), area);
    target = target.intersected(QRect(QPoint(0, 0), area));
    if (target.width() < 2 || target.height() < 2) return nullptr;
    auto p = std::make_unique<TPaint>();
    p->Surface = id;
    p->Target = target;
    // The pattern at the preview's size (at most a D1 picture), scaled by the surface.
    const int w = std::clamp(target.width(), 16, 704) & ~1;
    // Clearing the lowest bit makes the size even: 353 becomes 352.
    const int h = std::clamp(target.height(), 16, 576) & ~1;
    p->Picture = QImage(w, h, QImage::Format_RGB32);
    // The modulo keeps the 64-bit picture number within int.
    video::TH264TestPattern::PaintStandard(p->Picture, static_cast<int>(picture % 1000000), channel, 25);
    p->Painter.begin(&p->Picture);
    // The painter lives in the heap object, so its address stays the same when the unique_ptr
    // moves into the map.
    void* dc = &p->Painter;
    std::lock_guard<std::mutex> l(fLock);
    fOpen.emplace(dc, std::move(p));
    return dc;
}

void TSimSurfacePreviewSink::EndPaint(void* dc) {
    std::unique_ptr<TPaint> p;
    {
        std::lock_guard<std::mutex> l(fLock);
        auto it = fOpen.find(dc);
        // The core also calls this with the null context of a refused BeginPaint; it is not in the
        // map, so nothing happens.
        if (it == fOpen.end()) return;
        p = std::move(it->second);
        fOpen.erase(it);
    }
    // Drawing must be finished before the image is handed to the surface.
    p->Painter.end();
    video::SurfacePaintRect(p->Surface, p->Picture, p->Target);
}

}  // namespace boards
