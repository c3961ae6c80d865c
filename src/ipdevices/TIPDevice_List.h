// The device table of the IP devices. Until the IP-device families are built here it holds
// no device: loading and connecting succeed with nothing to connect, so the system object
// assembles itself whole and "-net" still switches the station into its IP mode.
#pragma once

#include <cstdint>

class TIPDevice_List {
public:
    TIPDevice_List() = default;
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

private:
    bool fNetMode = false;
    int32_t fCheckInterval = 0;
    bool fEditing = false;
};
