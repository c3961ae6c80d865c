/*
 * Keeps pictures in a process-wide registry of numbered slots that several threads may paint and
 * read. The handle functions at the end look a surface up under the registry lock, then work on it
 * through a shared pointer with that lock already released. A painting method changes the picture,
 * the changed rectangle and the counter together under fLock, then calls Changed, which runs the
 * listener with fLock free. Where both of a surface's locks are needed, fNotifyLock is taken
 * before fLock.
 */
#include "platform/video/TVideoSurface.h"

#include <QPainter>

#include <map>
#include <utility>

namespace video {

namespace {
std::mutex gRegistryLock;
std::map<int, std::shared_ptr<TVideoSurface>> gSurfaces;
int gNextId = 1;
}  // namespace

TVideoSurface::TVideoSurface(int id, int width, int height) : fId(id) {
    if (width > 0 && height > 0) {
        fPicture = QImage(width, height, QImage::Format_RGB32);
        fPicture.fill(0xFF000000u);
    }
}

int TVideoSurface::Create(int width, int height) {
    std::lock_guard<std::mutex> l(gRegistryLock);
    // The lock covers the counter as well as the map, so two threads creating at once get
    // different ids.
    int id = gNextId++;
    gSurfaces[id] = std::make_shared<TVideoSurface>(id, width, height);
    return id;
}

bool TVideoSurface::Destroy(int id) {
    std::shared_ptr<TVideoSurface> gone;  // released outside the registry lock
    {
        std::lock_guard<std::mutex> l(gRegistryLock);
        auto it = gSurfaces.find(id);
        if (it == gSurfaces.end()) return false;
        gone = std::move(it->second);
        gSurfaces.erase(it);
    }
    // A painter still holding the surface must not reach a listener whose owner is going.
    gone->SetNotify(nullptr);
    return true;
}

std::shared_ptr<TVideoSurface> TVideoSurface::Find(int id) {
    std::lock_guard<std::mutex> l(gRegistryLock);
    auto it = gSurfaces.find(id);
    return it == gSurfaces.end() ? nullptr : it->second;
}

int TVideoSurface::Count() {
    std::lock_guard<std::mutex> l(gRegistryLock);
    return static_cast<int>(gSurfaces.size());
}

void TVideoSurface::Paint(const QImage& picture) {
    // Converted before locking, so readers wait only for the move. A null picture stays null and
    // empties the surface; PaintRect and Fill then do nothing until Paint or SetSize gives it a
    // picture again.
    QImage copy = picture.convertToFormat(QImage::Format_RGB32);
    {
        std::lock_guard<std::mutex> l(fLock);
        fPicture = std::move(copy);
        fChanged = fPicture.rect();
        ++fChanges;
    }
    Changed();
}

void TVideoSurface::PaintRect(const QImage& picture, const QRect& target) {
    {
        std::lock_guard<std::mutex> l(fLock);
        if (fPicture.isNull() || picture.isNull() || !target.isValid()) return;
        QPainter p(&fPicture);
        p.setClipRect(fPicture.rect());
        p.drawImage(target, picture);
        p.end();
        // Only the part inside the picture counts: on a 100 x 100 picture a 40 x 40 target at
        // 80,80 adds 20 x 20 at 80,80. The union is one bounding rectangle, so it can also cover
        // unchanged pixels between two paints.
        fChanged = fChanged.united(target.intersected(fPicture.rect()));
        ++fChanges;
    }
    Changed();
}

void TVideoSurface::Fill(uint32_t argb) {
    {
        std::lock_guard<std::mutex> l(fLock);
        if (fPicture.isNull()) return;
        fPicture.fill(argb);
        fChanged = fPicture.rect();
        ++fChanges;
    }
    Changed();
}

void TVideoSurface::SetSize(const QSize& size) {
    {
        std::lock_guard<std::mutex> l(fLock);
        if (size.isEmpty() || size == fPicture.size()) return;
        if (fPicture.isNull()) {
            fPicture = QImage(size, QImage::Format_RGB32);
            fPicture.fill(0xFF000000u);
        } else {
            fPicture = fPicture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        }
        fChanged = fPicture.rect();
        ++fChanges;
    }
    Changed();
}

QImage TVideoSurface::Read() const {
    std::lock_guard<std::mutex> l(fLock);
    return fPicture.copy();
}

// fLock is not recursive, so draw must not call Read, Size or another locking method of this
// surface either.
void TVideoSurface::Draw(const std::function<void(const QImage& picture)>& draw) const {
    std::lock_guard<std::mutex> l(fLock);
    draw(fPicture);
}

QRect TVideoSurface::TakeChanged() {
    std::lock_guard<std::mutex> l(fLock);
    return std::exchange(fChanged, QRect());
}

QSize TVideoSurface::Size() const {
    std::lock_guard<std::mutex> l(fLock);
    return fPicture.size();
}

uint64_t TVideoSurface::ChangeCount() const {
    std::lock_guard<std::mutex> l(fLock);
    return fChanges;
}

void TVideoSurface::SetNotify(TSurfaceNotify notify) {
    TSurfaceNotify old;  // released outside both locks
    // Waits out a call running on another thread. A listener replacing itself gets through because
    // the lock is recursive, and Changed runs its own copy, which outlives the swap.
    std::lock_guard<std::recursive_mutex> n(fNotifyLock);
    std::lock_guard<std::mutex> l(fLock);
    old = std::move(fNotify);
    fNotify = std::move(notify);
}

void TVideoSurface::Changed() {
    TSurfaceNotify notify;
    uint64_t count;
    std::lock_guard<std::recursive_mutex> n(fNotifyLock);
    {
        std::lock_guard<std::mutex> l(fLock);
        notify = fNotify;
        // Read after the painter has let go of fLock, so it may include later paints: if two
        // threads make the first two paints before either gets here, both calls report 2.
        count = fChanges;
    }
    if (notify) {
        try {
            notify(fId, count);
        } catch (...) {
            // A listener's failure must not reach the painting library's thread.
        }
    }
}

bool SurfacePaint(int id, const QImage& picture) {
    auto s = TVideoSurface::Find(id);
    if (!s) return false;
    s->Paint(picture);
    return true;
}

bool SurfacePaintRect(int id, const QImage& picture, const QRect& target) {
    auto s = TVideoSurface::Find(id);
    if (!s) return false;
    s->PaintRect(picture, target);
    return true;
}

QImage SurfaceRead(int id) {
    auto s = TVideoSurface::Find(id);
    return s ? s->Read() : QImage();
}

bool SurfaceDraw(int id, const std::function<void(const QImage& picture)>& draw) {
    auto s = TVideoSurface::Find(id);
    if (!s) return false;
    s->Draw(draw);
    return true;
}

QRect SurfaceTakeChanged(int id) {
    auto s = TVideoSurface::Find(id);
    return s ? s->TakeChanged() : QRect();
}

uint64_t SurfaceChangeCount(int id) {
    auto s = TVideoSurface::Find(id);
    return s ? s->ChangeCount() : 0;
}

bool SurfaceSetNotify(int id, TSurfaceNotify notify) {
    auto s = TVideoSurface::Find(id);
    if (!s) return false;
    s->SetNotify(std::move(notify));
    return true;
}

}  // namespace video
