// The canvas the software motion detector paints its overlay on, and the station's canvas
// over a picture.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <mutex>

// Where the overlay is painted. Colours are 0x00BBGGRR values.
class TOverlayCanvas {
public:
    virtual ~TOverlayCanvas() = default;
    virtual QRect ClipRect() const = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual uint32_t PenColor() const = 0;
    virtual uint32_t BrushColor() const = 0;
    virtual void SetPenColor(uint32_t color) = 0;
    virtual void SetBrushColor(uint32_t color) = 0;
    virtual void FrameRect(const QRect& r) = 0;  // outline in the brush colour
    virtual void SetPixel(int x, int y, uint32_t color) = 0;
};

// The station's canvas: paints into a QImage it does not own.
class TImageCanvas : public TOverlayCanvas {
public:
    explicit TImageCanvas(QImage* image, uint32_t pen = 0, uint32_t brush = 0)
        : fImage(image), fPen(pen), fBrush(brush) {}
    QRect ClipRect() const override { return fImage ? fImage->rect() : QRect(); }
    void Lock() override { fLock.lock(); }
    void Unlock() override { fLock.unlock(); }
    uint32_t PenColor() const override { return fPen; }
    uint32_t BrushColor() const override { return fBrush; }
    void SetPenColor(uint32_t c) override { fPen = c; }
    void SetBrushColor(uint32_t c) override { fBrush = c; }
    void FrameRect(const QRect& r) override;
    void SetPixel(int x, int y, uint32_t color) override;
    static QColor ToQColor(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

private:
    QImage* fImage;
    uint32_t fPen, fBrush;
    std::recursive_mutex fLock;
};
