/*
 * Simulates the four families of capture-board driver libraries behind one shared object. A
 * control side sets boards, payloads, motion and faults and reads state back, while a library side
 * answers the driver calls. InitDSPs builds numbered channels from the configured boards,
 * ChannelOpen turns a channel number into a handle, later calls resolve that handle, and
 * DeInitDSPs drops the channels again. A library call is usually logged first, then gives an
 * injected fault the chance to answer in its place, and only then does its work. fLock guards the
 * shared state; where a family's Deliver lock is needed too, it is taken before fLock.
 */
#include "platform/boards/TSimBoardCore.h"

#include <algorithm>
#include <cstring>

#include "platform/boards/TSimBoardInternal.h"
#include "platform/boards/TSimFamilyTraits.h"
#include "platform/boards/TSimVideoMedia.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/TMemIniFile.h"

namespace boards {

namespace {

// The longest result is "$FFFFFFFF", nine characters and the terminator, so 16 bytes are enough.
// 255 gives "$FF".
std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "$%X", v);
    return b;
}

// Logs only whether a pointer was given, so the call texts stay the same from run to run whatever
// the addresses are.
std::string Ptr(const void* p) { return p ? "set" : "nil"; }

}  // namespace

TSimBoardCore& TSimBoardCore::Instance() {
    // Built at the first call; the language makes that first construction happen once even when
    // several threads arrive together.
    static TSimBoardCore core;
    return core;
}

TSimBoardCore::TSimBoardCore() {
    // The family's enum value is also its index in fFamilies, so the values must run from 0 to
    // kSimFamilyCount - 1 without a gap.
    for (int i = 0; i < kSimFamilyCount; ++i) {
        fFamilies[i] = std::make_unique<TFamily>();
        fFamilies[i]->Id = static_cast<TSimFamily>(i);
        fFamilies[i]->Config = DefaultConfig(static_cast<TSimFamily>(i));
    }
    // The running station streams real H.264 and paints into the video surfaces.
    fPayload = std::make_shared<TSimH264Payload>();
    fPreview = std::make_shared<TSimSurfacePreviewSink>();
}

TSimBoardCore::~TSimBoardCore() {
    // The threads are stopped while the members still exist; the members are destroyed only after
    // this body has run.
    for (int i = 0; i < kSimFamilyCount; ++i) StopThread(static_cast<TSimFamily>(i));
}

const TSimPacketTypes& TSimBoardCore::PacketTypes(TSimFamily f) { return SimFamilyTraits(f).Types; }
const TSimFamilyCodes& TSimBoardCore::Codes(TSimFamily f) { return SimFamilyTraits(f).Codes; }
uint32_t TSimBoardCore::MotionPacketSize(TSimFamily f) { return SimFamilyTraits(f).MotionPacketSize; }
TSimFamilyConfig TSimBoardCore::DefaultConfig(TSimFamily f) { return SimFamilyTraits(f).DefaultConfig(); }

// ---- control API --------------------------------------------------------------------------

void TSimBoardCore::Reset() {
    // Takes each family back to its uninitialised state. The thread is stopped before either lock
    // is taken, because waiting for a thread that itself wants one of these locks would deadlock.
    // Handles given out earlier no longer resolve, since the channels are gone.
    for (int i = 0; i < kSimFamilyCount; ++i) {
        auto f = static_cast<TSimFamily>(i);
        StopThread(f);
        TFamily& fam = *fFamilies[i];
        std::lock_guard<std::recursive_mutex> d(fam.Deliver);
        std::lock_guard<std::mutex> l(fLock);
        fam.Initialised = false;
        fam.Channels.clear();
        fam.Error[0] = fam.Error[1] = 0;
        fam.ColorKey = 0;
        fam.PreviewOverlayMode = 1;
        fam.DefaultStandard = kSimPAL;
        fam.ReadCb = nullptr;
        fam.DirectCb = nullptr;
        fam.Context = nullptr;
        fam.Log.clear();
        fam.Skews.clear();
        fam.Motion.clear();
        fam.MotionOverride.clear();
        fam.Config = DefaultConfig(f);
    }
    // The lock taken inside the loop was released at the end of each pass, and fLock is not
    // recursive, so it is taken afresh here. Between the passes another thread can find some
    // families reset and others not yet.
    std::lock_guard<std::mutex> l(fLock);
    fFaults.clear();
    fLoops.clear();
    fRealTime = false;
    fConfigured = true;
    // After a reset the payload is synthetic and the preview is recorded, unlike the H.264 stream
    // and painted surfaces the constructor chooses. A caller wanting those again has to set them
    // through SetPayloadSource and SetPreviewSink.
    fPayload = std::make_shared<TSimSyntheticPayload>();
    fPreview = std::make_shared<TSimRecordingPreviewSink>();
    fCallbackExceptions = 0;
}

// Channels that already exist keep the type, serial and picture sizes they were built with. A new
// board list shows only when InitDSPs next builds the channels, so DeInitDSPs has to come first if
// the family is running; the version numbers are read from the configuration at each call and
// change at once.
void TSimBoardCore::Configure(TSimFamily f, const TSimFamilyConfig& cfg) {
    std::lock_guard<std::mutex> l(fLock);
    fFamilies[f]->Config = cfg;
    fConfigured = true;
}

TSimFamilyConfig TSimBoardCore::Config(TSimFamily f) const {
    std::lock_guard<std::mutex> l(fLock);
    return fFamilies[f]->Config;
}


// The flag is set in an inner block so that fLock is free again before the threads are started or
// stopped.
void TSimBoardCore::SetRealTime(bool on) {
    {
        std::lock_guard<std::mutex> l(fLock);
        fRealTime = on;
        fConfigured = true;
    }
    for (int i = 0; i < kSimFamilyCount; ++i) {
        if (on) StartThreadIfDue(static_cast<TSimFamily>(i));
        else StopThread(static_cast<TSimFamily>(i));
    }
}

bool TSimBoardCore::RealTime() const {
    std::lock_guard<std::mutex> l(fLock);
    return fRealTime;
}

// A null source selects the synthetic one, so fPayload is never left empty here. The cached loops
// came from the former source and are dropped with it; a channel that is already open keeps the
// loops ChannelOpen gave it until it is opened again.
void TSimBoardCore::SetPayloadSource(std::shared_ptr<ISimPayloadSource> src) {
    std::lock_guard<std::mutex> l(fLock);
    fPayload = src ? std::move(src) : std::make_shared<TSimSyntheticPayload>();
    fLoops.clear();
}

void TSimBoardCore::SetPreviewSink(std::shared_ptr<ISimPreviewSink> sink) {
    std::lock_guard<std::mutex> l(fLock);
    fPreview = sink ? std::move(sink) : std::make_shared<TSimRecordingPreviewSink>();
}

// Hands out a shared reference, so the sink stays alive for the caller even if SetPreviewSink
// replaces it meanwhile.
std::shared_ptr<ISimPreviewSink> TSimBoardCore::PreviewSink() const {
    std::lock_guard<std::mutex> l(fLock);
    return fPreview;
}

// Faults are kept in the order they were added, and TakeFault uses the first that matches. An
// unlimited fault therefore hides a later one for the same family, call and channel.
void TSimBoardCore::InjectFault(const TSimFault& fault) {
    std::lock_guard<std::mutex> l(fLock);
    fFaults.push_back(fault);
}

// The table is indexed by family and must follow the order of the enum, since a fault matches by
// the exact call name. Times is -1, so each open of the channel fails until ClearFaults or Reset.
// The result 0 has no effect, because ChannelOpen answers any fault with the null handle and only
// the two error numbers reach the caller.
void TSimBoardCore::FailChannelOpen(TSimFamily f, int channel, uint32_t error1, uint32_t error2) {
    static const char* const open[kSimFamilyCount] = {"MP4Sys_ChannelOpen", "JPDSPOpen", "HW_ChannelOpen",
                                                      "ChannelOpen"};
    InjectFault({f, open[f], channel, 0, error1, error2, -1});
}

void TSimBoardCore::ClearFaults() {
    std::lock_guard<std::mutex> l(fLock);
    fFaults.clear();
}

// Makes GetVideoPara report values that differ from those set. The offsets are kept per channel
// number for channels built later and also copied into the channel if it exists now, so the call
// works before and after InitDSPs.
void TSimBoardCore::SetReadBackSkew(TSimFamily f, int channel, int b, int c, int s, int h) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    fam.Skews[channel] = {b, c, s, h};
    if (channel >= 0 && channel < static_cast<int>(fam.Channels.size())) {
        int* sk = fam.Channels[channel]->Skew;
        sk[0] = b, sk[1] = c, sk[2] = s, sk[3] = h;
    }
}

// Cells are stored row by row: in a grid 22 columns wide, column 3 of row 2 is cell 2 * 22 + 3 =
// 47. A position outside the family's grid is ignored without a report.
void TSimBoardCore::SetMotionCell(TSimFamily f, int channel, int column, int row, uint16_t value) {
    const int cols = SimFamilyTraits(f).MotionColumns, rows = SimFamilyTraits(f).MotionRows;
    if (column < 0 || row < 0 || column >= cols || row >= rows) return;
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    auto& cells = fam.Motion[channel];
    // The first cell set for a channel creates the whole grid with zeros; later calls find it at
    // full size and keep the cells already set.
    cells.resize(static_cast<size_t>(cols * rows), 0);
    cells[static_cast<size_t>(row * cols + column)] = value;
    if (channel >= 0 && channel < static_cast<int>(fam.Channels.size())) fam.Channels[channel]->MotionCells = cells;
}

// Both the stored settings and the live channel's copies are cleared; if the stored ones stayed,
// the next InitDSPs would bring the motion back.
void TSimBoardCore::ClearMotion(TSimFamily f, int channel) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    fam.Motion.erase(channel);
    fam.MotionOverride.erase(channel);
    if (channel >= 0 && channel < static_cast<int>(fam.Channels.size())) {
        fam.Channels[channel]->MotionCells.clear();
        fam.Channels[channel]->MotionOverride.clear();
    }
}

void TSimBoardCore::SetMotionPacket(TSimFamily f, int channel, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    // Copied here before the move below, because the bytes are needed twice: once for channels
    // built later and once for the present one.
    fam.MotionOverride[channel] = bytes;
    if (channel >= 0 && channel < static_cast<int>(fam.Channels.size()))
        fam.Channels[channel]->MotionOverride = std::move(bytes);
}

std::vector<std::string> TSimBoardCore::Calls(TSimFamily f) const {
    std::lock_guard<std::mutex> l(fLock);
    return fFamilies[f]->Log;
}

void TSimBoardCore::ClearCalls() {
    std::lock_guard<std::mutex> l(fLock);
    for (auto& fam : fFamilies) fam->Log.clear();
}

// Returns a snapshot taken under the lock. A channel number out of range gives the default record,
// so the caller should look at Exists before the other fields.
TSimBoardCore::TChannelInfo TSimBoardCore::Channel(TSimFamily f, int channel) const {
    std::lock_guard<std::mutex> l(fLock);
    const TFamily& fam = *fFamilies[f];
    TChannelInfo r;
    if (channel < 0 || channel >= static_cast<int>(fam.Channels.size())) return r;
    const TChannel& c = *fam.Channels[channel];
    r.Exists = true;
    r.Open = c.Open;
    r.Capturing = c.Capturing;
    r.Motion = c.Motion;
    r.Preview = c.Preview;
    // The same sum ChannelOpen returns, so the value can be passed to the library calls; a closed
    // channel shows the null handle.
    r.Handle = c.Open ? SimFamilyTraits(f).HandleBase + c.Number : DSP_NULL_HANDLE;
    r.Standard = c.Standard;
    r.Language = c.Language;
    r.Brightness = c.Values[0], r.Contrast = c.Values[1], r.Saturation = c.Values[2], r.Hue = c.Values[3];
    r.Window = c.Window;
    r.Rect = c.Rect;
    r.PreviewOverlay = c.PreviewOverlay, r.PreviewFormat = c.PreviewFormat, r.PreviewRate = c.PreviewRate;
    r.Pictures = c.Picture;
    r.Packets = c.Packets;
    r.Paints = c.Paints;
    r.Dropped = c.Dropped;
    r.StreamReads = c.StreamReads;
    r.Queued = c.Queue.size();
    r.MainWidth = c.MainW, r.MainHeight = c.MainH, r.SecondWidth = c.SecondW, r.SecondHeight = c.SecondH;
    return r;
}

uint32_t TSimBoardCore::OverlayColorKey(TSimFamily f) const {
    std::lock_guard<std::mutex> l(fLock);
    return fFamilies[f]->ColorKey;
}

int TSimBoardCore::PreviewOverlayMode(TSimFamily f) const {
    std::lock_guard<std::mutex> l(fLock);
    return fFamilies[f]->PreviewOverlayMode;
}

int TSimBoardCore::DefaultStandard(TSimFamily f) const {
    std::lock_guard<std::mutex> l(fLock);
    return fFamilies[f]->DefaultStandard;
}

// ---- helpers (fLock held) -----------------------------------------------------------------

void TSimBoardCore::Log(TSimFamily f, std::string text) {
    auto& log = fFamilies[f]->Log;
    // When the log is full its older half goes in one step, so the cost of moving the rest is not
    // paid at each call. With a limit of 1000 the log drops to 500 texts and then grows to 501, so
    // a reader of Calls may miss the earliest ones.
    if (log.size() >= kLogLimit) log.erase(log.begin(), log.begin() + static_cast<long>(kLogLimit / 2));
    log.push_back(std::move(text));
}

// Finds the first fault for this family, call name and channel. A negative channel in the fault
// matches any channel, while a fault for a given channel does not match a call that passes -1. On
// a match the error pair is set and result receives the value to return; otherwise result is left
// untouched and must not be read.
bool TSimBoardCore::TakeFault(TSimFamily f, const char* call, int channel, uint32_t& result) {
    for (auto it = fFaults.begin(); it != fFaults.end(); ++it) {
        if (it->Family != f || it->Times == 0 || it->Call != call) continue;
        if (it->Channel >= 0 && it->Channel != channel) continue;
        result = it->Result;
        TFamily& fam = *fFamilies[f];
        TChannel* ch = channel >= 0 && channel < static_cast<int>(fam.Channels.size()) ? fam.Channels[channel].get()
                                                                                       : nullptr;
        SetError(fam, ch, it->Error1, it->Error2);
        // A positive Times counts down and the fault is removed at zero; a negative one is never
        // used up. With Times 2 the first match leaves 1 and the second removes the fault. The
        // iterator is invalid after the erase, so the function has to return at once.
        if (it->Times > 0 && --it->Times == 0) fFaults.erase(it);
        return true;
    }
    return false;
}

// The family's pair takes the newest error of any of its calls, the channel's pair only its own.
// Without a channel just the family's pair changes, and GetLastError falls back to that one for a
// handle that does not resolve.
void TSimBoardCore::SetError(TFamily& fam, TChannel* ch, uint32_t e1, uint32_t e2) {
    fam.Error[0] = e1, fam.Error[1] = e2;
    if (ch) ch->Error[0] = e1, ch->Error[1] = e2;
}

// Reverses the sum made by ChannelOpen: with a base of 100, handle 103 is channel 3. A closed
// channel and an uninitialised family give null just like a number out of range. The pointer is
// good only while fLock is held, since BuildChannels and DeInitDSPs destroy the channels.
TSimBoardCore::TChannel* TSimBoardCore::ByHandle(TFamily& fam, int handle) {
    const int n = handle - SimFamilyTraits(fam.Id).HandleBase;
    if (!fam.Initialised || n < 0 || n >= static_cast<int>(fam.Channels.size())) return nullptr;
    TChannel* ch = fam.Channels[n].get();
    return ch->Open ? ch : nullptr;
}

uint32_t TSimBoardCore::Fail(TFamily& fam, TChannel* ch, uint32_t code) {
    // The Jinpeng library answers its code and keeps no last error; the others report the
    // code as the second number of the last-error pair.
    SetError(fam, ch, 0, code);
    return code;
}

// Numbers the channels straight through the boards: with boards of 4 and 8 channels, the second
// board has channels 4 to 11. The old channels are destroyed first, so no pointer to one may be
// kept across this call.
void TSimBoardCore::BuildChannels(TSimFamily f) {
    TFamily& fam = *fFamilies[f];
    fam.Channels.clear();
    int n = 0;
    for (size_t b = 0; b < fam.Config.Boards.size(); ++b) {
        const TSimBoardConfig& bc = fam.Config.Boards[b];
        for (int k = 0; k < bc.Channels; ++k, ++n) {
            auto ch = std::make_unique<TChannel>();
            ch->Number = n;
            ch->Board = static_cast<int>(b);
            ch->Type = bc.Type;
            ch->Serial = bc.Serial;
            ch->Capability = bc.Capability;
            ch->Standard = fam.DefaultStandard;
            for (int v = 0; v < 4; ++v) ch->Values[v] = SimFamilyTraits(f).Ranges[v].Default;
            // Skews and motion set through the control API are looked up by the running number n,
            // not by the number within a board. This is how settings made before InitDSPs, or
            // before a DeInitDSPs, reach the new channels.
            if (auto it = fam.Skews.find(n); it != fam.Skews.end())
                for (int v = 0; v < 4; ++v) ch->Skew[v] = it->second[static_cast<size_t>(v)];
            if (auto it = fam.Motion.find(n); it != fam.Motion.end()) ch->MotionCells = it->second;
            if (auto it = fam.MotionOverride.find(n); it != fam.MotionOverride.end()) ch->MotionOverride = it->second;
            const TSimPictureSizes sizes = SimFamilyTraits(f).PictureSizes(bc.Type);
            ch->MainW = sizes.MainWidth, ch->MainH = sizes.MainHeight;
            ch->SecondW = sizes.SecondWidth, ch->SecondH = sizes.SecondHeight;
            fam.Channels.push_back(std::move(ch));
        }
    }
}

// Takes fLock itself, unlike the helpers above, so it must be called without it: the mutex is not
// recursive and a second lock by the same thread would hang. Loops are cached by width, height and
// channel.
std::shared_ptr<const TSimStreamLoop> TSimBoardCore::Loop(int w, int h, int channel) {
    auto key = std::make_tuple(w, h, channel);
    std::shared_ptr<ISimPayloadSource> src;
    {
        std::lock_guard<std::mutex> l(fLock);
        if (auto it = fLoops.find(key); it != fLoops.end()) return it->second;
        // The shared reference keeps the source alive while it works outside the lock, even if
        // SetPayloadSource replaces it.
        src = fPayload;
    }
    std::shared_ptr<const TSimStreamLoop> loop;
    try {
        loop = src->StreamLoop(w, h, channel);
    } catch (...) {
        // An exception from the source counts as no loop, so it does not leave the simulated
        // driver call.
        loop = nullptr;
    }
    // A loop without pictures or without audio is replaced by a synthetic one of the same size, so
    // a loop from the source is used only if it has both.
    if (!loop || loop->Pictures.empty() || loop->Audio.empty()) loop = TSimSyntheticPayload().StreamLoop(w, h, channel);
    std::lock_guard<std::mutex> l(fLock);
    // Two threads may have made the same loop at once. emplace keeps the entry that is already
    // there, so both get the first one and the second is discarded.
    return fLoops.emplace(key, loop).first->second;
}

// ---- library side ---------------------------------------------------------------------

int TSimBoardCore::InitDSPs(TSimFamily f, const char* call) {
    EnsureConfigured();
    TFamily& fam = *fFamilies[f];
    {
        std::lock_guard<std::recursive_mutex> d(fam.Deliver);
        std::lock_guard<std::mutex> l(fLock);
        Log(f, std::string(call) + "()");
        uint32_t r;
        if (TakeFault(f, call, -1, r)) return static_cast<int>(r);
        if (!fam.Config.Installed) return 0;
        // A repeated call leaves the channels as they are, so handles already given out stay valid
        // and the Hawell standard is not read again.
        if (!fam.Initialised) {
            if (f == sfHawell) {
                // The Hawell driver takes its video standard from the configuration file the
                // station writes: 0 NTSC, 1 PAL.
                rtl::TMemIniFile cfg(os::GetProgramFolder() + "SDKConfig.ini");
                // A missing key counts as 1, which is PAL, and so does any value other than 0. It
                // replaces what SetDefaultStandard stored, and it has to be read before
                // BuildChannels, which copies it into each channel.
                fam.DefaultStandard = cfg.ReadInteger("VideoParameter", "VideoStandard", 1) == 0 ? kSimNTSC : kSimPAL;
            }
            BuildChannels(f);
            fam.Initialised = true;
        }
        if (fam.Channels.empty()) return 0;
    }
    // Reached with both locks released, as in SetRealTime. The count is then read under a new
    // lock, because another thread may have changed the channels in between.
    StartThreadIfDue(f);
    std::lock_guard<std::mutex> l(fLock);
    return static_cast<int>(fam.Channels.size());
}

void TSimBoardCore::DeInitDSPs(TSimFamily f, const char* call) {
    // Stopped before the locks are taken, for the same reason as in Reset. The configuration, the
    // skews, the motion settings, the default standard and the log stay for the next InitDSPs, but
    // the callbacks have to be registered again.
    StopThread(f);
    TFamily& fam = *fFamilies[f];
    std::lock_guard<std::recursive_mutex> d(fam.Deliver);
    std::lock_guard<std::mutex> l(fLock);
    Log(f, std::string(call) + "()");
    fam.Initialised = false;
    fam.Channels.clear();
    fam.ReadCb = nullptr;
    fam.DirectCb = nullptr;
    fam.Context = nullptr;
}

// Works before InitDSPs, since it reads only the configuration. The record may be null; otherwise
// it must have room for DSP_VERSION_WORDS words.
uint32_t TSimBoardCore::GetSDKVersion(TSimFamily f, const char* call, uint32_t* record) {
    EnsureConfigured();
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    Log(f, std::string(call) + "(" + Ptr(record) + ")");
    uint32_t r;
    if (TakeFault(f, call, -1, r)) return r;
    if (record)
        for (int i = 0; i < DSP_VERSION_WORDS; ++i) record[i] = fam.Config.VersionInfo[static_cast<size_t>(i)];
    return fam.Config.Version;
}

int TSimBoardCore::TotalDSPs(TSimFamily f, const char* call) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    Log(f, std::string(call) + "()");
    uint32_t r;
    if (TakeFault(f, call, -1, r)) return static_cast<int>(r);
    return fam.Initialised ? static_cast<int>(fam.Channels.size()) : 0;
}

// Counts open channels, whereas TotalDSPs counts all that were built; both answer 0 for an
// uninitialised family without recording an error.
int TSimBoardCore::TotalOpenChannels(TSimFamily f, const char* call) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    Log(f, std::string(call) + "()");
    uint32_t r;
    if (TakeFault(f, call, -1, r)) return static_cast<int>(r);
    if (!fam.Initialised) return 0;
    return static_cast<int>(std::count_if(fam.Channels.begin(), fam.Channels.end(), [](auto& c) { return c->Open; }));
}

uint32_t TSimBoardCore::SetOverlayColorKey(TSimFamily f, const char* call, uint32_t key) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    Log(f, std::string(call) + "(" + Hex(key) + ")");
    uint32_t r;
    if (TakeFault(f, call, -1, r)) return r;
    if (!fam.Initialised) return Fail(fam, nullptr, SimFamilyTraits(f).Codes.NotInitialised);
    fam.ColorKey = key;
    return 0;
}

uint32_t TSimBoardCore::SetPreviewOverlayMode(TSimFamily f, const char* call, int on) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    Log(f, std::string(call) + "(" + std::to_string(on) + ")");
    uint32_t r;
    if (TakeFault(f, call, -1, r)) return r;
    if (!fam.Initialised) return Fail(fam, nullptr, SimFamilyTraits(f).Codes.NotInitialised);
    fam.PreviewOverlayMode = on ? 1 : 0;
    return 0;
}

// May be called before InitDSPs, and normally should be: the value is copied only into channels
// built afterwards, and existing ones keep their own until SetVideoStandard changes it.
uint32_t TSimBoardCore::SetDefaultStandard(TSimFamily f, const char* call, int standard) {
    EnsureConfigured();
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    Log(f, std::string(call) + "(" + std::to_string(standard) + ")");
    uint32_t r;
    if (TakeFault(f, call, -1, r)) return r;
    if (standard != kSimNTSC && standard != kSimPAL && standard != kSimSECAM) return Fail(fam, nullptr, SimFamilyTraits(f).Codes.BadArgument);
    fam.DefaultStandard = standard;
    return 0;
}

// Deliver comes before fLock here and in the other functions that take both; the opposite order in
// one of them could deadlock two threads. Callback and context change together under the locks, so
// no thread holding one of them can see a new callback with an old context. An uninitialised
// family refuses the registration, so InitDSPs has to come first.
uint32_t TSimBoardCore::RegisterReadCallback(TSimFamily f, const char* call, DSP_STREAM_READ_CALLBACK cb, void* ctx) {
    TFamily& fam = *fFamilies[f];
    std::lock_guard<std::recursive_mutex> d(fam.Deliver);
    std::lock_guard<std::mutex> l(fLock);
    Log(f, std::string(call) + "(" + Ptr(reinterpret_cast<void*>(cb)) + ", " + Ptr(ctx) + ")");
    uint32_t r;
    if (TakeFault(f, call, -1, r)) return r;
    if (!fam.Initialised) return Fail(fam, nullptr, SimFamilyTraits(f).Codes.NotInitialised);
    fam.ReadCb = cb;
    fam.Context = ctx;
    return 0;
}

uint32_t TSimBoardCore::RegisterDirectCallback(TSimFamily f, const char* call, DSP_STREAM_DIRECT_READ_CALLBACK cb,
                                               void* ctx) {
    TFamily& fam = *fFamilies[f];
    std::lock_guard<std::recursive_mutex> d(fam.Deliver);
    std::lock_guard<std::mutex> l(fLock);
    Log(f, std::string(call) + "(" + Ptr(reinterpret_cast<void*>(cb)) + ", " + Ptr(ctx) + ")");
    uint32_t r;
    if (TakeFault(f, call, -1, r)) return r;
    if (!fam.Initialised) return Fail(fam, nullptr, SimFamilyTraits(f).Codes.NotInitialised);
    fam.DirectCb = cb;
    fam.Context = ctx;
    return 0;
}

// Takes the channel number, not a handle, and does not ask for the channel to be open.
// ChannelClose clears the callback, so it has to be registered again after a close.
uint32_t TSimBoardCore::RegisterDraw(TSimFamily f, const char* call, int channel, DSP_DRAW_CALLBACK cb, void* user) {
    TFamily& fam = *fFamilies[f];
    std::lock_guard<std::recursive_mutex> d(fam.Deliver);
    std::lock_guard<std::mutex> l(fLock);
    Log(f, std::string(call) + "(" + std::to_string(channel) + ", " + Ptr(reinterpret_cast<void*>(cb)) + ", " +
               Ptr(user) + ")");
    uint32_t r;
    if (TakeFault(f, call, channel, r)) return r;
    if (!fam.Initialised) return Fail(fam, nullptr, SimFamilyTraits(f).Codes.NotInitialised);
    if (channel < 0 || channel >= static_cast<int>(fam.Channels.size())) return Fail(fam, nullptr, SimFamilyTraits(f).Codes.BadArgument);
    fam.Channels[static_cast<size_t>(channel)]->Draw = cb;
    fam.Channels[static_cast<size_t>(channel)]->DrawUser = user;
    return 0;
}

uint32_t TSimBoardCore::StopDraw(TSimFamily f, const char* call, int channel) {
    TFamily& fam = *fFamilies[f];
    std::lock_guard<std::recursive_mutex> d(fam.Deliver);
    std::lock_guard<std::mutex> l(fLock);
    Log(f, std::string(call) + "(" + std::to_string(channel) + ")");
    uint32_t r;
    if (TakeFault(f, call, channel, r)) return r;
    if (!fam.Initialised) return Fail(fam, nullptr, SimFamilyTraits(f).Codes.NotInitialised);
    if (channel < 0 || channel >= static_cast<int>(fam.Channels.size())) return Fail(fam, nullptr, SimFamilyTraits(f).Codes.BadArgument);
    fam.Channels[static_cast<size_t>(channel)]->Draw = nullptr;
    fam.Channels[static_cast<size_t>(channel)]->DrawUser = nullptr;
    return 0;
}

// Works in three steps: check and copy the picture sizes under the lock, make the loops without
// it, then lock again and open. Every failure returns the null handle, and a fault's own result
// value is not passed on. Opening a channel that is already open gives the same handle.
int TSimBoardCore::ChannelOpen(TSimFamily f, const char* call, int channel) {
    TFamily& fam = *fFamilies[f];
    int mw, mh, sw, sh;
    {
        std::lock_guard<std::mutex> l(fLock);
        Log(f, std::string(call) + "(" + std::to_string(channel) + ")");
        uint32_t r;
        if (TakeFault(f, call, channel, r)) return DSP_NULL_HANDLE;
        if (!fam.Initialised) {
            Fail(fam, nullptr, SimFamilyTraits(f).Codes.NotInitialised);
            return DSP_NULL_HANDLE;
        }
        if (channel < 0 || channel >= static_cast<int>(fam.Channels.size())) {
            Fail(fam, nullptr, SimFamilyTraits(f).Codes.BadArgument);
            return DSP_NULL_HANDLE;
        }
        TChannel& ch = *fam.Channels[static_cast<size_t>(channel)];
        // The sizes are copied out because the reference to the channel must not be used once the
        // lock is released.
        mw = ch.MainW, mh = ch.MainH, sw = ch.SecondW, sh = ch.SecondH;
    }
    // The stream loops are made outside the lock: a real encoder takes its time.
    auto mainLoop = Loop(mw, mh, channel);
    // A second width of 0 means the board type has no second stream.
    auto secondLoop = sw > 0 ? Loop(sw, sh, channel) : nullptr;
    std::lock_guard<std::mutex> l(fLock);
    // Checked again because DeInitDSPs or Reset may have run while the loops were made. The
    // channel is also looked up anew, as the earlier object may have been destroyed.
    if (!fam.Initialised || channel >= static_cast<int>(fam.Channels.size())) return DSP_NULL_HANDLE;
    TChannel& ch = *fam.Channels[static_cast<size_t>(channel)];
    ch.MainLoop = mainLoop;
    ch.SecondLoop = secondLoop;
    ch.Open = true;
    return SimFamilyTraits(f).HandleBase + channel;
}

uint32_t TSimBoardCore::ChannelClose(TSimFamily f, const char* call, int handle) {
    TFamily& fam = *fFamilies[f];
    std::lock_guard<std::recursive_mutex> d(fam.Deliver);
    std::lock_guard<std::mutex> l(fLock);
    Log(f, std::string(call) + "(" + std::to_string(handle) + ")");
    // Resolved before the fault check so that a fault aimed at one channel number can match. A
    // handle that does not resolve passes -1 and meets only faults for any channel.
    TChannel* ch = ByHandle(fam, handle);
    uint32_t r;
    if (TakeFault(f, call, ch ? ch->Number : -1, r)) return r;
    if (!ch) return Fail(fam, nullptr, SimFamilyTraits(f).Codes.BadHandle);
    // From here on ByHandle refuses the handle until the channel is opened again. The picture
    // values, the standard and the language stay in the channel and are found unchanged after
    // reopening.
    ch->Open = ch->Capturing = ch->Motion = ch->Preview = false;
    ch->Draw = nullptr;
    ch->DrawUser = nullptr;
    ch->Queue.clear();
    ch->Pending.clear();
    ch->HeaderSent = false;
    return 0;
}

// Only checks its arguments and reports errors; an accepted reset leaves the channel's state, its
// handle and its queue as they were.
uint32_t TSimBoardCore::ResetDSP(TSimFamily f, const char* call, int channel) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    Log(f, std::string(call) + "(" + std::to_string(channel) + ")");
    uint32_t r;
    if (TakeFault(f, call, channel, r)) return r;
    if (!fam.Initialised) return Fail(fam, nullptr, SimFamilyTraits(f).Codes.NotInitialised);
    if (channel < 0 || channel >= static_cast<int>(fam.Channels.size())) return Fail(fam, nullptr, SimFamilyTraits(f).Codes.BadArgument);
    return 0;
}

// Always returns 0 and takes no fault, so asking for an error cannot replace it. Reading does not
// clear the pair, and either output pointer may be null.
uint32_t TSimBoardCore::GetLastError(TSimFamily f, const char* call, int handle, uint32_t* e1, uint32_t* e2) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    Log(f, std::string(call) + "(" + std::to_string(handle) + ")");
    TChannel* ch = ByHandle(fam, handle);
    const uint32_t* e = ch ? ch->Error : fam.Error;
    if (e1) *e1 = e[0];
    if (e2) *e2 = e[1];
    return 0;
}

// Common start of the calls that work on a handle: log, fault, initialised, open channel, in that
// order. The caller must hold fLock and keep it while it uses the channel. Callers must test
// Channel and not Code, because an injected fault may carry the result 0 and still has to end the
// call.
TSimBoardCore::TChannelCall TSimBoardCore::BeginChannelCall(TSimFamily f, const char* call, int handle,
                                                         const std::string& args) {
    TFamily& fam = *fFamilies[f];
    Log(f, std::string(call) + "(" + std::to_string(handle) + args + ")");
    TChannel* ch = ByHandle(fam, handle);
    uint32_t faultResult;
    if (TakeFault(f, call, ch ? ch->Number : -1, faultResult)) return {fam, nullptr, faultResult};
    // ByHandle returns null for an uninitialised family too, so this test comes before the handle
    // test to report the more exact code.
    if (!fam.Initialised) return {fam, nullptr, Fail(fam, nullptr, SimFamilyTraits(f).Codes.NotInitialised)};
    if (!ch) return {fam, nullptr, Fail(fam, nullptr, SimFamilyTraits(f).Codes.BadHandle)};
    return {fam, ch, 0};
}

uint32_t TSimBoardCore::GetBoardInfo(TSimFamily f, const char* call, int handle, uint32_t* type, uint8_t* info) {
    std::lock_guard<std::mutex> l(fLock);
    const TChannelCall target = BeginChannelCall(f, call, handle, std::string());
    if (!target.Channel) return target.Code;
    TChannel* ch = target.Channel;
    if (type) *type = ch->Type;
    if (info) {
        // The record is zeroed first, so a short serial is padded. A serial of 16 bytes or more
        // fills it completely and has no terminating zero, so readers must go by the length.
        std::memset(info, 0, DSP_BOARD_INFO_BYTES);
        std::memcpy(info, ch->Serial.data(), std::min<size_t>(ch->Serial.size(), DSP_BOARD_INFO_BYTES));
    }
    return 0;
}

uint32_t TSimBoardCore::GetJPSerial(const char* call, int handle, uint32_t* words) {
    const TSimFamily f = sfJinpeng;
    std::lock_guard<std::mutex> l(fLock);
    const TChannelCall target = BeginChannelCall(f, call, handle, std::string());
    if (!target.Channel) return target.Code;
    TFamily& fam = target.Family;
    TChannel* ch = target.Channel;
    if (!words) return Fail(fam, ch, SimFamilyTraits(f).Codes.BadArgument);
    uint32_t serial = 2166136261u;  // FNV-1a of the serial text; a numeric serial is its value
    // The fallback -1 marks a serial that is not a number and is hashed instead. The serial "1234"
    // gives word 0 the value 1234; a number above 32 bits keeps only its low 32.
    const long long num = ParseNumber(ch->Serial, -1);
    if (num >= 0) serial = static_cast<uint32_t>(num);
    else
        for (unsigned char c : ch->Serial) serial = (serial ^ c) * 16777619u;
    words[0] = serial;
    words[1] = static_cast<uint32_t>(ch->Board);
    words[2] = 0x4A503030u;
    // The board type is spread over two words: for type 5, word 3 is word 2 xor 5, and xoring the
    // two words gives 5 again.
    words[3] = words[2] ^ ch->Type;
    return 0;
}

uint32_t TSimBoardCore::GetCapability(TSimFamily f, const char* call, int handle, uint8_t* record) {
    std::lock_guard<std::mutex> l(fLock);
    const TChannelCall target = BeginChannelCall(f, call, handle, std::string());
    if (!target.Channel) return target.Code;
    TFamily& fam = target.Family;
    TChannel* ch = target.Channel;
    if (!record) return Fail(fam, ch, SimFamilyTraits(f).Codes.BadArgument);
    // Copies exactly four bytes, so the caller's record must be at least that large.
    std::memcpy(record, ch->Capability.data(), DSP_CAPABILITY_BYTES);
    return 0;
}

uint32_t TSimBoardCore::GetVideoPara(TSimFamily f, const char* call, int handle, int* standard, int* b, int* c, int* s,
                                     int* h) {
    std::lock_guard<std::mutex> l(fLock);
    const TChannelCall target = BeginChannelCall(f, call, handle, std::string());
    if (!target.Channel) return target.Code;
    TChannel* ch = target.Channel;
    if (standard) *standard = ch->Standard;
    int* out[4] = {b, c, s, h};
    // The skew is added on reading only: a brightness set to 100 with a skew of 3 reads back as
    // 103, while the stored value stays 100. The sum is not limited to the family's range, and
    // null outputs are skipped.
    for (int i = 0; i < 4; ++i)
        if (out[i]) *out[i] = ch->Values[i] + ch->Skew[i];
    return 0;
}

uint32_t TSimBoardCore::SetVideoPara(TSimFamily f, const char* call, int handle, int b, int c, int s, int h) {
    std::lock_guard<std::mutex> l(fLock);
    const std::string args = ", " + std::to_string(b) + ", " + std::to_string(c) + ", " + std::to_string(s) + ", " +
                             std::to_string(h);
    const TChannelCall target = BeginChannelCall(f, call, handle, args);
    if (!target.Channel) return target.Code;
    TFamily& fam = target.Family;
    TChannel* ch = target.Channel;
    const int v[4] = {b, c, s, h};
    // All four values are checked before the first is stored, so a refused call changes none of
    // them. The limits themselves are allowed.
    for (int i = 0; i < 4; ++i)
        if (v[i] < SimFamilyTraits(f).Ranges[i].Min || v[i] > SimFamilyTraits(f).Ranges[i].Max) return Fail(fam, ch, SimFamilyTraits(f).Codes.BadArgument);
    for (int i = 0; i < 4; ++i) ch->Values[i] = v[i];
    return 0;
}

// logged appears only in the call text, while standard is the value checked and stored. The two
// are separate so that the log can show a number other than the kSim constant.
uint32_t TSimBoardCore::SetVideoStandard(TSimFamily f, const char* call, int handle, int standard, int logged) {
    std::lock_guard<std::mutex> l(fLock);
    const TChannelCall target = BeginChannelCall(f, call, handle, ", " + std::to_string(logged));
    if (!target.Channel) return target.Code;
    TFamily& fam = target.Family;
    TChannel* ch = target.Channel;
    if (standard != kSimNTSC && standard != kSimPAL && standard != kSimSECAM) return Fail(fam, ch, SimFamilyTraits(f).Codes.BadArgument);
    ch->Standard = standard;
    return 0;
}

uint32_t TSimBoardCore::SetLanguage(TSimFamily f, const char* call, int handle, int language) {
    std::lock_guard<std::mutex> l(fLock);
    const TChannelCall target = BeginChannelCall(f, call, handle, ", " + std::to_string(language));
    if (!target.Channel) return target.Code;
    TChannel* ch = target.Channel;
    ch->Language = language;
    return 0;
}

uint32_t TSimBoardCore::StartPreview(TSimFamily f, const char* call, int handle, DSP_HWND wnd, const DSP_RECT* rect,
                                     int overlay, int format, int rate) {
    std::lock_guard<std::mutex> l(fLock);
    const std::string args = ", " + std::to_string(wnd) + ", " +
                             (rect ? "(" + std::to_string(rect->left) + "," + std::to_string(rect->top) + "," +
                                         std::to_string(rect->right) + "," + std::to_string(rect->bottom) + ")"
                                   : std::string("nil")) +
                             ", " + std::to_string(overlay) + ", " + std::to_string(format) + ", " +
                             std::to_string(rate);
    const TChannelCall target = BeginChannelCall(f, call, handle, args);
    if (!target.Channel) return target.Code;
    TFamily& fam = target.Family;
    TChannel* ch = target.Channel;
    // Right and bottom are exclusive, so (0,0,352,288) is 352 by 288 pixels and a rectangle with
    // equal left and right is empty and refused. A refusal leaves a running preview with its
    // former window and settings; an accepted call simply replaces them.
    if (wnd == 0 || !rect || rect->right <= rect->left || rect->bottom <= rect->top)
        return Fail(fam, ch, SimFamilyTraits(f).Codes.BadArgument);
    ch->Preview = true;
    ch->Window = wnd;
    ch->Rect = *rect;
    ch->PreviewOverlay = overlay;
    ch->PreviewFormat = format;
    ch->PreviewRate = rate;
    return 0;
}

uint32_t TSimBoardCore::StopPreview(TSimFamily f, const char* call, int handle) {
    // Waits until any other thread holding Deliver is through, so the preview is not switched off
    // in the middle of that thread's work. The lock is recursive, so a thread that already holds
    // it may call this as well.
    std::lock_guard<std::recursive_mutex> d(fFamilies[f]->Deliver);
    std::lock_guard<std::mutex> l(fLock);
    const TChannelCall target = BeginChannelCall(f, call, handle, std::string());
    if (!target.Channel) return target.Code;
    TChannel* ch = target.Channel;
    ch->Preview = false;
    return 0;
}

uint32_t TSimBoardCore::SetCapture(TSimFamily f, const char* call, int handle, bool on) {
    std::lock_guard<std::recursive_mutex> d(fFamilies[f]->Deliver);
    std::lock_guard<std::mutex> l(fLock);
    const TChannelCall target = BeginChannelCall(f, call, handle, std::string());
    if (!target.Channel) return target.Code;
    TChannel* ch = target.Channel;
    // Only a change from stopped to capturing begins a new run. A second start during a run
    // neither repeats the header nor sets the picture count back.
    if (on && !ch->Capturing) {
        ch->HeaderSent = false;  // each capture run begins with the stream header
        ch->Pending.clear();
        ch->Picture = 0;
    }
    // Packets not yet read are discarded, so a read after the stop finds an empty queue. They are
    // not counted as dropped.
    if (!on) {
        ch->Queue.clear();
        ch->Pending.clear();
    }
    ch->Capturing = on;
    return 0;
}

uint32_t TSimBoardCore::SetMotionDetection(TSimFamily f, const char* call, int handle, bool on) {
    std::lock_guard<std::recursive_mutex> d(fFamilies[f]->Deliver);
    std::lock_guard<std::mutex> l(fLock);
    const TChannelCall target = BeginChannelCall(f, call, handle, std::string());
    if (!target.Channel) return target.Code;
    TChannel* ch = target.Channel;
    ch->Motion = on;
    return 0;
}

// size is used both ways: the buffer's capacity on entry, the packet's length on return. It takes
// fLock, so a read callback that fetches its packet through here must be called without that lock
// held.
uint32_t TSimBoardCore::ReadStreamData(TSimFamily f, const char* call, int handle, void* buffer, uint32_t* size,
                                       uint32_t* type) {
    // Called once per packet: counted, not logged.
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    TChannel* ch = ByHandle(fam, handle);
    uint32_t r;
    if (TakeFault(f, call, ch ? ch->Number : -1, r)) {
        if (size) *size = 0;
        // The failed read uses up the packet it would have delivered, so the next read gets the
        // one after it.
        if (ch && !ch->Queue.empty()) ch->Queue.pop_front(), ++ch->Dropped;
        return r;
    }
    if (!fam.Initialised) return Fail(fam, nullptr, SimFamilyTraits(f).Codes.NotInitialised);
    if (!ch) return Fail(fam, nullptr, SimFamilyTraits(f).Codes.BadHandle);
    ++ch->StreamReads;
    if (!size || !type) return Fail(fam, ch, SimFamilyTraits(f).Codes.BadArgument);
    // The capacity is saved before both outputs are zeroed, so each failure below leaves size and
    // type at 0.
    const uint32_t capacity = *size;
    *size = 0;
    *type = 0;
    // An empty queue is an error, not a success of length 0, and HighEasy has its own code for it.
    // A caller reading until the queue is empty has to expect this result.
    if (ch->Queue.empty()) return Fail(fam, ch, f == sfHighEasy ? 0xC0000203u : SimFamilyTraits(f).Codes.BadArgument);
    TPacketRef p = std::move(ch->Queue.front());
    ch->Queue.pop_front();
    // A packet of 5000 bytes does not fit a capacity of 4096: it is lost, and size stays 0 rather
    // than giving the length needed. Retrying with a larger buffer reads the next packet, so the
    // buffer must be large enough from the start.
    if (!buffer || p.Size > capacity) {
        // Never written past the caller's capacity: the packet is dropped.
        ++ch->Dropped;
        return Fail(fam, ch, SimFamilyTraits(f).Codes.BufferTooSmall);
    }
    std::memcpy(buffer, p.Data, p.Size);
    *size = p.Size;
    *type = p.Type;
    return 0;
}

}  // namespace boards
