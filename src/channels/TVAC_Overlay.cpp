/*
 * Paints a channel's overlay on a picture while a video library is drawing it. OSDDrawCallback
 * enters PaintChannelOSD, which takes the shared canvas, binds it to the drawing context, draws
 * icons, ring bar, text and motion grid in that order, then unbinds and unlocks. The environment,
 * the icon lists and the canvas are module-wide pointers read without a lock; the first two are
 * replaced by storing the new pointer and then waiting until the count of running paints is zero.
 * The software motion detector draws through a small adapter that reaches the same canvas during
 * such a paint.
 */
#include "channels/TVAC_Overlay.h"

#include <algorithm>
#include <thread>

#include "channels/TEventControl.h"
#include "channels/TEventMotionSoft.h"
#include "channels/TFrameBuffer.h"
#include "channels/TVAC_Abstract.h"
#include "channels/mh264_motion.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Neither the environment nor the lists are owned here; whoever installs them keeps them alive
// until they have been replaced.
std::atomic<IOverlayEnvironment*> gEnv{nullptr};
std::atomic<const TStateImageList*> gLists[3] = {nullptr, nullptr, nullptr};
std::mutex gCanvasLock;  // guards replacing the canvas, not drawing on it
std::unique_ptr<TOSDCanvas> gCanvas;
// The same canvas as gCanvas, for painters, which read it without taking gCanvasLock.
std::atomic<TOSDCanvas*> gCanvasPtr{nullptr};
// Paints in progress. A paint counts itself before it reads the environment or the icon
// lists, so whoever replaces them can wait until no paint still uses the old ones.
std::atomic<int> gPainters{0};

// Counting by object lifetime keeps the count right on each early return and when a paint throws.
struct TPainterCount {
    TPainterCount() { gPainters.fetch_add(1); }
    ~TPainterCount() { gPainters.fetch_sub(1); }
};

// A paint that called this would wait for its own count to drop and so hang.
void WaitForPainters() {
    while (gPainters.load() > 0) std::this_thread::yield();
}

int RoundI(double v) { return static_cast<int>(rtl::Round(v)); }

// One icon group of the overlay: which state bits it rotates through and the icon of each.
struct TIconGroup {
    uint32_t Mask;
    int IconOffset;  // icon index = bit number + offset
};
// Bit 0 shows icon 2, since icon 1 stands for a schedule with no bit set. In the groups below, bit
// 8 gives icon 9, bit 16 gives 17 and bit 20 gives 25.
constexpr TIconGroup kSchedule{0x1F, 2};
constexpr TIconGroup kStates{0x3F00, 1};
constexpr TIconGroup kEvents{0x70000, 1};
constexpr TIconGroup kJoystick{0xF00000, 5};

// The bit the group shows in this tick (-1 none): the same as before within one tick, the
// next set bit above the shown one in a new tick (never the shown bit itself again).
int RotateBit(TVAC_Abstract::TOSDIconState& st, uint32_t bits, int32_t tick) {
    // Within a tick the answer stays the same even if the state bits have changed meanwhile.
    if (st.Tick == tick) return st.Bit;
    int found = -1;
    // With bits 8 and 10 set, the ticks show 8, 10, 8 and so on. With bit 8 alone, the search
    // comes back to the shown bit and gives -1, and the next tick starts from bit 0 and finds 8
    // again, so a lone icon blinks.
    for (int k = 1; k <= 32; ++k) {
        const int bit = (st.Bit + k) & 31;
        if (bit == st.Bit) break;
        if (bits & (1u << bit)) {
            found = bit;
            break;
        }
    }
    st.Bit = found;
    st.Tick = tick;
    return found;
}

QColor ColourOfIcon(int index) {
    if (index <= 6) return QColor(0, 160, 0);      // schedule
    if (index <= 14) return QColor(0, 96, 208);    // channel states
    if (index <= 19) return QColor(224, 32, 32);   // events
    return QColor(224, 160, 0);                    // joystick
}

}  // namespace

// --- TStateImageList ---------------------------------------------------------------------

TStateImageList::TStateImageList(int size) : fSize(size) {
    fImages.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        // Image 0 stays transparent, so the list index equals the icon number.
        if (i > 0) {
            QPainter p(&img);
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(ColourOfIcon(i));
            // The half-pixel inset puts the one-pixel outline on pixel centres and inside the
            // image: 0.5 to 15.5 for size 16.
            p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 5.0, size / 5.0);
            QFont f;
            f.setPixelSize(std::max(6, size * 5 / 8));
            f.setBold(true);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString::number(i));
        }
        fImages.push_back(std::move(img));
    }
}

// --- TOSDCanvas --------------------------------------------------------------------------

TOSDCanvas::~TOSDCanvas() { Release(); }

bool TOSDCanvas::TryLock() {
    if (!fLock.try_lock()) return false;
    // The count tells other code that the canvas is held, which a std::mutex cannot be asked. It
    // is raised after locking and lowered before unlocking, so it does not go above 1.
    fLockCount.fetch_add(1);
    return true;
}

void TOSDCanvas::Unlock() {
    fLockCount.fetch_sub(1);
    fLock.unlock();
}

// Whatever was bound before is let go first. On False nothing is bound, and the drawing methods
// then do nothing.
bool TOSDCanvas::Bind(void* DC) {
    Release();
    if (fResolver) {
        QPaintDevice* dev = fResolver(DC);
        if (!dev || !fOwnPainter.begin(dev)) return false;
        fPainter.store(&fOwnPainter);
        return true;
    }
    // The library's own painter, still painting its picture.
    auto* painter = static_cast<QPainter*>(DC);
    if (!painter || !painter->isActive()) return false;
    // Paired with restore() in Release, so pen, brush and font changes do not leak into the
    // library's own drawing.
    painter->save();
    fPainter.store(painter);
    return true;
}

void TOSDCanvas::Release() {
    // The exchange makes a second call harmless, which matters because Bind, the end of a paint
    // and the destructor all call this.
    QPainter* p = fPainter.exchange(nullptr);
    if (!p) return;
    if (p == &fOwnPainter) fOwnPainter.end();
    else p->restore();
}

void TOSDCanvas::DrawIcon(const TStateImageList& list, int x, int y, int index) {
    QPainter* p = fPainter.load();
    // Image() does not check its index, so the range is checked here.
    if (!p || index < 0 || index >= list.Count()) return;
    p->drawImage(x, y, list.Image(index));
}

void TOSDCanvas::FillRect(const TRect& r, QColor color) {
    QPainter* p = fPainter.load();
    if (!p || r.Right <= r.Left || r.Bottom <= r.Top) return;
    p->fillRect(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top), color);
}

void TOSDCanvas::FrameRect(const TRect& r, QColor color) {
    QPainter* p = fPainter.load();
    if (!p || r.Right <= r.Left || r.Bottom <= r.Top) return;
    p->setPen(QPen(color, 1));
    p->setBrush(Qt::NoBrush);
    // A one-pixel pen makes drawRect cover one pixel more than the given size, hence the -1: a
    // rectangle from 0 to 10 paints pixels 0 to 9.
    p->drawRect(QRect(r.Left, r.Top, r.Right - r.Left - 1, r.Bottom - r.Top - 1));
}

void TOSDCanvas::SetFont(const QFont& font, int pixelHeight) {
    QPainter* p = fPainter.load();
    if (!p) return;
    QFont f = font;
    // A height of 0, as a very small view gives, keeps the font's own size, because Qt does not
    // accept a pixel size of 0.
    if (pixelHeight > 0) f.setPixelSize(pixelHeight);
    p->setFont(f);
}

// Measures with the painter's current font, so SetFont has to come first.
int TOSDCanvas::CharWidth(const QString& ch) {
    QPainter* p = fPainter.load();
    return p ? p->fontMetrics().horizontalAdvance(ch) : 0;
}

void TOSDCanvas::TextOut(int x, int y, const QString& ch, QColor color) {
    QPainter* p = fPainter.load();
    if (!p) return;
    p->setPen(color);
    // y is the top of the line while drawText expects the baseline, so the ascent is added.
    p->drawText(x, y + p->fontMetrics().ascent(), ch);
}

// --- Module state ------------------------------------------------------------------------

// Both wait for the paints in progress: the main window and the lists may be freed next.
void SetOverlayEnvironment(IOverlayEnvironment* env) {
    // Stored before waiting: a paint that starts after this reads the new pointer, so the wait
    // covers those that may still hold the old one.
    gEnv.store(env);
    WaitForPainters();
}

void SetStateImageLists(const TStateImageList* l16, const TStateImageList* l24, const TStateImageList* l32) {
    // The three stores are not one step, but a paint loads just one of the lists, so it cannot mix
    // old and new.
    gLists[0].store(l16);
    gLists[1].store(l24);
    gLists[2].store(l32);
    WaitForPainters();
}

void OverlayCanvasCreate(TOSDCanvas::TDCResolver resolver) {
    std::lock_guard<std::mutex> l(gCanvasLock);
    // A canvas that is already there stays, together with its resolver.
    if (gCanvas) return;
    gCanvas = std::make_unique<TOSDCanvas>(resolver);
    gCanvasPtr.store(gCanvas.get());
}

void OverlayCanvasFree() { SetOverlayCanvas(nullptr); }

void SetOverlayCanvas(std::unique_ptr<TOSDCanvas> canvas) {
    std::lock_guard<std::mutex> l(gCanvasLock);
    // Cleared before the wait, so that new paints find no canvas and the old one can become free.
    gCanvasPtr.store(nullptr);
    if (gCanvas) {
        // Wait for a paint in progress to let go before the canvas is freed.
        while (!gCanvas->TryLock()) std::this_thread::yield();
        // Holding the lock once was enough; a mutex must not be destroyed while it is locked.
        gCanvas->Unlock();
    }
    gCanvas = std::move(canvas);
    gCanvasPtr.store(gCanvas.get());
}

TOSDCanvas* GetOverlayCanvas() { return gCanvasPtr.load(); }

QSize TOSDCanvas::BoundSize() const {
    const QPainter* p = fPainter.load();
    const QPaintDevice* dev = p && p->isActive() ? p->device() : nullptr;
    return dev ? QSize(dev->width(), dev->height()) : QSize();
}

namespace {

// Passes the detector's drawing on to the shared canvas. Its lock is separate from that canvas's
// lock, which the surrounding paint already holds and which cannot be taken twice.
class TMotionOverlayCanvas : public TOverlayCanvas {
public:
    QRect ClipRect() const override {
        TOSDCanvas* cv = GetOverlayCanvas();
        return cv ? QRect(QPoint(0, 0), cv->BoundSize()) : QRect();
    }
    void Lock() override { fLock.lock(); }
    void Unlock() override { fLock.unlock(); }
    uint32_t PenColor() const override { return fPen.load(); }
    uint32_t BrushColor() const override { return fBrush.load(); }
    void SetPenColor(uint32_t c) override { fPen.store(c); }
    void SetBrushColor(uint32_t c) override { fBrush.store(c); }
    void FrameRect(const QRect& r) override {
        // Right and bottom are computed from the size because QRect::right() is left + width - 1,
        // while TRect excludes its right edge. The frame takes the brush colour, not the pen's.
        if (TOSDCanvas* cv = Bound())
            cv->FrameRect(TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()},
                          DelphiColor(static_cast<int32_t>(fBrush.load())));
    }
    void SetPixel(int x, int y, uint32_t color) override {
        if (TOSDCanvas* cv = Bound()) cv->FillRect(TRect{x, y, x + 1, y + 1}, DelphiColor(static_cast<int32_t>(color)));
    }

private:
    static TOSDCanvas* Bound() {
        TOSDCanvas* cv = GetOverlayCanvas();
        // A canvas counts as usable while it is held and bound to something with a size; outside a
        // paint this gives nullptr and the drawing calls are dropped.
        return cv && cv->LockCount() > 0 && !cv->BoundSize().isEmpty() ? cv : nullptr;
    }
    std::recursive_mutex fLock;
    std::atomic<uint32_t> fPen{0}, fBrush{0};
};

}  // namespace

TOverlayCanvas* GetMotionOverlayCanvas() {
    // Built on first use and kept until the program ends, so the detector may hold on to the
    // pointer.
    static TMotionOverlayCanvas canvas;
    return &canvas;
}

// --- Painting ----------------------------------------------------------------------------

bool PaintChannelOSD(TVAC_Abstract* Channel, void* DC, bool /*Flag*/) {
    // Declared first and so destroyed last: the count drops after the canvas has been released and
    // unlocked.
    const TPainterCount painting;
    IOverlayEnvironment* env = gEnv.load();
    if (env && !env->ShowChIcon()) return false;
    TOSDCanvas* cv = GetOverlayCanvas();
    if (!cv || !Channel || Channel->fPreviewMode < PREVIEW_ON) return false;
    // The count is tested first because try_lock on a std::mutex that the same thread already
    // holds is undefined.
    if (cv->LockCount() > 0 || !cv->TryLock()) return false;
    // Set up before Bind, so a failed Bind also unlocks. Release comes before Unlock, since after
    // that another thread may bind the canvas.
    struct TUnlock {
        TOSDCanvas* c;
        ~TUnlock() {
            c->Release();
            c->Unlock();
        }
    } unlock{cv};
    if (!cv->Bind(DC)) return false;

    TVAC_Abstract& ch = *Channel;
    const TRect pr = ch.fPreviewRect;
    const TRect R{0, 0, pr.Right - pr.Left, pr.Bottom - pr.Top};
    int textX = 4;
    // With the extra 1, a rectangle 511 wide still gets the first list, and 512 to 1023 wide gets
    // the second.
    const int width = R.Right - R.Left + 1;
    const TStateImageList* list;
    int scale = 1;
    if (width <= 512) {
        list = gLists[0].load();
    } else if (width > 1024) {
        list = gLists[2].load();
        scale = 2;
    } else {
        list = gLists[1].load();
    }
    const uint32_t options = ch.fOSDOptions;
    const uint32_t state = ch.State();
    const int32_t tick = static_cast<int32_t>(env ? env->OverlayTick() : 0);
    const int w = list ? list->Width() : 0;

    if (list && (options & OSD_ICONS)) {
        // Icons run from right to left with 2 pixels between them: at width 400 with 16 pixel
        // icons they start at 382, then 364. A group with nothing to show takes no place.
        int boxLeft = R.Right - w - 2;
        auto draw = [&](int index) {
            cv->DrawIcon(*list, boxLeft, 1, index);
            boxLeft -= w + 2;
        };
        if ((options & OSD_SCHEDULE_ICON) && ch.fSchedule) {
            const int b = RotateBit(ch.fOSDIcons[0], state & kSchedule.Mask, tick);
            draw(b < 0 ? 1 : b + kSchedule.IconOffset);
        }
        if (options & OSD_STATE_ICONS) {
            const int b = RotateBit(ch.fOSDIcons[1], state & kStates.Mask, tick);
            if (b >= 0) draw(b + kStates.IconOffset);
        }
        if (options & OSD_EVENT_ICON) {
            const int b = RotateBit(ch.fOSDIcons[2], state & kEvents.Mask, tick);
            if (b >= 0) draw(b + kEvents.IconOffset);
        }
        if (options & OSD_JOYSTICK_ICON) {
            const int b = RotateBit(ch.fOSDIcons[3], state & kJoystick.Mask, tick);
            if (b >= 0) {
                cv->DrawIcon(*list, 2, 1, b + kJoystick.IconOffset);
                // The text moves clear of the joystick icon, to x = 22 with 16 pixel icons.
                textX = 2 + w + 4;
            }
        }
    }

    if ((options & OSD_RING_BAR) && ch.GetScheduleFlags() != 0 && ch.fFrameBuffer && ch.fFrameBuffer->Size() > 0) {
        TFrameBuffer& fb = *ch.fFrameBuffer;
        const int64_t size = fb.Size();
        const int x0 = R.Right - 3 * (w + 2), x1 = R.Right - 2;
        const int64_t span = std::max(0, x1 - x0);
        // The clamp keeps both marks inside the bar, and the size check above keeps the divisions
        // below from dividing by zero.
        const int64_t head = std::clamp<int64_t>(fb.Head(), 0, size), tail = std::clamp<int64_t>(fb.Tail(), 0, size);
        int xh = x0 + static_cast<int>(head * span / size);
        const int xt = x0 + static_cast<int>(tail * span / size);
        // Head and tail that differ but fall on the same pixel are set one apart, so a nearly
        // empty ring does not look the same as an empty one.
        if (head != tail && xh == xt) xh = xt + 1 <= x1 ? xt + 1 : xt - 1;
        cv->FillRect(TRect{x0, 0, x1, 2}, Qt::white);
        // With the bar from 346 to 398 and size 1000, tail 250 and head 500 paint 359 to 372. When
        // the data wraps, as with tail 900 and head 100, two pieces are painted: 346 to 351 and
        // 392 to 398.
        if (head > tail) {
            cv->FillRect(TRect{xt, 0, xh, 2}, Qt::red);
        } else if (head < tail) {
            cv->FillRect(TRect{x0, 0, xh, 2}, Qt::red);
            cv->FillRect(TRect{xt, 0, x1, 2}, Qt::red);
        }
    }

    // The main thread may replace the text meanwhile: paint from a copy.
    const std::string osdText = ch.OSDTextCopy();
    if (!osdText.empty()) {
        // The picture height holds 25 lines: 576 gives a step of 23 and a font of 18 pixels. The
        // shadow below needs a font of at least 8, so a height of 250 or more.
        const int step = (pr.Bottom - pr.Top) / 25;
        const int fontHeight = step * 4 / 5;
        cv->SetFont(env ? env->OSDFont() : QFont(), fontHeight);
        const QColor shadow = env ? DelphiColor(env->ShadowColor()) : QColor(Qt::black);
        const QColor text = env ? DelphiColor(env->TextColor()) : QColor(Qt::white);
        const QString all = QString::fromUtf8(osdText.data(), static_cast<qsizetype>(osdText.size()));
        int line = 0;
        for (const QString& ln : all.split(QLatin1Char('\n'))) {
            int x = textX;
            const int y = line * step;
            for (qsizetype i = 0; i < ln.size(); ++i) {
                // Keep a surrogate pair together as one character.
                const qsizetype n = (ln.at(i).isHighSurrogate() && i + 1 < ln.size()) ? 2 : 1;
                const QString c = ln.mid(i, n);
                // The loop adds the last 1 itself, so a pair moves i on by 2 in all.
                i += n - 1;
                if (fontHeight > 7) cv->TextOut(x + 1, y + 1, c, shadow);
                cv->TextOut(x, y, c, text);
                x += cv->CharWidth(c) + 1;
            }
            ++line;
        }
    }

    if (options & (OSD_GRID_LINES | OSD_DETECTION_AREA | OSD_MOTION_SOFT)) {
        const bool soft = (options & OSD_MOTION_SOFT) != 0;
        int cols = 0, rows = 0;
        if (soft) {
            // The detector lives in the decoder port: it is used only while the port is held,
            // since the main thread may disable the source (and free the port) meanwhile.
            if (ch.fMotionSoft)
                ch.fMotionSoft->WithDetector([](TMotionDetector& det) {
                    // The detector paints its own grid here. cols and rows stay 0 in this case, so
                    // the board grid below is skipped.
                    if (det.Columns() > 0 && det.Rows() > 0) det.TryDrawOverlay();
                });
        } else if (ch.fMotion) {
            cols = ch.fMotion->fColumns;
            rows = ch.fMotion->fRows;
        }
        if (cols > 0 && rows > 0) {
            // Cell sizes stay fractional and only the edges are rounded, so neighbouring cells
            // meet and no error builds up across the picture.
            const double cw = double(R.Right - R.Left) / cols, chh = double(R.Bottom - R.Top) / rows;
            if ((options & OSD_GRID_LINES) && !soft) {
                cv->FrameRect(R, Qt::gray);
                // Framing every second column is enough, as the sides of two frames also bound the
                // column between them.
                for (int u = 0; u < cols; u += 2)
                    cv->FrameRect(TRect{RoundI(u * cw), 0, RoundI((u + 1) * cw), R.Bottom}, Qt::gray);
                for (int i = 0; i < rows; i += 2)
                    cv->FrameRect(TRect{0, RoundI(i * chh), R.Right, RoundI((i + 1) * chh)}, Qt::gray);
            }
            if ((options & OSD_DETECTION_AREA) && !soft) {
                // A row's mask has 64 bits, and shifting by 64 or more would be undefined.
                const int rmax = std::min(rows, 64), cmax = std::min(cols, 64);
                for (int i = 0; i < rmax; ++i) {
                    const uint64_t mask = ch.fMotion->fAreaMask[static_cast<size_t>(i)];
                    for (int u = 0; u < cmax; ++u) {
                        // The left and top edges are moved in by scale, 1 pixel or 2 on the widest
                        // views, which sets the frames of adjoining cells apart.
                        const TRect c{scale + RoundI(u * cw), scale + RoundI(i * chh), RoundI((u + 1) * cw),
                                      RoundI((i + 1) * chh)};
                        if (mask & (uint64_t(1) << u))
                            cv->FrameRect(c, Qt::green);
                        else
                            cv->FillRect(TRect{c.Left + 1, c.Top + 1, c.Right - 1, c.Bottom - 1}, QColor(192, 192, 192));
                    }
                }
            }
        }
    }
    return list != nullptr;
}

void OSDDrawCallback(int, void* dc, void* user) {
    try {
        // user must have been registered as a TVAC_Abstract pointer, because the cast back from
        // void* does not adjust the address.
        if (GetOverlayCanvas()) PaintChannelOSD(static_cast<TVAC_Abstract*>(user), dc, false);
    } catch (...) {
        // A draw callback never lets an exception into the driver.
    }
}

// --- Channel operation -------------------------------------------------------------------

void TVAC_Abstract::SetOSDText(const std::string& Text) {
    std::string t = Text;
    std::replace(t.begin(), t.end(), '\r', '\n');
    size_t len;
    // Each "\r\n" has become "\n\n" and shrinks to one "\n", so blank lines vanish as well:
    // "A\r\n\r\nB" ends as "A\nB".
    do {
        len = t.size();
        for (size_t p; (p = t.find("\n\n")) != std::string::npos;) t.replace(p, 2, "\n");
    } while (t.size() != len);
    // The text is prepared before locking, so a paint copying the old text waits for no more than
    // the move.
    std::lock_guard<std::mutex> l(fOSDTextLock);
    fOSDText = std::move(t);
}

std::string TVAC_Abstract::OSDTextCopy() const {
    std::lock_guard<std::mutex> l(fOSDTextLock);
    return fOSDText;
}
