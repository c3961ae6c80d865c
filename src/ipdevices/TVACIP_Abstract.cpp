/*
 * Gives an IP channel its family-independent behaviour by combining the constant TIPFamilyDriver
 * table with the live state of the owning device. Library results pass through the two check
 * methods, which leave their outcome in fLastCallOk and the last error text. The main timer's Poll
 * turns the frame count in fNoDataTicks into lost and regained channels through the device's lost
 * mask. The third family's lock is tracked per thread, so that enters, leaves and postponed waits
 * match up. Disconnects are posted to the main thread, where the device is looked up by login,
 * address and port.
 */
#include "ipdevices/TVACIP_Abstract.h"

#include <chrono>
#include <thread>

#include "core/SysGlobal.h"
#include "core/TTrace.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TIPDevice_List.h"
#include "ipdevices/TIPEnvironment.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr uint32_t kMsgSdkCall = 0x1300;

// The lock lives for the whole process, so a thread testing for it never finds it freed;
// the flag says whether the third family's library is set up.
std::atomic<bool> gBhSdkOn{false};
// Counts the enters this thread really made, so a leave can tell whether it has anything to undo
// even when gBhSdkOn changed in between.
thread_local int tBhSdkDepth = 0;
thread_local int tBhSdkPendingSleepMs = 0;  // waited once the lock is left

IIPSystem* gIPSystem = nullptr;

}  // namespace

void SetIPSystem(IIPSystem* System) { gIPSystem = System; }
IIPSystem* IPSystem() { return gIPSystem; }

TMyCriticalSection& BhSdkLock() {
    static TMyCriticalSection lock("BHSdkCS");
    return lock;
}
bool BhSdkLockOn() { return gBhSdkOn.load(); }
void SetBhSdkLockOn(bool On) { gBhSdkOn.store(On); }

// --- construction ----------------------------------------------------------------------------

TVACIP_Abstract::TVACIP_Abstract(void* Owner, uint8_t OverlayMode, const TIPFamilyDriver& Family)
    : TVAC_Abstract(Owner, OverlayMode), fFamily(Family) {
    fSourceMask = SOURCE_MASK_LOCAL | SOURCE_MASK_DEVICE;
    fOwnPanel = std::make_unique<TIPChannelPanel>(Family.FullRepaint);
    fPanel = fOwnPanel.get();
    fSourceMask = Family.Sources;
}

TVACIP_Abstract::~TVACIP_Abstract() {
    // The panel goes with the channel; nothing may paint into it any more.
    fPanel = nullptr;
}

void TVACIP_Abstract::Free(std::unique_ptr<TVACIP_Abstract>& Channel) {
    if (!Channel) return;
    // The test comes before the reset, because freeing a channel the device still lists would
    // leave a dangling pointer among its components. On the throw, the caller's pointer still owns
    // the channel.
    if (Channel->fDevice && Channel->fDevice->HasComponent(Channel.get()))
        throw EIPChannelOwned("Can't delete IP Device when assigned owner IP-Device");
    Channel.reset();
}

uint32_t TVACIP_Abstract::GetNullHandle() const { return fFamily.NullHandle; }

// --- library results -------------------------------------------------------------------------

bool TVACIP_Abstract::CheckSDKResult(int32_t Code) {
    fLastCallOk = 1;
    SetLastError(std::string());
    if (Code != 0) return true;
    // The last error is asked for only after a zero code. A family with a single no-error code can
    // leave both entries of NoErrorCodes equal.
    const int32_t error = fFamily.GetLastError ? fFamily.GetLastError() : 0;
    if (error == fFamily.NoErrorCodes[0] || error == fFamily.NoErrorCodes[1]) return true;
    fLastCallOk = 0;
    SetLastError(HardwareErrorText(kMsgSdkCall, fFamily.ErrorText(error)));
    return false;
}

bool TVACIP_Abstract::CheckSDKHandle(uint32_t Handle) {
    if (Handle != fFamily.NullHandle) {
        fLastCallOk = 1;
        SetLastError(std::string());
        return true;
    }
    const int32_t error = fFamily.GetLastError ? fFamily.GetLastError() : 0;
    fLastCallOk = 0;
    SetLastError(HardwareErrorText(kMsgSdkCall, fFamily.ErrorText(error)));
    return false;
}

// --- names, sources, pan-tilt-zoom -------------------------------------------------------------

void TVACIP_Abstract::GetSysName(std::string& Name) {
    if (!fDevice) {
        Name = fName;
        return;
    }
    Name = rtl::Utf8Truncate(rtl::Format("%s.%s", fDevice->fRecord.Name, fName), 32);
}

bool TVACIP_Abstract::IsLinked() { return fDevice != nullptr; }

uint16_t TVACIP_Abstract::GetSourceMask() {
    uint16_t mask = TVAC_Abstract::GetSourceMask();
    // The bit is taken from a local copy, so the device archive is offered again as soon as the
    // device is logged in and reports disk capacity.
    if ((mask & SOURCE_MASK_DEVICE) && !(fDevice && fDevice->IsLoggedIn() && fDevice->HasDiskCapacity()))
        mask &= static_cast<uint16_t>(~SOURCE_MASK_DEVICE);
    return mask;
}

bool TVACIP_Abstract::PTZControl(int32_t Command, bool Flag, int32_t Param1, int32_t Param2, int32_t Value) {
    // The base runs before the family is looked at, so it sees the command even where the answer
    // is then false.
    const bool inherited = TVAC_Abstract::PTZControl(Command, Flag, Param1, Param2, Value);
    if (!fFamily.OffersPTZ) return false;
    // ChannelBit is 0 for channel numbers outside 0..31, so such a channel is refused here.
    if (Command == PTZCMD_CAN_MOVE) return fDevice && (fDevice->fRecord.ChCtrlPTZ1x32 & ChannelBit()) != 0;
    return inherited;
}

bool TVACIP_Abstract::RefreshConfig() { return true; }

// --- the no-data watchdog ------------------------------------------------------------------------

uint8_t TVACIP_Abstract::Poll() {
    if (fDevice) {
        const int32_t state = fDevice->WorkerState();
        // Returning before the count is touched keeps a long device command from being taken for
        // missing frames.
        if (state != IPDEV_NO_THREAD && state < IPDEV_STATE_COMMAND_END) return 0;  // a command runs
    }
    if (!fDevice || !fDevice->IsLoggedIn()) return 0;
    // The first two families draw inside their library and deliver no frames: they always
    // count as receiving.
    if (fFamily.DrawsLivePicture) fNoDataTicks.store(fPreviewRate > 0 ? fPreviewRate : 1);
    const uint32_t bit = ChannelBit();
    // The low 16 bits count frames, the bits from 0x10000 up count polls that saw none, and a
    // negative value means nothing is watched. Without frames the value goes 0, 0x10000, 0x20000,
    // 0x30000, 0x40000 in four polls, and the fifth marks the channel lost. A poll that finds
    // frames earlier sets it back to 0.
    int32_t w = fNoDataTicks.load();
    if (fPreviewMode >= PREVIEW_IP_NOCONNECT && w >= 0) {
        if ((w & 0x70000) == 0x40000) {
            // Whether the view changes is noted before the device switches it.
            const bool changed = fPreviewMode != PREVIEW_IP_NOCONNECT;
            // The complete new mask is handed over, so the bits of other lost channels are kept.
            fDevice->MarkChannelsLost(fDevice->fLostMask.load() | bit);
            SetPreview(PREVIEW_IP_NOCONNECT);
            // The count starts again, so frames that return switch the view back on instead of
            // marking the channel lost once more (a closed channel keeps -1).
            if (fNoDataTicks.load() >= 0) fNoDataTicks.store(0);
            return changed ? 1 : 0;
        }
        if ((w & 0xFFFF) == 0) fNoDataTicks.store(w + 0x10000);
        else if (fPreviewMode != PREVIEW_IP_NOCONNECT) fNoDataTicks.store(0);
    }
    // Read again because the block above may have changed it. For a lost channel that block leaves
    // a non-zero frame count alone, so it arrives here and switches the view back on.
    w = fNoDataTicks.load();
    if (fPreviewMode == PREVIEW_IP_NOCONNECT && w >= 0 && (w & 0xFFFF) != 0) {
        fDevice->MarkChannelsLost(fDevice->fLostMask.load() & ~bit);
        SetPreview(PREVIEW_ON);
        fNoDataTicks.store(0);
        return 1;
    }
    return 0;
}

// --- stream choice ---------------------------------------------------------------------------

int32_t TVACIP_Abstract::GetViewStream(int32_t WindowWidth) {
    if (!fDevice) return fFamily.MainStream;
    const int32_t stream = fDevice->fRecord.Stream;
    // A forced width overrides the stream set in the device record; other widths leave the
    // record's value to decide.
    const int32_t selector =
        WindowWidth == IPVIEW_FORCE_SECOND ? IPSTREAM_SECOND : (WindowWidth == IPVIEW_FORCE_MAIN ? IPSTREAM_MAIN : stream);
    if (selector == IPSTREAM_MAIN) return fFamily.MainStream;
    if (selector == IPSTREAM_SECOND) return fFamily.SecondStream;
    if (selector > IPSTREAM_AUTO_ONE)
        throw rtl::Exception(rtl::Format("%s: Unsupported View Stream Type Number %d", fFamily.StreamTag, stream));
    IIPSystem* sys = IPSystem();
    const uint8_t mode = sys ? sys->UseIPMnSmt() : IPSTREAM_CHOICE_WIDTH;
    // Without a system object the width rule applies, and -1 selects the family's default
    // threshold.
    const int32_t value = sys ? sys->UseIPMnSmtVal() : -1;
    switch (mode) {
        case IPSTREAM_CHOICE_WIDTH: {
            int32_t threshold = value;
            if (threshold < 0) {
                threshold = fFamily.DefaultThreshold;
                if (threshold == 0) {
                    const uint8_t code = fSubResolution;
                    // The sum is done in integers: a second stream 352 wide gives 352 * 13 / 10 =
                    // 457, so a 457 wide window still gets the second stream and a 458 wide one
                    // the main stream. An unknown resolution code takes 458.
                    threshold = code != 0 && code < Resolutions.size() ? Resolutions[code].Width * 13 / 10 : 458;
                }
            }
            // A threshold of 0 from the setting turns the comparison off and leaves the second
            // stream for any width.
            return threshold > 0 && threshold < WindowWidth ? fFamily.MainStream : fFamily.SecondStream;
        }
        case IPSTREAM_CHOICE_CELLS:
            // With a value of 4, a layout of 4 cells or fewer gets the main stream and one of 9
            // cells the second, unless a cell is enlarged.
            if (sys && (sys->CellEnlarged() || value >= sys->LayoutCellCount())) return fFamily.MainStream;
            return fFamily.SecondStream;
        case IPSTREAM_CHOICE_CPU_LOAD: return fFamily.BalancedMain ? fFamily.MainStream : fFamily.SecondStream;
        default:
            throw rtl::Exception(rtl::Format("%s: Unsupported View Stream Type Number %d", fFamily.StreamTag, stream));
    }
}

// --- the library lock ------------------------------------------------------------------------

void TVACIP_Abstract::LockBhSdk(bool Enter) {
    if (Enter) {
        if (!BhSdkLockOn()) return;
        BhSdkLock().Enter();
        ++tBhSdkDepth;
        return;
    }
    // The depth decides here, not the flag: a lock entered before the library was switched off is
    // still released, and an enter that was skipped is not undone.
    if (tBhSdkDepth == 0) return;
    --tBhSdkDepth;
    BhSdkLock().Leave();
    // Only the outermost leave waits, since after an inner one the thread still holds the lock.
    if (tBhSdkDepth == 0 && tBhSdkPendingSleepMs > 0) {
        const int ms = tBhSdkPendingSleepMs;
        tBhSdkPendingSleepMs = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

void TVACIP_Abstract::SleepOutsideBhSdk(int Ms) {
    if (Ms <= 0) return;
    if (tBhSdkDepth > 0) {
        // Waits add up: 100 ms and 200 ms asked for under the lock become one wait of 300 ms after
        // it.
        tBhSdkPendingSleepMs += Ms;
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// --- disconnects ---------------------------------------------------------------------------

namespace {

void PostDisconnect(int32_t Login, const char* Address, int32_t Port) {
    try {
        // The text is copied before posting, because the posted call runs later and must not
        // depend on the library's buffer. A null address becomes an empty one.
        std::string address = Address ? Address : "";
        rtl::Queue([Login, address = std::move(address), Port] { OnDeviceDisconnected(Login, address, Port); });
    } catch (...) {
        // Out of memory on the library's thread: the reconnect timer finds the device later.
    }
}

}  // namespace

void DhDisconnectCallback(int32_t Login, char* Address, int32_t Port, intptr_t) { PostDisconnect(Login, Address, Port); }
void BhDisconnectCallback(int32_t Login, char* Address, int32_t Port, intptr_t) { PostDisconnect(Login, Address, Port); }

void OnDeviceDisconnected(int32_t Login, const std::string& Address, int32_t Port) {
    IIPSystem* sys = IPSystem();
    TIPDevice_List* table = sys ? sys->DeviceTable() : nullptr;
    if (!table) return;
    for (int i = 0; i < table->DeviceCount(); ++i) {
        TIPD_Abstract* d = table->Device(i);
        // All three values must match, so a late message for a login handle the device has since
        // replaced finds nothing.
        if (!d || d->fRecord.IPAddr != Address || d->fLoginHandle != Login || d->fRecord.IPPort != Port) continue;
        try {
            // The complement of a missing channel mask is all 32 bits, so a device that has not
            // stated its channels loses them all.
            d->MarkChannelsLost(d->fRecord.Channel1x32 != 0 ? d->fRecord.Channel1x32 : 0xFFFFFFFFu);
        } catch (const std::exception& e) {
            TraceFmt(0, "Disconnect of %s: %s", d->fRecord.Name, std::string(e.what()));
        }
        return;
    }
}
