// TIPDeviceThread: the worker thread of one IP device. It takes one command at a time from
// the main thread (1 connect, 2 reconnect, 3 device check, 4 end) and publishes its progress
// and outcome in a result record the main thread reads. Device and channel steps run inside
// "BHSdkCS" (while the third family's library is set up), each followed by 50 ms outside it,
// so the threads of several devices interleave.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/TMyCriticalSection.h"
#include "platform/rtl/TEvent.h"
#include "platform/rtl/TThread.h"

class TIPD_Abstract;
class TVACIP_Abstract;

// Commands (Mode) and states (State) of the published result.
constexpr uint8_t IPCMD_NONE = 0;
constexpr uint8_t IPCMD_CONNECT = 1;
constexpr uint8_t IPCMD_RECONNECT = 2;
constexpr uint8_t IPCMD_CHECK = 3;
constexpr uint8_t IPCMD_END = 4;
constexpr uint8_t IPCMD_HIGHEST = 5;  // commands above it are refused

// The device and channel steps of DoDeviceAction.
enum class TIPDeviceAction : uint8_t {
    Login = 0,          // log in when not logged in
    Logout = 1,         // log out when logged in
    OpenChannel = 2,    // open fChannel with fChannelArg when it is not open
    CloseChannel = 3,   // close fChannel when it is open
    RestartView = 4,    // switch an open fChannel's live view off and on again
    NoConnectView = 5,  // show the no-connection view on an open fChannel
};

struct TIPDevThreadModeResult {
    uint8_t Mode = IPCMD_NONE;
    uint8_t State = 0;  // IPDEV_STATE_* (SysIPDevice.h); 0 after a wake-up without a command
    std::string MsgKey;
    std::string Name;
    int32_t Param = 0;
};

class TIPDeviceThread : public rtl::TThread {
public:
    // Starts the thread for Device (which must have none yet). Without a device no thread
    // runs and the result reads State 8 "IPDevCon_Err_WrongArg".
    explicit TIPDeviceThread(TIPD_Abstract* Device);
    ~TIPDeviceThread() override;

    // Hands a command to the thread. Command 4 always asks the thread to end and wakes it.
    // Others wait up to 15 s for a running command; a command dropped then answers false.
    bool PostCommand(uint8_t Cmd);
    uint8_t GetCommand() const;
    uint8_t GetThreadResult(TIPDevThreadModeResult& Result) const;
    void SetThreadResult(const TIPDevThreadModeResult& Result);
    // Ends the thread (command 4) and waits for it; nothing to wait for when it never ran.
    void EndAndWait();
    // The device check's command (3): run on the thread with the result to fill; nil: the
    // command ends as done.
    std::function<void(TIPDeviceThread&, TIPDevThreadModeResult&)> fDeviceCheck;

    // One device or channel step for the commands.
    void DoDeviceAction(TIPDeviceAction Action);
    // Up to three log-ins (wait T, 2T, 3T), each try published in Param; ends at the first
    // success. The connect wait is restored after each try.
    void LogInTries(TIPDevThreadModeResult& r);
    TVACIP_Abstract* fChannel = nullptr;
    int32_t fChannelArg = 0;

protected:
    void Execute() override;
    void TerminatedSet() override { fEvent.SetEvent(); }

private:
    void Connect(TIPDevThreadModeResult& r);
    void Reconnect(TIPDevThreadModeResult& r);

    TIPD_Abstract* const fDevice;
    mutable TMyCriticalSection fCS;
    rtl::TEvent fEvent{true, false};
    TIPDevThreadModeResult fResult;          // guarded by fCS
    std::atomic<uint8_t> fMode{IPCMD_NONE};  // the published Mode, read by the thread without the lock
};
