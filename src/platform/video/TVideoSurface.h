// Video surfaces: what a window handle stands for. A surface is a thread-safe picture slot
// addressed by an integer id (the "handle"). Libraries paint into it from their own threads;
// a video panel or a test reads a copy. Ids start at 1 and are never reused, so 0 and -1
// stay free for the null handles the station uses.
#pragma once

#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace video {

// Called on the painting thread after every change, outside the picture's lock. Calls of one
// surface do not overlap. A listener must not wait for a thread that may replace or remove it.
using TSurfaceNotify = std::function<void(int id, uint64_t changeCount)>;

class TVideoSurface {
public:
    // Creates a surface of the given size (filled black; 0 x 0 gives an empty picture).
    static int Create(int width = 0, int height = 0);
    // Removes the surface from the registry; false for an unknown id. A holder of the
    // shared pointer may finish its paint; the picture goes with the last holder. The
    // listener is dropped: once Destroy has returned it is not called again.
    static bool Destroy(int id);
    static std::shared_ptr<TVideoSurface> Find(int id);
    static bool Exists(int id) { return Find(id) != nullptr; }
    static int Count();

    int Id() const { return fId; }
    // Replaces the whole picture (converted to the opaque RGB32 format the screen draws
    // without conversion).
    void Paint(const QImage& picture);
    // Draws the picture scaled into the rectangle of the current picture (clipped to it).
    void PaintRect(const QImage& picture, const QRect& target);
    // Fills the whole picture with one colour (ARGB).
    void Fill(uint32_t argb);
    // Gives the picture a new size (a window's new size), the old picture stretched over it;
    // an empty size or the current one changes nothing.
    void SetSize(const QSize& size);
    QImage Read() const;  // a deep copy
    // Runs draw with the picture itself, the picture's lock held only for that call: no
    // copy. draw must not paint into this surface or wait for a thread that does.
    void Draw(const std::function<void(const QImage& picture)>& draw) const;
    // The part of the picture changed since the last call (the whole picture after Paint,
    // Fill or a new size; empty when nothing changed), and forgets it.
    QRect TakeChanged();
    QSize Size() const;
    uint64_t ChangeCount() const;
    // Replaces the listener. Waits for a call of the old one running on another thread, so
    // once it returns the old listener is never called again (its owner may go).
    void SetNotify(TSurfaceNotify notify);

    TVideoSurface(int id, int width, int height);

private:
    void Changed();

    const int fId;
    mutable std::mutex fLock;
    QImage fPicture;
    uint64_t fChanges = 0;
    QRect fChanged;  // changed since the last TakeChanged
    TSurfaceNotify fNotify;
    // Held around a listener's call and by SetNotify (recursive: a listener may paint or
    // replace itself).
    std::recursive_mutex fNotifyLock;
};

// The same operations by handle; each returns false (or an empty result) for an unknown id.
bool SurfacePaint(int id, const QImage& picture);
bool SurfacePaintRect(int id, const QImage& picture, const QRect& target);
QImage SurfaceRead(int id);
bool SurfaceDraw(int id, const std::function<void(const QImage& picture)>& draw);
QRect SurfaceTakeChanged(int id);
uint64_t SurfaceChangeCount(int id);
bool SurfaceSetNotify(int id, TSurfaceNotify notify);

}  // namespace video
