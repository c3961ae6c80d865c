// The device table of the IP devices: the stored device records and the device objects that
// are connected. Loading, saving and connecting the records build on this; until a record is
// connected the table holds no device, so the system object assembles itself whole and
// "-net" still switches the station into its IP mode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TIPDeviceRecord.h"

class TIPDevice_List {
public:
    TIPDevice_List() = default;
    ~TIPDevice_List();
    TIPDevice_List(const TIPDevice_List&) = delete;
    TIPDevice_List& operator=(const TIPDevice_List&) = delete;

    // Loads (true) or saves (false) the table; there is no record to move yet.
    bool LoadSave(bool load) { return true; }
    // The start-up connection: marks the table as in IP mode.
    bool ConnectAll() {
        fNetMode = true;
        return true;
    }
    bool NetMode() const { return fNetMode; }
    // Reconnect interval in seconds (0 stops the timer).
    void SetCheckInterval(int32_t seconds) { fCheckInterval = seconds < 0 ? 0 : seconds; }
    int32_t CheckInterval() const { return fCheckInterval; }
    // Disconnects every device (all of them for nullptr).
    void DisconnectDevices(const void* device) {}
    int32_t RecordCount() const { return 0; }
    // Starts (true) or ends (false) the setup's edit copy of the records.
    void BeginEdit(bool on) { fEditing = on; }
    bool Editing() const { return fEditing; }
    // Whether the edit copy differs from the records; a table without records has nothing
    // the edit copy could change.
    bool IsModified() const { return false; }

    // The connected devices, in the order they were connected (owned by the table).
    int DeviceCount() const { return static_cast<int>(fDevices.size()); }
    TIPD_Abstract* Device(int Index) const;
    TIPD_Abstract* AddDevice(std::unique_ptr<TIPD_Abstract> Device);
    // Takes the device out of the table (nullptr when it is not there).
    std::unique_ptr<TIPD_Abstract> RemoveDevice(TIPD_Abstract* Device);

private:
    bool fNetMode = false;
    int32_t fCheckInterval = 0;
    std::vector<std::unique_ptr<TIPD_Abstract>> fDevices;
    bool fEditing = false;
};
