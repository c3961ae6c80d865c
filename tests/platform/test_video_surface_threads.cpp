// A video surface's listener belongs to an object that may go: once the listener is
// replaced or the surface destroyed, it is not running and is never called again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/video/TVideoSurface.h"

using namespace std::chrono_literals;

TEST(VideoSurfaceThreads, DestroyWaitsForARunningListenerAndDropsIt) {
    const int id = video::TVideoSurface::Create(4, 4);
    auto surface = video::TVideoSurface::Find(id);  // a painter's hold, kept past Destroy
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    std::atomic<int> calls{0};
    video::SurfaceSetNotify(id, [&](int, uint64_t) {
        ++calls;
        std::unique_lock<std::mutex> l(m);
        entered = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    });
    std::thread painter([&] { surface->Fill(0xFF102030u); });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return entered; });
    }
    auto destroyed = std::async(std::launch::async, [id] { return video::TVideoSurface::Destroy(id); });
    EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    painter.join();
    ASSERT_EQ(destroyed.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(destroyed.get());
    surface->Fill(0xFF000000u);  // the holder paints on; nobody hears of it
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(surface->ChangeCount(), 2u);
}

TEST(VideoSurfaceThreads, ListenerMayPaintAndReplaceItself) {
    const int id = video::TVideoSurface::Create(2, 2);
    int calls = 0;
    video::SurfaceSetNotify(id, [&](int sid, uint64_t) {
        ++calls;
        video::SurfaceSetNotify(sid, nullptr);     // the same thread, inside its own call
        video::SurfacePaint(sid, QImage(2, 2, QImage::Format_ARGB32));
    });
    video::SurfacePaint(id, QImage(2, 2, QImage::Format_ARGB32));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(video::SurfaceChangeCount(id), 2u);
    EXPECT_TRUE(video::TVideoSurface::Destroy(id));
}
