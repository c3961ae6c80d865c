/*
 * Implements what video channels share: settings storage, picture parameters, schedules, event
 * sources and the frame ring, with raising or neutral bodies for operations a concrete class
 * supplies. RegisterChannel has to find a settings number before SaveIniParams or LoadIniParams
 * does anything. The base Open only records the driver channel; the channel counts as open once a
 * handle differs from the null handle, and the base accepts picture changes only then. The
 * schedule in force and the last frame's time together give the recording flags, which are
 * mirrored in the atomic state word.
 */
#include "channels/TVAC_Abstract.h"

#include "core/SysGlobal.h"
#include "core/TTrace.h"
#include "platform/player/h264play.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The number is padded to four digits: 42 gives "Channel 0042". Saved settings are found by this
// exact text, so changing the format would orphan them.
std::string SectionName(int32_t iniIndex) { return rtl::Format("Channel %.4d", iniIndex); }

// The item at Index of a "#"-separated text (empty when there are fewer).
std::string ItemAt(const std::string& text, int index) {
    // Index counts from 0. For "a##c", index 0 gives "a", 1 gives an empty item, 2 gives "c" and 3
    // runs out of separators; callers cannot tell an empty item from an absent one.
    if (index < 0 || text.empty()) return {};
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        size_t p = text.find('#', start);
        if (p == std::string::npos) return {};
        start = p + 1;
    }
    size_t end = text.find('#', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}


// Used to delete the settings when software motion is off. It must list each fixed key
// SaveSoftMotion writes, or a forgotten one would survive and be loaded back.
const char* const kSoftKeys[] = {"MDSOSz", "MDSMaxF", "MDSLimF", "MDSMaxS",
                                 "MDSLimS", "MDSUMsk", "MDSZoneC", "MDSMode"};

std::string ZoneKey(int i) { return rtl::Format("MDSZone%.2d", i); }

}  // namespace

// Virtual calls made here would reach the base versions, such as the raising InitMotionParams, so
// that work waits for AfterConstruction. The event sources receive a channel that is not yet
// complete.
TVAC_Abstract::TVAC_Abstract(void* Owner, uint8_t OverlayMode) : fOwner(Owner) {
    fIndex = -1;
    fIniIndex = -1;
    fSDKChannel = -1;
    fNoSignalLanguage = 3;
    fOverlayMode = OverlayMode;
    // The concrete class's null handle is set again by AfterConstruction.
    fHandle = fHandle2 = 0;
    fPlayPort = fAudioPort = 0;
    fVideoStandard = VSTD_NONE;
    fNoDataTicks.store(-1);
    fFrameBuffer = std::make_unique<TFrameBuffer>(nullptr);
    // The channel's own address is its client identity on the ring; the destructor uses the same
    // address to withdraw it.
    fFrameBuffer->SetClient(this, 0xFFFF);
    fOSDOptions = OSD_DEFAULT;
    fSourceMask = SOURCE_MASK_LOCAL;
    fSource = SOURCE_NONE;
    fMotion = std::make_unique<TEventMotion>(this);
    fMotionSoft = std::make_unique<TEventMotionSoft>(this);
    fAlarm = std::make_unique<TEventAlarm>(this);
    fManual = std::make_unique<TEventManual>(this);
}

void TVAC_Abstract::AfterConstruction() {
    // The flag is set before the work, so if InitMotionParams raises, a second call does not try
    // again.
    if (fConstructed) return;
    fConstructed = true;
    fHandle = fHandle2 = GetNullHandle();
    // The cast keeps the bit pattern: a null handle of -1 is $FFFFFFFF as a handle and -1 again as
    // a port.
    fPlayPort = fAudioPort = static_cast<int32_t>(GetNullHandle());
    InitMotionParams();
    fMotion->SetEnabled(true);
    fMotionSoft->SetEnabled(false);
    fAlarm->SetEnabled(true);
    fManual->SetEnabled(false);
}

TVAC_Abstract::~TVAC_Abstract() {
    // A playing channel stops first: the engine's slot is cleared and the player's thread,
    // which calls back into this object, is joined.
    ReleasePlayback();
    // By now the derived part is gone and virtual calls resolve to this class, so IsOpen compares
    // the handles with 0 whatever null value the concrete class used.
    if (IsOpen()) TVAC_Abstract::Close();
    // All four sources are switched off before the first is freed, and they are freed while the
    // ring and the other channel fields still exist.
    fManual->SetEnabled(false);
    fAlarm->SetEnabled(false);
    fMotion->SetEnabled(false);
    fMotionSoft->SetEnabled(false);
    fManual.reset();
    fAlarm.reset();
    fMotionSoft.reset();
    fMotion.reset();
    // Withdraws the channel first, so that the count below covers only other readers.
    fFrameBuffer->SetClient(this, 0);
    if (fFrameBuffer->ClientCount() > 0) {
        // Another client still reads the ring: leave it allocated rather than free memory
        // that is in use.
        TraceFmt(1, "Channel %s: frame ring kept, %s", fName, TFrameBuffer::kClientsText);
        (void)fFrameBuffer.release();
    }
    // Does nothing when the ring was released above, since the pointer is then already null.
    fFrameBuffer.reset();
    fDumpLiveFile.reset();
    fDumpPlayFile.reset();
}

// Called from the destructor, where an escaping exception would end the program; hence the
// catch-all and noexcept.
void TVAC_Abstract::ReleasePlayback() noexcept {
    try {
        // Runs in the base destructor, where GetNullHandle is the base's: a port is a number
        // the player hands out.
        const bool port = fPlayPort > 0 && fPlayPort < H264_PLAY_MAX_PORT;
        // Nothing to do only when there is no valid port and the state is none or stopped. A
        // playing, paused or stepping channel without a port still has to be taken out of the
        // archive engine.
        if (!port && fPlayState < PLAY_PLAYING) return;
        // The engine goes first, so that its feed is stopped before the port it delivers to is
        // given back.
        if (TChannelArchive* archive = ChannelArchive()) archive->StopPlayback(fIndex);
        if (port) {
            // The display callback is removed before the port is stopped and freed, because it
            // receives this channel as its user value.
            H264_PLAY_SetDisplayCallBack(fPlayPort, nullptr, nullptr);
            H264_PLAY_Stop(fPlayPort);
            H264_PLAY_FreePort(fPlayPort);
        }
    } catch (...) {
        // Destruction goes on whatever the engine answers.
    }
    fPlayPort = static_cast<int32_t>(GetNullHandle());
    fPlayState = PLAY_NONE;
}

// Never returns, which is why the abstract operations below need no return statement even when
// they have a result type.
void TVAC_Abstract::Abstract(const char* Operation) const {
    throw EAbstractError(rtl::Format("Abstract Error: TVAC_Abstract.%s", Operation));
}

// --- State word -------------------------------------------------------------------------------

void TVAC_Abstract::SetEventBit(int32_t Bits) {
    const auto b = static_cast<uint32_t>(Bits);
    // The sign bit chooses the action. $2000 sets the PTZ-moving bit; $80002000 is negative, so
    // the word is ANDed with $7FFFDFFF and that bit goes. Zero changes nothing.
    if (Bits >= 0)
        fState.fetch_or(b);
    else
        fState.fetch_and(~b);
}

// --- Settings number --------------------------------------------------------------------------

int16_t TVAC_Abstract::RegisterChannel() {
    // Once found, the number is kept for the life of the object. The highest is 2047, so it fits
    // the 16-bit result.
    if (fIniIndex >= 0) return static_cast<int16_t>(fIniIndex);
    std::string id;
    GetHardwareID(id);
    if (id.empty() || !gMemRegistry) return -1;
    for (int i = 0; i < MaxChannelSections; ++i) {
        const std::string section = SectionName(i);
        // The first missing section ends the search, so removing a section in the middle frees its
        // number for the next new identifier that gets that far.
        if (!gMemRegistry->KeyExists(section)) {
            // Writing the identifier claims the section, so the next channel to register finds it
            // taken.
            gMemRegistry->WriteString(section, "HID", id);
            gMemRegistry->UpdateFile();
            fIniIndex = i;
            return static_cast<int16_t>(i);
        }
        // The identifier is not empty here, so a section without "HID" cannot match by its empty
        // default.
        if (gMemRegistry->ReadString(section, "HID", "") == id) {
            fIniIndex = i;
            return static_cast<int16_t>(i);
        }
    }
    // Every settings number belongs to another channel: this one gets none (taking the last
    // would share another channel's settings and archive number).
    fIniIndex = -1;
    TraceFmt(1, "RegisterChannel: no free channel section for \"%s\"", id);
    return -1;
}

// --- Picture parameters -----------------------------------------------------------------------

void TVAC_Abstract::SetVideoParam(int Index, int32_t Value) {
    if (Index < 0 || Index >= vpCount) return;
    TVideoParam& p = fVideoParams[Index];
    if (Value == p.Value || !p.Supported || Value < p.Min || Value > p.Max) return;
    const int32_t old = p.Value;
    p.Value = Value;
    // The base ApplyVideoParams refuses while the channel is closed, so the old value returns.
    // Only this parameter is put back; limits enforced on others during the call stay.
    if (!ApplyVideoParams()) fVideoParams[Index].Value = old;
}

void TVAC_Abstract::SetBright(int32_t Value) { SetVideoParam(vpBrightness, Value); }
void TVAC_Abstract::SetContrast(int32_t Value) { SetVideoParam(vpContrast, Value); }
void TVAC_Abstract::SetSaturution(int32_t Value) { SetVideoParam(vpSaturation, Value); }
void TVAC_Abstract::SetHue(int32_t Value) { SetVideoParam(vpHue, Value); }
void TVAC_Abstract::SetGain(int32_t Value) { SetVideoParam(vpGain, Value); }
void TVAC_Abstract::SetWhiteBalance(int32_t Value) { SetVideoParam(vpWhiteBalance, Value); }
void TVAC_Abstract::SetSharpHorizontal(int32_t Value) { SetVideoParam(vpSharpHorizontal, Value); }
void TVAC_Abstract::SetSharpVertical(int32_t Value) { SetVideoParam(vpSharpVertical, Value); }

// --- Channel section --------------------------------------------------------------------------

void TVAC_Abstract::SaveSoftMotion(const std::string& section) {
    // With software motion off the keys are removed rather than left, so a later load gets the
    // defaults instead of old settings.
    if (!fMotionSoft->Enabled()) {
        for (const char* k : kSoftKeys) gMemRegistry->DeleteKey(section, k);
        for (int i = 1; i <= MaxSoftMotionZones; ++i) gMemRegistry->DeleteKey(section, ZoneKey(i));
        return;
    }
    const TVAC_ParamMDSoft p = fMotionSoft->GetParams();
    gMemRegistry->WriteInteger(section, "MDSOSz", p.ObjSize);
    gMemRegistry->WriteInteger(section, "MDSMaxF", p.MaxF);
    gMemRegistry->WriteInteger(section, "MDSLimF", p.LimF);
    gMemRegistry->WriteInteger(section, "MDSMaxS", p.MaxS);
    gMemRegistry->WriteInteger(section, "MDSLimS", p.LimS);
    gMemRegistry->WriteString(section, "MDSUMsk", p.UserMask);
    gMemRegistry->WriteInteger(section, "MDSZoneC", p.ZoneCount);
    gMemRegistry->WriteInteger(section, "MDSMode", p.Mode);
    // Every zone up to the count is written, empty ones too, and the keys above it are
    // removed, so zones of an earlier, larger set are not loaded back.
    for (int i = 1; i <= MaxSoftMotionZones; ++i) {
        // Keys count from 1 and items from 0. With ZoneCount 2 and Zones "a#b", MDSZone01 gets
        // "a", MDSZone02 gets "b", and 03 to 32 are deleted.
        if (i <= p.ZoneCount)
            gMemRegistry->WriteString(section, ZoneKey(i), ItemAt(p.Zones, i - 1));
        else
            gMemRegistry->DeleteKey(section, ZoneKey(i));
    }
}

void TVAC_Abstract::LoadSoftMotion(const std::string& section) {
    // Starts from the current settings, so a member with no key here keeps its value when the set
    // is handed back.
    TVAC_ParamMDSoft p = fMotionSoft->GetParams();
    p.ObjSize = gMemRegistry->ReadInteger(section, "MDSOSz", 12);
    p.MaxF = gMemRegistry->ReadInteger(section, "MDSMaxF", 7);
    p.LimF = gMemRegistry->ReadInteger(section, "MDSLimF", 6);
    p.MaxS = gMemRegistry->ReadInteger(section, "MDSMaxS", 3);
    p.LimS = gMemRegistry->ReadInteger(section, "MDSLimS", 2);
    p.UserMask = gMemRegistry->ReadString(section, "MDSUMsk", "");
    // Only 32 zone keys exist: a stored count outside 0..32 is brought into that range.
    p.ZoneCount = std::clamp(gMemRegistry->ReadInteger(section, "MDSZoneC", 0), 0, MaxSoftMotionZones);
    p.Mode = static_cast<uint16_t>(gMemRegistry->ReadInteger(section, "MDSMode", 0));
    std::string zones;
    // Each zone adds its text and a separator, and the last separator is then dropped. Zones "a",
    // "" and "c" become "a##c#" and then "a##c", so an empty zone keeps its place and the later
    // ones their numbers.
    for (int i = 1; i <= p.ZoneCount; ++i) zones += gMemRegistry->ReadString(section, ZoneKey(i), "") + "#";
    if (!zones.empty()) zones.pop_back();
    p.Zones = zones;
    fMotionSoft->SetParams(p);
}

// INI_ALL (-1) arrives here as $FFFF, which still contains each group's bit.
bool TVAC_Abstract::SaveIniParams(uint16_t Flags) {
    if (fIniIndex < 0 || !gMemRegistry) return false;
    const std::string section = SectionName(fIniIndex);
    if (!gMemRegistry->OpenKey(section)) return true;
    if (Flags & INI_PICTURE) {
        // Unsupported parameters are skipped, so whatever the section already holds for them
        // stays.
        for (int i = 0; i < vpCount; ++i)
            if (fVideoParams[i].Supported)
                gMemRegistry->WriteInteger(section, VideoParamKeys[i], fVideoParams[i].Value);
    }
    if (Flags & INI_NAMES) {
        std::string s;
        // Both names come from virtual calls, so a concrete class may supply them from elsewhere.
        // "SysName" is only written; LoadIniParams restores just the caption.
        GetSysName(s);
        gMemRegistry->WriteString(section, "SysName", s);
        GetCaption(s);
        gMemRegistry->WriteString(section, "Caption", s);
    }
    if (Flags & INI_SCHEDULE) gMemRegistry->WriteInteger(section, "SchID", fSchID);
    if (Flags & INI_PTZLINK) gMemRegistry->WriteString(section, "PTZLink", fPTZLink);
    if (Flags & INI_PRESENTATION) gMemRegistry->WriteInteger(section, "SchIDPr", fSchIDPr);
    if (Flags & INI_MOTIONSOFT) SaveSoftMotion(section);
    return gMemRegistry->UpdateFile();
}

bool TVAC_Abstract::LoadIniParams(int32_t Flags) {
    if (fIniIndex < 0 || !gMemRegistry) return false;
    const std::string section = SectionName(fIniIndex);
    if (!gMemRegistry->OpenKey(section)) {
        // Sets the values directly, without the range check or ApplyVideoParams that SetVideoParam
        // would run.
        for (auto& p : fVideoParams) p.Value = p.Default;
        return true;
    }
    // A linked channel keeps its picture values and caption; its schedule, PTZ and motion groups
    // are loaded as usual.
    const bool linked = IsLinked();
    if ((Flags & INI_PICTURE) && !linked) {
        // Each value goes through SetVideoParam, so one outside the parameter's current range is
        // ignored, and each accepted change is applied separately.
        for (int i = 0; i < vpCount; ++i)
            if (fVideoParams[i].Supported)
                SetVideoParam(i, gMemRegistry->ReadInteger(section, VideoParamKeys[i], fVideoParams[i].Default));
    }
    if ((Flags & INI_NAMES) && !linked) SetCaption(gMemRegistry->ReadString(section, "Caption", ""));
    // Loads the ID alone. The schedule record is attached by SetScheduleInForce; until then the
    // flags read as 0 even with a positive ID.
    if (Flags & INI_SCHEDULE) fSchID = gMemRegistry->ReadInteger(section, "SchID", 0);
    if (Flags & INI_PTZLINK) fPTZLink = gMemRegistry->ReadString(section, "PTZLink", "");
    if (Flags & INI_PRESENTATION) fSchIDPr = gMemRegistry->ReadInteger(section, "SchIDPr", 0);
    if (Flags & INI_MOTIONSOFT) LoadSoftMotion(section);
    return true;
}

// --- Pan-tilt-zoom link -----------------------------------------------------------------------

void TVAC_Abstract::GetPTZLinkText(std::string& Text) const {
    Text = rtl::ReplaceAll(fPTZLink, "#", "\r\n");
}

void TVAC_Abstract::SetPTZLinkText(const std::string& Text) {
    std::string s = Text;
    // Two-character line ends are replaced before single ones, so that "a", CR LF, "b" becomes
    // "a#b". Replacing LF and CR singly first would give "a##b", with an extra empty item.
    s = rtl::ReplaceAll(std::move(s), "\r\n", "#");
    s = rtl::ReplaceAll(std::move(s), "\n\r", "#");
    s = rtl::ReplaceAll(std::move(s), "\n", "#");
    s = rtl::ReplaceAll(std::move(s), "\r", "#");
    fPTZLink = s;
}

void TVAC_Abstract::GetPTZLinkLine(int Index, std::string& Text) const { Text = ItemAt(fPTZLink, Index); }

// --- Virtual operations -----------------------------------------------------------------------

void TVAC_Abstract::CalcBufferSize(int32_t&, int32_t&, int32_t) {
    fMainFormats = 0;
    fSubFormats = 0;
    fMainFormatCodes.fill(0);
    fSubFormatCodes.fill(0);
}

uint32_t TVAC_Abstract::GetNullHandle() const { return 0; }
bool TVAC_Abstract::CheckSDKResult(int32_t) { Abstract("CheckSDKResult"); }

void TVAC_Abstract::SetLastError(std::string Text) {
    std::lock_guard<std::mutex> l(fLastErrorLock);
    fLastError = std::move(Text);
}

std::string TVAC_Abstract::LastError() const {
    // Returns a copy made under the lock, so the caller's text stays intact when another thread
    // stores a new error.
    std::lock_guard<std::mutex> l(fLastErrorLock);
    return fLastError;
}
uint8_t TVAC_Abstract::DoPreview(uint8_t) { Abstract("DoPreview"); }
bool TVAC_Abstract::DoCapture(bool) { return true; }
bool TVAC_Abstract::DoMotionDetection(bool) { Abstract("DoMotionDetection"); }
void TVAC_Abstract::InitMotionParams() { Abstract("InitMotionParams"); }
void TVAC_Abstract::GetHardwareID(std::string&) { Abstract("GetHardwareID"); }
void TVAC_Abstract::GetSysName(std::string& Name) { Name = fName; }
void TVAC_Abstract::GetCaption(std::string& Caption) { Caption = fName; }
int32_t TVAC_Abstract::GetViewStream(int32_t) { return 0; }
uint32_t TVAC_Abstract::GetBoardType() { Abstract("GetBoardType"); }
void TVAC_Abstract::GetBoardInfo(std::array<uint8_t, 16>&) { Abstract("GetBoardInfo"); }
bool TVAC_Abstract::CapabilityByte0() { Abstract("CapabilityByte0"); }
bool TVAC_Abstract::CapabilityByte1() { Abstract("CapabilityByte1"); }
bool TVAC_Abstract::CapabilityByte2() { Abstract("CapabilityByte2"); }
bool TVAC_Abstract::IsFullSizePreview() { Abstract("IsFullSizePreview"); }

TWindowHandle TVAC_Abstract::GetWindowHandle() { return fPanel ? fPanel->WindowHandle() : fWindow; }

bool TVAC_Abstract::IsLinked() { return false; }

// The limit is 32 bytes, not characters, so a name in a multi-byte script holds fewer letters.
void TVAC_Abstract::SetCaption(const std::string& Caption) { fName = rtl::Utf8Truncate(Caption, 32); }

void TVAC_Abstract::SetWindowHandle(TWindowHandle Window) {
    if (Window == fWindow) return;
    // The mode is remembered first because switching off overwrites fPreviewMode. The window
    // changes only between the two DoPreview calls, and the second runs even if the earlier mode
    // was off.
    const uint8_t mode = fPreviewMode;
    fPreviewMode = DoPreview(PREVIEW_OFF);
    fWindow = Window;
    fPreviewMode = DoPreview(mode);
}

void TVAC_Abstract::SetPreviewRate(int32_t Rate) {
    if (Rate == fPreviewRate) return;
    const uint8_t mode = fPreviewMode;
    fPreviewMode = DoPreview(PREVIEW_OFF);
    fPreviewRate = Rate;
    fPreviewMode = DoPreview(mode);
}

void TVAC_Abstract::SetCapture(bool On) {
    if (On == (fCapturing != 0)) return;
    // A refused stop leaves fCapturing at 1, so a later request to stop is not taken for a repeat
    // and tries again.
    if (!On)
        fCapturing = DoCapture(false) ? 0 : 1;
    else if (fFrameRate > 0)
        fCapturing = DoCapture(true) ? 1 : 0;
}

void TVAC_Abstract::SetMotionDetection(bool On) {
    if (On == fMotion->Enabled() || !IsOpen()) return;
    // The result is not used and the event's enabled flag is not changed here.
    DoMotionDetection(On);
}

bool TVAC_Abstract::ReadVideoParams() { return IsOpen(); }
bool TVAC_Abstract::InitVideoParamRanges() { return IsOpen(); }

bool TVAC_Abstract::ApplyVideoParams() {
    if (!IsOpen()) return false;
    bool ok = true;
    // Corrects all parameters before answering: with a range of 0 to 255, a value of 300 becomes
    // 255 and the answer is False, though the corrected value stays.
    for (auto& p : fVideoParams) {
        if (!p.Supported) continue;
        if (p.Value < p.Min) {
            p.Value = p.Min;
            ok = false;
        } else if (p.Value > p.Max) {
            p.Value = p.Max;
            ok = false;
        }
    }
    return ok;
}

void TVAC_Abstract::SetVideoStandard(uint8_t) { Abstract("SetVideoStandard"); }
void TVAC_Abstract::SetNoSignalLanguage(uint8_t Language) { fNoSignalLanguage = Language; }

bool TVAC_Abstract::UpdateZoom(int32_t Kind, bool) {
    // Kind must be exactly one picture. A combined value of 3 would match bits in fZoomKinds but
    // is refused.
    return (Kind == VIEW_LIVE || Kind == VIEW_PLAYBACK) && (fZoomKinds & Kind) != 0;
}

uint16_t TVAC_Abstract::ReadScheduleSlot(const TScheduleRecord* Schedule, bool SetStateBits) {
    // Read once, so that day and slot come from the same moment even if a new frame arrives
    // meanwhile. A return without a schedule or time leaves the state word alone.
    const rtl::TDateTime t = fFrameTime.load();
    if (!Schedule || t == 0) return 0;
    int day, slot;
    TSchedule::SlotOf(t, day, slot);
    const auto value = static_cast<uint16_t>(TSchedule::ReadSlot(Schedule, day, slot));
    if (SetStateBits) {
        uint32_t bits = 0;
        if ((value & (RECMODE_CONTINUOUS | RECMODE_MANUAL | RECMODE_MOTION | RECMODE_ALARM)) == 0)
            bits = CHST_SCHED_NONE;
        if (value & RECMODE_CONTINUOUS) bits |= CHST_SCHED_CONTINUOUS;
        if (value & RECMODE_MANUAL) bits |= CHST_SCHED_MANUAL;
        if (value & RECMODE_MOTION) bits |= CHST_SCHED_MOTION;
        if (value & RECMODE_ALARM) bits |= CHST_SCHED_ALARM;
        // Clears only the schedule bits that no longer apply, then sets the current ones, so a bit
        // that stays valid never drops out for a reader on another thread. For continuous and
        // motion, bits is $0A: the first call clears $15, the second sets $0A.
        SetEventBit((CHST_SCHED_MASK & ~bits) | CHST_CLEAR);
        SetEventBit(bits);
    }
    return value;
}

void TVAC_Abstract::SetScheduleInForce(int Kind, const TScheduleRecord* Record) {
    // Any kind other than SCHEDULE_RECORDING selects the presentation pair.
    std::atomic<int32_t>& id = Kind == SCHEDULE_RECORDING ? fSchID : fSchIDPr;
    std::atomic<const TScheduleRecord*>& rec = Kind == SCHEDULE_RECORDING ? fSchedule : fSchedulePr;
    // Readers on other threads see the pair complete: a new record only after its ID, no
    // record before the ID goes.
    if (Record) {
        id.store(Record->ID);
        rec.store(Record);
    } else {
        rec.store(nullptr);
        id.store(-1);
    }
}

uint16_t TVAC_Abstract::GetScheduleFlags() {
    // The ID is tested before the record is read, so zero and the -1 stored for "none" both mean
    // no schedule.
    if (fSchID <= 0) return 0;
    return ReadScheduleSlot(fSchedule, true);
}

uint16_t TVAC_Abstract::GetPresentationFlags() {
    if (fSchIDPr <= 0) return 0;
    return ReadScheduleSlot(fSchedulePr, false);
}

uint16_t TVAC_Abstract::GetSourceMask() {
    // With both archives offered the mask is 3; without a recording schedule it becomes 2, leaving
    // only the device's archive.
    return fSchID <= 0 ? static_cast<uint16_t>(fSourceMask & ~SOURCE_MASK_LOCAL) : fSourceMask;
}

bool TVAC_Abstract::Open(int32_t SDKChannel) {
    fNoDataTicks.store(-1);
    if (IsOpen() || SDKChannel < 0) {
        ShowHardwareError(0x1001, fName);
        return false;
    }
    // No handle is set here, so IsOpen stays False until the concrete class stores one.
    fSDKChannel = SDKChannel;
    return true;
}

bool TVAC_Abstract::Close() {
    // Taken before the handles are cleared below, since IsOpen would answer False afterwards.
    const bool was = IsOpen();
    fDumpLiveFile.reset();
    fDumpPlayFile.reset();
    fDumpLive = 0;
    fDumpPlay = 0;
    fSDKChannel = -1;
    fHandle = fHandle2 = GetNullHandle();
    fBoardModel = 0;
    fBoardInfo.fill(0);
    fCapability.fill(0);
    fNoSignalLanguage = 3;
    fNoDataTicks.store(-1);
    return was;
}

// One handle holding a value is enough. The null value comes from the virtual GetNullHandle, so 0
// can be a real handle in a class whose null is -1.
bool TVAC_Abstract::IsOpen() { return !(IsNull(fHandle) && IsNull(fHandle2)); }

bool TVAC_Abstract::Reset() {
    // Tests the stored driver channel, not the handles, so a channel that was given a number but
    // has no handle yet passes. Close sets the number back to -1.
    if (fSDKChannel < 0) {
        ShowHardwareError(0x1004, fName);
        return false;
    }
    return true;
}

uint8_t TVAC_Abstract::Poll() { return 0; }
bool TVAC_Abstract::ReadStream() { Abstract("ReadStream"); }


bool TVAC_Abstract::SelectSource(int32_t Source) {
    // The two permitted values are tested before the shift, because shifting by SOURCE_NONE (-1)
    // is undefined. SOURCE_DEVICE tests bit value 2.
    const bool ok = (Source == SOURCE_LOCAL || Source == SOURCE_DEVICE) && (GetSourceMask() & (1u << Source)) != 0;
    // A refused choice also drops the source selected earlier.
    fSource = ok ? Source : SOURCE_NONE;
    return ok;
}

bool TVAC_Abstract::PTZControl(int32_t, bool Flag, int32_t, int32_t, int32_t) {
    // The combined value has its high bit set, so SetEventBit clears the moving bit instead of
    // setting it. The False result tells callers that the base performed no command.
    if (Flag) SetEventBit(CHST_PTZ_MOVING | CHST_CLEAR);
    return false;
}
