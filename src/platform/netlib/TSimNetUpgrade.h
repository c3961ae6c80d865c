// Firmware upgrades of the simulated devices (first family: upload handle, send, stop; third
// family: upgrade handle, close). An upgrade reads its file's size, reports progress through
// the caller's callback on a thread of its own, in order, and then the device runs the
// firmware its plan names (its version text and build date change; ReadDeviceInfo shows them).
//
// Progress: the first family reports (handle, total, sent) Steps times, sent = total at the
// end. The third family reports the upload (login, 0, total, sent) Steps times up to
// sent = total, then the device's writing (login, 0, -1, percent) Steps times up to 100, then
// (login, 0, 0, -1) when done or (login, 0, 0, -2) when the plan fails it. A plan can stall
// an upgrade after a number of reports: nothing more is reported and the firmware stays.
// Once Stop or Close has returned nothing of that upgrade calls back (called inside its
// callback it returns without waiting).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/netlib/TSimNetFarm.h"

namespace netlib {

struct TSimUpgradePlan {
    std::string Firmware;   // version text after the upgrade (empty: unchanged)
    std::string BuildTime;  // build date after it (empty: unchanged)
    int Steps = 4;          // reports of each phase
    int StallAfter = -1;    // reports before it stalls (-1: never)
    bool Fails = false;     // third family: the device refuses the firmware at the end
    int StepMs = 2;         // pause between two reports
};

// handle (first family: upload handle; third: login), channel, total, sent, user value.
using TSimUpgradeCallback = std::function<void(int32_t, int32_t, int32_t, int32_t, intptr_t)>;

class TSimNetUpgrade {
public:
    static TSimNetUpgrade& Instance();
    ~TSimNetUpgrade();

    // --- control API -------------------------------------------------------------------------
    void SetPlan(const std::string& address, int port, const TSimUpgradePlan& plan);
    // Upgrades of the device that completed, and those open now.
    int Completed(const std::string& address, int port) const;
    int OpenCount() const;
    // Ends every upgrade (joining its thread) and forgets plans and counts.
    void ResetAll();

    // --- library side ------------------------------------------------------------------------
    // First family: the upload handle (0: refused, the last error set).
    int32_t Start(TSimNetFamily f, const char* call, int32_t login, int32_t type, const char* fileName,
                  TSimUpgradeCallback callback, intptr_t user);
    bool Send(TSimNetFamily f, const char* call, int32_t handle);
    bool Stop(TSimNetFamily f, const char* call, int32_t handle);
    // Third family: starts at once; the upgrade handle (0: refused).
    int32_t Upgrade(TSimNetFamily f, const char* call, int32_t login, const char* fileName, int32_t type,
                    TSimUpgradeCallback callback, intptr_t user);

    struct TState;  // the unit's own

private:
    TSimNetUpgrade();
    std::unique_ptr<TState> fState;
};

inline TSimNetUpgrade& SimNetUpgrade() { return TSimNetUpgrade::Instance(); }

}  // namespace netlib
