// The three families' devices: log-in and log-out with the family's library, and the third
// family's device information and clock.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <thread>

#include "core/TTrace.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/SysNET_DH.h"
#include "ipdevices/SysNET_HK.h"
#include "ipdevices/SysNet_BHv3054_1.h"
#include "ipdevices/TVACIP_Abstract.h"
#include "platform/netlib/NetRecords.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Result texts of a log-in or log-out.
struct TResultKey {
    const char* Key;
    // Goes to ResultText together with the key, as the English wording for that key.
    const char* Default;
};
constexpr TResultKey kLogOk{"IPDeviceLogOk", "IP device Login Ok"};
constexpr TResultKey kLogoutOk{"IPDeviceLogoutOk", "IP device Logout OK"};
constexpr TResultKey kErrPassword{"IPDeviceLogErrPassword", "Invalid password"};
constexpr TResultKey kErrNoAccount{"IPDEviceLogErrNoAccount", "Account does not exist"};
constexpr TResultKey kErrTimeOut{"IPDEviceLogErrTimeOut", "Login time out"};
constexpr TResultKey kErrReUse{"IPDEviceLogErrReUseAcc", "Account has logged in"};
constexpr TResultKey kErrLocked{"IPDEviceLogErrAccLock", "Account has been locked"};
constexpr TResultKey kErrBlack{"IPDEviceLogErrAccBlkLst", "Account is in the black list"};
constexpr TResultKey kErrResource{"IPDEviceLogErrLoResource", "Resource is insufficient. System is busy now"};
constexpr TResultKey kErrNoHost{"IPDEviceLogErrNoHost", "Can not find network host"};
constexpr TResultKey kErrLogout{"IPDeviceLogoutError", "IP device logout error"};
constexpr TResultKey kErrNet{"IPDEviceLogErrNetError", "Other unknown network error"};

// Not 0, because a first-family log-in can fail with error 0, and that must still differ from
// success.
constexpr int32_t kNoError = -1;       // first and second family: no error code
// Shares the number space of the first family's log-in codes in DhResult, so it must stay
// different from each DH_LOGIN_ value handled there.
constexpr int32_t kLogoutRefused = 10;  // a log-out the library refused

// The first family's log-in error codes.
TResultKey DhResult(int32_t code) {
    // A code without its own case, including the 0 of a log-in that failed without a reason, ends
    // as the unknown network error.
    switch (code) {
        case DH_LOGIN_PASSWORD: return kErrPassword;
        case DH_LOGIN_NO_ACCOUNT: return kErrNoAccount;
        case DH_LOGIN_TIMEOUT: return kErrTimeOut;
        case DH_LOGIN_REUSED: return kErrReUse;
        case DH_LOGIN_LOCKED: return kErrLocked;
        case DH_LOGIN_BLACKLISTED: return kErrBlack;
        case DH_LOGIN_BUSY: return kErrResource;
        case DH_LOGIN_NO_HOST:
        case DH_LOGIN_UNREACHABLE: return kErrNoHost;
        case kLogoutRefused: return kErrLogout;
        default: return kErrNet;
    }
}

// Zero-terminated copies for the library; user names and passwords are cut to 32 bytes.
struct TLoginArgs {
    // These strings own their text, so the c_str() pointers handed to the libraries stay valid for
    // the whole of Login, even across the third family's two log-ins. Only the low 16 bits of the
    // port are kept: 70000 would become 4464.
    std::string Address, User, Password;
    uint16_t Port;
    explicit TLoginArgs(const TIPDeviceRecord& r)
        : Address(r.IPAddr),
          User(rtl::Utf8Truncate(r.User, 32)),
          Password(rtl::Utf8Truncate(r.Password, 32)),
          Port(static_cast<uint16_t>(r.IPPort & 0xFFFF)) {}
};

// Reads the serial from a fixed field of the library's block. Raising it to upper case makes the
// stored serial independent of the case the device sends.
std::string UpperSerial(const uint8_t* block, size_t ofs, size_t len) {
    return rtl::UpperCase(netlib::GetText(block, ofs, len));
}

// Holds "BHSdkCS" (while the third family's library is set up) for a scope.
struct TBhSdkScope {
    // The destructor gives the lock back on every way out, early returns and exceptions included.
    // Scopes nest on one thread: the third family's Login holds one while ReadDeviceInfo opens
    // another.
    TBhSdkScope() { TVACIP_Abstract::LockBhSdk(true); }
    ~TBhSdkScope() { TVACIP_Abstract::LockBhSdk(false); }
};

}  // namespace

// --- first family ------------------------------------------------------------------------------

TIPD_Dahua::TIPD_Dahua(TIPDevice_List* Owner, TIPChannelClass ChannelClass)
    : TIPD_Abstract(Owner, DhFamily(), std::move(ChannelClass)) {}

// The order matters: the thread ends first so that it can't use a handle being closed, then the
// upgrade is closed while the log-in still exists, and the log-out comes last.
TIPD_Dahua::~TIPD_Dahua() {
    EndThread();
    CloseUpgrade();
    if (IsLoggedIn()) Login(false);
}

void TIPD_Dahua::Login(bool On) {
    // Nothing to do when the wanted state is already reached and no channel is lost. With a
    // non-zero lost mask, Login(true) on a logged-in device goes on and replaces the session.
    if (On == IsLoggedIn() && fLostMask.load() == 0) return;
    // A log-out needs a log-in: there is nothing to end for a device that never logged in.
    if (!On && !IsLoggedIn()) return;
    int32_t code = kNoError;
    const TLoginArgs a(fRecord);
    if (On) {
        // A live log-in (channels lost) is ended before the new one.
        if (IsLoggedIn()) {
            // The answer is not checked: the session is being replaced, and the new log-in goes
            // ahead either way.
            CLIENT_Logout(fLoginHandle);
            fLoginHandle = 0;
        }
        std::array<uint8_t, DH_DEVICEINFO_SIZE> info{};
        int32_t error = 0;
        fLoginHandle = CLIENT_Login(a.Address.c_str(), a.Port, a.User.c_str(), a.Password.c_str(), info.data(), &error);
        if (fLoginHandle == 0) {
            // Error 0 together with handle 0 gives code 0, which is not kNoError (-1), so the
            // attempt still counts as failed.
            code = error != 0 ? error : 0;
        } else {
            code = kNoError;
            MarkChannelsLost(0);
            fSerial = UpperSerial(info.data(), DH_DEVICEINFO_OFS_SERIAL, DH_DEVICEINFO_SERIAL_LEN);
            // The result is not looked at here: the log-in stands even if the information can't be
            // read. The third family's Login treats that case as a failure.
            ReadDeviceInfo();
            fStatusText = ResultText(kLogOk.Key, kLogOk.Default);
        }
    } else if (CheckSDKResult(CLIENT_Logout(fLoginHandle))) {
        fLoginHandle = 0;
        fStatusText = ResultText(kLogoutOk.Key, kLogoutOk.Default);
    } else {
        // The handle is kept, so the session is not forgotten and the log-out can be tried again.
        code = kLogoutRefused;
    }
    fLastOk = code == kNoError;
    if (fLastOk) {
        fNamePrefixed = false;
        return;
    }
    const TResultKey r = DhResult(code);
    SetFailureText(ResultText(r.Key, r.Default));
}

// --- second family -----------------------------------------------------------------------------

TIPD_HikVision::TIPD_HikVision(TIPDevice_List* Owner, TIPChannelClass ChannelClass)
    : TIPD_Abstract(Owner, HkFamily(), std::move(ChannelClass)) {}

// Same order as in the first family: the thread must be finished before the handle it may use is
// logged out.
TIPD_HikVision::~TIPD_HikVision() {
    EndThread();
    if (IsLoggedIn()) Login(false);
}

void TIPD_HikVision::Login(bool On) {
    if (On == IsLoggedIn() && fLostMask.load() == 0) return;
    if (!On && !IsLoggedIn()) return;
    int32_t code = kNoError;
    // Cleared after the two early returns, so a call that changes nothing leaves the information
    // valid.
    fInfoValid = false;
    const TLoginArgs a(fRecord);
    if (On) {
        if (IsLoggedIn()) {
            NET_DVR_Logout_V30(fLoginHandle);
            // This family marks "no log-in" with -1, not 0; 0 would pass for a real handle.
            fLoginHandle = -1;
        }
        // The block is a member and outlives this call, so it is emptied first and nothing of an
        // earlier session remains in it.
        fLoginInfo.fill(0);
        fLoginHandle = NET_DVR_Login_V30(a.Address.c_str(), a.Port, a.User.c_str(), a.Password.c_str(), fLoginInfo.data());
        if (fLoginHandle == -1) {
            // Must directly follow the failed log-in, because another library call could replace
            // the last error.
            code = NET_DVR_GetLastError();
        } else {
            MarkChannelsLost(0);
            ReadDeviceInfo();
            fStatusText = ResultText(kLogOk.Key, kLogOk.Default);
        }
    } else if (CheckSDKResult(NET_DVR_Logout_V30(fLoginHandle))) {
        fLoginHandle = -1;
        fStatusText = ResultText(kLogoutOk.Key, kLogoutOk.Default);
    } else {
        // A refused log-out is a failure: the handle stays and the operator is told.
        code = kLogoutRefused;
    }
    fLastOk = code == kNoError;
    if (fLastOk) return;
    // The refused log-out is this program's own code and takes its own text; the remaining codes
    // come from the library and are worded by HkErrorText.
    const std::string text = code == kLogoutRefused ? ResultText(kErrLogout.Key, kErrLogout.Default) : HkErrorText(code);
    // The separator is the two characters backslash and n, not a line break.
    fStatusText = rtl::Format("%s\\n%s", fRecord.Name, text);
}

// --- third family ------------------------------------------------------------------------------

TIPD_Brimholt::TIPD_Brimholt(TIPDevice_List* Owner, TIPChannelClass ChannelClass)
    : TIPD_Abstract(Owner, BhFamily(), std::move(ChannelClass)) {}

TIPD_Brimholt::~TIPD_Brimholt() {
    EndThread();
    CloseUpgrade();
    if (IsLoggedIn()) Login(false);
}

// Ends both sessions and may be called with either handle at 0. The alarm channel is closed first
// because it belongs to the log-in handle. Both handles are cleared whatever the library answers,
// so in this family a refused log-out does not keep the device logged in.
void TIPD_Brimholt::LogoutHandles() {
    if (fLoginHandle != 0) {
        H264_DVR_CloseAlarmChan(fLoginHandle);
        CheckSDKResult(H264_DVR_Logout(fLoginHandle));
        fLoginHandle = 0;
    }
    if (fLoginHandle2 != 0) {
        CheckSDKResult(H264_DVR_Logout(fLoginHandle2));
        fLoginHandle2 = 0;
    }
    // When Login calls this to replace a session or to give up after a failed information read,
    // its own success or failure text overwrites this one.
    fStatusText = ResultText(kLogoutOk.Key, kLogoutOk.Default);
}

void TIPD_Brimholt::Login(bool On) {
    if (On == IsLoggedIn() && fLostMask.load() == 0) return;
    if (!On && !IsLoggedIn()) return;
    // Taken after the early returns, so a call with nothing to do never waits for the lock. It
    // then covers the log-ins, the information read and the log-out as one unit.
    TBhSdkScope lock;
    // Here 0 means success and failures are negative, unlike kNoError in the other two families.
    int32_t code = 0;
    fLastOk = false;
    const TLoginArgs a(fRecord);
    if (On) {
        if (IsLoggedIn()) LogoutHandles();
        std::array<uint8_t, BH_DEVICEINFO_SIZE> info{};
        int32_t error = 0;
        fLoginHandle = H264_DVR_Login(a.Address.c_str(), a.Port, a.User.c_str(), a.Password.c_str(), info.data(),
                                      &error, 0);
        if (fLoginHandle == 0) {
            // The wait after a failed log-in comes once "BHSdkCS" is left.
            TVACIP_Abstract::SleepOutsideBhSdk(250);
            // The test at the end takes only negative codes as failures, so a failed log-in that
            // reports 0 or a positive error is given the network error instead.
            code = error < 0 ? error : H264_DVR_SDK_NET_ERROR;
        } else {
            MarkChannelsLost(0);
            fCommonConfigTime = 0;
            // Has to be set before ReadDeviceInfo, which falls back to the hardware address if the
            // serial is empty and then puts the channel counts in front.
            fSerial = UpperSerial(info.data(), BH_DEVICEINFO_OFS_SERIAL, BH_DEVICEINFO_SERIAL_LEN);
            // A serial of nothing but zeros is no serial.
            if (!fSerial.empty() && std::all_of(fSerial.begin(), fSerial.end(), [](char c) { return c == '0'; }))
                fSerial.clear();
            if (!ReadDeviceInfo()) {
                code = H264_DVR_SDK_NET_ERROR;
                // Without its information the device is not usable here, so the fresh session is
                // ended again; fLastOk is still false from the start.
                LogoutHandles();
            } else {
                // Must come before the stream test below: with the main stream forced, old
                // firmware gets no second log-in. The record itself is changed, so the choice also
                // holds for later log-ins.
                if (SoftVersionBelow(fSoftVerHi, fSoftVerLo, 2, 621)) fRecord.Stream = IPSTREAM_MAIN;
                // Without serial and hardware address the model alone would be shared by every such
                // device (hardware identifiers, settings, archive channels): the address and port
                // keep it apart.
                if (fSerial.empty()) fSerial = rtl::Format("%s-%s-%d", fModel, fRecord.IPAddr, fRecord.IPPort);
                H264_DVR_SetupAlarmChan(fLoginHandle);
                if (fRecord.Stream == IPSTREAM_AUTO_BOTH || fRecord.Stream == IPSTREAM_AUTO_ONE) {
                    std::array<uint8_t, BH_DEVICEINFO_SIZE> info2{};
                    int32_t error2 = 0;
                    // The second session is optional. If it fails, fLoginHandle2 is 0, the log-in
                    // still counts as good, and LogoutHandles skips it.
                    fLoginHandle2 = H264_DVR_Login(a.Address.c_str(), a.Port, a.User.c_str(), a.Password.c_str(),
                                                   info2.data(), &error2, 0);
                }
                fLastOk = true;
                fStatusText = ResultText(kLogOk.Key, kLogOk.Default);
            }
        }
    } else {
        LogoutHandles();
        fLastOk = true;
    }
    if (code < 0) {
        const TResultKey r = code == H264_DVR_ILLEGAL_PARAM ? kErrPassword : kErrNet;
        SetFailureText(ResultText(r.Key, r.Default));
    } else {
        fNamePrefixed = false;
    }
}

void TIPD_Brimholt::SetConnectTimeout(int32_t Ms) {
    // Compared before the base class takes over the new value; afterwards the two could no longer
    // differ and the library would not be told.
    const bool changed = Ms != fConnectTimeout;
    TIPD_Abstract::SetConnectTimeout(Ms);
    if (changed && LibraryReady()) H264_DVR_SetConnectTime(Ms, 1);
}

// Only the system information is required. If the time, network, disk or channel block can't be
// read, the method goes on with a fallback and still returns true.
bool TIPD_Brimholt::ReadDeviceInfo() {
    fInfoValid = false;
    if (!IsLoggedIn()) return false;
    TBhSdkScope lock;
    int32_t got = 0;
    std::array<uint8_t, 400> sys{};
    if (!CheckSDKResult(H264_DVR_GetDevConfig(fLoginHandle, BH_CFG_SYSINFO, 0, sys.data(), 400, &got, fConnectTimeout)))
        return false;
    if (!H264_DVR_GetDevConfig(fLoginHandle, BH_CFG_SYSTIME, 0, fTimeBlock.data(), 192, &got, fConnectTimeout))
        fTimeBlock.fill(0);
    std::array<uint8_t, 144> net{};
    if (!H264_DVR_GetDevConfig(fLoginHandle, BH_CFG_NET, 0, net.data(), 144, &got, fConnectTimeout)) net.fill(0);
    std::vector<uint8_t> disks(2500, 0);
    if (H264_DVR_GetDevConfig(fLoginHandle, BH_CFG_DISKS, 0, disks.data(), 2500, &got, fConnectTimeout)) {
        // The list is rebuilt from empty, and used partitions are packed without gaps. If the
        // first entry has two partitions, the second is unused and the third has one, they take
        // places 0, 1 and 2 and fDiskCount becomes 3.
        fDisks.fill(TIPDiskInfo{});
        int n = 0;
        for (int e = 0; e < BH_DISK_ENTRIES; ++e) {
            const size_t ofs = size_t(e) * BH_DISK_ENTRY_SIZE;
            if (netlib::GetLE32(disks.data(), ofs) == 0) continue;
            for (int p = 0; p < 2; ++p) {
                const size_t po = ofs + BH_DISK_OFS_PARTITIONS + size_t(p) * BH_DISK_PARTITION_SIZE;
                const uint32_t total = netlib::GetLE32(disks.data(), po);
                // Partitions without a size are left out, and the list stops at 256 places;
                // further ones are dropped.
                if (total == 0 || n >= 256) continue;
                fDisks[size_t(n)].Total = total;
                fDisks[size_t(n)].Free = netlib::GetLE32(disks.data(), po + 4);
                fDisks[size_t(n)].State = netlib::GetLE32(disks.data(), po + 8) != 0 ? IPDISK_ACTIVE : IPDISK_SLEEPING;
                ++n;
            }
        }
        fDiskCount = n;
    } else {
        // The old entries stay in fDisks; the count alone says that there are none.
        fDiskCount = 0;
    }
    CheckSDKResult(
        H264_DVR_GetDevConfig(fLoginHandle, BH_CFG_CHANNELS, 0, fChannelBlock.data(), 8, &got, fConnectTimeout));
    fInfoValid = true;
    // The system block is read with the same offsets as the device information of a log-in.
    fVideoCount = static_cast<int32_t>(netlib::GetLE32(sys.data(), BH_DEVICEINFO_OFS_VIDEO));
    fAlarmInCount = static_cast<int32_t>(netlib::GetLE32(sys.data(), BH_DEVICEINFO_OFS_ALARMIN));
    fAlarmOutCount = static_cast<int32_t>(netlib::GetLE32(sys.data(), BH_DEVICEINFO_OFS_ALARMOUT));
    fTalkCount = static_cast<int32_t>(netlib::GetLE32(sys.data(), BH_DEVICEINFO_OFS_TALK));
    fIPChannelCount = static_cast<int32_t>(netlib::GetLE32(sys.data(), BH_DEVICEINFO_OFS_IPCHAN));
    fUSBCount = 1;
    fCOMCount = 0;
    // "V<hi>.<lo>...": the digits after the V up to the first point, then up to the next.
    const std::string version = netlib::GetText(sys.data(), BH_DEVICEINFO_OFS_VERSION, BH_DEVICEINFO_VERSION_LEN);
    // "V4.02.R11" gives hi "4" and lo "02", thus 4 and 2; "V4" has no second part and gives 4 and
    // 0. A text not starting with V leaves the version fields as they were.
    if (!version.empty() && (version[0] == 'V' || version[0] == 'v')) {
        const size_t p1 = version.find('.', 1);
        const std::string hi = version.substr(1, p1 == std::string::npos ? std::string::npos : p1 - 1);
        std::string lo;
        if (p1 != std::string::npos) {
            const size_t p2 = version.find('.', p1 + 1);
            lo = version.substr(p1 + 1, p2 == std::string::npos ? std::string::npos : p2 - p1 - 1);
        }
        // Text that is not a number counts as 0, and the clamp keeps large values from wrapping in
        // 16 bits: 70000 becomes 65535.
        fSoftVerHi = static_cast<uint16_t>(std::clamp<int64_t>(rtl::StrToIntDef(hi, 0), 0, 65535));
        fSoftVerLo = static_cast<uint16_t>(std::clamp<int64_t>(rtl::StrToIntDef(lo, 0), 0, 65535));
        fSoftVersion = SoftVersionValue(fSoftVerHi, fSoftVerLo);
    }
    // An impossible build time gives date 0 and does not fail the read.
    fSoftDate = rtl::DateOf(BhSysTimeToDateTimeDef(ReadBhSysTime(sys.data() + BH_SYSINFO_OFS_BUILDTIME), 0));
    if (fSerial.empty()) {
        std::string mac = netlib::GetText(net.data(), BH_NET_OFS_MAC, BH_NET_MAC_LEN);
        // Removing the colons turns "ab:0c" into "AB0C" after the upper-casing.
        mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
        fSerial = rtl::UpperCase(mac);
    }
    // Serial "AB0C" with 4 video channels becomes "h4#AB0C", and with 2 IP channels as well
    // "h4+2#AB0C". The prefix is added to whatever fSerial holds, which is why Login stores the
    // bare serial again before the read. An empty serial stays empty, so that Login can build one
    // from the address.
    if (!fSerial.empty())
        fSerial = fIPChannelCount != 0 ? rtl::Format("h%d+%d#%s", fVideoCount, fIPChannelCount, fSerial)
                                       : rtl::Format("h%d#%s", fVideoCount, fSerial);
    fModel = "GENERAL";
    fDevType = 1;
    fAudioCount = fVideoCount;
    return true;
}

// Falls back to this computer's time when logged out, when the read fails or when the date is
// impossible, so the caller can't tell these from a real answer. A successful read also refreshes
// fTimeBlock, which SetDeviceTime builds on.
rtl::TDateTime TIPD_Brimholt::GetDeviceTime() {
    if (!IsLoggedIn()) return rtl::SystemNow();
    TBhSdkScope lock;
    int32_t got = 0;
    if (!H264_DVR_GetDevConfig(fLoginHandle, BH_CFG_SYSTIME, 0, fTimeBlock.data(), 192, &got, fConnectTimeout))
        return rtl::SystemNow();
    // An impossible date from the device is a failed read.
    const SDK_SYSTEM_TIME t = ReadBhSysTime(fTimeBlock.data());
    return BhSysTimeToDateTimeDef(t, rtl::SystemNow());
}

bool TIPD_Brimholt::SetDeviceTime(rtl::TDateTime Time) {
    if (!IsLoggedIn()) return false;
    rtl::TSystemTime st;
    // Decoded before the lock and before fTimeBlock is touched, so a time that can't be decoded
    // changes nothing.
    if (!rtl::TryDecodeDateTime(Time, st)) return false;
    TBhSdkScope lock;
    const int32_t v[] = {st.wYear, st.wMonth, st.wDay};
    // Year, month and day go to offsets 0, 4 and 8. The hour follows at 16, not 12: the number
    // between them, like the rest of the block, keeps what it last held.
    for (size_t k = 0; k < 3; ++k) netlib::PutLE32(fTimeBlock.data(), k * 4, static_cast<uint32_t>(v[k]));
    netlib::PutLE32(fTimeBlock.data(), 16, st.wHour);
    netlib::PutLE32(fTimeBlock.data(), 20, st.wMinute);
    netlib::PutLE32(fTimeBlock.data(), 24, st.wSecond);
    return CheckSDKResult(H264_DVR_SetSystemDateTime(fLoginHandle, fTimeBlock.data()));
}
