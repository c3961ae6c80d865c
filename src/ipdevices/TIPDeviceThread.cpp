/*
 * Runs the slow work of one device (log-in, channel opening, reconnect, check) away from the main
 * thread. PostCommand stores a command in the shared result and signals the event; Execute wakes,
 * runs it and publishes progress through SetThreadResult, which the main thread polls with
 * GetThreadResult. The result is guarded by fCS, and a result with Mode 0 or an end state lets the
 * next command in. Commands reach the device mostly through DoDeviceAction, which holds the
 * library lock for one step at a time. Channels that fail to open are kept in the device's
 * fLostMask, from which a later reconnect works.
 */
#include "ipdevices/TIPDeviceThread.h"

#include <chrono>
#include <thread>

#include "core/TTrace.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TVACIP_Abstract.h"
#include "platform/rtl/MainThread.h"

namespace {

constexpr int kPostWaitSteps = 150;  // x 100 ms
constexpr int kStepPauseMs = 50;
constexpr int kLoginTries = 3;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Takes a null device, because fCS gets its name in the constructor's initializer list, before the
// body tests the device.
std::string LockName(TIPD_Abstract* d) { return "TIPDeviceThread.fCS @" + (d ? d->fRecord.Name : std::string()); }

}  // namespace

TIPDeviceThread::TIPDeviceThread(TIPD_Abstract* Device) : TThread(true), fDevice(Device), fCS(LockName(Device)) {
    if (!fDevice) {
        fResult.State = IPDEV_STATE_FAILED;
        fResult.MsgKey = "IPDevCon_Err_WrongArg";
        return;
    }
    fResult.Mode = IPCMD_NONE;
    fResult.State = IPDEV_STATE_DONE;
    // The thread is created suspended and let go only here, after the first result is set. Without
    // a device it is not started, so PostCommand refuses commands and EndAndWait returns at once.
    Resume();
}

// The thread uses the event, the lock and the result, so it must have ended before these members
// are destroyed.
TIPDeviceThread::~TIPDeviceThread() { EndAndWait(); }

void TIPDeviceThread::EndAndWait() {
    if (!Started()) return;  // never ran: nothing to wait for
    PostCommand(IPCMD_END);
    WaitFor();
}

bool TIPDeviceThread::PostCommand(uint8_t Cmd) {
    if (Cmd == IPCMD_END) {
        if (Finished()) return true;  // already ended: its last result stays
        {
            std::lock_guard<TMyCriticalSection> l(fCS);
            fResult = TIPDevThreadModeResult{};
            fResult.Mode = Cmd;
            fMode.store(Cmd);
        }
        // The flag is needed besides the command: a result published by a command still running
        // overwrites fMode, and the loops in Connect and Reconnect leave by testing Terminated.
        Terminate();
        fEvent.SetEvent();
        return true;
    }
    if (Cmd > IPCMD_HIGHEST || !fDevice || !Started() || Finished() || Terminated()) return false;
    bool busy = true;
    for (int i = 0; i < kPostWaitSteps; ++i) {
        {
            // The lock is held just for the look and released during the pause; otherwise the
            // worker could not publish the end that is awaited here.
            std::lock_guard<TMyCriticalSection> l(fCS);
            busy = fResult.Mode != IPCMD_NONE && fResult.State < IPDEV_STATE_COMMAND_END;
        }
        if (!busy) break;
        Sleep(100);
    }
    if (busy) return false;  // a command still runs: this one is dropped
    {
        std::lock_guard<TMyCriticalSection> l(fCS);
        // A fresh result replaces the old one before the thread wakes, so a caller that polls
        // right after posting does not take the previous command's outcome for the new one.
        fResult = TIPDevThreadModeResult{};
        fResult.Mode = Cmd;
        fMode.store(Cmd);
    }
    // Signalled after fMode is set, so the woken thread finds the new command.
    fEvent.SetEvent();
    return true;
}

uint8_t TIPDeviceThread::GetCommand() const {
    std::lock_guard<TMyCriticalSection> l(fCS);
    return fResult.Mode;
}

uint8_t TIPDeviceThread::GetThreadResult(TIPDevThreadModeResult& Result) const {
    std::lock_guard<TMyCriticalSection> l(fCS);
    Result = fResult;
    return Result.State;
}

void TIPDeviceThread::SetThreadResult(const TIPDevThreadModeResult& Result) {
    std::lock_guard<TMyCriticalSection> l(fCS);
    // A result without a name gets the device's, which ResultLine puts into the message.
    fResult.Name = !Result.Name.empty() ? Result.Name : (fDevice ? fDevice->fRecord.Name : std::string());
    fResult.Mode = Result.Mode;
    fResult.MsgKey = Result.MsgKey;
    fResult.Param = Result.Param;
    fResult.State = Result.State;
    fMode.store(Result.Mode);
}

void TIPDeviceThread::DoDeviceAction(TIPDeviceAction Action) {
    {
        TVACIP_Abstract::LockBhSdk(true);
        // The destructor releases the library lock when a step throws as well. The block ends
        // before the pause, so other devices' threads can take the lock in the meantime.
        struct TLeave {
            ~TLeave() { TVACIP_Abstract::LockBhSdk(false); }
        } leave;
        switch (Action) {
            case TIPDeviceAction::Login:
                if (!fDevice->IsLoggedIn()) fDevice->Login(true);
                break;
            case TIPDeviceAction::Logout:
                if (fDevice->IsLoggedIn()) fDevice->Login(false);
                break;
            case TIPDeviceAction::OpenChannel:
                if (fChannel && fChannelArg >= 0 && !fChannel->IsOpen()) fChannel->Open(fChannelArg);
                break;
            case TIPDeviceAction::CloseChannel:
                if (fChannel && fChannel->IsOpen()) fChannel->Close();
                break;
            case TIPDeviceAction::RestartView:
                if (fChannel && fChannel->IsOpen()) {
                    fChannel->SetPreview(PREVIEW_OFF);
                    fChannel->SetPreview(PREVIEW_ON);
                }
                break;
            case TIPDeviceAction::NoConnectView:
                if (fChannel && fChannel->IsOpen()) fChannel->SetPreview(PREVIEW_IP_NOCONNECT);
                break;
        }
    }
    Sleep(kStepPauseMs);
}

void TIPDeviceThread::Execute() {
    while (!Terminated()) {
        TIPDevThreadModeResult r;
        fChannelArg = 0;
        fEvent.WaitFor();
        // Reset before fMode is read: a command posted after this point signals the event again
        // and is not missed.
        fEvent.ResetEvent();
        const uint8_t cmd = fMode.load();
        if (cmd == IPCMD_NONE) continue;  // an empty wake-up keeps the last result
        r.Mode = cmd;
        if (cmd == IPCMD_END) {
            r.Mode = IPCMD_NONE;
            r.State = IPDEV_STATE_DONE;
            SetThreadResult(r);
            break;
        }
        try {
            switch (cmd) {
                case IPCMD_CONNECT: Connect(r); break;
                case IPCMD_RECONNECT: Reconnect(r); break;
                case IPCMD_CHECK:
                    if (fDeviceCheck) fDeviceCheck(*this, r);
                    r.Mode = IPCMD_NONE;
                    // A check that sets no end state, or a missing handler, still ends as done, so
                    // callers waiting on the state can go on.
                    if (r.State < IPDEV_STATE_COMMAND_END) r.State = IPDEV_STATE_DONE;
                    break;
                default: r.Mode = IPCMD_NONE; r.State = IPDEV_STATE_DONE; break;
            }
        } catch (const std::exception& e) {
            // The exception ends the command, not the thread: the failed state is published below
            // and the next command can run.
            TraceFmt(0, "Device thread %s: %s", fDevice->fRecord.Name, std::string(e.what()));
            r.Mode = IPCMD_NONE;
            r.State = IPDEV_STATE_FAILED;
            r.MsgKey = "IPDevCon_Err_NoConnect";
        }
        // Dropped before the end is published, since the main thread may remove channels once the
        // command has ended.
        fChannel = nullptr;
        SetThreadResult(r);
    }
}

void TIPDeviceThread::LogInTries(TIPDevThreadModeResult& r) {
    const int32_t t = fDevice->fConnectTimeout;
    for (int attempt = 1; attempt <= kLoginTries && !Terminated(); ++attempt) {
        r.Param = attempt;
        SetThreadResult(r);
        // The wait grows with each try: 3000 ms gives 3000, 6000 and 9000. ConnectLimitMs counts
        // on this sum of six waits.
        fDevice->SetConnectTimeout(t * attempt);
        try {
            DoDeviceAction(TIPDeviceAction::Login);
        } catch (...) {
            fDevice->SetConnectTimeout(t);
            throw;
        }
        fDevice->SetConnectTimeout(t);
        if (fDevice->IsLoggedIn()) break;
    }
}

void TIPDeviceThread::Connect(TIPDevThreadModeResult& r) {
    r.MsgKey = "IPDevCon_DevLogin";
    r.State = IPDEV_STATE_WORKING;
    LogInTries(r);
    int n = 32;
    // The record's masks have 32 bits, so channels beyond 32 are not considered. Without a log-in,
    // n stays 32 and the channels are still made, ready for a later reconnect.
    if (fDevice->IsLoggedIn()) n = std::min(32, fDevice->fVideoCount + fDevice->fIPChannelCount);
    uint32_t made = 0;
    TIPDeviceRecord& rec = fDevice->fRecord;
    for (int ch = 0; ch < n && !Terminated(); ++ch) {
        const uint32_t bit = 1u << ch;
        // Used channels without the start-up bit are left for ConnectDevice.
        if (!(rec.Channel1x32 & bit) || !(rec.ChAutoLink1x32 & bit)) continue;
        made |= bit;
        fChannel = fDevice->AddChannel(ch);
        if (!fChannel) continue;
        if ((rec.ChCtrlPTZ1x32 & bit) && fChannel->PTZControl(PTZCMD_CAN_MOVE, true, 0, 0, 0)) fChannel->fOSDOptions |= OSD_PTZ_MARK;
        r.MsgKey = "IPDevCon_ChannelOpen";
        r.Param = fChannelArg + 1;
        SetThreadResult(r);
        DoDeviceAction(TIPDeviceAction::OpenChannel);
        if (!fChannel->IsOpen()) {
            DoDeviceAction(TIPDeviceAction::NoConnectView);
            // A set bit makes CheckTimer post a reconnect once this command has ended.
            fDevice->fLostMask.fetch_or(bit);
        }
        if (rec.ChCtrlSMD1x32 & bit) {
            fChannel->LoadIniParams(INI_MOTIONSOFT);
            fChannel->fMotionSoft->SetEnabled(true);
        }
        ++fChannelArg;
    }
    if (made != 0 && !Terminated() && rec.Channel1x32 != made) {
        // The record keeps the used channels the device has: those made now and those left
        // for a connection on demand; channels beyond the device's count go.
        const uint32_t has = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
        rec.Channel1x32 &= made | (has & ~rec.ChAutoLink1x32.load());
        rec.ChAutoLink1x32 &= made;
    }
    r.Mode = IPCMD_NONE;
    if (!fDevice->IsLoggedIn() || fDevice->ComponentCount() == 0 || Terminated()) {
        r.State = IPDEV_STATE_FAILED;
        r.MsgKey = "IPDevCon_Err_NoConnect";
    } else {
        r.State = IPDEV_STATE_DONE;
        r.MsgKey = "IPDevCon_DevChannelOK";
        r.Param = fChannelArg;
    }
}

void TIPDeviceThread::Reconnect(TIPDevThreadModeResult& r) {
    r.State = IPDEV_STATE_WORKING;
    r.MsgKey = "IPDevCon_DevLogin";
    SetThreadResult(r);
    uint32_t all = 0;
    for (int i = 0; i < fDevice->ComponentCount(); ++i) {
        const int32_t no = fDevice->Component(i)->fChannelNo;
        if (no >= 0 && no < 32) all |= 1u << no;
    }
    bool fresh = false;
    for (int attempt = 0; attempt < kLoginTries && !Terminated(); ++attempt) {
        // With channels 0 and 1, all is 0x3: a lost mask of 0x2 keeps the log-in and repairs
        // below, while 0x3 leads to a new log-in.
        if (fDevice->IsLoggedIn() && all != fDevice->fLostMask.load()) break;  // some channels still live
        if (fDevice->IsLoggedIn())
            for (int i = 0; i < fDevice->ComponentCount(); ++i) {
                fChannel = fDevice->Component(i);
                DoDeviceAction(TIPDeviceAction::CloseChannel);
            }
        DoDeviceAction(TIPDeviceAction::Logout);
        DoDeviceAction(TIPDeviceAction::Login);
        if (fDevice->IsLoggedIn()) {
            fresh = true;
            break;
        }
        Sleep(250);
    }
    uint32_t still = 0;
    // After a new log-in each channel is opened again; with the old log-in kept, just those
    // showing the no-connection view are. Without a log-in neither branch runs and fLostMask keeps
    // its bits.
    if (fresh) {
        fDevice->fLostMask.store(0);
        for (int i = 0; i < fDevice->ComponentCount() && !Terminated(); ++i) {
            fChannel = fDevice->Component(i);
            DoDeviceAction(TIPDeviceAction::CloseChannel);
            fChannelArg = fChannel->fIndex;
            DoDeviceAction(TIPDeviceAction::OpenChannel);
            DoDeviceAction(TIPDeviceAction::RestartView);
            // A channel that did not open stays lost, so the next reconnect tries it again.
            if (!fChannel->IsOpen() && fChannel->fChannelNo >= 0 && fChannel->fChannelNo < 32)
                still |= 1u << fChannel->fChannelNo;
            r.MsgKey = "IPDevCon_ChannelOpen";
            r.Param = fChannel->fIndex;
            SetThreadResult(r);
        }
        fDevice->fLostMask.store(still);
    } else if (fDevice->IsLoggedIn()) {
        fDevice->fLostMask.store(0);
        for (int i = 0; i < fDevice->ComponentCount() && !Terminated(); ++i) {
            fChannel = fDevice->Component(i);
            const uint32_t bit = fChannel->fChannelNo >= 0 && fChannel->fChannelNo < 32 ? 1u << fChannel->fChannelNo : 0;
            if (fChannel->fPreviewMode == PREVIEW_IP_NOCONNECT) {
                if (fChannel->IsOpen()) {
                    fDevice->fLostMask.fetch_or(bit);
                    DoDeviceAction(TIPDeviceAction::CloseChannel);
                    fDevice->fLostMask.fetch_and(~bit);
                }
                fChannelArg = fChannel->fIndex;
                DoDeviceAction(TIPDeviceAction::OpenChannel);
                fChannel->fNoDataTicks.store(0);
                Sleep(kStepPauseMs);
                if (!fChannel->IsOpen()) still |= bit;
            }
            r.MsgKey = "IPDevCon_ChannelOpen";
            r.Param = fChannel->fIndex;
            SetThreadResult(r);
        }
        fDevice->fLostMask.store(still);
    }
    r.Mode = IPCMD_NONE;
    // Success means logged in. Channels that stayed closed do not fail the command; their bits in
    // fLostMask bring the next reconnect.
    r.State = fDevice->IsLoggedIn() ? IPDEV_STATE_DONE : IPDEV_STATE_FAILED;
}
