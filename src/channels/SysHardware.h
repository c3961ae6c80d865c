// The SysHardware module: the channel model, its event sources and picture parameters
// (TVAC_Abstract.h, TEventControl.h, TVideoParam.h). Its initialization creates the lock
// "GlobalEventLockData" that guards the counters of every event source; its finalization
// frees it.
#pragma once

#include <memory>

#include "core/TMyCriticalSection.h"

// The event lock ("GlobalEventLockData"), re-entrant. Lock order: it is the innermost lock
// (archive engine lock, ring list lock, ring lock, event lock).
extern std::unique_ptr<TMyCriticalSection> GlobalEventLockData;

// The lock to take: GlobalEventLockData, or, before the module's initialization and after
// its finalization, a process-wide stand-in of the same name, so an event source used then
// still locks and never touches a freed lock.
TMyCriticalSection& EventLock();

void SysHardwareInitialization();
void SysHardwareFinalization();
