// The detector's overlay: which cells are shown and how they are painted.
#include <algorithm>

#include "channels/mh264_motion.h"

// Fills whichever of the two buffers is not shown and points fShown at it only at the end, so an
// early return can leave the previous cells on view. For modes 2 and 3, bits names the filters
// whose data is offered; for modes 4 and 5 it is a zone index from 0. A mode other than the
// current one is ignored.
void TMotionDetector::PrepareOverlay(uint8_t mode, int bits) {
    if (mode != fOverlayMode) return;
    TCells& target = (fShown == &fOverlayA) ? fOverlayB : fOverlayA;
    const size_t n = CellCount() > 0 ? static_cast<size_t>(CellCount()) : target.size();
    auto fromMask = [&](const TBitMask& m, bool orIn) {
        for (int y = 0; y < fRows; ++y) {
            const uint32_t* words = m.data() + static_cast<size_t>(y) * fWordsPerRow;
            uint8_t* row = target.data() + static_cast<size_t>(y) * fColumns;
            if (!orIn) {
                // One mask word holds 32 cells, and the last word of a row may be partly used: 40
                // columns give calls for 32 and then 8 cells.
                for (int x0 = 0; x0 < fColumns; x0 += 32)
                    WordToCells(words[x0 >> 5], row + x0, std::min(32, fColumns - x0));
                continue;
            }
            for (int x = 0; x < fColumns; ++x) row[x] |= static_cast<uint8_t>((words[x >> 5] >> (x & 31)) & 1u);
        }
    };
    switch (mode) {
        case MD_OVERLAY_NONE:
            fShown = nullptr;
            return;
        case MD_OVERLAY_MASK:
            std::copy(fUserMask.begin(), fUserMask.begin() + n, target.begin());
            break;
        case MD_OVERLAY_COUNTERS:
            if (!(fOverlayZone & bits)) return;
            // With both filters chosen the counters are joined bit by bit, not added: 4 and 1 show
            // 5, but 3 and 1 show 3. A cell is still zero only when both counters are.
            if (fOverlayZone == MD_FILTER_SLOW)
                std::copy(fSlowCounters.begin(), fSlowCounters.begin() + n, target.begin());
            else if (fOverlayZone == MD_FILTER_FAST)
                std::copy(fFastCounters.begin(), fFastCounters.begin() + n, target.begin());
            else if (fOverlayZone == (MD_FILTER_SLOW | MD_FILTER_FAST))
                for (size_t i = 0; i < n; ++i) target[i] = fSlowCounters[i] | fFastCounters[i];
            break;
        case MD_OVERLAY_RESULT:
            if (!(fOverlayZone & bits)) return;
            // The masks are ORed in below, so cells left from this buffer's earlier use must be
            // cleared first.
            std::fill(target.begin(), target.begin() + n, 0);
            if (fOverlayZone & MD_FILTER_SLOW) fromMask(fSlow.result, true);
            if (fOverlayZone & MD_FILTER_FAST) fromMask(fFast.result, true);
            break;
        case MD_OVERLAY_ZONE:
        case MD_OVERLAY_TEST:
            // A zone index outside the current zones hides the overlay instead of reading a mask
            // that is not in use.
            if (fOverlayZone < 0 || fOverlayZone >= fZoneCount || fOverlayZone != bits) {
                fShown = nullptr;
                return;
            }
            std::fill(target.begin(), target.begin() + n, 0);
            fromMask(fZoneMasks[fOverlayZone], false);
            break;
        default:
            return;
    }
    fShown = &target;
}

bool TMotionDetector::SetOverlayMode(uint8_t mode, int zone, TOverlayCanvas* canvas, bool drawOnDecode) {
    std::lock_guard<std::recursive_mutex> l(fLock);
    fOverlayMode = mode;
    // Zone numbers start at 1 for the caller but index fZoneMasks from 0. Zone 0 becomes -1, which
    // the drawing code rejects.
    fOverlayZone = (mode == MD_OVERLAY_ZONE || mode == MD_OVERLAY_TEST) ? zone - 1 : zone;
    fCanvas = canvas;
    fPen = canvas ? canvas->PenColor() : 0;
    fBrush = canvas ? canvas->BrushColor() : 0;
    fDrawOnDecode = drawOnDecode;
    PrepareOverlay(mode, fOverlayZone);
    return canvas != nullptr && zone >= 0;
}

void TMotionDetector::DrawOverlay() {
    std::lock_guard<std::recursive_mutex> l(fLock);
    DrawOverlayLocked();
}

// Gives up at once when another thread holds the lock, so the paint thread never waits for picture
// processing.
bool TMotionDetector::TryDrawOverlay() {
    std::unique_lock<std::recursive_mutex> l(fLock, std::try_to_lock);
    if (!l.owns_lock()) return false;
    DrawOverlayLocked();
    return true;
}

void TMotionDetector::DrawOverlayLocked() {
    if (!fCanvas || fOverlayZone < 0 || !fShown || fColumns == 0 || fRows == 0) return;
    const TCells& cells = *fShown;
    TOverlayCanvas& cv = *fCanvas;
    cv.Lock();
    cv.SetPenColor(fPen);
    cv.SetBrushColor(fBrush);
    const QRect clip = cv.ClipRect();
    // Cell sizes are kept in 1/256 pixel so rounding does not pile up across the grid: 500 pixels
    // over 88 columns give 1454, and column 87 starts at pixel 494. Whole pixels would give 5 per
    // cell and put it at 435.
    const int64_t cw = int64_t(clip.width()) * 256 / fColumns;
    const int64_t ch = int64_t(clip.height()) * 256 / fRows;
    // The previous draw's count picks the style: rectangles below 250 cells, two pixels below
    // 1000, else one. Each draw whose counter is a multiple of 16 uses rectangles whatever the
    // count.
    const int style = (fLastDrawn < 250 || fDrawCounter % 16 == 0) ? 0 : (fLastDrawn < 1000 ? 1 : 2);
    int painted = 0;
    const int n = CellCount();
    for (int i = 0; i < n;) {
        // Skips empty cells four at a time; the bound is tested first so the last few cells are
        // not read past the grid.
        if (i + 4 <= n && !cells[i] && !cells[i + 1] && !cells[i + 2] && !cells[i + 3]) {
            i += 4;
            continue;
        }
        const uint8_t v = cells[i];
        if (!v) {
            ++i;
            continue;
        }
        const int x = i % fColumns, y = i / fColumns;
        const int64_t left = int64_t(clip.left()) * 256 + x * cw, top = int64_t(clip.top()) * 256 + y * ch;
        uint32_t rectColor = fBrush, pixColor = fPen;
        // With pen colour 0 the colour follows the cell's value: the level is 16 per unit, capped
        // at 218, so 3 gives 48 and 14 or more look alike.
        if (fPen == 0) {
            uint32_t lv = std::min<uint32_t>(218, 16u * v);
            rectColor = pixColor = lv | (lv << 6) | (lv << 10);
            cv.SetBrushColor(rectColor);
        }
        if (style == 0) {
            // The rectangle is inset by a quarter cell on each side, and its size is kept to at
            // least one pixel so tiny cells stay visible. A cell width of 1454 gives an inset of
            // 363 and a width of 2 pixels.
            const int64_t ix = std::max<int64_t>(1, cw / 4), iy = std::max<int64_t>(1, ch / 4);
            int rx = static_cast<int>((left + ix) / 256), ry = static_cast<int>((top + iy) / 256);
            int rw = std::max(1, static_cast<int>((cw - 2 * ix) / 256));
            int rh = std::max(1, static_cast<int>((ch - 2 * iy) / 256));
            cv.FrameRect(QRect(rx, ry, rw, rh));
        } else if (style == 1) {
            cv.SetPixel(static_cast<int>((left + cw / 3) / 256), static_cast<int>((top + ch / 3) / 256), pixColor);
            cv.SetPixel(static_cast<int>((left + cw - cw / 3) / 256), static_cast<int>((top + ch - ch / 3) / 256),
                        pixColor);
        } else {
            cv.SetPixel(static_cast<int>((left + cw / 2) / 256), static_cast<int>((top + ch / 2) / 256), pixColor);
        }
        ++painted;
        ++i;
    }
    // The loop may have changed the brush, so the canvas gets the stored colours back before it is
    // unlocked.
    cv.SetPenColor(fPen);
    cv.SetBrushColor(fBrush);
    cv.Unlock();
    fLastDrawn = painted;
    ++fDrawCounter;
}
