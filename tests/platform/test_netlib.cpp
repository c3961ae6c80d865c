// The simulated network libraries: log-ins, the call log, faults, disconnect callbacks and
// the third family's real play over the device farm.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/TestHelpers.h"
#include "platform/netlib/NetRecords.h"
#include "platform/netlib/NetSDK.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/netlib/TSimNetMedia.h"
#include "platform/netlib/dh_net.h"
#include "platform/netlib/hk_net.h"
#include "platform/rtl/TDateTime.h"
#include "platform/video/FFmpegPtr.h"
#include "platform/video/TH264TestPattern.h"

using namespace netlib;

namespace {

// Exercises three simulated network client libraries through their C functions, with SimNet() as
// the shared farm of devices behind them. A test sets up a library, logs in, and for the third
// family may open a real play, attach a frame callback to its handle and let Step deliver ticks.
// Callbacks arrive on a library thread, so what they record is kept under a mutex, and a Step of
// zero ticks waits for calls queued earlier. The farm outlives a single test, so the fixture
// resets it on both sides.
TSimNetDeviceConfig Device(TSimNetFamily f, const std::string& address, int port) {
    TSimNetDeviceConfig c;
    c.Family = f;
    c.Address = address;
    c.Port = port;
    c.Serial = "SN0001";
    c.Channels = 4;
    c.Audio = 1;
    c.Accounts = {{"admin", "s3cret"}};
    // The third member is the path of a media file; none is given here, and the footage test sets
    // one for a single channel.
    c.Main = {176, 144, {}};
    c.Sub = {176, 144, {}};
    return c;
}

class NetLib : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first, or it would wipe the devices configured below.
        SimNet().Reset();
        SimNet().Configure(Device(TSimNetFamily::Dahua, "127.0.0.4", 37777));
        SimNet().Configure(Device(TSimNetFamily::HikVision, "127.0.0.5", 8000));
        SimNet().Configure(Device(TSimNetFamily::Brimholt, "127.0.0.3", 34567));
        // A second device of the same family lets a test drop one while the other goes on working.
        SimNet().Configure(Device(TSimNetFamily::Brimholt, "127.0.0.2", 34567));
    }
    void TearDown() override { SimNet().Reset(); }
};

// What the disconnect callbacks saw.
struct TDisconnects {
    std::mutex Lock;
    // The fields are the log-in, address, port, user value and whether the call came on the
    // family's library thread.
    std::vector<std::tuple<int32_t, std::string, int32_t, intptr_t, bool>> Calls;
};
// Global and kept between tests, so a test that counts calls clears it first.
TDisconnects gDisconnects;

void DhDisconnect(int32_t login, char* ip, int32_t port, intptr_t user) {
    std::lock_guard<std::mutex> l(gDisconnects.Lock);
    // The thread question has to be asked inside the callback; asked later, it would describe the
    // test's own thread.
    gDisconnects.Calls.emplace_back(login, ip, port, user, SimNet().OnLibraryThread(TSimNetFamily::Dahua));
}
// Records like DhDisconnect but asks about its own family's thread, since each library calls back
// on a thread of its own.
void BhDisconnect(int32_t login, char* ip, int32_t port, intptr_t user) {
    std::lock_guard<std::mutex> l(gDisconnects.Lock);
    gDisconnects.Calls.emplace_back(login, ip, port, user, SimNet().OnLibraryThread(TSimNetFamily::Brimholt));
}

// Frames one real-data callback received (copied).
struct TFrames {
    std::mutex Lock;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> Got;
    // These are plain copies of the records, so their buffer pointers must not be followed after
    // the callback; the bytes themselves are in Got.
    std::vector<PACKET_INFO_EX> Records;
    // Atomic, so a test can poll it without taking the lock.
    std::atomic<int> Count{0};
    int32_t StopInside = 0;  // a real-play handle to stop from inside the callback
};

int32_t OnFrame(int32_t handle, const PACKET_INFO_EX* f, intptr_t user) {
    auto* frames = reinterpret_cast<TFrames*>(user);
    {
        // The scope ends before the stop calls below, so the library is not entered with this
        // mutex held.
        std::lock_guard<std::mutex> l(frames->Lock);
        frames->Got.emplace_back(f->nPacketType, std::vector<uint8_t>(f->pPacketBuffer, f->pPacketBuffer + f->dwPacketSize));
        frames->Records.push_back(*f);
    }
    ++frames->Count;
    // The default 0 matches no real handle, because 0 is what a failed real play returns.
    if (frames->StopInside == handle) {
        // Cleared before stopping, so a further frame of the same tick does not stop the stream a
        // second time.
        frames->StopInside = 0;
        H264_DVR_DelRealDataCallBack_V2(handle, OnFrame, user);
        H264_DVR_StopRealPlay(handle, nullptr);
    }
    return 1;
}

// Looks for a 4-byte start code followed by exactly the byte nal. The whole header byte is
// compared: 0x67 is a sequence parameter set and 0x68 a picture parameter set, each with the
// highest reference priority, so the same unit with another priority is not found.
bool Has(const std::vector<uint8_t>& d, size_t limit, uint8_t nal) {
    // The test for sizes under 4 keeps the unsigned subtraction from wrapping. The limit bounds
    // where a start code may begin, not where it ends: with 128, one beginning at byte 127 still
    // counts.
    const size_t n = std::min(d.size() < 4 ? 0 : d.size() - 4, limit);
    for (size_t i = 0; i < n; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1 && i + 4 < d.size() && d[i + 4] == nal)
            return true;
    return false;
}

// Logs in to a third-family device on the fixture's port and account. Returns the handle, or 0 on
// failure; without an err pointer the code lands in a local and the caller reads it from
// H264_DVR_GetLastError.
int32_t BhLogin(const char* ip = "127.0.0.3", const char* password = "s3cret", int32_t* err = nullptr) {
    uint8_t info[BH_DEVICEINFO_SIZE];
    int32_t e = 0;
    const int32_t h = H264_DVR_Login(ip, 34567, "admin", password, info, err ? err : &e, 0);
    return h;
}

TEST_F(NetLib, LogInsOfTheThreeFamilies) {
    ASSERT_EQ(1, CLIENT_Init(DhDisconnect, 1));
    EXPECT_EQ(0x03030700u, CLIENT_GetSDKVersion());
    ASSERT_EQ(1, NET_DVR_Init());
    EXPECT_EQ(0x00030001u, NET_DVR_GetSDKVersion());
    ASSERT_EQ(1, H264_DVR_Init(BhDisconnect, 1));

    uint8_t dh[DH_DEVICEINFO_SIZE];
    int32_t err = -1;
    const int32_t d = CLIENT_Login("127.0.0.4", 37777, "admin", "s3cret", dh, &err);
    ASSERT_NE(0, d);
    EXPECT_EQ("SN0001", GetText(dh, DH_DEVICEINFO_OFS_SERIAL, DH_DEVICEINFO_SERIAL_LEN));
    // Byte 52 holds the channel count: 4 for this device, and 8 in the scenario test below.
    EXPECT_EQ(4, dh[52]);

    uint8_t hk[HK_DEVICEINFO_SIZE];
    const int32_t k = NET_DVR_Login_V30("127.0.0.5", 8000, "admin", "s3cret", hk);
    // This family reports a failed log-in as -1, where the other two use 0.
    ASSERT_NE(-1, k);
    // Channel numbers start at 1 in this family, while the third family's real play counts from 0.
    EXPECT_EQ(1, hk[HK_DEVICEINFO_OFS_START_CHAN]);

    uint8_t bh[BH_DEVICEINFO_SIZE];
    const int32_t b = H264_DVR_Login("127.0.0.3", 34567, "admin", "s3cret", bh, &err, 0);
    ASSERT_NE(0, b);
    EXPECT_EQ("SN0001", GetText(bh, BH_DEVICEINFO_OFS_SERIAL, BH_DEVICEINFO_SERIAL_LEN));
    EXPECT_EQ("V2.621.0", GetText(bh, BH_DEVICEINFO_OFS_VERSION, BH_DEVICEINFO_VERSION_LEN));
    EXPECT_EQ(4u, GetLE32(bh, BH_DEVICEINFO_OFS_VIDEO));

    EXPECT_EQ(1, CLIENT_Logout(d));
    EXPECT_EQ(1, NET_DVR_Logout_V30(k));
    EXPECT_EQ(1, H264_DVR_Logout(b));
    EXPECT_EQ(0, H264_DVR_Logout(b));  // gone
    EXPECT_EQ(H264_DVR_INVALID_HANDLE, H264_DVR_GetLastError());
}

TEST_F(NetLib, FailedLogInsGiveTheFamiliesCodes) {
    struct Case {
        // Null stands for each family's own device, so one row can serve three addresses.
        const char* ip;
        const char* user;
        const char* password;
        int32_t dhError, hkError, bhError;
    } cases[] = {
        {nullptr, "admin", "wrong", DH_LOGIN_PASSWORD, NET_DVR_PASSWORD_ERROR, H264_DVR_ILLEGAL_PARAM},
        {nullptr, "nobody", "s3cret", DH_LOGIN_NO_ACCOUNT, NET_DVR_USER_NOT_EXIST, -11302},
        {"10.9.9.9", "admin", "s3cret", DH_LOGIN_NO_HOST, NET_DVR_NETWORK_FAIL_CONNECT, H264_DVR_SDK_NET_ERROR},
    };
    CLIENT_Init(nullptr, 0);
    NET_DVR_Init();
    H264_DVR_Init(nullptr, 0);
    for (const auto& c : cases) {
        int32_t err = 0;
        // Here the code comes back through the err pointer; the second family offers it only
        // through its last-error call.
        EXPECT_EQ(0, CLIENT_Login(c.ip ? c.ip : "127.0.0.4", 37777, c.user, c.password, nullptr, &err)) << c.user;
        EXPECT_EQ(c.dhError, err) << c.user;
        EXPECT_EQ(-1, NET_DVR_Login_V30(c.ip ? c.ip : "127.0.0.5", 8000, c.user, c.password, nullptr));
        EXPECT_EQ(c.hkError, NET_DVR_GetLastError()) << c.user;
        EXPECT_EQ(0, H264_DVR_Login(c.ip ? c.ip : "127.0.0.3", 34567, c.user, c.password, nullptr, &err, 0));
        EXPECT_EQ(c.bhError, err) << c.user;
        // The third family gives the same code both ways, through the pointer and as the last
        // error.
        EXPECT_EQ(c.bhError, H264_DVR_GetLastError());
    }
    // A device of another family does not answer this library.
    int32_t err = 0;
    // There is a device at this address and port, but the answer is the same as for an absent
    // host.
    EXPECT_EQ(0, CLIENT_Login("127.0.0.3", 34567, "admin", "s3cret", nullptr, &err));
    EXPECT_EQ(DH_LOGIN_NO_HOST, err);
    // Not set up: the family's own code.
    H264_DVR_Cleanup();
    // The clean-up takes effect at once: the same log-in that would work on a set-up library is
    // refused.
    EXPECT_EQ(0, BhLogin());
    EXPECT_EQ(H264_DVR_NO_INIT, H264_DVR_GetLastError());
}

TEST_F(NetLib, LastErrorBelongsToTheCallingThread) {
    H264_DVR_Init(nullptr, 0);
    // No log-in was made, so 77 is an unknown handle and leaves an error on this thread.
    EXPECT_EQ(0, H264_DVR_Logout(77));
    int32_t other = 1;
    // Joined at once, so the thread's write to other is finished before it is compared. It must
    // read 0 although this thread has an error pending.
    std::thread([&] { other = H264_DVR_GetLastError(); }).join();
    EXPECT_EQ(0, other);
    EXPECT_EQ(H264_DVR_INVALID_HANDLE, H264_DVR_GetLastError());
}

TEST_F(NetLib, CallLogHidesAccounts) {
    CLIENT_Init(nullptr, 0);
    int32_t err = 0;
    CLIENT_Login("127.0.0.4", 37777, "admin", "s3cret", nullptr, &err);
    H264_DVR_Init(nullptr, 0);
    // A failed log-in is included, since a mistyped password must stay out of the log as well.
    BhLogin("127.0.0.3", "wrong");
    for (auto f : {TSimNetFamily::Dahua, TSimNetFamily::Brimholt})
        for (const std::string& c : SimNet().Calls(f)) {
            EXPECT_EQ(std::string::npos, c.find("s3cret")) << c;
            EXPECT_EQ(std::string::npos, c.find("admin")) << c;
            EXPECT_EQ(std::string::npos, c.find("wrong")) << c;
        }
    const auto calls = SimNet().Calls(TSimNetFamily::Dahua);
    // The set-up call is logged too, which puts the log-in at index 1.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("CLIENT_Login(127.0.0.4, 37777, ***, ***)", calls[1]);
}

TEST_F(NetLib, DropCallsBackOncePerLogInOnTheLibraryThread) {
    {
        // Calls from an earlier test would upset the count below.
        std::lock_guard<std::mutex> l(gDisconnects.Lock);
        gDisconnects.Calls.clear();
    }
    // Different user values, 11 and 12, show that each library hands back its own.
    CLIENT_Init(DhDisconnect, 11);
    H264_DVR_Init(BhDisconnect, 12);
    NET_DVR_Init();
    int32_t err = 0;
    const int32_t d = CLIENT_Login("127.0.0.4", 37777, "admin", "s3cret", nullptr, &err);
    // Two log-ins to one device: a single drop has to report both.
    const int32_t b1 = BhLogin("127.0.0.2");
    const int32_t b2 = BhLogin("127.0.0.2");
    const int32_t other = BhLogin("127.0.0.3");
    const int32_t k = NET_DVR_Login_V30("127.0.0.5", 8000, "admin", "s3cret", nullptr);
    ASSERT_TRUE(d && b1 && b2 && other && k != -1);
    SimNet().Drop("127.0.0.4", 37777);
    SimNet().Drop("127.0.0.2", 34567);
    SimNet().Drop("127.0.0.2", 34567);  // already dropped: no second call
    SimNet().Drop("127.0.0.5", 8000);
    SimNet().Step(TSimNetFamily::Dahua, 0);  // waits for what was queued before
    SimNet().Step(TSimNetFamily::Brimholt, 0);
    {
        std::lock_guard<std::mutex> l(gDisconnects.Lock);
        // One call for the first family and two for the doubled log-in. The second family
        // registered no callback, and the log-in to the other device was not dropped.
        ASSERT_EQ(3u, gDisconnects.Calls.size());
        // Each library calls back on its own thread: the two families' calls may interleave.
        std::vector<int32_t> bh;
        for (const auto& call : gDisconnects.Calls) {
            // The port tells the families apart.
            if (std::get<2>(call) == 37777) {
                EXPECT_EQ(std::make_tuple(d, std::string("127.0.0.4"), 37777, intptr_t(11), true), call);
                continue;
            }
            EXPECT_EQ("127.0.0.2", std::get<1>(call));
            EXPECT_EQ(34567, std::get<2>(call));
            EXPECT_EQ(intptr_t(12), std::get<3>(call));
            EXPECT_TRUE(std::get<4>(call));
            bh.push_back(std::get<0>(call));
        }
        // Within one family the calls come in the order of the log-ins.
        EXPECT_EQ((std::vector<int32_t>{b1, b2}), bh);
    }
    // Later calls on the dropped log-ins fail with the network error; the other device works.
    H264_DVR_CLIENTINFO req{0, 0, 0, 0, 0};
    EXPECT_EQ(0, H264_DVR_RealPlay(b1, &req));
    // The dropped handle is still known, so the code is a timeout and not the invalid-handle
    // error.
    EXPECT_EQ(H264_DVR_SDK_TIMEOUT, H264_DVR_GetLastError());
    EXPECT_NE(0, H264_DVR_RealPlay(other, &req));
    EXPECT_EQ(0, CLIENT_Logout(d));
    EXPECT_EQ(NET_NETWORK_ERROR, CLIENT_GetLastError());
    EXPECT_EQ(0, NET_DVR_Logout_V30(k));
    EXPECT_EQ(NET_DVR_SOCKETCLOSE_ERROR, NET_DVR_GetLastError());
    // A new log-in to the dropped device succeeds.
    EXPECT_NE(0, BhLogin("127.0.0.2"));
}

// Holds the library thread inside a frame callback until released.
struct TGate {
    std::mutex Lock;
    std::condition_variable Cv;
    // Inside is set by the callback and Open by the test, both under Lock.
    bool Inside = false, Open = false;
};
// Reports that it is inside, then waits for the gate. The wait gives up the mutex, so the test can
// take it to open the gate; once it is open, later frames such as the same tick's audio pass
// straight through.
int32_t BlockingFrame(int32_t, const PACKET_INFO_EX*, intptr_t user) {
    auto* g = reinterpret_cast<TGate*>(user);
    std::unique_lock<std::mutex> l(g->Lock);
    g->Inside = true;
    g->Cv.notify_all();
    g->Cv.wait(l, [&] { return g->Open; });
    return 1;
}

TEST_F(NetLib, NoDisconnectCallbackAfterLogOutOrCleanUp) {
    {
        std::lock_guard<std::mutex> l(gDisconnects.Lock);
        gDisconnects.Calls.clear();
    }
    // The same sequence runs twice, first with a log-out and then with a clean-up of the whole
    // library.
    for (bool cleanUp : {false, true}) {
        H264_DVR_Init(BhDisconnect, 1);
        const int32_t dropped = BhLogin("127.0.0.2");
        const int32_t busy = BhLogin("127.0.0.3");
        H264_DVR_CLIENTINFO a{0, 0, 0, 0, 0};
        const int32_t h = H264_DVR_RealPlay(busy, &a);
        // Lives for one pass only, so the threads using it must be joined before the pass ends.
        TGate gate;
        H264_DVR_SetRealDataCallBack_V2(h, BlockingFrame, reinterpret_cast<intptr_t>(&gate));
        // Step waits for its tick, which is held up in the callback, so it needs a thread of its
        // own.
        std::thread stepper([] { SimNet().Step(TSimNetFamily::Brimholt, 1); });
        {
            // Without this wait the drop could come before the frame, and its callback could run
            // before the log-in is removed.
            std::unique_lock<std::mutex> l(gate.Lock);
            gate.Cv.wait(l, [&] { return gate.Inside; });
        }
        // The disconnect callback waits behind the frame; the log-out (clean-up) removes the
        // log-in before it runs, and returns once the library thread is out of its callback.
        SimNet().Drop("127.0.0.2", 34567);
        // The removal also blocks until the callback returns; on the test's thread it would keep
        // the gate from being opened.
        std::thread remover([&] {
            if (cleanUp) H264_DVR_Cleanup();
            else H264_DVR_Logout(dropped);
        });
        while (SimNet().LoginCount(TSimNetFamily::Brimholt) == 2) std::this_thread::yield();
        {
            // Opened only after the log-in count has changed, so the log-in is surely gone when
            // the queued disconnect gets its turn.
            std::lock_guard<std::mutex> l(gate.Lock);
            gate.Open = true;
            gate.Cv.notify_all();
        }
        remover.join();
        stepper.join();
        // A disconnect callback still waiting in the queue would run here, before the final check.
        SimNet().Step(TSimNetFamily::Brimholt, 0);
        H264_DVR_Cleanup();
    }
    std::lock_guard<std::mutex> l(gDisconnects.Lock);
    EXPECT_TRUE(gDisconnects.Calls.empty());
}

TEST_F(NetLib, SilentDeviceFailsAfterTheConnectTime) {
    H264_DVR_Init(nullptr, 0);
    H264_DVR_SetConnectTime(150, 1);
    // The faults not named keep their defaults.
    SimNet().SetFaults("127.0.0.3", 34567, TSimNetDeviceFaults{.Silent = true});
    const auto t0 = std::chrono::steady_clock::now();
    int32_t err = 0;
    EXPECT_EQ(0, BhLogin("127.0.0.3", "s3cret", &err));
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    EXPECT_EQ(H264_DVR_SDK_TIMEOUT, err);
    EXPECT_EQ(H264_DVR_SDK_TIMEOUT, H264_DVR_GetLastError());
    // The password must stay out of the log on this failure path too.
    for (const std::string& c : SimNet().Calls(TSimNetFamily::Brimholt)) EXPECT_EQ(std::string::npos, c.find("s3cret"));
    // The process-wide connect time is what the last set-up call gave.
    EXPECT_EQ(150, SimNet().ConnectWait(TSimNetFamily::Brimholt));
}

TEST_F(NetLib, LogInFaults) {
    H264_DVR_Init(nullptr, 0);
    // The count is used up by log-ins: the first two fail with the given code and the third
    // succeeds.
    SimNet().SetFaults("127.0.0.3", 34567, TSimNetDeviceFaults{.LoginFailures = 2, .LoginError = -11307});
    int32_t err = 0;
    EXPECT_EQ(0, BhLogin("127.0.0.3", "s3cret", &err));
    EXPECT_EQ(-11307, err);
    EXPECT_EQ(0, BhLogin());
    EXPECT_NE(0, BhLogin());
    // A count of -1 does not run out. With no code given, the failure is the one a wrong password
    // gives.
    SimNet().SetFaults("127.0.0.3", 34567, TSimNetDeviceFaults{.LoginFailures = -1});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, BhLogin("127.0.0.3", "s3cret", &err));
    EXPECT_EQ(H264_DVR_ILLEGAL_PARAM, err);
    // Slow answers: the call takes that long and succeeds.
    SimNet().SetFaults("127.0.0.3", 34567, TSimNetDeviceFaults{.SlowMs = 60});
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t slow = BhLogin();
    // This also shows that setting faults replaces the earlier ones: the endless log-in failures
    // are gone.
    EXPECT_NE(0, slow);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
    // A call failing N times.
    SimNet().ClearFaults();
    // The last value is the number of failures, so the third real play goes through.
    SimNet().FailCall({TSimNetFamily::Brimholt, "H264_DVR_RealPlay", H264_DVR_OPEN_CHANNEL_ERROR, 2});
    const int32_t login = BhLogin();
    H264_DVR_CLIENTINFO req{1, 0, 0, 0, 0};
    EXPECT_EQ(0, H264_DVR_RealPlay(login, &req));
    EXPECT_EQ(H264_DVR_OPEN_CHANNEL_ERROR, H264_DVR_GetLastError());
    EXPECT_EQ(0, H264_DVR_RealPlay(login, &req));
    EXPECT_NE(0, H264_DVR_RealPlay(login, &req));
    req.nChannel = 4;  // the device has four
    // Channels count from 0 here, so 0 to 3 exist and 4 is the first one refused.
    EXPECT_EQ(0, H264_DVR_RealPlay(login, &req));
    EXPECT_EQ(H264_DVR_OPEN_CHANNEL_ERROR, H264_DVR_GetLastError());
}

TEST_F(NetLib, WrongVersion) {
    // The version can be asked for without setting the library up first.
    SimNet().SetVersion(TSimNetFamily::Dahua, 0x03030600);
    EXPECT_EQ(0x03030600u, CLIENT_GetSDKVersion());
}

TEST_F(NetLib, RealPlayDeliversFrameRecordsInStepMode) {
    H264_DVR_Init(nullptr, 0);
    auto cfg = Device(TSimNetFamily::Brimholt, "127.0.0.3", 34567);
    // In seconds. Configuring the address again replaces the fixture's device, so it is done
    // before the log-in.
    cfg.ClockOffset = 3600;
    SimNet().Configure(cfg);
    const int32_t login = BhLogin();
    // The first value is the channel, counted from 0.
    H264_DVR_CLIENTINFO main{0, 0, 0, 0, 0}, sub{1, 3, 0, 0, 0};
    const int32_t h0 = H264_DVR_RealPlay(login, &main);
    const int32_t h1 = H264_DVR_RealPlay(login, &sub);
    ASSERT_TRUE(h0 && h1);
    TFrames f0, f1;
    ASSERT_EQ(1, H264_DVR_SetRealDataCallBack_V2(h0, OnFrame, reinterpret_cast<intptr_t>(&f0)));
    ASSERT_EQ(1, H264_DVR_SetRealDataCallBack_V2(h1, OnFrame, reinterpret_cast<intptr_t>(&f1)));
    // Taken before the tick, so the frame's time is compared with a moment shortly before it.
    const rtl::TDateTime before = rtl::SystemNow();
    SimNet().Step(TSimNetFamily::Brimholt, 3);
    // Channel 0 has audio (Audio = 1): video and audio alternate; channel 1 video only.
    ASSERT_EQ(6u, f0.Got.size());
    ASSERT_EQ(3u, f1.Got.size());
    EXPECT_EQ(BH_PACKET_VIDEO_I, f0.Got[0].first);
    EXPECT_EQ(BH_PACKET_AUDIO, f0.Got[1].first);
    // Audio takes the odd places, so index 2 is the second video frame.
    EXPECT_EQ(BH_PACKET_VIDEO_P, f0.Got[2].first);
    EXPECT_EQ(BH_PACKET_VIDEO_I, f1.Got[0].first);
    EXPECT_EQ(BH_PACKET_VIDEO_P, f1.Got[2].first);
    // The key frame carries both parameter sets with 4-byte start codes in its first 128 bytes.
    EXPECT_TRUE(Has(f0.Got[0].second, 128, 0x67));
    EXPECT_TRUE(Has(f0.Got[0].second, 128, 0x68));
    // Searched to its full length, so the set must be missing from the whole frame, not just from
    // its start.
    EXPECT_FALSE(Has(f0.Got[2].second, f0.Got[2].second.size(), 0x67));
    // The device time runs one hour ahead of the PC.
    const PACKET_INFO_EX& r = f0.Records[0];
    // The record carries whole seconds only, so up to 999 ms are lost. The bounds below leave two
    // seconds on either side of 3600000 ms.
    const rtl::TDateTime t = rtl::EncodeDateTime(r.nYear, r.nMonth, r.nDay, r.nHour, r.nMinute, r.nSecond, 0);
    EXPECT_GE(rtl::MilliSecondsBetween(t, before), 3598000);
    EXPECT_LE(rtl::MilliSecondsBetween(t, before), 3602000);
    // A key frame on request: the next frame is one.
    EXPECT_EQ(1, H264_DVR_MakeKeyFrame(login, 1, 3));
    // One tick adds one frame to f1 and two to f0, which gives the 4 and 8 below.
    SimNet().Step(TSimNetFamily::Brimholt, 1);
    ASSERT_EQ(4u, f1.Got.size());
    ASSERT_EQ(8u, f0.Got.size());
    EXPECT_EQ(BH_PACKET_VIDEO_I, f1.Got[3].first);
    // After the stop nothing more arrives; removing the callback stops the other.
    EXPECT_EQ(1, H264_DVR_StopRealPlay(h0, nullptr));
    EXPECT_EQ(1, H264_DVR_DelRealDataCallBack_V2(h1, OnFrame, reinterpret_cast<intptr_t>(&f1)));
    SimNet().Step(TSimNetFamily::Brimholt, 2);
    EXPECT_EQ(8u, f0.Got.size());
    EXPECT_EQ(4u, f1.Got.size());
    // The handle went with the first stop.
    EXPECT_EQ(0, H264_DVR_StopRealPlay(h0, nullptr));
}

TEST_F(NetLib, StreamFaults) {
    H264_DVR_Init(nullptr, 0);
    const int32_t login = BhLogin();
    // Only channel 0 has sound, so channels 2 and 3 give one frame a tick.
    H264_DVR_CLIENTINFO a{2, 0, 0, 0, 0}, b{3, 0, 0, 0, 0};
    const int32_t h2 = H264_DVR_RealPlay(login, &a), h3 = H264_DVR_RealPlay(login, &b);
    TFrames f2, f3;
    H264_DVR_SetRealDataCallBack_V2(h2, OnFrame, reinterpret_cast<intptr_t>(&f2));
    H264_DVR_SetRealDataCallBack_V2(h3, OnFrame, reinterpret_cast<intptr_t>(&f3));
    TSimNetDeviceFaults faults;
    // Bit masks with bit n for channel n: 1 << 2 is 4 and touches channel 2 alone.
    faults.NoPPSChannels = 1u << 2;
    faults.FrozenChannels = 1u << 3;
    faults.ClockSkew = -7200;
    // Set after both real plays were opened, so the faults must act on running streams.
    SimNet().SetFaults("127.0.0.3", 34567, faults);
    SimNet().Step(TSimNetFamily::Brimholt, 2);
    ASSERT_EQ(2u, f2.Got.size());
    EXPECT_EQ(BH_PACKET_VIDEO_I, f2.Got[0].first);
    EXPECT_TRUE(Has(f2.Got[0].second, 128, 0x67));
    // Only the picture parameter set is left out; the sequence parameter set was found just above.
    EXPECT_FALSE(Has(f2.Got[0].second, f2.Got[0].second.size(), 0x68));
    EXPECT_EQ(0u, f3.Got.size());  // frozen: the connection stays, no frame comes
    // The skewed device clock runs two hours behind.
    const PACKET_INFO_EX& r = f2.Records[0];
    const rtl::TDateTime t = rtl::EncodeDateTime(r.nYear, r.nMonth, r.nDay, r.nHour, r.nMinute, r.nSecond, 0);
    const rtl::TDateTime now = rtl::SystemNow();
    // MilliSecondsBetween gives a distance without a sign, so the direction needs its own check.
    EXPECT_LT(t, now);
    // Three seconds of play cover the lost fraction of a second and the time taken by the step.
    EXPECT_NEAR(7200.0, rtl::MilliSecondsBetween(t, now) / 1000.0, 3.0);
    // An empty set of faults ends the freeze, and the same handle gets its first frame without
    // being opened again.
    SimNet().SetFaults("127.0.0.3", 34567, {});
    SimNet().Step(TSimNetFamily::Brimholt, 1);
    EXPECT_EQ(1u, f3.Got.size());
}

struct TAlarms {
    std::mutex Lock;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> Got;
};
TAlarms gAlarms;
int32_t OnAlarm(int32_t login, char* buf, uint32_t len, intptr_t) {
    std::lock_guard<std::mutex> l(gAlarms.Lock);
    // Copied by length, because the message is binary and may contain zero bytes.
    gAlarms.Got.emplace_back(login, std::vector<uint8_t>(buf, buf + len));
    return -1;
}

TEST_F(NetLib, AlarmMessagesReachSubscribedLogIns) {
    {
        std::lock_guard<std::mutex> l(gAlarms.Lock);
        gAlarms.Got.clear();
    }
    H264_DVR_Init(nullptr, 0);
    // Set once for the library; which log-ins receive messages is decided by the alarm channel.
    H264_DVR_SetDVRMessCallBack(OnAlarm, 0);
    const int32_t a = BhLogin(), b = BhLogin();
    // Only a subscribes. If b were served as well, the two alarms would give four messages.
    ASSERT_EQ(1, H264_DVR_SetupAlarmChan(a));
    TSimAlarm alarm;
    alarm.Channel = 2;
    alarm.Event = BH_EVENT_MOTION_FIRST + 1;
    alarm.Status = BH_STATUS_BEGIN;
    SimNet().RaiseAlarm("127.0.0.3", 34567, alarm);
    // An impossible device time is sent as it is.
    alarm.DeviceTime = false;
    alarm.Event = BH_EVENT_ALARM_IN;
    alarm.Status = BH_STATUS_END;
    alarm.Month = 13;
    SimNet().RaiseAlarm("127.0.0.3", 34567, alarm);
    // Lets both messages arrive before the channel is closed; the third alarm then has no
    // subscriber.
    SimNet().Step(TSimNetFamily::Brimholt, 0);
    H264_DVR_CloseAlarmChan(a);
    SimNet().RaiseAlarm("127.0.0.3", 34567, alarm);
    SimNet().Step(TSimNetFamily::Brimholt, 0);
    std::lock_guard<std::mutex> l(gAlarms.Lock);
    ASSERT_EQ(2u, gAlarms.Got.size());
    for (const auto& [login, msg] : gAlarms.Got) {
        EXPECT_EQ(a, login);
        ASSERT_EQ(size_t(BH_ALARM_MESSAGE_SIZE), msg.size());
        EXPECT_EQ(2u, GetLE32(msg.data(), BH_ALARM_OFS_CHANNEL));
    }
    EXPECT_EQ(uint32_t(BH_EVENT_MOTION_FIRST + 1), GetLE32(gAlarms.Got[0].second.data(), BH_ALARM_OFS_EVENT));
    EXPECT_EQ(uint32_t(BH_STATUS_BEGIN), GetLE32(gAlarms.Got[0].second.data(), BH_ALARM_OFS_STATUS));
    EXPECT_GE(GetLE32(gAlarms.Got[0].second.data(), BH_ALARM_OFS_TIME), 2020u);  // the year of the device clock
    EXPECT_EQ(uint32_t(BH_STATUS_END), GetLE32(gAlarms.Got[1].second.data(), BH_ALARM_OFS_STATUS));
    // The fields of the time are four bytes each, with the month right after the year. Month 13
    // arrives unchanged.
    EXPECT_EQ(13u, GetLE32(gAlarms.Got[1].second.data(), BH_ALARM_OFS_TIME + 4));
    (void)b;
}

TEST_F(NetLib, StopInsideTheCallbackDoesNotWait) {
    H264_DVR_Init(nullptr, 0);
    const int32_t login = BhLogin();
    H264_DVR_CLIENTINFO a{0, 0, 0, 0, 0};
    const int32_t h = H264_DVR_RealPlay(login, &a);
    TFrames f;
    // Set before the callback is attached, so the first frame already triggers the stop.
    f.StopInside = h;
    H264_DVR_SetRealDataCallBack_V2(h, OnFrame, reinterpret_cast<intptr_t>(&f));
    SimNet().Step(TSimNetFamily::Brimholt, 3);
    // Three ticks without a stop would have given six frames.
    EXPECT_EQ(2, f.Count.load());  // the video frame that stopped it and its audio of the same tick
    // The handle is really closed, and the count does not merely stand still because the callback
    // is gone.
    EXPECT_EQ(0, SimNet().RealPlayCount(TSimNetFamily::Brimholt));
}

TEST_F(NetLib, RealTimeModeStreamsOnTheLibraryThread) {
    SimNet().SetRealTime(true);
    H264_DVR_Init(nullptr, 0);
    const int32_t login = BhLogin();
    H264_DVR_CLIENTINFO a{1, 0, 0, 0, 0};
    const int32_t h = H264_DVR_RealPlay(login, &a);
    TFrames f;
    H264_DVR_SetRealDataCallBack_V2(h, OnFrame, reinterpret_cast<intptr_t>(&f));
    // Waits in steps of 10 ms for at most about five seconds, and leaves as soon as three frames
    // are there.
    for (int i = 0; i < 500 && f.Count.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(f.Count.load(), 3);
    H264_DVR_Logout(login);  // stops its streams
    // Read after the log-out has returned; any frame later than that would change the count during
    // the pause.
    const int n = f.Count.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(n, f.Count.load());
}

TEST_F(NetLib, ScenarioFileIsReadOnlyWhenPrivate) {
    TTempProgramFolder folder;
    // Sub1 names a media file the test never writes, and the scenario still loads.
    const std::string text =
        "[General]\r\nRealTime=0\r\n[Office]\r\nFamily=1\r\nAddress=192.168.1.20\r\nPort=37777\r\nSerial=DH77\r\n"
        "Channels=8\r\nUser0=op\r\nPassword0=pw1\r\nMain=352x288\r\nSub1=Media\\none.h264\r\n";
    folder.WriteFile("Ini/netdevices.ini", text);
    const std::string file = folder.File("Ini/netdevices.ini");
    ::chmod(file.c_str(), 0644);
    // With mode 0644 others may read the file and its passwords, so it is refused; with 0600 the
    // same text loads.
    EXPECT_FALSE(SimNet().LoadScenario(file));
    ::chmod(file.c_str(), 0600);
    ASSERT_TRUE(SimNet().LoadScenario(file));
    CLIENT_Init(nullptr, 0);
    uint8_t info[DH_DEVICEINFO_SIZE];
    int32_t err = 0;
    EXPECT_NE(0, CLIENT_Login("192.168.1.20", 37777, "op", "pw1", info, &err));
    EXPECT_EQ("DH77", GetText(info, 0, 48));
    EXPECT_EQ(8, info[52]);
    EXPECT_FALSE(SimNet().RealTime());
}

TEST_F(NetLib, MediaFileStreamsItsFootage) {
    TTempProgramFolder folder;
    video::TH264PatternOptions o;
    o.width = 160;
    o.height = 120;
    o.frames = 10;
    // Ten frames with a key frame every five put the key frames at 0 and 5.
    o.keyInterval = 5;
    const auto packets = video::TH264TestPattern::Encode(o);
    const auto bytes = video::TH264TestPattern::Join(packets);
    folder.WriteFile("Media/clip.h264", std::string(bytes.begin(), bytes.end()));
    auto cfg = Device(TSimNetFamily::Brimholt, "127.0.0.3", 34567);
    // Without sound each tick gives exactly one video frame, so frame numbers match the pattern's.
    cfg.Audio = 0;
    // Keyed by channel, so only the main stream of channel 0 plays the file.
    cfg.MainOf[0] = {0, 0, folder.File("Media/clip.h264")};
    SimNet().Configure(cfg);
    H264_DVR_Init(nullptr, 0);
    const int32_t login = BhLogin();
    H264_DVR_CLIENTINFO a{0, 0, 0, 0, 0};
    const int32_t h = H264_DVR_RealPlay(login, &a);
    TFrames f;
    H264_DVR_SetRealDataCallBack_V2(h, OnFrame, reinterpret_cast<intptr_t>(&f));
    // Six ticks are the fewest that reach the second key frame, at index 5.
    SimNet().Step(TSimNetFamily::Brimholt, 6);
    ASSERT_EQ(6u, f.Got.size());
    EXPECT_EQ(BH_PACKET_VIDEO_I, f.Got[0].first);
    EXPECT_EQ(BH_PACKET_VIDEO_P, f.Got[1].first);
    EXPECT_EQ(BH_PACKET_VIDEO_I, f.Got[5].first);
    EXPECT_TRUE(Has(f.Got[0].second, 128, 0x68));
}

// Writes the packets into an MP4 file (length-prefixed NAL units, parameter sets in the
// header), as a camera's recording would be.
bool WriteMp4(const std::string& file, const video::TH264PacketList& packets, int w, int h) {
    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, nullptr, "mp4", file.c_str()) < 0) return false;
    const ffmpeg::TFormatContextPtr output(made);  // freeing it closes the file
    AVFormatContext* fmt = output.get();
    AVStream* st = avformat_new_stream(fmt, nullptr);
    // One unit is one frame at 25 frames a second; the muxer may choose another base when it
    // writes the header.
    st->time_base = AVRational{1, 25};
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_H264;
    st->codecpar->width = w;
    st->codecpar->height = h;
    // The MP4 muxer turns Annex-B input into its own format and takes the parameter sets of
    // the first key frame as extradata.
    const auto& first = packets[0].data;
    // FFmpeg frees this buffer along with the stream, so it must come from its own allocator. It
    // also needs the zeroed padding behind the data.
    st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(first.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(st->codecpar->extradata, first.data(), first.size());
    st->codecpar->extradata_size = static_cast<int>(first.size());
    // The header is written only if the file could be opened.
    bool ok = avio_open(&fmt->pb, file.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(fmt, nullptr) >= 0;
    const ffmpeg::TPacketPtr packet(av_packet_alloc());
    AVPacket* pkt = packet.get();
    for (size_t i = 0; ok && i < packets.size(); ++i) {
        av_new_packet(pkt, static_cast<int>(packets[i].data.size()));
        std::memcpy(pkt->data, packets[i].data.data(), packets[i].data.size());
        // Decoding and display times are equal, which fits packets that are stored in display
        // order.
        pkt->pts = pkt->dts = static_cast<int64_t>(i);
        pkt->flags = packets[i].key ? AV_PKT_FLAG_KEY : 0;
        pkt->stream_index = 0;
        // The stream's time base is read after the header was written, since the muxer may have
        // changed it. Without this step the frame numbers would be taken in the wrong unit.
        av_packet_rescale_ts(pkt, AVRational{1, 25}, st->time_base);
        ok = av_interleaved_write_frame(fmt, pkt) >= 0;
        // The write call normally takes over the packet's data; the unref leaves the packet blank
        // for the next round in either case.
        av_packet_unref(pkt);
    }
    // The index of an MP4 file is written with the trailer, so a file without it cannot be played.
    if (ok) ok = av_write_trailer(fmt) >= 0;
    return ok;
}

TEST_F(NetLib, Mp4FileStreamsAsAnnexB) {
    TTempProgramFolder folder;
    video::TH264PatternOptions o;
    o.width = 160;
    o.height = 120;
    o.frames = 10;
    o.keyInterval = 5;
    ASSERT_TRUE(WriteMp4(folder.File("clip.mp4"), video::TH264TestPattern::Encode(o), 160, 120));
    std::string error;
    auto packets = LoadH264Media(folder.File("clip.mp4"), error);
    ASSERT_NE(nullptr, packets) << error;
    ASSERT_EQ(10u, packets->size());
    EXPECT_TRUE((*packets)[0].key);
    // The file held length prefixes and kept the parameter sets in its header, so finding them
    // behind start codes shows that the loader put them back into the key frame.
    EXPECT_TRUE(Has((*packets)[0].data, 128, 0x67));
    EXPECT_TRUE(Has((*packets)[0].data, 128, 0x68));
    EXPECT_TRUE((*packets)[5].key);
    EXPECT_FALSE((*packets)[1].key);
    // Not a media file: an error, no packets.
    folder.WriteFile("bad.mp4", "not a video");
    // The loader answers with null and fills error, and does not return an empty list.
    EXPECT_EQ(nullptr, LoadH264Media(folder.File("bad.mp4"), error));
    EXPECT_FALSE(error.empty());
}

TEST_F(NetLib, LogInsDropsAndLogOutsOnThreeThreadsWhileFramesFlow) {
    SimNet().SetRealTime(true);
    H264_DVR_Init(BhDisconnect, 2);
    std::atomic<bool> stop{false};
    TFrames frames;
    // Each pass logs in, plays, steps and logs out while the third thread drops the same devices.
    // Results after the log-in are not asserted, because a drop may hit between any two calls.
    auto worker = [&](const char* ip) {
        for (int i = 0; i < 15 && !stop; ++i) {
            const int32_t login = BhLogin(ip);
            if (!login) continue;
            // The channel runs through 0 to 3, all of which exist, and the second value alternates
            // between 0 and 3.
            H264_DVR_CLIENTINFO a{i % 4, i % 2 ? 3 : 0, 0, 0, 0};
            const int32_t h = H264_DVR_RealPlay(login, &a);
            // Both workers feed the same TFrames, which OnFrame guards with its lock.
            if (h) H264_DVR_SetRealDataCallBack_V2(h, OnFrame, reinterpret_cast<intptr_t>(&frames));
            SimNet().Step(TSimNetFamily::Brimholt, 1);
            // Every third pass closes its stream itself; the others leave an open stream for the
            // log-out to end.
            if (h && i % 3 == 0) H264_DVR_StopRealPlay(h, nullptr);
            H264_DVR_Logout(login);
        }
    };
    std::thread a(worker, "127.0.0.2"), b(worker, "127.0.0.3");
    std::thread c([&] {
        for (int i = 0; i < 30; ++i) {
            // Thirty drops alternate between the devices, 15 each, spread over at least 60 ms.
            SimNet().Drop(i % 2 ? "127.0.0.2" : "127.0.0.3", 34567);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    a.join();
    b.join();
    c.join();
    // Called after the joins, so no worker can log in again before the count is checked.
    H264_DVR_Cleanup();
    EXPECT_GT(frames.Count.load(), 0);
    EXPECT_EQ(0, SimNet().LoginCount(TSimNetFamily::Brimholt));
    EXPECT_EQ(0u, SimNet().CallbackExceptions());
}

}  // namespace

namespace {

TEST_F(NetLib, ThirdFamilyConfigurationBlocksPanTiltZoomAndFaults) {
    H264_DVR_Init(nullptr, 0);
    // One account logged in twice: both log-ins work.
    const int32_t a = BhLogin(), b = BhLogin();
    ASSERT_NE(0, a);
    ASSERT_NE(0, b);
    ASSERT_NE(a, b);
    struct TCase {
        int32_t command, channel, size;
    };
    // Channel -1 addresses a block for the whole device; command 24 is asked for channel 2 alone.
    const TCase cases[] = {{31, -1, 2048}, {30, -1, 11520}, {82, -1, 16}, {84, -1, 3840}, {24, 2, 1688}, {13, 0, 8}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.command);
        // The four spare bytes serve twice: as a guard against writing past the block, and as the
        // surplus in the oversized write below.
        std::vector<uint8_t> block(size_t(c.size) + 4, 0xEE);
        int32_t got = 0;
        // Read through b and written through a, so both log-ins of the account are used on the
        // same device.
        ASSERT_EQ(1, H264_DVR_GetDevConfig(b, c.command, c.channel, block.data(), c.size, &got, 1000));
        EXPECT_EQ(c.size, got);
        EXPECT_EQ(0xEE, block[size_t(c.size)]);  // nothing written past the block
        // Too small a buffer is refused.
        EXPECT_EQ(0, H264_DVR_GetDevConfig(b, c.command, c.channel, block.data(), c.size - 1, &got, 1000));
        EXPECT_EQ(H264_DVR_ILLEGAL_PARAM, H264_DVR_GetLastError());
        if (c.command == 13) continue;  // read only
        // One byte is changed, which is enough to recognise the block in the farm.
        block[7] = 0x5A;
        ASSERT_EQ(1, H264_DVR_SetDevConfig(a, c.command, c.channel, block.data(), c.size, 1000));
        EXPECT_EQ(0x5A, SimNet().DeviceBlock("127.0.0.3", 34567, c.command, c.channel)[7]);
        // Reading needs at least the block's size, but writing does not accept more than it.
        EXPECT_EQ(0, H264_DVR_SetDevConfig(a, c.command, c.channel, block.data(), c.size + 4, 1000));
    }
    // The defaults: titles and colours of the device's channels, its motion grid.
    const auto titles = SimNet().DeviceBlock("127.0.0.2", 34567, 31);
    // Titles lie in slots of 64 bytes, so the fourth starts at 192; the default names count from
    // 1.
    EXPECT_EQ("CAM4", GetText(titles.data(), 3 * 64, 64));
    const auto colours = SimNet().DeviceBlock("127.0.0.2", 34567, 84);
    EXPECT_EQ(50u, GetLE32(colours.data(), 7 * 4));
    // The shift binds tighter than the OR: 9 + 9 * 256 = 2313, a 9 in each of the two low bytes.
    EXPECT_EQ(9u | 9u << 8, GetLE32(colours.data(), 13 * 4));
    const auto grid = SimNet().DeviceBlock("127.0.0.2", 34567, 13);
    EXPECT_EQ(18u, GetLE32(grid.data(), 0));
    EXPECT_EQ(22u, GetLE32(grid.data(), 4));
    EXPECT_TRUE(SimNet().DeviceBlock("127.0.0.2", 34567, 24, 9).empty());  // no such channel
    // The title bitmap is kept as sent (24 lines).
    std::vector<uint8_t> bitmap(8 * 24, 0x0F);
    // 192 bytes are 24 lines of 8 and are accepted; 100 bytes cannot be split into 24 equal lines
    // and are refused.
    EXPECT_EQ(1, H264_DVR_SetDevConfig(a, 93, 0, bitmap.data(), 8 * 24, 1000));
    EXPECT_EQ(bitmap, SimNet().DeviceBlock("127.0.0.3", 34567, 93));
    EXPECT_EQ(0, H264_DVR_SetDevConfig(a, 93, 0, bitmap.data(), 100, 1000));
    // A command the device refuses.
    SimNet().FailCall({TSimNetFamily::Brimholt, "H264_DVR_GetDevConfig", -11403, 1});
    std::vector<uint8_t> t(2048);
    int32_t got = 0;
    EXPECT_EQ(0, H264_DVR_GetDevConfig(a, 31, -1, t.data(), 2048, &got, 1000));
    EXPECT_EQ(-11403, H264_DVR_GetLastError());
    EXPECT_EQ(1, H264_DVR_GetDevConfig(a, 31, -1, t.data(), 2048, &got, 1000));
    // Pan-tilt-zoom on a channel of the device, logged with its values.
    SimNet().ClearCalls();
    EXPECT_EQ(1, H264_DVR_PTZControl(a, 1, 3, 0, 5));
    EXPECT_EQ(1, H264_DVR_PTZControlEx(a, 1, 19, 7, 2, 3, 0));
    // Channel 9 does not exist, so the call fails, but it still appears in the log.
    EXPECT_EQ(0, H264_DVR_PTZControl(a, 9, 3, 0, 5));
    const std::vector<std::string> expected = {
        "H264_DVR_PTZControl(" + std::to_string(a) + ", 1, 3, 0, 5)",
        "H264_DVR_PTZControlEx(" + std::to_string(a) + ", 1, 19, 7, 2, 3, 0)",
        "H264_DVR_PTZControl(" + std::to_string(a) + ", 9, 3, 0, 5)",
    };
    // An exact comparison; it works because the log was cleared just before these three calls.
    EXPECT_EQ(expected, SimNet().Calls(TSimNetFamily::Brimholt));
    H264_DVR_Logout(a);
    // The handle stops working with its log-out, while b, on the same account, is unaffected.
    EXPECT_EQ(0, H264_DVR_PTZControl(a, 1, 3, 0, 5));
    EXPECT_EQ(1, H264_DVR_PTZControl(b, 1, 3, 0, 5));
}

}  // namespace
