// The simulated capture boards behind the four driver libraries (he_dsp, hw_dsp, hk_dsp,
// jp_Dfrm_dsp). One core holds, per family, the boards and their channels, versions,
// serials and capability records, the channel state the library calls change, the stream
// each capturing channel produces, and a log of the calls made.
//
// Configuration. The running station reads the scenario file "Ini\boards.ini" of the
// program folder at the first library call (a missing file gives the built-in defaults:
// one board of four channels per family with the versions the station expects):
//
//   [General]
//   RealTime=1                 ; 1: the libraries stream on their own threads at 25 pictures
//                              ; a second; 0: only Step* of the control API delivers
//   [HighEasy]                 ; also [Jinpeng], [Hawell], [Hikvision]
//   Installed=1                ; 0: the library finds no boards (InitDSPs answers 0)
//   Version=20060606           ; result of the version call (Hikvision: its result code)
//   VersionInfo=20060606,1,0,0,0,0   ; the six words of the version record
//   Boards=1
//   [HighEasy.Board0]          ; one section per board, numbered from 0
//   Type=5                     ; board type reported by the board information call
//   Serial=HE0001              ; serial (board information record / Jinpeng serial words)
//   Channels=4
//   Capability=1,1,0,0         ; the four bytes of the capability record
//
// Numbers are decimal, "$hex" or "0xhex". Tests use the control API instead: Reset, then
// Configure, faults (InjectFault, FailChannelOpen), read-back skew, motion cells, and the
// step mode (StepPictures, StepPackets) on the caller's thread.
//
// Threads. Every library call may come from any thread. Callbacks run on the family's
// library thread (real-time mode) or on the thread that calls Step*; no exception leaves
// the library through a callback. Once an unregistering call, ChannelClose,
// StopRegisterDrawFun or DeInitDSPs has returned, no callback of what it removed runs.
// A callback must not wait for a thread that is itself inside a library call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/boards/BoardTypes.h"
#include "platform/boards/TSimBoardMedia.h"

namespace boards {

enum TSimFamily : int { sfHighEasy = 0, sfJinpeng = 1, sfHawell = 2, sfHikvision = 3 };
constexpr int kSimFamilyCount = 4;

// Video standards as the core keeps them (the HighEasy and Hikvision codes).
constexpr int kSimNTSC = 1;
constexpr int kSimPAL = 2;
constexpr int kSimSECAM = 4;

struct TSimBoardConfig {
    uint32_t Type = 0;
    std::string Serial;
    int Channels = 4;
    std::array<uint8_t, DSP_CAPABILITY_BYTES> Capability{1, 1, 0, 0};
};

struct TSimFamilyConfig {
    bool Installed = true;
    uint32_t Version = 0;
    std::array<uint32_t, DSP_VERSION_WORDS> VersionInfo{};
    std::vector<TSimBoardConfig> Boards;
};

// A call that fails: the next Times calls of entry point Call (for driver channel Channel,
// or any channel when -1) answer Result (calls that answer a handle answer the null handle,
// calls that answer a count answer Result as the count) and set the last-error pair.
struct TSimFault {
    TSimFamily Family = sfHighEasy;
    std::string Call;
    int Channel = -1;
    uint32_t Result = 1;
    uint32_t Error1 = 0;
    uint32_t Error2 = 0;
    int Times = -1;  // -1: every call
};

// Packet types as the families deliver them.
struct TSimPacketTypes {
    uint32_t Header, SecondHeader, MainKey, MainPicture, SecondKey, SecondPicture, Audio, Motion;
};

// The error codes the core itself answers, per family.
struct TSimFamilyCodes {
    uint32_t NotInitialised, BadHandle, BadArgument, BufferTooSmall;
};

class TSimBoardCore {
public:
    static TSimBoardCore& Instance();

    // --- control API -----------------------------------------------------------------
    // Shuts every family down, clears the log, faults, motion, skews and counters, sets the
    // built-in default configuration, the step mode and the lightweight test payload and
    // preview (synthetic packets, recording sink). The core starts instead with the H.264
    // test pattern and the video surfaces (TSimVideoMedia.h).
    void Reset();
    static TSimFamilyConfig DefaultConfig(TSimFamily f);
    void Configure(TSimFamily f, const TSimFamilyConfig& cfg);
    TSimFamilyConfig Config(TSimFamily f) const;
    // Reads a scenario file (format above); false when it cannot be read.
    bool LoadScenario(const std::string& fileName);
    void SetRealTime(bool on);
    bool RealTime() const;
    void SetPayloadSource(std::shared_ptr<ISimPayloadSource> src);
    void SetPreviewSink(std::shared_ptr<ISimPreviewSink> sink);
    std::shared_ptr<ISimPreviewSink> PreviewSink() const;

    void InjectFault(const TSimFault& fault);
    void FailChannelOpen(TSimFamily f, int channel, uint32_t error1 = 0, uint32_t error2 = 0);
    void ClearFaults();
    // Picture values read back differ from those written by these amounts.
    void SetReadBackSkew(TSimFamily f, int channel, int brightness, int contrast, int saturation, int hue);
    // Motion cell value of the next motion packets (HighEasy: the 16-bit value; Hawell and
    // Hikvision: any non-zero value sets the cell's bit).
    void SetMotionCell(TSimFamily f, int channel, int column, int row, uint16_t value);
    void ClearMotion(TSimFamily f, int channel);
    // Raw bytes of the next motion packets instead of the cells (empty: back to the cells).
    void SetMotionPacket(TSimFamily f, int channel, std::vector<uint8_t> bytes);

    // Step mode: one picture tick (previews paint, capturing channels deliver their picture's
    // packets) N times, or N packets of one channel's stream, on the caller's thread.
    void StepPictures(TSimFamily f, int n);
    void StepPackets(TSimFamily f, int channel, int n);

    // Call log: "Name(arg, ...)" per call, in order.
    std::vector<std::string> Calls(TSimFamily f) const;
    void ClearCalls();

    struct TChannelInfo {
        bool Exists = false, Open = false, Capturing = false, Motion = false, Preview = false;
        int Handle = DSP_NULL_HANDLE;
        int Standard = 0, Language = 0;
        int Brightness = 0, Contrast = 0, Saturation = 0, Hue = 0;
        DSP_HWND Window = 0;
        DSP_RECT Rect{};
        int PreviewOverlay = 0, PreviewFormat = 0, PreviewRate = 0;
        uint64_t Pictures = 0;      // stream pictures produced
        uint64_t Packets = 0;       // packets produced
        uint64_t Paints = 0;        // preview paints
        uint64_t Dropped = 0;       // packets nobody took (no callback, full queue, too large)
        uint64_t StreamReads = 0;   // read calls of the pulling family
        size_t Queued = 0;          // packets waiting to be read
        int MainWidth = 0, MainHeight = 0, SecondWidth = 0, SecondHeight = 0;
    };
    TChannelInfo Channel(TSimFamily f, int channel) const;
    uint32_t OverlayColorKey(TSimFamily f) const;
    int PreviewOverlayMode(TSimFamily f) const;
    int DefaultStandard(TSimFamily f) const;
    uint64_t CallbackExceptions() const { return fCallbackExceptions.load(); }
    static const TSimPacketTypes& PacketTypes(TSimFamily f);
    static const TSimFamilyCodes& Codes(TSimFamily f);
    static uint32_t MotionPacketSize(TSimFamily f);  // 0: the family sends none

    // --- library side (called by the four APIs) -------------------------------------------
    int InitDSPs(TSimFamily f, const char* call);
    void DeInitDSPs(TSimFamily f, const char* call);
    uint32_t GetSDKVersion(TSimFamily f, const char* call, uint32_t* record);
    int TotalDSPs(TSimFamily f, const char* call);
    int TotalOpenChannels(TSimFamily f, const char* call);
    uint32_t SetOverlayColorKey(TSimFamily f, const char* call, uint32_t key);
    uint32_t SetPreviewOverlayMode(TSimFamily f, const char* call, int on);
    uint32_t SetDefaultStandard(TSimFamily f, const char* call, int standard);
    uint32_t RegisterReadCallback(TSimFamily f, const char* call, DSP_STREAM_READ_CALLBACK cb, void* ctx);
    uint32_t RegisterDirectCallback(TSimFamily f, const char* call, DSP_STREAM_DIRECT_READ_CALLBACK cb, void* ctx);
    uint32_t RegisterDraw(TSimFamily f, const char* call, int channel, DSP_DRAW_CALLBACK cb, void* user);
    uint32_t StopDraw(TSimFamily f, const char* call, int channel);
    int ChannelOpen(TSimFamily f, const char* call, int channel);
    uint32_t ChannelClose(TSimFamily f, const char* call, int handle);
    uint32_t ResetDSP(TSimFamily f, const char* call, int channel);
    uint32_t GetLastError(TSimFamily f, const char* call, int handle, uint32_t* e1, uint32_t* e2);
    uint32_t GetBoardInfo(TSimFamily f, const char* call, int handle, uint32_t* type, uint8_t* info);
    uint32_t GetJPSerial(const char* call, int handle, uint32_t* words);
    uint32_t GetCapability(TSimFamily f, const char* call, int handle, uint8_t* record);
    // Standard in the core's codes (1 NTSC, 2 PAL, 4); the APIs convert.
    uint32_t GetVideoPara(TSimFamily f, const char* call, int handle, int* standard, int* b, int* c, int* s, int* h);
    uint32_t SetVideoPara(TSimFamily f, const char* call, int handle, int b, int c, int s, int h);
    uint32_t SetVideoStandard(TSimFamily f, const char* call, int handle, int standard, int logged);
    uint32_t SetLanguage(TSimFamily f, const char* call, int handle, int language);
    uint32_t StartPreview(TSimFamily f, const char* call, int handle, DSP_HWND wnd, const DSP_RECT* rect, int overlay,
                          int format, int rate);
    uint32_t StopPreview(TSimFamily f, const char* call, int handle);
    uint32_t SetCapture(TSimFamily f, const char* call, int handle, bool on);
    uint32_t SetMotionDetection(TSimFamily f, const char* call, int handle, bool on);
    uint32_t ReadStreamData(TSimFamily f, const char* call, int handle, void* buffer, uint32_t* size, uint32_t* type);

    ~TSimBoardCore();

private:
    TSimBoardCore();
    struct TChannel;
    struct TFamily;
    class TLibraryThread;
    struct TPacketRef {
        uint32_t Type = 0;
        const uint8_t* Data = nullptr;
        uint32_t Size = 0;
        std::shared_ptr<const TSimStreamLoop> Keep;  // keeps Data alive
        std::vector<uint8_t> Own;                    // motion packets own their bytes
    };

    void EnsureConfigured();
    void Log(TSimFamily f, std::string text);
    bool TakeFault(TSimFamily f, const char* call, int channel, uint32_t& result);
    void SetError(TFamily& fam, TChannel* ch, uint32_t e1, uint32_t e2);
    TChannel* ByHandle(TFamily& fam, int handle);
    uint32_t Fail(TFamily& fam, TChannel* ch, uint32_t code);
    // A call on one channel: logs it, then gives the channel, or no channel and the code the
    // call answers with (a planned fault, the library not initialised, an unknown handle).
    // fLock must be held.
    struct TChannelCall {
        TFamily& Family;
        TChannel* Channel;
        uint32_t Code;
    };
    TChannelCall BeginChannelCall(TSimFamily f, const char* call, int handle, const std::string& args);
    void BuildChannels(TSimFamily f);
    void NextPacket(TFamily& fam, TChannel& ch, TPacketRef& out);
    void DeliverPacket(TFamily& fam, TChannel& ch, TPacketRef&& p);
    void Tick(TSimFamily f);
    void StopThread(TSimFamily f);
    void StartThreadIfDue(TSimFamily f);
    void PaintPreview(TFamily& fam, TChannel& ch);
    std::shared_ptr<const TSimStreamLoop> Loop(int w, int h, int channel);

    mutable std::mutex fLock;  // state of all families; never held during a callback
    std::unique_ptr<TFamily> fFamilies[kSimFamilyCount];
    bool fConfigured = false;
    bool fRealTime = false;
    std::shared_ptr<ISimPayloadSource> fPayload;
    std::shared_ptr<ISimPreviewSink> fPreview;
    std::map<std::tuple<int, int, int>, std::shared_ptr<const TSimStreamLoop>> fLoops;
    std::vector<TSimFault> fFaults;
    std::atomic<uint64_t> fCallbackExceptions{0};

    friend class TLibraryThread;
};

inline TSimBoardCore& SimBoards() { return TSimBoardCore::Instance(); }

}  // namespace boards
