// The device table of the IP devices: up to 255 device records (stored, and an edit copy for
// the system setup), loaded from and saved to the settings, and the device objects that are
// connected. The start-up connection connects every auto-linked device on its worker thread,
// shows their progress on the start window and moves their channels into the channel list;
// temporary connections add the other used channels of a device on demand (main thread),
// from the first temporary device and channel on; the check timer reconnects lost devices
// and keeps device clocks in step. Every operation runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TIPDeviceRecord.h"

class QTimer;
class TVACIP_Abstract;

// The connect window's tree of temporary connections, as the device table fills it.
class IIPDeviceTree {
public:
    virtual ~IIPDeviceTree() = default;
    virtual void Clear() = 0;
    // Adds a node below Parent (-1: a root) with its picture (also the selected picture);
    // the answer is the node's id.
    virtual int AddNode(int Parent, const std::string& Text, int Image) = 0;
};

// Pictures of the tree: a device, a channel connected at start-up, a temporary channel.
constexpr int IPTREE_IMAGE_DEVICE = 18;
constexpr int IPTREE_IMAGE_STARTUP_CHANNEL = 5;
constexpr int IPTREE_IMAGE_TEMP_CHANNEL = 0;
// Places the channel list holds at most.
constexpr int32_t MaxChannelListCount = 255;

class TIPDevice_List {
public:
    TIPDevice_List();
    ~TIPDevice_List();
    TIPDevice_List(const TIPDevice_List&) = delete;
    TIPDevice_List& operator=(const TIPDevice_List&) = delete;

    // --- records (of the current table: the stored one, or the edit copy while editing) ---
    int32_t RecordCount() const { return static_cast<int32_t>(Current().size()); }
    bool IsValidIndex(int32_t i) const { return i >= 0 && i < RecordCount(); }
    bool CanAddRecord() const { return RecordCount() < MaxIPDeviceRecords; }
    // A copy of record i; an empty record outside the table.
    TIPDeviceRecord GetRecord(int32_t i) const;
    // Stores record i; ignored outside the table.
    void SetRecord(int32_t i, const TIPDeviceRecord& Record);
    // Appends an empty record; its index, or -1 when the table is full.
    int32_t AddRecord();
    // Removes record i, the following ones moving down; false for an invalid index.
    bool DeleteRecord(int32_t i);
    // Starts (true) or ends (false) the setup's edit copy; ending drops unsaved edits.
    void BeginEdit(bool on);
    bool Editing() const { return fEditing; }
    // While editing: whether the edit copy differs from the stored records, field by field.
    bool IsModified() const;

    static int32_t DefaultPort(int32_t Type);
    // The interface text of "IPDevName1" to "IPDevName3", "IPDevName0" for another type.
    static std::string GetTypeName(int32_t Type);

    // Loads (true) the records of "\IPDevices\IPDev %.3d" (user and password scrambled;
    // true when a section was found) or saves (false) the current table over them (false).
    bool LoadSave(bool load);

    // The start-up connection: every record with auto-linked used channels gets a device of
    // its family whose worker thread connects it; their progress shows on the start window
    // ("StartForm_ShowParam" with "IPDecCon_ConnectResult"), then their channels join the
    // channel list. Failures (also unknown types, and devices busy beyond their limit) are
    // listed in a box that closes itself after 10 s. False at 255 channels (the operator is
    // told) or when the old devices could not be disconnected.
    bool ConnectAll();
    bool NetMode() const { return fNetMode; }
    // A temporary connection of the named device: the used channels that are not auto-linked
    // join the channel list, up to 255 channels. A device not yet connected logs in on the main
    // thread; one that cannot is freed (answer true: nothing to connect). False at 255
    // channels before anything was added, or when no record has the name.
    bool ConnectDevice(const char* Name);
    // Removes the temporary channels of the named device (nullptr: of every device); a device
    // left without channels is freed. Always true.
    bool DisconnectDevice(const char* Name);
    // Fills the tree with the temporary connections: a root per device (picture 18) with all
    // its channels (5 connected at start-up, 0 temporary). True when temporary channels exist.
    bool FillTreeView(IIPDeviceTree& Tree) const;
    // First temporary device index among the connected devices and first temporary channel
    // place in the channel list (-1: none).
    int32_t FirstTempDevice() const { return fFirstTempDevice; }
    int32_t FirstTempChannel() const { return fFirstTempChannel; }
    // The longest a start-up connection waits for a device before it counts as failed: three
    // log-ins (T, 2T, 3T) and one open per channel, with a margin.
    static int64_t ConnectLimitMs(int32_t ConnectTimeout, int Channels);
    // Interval of the check timer in seconds (0 stops it).
    void SetCheckInterval(int32_t seconds);
    int32_t CheckInterval() const { return fCheckInterval; }
    // One pass of the check timer: idle devices that are logged out or have lost channels get
    // a reconnect; of the others at most two per pass whose clock is "DTimeAutoSync" seconds
    // or more off get theirs set to now + 0.9 s. Busy devices are left alone.
    void CheckTimer();
    // Disconnects one device, or every device for nullptr (last first); always true.
    bool DisconnectDevices(TIPD_Abstract* Device);

    // --- connected devices, in the order they were connected (owned by the table) ---
    int DeviceCount() const { return static_cast<int>(fDevices.size()); }
    TIPD_Abstract* Device(int Index) const;
    TIPD_Abstract* AddDevice(std::unique_ptr<TIPD_Abstract> Device);
    // Takes the device out of the table (nullptr when it is not there).
    std::unique_ptr<TIPD_Abstract> RemoveDevice(TIPD_Abstract* Device);
    // The first connected device meeting every criterion given (nullptr texts and
    // IPFAMILY_ANY are not criteria): address and user ignoring case, password exactly, type. False
    // without any criterion.
    bool FindDevice(const char* Address, const char* User, TIPD_Abstract*& Device, int32_t Type,
                    const char* Password) const;

private:
    std::vector<TIPDeviceRecord>& Current() { return fEditing ? fEdit : fStored; }
    const std::vector<TIPDeviceRecord>& Current() const { return fEditing ? fEdit : fStored; }

    std::vector<TIPDeviceRecord> fStored;
    std::vector<TIPDeviceRecord> fEdit;
    bool fEditing = false;
    bool fNetMode = false;
    int32_t fCheckInterval = 0;
    std::unique_ptr<QTimer> fTimer;
    std::vector<std::unique_ptr<TIPD_Abstract>> fDevices;
    int32_t fFirstTempDevice = -1;
    int32_t fFirstTempChannel = -1;
    // Devices of the start-up connection that were still busy when it gave up on them: their
    // channels join the channel list once their thread is idle (check timer).
    std::vector<TIPD_Abstract*> fLateJoin;

    void JoinChannels(TIPD_Abstract* Device);
    void JoinLateDevices();
    // Frees the connected device at Index (its thread ended first), moving the marker.
    void FreeDevice(int Index);
    // Closes the channel (exceptions swallowed), takes it out of its device and the channel
    // list, and frees it; the temporary channel marker moves when it lies after it.
    void RemoveChannel(TVACIP_Abstract* Channel);
};
