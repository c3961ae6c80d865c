#include "platform/boards/TSimBoardCore.h"
#include "platform/boards/TSimVideoMedia.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/os/ProgramFolder.h"
#include "platform/rtl/TMemIniFile.h"
#include "platform/rtl/TThread.h"

namespace boards {

namespace {

constexpr size_t kQueueLimit = 512;        // packets a pulling channel keeps unread
constexpr size_t kLogLimit = 200000;       // call log entries kept
constexpr int kMotionInterval = 5;         // a motion packet every 5 pictures while detection runs
constexpr int kPictureMs = 40;             // 25 pictures a second
constexpr int kCatchUpLimit = 25;          // pictures made up at most after a stall

const char* const kSectionNames[kSimFamilyCount] = {"HighEasy", "Jinpeng", "Hawell", "Hikvision"};
const int kHandleBase[kSimFamilyCount] = {0x1000, 0x4000, 0x2000, 0x3000};

const TSimPacketTypes kTypes[kSimFamilyCount] = {
    // Header, SecondHeader, MainKey, MainPicture, SecondKey, SecondPicture, Audio, Motion
    {128, 0, 1, 2, 16, 64, 8, 4096},       // HighEasy
    {0, 0, 0, 0, 0, 0, 0, 0},              // Jinpeng: live view only, no stream
    {128, 8192, 1, 2, 1024, 2048, 8, 16},  // Hawell
    {128, 8192, 1, 2, 1024, 2048, 8, 16},  // Hikvision
};

const TSimFamilyCodes kCodes[kSimFamilyCount] = {
    {0xC0000200u, 0xC0000103u, 0xC0000105u, 0xC0000204u},
    {31, 4, 27, 15},
    {0xC000000Bu, 0xC0000002u, 0xC0000003u, 0xC0000012u},
    {0xC000001Au, 0xC0000002u, 0xC0000003u, 0xC0000012u},
};

// Picture value ranges the drivers accept (brightness, contrast, saturation, hue) and the
// values a channel starts with.
struct TRange {
    int Min, Max, Default;
};
const TRange kRanges[kSimFamilyCount][4] = {
    {{0, 255, 127}, {0, 127, 63}, {0, 127, 63}, {0, 255, 127}},
    {{0, 255, 128}, {0, 255, 235}, {0, 127, 64}, {0, 255, 0}},
    {{-128, 127, 0}, {0, 255, 127}, {0, 255, 127}, {-128, 255, 0}},
    {{0, 255, 128}, {0, 127, 64}, {0, 127, 64}, {0, 255, 0}},
};

// Motion grid the packets carry: columns and rows.
const int kMotionColumns[kSimFamilyCount] = {44, 0, 22, 22};
const int kMotionRows[kSimFamilyCount] = {36, 0, 18, 18};

long long ParseNumber(std::string s, long long def) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(s.begin());
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    if (s.empty()) return def;
    int base = 10;
    size_t start = 0;
    bool neg = false;
    if (s[0] == '-') {
        neg = true;
        start = 1;
    }
    if (s.compare(start, 1, "$") == 0) {
        base = 16;
        start += 1;
    } else if (s.size() > start + 1 && s[start] == '0' && (s[start + 1] == 'x' || s[start + 1] == 'X')) {
        base = 16;
        start += 2;
    }
    if (start >= s.size()) return def;
    unsigned long long v = 0;
    for (size_t i = start; i < s.size(); ++i) {
        int d;
        char c = s[i];
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return def;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFFFull) return def;
    }
    return neg ? -static_cast<long long>(v) : static_cast<long long>(v);
}

std::vector<long long> ParseList(const std::string& s) {
    std::vector<long long> out;
    size_t p = 0;
    while (p <= s.size()) {
        size_t q = s.find(',', p);
        if (q == std::string::npos) q = s.size();
        out.push_back(ParseNumber(s.substr(p, q - p), 0));
        p = q + 1;
    }
    return out;
}

std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "$%X", v);
    return b;
}

std::string Ptr(const void* p) { return p ? "set" : "nil"; }

// Main and second picture sizes by family and board type (no second stream: 0 x 0).
void PictureSizes(TSimFamily f, uint32_t type, int& mw, int& mh, int& sw, int& sh) {
    mw = 352, mh = 288, sw = 0, sh = 0;
    switch (f) {
        case sfHighEasy:
            sw = 176, sh = 144;
            if (type == 2) mw = 704, mh = 288;
            else if (type == 5 || type == 133) mw = 704, mh = 576;
            else if (type == 13) mw = 528, mh = 384;
            break;
        case sfHikvision:
            if (type == 2 || type == 3 || type == 4) mw = 704, mh = 576, sw = 352, sh = 288;
            break;
        case sfJinpeng:
            mw = 704, mh = 576;
            break;
        default:
            break;
    }
}

}  // namespace

struct TSimBoardCore::TChannel {
    int Number = 0;
    int Board = 0;
    uint32_t Type = 0;
    std::string Serial;
    std::array<uint8_t, DSP_CAPABILITY_BYTES> Capability{};
    bool Open = false;
    bool Capturing = false, Motion = false, Preview = false;
    int Standard = kSimPAL;
    int Language = 0;
    int Values[4] = {0, 0, 0, 0};
    int Skew[4] = {0, 0, 0, 0};
    uint32_t Error[2] = {0, 0};
    DSP_HWND Window = 0;
    DSP_RECT Rect{};
    int PreviewOverlay = 0, PreviewFormat = 0, PreviewRate = 0;
    DSP_DRAW_CALLBACK Draw = nullptr;
    void* DrawUser = nullptr;
    int MainW = 0, MainH = 0, SecondW = 0, SecondH = 0;
    std::shared_ptr<const TSimStreamLoop> MainLoop, SecondLoop;
    // Stream position.
    uint64_t Picture = 0;
    bool HeaderSent = false;
    std::deque<TPacketRef> Pending;  // rest of the current picture's packets
    std::deque<TPacketRef> Queue;    // pulling family: packets waiting for the read call
    std::vector<uint16_t> MotionCells;
    std::vector<uint8_t> MotionOverride;
    // Counters.
    uint64_t Packets = 0, Paints = 0, Dropped = 0, StreamReads = 0, PaintNo = 0;
};

struct TSimBoardCore::TFamily {
    TSimFamily Id = sfHighEasy;
    TSimFamilyConfig Config;
    bool Initialised = false;
    std::vector<std::unique_ptr<TChannel>> Channels;
    uint32_t Error[2] = {0, 0};
    uint32_t ColorKey = 0;
    int PreviewOverlayMode = 1;
    int DefaultStandard = kSimPAL;
    DSP_STREAM_READ_CALLBACK ReadCb = nullptr;
    DSP_STREAM_DIRECT_READ_CALLBACK DirectCb = nullptr;
    void* Context = nullptr;
    std::recursive_mutex Deliver;  // held while packets are delivered and by calls that end deliveries
    std::unique_ptr<TLibraryThread> Thread;
    std::vector<std::string> Log;
    // Per-channel read-back skews and motion set before the channels exist.
    std::map<int, std::array<int, 4>> Skews;
    std::map<int, std::vector<uint16_t>> Motion;
    std::map<int, std::vector<uint8_t>> MotionOverride;
};

// The library's own thread: one picture tick every 40 ms, made up after a stall.
class TSimBoardCore::TLibraryThread : public rtl::TThread {
public:
    TLibraryThread(TSimBoardCore& core, TSimFamily f) : TThread(true), fCore(core), fFamily(f) {}
    ~TLibraryThread() override { TerminateAndWait(); }

protected:
    void Execute() override {
        using clock = std::chrono::steady_clock;
        auto next = clock::now();
        while (!Terminated()) {
            auto now = clock::now();
            int due = 0;
            while (next <= now && due < kCatchUpLimit) {
                next += std::chrono::milliseconds(kPictureMs);
                ++due;
            }
            if (next <= now) next = now + std::chrono::milliseconds(kPictureMs);  // gave up making up
            for (int i = 0; i < due && !Terminated(); ++i) fCore.Tick(fFamily);
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - clock::now()).count();
            if (wait > 0) SleepUnlessTerminated(static_cast<unsigned>(wait));
        }
    }

private:
    TSimBoardCore& fCore;
    TSimFamily fFamily;
};

TSimBoardCore& TSimBoardCore::Instance() {
    static TSimBoardCore core;
    return core;
}

TSimBoardCore::TSimBoardCore() {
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
    for (int i = 0; i < kSimFamilyCount; ++i) StopThread(static_cast<TSimFamily>(i));
}

const TSimPacketTypes& TSimBoardCore::PacketTypes(TSimFamily f) { return kTypes[f]; }
const TSimFamilyCodes& TSimBoardCore::Codes(TSimFamily f) { return kCodes[f]; }
uint32_t TSimBoardCore::MotionPacketSize(TSimFamily f) {
    return f == sfHighEasy ? 3184u : (f == sfJinpeng ? 0u : 72u);
}

TSimFamilyConfig TSimBoardCore::DefaultConfig(TSimFamily f) {
    TSimFamilyConfig c;
    TSimBoardConfig b;
    b.Channels = 4;
    switch (f) {
        case sfHighEasy:
            c.Version = 20060606;
            c.VersionInfo = {20060606, 1, 0, 0, 0, 0};
            b.Type = 5;
            b.Serial = "HE0001";
            break;
        case sfJinpeng:
            c.Version = 0x022C4001;
            c.VersionInfo = {0x022C4001, 0, 0, 0, 0, 0};
            b.Type = 1;
            b.Serial = "1001";
            b.Capability = {1, 0, 0, 0};
            break;
        case sfHawell:
            c.Version = 0x07D50519;
            c.VersionInfo = {0x07D50519, 0, 0, 0, 0, 0};
            b.Type = 0x4004;
            b.Serial = "HW0001";
            break;
        case sfHikvision:
            c.Version = 0;
            c.VersionInfo = {0x422, 0, 0x200, 0, 0x422, 0};
            b.Type = 2;
            b.Serial = "HK0001";
            b.Capability = {1, 1, 1, 0};
            break;
    }
    c.Boards.push_back(b);
    return c;
}

// ---- control API --------------------------------------------------------------------------

void TSimBoardCore::Reset() {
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
    std::lock_guard<std::mutex> l(fLock);
    fFaults.clear();
    fLoops.clear();
    fRealTime = false;
    fConfigured = true;
    fPayload = std::make_shared<TSimSyntheticPayload>();
    fPreview = std::make_shared<TSimRecordingPreviewSink>();
    fCallbackExceptions = 0;
}

void TSimBoardCore::Configure(TSimFamily f, const TSimFamilyConfig& cfg) {
    std::lock_guard<std::mutex> l(fLock);
    fFamilies[f]->Config = cfg;
    fConfigured = true;
}

TSimFamilyConfig TSimBoardCore::Config(TSimFamily f) const {
    std::lock_guard<std::mutex> l(fLock);
    return fFamilies[f]->Config;
}

bool TSimBoardCore::LoadScenario(const std::string& fileName) {
    rtl::TMemIniFile ini;
    if (!ini.LoadFromFile(fileName)) return false;
    TSimFamilyConfig cfgs[kSimFamilyCount];
    for (int i = 0; i < kSimFamilyCount; ++i) {
        const std::string sec = kSectionNames[i];
        TSimFamilyConfig c = DefaultConfig(static_cast<TSimFamily>(i));
        if (!ini.SectionExists(sec)) {
            c.Installed = false;
            c.Boards.clear();
            cfgs[i] = c;
            continue;
        }
        c.Installed = ParseNumber(ini.ReadString(sec, "Installed", "1"), 1) != 0;
        c.Version = static_cast<uint32_t>(ParseNumber(ini.ReadString(sec, "Version", ""), c.Version));
        std::string vi;
        if (ini.TryReadString(sec, "VersionInfo", vi)) {
            auto words = ParseList(vi);
            c.VersionInfo.fill(0);
            for (size_t w = 0; w < words.size() && w < c.VersionInfo.size(); ++w)
                c.VersionInfo[w] = static_cast<uint32_t>(words[w]);
        }
        long long boards = ParseNumber(ini.ReadString(sec, "Boards", "1"), 1);
        boards = std::clamp<long long>(boards, 0, 16);
        TSimBoardConfig def = c.Boards.empty() ? TSimBoardConfig{} : c.Boards.front();
        c.Boards.clear();
        for (long long b = 0; b < boards; ++b) {
            const std::string bs = sec + ".Board" + std::to_string(b);
            TSimBoardConfig bc = def;
            bc.Type = static_cast<uint32_t>(ParseNumber(ini.ReadString(bs, "Type", ""), def.Type));
            bc.Serial = ini.ReadString(bs, "Serial", def.Serial + (b ? "-" + std::to_string(b) : ""));
            bc.Channels = static_cast<int>(std::clamp<long long>(ParseNumber(ini.ReadString(bs, "Channels", ""), def.Channels), 0, 64));
            std::string cap;
            if (ini.TryReadString(bs, "Capability", cap)) {
                auto bytes = ParseList(cap);
                bc.Capability.fill(0);
                for (size_t k = 0; k < bytes.size() && k < bc.Capability.size(); ++k)
                    bc.Capability[k] = static_cast<uint8_t>(bytes[k]);
            }
            c.Boards.push_back(bc);
        }
        cfgs[i] = c;
    }
    const bool realTime = ParseNumber(ini.ReadString("General", "RealTime", "1"), 1) != 0;
    std::lock_guard<std::mutex> l(fLock);
    for (int i = 0; i < kSimFamilyCount; ++i) fFamilies[i]->Config = cfgs[i];
    fRealTime = realTime;
    fConfigured = true;
    return true;
}

void TSimBoardCore::EnsureConfigured() {
    {
        std::lock_guard<std::mutex> l(fLock);
        if (fConfigured) return;
        fConfigured = true;
        fRealTime = true;
    }
    LoadScenario(os::ProgramPath("Ini\\boards.ini"));
}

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

void TSimBoardCore::SetPayloadSource(std::shared_ptr<ISimPayloadSource> src) {
    std::lock_guard<std::mutex> l(fLock);
    fPayload = src ? std::move(src) : std::make_shared<TSimSyntheticPayload>();
    fLoops.clear();
}

void TSimBoardCore::SetPreviewSink(std::shared_ptr<ISimPreviewSink> sink) {
    std::lock_guard<std::mutex> l(fLock);
    fPreview = sink ? std::move(sink) : std::make_shared<TSimRecordingPreviewSink>();
}

std::shared_ptr<ISimPreviewSink> TSimBoardCore::PreviewSink() const {
    std::lock_guard<std::mutex> l(fLock);
    return fPreview;
}

void TSimBoardCore::InjectFault(const TSimFault& fault) {
    std::lock_guard<std::mutex> l(fLock);
    fFaults.push_back(fault);
}

void TSimBoardCore::FailChannelOpen(TSimFamily f, int channel, uint32_t error1, uint32_t error2) {
    static const char* const open[kSimFamilyCount] = {"MP4Sys_ChannelOpen", "JPDSPOpen", "HW_ChannelOpen",
                                                      "ChannelOpen"};
    InjectFault({f, open[f], channel, 0, error1, error2, -1});
}

void TSimBoardCore::ClearFaults() {
    std::lock_guard<std::mutex> l(fLock);
    fFaults.clear();
}

void TSimBoardCore::SetReadBackSkew(TSimFamily f, int channel, int b, int c, int s, int h) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    fam.Skews[channel] = {b, c, s, h};
    if (channel >= 0 && channel < static_cast<int>(fam.Channels.size())) {
        int* sk = fam.Channels[channel]->Skew;
        sk[0] = b, sk[1] = c, sk[2] = s, sk[3] = h;
    }
}

void TSimBoardCore::SetMotionCell(TSimFamily f, int channel, int column, int row, uint16_t value) {
    const int cols = kMotionColumns[f], rows = kMotionRows[f];
    if (column < 0 || row < 0 || column >= cols || row >= rows) return;
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    auto& cells = fam.Motion[channel];
    cells.resize(static_cast<size_t>(cols * rows), 0);
    cells[static_cast<size_t>(row * cols + column)] = value;
    if (channel >= 0 && channel < static_cast<int>(fam.Channels.size())) fam.Channels[channel]->MotionCells = cells;
}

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
    r.Handle = c.Open ? kHandleBase[f] + c.Number : DSP_NULL_HANDLE;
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
    if (log.size() >= kLogLimit) log.erase(log.begin(), log.begin() + static_cast<long>(kLogLimit / 2));
    log.push_back(std::move(text));
}

bool TSimBoardCore::TakeFault(TSimFamily f, const char* call, int channel, uint32_t& result) {
    for (auto it = fFaults.begin(); it != fFaults.end(); ++it) {
        if (it->Family != f || it->Times == 0 || it->Call != call) continue;
        if (it->Channel >= 0 && it->Channel != channel) continue;
        result = it->Result;
        TFamily& fam = *fFamilies[f];
        TChannel* ch = channel >= 0 && channel < static_cast<int>(fam.Channels.size()) ? fam.Channels[channel].get()
                                                                                       : nullptr;
        SetError(fam, ch, it->Error1, it->Error2);
        if (it->Times > 0 && --it->Times == 0) fFaults.erase(it);
        return true;
    }
    return false;
}

void TSimBoardCore::SetError(TFamily& fam, TChannel* ch, uint32_t e1, uint32_t e2) {
    fam.Error[0] = e1, fam.Error[1] = e2;
    if (ch) ch->Error[0] = e1, ch->Error[1] = e2;
}

TSimBoardCore::TChannel* TSimBoardCore::ByHandle(TFamily& fam, int handle) {
    const int n = handle - kHandleBase[fam.Id];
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
            for (int v = 0; v < 4; ++v) ch->Values[v] = kRanges[f][v].Default;
            if (auto it = fam.Skews.find(n); it != fam.Skews.end())
                for (int v = 0; v < 4; ++v) ch->Skew[v] = it->second[static_cast<size_t>(v)];
            if (auto it = fam.Motion.find(n); it != fam.Motion.end()) ch->MotionCells = it->second;
            if (auto it = fam.MotionOverride.find(n); it != fam.MotionOverride.end()) ch->MotionOverride = it->second;
            PictureSizes(f, bc.Type, ch->MainW, ch->MainH, ch->SecondW, ch->SecondH);
            fam.Channels.push_back(std::move(ch));
        }
    }
}

std::shared_ptr<const TSimStreamLoop> TSimBoardCore::Loop(int w, int h, int channel) {
    auto key = std::make_tuple(w, h, channel);
    std::shared_ptr<ISimPayloadSource> src;
    {
        std::lock_guard<std::mutex> l(fLock);
        if (auto it = fLoops.find(key); it != fLoops.end()) return it->second;
        src = fPayload;
    }
    std::shared_ptr<const TSimStreamLoop> loop;
    try {
        loop = src->StreamLoop(w, h, channel);
    } catch (...) {
        loop = nullptr;
    }
    if (!loop || loop->Pictures.empty() || loop->Audio.empty()) loop = TSimSyntheticPayload().StreamLoop(w, h, channel);
    std::lock_guard<std::mutex> l(fLock);
    return fLoops.emplace(key, loop).first->second;
}

// ---- streams --------------------------------------------------------------------------

void TSimBoardCore::NextPacket(TFamily& fam, TChannel& ch, TPacketRef& out) {
    // fLock held.
    if (ch.Pending.empty()) {
        const TSimPacketTypes& t = kTypes[fam.Id];
        const uint64_t p = ch.Picture;
        auto ref = [](uint32_t type, const std::shared_ptr<const TSimStreamLoop>& keep, const std::vector<uint8_t>& d) {
            TPacketRef r;
            r.Type = type;
            r.Data = d.data();
            r.Size = static_cast<uint32_t>(d.size());
            r.Keep = keep;
            return r;
        };
        if (!ch.HeaderSent) {
            ch.Pending.push_back(ref(t.Header, ch.MainLoop, ch.MainLoop->Header));
            if (ch.SecondLoop && t.SecondHeader)
                ch.Pending.push_back(ref(t.SecondHeader, ch.SecondLoop, ch.SecondLoop->Header));
            ch.HeaderSent = true;
        }
        const bool key = p % kSimKeyInterval == 0;
        const auto& mp = ch.MainLoop->Pictures[p % ch.MainLoop->Pictures.size()];
        ch.Pending.push_back(ref(key ? t.MainKey : t.MainPicture, ch.MainLoop, mp.Data));
        if (ch.SecondLoop) {
            const auto& sp = ch.SecondLoop->Pictures[p % ch.SecondLoop->Pictures.size()];
            ch.Pending.push_back(ref(key ? t.SecondKey : t.SecondPicture, ch.SecondLoop, sp.Data));
        }
        ch.Pending.push_back(ref(t.Audio, ch.MainLoop, ch.MainLoop->Audio[p % ch.MainLoop->Audio.size()]));
        if (ch.Motion && p % kMotionInterval == 0) {
            TPacketRef m;
            m.Type = t.Motion;
            if (!ch.MotionOverride.empty()) {
                m.Own = ch.MotionOverride;
            } else {
                const int cols = kMotionColumns[fam.Id], rows = kMotionRows[fam.Id];
                m.Own.assign(MotionPacketSize(fam.Id), 0);
                auto cell = [&](int r, int c) -> uint16_t {
                    size_t i = static_cast<size_t>(r * cols + c);
                    return i < ch.MotionCells.size() ? ch.MotionCells[i] : 0;
                };
                if (fam.Id == sfHighEasy) {
                    // 16 bytes of header, then one 16-bit value per cell, row by row.
                    const int usedRows = ch.Standard == kSimNTSC ? 30 : rows;
                    for (int r = 0; r < usedRows; ++r)
                        for (int c = 0; c < cols; ++c) {
                            const size_t o = 16 + static_cast<size_t>(r * cols + c) * 2;
                            const uint16_t v = cell(r, c);
                            m.Own[o] = static_cast<uint8_t>(v & 0xFF);
                            m.Own[o + 1] = static_cast<uint8_t>(v >> 8);
                        }
                } else {
                    // One 32-bit word per row; column c is bit (columns - c) mod 32.
                    for (int r = 0; r < rows; ++r) {
                        uint32_t w = 0;
                        for (int c = 0; c < cols; ++c)
                            if (cell(r, c)) w |= 1u << ((cols - c) & 31);
                        for (int k = 0; k < 4; ++k) m.Own[static_cast<size_t>(r * 4 + k)] = static_cast<uint8_t>(w >> (8 * k));
                    }
                }
            }
            m.Data = m.Own.data();
            m.Size = static_cast<uint32_t>(m.Own.size());
            ch.Pending.push_back(std::move(m));
        }
        ++ch.Picture;
    }
    out = std::move(ch.Pending.front());
    ch.Pending.pop_front();
    if (!out.Own.empty()) out.Data = out.Own.data();
    ++ch.Packets;
}

void TSimBoardCore::DeliverPacket(TFamily& fam, TChannel& ch, TPacketRef&& p) {
    // fam.Deliver held, fLock not held.
    const int number = ch.Number;
    if (fam.Id == sfHighEasy || fam.Id == sfJinpeng) {
        DSP_STREAM_READ_CALLBACK cb;
        void* ctx;
        {
            std::lock_guard<std::mutex> l(fLock);
            if (!ch.Open || !ch.Capturing) return;
            if (ch.Queue.size() >= kQueueLimit) {
                ch.Queue.pop_front();
                ++ch.Dropped;
            }
            ch.Queue.push_back(std::move(p));
            cb = fam.ReadCb;
            ctx = fam.Context;
        }
        if (!cb) return;
        try {
            cb(number, ctx);
        } catch (...) {
            ++fCallbackExceptions;
        }
    } else {
        DSP_STREAM_DIRECT_READ_CALLBACK cb;
        void* ctx;
        {
            std::lock_guard<std::mutex> l(fLock);
            if (!ch.Open || !ch.Capturing) return;
            cb = fam.DirectCb;
            ctx = fam.Context;
            if (!cb) ++ch.Dropped;
        }
        if (!cb) return;
        try {
            cb(number, const_cast<uint8_t*>(p.Data), p.Size, p.Type, ctx);
        } catch (...) {
            ++fCallbackExceptions;
        }
    }
}

void TSimBoardCore::PaintPreview(TFamily& fam, TChannel& ch) {
    // fam.Deliver held, fLock not held.
    std::shared_ptr<ISimPreviewSink> sink;
    DSP_HWND wnd;
    DSP_RECT rect;
    uint64_t no;
    DSP_DRAW_CALLBACK draw;
    void* user;
    {
        std::lock_guard<std::mutex> l(fLock);
        if (!ch.Open || !ch.Preview) return;
        sink = fPreview;
        wnd = ch.Window;
        rect = ch.Rect;
        no = ch.PaintNo++;
        ++ch.Paints;
        draw = fam.Id == sfHikvision ? ch.Draw : nullptr;
        user = ch.DrawUser;
    }
    try {
        void* dc = sink->BeginPaint(wnd, rect, fam.Id, ch.Number, no);
        if (draw && dc) {
            try {
                draw(ch.Number, dc, user);
            } catch (...) {
                ++fCallbackExceptions;
            }
        }
        sink->EndPaint(dc);
    } catch (...) {
        ++fCallbackExceptions;
    }
}

void TSimBoardCore::Tick(TSimFamily f) {
    TFamily& fam = *fFamilies[f];
    std::lock_guard<std::recursive_mutex> d(fam.Deliver);
    size_t count;
    {
        std::lock_guard<std::mutex> l(fLock);
        if (!fam.Initialised) return;
        count = fam.Channels.size();
    }
    for (size_t i = 0; i < count; ++i) {
        TChannel& ch = *fam.Channels[i];
        PaintPreview(fam, ch);
        for (;;) {
            TPacketRef p;
            {
                std::lock_guard<std::mutex> l(fLock);
                if (!ch.Open || !ch.Capturing || !ch.MainLoop) break;
                NextPacket(fam, ch, p);
            }
            DeliverPacket(fam, ch, std::move(p));
            std::lock_guard<std::mutex> l(fLock);
            if (ch.Pending.empty()) break;
        }
    }
}

void TSimBoardCore::StepPictures(TSimFamily f, int n) {
    for (int i = 0; i < n; ++i) Tick(f);
}

void TSimBoardCore::StepPackets(TSimFamily f, int channel, int n) {
    TFamily& fam = *fFamilies[f];
    std::lock_guard<std::recursive_mutex> d(fam.Deliver);
    for (int i = 0; i < n; ++i) {
        TPacketRef p;
        TChannel* ch;
        {
            std::lock_guard<std::mutex> l(fLock);
            if (!fam.Initialised || channel < 0 || channel >= static_cast<int>(fam.Channels.size())) return;
            ch = fam.Channels[static_cast<size_t>(channel)].get();
            if (!ch->Open || !ch->Capturing || !ch->MainLoop) return;
            NextPacket(fam, *ch, p);
        }
        DeliverPacket(fam, *ch, std::move(p));
    }
}

void TSimBoardCore::StopThread(TSimFamily f) {
    std::unique_ptr<TLibraryThread> t;
    {
        std::lock_guard<std::mutex> l(fLock);
        TFamily& fam = *fFamilies[f];
        if (!fam.Thread) return;
        if (fam.Thread->ThreadID() == rtl::TThread::CurrentThreadId()) {
            // Called from a callback on the library thread: it ends after this tick and is
            // joined by the next start or reset.
            fam.Thread->Terminate();
            return;
        }
        t = std::move(fam.Thread);
    }
    t->TerminateAndWait();
}

void TSimBoardCore::StartThreadIfDue(TSimFamily f) {
    std::unique_ptr<TLibraryThread> old;
    {
        std::lock_guard<std::mutex> l(fLock);
        TFamily& fam = *fFamilies[f];
        if (!fRealTime || !fam.Initialised) return;
        if (fam.Thread && !fam.Thread->Terminated()) return;
        old = std::move(fam.Thread);
        fam.Thread = std::make_unique<TLibraryThread>(*this, f);
        fam.Thread->Resume();
    }
    if (old) old->TerminateAndWait();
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
        if (!fam.Initialised) {
            if (f == sfHawell) {
                // The Hawell driver takes its video standard from the configuration file the
                // station writes: 0 NTSC, 1 PAL.
                rtl::TMemIniFile cfg(os::GetProgramFolder() + "SDKConfig.ini");
                fam.DefaultStandard = cfg.ReadInteger("VideoParameter", "VideoStandard", 1) == 0 ? kSimNTSC : kSimPAL;
            }
            BuildChannels(f);
            fam.Initialised = true;
        }
        if (fam.Channels.empty()) return 0;
    }
    StartThreadIfDue(f);
    std::lock_guard<std::mutex> l(fLock);
    return static_cast<int>(fam.Channels.size());
}

void TSimBoardCore::DeInitDSPs(TSimFamily f, const char* call) {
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
    if (!fam.Initialised) return Fail(fam, nullptr, kCodes[f].NotInitialised);
    fam.ColorKey = key;
    return 0;
}

uint32_t TSimBoardCore::SetPreviewOverlayMode(TSimFamily f, const char* call, int on) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    Log(f, std::string(call) + "(" + std::to_string(on) + ")");
    uint32_t r;
    if (TakeFault(f, call, -1, r)) return r;
    if (!fam.Initialised) return Fail(fam, nullptr, kCodes[f].NotInitialised);
    fam.PreviewOverlayMode = on ? 1 : 0;
    return 0;
}

uint32_t TSimBoardCore::SetDefaultStandard(TSimFamily f, const char* call, int standard) {
    EnsureConfigured();
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    Log(f, std::string(call) + "(" + std::to_string(standard) + ")");
    uint32_t r;
    if (TakeFault(f, call, -1, r)) return r;
    if (standard != 1 && standard != 2 && standard != 4) return Fail(fam, nullptr, kCodes[f].BadArgument);
    fam.DefaultStandard = standard;
    return 0;
}

uint32_t TSimBoardCore::RegisterReadCallback(TSimFamily f, const char* call, DSP_STREAM_READ_CALLBACK cb, void* ctx) {
    TFamily& fam = *fFamilies[f];
    std::lock_guard<std::recursive_mutex> d(fam.Deliver);
    std::lock_guard<std::mutex> l(fLock);
    Log(f, std::string(call) + "(" + Ptr(reinterpret_cast<void*>(cb)) + ", " + Ptr(ctx) + ")");
    uint32_t r;
    if (TakeFault(f, call, -1, r)) return r;
    if (!fam.Initialised) return Fail(fam, nullptr, kCodes[f].NotInitialised);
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
    if (!fam.Initialised) return Fail(fam, nullptr, kCodes[f].NotInitialised);
    fam.DirectCb = cb;
    fam.Context = ctx;
    return 0;
}

uint32_t TSimBoardCore::RegisterDraw(TSimFamily f, const char* call, int channel, DSP_DRAW_CALLBACK cb, void* user) {
    TFamily& fam = *fFamilies[f];
    std::lock_guard<std::recursive_mutex> d(fam.Deliver);
    std::lock_guard<std::mutex> l(fLock);
    Log(f, std::string(call) + "(" + std::to_string(channel) + ", " + Ptr(reinterpret_cast<void*>(cb)) + ", " +
               Ptr(user) + ")");
    uint32_t r;
    if (TakeFault(f, call, channel, r)) return r;
    if (!fam.Initialised) return Fail(fam, nullptr, kCodes[f].NotInitialised);
    if (channel < 0 || channel >= static_cast<int>(fam.Channels.size())) return Fail(fam, nullptr, kCodes[f].BadArgument);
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
    if (!fam.Initialised) return Fail(fam, nullptr, kCodes[f].NotInitialised);
    if (channel < 0 || channel >= static_cast<int>(fam.Channels.size())) return Fail(fam, nullptr, kCodes[f].BadArgument);
    fam.Channels[static_cast<size_t>(channel)]->Draw = nullptr;
    fam.Channels[static_cast<size_t>(channel)]->DrawUser = nullptr;
    return 0;
}

int TSimBoardCore::ChannelOpen(TSimFamily f, const char* call, int channel) {
    TFamily& fam = *fFamilies[f];
    int mw, mh, sw, sh;
    {
        std::lock_guard<std::mutex> l(fLock);
        Log(f, std::string(call) + "(" + std::to_string(channel) + ")");
        uint32_t r;
        if (TakeFault(f, call, channel, r)) return DSP_NULL_HANDLE;
        if (!fam.Initialised) {
            Fail(fam, nullptr, kCodes[f].NotInitialised);
            return DSP_NULL_HANDLE;
        }
        if (channel < 0 || channel >= static_cast<int>(fam.Channels.size())) {
            Fail(fam, nullptr, kCodes[f].BadArgument);
            return DSP_NULL_HANDLE;
        }
        TChannel& ch = *fam.Channels[static_cast<size_t>(channel)];
        mw = ch.MainW, mh = ch.MainH, sw = ch.SecondW, sh = ch.SecondH;
    }
    // The stream loops are made outside the lock: a real encoder takes its time.
    auto mainLoop = Loop(mw, mh, channel);
    auto secondLoop = sw > 0 ? Loop(sw, sh, channel) : nullptr;
    std::lock_guard<std::mutex> l(fLock);
    if (!fam.Initialised || channel >= static_cast<int>(fam.Channels.size())) return DSP_NULL_HANDLE;
    TChannel& ch = *fam.Channels[static_cast<size_t>(channel)];
    ch.MainLoop = mainLoop;
    ch.SecondLoop = secondLoop;
    ch.Open = true;
    return kHandleBase[f] + channel;
}

uint32_t TSimBoardCore::ChannelClose(TSimFamily f, const char* call, int handle) {
    TFamily& fam = *fFamilies[f];
    std::lock_guard<std::recursive_mutex> d(fam.Deliver);
    std::lock_guard<std::mutex> l(fLock);
    Log(f, std::string(call) + "(" + std::to_string(handle) + ")");
    TChannel* ch = ByHandle(fam, handle);
    uint32_t r;
    if (TakeFault(f, call, ch ? ch->Number : -1, r)) return r;
    if (!ch) return Fail(fam, nullptr, kCodes[f].BadHandle);
    ch->Open = ch->Capturing = ch->Motion = ch->Preview = false;
    ch->Draw = nullptr;
    ch->DrawUser = nullptr;
    ch->Queue.clear();
    ch->Pending.clear();
    ch->HeaderSent = false;
    return 0;
}

uint32_t TSimBoardCore::ResetDSP(TSimFamily f, const char* call, int channel) {
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    Log(f, std::string(call) + "(" + std::to_string(channel) + ")");
    uint32_t r;
    if (TakeFault(f, call, channel, r)) return r;
    if (!fam.Initialised) return Fail(fam, nullptr, kCodes[f].NotInitialised);
    if (channel < 0 || channel >= static_cast<int>(fam.Channels.size())) return Fail(fam, nullptr, kCodes[f].BadArgument);
    return 0;
}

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

TSimBoardCore::TChannelCall TSimBoardCore::BeginChannelCall(TSimFamily f, const char* call, int handle,
                                                         const std::string& args) {
    TFamily& fam = *fFamilies[f];
    Log(f, std::string(call) + "(" + std::to_string(handle) + args + ")");
    TChannel* ch = ByHandle(fam, handle);
    uint32_t faultResult;
    if (TakeFault(f, call, ch ? ch->Number : -1, faultResult)) return {fam, nullptr, faultResult};
    if (!fam.Initialised) return {fam, nullptr, Fail(fam, nullptr, kCodes[f].NotInitialised)};
    if (!ch) return {fam, nullptr, Fail(fam, nullptr, kCodes[f].BadHandle)};
    return {fam, ch, 0};
}

uint32_t TSimBoardCore::GetBoardInfo(TSimFamily f, const char* call, int handle, uint32_t* type, uint8_t* info) {
    std::lock_guard<std::mutex> l(fLock);
    const TChannelCall target = BeginChannelCall(f, call, handle, std::string());
    if (!target.Channel) return target.Code;
    TChannel* ch = target.Channel;
    if (type) *type = ch->Type;
    if (info) {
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
    if (!words) return Fail(fam, ch, kCodes[f].BadArgument);
    uint32_t serial = 2166136261u;  // FNV-1a of the serial text; a numeric serial is its value
    const long long num = ParseNumber(ch->Serial, -1);
    if (num >= 0) serial = static_cast<uint32_t>(num);
    else
        for (unsigned char c : ch->Serial) serial = (serial ^ c) * 16777619u;
    words[0] = serial;
    words[1] = static_cast<uint32_t>(ch->Board);
    words[2] = 0x4A503030u;
    words[3] = words[2] ^ ch->Type;
    return 0;
}

uint32_t TSimBoardCore::GetCapability(TSimFamily f, const char* call, int handle, uint8_t* record) {
    std::lock_guard<std::mutex> l(fLock);
    const TChannelCall target = BeginChannelCall(f, call, handle, std::string());
    if (!target.Channel) return target.Code;
    TFamily& fam = target.Family;
    TChannel* ch = target.Channel;
    if (!record) return Fail(fam, ch, kCodes[f].BadArgument);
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
    for (int i = 0; i < 4; ++i)
        if (v[i] < kRanges[f][i].Min || v[i] > kRanges[f][i].Max) return Fail(fam, ch, kCodes[f].BadArgument);
    for (int i = 0; i < 4; ++i) ch->Values[i] = v[i];
    return 0;
}

uint32_t TSimBoardCore::SetVideoStandard(TSimFamily f, const char* call, int handle, int standard, int logged) {
    std::lock_guard<std::mutex> l(fLock);
    const TChannelCall target = BeginChannelCall(f, call, handle, ", " + std::to_string(logged));
    if (!target.Channel) return target.Code;
    TFamily& fam = target.Family;
    TChannel* ch = target.Channel;
    if (standard != 1 && standard != 2 && standard != 4) return Fail(fam, ch, kCodes[f].BadArgument);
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
    if (wnd == 0 || !rect || rect->right <= rect->left || rect->bottom <= rect->top)
        return Fail(fam, ch, kCodes[f].BadArgument);
    ch->Preview = true;
    ch->Window = wnd;
    ch->Rect = *rect;
    ch->PreviewOverlay = overlay;
    ch->PreviewFormat = format;
    ch->PreviewRate = rate;
    return 0;
}

uint32_t TSimBoardCore::StopPreview(TSimFamily f, const char* call, int handle) {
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
    if (on && !ch->Capturing) {
        ch->HeaderSent = false;  // each capture run begins with the stream header
        ch->Pending.clear();
        ch->Picture = 0;
    }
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

uint32_t TSimBoardCore::ReadStreamData(TSimFamily f, const char* call, int handle, void* buffer, uint32_t* size,
                                       uint32_t* type) {
    // Called once per packet: counted, not logged.
    std::lock_guard<std::mutex> l(fLock);
    TFamily& fam = *fFamilies[f];
    TChannel* ch = ByHandle(fam, handle);
    uint32_t r;
    if (TakeFault(f, call, ch ? ch->Number : -1, r)) {
        if (size) *size = 0;
        if (ch && !ch->Queue.empty()) ch->Queue.pop_front(), ++ch->Dropped;
        return r;
    }
    if (!fam.Initialised) return Fail(fam, nullptr, kCodes[f].NotInitialised);
    if (!ch) return Fail(fam, nullptr, kCodes[f].BadHandle);
    ++ch->StreamReads;
    if (!size || !type) return Fail(fam, ch, kCodes[f].BadArgument);
    const uint32_t capacity = *size;
    *size = 0;
    *type = 0;
    if (ch->Queue.empty()) return Fail(fam, ch, f == sfHighEasy ? 0xC0000203u : kCodes[f].BadArgument);
    TPacketRef p = std::move(ch->Queue.front());
    ch->Queue.pop_front();
    if (!buffer || p.Size > capacity) {
        // Never written past the caller's capacity: the packet is dropped.
        ++ch->Dropped;
        return Fail(fam, ch, kCodes[f].BufferTooSmall);
    }
    std::memcpy(buffer, p.Data, p.Size);
    *size = p.Size;
    *type = p.Type;
    return 0;
}

}  // namespace boards
