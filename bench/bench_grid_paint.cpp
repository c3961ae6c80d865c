// One paint of the camera area: a 64-cell layout over 255 channels, the grid, the state
// texts of the cells without video and the overlay (icons, ring bar, text) of every live
// cell, on a 1920 x 1080 picture. Reported against the main timer's 100 ms tick, with a
// plain fill of the same picture as the baseline measured in the same run.
#include <benchmark/benchmark.h>

#include "BenchScreenChannels.h"

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "channels/TVAC_Overlay.h"
#include "common/CoreObjectGuards.h"
#include "core/TInterface.h"
#include "core/TSkinFace.h"
#include "core/TTerMemRegistry.h"
#include "engine/TScreenDevision.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"

namespace {

// Sets up a small station in a temporary folder and times the painting of its 64-cell layout into
// an image. TScene first writes the settings, language file and back picture, then loads them,
// creates 255 channels and installs the overlay's canvas, environment and image lists. Each Paint
// selects the layout anew, advances the tick and sends every cell, by its channel's preview mode,
// either to PaintChannelOSD or to PaintChannelState. The scene lives inside main, made after the
// application object and freed before it.
class TEnv : public IOverlayEnvironment {
public:
    uint32_t OverlayTick() const override { return tick; }
    bool ShowChIcon() const override { return true; }
    QFont OSDFont() const override { return QFont(); }
    int32_t ShadowColor() const override { return 0; }
    int32_t TextColor() const override { return 0xFFFFFF; }
    uint32_t tick = 0;
};

// The canvas receives its target as an untyped pointer. The cast is valid only for a pointer to a
// QImage, which is what Paint passes.
QPaintDevice* AsImage(void* dc) { return static_cast<QImage*>(dc); }

struct TScene {
    std::string folder;
    TInterfaceGuard langGuard;
    std::unique_ptr<TSkinFace> skin;
    TBenchChannels channels;
    std::unique_ptr<TImagePaintBox> box;
    std::unique_ptr<TScreenDevision> screens;
    TStateImageList l16{16}, l24{24}, l32{32};
    TEnv env;

    TScene() {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/bench_grid_XXXXXX";
        folder = std::string(mkdtemp(tmpl)) + "/";
        std::filesystem::create_directories(folder + "Ini");
        std::filesystem::create_directories(folder + "Skins");
        os::SetProgramFolder(folder);
        std::string rects;
        // Each cell adds eight hex digits, left, top, right and bottom in grid units, row by row:
        // the first cell is 00000101 and the last 07070808.
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) rects += rtl::Format("%.2X%.2X%.2X%.2X", c, r, c + 1, r + 1);
        std::string text = "[ScreenFormats]\r\n[ScreenFormats\\F]\r\nMonitorX=1\r\nSizeX=16\r\nSizeY=9\r\n[Screens]\r\n"
                           "[Screens\\G64]\r\nName=64\r\nCount=64\r\nSizeX=8\r\nSizeY=8\r\nFormat=F\r\nRects=" + rects + "\r\n";
        FILE* f = std::fopen((folder + "Ini/setup.ini").c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        const std::string lang = "[Description]\r\nLanguage=Bench\r\nLCID=1\r\n[Messages]\r\nObjNoVideo=No video\r\n"
                                 "ObjNoConnection=No connection\r\nObjStreamOff=Stream off\r\n";
        // The file's extension is the name that langGuard.Install is given below, so the file is
        // written before that call.
        f = std::fopen((folder + "Skins/Interface.BEN").c_str(), "wb");
        std::fwrite(lang.data(), 1, lang.size(), f);
        std::fclose(f);
        QImage pic(352, 288, QImage::Format_RGB32);
        pic.fill(Qt::darkGray);
        pic.save(QString::fromStdString(folder + "Skins/backpicture.bmp"), "BMP");

        SysHardwareInitialization();
        // Comes after the settings file has been written and closed, because the registry is
        // opened on it.
        gMemRegistry = std::make_unique<TTerMemRegistry>(folder + "Ini/setup.ini", false);
        langGuard.Install("BEN");
        skin = std::make_unique<TSkinFace>(*gMemRegistry, nullptr);
        skin->CamWindowPColor = 0x303030;
        skin->CamWindowBColor = 0x000080;
        skin->CamWindowBAColor = 0x00FFFF;
        for (int i = 0; i < 255; ++i) {
            auto c = TVAC_Abstract::Create<TBenchChannel>(i);
            // Every second cell live with an overlay, the others without video, no
            // connection or stream off.
            constexpr uint8_t kOff[] = {PREVIEW_NOVIDEO, PREVIEW_IP_NOCONNECT, PREVIEW_STREAM_OFF};
            // Odd channels rotate through the three modes: 1 gives index 0, 3 gives 1, 5 gives 2,
            // and 7 is back at 0.
            c->fPreviewMode = (i % 2 == 0) ? PREVIEW_ON : kOff[(i / 2) % 3];
            c->fOSDOptions = OSD_DEFAULT;
            c->SetEventBit(CHST_MOTION | CHST_MANUAL | CHST_RECORDING);
            c->SetOSDText(rtl::Format("Camera %d\nEntrance", i));
            c->fFrameBuffer->SetSize(1 << 20, 65536);
            channels.list.push_back(std::move(c));
        }
        box = std::make_unique<TImagePaintBox>(1920, 1080);
        screens = std::make_unique<TScreenDevision>(&channels, skin.get(), box.get());
        screens->SelectLayout(0);
        // Must follow SelectLayout(0), which puts in place the layout these rectangles come from.
        // Only the first 64 channels get one.
        for (int i = 0; i < 64; ++i) channels.list[static_cast<size_t>(i)]->fPreviewRect = screens->CellRect(i);
        SetOverlayCanvas(std::make_unique<TOSDCanvas>(&AsImage));
        // The environment and the image lists are handed over as plain pointers to members of this
        // scene, so the destructor has to take them back.
        SetOverlayEnvironment(&env);
        SetStateImageLists(&l16, &l24, &l32);
    }
    // Tears down users before what they use: the globals let go of the scene's members first, then
    // the screens go before the channels and the skin they point to, and the skin before the
    // registry it was built on. The folder is removed last.
    ~TScene() {
        SetStateImageLists(nullptr, nullptr, nullptr);
        SetOverlayEnvironment(nullptr);
        screens.reset();
        channels.list.clear();
        skin.reset();
        langGuard.Free();
        gMemRegistry.reset();
        SysHardwareFinalization();
        std::filesystem::remove_all(folder);
    }

    void Paint() {
        screens->SelectLayout(-1);  // forces the full repaint and geometry of the next select
        screens->SelectLayout(0);
        // Advanced once per paint, so all cells of one paint see the same tick and the next paint
        // sees a new one.
        ++env.tick;
        QImage& img = box->Image();
        for (int cell = 0; cell < 64; ++cell) {
            // The result is used as an index unchecked, so each of the 64 cells must have a
            // channel.
            const int place = screens->ChannelOfCell(cell);
            TVAC_Abstract* ch = channels.list[static_cast<size_t>(place)].get();
            if (ch->fPreviewMode >= PREVIEW_ON) {
                // The overlay paints on the cell's own picture in the real station; here on
                // a sub-image of the camera area of the cell's size.
                QImage cellImg(img.bits() + ch->fPreviewRect.Top * img.bytesPerLine() + ch->fPreviewRect.Left * 4,
                               ch->fPreviewRect.Right - ch->fPreviewRect.Left, ch->fPreviewRect.Bottom - ch->fPreviewRect.Top,
                               img.bytesPerLine(), QImage::Format_RGB32);
                // The sub-image copies no pixels but points into the big picture, so the overlay
                // lands there directly. With rows of 7680 bytes, a cell at left 240 and top 135
                // starts at byte 135 * 7680 + 240 * 4 = 1037760.
                PaintChannelOSD(ch, &cellImg, false);
            } else {
                screens->PaintChannelState(place);
            }
        }
    }
};

std::unique_ptr<TScene> gScene;

void BM_PaintGrid64(benchmark::State& state) {
    for (auto _ : state) {
        gScene->Paint();
        // Makes the compiler treat the painted pixels as used, so the writes cannot be dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PaintGrid64)->Unit(benchmark::kMillisecond);

void BM_BaselineFill(benchmark::State& state) {
    QImage& img = gScene->box->Image();
    for (auto _ : state) {
        img.fill(Qt::black);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BaselineFill)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before the application object is constructed, since that is when Qt picks its
    // platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    gScene = std::make_unique<TScene>();
    benchmark::RunSpecifiedBenchmarks();
    // Freed explicitly while the application still exists; as a global it would otherwise be
    // destroyed only after main returns.
    gScene.reset();
    benchmark::Shutdown();
    return 0;
}
