// Firmware update: the update state, the description files, the checksum, the search and
// the steps of the three device families.
#include "ipdevices/TBiosUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/TSystemTimer.h"
#include "core/TTrace.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TVACIP_Abstract.h"
#include "platform/netlib/NetSDKDevice.h"
#include "platform/netlib/dh_net_device.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TMemIniFile.h"

// The one update state of the whole program, so one device at a time can be updated. Device names
// the owner; searches and steps of other devices stand back while it is set. The fields that the
// library callbacks write are atomic.
TBiosUpdateState gBiosUpdate;

void TBiosUpdateState::Clear() {
    // The owner goes first: from here on IsUpdatedDevice refuses reports, so a callback that
    // starts later cannot refill the counters zeroed below. The list of sub-files already sent is
    // not part of this state; SearchFirmware empties it when it finds a new firmware.
    Device.store(nullptr);
    UploadTotal.store(0);
    UploadDone.store(0);
    UpgradeTotal.store(0);
    UpgradeDone.store(0);
    State.store(BIOS_STATE_NONE);
    Model.clear();
    FileName.clear();
    FileCRC.store(0);
    FileSize.store(0);
    SoftwareVerHi.store(0);
    SoftwareVerLo.store(0);
    SoftwareDate.store(0);
    HardwareVerHi.store(0);
    HardwareVerLo.store(0);
    CanUpdateBIOS.store(0);
    SubFileBIOS.store(0);
    InfFile.clear();
    ProgressMark.store(0);
    ProgressTicks.store(0);
}

void ReleaseBiosUpdate(const TIPD_Abstract* Device) {
    // Compares addresses without touching the device. A device that does not own the update
    // changes nothing, so one device going away cannot cancel the update of another.
    if (Device && gBiosUpdate.Device.load() == Device) gBiosUpdate.Clear();
}

// --- checksum ----------------------------------------------------------------------------------

uint32_t FirmwareChecksumBlock(uint32_t Sum, const uint8_t* Data, size_t Count) {
    // The position counts from 1 within the block, so the result depends on where blocks begin.
    // With Sum 0 and the bytes 5, 7: 1 ^ (5 + 0) = 4, then 2 ^ (7 + 4) = 9. The additions wrap at
    // 32 bits, and a Count of 0 returns Sum unchanged.
    for (size_t i = 0; i < Count; ++i) Sum = uint32_t(i + 1) ^ (uint32_t(Data[i]) + Sum);
    return Sum;
}

uint32_t FirmwareChecksum(const std::string& FileName, uint32_t FileSize) {
    // Every failure below returns the complement of the expected size, for instance 0xFFFFFC17 for
    // 1000. It is an ordinary 32-bit value, as the function has no separate error result.
    const uint32_t mismatch = ~FileSize;
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return mismatch;
    struct stat st {};
    // The open descriptor is examined, not the path, so the file tested is the one that is read.
    // The sizes are compared in 64 bits; otherwise a file 4 GiB too long would pass as the
    // expected size.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != FileSize) {
        ::close(fd);
        return mismatch;
    }
    // Large reads; the sum runs over their 1024-byte blocks.
    constexpr size_t kBlock = 1024;
    std::vector<uint8_t> buffer(256 * kBlock);
    uint32_t sum = 0;
    uint64_t total = 0;
    size_t held = 0;  // bytes in the buffer not yet summed (less than a block)
    for (;;) {
        // New bytes go behind the remainder of the previous read. That remainder is shorter than a
        // block, so there is always room and a result of 0 can only mean the end of the file.
        const ssize_t n = ::read(fd, buffer.data() + held, buffer.size() - held);
        if (n < 0) {
            // A signal that interrupts the read is no failure, and the same read is tried again.
            if (errno == EINTR) continue;
            ::close(fd);
            return mismatch;
        }
        if (n == 0) break;
        held += size_t(n);
        total += uint64_t(n);
        size_t ofs = 0;
        // Sums whole blocks only. After a read of 2500 bytes, 2048 are summed and 452 stay held,
        // so blocks keep starting at multiples of 1024 in the file however short the reads are.
        for (; held - ofs >= kBlock; ofs += kBlock) sum = FirmwareChecksumBlock(sum, buffer.data() + ofs, kBlock);
        // Moves the unsummed remainder to the front, where the next read continues it or the final
        // call below sums it.
        std::copy(buffer.begin() + ptrdiff_t(ofs), buffer.begin() + ptrdiff_t(held), buffer.begin());
        held -= ofs;
    }
    ::close(fd);
    // Catches a file that grew or shrank between the size test and the end of the reading.
    if (total != FileSize) return mismatch;
    return FirmwareChecksumBlock(sum, buffer.data(), held);
}

bool IsBareFirmwareName(const std::string& Name) {
    if (Name.empty() || Name == "." || Name == "..") return false;
    return std::none_of(Name.begin(), Name.end(), [](char c) {
        // Both kinds of slash and the drive colon are refused on any platform. The cast matters
        // where char is signed: bytes from 0x80 up, as in Cyrillic UTF-8 names, would be negative
        // and would count as control characters.
        return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
}

// --- progress callbacks ------------------------------------------------------------------------

namespace {

bool IsUpdatedDevice(intptr_t User) {
    TIPD_Abstract* d = gBiosUpdate.Device.load();
    // User is the device address handed to the library when the upgrade began. Comparing it with
    // the current owner drops reports that belong to a finished or released update; the pointer
    // itself is not followed.
    return d != nullptr && reinterpret_cast<intptr_t>(d) == User;
}

}  // namespace

void DhUpgradeCallback(int32_t, int32_t Total, int32_t Sent, intptr_t User) {
    if (!IsUpdatedDevice(User)) return;
    // Stores counters only; the state moves on in FirmwareUpdateStep once done reaches total. A
    // Sent of -1 becomes 4294967295, which that test takes as finished whatever the total is.
    gBiosUpdate.UpgradeTotal.store(static_cast<uint32_t>(Total));
    gBiosUpdate.UpgradeDone.store(static_cast<uint32_t>(Sent));
}

void BhUpgradeCallback(int32_t, int32_t, int32_t Total, int32_t Sent, intptr_t User) {
    if (!IsUpdatedDevice(User)) return;
    // The two end codes in Sent are tested before Total, so they decide the outcome whatever Total
    // holds. Unlike the first family's callback, this one moves the state itself.
    if (Sent == -1) {
        gBiosUpdate.State.store(BIOS_STATE_DONE);
    } else if (Sent == -2) {
        gBiosUpdate.State.store(BIOS_STATE_FAILED);
    } else if (Total == -1) {
        // The device's own writing, in percent.
        gBiosUpdate.UpgradeDone.store(static_cast<uint32_t>(Sent));
        // With Total -1 and Sent 40 the state shows 40 of 100. Both counters are stored before the
        // state, so a reader that sees UPGRADING finds them already filled.
        gBiosUpdate.UpgradeTotal.store(100);
        gBiosUpdate.State.store(BIOS_STATE_UPGRADING);
    } else {
        gBiosUpdate.UploadTotal.store(static_cast<uint32_t>(Total));
        gBiosUpdate.UploadDone.store(static_cast<uint32_t>(Sent));
        // During the upload both numbers are real amounts: 400 of 1000 keeps UPLOADING, and 1000
        // of 1000 gives UPLOADED.
        gBiosUpdate.State.store(Total == Sent ? BIOS_STATE_UPLOADED : BIOS_STATE_UPLOADING);
    }
}

// --- search ------------------------------------------------------------------------------------

namespace {

// A description's date word (year * 65536 + month * 256 + day); 0 when it is no date.
rtl::TDateTime DescriptionDate(int64_t v) {
    rtl::TDateTime d = 0;
    // 132645647 splits into 2024, 3 and 15, that is 15 March 2024. Testing for v <= 0 first keeps
    // the shifts on positive numbers.
    if (v <= 0 || !rtl::TryEncodeDate(int(v >> 16), int(v >> 8 & 0xFF), int(v & 0xFF), d)) return 0;
    return d;
}

// The firmware file of a description: a bare name inside "BIOS" (empty otherwise).
std::string FirmwarePath(const std::string& name) {
    // The empty result is the refusal; ReadFirmwareFile tests for it before it opens anything.
    if (!IsBareFirmwareName(name)) return std::string();
    return os::ProgramPath("BIOS\\" + name);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads a file's name, size and checksum into the state and tests the file: it exists, the
// version and date are set, size and checksum match.
bool ReadFirmwareFile(const rtl::TMemIniFile& ini, const std::string& section, TBiosUpdateState& s) {
    const std::string name = ini.ReadString(section, "FileName", "");
    // A missing size is read as -1 and stored as 0xFFFFFFFF. Values go into the state as they are
    // read, even if a later test fails, so the state is meaningful only when the function returns
    // true.
    s.FileSize.store(static_cast<uint32_t>(ini.ReadInteger(section, "FileSize", -1)));
    s.FileCRC.store(static_cast<uint32_t>(ini.ReadInteger(section, "FileCRC", 0)));
    // A name with a path would upload any file of the PC to the device.
    const std::string path = FirmwarePath(name);
    if (path.empty()) {
        TraceFmt(0, "Firmware description %s: file name \"%s\" skipped (not a name inside BIOS)", section, name);
        return false;
    }
    s.FileName = path;
    if (!IsRegularFile(path)) return false;
    // The version and date are not read here but must already be in the state. For a SUB section
    // they are still those of the main section, because the search for the next file does not
    // clear the state.
    if (s.SoftwareVerHi.load() == 0 && s.SoftwareVerLo.load() == 0) return false;
    if (s.SoftwareDate.load() == 0) return false;
    // Names the SUB section from which the search for the next file starts; 0 ends the update
    // after this file.
    s.SubFileBIOS.store(static_cast<int32_t>(ini.ReadInteger(section, "SubFileBIOS", 0)));
    // A size that differs never matches (also with the default checksum).
    struct stat st {};
    // This test is needed besides the checksum: a missing size is 0xFFFFFFFF, whose complement 0
    // is what FirmwareChecksum returns on failure and also the default for a missing FileCRC, so
    // the two would match.
    if (::stat(path.c_str(), &st) != 0 || uint64_t(st.st_size) != s.FileSize.load()) return false;
    return FirmwareChecksum(path, s.FileSize.load()) == s.FileCRC.load();
}

// Sections of "SUB%.3d" already uploaded in this update (each file once).
std::set<int32_t> gSubFilesSent;

}  // namespace

// Works in two ways. For the owner in state NEXT_FILE it continues the current firmware and ends
// in FOUND or DONE; otherwise it searches the description files from the start and clears what the
// state held. A call by the owner in the middle of an upload would therefore drop that update.
uint8_t TIPD_Abstract::SearchFirmware(TBiosUpdateState*& State) {
    State = nullptr;
    TBiosUpdateState& s = gBiosUpdate;
    TIPD_Abstract* owner = s.Device.load();
    // Leaves before anything is written, so a search cannot disturb an update that runs on another
    // device.
    if (owner && owner != this) return BIOS_STATE_NONE;
    if (owner == this && s.State.load() == BIOS_STATE_NEXT_FILE) {
        // The next file of the firmware, from the description it came from.
        rtl::TMemIniFile ini;
        if (!s.InfFile.empty() && ini.LoadFromFile(s.InfFile)) {
            // Runs downward from the number the last file gave. With 3 already sent, SUB002 is
            // tried next; a file that fails its tests is passed over, while a missing section ends
            // the search.
            for (int32_t r = s.SubFileBIOS.load(); r >= 1; --r) {
                const std::string section = rtl::Format("SUB%.3d", r);
                if (!ini.SectionExists(section)) break;
                if (gSubFilesSent.count(r)) continue;
                s.CanUpdateBIOS.store(0);
                if (!ReadFirmwareFile(ini, section, s)) continue;
                // Marked as soon as it is offered, so a SUB section that names itself or an
                // earlier one as its successor cannot keep the update going for ever.
                gSubFilesSent.insert(r);
                s.State.store(BIOS_STATE_FOUND);
                State = &s;
                return BIOS_STATE_FOUND;
            }
        }
        // With no further file the update is complete. The state is handed back instead of being
        // cleared, so that the next step can close the library's handle before the owner is
        // dropped.
        s.State.store(BIOS_STATE_DONE);
        State = &s;
        return BIOS_STATE_DONE;
    }
    for (const char* suffix : kBiosInfSuffixes) {
        const std::string inf = os::ProgramPath(rtl::Format("BIOS\\bios%s.inf", suffix));
        if (!IsRegularFile(inf)) continue;
        rtl::TMemIniFile ini;
        if (!ini.LoadFromFile(inf)) continue;
        // Each section once: a section that names itself (or a cycle) as the one to run first
        // would otherwise be searched for ever.
        std::set<int64_t> visited;
        // Starts at the highest number and works down. The loop has no step of its own because a
        // required firmware can set r to any section, so each path that goes on must change r
        // itself.
        for (int64_t r = ini.ReadInteger("MAIN", "Count", 0); r >= 1;) {
            if (!visited.insert(r).second) {
                --r;
                continue;
            }
            // Removes what a rejected section left behind. The model is wiped too and is therefore
            // set again right after.
            s.Clear();
            s.Model = fModel;
            const std::string section = rtl::Format("BIOS%.3d", r);
            if (!ini.SectionExists(section)) break;
            const std::string types = rtl::UpperCase(ini.ReadString(section, "DVRType", ""));
            // The quotes are part of the search, so a device AB1 matches the entry "AB1" but not
            // "AB10". Both sides are put in upper case first.
            if (types.find("\"" + rtl::UpperCase(fModel) + "\"") == std::string::npos) {
                --r;
                continue;
            }
            s.SoftwareVerHi.store(static_cast<int32_t>(ini.ReadInteger(section, "SoftwareVerHi", 0)));
            s.SoftwareVerLo.store(static_cast<int32_t>(ini.ReadInteger(section, "SoftwareVerLo", 0)));
            // The default 1 decodes to year 0, month 0, which is no date and becomes 0, so a
            // section without a date is refused by ReadFirmwareFile.
            s.SoftwareDate.store(DescriptionDate(ini.ReadInteger(section, "SoftwareDate", 1)));
            s.HardwareVerHi.store(static_cast<int32_t>(ini.ReadInteger(section, "HardwareVerHi", 0)));
            s.HardwareVerLo.store(static_cast<int32_t>(ini.ReadInteger(section, "HardwareVerLo", 0)));
            s.CanUpdateBIOS.store(static_cast<int32_t>(ini.ReadInteger(section, "CanUpdateBIOS", 0)));
            if (!ReadFirmwareFile(ini, section, s)) {
                --r;
                continue;
            }
            const int64_t m = s.CanUpdateBIOS.load();
            if (m > 0) {
                const std::string first = rtl::Format("BIOS%.3d", m);
                // CanUpdateBIOS is the number of the section the device must already run. If
                // BIOS005 names 3, a device with the version of BIOS003 is offered 5, and any
                // other device goes on to section 3, which must pass the same model and file
                // tests. If 3 fails, the search continues with 2 and does not return to 4.
                if (ini.ReadInteger(first, "SoftwareVerHi", 0) != fSoftVerHi ||
                    ini.ReadInteger(first, "SoftwareVerLo", 0) != fSoftVerLo) {
                    // The firmware the device needs first is offered.
                    r = m;
                    continue;
                }
            }
            s.InfFile = inf;
            // A new firmware begins its own chain of sub-files, so marks from an earlier update
            // must not hide them.
            gSubFilesSent.clear();
            s.Device.store(this);
            s.State.store(BIOS_STATE_FOUND);
            State = &s;
            return BIOS_STATE_FOUND;
        }
    }
    // Nothing suitable was found, so the owner is removed as well and other devices can search.
    s.Clear();
    return BIOS_STATE_NONE;
}

uint8_t TIPD_Abstract::FindFirmwareUpdate(TBiosUpdateState*& State) { return SearchFirmware(State); }

namespace {

// Hi + Lo / 10^(digits of Lo) compared exactly: -1, 0 or 1.
int CompareDecimal(int64_t hiA, int64_t loA, int64_t hiB, int64_t loB) {
    // Lo holds the digits after the point, so 2.5 is above 2.45: 5 * 100 = 500 against 45 * 10 =
    // 450. 2.2 and 2.20 are equal, as both products are 200.
    if (hiA != hiB) return hiA < hiB ? -1 : 1;
    auto scale = [](int64_t v) {
        // Gives the smallest power of ten above v: 100 for 45 and 1 for 0. The 128-bit type holds
        // the product of two 19-digit numbers without overflow, and negative parts count as 0.
        unsigned __int128 p = 1;
        for (v = std::max<int64_t>(v, 0); v > 0; v /= 10) p *= 10;
        return p;
    };
    const unsigned __int128 a = static_cast<unsigned __int128>(std::max<int64_t>(loA, 0)) * scale(loB);
    const unsigned __int128 b = static_cast<unsigned __int128>(std::max<int64_t>(loB, 0)) * scale(loA);
    return a < b ? -1 : a > b ? 1 : 0;
}

// The firmware found is not older than the device's (version and date) and the device is
// logged in; otherwise the state is zeroed.
uint8_t AcceptFirmware(TIPD_Abstract& d, TBiosUpdateState*& State, uint8_t found, bool fourDecimals) {
    // NONE and DONE pass through untouched, so the version tests below apply only to a firmware
    // that has just been found.
    if (found != BIOS_STATE_FOUND || !State) return found;
    const TBiosUpdateState& s = *State;
    bool newer;
    if (fourDecimals) {
        // Hi + Lo divided by 10 until below 1, both sides rounded to 4 decimals.
        double lo = double(std::max(s.SoftwareVerLo.load(), 0));
        while (lo >= 1) lo /= 10;
        // Lo 201 becomes 0.201, so version 2 with 201 gives 2.201 and is compared as 22010.
        // Rounding both sides keeps tiny floating-point differences from making equal versions
        // look older.
        const double v = double(s.SoftwareVerHi.load()) + lo;
        newer = rtl::Round(v * 10000) >= rtl::Round(d.fSoftVersion * 10000);
    } else {
        newer = CompareDecimal(s.SoftwareVerHi.load(), s.SoftwareVerLo.load(), d.fSoftVerHi, d.fSoftVerLo) >= 0;
    }
    // An equal version and date are accepted too, so the same firmware can be installed again. A
    // refusal gives up the claim made by the search, leaving the state free for other devices.
    if (newer && s.SoftwareDate.load() >= d.fSoftDate && d.IsLoggedIn()) return BIOS_STATE_FOUND;
    gBiosUpdate.Clear();
    State = nullptr;
    return BIOS_STATE_NONE;
}

}  // namespace

// --- steps -------------------------------------------------------------------------------------

bool TIPD_Abstract::BiosUpdateStalled(TBiosUpdateState& State) {
    const uint8_t st = State.State.load();
    // Relies on the numeric order of the state constants: the states from UPLOADING to UPGRADING
    // are timed, the rest are not.
    if (st < BIOS_STATE_UPLOADING || st > BIOS_STATE_UPGRADING) return false;
    // State and counters are folded into one word, so a single exchange both detects progress and
    // remembers it. UpgradeTotal is not part of it.
    const uint64_t mark = uint64_t(st) << 60 ^ uint64_t(State.UploadDone.load()) << 32 ^ State.UpgradeDone.load() ^
                          uint64_t(State.UploadTotal.load()) << 16;
    const uint32_t now = GetTicks();
    // Any change of the word restarts the time. After Clear the stored word is 0, so the first
    // call with another value starts the clock.
    if (State.ProgressMark.exchange(mark) != mark) {
        State.ProgressTicks.store(now);
        return false;
    }
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
    // 0x00000100 is 512 ticks.
    if (now - State.ProgressTicks.load() < BIOS_STALL_MS) return false;
    const TIPD_Abstract* d = State.Device.load();
    TraceFmt(0, "Firmware update of %s: no progress for 10 minutes", d ? d->fRecord.Name : std::string());
    State.State.store(BIOS_STATE_FAILED);
    return true;
}

uint8_t TIPD_Abstract::FirmwareUpdateStep(TBiosUpdateState*& State) {
    if (!State) return BIOS_STATE_NONE;
    TIPD_Abstract* owner = State->Device.load();
    // Only the owner may advance an update; a state without an owner is let through.
    if (owner && owner != this) throw rtl::Exception("Multi stream update BIOS exception");
    // A stalled update is reported as failed in this call and cleared by the next one through the
    // FAILED case.
    if (BiosUpdateStalled(*State)) return BIOS_STATE_FAILED;
    TBiosUpdateState& s = *State;
    const uint8_t st = s.State.load();
    uint8_t next = st;
    switch (st) {
        case BIOS_STATE_NONE:
            break;
        case BIOS_STATE_FAILED:
        case BIOS_STATE_DONE:
            // The caller has already seen the final state as the result of an earlier call.
            // Clearing it also removes the owner, and only then can another device start.
            s.Clear();
            return BIOS_STATE_NONE;
        case BIOS_STATE_FOUND:
            // A total of 0 marks the upload as not begun; the UPLOADING case fills it in on the
            // following call.
            s.UploadTotal.store(0);
            s.UploadDone.store(0);
            next = BIOS_STATE_UPLOADING;
            break;
        case BIOS_STATE_UPLOADING:
            if (s.UploadTotal.load() == 0) {
                s.UploadTotal.store(s.FileSize.load());
                s.UploadDone.store(0);
            } else if (s.UploadDone.load() == s.UploadTotal.load()) {
                next = BIOS_STATE_UPLOADED;
            }
            break;
        case BIOS_STATE_UPLOADED:
            s.UpgradeDone.store(0);
            // Setting the total to the file size keeps the test in UPGRADING from succeeding at
            // once, as 0 of 0 would, before the first report has come.
            s.UpgradeTotal.store(s.FileSize.load());
            next = BIOS_STATE_UPGRADING;
            break;
        case BIOS_STATE_UPGRADING:
            if (s.UpgradeDone.load() >= s.UpgradeTotal.load())
                next = s.SubFileBIOS.load() != 0 ? BIOS_STATE_NEXT_FILE : BIOS_STATE_DONE;
            break;
        case BIOS_STATE_NEXT_FILE: {
            // The next file is found and its upload started; without one the update is done.
            TBiosUpdateState* ref = State;
            // SearchFirmware nulls the pointer it is given, hence the separate ref. It has set the
            // state to FOUND, so the nested call starts the upload. The families' version and
            // log-in tests are not repeated for further files, because this bypasses
            // FindFirmwareUpdate.
            if (SearchFirmware(ref) == BIOS_STATE_FOUND) return FirmwareUpdateStep(State);
            next = BIOS_STATE_DONE;
            break;
        }
        default:
            throw rtl::Exception(rtl::Format("Unknown BIOS update state %x", int(st)));
    }
    s.State.store(next);
    return next;
}

// --- first family ------------------------------------------------------------------------------

uint8_t TIPD_Dahua::FindFirmwareUpdate(TBiosUpdateState*& State) {
    // State is passed by reference, so AcceptFirmware sees the pointer as the search left it, in
    // whatever order the arguments are evaluated. False selects the exact comparison of versions.
    return AcceptFirmware(*this, State, TIPD_Abstract::FindFirmwareUpdate(State), false);
}

void TIPD_Dahua::CloseUpgrade() {
    // May be called repeatedly: without a handle it does nothing. The result of the stop call is
    // not used here, whereas the DONE step checks it.
    if (fUpgradeHandle == 0) return;
    CLIENT_StopUpgrade(fUpgradeHandle);
    fUpgradeHandle = 0;
}

uint8_t TIPD_Dahua::FirmwareUpdateStep(TBiosUpdateState*& State) {
    if (!State) return BIOS_STATE_NONE;
    TIPD_Abstract* owner = State->Device.load();
    if (owner && owner != this) throw rtl::Exception("Multi stream update BIOS exception");
    TBiosUpdateState& s = *State;
    // Does the library's part of a step first and then lets the base step make the transition,
    // except where a branch returns by itself.
    switch (s.State.load()) {
        case BIOS_STATE_FOUND: {
            const int32_t h = CLIENT_StartUpgradeEx(fLoginHandle, 1, s.FileName.c_str(), DhUpgradeCallback,
                                                    reinterpret_cast<intptr_t>(this));
            if (h == 0) return BIOS_STATE_FAILED;
            fUpgradeHandle = h;
            break;
        }
        case BIOS_STATE_UPLOADING:
            // The library reports only the device's writing: the upload completes at once.
            if (s.UploadTotal.load() == 0) s.UploadTotal.store(s.FileSize.load());
            // Done equals total, so the base step called below goes on to UPLOADED within this
            // same call.
            s.UploadDone.store(s.UploadTotal.load());
            break;
        case BIOS_STATE_UPLOADED:
            // The counters are set before the first report can come.
            s.UpgradeDone.store(0);
            s.UpgradeTotal.store(s.FileSize.load());
            if (!CLIENT_SendUpgrade(fUpgradeHandle)) return BIOS_STATE_FAILED;
            // Returns without the base step, which would zero the counters again and could wipe a
            // report that arrived right after the send call.
            s.State.store(BIOS_STATE_UPGRADING);
            return BIOS_STATE_UPGRADING;
        case BIOS_STATE_NEXT_FILE:
            // The finished file's handle goes before the next file's upload starts.
            CloseUpgrade();
            break;
        case BIOS_STATE_DONE:
            if (fUpgradeHandle != 0) {
                // If the library refuses to stop, the handle is kept and the state stays DONE, so
                // the next call tries again. The base step clears the state only after the stop
                // has succeeded.
                if (!CLIENT_StopUpgrade(fUpgradeHandle)) return BIOS_STATE_FAILED;
                fUpgradeHandle = 0;
            }
            break;
        case BIOS_STATE_FAILED:
            CloseUpgrade();
            break;
        default:
            break;
    }
    return TIPD_Abstract::FirmwareUpdateStep(State);
}

// --- second family -----------------------------------------------------------------------------

uint8_t TIPD_HikVision::FindFirmwareUpdate(TBiosUpdateState*& State) {
    State = nullptr;
    // Never offered; a state another device holds is left to it.
    TIPD_Abstract* owner = gBiosUpdate.Device.load();
    if (!owner || owner == this) gBiosUpdate.Clear();
    return BIOS_STATE_NONE;
}

uint8_t TIPD_HikVision::FirmwareUpdateStep(TBiosUpdateState*& State) {
    if (State) {
        const uint8_t st = State->State.load();
        // Ends the attempt before any upload. The remaining states, and a null State, are left to
        // the base step, which clears FAILED and returns NONE for null.
        if (st == BIOS_STATE_FOUND || st == BIOS_STATE_UPLOADING || st == BIOS_STATE_UPLOADED || st == BIOS_STATE_DONE)
            return BIOS_STATE_FAILED;
    }
    return TIPD_Abstract::FirmwareUpdateStep(State);
}

// --- third family ------------------------------------------------------------------------------

uint8_t TIPD_Brimholt::FindFirmwareUpdate(TBiosUpdateState*& State) {
    // True selects the comparison with fSoftVersion, rounded to four decimals.
    return AcceptFirmware(*this, State, TIPD_Abstract::FindFirmwareUpdate(State), true);
}

void TIPD_Brimholt::CloseUpgrade() {
    // Zero and negative values are not open handles, so they are only reset and not passed to the
    // library.
    if (fUpgradeHandle <= 0) {
        fUpgradeHandle = 0;
        return;
    }
    H264_DVR_CloseUpgradeHandle(fUpgradeHandle);
    fUpgradeHandle = 0;
}

uint8_t TIPD_Brimholt::FirmwareUpdateStep(TBiosUpdateState*& State) {
    if (!State) return BIOS_STATE_NONE;
    TIPD_Abstract* owner = State->Device.load();
    if (owner && owner != this) throw rtl::Exception("Multi stream update BIOS exception");
    TBiosUpdateState& s = *State;
    const uint8_t st = s.State.load();
    switch (st) {
        case BIOS_STATE_FAILED:
            // The handle shows that the upgrade log-in is still open. It is closed before that
            // log-in ends, and the base step then clears the state.
            if (fUpgradeHandle != 0) {
                CloseUpgrade();
                Login(false);
            }
            return TIPD_Abstract::FirmwareUpdateStep(State);
        case BIOS_STATE_FOUND: {
            // The pictures are stopped and the normal log-in is ended first, because the upgrade
            // runs under a log-in of its own. Component can return null, so the pointer is tested.
            for (int i = 0; i < ComponentCount(); ++i)
                if (TVACIP_Abstract* ch = Component(i)) ch->SetPreview(PREVIEW_OFF);
            Login(false);
            std::array<uint8_t, BH_DEVICEINFO_SIZE> info{};
            int32_t error = 0;
            const std::string user = rtl::Utf8Truncate(fRecord.User, 32);
            const std::string password = rtl::Utf8Truncate(fRecord.Password, 32);
            fLoginHandle = H264_DVR_LoginEx(fRecord.IPAddr.c_str(), static_cast<uint16_t>(fRecord.IPPort & 0xFFFF),
                                            user.c_str(), password.c_str(), info.data(), 1, &error);
            // The upgrade log-in failed, so the normal connection closed above is restored before
            // the failure is reported.
            if (fLoginHandle == 0) {
                Login(true);
                return BIOS_STATE_FAILED;
            }
            // A placeholder that passes the >= 0 test below when the version test finds no need to
            // read the upgrade block. If the block is read, its result takes this place, and a
            // negative one skips the upgrade call.
            fUpgradeHandle = 1;
            if (SoftVersionBelow(2, 201, fSoftVerHi, fSoftVerLo)) {
                int32_t got = 0;
                fUpgradeHandle = H264_DVR_GetDevConfig(fLoginHandle, BH_CFG_UPGRADE, -1, fUpgradeBlock.data(),
                                                       BH_UPGRADE_BLOCK_SIZE, &got, fConnectTimeout);
            }
            if (fUpgradeHandle >= 0)
                fUpgradeHandle = H264_DVR_Upgrade(fLoginHandle, s.FileName.c_str(), 0, BhUpgradeCallback,
                                                  reinterpret_cast<intptr_t>(this));
            if (fUpgradeHandle > 0) {
                s.State.store(BIOS_STATE_UPLOADING);
                return BIOS_STATE_UPLOADING;
            }
            // Refused: the upgrade log-in ends; the device table's timer connects the device
            // again once the state is cleared.
            fUpgradeHandle = 0;
            Login(false);
            s.State.store(BIOS_STATE_FAILED);
            return BIOS_STATE_FAILED;
        }
        case BIOS_STATE_DONE:
            // Takes two calls: the first closes the handle, logs out and still returns DONE; the
            // second finds no handle and lets the base step clear the state. The owner stays set
            // in between, so no other device starts meanwhile.
            if (fUpgradeHandle != 0) {
                CloseUpgrade();
                Login(false);
                return BIOS_STATE_DONE;
            }
            return TIPD_Abstract::FirmwareUpdateStep(State);
        case BIOS_STATE_UPLOADING:
        case BIOS_STATE_UPLOADED:
        case BIOS_STATE_UPGRADING:
        case BIOS_STATE_NEXT_FILE:
            // The library's callback advances these.
            if (BiosUpdateStalled(s)) return BIOS_STATE_FAILED;
            // Returns the state as read at the start of the call; a change the callback makes
            // meanwhile shows in the next call.
            return st;
        default:
            // NONE stays as it is, and a value outside the known states raises in the base step.
            return TIPD_Abstract::FirmwareUpdateStep(State);
    }
}
