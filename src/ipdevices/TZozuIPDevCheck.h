// The periodic IP-device health check. Driven by the main timer, it checks the devices of the
// device table whose record asks for it, one at a time in a slow round robin: a temporary
// device object of the record's family logs in on its own worker thread (command 3) and tests
// the connection, the device clock, the disks and the recordings of the device archive. Up to
// four operation results (ok, warning, error) go into the device's protocol section of the
// ini file "Zozu\ipdevchk.log", and the station-wide totals of its [Param] section count the
// checks that found something.
//
// Threads. The timer step, the dialog and the start of a check run on the main thread; the
// check itself, with its results and the finishing step that records them, runs on the
// temporary device's worker thread, which logs the device out before it records. The main
// thread frees the temporary device at its next timer step (or the next start): a device is
// never freed by its own thread. The running check keeps its own protocol record, apart from
// the one the dialog browses, and every access to the file, the totals and the protocols is
// made under one lock (a leaf: nothing else is taken while it is held).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ipdevices/TIPEnvironment.h"
#include "platform/rtl/TDateTime.h"
#include "platform/rtl/TMemIniFile.h"

class TIPD_Abstract;
class TIPDeviceThread;
struct TIPDevThreadModeResult;

// Result codes of an operation.
constexpr int32_t IPCHK_RES_NONE = 0;
constexpr int32_t IPCHK_RES_OK = 1;
constexpr int32_t IPCHK_RES_WARNING = 2;
constexpr int32_t IPCHK_RES_ERROR = 3;
// Operations one check records at most.
constexpr int32_t IPCHK_MAX_OPERATIONS = 4;
// The name that finishes a check as off line (a one-character text #0).
inline const std::string kIPCheckOffline(1, '\0');

struct TIPDevProtocol {
    std::string Name;
    rtl::TDateTime DateTime = 0;      // of the last result
    rtl::TDateTime DateTimeArch = 0;  // up to which the archive was checked
    bool OnLine = false;
    int32_t CountOk = 0;
    int32_t CountErr = 0;
    int32_t CountWar = 0;
    std::string InfoErr;  // comma-separated info markers
    std::string InfoWar;
    int32_t OperCount = 0;
    std::array<std::string, IPCHK_MAX_OPERATIONS> Oper;
    bool operator==(const TIPDevProtocol&) const = default;
};

// One operation as the dialog shows it.
struct TIPDevOperation {
    int32_t Code = IPCHK_RES_NONE;
    std::string Type, Result, Action, Comment;
};

class TZozuIPDevCheck {
public:
    // Opens "Zozu\ipdevchk.log" of the program folder and reads [Param]; a file that did not
    // exist gets its [Param] written at once.
    TZozuIPDevCheck();
    // Ends a running check (its thread joined), saves the file.
    ~TZozuIPDevCheck();
    TZozuIPDevCheck(const TZozuIPDevCheck&) = delete;
    TZozuIPDevCheck& operator=(const TZozuIPDevCheck&) = delete;

    const std::string& FileName() const { return fFileName; }

    // --- [Param] ---
    void LoadParams();
    void SaveParams();
    void ResetTotals();
    int32_t Count() const;
    int32_t InxChk() const;
    int32_t ResChk() const;
    int32_t ResWar() const;
    int32_t ResErr() const;

    // --- device sections (the current protocol: the one the dialog works on) ---
    int32_t FindDevice(const std::string& Name) const;
    int32_t AddDevice(const std::string& Name);
    bool LoadDevice(int32_t N);
    bool DeleteDevice(int32_t N);
    void ClearDeviceResult();
    bool SaveDevice();
    // Kind 2 warning or 3 error.
    void AddInfo(int32_t Kind, const std::string& Marker);
    void ClearOperations();
    // Index -1 asks for a new slot; the slot used comes back (0 to 3). False without a current
    // protocol, for an index that is not in use, and for a fifth operation.
    bool SetOperation(int32_t& Index, int32_t Code, const std::string& Type, const std::string& Action,
                      const std::string& Comment);
    bool GetOperation(int32_t Index, TIPDevOperation& Op) const;
    int32_t CurrentSection() const;
    TIPDevProtocol Protocol() const;

    // Each "[key]" replaced by the language text "idpm<key>" of "DlgCheckDevice", or by the
    // key when there is none.
    static std::string LocalizeMarkers(const std::string& Text);
    // The language text of a result code.
    static std::string ResultText(int32_t Code);

    // A non-empty name other than kIPCheckOffline starts a check of the device of that name
    // (main thread; nothing while one runs or when no record with the name takes part).
    // Raises "Can't create IP device unknown type" or "Can't resume Device creation Thread".
    // An empty name or kIPCheckOffline finishes the running check as on or off line.
    void CheckDevice(const std::string& Name);
    // The timer step (main thread): frees a finished check's device, then once every Period
    // calls chooses the next due device and starts its check. True when a check started.
    // Nothing raised by a start leaves it (it is traced).
    bool CheckTick(int32_t Period);
    // The name of the device being checked, empty when none.
    std::string CheckingName() const;
    bool Checking() const { return !CheckingName().empty(); }
    // Ends a running check at once (its device's thread told to end and joined) and frees
    // the temporary device (main thread).
    void EndCheck();
    // The temporary device of the running or last check (main thread; tests).
    TIPD_Abstract* TempDevice() const { return fDevice.get(); }
    int32_t TickCounter() const { return fTick; }

private:
    void ReadParamsLocked();
    void WriteParamsLocked();
    bool LoadSection(int32_t N, TIPDevProtocol& P) const;
    void WriteSection(int32_t N, const TIPDevProtocol& P);
    static bool AddOperation(TIPDevProtocol& P, int32_t& Index, int32_t Code, const std::string& Type,
                             const std::string& Action, const std::string& Comment);
    static void AddInfoTo(TIPDevProtocol& P, int32_t Kind, const std::string& Marker);
    int32_t NewSectionLocked(const std::string& Name);
    void StartCheck(const std::string& Name);
    void FinishCheck(bool OnLine);
    void RunCheck(TIPD_Abstract& Device, TIPDeviceThread& Thread, TIPDevThreadModeResult& Result);
    void FreeFinishedDevice();

    mutable std::recursive_mutex fLock;  // everything below but fDevice and fTick
    std::string fFileName;
    rtl::TMemIniFile fFile;
    int32_t fCount = 0;
    int32_t fInxChk = -1;
    int32_t fResChk = 0;
    int32_t fResWar = 0;
    int32_t fResErr = 0;
    int32_t fSection = -1;
    TIPDevProtocol fProt;
    TIPDevProtocol fCopy;
    std::string fCheckName;
    // The running check: its section, its protocol and the copy it compares with, the
    // settings it runs with.
    int32_t fCheckSection = -1;
    TIPDevProtocol fCheckProt;
    TIPDevProtocol fCheckCopy;
    TIPDevCheckParams fParams;

    std::unique_ptr<TIPD_Abstract> fDevice;  // main thread
    std::atomic<bool> fFinished{false};      // the check run recorded its results
    int32_t fTick = 0;                       // main thread
};
