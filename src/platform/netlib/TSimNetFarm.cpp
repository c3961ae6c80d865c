/*
 * Plays the part of the three families' network libraries and of the devices behind them, inside
 * the process. Tests or a scenario file set up devices and faults; the library side logs a call,
 * applies an injected fault, finds the log-in and its device, and answers with the family's own
 * codes. State is guarded by fLock, which is released while a device is waited for and while
 * callbacks run, so pointers to devices must be fetched again afterwards. Each family has a
 * library thread that runs posted tasks and, in real time, the stream ticks. Delivering counts the
 * callbacks under way, and calls that end something wait on fIdle until it is 0.
 */
#include "platform/netlib/TSimNetFarm.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/netlib/NetRecords.h"
#include "platform/netlib/NetSDK.h"
#include "platform/netlib/NetSDKDevice.h"
#include "platform/netlib/TSimNetDeviceInfo.h"
#include "platform/netlib/TSimNetMedia.h"
#include "platform/netlib/TSimNetRecords.h"
#include "platform/netlib/TSimNetUpgrade.h"
#include "platform/netlib/TSimNetView.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TDateTime.h"
#include "platform/rtl/TMemIniFile.h"
#include "platform/rtl/TThread.h"
#include "platform/video/TH264TestPattern.h"

namespace netlib {

namespace {

constexpr int kFrameMs = 40;              // 25 frames a second
constexpr int kDefaultConnectWait = 5000;  // ms, until the station sets its own
constexpr size_t kAudioBytes = 320;        // 20 ms of 8 kHz G.711
const uint8_t kAudioSilence[kAudioBytes] = {};

// Each family's codes for what the farm itself answers.
struct TFamilyCodes {
    int32_t NotInitialised, BadHandle, BadArgument, Timeout, ConnectionLost, NoChannel;
    int32_t LoginPassword, LoginNoAccount, LoginTimeout, LoginNoHost;
};
const TFamilyCodes kCodes[kNetFamilyCount] = {
    // dh_net: last errors $80000008, $80000004, $80000007, $80000002; log-in codes 1, 2, 3, 8.
    {int32_t(0x80000008u), int32_t(0x80000004u), int32_t(0x80000007u), int32_t(0x80000002u), int32_t(0x80000002u),
     int32_t(0x80000005u), 1, 2, 3, 8},
    // hk_net
    {3, 17, 17, 7, 73, 17, 1, 47, 7, 7},
    // NetSDK
    {-10001, -10003, -10002, -10005, -10005, -11200, -10002, -11302, -10005, -10007},
};

// Kept per thread and per family: a thread reads back the error of its own last failed call, and
// no lock is needed. A later success does not clear it.
thread_local int32_t tLastError[kNetFamilyCount] = {};

std::string Key(const std::string& address, int port) { return address + ":" + std::to_string(port); }

// The outputs are written after the last check, so a refused text leaves them alone. For "640x480"
// the scan stops at position 3, the "x" moves it to 4 and the second number ends at 7, the text's
// length. Sides must be even and from 2 to 4096.
bool ParseSize(const std::string& text, int& w, int& h) {
    // "640x480": the two numbers as "%d" reads them, an "x" or "X" between, nothing after.
    int64_t a = 0, b = 0;
    size_t p = 0;
    if (!rtl::ScanInt(text, p, a) || p >= text.size() || rtl::UpCase(text[p++]) != 'X' || !rtl::ScanInt(text, p, b) ||
        p != text.size() || a <= 0 || b <= 0 || a > 4096 || b > 4096 || (a % 2) || (b % 2))
        return false;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

// An empty text takes the default as it is. A size replaces the default's size and drops its media
// file. Other text, an odd size such as "641x480" included, is taken as a file name in the program
// folder; the default's size stays, and LoopFor uses it for the test pattern if the file does not
// load.
TSimNetStream ParseStream(const std::string& text, const TSimNetStream& def) {
    TSimNetStream s = def;
    if (text.empty()) return s;
    if (ParseSize(text, s.Width, s.Height)) {
        s.MediaFile.clear();
        return s;
    }
    s.MediaFile = os::ProgramPath(text);
    return s;
}

}  // namespace

// --- state -------------------------------------------------------------------------------------

struct TSimNetFarm::TDevice {
    // Configure replaces this but leaves Faults as they are.
    TSimNetDeviceConfig Config;
    TSimNetDeviceFaults Faults;
    // Configuration blocks by (command, channel); channel -1 for those of every channel.
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> Blocks;
};

// A log-in names its device by key and holds no pointer, so a device removed meanwhile is noticed
// at the next lookup.
struct TSimNetFarm::TLogin {
    std::string DeviceKey;
    // The entry stays in the map after a lost connection, and calls with it answer ConnectionLost
    // until it is logged out or RestoreLogin clears the mark.
    bool Dropped = false;
    bool Alarms = false;  // subscribed to the device's alarm messages
};

struct TSimNetFarm::TPlay {
    int32_t Login = 0;
    int Channel = 0;
    int Stream = 0;
    // Null until SetFrameCallback; Tick passes over such a play. The sink is called with Callback
    // and hands the frame on to it.
    TSimFrameSink Sink = nullptr;
    void* Callback = nullptr;
    intptr_t User = 0;
    std::shared_ptr<const TLoop> Loop;
    // Which variant Loop holds, with or without picture parameter sets; Tick compares it with the
    // device's fault and changes the loop when they differ.
    bool NoPPS = false;
    // Index in Loop of the packet the next tick sends.
    size_t Pos = 0;
};

// A copy of what one callback needs, taken under fLock so that the call itself can run without it.
// Frame.Data points into the loop or the silence buffer and owns nothing.
struct TSimNetFarm::TDelivery {
    int32_t Handle = 0;
    TSimFrameSink Sink = nullptr;
    void* Callback = nullptr;
    intptr_t User = 0;
    TSimFrame Frame;
};

// State of one simulated library. The thread and the posted tasks refer to it by reference or raw
// pointer, so the threads must have ended and the tasks be gone before it is replaced, as Reset
// does.
struct TSimNetFarm::TFamily {
    TSimNetFamily Id = TSimNetFamily::Brimholt;
    bool Init = false;
    TSimDisconnectCallback Disconnect = nullptr;
    intptr_t DisconnectUser = 0;
    TSimMessageCallback Message = nullptr;
    intptr_t MessageUser = 0;
    int32_t ConnectWait = kDefaultConnectWait;
    int32_t ConnectTries = 1;
    uint32_t Version = 0;
    // Handles count up from 1 and Cleanup does not set them back, so an old handle does not come
    // to mean a newer log-in or play.
    int32_t NextLogin = 1;
    int32_t NextPlay = 1;
    std::map<int32_t, TLogin> Logins;
    std::map<int32_t, TPlay> Plays;
    std::vector<std::string> CallLog;
    std::unique_ptr<TLibraryThread> Thread;
    std::thread::id ThreadId;
    std::deque<std::function<void()>> Tasks;
    std::condition_variable Wake;
    bool Stop = false;
    int Delivering = 0;  // callbacks running on the library thread (nested when a callback steps)
    uint64_t Frames = 0;
    std::vector<TDelivery> Batch;  // reused by Tick
};

// The thread on which a family's callbacks run. It is created suspended and started by
// StartThreadIfDue; its destructor ends it and waits.
class TSimNetFarm::TLibraryThread : public rtl::TThread {
public:
    TLibraryThread(TSimNetFarm& farm, TFamily& fam) : TThread(true), fFarm(farm), fFam(fam) {}
    ~TLibraryThread() override { TerminateAndWait(); }

protected:
    // Takes fLock itself, so the thread must not be terminated by a caller that holds it. Setting
    // Stop under the lock keeps the wake-up from slipping in between the loop's check and its
    // wait.
    void TerminatedSet() override {
        std::lock_guard<std::mutex> l(fFarm.fLock);
        fFam.Stop = true;
        fFam.Wake.notify_all();
    }
    // Holds fLock except while a task or a tick runs, since both take the lock themselves. Tasks
    // go before ticks, and after either the loop looks at Stop and the queue afresh.
    void Execute() override {
        using clock = std::chrono::steady_clock;
        std::unique_lock<std::mutex> l(fFarm.fLock);
        fFam.ThreadId = std::this_thread::get_id();
        auto next = clock::now();
        while (!fFam.Stop) {
            if (!fFam.Tasks.empty()) {
                auto task = std::move(fFam.Tasks.front());
                fFam.Tasks.pop_front();
                l.unlock();
                task();
                l.lock();
                continue;
            }
            if (fFarm.fRealTime && !fFam.Plays.empty()) {
                const auto now = clock::now();
                if (now >= next) {
                    // The due time moves on by a frame and not from now, so a short delay is made
                    // up: 120 ms late gives four ticks in a row. When more than a second is owed,
                    // the backlog is dropped.
                    next += std::chrono::milliseconds(kFrameMs);
                    if (next + std::chrono::seconds(1) < now) next = now;  // gave up making up
                    l.unlock();
                    fFarm.Tick(fFam);
                    l.lock();
                    continue;
                }
                // Woken early by a task, a stop or a changed setting, the loop simply checks its
                // conditions again.
                fFam.Wake.wait_until(l, next);
            } else {
                // Nothing to stream, or ticks come through Step. The due time is set to the start
                // of the sleep, so the first tick after a play is opened is due at once.
                next = clock::now();
                fFam.Wake.wait(l);
            }
        }
    }

private:
    TSimNetFarm& fFarm;
    TFamily& fFam;
};

TSimNetFarm& TSimNetFarm::Instance() {
    static TSimNetFarm farm;
    return farm;
}

TSimNetFarm::TSimNetFarm() {
    for (int i = 0; i < kNetFamilyCount; ++i) {
        fFamilies[i] = std::make_unique<TFamily>();
        // Family numbers are 1 to 3, the same as the Family key of a scenario file, while the
        // array counts from 0.
        fFamilies[i]->Id = static_cast<TSimNetFamily>(i + 1);
        fFamilies[i]->Version = DefaultVersion(fFamilies[i]->Id);
    }
}

// The threads use fLock and the families, so they must have ended before the members are
// destroyed.
TSimNetFarm::~TSimNetFarm() { StopThreads(); }

uint32_t TSimNetFarm::DefaultVersion(TSimNetFamily f) {
    switch (f) {
        case TSimNetFamily::Dahua: return 0x03030700u;
        case TSimNetFamily::HikVision: return 0x00030001u;
        default: return 0x03054001u;
    }
}

// Ends the library threads one after the other. Tasks that have not run are dropped. It waits for
// the threads, so it is not for use inside a callback.
void TSimNetFarm::StopThreads() {
    for (auto& fam : fFamilies) {
        std::unique_ptr<TLibraryThread> t;
        {
            std::lock_guard<std::mutex> l(fLock);
            // The thread object is moved out under the lock and destroyed without it:
            // TerminatedSet and the end of the thread's loop both need fLock, and holding it here
            // would deadlock.
            t = std::move(fam->Thread);
        }
        t.reset();  // terminates and joins
        std::lock_guard<std::mutex> l(fLock);
        fam->Stop = false;
        fam->Tasks.clear();
        fam->ThreadId = std::thread::id();
    }
}

// The caller holds fLock. The new thread begins by taking that lock, so it sees the family after
// the caller has finished with it. With a thread already there the call does nothing.
void TSimNetFarm::StartThreadIfDue(TFamily& fam) {
    if (fam.Thread) return;
    fam.Stop = false;
    fam.Thread = std::make_unique<TLibraryThread>(*this, fam);
    fam.Thread->Resume();
}

// --- control API -------------------------------------------------------------------------------

void TSimNetFarm::Reset() {
    // Must come first: a running thread still refers to the TFamily objects that are replaced
    // below.
    StopThreads();
    SimNetView().ResetAll();
    SimNetRecords().ResetAll();
    SimNetUpgrade().ResetAll();
    std::lock_guard<std::mutex> l(fLock);
    for (auto& fam : fFamilies) {
        const TSimNetFamily id = fam->Id;
        fam = std::make_unique<TFamily>();
        fam->Id = id;
        fam->Version = DefaultVersion(id);
    }
    fDevices.clear();
    fCallFaults.clear();
    {
        // Lock order: fLoopLock may be taken while fLock is held, as here and in Tick. LoopFor
        // holds fLoopLock just around its map accesses and takes no other lock meanwhile, which
        // rules out the reverse order.
        std::lock_guard<std::mutex> ll(fLoopLock);
        fLoops.clear();
    }
    // Marks the farm as configured, so the next Init, Version or Login does not read the scenario
    // file into the empty farm. With real time off, frames come from Step alone.
    fConfigured = true;
    fRealTime = false;
    fCallbackExceptions = 0;
}

// Address and port identify a device, so a second call for the same pair replaces the
// configuration in place; open log-ins keep working and see the new values.
void TSimNetFarm::Configure(const TSimNetDeviceConfig& config) {
    std::lock_guard<std::mutex> l(fLock);
    fConfigured = true;
    auto& d = fDevices[Key(config.Address, config.Port)];
    if (!d) d = std::make_unique<TDevice>();
    d->Config = config;
    d->Blocks.clear();  // a new configuration starts from its own blocks
}

// Log-ins to the device stay in their maps; their next call finds no device and answers
// ConnectionLost.
void TSimNetFarm::RemoveDevice(const std::string& address, int port) {
    std::lock_guard<std::mutex> l(fLock);
    fDevices.erase(Key(address, port));
}

// Call without fLock held. The file is parsed into a local list first and taken over under the
// lock in one go, so other threads do not see half a scenario. Devices that the file does not name
// stay; of two sections with the same address and port the later one wins.
bool TSimNetFarm::LoadScenario(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return false;
    // Any permission bit for group or others refuses the file: mode 0600 passes, 0640 does not.
    if ((st.st_mode & 077) != 0) {
        std::fprintf(stderr, "netlib: %s may be read by others (it holds device accounts); not read\n",
                     fileName.c_str());
        return false;
    }
    rtl::TMemIniFile ini;
    if (!ini.LoadFromFile(fileName)) return false;
    std::vector<TSimNetDeviceConfig> devices;
    for (const std::string& s : ini.ReadSections()) {
        if (rtl::SameText(s, "General")) continue;
        TSimNetDeviceConfig c;
        const long long fam = ini.ReadInteger(s, "Family", 3);
        // A section with a family outside 1 to 3 or without an address is left out, and the rest
        // of the file still loads.
        if (fam < 1 || fam > 3) continue;
        c.Family = static_cast<TSimNetFamily>(fam);
        c.Address = ini.ReadString(s, "Address", "");
        c.Port = static_cast<int>(ini.ReadInteger(s, "Port", 0));
        if (c.Address.empty()) continue;
        c.Type = static_cast<int32_t>(ini.ReadInteger(s, "Type", 1));
        c.Serial = ini.ReadString(s, "Serial", "");
        c.Mac = ini.ReadString(s, "Mac", "");
        c.Channels = static_cast<int>(std::clamp<long long>(ini.ReadInteger(s, "Channels", 4), 0, 64));
        c.Audio = static_cast<int>(ini.ReadInteger(s, "Audio", 0));
        c.AlarmIn = static_cast<int>(ini.ReadInteger(s, "AlarmIn", 0));
        c.AlarmOut = static_cast<int>(ini.ReadInteger(s, "AlarmOut", 0));
        c.IPChannels = static_cast<int>(std::clamp<long long>(ini.ReadInteger(s, "IPChannels", 0), 0, 64));
        c.Firmware = ini.ReadString(s, "Firmware", c.Firmware);
        c.ClockOffset = static_cast<int32_t>(ini.ReadInteger(s, "ClockOffset", 0));
        // The accounts come from the file alone. User0 to User15 are looked up one by one and gaps
        // are allowed; a missing password key means an empty password.
        c.Accounts.clear();
        for (int n = 0; n < 16; ++n) {
            std::string user;
            if (!ini.TryReadString(s, rtl::Format("User%d", n), user)) continue;
            c.Accounts.push_back({user, ini.ReadString(s, rtl::Format("Password%d", n), "")});
        }
        c.WideTitles = ini.ReadBool(s, "WideTitles", false);
        c.Records.Hours = static_cast<int>(std::clamp<long long>(ini.ReadInteger(s, "RecordHours", 0), 0, 24 * 366));
        c.Records.FileSeconds =
            static_cast<int>(std::clamp<long long>(ini.ReadInteger(s, "RecordFile", 600), 10, 86400));
        c.Records.GapSeconds = static_cast<int>(std::clamp<long long>(ini.ReadInteger(s, "RecordGap", 0), 0, 86400));
        {
            std::vector<uint8_t> kinds;
            // Comma-separated numbers, of which those from 1 to 255 are kept: "1,0,300,3" gives 1
            // and 3. If none is left, the configuration's own default stays.
            for (const std::string& k : rtl::SplitString(ini.ReadString(s, "RecordKinds", "1"), ','))
                if (const int64_t v = rtl::LeadingIntDef(k, 0); v > 0 && v < 256) kinds.push_back(static_cast<uint8_t>(v));
            if (!kinds.empty()) c.Records.Kinds = kinds;
        }
        c.Main = ParseStream(ini.ReadString(s, "Main", ""), c.Main);
        c.Sub = ParseStream(ini.ReadString(s, "Sub", ""), c.Sub);
        // Channels count from 0 with the IP channels after the local ones: 4 local and 2 IP
        // channels read Main0 to Main5. Main and Sub must be parsed before, as they are the
        // defaults of the per-channel keys.
        for (int ch = 0; ch < c.Channels + c.IPChannels; ++ch) {
            std::string v;
            if (ini.TryReadString(s, rtl::Format("Main%d", ch), v)) c.MainOf[ch] = ParseStream(v, c.Main);
            if (ini.TryReadString(s, rtl::Format("Sub%d", ch), v)) c.SubOf[ch] = ParseStream(v, c.Sub);
        }
        devices.push_back(std::move(c));
    }
    const bool realTime = ini.ReadBool("General", "RealTime", true);
    {
        std::lock_guard<std::mutex> l(fLock);
        fConfigured = true;
        fRealTime = realTime;
        for (auto& c : devices) {
            auto& d = fDevices[Key(c.Address, c.Port)];
            if (!d) d = std::make_unique<TDevice>();
            d->Config = std::move(c);
        }
        // A thread with nothing to do waits without a time limit and would not notice the changed
        // real-time setting by itself.
        for (auto& fam : fFamilies) fam->Wake.notify_all();
    }
    return true;
}

// The caller holds fLock, and it is released while the scenario loads, because LoadScenario takes
// it itself. So this belongs before the caller looks anything up. The flag is set first, which
// keeps a second caller from loading the file again in the meantime. Without the file the farm
// stays as it is.
void TSimNetFarm::EnsureConfigured() {
    if (fConfigured) return;
    fConfigured = true;
    const std::string file = os::ProgramPath("Ini\\netdevices.ini");
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return;
    fLock.unlock();
    LoadScenario(file);
    fLock.lock();
}

// Also counts as configuring the farm, so the scenario file is no longer read on first use.
void TSimNetFarm::SetRealTime(bool on) {
    std::lock_guard<std::mutex> l(fLock);
    fConfigured = true;
    fRealTime = on;
    for (auto& fam : fFamilies) fam->Wake.notify_all();
}

bool TSimNetFarm::RealTime() const {
    std::lock_guard<std::mutex> l(fLock);
    return fRealTime;
}

void TSimNetFarm::SetVersion(TSimNetFamily f, uint32_t version) {
    std::lock_guard<std::mutex> l(fLock);
    fFamilies[FamilyIndex(f)]->Version = version;
}

// The device must be configured already; for an unknown address the faults are dropped silently.
void TSimNetFarm::SetFaults(const std::string& address, int port, const TSimNetDeviceFaults& faults) {
    std::lock_guard<std::mutex> l(fLock);
    if (TDevice* d = FindDevice(address, port)) d->Faults = faults;
}

TSimNetDeviceFaults TSimNetFarm::Faults(const std::string& address, int port) const {
    std::lock_guard<std::mutex> l(fLock);
    auto it = fDevices.find(Key(address, port));
    return it == fDevices.end() ? TSimNetDeviceFaults{} : it->second->Faults;
}

void TSimNetFarm::FailCall(const TSimNetCallFault& fault) {
    std::lock_guard<std::mutex> l(fLock);
    fCallFaults.push_back(fault);
}

void TSimNetFarm::ClearFaults() {
    std::lock_guard<std::mutex> l(fLock);
    fCallFaults.clear();
    for (auto& [k, d] : fDevices) d->Faults = TSimNetDeviceFaults{};
}

// Simulates a lost connection for the device's log-ins. Those already lost are passed over, so one
// loss is reported once. The second family's log-ins are marked but get no callback; for the
// others the report runs on the library thread.
void TSimNetFarm::Drop(const std::string& address, int port) {
    std::lock_guard<std::mutex> l(fLock);
    const std::string key = Key(address, port);
    for (auto& fam : fFamilies) {
        for (auto& [handle, login] : fam->Logins) {
            if (login.DeviceKey != key || login.Dropped) continue;
            login.Dropped = true;
            if (fam->Id == TSimNetFamily::HikVision || !fam->Disconnect) continue;
            TFamily* f = fam.get();
            const int32_t h = handle;
            // The handle is captured and looked up again when the task runs, since the log-in may
            // have been logged out, restored or cleaned up by then; in these cases nothing is
            // reported.
            Post(*f, [this, f, h, address, port] {
                std::unique_lock<std::mutex> lk(fLock);
                auto it = f->Logins.find(h);
                if (!f->Init || !f->Disconnect || it == f->Logins.end() || !it->second.Dropped) return;
                const TSimDisconnectCallback cb = f->Disconnect;
                const intptr_t user = f->DisconnectUser;
                // Raised before the lock is released, so that a Logout or Cleanup from another
                // thread waits until the callback has returned.
                ++f->Delivering;
                lk.unlock();
                // The callback takes a writable text, so it gets its own zero-terminated copy.
                std::vector<char> text(address.begin(), address.end());
                text.push_back(0);
                bool failed = false;
                try {
                    cb(h, text.data(), port, user);
                } catch (...) {
                    // An exception from a callback is counted and goes no further; it would
                    // otherwise leave the thread's loop and skip the lowering of Delivering below.
                    failed = true;
                }
                lk.lock();
                if (failed) ++fCallbackExceptions;
                --f->Delivering;
                fIdle.notify_all();
            });
        }
    }
}

// Sends an alarm to the log-ins that have subscribed through AlarmChannel, in the device's own
// family. An unknown device is ignored.
void TSimNetFarm::RaiseAlarm(const std::string& address, int port, const TSimAlarm& alarm) {
    std::lock_guard<std::mutex> l(fLock);
    TDevice* d = FindDevice(address, port);
    if (!d) return;
    TSimAlarm a = alarm;
    if (a.DeviceTime) {
        int ms = 0;
        // The device's clock is the system's plus the configured offset and the skew fault, the
        // same sum that GetConfig answers with.
        rtl::DecodeDateTime(rtl::SystemNow() + (d->Config.ClockOffset + d->Faults.ClockSkew) * rtl::OneSecond, a.Year,
                            a.Month, a.Day, a.Hour, a.Minute, a.Second, ms);
    }
    std::vector<uint8_t> msg(kSimAlarmMessageSize, 0);
    // Eleven 32-bit fields, 44 bytes in all. The place between day and hour and the last one are
    // sent as 0.
    const int32_t fields[] = {a.Channel, a.Event, a.Status, a.Year, a.Month, a.Day, 0, a.Hour, a.Minute, a.Second, 0};
    for (size_t i = 0; i < 11; ++i) PutLE32(msg.data(), i * 4, static_cast<uint32_t>(fields[i]));
    const std::string key = Key(address, port);
    TFamily* fam = fFamilies[FamilyIndex(d->Config.Family)].get();
    for (const auto& [handle, login] : fam->Logins) {
        if (login.DeviceKey != key || !login.Alarms || login.Dropped) continue;
        const int32_t h = handle;
        Post(*fam, [this, fam, h, msg] {
            std::unique_lock<std::mutex> lk(fLock);
            auto it = fam->Logins.find(h);
            // Checked again at delivery: an alarm still queued when the log-in unsubscribes is
            // dropped, while one queued before a lost connection is still delivered.
            if (!fam->Init || !fam->Message || it == fam->Logins.end() || !it->second.Alarms) return;
            const TSimMessageCallback cb = fam->Message;
            const intptr_t user = fam->MessageUser;
            ++fam->Delivering;
            lk.unlock();
            std::vector<char> bytes(msg.begin(), msg.end());
            bool failed = false;
            try {
                cb(h, bytes.data(), static_cast<uint32_t>(bytes.size()), user);
            } catch (...) {
                failed = true;
            }
            lk.lock();
            if (failed) ++fCallbackExceptions;
            --fam->Delivering;
            fIdle.notify_all();
        });
    }
}

// The caller holds fLock. Tasks run in the order posted, on the library thread and without the
// lock, so a task takes it where it needs it.
void TSimNetFarm::Post(TFamily& fam, std::function<void()> task) {
    StartThreadIfDue(fam);
    fam.Tasks.push_back(std::move(task));
    fam.Wake.notify_all();
}

// Runs n ticks whether real time is on or off, and returns when their callbacks have been made.
// Call it without fLock held.
void TSimNetFarm::Step(TSimNetFamily f, int n) {
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    // From inside a callback the ticks run directly: a posted task could not start before this
    // callback returns, and waiting for it would hang.
    if (OnLibraryThread(f)) {
        for (int i = 0; i < n; ++i) Tick(fam);
        return;
    }
    std::unique_lock<std::mutex> l(fLock);
    bool done = false;
    // Capturing done by reference is possible because this call does not return before the task
    // has set it.
    Post(fam, [this, &fam, &done, n] {
        for (int i = 0; i < n; ++i) Tick(fam);
        std::lock_guard<std::mutex> lk(fLock);
        done = true;
        fIdle.notify_all();
    });
    fIdle.wait(l, [&] { return done; });
}

std::vector<std::string> TSimNetFarm::Calls(TSimNetFamily f) const {
    std::lock_guard<std::mutex> l(fLock);
    return fFamilies[FamilyIndex(f)]->CallLog;
}

void TSimNetFarm::ClearCalls() {
    std::lock_guard<std::mutex> l(fLock);
    for (auto& fam : fFamilies) fam->CallLog.clear();
}

bool TSimNetFarm::Initialised(TSimNetFamily f) const {
    std::lock_guard<std::mutex> l(fLock);
    return fFamilies[FamilyIndex(f)]->Init;
}

int32_t TSimNetFarm::ConnectWait(TSimNetFamily f) const {
    std::lock_guard<std::mutex> l(fLock);
    return fFamilies[FamilyIndex(f)]->ConnectWait;
}

// Log-ins with a lost connection count too, until they are logged out.
int TSimNetFarm::LoginCount(TSimNetFamily f) const {
    std::lock_guard<std::mutex> l(fLock);
    return static_cast<int>(fFamilies[FamilyIndex(f)]->Logins.size());
}

int TSimNetFarm::RealPlayCount(TSimNetFamily f) const {
    std::lock_guard<std::mutex> l(fLock);
    return static_cast<int>(fFamilies[FamilyIndex(f)]->Plays.size());
}

// Counts packets handed to callbacks: audio packets count beside the video frames, and so do calls
// that threw.
uint64_t TSimNetFarm::FramesDelivered(TSimNetFamily f) const {
    std::lock_guard<std::mutex> l(fLock);
    return fFamilies[FamilyIndex(f)]->Frames;
}

uint64_t TSimNetFarm::CallbackExceptions() const {
    std::lock_guard<std::mutex> l(fLock);
    return fCallbackExceptions;
}

// Takes fLock, so code that already holds it compares ThreadId directly, as WaitDeliveries does.
// Without a running thread the stored id is the empty one, which equals that of no running thread.
bool TSimNetFarm::OnLibraryThread(TSimNetFamily f) const {
    // ThreadId is written once by the thread itself before it takes work.
    std::lock_guard<std::mutex> l(fLock);
    return fFamilies[FamilyIndex(f)]->ThreadId == std::this_thread::get_id();
}

// --- helpers -----------------------------------------------------------------------------------

void TSimNetFarm::Log(TFamily& fam, std::string text) { fam.CallLog.push_back(std::move(text)); }

// Records the error for the calling thread and gives the family's failure handle; functions that
// return bool or a pointer discard that handle and return their own failure value.
int32_t TSimNetFarm::Fail(TSimNetFamily f, int32_t error) {
    tLastError[FamilyIndex(f)] = error;
    return NullHandle(f);
}

// The first matching fault with uses left is taken. Times 2 fails two calls and lets the third
// pass; a negative Times does not run out. Used-up entries stay in the list and are skipped. The
// caller holds fLock.
bool TSimNetFarm::TakeCallFault(TSimNetFamily f, const char* call, int32_t& error) {
    for (auto& c : fCallFaults) {
        if (c.Family != f || c.Call != call || c.Times == 0) continue;
        if (c.Times > 0) --c.Times;
        error = c.Error;
        return true;
    }
    return false;
}

// The caller holds fLock, and the pointer is good just as long as the lock stays held, since
// RemoveDevice or Reset may delete the device afterwards.
TSimNetFarm::TDevice* TSimNetFarm::FindDevice(const std::string& address, int port) {
    auto it = fDevices.find(Key(address, port));
    return it == fDevices.end() ? nullptr : it->second.get();
}

// Gives null and the family's code when the handle is unknown, the connection is lost or the
// device was removed; the last two look the same to the caller. The caller holds fLock and passes
// the error on to Fail.
TSimNetFarm::TDevice* TSimNetFarm::DeviceOfLogin(TFamily& fam, int32_t login, int32_t& error) {
    const TFamilyCodes& c = kCodes[FamilyIndex(fam.Id)];
    auto it = fam.Logins.find(login);
    if (it == fam.Logins.end()) {
        error = c.BadHandle;
        return nullptr;
    }
    if (it->second.Dropped) {
        error = c.ConnectionLost;
        return nullptr;
    }
    auto d = fDevices.find(it->second.DeviceKey);
    if (d == fDevices.end()) {
        error = c.ConnectionLost;
        return nullptr;
    }
    return d->second.get();
}

// The common start of calls that need an answering device: injected fault, log-in, contact, log-in
// again. On null the last error is already set. The lock may have been released in between, so
// whatever the caller looked up in the devices before is out of date.
TSimNetFarm::TDevice* TSimNetFarm::ReachDevice(std::unique_lock<std::mutex>& l, TSimNetFamily f, const char* call,
                                              int32_t login) {
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    int32_t e = 0;
    if (TakeCallFault(f, call, e)) return Fail(f, e), nullptr;
    if (!DeviceOfLogin(fam, login, e)) return Fail(f, e), nullptr;
    // Copied, because the log-in may be erased while ContactDevice has the lock released.
    const std::string key = fam.Logins[login].DeviceKey;
    if (!ContactDevice(l, f, key)) return Fail(f, kCodes[FamilyIndex(f)].Timeout), nullptr;
    // The log-in may have ended while the device was waited for.
    TDevice* d = DeviceOfLogin(fam, login, e);
    if (!d) Fail(f, e);
    return d;
}

// Simulates the time a device takes. A silent one costs the family's whole connect wait and then
// fails; others cost their SlowMs, and with 0 the lock is not released at all. Silence is read
// before the wait, so lifting that fault meanwhile does not rescue the call. A device removed
// during the wait counts as not reached.
bool TSimNetFarm::ContactDevice(std::unique_lock<std::mutex>& l, TSimNetFamily f, const std::string& key) {
    auto it = fDevices.find(key);
    if (it == fDevices.end()) return false;
    const bool silent = it->second->Faults.Silent;
    const int wait = silent ? fFamilies[FamilyIndex(f)]->ConnectWait : it->second->Faults.SlowMs;
    if (wait > 0) {
        l.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        l.lock();
    }
    return !silent && fDevices.count(key) != 0;
}

// Writes the family's log-in record. A buffer below the family's least size (56, 80 or 400 bytes)
// is left untouched, and bytes without a value are not written, so callers clear the buffer first.
// The byte fields keep the low 8 bits of their value.
void TSimNetFarm::FillDeviceInfo(const TDevice& d, uint8_t* info, int infoSize) const {
    if (!info) return;
    const TSimNetDeviceConfig& c = d.Config;
    auto putByte = [&](int ofs, int v) {
        if (ofs < infoSize) info[ofs] = static_cast<uint8_t>(v);
    };
    switch (c.Family) {
        case TSimNetFamily::Dahua:
            if (infoSize < 56) return;
            PutText(info, 0, 48, c.Serial);
            putByte(48, c.AlarmIn);
            putByte(49, c.AlarmOut);
            putByte(51, c.Type);
            putByte(52, c.Channels);
            break;
        case TSimNetFamily::HikVision:
            if (infoSize < 80) return;
            PutText(info, 0, 48, c.Serial);
            putByte(48, c.AlarmIn);
            putByte(49, c.AlarmOut);
            putByte(51, c.Type);
            putByte(52, c.Channels);
            putByte(53, 1);  // channels are numbered from 1
            putByte(54, c.Audio);
            break;
        case TSimNetFamily::Brimholt:
            if (infoSize < 400) return;
            PutText(info, 0, 64, c.Firmware);
            PutText(info, 224, 64, c.Serial);
            PutLE32(info, 288, static_cast<uint32_t>(c.Channels));
            PutLE32(info, 296, static_cast<uint32_t>(c.AlarmIn));
            PutLE32(info, 300, static_cast<uint32_t>(c.AlarmOut));
            PutLE32(info, 304, static_cast<uint32_t>(c.Audio));
            PutLE32(info, 324, static_cast<uint32_t>(c.IPChannels));
            break;
    }
}

// Finds or makes the endless packet loop of a channel's stream; a channel's own setting goes
// before the device's general one. Null means that not even the test pattern could be made, and
// this result is not cached.
std::shared_ptr<const TSimNetFarm::TLoop> TSimNetFarm::LoopFor(const TDevice& d, int channel, int stream,
                                                               bool noPPS) {
    const auto& per = stream == 0 ? d.Config.MainOf : d.Config.SubOf;
    auto it = per.find(channel);
    const TSimNetStream s = it != per.end() ? it->second : (stream == 0 ? d.Config.Main : d.Config.Sub);
    // A pattern is cached per channel and size, such as "640x480#2#0" for channel 2 with its
    // parameter sets; a media file is shared by the channels that use it. The last number keeps
    // the variant without parameter sets apart.
    const std::string key = s.MediaFile.empty() ? rtl::Format("%dx%d#%d#%d", s.Width, s.Height, channel, int(noPPS))
                                                : rtl::Format("%s#%d", s.MediaFile, int(noPPS));
    {
        std::lock_guard<std::mutex> l(fLoopLock);
        auto cached = fLoops.find(key);
        if (cached != fLoops.end()) return cached->second;
    }
    std::shared_ptr<const TLoop> loop;
    if (!s.MediaFile.empty()) {
        std::string error;
        loop = LoadH264Media(s.MediaFile, error);
        if (!loop) std::fprintf(stderr, "netlib: %s; the test pattern streams instead\n", error.c_str());
    }
    // A file that did not load falls back to the pattern, which is then cached under the file's
    // key, so the file is not tried again for that key until Reset.
    if (!loop) {
        try {
            loop = video::TH264TestPattern::Get(s.Width, s.Height, channel);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "netlib: %s\n", e.what());
            return nullptr;
        }
    }
    // Works on a new copy, since the unstripped loop is shared with other plays.
    if (noPPS) loop = std::make_shared<const TLoop>(StripPictureParameterSets(*loop));
    std::lock_guard<std::mutex> l(fLoopLock);
    // The loop was made without the lock, so another thread may have stored the same key first.
    // emplace keeps the earlier entry, and both callers get that one.
    auto [it2, added] = fLoops.emplace(key, loop);
    return it2->second;
}

// Called with fLock held, after the play, log-in or callback has been taken out of the state:
// later deliveries then cannot pick it up, and this waits for those already under way. On the
// library thread it returns at once, since it would be waiting for its own callback to end.
void TSimNetFarm::WaitDeliveries(std::unique_lock<std::mutex>& l, TFamily& fam) {
    if (fam.ThreadId == std::this_thread::get_id()) return;  // inside a callback: no waiting
    fIdle.wait(l, [&] { return fam.Delivering == 0; });
}

// --- the stream tick ---------------------------------------------------------------------------

void TSimNetFarm::Tick(TFamily& fam) {
    // Call without fLock. Under the lock the packets of the family's plays are gathered into a
    // batch; then the callbacks run without it, so that they may call back into the library.
    std::unique_lock<std::mutex> l(fLock);
    if (fam.Plays.empty()) return;
    std::vector<TDelivery> batch;  // reuses the family's buffer unless a callback steps inside
    batch.swap(fam.Batch);
    batch.clear();
    const rtl::TDateTime now = rtl::SystemNow();
    const uint32_t stamp = rtl::SystemTicks();
    int y = 0, mo = 0, dd = 0, h = 0, mi = 0, s = 0;
    int32_t timeOffset = 0;
    bool timeValid = false;
    for (auto& [handle, play] : fam.Plays) {
        // A play that is passed over here or below keeps its position, so its stream goes on later
        // at the packet where it stood.
        if (!play.Sink) continue;
        auto lg = fam.Logins.find(play.Login);
        if (lg == fam.Logins.end() || lg->second.Dropped) continue;
        auto dv = fDevices.find(lg->second.DeviceKey);
        if (dv == fDevices.end()) continue;
        const TDevice& d = *dv->second;
        // One bit per channel: a mask of 5 freezes channels 0 and 2. Channels from 32 up have no
        // bit and are not affected by either mask.
        if (d.Faults.Silent || (play.Channel < 32 && (d.Faults.FrozenChannels >> play.Channel & 1))) continue;
        const bool noPPS = play.Channel < 32 && (d.Faults.NoPPSChannels >> play.Channel & 1);
        // The fault was switched since the last tick, so the play changes to the other variant of
        // its loop and keeps its position, unless the new loop is shorter.
        if (noPPS != play.NoPPS || !play.Loop) {
            auto loop = LoopFor(d, play.Channel, play.Stream, noPPS);
            if (!loop || loop->empty()) continue;
            play.Loop = std::move(loop);
            play.NoPPS = noPPS;
            if (play.Pos >= play.Loop->size()) play.Pos = 0;
        }
        const video::TH264Packet& p = (*play.Loop)[play.Pos];
        play.Pos = (play.Pos + 1) % play.Loop->size();
        // The device time, decoded once per tick for each clock offset met.
        const int32_t offset = d.Config.ClockOffset + d.Faults.ClockSkew;
        // The flag is needed beside the offset: an offset of 0 equals the starting value although
        // nothing has been decoded yet.
        if (!timeValid || offset != timeOffset) {
            int ms = 0;
            rtl::DecodeDateTime(now + offset * rtl::OneSecond, y, mo, dd, h, mi, s, ms);
            timeOffset = offset;
            timeValid = true;
        }
        TDelivery v;
        v.Handle = handle;
        v.Sink = play.Sink;
        v.Callback = play.Callback;
        v.User = play.User;
        v.Frame = TSimFrame{p.key ? 1 : 2, p.data.data(), static_cast<uint32_t>(p.data.size()), y, mo, dd, h, mi, s,
                            stamp};
        batch.push_back(v);
        // Audio is a count, so with 2 the channels 0 and 1 have sound. The silent packet follows
        // its video frame with the same handle, user value and time.
        if (play.Channel < d.Config.Audio) {
            v.Frame.PacketType = BH_PACKET_AUDIO;
            v.Frame.Data = kAudioSilence;
            v.Frame.Size = kAudioBytes;
            batch.push_back(v);
        }
    }
    if (batch.empty()) {
        // Hands the buffer back with its capacity for the next tick.
        fam.Batch.swap(batch);
        return;
    }
    // The loops stay alive while the batch is delivered: a stop waits for the delivery, and
    // fLoops keeps every loop until Reset.
    ++fam.Delivering;
    l.unlock();
    uint64_t failed = 0;
    for (const TDelivery& v : batch) {
        try {
            v.Sink(v.Callback, v.Handle, v.Frame, v.User);
        } catch (...) {
            ++failed;
        }
    }
    l.lock();
    fCallbackExceptions += failed;
    fam.Frames += batch.size();
    --fam.Delivering;
    // A callback that stepped may have left a buffer of its own in the family; the larger of the
    // two is kept.
    if (fam.Batch.capacity() < batch.capacity()) fam.Batch.swap(batch);
    fIdle.notify_all();
}

// --- library side ------------------------------------------------------------------------------

int32_t TSimNetFarm::LastError(TSimNetFamily f) const { return tLastError[FamilyIndex(f)]; }

// Logged before the fault check, so refused calls appear in the call log too. A repeated call
// replaces the callback; one refused by an injected fault leaves the earlier state as it was.
bool TSimNetFarm::Init(TSimNetFamily f, const char* call, TSimDisconnectCallback cb, intptr_t user) {
    std::unique_lock<std::mutex> l(fLock);
    EnsureConfigured();
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, rtl::Format("%s(%s, %d)", call, cb ? "callback" : "nil", int64_t(user)));
    int32_t e = 0;
    if (TakeCallFault(f, call, e)) return Fail(f, e), false;
    fam.Init = true;
    fam.Disconnect = cb;
    fam.DisconnectUser = user;
    StartThreadIfDue(fam);
    return true;
}

// State is cleared before the wait, so queued tasks find Init false and deliver nothing. The
// library thread itself keeps running for a later Init.
void TSimNetFarm::Cleanup(TSimNetFamily f, const char* call) {
    std::unique_lock<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, call);
    fam.Init = false;
    fam.Disconnect = nullptr;
    fam.Message = nullptr;
    fam.Logins.clear();
    fam.Plays.clear();
    WaitDeliveries(l, fam);
    l.unlock();
    // Log-in handles start at 1, so 0 names no single log-in. The lock is released before the view
    // is told, as in Logout.
    SimNetView().LoginEnded(f, 0);
}

uint32_t TSimNetFarm::Version(TSimNetFamily f, const char* call) {
    std::lock_guard<std::mutex> l(fLock);
    EnsureConfigured();
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, call);
    return fam.Version;
}

void TSimNetFarm::SetConnectTime(TSimNetFamily f, const char* call, int32_t waitMs, int32_t tries) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, rtl::Format("%s(%d, %d)", call, waitMs, tries));
    // Limited to two minutes. The number of tries is stored but does not lengthen the wait in
    // ContactDevice.
    fam.ConnectWait = std::clamp<int32_t>(waitMs, 0, 120000);
    fam.ConnectTries = tries;
}

bool TSimNetFarm::SetShowMode(TSimNetFamily f, const char* call, uint32_t mode, uint32_t key) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, rtl::Format("%s(%u, %u)", call, mode, key));
    int32_t e = 0;
    if (TakeCallFault(f, call, e)) return Fail(f, e), false;
    return true;
}

// Checks in the order fault, Init, device, contact, injected log-in failures, account. An unknown
// address or a device of another family fails at once, without the connect wait. The log shows
// asterisks in place of user and password.
int32_t TSimNetFarm::Login(TSimNetFamily f, const char* call, const char* address, uint16_t port, const char* user,
                           const char* password, uint8_t* info, int infoSize, int32_t* loginError) {
    std::unique_lock<std::mutex> l(fLock);
    EnsureConfigured();
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    const TFamilyCodes& codes = kCodes[FamilyIndex(f)];
    const std::string addr = address ? address : "";
    Log(fam, rtl::Format("%s(%s, %d, ***, ***)", call, addr, int(port)));
    // Cleared before the first check, so a failed log-in leaves zeros and not old data.
    if (info && infoSize > 0) std::memset(info, 0, static_cast<size_t>(infoSize));
    // The family's last error and log-in code of a failure (the first family keeps a code of
    // its own for its error argument).
    auto fail = [&](int32_t last, int32_t loginCode) {
        if (loginError) *loginError = loginCode;
        return Fail(f, last);
    };
    int32_t e = 0;
    if (TakeCallFault(f, call, e)) return fail(e, e);
    if (!fam.Init) return fail(codes.NotInitialised, codes.NotInitialised);
    const std::string key = Key(addr, port);
    // A device of another family does not speak this library's protocol.
    const TDevice* found = FindDevice(addr, port);
    // The first family reports two codes here: a timeout as last error and "no host" as the log-in
    // code. The other families use the same code for both.
    const int32_t unreachable = f == TSimNetFamily::Dahua ? codes.Timeout : codes.LoginNoHost;
    if (!found || found->Config.Family != f) return fail(unreachable, codes.LoginNoHost);
    if (!ContactDevice(l, f, key)) return fail(codes.Timeout, codes.LoginTimeout);
    // ContactDevice may have released the lock, so the device and Init are checked again.
    TDevice* d = FindDevice(addr, port);
    if (!d || !fam.Init) return fail(unreachable, codes.LoginNoHost);
    const bool dh = f == TSimNetFamily::Dahua;
    if (d->Faults.LoginFailures != 0) {
        // A positive count is used up: 3 refuses three log-ins, and the fourth is checked against
        // the accounts. A negative count refuses until the faults are changed.
        if (d->Faults.LoginFailures > 0) --d->Faults.LoginFailures;
        const int32_t code = d->Faults.LoginError != 0 ? d->Faults.LoginError : codes.LoginPassword;
        // For the first family the last error is the same for each refusal after contact; the
        // cause is told by the log-in code alone.
        return fail(dh ? int32_t(0x80000064u) : code, code);
    }
    const std::string u = user ? user : "", p = password ? password : "";
    // User names and passwords are compared exactly, case included; of two accounts with the same
    // name the first decides.
    auto acc = std::find_if(d->Config.Accounts.begin(), d->Config.Accounts.end(),
                            [&](const TSimNetAccount& a) { return a.User == u; });
    if (acc == d->Config.Accounts.end())
        return fail(dh ? int32_t(0x80000064u) : codes.LoginNoAccount, codes.LoginNoAccount);
    if (acc->Password != p) return fail(dh ? int32_t(0x80000064u) : codes.LoginPassword, codes.LoginPassword);
    const int32_t handle = fam.NextLogin++;
    fam.Logins[handle] = TLogin{key, false};
    FillDeviceInfo(*d, info, infoSize);
    if (loginError) *loginError = 0;
    return handle;
}

// False does not mean that the log-in is still open: past the handle check it is gone in any case,
// and a second call with it answers BadHandle.
bool TSimNetFarm::Logout(TSimNetFamily f, const char* call, int32_t login) {
    std::unique_lock<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, rtl::Format("%s(%d)", call, login));
    int32_t e = 0;
    if (TakeCallFault(f, call, e)) return Fail(f, e), false;
    auto it = fam.Logins.find(login);
    if (it == fam.Logins.end()) return Fail(f, kCodes[FamilyIndex(f)].BadHandle), false;
    // The log-in goes whatever the device answers; a lost or silent device answers an error.
    const std::string key = it->second.DeviceKey;
    bool reached = !it->second.Dropped;
    fam.Logins.erase(it);
    for (auto p = fam.Plays.begin(); p != fam.Plays.end();)
        p = p->second.Login == login ? fam.Plays.erase(p) : std::next(p);
    // Without the lock-out of running callbacks, a frame for this log-in could still arrive after
    // the call has returned to another thread.
    WaitDeliveries(l, fam);
    l.unlock();
    SimNetView().LoginEnded(f, login);
    l.lock();
    if (reached) reached = ContactDevice(l, f, key);
    if (!reached) {
        Fail(f, kCodes[FamilyIndex(f)].ConnectionLost);
        return false;
    }
    return true;
}

// Opens a play that sends nothing yet: frames begin when SetFrameCallback gives it a sink. The
// log-in is checked three times, because the lock is released during the contact and again while
// the loop is made.
int32_t TSimNetFarm::RealPlay(TSimNetFamily f, const char* call, int32_t login, int32_t channel, int32_t stream) {
    std::unique_lock<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, rtl::Format("%s(%d, %d, %d)", call, login, channel, stream));
    int32_t e = 0;
    if (TakeCallFault(f, call, e)) return Fail(f, e);
    TDevice* d = DeviceOfLogin(fam, login, e);
    if (!d) return Fail(f, e);
    const std::string key = fam.Logins[login].DeviceKey;
    if (!ContactDevice(l, f, key)) return Fail(f, kCodes[FamilyIndex(f)].Timeout);
    d = DeviceOfLogin(fam, login, e);
    if (!d) return Fail(f, e);
    // IP channels follow the local ones: with 4 and 2 the valid numbers are 0 to 5.
    if (channel < 0 || channel >= d->Config.Channels + d->Config.IPChannels)
        return Fail(f, kCodes[FamilyIndex(f)].NoChannel);
    const int s = stream == BH_STREAM_MAIN ? 0 : 1;
    const TSimNetDeviceConfig config = d->Config;  // the loop is made without the lock
    l.unlock();
    // LoopFor wants a TDevice, and the real one may be removed while the lock is open, so it gets
    // a copy without faults. If parameter sets are to be missing, Tick exchanges the loop.
    TDevice copy{config, {}, {}};
    auto loop = LoopFor(copy, channel, s, false);
    l.lock();
    if (!DeviceOfLogin(fam, login, e)) return Fail(f, e);
    if (!loop || loop->empty()) return Fail(f, kCodes[FamilyIndex(f)].NoChannel);
    const int32_t handle = fam.NextPlay++;
    TPlay& p = fam.Plays[handle];
    p.Login = login;
    p.Channel = channel;
    p.Stream = s;
    p.Loop = loop;
    // The thread may be in its wait without a time limit, having had no play until now.
    fam.Wake.notify_all();
    return handle;
}

// The play is erased first and the wait comes second, so when this returns outside a callback, no
// more frames arrive for the handle.
bool TSimNetFarm::StopRealPlay(TSimNetFamily f, const char* call, int32_t handle) {
    std::unique_lock<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, rtl::Format("%s(%d)", call, handle));
    int32_t e = 0;
    if (TakeCallFault(f, call, e)) return Fail(f, e), false;
    if (fam.Plays.erase(handle) == 0) return Fail(f, kCodes[FamilyIndex(f)].BadHandle), false;
    WaitDeliveries(l, fam);
    return true;
}

// A missing callback is refused as a bad argument; to take one away, use DelFrameCallback. The new
// sink counts from the next batch, while one under way still goes to the old.
bool TSimNetFarm::SetFrameCallback(TSimNetFamily f, const char* call, int32_t handle, TSimFrameSink sink,
                                   void* callback, intptr_t user) {
    std::unique_lock<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, rtl::Format("%s(%d)", call, handle));
    int32_t e = 0;
    if (TakeCallFault(f, call, e)) return Fail(f, e), false;
    auto it = fam.Plays.find(handle);
    if (it == fam.Plays.end() || !callback) {
        Fail(f, it == fam.Plays.end() ? kCodes[FamilyIndex(f)].BadHandle : kCodes[FamilyIndex(f)].BadArgument);
        return false;
    }
    it->second.Sink = sink;
    it->second.Callback = callback;
    it->second.User = user;
    return true;
}

// The play stays open and keeps its position, so a callback set later goes on from there. A play
// has one callback, so the arguments are not compared with it.
bool TSimNetFarm::DelFrameCallback(TSimNetFamily f, const char* call, int32_t handle, void* callback,
                                   intptr_t user) {
    std::unique_lock<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, rtl::Format("%s(%d)", call, handle));
    auto it = fam.Plays.find(handle);
    if (it == fam.Plays.end()) return Fail(f, kCodes[FamilyIndex(f)].BadHandle), false;
    it->second.Sink = nullptr;
    it->second.Callback = nullptr;
    it->second.User = 0;
    WaitDeliveries(l, fam);
    return true;
}

// Moves the matching plays of this log-in on to a key frame. It succeeds as well when no play
// matches.
bool TSimNetFarm::MakeKeyFrame(TSimNetFamily f, const char* call, int32_t login, int32_t channel, int32_t stream) {
    std::unique_lock<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, rtl::Format("%s(%d, %d, %d)", call, login, channel, stream));
    int32_t e = 0;
    if (TakeCallFault(f, call, e)) return Fail(f, e), false;
    if (!DeviceOfLogin(fam, login, e)) return Fail(f, e), false;
    const std::string key = fam.Logins[login].DeviceKey;
    if (!ContactDevice(l, f, key)) {
        Fail(f, kCodes[FamilyIndex(f)].Timeout);
        return false;
    }
    const int s = stream == 0 ? 0 : 1;
    for (auto& [h, p] : fam.Plays) {
        if (p.Login != login || p.Channel != channel || p.Stream != s || !p.Loop || p.Loop->empty()) continue;
        // The next frame sent is a key frame.
        size_t pos = p.Pos;
        // A key frame at the current position is kept. With key frames at 0 and 25, position 10
        // moves to 25, and past 25 the search wraps round to 0. The count limits it to one round,
        // so a loop without key frames ends where it began.
        for (size_t n = 0; n < p.Loop->size() && !(*p.Loop)[pos].key; ++n) pos = (pos + 1) % p.Loop->size();
        p.Pos = pos;
    }
    return true;
}

}  // namespace netlib

namespace netlib {

bool TSimNetFarm::SetMessageCallback(TSimNetFamily f, const char* call, TSimMessageCallback cb, intptr_t user) {
    std::unique_lock<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, rtl::Format("%s(%s, %d)", call, cb ? "callback" : "nil", int64_t(user)));
    int32_t e = 0;
    if (TakeCallFault(f, call, e)) return Fail(f, e), false;
    fam.Message = cb;
    fam.MessageUser = user;
    // Taking the callback away waits for a running message, so the caller may then release what
    // the callback uses. Messages still queued find no callback and are dropped.
    if (!cb) WaitDeliveries(l, fam);
    return true;
}

bool TSimNetFarm::AlarmChannel(TSimNetFamily f, const char* call, int32_t login, bool on) {
    std::unique_lock<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, rtl::Format("%s(%d)", call, login));
    int32_t e = 0;
    if (TakeCallFault(f, call, e)) return Fail(f, e), false;
    if (!DeviceOfLogin(fam, login, e)) return Fail(f, e), false;
    fam.Logins[login].Alarms = on;
    // After unsubscribing from outside a callback, no alarm call is still under way.
    if (!on) WaitDeliveries(l, fam);
    return true;
}

}  // namespace netlib

namespace netlib {

// The third family's editable blocks come from Block, its other blocks are built here, and the
// other two families go through TSimNetDeviceInfo. The buffer's size is checked before anything is
// written, and the returned size stays 0 on failure.
bool TSimNetFarm::GetConfig(TSimNetFamily f, const char* call, int32_t login, int32_t command, int32_t channel,
                            uint8_t* out, int32_t size, int32_t* returned) {
    std::unique_lock<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, rtl::Format("%s(%d, %d, %d, %d)", call, login, command, channel, size));
    const TFamilyCodes& codes = kCodes[FamilyIndex(f)];
    if (returned) *returned = 0;
    TDevice* d = ReachDevice(l, f, call, login);
    if (!d) return false;
    const TSimNetDeviceConfig& c = d->Config;
    // Block also gives null for a motion block of a channel the device lacks; that request then
    // ends in the default case of the switch below as a bad argument.
    if (std::vector<uint8_t>* block = f == TSimNetFamily::Brimholt ? Block(*d, command, channel) : nullptr) {
        if (!out || size < static_cast<int32_t>(block->size())) return Fail(f, codes.BadArgument), false;
        std::memcpy(out, block->data(), block->size());
        if (returned) *returned = static_cast<int32_t>(block->size());
        return true;
    }
    if (f != TSimNetFamily::Brimholt) {
        const int32_t size12 = FamilyDeviceBlockSize(f, command);
        if (size12 == 0 || !out || size < size12) return Fail(f, codes.BadArgument), false;
        std::memset(out, 0, static_cast<size_t>(size12));
        FillFamilyDeviceBlock(f, c, d->Faults.ClockSkew, command, out);
        if (returned) *returned = size12;
        return true;
    }
    int32_t need = 0;
    switch (command) {
        case BH_CFG_SYSINFO: need = BH_DEVICEINFO_SIZE; break;
        case BH_CFG_SYSTIME: need = 192; break;
        case BH_CFG_NET: need = 144; break;
        case BH_CFG_DISKS: need = 2500; break;
        case BH_CFG_UPGRADE: need = BH_UPGRADE_BLOCK_SIZE; break;  // read before a firmware upgrade
        default: return Fail(f, codes.BadArgument), false;
    }
    if (!out || size < need) return Fail(f, codes.BadArgument), false;
    std::memset(out, 0, static_cast<size_t>(need));
    // The third family's time is seven 32-bit fields, 28 bytes, with the weekday in fourth place
    // between day and hour.
    auto putTime = [&](size_t ofs, rtl::TDateTime t) {
        int y, mo, dd, h, mi, s2, ms;
        rtl::DecodeDateTime(t, y, mo, dd, h, mi, s2, ms);
        const int32_t v[] = {y, mo, dd, rtl::DayOfWeek(t) - 1, h, mi, s2};
        for (size_t k = 0; k < 7; ++k) PutLE32(out, ofs + k * 4, static_cast<uint32_t>(v[k]));
    };
    switch (command) {
        case BH_CFG_SYSINFO: {
            FillDeviceInfo(*d, out, BH_DEVICEINFO_SIZE);
            int y = 0, mo = 0, dd = 0;
            rtl::TDateTime built = 0;
            // A build date that is incomplete or impossible leaves the field's zeros.
            if (ScanNumbers(c.BuildTime, "--", {&y, &mo, &dd}) == 3 && rtl::TryEncodeDate(y, mo, dd, built))
                putTime(BH_SYSINFO_OFS_BUILDTIME, built);
            break;
        }
        case BH_CFG_SYSTIME: putTime(0, rtl::SystemNow() + (c.ClockOffset + d->Faults.ClockSkew) * rtl::OneSecond); break;
        case BH_CFG_NET: PutText(out, BH_NET_OFS_MAC, BH_NET_MAC_LEN, c.Mac); break;
        case BH_CFG_DISKS:
            for (size_t i = 0; i < c.Disks.size() && i < BH_DISK_ENTRIES; ++i) {
                const size_t ofs = i * BH_DISK_ENTRY_SIZE;
                PutLE32(out, ofs, 1);
                PutLE32(out, ofs + 8, c.Disks[i].TotalMB);
                PutLE32(out, ofs + 12, c.Disks[i].FreeMB);
                PutLE32(out, ofs + 16, c.Disks[i].Active ? 1 : 0);
            }
            break;
    }
    if (returned) *returned = need;
    return true;
}

// The block must hold 28 bytes for the third family and 24 for the others. An impossible date or
// time is refused and the clock stays as it was.
bool TSimNetFarm::SetDeviceTime(TSimNetFamily f, const char* call, int32_t login, const uint8_t* block) {
    std::unique_lock<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, rtl::Format("%s(%d)", call, login));
    const TFamilyCodes& codes = kCodes[FamilyIndex(f)];
    TDevice* d = ReachDevice(l, f, call, login);
    if (!d) return false;
    if (!block) return Fail(f, codes.BadArgument), false;
    // Third family: weekday at byte 12; the others: year to second in a row.
    const bool weekday = f == TSimNetFamily::Brimholt;
    auto field = [&](int k) { return static_cast<int32_t>(GetLE32(block, static_cast<size_t>(k) * 4)); };
    rtl::TDateTime date = 0, time = 0;
    if (!rtl::TryEncodeDate(field(0), field(1), field(2), date) ||
        !rtl::TryEncodeTime(field(weekday ? 4 : 3), field(weekday ? 5 : 4), field(weekday ? 6 : 5), 0, time))
        return Fail(f, codes.BadArgument), false;
    // The clock is kept as seconds beside the system's, so it runs on after being set. The skew is
    // taken off because reading adds it again: set one minute ahead with a skew of 5, the offset
    // is 55 and the time read back is the one set.
    d->Config.ClockOffset =
        static_cast<int32_t>(rtl::Round((date + time - rtl::SystemNow()) * 86400.0)) - d->Faults.ClockSkew;
    return true;
}

}  // namespace netlib

namespace netlib {

namespace {

constexpr int kMotionRows = 18;
constexpr int kMotionColumns = 22;
constexpr int kTitleBitmapMax = 6144;

// The size of each configuration block of the third family (0: not a block command).
int32_t BlockSize(int32_t command) {
    switch (command) {
        case BH_CFG_TITLES: return BH_TITLES_SIZE;
        case BH_CFG_VIDEO: return BH_VIDEO_SIZE;
        case BH_CFG_TITLE_SHOW: return BH_TITLE_SHOW_SIZE;
        case BH_CFG_COLOURS: return BH_COLOURS_SIZE;
        case BH_CFG_MOTION: return BH_MOTION_SIZE;
        case BH_CFG_CHANNELS: return 8;
        default: return 0;
    }
}

// A period's picture values: brightness, contrast, saturation, hue, gain, white balance and
// both sharpness values in one.
void PutColourPeriod(uint8_t* block, int period) {
    const uint32_t v[] = {50, 50, 50, 50, 128, 129, 9 | 9 << 8};
    // A period takes 15 words and its values start at word 7: byte 28 for period 0 and byte 88 for
    // period 1. Both sharpness values share the last word, 9 in each of its two low bytes.
    for (size_t k = 0; k < 7; ++k) PutLE32(block, (size_t(period) * 15 + 7 + k) * 4, v[k]);
}

}  // namespace

// Makes a block with its defaults at the first request and keeps it, so later changes are read
// back. The pointer leads into the device's map and is good while fLock is held. Null means a
// command without such a block, or a motion block of a channel the device lacks.
std::vector<uint8_t>* TSimNetFarm::Block(TDevice& d, int32_t command, int32_t channel) {
    const int32_t size = BlockSize(command);
    if (size == 0) return nullptr;
    // Motion settings are stored per channel; the other commands hold all channels in one block
    // under -1, whatever channel was asked for.
    const int32_t ch = command == BH_CFG_MOTION ? channel : -1;
    auto it = d.Blocks.find({command, ch});
    if (it != d.Blocks.end()) return &it->second;
    std::vector<uint8_t> b(static_cast<size_t>(size), 0);
    const int channels = std::min(d.Config.Channels + d.Config.IPChannels, 32);
    switch (command) {
        case BH_CFG_TITLES:
        case BH_CFG_VIDEO:
            for (int i = 0; i < channels; ++i) {
                // Titles count from 1, so channel 0 is "CAM1". At most 32 channels get one; the
                // remaining slots stay empty.
                const std::string title = rtl::Format("CAM%d", i + 1);
                if (command == BH_CFG_TITLES) PutText(b.data(), size_t(i) * BH_TITLE_SLOT, BH_TITLE_SLOT, title);
                else PutText(b.data(), size_t(i) * BH_VIDEO_BLOCK + BH_VIDEO_OFS_TITLE, BH_TITLE_SLOT, title);
            }
            break;
        case BH_CFG_TITLE_SHOW: b[BH_TITLE_SHOW_OFS] = 0xFF; break;
        case BH_CFG_COLOURS:
            for (int i = 0; i < BH_CONFIG_CHANNELS; ++i) {
                PutColourPeriod(b.data() + size_t(i) * BH_COLOUR_BLOCK, 0);
                PutColourPeriod(b.data() + size_t(i) * BH_COLOUR_BLOCK, 1);
            }
            break;
        case BH_CFG_MOTION:
            if (channel < 0 || channel >= channels) return nullptr;
            // One 32-bit word per row with a bit per column: 22 columns give 0x3FFFFF, so the
            // whole picture is watched at first.
            for (size_t r = 0; r < kMotionRows; ++r) PutLE32(b.data(), r * 4, (1u << kMotionColumns) - 1);
            break;
        case BH_CFG_CHANNELS:
            PutLE32(b.data(), 0, kMotionRows);
            PutLE32(b.data(), 4, kMotionColumns);
            break;
    }
    return &(d.Blocks[{command, ch}] = std::move(b));
}

// Gives a copy without needing a log-in and without faults or waiting. Asking for a block that was
// not used before creates it with its defaults.
std::vector<uint8_t> TSimNetFarm::DeviceBlock(const std::string& address, int port, int32_t command,
                                              int32_t channel) {
    std::lock_guard<std::mutex> l(fLock);
    TDevice* d = FindDevice(address, port);
    if (!d) return {};
    // The title bitmap has no fixed size and so is unknown to Block; it exists after it has been
    // written, and until then the answer is empty.
    if (command == BH_CFG_TITLE_BITMAP) {
        auto it = d->Blocks.find({BH_CFG_TITLE_BITMAP, -1});
        return it == d->Blocks.end() ? std::vector<uint8_t>{} : it->second;
    }
    std::vector<uint8_t>* b = Block(*d, command, channel);
    return b ? *b : std::vector<uint8_t>{};
}

void TSimNetFarm::SetDeviceBlock(const std::string& address, int port, int32_t command, int32_t channel,
                                 const std::vector<uint8_t>& block) {
    std::lock_guard<std::mutex> l(fLock);
    TDevice* d = FindDevice(address, port);
    if (!d) return;
    // The size is not checked here: GetConfig and SetConfig afterwards ask for the size of the
    // block stored.
    d->Blocks[{command, command == BH_CFG_MOTION ? channel : -1}] = block;
}

bool TSimNetFarm::SetConfig(TSimNetFamily f, const char* call, int32_t login, int32_t command, int32_t channel,
                            const uint8_t* in, int32_t size) {
    std::unique_lock<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, rtl::Format("%s(%d, %d, %d, %d)", call, login, command, channel, size));
    const TFamilyCodes& codes = kCodes[FamilyIndex(f)];
    TDevice* d = ReachDevice(l, f, call, login);
    if (!d) return false;
    if (!in || size <= 0) return Fail(f, codes.BadArgument), false;
    if (command == BH_CFG_TITLE_BITMAP) {
        // Up to 256 units of 24 bytes, which makes 6144.
        if (size > kTitleBitmapMax || size % 24 != 0) return Fail(f, codes.BadArgument), false;
        d->Blocks[{BH_CFG_TITLE_BITMAP, -1}] = std::vector<uint8_t>(in, in + size);
        return true;
    }
    // The motion grid's dimensions can be read but not written. For the other blocks the size must
    // match exactly, so a write does not change a block's length.
    std::vector<uint8_t>* block = command == BH_CFG_CHANNELS ? nullptr : Block(*d, command, channel);
    if (!block || size != static_cast<int32_t>(block->size())) return Fail(f, codes.BadArgument), false;
    std::memcpy(block->data(), in, block->size());
    return true;
}

// Nothing moves in the simulation: the command and its values end up in the call log, where a test
// can read them, and the result depends on the device's answer and the channel.
bool TSimNetFarm::PTZ(TSimNetFamily f, const char* call, int32_t login, int32_t channel, int32_t command,
                      const std::vector<int32_t>& values) {
    std::unique_lock<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    std::string text = rtl::Format("%s(%d, %d, %d", call, login, channel, command);
    for (int32_t v : values) text += rtl::Format(", %d", v);
    Log(fam, text + ")");
    const TFamilyCodes& codes = kCodes[FamilyIndex(f)];
    TDevice* d = ReachDevice(l, f, call, login);
    if (!d) return false;
    if (channel < 0 || channel >= d->Config.Channels + d->Config.IPChannels) return Fail(f, codes.NoChannel), false;
    return true;
}

// The way in for the other simulators, with the log text made by the caller. It goes through the
// same steps as ReachDevice and also asks for Init. It hands out copies, since a pointer to the
// device would outlive the lock. The outputs may be null and are written on success alone.
bool TSimNetFarm::ContactLogin(TSimNetFamily f, const char* call, const std::string& text, int32_t login,
                               TSimNetDeviceConfig* config, TSimNetDeviceFaults* faults, std::string* key) {
    std::unique_lock<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    Log(fam, text);
    int32_t e = 0;
    if (TakeCallFault(f, call, e)) return Fail(f, e), false;
    if (!fam.Init) return Fail(f, kCodes[FamilyIndex(f)].NotInitialised), false;
    if (!DeviceOfLogin(fam, login, e)) return Fail(f, e), false;
    const std::string k = fam.Logins[login].DeviceKey;
    if (!ContactDevice(l, f, k)) return Fail(f, kCodes[FamilyIndex(f)].Timeout), false;
    TDevice* d = DeviceOfLogin(fam, login, e);
    if (!d) return Fail(f, e), false;
    if (config) *config = d->Config;
    if (faults) *faults = d->Faults;
    if (key) *key = k;
    return true;
}

// Looks without logging, waiting or setting an error. For a lost connection the result is false
// although the outputs are filled; dropped tells this case from an unknown log-in or a removed
// device, where it is false.
bool TSimNetFarm::PeekLogin(TSimNetFamily f, int32_t login, TSimNetDeviceConfig* config,
                            TSimNetDeviceFaults* faults, std::string* key, bool* dropped) const {
    std::lock_guard<std::mutex> l(fLock);
    const TFamily& fam = *fFamilies[FamilyIndex(f)];
    if (dropped) *dropped = false;
    auto it = fam.Logins.find(login);
    if (it == fam.Logins.end()) return false;
    auto d = fDevices.find(it->second.DeviceKey);
    if (d == fDevices.end()) return false;
    if (config) *config = d->second->Config;
    if (faults) *faults = d->second->Faults;
    if (key) *key = it->second.DeviceKey;
    if (dropped) *dropped = it->second.Dropped;
    return !it->second.Dropped;
}

// Simulates a reconnect under the same handle. Plays and the alarm subscription were kept, so the
// streams go on where they stood. If the device was removed, the log-in stays lost.
void TSimNetFarm::RestoreLogin(TSimNetFamily f, int32_t login) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[FamilyIndex(f)];
    auto it = fam.Logins.find(login);
    if (it != fam.Logins.end() && fDevices.count(it->second.DeviceKey) != 0) it->second.Dropped = false;
}

bool TSimNetFarm::DeviceConfig(const std::string& address, int port, TSimNetDeviceConfig& config) const {
    std::lock_guard<std::mutex> l(fLock);
    auto it = fDevices.find(Key(address, port));
    if (it == fDevices.end()) return false;
    config = it->second->Config;
    return true;
}

void TSimNetFarm::LogCall(TSimNetFamily f, std::string text) {
    std::lock_guard<std::mutex> l(fLock);
    Log(*fFamilies[FamilyIndex(f)], std::move(text));
}

// Sets the error for the calling thread, so it must be called on the thread whose caller will ask
// for it; no lock is needed.
int32_t TSimNetFarm::SetError(TSimNetFamily f, int32_t error) { return Fail(f, error); }
int32_t TSimNetFarm::BadHandleCode(TSimNetFamily f) const { return kCodes[FamilyIndex(f)].BadHandle; }
int32_t TSimNetFarm::BadArgumentCode(TSimNetFamily f) const { return kCodes[FamilyIndex(f)].BadArgument; }
int32_t TSimNetFarm::NoChannelCode(TSimNetFamily f) const { return kCodes[FamilyIndex(f)].NoChannel; }

}  // namespace netlib
