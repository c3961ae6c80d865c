// What the IP devices need of the system object above them: the stream-choice settings, the
// camera window's layout and the device table. The system object installs its adapter while
// it exists; without one the settings count as 0 and -1 and there is no device table.
#pragma once

#include <cstdint>
#include <string>

class TIPDevice_List;

class IIPSystem {
public:
    virtual ~IIPSystem() = default;
    // "UseIPMnSmt" and "UseIPMnSmtVal" of the system settings.
    virtual uint8_t UseIPMnSmt() const = 0;
    virtual int32_t UseIPMnSmtVal() const = 0;
    // One cell of the camera window is enlarged; the cell count of the current layout.
    virtual bool CellEnlarged() const = 0;
    virtual int32_t LayoutCellCount() const = 0;
    // The device table (nullptr while there is none).
    virtual TIPDevice_List* DeviceTable() const = 0;
    // "ConntectTimeout" of the system settings: the libraries' connect and request wait, ms.
    virtual int32_t ConnectTimeout() const { return 5000; }
    // A network library of the wrong version: tells the operator (Text) and ends the station.
    virtual void IncompatibleLibrary(const std::string& Text) = 0;
    // Queues a pan-tilt-zoom preset request ("name=preset@cooldown") of an alarm or motion.
    virtual void QueuePresetRequest(const std::string& /*Request*/) {}
};

// Installs (nullptr: removes) the system's adapter; main thread.
void SetIPSystem(IIPSystem* System);
IIPSystem* IPSystem();
