/*
 * Finds moving areas from a picture's motion vectors, without looking at its pixels. ProcessFrame
 * drives the work: MotionToCells lays the vectors on a grid of 8x8 pixel cells and joins touching
 * blocks into objects, ThresholdCells counts the cells of objects that are large enough, and
 * FilterStep decides which cells fire, first for a fast filter and then for a slow one fed by it.
 * Fired cells are kept as bit masks, which ZoneHits and FindBusiestZone compare with the zones'
 * masks. Settings, counters and results share the recursive fLock, so methods can call each other
 * while holding it.
 */
#include "channels/mh264_motion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {
// Stops at 255; wrapping round to 0 would make the busiest cell look still.
inline uint8_t SatInc(uint8_t v) { return v == 255 ? 255 : static_cast<uint8_t>(v + 1); }
}  // namespace

// The cell arrays are allocated once at their largest size, so a new picture size changes how they
// are divided into rows but never reallocates them. The work grid has one extra cell on each side
// as a border.
TMotionDetector::TMotionDetector()
    : fCellSizes(kCellStorage),
      fFastCounters(kCellStorage),
      fSlowOutput(kCellStorage),
      fSlowCounters(kCellStorage),
      fUserMask(kCellStorage),
      fOverlayA(kCellStorage),
      fOverlayB(kCellStorage),
      fWork(static_cast<size_t>(kMaxColumns + 2) * (kMaxRows + 2)),
      fFiredMask(kMaskWords) {
    fFast.result.assign(kMaskWords, 0);
    fSlow.result.assign(kMaskWords, 0);
    // By default a cell fires when its counter is at least 6 at the end of 7 pictures. The slow
    // filter decides after 4 fast periods, that is after 28 usable pictures.
    fFast.period = 7;
    fFast.limit = 6;
    fSlow.period = 4;
    fSlow.limit = 3;
    fMinObject = 12;
    fMode = MD_MODE_DEFAULT;
}

TMotionDetector::~TMotionDetector() { SetZoneCount(0); }

void TMotionDetector::SetFrameSize(int width, int height) {
    std::lock_guard<std::recursive_mutex> l(fLock);
    SetFrameSizeLocked(width, height);
}

// The caller holds the lock. Pixels beyond the last whole cell are left out: 350x290 gives 43
// columns and 36 rows, and a mask row then takes 2 words of 32 bits. An unchanged size returns
// early, so the counters survive.
void TMotionDetector::SetFrameSizeLocked(int width, int height) {
    width = std::clamp(width, 0, kMaxWidth);
    height = std::clamp(height, 0, kMaxHeight);
    if (width == fFrameWidth && height == fFrameHeight) return;
    fFrameWidth = width;
    fFrameHeight = height;
    fColumns = width / 8;
    fRows = height / 8;
    fWordsPerRow = (fColumns + 31) / 32;
    // Counters kept under the earlier grid would be read with the new row length and fire
    // cells that never moved.
    std::fill(fFastCounters.begin(), fFastCounters.end(), 0);
    std::fill(fSlowCounters.begin(), fSlowCounters.end(), 0);
    std::fill(fSlowOutput.begin(), fSlowOutput.end(), 0);
    std::fill(fCellSizes.begin(), fCellSizes.end(), 0);
    // The periods start again, so the first decision on the new grid rests on a full period. With
    // both alarms down, ZoneHits reports nothing until a filter fires again.
    fFast.counter = 0;
    fFast.alarm = 0;
    fSlow.counter = 0;
    fSlow.alarm = 0;
}

void TMotionDetector::SetMode(uint16_t mode) {
    std::lock_guard<std::recursive_mutex> l(fLock);
    fMode = mode;
}

// The size is in cells and is compared with the object labels, which are bytes.
void TMotionDetector::SetObjectSize(int n) {
    std::lock_guard<std::recursive_mutex> l(fLock);
    fMinObject = static_cast<uint8_t>(std::clamp(n, 4, 255));
}

// Refuses a filter that could never fire, such as period 4 with limit 5, and leaves the old one in
// place. The running count is kept: if it has already reached the new period, the next step closes
// the period.
bool TMotionDetector::SetFilter(int type, int period, int limit) {
    if ((type != MD_FILTER_SLOW && type != MD_FILTER_FAST) || period < 2 || limit < 1 || period < limit) return false;
    std::lock_guard<std::recursive_mutex> l(fLock);
    TFilter& f = type == MD_FILTER_FAST ? fFast : fSlow;
    f.period = period;
    f.limit = limit;
    return true;
}

// A cell with 0 is not watched and any other value means watched, so filling with 0 switches
// detection off for the whole picture.
void TMotionDetector::FillUserMask(uint8_t value) {
    std::lock_guard<std::recursive_mutex> l(fLock);
    std::fill(fUserMask.begin(), fUserMask.end(), value);
}

void TMotionDetector::SetZoneCount(int n) {
    std::lock_guard<std::recursive_mutex> l(fLock);
    n = std::clamp(n, 0, kMaxZones);
    // Masks are allocated in blocks of eight: 3 zones take 8 masks and 9 zones take 16. Those that
    // remain keep their cells.
    fZoneMasks.resize(static_cast<size_t>((n + 7) / 8 * 8), TBitMask(kMaskWords, 0));
    fZoneCount = n;
}

// Returns the number of the first new zone, counted from 1: with 3 zones, adding 2 returns 4. If
// they do not all fit, none is added and the result is -1.
int TMotionDetector::AddZones(int n) {
    std::lock_guard<std::recursive_mutex> l(fLock);
    if (n <= 0 || fZoneCount + n > kMaxZones) return -1;
    int first = fZoneCount + 1;
    int count = fZoneCount + n;
    if (static_cast<int>(fZoneMasks.size()) < count)
        fZoneMasks.resize(static_cast<size_t>((count + 7) / 8 * 8), TBitMask(kMaskWords, 0));
    // A mask in the block may still hold the cells of a zone dropped by SetZoneCount, so it is
    // emptied before it is used again.
    for (int z = fZoneCount; z < count; ++z) {
        std::fill(fZoneMasks[z].begin(), fZoneMasks[z].end(), 0);
        fZoneCells[z] = 0;
        fZoneHitCount[z] = 0;
    }
    fZoneCount = count;
    return first;
}

// Later zones move down by one and so change their numbers: after deleting zone 2 of 4, the former
// zones 3 and 4 are 2 and 3.
bool TMotionDetector::DeleteZone(int n) {
    std::lock_guard<std::recursive_mutex> l(fLock);
    if (n < 1 || n > fZoneCount) return false;
    // The filter words move with their masks, so each zone keeps what it watches.
    for (int z = n - 1; z < fZoneCount - 1; ++z) {
        fZoneMasks[z] = fZoneMasks[z + 1];
        fZoneCells[z] = fZoneCells[z + 1];
        fZoneHitCount[z] = fZoneHitCount[z + 1];
        fZoneFilter[z] = fZoneFilter[z + 1];
    }
    int last = fZoneCount - 1;
    std::fill(fZoneMasks[last].begin(), fZoneMasks[last].end(), 0);
    fZoneCells[last] = 0;
    fZoneHitCount[last] = 0;
    fZoneFilter[last] = 0;
    --fZoneCount;
    return true;
}

// Bit 2 of the word lets the zone answer to the fast filter and bit 1 to the slow one; with 0 the
// zone never reports. An unknown zone number is ignored.
void TMotionDetector::SetZoneFilter(int n, uint16_t word) {
    std::lock_guard<std::recursive_mutex> l(fLock);
    if (n >= 1 && n <= fZoneCount) fZoneFilter[n - 1] = word;
}

uint16_t TMotionDetector::GetZoneFilter(int n) const {
    std::lock_guard<std::recursive_mutex> l(fLock);
    return (n >= 1 && n <= fZoneCount) ? fZoneFilter[n - 1] : 0;
}

// Zone 0 stands for the user mask and the real zones count from 1. `cells` holds one byte per
// cell, row by row, and any value but 0 means inside. It fails with -1 until a picture size is
// known; success returns n, so 0 is a success too.
int TMotionDetector::SetZoneMask(int n, const uint8_t* cells) {
    std::lock_guard<std::recursive_mutex> l(fLock);
    if (n < 0 || n > fZoneCount || CellCount() == 0 || !cells) return -1;
    if (n == 0) {
        std::memcpy(fUserMask.data(), cells, static_cast<size_t>(CellCount()));
        PrepareOverlay(MD_OVERLAY_MASK, 0);
    } else {
        CellsToMask(cells, fZoneMasks[n - 1]);
        // The count is kept because FindBusiestZone needs it as the base of its percentage.
        fZoneCells[n - 1] = static_cast<uint16_t>(SetBits(fZoneMasks[n - 1]));
        PrepareOverlay(MD_OVERLAY_ZONE, n - 1);
    }
    return n;
}

// Clears kCellStorage bytes whatever the current grid is, so the caller's buffer must be that
// large. A zone comes back as 0 and 1, the user mask with the values it was given.
bool TMotionDetector::GetZoneMask(int n, uint8_t* cells) const {
    std::lock_guard<std::recursive_mutex> l(fLock);
    if (n < 0 || n > fZoneCount || CellCount() == 0 || !cells) return false;
    std::memset(cells, 0, kCellStorage);
    if (n == 0) {
        std::memcpy(cells, fUserMask.data(), static_cast<size_t>(CellCount()));
    } else {
        const TBitMask& m = fZoneMasks[n - 1];
        for (int y = 0; y < fRows; ++y) {
            const uint32_t* words = m.data() + static_cast<size_t>(y) * fWordsPerRow;
            uint8_t* row = cells + static_cast<size_t>(y) * fColumns;
            for (int x0 = 0; x0 < fColumns; x0 += 32) WordToCells(words[x0 >> 5], row + x0, std::min(32, fColumns - x0));
        }
    }
    return true;
}

// Operation 1 sets the cells, 2 clears them and 3 inverts them. The corners may come in any order
// and both ends belong to the rectangle. It is cut to the grid, so one wholly outside changes no
// cell by itself.
bool TMotionDetector::EditZoneMask(int n, QRect r, int operation) {
    std::lock_guard<std::recursive_mutex> l(fLock);
    if (n < 0 || n > fZoneCount || CellCount() == 0) return false;
    int left = std::min(r.left(), r.right()), right = std::max(r.left(), r.right());
    int top = std::min(r.top(), r.bottom()), bottom = std::max(r.top(), r.bottom());
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, fColumns - 1);
    bottom = std::min(bottom, fRows - 1);
    if (n == 0) {
        // The user mask is edited in place (255 set, 0 clear).
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) {
                uint8_t& c = fUserMask[static_cast<size_t>(y) * fColumns + x];
                if (operation == 1) c = 255;
                else if (operation == 2) c = 0;
                else if (operation == 3) c = c ? 0 : 255;
            }
        PrepareOverlay(MD_OVERLAY_MASK, 0);
        return true;
    }
    // A zone's cells are bits: the rectangle is edited word by word, then every cell outside
    // the user mask is cleared.
    TBitMask& m = fZoneMasks[n - 1];
    for (int y = top; y <= bottom; ++y) {
        uint32_t* words = m.data() + static_cast<size_t>(y) * fWordsPerRow;
        for (int x = left; x <= right;) {
            // Each pass handles the part of the row that lies in one word. Columns 30 to 70 are
            // done as bits 30 and 31 of the first word, the whole second word, and bits 0 to 6 of
            // the third.
            const int bit = x & 31, last = std::min(right, (x | 31));
            const int count = last - x + 1;
            // A full word is a case of its own because shifting a 32-bit value by 32 is undefined.
            const uint32_t bits = (count == 32 ? ~0u : ((1u << count) - 1u)) << bit;
            uint32_t& w = words[x >> 5];
            if (operation == 1) w |= bits;
            else if (operation == 2) w &= ~bits;
            else if (operation == 3) w ^= bits;
            x = last + 1;
        }
    }
    // This runs over the whole grid, not just the rectangle, so cells set under an earlier user
    // mask are dropped as well.
    for (int y = 0; y < fRows; ++y) {
        const uint8_t* user = fUserMask.data() + static_cast<size_t>(y) * fColumns;
        uint32_t* words = m.data() + static_cast<size_t>(y) * fWordsPerRow;
        for (int x0 = 0; x0 < fColumns; x0 += 32) words[x0 >> 5] &= CellsToWord(user + x0, std::min(32, fColumns - x0));
    }
    fZoneCells[n - 1] = static_cast<uint16_t>(SetBits(m));
    PrepareOverlay(MD_OVERLAY_ZONE, n - 1);
    return true;
}

namespace {

// Eight cells from a little-endian load: byte k is cell k.
uint64_t Load8(const uint8_t* p) {
    uint64_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&x, p, 8);
    } else {
        for (int k = 7; k >= 0; --k) x = (x << 8) | p[k];
    }
    return x;
}

void Store8(uint64_t x, uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &x, 8);
    } else {
        for (int k = 0; k < 8; ++k) p[k] = static_cast<uint8_t>(x >> (8 * k));
    }
}

// The eight 0/1 cells of each byte value (cell k: bit k), as a little-endian word.
struct TExpandTable {
    // The value 5 has bits 0 and 2 set, so its entry is 0x10001: bytes 0 and 2 are 1 and the rest
    // 0.
    uint64_t v[256];
    constexpr TExpandTable() : v() {
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < 8; ++k)
                if (b & (1 << k)) v[b] |= uint64_t(1) << (8 * k);
    }
};
constexpr TExpandTable kExpand;

}  // namespace

// Bit k of the result tells whether cell k is not 0. `count` may be at most 32, the bits of one
// mask word.
uint32_t TMotionDetector::CellsToWord(const uint8_t* cells, int count) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full, high = 0x8080808080808080ull;
    uint32_t w = 0;
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        const uint64_t x = Load8(cells + k);
        // the high bit of every byte that is not 0, then those eight bits gathered into one byte
        const uint64_t t = ((((x & low7) + low7) | x) & high) >> 7;
        // The multiplication moves byte k up by 56 - 7k bits, so its lowest bit lands on bit 56 +
        // k. No two products share a bit, so nothing carries. With cells 0 and 2 set, t is 0x10001
        // and the top byte becomes 0x05.
        w |= static_cast<uint32_t>((t * 0x0102040810204080ull) >> 56) << k;
    }
    // Takes the cells left over when the row is no multiple of 8: with 43 columns the second word
    // gets 8 cells above and 3 here.
    for (; k < count; ++k) w |= uint32_t(cells[k] > 0) << k;
    return w;
}

void TMotionDetector::WordToCells(uint32_t word, uint8_t* cells, int count) {
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        Store8(kExpand.v[(word >> k) & 0xFF], cells + k);
    }
    for (; k < count; ++k) cells[k] = static_cast<uint8_t>((word >> k) & 1u);
}

void TMotionDetector::CellsToMask(const TCells& cells, TBitMask& mask) const { CellsToMask(cells.data(), mask); }

// Each row starts on a new word, and the bits past the last column stay 0. SetBits and
// ZoneHitsLocked depend on that, since they count whole words.
void TMotionDetector::CellsToMask(const uint8_t* cells, TBitMask& mask) const {
    std::fill(mask.begin(), mask.end(), 0);
    for (int y = 0; y < fRows; ++y) {
        const uint8_t* row = cells + static_cast<size_t>(y) * fColumns;
        uint32_t* words = mask.data() + static_cast<size_t>(y) * fWordsPerRow;
        for (int x0 = 0; x0 < fColumns; x0 += 32) words[x0 >> 5] = CellsToWord(row + x0, std::min(32, fColumns - x0));
    }
}

int TMotionDetector::SetBits(const TBitMask& mask) const {
    int set = 0;
    const size_t words = static_cast<size_t>(fRows) * fWordsPerRow;
    for (size_t i = 0; i < words && i < mask.size(); ++i) {
        // the bits of one word counted in parallel (the machine may have no counting instruction)
        uint32_t v = mask[i];
        // Bits are summed in pairs, then in groups of four, then in bytes, and the multiplication
        // adds the four bytes into the top one. For 0xFF the steps give 0xAA, 0x44 and 0x08, so
        // the result is 8.
        v = v - ((v >> 1) & 0x55555555u);
        v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
        set += static_cast<int>((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
    }
    return set;
}

// ---- processing ------------------------------------------------------------

bool TMotionDetector::ProcessFrame(const TMotionFrame& frame) {
    std::lock_guard<std::recursive_mutex> l(fLock);
    // Such pictures are left out completely: they change no counter and do not move the period on.
    // The result is true only when this picture closed a fast period, whether or not a cell fired.
    if (frame.keyFrame || !frame.hasVectors) return false;
    // Limited in the same way as the stored size, so that an oversized picture matches it from the
    // second time on.
    int w = std::clamp(frame.width, 0, kMaxWidth), h = std::clamp(frame.height, 0, kMaxHeight);
    if (w != fFrameWidth || h != fFrameHeight) {
        SetFrameSizeLocked(w, h);
        PrepareOverlay(fOverlayMode, fOverlayZone);
    }
    if (CellCount() == 0) return false;
    MotionToCells(frame);
    ThresholdCells();
    PrepareOverlay(MD_OVERLAY_COUNTERS, MD_FILTER_SLOW);
    // The slow counters are passed as the next stage, so cells that were active in this fast
    // period are counted there. Until the period ends there is no new result and the rest is
    // skipped.
    if (!FilterStep(fFast, fFastCounters, fCellSizes, fSlowCounters)) return false;
    // The fast output (1 per fired cell) is in the cell sizes until the next picture.
    int hits = 0;
    const int n = CellCount();
    // Without zones each fired cell inside the user mask is a hit; with zones a cell has to lie in
    // at least one of them.
    if (fZoneCount == 0) {
        for (int i = 0; i < n; ++i) hits += (fCellSizes[i] && fUserMask[i]) ? 1 : 0;
    } else {
        for (int y = 0; y < fRows; ++y)
            for (int x = 0; x < fColumns; ++x) {
                if (!fCellSizes[y * fColumns + x]) continue;
                for (int z = 0; z < fZoneCount; ++z)
                    if (MaskBit(fZoneMasks[z], x, y)) {
                        ++hits;
                        // A cell covered by several zones is one hit.
                        break;
                    }
            }
    }
    fLastFastHits = hits;
    PrepareOverlay(MD_OVERLAY_RESULT, MD_FILTER_SLOW);
    PrepareOverlay(MD_OVERLAY_COUNTERS, MD_FILTER_FAST);
    // Reached once per fast period, so the slow filter's period counts fast periods and not
    // pictures.
    if (FilterStep(fSlow, fSlowCounters, fSlowOutput, fSlowOutput)) PrepareOverlay(MD_OVERLAY_RESULT, MD_FILTER_FAST);
    return true;
}

// In the work grid a byte holds the size, in cells, of the object its cell belongs to, and 0 means
// no motion. Blocks are entered one after another, and each takes in the sizes of the objects it
// touches.
void TMotionDetector::MotionToCells(const TMotionFrame& f) {
    std::fill(fCellSizes.begin(), fCellSizes.begin() + CellCount(), 0);
    const int S = fColumns + 2;
    fWorkStride = S;
    // The border is cleared too: the walk round a block at the edge of the picture then reads 0
    // there and needs no range checks.
    std::fill(fWork.begin(), fWork.begin() + static_cast<size_t>(S) * (fRows + 2), 0);
    uint8_t* const work = fWork.data();
    // Cell (x, y) of the grid; x and y may be -1 or one past the last column or row (the border).
    auto at = [S](int x, int y) { return (y + 1) * S + (x + 1); };
    fVectorsUsed = 0;
    for (size_t i = 0; i < f.count; ++i) {
        const TMotionVector& v = f.vectors[i];
        // A vector of length 0 belongs to a block that did not move.
        int dx = v.src_x - v.dst_x, dy = v.src_y - v.dst_y;
        if (std::abs(dx) + std::abs(dy) == 0) continue;
        bool shortEnough;
        // Straight vectors count up to 9 pixels, slanted ones while the sum of the squares is
        // below 729. So (0, 10) is dropped, while (10, 10) with a sum of 200 is kept.
        if (dx == 0) shortEnough = std::abs(dy) <= 9;
        else if (dy == 0) shortEnough = std::abs(dx) <= 9;
        else shortEnough = int64_t(dx) * dx + int64_t(dy) * dy < 27 * 27;  // integer root at most 26
        if (!shortEnough) continue;
        // A negative source means a reference to an earlier picture, and the block is placed at
        // the vector's destination; otherwise it is placed at the source.
        int x = v.source < 0 ? v.dst_x : v.src_x;
        int y = v.source < 0 ? v.dst_y : v.src_y;
        // The position is the centre of the block: 16 pixels wide at x = 24 covers pixels 16 to
        // 31, which are columns 2 and 3.
        int x0 = x - v.w / 2, x1 = x0 + v.w - 1;
        int y0 = y - v.h / 2, y1 = y0 + v.h - 1;
        // A block reaching over the right or bottom edge is dropped whole, while one reaching over
        // the left or top edge is cut at 0.
        if (x0 >= fFrameWidth || x1 >= fFrameWidth || y0 >= fFrameHeight || y1 >= fFrameHeight) continue;
        x0 = std::max(x0, 0) / 8;
        x1 = std::max(x1, 0) / 8;
        y0 = std::max(y0, 0) / 8;
        y1 = std::max(y1, 0) / 8;
        // A picture whose size is no multiple of 8 has pixels past the last cell.
        if (x0 >= fColumns || y0 >= fRows) continue;
        x1 = std::min(x1, fColumns - 1);
        y1 = std::min(y1, fRows - 1);
        // Cells outside the user mask still count in the size, though they get no label below. A
        // block with no watched cell at all is skipped.
        int size = (x1 - x0 + 1) * (y1 - y0 + 1);
        bool any = false;
        for (int cy = y0; cy <= y1; ++cy)
            for (int cx = x0; cx <= x1; ++cx) {
                if (fUserMask[cy * fColumns + cx]) {
                    work[at(cx, cy)] = static_cast<uint8_t>(size);
                    any = true;
                }
            }
        if (!any) continue;
        ++fVectorsUsed;
        // Merge with the objects around the block: walk the ring just outside it clockwise.
        int ref = work[at(x0 - 1, y0 - 1)];
        // Adds a size only where the label changes along the ring, so a run of equal labels is
        // added once: starting from 0, the labels 0, 6, 6, 0, 3 add 9.
        auto visit = [&](int k) {
            int c = work[k];
            if (c != ref) {
                size += c;
                ref = c;
            }
        };
        for (int cx = x0; cx <= x1 + 1; ++cx) visit(at(cx, y0 - 1));
        for (int cy = y0; cy <= y1 + 1; ++cy) visit(at(x1 + 1, cy));
        for (int cx = x1; cx >= x0 - 1; --cx) visit(at(cx, y1 + 1));
        for (int cy = y1; cy >= y0; --cy) visit(at(x0 - 1, cy));
        // Nothing was added, so the label already in the grid is right.
        if (work[at(x0, y0)] == size) continue;
        Relabel(at(x0, y0), size);
    }
}

// Spreads the new size over the cells connected with `start`, diagonals included, so that each
// part of a joined object carries the size of the whole. It stops when no neighbour has another
// label or when `size` cells have been changed.
void TMotionDetector::Relabel(int start, int size) {
    int budget = size;
    // Labels are bytes, so a large size is halved until it is at most 250: 600 becomes 300 and
    // then 150.
    int label = size;
    while (label > 250) label >>= 1;
    uint8_t* const work = fWork.data();
    if (work[start] == 0) return;
    // Neighbours in the order (x-1,y+1), (x-1,y), (x-1,y-1), (x,y-1), (x+1,y-1), (x+1,y),
    // (x+1,y+1), (x,y+1), as offsets in the bordered grid. The border is 0, so the walk never
    // leaves it.
    const int S = fWorkStride;
    const int offsets[8] = {S - 1, -1, -S - 1, -S, -S + 1, 1, S + 1, S};
    // Depth-first with an explicit stack (the depth can reach the budget): each entry is a
    // relabelled cell and the next neighbour to look at.
    if (fRelabelStack.size() < static_cast<size_t>(budget) + 1) fRelabelStack.resize(static_cast<size_t>(budget) + 1);
    TRelabelStep* const stack = fRelabelStack.data();
    int depth = 0;
    stack[0] = {start, 0};
    for (;;) {
        TRelabelStep& s = stack[depth];
        int dir = s.dir, n = 0;
        for (; dir < 8; ++dir) {
            n = s.cell + offsets[dir];
            const int c = work[n];
            if (c > 0 && c != label) break;
        }
        // All eight neighbours are done, so the walk goes back to the cell it came from; going
        // back past the start ends it.
        if (dir == 8) {
            if (--depth < 0) return;
            continue;
        }
        // The next direction is stored before the walk moves on, so that this cell resumes behind
        // the neighbour just taken.
        s.dir = dir + 1;
        work[n] = static_cast<uint8_t>(label);
        // Each push uses up one unit of the budget, which also keeps the depth within the stack
        // allocated above.
        if (--budget <= 0) return;
        stack[++depth] = {n, 0};
    }
}

// Adds at most one to a cell's counter per picture, however many vectors covered it. With the
// default object size of 12, three 4-cell blocks in a row form an object that counts, while two do
// not. The work grid is cleared on the way.
void TMotionDetector::ThresholdCells() {
    const int S = fWorkStride;
    uint8_t* const work = fWork.data();
    for (int y = 0; y < fRows; ++y) {
        uint8_t* row = work + (y + 1) * S + 1;
        uint8_t* counters = fFastCounters.data() + y * fColumns;
        for (int x = 0; x < fColumns; ++x) {
            if (!row[x]) continue;
            if (row[x] >= fMinObject) counters[x] = SatInc(counters[x]);
            row[x] = 0;
        }
    }
}

// Counts one step and does the rest only when the period is complete; the result says that it is,
// not that a cell fired. Half of each counter is carried over, so steady motion fires more easily
// in the next period.
bool TMotionDetector::FilterStep(TFilter& f, TCells& counters, TCells& output, TCells& next) {
    if (++f.counter < f.period) return false;
    const int n = CellCount();
    std::fill(output.begin(), output.begin() + n, 0);
    bool fired = false;
    for (int i = 0; i < n; ++i) {
        // Counts gathered before a cell was taken out of the user mask must not make it fire.
        if (fUserMask[i] == 0) counters[i] = 0;
        // With limit 6, a counter of 6 fires and leaves 3, so three more pictures are enough next
        // time. A counter of 4 does not fire but leaves 2 and still adds one to the next stage; a
        // counter of 1 falls to 0 and adds nothing.
        int c = counters[i];
        if (c >= f.limit) {
            counters[i] = static_cast<uint8_t>(f.limit / 2);
            output[i] = 1;
            next[i] = SatInc(next[i]);
            fired = true;
        } else if (c > 0) {
            counters[i] = static_cast<uint8_t>(c / 2);
            if (counters[i] > 0) next[i] = SatInc(next[i]);
        }
    }
    // If nothing fired, the alarm and the result of an earlier period stay until ClearAlarmFlags.
    // With MD_MODE_ACCUMULATE the result gathers the cells of each firing, otherwise it holds the
    // latest firing alone.
    if (fired) {
        f.alarm = 1;
        CellsToMask(output, fFiredMask);
        if (fMode & MD_MODE_ACCUMULATE)
            for (int i = 0; i < kMaskWords; ++i) f.result[i] |= fFiredMask[i];
        else
            f.result = fFiredMask;
    }
    f.counter = 0;
    return true;
}

// Bit 2 stands for the fast filter and bit 1 for the slow one, the same bits as in a zone's filter
// word, so the two can be combined directly.
uint8_t TMotionDetector::GetAlarmFlagsLocked() const { return (fFast.alarm ? 2 : 0) | (fSlow.alarm ? 1 : 0); }

uint16_t TMotionDetector::GetAlarmFlags() const {
    std::lock_guard<std::recursive_mutex> l(fLock);
    return GetAlarmFlagsLocked();
}

// `keep` names the alarms to leave standing: 2 clears the slow one alone, 0 clears both. The
// result mask goes with its alarm, so accumulation starts from empty.
void TMotionDetector::ClearAlarmFlags(uint16_t keep) {
    std::lock_guard<std::recursive_mutex> l(fLock);
    if (!(keep & 2) && fFast.alarm) {
        fFast.alarm = 0;
        std::fill(fFast.result.begin(), fFast.result.end(), 0);
    }
    if (!(keep & 1) && fSlow.alarm) {
        fSlow.alarm = 0;
        std::fill(fSlow.result.begin(), fSlow.result.end(), 0);
    }
}

uint16_t TMotionDetector::ZoneHits(int n) {
    std::lock_guard<std::recursive_mutex> l(fLock);
    return ZoneHitsLocked(n);
}

// Returns the alarms the zone answers to, not a count. A result other than 0 does not mean that a
// cell of this zone fired: the hit count is stored in fZoneHitCount and may be 0. With no matching
// alarm that count is left as it was.
uint16_t TMotionDetector::ZoneHitsLocked(int n) {
    if (n < 1 || n > fZoneCount) return 0;
    uint16_t flags = fZoneFilter[n - 1] & GetAlarmFlagsLocked();
    if (!flags) return 0;
    const TBitMask& zm = fZoneMasks[n - 1];
    auto count = [&](const TBitMask& r) {
        int hits = 0;
        const int words = fRows * fWordsPerRow;
        for (int i = 0; i < words; ++i) {
            uint32_t w = r[i] & zm[i];
            if (w) hits += __builtin_popcount(w);
        }
        return hits;
    };
    int fast = (flags & 2) ? count(fFast.result) : 0;
    int slow = (flags & 1) ? count(fSlow.result) : 0;
    // The two filters may mark the same cells, so the larger count is taken and not the sum.
    fZoneHitCount[n - 1] = static_cast<uint16_t>(std::max(fast, slow));
    return flags;
}

int TMotionDetector::FindBusiestZone() {
    std::lock_guard<std::recursive_mutex> l(fLock);
    if (fZoneCount == 0) {
        fBusiest = TBusiestZone{};
        return -1;
    }
    // The search starts just behind the last winner, so zones with equal values take turns: with 4
    // zones and zone 2 chosen before, the order is 3, 4, 1, 2, and a tie goes to 3.
    int start = fBusiest.zone;  // previous zone number = next 0-based position
    if (start >= fZoneCount || start < 0) start = 0;
    fBusiest = TBusiestZone{};
    int bestHits = 0, bestPercent = 0;
    for (int k = 0; k < fZoneCount; ++k) {
        int pos = (start + k) % fZoneCount;
        uint16_t flags = ZoneHitsLocked(pos + 1);
        if (!flags) continue;
        int cells = fZoneCells[pos], hits = fZoneHitCount[pos];
        // Whole percent, rounded down: 5 hits in 300 cells are 1, while 2 hits are 0 and cannot
        // win unless MD_MODE_ABSOLUTE compares the hits themselves. A zone without cells counts as
        // 0.
        int percent = cells ? hits * 100 / cells : 0;
        bool better = (fMode & MD_MODE_ABSOLUTE) ? hits > bestHits : percent > bestPercent;
        if (better) {
            bestHits = hits;
            bestPercent = percent;
            fBusiest = TBusiestZone{pos + 1, cells, hits, percent, flags};
        }
    }
    return fBusiest.zone;
}

// The value belongs to the last completed fast period and stays the same while the next one is
// running.
int TMotionDetector::LastFastPeriodHits() const {
    std::lock_guard<std::recursive_mutex> l(fLock);
    return fLastFastHits;
}

// ---- accessors -------------------------------------------------------------

#define TERVO_LOCKED(expr)                              \
    std::lock_guard<std::recursive_mutex> l(fLock);   \
    return expr
// These accessors return copies taken under the lock, so values from two calls may belong to
// different pictures.
int TMotionDetector::Columns() const { TERVO_LOCKED(fColumns); }
int TMotionDetector::Rows() const { TERVO_LOCKED(fRows); }
int TMotionDetector::FrameWidth() const { TERVO_LOCKED(fFrameWidth); }
int TMotionDetector::FrameHeight() const { TERVO_LOCKED(fFrameHeight); }
uint16_t TMotionDetector::Mode() const { TERVO_LOCKED(fMode); }
int TMotionDetector::ObjectSize() const { TERVO_LOCKED(fMinObject); }
int TMotionDetector::ZoneCount() const { TERVO_LOCKED(fZoneCount); }
TMotionDetector::TBusiestZone TMotionDetector::BusiestZone() const { TERVO_LOCKED(fBusiest); }
uint8_t TMotionDetector::OverlayMode() const { TERVO_LOCKED(fOverlayMode); }
// In the zone and test modes the zone is stored counting from 0, so 1 is added to give the number
// callers use. In other modes the stored value is returned as it is.
int TMotionDetector::OverlayZone() const {
    std::lock_guard<std::recursive_mutex> l(fLock);
    const bool zoneMode = fOverlayMode == MD_OVERLAY_ZONE || fOverlayMode == MD_OVERLAY_TEST;
    return zoneMode ? fOverlayZone + 1 : fOverlayZone;
}
bool TMotionDetector::DrawOnDecode() const { TERVO_LOCKED(fDrawOnDecode); }
// Type 2 selects the fast filter and any other value the slow one.
TMotionDetector::TFilter TMotionDetector::Filter(int type) const { TERVO_LOCKED(type == 2 ? fFast : fSlow); }
int TMotionDetector::LastDrawnCount() const { TERVO_LOCKED(fLastDrawn); }
uint8_t TMotionDetector::FastCounter(int c, int r) const { TERVO_LOCKED(CellAt(fFastCounters, c, r)); }
uint8_t TMotionDetector::SlowCounter(int c, int r) const { TERVO_LOCKED(CellAt(fSlowCounters, c, r)); }
uint8_t TMotionDetector::UserMaskCell(int c, int r) const { TERVO_LOCKED(CellAt(fUserMask, c, r)); }
uint16_t TMotionDetector::ZoneCellCount(int n) const { TERVO_LOCKED((n >= 1 && n <= fZoneCount) ? fZoneCells[n - 1] : 0); }
uint16_t TMotionDetector::ZoneHitCount(int n) const {
    TERVO_LOCKED((n >= 1 && n <= fZoneCount) ? fZoneHitCount[n - 1] : 0);
}
// A copy of the cells, so the caller can go through it while the detector works on; it is empty
// when no overlay is shown.
TMotionDetector::TCells TMotionDetector::ShownOverlay() const { TERVO_LOCKED(fShown ? *fShown : TCells()); }
#undef TERVO_LOCKED

// The range check comes first because a column past the end of its row could read a bit of the
// next row.
bool TMotionDetector::ResultBit(int type, int col, int row) const {
    std::lock_guard<std::recursive_mutex> l(fLock);
    if (col < 0 || row < 0 || col >= fColumns || row >= fRows) return false;
    return MaskBit(type == 2 ? fFast.result : fSlow.result, col, row);
}
