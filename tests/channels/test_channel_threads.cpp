// What the channels' other threads may rely on while the main thread tears things down:
// the overlay's environment and the software-motion detector stay valid for a paint in
// progress, and whoever removes them waits for it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "ChannelTestSupport.h"
#include "DecoderPortFake.h"
#include "channels/TEventMotionSoft.h"
#include "channels/TVAC_Overlay.h"

namespace {

using namespace std::chrono_literals;

// A gate a thread waits at until the test opens it.
class TGate {
public:
    void Arrive() {
        std::unique_lock<std::mutex> l(fLock);
        fArrived = true;
        fCv.notify_all();
        fCv.wait(l, [&] { return fOpen; });
    }
    void WaitArrived() {
        std::unique_lock<std::mutex> l(fLock);
        fCv.wait(l, [&] { return fArrived; });
    }
    void Open() {
        std::lock_guard<std::mutex> l(fLock);
        fOpen = true;
        fCv.notify_all();
    }

private:
    std::mutex fLock;
    std::condition_variable fCv;
    bool fArrived = false, fOpen = false;
};

// An environment whose first read blocks at a gate.
class TBlockingEnv : public IOverlayEnvironment {
public:
    uint32_t OverlayTick() const override { return 0; }
    bool ShowChIcon() const override {
        gate.Arrive();
        return false;
    }
    QFont OSDFont() const override { return QFont(); }
    int32_t ShadowColor() const override { return 0; }
    int32_t TextColor() const override { return 0; }
    mutable TGate gate;
};

// A decoder service with one decoding port; freeing it is recorded.
using TOnePort = TFakeDecoderPorts;

class ChannelThreads : public TChannelFixture {
protected:
    void SetUp() override {
        TChannelFixture::SetUp();
        ch = TVAC_Abstract::Create<TTestChannel>();
        ch->fPreviewMode = PREVIEW_ON;
    }
    void TearDown() override {
        ch.reset();
        SetMotionDecoder(nullptr);
        SetOverlayEnvironment(nullptr);
        TChannelFixture::TearDown();
    }
    std::unique_ptr<TTestChannel> ch;
};

}  // namespace

TEST_F(ChannelThreads, OverlayEnvironmentIsReplacedOnlyAfterThePaintInProgress) {
    TBlockingEnv env;
    SetOverlayEnvironment(&env);
    std::thread painter([&] { PaintChannelOSD(ch.get(), nullptr, false); });
    env.gate.WaitArrived();  // the paint is reading the environment
    auto cleared = std::async(std::launch::async, [] { SetOverlayEnvironment(nullptr); });
    EXPECT_EQ(cleared.wait_for(50ms), std::future_status::timeout);
    env.gate.Open();
    painter.join();
    EXPECT_EQ(cleared.wait_for(5s), std::future_status::ready);
}

TEST_F(ChannelThreads, SoftMotionPortOutlivesADetectorUseOnAnotherThread) {
    TOnePort ports;
    SetMotionDecoder(&ports);
    TEventMotionSoft& s = *ch->fMotionSoft;
    s.SetEnabled(true);
    ASSERT_TRUE(s.Enabled());
    TGate gate;
    std::thread painter([&] {
        EXPECT_TRUE(s.WithDetector([&](TMotionDetector& d) {
            EXPECT_EQ(&d, &ports.detector);
            gate.Arrive();
        }));
    });
    gate.WaitArrived();  // the detector is in use
    auto disabled = std::async(std::launch::async, [&] { s.SetEnabled(false); });
    EXPECT_EQ(disabled.wait_for(50ms), std::future_status::timeout);
    EXPECT_FALSE(ports.freed.load());
    gate.Open();
    painter.join();
    ASSERT_EQ(disabled.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(ports.freed.load());
    // Disabled: there is no detector to use.
    EXPECT_FALSE(s.WithDetector([](TMotionDetector&) { ADD_FAILURE() << "ran without a port"; }));
}

namespace {

// A shared canvas that records the detector's cells and holds a 320 x 240 picture while bound.
class TCellCanvas : public TOSDCanvas {
public:
    bool Bind(void*) override { return bound = true; }
    void Release() override { bound = false; }
    QSize BoundSize() const override { return bound ? QSize(320, 240) : QSize(); }
    void FrameRect(const TRect& r, QColor c) override {
        std::lock_guard<std::mutex> l(lock);
        frames.push_back({r, c});
    }
    void FillRect(const TRect&, QColor) override {}
    size_t Frames() {
        std::lock_guard<std::mutex> l(lock);
        return frames.size();
    }
    struct TBox {
        TRect r;
        QColor c;
    };
    std::atomic<bool> bound{false};
    std::mutex lock;
    std::vector<TBox> frames;
};

TMotionFrame MovingObject(std::vector<TMotionVector>& v, int x) {
    v.assign(1, TMotionVector{});
    v[0].source = -1;
    v[0].dst_x = static_cast<int16_t>(x);
    v[0].dst_y = 100;
    v[0].src_x = static_cast<int16_t>(x + 4);
    v[0].src_y = 100;
    TMotionFrame f;
    f.width = 320;
    f.height = 240;
    f.hasVectors = true;
    f.vectors = v.data();
    f.count = v.size();
    return f;
}

}  // namespace

TEST_F(ChannelThreads, TheMotionOverlayDrawsThroughTheSharedCanvasOnlyInsideAPaint) {
    TOnePort ports;
    SetMotionDecoder(&ports);
    auto owned = std::make_unique<TCellCanvas>();
    TCellCanvas* canvas = owned.get();
    SetOverlayCanvas(std::move(owned));
    ch->fMotionSoft->SetEnabled(true);
    ch->fPreviewRect = {0, 0, 320, 240};
    ch->fOSDOptions = OSD_MOTION_SOFTWARE;
    TMotionDetector& d = ports.detector;
    d.SetFrameSize(320, 240);
    d.FillUserMask(0);
    d.EditZoneMask(0, QRect(QPoint(2, 3), QPoint(5, 3)), 1);
    TOverlayCanvas* motion = GetMotionOverlayCanvas();
    motion->SetPenColor(0x0000FF);
    motion->SetBrushColor(0x0000FF);
    ASSERT_TRUE(d.SetOverlayMode(MD_OVERLAY_MASK, 0, motion, false));
    // outside a channel's paint nothing is bound: nothing is drawn
    d.DrawOverlay();
    EXPECT_EQ(canvas->Frames(), 0u);
    PaintChannelOSD(ch.get(), nullptr, false);
    ASSERT_EQ(canvas->Frames(), 4u);
    for (const auto& f : canvas->frames) {
        EXPECT_EQ(f.c, QColor(255, 0, 0));
        EXPECT_GE(f.r.Left, 16);  // cell 2 and on, 8 pixels a cell
        EXPECT_GE(f.r.Top, 24);
        EXPECT_LT(f.r.Top, 32);
    }
    ch->fMotionSoft->SetEnabled(false);
    SetOverlayCanvas(nullptr);
}

// The motion setup draws a zone cell by cell (restore the copy, edit the rectangle) while the
// decoder thread feeds the detector 25 pictures a second and the overlay paints it.
TEST_F(ChannelThreads, ZonesAreDrawnWhileTheDecoderFeedsAndTheOverlayPaints) {
    TOnePort ports;
    SetMotionDecoder(&ports);
    SetOverlayCanvas(std::make_unique<TCellCanvas>());
    TEventMotionSoft& s = *ch->fMotionSoft;
    s.SetEnabled(true);
    ch->fPreviewRect = {0, 0, 320, 240};
    ch->fOSDOptions = OSD_MOTION_SOFTWARE;
    ASSERT_TRUE(s.WithDetector([](TMotionDetector& d) {
        d.SetFrameSize(320, 240);
        d.FillUserMask(255);
        d.AddZones(1);
        d.SetOverlayMode(MD_OVERLAY_ZONE, 1, GetMotionOverlayCanvas(), false);
    }));
    std::atomic<bool> stop{false};
    std::atomic<int> fed{0};
    std::thread decoder([&] {
        std::vector<TMotionVector> v;
        for (int i = 0; !stop.load(); ++i) {
            const TMotionFrame f = MovingObject(v, 40 + (i % 20) * 8);
            if (s.WithDetector([&](TMotionDetector& d) { d.ProcessFrame(f); })) ++fed;
            std::this_thread::sleep_for(40ms);
        }
    });
    std::thread painter([&] {
        while (!stop.load()) {
            PaintChannelOSD(ch.get(), nullptr, false);
            std::this_thread::sleep_for(5ms);
        }
    });
    TMotionDetector::TCells start(TMotionDetector::kCellStorage);
    ASSERT_TRUE(s.WithDetector([&](TMotionDetector& d) { d.GetZoneMask(1, start.data()); }));
    for (int step = 1; step < 100000 && (step <= 30 || fed.load() < 5); ++step) {
        const QRect rect(QPoint(2, 2), QPoint(2 + step % 30, 2 + step % 20));
        s.WithDetector([&](TMotionDetector& d) {
            d.SetZoneMask(1, start.data());
            d.EditZoneMask(1, rect, 1);
        });
        std::this_thread::sleep_for(2ms);
    }
    stop.store(true);
    decoder.join();
    painter.join();
    // the last step (its rectangle) is what the zone holds
    s.WithDetector([&](TMotionDetector& d) {
        TMotionDetector::TCells cells(TMotionDetector::kCellStorage);
        d.GetZoneMask(1, cells.data());
        int set = 0;
        for (int i = 0; i < d.Columns() * d.Rows(); ++i) set += cells[static_cast<size_t>(i)] != 0;
        EXPECT_EQ(set, d.ZoneCellCount(1));
        EXPECT_GT(set, 0);
    });
    EXPECT_GE(fed.load(), 5);
    s.SetEnabled(false);
    SetOverlayCanvas(nullptr);
}
