// One paint of 16 live cells (4 x 4 on a 1920 x 1080 camera area) from the window's video
// surface, as the camera area paints them, against a bare drawImage of 16 RGB32 pictures of
// the cells' size measured in the same run. The earlier way (a copy of an ARGB32 surface per
// paint, the whole area drawn) runs in the same run for the before figure.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QRegion>

#include <vector>

#include "BenchMain.h"
#include "platform/video/TVideoSurface.h"
#include "ui/TCamPaintBox.h"

namespace {

constexpr int kW = 1920, kH = 1080, kSide = 4;

std::vector<QRect> Cells() {
    std::vector<QRect> cells;
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c)
            cells.emplace_back(c * kW / kSide + 1, r * kH / kSide + 1, kW / kSide - 2, kH / kSide - 2);
    return cells;
}

QImage Pattern(QSize size, QImage::Format format, int seed) {
    QImage img(size, format);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) line[x] = qRgb((x + seed) & 255, (y * 3) & 255, (x ^ y) & 255);
    }
    return img;
}

// The baseline: 16 separate RGB32 pictures, each drawn into its cell.
void BM_BareDrawImage(benchmark::State& state) {
    const auto cells = Cells();
    std::vector<QImage> pictures;
    for (size_t i = 0; i < cells.size(); ++i)
        pictures.push_back(Pattern(cells[i].size(), QImage::Format_RGB32, static_cast<int>(i)));
    QImage screen(kW, kH, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&screen);
        for (size_t i = 0; i < cells.size(); ++i) p.drawImage(cells[i].topLeft(), pictures[i]);
        p.end();
        benchmark::DoNotOptimize(screen.constBits());
    }
}
BENCHMARK(BM_BareDrawImage)->Unit(benchmark::kMillisecond);

// The camera area's paint: every cell from the surface itself, under its lock.
void BM_LiveCellsFromSurface(benchmark::State& state) {
    const auto cells = Cells();
    const int id = video::TVideoSurface::Create(kW, kH);
    video::SurfacePaint(id, Pattern(QSize(kW, kH), QImage::Format_RGB32, 0));
    QImage screen(kW, kH, QImage::Format_RGB32);
    const QRegion all(0, 0, kW, kH);
    for (auto _ : state) {
        QPainter p(&screen);
        video::SurfaceDraw(id, [&](const QImage& surface) { PaintLiveCells(p, surface, cells, QPoint(0, 0), all); });
        p.end();
        benchmark::DoNotOptimize(screen.constBits());
    }
    video::TVideoSurface::Destroy(id);
}
BENCHMARK(BM_LiveCellsFromSurface)->Unit(benchmark::kMillisecond);

// A picture of one camera changed: only its cell is painted again.
void BM_OneChangedCell(benchmark::State& state) {
    const auto cells = Cells();
    const int id = video::TVideoSurface::Create(kW, kH);
    video::SurfacePaint(id, Pattern(QSize(kW, kH), QImage::Format_RGB32, 0));
    QImage screen(kW, kH, QImage::Format_RGB32);
    const QRegion changed(cells[5]);
    for (auto _ : state) {
        QPainter p(&screen);
        video::SurfaceDraw(id,
                           [&](const QImage& surface) { PaintLiveCells(p, surface, cells, QPoint(0, 0), changed); });
        p.end();
        benchmark::DoNotOptimize(screen.constBits());
    }
    video::TVideoSurface::Destroy(id);
}
BENCHMARK(BM_OneChangedCell)->Unit(benchmark::kMillisecond);

// The camera area's whole paint of 16 live cells: the grid's picture, then the cells over
// it. Arg 0: the grid drawn under the whole dirty area (each live pixel drawn twice, as
// before); arg 1: the grid only where no live cell paints over it.
void BM_AreaPaint(benchmark::State& state) {
    const bool gridOnlyOutsideCells = state.range(0) != 0;
    const auto cells = Cells();
    const int id = video::TVideoSurface::Create(kW, kH);
    video::SurfacePaint(id, Pattern(QSize(kW, kH), QImage::Format_RGB32, 0));
    const QImage grid = Pattern(QSize(kW, kH), QImage::Format_RGB32, 7);
    QImage screen(kW, kH, QImage::Format_RGB32);
    const QRegion all(0, 0, kW, kH);
    for (auto _ : state) {
        QPainter p(&screen);
        const QRegion under = gridOnlyOutsideCells ? GridPaintRegion(all, cells, QPoint(0, 0), QSize(kW, kH)) : all;
        for (const QRect& r : under) p.drawImage(r.topLeft(), grid, r);
        video::SurfaceDraw(id, [&](const QImage& surface) { PaintLiveCells(p, surface, cells, QPoint(0, 0), all); });
        p.end();
        benchmark::DoNotOptimize(screen.constBits());
    }
    video::TVideoSurface::Destroy(id);
}
BENCHMARK(BM_AreaPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Before: a copy of an ARGB32 surface for every paint, then each cell drawn (converted and
// blended) from the copy.
void BM_BeforeCopyOfArgbSurface(benchmark::State& state) {
    const auto cells = Cells();
    const QImage surface = Pattern(QSize(kW, kH), QImage::Format_ARGB32, 0);
    QImage screen(kW, kH, QImage::Format_RGB32);
    for (auto _ : state) {
        const QImage copy = surface.copy();
        QPainter p(&screen);
        for (const QRect& r : cells) p.drawImage(r, copy, r);
        p.end();
        benchmark::DoNotOptimize(screen.constBits());
    }
}
BENCHMARK(BM_BeforeCopyOfArgbSurface)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
