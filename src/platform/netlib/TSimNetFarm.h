// The simulated devices behind the three network libraries (dh_net, hk_net, NetSDK). One
// core holds the device farm (devices by address text and port; no sockets are opened), the
// state each library keeps (set-up, connect time, log-ins, real plays and their callbacks),
// the faults a test injects, and a log of the calls made.
//
// Configuration. The running station reads the scenario file "Ini\netdevices.ini" of the
// program folder at the first library call. The file holds device accounts, so it is read
// only when no one but its owner may read it (mode 0600); a missing file gives an empty farm.
//
//   [General]
//   RealTime=1                 ; 1: the libraries stream on their own threads at 25 frames a
//                              ; second; 0: only Step of the control API delivers
//   [Office]                   ; one section per device, any name but General
//   Family=3                   ; 1 first family (dh_net), 2 second (hk_net), 3 third (NetSDK)
//   Address=127.0.0.2          ; the address text the station connects to
//   Port=34567
//   Type=1                     ; device type code
//   Serial=BH0001              ; serial number ("" for none)
//   Mac=00:12:34:56:78:9A
//   Channels=4                 ; video channels
//   Audio=4                    ; audio channels (channels below it send audio packets)
//   AlarmIn=4
//   AlarmOut=1
//   IPChannels=0               ; further IP channels of a hybrid recorder
//   Firmware=V2.621.0          ; software version text
//   ClockOffset=0              ; device clock minus the PC clock, in seconds
//   User0=admin                ; accounts User<n> / Password<n>, numbered from 0
//   Password0=secret
//   Main=704x576               ; every channel's main stream: a test-pattern resolution ...
//   Sub=352x288                ; ... and its second stream
//   Main1=Media\door.mp4       ; channel 1's main stream from a media file (H.264 in raw
//                              ; Annex-B or MP4), relative to the program folder
//   WideTitles=0               ; first two families: titles in 16-bit characters
//   RecordHours=0              ; record files of every channel back from now (0: none) ...
//   RecordFile=600             ; ... each this many seconds long ...
//   RecordGap=0                ; ... with this many seconds between two files ...
//   RecordKinds=1              ; ... their kinds in turn (numbers separated by commas)
//
// Numbers are decimal, "$hex" or "0xhex". Tests use the control API instead: Reset, then
// Configure, faults, and the step mode (Step) on the library thread.
//
// Threads. Every library call may come from any thread. Each library calls back on its own
// thread, in order, as a vendor library would; no exception leaves the library through a
// callback. Once a stop, callback removal, log-out or clean-up has returned, nothing it
// removed calls back; called inside a callback it returns without waiting. A callback must
// not wait for a thread that is itself inside a library call.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace video {
struct TH264Packet;
}

namespace netlib {

// The three families, numbered as a device record's family ("Type").
enum class TSimNetFamily : int { Dahua = 1, HikVision = 2, Brimholt = 3 };

// Kinds of the simulated devices' record files: the record-mode bits each family turns into
// its own file type ("RecordKinds" of the scenario).
constexpr uint8_t kSimKindAlarm = 0x01;
constexpr uint8_t kSimKindMotion = 0x02;
constexpr uint8_t kSimKindAlarmMotion = kSimKindAlarm | kSimKindMotion;
constexpr uint8_t kSimKindContinuous = 0x10;
constexpr uint8_t kSimKindManual = 0x20;
constexpr int kNetFamilyCount = 3;
inline int FamilyIndex(TSimNetFamily f) { return static_cast<int>(f) - 1; }

// One stream of a channel: a test-pattern resolution, or a media file when named.
struct TSimNetStream {
    int Width = 352;
    int Height = 288;
    std::string MediaFile;
};

struct TSimNetAccount {
    std::string User;
    std::string Password;
};

struct TSimNetDeviceConfig {
    TSimNetFamily Family = TSimNetFamily::Brimholt;
    std::string Address;
    int Port = 0;
    int32_t Type = 1;
    std::string Serial;
    std::string Mac;
    int Channels = 4;
    int Audio = 0;
    int AlarmIn = 0;
    int AlarmOut = 0;
    int IPChannels = 0;
    std::string Firmware = "V2.621.0";
    std::string BuildTime = "2012-05-14";  // software build date (yyyy-mm-dd)
    int32_t ClockOffset = 0;  // seconds
    std::vector<TSimNetAccount> Accounts{{"admin", "admin"}};
    TSimNetStream Main{704, 576, {}};
    TSimNetStream Sub{352, 288, {}};
    std::map<int, TSimNetStream> MainOf, SubOf;  // per-channel streams instead of Main / Sub
    struct TDisk {
        uint32_t TotalMB = 0, FreeMB = 0;
        bool Active = true;
    };
    std::vector<TDisk> Disks{{1000000, 400000, true}};
    // Second family's zone block: daylight saving, its shift in minutes, and its start and
    // end points (month, week number, weekday, hour, minute).
    bool Daylight = false;
    int32_t DaylightShift = 60;
    std::array<int32_t, 5> DaylightStart{2, 4, 0, 3, 0};
    std::array<int32_t, 5> DaylightEnd{10, 4, 0, 4, 0};
    // First two families: channel titles stored in 16-bit characters (else 8-bit).
    bool WideTitles = false;
    // The record files of every channel (TSimNetView.h); Hours 0: none.
    struct TRecordPlan {
        int Hours = 0;
        int FileSeconds = 600;
        int GapSeconds = 0;
        std::vector<uint8_t> Kinds{kSimKindAlarm};
    };
    TRecordPlan Records;
};

// Faults of one device, each with the calls it affects.
struct TSimNetDeviceFaults {
    // Log-in, log-out, real play and key-frame requests wait for the connect time and fail
    // with the family's timeout; running streams stop delivering.
    bool Silent = false;
    // Log-ins fail with LoginError (0: the family's wrong-password code): -1 every one,
    // n > 0 the next n.
    int LoginFailures = 0;
    int32_t LoginError = 0;
    // Every call on the device answers after this many milliseconds.
    int SlowMs = 0;
    // Seconds added to the device time of the frame records.
    int32_t ClockSkew = 0;
    // Channels (bit n) whose streams deliver nothing while the connection stays.
    uint32_t FrozenChannels = 0;
    // Channels whose key frames carry the sequence but not the picture parameter set.
    uint32_t NoPPSChannels = 0;
    // First two families: added to the picture values the device stores from a
    // configuration write (so they read back differently).
    int ValueSkew = 0;
};

// A call that fails: the next Times calls (-1: every call) of entry point Call answer the
// family's failure and set Error as the last error.
struct TSimNetCallFault {
    TSimNetFamily Family = TSimNetFamily::Brimholt;
    std::string Call;
    int32_t Error = 0;
    int Times = -1;
};

// Callbacks as the libraries take them.
using TSimDisconnectCallback = void (*)(int32_t login, char* address, int32_t port, intptr_t user);
struct TSimFrame {
    int32_t PacketType = 0;
    const uint8_t* Data = nullptr;
    uint32_t Size = 0;
    int32_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    uint32_t TimeStamp = 0;
};
// Alarm and motion message callback: login handle, message bytes, length, user value.
using TSimMessageCallback = int32_t (*)(int32_t login, char* message, uint32_t length, intptr_t user);
// An alarm message: channel, event (1 alarm input, 4 to 6 motion), status (0 begins), and the
// device time it carries (any values: a device may send an impossible one).
struct TSimAlarm {
    int32_t Channel = 0;
    int32_t Event = 1;
    int32_t Status = 0;
    int32_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    bool DeviceTime = true;  // true: the device's clock instead of the fields
};
constexpr size_t kSimAlarmMessageSize = 44;  // three 32-bit values and a 32-byte system time

// The family's real-data callback behind a thunk that builds its frame record.
using TSimFrameSink = int32_t (*)(void* callback, int32_t handle, const TSimFrame& frame, intptr_t user);

class TSimNetFarm {
public:
    static TSimNetFarm& Instance();
    ~TSimNetFarm();

    // --- control API -------------------------------------------------------------------------
    // Cleans every library up, stops the library threads, clears devices, faults, the log and
    // the counters; step mode; the scenario file is not read any more.
    void Reset();
    // Adds or replaces the device at Config's address and port.
    void Configure(const TSimNetDeviceConfig& config);
    void RemoveDevice(const std::string& address, int port);
    // Reads a scenario file (format above); false when it cannot be read or may be read by
    // others.
    bool LoadScenario(const std::string& fileName);
    void SetRealTime(bool on);
    bool RealTime() const;
    // The version the family's version call answers.
    void SetVersion(TSimNetFamily f, uint32_t version);
    static uint32_t DefaultVersion(TSimNetFamily f);

    void SetFaults(const std::string& address, int port, const TSimNetDeviceFaults& faults);
    TSimNetDeviceFaults Faults(const std::string& address, int port) const;
    void FailCall(const TSimNetCallFault& fault);
    void ClearFaults();
    // Drops every connection of the device: the first and third family call their
    // disconnect callback once per log-in on the library thread; later calls on those
    // log-ins fail with the family's network error. New log-ins succeed.
    void Drop(const std::string& address, int port);
    // Sends an alarm message of the device to every log-in that subscribed to its alarms
    // (third family), on the library thread.
    void RaiseAlarm(const std::string& address, int port, const TSimAlarm& alarm);

    // The device's configuration block of a command (third family: NetSDK.h; channel -1
    // for the blocks of every channel), as the device holds it now; empty for an unknown
    // device or command. SetDeviceBlock replaces it (a test's own titles or colours).
    std::vector<uint8_t> DeviceBlock(const std::string& address, int port, int32_t command, int32_t channel = -1);
    void SetDeviceBlock(const std::string& address, int port, int32_t command, int32_t channel,
                        const std::vector<uint8_t>& block);

    // Step mode: N stream ticks (each open real play delivers its next frame and, on a
    // channel with audio, an audio packet) on the family's library thread; returns when
    // they are delivered. Also waits for the callbacks queued before it.
    void Step(TSimNetFamily f, int n);

    // Call log: "Name(arg, ...)" per call, in order; user names and passwords read "***".
    std::vector<std::string> Calls(TSimNetFamily f) const;
    void ClearCalls();

    // State for tests.
    bool Initialised(TSimNetFamily f) const;
    int32_t ConnectWait(TSimNetFamily f) const;
    int LoginCount(TSimNetFamily f) const;
    int RealPlayCount(TSimNetFamily f) const;
    uint64_t FramesDelivered(TSimNetFamily f) const;
    uint64_t CallbackExceptions() const;
    // Whether the calling thread is the family's library thread.
    bool OnLibraryThread(TSimNetFamily f) const;

    // --- library side (called by the three APIs) ------------------------------------------------
    int32_t NullHandle(TSimNetFamily f) const { return f == TSimNetFamily::HikVision ? -1 : 0; }
    int32_t LastError(TSimNetFamily f) const;
    bool Init(TSimNetFamily f, const char* call, TSimDisconnectCallback cb, intptr_t user);
    void Cleanup(TSimNetFamily f, const char* call);
    uint32_t Version(TSimNetFamily f, const char* call);
    void SetConnectTime(TSimNetFamily f, const char* call, int32_t waitMs, int32_t tries);
    bool SetShowMode(TSimNetFamily f, const char* call, uint32_t mode, uint32_t key);
    // Fills the family's device-information block (InfoSize bytes) on success; on failure
    // *LoginError (when given) takes the family's log-in error code.
    int32_t Login(TSimNetFamily f, const char* call, const char* address, uint16_t port, const char* user,
                  const char* password, uint8_t* info, int infoSize, int32_t* loginError);
    bool Logout(TSimNetFamily f, const char* call, int32_t login);
    int32_t RealPlay(TSimNetFamily f, const char* call, int32_t login, int32_t channel, int32_t stream);
    bool StopRealPlay(TSimNetFamily f, const char* call, int32_t handle);
    bool SetFrameCallback(TSimNetFamily f, const char* call, int32_t handle, TSimFrameSink sink, void* callback,
                          intptr_t user);
    bool DelFrameCallback(TSimNetFamily f, const char* call, int32_t handle, void* callback, intptr_t user);
    bool MakeKeyFrame(TSimNetFamily f, const char* call, int32_t login, int32_t channel, int32_t stream);
    // A configuration block of the device (third family: the requests of NetSDK.h; the first
    // two families' device blocks: TSimNetDeviceInfo.h).
    bool GetConfig(TSimNetFamily f, const char* call, int32_t login, int32_t command, int32_t channel, uint8_t* out,
                   int32_t size, int32_t* returned);
    // Sets the device clock from year, month, day, (weekday,) hour, minute, second.
    bool SetDeviceTime(TSimNetFamily f, const char* call, int32_t login, const uint8_t* block);
    // Writes a configuration block of the device (third family).
    bool SetConfig(TSimNetFamily f, const char* call, int32_t login, int32_t command, int32_t channel,
                   const uint8_t* in, int32_t size);
    // Pan-tilt-zoom of a channel: the command and its values as the call log shows them.
    bool PTZ(TSimNetFamily f, const char* call, int32_t login, int32_t channel, int32_t command,
             const std::vector<int32_t>& values);
    bool SetMessageCallback(TSimNetFamily f, const char* call, TSimMessageCallback cb, intptr_t user);
    bool AlarmChannel(TSimNetFamily f, const char* call, int32_t login, bool on);

    // --- for the pictures and records (TSimNetView.h) -----------------------------------------
    // Logs Text as the call, takes a call fault, finds the live log-in's device and contacts
    // it (slowness, silence): false with the family's last error set. Config, Faults and Key
    // (when given) take the device's.
    bool ContactLogin(TSimNetFamily f, const char* call, const std::string& text, int32_t login,
                      TSimNetDeviceConfig* config = nullptr, TSimNetDeviceFaults* faults = nullptr,
                      std::string* key = nullptr);
    // The device of a log-in without contacting it; false when the log-in is gone or dropped
    // (Dropped tells which; the outputs are filled for a dropped log-in).
    bool PeekLogin(TSimNetFamily f, int32_t login, TSimNetDeviceConfig* config, TSimNetDeviceFaults* faults,
                   std::string* key, bool* dropped = nullptr) const;
    // A dropped log-in works again (the second family's library reconnects by itself).
    void RestoreLogin(TSimNetFamily f, int32_t login);
    bool DeviceConfig(const std::string& address, int port, TSimNetDeviceConfig& config) const;
    // Logs a call; sets the last error and answers the family's null handle.
    void LogCall(TSimNetFamily f, std::string text);
    int32_t SetError(TSimNetFamily f, int32_t error);
    // The family's codes for a handle it does not know, a wrong argument, a missing channel.
    int32_t BadHandleCode(TSimNetFamily f) const;
    int32_t BadArgumentCode(TSimNetFamily f) const;
    int32_t NoChannelCode(TSimNetFamily f) const;

private:
    TSimNetFarm();
    struct TDevice;
    struct TLogin;
    struct TPlay;
    struct TFamily;
    struct TDelivery;
    class TLibraryThread;
    using TLoop = std::vector<video::TH264Packet>;

    void EnsureConfigured();
    void Log(TFamily& fam, std::string text);
    int32_t Fail(TSimNetFamily f, int32_t error);
    bool TakeCallFault(TSimNetFamily f, const char* call, int32_t& error);
    TDevice* FindDevice(const std::string& address, int port);
    // The device of a live log-in, or the error to fail with (no log-in, dropped).
    TDevice* DeviceOfLogin(TFamily& fam, int32_t login, int32_t& error);
    // Waits out the device's slowness or silence (without the lock); false when silent.
    bool ContactDevice(std::unique_lock<std::mutex>& l, TSimNetFamily f, const std::string& key);
    // The device a call on a log-in reaches: a planned fault, a log-in that is not live and a
    // silent device each fail the call (the last error set) and answer null.
    TDevice* ReachDevice(std::unique_lock<std::mutex>& l, TSimNetFamily f, const char* call, int32_t login);
    // The device's block of a command, made from its configuration at the first use.
    std::vector<uint8_t>* Block(TDevice& d, int32_t command, int32_t channel);
    void FillDeviceInfo(const TDevice& d, uint8_t* info, int infoSize) const;
    std::shared_ptr<const TLoop> LoopFor(const TDevice& d, int channel, int stream, bool noPPS);
    void Tick(TFamily& fam);
    void Post(TFamily& fam, std::function<void()> task);
    void WaitDeliveries(std::unique_lock<std::mutex>& l, TFamily& fam);
    void StopThreads();
    void StartThreadIfDue(TFamily& fam);

    mutable std::mutex fLock;  // the whole farm; never held during a callback
    std::condition_variable fIdle;
    std::unique_ptr<TFamily> fFamilies[kNetFamilyCount];
    std::map<std::string, std::unique_ptr<TDevice>> fDevices;  // by "address:port"
    std::vector<TSimNetCallFault> fCallFaults;
    std::mutex fLoopLock;  // fLoops; taken after fLock or alone
    std::map<std::string, std::shared_ptr<const TLoop>> fLoops;
    bool fConfigured = false;
    bool fRealTime = false;
    uint64_t fCallbackExceptions = 0;

    friend class TLibraryThread;
};

inline TSimNetFarm& SimNet() { return TSimNetFarm::Instance(); }

}  // namespace netlib
