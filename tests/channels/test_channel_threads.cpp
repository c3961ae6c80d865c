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
class TOnePort : public TPlayH264Ports {
public:
    int32_t AllocPort(int32_t& port) override {
        port = 0;
        return 1;
    }
    uint8_t FreePort(int32_t) override {
        freed.store(true);
        return 0;
    }
    uint8_t GetPortState(int32_t) override { return 4; }
    uint8_t OpenStream(int32_t, const std::string&, int32_t) override { return 2; }
    uint8_t CloseStream(int32_t) override { return 1; }
    bool SetPictureOutput(int32_t, bool) override { return true; }
    uint8_t Play(int32_t, int32_t) override { return 3; }
    uint8_t Stop(int32_t) override { return 1; }
    int32_t GetFreeSpace(int32_t) override { return 0; }
    int32_t InputData(int32_t, const void*, int32_t) override { return 0; }
    void ApplyMotionParams(int32_t, const TVAC_ParamMDSoft&) override {}
    TMotionDetector* GetDetector(int32_t) override { return &detector; }
    std::atomic<bool> freed{false};
    TMotionDetector detector;
};

class ChannelThreads : public TChannelFixture {
protected:
    void SetUp() override {
        TChannelFixture::SetUp();
        ch = TVAC_Abstract::Create<TTestChannel>();
        ch->fPreviewMode = 16;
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
