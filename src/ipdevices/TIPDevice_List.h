// The device table of the IP devices: up to 255 device records (stored, and an edit copy for
// the system setup), loaded from and saved to the settings, and the device objects that are
// connected. Until a record is connected the table holds no device, so the system object
// assembles itself whole and "-net" still switches the station into its IP mode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TIPDeviceRecord.h"

class QTimer;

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

    // The start-up connection: marks the table as in IP mode.
    bool ConnectAll() {
        fNetMode = true;
        return true;
    }
    bool NetMode() const { return fNetMode; }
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
    // The first connected device meeting every criterion given (nullptr texts and type 0
    // are not criteria): address and user ignoring case, password exactly, type. False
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
};
