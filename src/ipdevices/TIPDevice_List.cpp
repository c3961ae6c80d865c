#include "ipdevices/TIPDevice_List.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QTimer>

#include "core/TInterface.h"
#include "ipdevices/TIPDeviceThread.h"
#include "core/TTerMemRegistry.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

const char* const kRoot = "\\IPDevices";
constexpr size_t kTextMax = 32;

std::string Cut(const std::string& s) { return rtl::Utf8Truncate(s, kTextMax); }

std::string SectionName(int i) { return rtl::Format("IPDev %.3d", i); }

}  // namespace

TIPDevice_List::TIPDevice_List() = default;

TIPDevice_List::~TIPDevice_List() {
    // Last connected first, so a family's library goes with its last device.
    while (!fDevices.empty()) fDevices.pop_back();
}

TIPDeviceRecord TIPDevice_List::GetRecord(int32_t i) const { return IsValidIndex(i) ? Current()[size_t(i)] : TIPDeviceRecord{}; }

void TIPDevice_List::SetRecord(int32_t i, const TIPDeviceRecord& Record) {
    if (IsValidIndex(i)) Current()[size_t(i)] = Record;
}

int32_t TIPDevice_List::AddRecord() {
    if (!CanAddRecord()) return -1;
    Current().push_back(TIPDeviceRecord{});
    return RecordCount() - 1;
}

bool TIPDevice_List::DeleteRecord(int32_t i) {
    if (!IsValidIndex(i)) return false;
    Current().erase(Current().begin() + i);
    return true;
}

void TIPDevice_List::BeginEdit(bool on) {
    if (on) fEdit = fStored;
    fEditing = on;
}

bool TIPDevice_List::IsModified() const { return fEditing && fEdit != fStored; }

int32_t TIPDevice_List::DefaultPort(int32_t Type) {
    switch (Type) {
        case 1: return 37777;
        case 2: return 8000;
        case 3: return 34567;
        default: return 0;
    }
}

std::string TIPDevice_List::GetTypeName(int32_t Type) {
    const std::string key = rtl::Format("IPDevName%d", Type >= 1 && Type <= 3 ? Type : 0);
    return gInterface ? gInterface->ReadMessageText(key) : std::string();
}

bool TIPDevice_List::LoadSave(bool load) {
    if (!gMemRegistry) return false;
    TTerMemRegistry& reg = *gMemRegistry;
    if (load) {
        fEditing = false;
        fStored.clear();
        fEdit.clear();
        bool found = false;
        for (int i = 0;; ++i) {
            if (!reg.OpenKey(kRoot, SectionName(i))) break;
            found = true;
            if (fStored.size() >= size_t(MaxIPDeviceRecords)) continue;
            const std::string sec = reg.CurrentPath();
            TIPDeviceRecord r;
            r.Name = Cut(reg.ReadString(sec, "Name", ""));
            r.Type = static_cast<uint8_t>(reg.ReadInteger(sec, "Type", 1));
            r.IPAddr = Cut(reg.ReadString(sec, "IPAddr", ""));
            r.IPPort = reg.ReadInteger(sec, "IPPort", 0);
            std::string user, password;
            reg.ReadScrambledString(sec, "User", user, "");
            reg.ReadScrambledString(sec, "Password", password, "");
            r.User = Cut(user);
            r.Password = Cut(password);
            r.DnsIP = Cut(reg.ReadString(sec, "DnsIP", ""));
            r.DnsPort = reg.ReadInteger(sec, "DnsPort", 0);
            r.Stream = static_cast<uint8_t>(reg.ReadInteger(sec, "Stream", 0));
            r.Channel1x32 = static_cast<uint32_t>(reg.ReadInteger(sec, "Channel1x32", 0));
            r.ChAutoLink1x32 = static_cast<uint32_t>(
                reg.ReadInteger(sec, "ChAutoLink1x32", static_cast<int32_t>(r.Channel1x32)));
            r.ChCtrlPTZ1x32 = static_cast<uint32_t>(reg.ReadInteger(sec, "ChCtrlPTZ1x32", 0));
            r.ChCtrlSMD1x32 = static_cast<uint32_t>(reg.ReadInteger(sec, "ChCtrlSMD1x32", 0));
            r.EnSMDMain = reg.ReadBool(sec, "EnSMDMain", false);
            r.DTimeAutoSync = reg.ReadInteger(sec, "DTimeAutoSync", 0);
            r.DevAutoCheck = reg.ReadBool(sec, "DevAutoCheck", false);
            fStored.push_back(std::move(r));
        }
        fEdit = fStored;
        return found;
    }
    const std::vector<TIPDeviceRecord> records = Current();
    for (size_t b = 0; b < records.size(); ++b) {
        const TIPDeviceRecord& r = records[b];
        reg.CreateKey(kRoot, SectionName(int(b)));
        const std::string sec = reg.CurrentPath();
        reg.WriteString(sec, "Name", Cut(r.Name));
        reg.WriteInteger(sec, "Type", r.Type);
        reg.WriteString(sec, "IPAddr", Cut(r.IPAddr));
        reg.WriteInteger(sec, "IPPort", r.IPPort);
        reg.WriteScrambledString(sec, "User", Cut(r.User));
        reg.WriteScrambledString(sec, "Password", Cut(r.Password));
        reg.WriteString(sec, "DnsIP", Cut(r.DnsIP));
        reg.WriteInteger(sec, "DnsPort", r.DnsPort);
        reg.WriteInteger(sec, "Stream", r.Stream);
        // Masks as signed 32-bit values, the form the settings read back.
        reg.WriteInteger(sec, "Channel1x32", static_cast<int32_t>(r.Channel1x32));
        reg.WriteInteger(sec, "ChAutoLink1x32", static_cast<int32_t>(r.ChAutoLink1x32));
        reg.WriteInteger(sec, "ChCtrlPTZ1x32", static_cast<int32_t>(r.ChCtrlPTZ1x32));
        reg.WriteInteger(sec, "ChCtrlSMD1x32", static_cast<int32_t>(r.ChCtrlSMD1x32));
        reg.WriteBool(sec, "EnSMDMain", r.EnSMDMain);
        reg.WriteInteger(sec, "DTimeAutoSync", r.DTimeAutoSync);
        reg.WriteBool(sec, "DevAutoCheck", r.DevAutoCheck);
    }
    // Every leftover device section goes, also one behind a gap (it would come back once
    // the gap is filled).
    const std::string prefix = TTerMemRegistry::BuildPath(kRoot, "IPDev ");
    for (const std::string& s : reg.ReadSections()) {
        if (s.size() != prefix.size() + 3 || !rtl::SameText(s.substr(0, prefix.size()), prefix)) continue;
        const std::string digits = s.substr(prefix.size());
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        if (std::stoi(digits) >= int(records.size())) reg.EraseSection(s);
    }
    reg.UpdateFile();
    fStored = records;
    fEdit = records;
    return false;
}

bool TIPDevice_List::DisconnectDevices(TIPD_Abstract* Device) {
    for (int i = DeviceCount() - 1; i >= 0; --i) {
        TIPD_Abstract* d = fDevices[size_t(i)].get();
        if (Device && d != Device) continue;
        fDevices.erase(fDevices.begin() + i);
    }
    return true;
}

bool TIPDevice_List::FindDevice(const char* Address, const char* User, TIPD_Abstract*& Device, int32_t Type,
                                const char* Password) const {
    Device = nullptr;
    if (!Address && !User && !Password && Type == 0) return false;
    for (const auto& d : fDevices) {
        const TIPDeviceRecord& r = d->fRecord;
        if (Address && !rtl::SameText(r.IPAddr, Address)) continue;
        if (User && !rtl::SameText(r.User, User)) continue;
        if (Password && r.Password != Password) continue;
        if (Type != 0 && r.Type != Type) continue;
        Device = d.get();
        return true;
    }
    return false;
}

TIPD_Abstract* TIPDevice_List::Device(int Index) const {
    return Index >= 0 && Index < DeviceCount() ? fDevices[static_cast<size_t>(Index)].get() : nullptr;
}

TIPD_Abstract* TIPDevice_List::AddDevice(std::unique_ptr<TIPD_Abstract> Device) {
    if (!Device) return nullptr;
    fDevices.push_back(std::move(Device));
    return fDevices.back().get();
}

std::unique_ptr<TIPD_Abstract> TIPDevice_List::RemoveDevice(TIPD_Abstract* Device) {
    auto it = std::find_if(fDevices.begin(), fDevices.end(),
                           [&](const std::unique_ptr<TIPD_Abstract>& d) { return d.get() == Device; });
    if (it == fDevices.end()) return nullptr;
    std::unique_ptr<TIPD_Abstract> out = std::move(*it);
    fDevices.erase(it);
    return out;
}

void TIPDevice_List::SetCheckInterval(int32_t seconds) {
    fCheckInterval = seconds < 0 ? 0 : seconds;
    if (fCheckInterval == 0) {
        if (fTimer) fTimer->stop();
        return;
    }
    if (!fTimer) {
        fTimer = std::make_unique<QTimer>();
        fTimer->callOnTimeout([this] { CheckTimer(); });
    }
    fTimer->setInterval(fCheckInterval * 1000);
    fTimer->start();
}

void TIPDevice_List::CheckTimer() {
    const bool running = fTimer && fTimer->isActive();
    if (running) fTimer->stop();
    // Enabled again however the pass ends.
    struct TRestart {
        QTimer* Timer;
        bool On;
        ~TRestart() {
            if (Timer && On) Timer->start();
        }
    } restart{fTimer.get(), running};
    int synced = 0;
    for (const auto& d : fDevices) {
        const int32_t state = d->WorkerState();
        if (state != IPDEV_NO_THREAD && state < 6) continue;  // a command runs
        if (!d->IsLoggedIn() || d->fLostMask.load() != 0) {
            if (state > 6 && d->Thread()) d->Thread()->PostCommand(IPCMD_RECONNECT);
            continue;
        }
        if (d->fRecord.DTimeAutoSync <= 0 || synced >= 2) continue;
        const rtl::TDateTime now = rtl::SystemNow();
        const int64_t off = rtl::MilliSecondsBetween(d->GetDeviceTime(), now) / 1000;
        if (off >= d->fRecord.DTimeAutoSync) {
            d->SetDeviceTime(rtl::SystemNow() + 900 * rtl::OneMillisecond);
            ++synced;
        }
    }
}
