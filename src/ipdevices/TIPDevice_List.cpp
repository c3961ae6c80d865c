/*
 * Keeps the device records of the settings and the live devices made from them, and places the
 * devices' channels in the system's channel list. LoadSave moves records between settings and
 * memory, with a separate copy for editing. ConnectAll makes a device for each record with
 * start-up channels, lets the worker threads connect in parallel, waits within limits and then
 * joins the channels. ConnectDevice adds the remaining used channels on demand; fFirstTempDevice
 * and fFirstTempChannel mark where these temporary entries begin and must follow each removal.
 * CheckTimer later joins late devices, starts reconnects and corrects clocks. A device's thread
 * must end before its channels are removed, and the channels must go before the device.
 */
#include "ipdevices/TIPDevice_List.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <QTimer>

#include "channels/TDSP_List.h"
#include "core/StartForm.h"
#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "core/TTrace.h"
#include "ipdevices/TIPChannelClasses.h"
#include "ipdevices/TIPDeviceThread.h"
#include "ipdevices/TIPEnvironment.h"
#include "ipdevices/TVACIP_Abstract.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"

namespace {

const char* const kRoot = "\\IPDevices";
constexpr size_t kTextMax = 32;

// The limit is in bytes, not characters. It is applied on loading and again on saving, so an
// overlong text from either side is cut.
std::string Cut(const std::string& s) { return rtl::Utf8Truncate(s, kTextMax); }

// Three digits with leading zeros: 7 gives "IPDev 007". The clean-up in LoadSave relies on this
// fixed width.
std::string SectionName(int i) { return rtl::Format("IPDev %.3d", i); }

// Null while there is no system; callers test for it and then do without a channel list.
TDSP_List* ChannelList() {
    IIPSystem* sys = IPSystem();
    return sys ? sys->ChannelList() : nullptr;
}

int32_t ChannelCount() {
    TDSP_List* list = ChannelList();
    return list ? list->GetCount() : 0;
}

// The place of Channel in the channel list, -1 when it is not there.
int32_t PlaceOf(const TVAC_Abstract* Channel) {
    TDSP_List* list = ChannelList();
    if (!list || !Channel) return -1;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetChannel(i) == Channel) return i;
    return -1;
}

std::string MessageText(const std::string& key) { return gInterface ? gInterface->ReadMessageText(key) : std::string(); }

void ShowOutOfChannels() {
    if (!gInterface) {
        TraceFmt(0, "IP devices: the channel list holds %d channels", MaxChannelListCount);
        return;
    }
    gInterface->ShowMessageKeyFmt("DlgIPDevConnectOutOfChannel", std::to_string(MaxChannelListCount),
                                  TMsgDlgType::mtWarning, mbOK, mrNone, 0);
}

// A worker result as one line: its key's text with its name and parameter.
std::string ResultLine(const TIPDevThreadModeResult& r) {
    if (r.MsgKey.empty()) return std::string();
    const std::string text = MessageText(r.MsgKey);
    if (text.empty()) return std::string();
    try {
        // The text is a format known only at run time. If its placeholders do not fit the name and
        // the number, the text is shown as it stands.
        return rtl::Format(rtl::RuntimeFormat(text), r.Name, r.Param);
    } catch (const std::exception&) {
        return text;
    }
}

// Empty lines are skipped, so a result without a message leaves no blank line between the others.
void AppendLine(std::string& text, const std::string& line) {
    if (line.empty()) return;
    text = text.empty() ? line : rtl::Format("%s\r\n%s", text, line);
}

constexpr int kIdlePollMs = 10;

}  // namespace

TIPDevice_List::TIPDevice_List() = default;

TIPDevice_List::~TIPDevice_List() {
    // Channels leave the channel list before their devices go; last connected first, so a
    // family's library goes with its last device.
    fLateJoin.clear();
    while (!fDevices.empty()) {
        TIPD_Abstract* d = fDevices.back().get();
        // The thread goes first because a running command may still add or open channels of this
        // device.
        d->EndThread();
        while (d->ComponentCount() > 0) RemoveChannel(d->Component(0));
        fDevices.pop_back();
    }
}

TIPDeviceRecord TIPDevice_List::GetRecord(int32_t i) const { return IsValidIndex(i) ? Current()[size_t(i)] : TIPDeviceRecord{}; }

void TIPDevice_List::SetRecord(int32_t i, const TIPDeviceRecord& Record) {
    if (IsValidIndex(i)) Current()[size_t(i)] = Record;
}

int32_t TIPDevice_List::AddRecord() {
    if (!CanAddRecord()) return -1;
    Current().push_back(TIPDeviceRecord{});
    // The answer is the new record's index; -1 means that no record could be added.
    return RecordCount() - 1;
}

bool TIPDevice_List::DeleteRecord(int32_t i) {
    if (!IsValidIndex(i)) return false;
    // Later records move down by one, and as LoadSave numbers sections by position, they also
    // change section at the next save.
    Current().erase(Current().begin() + i);
    return true;
}

void TIPDevice_List::BeginEdit(bool on) {
    // Editing works on a fresh copy of the stored records. Switching it off does not carry the
    // changes over; saving does that.
    if (on) fEdit = fStored;
    fEditing = on;
}

bool TIPDevice_List::IsModified() const { return fEditing && fEdit != fStored; }

int32_t TIPDevice_List::DefaultPort(int32_t Type) {
    switch (Type) {
        case int32_t(TIPDeviceFamily::Dahua): return 37777;
        case int32_t(TIPDeviceFamily::HikVision): return 8000;
        case int32_t(TIPDeviceFamily::Brimholt): return 34567;
        default: return 0;
    }
}

std::string TIPDevice_List::GetTypeName(int32_t Type) {
    // A type outside the three families takes the text of "IPDevName0".
    const std::string key = rtl::Format(
        "IPDevName%d",
        Type >= int32_t(TIPDeviceFamily::Dahua) && Type <= int32_t(TIPDeviceFamily::Brimholt) ? Type : 0);
    return gInterface ? gInterface->ReadMessageText(key) : std::string();
}

bool TIPDevice_List::LoadSave(bool load) {
    if (!gMemRegistry) return false;
    TTerMemRegistry& reg = *gMemRegistry;
    if (load) {
        // Loading ends an edit under way and drops its changes.
        fEditing = false;
        fStored.clear();
        fEdit.clear();
        bool found = false;
        for (int i = 0;; ++i) {
            // Sections are read from 000 upwards to the first missing one: with 000, 001 and 003
            // present, two records are loaded. Sections beyond the record limit are passed over.
            if (!reg.OpenKey(kRoot, SectionName(i))) break;
            found = true;
            if (fStored.size() >= size_t(MaxIPDeviceRecords)) continue;
            const std::string sec = reg.CurrentPath();
            TIPDeviceRecord r;
            r.Name = Cut(reg.ReadString(sec, "Name", ""));
            r.Type = static_cast<uint8_t>(reg.ReadInteger(sec, "Type", int32_t(TIPDeviceFamily::Dahua)));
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
            // Settings without this value treat the used channels as start-up channels, so
            // Channel1x32 has to be read first.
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
    // Taken as a copy because the end of the method assigns it to both fStored and fEdit.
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
        // Only names of the exact form "IPDev " plus three characters are considered, so other
        // sections stay.
        if (s.size() != prefix.size() + 3 || !rtl::SameText(s.substr(0, prefix.size()), prefix)) continue;
        const std::string digits = s.substr(prefix.size());
        uint64_t n = 0;
        // With 5 records, sections 000 to 004 were just written, and 005 and above are erased.
        if (rtl::TryDigitsToInt(digits, 10, n) && n >= records.size()) reg.EraseSection(s);
    }
    reg.UpdateFile();
    fStored = records;
    fEdit = records;
    return false;
}

// A null Device means all devices. For a single one, the others stay connected and the markers are
// adjusted by RemoveChannel and FreeDevice.
bool TIPDevice_List::DisconnectDevices(TIPD_Abstract* Device) {
    for (int i = DeviceCount() - 1; i >= 0; --i) {
        TIPD_Abstract* d = fDevices[size_t(i)].get();
        if (Device && d != Device) continue;
        // Ended first, so that no command works on the channels being removed in the next line.
        d->EndThread();
        while (d->ComponentCount() > 0) RemoveChannel(d->Component(0));
        if (!Device) d->Login(false);
    }
    if (!Device) {
        // This list holds plain pointers to the devices destroyed in the next line.
        fLateJoin.clear();
        while (!fDevices.empty()) fDevices.pop_back();
        fFirstTempDevice = -1;
        fFirstTempChannel = -1;
        return true;
    }
    for (int i = 0; i < DeviceCount(); ++i)
        if (fDevices[size_t(i)].get() == Device) {
            // Freed by index, since FreeDevice compares it with fFirstTempDevice.
            FreeDevice(i);
            break;
        }
    return true;
}

// Takes a channel out of its device and the channel list and destroys it. An exception while
// closing is traced and the removal goes on, as callers loop until the device has no channels
// left.
void TIPDevice_List::RemoveChannel(TVACIP_Abstract* Channel) {
    try {
        if (Channel->IsOpen()) Channel->Close();
    } catch (const std::exception& e) {
        TraceFmt(0, "IP channel close: %s", std::string(e.what()));
    }
    // Looked up before the channel leaves its device, because both the list removal and the marker
    // depend on the place.
    const int32_t place = PlaceOf(Channel);
    // Holds the channel until the method returns, so it still exists when ChannelRemove gets the
    // pointer.
    std::unique_ptr<TVACIP_Abstract> owned = Channel->fDevice ? Channel->fDevice->RemoveComponent(Channel) : nullptr;
    if (place >= 0) {
        IPSystem()->ChannelRemove(Channel);
        // The marker moves only when the removed place lies before it: the place itself now
        // holds the next temporary channel, and a start-up channel never becomes temporary.
        if (fFirstTempChannel > place) --fFirstTempChannel;
        // Example: 5 channels with the marker at 4. Removing place 2 moves the marker to 3;
        // removing place 4 leaves 4 channels, so the marker points past the end and becomes -1.
        if (fFirstTempChannel >= ChannelCount()) fFirstTempChannel = -1;
    }
}

// Callers remove the device's channels first, or free a device that has none. The thread is ended
// and the late-join pointer dropped before the erase destroys the device; the marker then follows
// as in RemoveChannel.
void TIPDevice_List::FreeDevice(int Index) {
    TIPD_Abstract* d = fDevices[size_t(Index)].get();
    d->EndThread();
    fLateJoin.erase(std::remove(fLateJoin.begin(), fLateJoin.end(), d), fLateJoin.end());
    fDevices.erase(fDevices.begin() + Index);
    if (fFirstTempDevice > Index) --fFirstTempDevice;
    if (fFirstTempDevice >= DeviceCount()) fFirstTempDevice = -1;
}

int64_t TIPDevice_List::ConnectLimitMs(int32_t ConnectTimeout, int Channels) {
    const int64_t t = std::max<int32_t>(ConnectTimeout, 0);
    // Six waits cover the three log-in tries of T, 2T and 3T; each channel adds one wait and 500
    // ms, and one second is spare. For 3000 ms and 4 channels: 18000 + 14000 + 1000 = 33000 ms.
    return 6 * t + int64_t(Channels) * (t + 500) + 1000;
}

void TIPDevice_List::JoinChannels(TIPD_Abstract* Device) {
    IIPSystem* sys = IPSystem();
    TDSP_List* list = ChannelList();
    if (!sys || !list) return;
    for (int c = 0; c < Device->ComponentCount(); ++c) {
        TVACIP_Abstract* ch = Device->Component(c);
        // Channels already in the list are skipped, so calling this twice for a device adds none a
        // second time.
        if (PlaceOf(ch) >= 0) continue;
        ch->fOverlayMode = list->fOverlayMode;
        sys->ChannelAdd(ch);
    }
}

void TIPDevice_List::JoinLateDevices() {
    for (size_t i = 0; i < fLateJoin.size();) {
        TIPD_Abstract* d = fLateJoin[i];
        const int32_t state = d->WorkerState();
        // While the command runs, the worker may still add channels, so the device is left for a
        // later pass.
        if (state != IPDEV_NO_THREAD && state < IPDEV_STATE_COMMAND_END) {
            ++i;
            continue;
        }
        JoinChannels(d);
        // The next device moves into this place, so i is not advanced.
        fLateJoin.erase(fLateJoin.begin() + long(i));
    }
}

// Replaces the connected devices with those of the stored records. The answer is true even when
// some devices fail, as these are reported in a message; false means that the old devices could
// not be dropped or the channel list is full.
bool TIPDevice_List::ConnectAll() {
    fNetMode = false;
    if (DeviceCount() > 0 && !DisconnectDevices(nullptr)) return false;
    fNetMode = true;
    if (ChannelCount() >= MaxChannelListCount) {
        ShowOutOfChannels();
        return false;
    }
    using Clock = std::chrono::steady_clock;
    struct TWaited {
        TIPD_Abstract* Device;
        int64_t LimitMs;
        bool SeenDone = false;
        bool GivenUp = false;
    };
    std::vector<TWaited> waited;
    std::vector<std::string> refused;  // lines of records that made no device
    for (const TIPDeviceRecord& r : fStored) {
        // A record without start-up channels makes no device here; ConnectDevice can make it on
        // demand. For used 0x0F and start-up 0x13, linked is 0x03.
        const uint32_t linked = r.Channel1x32 & r.ChAutoLink1x32;
        if (linked == 0) continue;
        std::unique_ptr<TIPD_Abstract> made;
        try {
            made = CreateIPDevice(r.Type, this);
        } catch (const std::exception& e) {
            // An unknown family (or one without its channel class) is skipped and named.
            TraceFmt(0, "IP device %s: %s", r.Name, std::string(e.what()));
            refused.push_back(rtl::Format("%s: %s", r.Name, std::string(e.what())));
            continue;
        }
        // The device works on its own copy, so when the worker narrows the masks, the stored
        // record keeps its values.
        made->fRecord = r;
        // The thread changes the connect wait during its log-in tries: the limit is taken first.
        const int64_t limit = ConnectLimitMs(made->fConnectTimeout, std::popcount(linked));
        TIPD_Abstract* d = AddDevice(std::move(made));
        if (!d->Thread() || !d->Thread()->PostCommand(IPCMD_CONNECT)) {
            TraceFmt(0, "IP device %s: Can't resume Device creation Thread", r.Name);
            refused.push_back(rtl::Format("%s: Can't resume Device creation Thread", r.Name));
            // The device was appended just above, so it is the last one. It has no channels yet,
            // as its command did not start.
            FreeDevice(DeviceCount() - 1);
            continue;
        }
        // The plain pointer stays good while fDevices grows, because the vector holds pointers and
        // the devices themselves do not move.
        waited.push_back({d, limit});
        rtl::ProcessMessages();
    }
    const auto start = Clock::now();
    const std::string resultText = MessageText("IPDecCon_ConnectResult");
    std::string text, shown;
    int done = 0, failed = 0;
    for (;;) {
        // The text and both counts are built anew in each pass from the current results, so
        // nothing is counted twice.
        text.clear();
        done = 0;
        failed = 0;
        const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        for (TWaited& w : waited) {
            TIPDevThreadModeResult r;
            const uint8_t state = w.Device->Thread()->GetThreadResult(r);
            if (!w.GivenUp && state < IPDEV_STATE_COMMAND_END && elapsed > w.LimitMs) {
                // Busy beyond its limit: failed; its channels join once its thread is idle.
                w.GivenUp = true;
                TraceFmt(0, "IP device %s: no answer within %d ms", w.Device->fRecord.Name, int(w.LimitMs));
            }
            // Giving up is final for this call: a device that finishes later still counts as
            // failed, which keeps the sum at the end of the loop steady.
            if (w.GivenUp) {
                ++failed;
                TIPDevThreadModeResult f;
                f.MsgKey = "IPDevCon_Err_NoConnect";
                f.Name = w.Device->fRecord.Name;
                AppendLine(text, ResultLine(f));
                continue;
            }
            if (state == IPDEV_STATE_WORKING) {
                AppendLine(text, ResultLine(r));
            } else if (state == IPDEV_STATE_DONE) {
                ++done;
                // The success line shows in the first pass that sees the device done and is then
                // left out, while failure lines stay for the final message.
                if (!w.SeenDone) AppendLine(text, ResultLine(r));
                w.SeenDone = true;
            } else if (state == IPDEV_STATE_FAILED) {
                ++failed;
                AppendLine(text, ResultLine(r));
            }
        }
        // These records have no device to poll, so they are counted again in each pass, the counts
        // having been set to zero.
        for (const std::string& line : refused) {
            ++failed;
            AppendLine(text, line);
        }
        std::string shownNow;
        try {
            // The text gets three arguments: the lines, the number done and the number failed.
            // Without a text only the lines are shown.
            shownNow = rtl::Format(rtl::RuntimeFormat(resultText.empty() ? std::string("%s") : resultText), text, done, failed);
        } catch (const std::exception&) {
            shownNow = text;
        }
        // The window is told only what changed.
        if (shownNow != shown) {
            ShowStartForm("StartForm_ShowParam", shownNow);
            shown = shownNow;
        }
        // A device still working adds to neither count, so the loop ends when each has an outcome.
        // With no devices and no refusals, 0 >= 0 ends it in the first pass.
        if (done + failed >= int(waited.size() + refused.size())) break;
        rtl::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
    }
    for (const TWaited& w : waited) {
        // The worker of a device given up may still be adding channels, so JoinLateDevices takes
        // these over once it is idle.
        if (w.GivenUp) fLateJoin.push_back(w.Device);
        else JoinChannels(w.Device);
    }
    if (failed > 0) {
        ShowStartForm(nullptr);
        if (gInterface)
            gInterface->ShowMessageKeyFmt("StartForm_ShowParam", text, TMsgDlgType::mtInformation, mbOK, mrOk, 10);
        else
            TraceFmt(0, "IP devices: %s", text);
    }
    return true;
}

// Connects the used channels of one device that are not start-up channels, making the device if it
// is not live yet. The log-in runs on the calling thread, not on a worker. False means a missing
// system, a full channel list or an unknown name.
bool TIPDevice_List::ConnectDevice(const char* Name) {
    if (!Name) return true;
    IIPSystem* sys = IPSystem();
    TDSP_List* list = ChannelList();
    if (!sys || !list) return false;
    if (list->GetCount() >= MaxChannelListCount) {
        ShowOutOfChannels();
        return false;
    }
    TIPD_Abstract* d = nullptr;
    for (const auto& c : fDevices)
        if (c->fRecord.Name == Name) {
            d = c.get();
            break;
        }
    if (!d) {
        const auto it = std::find_if(fStored.begin(), fStored.end(), [&](const TIPDeviceRecord& r) { return r.Name == Name; });
        if (it == fStored.end()) return false;
        std::unique_ptr<TIPD_Abstract> made = CreateIPDevice(it->Type, this);
        made->fRecord = *it;
        // Logged in before it joins fDevices, so a device that fails is destroyed on return and
        // leaves the list and marker untouched.
        made->Login(true);
        // A device that cannot log in is not connected; the caller goes on with the next one.
        if (!made->IsLoggedIn()) return true;
        d = AddDevice(std::move(made));
        if (fFirstTempDevice < 0) fFirstTempDevice = DeviceCount() - 1;
    }
    const uint32_t used = d->fRecord.Channel1x32;
    const uint32_t linked = d->fRecord.ChAutoLink1x32;
    for (int32_t n = 0; n < 32; ++n) {
        const uint32_t bit = 1u << n;
        // With used 0x0F and start-up 0x03, channels 2 and 3 are connected here.
        if (!(used & bit) || (linked & bit)) continue;
        bool present = false;
        // A channel from an earlier call is found by device and number, so a repeated call adds
        // just the missing ones.
        for (int32_t i = 0; i < list->GetCount() && !present; ++i) {
            auto* ch = dynamic_cast<TVACIP_Abstract*>(list->GetChannel(i));
            present = ch && ch->IsLinked() && ch->fDevice == d && ch->fChannelNo == n;
        }
        if (present) continue;
        if (list->GetCount() >= MaxChannelListCount) {
            ShowOutOfChannels();
            break;
        }
        TVACIP_Abstract* ch = d->AddChannel(n);
        if (!ch) continue;
        ch->fOverlayMode = list->fOverlayMode;
        const int place = sys->ChannelAdd(ch);
        if (place < 0) {
            // The list did not take the channel, so it is taken back from the device and destroyed
            // at the end of this block.
            std::unique_ptr<TVACIP_Abstract> gone = d->RemoveComponent(ch);
            continue;
        }
        // Opened after joining the list, because its place there is the argument.
        ch->Open(place);
        if (fFirstTempChannel < 0) fFirstTempChannel = place;
    }
    return true;
}

// Removes the temporary channels of the named device, or of all devices when Name is null.
// Start-up channels lie before the marker and are not reached.
bool TIPDevice_List::DisconnectDevice(const char* Name) {
    TDSP_List* list = ChannelList();
    if (fFirstTempChannel < 0 || !list) return true;
    // Kept apart from the member, which RemoveChannel may change during the loop.
    const int32_t first = fFirstTempChannel;
    // Goes backwards, so a removal does not shift the places still to be visited.
    for (int32_t p = list->GetCount() - 1; p >= first; --p) {
        auto* ch = dynamic_cast<TVACIP_Abstract*>(list->GetChannel(p));
        if (!ch || !ch->fDevice) continue;
        TIPD_Abstract* d = ch->fDevice;
        if (Name && d->fRecord.Name != Name) continue;
        RemoveChannel(ch);
        // A device goes with its last channel; one that still has start-up channels stays
        // connected.
        if (d->ComponentCount() == 0)
            for (int i = 0; i < DeviceCount(); ++i)
                if (fDevices[size_t(i)].get() == d) {
                    FreeDevice(i);
                    break;
                }
    }
    // Places before first were not touched, so it is still the right start if temporary channels
    // of other devices remain.
    fFirstTempChannel = first < list->GetCount() ? first : -1;
    return true;
}

// Builds the tree in two passes: first a node for each device with a channel at or behind the
// marker, then that device's channels below it, start-up ones included. Without temporary channels
// the tree is left empty.
bool TIPDevice_List::FillTreeView(IIPDeviceTree& Tree) const {
    Tree.Clear();
    TDSP_List* list = ChannelList();
    if (fFirstTempChannel < 0 || !list) return false;
    std::vector<std::pair<std::string, int>> roots;
    for (int32_t p = fFirstTempChannel; p < list->GetCount(); ++p) {
        auto* ch = dynamic_cast<TVACIP_Abstract*>(list->GetChannel(p));
        if (!ch || !ch->fDevice) continue;
        const std::string& name = ch->fDevice->fRecord.Name;
        // One node per device, also when its channels are not side by side.
        if (std::none_of(roots.begin(), roots.end(), [&](const auto& r) { return r.first == name; }))
            roots.emplace_back(name, Tree.AddNode(-1, name, IPTREE_IMAGE_DEVICE));
    }
    for (const auto& d : fDevices) {
        const auto root = std::find_if(roots.begin(), roots.end(), [&](const auto& r) { return r.first == d->fRecord.Name; });
        if (root == roots.end()) continue;
        for (int c = 0; c < d->ComponentCount(); ++c) {
            TVACIP_Abstract* ch = d->Component(c);
            std::string caption;
            ch->GetCaption(caption);
            const int32_t place = PlaceOf(ch);
            // The image tells the two kinds apart by place: with the marker at 4, a channel at
            // place 3 is a start-up channel and one at 4 is temporary.
            Tree.AddNode(root->second, caption,
                         place >= 0 && place < fFirstTempChannel ? IPTREE_IMAGE_STARTUP_CHANNEL : IPTREE_IMAGE_TEMP_CHANNEL);
        }
    }
    return true;
}

// Finds the first device that meets the conditions given; a null text or type 0 sets none, and
// with no condition at all the answer is false. Address and user ignore case, while the password
// must match exactly. Device is null when nothing is found.
bool TIPDevice_List::FindDevice(const char* Address, const char* User, TIPD_Abstract*& Device, int32_t Type,
                                const char* Password) const {
    Device = nullptr;
    if (!Address && !User && !Password && Type == IPFAMILY_ANY) return false;
    for (const auto& d : fDevices) {
        const TIPDeviceRecord& r = d->fRecord;
        if (Address && !rtl::SameText(r.IPAddr, Address)) continue;
        if (User && !rtl::SameText(r.User, User)) continue;
        if (Password && r.Password != Password) continue;
        if (Type != IPFAMILY_ANY && r.Type != Type) continue;
        Device = d.get();
        return true;
    }
    return false;
}

TIPD_Abstract* TIPDevice_List::Device(int Index) const {
    return Index >= 0 && Index < DeviceCount() ? fDevices[static_cast<size_t>(Index)].get() : nullptr;
}

// The list takes ownership; the returned pointer is good until the device leaves the list.
TIPD_Abstract* TIPDevice_List::AddDevice(std::unique_ptr<TIPD_Abstract> Device) {
    if (!Device) return nullptr;
    fDevices.push_back(std::move(Device));
    return fDevices.back().get();
}

// Hands ownership back to the caller, who decides when the device is destroyed; the answer is null
// when it is not in the list.
std::unique_ptr<TIPD_Abstract> TIPDevice_List::RemoveDevice(TIPD_Abstract* Device) {
    auto it = std::find_if(fDevices.begin(), fDevices.end(),
                           [&](const std::unique_ptr<TIPD_Abstract>& d) { return d.get() == Device; });
    if (it == fDevices.end()) return nullptr;
    std::unique_ptr<TIPD_Abstract> out = std::move(*it);
    fDevices.erase(it);
    return out;
}

void TIPDevice_List::SetCheckInterval(int32_t seconds) {
    // Zero or a negative interval switches the check off. The timer is made at the first real
    // interval and reused afterwards.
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
    // Device calls can take long, so the timer stands still during a pass and its interval starts
    // again afterwards.
    if (running) fTimer->stop();
    // Enabled again however the pass ends.
    struct TRestart {
        QTimer* Timer;
        bool On;
        ~TRestart() {
            if (Timer && On) Timer->start();
        }
    } restart{fTimer.get(), running};
    JoinLateDevices();
    int synced = 0;
    for (const auto& d : fDevices) {
        const int32_t state = d->WorkerState();
        // Keeps the main thread from calling into a device while its worker does, and leaves its
        // command undisturbed.
        if (state != IPDEV_NO_THREAD && state < IPDEV_STATE_COMMAND_END) continue;  // a command runs
        if (!d->IsLoggedIn() || d->fLostMask.load() != 0) {
            // A device whose firmware is being updated restarts on its own.
            if (state > IPDEV_STATE_COMMAND_END && d->Thread() && gBiosUpdate.Device != d.get()) d->Thread()->PostCommand(IPCMD_RECONNECT);
            continue;
        }
        // At most two clocks are set per pass; the others wait for a later one. A setting of 0 or
        // less switches this off for the device.
        if (d->fRecord.DTimeAutoSync <= 0 || synced >= 2) continue;
        const rtl::TDateTime now = rtl::SystemNow();
        // Whole seconds, rounded down: 4999 ms counts as 4 and does not reach a setting of 5.
        const int64_t off = rtl::MilliSecondsBetween(d->GetDeviceTime(), now) / 1000;
        if (off >= d->fRecord.DTimeAutoSync) {
            // The families above send whole seconds, so the 900 ms decide which second is sent:
            // for the first family, 10:00:00.300 becomes 10:00:01.200 and goes out as 10:00:01.
            d->SetDeviceTime(rtl::SystemNow() + 900 * rtl::OneMillisecond);
            ++synced;
        }
    }
}
