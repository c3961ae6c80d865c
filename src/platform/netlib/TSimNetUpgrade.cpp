/*
 * Runs the firmware upgrades of the simulated devices, each on a thread of its own. Make checks
 * the log-in and the file, copies the device's plan and lists the upgrade under a new handle; Run
 * then feeds the callback its progress and Finish changes the device in the farm. Plans, counts
 * and open upgrades share one lock, which is not held during a callback, a pause or a join. The
 * first family needs Start and then Send before anything runs, while Upgrade does both at once. A
 * finished upgrade stays open until Stop or ResetAll takes it out.
 */
#include "platform/netlib/TSimNetUpgrade.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtl/Format.h"

namespace netlib {

namespace {

// One upgrade, shared by the open list and its thread. The fields from Family to User are set
// before the thread starts and only read afterwards, so Run needs no lock for them; Stop is the
// flag that ends it from outside.
struct TUpgrade {
    TSimNetFamily Family = TSimNetFamily::Dahua;
    int32_t Handle = 0;
    int32_t Login = 0;
    std::string Address;
    int Port = 0;
    int32_t Size = 0;
    TSimUpgradePlan Plan;
    TSimUpgradeCallback Callback;
    intptr_t User = 0;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

std::string Key(const std::string& address, int port) { return address + ":" + std::to_string(port); }

}  // namespace

struct TSimNetUpgrade::TState {
    mutable std::mutex Lock;
    std::map<std::string, TSimUpgradePlan> Plans;
    std::map<std::string, int> Done;
    std::map<int32_t, std::shared_ptr<TUpgrade>> Open;  // by handle
    int32_t NextHandle = 1;

    // Reports progress; false once the upgrade is told to stop.
    static bool Report(TUpgrade& u, int32_t handle, int32_t total, int32_t sent) {
        if (u.Stop.load()) return false;
        if (u.Callback) {
            try {
                u.Callback(handle, 0, total, sent, u.User);
            } catch (...) {
                // No exception leaves the library through a callback.
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(u.Plan.StepMs));
        // Looked at again after the pause, so that a stop during the callback or the pause ends
        // Run before its next step, which may be Finish.
        return !u.Stop.load();
    }

    // Applies the plan's texts to the device's present configuration, and counts the upgrade as
    // completed even when the plan names neither text.
    void Finish(TUpgrade& u) {
        TSimNetDeviceConfig c;
        if ((!u.Plan.Firmware.empty() || !u.Plan.BuildTime.empty()) && SimNet().DeviceConfig(u.Address, u.Port, c)) {
            if (!u.Plan.Firmware.empty()) c.Firmware = u.Plan.Firmware;
            if (!u.Plan.BuildTime.empty()) c.BuildTime = u.Plan.BuildTime;
            SimNet().Configure(c);
        }
        std::lock_guard<std::mutex> l(Lock);
        ++Done[Key(u.Address, u.Port)];
    }

    void Run(const std::shared_ptr<TUpgrade>& up) {
        TUpgrade& u = *up;
        // At least one step, as steps is a divisor below.
        const int steps = std::max(1, u.Plan.Steps);
        int reports = 0;
        auto report = [&](int32_t handle, int32_t total, int32_t sent) {
            // Reports of both phases count together: with 4 steps and StallAfter 6 the third
            // family sends four upload reports and two of the writing, then Run ends.
            if (u.Plan.StallAfter >= 0 && reports >= u.Plan.StallAfter) return false;
            ++reports;
            return Report(u, handle, total, sent);
        };
        if (u.Family == TSimNetFamily::Dahua) {
            // The device runs the new firmware by the time it reports the last byte written.
            for (int k = 1; k <= steps; ++k) {
                // Finish comes before the last report, so the stall is tested here as well: with 4
                // steps and StallAfter 3 the fourth report is held back and the firmware must
                // stay.
                if (k == steps && !(u.Plan.StallAfter >= 0 && reports >= u.Plan.StallAfter)) Finish(u);
                // The product is formed in 64 bits, as a large size times k overflows 32. A size
                // of 1,000 in 4 steps gives 250, 500, 750 and 1,000.
                if (!report(u.Handle, u.Size, int32_t(int64_t(u.Size) * k / steps))) return;
            }
            return;
        }
        for (int k = 1; k <= steps; ++k)
            if (!report(u.Login, u.Size, int32_t(int64_t(u.Size) * k / steps))) return;
        for (int k = 1; k <= steps; ++k)
            if (!report(u.Login, -1, 100 * k / steps)) return;
        // A stall right after both phases (StallAfter 8 with 4 steps) must still leave the device
        // unchanged.
        if (u.Plan.StallAfter >= 0 && reports >= u.Plan.StallAfter) return;
        if (!u.Plan.Fails) Finish(u);
        report(u.Login, 0, u.Plan.Fails ? -2 : -1);
    }

    // Takes the upgrade out and ends its thread (without waiting when called on it).
    static void End(const std::shared_ptr<TUpgrade>& u) {
        // Call this without the lock: the thread may be waiting for it in Finish, and the join
        // would never return.
        u->Stop.store(true);
        if (!u->Thread.joinable()) return;
        // A thread cannot join itself. The detached thread holds its own reference to the upgrade
        // and ends when Report next looks at Stop.
        if (u->Thread.get_id() == std::this_thread::get_id()) {
            u->Thread.detach();
        } else {
            u->Thread.join();
        }
    }

    // Finding and erasing under one lock gives the upgrade to a single caller; a second Stop of
    // the same handle gets null.
    std::shared_ptr<TUpgrade> Take(int32_t handle) {
        std::lock_guard<std::mutex> l(Lock);
        auto it = Open.find(handle);
        if (it == Open.end()) return nullptr;
        std::shared_ptr<TUpgrade> u = it->second;
        Open.erase(it);
        return u;
    }

    // A new upgrade of a live log-in's device with the file's size; nullptr with the last
    // error set when refused.
    std::shared_ptr<TUpgrade> Make(TSimNetFamily f, const char* call, const std::string& text, int32_t login,
                                   const char* fileName, bool typeOk, TSimUpgradeCallback callback, intptr_t user) {
        TSimNetFarm& farm = SimNet();
        TSimNetDeviceConfig c;
        if (!farm.ContactLogin(f, call, text, login, &c)) return nullptr;
        struct stat st {};
        if (!typeOk || !fileName || ::stat(fileName, &st) != 0 || !S_ISREG(st.st_mode)) {
            farm.SetError(f, farm.BadArgumentCode(f));
            return nullptr;
        }
        auto u = std::make_shared<TUpgrade>();
        u->Family = f;
        u->Login = login;
        u->Address = c.Address;
        u->Port = c.Port;
        // Progress is reported in 32 bits, so a larger file counts as INT32_MAX bytes.
        u->Size = static_cast<int32_t>(std::min<int64_t>(st.st_size, INT32_MAX));
        u->Callback = std::move(callback);
        u->User = user;
        std::lock_guard<std::mutex> l(Lock);
        auto plan = Plans.find(Key(c.Address, c.Port));
        // A copy: a later SetPlan does not touch an upgrade already made.
        if (plan != Plans.end()) u->Plan = plan->second;
        u->Handle = NextHandle++;
        Open[u->Handle] = u;
        return u;
    }
};

TSimNetUpgrade& TSimNetUpgrade::Instance() {
    static TSimNetUpgrade instance;
    return instance;
}

TSimNetUpgrade::TSimNetUpgrade() : fState(std::make_unique<TState>()) {}

TSimNetUpgrade::~TSimNetUpgrade() { ResetAll(); }

void TSimNetUpgrade::SetPlan(const std::string& address, int port, const TSimUpgradePlan& plan) {
    std::lock_guard<std::mutex> l(fState->Lock);
    fState->Plans[Key(address, port)] = plan;
}

int TSimNetUpgrade::Completed(const std::string& address, int port) const {
    std::lock_guard<std::mutex> l(fState->Lock);
    auto it = fState->Done.find(Key(address, port));
    return it == fState->Done.end() ? 0 : it->second;
}

int TSimNetUpgrade::OpenCount() const {
    std::lock_guard<std::mutex> l(fState->Lock);
    return static_cast<int>(fState->Open.size());
}

void TSimNetUpgrade::ResetAll() {
    std::map<int32_t, std::shared_ptr<TUpgrade>> open;
    {
        // The list is emptied under the lock but its threads are ended outside it, since a running
        // one may need the lock to finish.
        std::lock_guard<std::mutex> l(fState->Lock);
        open.swap(fState->Open);
    }
    for (auto& [handle, u] : open) TState::End(u);
    std::lock_guard<std::mutex> l(fState->Lock);
    fState->Plans.clear();
    fState->Done.clear();
}

int32_t TSimNetUpgrade::Start(TSimNetFamily f, const char* call, int32_t login, int32_t type, const char* fileName,
                              TSimUpgradeCallback callback, intptr_t user) {
    const std::string text = rtl::Format("%s(%d, %d, %s)", call, login, type, fileName ? fileName : "nil");
    auto u = fState->Make(f, call, text, login, fileName, type == 1, std::move(callback), user);
    return u ? u->Handle : 0;
}

bool TSimNetUpgrade::Send(TSimNetFamily f, const char* call, int32_t handle) {
    TSimNetFarm& farm = SimNet();
    farm.LogCall(f, rtl::Format("%s(%d)", call, handle));
    std::lock_guard<std::mutex> l(fState->Lock);
    auto it = fState->Open.find(handle);
    // A joinable thread means the upload was already sent, even if Run has ended since; a second
    // Send is refused like an unknown handle.
    if (it == fState->Open.end() || it->second->Thread.joinable()) {
        farm.SetError(f, farm.BadHandleCode(f));
        return false;
    }
    std::shared_ptr<TUpgrade> u = it->second;
    u->Thread = std::thread([this, u] { fState->Run(u); });
    return true;
}

bool TSimNetUpgrade::Stop(TSimNetFamily f, const char* call, int32_t handle) {
    TSimNetFarm& farm = SimNet();
    farm.LogCall(f, rtl::Format("%s(%d)", call, handle));
    std::shared_ptr<TUpgrade> u = fState->Take(handle);
    if (!u) {
        farm.SetError(f, farm.BadHandleCode(f));
        return false;
    }
    TState::End(u);
    return true;
}

int32_t TSimNetUpgrade::Upgrade(TSimNetFamily f, const char* call, int32_t login, const char* fileName, int32_t type,
                                TSimUpgradeCallback callback, intptr_t user) {
    const std::string text = rtl::Format("%s(%d, %s, %d)", call, login, fileName ? fileName : "nil", type);
    auto u = fState->Make(f, call, text, login, fileName, type == 0, std::move(callback), user);
    if (!u) return 0;
    // Take needs the same lock, so no Stop can reach End while Thread is being assigned.
    std::lock_guard<std::mutex> l(fState->Lock);
    u->Thread = std::thread([this, u] { fState->Run(u); });
    return u->Handle;
}

}  // namespace netlib
