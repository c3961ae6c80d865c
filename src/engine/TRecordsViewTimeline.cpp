// TRecordsView: the period and the shown range, zoom and scroll, the selection, the cursor,
// the time line painting, the time texts, and the panels' layout and mouse handling.
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "core/TSkinFace.h"
#include "engine/RecordsViewTime.h"
#include "engine/TRecordsView.h"
#include "engine/TScreenDevision.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

using namespace rtl;
using namespace recview;

namespace {

// Platform colours hold red in the low byte.
QColor Col(int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Draws a border one pixel wide that lies wholly inside the rectangle, since right() and bottom()
// of a QRect are its last pixels and not the ones after them.
void FrameRect(QPainter& p, const QRect& r, const QColor& c) {
    if (r.width() <= 0 || r.height() <= 0) return;
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), c);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), c);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), c);
}

constexpr int64_t kSecond = 1000;
// Height of the strip for the time texts; the channel rows begin directly below it.
constexpr int kMarksTop = 16;

}  // namespace

// --- Period, range, selection, cursor ---------------------------------------------------------

bool TRecordsView::SetPeriod(TDateTime From, TDateTime To) {
    const int64_t f = Ms(From), t = Ms(To);
    if (f >= t) {
        fPlayState = rvNoRecords;
        return false;
    }
    // A different period drops the channels, last slot first; setting the same period again keeps
    // them but still resets everything below.
    if (f != Ms(fFrom) || t != Ms(fTo)) {
        while (fCount > 0) RemoveChannel((*fChannelRec)[static_cast<size_t>(fCount - 1)].Channel);
        ArrangePanels();
    }
    fFrom = Dt(f);
    fTo = Dt(t);
    // The extent of the records starts out reversed, which means empty: Zoom uses it only when
    // fFirstBegin lies before fLastEnd.
    fFirstBegin = fTo;
    fLastEnd = fFrom;
    fViewStart = fFrom;
    fViewEnd = fTo;
    // The middle is counted in whole seconds from the start: a period of 10500 ms puts the cursor
    // 5000 ms after From.
    fCursor = Dt(f + ((t - f) / kSecond / 2) * kSecond);
    // Two equal times one second before the period stand for no selection; HasSelection rejects
    // them on both counts.
    fSelBegin = fSelEnd = Dt(f - kSecond);
    fPlayState = rvNoRecords;
    SetTimerEnabled(false);
    return true;
}

// The end comes first in the parameter list. Both times are cut to the period, and if nothing is
// left between them the whole period is shown and false is returned.
bool TRecordsView::SetViewRange(TDateTime End, TDateTime Start) {
    const int64_t from = Ms(fFrom), to = Ms(fTo);
    const int64_t s = std::clamp(Ms(Start), from, to), e = std::clamp(Ms(End), from, to);
    if (s < e) {
        fViewStart = Dt(s);
        fViewEnd = Dt(e);
    } else {
        fViewStart = fFrom;
        fViewEnd = fTo;
    }
    return s < e;
}

// A positive Percent narrows the shown range, a negative one widens it. A selection or the extent
// of the records takes precedence where it fits; otherwise the range changes around the cursor.
// Returns whether the range is different afterwards.
bool TRecordsView::Zoom(int32_t Percent) {
    const int64_t vs = Ms(fViewStart), ve = Ms(fViewEnd);
    const int64_t sb = Ms(fSelBegin), se = Ms(fSelEnd);
    const bool in = Percent >= 1;
    // A selection of more than 59 s becomes the range when zooming in from a view that contains
    // it, or when zooming out from a view inside it.
    if (HasSelection() && se - sb > 59 * kSecond &&
        ((in && sb >= vs && se <= ve) || (!in && sb <= vs && se >= ve))) {
        SetViewRange(fSelEnd, fSelBegin);
        fCursor = Dt(sb + (se - sb) / 2);
    } else if (in && vs == Ms(fFrom) && ve == Ms(fTo) && Ms(fFirstBegin) < Ms(fLastEnd)) {
        SetViewRange(fLastEnd, fFirstBegin);
        fCursor = Dt(Ms(fViewStart) + (Ms(fViewEnd) - Ms(fViewStart)) / 2);
        // With the whole period shown, zooming in goes to the extent of the records and then
        // widens it as a margin: 1000 s at 20 percent gain 100 s on each side. The sign is now
        // negative, so this branch is not entered again.
        Zoom(-Percent);
    } else {
        const int64_t span = (ve - vs) / kSecond;
        const int64_t c = Ms(fCursor);
        int64_t left = span, right = span;
        // Each side shrinks in proportion to its distance from the cursor, so the cursor keeps its
        // place on the bar. For 0 to 1000 s with the cursor at 400 s, 20 percent gives 80 to 880
        // s, where the cursor is still at 40 percent.
        if (c >= vs && c <= ve) {
            left = (c - vs) / kSecond;
            right = span - left;
        }
        SetViewRange(Dt(ve - right * Percent / 100 * kSecond), Dt(vs + left * Percent / 100 * kSecond));
    }
    const bool changed = Ms(fViewStart) != vs || Ms(fViewEnd) != ve;
    if (changed) PaintTimeline();
    return changed;
}

// Moves the range by a percentage of its own length, back in time for a negative value: 10 percent
// of 3600 s is 360 s. A range shorter than a second cannot be scrolled and gives false.
bool TRecordsView::Scroll(int32_t Percent) {
    const int64_t vs = Ms(fViewStart), ve = Ms(fViewEnd);
    const int64_t span = (ve - vs) / kSecond;
    if (span == 0) return false;
    const int64_t shift = int64_t(Percent) * span / 100 * kSecond;
    int64_t s = vs + shift, e = ve + shift;
    // At either border the range stops with its length kept, counted in whole seconds, instead of
    // being cut shorter by SetViewRange.
    if (s < Ms(fFrom)) {
        s = Ms(fFrom);
        e = s + span * kSecond;
    }
    if (e > Ms(fTo)) {
        e = Ms(fTo);
        s = e - span * kSecond;
    }
    const bool ok = SetViewRange(Dt(e), Dt(s));
    PaintTimeline();
    return ok;
}

void TRecordsView::SetCursorTime(TDateTime Time) {
    const int64_t t = std::clamp(Ms(Time), Ms(fFrom), Ms(fTo));
    // An unchanged time returns early and saves a repaint.
    if (t == Ms(fCursor)) return;
    fCursor = Dt(t);
    PaintTimeline();
}

// Both ends start at the same time, which HasSelection does not yet count as a selection;
// ExtendSelection pulls them apart.
void TRecordsView::StartSelection(TDateTime Time) {
    fSelBegin = fSelEnd = Time;
    PaintTimeline();
}

void TRecordsView::ExtendSelection(TDateTime Time) {
    const int64_t t = std::clamp(Ms(Time), Ms(fFrom), Ms(fTo));
    const int64_t b = Ms(fSelBegin), e = Ms(fSelEnd);
    // The nearer end moves, and the later one on a tie. With 10 to 20 selected, time 12 moves the
    // begin to 12. Right after StartSelection at 10, time 5 moves the end, and the swap below
    // turns the pair into 5 to 10.
    if (std::llabs(t - b) < std::llabs(t - e)) fSelBegin = Dt(t);
    else fSelEnd = Dt(t);
    if (Ms(fSelBegin) > Ms(fSelEnd)) std::swap(fSelBegin, fSelEnd);
    PaintTimeline();
}

// Both ends have to lie inside the period, so the mark one second before its start does not count
// as a selection.
bool TRecordsView::HasSelection() const {
    const int64_t b = Ms(fSelBegin), e = Ms(fSelEnd), from = Ms(fFrom), to = Ms(fTo);
    return b != e && b >= from && b <= to && e >= from && e <= to;
}

// Maps an image column back to a time, the inverse of the mapping PaintTimeline draws with. It
// depends on fLabelWidth from the last paint and returns a time one second before the period when
// X is not on the bar.
TDateTime TRecordsView::TimeAtPosition(int X) const {
    const TDateTime none = Dt(Ms(fFrom) - kSecond);
    // No bar to map onto: an image no wider than the label column and two pixels.
    if (!fImage || X < fLabelWidth || fImage->width() <= fLabelWidth + 2) return none;
    const int64_t range = Ms(fViewEnd) - Ms(fViewStart);
    // The divisor equals the bar width used for painting, so the first bar column gives fViewStart
    // and the last image column gives fViewEnd.
    int64_t t = Ms(fViewStart) + RoundDiv(range * (X - fLabelWidth), fImage->width() - fLabelWidth - 1);
    int64_t msPart = t % kSecond;
    // In C++ the remainder of a negative time is negative, so it is brought into 0 to 999 first.
    if (msPart < 0) msPart += kSecond;
    // Past the half second the time moves on by 500 ms: 12700 becomes 13200, whose whole-second
    // part is the nearest second. The fraction itself is not removed.
    if (msPart > 500) t += 500;
    return Dt(t);
}

// The size of Precision picks the smallest unit shown: up to 1 hours, 2 minutes, 3 seconds, above
// that milliseconds. A negative value puts the date in front and the time in brackets.
void TRecordsView::FormatTime(int32_t Precision, bool Nearest, std::string& Text, TDateTime Time) {
    const int p = std::abs(Precision);
    int64_t t = Ms(Time);
    int y, mo, d, h, n, s, ms;
    DecodeDateTime(Dt(t), y, mo, d, h, n, s, ms);
    // Rounding adds one whole unit and lets the smaller fields drop out: 10:59:40 at precision 2
    // becomes 11:00:40 and prints as 11:00. Decoding again carries the change into the hour and
    // the date.
    if (Nearest) {
        if (p <= 1 && n >= 30) t += 3600 * kSecond;
        else if (p == 2 && s >= 30) t += 60 * kSecond;
        else if (p == 3 && ms >= 500) t += kSecond;
        DecodeDateTime(Dt(t), y, mo, d, h, n, s, ms);
    }
    std::string time;
    if (p <= 1) time = Format("%d", h);
    else if (p == 2) time = Format("%d:%.2d", h, n);
    else if (p == 3) time = Format("%d:%.2d:%.2d", h, n, s);
    else time = Format("%d:%.2d:%.2d.%.3d", h, n, s, ms);
    Text = Precision < 0 ? Format("%.4d-%.2d-%.2d (%s)", y, mo, d, time) : time;
}

std::string TRecordsView::FormatTime(int32_t Precision, bool Nearest, TDateTime Time) {
    std::string s;
    FormatTime(Precision, Nearest, s, Time);
    return s;
}

// --- Time line ---------------------------------------------------------------------------------

void TRecordsView::SetTimelineImage(QImage* Image) {
    // A null pointer is accepted and detaches the image; an image object without pixels is
    // refused.
    if (Image && Image->isNull()) throw Exception("Record view class: Need bitmap assigment");
    // The previous image is cleared before it is let go, so it still has to exist at this point.
    if (fImage && fImage != Image) fImage->fill(Col(fSkin ? fSkin->CamWindowPColor : 0));
    fImage = Image;
    // PaintTimeline inverts the selection by writing 32 bits per pixel, so other formats are
    // converted. The conversion replaces the contents of the caller's own image.
    if (fImage && fImage->format() != QImage::Format_RGB32 && fImage->format() != QImage::Format_ARGB32 &&
        fImage->format() != QImage::Format_ARGB32_Premultiplied)
        *fImage = fImage->convertToFormat(QImage::Format_RGB32);
}

void TRecordsView::PaintTimeline() {
    if (!fImage || fImage->isNull()) return;
    const int W = fImage->width(), H = fImage->height();

    // 1. While playing the range follows the cursor.
    if (fPlayState == rvPlaying) {
        int64_t vs = Ms(fViewStart), ve = Ms(fViewEnd);
        const int64_t c = Ms(fCursor);
        const int64_t d = c - Ms(fCursorPaint);
        const int bar = std::max(1, W - fLabelWidth);
        const int64_t msPerPixel = (ve - vs) / bar;
        // The range shifts with the cursor once it has moved by a pixel or by more than 99 ms;
        // smaller moves let the cursor drift to the right within the range.
        if (d >= msPerPixel || std::llabs(d) > 99) {
            vs += d;
            ve += d;
        }
        const int64_t span = (ve - vs) / kSecond * kSecond;
        // The cursor keeps at least 5 s to the right edge and, by the next rule, an eighth of the
        // range to the left edge: 10 s for a range of 80 s. The left rule runs last and wins when
        // a short range cannot satisfy both.
        if (c > ve - 5 * kSecond) {
            ve = c + 5 * kSecond;
            vs = ve - span;
        }
        if (c < vs + span / 8) {
            vs = c - span / 8;
            ve = vs + span;
        }
        SetViewRange(Dt(ve), Dt(vs));
        // PlayTick compares this with the cursor to decide whether a repaint is due, and the next
        // paint measures its shift from it.
        fCursorPaint = fCursor;
    }

    const QColor back = Col(fSkin ? fSkin->CamWindowPColor : 0);
    const QColor frame = Col(fSkin ? fSkin->CamWindowBColor : 0);
    const QColor active = Col(fSkin ? fSkin->CamWindowBAColor : 0);
    const QColor even = Col(fSkin ? fSkin->PlayClrEvenLine : 0);
    const QColor odd = Col(fSkin ? fSkin->PlayClrOddLine : 0);
    const QColor textColour = Col(fSkin ? fSkin->PlayClrText : 0);
    // Returns false for an unknown kind or without a skin; the record is then not drawn.
    auto kindColour = [&](uint16_t kind, QColor& c) {
        if (!fSkin) return false;
        switch (kind) {
            case rkAlarm: c = Col(fSkin->PlayClrRecAlarm); return true;
            case rkMotion: c = Col(fSkin->PlayClrRecMotion); return true;
            case rkContinuous: c = Col(fSkin->PlayClrRecCont); return true;
            case rkManual: c = Col(fSkin->PlayClrRecManual); return true;
            default: return false;
        }
    };

    // 2. Background and font.
    fImage->fill(back);
    QPainter p(fImage);
    QFont rowFont = fFont;
    p.setPen(textColour);

    const int64_t vs = Ms(fViewStart), ve = Ms(fViewEnd);
    const int64_t spanMs = ve - vs;
    const int barLeft = [&] {
        // 3. Rows and the label column.
        if (fCount == 0) return fLabelWidth = 5;
        // The rows share the height below the marks: 116 pixels and 4 channels give (116 - 16) / 4
        // = 25 per row. A font too tall for its row is reduced to the row height less 3 pixels,
        // and to no less than one.
        const int rowH = (H - kMarksTop) / fCount;
        if (QFontMetrics(rowFont).height() > rowH - 3) rowFont.setPixelSize(std::max(1, rowH - 3));
        const QFontMetrics fm(rowFont);
        int widest = 0;
        for (int s = 0; s < fCount; ++s)
            widest = std::max(widest, fm.horizontalAdvance(QString::fromStdString((*fChannelRec)[static_cast<size_t>(s)].Caption)));
        return fLabelWidth = widest + 5;
    }();
    const int barW = W - 1 - barLeft;
    // fViewStart maps to barLeft and fViewEnd to the last image column. The division needs a range
    // that is not empty, so callers test spanMs first.
    auto X = [&](int64_t t) { return barLeft + static_cast<int>(RoundDiv(int64_t(barW) * (t - vs), spanMs)); };

    // 4. Rows and their records.
    if (fCount > 0 && spanMs > 0) {
        const int rowH = (H - kMarksTop) / fCount;
        p.setFont(rowFont);
        for (int s = 0; s < fCount; ++s) {
            // Sorting has to come before the time arrays are used, since the binary search below
            // relies on their order.
            SortRecords(s);
            const TDayRecInfo& r = (*fChannelRec)[static_cast<size_t>(s)];
            const int y = kMarksTop + s * rowH;
            const QColor line = (s & 1) ? odd : even, other = (s & 1) ? even : odd;
            p.fillRect(QRect(barLeft, y, W - 1 - barLeft, rowH), r.Channel == fActive ? active : line);
            p.fillRect(QRect(1, y, barLeft - 2, rowH), other);
            p.setPen(textColour);
            p.drawText(QRect(2, y + 1, barLeft - 3, rowH - 1), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(r.Caption));
            const int top = rowH > 5 ? y + 1 : y, height = rowH > 5 ? rowH - 2 : rowH;
            // The shown records: ends are in order once sorted, so the first one is found by
            // a binary search. Records of one kind with less than a pixel between them are
            // one run, drawn once: a pixel is painted once however many records it holds.
            const TSlotTimes& tm = SlotTimes(s);
            const int64_t* begins = tm.BeginMs.data();
            const int64_t* ends = tm.EndMs.data();
            const uint16_t* kinds = tm.Kind.data();
            const int n = r.Count;
            // Finds the first record that ends at or after the start of the range, so a long list
            // costs little when only its tail is shown.
            int i = static_cast<int>(std::lower_bound(ends, ends + n, vs) - ends);
            const double scale = double(barW) / double(spanMs);
            const int64_t msPerPixel = std::max<int64_t>(1, spanMs / std::max(barW, 1));
            // Pixels of times at or after the range start: a multiplication per run.
            auto Xr = [&](int64_t t) { return barLeft + static_cast<int>(double(t - vs) * scale + 0.5); };
            QColor runColour;
            uint16_t runKind = 0;
            int64_t runBegin = 0, runEnd = 0;
            bool running = false;
            auto flush = [&] {
                if (!running) return;
                const int x1 = Xr(std::max(runBegin, vs));
                // A run is at least one pixel wide, so a very short record stays visible at any
                // zoom.
                const int x2 = std::max(Xr(std::min(runEnd, ve)), x1 + 1);
                p.fillRect(QRect(x1, top, x2 - x1, height), runColour);
                running = false;
            };
            for (; i < n && begins[i] <= ve; ++i) {
                const uint16_t kind = kinds[i];
                // With 1000 pixels for one hour a pixel is 3600 ms, so two records of one kind
                // with a gap of 3 s are joined, while a gap of 4 s starts a new run.
                if (running && kind == runKind && begins[i] - runEnd <= msPerPixel) {
                    runEnd = std::max(runEnd, ends[i]);
                    continue;
                }
                QColor c;
                // A record without a colour is skipped and does not end the current run.
                if (!kindColour(kind, c)) continue;
                flush();
                runColour = c;
                runKind = kind;
                runBegin = begins[i];
                runEnd = ends[i];
                running = true;
            }
            flush();
        }
    }

    // 5. Time marks.
    int precision = 1;
    p.setFont(fFont);
    if (W - barLeft > 0 && spanMs > 0) {
        const QFontMetrics fm(fFont);
        const int64_t span = spanMs / kSecond;
        const TDateTime lastInstant = Dt(Ms(DateOf(fViewStart)) + 86400 * kSecond - 1);
        // Tells how many seconds of the range a time text covers, measured with the last moment of
        // the day and one extra character as spacing.
        auto measure = [&](int prec) {
            return int64_t(fm.horizontalAdvance(QString::fromStdString(FormatTime(prec, false, lastInstant) + "_"))) * span /
                   (W - barLeft);
        };
        // The hour text is tried first, then finer ones while the result is still small. The step
        // is the next listed size above it, so texts do not overlap: a 40 pixel text on 1000
        // pixels for one hour covers 144 s, which gives marks 300 s apart.
        int64_t s = measure(1);
        if (s < 3600) s = measure(2);
        if (s < 60) s = measure(3);
        int64_t step;
        if (s <= 14) step = 15, precision = 3;
        else if (s <= 29) step = 30, precision = 3;
        else if (s <= 59) step = 60, precision = 2;
        else if (s <= 299) step = 300, precision = 2;
        else if (s <= 599) step = 600, precision = 2;
        else if (s <= 899) step = 900, precision = 2;
        else if (s <= 1799) step = 1800, precision = 2;
        else if (s <= 3599) step = 3600, precision = 1;
        else step = 7200, precision = 1;
        const int64_t stepMs = step * kSecond;
        const int64_t day = 86400 * kSecond;
        int64_t tod = vs % day;
        if (tod < 0) tod += day;
        // The first mark is the range start rounded up to a multiple of the step since midnight:
        // from 10:07 with a step of 15 minutes it is 10:15. Marks therefore stay on round times
        // while the range scrolls.
        for (int64_t m = vs - tod + (tod + stepMs - 1) / stepMs * stepMs; m <= ve; m += stepMs) {
            const int x = X(m);
            p.fillRect(QRect(x, kMarksTop, 1, H - kMarksTop), textColour);
            const QString text = QString::fromStdString(FormatTime(precision, false, Dt(m)));
            const int tw = fm.horizontalAdvance(text);
            const QRect box(x - tw / 2, 0, tw, kMarksTop);
            p.fillRect(box, back);
            p.setPen(textColour);
            p.drawText(box, Qt::AlignCenter, text);
        }
    }
    // Painting has to end here, because the pixels are written directly next and a second painter
    // is opened on the same image for the cursor.
    p.end();

    // 6. The selection, inverted.
    if (HasSelection() && spanMs > 0) {
        const int64_t b = std::max(Ms(fSelBegin), vs), e = std::min(Ms(fSelEnd), ve);
        if (b <= e) {
            // The selection is at least one pixel wide, and its columns are cut to the image so
            // the loop below does not write outside a line.
            const int x1 = std::clamp(X(b), 0, W), x2 = std::clamp(std::max(X(e), X(b) + 1), 0, W);
            for (int y = 0; y < H; ++y) {
                auto* line = reinterpret_cast<uint32_t*>(fImage->scanLine(y));
                // The mask flips the three colour bytes and leaves the top byte, the alpha, as it
                // is.
                for (int x = x1; x < x2; ++x) line[x] ^= 0x00FFFFFFu;
            }
        }
    }

    // 7. The cursor.
    const int64_t c = Ms(fPlayState == rvPlaying ? fCursorPaint : fCursor);
    if (fCount > 0 && spanMs > 0 && c >= vs && c <= ve) {
        QPainter q(fImage);
        const int x = X(c);
        // Two nested frames, 5 and 3 pixels wide, leave the middle column free, so what lies at
        // the cursor's exact time shows through.
        FrameRect(q, QRect(x - 2, 15, 5, H - 15), frame);
        FrameRect(q, QRect(x - 1, 16, 3, H - 17), active);
        QFont bold = fFont;
        bold.setBold(true);
        q.setFont(bold);
        // The cursor's text is one level finer than the marks, down to milliseconds at most.
        const QString text = QString::fromStdString(FormatTime(std::min(precision + 1, 4), false, Dt(c)));
        const int bw = QFontMetrics(bold).horizontalAdvance(text) + 4;
        // The box is kept inside the image near the edges; the inner max keeps the upper bound
        // valid when the image is narrower than the text.
        const int left = std::clamp(x - bw / 2, 0, std::max(0, W - bw));
        const QRect box(left, 0, bw, kMarksTop);
        q.fillRect(box, even);
        FrameRect(q, box, frame);
        q.setPen(textColour);
        q.drawText(box, Qt::AlignCenter, text);
    }
}

// --- Panels ------------------------------------------------------------------------------------

void TRecordsView::SetHostControl(IRecordsHost* Host) {
    // The old host is disconnected first, and the new one gets the events only after the panels
    // have been moved to it.
    if (fHost && fHost != Host) fHost->SetEvents(nullptr);
    fHost = Host;
    for (auto& r : *fChannelRec)
        if (r.Panel) r.Panel->SetHost(Host);
    if (fHost) fHost->SetEvents(this);
}

// For a host that is going away: the references are dropped without calling the host, unlike in
// SetHostControl. A host other than the current one is ignored.
void TRecordsView::HostGone(IRecordsHost* Host) {
    if (Host != fHost) return;
    fHost = nullptr;
    for (auto& r : *fChannelRec)
        if (r.Panel) r.Panel->SetHost(nullptr);
}

void TRecordsView::SetActiveChannel(int32_t Place) {
    // PlayTick calls this on each tick while one channel of several leads, so the early return
    // saves a full rearrangement each time.
    if (Place == fActive) return;
    fActive = Place;
    ArrangePanels();
}

void TRecordsView::ArrangePanels() {
    if (!fHost) return;
    // 1. The layout: the first with a cell for every channel, the one with the most cells
    // when none has enough, the first when a panel is enlarged.
    const TScreenLayout* layout = nullptr;
    if (fScreens && fScreens->LayoutCount() > 0) {
        if (fEnlarged) layout = fScreens->GetLayout(0);
        for (int i = 0; !layout && i < fScreens->LayoutCount(); ++i) {
            const TScreenLayout* l = fScreens->GetLayout(i);
            if (l && l->Count >= fCount) layout = l;
        }
        // Only layouts with too few cells are considered here, so one found above is not replaced;
        // among them the largest wins.
        for (int i = 0; !fEnlarged && i < fScreens->LayoutCount(); ++i) {
            const TScreenLayout* l = fScreens->GetLayout(i);
            if (l && l->Count < fCount && (!layout || l->Count > layout->Count)) layout = l;
        }
    }
    const int W = fHost->ClientWidth(), H = fHost->ClientHeight();
    const TRect hb = fHost->BoundsRect();
    const QColor back = Col(fSkin ? fSkin->CamWindowPColor : 0);
    const QColor frame = Col(fSkin ? fSkin->CamWindowBColor : 0);
    const QColor activeFrame = Col(fSkin ? fSkin->CamWindowBAColor : 0);

    // 2. The host's area.
    QPaintDevice* dev = fHost->Canvas();
    std::unique_ptr<QPainter> p;
    // Without a canvas the panels are still placed and refreshed; only the background and the
    // frames are left out.
    if (dev) {
        p = std::make_unique<QPainter>(dev);
        p->fillRect(QRect(0, 0, W, H), back);
        FrameRect(*p, QRect(0, 0, W, H), frame);
    }

    // 3., 4. Every channel's panel.
    for (int s = 0; s < fCount; ++s) {
        TDayRecInfo& r = (*fChannelRec)[static_cast<size_t>(s)];
        TRecordsPanel* panel = r.Panel.get();
        if (!panel) continue;
        // The highlight needs both the active channel and the keyboard focus on its panel.
        const QColor fc = r.Channel == fActive && panel->Focused() ? activeFrame : frame;
        QRect cell;
        if (fEnlarged) {
            if (panel != fEnlarged) {
                panel->SetVisible(false);
                continue;
            }
            cell = QRect(0, 0, W, H);
        } else {
            // When the layout has fewer cells than there are channels, the panels of the later
            // slots are hidden.
            if (!layout || s >= layout->Count || layout->SizeX <= 0 || layout->SizeY <= 0) {
                panel->SetVisible(false);
                continue;
            }
            const TLayoutCell& c = layout->Rects[static_cast<size_t>(s)];
            // The edges are scaled one by one rather than as position and width, so rounding
            // leaves no gaps: three columns on 100 pixels have their edges at 0, 33, 66 and 100.
            const int l = c.Left * W / layout->SizeX, t = c.Top * H / layout->SizeY;
            const int rr = c.Right * W / layout->SizeX, b = c.Bottom * H / layout->SizeY;
            cell = QRect(l, t, rr - l, b - t);
        }
        if (p) FrameRect(*p, cell, fc);
        // The panel sits one pixel inside its cell, so the frame around it stays visible. Frames
        // use the host's own coordinates, while the bounds are offset by the host's position.
        const QRect inner = cell.adjusted(1, 1, -1, -1);
        panel->SetBounds(TRect{hb.Left + inner.left(), hb.Top + inner.top(), hb.Left + inner.left() + inner.width(),
                               hb.Top + inner.top() + inner.height()});
        panel->SetVisible(true);
        TVAC_Abstract* ch = ChannelAt(r.Channel);
        bool shown = false;
        if (ch) {
            shown = RefreshChannel(ch);
            QImage still;
            if (fSystem && fSystem->PlaybackStillPicture(ch, still) && !still.isNull()) {
                fStill = still;
                panel->ShowPicture(fStill);
                shown = true;
            }
        }
        // The caption is shown as text only when neither a refresh nor a still picture succeeded.
        panel->SetText(shown ? std::string() : r.Caption);
    }
    // The painter is released before the host is told about the change, so nothing is still
    // painting on its canvas then.
    p.reset();
    fHost->Changed();
}

// Works only while the mouse is over the active channel's panel and the channel allows zoom for
// playback. A negative Step zooms in, a positive one zooms out and 0 follows the mouse.
void TRecordsView::ZoomPlayback(const TPoint& Point, int32_t Step) {
    if (fActive < 0 || fActive != fMouseChannel) return;
    TVAC_Abstract* ch = ChannelAt(fActive);
    TRecordsPanel* panel = GetRecordsPanel(fActive);
    if (!ch || !panel || (ch->fZoomKinds & VIEW_PLAYBACK) == 0) return;
    const TRect cr = panel->ClientRect();
    ch->fPlayZoom.ViewWidth = cr.Right - cr.Left;
    ch->fPlayZoom.ViewHeight = cr.Bottom - cr.Top;
    ch->fPlayZoom.MouseX = Point.X;
    ch->fPlayZoom.MouseY = Point.Y;
    ch->ZoomPreview(VIEW_PLAYBACK, Step < 0 ? ZOOM_IN : Step == 0 ? ZOOM_FOLLOW : ZOOM_OUT);
    // While paused or stepping no tick runs to update the view, so the pictures are refreshed
    // through ArrangePanels.
    if (fPlayState == rvPaused || fPlayState == rvStepping) ArrangePanels();
}

void TRecordsView::PanelDblClick(TRecordsPanel* Panel) {
    if (!fHost || fCount <= 1 || ChannelOfPanel(Panel) < 0) return;
    // A second double click on the enlarged panel brings back the normal layout. With a single
    // channel nothing is enlarged.
    fEnlarged = fEnlarged == Panel ? nullptr : Panel;
    ArrangePanels();
    if (fEnlarged) fEnlarged->SetFocus();
}

void TRecordsView::PanelClick(TRecordsPanel* Panel) {
    const int32_t place = ChannelOfPanel(Panel);
    if (place < 0) return;
    // Set directly, not through SetActiveChannel: that would arrange the panels before the focus
    // has moved, and the frame colour depends on the focus.
    fActive = place;
    if (fSystem) {
        TVAC_Abstract* ch = ChannelAt(place);
        // Sound of another channel is switched off here; during playback with sound on, PlayTick
        // then gives the sound to the new active channel.
        if (ch != fSystem->AudioChannel()) fSystem->SetAudioChannel(nullptr, VIEW_NONE);
    }
    Panel->SetFocus();
    ArrangePanels();
}

void TRecordsView::PanelMouseMove(TRecordsPanel* Panel, uint32_t Buttons, int X, int Y) {
    fMouse = TPoint{X, Y};
    fMouseChannel = ChannelOfPanel(Panel);
    if (Buttons & rmbMiddle) ZoomPlayback(fMouse, 0);
}

void TRecordsView::HostMouseMove(uint32_t Buttons, int X, int Y) {
    fMouse = TPoint{X, Y};
    // With -1 the mouse is over no panel, and ZoomPlayback does nothing until it moves over one
    // again.
    fMouseChannel = -1;
    if (Buttons & rmbMiddle) ZoomPlayback(fMouse, 0);
}

void TRecordsView::PanelMouseDown(TRecordsPanel* Panel, uint32_t Button, int X, int Y) {
    if ((Button & rmbMiddle) == 0) return;
    const int32_t place = ChannelOfPanel(Panel);
    TVAC_Abstract* ch = ChannelAt(place);
    if (!ch || (ch->fZoomKinds & VIEW_PLAYBACK) == 0) return;
    // The channel becomes both active and the one under the mouse, which ZoomPlayback requires
    // when the drag goes on through PanelMouseMove.
    fActive = place;
    fMouseChannel = place;
    fMouse = TPoint{X, Y};
    const TRect cr = Panel->ClientRect();
    TZoomState& z = ch->fPlayZoom;
    z.ViewWidth = cr.Right - cr.Left;
    z.ViewHeight = cr.Bottom - cr.Top;
    // Anchor and mouse start at the same point, so the drag begins with no offset.
    z.AnchorX = z.MouseX = X;
    z.AnchorY = z.MouseY = Y;
    ch->ZoomPreview(VIEW_PLAYBACK, ZOOM_FOLLOW);
    if (fPlayState == rvPaused || fPlayState == rvStepping) ArrangePanels();
}
