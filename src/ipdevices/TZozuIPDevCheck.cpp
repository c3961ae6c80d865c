/*
 * Checks network recorders for login, clock, disks and archive, and keeps one ini section per
 * device plus running totals. CheckTick picks the next device in turn and StartCheck builds a
 * temporary device for it, whose thread runs RunCheck; FinishCheck then writes the results and
 * raises fFinished, so that a later tick frees the device. Two protocols live side by side: fProt
 * with fSection is the one a dialog edits, fCheckProt with fCheckSection the one a running check
 * fills. fLock guards both, the totals and the ini file; it is recursive because locked methods
 * call each other. It must not be held while a device is destroyed, since that waits for a thread
 * which may need it.
 */
#include "ipdevices/TZozuIPDevCheck.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "core/TTrace.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TIPChannelClasses.h"
#include "ipdevices/TIPDeviceThread.h"
#include "ipdevices/TIPDevice_List.h"
#include "ipdevices/TVACIP_Abstract.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "ipdevices/TVACIP_Dahua.h"
#include "ipdevices/TVACIP_HikVision.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr const char* kParam = "Param";
// Separates the parts of an operation text. SplitOperation skips it with a fixed step of 3, so its
// length and that step must change together.
constexpr const char* kSep = "~@~";
constexpr const char* kLangSection = "DlgCheckDevice";

using Guard = std::lock_guard<std::recursive_mutex>;

std::string SectionName(int32_t n) { return rtl::Format("Dev%d", n); }

// A missing date-time of a protocol reads as this.
rtl::TDateTime MissingDateTime() { return rtl::EncodeDateTime(2016, 12, 30, 6, 0, 0, 0); }

// Protocol texts are single lines of the ini file.
std::string OneLine(std::string s) {
    // Each break character becomes one space, so a CR LF pair leaves two spaces and the length of
    // the text stays the same.
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

// Returns an empty text while there is no interface object; the callers then fall back to the key
// itself.
std::string LangText(const std::string& key) {
    return gInterface ? gInterface->ReadLangText(kLangSection, key) : std::string();
}

// The family's channel class: the one the station installed, else the family's own.
TIPChannelClass ChannelClassOf(uint8_t Type) {
    const auto family = static_cast<TIPDeviceFamily>(Type);
    if (TIPChannelClass c = IPChannelClass(family)) return c;
    switch (family) {
        case TIPDeviceFamily::Dahua:
            return [](TIPD_Abstract& d) -> std::unique_ptr<TVACIP_Abstract> {
                return TVAC_Abstract::Create<TVACIP_Dahua>(&d, uint8_t{0});
            };
        case TIPDeviceFamily::HikVision:
            return [](TIPD_Abstract& d) -> std::unique_ptr<TVACIP_Abstract> {
                return TVAC_Abstract::Create<TVACIP_HikVision>(&d, uint8_t{0});
            };
        case TIPDeviceFamily::Brimholt:
            return BrimholtChannels();
    }
    return {};
}

// A temporary device of the record's family, without owner.
std::unique_ptr<TIPD_Abstract> MakeTempDevice(const TIPDeviceRecord& Record) {
    std::unique_ptr<TIPD_Abstract> d;
    switch (Record.Type) {
        case uint8_t(TIPDeviceFamily::Dahua):
            d = std::make_unique<TIPD_Dahua>(nullptr, ChannelClassOf(Record.Type));
            break;
        case uint8_t(TIPDeviceFamily::HikVision):
            d = std::make_unique<TIPD_HikVision>(nullptr, ChannelClassOf(Record.Type));
            break;
        case uint8_t(TIPDeviceFamily::Brimholt):
            d = std::make_unique<TIPD_Brimholt>(nullptr, ChannelClassOf(Record.Type));
            break;
        default:
            // StartCheck undoes its state and passes this on; CheckTick logs it, and the rotation
            // goes on to the next device because the index was saved before.
            throw rtl::Exception("Can't create IP device unknown type");
    }
    // The record is filled in before StartCheck posts the command, so the thread's check finds the
    // name and channel mask in place.
    d->fRecord = Record;
    return d;
}

// Packs an operation into one line, for example code 7, type [OpTypeCont], no action and comment
// abc give "7~@~[OpTypeCont]~@~~@~abc". Empty parts keep their separators, and type and action
// must not contain the separator, or the later parts shift when the text is split.
std::string OperationText(int32_t Code, const std::string& Type, const std::string& Action,
                          const std::string& Comment) {
    return OneLine(rtl::Format("%d%s%s%s%s%s%s", Code, kSep, Type, kSep, Action, kSep, Comment));
}

// The parts of an operation text: code, type, action, comment.
struct TOpParts {
    int32_t Code = IPCHK_RES_NONE;
    std::string Type, Action, Comment;
};
// Reverses OperationText. Parts that are absent stay empty, and a code that is no number becomes
// IPCHK_RES_NONE, so an empty or damaged entry still yields a usable result.
TOpParts SplitOperation(const std::string& Text) {
    TOpParts p;
    std::string parts[4];
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        // The search covers the first three parts; the fourth takes the whole rest, so a comment
        // may itself contain the separator.
        const size_t next = i < 3 ? Text.find(kSep, pos) : std::string::npos;
        parts[i] = Text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        if (next == std::string::npos) break;
        pos = next + 3;
    }
    p.Code = static_cast<int32_t>(rtl::StrToIntDef(parts[0], IPCHK_RES_NONE));
    p.Type = parts[1];
    p.Action = parts[2];
    p.Comment = parts[3];
    return p;
}

}  // namespace

// --- file and totals ---------------------------------------------------------------------------

TZozuIPDevCheck::TZozuIPDevCheck() : fFileName(os::ProgramPath("Zozu\\ipdevchk.log")) {
    Guard g(fLock);
    std::error_code ec;
    // Asked before anything is written, so that a first start creates the file with its default
    // totals further down.
    const bool existed = std::filesystem::exists(fFileName, ec);
    fFile.LoadFromFile(fFileName);
    fFile.SetFileName(fFileName);
    ReadParamsLocked();
    if (!existed) SaveParams();
}

TZozuIPDevCheck::~TZozuIPDevCheck() {
    // Has to come before the lock: it waits for the device's thread, and a check still running
    // there needs fLock to record its results.
    EndCheck();
    Guard g(fLock);
    fFile.UpdateFile();
}

void TZozuIPDevCheck::ReadParamsLocked() {
    fCount = static_cast<int32_t>(fFile.ReadInteger(kParam, "Count", 0));
    // The default -1 makes the first search in CheckTick begin at record 0.
    fInxChk = static_cast<int32_t>(fFile.ReadInteger(kParam, "InxChk", -1));
    fResChk = static_cast<int32_t>(fFile.ReadInteger(kParam, "ResChk", 0));
    fResWar = static_cast<int32_t>(fFile.ReadInteger(kParam, "ResWar", 0));
    fResErr = static_cast<int32_t>(fFile.ReadInteger(kParam, "ResErr", 0));
    // A negative count from a damaged file would otherwise become a negative section number in
    // NewSectionLocked.
    fCount = std::max(fCount, 0);
}

void TZozuIPDevCheck::WriteParamsLocked() {
    fFile.WriteInteger(kParam, "Count", fCount);
    fFile.WriteInteger(kParam, "InxChk", fInxChk);
    fFile.WriteInteger(kParam, "ResChk", fResChk);
    fFile.WriteInteger(kParam, "ResWar", fResWar);
    fFile.WriteInteger(kParam, "ResErr", fResErr);
    std::error_code ec;
    // An error here is not thrown; if the folder cannot be made, the failing UpdateFile below
    // reports it in the trace.
    std::filesystem::create_directories(std::filesystem::path(fFileName).parent_path(), ec);
    if (!fFile.UpdateFile()) TraceFmt(0, "Device check protocol %s cannot be written", fFileName);
}

void TZozuIPDevCheck::LoadParams() {
    Guard g(fLock);
    ReadParamsLocked();
}

void TZozuIPDevCheck::SaveParams() {
    Guard g(fLock);
    WriteParamsLocked();
}

// Clears the totals and restarts the rotation at the first record. The counters inside the device
// sections stay as they are.
void TZozuIPDevCheck::ResetTotals() {
    Guard g(fLock);
    fInxChk = -1;
    fResChk = fResWar = fResErr = 0;
    WriteParamsLocked();
}

int32_t TZozuIPDevCheck::Count() const {
    Guard g(fLock);
    return fCount;
}
int32_t TZozuIPDevCheck::InxChk() const {
    Guard g(fLock);
    return fInxChk;
}
int32_t TZozuIPDevCheck::ResChk() const {
    Guard g(fLock);
    return fResChk;
}
int32_t TZozuIPDevCheck::ResWar() const {
    Guard g(fLock);
    return fResWar;
}
int32_t TZozuIPDevCheck::ResErr() const {
    Guard g(fLock);
    return fResErr;
}

// --- device sections -----------------------------------------------------------------------------

bool TZozuIPDevCheck::LoadSection(int32_t N, TIPDevProtocol& P) const {
    const std::string s = SectionName(N);
    if (N < 0 || !fFile.SectionExists(s)) return false;
    // An absent date and one that cannot be parsed both give the fixed fallback date, so a device
    // with such a section counts as last checked long ago.
    auto dt = [&](const char* key) {
        rtl::TDateTime v = 0;
        const std::string text = fFile.ReadString(s, key, "");
        return !text.empty() && TTerMemRegistry::TextToDateTime(text, v) ? v : MissingDateTime();
    };
    // Starts from a fresh protocol so that nothing of the caller's earlier content survives. When
    // the section is absent, P is left untouched.
    P = TIPDevProtocol{};
    P.Name = fFile.ReadString(s, "Name", "");
    P.DateTime = dt("DateTime");
    P.DateTimeArch = dt("DateTimeArch");
    P.OnLine = fFile.ReadBool(s, "OnLine", false);
    P.CountOk = static_cast<int32_t>(fFile.ReadInteger(s, "CountOk", 0));
    P.CountErr = static_cast<int32_t>(fFile.ReadInteger(s, "CountErr", 0));
    P.CountWar = static_cast<int32_t>(fFile.ReadInteger(s, "CountWar", 0));
    P.InfoErr = fFile.ReadString(s, "InfoErr", "");
    P.InfoWar = fFile.ReadString(s, "InfoWar", "");
    // Clamped because OperCount is later used as an index limit for the fixed array Oper.
    P.OperCount = std::clamp(static_cast<int32_t>(fFile.ReadInteger(s, "OperCount", 0)), 0, IPCHK_MAX_OPERATIONS);
    for (int i = 0; i < IPCHK_MAX_OPERATIONS; ++i)
        P.Oper[size_t(i)] = fFile.ReadString(s, rtl::Format("Oper%d", i + 1), "");
    return true;
}

// Takes no lock of its own; the callers hold fLock and write the totals afterwards, which also
// flushes the file.
void TZozuIPDevCheck::WriteSection(int32_t N, const TIPDevProtocol& P) {
    const std::string s = SectionName(N);
    fFile.WriteString(s, "Name", OneLine(P.Name));
    fFile.WriteString(s, "DateTime", TTerMemRegistry::DateTimeToText(P.DateTime));
    fFile.WriteString(s, "DateTimeArch", TTerMemRegistry::DateTimeToText(P.DateTimeArch));
    fFile.WriteBool(s, "OnLine", P.OnLine);
    fFile.WriteInteger(s, "CountOk", P.CountOk);
    fFile.WriteInteger(s, "CountErr", P.CountErr);
    fFile.WriteInteger(s, "CountWar", P.CountWar);
    fFile.WriteString(s, "InfoErr", OneLine(P.InfoErr));
    fFile.WriteString(s, "InfoWar", OneLine(P.InfoWar));
    fFile.WriteInteger(s, "OperCount", P.OperCount);
    // Writes one entry more than there are operations, as far as the array reaches: with OperCount
    // 2 it writes Oper1 to Oper3. The extra one is empty after the list was cleared and overwrites
    // a leftover from a longer run. A full list has no such entry.
    const int last = std::min(P.OperCount, IPCHK_MAX_OPERATIONS - 1) + 1;
    for (int i = 1; i <= last; ++i) fFile.WriteString(s, rtl::Format("Oper%d", i), OneLine(P.Oper[size_t(i - 1)]));
    // A section beyond the count (the log was erased while a check ran) stays reachable.
    if (N >= fCount) fCount = N + 1;
}

int32_t TZozuIPDevCheck::FindDevice(const std::string& Name) const {
    Guard g(fLock);
    // Searches from the highest number down, so of two sections with the same name the later one
    // wins.
    for (int32_t n = fCount - 1; n >= 0; --n) {
        const std::string s = SectionName(n);
        if (fFile.SectionExists(s) && fFile.ReadString(s, "Name", "") == Name) return n;
    }
    return -1;
}

// Finds a number for a new section: the highest gap left by an erased section, else the next one
// at the end. With fCount 4 and Dev1 absent it returns 1; without a gap it returns 4 and fCount
// becomes 5. The caller holds fLock.
int32_t TZozuIPDevCheck::NewSectionLocked(const std::string& Name) {
    int32_t n = -1;
    for (int32_t i = fCount - 1; i >= 0 && n < 0; --i)
        if (!fFile.SectionExists(SectionName(i))) n = i;
    if (n < 0) n = fCount++;
    return n;
}

// Makes a new protocol current in memory. The ini section itself is written by SaveDevice.
int32_t TZozuIPDevCheck::AddDevice(const std::string& Name) {
    Guard g(fLock);
    const int32_t n = NewSectionLocked(Name);
    fSection = n;
    fProt = TIPDevProtocol{};
    fProt.Name = Name;
    fCopy = fProt;
    return n;
}

bool TZozuIPDevCheck::LoadDevice(int32_t N) {
    Guard g(fLock);
    TIPDevProtocol p;
    if (!LoadSection(N, p)) {
        fSection = -1;
        return false;
    }
    fProt = p;
    fCopy = p;
    // A section without a name is treated as not loaded: no section becomes current, so SaveDevice
    // and SetOperation refuse to work on it.
    fSection = p.Name.empty() ? -1 : N;
    return fSection >= 0;
}

bool TZozuIPDevCheck::DeleteDevice(int32_t N) {
    Guard g(fLock);
    const bool existed = N >= 0 && fFile.SectionExists(SectionName(N));
    if (existed) fFile.EraseSection(SectionName(N));
    // Without this, a later SaveDevice would bring the erased section back.
    if (fSection == N) fSection = -1;
    while (fCount > 1 && !fFile.SectionExists(SectionName(fCount - 1))) --fCount;
    WriteParamsLocked();
    return existed;
}

// Empties the current protocol in memory but keeps its name, which SaveDevice requires. The file
// changes with the next save.
void TZozuIPDevCheck::ClearDeviceResult() {
    Guard g(fLock);
    if (fSection < 0) return;
    const std::string name = fProt.Name;
    fProt = TIPDevProtocol{};
    fProt.Name = name;
}

bool TZozuIPDevCheck::SaveDevice() {
    Guard g(fLock);
    if (fSection < 0 || fProt.Name.empty()) return false;
    WriteSection(fSection, fProt);
    WriteParamsLocked();
    return fFile.SectionExists(SectionName(fSection));
}

// Adds a marker to the comma separated list of its kind, once. Other kinds, empty markers and
// markers already contained in the list are ignored. RunCheck does not empty these lists, so they
// collect the markers of successive checks.
void TZozuIPDevCheck::AddInfoTo(TIPDevProtocol& P, int32_t Kind, const std::string& Marker) {
    std::string* list = Kind == IPCHK_RES_WARNING ? &P.InfoWar : Kind == IPCHK_RES_ERROR ? &P.InfoErr : nullptr;
    if (!list || Marker.empty() || list->find(Marker) != std::string::npos) return;
    *list = list->empty() ? Marker : rtl::Format("%s,%s", *list, Marker);
}

void TZozuIPDevCheck::AddInfo(int32_t Kind, const std::string& Marker) {
    Guard g(fLock);
    AddInfoTo(fProt, Kind, Marker);
}

void TZozuIPDevCheck::ClearOperations() {
    Guard g(fLock);
    fProt.OperCount = 0;
    fProt.Oper.fill({});
}

// Index -1 appends an operation and hands back its slot; passing that slot again replaces the text
// in place. When the list is full the call returns false and Index stays -1. Result counters keep
// adding up across checks and are not reset with the list.
bool TZozuIPDevCheck::AddOperation(TIPDevProtocol& P, int32_t& Index, int32_t Code, const std::string& Type,
                                   const std::string& Action, const std::string& Comment) {
    if (Index == -1) {
        if (P.OperCount >= IPCHK_MAX_OPERATIONS) return false;
        Index = P.OperCount++;
    } else if (Index < 0 || Index >= P.OperCount) {
        return false;
    }
    P.Oper[size_t(Index)] = OperationText(Code, Type, Action, Comment);
    if (Code == IPCHK_RES_OK) ++P.CountOk;
    else if (Code == IPCHK_RES_WARNING) ++P.CountWar;
    else if (Code == IPCHK_RES_ERROR) ++P.CountErr;
    // The time of the last operation is what CheckTick adds the delay to when it decides whether
    // the device is due again.
    P.DateTime = rtl::SystemNow();
    return true;
}

bool TZozuIPDevCheck::SetOperation(int32_t& Index, int32_t Code, const std::string& Type, const std::string& Action,
                                   const std::string& Comment) {
    Guard g(fLock);
    if (fSection < 0) return false;
    return AddOperation(fProt, Index, Code, Type, Action, Comment);
}

bool TZozuIPDevCheck::GetOperation(int32_t Index, TIPDevOperation& Op) const {
    std::string text;
    {
        Guard g(fLock);
        if (fSection < 0 || Index < 0 || Index >= fProt.OperCount) return false;
        text = fProt.Oper[size_t(Index)];
    }
    const TOpParts p = SplitOperation(text);
    Op.Code = p.Code;
    Op.Result = ResultText(p.Code);
    Op.Type = LocalizeMarkers(p.Type);
    Op.Action = LocalizeMarkers(p.Action);
    Op.Comment = LocalizeMarkers(p.Comment);
    return true;
}

int32_t TZozuIPDevCheck::CurrentSection() const {
    Guard g(fLock);
    return fSection;
}

TIPDevProtocol TZozuIPDevCheck::Protocol() const {
    Guard g(fLock);
    return fProt;
}

// Replaces each [Key] by the language text of idpmKey, or by the bare key if there is none:
// "[OpComTimeOk] = 12" without a translation reads "OpComTimeOk = 12". An opening bracket that is
// never closed is copied with the rest of the text as it stands.
std::string TZozuIPDevCheck::LocalizeMarkers(const std::string& Text) {
    std::string out;
    size_t pos = 0;
    while (pos < Text.size()) {
        const size_t open = Text.find('[', pos);
        const size_t close = open == std::string::npos ? std::string::npos : Text.find(']', open + 1);
        if (close == std::string::npos) {
            out += Text.substr(pos);
            break;
        }
        out += Text.substr(pos, open - pos);
        const std::string key = Text.substr(open + 1, close - open - 1);
        const std::string text = LangText("idpm" + key);
        out += text.empty() ? key : text;
        pos = close + 1;
    }
    return out;
}

std::string TZozuIPDevCheck::ResultText(int32_t Code) {
    const char* marker = Code == IPCHK_RES_OK        ? "OpResOk"
                         : Code == IPCHK_RES_WARNING ? "OpResWar"
                         : Code == IPCHK_RES_ERROR   ? "OpResErr"
                                                     : "OpResNone";
    const std::string text = LangText(std::string("idpm") + marker);
    return text.empty() ? std::string(marker) : text;
}

// --- the check -----------------------------------------------------------------------------------

std::string TZozuIPDevCheck::CheckingName() const {
    Guard g(fLock);
    return fCheckName;
}

// Serves as both start and end signal: an empty name finishes the running check as on line,
// kIPCheckOffline finishes it as off line, and other names start a check.
void TZozuIPDevCheck::CheckDevice(const std::string& Name) {
    if (Name.empty() || Name == kIPCheckOffline) FinishCheck(Name.empty());
    else StartCheck(Name);
}

// Returns silently if a check is running, there is no device table, or no record of that name
// allows automatic checks. Failures in making the device or starting its thread are thrown after
// the check state has been cleared.
void TZozuIPDevCheck::StartCheck(const std::string& Name) {
    if (Checking()) return;
    IIPSystem* sys = IPSystem();
    TIPDevice_List* table = sys ? sys->DeviceTable() : nullptr;
    if (!table) return;
    TIPDeviceRecord rec;
    bool found = false;
    for (int32_t i = table->RecordCount() - 1; i >= 0 && !found; --i) {
        rec = table->GetRecord(i);
        // The loop ends on a match, so rec then still holds the record that was found.
        found = rec.Name == Name && rec.DevAutoCheck;
    }
    if (!found) return;
    {
        Guard g(fLock);
        // A copy, so that settings changed during the check do not affect it.
        fParams = sys->DeviceCheckParams();
        fCheckName = Name;
        TIPDevProtocol p;
        const int32_t n = FindDevice(Name);
        if (n >= 0 && LoadSection(n, p) && !p.Name.empty()) {
            fCheckSection = n;
        } else {
            fCheckSection = NewSectionLocked(Name);
            p = TIPDevProtocol{};
            p.Name = Name;
        }
        fCheckProt = p;
        // The state before the check. FinishCheck compares the counters with it, and RunCheck
        // takes the earlier disk list and archive date from it.
        fCheckCopy = p;
    }
    fDevice.reset();
    // Must be cleared before the command is posted, since the thread sets it when the check is
    // done.
    fFinished.store(false);
    try {
        fDevice = MakeTempDevice(rec);
        TIPD_Abstract* dev = fDevice.get();
        fDevice->Thread()->fDeviceCheck = [this, dev](TIPDeviceThread& t, TIPDevThreadModeResult& r) {
            RunCheck(*dev, t, r);
        };
        if (!fDevice->Thread()->PostCommand(IPCMD_CHECK)) throw rtl::Exception("Can't resume Device creation Thread");
    } catch (...) {
        // Freed before the lock is taken, so that waiting for the device's thread cannot block on
        // fLock.
        fDevice.reset();
        Guard g(fLock);
        fCheckName.clear();
        fCheckSection = -1;
        throw;
    }
}

void TZozuIPDevCheck::FinishCheck(bool OnLine) {
    Guard g(fLock);
    // A check can be finished from CheckDevice and again by its own thread. The first call clears
    // the name, so the second one changes nothing.
    if (fCheckName.empty()) return;
    TIPDevProtocol& p = fCheckProt;
    // The totals count checks, not operations: three good operations raise CountOk by 3 but
    // fResChk by 1. One check can raise several of the totals.
    if (p.CountOk != fCheckCopy.CountOk) ++fResChk;
    if (p.CountWar != fCheckCopy.CountWar) ++fResWar;
    if (p.CountErr != fCheckCopy.CountErr) ++fResErr;
    p.OnLine = OnLine;
    if (fCheckSection >= 0 && !p.Name.empty()) WriteSection(fCheckSection, p);
    WriteParamsLocked();
    // The dialog showing this device sees the new result.
    if (fSection == fCheckSection && fSection >= 0) {
        fProt = p;
        fCopy = p;
    }
    fCheckName.clear();
    fCheckSection = -1;
    fFinished.store(true);
}

// Runs the enabled steps on the device's thread. fLock is taken for short accesses to shared data,
// never around a device call, so a slow device does not block readers of the protocol.
void TZozuIPDevCheck::RunCheck(TIPD_Abstract& dev, TIPDeviceThread& Thread, TIPDevThreadModeResult& Result) {
    TIPDevCheckParams prm;
    {
        Guard g(fLock);
        prm = fParams;
        // Only the operation list starts anew; counters, markers and dates go on from the stored
        // protocol.
        fCheckProt.OperCount = 0;
        fCheckProt.Oper.fill({});
    }
    // Results of this check.
    auto op = [this](int32_t& index, int32_t code, const std::string& type, const std::string& action,
                     const std::string& comment) {
        Guard g(fLock);
        return AddOperation(fCheckProt, index, code, type, action, comment);
    };
    auto info = [this](int32_t kind, const char* marker) {
        Guard g(fLock);
        AddInfoTo(fCheckProt, kind, marker);
    };
    // Asked again before each step after the login, so a lost connection or an ending thread skips
    // the remaining steps.
    auto live = [&] { return dev.IsLoggedIn() && !Thread.Terminated(); };
    bool failed = false;
    try {
        Result.MsgKey = "IPDevCon_DevLogin";
        Result.State = IPDEV_STATE_WORKING;
        Thread.LogInTries(Result);
        // Copied right after the login; more than one try turns a successful connection into a
        // warning.
        const int32_t tries = Result.Param;

        if (prm.EnCon) {
            int32_t i = -1;
            if (!dev.IsLoggedIn()) {
                op(i, IPCHK_RES_ERROR, "[OpTypeCont]", "", "[OpComConErr]");
                info(IPCHK_RES_ERROR, "[OpInfoCon]");
            } else if (tries > 1) {
                op(i, IPCHK_RES_WARNING, "[OpTypeCont]", "[OpActConRe]", rtl::Format("[OpComConWar]=%d", tries));
                info(IPCHK_RES_WARNING, "[OpInfoCon]");
            } else {
                op(i, IPCHK_RES_OK, "[OpTypeCont]", "", "");
            }
        }

        if (prm.EnTime && live()) {
            const rtl::TDateTime devTime = dev.GetDeviceTime();
            const rtl::TDateTime now = rtl::SystemNow();
            // The distance either way: a device ahead of the station is as far off as one behind.
            const int64_t seconds = rtl::MilliSecondsBetween(now, devTime) / 1000;
            int32_t i = -1;
            if (seconds < 60) {
                op(i, IPCHK_RES_OK, "[OpTypeTime]", "", rtl::Format("[OpComTimeOk] = %d", seconds));
            } else {
                // Whole minutes, so 150 seconds count as 2. With EnTimeOp and ValTime 5 that is a
                // warning; with ValTime 2 it is an error and the device clock gets set. Without
                // EnTimeOp it is an error and the clock stays untouched.
                const int64_t minutes = seconds / 60;
                if (prm.EnTimeOp && minutes < prm.ValTime) {
                    op(i, IPCHK_RES_WARNING, "[OpTypeTime]", "", rtl::Format("[OpComTimeDif] = %d", minutes));
                    info(IPCHK_RES_WARNING, "[OpInfoTime]");
                } else if (prm.EnTimeOp) {
                    op(i, IPCHK_RES_ERROR, "[OpTypeTime]", "[OpActTimeChg]",
                       rtl::Format("%s [OpComTimeChg] %s", rtl::DateTimeToIsoText(devTime),
                                   rtl::DateTimeToIsoText(now)));
                    // The operation with the old device time is recorded first, so it is kept even
                    // if setting the clock raises. The station time is read again to be as fresh
                    // as possible.
                    dev.SetDeviceTime(rtl::SystemNow());
                } else {
                    op(i, IPCHK_RES_ERROR, "[OpTypeTime]", "", rtl::Format("[OpComTimeDif] = %d", minutes));
                }
                info(IPCHK_RES_ERROR, "[OpInfoTime]");
            }
        }

        if (prm.EnHDD && live()) {
            std::string list;
            // Keeps the loop inside fDisks whatever count the device holds.
            const int n = std::clamp(dev.fDiskCount, 0, static_cast<int>(dev.fDisks.size()));
            for (int k = 0; k < n; ++k) {
                const TIPDiskInfo& d = dev.fDisks[size_t(k)];
                // Empty slots are skipped but keep their number: with only the first and third
                // disk present the list names HDD1 and HDD3.
                if (d.Total > 0) list = rtl::Format("%s, HDD%d=%dMb", list, k + 1, int64_t(d.Total));
            }
            // Removes the leading comma and space that the first entry brought along.
            if (list.size() >= 2) list.erase(0, 2);
            int32_t i = -1;
            op(i, IPCHK_RES_OK, "[OpTypeHDD]", "[OpComHDDOk]", list);
            // The earlier disk operation of this device: its list is its comment.
            std::string earlier;
            bool hadEarlier = false;
            {
                Guard g(fLock);
                // Reads the copy from before the check, because the new protocol already holds the
                // disk operation just added.
                for (int k = 0; k < fCheckCopy.OperCount && !hadEarlier; ++k) {
                    const TOpParts p = SplitOperation(fCheckCopy.Oper[size_t(k)]);
                    if (p.Type == "[OpTypeHDD]") {
                        hadEarlier = true;
                        earlier = p.Comment;
                    }
                }
            }
            if (hadEarlier && !earlier.empty() && earlier != list) {
                // Uses the same i, so the error replaces the good entry. The earlier list is
                // stored as the comment and the new one in the action, so the next check compares
                // with the old disks again and keeps reporting the change.
                op(i, IPCHK_RES_ERROR, "[OpTypeHDD]", rtl::Format("[OpComHDDErr] %s", list), earlier);
                info(IPCHK_RES_ERROR, "[OpInfoHDD]");
            }
        }

        if (prm.EnArch && live()) {
            rtl::TDateTime from;
            {
                Guard g(fLock);
                from = fCheckCopy.DateTimeArch;
            }
            const rtl::TDateTime now = rtl::SystemNow();
            // With no earlier archive check the range reaches back by the delay in hours: ValDelay
            // 24 gives 86,400,000 ms, one day.
            if (from == 0) from = rtl::IncMilliSecond(now, -int64_t(prm.ValDelay) * 3600000);
            std::string list = prm.EnArchOp ? rtl::Format("(Nmin=%d):", prm.ValArchNum) : std::string();
            bool listed = false;
            int64_t total = 0;
            {
                // The temporary channel reads the device archive; it goes also when a count raises.
                TVACIP_Abstract* ch = dev.AddChannel(0);
                struct TDrop {
                    TIPD_Abstract& d;
                    TVACIP_Abstract* c;
                    ~TDrop() {
                        if (c) d.RemoveComponent(c);
                    }
                } drop{dev, ch};
                if (ch) {
                    ch->fSource = SOURCE_DEVICE;
                    // The channel mask has 32 bits, and a shift by 32 or more would be undefined.
                    const int channels = std::min(dev.fVideoCount + dev.fIPChannelCount, 32);
                    for (int k = 0; k < channels && !Thread.Terminated(); ++k) {
                        // Bit k stands for channel k: a mask of 5 selects channels 0 and 2, listed
                        // as Ch1 and Ch3.
                        if (!(dev.fRecord.Channel1x32.load() >> k & 1)) continue;
                        ch->fChannelNo = k;
                        // A negative count is treated as no records, so that it cannot lower the
                        // total.
                        const int32_t n = std::max(ch->CountRecords(from, now), 0);
                        total += n;
                        // With EnArchOp and ValArchNum 10, counts of 25 and 4 on channels 0 and 2
                        // give "(Nmin=10): Ch3(N=4)". The total of 29 makes that a warning; it is
                        // an error when no channel has any records. Without EnArchOp just the
                        // channels with no records are listed.
                        if (n == 0 || (prm.EnArchOp && n < prm.ValArchNum)) {
                            list = rtl::Format("%s Ch%d(N=%d)", list, k + 1, n);
                            listed = true;
                        }
                    }
                }
            }
            {
                Guard g(fLock);
                // The next check counts from here, so the ranges join up. If a count raises, this
                // is not reached and the old start remains.
                fCheckProt.DateTimeArch = now;
            }
            int32_t i = -1;
            if (!listed) {
                op(i, IPCHK_RES_OK, "[OpTypeArch]", "[OpComArchOk]", "");
            } else if (total > 0) {
                op(i, IPCHK_RES_WARNING, "[OpTypeArch]", "[OpActArch]", rtl::Format("[OpComArchWar] %s", list));
                info(IPCHK_RES_WARNING, "[OpInfoArch]");
            } else {
                op(i, IPCHK_RES_ERROR, "[OpTypeArch]", "[OpActArch]", "[OpComArchErr]");
                info(IPCHK_RES_ERROR, "[OpInfoArch]");
            }
        }
    } catch (const std::exception& e) {
        // The check still ends and is recorded, so the next one can run.
        TraceFmt(0, "Device check %s: %s", dev.fRecord.Name, std::string(e.what()));
        failed = true;
    }
    // Must be read before the logout below, as it depends on the device being logged in.
    const bool online = !failed && live();
    Result.Mode = IPCMD_NONE;
    Result.State = online ? IPDEV_STATE_DONE : IPDEV_STATE_FAILED;
    // The device logs out before the results are recorded: the main thread frees it after.
    try {
        Thread.DoDeviceAction(TIPDeviceAction::Logout);
    } catch (const std::exception& e) {
        TraceFmt(0, "Device check %s: %s", dev.fRecord.Name, std::string(e.what()));
    }
    FinishCheck(online);
}

// Frees the device on the caller's side, because the check runs on the device's own thread, which
// cannot wait for its own end.
void TZozuIPDevCheck::FreeFinishedDevice() {
    if (fDevice && fFinished.load()) {
        fDevice.reset();
        fFinished.store(false);
    }
}

void TZozuIPDevCheck::EndCheck() {
    // The device's thread ends (a running check finishes as off line) and is joined.
    fDevice.reset();
    fFinished.store(false);
    // Locked only after the device is gone: its thread may need fLock to finish. What is cleared
    // here is state that a check which never ran would leave behind.
    Guard g(fLock);
    fCheckName.clear();
    fCheckSection = -1;
}

// Called periodically; every Period calls it moves on to the next device. Returns true if a check
// is running afterwards.
bool TZozuIPDevCheck::CheckTick(int32_t Period) {
    FreeFinishedDevice();
    if (++fTick < Period) return false;
    IIPSystem* sys = IPSystem();
    if (Checking() || !sys || !sys->DeviceCheckParams().EnAll) {
        // Waiting adds nothing up: once checking can go on, one check is due, not a backlog.
        fTick = std::max(Period, 0);
        return false;
    }
    fTick -= std::max(Period, 0);
    TIPDevice_List* table = sys->DeviceTable();
    const int32_t n = table ? table->RecordCount() : 0;
    if (n <= 0) return false;
    const int32_t start = InxChk();
    int32_t found = -1;
    TIPDeviceRecord rec;
    for (int32_t k = 1; k <= n && found < 0; ++k) {
        // Goes round the table starting after the last index, and tries that one last. With 3
        // records, start 2 gives 0, 1, 2 and start -1 gives the same. The second modulo keeps the
        // index in range for a negative start.
        const int32_t i = static_cast<int32_t>(((int64_t(start) + k) % n + n) % n);
        rec = table->GetRecord(i);
        if (rec.DevAutoCheck) found = i;
    }
    if (found < 0) return false;
    {
        Guard g(fLock);
        // Saved even if the device turns out not to be due, so that the next turn goes on to
        // another record instead of stopping at this one.
        fInxChk = found;
        WriteParamsLocked();
    }
    const int32_t section = FindDevice(rec.Name);
    TIPDevProtocol p;
    bool loaded = false;
    {
        Guard g(fLock);
        loaded = section >= 0 && LoadSection(section, p);
    }
    // The delay applies to devices last seen on line; one that was off line or has no protocol yet
    // is checked at each of its turns.
    if (loaded && p.OnLine) {
        const rtl::TDateTime due =
            rtl::IncMilliSecond(p.DateTime, int64_t(sys->DeviceCheckParams().ValDelay) * 3600000);
        if (!(rtl::SystemNow() > due)) return false;
    }
    try {
        CheckDevice(rec.Name);
    } catch (const std::exception& e) {
        TraceFmt(0, "Device check %s: %s", rec.Name, std::string(e.what()));
        return false;
    }
    return Checking();
}
