/*
 * Keeps the parts of an IP device that do not depend on its family: library set-up and clean-up,
 * the owned channels, the lost-channel mask, version comparison and failure texts. A per-family
 * count links the devices: the constructor raises it through SetUpLibrary, and the destructor
 * lowers it through CleanUpLibrary after the worker thread has ended and the channels are gone.
 * Differences between families are mostly reached through the function pointers of the family
 * driver, several of which may be null. The count is a plain int, so devices have to be made and
 * freed on one thread.
 */
#include "ipdevices/SysIPDevice.h"

#include <algorithm>

#include "core/SysGlobal.h"
#include "core/TInterface.h"
#include "core/TTrace.h"
#include "ipdevices/TIPDeviceThread.h"
#include "ipdevices/TIPEnvironment.h"
#include "ipdevices/TVACIP_Abstract.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Devices alive per family (changed on the main thread, where devices are made and freed).
int gFamilyCount[3] = {0, 0, 0};

// Family value 1 uses slot 0, and a value outside 1 to 3 shares the nearest slot instead of
// indexing past the array.
int& FamilyCount(TIPDeviceFamily f) { return gFamilyCount[std::clamp(int(f) - 1, 0, 2)]; }

}  // namespace

int IPDeviceCount(TIPDeviceFamily Family) { return FamilyCount(Family); }

TIPD_Abstract::TIPD_Abstract(TIPDevice_List* Owner, const TIPFamilyDriver& Family, TIPChannelClass ChannelClass)
    : fFamily(Family), fOwner(Owner), fChannelClass(std::move(ChannelClass)) {
    // Tests the member because the parameter has already been moved from. Throwing here, before
    // SetUpLibrary, leaves the family count untouched; the destructor does not run for a half-made
    // object.
    if (!fChannelClass) throw rtl::Exception("Can't use NIL metaclass for IP Channel");
    // Has to come before SetUpLibrary, which hands fConnectTimeout to the library.
    if (IIPSystem* sys = IPSystem()) fConnectTimeout = sys->ConnectTimeout();
    fLoginHandle = static_cast<int32_t>(Family.NullHandle);
    fLoginHandle2 = Family.Family == TIPDeviceFamily::HikVision ? -1 : 0;
    fRecord.Type = static_cast<uint8_t>(Family.Family);
    fLibraryReady = SetUpLibrary();
    fThread = std::make_unique<TIPDeviceThread>(this);
}

int32_t TIPD_Abstract::WorkerState() const {
    if (!fThread) return IPDEV_NO_THREAD;
    TIPDevThreadModeResult r;
    return fThread->GetThreadResult(r);
}

void TIPD_Abstract::EndThread() {
    if (fThread) fThread->EndAndWait();
}

TIPD_Abstract::~TIPD_Abstract() {
    EndThread();
    ReleaseBiosUpdate(this);
    // The channels go before the library they use.
    while (!fComponents.empty()) {
        // The channel leaves the list before it is freed at the end of this pass, so its
        // destructor never finds itself among the components.
        std::unique_ptr<TVACIP_Abstract> ch = std::move(fComponents.back());
        fComponents.pop_back();
    }
    CleanUpLibrary();
}

// The first device of a family initialises the library; later ones just raise the count and return
// true. A version mismatch is reported but still returns true, so the count stays raised and
// clean-up will follow.
bool TIPD_Abstract::SetUpLibrary() {
    int& count = FamilyCount(fFamily.Family);
    if (count++ > 0) return true;
    TIPDisconnectCallback cb = fFamily.Family == TIPDeviceFamily::Brimholt ? BhDisconnectCallback
                                                                           : DhDisconnectCallback;
    if (!fFamily.Init || fFamily.Init(cb, 1) == 0) {
        const int32_t error = fFamily.GetLastError ? fFamily.GetLastError() : 0;
        TraceFmt(0, "IP device library set-up failed: %s", fFamily.ErrorText ? fFamily.ErrorText(error) : "");
        --count;  // the next device of the family tries again
        return false;
    }
    if (fFamily.GetVersion && fFamily.RequiredVersion != 0) {
        const uint32_t version = fFamily.GetVersion();
        if (version != fFamily.RequiredVersion) {
            const std::string text = rtl::Format("Uncompatible SDK Version %s:%x   \\nSoftware can't work propertly\\nand it will be terminate!",
                                                 fFamily.VersionTag, version);
            if (IIPSystem* sys = IPSystem()) sys->IncompatibleLibrary(text);
            else TraceFmt(0, "%s", text);
        }
    }
    if (fFamily.UsesSdkLock) SetBhSdkLockOn(true);
    if (fFamily.Family == TIPDeviceFamily::Brimholt)
        H264_DVR_SetDVRMessCallBack(TVACIP_Brimholt::BhAlarmMessageCallback, 0);
    if (fFamily.SetConnectTime) fFamily.SetConnectTime(fConnectTimeout);
    return true;
}

void TIPD_Abstract::CleanUpLibrary() {
    // A device whose set-up failed has already given its count back. Lowering it again could take
    // a later device's count from 1 to 0 and close the library under it.
    if (!fLibraryReady) return;
    int& count = FamilyCount(fFamily.Family);
    if (--count > 0) return;
    count = 0;
    if (fFamily.UsesSdkLock) {
        // Threads inside the lock finish their step first; later ones find it off.
        TVACIP_Abstract::LockBhSdk(true);
        SetBhSdkLockOn(false);
        TVACIP_Abstract::LockBhSdk(false);
    }
    if (fFamily.Cleanup) fFamily.Cleanup();
}

bool TIPD_Abstract::IsLoggedIn() const { return fLoginHandle != static_cast<int32_t>(fFamily.NullHandle); }

// Mask 5 switches channels 0 and 2. Channels whose bit is clear are left as they are, so a mask of
// 0 just resets fLostMask.
void TIPD_Abstract::MarkChannelsLost(uint32_t Mask) {
    if (Mask == fLostMask.load()) return;
    for (const auto& ch : fComponents) {
        // The range test comes first because shifting a 32-bit mask by a negative number or by 32
        // and more is undefined.
        if (ch->fChannelNo < 0 || ch->fChannelNo >= 32 || !(Mask >> ch->fChannelNo & 1)) continue;
        if (fFamily.CloseLostChannels) {
            if (ch->IsOpen()) ch->Close();
        } else {
            ch->fHandle = ch->GetNullHandle();
        }
        ch->fPreviewMode = PREVIEW_IP_NOCONNECT;
        ch->fPreviewFlags.fetch_or(0x10000000u);
    }
    // Stored after the loop, so a thread that reads the new mask does so when the channels have
    // already been switched.
    fLostMask.store(Mask);
}

TVACIP_Abstract* TIPD_Abstract::AddChannel(int32_t ChannelNo) {
    std::unique_ptr<TVACIP_Abstract> ch = fChannelClass(*this);
    if (!ch) return nullptr;
    ch->fDevice = this;
    ch->fChannelNo = ChannelNo;
    TVACIP_Abstract* raw = ch.get();
    fComponents.push_back(std::move(ch));
    return raw;
}

void TIPD_Abstract::InsertComponent(std::unique_ptr<TVACIP_Abstract> Channel) {
    if (!Channel) return;
    Channel->fDevice = this;
    fComponents.push_back(std::move(Channel));
}

// Ownership passes to the caller, and ignoring the result frees the channel. Its fDevice still
// points to this device.
std::unique_ptr<TVACIP_Abstract> TIPD_Abstract::RemoveComponent(TVACIP_Abstract* Channel) {
    auto it = std::find_if(fComponents.begin(), fComponents.end(),
                           [&](const std::unique_ptr<TVACIP_Abstract>& c) { return c.get() == Channel; });
    if (it == fComponents.end()) return nullptr;
    std::unique_ptr<TVACIP_Abstract> out = std::move(*it);
    fComponents.erase(it);
    return out;
}

// Compares addresses without dereferencing, so a pointer to an already freed channel may be asked
// about.
bool TIPD_Abstract::HasComponent(const TVACIP_Abstract* Channel) const {
    return std::any_of(fComponents.begin(), fComponents.end(),
                       [&](const std::unique_ptr<TVACIP_Abstract>& c) { return c.get() == Channel; });
}

TVACIP_Abstract* TIPD_Abstract::Component(int Index) const {
    return Index >= 0 && Index < ComponentCount() ? fComponents[static_cast<size_t>(Index)].get() : nullptr;
}

bool TIPD_Abstract::HasDiskCapacity() const {
    // Keeps the loop inside fDisks: a count of 300 is cut to 257 and a negative one to 0.
    const int n = std::clamp(fDiskCount, 0, static_cast<int>(fDisks.size()));
    for (int i = 0; i < n; ++i)
        if (fDisks[static_cast<size_t>(i)].Total != 0) return true;
    return false;
}

// --- shared operations ---------------------------------------------------------------------

void TIPD_Abstract::Login(bool) { throw rtl::Exception("Abstract error: TIPD_Abstract.Login"); }

rtl::TDateTime TIPD_Abstract::GetDeviceTime() { return rtl::SystemNow(); }

bool TIPD_Abstract::SetDeviceTime(rtl::TDateTime) { return false; }

void TIPD_Abstract::SetConnectTimeout(int32_t Ms) { fConnectTimeout = Ms; }

bool TIPD_Abstract::CheckSDKResult(int32_t Result) {
    if (Result != 0) return true;
    const int32_t error = fFamily.GetLastError ? fFamily.GetLastError() : 0;
    if (error == 0) return true;
    ShowHardwareError(0x1300, fFamily.ErrorText(error));
    return false;
}

bool TIPD_Abstract::ReadDeviceInfo() {
    fInfoValid = false;
    return false;
}

// Division drops the remainder: 15,999 ms is still fresh, 16,000 ms is stale. A read time of 0
// therefore counts as stale.
bool TIPD_Abstract::IsCacheStale(rtl::TDateTime Time) {
    return rtl::MilliSecondsBetween(rtl::SystemNow(), Time) / 1000 > 15;
}

// Lo is read as decimal digits after the point: 2 and 5 give 2.5, while 2 and 10 give 2.1, the
// same as 2 and 1.
double TIPD_Abstract::SoftVersionValue(uint16_t Hi, uint16_t Lo) {
    double div = 1;
    for (uint16_t v = Lo; v > 0; v /= 10) div *= 10;
    return Hi + (Lo == 0 ? 0.0 : Lo / div);
}

bool TIPD_Abstract::SoftVersionBelow(uint16_t Hi, uint16_t Lo, uint16_t RefHi, uint16_t RefLo) {
    if (Hi != RefHi) return Hi < RefHi;
    // Lo / 10^d(Lo) < RefLo / 10^d(RefLo)  <=>  Lo * 10^d(RefLo) < RefLo * 10^d(Lo)
    auto scale = [](uint16_t v) {
        uint64_t p = 1;
        for (; v > 0; v /= 10) p *= 10;
        return p;
    };
    // For 3.4 against 3.25 this compares 4 * 100 with 25 * 10, so 3.4 is not below. The products
    // can pass 32 bits (65535 * 100000), hence uint64_t.
    return uint64_t(Lo) * scale(RefLo) < uint64_t(RefLo) * scale(Lo);
}

std::string TIPD_Abstract::ResultText(const char* Key, const char* Default) {
    return gInterface ? gInterface->ReadMessageTextDef(Key, Default) : std::string(Default);
}

// The flag is set with the first failure and not cleared here, so later texts go without the
// device name until it is reset.
void TIPD_Abstract::SetFailureText(const std::string& Text) {
    if (fNamePrefixed) {
        fStatusText = Text;
        return;
    }
    fStatusText = rtl::Format("%s\\n%s", fRecord.Name, Text);
    fNamePrefixed = true;
}
