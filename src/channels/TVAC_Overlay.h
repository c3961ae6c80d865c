// The channel overlay: status icons, frame-ring bar, overlay text and motion grid painted
// over a live picture from the video libraries' draw callbacks (their own threads).
//
// All channels share one overlay canvas. A callback takes it only when it is free and skips
// the overlay of that picture otherwise; it never waits.
//
// What the overlay needs from the main window (the overlay font, the once-per-cycle overlay
// tick, the "ShowChIcon" setting, the skin colours) comes through IOverlayEnvironment, which
// the main window installs; without one the overlay uses tick 0, the default font, black
// and white text and draws icons.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/TTerMemRegistry.h"

class TOverlayCanvas;
class TVAC_Abstract;

// One list of channel state icons, all of one size (16, 24 or 32 pixels), drawn at run time.
// Index 0 is unused; the overlay uses 1 to 6, 9 to 14, 17 to 19 and 25 to 28.
class TStateImageList {
public:
    static constexpr int kCount = 29;
    explicit TStateImageList(int size);
    int Width() const { return fSize; }
    int Height() const { return fSize; }
    int Count() const { return static_cast<int>(fImages.size()); }
    const QImage& Image(int index) const { return fImages[static_cast<size_t>(index)]; }

private:
    int fSize;
    std::vector<QImage> fImages;
};

// The shared overlay canvas. Drawing goes through the virtual operations, so a test can
// record what is drawn. Rectangles are TRect with right and bottom exclusive.
//
// The drawing context a video library hands its draw callback is the QPainter it paints the
// picture with, in the coordinates of the window that shows it: the canvas draws through that
// painter for one overlay and leaves its state as it found it. A canvas made with a resolver
// instead turns the context into a paint device of its own.
class TOSDCanvas {
public:
    // Turns a drawing context into a paint device (nullptr: not drawable).
    using TDCResolver = QPaintDevice* (*)(void* DC);
    explicit TOSDCanvas(TDCResolver resolver = nullptr) : fResolver(resolver) {}
    virtual ~TOSDCanvas();

    // Non-blocking: true when the canvas was free and is now held by the caller.
    bool TryLock();
    void Unlock();
    int LockCount() const { return fLockCount.load(); }

    // False when DC cannot be drawn on (no active painter, nothing the resolver knows).
    virtual bool Bind(void* DC);
    virtual void Release();
    // The size of what Bind bound (empty while nothing is bound).
    virtual QSize BoundSize() const;
    virtual void DrawIcon(const TStateImageList& list, int x, int y, int index);
    virtual void FillRect(const TRect& r, QColor color);
    virtual void FrameRect(const TRect& r, QColor color);
    virtual void SetFont(const QFont& font, int pixelHeight);
    virtual int CharWidth(const QString& ch);
    virtual void TextOut(int x, int y, const QString& ch, QColor color);

protected:
    TDCResolver fResolver;
    QPainter fOwnPainter;  // over the resolver's paint device
    // What the bound overlay draws with (nullptr: unbound); read by BoundSize on any thread.
    std::atomic<QPainter*> fPainter{nullptr};

private:
    std::mutex fLock;
    std::atomic<int> fLockCount{0};
};

// What the overlay reads from the main window and the system object.
class IOverlayEnvironment {
public:
    virtual ~IOverlayEnvironment() = default;
    virtual uint32_t OverlayTick() const = 0;     // raised once per main-timer cycle
    virtual bool ShowChIcon() const = 0;          // the system setting; true without a system object
    virtual QFont OSDFont() const = 0;            // the main window's overlay font
    virtual int32_t ShadowColor() const = 0;      // skin "CamWindowBAColor"
    virtual int32_t TextColor() const = 0;        // skin "CamWindowPColor"
};
// Waits for the paints in progress, so the old environment may be freed once it returns
// (never call it from a draw callback).
void SetOverlayEnvironment(IOverlayEnvironment* env);

// The state icon lists (16, 24, 32 px) handed over by the system object at start-up; nil
// lists make the overlay draw no icons. Waits for the paints in progress, as above.
void SetStateImageLists(const TStateImageList* l16, const TStateImageList* l24, const TStateImageList* l32);

// The shared canvas: made by the channel module's initialization, freed by its finalization.
void OverlayCanvasCreate(TOSDCanvas::TDCResolver resolver = nullptr);
void OverlayCanvasFree();
// Replaces the shared canvas (nullptr: none).
void SetOverlayCanvas(std::unique_ptr<TOSDCanvas> canvas);
TOSDCanvas* GetOverlayCanvas();

// The canvas the motion setup hands the software motion detector: it draws through the shared
// canvas while a channel's overlay paint holds it (the detector draws from that paint, inside
// PaintChannelOSD) and draws nothing otherwise. Its pen and brush are its own.
TOverlayCanvas* GetMotionOverlayCanvas();

// Paints Channel's overlay on DC. True when an icon list was available.
bool PaintChannelOSD(TVAC_Abstract* Channel, void* DC, bool Flag);

// The draw callback the Hikvision board adapter registers, with the channel as user value.
void OSDDrawCallback(int channel, void* dc, void* user);

// A Delphi colour ($00BBGGRR) as a QColor.
inline QColor DelphiColor(int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
