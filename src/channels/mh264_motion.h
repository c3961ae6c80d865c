// The software motion detector: turns the motion vectors a decoder exports with each picture
// into moving objects on a grid of 8 x 8-pixel cells, confirms motion with two cascaded
// space-time filters (a fast one counting pictures, a slow one counting fast periods),
// restricts it by a user mask and up to 32 zones, and paints an overlay of its cells.
#pragma once

#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "channels/mh264_canvas.h"

// Overlay modes (SetOverlayMode, PrepareOverlay), with their numbers.
constexpr uint8_t MD_OVERLAY_NONE = 0;
constexpr uint8_t MD_OVERLAY_MASK = 1;      // the user mask
constexpr uint8_t MD_OVERLAY_COUNTERS = 2;  // the filters' counters
constexpr uint8_t MD_OVERLAY_RESULT = 3;    // the filters' result masks
constexpr uint8_t MD_OVERLAY_ZONE = 4;      // one zone's mask
constexpr uint8_t MD_OVERLAY_TEST = 5;      // one zone's mask while the work is tested
// Filter numbers (SetFilter); as bits they choose the filters overlay modes 2 and 3 show.
constexpr int MD_FILTER_SLOW = 1;
constexpr int MD_FILTER_FAST = 2;
// Mode bits: the busiest zone by hit count (else by percentage); results accumulate until
// cleared. A new detector starts with MD_MODE_DEFAULT.
constexpr uint16_t MD_MODE_ABSOLUTE = 0x004;
constexpr uint16_t MD_MODE_ACCUMULATE = 0x100;
constexpr uint16_t MD_MODE_DEFAULT = 0x107;

// One motion vector as the decoder exports it (positions are the block centres in pixels).
struct TMotionVector {
    int32_t source = 0;  // negative: the block comes from a past picture
    uint8_t w = 16, h = 16;
    int16_t src_x = 0, src_y = 0, dst_x = 0, dst_y = 0;
    uint64_t flags = 0;
};

// What ProcessFrame needs of a decoded picture.
struct TMotionFrame {
    int width = 0;
    int height = 0;
    bool keyFrame = false;
    bool hasVectors = false;  // the picture carries motion-vector side data
    const TMotionVector* vectors = nullptr;
    size_t count = 0;
};

class TMotionDetector {
public:
    static constexpr int kMaxWidth = 2688, kMaxHeight = 1520;
    static constexpr int kMaxColumns = kMaxWidth / 8, kMaxRows = kMaxHeight / 8;
    static constexpr int kCellStorage = 63841;
    static constexpr int kMaskWords = 2091;
    static constexpr int kMaxZones = 32;
    using TCells = std::vector<uint8_t>;     // kCellStorage bytes
    using TBitMask = std::vector<uint32_t>;  // kMaskWords words

    struct TFilter {
        uint8_t alarm = 0;
        TBitMask result;
        int32_t counter = 0, period = 0, limit = 0;
    };
    struct TBusiestZone {
        int32_t zone = 0, cells = 0, hits = 0, percent = 0;
        uint16_t flags = 0;
    };

    TMotionDetector();
    ~TMotionDetector();

    // Set-up.
    void SetFrameSize(int width, int height);
    void SetMode(uint16_t mode);
    void SetObjectSize(int n);
    bool SetFilter(int type, int period, int limit);
    void FillUserMask(uint8_t value);
    void SetZoneCount(int n);
    int AddZones(int n);
    bool DeleteZone(int n);
    void SetZoneFilter(int n, uint16_t word);
    uint16_t GetZoneFilter(int n) const;
    int SetZoneMask(int n, const uint8_t* cells);
    bool GetZoneMask(int n, uint8_t* cells) const;  // cells: kCellStorage bytes
    bool EditZoneMask(int n, QRect cellRect, int operation);

    // Mask texts.
    static int MaskToText(const uint8_t* cells, int columns, int rows, std::string& text, uint16_t value);
    // cells: kCellStorage bytes; size: columns x rows of the text.
    static int TextToMask(const std::string& text, uint8_t* cells, uint16_t& value, QSize& size);

    // Processing and results.
    bool ProcessFrame(const TMotionFrame& frame);
    uint16_t GetAlarmFlags() const;
    void ClearAlarmFlags(uint16_t keep);
    uint16_t ZoneHits(int n);
    int FindBusiestZone();
    // Cells the fast filter fired in its last period inside the zones (any zone), or inside
    // the user mask when there are no zones.
    int LastFastPeriodHits() const;

    // Overlay.
    bool SetOverlayMode(uint8_t mode, int zone, TOverlayCanvas* canvas, bool drawOnDecode);
    void DrawOverlay();
    // For a paint callback on another thread: paints only when the detector is free.
    bool TryDrawOverlay();

    // Accessors read by the channel overlay and the motion setup.
    int Columns() const;
    int Rows() const;
    int FrameWidth() const;
    int FrameHeight() const;
    uint16_t Mode() const;
    int ObjectSize() const;
    int ZoneCount() const;
    TBusiestZone BusiestZone() const;
    uint8_t OverlayMode() const;
    // The zone SetOverlayMode was given (for modes 4 and 5 the zone number, 1 for the first).
    int OverlayZone() const;
    bool DrawOnDecode() const;
    TFilter Filter(int type) const;
    uint8_t FastCounter(int col, int row) const;
    uint8_t SlowCounter(int col, int row) const;
    uint8_t UserMaskCell(int col, int row) const;
    bool ResultBit(int type, int col, int row) const;
    uint16_t ZoneCellCount(int n) const;
    uint16_t ZoneHitCount(int n) const;
    int LastDrawnCount() const;
    // The cells the overlay shows now (empty when none is shown).
    TCells ShownOverlay() const;

private:
    void SetFrameSizeLocked(int width, int height);
    void MotionToCells(const TMotionFrame& f);
    void Relabel(int start, int size);
    void ThresholdCells();
    bool FilterStep(TFilter& filter, TCells& counters, TCells& output, TCells& next);
    void PrepareOverlay(uint8_t mode, int bits);
    void DrawOverlayLocked();
    uint16_t ZoneHitsLocked(int n);
    uint8_t GetAlarmFlagsLocked() const;
    int CellCount() const { return fColumns * fRows; }
    uint8_t CellAt(const TCells& c, int x, int y) const {
        return (x < 0 || y < 0 || x >= fColumns || y >= fRows) ? 0 : c[y * fColumns + x];
    }
    bool MaskBit(const TBitMask& m, int x, int y) const {
        return (m[y * fWordsPerRow + (x >> 5)] >> (x & 31)) & 1u;
    }
    void CellsToMask(const TCells& cells, TBitMask& mask) const;
    void CellsToMask(const uint8_t* cells, TBitMask& mask) const;  // CellCount() bytes
    int SetBits(const TBitMask& mask) const;                         // the grid's set cells
    // Up to 32 cells as the bits of one mask word (cell k: bit k, set for a cell above 0),
    // and back (1 for a set bit, 0 for a clear one).
    static uint32_t CellsToWord(const uint8_t* cells, int count);
    static void WordToCells(uint32_t word, uint8_t* cells, int count);

    mutable std::recursive_mutex fLock;
    int fFrameWidth = 0, fFrameHeight = 0;
    int fColumns = 0, fRows = 0, fWordsPerRow = 0;
    TCells fCellSizes, fFastCounters, fSlowOutput, fSlowCounters, fUserMask, fOverlayA, fOverlayB;
    // The per-picture object sizes while a picture is turned into cells: the grid with a
    // border of one zero cell on every side (stride columns + 2), so the ring walk and the
    // relabelling read cells outside the grid as 0 without testing coordinates. All zero
    // between pictures.
    TCells fWork;
    int fWorkStride = 0;
    struct TRelabelStep {
        int32_t cell;
        int32_t dir;
    };
    std::vector<TRelabelStep> fRelabelStack;  // kept between pictures: no allocation per vector
    TBitMask fFiredMask;                      // scratch of FilterStep
    const TCells* fShown = nullptr;
    TFilter fFast, fSlow;
    uint8_t fMinObject = 12;
    uint16_t fMode = MD_MODE_DEFAULT;
    TBusiestZone fBusiest;
    int fZoneCount = 0;
    std::vector<TBitMask> fZoneMasks;
    std::array<uint16_t, 33> fZoneFilter{}, fZoneCells{}, fZoneHitCount{};
    uint8_t fOverlayMode = MD_OVERLAY_NONE;
    int fOverlayZone = 0;
    TOverlayCanvas* fCanvas = nullptr;
    uint32_t fPen = 0, fBrush = 0;
    bool fDrawOnDecode = false;
    int fLastDrawn = 0, fDrawCounter = 0;
    int fVectorsUsed = 0;
    int fLastFastHits = 0;
};
